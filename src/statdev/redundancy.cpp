// Redundancy shutdown and restart of status devices: which device models leave their ports
// when the unit goes to standby and how each comes back when it becomes active. Devices of the
// partner's interface number are never touched.
#include "statdev/redundancy.h"

#include "comm/devsetup.h"
#include "exec/report.h"
#include "hashtbl/hashtbl.h"
#include "log/logger.h"
#include "util/snprintf.h"
#include "var/named.h"

namespace {

// What the changeover does to a device of one model.
enum class Role {
    serial,    // removed; restarted without an IP address
    gpi_board, // left alone on shutdown (the changeover stops the boards); restarted
    networked, // removed; restarted with the device's IP address
    own_task,  // left alone: its driver follows the changeover itself
    unknown,   // reported as unknown both ways
};

Role role_of(WORD model) {
    switch (model) {
    case RM_KOQHDLR:
    case RM_KOQ9050:
    case RM_TSLHDLR:
    case RM_AVTKHDLR:
    case RM_KOQ_ACOS:
    case RM_KOQ_TSLA:
    case RM_KOQ_THMA:
    // TDC displays are serial displays like Thomson ones: left on their port a standby unit
    // would go on driving them against the active partner.
    case RM_KOQ_TDCA:
    case RM_KLDOHDLR:
    case RM_ZANDHDLR:
    case RM_AVNUHDLR:
    case RM_QRMVCOM:
    case RM_CENTRIO:
        return Role::serial;
    case RM_DIO5910A:
    case RM_DIO5910V:
        return Role::gpi_board;
    case RM_QRMVNET:
    case RM_QRMVFRM:
    case RM_VIPNET:
    case RM_XUN4HD:
    case RM_DEV5911E:
    case RM_DIO5911E:
    case RM_VGPIDEV:
    case RM_VGPIOUT:
    case RM_DEV5911T:
    case RM_DIO5911T:
    case RM_KOQ_TSLC:
    case RM_KOQ_TSLS:
    case RM_KOQ_TSLU:
    case RM_KOQ_TSL5U:
        return Role::networked;
    // The TSL 5.0 TCP client's task follows the changeover itself, like For-A's.
    case RM_KOQ_TSL5C:
        return Role::own_task;
    case RM_EVS_CTRL:
    case RM_QEM16_PNL:
    case RM_QEM16_BTN:
        return Role::unknown;
    default:
        return model >= RM_KOQHDLR && model <= RM_KOQ_LOGWSC ? Role::own_task : Role::unknown;
    }
}

struct DeviceFields {
    PPORT pport;
    WORD interface_no;
    WORD model;
    DWORD ipaddress;
};

// The fields of a device; for shutdown (clear_id TRUE) also clears its id-refreshed flag so
// that the driver sends the id again once the device is back.
BOOL read_fields(SDVIDX index, BOOL clear_id, DeviceFields *out) {
    if (clear_id) {
        statdev_lockw sdv(index);
        if (!sdv)
            return FALSE;
        sdv->flags &= static_cast<WORD>(~SDF_ID_REFRESHED);
        *out = {sdv->physical_port, sdv->interface_no, sdv->model, sdv->ipaddress};
        return TRUE;
    }
    statdev_lockr sdv(index);
    if (!sdv)
        return FALSE;
    *out = {sdv->physical_port, sdv->interface_no, sdv->model, sdv->ipaddress};
    return TRUE;
}

void restart_device(SDVIDX index, const DeviceFields &f, BOOL with_ip) {
    comm_device_restart(my_interface_no, f.pport, with_ip ? f.ipaddress : 0, 0, 0, 0, f.model,
                        0xFFFF, "", index, FALSE);
}

} // namespace

void statdev_shutdown() {
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        DeviceFields f;
        if (!read_fields(index, TRUE, &f) || f.interface_no != my_interface_no)
            continue;
        switch (role_of(f.model)) {
        case Role::serial:
        case Role::networked:
            comm_device_shutdown(index, f.pport, f.model);
            break;
        case Role::unknown:
            dbg_printf("\nunknown model %d", f.model);
            report_error(ERR_SOFTWARE, "");
            break;
        case Role::gpi_board:
        case Role::own_task:
            break;
        }
    }
}

void statdev_restart() {
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        DeviceFields f;
        if (!read_fields(index, FALSE, &f) || f.interface_no != my_interface_no)
            continue;
        switch (role_of(f.model)) {
        case Role::serial:
        case Role::gpi_board:
            restart_device(index, f, FALSE);
            break;
        case Role::networked:
            restart_device(index, f, TRUE);
            break;
        case Role::unknown: {
            char text[48];
            MySnprintf(text, sizeof text, "Uknown status device model %d", f.model);
            report_error(ERR_SOFTWARE, text);
            break;
        }
        case Role::own_task:
            break;
        }
    }
}

void statdev_port_shutdown(PPORT pport) {
    static constexpr WORD serial_models[] = {RM_KOQHDLR, RM_TSLHDLR, RM_KOQ_ACOS, RM_AVTKHDLR};
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        DeviceFields f;
        if (!read_fields(index, FALSE, &f) || f.interface_no != my_interface_no || f.pport != pport)
            continue;
        for (WORD model : serial_models)
            comm_device_shutdown(index, pport, model);
    }
}

void statdev_port_restart(WORD model, WORD count, const PPORT *ports) {
    BOOL with_ip;
    switch (model) {
    case RM_KOQHDLR:
    case RM_DIO5910A:
    case RM_DIO5910V:
    case RM_KLDOHDLR:
    case RM_ZANDHDLR:
    case RM_AVNUHDLR:
    case RM_QRMVCOM:
    case RM_QRMVNET:
    case RM_QRMVFRM:
    case RM_KLDK2NET:
    case RM_KLDK2FRM:
    case RM_KOQ9050:
    case RM_TSLHDLR:
    case RM_AVTKHDLR:
    case RM_KOQ_ACOS:
        with_ip = FALSE;
        break;
    case RM_KOQ3590NET:
    case RM_KOQ3590FRM:
    case RM_VIPNET:
    case RM_DEV5911E:
    case RM_DIO5911E:
    case RM_XUN4HD:
    case RM_VGPIDEV:
    case RM_VGPIOUT:
    case RM_DEV5911T:
    case RM_DIO5911T:
        with_ip = TRUE;
        break;
    case RM_ZEBTM:
    case RM_KOQ_LOGGER:
    case RM_TMVCTRL:
    case RM_KOQ_LOGSRV:
    case RM_KOQ_LOGWSC:
        return;
    default:
        report_error(ERR_SOFTWARE, "");
        return;
    }
    auto listed = [&](PPORT p) {
        for (WORD i = 0; ports && i < count; i++)
            if (ports[i] == p)
                return true;
        return false;
    };
    BOOL chosen = FALSE;
    PPORT port = 0;
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        DeviceFields f;
        if (!read_fields(index, FALSE, &f) || f.interface_no != my_interface_no || f.model != model)
            continue;
        if (!chosen) {
            if (listed(f.pport))
                continue;
            chosen = TRUE;
            port = f.pport;
        }
        if (f.pport == port)
            restart_device(index, f, with_ip);
    }
}

void statdev_dump_static_variables(SDVIDX statdev_index) {
    HASH_HDL handle;
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return;
        handle = sdv->variable_handle;
    }
    dbg_printf("\nsdv%d statvars: ", static_cast<int>(statdev_index));
    if (handle == NULL_HASH_HDL)
        return;
    HASHSCAN_WKSPC wkspc = {};
    char name[VAR_NAME_SIZE + 1];
    WORD user_index = 0;
    variable_lock();
    for (BOOL more = variable_static_dump(handle, &wkspc, name, sizeof name, &user_index); more;
         more = variable_static_dump(NULL_HASH_HDL, nullptr, name, sizeof name, &user_index)) {
        const VAR *v = variable_record(user_index);
        dbg_printf("%s:%s ", name, v ? v->value : "");
    }
    variable_unlock();
}
