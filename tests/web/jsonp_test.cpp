// JSONP and the information script in-process: callback names, the "info" reply and its JSON
// (parsed by Python, keys in order, every value escaped), the administrator's restart on the
// test clock, and the string helpers the pages and the websocket server use.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/restart.h"
#include "core/settings.h"
#include "exec/task.h"
#include "web/http_env.h"
#include "web/jsonp.h"

using namespace zeb_test;

namespace {

// Python's reading of a JSON text: the keys in order and the "path", or "ERROR ...".
std::string python_json(const std::string &json) {
    std::string file = std::string(getenv("ZEB_ROOT")) + "/json.txt";
    FILE *f = fopen(file.c_str(), "wb");
    fwrite(json.data(), 1, json.size(), f);
    fclose(f);
    std::string command = ZEB_PYTHON " -c 'import json,sys\n"
                                     "try:\n"
                                     "  o = json.load(open(sys.argv[1]))\n"
                                     "  print(\",\".join(o.keys())); print(o[\"path\"]); "
                                     "print(o[\"partner\"], o[\"active\"], o[\"webserver\"])\n"
                                     "except Exception as e: print(\"ERROR\", e)' " +
                          file;
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    pclose(p);
    return out;
}

const char KEYS[] = "model,ip,name,id,firmware,path,uip,tags,partner,active,webserver,network,time,"
                    "date\n";

class Jsonp : public testing::Test {
protected:
    void SetUp() override {
        start_http();
        output_of([] { np_run(np_body("user_1", "op1", "", '1')); });
    }
};

} // namespace

TEST(JsonpNames, CallbacksArePlainScriptNames) {
    for (const char *good : {"cb", "_x", "$", "a.b.c", "jQuery123_456", "A$9"})
        EXPECT_TRUE(jsonp_callback_valid(good)) << good;
    for (const char *bad :
         {"", "alert(1)//", "1a", ".a", "a b", "a;b", "a-b", "a\"", "a\n", "\xc3\xa9"})
        EXPECT_FALSE(jsonp_callback_valid(bad)) << bad;
    EXPECT_TRUE(jsonp_callback_valid(std::string(127, 'a').c_str()));
    EXPECT_FALSE(jsonp_callback_valid(std::string(128, 'a').c_str()));
}

TEST_F(Jsonp, InfoRepliesAndTheScriptCarryParsableJsonInItsOrder) {
    const DWORD ip = htonl(0x7F000001);
    Reply cb = route(false, "/JSONP", "callback=cb&query=info", ip);
    EXPECT_EQ(cb.type, "application/json");
    ASSERT_EQ(cb.body.substr(0, 3), "cb(");
    ASSERT_EQ(cb.body.substr(cb.body.size() - 3), ");\n");
    std::string json = cb.body.substr(3, cb.body.size() - 6);
    EXPECT_EQ(python_json(json), KEYS + std::string(fileuser_cfg_path) + "\n true 8.2\n");
    EXPECT_NE(json.find("\"ip\": \"127.0.0.1\""), std::string::npos);

    EXPECT_EQ(get("/JSONP", "query=INFO").body.substr(0, 2), "{\"");
    for (const char *path : {"/x/zeredur.js", "/azeredur.jsx", "/zeredur.js"}) {
        SCOPED_TRACE(path);
        Reply script = get(path);
        EXPECT_EQ(script.type, "text/javascript");
        ASSERT_EQ(script.body.substr(0, 14), "var _zeredur =");
        EXPECT_EQ(python_json(script.body.substr(14)).substr(0, sizeof KEYS - 1), KEYS);
    }

    // A folder name with a quote, a backslash and a line end stays inside its string.
    std::string saved = fileuser_cfg_path;
    snprintf(fileuser_cfg_path, FOLDER_MAX, "%s", "/home/a\"b\\c\n\"};alert(1);//");
    EXPECT_EQ(python_json(get("/zeredur.js").body.substr(14)),
              KEYS + std::string("/home/a\"b\\c\n\"};alert(1);//\n true 8.2\n"));
    snprintf(fileuser_cfg_path, FOLDER_MAX, "%s", saved.c_str());
}

TEST_F(Jsonp, BadCallbacksAndIncompleteQueries) {
    for (const char *query : {"callback=alert(1)//&query=info", "callback=a%3Bb&query=info",
                              "query=restart&callback=x(", "callback=" /* 128 */}) {
        std::string q = query;
        if (q == "callback=")
            q += std::string(128, 'a') + "&query=info";
        SCOPED_TRACE(q);
        Reply r = get("/JSONP", q.c_str());
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body.find("alert"), std::string::npos);
    }
    std::string out;
    Reply bare;
    out = output_of([&] { bare = get("/JSONP"); });
    EXPECT_NE(out.find("\nIncomplete jsonp query! "), std::string::npos) << out;
    EXPECT_EQ(bare.status, 404);
    EXPECT_NE(bare.body.find("<h4>Page Not Found!</h4>"), std::string::npos);
    EXPECT_EQ(get("/JSONP", "query=other").status, 404);
}

// Only an administrator's session restarts the unit, 5 s of the tick after the reply.
TEST_F(Jsonp, RestartNeedsAnAdministratorAndWaitsFiveSeconds) {
    std::string user = "query=restart&_se=" + session_of(1);
    for (const std::string &query :
         {std::string("query=restart"), user, std::string("query=restart&_se=0123456789abcdef")}) {
        SCOPED_TRACE(query);
        Reply r = get("/JSONP", query.c_str());
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body.find("{response"), std::string::npos);
    }
    std::string admin = "callback=cb&query=Restart&_se=" + session_of(0);
    // The restart ends the process with status 0; the marker shows that 4.9 s were not enough.
    EXPECT_EXIT(
        {
            Reply ok = get("/JSONP", admin.c_str());
            if (ok.status != 200 || ok.type != "application/json" ||
                ok.body != "cb({response: \"OK\"});\n")
                _exit(3);
            exec_task_thread_execute(); // the restart task, queued by this, the main, thread
            set_tick(10000000 + 4900);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            fprintf(stderr, "still running at 4.9 s\n");
            // The tick moves on from 5 s, so the exit's own bounded waits pass too.
            for (int i = 0; i < 300; i++) {
                set_tick(10000000 + 5001 + 100 * i);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            _exit(4);
        },
        testing::ExitedWithCode(0), "still running at 4.9 s");
}

TEST(JsonpHelpers, StringHelpers) {
    char text[32] = "a%b&c+d=e";
    EXPECT_TRUE(web_convert_speical_char(text, sizeof text));
    EXPECT_STREQ(text, "a%25b%26c%2Bd%3De");
    char tight[8] = "a=b";
    EXPECT_FALSE(web_convert_speical_char(tight, 5));
    EXPECT_STREQ(tight, "a=b");
    EXPECT_TRUE(web_convert_speical_char(tight, 6));
    EXPECT_STREQ(tight, "a%3Db");

    char trim[16] = " \r\n x y \n";
    web_cut_head_tail_space(trim, sizeof trim);
    EXPECT_STREQ(trim, "x y");

    struct Case {
        const char *text;
        int count;
        std::vector<std::string> fields;
    };
    for (const Case &c :
         {Case{"a.b.c", 2, {"a", "b"}}, Case{"a.", 2, {"a"}}, Case{".b", 2, {"", "b"}},
          Case{"", 2, {}}, Case{"abcdefgh.x", 2, {"abc", "x"}}}) {
        SCOPED_TRACE(c.text);
        char fields[2][4] = {};
        int n = seperate_string_array(c.text, &fields[0][0], '.', c.count, 4);
        ASSERT_EQ(n, static_cast<int>(c.fields.size()));
        for (int i = 0; i < n; i++)
            EXPECT_EQ(fields[i], c.fields[i]);
    }
}

TEST_F(Jsonp, IncfileExStopsAtItsBuffer) {
    put_root_file("root/ZEBSYS/big.txt", std::string(2000, 'x'));
    std::string path = std::string(fileuser_system_path) + "/big.txt";
    char buffer[1100];
    memset(buffer, 'G', sizeof buffer);
    int32_t length = 0;
    int result = 0;
    std::string out = output_of(
        [&] { result = web_incfile_ex(path.c_str(), buffer, 1000, &length, 10, FALSE, FALSE); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(length, 990);
    EXPECT_EQ(buffer[1000], 'G');
    EXPECT_NE(out.find("Web: file larger than its buffer"), std::string::npos);
}
