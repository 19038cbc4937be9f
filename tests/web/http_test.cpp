// The HTTP front in-process: the form parser's table (decoding included), the page table, text
// and data files wrapped with their escapes, who may read which file, the sent file types and
// the custom page, all routed through GetURI and PostURI as the HTTP worker routes them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "web/api/wapi.h"
#include "web/http_env.h"
#include "web/jsonp.h"
#include "web/pages/type_css.h"

using namespace zeb_test;

namespace {

struct Var {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const Var &) const = default;
};

std::vector<Var> parse(const std::string &text, int *error) {
    std::string buffer = text;
    FORM_VARIABLE *list = GetFormVariableList(buffer.data(), error);
    std::vector<Var> vars;
    for (FORM_VARIABLE *v = list; v; v = v->pNext)
        vars.push_back({v->pVar, v->pVal ? std::optional<std::string>(v->pVal) : std::nullopt});
    DeleteFormVariableList(list);
    return vars;
}

// A reply's text without the main stylesheet that the not-found page carries, whose rules and
// images could hold any short text a test looks for.
std::string without_css(std::string body) {
    size_t at = body.find(type_css_text());
    if (at != std::string::npos)
        body.erase(at, type_css_text().size());
    return body;
}

class HttpFront : public testing::Test {
protected:
    void SetUp() override {
        start_http();
        sys = std::string(fileuser_system_path);
        // Account 1 is a plain user; account 0 is the default administrator.
        output_of([] { np_run(np_body("user_1", "op1", "", '1')); });
        admin = "_se=" + session_of(0);
        user = "_se=" + session_of(1);
    }
    std::string sys, admin, user;
};

} // namespace

TEST(FormParser, SplitsAndDecodesAsTheTableSays) {
    const std::optional<std::string> none;
    struct Case {
        std::string text;
        int error;
        std::vector<Var> vars;
    };
    const Case cases[] = {
        {"a=1&b", FORM_NO_ERR, {{"a", "1"}, {"b", none}}},
        {"abc", FORM_SYNTAX_ERR, {}},
        {"&", FORM_SYNTAX_ERR, {}},
        {"", FORM_NO_ERR, {{"", none}}},
        {"a=1&", FORM_NO_ERR, {{"a", "1"}, {"", none}}},
        {"a==1", FORM_NO_ERR, {{"a", "=1"}}},
        {"ap=p%20w+x", FORM_NO_ERR, {{"ap", "p w x"}}},
        {"n%3Dx=%26%25", FORM_NO_ERR, {{"n=x", "&%"}}},
        {"a=%zz%2", FORM_NO_ERR, {{"a", "%zz%2"}}},
        {"a=1\r\nb=2", FORM_NO_ERR, {{"a", "1"}}},
        {"a=1&b=2\r\nc", FORM_NO_ERR, {{"a", "1"}, {"b", "2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int error = 99;
        EXPECT_EQ(parse(c.text, &error), c.vars);
        EXPECT_EQ(error, c.error);
    }
    int error = 99;
    EXPECT_EQ(GetFormVariableList(nullptr, &error), nullptr);
    EXPECT_EQ(error, FORM_NO_ERR);
}

TEST(FormParser, PasswordFieldsKeepTheirBlanksOtherValuesAreTrimmed) {
    std::string text = "au=%20op1%0D%0A&ap=+p+w+&AP1=%20x&other";
    int error = 0;
    FORM_VARIABLE *list = GetFormVariableList(text.data(), &error);
    ASSERT_NE(list, nullptr);
    char value[32];
    web_get_request_param_one(list, "AU", value, sizeof value);
    EXPECT_STREQ(value, "op1");
    web_get_request_param_one(list, "ap", value, sizeof value);
    EXPECT_STREQ(value, " p w ");
    web_get_request_param_one(list, "ap1", value, sizeof value);
    EXPECT_STREQ(value, " x");
    web_get_request_param_one(list, "other", value, sizeof value);
    EXPECT_STREQ(value, "");
    web_get_request_param_one(list, "au", value, 3);
    EXPECT_STREQ(value, "op");
    DeleteFormVariableList(list);
}

TEST_F(HttpFront, PageTableAndParseErrors) {
    EXPECT_NE(get("/").body.find("name='au'"), std::string::npos);
    EXPECT_NE(get("/sub/wlogin.html").body.find("name='au'"), std::string::npos);
    EXPECT_NE(get("/winvalid_page.html").body.find("ACTION=\"wlogin.html\""), std::string::npos);
    Reply bad = get("/wlogin.html", "abc");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("Error parsing request string: Could not process form.\n"),
              std::string::npos);
    // Not in the table (the lookup is with case): the custom page, which finds no such file.
    Reply upper = get("/WINDEX.HTML");
    EXPECT_EQ(upper.status, 404);
    EXPECT_NE(upper.body.find("<h4>Page Not Found!</h4>"), std::string::npos);
    EXPECT_EQ(post("/nothing.html", "a=1").status, 404);
    EXPECT_EQ(post("/nothing.html", "a=1").body, "");
}

TEST_F(HttpFront, WrappedTextIsEscapedAndNeedsASession) {
    put_root_file("root/ZEBSYS/notes.TXT", "a<b&c");
    put_root_file("root/ZEBSYS/data.json", "{\"x\": \"<i>\"}");
    put_root_file("root/ZEBSYS/empty.txt", "");
    Reply notes = get("/notes.TXT", user.c_str());
    EXPECT_EQ(notes.status, 200);
    EXPECT_EQ(notes.type, "text/html");
    EXPECT_EQ(notes.body, "<pre>a&lt;b&amp;c</pre>");
    EXPECT_EQ(get("/data.json", user.c_str()).body, "<pre>{&quot;x&quot;: &quot;&lt;i&gt;&quot;}");

    struct Case {
        const char *path;
        std::string query;
        int status;
    };
    for (const Case &c :
         {Case{"/notes.TXT", "", 403}, Case{"/notes.TXT", "_se=0123456789abcdef", 403},
          Case{"/missing.txt", user, 404}, Case{"/empty.txt", user, 200}}) {
        SCOPED_TRACE(c.path + (" " + c.query));
        Reply r = get(c.path, c.query.c_str());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.status == 403 ? "ERROR: File not permitted!"
                                          : "ERROR: File is already Open/Empty!");
    }
}

// A web administrator (a "UD" account, of no account level) reads what the top level reads, the
// unit's arguments too; a web User's session reads nothing.
TEST_F(HttpFront, AWebAdministratorReadsTheFilesAndAWebUserNone) {
    put_root_file("root/ZEBSYS/notes.TXT", "n");
    put_root_file("root/ZEBSYS/ZEBARG.TXT", "a=1");
    OBJIDX object = NULL_OBJIDX;
    WORD index = 0;
    ASSERT_TRUE(wapi_user_index_create("boss", "Admin", &object, &index));
    ASSERT_TRUE(wapi_user_index_create("op9", "User", &object, &index));
    auto session = [](const char *name) {
        char id[WEB_SESSION_ID_SIZE] = {};
        EXPECT_TRUE(web_session_create(WEB_NO_ACCOUNT, 1, id, sizeof id, name));
        return "_se=" + std::string(id);
    };
    std::string boss = session("boss"), op9 = session("op9");
    EXPECT_EQ(get("/notes.TXT", boss.c_str()).status, 200);
    EXPECT_EQ(get("/ZEBARG.TXT", boss.c_str()).body, "<pre>a=1</pre>");
    for (const char *path : {"/notes.TXT", "/ZEBARG.TXT"}) {
        SCOPED_TRACE(path);
        Reply r = get(path, op9.c_str());
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "ERROR: File not permitted!");
    }
}

TEST_F(HttpFront, DataFilesBecomeOneEscapedScriptStatement) {
    struct Case {
        const char *path;
        std::string bytes;
        std::string body;
    };
    const Case cases[] = {
        {"/panel.xml", "abc", "var panel_xml='abc'"},
        {"/panel.xml", "x'</script>", "var panel_xml='x\\'<\\/script>'"},
        {"/panel.xml", "a\\b\r\nc/d", "var panel_xml='a\\\\b\\r\\nc/d'"},
        {"/P.DEV", "1", "var P_DEV='1'"},
        {"/x=alert(1);y.xml", "", "var x_alert_1__y_xml=''"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        put_root_file(std::string("root/ZEBSYS") + c.path, c.bytes);
        Reply r = get(c.path, user.c_str());
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.type, "text/javascript");
        EXPECT_EQ(r.body, c.body);
    }
    Reply refused = get("/panel.xml");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "var panel_xml=''");
    EXPECT_EQ(get("/none.xml", user.c_str()).body, "var none_xml=''");
}

// Who may read what: full paths and the arguments files are an administrator's; identity files,
// the private records and the web API's folder never go out; nothing outside the folders does.
TEST_F(HttpFront, FileAccessRules) {
    std::string root = getenv("ZEB_ROOT");
    put_root_file("home/ZEBLOG/debug.txt", "log text");
    put_root_file("root/ZEBSYS/ZEBARG.TXT", "w_default_admin_pass=x");
    put_root_file("root/ZEBSYS/ZEB.ID", "ID1");
    put_root_file("root/ZEBSYS/PI.CFG", "secret");
    put_root_file("root/ZEBSYS/WAPI/u.txt", "users");
    put_root_file("root/ZEBSYS_x/a.txt", "beside");
    put_root_file("home/outside.txt", "outside");
    symlink((root + "/home/outside.txt").c_str(), (root + "/root/ZEBSYS/link.txt").c_str());
    symlink((root + "/root/ZEBSYS/ZEBARG.TXT").c_str(), (root + "/root/ZEBSYS/args.txt").c_str());
    std::string cfg = std::string(fileuser_cfg_path).substr(root.size());
    put_root_file(cfg.substr(1) + "NP.ID", "accounts");
    put_root_file(cfg.substr(1) + "notes.txt", "cfg");

    struct Case {
        std::string path;
        std::string query;
        int status;
    };
    const Case cases[] = {
        {"/home/ZEBLOG/debug.txt", "", 403},
        {"/home/ZEBLOG/debug.txt", user, 403},
        {"/home/ZEBLOG/debug.txt", admin, 200},
        {cfg + "notes.txt", admin, 200},
        {"/ZEBARG.TXT", "", 403},
        {"/ZEBARG.TXT", user, 403},
        {"/ZEBARG.TXT", admin, 200},
        {"/args.txt", user, 403},
        {"/args.txt", admin, 200},
        {"/ZEB.ID", admin, 404},
        {cfg + "NP.ID", admin, 404},
        {"/PI.CFG", admin, 404},
        {"/WAPI/u.txt", admin, 404},
        {"/root/ZEBSYS/WAPI/u.txt", admin, 404},
        {"/root/ZEBSYS_x/a.txt", admin, 404},
        {"/home/outside.txt", admin, 404},
        {"/link.txt", admin, 404},
        {"/etc/passwd.txt", admin, 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + c.query);
        Reply r = get(c.path, c.query.c_str());
        EXPECT_EQ(r.status, c.status);
        if (c.status != 200) {
            for (const char *secret : {"log text", "w_default", "ID1", "secret", "users", "beside",
                                       "outside", "accounts"})
                EXPECT_EQ(without_css(r.body).find(secret), std::string::npos) << r.body;
        }
    }
    // Pages include only plain names of the system folder, never what files may not show.
    for (const char *path : {"/PI.CFG", "/ZEB.ID", "/ZEBARG.TXT.html", "/x/a.html", "/.."}) {
        SCOPED_TRACE(path);
        Reply r = get(path, admin.c_str());
        EXPECT_EQ(r.status, 404);
        EXPECT_NE(r.body.find("<h4>Page Not Found!</h4>"), std::string::npos);
        EXPECT_EQ(without_css(r.body).find("secret"), std::string::npos);
    }
    put_root_file("root/ZEBSYS/a.html", "<p>page</p>");
    Reply page = get("/a.html", nullptr);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n    <title>ZEB0.0.0.0</title>\n"
                         "<p>page</p></body>\r\n</html>\r\n");
}

TEST_F(HttpFront, SentTypesComeFromTheSystemFolderOnly) {
    std::string root = getenv("ZEB_ROOT");
    put_root_file("root/ZEBSYS/img/logo.png", "png");
    put_root_file("home/outside.png", "png");
    put_root_file("root/ZEBSYS/a.JS", "js");
    symlink((root + "/home/outside.png").c_str(), (root + "/root/ZEBSYS/out.png").c_str());
    std::filesystem::create_directories(root + "/root/ZEBSYS/dir.png");
    // A link out of the folder to a file not there yet: were it handed on unresolved, the
    // server would send whatever the link finds once the file is made.
    symlink((root + "/home/later.png").c_str(), (root + "/root/ZEBSYS/later.png").c_str());
    Reply logo = get("/img/logo.png");
    EXPECT_TRUE(logo.isfile);
    EXPECT_EQ(logo.body, root + "/root/ZEBSYS/img/logo.png" + std::string(1, '\0'));
    Reply script = get("/a.JS");
    EXPECT_TRUE(script.isfile);
    EXPECT_EQ(script.type, "text/javascript");
    for (const char *path :
         {"/missing.png", "/later.png", "/nodir/a.png", "/out.png", "/dir.png", "/WAPI/a.js"}) {
        SCOPED_TRACE(path);
        Reply r = get(path);
        EXPECT_FALSE(r.isfile);
        EXPECT_EQ(r.status, 404);
    }
}

// A URL longer than any path the unit keeps is a file it does not have: a quiet 404, whatever
// the type, and no report of the program's.
TEST_F(HttpFront, AnOverlongUrlIsAQuietNotFound) {
    for (size_t length : {1000u, 8000u}) {
        for (const char *ext : {".png", ".js", ".css", ".ico", ".html", ".txt"}) {
            std::string path = "/" + std::string(length, 'a') + ext;
            SCOPED_TRACE(std::to_string(length) + ext);
            Reply r;
            std::string out = output_of([&] { r = get(path, user.c_str()); });
            EXPECT_EQ(r.status, 404);
            EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
        }
    }
}
