// The status-device store: the object-store template's status-device instance, the port
// registry, port names, record creation and deletion, walks and index building. Record
// contents are reached only through the record locks (sdvlock.cpp).
#include "memory/sdvalloc.h"

#include "exec/ets.h"
#include "log/debugflags.h"
#include "memory/devmodel_hooks.h"
#include "memory/sdvlock.h"
#include "util/parse.h"
#include "util/snprintf.h"

CRITICAL_SECTION cs_sdv_object;
object_store_t<sdv_object_config> sdv_objects;
OBTHDL sdvalloc_object_class = 0x8000;
OBTHDL sdvalloc_port_id_type_hdl = NULL_OBTHDL;

void sdv_object_config::type_create_begin() {
    pthread_rwlock_wrlock(&sdvobj_rwlock);
}
void sdv_object_config::type_create_end() {
    pthread_rwlock_unlock(&sdvobj_rwlock);
}
void sdv_object_config::type_lock_init(RW_SEMAPHORE *rws, WORD number, BYTE level) {
    rws_init2(rws, "object_lockrw-", number, level);
    pthread_rwlock_init(&rwlock[RW_LOCK_INDEX(number)], &rwlock_attr);
}

namespace {

constexpr int DEBUG_FLAG_PORT_CREATE = 0x6E;  // "E - SdvPortCreate dbg"
constexpr int DEBUG_FLAG_PROCESS_ERRS = 0x77; // "7 - SdvCfgProcErrs"
constexpr int DEBUG_FLAG_REQUESTS = 0x78;     // "8 - SdvReq Debug"

// The default port names of the networked GPI boards and the networked display units.
constexpr const char *dio5911_default_port_name = "WUKNET~";
constexpr const char *vipnet_default_port_name = "VIPNET~";

WORD record_size = SDVALLOC_PLACEHOLDER_RECORD_SIZE;
BOOL (*status_device_is_GPI)(SDVIDX) = nullptr;

using sdv_hold = object_store_t<sdv_object_config>::cs_hold;

void process_failed(SDVIDX i, const char *operation, int line) {
    if (debug_flag[DEBUG_FLAG_PROCESS_ERRS])
        dbg_printf("\nsdvalloc %d process failed %s-%d ", static_cast<int>(i), operation, line);
}

SDVIDX port_index(OBTHDL h) {
    return SDVALLOC_MARKER | SDVALLOC_PORT_BITS(h);
}

// The port handle registered under name, or NULL_OBTHDL.
OBTHDL registered_port(const char *name) {
    OBTHDL h = NULL_OBTHDL;
    if (object_find5(sdvalloc_port_id_type_hdl, name, &h, sizeof h) == NULL_OBJIDX)
        return NULL_OBTHDL;
    return h;
}

// The port's lowest record in use, NULL_OBJIDX when it has none.
OBJIDX lowest_record(OBTHDL h) {
    OBJIDX slot = 0;
    return sdv_objects.scan3(h, &slot) ? slot : NULL_OBJIDX;
}

} // namespace

// ---- Index checks and building ----

BOOL sdvalloc_well_formed(SDVIDX i) {
    return i == NULL_SDVIDX || ((i & SDVALLOC_MARKER) && !(i & 0x0800F000u));
}

void _sdvalloc_check(SDVIDX i, const char *file, int line) {
    if (!sdvalloc_well_formed(i))
        _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
}

void sdvalloc_index_create(SDVIDX *ptr, WORD port, WORD device) {
    SDVALLOC_CREATE_INDEX(*ptr, port, device);
}

void sdvalloc_port_set(SDVIDX *ptr, WORD port) {
    SDVALLOC_MERGE_PORT(*ptr, port);
}

void sdvalloc_device_set(SDVIDX *ptr, WORD device) {
    SDVALLOC_MERGE_DEVICE(*ptr, device);
}

// ---- Start-up ----

void sdvalloc_init() {
    InitializeCriticalSection(&cs_sdv_object, 0);
    exec_set_cs_debug_name(&cs_sdv_object, __FILE__, __LINE__);
    sdvalloc_port_id_type_hdl =
        object_type_create_ext2(16, sizeof(OBTHDL), 0xFFFF, SDVALLOC_PORT_NAME_SIZE, ONT_STRINGZ);
    // The lock-count tables start zeroed with the program and are touched only on use.
}

void sdvalloc_record_size_set(WORD size) {
    record_size = size;
}

WORD sdvalloc_record_size() {
    return record_size;
}

void sdvalloc_status_device_is_GPI_register(BOOL (*is_gpi)(SDVIDX)) {
    status_device_is_GPI = is_gpi;
}

// ---- Ports ----

WORD sdvalloc_port_name_extract(const char *device_name, WORD model, PPORT serial_pport,
                                BOOL ipaddress_stripped, char *name, WORD port_name_size) {
    if (!name || port_name_size == 0)
        return 0;
    name[0] = 0;
    if (!device_name)
        device_name = "";
    // At most 8 characters and the terminator, and never beyond the caller's buffer.
    LONG cut = port_name_size < 9 ? port_name_size - 1 : 8;
    bool debug = debug_flag[DEBUG_FLAG_PORT_CREATE];
    if (devmodel_hardware_serial(model)) {
        MySnprintf(name, static_cast<size_t>(cut < 7 ? cut + 1 : 8), "COM%d", serial_pport);
        return static_cast<WORD>(strlen(name));
    }
    if (devmodel_gpio(model))
        return static_cast<WORD>(strncopy2(name, dio5911_default_port_name, cut));

    const char *rest = device_name;
    if (devmodel_screen_device(model) && !ipaddress_stripped) {
        // The name begins with the address: 8 hex digits of the IP address, then perhaps
        // ':' and 4 hex digits of the IP port. A short name is passed over only as far as
        // it goes.
        rest += strnlen(rest, 8);
        if (*rest == ':')
            rest += strnlen(rest, 5);
        if (debug)
            dbg_printf("(SrcndevName=%s) ", device_name);
    } else if (debug) {
        dbg_printf("(devName=%s) ", device_name);
    }

    if (model == RM_KOQ3590NET || model == RM_KOQ_HVNET || model == RM_KLDKMXNET) {
        char socket_port[64];
        devmodel_port_name_extract(socket_port, sizeof socket_port, rest, 0);
        LONG n = strncopy2(name, socket_port, cut);
        if (debug)
            dbg_printf("(MvpPortName=%s) ", name);
        return static_cast<WORD>(n);
    }
    char device[8];
    WORD second_colon = _extract_resource_device(device, rest, sizeof device);
    if (second_colon != 0) {
        LONG n = strncopy2(name, device, cut < 7 ? cut : 7);
        if (debug)
            dbg_printf("(prtName=%s) (umdName=%s) ", name, rest + second_colon + 1);
        return static_cast<WORD>(n);
    }
    if (model == RM_VIPNET) {
        LONG n = strncopy2(name, vipnet_default_port_name, cut);
        if (debug)
            dbg_printf("(VipPortName=%s) ", name);
        return static_cast<WORD>(n);
    }
    LONG n = strncopy2(name, rest, cut);
    if (debug)
        dbg_printf("(PortOnlyName=%s) ", name);
    return static_cast<WORD>(n);
}

SDVIDX sdvalloc_port_create(const char *device_name, WORD model, PPORT serial_pport,
                            WORD sdv_to_allocate, BOOL ipaddress_stripped) {
    if (devmodel_device_type_router(model))
        return NULL_SDVIDX;
    char name[SDVALLOC_PORT_NAME_SIZE];
    if (sdvalloc_port_name_extract(device_name, model, serial_pport, ipaddress_stripped, name,
                                   sizeof name) == 0)
        return NULL_SDVIDX;
    if (static_cast<BYTE>(name[0]) > 127) {
        process_failed(NULL_SDVIDX, "sdvalloc_port_create", __LINE__);
        return NULL_SDVIDX;
    }
    // Registering the name and creating its store are one step for every other caller.
    sdv_hold hold;
    OBTHDL h = registered_port(name);
    if (h != NULL_OBTHDL)
        return port_index(h);
    if (sdv_objects.type_used >= SDVALLOC_MAX_PORTS) {
        // Further ports would have no record lock.
        report_error(ERR_WARNING, "too many status-device ports");
        return NULL_SDVIDX;
    }
    if (sdv_to_allocate > SDVALLOC_MAX_RECORDS) {
        // The device part of an index cannot number more.
        report_error(ERR_WARNING, "status-device port record count cut to 4095");
        sdv_to_allocate = SDVALLOC_MAX_RECORDS;
    }
    h = sdv_objects.type_create(sdv_to_allocate, record_size, sdv_to_allocate, 0,
                                ONT_NONE | OOPT_LOCK, RLL_ATP_STATDEV);
    if (h == NULL_OBTHDL)
        return NULL_SDVIDX;
    object_create2(sdvalloc_port_id_type_hdl, name, &h);
    return port_index(h);
}

SDVIDX sdvalloc_port_find(const char *device_name, WORD model, PPORT serial_pport,
                          BOOL ipaddress_stripped) {
    char name[SDVALLOC_PORT_NAME_SIZE];
    if (sdvalloc_port_name_extract(device_name, model, serial_pport, ipaddress_stripped, name,
                                   sizeof name) == 0)
        return NULL_SDVIDX;
    OBTHDL h = registered_port(name);
    return h == NULL_OBTHDL ? NULL_SDVIDX : port_index(h);
}

SDVIDX sdvalloc_port_find2(const char *device_name, WORD model, PPORT serial_pport) {
    return sdvalloc_port_find(device_name, model, serial_pport, FALSE);
}

BOOL sdvalloc_port_room() {
    sdv_hold hold;
    return sdv_objects.type_used < SDVALLOC_MAX_PORTS;
}

WORD sdvalloc_port_capacity(SDVIDX statdev_index) {
    return sdv_objects.max_count(SDVALLOC_GET_PORT_OBTHDL(statdev_index));
}

WORD sdvalloc_port_free(SDVIDX statdev_index) {
    OBTHDL h = SDVALLOC_GET_PORT_OBTHDL(statdev_index);
    sdv_hold hold;
    WORD most = sdv_objects.max_count(h), used = sdv_objects.count(h);
    return most > used ? static_cast<WORD>(most - used) : 0;
}

WORD sdvalloc_port_name(OBJIDX objidx_of_port_handle, char *name, WORD namelen) {
    return object_name_get(sdvalloc_port_id_type_hdl, objidx_of_port_handle, name, namelen);
}

BOOL sdvalloc_port_scan(SDVIDX *sdvalloc_index_ptr, OBJIDX *objidx_of_port_handle, BOOL first) {
    OBJIDX slot = first ? 0 : static_cast<OBJIDX>(*objidx_of_port_handle + 1);
    OBTHDL h = NULL_OBTHDL;
    if (!object_scan4(sdvalloc_port_id_type_hdl, &slot, &h, nullptr, 0)) {
        *objidx_of_port_handle = NULL_OBJIDX;
        *sdvalloc_index_ptr = 0xF7FF0000;
        return FALSE;
    }
    *objidx_of_port_handle = slot;
    *sdvalloc_index_ptr = port_index(h);
    return TRUE;
}

BOOL sdvalloc_port_scan_2(SDVIDX *sdvalloc_index_ptr, OBJIDX *objidx_of_port_handle, BOOL first,
                          BOOL gpi) {
    OBJIDX slot = first ? 0 : static_cast<OBJIDX>(*objidx_of_port_handle + 1);
    OBTHDL h = NULL_OBTHDL;
    while (object_scan4(sdvalloc_port_id_type_hdl, &slot, &h, nullptr, 0)) {
        // A port's kind is that of its lowest record in use: its first device may be gone.
        // The question reads the record under its lock, so it is asked outside the store's
        // critical section.
        OBJIDX record = lowest_record(h);
        if (record != NULL_OBJIDX) {
            BOOL is_gpi = status_device_is_GPI && status_device_is_GPI(port_index(h) | record);
            if (!is_gpi == !gpi) {
                *objidx_of_port_handle = slot;
                *sdvalloc_index_ptr = port_index(h);
                return TRUE;
            }
        }
        slot++;
    }
    *objidx_of_port_handle = NULL_OBJIDX;
    return FALSE;
}

// ---- Devices ----

SDVIDX sdvalloc_device_create(SDVIDX statdev_index) {
    SDVALLOC_CHECK(statdev_index);
    if (statdev_index == NULL_SDVIDX) {
        report_error(ERR_SOFTWARE, "unexpected null sdvidx value");
        return NULL_SDVIDX;
    }
    OBTHDL h = SDVALLOC_GET_PORT_OBTHDL(statdev_index);
    OBJIDX slot = sdv_objects.create_ext(h, nullptr, nullptr);
    if (slot == NULL_OBJIDX) {
        process_failed(statdev_index, "sdvalloc_device_create", __LINE__);
        report_error(ERR_WARNING, "sdvidx device create failed");
        return NULL_SDVIDX;
    }
    return port_index(h) | slot;
}

BOOL sdvalloc_device_delete(SDVIDX statdev_index) {
    SDVALLOC_CHECK(statdev_index);
    if (statdev_index == NULL_SDVIDX) {
        report_error(ERR_SOFTWARE, "unexpected null sdvidx value");
        process_failed(statdev_index, "sdvalloc_device_delete", __LINE__);
        return FALSE;
    }
    OBTHDL h = SDVALLOC_GET_PORT_OBTHDL(statdev_index);
    OBJIDX slot = static_cast<OBJIDX>(SDVALLOC_GET_DEVICE(statdev_index));
    sdv_hold hold;
    // A record deleted already (or never made) is refused alike whether or not its port still
    // holds other records.
    if (!sdv_objects.valid(h, slot)) {
        process_failed(statdev_index, "sdvalloc_device_delete", __LINE__);
        report_error(ERR_WARNING, "sdvidx device not in use");
        return FALSE;
    }
    sdv_objects.delete_by_index(h, slot);
    return TRUE;
}

BOOL sdvalloc_device_scan(SDVIDX *sdvalloc_index_ptr, BOOL first) {
    OBTHDL h = SDVALLOC_GET_PORT_OBTHDL(*sdvalloc_index_ptr);
    OBJIDX slot = first ? 0 : static_cast<OBJIDX>(SDVALLOC_GET_DEVICE(*sdvalloc_index_ptr) + 1);
    if (!sdv_objects.scan3(h, &slot)) {
        SDVALLOC_SET_DEVICE(*sdvalloc_index_ptr, NULL_SDVIDX_DEVICE);
        return FALSE;
    }
    SDVALLOC_SET_DEVICE(*sdvalloc_index_ptr, slot);
    return TRUE;
}

BOOL sdvalloc_scan2(SDVIDX, SDVIDX *statdev_index_ptr) {
    if (*statdev_index_ptr == 0)
        sdvalloc_index_create(statdev_index_ptr, 0, 0);
    OBTHDL h = SDVALLOC_GET_PORT_OBTHDL(*statdev_index_ptr);
    OBJIDX slot = static_cast<OBJIDX>(SDVALLOC_GET_DEVICE(*statdev_index_ptr));
    if (!sdv_objects.scan3(h, &slot)) {
        SDVALLOC_SET_DEVICE(*statdev_index_ptr, NULL_SDVIDX_DEVICE);
        return FALSE;
    }
    SDVALLOC_SET_DEVICE(*statdev_index_ptr, slot);
    return TRUE;
}

namespace {

// The walk of all records, over every port or over the ports of one kind.
BOOL scan_all(SDVIDX *index, OBJIDX *port_slot, bool one_kind, BOOL gpi, const char *file,
              int line) {
    auto next_port = [&](BOOL first) {
        return one_kind ? sdvalloc_port_scan_2(index, port_slot, first, gpi)
                        : sdvalloc_port_scan(index, port_slot, first);
    };
    if (debug_flag[DEBUG_FLAG_REQUESTS])
        dbg_printf("\nsdvalloc_scan_all %s-%d sdvidx=%08x slot=%d ", file, line,
                   static_cast<unsigned>(*index), *port_slot);
    BOOL first_device = FALSE;
    if (*port_slot == NULL_OBJIDX) {
        if (*index == 0)
            sdvalloc_index_create(index, 0, 0);
        if (!next_port(TRUE))
            return FALSE;
        first_device = TRUE;
    } else if (*index == 0) {
        _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
        return FALSE;
    }
    for (;;) {
        if (sdvalloc_device_scan(index, first_device))
            return TRUE;
        if (!next_port(FALSE))
            return FALSE;
        first_device = TRUE;
    }
}

} // namespace

BOOL _sdvalloc_scan_all(SDVIDX *sdvalloc_index_ptr, OBJIDX *objidx_of_port_handle, const char *file,
                        int line) {
    return scan_all(sdvalloc_index_ptr, objidx_of_port_handle, false, FALSE, file, line);
}

BOOL sdvalloc_scan_all_2(SDVIDX *sdvalloc_index_ptr, OBJIDX *objidx_of_port_handle, BOOL gpi) {
    return scan_all(sdvalloc_index_ptr, objidx_of_port_handle, true, gpi, __FILE__, __LINE__);
}

DWORD sdvalloc_used() {
    DWORD total = 0;
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    for (BOOL more = sdvalloc_port_scan(&index, &slot, TRUE); more;
         more = sdvalloc_port_scan(&index, &slot, FALSE)) {
        if (SDVIDX_IS_NULL_PORT(index)) {
            report_error(ERR_FATAL, "");
            return total;
        }
        total += sdv_objects.count(SDVALLOC_GET_PORT_OBTHDL(index));
    }
    return total;
}

BOOL sdvalloc_valid_port(SDVIDX statdev_index) {
    return !SDVIDX_IS_NULL_PORT(statdev_index);
}

BOOL sdvalloc_valid_device(SDVIDX statdev_index) {
    return !SDVIDX_IS_NULL_DEVICE(statdev_index);
}

BOOL sdvalloc_valid_object(SDVIDX statdev_index) {
    OBTHDL h = SDVALLOC_GET_PORT_OBTHDL(statdev_index);
    if (!sdv_objects.valid(h, static_cast<OBJIDX>(SDVALLOC_GET_DEVICE(statdev_index))))
        return report_error(ERR_FATAL, "");
    return TRUE;
}

BOOL sdvalloc_device_in_use(SDVIDX statdev_index) {
    if (statdev_index == NULL_SDVIDX || !sdvalloc_well_formed(statdev_index) ||
        (statdev_index >> 29) != sdv_object_config::klass)
        return FALSE;
    WORD number = static_cast<WORD>(SDVALLOC_GET_PORT(statdev_index));
    sdv_hold hold;
    if (number >= sdv_objects.type_allocated)
        return FALSE;
    const MEM_OBJECT *t = &sdv_objects.control[number];
    return t->index_stack &&
                   sdv_objects.in_use(t, static_cast<WORD>(SDVALLOC_GET_DEVICE(statdev_index)))
               ? TRUE
               : FALSE;
}
