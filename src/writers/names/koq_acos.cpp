// The ACOS link to a GV Kayak: port records and their set-up by status devices and the names
// receiver, the frame receiver with its ACK/NAK and envelopes, whole-frame sending, and the port
// task's exchange: name sets confirmed by name responses, name and crosspoint requests on a
// port of the names receiver, no-operation frames on a quiet one, and the link's return.
#include "writers/names/koq_acos.h"

#include <cstring>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/folders.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "statdev/types.h"
#include "tally/exp.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "writers/names/namesq.h"
#include "writers/rowhandlers.h"
#include "writers/serwalk.h"

KOQ_ACOS_PORT koq_acos_ctrl[MAX_KOQ_ACOS_PORT];
std::atomic<DWORD> koq_acos_changed_koq_port{0};
KOQ_ACOS_SWR_SLOTS koq_acos_swr_slots = {
    [](LPORT, WORD, WORD, WORD) {},
    [](LPORT, BOOL, BOOL *, WORD *) {},
    [](LPORT, int16_t *, int16_t *, WORD *) {},
    [](LPORT, WORD, WORD, const BYTE *) {},
};

namespace {

constexpr WORD NO_RECORD = MAX_KOQ_ACOS_PORT;
constexpr WORD NO_PORT = 13;
constexpr DWORD EVENT_WAIT = 1000;
constexpr DWORD EV_TIMEOUT = 28, EV_TX_REQ = 45, EV_ACK = 46, EV_NAK = 47, EV_MSG = 48;

WORD koq_acos_port_lookup[KOQ_ACOS_LPORTS]; // atomic access
WORD koqacosportfreelist[MAX_KOQ_ACOS_PORT];
WORD koqacosporttop = 0;
BOOL made = FALSE;
CRITICAL_SECTION cs_ports; // taking and giving back records

BOOL debug_on(const KOQ_ACOS_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

BOOL users_taken(const KOQ_ACOS_PORT *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

void changed_bit(LPORT lport, BOOL on) {
    DWORD bit = 1u << lport;
    if (on)
        koq_acos_changed_koq_port.fetch_or(bit);
    else
        koq_acos_changed_koq_port.fetch_and(~bit);
}

void frame_log(const KOQ_ACOS_PORT *p, WORD entry, const char *what, const BYTE *b, WORD n) {
    if (!debug_on(p))
        return;
    dbg_printf("\nKOQ_ACOS[%01d,%02d] %04d: %s: ", p->logical_port, entry, 0, what);
    for (WORD i = 0; i < n; i++) {
        if (b[i] == ' ')
            dbg_printf("_");
        else if (b[i] > 0x20 && b[i] < 0x7F)
            dbg_printf("%c", b[i]);
        else
            dbg_printf("<%02x>", b[i]);
    }
}

// Sends a frame whole; a reply owed meanwhile follows its checksum byte.
void frame_send(KOQ_ACOS_PORT *p, const BYTE *body, WORD length) {
    WORD n = koq_acos_frame(body, length, p->last_frame, sizeof p->last_frame);
    if (n == 0)
        return;
    p->last_length = n;
    frame_log(p, 0, "TX", body, length);
    std::lock_guard<std::mutex> hold(p->tx_lock);
    AsyncSendChar2(p->logical_port, p->last_frame, n);
}

void resend(KOQ_ACOS_PORT *p) {
    if (p->last_length == 0)
        return;
    std::lock_guard<std::mutex> hold(p->tx_lock);
    AsyncSendChar2(p->logical_port, p->last_frame, p->last_length);
}

void link_alive(KOQ_ACOS_PORT *p) {
    comled_update(p->_comled_handle, KOQ_ACOS_LINK_TIME);
    p->_rx_timer1 = KOQ_ACOS_LINK_TIME;
}

SDVIDX first_changed(KOQ_ACOS_PORT *p) {
    if (!users_taken(p) || p->_koq_changed_koq.start == NULL_QINDEX)
        return NULL_SDVIDX;
    SDVIDX dev = NULL_SDVIDX;
    queueSDV_forward(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &dev, p->_koq_changed_koq.start);
    return dev;
}

// The name set of a device (command and data) into body; its length, 0 when the device cannot
// be read.
WORD name_set(SDVIDX dev, BYTE (&body)[16]) {
    WORD id, section;
    char text[STATDEV_TEXT_SIZE];
    {
        statdev_lockr sdv(dev);
        if (!sdv)
            return 0;
        id = sdv->id;
        section = sdv->section;
        memcpy(text, sdv->text[1], sizeof text);
    }
    text[sizeof text - 1] = '\0';
    BOOL shortname = section == 1;
    WORD width = shortname ? 4 : 8;
    body[0] = 0x02;
    body[1] = 0x04;
    body[2] = static_cast<BYTE>(shortname ? 0 : 1);
    body[3] = 0x01;
    body[4] = static_cast<BYTE>(id);
    koq_acos_name(text, width, body + 5);
    return static_cast<WORD>(5 + width);
}

// The first changed device still in use, with its name set; NULL_SDVIDX when none is left.
// Devices gone meanwhile are dropped from the list.
SDVIDX first_name_set(KOQ_ACOS_PORT *p, BYTE (&body)[16], WORD *length) {
    for (SDVIDX dev = first_changed(p); dev != NULL_SDVIDX; dev = first_changed(p)) {
        if (sdvalloc_device_in_use(dev) && (*length = name_set(dev, body)) > 0)
            return dev;
        serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->_koq_changed_koq, &dev);
    }
    return NULL_SDVIDX;
}

// The name set of the first changed device; FALSE when none is left. A name response confirms
// the set sent last: the first device is dropped only while that set still gives its name. When
// its name changed after the set went out, or the switcher answers sets it took before a stall,
// the response is to an older name and the device's newer set goes out at once.
BOOL name_tx(KOQ_ACOS_PORT *p, DWORD event) {
    CsHold hold(&p->_cs_acos);
    if (event == EV_ACK)
        return FALSE;
    BYTE body[16];
    WORD length = 0;
    SDVIDX dev = first_name_set(p, body, &length);
    if (event == EV_MSG && dev != NULL_SDVIDX && length == p->name_sent_length &&
        memcmp(body, p->name_sent, length) == 0) {
        serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->_koq_changed_koq, &dev);
        dev = first_name_set(p, body, &length);
    }
    if (dev == NULL_SDVIDX) {
        changed_bit(p->logical_port, FALSE);
        SDRwait_release();
        return FALSE;
    }
    frame_send(p, body, length);
    memcpy(p->name_sent, body, length);
    p->name_sent_length = length;
    return TRUE;
}

void name_request_send(KOQ_ACOS_PORT *p) {
    BYTE body[5] = {0x02, 0x01, static_cast<BYTE>(p->_next_input), 0x01,
                    static_cast<BYTE>(p->_longname ? 1 : 0)};
    frame_send(p, body, sizeof body);
}

// The switcher's next input and output come from the router model. The router's own changes
// queue an output here under the port's lock while they hold the router's, so the model is
// read with the port's lock not held; what it moved is stored under it.
void next_requests_read(KOQ_ACOS_PORT *p) {
    BOOL longname;
    WORD input, next_output;
    int16_t level, output;
    {
        CsHold hold(&p->_cs_acos);
        longname = p->_longname;
        input = p->_next_input;
        level = p->_level_no;
        output = p->_output_no;
        next_output = p->_next_output;
    }
    const BOOL longname_was = longname;
    const WORD input_was = input, next_output_was = next_output;
    const int16_t level_was = level, output_was = output;
    koq_acos_swr_slots.get_next_input(p->logical_port, TRUE, &longname, &input);
    koq_acos_swr_slots.get_next_output(p->logical_port, &level, &output, &next_output);
    CsHold hold(&p->_cs_acos);
    if (longname != longname_was || input != input_was) {
        p->_longname = longname;
        p->_next_input = input;
    }
    if (next_output != next_output_was || level != level_was || output != output_was) {
        p->_level_no = level;
        p->_output_no = output;
        p->_next_output = next_output;
    }
}

BOOL name_request_tx(KOQ_ACOS_PORT *p, DWORD event) {
    if (!__atomic_load_n(&p->swr_setup, __ATOMIC_ACQUIRE))
        return FALSE;
    if (event == EV_TIMEOUT && p->_task_state == TSK_IDLE)
        next_requests_read(p);
    CsHold hold(&p->_cs_acos);
    switch (event) {
    case EV_TIMEOUT:
        name_request_send(p);
        return TRUE;
    case EV_ACK:
        return FALSE;
    case EV_NAK:
        name_request_send(p);
        return FALSE;
    case EV_MSG:
        if (p->_koq_new_input.start != NULL_QINDEX) {
            WORD gone;
            unqueue(&gone, p->_koq_new_input.start, &p->_koq_new_input.start,
                    &p->_koq_new_input.end);
        }
        [[fallthrough]];
    default:
        if (p->_koq_new_input.start == NULL_QINDEX)
            return FALSE;
        WORD request = 0;
        queue_forward(&request, p->_koq_new_input.start);
        p->_longname = (request & 0x8000) != 0;
        p->_next_input = request & 0x7FFF;
        name_request_send(p);
        return TRUE;
    }
}

BOOL crosspoint_request_tx(KOQ_ACOS_PORT *p, DWORD event) {
    if (!__atomic_load_n(&p->swr_setup, __ATOMIC_ACQUIRE) || event != EV_TIMEOUT ||
        p->_task_state != TSK_IDLE)
        return FALSE;
    p->_tx_cycle++;
    int16_t level, output;
    {
        CsHold hold(&p->_cs_acos);
        level = p->_level_no;
        output = p->_output_no;
    }
    if ((p->_tx_cycle & 7) != 4 || level == -1)
        return FALSE;
    BYTE body[5] = {0x01, 0x03, static_cast<BYTE>(level), static_cast<BYTE>(output), 0x01};
    frame_send(p, body, sizeof body);
    return TRUE;
}

void nop_tx(KOQ_ACOS_PORT *p) {
    const BYTE body[2] = {0x00, 0x00};
    frame_send(p, body, 2);
}

// The queues' looks from the port's task take the port's lock: the change and set-up posts
// append to them from other tasks under it.
BOOL new_input_queued(KOQ_ACOS_PORT *p) {
    CsHold hold(&p->_cs_acos);
    return p->_koq_new_input.start != NULL_QINDEX;
}

BOOL work_queued(KOQ_ACOS_PORT *p) {
    CsHold hold(&p->_cs_acos);
    return p->_koq_changed_koq.start != NULL_QINDEX || p->_koq_new_input.start != NULL_QINDEX;
}

void evaluate(KOQ_ACOS_PORT *p) {
    if (!users_taken(p))
        return;
    WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    for (;;) {
        SDVIDX dev;
        if (!names_evaluation_take(user, &p->_evaluation_list, &dev))
            return;
        if (sdvalloc_device_in_use(dev) &&
            (__tally_single(dev, nullptr, __FILE__, __LINE__) & 0xFFFF))
            koq_acos_change_post(dev);
    }
}

void step(KOQ_ACOS_PORT *p, DWORD event) {
    switch (p->_task_state) {
    case TSK_IDLE:
        if (event == EV_TIMEOUT) {
            if (__atomic_load_n(&p->swr_setup, __ATOMIC_ACQUIRE))
                p->_tx_cycle++;
            if (crosspoint_request_tx(p, event))
                p->_task_state = TSK_SREQ;
            else if (name_request_tx(p, event))
                p->_task_state = TSK_NREQ;
            else if (!__atomic_load_n(&p->swr_setup, __ATOMIC_ACQUIRE)) {
                nop_tx(p);
                p->_task_state = TSK_NOP;
            }
        } else if (event == EV_TX_REQ) {
            if (name_tx(p, event))
                p->_task_state = TSK_NCHG;
            else if (__atomic_load_n(&p->swr_setup, __ATOMIC_ACQUIRE) && name_request_tx(p, event))
                p->_task_state = TSK_NREQ;
        } else if (event == EV_MSG) {
            koq_acos_message_process(p);
        }
        return;
    case TSK_NCHG:
        if (first_changed(p) == NULL_SDVIDX) {
            p->_task_state = TSK_IDLE;
            return;
        }
        // A switcher silent for the link time may not be reading its line: a name sent again
        // on each time-out would wait there with every name of the outage, for the switcher to
        // take in turn before the latest. It is asked for an answer by a no-operation frame
        // instead, and the link's return sends the latest name.
        if (event == EV_TIMEOUT && p->_rx_timer1 <= 0)
            nop_tx(p);
        else if (event == EV_TIMEOUT || event == EV_NAK)
            name_tx(p, event);
        else if (event == EV_ACK)
            link_alive(p);
        else if (event == EV_MSG && koq_acos_message_process(p) > 0 && !name_tx(p, EV_MSG)) {
            if (work_queued(p))
                SetEvent(p->_event_tx_req);
            p->_task_state = TSK_IDLE;
        }
        return;
    case TSK_NREQ:
        if (!new_input_queued(p) && event != EV_TIMEOUT && event != EV_MSG && event != EV_NAK &&
            event != EV_ACK) {
            p->_task_state = TSK_IDLE;
            return;
        }
        if (event == EV_TIMEOUT || event == EV_NAK)
            resend(p);
        else if (event == EV_ACK)
            link_alive(p);
        else if (event == EV_MSG && koq_acos_message_process(p) > 0 &&
                 !name_request_tx(p, EV_MSG)) {
            if (work_queued(p))
                SetEvent(p->_event_tx_req);
            p->_task_state = TSK_IDLE;
        }
        return;
    case TSK_SREQ:
    case TSK_UREQ:
        if (event == EV_ACK)
            link_alive(p);
        else if (event == EV_MSG)
            koq_acos_message_process(p);
        else if (event == EV_TX_REQ && (p->_task_state == TSK_SREQ || work_queued(p)))
            SetEvent(p->_event_tx_req);
        p->_task_state = TSK_IDLE;
        return;
    case TSK_NOP:
        if (event == EV_TIMEOUT || event == EV_NAK) {
            nop_tx(p);
        } else if (event == EV_ACK) {
            link_alive(p);
            p->_task_state = TSK_IDLE;
            if (work_queued(p))
                SetEvent(p->_event_tx_req);
        } else if (event == EV_MSG) {
            koq_acos_message_process(p);
        } else if (debug_on(p)) {
            dbg_printf("\nUnexpected TXREQ event in NOP state ");
        }
        return;
    default:
        p->_task_state = TSK_IDLE;
        return;
    }
}

BOOL port_install(KOQ_ACOS_PORT *p) {
    statdev_port_prelock(TRUE);
    lockw_logical_port(RM_KOQ_ACOS, p->logical_port);
    dbg_printf(__atomic_load_n(&p->swr_setup, __ATOMIC_ACQUIRE)
                   ? "\nInstalling ACOS port to transmit and receive Kayak switcher input names "
                   : "\nInstalling ACOS port to transmit Kayak switcher input names ");
    // A link whose device is missing now (an adapter not plugged in yet) is installed all the
    // same and opened by its port task when the device appears, as after a hang-up: the
    // exchange then finds a line to write to, and the link comes up by itself.
    BOOL ok = AsyncInstallWaiting(p->logical_port, PS_STD, p->port_format, koq_acos_intpt, nullptr);
    DWORD open_no;
    char path[FOLDER_MAX];
    if (ok && comasync_fd_open_no(p->logical_port, &open_no) < 0 &&
        comasync_port_path(p->logical_port, path, sizeof path)) {
        char text[FOLDER_MAX + 80];
        MySnprintf(text, sizeof text,
                   "KOQ_ACOS: serial device %s of port %d missing; it is opened when it appears",
                   path, p->logical_port);
        report_error(ERR_WARNING, text);
    }
    if (ok) {
        if (p->_comled_handle == NULL_COMLED_HANDLE)
            p->_comled_handle =
                comled_register3(RM_KOQ_ACOS, p->logical_port, 30000, 0, 0, "KOQACOS");
        statdev_port_register(get_physical_port(RM_KOQ_ACOS, p->logical_port), HDW_SERIAL);
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    } else {
        char text[80];
        MySnprintf(text, sizeof text, "KOQ_ACOS: serial port %d cannot be opened", p->logical_port);
        report_error(ERR_WARNING, text);
    }
    unlockw_logical_port(RM_KOQ_ACOS, p->logical_port);
    statdev_port_prelock(FALSE);
    return ok;
}

void port_close(KOQ_ACOS_PORT *p, BOOL installed) {
    LPORT lport = p->logical_port;
    lockw_logical_port(RM_KOQ_ACOS, lport);
    EnterCriticalSection(&p->_cs_acos);
    if (users_taken(p)) {
        serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->_koq_changed_koq);
        WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
        queueSDV_lockw(user);
        serwalk_queue_empty(user, &p->_evaluation_list);
        queueSDV_unlockw(user);
        serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_DEVL], &p->_koq_device_list);
        SDVQ_USER_REMOVE(p->sdv_queue_user);
    }
    changed_bit(lport, FALSE);
    while (p->_koq_new_input.start != NULL_QINDEX) {
        WORD gone;
        unqueue(&gone, p->_koq_new_input.start, &p->_koq_new_input.start, &p->_koq_new_input.end);
    }
    if (p->_comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(p->_comled_handle);
        p->_comled_handle = NULL_COMLED_HANDLE;
    }
    if (installed)
        AsyncUninstall(lport);
    comm_change_unregister(RM_KOQ_ACOS, lport);
    p->port_format[0] = '\0';
    {
        CsHold ports(&cs_ports);
        __atomic_store_n(&koq_acos_port_lookup[lport], NO_RECORD, __ATOMIC_RELEASE);
        p->logical_port = NO_PORT;
        if (koqacosporttop < MAX_KOQ_ACOS_PORT)
            koqacosportfreelist[koqacosporttop++] = static_cast<WORD>(p - koq_acos_ctrl);
    }
    LeaveCriticalSection(&p->_cs_acos);
    unlockw_logical_port(RM_KOQ_ACOS, lport);
    // The port list's lock comes before a port's lock, as at installation.
    if (installed)
        statdev_port_unregister(get_physical_port(RM_KOQ_ACOS, lport), HDW_SERIAL);
}

void test_setup(KOQ_ACOS_PORT *owner);

DWORD koq_acos_task(USER_PTR arg) {
    KOQ_ACOS_PORT *p = koq_acos_port_of(static_cast<LPORT>(arg));
    if (!p)
        return 0;
    TASKHDL me = __atomic_load_n(&p->_task_no, __ATOMIC_ACQUIRE);
    BOOL installed = port_install(p);
    p->test_port = NO_PORT;
    if (debug_flag[KOQ_ACOS_DEBUG_FLAG])
        test_setup(p);
    p->_rx_timer1 = p->_rx_timer2 = KOQ_ACOS_LINK_TIME;
    exec_elapsed_time(&p->_rx_gtick);
    p->_task_state = TSK_IDLE;
    comled_update(p->_comled_handle, 10000);
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (WaitForSingleObject(h, 50) != WAIT_OBJECT_0)
            if (__atomic_load_n(&p->port_remove, __ATOMIC_ACQUIRE))
                break;
    comm_wait(-1);
    for (;;) {
        if (__atomic_load_n(&p->port_remove, __ATOMIC_ACQUIRE))
            break;
        CsHold hold(&p->_cs_acos);
        if (p->_koq_startup_time <= 0)
            break;
        LeaveCriticalSection(&p->_cs_acos);
        Sleep(1000);
        comled_update(p->_comled_handle, KOQ_ACOS_LINK_TIME);
        EnterCriticalSection(&p->_cs_acos);
        p->_koq_startup_time = static_cast<int16_t>(p->_koq_startup_time - 1000);
    }
    HANDLE events[4] = {p->_event_tx_req, p->_event_tx_ack, p->_event_tx_nak, p->_event_rx_msg};
    while (!__atomic_load_n(&p->port_remove, __ATOMIC_ACQUIRE)) {
        DWORD got = WaitForMultipleObjects(4, events, FALSE, EVENT_WAIT);
        DWORD event = got < 4 ? EV_TX_REQ + got : EV_TIMEOUT;
        if (__atomic_load_n(&p->port_remove, __ATOMIC_ACQUIRE))
            break;
        // The time that went by up to this event counts against the link before the event is
        // taken: an ACK or a message after the link time has run out finds the link offline
        // and brings it back, however late the task got to look, and the link time it starts
        // is not cut short by the wait before it.
        p->_rx_timer1 -= exec_elapsed_time(&p->_rx_gtick);
        if (p->_rx_timer1 <= 0) {
            p->_rx_timer1 = p->_rx_timer2 = 0;
        }
        evaluate(p);
        step(p, event);
        if (p->_rx_timer1 > 0 && p->_rx_timer2 == 0) {
            p->_rx_timer2 = p->_rx_timer1;
            if (debug_on(p))
                dbg_printf("\nKOQ_ACOS[%01d] port back online ", p->logical_port);
            if (name_tx(p, EV_TX_REQ))
                p->_task_state = TSK_NCHG;
        }
    }
    if (KOQ_ACOS_PORT *sim = koq_acos_port_of(p->test_port)) {
        __atomic_store_n(&sim->port_remove, TRUE, __ATOMIC_RELEASE);
        SetEvent(sim->_event_tx_req);
    }
    port_close(p, installed);
    __atomic_store_n(&p->_task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(me);
}

KOQ_ACOS_PORT *port_take(LPORT lport, const char *format);

// The switcher's side for a loop-back cable between the port and the next one (debug flag
// "B - ACOS debug"): name requests and name sets get name responses ("INPUT%03d" long, "IN%02d"
// short), crosspoint requests get input 2; each answer waits for its ACK before the next.
DWORD koq_acos_test_task(USER_PTR arg) {
    KOQ_ACOS_PORT *p = koq_acos_port_of(static_cast<LPORT>(arg));
    if (!p)
        return 0;
    TASKHDL me = __atomic_load_n(&p->_task_no, __ATOMIC_ACQUIRE);
    BOOL installed = port_install(p);
    HANDLE events[4] = {p->_event_tx_req, p->_event_tx_ack, p->_event_tx_nak, p->_event_rx_msg};
    while (!__atomic_load_n(&p->port_remove, __ATOMIC_ACQUIRE)) {
        WaitForMultipleObjects(4, events, FALSE, EVENT_WAIT);
        for (;;) {
            WORD get = __atomic_load_n(&p->_rx_get1, __ATOMIC_ACQUIRE);
            if (get == __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE))
                break;
            get = static_cast<WORD>((get + 1) % KOQ_ACOS_RX_BUFFERS);
            KOQ_ACOS_RXBUFFER e = p->_rx_buffer[get];
            __atomic_store_n(&p->_rx_get1, get, __ATOMIC_RELEASE);
            comled_update(p->_comled_handle, KOQ_ACOS_LINK_TIME);
            const BYTE *b = e.buffer;
            std::vector<std::vector<BYTE>> answers;
            if (e.bytecount >= 5 && b[0] == 0x02 && b[1] == 0x01 && b[4] <= 1) {
                WORD count = b[3] > 20 ? 20 : b[3];
                for (WORD i = 0; i < count; i++) {
                    WORD input = static_cast<WORD>((b[2] + i) & 0xFF);
                    char name[12];
                    MySnprintf(name, sizeof name, b[4] ? "INPUT%03d" : "IN%02d", input);
                    std::vector<BYTE> r = {0x02, 0x02, b[4], 0x01, static_cast<BYTE>(input)};
                    BYTE bytes[8];
                    koq_acos_name(name, b[4] ? 8 : 4, bytes);
                    r.insert(r.end(), bytes, bytes + (b[4] ? 8 : 4));
                    answers.push_back(r);
                }
            } else if (e.bytecount >= 5 && b[0] == 0x02 && b[1] == 0x04 && b[2] <= 1) {
                WORD width = b[2] ? 8 : 4;
                if (e.bytecount >= 5 + width) {
                    std::vector<BYTE> r = {0x02, 0x02, b[2], 0x01, b[4]};
                    r.insert(r.end(), b + 5, b + 5 + width);
                    answers.push_back(r);
                }
            } else if (e.bytecount >= 4 && b[0] == 0x01 && b[1] == 0x03) {
                answers.push_back({0x01, 0x02, b[2], b[3], 0x02});
            }
            for (const std::vector<BYTE> &r : answers) {
                frame_send(p, r.data(), static_cast<WORD>(r.size()));
                HANDLE acks[2] = {p->_event_tx_ack, p->_event_tx_nak};
                if (WaitForMultipleObjects(2, acks, FALSE, EVENT_WAIT) >= 2 && debug_on(p))
                    dbg_printf("\nKOQ_ACOS[%01d] unexpected WFA timeout ", p->logical_port);
            }
        }
    }
    port_close(p, installed);
    __atomic_store_n(&p->_task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(me);
}

// Starts the simulator on the port after the given one, when that is a serial port of its own.
void test_setup(KOQ_ACOS_PORT *owner) {
    LPORT next = static_cast<LPORT>(owner->logical_port + 1);
    if (next >= KOQ_ACOS_EVENT_PORTS || koq_acos_port_of(next))
        return;
    KOQ_ACOS_PORT *p = port_take(next, "38400/8/N/1");
    if (!p)
        return;
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK)
        return;
    __atomic_store_n(&p->_task_no, task, __ATOMIC_RELEASE);
    owner->test_port = next;
    if (exec_task_create_ex(task, koq_acos_test_task, 8192, 1, 0, 0, next, next) != RET_OK) {
        exec_task_unassign(task);
        __atomic_store_n(&p->_task_no, NULL_TASK, __ATOMIC_RELEASE);
        owner->test_port = NO_PORT;
    }
}

// The record of the port, taken when the port has none; nullptr (warned) when none can be.
KOQ_ACOS_PORT *port_take(LPORT lport, const char *format) {
    char text[120];
    if (lport >= KOQ_ACOS_EVENT_PORTS) {
        MySnprintf(text, sizeof text, "KOQ_ACOS: logical port %d cannot be used", lport);
        report_error(ERR_WARNING, text);
        return nullptr;
    }
    CsHold ports(&cs_ports);
    KOQ_ACOS_PORT *p = koq_acos_port_of(lport);
    if (!p) {
        if (koqacosporttop == 0) {
            MySnprintf(text, sizeof text, "KOQ_ACOS: no port record free for port %d", lport);
            report_error(ERR_WARNING, text);
            return nullptr;
        }
        WORD record = koqacosportfreelist[--koqacosporttop];
        p = &koq_acos_ctrl[record];
        p->logical_port = lport;
        p->port_format[0] = '\0';
        __atomic_store_n(&p->swr_setup, FALSE, __ATOMIC_RELEASE);
        __atomic_store_n(&p->port_remove, FALSE, __ATOMIC_RELEASE);
        p->_rx_state = ACOS_RXS_IDLE;
        p->_rx_get1 = p->_rx_put1 = p->_rx_put2 = 0;
        p->_rx_put3 = KOQ_ACOS_RX_BUFFERS;
        p->_tx_acknak = TAK_IDLE;
        p->_tx_cycle = 0;
        p->_level_no = p->_output_no = -1;
        p->_next_output = 0;
        p->last_length = 0;
        p->name_sent_length = 0;
        __atomic_store_n(&koq_acos_port_lookup[lport], record, __ATOMIC_RELEASE);
    }
    const char *configured = format && format[0] ? format : KOQ_ACOS_DEFAULT_FORMAT;
    if (!p->port_format[0]) {
        strncopy2(p->port_format, configured, sizeof p->port_format);
        if (format && format[0]) {
            char variable[32];
            MySnprintf(variable, sizeof variable, "_READVAR_COMM%d_FORMAT", lport);
            glbvar_printf(variable, "%s", p->port_format);
        }
    } else if (strcmp(p->port_format, configured) != 0) {
        MySnprintf(text, sizeof text, "%s: port format conflict: (%s,%s) on port %d ", "KOQACOS",
                   p->port_format, configured, lport);
        report_error(ERR_WARNING, text);
    }
    return p;
}

void task_start(KOQ_ACOS_PORT *p) {
    {
        CsHold hold(&p->_cs_acos);
        p->_koq_startup_time = KOQ_ACOS_STARTUP_TIME;
    }
    if (__atomic_load_n(&p->_task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
        return;
    comm_change_register(RM_KOQ_ACOS, p->logical_port);
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK)
        return;
    __atomic_store_n(&p->_task_no, task, __ATOMIC_RELEASE);
    DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity;
    if (exec_task_create_ex(task, koq_acos_task, stack, 1, 0, 0, p->logical_port,
                            p->logical_port) != RET_OK) {
        exec_task_unassign(task);
        __atomic_store_n(&p->_task_no, NULL_TASK, __ATOMIC_RELEASE);
    }
}

// The record of the port a display or the switcher is set up on; nullptr (warned) for no port
// or one that cannot be taken.
KOQ_ACOS_PORT *setup_port_take(LPORT logical_port, const char *format) {
    if (logical_port == NO_PORT) {
        report_error(ERR_WARNING, "Null comm port ignored");
        return nullptr;
    }
    return port_take(logical_port, format);
}

} // namespace

KOQ_ACOS_PORT *koq_acos_port_of(LPORT logical_port) {
    if (logical_port >= KOQ_ACOS_LPORTS)
        return nullptr;
    WORD record = __atomic_load_n(&koq_acos_port_lookup[logical_port], __ATOMIC_ACQUIRE);
    return record < MAX_KOQ_ACOS_PORT ? &koq_acos_ctrl[record] : nullptr;
}

WORD koq_acos_frame(const BYTE *body, WORD length, BYTE *out, WORD size) {
    if (length == 0 || length > 255 || length + 3 > size)
        return 0;
    out[0] = ACOS_SOM;
    out[1] = static_cast<BYTE>(length);
    BYTE sum = 0;
    for (WORD i = 0; i < length; i++) {
        out[2 + i] = body[i];
        sum = static_cast<BYTE>(sum + body[i]);
    }
    out[2 + length] = static_cast<BYTE>(0x100 - sum);
    return static_cast<WORD>(length + 3);
}

void koq_acos_name(const char *text, WORD width, BYTE *out) {
    WORD i = 0;
    for (; i < width && text && text[i]; i++) {
        BYTE b = static_cast<BYTE>(text[i]);
        if (b < 0x20 || b >= 0x7F)
            break;
        out[i] = b;
    }
    for (; i < width; i++)
        out[i] = ' ';
}

KOQ_ACOS_ACKNAK koq_acos_rx_byte(KOQ_ACOS_PORT *p, BYTE b, DWORD now) {
    auto discard = [p] {
        if (p->_rx_put3 != KOQ_ACOS_RX_BUFFERS)
            p->_rx_put1 = p->_rx_put3;
        p->_rx_put3 = KOQ_ACOS_RX_BUFFERS;
        p->_rx_state = ACOS_RXS_IDLE;
    };
    if (p->_rx_state != ACOS_RXS_IDLE &&
        now - p->_rx_character_timeout > KOQ_ACOS_CHARACTER_TIMEOUT) {
        if (debug_on(p))
            dbg_printf("\nKOQ_ACOS[%01d] RX character timeout ", p->logical_port);
        discard();
    }
    p->_rx_character_timeout = now;
    // The next ring entry; FALSE (the frame dropped unanswered) when every other one is unread.
    auto open = [p, &discard] {
        WORD next = static_cast<WORD>((p->_rx_put1 + 1) % KOQ_ACOS_RX_BUFFERS);
        if (next == __atomic_load_n(&p->_rx_get1, __ATOMIC_ACQUIRE)) {
            discard();
            return FALSE;
        }
        if (p->_rx_put3 == KOQ_ACOS_RX_BUFFERS)
            p->_rx_put3 = p->_rx_put1;
        p->_rx_put1 = next;
        p->_rx_buffer[next].bytecount = 0;
        return TRUE;
    };
    auto store = [p](BYTE v) {
        KOQ_ACOS_RXBUFFER &e = p->_rx_buffer[p->_rx_put1];
        if (e.bytecount < KOQ_ACOS_BUFSIZE)
            e.buffer[e.bytecount++] = v;
    };
    switch (p->_rx_state) {
    case ACOS_RXS_IDLE:
        if (b == ACOS_ACK || b == ACOS_NAK)
            return b == ACOS_ACK ? TAK_ACK : TAK_NAK; // the caller signals the transmitter
        if (b == ACOS_SOM) {
            p->_rx_checksum = 0;
            p->_rx_state = ACOS_RXSA_BC;
        }
        return TAK_IDLE;
    case ACOS_RXSA_BC:
        p->_rx_dncount1 = b;
        p->_rx_checksum = 0;
        p->_rx_put3 = KOQ_ACOS_RX_BUFFERS;
        p->_rx_state = b == 0 ? ACOS_RXS_IDLE : ACOS_RXSA_CMD1;
        return TAK_IDLE;
    case ACOS_RXSA_CMD1:
        p->_rx_cmd1 = b;
        p->_rx_dncount1--;
        if (b != 0) {
            if (!open())
                return TAK_IDLE;
            store(b);
            p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
            p->_rx_state = p->_rx_dncount1 ? ACOS_RXSA_DATA : ACOS_RXS_CS;
        } else {
            p->_rx_state = p->_rx_dncount1 ? ACOS_RXSA_CMD2 : ACOS_RXS_CS;
        }
        return TAK_IDLE;
    case ACOS_RXSA_CMD2:
        p->_rx_cmd2 = b;
        p->_rx_dncount1--;
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + p->_rx_cmd1 + b);
        if (b == 0x02) {
            p->_rx_state = p->_rx_dncount1 ? ACOS_RXSB_BC : ACOS_RXS_CS;
            return TAK_IDLE;
        }
        if (!open())
            return TAK_IDLE;
        store(p->_rx_cmd1);
        store(b);
        p->_rx_state = p->_rx_dncount1 ? ACOS_RXSA_DATA : ACOS_RXS_CS;
        return TAK_IDLE;
    case ACOS_RXSA_DATA:
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        store(b);
        if (--p->_rx_dncount1 == 0)
            p->_rx_state = ACOS_RXS_CS;
        return TAK_IDLE;
    case ACOS_RXSB_BC:
        p->_rx_dncount2 = b;
        p->_rx_dncount1--;
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        if (!open())
            return TAK_IDLE;
        p->_rx_state = p->_rx_dncount1 == 0 ? ACOS_RXS_CS : b == 0 ? ACOS_RXSB_BC : ACOS_RXSB_DATA;
        return TAK_IDLE;
    case ACOS_RXSB_DATA:
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        store(b);
        p->_rx_dncount1--;
        p->_rx_dncount2--;
        if (p->_rx_dncount1 == 0)
            p->_rx_state = ACOS_RXS_CS;
        else if (p->_rx_dncount2 == 0)
            p->_rx_state = ACOS_RXSB_BC;
        return TAK_IDLE;
    case ACOS_RXS_CS:
        p->_rx_state = ACOS_RXS_IDLE;
        if (static_cast<BYTE>(p->_rx_checksum + b) == 0) {
            p->_rx_put3 = KOQ_ACOS_RX_BUFFERS;
            __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
            return TAK_ACK;
        }
        discard();
        return TAK_NAK;
    }
    return TAK_IDLE;
}

WORD koq_acos_message_process(KOQ_ACOS_PORT *p) {
    WORD responses = 0;
    for (;;) {
        WORD get = __atomic_load_n(&p->_rx_get1, __ATOMIC_ACQUIRE);
        if (get == __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE))
            return responses;
        get = static_cast<WORD>((get + 1) % KOQ_ACOS_RX_BUFFERS);
        KOQ_ACOS_RXBUFFER e = p->_rx_buffer[get];
        __atomic_store_n(&p->_rx_get1, get, __ATOMIC_RELEASE);
        frame_log(p, get, "RX", e.buffer, e.bytecount);
        const BYTE *b = e.buffer;
        WORD n = e.bytecount;
        if (n >= 5 && b[0] == 0x01 && b[1] == 0x02) {
            koq_acos_swr_slots.crosspoint_status_update(p->logical_port, b[2], b[3], b[4]);
        } else if (n >= 2 && b[0] == 0x02 && b[1] == 0x02) {
            responses++;
            if (n >= 4 && b[2] <= 1) {
                WORD width = b[2] ? 8 : 4;
                WORD count = b[3] > 20 ? 20 : b[3];
                for (WORD i = 0; i < count; i++) {
                    WORD at = static_cast<WORD>(4 + i * (width + 1));
                    if (at + width + 1 > n)
                        break;
                    koq_acos_swr_slots.input_name_update(p->logical_port, b[2], b[at], b + at + 1);
                }
            }
        }
        link_alive(p);
    }
}

void koq_acos_intpt(WORD logical_port, WORD event, void *) {
    KOQ_ACOS_PORT *p = koq_acos_port_of(logical_port);
    if (event == ASYNC_INT_TX) {
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
        return;
    }
    if (event == ASYNC_INT_MODEM) {
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        return;
    }
    BYTE b = 0;
    if (AsyncReceiveChar(logical_port, &b) != 0 || event != ASYNC_INT_RX || !p)
        return;
    KOQ_ACOS_RX_STATE before = p->_rx_state;
    KOQ_ACOS_ACKNAK reply = koq_acos_rx_byte(p, b, read_timer_tick());
    if (before == ACOS_RXS_IDLE && (b == ACOS_ACK || b == ACOS_NAK)) {
        SetEvent(b == ACOS_ACK ? p->_event_tx_ack : p->_event_tx_nak);
        return;
    }
    if (reply == TAK_IDLE)
        return;
    {
        // A frame of the unit's own going out holds the lock: the reply follows its checksum.
        std::lock_guard<std::mutex> hold(p->tx_lock);
        AsyncSendChar(logical_port, reply == TAK_ACK ? ACOS_ACK : ACOS_NAK);
    }
    SetEvent(p->_event_rx_msg);
}

BOOL koq_acos_init() {
    if (!made) {
        InitializeCriticalSection(&cs_ports, 0);
        for (KOQ_ACOS_PORT &p : koq_acos_ctrl) {
            InitializeCriticalSection(&p._cs_acos, 0);
            exec_set_cs_debug_name(&p._cs_acos, __FILE__, __LINE__);
            p._event_tx_req = CreateEvent(nullptr, FALSE, FALSE, nullptr);
            p._event_tx_ack = CreateEvent(nullptr, FALSE, FALSE, nullptr);
            p._event_tx_nak = CreateEvent(nullptr, FALSE, FALSE, nullptr);
            p._event_rx_msg = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        }
        made = TRUE;
    }
    koqacosporttop = MAX_KOQ_ACOS_PORT;
    for (WORD i = 0; i < MAX_KOQ_ACOS_PORT; i++) {
        KOQ_ACOS_PORT &p = koq_acos_ctrl[i];
        koqacosportfreelist[i] = static_cast<WORD>(MAX_KOQ_ACOS_PORT - 1 - i);
        p.logical_port = NO_PORT;
        p.port_format[0] = '\0';
        p.swr_setup = FALSE;
        p.port_remove = FALSE;
        p._comled_handle = NULL_COMLED_HANDLE;
        p._task_no = NULL_TASK;
        p._koq_changed_koq = p._koq_new_input = p._koq_device_list =
            p._evaluation_list = {NULL_QINDEX, NULL_QINDEX};
        for (WORD &u : p.sdv_queue_user)
            u = MAX_SDV_QUEUE;
        p._level_no = p._output_no = -1;
    }
    for (WORD &r : koq_acos_port_lookup)
        r = NO_RECORD;
    koq_acos_changed_koq_port = 0;
    return TRUE;
}

BOOL koq_acos_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                    DEVIDX statdev_index, BOOL) {
    SDVIDX sdv = statdev_index;
    KOQ_ACOS_PORT *p = setup_port_take(logical_port, format);
    if (!p)
        return TRUE;
    lockw_logical_port(RM_KOQ_ACOS, logical_port);
    {
        CsHold hold(&p->_cs_acos);
        if (!users_taken(p))
            SDVQ_USER_SETUP(p->sdv_queue_user);
        changed_bit(logical_port, FALSE);
        WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
        WORD valid = 0;
        statdev_info_get(sdv, KOQACOSINFO_VALID, &valid);
        if (valid == KOQ_ACOS_SIGNATURE)
            serwalk_queue_purge(user, &p->_koq_device_list, sdv);
        serwalk_queue_append(user, sdv, &p->_koq_device_list);
        statdev_info_set(sdv, KOQACOSINFO_VALID, KOQ_ACOS_SIGNATURE);
        statdev_info_set(sdv, KOQACOSINFO_NODE, p->_koq_device_list.end);
        statdev_info_set(sdv, KOQACOSINFO_LPORT, logical_port);
    }
    task_start(p);
    unlockw_logical_port(RM_KOQ_ACOS, logical_port);
    koq_acos_change_post(sdv);
    return TRUE;
}

BOOL koq_acos_remove(LPORT, DEVIDX statdev_index, BOOL) {
    SDVIDX sdv = statdev_index;
    WORD valid = 0, lport = NO_PORT;
    statdev_info_get(sdv, KOQACOSINFO_VALID, &valid);
    statdev_info_get(sdv, KOQACOSINFO_LPORT, &lport);
    KOQ_ACOS_PORT *p = valid == KOQ_ACOS_SIGNATURE ? koq_acos_port_of(lport) : nullptr;
    if (!p)
        return TRUE;
    lockw_logical_port(RM_KOQ_ACOS, lport);
    {
        CsHold hold(&p->_cs_acos);
        if (users_taken(p)) {
            serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_DEVL], &p->_koq_device_list, sdv);
            serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->_koq_changed_koq, sdv);
            WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
            queueSDV_lockw(user);
            serwalk_queue_purge(user, &p->_evaluation_list, sdv);
            queueSDV_unlockw(user);
        }
        statdev_info_set(sdv, KOQACOSINFO_VALID, 0);
        if (p->_koq_device_list.start == NULL_QINDEX &&
            !__atomic_load_n(&p->swr_setup, __ATOMIC_ACQUIRE)) {
            __atomic_store_n(&p->port_remove, TRUE, __ATOMIC_RELEASE);
            SetEvent(p->_event_tx_req);
        }
    }
    unlockw_logical_port(RM_KOQ_ACOS, lport);
    return TRUE;
}

BOOL koq_acos_swr_setup(LPORT logical_port, const char *format, MEMIDX) {
    KOQ_ACOS_PORT *p = setup_port_take(logical_port, format);
    if (!p)
        return TRUE;
    lockw_logical_port(RM_KOQ_ACOS, logical_port);
    __atomic_store_n(&p->swr_setup, TRUE, __ATOMIC_RELEASE);
    task_start(p);
    unlockw_logical_port(RM_KOQ_ACOS, logical_port);
    return TRUE;
}

BOOL koq_acos_swr_remove(LPORT logical_port, MEMIDX) {
    KOQ_ACOS_PORT *p = koq_acos_port_of(logical_port);
    if (!p)
        return TRUE;
    CsHold hold(&p->_cs_acos);
    __atomic_store_n(&p->swr_setup, FALSE, __ATOMIC_RELEASE);
    if (p->_koq_device_list.start == NULL_QINDEX) {
        __atomic_store_n(&p->port_remove, TRUE, __ATOMIC_RELEASE);
        SetEvent(p->_event_tx_req);
    }
    return TRUE;
}

void koq_acos_change_post(SDVIDX statdev_index) {
    WORD valid = 0, lport = NO_PORT;
    statdev_info_get(statdev_index, KOQACOSINFO_VALID, &valid);
    statdev_info_get(statdev_index, KOQACOSINFO_LPORT, &lport);
    KOQ_ACOS_PORT *p = valid == KOQ_ACOS_SIGNATURE ? koq_acos_port_of(lport) : nullptr;
    if (!p) {
        report_error(ERR_SOFTWARE, "Status device unknown port");
        return;
    }
    {
        CsHold hold(&p->_cs_acos);
        if (users_taken(p))
            serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], statdev_index,
                                 &p->_koq_changed_koq);
    }
    changed_bit(lport, TRUE);
    SetEvent(p->_event_tx_req);
}

BOOL koq_acos_evaluation_request(UNIT_TYPE kind, SDTYPE type, PPORT pport, SDVIDX statdev_index) {
    if (kind != EXP_STATDEV || statdev_model(type) != RM_KOQ_ACOS)
        return TRUE;
    LPORT lport = _get_logical_port(RM_KOQ_ACOS, pport, FALSE);
    KOQ_ACOS_PORT *p = koq_acos_port_of(lport);
    if (!p || __atomic_load_n(&p->_task_no, __ATOMIC_ACQUIRE) == NULL_TASK || !users_taken(p)) {
        if (p && debug_on(p))
            dbg_printf("\nKOQ_ACOS[%01d] port not ready ", lport);
        return TRUE;
    }
    WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    queueSDV_lockw(user);
    serwalk_queue_append(user, statdev_index, &p->_evaluation_list);
    queueSDV_unlockw(user);
    SetEvent(p->_event_tx_req);
    return TRUE;
}

void koq_acos_change_fnc(LPORT logical_port, UNIT_TYPE kind, MEMIDX) {
    KOQ_ACOS_PORT *p = koq_acos_port_of(logical_port);
    if (p && kind == EXP_NULL)
        SetEvent(p->_event_tx_req);
}

BOOL koq_acos_busy() {
    return koq_acos_changed_koq_port.load() != 0;
}

void koq_acos_input_name_request_queue(LPORT logical_port, BOOL longname, WORD input) {
    KOQ_ACOS_PORT *p = koq_acos_port_of(logical_port);
    if (!p)
        return;
    {
        CsHold hold(&p->_cs_acos);
        queue_after(static_cast<WORD>((input & 0x7FFF) | (longname ? 0x8000 : 0)),
                    p->_koq_new_input.end, &p->_koq_new_input.start, &p->_koq_new_input.end);
    }
    SetEvent(p->_event_tx_req);
}

void koq_acos_output_request_queue(LPORT logical_port, WORD level, WORD output) {
    KOQ_ACOS_PORT *p = koq_acos_port_of(logical_port);
    if (!p)
        return;
    {
        CsHold hold(&p->_cs_acos);
        p->_level_no = static_cast<int16_t>(level);
        p->_output_no = static_cast<int16_t>(output);
    }
    SetEvent(p->_event_tx_req);
}

void koq_acos_bind() {
    name_row_bind<koq_acos_evaluation_request, koq_acos_change_post>(
        RM_KOQ_ACOS, SD_KOQ_ACOS, koq_acos_init, koq_acos_setup, koq_acos_remove,
        koq_acos_change_fnc);
    tally_hooks.koq_acos_busy = koq_acos_busy;
}
