// What the record-churn tests of the readers accept in the error reports.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "memory/array.h"

namespace zeb_test {

// The SOFTWARE reports among reports that nothing excuses, one a line ("" when none). Two are
// excused: output control's messages to its tasks, held in these tests; and the router model's
// "error:opidx=N" for an output N the test deleted, when the delete fell between a reader's
// look-up of the output and its update (the model reports the stale index and changes nothing).
inline std::string unexpected_software_reports(const std::vector<std::string> &reports,
                                               const std::set<MEMIDX> &destroyed) {
    const std::string stale = "SOFTWARE error:opidx=";
    std::string unexpected;
    int stale_seen = 0;
    for (const std::string &r : reports) {
        if (r.find("SOFTWARE") == std::string::npos ||
            r.find("to uninit'd task") != std::string::npos)
            continue;
        if (r.compare(0, stale.size(), stale) == 0) {
            MEMIDX o = static_cast<MEMIDX>(std::strtol(r.c_str() + stale.size(), nullptr, 10));
            if (destroyed.count(o)) {
                stale_seen++;
                continue;
            }
        }
        unexpected += r + "\n";
    }
    if (stale_seen)
        fprintf(stderr, "(%d update(s) of a just-deleted output reported by the router model)\n",
                stale_seen);
    return unexpected;
}

} // namespace zeb_test
