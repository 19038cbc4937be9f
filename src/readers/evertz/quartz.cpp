// The Quartz ASCII reader on a serial port: the byte handler that cuts the line into '.'...CR
// messages in a ring of eight, the task that applies status reports and source-name replies to
// the router model, learns and refreshes source names and interrogates the configured outputs
// one request at a time, the takes, the router events, the link state and the options text.
// Owns the four port records and the two timings shared by every Quartz serial port.
#include "readers/evertz/quartz.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/evertz/qlabel.h"
#include "readers/handlers.h"
#include "readers/optwalk.h"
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
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"

QUARTZ_PORT quartz_port[QUARTZ_MAX_PORT];
DWORD quartz_poll_time = 100;
DWORD quartz_request_time = 250;

namespace {

constexpr int32_t PARAM_POLL_MS = 5000;
constexpr WORD LABEL_MAX = 19;
const char LEVEL_LETTERS[] = "VABCDEFG";

WORD quartz_port_lookup[QUARTZ_LPORTS]; // atomic access
WORD quartzportfreelist[QUARTZ_MAX_PORT];
WORD quartzporttop = 0;
BOOL quartz_made = FALSE;
const SERSLOT_TABLE<QUARTZ_PORT> records = {quartz_port,
                                            QUARTZ_MAX_PORT,
                                            quartzportfreelist,
                                            &quartzporttop,
                                            quartz_port_lookup,
                                            QUARTZ_LPORTS,
                                            RM_QUARTZ,
                                            &QUARTZ_PORT::router_index,
                                            quartz_port_clear,
                                            "QUARTZ",
                                            "attempt to assign multiple quartz's on one port",
                                            "no port record free",
                                            FALSE};

// The level number of a letter (either case): V 0, A-G 1-7; QUARTZ_NO_LEVEL for any other.
BYTE level_index(BYTE c) {
    c = static_cast<BYTE>(toupper(c));
    if (c == 'V')
        return 0;
    if (c >= 'A' && c <= 'G')
        return static_cast<BYTE>(c - 'A' + 1);
    return QUARTZ_NO_LEVEL;
}

BOOL debug_on(const QUARTZ_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

void debug_text(const QUARTZ_PORT *p, const char *what, const BYTE *bytes, WORD n) {
    if (!debug_on(p))
        return;
    dbg_printf("\nQUARTZ[%d] %s: ", p->logical_port, what);
    for (WORD i = 0; i < n; i++)
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
            dbg_printf("%c", bytes[i]);
}

// Sends one message whole from the task; a line that does not take it in time drops it.
void tx_write(QUARTZ_PORT *p, const char *text) {
    size_t n = strlen(text);
    if (n == 0 || n > QUARTZ_MAX_BYTE)
        return;
    debug_text(p, "TX", reinterpret_cast<const BYTE *>(text), static_cast<WORD>(n));
    if (!AsyncSendChar2(p->logical_port, reinterpret_cast<const BYTE *>(text),
                        static_cast<WORD>(n)) &&
        debug_on(p))
        dbg_printf("\nQUARTZ[%d] no tx buffers", p->logical_port);
}

// A run of digits at *at (at most 19, the rest of the run skipped as well): its text and its
// value, saturated above 65535.
size_t digit_run(const char *text, size_t at, size_t end, char *digits, DWORD *value) {
    size_t n = 0;
    *value = 0;
    while (at < end && isdigit(static_cast<unsigned char>(text[at]))) {
        if (n < LABEL_MAX)
            digits[n++] = text[at];
        *value = *value * 10 + static_cast<DWORD>(text[at] - '0');
        if (*value > 0xFFFF)
            *value = 0x10000;
        at++;
    }
    digits[n] = 0;
    return at;
}

// A report .A or .U: the level letters, the destination, one separator, the source. Every
// letter gets the same destination and source, the names as the digits were received.
void status_update(QUARTZ_PORT *p, const char *text, size_t length) {
    size_t letters = 0;
    while (letters < length && !isdigit(static_cast<unsigned char>(text[letters])))
        letters++;
    if (letters == 0 || letters >= length)
        return;
    char destination[LABEL_MAX + 1], source[LABEL_MAX + 1];
    DWORD bus = 0, input = 0;
    size_t at = digit_run(text, letters, length, destination, &bus);
    if (at < length)
        at++; // the separator
    digit_run(text, at, length, source, &input);
    if (!source[0])
        return;
    for (size_t i = 0; i < letters; i++) {
        char output_name[32], input_name[32];
        MySnprintf(output_name, sizeof output_name, "%s[%c]", destination, text[i]);
        MySnprintf(input_name, sizeof input_name, "%s[%c]", source, text[i]);
        ROUTER_KEPT output = reader_output_kept(p->router_index, output_name, NT_SECONDARY);
        if (output.index != NULL_MEMIDX) {
            router_control_output_update(p->logical_port, p->router_index, output, 1, input_name,
                                         ROCC_NORMAL, QUARTZ_TAKE_HOLD_MS, quartz_take_event);
            if (debug_on(p) && (debug_output_verbosity & 2))
                dbg_printf("\nQUARTZ[%d] stsupd %s,%s ", p->logical_port, output_name, input_name);
        }
        if (bus == p->bus_request && static_cast<BYTE>(text[i]) == p->level_request[0]) {
            p->bus_report = static_cast<WORD>(bus);
            p->level_report = static_cast<BYTE>(text[i]);
        }
    }
}

// A source-name reply, text after .RAS: labels the source last requested on the levels being
// learnt. A reply that names another source is a failed one: it would label the wrong input.
BOOL update_input_name(QUARTZ_PORT *p, const char *text, size_t length) {
    if (p->input_request >= QUARTZ_NUM_INPUT)
        return TRUE;
    WORD levels =
        p->ipnlevel_inprogress ? p->ipnlevel_inprogress : load_acquire(&p->ipnlevel_request);
    const char *comma = static_cast<const char *>(memchr(text, ',', length));
    size_t start = 0;
    if (comma) {
        size_t number_end = static_cast<size_t>(comma - text);
        size_t digits = 0;
        DWORD number = 0;
        while (digits < number_end && isdigit(static_cast<unsigned char>(text[digits]))) {
            number = number * 10 + static_cast<DWORD>(text[digits] - '0');
            if (number > 0xFFFF)
                number = 0x10000;
            digits++;
        }
        if (digits > 0 && digits == number_end && number != p->input_request)
            return FALSE;
        start = number_end + 1;
    }
    while (start < length && text[start] == ' ')
        start++;
    char name[LABEL_MAX + 1];
    WORD name_length = quartz_label(text, start, length, name);
    if (name_length == 0)
        return FALSE;
    for (WORD level = 0; level < QUARTZ_NUM_LEVEL; level++) {
        if (!(levels & (1u << level)))
            continue;
        char input_name[32];
        MySnprintf(input_name, sizeof input_name,
                   __atomic_load_n(&p->inpname_format, __ATOMIC_ACQUIRE) == QIPFMT_3D ? "%03d[%c]"
                                                                                      : "%d[%c]",
                   p->input_request, LEVEL_LETTERS[level]);
        const ROUTER_KEPT input = reader_input_found(p->router_index, input_name, TRUE, FALSE);
        if (input.index == NULL_MEMIDX)
            continue;
        reader_input_label(p->router_index, input, name, name_length, name, name_length,
                           reader_tell::written);
    }
    p->input_report = p->input_request;
    return TRUE;
}

void handle_message(QUARTZ_PORT *p, const QUARTZ_RXBUFFER &m) {
    // The text runs from the command letter's successor to the CR.
    size_t length = m.bytecount > 0 ? m.bytecount - 1u : 0;
    const char *text = reinterpret_cast<const char *>(m.buffer);
    debug_text(p, "RX", m.buffer, static_cast<WORD>(length));
    if (length < 2)
        return;
    switch (text[1]) {
    case 'A':
    case 'U':
        status_update(p, text + 2, length - 2);
        comled_update(p->comled_handle, QUARTZ_LINK_MS);
        break;
    case 'E':
        p->error_return = TRUE;
        if (debug_on(p))
            dbg_printf("\nQUARTZ[%d] error reply ", p->logical_port);
        break;
    case 'R':
        if (length >= 4 && text[2] == 'A' && text[3] == 'S') {
            if (!update_input_name(p, text + 4, length - 4))
                p->error_return = TRUE;
            comled_update(p->comled_handle, QUARTZ_LINK_MS);
        }
        break;
    default:
        break;
    }
}

void online_check(QUARTZ_PORT *p) {
    EnterCriticalSection(&p->cs_online_state);
    if (p->online_state == QOLS_WENT_ONLINE) {
        p->online_state = QOLS_ONLINE;
        store_release(&p->ipnlevel_report, 0);
    }
    LeaveCriticalSection(&p->cs_online_state);
}

void send_request(QUARTZ_PORT *p, const char *format, int a, int b = 0, char letter = 0) {
    char text[QUARTZ_MAX_BYTE + 1];
    if (letter)
        MySnprintf(text, sizeof text, format, letter, a);
    else
        MySnprintf(text, sizeof text, format, a, b);
    tx_write(p, text);
}

// The next interrogate: a new output when the last was answered or refused, else the same.
void interrogate(QUARTZ_PORT *p) {
    BOOL answered = p->bus_request == p->bus_report && p->level_request[0] == p->level_report;
    if (answered || p->error_return) {
        MEMIDX output = router_output_next(p->oplist_handle, p->router_index);
        if (output != NULL_MEMIDX) {
            WORD bus = QUARTZ_NUM_BUS;
            char level[2] = {0, 0};
            BOOL named = get_router_numeric_output_and_levelname(p->router_index, output,
                                                                 NT_SECONDARY, &bus, level, 2);
            BYTE letter = static_cast<BYTE>(toupper(static_cast<unsigned char>(level[0])));
            if (named && level_index(letter) < QUARTZ_NO_LEVEL && bus < QUARTZ_NUM_BUS) {
                p->bus_request = bus;
                p->level_request[0] = letter;
                p->bus_report = QUARTZ_NUM_BUS;
                p->level_report = QUARTZ_NO_LEVEL;
            } else {
                p->bus_request = p->bus_report = QUARTZ_NUM_BUS;
                p->level_request[0] = p->level_report = QUARTZ_NO_LEVEL;
            }
            if (debug_on(p) && (debug_output_verbosity & 1))
                dbg_printf("\nOPREQ %d %d ", output, p->bus_request);
        }
        p->error_return = FALSE;
    }
    if (p->bus_request < QUARTZ_NUM_BUS) {
        send_request(p, ".I%c%d\r", p->bus_request, 0, static_cast<char>(p->level_request[0]));
        p->request_timer =
            static_cast<int32_t>(__atomic_load_n(&quartz_request_time, __ATOMIC_ACQUIRE));
    }
}

// The task's cycle: receive, link state, requests; the options text every 5 s.
DWORD quartz_task(USER_PTR arg) {
    QUARTZ_PORT *p =
        arg >= 0 && arg < QUARTZ_LPORTS ? quartz_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "quartz_task: port without a reader");
        return 0;
    }
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    reader_setup_wait(&p->run);
    int32_t param_timer = 0;
    serial_task_loop(
        p, [] { return load_acquire(&quartz_poll_time); },
        [&](int32_t waited) {
            online_check(p);
            quartz_rx_message_process(p);
            quartz_tx_request_check(p, waited);
            if (serial_param_due(&param_timer, waited, PARAM_POLL_MS))
                quartz_paramset_fnc(p->logical_port, nullptr);
        });
    serial_task_end(&p->task_no);
}

} // namespace

QUARTZ_PORT *quartz_port_of(LPORT logical_port) {
    return serslot_of(records, logical_port);
}

void quartz_port_clear(QUARTZ_PORT *p) {
    serial_record_clear(p);
    p->bus_request = p->bus_report = QUARTZ_NUM_BUS;
    p->level_request[0] = p->level_report = QUARTZ_NO_LEVEL;
    p->level_request[1] = 0;
    p->input_request = p->input_report = 0;
    store_release(&p->ipnlevel_request, 0);
    store_release(&p->ipnlevel_report, 0);
    p->ipnlevel_inprogress = 0;
    p->take_event = p->error_return = FALSE;
    p->request_timer = 0;
    store_release(&p->num_bus, QUARTZ_NUM_BUS);
    store_release(&p->num_input, QUARTZ_NUM_INPUT);
    __atomic_store_n(&p->inpname_format, QIPFMT_1D, __ATOMIC_RELEASE);
    p->online_state = QOLS_IDLE;
    p->ctrl_oplist_handle = p->oplist_handle = QUARTZ_NULL_USER;
}

BOOL quartz_rx_byte(QUARTZ_PORT *p, BYTE b) {
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL)) {
        p->_rx_state = QRXS_IDLE;
        p->_rx_upcount = 0;
        p->_rx_put1 = p->_rx_put_old = p->_rx_put2;
    }
    if (p->_rx_state == QRXS_IDLE) {
        if (b != '.')
            return FALSE;
        DWORD next = (p->_rx_put1 + 1) % QUARTZ_RX_SLOTS;
        // Every slot holds an unread message: this one is dropped, and the task reports it.
        if (next == __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE)) {
            __atomic_fetch_add(&p->rx_overruns, 1, __ATOMIC_RELAXED);
            return FALSE;
        }
        p->_rx_put_old = p->_rx_put1;
        p->_rx_put1 = next;
        p->_rx_buf[next].buffer[0] = b;
        p->_rx_upcount = 1;
        p->_rx_state = QRXS_GETMSG;
        return FALSE;
    }
    if (p->_rx_upcount >= QUARTZ_MAX_BYTE) {
        // Too long: dropped whole; the next '.' starts again.
        p->_rx_put1 = p->_rx_put_old;
        p->_rx_state = QRXS_IDLE;
        return FALSE;
    }
    QUARTZ_RXBUFFER &slot = p->_rx_buf[p->_rx_put1];
    slot.buffer[p->_rx_upcount++] = b;
    if (b != '\r')
        return FALSE;
    slot.bytecount = static_cast<WORD>(p->_rx_upcount);
    p->_rx_state = QRXS_IDLE;
    __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
    return TRUE;
}

void quartz_rx_message_process(QUARTZ_PORT *p) {
    if (DWORD lost = __atomic_exchange_n(&p->rx_overruns, 0, __ATOMIC_RELAXED)) {
        char text[80];
        MySnprintf(text, sizeof text, "Quartz port %d receive overrun: %u messages dropped",
                   p->logical_port, static_cast<unsigned>(lost));
        report_error(ERR_WARNING, text);
    }
    serial_ring_drain(p, [](QUARTZ_PORT *q, const QUARTZ_RXBUFFER &m) {
        if (m.bytecount <= QUARTZ_MAX_BYTE)
            handle_message(q, m);
    });
}

BOOL quartz_tx_request_check(QUARTZ_PORT *p, int32_t waited) {
    MEMIDX router = p->router_index;
    if (p->ctrl_oplist_handle != QUARTZ_NULL_USER)
        for (ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
             output.index != NULL_MEMIDX;
             output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, FALSE))
            router_control_output_update(p->logical_port, router, output, 0, nullptr, ROCC_NORMAL,
                                         QUARTZ_TAKE_HOLD_MS, quartz_take_event);
    if (p->take_event) {
        p->take_event = FALSE;
        return FALSE;
    }
    if (p->request_timer > 0) {
        p->request_timer -= waited;
        if (p->request_timer > 0)
            return FALSE;
    }
    p->request_timer = 0;
    WORD wanted = load_acquire(&p->ipnlevel_request);
    WORD learnt = load_acquire(&p->ipnlevel_report);
    if (wanted != learnt) {
        if (p->ipnlevel_inprogress == 0) {
            p->ipnlevel_inprogress = static_cast<WORD>(wanted ^ learnt);
            p->input_request = p->input_report = 0;
        }
        if (debug_on(p) && (debug_output_verbosity & 1))
            dbg_printf("\nipnamereq req=%02x rep=%02x ", wanted, learnt);
        if (p->input_request < load_acquire(&p->num_input)) {
            if (p->input_request == p->input_report || p->error_return)
                p->input_request++;
            send_request(p, ".RS%d\r", p->input_request);
        } else {
            __atomic_fetch_or(&p->ipnlevel_report, p->ipnlevel_inprogress, __ATOMIC_ACQ_REL);
            p->ipnlevel_inprogress = 0;
            p->request_timer =
                static_cast<int32_t>(__atomic_load_n(&quartz_request_time, __ATOMIC_ACQUIRE));
        }
        p->error_return = FALSE;
        return TRUE;
    }
    if (p->_tx_cycle++ & 1) {
        interrogate(p);
    } else {
        p->input_request = static_cast<WORD>((p->input_request + 1) % load_acquire(&p->num_input));
        if (debug_on(p) && (debug_output_verbosity & 1))
            dbg_printf("\nIPREQ %d", p->input_request);
        send_request(p, ".RS%d\r", p->input_request);
        p->request_timer =
            static_cast<int32_t>(__atomic_load_n(&quartz_request_time, __ATOMIC_ACQUIRE));
    }
    return TRUE;
}

BOOL quartz_take_text(MEMIDX router, MEMIDX output, MEMIDX input, char *text, size_t size) {
    WORD destination = 0, source = 0;
    char level[10] = "";
    if (!get_router_numeric_output_and_levelname(router, output, NT_SECONDARY, &destination, level,
                                                 sizeof level) ||
        !get_router_numeric_input_and_levelname(router, input, NT_SECONDARY, &source, nullptr, 0))
        return FALSE;
    MySnprintf(text, size, ".S%c%d,%d\r", toupper(static_cast<unsigned char>(level[0])),
               destination, source);
    return TRUE;
}

void quartz_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                       const MEMIDX *inputs, const char *, int) {
    QUARTZ_PORT *p = quartz_port_of(lport);
    if (!p || p->router_index != router)
        return;
    if (debug_on(p))
        dbg_printf("\nQuartz take evt=%d opidx=%d ipidx=%d", event, output,
                   count && inputs ? inputs[0] : NULL_MEMIDX);
    if (count == 0 || !inputs)
        return;
    char text[QUARTZ_MAX_BYTE + 1];
    if (!quartz_take_text(router, output, inputs[0], text, sizeof text))
        return;
    tx_write(p, text);
    p->take_event = TRUE;
    p->request_timer = static_cast<int32_t>(QUARTZ_TAKE_HOLD_MS);
}

void quartz_interrupt(WORD logical_port, WORD type, void *) {
    // Messages go out whole from the task; nothing waits for transmit-ready.
    serial_rx_interrupt(logical_port, type, quartz_port_of, quartz_rx_byte, [](WORD lport) {
        dbg_printf("\\n%s: interrupt on unused port %d ", "quartz_interrupt", lport);
    });
}

void quartz_comled_callback(WORD logical_port, WORD event) {
    QUARTZ_PORT *p = quartz_port_of(logical_port);
    if (!p) {
        report_error(ERR_WARNING, "quartz port invalid ");
        return;
    }
    if (debug_on(p))
        dbg_printf("\nQUARTZ[%d] comledcallback %d ", logical_port, event);
    EnterCriticalSection(&p->cs_online_state);
    if (event == 0)
        p->online_state = p->online_state == QOLS_IDLE ? QOLS_ONLINE : QOLS_WENT_ONLINE;
    else if (event == 3 && p->online_state != QOLS_IDLE)
        p->online_state = QOLS_WENT_OFFLINE;
    LeaveCriticalSection(&p->cs_online_state);
}

void quartz_paramset_fnc(LPORT logical_port, const char *text) {
    QUARTZ_PORT *p = quartz_port_of(logical_port);
    if (!p)
        return;
    if (!text || !text[0])
        text = comm_paramset_request(logical_port);
    if (!text || strncmp(text, "QUARTZ:", 7) != 0)
        return;
    reader_options_walk(text + 7, [&](const char *name, const char *value) {
        long v = 0;
        if (strcasecmp(name, "MAXINP") == 0) {
            if (reader_option_number(value, 1, QUARTZ_NUM_INPUT, &v)) {
                store_release(&p->num_input, static_cast<WORD>(v));
                glbvar_printf("QUARTZ-MAXINP", "%ld", v);
            }
        } else if (strcasecmp(name, "MAXBUS") == 0) {
            if (reader_option_number(value, 1, QUARTZ_NUM_BUS, &v)) {
                store_release(&p->num_bus, static_cast<WORD>(v));
                glbvar_printf("QUARTZ-MAXBUS", "%ld", v);
            }
        } else if (strcasecmp(name, "POLLTIME") == 0) {
            if (reader_option_number(value, 21, 0x7FFFFFFF, &v)) {
                __atomic_store_n(&quartz_poll_time, static_cast<DWORD>(v), __ATOMIC_RELEASE);
                glbvar_printf("QUARTZ-POLLT", "%ld", v);
            }
        } else if (strcasecmp(name, "REQTIME") == 0) {
            if (reader_option_number(value, 21, 0x7FFFFFFF, &v)) {
                __atomic_store_n(&quartz_request_time, static_cast<DWORD>(v), __ATOMIC_RELEASE);
                glbvar_printf("QUARTZ-REQT", "%ld", v);
            }
        } else if (strcasecmp(name, "INPFMT") == 0) {
            if (strcasecmp(value, "3DIGIT") == 0) {
                __atomic_store_n(&p->inpname_format, QIPFMT_3D, __ATOMIC_RELEASE);
                glbvar_printf("QUARTZ-INPFMT", "3 Digit");
            } else if (strcasecmp(value, "1DIGIT") == 0) {
                __atomic_store_n(&p->inpname_format, QIPFMT_1D, __ATOMIC_RELEASE);
                glbvar_printf("QUARTZ-INPFMT", "1 Digit");
            } else {
                glbvar_printf("QUARTZ-INPFMT", "%s",
                              __atomic_load_n(&p->inpname_format, __ATOMIC_ACQUIRE) == QIPFMT_3D
                                  ? "3 Digit*"
                                  : "1 Digit*");
            }
        }
    });
}

BOOL quartz_init() {
    if (!quartz_made) {
        for (QUARTZ_PORT &p : quartz_port) {
            exec_mailbox_setup(&p.rx_rdy);
            InitializeCriticalSection(&p.cs_online_state, 0);
            exec_set_cs_debug_name(&p.cs_online_state, __FILE__, __LINE__);
        }
        quartz_made = TRUE;
    }
    serslot_start(records);
    return TRUE;
}

BOOL quartz_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                  DEVIDX device_index, BOOL first_device) {
    if (logical_port >= QUARTZ_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    QUARTZ_PORT *p =
        serslot_open(records, logical_port, router, first_device, QUARTZ_LINE, quartz_interrupt);
    if (!p)
        return TRUE;
    // A message cut short under an earlier router would prefix the first line of this one:
    // the byte handler starts its side of the ring afresh (only it writes that side).
    __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
    p->logical_port = logical_port;
    p->comled_handle = comled_register4(RM_QUARTZ, logical_port, QUARTZ_LINK_MS, 0, 0, router);
    comled_callback_register(p->comled_handle, quartz_comled_callback);
    if (!serslot_lists_register(router, &p->oplist_handle, &p->ctrl_oplist_handle,
                                QUARTZ_NULL_USER))
        report_error(ERR_WARNING, "QUARTZ: router list refused a user");
    serslot_bind(records, logical_port, p);
    comm_paramset_register(logical_port, quartz_paramset_fnc);
    serslot_run(records, logical_port, &p->task_no, &p->run, quartz_task);
    return TRUE;
}

BOOL quartz_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    if (logical_port >= QUARTZ_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    QUARTZ_PORT *p = serial_remove_begin(records, logical_port, device_index, &QUARTZ_PORT::task_no,
                                         &QUARTZ_PORT::rx_rdy);
    if (!p)
        return TRUE;
    serslot_remove_end(records, logical_port, p, QUARTZ_NULL_USER);
    return TRUE;
}

BOOL quartz_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event) {
    LPORT logical_port = _get_logical_port(RM_QUARTZ, physical_port, FALSE);
    QUARTZ_PORT *p = quartz_port_of(logical_port);
    if (!p || p->router_index != router)
        return TRUE;
    if (io_event == OUTEVT_CREATE) {
        WORD bus = 0;
        char level[2] = {0, 0};
        // A name that is no bus is not taken: the router model offers the output again when it is
        // named anew, as an output a display looked up before its record came is by the record.
        if (!get_router_numeric_output_and_levelname(router, io_index, NT_SECONDARY, &bus, level,
                                                     2))
            return FALSE;
        BYTE number = level_index(static_cast<BYTE>(level[0]));
        if (number < QUARTZ_NO_LEVEL)
            __atomic_fetch_or(&p->ipnlevel_request, static_cast<WORD>(1u << number),
                              __ATOMIC_ACQ_REL);
    } else if (io_event == OUTEVT_INAME) {
        store_release(&p->ipnlevel_report, 0);
    } else if (io_event == OUTEVT_RECREATE) {
        // Not taken here: the creation offered next asks for the output's level.
        return FALSE;
    }
    return TRUE;
}

BOOL quartz_register() {
    COMM_HANDLERS h = reader_handlers(quartz_init, quartz_setup, quartz_remove, quartz_init_fnc);
    return comm_model_driver_register(RM_QUARTZ, h);
}
