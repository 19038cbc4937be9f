// Output control as a router reader's tests need it: the router tables, the variables, the comm
// LEDs and the crossover, with takes made at once and every expression read as a plain input
// name, and the names a router output carries read back.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/startup.h"
#include "net/net.h"
#include "readers/timer_drain.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/router_env.h"
#include "router/take.h"
#include "router/xpt.h"
#include "support/xover_env.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {

class ReaderEnv : public RouterEnv {
protected:
    // Called first in a reader fixture's SetUp, under ASSERT_NO_FATAL_FAILURE. tcpip starts the
    // TCP/IP layer too, for readers that reach their router over a link.
    void start_output_control(bool tcpip = false) {
        ASSERT_TRUE(roc_record_size_register());
        ASSERT_TRUE(variable_record_size_register());
        start_runtime();
        main_task_thread = GetCurrentThreadId();
        RouterEnv::SetUp();
        timer_drain_.start();
        tick_clock_hook =
            nullptr; // the reader's timers (and a link's windows) run on the real clock
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        if (tcpip) {
            ASSERT_TRUE(comm_tcpip_setup());
        }
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        router_bind();
        roc_evaluator = [](char *result, WORD size, const char *source, MEMIDX, const UNIT_ROC *,
                           WORD *parsed, BOOL, BOOL, TALLY_OBJECT_TYPE, const char *, int) -> int {
            size_t n = std::min(strcspn(source, ","), static_cast<size_t>(size - 1));
            memcpy(result, source, n);
            result[n] = 0;
            if (parsed)
                *parsed = static_cast<WORD>(n);
            return 0;
        };
        router_control_variable_hdlr(SV_ROUTEROC_TAKE, "immediate");
        cfg_file_startup = FALSE;
        router_control_takes_startup = 0;
        xover_make(TRUE);
        main_task_thread = 0;
    }

    // The inputs router's output carries, by their names ("?" when the output does not exist).
    static std::string carried(MEMIDX router, const std::string &output) {
        MEMIDX o = get_router_output_index(router, output.c_str(), NT_SECONDARY);
        if (o == NULL_MEMIDX)
            return "?";
        MEMIDX list[16];
        WORD n = get_router_status5(o, list, 16);
        return input_names(list, n);
    }
    TimerQueueDrain timer_drain_;
};

// Whether a reader took the output the router model offered it.
inline bool output_taken(MEMIDX o) {
    router_lock lock;
    const ROUTER_OUTPUT *rec = router_output_record(o);
    return rec && (rec->flags & RO_FLAG_REGISTERED);
}

} // namespace zeb_test
