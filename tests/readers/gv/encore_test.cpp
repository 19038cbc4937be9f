// The Encore reader: frames and the receiver's answers, the options and names, the session on a
// pty (subscriptions, queries, polls, destination status), takes, the serial send's retries and
// the device slots; the fake router's TCP line the outage tests rely on.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/fake_peer.h"
#include "readers/gv/encore_env.h"
#include "var/sysvar.h"

using namespace zeb_test;

namespace {

class Encore : public EncoreEnv {};

std::string bytes(const BYTE *b, WORD n) {
    return std::string(reinterpret_cast<const char *>(b), n);
}

// The receiver's answer to each byte string fed after a reset, joined.
std::string answers(const std::string &in, WORD device = 0) {
    GVRX &rx = encore_device[device].chan.rx;
    std::string out;
    for (unsigned char c : in) {
        GVRX_RESULT r = gvrx_byte(&rx, c, FALSE);
        if (r.ack != GVRX_NO_ACK) {
            BYTE a[4];
            out += bytes(a, gvrx_ack_bytes(r.ack, a));
        }
    }
    return out;
}

TEST_F(Encore, FrameCarriesSessionCounterAndChecksum) {
    BYTE f[64];
    WORD n = encore_frame_build(0, "RC\t", f, sizeof f);
    EXPECT_EQ(bytes(f, n), std::string("\x01R0000000000FFFFRC\t18\x04"));
    n = encore_frame_build(0, "RC\t", f, sizeof f);
    EXPECT_EQ(bytes(f, n).substr(0, 16), std::string("\x01R0000010000FFFF"));
    encore_device[0].pc.session_id = 0x2a;
    encore_device[0].pc.message_id = 0xFFFF;
    n = encore_frame_build(0, "BK\tE\tON\t", f, sizeof f);
    EXPECT_EQ(bytes(f, n).substr(0, 16), std::string("\x01R2affff0000FFFF"));
    n = encore_frame_build(0, "BK\tE\tON\t", f, sizeof f);
    EXPECT_EQ(bytes(f, n).substr(0, 8), std::string("\x01R2a0000"));
    EXPECT_EQ(encore_frame_build(0, std::string(1008, 'x').c_str(), f, sizeof f), 0);
}

TEST_F(Encore, ReceiverAnswersEveryFrame) {
    std::string good17 = frame("");
    std::string header16 = "\x01"
                           "R000001"
                           "0000FFF"
                           "E1\x04";
    std::string ok = frame("DQ\t:MON1\t0");
    // A frame whose checksum has a letter digit, sent with it in lower case.
    std::string low;
    for (char n = '0'; low.empty() && n <= '9'; n++) {
        std::string f = frame(std::string("DQ\t:MON") + n + "\t0");
        std::string cs = f.substr(f.size() - 3, 2);
        if (cs.find_first_of("ABCDEF") != std::string::npos) {
            low = f;
            for (size_t i = low.size() - 3; i < low.size() - 1; i++)
                low[i] = static_cast<char>(tolower(low[i]));
        }
    }
    ASSERT_FALSE(low.empty());
    struct Case {
        std::string in, answer;
        const char *what;
    } cases[] = {
        {good17, "\x06", "17 bytes: header and checksum, empty text"},
        {header16,
         "\x15"
         "75\x04",
         "16 bytes"},
        {"\x01" + std::string(1025, '0') + "\x04",
         "\x15"
         "71\x04",
         "1025 bytes"},
        {"\x04",
         "\x15"
         "77\x04",
         "EOT without SOH"},
        {"\x01R00000100" + ok,
         "\x15"
         "78\x04\x06",
         "SOH inside a message"},
        {ok.substr(0, ok.size() - 3) + "00\x04",
         "\x15"
         "75\x04",
         "wrong checksum"},
    };
    for (const Case &c : cases) {
        encore_transport_reset(0);
        EXPECT_EQ(answers(c.in), c.answer) << c.what;
    }
    encore_transport_reset(0);
    EXPECT_EQ(answers(low), "\x15"
                            "75\x04")
        << "lower-case checksum digits";
    // The message after the dropped one is the one stored.
    encore_transport_reset(0);
    answers("\x01R00000100" + frame("NY\tDS\t:MON1\t0"));
    ENCORE_RX_MSG_INFO info;
    ASSERT_EQ(encorea_receive_message(0, &info, 10), COMERR_OK);
    EXPECT_EQ(info.type, MSG_NY);
    EXPECT_STREQ(info.data_ptr, ":MON1\t0");
    // A router's negative answers reach the sender as what it asks for.
    GVRX &rx = encore_device[0].chan.rx;
    struct Nak {
        const char *in;
        GVRX_ACK_RCVD got;
    } naks[] = {{"\x15"
                 "71\x04",
                 RESEND_ABORT},
                {"\x15"
                 "72\x04",
                 RESEND_DELAY_FOREVER},
                {"\x15"
                 "75\x04",
                 RESEND_IMMED},
                {"\x15"
                 "80\x04",
                 NO_ACK_RCVD},
                {"\x06", MSG_OKAY}};
    for (const Nak &n : naks) {
        GVRX_ACK_RCVD got = NO_ACK_RCVD;
        for (const char *c = n.in; *c; c++) {
            GVRX_RESULT r = gvrx_byte(&rx, static_cast<BYTE>(*c), FALSE);
            if (r.received != NO_ACK_RCVD)
                got = r.received;
        }
        EXPECT_EQ(got, n.got) << n.in + 1;
    }
}

TEST_F(Encore, FullRingRefusesUntilAMessageIsTaken) {
    encore_transport_reset(0);
    std::string m = frame("KB\tE\tON\t");
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(answers(m), "\x06") << i;
    EXPECT_EQ(answers(m), "\x15"
                          "72\x04");
    ENCORE_RX_MSG_INFO info;
    ASSERT_EQ(encorea_receive_message(0, &info, 10), COMERR_OK);
    EXPECT_EQ(info.type, MSG_KB_E_ON);
    EXPECT_EQ(answers(m), "\x06");
}

TEST_F(Encore, MessageKindsAndErrorFields) {
    struct Case {
        const char *text;
        ENCORE_MSG type;
        const char *data;
    } cases[] = {{"RA\t", MSG_RA, ""},
                 {"KB\tE\tON\t", MSG_KB_E_ON, ""},
                 {"DQ\t:MON1\t0", MSG_DQ, ":MON1\t0"},
                 {"NY\tDS\t:MON1", MSG_NY, ":MON1"},
                 {"RN\t", MSG_RN, ""}};
    for (const Case &c : cases) {
        std::string stored = std::string("R2a00010001FFFF") + c.text;
        ENCORE_RX_MSG_INFO info = {};
        encore_message_parse(stored.c_str(), &info);
        EXPECT_EQ(info.type, c.type) << c.text;
        EXPECT_STREQ(info.data_ptr, c.data) << c.text;
        EXPECT_EQ(info.session_id, 0x2a);
        EXPECT_EQ(info.seq_flag, 1);
    }
    ENCORE_RX_MSG_INFO info = {};
    encore_message_parse("R2a00010000FFFFER\t8D\tSB\tno such dest\tx", &info);
    EXPECT_EQ(info.type, MSG_ER_XX_YY);
    EXPECT_EQ(info.error_code, 0x8D);
    EXPECT_STREQ(info.cmd, "SB");
    EXPECT_STREQ(info.error_desc, "no such dest");
    encore_message_parse("R2a00010000FFFFZZ\t", &info);
    EXPECT_EQ(info.type, MSG_OTHER);
}

TEST_F(Encore, OptionsSwitchSettingsAndReadThemBack) {
    auto value = [](const char *name) {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return std::string(buffer);
    };
    encore_variable_hdlr(SV_ENCORE_PARM, "QueryAllDest=on;UseSalvos=yes;");
    EXPECT_TRUE(encore_qd_all_flag);
    EXPECT_FALSE(encore_take_msg_TS);
    EXPECT_EQ(value("_READVAR_ENCORE_AUTOQUERY"), "yes");
    EXPECT_EQ(value("_READVAR_ENCORE_SALVO"), "");
    encore_variable_hdlr(SV_ENCORE_PARM, "area=A>ENCA|B>ENCB|;");
    EXPECT_EQ(encore_area_count, 2);
    EXPECT_STREQ(encore_get_router_area_name("B"), "ENCB");
    encore_variable_hdlr(SV_ENCORE_PARM, "area=A>ENCA|B>ENCB;");
    EXPECT_EQ(encore_area_count, 1);
    encore_variable_hdlr(SV_ENCORE_PARM, "area=A>SIXTEENCHARSXXXX|B>ENCB|;");
    EXPECT_EQ(encore_area_count, 1) << "an over-long alias is refused, not cut";
    EXPECT_TRUE(said("ENCORE: alias area name too long"));
    encore_variable_hdlr(SV_ENCORE_PARM, "SubscribeDelay=0;");
    EXPECT_EQ(encore_sb_delay, 10);
    EXPECT_EQ(value("_READVAR_ENCORE_QUERYTIME"), "0 mS");
    encore_variable_hdlr(SV_ENCORE_PARM, "connect_delay=900;");
    EXPECT_EQ(encore_device[3].connect_delay, 900);
    encore_variable_hdlr(SV_ENCORE_PARM, "ConnectDelay=2000;");
    for (ENCORE_DEVICE &d : encore_device)
        EXPECT_EQ(d.connect_delay, 0);
    EXPECT_TRUE(said("Encore:Connect delay too long"));
    encore_variable_hdlr(SV_ENCORE_PARM, "unique_source=ENABLE;subscribe_background=on");
    EXPECT_TRUE(encore_unique_sources);
    EXPECT_TRUE(encore_subscribe_background);
    EXPECT_EQ(value("_READVAR_ENCORE_SOURCE"), "combined");
}

TEST_F(Encore, NamesSplitWholeAndRefuseOverLongOnes) {
    char port[21], area[21];
    struct Split {
        const char *router, *port, *area;
    } splits[] = {{"P1", "P1", "&:::&"}, {"P1&A", "P1", "A"}, {"P1&", "P1", "&:::&"}};
    for (const Split &s : splits) {
        ASSERT_TRUE(rcl_get_port_area_name_from_router_name(s.router, port, area, 21)) << s.router;
        EXPECT_STREQ(port, s.port);
        EXPECT_STREQ(area, s.area);
    }
    encore_variable_hdlr(SV_ENCORE_PARM, "area=A>ENCA|;");
    ASSERT_TRUE(rcl_get_port_area_name_from_router_name("P1&A", port, area, 21));
    EXPECT_STREQ(area, "ENCA");
    char full[81] = "AREA:CAM9", a[9];
    EXPECT_TRUE(rcl_get_area_name(full, a, sizeof full));
    EXPECT_STREQ(full, "CAM9");
    EXPECT_STREQ(a, "AREA");
    char none[81] = "CAM9";
    EXPECT_TRUE(rcl_get_area_name(none, a, sizeof none));
    EXPECT_STREQ(none, "CAM9");
    EXPECT_STREQ(a, "");
    char longer[81] = "NINECHARS:CAM9";
    EXPECT_FALSE(rcl_get_area_name(longer, a, sizeof longer));
    char out[19];
    EXPECT_TRUE(encore_full_name("&:::&", "MON1", out, sizeof out));
    EXPECT_STREQ(out, ":MON1");
    EXPECT_TRUE(encore_full_name("A", "SEVENTEEN_CHARS_X", out, sizeof out) == FALSE);
    EXPECT_TRUE(encore_full_name("", "SEVENTEEN_CHARS_X", out, sizeof out));
    EXPECT_STREQ(out, ":SEVENTEEN_CHARS_X") << "18 characters go whole";
}

// The session: RC, the router's session id in every later frame, BK, the subscription sweep,
// the destination status it answers, then polls with every eighth a BK.
TEST_F(Encore, SessionSubscribesQueriesAndPolls) {
    MEMIDX p1 = make_router("P1");
    out(p1, "MON1");
    ASSERT_TRUE(setup(p1));
    const std::string status = ":MON1\t1\t0\t0\t:CAM9\t00000004\t0\t0";
    std::vector<std::string> sessions;
    auto texts = converse([&](const std::string &t) { return router_reply(t, status); },
                          [](const std::vector<std::string> &t) { return t.size() >= 14; });
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0], "RC\t");
    EXPECT_EQ(texts[1], "BK\tE\tON\t");
    EXPECT_EQ(texts[2], "SB\tDS\t:MON1");
    EXPECT_EQ(texts[3], "QD\t:MON1\t");
    int polls = 0, bks = 0;
    for (size_t i = 4; i < texts.size(); i++) {
        polls += texts[i] == "QD\t:MON1\t";
        bks += texts[i] == "BK\tE\tON\t";
    }
    EXPECT_GE(polls, 6);
    EXPECT_EQ(bks, 1) << "one poll in eight is BK";
    EXPECT_EQ(carried(p1, "MON1"), "CAM9");
    EXPECT_FALSE(said("FATAL"));
}

// A session started again from the poll (the router said RN) waits for the router's answer to
// RC as the first session does: a router slow to answer is not run over with BK and SB, nor is
// its answer taken for a stray one that starts the session yet again.
TEST_F(Encore, SessionOpenedAgainFromThePollWaitsForASlowAnswer) {
    MEMIDX p1 = make_router("P1");
    out(p1, "MON1");
    ASSERT_TRUE(setup(p1));
    const std::string status = ":MON1\t1\t0\t0\t:CAM9\t00000001\t0\t0";
    auto reply = [&](const std::string &t) { return router_reply(t, status); };
    auto polled = [](const std::vector<std::string> &t) {
        return std::count(t.begin(), t.end(), "QD\t:MON1\t") >= 3;
    };
    ASSERT_TRUE(polled(converse(reply, polled)));
    // Between two polls: the reader paces itself for the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty_.write(frame("RN\t", "2a"));
    auto opened = converse(
        [&](const std::string &t) { return t == "RC\t" ? "" : reply(t); },
        [](const std::vector<std::string> &t) { return !t.empty() && t.back() == "RC\t"; });
    ASSERT_FALSE(opened.empty());
    ASSERT_EQ(opened.back(), "RC\t");
    std::string early = next_frame(400);
    EXPECT_TRUE(early.empty()) << "sent before the router answered RC: " << text_of(early);
    pty_.write(frame("RA\t", "2a"));
    auto after = converse(reply, [](const std::vector<std::string> &t) {
        return std::find(t.begin(), t.end(), "QD\t:MON1\t") != t.end();
    });
    EXPECT_EQ(std::count(after.begin(), after.end(), "RC\t"), 0) << "the session started again";
    EXPECT_NE(std::find(after.begin(), after.end(), "QD\t:MON1\t"), after.end());
    EXPECT_FALSE(said("FATAL"));
}

TEST_F(Encore, SessionIdOfTheRouterIsCarriedAndErrorsReset) {
    MEMIDX p1 = make_router("P1");
    out(p1, "MON1");
    ASSERT_TRUE(setup(p1));
    std::string f = next_frame(8000);
    ASSERT_EQ(text_of(f), "RC\t");
    EXPECT_EQ(session_of(f), "00");
    pty_.write(frame("RA\t", "2a"));
    f = next_frame();
    EXPECT_EQ(text_of(f), "BK\tE\tON\t");
    EXPECT_EQ(session_of(f), "2a");
    pty_.write(frame("ER\t00\tBK\t", "2a"));
    EXPECT_EQ(text_of(next_frame()), "SB\tDS\t:MON1");
    EXPECT_EQ(text_of(next_frame()), "QD\t:MON1\t");
    pty_.write(frame("ER\t8D\tSB\tno such destination", "2a"));
    // The session starts again after the drain.
    f = next_frame(8000);
    EXPECT_EQ(text_of(f), "RC\t");
    EXPECT_EQ(session_of(f), "00");
}

TEST_F(Encore, DestinationStatusEntersLevelsAndAreas) {
    MEMIDX a = make_router("P1&A");
    MEMIDX b = make_router("P1&B");
    for (const char *o : {"MON1", "MON1[1]", "MON1[2]", "MON1[3]"})
        out(a, o);
    ASSERT_TRUE(setup(a));
    ASSERT_TRUE(setup(b));
    WORD dev = encore_device_of(a);
    ASSERT_LT(dev, MAX_ENCOREA);
    EXPECT_TRUE(encore_destination_status(dev, "A:MON1\t1\t0\t0\tA:CAM9\t00000004\t0\t0"));
    EXPECT_EQ(carried(a, "MON1"), "CAM9");
    EXPECT_EQ(carried(a, "MON1[3]"), "CAM9[3]");
    EXPECT_TRUE(encore_destination_status(dev, "A:MON1\t1\t0\t0\tA:CAM8\t00000006\t0\t0"));
    EXPECT_EQ(carried(a, "MON1"), "CAM9") << "two levels: only the outputs with levels";
    EXPECT_EQ(carried(a, "MON1[3]"), "CAM8[3]");
    EXPECT_EQ(carried(a, "MON1[2]"), "CAM8[2]");
    EXPECT_TRUE(encore_destination_status(dev, "A:MON1\t0\t"));
    EXPECT_FALSE(encore_destination_status(dev, ""));
    EXPECT_EQ(carried(a, "MON1[2]"), "CAM8[2]") << "an empty list changes nothing";
    // Malformed messages are dropped whole.
    for (const char *bad :
         {"A:MON1\t1\t0\t0\tA:CAM8\t0000000G\t0\t0", "A:MON1\t33\t0\t0\tA:CAM8\t00000001\t0\t0",
          "A:MON1\t1\t0\t0\tA:CAM8", "A:MON1"}) {
        EXPECT_FALSE(encore_destination_status(dev, bad)) << bad;
        EXPECT_EQ(carried(a, "MON1[2]"), "CAM8[2]") << bad;
    }
    encore_variable_hdlr(SV_ENCORE_PARM, "UniqueSource=on;");
    EXPECT_TRUE(encore_destination_status(dev, "A:MON1\t1\t0\t0\tB:CAM9\t00000001\t0\t0"));
    EXPECT_EQ(carried(a, "MON1"), "B-CAM9");
    EXPECT_EQ(carried(a, "MON1[1]"), "B-CAM9[1]");
    encore_variable_hdlr(SV_ENCORE_PARM, "UniqueSource=off;");
    EXPECT_TRUE(encore_destination_status(dev, "A:MON1\t1\t0\t0\tB:CAM9\t00000001\t0\t0"));
    EXPECT_EQ(carried(a, "MON1"), "CAM9");
}

TEST_F(Encore, TakesGoOutByFullNameOrAsSalvo) {
    MEMIDX p1 = make_router("P1");
    MEMIDX mon = out(p1, "MON1[3]");
    MEMIDX cam = in(p1, "CAM7[3]");
    MEMIDX salvo = out(p1, "~SALVO[1]");
    MEMIDX s1 = in(p1, "SALVO1[1]");
    MEMIDX longer = out(p1, "EIGHTEEN_CHARS_XXX[1]");
    ASSERT_TRUE(setup(p1));
    auto take = [&](MEMIDX o, MEMIDX i) {
        encore_take_event(0, PORT, p1, o, 1, &i, __FILE__, __LINE__);
    };
    std::thread taker([&] {
        take(mon, cam);
        take(salvo, s1);
        take(longer, cam);
        encore_variable_hdlr(SV_ENCORE_PARM, "UseSalvos=on;");
        take(mon, cam);
    });
    std::vector<std::string> takes;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (takes.size() < 3 && std::chrono::steady_clock::now() < until) {
        std::string t = text_of(next_frame(500));
        if (t.rfind("T", 0) == 0)
            takes.push_back(t);
    }
    taker.join();
    ASSERT_EQ(takes.size(), 3u);
    EXPECT_EQ(takes[0], "TA\t\t:MON1\t1\t:CAM7\t00000004\t");
    EXPECT_EQ(takes[1], "TS\t\tSALVO1\t");
    EXPECT_EQ(takes[2], "TS\t\tCAM7\t");
    EXPECT_TRUE(said("ENCORE: dest name too long"));
}

// The serial send: NAK 71 stops after one transmission, each 72 starts the count of three
// again, three transmissions without an answer end with the time-out flag.
TEST_F(Encore, SerialSendRetriesAsTheRouterAsks) {
    ENCORE_DEVICE &d = encore_device[0];
    d.pc.logical_port = PORT;
    d.build = &encorea_build;
    __atomic_store_n(&d.run, TRUE, __ATOMIC_RELEASE); // as while a task runs
    WORD port = ENCORE_NONE;
    ASSERT_TRUE(encore_install(encorea_build, 0, NULL_MEMIDX, &port, 0, "9600/8/n/1", 0));
    auto ports = [&](WORD p) {
        encore_hardware_lockw(0);
        d.hw.main = d.hw.backup = d.hw.current = p;
        encore_hardware_unlockw(0);
    };
    ports(port);
    AsyncEnableInterrupt(PORT, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    struct Case {
        std::vector<std::string> replies; // one per transmission; "" none
        int transmissions;
        bool timeout;
    } cases[] = {
        {{"\x15"
          "71\x04"},
         1,
         false},
        {{"", "", ""}, 3, true},
        {{"\x15"
          "72\x04",
          "\x15"
          "72\x04",
          "", ""},
         4,
         true},
        {{"\x15"
          "75\x04",
          "\x06"},
         2,
         false},
    };
    for (const Case &c : cases) {
        int seen = 0;
        std::thread router([&] {
            for (const std::string &r : c.replies) {
                if (next_frame(3000, false).empty())
                    return;
                seen++;
                if (!r.empty())
                    pty_.write(r);
            }
            if (!next_frame(1500, false).empty())
                seen++;
        });
        COMERR r = encorea_send_message(0, "QD\t:MON1\t", 0, 0);
        router.join();
        EXPECT_EQ(seen, c.transmissions) << c.replies.size();
        EXPECT_EQ((r & COMERR_TIMEOUT) != 0, c.timeout) << c.replies.size();
    }
    EXPECT_TRUE(encore_uninstall(encorea_build, 0, port));
    ports(ENCORE_NONE);
}

TEST_F(Encore, DevicesShareSlotsByPortNameAndFreeThemWithTheLastArea) {
    MEMIDX a = make_router("P1&A");
    MEMIDX b = make_router("P1&B");
    ASSERT_TRUE(setup(a));
    ASSERT_TRUE(setup(b));
    EXPECT_EQ(encore_device_of(a), encore_device_of(b));
    MEMIDX c = make_router("P2&C");
    EXPECT_FALSE(setup(c));
    EXPECT_TRUE(said("ENCORE: port name conflict - setup ignored"));
    // A second router whose area (through its alias) is already on the device.
    MEMIDX again = make_router("P1&A2");
    encore_variable_hdlr(SV_ENCORE_PARM, "area=A2>A|;");
    EXPECT_FALSE(setup(again));
    EXPECT_TRUE(said("ENCORE: area already created"));
    encore_area_count = 0;
    std::vector<PtyPair> lines(4);
    std::vector<MEMIDX> others;
    for (LPORT port = 4; port <= 7; port++) {
        ASSERT_TRUE(line(port, lines[port - 4]));
        MEMIDX r = make_router(("Q" + std::to_string(port)).c_str(), RM_ENCOREA, port);
        others.push_back(r);
        EXPECT_EQ(setup(r, port), port < 7) << port;
    }
    EXPECT_TRUE(said("ENCORE: install too many ports"));
    WORD dev = encore_device_of(a);
    EXPECT_TRUE(encorea_remove(PORT, a, TRUE));
    EXPECT_NE(__atomic_load_n(&encore_device[dev].task_no, __ATOMIC_ACQUIRE), NULL_TASK);
    EXPECT_TRUE(encorea_remove(PORT, b, TRUE));
    EXPECT_EQ(__atomic_load_n(&encore_device[dev].task_no, __ATOMIC_ACQUIRE), NULL_TASK);
    EXPECT_EQ(encore_device[dev].pc.type, ENCORE_NONE);
    EXPECT_TRUE(setup(others[3], 7)) << "the freed slot is handed out again";
    std::erase_if(bound_, [&](auto &p) { return p.second == a || p.second == b; });
    EXPECT_FALSE(said("FATAL"));
}

} // namespace

namespace {

// What arrives on a connection within ms, as the frames' texts.
std::vector<std::string> texts_on(int fd, int ms) {
    std::string bytes = read_n(fd, 4096, ms);
    std::vector<std::string> texts;
    for (size_t at = 0; (at = bytes.find('\x01', at)) != std::string::npos;) {
        size_t eot = bytes.find('\x04', at);
        if (eot == std::string::npos)
            break;
        texts.push_back(bytes.substr(at + 16, eot - at - 18));
        at = eot;
    }
    return texts;
}

// The TCP row: the connection test goes to port 12345 of the router's address; a further area
// of the device with other addresses moves the device to them; a send never waits for an
// acknowledgement.
TEST_F(Encore, TcpDeviceConnectsTestsTheLinkAndMovesToNewAddresses) {
    ASSERT_TRUE(start_tcp());
    int first = listen_on("127.0.0.35", 12345);
    int second = listen_on("127.0.0.36", 12345);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    MEMIDX a = make_router("NET&A", RM_ENCOREE, 0);
    MEMIDX b = make_router("NET&B", RM_ENCOREE, 1);
    out(a, "MON1");
    EXPECT_FALSE(setup(a, 0, 0, 0, RM_ENCOREE));
    EXPECT_TRUE(said("ENCORE: invalid IP address - setup ignored"));
    ASSERT_TRUE(setup(a, 0, 0x7F000023, 0, RM_ENCOREE));
    int c1 = accept_within(first, 5000);
    ASSERT_GE(c1, 0);
    std::vector<std::string> t = texts_on(c1, 1500);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], "RD\t");
    // Nothing acknowledges on TCP: a send returns as soon as it is written.
    WORD dev = encore_device_of(a);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(encoree_send_message(dev, "BK\tE\tON\t", 0, 0), COMERR_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    ASSERT_TRUE(setup(b, 1, 0x7F000024, 0, RM_ENCOREE));
    EXPECT_EQ(encore_device_of(b), dev) << "one device by its port name";
    int c2 = accept_within(second, 15000);
    ASSERT_GE(c2, 0) << "the task moves to the new address";
    t = texts_on(c2, 1500);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], "RD\t");
    for (int fd : {c1, c2, first, second})
        close(fd);
    EXPECT_FALSE(said("FATAL"));
}

} // namespace

namespace {

// QueryAllDest: the whole map asked at once after BK, then the sweep subscribes only; a name the
// router cannot take whole is refused, never cut; a new output is subscribed and queried at once.
TEST_F(Encore, QueryAllDestSweepAndNewOutputs) {
    encore_variable_hdlr(SV_ENCORE_PARM, "QueryAllDest=on;");
    MEMIDX p1 = make_router("P1");
    out(p1, "MON1");
    out(p1, "EIGHTEEN_CHARS_XXX");
    ASSERT_TRUE(setup(p1));
    const std::string status = ":MON1\t1\t0\t0\t:CAM9\t00000001\t0\t0";
    bool made = false;
    auto texts = converse(
        [&](const std::string &t) {
            if (t == "SB\tDS\t:MON1" && !made) {
                made = true;
                out(p1, "MON2");
            }
            return router_reply(t, status);
        },
        [](const std::vector<std::string> &t) {
            return std::find(t.begin(), t.end(), "QD\t:MON2\t") != t.end();
        });
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[1], "BK\tE\tON\t");
    EXPECT_EQ(texts[2], "BK\tD\t");
    EXPECT_EQ(texts[3], "QD\t");
    EXPECT_EQ(texts[4], "SB\tDS\t:MON1");
    // The new output's subscription and query go out together.
    auto qd2 = std::find(texts.begin(), texts.end(), "QD\t:MON2\t");
    ASSERT_NE(qd2, texts.end());
    ASSERT_NE(qd2, texts.begin());
    EXPECT_EQ(*(qd2 - 1), "SB\tDS\t:MON2");
    for (const std::string &t : texts)
        EXPECT_EQ(t.find("EIGHTEEN"), std::string::npos) << t;
    EXPECT_TRUE(said("ENCORE: dest name too long"));
    EXPECT_EQ(carried(p1, "MON1"), "CAM9");
}

} // namespace

namespace {

// On a standby unit the task only watches the changeover; active again, it starts a session.
TEST_F(Encore, StandbyUnitSendsNothingAndActiveAgainStartsOver) {
    MEMIDX p1 = make_router("P1");
    out(p1, "MON1");
    ASSERT_TRUE(setup(p1));
    const std::string status = ":MON1\t1\t0\t0\t:CAM9\t00000001\t0\t0";
    auto reply = [&](const std::string &t) { return router_reply(t, status); };
    auto polled = [](const std::vector<std::string> &t) {
        return t.size() >= 5 && t.back() == "QD\t:MON1\t";
    };
    ASSERT_TRUE(polled(converse(reply, polled)));
    xover_make(FALSE);
    // What was under way ends; then nothing for a while.
    converse(
        reply, [](const std::vector<std::string> &) { return false; }, 1500);
    EXPECT_TRUE(converse(
                    reply, [](const std::vector<std::string> &) { return false; }, 2000)
                    .empty());
    xover_make(TRUE);
    auto again = converse(
        reply, [](const std::vector<std::string> &t) { return !t.empty() && t.back() == "RC\t"; });
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), "RC\t");
}

} // namespace

namespace {

std::string encore_frame(const std::string &text, unsigned counter) {
    char header[16];
    snprintf(header, sizeof header, "R00%04x0000FFFF", counter & 0xFFFF);
    return encore_wrap(header + text);
}

// Whether a child process has ended (a zombie until it is waited for).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t at = line.rfind(')');
    return at == std::string::npos || at + 2 >= line.size() || line[at + 2] == 'Z';
}

int connect_at(const char *address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The fake router behind the outage tests: a connection reset while it still answers frames
// (a relay closing with the fake's answers unread) must leave it listening, or every later
// connection of the reader finds nobody and the reader looks as if it never read again.
TEST(EncoreFake, AConnectionResetUnderItsAnswersLeavesItServingTheNextOne) {
    char log[] = "/tmp/zeb-fake-encore-XXXXXX";
    close(mkstemp(log));
    FakePeer fake(ZEB_FAKE_ENCORE, {"tcp", "127.0.0.34", ":MON1=:CAM7"}, log);
    ASSERT_EQ(fake.port, 12345) << fake.seen;
    int c = connect_at("127.0.0.34", 12345);
    ASSERT_GE(c, 0);
    std::string rc = encore_frame("RC\t", 0);
    ASSERT_EQ(write(c, rc.data(), rc.size()), static_cast<ssize_t>(rc.size()));
    pollfd p = {c, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the fake answers RC";
    // Its answer left unread, several frames and at once the reset: the fake takes them after
    // the reset and writes an answer to each on the reset connection.
    std::string burst;
    for (unsigned i = 1; i <= 4; i++)
        burst += encore_frame(i % 2 ? "QD\t:MON1\t" : "BK\tE\tON\t", i);
    ASSERT_EQ(write(c, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    linger hard = {1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(c);
    // Until it took all five frames, or ended.
    for (int i = 0; i < 250 && fake.count("rx ") < 5 && !ended(fake.pid); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(ended(fake.pid)) << "the fake ended on the reset:\n" << fake.seen;
    int again = -1;
    for (int i = 0; i < 50 && again < 0; i++) {
        again = connect_at("127.0.0.34", 12345);
        if (again < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(again, 0) << "nobody listens after the reset:\n" << fake.seen;
    std::string qd = encore_frame("QD\t:MON1\t", 0);
    ASSERT_EQ(write(again, qd.data(), qd.size()), static_cast<ssize_t>(qd.size()));
    EXPECT_NE(read_n(again, 40, 5000).find(":CAM7"), std::string::npos) << fake.seen;
    close(again);
    unlink(log);
}
