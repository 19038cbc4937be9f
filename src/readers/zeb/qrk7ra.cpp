// The K7R reader on the coax bus: the byte handler that cuts the fixed-length messages (0xC1,
// 0xC9, 0xD0, each ending 0xFE) into a ring of eight and answers the unit's poll byte from a
// transmit ring of eight; the port task that passes each four-level status to router output
// control, offers the controlled outputs for takes and picks up the poll number. Owns the four
// port records and the take monitor flag.
#include "readers/zeb/qrk7ra.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/handlers.h"
#include "readers/readatomic.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serline.h"
#include "readers/serring.h"
#include "readers/sertask.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "var/named.h"

QRK7R_PORT qrk7ra_port_ctrl[MAX_QRK7R_PORT];
BYTE qrk7ra_event[MAX_QRK7RA_EVENT];
BOOL qrk7ra_take_monitor = FALSE;

namespace {

enum : WORD {
    EV_CALLBACK = 0,
    EV_RX_BYTE = 1,
    EV_TX_BYTE = 2,
    EV_LINE_ERROR = 3,
    EV_MESSAGE = 4,
    EV_MESSAGE_DROP = 5,
    EV_RING_FULL = 6,
    EV_POLL = 7,
    EV_STRAY = 8,
    EV_TAKE = 9,
    EV_TX_FULL = 10,
    EV_STATUS = 11
};

// The length of a message by its code less 0xC0, code and end byte included.
constexpr BYTE message_lengths[20] = {3, 7, 7, 7, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0};

WORD qrk7ra_port_by_logical_port[QRK7R_LPORTS]; // atomic access
WORD qrk7raprtfreelist[MAX_QRK7R_PORT];
WORD qrk7raprttop = 0;

void count(WORD what) {
    __atomic_fetch_add(&qrk7ra_event[what], 1, __ATOMIC_RELAXED);
}
BOOL debug_on(const QRK7R_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

void send(QRK7R_PORT *p, BYTE b) {
    count(EV_TX_BYTE);
    AsyncSendChar(p->logical_port, b);
}

// The unit's own poll byte: the oldest queued take, or 0xFE when none waits.
void poll_answer(QRK7R_PORT *p) {
    count(EV_POLL);
    if (load_acquire(&p->_tx_get) == load_acquire(&p->_tx_put)) {
        send(p, QRK7R_EOM);
        return;
    }
    int32_t get = (load_acquire(&p->_tx_get) + 1) % QRK7R_TX_BUFFERS;
    store_release(&p->_tx_get, get);
    p->_tx_dncount = p->tx_buf[get].bytecount;
    p->_tx_upcount = 0;
    if (p->_tx_dncount <= 0)
        return;
    send(p, p->tx_buf[get].buffer[p->_tx_upcount++]);
    p->_tx_dncount--;
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
}

void tx_step(QRK7R_PORT *p) {
    if (p->_tx_dncount > 0) {
        const QRK7R_TXBUFFER &t = p->tx_buf[load_acquire(&p->_tx_get)];
        send(p, t.buffer[p->_tx_upcount++]);
        p->_tx_dncount--;
    } else {
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
    }
}

WORD slot_of(const QRK7R_PORT *p) {
    return static_cast<WORD>(p - qrk7ra_port_ctrl);
}

} // namespace

QRK7R_PORT *qrk7ra_port_of(LPORT logical_port) {
    if (logical_port >= QRK7R_LPORTS)
        return nullptr;
    WORD slot = __atomic_load_n(&qrk7ra_port_by_logical_port[logical_port], __ATOMIC_ACQUIRE);
    return slot < MAX_QRK7R_PORT ? &qrk7ra_port_ctrl[slot] : nullptr;
}

BOOL qrk7ra_rx_byte(QRK7R_PORT *p, BYTE b) {
    count(EV_RX_BYTE);
    if (p->_rx_skip > 0) {
        p->_rx_skip--;
        return FALSE;
    }
    if (p->_rx_state == QRK7R_RXS_IDLE) {
        if (b == QRK7R_EOM)
            return FALSE;
        if (b == 0xC1 || b == 0xC9 || b == 0xD0) {
            int32_t next = (p->_rx_put1 + 1) % QRK7R_RX_BUFFERS;
            if (next == load_acquire(&p->_rx_get)) {
                // Every buffer waits for the task: this message is passed over, those stay.
                count(EV_RING_FULL);
                p->_rx_skip = message_lengths[b - 0xC0] - 1;
                return FALSE;
            }
            p->_rx_old_put = p->_rx_put1;
            p->_rx_put1 = next;
            p->_rx_dncount = message_lengths[b - 0xC0];
            p->_rx_upcount = 0;
            p->_rx_state = QRK7R_RXS_RECEIVING;
        } else if (b >= 0xA0 && b <= 0xBF) {
            WORD poll = __atomic_load_n(&p->poll_no, __ATOMIC_ACQUIRE);
            if (poll != 0 && b == poll)
                poll_answer(p);
            return FALSE;
        } else {
            // Between messages nothing else is expected: the byte is passed over.
            count(EV_STRAY);
            return FALSE;
        }
    }
    if (--p->_rx_dncount > 0) {
        if (p->_rx_upcount < QRK7R_MAX_BYTE)
            p->rx_buf[p->_rx_put1].buffer[p->_rx_upcount++] = b;
        return FALSE;
    }
    p->_rx_state = QRK7R_RXS_IDLE;
    if (b != QRK7R_EOM) {
        count(EV_MESSAGE_DROP);
        p->_rx_dncount = p->_rx_upcount = 0;
        p->_rx_put1 = p->_rx_old_put;
        return FALSE;
    }
    count(EV_MESSAGE);
    p->rx_buf[p->_rx_put1].bytecount = static_cast<WORD>(p->_rx_upcount);
    store_release(&p->_rx_put2, p->_rx_put1);
    return TRUE;
}

void qrk7ra_interrupt(WORD logical_port, WORD type, void *) {
    serial_ring_interrupt(logical_port, type, qrk7ra_port_of(logical_port),
                          &qrk7ra_event[EV_CALLBACK], &qrk7ra_event[EV_LINE_ERROR], qrk7ra_rx_byte,
                          tx_step);
}

namespace {

// Queues a message for the unit's poll; FALSE when it is not queued.
BOOL tx_write(LPORT logical_port, WORD bytecount, const BYTE *bytes) {
    if (bytecount == 0)
        return FALSE;
    QRK7R_PORT *p = qrk7ra_port_of(logical_port);
    if (!p) {
        std_printf("\nGNR[%d] tx_write failed: port not set up", logical_port);
        return FALSE;
    }
    if (bytecount >= QRK7R_MAX_BYTE) {
        report_error(ERR_WARNING, "QRK7R: message too long, not queued");
        return FALSE;
    }
    int32_t next = (load_acquire(&p->_tx_put) + 1) % QRK7R_TX_BUFFERS;
    if (next == load_acquire(&p->_tx_get)) {
        count(EV_TX_FULL);
        dbg_printf("\nQRK7R[%d] no tx buffers", logical_port);
        return FALSE;
    }
    memcpy(p->tx_buf[next].buffer, bytes, bytecount);
    p->tx_buf[next].bytecount = bytecount;
    store_release(&p->_tx_put, next);
    if (debug_on(p)) {
        dbg_printf("\nQRK7R[%d] TX: ", logical_port);
        for (WORD i = 0; i < bytecount; i++)
            dbg_printf("%02x ", bytes[i]);
    }
    return TRUE;
}

void qrk7ra_status_update(QRK7R_PORT *p, WORD output_number, WORD input_number, WORD level_number) {
    char output_name[24], input_name[24];
    MySnprintf(output_name, sizeof output_name, "%03d[%d]", output_number, level_number + 1);
    MySnprintf(input_name, sizeof input_name, "%03d[%d]", input_number, level_number + 1);
    if (debug_on(p) && (debug_output_verbosity & 2))
        dbg_printf("\nQRK7RUpdate %d,%d,%d OutName=%s InName=%s ", output_number, input_number,
                   level_number, output_name, input_name);
    MEMIDX router = p->device_index;
    ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    count(EV_STATUS);
    if (get_router_input_index(router, input_name, NT_SECONDARY) == NULL_MEMIDX)
        create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, 0);
    router_control_output_update(p->logical_port, router, output, 1, input_name, 0,
                                 QRK7R_TAKE_TIMEOUT, qrk7ra_take_event);
}

// The output's number and level: from its driver words once known, else from its secondary
// name (kept in those words for next time).
BOOL get_output_number_and_level(QRK7R_PORT *p, MEMIDX output, WORD *number, WORD *level) {
    WORD known = 0;
    router_output_info_get(output, 0, &known);
    if (known) {
        router_output_info_get(output, 1, number);
        router_output_info_get(output, 2, level);
        return TRUE;
    }
    if (!get_router_numeric_output_and_level(p->device_index, output, NT_SECONDARY, number,
                                             level)) {
        report_error(ERR_WARNING, "K7R bus non-numeric or missing level");
        return FALSE;
    }
    router_output_info_set(output, 0, 1);
    router_output_info_set(output, 1, *number);
    router_output_info_set(output, 2, *level);
    return TRUE;
}

BOOL qrk7ra_tx_request_check(QRK7R_PORT *p) {
    if (p->ctrl_oplist_handle == QRK7R_NULL_USER)
        return TRUE;
    MEMIDX router = p->device_index;
    for (ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
         output.index != NULL_MEMIDX;
         output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, FALSE))
        router_control_output_update(p->logical_port, router, output, 0, nullptr, 0,
                                     QRK7R_TAKE_TIMEOUT, qrk7ra_take_event);
    return TRUE;
}

// Decodes the messages that arrived. Output control evaluates the control expressions at a
// lock level below the port lock's, so this runs without it: the removal ends the task before
// it touches the record.
void qrk7ra_message_check(QRK7R_PORT *p) {
    const int32_t end = load_acquire(&p->_rx_put2);
    while (load_acquire(&p->_rx_get) != end) {
        int32_t get = (load_acquire(&p->_rx_get) + 1) % QRK7R_RX_BUFFERS;
        // The buffer the task took last is never refilled, so it is read in place.
        store_release(&p->_rx_get, get);
        const QRK7R_RXBUFFER &r = p->rx_buf[get];
        WORD n = r.bytecount > QRK7R_MAX_BYTE ? QRK7R_MAX_BYTE : r.bytecount;
        if (debug_on(p)) {
            dbg_printf("\nQRK7R[%d] RX: ", p->logical_port);
            for (WORD i = 0; i < n; i++)
                dbg_printf("%02x ", r.buffer[i]);
        }
        qrk7ra_message_decode(p, r.buffer, n);
    }
}

DWORD qrk7ra_task(USER_PTR arg) {
    QRK7R_PORT *p =
        arg >= 0 && arg < QRK7R_LPORTS ? qrk7ra_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "qrk7ra_task: port without a reader");
        return 0;
    }
    serial_task_loop_of(
        p, &p->main_task_no, [] { return QRK7R_TASK_TIME; },
        [p](int32_t) {
            qrk7ra_message_check(p);
            qrk7ra_tx_request_check(p);
            qrk7ra_paramset_fnc(p->logical_port, nullptr);
        });
    serial_task_end(&p->main_task_no);
}

void lists_release(QRK7R_PORT *p) {
    if (p->oplist_handle != QRK7R_NULL_USER)
        router_output_list_unregister(p->oplist_handle, p->device_index);
    if (p->ctrl_oplist_handle != QRK7R_NULL_USER)
        router_ctrl_output_list_unregister(p->ctrl_oplist_handle, p->device_index);
    p->oplist_handle = p->ctrl_oplist_handle = QRK7R_NULL_USER;
}

void slot_release(QRK7R_PORT *p, LPORT logical_port) {
    __atomic_store_n(&qrk7ra_port_by_logical_port[logical_port], NULL_QRK7R_ID, __ATOMIC_RELEASE);
    if (qrk7raprttop < MAX_QRK7R_PORT)
        qrk7raprtfreelist[qrk7raprttop++] = slot_of(p);
}

} // namespace

void qrk7ra_message_decode(QRK7R_PORT *p, const BYTE *bytes, WORD count) {
    if (count < 6)
        return;
    WORD output = bytes[1];
    if (bytes[0] == 0xD0) {
        if (!__atomic_load_n(&qrk7ra_take_monitor, __ATOMIC_RELAXED))
            return;
        if (output >= 20)
            output = static_cast<WORD>(output - 20);
    } else if (bytes[0] != 0xC9) {
        return;
    }
    if (debug_on(p) && (debug_output_verbosity & 2))
        dbg_printf("\nQRK7R[%d] Output=%d ", p->logical_port, output);
    for (WORD level = 0; level < 4; level++)
        qrk7ra_status_update(p, output, bytes[2 + level], level);
    comled_update(p->comled_handle, QRK7R_LINK_MS);
}

void qrk7ra_take_event(WORD, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                       const MEMIDX *inputs, const char *, int) {
    QRK7R_PORT *p = qrk7ra_port_of(lport);
    if (!p || p->device_index != router) {
        std_printf("\nGNR[%d] take execute failed: port not set up", lport);
        return;
    }
    if (count == 0 || !inputs)
        return;
    WORD number = 0, level = 0, input = 0;
    if (!get_output_number_and_level(p, output, &number, &level))
        return;
    if (!get_router_numeric_input_and_level(router, inputs[0], NT_SECONDARY, &input, nullptr))
        return;
    // The input is taken on all four levels: the message has no level of its own.
    BYTE in = static_cast<BYTE>(input & 0xFF);
    const BYTE message[7] = {0xC1, static_cast<BYTE>(number & 0xFF), in, in, in, in, QRK7R_EOM};
    ::count(EV_TAKE);
    tx_write(lport, sizeof message, message);
}

void qrk7ra_paramset_fnc(LPORT logical_port, const char *text) {
    QRK7R_PORT *p = qrk7ra_port_of(logical_port);
    if (!p) {
        report_error(ERR_WARNING, "QRK7R: port parameter for a port not set up");
        return;
    }
    if (!text) {
        if (__atomic_load_n(&p->poll_no, __ATOMIC_ACQUIRE) != 0)
            return;
        text = comm_paramset_request(logical_port);
    }
    if (!text || strlen(text) < 14 || strncasecmp(text, "QRK7R", 5) != 0 ||
        strncasecmp(text + 6, "pollno", 6) != 0 || text[12] != '=')
        return;
    DWORD value = 0;
    const char *c = text + 13;
    if (!isxdigit(static_cast<unsigned char>(*c)))
        return;
    for (; isxdigit(static_cast<unsigned char>(*c)); c++)
        value = ((value << 4) |
                 static_cast<DWORD>(isdigit(static_cast<unsigned char>(*c))
                                        ? *c - '0'
                                        : tolower(static_cast<unsigned char>(*c)) - 'a' + 10)) &
                0xFFFF;
    if (value <= 0x1F)
        value += 0xA0;
    if (value < 0xA0 || value > 0xBF) {
        glbvar_printf("_READVAR_QRK7RPOLL", "<Invalid & Ignored>");
        return;
    }
    __atomic_store_n(&p->poll_no, static_cast<WORD>(value), __ATOMIC_RELEASE);
    glbvar_printf("_READVAR_QRK7RPOLL", "%02x", static_cast<unsigned>(value));
}

void qrk7ra_line_format(LPORT logical_port, const char *device_format, char *line, size_t size) {
    if (const char *own = reader_own_line(logical_port, reader_line_set)) {
        MySnprintf(line, size, "%s", own);
        return;
    }
    BOOL slow = device_format && (strcmp(device_format, "9600/8/even/1") == 0 ||
                                  strcmp(device_format, "9600/8/even") == 0);
    MySnprintf(line, size, "%s", slow ? "9600/8/e/1" : "19200/8/e/1");
}

BOOL qrk7ra_init() {
    free_list_reset(qrk7raprtfreelist, qrk7raprttop);
    for (WORD i = 0; i < MAX_QRK7R_PORT; i++) {
        QRK7R_PORT &p = qrk7ra_port_ctrl[i];
        BOOL ready = p.ready;
        MAILBOX mailbox = p.rx_rdy;
        memset(static_cast<void *>(&p), 0, sizeof p);
        p.ready = ready;
        p.rx_rdy = mailbox;
        p.device_index = NULL_MEMIDX;
        p.logical_port = NULL_LPORT;
        p.main_task_no = NULL_TASK;
        p.oplist_handle = p.ctrl_oplist_handle = QRK7R_NULL_USER;
        p.watchdog_handle = 0xFFFF;
        p.comled_handle = NULL_COMLED_HANDLE;
    }
    for (WORD &slot : qrk7ra_port_by_logical_port)
        __atomic_store_n(&slot, NULL_QRK7R_ID, __ATOMIC_RELEASE);
    __atomic_store_n(&qrk7ra_take_monitor, FALSE, __ATOMIC_RELAXED);
    return TRUE;
}

BOOL qrk7ra_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                  DEVIDX device_index, BOOL first_device) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (logical_port >= QRK7R_LPORTS) {
        reader_refusal_report_here("QRK7R", "logical port out of range", router);
        return FALSE;
    }
    if (!first_device || qrk7ra_port_of(logical_port)) {
        report_error(ERR_WARNING, "attempt to assign multiple K7R routers on one port");
        return TRUE;
    }
    char line[COMM_ASYNC_FORMAT_SIZE + 1] = "";
    qrk7ra_line_format(logical_port, format, line, sizeof line);
    // Nothing when output control's timer task runs already.
    router_control_task_setup();
    lockw_logical_port(RM_QRK7R, logical_port);
    if (qrk7raprttop == 0) {
        unlockw_logical_port(RM_QRK7R, logical_port);
        reader_refusal_report_here("QRK7R", "no port record free", router);
        return TRUE;
    }
    QRK7R_PORT *p = &qrk7ra_port_ctrl[qrk7raprtfreelist[--qrk7raprttop]];
    p->logical_port = logical_port;
    p->device_index = router;
    p->_rx_get = p->_rx_put1 = p->_rx_put2 = p->_rx_old_put = 0;
    p->_rx_upcount = p->_rx_dncount = 0;
    p->_rx_state = QRK7R_RXS_IDLE;
    p->_tx_get = p->_tx_put = p->_tx_upcount = p->_tx_dncount = 0;
    p->_rx_skip = 0;
    memset(qrk7ra_event, 0, sizeof qrk7ra_event);
    p->oplist_handle = router_output_list_register(router);
    p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    if (p->oplist_handle == QRK7R_NULL_USER || p->ctrl_oplist_handle == QRK7R_NULL_USER) {
        // Refused whole: what was taken goes back, and the slot with it.
        lists_release(p);
        slot_release(p, logical_port);
        p->device_index = NULL_MEMIDX;
        unlockw_logical_port(RM_QRK7R, logical_port);
        reader_refusal_report_here("QRK7R", "router list refused a user", router);
        return FALSE;
    }
    __atomic_store_n(&qrk7ra_port_by_logical_port[logical_port], slot_of(p), __ATOMIC_RELEASE);
    if (p->watchdog_handle == 0xFFFF)
        p->watchdog_handle = xover_watchdog_register("QRK7R");
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle = comled_register4(RM_QRK7R, logical_port, QRK7R_LINK_MS, 0, 0, router);
    if (!p->ready) {
        exec_mailbox_setup(&p->rx_rdy);
        p->ready = TRUE;
    }
    if (AsyncInstallWaiting(logical_port, PS_COAX, line, qrk7ra_interrupt, nullptr)) {
        comm_device_port_register(router, slot_of(p));
        comm_paramset_register(logical_port, qrk7ra_paramset_fnc);
        reader_task_start(&p->main_task_no, &p->run, qrk7ra_task, reader_task_stack(4000),
                          logical_port, logical_port);
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    char monitor[40] = "";
    get_variable(0, VARTYPE_PUBLIC, "_SYSVAR_QRK7RX32", monitor, sizeof monitor - 1);
    if (monitor[0])
        __atomic_store_n(&qrk7ra_take_monitor, TRUE, __ATOMIC_RELAXED);
    unlockw_logical_port(RM_QRK7R, logical_port);
    return TRUE;
}

BOOL qrk7ra_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    QRK7R_PORT *p = qrk7ra_port_of(logical_port);
    if (!p || p->device_index != static_cast<MEMIDX>(device_index))
        return TRUE;
    lockw_logical_port(RM_QRK7R, logical_port);
    if (last_device) {
        serial_reader_task_stop(RM_QRK7R, logical_port, &p->main_task_no, &p->run, &p->rx_rdy);
        AsyncUninstall(logical_port);
        slot_release(p, logical_port);
    }
    lists_release(p);
    comm_paramset_unregister(logical_port);
    if (p->watchdog_handle == 0xFFFF || p->comled_handle == NULL_COMLED_HANDLE)
        report_error(ERR_WARNING, "QRK7R: removed port had no watchdog or link monitor");
    if (p->watchdog_handle != 0xFFFF)
        xover_watchdog_unregister(p->watchdog_handle);
    if (p->comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(p->comled_handle);
    p->watchdog_handle = 0xFFFF;
    p->comled_handle = NULL_COMLED_HANDLE;
    p->device_index = NULL_MEMIDX;
    unlockw_logical_port(RM_QRK7R, logical_port);
    return TRUE;
}

BOOL qrk7ra_init_fnc(PPORT, MEMIDX, MEMIDX, WORD io_event) {
    return io_event == OUTEVT_CREATE;
}

BOOL qrk7ra_register() {
    COMM_HANDLERS h = reader_handlers(qrk7ra_init, qrk7ra_setup, qrk7ra_remove, qrk7ra_init_fnc);
    // No port parameter changes are taken: the reader has no change handler.
    h.change = nullptr;
    return comm_model_driver_register(RM_QRK7R, h);
}
