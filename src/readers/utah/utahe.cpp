// The Utah RCP-3 reader: port records and their task on the shared TCP client link, the header
// parser and message handling (status blocks, notifications, names, heartbeat answers), the
// request check (new outputs, heartbeat, names, refresh), router events and takes.
#include "readers/utah/utahe.h"
#include "readers/readtake.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/handlers.h"
#include "readers/readtask.h"
#include "readers/tcpslot.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/snprintf.h"
#include "var/named.h"

UTAHE_PORT utahe_port_ctrl[MAX_UTAH_PORT];

namespace {

constexpr WORD NULL_USER = 8;
constexpr int32_t PASSES_MAX = 1024;
constexpr int32_t TAKETIME = 500;
constexpr int32_t VTXTIME = 5000;
constexpr int32_t NTXTIME = 50000;
constexpr int32_t NHOTIME = 3000;
constexpr int32_t TXTIME = 1000;
constexpr int DEBUG_SIMULATE = 47;
constexpr int DEBUG_IGNORE_CHECKSUMS = 63;
constexpr WORD INFO_PARSED = 0, INFO_NUMBER = 1, INFO_LEVEL = 2, INFO_QUEUED = 4;

CRITICAL_SECTION cs_utahe;
WORD utahePortfreelist[MAX_UTAH_PORT];
WORD utahePorttop = 0;
BOOL locks_made = FALSE;

BOOL running(const UTAHE_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL simulate() {
    return debug_flag[DEBUG_SIMULATE];
}

WORD be16(const BYTE *b) {
    return static_cast<WORD>(b[0] << 8 | b[1]);
}

BOOL byte_handler(void *context, BYTE ch) {
    return utahe_rx_byte(static_cast<UTAHE_PORT *>(context), ch);
}

void restart_handler(void *context) {
    UTAHE_PORT *p = static_cast<UTAHE_PORT *>(context);
    p->state = UTAHE_URS_IFC;
}

const TCPSLOT_TABLE<UTAHE_PORT> slots = {
    .ctrl = utahe_port_ctrl,
    .count = MAX_UTAH_PORT,
    .freelist = utahePortfreelist,
    .top = &utahePorttop,
    .cs = &cs_utahe,
    .rinfo_port = UTAHE_RINFO_PORT,
    .clear = utahe_port_clear,
};

UTAHE_PORT *record_of_router(MEMIDX router) {
    UTAHE_PORT *p = tcpslot_of_router(slots, router);
    return p && p->link.router_index == router ? p : nullptr;
}

void await_answer(UTAHE_PORT *p) {
    reader_timer_start(&p->response_timer, &p->response_timer_gtick,
                       debug_flag[DEBUG_IGNORE_CHECKSUMS] ? 1000 : 250);
}

BOOL message_send(UTAHE_PORT *p, BYTE ifc, BYTE type, const BYTE *data, WORD length) {
    BYTE frame[6 + 16];
    if (length > 16)
        return FALSE;
    WORD n = utahe_message_format(ifc, type, data, length, frame);
    if (debug_flag[0x0C] || simulate()) {
        dbg_printf("\nUTAHE[%02d]%s:", p->link.port, "TX");
        for (WORD i = 0; i < n; i++)
            dbg_printf("[%02x]", frame[i]);
    }
    if (simulate())
        return TRUE;
    WORD socket = p->link.sock_current;
    if (socket == TCPLINK_NULL) {
        report_error(ERR_SOFTWARE, "tx with null socket");
        return FALSE;
    }
    COMERR r = tcplink_send(&p->link, socket, frame, n);
    if (r != COMERR_OK && debug_flag[0x0C])
        dbg_printf("\nutahe_message_send: TXERR:%x ", r);
    return r == COMERR_OK;
}

// The number and level of an output's or input's name, cached in its info words.
BOOL io_number(MEMIDX router, MEMIDX index, BOOL output, WORD *number, WORD *level) {
    WORD parsed =
        output ? reader_output_word(index, INFO_PARSED) : reader_input_word(index, INFO_PARSED);
    if (parsed) {
        *number =
            output ? reader_output_word(index, INFO_NUMBER) : reader_input_word(index, INFO_NUMBER);
        *level =
            output ? reader_output_word(index, INFO_LEVEL) : reader_input_word(index, INFO_LEVEL);
        return TRUE;
    }
    BOOL ok = output
                  ? get_router_numeric_output_and_level(router, index, NT_SECONDARY, number, level)
                  : get_router_numeric_input_and_level(router, index, NT_SECONDARY, number, level);
    if (!ok) {
        report_error(ERR_WARNING, "utah bus non-numeric or missing level");
        return FALSE;
    }
    if (output) {
        reader_output_word_set(index, INFO_NUMBER, *number);
        reader_output_word_set(index, INFO_LEVEL, *level);
        reader_output_word_set(index, INFO_PARSED, 1);
    } else {
        reader_input_word_set(index, INFO_NUMBER, *number);
        reader_input_word_set(index, INFO_LEVEL, *level);
        reader_input_word_set(index, INFO_PARSED, 1);
    }
    return TRUE;
}

BOOL status_query(UTAHE_PORT *p, MEMIDX output) {
    WORD number = 0, level = 0;
    if (!io_number(p->link.router_index, output, TRUE, &number, &level))
        return FALSE;
    BYTE data[4] = {static_cast<BYTE>(number >> 8), static_cast<BYTE>(number), 0x00, 0x01};
    if (!message_send(p, 0x12, 0x16, data, sizeof data))
        return FALSE;
    await_answer(p);
    p->request_type = UTAHE_RQT_OUTPUT;
    p->request_io = number;
    p->request_lvl = level;
    return TRUE;
}

void status_entry(UTAHE_PORT *p, WORD destination, WORD source, WORD level) {
    MEMIDX router = p->link.router_index;
    char output_name[32], input_name[32];
    MySnprintf(output_name, sizeof output_name, "%03d[%d]", destination, level + 1);
    MySnprintf(input_name, sizeof input_name, "%03d[%d]", source, level + 1);
    if (debug_flag[0x0C] && (debug_output_verbosity & 2))
        dbg_printf("\nUTAHE[%d] stsupd %s,%s", p->link.port, output_name, input_name);
    ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index != NULL_MEMIDX) {
        if (get_router_input_index(router, input_name, NT_SECONDARY) == NULL_MEMIDX) {
            // A source the router model does not know: its name is asked for soon.
            reader_timer_start(&p->name_request_timer, &p->name_request_timer_gtick, NHOTIME);
            create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        }
        router_control_output_update(p->link.port, router, output, 1, input_name, 0, TAKETIME,
                                     utahe_take_event);
    }
    if (p->request_type == UTAHE_RQT_OUTPUT && p->request_io == destination) {
        p->request_type = UTAHE_RQT_NULL;
        p->response_timer = 0;
        reader_timer_start(&p->request_timer, &p->request_timer_gtick, TXTIME);
    }
}

void name_update(UTAHE_PORT *p, BOOL output, WORD number, const char *name) {
    MEMIDX router = p->link.router_index;
    WORD length = static_cast<WORD>(strlen(name));
    for (WORD level = 1; level <= UTAHE_LEVELS; level++) {
        if (!simulate() && !(p->level_defined & (1u << (level - 1))))
            continue;
        char io_name[32];
        MySnprintf(io_name, sizeof io_name, "%03d[%d]", number, level);
        const ROUTER_KEPT index = output ? reader_output_kept(router, io_name, NT_SECONDARY)
                                         : reader_input_kept(router, io_name, NT_SECONDARY);
        if (index.index == NULL_MEMIDX)
            continue;
        if (output)
            reader_output_label(router, index, name, length, name, length, reader_tell::written);
        else
            reader_input_label(router, index, name, length, name, length, reader_tell::written);
    }
}

// The first-query queues keep the record an index was queued for: an output or input destroyed
// while it waits gives its index to the next record made, of this router or another.
void queue_push(READER_KEPT *queue, WORD *head, WORD *count, READER_KEPT value) {
    if (*count >= UTAHE_QUEUE_SIZE) {
        report_error(ERR_WARNING, "utahe queue full");
        return;
    }
    queue[(*head + (*count)++) % UTAHE_QUEUE_SIZE] = value;
}

READER_KEPT queue_pop(READER_KEPT *queue, WORD *head, WORD *count) {
    if (*count == 0)
        return {NULL_MEMIDX, 0};
    READER_KEPT value = queue[*head];
    *head = static_cast<WORD>((*head + 1) % UTAHE_QUEUE_SIZE);
    (*count)--;
    return value;
}

READER_KEPT pop_locked(UTAHE_PORT *p, READER_KEPT *queue, WORD *head, WORD *count) {
    EnterCriticalSection(&p->cs_new_bus);
    READER_KEPT value = queue_pop(queue, head, count);
    LeaveCriticalSection(&p->cs_new_bus);
    return value;
}

} // namespace

// One queued router event per pass. The queues' lock is never held over a call into the router
// model, which calls utahe_init_fnc under a lock of its own.
void utahe_init_fnc_check(UTAHE_PORT *p) {
    EnterCriticalSection(&p->cs_new_bus);
    if (p->event_count == 0) {
        LeaveCriticalSection(&p->cs_new_bus);
        return;
    }
    READER_EVENT e = p->events[p->event_head];
    p->event_head = static_cast<WORD>((p->event_head + 1) % UTAHE_QUEUE_SIZE);
    p->event_count--;
    LeaveCriticalSection(&p->cs_new_bus);
    BOOL output = e.event == OUTEVT_CREATE;
    MEMIDX router = p->link.router_index;
    // The record is kept and its level read in one hold: a record made at the index since is
    // neither queued nor read for it.
    READER_KEPT kept;
    WORD number = 0, level = 0;
    BOOL named = FALSE;
    {
        router_lock lock;
        kept = output ? reader_output_keep(router, e.index) : reader_input_keep(router, e.index);
        if (kept.serial != 0)
            named = output ? get_router_numeric_output_and_level(router, e.index, NT_SECONDARY,
                                                                 &number, &level)
                           : get_router_numeric_input_and_level(router, e.index, NT_SECONDARY,
                                                                &number, &level);
    }
    if (kept.serial == 0)
        return; // no longer one of the router's records
    EnterCriticalSection(&p->cs_new_bus);
    if (output)
        queue_push(p->new_bus, &p->new_bus_head, &p->new_bus_count, kept);
    else
        queue_push(p->new_inp, &p->new_inp_head, &p->new_inp_count, kept);
    LeaveCriticalSection(&p->cs_new_bus);
    if (output)
        reader_output_kept_word_set(kept, INFO_QUEUED, 1);
    else
        reader_input_kept_word_set(kept, INFO_QUEUED, 1);
    if (named && level >= 1 && level <= UTAHE_LEVELS)
        p->level_defined |= 1u << (level - 1);
}

int utahe_request_check(UTAHE_PORT *p) {
    MEMIDX router = p->link.router_index;
    for (ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
         output.index != NULL_MEMIDX;
         output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, FALSE))
        router_control_output_update(p->link.port, router, output, 0, nullptr, 0, TAKETIME,
                                     utahe_take_event);
    for (READER_KEPT i;
         (i = pop_locked(p, p->new_inp, &p->new_inp_head, &p->new_inp_count)).index != NULL_MEMIDX;)
        reader_input_kept_word_set(i, INFO_QUEUED, 0);
    if (p->take_event) {
        p->take_event = FALSE;
        return 1;
    }
    if (p->response_timer > 0) {
        if (debug_flag[0x0C] && (debug_output_verbosity & 2))
            dbg_printf("\nUTAHE[%d] rxtim=%d ", p->link.port, p->response_timer);
        if (reader_timer_expired(&p->response_timer, &p->response_timer_gtick) && !simulate()) {
            p->link.task_state = TSKS_RESET;
            dbg_printf("\nUTAHE task reset %d ", p->link.port);
            return 0;
        }
        return 1;
    }
    MEMIDX fresh = NULL_MEMIDX;
    // An output answered while it waited (its mark cleared), or destroyed, is passed over.
    for (READER_KEPT o;
         fresh == NULL_MEMIDX &&
         (o = pop_locked(p, p->new_bus, &p->new_bus_head, &p->new_bus_count)).index != NULL_MEMIDX;)
        if (WORD mark = 0; reader_output_kept_word_take(o, INFO_QUEUED, &mark) && mark)
            fresh = o.index;
    if (fresh != NULL_MEMIDX) {
        status_query(p, fresh);
        return 1;
    }
    BOOL sent = FALSE;
    if (reader_timer_expired(&p->verbosity_request_timer, &p->verbosity_request_timer_gtick)) {
        static const BYTE heartbeat[] = {0x00, 0x02};
        message_send(p, 0x04, 0x00, heartbeat, sizeof heartbeat);
        reader_timer_start(&p->verbosity_request_timer, &p->verbosity_request_timer_gtick, VTXTIME);
        sent = TRUE;
    }
    if (!sent && reader_timer_expired(&p->name_request_timer, &p->name_request_timer_gtick)) {
        static const BYTE names[] = {0x00};
        message_send(p, 0x80, 0x0D, names, sizeof names);
        reader_timer_start(&p->name_request_timer, &p->name_request_timer_gtick, NTXTIME);
        sent = TRUE;
    }
    if (!sent && reader_timer_expired(&p->request_timer, &p->request_timer_gtick)) {
        MEMIDX output = router_output_next(p->oplist_handle, router);
        if (output == NULL_MEMIDX)
            report_error(ERR_INFO, "No dest defined on UTAH port");
        else
            sent = status_query(p, output);
        reader_timer_start(&p->request_timer, &p->request_timer_gtick, TXTIME);
    }
    if (!sent && p->request_timer == 0)
        reader_timer_start(&p->request_timer, &p->request_timer_gtick, TXTIME);
    return 1;
}

namespace {

DWORD receive(UTAHE_PORT *p, WORD window) {
    p->rx_bits = 0;
    DWORD bits = tcplink_receive(&p->link, window, __LINE__);
    return bits;
}

TCPSLOT_LISTS lists_of(UTAHE_PORT *p) {
    return {NULL_USER, &p->ctrl_oplist_handle, &p->oplist_handle, &p->iplist_handle, nullptr};
}

void port_setup(UTAHE_PORT *p) {
    tcpslot_register(&p->link, RM_UTAHE, lists_of(p));
}

// The outputs and inputs still waiting for their first query keep no mark: a reader of the router
// set up later (of this model or another that reads the word) finds none marked as waiting.
void port_remove(UTAHE_PORT *p) {
    tcpslot_unregister(&p->link, lists_of(p));
    for (READER_KEPT o;
         (o = pop_locked(p, p->new_bus, &p->new_bus_head, &p->new_bus_count)).index != NULL_MEMIDX;)
        reader_output_kept_word_set(o, INFO_QUEUED, 0);
    for (READER_KEPT i;
         (i = pop_locked(p, p->new_inp, &p->new_inp_head, &p->new_inp_count)).index != NULL_MEMIDX;)
        reader_input_kept_word_set(i, INFO_QUEUED, 0);
    tcpslot_free(slots, p);
}

void reset_state(UTAHE_PORT *p) {
    tcplink_connection_gone(&p->link);
    if (!tcplink_reset_step(&p->link))
        return;
    if (!simulate())
        for (int32_t passes = 0; passes < PASSES_MAX && running(p); passes++) {
            receive(p, 50);
            if (!(p->rx_bits & UTAHE_RXR_GOOD))
                break;
        }
    p->link.task_state = TSKS_NORMAL;
    p->response_timer = 0;
    reader_timer_start(&p->name_request_timer, &p->name_request_timer_gtick, NTXTIME);
}

void normal_state(UTAHE_PORT *p) {
    utahe_init_fnc_check(p);
    if (utahe_request_check(p) == 1) {
        DWORD bits = receive(p, 250);
        for (int32_t passes = 1; (bits & TCPLINK_RX_REMAINING) && running(p); passes++) {
            if (passes >= PASSES_MAX)
                break;
            bits = receive(p, 250);
        }
    }
    if (simulate()) {
        if (p->request_timer == 0)
            reader_timer_start(&p->request_timer, &p->request_timer_gtick, TXTIME);
        if (p->name_request_timer == 0)
            reader_timer_start(&p->name_request_timer, &p->name_request_timer_gtick, NTXTIME);
        if (p->verbosity_request_timer == 0)
            reader_timer_start(&p->verbosity_request_timer, &p->verbosity_request_timer_gtick,
                               VTXTIME);
    }
}

} // namespace

WORD utahe_message_format(BYTE ifc, BYTE type, const BYTE *data, WORD length, BYTE *out) {
    BYTE sum = 0;
    for (WORD i = 0; i < length; i++)
        sum = static_cast<BYTE>(sum + data[i]);
    out[0] = ifc;
    out[1] = type;
    out[2] = sum;
    out[3] = 0;
    out[4] = static_cast<BYTE>(length >> 8);
    out[5] = static_cast<BYTE>(length);
    memcpy(out + 6, data, length);
    return static_cast<WORD>(6 + length);
}

DWORD utahe_message_process(UTAHE_PORT *p, const BYTE *header, const BYTE *data, WORD kept) {
    BYTE ifc = header[0], type = header[1];
    DWORD bits = 0;
    if (ifc == 0x12 && type == 0x17) {
        // Counts are checked against the bytes kept, never the header's length.
        if (kept < 4)
            return 0;
        WORD first = be16(data), count = be16(data + 2);
        if (static_cast<DWORD>(count) * 64 + 4 > kept)
            return 0;
        for (WORD d = 0; d < count; d++)
            for (WORD l = 0; l < UTAHE_LEVELS; l++) {
                status_entry(p, static_cast<WORD>(first + d), be16(data + 4 + d * 64 + l * 2), l);
                bits |= UTAHE_RXR_STS;
            }
    } else if (ifc == 0x12 && type == 0x5F) {
        if (kept < 8)
            return 0;
        WORD source = be16(data), destination = be16(data + 2);
        DWORD mask = static_cast<DWORD>(data[4]) << 24 | static_cast<DWORD>(data[5]) << 16 |
                     static_cast<DWORD>(data[6]) << 8 | data[7];
        for (WORD l = 0; l < UTAHE_LEVELS; l++)
            if (mask & (1u << l))
                status_entry(p, destination, source, l);
        bits |= UTAHE_RXR_STS;
    } else if (ifc == 0x12 && type == 0x01) {
        bits |=
            UTAHE_RXR_STS | UTAHE_RXR_DNAME | UTAHE_RXR_SNAME | UTAHE_RXR_HBEAT | UTAHE_RXR_ERRRXD;
    } else if (ifc == 0x80 && type == 0x0E) {
        if (kept < 5)
            return 0;
        WORD kind = be16(data), number = be16(data + 2);
        char name[9] = "";
        WORD n = 0;
        for (WORD i = 4; i < kept && n < 8 && data[i]; i++)
            name[n++] = static_cast<char>(data[i]);
        while (n > 0 && name[n - 1] == ' ')
            n--;
        name[n] = 0;
        if (kind == 0) {
            if (n == 0)
                return UTAHE_RXR_BADMSG;
            name_update(p, FALSE, number, name);
            bits |= UTAHE_RXR_SNAME;
        } else if (kind == 1) {
            if (n == 0 || (p->request_type != UTAHE_RQT_OUTPUT && !simulate()))
                return UTAHE_RXR_BADMSG;
            name_update(p, TRUE, number, name);
            bits |= UTAHE_RXR_DNAME;
        }
    } else if (ifc == 0x04 && type == 0x01) {
        if (kept >= 4 && be16(data + 2) == 2)
            bits |= UTAHE_RXR_HBEAT;
    }
    return bits;
}

BOOL utahe_rx_byte(UTAHE_PORT *p, BYTE ch) {
    switch (p->state) {
    case UTAHE_URS_IFC:
    case UTAHE_URS_ST:
    case UTAHE_URS_CS:
    case UTAHE_URS_PAD:
    case UTAHE_URS_LEN1:
        p->header[p->state] = ch;
        p->state++;
        return FALSE;
    case UTAHE_URS_LEN0:
        p->header[5] = ch;
        p->datapos = 0;
        p->sum = 0;
        p->length = static_cast<WORD>(p->header[4] << 8 | p->header[5]);
        p->state = UTAHE_URS_DAT;
        if (p->length != 0)
            return FALSE;
        break;
    default:
        // Only the first bytes are kept; the rest of a longer message is read past, so the
        // next header is found where it starts.
        if (p->datapos < UTAHE_MAXMSGLEN)
            p->data[p->datapos] = ch;
        p->datapos++;
        p->sum = static_cast<BYTE>(p->sum + ch);
        if (p->datapos < p->length)
            return FALSE;
        break;
    }
    p->state = UTAHE_URS_IFC;
    if (p->sum == p->header[2] || debug_flag[DEBUG_IGNORE_CHECKSUMS]) {
        WORD kept = p->length < UTAHE_MAXMSGLEN ? p->length : UTAHE_MAXMSGLEN;
        DWORD bits = utahe_message_process(p, p->header, p->data, kept);
        p->rx_bits |= bits | UTAHE_RXR_MSGRCVD;
        if (bits & UTAHE_RXR_GOOD) {
            comled_update(p->link.comled_handle, 4000);
            p->response_timer = 0;
        }
    }
    return TRUE;
}

void utahe_port_clear(UTAHE_PORT *p, WORD index) {
    tcplink_clear(&p->link, "UTAHE", p->ring, UTAHE_RXBUFLEN, UTAHE_TCPIP_PORT);
    p->link.install_label = "UTAHEe:";
    p->link.byte_fnc = byte_handler;
    p->link.restart_fnc = restart_handler;
    p->link.context = p;
    p->link.port = index;
    memset(p->router_name, 0, sizeof p->router_name);
    p->iplist_handle = p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    p->remove_requested = FALSE;
    p->request_timer = p->name_request_timer = p->response_timer = 0;
    p->verbosity_request_timer = VTXTIME;
    p->new_bus_head = p->new_bus_count = p->new_inp_head = p->new_inp_count = 0;
    p->event_head = p->event_count = 0;
    p->state = UTAHE_URS_IFC;
    p->rx_bits = 0;
    p->request_type = UTAHE_RQT_NULL;
    p->request_io = p->request_lvl = 0;
    p->level_defined = 0;
    p->take_event = FALSE;
}

BOOL utahe_init() {
    tcpslot_init(slots, &locks_made);
    return TRUE;
}

BOOL utahe_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                 DEVIDX router_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    dbg_printf("\nUtahE setup ");
    tcpslot_setup(
        slots, router, address1, address2, "UTAHE", "no port record free",
        [&](UTAHE_PORT *q) {
            utahe_port_clear(q, q->link.port);
            q->link.router_index = router;
            get_router_name(q->router_name, sizeof q->router_name, router);
            if (format && strchr(format, ':')) {
                tcplink_format_ports(&q->link, format);
            } else {
                char name[40], value[20] = "";
                for (int i = 0; i < 2; i++) {
                    MySnprintf(name, sizeof name, i ? "_EQXP2:%s" : "_EQXP1:%s", q->router_name);
                    if (get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value) &&
                        atoi(value) > 0 && atoi(value) <= 0xFFFF)
                        q->link.ip_port[i] = static_cast<DWORD>(atoi(value));
                }
            }
        },
        [](UTAHE_PORT *q) {
            reader_task_start(&q->task_no, &q->run, utahe_task, reader_task_stack(10000),
                              q->link.port, 0);
        });
    return TRUE;
}

BOOL utahe_remove(LPORT, DEVIDX router_index, BOOL) {
    EnterCriticalSection(&cs_utahe);
    UTAHE_PORT *p = record_of_router(static_cast<MEMIDX>(router_index));
    if (!p) {
        LeaveCriticalSection(&cs_utahe);
        report_error(ERR_SOFTWARE, "utahe remove: router has no port");
        return TRUE;
    }
    tcpslot_remove_slot(p, &cs_utahe, port_remove);
    return TRUE;
}

BOOL utahe_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    UTAHE_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_WARNING, "utahe router event for a router without a port");
        return FALSE;
    }
    return reader_event_put(&p->cs_new_bus, p->events, &p->event_head, &p->event_count,
                            {index, event}, "utahe router event queue full");
}

void utahe_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *, int) {
    dbg_printf("\nUTAHE take evt=%d opidx=%d ipidx=%d", event, output,
               count && inputs ? inputs[0] : NULL_MEMIDX);
    if (count == 0 || !inputs)
        return;
    UTAHE_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_WARNING, "utahe take for a router without a port");
        return;
    }
    WORD destination = 0, level = 0, source = 0, source_level = 0;
    if (!io_number(router, output, TRUE, &destination, &level) ||
        !io_number(router, inputs[0], FALSE, &source, &source_level) || level < 1 ||
        level > UTAHE_LEVELS)
        return;
    DWORD mask = 1u << (level - 1);
    BYTE data[8] = {static_cast<BYTE>(source >> 8),      static_cast<BYTE>(source),
                    static_cast<BYTE>(destination >> 8), static_cast<BYTE>(destination),
                    static_cast<BYTE>(mask >> 24),       static_cast<BYTE>(mask >> 16),
                    static_cast<BYTE>(mask >> 8),        static_cast<BYTE>(mask)};
    message_send(p, 0x12, 0x00, data, sizeof data);
    p->take_event = TRUE;
    await_answer(p);
    reader_timer_start(&p->request_timer, &p->request_timer_gtick, TXTIME);
}

DWORD utahe_task(USER_PTR arg) {
    UTAHE_PORT *p = tcpslot_task_slot(utahe_port_ctrl, MAX_UTAH_PORT, arg, ERR_WARNING,
                                      "utahe_task: record index out of range");
    if (!p)
        return 0;
    // The unit active and the configuration loaded, or the removal: whichever comes first, so
    // that a removal in the task that would end the wait never waits for good.
    reader_setup_wait(&p->run);
    p->link.task_state = TSKS_IDLE;
    while (running(p)) {
        port_setup(p);
        tcplink_new_socket_check(&p->link);
        switch (p->link.task_state) {
        case TSKS_IDLE:
            tcplink_connection_gone(&p->link);
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            reset_state(p);
            break;
        default:
            normal_state(p);
            break;
        }
        exec_task_return(__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE));
    }
    TASKHDL task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE);
    // Releasing the record sets task_no to none, which the remover waits for.
    port_remove(p);
    exec_task_terminate(task);
    return 0;
}

BOOL utahe_register() {
    COMM_HANDLERS h = reader_handlers(utahe_init, utahe_setup, utahe_remove, utahe_init_fnc);
    return comm_model_driver_register(RM_UTAHE, h);
}
