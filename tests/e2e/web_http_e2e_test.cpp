// The HTTP front on the real binary, driven with curl and raw sockets on 127.0.0.1:80: wrapped
// and data files byte for byte, the session and administrator rules of file reads, the
// information script and JSONP (run by node and read by Python), the replies to odd requests,
// the login over a posted form, the administrator's restart, and a busy port 80 that leaves the
// unit running and is taken once it is free.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

const std::string HTTP_STARTED = "Starting ZEB HTTPServer !";

// curl's output of the reply, headers as they came (-i --raw); args are shell words.
std::string curl(const std::string &args) {
    return shell_output("curl -s -i --raw --max-time 10 " + args + " 2>/dev/null");
}
std::string body_of(const std::string &reply) {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}
std::string url(const std::string &path) {
    return "'http://127.0.0.1" + path + "'";
}

// Sends bytes on a fresh connection to port 80 and reads until the server closes (5 s at most).
std::string raw_http(const std::string &bytes) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval t = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

void put(const std::string &path, const std::string &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One posted login form, on a server that is up: the session id the page shows, empty when none.
std::string post_login(const std::string &name, const std::string &password) {
    return session_in(curl("-L -d 'au=" + name + "&ap=" + password + "' " + url("/windex.html")));
}

// The 8-digit record of an account: key, name, password, level, rows, show-all, tail bytes.
std::string np(const std::string &key, const std::string &name, const std::string &password) {
    const std::string nul(1, '\0');
    return "NP" + key + nul + name + nul + password + nul + "1" + nul + "222222" + nul + "222222" +
           nul + "000000" + nul + std::string(18, '\xff') + "\x06\x06" + nul;
}

// Python's json.loads of the text after the script's "var _zeredur =": its keys, or an error.
std::string python_keys(const std::string &root, const std::string &json) {
    put(root + "/info.json", json);
    return shell_output(ZEB_PYTHON " -c 'import json,sys; o=json.load(open(sys.argv[1])); "
                                   "print(\",\".join(o.keys())); print(o[\"path\"])' '" +
                        root + "/info.json' 2>&1");
}

const std::string KEYS =
    "model,ip,name,id,firmware,path,uip,tags,partner,active,webserver,network,time,date\n";

class WebHttpE2e : public testing::Test {
protected:
    void start_unit(std::vector<std::string> args) {
        unit.start(std::move(args));
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_TRUE(unit.wait_for(HTTP_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    }
    Unit unit;
};

} // namespace

TEST_F(WebHttpE2e, FilesScriptsJsonpAndRequests) {
    const std::string sys = unit.root + "/root/ZEBSYS";
    put(sys + "/notes.TXT", "a<b&c");
    put(sys + "/empty.txt", "");
    put(sys + "/data.json", "{\"a\": 1}");
    put(sys + "/panel.xml", "abc");
    put(sys + "/quote.xml", "x'</script>");
    put(sys + "/P.DEV", "1");
    put(sys + "/img/logo.png", "PNGDATA");
    put(unit.root + "/root/ZEBSYS_x/a.txt", "beside");
    put(unit.root + "/home/outside.txt", "outside");
    put(unit.root + "/home/ZEBLOG/app.log", "logged");
    fs::create_symlink(unit.root + "/home/outside.txt", sys + "/link.txt");
    const std::string folder = "/home/ZEBCFG/q\"x";
    fs::create_directories(unit.root + folder);
    start_unit({admin_password_argument("pw1"), "root_file_override=" + folder});
    std::string admin = post_login("Admin", "pw1");
    ASSERT_EQ(admin.size(), 16u) << unit.output();
    const std::string se = "?_se=" + admin;

    // Wrapped text, byte for byte.
    EXPECT_EQ(curl(url("/notes.TXT" + se)),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 25\r\n"
              "Access-Control-Allow-Origin: * \r\n\r\n<pre>a&lt;b&amp;c</pre>\r\n");
    EXPECT_EQ(curl(url("/notes.TXT")).substr(0, 24), "HTTP/1.1 403 Forbidden\r\n");
    std::string missing = curl(url("/missing.txt" + se));
    EXPECT_EQ(missing.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
    EXPECT_EQ(body_of(missing), "ERROR: File is already Open/Empty!\r\n");
    std::string empty = curl(url("/empty.txt" + se));
    EXPECT_EQ(empty.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(body_of(empty), "ERROR: File is already Open/Empty!\r\n");
    EXPECT_EQ(body_of(curl(url("/data.json" + se))), "<pre>{&quot;a&quot;: 1}\r\n");

    // Data files as one script statement.
    std::string panel = curl(url("/panel.xml" + se));
    EXPECT_NE(panel.find("Content-Type: text/javascript\r\n"), std::string::npos);
    EXPECT_EQ(body_of(panel), "var panel_xml='abc'\r\n");
    EXPECT_EQ(body_of(curl(url("/quote.xml" + se))), "var quote_xml='x\\'<\\/script>'\r\n");
    EXPECT_EQ(body_of(curl(url("/P.DEV" + se))).substr(0, 11), "var P_DEV='");

    // Sent files are CivetWeb's, with its own 404.
    std::string logo = curl(url("/img/logo.png"));
    EXPECT_EQ(logo.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(body_of(logo), "PNGDATA");
    std::string no_logo = curl(url("/img/none.png"));
    EXPECT_EQ(no_logo.substr(0, 12), "HTTP/1.1 404");
    EXPECT_EQ(no_logo.find("ERROR: File"), std::string::npos);

    // The information script, whatever folder or longer name asks for it; the folder's quote
    // stays inside its string.
    for (const char *path : {"/x/zeredur.js", "/azeredur.jsx"}) {
        SCOPED_TRACE(path);
        std::string body = body_of(curl(url(path)));
        ASSERT_EQ(body.substr(0, 14), "var _zeredur =");
        EXPECT_EQ(python_keys(unit.root, body.substr(14, body.size() - 16)),
                  KEYS + unit.root + folder + "/\n");
        EXPECT_NE(body.find("\"webserver\":\"8.2\""), std::string::npos);
        EXPECT_NE(body.find("\"partner\": \"\",\"active\": \"true\""), std::string::npos);
    }

    // Who reads what.
    struct Case {
        std::string path;
        std::string status;
    };
    for (const Case &c : {Case{"/home/ZEBLOG/app.log", "403"}, Case{"/ZEBARG.TXT", "403"},
                          Case{"/ZEB.ID", "404"}, Case{"/NP.ID", "404"}, Case{"/PI.CFG", "404"},
                          Case{"/link.txt", "404"}, Case{"/root/ZEBSYS_x/a.txt", "404"}}) {
        SCOPED_TRACE(c.path);
        std::string query = c.status == "403" ? "" : se;
        std::string r = curl(url(c.path + query));
        EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 " + c.status) << r;
        for (const char *secret : {"outside", "beside", "$2b$", "~UPwd"})
            EXPECT_EQ(r.find(secret), std::string::npos) << r;
    }
    EXPECT_EQ(body_of(curl(url("/home/ZEBLOG/app.log" + se))), "<pre>logged</pre>\r\n");

    // JSONP: a recording callback gets the object; a bad callback is refused.
    std::string jsonp = curl(url("/JSONP?callback=cb&query=info"));
    EXPECT_NE(jsonp.find("Content-Type: application/json\r\n"), std::string::npos);
    std::string script = body_of(jsonp);
    ASSERT_GE(script.size(), 2u);
    put(unit.root + "/jsonp.js", script.substr(0, script.size() - 2));
    EXPECT_EQ(shell_output("node -e 'const vm=require(\"vm\"),fs=require(\"fs\"); let got=[]; "
                           "vm.runInNewContext(fs.readFileSync(process.argv[1],\"utf8\"),"
                           "{cb:o=>got.push(o)}); console.log(got.length, got[0].webserver, "
                           "got[0].ip)' '" +
                           unit.root + "/jsonp.js' 2>&1"),
              "1 8.2 127.0.0.1\n");
    EXPECT_EQ(body_of(curl(url("/JSONP?query=INFO"))).substr(0, 10), "{\"model\": ");
    EXPECT_EQ(curl(url("/JSONP?callback=alert(1)//&query=info")).substr(0, 12), "HTTP/1.1 400");
    std::string bare = curl(url("/JSONP"));
    EXPECT_EQ(bare.substr(0, 12), "HTTP/1.1 404");
    EXPECT_NE(bare.find("<h4>Page Not Found!</h4>"), std::string::npos);
    EXPECT_TRUE(unit.wait_for("Incomplete jsonp query! ", 1, UNIT_STATE_MS));

    // Odd requests.
    std::string no_host = raw_http("GET /notes.TXT?_se=" + admin + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(no_host.substr(0, 24), "HTTP/1.1 404 Not Found\r\n") << no_host;
    EXPECT_NE(no_host.find("Error 404: Not Found"), std::string::npos) << no_host;
    EXPECT_EQ(no_host.find("<pre>"), std::string::npos) << no_host;
    EXPECT_EQ(raw_http("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").substr(0, 12), "HTTP/1.1 405");
    EXPECT_EQ(curl("-d 'a=1' " + url("/nothing.html")).substr(0, 12), "HTTP/1.1 404");
    // A long body is read as its first 1024 bytes: the logout after them is not seen.
    std::string head = "_se=" + admin + "&pad=";
    std::string body = head + std::string(1024 - head.size(), 'x') + "&exit=Logout";
    body += std::string(3000 - body.size(), 'y');
    put(unit.root + "/long.txt", body);
    EXPECT_EQ(
        curl("--data-binary @'" + unit.root + "/long.txt' " + url("/wlogin.html")).substr(0, 17),
        "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(curl(url("/notes.TXT" + se)).substr(0, 17), "HTTP/1.1 200 OK\r\n");
    curl("-d '_se=" + admin + "&exit=Logout' " + url("/wlogin.html"));
    EXPECT_EQ(curl(url("/notes.TXT" + se)).substr(0, 12), "HTTP/1.1 403");

    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    EXPECT_TRUE(unit.running());
}

// The login only from a posted form, refused while no administrator password is set; the
// restart for an administrator alone; a restarted unit keeps its accounts and forgets sessions.
TEST_F(WebHttpE2e, LoginAndRestart) {
    unit.start({});
    ASSERT_TRUE(unit.wait_for(HTTP_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    std::string refused = curl("-d 'au=Admin&ap=x' " + url("/windex.html"));
    EXPECT_NE(refused.find("Web login refused: no administrator password set"), std::string::npos)
        << refused;
    EXPECT_EQ(session_in(refused), "");
    kill(unit.pid, SIGTERM);
    ASSERT_NE(unit.wait_exit(UNIT_STATE_MS), -1);

    const std::vector<std::string> args = {admin_password_argument("pw1")};
    start_unit(args);
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(session_in(curl(url("/windex.html?au=Admin&ap=pw1"))), "");
    std::string admin = post_login("Admin", "pw1");
    ASSERT_EQ(admin.size(), 16u) << unit.output();
    {
        ConsoleClient console;
        ASSERT_TRUE(console.ok());
        ASSERT_TRUE(console.send(np("user_1", "op1", "s3cret")));
    }
    std::string op1;
    ASSERT_TRUE(
        poll_until([&] { return !(op1 = post_login("op1", "s3cret")).empty(); }, UNIT_STATE_MS))
        << unit.output();

    for (const std::string &query : {"?query=restart"s, "?query=restart&_se=" + op1}) {
        SCOPED_TRACE(query);
        std::string r = curl(url("/JSONP" + query));
        EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 404");
        EXPECT_NE(r.find("<h4>Page Not Found!</h4>"), std::string::npos);
    }
    // Nothing is pending: the unit is still there well after a restart would have ended it.
    EXPECT_FALSE(unit.wait_for("Restart in", 1, 8000));
    EXPECT_TRUE(unit.running());

    // Timed from before the request: the unit's 5 s start when it reads the request, and the
    // answer may take a while to come back on a loaded machine.
    auto asked = std::chrono::steady_clock::now();
    std::string ok = curl(url("/JSONP?query=restart&_se=" + admin));
    EXPECT_EQ(ok.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(body_of(ok), "{response: \"OK\"}\r\n");
    EXPECT_TRUE(unit.wait_for("JSONP: Restart in 5000 mSec", 1, UNIT_STATE_MS));
    int status = unit.wait_exit(UNIT_STATE_MS);
    auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(WIFEXITED(status)) << status << unit.output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    std::string before = unit.output();
    EXPECT_EQ(faults(before), 0u) << before;
    EXPECT_EQ(before.find("pw1"), std::string::npos);
    EXPECT_EQ(before.find("s3cret"), std::string::npos);

    start_unit(args);
    EXPECT_NE(file_bytes(unit.root + "/root/ZEBSYS/NP.ID").find("op1"), std::string::npos);
    EXPECT_EQ(curl(url("/notes.TXT?_se=" + admin)).substr(0, 12), "HTTP/1.1 403");
    std::string again = post_login("Admin", "pw1");
    EXPECT_EQ(again.size(), 16u);
    EXPECT_NE(again, admin);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// A busy port 80 is reported and the unit runs on; the web task takes the port once it is free.
TEST_F(WebHttpE2e, BusyPortIsReportedAndTakenLater) {
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 4), 0);
    unit.start({});
    ASSERT_TRUE(unit.wait_for("Web: Can't initialize HTTPSERV.LIB", 1, UNIT_STATE_MS))
        << unit.output();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(unit.running());
    close(holder);
    ASSERT_TRUE(unit.wait_for(HTTP_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(body_of(curl(url("/x/zeredur.js"))).substr(0, 14), "var _zeredur =");
    std::string out = unit.output();
    EXPECT_EQ(count(out, "Web: Can't initialize HTTPSERV.LIB"), 1u) << out;
    // Said once, with the port and why, however long the port stayed taken.
    EXPECT_EQ(count(out, "Web: port 80 cannot be bound (Address already in use): the web "
                         "console starts once it can"),
              1u)
        << out;
    EXPECT_EQ(count(out, "port 80 is in use"), 0u) << out;
    EXPECT_EQ(faults(out), 0u) << out;
}
