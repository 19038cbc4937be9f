// The serial status-write engine: device set-up and removal on a logical serial port, the port
// task (start-up delay, id pass, evaluation, changed and new devices, removals, idle step), the
// direct-text channel and the byte-by-byte transmitter. Each display family passes its own
// state and constant driver table; everything here is shared by the families.
#include "writers/displays/serial_status_write.h"

#include <cstring>

#include <unistd.h>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "core/folders.h"
#include "exec/report.h"
#include "memory/sdvalloc.h"
#include "statdev/dispatch.h"
#include "statdev/ids.h"
#include "statdev/info.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "tally/sdvtally.h"
#include "tally/task.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "writers/devlist.h"
#include "writers/serport.h"
#include "writers/serwalk.h"

namespace {

constexpr DWORD REFRESH_TIME = 250;        // the task's normal wait
constexpr DWORD NEW_DEVICE_WAIT = 20;      // the wait after a new device was sent
constexpr int16_t STARTUP_TIME = 10000;    // start-up delay after the last device set-up
constexpr int16_t HOLDOFF_TIME = 1000;     // idle step held off after a change post
constexpr LONG BACKGROUND_INTERVAL = 1000; // the change window
constexpr DWORD TX_TIMEOUT = 1000;         // wait for the previous frame to leave
constexpr LONG INSTALL_RETRY = 10000;      // a port that would not open is tried again

// A warning that begins with the family's tag.
#define SERSTW_WARN(d, format, ...)                                                                \
    do {                                                                                           \
        char warn_text_[200];                                                                      \
        MySnprintf(warn_text_, sizeof warn_text_, "%s" format, (d)->tag, ##__VA_ARGS__);           \
        report_error(ERR_WARNING, warn_text_);                                                     \
    } while (0)

BOOL users_taken(const SERSTW_PORT *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

// The logical port a device's physical port stands for; 0xFFFF (warned) when none.
LPORT device_lport(const SERSTW_DRIVER *d, SDVIDX statdev_index) {
    PPORT pport;
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return 0xFFFF;
        pport = sdv->physical_port;
    }
    LPORT lport = _get_logical_port(d->model, pport, FALSE);
    if (lport >= SERSTW_PORTS) {
        SERSTW_WARN(d, "no logical port for physical port %d ", pport);
        return 0xFFFF;
    }
    return lport;
}

// Takes the device off the device list it stands on, by its info words.
void device_list_leave(SERSTW_STATE *s, SDVIDX statdev_index) {
    WORD qloc = 0xFFFF, lport = 0xFFFF;
    if (!serport::device_mark_take(statdev_index, s->driver->signature, &qloc, &lport))
        return;
    if (lport >= SERSTW_PORTS)
        return;
    SERSTW_PORT *p = &s->port[lport];
    lockw_logical_port(s->driver->model, lport);
    SDVIDX held = SERSTW_NO_DEVICE;
    if (users_taken(p)) {
        WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
        queueSDV_forward(user, &held, qloc);
        if (held == statdev_index)
            unqueueSDV(user, nullptr, qloc, &p->device_list);
    }
    unlockw_logical_port(s->driver->model, lport);
}

// Waits for the frame in flight to leave; the transmitter is free when this returns. A wait
// that runs out while the callback kept sending was on a line that takes output (just reopened,
// or slow) and goes on; one that runs out without a byte sent gives the frame up, under the
// transmit lock, so that none of it follows. A line that stops taking output is reported once
// per outage (a frame that leaves whole ends it). Never called with the port lock held: the
// wait would hold up every record and global refresh that needs the port as long as the line
// stays stopped.
void transmitter_wait(SERSTW_STATE *s, LPORT lport) {
    SERSTW_PORT *p = &s->port[lport];
    // A frame is at most a buffer long; a ready post left by a frame given up costs one more.
    for (int waits = 0; waits <= SERSTW_TXBUF_SIZE + 1; waits++) {
        DWORD sent;
        {
            std::lock_guard<std::mutex> hold(p->tx_lock);
            if (p->tx_put == 0)
                return;
            sent = p->tx_sent;
        }
        BOOL posted = exec_mailbox_pend(nullptr, &p->tx_rdy, TX_TIMEOUT) != EXEC_RET_TIMEOUT;
        std::lock_guard<std::mutex> hold(p->tx_lock);
        if (p->tx_put == 0)
            return;
        if (posted || p->tx_sent != sent)
            continue;
        break;
    }
    {
        std::lock_guard<std::mutex> hold(p->tx_lock);
        p->tx_bytecount = 0;
        p->tx_put = 0;
    }
    if (!p->tx_stalled.exchange(TRUE)) {
        // A line that takes nothing is the device's or the cable's doing: a warning.
        char text[80];
        MySnprintf(text, sizeof text, "%sKOQ transmit timeout on COM%d\n", s->driver->tag,
                   lport + 1);
        report_error(ERR_WARNING, text);
    }
}

// Hands a frame to the transmitter once the previous one is out (or abandoned): the first byte
// is sent here, the callback thread sends the rest. The length handed over, 0 when the port is
// not open. Not with the port lock held (see transmitter_wait).
WORD frame_send(SERSTW_STATE *s, LPORT lport, const BYTE *bytes, WORD length) {
    SERSTW_PORT *p = &s->port[lport];
    if (length == 0 || !p->installed)
        return 0;
    if (length > SERSTW_TXBUF_SIZE)
        length = SERSTW_TXBUF_SIZE;
    transmitter_wait(s, lport);
    {
        std::lock_guard<std::mutex> hold(p->tx_lock);
        memcpy(p->txbuf, bytes, length);
        p->tx_put = length;
        p->tx_bytecount = length - 1;
        p->tx_get = 1;
        p->tx_breaks = comasync_line_breaks(lport);
        AsyncSendChar(lport, p->txbuf[0]);
    }
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    return length;
}

// Every display of the port is queued as changed, so that each is sent its text again. The
// caller holds the port lock.
void all_changed(SERSTW_PORT *p) {
    CsHold hold(&p->cs_changed_koq);
    if (users_taken(p)) {
        SDVIDX dev = SERSTW_NO_DEVICE;
        MEMIDX at = p->device_list.start;
        while (at != 0xFFFF) {
            MEMIDX next = queueSDV_forward(p->sdv_queue_user[SDVQ_USER_DEVL], &dev, at);
            serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], dev, &p->changed_koq);
            at = next;
        }
    }
    serwalk_mailbox_post(&p->rdy);
}

// Builds one device's update, or its share of the direct-text channel, into frame (at least
// SERSTW_FRAME_MAX bytes); its length, 0 when nothing is to be sent. The caller holds the port
// lock and sends the frame after releasing it.
WORD message_build(SERSTW_STATE *s, LPORT lport, SDVIDX statdev_index, BYTE *frame) {
    const SERSTW_DRIVER *d = s->driver;
    SERSTW_PORT *p = &s->port[lport];
    // A device queued by another thread after its removal left the queues may be gone; under
    // the port lock it cannot go while it is read here.
    if (!sdvalloc_device_in_use(statdev_index))
        return 0;
    char work[SERSTW_DIRECT_TEXT + 1] = "";
    BOOL direct_mode = FALSE, direct_send = FALSE, released = FALSE;
    {
        CsHold hold(&p->cs_direct_text);
        SERSTW_DIRECT_TEXT_CTL &dt = p->direct;
        if (dt.device != SERSTW_NO_DEVICE) {
            direct_mode = TRUE;
            if (dt.device == statdev_index) {
                dt.start = FALSE;
                if (dt.get < dt.put) {
                    WORD n = static_cast<WORD>(dt.put - dt.get);
                    memcpy(work, dt.text + dt.get, n);
                    work[n] = '\0';
                    dt.get = dt.put;
                    direct_send = TRUE;
                }
                if (dt.get == dt.put) {
                    dt.get = dt.put = 0;
                    if (dt.stop) {
                        dt.stop = FALSE;
                        dt.device = SERSTW_NO_DEVICE;
                        released = TRUE;
                    }
                }
            }
        }
    }
    WORD length = 0;
    if (direct_send) {
        // A direct text is an update of its own display, never raw bytes on the bus.
        length = d->form(statdev_index, work, 0, frame, SERSTW_FRAME_MAX);
    }
    if (released) {
        statdev_id_global_refresh_request();
        // The port's other displays stayed silent meanwhile: each shows its text again.
        all_changed(p);
    }
    if (direct_mode)
        return length;
    static thread_local SERSTW_UPDATE update;
    char text[STATDEV_TEXT_SIZE];
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return 0;
        memcpy(text, sdv->text[1], sizeof text);
    }
    text[sizeof text - 1] = '\0';
    d->parse(text, &update);
    return d->form(statdev_index, update.text, update.tally, frame, SERSTW_FRAME_MAX);
}

void pace(const SERSTW_DRIVER *d) {
    if (d->pace_ms)
        exec_task_delay(0, d->pace_ms);
}

// Opens the serial port and takes what a running port holds: link monitor, registry entry.
BOOL port_setup(SERSTW_STATE *s, LPORT lport) {
    const SERSTW_DRIVER *d = s->driver;
    SERSTW_PORT *p = &s->port[lport];
    statdev_port_prelock(TRUE);
    lockw_logical_port(d->model, lport);
    exec_elapsed_time(&p->install_stamp);
    BOOL ok = AsyncInstall(lport, PS_STD, p->port_format, d->intpt, nullptr);
    if (!ok) {
        if (!p->install_warned)
            SERSTW_WARN(d, "serial port COM%d cannot be opened, trying again ", lport + 1);
        p->install_warned = TRUE;
    } else {
        p->installed = TRUE;
        p->install_warned = FALSE;
        if (p->comled_handle == NULL_COMLED_HANDLE)
            p->comled_handle = comled_register3(d->model, lport, 4000, 0, 0, d->comled_name);
        if (!p->registered) {
            statdev_port_register(get_physical_port(d->model, lport), HDW_SERIAL);
            p->registered = TRUE;
        }
        p->tx_put = p->tx_get = p->tx_bytecount = 0;
    }
    unlockw_logical_port(d->model, lport);
    statdev_port_prelock(FALSE);
    return ok;
}

// Whether the port's device is there to be opened. The serial layer warns on every install
// that fails, so a retry looks first and stays quiet while the device is missing.
BOOL device_present(SERSTW_STATE *s, LPORT lport) {
    char path[FOLDER_MAX];
    exec_elapsed_time(&s->port[lport].install_stamp);
    return comasync_port_path(lport, path, sizeof path) && access(path, R_OK | W_OK) == 0;
}

// Gives back what the port holds; only what port setup made is undone.
void port_remove(SERSTW_STATE *s, LPORT lport) {
    const SERSTW_DRIVER *d = s->driver;
    SERSTW_PORT *p = &s->port[lport];
    lockw_logical_port(d->model, lport);
    {
        CsHold direct(&p->cs_direct_text);
        CsHold changed(&p->cs_changed_koq);
        CsHold fresh(&p->cs_new_koq);
        CsHold evaluate(&p->cs_evaluate);
        if (users_taken(p)) {
            serport::queues_empty(p);
            serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_DEVL], &p->device_list);
            SDVQ_USER_REMOVE(p->sdv_queue_user);
        }
        p->direct = {};
        p->direct.device = SERSTW_NO_DEVICE;
    }
    {
        CsHold hold(&s->cs_removed_koq);
        while (p->removed_count) {
            s->remove_free[s->remove_top++] = p->removed[p->removed_get];
            p->removed_get = static_cast<WORD>((p->removed_get + 1) % SERSTW_REMOVE_SLOTS);
            p->removed_count--;
        }
        p->removed_get = 0;
    }
    if (p->registered) {
        statdev_port_unregister(get_physical_port(d->model, lport), HDW_SERIAL);
        p->registered = FALSE;
    }
    if (p->comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(p->comled_handle);
        p->comled_handle = NULL_COMLED_HANDLE;
    }
    if (p->installed) {
        AsyncUninstall(lport);
        p->installed = FALSE;
    }
    p->install_warned = FALSE;
    p->port_format[0] = '\0';
    p->tx_put = p->tx_get = p->tx_bytecount = 0;
    p->tx_stalled = FALSE;
    p->tx_cut = FALSE;
    unlockw_logical_port(d->model, lport);
}

// Works off the evaluation list: each device evaluated once, its change posted.
void single_evaluate(SERSTW_STATE *s, LPORT lport) {
    SERSTW_PORT *p = &s->port[lport];
    for (;;) {
        SDVIDX dev;
        {
            CsHold hold(&p->cs_evaluate);
            if (!users_taken(p))
                return;
            WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
            queueSDV_lockw(user);
            BOOL got = serwalk_queue_take(user, &p->evaluation_list, &dev);
            queueSDV_unlockw(user);
            if (!got)
                return;
        }
        // An evaluation requested just as the device went (see message_build) is dropped.
        if (!sdvalloc_device_in_use(dev))
            continue;
        DWORD change = __tally_single(dev, nullptr, __FILE__, __LINE__);
        if (change & 0xFFFF) {
            serstw_change_post(s, dev);
            tally_sdr_update_request(dev);
        }
    }
}

// One removal consumed: its blank update goes out. TRUE when there was one.
BOOL remove_execute(SERSTW_STATE *s, LPORT lport) {
    SERSTW_PORT *p = &s->port[lport];
    BYTE blank[SERSTW_REMOVE_SIZE];
    WORD length = 0;
    BOOL consumed = FALSE;
    lock_logical_port(s->driver->model, lport);
    {
        CsHold hold(&s->cs_removed_koq);
        if (p->removed_count) {
            WORD slot = p->removed[p->removed_get];
            p->removed_get = static_cast<WORD>((p->removed_get + 1) % SERSTW_REMOVE_SLOTS);
            p->removed_count--;
            length = s->remove_length[slot];
            memcpy(blank, s->remove_slot[slot], length);
            s->remove_free[s->remove_top++] = slot;
            consumed = TRUE;
        }
    }
    unlock_logical_port(s->driver->model, lport);
    if (consumed)
        frame_send(s, lport, blank, length);
    return consumed;
}

// Moves the head of the device list to its tail; the head device, SERSTW_NO_DEVICE when empty.
SDVIDX device_list_rotate(SERSTW_PORT *p) {
    return devlist_rotate(p->sdv_queue_user[SDVQ_USER_DEVL], p->device_list);
}

// Tells the console report task that this sender is done.
void release_senders() {
    SDRwait_release();
}

BOOL device_list_empty(const SERSTW_PORT *p) {
    return p->device_list.start == 0xFFFF;
}

} // namespace

BOOL serstw_token(const char *text, const char *name, int32_t *number, WORD *length) {
    size_t n = strlen(name);
    if (strncmp(text, name, n) != 0 || text[n] != '(')
        return FALSE;
    const char *at = text + n + 1;
    int64_t value = 0;
    WORD digits = 0;
    while (*at >= '0' && *at <= '9') {
        if (++digits > 29)
            return FALSE;
        value = value * 10 + (*at - '0');
        if (value > INT32_MAX)
            value = INT32_MAX;
        at++;
    }
    if (digits == 0 || *at != ')')
        return FALSE;
    *number = static_cast<int32_t>(value);
    *length = static_cast<WORD>(at + 1 - text);
    return TRUE;
}

BOOL serstw_init(SERSTW_STATE *s, const SERSTW_DRIVER *driver) {
    s->driver = driver;
    InitializeCriticalSection(&s->cs_removed_koq, 0);
    free_list_reset(s->remove_free, s->remove_top);
    for (SERSTW_PORT &p : s->port) {
        InitializeCriticalSection(&p.cs_new_koq, 0);
        InitializeCriticalSection(&p.cs_changed_koq, 0);
        InitializeCriticalSection(&p.cs_startup, 0);
        InitializeCriticalSection(&p.cs_direct_text, 0);
        InitializeCriticalSection(&p.cs_evaluate, 0);
        exec_mailbox_setup(&p.tx_rdy);
        exec_mailbox_setup(&p.rdy);
        exec_mailbox_setup(&p.startup);
        p.direct = {};
        p.direct.device = SERSTW_NO_DEVICE;
        p.task_no = SERSTW_NO_TASK;
        p.evaluation_list = p.changed_koq = p.new_koq = p.device_list = {0xFFFF, 0xFFFF};
        p.removed_get = p.removed_count = 0;
        p.comled_handle = NULL_COMLED_HANDLE;
        p.registered = p.installed = p.install_warned = FALSE;
        p.install_stamp = 0;
        p.port_format[0] = '\0';
        p.holdoff_time = 0;
        p.startup_time = STARTUP_TIME;
        p.tx_put = p.tx_get = p.tx_bytecount = 0;
        p.tx_breaks = 0;
        p.tx_sent = 0;
        p.tx_stalled = FALSE;
        p.evaluation_request = FALSE;
        for (WORD &u : p.sdv_queue_user)
            u = MAX_SDV_QUEUE;
    }
    return TRUE;
}

BOOL serstw_setup(SERSTW_STATE *s, LPORT lport, DEVIDX statdev_index) {
    const SERSTW_DRIVER *d = s->driver;
    if (lport >= SERSTW_PORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    if (comm_device_conflict(HDW_SERIAL, d->model, lport)) {
        SERSTW_WARN(d, "Port conflict");
        return FALSE;
    }
    SERSTW_PORT *p = &s->port[lport];
    lockw_logical_port(d->model, lport);
    const char *configured = comm_logical_port_format(lport);
    char format[20];
    if (configured && *configured) {
        strncopy_d(format, configured, sizeof format - 1, 0, COMM_ASYNC_FORMAT_SIZE);
        char name[40];
        MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
        set_variable(NULL_HASH_HDL, 2, name, format);
    } else {
        strncopy_d(format, d->default_format, sizeof format - 1, 0, strlen(d->default_format) + 1);
    }
    if (p->port_format[0] == '\0') {
        strncopy_d(p->port_format, format, sizeof p->port_format - 1, 0, sizeof format);
    } else if (strcmp(p->port_format, format) != 0) {
        SERSTW_WARN(d, "KOQ port format conflict: (%s,%s) on port %d ", p->port_format, format,
                    lport);
    }
    {
        CsHold hold(&p->cs_startup);
        p->startup_time = STARTUP_TIME;
    }
    if (!users_taken(p)) {
        CsHold changed(&p->cs_changed_koq);
        CsHold fresh(&p->cs_new_koq);
        CsHold evaluate(&p->cs_evaluate);
        SDVQ_USER_SETUP(p->sdv_queue_user);
    }
    if (p->task_no == SERSTW_NO_TASK) {
        serwalk_mailbox_drain(&p->rdy);
        serwalk_mailbox_drain(&p->startup);
        serwalk_mailbox_drain(&p->tx_rdy);
        TASKHDL task = exec_task_assign();
        if (task == NULL_TASK) {
            SERSTW_WARN(d, "no task for port %d, device refused ", lport);
            if (device_list_empty(p)) {
                CsHold changed(&p->cs_changed_koq);
                CsHold fresh(&p->cs_new_koq);
                CsHold evaluate(&p->cs_evaluate);
                SDVQ_USER_REMOVE(p->sdv_queue_user);
                p->port_format[0] = '\0';
            }
            unlockw_logical_port(d->model, lport);
            return FALSE;
        }
        p->task_no = task;
        exec_task_create_ex(task, d->task, EXPRESSION_TASK_STACK, 1, 0, 0, lport, 0);
    }
    device_list_leave(s, statdev_index);
    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    serwalk_queue_append(user, statdev_index, &p->device_list);
    statdev_info_set(statdev_index, KOQMSGINFO_VALID, d->signature);
    statdev_info_set(statdev_index, KOQMSGINFO_QLOC, p->device_list.end);
    statdev_info_set(statdev_index, KOQMSGINFO_LPORT, lport);
    serstw_new_post(s, statdev_index);
    unlockw_logical_port(d->model, lport);
    return TRUE;
}

BOOL serstw_remove(SERSTW_STATE *s, LPORT, DEVIDX statdev_index) {
    const SERSTW_DRIVER *d = s->driver;
    device_list_leave(s, statdev_index);
    LPORT lport = device_lport(d, statdev_index);
    if (lport == 0xFFFF)
        return TRUE;
    SERSTW_PORT *p = &s->port[lport];
    // Nor does it wait in the port's other queues: the task would take a device that is gone
    // by the time it builds its frame.    // A direct text it owned ends with it, and the port's
    // other displays show their texts again, as when the channel is released.
    lockw_logical_port(d->model, lport);
    if (users_taken(p)) {
        {
            CsHold direct(&p->cs_direct_text);
            CsHold changed(&p->cs_changed_koq);
            serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_koq,
                                statdev_index);
            if (p->direct.device == statdev_index) {
                p->direct = {};
                p->direct.device = SERSTW_NO_DEVICE;
                SDVIDX dev = SERSTW_NO_DEVICE;
                for (MEMIDX at = p->device_list.start; at != 0xFFFF;) {
                    MEMIDX next = queueSDV_forward(p->sdv_queue_user[SDVQ_USER_DEVL], &dev, at);
                    serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], dev,
                                         &p->changed_koq);
                    at = next;
                }
                serwalk_mailbox_post(&p->rdy);
            }
        }
        {
            CsHold fresh(&p->cs_new_koq);
            serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], &p->new_koq, statdev_index);
        }
        CsHold evaluate(&p->cs_evaluate);
        WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
        queueSDV_lockw(user);
        serwalk_queue_purge(user, &p->evaluation_list, statdev_index);
        queueSDV_unlockw(user);
    }
    unlockw_logical_port(d->model, lport);
    if (p->task_no == SERSTW_NO_TASK)
        return TRUE; // the port is closed: nothing to blank
    // The display is blanked once its removal is consumed; its id and section are known now.
    BYTE blank[SERSTW_REMOVE_SIZE];
    WORD length = d->form(statdev_index, "", 0, blank, sizeof blank);
    {
        CsHold hold(&s->cs_removed_koq);
        if (s->remove_top == 0) {
            char text[60];
            MySnprintf(text, sizeof text, "%sToo many KOQs removed", d->remove_tag);
            report_error(ERR_WARNING, text);
            return TRUE;
        }
        WORD slot = s->remove_free[--s->remove_top];
        memcpy(s->remove_slot[slot], blank, length);
        s->remove_length[slot] = static_cast<BYTE>(length);
        p->removed[(p->removed_get + p->removed_count) % SERSTW_REMOVE_SLOTS] = slot;
        p->removed_count++;
    }
    serwalk_mailbox_post(&p->rdy);
    return TRUE;
}

void serstw_change_fnc(SERSTW_STATE *s, LPORT lport) {
    if (lport >= SERSTW_PORTS)
        return;
    SERSTW_PORT *p = &s->port[lport];
    {
        CsHold hold(&p->cs_evaluate);
        p->evaluation_request = TRUE;
    }
    serwalk_mailbox_post(&p->rdy);
}

void serstw_change_post(SERSTW_STATE *s, SDVIDX statdev_index) {
    LPORT lport = device_lport(s->driver, statdev_index);
    if (lport == 0xFFFF)
        return;
    SERSTW_PORT *p = &s->port[lport];
    if (!serport::change_queue(p, statdev_index, [&] { p->holdoff_time = HOLDOFF_TIME; }))
        return;
    serwalk_mailbox_post(&p->rdy);
}

void serstw_new_post(SERSTW_STATE *s, SDVIDX statdev_index) {
    LPORT lport = device_lport(s->driver, statdev_index);
    if (lport == 0xFFFF)
        return;
    SERSTW_PORT *p = &s->port[lport];
    if (!serport::new_queue(p, statdev_index))
        return;
    serwalk_mailbox_post(&p->rdy);
}

BOOL serstw_evaluation_request(SERSTW_STATE *s, UNIT_TYPE unit_type, SDTYPE type, PPORT pport,
                               SDVIDX statdev_index) {
    const SERSTW_DRIVER *d = s->driver;
    if (unit_type != EXP_STATDEV || type != d->type)
        return TRUE;
    LPORT lport = _get_logical_port(d->model, pport, FALSE);
    if (lport >= SERSTW_PORTS)
        return TRUE;
    SERSTW_PORT *p = &s->port[lport];
    if (p->task_no == SERSTW_NO_TASK)
        return TRUE;
    if (!serport::evaluation_queue(p, statdev_index, [] {}))
        return TRUE;
    serwalk_mailbox_post(&p->rdy);
    return TRUE;
}

void serstw_direct_text_setup(SERSTW_STATE *s, SDVIDX statdev_index, LPORT lport,
                              const char *text) {
    if (lport >= SERSTW_PORTS || !text)
        return;
    SERSTW_PORT *p = &s->port[lport];
    // The global updates lock every device and port: never inside the channel's section.
    if (strcmp(text, "***SSN1") == 0 || strcmp(text, "***SSN0") == 0) {
        statdev_flag_global_update(SDF_CONSOLE_SHOWSN, text[6] == '1');
        statdev_text_global_refresh_request();
    } else {
        CsHold hold(&p->cs_direct_text);
        SERSTW_DIRECT_TEXT_CTL &dt = p->direct;
        if (*text == '\0') {
            if (dt.device != SERSTW_NO_DEVICE)
                dt.stop = TRUE;
        } else {
            if (dt.device != statdev_index) {
                dt.start = TRUE;
                dt.stop = FALSE;
                dt.device = statdev_index;
                dt.put = dt.get = 0;
            }
            size_t room = SERSTW_DIRECT_TEXT - dt.put;
            size_t n = strnlen(text, room);
            memcpy(dt.text + dt.put, text, n);
            dt.put = static_cast<WORD>(dt.put + n);
            dt.text[dt.put] = '\0';
        }
    }
    statdev_change_post(statdev_index, 1);
}

void serstw_intpt(SERSTW_STATE *s, LPORT lport, WORD type) {
    if (lport >= SERSTW_PORTS)
        return;
    SERSTW_PORT *p = &s->port[lport];
    switch (type) {
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(lport, PSR_FLOW);
        break;
    case ASYNC_INT_TX: {
        std::lock_guard<std::mutex> hold(p->tx_lock);
        // The line broke since the frame began (its device reopened after a hang-up, or bytes
        // of it were dropped): the rest would arrive headless, and the frame may be older
        // than the display's text now, so it is dropped whole and the task sends every
        // display its latest text: the line's first frame since is never an older one.
        DWORD breaks = comasync_line_breaks(lport);
        if (p->tx_put > 0 && breaks != p->tx_breaks) {
            p->tx_breaks = breaks;
            p->tx_put = 0;
            p->tx_bytecount = 0;
            p->tx_cut = TRUE;
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            serwalk_mailbox_post(&p->tx_rdy);
            serwalk_mailbox_post(&p->rdy);
            break;
        }
        if (p->tx_bytecount < 1) {
            // A frame that left whole ends an outage; one given up (tx_put 0) does not.
            if (p->tx_put > 0)
                p->tx_stalled = FALSE;
            p->tx_put = 0;
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            serwalk_mailbox_post(&p->tx_rdy);
        } else {
            p->tx_bytecount--;
            p->tx_sent++;
            int at = p->tx_get++;
            if (at >= 0 && at < SERSTW_TXBUF_SIZE)
                AsyncSendChar(lport, p->txbuf[at]);
        }
        break;
    }
    case ASYNC_INT_RX: {
        BYTE byte;
        AsyncReceiveChar(lport, &byte);
        break;
    }
    default:
        AsyncGetPortStatus(lport, PSR_ERROR);
        break;
    }
}

DWORD serstw_task(SERSTW_STATE *s, LPORT lport) {
    const SERSTW_DRIVER *d = s->driver;
    SERSTW_PORT *p = &s->port[lport];
    const TASKHDL me = p->task_no;
    port_setup(s, lport);
    comled_update(p->comled_handle, 10000);
    cfg_setup_wait();
    for (;;) {
        exec_mailbox_pend(nullptr, &p->startup, REFRESH_TIME);
        exec_task_return(me);
        comled_update(p->comled_handle, 4000);
        CsHold hold(&p->cs_startup);
        p->startup_time = static_cast<int16_t>(p->startup_time - REFRESH_TIME);
        if (p->startup_time < 1)
            break;
    }
    serwalk_mailbox_post(&p->tx_rdy);

    // Id pass: every device is marked (and sent, where the family does) before normal running.
    // Each frame is built under the port lock and sent after it, as everywhere in the task.
    BYTE frame[SERSTW_FRAME_MAX];
    BOOL busy;
    do {
        busy = FALSE;
        comled_update(p->comled_handle, 4000);
        for (int i = 0; i < 4; i++) {
            WORD length = 0;
            lock_logical_port(d->model, lport);
            BOOL empty = device_list_empty(p);
            if (!empty) {
                SDVIDX dev = SERSTW_NO_DEVICE;
                queueSDV_forward(p->sdv_queue_user[SDVQ_USER_DEVL], &dev, p->device_list.start);
                if (!statdev_id_init_flag(dev)) {
                    if (d->id_pass_outputs)
                        length = message_build(s, lport, dev, frame);
                    busy = TRUE;
                }
                device_list_rotate(p);
            }
            unlock_logical_port(d->model, lport);
            if (empty)
                break;
            if (length) {
                frame_send(s, lport, frame, length);
                pace(d);
            }
        }
        exec_task_return(me);
    } while (busy);

    int32_t window = 0;
    exec_elapsed_time(&window);
    LONG window_ms = 0;
    DWORD wait = REFRESH_TIME;
    for (;;) {
        exec_task_return(me);
        exec_mailbox_pend(nullptr, &p->rdy, wait);
        comled_update(p->comled_handle, 4000);
        {
            CsHold direct(&p->cs_direct_text);
            CsHold changed(&p->cs_changed_koq);
            if (p->holdoff_time > 0) {
                p->holdoff_time = static_cast<int16_t>(p->holdoff_time - wait);
                if (p->holdoff_time < 1)
                    p->holdoff_time = 0;
            }
        }
        busy = FALSE;
        {
            // A full evaluation is never needed: displays are evaluated one by one on request.
            CsHold hold(&p->cs_evaluate);
            p->evaluation_request = FALSE;
        }
        if (p->tx_cut.exchange(FALSE)) {
            lock_logical_port(d->model, lport);
            all_changed(p);
            unlock_logical_port(d->model, lport);
        }
        if (!p->installed && exec_elapsed_check(p->install_stamp) >= INSTALL_RETRY &&
            device_present(s, lport) && port_setup(s, lport)) {
            // Opened at last: every display gets its text.
            lock_logical_port(d->model, lport);
            SDVIDX dev = SERSTW_NO_DEVICE;
            for (MEMIDX at = p->device_list.start; at != 0xFFFF;) {
                MEMIDX next = queueSDV_forward(p->sdv_queue_user[SDVQ_USER_DEVL], &dev, at);
                serstw_new_post(s, dev);
                at = next;
            }
            unlock_logical_port(d->model, lport);
        }

        lock_logical_port(d->model, lport);
        single_evaluate(s, lport);
        BOOL in_window;
        {
            CsHold direct(&p->cs_direct_text);
            CsHold changed(&p->cs_changed_koq);
            if (p->direct.start || p->direct.device != SERSTW_NO_DEVICE) {
                exec_elapsed_time(&window);
                window_ms = 0;
            }
            window_ms += exec_elapsed_time(&window);
            in_window = !d->change_window || window_ms < BACKGROUND_INTERVAL;
        }
        unlock_logical_port(d->model, lport);
        // The whole changed queue goes out now, one device at a time: each is taken and its
        // frame built under the port lock and its sections, and sent after them, so neither
        // change posts nor records wait for the line.
        while (in_window) {
            SDVIDX dev;
            BOOL got;
            WORD length = 0;
            lock_logical_port(d->model, lport);
            {
                CsHold direct(&p->cs_direct_text);
                CsHold changed(&p->cs_changed_koq);
                got = serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_koq,
                                         &dev);
            }
            if (got)
                length = message_build(s, lport, dev, frame);
            unlock_logical_port(d->model, lport);
            if (!got)
                break;
            frame_send(s, lport, frame, length);
            pace(d);
            busy = TRUE;
        }
        release_senders();
        if (busy)
            continue;

        {
            // One new device per cycle, taken under the section and sent outside the locks.
            SDVIDX dev;
            BOOL got;
            WORD length = 0;
            lock_logical_port(d->model, lport);
            got = serport::new_take(p, &dev);
            if (got)
                length = message_build(s, lport, dev, frame);
            unlock_logical_port(d->model, lport);
            if (got) {
                tally_sdr_update_request(dev);
                frame_send(s, lport, frame, length);
                pace(d);
                wait = NEW_DEVICE_WAIT;
                busy = TRUE;
            }
        }
        if (busy)
            continue;

        if (remove_execute(s, lport))
            continue;
        BOOL direct_in_use;
        {
            CsHold hold(&p->cs_direct_text);
            direct_in_use = p->direct.start || p->direct.device != SERSTW_NO_DEVICE;
        }
        if (direct_in_use)
            continue;

        wait = REFRESH_TIME;
        BOOL held_off;
        {
            CsHold hold(&p->cs_changed_koq);
            held_off = p->holdoff_time != 0;
        }
        WORD length = 0;
        lock_logical_port(d->model, lport);
        if (d->idle_refresh) {
            if (!held_off && !device_list_empty(p)) {
                SDVIDX dev = device_list_rotate(p);
                length = message_build(s, lport, dev, frame);
            }
        } else if (!held_off && window_ms > BACKGROUND_INTERVAL - 1) {
            // The idle step sends nothing: these displays get no periodic refresh.
            device_list_rotate(p);
            exec_elapsed_time(&window);
            window_ms = 0;
        }
        unlock_logical_port(d->model, lport);
        if (length)
            frame_send(s, lport, frame, length);
        {
            CsHold hold(&p->cs_changed_koq);
            if (p->changed_koq.start != 0xFFFF)
                serwalk_mailbox_post(&p->rdy);
        }

        statdev_port_prelock(TRUE);
        lock_logical_port(d->model, lport);
        BOOL removed = FALSE;
        BOOL blanks_pending;
        {
            CsHold hold(&s->cs_removed_koq);
            blanks_pending = p->removed_count != 0;
        }
        // The last removed displays are blanked before the port closes.
        if (device_list_empty(p) && !blanks_pending) {
            port_remove(s, lport);
            p->task_no = SERSTW_NO_TASK;
            removed = TRUE;
        }
        unlock_logical_port(d->model, lport);
        statdev_port_prelock(FALSE);
        if (removed)
            exec_task_terminate(me);
    }
}
