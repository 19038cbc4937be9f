// Status-device names, indexes and field access: the name and address indexes and the entries
// a device keeps of them, the public, port, socket and field names of a device, its type
// questions, single field reads by code, the change time stamp and index validation. Owns
// ht_sname, ht_saddr and the socket-name format.
#include "statdev/names.h"

#include <cstring>

#include "comm/devmodel.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "port/dos.h"
#include "statdev/info.h"
#include "statdev/types.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "util/strings.h"

HASH_HDL ht_sname = NULL_HASH_HDL, ht_saddr = NULL_HASH_HDL;
WORD statdev_socket_name_format = SNFMT_USE_NO_IPPORT;

// How the expression evaluator reads a status device.
const UNIT_SDV statdev_unit = {
    EXP_STATDEV,
    statdev_get_name3,
    statdev_get_size,
    statdev_get_id,
    statdev_get_section2,
    statdev_get_type, // the type, not the device model
    statdev_get_pport,
    statdev_get_port_idx,
    statdev_get_variable_handle,
    statdev_clock_assignment_setup,
    statdev_clock_assignment_check,
    statdev_cmdvar_event,
    statdev_clocktimer_event,
};

void statdev_names_init() {
    ht_sname = hash_sname_setup();
    ht_saddr = hash_saddr_setup();
}

namespace {

// Stores an index entry in the device's record; FALSE when the index names no record.
BOOL store_loc(SDVIDX statdev_index, WORD STATUS_DEVICE::*field, NAME_LOC loc) {
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return FALSE;
    sdv.get()->*field = loc;
    return TRUE;
}

// Reads one thing of a device under its read lock. An index that names no record in use (a
// device just deleted, an index handed over by another subsystem) reads as absent.
template <typename T, typename F> T read_device(SDVIDX statdev_index, T absent, F read) {
    if (!sdvalloc_device_in_use(statdev_index))
        return absent;
    statdev_lockr sdv(statdev_index);
    return sdv ? read(*sdv.get()) : absent;
}

WORD read_loc(SDVIDX statdev_index, WORD STATUS_DEVICE::*field) {
    return read_device<WORD>(statdev_index, NULL_NAME_LOC,
                             [field](const STATUS_DEVICE &s) { return s.*field; });
}

// Copies at most size - 1 characters of src, stopping at stop (0: none), and terminates.
WORD copy_until(char *buffer, WORD size, const char *src, char stop) {
    return buffer && size ? strncopy_d2(buffer, src, size - 1, static_cast<BYTE>(stop)) : 0;
}

// The full name, or the public one (up to the first "."), into the buffer; its length.
WORD name_get(char *buffer, WORD size, SDVIDX statdev_index, bool public_name) {
    if (buffer && size)
        buffer[0] = 0;
    if (SDVIDX_IS_NULL_PORT(statdev_index))
        return 0;
    bool present = false;
    WORD loc = read_device<WORD>(statdev_index, NULL_NAME_LOC, [&present](const STATUS_DEVICE &s) {
        present = true;
        return s.name_loc;
    });
    // A device deleted since its index was read has no name any more: a task that held the
    // index (a port's queue, an evaluation) meets that in its ordinary course. A device that is
    // there without a name is the program's fault.
    if (loc == NULL_NAME_LOC && !present)
        return 0;
    if (loc == NULL_NAME_LOC) {
        dbg_printf("\nidx=0x%x loc=0x%x ", statdev_index, loc);
        report_error(ERR_SOFTWARE, "statdev name loc error ");
        return 0;
    }
    char name[STATDEV_NAME_SIZE] = {};
    hash_sname_get_name(ht_sname, name, STATDEV_NAME_SIZE - 1, loc);
    return copy_until(buffer, size, name, public_name ? '.' : 0);
}

// The address the device's last address entry holds; its length, 0 without one.
WORD address_get(char *buffer, WORD size, SDVIDX statdev_index) {
    if (buffer && size)
        buffer[0] = 0;
    WORD loc = read_loc(statdev_index, &STATUS_DEVICE::addr_loc);
    if (loc == NULL_NAME_LOC)
        return 0;
    char address[STATDEV_ADDR_SIZE] = {};
    hash_saddr_get_name(ht_saddr, address, STATDEV_ADDR_SIZE - 1, loc);
    return copy_until(buffer, size, address, 0);
}

BOOL type_is_GPI(SDTYPE type) {
    switch (type) {
    case SD_5910:
    case SD_5911DEV:
    case SD_5911GPO:
    case SD_VGPIDEV:
    case SD_VGPIOUT:
    case SD_5910V:
    case SD_QRRPP:
    case SD_TCP5911DEV:
    case SD_TCP5911GPO:
        return TRUE;
    default:
        return FALSE;
    }
}

// The socket name: the port name, "::", the IP address in 8 lower-case hexadecimal digits and,
// in the IP-port format, ":" and the IP port. A long port name gives way, never the address.
void socket_name_build(char *socket_name, WORD socket_size, const char *port_name, DWORD ipaddress,
                       WORD ipport) {
    switch (statdev_socket_name_format) {
    case SNFMT_USE_IPPORT:
        MySnprintf(socket_name, socket_size, "%.*s::%08x:%u",
                   socket_size > 17 ? socket_size - 17 : 0, port_name,
                   static_cast<unsigned>(ipaddress), static_cast<unsigned>(ipport));
        break;
    case SNFMT_USE_NO_IPPORT:
        MySnprintf(socket_name, socket_size, "%.*s::%08x", socket_size > 11 ? socket_size - 11 : 0,
                   port_name, static_cast<unsigned>(ipaddress));
        break;
    default:
        socket_name[0] = 0;
        report_error(ERR_FATAL, "");
        break;
    }
}

} // namespace

// ---- Indexes ----

BOOL sname_insert(const char *name, SDVIDX statdev_index) {
    NAME_LOC loc = NULL_NAME_LOC;
    if (!hash_sname_insert(ht_sname, name, statdev_index, &loc))
        return FALSE;
    return store_loc(statdev_index, &STATUS_DEVICE::name_loc, loc);
}

BOOL saddr_insert(const char *address, SDVIDX statdev_index) {
    NAME_LOC loc = NULL_NAME_LOC;
    if (!hash_saddr_insert(ht_saddr, address, statdev_index, &loc))
        return FALSE;
    return store_loc(statdev_index, &STATUS_DEVICE::addr_loc, loc);
}

BOOL sname_delete_by_index(SDVIDX statdev_index) {
    WORD loc = read_loc(statdev_index, &STATUS_DEVICE::name_loc);
    if (loc == NULL_NAME_LOC)
        return FALSE;
    BOOL done = hash_sname_delete_by_index(ht_sname, &loc);
    store_loc(statdev_index, &STATUS_DEVICE::name_loc, NULL_NAME_LOC);
    return done;
}

BOOL sname_delete_at(WORD loc) {
    return loc != NULL_NAME_LOC && hash_sname_delete_by_index(ht_sname, &loc);
}

BOOL saddr_delete_by_index(SDVIDX statdev_index) {
    WORD loc = read_loc(statdev_index, &STATUS_DEVICE::addr_loc);
    if (loc == NULL_NAME_LOC)
        return FALSE;
    BOOL done = hash_saddr_delete_by_index(ht_saddr, &loc);
    store_loc(statdev_index, &STATUS_DEVICE::addr_loc, NULL_NAME_LOC);
    // A display reached by several addresses keeps only the last one's entry: the others would
    // outlive it and lead to its freed record, or to the next device given that record.
    for (;;) {
        HASHSCAN_WKSPC wkspc{};
        char key[STATDEV_ADDR_SIZE];
        DWORD index = NULL_SDVIDX;
        BOOL found = hash_saddr_scan2(ht_saddr, &wkspc, key, sizeof key - 1, &index);
        while (found && index != statdev_index)
            found = hash_saddr_scan2(NULL_HASH_HDL, &wkspc, key, sizeof key - 1, &index);
        if (!found)
            break;
        key[sizeof key - 1] = 0;
        if (!hash_saddr_delete(ht_saddr, key))
            return FALSE;
    }
    return done;
}

WORD saddr_keys_of(SDVIDX statdev_index, char (*keys)[STATDEV_ADDR_SIZE], WORD max) {
    WORD n = 0;
    HASHSCAN_WKSPC wkspc{};
    char key[STATDEV_ADDR_SIZE];
    DWORD index = NULL_SDVIDX;
    for (BOOL found = hash_saddr_scan2(ht_saddr, &wkspc, key, sizeof key - 1, &index);
         found && n < max;
         found = hash_saddr_scan2(NULL_HASH_HDL, &wkspc, key, sizeof key - 1, &index)) {
        if (index != statdev_index)
            continue;
        key[sizeof key - 1] = 0;
        memcpy(keys[n++], key, sizeof key);
    }
    return n;
}

BOOL sname_get_index(const char *name, SDVIDX *statdev_index) {
    return hash_sname_get_index(ht_sname, name, statdev_index);
}

BOOL saddr_get_index(const char *address, SDVIDX *statdev_index) {
    SDVIDX found = NULL_SDVIDX;
    if (!hash_saddr_get_index(ht_saddr, address, &found))
        return FALSE;
    if (!sdvalloc_device_in_use(found)) {
        // An entry left by a device that is gone leads nowhere: drop it rather than let a
        // record lock the freed record.
        report_error(ERR_WARNING, "status device address without a device removed ");
        hash_saddr_delete(ht_saddr, address);
        return FALSE;
    }
    *statdev_index = found;
    return TRUE;
}

// ---- Names and addresses ----

WORD statdev_get_address(char *buffer, WORD size, SDVIDX statdev_index) {
    return address_get(buffer, size, statdev_index);
}

WORD statdev_get_return_address(char *buffer, WORD size, SDVIDX statdev_index) {
    if (buffer && size)
        buffer[0] = 0;
    // A device deleted meanwhile has no address to answer, as it has no name.
    if (!sdvalloc_device_in_use(statdev_index))
        return 0;
    if (read_loc(statdev_index, &STATUS_DEVICE::addr_loc) == NULL_NAME_LOC) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    WORD n = address_get(buffer, size, statdev_index);
    if (n == 0)
        return 0;
    switch (statdev_get_type(statdev_index)) {
    case SD_KOQ_9050:
        // Without the second console the 9050's sections 1 to 9 fold onto its three buttons.
        if (!console2_enable) {
            char c = buffer[n - 1];
            int s = c >= '0' && c <= '9' ? c - '0' : 0;
            buffer[n - 1] = static_cast<char>('0' + (s == 0 ? 0 : 1 + (s - 1) % 3));
        }
        break;
    case SD_KOQ_XUN4:
        if (n > 1 && n + 1 < size) {
            buffer[n - 1] = static_cast<char>(buffer[n - 1] + 16);
            buffer[n++] = '1';
            buffer[n] = 0;
        } else {
            report_error(ERR_SOFTWARE, "");
        }
        break;
    case SD_5911DEV:
    case SD_5911GPO:
    case SD_VGPIDEV:
    case SD_VGPIOUT:
    case SD_TCP5911DEV:
    case SD_TCP5911GPO:
        if (size < 2) {
            report_error(ERR_FATAL, "");
            break;
        }
        if (n >= 2)
            buffer[1] = 'C';
        break;
    default:
        break;
    }
    return n;
}

WORD statdev_get_name(char *buffer, WORD size, SDVIDX statdev_index) {
    return name_get(buffer, size, statdev_index, false);
}

WORD statdev_get_name3(char *buffer, WORD size, SDVIDX statdev_index) {
    return name_get(buffer, size, statdev_index, true);
}

BOOL statdev_get_section(SDVIDX statdev_index, WORD *section) {
    if (read_loc(statdev_index, &STATUS_DEVICE::addr_loc) == NULL_NAME_LOC) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    char address[STATDEV_ADDR_SIZE];
    WORD n = address_get(address, sizeof address, statdev_index);
    if (n == 0)
        return FALSE;
    if (section)
        *section = static_cast<WORD>(address[n - 1] - '0');
    return TRUE;
}

WORD statdev_get_section2(SDVIDX statdev_index) {
    return read_device<WORD>(statdev_index, 0xFFFF,
                             [](const STATUS_DEVICE &s) { return s.section; });
}

WORD statdev_get_text(WORD kind, char *buffer, WORD size, SDVIDX statdev_index) {
    if (buffer && size)
        buffer[0] = 0;
    if (kind > 1 || !buffer || size == 0)
        return 0;
    return read_device<WORD>(statdev_index, 0, [&](const STATUS_DEVICE &s) {
        char text[STATDEV_TEXT_SIZE];
        memcpy(text, s.text[kind], sizeof text);
        text[STATDEV_TEXT_SIZE - 1] = 0;
        return copy_until(buffer, size, text, 0);
    });
}

// ---- Fields ----

WORD statdev_get_id(SDVIDX statdev_index) {
    return read_device<WORD>(statdev_index, 0xFFFF, [](const STATUS_DEVICE &s) { return s.id; });
}

SDTYPE statdev_get_type(SDVIDX statdev_index) {
    return read_device<SDTYPE>(statdev_index, NULL_SDTYPE,
                               [](const STATUS_DEVICE &s) { return static_cast<SDTYPE>(s.type); });
}

WORD statdev_get_size(SDVIDX statdev_index) {
    return read_device<WORD>(statdev_index, 0, [](const STATUS_DEVICE &s) { return s.size; });
}

HASH_HDL statdev_get_variable_handle(SDVIDX statdev_index) {
    return read_device<HASH_HDL>(statdev_index, NULL_HASH_HDL,
                                 [](const STATUS_DEVICE &s) { return s.variable_handle; });
}

WORD statdev_get_model(SDVIDX statdev_index) {
    SDTYPE type = statdev_get_type(statdev_index);
    return type < _SD_KOQ_MAXTYPE ? statdev_model(type) : 0xFFFF;
}

void statdev_get_info(SDVIDX statdev_index, STATDEV_INFO code, void *value) {
    if (!value)
        return;
    DWORD wide = 0;
    WORD narrow = 0;
    bool is_wide = code == SDINFO_TYPE || code == SDINFO_IPADDRESS;
    bool served = read_device<bool>(statdev_index, false, [&](const STATUS_DEVICE &s) {
        switch (code) {
        case SDINFO_SIZE:
            narrow = s.size;
            break;
        case SDINFO_BASE:
            narrow = s.base;
            break;
        case SDINFO_TYPE:
            wide = s.type;
            break;
        case SDINFO_NAME_LOC:
            narrow = s.name_loc;
            break;
        case SDINFO_ADDR_LOC:
            narrow = s.addr_loc;
            break;
        case SDINFO_INTERFACE:
            narrow = s.interface_no;
            break;
        case SDINFO_PHYSICAL_PORT:
            narrow = s.physical_port;
            break;
        case SDINFO_PORT_IDX:
            narrow = s.port_idx;
            break;
        case SDINFO_SECTION:
            narrow = s.section;
            break;
        case SDINFO_ID:
            narrow = s.id;
            break;
        case SDINFO_ANCHOR:
            narrow = s.anchor[0];
            break;
        case SDINFO_CURSOR:
            narrow = s.cursor[0];
            break;
        case SDINFO_VARIABLE_HANDLE:
            narrow = s.variable_handle;
            break;
        case SDINFO_REPLY_LENGTH:
            narrow = s.reply_length;
            break;
        case SDINFO_FLAGS:
            narrow = s.flags;
            break;
        case SDINFO_MODEL:
            narrow = s.model;
            break;
        case SDINFO_LAYOUT_INDEX:
            narrow = s.layout_index;
            break;
        case SDINFO_IPADDRESS:
            wide = s.ipaddress;
            break;
        case SDINFO_SECTION_COUNT:
            narrow = s.section_count;
            break;
        default:
            return false; // the texts and report buffers are not read this way
        }
        return true;
    });
    if (!served) {
        if (sdvalloc_device_in_use(statdev_index))
            report_error(ERR_FATAL, "");
        return;
    }
    if (is_wide)
        memcpy(value, &wide, sizeof wide);
    else
        memcpy(value, &narrow, sizeof narrow);
}

void statdev_get_netinfo(SDVIDX statdev_index, DWORD *ipaddress, WORD *ipport) {
    DWORD address = 0;
    WORD port = 0;
    if (sdvalloc_device_in_use(statdev_index)) {
        statdev_lockr sdv(statdev_index);
        if (sdv) {
            address = sdv->ipaddress;
            port = sdv->ipport;
        }
    }
    if (ipaddress)
        *ipaddress = address;
    if (ipport)
        *ipport = port;
}

// ---- Port and socket names ----

BOOL _statdev_name_extract(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                           char *port_name, WORD port_size, const char *default_port_name,
                           BOOL force_segmented) {
    if (socket_name && socket_size)
        socket_name[0] = 0;
    if (port_name && port_size)
        port_name[0] = 0;
    char name[STATDEV_NAME_SIZE];
    if (statdev_get_name(name, sizeof name, statdev_index) == 0) {
        report_error(ERR_SOFTWARE, "UMD name not found !");
        return FALSE;
    }
    // The port is the part before the first "::"; single colons belong to it.
    const char *segment = strstr(name, "::");
    char port[STATDEV_NAME_SIZE];
    copy_until(port, sizeof port, name, 0);
    if (segment)
        port[segment - name] = 0;
    if (port_name && port_size)
        copy_until(port_name, port_size, port, 0);

    DWORD ipaddress = 0;
    WORD ipport = 0;
    if (socket_name && socket_size)
        statdev_get_netinfo(statdev_index, &ipaddress, &ipport);
    if (!segment) {
        if (force_segmented)
            return FALSE;
        const char *fallback = default_port_name ? default_port_name : "";
        if (socket_name && socket_size)
            socket_name_build(socket_name, socket_size, fallback, ipaddress, ipport);
        if (default_port_name) {
            if (port_name && port_size)
                copy_until(port_name, port_size, default_port_name, 0);
            return default_port_name[0] != 0;
        }
        return port[0] != 0;
    }
    if (socket_name && socket_size)
        socket_name_build(socket_name, socket_size, port, ipaddress, ipport);
    return port[0] != 0;
}

BOOL statdev_name_extract(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                          char *port_name, WORD port_size, const char *default_port_name) {
    return _statdev_name_extract(statdev_index, socket_name, socket_size, port_name, port_size,
                                 default_port_name, FALSE);
}

BOOL statdev_port_name(SDVIDX statdev_index, char *, WORD, char *port_name, WORD port_size) {
    return statdev_get_name(port_name, port_size, statdev_index) != 0;
}

const char *statdev_get_default_port_name(SDVIDX statdev_index) {
    SDTYPE type = statdev_get_type(statdev_index);
    if (type >= _SD_KOQ_MAXTYPE) {
        if (sdvalloc_device_in_use(statdev_index))
            report_error(ERR_FATAL, "");
        return nullptr;
    }
    return statdev_lookup[type].default_port_name;
}

// ---- Type questions ----

BOOL status_device_is_GPI(SDVIDX statdev_index) {
    return type_is_GPI(statdev_get_type(statdev_index));
}

BOOL status_device_is_GPI2(SDTYPE type) {
    return type_is_GPI(type);
}

BOOL status_device_is_GPIDEV(SDVIDX statdev_index) {
    switch (statdev_get_type(statdev_index)) {
    case SD_5911DEV:
    case SD_VGPIDEV:
    case SD_TCP5911DEV:
        return TRUE;
    case SD_5910:
    case SD_5910V:
    case SD_QRRPP: {
        char address[STATDEV_ADDR_SIZE];
        return address_get(address, sizeof address, statdev_index) > 6;
    }
    default:
        return FALSE;
    }
}

BOOL status_device_is_UMD(SDVIDX statdev_index) {
    SDTYPE type = statdev_get_type(statdev_index);
    return type != SD_NULL && type < _SD_KOQ_MAXTYPE && !type_is_GPI(type);
}

WORD statdev_get_fieldname(SDVIDX statdev_index, char *buffer, WORD size) {
    if (buffer && size)
        buffer[0] = 0;
    char name[STATDEV_NAME_SIZE];
    if (statdev_get_name3(name, sizeof name, statdev_index) == 0 || !buffer || size == 0)
        return 0;
    char prefix[9] = "";
    WORD model = statdev_get_model(statdev_index);
    if (model != 0xFFFF && comm_hardware_tcpip(model)) {
        DWORD ipaddress = 0;
        statdev_get_netinfo(statdev_index, &ipaddress, nullptr);
        MySnprintf(prefix, sizeof prefix, "%08X", static_cast<unsigned>(ipaddress));
    }
    if (!status_device_is_UMD(statdev_index) && !status_device_is_GPIDEV(statdev_index))
        prefix[0] = 0; // GPI outputs go by their name alone
    MySnprintf(buffer, size, "%s%s", prefix, name);
    return static_cast<WORD>(strlen(buffer));
}

// ---- Evaluation for dependencies ----

void statdev_single_update(SDVIDX statdev_index) {
    constexpr WORD WORK_SIZE = 2 * STATDEV_TEXT_SIZE;
    if (!sdvalloc_device_in_use(statdev_index))
        return;
    BYTE tootype = tally_queue_status_device_object_type(statdev_index);
    char expression[WORK_SIZE] = "";
    {
        statdev_lockw sdv(statdev_index);
        if (!sdv)
            return;
        sdv->event[0]++;
        memcpy(expression, sdv->text[0], STATDEV_TEXT_SIZE);
        expression[STATDEV_TEXT_SIZE - 1] = 0;
    }
    // The result is not kept: the run records what the device reads.
    char result[WORK_SIZE] = "";
    int length;
    {
        tally_evaluation_registrations once;
        length = GetResultTextSdv(result, WORK_SIZE, expression, statdev_index, &statdev_unit,
                                  nullptr, FALSE, TRUE, static_cast<TALLY_OBJECT_TYPE>(tootype));
    }
    // A configured expression that yields too long a text is the record's fault, not the
    // program's: say so and go on.
    if (length > STATDEV_TEXT_SIZE)
        report_error(ERR_WARNING, "Parse Buffer overflow");
}

void statdev_tally_all_update() {
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot))
        statdev_single_update(index);
}

void statdev_tally_all_evaluate() {
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot))
        tally_queue_output_object_request_evaluate(index, TOOBJ_UMD);
}

// ---- Time stamp and validation ----

void statdev_set_timestamp(SDVIDX statdev_index) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    if (!sdvalloc_device_in_use(statdev_index))
        return;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return;
    // The port layer fills the broken-down time's convention (years since 1900, months from
    // 0); the stamp the loggers print holds the calendar year and the month from 1.
    STATDEV_TIMESTAMP &t = sdv->device_info.timestamp;
    t.year = static_cast<WORD>(now.wYear + 1900u);
    t.month = static_cast<BYTE>(now.wMonth + 1u);
    t.day = static_cast<BYTE>(now.wDay);
    t.hour = static_cast<BYTE>(now.wHour);
    t.minute = static_cast<BYTE>(now.wMinute);
    t.second = static_cast<BYTE>(now.wSecond);
    t.hsecond = static_cast<BYTE>(now.wMilliseconds / 10);
}

BOOL statdev_index_is_valid(int unit_type, DWORD statdev_index, BOOL fatal) {
    if (statdev_index == 0xFFFFFFFF)
        return TRUE;
    BOOL valid;
    switch (unit_type) {
    case EXP_STATDEV:
    case EXP_BUTTON:
        valid = (statdev_index & 0x10000000) && !(statdev_index & 0x800F000);
        break;
    case EXP_ROPC:
    case EXP_ZEBTM:
    case EXP_RESOURCE:
        valid = !(statdev_index & 0xF7FF0000);
        break;
    default:
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (!valid && fatal)
        report_error(ERR_FATAL, "");
    return valid;
}
