// The changeover unit's input read from a file until the front-panel link is built: the six
// flags of the first line reach the changeover, from "aco_status.txt" in the run folder or the
// "aco_input=" path (a FIFO here); a bad line or no file changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/settings.h"
#include "core/zebarg.h"
#include "frontpanel/standins.h"
#include "net/changeover.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

TEST(AcoInput, LinesReachTheChangeover) {
    std::string root = start_runtime();
    xover_register_read = [](WORD, WORD) -> BYTE { return 0xFF; };
    std::string file = root + "/root/ZEBRUN/aco_status.txt";
    EXPECT_EQ(std::string(aco_input_path()), file);
    EXPECT_FALSE(aco_input_poll()); // no file: no call
    EXPECT_EQ(XoverPortData1, 0);

    struct {
        const char *line;
        bool taken;
        BYTE data1, data2;
    } cases[] = {
        {"001011\n", true, 0x70, 0x20}, // selected, both ready
        {"000111\r\n", true, 0x70, 0x10},  {"101100", true, 0xC0, 0x30},
        {"00101\n", false, 0xC0, 0x30},    {"0010x1\n", false, 0xC0, 0x30},
        {"001011 9\n", false, 0xC0, 0x30}, {"", false, 0xC0, 0x30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(file) << c.line;
        EXPECT_EQ(aco_input_poll(), c.taken);
        EXPECT_EQ(XoverPortData1, c.data1);
        EXPECT_EQ(XoverPortData2, c.data2);
    }
}

TEST(AcoInput, TheKeywordNamesAFifo) {
    std::string root = start_runtime();
    xover_register_read = [](WORD, WORD) -> BYTE { return 0xFF; };
    std::string fifo = root + "/aco.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(zebarg_process(("aco_input=" + fifo).c_str()));
    EXPECT_EQ(std::string(aco_input_path()), fifo);
    EXPECT_FALSE(aco_input_poll()); // no writer yet: nothing, and no wait
    int w = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, "001111\n", 7), 7);
    EXPECT_TRUE(aco_input_poll());
    EXPECT_EQ(XoverPortData2, XVR2_LOCAL_ACTIVE | XVR2_LOCAL_B);
    close(w);
    // A relative path is refused and the setting stays.
    ASSERT_TRUE(zebarg_process("aco_input=aco.fifo"));
    EXPECT_EQ(std::string(aco_input), fifo);
}

} // namespace
