// Test surroundings of the clocks: the status-device surroundings with the clock pool sized for
// its record, the clock records registered, the wall clock fixed at 10:15:30.00 UTC on
// 17 December 2026, every setting of the unit's clock caught instead of made, the time-code
// reader stand-in without code, and the calls to consoles and display ports recorded in order.
#pragma once

#include <sys/time.h>

#include <fstream>
#include <iterator>

#include "cfg/cfgfile.h"
#include "cfg/identity.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "port/dos.h"
#include "statdev/clock.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev_env.h"
#include "util/tcr.h"

namespace zeb_test {

inline struct timespec clock_env_wallclock;
inline std::vector<struct tm> clock_env_sets; // what the unit's clock was set to, in UTC
inline std::vector<std::string> clock_env_calls;

inline void clock_env_wallclock_at(int hour, int minute, int second, int millisecond) {
    struct tm tm = {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 17;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    clock_env_wallclock.tv_sec = timegm(&tm);
    clock_env_wallclock.tv_nsec = static_cast<long>(millisecond) * 1000000;
}

class ClockEnv : public SdvEnv {
protected:
    void SetUp() override {
        statdev_clock_bind(); // the clock pool's record size, before the pools are made
        setenv("TZ", "UTC0", 1);
        SdvEnv::SetUp();
        fileuser_init(); // clock.dat under ZEB_ROOT
        queueSDV_init();
        clock_env_wallclock_at(10, 15, 30, 0);
        wallclock_hook = [](struct timespec *now) { *now = clock_env_wallclock; };
        clock_env_sets.clear();
        clock_set_hook = [](const struct timeval *tv) {
            time_t secs = tv->tv_sec;
            struct tm tm;
            gmtime_r(&secs, &tm);
            clock_env_sets.push_back(tm);
            return 0;
        };
        clock_env_calls.clear();
        CLOCK_HOOKS hooks = {};
        hooks.send_time_report = [] { clock_env_calls.push_back("time_report"); };
        hooks.send_date_report = [] { clock_env_calls.push_back("date_report"); };
        hooks.ExtPortRequestTimeReport = [] { clock_env_calls.push_back("ext_time"); };
        hooks.ExtPortRequestDateReport = [] { clock_env_calls.push_back("ext_date"); };
        hooks.koq_msg_clock_update_request = [] { clock_env_calls.push_back("clock_update"); };
        clock_hooks_register(&hooks);
        tcrCB = TCR_CB{};
        std::remove(clock_dat_path().c_str());
        ASSERT_TRUE(clock_init());
        forget_output();
    }
    void TearDown() override {
        wallclock_hook = nullptr;
        clock_set_hook = nullptr;
        SdvEnv::TearDown();
    }

    static std::string clock_dat_path() {
        char path[1024];
        fileuser_path_translate_full(path, sizeof path, CLOCK_CONFIG_FILENAME);
        return path;
    }
    static std::string clock_dat() {
        std::ifstream in(clock_dat_path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A "CS" record run as the dispatcher runs it (with a length, so changes are stored).
    BOOL cs(const std::string &name, const std::string &fields) {
        return run(clock_create, name + std::string(1, '\0') + fields + std::string(2, '\0'));
    }
    // A 24-hour clock of 25 frames per second with an adjustment of hh:00:00:00.
    BOOL clock24(const std::string &name, int adjust_hours = 0) {
        char fields[32];
        snprintf(fields, sizeof fields, "1000024%02d000000", adjust_hours);
        return cs(name, fields);
    }
    // The reports since the last look, each without the line's trailing blanks.
    std::vector<std::string> warnings() {
        std::vector<std::string> found = reports();
        for (std::string &r : found)
            while (!r.empty() && (r.back() == ' ' || r.back() == '\r'))
                r.pop_back();
        forget_output();
        return found;
    }
    MEMIDX clock_index(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        EXPECT_TRUE(get_clock_index(name, &index)) << name;
        return index;
    }
};

} // namespace zeb_test
