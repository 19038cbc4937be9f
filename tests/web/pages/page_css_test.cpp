// The main stylesheet against a golden file typed from its rule tables, with each icon's
// declaration folded onto one line and its base64 text named; the continuation lines, line
// lengths and section rule counts, and the inline images against the committed PNG files.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "web/pages/icons.h"
#include "web/pages/type_css.h"

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string base64(const std::string &bytes) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += abc[(v >> k) & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += std::string{abc[v >> 18], abc[(v >> 12) & 63]} + "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += std::string{abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63]} + "=";
    }
    return out;
}

// Every icon: its file, and the size and PNG colour type the stylesheet's rules call for.
struct IconSpec {
    const char *name;
    unsigned width, height, colour_type;
};
constexpr IconSpec icon_specs[] = {
    {"logo", 26, 27, 2},
    {"connected", 16, 16, 2},
    {"backupmode", 16, 16, 6},
    {"search", 32, 32, 6},
    {"reload", 32, 32, 6},
    {"viewchecked", 32, 32, 6},
    {"pagenext", 32, 32, 6},
    {"pageprevious", 32, 32, 6},
    {"pagehome", 32, 32, 6},
    {"pageend", 32, 32, 6},
    {"upload", 32, 32, 6},
    {"zoomin", 32, 32, 6},
    {"zoomout", 32, 32, 6},
    {"updatechanges", 32, 32, 6},
    {"updateall", 32, 32, 6},
    {"reverseaxis", 32, 32, 6},
    {"live", 32, 32, 6},
    {"nonlive", 32, 32, 6},
    {"diagonal", 32, 32, 6},
    {"crossclear", 32, 32, 6},
    {"savetallymap", 32, 32, 6},
    {"loadtallymap", 32, 32, 6},
    {"newtallymap", 32, 32, 6},
    {"tallymap", 32, 32, 6},
    {"showresourcetree", 32, 32, 6},
    {"reloadtallymap", 32, 32, 6},
    {"tick", 16, 16, 6},
    {"tickfaded", 16, 16, 6},
    {"treebox", 16, 32, 2},
};

std::string icon_path(const char *name) {
    return std::string(ZEB_TEST_SOURCE_DIR) + "/../assets/icons/" + name + ".png";
}

// The four sections, by the selector line each begins with, with their rule counts and the
// longest line each allows (0: no icon, no limit).
struct Section {
    const char *first_selector;
    size_t rules;
    size_t longest;
};
const Section sections[] = {
    {"        div#divmain {", 33, 0},
    {"        .qrlogoSmall", 22, 250},
    {"        .qruploadbutton", 16, 254},
    {"        #menubar {", 62, 248},
};

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            nl = text.size();
        lines.emplace_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

bool starts_with(const std::string &s, const char *p) {
    return s.rfind(p, 0) == 0;
}
bool ends_with(const std::string &s, const std::string &p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

class TypeCss : public ::testing::Test {
protected:
    void SetUp() override {
        for (const IconSpec &spec : icon_specs) {
            std::string png = read_file(icon_path(spec.name));
            ASSERT_FALSE(png.empty()) << spec.name;
            names[base64(png)] = spec.name;
        }
        lines = split_lines(type_css_text());
        for (const Section &s : sections) {
            size_t k = 0;
            while (k < lines.size() && lines[k] != s.first_selector)
                k++;
            ASSERT_LT(k, lines.size()) << s.first_selector;
            starts.push_back(k);
        }
        starts.push_back(lines.size() - 1); // the closing line
    }
    size_t section_of(size_t line) const {
        size_t s = 0;
        while (s + 1 < 4 && line >= starts[s + 1])
            s++;
        return s;
    }

    std::map<std::string, std::string> names; // base64 of each committed PNG -> its name
    std::vector<std::string> lines;
    std::vector<size_t> starts;
};

TEST_F(TypeCss, FoldedTextIsTheGoldenFile) {
    std::string folded;
    for (size_t k = 0; k < lines.size(); k++) {
        std::string line = lines[k];
        while (ends_with(line, "\\")) {
            ASSERT_LT(k + 1, lines.size());
            // Where each continuation's indent belongs is the tabs test's; here it is dropped.
            std::string indent = starts_with(lines[k + 1], "\t\t\t") ? "\t\t\t" : "            ";
            ASSERT_TRUE(starts_with(lines[k + 1], indent.c_str())) << "line " << k + 2;
            line.pop_back();
            line += lines[++k].substr(indent.size());
        }
        size_t b = line.find("base64,");
        if (b != std::string::npos) {
            size_t end = line.find('\'', b);
            ASSERT_NE(end, std::string::npos) << line;
            std::string data = line.substr(b + 7, end - b - 7);
            ASSERT_TRUE(names.count(data)) << "an image of no committed file at line " << k + 1;
            line.replace(b + 7, data.size(), "{" + names[data] + "}");
        }
        folded += line + "\n";
    }
    EXPECT_EQ(folded, read_file(std::string(ZEB_TEST_SOURCE_DIR) + "/web/golden/type_css.golden"));
}

TEST_F(TypeCss, SectionsHoldTheirRulesAndLineLengths) {
    EXPECT_EQ(lines.front(), "    <style type=\"text/css\">");
    EXPECT_EQ(lines.back(), "    </style>");
    EXPECT_TRUE(ends_with(std::string(type_css_text()), "    </style>\n"));
    size_t rules[4] = {};
    for (size_t k = 1; k + 1 < lines.size(); k++) {
        const std::string &line = lines[k];
        size_t s = section_of(k);
        // A rule ends at a line of eight blanks' indent that closes a brace.
        if (starts_with(line, "        ") && line[8] != ' ' && ends_with(line, "}"))
            rules[s]++;
        if (sections[s].longest) {
            EXPECT_LE(line.size(), sections[s].longest) << "line " << k + 1;
        }
        // Between the toolbar's continued lines every piece but the last is 252 to 254 long.
        if (s == 2 && ends_with(line, "\\")) {
            EXPECT_GE(line.size(), 252u) << "line " << k + 1;
        }
    }
    for (size_t s = 0; s < 4; s++)
        EXPECT_EQ(rules[s], sections[s].rules) << sections[s].first_selector;
}

TEST_F(TypeCss, TreeSpriteContinuesBehindTabsOtherIconsBehindBlanks) {
    size_t tabbed = 0, blank = 0;
    for (size_t k = 1; k < lines.size(); k++) {
        if (!ends_with(lines[k - 1], "\\"))
            continue;
        bool tree = false;
        for (size_t j = k; j-- > 0 && !tree;) {
            if (lines[j].find("base64,") != std::string::npos) {
                tree = j > 0 && lines[j - 1] == "        .css-treeview label::before {";
                break;
            }
        }
        const char *indent = tree ? "\t\t\t" : "            ";
        EXPECT_TRUE(starts_with(lines[k], indent)) << "line " << k + 1;
        (tree ? tabbed : blank)++;
    }
    EXPECT_GT(tabbed, 0u);
    EXPECT_GT(blank, 0u);
}

TEST_F(TypeCss, CommittedImagesHaveTheirSizeAndColourType) {
    for (const IconSpec &spec : icon_specs) {
        std::string png = read_file(icon_path(spec.name));
        ASSERT_GE(png.size(), 33u) << spec.name;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << spec.name;
        EXPECT_EQ(png.substr(12, 4), "IHDR") << spec.name;
        auto be32 = [&](size_t at) {
            return (unsigned char)png[at] << 24 | (unsigned char)png[at + 1] << 16 |
                   (unsigned char)png[at + 2] << 8 | (unsigned char)png[at + 3];
        };
        EXPECT_EQ(be32(16), spec.width) << spec.name;
        EXPECT_EQ(be32(20), spec.height) << spec.name;
        EXPECT_EQ((unsigned char)png[24], 8) << spec.name; // 8 bits a channel
        EXPECT_EQ((unsigned char)png[25], spec.colour_type) << spec.name;
    }
    // The login stylesheet's logo is the same image on one line.
    EXPECT_EQ(std::string(icon_logo_base64), base64(read_file(icon_path("logo"))));
}

// Cells of the data tables get a border a browser draws: "single" is no CSS line style.
TEST_F(TypeCss, TableCellBordersAreSolid) {
    std::string text(type_css_text());
    EXPECT_EQ(text.find("single"), std::string::npos);
    for (const char *rule : {".zebc1 {", ".zebc1l {", ".zebc2 {", ".zebc2c {"}) {
        size_t at = text.find(std::string("        ") + rule + "\n");
        ASSERT_NE(at, std::string::npos) << rule;
        std::string body = text.substr(at, text.find("        }", at) - at);
        EXPECT_NE(body.find(" solid darkgray;"), std::string::npos) << rule;
    }
}

TEST(TypeCssOutput, EveryCallAppendsTheSameElement) {
    std::string a = "x", b;
    type_css_append(a);
    type_css_append(b);
    EXPECT_EQ(a, "x" + b);

    REQ_OUTPUTS out{};
    hpg_SetDefOutput(nullptr, &out);
    ASSERT_TRUE(hpg_CreatePage(&out));
    size_t head = out.ContentLength;
    type_css(&out);
    type_css(&out);
    std::string body(out.pEntityBody, out.ContentLength);
    EXPECT_EQ(body.substr(head), b + b);
    hpg_FreeOutput(&out);
}

// The text is built on first use; two pages asking for it at once get one and the same text.
TEST(TypeCssOutput, FirstUseFromTwoThreadsGivesOneText) {
    std::string_view seen[2];
    std::thread a([&] { seen[0] = type_css_text(); });
    std::thread b([&] { seen[1] = type_css_text(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0].data(), seen[1].data());
    EXPECT_EQ(seen[0].size(), seen[1].size());
    EXPECT_EQ(seen[0], type_css_text());
}

} // namespace
