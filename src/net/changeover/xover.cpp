// Changeover state and queries. The state is single bytes and words that the decisions and the
// front-panel link write and every sender reads without a lock (a reader may see a value one
// pass old); only the timed simulation is counted down under a lock of its own.
#include "net/changeover/xover.h"

#include <cstring>
#include <mutex>

#include "comm/devsetup.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/activation.h"
#include "net/nodes.h"
#include "util/snprintf.h"

std::atomic<XOVER_ACTIVE_STATUS> xover_active_status{XAS_UNKNOWN};
std::atomic<XOVER_ACTIVE_STATUS> xover_default_active_status{XAS_UNKNOWN};
std::atomic<BYTE> XoverPortData1{0}, XoverPortData2{0}, XoverPortData2test{0};
std::atomic<BYTE> OldXoverPortData1{0}, OldXoverPortData2{0};
std::atomic<int32_t> zeb_aco_detect_state{-1};
std::atomic<XOVER_ZEB_TYPE> xover_zeb_type{ZEBT_IDLE};
std::atomic<XOVER_ZEB_MODE> xover_zeb_mode{ZEBM_IDLE};
std::atomic<BYTE> xover_toggle_flag_user{0};
std::atomic<BYTE> XoverToggleFlags{0};
std::atomic<BOOL> xover_master{FALSE};
std::atomic<LONG> xover_master_timer{0};
std::atomic<int16_t> xover_delay_timer{0};
std::atomic<BOOL> xover_partner_known{FALSE};
std::atomic<BOOL> xover_activating{FALSE};
std::atomic<BOOL> xover_hold_guessed{FALSE};
std::atomic<XOVER_SIMULATE> xover_simulate{XSIM_OFF};
LONG xover_simulate_timer = 0;

namespace {

constexpr int DEBUG_XOVER = 14; // "E - debug xover"

std::mutex simulate_lock;
int32_t simulate_gtick = 0;

// The status pair every reader uses: with simulation on, both ready, On, no fault, and the
// simulated selection.
struct status_pair {
    BYTE data1, data2;
    status_pair() {
        BYTE test = XoverPortData2test.load(std::memory_order_relaxed);
        if (test & XVR2_LOCAL_ACTIVE_TEST) {
            data1 = XVR1_SIMULATED;
            data2 = test & XVR2_LOCAL_ACTIVE;
        } else {
            data1 = XoverPortData1.load(std::memory_order_relaxed);
            data2 = XoverPortData2.load(std::memory_order_relaxed);
        }
    }
    bool valid() const {
        return !(data1 & XVR1_ERROR) && (data1 & XVR1_TRUE) && !(data2 & XVR2_FALSE);
    }
    bool selected() const { return data2 & XVR2_LOCAL_ACTIVE; }
};

// The stall hold: the tick at the end of the last check pass (0 while no check task runs),
// whether a pass runs (an activation's pass waits for the readers for seconds), the tick of the
// stall found and of the last report; the hold itself.
std::atomic<DWORD> last_pass_end{0};
std::atomic<BOOL> in_pass{FALSE};
std::atomic<DWORD> stall_tick{0};
std::atomic<DWORD> report_tick{0};
std::atomic<BOOL> stall_hold{FALSE};

bool partner_exists() {
    return xover_partner_known.load(std::memory_order_relaxed);
}

// The timed simulation's answer while it runs; counted down here.
bool simulated_answer(BOOL *answer) {
    if (xover_simulate.load(std::memory_order_relaxed) == XSIM_OFF)
        return false;
    std::lock_guard<std::mutex> hold(simulate_lock);
    XOVER_SIMULATE sim = xover_simulate.load(std::memory_order_relaxed);
    if (sim == XSIM_OFF)
        return false;
    xover_simulate_timer -= exec_elapsed_time(&simulate_gtick);
    if (xover_simulate_timer <= 0) {
        xover_simulate_timer = 0;
        xover_simulate.store(XSIM_OFF, std::memory_order_relaxed);
        dbg_printf("\nACO simulation done ");
        return false;
    }
    *answer = sim == XSIM_ACTIVE;
    return true;
}

} // namespace

void xover_partner_refresh() {
    // Without its own node the unit has no partner yet (and the node table would report it).
    BOOL partner =
        zebnet_local_node < MAX_ZEB_NODE && zebnet_partner_check(MAX_ZEB_NODE, MAX_ZEB_NODE);
    xover_partner_known.store(partner, std::memory_order_relaxed);
}

void xover_simulate_timed(XOVER_SIMULATE mode) {
    std::lock_guard<std::mutex> hold(simulate_lock);
    xover_simulate_timer = mode == XSIM_OFF ? 0 : XOVER_SIMULATE_TIME;
    exec_elapsed_time(&simulate_gtick);
    xover_simulate.store(mode, std::memory_order_relaxed);
}

XOVER_ACTIVE_STATUS xover_hold_start_status(BYTE data1, BYTE data2) {
    XOVER_ACTIVE_STATUS saved = xover_default_active_status.load(std::memory_order_relaxed);
    if (saved != XAS_UNKNOWN)
        return saved;
    bool selects_neither = (data1 & XVR1_ERROR) != 0;
    return selects_neither && (data2 & XVR2_LOCAL_B) ? XAS_INACTIVE : XAS_ACTIVE;
}

void xover_report_arrived() {
    report_tick.store(read_timer_tick(), std::memory_order_release);
}

void xover_stall_pass_begin() {
    DWORD now = read_timer_tick();
    DWORD last = last_pass_end.load(std::memory_order_acquire);
    in_pass.store(TRUE, std::memory_order_release);
    if (last == 0 || now - last <= XOVER_STALL_GAP)
        return;
    stall_tick.store(now, std::memory_order_release);
    stall_hold.store(TRUE, std::memory_order_release);
    dbg_printf("\nxover: no check for %lu ms: nothing driven until a fresh report ",
               static_cast<unsigned long>(now - last));
}

void xover_stall_pass_end(bool decided) {
    if (stall_hold.load(std::memory_order_acquire)) {
        DWORD since = report_tick.load(std::memory_order_acquire) -
                      stall_tick.load(std::memory_order_acquire);
        bool fresh = decided && since >= XOVER_FRESH_AFTER && since < 0x80000000u;
        if (fresh || !status_pair().valid()) {
            stall_hold.store(FALSE, std::memory_order_release);
            dbg_printf("\nxover: status fresh again ");
        }
    }
    // 0 is "no pass yet": a pass ending at tick 0 counts as one ending at 1.
    DWORD now = read_timer_tick();
    last_pass_end.store(now ? now : 1, std::memory_order_release);
    in_pass.store(FALSE, std::memory_order_release);
}

void xover_stall_reset() {
    last_pass_end.store(0, std::memory_order_release);
    in_pass.store(FALSE, std::memory_order_release);
    stall_hold.store(FALSE, std::memory_order_release);
}

BOOL xover_status_fresh() {
    DWORD last = last_pass_end.load(std::memory_order_acquire);
    if (last == 0)
        return TRUE;
    if (stall_hold.load(std::memory_order_acquire))
        return FALSE;
    if (in_pass.load(std::memory_order_acquire))
        return TRUE;
    // A stall not yet seen by a pass: the check task itself is the one that stalled.
    return read_timer_tick() - last <= XOVER_STALL_GAP;
}

namespace {

BOOL local_active(BOOL simulate_allowed, bool per_display) {
    status_pair pair;
    bool partner = partner_exists();
    XOVER_ACTIVE_STATUS status = xover_active_status.load(std::memory_order_relaxed);
    if (debug_flag[DEBUG_XOVER]) {
        dbg_printf("\nxover_local_active sts=%d ", status);
        bool simulating =
            XoverPortData2test.load(std::memory_order_relaxed) & XVR2_LOCAL_ACTIVE_TEST;
        if (!pair.valid() && (partner || simulating))
            dbg_printf("\nACO interface error ");
    }
    BOOL answer = FALSE;
    if (simulate_allowed && simulated_answer(&answer))
        return answer;
    // The status-write drivers (the callers that allow simulation) wait for the readers,
    // which ask without it and must read the routers now, even through a stall's hold: what
    // they read is what the displays are driven from once the status is fresh.
    bool activating = partner && xover_activating.load(std::memory_order_relaxed) &&
                      !(per_display && xover_displays_apart.load(std::memory_order_relaxed));
    if (simulate_allowed && activating)
        return FALSE;
    if (partner && !activating && !xover_status_fresh())
        return FALSE;
    switch (xover_mode) {
    case XOM_DISABLE:
    case XOM_FAIL_OFF:
        if (!partner || status == XAS_ACTIVE)
            return TRUE;
        if (status == XAS_INACTIVE)
            return FALSE;
        return pair.valid() && pair.selected();
    case XOM_FAIL_ON:
        if (!partner || !pair.valid() || status == XAS_ACTIVE)
            return TRUE;
        if (status == XAS_INACTIVE)
            return FALSE;
        return pair.selected();
    case XOM_HOLD:
        // Before the first decision, as that decision will take it (the set-up check's status
        // may predate the changeover unit's first report).
        if (partner && !pair.valid() &&
            (status == XAS_UNKNOWN || xover_hold_guessed.load(std::memory_order_relaxed)))
            return xover_hold_start_status(pair.data1, pair.data2) == XAS_ACTIVE;
        return !partner || status != XAS_INACTIVE;
    }
    report_error(ERR_FATAL, "Changeover mode unknown");
    return FALSE;
}

} // namespace

BOOL xover_local_active2(WORD, BOOL simulate_allowed) {
    return local_active(simulate_allowed, false);
}

BOOL xover_displays_active(WORD) {
    return local_active(TRUE, true);
}

BOOL xover_local_active(WORD node) {
    return xover_local_active2(node, FALSE);
}

BOOL xover_local_B() {
    if (XoverPortData2test.load(std::memory_order_relaxed) & XVR2_LOCAL_ACTIVE_TEST)
        return FALSE;
    return (XoverPortData2.load(std::memory_order_relaxed) & XVR2_LOCAL_B) != 0;
}

BOOL xover_local_mode() {
    return xover_active_status.load(std::memory_order_relaxed) != XAS_INACTIVE;
}

BOOL xover_present() {
    return status_pair().valid();
}

BOOL xover_local_master() {
    return xover_mode != XOM_DISABLE && xover_master.load(std::memory_order_relaxed);
}

BOOL xover_report_ready() {
    return (XoverToggleFlags.load(std::memory_order_relaxed) & XOVER_TOGGLE_READY) != 0;
}

BYTE xover_get_detected_state() {
    int32_t state = zeb_aco_detect_state.load(std::memory_order_relaxed);
    return state < 0 ? 0 : static_cast<BYTE>(state);
}

BYTE xover_zeb_a_or_b() {
    switch (xover_zeb_type.load(std::memory_order_relaxed)) {
    case ZEBT_A:
        return 1;
    case ZEBT_B:
        return 2;
    default:
        return 0;
    }
}

const char *xover_zeb_a_or_b_text() {
    static const char *const texts[] = {"", "A", "B"};
    return texts[xover_zeb_a_or_b()];
}

const char *xover_zeb_active_text() {
    XOVER_ZEB_TYPE type = xover_zeb_type.load(std::memory_order_relaxed);
    if (type != ZEBT_A && type != ZEBT_B)
        return "";
    switch (xover_zeb_mode.load(std::memory_order_relaxed)) {
    case ZEBM_A:
        return "1:";
    case ZEBM_B:
        return "0:";
    case ZEBM_N:
        return "N:";
    default:
        return "";
    }
}

WORD xover_status_json(char *buf, WORD buflen) {
    if (!buf || buflen == 0)
        return 0;
    BYTE data2 = XoverPortData2.load(std::memory_order_relaxed);
    XOVER_ACTIVE_STATUS status = xover_active_status.load(std::memory_order_relaxed);
    char text[320];
    int n = MySnprintf(text, sizeof text,
                       "{\"jb2read\":\"%d\", \"id\":\"%d\", \"status\":\"%d\", \"mode\":\"%d\", "
                       "\"toggle\":\"%d\", \"master\":\"%d\", \"data1\":\"%d\", \"data2\":\"%d\", "
                       "\"statname\":\"%c%c\"}",
                       jb2read ? 1 : 0, static_cast<int>(my_interface_no), static_cast<int>(status),
                       static_cast<int>(xover_mode),
                       static_cast<int>(XoverToggleFlags.load(std::memory_order_relaxed)),
                       xover_master.load(std::memory_order_relaxed) ? 1 : 0,
                       static_cast<int>(XoverPortData1.load(std::memory_order_relaxed)),
                       static_cast<int>(data2), (data2 & XVR2_LOCAL_B) ? 'B' : 'A',
                       status == XAS_ACTIVE ? '1' : '0');
    size_t length = n < 0 ? 0 : static_cast<size_t>(n);
    if (length > sizeof text - 1)
        length = sizeof text - 1;
    if (length > static_cast<size_t>(buflen - 1))
        length = buflen - 1;
    memcpy(buf, text, length);
    buf[length] = 0;
    return static_cast<WORD>(length);
}
