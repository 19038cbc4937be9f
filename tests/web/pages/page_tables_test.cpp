// The main page's fixed script and markup blocks in-process: the device-type tables and the
// debug section byte for byte against files written from their tables (tests/web/pages/), read
// back by Python's html.parser and run in node as a browser would; the debug flag list from
// flag names a test gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/shell.h"
#include "web/pages/debug_htm.h"
#include "web/pages/device_types.h"

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string golden(const char *name) {
    std::string text = read_file(std::string(ZEB_TEST_SOURCE_DIR "/web/pages/") + name);
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

// A command's output, standard error too.
std::string run(const std::string &command) {
    return zeb_test::command_output(command + " 2>&1");
}

// Files the outside readers read: in a folder of the test's own, removed after it.
class PageText : public testing::Test {
protected:
    std::filesystem::path folder;
    void SetUp() override {
        char name[] = "/tmp/zeb_page_tables_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string put(const char *name, std::string_view text) {
        std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        return path;
    }
    std::string node(const char *mode, const std::string &path) {
        return run(std::string("node '" ZEB_TEST_SOURCE_DIR "/web/pages/run_page_scripts.js' ") +
                   mode + " '" + path + "'");
    }
};

// A page output holding text already, as the main page's is when a block is appended.
struct Output {
    REQ_OUTPUTS out = {};
    explicit Output(const char *before) { html_rawtext(&out, before); }
    ~Output() { hpg_FreeOutput(&out); }
    std::string body() const { return std::string(out.pEntityBody, size_t(out.ContentLength)); }
};

} // namespace

TEST_F(PageText, DeviceTypesAreTheTablesLinesAndReadAsTheBrowserReadsThem) {
    const std::string want = golden("device_types.golden");
    ASSERT_EQ(std::string(device_types_text()), want);
    EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 44);

    Output page("<script>\n");
    device_types(&page.out);
    device_types(&page.out);
    EXPECT_EQ(page.body(), "<script>\n" + want + want);

    EXPECT_EQ(node("tables", put("tables.js", device_types_text())),
              "dvclass 1,2,3,4,5,8,9,A,D,E,F\n"
              "dvcomm 0,1,2,3,4,8,9,A\n"
              "dvseridx 0,1,2,3,4,5,6,7,8,9,A,B,C,D\n"
              "dvtlymdevtype 0,1,2,3,4,5\n"
              "COM2 COM1 Serial RS-232 undefined\n"
              "Time code reader|Timer code reader|Time Code reader\n");
}

TEST_F(PageText, DebugSectionIsFixedParsesWholeAndItsLogWorks) {
    const std::string want = golden("debug_htm.golden");
    ASSERT_EQ(std::string(debug_htm_text()), want);

    Output page("</script>\n");
    debug_htm(&page.out);
    debug_htm(&page.out);
    EXPECT_EQ(page.body(), "</script>\n" + want + want);

    std::string path = put("debug.html", debug_htm_text());
    EXPECT_EQ(run(ZEB_PYTHON " '" ZEB_TEST_SOURCE_DIR "/web/pages/check_debug_section.py' '" +
                  path + "'"),
              "OK\n");
    EXPECT_EQ(node("debug", path),
              "off [] true []\n"
              "box [[\"p\",\"a<b&\",\"break-word\"]] true []\n"
              "console [[\"p\",\"a<b&\",\"break-word\"],[\"p\",\"second\",\"break-word\"]] true "
              "[\"second\"]\n"
              "cleared 0\n"
              "after [[\"p\",\"after\",\"break-word\"]] true [\"second\",\"after\"]\n");
}

TEST_F(PageText, EmptyDebugSectionLogsNothing) {
    const std::string want = golden("nodebug_htm.golden");
    ASSERT_EQ(std::string(nodebug_htm_text()), want);
    Output page("");
    nodebug_htm(&page.out);
    EXPECT_EQ(page.body(), want);
    EXPECT_EQ(node("nodebug", put("nodebug.html", nodebug_htm_text())), "on [] true []\n");
}

namespace {

// The flag names a test gives, and the highest flag number asked for.
std::vector<std::string> flag_names;
int flag_asked = -1;

// debug_flag_name's contract over flag_names: at most size characters, no terminator when the
// name fills them.
BOOL test_flag_name(int number, char *name, size_t size) {
    flag_asked = std::max(flag_asked, number);
    if (number < 0 || size_t(number) >= flag_names.size())
        return FALSE;
    const std::string &text = flag_names[size_t(number)];
    size_t n = std::min(size, text.size());
    memcpy(name, text.data(), n);
    if (n < size)
        name[n] = 0;
    return TRUE;
}

std::string flag_list(std::vector<std::string> names) {
    flag_names = std::move(names);
    flag_asked = -1;
    std::string line;
    debug_flags_append(line, test_flag_name);
    return line;
}

} // namespace

TEST(DebugFlags, EachNameBehindItsDashAsAScriptString) {
    struct Case {
        std::vector<std::string> names;
        std::string line;
    };
    const std::string x75(75, 'x');
    const Case cases[] = {
        {{}, "    var debug_flags = [];\n"},
        {{"0 - Timer variable debug", "4 - Clock debug", "Plain name", "7 - a-b"},
         "    var debug_flags = [\" Timer variable debug \",\" Clock debug \",\"Plain name \","
         "\" a-b \",];\n"},
        {{"0 - say \"hi\" \\ </script>\t\r\n\x7f"},
         "    var debug_flags = [\" say \\\"hi\\\" \\\\ \\u003C/script>\\u0009\\r\\n\\u007F "
         "\",];\n"},
        // A name that fills what it is given carries no terminator: it is read as its first 79.
        {{"1 - " + std::string(200, 'x')}, "    var debug_flags = [\" " + x75 + " \",];\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(flag_list(c.names), c.line);
        EXPECT_EQ(flag_asked, int(c.names.size()));
    }
}

TEST(DebugFlags, AtMost256AndTheUnitsOwnNames) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++)
        names.push_back(std::to_string(i) + " - f");
    std::string line = flag_list(names);
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 256);
    EXPECT_EQ(flag_asked, 255);
    EXPECT_TRUE(line.ends_with(" f \",\" f \",];\n")) << line.substr(line.size() - 20);

    // The unit's own names: the labels of the debug flags page, each stripped to its "-".
    Output page("    var start = 1;\n");
    debug_flags(&page.out);
    EXPECT_TRUE(page.body().starts_with("    var start = 1;\n    var debug_flags = [\" Timer "
                                        "variable debug \",\" message process \","))
        << page.body();
    EXPECT_TRUE(page.body().ends_with("\",];\n"));
}
