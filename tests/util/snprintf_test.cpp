// MySnprintf: what it stores and returns at the edges of the buffer, the reports it makes,
// and that appending at its result never passes the end of the buffer.
#include "util/snprintf.h"

#include "exec/ets.h"
#include "log/log_env.h"

using namespace zeb_test;

namespace {

using Snprintf = LogTest;

TEST_F(Snprintf, EdgesOfTheBuffer) {
    char name[81] = {};
    EtsGetDebugName_ex(thread, name, sizeof name);
    struct {
        size_t length;
        const char *text;
        int result;
        const char *stored;
        bool small, truncated;
    } cases[] = {
        {0, "abc", 0, "#####", false, false},
        {1, "abc", 0, "", true, true},
        {1, "", 0, "", true, false},
        {4, "abc", 3, "abc", true, false},
        {6, "abcde", 5, "abcde", false, false},
        {6, "abcdef", 5, "abcde", false, true},
        {6, "abcdefghijk", 5, "abcde", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + c.text);
        char buffer[6] = {'#', '#', '#', '#', '#', 0};
        stdout_capture cap(out_path());
        int result = MySnprintf(buffer, c.length, "%s", c.text);
        std::string screen = cap.stop();
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(buffer, c.stored);
        EXPECT_EQ(screen.find(std::string("SOFTWARE: snprintf.cpp-")) != std::string::npos,
                  c.small || c.truncated);
        EXPECT_EQ(screen.find(std::string(name) + ":small buffer found:%s") != std::string::npos,
                  c.small);
        // The cut is reported and the format echoed into the log, so the place can be found.
        EXPECT_EQ(screen.find("sprintf() overrun (truncated (2)) %s") != std::string::npos,
                  c.truncated)
            << screen;
    }
}

TEST_F(Snprintf, AppendingAtTheResultStaysInside) {
    char buffer[16];
    size_t pos = 0;
    for (int i = 0; i < 10; i++)
        pos += MySnprintf(buffer + pos, sizeof buffer - pos, "%d-", 1000 + i);
    EXPECT_EQ(pos, sizeof buffer - 1);
    EXPECT_STREQ(buffer, "1000-1001-1002-");
}

} // namespace
