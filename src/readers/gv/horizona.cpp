// The Horizon HX-GPI reader: the serial callback that sends a command byte by byte, checks its
// echo and collects the reply line up to the prompt, the port task that asks each output in
// turn ("DIN"), sends "SOS 0" every 32nd idle pass and the takes output control queued
// ("TIN"), and the reply scanners whose answers go into the router model. Owns the four port
// records.
#include "readers/gv/horizona.h"

#include <cctype>
#include <cstring>

#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/handlers.h"
#include "readers/readatomic.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serring.h"
#include "readers/sertask.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "util/freelist.h"
#include "util/parse.h"
#include "util/snprintf.h"

HORIZON_PORT horizon_port_ctrl[MAX_HORIZON_PORT];

namespace {

constexpr WORD NULL_USER = 8;
constexpr DWORD NULL_WATCHDOG = 0xFFFF;
constexpr WORD NO_SLOT = 0xFFFF;
constexpr WORD COMMAND_SIZE = 40;
constexpr WORD NAME_SIZE = 81;
constexpr WORD OUTPUT_DIGITS = 39;
constexpr WORD INPUT_CHARS = 19;

WORD horizon_port_by_logical_port[HORIZON_LPORTS]; // atomic access
WORD horizonprtfreelist[MAX_HORIZON_PORT];
WORD horizonprttop = 0;
BOOL locks_made = FALSE;

BOOL running(const HORIZON_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

void debug_bytes(const HORIZON_PORT *p, const char *what, const BYTE *bytes, WORD n) {
    if (debug_channel_now() != p->logical_port)
        return;
    dbg_printf("\nHRZ[%02d] %s: ", p->logical_port, what);
    for (WORD i = 0; i < n; i++)
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
            dbg_printf("%c", bytes[i]);
        else
            dbg_printf("[%02x]", bytes[i]);
}

void wake(HORIZON_PORT *p) {
    MAILBOX_DATA datum = {};
    exec_mailbox_post(&datum, &p->rx_rdy);
}

// Starts one command: the task's own, with the exchange idle.
void tx_write(HORIZON_PORT *p, COM_STATE kind, const char *text) {
    WORD n = static_cast<WORD>(strlen(text));
    if (n == 0 || n >= HORIZON_BUFFER)
        return;
    EnterCriticalSection(&p->cs_line);
    memcpy(p->tx_buf, text, n);
    p->tx_put1 = n;
    p->tx_echo = 0;
    p->base_state = kind;
    store_release(&p->comm_state, kind);
    debug_bytes(p, "TX", p->tx_buf, n);
    p->tx_get = 1;
    AsyncSendChar(p->logical_port, p->tx_buf[0]);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    LeaveCriticalSection(&p->cs_line);
}

// A name the router's command can carry: no comma (the field separator), no control byte.
BOOL name_sendable(const char *name) {
    for (const char *c = name; *c; c++)
        if (*c == ',' || static_cast<BYTE>(*c) < 0x20 || *c == 0x7F)
            return FALSE;
    return name[0] != 0;
}

// Formats a command; FALSE (reported) when it would not fit whole: a cut command would name
// another output or source.
BOOL command(char *text, const char *format, const char *a, const char *b, const char *c) {
    char whole[3 * NAME_SIZE + 16];
    if (c)
        snprintf(whole, sizeof whole, format, a, b, c);
    else
        snprintf(whole, sizeof whole, format, a, b);
    if (strlen(whole) >= COMMAND_SIZE) {
        report_error(ERR_WARNING, "Horizon command too long");
        return FALSE;
    }
    MySnprintf(text, COMMAND_SIZE, "%s", whole);
    return TRUE;
}

void request_check(HORIZON_PORT *p) {
    MEMIDX router = p->device_index;
    MEMIDX output =
        p->oplist_handle == NULL_USER ? NULL_MEMIDX : router_output_next(p->oplist_handle, router);
    if (output == NULL_MEMIDX) {
        report_error(ERR_WARNING, "No dest defined on HORIZON port");
        return;
    }
    char full[NAME_SIZE] = "", name[NAME_SIZE] = "", level[NAME_SIZE] = "";
    if (get_router_output_name(router, full, sizeof full, NT_SECONDARY, output) == 0)
        return;
    extract_levelname(name, sizeof name, level, sizeof level, full);
    if (!level[0]) {
        report_error(ERR_WARNING, "Horizon bus without level");
        return;
    }
    if (!name_sendable(name) || !name_sendable(level)) {
        report_error(ERR_WARNING, "Horizon bus name not sendable");
        return;
    }
    char text[COMMAND_SIZE];
    if (command(text, "DIN %s,,%s\r", name, level, nullptr)) {
        p->requested_output = output;
        tx_write(p, COMS_DIN, text);
    }
}

BOOL take_pop(HORIZON_PORT *p, HORIZON_TAKE *take) {
    EnterCriticalSection(&p->cs_takes);
    BOOL got = p->take_count > 0;
    if (got) {
        *take = p->takes[p->take_head];
        p->take_head = static_cast<WORD>((p->take_head + 1) % HORIZON_TAKES);
        p->take_count--;
    }
    LeaveCriticalSection(&p->cs_takes);
    return got;
}

// One queued take, sent; TRUE when one was taken off the queue.
BOOL take_check(HORIZON_PORT *p) {
    HORIZON_TAKE take = {};
    if (!take_pop(p, &take))
        return FALSE;
    MEMIDX router = p->device_index;
    char full[NAME_SIZE] = "", name[NAME_SIZE] = "", level[NAME_SIZE] = "";
    char input_full[NAME_SIZE] = "", input[NAME_SIZE] = "";
    const ROUTER_KEPT *gone = nullptr;
    {
        // Both names are read in one hold, and only while their indexes are still the records
        // queued: either may have been destroyed while the take waited.
        router_lock lock;
        if (router_output_serial(take.output.index) != take.output.serial)
            gone = &take.output;
        else if (router_input_serial(take.input.index) != take.input.serial)
            gone = &take.input;
        if (!gone) {
            get_router_output_name(router, full, sizeof full, NT_SECONDARY, take.output.index);
            get_router_input_name(router, input_full, sizeof input_full, NT_SECONDARY,
                                  take.input.index);
        }
    }
    if (gone) {
        char text[80];
        MySnprintf(text, sizeof text, "Router %s %u not the record kept: deleted meanwhile",
                   gone == &take.output ? "output" : "input", static_cast<unsigned>(gone->index));
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    if (!full[0] || !extract_levelname(name, sizeof name, level, sizeof level, full))
        return TRUE;
    if (!input_full[0])
        return TRUE;
    extract_levelname(input, sizeof input, nullptr, 0, input_full);
    if (!name_sendable(name) || !name_sendable(input) || !name_sendable(level)) {
        // A comma would shift the fields: another output or source would be switched.
        report_error(ERR_WARNING, "Horizon take refused: a name holds a comma or a control byte");
        return TRUE;
    }
    char text[COMMAND_SIZE];
    if (command(text, "TIN %s,%s,%s\r", name, input, level)) {
        p->requested_output = take.output.index;
        tx_write(p, COMS_TIN, text);
    }
    return TRUE;
}

// What a reply is applied to, read from the command it answers.
struct REQUEST {
    char name[NAME_SIZE];
    char level[NAME_SIZE];
    DWORD number; // 0x10000 beyond 16 bits
};

void request_of(const HORIZON_PORT *p, REQUEST *r) {
    memset(r, 0, sizeof *r);
    int32_t n = p->tx_put1;
    int32_t i = 4; // past "DIN " or "TIN "
    WORD k = 0;
    for (; i < n && p->tx_buf[i] != ','; i++) {
        BYTE c = p->tx_buf[i];
        if (k + 1u < sizeof r->name)
            r->name[k++] = static_cast<char>(c);
        if (isdigit(c)) {
            r->number = r->number * 10 + static_cast<DWORD>(c - '0');
            if (r->number > 0xFFFF)
                r->number = 0x10000;
        }
    }
    i++;
    for (; i < n && p->tx_buf[i] != ','; i++) {
    }
    i++;
    k = 0;
    for (; i < n && p->tx_buf[i] != '\r'; i++)
        if (k + 1u < sizeof r->level)
            r->level[k++] = static_cast<char>(p->tx_buf[i]);
}

// The crosspoint of a reply, outside the port lock: router_update2 takes the router's locks.
struct UPDATE {
    BOOL due;
    MEMIDX asked; // the output the command was made from
    char name[NAME_SIZE], level[NAME_SIZE];
    char output[24], input[24];
};

void reply_service(HORIZON_PORT *p, BOOL take, UPDATE *u) {
    REQUEST r;
    request_of(p, &r);
    WORD length = static_cast<WORD>(load_acquire(&p->rx_put2));
    if (length > HORIZON_BUFFER)
        length = HORIZON_BUFFER;
    debug_bytes(p, "RX", p->rx_buf, length);
    DWORD output = 0;
    char input[INPUT_CHARS + 1] = "";
    if (r.level[0] && horizon_reply_scan(p->rx_buf, length, take, &output, input, sizeof input)) {
        if (output <= 0xFFFF && output == r.number) {
            u->due = TRUE;
            u->asked = p->requested_output;
            MySnprintf(u->name, sizeof u->name, "%s", r.name);
            MySnprintf(u->level, sizeof u->level, "%s", r.level);
            MySnprintf(u->output, sizeof u->output, "%s[%s]", r.name, r.level);
            MySnprintf(u->input, sizeof u->input, "%s[%s]", input, r.level);
        } else {
            report_error(ERR_WARNING, "HRZ: request/report output mismatch ");
        }
    }
    store_release(&p->rx_put2, 0);
}

void status_update(HORIZON_PORT *p, const UPDATE &u) {
    MEMIDX router = p->device_index;
    // The output found by the reply's name is kept as found, and the output asked with the serial
    // it had when its name was checked: making the input raises the router's events, and a
    // record made at the index after the check is not written.
    ROUTER_KEPT output = reader_output_kept(router, u.output, NT_SECONDARY);
    if (output.index == NULL_MEMIDX && u.asked != NULL_MEMIDX) {
        // The router model keeps the name as configured ("12 [VIDEO]"): the output asked is the
        // one meant, while it still carries the name the command was made from.
        char full[NAME_SIZE] = "", name[NAME_SIZE] = "", level[NAME_SIZE] = "";
        router_lock lock;
        if (get_router_output_name(router, full, sizeof full, NT_SECONDARY, u.asked) &&
            extract_levelname(name, sizeof name, level, sizeof level, full) &&
            strcmp(name, u.name) == 0 && strcmp(level, u.level) == 0)
            output = router_output_kept(u.asked);
    }
    if (output.index == NULL_MEMIDX)
        return;
    if (get_router_input_index(router, u.input, NT_SECONDARY) == NULL_MEMIDX)
        create_router_input(router, u.input, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    if (router_update2(router, output, NT_SECONDARY, TRUE, FALSE, 1, u.input))
        tally_calc_post();
}

DWORD horizon_task(USER_PTR arg) {
    HORIZON_PORT *p =
        arg >= 0 && arg < HORIZON_LPORTS ? horizona_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "horizon_task: port without a reader");
        return 0;
    }
    while (running(p)) {
        MAILBOX_DATA datum;
        int32_t waited = 0;
        if (exec_mailbox_pend2(&datum, &p->rx_rdy, HORIZON_TASK_MS, &waited) != RET_OK)
            store_release(&p->comm_state, COMS_IDLE);
        if (!running(p))
            break;
        UPDATE u = {};
        lockw_logical_port(RM_HORIZONA, p->logical_port);
        switch (load_acquire(&p->comm_state)) {
        case COMS_IDLE:
            // A reply a later byte cut off is not waited for any more.
            store_release(&p->rx_put2, 0);
            if (!take_check(p)) {
                p->refresh_count++;
                if (p->refresh_count & 31)
                    request_check(p);
                else
                    tx_write(p, COMS_SOS, "SOS 0\r");
            }
            break;
        case COMS_DIN + COMS_DONE:
            reply_service(p, FALSE, &u);
            store_release(&p->comm_state, COMS_IDLE);
            wake(p);
            if (p->watchdog_handle != NULL_WATCHDOG)
                xover_watchdog_update(p->watchdog_handle, HORIZON_WATCHDOG_MS);
            break;
        case COMS_TIN + COMS_DONE:
            reply_service(p, TRUE, &u);
            store_release(&p->comm_state, COMS_IDLE);
            wake(p);
            break;
        case COMS_SOS + COMS_DONE:
            store_release(&p->rx_put2, 0);
            store_release(&p->comm_state, COMS_IDLE);
            wake(p);
            break;
        default:
            break; // an exchange is under way
        }
        unlockw_logical_port(RM_HORIZONA, p->logical_port);
        if (u.due)
            status_update(p, u);
        if (exec_task_return(__atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    serial_task_end(&p->main_task_no);
}

} // namespace

HORIZON_PORT *horizona_port_of(LPORT logical_port) {
    if (logical_port >= HORIZON_LPORTS)
        return nullptr;
    WORD slot = load_acquire(&horizon_port_by_logical_port[logical_port]);
    return slot < MAX_HORIZON_PORT ? &horizon_port_ctrl[slot] : nullptr;
}

BOOL horizon_rx_byte(HORIZON_PORT *p, BYTE ch) {
    int32_t state = load_acquire(&p->comm_state);
    if (state == COMS_IDLE)
        return FALSE;
    if (p->tx_echo < p->tx_put1) {
        if (ch != p->tx_buf[p->tx_echo]) {
            store_release(&p->comm_state, COMS_IDLE);
            return FALSE;
        }
        if (++p->tx_echo == p->tx_put1)
            store_release(&p->comm_state, p->base_state ? p->base_state + COMS_LF1 : COMS_IDLE);
        return FALSE;
    }
    if (load_acquire(&p->rx_put2) != 0) {
        // A reply waits for the task: nothing is added to it.
        store_release(&p->comm_state, COMS_IDLE);
        return FALSE;
    }
    int32_t base = p->base_state;
    int32_t step = state - base;
    switch (step) {
    case COMS_LF1:
        p->rx_put1 = 0;
        store_release(&p->comm_state, ch == '\n' ? base + COMS_LINE : COMS_IDLE);
        return FALSE;
    case COMS_LINE:
        if (p->rx_put1 >= HORIZON_BUFFER)
            store_release(&p->comm_state, COMS_IDLE);
        else if (ch == '\r')
            store_release(&p->comm_state, base + COMS_LF2);
        else
            p->rx_buf[p->rx_put1++] = ch;
        return FALSE;
    case COMS_LF2:
        store_release(&p->comm_state, ch == '\n' ? base + COMS_PROMPT : COMS_IDLE);
        return FALSE;
    case COMS_PROMPT:
        if (ch != '>') {
            store_release(&p->comm_state, COMS_IDLE);
            return FALSE;
        }
        store_release(&p->rx_put2, p->rx_put1);
        store_release(&p->comm_state, base + COMS_DONE);
        return TRUE;
    default:
        store_release(&p->comm_state, COMS_IDLE);
        return FALSE;
    }
}

BOOL horizon_reply_scan(const BYTE *line, WORD length, BOOL take, DWORD *output, char *input,
                        WORD input_size) {
    enum {
        FIND_OUTPUT,
        GET_OUTPUT,
        FIND_COLON,
        FIND_INPUT,
        GET_INPUT,
        SKIP_MESSAGE
    } s = FIND_OUTPUT;
    DWORD number = 0;
    WORD digits = 0, chars = 0;
    BOOL bad = FALSE, named = FALSE;
    char name[INPUT_CHARS + 1] = "";
    for (WORD i = 0; i < length && s != SKIP_MESSAGE; i++) {
        BYTE c = line[i];
        BOOL digit = c >= '0' && c <= '9';
        BOOL letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        BOOL colon = c == ':' && !take; // the take reply has no colon column
        switch (s) {
        case FIND_OUTPUT:
            if (digit) {
                number = static_cast<DWORD>(c - '0');
                digits = 1;
                s = GET_OUTPUT;
            } else if (colon || c == '-') {
                s = SKIP_MESSAGE;
            }
            break;
        case GET_OUTPUT:
            if (digit) {
                if (++digits > OUTPUT_DIGITS) {
                    bad = TRUE;
                    s = SKIP_MESSAGE;
                }
                number = number * 10 + static_cast<DWORD>(c - '0');
                if (number > 0xFFFF)
                    number = 0x10000;
            } else if (colon) {
                s = FIND_INPUT;
            } else if (c == ' ') {
                s = take ? FIND_INPUT : FIND_COLON;
            } else {
                s = SKIP_MESSAGE;
            }
            break;
        case FIND_COLON:
            if (digit || letter)
                s = SKIP_MESSAGE;
            else if (c == ':')
                s = FIND_INPUT;
            break;
        case FIND_INPUT:
            if (digit || letter) {
                name[0] = static_cast<char>(c);
                chars = 1;
                named = TRUE;
                s = GET_INPUT;
            } else if (colon || c == '-') {
                s = SKIP_MESSAGE;
            }
            break;
        case GET_INPUT:
            if (digit || letter) {
                if (chars >= INPUT_CHARS) {
                    bad = TRUE;
                    s = SKIP_MESSAGE;
                } else {
                    name[chars++] = static_cast<char>(c);
                }
            } else if (colon || c == '-') {
                s = SKIP_MESSAGE;
            }
            break;
        case SKIP_MESSAGE:
            break;
        }
    }
    name[chars] = 0;
    if (!named || bad)
        return FALSE;
    *output = number;
    MySnprintf(input, input_size, "%s", name);
    return TRUE;
}

BOOL horizona_init() {
    if (!locks_made) {
        for (HORIZON_PORT &p : horizon_port_ctrl) {
            InitializeCriticalSection(&p.cs_line, 0);
            InitializeCriticalSection(&p.cs_takes, 0);
            p.ready = FALSE;
            p.refresh_count = 0;
        }
        locks_made = TRUE;
    }
    free_list_reset(horizonprtfreelist, horizonprttop);
    for (WORD i = 0; i < MAX_HORIZON_PORT; i++) {
        HORIZON_PORT &p = horizon_port_ctrl[i];
        __atomic_store_n(&p.main_task_no, NULL_TASK, __ATOMIC_RELEASE);
        __atomic_store_n(&p.run, FALSE, __ATOMIC_RELEASE);
        p.watchdog_handle = NULL_WATCHDOG;
        p.oplist_handle = NULL_USER;
        p.device_index = NULL_MEMIDX;
        p.logical_port = 0xFFFF;
    }
    for (WORD &slot : horizon_port_by_logical_port)
        store_release(&slot, NO_SLOT);
    return TRUE;
}

BOOL horizona_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                    DEVIDX device_index, BOOL first_device) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (logical_port >= HORIZON_LPORTS) {
        report_error(ERR_WARNING, "Horizon port out of range");
        return FALSE;
    }
    if (!first_device) {
        report_error(ERR_WARNING, "attempt to assign multiple Horizon routers on one port");
        return TRUE;
    }
    lockw_logical_port(RM_HORIZONA, logical_port);
    if (horizona_port_of(logical_port)) {
        unlockw_logical_port(RM_HORIZONA, logical_port);
        report_error(ERR_WARNING, "attempt to assign multiple Horizon routers on one port");
        return TRUE;
    }
    if (horizonprttop == 0) {
        // Refused, not deleted: the stored record stays and the four ports go on.
        unlockw_logical_port(RM_HORIZONA, logical_port);
        reader_refusal_report_here("Horizon", "no port record free", router);
        return TRUE;
    }
    WORD slot = horizonprtfreelist[--horizonprttop];
    HORIZON_PORT *p = &horizon_port_ctrl[slot];
    EnterCriticalSection(&p->cs_line);
    p->rx_get = p->rx_put1 = p->tx_get = p->tx_put1 = p->tx_echo = 0;
    store_release(&p->rx_put2, 0);
    store_release(&p->comm_state, COMS_IDLE);
    p->base_state = COMS_IDLE;
    LeaveCriticalSection(&p->cs_line);
    p->take_head = p->take_count = 0;
    p->logical_port = logical_port;
    p->oplist_handle = router_output_list_register(router);
    if (p->oplist_handle == NULL_USER) {
        report_error(ERR_WARNING, "Horizon: router list refused a user");
        p->logical_port = 0xFFFF;
        horizonprtfreelist[horizonprttop++] = slot;
        unlockw_logical_port(RM_HORIZONA, logical_port);
        return FALSE;
    }
    store_release(&horizon_port_by_logical_port[logical_port], slot);
    if (p->watchdog_handle == NULL_WATCHDOG)
        p->watchdog_handle = xover_watchdog_register("Horizon");
    if (!p->ready) {
        exec_mailbox_setup(&p->rx_rdy);
        p->ready = TRUE;
    }
    if (AsyncInstallWaiting(logical_port, PS_STD, HORIZON_LINE, horizon_interrupt, nullptr)) {
        p->device_index = router;
        comm_device_port_register(router, slot);
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&p->main_task_no, task, __ATOMIC_RELEASE);
            __atomic_store_n(&p->run, TRUE, __ATOMIC_RELEASE);
            exec_message_setup(task, TRUE);
            if (exec_task_create_ex(task, horizon_task, 4000 + 65536, 1, 0, 0, logical_port,
                                    logical_port) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&p->main_task_no, NULL_TASK, __ATOMIC_RELEASE);
                __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
            }
        }
    } else {
        p->device_index = router;
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    unlockw_logical_port(RM_HORIZONA, logical_port);
    return TRUE;
}

BOOL horizona_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    if (logical_port >= HORIZON_LPORTS)
        return TRUE;
    lockw_logical_port(RM_HORIZONA, logical_port);
    HORIZON_PORT *p = horizona_port_of(logical_port);
    // A router refused on this port (a second one, or beyond the records) owns nothing.
    if (!p || p->device_index != static_cast<MEMIDX>(device_index)) {
        unlockw_logical_port(RM_HORIZONA, logical_port);
        return TRUE;
    }
    if (last_device) {
        serial_reader_task_stop(RM_HORIZONA, logical_port, &p->main_task_no, &p->run, &p->rx_rdy);
        AsyncUninstall(logical_port);
        store_release(&horizon_port_by_logical_port[logical_port], NO_SLOT);
        if (horizonprttop < MAX_HORIZON_PORT)
            horizonprtfreelist[horizonprttop++] = static_cast<WORD>(p - horizon_port_ctrl);
    }
    if (p->oplist_handle != NULL_USER)
        router_output_list_unregister(p->oplist_handle, p->device_index);
    p->oplist_handle = NULL_USER;
    if (p->watchdog_handle != NULL_WATCHDOG)
        xover_watchdog_unregister(p->watchdog_handle);
    p->watchdog_handle = NULL_WATCHDOG;
    p->device_index = NULL_MEMIDX;
    unlockw_logical_port(RM_HORIZONA, logical_port);
    return TRUE;
}

BOOL horizona_take_request(COMTAKE_EVENT event, MEMIDX router, MEMIDX output, WORD list_length,
                           const MEMIDX *input_list) {
    if (event != CTE_REQUEST)
        return TRUE;
    if (list_length > 1) {
        report_error(ERR_WARNING, "Multiple-input takes not supported in Horizon router");
        return TRUE;
    }
    if (list_length == 0 || !input_list)
        return TRUE;
    HORIZON_PORT *p = horizona_port_of(router_logical_port(RM_HORIZONA, router));
    if (!p || p->device_index != router) {
        std_printf("\nHRZ: take request failed: port not set up");
        return FALSE;
    }
    // Output control calls here in the hold that checked the output and inputs: their serials
    // now are those of the records it checked.
    const HORIZON_TAKE take = {router_output_kept(output), router_input_kept(input_list[0])};
    EnterCriticalSection(&p->cs_takes);
    BOOL queued = p->take_count < HORIZON_TAKES;
    if (queued) {
        p->takes[(p->take_head + p->take_count) % HORIZON_TAKES] = take;
        p->take_count++;
    }
    LeaveCriticalSection(&p->cs_takes);
    if (!queued) {
        report_error(ERR_WARNING, "Horizon take queue full");
        return FALSE;
    }
    wake(p);
    return TRUE;
}

void horizon_interrupt(WORD logical_port, WORD interrupt_type, void *) {
    HORIZON_PORT *p = horizona_port_of(logical_port);
    serial_interrupt(
        logical_port, interrupt_type,
        [p](WORD lport) {
            if (!p) {
                serial_tx_off(lport);
                return;
            }
            EnterCriticalSection(&p->cs_line);
            if (p->tx_get < p->tx_put1)
                AsyncSendChar(lport, p->tx_buf[p->tx_get++]);
            else
                serial_tx_off(lport);
            LeaveCriticalSection(&p->cs_line);
        },
        [p](WORD lport) {
            BYTE b = 0;
            if (!p) {
                AsyncReceiveChar(lport, &b);
                return;
            }
            EnterCriticalSection(&p->cs_line);
            BOOL reply = FALSE;
            if (AsyncReceiveChar(lport, &b) != 0) {
                // A damaged byte: the line so far goes, the exchange stays where it was.
                if (load_acquire(&p->rx_put2) == 0)
                    p->rx_put1 = p->rx_get = 0;
            } else {
                reply = horizon_rx_byte(p, b);
            }
            LeaveCriticalSection(&p->cs_line);
            if (reply)
                wake(p);
        },
        [] {});
}

BOOL horizona_register() {
    COMM_HANDLERS h =
        reader_handlers(horizona_init, horizona_setup, horizona_remove, null_init_fnc);
    h.take = horizona_take_request;
    // No port parameter changes are taken: the reader has no change handler.
    h.change = nullptr;
    return comm_model_driver_register(RM_HORIZONA, h);
}
