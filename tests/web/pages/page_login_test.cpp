// The login page in-process, routed through GetURI and PostURI as the HTTP worker routes it:
// its three roads byte for byte against pages written by hand (tests/web/pages/login_*.golden,
// the logo's base64 put in for "@LOGO@"), the defaults a good login hands on, credentials from
// a posted body only, the page parameter, and one table of form values and logouts.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>
#include <iterator>
#include <string>

#include "web/http_env.h"
#include "web/jsonp.h"
#include "web/pages/icons.h"
#include "web/pages/login.h"
#include "web/web_env.h"

using namespace zeb_test;

namespace {

const char PASSWORD[] = "p&ss +%1";
const char PASSWORD_FORM[] = "p%26ss+%2B%251";   // the same as a browser posts it
const char LONG_NAME[] = "opqrstuvwxyzabcdefgh"; // 20 characters

std::string golden(const char *name) {
    std::ifstream in(std::string(ZEB_TEST_SOURCE_DIR "/web/pages/") + name, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_FALSE(text.empty()) << name;
    size_t at = text.find("@LOGO@");
    EXPECT_NE(at, std::string::npos) << name;
    if (at != std::string::npos)
        text.replace(at, 6, icon_logo_base64);
    return text;
}

std::string without(std::string text, const std::string &part) {
    size_t at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    if (at != std::string::npos)
        text.erase(at, part.size());
    return text;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

const DWORD LOOPBACK = htonl(INADDR_LOOPBACK);
const std::string ERROR_LINE =
    "<center><font color=red> Please input correct name & password<font color=black></center>"
    "<br/>\n";

Reply get_page(const std::string &path, const char *query = nullptr) {
    Reply r;
    output_of([&] { r = route(false, path, query, LOOPBACK); });
    return r;
}

Reply post_page(const std::string &path, const std::string &body) {
    Reply r;
    output_of([&] { r = route(true, path, body.c_str(), LOOPBACK); });
    return r;
}

// The page function called directly, as the main page calls it.
std::string login_direct(const char *query, bool post, void *param) {
    REQ_INPUTS rq = {};
    rq.pURI = rq.pPath = "/windex.html";
    std::string text = query ? query : "";
    rq.pQuery = query ? text.c_str() : nullptr;
    rq.LocalIpAddr = LOOPBACK;
    rq.fPostMethod = post;
    std::string parsed = text;
    FORM_VARIABLE *list = nullptr;
    char error[WEB_ERROR_TEXT_SIZE];
    EXPECT_EQ(
        web_create_request_param_list(query ? parsed.data() : nullptr, &list, error, sizeof error),
        0);
    REQ_OUTPUTS out = {};
    hpg_SetDefOutput(&rq, &out);
    BOOL result = FALSE;
    output_of([&] { result = login_page_fun(&rq, &out, list, param); });
    EXPECT_TRUE(result);
    std::string body(out.pEntityBody ? out.pEntityBody : "", size_t(out.ContentLength));
    hpg_FreeOutput(&out);
    web_free_request_param_list(list);
    return body;
}

void set_defaults(const char *tmap, const char *opt) {
    snprintf(tmap_filename_default, sizeof tmap_filename_default, "%s", tmap);
    snprintf(web_options_default, sizeof web_options_default, "%s", opt);
}

class LoginPage : public testing::Test {
protected:
    void SetUp() override {
        start_http();
        output_of([] {
            np_run(np_body("user_1", "op", PASSWORD, '1'));
            np_run(np_body("user_2", LONG_NAME, "pw2", '1'));
        });
        empty = golden("login_empty.golden");
        filled = golden("login_autosubmit.golden");
        refused = golden("login_error.golden");
    }
    std::string empty, filled, refused;
};

} // namespace

// The three roads byte for byte; a refused login on the login page itself is the error page
// without its error line.
TEST_F(LoginPage, RoadsGiveTheirPages) {
    set_defaults("keep", "keep");
    for (const char *path : {"/", "/wlogin.html"}) {
        Reply r = get_page(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, empty) << path;
    }
    EXPECT_STREQ(tmap_filename_default, "keep");
    EXPECT_STREQ(web_options_default, "keep");

    std::string good = std::string("au=op&ap=") + PASSWORD_FORM + "&pg=p1&tmap=t1&opt=o1";
    EXPECT_EQ(post_page("/wlogin.html", good).body, filled);
    EXPECT_STREQ(tmap_filename_default, "t1");
    EXPECT_STREQ(web_options_default, "o1");

    // The main page answers a refused login with the login page and its error line.
    EXPECT_EQ(post_page("/windex.html", "au=op&ap=wrong&tmap=t2&opt=o2").body, refused);
    EXPECT_EQ(post_page("/wlogin.html", "au=op&ap=wrong&tmap=t2&opt=o2").body,
              without(refused, ERROR_LINE));
    // Only a good login hands its values on.
    EXPECT_STREQ(tmap_filename_default, "t1");
    EXPECT_STREQ(web_options_default, "o1");
}

// Credentials in a query would end up in history and logs: a GET carrying them is a request
// without form text, but for the page it names, which the form carries to the login (a wall's
// link, "wlogin.html?pg=live").
TEST_F(LoginPage, CredentialsOnlyFromAPostedBody) {
    set_defaults("keep", "keep");
    std::string query = std::string("au=op&ap=") + PASSWORD_FORM + "&pg=p1&tmap=t1&opt=o1";
    const std::string with_page = replaced(empty, "name='pg' value=''", "name='pg' value='p1'");
    ASSERT_NE(with_page, empty);
    EXPECT_EQ(get_page("/wlogin.html", query.c_str()).body, with_page);
    EXPECT_EQ(get_page("/wlogin.html", "pg=live").body,
              replaced(empty, "name='pg' value=''", "name='pg' value='live'"));
    EXPECT_EQ(get_page("/wlogin.html", "pg=%27%3E").body,
              replaced(empty, "name='pg' value=''", "name='pg' value='&#39;&gt;'"));
    // The main page without a web session is the login page, its page kept.
    EXPECT_EQ(get_page("/windex.html", query.c_str()).body, with_page);
    EXPECT_STREQ(tmap_filename_default, "keep");
    EXPECT_STREQ(web_options_default, "keep");
}

// The page parameter: NULL through the table, else a WORD; only 1 writes the error line, and
// with it a good login is not taken (the main page refused it: its session store may be full).
TEST_F(LoginPage, PageParameterSelectsTheErrorLine) {
    const std::string with_line = replaced(refused, "name='au' value='op'", "name='au' value=''");
    WORD zero = 0, one = 1, two = 2;
    EXPECT_EQ(login_direct(nullptr, false, nullptr), empty);
    EXPECT_EQ(login_direct(nullptr, false, &zero), empty);
    EXPECT_EQ(login_direct(nullptr, false, &two), empty);
    EXPECT_EQ(login_direct(nullptr, false, &one), with_line);
    set_defaults("keep", "keep");
    std::string good = std::string("au=op&ap=") + PASSWORD_FORM + "&tmap=t1";
    EXPECT_EQ(login_direct(good.c_str(), true, &one), refused);
    EXPECT_STREQ(tmap_filename_default, "keep");
}

// Form values and logouts, one table: names in any case, the first of two, the 20-character
// cut, decoding before the cut, and what is and is not a logout.
TEST_F(LoginPage, FormValues) {
    const std::string pw = PASSWORD_FORM;
    struct Case {
        std::string body;
        bool good;        // the filled form that submits itself
        std::string name; // the user name field's value
        bool logout;      // the open session named by "_se" is gone
    };
    const Case cases[] = {
        {"AU=op&Ap=" + pw, true, "op", false},
        {"au=op&au=other&ap=" + pw, true, "op", false},
        {"au=op&ap=wrong&ap=" + pw, false, "op", false},
        {"au=" + std::string(LONG_NAME) + "XYZWV&ap=pw2", true, LONG_NAME, false},
        {"au=a%40b+c&ap=x", false, "a@b c", false},
        {"au=%27%22%3C%26&ap=x", false, "&#39;&quot;&lt;&amp;", false},
        {"exit=+Logout+&_se=@&au=op&ap=" + pw + "&tmap=t9", false, "", true},
        {"exit=Logout&_se=@", false, "", true},
        {"exit=logout&_se=@&au=op&ap=" + pw, true, "op", false},
        {"exit=Logout&_se=0123456789abcdef", false, "", false},
        {"exit=Logout", false, "", false},
    };
    for (const Case &c : cases) {
        std::string id = session_of(1);
        std::string body = c.body;
        size_t at = body.find("_se=@");
        if (at != std::string::npos)
            body.replace(at + 4, 1, id);
        SCOPED_TRACE(body);
        set_defaults("keep", "keep");
        std::string page = post_page("/wlogin.html", body).body;
        EXPECT_EQ(page.find("<script") != std::string::npos, c.good);
        EXPECT_EQ(page.find("visibility:hidden;") != std::string::npos, c.good);
        EXPECT_NE(page.find("name='au' value='" + c.name + "' size"), std::string::npos);
        WEB_SESSION_OBJECT_TAG s{};
        EXPECT_EQ(web_session_find(id.c_str(), &s), !c.logout);
        if (!c.good) {
            EXPECT_STREQ(tmap_filename_default, "keep");
        }
    }
}

// With no administrator password set the form alone cannot tell why a login fails: the refusal
// says so above the name field, after the error line where there is one.
TEST_F(LoginPage, NoAdministratorPasswordIsSaid) {
    const std::string said = "<font color=red>Web login refused: no administrator password "
                             "set</font><br/>\n<b>User Name:</b>";
    EXPECT_NE(post_page("/wlogin.html", "au=Admin&ap=x").body.find(said), std::string::npos);
    std::string page = post_page("/windex.html", "au=Admin&ap=x").body;
    EXPECT_NE(page.find(ERROR_LINE + said), std::string::npos) << page;
    EXPECT_EQ(post_page("/wlogin.html", "au=op&ap=x").body.find("Web login refused"),
              std::string::npos);
}

// The failed login after which the name must wait says how long on its own page, as the refused
// try within the wait does; the slips before it say nothing of a wait, and another name logs in
// from that address meanwhile.
TEST_F(LoginPage, TheFailureThatStartsAWaitSaysHowLong) {
    const std::string wait = "too many failed logins of this name from this address: wait ";
    auto post_page = [](const std::string &path, const std::string &body) {
        Reply r;
        output_of([&] { r = route(true, path, body.c_str(), LOOPBACK, LOOPBACK); });
        return r;
    };
    for (int slip = 0; slip < 3; slip++)
        EXPECT_EQ(post_page("/windex.html", "au=op&ap=wrong").body.find(wait), std::string::npos)
            << slip;
    std::string page = post_page("/windex.html", "au=op&ap=wrong").body;
    EXPECT_NE(page.find(ERROR_LINE), std::string::npos) << page;
    EXPECT_NE(page.find(wait + "1 s"), std::string::npos) << page;
    page = post_page("/windex.html", std::string("au=op&ap=") + PASSWORD_FORM).body;
    EXPECT_NE(page.find(wait + "1 s"), std::string::npos) << page;
    EXPECT_EQ(post_page("/windex.html", "au=" + std::string(LONG_NAME) + "&ap=pw2").status, 303);
}
