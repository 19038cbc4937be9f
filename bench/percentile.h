// The benchmarks' one way to read a share of what they measured.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zeb_bench {

// The value below which the share p (0 to 1) of v lies, nearest rank; 0 for none.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

} // namespace zeb_bench
