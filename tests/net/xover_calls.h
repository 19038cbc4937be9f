// The calls the unit network makes into the changeover, recorded through the changeover's
// observer hook (the product installs none): newest last, at most 64.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "net/changeover/changeover.h"

namespace zeb_test {

namespace xover_calls_detail {
inline std::mutex lock;
// Never destroyed: link tasks may still call while the process exits.
inline std::vector<std::string> &calls = *new std::vector<std::string>;
inline void record(const char *call) {
    std::lock_guard<std::mutex> hold(lock);
    if (calls.size() >= 64)
        calls.erase(calls.begin());
    calls.emplace_back(call);
}
} // namespace xover_calls_detail

// The calls recorded so far (cleared when clear); the first use installs the hook.
inline std::vector<std::string> xover_standin_calls(BOOL clear) {
    xover_call_observer.store(xover_calls_detail::record, std::memory_order_release);
    std::lock_guard<std::mutex> hold(xover_calls_detail::lock);
    std::vector<std::string> v = xover_calls_detail::calls;
    if (clear)
        xover_calls_detail::calls.clear();
    return v;
}

} // namespace zeb_test
