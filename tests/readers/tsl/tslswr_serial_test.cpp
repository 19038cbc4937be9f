// The serial TSL switcher reader (row 70) on a pty linked at logical port 3's device path: its
// fixed line, frames from the far end, a refused second router, a burst while the task is
// held, the link monitor's two minutes, and the parameter hook.
#include <future>
#include <memory>

#include "comm/commvar.h"
#include "readers/tsl/tslswr_env.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

constexpr LPORT PORT = 3;

class TslSwrSerial : public TslSwrEnv {
protected:
    void SetUp() override {
        TslSwrEnv::SetUp();
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        swr_ = make_router("SWSER", RM_TSLSWR);
    }
    void TearDown() override {
        if (tslswr_state_of_port(PORT))
            tslswr_remove(PORT, swr_, TRUE);
        TslSwrEnv::TearDown();
    }
    bool send(const Bytes &b) { return pty_.write(std::string(b.begin(), b.end())); }
    // Sends a marker frame and waits until it is applied.
    bool serial_synced() {
        std::string mark = "M" + std::to_string(++marks_);
        send(frame31(127, 0, mark));
        return wait_until([&] { return label(swr_, "127") == mark + "/" + mark; }, 5000);
    }
    // Sends a marker frame and waits until it is applied and has restarted the link monitor:
    // the reader restarts the link after it applied the frame, so on a loaded machine the label
    // can be seen first. The serial link is the only one restarted to its two minutes; a pass
    // of the monitor (3 s at least) takes it below the bound in between.
    bool serial_synced_with_link() {
        if (!serial_synced())
            return false;
        return wait_until(
            [] {
                for (COMLEDH h = 0; h < MAX_COMLED; h++)
                    if (comled_debug_get_timer(h) > TSLSWR_SERIAL_LINK_MS - 1000)
                        return true;
                return false;
            },
            5000);
    }
    static std::string stty_of(const std::string &path) {
        std::string command = "stty -a -F " + path;
        std::unique_ptr<FILE, int (*)(FILE *)> p(popen(command.c_str(), "r"), pclose);
        std::string text;
        char buf[256];
        while (p && fgets(buf, sizeof buf, p.get()))
            text += buf;
        return text;
    }
    PtyPair pty_;
    MEMIDX swr_ = NULL_MEMIDX;
};

// The line is the protocol's whatever the record says; frames from the far end reach the
// router; on the serial reader a bus display whose text no other address shows is cleared.
TEST_F(TslSwrSerial, FixedLineAndFramesFromTheFarEnd) {
    ASSERT_TRUE(tslswr_setup(PORT, 0, 0, 0, 0, "9600/7/n/2", RM_TSLSWR, swr_, TRUE));
    EXPECT_STREQ(comm_async_format[PORT], "38400/8/e/1");
    std::string line = stty_of(pty_.slave_path);
    for (const char *word : {"speed 38400 baud", " cs8", " -parodd", " -cstopb"})
        EXPECT_NE(line.find(word), std::string::npos) << word << " in " << line;
    ASSERT_TRUE(send(frame31(5, 0x05, "  CAM 1")));
    ASSERT_TRUE(serial_synced());
    EXPECT_EQ(carries(swr_, "1"), "5");
    EXPECT_EQ(carries(swr_, "2"), "");
    EXPECT_EQ(label(swr_, "5"), "CAM 1/CAM 1");
    // A 4.0 frame: the checksum is always compared on the serial line.
    ASSERT_TRUE(send(frame40(5, 0x42, "CAM 2", {0x01, 0x00})));
    ASSERT_TRUE(serial_synced());
    EXPECT_EQ(carries(swr_, "2"), "5");
    EXPECT_EQ(carries(swr_, "5"), "5");
    // Bus display: the same text elsewhere selects that address; its own text alone clears.
    ASSERT_TRUE(send(frame31(3, 0, "CAM 2") + frame31(100, 0, "CAM 2")));
    ASSERT_TRUE(serial_synced());
    EXPECT_EQ(carries(swr_, "OP100"), "3"); // the first address showing the text
    ASSERT_TRUE(send(frame31(100, 0, "ONLY HERE")));
    ASSERT_TRUE(serial_synced());
    EXPECT_EQ(carries(swr_, "OP100"), "");
}

// A second router on the port is refused; the first keeps working, also after the refused one
// is removed.
TEST_F(TslSwrSerial, SecondRouterOnThePortIsRefused) {
    MEMIDX second = make_router("SWSER2", RM_TSLSWR);
    ASSERT_TRUE(tslswr_setup(PORT, 0, 0, 0, 0, "", RM_TSLSWR, swr_, TRUE));
    EXPECT_TRUE(tslswr_setup(PORT, 0, 0, 0, 0, "", RM_TSLSWR, second, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple tslswr's on one port"));
    ASSERT_TRUE(serial_synced());
    EXPECT_TRUE(tslswr_remove(PORT, second, TRUE));
    ASSERT_TRUE(serial_synced());
    EXPECT_EQ(label(second, "127"), "?");
}

// Ten frames arriving while the task cannot take any (it is held applying the first): the ring
// keeps them all, and all are applied once the task goes on.
TEST_F(TslSwrSerial, BurstWhileTheTaskIsHeldLosesNothing) {
    ASSERT_TRUE(tslswr_setup(PORT, 0, 0, 0, 0, "", RM_TSLSWR, swr_, TRUE));
    ASSERT_TRUE(serial_synced());
    TSL31_STATE *st = tslswr_state_of_port(PORT);
    ASSERT_NE(st, nullptr);
    auto seen = [&] {
        return __atomic_load_n(&st->counters[TSL31_EVT_DONE], __ATOMIC_RELAXED) +
               __atomic_load_n(&st->counters[TSL31_EVT_FULL], __ATOMIC_RELAXED);
    };
    DWORD before = seen();
    Bytes burst;
    for (int a = 1; a <= 10; a++)
        burst = burst + frame31(a, 0x01, "B" + std::to_string(a));
    {
        // The model's lock holds the task inside its first frame while the line delivers.
        router_lock hold;
        ASSERT_TRUE(send(burst));
        ASSERT_TRUE(wait_until([&] { return seen() >= before + 10; }, 5000));
    }
    EXPECT_EQ(__atomic_load_n(&st->counters[TSL31_EVT_FULL], __ATOMIC_RELAXED), 0u);
    ASSERT_TRUE(serial_synced());
    EXPECT_EQ(carries(swr_, "1"), "1 10 2 3 4 5 6 7 8 9");
}

// A frame every 3 s keeps the link online; after the last, it goes offline at 120 s.
TEST_F(TslSwrSerial, LinkStaysOnlineWhileFramesComeAndDropsTwoMinutesAfter) {
    ASSERT_TRUE(tslswr_setup(PORT, 0, 0, 0, 0, "", RM_TSLSWR, swr_, TRUE));
    auto runmode = [&] {
        // The slot's link: the only one registered on the port's row.
        return comled_port_status(PORT) & 1;
    };
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(serial_synced_with_link()) << i;
        comled_pass(3000);
        EXPECT_EQ(runmode(), 1u) << i;
    }
    comled_pass(116000); // 119 s after the last frame
    EXPECT_EQ(runmode(), 1u);
    comled_pass(2000);
    EXPECT_EQ(runmode(), 0u);
}

// "TSLSWR:" parameter pairs are read and change nothing; malformed or over-long texts neither.
TEST_F(TslSwrSerial, ParameterPairsAreAcceptedWithoutEffect) {
    ASSERT_TRUE(tslswr_setup(PORT, 0, 0, 0, 0, "", RM_TSLSWR, swr_, TRUE));
    std::string too_long = "TSLSWR:" + std::string(300, 'N') + "=1;";
    for (const std::string &text :
         {std::string("TSLSWR:a=1;b=two;"), std::string("TSLSWR:novalue;x"), too_long,
          std::string("OTHER:a=1;"), std::string("TSLSWR:")})
        tslswr_paramset_fnc(PORT, text.c_str());
    ASSERT_TRUE(serial_synced());
    std::vector<std::string> r = reports();
    EXPECT_EQ(std::count_if(r.begin(), r.end(),
                            [](const std::string &s) {
                                return s.rfind("FATAL", 0) == 0 || s.rfind("SOFTWARE", 0) == 0;
                            }),
              0);
}

// A removal while the task still waits for the configuration returns, and the port is free
// for the next set-up.
TEST_F(TslSwrSerial, RemovalDuringTheStartUpWaitReturns) {
    cfg_setup_wait_start(1);
    ASSERT_TRUE(tslswr_setup(PORT, 0, 0, 0, 0, "", RM_TSLSWR, swr_, TRUE));
    auto removal = std::async(std::launch::async, [&] { return tslswr_remove(PORT, swr_, TRUE); });
    bool returned = removal.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    cfg_setup_wait_end(1);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(removal.get());
    EXPECT_EQ(tslswr_state_of_port(PORT), nullptr);
    ASSERT_TRUE(tslswr_setup(PORT, 0, 0, 0, 0, "", RM_TSLSWR, swr_, TRUE));
    ASSERT_TRUE(serial_synced());
}

} // namespace
