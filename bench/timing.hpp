#pragma once
// The clocks and figures the benchmark programs share: elapsed times, the
// best or median of repeated runs, and a figure beside its floor as JSON.

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/json.hpp"

namespace orvane_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fastest of `runs` timings of f, in milliseconds.
template <class F>
double best_ms(int runs, F f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, ms_since(start));
    }
    return best;
}

// The median of `runs` timings of f, in microseconds.
template <class F>
double median_us(int runs, F f) {
    std::vector<double> us;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        us.push_back(ms_since(start) * 1000);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// {"ms", "floor_ms", "ratio"}: a time beside the least work any answer does.
inline orvane_base::Json figure(double ms, double floor_ms) {
    return orvane_base::Json{
        {"ms", ms}, {"floor_ms", floor_ms}, {"ratio", floor_ms > 0 ? ms / floor_ms : 0}};
}

}  // namespace orvane_bench
