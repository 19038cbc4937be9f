// MySnprintf: what it stores and returns at the edges of the buffer, the reports it makes,
// that appending at its result never passes the end of the buffer, and the buffers it takes.
#include "util/snprintf.h"

#include "log/log_env.h"

using namespace zeb_test;

namespace {

using Snprintf = LogTest;

// The buffers a call builds with: pointers and arrays of more than 4 bytes; an array of 4 bytes
// or less, or text the caller may not write, does not build.
template <typename BUFFER>
concept formats_into = requires(BUFFER buffer) {
    MySnprintf(buffer, size_t{8}, "%d", 1);
};
static_assert(formats_into<char *>);
static_assert(formats_into<char (&)[5]>);
static_assert(formats_into<char (&)[300]>);
static_assert(!formats_into<char (&)[4]>);
static_assert(!formats_into<char (&)[1]>);
static_assert(!formats_into<const char *>);

TEST_F(Snprintf, EdgesOfTheBuffer) {
    struct {
        size_t length;
        const char *text;
        int result;
        const char *stored;
        bool truncated;
    } cases[] = {
        {0, "abc", 0, "#####", false},
        {1, "abc", 0, "", true},
        {1, "", 0, "", false},
        {4, "abc", 3, "abc", false},
        {6, "abcde", 5, "abcde", false},
        {6, "abcdef", 5, "abcde", true},
        {6, "abcdefghijk", 5, "abcde", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + c.text);
        char buffer[6] = {'#', '#', '#', '#', '#', 0};
        stdout_capture cap(out_path());
        // Through a pointer, as a caller appending at a place in its buffer does: what is left
        // may be small, and only a cut is reported.
        int result = MySnprintf(buffer + 0, c.length, "%s", c.text);
        std::string screen = cap.stop();
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(buffer, c.stored);
        EXPECT_EQ(screen.find(std::string("SOFTWARE: snprintf.cpp-")) != std::string::npos,
                  c.truncated);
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
