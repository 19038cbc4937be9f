// The clock LED and the front panel follow the time-code reader: users 2 (the reader hardware)
// and 3 (the time code) of the clock LED, and the "TCR" link monitor on the front panel.
#include "core/tcrled.h"

#include <cstring>

#include "core/comled.h"
#include "core/leds.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"

// The reader's event counters that the fault dump shows; nothing counts them here.
static BYTE tcr_event_counters[128];

constexpr WORD TCR_LED_HARDWARE = 2;
constexpr WORD TCR_LED_SIGNAL = 3;
constexpr DWORD RM_TCR_MODEL = 145;
constexpr DWORD TCR_LPORT = 13;
constexpr DWORD TCR_LED = 9;

static void tcr_front_panel(DWORD state) {
    const DWORD values[7] = {RM_TCR_MODEL, 0xFFFF, TCR_LPORT, TCR_LED, 0, 0, state};
    comled_uip_data_event(0, UIPDEVT_COMLED_CHANGE, __LINE__, "TCR", nullptr, 7, values);
}

void tcr_clock_led_show(const TCR_CB *cb) {
    BOOL trace = debug_flag[0x14];
    if (trace)
        dbg_printf("\nupdClockLED (%ld): reqd=%ld sync=%ld sts=%ld tcrsts=%ld ", (long)__LINE__,
                   (long)cb->tcrNeeded, (long)cb->clockSync, (long)cb->status, (long)cb->tcStatus);
    if (cb->tcrNeeded || cb->clockSync) {
        clkled_register(TCR_LED_HARDWARE, 2, 0);
        clkled_register(TCR_LED_SIGNAL, 2, 2);
        clkled_callback_register(tcr_clock_led_fault);
        BOOL hardware = cb->status == TCR_READER_OKAY;
        BOOL signal = cb->tcStatus == TCR_TC_PRESENT;
        clkled_update(TCR_LED_HARDWARE, hardware);
        clkled_update(TCR_LED_SIGNAL, signal);
        if (trace)
            dbg_printf("update hdw=%d,sig=%d ", hardware, signal);
        tcr_front_panel(hardware && signal ? 1 : 2);
    } else {
        if (trace)
            dbg_printf("unregister ");
        tcr_front_panel(0);
        clkled_unregister(TCR_LED_HARDWARE);
        clkled_unregister(TCR_LED_SIGNAL);
    }
}

void tcr_clock_led_fault(WORD user) {
    if (!debug_flag[0x1A] || (user != TCR_LED_HARDWARE && !debug_flag[0x19]))
        return;
    report_error(ERR_SOFTWARE, "TCR hardware lost");
    dump("Dumping TCR events (1)", tcr_event_counters, sizeof tcr_event_counters, 1);
    memset(tcr_event_counters, 0, sizeof tcr_event_counters);
    Sleep(10000);
    dump("Dumping TCR events (2)", tcr_event_counters, sizeof tcr_event_counters, 1);
    report_error(ERR_FATAL, "TCR hardware lost");
}
