// Display ids: the id pool of each physical port, the serial-number rows that say which device
// holds an id, the table of networked port names, and the per-device flags and counters the
// drivers resend ids with. Owns the pools, the port-name table and cs_statdev_id.
//
// Each pool also remembers which device took an id off its free list. That is what lets a
// device set up again keep its id, and what keeps an id read from an address (never taken
// from the list) off the list when its device goes, so no id is ever on the list twice.
#include "statdev/ids.h"

#include <cstdint>
#include <cstring>

#include "comm/ports.h"
#include "exec/report.h"
#include "log/logger.h"
#include "port/win32.h"
#include "statdev/address.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "statdev/types.h"
#include "util/hooktable.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr WORD ID_FREELIST_SIZE = 16384;
constexpr WORD ID_ROWS = 3; // row 0 the whole id, rows 1 and 2 serial-number sections
constexpr DWORD FRAME_ID_MAX = STATDEV_FRAME_NUMBER_MAX; // multiviewer frame numbers
constexpr DWORD ACOS_ID_MAX = 126;
constexpr WORD ACOS_INVALID_ID = 255;
constexpr WORD PORT_NAME_SIZE = STATDEV_NAME_SIZE; // 27 characters and the terminator

struct STATDEV_ID_CTRL {
    WORD top; // ids on the free list
    WORD freelist[ID_FREELIST_SIZE];
    SDVIDX used[MAX_STATDEV_ID][ID_ROWS];
    SDVIDX taken_by[MAX_STATDEV_ID]; // the device that took the id off the free list
    BYTE on_list[MAX_STATDEV_ID / 8];
};

struct KOQNET_ID_CTRL {
    char name[PORT_NAME_SIZE];
};

STATDEV_ID_CTRL statdev_id_ctrl[MAX_COMM_PORT];
KOQNET_ID_CTRL koqnet_id_ctrl[MAX_KOQNET_ID_CTRL];
WORD koqnet_id_put = 0;
CRITICAL_SECTION cs_statdev_id;
bool cs_made = false;

struct id_guard {
    id_guard() { EnterCriticalSection(&cs_statdev_id); }
    ~id_guard() { LeaveCriticalSection(&cs_statdev_id); }
    id_guard(const id_guard &) = delete;
    id_guard &operator=(const id_guard &) = delete;
};

BOOL no_mode2() {
    return FALSE;
}
WORD no_text(const char *, char *text, WORD size) {
    if (text && size)
        text[0] = '\0';
    return 0;
}
constexpr STATDEV_ID_HOOKS default_hooks = {no_mode2, no_text, no_mode2, no_text};

// ---- The pools (under cs_statdev_id) ----

bool listed(const STATDEV_ID_CTRL &pool, WORD id) {
    return (pool.on_list[id / 8] >> (id % 8)) & 1;
}
void list_mark(STATDEV_ID_CTRL &pool, WORD id, bool on) {
    if (on)
        pool.on_list[id / 8] |= static_cast<BYTE>(1u << (id % 8));
    else
        pool.on_list[id / 8] &= static_cast<BYTE>(~(1u << (id % 8)));
}

bool pool_id(DWORD id) {
    return id >= 1 && id < MAX_STATDEV_ID;
}

void pool_fill(STATDEV_ID_CTRL &pool) {
    pool.top = 0;
    for (WORD id = MAX_STATDEV_ID - 1; id >= 1; id--) {
        pool.freelist[pool.top++] = id;
        list_mark(pool, id, true);
    }
    for (WORD id = 0; id < MAX_STATDEV_ID; id++) {
        for (SDVIDX &row : pool.used[id])
            row = NULL_SDVIDX;
        pool.taken_by[id] = NULL_SDVIDX;
    }
}

// Puts an id back on top of the free list. An id already there is refused: pushed twice it
// would later be handed to two devices.
void pool_push(STATDEV_ID_CTRL &pool, WORD id) {
    if (!pool_id(id))
        return;
    if (listed(pool, id)) {
        report_error(ERR_WARNING, "statdev id already free (not given back twice)");
        return;
    }
    if (pool.top >= ID_FREELIST_SIZE) {
        report_error(ERR_FATAL, "");
        return;
    }
    pool.freelist[pool.top++] = id;
    list_mark(pool, id, true);
}

WORD pool_pop(STATDEV_ID_CTRL &pool) {
    WORD id = pool.freelist[--pool.top];
    list_mark(pool, id, false);
    return id;
}

// Gives back every hold the device has on id in any pool, except a whole-id hold in the pool
// `keep` (a device set up again keeps its pool id). An id the device took off a free list goes
// back on it; so does an id taken off and dropped because the device held it by its address,
// once nothing holds it any more.
void pool_release(SDVIDX statdev_index, WORD id, const STATDEV_ID_CTRL *keep) {
    if (!pool_id(id))
        return;
    for (STATDEV_ID_CTRL &pool : statdev_id_ctrl) {
        if (&pool == keep)
            continue;
        bool held = false;
        for (SDVIDX &row : pool.used[id])
            if (row == statdev_index) {
                row = NULL_SDVIDX;
                held = true;
            }
        if (pool.taken_by[id] == statdev_index) {
            pool.taken_by[id] = NULL_SDVIDX;
            pool_push(pool, id);
        } else if (held && !listed(pool, id) && pool.taken_by[id] == NULL_SDVIDX) {
            bool free_now = true;
            for (SDVIDX row : pool.used[id])
                free_now = free_now && row == NULL_SDVIDX;
            if (free_now)
                pool_push(pool, id);
        }
    }
}

// ---- The port-name table (under cs_statdev_id) ----

enum class name_entry { found, added, full };

name_entry port_name_lookup(const char *name) {
    for (WORD i = 0; i < koqnet_id_put; i++)
        if (strcmp(koqnet_id_ctrl[i].name, name) == 0)
            return name_entry::found;
    if (koqnet_id_put >= MAX_KOQNET_ID_CTRL)
        return name_entry::full;
    strncopy_d(koqnet_id_ctrl[koqnet_id_put].name, name, PORT_NAME_SIZE - 1, 0, PORT_NAME_SIZE);
    koqnet_id_put++;
    return name_entry::added;
}

// ---- Reading the address ----

// The n characters that end just before the address's last one (the section), read as a
// decimal number: each adds its code less that of "0"; none is refused. Held far inside the
// range a 32-bit id check can meet, so no length of input overflows.
int64_t digits_before_section(const char *address, WORD length, WORD n) {
    int end = length - 1;
    int start = end - n < 0 ? 0 : end - n;
    int64_t value = 0;
    for (int i = start; i < end; i++) {
        value = value * 10 + (address[i] - '0');
        if (value > 0xFFFFFFFFLL)
            value = 0xFFFFFFFFLL + 1;
        if (value < -0xFFFFFFFFLL)
            value = -0xFFFFFFFFLL - 1;
    }
    return value;
}

// The name's part before its first "::"; FALSE when it has none.
bool prefix_port_name(const char *name, char *port_name, WORD size) {
    const char *at = strstr(name, "::");
    if (!at)
        return false;
    strncopy_d(port_name, name, at - name < size ? at - name : size - 1, 0, size);
    return true;
}

// ---- One assignment, under the device's write lock ----

struct assignment {
    SDVIDX index;
    STATUS_DEVICE *sdv;
    SDTYPE type;
    const STATDEV_LOOKUP *row;
    char address[STATDEV_ADDR_SIZE];
    WORD length;
    WORD section; // the address's last character, read as a decimal digit
    char name[STATDEV_NAME_SIZE];
    char port_name[PORT_NAME_SIZE];
    char socket_name[SDVALLOC_PORT_NAME_SIZE];
    bool report_port = false;  // the port is told to the front panel once the pools are let go
    bool vip_sections = false; // a multiviewer port whose windows have sections
    BOOL alto_mode2 = FALSE;
    char alto_text[STATDEV_NAME_SIZE];
};

void range_debug(DWORD id, SDTYPE type) {
    dbg_printf("\nid=%d type=%s ", static_cast<int>(id), statdev_get_type_name(type));
}

BOOL physical_port_check(const assignment &a) {
    if (a.sdv->physical_port < MAX_COMM_PORT)
        return TRUE;
    return report_error(ERR_SOFTWARE, "statdev id: physical port out of range");
}

STATDEV_ID_CTRL &pool_of(const assignment &a) {
    return statdev_id_ctrl[a.sdv->physical_port];
}

// Whether a device set up again keeps the id it took from its port's pool as a whole.
bool keeps_pool_id(const assignment &a) {
    if (a.sdv->physical_port >= MAX_COMM_PORT)
        return false;
    const STATDEV_ID_CTRL &pool = pool_of(a);
    WORD id = a.sdv->id;
    return pool_id(id) && pool.taken_by[id] == a.index &&
           (pool.used[id][0] == a.index || pool.used[id][0] == NULL_SDVIDX);
}

// What a device set up again held before is let go first, so no row keeps naming it for an id
// it no longer shows. A pool id it gave back is no longer its id.
void release_previous(assignment &a) {
    WORD id = a.sdv->id;
    if (!pool_id(id))
        return;
    bool taken = false;
    for (const STATDEV_ID_CTRL &pool : statdev_id_ctrl)
        taken = taken || pool.taken_by[id] == a.index;
    pool_release(a.index, id, nullptr);
    if (taken)
        a.sdv->id = 0xFFFF;
}

// The next free id of the port; a device that holds one of this pool keeps it.
BOOL next_free(assignment &a) {
    STATDEV_ID_CTRL &pool = pool_of(a);
    WORD id = a.sdv->id;
    if (keeps_pool_id(a)) {
        pool.used[id][0] = a.index;
        return TRUE;
    }
    // Ids found held by a device of another kind are dropped: they come back when it goes.
    while (pool.top > 0) {
        id = pool_pop(pool);
        if (pool.used[id][0] == NULL_SDVIDX) {
            pool.used[id][0] = a.index;
            pool.taken_by[id] = a.index;
            a.sdv->id = id;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL serial_number(assignment &a) {
    STATDEV_ID_CTRL &pool = pool_of(a);
    if (pool.top == 0)
        return FALSE;
    char first = a.length > 2 ? a.address[2] : '\0';
    if (first == 'E' || first == 'e') {
        a.sdv->flags |= SDF_EVERTZ;
        int64_t id = digits_before_section(a.address, a.length, 4);
        if (id <= 0 || id >= MAX_STATDEV_ID) {
            a.sdv->id = 0;
            report_error(ERR_WARNING, "koq3590 serial# too high ");
            range_debug(static_cast<DWORD>(id), a.type);
            return FALSE;
        }
        a.sdv->id = static_cast<WORD>(id);
        pool.used[id][0] = a.index;
        return TRUE;
    }
    a.sdv->flags &= ~SDF_EVERTZ;
    int64_t id = digits_before_section(a.address, a.length, a.type == SD_KOQ_3590 ? 3 : 4);
    dbg_printf("\nKOQ3590 addr=%s id=%d ", a.address, static_cast<int>(id));
    if (id <= 0 || id >= MAX_STATDEV_ID || (a.section != 1 && a.section != 2)) {
        report_error(ERR_WARNING, "koq3590 serial# too high ");
        range_debug(static_cast<DWORD>(id), a.type);
        a.sdv->id = 0;
        return FALSE;
    }
    SDVIDX &holder = pool.used[id][a.section];
    if (holder != NULL_SDVIDX && holder != a.index) {
        report_error(ERR_WARNING, "Duplicate koq3590 serial# ");
        a.sdv->id = 0;
        return FALSE;
    }
    a.sdv->id = static_cast<WORD>(id);
    holder = a.index;
    return TRUE;
}

BOOL serial_display(assignment &a) {
    const STATDEV_LOOKUP &row = *a.row;
    if (row.min_id == 0xFFFF || row.max_id == 0xFFFF || row.invalid_id == 0xFFFF ||
        row.pad_id == (a.type == SD_KOQ_THMA ? 0xFFFF : 0xFFF)) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (a.type == SD_KOQ_THMA && (a.sdv->section < 1 || a.sdv->section > 3))
        return report_error(ERR_WARNING, "THMA: section out of range (no id)");
    STATDEV_ID_CTRL &pool = pool_of(a);
    if (pool.top == 0)
        return FALSE;
    int64_t id = digits_before_section(a.address, a.length, row.pad_id);
    if (id < row.min_id || id > row.max_id) {
        a.sdv->id = row.invalid_id;
        report_error(ERR_WARNING, "TSL/TDC koq serial# too high");
        range_debug(static_cast<DWORD>(id), a.type);
        return FALSE;
    }
    a.sdv->id = static_cast<WORD>(id);
    if (a.type != SD_KOQ_THMA)
        pool.used[id][0] = a.index;
    return TRUE;
}

BOOL acos(assignment &a) {
    if (a.length <= 3)
        return report_error(ERR_WARNING, "ACOS address too short");
    STATDEV_ID_CTRL &pool = pool_of(a);
    if (pool.top == 0)
        return FALSE;
    int64_t id = digits_before_section(a.address, a.length, a.length - 3);
    if (id < 0 || id > ACOS_ID_MAX) {
        a.sdv->id = ACOS_INVALID_ID;
        report_error(ERR_WARNING, "ACOS koq serial# too high");
        range_debug(static_cast<DWORD>(id), a.type);
        return FALSE;
    }
    a.sdv->id = static_cast<WORD>(id);
    pool.used[id][0] = a.index;
    return TRUE;
}

// A networked port name looked up in (or added to) the table; FALSE, reported, when it is
// full. A name added is told to the front panel when report_new is set.
BOOL named_port(assignment &a, const char *too_many, bool report_new) {
    name_entry e = port_name_lookup(a.port_name);
    if (e == name_entry::full)
        return report_error(ERR_WARNING, too_many);
    if (e == name_entry::added && report_new)
        a.report_port = true;
    return TRUE;
}

BOOL alto_frame(assignment &a) {
    if (!a.name[0])
        return report_error(ERR_SOFTWARE, "ALTO name not found");
    if (!a.alto_mode2) {
        if (a.alto_text[0]) {
            int64_t id = 0;
            for (const char *c = a.alto_text; *c && id >= 0 && id <= FRAME_ID_MAX; c++)
                id = id * 10 + (*c - '0');
            if (id >= 0 && id <= FRAME_ID_MAX)
                a.sdv->id = static_cast<WORD>(id);
        }
        return TRUE;
    }
    if (!prefix_port_name(a.name, a.port_name, sizeof a.port_name))
        return report_error(ERR_WARNING, "Alto UMD - no port name prefix");
    if (!named_port(a, "Too many ALTO ports", false))
        return FALSE;
    if (a.length <= 3)
        return report_error(ERR_WARNING, "Serial number too short");
    WORD n = a.length - 3 < 4 ? a.length - 3 : 4;
    int64_t id = digits_before_section(a.address, a.length, n);
    if (id >= 0 && id <= FRAME_ID_MAX)
        a.sdv->id = static_cast<WORD>(id);
    return TRUE;
}

// Frames and multiviewer windows found through the name of their port.
BOOL frame(assignment &a) {
    if (!a.name[0])
        return report_error(ERR_SOFTWARE, "KOQNET name not found");
    if (a.type != SD_KOQ_VIPNET && !a.port_name[0])
        return TRUE; // a name without "::" names no port
    if (a.type == SD_KOQ_VIPNET && !a.port_name[0])
        return report_error(ERR_WARNING, "VIPNET device without port name discarded");
    if (a.type == SD_KOQ_VIPNET)
        a.report_port = true;
    if (!named_port(a, "Too many KOQNET ports", false))
        return FALSE;
    if (a.type != SD_KOQ_KLDKMXFRM)
        a.sdv->flags |= SDF_EVERTZ;
    int64_t number;
    if (a.type == SD_KOQ_VIPNET && a.vip_sections) {
        a.sdv->flags |= SDF_VIPSEC_ALLOWED;
        number = digits_before_section(a.address, a.length + 1, 5);
    } else {
        a.sdv->flags &= ~SDF_VIPSEC_ALLOWED;
        number = digits_before_section(a.address, a.length, 4);
    }
    if (number >= 1 && number <= FRAME_ID_MAX)
        a.sdv->id = static_cast<WORD>(number);
    return TRUE;
}

// Displays on a named network port: the id is the 4 digits before the section.
BOOL named_display(assignment &a) {
    if (!a.name[0])
        return report_error(ERR_SOFTWARE, "KOQNET name not found");
    if (!named_port(a, "Too many KOQNET ports", true))
        return FALSE;
    int64_t id = digits_before_section(a.address, a.length, 4);
    if (a.type == SD_KOQ_XUN4HD && (id < a.row->min_id || id > a.row->max_id)) {
        report_error(ERR_WARNING, "Invalid KOQ ID");
        return TRUE;
    }
    a.sdv->id = static_cast<WORD>(id);
    return TRUE;
}

// Where a type's id comes from.
enum class id_source {
    gpi_address,    // the last 4 address characters, hexadecimal
    none,           // networked GPI devices
    serial_number,  // a serial number per section, or the Evertz form
    alto_frame,     // a Kaleido Alto frame number
    network_port,   // no id; the port is told to the front panel
    koqnet_port,    // no id; the networked display's port is told when it has an address
    frame,          // frames and multiviewer windows on a named port
    tsl5,           // the TSL 5.0 address form, else as named_port
    named_port,     // 4 address digits, on a named network port
    serial_display, // a checked range of address digits
    acos,           // the configured address
    next_free,      // the next free id of the physical port
};

id_source source_of(SDTYPE type) {
    switch (type) {
    case SD_5910:
    case SD_5911GPO:
    case SD_VGPIOUT:
    case SD_5910V:
    case SD_TCP5911GPO:
        return id_source::gpi_address;
    case SD_5911DEV:
    case SD_VGPIDEV:
    case SD_TCP5911DEV:
        return id_source::none;
    case SD_KOQ_3590:
    case SD_KOQ_CENTRIO:
        return id_source::serial_number;
    case SD_KOQ_KLDALTOFRM:
        return id_source::alto_frame;
    case SD_KOQ_KLDK2NET:
    case SD_KOQ_KLDALTONET:
        return id_source::network_port;
    case SD_KOQ_3590NET:
    case SD_KOQ_HVNET:
        return id_source::koqnet_port;
    case SD_KOQ_3590FRM:
    case SD_KOQ_VIPNET:
    case SD_KOQ_HVFRM:
    case SD_KOQ_KLDKMXFRM:
        return id_source::frame;
    case SD_KOQ_TSL5U:
        return id_source::tsl5;
    case SD_KOQ_XUN4HD:
    case SD_KOQ_TSLC:
    case SD_KOQ_TSLS:
    case SD_KOQ_TSLU:
    case SD_KOQ_FOURAE:
    case SD_KOQ_GSWR:
    case SD_KOQ_PRD2:
    case SD_KOQ_LOGGER:
    case SD_TMVCTRL:
    case SD_KOQ_LOGSRV:
    case SD_KOQ_TSL5C:
        return id_source::named_port;
    case SD_KOQ_TSL:
    case SD_KOQ_TSLA:
    case SD_KOQ_TDCA:
    case SD_KOQ_THMA:
        return id_source::serial_display;
    case SD_KOQ_ACOS:
        return id_source::acos;
    default: // SD_KOQ_AVTK among them
        return id_source::next_free;
    }
}

// A Kaleido or Zandar window placed on a layout shows the display its name gives, which its
// driver wrote as its id. Set up again under that name (a record sent again, a moved address)
// it keeps that display: a pool id would send its text to another window.
bool layout_window(const assignment &a) {
    return (a.type == SD_KOQ_KALEIDO || a.type == SD_KOQ_ZANDAR || a.type == SD_KOQ_6603) &&
           a.sdv->layout_qindex != 0xFFFF;
}

BOOL assign_by_type(assignment &a) {
    if (layout_window(a))
        return TRUE;
    id_source source = source_of(a.type);
    if (!(source == id_source::next_free && keeps_pool_id(a)))
        release_previous(a);
    switch (source) {
    case id_source::gpi_address:
        if (a.length > 4)
            a.sdv->id = ascii_hex_to_int(a.address + a.length - 4, 4);
        return TRUE;
    case id_source::none:
        return TRUE;
    case id_source::serial_number:
        return physical_port_check(a) && serial_number(a);
    case id_source::alto_frame:
        return alto_frame(a);
    case id_source::network_port:
        a.report_port = true;
        return TRUE;
    case id_source::koqnet_port:
        if (!a.name[0])
            return report_error(ERR_SOFTWARE, "KOQNET name not found");
        if (!a.port_name[0])
            return report_error(ERR_SOFTWARE, "KOQ3590E device missing port name");
        a.report_port =
            a.sdv->ipaddress != 0 && a.sdv->ipaddress != 0xFFFFFFFF && a.sdv->ipport != 0;
        return TRUE;
    case id_source::frame:
        return frame(a);
    case id_source::tsl5:
        if (!a.name[0])
            return report_error(ERR_SOFTWARE, "KOQNET name not found");
        // The form starts with the configured address, after the interface and port digits.
        if (a.length > 2) {
            WORD ipport = 0;
            DWORD id = 0, ipaddress = 0;
            if (statdev_tsl5_address_string(a.address + 2, &ipport, &id, &ipaddress)) {
                a.report_port = true;
                if (id <= 0xFFFE)
                    a.sdv->id = static_cast<WORD>(id);
                return TRUE;
            }
        }
        a.report_port = true; // told once, whether or not the port name is new
        return named_display(a);
    case id_source::named_port:
        return named_display(a);
    case id_source::serial_display:
        return physical_port_check(a) && serial_display(a);
    case id_source::acos:
        return physical_port_check(a) && acos(a);
    case id_source::next_free:
        return physical_port_check(a) && next_free(a);
    }
    return FALSE;
}

// Reads, before the pools are taken, the names the type's id needs; the name extractions
// take the device's own locks and may ask its driver.
void read_names(assignment &a) {
    id_source source = source_of(a.type);
    switch (source) {
    case id_source::network_port:
        comm_device_portname(a.sdv->model, a.index, a.port_name, sizeof a.port_name,
                             a.row->default_port_name);
        return;
    case id_source::alto_frame:
    case id_source::koqnet_port:
    case id_source::frame:
    case id_source::tsl5:
    case id_source::named_port:
        break;
    default:
        return;
    }
    statdev_get_name(a.name, sizeof a.name, a.index);
    if (!a.name[0])
        return;
    if (source == id_source::alto_frame) {
        if (statdev_id_hooks.kaleido_debug())
            dbg_printf("\nKLDALTO ID setup idx=0x%x ", a.index);
        a.alto_mode2 = statdev_id_hooks.kaleido_alto_mode2();
        if (!a.alto_mode2) {
            WORD n = statdev_id_hooks.kaleido_alto_address(a.name, a.alto_text, sizeof a.alto_text);
            a.alto_text[n < sizeof a.alto_text ? n : sizeof a.alto_text - 1] = '\0';
        }
    } else if (source == id_source::koqnet_port) {
        statdev_id_hooks.koqnet_port_name(a.name, a.port_name, sizeof a.port_name);
    } else if (a.type == SD_KOQ_VIPNET) {
        _statdev_name_extract(a.index, a.socket_name, sizeof a.socket_name, a.port_name,
                              sizeof a.port_name, "VIPNET~", FALSE);
        a.vip_sections = statdev_vipnet_section_allowed(a.index);
    } else if (source == id_source::frame) {
        prefix_port_name(a.name, a.port_name, sizeof a.port_name);
    } else {
        statdev_name_extract(a.index, a.socket_name, sizeof a.socket_name, a.port_name,
                             sizeof a.port_name, a.row->default_port_name);
    }
}

// The device, write-locked, for the flag operations; null after the store's report.
template <class Body> auto with_device(SDVIDX statdev_index, Body body) {
    statdev_lockw sdv(statdev_index);
    return body(sdv.get());
}

} // namespace

STATDEV_ID_HOOKS statdev_id_hooks = default_hooks;

long statdev_frame_number(const char *key, WORD length) {
    return length ? static_cast<long>(digits_before_section(key, length, 4)) : 0;
}

void statdev_id_hooks_register(const STATDEV_ID_HOOKS *hooks) {
    statdev_id_hooks = default_hooks;
    if (hooks)
        hook_table_take(statdev_id_hooks, *hooks);
}

void statdev_id_init() {
    if (!cs_made) {
        InitializeCriticalSection(&cs_statdev_id, 0);
        cs_made = true;
    }
    id_guard lock;
    for (STATDEV_ID_CTRL &pool : statdev_id_ctrl)
        pool_fill(pool);
    memset(koqnet_id_ctrl, 0, sizeof koqnet_id_ctrl);
    koqnet_id_put = 0;
}

BOOL statdev_id_assign(SDVIDX statdev_index) {
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return FALSE;
    assignment a{};
    a.index = statdev_index;
    a.sdv = sdv.get();
    a.type = static_cast<SDTYPE>(sdv->type);
    if (a.type >= _SD_KOQ_MAXTYPE)
        return report_error(ERR_SOFTWARE, "statdev id: unknown type");
    a.row = &statdev_lookup[a.type];
    a.length = statdev_get_address(a.address, sizeof a.address, statdev_index);
    if (a.row->min_serialno != 0 && a.length < a.row->min_serialno) {
        // An address shorter than its type's serial numbers: the device runs without an id,
        // as stored configurations hold such displays, and the warning says so.
        char text[STATDEV_ADDR_SIZE + 48];
        MySnprintf(text, sizeof text, "UMD serial# too short: address %.*s",
                   static_cast<int>(STATDEV_ADDR_SIZE), a.address);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    if (a.length == 0)
        return FALSE;
    a.section = static_cast<WORD>(a.address[a.length - 1] - '0');
    read_names(a);
    BOOL result;
    {
        id_guard lock;
        result = assign_by_type(a);
    }
    if (a.report_port)
        statdev_uip_report(statdev_index, a.port_name);
    return result;
}

void statdev_id_delete(SDVIDX statdev_index) {
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return;
    switch (sdv->type) {
    case SD_5910:
    case SD_5910V:
    case SD_5911GPO:
    case SD_5911DEV:
    case SD_TCP5911DEV:
    case SD_TCP5911GPO:
    case SD_VGPIDEV:
    case SD_VGPIOUT:
        return; // their ids come from their addresses and name no pool
    }
    if (sdv->id == 0xFFFF) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    id_guard lock;
    pool_release(statdev_index, sdv->id, nullptr);
}

BOOL statdev_id_init_flag(SDVIDX statdev_index) {
    return with_device(statdev_index, [](STATUS_DEVICE *s) -> BOOL {
        if (!s)
            return FALSE;
        BOOL was = (s->flags & SDF_ID_REFRESHED) ? TRUE : FALSE;
        s->flags |= SDF_ID_REFRESHED;
        return was;
    });
}

void statdev_id_init_flag_clear(SDVIDX statdev_index) {
    with_device(statdev_index, [](STATUS_DEVICE *s) {
        if (s)
            s->flags &= ~SDF_ID_REFRESHED;
    });
}

WORD statdev_id_refresh_count(SDVIDX statdev_index) {
    return with_device(statdev_index,
                       [](STATUS_DEVICE *s) -> WORD { return s ? ++s->refresh_count : 0; });
}

void statdev_id_global_refresh_request() {
    SDVIDX index = 0;
    OBJIDX port = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &port)) {
        statdev_lockw sdv(index);
        if (sdv)
            sdv->refresh_count = 0xFFFF;
    }
}

BOOL statdev_sdr_update(SDVIDX statdev_index, BOOL set) {
    return with_device(statdev_index, [set](STATUS_DEVICE *s) -> BOOL {
        if (!s)
            return FALSE;
        BOOL was = (s->flags & SDF_REFRESH_REQ) ? TRUE : FALSE;
        if (set)
            s->flags |= SDF_REFRESH_REQ;
        else
            s->flags &= ~SDF_REFRESH_REQ;
        return was;
    });
}

WORD statdev_id_free_count(PPORT physical_port) {
    if (physical_port >= MAX_COMM_PORT)
        return 0;
    id_guard lock;
    return statdev_id_ctrl[physical_port].top;
}

SDVIDX statdev_id_holder(PPORT physical_port, WORD id, WORD row) {
    if (physical_port >= MAX_COMM_PORT || id >= MAX_STATDEV_ID || row >= ID_ROWS)
        return NULL_SDVIDX;
    id_guard lock;
    return statdev_id_ctrl[physical_port].used[id][row];
}
