// The invalid-session and not-found pages against files written from their steps
// (tests/web/pages/), the page files the not-found page will and will not include, the page
// table's lookup, and page output whose growth fails: never a page's tail as a page.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/runtime.h"
#include "web/http_env.h"
#include "web/pages/pages.h"
#include "web/pages/type_css.h"

using namespace zeb_test;

namespace {

const char PAGE_START[] = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n";
const char PAGE_END[] = "</body>\r\n</html>\r\n";

std::string golden(const char *name) {
    std::ifstream in(std::string(ZEB_TEST_SOURCE_DIR "/web/pages/") + name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

// The not-found page's own page: the golden with the main stylesheet in its place.
std::string missing_page() {
    std::string page = golden("notfound_missing.golden");
    const std::string mark = "{type_css}\n";
    size_t at = page.find(mark);
    EXPECT_NE(at, std::string::npos);
    return page.replace(at, mark.size(), type_css_text());
}

bool whole(const std::string &body) {
    return body.rfind(PAGE_START, 0) == 0 && body.size() >= strlen(PAGE_START) + strlen(PAGE_END) &&
           body.compare(body.size() - strlen(PAGE_END), strlen(PAGE_END), PAGE_END) == 0;
}

// One page function called directly, as a caller other than the table would.
Reply call_page(PAGE_FUNCTION page, const std::string &path, void *param, BOOL *result = nullptr) {
    REQ_INPUTS rq = {};
    rq.pURI = path.c_str();
    rq.pPath = path.c_str();
    rq.LocalIpAddr = inet_addr("127.0.0.1");
    REQ_OUTPUTS out = {};
    hpg_SetDefOutput(&rq, &out);
    BOOL r = page(&rq, &out, nullptr, param);
    if (result)
        *result = r;
    Reply reply;
    reply.status = atoi(out.StatusCode);
    if (out.ContentLength > 0)
        reply.body.assign(out.pEntityBody, static_cast<size_t>(out.ContentLength));
    hpg_FreeOutput(&out);
    return reply;
}

class Pages : public testing::Test {
protected:
    void SetUp() override {
        start_http();
        root = getenv("ZEB_ROOT");
        sys = fileuser_system_path;
    }
    void TearDown() override { html_body_realloc = realloc; }
    std::string root, sys;
};

} // namespace

TEST_F(Pages, InvalidSessionPageIsTheSameForEveryRequestAndItsMessagesComeByPointer) {
    const std::string want = golden("invalid_page.golden");
    for (const char *form : {"", "a=1&_se=0123456789abcdef", "exit=+Logout+"}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(get("/winvalid_page.html", *form ? form : nullptr).body, want);
        Reply posted = post("/winvalid_page.html", form);
        EXPECT_EQ(posted.status, 200);
        EXPECT_EQ(posted.body, want);
    }
    // The page parameter is the address of a WORD; NULL and other values add no line.
    const std::string red = "<font color=red>\n";
    struct Case {
        bool null;
        WORD value;
        const char *line;
    };
    const Case cases[] = {
        {true, 0, ""},
        {false, 0xFFFF, "<b>Invalid URL<b>\n"},
        {false, 0xFFFE, "<b>Session Timed Out or Invalid URL<b>\n"},
        {false, 0, ""},
        {false, 1, ""},
        {false, 0xFFFD, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        WORD value = c.value;
        BOOL result = FALSE;
        Reply r =
            call_page(invalid_page_fun, "/winvalid_page.html", c.null ? nullptr : &value, &result);
        std::string expected = want;
        expected.insert(expected.find(red) + red.size(), c.line);
        EXPECT_EQ(r.body, expected);
        EXPECT_TRUE(result);
    }
}

// The three roads of the not-found page, with the Host header's address in the title.
TEST_F(Pages, NotFoundPageIncludesAPageFileOrWritesItsOwn) {
    put_root_file("root/ZEBSYS/a.html", "</head>\r\n<body>\r\n<p id=\"a\">&lt;a&gt; \"page\" "
                                        "\xc3\xa4</p>\n\t<script>var x = 1;</script>\n");
    put_root_file("root/ZEBSYS/empty.html", "");
    const DWORD ip = inet_addr("127.0.0.1");

    Reply file = route(false, "/a.html", nullptr, ip);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.type, "text/html");
    EXPECT_EQ(file.body, golden("notfound_file.golden"));

    Reply empty = route(false, "/empty.html", "x=1", ip);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, golden("notfound_empty.golden"));

    Reply missing = route(false, "/none.html", nullptr, ip);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.type, "text/html");
    EXPECT_EQ(missing.body, missing_page());

    // A file longer than one piece of the copy arrives whole; any case of the ending will do.
    std::string big;
    for (int i = 0; big.size() < 1500; i++)
        big += "<p>" + std::to_string(i) + "</p>\n";
    put_root_file("root/ZEBSYS/Big.HTM", big);
    Reply long_file = route(false, "/Big.HTM", nullptr, ip);
    EXPECT_EQ(long_file.status, 200);
    EXPECT_EQ(long_file.body,
              std::string(PAGE_START) + "    <title>ZEB127.0.0.1</title>\n" + big + PAGE_END);
}

// Only page files of the system folder: a plain name ending in ".html" or ".htm" whose links end
// inside the folder at a regular file. Everything else gets the not-found page, 404, and no byte
// of the file it named.
TEST_F(Pages, NotFoundPageIncludesNothingButPageFilesOfTheSystemFolder) {
    const std::string secret = "SECRET-BYTES";
    put_root_file("root/ZEBSYS/PI.CFG", secret + " pi");
    put_root_file("root/ZEBSYS/ZEB.ID", secret + " id");
    put_root_file("root/ZEBSYS/ROUTER.CFG", secret + " cfg");
    put_root_file("root/ZEBSYS/notes.txt", secret + " txt");
    put_root_file("root/ZEBSYS/ZEBARG.TXT", secret + " arg");
    put_root_file("home/outside.html", secret + " outside");
    put_root_file("root/ZEBSYS_x/beside.html", secret + " beside");
    put_root_file("root/ZEBSYS/sub/in.html", secret + " sub");
    ASSERT_EQ(symlink((root + "/home/outside.html").c_str(), (sys + "/a.txt.html").c_str()), 0);
    ASSERT_EQ(symlink((sys + "/PI.CFG").c_str(), (sys + "/pi.html").c_str()), 0);
    ASSERT_EQ(symlink("../ZEBSYS_x/beside.html", (sys + "/rel.html").c_str()), 0);
    ASSERT_EQ(mkdir((sys + "/dir.html").c_str(), 0755), 0);
    // A pipe would hold the page lock until a writer came: it is no page file.
    ASSERT_EQ(mkfifo((sys + "/pipe.html").c_str(), 0600), 0);
    put_root_file("root/ZEBSYS/good.html", "<p>GOOD-PAGE</p>\n");
    ASSERT_EQ(symlink((sys + "/good.html").c_str(), (sys + "/alias.html").c_str()), 0);

    const std::string refused[] = {"/PI.CFG",
                                   "/ZEB.ID",
                                   "/ROUTER.CFG",
                                   "/../etc/passwd",
                                   "/a.txt.html",
                                   "/pi.html",
                                   "/rel.html",
                                   "/dir.html",
                                   "/pipe.html",
                                   "/sub/in.html",
                                   "/../home/outside.html",
                                   "/.html",
                                   "/x.html5",
                                   "/good.html.bak",
                                   "/notes.txt",
                                   "/ZEBARG.TXT",
                                   "/good%2ehtml",
                                   "/good.html/"};
    for (const std::string &path : refused) {
        SCOPED_TRACE(path);
        Reply r = call_page(custom_page_fun, path, nullptr);
        EXPECT_EQ(r.status, 404);
        EXPECT_TRUE(whole(r.body));
        EXPECT_NE(r.body.find("<h4>Page Not Found!</h4>"), std::string::npos);
        EXPECT_EQ(r.body.find(secret), std::string::npos);
        EXPECT_EQ(r.body.find("GOOD-PAGE"), std::string::npos);
    }
    for (const char *path : {"/good.html", "/alias.html"}) {
        SCOPED_TRACE(path);
        Reply r = call_page(custom_page_fun, path, nullptr);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, std::string(PAGE_START) + "    <title>ZEB127.0.0.1</title>\n" +
                              "<p>GOOD-PAGE</p>\n" + PAGE_END);
    }
    // Through the GET road too: the same refusal with the handler's own defaults.
    for (const char *path : {"/PI.CFG", "/ZEB.ID", "/a.txt.html"}) {
        SCOPED_TRACE(path);
        Reply r = get(path);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body.find(secret), std::string::npos);
    }
}

TEST_F(Pages, PageTableFindsRowsByPartOfThePathWithCase) {
    struct Case {
        const char *path;
        int row; // -1: none
    };
    const Case cases[] = {
        {"/", 0},
        {"/wlogin.html", 1},
        {"/sub/wlogin.html", 1},
        {"/wlogin.html/windex.html", 1},
        {"/windex.html/wlogin.html", 1},
        {"/windex.html", 3},
        {"/winvalid_page.html", 2},
        {"/x/winvalid_page.html?", 2},
        {"/WINDEX.HTML", -1},
        {"/x", -1},
        {"//", -1},
        {"wlogin.html", -1}, // the first character is never searched
    };
    const PAGE_FUNCTION functions[] = {login_page_fun, login_page_fun, invalid_page_fun,
                                       index_page_fun};
    EXPECT_EQ(web_page_table[4].fnamep, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        REQ_INPUTS rq = {};
        rq.pURI = rq.pPath = c.path;
        REQ_OUTPUTS out = {};
        const PAGE_ENT *row = hpg_PtableLoc(web_page_table, &rq, &out);
        EXPECT_EQ(out.ContentLength, 0);
        if (c.row < 0) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_EQ(row, &web_page_table[c.row]);
        EXPECT_EQ(row->ptr, functions[c.row]);
        EXPECT_EQ(row->linknamep, nullptr);
    }
    // No row: a GET gets the not-found page, a POST no page at all.
    for (const char *path : {"/WINDEX.HTML", "/x"}) {
        SCOPED_TRACE(path);
        Reply got = get(path);
        EXPECT_EQ(got.status, 404);
        EXPECT_NE(got.body.find("<h4>Page Not Found!</h4>"), std::string::npos);
        Reply posted = post(path, "au=a&ap=b");
        EXPECT_EQ(posted.status, 404);
        EXPECT_EQ(posted.body, "");
    }
    // Every page of the table and the not-found page is whole, from its opening to its end.
    for (const char *path : {"/", "/wlogin.html", "/windex.html", "/winvalid_page.html", "/x"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(whole(get(path).body));
        if (strcmp(path, "/x") != 0) {
            EXPECT_TRUE(whole(post(path, "a=1").body));
        }
    }
}

namespace {

// An allocator that gives the first `left` requests and refuses every one after them.
int allocations_left = 0;
int allocations = 0;
void *failing_realloc(void *block, size_t size) {
    allocations++;
    if (allocations_left-- <= 0)
        return nullptr;
    return realloc(block, size);
}

} // namespace

// Whichever growth of a page fails, the output is dropped whole and stays so: the reply is a
// 500 without a body, never the page's tail. The not-found page is the largest one here (the
// main stylesheet), its growths are few, and the failure is reported.
TEST_F(Pages, FailedGrowthFailsTheWholePage) {
    const std::string want = missing_page();
    html_body_realloc = failing_realloc;
    allocations_left = 1 << 30;
    allocations = 0;
    Reply full = route(false, "/none.html", nullptr, inet_addr("127.0.0.1"));
    ASSERT_EQ(full.body, want);
    const int growths = allocations;
    EXPECT_LE(growths, 12) << "a body of " << want.size() << " bytes";

    for (int k = 0; k < growths; k++) {
        SCOPED_TRACE(k);
        allocations_left = k;
        allocations = 0;
        Reply r;
        std::string out = output_of([&] { r = get("/none.html"); });
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "");
        EXPECT_NE(out.find("Web: not enough memory for the page"), std::string::npos) << out;
        // Nothing was asked for after the failure.
        EXPECT_EQ(allocations, k + 1);
    }

    // Directly: a failed output takes no more appends, and its status stays 500.
    allocations_left = 0;
    REQ_OUTPUTS out = {};
    hpg_SetDefOutput(nullptr, &out);
    output_of([&] { EXPECT_FALSE(hpg_CreatePage(&out)); });
    html_body_realloc = realloc;
    EXPECT_FALSE(html_rawtext(&out, "tail"));
    hpg_SetStatus(&out, "404 Not Found");
    EXPECT_FALSE(hpg_DonePage(&out));
    EXPECT_EQ(out.ContentLength, 0);
    EXPECT_STREQ(out.StatusCode, "500 Internal Server Error");
    hpg_FreeOutput(&out);
}

// A main page is some 150 KB of line appends: the body grows by doubling, not line by line.
TEST_F(Pages, BodyGrowsGeometrically) {
    html_body_realloc = failing_realloc;
    allocations_left = 1 << 30;
    allocations = 0;
    REQ_OUTPUTS out = {};
    hpg_SetDefOutput(nullptr, &out);
    ASSERT_TRUE(hpg_CreatePage(&out));
    const char line[] = "    dvObj.dvcomm[0x01] = \"Serial RS-232\"\n";
    while (out.ContentLength < 150 * 1024)
        ASSERT_TRUE(html_rawtext(&out, line));
    EXPECT_TRUE(hpg_DonePage(&out));
    EXPECT_LE(allocations, 12);
    EXPECT_TRUE(whole(std::string(out.pEntityBody, size_t(out.ContentLength))));
    hpg_FreeOutput(&out);
}
