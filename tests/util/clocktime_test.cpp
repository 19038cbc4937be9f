// Dated events of output objects: their next occurrences, the one-shot timer armed for the
// earliest, the expiry's evaluation requests and the evaluation that marks an event fired.
// Dates come through the wall-clock hook; the timer is real, and its arming is read back.
#include "util/clocktime.h"

#include <stdlib.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/debugflags.h"
#include "port/dos.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

constexpr int64_t USEC = 1000000;
// The wall clock the unit's timer thread reads while the test moves it.
std::mutex fake_now_mutex;
struct timespec fake_now;
std::vector<std::pair<DWORD, BYTE>> requests;
BOOL in_tally_task;

// Seconds since the epoch of a wall-clock time in the test's zone.
time_t local(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

// Local seconds (as the events keep them) of a wall-clock time.
int64_t scale(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t)) * USEC;
}

class ClockTime : public testing::Test {
protected:
    void zone(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    void SetUp() override {
        start_runtime();
        zone("UTC");
        wallclock_hook = [](struct timespec *now) {
            std::lock_guard<std::mutex> hold(fake_now_mutex);
            *now = fake_now;
        };
        clocktime_hooks.request_evaluate = [](DWORD index, BYTE type, const char *, int) {
            requests.emplace_back(index, type);
            return TRUE;
        };
        clocktime_hooks.is_tally_task = [] { return in_tally_task; };
        clocktime_event_init();
    }
    static void at(time_t t) {
        std::lock_guard<std::mutex> hold(fake_now_mutex);
        fake_now = {t, 0};
    }
    static std::string tmr(const char *start, const char *repeat = "", DWORD index = 7,
                           BYTE type = 1) {
        char flag[300] = "?";
        process_timer_event(start, repeat, flag, sizeof flag, index, type);
        return flag;
    }
    static CLOCKTIME_EVENT event(DWORD index = 7, BYTE type = 1) {
        CLOCKTIME_EVENT e = {};
        EXPECT_TRUE(clocktime_event_find(index, type, &e));
        return e;
    }
};

TEST_F(ClockTime, DailyStartFiresOnceInTheEvaluationAfterExpiry) {
    at(local(2024, 5, 6, 11, 0, 0));
    EXPECT_EQ(tmr("12:00:00"), "0");
    EXPECT_EQ(scheduled_clock_time, 3600 * USEC);
    EXPECT_GT(clocktimer_remaining(), 3590 * USEC);
    EXPECT_EQ(event().start_absolute_time, scale(2024, 5, 6, 12, 0, 0));

    at(local(2024, 5, 6, 11, 30, 0)); // an expiry before the time requests nothing
    clocktime_event();
    EXPECT_TRUE(requests.empty());

    at(local(2024, 5, 6, 12, 0, 1));
    clocktime_event();
    EXPECT_EQ(requests, (std::vector<std::pair<DWORD, BYTE>>{{7, 1}}));

    // In the tally task the evaluation neither fires nor moves the event.
    in_tally_task = TRUE;
    EXPECT_EQ(tmr("12:00:00"), "0");
    in_tally_task = FALSE;

    EXPECT_EQ(tmr("12:00:00"), "1");
    EXPECT_TRUE(event().start_time_armed);
    EXPECT_EQ(event().start_absolute_time, scale(2024, 5, 7, 12, 0, 0));
    EXPECT_EQ(event().log[0], 1);
    EXPECT_EQ(tmr("12:00:00"), "0");
}

TEST_F(ClockTime, OccurrencesAndMalformedTexts) {
    struct {
        int hour, minute, second; // now, on 2024-05-06
        const char *start, *repeat;
        const char *flag;
        int64_t start_at;     // expected start occurrence; 0: nothing queued
        int64_t repeat_every; // expected interval in seconds
    } cases[] = {
        {12, 30, 0, "12:00:00", "", "0", scale(2024, 5, 7, 12, 0, 0), 0},
        {10, 0, 20, "*:*:15", "", "0", scale(2024, 5, 6, 10, 1, 15), 0},
        {10, 0, 10, "*:*:15", "", "0", scale(2024, 5, 6, 10, 0, 15), 0},
        {10, 0, 0, "*:30:00", "", "0", scale(2024, 5, 6, 10, 30, 0), 0},
        {10, 0, 0, "2020/01/01 00:00:00", "", "0", 0, 0},
        {10, 0, 0, "13:00:00", "00:10:00", "0", scale(2024, 5, 6, 13, 0, 0), 600},
        {10, 0, 0, "13:00:00", "10", "0", scale(2024, 5, 6, 13, 0, 0), 36000},
        {10, 0, 0, "*:05", "", "*", 0, 0},
        {10, 0, 0, "12:00:00", "00:00:00", "*", 0, 0},
        {10, 0, 0, "12:00:00", "0", "*", 0, 0},
        {10, 0, 0, "12:xx", "", "*", 0, 0},
        {10, 0, 0, "12:00:00", "1:2:3:4", "*", 0, 0},
    };
    DWORD index = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.repeat);
        index++;
        at(local(2024, 5, 6, c.hour, c.minute, c.second));
        EXPECT_EQ(tmr(c.start, c.repeat, index), c.flag);
        CLOCKTIME_EVENT e = {};
        BOOL queued = clocktime_event_find(index, 1, &e);
        EXPECT_EQ(queued, c.start_at != 0);
        if (!queued)
            continue;
        EXPECT_EQ(e.start_absolute_time, c.start_at);
        EXPECT_EQ(e.repeat_time, c.repeat_every * USEC);
    }
}

TEST_F(ClockTime, MalformedTextIsLoggedUnderTheDebugFlag) {
    debug_flag[0xA0] = TRUE;
    std::string out = output_of([] { EXPECT_EQ(tmr("*:05"), "*"); });
    EXPECT_NE(out.find("event date format error"), std::string::npos) << out;
}

TEST_F(ClockTime, TimerIsNeverMovedLater) {
    ASSERT_TRUE(clocktimer_set(5, 0, 0, 0));
    EXPECT_FALSE(clocktimer_set(10, 0, 0, 0));
    EXPECT_LE(clocktimer_remaining(), 5 * USEC);
    EXPECT_GT(clocktimer_remaining(), 4 * USEC);
    EXPECT_TRUE(clocktimer_set(2, 0, 0, 0));
    EXPECT_LE(clocktimer_remaining(), 2 * USEC);
    EXPECT_EQ(scheduled_clock_time, 2 * USEC);
}

TEST_F(ClockTime, CancelledEventRequestsNothing) {
    at(local(2024, 5, 6, 11, 0, 0));
    tmr("12:00:00");
    clocktime_cancel(99, 1); // no such object: nothing changes
    EXPECT_EQ(dbg_get_queue_length(), 1);
    clocktime_cancel(7, 1);
    EXPECT_EQ(dbg_get_queue_length(), 0);
    at(local(2024, 5, 6, 12, 0, 1));
    clocktime_event();
    EXPECT_TRUE(requests.empty());
}

// On the days the clocks change the timer runs to the real instant of the local time.
TEST_F(ClockTime, ArmedOnTheRealInstantAcrossClockChanges) {
    zone("Europe/London");
    struct {
        int month, day;
        int64_t delay;
    } days[] = {{3, 28, 39600}, {10, 31, 46800}};
    for (const auto &d : days) {
        SCOPED_TRACE(d.month);
        clocktime_cancel(7, 1);
        clocktimer_set(0, 1, 0, 0); // let the timer run out
        usleep(2000);
        at(local(2021, d.month, d.day, 0, 0, 0));
        tmr("12:00:00");
        EXPECT_EQ(scheduled_clock_time, d.delay * USEC);
    }
}

// An expiry that finds nothing due arms the timer again for the next event.
TEST_F(ClockTime, EarlyExpiryRearmsForTheNextEvent) {
    at(local(2024, 5, 6, 11, 0, 0));
    tmr("12:00:00");
    at(local(2024, 5, 6, 11, 59, 0));
    clocktime_event();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(scheduled_clock_time, 60 * USEC);
    EXPECT_LE(clocktimer_remaining(), 60 * USEC);
    EXPECT_GT(clocktimer_remaining(), 50 * USEC);
}

} // namespace

namespace {

// A repeat counts from the start-up base (first evaluation + 30 s) and fires every interval.
TEST_F(ClockTime, RepeatFiresEveryInterval) {
    at(local(2024, 5, 6, 10, 0, 0));
    const char *since = "2020/01/01 00:00:00";
    EXPECT_EQ(tmr(since, "00:10:00"), "0");
    EXPECT_EQ(event().repeat_absolute_time, scale(2024, 5, 6, 10, 10, 30));
    at(local(2024, 5, 6, 10, 10, 31));
    clocktime_event();
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(tmr(since, "00:10:00"), "1");
    EXPECT_EQ(event().repeat_absolute_time, scale(2024, 5, 6, 10, 20, 30));
    EXPECT_EQ(tmr(since, "00:10:00"), "0");
}

} // namespace
