// The For-A, Daktronics, OES and HD1000 readers while their records churn: the port set up and
// removed again and the outputs or inputs they write deleted and made again, with the far end
// streaming frames all the while. Afterwards the last reader still applies a frame, also once
// the far end was off for 10 s and on again while the record was removed and made again.
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "comm/serial/async.h"
#include "readers/gv/kalypso_env.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"
#include "readers/scoreboards/dakinp.h"
#include "readers/scoreboards/oesinp.h"
#include "readers/switchers/foraswrs.h"
#include "readers/switchers/snellwilcox.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

constexpr int ROUNDS = 20;

std::string feed_dak_frame(const std::string &data) {
    BYTE sum = 0;
    for (char c : data)
        sum = static_cast<BYTE>(sum + static_cast<BYTE>(c));
    const char *digits = "0123456789ABCDEF";
    return "\x01" + data + digits[sum >> 4] + digits[sum & 15] + "\x04";
}

std::string feed_oes_frame(char id, const std::string &data) {
    unsigned sum = 0x02 + static_cast<BYTE>(id);
    for (char c : data)
        sum += static_cast<BYTE>(c);
    sum &= 0x7F;
    if (sum <= 0x1F)
        sum += 0x20;
    return std::string("\x02") + id + data + static_cast<char>(sum) + "\r";
}

std::string feed_hd_table(BYTE pgm) {
    std::string t = "\xF0";
    t += static_cast<char>(pgm);
    t += std::string(9, '\0');
    t += "\xFF";
    BYTE sum = 0;
    for (char c : t)
        sum = static_cast<BYTE>(sum + static_cast<BYTE>(c));
    return t + static_cast<char>(-sum);
}

// Streams frames from make(n) into the pty until stopped, then ends the last one whole. The
// last frame of each test is sent again until it shows: a reader still working off the flood
// may find its ring full, as a real feed's next frame would then carry the state again.
class Streamer {
public:
    Streamer(const PtyPair &pty, std::function<std::string(unsigned)> make)
        : thread_([this, &pty, make] {
              unsigned n = 0;
              std::string pending;
              while (!stop_) {
                  if (pending.empty())
                      for (int k = 0; k < 4; k++)
                          pending += make(n++);
                  pty.write_some(pending);
                  usleep(500);
              }
              for (int i = 0; i < 2000 && !pending.empty(); i++)
                  pty.write_some(pending);
          }) {}
    ~Streamer() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FeedStress : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(foraswrs_register() && foraswrs_init());
        ASSERT_TRUE(dakinp_register() && dakinp_init());
        ASSERT_TRUE(oesinp_register() && oesinp_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
    }
    MEMIDX make_router(const char *name, WORD model, COMM_INIT_FNC fnc) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(model, PORT), r, TRUE, fnc);
        return r;
    }
    std::string label(MEMIDX r, const char *input) {
        MEMIDX i = get_router_input_index(r, input, NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->long_name;
    }
    void churn_inputs(MEMIDX r, std::initializer_list<const char *> names) {
        for (const char *name : names) {
            MEMIDX i = get_router_input_index(r, name, NT_SECONDARY);
            if (i != NULL_MEMIDX)
                router_input_destroy(r, i);
        }
    }
    void check_reports() {
        EXPECT_EQ(unexpected_software_reports(reports()), "");
        EXPECT_FALSE(said("FATAL"));
    }
    PtyPair pty_;
};

TEST_F(FeedStress, ForARecordsChurnWhileFramesFlow) {
    MEMIDX fa = make_router("FA", RM_FORASWRS, foraswrs_init_fnc);
    auto bus = [&] {
        for (const char *name : {"PGM", "PST"})
            create_router_output(fa, name, NT_SECONDARY, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
    };
    bus();
    Streamer s(pty_, [](unsigned n) {
        return std::string("\xFF\x07\x01") + static_cast<char>(1 << (n % 7)) + "\x00\x00\x00\x00" +
               std::string(1, '\0');
    });
    for (int round = 0; round < ROUNDS; round++) {
        ASSERT_TRUE(foraswrs_setup(PORT, 0, 0, 0, 0, "", RM_FORASWRS, fa, TRUE));
        usleep(10000 + (round % 4) * 5000);
        for (const char *name : {"PGM", "PST"}) {
            MEMIDX o = get_router_output_index(fa, name, NT_SECONDARY);
            router_output_destroy(fa, o);
        }
        bus();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(foraswrs_remove(PORT, fa, TRUE));
        }
    }
    s.stop();
    // The far end is off for a while (the line goes silent), the record removed and made again
    // meanwhile; on again, it is read again.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(foraswrs_remove(PORT, fa, TRUE));
                       EXPECT_TRUE(foraswrs_setup(PORT, 0, 0, 0, 0, "", RM_FORASWRS, fa, TRUE));
                       for (const char *name : {"PGM", "PST"})
                           router_output_destroy(fa,
                                                 get_router_output_index(fa, name, NT_SECONDARY));
                       bus();
                       usleep(100000);
                   },
                   [] {});
    EXPECT_TRUE(wait_until(
        [&] {
            pty_.write(std::string("\xFF\x07\x01\x00\x00\x08\x00\x00\x00", 9));
            return carried(fa, "PST") == "2";
        },
        20000));
    foraswrs_remove(PORT, fa, TRUE);
    check_reports();
}

TEST_F(FeedStress, DaktronicsRecordsChurnWhileFramesFlow) {
    MEMIDX sb = make_router("SB", RM_DAKINP, dakinp_init_fnc);
    auto football = [](const std::string &home) {
        std::string h = home.substr(0, 10);
        h.resize(10, ' ');
        return "12:34" + h + "GUEST     " + std::string(16, '1');
    };
    Streamer s(pty_, [&](unsigned n) { return feed_dak_frame(football("T" + std::to_string(n))); });
    for (int round = 0; round < ROUNDS; round++) {
        ASSERT_TRUE(dakinp_setup(PORT, 0, 0, 0, 0, "", RM_DAKINP, sb, TRUE));
        usleep(10000 + (round % 4) * 5000);
        churn_inputs(sb, {"F_HTN", "F_3", "SPORT"});
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(dakinp_remove(PORT, sb, TRUE));
        }
    }
    s.stop();
    // The far end is off for a while (the line goes silent), the record removed and made again
    // meanwhile; on again, it is read again.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(dakinp_remove(PORT, sb, TRUE));
                       EXPECT_TRUE(dakinp_setup(PORT, 0, 0, 0, 0, "", RM_DAKINP, sb, TRUE));
                       churn_inputs(sb, {"F_HTN", "F_3", "SPORT"});
                       usleep(100000);
                   },
                   [] {});
    EXPECT_TRUE(wait_until(
        [&] {
            pty_.write(feed_dak_frame(football("LAST")));
            return label(sb, "F_HTN") == "LAST";
        },
        20000));
    dakinp_remove(PORT, sb, TRUE);
    check_reports();
}

TEST_F(FeedStress, OesRecordsChurnWhileFramesFlow) {
    MEMIDX os = make_router("OS", RM_OESINP, oesinp_init_fnc);
    auto basketball = [](unsigned n) {
        std::string d = std::to_string(10 + n % 80) + "00" + "1" + std::string(16, '0');
        return feed_oes_frame('t', d);
    };
    Streamer s(pty_, basketball);
    for (int round = 0; round < ROUNDS; round++) {
        ASSERT_TRUE(oesinp_setup(PORT, 0, 0, 0, 0, "", RM_OESINP, os, TRUE));
        usleep(10000 + (round % 4) * 5000);
        churn_inputs(os, {"B_GTM", "B_2", "SPORT"});
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(oesinp_remove(PORT, os, TRUE));
        }
    }
    s.stop();
    // The far end is off for a while (the line goes silent), the record removed and made again
    // meanwhile; on again, it is read again.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(oesinp_remove(PORT, os, TRUE));
                       EXPECT_TRUE(oesinp_setup(PORT, 0, 0, 0, 0, "", RM_OESINP, os, TRUE));
                       churn_inputs(os, {"B_GTM", "B_2", "SPORT"});
                       usleep(100000);
                   },
                   [] {});
    EXPECT_TRUE(wait_until(
        [&] {
            pty_.write(feed_oes_frame('t', "99" + std::string(19, '0')));
            return label(os, "B_GTM") == "99";
        },
        20000));
    oesinp_remove(PORT, os, TRUE);
    check_reports();
}

class HD1000Stress : public KalypsoEnv {};

TEST_F(HD1000Stress, SwitcherSetUpAndRemovedWhileTablesFlow) {
    ASSERT_TRUE(snellwilcox_register() && snellwilcox_init());
    sw_ = router("SW1");
    {
        router_lock lock;
        ROUTER *rec = router_record(sw_);
        rec->model = RM_SNELLWILCOX;
        rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
    }
    router_register(get_physical_port(RM_SNELLWILCOX, PORT), sw_, TRUE, null_init_fnc);
    Streamer s(pty_, [](unsigned n) { return feed_hd_table(static_cast<BYTE>(1 + n % 30)); });
    for (int round = 0; round < ROUNDS; round++) {
        ASSERT_TRUE(snellwilcox_setup(PORT, 0, 0, 0, 0, "", RM_SNELLWILCOX, sw_, TRUE));
        usleep(10000 + (round % 4) * 5000);
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(snellwilcox_remove(PORT, sw_, TRUE));
        }
    }
    s.stop();
    // The far end is off for a while (the line goes silent), the record removed and made again
    // meanwhile; on again, it is read again.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(snellwilcox_remove(PORT, sw_, TRUE));
                       EXPECT_TRUE(
                           snellwilcox_setup(PORT, 0, 0, 0, 0, "", RM_SNELLWILCOX, sw_, TRUE));
                       usleep(100000);
                   },
                   [] {});
    // A table cut when the stream stopped runs into the next one: the switcher sends its state
    // again and again, and so does the test.
    EXPECT_TRUE(wait_for(
        [&] {
            pty_.write(feed_hd_table(77));
            return carries("PGM") == "45";
        },
        20000))
        << carries("PGM");
    snellwilcox_remove(PORT, sw_, TRUE);
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
