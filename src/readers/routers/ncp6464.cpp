// The VD6464 reader: the byte handler that cuts the line into 3-byte messages in a ring of 256,
// the port task that applies crosspoints through router output control, polls the levels in
// use (start-up polling, the prompt queue for new destinations on a reported level, the minute's
// background request, the silence watch), and the takes. Owns the four port records and the
// background-request option shared by every VD6464 port.
#include "readers/routers/ncp6464.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "readers/readatomic.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serrecord.h"
#include "readers/serremove.h"
#include "readers/serring.h"
#include "readers/serslot.h"
#include "readers/sertask.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/bytetrace.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"

NCP_PORT ncp_port[NCP_MAX_PORT];
BOOL ncp_background_request = TRUE;
BYTE ncp_event[NCP_EVENTS];

namespace {

constexpr WORD NULL_USER = 8;
constexpr BYTE NCP_AUDIO = 0x90, NCP_VIDEO = 0xA0, NCP_REQUEST = 0xC0;

WORD ncp_port_lookup[NCP_LPORTS]; // atomic access
WORD ncpportfreelist[NCP_MAX_PORT];
WORD ncpporttop = 0;
BOOL ncp_made = FALSE;
const SERSLOT_TABLE<NCP_PORT> records = {ncp_port,
                                         NCP_MAX_PORT,
                                         ncpportfreelist,
                                         &ncpporttop,
                                         ncp_port_lookup,
                                         NCP_LPORTS,
                                         RM_NCP,
                                         &NCP_PORT::router_index,
                                         ncp_port_clear,
                                         "VD6464",
                                         "attempt to assign multiple NCP's on one port",
                                         "no port record free",
                                         FALSE};

void count(BYTE event) {
    __atomic_fetch_add(&ncp_event[event], 1, __ATOMIC_RELAXED);
}

BOOL debug_on(const NCP_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

void debug_bytes(const NCP_PORT *p, const char *what, const BYTE *bytes, int n) {
    if (!debug_on(p))
        return;
    dbg_printf("\nNCP[%d] %s: ", p->logical_port, what);
    bytes_trace(bytes, n);
}

struct level_lock {
    explicit level_lock(NCP_PORT *p) : p_(p) { EnterCriticalSection(&p_->cs_set_level); }
    ~level_lock() { LeaveCriticalSection(&p_->cs_set_level); }
    level_lock(const level_lock &) = delete;
    level_lock &operator=(const level_lock &) = delete;
    NCP_PORT *p_;
};

// Sends one message whole from the task; a line that does not take it in time drops it.
void tx_write(NCP_PORT *p, const BYTE *bytes, WORD n) {
    debug_bytes(p, "TX", bytes, n);
    if (!AsyncSendChar2(p->logical_port, bytes, n) && debug_on(p))
        dbg_printf("\nNCP[%d] no tx buffers", p->logical_port);
}

// A level text as the names carry it ("A3", "V3" or "3"): the message type and the level
// number; FALSE for any other text.
BOOL level_of(const char *text, BYTE *type, long *level) {
    char c = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
    const char *digits = text;
    if (c == 'A' || c == 'V') {
        *type = c == 'A' ? NCP_AUDIO : NCP_VIDEO;
        digits = text + 1;
    } else if (c >= '1' && c <= '9') {
        *type = NCP_VIDEO;
    } else {
        return FALSE;
    }
    if (!isdigit(static_cast<unsigned char>(digits[0])))
        return FALSE;
    char *end = nullptr;
    *level = strtol(digits, &end, 10);
    return *end == 0;
}

// The prompt queue: a level index appended once (a level asked for soon needs no second turn).
void prompt_append(NCP_PORT *p, BYTE index) {
    for (WORD i = 0; i < p->new_bus_count; i++)
        if (p->new_bus_queue[i] == index)
            return;
    if (p->new_bus_count < MAX_NCP_LEVEL)
        p->new_bus_queue[p->new_bus_count++] = index;
}

BYTE prompt_take(NCP_PORT *p) {
    BYTE index = p->new_bus_queue[0];
    memmove(p->new_bus_queue, p->new_bus_queue + 1, --p->new_bus_count);
    return index;
}

// One crosspoint under one pair of names, to an output that is defined.
void update_output_xpt(NCP_PORT *p, const char *format, int destination, int source, int level) {
    char output_name[32], input_name[32];
    MySnprintf(output_name, sizeof output_name, format, destination, level);
    MySnprintf(input_name, sizeof input_name, format, source, level);
    ROUTER_KEPT output = reader_output_kept(p->router_index, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    router_control_output_update(p->logical_port, p->router_index, output, 1, input_name,
                                 ROCC_NORMAL, NCP_TAKE_TIMEOUT, ncp_take_event);
    if (debug_on(p) && (debug_output_verbosity & 2))
        dbg_printf("\nNCP[%d] stsupd %s,%s ", p->logical_port, output_name, input_name);
}

void status_update(NCP_PORT *p, const BYTE *m) {
    BOOL audio = (m[0] >> 4) == 9;
    int level = (m[0] & 0x0F) + 1;
    if ((m[1] & 0x80) || (m[2] & 0x80))
        return;
    int destination = (m[1] & 0x7F) + 1, source = (m[2] & 0x7F) + 1;
    {
        level_lock lock(p);
        p->level_report = static_cast<WORD>(p->level_report | (1u << (level - 1)));
    }
    if (audio) {
        update_output_xpt(p, "%03d[A%d]", destination, source, level);
    } else {
        update_output_xpt(p, "%03d[%d]", destination, source, level);
        update_output_xpt(p, "%03d[V%d]", destination, source, level);
    }
}

// A request for the next polled level from next_level on; timer 0 lets the request choose.
void send_request(NCP_PORT *p, int32_t timer) {
    WORD wanted, reported;
    {
        level_lock lock(p);
        wanted = p->level_request;
        reported = p->level_report;
    }
    if (wanted == 0)
        return;
    WORD index = p->next_level % MAX_NCP_LEVEL;
    while (!(wanted & (1u << index)))
        index = (index + 1) % MAX_NCP_LEVEL;
    p->level_inprogress = static_cast<WORD>(1u << index);
    BYTE message[2] = {static_cast<BYTE>(NCP_REQUEST + index), 0x00};
    tx_write(p, message, 2);
    p->next_level = static_cast<WORD>((index + 1) % MAX_NCP_LEVEL);
    if (timer == 0) {
        timer = NCP_BACKGROUND_REQUEST_DELAY;
        // Quicker while two or more polled levels are still to report.
        if (p->startup_request && __builtin_popcount(wanted & ~reported & 0xFFFF) >= 2)
            timer = NCP_STARTUP_REQUEST_DELAY;
    }
    p->request_timer = timer;
    p->rx_timer = NCP_RX_TIMEOUT;
}

// Start-up polling from the first level again: the router fell silent after a request.
void restart_polling(NCP_PORT *p) {
    level_lock lock(p);
    count(NCP_EV_SILENCE);
    p->startup_request = TRUE;
    p->level_report = 0;
    p->level_inprogress = 0;
    p->next_level = 0;
    p->new_bus_count = 0;
    p->update_request_time_flag = FALSE;
    if (p->request_timer > NCP_STARTUP_REQUEST_DELAY)
        p->request_timer = NCP_STARTUP_REQUEST_DELAY;
}

// The task's cycle: receive, then the request check with the time waited.
DWORD ncp_task(USER_PTR arg) {
    NCP_PORT *p = arg >= 0 && arg < NCP_LPORTS ? ncp_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "ncp_task: port without a reader");
        return 0;
    }
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    reader_setup_wait(&p->run);
    serial_task_loop(
        p, [] { return DWORD{250}; },
        [p](int32_t waited) {
            ncp_rx_message_process(p);
            ncp_tx_request_check(p, waited);
        });
    serial_task_end(&p->task_no);
    return 0;
}

} // namespace

NCP_PORT *ncp_port_of(LPORT logical_port) {
    return serslot_of(records, logical_port);
}

void ncp_port_clear(NCP_PORT *p) {
    serial_record_clear(p);
    p->ctrl_oplist_handle = NULL_USER;
    level_lock lock(p);
    p->level_request = p->level_report = p->level_inprogress = p->next_level = 0;
    p->new_bus_count = 0;
    p->request_timer = p->rx_timer = 0;
    __atomic_store_n(&p->rx_msg_flag, FALSE, __ATOMIC_RELEASE);
    p->startup_request = TRUE;
    p->update_request_time_flag = FALSE;
}

BOOL ncp_rx_byte(NCP_PORT *p, BYTE b) {
    __atomic_store_n(&p->rx_msg_flag, TRUE, __ATOMIC_RELEASE);
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL)) {
        p->_rx_state = NCP_RXS_IDLE;
        p->_rx_upcount = 0;
        p->_rx_put1 = p->_rx_put_old = __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
    }
    if (p->_rx_state == NCP_RXS_IDLE) {
        // A message starts with bit 7 and bit 4 or 5 set; anything else between messages goes.
        if (!(b & 0x80) || !(b & 0x30))
            return FALSE;
        DWORD next = (p->_rx_put1 + 1) % NCP_RX_SLOTS;
        if (next == __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE)) {
            count(NCP_EV_RX_FULL);
            return FALSE;
        }
        p->_rx_put_old = p->_rx_put1;
        p->_rx_put1 = next;
        p->_rx_buf[next].buffer[0] = b;
        p->_rx_upcount = 1;
        p->_rx_state = NCP_RXS_GETMSG;
        return FALSE;
    }
    p->_rx_buf[p->_rx_put1].buffer[p->_rx_upcount++] = b;
    if (p->_rx_upcount < NCP_MSG_BYTES)
        return FALSE;
    p->_rx_state = NCP_RXS_IDLE;
    __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
    return TRUE;
}

void ncp_rx_message_process(NCP_PORT *p) {
    serial_ring_drain(p, [](NCP_PORT *p, const NCP_RXBUFFER &m) {
        debug_bytes(p, "RX", m.buffer, NCP_MSG_BYTES);
        BYTE kind = m.buffer[0] >> 4;
        if (kind != 9 && kind != 10) {
            count(NCP_EV_OTHER);
            if (debug_on(p))
                dbg_printf("\nNCP[%d] error return", p->logical_port);
            return;
        }
        count(NCP_EV_XPT);
        status_update(p, m.buffer);
        comled_update(p->comled_handle, NCP_LINK_XPT_MS);
        level_lock lock(p);
        // Start-up ends once every polled level has reported; a level the router reports but
        // no output uses must not keep it going.
        if ((p->level_report & p->level_request) == p->level_request)
            p->startup_request = FALSE;
        if (!p->startup_request && p->request_timer > 0)
            p->request_timer = NCP_BACKGROUND_REQUEST_DELAY;
    });
    if (!__atomic_load_n(&ncp_background_request, __ATOMIC_ACQUIRE))
        comled_update(p->comled_handle, NCP_LINK_MS);
}

void ncp_tx_request_check(NCP_PORT *p, int32_t waited) {
    MEMIDX router = p->router_index;
    if (p->ctrl_oplist_handle != NULL_USER)
        reader_take_walk(p->logical_port, router, p->ctrl_oplist_handle, ROCC_NORMAL,
                         NCP_TAKE_TIMEOUT, ncp_take_event, [] { return FALSE; });
    BOOL prompt = FALSE;
    {
        level_lock lock(p);
        if (p->new_bus_count && !p->update_request_time_flag) {
            if (p->request_timer > NCP_STARTUP_REQUEST_DELAY)
                p->request_timer = NCP_STARTUP_REQUEST_DELAY;
            p->update_request_time_flag = TRUE;
        }
    }
    if (p->rx_timer > 0) {
        BOOL heard = __atomic_load_n(&p->rx_msg_flag, __ATOMIC_ACQUIRE);
        if (p->level_inprogress && heard) {
            p->rx_timer = 0;
        } else {
            p->rx_timer -= waited;
            if (p->rx_timer <= 0) {
                p->rx_timer = 0;
                if (p->level_inprogress && !heard)
                    restart_polling(p);
            }
        }
    }
    if (p->request_timer > 0) {
        p->request_timer -= waited;
        if (p->request_timer > 0)
            return;
    }
    p->request_timer = 0;
    // Crosspoints not yet read first: they may answer what the request would ask.
    if (__atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE) !=
        __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE))
        return;
    __atomic_store_n(&p->rx_msg_flag, FALSE, __ATOMIC_RELEASE);
    p->level_inprogress = 0;
    BOOL poll;
    int32_t timer = 0;
    {
        level_lock lock(p);
        if (p->new_bus_count) {
            p->next_level = prompt_take(p);
            p->update_request_time_flag = FALSE;
            prompt = TRUE;
            timer = p->new_bus_count ? NCP_STARTUP_REQUEST_DELAY : NCP_BACKGROUND_REQUEST_DELAY;
        }
        poll = p->level_request != 0 &&
               (p->startup_request || __atomic_load_n(&ncp_background_request, __ATOMIC_ACQUIRE));
    }
    if (prompt)
        send_request(p, timer);
    else if (poll)
        send_request(p, 0);
}

void ncp_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count_in,
                    const MEMIDX *inputs, const char *, int) {
    NCP_PORT *p = ncp_port_of(lport);
    if (!p || p->router_index != router)
        return;
    if (debug_on(p))
        dbg_printf("\nNCP take evt=%d opidx=%d ipidx=%d", event, output,
                   count_in && inputs ? inputs[0] : NULL_MEMIDX);
    if (count_in == 0 || !inputs)
        return;
    WORD destination = 0, source = 0;
    char level_text[5] = "";
    if (!get_router_numeric_output_and_levelname(router, output, NT_SECONDARY, &destination,
                                                 level_text, sizeof level_text) ||
        !get_router_numeric_input_and_levelname(router, inputs[0], NT_SECONDARY, &source, nullptr,
                                                0))
        return;
    BYTE type = 0;
    long level = 0;
    if (!level_of(level_text, &type, &level) || level < 1 || level > MAX_NCP_LEVEL ||
        destination < 1 || destination > MAX_NCP_BUS || source < 1 || source > MAX_NCP_INPUT) {
        count(NCP_EV_TAKE_REFUSED);
        return;
    }
    BYTE message[3] = {static_cast<BYTE>(type + level - 1), static_cast<BYTE>(destination - 1),
                       static_cast<BYTE>(source - 1)};
    tx_write(p, message, 3);
}

void ncp_interrupt(WORD logical_port, WORD type, void *) {
    auto unused = [](WORD lport) {
        dbg_printf("\n%s: interrupt on unused port %d ", "ncp_interrupt", lport);
    };
    // A damaged byte marks the message it falls in, so that the task drops that message.
    auto line_error = [unused](WORD lport, int) {
        NCP_PORT *p = ncp_port_of(lport);
        if (!p) {
            unused(lport);
            return;
        }
        __atomic_store_n(&p->rx_msg_flag, TRUE, __ATOMIC_RELEASE);
        count(NCP_EV_LINE_ERROR);
    };
    // Messages go out whole from the task; nothing waits for transmit-ready.
    serial_interrupt(
        logical_port, type, serial_tx_off,
        [&](WORD lport) { serial_rx_take(lport, ncp_port_of, ncp_rx_byte, unused, line_error); },
        [&](WORD lport) {
            serial_rx_drop(lport);
            line_error(lport, 0);
        },
        [] { report_error(ERR_FATAL, ""); });
}

void ncp_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_NCP_PARM || !text)
        return;
    char name[101] = "", value[101] = "";
    if (my_sscanf(text, "%100s=%100s", name, value) < 2)
        return;
    if (strcasecmp(name, "background_request") != 0 && strcasecmp(name, "BackgroundRequest") != 0)
        return;
    if (strcasecmp(value, "on") == 0 || strcasecmp(value, "enable") == 0)
        __atomic_store_n(&ncp_background_request, TRUE, __ATOMIC_RELEASE);
    else if (strcasecmp(value, "off") == 0 || strcasecmp(value, "disable") == 0)
        __atomic_store_n(&ncp_background_request, FALSE, __ATOMIC_RELEASE);
    else
        return;
    glbvar_printf("_READVAR_NCP_BACKGROUND", "%s",
                  __atomic_load_n(&ncp_background_request, __ATOMIC_ACQUIRE) ? "on" : "off");
}

BOOL ncp_init() {
    if (!ncp_made) {
        for (NCP_PORT &p : ncp_port) {
            exec_mailbox_setup(&p.rx_rdy);
            InitializeCriticalSection(&p.cs_set_level, 0);
            exec_set_cs_debug_name(&p.cs_set_level, __FILE__, __LINE__);
        }
        ncp_made = TRUE;
    }
    serslot_start(records);
    __atomic_store_n(&ncp_background_request, TRUE, __ATOMIC_RELEASE);
    return TRUE;
}

BOOL ncp_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
               DEVIDX device_index, BOOL first_device) {
    if (logical_port >= NCP_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    char name[21] = "";
    get_router_name(name, sizeof name, router);
    char text[96];
    if (!first_device || ncp_port_of(logical_port)) {
        MySnprintf(text, sizeof text, "attempt to assign multiple NCP's on one port (%s)", name);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    NCP_PORT *p = serslot_open(records, logical_port, router, TRUE, NCP_LINE, ncp_interrupt);
    if (!p)
        return TRUE;
    // A message cut short under an earlier router would prefix the first one of this one: the
    // byte handler starts its side of the ring afresh (only it writes that side).
    __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
    p->logical_port = logical_port;
    p->comled_handle = comled_register4(RM_NCP, logical_port, NCP_LINK_MS, 0, 0, router);
    if (!serslot_lists_register(router, nullptr, &p->ctrl_oplist_handle, NULL_USER)) {
        MySnprintf(text, sizeof text, "VD6464: router %s lists refused a user", name);
        report_error(ERR_WARNING, text);
    }
    serslot_bind(records, logical_port, p);
    comm_device_port_register(router, logical_port);
    serslot_run(records, logical_port, &p->task_no, &p->run, ncp_task);
    return TRUE;
}

BOOL ncp_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    if (logical_port >= NCP_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    // A router refused on this port (a second one, beyond the records, or whose port did not
    // install) owns nothing.
    NCP_PORT *p = serial_remove_begin(records, logical_port, device_index, &NCP_PORT::task_no,
                                      &NCP_PORT::rx_rdy);
    if (!p)
        return TRUE;
    serslot_comled_release(&p->comled_handle);
    // What the task left unread is not for the record's next router.
    store_release(&p->_rx_get, load_acquire(&p->_rx_put2));
    serslot_lists_unregister(p->router_index, nullptr, &p->ctrl_oplist_handle, NULL_USER);
    serslot_close(records, logical_port, p);
    return TRUE;
}

BOOL ncp_init_fnc(PPORT, MEMIDX router, MEMIDX io_index, WORD io_event) {
    if (io_event != OUTEVT_CREATE)
        return FALSE;
    // The port set-up recorded in the router: a router not (yet) read here is told again.
    NCP_PORT *p = ncp_port_of(static_cast<LPORT>(get_device_logical_port(router)));
    if (!p || p->router_index != router)
        return FALSE;
    WORD number = 0;
    char level_text[5] = "";
    // An output made by its primary name has no secondary name yet: it is told again later.
    if (!get_router_numeric_output_and_levelname(router, io_index, NT_SECONDARY, &number,
                                                 level_text, sizeof level_text) ||
        !level_text[0])
        return FALSE;
    BYTE type = 0;
    long level = 0;
    if (!level_of(level_text, &type, &level) || level < 1 || level > MAX_NCP_LEVEL)
        return TRUE;
    level_lock lock(p);
    WORD bit = static_cast<WORD>(1u << (level - 1));
    // A destination new on a level already reported is asked for soon, not in a minute.
    if (p->level_report & bit)
        prompt_append(p, static_cast<BYTE>(level - 1));
    p->level_request = static_cast<WORD>(p->level_request | bit);
    return TRUE;
}

BOOL ncp_register() {
    COMM_HANDLERS h = {};
    h.init = ncp_init;
    h.setup = ncp_setup;
    h.remove = ncp_remove;
    h.register_port = router_register;
    h.lock = null_prelock;
    h.init_fnc = ncp_init_fnc;
    return comm_model_driver_register(RM_NCP, h);
}
