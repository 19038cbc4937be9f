// The pages' two writers for outside values: one table of awkward values through the attribute
// writer and the script-string writer, byte for byte, and read back by Python's html.parser
// (attribute values) and by JSON's string rules (script strings) as the originals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/shell.h"
#include "web/pages/escape.h"

namespace {

struct Case {
    std::string value;
    std::string attribute;
    std::string script;
};

const Case CASES[] = {
    {"\"", "&quot;", "\\\""},
    {"'", "&#39;", "'"},
    {"&", "&amp;", "&"},
    {"<", "&lt;", "\\u003C"},
    {">", "&gt;", ">"},
    {"\\", "\\", "\\\\"},
    {"\r", "&#13;", "\\r"},
    {"\n", "&#10;", "\\n"},
    {"\t", "\t", "\\u0009"},
    {"</script>", "&lt;/script&gt;", "\\u003C/script>"},
    {"M\xC3\xBCller", "M\xC3\xBCller", "M\xC3\xBCller"},
    {"a\x01\x7F"
     "b",
     "a\x01\x7F"
     "b",
     "a\\u0001\\u007Fb"},
};

std::string hex(const std::string &text) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : text) {
        h += digits[c >> 4];
        h += digits[c & 0xF];
    }
    return h;
}

// A command's output, standard error too.
std::string run(const std::string &command) {
    return zeb_test::command_output(command + " 2>&1");
}

} // namespace

TEST(PageEscape, EachValueIsWrittenAsTheTableSays) {
    for (const Case &c : CASES) {
        SCOPED_TRACE(hex(c.value));
        std::string attribute = "x";
        html_attribute_append(attribute, c.value);
        EXPECT_EQ(attribute, "x" + c.attribute);
        std::string script = "x";
        script_string_append(script, c.value);
        EXPECT_EQ(script, "x" + c.script);

        REQ_OUTPUTS out = {};
        ASSERT_TRUE(html_attribute_text(&out, c.value));
        ASSERT_TRUE(script_string_text(&out, c.value));
        EXPECT_EQ(std::string(out.pEntityBody, size_t(out.ContentLength)), c.attribute + c.script);
        hpg_FreeOutput(&out);
    }
}

// The values in single-quoted and double-quoted attributes and in script strings of one page:
// a parser gives back every original, and no value ends the script element.
TEST(PageEscape, AParserReadsEveryValueBackAsTheOriginal) {
    char folder[] = "/tmp/zeb_page_escape_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string page = "<!DOCTYPE html>\n<html><head></head><body>\n";
    std::string expected;
    for (const Case &c : CASES) {
        page += "<input value='";
        html_attribute_append(page, c.value);
        page += "'/>\n";
        expected += hex(c.value) + "\n";
    }
    page += "<script type=\"text/javascript\">\nvar v = [];\n";
    for (const Case &c : CASES) {
        page += "v.push(\"";
        script_string_append(page, c.value);
        page += "\");\n";
    }
    page += "</script>\n";
    // The same values in double-quoted attributes read back the same.
    for (const Case &c : CASES) {
        page += "<input value=\"";
        html_attribute_append(page, c.value);
        page += "\"/>\n";
    }
    page += "</body></html>\n";
    std::string page_path = std::string(folder) + "/page.html";
    std::string expected_path = std::string(folder) + "/expected.txt";
    std::ofstream(page_path, std::ios::binary) << page;
    std::ofstream(expected_path, std::ios::binary) << expected;
    std::string out =
        run(ZEB_PYTHON " '" ZEB_TEST_SOURCE_DIR "/web/pages/check_escaped_values.py' '" +
            page_path + "' '" + expected_path + "'");
    EXPECT_EQ(out, "ok " + std::to_string(std::size(CASES)) + "\n") << out;
    std::filesystem::remove_all(folder);
}
