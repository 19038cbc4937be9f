// The loggers' part of the takeover hold's and the standby start's tables
// (takeover_hold_test.cpp, standby_start_test.cpp): their names clash with the other drivers'
// headers, so their rows' steps are made here.
#include <functional>
#include <string>
#include <vector>

#include "statdev/types.h"
#include "writers/loggers/koq_log.h"
#include "writers/startup_env.h"
#include "writers/takeover_hold.h"

namespace zeb_test {

using Advance = std::function<void(uint64_t)>;

bool loggers_hold_init() {
    koq_log_bind();
    return koq_logger::init() && koq_logger_s_init();
}

std::vector<std::string> logger_hold_records(uint16_t port, bool two) {
    std::vector<std::string> records = {hold_sd("000011", SD_KOQ_LOGGER, hold_at(port, "LOG::A"))};
    if (two)
        records.push_back(hold_sd("000021", SD_KOQ_LOGGER, hold_at(port, "LOG::B")));
    return records;
}

std::vector<std::string> logsrv_hold_records(uint16_t port, bool two) {
    std::vector<std::string> records = {hold_sd("000011", SD_KOQ_LOGSRV, hold_at(port, "LOGS::A"))};
    if (two)
        records.push_back(hold_sd("000021", SD_KOQ_LOGSRV, hold_at(port, "LOGS::B")));
    return records;
}

namespace {

// A logger port counts its start-up down a fixed step at each wake of its own, whatever the
// time passed: the clock moves on a step at a time until the port has none left.
template <class PORT> bool steps_run_down(PORT &p, uint64_t step, const Advance &advance) {
    auto left = [&p] {
        CsHold hold(&p.cs_startup);
        return p.startup_time;
    };
    for (int n = 0; n < 60 && left() > 0; n++) {
        auto before = left();
        advance(step);
        wait_until([&] { return left() != before; }, 3000);
    }
    return left() <= 0;
}

} // namespace

bool logger_hold_runs_down(const Advance &advance) {
    return steps_run_down(koq_logger_driver.ports[0], 1000, advance);
}

bool logsrv_hold_runs_down(const Advance &advance) {
    return steps_run_down(koq_logger_s_ctrl[0], 500, advance);
}

} // namespace zeb_test
