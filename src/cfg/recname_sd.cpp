// Status-device names: the rules by type that name a status device from its record's device
// name and address, shared by the SD key and the status-device framework, and the built-in
// type-character and device-model tables they use until the framework registers its own.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cfg/recname.h"
#include "cfg/sdtypes.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/devmodel_hooks.h"
#include "util/strings.h"

namespace {

// Status-device types the naming rules single out (the framework's own names for them live in
// a later tier, which includes this one's header beside its own).
constexpr DWORD SD_5910 = 11;
constexpr DWORD SD_5911DEV = 30;
constexpr DWORD SD_5911GPO = 31;
constexpr DWORD SD_VGPIDEV = 41;
constexpr DWORD SD_VGPIOUT = 42;
constexpr DWORD SD_5910V = 43;
constexpr DWORD SD_TCP5911DEV = 54;
constexpr DWORD SD_TCP5911GPO = 55;

RECNAME_STATDEV_HOOKS builtin_hooks() {
    return {recname_status_device_type, recname_statdev_model, devmodel_screen_device,
            devmodel_network_device};
}
RECNAME_STATDEV_HOOKS hooks = builtin_hooks();

bool hex_run(const char *s, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (hex_value(s[i]) < 0)
            return false;
    return true;
}

bool more_text(const char *s) {
    while (*s && isspace(static_cast<unsigned char>(*s)))
        s++;
    return *s != 0;
}

// Length of the network address that leads a device name: 13 for 8 hexadecimal digits, ":"
// and 4 more, 8 for 8 digits, 0 for none. Only a whole address counts, with text after it: a
// name that merely begins with a few hexadecimal letters ("CAM1", "DECK") keeps all of it.
size_t address_prefix(const char *devname) {
    size_t n = strnlen(devname, 14);
    if (n >= 13 && hex_run(devname, 8) && devname[8] == ':' && hex_run(devname + 9, 4) &&
        more_text(devname + 13))
        return 13;
    if (n >= 8 && hex_run(devname, 8) && more_text(devname + 8))
        return 8;
    return 0;
}

// A bounded name: characters while they fit, then the NUL.
struct name_writer {
    char *name;
    WORD size;
    WORD pos = 0;
    void put(const char *s, size_t n) {
        while (n-- && *s && size && pos < size - 1)
            name[pos++] = *s++;
    }
    void put(const char *s) { put(s, strlen(s)); }
    WORD finish() {
        if (!size)
            return 0;
        name[pos++] = 0;
        return pos;
    }
};

bool any_of_types(DWORD t, std::initializer_list<DWORD> types) {
    return std::find(types.begin(), types.end(), t) != types.end();
}

} // namespace

void recname_statdev_hooks_register(const RECNAME_STATDEV_HOOKS *given) {
    hooks = builtin_hooks();
    if (!given)
        return;
    if (given->get_status_device_type)
        hooks.get_status_device_type = given->get_status_device_type;
    if (given->statdev_model)
        hooks.statdev_model = given->statdev_model;
    if (given->comm_screen_device)
        hooks.comm_screen_device = given->comm_screen_device;
    if (given->comm_network_device)
        hooks.comm_network_device = given->comm_network_device;
}

DWORD recname_status_device_type(char type, const char *type2) {
    if (type != '/') {
        char upper = static_cast<char>(toupper(static_cast<unsigned char>(type)));
        for (const sdtype_char &t : sdtype_chars)
            if (t.c == upper)
                return t.type;
        return SD_NO_TYPE;
    }
    if (!type2)
        return SD_NO_TYPE;
    int high = hex_value(type2[0]);
    int low = high < 0 ? -1 : hex_value(type2[1]);
    if (low < 0)
        return SD_NO_TYPE;
    int d = high * 16 + low;
    int last = SDTYPE_EXTENDED_BASE + static_cast<int>(SDTYPE_COUNT - SDTYPE_FIRST_EXTENDED) - 1;
    return d >= SDTYPE_EXTENDED_BASE && d <= last
               ? static_cast<DWORD>(d - SDTYPE_EXTENDED_BASE) + SDTYPE_FIRST_EXTENDED
               : SD_NO_TYPE;
}

WORD recname_statdev_model(DWORD statdev_type) {
    if (statdev_type >= SDTYPE_COUNT) {
        report_error(ERR_FATAL, "");
        return SDTYPE_NO_MODEL;
    }
    if (sdtype_models[statdev_type] == SDTYPE_NO_MODEL)
        report_error(ERR_SOFTWARE, "");
    return sdtype_models[statdev_type];
}

void statdev_assemble_address(char *saddress, WORD addrlen, char *section, WORD seclen,
                              const char *address) {
    size_t n = address ? strlen(address) : 0;
    size_t head = n ? n - 1 : 0;
    if (addrlen) {
        size_t k = std::min<size_t>(head, addrlen - 1u);
        memcpy(saddress, address, k);
        saddress[k] = 0;
    }
    if (seclen) {
        size_t k = n && seclen > 1 ? 1 : 0;
        if (k)
            section[0] = address[n - 1];
        section[k] = 0;
    }
}

WORD msg_name_umd_name_extract(char *name, WORD *name_buffer_length_ptr, char, char, const char *,
                               const char *devname, const char *section) {
    name_writer w{name, *name_buffer_length_ptr};
    w.put(devname + address_prefix(devname));
    if (section && *section) {
        w.put(".");
        w.put(section);
    }
    WORD written = w.finish();
    *name_buffer_length_ptr = static_cast<WORD>(*name_buffer_length_ptr - written);
    return written;
}

WORD statdev_assemble_status_device_name2(char *name, WORD name_buffer_length, char interface_no,
                                          char port_no, const char *original_address, char,
                                          const char *, const char *devname, DWORD statdev_type,
                                          WORD model) {
    const char *address = original_address ? original_address : "";
    devname = devname ? devname : "";
    name_writer w{name, name_buffer_length};
    bool b_address = address[0] == 'b';
    if (any_of_types(statdev_type, {SD_5911DEV, SD_VGPIDEV, SD_TCP5911DEV}) ||
        (statdev_type == SD_5910V && b_address)) {
        // Networked GPI devices: the name behind the device's network address.
        if (address_prefix(devname) == 0 || !hex_run(devname, 8))
            return 0;
        const char *rest = devname + 8;
        while (*rest && isspace(static_cast<unsigned char>(*rest)))
            rest++;
        size_t n = 0;
        while (rest[n] && !isspace(static_cast<unsigned char>(rest[n])) && n < 100)
            n++;
        w.put(rest, n);
        w.put(".");
        w.put(address);
        return w.finish();
    }
    if (any_of_types(statdev_type, {SD_5910, SD_5911GPO, SD_VGPIOUT, SD_TCP5911GPO, SD_5910V})) {
        w.put(devname);
        w.put(".");
        w.put(address);
        return w.finish();
    }
    char saddress[CFG_MESSAGE_BUFFER];
    char section[2];
    statdev_assemble_address(saddress, sizeof saddress, section, sizeof section, address);
    WORD room = name_buffer_length;
    if (hooks.comm_screen_device(model))
        return msg_name_umd_name_extract(name, &room, interface_no, port_no, saddress, devname, "");
    if (hooks.comm_network_device(model))
        return msg_name_umd_name_extract(name, &room, interface_no, port_no, saddress, devname,
                                         section);
    w.put(devname);
    w.put(".");
    w.put(section);
    return w.finish();
}

WORD statdev_assemble_status_device_name(char *name, WORD name_buffer_length, char interface_no,
                                         char port_no, const char *address, char type,
                                         const char *type2, const char *devname) {
    DWORD statdev_type = hooks.get_status_device_type(type, type2);
    if (statdev_type == SD_NO_TYPE) {
        dbg_printf("\nstatdev %s,%s: unknown type %c ", devname, address, type);
        return 0;
    }
    WORD model = hooks.statdev_model(statdev_type);
    if (model == SDTYPE_NO_MODEL) {
        dbg_printf("\nstatdev %s,%s: UMD type not supported ", devname, address);
        return 0;
    }
    return statdev_assemble_status_device_name2(name, name_buffer_length, interface_no, port_no,
                                                address, type, type2, devname, statdev_type, model);
}
