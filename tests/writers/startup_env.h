// A networked port's start-up run down on the test's placed clock: the port's task counts its
// start-up on the tick, so the test moves the clock on by the time the port has left until its
// task has none left, and never waits the start-up out.
#pragma once

#include <cstdint>
#include <functional>

#include "comm/tcp_peer.h"
#include "port/win32.h"

// advance(ms) moves the test's clock on. A step taken before the task began counting is taken
// again; a set-up meanwhile that starts the time again is run down as well. TRUE once the port
// has no start-up left.
template <class CTRL, class LEFT>
bool startup_runs_down(CTRL &p, LEFT CTRL::*left, const std::function<void(uint64_t)> &advance) {
    auto time_left = [&p, left] {
        CsHold hold(&p.cs_startup);
        return p.*left;
    };
    for (int step = 0; step < 10; step++) {
        LEFT now = time_left();
        if (now <= 0)
            return true;
        advance(static_cast<uint64_t>(now));
        zeb_test::wait_until([&] { return time_left() != now; }, 3000);
    }
    return time_left() <= 0;
}
