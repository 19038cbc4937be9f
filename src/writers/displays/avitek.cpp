// The Avitek display driver: one port record per logical serial port, each with its own
// transmit buffer, a port task that evaluates, encodes and sends (start-up hold-off, changed and
// new displays, removals, direct texts, the slow background cycle) and a paced transmit task fed
// by the byte callback. The commands themselves come from avitek_msg.cpp.
#include <atomic>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "console/conrpt.h"
#include "core/comled.h"
#include "core/leds.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/dispatch.h"
#include "statdev/ids.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "statdev/types.h"
#include "tally/exp.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "util/bytetrace.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "writers/directtext.h"
#include "writers/displays/avitek.h"
#include "writers/porttask.h"
#include "writers/serport.h"
#include "writers/sertx.h"
#include "writers/serwalk.h"

BYTE avtk_msg_event[96];

namespace {

constexpr WORD KOQMSGINFO_VALID = 0;
constexpr WORD KOQMSGINFO_QLOC = 1;
constexpr WORD KOQMSGINFO_LPORT = 2;
constexpr WORD KOQMSGINFO_LAST = 3; // the display's slot of last texts, + 1; 0 for none
constexpr WORD AVTK_LAST_SLOTS = 1024;
constexpr WORD AVTK_VALID_MARK = 0xAAAA;
constexpr TASKHDL AVTK_NO_TASK = 512;
constexpr int16_t AVTK_STARTUP_TIME = 10000;
constexpr int16_t AVTK_HOLDOFF_TIME = 1000;
constexpr DWORD AVTK_REFRESH_TIME = 250;
constexpr LONG AVTK_BACKGROUND_INTERVAL = 1000;
const char *const DEFAULT_FORMAT = "57600/8/n/1";
const char *const NAME = "AVTK";

enum { AVTXS_IDLE = 0, AVTXS_OPEN, AVTXS_RDY, AVTXS_SENDING, AVTXS_DONE };

struct AVTK_PORT {
    MAILBOX tx_task_rdy, tx_open, tx_delay, rdy, startup;
    std::atomic<TASKHDL> task_no{AVTK_NO_TASK}, tx_task_no{AVTK_NO_TASK};
    // Options: written by the option callback while the tasks read them.
    std::atomic<WORD> transmit_delay;
    WORD txmaxchar_time;
    WORD txmaxchar_count;
    std::atomic<BYTE> trans;
    std::atomic<BOOL> background;
    DIRECT_TEXT_CTL koq_direct_text;
    QUEUE_START changed_koq, new_koq, device_list, evaluation_list;
    WORD removed_koq[SERWALK_REMOVE_SLOTS];
    WORD removed_get, removed_count;
    COMLEDH comled_handle;
    char port_format[20];
    int16_t koq_holdoff_time;
    porttask_startup_left<int16_t> koq_startup_time;
    CRITICAL_SECTION cs_new_koq, cs_changed_koq, cs_startup, cs_direct_text, cs_tx, cs_evaluate;
    // The byte callback and the transmit task hand the burst over through the state.
    std::atomic<int> _tx_put, _tx_get, _tx_state, _tx_bytecount, _tx_count;
    std::atomic<DWORD> tx_breaks;      // the line's break count at the message's first byte
    std::atomic<BOOL> tx_timeout_said; // a transmit time-out was said, the line not back since
    std::atomic<BOOL> tx_cut;          // the message in the buffer was dropped, not sent whole
    BOOL evaluation_request;
    WORD sdv_queue_user[4];
    BOOL installed;  // the serial port is open
    BOOL registered; // the physical port stands in the framework's list
};

AVTK_PORT koq_avtk_ctrl[AVTK_PORTS];
// One buffer per port: a port never writes into a buffer another port owns.
BYTE koq_msg_txbuffer[AVTK_PORTS][AVTK_TXBUF_SIZE];
std::atomic<DWORD> changed_koq_port{0};
std::atomic<BOOL> koq_msg_pace{FALSE};
CRITICAL_SECTION cs_removed_koq;
SERWALK_REMOVE_POOL koq_removed;
bool init_done = false;
// The evaluated text of each display's last output, in slots handed out at set-up.
char last_text[AVTK_LAST_SLOTS][AVTK_CONTENT_SIZE];
WORD last_free[AVTK_LAST_SLOTS];
WORD last_top = 0;

void last_slot_take(SDVIDX statdev_index) {
    CsHold hold(&cs_removed_koq);
    WORD slot = 0;
    if (last_top > 0) {
        slot = last_free[--last_top];
        last_text[slot][0] = '\0';
        slot++;
    } else {
        report_error(ERR_WARNING, "AVTK: no slot for a display's last text ");
    }
    statdev_info_set(statdev_index, KOQMSGINFO_LAST, slot);
}

void last_slot_give(SDVIDX statdev_index) {
    WORD slot = 0;
    statdev_info_get(statdev_index, KOQMSGINFO_LAST, &slot);
    statdev_info_set(statdev_index, KOQMSGINFO_LAST, 0);
    if (slot == 0 || slot > AVTK_LAST_SLOTS)
        return;
    CsHold hold(&cs_removed_koq);
    if (last_top < AVTK_LAST_SLOTS)
        last_free[last_top++] = static_cast<WORD>(slot - 1);
}

BOOL users_taken(const AVTK_PORT *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

bool debug_port(LPORT lport) {
    return debug_channel_now() == lport;
}

void event_count(LPORT lport, int n) {
    if ((debug_channel_now() == lport || debug_channel_now() == 255) && n < 96)
        avtk_msg_event[n]++;
}

// The logical port of a display, AVTK_PORTS when it maps to none of the port records.
LPORT device_lport(SDVIDX statdev_index) {
    return serport::device_lport(statdev_index, RM_AVTKHDLR, AVTK_PORTS, AVTK_PORTS);
}

LPORT posted_lport(SDVIDX statdev_index, const char *what) {
    LPORT lport = device_lport(statdev_index);
    if (lport >= AVTK_PORTS) {
        char text[64];
        MySnprintf(text, sizeof text, "%s: %s for a display on no port ", NAME, what);
        report_error(ERR_WARNING, text);
    }
    return lport;
}

bool device_on_port(SDVIDX statdev_index, LPORT lport) {
    return serport::device_on_port(statdev_index, lport, AVTK_VALID_MARK);
}

// Takes the display off its port's device list. Under the port's write lock.
void device_list_leave(SDVIDX statdev_index) {
    WORD qloc = 0xFFFF, lport = 0xFFFF;
    if (!serport::device_mark_take(statdev_index, AVTK_VALID_MARK, &qloc, &lport))
        return;
    last_slot_give(statdev_index);
    if (lport >= AVTK_PORTS)
        return;
    serport::device_unqueue(&koq_avtk_ctrl[lport], qloc, statdev_index);
}

// Moves the head of the device list to its tail; the head, NULL_SDVIDX when empty. Under the
// port lock.
SDVIDX device_list_rotate(AVTK_PORT *p) {
    return serport::device_list_rotate(p);
}

bool direct_text_mode(AVTK_PORT *p) {
    return serport::direct_text_active(p);
}

void buffer_open(LPORT lport);
WORD buffer_write(LPORT lport, const char *bytes, WORD n);
void buffer_close(LPORT lport);

WORD transmit(LPORT lport, const char *bytes, WORD n) {
    if (n == 0)
        return 0;
    buffer_open(lport);
    WORD written = buffer_write(lport, bytes, n);
    buffer_close(lport);
    return written;
}

// The direct text's characters to the line, when this display owns the port's direct text.
// Under cs_direct_text.
void direct_text_send(LPORT lport, AVTK_PORT *p) {
    DIRECT_TEXT_CTL &dt = p->koq_direct_text;
    if (dt.start) {
        dt.start = FALSE;
        if (dt.put > 0) {
            memmove(dt.text, dt.text + 1, dt.put);
            dt.put--;
        }
    }
    if (dt.get < dt.put) {
        WORD n = static_cast<WORD>(dt.put - dt.get);
        transmit(lport, dt.text + dt.get, n > 49 ? 49 : n);
        dt.get = dt.put;
    }
    direct_text_sent(dt);
}

BOOL avtk_message_output(LPORT lport, SDVIDX statdev_index, BOOL background, BOOL init) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    {
        CsHold hold(&p->cs_direct_text);
        if (!direct_text_idle(p->koq_direct_text)) {
            if (p->koq_direct_text.device == statdev_index)
                direct_text_send(lport, p);
            return TRUE;
        }
    }
    KOQ_DISPLAY_CTRL_TAG disp{};
    char content[AVTK_CONTENT_SIZE];
    char buffer[AVTK_TXBUF_SIZE];
    WORD n;
    BOOL next = FALSE;
    WORD slot = 0;
    statdev_info_get(statdev_index, KOQMSGINFO_LAST, &slot);
    {
        statdev_lockw sd(statdev_index);
        if (!sd)
            return TRUE;
        avtk_display_parameter_read(sd->ipaddress, p->trans, sd->text[1], &disp, content,
                                    sizeof content);
        char *last = slot > 0 && slot <= AVTK_LAST_SLOTS ? last_text[slot - 1] : nullptr;
        n = avtk_build_display_parameter(background, statdev_index, &disp, content, sd->text[1],
                                         last, buffer, sizeof buffer, init, &next);
    }
    event_count(lport, background ? 1 : 2);
    if (background) {
        transmit(lport, buffer, n);
        return next;
    }
    // Each command goes as a transmission of its own, spaced by the port's delay.
    for (WORD at = 0; at < n;) {
        WORD end = at;
        while (end < n && buffer[end] != '\r')
            end++;
        if (end < n)
            end++;
        transmit(lport, buffer + at, static_cast<WORD>(end - at));
        at = end;
        if (p->transmit_delay != 0) {
            exec_task_delay(0, p->transmit_delay);
            comled_update(p->comled_handle, 2000);
        }
    }
    return next;
}

// Starts a burst from get. Under cs_tx.
void burst_start(LPORT lport, AVTK_PORT *p) {
    int left = p->_tx_put - p->_tx_get;
    int burst = left;
    if (!koq_msg_pace) {
        p->_tx_count = 0;
    } else {
        if (p->_tx_count >= p->txmaxchar_count) {
            LeaveCriticalSection(&p->cs_tx);
            exec_mailbox_pend(nullptr, &p->tx_delay, p->txmaxchar_time);
            EnterCriticalSection(&p->cs_tx);
            p->_tx_count = 0;
        }
        int room = p->txmaxchar_count - p->_tx_count;
        burst = left < room ? left : room;
    }
    if (burst < 1) {
        p->_tx_state = AVTXS_IDLE;
        serwalk_mailbox_post(&p->tx_open);
        return;
    }
    p->_tx_state = AVTXS_SENDING;
    int at = p->_tx_get;
    BYTE b = koq_msg_txbuffer[lport][at];
    p->_tx_get++;
    p->_tx_count++;
    p->_tx_bytecount = burst - 1;
    if (!sertx_send(lport, &p->tx_breaks, at == 0, b)) {
        // The line broke under the message: it is dropped whole, the transmitter free.
        p->tx_cut = TRUE;
        p->_tx_get = p->_tx_put.load();
        p->_tx_bytecount = 0;
        p->_tx_state = AVTXS_IDLE;
        serwalk_mailbox_post(&p->tx_open);
        return;
    }
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
}

DWORD avtk_msg_tx_task(USER_PTR arg) {
    LPORT lport = static_cast<LPORT>(arg);
    if (lport >= AVTK_PORTS) {
        report_error(ERR_FATAL, "AVTK transmit task beyond port 12 ");
        return 0;
    }
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    return serport_tx_task_run(p, [&] {
        switch (p->_tx_state) {
        case AVTXS_RDY:
            burst_start(lport, p);
            break;
        case AVTXS_DONE:
            if (p->_tx_get < p->_tx_put) {
                burst_start(lport, p);
            } else {
                // A message that left whole ends the line's outage.
                if (!p->tx_cut)
                    sertx_timeout_over(&p->tx_timeout_said);
                p->_tx_state = AVTXS_IDLE;
                serwalk_mailbox_post(&p->tx_open);
            }
            break;
        default:
            break;
        }
    });
}

void buffer_open(LPORT lport) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    // A paced transmission may take longer than one wait: the transmitter counts as stuck only
    // when a whole wait passed without a byte leaving, so nothing in flight is cut off.
    int sent = -1;
    while (exec_mailbox_pend(nullptr, &p->tx_open, 500) != RET_OK) {
        int now = p->_tx_get;
        if (p->tx_task_no != AVTK_NO_TASK && p->_tx_state != AVTXS_IDLE && now != sent) {
            sent = now;
            continue;
        }
        // The line took nothing (its device gone, say): said once until a message leaves whole.
        sertx_timeout_say(NAME, lport, &p->tx_timeout_said);
        // What still leaves is abandoned, so the two never mix on the line.
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
        break;
    }
    CsHold hold(&p->cs_tx);
    p->_tx_put = p->_tx_get = p->_tx_bytecount = 0;
    p->tx_cut = FALSE;
    p->_tx_state = AVTXS_OPEN;
}

WORD buffer_write(LPORT lport, const char *bytes, WORD n) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    if (n == 0)
        return 0;
    CsHold hold(&p->cs_tx);
    if (p->_tx_put + n > AVTK_TXBUF_SIZE - 1) {
        report_error(ERR_SOFTWARE, "AVTK transmit buffer overflow ");
        return 0;
    }
    memcpy(koq_msg_txbuffer[lport] + p->_tx_put, bytes, n);
    if (debug_port(lport))
        bytes_trace(bytes, n, [](WORD, BYTE c) { return c < 32; });
    p->_tx_put += n;
    if (p->_tx_state == AVTXS_OPEN) {
        p->_tx_state = AVTXS_RDY;
        if (p->tx_task_no == AVTK_NO_TASK) {
            // Nothing would send it: dropped, the transmitter free again.
            p->_tx_put = 0;
            p->_tx_state = AVTXS_IDLE;
            serwalk_mailbox_post(&p->tx_open);
        } else {
            serwalk_mailbox_post(&p->tx_task_rdy);
        }
    }
    return n;
}

void buffer_close(LPORT lport) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    CsHold hold(&p->cs_tx);
    if (p->_tx_state == AVTXS_OPEN) {
        p->_tx_state = AVTXS_IDLE;
        serwalk_mailbox_post(&p->tx_open);
    }
}

// The clear command of a removed display, unless a direct text holds the port.
BOOL avtk_clear_output(LPORT lport, DWORD serial_no) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    {
        CsHold hold(&p->cs_direct_text);
        if (!direct_text_idle(p->koq_direct_text) && !p->koq_direct_text.start)
            return FALSE;
    }
    char command[64];
    WORD n = avtk_clear_command(serial_no, command, sizeof command);
    if (debug_port(lport))
        dbg_printf("\n%s: %02d[deleted]: ", NAME, lport);
    transmit(lport, command, n);
    return TRUE;
}

// One queued removal blanked; TRUE when there was one. The slot holds the serial number.
BOOL avtk_remove_execute(LPORT lport) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    char slot[SERWALK_REMOVE_SIZE] = "";
    bool got = serport_removal_take(p, RM_AVTKHDLR, lport, &cs_removed_koq, &koq_removed, slot);
    if (!got)
        return FALSE;
    DWORD serial = 0;
    memcpy(&serial, slot, sizeof serial);
    avtk_clear_output(lport, serial);
    return TRUE;
}

// Queues the blanking of a display leaving the port. Under the port's write lock.
BOOL avtk_remove_request(LPORT lport, SDVIDX statdev_index) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    device_list_leave(statdev_index);
    serport::removed_purge(p, statdev_index);
    DWORD serial;
    {
        statdev_lockr sd(statdev_index);
        if (!sd)
            return FALSE;
        serial = sd->ipaddress;
    }
    char slot[SERWALK_REMOVE_SIZE] = {};
    memcpy(slot, &serial, sizeof serial);
    CsHold hold(&cs_removed_koq);
    if (!serwalk_remove_put(&koq_removed, serport::removed_ring(p), slot)) {
        report_error(ERR_WARNING, "Too many KOQs removed");
        return FALSE;
    }
    serwalk_mailbox_post(&p->rdy);
    return TRUE;
}

// The serial port, link monitor, options and transmit task. FALSE when the line cannot be
// opened: the task then runs without a transmit task.
BOOL avtk_port_setup(LPORT lport) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    statdev_port_prelock(TRUE);
    lockw_logical_port(RM_AVTKHDLR, lport);
    BOOL opened = lport == COM_UIP || lport == COM_ACO
                      ? AsyncInstallUIP(lport, PS_STD, p->port_format, avtk_msg_intpt, nullptr)
                      : AsyncInstall(lport, PS_STD, p->port_format, avtk_msg_intpt, nullptr);
    if (opened) {
        p->installed = TRUE;
        if (p->comled_handle == NULL_COMLED_HANDLE && comm_led_no(RM_AVTKHDLR, lport) < NUM_LED)
            p->comled_handle = comled_register3(RM_AVTKHDLR, lport, 30000, 0, 0, NAME);
        comm_paramset_register(lport, avtk_msg_paramset_fnc);
        if (!p->registered) {
            statdev_port_register(get_physical_port(RM_AVTKHDLR, lport), HDW_SERIAL);
            p->registered = TRUE;
        }
        {
            CsHold hold(&p->cs_tx);
            p->_tx_put = p->_tx_get = p->_tx_bytecount = 0;
            p->_tx_state = AVTXS_IDLE;
        }
        if (p->tx_task_no == AVTK_NO_TASK) {
            TASKHDL task = exec_task_assign();
            if (task != NULL_TASK) {
                p->tx_task_no = task;
                exec_task_create_ex(task, avtk_msg_tx_task, 4000, 0, 0, 0, lport, 0);
            }
        }
    } else {
        char text[64];
        MySnprintf(text, sizeof text, "%s serial port COM%d cannot be opened ", NAME, lport + 1);
        report_error(ERR_WARNING, text);
    }
    unlockw_logical_port(RM_AVTKHDLR, lport);
    statdev_port_prelock(FALSE);
    if (opened)
        if (const char *text = comm_paramset_request3(lport))
            avtk_msg_paramset_fnc(lport, text);
    return opened;
}

// Gives back what the port holds; only what it took. Under the prelock and the write lock.
void avtk_port_remove(LPORT lport) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    TASKHDL tx = p->tx_task_no;
    if (tx != AVTK_NO_TASK) {
        unlockw_logical_port(RM_AVTKHDLR, lport);
        serwalk_mailbox_post(&p->tx_task_rdy);
        exec_task_delete(tx);
        lockw_logical_port(RM_AVTKHDLR, lport);
        p->tx_task_no = AVTK_NO_TASK;
    }
    {
        CsHold direct(&p->cs_direct_text);
        CsHold changed(&p->cs_changed_koq);
        CsHold fresh(&p->cs_new_koq);
        CsHold evaluate(&p->cs_evaluate);
        if (users_taken(p))
            serport::queues_empty(p);
        direct_text_end(p->koq_direct_text);
        changed_koq_port &= ~(1u << lport);
        p->evaluation_request = FALSE;
    }
    {
        CsHold hold(&cs_removed_koq);
        serwalk_remove_drop(&koq_removed, serport::removed_ring(p));
    }
    if (p->registered) {
        statdev_port_unregister2(get_physical_port(RM_AVTKHDLR, lport), HDW_SERIAL);
        p->registered = FALSE;
    }
    if (p->installed) {
        comm_paramset_unregister(lport);
        if (p->comled_handle != NULL_COMLED_HANDLE) {
            comled_unregister(p->comled_handle);
            p->comled_handle = NULL_COMLED_HANDLE;
        }
        AsyncUninstall(lport);
        p->installed = FALSE;
    }
    {
        CsHold hold(&p->cs_tx);
        p->_tx_put = p->_tx_get = p->_tx_bytecount = 0;
        p->_tx_state = AVTXS_IDLE;
    }
    serwalk_mailbox_drain(&p->tx_open);
    serwalk_mailbox_post(&p->tx_open);
    p->port_format[0] = '\0';
}

void avtk_msg_evaluate(LPORT lport) {
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    {
        CsHold hold(&p->cs_evaluate);
        if (!p->evaluation_request)
            return;
        p->evaluation_request = FALSE;
    }
    serport_evaluation_run(p, lport, RM_AVTKHDLR, AVTK_VALID_MARK, "AVTK device list loops ",
                           [](SDVIDX dev) {
                               if (__tally_single(dev, nullptr, __FILE__, __LINE__) & 0xFFFF) {
                                   avtk_msg_change_post(dev);
                                   tally_sdr_update_request(dev);
                               }
                           });
}

DWORD avtk_msg_task(USER_PTR arg) {
    LPORT lport = static_cast<LPORT>(arg);
    if (lport >= AVTK_PORTS) {
        report_error(ERR_FATAL, "AVTK port task beyond port 12 ");
        return 0;
    }
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    const TASKHDL me = p->task_no;
    avtk_port_setup(lport);
    comled_update(p->comled_handle, 10000);
    cfg_setup_wait();

    // Start-up hold-off: every set-up on the port starts it again.
    if (!porttask_startup_run(
            *p, &AVTK_PORT::koq_startup_time, &p->startup, AVTK_REFRESH_TIME, AVTK_STARTUP_TIME,
            [me] { return exec_task_return(me); }, [p] { comled_update(p->comled_handle, 4000); }))
        return 0;
    std_printf("\n%s: startup done, init all koqs... ", NAME);
    for (bool fresh = true; fresh;) {
        fresh = false;
        lock_logical_port(RM_AVTKHDLR, lport);
        for (int i = 0; i < 5; i++) {
            SDVIDX dev = device_list_rotate(p);
            if (dev != NULL_SDVIDX && !statdev_id_init_flag(dev))
                fresh = true;
        }
        unlock_logical_port(RM_AVTKHDLR, lport);
    }
    std_printf("\n%s: init all koqs done", NAME);

    DWORD refresh_time = AVTK_REFRESH_TIME;
    LONG elapsed = 0;
    int32_t tick = 0;
    exec_elapsed_time(&tick);
    BOOL next_bg = TRUE;
    SDVIDX last = NULL_SDVIDX;
    for (;;) {
        if (exec_task_return(me))
            return 0;
        exec_mailbox_pend(nullptr, &p->rdy, refresh_time);
        comled_update(p->comled_handle, 4000);
        {
            CsHold direct(&p->cs_direct_text);
            CsHold changed(&p->cs_changed_koq);
            if (p->koq_holdoff_time > 0) {
                int left = p->koq_holdoff_time - static_cast<int>(refresh_time);
                p->koq_holdoff_time = static_cast<int16_t>(left < 0 ? 0 : left);
            }
        }
        avtk_msg_evaluate(lport);

        bool busy = false;
        if (direct_text_mode(p)) {
            elapsed = 0;
            exec_elapsed_time(&tick);
        }
        elapsed += exec_elapsed_time(&tick);
        for (;;) {
            SDVIDX dev = NULL_SDVIDX;
            BOOL got = FALSE;
            lock_logical_port(RM_AVTKHDLR, lport);
            {
                CsHold direct(&p->cs_direct_text);
                CsHold changed(&p->cs_changed_koq);
                if (users_taken(p))
                    got = serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_koq,
                                             &dev);
                if (!got)
                    changed_koq_port &= ~(1u << lport);
            }
            bool ours = got && device_on_port(dev, lport);
            unlock_logical_port(RM_AVTKHDLR, lport);
            if (!got)
                break;
            busy = true;
            if (ours) {
                avtk_message_output(lport, dev, FALSE, FALSE);
                last = dev;
            }
        }
        SDRwait_release();
        if (busy)
            continue;

        {
            SDVIDX dev = NULL_SDVIDX;
            lock_logical_port(RM_AVTKHDLR, lport);
            BOOL got = serport::new_take(p, &dev);
            bool ours = got && device_on_port(dev, lport);
            unlock_logical_port(RM_AVTKHDLR, lport);
            if (got) {
                if (ours) {
                    tally_sdr_update_request(dev);
                    avtk_message_output(lport, dev, FALSE, TRUE);
                    last = dev;
                }
                refresh_time = 20;
                continue;
            }
        }
        if (avtk_remove_execute(lport) || direct_text_mode(p))
            continue;
        if (const char *text = comm_paramset_request3(lport))
            avtk_msg_paramset_fnc(lport, text);
        refresh_time = AVTK_REFRESH_TIME;

        bool held_off;
        {
            CsHold hold(&p->cs_changed_koq);
            held_off = p->koq_holdoff_time != 0;
        }
        if (p->background && !held_off && elapsed > AVTK_BACKGROUND_INTERVAL - 1) {
            SDVIDX dev = NULL_SDVIDX;
            lock_logical_port(RM_AVTKHDLR, lport);
            if (next_bg)
                dev = device_list_rotate(p);
            else if (last != NULL_SDVIDX && device_on_port(last, lport))
                dev = last;
            bool ours = dev != NULL_SDVIDX && device_on_port(dev, lport);
            unlock_logical_port(RM_AVTKHDLR, lport);
            if (ours) {
                next_bg = avtk_message_output(lport, dev, TRUE, TRUE);
                last = dev;
            } else {
                next_bg = TRUE;
            }
            elapsed = 0;
        }
        if (serport::changed_waiting(p))
            serwalk_mailbox_post(&p->rdy);

        statdev_port_prelock(TRUE);
        lockw_logical_port(RM_AVTKHDLR, lport);
        bool empty = !users_taken(p) || p->device_list.start == 0xFFFF;
        if (empty)
            avtk_port_remove(lport);
        unlockw_logical_port(RM_AVTKHDLR, lport);
        statdev_port_prelock(FALSE);
        if (empty)
            break;
    }
    lockw_logical_port(RM_AVTKHDLR, lport);
    {
        CsHold changed(&p->cs_changed_koq);
        CsHold fresh(&p->cs_new_koq);
        CsHold evaluate(&p->cs_evaluate);
        if (users_taken(p))
            SDVQ_USER_REMOVE(p->sdv_queue_user);
    }
    p->task_no = AVTK_NO_TASK;
    unlockw_logical_port(RM_AVTKHDLR, lport);
    return 0;
}

} // namespace

void avtk_msg_intpt(WORD lport, WORD type, void *) {
    if (lport >= AVTK_PORTS)
        return;
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    switch (type) {
    case ASYNC_INT_TX:
        if (p->_tx_state != AVTXS_SENDING) {
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            break;
        }
        if (p->_tx_bytecount < 1 || p->_tx_get >= p->_tx_put) {
            p->_tx_state = AVTXS_DONE;
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            serwalk_mailbox_post(&p->tx_task_rdy);
            break;
        }
        {
            BYTE b = koq_msg_txbuffer[lport][p->_tx_get];
            p->_tx_get++;
            p->_tx_bytecount--;
            p->_tx_count++;
            if (!sertx_send(lport, &p->tx_breaks, false, b)) {
                // The rest would reach a reopened line without its start: dropped whole.
                p->tx_cut = TRUE;
                p->_tx_get = p->_tx_put.load();
                p->_tx_bytecount = 0;
                p->_tx_state = AVTXS_DONE;
                AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
                serwalk_mailbox_post(&p->tx_task_rdy);
                break;
            }
        }
        break;
    default:
        // The displays never answer: whatever arrives is read and dropped.
        serport::line_event_read(lport, type);
        break;
    }
}

BOOL avtk_port_running(LPORT lport) {
    return lport < AVTK_PORTS && koq_avtk_ctrl[lport].task_no != AVTK_NO_TASK;
}

BOOL avtk_msg_init() {
    if (!init_done)
        InitializeCriticalSection(&cs_removed_koq, 0);
    serwalk_remove_pool_reset(&koq_removed);
    free_list_reset(last_free, last_top);
    for (AVTK_PORT &p : koq_avtk_ctrl) {
        if (!init_done) {
            for (CRITICAL_SECTION *cs : {&p.cs_new_koq, &p.cs_changed_koq, &p.cs_startup,
                                         &p.cs_direct_text, &p.cs_tx, &p.cs_evaluate})
                InitializeCriticalSection(cs, 0);
            for (MAILBOX *m : {&p.tx_task_rdy, &p.tx_open, &p.tx_delay, &p.rdy, &p.startup})
                exec_mailbox_setup(m);
        }
        p.task_no = p.tx_task_no = AVTK_NO_TASK;
        p.transmit_delay = 0;
        p.txmaxchar_time = 10;
        p.txmaxchar_count = 40;
        p.trans = 0;
        p.background = TRUE;
        p.koq_direct_text = {};
        p.koq_direct_text.device = DIRECT_TEXT_NO_DEVICE;
        p.changed_koq = p.new_koq = p.device_list = p.evaluation_list = {0xFFFF, 0xFFFF};
        p.removed_get = p.removed_count = 0;
        p.comled_handle = NULL_COMLED_HANDLE;
        p.port_format[0] = '\0';
        p.koq_holdoff_time = 0;
        p.koq_startup_time = AVTK_STARTUP_TIME;
        p._tx_put = p._tx_get = p._tx_state = p._tx_bytecount = p._tx_count = 0;
        p.tx_breaks = 0;
        p.tx_timeout_said = FALSE;
        p.tx_cut = FALSE;
        p.evaluation_request = FALSE;
        for (WORD &u : p.sdv_queue_user)
            u = MAX_SDV_QUEUE;
        p.installed = p.registered = FALSE;
        serwalk_mailbox_drain(&p.tx_open);
        serwalk_mailbox_post(&p.tx_open);
    }
    changed_koq_port = 0;
    koq_msg_pace = FALSE;
    memset(avtk_msg_event, 0, sizeof avtk_msg_event);
    init_done = true;
    return TRUE;
}

BOOL avtk_msg_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *, WORD model,
                    DEVIDX statdev_index, BOOL first_device) {
    const char *configured = lport < AVTK_PORTS ? comm_logical_port_format(lport) : nullptr;
    const char *format = configured && *configured ? configured : DEFAULT_FORMAT;
    if (lport == 13) {
        report_error(ERR_WARNING, "Null comm port ignored");
        return TRUE;
    }
    if (lport >= AVTK_PORTS) {
        report_error(ERR_WARNING, "AVTK set-up on a port beyond 12 ");
        return FALSE;
    }
    if (comm_device_conflict(HDW_SERIAL, model, lport)) {
        report_error(ERR_WARNING, "Port conflict");
        return FALSE;
    }
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    lockw_logical_port(RM_AVTKHDLR, lport);
    if (first_device || !users_taken(p)) {
        if (!users_taken(p)) {
            CsHold changed(&p->cs_changed_koq);
            CsHold fresh(&p->cs_new_koq);
            CsHold evaluate(&p->cs_evaluate);
            SDVQ_USER_SETUP(p->sdv_queue_user);
        }
    }
    changed_koq_port &= ~(1u << lport);
    device_list_leave(statdev_index);
    queueSDV_after(p->sdv_queue_user[SDVQ_USER_DEVL], statdev_index, p->device_list.end,
                   &p->device_list);
    statdev_info_set(statdev_index, KOQMSGINFO_QLOC, p->device_list.end);
    statdev_info_set(statdev_index, KOQMSGINFO_LPORT, lport);
    statdev_info_set(statdev_index, KOQMSGINFO_VALID, AVTK_VALID_MARK);
    last_slot_take(statdev_index);
    {
        statdev_lockw sd(statdev_index);
        if (configured && *configured) {
            char name[40];
            MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
            glbvar_printf(name, "%s", configured);
        }
        if (p->port_format[0] == '\0') {
            strncopy2(p->port_format, format, sizeof p->port_format);
        } else if (strcmp(p->port_format, format) != 0) {
            char text[96];
            MySnprintf(text, sizeof text, "%s: port format conflict: (%s,%s) on port %d ", NAME,
                       p->port_format, format, lport);
            report_error(ERR_WARNING, text);
        }
    }
    {
        CsHold hold(&p->cs_startup);
        p->koq_startup_time = AVTK_STARTUP_TIME;
    }
    if (p->task_no == AVTK_NO_TASK) {
        for (MAILBOX *m : {&p->rdy, &p->startup, &p->tx_task_rdy, &p->tx_delay, &p->tx_open})
            serwalk_mailbox_drain(m);
        serwalk_mailbox_post(&p->tx_open);
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            p->task_no = task;
            exec_task_create_ex(task, avtk_msg_task,
                                expression_handler_stack * expression_complexity, 1, 0, 0, lport,
                                0);
        }
    }
    unlockw_logical_port(RM_AVTKHDLR, lport);
    avtk_msg_new_post(statdev_index);
    return TRUE;
}

BOOL avtk_msg_remove(LPORT lport, DEVIDX statdev_index, BOOL) {
    WORD valid = 0, at = 0xFFFF;
    statdev_info_get(statdev_index, KOQMSGINFO_VALID, &valid);
    statdev_info_get(statdev_index, KOQMSGINFO_LPORT, &at);
    if (valid == AVTK_VALID_MARK)
        lport = at;
    if (lport >= AVTK_PORTS) {
        report_error(ERR_WARNING, "AVTK removal on a port beyond 12 ");
        return TRUE;
    }
    lockw_logical_port(RM_AVTKHDLR, lport);
    avtk_remove_request(lport, statdev_index);
    unlockw_logical_port(RM_AVTKHDLR, lport);
    return TRUE;
}

void avtk_msg_change_fnc(LPORT lport, UNIT_TYPE type, MEMIDX) {
    if (lport >= AVTK_PORTS) {
        report_error(ERR_FATAL, "AVTK change beyond port 12 ");
        return;
    }
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    if (type != EXP_NULL)
        return;
    {
        CsHold hold(&p->cs_evaluate);
        p->evaluation_request = TRUE;
    }
    serwalk_mailbox_post(&p->rdy);
}

void avtk_msg_change_post(SDVIDX statdev_index) {
    if ((statdev_index & 0xFFFF) > 0xCFFF) {
        report_error(ERR_FATAL, "AVTK status device index beyond 0xCFFF ");
        return;
    }
    LPORT lport = posted_lport(statdev_index, "change");
    if (lport >= AVTK_PORTS)
        return;
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    if (!serport::change_queue(p, statdev_index, [&] {
            changed_koq_port |= 1u << lport;
            p->koq_holdoff_time = AVTK_HOLDOFF_TIME;
        }))
        return;
    serwalk_mailbox_post(&p->rdy);
}

void avtk_msg_new_post(SDVIDX statdev_index) {
    LPORT lport = posted_lport(statdev_index, "new display");
    if (lport >= AVTK_PORTS)
        return;
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    if (!serport::new_queue(p, statdev_index))
        return;
    serwalk_mailbox_post(&p->rdy);
}

BOOL avtk_msg_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, PPORT pport,
                                 SDVIDX statdev_index) {
    if (display_type != EXP_STATDEV || statdev_model(sd_type) != RM_AVTKHDLR)
        return TRUE;
    LPORT lport = _get_logical_port(RM_AVTKHDLR, pport, FALSE);
    if (lport >= AVTK_PORTS) {
        report_error(ERR_WARNING, "AVTK: evaluation for a display on no port ");
        return TRUE;
    }
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    if (p->task_no == AVTK_NO_TASK)
        return TRUE;
    if (!serport::evaluation_queue(p, statdev_index, [&] { p->evaluation_request = TRUE; }))
        return TRUE;
    serwalk_mailbox_post(&p->rdy);
    return TRUE;
}

void avtk_direct_text_setup(SDVIDX statdev_index, LPORT lport, const char *text) {
    if (lport >= AVTK_PORTS || text == nullptr)
        return;
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    if (strcmp(text, "***SSN1") == 0 || strcmp(text, "***SSN0") == 0) {
        statdev_flag_global_update(SDF_CONSOLE_SHOWSN, text[6] == '1');
        statdev_text_global_refresh_request();
    } else {
        CsHold hold(&p->cs_direct_text);
        direct_text_put(p->koq_direct_text, statdev_index, text);
    }
    statdev_change_post(statdev_index, 1);
}

void avtk_msg_paramset_fnc(LPORT lport, const char *text) {
    if (lport >= AVTK_PORTS || text == nullptr || strncmp(text, "AVTK:", 5) != 0)
        return;
    AVTK_PORT *p = &koq_avtk_ctrl[lport];
    if (p->task_no == AVTK_NO_TASK)
        return;
    const char *at = text + 5;
    for (;;) {
        const char *eq = strchr(at, '=');
        if (eq == nullptr || eq == at || eq - at > 40)
            break;
        char name[41];
        memcpy(name, at, static_cast<size_t>(eq - at));
        name[eq - at] = '\0';
        const char *v = eq + 1;
        if (*v < '0' || *v > '9')
            break;
        unsigned long value = 0;
        while (*v >= '0' && *v <= '9') {
            if (value < 100000000ul)
                value = value * 10 + static_cast<unsigned long>(*v - '0');
            v++;
        }
        char variable[40];
        auto publish = [&](const char *form) {
            MySnprintf(variable, sizeof variable, form, lport);
            glbvar_printf(variable, "%d", static_cast<int>(value));
        };
        if (strcasecmp(name, "txdelay") == 0) {
            if (value >= 1 && value <= 160) {
                {
                    CsHold hold(&p->cs_tx);
                    p->txmaxchar_time = static_cast<WORD>(value);
                }
                koq_msg_pace = TRUE;
                publish("_READVAR_AVTKTXDELAY-%02d");
                dbg_printf("\n%s: txchar_delay=%d for port %d", NAME, p->txmaxchar_time, lport);
            } else {
                dbg_printf("\n%s: txchar_delay=%d for port %d (new value %d ignored) ", NAME,
                           p->txmaxchar_time, lport, static_cast<int>(value));
            }
        } else if (strcasecmp(name, "txcount") == 0) {
            if (value >= 1 && value <= 0xFFFF) {
                {
                    CsHold hold(&p->cs_tx);
                    p->txmaxchar_count = static_cast<WORD>(value);
                }
                koq_msg_pace = TRUE;
                publish("_READVAR_AVTKTXCOUNT-%02d");
                dbg_printf("\n%s: txchar_count=%d for port %d ", NAME, p->txmaxchar_count, lport);
            } else {
                dbg_printf("\n%s: txchar_count=%d for port %d (new value %d ignored) ", NAME,
                           p->txmaxchar_count, lport, static_cast<int>(value));
            }
        } else if (strcasecmp(name, "transmit_delay") == 0) {
            p->transmit_delay = static_cast<WORD>(value);
            publish("_READVAR_AVTKTRNDLY-%02d");
            dbg_printf("\n%s: transmit_delay=%d for port %d ", NAME, p->transmit_delay.load(),
                       lport);
        } else if (strcasecmp(name, "transparency") == 0) {
            p->trans = static_cast<BYTE>(value);
            publish("_READVAR_AVTKTRANSP-%02d");
            dbg_printf("\n%s: transparency=%d for port %d ", NAME, p->trans.load(), lport);
        } else if (strcasecmp(name, "background") == 0) {
            p->background = value != 0;
            publish("_READVAR_AVTKBGND-%02d");
            dbg_printf("\n%s: background=%s for port %d ", NAME, p->background ? "on" : "off",
                       lport);
        } else {
            dbg_printf("\n%s: paramset name %s unrecognized ", NAME, name);
        }
        if (*v != ';')
            break;
        at = v + 1;
    }
}

void avtk_bind() {
    COMM_HANDLERS row = {};
    row.init = avtk_msg_init;
    row.setup = avtk_msg_setup;
    row.remove = avtk_msg_remove;
    row.register_port = [](PPORT, WORD, BOOL, COMM_INIT_FNC) {};
    row.lock = [](BOOL) {};
    row.change = avtk_msg_change_fnc;
    row.kept_ports = TRUE; // its port set-up takes COM1 and COM13 while free
    comm_model_driver_register(RM_AVTKHDLR, row);
    STATDEV_TYPE_ENTRIES entries = {};
    entries.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        avtk_msg_change_post(statdev_index);
    };
    entries.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                                    SDVIDX statdev_index, const char *, int) {
        return avtk_msg_evaluation_request(unit_type, type, pport, statdev_index);
    };
    entries.direct_text = avtk_direct_text_setup;
    statdev_type_entries_register(SD_KOQ_AVTK, &entries);
    conrpt_text_copy_register(
        SD_KOQ_AVTK, [](WORD port, char *out, WORD room, const char *text, DWORD) {
            return avtk_text_copy(port, out, text, static_cast<WORD>(room + 1));
        });
}
