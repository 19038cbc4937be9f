// The alarm model and the life of the bus ports: the four port records, the 512 devices with
// their channels, signals and conditions, set-up and removal of a port, devices made and
// deleted from router output events, reset and refresh, the name overrides, the debug dump.
#include <cstring>

#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/handlers.h"
#include "readers/zeb/qralma/qralma.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "util/freelist.h"
#include "util/snprintf.h"

QRALMA_COMCTRL qralma_comctrl[MAXALMPORT];
QRALMA_DEVCTRL qralma_devctrl[MAXDEVICE];
BYTE qralma_event[256];
RW_SEMAPHORE qralma_model_rws;

const char *const qralma_status_name[QRALMA_STATUSES] = {"NORM", "PAST", "ACTV",
                                                         "NEW ", "DSB ", "NCFG"};
const BYTE qralma_status_idx[9] = {0, 1, 2, 3, 4, 5, 5, 5, 5};

namespace {

WORD almport_by_lport[QRALMA_LPORTS]; // atomic access
WORD almportfreelist[MAXALMPORT];
WORD almporttop = 0;
WORD almdevicefreelist[MAXDEVICE];
WORD almdevicetop = 0;
// Every device of every port in creation order, for the texts' "every device".
WORD qralma_device_list[MAXDEVICE];
WORD qralma_device_count = 0;
BOOL rws_ready = FALSE;
CRITICAL_SECTION devices_cs; // the free stack and the global list across ports
BOOL devices_cs_ready = FALSE;

void list_drop(WORD *list, WORD *count, WORD value) {
    for (WORD i = 0; i < *count; i++)
        if (list[i] == value) {
            memmove(&list[i], &list[i + 1], (*count - i - 1) * sizeof list[0]);
            (*count)--;
            return;
        }
}

void device_clear(QRALMA_DEVCTRL &d) {
    memset(static_cast<void *>(&d), 0, sizeof d);
    d.addr = d.addr_old = {ALM_NULL_LINE, ALM_NULL_ADDR};
    d.device_index = NULL_QRALMA_ID;
    d.logical_port = QRALMA_NO_PORT;
    d.comled_handle = NULL_COMLED_HANDLE;
    d.device_refresh_timer = ALM_DEVICE_REFRESH_TIME;
    d.status_refresh_timer = ALM_STATUS_REFRESH_TIME;
    d.gtick1 = d.gtick2 = static_cast<int32_t>(read_timer_tick());
}

} // namespace

QRALMA_COMCTRL *qralma_port_of(LPORT logical_port) {
    if (logical_port >= QRALMA_LPORTS)
        return nullptr;
    WORD slot = __atomic_load_n(&almport_by_lport[logical_port], __ATOMIC_ACQUIRE);
    return slot < MAXALMPORT ? &qralma_comctrl[slot] : nullptr;
}

WORD qralma_port_index(const QRALMA_COMCTRL *p) {
    return static_cast<WORD>(p - qralma_comctrl);
}

BOOL qralma_pad(const char *text, size_t width, char *out) {
    size_t n = strlen(text);
    if (n > width)
        return FALSE;
    memcpy(out, text, n);
    memset(out + n, ' ', width - n);
    out[width] = 0;
    return TRUE;
}

BOOL qralma_device_name_compare(const char *name, size_t length, WORD device) {
    if (device >= MAXDEVICE || !qralma_devctrl[device].in_use)
        return FALSE;
    size_t n = length < DEVICENAMESIZE ? length : DEVICENAMESIZE;
    return memcmp(name, qralma_devctrl[device].name, n) == 0;
}

size_t qralma_device_name_copy(WORD device, char *destination, size_t length) {
    const char *name = device < MAXDEVICE ? qralma_devctrl[device].name : "";
    size_t i = 0;
    for (; i < length && name[i]; i++)
        destination[i] = name[i];
    for (; i < length; i++)
        destination[i] = ' ';
    return length;
}

WORD qralma_device_order(WORD *order) {
    memcpy(order, qralma_device_list, qralma_device_count * sizeof order[0]);
    return qralma_device_count;
}

WORD qralma_device_find(const char *name, size_t length) {
    char padded[DEVICENAMESIZE + 1];
    char whole[DEVICENAMESIZE + 1];
    if (length > DEVICENAMESIZE)
        return QRALMA_NO_DEVICE;
    memcpy(whole, name, length);
    whole[length] = 0;
    qralma_pad(whole, DEVICENAMESIZE, padded);
    for (WORD i = 0; i < qralma_device_count; i++) {
        WORD d = qralma_device_list[i];
        if (memcmp(qralma_devctrl[d].name, padded, DEVICENAMESIZE) == 0)
            return d;
    }
    return QRALMA_NO_DEVICE;
}

WORD qralma_device_setup(QRALMA_COMCTRL *p, const char *name) {
    size_t n = strnlen(name, DEVICENAMESIZE + 1);
    if (n > DEVICENAMESIZE) {
        report_error(ERR_WARNING, "QRALM: device name over 11 characters refused");
        return QRALMA_NO_DEVICE;
    }
    CsHold hold(&devices_cs);
    WORD found = qralma_device_find(name, n);
    if (found != QRALMA_NO_DEVICE)
        return found;
    if (almdevicetop == 0 || p->device_count >= MAXDEVICE) {
        report_error(ERR_WARNING, "Too many devices");
        return QRALMA_NO_DEVICE;
    }
    WORD d = almdevicefreelist[--almdevicetop];
    QRALMA_DEVCTRL &dev = qralma_devctrl[d];
    device_clear(dev);
    dev.in_use = TRUE;
    dev.device_index = d;
    dev.logical_port = p->logical_port;
    qralma_pad(name, DEVICENAMESIZE, dev.name);
    p->device_list[p->device_count++] = d;
    qralma_device_list[qralma_device_count++] = d;
    return d;
}

void qralma_device_remove(QRALMA_COMCTRL *p, WORD device) {
    if (device >= MAXDEVICE || !qralma_devctrl[device].in_use) {
        report_error(ERR_WARNING, "QRALM: removal of a device not in use");
        return;
    }
    CsHold hold(&devices_cs);
    qralma_device_reset(device);
    list_drop(p->device_list, &p->device_count, device);
    list_drop(p->change_list, &p->change_count, device);
    list_drop(qralma_device_list, &qralma_device_count, device);
    if (p->new_device == device)
        p->new_device = QRALMA_NO_DEVICE;
    if (p->local_device_index == device)
        p->local_device_index = QRALMA_NO_DEVICE;
    if (qralma_devctrl[device].comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(qralma_devctrl[device].comled_handle);
    device_clear(qralma_devctrl[device]);
    if (almdevicetop < MAXDEVICE)
        almdevicefreelist[almdevicetop++] = device;
}

void qralma_device_reset(WORD device) {
    QRALMA_DEVCTRL &d = qralma_devctrl[device];
    if (!d.store)
        return;
    memset(static_cast<void *>(d.chnl), 0, sizeof d.chnl);
    d.store = FALSE;
    d.objects_reported = d.objects_received = 0;
    d.objects_bitmap = 0;
    d.channel_status_request = FALSE;
    memset(d.summary, 0, sizeof d.summary);
    memset(d.status_length, 0, sizeof d.status_length);
    memset(d.status_bitmap, 0, sizeof d.status_bitmap);
}

void qralma_device_refresh(WORD device) {
    QRALMA_DEVCTRL &d = qralma_devctrl[device];
    d.objects_received = 0;
    d.objects_bitmap = 0;
    for (QRALMA_CHNL &c : d.chnl) {
        if (!c.present)
            continue;
        c.objects_received = 0;
        memset(c.objects_bitmap, 0, sizeof c.objects_bitmap);
        c.names_received = 0;
        c.names_bitmap = 0;
        for (QRALMA_SIGN &s : c.sign)
            if (s.present) {
                c.csreqcnt = 1;
                s.objects_received = 0;
                s.objects_bitmap = 0;
            }
    }
}

namespace {

// The output's name without its level, padded to the device-name width; FALSE when it has
// none that fits.
BOOL output_device_name(MEMIDX router, MEMIDX output, char *name) {
    char text[IO_NAME_SIZE + 1] = "";
    WORD level = 0;
    if (!get_router_output_name_and_numeric_level(router, output, text, sizeof text, NT_SECONDARY,
                                                  &level))
        return FALSE;
    if (char *bracket = strchr(text, '['))
        *bracket = 0;
    if (!text[0] || strlen(text) > DEVICENAMESIZE)
        return FALSE;
    MySnprintf(name, DEVICENAMESIZE + 1, "%s", text);
    return TRUE;
}

QRALMA_COMCTRL *port_of_physical(PPORT physical_port) {
    for (QRALMA_COMCTRL &p : qralma_comctrl)
        if (p.in_use && p.physical_port == physical_port)
            return &p;
    return nullptr;
}

} // namespace

void qralma_device_create(PPORT physical_port, MEMIDX router, MEMIDX output) {
    QRALMA_COMCTRL *p = port_of_physical(physical_port);
    if (!p) {
        report_error(ERR_WARNING, "QRALM port not set up");
        return;
    }
    char name[DEVICENAMESIZE + 1];
    if (!output_device_name(router, output, name))
        return;
    EnterCriticalSection(&p->link_cs);
    rws_lockw(&qralma_model_rws);
    WORD d = qralma_device_setup(p, name);
    if (d != QRALMA_NO_DEVICE && qralma_devctrl[d].comled_handle == NULL_COMLED_HANDLE)
        qralma_devctrl[d].comled_handle =
            comled_register4(RM_QRALMA, p->logical_port, QRALMA_LINK_MS, 0, 0, router);
    rws_unlockw(&qralma_model_rws);
    LeaveCriticalSection(&p->link_cs);
}

void qralma_device_delete(PPORT physical_port, MEMIDX router, MEMIDX output) {
    QRALMA_COMCTRL *p = port_of_physical(physical_port);
    if (!p) {
        report_error(ERR_WARNING, "QRALM port not set up");
        return;
    }
    char name[DEVICENAMESIZE + 1];
    if (!output_device_name(router, output, name))
        return;
    EnterCriticalSection(&p->link_cs);
    rws_lockw(&qralma_model_rws);
    WORD d = qralma_device_find(name, strlen(name));
    // The local device goes only with its port; another port's device stays with that port.
    if (d != QRALMA_NO_DEVICE && d != p->local_device_index &&
        qralma_devctrl[d].logical_port == p->logical_port)
        qralma_device_remove(p, d);
    rws_unlockw(&qralma_model_rws);
    LeaveCriticalSection(&p->link_cs);
}

namespace {

// The object an override address names, found by "#n" or by name; -1 when missing.
int find_part(const char *part, size_t width, WORD count, const char *(*name_of)(WORD, void *),
              void *ctx) {
    if (part[0] == '#' && part[1] != '#') {
        int n = 0;
        const char *c = part + 1;
        if (!*c)
            return -1;
        for (; *c; c++) {
            if (*c < '0' || *c > '9')
                return -1;
            n = n * 10 + (*c - '0');
            if (n > 1000)
                return -1;
        }
        return n >= 1 && n <= count ? n - 1 : -1;
    }
    char padded[CONDITIONNAMESIZE + 1];
    if (!qralma_pad(part[0] == '#' ? part + 1 : part, width, padded))
        return -1;
    for (WORD i = 0; i < count; i++) {
        const char *name = name_of(i, ctx);
        if (name && memcmp(name, padded, width) == 0)
            return i;
    }
    return -1;
}

void set_texts(char *short_out, char *long_out, const char *short_name, const char *long_name) {
    MySnprintf(short_out, QRALMA_TEXT_SIZE, "%.19s", short_name ? short_name : "");
    MySnprintf(long_out, QRALMA_TEXT_SIZE, "%.19s", long_name ? long_name : "");
}

} // namespace

BOOL qralma_name_override(const char *address, const char *short_name, const char *long_name) {
    dbg_printf("\nnameovr: %s:%s:%s", address, short_name, long_name);
    char parts[4][CONDITIONNAMESIZE + 1] = {};
    int level = 0;
    const char *c = address;
    while (level < 4) {
        const char *end = strchr(c, ':');
        size_t n = end ? static_cast<size_t>(end - c) : strlen(c);
        if (n > CONDITIONNAMESIZE)
            break;
        memcpy(parts[level], c, n);
        parts[level][n] = 0;
        level++;
        if (!end)
            break;
        c = end + 1;
    }
    if (level == 0 || !parts[0][0])
        return FALSE;
    WORD d = qralma_device_find(parts[0], strlen(parts[0]));
    if (d == QRALMA_NO_DEVICE)
        return FALSE;
    QRALMA_DEVCTRL &dev = qralma_devctrl[d];
    if (level == 1) {
        set_texts(dev.short_name, dev.long_name, short_name, long_name);
        return TRUE;
    }
    if (!dev.store)
        return FALSE;
    int ch = find_part(
        parts[1], CHANNELNAMESIZE, MAXCHANNELPERDEVICE,
        [](WORD i, void *x) -> const char * {
            auto *dv = static_cast<QRALMA_DEVCTRL *>(x);
            return dv->chnl[i].present ? dv->chnl[i].name : nullptr;
        },
        &dev);
    if (ch < 0 || !dev.chnl[ch].present)
        return FALSE;
    QRALMA_CHNL &chnl = dev.chnl[ch];
    if (level == 2) {
        set_texts(chnl.short_name, chnl.long_name, short_name, long_name);
        return TRUE;
    }
    int sg = find_part(
        parts[2], SIGNALNAMESIZE, MAXSIGNALPERCHANNEL,
        [](WORD i, void *x) -> const char * {
            auto *cn = static_cast<QRALMA_CHNL *>(x);
            return cn->sign[i].present ? cn->sign[i].name : nullptr;
        },
        &chnl);
    if (sg < 0 || !chnl.sign[sg].present)
        return FALSE;
    QRALMA_SIGN &sign = chnl.sign[sg];
    if (level == 3) {
        set_texts(sign.short_name, sign.long_name, short_name, long_name);
        return TRUE;
    }
    int cd = find_part(
        parts[3], CONDITIONNAMESIZE, MAXCONDITIONPERSIGNAL,
        [](WORD i, void *x) -> const char * {
            auto *sn = static_cast<QRALMA_SIGN *>(x);
            return sn->cond[i].present ? sn->cond[i].name : nullptr;
        },
        &sign);
    if (cd < 0 || !sign.cond[cd].present)
        return FALSE;
    set_texts(sign.cond[cd].short_name, sign.cond[cd].long_name, short_name, long_name);
    return TRUE;
}

void qralma_name_override_refresh(QRALMA_COMCTRL *p) {
    if (debug_output_verbosity & 2)
        dbg_printf("\nALM[%d] getting overrides", p->logical_port);
    if (p->iplist_handle >= 8)
        return;
    // The inputs are read under the router model's lock, which ranks below the model lock:
    // each one is copied out first and applied afterwards.
    struct OVR {
        char address[81], short_name[QRALMA_TEXT_SIZE], long_name[QRALMA_TEXT_SIZE];
    };
    constexpr int CHUNK = 16;
    OVR ovr[CHUNK];
    BOOL first = TRUE;
    for (;;) {
        int n = 0;
        {
            router_lock lock;
            for (; n < CHUNK;) {
                MEMIDX input = router_input_list_scan(p->iplist_handle, p->router_index, first);
                first = FALSE;
                if (input == NULL_MEMIDX)
                    break;
                ROUTER_INPUT *rec = router_input_record(input);
                if (!rec)
                    continue;
                OVR &o = ovr[n];
                if (!get_router_input_name(p->router_index, o.address, sizeof o.address,
                                           NT_SECONDARY, input) ||
                    !o.address[0])
                    continue;
                MySnprintf(o.short_name, sizeof o.short_name, "%.19s", rec->short_name);
                MySnprintf(o.long_name, sizeof o.long_name, "%.19s", rec->long_name);
                n++;
            }
        }
        rws_lockw(&qralma_model_rws);
        for (int i = 0; i < n; i++)
            qralma_name_override(ovr[i].address, ovr[i].short_name, ovr[i].long_name);
        rws_unlockw(&qralma_model_rws);
        if (n < CHUNK)
            return;
    }
}

void qralma_port_dump(char *buffer, void (*print)(const char *, int, const char *)) {
    static const char *const status_names[16] = {
        "[cfg,enb,nal,ackd]", "[cfg,enb,nal,NAKD]", "[cfg,enb,ALM,ackd]", "[cfg,enb,ALM,NAKD]",
        "[cfg,DSB         ]", "[5               ]", "[6               ]", "[7               ]",
        "[Not cfg'd       ]", "[9               ]", "[A               ]", "[B               ]",
        "[C               ]", "[D               ]", "[E               ]", "[F               ]"};
    char line[120];
    rws_lock(&qralma_model_rws);
    for (LPORT lp = 0; lp < QRALMA_LPORTS; lp++) {
        QRALMA_COMCTRL *p = qralma_port_of(lp);
        if (!p)
            continue;
        if (p->local_device_index >= MAXDEVICE)
            break;
        const QRALMA_DEVCTRL &local = qralma_devctrl[p->local_device_index];
        MySnprintf(line, sizeof line, "PORT: COM%d mst=%02x,%02x lcl=%02x,%02x ", lp,
                   p->mst_addr.line, p->mst_addr.addr, local.addr.line, local.addr.addr);
        print(buffer, 0, line);
        for (WORD i = 0; i < p->device_count; i++) {
            WORD di = p->device_list[i];
            const QRALMA_DEVCTRL &d = qralma_devctrl[di];
            MySnprintf(line, sizeof line, "DEV%02d: addr=%02x,%02x ", di, d.addr.line, d.addr.addr);
            print(buffer, 1, line);
            if (!d.store)
                continue;
            for (const QRALMA_CHNL &c : d.chnl) {
                if (!c.present)
                    continue;
                MySnprintf(line, sizeof line, "CHNL: %s", c.name);
                print(buffer, 2, line);
                for (const QRALMA_SIGN &s : c.sign) {
                    if (!s.present)
                        continue;
                    MySnprintf(line, sizeof line, "SIG%d: %s", s.id, s.name);
                    print(buffer, 3, line);
                    for (const QRALMA_COND &k : s.cond)
                        if (k.present && k.name[0]) {
                            MySnprintf(line, sizeof line, "COND%d: %s %s", k.id, k.name,
                                       status_names[k.status & 0x0F]);
                            print(buffer, 4, line);
                        }
                }
            }
        }
    }
    rws_unlock(&qralma_model_rws);
}

BOOL qralma_init() {
    if (!rws_ready) {
        rws_init(&qralma_model_rws, "QRALM", RLL_RWS_QRALMA_COMCTRL);
        rws_ready = TRUE;
    }
    if (!devices_cs_ready) {
        InitializeCriticalSection(&devices_cs, 0);
        devices_cs_ready = TRUE;
    }
    free_list_reset(almportfreelist, almporttop);
    for (WORD i = 0; i < MAXALMPORT; i++) {
        QRALMA_COMCTRL &p = qralma_comctrl[i];
        BOOL ready = p.link_cs_ready;
        CRITICAL_SECTION cs = p.link_cs;
        memset(static_cast<void *>(&p), 0, sizeof p);
        if (ready) {
            p.link_cs = cs;
        } else {
            InitializeCriticalSection(&p.link_cs, 0);
        }
        p.link_cs_ready = TRUE;
        p.logical_port = NULL_LPORT;
        p.main_task_no = NULL_TASK;
        p.watchdog_handle = 0xFFFF;
        p.new_device = p.local_device_index = QRALMA_NO_DEVICE;
        p._task_time = ALM_NORMAL_TASK_TIME;
        p._tx_get2 = p._tx_old_get = 0xFFFF;
        p._tx_dncount = -1;
        p._tx_addreq_timer = ALM_NORMAL_REQUEST_TIME;
        p.dnp_level = ALM_MAX_DNP_LEVEL;
        p.mst_addr = p.mst_addr_old = {ALM_NULL_LINE, ALM_NULL_ADDR};
        p.iplist_handle = 8;
        p.router_index = NULL_MEMIDX;
        for (QRALMA_RXBUFFER &r : p._rx_buf)
            r.tline = r.taddr = r.oline = r.oaddr = 0xFF;
    }
    free_list_reset(almdevicefreelist, almdevicetop);
    for (WORD i = 0; i < MAXDEVICE; i++)
        device_clear(qralma_devctrl[i]);
    qralma_device_count = 0;
    for (WORD &slot : almport_by_lport)
        __atomic_store_n(&slot, QRALMA_NO_PORT, __ATOMIC_RELEASE);
    return TRUE;
}

namespace {

void link_reset(QRALMA_COMCTRL *p) {
    p->_rx_get = p->_rx_put1 = p->_rx_put2 = p->_rx_old_put = 0;
    p->_rx_upcount = p->_rx_dncount = p->_rx_mask = 0;
    p->_rx_timer = 0;
    p->_rx_state = ALM_RXS_IDLE;
    qralma_tx_reset(p);
}

} // namespace

BOOL qralma_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                  DEVIDX device_index, BOOL first_device) {
    if (!first_device)
        return TRUE;
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (logical_port >= QRALMA_LPORTS) {
        report_error(ERR_WARNING, "QRALM: logical port out of range");
        return FALSE;
    }
    if (qralma_port_of(logical_port)) {
        report_error(ERR_WARNING, "QRALM: port already has an alarm bus");
        return TRUE;
    }
    lockw_logical_port(RM_QRALMA, logical_port);
    if (almporttop == 0) {
        unlockw_logical_port(RM_QRALMA, logical_port);
        report_error(ERR_WARNING, "QRALM: no port record free");
        return TRUE;
    }
    QRALMA_COMCTRL *p = &qralma_comctrl[almportfreelist[--almporttop]];
    p->in_use = TRUE;
    p->logical_port = logical_port;
    p->physical_port = get_physical_port(RM_QRALMA, logical_port);
    p->router_index = router;
    p->retry_count = 0;
    p->device_count = p->change_count = 0;
    p->new_device = p->local_device_index = QRALMA_NO_DEVICE;
    p->_cfg_timer = 0;
    p->_tx_addreq_timer = ALM_NORMAL_REQUEST_TIME;
    p->dnp_level = ALM_MAX_DNP_LEVEL;
    p->mst_addr = p->mst_addr_old = {ALM_NULL_LINE, ALM_NULL_ADDR};
    memset(qralma_event, 0, sizeof qralma_event);
    if (p->watchdog_handle == 0xFFFF)
        p->watchdog_handle = xover_watchdog_register("Alarm");
    EnterCriticalSection(&p->link_cs);
    link_reset(p);
    LeaveCriticalSection(&p->link_cs);
    p->iplist_handle = router_input_list_register(router);
    __atomic_store_n(&almport_by_lport[logical_port], qralma_port_index(p), __ATOMIC_RELEASE);
    if (AsyncInstallWaiting(logical_port, PS_RS485, "38400/8/n/1", qralma_interrupt, nullptr)) {
        comm_device_port_register(router, qralma_port_index(p));
        char name[21] = "";
        if (get_router_name(name, sizeof name, router) && name[0]) {
            EnterCriticalSection(&p->link_cs);
            rws_lockw(&qralma_model_rws);
            p->local_device_index = qralma_device_setup(p, name);
            rws_unlockw(&qralma_model_rws);
            LeaveCriticalSection(&p->link_cs);
        }
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            exec_message_setup(task, TRUE);
            __atomic_store_n(&p->main_task_no, task, __ATOMIC_RELEASE);
            __atomic_store_n(&p->run, TRUE, __ATOMIC_RELEASE);
            if (exec_task_create_ex(task, qralma_task, 4000, 1, 0, 0, logical_port, logical_port) !=
                RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&p->main_task_no, NULL_TASK, __ATOMIC_RELEASE);
                __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
            }
        }
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    unlockw_logical_port(RM_QRALMA, logical_port);
    return TRUE;
}

BOOL qralma_remove(LPORT logical_port, DEVIDX, BOOL last_device) {
    QRALMA_COMCTRL *p = qralma_port_of(logical_port);
    if (!p)
        return TRUE;
    lockw_logical_port(RM_QRALMA, logical_port);
    if (last_device) {
        if (__atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE) != NULL_TASK) {
            TASKHDL task = __atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE);
            __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
            exec_message_wake(task);
            serial_reader_task_stop(RM_QRALMA, logical_port, &p->main_task_no, &p->run, nullptr);
        }
        AsyncTXEUnregister(logical_port);
        AsyncUninstall(logical_port);
        EnterCriticalSection(&p->link_cs);
        rws_lockw(&qralma_model_rws);
        while (p->device_count > 0)
            qralma_device_remove(p, p->device_list[p->device_count - 1]);
        link_reset(p);
        rws_unlockw(&qralma_model_rws);
        LeaveCriticalSection(&p->link_cs);
        if (p->iplist_handle < 8)
            router_input_list_unregister(p->iplist_handle, p->router_index);
        p->iplist_handle = 8;
        __atomic_store_n(&almport_by_lport[logical_port], QRALMA_NO_PORT, __ATOMIC_RELEASE);
        p->in_use = FALSE;
        if (almporttop < MAXALMPORT)
            almportfreelist[almporttop++] = qralma_port_index(p);
        if (p->watchdog_handle != 0xFFFF)
            xover_watchdog_unregister(p->watchdog_handle);
        else
            report_error(ERR_WARNING, "QRALM: removed port had no watchdog");
        p->watchdog_handle = 0xFFFF;
    }
    unlockw_logical_port(RM_QRALMA, logical_port);
    return TRUE;
}

BOOL qralma_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    QRALMA_COMCTRL *p = port_of_physical(physical_port);
    if (!p) {
        report_error(ERR_WARNING, "QRALM port not set up");
        return TRUE;
    }
    WORD type = 0;
    switch (io_event) {
    case OUTEVT_CREATE:
    case OUTEVT_RECREATE:
    case OUTEVT_OUPDATE:
        type = EXECMSG_DEVICE_INIT;
        break;
    case OUTEVT_ODELETE:
        type = EXECMSG_DEVICE_DELETE;
        break;
    case OUTEVT_IOVRCHG:
        __atomic_store_n(&p->_cfg_timer, QRALMA_CFG_TIME, __ATOMIC_RELEASE);
        return TRUE;
    default:
        return TRUE;
    }
    TASKHDL task = __atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE);
    if (task == NULL_TASK)
        return TRUE;
    const WORD message[3] = {physical_port, router_index, io_index};
    exec_message_send(task, type, message, sizeof message);
    return TRUE;
}

BOOL qralma_register() {
    COMM_HANDLERS h = reader_handlers(qralma_init, qralma_setup, qralma_remove, qralma_init_fnc);
    // No port parameter changes are taken: the reader has no change handler.
    h.change = nullptr;
    return comm_model_driver_register(RM_QRALMA, h);
}
