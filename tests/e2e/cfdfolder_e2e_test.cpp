// A configuration tool selects a configuration folder of the real binary over the set-up port:
// the tool runs in a namespace of its own beside the unit's, the unit records the folder in its
// root file and restarts (exit status 0), and started again on that root it loads the selected
// folder's records.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "support/netns.h"

using namespace zeb_test;

namespace {

// A predefined router (model 0x63) whose name shows in the unit's output when it is loaded.
const std::string FOLDER_ROUTER = router_record("FOLDERD", 0x63, 0, 0, 16, 16, "");

// Runs the folder tool in the peer namespace with list; what it printed.
std::string folder_tool(TestNet &net, const std::string &list) {
    int to = -1, from = -1;
    pid_t pid = TestNet::run(net.peer_name(),
                             {ZEB_PYTHON, ZEB_TEST_SOURCE_DIR "/peers/cfd_tool.py", "10.77.4.1",
                              list, "--wait", std::to_string(UNIT_STATE_MS)},
                             &to, &from);
    if (pid < 0)
        return "not started";
    close(to);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(from);
    int status = 0;
    waitpid(pid, &status, 0);
    return out + "status=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

TEST(ConfigFolderE2e, SelectOverTcpRestartsIntoTheSelectedFolder) {
    TestNet net;
    if (!net.ok() || !net.pair("10.77.4.1/24", "10.77.4.2/24") || !net.enter())
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "setup_tools=10.77.4.2\n";
    std::filesystem::create_directories(unit.root + "/home/D");
    std::string written =
        cfgtool("write '" + unit.root + "/home/D/DR.CFG' DR 'u:" +
                FOLDER_ROUTER.substr(2, FOLDER_ROUTER.find('\0') - 2) + "\\0\\0'; echo status=$?");
    ASSERT_NE(written.find("status=0"), std::string::npos) << written;

    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(count(unit.output(), "FOLDERD"), 0u);
    std::string tool = folder_tool(net, "0200D");
    EXPECT_NE(tool.find("sent"), std::string::npos) << tool;
    int status = unit.wait_exit(UNIT_STATE_MS);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                               << unit.output();
    std::string first = unit.output();
    EXPECT_EQ(faults(first), 0u) << first;
    std::ifstream root_file(unit.root + "/home/ZEBROOT.TXT");
    std::string selected((std::istreambuf_iterator<char>(root_file)),
                         std::istreambuf_iterator<char>());
    EXPECT_EQ(selected, "D");

    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string second = unit.output();
    EXPECT_NE(second.find("Router create "), std::string::npos) << second;
    EXPECT_NE(second.find("FOLDERD"), std::string::npos) << second;
    EXPECT_TRUE(std::filesystem::exists(unit.root + "/home/D/VC.CFG"));
    EXPECT_TRUE(unit.running()) << second;
    EXPECT_EQ(faults(second), 0u) << second;
}

} // namespace
