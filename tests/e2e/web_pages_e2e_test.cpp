// The web pages in a real browser: ZEB88V1 on a temporary root whose system folder holds the
// browser application (www/), with an administrator password hash in ZEBARG.TXT and a "User"
// account "op", driven by headless chromium (web_pages_checks.py over chromium.py) on
// 127.0.0.1. Every asserted fact comes from the DOM or computed styles; the screenshots (login,
// main page, wrong password, at 1280x800 and 800x600, and a contact sheet of the stylesheet's
// icons) land in the test's temporary folder, gone with it, and in $ZEB_SHOTS_COPY when it is
// set.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "e2e/web_client.h"
#include "web/pages/icons.h"

using namespace zeb_test;

namespace {

namespace fs = std::filesystem;

const std::string HTTP_STARTED = "Starting ZEB HTTPServer !";
const std::string OP_PASSWORD = "p&ss +%1";
const std::string ADMIN_PASSWORD = "Adm1n-pw";
const std::string ERROR_LINE = "Please input correct name & password";

std::string shell_word(const std::string &word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A form value as a form sends it.
std::string form_encoded(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// The "NP" record of an account: key, name, password, level, rows, show-all, 21 tail bytes.
std::string np(const std::string &key, const std::string &name, const std::string &password,
               char level) {
    const std::string nul(1, '\0');
    return "NP" + key + nul + name + nul + password + nul + level + nul + "222222" + nul +
           "222222" + nul + "000000" + nul + std::string(18, '\xff') + "\x06\x06" + nul;
}

std::string curl(const std::string &args) {
    return shell_output("curl -s -i --max-time 10 " + args + " 2>/dev/null");
}

// The facts a check printed ("name<TAB>JSON value" lines); a name printed again adds a line.
std::map<std::string, std::string> facts_of(const std::string &out) {
    std::map<std::string, std::string> facts;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        std::string &f = facts[line.substr(0, tab)];
        f += (f.empty() ? "" : "\n") + line.substr(tab + 1);
    }
    return facts;
}

// Runs web_pages_checks.py with args and the browsers' temporary profiles in tmp; all it printed.
// The script ends itself, with its facts so far and where it stopped, well before ctest's limit
// on the test would cut it off without a word; a script that did not end well fails the test.
std::string run_checks(const std::string &tmp, const std::string &args) {
    expect_browser_slot();
    const int seconds = 200;
    int status = -1;
    std::string out = command_output(
        "TMPDIR=" + shell_word(tmp) + " ZEB_CHROMIUM_SECONDS=" + std::to_string(seconds) +
            " timeout -k 5 " + std::to_string(seconds + 20) +
            " " ZEB_PYTHON " '" ZEB_TEST_SOURCE_DIR "/e2e/web_pages_checks.py' " + args + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << "web_pages_checks.py " << args << " (124: cut off after "
                         << seconds + 20 << " s):\n"
                         << out;
    return out;
}

// Where screenshots go: a folder of the test's temporary folder, made when missing.
std::string shots_folder(const std::string &temporary) {
    fs::path p = fs::path(temporary) / "shots";
    fs::create_directories(p);
    return p;
}

// Prints each screenshot's path and copies it to $ZEB_SHOTS_COPY when that is set.
void keep_shots(const std::string &paths) {
    const char *copy = getenv("ZEB_SHOTS_COPY");
    size_t at = 0;
    while (at < paths.size()) {
        size_t end = paths.find('\n', at);
        std::string one = paths.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? paths.size() : end + 1;
        std::string path = one.size() > 2 ? one.substr(1, one.size() - 2) : one; // JSON quotes
        printf("screenshot: %s\n", path.c_str());
        if (copy && copy[0]) {
            std::error_code ignored;
            fs::create_directories(copy, ignored);
            fs::copy_file(path, fs::path(copy) / fs::path(path).filename(),
                          fs::copy_options::overwrite_existing, ignored);
        }
    }
}

class WebPagesE2e : public ::testing::Test {
protected:
    Unit unit;
    std::string args_file;

    void SetUp() override {
        // The unit's root holds the browser application's files (Unit copies www/).
        args_file = unit.root + "/root/ZEBSYS/ZEBARG.TXT";
        std::ofstream(args_file) << admin_password_argument(ADMIN_PASSWORD) << "\n";
        fs::create_directories(unit.root + "/tmp");
        unit.start();
        ASSERT_TRUE(unit.wait_for(HTTP_STARTED, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
        {
            ConsoleClient console;
            ASSERT_TRUE(console.ok());
            ASSERT_TRUE(console.send(np("user_1", "op", OP_PASSWORD, '1')));
        }
        // The account is there once the login page takes its password (a good login's page
        // submits itself on load).
        ASSERT_TRUE(poll_until(
            [&] {
                return curl("-d 'au=op&ap=" + form_encoded(OP_PASSWORD) +
                            "' http://127.0.0.1/wlogin.html")
                           .find("onload=\"fnload()\"") != std::string::npos;
            },
            UNIT_STATE_MS))
            << unit.output();
    }

    void TearDown() override {
        // Every browser ran on a profile under the root: none of them may still run.
        for (const std::string &cmdline : processes_naming(unit.root + "/tmp"))
            ADD_FAILURE() << "still running: " << cmdline;
        std::string out = unit.output();
        EXPECT_EQ(faults(out), 0u) << out;
    }

    // Runs one check of web_pages_checks.py with its arguments; its facts. The browsers'
    // temporary profiles go under the root. A check that did not end well fails the test with
    // all it printed.
    std::map<std::string, std::string> check(const std::string &args, std::string *all) {
        *all = run_checks(unit.root + "/tmp", args);
        return facts_of(*all);
    }
};

// The login page, a login of "op" typed into its form, the main page with the browser
// application, and a wrong password, at both window sizes.
TEST_F(WebPagesE2e, LoginMainPageAndWrongPassword) {
    std::string out;
    auto f =
        check("pages " + shell_word(shots_folder(unit.root)) + " " + shell_word(OP_PASSWORD), &out);
    for (const std::string size : {"1280x800", "800x600"}) {
        SCOPED_TRACE(size + "\n" + out);
        EXPECT_EQ(f[size + ".login.title"], "\"ZEB127.0.0.1\"");
        EXPECT_EQ(f[size + ".login.caption"], "\"QUORVEL Web Console Login\"");
        EXPECT_EQ(f[size + ".login.logo"], "[26, 27]");
        EXPECT_EQ(f[size + ".login.fields"], "[\"au=\", \"ap=\", \"pg=\", \"etc=\"]");

        EXPECT_EQ(f[size + ".main.path"], "\"/windex.html\"");
        EXPECT_EQ(f[size + ".main.args"], "[23, \"127.0.0.1:3000\", \"op\", \"User\", true]");
        EXPECT_EQ(f[size + ".main.link"], "\"Connected\"");
        EXPECT_EQ(f[size + ".main.modal"], "[\"340px\", \"200px\"]");
        // grayscale(100) is computed as its clamped amount, full grayscale.
        EXPECT_EQ(f[size + ".main.paging"],
                  "[false, \"1\", \"grayscale(1)\", true, \"0.4\", \"grayscale(0)\"]");
        EXPECT_EQ(f[size + ".main.tree"],
                  "[[\"0px -16px\", \"rgba(0, 0, 0, 0)\"], [true, \"0px 0px\", "
                  "\"rgb(255, 192, 203)\"]]");
        EXPECT_EQ(f[size + ".main.devices"], "[\"COM2\", \"COM1\", true]");
        EXPECT_EQ(f[size + ".main.rules"], "131");
        EXPECT_EQ(f[size + ".main.debug"], "[\"none\", false, \"false\"]");
        // One paragraph holding the markup characters as text, the box scrolled to its end
        // after more, nothing while the flag is off, and an empty box after clearLog().
        EXPECT_EQ(f[size + ".debug.offered"], "false");
        EXPECT_EQ(f[size + ".debug.print"], "[[1, \"P\", \"a<b&\"], true, 0, 0]");

        EXPECT_EQ(f[size + ".wrong"],
                  "[true, [\"au=op\", \"ap=\", \"pg=\", \"etc=\"], \"undefined\"]");
    }
    EXPECT_EQ(count(f["1280x800.shot"], "\n") + count(f["800x600.shot"], "\n"), 4u) << out;
    keep_shots(f["1280x800.shot"] + "\n" + f["800x600.shot"]);
}

// The built-in administrator's main page names "Admin" twice, and its session id opens the
// websocket under the administrator's subprotocol; an id of no session is refused (400).
TEST_F(WebPagesE2e, AdministratorSessionOpensTheWebsocket) {
    std::string out;
    auto f = check("admin " + shell_word(ADMIN_PASSWORD), &out);
    EXPECT_EQ(f["admin.args"], "[\"Admin\", \"Admin\", 16]") << out;
    EXPECT_EQ(f["admin.websocket"], "[101, true]") << out;
    EXPECT_EQ(f["admin.websocket.other"], "400") << out;
}

// Each value through the tally-map and options defaults and the start page into the main
// page's script strings, unchanged in the browser with the script element whole; and as a
// refused name back through the login page's value attribute.
TEST_F(WebPagesE2e, ValuesReachScriptStringsAndAttributesUnchanged) {
    std::string out;
    auto f = check("escaping " + shell_word(OP_PASSWORD), &out);
    size_t n = 0;
    for (const auto &[name, value] : f) {
        EXPECT_EQ(value, "true") << name;
        n++;
    }
    EXPECT_EQ(n, 22u) << out;
}

// Without a web session, or with credentials in a query, the main page is the login page;
// the user definitions are never sent; and with no administrator password set the
// administrator's login says so.
TEST_F(WebPagesE2e, RefusedRoadsOverHttp) {
    for (const std::string &query : std::vector<std::string>{
             "", "?au=Admin&ap=" + ADMIN_PASSWORD, "?au=op&ap=" + form_encoded(OP_PASSWORD)}) {
        SCOPED_TRACE(query);
        std::string page = curl(shell_word("http://127.0.0.1/windex.html" + query));
        EXPECT_EQ(page.substr(0, 15), "HTTP/1.1 200 OK") << page;
        EXPECT_NE(page.find("id=\"loginfrm\""), std::string::npos) << page;
        EXPECT_EQ(page.find("pageControl"), std::string::npos) << page;
        EXPECT_NE(page.find("name='au' value=''"), std::string::npos) << page;
    }

    // The user definitions hold the account's password hash once the account is stored.
    ASSERT_TRUE(poll_until(
        [&] {
            std::ifstream pi(unit.root + "/root/ZEBSYS/PI.CFG", std::ios::binary);
            std::string records((std::istreambuf_iterator<char>(pi)),
                                std::istreambuf_iterator<char>());
            return records.find("UPwd") != std::string::npos;
        },
        UNIT_STATE_MS));
    std::string reply = curl("http://127.0.0.1/PI.CFG");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 404") << reply;
    EXPECT_EQ(reply.find("UPwd"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("WEBCONSOLE"), std::string::npos) << reply;

    kill(unit.pid, SIGTERM);
    ASSERT_NE(unit.wait_exit(UNIT_STATE_MS), -1);
    std::ofstream(args_file, std::ios::trunc) << "";
    unit.start();
    ASSERT_TRUE(unit.wait_for(HTTP_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    std::string page = curl("-d 'au=Admin&ap=" + ADMIN_PASSWORD + "' http://127.0.0.1/windex.html");
    EXPECT_NE(page.find("Web login refused: no administrator password set"), std::string::npos)
        << page;
    EXPECT_NE(page.find(ERROR_LINE), std::string::npos) << page;
    EXPECT_EQ(page.find("pageControl"), std::string::npos) << page;
}

// One image of each name of the stylesheet's icons, from its declaration's data URI.
struct Icon {
    const char *name;
    const char *css;
};
const Icon ICONS[] = {
    {"logo", icon_css_logo},
    {"connected", icon_css_connected},
    {"backupmode", icon_css_backupmode},
    {"search", icon_css_search},
    {"reload", icon_css_reload},
    {"viewchecked", icon_css_viewchecked},
    {"pagenext", icon_css_pagenext},
    {"pageprevious", icon_css_pageprevious},
    {"pagehome", icon_css_pagehome},
    {"pageend", icon_css_pageend},
    {"upload", icon_css_upload},
    {"zoomin", icon_css_zoomin},
    {"zoomout", icon_css_zoomout},
    {"updatechanges", icon_css_updatechanges},
    {"updateall", icon_css_updateall},
    {"reverseaxis", icon_css_reverseaxis},
    {"live", icon_css_live},
    {"nonlive", icon_css_nonlive},
    {"diagonal", icon_css_diagonal},
    {"crossclear", icon_css_crossclear},
    {"savetallymap", icon_css_savetallymap},
    {"loadtallymap", icon_css_loadtallymap},
    {"newtallymap", icon_css_newtallymap},
    {"tallymap", icon_css_tallymap},
    {"showresourcetree", icon_css_showresourcetree},
    {"reloadtallymap", icon_css_reloadtallymap},
    {"tick", icon_css_tick},
    {"tickfaded", icon_css_tickfaded},
    {"treebox", icon_css_treebox},
};

// The URI of a declaration: its continuation lines joined, indents dropped.
std::string data_uri(const std::string &css) {
    size_t from = css.find("data:image/png;base64,");
    size_t to = css.find("')", from);
    std::string uri;
    for (size_t i = from; i < to; i++) {
        if (css[i] == '\\' && i + 1 < to && css[i + 1] == '\n') {
            i++;
            while (i + 1 < to && css[i + 1] == ' ')
                i++;
            continue;
        }
        uri += css[i];
    }
    return uri;
}

// A contact sheet of every icon at four times its size with its name; chromium decodes each.
TEST(WebPagesIcons, EveryIconDecodesInChromium) {
    char tmpl[] = "/tmp/zeb-icons-XXXXXX";
    std::string folder = mkdtemp(tmpl);
    std::string page = folder + "/icons.html";
    std::ofstream html(page);
    html << "<!DOCTYPE html><html><head><style>"
            "body{font:13px arial,sans-serif;background:#e8e8e8;margin:12px}"
            "div{display:inline-block;width:140px;height:170px;margin:4px;text-align:center;"
            "vertical-align:top;background:repeating-conic-gradient(#ccc 0% 25%,#fff 0% 50%) "
            "0 0/16px 16px}"
            "img{image-rendering:pixelated;zoom:4;margin-top:4px}p{margin:2px;background:#fff}"
            "</style></head><body>\n";
    for (const Icon &icon : ICONS)
        html << "<div><p>" << icon.name << "</p><img alt=\"" << icon.name << "\" src=\""
             << data_uri(icon.css) << "\"></div>\n";
    html << "</body></html>\n";
    html.close();

    std::string shot = shots_folder(folder) + "/icons.png";
    std::string out = run_checks(folder, "icons " + shell_word(page) + " " + shell_word(shot));
    auto f = facts_of(out);
    EXPECT_EQ(f["icons"], "[29, 29]") << out;
    keep_shots(f["shot"]);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
