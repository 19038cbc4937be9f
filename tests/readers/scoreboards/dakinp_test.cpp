// The Daktronics scoreboard reader: frames and their sums on a record of the test's own, the
// sport layouts' fields as input labels from the far end of a pty, layout detection and the
// "SubType_" variable, and the layout kept across a new set-up.
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm/serial/async.h"
#include "comm/serial/asyncvirt.h"
#include "log/debugflags.h"
#include "readers/reader_env.h"
#include "readers/scoreboards/dakinp.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

std::string dak_hex(BYTE value) {
    const char *digits = "0123456789ABCDEF";
    return std::string(1, digits[value >> 4]) + digits[value & 15];
}

// SOH, the data, its 8-bit sum in two hexadecimal digits (or the given ones), EOT.
std::string dak_frame(const std::string &data, const std::string &digits = "") {
    BYTE sum = 0;
    for (char c : data)
        sum = static_cast<BYTE>(sum + static_cast<BYTE>(c));
    return "\x01" + data + (digits.empty() ? dak_hex(sum) : digits) + "\x04";
}

std::string pad(const std::string &text, size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

// A football message: clock, home and guest names, then the other fields.
std::string football(const std::string &home, const std::string &guest,
                     const std::string &clock = "12:34") {
    return pad(clock, 5) + pad(home, 10) + pad(guest, 10) + "2114" + "2" + "35" + "3" + "10" +
           "10" + "25" + "32";
}
// A hockey message: 48 bytes with "." at data byte 5.
std::string hockey(const std::string &clock = "12:34.5") {
    return pad(clock, 7) + "R" + "0302" + "21" + "1511" + "02" + "12" + "02:00" + "00" + "00:00" +
           "07" + "01:30" + "00" + "00:00";
}

class Dak : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(dakinp_register());
        ASSERT_TRUE(dakinp_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        sb_ = make_router("SB");
        forget_output();
    }
    void TearDown() override {
        __atomic_store_n(&debug_channel, 0xFFFF, __ATOMIC_RELAXED);
        for (auto &[port, router] : bound_)
            dakinp_remove(port, router, TRUE);
        RouterEnv::TearDown();
    }
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_DAKINP;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_DAKINP, port), r, TRUE, dakinp_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT) {
        bound_.push_back({port, r});
        return dakinp_setup(port, 0, 0, 0, 0, "", RM_DAKINP, r, TRUE);
    }
    // An input's label ("?" when the input does not exist).
    std::string label(const std::string &input, MEMIDX r = NULL_MEMIDX) {
        MEMIDX i = get_router_input_index(r == NULL_MEMIDX ? sb_ : r, input.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->long_name;
    }
    bool say(const std::string &bytes) { return pty_.write(bytes); }
    // A record of the test's own in automatic mode, on the fixture's router.
    DAKINP_PORT record(BOOL automatic = TRUE) {
        DAKINP_PORT p{};
        dakinp_port_clear(&p, 0);
        p.logical_port = PORT;
        p.router_index = sb_;
        p.automatic = automatic;
        return p;
    }
    static int handed(DAKINP_PORT *p, const std::string &bytes) {
        int n = 0;
        for (char c : bytes)
            n += dakinp_rx_byte(p, static_cast<BYTE>(c));
        return n;
    }
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    PtyPair pty_;
    MEMIDX sb_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

// The frame's sum in two hexadecimal digits; "FF" in any case passes any data; a frame without
// two digits before EOT, or cut by a new SOH, is never handed over.
TEST_F(Dak, FramesAreCheckedByTheirSum) {
    DAKINP_PORT p = record();
    struct Case {
        std::string bytes;
        int handed;
    } cases[] = {
        {std::string("\x01\x41\x42\x38\x33\x04"), 1},
        {dak_frame("AB", "84"), 0},
        {dak_frame("ABC", "FF"), 1},
        {dak_frame("ABC", "ff"), 1},
        {dak_frame("ABC", "fF"), 1},
        {dak_frame("ABC", "8G"), 0},
        {std::string("\x01\x04"), 0},
        {std::string("\x01\x41\x04"), 0},
        {std::string("\x01\x41\x42") + dak_frame("AB"), 1},
    };
    for (const Case &c : cases) {
        DWORD before = p._rx_put2;
        EXPECT_EQ(handed(&p, c.bytes), c.handed) << c.bytes;
        EXPECT_EQ((p._rx_put2 - before + DAKINP_RX_SLOTS) % DAKINP_RX_SLOTS,
                  static_cast<DWORD>(c.handed))
            << c.bytes;
        p._rx_get = p._rx_put2;
    }
}

// A full ring takes no new frame and moves no index.
TEST_F(Dak, AFullRingTakesNoFrameAndMovesNoIndex) {
    DAKINP_PORT p = record();
    for (int i = 1; i < DAKINP_RX_SLOTS; i++)
        EXPECT_EQ(handed(&p, dak_frame(std::string(1, static_cast<char>('A' + i)))), 1);
    DWORD put1 = p._rx_put1, put2 = p._rx_put2, old = p._rx_put_old;
    EXPECT_EQ(handed(&p, dak_frame("Z")), 0);
    EXPECT_EQ(p._rx_put1, put1);
    EXPECT_EQ(p._rx_put2, put2);
    EXPECT_EQ(p._rx_put_old, old);
}

// The widths of each layout add up to its message length.
TEST_F(Dak, LayoutWidthsAddUpToTheirMessageLengths) {
    const size_t fields[NUM_FEED_TYPE] = {14, 17, 14, 14, 14, 19, 70};
    for (WORD t = 0; t < NUM_FEED_TYPE; t++) {
        const DAKINP_LAYOUT &l = dakinp_layouts[t];
        EXPECT_EQ(l.fields.size(), fields[t]) << l.name;
        WORD sum = std::accumulate(l.fields.begin(), l.fields.end(), WORD{0},
                                   [](WORD s, const DAKINP_FIELD &f) { return s + f.width; });
        EXPECT_EQ(sum, l.length) << l.name;
    }
}

// A football frame labels both names of each field and "SPORT"; team names lose their trailing
// spaces but one; a hockey frame resets every label, then sets the hockey fields.
TEST_F(Dak, FootballFieldsBecomeLabelsAndAChangeOfSportResetsThem) {
    ASSERT_TRUE(setup(sb_));
    ASSERT_TRUE(say(dak_frame(football("HOME", "GUEST"))));
    ASSERT_TRUE(wait_until([&] { return label("F_GTOL") == "2"; }));
    EXPECT_EQ(label("F_2"), "12:34");
    EXPECT_EQ(label("F_GCT"), "12:34");
    EXPECT_EQ(label("F_3"), "HOME");
    EXPECT_EQ(label("F_HTN"), "HOME");
    EXPECT_EQ(label("F_GTN"), "GUEST");
    EXPECT_EQ(label("F_HTS"), "21");
    EXPECT_EQ(label("F_14"), "3");
    EXPECT_EQ(label("SPORT"), "Football");
    // A frame's labels are set one by one, in the layout's order: each check waits for the
    // field it reads.
    ASSERT_TRUE(say(dak_frame(football("", "ABC", "1:00 "))));
    EXPECT_TRUE(wait_until([&] {
        return label("F_GCT") == "1:00 " && label("F_HTN") == " " && label("F_GTN") == "ABC";
    })) << label("F_GCT") << "|" << label("F_HTN") << "|" << label("F_GTN");
    // 41 bytes with "." at byte 5 is no football: the layout stays and splits it.
    ASSERT_TRUE(say(dak_frame("12:34.HOME     GUEST     2114235310102532")));
    ASSERT_TRUE(wait_until([&] { return label("F_HTN") == ".HOME"; }));
    EXPECT_EQ(label("SPORT"), "Football");
    ASSERT_TRUE(say(dak_frame(hockey())));
    ASSERT_TRUE(wait_until([&] { return label("H_GCT") == "12:34.5"; }));
    EXPECT_EQ(label("SPORT"), ".");
    EXPECT_EQ(label("F_HTN"), ".");
    EXPECT_TRUE(wait_until([&] { return label("H_PER") == "02"; })) << label("H_PER");
    ASSERT_TRUE(say(dak_frame(hockey("11:00.0"))));
    ASSERT_TRUE(wait_until([&] { return label("H_GCT") == "11:00.0"; }));
    EXPECT_EQ(label("SPORT"), "Hockey");
}

// "SubType_SB" fixes the layout: frames of its fixed length, "SPORT" never set; "Auto" detects.
TEST_F(Dak, TheSubTypeFixesTheLayoutAndAutoDetects) {
    set_variable(0, VARTYPE_PUBLIC, "SubType_SB", "Hockey");
    ASSERT_TRUE(setup(sb_));
    ASSERT_TRUE(say(dak_frame(hockey())));
    ASSERT_TRUE(wait_until([&] { return label("H_GCT") == "12:34.5"; }));
    EXPECT_EQ(label("SPORT"), "?");
    // A football frame is cut at the hockey length and fails its sum.
    ASSERT_TRUE(say(dak_frame(football("HOME", "GUEST")) + dak_frame(hockey("09:00.0"))));
    ASSERT_TRUE(wait_until([&] { return label("H_GCT") == "09:00.0"; }));
    EXPECT_EQ(label("F_HTN"), "?");
    set_variable(0, VARTYPE_PUBLIC, "SubType_SB", "Auto");
    dakinp_device_attribute_check(dakinp_port_of(PORT));
    ASSERT_TRUE(say(dak_frame(football("HOME", "GUEST"))));
    ASSERT_TRUE(wait_until([&] { return label("F_HTN") == "HOME"; }));
    EXPECT_EQ(label("SPORT"), ".");
    ASSERT_TRUE(say(dak_frame(football("HOME", "GUEST"))));
    ASSERT_TRUE(wait_until([&] { return label("SPORT") == "Football"; }));
}

// In automatic mode a sum mismatch is traced on the debug channel and changes nothing.
TEST_F(Dak, ABadSumIsTracedAndChangesNothing) {
    ASSERT_TRUE(setup(sb_));
    __atomic_store_n(&debug_channel, PORT, __ATOMIC_RELAXED);
    ASSERT_TRUE(say(dak_frame(football("HOME", "GUEST"), "00")));
    ASSERT_TRUE(wait_until([&] { return said("DakInp: bad checksum: rx'd=0x00 calc'd="); }));
    settle();
    EXPECT_EQ(label("F_HTN"), "?");
}

// Removal and a new set-up keep the layout in use.
TEST_F(Dak, ANewSetUpKeepsTheLayout) {
    ASSERT_TRUE(setup(sb_));
    ASSERT_TRUE(say(dak_frame(hockey())));
    ASSERT_TRUE(wait_until([&] { return label("H_GCT") == "12:34.5"; }));
    ASSERT_TRUE(dakinp_remove(PORT, sb_, TRUE));
    EXPECT_EQ(dakinp_port_of(PORT), nullptr);
    set_variable(0, VARTYPE_PUBLIC, "Auto_SB", "off");
    ASSERT_TRUE(setup(sb_));
    ASSERT_TRUE(say(dak_frame(hockey("08:00.0"))));
    ASSERT_TRUE(wait_until([&] { return label("H_GCT") == "08:00.0"; }));
}

// Layout variables are found under the router's whole name, and under the name cut to 25
// characters that older configurations use when the whole one does not exist.
TEST_F(Dak, LayoutVariablesUseTheWholeRouterName) {
    MEMIDX a = make_router("SCOREBOARD_LONG_NAM1", 4);
    MEMIDX b = make_router("SCOREBOARD_LONG_NAM2", 5);
    set_variable(0, VARTYPE_PUBLIC, "SubType_SCOREBOARD_LONG_NAM1", "Soccer");
    set_variable(0, VARTYPE_PUBLIC, "SubType_SCOREBOARD_LONG_N", "Volleyball");
    std::vector<PtyPair> lines(2);
    for (LPORT port = 4; port <= 5; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(lines[port - 4].open_at("", path));
    }
    ASSERT_TRUE(setup(a, 4));
    ASSERT_TRUE(setup(b, 5));
    EXPECT_EQ(dakinp_port_of(4)->feed_type, DKFT_SOCCER);
    EXPECT_FALSE(dakinp_port_of(4)->automatic);
    EXPECT_EQ(dakinp_port_of(5)->feed_type, DKFT_VOLLEYBALL);
    EXPECT_FALSE(dakinp_port_of(5)->automatic);
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("FATAL"), std::string::npos) << r;
}

// Row 96: datagrams from loopback reach the reader through the virtual COM bridge.
TEST_F(Dak, TheUdpRowReadsDatagramsThroughTheVirtualComBridge) {
    std::string path =
        std::string(ZEB_TEST_SOURCE_DIR) + "/../scripts:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof to;
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&to), &size), 0);
    WORD port = ntohs(to.sin_port);
    close(sock);
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    MEMIDX udp = router("SBU");
    {
        router_lock lock;
        router_record(udp)->model = RM_DAKINPE;
    }
    ASSERT_TRUE(dakinpe_setup(0, 0x7F000001, 0, port, 0, "", RM_DAKINPE, udp, TRUE));
    std::string frame = dak_frame(football("UDPHOME", "GUEST"));
    EXPECT_TRUE(wait_until(
        [&] {
            sendto(sock, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to),
                   sizeof to);
            return label("F_HTN", udp) == "UDPHOME";
        },
        10000));
    close(sock);
    LPORT virtual_port = AsyncAssignVirtual("SBU");
    ASSERT_NE(dakinp_port_of(virtual_port), nullptr);
    EXPECT_TRUE(dakinpe_remove(0, udp, TRUE));
    for (LPORT p = 0; p < DAKINP_MAX_PORT; p++)
        EXPECT_EQ(dakinp_port_of(p), nullptr);
    // The bridge outlives the port by design; the test's own is ended here.
    comasync_bridge_stop(virtual_port);
}

} // namespace
