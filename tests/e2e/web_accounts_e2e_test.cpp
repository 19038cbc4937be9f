// Web passwords on the real binary: an "NP" record with a password sent on the console port
// leaves NP.ID with an empty password field and PI.CFG with a bcrypt hash that an outside
// crypt verifies; the password is nowhere under the root or in the output. The administrator
// password setting takes hashes only, and neither form of it is ever written out. A restart
// loads the accounts from the stored records.
#include <signal.h>
#include <sys/wait.h>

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

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Every file under the root holding what, by path.
std::vector<std::string> files_holding(const std::string &root, const std::string &what) {
    std::vector<std::string> found;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && file_bytes(e.path()).find(what) != std::string::npos)
            found.push_back(e.path());
    return found;
}

// The "NP" record of an account: key, name, password, level, rows, show-all, 21 tail bytes.
std::string np(const std::string &key, const std::string &name, const std::string &password) {
    const std::string nul(1, '\0');
    return "NP" + key + nul + name + nul + password + nul + "1" + nul + "222222" + nul + "222222" +
           nul + "000000" + nul + std::string(18, '\xff') + "\x06\x06" + nul;
}

// The bcrypt hash that follows the "~UPwd" record of name in PI.CFG; empty when none.
std::string upwd_hash(const std::string &pi, const std::string &name) {
    std::string mark = "~WEBCONSOLE\0~UPwd\0"s + name + '\0';
    size_t at = pi.find(mark);
    return at == std::string::npos ? "" : std::string(pi.c_str() + at + mark.size());
}

// The outside check: Python's crypt gives the hash back for the right password.
bool python_verifies(const std::string &clear, const std::string &hash) {
    std::string command = ZEB_PYTHON " -W ignore -c 'import crypt,sys; "
                                     "sys.exit(0 if crypt.crypt(sys.argv[1], sys.argv[2]) == "
                                     "sys.argv[2] else 1)' '" +
                          clear + "' '" + hash + "'";
    return system(command.c_str()) == 0;
}

} // namespace

TEST(WebAccountsE2e, APasswordSentOnTheConsolePortIsKeptOnlyAsAHash) {
    Unit unit;
    const std::string admin_hash = bcrypt("adminpw");
    ASSERT_FALSE(admin_hash.empty());
    unit.start({"w_default_admin_pass=clearpw1", "w_default_admin_pass=" + admin_hash,
                "websocket_service_session_id=svc0123456789abc"});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 500)) << "another process holds 10014";

    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send(np("user_1", "op1", "s3cret")));
    ASSERT_TRUE(poll_until(
        [&] {
            return file_bytes(unit.root + "/root/ZEBSYS/NP.ID").find("op1") != std::string::npos;
        },
        UNIT_STATE_MS))
        << unit.output();
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_NE(cfgtool("dump '" + unit.root + "/root/ZEBSYS/NP.ID" + "' NP").find("op1\\0\\01\\0"),
              std::string::npos);
    std::string hash = upwd_hash(file_bytes(unit.root + "/root/ZEBSYS/PI.CFG"), "op1");
    ASSERT_EQ(hash.size(), 60u) << hash;
    EXPECT_TRUE(python_verifies("s3cret", hash));
    EXPECT_FALSE(python_verifies("s3creT", hash));

    std::string out = unit.output();
    EXPECT_EQ(files_holding(unit.root, "s3cret"), std::vector<std::string>{}) << out;
    for (const std::string &secret : {"clearpw1"s, admin_hash, "svc0123456789abc"s})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << "\n" << out;
    EXPECT_EQ(count(out, "w_default_admin_pass takes a crypt hash"), 1u) << out;
    EXPECT_EQ(count(out, "Startup argument: w_default_admin_pass=(not shown)"), 2u) << out;
    EXPECT_EQ(faults(out), 0u) << out;

    // Started again on its stored records: the accounts load from them, nothing is stored
    // anew, and the hash is still the one kept.
    std::string np_before = file_bytes(unit.root + "/root/ZEBSYS/NP.ID");
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    kill(unit.pid, SIGTERM);
    status = unit.wait_exit(UNIT_STATE_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(file_bytes(unit.root + "/root/ZEBSYS/NP.ID"), np_before);
    EXPECT_EQ(upwd_hash(file_bytes(unit.root + "/root/ZEBSYS/PI.CFG"), "op1"), hash);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
