// The Nexus reader against the far end of a pty: the receiver's escapes, CRC check and
// acknowledgements; the node list and the queries node by node; takes, their frame and their
// place before the queries; crosspoints into the router model; the routers sharing a port; the
// link time-out; the bounded transmitter wait; refused set-ups; and the fake router.
#include <chrono>
#include <string>
#include <vector>

#include "readers/routers/nexus_env.h"

using namespace zeb_test;

namespace {

class Nexus : public NexusEnv {
protected:
    // Set-up with the port task held at its start for good: the test is the task, feeding the
    // receiver and running passes with the time it says has passed.
    NEXUS_PORT *held_setup(DWORD bitmap, const std::vector<const char *> &outputs) {
        ResetEvent(cfg_setup_wait_ctrl[1]);
        EXPECT_TRUE(setup(nx_, bitmap));
        for (const char *o : outputs)
            out(o);
        return nexus_port_of(PORT);
    }
    static void feed(NEXUS_PORT *p, const std::string &hex) {
        for (unsigned char b : zeb_peer::parse_hex(hex.c_str()))
            nexus_rx_byte(p, b);
    }
    // One pass of the task after ms; what went on the line meanwhile, in hex. The serial
    // layer's port task sends the bytes a pass queued, byte by byte, whenever it runs: the
    // line is read until it has been quiet for a while, not for a fixed time.
    std::string pass(NEXUS_PORT *p, int32_t ms = 100) {
        size_t before = heard(0).size();
        nexus_task_pass(p, ms);
        size_t seen = heard(60).size();
        while (heard(250).size() != seen)
            seen = hex_.size();
        return hex_.substr(before);
    }
    // Online: the node list from router 2 to reader 1 taken and acknowledged.
    void online(NEXUS_PORT *p, unsigned available) {
        feed(p, nexus_nodes(available));
        EXPECT_EQ(pass(p), "FE FE ");
        EXPECT_TRUE(p->_online);
    }
    static std::string query(int node) { return nexus_frame(0x0032, 1, node, {}); }
    static std::string take(int in, int out) {
        return nexus_frame(0x0028, 1, 0, {in >> 8, in & 0xFF, out >> 8, out & 0xFF});
    }
    void take_event(const char *output, const char *input) {
        MEMIDX o = get_router_output_index(nx_, output, NT_SECONDARY);
        if (o == NULL_MEMIDX)
            o = out(output);
        MEMIDX i = in(input);
        nexus_take_event(CTE_REQUEST, PORT, nx_, o, 1, &i, __FILE__, __LINE__);
    }
};

// The receiver frame by frame: what it owes the router, whether the frame reached the ring and
// what the router's own answer was.
TEST_F(Nexus, ReceiverUndoesEscapesChecksFramesAndKnowsTheAnswers) {
    NEXUS_PORT *p = held_setup(0, {});
    const std::string xpt = nexus_frame(0x0028, 2, 1, {0, 5, 0, 12});
    std::string long_frame;
    for (int i = 0; i < 70; i++)
        long_frame += "11 ";
    struct Case {
        const char *what;
        std::string bytes;
        WORD owed;      // acknowledgement owed afterwards
        bool committed; // a frame reached the ring
        WORD response;  // the router's answer as seen
        int data_at_4;  // the fifth stored byte of a committed frame, -1 not looked at
    } cases[] = {
        {"good frame", xpt, NEXUS_ACK, true, NEXUS_RESPONSE_NONE, 0x00},
        {"bad CRC", nexus_frame(0x0028, 2, 1, {0, 5, 0, 12}, false), NEXUS_NAK, false,
         NEXUS_RESPONSE_NONE, 0},
        {"ACK", "FE FE", NEXUS_ACK_NONE, false, NEXUS_RESPONSE_ACK, 0},
        {"NAK", "FE FD", NEXUS_ACK_NONE, false, NEXUS_RESPONSE_NAK, 0},
        {"escaped FF", nexus_frame(0x0028, 2, 1, {0xFF, 5, 0, 12}), NEXUS_ACK, true,
         NEXUS_RESPONSE_NONE, 0xFF},
        // A 0xFE decoded from FE 00, then 0xFD: data, not the router's NAK.
        {"decoded FE before FD", nexus_frame(0x0028, 2, 1, {0xFE, 0xFD, 0, 12}), NEXUS_ACK, true,
         NEXUS_RESPONSE_NONE, 0xFE},
        {"bad escape", "00 28 02 01 FE 05 00 00 FF", NEXUS_NAK, false, NEXUS_RESPONSE_NONE, 0},
        {"too long", long_frame + "FF", NEXUS_NAK, false, NEXUS_RESPONSE_NONE, 0},
        {"no data", nexus_frame(0x0028, 2, 1, {}), NEXUS_ACK, true, NEXUS_RESPONSE_NONE, -1},
        {"too short for a CRC", "00 FF", NEXUS_NAK, false, NEXUS_RESPONSE_NONE, 0},
        {"leading ends", "FF FF " + xpt, NEXUS_ACK, true, NEXUS_RESPONSE_NONE, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        __atomic_store_n(&p->_rx_response, NEXUS_RESPONSE_NONE, __ATOMIC_RELEASE);
        int32_t before = p->_rx_put2;
        feed(p, c.bytes);
        EXPECT_EQ(__atomic_exchange_n(&p->_tx_ack, NEXUS_ACK_NONE, __ATOMIC_ACQ_REL), c.owed);
        EXPECT_EQ(p->_rx_put2 != before, c.committed);
        EXPECT_EQ(p->_rx_response, c.response);
        if (c.committed && c.data_at_4 >= 0) {
            EXPECT_EQ(p->rx_buf[p->_rx_put2].buffer[4], c.data_at_4);
        }
        p->_rx_get = p->_rx_put2; // read away
    }
    // A byte the line flagged inside a frame: the frame goes and is refused at its end.
    feed(p, "00 28 02");
    nexus_rx_error(p);
    feed(p, xpt.substr(9));
    EXPECT_EQ(p->_tx_ack, NEXUS_NAK);
    EXPECT_EQ(p->_rx_put2, p->_rx_get);
}

// The node list: every good frame is answered FE FE; the nodes of the router's bitmap that are
// available are asked for one at a time, each query after the last one's ACK.
TEST_F(Nexus, NodeListBringsCrosspointRequestsNodeByNode) {
    ResetEvent(cfg_setup_wait_ctrl[1]);
    ASSERT_TRUE(setup(nx_, 0x6));
    out("001");
    SetEvent(cfg_setup_wait_ctrl[1]);
    Sleep(300);
    ASSERT_TRUE(say(nexus_nodes(0xE)));
    ASSERT_TRUE(hear("FE FE " + query(1)));
    EXPECT_EQ(query(1), "00 32 01 01 " + query(1).substr(12));
    size_t mark = heard(0).size();
    ASSERT_TRUE(say("FE FE"));
    ASSERT_TRUE(hear(query(2), 3000, mark));
    mark = heard(0).size();
    ASSERT_TRUE(say("FE FE"));
    heard(500);
    EXPECT_EQ(times("00 32 01 03", mark), 0u) << hex_;
    // The router's crosspoints of node 1 come in and are applied.
    ASSERT_TRUE(say(nexus_frame(0x0028, 2, 1, {0, 9, 0, 1})));
    EXPECT_TRUE(wait_until([&] { return carries("001") == "009"; }));
}

// A take's frame (no byte to escape: CRC A3B9); data and CRC bytes 0xFF and 0xFE go escaped;
// takes queued during a query go out before the next query; names that are no 16-bit number
// queue nothing.
TEST_F(Nexus, TakesGoOutBeforeTheRemainingQueriesAndAreEscaped) {
    EXPECT_EQ(take(5, 12), "00 28 01 00 00 05 00 0C A3 B9 FF ");
    const BYTE bytes[] = {0x00, 0x28, 0x01, 0x00, 0x00, 0x05, 0x00, 0x0C};
    EXPECT_EQ(nexus_crc16(bytes, sizeof bytes), 0xA3B9);
    NEXUS_PORT *p = held_setup(0x6, {"012", "254", "2000"});
    online(p, 0x6);
    EXPECT_EQ(pass(p), query(1));
    take_event("012", "005");
    take_event("254", "255");
    take_event("MON", "005");
    take_event("012", "70000");
    EXPECT_EQ(p->take_count, 2);
    feed(p, "FE FE");
    EXPECT_EQ(pass(p), take(5, 12));
    feed(p, "FE FE");
    std::string escaped = pass(p);
    EXPECT_EQ(escaped, take(255, 254));
    EXPECT_NE(escaped.find("FE 01 00 FE 00"), std::string::npos) << escaped;
    feed(p, "FE FE");
    EXPECT_EQ(pass(p), query(2));
    // Output 2000 and input 3: one value, the output in the high half.
    take_event("2000", "003");
    EXPECT_EQ(p->_take_queue[0], 2000u * 65536u + 3u);
}

// A NAK sends the command again, three sends at most; no answer for 3 s sends it again, twice.
TEST_F(Nexus, RefusedOrUnansweredCommandsAreSentAgainAndThenGiveWay) {
    NEXUS_PORT *p = held_setup(0x6, {"001"});
    online(p, 0x6);
    EXPECT_EQ(pass(p), query(1));
    feed(p, "FE FD");
    EXPECT_EQ(pass(p), query(1));
    feed(p, "FE FD");
    EXPECT_EQ(pass(p), query(1));
    feed(p, "FE FD");
    EXPECT_EQ(pass(p), query(2)); // the third refusal: the next command
    EXPECT_EQ(pass(p, 3001), query(2));
    EXPECT_EQ(pass(p, 3001), query(2));
    EXPECT_EQ(pass(p, 3001), ""); // given up on
    EXPECT_EQ(pass(p), "");
    EXPECT_EQ(p->_current_cmd, NEXUS_CMD_NULL);
}

// Output names of 3 to 5 digits are put under the reader, others refused; a crosspoint frame's
// data must be whole entries; numbers from 1000 on name plainly.
TEST_F(Nexus, OutputNamesAndCrosspointLengthsAreChecked) {
    NEXUS_PORT *p = held_setup(0, {"7", "123456", "007", "12345", "MON"});
    EXPECT_EQ(p->output_count, 2);
    online(p, 0x2);
    feed(p, nexus_frame(0x0028, 2, 1, {0, 9, 0, 7, 0, 1}));
    pass(p);
    EXPECT_EQ(events(NEXUS_EV_LENGTH), 1);
    EXPECT_EQ(carries("007"), "");
    feed(p, nexus_frame(0x0028, 2, 1, {0, 9, 0, 7, 0x03, 0xE8, 0x30, 0x39, 0, 3, 0, 8}));
    pass(p);
    EXPECT_EQ(carries("007"), "009");
    EXPECT_EQ(carries("12345"), "1000");
    EXPECT_EQ(get_router_input_index(nx_, "003", NT_SECONDARY), NULL_MEMIDX);
    // The output's deletion, as the router model tells it, takes it off the reader's list.
    EXPECT_TRUE(
        nexus_init_fnc(0, nx_, get_router_output_index(nx_, "007", NT_SECONDARY), OUTEVT_ODELETE));
    EXPECT_EQ(p->output_count, 1);
    EXPECT_STREQ(p->outputs[0].name, "12345");
}

// Routers sharing a port: the nodes asked for are those of every router, whichever made an
// output last; a router's bitmap of 0 stands for nodes 1-31; a removal narrows the set again.
TEST_F(Nexus, RoutersOnAPortAreReadFromTheUnionOfTheirNodes) {
    NEXUS_PORT *p = held_setup(0x2, {"001"});
    MEMIDX second = make_router("NX2");
    ASSERT_TRUE(setup(second, 0x4));
    out("002", second);
    out("003");
    EXPECT_EQ(p->bitmap_router, 0x6u);
    online(p, 0xFF);
    EXPECT_EQ(p->_query_flag, 0x6u);
    ASSERT_TRUE(nexus_remove(PORT, second, FALSE));
    EXPECT_EQ(p->bitmap_router, 0x2u);
    EXPECT_EQ(p->output_count, 2);
    MEMIDX third = make_router("NX3");
    ASSERT_TRUE(setup(third, 0));
    EXPECT_EQ(p->bitmap_router, 0xFFFFFFFEu);
    feed(p, nexus_nodes(0xFFFFFFFF, 1)); // configuration bit 0: every node again
    pass(p);
    EXPECT_EQ(p->_query_flag & 1u, 0u);
    EXPECT_EQ(p->_query_flag | (1u << p->_current_query), 0xFFFFFFFEu);
}

// A node list with no node available: online, but no query and no take; 10 s without a frame
// end: offline, the queued takes dropped, until the next node list.
TEST_F(Nexus, NoNodesNoCommandsAndTenSecondsOfSilenceGoOffline) {
    NEXUS_PORT *p = held_setup(0, {"012"});
    online(p, 0);
    take_event("012", "005");
    EXPECT_EQ(pass(p), "");
    EXPECT_EQ(p->take_count, 1);
    EXPECT_EQ(pass(p, 10001), "");
    EXPECT_FALSE(p->_online);
    EXPECT_EQ(p->_task_status, NEXUS_TASK_IDLE);
    EXPECT_EQ(p->take_count, 0);
    EXPECT_EQ(events(NEXUS_EV_OFFLINE), 1);
    // Offline, frames other than a node list count for nothing.
    feed(p, nexus_frame(0x0028, 2, 1, {0, 9, 0, 12}));
    pass(p);
    EXPECT_EQ(carries("012"), "");
    online(p, 0x2);
    EXPECT_EQ(pass(p), query(1));
}

// A transmitter that stays busy holds the port lock no longer than a second: the frame is
// dropped with a warning.
TEST_F(Nexus, TransmitterWaitIsBoundedAndDropsTheFrame) {
    NEXUS_PORT *p = held_setup(0, {});
    EnterCriticalSection(&p->cs_tx);
    p->_tx_end_flag = FALSE;
    LeaveCriticalSection(&p->cs_tx);
    const BYTE ack[2] = {0xFE, 0xFE};
    auto start = std::chrono::steady_clock::now();
    lockw_logical_port(RM_NEXUS, PORT);
    BOOL sent = nexus_tx_write(p, 0, ack, 2);
    unlockw_logical_port(RM_NEXUS, PORT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_FALSE(sent);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 3000);
    EXPECT_TRUE(said("transmitter busy for 1000 ms: frame dropped"));
    EXPECT_EQ(events(NEXUS_EV_TX_DROPPED), 1);
}

// No format, a fifth port: refused with a warning, set-up answering TRUE so the record stays.
TEST_F(Nexus, SetUpWithoutAFormatOrBeyondTheRecordsIsRefused) {
    EXPECT_TRUE(setup(nx_, 0, PORT, ""));
    EXPECT_TRUE(said("Nexus: Pls. set port baud rate"));
    EXPECT_EQ(nexus_port_of(PORT), nullptr);
    for (LPORT port : {4, 5, 6, 7}) {
        std::string name = "NX" + std::to_string(port);
        ASSERT_TRUE(setup(make_router(name.c_str(), port), 0, port));
        EXPECT_NE(nexus_port_of(port), nullptr);
    }
    MEMIDX fifth = make_router("NX9", 9);
    EXPECT_TRUE(setup(fifth, 0, 9));
    EXPECT_TRUE(said("Nexus: no port record free for router NX9"));
    EXPECT_EQ(nexus_port_of(9), nullptr);
    EXPECT_TRUE(nexus_remove(9, fifth, TRUE));
    // A second router on a port with another format keeps the first one's.
    EXPECT_TRUE(setup(make_router("NX4B", 4), 0, 4, "9600/8/n/1"));
    EXPECT_TRUE(said("Nexus: port format conflict: (38400/8/n/1,9600/8/n/1) on port 4"));
    EXPECT_FALSE(said("FATAL"));
}

// Against the fake router on the real line: its node list, its answers to the queries, a change
// there, and output control's take carried out and reported back.
TEST_F(Nexus, FollowsTheFakeRouterAndTakesOnIt) {
    pty_.close_master();
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    FakePeer fake(ZEB_FAKE_NEXUS, {path, "1:12=5,2:300=7", "1000"},
                  std::string(getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp") +
                      "/fake_nexus.log");
    ASSERT_TRUE(fake.ready());
    ResetEvent(cfg_setup_wait_ctrl[1]);
    ASSERT_TRUE(setup(nx_, 0x6));
    out("012");
    out("300");
    SetEvent(cfg_setup_wait_ctrl[1]);
    ASSERT_TRUE(wait_until([&] { return carries("012") == "005"; }, 8000)) << fake.seen;
    EXPECT_TRUE(wait_until([&] { return carries("300") == "007"; }, 8000));
    fake.say("set 12 1500");
    ASSERT_TRUE(wait_until([&] { return carries("012") == "1500"; }, 5000));
    MEMIDX input = in("020");
    {
        // As output control calls it: inside the task's pass, under the port lock.
        lockw_logical_port(RM_NEXUS, PORT);
        nexus_take_event(CTE_REQUEST, PORT, nx_, get_router_output_index(nx_, "300", NT_SECONDARY),
                         1, &input, __FILE__, __LINE__);
        unlockw_logical_port(RM_NEXUS, PORT);
    }
    EXPECT_TRUE(fake.wait_for("rx 00 28 01 00 00 14 01 2C", 1, 5000)) << fake.seen;
    EXPECT_TRUE(wait_until([&] { return carries("300") == "020"; }, 5000));
    EXPECT_EQ(fake.count("tx nak"), 0u);
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
