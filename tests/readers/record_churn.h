// What the record-churn tests of the readers accept in the error reports.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zeb_test {

// The SOFTWARE reports among reports that nothing excuses, one a line ("" when none). One kind
// is excused: output control's messages to its tasks, held in these tests. A reader's update
// of an output or input the test deleted meanwhile is a warning of the router model, never a
// software report.
inline std::string unexpected_software_reports(const std::vector<std::string> &reports) {
    std::string unexpected;
    for (const std::string &r : reports) {
        if (r.find("SOFTWARE") == std::string::npos ||
            r.find("to uninit'd task") != std::string::npos)
            continue;
        unexpected += r + "\n";
    }
    return unexpected;
}

// The far end's outage of a churn test: a device switched off, a switcher restarting, a cable
// pulled. stop() takes the far end away; round() deletes and makes the records again (a removal,
// a set-up, outputs destroyed and made, and a short pause of its own) over and over for the
// outage; start() brings the far end back. The test then checks that the reader reads it again.
constexpr int FAR_END_OUTAGE_MS = 10000;
inline void far_end_outage(const std::function<void()> &stop, const std::function<void()> &round,
                           const std::function<void()> &start) {
    stop();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(FAR_END_OUTAGE_MS);
    while (std::chrono::steady_clock::now() < until)
        round();
    start();
}

} // namespace zeb_test
