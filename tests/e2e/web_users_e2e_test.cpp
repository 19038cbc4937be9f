// Web API users on the real binary: the built-in administrator defines a user with "UD" over
// the websocket (Python's websockets client, as a page would), the user logs in over HTTP, and
// again after the unit is killed and started on the same root. The password is found nowhere
// in the root, the unit's output or the frames.
#include <crypt.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using namespace zeb_test;

namespace {

const char *const CLIENT = R"PY(
import asyncio, sys, websockets

async def main():
    user, session = sys.argv[1], sys.argv[2]
    for _ in range(100):
        try:
            _, w = await asyncio.open_connection("127.0.0.1", 3000)
            w.close()
            break
        except OSError:
            await asyncio.sleep(0.1)
    async with websockets.connect("ws://127.0.0.1:3000/",
                                  subprotocols=["qr.zeb.%s.%s" % (user, session)]) as a:
        await a.send("WE\0" "00\0" "UD" + user + "\0PI~WEBCONSOLE\0~UDef\0op1\0"
                     "0000Opw12345\0User\0\x03\x03")
        loop = asyncio.get_running_loop()
        end = loop.time() + 10
        while loop.time() < end:
            m = await asyncio.wait_for(a.recv(), end - loop.time())
            if not m.startswith("WS\0"):
                print("reply", repr(m))
                break

asyncio.run(main())
)PY";

std::string run(const std::string &command) {
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    if (p)
        pclose(p);
    return out;
}

// A login over HTTP: the session id the page gives, empty when refused.
std::string login(const std::string &user, const std::string &password) {
    std::string page;
    run("curl -s http://127.0.0.1/"); // the first page request starts the websocket server
    poll_until(
        [&] {
            page = run("curl -s -d 'au=" + user + "&ap=" + password +
                       "' http://127.0.0.1/windex.html");
            return page.find("name=\"_se\"") != std::string::npos ||
                   page.find("Wrong Password") != std::string::npos ||
                   page.find("Unknown user") != std::string::npos ||
                   page.find("Please input correct name") != std::string::npos;
        },
        UNIT_STATE_MS);
    std::smatch m;
    if (!std::regex_search(page, m, std::regex("name=\"_se\" value=\"([0-9a-f]{16})\"")))
        return "";
    return m[1];
}

std::string root_bytes(const std::string &root) {
    std::string all;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    return all;
}

} // namespace

TEST(WebUsers, ADefinedUserLogsInAcrossARestartAndItsPasswordIsKeptNowhere) {
    Unit unit;
    std::string script = unit.root + "/cwd/ws_client.py";
    std::ofstream(script) << CLIENT;
    struct crypt_data data = {};
    char salt[64];
    ASSERT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    std::vector<std::string> args = {std::string("w_default_admin_pass=") +
                                     crypt_r("adminpw", salt, &data)};
    unit.start(args);
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string id = login("Admin", "adminpw");
    ASSERT_EQ(id.size(), 16u) << unit.output();
    std::string out = run(std::string(ZEB_PYTHON) + " '" + script + "' Admin " + id);
    EXPECT_NE(out.find("reply 'WE\\x0000\\x00UDop1\\x00PI~WEBCONSOLE\\x00~UDef\\x00op1\\x00"
                       "0002\\x00User\\x00\\x03'"),
              std::string::npos)
        << out;
    EXPECT_EQ(login("op1", "Opw12345").size(), 16u) << unit.output();
    EXPECT_EQ(login("op1", "Opw12346"), "");
    // Stored: the definition and the credential are in the private records file.
    std::string pi;
    EXPECT_TRUE(poll_until(
        [&] {
            std::ifstream f(unit.root + "/root/ZEBSYS/PI.CFG", std::ios::binary);
            pi.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            return pi.find("~UPwd") != std::string::npos && pi.find("op1") != std::string::npos;
        },
        UNIT_STATE_MS));
    kill(unit.pid, SIGKILL);
    waitpid(unit.pid, nullptr, 0);
    unit.pid = -1;

    unit.start(args);
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(login("op1", "Opw12345").size(), 16u) << unit.output();
    // A user but no administrator: the built-in one still stands.
    EXPECT_EQ(login("Admin", "adminpw").size(), 16u);
    EXPECT_EQ(out.find("Opw12345"), std::string::npos);
    std::filesystem::remove(script); // the one file that names it
    EXPECT_EQ(root_bytes(unit.root).find("Opw12345"), std::string::npos);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
