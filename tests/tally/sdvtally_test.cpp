// Status-device evaluation: the change bits of a new result against the stored one, the driver's
// change post, the reports to every party that shows device states (in their order, and once per
// device to the console however often it changes), and the console report task's give-way to
// busy display drivers.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "statdev/clock_env.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev_env.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "var/named.h"

namespace zeb_test {
namespace {

BOOL console_online;
// The busy test that answers TRUE (null: none).
const char *busy_sender;

BOOL busy(const char *name) {
    return busy_sender && strcmp(busy_sender, name) == 0;
}

class SdvTally : public SdvEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        SdvEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ExpInit();
        exp_text_keywords_register();
        queueSDV_init();
        ASSERT_TRUE(SDRwait_init());
        console_online = TRUE;
        busy_sender = nullptr;
        tally_hooks.ZEBcona_online = [] { return console_online; };
        tally_hooks.send_status_device_report = [](SDVIDX i) { note("console", {dev(i)}); };
        tally_hooks.zebnet_sdr_update_request = [](SDVIDX i) { note("peers", {dev(i)}); };
        tally_hooks.waqnet_sdr_update_request = [](SDVIDX i) { note("tcp", {dev(i)}); };
        tally_hooks.wapi_statdev_report_request = [](SDVIDX i) { note("web", {dev(i)}); };
        tally_hooks.redis_live_SR = [](SDVIDX i) { note("redis", {dev(i)}); };
        tally_hooks.ZEBcona_tx_busy = [] { return busy("console"); };
        tally_hooks.koq_msg_busy = [] { return busy("koq"); };
        tally_hooks.kldo_busy = [] { return busy("kldo"); };
        tally_hooks.tsl_msg_busy = [] { return busy("tsl"); };
        tally_hooks.koq3590e_msg_busy = [] { return busy("koq3590e"); };
        tally_hooks.zndr_busy = [] { return busy("zndr"); };
        tally_hooks.koq_acos_busy = [] { return busy("acos"); };
        tally_hooks.avenue_busy = [] { return busy("avenue"); };
        STATDEV_TYPE_ENTRIES tsl = {};
        tsl.change_post = [](SDVIDX i, WORD, const char *, int) { note("post", {dev(i)}); };
        ASSERT_TRUE(statdev_type_entries_register(SD_KOQ_TSL, &tsl));
        cam = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
        ASSERT_NE(cam, NULL_SDVIDX);
        router_calls.clear();
        forget_output();
    }

    static long dev(SDVIDX i) { return static_cast<long>(i & 0xFFF); }

    void set_expression(const char *text) {
        statdev_lockw rec(cam);
        ASSERT_TRUE(rec);
        strncpy(rec->text[0], text, STATDEV_TEXT_SIZE - 1);
    }
    void set_flags(WORD flags) {
        statdev_lockw rec(cam);
        rec->flags |= flags;
    }
    std::string shown() { return device(cam).text[1]; }
    std::vector<std::string> taken() {
        std::vector<std::string> c = router_calls;
        router_calls.clear();
        return c;
    }

    SDVIDX cam = NULL_SDVIDX;
};

TEST_F(SdvTally, ChangeBitsFollowTheStoredResultAndOnlyChangesArePostedAndReported) {
    const long d = dev(cam);
    const std::vector<std::string> told = {
        "post " + std::to_string(d), "peers " + std::to_string(d), "tcp " + std::to_string(d),
        "web " + std::to_string(d), "redis " + std::to_string(d)};
    struct Step {
        const char *expression;
        DWORD change;
    } steps[] = {
        {"CAM 5", TLYCHG_WASNUL}, {"CAM 5", 0}, {"CAM 6", TLYCHG_NONUL},
        {"", TLYCHG_ISNUL},       {"", 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.expression);
        set_expression(s.expression);
        EXPECT_EQ(tally_single(cam), s.change);
        EXPECT_EQ(shown(), s.expression);
        EXPECT_EQ(taken(), s.change ? told : std::vector<std::string>{});
    }
    // The console's reports wait for the refresh task: one for the device, however often it
    // changed meanwhile.
    EXPECT_EQ(refresh_list_count(), 1u);
    for (int i = 0; i < 5; i++) {
        set_expression(i % 2 ? "ON" : "OFF");
        EXPECT_NE(tally_single(cam), 0u);
    }
    EXPECT_EQ(refresh_list_count(), 1u);
    EXPECT_TRUE(device(cam).flags & SDF_REFRESH_REQ);
    router_calls.clear();
    EXPECT_EQ(refresh_list_send(), 1u);
    EXPECT_EQ(taken(), std::vector<std::string>{"console " + std::to_string(d)});
    EXPECT_FALSE(device(cam).flags & SDF_REFRESH_REQ);
    EXPECT_EQ(refresh_list_send(), 0u);
}

TEST_F(SdvTally, ConsoleRequestAloneReportsWithoutPostAndAnOfflineConsoleStillLeavesTheOthersTold) {
    const long d = dev(cam);
    set_expression("CAM 5");
    tally_single(cam);
    refresh_list_send();
    taken();

    set_flags(SDF_CONSOLE_REQ);
    EXPECT_EQ(tally_single(cam), 0u);
    EXPECT_FALSE(device(cam).flags & SDF_CONSOLE_REQ);
    EXPECT_EQ(refresh_list_count(), 1u);
    EXPECT_EQ(taken(),
              (std::vector<std::string>{"peers " + std::to_string(d), "tcp " + std::to_string(d),
                                        "web " + std::to_string(d), "redis " + std::to_string(d)}));
    refresh_list_send();
    taken();

    // An attribute change alone is a change for the driver.
    set_flags(SDF_CONSOLE_CURCHG);
    EXPECT_EQ(tally_single(cam), TLYCHG_ATTRIB);
    EXPECT_FALSE(device(cam).flags & SDF_CONSOLE_CURCHG);
    EXPECT_EQ(taken().front(), "post " + std::to_string(d));
    refresh_list_send();
    taken();

    console_online = FALSE;
    set_expression("CAM 9");
    EXPECT_EQ(tally_single(cam), TLYCHG_NONUL);
    EXPECT_EQ(refresh_list_count(), 0u);
    EXPECT_EQ(taken(),
              (std::vector<std::string>{"post " + std::to_string(d), "peers " + std::to_string(d),
                                        "tcp " + std::to_string(d), "web " + std::to_string(d),
                                        "redis " + std::to_string(d)}));
}

// A device whose command variable changed is sent again though its text is the same.
TEST_F(SdvTally, ACommandVariableChangeIsALocalChange) {
    STATDEV_TYPE_ENTRIES avenue = {};
    avenue.change_post = [](SDVIDX i, WORD, const char *, int) { note("post", {dev(i)}); };
    ASSERT_TRUE(statdev_type_entries_register(SD_KOQ_AVENUE, &avenue));
    SDVIDX av = make_device("AV1", "012.1.1", SD_KOQ_AVENUE, 1);
    {
        statdev_lockw rec(av);
        rec->variable_handle = hash_vas_setup();
        strncpy(rec->text[0], "MV", STATDEV_TEXT_SIZE - 1);
    }
    // The first evaluation makes the command variable, which counts as its change.
    EXPECT_EQ(tally_single(av), TLYCHG_WASNUL | TLYCHG_LOCAL);
    EXPECT_EQ(tally_single(av), 0u);
    ASSERT_TRUE(statdev_variable_write("AV1", nullptr, "DE", "LAYOUT 2"));
    taken();
    EXPECT_EQ(tally_single(av), TLYCHG_LOCAL);
    EXPECT_EQ(taken().front(), "post " + std::to_string(dev(av)));
    EXPECT_EQ(tally_single(av), 0u);
}

TEST_F(SdvTally, AnInvalidIndexIsReportedAndNothingIsEvaluated) {
    const SDVIDX bad[] = {0x00000005, 0x1000F005, NULL_SDVIDX};
    for (SDVIDX index : bad)
        EXPECT_EQ(tally_single(index), 0u);
    EXPECT_TRUE(taken().empty());
    // Each report is followed by the index.
    std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 3u);
    const char *shown[] = {"5", "1000f005", "ffffffff"};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(
            r[i].rfind("SOFTWARE Attempt to evaluate invalid tally object " + std::string(shown[i]),
                       0),
            0u)
            << r[i];
}

// What the evaluation of NAME() does to its device meanwhile, as the record task does to a
// display its port task is evaluating: its record is deleted, and with remake the slot goes
// at once to a new device with an expression of its own.
bool remake;
SDVIDX remade;
WORD name_then_gone(char *buffer, WORD size, SDVIDX index) {
    WORD n = statdev_get_name3(buffer, size, index);
    sdvalloc_device_delete(index);
    if (remake) {
        SDVIDX port = index;
        SDVALLOC_SET_DEVICE(port, 0);
        remade = sdvalloc_device_create(port);
        statdev_clear(remade);
        statdev_lockw rec(remade);
        if (rec)
            strncpy(rec->text[0], "NEW", STATDEV_TEXT_SIZE - 1);
    }
    return n;
}

// A device that goes between the copy of its expression and the storing of the result is
// dropped: no fatal stop, no post, no report, and a new device in its slot keeps its own state.
TEST_F(SdvTally, ADeviceGoneWhileItsExpressionRunsIsDropped) {
    for (bool again : {false, true}) {
        SCOPED_TRACE(again ? "slot given to a new device" : "slot left free");
        remake = again;
        remade = NULL_SDVIDX;
        SDVIDX d =
            make_device(again ? "CAM7.1" : "CAM6.1", again ? "010071" : "010061", SD_KOQ_TSL, 1);
        {
            statdev_lockw rec(d);
            strncpy(rec->text[0], "NAME()", STATDEV_TEXT_SIZE - 1);
        }
        UNIT_SDV unit = statdev_unit;
        unit.get_name = name_then_gone;
        taken();
        EXPECT_EQ(_tally_single(d, &unit), 0u);
        EXPECT_TRUE(taken().empty());
        EXPECT_EQ(refresh_list_count(), 0u);
        if (again) {
            ASSERT_EQ(remade, d); // the slot handed out next
            STATUS_DEVICE now = device(remade);
            EXPECT_STREQ(now.text[0], "NEW");
            EXPECT_STREQ(now.text[1], "");
            EXPECT_FALSE(now.flags & SDF_REFRESH_REQ);
            EXPECT_EQ(tally_single(remade), TLYCHG_WASNUL); // its own evaluation is its own
            EXPECT_STREQ(device(remade).text[1], "NEW");
        } else {
            EXPECT_FALSE(sdvalloc_device_in_use(d));
        }
    }
    for (const std::string &r : reports())
        EXPECT_EQ(r.rfind("FATAL", 0), std::string::npos) << r;
}

// Which senders each side of the give-way watches: the report task waits only for those of its
// own column, a finished driver wakes it only when no sender of the other column is busy.
TEST_F(SdvTally, TheReportTaskGivesWayToBusySendersOfItsColumn) {
    struct Case {
        const char *busy;
        bool check_waits, release_wakes;
    } cases[] = {
        {nullptr, false, true}, {"console", true, false}, {"koq", true, false},
        {"kldo", true, false},  {"tsl", true, false},     {"koq3590e", true, false},
        {"zndr", true, false},  {"acos", true, true},     {"avenue", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.busy ? c.busy : "none");
        busy_sender = c.busy;
        memset(SDRwaitEvent, 0, sizeof SDRwaitEvent);
        SDRwait_release();
        EXPECT_EQ(SDRwaitEvent[2], c.release_wakes ? 1 : 0);
        // A wake left by an idle moment ends the wait at once.
        busy_sender = nullptr;
        SDRwait_release();
        busy_sender = c.busy;
        SDRwait_check();
        EXPECT_EQ(SDRwaitEvent[0], c.check_waits ? 1 : 0);
        EXPECT_EQ(SDRwaitEvent[1], 0);
        if (!c.check_waits) { // take the unused wake back
            busy_sender = "acos";
            SDRwait_check();
        }
    }
    // With no wake the wait ends at its time-out, counted.
    busy_sender = "zndr";
    memset(SDRwaitEvent, 0, sizeof SDRwaitEvent);
    SDRwait_check();
    EXPECT_EQ(SDRwaitEvent[1], 1);
}

// Every driver task releases: no step of the count is lost, and it stops at 0xFF.
TEST_F(SdvTally, ReleasesFromManyTasksAllCounted) {
    busy_sender = nullptr;
    for (int per_thread : {50, 100}) {
        memset(SDRwaitEvent, 0, sizeof SDRwaitEvent);
        std::vector<std::thread> tasks;
        for (int t = 0; t < 4; t++)
            tasks.emplace_back([per_thread] {
                for (int i = 0; i < per_thread; i++)
                    SDRwait_release();
            });
        for (std::thread &t : tasks)
            t.join();
        EXPECT_EQ(SDRwaitEvent[2], std::min(4 * per_thread, 0xFF));
    }
    busy_sender = "acos";
    SDRwait_check(); // take the wake back
}

// An escape-code display runs its clocks itself: the clocks its new text names become its
// clock assignment, and a text without them gives them back.
class SdvTallyClock : public ClockEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        ClockEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ExpInit();
        exp_text_keywords_register();
        ASSERT_TRUE(SDRwait_init());
    }
};

TEST_F(SdvTallyClock, AnEscapeCodeDisplaysNewTextNamesItsClocks) {
    constexpr PPORT PORT = 2;
    ASSERT_TRUE(clock24("CLK1"));
    SDVIDX koq = make_device("CAM1", "02CAM1", SD_KOQ_3COLOUR, PORT);
    SDVIDX tsl = make_device("CAM2", "03CAM2", SD_KOQ_TSL, 3);
    for (SDVIDX d : {koq, tsl}) {
        statdev_lockw rec(d);
        strncpy(rec->text[0], "'AT(CLK1)'", STATDEV_TEXT_SIZE - 1);
    }
    EXPECT_EQ(tally_single(koq), TLYCHG_WASNUL);
    EXPECT_STREQ(device(koq).text[1], "AT(CLK1)");
    EXPECT_EQ(get_clock_assignment_count(PORT), 1);
    // Another model's text names no clock of its own.
    EXPECT_EQ(tally_single(tsl), TLYCHG_WASNUL);
    EXPECT_EQ(get_clock_assignment_count(3), 0);

    {
        statdev_lockw rec(koq);
        strncpy(rec->text[0], "CAM 1", STATDEV_TEXT_SIZE - 1);
    }
    EXPECT_EQ(tally_single(koq), TLYCHG_NONUL);
    EXPECT_EQ(get_clock_assignment_count(PORT), 0);
    EXPECT_TRUE(warnings().empty());
}

} // namespace
} // namespace zeb_test
