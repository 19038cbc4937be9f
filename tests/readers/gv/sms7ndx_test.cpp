// The Indexed Native reader on a pty: the transport's frames and answers, the options, the
// device numbers, the poll cycle (start sequence, steady passes, name requests, change flags),
// destination status into crosspoints, and the takes by index or by name. The router's end of
// the line is written here from the protocol's layout: SOH, "N0", text, the two's complement
// of the byte sum from "N" on as two upper-case digits, EOT; ACK 06, NAK 15 code EOT.
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "core/settings.h"
#include "readers/gv/sms7ndx/sms7ndx.h"
#include "readers/reader_env.h"
#include "support/pty.h"
#include "var/sysvar.h"

using namespace zeb_test;

namespace {

class Sms7ndx : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(sms7ndx_register());
        ASSERT_TRUE(sms7ndxa_init());
        sms7ndx_polltime = 40;
        sms7ndx_namereqtime = 0;
        sms7ndx_take_msg_TA = FALSE;
        ASSERT_TRUE(line(PORT, pty_));
        r_ = make_router("R7");
        forget_output();
    }
    void TearDown() override {
        for (MEMIDX r : bound_)
            sms7ndxa_remove(0, r, TRUE);
        RouterEnv::TearDown();
    }
    static bool line(LPORT port, PtyPair &pty) {
        char path[256] = "";
        return comasync_port_path(port, path, sizeof path) && pty.open_at("", path);
    }
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_SMS7NDXA;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_SMS7NDXA, port), r, TRUE, sms7ndxa_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT) {
        BOOL ok = sms7ndxa_setup(port, 0, 0, 0, 0, "", RM_SMS7NDXA, r, TRUE);
        if (ok)
            bound_.push_back(r);
        return ok;
    }
    MEMIDX out(const char *name) {
        return create_router_output(r_, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                    CM_CREATE_NEW, NULL_MEMIDX);
    }
    MEMIDX in(const char *name) {
        return create_router_input(r_, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    }
    static std::string frame(const std::string &text) {
        std::string body = "N0" + text;
        unsigned sum = 0;
        for (unsigned char c : body)
            sum += c;
        char cs[3];
        snprintf(cs, sizeof cs, "%02X", (256 - (sum & 0xFF)) & 0xFF);
        return "\x01" + body + cs + "\x04";
    }
    // The router's link layer: every frame the reader sends is acknowledged as it arrives, by a
    // thread of its own above the unit's tasks, as a router's own line handling would; the
    // test's side of the conversation takes the texts from it in turn. The reader allows a
    // late answer but resends a frame whose acknowledgement is 500 ms late and resets after
    // three, so the acknowledgement must not wait for a test thread that a loaded machine
    // holds off. Where real-time priority is refused the thread runs at its own.
    void link_run(std::stop_token stop) {
        sched_param top = {};
        top.sched_priority = sched_get_priority_max(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &top);
        std::string pending;
        while (!stop.stop_requested()) {
            pending += pty_.read(1, 50);
            for (;;) {
                // Bytes outside a frame are the reader's answers to the test's frames.
                size_t soh = pending.find('\x01');
                if (soh == std::string::npos) {
                    pending.clear();
                    break;
                }
                size_t eot = pending.find('\x04', soh);
                if (eot == std::string::npos) {
                    pending.erase(0, soh);
                    break;
                }
                std::string f = pending.substr(soh, eot + 1 - soh);
                pending.erase(0, eot + 1);
                pty_.write("\x06");
                {
                    std::lock_guard<std::mutex> hold(link_mutex_);
                    link_texts_.push_back(f.size() >= 6 ? f.substr(3, f.size() - 6) : "");
                }
                link_arrived_.notify_one();
            }
        }
    }
    // The text of the next frame the reader sends, acknowledged; "" when none within ms.
    std::string next_text(int ms = 3000) {
        if (!link_.joinable())
            link_ = std::jthread([this](std::stop_token stop) { link_run(stop); });
        std::unique_lock<std::mutex> hold(link_mutex_);
        if (!link_arrived_.wait_for(hold, std::chrono::milliseconds(ms),
                                    [this] { return !link_texts_.empty(); }))
            return "";
        std::string t = link_texts_.front();
        link_texts_.pop_front();
        return t;
    }
    // Answers every request as a router with no crosspoints does until done is true.
    std::vector<std::string>
    converse(const std::function<bool(const std::vector<std::string> &)> &done,
             const std::function<std::string(const std::string &)> &extra = nullptr,
             int ms = 20000) {
        std::vector<std::string> texts;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done(texts) && std::chrono::steady_clock::now() < until) {
            std::string t = next_text(200);
            if (t.empty())
                continue;
            texts.push_back(t);
            std::string r = extra ? extra(t) : "";
            if (r.empty())
                r = t.rfind("BK", 0) == 0   ? "ER\t00\tBK\t"
                    : t.rfind("QJ", 0) == 0 ? "ER\t00\tQJ\t"
                    : t.rfind("QA", 0) == 0 ? "ER\t00\tQA\t"
                                            : "ER\t00\tQJ\t";
            pty_.write(frame(r));
        }
        return texts;
    }

    PtyPair pty_;
    std::mutex link_mutex_;
    std::condition_variable link_arrived_;
    std::deque<std::string> link_texts_;
    std::jthread link_; // after pty_: ends before the line closes
    MEMIDX r_ = NULL_MEMIDX;
    std::vector<MEMIDX> bound_;
};

TEST_F(Sms7ndx, FramesAndAnswers) {
    BYTE f[64];
    WORD n = sms7ndx_frame_build("BK\tE\tON\t", f, sizeof f);
    const BYTE want[] = {0x01, 0x4E, 0x30, 0x42, 0x4B, 0x09, 0x45,
                         0x09, 0x4F, 0x4E, 0x09, 0x46, 0x38, 0x04};
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f), n),
              std::string(reinterpret_cast<const char *>(want), sizeof want));
    const char take[] = "N0TI\t000F\t000C";
    EXPECT_EQ(gvrx_checksum(reinterpret_cast<const BYTE *>(take), sizeof take - 1), 0x2A);
    // The receiver answers a good frame with ACK and a bad checksum with NAK 75; the message
    // is typed by its prefix with the sequence character.
    std::string good = frame("JQ\t0004\t0\t"), bad = good;
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    GVRX &rx = sms7ndx_device[0].rx;
    std::string out;
    for (unsigned char c : bad + good) {
        GVRX_RESULT r = gvrx_byte(&rx, c, FALSE);
        if (r.ack != GVRX_NO_ACK) {
            BYTE a[4];
            out += std::string(reinterpret_cast<char *>(a), gvrx_ack_bytes(r.ack, a));
        }
    }
    EXPECT_EQ(out, "\x15"
                   "75\x04\x06");
    SMS7_RX_MSG_INFO info;
    ASSERT_EQ(sms7ndxa_receive_message(0, &info, 10), 0u);
    EXPECT_EQ(info.type, MSG7_DQ);
    EXPECT_EQ(info.seq_flag, '0');
    EXPECT_STREQ(info.data_ptr, "0004\t0\t");
    struct Kind {
        const char *text;
        SMS7_MSG type;
    } kinds[] = {{"N1NQ\tD\t1", MSG7_NQID},         {"N0NQ\tS\t1", MSG7_NQIS},
                 {"N0ER\t00\tQJ\t", MSG7_ER_00_QD}, {"N0KB\tF\t0010", MSG7_KB_F_xxxx},
                 {"N0ER\t93\tTJ\t", MSG7_ER_43_TD}, {"N0XX", MSG7_OTHER}};
    for (const Kind &k : kinds) {
        sms7ndx_message_parse(k.text, &info);
        EXPECT_EQ(info.type, k.type) << k.text + 2;
    }
}

TEST_F(Sms7ndx, OptionsKeepTheirRanges) {
    auto value = [] {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_READVAR_SMS7NDX_POLLTIME", buffer,
                     sizeof buffer);
        return std::string(buffer);
    };
    struct Case {
        const char *value;
        WORD polltime;
    } cases[] = {{"59", 40}, {"19", 40}, {"101", 40}, {"100", 100}, {"20", 20}, {"x", 20}};
    for (const Case &c : cases) {
        sms7ndxa_variable_hdlr(SV_SMS7NDXA_POLLTIME, c.value);
        EXPECT_EQ(sms7ndx_polltime, c.polltime) << c.value;
    }
    sms7ndxa_variable_hdlr(SV_SMS7NDXA_POLLTIME, "59");
    EXPECT_EQ(value(), "SMS7NDX polltime=40, namereqtime=0");
    sms7ndxa_variable_hdlr(SV_SMS7NDX_TAKEMSG, "TA");
    EXPECT_TRUE(sms7ndx_take_msg_TA);
    sms7ndxa_variable_hdlr(SV_SMS7NDX_TAKEMSG, "TX");
    EXPECT_TRUE(sms7ndx_take_msg_TA);
    sms7ndxa_variable_hdlr(SV_SMS7NDX_NAMEREQTIME, "65001");
    EXPECT_EQ(sms7ndx_namereqtime, 0);
    sms7ndxa_variable_hdlr(SV_SMS7NDX_NAMEREQTIME, "300");
    EXPECT_EQ(sms7ndx_namereqtime, 300);
}

TEST_F(Sms7ndx, DeviceNumbersAreHandedOutAndBack) {
    ASSERT_TRUE(setup(r_));
    EXPECT_EQ(sms7ndx_device_of(r_), 0);
    MEMIDX second = make_router("R8");
    EXPECT_FALSE(setup(second));
    EXPECT_TRUE(said("7NDX port already set up"));
    PtyPair other;
    ASSERT_TRUE(line(4, other));
    MEMIDX third = make_router("R9", 4);
    ASSERT_TRUE(setup(third, 4));
    EXPECT_EQ(sms7ndx_device_of(third), 1);
    EXPECT_TRUE(sms7ndxa_remove(PORT, r_, TRUE));
    std::erase(bound_, r_);
    MEMIDX fourth = make_router("R10", PORT);
    ASSERT_TRUE(setup(fourth));
    EXPECT_EQ(sms7ndx_device_of(fourth), 0) << "a removed number is handed out first";
    // A port that cannot be installed (the unit's serial devices are off) keeps no number; a
    // port whose device is only missing is installed and waits for it.
    MEMIDX lost = make_router("R11", 9);
    serial_enable = FALSE;
    EXPECT_FALSE(setup(lost, 9));
    serial_enable = TRUE;
    EXPECT_EQ(sms7ndx_device_of(lost), SMS7NDX_NO_DEVICE);
    PtyPair five;
    ASSERT_TRUE(line(5, five));
    MEMIDX fifth = make_router("R12", 5);
    ASSERT_TRUE(setup(fifth, 5));
    EXPECT_EQ(sms7ndx_device_of(fifth), 2);
    EXPECT_FALSE(said("FATAL"));
}

TEST_F(Sms7ndx, StatusEntersLevelsAndClearsOncePerReport) {
    for (const char *o : {"005", "005[1]", "005[2]", "005[3]"})
        out(o);
    ASSERT_TRUE(setup(r_));
    WORD dev = sms7ndx_device_of(r_);
    BOOL start = FALSE;
    ASSERT_TRUE(
        sms7ndx_destination_status(dev, "0004\t1\t0\t0\t0010\t00000000\t0\t0", FALSE, '0', &start));
    EXPECT_EQ(carried(r_, "005"), "017");
    ASSERT_TRUE(
        sms7ndx_destination_status(dev, "0004\t1\t0\t0\t0010\t00000003\t0\t0", FALSE, '0', &start));
    EXPECT_EQ(carried(r_, "005"), "") << "cleared first";
    EXPECT_EQ(carried(r_, "005[1]"), "017[1]");
    EXPECT_EQ(carried(r_, "005[2]"), "017[2]");
    EXPECT_NE(get_router_input_index(r_, "017[2]", NT_SECONDARY), NULL_MEMIDX);
    // A malformed entry drops the message whole: nothing is cleared.
    EXPECT_FALSE(sms7ndx_destination_status(dev, "0004\t2\t0\t0\t0011\t00000001\t0\t0\t0\t0\tzz",
                                            FALSE, '0', &start));
    EXPECT_EQ(carried(r_, "005[1]"), "017[1]");
    // Two parts of one report: cleared only before the first.
    ASSERT_TRUE(
        sms7ndx_destination_status(dev, "0004\t1\t0\t0\t0011\t00000001\t0\t0", FALSE, '1', &start));
    ASSERT_TRUE(
        sms7ndx_destination_status(dev, "0004\t1\t0\t0\t0012\t00000001\t0\t0", FALSE, '0', &start));
    EXPECT_EQ(carried(r_, "005[1]"), "018[1] 019[1]");
    EXPECT_EQ(carried(r_, "005[2]"), "");
    ASSERT_TRUE(sms7ndx_destination_status(dev, "0004\t0\t", FALSE, '0', &start));
    EXPECT_EQ(carried(r_, "005[1]"), "") << "count 0 only clears";
    EXPECT_FALSE(sms7ndx_destination_status(dev, "0004\t32\t", FALSE, '0', &start));
}

TEST_F(Sms7ndx, CycleStartsAsksNamesAndFollowsChangeFlags) {
    ASSERT_TRUE(setup(r_));
    // Outputs made while the device runs: the router model tells the reader of each.
    out("005[1]");
    out("#MON1");
    auto texts = converse([](const std::vector<std::string> &t) { return t.size() >= 6; });
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], "BK\tE\tON\t");
    EXPECT_EQ(texts[1], "BK\tI\t0\t");
    EXPECT_EQ(texts[2], "BK\tD\t");
    EXPECT_EQ(texts[3], "QJ\t");
    EXPECT_EQ(texts[4], "BK\tA\t");
    EXPECT_EQ(texts[5], "QA\t");
    texts = converse([](const std::vector<std::string> &t) {
        return !t.empty() && t.back().rfind("QN\tIS", 0) == 0;
    });
    ASSERT_GE(texts.size(), 101u);
    EXPECT_EQ(texts[99], "QN\tID\t");
    EXPECT_EQ(texts[100], "QN\tIS\t");
    int singles = 0;
    for (size_t i = 0; i < 99; i++)
        singles += texts[i] == "QJ\t0004\t" || texts[i] == "QA\tMON1\t";
    EXPECT_GE(singles, 10) << "one pass in eight asks one destination";
    // A change of source names: names asked on the next pass, the flags acknowledged at the
    // next pass whose counter is 6 modulo 8.
    bool flagged = false;
    texts = converse(
        [](const std::vector<std::string> &t) {
            return !t.empty() && t.back().rfind("BK\tf", 0) == 0;
        },
        [&](const std::string &) {
            if (flagged)
                return std::string();
            flagged = true;
            return std::string("KB\tF\t0010");
        });
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[1], "QN\tIS\t");
    EXPECT_EQ(texts.back(), "BK\tf\t0010\t");
    EXPECT_FALSE(said("FATAL"));
}

TEST_F(Sms7ndx, TakesByIndexOrByName) {
    MEMIDX dest = out("005[2]");
    MEMIDX src = in("017[2]");
    MEMIDX qa = out("#MON1[1]");
    MEMIDX qsrc = in("#CAM1[1]");
    ASSERT_TRUE(setup(r_));
    std::thread taker([&] {
        sms7ndx_take_event(0, PORT, r_, dest, 1, &src, __FILE__, __LINE__);
        sms7ndx_take_event(0, PORT, r_, qa, 1, &qsrc, __FILE__, __LINE__);
        sms7ndxa_variable_hdlr(SV_SMS7NDX_TAKEMSG, "TA");
        sms7ndx_take_event(0, PORT, r_, dest, 1, &src, __FILE__, __LINE__);
    });
    std::vector<std::string> takes;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (takes.size() < 2 && std::chrono::steady_clock::now() < until) {
        std::string t = next_text(500);
        if (t.rfind("T", 0) == 0)
            takes.push_back(t);
    }
    taker.join();
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(takes[0], "TJ\t0004\t1\t0010\t00000002");
    EXPECT_EQ(takes[1], "TA\t005\t1\t017\t00000002");
    EXPECT_TRUE(said("7NDX: take names are not indexes - not sent"));
}

} // namespace

namespace {

// A QA destination whose name the query cannot carry whole is reported and not asked.
TEST_F(Sms7ndx, OverLongQaNameIsNotQueried) {
    ASSERT_TRUE(setup(r_));
    out("#NINECHARS");
    auto texts = converse([](const std::vector<std::string> &t) { return t.size() >= 24; });
    ASSERT_GE(texts.size(), 24u);
    for (const std::string &t : texts)
        EXPECT_EQ(t.find("NINECHAR"), std::string::npos) << t;
    EXPECT_TRUE(said("7NDX: QA destination name too long - not queried"));
}

} // namespace
