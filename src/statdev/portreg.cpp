// The status-device port registry: the (hardware kind, physical port) pairs that carry status
// devices, in registration order, and the all-ports lock that holds every one of them while a
// global operation runs; also the global flag and text refreshes built on it and the test of a
// changed device definition. Owns rws_statdev_port_list and the registry.
#include "statdev/portreg.h"

#include <cstring>

#include "comm/devmodel.h"
#include "comm/ports.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/dispatch.h"

namespace {

constexpr WORD PORTREG_KINDS = HDW_NUM_TYPE;
constexpr WORD PORTREG_PORTS = 14;
constexpr WORD PORTREG_MAX = PORTREG_KINDS * PORTREG_PORTS;
constexpr BYTE PORTLIST_LOCK_LEVEL = 24;
constexpr int DEBUG_FLAG_PROCESS_ERRS = 0x77; // "7 - SdvCfgProcErrs"

RW_SEMAPHORE rws_statdev_port_list;
CRITICAL_SECTION cs_statdev_reference_list;
// Registered pairs in registration order, each the port in the upper half and the kind in the
// lower; statdev_port_log marks which pairs are in it.
DWORD statdev_port_list[PORTREG_MAX];
WORD statdev_port_count = 0;
bool statdev_port_log[PORTREG_KINDS][PORTREG_PORTS];
WORD statdev_ports_locked = 0;

// The pair as registered: network ports all register as port 0. FALSE for a pair out of
// range, which only a program error passes.
bool pair_normalise(PPORT *port, WORD hardware) {
    if (hardware >= PORTREG_KINDS || *port >= PORTREG_PORTS) {
        report_error(ERR_FATAL, "");
        return false;
    }
    if (hardware == HDW_TCPIP0)
        *port = 0;
    return true;
}

PPORT entry_port(DWORD entry) {
    return static_cast<PPORT>(entry >> 16);
}
WORD entry_kind(DWORD entry) {
    return static_cast<WORD>(entry & 0xFFFF);
}

struct list_hold {
    list_hold() { rws_lockw(&rws_statdev_port_list); }
    ~list_hold() { rws_unlockw(&rws_statdev_port_list); }
    list_hold(const list_hold &) = delete;
    list_hold &operator=(const list_hold &) = delete;
};

// Removes a registered pair; a port an open all-ports lock holds is given back at once, since
// the all-ports unlock no longer visits it. The caller holds the list lock, and so, when a
// lock is open, is the thread that holds it, once per open lock.
void pair_remove(PPORT port, WORD hardware) {
    for (WORD i = 0; i < statdev_port_count; i++) {
        if (entry_port(statdev_port_list[i]) != port ||
            entry_kind(statdev_port_list[i]) != hardware)
            continue;
        memmove(&statdev_port_list[i], &statdev_port_list[i + 1],
                (statdev_port_count - i - 1) * sizeof statdev_port_list[0]);
        statdev_port_count--;
        break;
    }
    for (WORD n = 0; n < statdev_ports_locked; n++)
        unlock_hardware_port(hardware, port);
    statdev_port_log[hardware][port] = false;
}

void unregister(PPORT port, WORD hardware, bool must_be_registered) {
    if (!pair_normalise(&port, hardware))
        return;
    list_hold hold;
    if (statdev_port_log[hardware][port]) {
        pair_remove(port, hardware);
    } else if (must_be_registered) {
        dbg_printf("\nunreg error: port=%d hdw=%d ", port, hardware);
        report_error(ERR_FATAL, "unregister of unregistered port");
    }
}

} // namespace

void statdev_port_register_init() {
    rws_init(&rws_statdev_port_list, "sdv_portlist", PORTLIST_LOCK_LEVEL);
    InitializeCriticalSection(&cs_statdev_reference_list, 0);
    memset(statdev_port_log, 0, sizeof statdev_port_log);
    statdev_port_count = 0;
    statdev_ports_locked = 0;
}

void statdev_port_register(PPORT port, WORD hardware) {
    if (!pair_normalise(&port, hardware))
        return;
    list_hold hold;
    if (statdev_port_log[hardware][port])
        return;
    statdev_port_list[statdev_port_count++] = static_cast<DWORD>(port) << 16 | hardware;
    statdev_port_log[hardware][port] = true;
}

void statdev_port_unregister(PPORT port, WORD hardware) {
    unregister(port, hardware, true);
}

void statdev_port_unregister2(PPORT port, WORD hardware) {
    unregister(port, hardware, false);
}

void statdev_port_lock() {
    rws_lockw(&rws_statdev_port_list);
    statdev_ports_locked++;
    for (WORD i = 0; i < statdev_port_count; i++)
        lock_hardware_port(entry_kind(statdev_port_list[i]), entry_port(statdev_port_list[i]));
}

void statdev_port_unlock() {
    for (WORD i = 0; i < statdev_port_count; i++)
        unlock_hardware_port(entry_kind(statdev_port_list[i]), entry_port(statdev_port_list[i]));
    if (statdev_ports_locked == 0)
        report_error(ERR_FATAL, "");
    else
        statdev_ports_locked--;
    rws_unlockw(&rws_statdev_port_list);
}

void statdev_port_prelock(BOOL lock) {
    if (lock)
        rws_lockw(&rws_statdev_port_list);
    else
        rws_unlockw(&rws_statdev_port_list);
}

void statdev_port_idx_register(SDVIDX statdev_index, WORD port_idx) {
    statdev_lockw sdv(statdev_index);
    if (sdv)
        sdv->port_idx = port_idx;
}

BOOL statdev_changed(SDVIDX statdev_index, SDTYPE type, WORD interface_no, DWORD ipaddress,
                     WORD ipport, WORD size, WORD base, const char *old_name,
                     const char *new_name) {
    // Each field up to the first that differs: 1 where it differs.
    int differs[6] = {};
    BOOL changed = FALSE;
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return TRUE;
        const bool field_differs[6] = {sdv->interface_no != interface_no,
                                       sdv->ipaddress != ipaddress,
                                       sdv->ipport != ipport,
                                       sdv->type != type,
                                       sdv->size != size,
                                       sdv->base != base};
        for (int i = 0; i < 6 && !changed; i++) {
            differs[i] = field_differs[i];
            changed = field_differs[i];
        }
    }
    if (!changed)
        changed = strcmp(old_name ? old_name : "", new_name ? new_name : "") != 0;
    if (changed && debug_flag[DEBUG_FLAG_PROCESS_ERRS])
        dbg_printf("\nstatdev_changed: %s->%s in=%d ip=%d ipp=%d tp=%d sz=%d bs=%d ",
                   old_name ? old_name : "", new_name ? new_name : "", differs[0], differs[1],
                   differs[2], differs[3], differs[4], differs[5]);
    return changed;
}

void statdev_flag_global_update(WORD flags, BOOL set) {
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        statdev_lockw sdv(index);
        if (!sdv)
            continue;
        sdv->flags = static_cast<WORD>(sdv->flags & ~flags);
        if (set)
            sdv->flags |= flags;
    }
}

void statdev_text_global_refresh_request() {
    statdev_port_lock();
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot))
        statdev_change_post(index, TRUE);
    statdev_port_unlock();
}

// References are not kept for status devices.
BOOL statdev_reference_insert(SDVIDX, MEMIDX, WORD) {
    return TRUE;
}
void statdev_reference_delete(SDVIDX, MEMIDX, WORD) {}
void statdev_reference_cancel(SDVIDX, MEMIDX, WORD) {}
