// The debug-port device's set-up rules and the serial debug port's line on logical port 0.
#include "comm/dbgport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "comm/serial/async.h"
#include "exec/ets.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "support/pty.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

TEST(DebugPort, OnlyTheFirstDeviceStartsTheTask) {
    start_runtime();
    exec_init1();
    exec_init2();
    current_os_version = 1;
    EXPECT_FALSE(debug_setup(13, 0, 0, 0, 0, "", RM_DEBUGPORT, 1, FALSE));
    EXPECT_EQ(memory_info_buffer_length, 0);
    EXPECT_TRUE(debug_setup(13, 0, 0, 0, 0, "", RM_DEBUGPORT, 0, TRUE));
    EXPECT_EQ(std::string(memory_info_buffer).rfind("\ndebug_log ", 0), 0u) << memory_info_buffer;
    EXPECT_NE(std::string(memory_info_buffer).find(" &dbl_put "), std::string::npos);
    EXPECT_TRUE(debug_remove(13, 0, TRUE));
}

TEST(DebugPort, SerialDebugPortOpensPortZeroAt38400SevenEven) {
    std::string root = start_runtime();
    PtyPair pty;
    ASSERT_TRUE(pty.open_at(root, port_name[0]));
    output_of([] { comm_async_init(); });
    debug_flag[0x04] = TRUE;
    output_of(srdbg_init);
    std::string command = "stty -F " + pty.slave_path + " -a";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string modes;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        modes += buf;
    pclose(p);
    // A pseudo-terminal keeps 8 bits without parity whatever is asked; the parity check that
    // the driver sets for an even-parity line shows the request.
    for (const char *want : {"speed 38400", " -parodd", " inpck"})
        EXPECT_NE(modes.find(want), std::string::npos) << want << "\n" << modes;
}

} // namespace
