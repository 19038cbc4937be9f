// Time-of-day arithmetic, timespec differences, and reading and setting the clock through the
// wall-clock and clock-setting hooks in a fixed time zone: the host's clock is never touched.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "port/dos.h"
#include "util/timedate.h"

namespace {

struct timespec fake_now;
void fake_wallclock(struct timespec *now) {
    *now = fake_now;
}

int clock_sets;
struct timeval clock_set_to;
int fake_clock_set(const struct timeval *tv) {
    clock_sets++;
    clock_set_to = *tv;
    return 0;
}

// Monday 2019-08-12 10:30:15.456 in central Europe (summer time, UTC + 2).
constexpr time_t AUG_12_2019_0830_UTC = 1565598615;

class TimeDate : public testing::Test {
protected:
    void SetUp() override {
        clock_set_hook = fake_clock_set;
        wallclock_hook = fake_wallclock;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        fake_now = {AUG_12_2019_0830_UTC, 456789000};
    }
};

std::string hms(const dostime_t &t) {
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", t.hour, t.minute, t.second, t.hsecond);
    return text;
}

struct AddCase {
    dostime_t start;
    int32_t hrs, min, sec, hsec;
    const char *result;
    int midnight;
};

TEST_F(TimeDate, AddAndCompareTimesOfDay) {
    const AddCase adds[] = {
        {{23, 59, 59, 99}, 0, 0, 0, 1, "00:00:00.00", 1},
        {{10, 0, 0, 60}, 0, 0, 0, 50, "10:00:01.10", 0},
        {{10, 59, 59, 50}, 1, 0, 0, 50, "12:00:00.00", 0},
        {{23, 30, 0, 0}, 0, 45, 0, 0, "00:15:00.00", 1},
        {{12, 0, 0, 0}, 0, 0, 0, 0, "12:00:00.00", 0},
        {{12, 0, 0, 99}, 0, 0, 0, 250, "12:00:03.49", 0}, // more than one carry at once
    };
    for (const auto &a : adds) {
        dostime_t t = a.start;
        SCOPED_TRACE(hms(t));
        EXPECT_EQ(add_time(&t, a.hrs, a.min, a.sec, a.hsec), a.midnight);
        EXPECT_EQ(hms(t), a.result);
    }

    struct {
        dostime_t a, b;
        int diff;
    } const cmps[] = {
        {{10, 0, 1, 0}, {10, 0, 0, 99}, 1},   {{10, 0, 0, 99}, {10, 0, 1, 0}, -1},
        {{9, 59, 59, 99}, {11, 0, 0, 0}, -2}, {{10, 20, 0, 0}, {10, 5, 0, 0}, 15},
        {{10, 0, 0, 7}, {10, 0, 0, 3}, 4},    {{10, 0, 0, 0}, {10, 0, 0, 0}, 0},
    };
    for (const auto &c : cmps) {
        SCOPED_TRACE(hms(c.a) + " vs " + hms(c.b));
        EXPECT_EQ(cmp_time(&c.a, &c.b), c.diff);
    }
}

TEST_F(TimeDate, TimespecDifferencesTruncateTowardZero) {
    struct {
        struct timespec t1, t2;
        int64_t ns;
        time_t sec;
        long nsec;
    } const cases[] = {
        {{5, 100}, {3, 200}, 1999999900, 1, 999999900},
        {{3, 200}, {5, 100}, -1999999900, -1, -999999900},
        {{7, 0}, {7, 0}, 0, 0, 0},
        {{0, 1}, {0, 2}, -1, 0, -1},
        {{4000000000, 0}, {0, 0}, 4000000000LL * 1000000000, 4000000000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(diff_n(&c.t1, &c.t2), c.ns);
        struct timespec d = {99, 99};
        diff_timespec(&c.t1, &c.t2, &d);
        EXPECT_EQ(d.tv_sec, c.sec);
        EXPECT_EQ(d.tv_nsec, c.nsec);
    }

    struct tm tm = {};
    time_t secs = 0;
    EXPECT_EQ(_gmtime_r(&secs, &tm), &tm);
    EXPECT_EQ(tm.tm_year, 0);
    EXPECT_EQ(tm.tm_mday, 1);
    secs = AUG_12_2019_0830_UTC; // universal time, whatever the zone
    _gmtime_r(&secs, &tm);
    EXPECT_EQ(tm.tm_year, 49);
    EXPECT_EQ(tm.tm_mon, 7);
    EXPECT_EQ(tm.tm_hour, 8);
}

TEST_F(TimeDate, ReadsLocalTimeAndDate) {
    dostime_t t;
    get_time(&t);
    EXPECT_EQ(hms(t), "10:30:15.45");

    dosdate_t d;
    get_date(&d);
    EXPECT_EQ(d.year, 2019u);
    EXPECT_EQ(d.month, 8);
    EXPECT_EQ(d.day, 12);
    EXPECT_EQ(d.dayofweek, 1);

    RDATE rd;
    get_current_date(&rd);
    EXPECT_EQ(rd.wYear, 119);
    EXPECT_EQ(rd.wMonth, 7);
    EXPECT_EQ(rd.wDay, 12);
    EXPECT_EQ(rd.wDayOfWeek, 1);

    struct {
        long nsec;
        WORD fps;
        WORD fraction;
    } const frames[] = {
        {500000000, 25, 12}, {999000000, 30, 29}, {456789000, 1000, 456},
        {0, 30, 0},          {999999999, 1, 0},
    };
    for (const auto &f : frames) {
        SCOPED_TRACE(testing::Message() << f.nsec << " ns at " << f.fps);
        fake_now.tv_nsec = f.nsec;
        RTIME rt;
        get_current_time(&rt, f.fps);
        EXPECT_EQ(rt.wHour, 10);
        EXPECT_EQ(rt.wMinute, 30);
        EXPECT_EQ(rt.wSecond, 15);
        EXPECT_EQ(rt.wFraction, f.fraction);
    }
}

TEST_F(TimeDate, SetsTheClockThroughTheHook) {
    // Frame 12 at 25 fps is 480 ms; the date stays.
    RTIME rt = {12, 34, 56, 12};
    EXPECT_TRUE(set_current_time(&rt, 25));
    EXPECT_EQ(clock_sets, 1);
    EXPECT_EQ(clock_set_to.tv_sec, 1565606096); // 2019-08-12 12:34:56 CEST
    EXPECT_EQ(clock_set_to.tv_usec, 480000);

    // Leap day in winter time (UTC + 1); the time of day and its milliseconds stay.
    RDATE rd = {120, 1, 29, 6};
    EXPECT_TRUE(set_current_date(&rd));
    EXPECT_EQ(clock_sets, 2);
    EXPECT_EQ(clock_set_to.tv_sec, 1582968615); // 2020-02-29 10:30:15 CET
    EXPECT_EQ(clock_set_to.tv_usec, 456000);
}

TEST_F(TimeDate, FrameRateZeroIsRefusedAndTheClockStays) {
    RTIME rt = {12, 34, 56, 12};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(set_current_time(&rt, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("set_current_time: frame rate 0, clock not set"), std::string::npos) << out;
    EXPECT_EQ(clock_sets, 0);
}

} // namespace
