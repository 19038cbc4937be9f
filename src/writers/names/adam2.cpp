// The Telex ADAM intercom name transmitter: the byte handler that cuts the line into CR or
// checksum-and-LF lines in a ring of four, the task that writes changed and deleted source texts,
// polls the intercom ("OK", "CSM+", one "NA" query per turn), rewrites a source whose text
// differs and resends every source after an outage. Owns the four port records.
#include "writers/names/adam2.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "util/strings.h"

ADAM_PORT adam_port[ADAM_MAX_PORT];

namespace {

constexpr WORD NO_RECORD = ADAM_MAX_PORT;
constexpr DWORD TASK_WAIT = 250;

WORD adam_port_lookup[ADAM_LPORTS]; // atomic access
WORD adamportfreelist[ADAM_MAX_PORT];
WORD adamporttop = 0;
BOOL adam_made = FALSE;

struct PFXINFO {
    const char *str;
    BYTE len;
    BYTE format; // 0 value, 1 bool, 2 list, 3 range
};
constexpr PFXINFO adam_pfxinfo[ADAM_NUM_PFX] = {
    {"KP", 2, 0},  {"IF", 2, 0}, {"SL", 2, 0},   {"RY", 2, 0},  {"IS", 2, 0},  {"DI", 2, 0},
    {"DM", 2, 0},  {"SF", 2, 2}, {"RGI", 3, 0},  {"RGO", 3, 0}, {"SU", 2, 0},  {"X", 1, 0},
    {"IFP", 3, 3}, {"PG", 2, 0}, {"IFTN", 4, 1}, {"AUX", 3, 3}, {"NL", 2, 1},  {"MX", 2, 0},
    {"SLF", 3, 1}, {"RC", 2, 1}, {"RU", 2, 1},   {"TKP", 3, 0}, {"TKI", 3, 0},
};

WORD load16(const WORD *w) {
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}
void store16(WORD *w, WORD v) {
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}
DWORD load32(const DWORD *w) {
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}
void store32(DWORD *w, DWORD v) {
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}

BOOL running(const ADAM_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL debug_on(const ADAM_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

void wake(MAILBOX *m) {
    MAILBOX_DATA datum = {};
    exec_mailbox_post(&datum, m);
}

void print_message(const ADAM_PORT *p, BOOL cs, const char *what, const BYTE *bytes, WORD n) {
    if (!debug_on(p))
        return;
    dbg_printf("\nADAM(%d) %s: ", cs, what);
    for (WORD i = 0; i < n; i++) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
            dbg_printf("%c", bytes[i]);
        else
            dbg_printf("<%02x>", bytes[i]);
    }
}

BYTE hex_value(BYTE c) {
    if (c >= '0' && c <= '9')
        return static_cast<BYTE>(c - '0');
    return static_cast<BYTE>(toupper(c) - 'A' + 10);
}

void port_clear(ADAM_PORT *p) {
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    p->logical_port = 0xFFFF;
    p->router_index = NULL_MEMIDX;
    p->comled_handle = NULL_COMLED_HANDLE;
    p->iplist_handle = ADAM_NULL_USER;
    p->online_state = ADAM_OLS_IDLE;
    p->delete_count = 0;
    p->_tx_cycle = 0;
    p->_tx_put = 0;
    p->size_found = FALSE;
    memset(p->sizes, 0, sizeof p->sizes);
    // The intercom's checksum use is learnt again from its next "OK".
    __atomic_store_n(&p->checksum_mode, ADAM_CSM_UNKNOWN, __ATOMIC_RELEASE);
    // Nothing of a previous router's lines is read for this one.
    store32(&p->_rx_get, load32(&p->_rx_put2));
    __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
    __atomic_store_n(&p->rx_flush, FALSE, __ATOMIC_RELEASE);
}

// The changed sources: router events and the refresh queue them while the port's task takes
// them, so the head is read and moved only under cs_changed.
void changed_put(ADAM_PORT *p, WORD input) {
    CsHold hold(&p->cs_changed);
    queueBM_after(&p->changed_queueBM, input, 0xFFFF, p->changed_queueBM.end,
                  &p->changed_queueBM.start, &p->changed_queueBM.end);
}

bool changed_take(ADAM_PORT *p, WORD *input) {
    CsHold hold(&p->cs_changed);
    return p->changed_queueBM.start != 0xFFFF &&
           unqueueBM(&p->changed_queueBM, input, p->changed_queueBM.start,
                     &p->changed_queueBM.start, &p->changed_queueBM.end);
}

bool changed_waiting(ADAM_PORT *p) {
    CsHold hold(&p->cs_changed);
    return p->changed_queueBM.start != 0xFFFF;
}

void queue_empty(ADAM_PORT *p) {
    WORD object;
    while (changed_take(p, &object)) {
    }
}

// Resets the line after a reply that did not come: the half-received line is dropped and the
// receiver starts afresh; a reply posted meanwhile releases nothing later.
void comm_reset(ADAM_PORT *p) {
    if (debug_on(p))
        dbg_printf("\nRTSS(%d) comm RESET ", p->logical_port);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
    exec_task_delay(0, 100);
    wake(&p->tx_rdy);
    exec_mailbox_pend(nullptr, &p->tx_rdy, 20);
    __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
    __atomic_store_n(&p->rx_flush, TRUE, __ATOMIC_RELEASE);
    p->_tx_put = 0;
}

// Sends one line and waits for the intercom's reply.
COMERR buffer_write(ADAM_PORT *p, const char *payload, WORD length) {
    if (length == 0)
        return COMERR_GENERAL;
    ADAM_CSM mode = static_cast<ADAM_CSM>(__atomic_load_n(&p->checksum_mode, __ATOMIC_ACQUIRE));
    WORD n = adam_frame(mode, payload, length, p->txbuffer, sizeof p->txbuffer);
    if (n == 0) {
        report_error(ERR_SOFTWARE, "adam tx string too long");
        return COMERR_GENERAL;
    }
    p->_tx_put = n;
    print_message(p, p->txbuffer[n - 1] == '\n', "TX", p->txbuffer, n);
    // A reply left over from an earlier line releases nothing here.
    exec_mailbox_pend(nullptr, &p->tx_rdy, 1);
    AsyncSendChar2(p->logical_port, p->txbuffer, n);
    p->_tx_put = 0;
    MAILBOX_DATA datum;
    if (exec_mailbox_pend(&datum, &p->tx_rdy, ADAM_TX_TIME) == EXEC_RET_TIMEOUT) {
        if (running(p))
            comm_reset(p);
        return COMERR_TIMEOUT;
    }
    return COMERR_OK;
}

// The input's label as the intercom would show it, and its identifier; FALSE without one.
BOOL source_of(const ADAM_PORT *p, MEMIDX input, char *id, char *text) {
    char name[IO_NAME_SIZE + 1] = "";
    if (get_router_styled_input_name(p->router_index, input, name, sizeof name, DS_SECONDARY) == 0)
        return FALSE;
    if (strlen(name) > ADAM_ID_MAX)
        name[ADAM_ID_MAX] = '\0';
    strncopy2(id, name, ADAM_ID_MAX + 1);
    char label[IO_NAME_SIZE + 1] = "";
    if (get_router_styled_input_name(p->router_index, input, label, sizeof label, DS_SHORT) == 0)
        get_router_styled_input_name(p->router_index, input, label, sizeof label, DS_LONG);
    adam_source_text(label, text);
    return TRUE;
}

COMERR write_source_text(ADAM_PORT *p, MEMIDX input) {
    char id[ADAM_ID_MAX + 1], text[ADAM_TEXT_WIDTH + 1];
    if (!source_of(p, input, id, text))
        return COMERR_GENERAL;
    char line[ADAM_ID_MAX + 2 + ADAM_TEXT_WIDTH + 1];
    int n = MySnprintf(line, sizeof line, "%sNA%s", id, text);
    return buffer_write(p, line, static_cast<WORD>(n));
}

// A name line: the intercom's text of the source, compared with the text it should show.
void process_name_message(ADAM_PORT *p, const char *line, WORD id_length, WORD length) {
    char id[ADAM_ID_MAX + 1];
    WORD n = id_length > ADAM_ID_MAX ? ADAM_ID_MAX : id_length;
    memcpy(id, line, n);
    id[n] = '\0';
    char received[ADAM_TEXT_WIDTH + 1] = "";
    WORD at = static_cast<WORD>(id_length + 2);
    WORD k = 0;
    while (k < ADAM_TEXT_WIDTH && at + k < length) {
        received[k] = line[at + k];
        k++;
    }
    received[k] = '\0';
    while (k > 0 && received[k - 1] == ' ')
        received[--k] = '\0';
    MEMIDX input = get_router_input_index(p->router_index, id, NT_SECONDARY);
    if (input == NULL_MEMIDX)
        return;
    char label[IO_NAME_SIZE + 1] = "";
    if (get_router_styled_input_name(p->router_index, input, label, sizeof label, DS_SHORT) == 0 &&
        get_router_styled_input_name(p->router_index, input, label, sizeof label, DS_LONG) == 0)
        return;
    // The intercom shows four characters: a longer label compared whole would differ after
    // every query and be written again for ever.
    char shown[ADAM_TEXT_WIDTH + 1];
    adam_source_text(label, shown);
    WORD m = ADAM_TEXT_WIDTH;
    while (m > 0 && shown[m - 1] == ' ')
        shown[--m] = '\0';
    if (strcmp(shown, received) != 0)
        write_source_text(p, input);
}

void online_check(ADAM_PORT *p) {
    EnterCriticalSection(&p->cs_online_state);
    BOOL refresh = p->online_state == ADAM_OLS_WENT_ONLINE;
    if (refresh)
        p->online_state = ADAM_OLS_ONLINE;
    LeaveCriticalSection(&p->cs_online_state);
    if (!refresh || p->iplist_handle == ADAM_NULL_USER)
        return;
    BOOL first = TRUE;
    for (;;) {
        MEMIDX input = router_input_list_scan(p->iplist_handle, p->router_index, first);
        first = FALSE;
        if (input == NULL_MEMIDX)
            break;
        WORD state = ADAM_NAME_CURRENT;
        router_input_info_get(input, ADAM_INFO_STATE, &state);
        if (state != ADAM_NAME_CLEARED)
            changed_put(p, static_cast<WORD>(input));
    }
}

// The query of the next source; FALSE when none could be sent.
BOOL send_next_source_text_query(ADAM_PORT *p) {
    if (p->iplist_handle == ADAM_NULL_USER)
        return FALSE;
    MEMIDX input = router_input_next(p->iplist_handle, p->router_index);
    if (input == NULL_MEMIDX)
        return FALSE;
    WORD state = ADAM_NAME_CURRENT;
    router_input_info_get(input, ADAM_INFO_STATE, &state);
    if (state == ADAM_NAME_CLEARED) {
        if (p->delete_count < ADAM_DELETE_SKIPS) {
            p->delete_count++;
            wake(&p->rx_rdy);
            return FALSE;
        }
    }
    p->delete_count = 0;
    char name[IO_NAME_SIZE + 1] = "";
    if (get_router_styled_input_name(p->router_index, input, name, sizeof name, DS_SECONDARY) < 2)
        return FALSE;
    char line[48];
    int n = MySnprintf(line, sizeof line, "NA%c%c?%.35s", name[0], name[1], name + 2);
    buffer_write(p, line, static_cast<WORD>(n));
    return TRUE;
}

// One line per turn: a queued source first, else the next step of the poll cycle.
void tx_request_check(ADAM_PORT *p) {
    WORD input;
    if (changed_take(p, &input)) {
        write_source_text(p, input);
        WORD state = ADAM_NAME_CURRENT;
        router_input_info_get(input, ADAM_INFO_STATE, &state);
        if (state == ADAM_NAME_DELETED)
            router_input_info_set(input, ADAM_INFO_STATE, ADAM_NAME_CLEARED);
        if (changed_waiting(p))
            wake(&p->rx_rdy);
        return;
    }
    for (int tries = 0; tries < 3; tries++) {
        WORD step = static_cast<WORD>(p->_tx_cycle % 3);
        p->_tx_cycle = static_cast<WORD>(p->_tx_cycle + 1);
        if (step == 0) {
            buffer_write(p, "OK", 2);
            return;
        }
        if (step == 1) {
            buffer_write(p, "CSM+", 4);
            return;
        }
        if (send_next_source_text_query(p))
            return;
    }
}

DWORD adam_task(USER_PTR arg) {
    ADAM_PORT *p = arg >= 0 && arg < ADAM_LPORTS ? adam_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "adam_task: port without a record");
        return 0;
    }
    BOOL started = TRUE;
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (started && running(p) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0)
            started = running(p);
    while (running(p)) {
        MAILBOX_DATA datum;
        exec_mailbox_pend(&datum, &p->rx_rdy, TASK_WAIT);
        if (!running(p))
            break;
        online_check(p);
        adam_rx_message_check(p);
        if (!running(p))
            break;
        tx_request_check(p);
        if (exec_task_return(__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE);
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}

} // namespace

ADAM_PORT *adam_port_of(LPORT logical_port) {
    if (logical_port >= ADAM_LPORTS)
        return nullptr;
    WORD record = load16(&adam_port_lookup[logical_port]);
    return record < ADAM_MAX_PORT ? &adam_port[record] : nullptr;
}

void adam_source_text(const char *label, char *out) {
    WORD i = 0;
    for (; i < ADAM_TEXT_WIDTH && label && label[i]; i++) {
        BYTE b = static_cast<BYTE>(label[i]);
        // The intercom takes printable ASCII only: a CR in a label must never end the line.
        out[i] = b < 0x20 || b >= 0x7F ? ' ' : static_cast<char>(b);
    }
    for (; i < ADAM_TEXT_WIDTH; i++)
        out[i] = ' ';
    out[ADAM_TEXT_WIDTH] = '\0';
}

WORD adam_frame(ADAM_CSM mode, const char *payload, WORD length, BYTE *out, WORD size) {
    if (length + 3 > size)
        return 0;
    BYTE sum = 0;
    for (WORD i = 0; i < length; i++) {
        out[i] = static_cast<BYTE>(payload[i]);
        sum = static_cast<BYTE>(sum + out[i]);
    }
    WORD n = length;
    if (mode == ADAM_CSM_ON || (length >= 3 && memcmp(payload, "CSM", 3) == 0)) {
        static constexpr char hex[] = "0123456789ABCDEF";
        BYTE check = static_cast<BYTE>(0x100 - sum);
        out[n++] = static_cast<BYTE>(hex[check >> 4]);
        out[n++] = static_cast<BYTE>(hex[check & 15]);
        out[n++] = '\n';
    } else {
        out[n++] = '\r';
    }
    return n;
}

BOOL adam_rx_byte(ADAM_PORT *p, BYTE b, DWORD now) {
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL)) {
        p->_rx_state = ADAM_RXS_IDLE;
        p->_rx_put1 = load32(&p->_rx_put2);
    }
    if (now - p->rx_gtick > ADAM_RX_GAP && p->_rx_state == ADAM_RXS_DATA) {
        p->_rx_state = ADAM_RXS_IDLE;
        p->_rx_put1 = p->_rx_put_old;
    }
    p->rx_gtick = now;
    if (p->_rx_state == ADAM_RXS_IDLE) {
        if (b == '\r' || b == '\n')
            return FALSE;
        DWORD next = (p->_rx_put1 + 1) % ADAM_MAX_RXBUFFER;
        if (next == load32(&p->_rx_get)) {
            // Every slot unread: the task drops them all, this byte goes too.
            __atomic_store_n(&p->rx_flush, TRUE, __ATOMIC_RELEASE);
            return FALSE;
        }
        p->_rx_put_old = p->_rx_put1;
        p->_rx_put1 = next;
        ADAM_RXBUFFER *r = &p->rxbuffer[next];
        r->bytecount = 0;
        r->cs = FALSE;
        p->_rx_checksum = p->_rx_cs1 = p->_rx_cs2 = 0;
        p->_rx_state = ADAM_RXS_DATA;
    }
    ADAM_RXBUFFER *r = &p->rxbuffer[p->_rx_put1];
    if (b == '\r') {
        r->cs = FALSE;
        store32(&p->_rx_put2, p->_rx_put1);
        p->_rx_state = ADAM_RXS_IDLE;
        return TRUE;
    }
    if (b == '\n') {
        p->_rx_state = ADAM_RXS_IDLE;
        if (r->bytecount < 2 || !isxdigit(p->_rx_cs1) || !isxdigit(p->_rx_cs2) ||
            static_cast<BYTE>(p->_rx_checksum + hex_value(p->_rx_cs1) * 16 +
                              hex_value(p->_rx_cs2)) != 0) {
            p->_rx_put1 = p->_rx_put_old;
            return FALSE;
        }
        r->bytecount = static_cast<WORD>(r->bytecount - 2);
        r->cs = TRUE;
        store32(&p->_rx_put2, p->_rx_put1);
        return TRUE;
    }
    if (r->bytecount >= ADAM_RX_SIZE) {
        p->_rx_put1 = p->_rx_put_old;
        p->_rx_state = ADAM_RXS_IDLE;
        return FALSE;
    }
    if (r->bytecount >= 2)
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + r->buffer[r->bytecount - 2]);
    r->buffer[r->bytecount++] = b;
    p->_rx_cs1 = p->_rx_cs2;
    p->_rx_cs2 = b;
    return FALSE;
}

BOOL adam_process_size_message(ADAM_PORT *p, const char *line, WORD length) {
    memset(p->sizes, 0, sizeof p->sizes);
    WORD pfx = 0, name_at = 0;
    BOOL in_name = TRUE;
    WORD i = 3;
    while (i < length && pfx < ADAM_NUM_PFX) {
        BYTE c = static_cast<BYTE>(line[i]);
        BOOL letter = isalpha(c) != 0;
        if (in_name) {
            if (!letter) {
                in_name = FALSE;
                continue;
            }
            if (name_at >= adam_pfxinfo[pfx].len || c != adam_pfxinfo[pfx].str[name_at]) {
                if (debug_on(p))
                    dbg_printf(
                        "\nADAM: SZ message: bad prefix %d:%.*s (unexpected prefix order ?) ", pfx,
                        static_cast<int>(length), line);
                memset(p->sizes, 0, sizeof p->sizes);
                return FALSE;
            }
            name_at++;
            i++;
            continue;
        }
        if (letter) {
            pfx++;
            name_at = 0;
            in_name = TRUE;
            continue;
        }
        if (adam_pfxinfo[pfx].format == 0) {
            if (!isdigit(c)) {
                if (debug_on(p))
                    dbg_printf("\nADAM: SZ message: bad value in prefix %d:%.*s ", pfx,
                               static_cast<int>(length), line);
                memset(p->sizes, 0, sizeof p->sizes);
                return FALSE;
            }
            p->sizes[pfx] = p->sizes[pfx] * 10 + static_cast<DWORD>(c - '0');
        }
        i++;
    }
    if (debug_on(p)) {
        if (pfx < ADAM_NUM_PFX)
            dbg_printf("\nADAM: message OK pfx=%d i=%d len=%d ", pfx, i, length);
        else
            dbg_printf("\nADAM: ERROR processing SZ message pfx=%d i=%d len=%d ", pfx, i, length);
    }
    p->size_found = TRUE;
    return TRUE;
}

void adam_rx_message_check(ADAM_PORT *p) {
    if (__atomic_exchange_n(&p->rx_flush, FALSE, __ATOMIC_ACQ_REL))
        store32(&p->_rx_get, load32(&p->_rx_put2));
    for (;;) {
        DWORD get = load32(&p->_rx_get);
        if (get == load32(&p->_rx_put2))
            return;
        get = (get + 1) % ADAM_MAX_RXBUFFER;
        // A copy: the byte handler may reuse the slot once _rx_get has moved on.
        ADAM_RXBUFFER r = p->rxbuffer[get];
        store32(&p->_rx_get, get);
        WORD n = r.bytecount > ADAM_RX_SIZE ? ADAM_RX_SIZE : r.bytecount;
        char line[ADAM_RX_SIZE + 1];
        memcpy(line, r.buffer, n);
        line[n] = '\0';
        print_message(p, r.cs, "RX", r.buffer, n);
        if (n >= 1 && line[0] == '!') {
            if (debug_on(p))
                dbg_printf("\nADAM: Error response %*.*s ", n < 4 ? 4 : n, n < 4 ? 4 : n, line);
            continue;
        }
        if (n >= 2 && memcmp(line, "OK", 2) == 0) {
            ADAM_CSM mode = r.cs ? ADAM_CSM_ON : ADAM_CSM_OFF;
            ADAM_CSM was = static_cast<ADAM_CSM>(
                __atomic_exchange_n(&p->checksum_mode, mode, __ATOMIC_ACQ_REL));
            if (was != mode && debug_on(p))
                dbg_printf("\nADAM: checksum mode is now %s ", r.cs ? "ON" : "OFF");
            comled_update(p->comled_handle, ADAM_COMLED_TIMEOUT);
            continue;
        }
        if (n >= 3 && memcmp(line, "SZ:", 3) == 0) {
            adam_process_size_message(p, line, n);
            comled_update(p->comled_handle, ADAM_COMLED_TIMEOUT);
            continue;
        }
        for (const PFXINFO &pfx : adam_pfxinfo) {
            if (n < pfx.len || memcmp(line, pfx.str, pfx.len) != 0)
                continue;
            WORD at = pfx.len;
            while (at < n && isdigit(static_cast<BYTE>(line[at])))
                at++;
            if (at + 2 > n || line[at] != 'N' || line[at + 1] != 'A')
                continue;
            if (at + 2 < n) {
                process_name_message(p, line, at, n);
                comled_update(p->comled_handle, ADAM_COMLED_TIMEOUT);
            }
            break;
        }
    }
}

void adam_interrupt(WORD logical_port, WORD type, void *) {
    switch (type) {
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        return;
    case ASYNC_INT_TX:
        // Lines go out whole from the task; nothing waits here.
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
        return;
    case ASYNC_INT_RX: {
        BYTE b = 0;
        if (AsyncReceiveChar(logical_port, &b) != 0)
            return;
        ADAM_PORT *p = adam_port_of(logical_port);
        if (!p)
            return;
        if (adam_rx_byte(p, b, read_timer_tick()))
            wake(&p->tx_rdy);
        return;
    }
    case ASYNC_INT_RXERROR: {
        BYTE b = 0;
        AsyncReceiveChar(logical_port, &b);
        return;
    }
    default:
        return;
    }
}

void adam_comled_callback(WORD logical_port, WORD event) {
    ADAM_PORT *p = adam_port_of(logical_port);
    if (!p) {
        report_error(ERR_WARNING, "adam port invalid ");
        return;
    }
    if (debug_on(p))
        dbg_printf("\nADAM[%d] comledcallback %d ", logical_port, event);
    EnterCriticalSection(&p->cs_online_state);
    if (event == COMLED_EVENT_ONLINE_GREEN)
        p->online_state = p->online_state == ADAM_OLS_IDLE ? ADAM_OLS_ONLINE : ADAM_OLS_WENT_ONLINE;
    else if (event == COMLED_EVENT_OFFLINE_RED && p->online_state != ADAM_OLS_IDLE)
        p->online_state = ADAM_OLS_WENT_OFFLINE;
    LeaveCriticalSection(&p->cs_online_state);
}

BOOL adam_init() {
    if (!adam_made) {
        for (ADAM_PORT &p : adam_port) {
            exec_mailbox_setup(&p.rx_rdy);
            exec_mailbox_setup(&p.tx_rdy);
            queueBM_setup(&p.changed_queueBM);
            InitializeCriticalSection(&p.cs_online_state, 0);
            exec_set_cs_debug_name(&p.cs_online_state, __FILE__, __LINE__);
            InitializeCriticalSection(&p.cs_changed, 0);
            exec_set_cs_debug_name(&p.cs_changed, __FILE__, __LINE__);
        }
        adam_made = TRUE;
    }
    free_list_reset(adamportfreelist, adamporttop);
    for (WORD i = 0; i < ADAM_MAX_PORT; i++) {
        queue_empty(&adam_port[i]);
        port_clear(&adam_port[i]);
    }
    for (WORD &record : adam_port_lookup)
        store16(&record, NO_RECORD);
    return TRUE;
}

BOOL adam_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                DEVIDX device_index, BOOL first_device) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    char name[21] = "";
    char text[100];
    if (logical_port >= ADAM_LPORTS) {
        get_router_name(name, sizeof name, router);
        MySnprintf(text, sizeof text, "ADAM: no serial port %d for router %s", logical_port, name);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    if (!first_device) {
        report_error(ERR_WARNING, "attempt to assign multiple adam's on one port");
        return TRUE;
    }
    lockw_logical_port(RM_ADAM, logical_port);
    if (adam_port_of(logical_port)) {
        unlockw_logical_port(RM_ADAM, logical_port);
        report_error(ERR_WARNING, "attempt to assign multiple adam's on one port");
        return TRUE;
    }
    if (adamporttop == 0) {
        unlockw_logical_port(RM_ADAM, logical_port);
        get_router_name(name, sizeof name, router);
        MySnprintf(text, sizeof text, "ADAM: no port record free for router %s", name);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    WORD user = router_input_list_register(router);
    if (user >= ADAM_NULL_USER) {
        unlockw_logical_port(RM_ADAM, logical_port);
        get_router_name(name, sizeof name, router);
        MySnprintf(text, sizeof text, "ADAM: no input list user free on router %s", name);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    const char *line = format && format[0] ? format : ADAM_DEFAULT_FORMAT;
    if (!AsyncInstall(logical_port, PS_STD, line, adam_interrupt, nullptr)) {
        router_input_list_unregister(user, router);
        unlockw_logical_port(RM_ADAM, logical_port);
        return FALSE;
    }
    WORD record = adamportfreelist[--adamporttop];
    ADAM_PORT *p = &adam_port[record];
    queue_empty(p);
    port_clear(p);
    p->logical_port = logical_port;
    p->router_index = router;
    p->iplist_handle = user;
    p->comled_handle = comled_register4(RM_ADAM, logical_port, ADAM_COMLED_FIRST, 0, 0, router);
    comled_callback_register(p->comled_handle, adam_comled_callback);
    store16(&adam_port_lookup[logical_port], record);
    TASKHDL task = exec_task_assign();
    if (task != NULL_TASK) {
        __atomic_store_n(&p->task_no, task, __ATOMIC_RELEASE);
        __atomic_store_n(&p->run, TRUE, __ATOMIC_RELEASE);
        DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + 4000;
        if (exec_task_create_ex(task, adam_task, stack, 1, 0, 0, logical_port, logical_port) !=
            RET_OK) {
            exec_task_unassign(task);
            __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
            __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
        }
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    unlockw_logical_port(RM_ADAM, logical_port);
    return TRUE;
}

BOOL adam_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    if (logical_port >= ADAM_LPORTS)
        return TRUE;
    lockw_logical_port(RM_ADAM, logical_port);
    ADAM_PORT *p = adam_port_of(logical_port);
    if (!p || p->router_index != static_cast<MEMIDX>(device_index)) {
        unlockw_logical_port(RM_ADAM, logical_port);
        return TRUE;
    }
    queue_empty(p);
    if (p->comled_handle != NULL_COMLED_HANDLE) {
        comled_callback_register(p->comled_handle, nullptr);
        comled_unregister(p->comled_handle);
        p->comled_handle = NULL_COMLED_HANDLE;
    }
    // The task may be waiting for a reply: that wait ends too.
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    wake(&p->tx_rdy);
    serial_reader_task_stop(RM_ADAM, logical_port, &p->task_no, &p->run, &p->rx_rdy);
    queue_empty(p);
    if (p->iplist_handle != ADAM_NULL_USER)
        router_input_list_unregister(p->iplist_handle, p->router_index);
    store16(&adam_port_lookup[logical_port], NO_RECORD);
    AsyncUninstall(logical_port);
    WORD record = static_cast<WORD>(p - adam_port);
    port_clear(p);
    if (adamporttop < ADAM_MAX_PORT)
        adamportfreelist[adamporttop++] = record;
    unlockw_logical_port(RM_ADAM, logical_port);
    return TRUE;
}

BOOL adam_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX input, WORD event) {
    LPORT logical_port = _get_logical_port(RM_ADAM, physical_port, FALSE);
    ADAM_PORT *p = adam_port_of(logical_port);
    if (!p || p->router_index != router)
        return TRUE;
    if (debug_on(p) && (debug_output_verbosity & 1))
        dbg_printf("\nadam IO %d event %d ", input, event);
    if (event != OUTEVT_IUPDATE && event != OUTEVT_IDELETE)
        return TRUE;
    router_input_info_set(input, ADAM_INFO_STATE,
                          event == OUTEVT_IUPDATE ? ADAM_NAME_CURRENT : ADAM_NAME_DELETED);
    changed_put(p, static_cast<WORD>(input));
    return TRUE;
}

BOOL adam_register() {
    COMM_HANDLERS h = {};
    h.init = adam_init;
    h.setup = adam_setup;
    h.remove = adam_remove;
    h.register_port = router_register;
    h.init_fnc = adam_init_fnc;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    return comm_model_driver_register(RM_ADAM, h);
}
