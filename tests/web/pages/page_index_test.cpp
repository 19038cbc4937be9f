// The main page in-process, routed through PostURI and GetURI as the HTTP worker routes it: its
// roads byte for byte against pages written by hand (tests/web/pages/main_*.golden, with the
// fixed texts, the body file, the folders, the session id and the unit character put in for
// their marks), the role a login resolves, the defaults a good login hands on, the session it
// opens, the partner and standby roads, and what a full session store or a missing
// configuration folder path does.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "core/folders.h"
#include "hashtbl/hobject.h"
#include "memory/pgmmem.h"
#include "net/net.h"
#include "net/nodes.h"
#include "support/xover_env.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "web/api/wapi.h"
#include "web/http_env.h"
#include "web/jsonp.h"
#include "web/pages/debug_htm.h"
#include "web/pages/device_types.h"
#include "web/pages/login.h"
#include "web/pages/type_css.h"
#include "web/wcredential.h"
#include "web/web_env.h"

using namespace zeb_test;

namespace {

const DWORD LOOPBACK = htonl(INADDR_LOOPBACK);
const char BODY[] = "<div id=\"body\">the application</div>\n";
const char ADMIN_PASSWORD[] = "p&ss +%1<\"'";
const char ADMIN_FORM[] = "au=Admin&ap=p%26ss+%2B%251%3C%22%27&pg=p1";

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_in(std::string &text, const std::string &mark, const std::string &with) {
    size_t at = text.find(mark);
    ASSERT_NE(at, std::string::npos) << mark;
    text.replace(at, mark.size(), with);
}

// A golden page with everything but the session id and the unit character put in.
std::string golden(const char *name) {
    std::string text = file_text(std::string(ZEB_TEST_SOURCE_DIR "/web/pages/") + name);
    EXPECT_FALSE(text.empty()) << name;
    if (text.find("{type_css}") != std::string::npos)
        put_in(text, "{type_css}\n", std::string(type_css_text()));
    if (text.find("{body}") != std::string::npos) {
        put_in(text, "{body}\n", BODY);
        put_in(text, "{device_types}\n", std::string(device_types_text()));
        put_in(text, "{debug_htm}\n", std::string(debug_htm_text()));
        put_in(text, "@CFG@", fileuser_cfg_path);
        put_in(text, "@LOG@", fileuser_log_path);
    }
    return text;
}

// The page control line's arguments as written between its parentheses.
std::string control_args(const std::string &page) {
    static const std::regex line("    var ctrl = new pageControl\\((.*)\\);\n");
    std::smatch m;
    return std::regex_search(page, m, line) ? m[1].str() : "";
}

std::string session_of_page(const std::string &page) {
    static const std::regex id("\"00\", \"([0-9a-f]{16})\"");
    std::smatch m;
    return std::regex_search(page, m, id) ? m[1].str() : "";
}

struct Page {
    int status = 0;
    std::string body;
    std::string log;
    bool no_store = false;
    std::string location; // where the POST sent the browser; empty when it answered itself
    std::string redirect; // the body of that answer
};

// A GET of the main page as the browser asks it: its path and its query.
Page get_main(const std::string &target) {
    Page p;
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    p.log = output_of([&] {
        Reply r = route(false, path, q == std::string::npos ? nullptr : query.c_str(), LOOPBACK);
        p.status = r.status;
        p.body = r.body;
        p.no_store = r.no_store;
    });
    return p;
}

// A login form posted to the main page, and the redirect followed as a browser does.
Page post_main(const std::string &body, const std::string &path = "/windex.html") {
    Page p;
    p.log = output_of([&] {
        Reply r = route(true, path, body.c_str(), LOOPBACK);
        p.status = r.status;
        p.body = r.body;
        p.location = r.location;
    });
    if (p.status != 303)
        return p;
    Page shown = get_main(p.location);
    shown.log = p.log + shown.log;
    shown.location = p.location;
    shown.redirect = p.body;
    return shown;
}

void set_defaults(const char *tmap, const char *opt) {
    snprintf(tmap_filename_default, sizeof tmap_filename_default, "%s", tmap);
    snprintf(web_options_default, sizeof web_options_default, "%s", opt);
}

UIP_IDIP node(BYTE id, const char *address) {
    return UIP_IDIP{id, ntohl(inet_addr(address)), 1};
}

// The unit network's node table made to hold nodes (in that order), and this unit's own address
// (0: none) on its unit-network device.
void nodes_set(const std::vector<UIP_IDIP> &nodes, DWORD local) {
    TCPIP_installed = TRUE;
    zebnet_node_table_init();
    for (const UIP_IDIP &n : nodes)
        zebnet_node_assign(n.id, n.ipa, 0);
    zebnet_local_node = local ? zebnet_node_find(local) : MAX_ZEB_NODE;
    comtcpip_number_network_devices = local ? 1 : 0;
    comtcpip_network_device[COMTCPIP_EPORT_ZEBNET] = 0;
    snprintf(ifinfo[0].name, sizeof ifinfo[0].name, "%s", local ? "eth0" : "");
    ifinfo[0].ip_addr = htonl(local);
}

class MainPage : public testing::Test {
protected:
    void SetUp() override {
        variable_record_size_register(); // the DA device is a variable
        start_http();
        put_root_file("root/ZEBSYS/windex.html", BODY);
        my_interface_no = 1;
        xover_make(TRUE);
        output_of([] {
            EXPECT_TRUE(wcredential_password_set("Admin", ADMIN_PASSWORD));
            np_run(np_body("user_1", "op", "pw1", '1'));
        });
        drain_store();
    }
    void TearDown() override { nodes_set({}, 0); }
};

} // namespace

// Active without a partner, active with one, standby and a missing body file, byte for byte; the
// id handed on names the session of the login, and the log shows only its first four digits.
TEST_F(MainPage, RoadsGiveTheirPages) {
    set_defaults("", "");
    Page p = post_main(ADMIN_FORM);
    EXPECT_EQ(p.status, 200);
    std::string id = session_of_page(p.body);
    ASSERT_EQ(id.size(), 16u) << p.body;
    std::string expected = golden("main_active.golden");
    put_in(expected, "@SESSION@", id);
    put_in(expected, "@UNIT@", "1");
    EXPECT_EQ(p.body, expected);
    char checked[WEB_SESSION_ID_SIZE] = {};
    WEB_ACCOUNT_OBJECT_TAG account{};
    std::string form = "_se=" + id;
    std::string list_text = form;
    FORM_VARIABLE *list = nullptr;
    char error[WEB_ERROR_TEXT_SIZE];
    ASSERT_EQ(web_create_request_param_list(list_text.data(), &list, error, sizeof error), 0);
    EXPECT_LT(web_check_session_valid(0, list, checked, sizeof checked, &account), WEB_MAX_USER);
    web_free_request_param_list(list);
    EXPECT_STREQ(account.name, "Admin");
    EXPECT_NE(p.log.find("[web]:Session object:(" + id.substr(0, 4) + "...) account(name=Admin"),
              std::string::npos)
        << p.log;
    EXPECT_EQ(p.log.find(id), std::string::npos) << p.log;

    // A partner of the same unit number; this unit is the active one of the pair.
    nodes_set({node(3, "127.0.0.3"), node(1, "127.0.0.1"), node(1, "127.0.0.2")},
              ntohl(inet_addr("127.0.0.1")));
    p = post_main(ADMIN_FORM);
    expected = golden("main_partner.golden");
    put_in(expected, "@SESSION@", session_of_page(p.body));
    put_in(expected, "@UNIT@", "1");
    EXPECT_EQ(p.body, expected);

    // The standby unit sends the login on by a posted form; it opens a session all the same.
    xover_make(FALSE);
    WORD before = object_count(web_session_object_type);
    p = post_main(ADMIN_FORM);
    EXPECT_EQ(p.body, golden("main_standby.golden"));
    EXPECT_EQ(object_count(web_session_object_type), before + 1);
    xover_make(TRUE);

    nodes_set({}, 0);
    p = post_main(ADMIN_FORM, "/x/windex.html");
    EXPECT_EQ(p.body, golden("main_missing.golden"));
}

// A partner is asked for only when one has this unit's number; the changeover is then what
// decides, and without a partner the unit is active whatever it says.
TEST_F(MainPage, PartnerOnlyWithTheSameUnitNumber) {
    xover_make(FALSE);
    const DWORD local = ntohl(inet_addr("127.0.0.1"));
    struct Case {
        std::vector<UIP_IDIP> nodes;
        bool standby;
    };
    const Case cases[] = {
        {{}, false},
        {{node(2, "127.0.0.2")}, false},                       // own address not in the list
        {{node(1, "127.0.0.1"), node(2, "127.0.0.2")}, false}, // nobody of unit 1
        {{node(1, "127.0.0.1"), node(1, "127.0.0.2")}, true},
    };
    for (const Case &c : cases) {
        nodes_set(c.nodes, local);
        Page p = post_main(ADMIN_FORM);
        EXPECT_EQ(p.body.find("Backup Mode") != std::string::npos, c.standby) << c.nodes.size();
        EXPECT_EQ(p.body.find("var ctrl") == std::string::npos, c.standby);
    }
}

// The role comes from the identity the login resolved; the unit character from the unit number,
// "?" while it has none; the DA device from its system variable.
TEST_F(MainPage, ControlLineValues) {
    std::string args = control_args(post_main(ADMIN_FORM).body);
    EXPECT_EQ(args.substr(0, 41), "\"127.0.0.1:3000\",\"/windex.html\",\"Admin\", ");
    EXPECT_NE(args.find("\"Admin\", \"Admin\", \"00\""), std::string::npos) << args;
    EXPECT_NE(control_args(post_main("au=op&ap=pw1").body).find("\"op\", \"User\", \"00\""),
              std::string::npos);

    struct Unit {
        WORD number;
        const char *character;
    };
    for (Unit u : {Unit{10, "A"}, Unit{36, "g"}, Unit{55, "z"}, Unit{56, "?"}}) {
        my_interface_no = u.number;
        args = control_args(post_main("au=op&ap=pw1").body);
        EXPECT_NE(args.find(std::string("200, \"") + u.character + "\", 30, 30000, true"),
                  std::string::npos)
            << u.number << " " << args;
    }

    EXPECT_NE(args.find("\"8.2\", \"*_DA\","), std::string::npos) << args;
    output_of([] {
        hobject_init();
        ASSERT_TRUE(variable_init() && variable_setup());
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_SYSVAR_ZEB2200_DA_DEV", "DA1");
    });
    args = control_args(post_main("au=op&ap=pw1").body);
    EXPECT_NE(args.find("\"8.2\", \"DA1\","), std::string::npos) << args;

    // A web API user holding "Admin" is "Admin" (and sets the built-in one aside); one holding
    // "User" is "User" whatever its index.
    output_of([] {
        EXPECT_TRUE(wapi_user_index_create("boss", "Admin", nullptr, nullptr));
        EXPECT_TRUE(wapi_user_index_create("crew", "User", nullptr, nullptr));
        EXPECT_TRUE(wcredential_password_set("boss", "pw2"));
        EXPECT_TRUE(wcredential_password_set("crew", "pw3"));
    });
    EXPECT_NE(control_args(post_main("au=boss&ap=pw2").body).find("\"boss\", \"Admin\""),
              std::string::npos);
    EXPECT_NE(control_args(post_main("au=crew&ap=pw3").body).find("\"crew\", \"User\""),
              std::string::npos);
}

// "tmap" and "opt" of a good login through the login page reach the next main page and only
// that one; values from the request are script strings that nothing in them can end.
TEST_F(MainPage, DefaultsAndStartPage) {
    set_defaults("", "");
    EXPECT_NE(post_main("au=op&ap=pw1&tmap=t1&opt=o1", "/wlogin.html").body.find("fnload"),
              std::string::npos);
    std::string args = control_args(post_main("au=op&ap=pw1").body);
    EXPECT_EQ(args.substr(args.size() - 10), "\"t1\", \"o1\"") << args;
    args = control_args(post_main("au=op&ap=pw1").body);
    EXPECT_EQ(args.substr(args.size() - 6), "\"\", \"\"") << args;

    // A refused login leaves the defaults for the next good one.
    set_defaults("t2", "o2");
    Page refused = post_main("au=op&ap=wrong");
    EXPECT_NE(refused.body.find("Please input correct name & password"), std::string::npos);
    EXPECT_STREQ(tmap_filename_default, "t2");

    set_defaults("a\"</script>", "\\\r\n");
    std::string page = post_main("au=op&ap=pw1&pg=%3C%2Fscript%3E%22x").body;
    EXPECT_NE(page.find("    var start_page = \"\\u003C/script>\\\"x\";\n"), std::string::npos);
    args = control_args(page);
    EXPECT_EQ(args.substr(args.find("\".\", ") + 5), "\"a\\\"\\u003C/script>\", \"\\\\\\r\\n\"")
        << args;
}

// A good login is answered by "303 See Other" to the main page of its new web session; a GET
// of that page shows the session and opens none, so a reload keeps it; once it was logged out
// of, the same address is the login page.
TEST_F(MainPage, ALoginSendsTheBrowserToItsSessionsPage) {
    Page p;
    p.log = output_of([&] {
        Reply r = route(true, "/windex.html", ADMIN_FORM, LOOPBACK);
        p.status = r.status;
        p.body = r.body;
        p.location = r.location;
    });
    EXPECT_EQ(p.status, 303);
    static const std::regex target("^/windex\\.html\\?_se=([0-9a-f]{16})&pg=p1$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(p.location, m, target)) << p.location;
    const std::string id = m[1].str();
    EXPECT_NE(p.body.find("<a href=\"/windex.html?_se=" + id + "&amp;pg=p1\">"), std::string::npos)
        << p.body;
    EXPECT_EQ(p.body.find("pageControl"), std::string::npos);
    WORD sessions = object_count(web_session_object_type);
    for (int reload = 0; reload < 3; reload++) {
        Page shown = get_main(p.location);
        EXPECT_EQ(shown.status, 200);
        EXPECT_EQ(session_of_page(shown.body), id) << reload;
        // No cache keeps it: a browser's Back asks the unit again (and finds it logged out).
        EXPECT_TRUE(shown.no_store);
        EXPECT_NE(control_args(shown.body).find("\"Admin\", \"Admin\", \"00\""), std::string::npos);
        EXPECT_EQ(object_count(web_session_object_type), sessions);
    }
    // A User's session shows the User's page.
    Page op = post_main("au=op&ap=pw1");
    EXPECT_EQ(op.status, 200);
    EXPECT_NE(control_args(op.body).find("\"op\", \"User\", \"00\""), std::string::npos);
    output_of([&] { EXPECT_TRUE(web_session_logout(id.c_str())); });
    for (const std::string &after : {p.location, std::string("/windex.html?_se=0123456789abcdef"),
                                     std::string("/windex.html?_se=" + id + "x")}) {
        Page shown = get_main(after);
        EXPECT_NE(shown.body.find("id=\"loginfrm\""), std::string::npos) << after;
        EXPECT_EQ(shown.body.find("pageControl"), std::string::npos) << after;
        EXPECT_EQ(shown.body.find("Please input correct name"), std::string::npos) << after;
        EXPECT_EQ(object_count(web_session_object_type), sessions) << after;
    }
}

// No form text or credentials in a query: the login page, and no id handed on; a login whose
// session cannot be opened: the login page with its error line.
TEST_F(MainPage, NoSessionNoControlLine) {
    for (const char *query : {(const char *)nullptr, "", "au=Admin&ap=p%26ss"}) {
        Reply r;
        output_of([&] { r = route(false, "/windex.html", query, LOOPBACK); });
        EXPECT_NE(r.body.find("id=\"loginfrm\""), std::string::npos);
        EXPECT_EQ(r.body.find("pageControl"), std::string::npos);
        EXPECT_EQ(r.location, "");
    }

    // Fill the session store to its last object.
    output_of([] {
        WEB_SESSION_OBJECT_TAG s{};
        for (DWORD n = 0;; n++) {
            snprintf(s.session_id, sizeof s.session_id, "%016x", n);
            if (object_create2(web_session_object_type, s.session_id, &s) == NULL_OBJIDX)
                break;
        }
    });
    Page p = post_main(ADMIN_FORM);
    EXPECT_NE(p.body.find("Please input correct name & password"), std::string::npos) << p.body;
    EXPECT_EQ(p.body.find("pageControl"), std::string::npos);
    EXPECT_EQ(p.body.find("fnload"), std::string::npos); // and no form that submits itself
    EXPECT_NE(p.log.find("no session could be opened"), std::string::npos) << p.log;
}

// An empty configuration folder path is a warning and an empty path, never a stop.
TEST_F(MainPage, EmptyConfigurationPathIsAWarning) {
    std::string kept = fileuser_cfg_path;
    fileuser_cfg_path[0] = 0;
    Page p = post_main(ADMIN_FORM);
    memcpy(fileuser_cfg_path, kept.c_str(), kept.size() + 1);
    EXPECT_NE(p.body.find("    var cfg_path = \"\";\n"), std::string::npos);
    EXPECT_NE(p.body.find("var ctrl"), std::string::npos);
    EXPECT_NE(p.log.find("without a configuration folder path"), std::string::npos) << p.log;
}
