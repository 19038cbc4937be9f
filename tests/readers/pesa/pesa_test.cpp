// The PESA serial reader against the far end of a pty: the start-up sequence and the bytes of
// its requests, status and change replies into the router model, the receiver's drop rules,
// takes and their replies, options, the link loss and the CTS rule of logical port 0.
#include <chrono>
#include <string>
#include <vector>

#include "readers/pesa/pesa_env.h"
#include "router/roc.h"
#include "router/xpt.h"
#include "var/named.h"

using namespace zeb_test;

namespace {

class Pesa : public PesaEnv {
protected:
    static std::string variable(const char *name) {
        char value[100] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
        return value;
    }
    // A router that answers every message with a no-change reply.
    static std::string no_change(const std::string &) { return frame("*D*N"); }
    // The inputs the output's control has read from its expression; "" before its first read.
    // Only a change from what it has read asks for a take.
    std::string control_read(const char *output) {
        MEMIDX o = get_router_output_index(r_, output, NT_SECONDARY);
        MEMIDX inputs[16];
        WORD n = 0;
        router_control_queue_lock();
        const VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(o));
        if (v && v->state == ROCS_EVALUATED && v->inputs)
            n = router_xpt_map_extract(r_, v->inputs, inputs, 16);
        router_control_queue_unlock();
        return input_names(inputs, n);
    }
};

TEST_F(Pesa, StartupSendsUrdUd1UrdThenRequestsTheNewOutputs) {
    setup_with({"005[1]", "1005[1]"});
    std::vector<std::string> sent =
        converse(no_change, [](const std::vector<std::string> &m) { return m.size() >= 8; });
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(hex(sent[0]), "55 52 44 3E 3B 0D 0A"); // URD
    EXPECT_EQ(hex(sent[1]), "55 44 31 3C 3A 0D 0A"); // UD1
    EXPECT_EQ(hex(sent[2]), "55 52 44 3E 3B 0D 0A");
    std::vector<std::string> hexes;
    for (const std::string &m : sent)
        hexes.push_back(hex(m));
    EXPECT_NE(std::find(hexes.begin(), hexes.end(), "59 30 30 35 3E 3E 0D 0A"), hexes.end());
    EXPECT_NE(std::find(hexes.begin(), hexes.end(), "59 41 30 35 3F 3F 0D 0A"), hexes.end());
}

// A status reply is its output, ceil(n/2) skipped characters and n inputs; other lengths and
// lower-case letters change nothing. The last frame shows every earlier one was handled.
TEST_F(Pesa, StatusRepliesSetTheLevelsTheirLengthAllows) {
    setup_with({"005[1]", "005[2]", "1005[1]"});
    ASSERT_TRUE(say(frame("005X012013")));
    ASSERT_TRUE(wait_until([&] { return carries("005[2]") == "013[2]"; }));
    EXPECT_EQ(carries("005[1]"), "012[1]");
    // Each frame is followed by one that shows it was handled: a router answers one request at
    // a time, and the ring holds three frames.
    int mark = 40;
    for (const char *f : {"005X07707", "005X0770777", "a05X099", "A05X012"}) {
        std::string sentinel = "0" + std::to_string(++mark);
        ASSERT_TRUE(say(frame(f) + frame("005X" + sentinel + "045")));
        ASSERT_TRUE(wait_until([&] { return carries("005[1]") == sentinel + "[1]"; })) << f;
    }
    EXPECT_EQ(carries("1005[1]"), "012[1]");
    EXPECT_EQ(get_router_input_index(r_, "077[1]", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(get_router_input_index(r_, "099[1]", NT_SECONDARY), NULL_MEMIDX);
    // A bad checksum is dropped, and the line after it is read.
    std::string bad = frame("005X055056");
    bad[bad.size() - 3] ^= 1;
    ASSERT_TRUE(say(bad + frame("005X066067")));
    ASSERT_TRUE(wait_until([&] { return carries("005[1]") == "066[1]"; }));
    EXPECT_EQ(get_router_input_index(r_, "055[1]", NT_SECONDARY), NULL_MEMIDX);
}

// The receiver on its own: what leaves it idle, what puts it in the error state until the line
// ends, and what ends a frame.
TEST_F(Pesa, ReceiverDropRules) {
    struct Case {
        const char *bytes;
        int state; // after the bytes
        int posts; // frames ended
    } cases[] = {
        {"05\r", PRXS_IDLE, 0}, // two characters: the checksum pair alone
        {"5\r", PRXS_ERROR, 0}, // one digit
        {"*Q", PRXS_ERROR, 0},  // a change header with a letter other than M or D
        {"*MD*\r", PRXS_IDLE, 0}, {"?", PRXS_ERROR, 0},
        {"N\n", PRXS_IDLE, 0}, // a take reply with no take in flight
    };
    static PESA_PORT p;
    for (const Case &c : cases) {
        memset(static_cast<void *>(&p), 0, sizeof p);
        int posts = 0;
        for (const char *b = c.bytes; *b; b++)
            posts += pesaa_rx_byte(&p, static_cast<BYTE>(*b)) >= 0;
        EXPECT_EQ(p._rx_state, c.state) << c.bytes;
        EXPECT_EQ(posts, c.posts) << c.bytes;
    }
    memset(static_cast<void *>(&p), 0, sizeof p);
    std::string good = frame("005X012");
    int post = -1;
    for (char b : good)
        if (int r = pesaa_rx_byte(&p, static_cast<BYTE>(b)); r >= 0)
            post = r;
    EXPECT_EQ(post, 3);
    EXPECT_EQ(p.rx_buf[p._rx_put2].bytecount, 8); // seven characters and the CR
}

TEST_F(Pesa, ChangeRepliesSetEveryLevelWithAnInput) {
    setup_with({"005[1]", "005[2]", "006[1]", "006[2]", "007[1]"});
    ASSERT_TRUE(say(frame("*D*(5,X,12,A,13,B)(6,X,0,A,13,B)")));
    ASSERT_TRUE(wait_until([&] { return carries("006[2]") == "013[2]"; }));
    EXPECT_EQ(carries("005[1]"), "012[1]");
    EXPECT_EQ(carries("005[2]"), "013[2]");
    EXPECT_EQ(carries("006[1]"), "");
    // A malformed header leaves reception working; a group of 33 inputs is dropped whole.
    std::string big = "*D*(7,X";
    for (int i = 0; i < 33; i++)
        big += ",20,A";
    big += ")";
    ASSERT_TRUE(say("*Q\r\n" + frame(big) + frame("007X021")));
    ASSERT_TRUE(wait_until([&] { return carries("007[1]") == "021[1]"; }));
    EXPECT_EQ(get_router_input_index(r_, "020[1]", NT_SECONDARY), NULL_MEMIDX);
}

// The take of 012 to 005 on level 1 of a two-level router; "G" ends it and the next request
// follows UD1TIME later; "N" keeps it in flight, so a status reply then is not read. Fast
// requests are off: with a new output still queued they send the next UD1 at once.
TEST_F(Pesa, TakesAndTheirReplies) {
    setup_with({"005[1]"}, "PESA:FASTREQ=off");
    in("012[1]");
    converse(no_change, [](const std::vector<std::string> &m) { return m.size() >= 3; });
    ASSERT_TRUE(router_control_setup("PS", "005[1]", "sv(*RE,ROC_TAKE)009[1]"));
    ASSERT_TRUE(say(frame("005X009013")));
    ASSERT_TRUE(wait_until([&] { return carries("005[1]") == "009[1]"; }));
    // The reply is applied before the control is read in the same call: 012 set in between
    // would be its first read and ask for nothing.
    ASSERT_TRUE(wait_until([&] { return control_read("005[1]") == "009[1]"; }));
    ASSERT_TRUE(router_control_setup("PS", "005[1]", "sv(*RE,ROC_TAKE)012[1]"));
    ASSERT_TRUE(say(frame("005X009013")));
    std::string take;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (take.rfind("H", 0) != 0 && std::chrono::steady_clock::now() < until) {
        take = next_message(200);
        if (!take.empty() && take[0] != 'H')
            say(frame("*D*N"));
    }
    ASSERT_EQ(hex(take), "48 30 30 35 30 31 32 32 35 35 30 3C 0D 0A");
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(say("N"));
    ASSERT_TRUE(say(frame("005X044013")));
    std::string after = next_message(3000);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent)
                   .count();
    EXPECT_FALSE(after.empty());
    EXPECT_GE(gap, 450) << hex(after);
    EXPECT_EQ(get_router_input_index(r_, "044[1]", NT_SECONDARY), NULL_MEMIDX);
}

TEST_F(Pesa, OptionsAndWhatTheyPublish) {
    ASSERT_TRUE(setup(r_));
    struct Case {
        const char *text, *variable, *value;
    } cases[] = {
        {"PESA:TXTIME=300", "PESA-UD1TIME", "300 mS"},
        {"PESA:TXTIME=1000;UD1TIME=2000", "PESA-UD1TIME", "1000 mS"},
        {"PESA:TXTIME=20", "PESA-TXTIME", "1000 mS"},
        {"PESA:OUTPUTS-CREATE=all;OUTPUTS-CREATE=known", "PESA-OUTPUTS", "known"},
        {"pesa:TXTIME=400", "PESA-TXTIME", "1000 mS"},
        {"PESA:LEVELS=4;", "PESA-LEVELS", "4 levels"},
    };
    for (const Case &c : cases) {
        pesaa_paramset_fnc(PORT, c.text);
        EXPECT_EQ(variable(c.variable), c.value) << c.text;
    }
    EXPECT_FALSE(pesaa_settings.create_all_outputs);
    EXPECT_EQ(pesaa_settings.tx_time, 1000);
}

// With UD1 polling on and no frame for TXTIME x 3 + 20000 ms, the link is lost: a URD is due,
// and is sent only once frames come again.
TEST_F(Pesa, SilenceSetsTheLinkLost) {
    static PESA_PORT p;
    memset(static_cast<void *>(&p), 0, sizeof p);
    p.use_ud1 = TRUE;
    p.family = &pesaa_family;
    pesaa_family.after_frames(&p, 22999);
    EXPECT_FALSE(p.reset);
    pesaa_family.after_frames(&p, 1);
    EXPECT_TRUE(p.reset);
    EXPECT_EQ(p.rx_timeout, 20000);
}

// A second router on the port and a fifth port are refused with a warning and kept as records.
TEST_F(Pesa, RoutersBeyondThePortOrTheRecordsAreRefused) {
    ASSERT_TRUE(setup(r_));
    MEMIDX second = make_router("PS2");
    EXPECT_TRUE(setup(second, PORT, FALSE));
    EXPECT_EQ(pesaser_port_of(&pesaa_family, PORT)->device_index, r_);
    std::vector<MEMIDX> more;
    for (LPORT port : {4, 5, 6, 7}) {
        MEMIDX r = make_router(("PX" + std::to_string(port)).c_str(), port);
        EXPECT_TRUE(setup(r, port));
        more.push_back(r);
    }
    EXPECT_EQ(pesaser_port_of(&pesaa_family, 7), nullptr);
    EXPECT_NE(pesaser_port_of(&pesaa_family, 6), nullptr);
}

// An output the full event queue refuses is not taken, so the router model offers it again on
// its next look-up; once the task has moved the queue on it is taken, and it waits for room in
// the full new-output queue, which the requests make, rather than being dropped. The task is
// held while the queue fills.
TEST_F(Pesa, AnOutputTheFullQueueRefusesIsTakenWhenOfferedAgain) {
    auto name = [](int i) {
        return std::to_string(i % 1000) + "[" + std::to_string(i / 1000 + 1) + "]";
    };
    ResetEvent(cfg_setup_wait_ctrl[1]);
    ASSERT_TRUE(setup(r_));
    for (int i = 0; i < PESA_QUEUE_SIZE; i++)
        ASSERT_TRUE(output_taken(out(name(i).c_str()))) << i;
    MEMIDX refused = out(name(PESA_QUEUE_SIZE).c_str());
    EXPECT_FALSE(output_taken(refused));
    SetEvent(cfg_setup_wait_ctrl[1]);
    ASSERT_TRUE(wait_until([&] {
        if (!output_taken(refused))
            out(name(PESA_QUEUE_SIZE).c_str());
        return output_taken(refused);
    }));
    PESA_PORT *p = pesaser_port_of(&pesaa_family, PORT);
    ASSERT_NE(p, nullptr);
    auto waiting = [p] {
        EnterCriticalSection(&p->cs_events);
        WORD events = p->event_count;
        LeaveCriticalSection(&p->cs_events);
        return events;
    };
    converse(no_change, [&](const std::vector<std::string> &) {
        return reader_output_word(refused, PESA_INFO_QUEUED) != 0;
    });
    EXPECT_NE(reader_output_word(refused, PESA_INFO_QUEUED), 0);
    EXPECT_EQ(waiting(), 0);
}

// On logical port 0 nothing is sent while CTS is absent, unless the debug flag says otherwise.
TEST_F(Pesa, CtsRuleOfPortZero) {
    static PESA_PORT p;
    memset(static_cast<void *>(&p), 0, sizeof p);
    p.family = &pesaa_family;
    p.logical_port = 0;
    static WORD status = 0;
    pesaser_port_status = [](LPORT, WORD) { return status; };
    EXPECT_FALSE(pesaser_tx_write(&p, "UD1", 3));
    debug_flag[6] = TRUE;
    // Let through, the write then meets the port that is not installed.
    pesaser_tx_write(&p, "UD1", 3);
    debug_flag[6] = FALSE;
    pesaser_port_status = AsyncGetPortStatus;
    EXPECT_FALSE(pesaser_tx_write(&p, std::string(512, 'x').c_str(), 512));
}

} // namespace
