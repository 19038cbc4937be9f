// The A/B changeover's decisions: the set-up check that starts and ends the check task, the
// changeover unit's report and the detection pins, the decision table over the modes, the
// delay that postpones decisions while records stream in, the ready report with its three
// permissions and the network check, the master events, the saved "~DUZURED" records and the
// simulation. The state it writes is the changeover state the queries read.
#include "net/changeover/changeover.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "comm/serial/async.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/activation.h"
#include "net/changeover/watchdog.h"
#include "net/nodes.h"
#include "redis/redis_pubsub.h"
#include "util/snprintf.h"

std::atomic<BOOL> xover_check_permission{FALSE};
std::atomic<BOOL> xover_decided{FALSE};
std::atomic<void (*)(const char *)> xover_call_observer{nullptr};
BYTE (*xover_register_read)
(WORD, WORD) = [](WORD port, WORD reg) { return AyncPortRead(port, reg); };
const char *xover_carrier_path = "/sys/class/net/eth%d/carrier";
BOOL (*xover_pd_store)
(const char *, WORD) =
    [](const char *record, WORD length) { return cfg_store(MSGTYPE_PD, record, length, 2); };

namespace {

constexpr int DEBUG_XOVER = 14;  // "E - debug xover"
constexpr int DEBUG_MASTER = 53; // "5 - XoMaster debug"
constexpr DWORD XOVER_TASK_STACK = 16384;
constexpr DWORD XOVER_SIM_TASK_STACK = 6000;
constexpr LONG XOVER_CONFIG_WAIT_UPTIME = 300000;
constexpr WORD PD_INFO_SIZE = 64;

std::mutex master_lock;
int32_t master_gtick;

std::mutex task_lock; // the two task numbers, created and ended by different tasks
TASKHDL check_task_no = NULL_TASK;
TASKHDL watch_task_no = NULL_TASK;
MAILBOX xover_mailbox;
std::atomic<bool> mailbox_made{false};
BYTE last_published = 0xFF;
// The unit knows its partner and has not yet taken its first decision: start-up event 0 is
// held reset meanwhile, so that no device task begins before the unit knows whether it is the
// active one (the event starts set, for a unit without a partner).
std::atomic<BOOL> start_hold{FALSE};
// Hold mode's B side told once why it stays backup at a new pair.
std::atomic<bool> hold_b_told{false};

void start_hold_release() {
    if (start_hold.exchange(FALSE))
        cfg_setup_wait_end(0);
}
// Passes of the check task, checks run, delays started, delays refreshed.
std::atomic<DWORD> counters[4];

// Tells the test hook of a call, when one is installed; nothing to format otherwise.
void call_record(const char *format, ...) {
    void (*observer)(const char *) = xover_call_observer.load(std::memory_order_acquire);
    if (!observer)
        return;
    char line[48];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    observer(line);
}

bool simulating() {
    return XoverPortData2test.load(std::memory_order_relaxed) & XVR2_LOCAL_ACTIVE_TEST;
}

bool partner_or_simulation() {
    return xover_partner_known.load(std::memory_order_relaxed) || simulating();
}

// The status pair every decision reads: with simulation on, both ready, On, no fault, and the
// simulated selection.
void status_pair(BYTE *data1, BYTE *data2) {
    BYTE test = XoverPortData2test.load(std::memory_order_relaxed);
    if (test & XVR2_LOCAL_ACTIVE_TEST) {
        *data1 = XVR1_SIMULATED;
        *data2 = test & XVR2_LOCAL_ACTIVE;
    } else {
        *data1 = XoverPortData1.load(std::memory_order_relaxed);
        *data2 = XoverPortData2.load(std::memory_order_relaxed);
    }
}

// The column of the decision table: 0 Error, 1 not On, 2 Off, 3 valid and Selected, 4 valid
// and not Selected.
int column(BYTE data1, BYTE data2) {
    if (data1 & XVR1_ERROR)
        return 0;
    if (!(data1 & XVR1_TRUE))
        return 1;
    if (data2 & XVR2_FALSE)
        return 2;
    return (data2 & XVR2_LOCAL_ACTIVE) ? 3 : 4;
}

void xsts(BYTE data1, BYTE data2) {
    dbg_printf("xsts=%02x,%02x,%02x ", static_cast<int>(xover_mode), data1, data2);
}

void status_set(XOVER_ACTIVE_STATUS status) {
    if (xover_active_status.exchange(status) != status)
        xover_backup_done = FALSE;
}

// The detection pins: the state of register 144 where register 141 carries the signature,
// else -1 (not readable).
int32_t xover_read_state() {
    if (xover_register_read(XOVER_PIN_PORT, XOVER_PIN_SIGNATURE_REG) != XOVER_PIN_SIGNATURE)
        return -1;
    return xover_register_read(XOVER_PIN_PORT, XOVER_PIN_STATE_REG) & 3;
}

// A PD record of owner and device "~DUZURED": the record name and its value as decimal text in
// the 64-byte information block.
void pd_record_save(const char *record_name, int value) {
    if (xover_mode == XOM_DISABLE)
        return;
    char record[64 + PD_INFO_SIZE] = {};
    int at = MySnprintf(record, sizeof record, "~DUZURED%c~DUZURED%c%s%c", 0, 0, record_name, 0);
    MySnprintf(record + at, PD_INFO_SIZE, "%d", value);
    if (!xover_pd_store(record, static_cast<WORD>(at + PD_INFO_SIZE)))
        report_error(ERR_WARNING, "Changeover state not stored");
}

bool master_count(BOOL new_flag) {
    LONG timer = xover_master_timer;
    if (timer == 0)
        timer = 1;
    timer += exec_elapsed_time(&master_gtick);
    if (timer > XOVER_MASTER_TIME) {
        xover_master = new_flag;
        xover_master_timer = 0;
        return true;
    }
    xover_master_timer = timer;
    return false;
}

void mailbox_make() {
    if (!mailbox_made.exchange(true)) {
        exec_mailbox_setup(&xover_mailbox);
        exec_mailbox_set_name(&xover_mailbox, "xover");
    }
}

RET_CODE task_start(TASKHDL *task_no, TASK_FUNCTION body, DWORD stack) {
    mailbox_make();
    TASKHDL n = exec_task_assign();
    if (n == NULL_TASK)
        return RET_NEM;
    *task_no = n;
    RET_CODE r = exec_task_create_ex(n, body, stack, 1, 0, 0, n, n);
    if (r != RET_OK) {
        exec_task_unassign(n);
        *task_no = NULL_TASK;
        report_error(ERR_WARNING, "Changeover task not started");
    }
    return r;
}

} // namespace

// ---- Start and set-up ----

void xover_init() {
    xover_toggle_flag_user &= static_cast<BYTE>(~XOVER_TF_CONFIG);
    xover_toggle_flag_user |= XOVER_TF_WATCHDOG;
    XoverPortData1 &= static_cast<BYTE>(~XVR1_TRUE);
    XoverPortData2 |= XVR2_FALSE;
    {
        std::lock_guard<std::mutex> hold(task_lock);
        check_task_no = watch_task_no = NULL_TASK;
    }
    xover_delay_timer = 0;
    xover_simulate_timed(XSIM_OFF);
    mailbox_make();
    xover_watchdog_init();
    {
        std::lock_guard<std::mutex> hold(master_lock);
        exec_elapsed_time(&master_gtick);
    }
    redis_xover_init();
}

BOOL xover_config_wait_pending() {
    return (cfg_transfer_enable & 3) && read_timer_tick() <= XOVER_CONFIG_WAIT_UPTIME;
}

BOOL xover_configured() {
    return xover_mode != XOM_DISABLE;
}

void _xover_setup_check(int line) {
    if (debug_flag[DEBUG_XOVER])
        dbg_printf("\nxover_setup_check %d ", line);
    if (!partner_or_simulation()) {
        xover_remove();
        return;
    }
    // Once a decision was taken the status is the decisions' own: written from the bytes
    // without its transition it would leave a unit marked backup with its devices running.
    if (!xover_decided) {
        xover_status_setup(XoverPortData1, XoverPortData2);
        if (!start_hold.exchange(TRUE)) {
            dbg_printf("\nxover: device tasks held until the first decision ");
            cfg_setup_wait_start(0);
        }
    }
    xover_setup();
}

BOOL xover_setup() {
    {
        std::lock_guard<std::mutex> hold(task_lock);
        if (check_task_no == NULL_TASK)
            task_start(&check_task_no, xover_check_task, XOVER_TASK_STACK);
        if (watch_task_no == NULL_TASK)
            task_start(&watch_task_no, xover_watch_task, XOVER_TASK_STACK);
    }
    // The configuration permission waits for the partner's configuration where a transfer is
    // expected (the check task's config wait, the transfer-done message, an activation);
    // granted here on every call it would let the changeover unit select a unit that has not
    // yet received it.
    if (!xover_config_wait_pending())
        xover_toggle_enable(XOVER_TF_CONFIG, TRUE);
    // A lapsed driver watchdog keeps the unit not ready until its driver answers again.
    if (!xover_watchdog_lapsed())
        xover_toggle_enable(XOVER_TF_WATCHDOG, TRUE);
    return TRUE;
}

BOOL xover_setup2() {
    std::lock_guard<std::mutex> hold(task_lock);
    if (check_task_no == NULL_TASK) {
        exec_task_delay(0, 200);
        task_start(&check_task_no, xover_check_task, XOVER_SIM_TASK_STACK);
    }
    return TRUE;
}

BOOL xover_remove() {
    {
        std::lock_guard<std::mutex> hold(task_lock);
        if (check_task_no != NULL_TASK && mailbox_made) {
            MAILBOX_DATA data{};
            data.byte = XOVER_TERMINATE;
            exec_mailbox_post(&data, &xover_mailbox);
        }
    }
    XoverPortData1 &= static_cast<BYTE>(~XVR1_TRUE);
    XoverPortData2 |= XVR2_FALSE;
    xover_toggle_enable(XOVER_TF_CONFIG | XOVER_TF_WATCHDOG, FALSE);
    // The partner went before any decision: nothing is left to wait for.
    if (!xover_decided)
        start_hold_release();
    return TRUE;
}

BOOL xover_first_decision_pending() {
    return start_hold.load();
}

BOOL xover_check_task_running() {
    std::lock_guard<std::mutex> hold(task_lock);
    return check_task_no != NULL_TASK;
}

void xover_check_activate() {
    xover_check_permission = TRUE;
}

// ---- Inputs ----

void xover_update(BOOL fault, BOOL manual, BOOL active, BOOL local_b, BOOL local_ready,
                  BOOL remote_ready) {
    xover_report_arrived();
    int32_t state = xover_read_state();
    zeb_aco_detect_state = state;
    BYTE data1 = XoverPortData1 & 0x0F, data2 = XoverPortData2 & 0x0F;
    BYTE reported1 = (local_ready ? XVR1_LOCAL_LIVE : 0) | (remote_ready ? XVR1_REMOTE_LIVE : 0) |
                     (fault ? XVR1_ERROR : 0) | XVR1_TRUE;
    BYTE side = (local_b ? XVR2_LOCAL_B : 0) | (manual ? XVR2_MANUAL : 0);
    if (state == 0 || state == 1) {
        data1 |= reported1;
        data2 |= side | ((state & 1) ? 0 : XVR2_LOCAL_ACTIVE);
        xover_zeb_type = local_b ? ZEBT_B : ZEBT_A;
        xover_zeb_mode = active ? ZEBM_A : ZEBM_B;
    } else if (state == 2) {
        data2 |= XVR2_FALSE;
        xover_zeb_type = ZEBT_NOACO;
        xover_zeb_mode = ZEBM_N;
    } else {
        data1 |= reported1;
        data2 |= side | (active ? XVR2_LOCAL_ACTIVE : 0);
        xover_zeb_type = ZEBT_NOACO;
        xover_zeb_mode = active ? ZEBM_A : ZEBM_B;
    }
    XoverPortData1 = data1;
    XoverPortData2 = data2;
}

void xover_unit_absent() {
    int32_t state = xover_read_state();
    // The detection pins still see the changeover unit, or see none: they decide.
    if (state >= 0 && state <= 2) {
        xover_update(FALSE, FALSE, TRUE, FALSE, FALSE, FALSE);
        return;
    }
    // Without the pins nothing tells that a changeover unit is there, nor whom it selects:
    // reported as "active", its silence would make both units of the pair active.
    zeb_aco_detect_state = state;
    XoverPortData1 &= 0x0F;
    XoverPortData2 = static_cast<BYTE>((XoverPortData2 & 0x0F) | XVR2_FALSE);
    xover_zeb_type = ZEBT_NOACO;
    xover_zeb_mode = ZEBM_N;
}

void xover_delay(int16_t delay_time, BOOL refresh) {
    call_record("delay %d %d", delay_time, refresh ? 1 : 0);
    if (!refresh) {
        xover_delay_timer = delay_time;
        counters[2]++;
        return;
    }
    int16_t running = xover_delay_timer;
    while (running > 0 && !xover_delay_timer.compare_exchange_weak(running, delay_time)) {
    }
    if (running > 0)
        counters[3]++;
}

void xover_toggle_enable(BYTE user, BOOL enable) {
    call_record("toggle %u %d", user, enable ? 1 : 0);
    if (enable) {
        BYTE now = xover_toggle_flag_user.fetch_or(user) | user;
        if ((now & XOVER_TF_ACTIVE) == XOVER_TF_ACTIVE)
            XoverToggleFlags |= XOVER_TOGGLE_READY;
    } else {
        XoverToggleFlags &= static_cast<BYTE>(~XOVER_TOGGLE_READY);
        xover_toggle_flag_user &= static_cast<BYTE>(~user);
    }
}

BOOL xover_master_event(int event) {
    call_record("master %d", event);
    if (xover_mode == XOM_DISABLE)
        return FALSE;
    bool change = false;
    {
        std::lock_guard<std::mutex> hold(master_lock);
        if (debug_flag[DEBUG_MASTER])
            dbg_printf("\nxover_master_event=%d ", event);
        switch (event) {
        case XME_IDLE:
            if (xover_master_timer == 0)
                exec_elapsed_time(&master_gtick);
            break;
        case XME_MASTER_FROM_FILE:
            xover_master = TRUE;
            break;
        case XME_SLAVE_FROM_FILE:
            xover_master = FALSE;
            break;
        case XME_LOCAL_CONSOLE_ONLINE:
            if (!xover_master)
                change = master_count(TRUE);
            break;
        case XME_REMOTE_CONSOLE_ONLINE:
            if (xover_master)
                change = master_count(FALSE);
            break;
        default:
            break;
        }
        if (debug_flag[DEBUG_MASTER])
            dbg_printf("default master=%d ", xover_master ? 1 : 0);
    }
    if (change)
        xover_master_status_save();
    return change ? TRUE : FALSE;
}

BOOL xover_saved_status_read(const char *device_name, const char *record_name, const char *info) {
    if (xover_mode == XOM_DISABLE || !record_name || !info)
        return FALSE;
    if (debug_flag[DEBUG_MASTER])
        dbg_printf("\nxover_saved_status_read=%s:%s:%s", device_name ? device_name : "",
                   record_name, info);
    // The value is one decimal digit; anything else is a record this unit never wrote.
    bool digit = info[0] >= '0' && info[0] <= '9' && info[1] == '\0';
    if (strcmp(record_name, "MST") == 0) {
        if (digit && (info[0] == '0' || info[0] == '1'))
            xover_master_event(info[0] == '1' ? XME_MASTER_FROM_FILE : XME_SLAVE_FROM_FILE);
        else
            report_error(ERR_WARNING, "Bad saved xover master status");
        return TRUE;
    }
    if (strcmp(record_name, "STATE") == 0) {
        if (digit && info[0] <= '2')
            xover_default_active_status = static_cast<XOVER_ACTIVE_STATUS>(info[0] - '0');
        else
            report_error(ERR_SOFTWARE, "Bad saved xover status");
    }
    return TRUE;
}

void xover_state_save() {
    pd_record_save("STATE", static_cast<int>(xover_active_status.load()));
}

void xover_master_status_save() {
    pd_record_save("MST", xover_master ? 1 : 0);
}

// ---- Simulation ----

void xover_simulate2(BOOL test) {
    xover_setup2();
    if (test) {
        BYTE before = XoverPortData2test;
        XoverPortData2test =
            static_cast<BYTE>((before ^ XVR2_LOCAL_ACTIVE) | XVR2_LOCAL_ACTIVE_TEST);
        dbg_printf("\nSimulating Xover %s mode ",
                   (before & XVR2_LOCAL_ACTIVE) ? "BACKUP" : "ACTIVE");
    } else {
        XoverPortData2test = 0;
        dbg_printf("\nXover Simulation off ");
    }
}

void xover_simulate3(int test) {
    xover_setup2();
    if (test) {
        BYTE before = XoverPortData2test;
        XoverPortData2test =
            static_cast<BYTE>((before ^ XVR2_LOCAL_ACTIVE) | XVR2_LOCAL_ACTIVE_TEST);
    } else {
        XoverPortData2test = 0;
    }
}

void xover_active_simulate() {
    xover_simulate_timed(XSIM_ACTIVE);
    dbg_printf("\nACO simulation: simulating active state ");
}

void xover_backup_simulate() {
    xover_simulate_timed(XSIM_INACTIVE);
    dbg_printf("\nACO simulation: simulating backup state ");
}

// ---- The decision ----

void xover_execute(BYTE data1, BYTE data2, int site) {
    BOOL first_decision = !xover_decided.exchange(TRUE);
    BOOL guessed = xover_hold_guessed.exchange(FALSE);
    // The tasks held since start go on now: a backup sequence removes their devices, and a
    // driver's removal may wait for its task, which must not be waiting for this event.
    start_hold_release();
    counters[1]++;
    dbg_printf("\nxover_execute %d ", site);
    int col = column(data1, data2);
    switch (xover_mode) {
    case XOM_DISABLE:
    case XOM_FAIL_OFF:
        if (col < 3) {
            dbg_printf("\nZEB going inactive...(no switchover (%d))", col + 1);
            xsts(data1, data2);
            xover_backup();
        } else if (col == 3) {
            dbg_printf("\nZEB going active...(1)");
            xover_active();
        } else {
            dbg_printf("\nZEB going inactive...(2)");
            xover_backup();
        }
        break;
    case XOM_FAIL_ON:
        if (col < 3) {
            dbg_printf("\nZEB going active...(no switchover (%d)) ", col + 4);
            xsts(data1, data2);
            xover_active();
        } else if (col == 3) {
            dbg_printf("\nZEB going active...(3)");
            xover_active();
        } else {
            dbg_printf("\nZEB going inactive...(4)");
            xover_backup();
        }
        break;
    case XOM_HOLD:
        if (col == 3) {
            dbg_printf("\nZEB going active...(5)");
            xover_active();
            break;
        }
        if (col == 4) {
            dbg_printf("\nZEB going inactive...(6)");
            xover_backup();
            break;
        }
        dbg_printf("\nNo switchover in hold mode ");
        // The set-up check's status guessed before the changeover unit's first report: the
        // first decision takes it again from what the unit reports now.
        if (first_decision && guessed)
            status_set(XAS_UNKNOWN);
        if (xover_active_status == XAS_UNKNOWN) {
            dbg_printf("- active status uknown, switching to previously saved state ");
            XOVER_ACTIVE_STATUS start = xover_hold_start_status(data1, data2);
            if (start == XAS_INACTIVE && xover_default_active_status == XAS_UNKNOWN &&
                !hold_b_told.exchange(true))
                dbg_printf("\nxover: B side, no saved state and the changeover unit selects "
                           "neither unit: staying backup in hold mode ");
            status_set(start);
        }
        if (xover_active_status == XAS_ACTIVE) {
            dbg_printf("\nZEB going active...(no switchover in hold mode) ");
            xsts(data1, data2);
            xover_active();
        } else if (xover_active_status == XAS_INACTIVE) {
            dbg_printf("\nZEB going inactive...(no switchover in hold mode) ");
            xsts(data1, data2);
            xover_backup();
        } else {
            dbg_printf("\nZEB going active in hold mode (no switchover and previous switchover "
                       "state unknown) ");
            xover_active();
        }
        break;
    default:
        report_error(ERR_FATAL, "");
        return;
    }
    xover_state_save();
    dbg_printf("\nxover DONE");
}

void xover_status_setup(BYTE data1, BYTE data2) {
    int col = column(data1, data2);
    switch (xover_mode) {
    case XOM_DISABLE:
    case XOM_FAIL_OFF:
        status_set(col == 3 ? XAS_ACTIVE : XAS_INACTIVE);
        return;
    case XOM_FAIL_ON:
        status_set(col == 4 ? XAS_INACTIVE : XAS_ACTIVE);
        return;
    case XOM_HOLD:
        if (col == 3 || col == 4) {
            status_set(col == 3 ? XAS_ACTIVE : XAS_INACTIVE);
            xover_hold_guessed = FALSE;
            return;
        }
        if (xover_active_status != XAS_UNKNOWN)
            return;
        status_set(xover_hold_start_status(data1, data2));
        xover_hold_guessed = xover_default_active_status == XAS_UNKNOWN;
        return;
    default:
        report_error(ERR_FATAL, "");
    }
}

void xover_check() {
    BYTE data1, data2;
    status_pair(&data1, &data2);
    BYTE old1 = OldXoverPortData1, old2 = OldXoverPortData2;
    if (data1 == old1 && data2 == old2)
        return;
    if (!((data1 ^ old1) & (XVR1_ERROR | XVR1_TRUE)) &&
        !((data2 ^ old2) & (XVR2_FALSE | XVR2_LOCAL_ACTIVE)))
        return;
    dbg_printf("\nxover change xpd1=%x,%x xpd2=%x,%x ", data1 & 0xC0, old1 & 0xC0, data2 & 0x60,
               old2 & 0x60);
    xover_execute(data1, data2, 2);
    OldXoverPortData1 = data1;
    OldXoverPortData2 = data2;
}

void netcheck_status() {
    // net_check2 watches eth0, the others eth1, eth2, eth3; eth1 is looked at first.
    const struct {
        const BOOL *flag;
        int eth;
    } watched[] = {{&net_check1, 1}, {&net_check2, 0}, {&net_check3, 2}, {&net_check4, 3}};
    for (const auto &w : watched) {
        if (!*w.flag)
            continue;
        char path[128];
        MySnprintf(path, sizeof path, xover_carrier_path, w.eth);
        FILE *f = fopen(path, "r");
        if (!f)
            continue;
        int c = fgetc(f);
        fclose(f);
        if (c != '1') {
            xover_toggle_enable(XOVER_TF_NETCHECK, FALSE);
            return;
        }
    }
    xover_toggle_enable(XOVER_TF_NETCHECK, TRUE);
}

void xover_check_begin() {
    BYTE data1, data2;
    status_pair(&data1, &data2);
    xover_execute(data1, data2, 1);
    OldXoverPortData1 = data1;
    OldXoverPortData2 = data2;
}

void xover_check_pass(int32_t elapsed) {
    counters[0]++;
    xover_stall_pass_begin();
    redis_xover_execute();
    netcheck_status();
    int16_t delay = xover_delay_timer;
    bool check = delay <= 0;
    while (!check) {
        int16_t next = static_cast<int16_t>(delay - static_cast<int16_t>(XOVER_CHECK_TIME));
        if (next < 0)
            next = 0;
        if (xover_delay_timer.compare_exchange_weak(delay, next)) {
            check = next == 0;
            break;
        }
        check = delay <= 0;
    }
    if (check) {
        xover_check();
        xover_watchdog_check(elapsed);
    }
    xover_read_hold_check();
    // The detection pins override the changeover unit's report.
    int32_t state = zeb_aco_detect_state;
    if (state == 0 || state == 1) {
        XoverPortData1 |= XVR1_TRUE;
        BYTE data2 = XoverPortData2 & static_cast<BYTE>(~(XVR2_FALSE | XVR2_LOCAL_ACTIVE));
        if (!(state & 1))
            data2 |= XVR2_LOCAL_ACTIVE;
        XoverPortData2 = data2;
    } else if (state == 2) {
        XoverPortData1 &= 0x0F;
        XoverPortData2 = (XoverPortData2 & 0x0F) | XVR2_FALSE;
    }
    BYTE status = static_cast<BYTE>(xover_active_status.load());
    if (status != last_published) {
        last_published = status;
        WORD length = xover_status_json(xpub_msg, XPUB_MSG_LEN);
        redis_xover_publish(length);
    }
    if (partner_or_simulation() && !(xover_toggle_flag_user & XOVER_TF_CONFIG) &&
        !xover_config_wait_pending()) {
        report_error(ERR_WARNING, "Changeover config wait done ");
        xover_toggle_enable(XOVER_TF_CONFIG, TRUE);
    }
    xover_stall_pass_end(check);
}

DWORD xover_check_task(USER_PTR task) {
    TASKHDL me = static_cast<TASKHDL>(task);
    dbg_printf("\nxover_check_task waiting for config load ... ");
    while (!xover_check_permission) {
        if (exec_task_return(me))
            return 0;
        exec_task_delay(0, 500);
    }
    // The start-up chain starts the tasks it made only at its end, and device tasks wait there
    // for the transports and the link monitor: decided before that, a standby would leave them
    // waiting for the unit to become active, and their own start-up (a display port's 10 s
    // countdown) would then come on top of a takeover.
    while (exec_task_create_state != ETC_DONE) {
        if (exec_task_return(me))
            return 0;
        exec_task_delay(0, 100);
    }
    dbg_printf("\nxover_check_task started ");
    xover_check_begin();
    while (!exec_task_return(me)) {
        MAILBOX_DATA data{};
        int32_t elapsed = 0;
        RET_CODE r = exec_mailbox_pend2(&data, &xover_mailbox, XOVER_CHECK_TIME, &elapsed);
        if (r == RET_OK && data.byte == XOVER_TERMINATE) {
            exec_task_delay(0, 200);
            xover_remove();
            MAILBOX_DATA empty{};
            exec_mailbox_post(&empty, &xover_mailbox);
            exec_mailbox_pend(nullptr, &xover_mailbox, 50);
            {
                std::lock_guard<std::mutex> hold(task_lock);
                check_task_no = NULL_TASK;
            }
            xover_stall_reset();
            exec_task_terminate(me);
        }
        xover_check_pass(elapsed);
    }
    return 0;
}
