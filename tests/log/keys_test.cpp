// The local keyboard's escape decoding into PC key codes, through the key ring as the local
// keyboard task fills it, and the ring's capacity.
#include "log/keys.h"

#include <vector>

#include "log/log_env.h"

using namespace zeb_test;

namespace {

using Keys = LogTest;

std::vector<int> keys_of(const std::string &bytes) {
    localkbd_feed(bytes.data(), bytes.size());
    std::vector<int> keys;
    while (localkbd_kbhit())
        keys.push_back(localkbd_getch());
    return keys;
}

TEST_F(Keys, EscapeSequencesBecomePcKeyCodes) {
    struct {
        const char *bytes;
        std::vector<int> keys;
    } cases[] = {
        {"\x1b[A", {224, 72}},
        {"\x1b[1;5A", {224, 141}},
        {"\x1bOP", {224, 59}},
        {"\x1b[11~", {224, 80}},
        {"\x1b"
         "a",
         {224, 30}},
        {"\x1b"
         "A",
         {224, 0}},
        {"\n", {13}},
        {"a", {'a'}},
        {"\x1b[6~", {224, 81}},
        {"\x1b[24~", {224, 134}},
        {"\x1b[15;2~", {224, 88}},
        {"\x1bO1;5F", {224, 117}},
        {"\x1b[1;3D", {224, 155}},
        {"\x1b"
         "9",
         {224, 128}},
        {"\x1b[99~", {224, 0}},
        {"\x1b\x1b[B", {224, 80}}, // a second ESC starts the sequence over
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(keys_of(c.bytes), c.keys);
    }
    // A lone ESC gives nothing until the next byte; ESC then Enter gives only 13.
    EXPECT_TRUE(keys_of("\x1b").empty());
    EXPECT_EQ(keys_of("\n"), std::vector<int>{13});
}

TEST_F(Keys, RingHoldsTwoHundredFiftyFourKeys) {
    for (int i = 0; i < 254; i++)
        EXPECT_TRUE(localkbd_putch(i + 1));
    EXPECT_FALSE(localkbd_putch(999));
    int first = localkbd_getch();
    EXPECT_EQ(first, 1);
    int n = 1;
    while (localkbd_kbhit()) {
        localkbd_getch();
        n++;
    }
    EXPECT_EQ(n, 254);
    EXPECT_EQ(localkbd_getch(), 0); // empty: 0 and the ring reset
}

// The ring never holds a lone 224, which the command task would read as the first of two codes
// and pair with the next key, or wait for: a typed byte 224 is dropped, and a sequence whose
// two codes do not both fit is not put at all.
TEST_F(Keys, NoLoneFirstHalfOfAKeyReachesTheRing) {
    EXPECT_EQ(keys_of("\xe0"
                      "a"),
              std::vector<int>{'a'});
    for (int i = 0; i < 253; i++)
        ASSERT_TRUE(localkbd_putch('x'));
    localkbd_feed("\x1b[A", 3);
    int last = 0, n = 0;
    while (localkbd_kbhit()) {
        last = localkbd_getch();
        n++;
    }
    EXPECT_EQ(n, 253);
    EXPECT_EQ(last, 'x');
}

// The three keyboards are read local first; a key there wakes the reader.
TEST_F(Keys, LocalKeysComeFirstAndRemoteKeysFollow) {
    static std::vector<int> remote_keys;
    remote_keys = {'r'};
    kbd_hooks.remterm_kbhit = [] { return static_cast<BOOL>(!remote_keys.empty()); };
    kbd_hooks.remterm_getch = [] {
        int k = remote_keys.front();
        remote_keys.erase(remote_keys.begin());
        return k;
    };
    kbd_init();
    localkbd_feed("l", 1);
    EXPECT_EQ(WaitForSingleObject(KbEventList[0], 0), WAIT_OBJECT_0);
    EXPECT_EQ(lr_kbhit(), -1);
    EXPECT_EQ(lr_getch(), 'l');
    EXPECT_EQ(lr_getch(), 'r');
    EXPECT_EQ(lr_kbhit(), 0);
    EXPECT_EQ(kbd_hdlr2(nullptr, 0), 1);
    EXPECT_EQ(WaitForSingleObject(KbEventList[1], 0), WAIT_OBJECT_0);
}

} // namespace
