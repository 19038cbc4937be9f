// The TSL TCP client's part of the takeover hold's table (takeover_hold_test.cpp): its names
// clash with the other drivers' headers, so its row's steps are made here.
#include <functional>
#include <string>
#include <vector>

#include "statdev/names.h"
#include "statdev/types.h"
#include "writers/startup_env.h"
#include "writers/takeover_hold.h"
#include "writers/tsl/tsltcp.h"

namespace zeb_test {

bool tslc_hold_init() {
    tsltcp_bind();
    return koqtslc::init();
}

std::vector<std::string> tslc_hold_records(uint16_t port) {
    return {hold_sd("000011", SD_KOQ_TSLC, hold_at(port, "TC::CAM1")),
            hold_sd("000021", SD_KOQ_TSLC, hold_at(port, "TC::CAM2"))};
}

bool tslc_hold_runs_down(const std::function<void(uint64_t)> &advance) {
    SDVIDX any = NULL_SDVIDX;
    if (!sname_get_index("TC::CAM1.1", &any))
        return false;
    WORD p = koqtslc::get_pport(any);
    if (p >= MAX_KOQTSLCPORT)
        return false;
    // The port counts its start-up down a step at each wake of its own.
    auto left = [p] {
        CsHold hold(&koqtslc_ctrl[p].cs_startup);
        return koqtslc_ctrl[p].startup_time;
    };
    for (int step = 0; step < 60 && left() > 0; step++) {
        int16_t before = left();
        advance(TSLC_STARTUP_STEP);
        wait_until([&] { return left() != before; }, 3000);
    }
    return left() <= 0;
}

} // namespace zeb_test
