// The Datatek D-2800 reader: the byte callback that checks each echo before the next command
// byte goes out and cuts replies into a ring of four lines, the task that parses each line by
// the state list of the outstanding command, refreshes every output once at start-up and then
// polls change requests with a destination request in every eighth slot, sends takes, and reads
// the "DTK:" options. Owns the four port records and the settings shared by every Datatek port.
#include "readers/routers/datateka.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/optwalk.h"
#include "readers/readatomic.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serremove.h"
#include "readers/serring.h"
#include "readers/serslot.h"
#include "readers/sertask.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"

DATATEK_PORT datatek_port[MAX_DATATEK_PORT];
int32_t datateka_tx_time = 500;
int32_t datateka_str_tx_time = 100;
int32_t datateka_nocomm_tx_time = 1000;
int32_t datateka_take_timeout = 500;
int32_t datateka_take_mode = ROCC_RETAKE;
BOOL datateka_rsp_wait = TRUE;
BOOL datateka_fast_req = TRUE;

namespace {

constexpr WORD NULL_USER = 8;
constexpr DWORD NULL_WATCHDOG = 0xFFFF;
constexpr int32_t LINK_MS = 4000;
constexpr int32_t REPLY_LINK_MS = 3000;
constexpr int32_t PARAM_POLL_MS = 5000;
constexpr DWORD POLL_WAIT_MS = 250;
constexpr int32_t NUMBER_CAP = 1000000; // a longer digit run stays at this
constexpr WORD OPINFO_CACHED = 0, OPINFO_DEST = 1, OPINFO_LEVEL = 2;

WORD datatek_port_lookup[DATATEK_LPORTS]; // atomic access
WORD datatek_free_list[MAX_DATATEK_PORT];
WORD datatek_free_top = 0;
BOOL datatek_made = FALSE;
const SERSLOT_TABLE<DATATEK_PORT> records = {
    datatek_port,
    MAX_DATATEK_PORT,
    datatek_free_list,
    &datatek_free_top,
    datatek_port_lookup,
    DATATEK_LPORTS,
    RM_DATATEKA,
    &DATATEK_PORT::device_index,
    datateka_port_clear,
    "DATATEKA",
    "attempt to assign multiple datateka routers on one port",
    "no port record free",
    TRUE};

BOOL running(const DATATEK_PORT *p) {
    return load_acquire(&p->run);
}

BOOL debug_on(const DATATEK_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

void print_message(const DATATEK_PORT *p, const char *direction, const BYTE *bytes, WORD count) {
    if (!debug_on(p))
        return;
    dbg_printf("\nDTK[%d] %s(%d): ", p->logical_port, direction, count);
    for (WORD i = 0; i < count; i++) {
        if (isalnum(bytes[i]) || ispunct(bytes[i]))
            dbg_printf("%c", bytes[i]);
        else
            dbg_printf("[%02x]", bytes[i]);
    }
}

// Ends the transmission in progress; the caller holds cs_tx.
void tx_abandon(DATATEK_PORT *p) {
    p->tx_buf.bytecount = 0;
    p->_tx_upcount = 0;
    store_release(&p->_tx_dncount, 0);
}

// Hands a command to the line from the task: the first byte now, each further one after the
// echo of the one before (the byte callback sends them).
void tx_write(DATATEK_PORT *p, const char *text) {
    size_t count = strlen(text);
    if (count == 0 || count >= DATATEK_MAX_TX_BYTE)
        return;
    print_message(p, "TX", reinterpret_cast<const BYTE *>(text), static_cast<WORD>(count));
    BOOL start = FALSE;
    BYTE first = 0;
    EnterRawCriticalSection(&p->cs_tx);
    if (load_acquire(&p->_tx_dncount) > 0) {
        // The bytes follow the ones still waiting for their echo.
        if (p->tx_buf.bytecount + count <= DATATEK_MAX_TX_BYTE) {
            memcpy(p->tx_buf.buffer + p->tx_buf.bytecount, text, count);
            p->tx_buf.bytecount = static_cast<WORD>(p->tx_buf.bytecount + count);
            store_release(&p->_tx_dncount,
                          static_cast<int32_t>(load_acquire(&p->_tx_dncount) + count));
        }
    } else {
        memcpy(p->tx_buf.buffer, text, count);
        p->tx_buf.bytecount = static_cast<WORD>(count);
        p->_tx_upcount = 0;
        p->_tx_timer = 0;
        p->_tx_echo_gtick = read_timer_tick();
        store_release(&p->_tx_dncount, static_cast<int32_t>(count));
        first = p->tx_buf.buffer[0];
        start = TRUE;
    }
    LeaveRawCriticalSection(&p->cs_tx);
    if (start)
        AsyncSendChar(p->logical_port, first);
}

enum PARSE_STATE : BYTE {
    PS_LFRSKIP,
    PS_LFRCSKIP,
    PS_HTUSRC,
    PS_FLAG,
    PS_DEST,
    PS_SRC1, // PS_SRC1 + n for the source of level n + 1
    PS_SRC8 = PS_SRC1 + 7,
    PS_PNID1,
    PS_PNID2,
    PS_MSGTERM,
    PS_END
};

constexpr PARSE_STATE LIST_DEL[] = {PS_MSGTERM, PS_END};
constexpr PARSE_STATE LIST_DSRQ[] = {PS_LFRSKIP, PS_HTUSRC, PS_MSGTERM, PS_END};
constexpr PARSE_STATE LIST_CHRQ[] = {PS_LFRCSKIP,
                                     PS_FLAG,
                                     PS_DEST,
                                     PS_SRC1,
                                     static_cast<PARSE_STATE>(PS_SRC1 + 1),
                                     static_cast<PARSE_STATE>(PS_SRC1 + 2),
                                     static_cast<PARSE_STATE>(PS_SRC1 + 3),
                                     static_cast<PARSE_STATE>(PS_SRC1 + 4),
                                     static_cast<PARSE_STATE>(PS_SRC1 + 5),
                                     static_cast<PARSE_STATE>(PS_SRC1 + 6),
                                     PS_SRC8,
                                     PS_PNID1,
                                     PS_PNID2,
                                     PS_MSGTERM,
                                     PS_END};

const PARSE_STATE *state_list(DATATEK_TX_STATE state) {
    switch (state) {
    case DTK_TXS_DEL:
        return LIST_DEL;
    case DTK_TXS_QTRQ:
    case DTK_TXS_FDSRQ:
    case DTK_TXS_BDSRQ:
        return LIST_DSRQ;
    case DTK_TXS_CHRQ:
        return LIST_CHRQ;
    default:
        return nullptr;
    }
}

// The number and level of an output: from its information words, else from its name (then
// cached there). FALSE, with the warning, when the name gives neither.
BOOL output_number_and_level(DATATEK_PORT *p, MEMIDX output, WORD *number, WORD *level) {
    WORD cached = 0;
    router_output_info_get(output, OPINFO_CACHED, &cached);
    if (cached == 1) {
        router_output_info_get(output, OPINFO_DEST, number);
        router_output_info_get(output, OPINFO_LEVEL, level);
        return TRUE;
    }
    if (!get_router_numeric_output_and_level(p->device_index, output, NT_SECONDARY, number,
                                             level)) {
        if (debug_on(p))
            dbg_printf("\ndatateka format error: opidx=%d ", output);
        report_error(ERR_WARNING, "datateka bus non-numeric or missing level");
        return FALSE;
    }
    router_output_info_set(output, OPINFO_DEST, *number);
    router_output_info_set(output, OPINFO_LEVEL, *level);
    router_output_info_set(output, OPINFO_CACHED, 1);
    return TRUE;
}

// "T" for one destination and level (1-based).
void send_destination_request(DATATEK_PORT *p, WORD destination, WORD level) {
    char text[32];
    if (level == 0) {
        // Asked with level digit 0; the reply names no level of this output, so it is not taken.
        report_error(ERR_WARNING, "invalid level");
        p->requested_level = p->requested_dest = -1;
        MySnprintf(text, sizeof text, "T%03d%d\r", destination, 0);
        tx_write(p, text);
        return;
    }
    if (level > DATATEK_MAX_LEVEL)
        return;
    p->requested_level = static_cast<int16_t>(level - 1);
    p->requested_dest = static_cast<int16_t>(destination);
    MySnprintf(text, sizeof text, "T%03d%d\r", destination, level - 1);
    tx_write(p, text);
}

// The next output of the start-up refresh, or in rotation once every one was asked.
MEMIDX next_refresh_bus(DATATEK_PORT *p) {
    MEMIDX router = p->device_index;
    switch (p->startup_state) {
    case DTK_STARTUP_IDLE: {
        MEMIDX output = router_output_list_scan(p->oplist_handle, router, TRUE);
        if (output == NULL_MEMIDX) {
            p->startup_state = DTK_STARTUP_DONE;
            return NULL_MEMIDX;
        }
        p->startup_state = DTK_STARTUP_IN_PROGRESS;
        return output;
    }
    case DTK_STARTUP_IN_PROGRESS: {
        MEMIDX output = router_output_list_scan(p->oplist_handle, router, FALSE);
        if (output != NULL_MEMIDX)
            return output;
        p->startup_state = DTK_STARTUP_DONE;
        if (debug_on(p))
            dbg_printf("\nAll Datatek buses refreshed after startup ");
        return router_output_next(p->oplist_handle, router);
    }
    default:
        return router_output_next(p->oplist_handle, router);
    }
}

void request_output(DATATEK_PORT *p, MEMIDX output, DATATEK_TX_STATE state) {
    WORD number = 0, level = 0;
    if (output == NULL_MEMIDX || !output_number_and_level(p, output, &number, &level))
        return;
    send_destination_request(p, number, level);
    store_release(&p->_tx_state, state);
}

void status_update(DATATEK_PORT *p, int32_t destination, int32_t source, int level) {
    char output_name[32], input_name[32];
    MySnprintf(output_name, sizeof output_name, "%03d[%d]", destination, level + 1);
    MySnprintf(input_name, sizeof input_name, "%03d[%d]", source, level + 1);
    if (debug_on(p))
        dbg_printf("\nDTK[%d] rtrupd2: %s-%s ", p->logical_port, output_name, input_name);
    ROUTER_KEPT output = reader_output_kept(p->device_index, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX) {
        if (debug_on(p))
            dbg_printf("(o/p not found)");
        return;
    }
    create_router_input(p->device_index, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    router_control_output_update(p->logical_port, p->device_index, output, 1, input_name,
                                 static_cast<WORD>(load_acquire(&datateka_take_mode)),
                                 load_acquire(&datateka_take_timeout), datateka_take_event);
}

// An accepted line by the reply the outstanding command expected.
void evaluate_reply(DATATEK_PORT *p, const DATATEK_REPLY &reply) {
    if (p->_tx_state == DTK_TXS_DEL) {
        store_release(&p->_tx_state, DTK_TXS_IDLE);
        return;
    }
    int32_t destination = reply.dest >= 0 ? reply.dest : p->requested_dest;
    int updated = 0;
    if (destination >= 0) {
        for (int level = 0; level < DATATEK_MAX_LEVEL; level++)
            if (reply.source[level] >= 0) {
                status_update(p, destination, reply.source[level], level);
                updated++;
            }
        comled_update(p->comled_handle, REPLY_LINK_MS);
        p->requested_level = p->requested_dest = -1;
    }
    if (p->_tx_state == DTK_TXS_CHRQ) {
        if (reply.flag >= 0) {
            comled_update(p->comled_handle, REPLY_LINK_MS);
            store_release(&p->_tx_state, DTK_TXS_IDLE);
        } else {
            store_release(&p->_tx_state, DTK_TXS_DEL);
        }
    } else {
        store_release(&p->_tx_state, updated ? DTK_TXS_IDLE : DTK_TXS_DEL);
    }
}

void report_drops(DATATEK_PORT *p) {
    char text[96];
    DWORD lost = __atomic_exchange_n(&p->rx_dropped_long, 0, __ATOMIC_ACQ_REL);
    if (lost) {
        MySnprintf(text, sizeof text, "datateka port %d: %u line(s) without LF dropped",
                   p->logical_port, static_cast<unsigned>(lost));
        report_error(ERR_WARNING, text);
    }
    lost = __atomic_exchange_n(&p->rx_dropped_full, 0, __ATOMIC_ACQ_REL);
    if (lost && debug_on(p))
        dbg_printf("\nDTK[%d] %u line(s) dropped, ring full ", p->logical_port,
                   static_cast<unsigned>(lost));
}

// One router event a pass: the created output waits for its first request. While the
// new-output queue is full the event waits where it is, as one dropped here would be an output
// never asked for but by the rotation.
void init_fnc_check(DATATEK_PORT *p) {
    EnterCriticalSection(&p->cs_new_bus);
    if (p->init_fnc_count > 0 && p->new_bus_count < DATATEK_QUEUE_SIZE) {
        MEMIDX output = p->init_fnc_queue[p->init_fnc_head];
        p->init_fnc_head = static_cast<WORD>((p->init_fnc_head + 1) % DATATEK_QUEUE_SIZE);
        p->init_fnc_count--;
        p->new_bus_queue[(p->new_bus_head + p->new_bus_count) % DATATEK_QUEUE_SIZE] = output;
        p->new_bus_count++;
    }
    LeaveCriticalSection(&p->cs_new_bus);
}

MEMIDX new_bus_take(DATATEK_PORT *p) {
    MEMIDX output = NULL_MEMIDX;
    EnterCriticalSection(&p->cs_new_bus);
    if (p->new_bus_count > 0) {
        output = p->new_bus_queue[p->new_bus_head];
        p->new_bus_head = static_cast<WORD>((p->new_bus_head + 1) % DATATEK_QUEUE_SIZE);
        p->new_bus_count--;
    }
    LeaveCriticalSection(&p->cs_new_bus);
    return output;
}

void take_check(DATATEK_PORT *p, int32_t elapsed) {
    if (p->_tx_take_timeout > 0) {
        p->_tx_take_timeout -= elapsed;
        if (p->_tx_take_timeout > 0)
            return;
        p->_tx_take_timeout = 0;
        if (debug_on(p))
            dbg_printf("\nDTK[%d] take timeout", p->logical_port);
    }
    if (p->ctrl_oplist_handle == NULL_USER)
        return;
    MEMIDX router = p->device_index;
    for (ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
         output.index != NULL_MEMIDX && p->_tx_take_timeout <= 0;
         output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, FALSE))
        router_control_output_update(p->logical_port, router, output, 0, nullptr,
                                     static_cast<WORD>(load_acquire(&datateka_take_mode)),
                                     load_acquire(&datateka_take_timeout), datateka_take_event);
}

int32_t poll_interval(const DATATEK_PORT *p) {
    if (p->_rx_timeout >= DATATEK_RXTIMEOUT)
        return load_acquire(&datateka_nocomm_tx_time);
    return p->startup_state == DTK_STARTUP_DONE ? load_acquire(&datateka_tx_time)
                                                : load_acquire(&datateka_str_tx_time);
}

// How long the task may wait for a line before its next step is due: a poll interval shorter
// than the task's usual wait would otherwise stretch to it.
DWORD next_step_in(const DATATEK_PORT *p) {
    int32_t due = p->_tx_take_timeout > 0
                      ? p->_tx_take_timeout
                      : poll_interval(p) - p->_tx_timer -
                            static_cast<int32_t>(read_timer_tick() - p->_tx_gtick);
    if (due < 1)
        due = 1;
    return due < static_cast<int32_t>(POLL_WAIT_MS) ? static_cast<DWORD>(due) : POLL_WAIT_MS;
}

void request_check(DATATEK_PORT *p) {
    if (p->_tx_take_timeout > 0)
        return;
    int32_t interval = poll_interval(p);
    DWORD now = read_timer_tick();
    p->_tx_timer += static_cast<int32_t>(now - p->_tx_gtick);
    p->_tx_gtick = now;
    if (p->_tx_timer < interval)
        return;
    p->_tx_timer = 0;
    // A command whose echo has not moved for a whole interval is lost (the router off, the
    // cable pulled): it is dropped, or every later command would queue behind it and the
    // polling would end for good.
    EnterRawCriticalSection(&p->cs_tx);
    if (load_acquire(&p->_tx_dncount) > 0 &&
        static_cast<int32_t>(now - p->_tx_echo_gtick) >= interval)
        tx_abandon(p);
    LeaveRawCriticalSection(&p->cs_tx);
    if (__atomic_exchange_n(&p->reset, FALSE, __ATOMIC_ACQ_REL))
        store_release(&p->_tx_state, DTK_TXS_DEL);
    MEMIDX output = new_bus_take(p);
    if (output != NULL_MEMIDX) {
        if (debug_on(p)) {
            WORD number = 0, level = 0;
            get_router_numeric_output_and_level(p->device_index, output, NT_SECONDARY, &number,
                                                &level);
            dbg_printf("\ndatateka new bus request %03d[%d] ", number, level);
        }
        request_output(p, output, DTK_TXS_FDSRQ);
    } else if (p->startup_state == DTK_STARTUP_DONE) {
        int32_t n = p->_tx_cycle % 8;
        p->_tx_cycle++;
        if (n == 0) {
            request_output(p, next_refresh_bus(p), DTK_TXS_BDSRQ);
        } else {
            tx_write(p, "C\r");
            store_release(&p->_tx_state, DTK_TXS_CHRQ);
        }
    } else {
        request_output(p, next_refresh_bus(p), DTK_TXS_FDSRQ);
    }
}

// Waits until ms have passed on the tick since start (the start-up wait), or until the removal
// ends the task.
BOOL wait_ms(DATATEK_PORT *p, DWORD start, int32_t ms) {
    while (running(p) && static_cast<int32_t>(read_timer_tick() - start) < ms) {
        MAILBOX_DATA datum;
        int32_t waited = 0;
        exec_mailbox_pend2(&datum, &p->rx_rdy, POLL_WAIT_MS, &waited);
    }
    return running(p);
}

DWORD datateka_task(USER_PTR arg) {
    DATATEK_PORT *p =
        arg >= 0 && arg < DATATEK_LPORTS ? datateka_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "datateka_task: port without a reader");
        return 0;
    }
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    BOOL started = reader_setup_wait(&p->run);
    if (debug_on(p))
        dbg_printf("\nDTK[%d] wait for defined outputs ", p->logical_port);
    // The wait counts from before it shows as running: whoever sees it running knows that any
    // time that passes from then on counts against it.
    DWORD wait_start = read_timer_tick();
    store_release(&p->_wait_timer, DATATEK_STARTUP_WAIT);
    BOOL waited_out = started && wait_ms(p, wait_start, DATATEK_STARTUP_WAIT);
    store_release(&p->_wait_timer, 0);
    if (waited_out) {
        store_release(&p->reset, TRUE);
        p->_tx_gtick = read_timer_tick();
        p->_tx_timer = 0;
        glbvar_printf("DATATEK-TXTIME", "%d mS", load_acquire(&datateka_tx_time));
        p->startup_state = DTK_STARTUP_IDLE;
        store_release(&p->_tx_state, DTK_TXS_IDLE);
        int32_t param_timer = 0;
        DWORD last = read_timer_tick();
        while (running(p)) {
            MAILBOX_DATA datum;
            int32_t waited = 0;
            exec_mailbox_pend2(&datum, &p->rx_rdy, next_step_in(p), &waited);
            if (!running(p))
                break;
            DWORD now = read_timer_tick();
            int32_t elapsed = static_cast<int32_t>(now - last);
            last = now;
            init_fnc_check(p);
            datateka_message_check(p, elapsed);
            take_check(p, elapsed);
            request_check(p);
            param_timer += elapsed;
            if (param_timer >= PARAM_POLL_MS) {
                datateka_paramset_fnc(p->logical_port, nullptr);
                param_timer = 0;
            }
            if (exec_task_return(load_acquire(&p->main_task_no)))
                break;
        }
    }
    serial_task_end(&p->main_task_no);
}

// "on"/"enable" TRUE, "off"/"disable" FALSE; -1 for any other word.
int option_switch(const char *value) {
    if (strcasecmp(value, "on") == 0 || strcasecmp(value, "enable") == 0)
        return TRUE;
    if (strcasecmp(value, "off") == 0 || strcasecmp(value, "disable") == 0)
        return FALSE;
    return -1;
}

void option_time(BOOL debug, const char *value, long low, long high, int32_t *setting,
                 const char *debug_format, const char *published) {
    long v = 0;
    if (reader_option_number(value, low, high, &v))
        store_release(setting, static_cast<int32_t>(v));
    if (debug)
        dbg_printf(debug_format, load_acquire(setting));
    if (published)
        glbvar_printf(published, "%d mS", load_acquire(setting));
}

void option_flag(BOOL debug, const char *value, BOOL *setting, const char *debug_format,
                 const char *published) {
    int v = option_switch(value);
    if (v >= 0)
        store_release(setting, static_cast<BOOL>(v));
    if (debug)
        dbg_printf(debug_format, load_acquire(setting));
    glbvar_printf(published, "%s", load_acquire(setting) ? "enabled" : "disabled");
}

} // namespace

DATATEK_PORT *datateka_port_of(LPORT port) {
    return serslot_of(records, port);
}

void datateka_port_clear(DATATEK_PORT *p) {
    store_release(&p->main_task_no, static_cast<TASKHDL>(NULL_TASK));
    store_release(&p->run, FALSE);
    p->_rx_timeout = 0;
    p->startup_state = DTK_STARTUP_IDLE;
    store_release(&p->_tx_state, DTK_TXS_IDLE);
    p->_tx_cycle = 0;
    EnterRawCriticalSection(&p->cs_tx);
    tx_abandon(p);
    LeaveRawCriticalSection(&p->cs_tx);
    p->_tx_take_timeout = 0;
    p->_tx_gtick = 0;
    p->_tx_timer = 0;
    p->_wait_timer = 0;
    p->device_index = NULL_MEMIDX;
    p->logical_port = 0xFFFF;
    p->requested_dest = p->requested_level = -1;
    p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    p->watchdog_handle = NULL_WATCHDOG;
    p->comled_handle = NULL_COMLED_HANDLE;
    store_release(&p->reset, TRUE);
    store_release(&p->rx_dropped_long, 0u);
    store_release(&p->rx_dropped_full, 0u);
    EnterCriticalSection(&p->cs_new_bus);
    p->new_bus_head = p->new_bus_count = 0;
    p->init_fnc_head = p->init_fnc_count = 0;
    LeaveCriticalSection(&p->cs_new_bus);
}

BOOL datateka_rx_byte(DATATEK_PORT *p, BYTE b) {
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL)) {
        p->_rx_state = DTK_RXS_IDLE;
        p->_rx_upcount = 0;
        p->_rx_put1 = p->_rx_old_put = load_acquire(&p->_rx_put2);
    }
    // A byte awaited as the echo of the command in progress.
    EnterRawCriticalSection(&p->cs_tx);
    int32_t down = load_acquire(&p->_tx_dncount);
    if (down > 0) {
        BOOL send = FALSE;
        BYTE next = 0;
        if (b == p->tx_buf.buffer[p->_tx_upcount]) {
            if (--down == 0) {
                p->tx_buf.bytecount = 0;
                p->_tx_upcount = 0;
            } else {
                next = p->tx_buf.buffer[++p->_tx_upcount];
                p->_tx_echo_gtick = read_timer_tick();
                send = TRUE;
            }
            store_release(&p->_tx_dncount, down);
        } else {
            tx_abandon(p);
            store_release(&p->reset, TRUE);
        }
        LeaveRawCriticalSection(&p->cs_tx);
        if (send)
            AsyncSendChar(p->logical_port, next);
        return FALSE;
    }
    LeaveRawCriticalSection(&p->cs_tx);
    if (p->_rx_state == DTK_RXS_IDLE) {
        if (b != '\n' && b != '\r')
            return FALSE;
        int32_t next = (p->_rx_put1 + 1) % DATATEK_MAX_RX_BUFFER;
        if (next == load_acquire(&p->_rx_get)) {
            __atomic_fetch_add(&p->rx_dropped_full, 1u, __ATOMIC_RELAXED);
            return FALSE;
        }
        p->_rx_old_put = p->_rx_put1;
        p->_rx_put1 = next;
        p->rx_buf[next].buffer[0] = b;
        p->_rx_upcount = 1;
        p->_rx_state = DTK_RXS_DATA;
        return FALSE;
    }
    DATATEK_RXBUF &line = p->rx_buf[p->_rx_put1];
    line.buffer[p->_rx_upcount++] = b;
    if (b == '\n') {
        line.bytecount = static_cast<WORD>(p->_rx_upcount);
        p->_rx_state = DTK_RXS_IDLE;
        store_release(&p->_rx_put2, p->_rx_put1);
        return TRUE;
    }
    if (p->_rx_upcount >= DATATEK_MAX_RX_BYTE - 1) {
        // No LF in a buffer's worth: the line is dropped, and the next LF or CR starts anew.
        p->_rx_put1 = p->_rx_old_put;
        p->_rx_state = DTK_RXS_IDLE;
        __atomic_fetch_add(&p->rx_dropped_long, 1u, __ATOMIC_RELAXED);
        return TRUE; // the task reports it
    }
    return FALSE;
}

BOOL datateka_parse_line(const BYTE *line, WORD count, DATATEK_TX_STATE state,
                         int16_t requested_level, DATATEK_REPLY *reply) {
    reply->flag = reply->dest = -1;
    for (int32_t &s : reply->source)
        s = -1;
    const PARSE_STATE *list = state_list(state);
    if (!list)
        return FALSE;
    WORD at = 0;
    int32_t number = 0;
    BOOL digits = FALSE;
    auto field_end = [&]() {
        int32_t v = digits ? number : -1;
        number = 0;
        digits = FALSE;
        return v;
    };
    auto add_digit = [&](BYTE c) {
        number = number * 10 + (c - '0');
        if (number > NUMBER_CAP)
            number = NUMBER_CAP;
        digits = TRUE;
    };
    for (WORD steps = 0; steps < DATATEK_PARSE_STEPS; steps++) {
        PARSE_STATE s = *list;
        if (s == PS_END)
            return TRUE;
        if (at >= count)
            return FALSE;
        BYTE c = line[at];
        BOOL next_is = at + 1 < count;
        switch (s) {
        case PS_LFRSKIP:
            if (c != '\n' || !next_is || line[at + 1] != 'R')
                return FALSE;
            at += 2;
            list++;
            break;
        case PS_LFRCSKIP:
            if (c != '\n' || at + 2 >= count || line[at + 1] != 'R' || line[at + 2] != ',')
                return FALSE;
            at += 3;
            list++;
            break;
        case PS_HTUSRC:
            if (isdigit(c)) {
                add_digit(c);
                at++;
            } else if (c == '\r') {
                if (requested_level < 0 || requested_level >= DATATEK_MAX_LEVEL)
                    return FALSE;
                reply->source[requested_level] = field_end();
                list++;
            } else {
                return FALSE;
            }
            break;
        case PS_FLAG:
            if (c == ',') {
                reply->flag = field_end();
                at++;
                list++;
            } else if (c == '0') {
                reply->flag = 0;
                at++;
                list = LIST_DEL; // no change: the rest is CR LF
            } else if (isdigit(c)) {
                add_digit(c);
                at++;
            } else {
                return FALSE;
            }
            break;
        case PS_DEST:
            if (c == ',') {
                reply->dest = field_end();
                at++;
                list++;
            } else if (isdigit(c)) {
                add_digit(c);
                at++;
            } else {
                return FALSE;
            }
            break;
        case PS_PNID1:
        case PS_PNID2:
            if (c == ',') {
                at++;
                list++;
            } else if (c == '\r') {
                list++;
            } else if (isdigit(c)) {
                at++;
            } else {
                return FALSE;
            }
            break;
        case PS_MSGTERM:
            if (c != '\r' || !next_is || line[at + 1] != '\n')
                return FALSE;
            at += 2;
            list++;
            break;
        default: // a source field
            if (c == ',') {
                reply->source[s - PS_SRC1] = field_end();
                at++;
                list++;
            } else if ((c == 'm' || c == 'M') && next_is && line[at + 1] >= '0' &&
                       line[at + 1] <= '3') {
                at += 2;
            } else if (isdigit(c)) {
                add_digit(c);
                at++;
            } else {
                return FALSE;
            }
            break;
        }
    }
    return *list == PS_END;
}

void datateka_message_check(DATATEK_PORT *p, int32_t elapsed) {
    report_drops(p);
    // The port lock is not held here: output control takes the tally locks, which come before
    // it, and the removal stops this task before it touches the record.
    router_control_lock();
    const int32_t end = load_acquire(&p->_rx_put2);
    while (p->_rx_get != end) {
        p->_rx_timeout = 0;
        int32_t get = (p->_rx_get + 1) % DATATEK_MAX_RX_BUFFER;
        const DATATEK_RXBUF &line = p->rx_buf[get];
        WORD count = line.bytecount > DATATEK_MAX_RX_BYTE ? 0 : line.bytecount;
        print_message(p, "RX", line.buffer, count);
        DATATEK_REPLY reply;
        BOOL accepted =
            datateka_parse_line(line.buffer, count, p->_tx_state, p->requested_level, &reply);
        // The buffer goes back once its line has been read.
        store_release(&p->_rx_get, get);
        if (accepted)
            evaluate_reply(p, reply);
    }
    // No line for 5 s: the link is taken as lost once, and polled slowly until a line comes.
    if (p->_rx_timeout < DATATEK_RXTIMEOUT) {
        p->_rx_timeout += elapsed;
        if (p->_rx_timeout >= DATATEK_RXTIMEOUT) {
            p->_rx_timeout = DATATEK_RXTIMEOUT;
            p->startup_state = DTK_STARTUP_IN_PROGRESS;
            store_release(&p->reset, TRUE);
            EnterRawCriticalSection(&p->cs_tx);
            tx_abandon(p);
            LeaveRawCriticalSection(&p->cs_tx);
        }
    }
    router_control_unlock();
}

void datateka_take_event(WORD, WORD port, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                         const MEMIDX *input_list, const char *, int) {
    DATATEK_PORT *p = datateka_port_of(port);
    if (!p || p->device_index != router_index) {
        dbg_printf("\nDTK[%d] take execute failed: port not set up", port);
        return;
    }
    // Within a take's time no other take goes out, whichever call asks for it.
    if (num_input == 0 || !input_list || p->_tx_take_timeout > 0)
        return;
    WORD destination = 0, level = 0, source = 0, source_level = 0;
    if (!output_number_and_level(p, output_index, &destination, &level) ||
        !get_router_numeric_input_and_level(router_index, input_list[0], NT_SECONDARY, &source,
                                            &source_level))
        return;
    if (level < 1 || level > DATATEK_MAX_LEVEL)
        return;
    char text[40];
    MySnprintf(text, sizeof text, "Q%03d%d%03d\r", destination, level - 1, source);
    tx_write(p, text);
    p->requested_level = static_cast<int16_t>(level - 1);
    p->requested_dest = static_cast<int16_t>(destination);
    p->_tx_take_timeout = load_acquire(&datateka_take_timeout);
    store_release(&p->_tx_state, DTK_TXS_QTRQ);
    // Once the take's time is over the next poll is due at once, and it is a change request.
    p->_tx_timer = load_acquire(&datateka_tx_time);
    p->_tx_cycle = 1;
}

void datateka_paramset_fnc(LPORT port, const char *options) {
    if (!options || !options[0])
        options = comm_paramset_request(port);
    if (!options || strncmp(options, "DTK:", 4) != 0)
        return;
    BOOL debug = debug_channel_now() == port;
    reader_options_walk(options + 4, [&](const char *name, const char *value) {
        if (strcasecmp(name, "TXTIME") == 0)
            option_time(debug, value, 50, 5000, &datateka_tx_time, "\ndatateka_tx_time=%d ",
                        "DTK-TXTIME");
        else if (strcasecmp(name, "STRTXTIME") == 0)
            option_time(debug, value, 50, 5000, &datateka_str_tx_time, "\ndatateka_str_tx_time=%d ",
                        "DTK-STRTXTIME");
        else if (strcasecmp(name, "TKTIME") == 0)
            option_time(debug, value, 250, 10000, &datateka_take_timeout,
                        "\ndatateka_take_timeout=%d ", nullptr);
        else if (strcasecmp(name, "NCTIME") == 0)
            option_time(debug, value, 250, 10000, &datateka_nocomm_tx_time,
                        "\ndatateka_nocomm_tx_time=%d ", nullptr);
        else if (strcasecmp(name, "RSPWAIT") == 0)
            option_flag(debug, value, &datateka_rsp_wait, "\ndatateka_rsp_wait=%d ", "DTK-RSPWAIT");
        else if (strcasecmp(name, "FASTREQ") == 0)
            option_flag(debug, value, &datateka_fast_req, "\ndatateka_fast_req=%d ", "DTK-FASTREQ");
    });
}

void datateka_interrupt(WORD port, WORD event, void *) {
    switch (event) {
    case ASYNC_INT_RX:
        serial_rx_take(
            port, datateka_port_of, datateka_rx_byte, [](WORD) {}, [](WORD, int) {});
        return;
    case ASYNC_INT_RXERROR:
        serial_rx_drop(port);
        return;
    default:
        return;
    }
}

BOOL datateka_init() {
    if (!datatek_made) {
        for (DATATEK_PORT &p : datatek_port) {
            exec_mailbox_setup(&p.rx_rdy);
            InitializeRawCriticalSection(&p.cs_tx, 0, FALSE);
            InitializeCriticalSection(&p.cs_new_bus, 0);
            exec_set_cs_debug_name(&p.cs_new_bus, __FILE__, __LINE__);
        }
        datatek_made = TRUE;
    }
    for (DATATEK_PORT &p : datatek_port) {
        p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_old_put = p._rx_upcount = 0;
        p._rx_state = DTK_RXS_IDLE;
    }
    serslot_start(records);
    return TRUE;
}

namespace {

void give_back(DATATEK_PORT *p) {
    serslot_lists_unregister(p->device_index, &p->oplist_handle, &p->ctrl_oplist_handle, NULL_USER);
    if (p->watchdog_handle != NULL_WATCHDOG)
        xover_watchdog_unregister(p->watchdog_handle);
    serslot_comled_release(&p->comled_handle);
    serslot_free(records, p);
}

} // namespace

BOOL datateka_setup(LPORT port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                    DEVIDX device_index, BOOL first_device) {
    if (port >= DATATEK_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (!serslot_claim(records, port, router, first_device))
        return TRUE;
    char name[21] = "";
    get_router_name(name, sizeof name, router);
    char text[96];
    DATATEK_PORT *p = serslot_take(records);
    // A line cut short under an earlier router would prefix the first line of this one.
    store_release(&p->rx_restart, TRUE);
    p->logical_port = port;
    p->device_index = router;
    if (!serslot_lists_register(router, &p->oplist_handle, &p->ctrl_oplist_handle, NULL_USER)) {
        give_back(p);
        unlockw_logical_port(RM_DATATEKA, port);
        MySnprintf(text, sizeof text, "DATATEKA: router %s lists refused a user", name);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    p->watchdog_handle = xover_watchdog_register("datateka");
    p->comled_handle = comled_register4(RM_DATATEKA, port, LINK_MS, 0, 0, router);
    if (!AsyncInstallWaiting(port, PS_STD, format && format[0] ? format : DATATEK_LINE,
                             datateka_interrupt, nullptr)) {
        give_back(p);
        unlockw_logical_port(RM_DATATEKA, port);
        MySnprintf(text, sizeof text, "DATATEKA: router %s: serial port %d did not install", name,
                   port);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    serslot_bind(records, port, p);
    comm_device_port_register(router, port);
    comm_paramset_register(port, datateka_paramset_fnc);
    serslot_run(records, port, &p->main_task_no, &p->run, datateka_task);
    return TRUE;
}

BOOL datateka_remove(LPORT port, DEVIDX device_index, BOOL) {
    if (port >= DATATEK_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    DATATEK_PORT *p = serial_remove_begin(records, port, device_index, &DATATEK_PORT::main_task_no,
                                          &DATATEK_PORT::rx_rdy);
    if (!p)
        return TRUE;
    AsyncUninstall(port);
    serslot_unbind(records, port);
    comm_paramset_unregister(port);
    // What the task left unread is not for the record's next router.
    store_release(&p->_rx_get, load_acquire(&p->_rx_put2));
    give_back(p);
    unlockw_logical_port(RM_DATATEKA, port);
    return TRUE;
}

BOOL datateka_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    LPORT port = _get_logical_port(RM_DATATEKA, pport, FALSE);
    DATATEK_PORT *p = datateka_port_of(port);
    if (!p || p->device_index != router_index)
        return TRUE;
    if (io_event != OUTEVT_CREATE)
        return FALSE;
    // A full queue refuses the output, so that the router model offers it again.
    return reader_event_put(&p->cs_new_bus, p->init_fnc_queue, &p->init_fnc_head,
                            &p->init_fnc_count, io_index, "datateka: router event queue full");
}

BOOL datateka_register() {
    COMM_HANDLERS h = {};
    h.init = datateka_init;
    h.setup = datateka_setup;
    h.remove = datateka_remove;
    h.register_port = router_register;
    h.lock = null_prelock;
    h.init_fnc = datateka_init_fnc;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    h.change = null_change_fnc;
    h.update = null_update_fnc;
    return comm_model_driver_register(RM_DATATEKA, h);
}
