// The Indexed Native port task: resets the link, polls the router for destination status,
// names and change flags, enters the answers into the router model through output control and
// sends the takes output control decides ("TJ" by index or "TA" by name). A status message is
// applied only when every entry of it parsed; a name a query or a take cannot carry whole is
// refused, never cut or sent as another index.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/gv/sms7ndx/sms7ndx.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "util/snprintf.h"
#include "var/varhooks.h"

namespace {

enum TASK7NDX : int { TASK7NDX_RESET = 0, TASK7NDX_TX = 1, TASK7NDX_RX = 2 };
enum SMS7_CONST : int {
    MSG_BK_E_ON = 0,
    MSG_BK_I_0 = 1,
    MSG_BK_D = 2,
    MSG_QD = 3,
    MSG_QD_DST = 4,
    MSG_BK_A = 5,
    MSG_QA = 6
};

constexpr DWORD FIRST_WAIT = 10000;
constexpr DWORD STATUS_WAIT = 500;
constexpr DWORD DRAIN_MS = 3000;

struct TASKVARS {
    WORD device;
    TASK7NDX state;
    SMS7_CONST tx_state, last_tx_state;
    WORD pass;
    BOOL status_complete;
    char requested[82];
    BOOL qj_alt, qa_alt; // the general query's alternation
    BOOL report_started;
    BOOL names_restart;
    DWORD wait;
};

BOOL running(const TASKVARS &t) {
    return __atomic_load_n(&sms7ndx_device[t.device].run, __ATOMIC_ACQUIRE);
}

DWORD receive(const TASKVARS &t, SMS7_RX_MSG_INFO *info, DWORD ms) {
    DWORD start = read_timer_tick();
    for (;;) {
        DWORD passed = read_timer_tick() - start;
        DWORD slice = passed >= ms ? 1 : std::min<DWORD>(ms - passed, 100);
        DWORD r = sms7ndxa_receive_message(t.device, info, slice);
        if (r == 0 || !running(t) || passed + slice >= ms)
            return r;
    }
}

COMERR send(const TASKVARS &t, const char *text, DWORD timeout = 250) {
    return sms7ndxa_send_message(t.device, text, static_cast<WORD>(strlen(text)), timeout);
}

void reset_log(const TASKVARS &t, int place) {
    SMS7NDX_DEVICE &d = sms7ndx_device[t.device];
    if (debug_channel_now() == d.logical_port || debug_flag[0x0C])
        dbg_printf("\n7NDXapl(%d): reset %d ", d.logical_port, place);
}

// A name of the router model for an index on the wire: three or more digits of index + 1.
void index_name(DWORD index, char *out, size_t size) {
    MySnprintf(out, size, "%03u", static_cast<unsigned>(index + 1));
}

BOOL hex_number(const char *text, DWORD *value, size_t max_digits = 8) {
    size_t n = strlen(text);
    if (n == 0 || n > max_digits)
        return FALSE;
    DWORD v = 0;
    for (size_t i = 0; i < n; i++) {
        int c = tolower(static_cast<unsigned char>(text[i]));
        if (!isxdigit(c))
            return FALSE;
        v = v * 16 + static_cast<DWORD>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    *value = v;
    return TRUE;
}

// One TAB-separated field into out; null when it fills its buffer or the text had no field.
const char *field(const char *at, char *out, size_t size, BOOL *ended) {
    const char *tab = strchr(at, '\t');
    size_t n = tab ? static_cast<size_t>(tab - at) : strlen(at);
    if (n >= size)
        return nullptr;
    memcpy(out, at, n);
    out[n] = 0;
    *ended = tab == nullptr;
    return tab ? tab + 1 : at + n;
}

BOOL at_most_one_bit(DWORD v) {
    return (v & (v - 1)) == 0;
}

void update_destination(WORD device, MEMIDX router, const char *dest, const char *source) {
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    if (get_router_input_index(router, source, NT_SECONDARY) == NULL_MEMIDX)
        __atomic_store_n(&d.next_srcname_req, 30, __ATOMIC_RELEASE);
    create_router_input(router, source, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    ROUTER_KEPT output = reader_output_kept(router, dest, NT_SECONDARY);
    if (output.index != NULL_MEMIDX)
        router_control_output_update(d.logical_port, router, output, 1, source, ROCC_MIXER,
                                     SMS7NDX_TAKE_TIMEOUT, sms7ndx_take_event);
}

void sms7ndx_router_update(WORD device, MEMIDX router, const char *dest, const char *source,
                           DWORD bitmap, DWORD level_set) {
    if (at_most_one_bit(level_set))
        update_destination(device, router, dest, source);
    for (int l = 1; l <= 32; l++) {
        if (!(bitmap & (1u << (l - 1))))
            continue;
        char o[SMS7NDX_NAME_SIZE + 8], i[SMS7NDX_NAME_SIZE + 8];
        MySnprintf(o, sizeof o, "%s[%d]", dest, l);
        MySnprintf(i, sizeof i, "%s[%d]", source, l);
        update_destination(device, router, o, i);
    }
}

// The number a name of the router model stands for (1 to 65536); 0 when it is none.
DWORD name_number(const char *name) {
    size_t n = strlen(name);
    if (n == 0 || n > 5 || strspn(name, "0123456789") != n)
        return 0;
    DWORD v = static_cast<DWORD>(atol(name));
    return v >= 1 && v <= 65536 ? v : 0;
}

// The general query, with its alternation for a device that has QA outputs.
const char *general_query(TASKVARS &t) {
    if (!__atomic_load_n(&sms7ndx_device[t.device].qa_bus_mark, __ATOMIC_ACQUIRE))
        return "QJ\t";
    t.qj_alt = !t.qj_alt;
    return t.qj_alt ? "QJ\t" : "QA\t";
}

// The query of the next destination in the router's output names.
void one_destination(TASKVARS &t, char *text, size_t size) {
    SMS7NDX_DEVICE &d = sms7ndx_device[t.device];
    MEMIDX router = d.router_index;
    char name[SMS7NDX_NAME_SIZE] = "";
    for (int round = 0; round < 2 && !name[0]; round++) {
        MEMIDX o = router_output_list_scan(d.names_handle, router, t.names_restart);
        t.names_restart = FALSE;
        if (o == NULL_MEMIDX) {
            t.names_restart = TRUE;
            continue;
        }
        get_router_output_name(router, name, sizeof name, NT_SECONDARY, o);
    }
    if (!name[0]) {
        MySnprintf(text, size, "%s", general_query(t));
        return;
    }
    // The destination without its level.
    if (char *bracket = strchr(name, '['))
        *bracket = 0;
    MySnprintf(t.requested, sizeof t.requested, "%s", name);
    if (name[0] == SMS7NDX_QA_PREFIX) {
        if (strlen(name + 1) > SMS7NDX_QA_NAME) {
            report_error(ERR_WARNING, "7NDX: QA destination name too long - not queried");
            t.requested[0] = 0;
            MySnprintf(text, size, "%s", general_query(t));
            return;
        }
        MySnprintf(text, size, "QA\t%s\t", name + 1);
        return;
    }
    DWORD number = name_number(name);
    if (!number) {
        t.requested[0] = 0;
        MySnprintf(text, size, "%s", general_query(t));
        return;
    }
    MySnprintf(text, size, "QJ\t%04x\t", static_cast<unsigned>(number - 1));
}

void reset_pass(TASKVARS &t) {
    SMS7NDX_DEVICE &d = sms7ndx_device[t.device];
    sms7ndx_hardware_lockw(t.device);
    d.hw.current = d.hw.main;
    sms7ndx_hardware_unlockw(t.device);
    // For at most the quiet time in all: a router that never stops sending must not keep the
    // link in its reset for good.
    SMS7_RX_MSG_INFO info;
    for (DWORD start = read_timer_tick(), passed = 0;
         passed < DRAIN_MS && running(t) && receive(t, &info, DRAIN_MS - passed) == 0;
         passed = read_timer_tick() - start)
        sms7ndxa_release_message(t.device, &info);
    t.tx_state = MSG_BK_E_ON;
    t.status_complete = FALSE;
    t.pass = 0;
    __atomic_store_n(&d.next_dstname_req, 100, __ATOMIC_RELEASE);
    __atomic_store_n(&d.next_srcname_req, 100, __ATOMIC_RELEASE);
    t.requested[0] = 0;
    sms7ndxa_transport_reset(t.device);
    t.names_restart = TRUE;
    t.report_started = FALSE;
    t.state = TASK7NDX_TX;
}

// The steady pass: controlled outputs, then name requests, then the poll by the counter.
// FALSE when nothing is to be sent (a take went out).
BOOL steady_text(TASKVARS &t, char *text, size_t size) {
    SMS7NDX_DEVICE &d = sms7ndx_device[t.device];
    MEMIDX router = d.router_index;
    DWORD last = 0;
    for (ROUTER_KEPT o = reader_ctrl_output_next(d.oplist_handle, router, TRUE);
         o.index != NULL_MEMIDX; o = reader_ctrl_output_next(d.oplist_handle, router, FALSE))
        last = router_control_output_update(d.logical_port, router, o, 0, nullptr, ROCC_NORMAL,
                                            SMS7NDX_TAKE_TIMEOUT, sms7ndx_take_event);
    if (last)
        return FALSE;
    DWORD dst = __atomic_load_n(&d.next_dstname_req, __ATOMIC_ACQUIRE);
    if (dst) {
        __atomic_store_n(&d.next_dstname_req, dst - 1, __ATOMIC_RELEASE);
        if (dst == 1) {
            MySnprintf(text, size, "QN\tID\t");
            return TRUE;
        }
    }
    DWORD src = __atomic_load_n(&d.next_srcname_req, __ATOMIC_ACQUIRE);
    if (src) {
        __atomic_store_n(&d.next_srcname_req, src - 1, __ATOMIC_RELEASE);
        if (src == 1) {
            __atomic_store_n(
                &d.next_srcname_req,
                static_cast<DWORD>(__atomic_load_n(&sms7ndx_namereqtime, __ATOMIC_ACQUIRE)),
                __ATOMIC_RELEASE);
            MySnprintf(text, size, "QN\tIS\t");
            return TRUE;
        }
    }
    t.pass++;
    t.requested[0] = 0;
    switch (t.pass % 8) {
    case 0:
        if (debug_flag[2])
            MySnprintf(text, size, "%s", general_query(t));
        else
            one_destination(t, text, size);
        break;
    case 4:
        MySnprintf(text, size, "BK\tE\tON\t");
        break;
    case 6: {
        DWORD flags = __atomic_exchange_n(&d.next_bkf_req, 0, __ATOMIC_ACQ_REL);
        if (flags)
            MySnprintf(text, size, "BK\tf\t%04x\t", static_cast<unsigned>(flags));
        else
            MySnprintf(text, size, "BK\tF\t");
        break;
    }
    default:
        MySnprintf(text, size, "%s", general_query(t));
        break;
    }
    return TRUE;
}

void transmit_pass(TASKVARS &t) {
    t.last_tx_state = t.tx_state;
    char text[96] = "";
    switch (t.tx_state) {
    case MSG_BK_E_ON:
        MySnprintf(text, sizeof text, "BK\tE\tON\t");
        t.tx_state = MSG_BK_I_0;
        break;
    case MSG_BK_I_0:
        MySnprintf(text, sizeof text, "BK\tI\t0\t");
        t.tx_state = MSG_BK_D;
        break;
    case MSG_BK_D:
        MySnprintf(text, sizeof text, "BK\tD\t");
        t.tx_state = MSG_QD;
        break;
    case MSG_QD:
        MySnprintf(text, sizeof text, "QJ\t");
        t.requested[0] = 0;
        t.tx_state = __atomic_load_n(&sms7ndx_device[t.device].qa_bus_mark, __ATOMIC_ACQUIRE)
                         ? MSG_BK_A
                         : MSG_QD_DST;
        break;
    case MSG_BK_A:
        MySnprintf(text, sizeof text, "BK\tA\t");
        t.tx_state = MSG_QA;
        break;
    case MSG_QA:
        MySnprintf(text, sizeof text, "QA\t");
        t.requested[0] = 0;
        t.tx_state = MSG_QD_DST;
        break;
    case MSG_QD_DST:
        if (!steady_text(t, text, sizeof text))
            text[0] = 0;
        break;
    }
    if (text[0] && send(t, text) != COMERR_OK) {
        reset_log(t, 929);
        t.state = TASK7NDX_RESET;
        return;
    }
    t.state = TASK7NDX_RX;
}

BOOL status_turn(const TASKVARS &t) {
    return t.last_tx_state == MSG_QD || t.last_tx_state == MSG_QD_DST ||
           t.last_tx_state == MSG_BK_A || t.last_tx_state == MSG_QA;
}

// Handles one message; FALSE when it ends the receive phase.
BOOL handle(TASKVARS &t, SMS7_RX_MSG_INFO &info) {
    switch (info.type) {
    case MSG7_DQ:
    case MSG7_AQ:
        if (!status_turn(t)) {
            reset_log(t, 1087);
            return FALSE;
        }
        sms7ndx_destination_status(t.device, info.data_ptr, info.type == MSG7_AQ, info.seq_flag,
                                   &t.report_started);
        if (!t.requested[0])
            t.wait = STATUS_WAIT;
        return TRUE;
    case MSG7_NQID:
    case MSG7_NQIS:
        if (!status_turn(t)) {
            reset_log(t, 989);
            return FALSE;
        }
        sms7ndx_names(t.device, info.data_ptr, info.type == MSG7_NQID);
        return TRUE;
    case MSG7_KB_F_xxxx:
        sms7ndx_change_flags(t.device, info.data_ptr);
        return TRUE;
    case MSG7_ER_00_QA:
    case MSG7_ER_00_QD:
        t.status_complete = TRUE;
        return TRUE;
    case MSG7_ER_00_TA:
    case MSG7_ER_00_TD:
        dbg_printf("\n7NDX AP: rx'd ER00TJ take response ");
        return TRUE;
    case MSG7_ER_43_TA:
    case MSG7_ER_43_TD:
        dbg_printf("\n7NDX AP: rx'd er93 (bad src) ");
        return TRUE;
    case MSG7_ER_01_MC:
        dbg_printf("\n7NDX AP: rx'd ER01MC take response ");
        return TRUE;
    case MSG7_OTHER:
        reset_log(t, 1315);
        return FALSE;
    default:
        return TRUE;
    }
}

void receive_pass(TASKVARS &t) {
    t.wait = FIRST_WAIT;
    while (running(t)) {
        SMS7_RX_MSG_INFO info;
        if (receive(t, &info, t.wait) != 0)
            break;
        t.wait =
            t.status_complete ? __atomic_load_n(&sms7ndx_polltime, __ATOMIC_ACQUIRE) : STATUS_WAIT;
        BOOL go_on = handle(t, info);
        sms7ndxa_release_message(t.device, &info);
        if (!go_on)
            break;
    }
    t.state = TASK7NDX_TX;
}

} // namespace

BOOL sms7ndx_destination_status(WORD device, const char *text, BOOL by_name, char seq_flag,
                                BOOL *start) {
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    MEMIDX router = d.router_index;
    BOOL ended = FALSE;
    char first[SMS7NDX_NAME_SIZE], dest[SMS7NDX_NAME_SIZE + 1], number[12];
    const char *at = field(text, first, sizeof first, &ended);
    if (!at || ended || !first[0])
        return FALSE;
    if (by_name) {
        MySnprintf(dest, sizeof dest, "%c%s", SMS7NDX_QA_PREFIX, first);
    } else {
        DWORD index = 0;
        if (!hex_number(first, &index, 4))
            return FALSE;
        index_name(index, dest, sizeof dest);
    }
    at = field(at, number, sizeof number, &ended);
    if (!at || !number[0] || strspn(number, "0123456789") != strlen(number))
        return FALSE;
    long count = atol(number);
    if (count > 31)
        return FALSE;
    struct ENTRY {
        char source[SMS7NDX_NAME_SIZE + 1];
        DWORD bitmap;
    } entries[SMS7NDX_MAX_SOURCES];
    WORD n = 0;
    DWORD level_set = 0;
    while (n < count && !ended && *at) {
        ENTRY &e = entries[n];
        e.bitmap = 0;
        if (by_name) {
            char name[SMS7NDX_NAME_SIZE];
            if (!(at = field(at, name, sizeof name, &ended)) || !name[0])
                return FALSE;
            MySnprintf(e.source, sizeof e.source, "%c%s", SMS7NDX_QA_PREFIX, name);
        } else {
            char f[6][SMS7NDX_NAME_SIZE];
            for (int i = 0; i < 6; i++)
                if (!at || (i > 0 && ended) || !(at = field(at, f[i], sizeof f[i], &ended)))
                    return FALSE; // a malformed entry drops the message whole
            DWORD source = 0;
            if (!hex_number(f[2], &source, 4) || !hex_number(f[3], &e.bitmap))
                return FALSE;
            index_name(source, e.source, sizeof e.source);
        }
        level_set |= e.bitmap;
        n++;
    }
    if (!*start) {
        router_output_clear(router, dest);
        for (int l = 1; l <= 32; l++) {
            char o[SMS7NDX_NAME_SIZE + 8];
            MySnprintf(o, sizeof o, "%s[%d]", dest, l);
            router_output_clear(router, o);
        }
        *start = TRUE;
    }
    for (WORD i = 0; i < n; i++)
        sms7ndx_router_update(device, router, dest, entries[i].source, entries[i].bitmap,
                              level_set);
    if (n)
        router_tally_calc_post(TEO_STATUS_CHANGE);
    if (seq_flag == '0')
        *start = FALSE;
    return TRUE;
}

BOOL sms7ndx_names(WORD device, const char *text, BOOL outputs) {
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    MEMIDX router = d.router_index;
    BOOL ended = FALSE;
    char number[12];
    const char *at = field(text, number, sizeof number, &ended);
    if (!at || !number[0] || strspn(number, "0123456789") != strlen(number))
        return FALSE;
    long count = atol(number);
    if (count > 31)
        return FALSE;
    for (long e = 0; e < count && !ended && *at; e++) {
        char label[SMS7NDX_NAME_SIZE], index[SMS7NDX_NAME_SIZE], unused[40], bitmap[9];
        if (!(at = field(at, label, sizeof label, &ended)) || ended ||
            !(at = field(at, index, sizeof index, &ended)) || ended ||
            !(at = field(at, unused, sizeof unused, &ended)) || ended ||
            !(at = field(at, bitmap, sizeof bitmap, &ended)))
            return FALSE;
        DWORD i = 0, levels = 0;
        if (!hex_number(index, &i, 4) || !hex_number(bitmap, &levels))
            return FALSE;
        char base[SMS7NDX_NAME_SIZE];
        index_name(i, base, sizeof base);
        WORD length = static_cast<WORD>(strlen(label));
        for (int l = 0; l <= 32; l++) {
            if (l > 0 && !(levels & (1u << (l - 1))))
                continue;
            char name[SMS7NDX_NAME_SIZE + 8];
            if (l)
                MySnprintf(name, sizeof name, "%s[%u]", base, static_cast<unsigned>(l));
            else
                MySnprintf(name, sizeof name, "%s", base);
            const ROUTER_KEPT io = outputs ? reader_output_kept(router, name, NT_SECONDARY)
                                           : reader_input_kept(router, name, NT_SECONDARY);
            if (io.index == NULL_MEMIDX)
                continue;
            if (outputs)
                reader_output_label(router, io, label, length, label, length, reader_tell::written);
            else
                reader_input_label(router, io, label, length, label, length, reader_tell::written);
        }
    }
    return TRUE;
}

void sms7ndx_change_flags(WORD device, const char *text) {
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    char digits[12];
    BOOL ended = FALSE;
    DWORD flags = 0;
    if (!field(text, digits, sizeof digits, &ended) || !hex_number(digits, &flags))
        return;
    if (flags & 0x04) {
        __atomic_store_n(&d.next_dstname_req, 1, __ATOMIC_RELEASE);
        __atomic_fetch_or(&d.next_bkf_req, 0x04, __ATOMIC_ACQ_REL);
    }
    if (flags & 0x10) {
        __atomic_store_n(&d.next_srcname_req, 1, __ATOMIC_RELEASE);
        __atomic_fetch_or(&d.next_bkf_req, 0x10, __ATOMIC_ACQ_REL);
    }
}

void sms7ndx_take_event(WORD, WORD, MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs,
                        const char *, int) {
    dbg_printf("\nsms7take_take_exec... ");
    WORD device = sms7ndx_device_of(router);
    if (device == SMS7NDX_NO_DEVICE ||
        __atomic_load_n(&sms7ndx_device[device].task_no, __ATOMIC_ACQUIRE) == NULL_TASK)
        return;
    char dest[SMS7NDX_NAME_SIZE] = "", source[SMS7NDX_NAME_SIZE] = "";
    WORD level = 0xFFFF, source_level = 0xFFFF;
    if (!get_router_output_name_and_numeric_level(router, output, dest, sizeof dest, NT_SECONDARY,
                                                  &level)) {
        dbg_printf("(fail3): check [level] in output control bus or control string ");
        return;
    }
    if (level == 0xFFFF) {
        dbg_printf("(fail2): check check [level] in output control bus or control string ");
        return;
    }
    if (count == 0 || !inputs ||
        !get_router_input_name_and_numeric_level(router, inputs[0], source, sizeof source,
                                                 NT_SECONDARY, &source_level)) {
        dbg_printf("(fail1): check [level] in output control bus or control string ");
        return;
    }
    DWORD mask = 1u << ((level - 1u) % 32u);
    char text[200];
    if (__atomic_load_n(&sms7ndx_take_msg_TA, __ATOMIC_ACQUIRE)) {
        MySnprintf(text, sizeof text, "TA\t%s\t1\t%s\t%08x", dest, source,
                   static_cast<unsigned>(mask));
    } else {
        DWORD d = name_number(dest), s = name_number(source);
        if (!d || !s) {
            report_error(ERR_WARNING, "7NDX: take names are not indexes - not sent");
            return;
        }
        MySnprintf(text, sizeof text, "TJ\t%04x\t1\t%04x\t%08x", static_cast<unsigned>(d - 1),
                   static_cast<unsigned>(s - 1), static_cast<unsigned>(mask));
    }
    dbg_printf("(Sending take)");
    sms7ndxa_send_message(device, text, static_cast<WORD>(strlen(text)), 500);
}

DWORD sms7ndx_task(USER_PTR arg) {
    TASKVARS t = {};
    t.device = static_cast<WORD>(arg);
    SMS7NDX_DEVICE &d = sms7ndx_device[t.device];
    t.state = TASK7NDX_RESET;
    t.qj_alt = t.qa_alt = TRUE;
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (running(t) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0) {
        }
    while (running(t)) {
        sms7ndx_port_lock(t.device, 0);
        if (t.state == TASK7NDX_RESET)
            reset_pass(t);
        else if (t.state == TASK7NDX_TX)
            transmit_pass(t);
        else
            receive_pass(t);
        sms7ndx_port_unlock(t.device, 0);
        if (exec_task_return(__atomic_load_n(&d.task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&d.task_no, __ATOMIC_ACQUIRE);
    __atomic_store_n(&d.task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}
