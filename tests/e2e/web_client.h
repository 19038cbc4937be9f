// The browser's side of the web tests on the real binary: shell commands and their output, the
// login over HTTP (curl) that gives a session id, the administrator password setting, and the
// common part of the Python websockets clients, which each test's own client script follows.
#pragma once

#include <crypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

namespace zeb_test {

// What a shell command writes, its errors included.
inline std::string run(const std::string &command) {
    return shell_output(command + " 2>&1");
}

// A client script (written with write_client) run by Python with args (shell words).
inline std::string run_client(const std::string &script, const std::string &args) {
    return run(std::string(ZEB_PYTHON) + " '" + script + "' " + args);
}

// Before a test starts a Chromium: where the suite's runner counts the browsers that run at once
// (it sets ZEB_BROWSER_SLOTS), ctest must have given this test one of them, or a browser test
// whose name support/browser_tests.cmake does not know would run beside all the others.
inline void expect_browser_slot() {
    if (getenv("ZEB_BROWSER_SLOTS") != nullptr) {
        EXPECT_NE(getenv("CTEST_RESOURCE_GROUP_COUNT"), nullptr)
            << "this test starts a browser but takes no slot of the \"browser\" resource: give "
               "its name to tests/support/browser_tests.cmake";
    }
}

// The session id the main page hands the browser application (the sixth argument of its page
// control line); empty when it hands none.
inline std::string session_in(const std::string &page) {
    static const std::regex id("new pageControl\\([^)]*?\"00\", \"([0-9a-f]{16})\"");
    std::smatch m;
    return std::regex_search(page, m, id) ? m[1].str() : "";
}

// A login over HTTP with the page's form: the session id, empty when refused. The first page
// request starts the websocket server; the form is posted again until the page gives a session
// or says why not, for UNIT_STATE_MS at most.
inline std::string login(const std::string &user, const std::string &password) {
    std::string page;
    // The websocket server starts with the first page asked for: ask until one is answered.
    poll_until(
        [] { return run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1/") != "000"; },
        UNIT_STATE_MS);
    poll_until(
        [&] {
            // A good login is sent on to its web session's main page, which -L follows.
            page = run("curl -s -L -d 'au=" + user + "&ap=" + password +
                       "' http://127.0.0.1/windex.html");
            return !session_in(page).empty() || page.find("Wrong Password") != std::string::npos ||
                   page.find("Unknown user") != std::string::npos ||
                   page.find("Please input correct name") != std::string::npos;
        },
        UNIT_STATE_MS);
    return session_in(page);
}

// A bcrypt hash of clear with a new salt; empty (and the test failed) when libcrypt has none.
inline std::string bcrypt(const std::string &clear) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (!crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt)) {
        ADD_FAILURE() << "no bcrypt salt";
        return "";
    }
    const char *hash = crypt_r(clear.c_str(), salt, &data);
    if (!hash || hash[0] == '*') {
        ADD_FAILURE() << "no bcrypt hash";
        return "";
    }
    return hash;
}

// The unit's argument that sets the built-in administrator's password.
inline std::string admin_password_argument(const std::string &clear) {
    return "w_default_admin_pass=" + bcrypt(clear);
}

// Every byte of every file under root, one after another.
inline std::string root_bytes(const std::string &root) {
    std::string all;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    return all;
}

// The start of every client script: the server's address, the head of a request, a page's
// connection (its subprotocol names the user and the session), the replies that are not the
// status message ("WS"), and the wait until the server takes connections.
inline constexpr char WEB_CLIENT_PREAMBLE[] = R"PY(
import ast, asyncio, sys, websockets

URI = "ws://127.0.0.1:3000/"
HEAD = "WE\0" "00\0"

def connect(user, session, **options):
    return websockets.connect(URI, subprotocols=["qr.zeb.%s.%s" % (user, session)], **options)

async def next_reply(ws, seconds):
    # The next message that is not the status message; None when none comes in time.
    loop = asyncio.get_running_loop()
    end = loop.time() + seconds
    try:
        while True:
            m = await asyncio.wait_for(ws.recv(), max(0.01, end - loop.time()))
            if not m.startswith("WS\0"):
                return m
    except asyncio.TimeoutError:
        return None

async def replies(ws, seconds):
    # Every message but the status messages that comes within the seconds.
    loop = asyncio.get_running_loop()
    end = loop.time() + seconds
    got = []
    while (m := await next_reply(ws, end - loop.time())) is not None:
        got.append(m)
    return got

async def listening():
    # The server starts with the first page request; wait (bounded) until it takes connections.
    for _ in range(100):
        try:
            _, w = await asyncio.open_connection("127.0.0.1", 3000)
            w.close()
            return
        except OSError:
            await asyncio.sleep(0.1)
)PY";

// Writes a client script to path: the common part, then the test's own.
inline void write_client(const std::string &path, const char *own) {
    std::ofstream(path) << WEB_CLIENT_PREAMBLE << own;
}

} // namespace zeb_test
