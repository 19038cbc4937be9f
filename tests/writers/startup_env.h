// A networked port's start-up run down on the test's placed clock: the port's task counts its
// start-up on the tick, so the test moves the clock on by the time the port has left until its
// task has none left, and never waits the start-up out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "port/win32.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "var/named.h"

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

// What a networked display writer runs on once the configuration's set-up steps are ended:
// variables, expressions, the status devices, TCP and the port LEDs. A fatal failure stops
// the caller's set-up (check HasFatalFailure).
inline void networked_writer_runtime() {
    ASSERT_TRUE(variable_init());
    ASSERT_TRUE(variable_setup());
    ExpInit();
    exp_text_keywords_register();
    ASSERT_TRUE(SDRwait_init());
    comm_devmodel_queries_register();
    statdev_names_bind();
    ASSERT_TRUE(statdev_init());
    ASSERT_TRUE(comm_tcpip_setup());
    comled_state_init();
    comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
}
