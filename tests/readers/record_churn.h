// What the record-churn tests of the readers accept in the error reports.
#pragma once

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

} // namespace zeb_test
