// The status-read client with a recording handler (its events, their pacing, the changeover
// rule, ports), and the Broadcast Pix reader on it: the request, the reply framing and the XML of
// the replies, in-process and against a switcher end on loopback, and its removal.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "readers/stsread.h"
#include "readers/switcher_env.h"

using namespace zeb_test;

namespace {

using Clock = std::chrono::steady_clock;

struct Recorded {
    WORD event;
    Clock::time_point at;
};
std::mutex recorded_mutex;
std::vector<Recorded> recorded;
WORD recorded_client = STSREAD_NULL;

// The user of the client in these tests: every event recorded, data read and let go.
void recording_handler(WORD, WORD event) {
    {
        std::lock_guard<std::mutex> hold(recorded_mutex);
        recorded.push_back({event, Clock::now()});
    }
    if (event == STSRC_RECEIVE) {
        BYTE bytes[256];
        WORD count = sizeof bytes;
        TCPIPReadBuffer(stsread_client_socket(recorded_client), bytes, &count, 0);
    }
}

class StatusClient : public BpixEnv {
protected:
    void SetUp() override {
        BpixEnv::SetUp();
        std::lock_guard<std::mutex> hold(recorded_mutex);
        recorded.clear();
    }
    void TearDown() override {
        if (recorded_client != STSREAD_NULL)
            stsread_client_remove(0, swr_, TRUE, recorded_client);
        recorded_client = STSREAD_NULL;
        BpixEnv::TearDown();
    }
    void client_setup(const std::string &format, WORD ipport1, DWORD startup_ms) {
        ASSERT_TRUE(stsread_client_setup(0, 0x7F000001, 0, ipport1, 0, format.c_str(), RM_BPIX_SWR,
                                         swr_, TRUE, &recorded_client, 3, recording_handler, 250,
                                         250, startup_ms, 40, 30000));
        ASSERT_NE(recorded_client, STSREAD_NULL);
    }
    std::vector<Recorded> events() {
        std::lock_guard<std::mutex> hold(recorded_mutex);
        return recorded;
    }
    size_t count(WORD event) {
        size_t n = 0;
        for (const Recorded &r : events())
            n += r.event == event;
        return n;
    }
    // The median gap between MAINLOOP events in [from, to) since the start.
    static int64_t mainloop_gap(const std::vector<Recorded> &e, Clock::time_point from,
                                Clock::time_point to) {
        std::vector<int64_t> gaps;
        Clock::time_point last{};
        for (const Recorded &r : e) {
            if (r.event != STSRC_MAINLOOP || r.at < from || r.at >= to)
                continue;
            if (last != Clock::time_point{})
                gaps.push_back(
                    std::chrono::duration_cast<std::chrono::milliseconds>(r.at - last).count());
            last = r.at;
        }
        if (gaps.empty())
            return -1;
        std::sort(gaps.begin(), gaps.end());
        return gaps[gaps.size() / 2];
    }
};

TEST_F(StatusClient, EventsAndTheirPacing) {
    Listener l;
    auto start = Clock::now();
    client_setup(":" + std::to_string(l.port()), 0, 1500);
    int fd = take_connection(l.fd());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return count(STSRC_PORT_CONNECTED) == 1; }));
    EXPECT_EQ(events().front().event, STSRC_PORT_RESET);
    usleep(2500000);
    std::vector<Recorded> e = events();
    int64_t fast = mainloop_gap(e, start, start + std::chrono::milliseconds(1400));
    int64_t slow = mainloop_gap(e, start + std::chrono::milliseconds(1700), Clock::now());
    EXPECT_GE(fast, 30);
    EXPECT_LE(fast, 90);
    EXPECT_GE(slow, 200);
    EXPECT_LE(slow, 320);
    // Data wakes the user at once.
    size_t before = count(STSRC_RECEIVE);
    auto sent = Clock::now();
    say(fd, "x");
    ASSERT_TRUE(wait_until([&] { return count(STSRC_RECEIVE) > before; }));
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(150));
    EXPECT_EQ(count(STSRC_PORT_CONNECTED), 1u);
    // Standby: no handler call at all; active again: the start-up begins with a reset.
    xover_make(FALSE);
    usleep(800000);
    size_t standby_from = events().size();
    usleep(1000000);
    EXPECT_EQ(events().size(), standby_from);
    xover_make(TRUE);
    ASSERT_TRUE(wait_until([&] { return events().size() > standby_from; }));
    EXPECT_EQ(events()[standby_from].event, STSRC_PORT_RESET);
}

// A format without a port: the set-up's port serves.
TEST_F(StatusClient, PortFromTheSetupWhenTheFormatHasNone) {
    Listener l;
    client_setup("", l.port(), 15000);
    EXPECT_GE(take_connection(l.fd()), 0);
}

TEST_F(StatusClient, SendWithoutAHandleIsAnError) {
    EXPECT_EQ(stsread_message_send(5, reinterpret_cast<const BYTE *>("x"), 1), COMERR_NOHANDLE);
    EXPECT_TRUE(said("tx with null socket"));
}

// The documents alone, on a slot bound to SWR without a client.
class BpixDocuments : public BpixEnv {
protected:
    BPIX_SWR *bind() {
        BPIX_SWR *p = &bpix_swr_port_ctrl[0];
        p->router_index = swr_;
        router_info_set(swr_, BPIX_SWR_RINFO_PORT, 1);
        return p;
    }
    void TearDown() override {
        bpix_swr_port_ctrl[0].router_index = NULL_MEMIDX;
        router_info_set(swr_, BPIX_SWR_RINFO_PORT, 0);
        BpixEnv::TearDown();
    }
    static void set(BPIX_SWR *p, std::string bytes) {
        bpix_swr_process_set(p, reinterpret_cast<BYTE *>(bytes.data()),
                             static_cast<DWORD>(bytes.size()));
    }
    static std::string tally(const std::string &attributes) {
        return "<Switcher><Tally " + attributes + "/></Switcher>\r\n";
    }
};

TEST_F(BpixDocuments, TallyAndSourceList) {
    BPIX_SWR *p = bind();
    set(p, tally("PGM=\"0100\" PVW=\"1000\""));
    EXPECT_EQ(carries("PGM"), "2");
    EXPECT_EQ(carries("PVW"), "1");
    set(p, "<Switcher><SourceList S1=\"Cam 1\" S2=\"Cam 2\"/><Tally PGM=\"0A1\"/></Switcher>\r\n");
    EXPECT_EQ(label("1"), "Cam 1/Cam 1");
    EXPECT_EQ(label("2"), "Cam 2/Cam 2");
    EXPECT_EQ(carries("PGM"), "2 3");
    set(p, tally("PGM=\"0000\""));
    EXPECT_EQ(carries("PGM"), "");
    set(p, tally("PGM=\"" + std::string(127, '0') + "11\""));
    EXPECT_EQ(carries("PGM"), "");
    EXPECT_FALSE(has_input("128"));
    // Another root, or a document that does not parse, changes nothing.
    set(p, "<Other><Tally PVW=\"0001\"/></Other>\r\n<Switcher><Tally PVW=\"01\"\r\n");
    EXPECT_EQ(carries("PVW"), "1");
    // Nine documents: eight are handled.
    std::string nine;
    for (int n = 1; n <= 9; n++)
        nine += tally("B" + std::to_string(n) + "=\"1\"");
    set(p, nine);
    EXPECT_EQ(carries("B8"), "1");
    EXPECT_EQ(carries("B9"), "?");
    // A document of 4096 bytes or more is the switcher's bad input: refused with a warning,
    // and the next is handled.
    set(p, tally("X=\"1\" Y=\"" + std::string(4100, '0') + "\"") + tally("Z=\"01\""));
    std::vector<std::string> refused = reports();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("WARNING bpix_swr ", 0), 0u) << refused[0];
    EXPECT_NE(refused[0].find("reply of 4140 bytes refused"), std::string::npos) << refused[0];
    EXPECT_EQ(carries("X"), "?");
    EXPECT_EQ(carries("Z"), "2");
    // More than 100 sources on one bus: the first 100, with a warning.
    set(p, tally("W=\"" + std::string(120, '1') + "\""));
    EXPECT_EQ(get_router_status5(get_router_output_index(swr_, "W", NT_SECONDARY), nullptr, 0), 0);
    EXPECT_TRUE(said("more than 100 sources"));
    // An input name over the model's limit is refused whole.
    set(p, "<Switcher><SourceList S" + std::string(90, 'N') + "=\"x\"/></Switcher>\r\n");
    EXPECT_TRUE(said("bpix_swr: input name too long"));
}

// What a switcher broke off without a line end is joined to the reply that follows it: the
// bytes before the reply's root are dropped with one warning each and the reply is read. A
// declaration before the root is part of the document.
TEST_F(BpixDocuments, BytesBeforeAReplyAreDroppedAndTheReplyRead) {
    const struct {
        const char *what;
        std::string before;
        bool warned;
    } cases[] = {
        {"a reply broken off", "<Switcher><Tally PGM=\"01", true},
        {"a reply broken off in its root", "<Switcher ", true},
        {"binary bytes", "\x01\x02\xF1\xF1", true},
        {"more than the parse buffer", std::string(20000, '<'), true},
        {"a declaration", "<?xml version=\"1.0\"?> ", false},
        {"a declaration broken off", "<?xml version=\"1.0\" <Switcher>", true},
    };
    BPIX_SWR *p = bind();
    int on = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        forget_output();
        on = on % 4 + 1;
        std::string map = std::string(static_cast<size_t>(on - 1), '0') + "1";
        set(p, c.before + tally("PGM=\"" + map + "\""));
        EXPECT_EQ(carries("PGM"), std::to_string(on));
        std::vector<std::string> said = reports();
        ASSERT_EQ(said.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_NE(said[0].find("bytes before a reply dropped"), std::string::npos) << said[0];
        }
    }
}

class Bpix : public BpixEnv {};

TEST_F(Bpix, SwitcherOnLoopback) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(heard(fd, 18, 5000), "Tally_Notify(True)");
    // No line end follows: while the switcher is silent the request is simply repeated.
    EXPECT_EQ(heard(fd, 18, 1000), "Tally_Notify(True)");
    say(fd, "<Switcher><Tally PGM=\"0100\" PVW=\"1000\"/></Switcher>\r\n");
    // The document's buses are applied one after the other: both are waited for.
    ASSERT_TRUE(wait_until([&] { return carries("PGM") == "2" && carries("PVW") == "1"; }));
    // A reply ended by LF alone never completes.
    say(fd, "<Switcher><Tally PGM=\"001\"/></Switcher>\n");
    usleep(1500000);
    EXPECT_EQ(carries("PGM"), "2");
    say(fd, "<Switcher><Tally PGM=\"0001\"/></Switcher>\r\n");
    ASSERT_TRUE(wait_until([&] { return carries("PGM") == "4"; }));
    // Bytes without a line end, then a reply: the reply is read at once, not lost with them.
    say(fd, "<Switcher><Tally PGM=\"00");
    usleep(200000);
    say(fd, "<Switcher><Tally PGM=\"00001\"/></Switcher>\r\n");
    ASSERT_TRUE(wait_until([&] { return carries("PGM") == "5"; }));
    // Removal ends the client's connection and frees the slot.
    auto start = Clock::now();
    EXPECT_TRUE(bpix_swr_remove(0, swr_, TRUE));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(router_info_get(swr_, BPIX_SWR_RINFO_PORT, nullptr), 0);
    char byte;
    EXPECT_TRUE(wait_until([&] { return recv(fd, &byte, 1, MSG_DONTWAIT) == 0; }));
}

TEST_F(Bpix, RepeatedSetupHandsOnNewAddresses) {
    Listener first, second;
    ASSERT_TRUE(setup(swr_, 0x7F000001, 0, ":" + std::to_string(first.port())));
    EXPECT_GE(take_connection(first.fd()), 0);
    ASSERT_TRUE(setup(swr_, 0x7F000001, 0, ":" + std::to_string(second.port())));
    // A repeated set-up reaches the client, which connects to the new port.
    EXPECT_GE(take_connection(second.fd()), 0);
}

TEST_F(Bpix, SetupBeyondTheSlots) {
    Listener l;
    for (int n = 0; n < 9; n++) {
        MEMIDX r = make_router(("BPX" + std::to_string(n)).c_str());
        EXPECT_TRUE(setup(r, 0x7F000001, 0, ":" + std::to_string(l.port())));
    }
    EXPECT_TRUE(said("BPIX_SWR: no slot free for router BPX8"));
    EXPECT_TRUE(bpix_swr_remove(0, swr_, TRUE));
    EXPECT_TRUE(said("BPIX_SWR: removal for a router without a slot"));
}

} // namespace
