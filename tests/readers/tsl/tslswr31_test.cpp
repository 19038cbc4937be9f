// The TSL 3.1/4.0 switcher readers over loopback: the decoding table through the real framing
// and router model, fed whole and byte by byte, bus displays, and the ring under a burst.
#include <map>

#include "log/debugflags.h"
#include "readers/tsl/tslswr_env.h"

using namespace zeb_test;

namespace {

class TslSwr31 : public TslSwrEnv {};

const std::string CAM1 = "  CAM 1         "; // two spaces, CAM 1, nine spaces

TEST_F(TslSwr31, DecodingTableWholeAndByteByByte) {
    // The 4.0 text with NULs where the 3.1 text has spaces, its checksum taken over the NULs.
    std::string nul_text = std::string(2, '\0') + "CAM 1" + std::string(9, '\0');
    struct Case {
        const char *what;
        Bytes bytes;
        std::vector<std::pair<std::string, std::string>> before; // output, input selected first
        std::map<std::string, std::string> after;                // output -> inputs carried
        const char *label5;                                      // label of input 5 afterwards
    };
    std::map<std::string, std::string> all5;
    for (int i = 1; i <= 16; i++)
        all5[std::to_string(i)] = "5";
    auto with = [](std::map<std::string, std::string> m,
                   std::initializer_list<std::pair<const char *, const char *>> changes) {
        for (auto &c : changes)
            m[c.first] = c.second;
        return m;
    };
    Bytes cut_short = frame31(5, 0x0F, "CAM 4");
    cut_short.resize(12); // address, control, 10 text bytes
    std::vector<std::pair<std::string, std::string>> select_all5;
    for (int i = 1; i <= 16; i++)
        select_all5.push_back({std::to_string(i), "5"});
    const Case cases[] = {
        {"3.1 frame: tallies 1 and 3 on, 5-16 untouched", frame31(5, 0x05, CAM1), select_all5,
         with(all5, {{"2", ""}, {"4", ""}}), "CAM 1/CAM 1"},
        {"4.0 frame with two extra bytes", frame40(5, 0x45, CAM1, {0x3F, 0x00}), select_all5,
         with(all5, {{"2", ""},
                     {"4", ""},
                     {"11", ""},
                     {"12", ""},
                     {"13", ""},
                     {"14", ""},
                     {"15", ""},
                     {"16", ""}}),
         "CAM 1/CAM 1"},
        {"4.0 frame with one extra byte: only 1-10", frame40(5, 0x40, CAM1, {0x00}), select_all5,
         with(all5, {{"1", ""},
                     {"2", ""},
                     {"3", ""},
                     {"4", ""},
                     {"5", ""},
                     {"6", ""},
                     {"7", ""},
                     {"8", ""},
                     {"9", ""},
                     {"10", ""}}),
         "CAM 1/CAM 1"},
        {"4.0 frame with no extra byte is complete at its count", frame40(5, 0x40, "CAM 2", {}),
         select_all5, with(all5, {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}}), "CAM 2/CAM 2"},
        {"checksum over NUL text: dropped", frame40(5, 0x40, nul_text, {0x00, 0x00}, 0x14),
         select_all5, all5, "CAM 2/CAM 2"},
        {"byte count 17: dropped", frame40(5, 0x40, "CAM 3", Bytes(17, 0x00)), select_all5, all5,
         "CAM 2/CAM 2"},
        {"address byte after 10 text bytes: first dropped, second framed",
         cut_short + frame31(5, 0x02, "CAM 5"), select_all5,
         with(all5, {{"1", ""}, {"3", ""}, {"4", ""}}), "CAM 5/CAM 5"},
        {"all-space text clears the label", frame31(5, 0x0F, ""), select_all5, all5, "/"},
    };
    for (bool byte_by_byte : {false, true}) {
        SCOPED_TRACE(byte_by_byte ? "byte by byte" : "whole writes");
        Listener l;
        int fd = connect_client(sw_, l);
        ASSERT_GE(fd, 0);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            for (auto &s : c.before)
                select(sw_, s.first, s.second);
            send_bytes(fd, c.bytes, byte_by_byte);
            ASSERT_TRUE(synced(sw_, fd, byte_by_byte));
            for (auto &a : c.after)
                EXPECT_EQ(carries(sw_, a.first), a.second) << "output " << a.first;
            EXPECT_EQ(label(sw_, "5"), c.label5);
        }
        tslswrc_remove(0, sw_, TRUE);
    }
}

TEST_F(TslSwr31, IgnoreChecksumsFlagAcceptsTheNulChecksumOnTcp) {
    std::string nul_text = std::string(2, '\0') + "CAM 1" + std::string(9, '\0');
    debug_flag[TSLSWR_IGNORE_CHECKSUM_FLAG] = TRUE; // before the task reads it
    Listener l;
    int fd = connect_client(sw_, l);
    ASSERT_GE(fd, 0);
    send_bytes(fd, frame40(5, 0x41, nul_text, {0x00, 0x00}, 0x14));
    ASSERT_TRUE(synced(sw_, fd));
    EXPECT_EQ(carries(sw_, "1"), "5");
    EXPECT_EQ(label(sw_, "5"), "CAM 1/CAM 1");
}

// On the debug trace a received frame reads as its address and control in hex, its text with
// unprintable bytes as dots, then checksum, byte count and the extra bytes in hex.
TEST_F(TslSwr31, ADebuggedFrameIsTracedByteByByte) {
    __atomic_store_n(&debug_flag[TSLSWR_DEBUG_FLAG], TRUE, __ATOMIC_RELAXED);
    Listener l;
    int fd = connect_client(sw_, l);
    ASSERT_GE(fd, 0);
    Bytes f = frame40(5, 0x45, std::string("\x01") + "CAM 1", {0x3F, 0x00});
    char checksum[8];
    snprintf(checksum, sizeof checksum, "{%02x}", f[18]);
    std::string trace = "] RX: {05}{45}.CAM 1          " + std::string(checksum) + "{02}{3f}{00}";
    send_bytes(fd, f);
    ASSERT_TRUE(synced(sw_, fd));
    EXPECT_TRUE(wait_until([&] { return said(trace); })) << RouterEnv::out();
    __atomic_store_n(&debug_flag[TSLSWR_DEBUG_FLAG], FALSE, __ATOMIC_RELAXED);
}

// Bus displays: the bus output follows the address showing the same text; on the TCP readers a
// text no other address shows selects the bus display itself; an all-space text clears it, and
// the clear reaches the tally engine like any crosspoint change.
TEST_F(TslSwr31, BusDisplayFollowsTheAddressShowingItsText) {
    Listener l;
    int fd = connect_client(sw_, l);
    ASSERT_GE(fd, 0);
    send_bytes(fd, frame31(3, 0, "CAM 1") + frame31(20, 0, "CAM 1") + frame31(100, 0, "CAM 1"));
    ASSERT_TRUE(synced(sw_, fd));
    EXPECT_EQ(carries(sw_, "OP100"), "3");
    send_bytes(fd, frame31(100, 0, "ONLY HERE"));
    ASSERT_TRUE(synced(sw_, fd));
    EXPECT_EQ(carries(sw_, "OP100"), "100");
    MEMIDX op100 = output_of(sw_, "OP100");
    std::string change = "change_list " + std::to_string(op100);
    auto changes = [&] {
        std::lock_guard<std::mutex> hold(router_calls_mutex);
        return std::count_if(router_calls.begin(), router_calls.end(), [&](const std::string &c) {
            return c.compare(0, change.size() + 1, change + " ") == 0;
        });
    };
    auto before = changes();
    send_bytes(fd, frame31(100, 0, ""));
    ASSERT_TRUE(synced(sw_, fd));
    EXPECT_EQ(carries(sw_, "OP100"), "");
    EXPECT_GT(changes(), before) << "the cleared bus output was not announced";
}

// A switcher's full refresh arrives as one burst: every frame of one read is applied, however
// many the ring holds.
TEST_F(TslSwr31, EveryFrameOfOneLongReadIsApplied) {
    Listener l;
    int fd = connect_client(sw_, l);
    ASSERT_GE(fd, 0);
    Bytes burst;
    std::string expected;
    std::vector<std::string> names;
    for (int a = 1; a <= 20; a++) {
        burst = burst + frame31(a, 0x01, "T" + std::to_string(a));
        names.push_back(std::to_string(a));
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        expected += (expected.empty() ? "" : " ") + n;
    send_bytes(fd, burst);
    ASSERT_TRUE(synced(sw_, fd));
    EXPECT_EQ(carries(sw_, "1"), expected);
    EXPECT_EQ(label(sw_, "20"), "T20/T20");
}

} // namespace
