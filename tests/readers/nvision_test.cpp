// The NVISION serial reader on a pty: destination status requests, status-change polls and
// their answers, error replies, checksums, takes, the serial format, routers sharing a port by
// device id (and the removal of one of them), and ports beyond the records.
#include <chrono>
#include <string>
#include <vector>

#include "comm/async.h"
#include "peers/fake_peer.h"
#include "readers/nvision.h"
#include "readers/reader_env.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

// A frame from the router: start, DDID, DDAD, SSID, SSAD, count, data, checksum; as hex.
std::string frame(int ssid, int ssad, const std::vector<int> &data, int checksum_error = 0) {
    std::vector<int> f{0xFE, 0, ssid, ssad, static_cast<int>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    int sum = 0;
    for (int b : f)
        sum += b;
    f.push_back((sum + checksum_error) & 0xFF);
    std::string hex = "FF ";
    char t[4];
    for (int b : f) {
        snprintf(t, sizeof t, "%02X ", b);
        hex += t;
    }
    return hex;
}

class Nvision : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 4;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(nvision_register());
        ASSERT_TRUE(nvision_init());
        for (LPORT port : {PORT, LPORT(5), LPORT(6), LPORT(7), LPORT(8)}) {
            char path[256] = "";
            ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
            ptys_.emplace_back(std::make_unique<PtyPair>());
            ASSERT_TRUE(ptys_.back()->open_at("", path));
        }
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : bound_)
            nvision_remove(port, router, TRUE);
        RouterEnv::TearDown();
    }
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_NVISION;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_NVISION, port), r, TRUE, nvision_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, const char *format = "38400/8/n/1") {
        bound_.push_back({port, r});
        return nvision_setup(port, 0, 0, 0, 0, format, RM_NVISION, r, TRUE);
    }
    MEMIDX out(MEMIDX r, const char *secondary) {
        MEMIDX o = create_router_output(r, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    bool say(const std::string &hex, LPORT port = PORT) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(hex.c_str());
        return ptys_[port - PORT]->write(std::string(b.begin(), b.end()));
    }
    // Reads the line until text appears after the first from characters heard.
    bool hear(const std::string &text, int ms = 5000, size_t from = 0, LPORT port = PORT) {
        std::string &h = heard_[port - PORT];
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (unsigned char c : ptys_[port - PORT]->read(1, 10)) {
                char t[4];
                snprintf(t, sizeof t, "%02X ", c);
                h += t;
            }
            if (h.find(text, std::min(from, h.size())) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
        }
    }
    size_t mark(LPORT port = PORT) { return heard_[port - PORT].size(); }

    std::vector<std::unique_ptr<PtyPair>> ptys_;
    std::string heard_[5];
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

constexpr const char *REQ_300 = "FF 0C 02 F0 01 03 51 01 2C 80 ";
constexpr const char *REQ_301 = "FF 0C 02 F0 01 03 51 01 2D 81 ";
constexpr const char *POLL_L2 = "FF 0C 02 F0 01 01 5A 5A ";

// Each destination is asked for once, then the level is polled for changes; a change frame
// sets every entry and starts the next poll; a take goes out at once.
TEST_F(Nvision, DestinationsThenStatusChangePollsAndTakes) {
    MEMIDX nv = make_router("NV3512 MCR");
    out(nv, "300[2]");
    out(nv, "301[2]");
    ASSERT_TRUE(setup(nv));
    ASSERT_TRUE(hear(REQ_300));
    say(frame(12, 2, {0xD0, 0, 5, 0x01, 0x2C}));
    ASSERT_TRUE(hear(REQ_301));
    EXPECT_TRUE(wait_until([&] { return carried(nv, "300[2]") == "5[2]"; }));
    say(frame(12, 2, {0xD0, 0, 6, 0x01, 0x2D}));
    ASSERT_TRUE(hear(POLL_L2));
    size_t at = mark();
    say(frame(12, 2, {0xDA, 0, 2, 0x00, 0x07, 0x01, 0x2C, 0x00, 0x08, 0x01, 0x2D}));
    EXPECT_TRUE(wait_until([&] { return carried(nv, "300[2]") == "7[2]"; }));
    EXPECT_EQ(carried(nv, "301[2]"), "8[2]");
    EXPECT_TRUE(hear(POLL_L2, 3000, at));
    // A take of source 7 to destination 300 on level 2.
    MEMIDX o = get_router_output_index(nv, "300[2]", NT_SECONDARY);
    MEMIDX i = get_router_input_index(nv, "7[2]", NT_SECONDARY);
    at = mark();
    lockw_logical_port(RM_NVISION, PORT);
    nvision_take_event(0, PORT, nv, o, 1, &i, __FILE__, __LINE__);
    unlockw_logical_port(RM_NVISION, PORT);
    EXPECT_TRUE(hear("FF 0C 02 F0 01 05 50 00 07 01 2C 88 ", 3000, at));
    // "Command not supported" while polling changes: single destinations from then on.
    say(frame(12, 2, {0xDA, 0, 0}));
    ASSERT_TRUE(hear(POLL_L2, 3000, mark()));
    at = mark();
    say(frame(12, 2, {0x80, 9}));
    EXPECT_TRUE(hear("FF 0C 02 F0 01 03 51 01 2", 3000, at));
}

// A frame whose checksum is off by one is dropped: the request is asked again 250 ms later.
TEST_F(Nvision, BadChecksumIsDroppedAndTheRequestTimesOut) {
    MEMIDX nv = make_router("NV3512");
    out(nv, "300[2]");
    ASSERT_TRUE(setup(nv));
    ASSERT_TRUE(hear(REQ_300));
    size_t at = mark();
    auto sent = std::chrono::steady_clock::now();
    say(frame(12, 2, {0xD0, 0, 5, 0x01, 0x2C}, 1));
    ASSERT_TRUE(hear(REQ_300, 3000, at));
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent)
                   .count();
    EXPECT_GE(gap, 150);
    EXPECT_EQ(carried(nv, "300[2]"), "");
}

TEST_F(Nvision, SerialFormatKeepsOnlyTheBaudRate) {
    struct Case {
        const char *given, *used;
    } cases[] = {{"", "38400/8/n/1"},
                 {"9600/8/e/1", "38400/8/n/1"},
                 {"9600", "38400/8/n/1"},
                 {"9600/8/n/1", "9600/8/n/1"}};
    for (const Case &c : cases) {
        char line[40];
        nvision_line_format(c.given, line, sizeof line);
        EXPECT_STREQ(line, c.used) << c.given;
    }
}

// Routers of a port by device id: a global router alone, one router per model; removing one
// router leaves the others read.
TEST_F(Nvision, RoutersShareAPortByDeviceIdAndRemovalKeepsTheOthers) {
    MEMIDX main = make_router("Main");
    out(main, "1[1]");
    ASSERT_TRUE(setup(main));
    EXPECT_TRUE(hear("FF FE 01 F0 01 03 51 00 01 "));
    MEMIDX aux = make_router("Aux");
    EXPECT_TRUE(setup(aux));
    EXPECT_TRUE(said("More than one global Nvision routers on one port (bad router name ?)"));
    // Another port: two NV3512 are one too many; an NV3128 beside them is read.
    const LPORT P2 = 5;
    MEMIDX a = make_router("NV3512 A", P2), b = make_router("NV3512 B", P2),
           c = make_router("NV3128", P2);
    out(a, "1[1]");
    out(c, "2[1]");
    ASSERT_TRUE(setup(a, P2));
    forget_output();
    ASSERT_TRUE(setup(b, P2));
    EXPECT_TRUE(said("Nvision router type assigned to port more than once"));
    ASSERT_TRUE(setup(c, P2));
    ASSERT_TRUE(hear("FF 1C 01 F0 01 03 51 00 02 ", 5000, 0, P2));
    ASSERT_TRUE(nvision_remove(P2, a, TRUE));
    size_t at = mark(P2);
    EXPECT_TRUE(hear("FF 1C 01 F0 01 03 51 00 02 ", 5000, at, P2));
    EXPECT_NE(nvision_port_of(P2), nullptr);
}

// A fifth port has no record: refused with a warning naming the router, the record kept.
TEST_F(Nvision, FifthPortIsRefusedWithAWarning) {
    for (LPORT port = PORT; port < PORT + 4; port++) {
        std::string name = "NV3512 " + std::to_string(port);
        ASSERT_TRUE(setup(make_router(name.c_str(), port), port));
    }
    forget_output();
    EXPECT_TRUE(setup(make_router("NV3064 LAST", PORT + 4), PORT + 4));
    EXPECT_TRUE(said("no port record free for router NV3064 LAST"));
    EXPECT_EQ(nvision_port_of(PORT + 4), nullptr);
}

} // namespace
