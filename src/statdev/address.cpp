// Status-device addresses: every type's address form turned into the address key under which
// the address index finds the device, the SD record's address step (section, IP address and
// port, base), the search that finds a device again from its record fields, and the section
// count of an address group. Owns the address hooks the display drivers fill.
#include "statdev/address.h"

#include <cctype>

#include "cfg/recrun.h"
#include "cfg/sdtypes.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/ids.h"
#include "statdev/names.h"
#include "statdev/options.h"
#include "util/hooktable.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr int DEBUG_BAD_ADDR_MSGS = 55;
constexpr int DEBUG_SDV_CFG_PROC_ERRS = 119;
constexpr WORD KEY_MAX = STATDEV_ADDR_SIZE - 1; // 28 characters
constexpr WORD FORM_ADDRESS_MAX = 26;
constexpr WORD ADDRESS_SCAN_MAX = 300; // no record field is longer
constexpr WORD INTERFACE_NONE = 56;    // no unit has this interface number

WORD none_interface_no(const char *) {
    return INTERFACE_NONE;
}
BOOL none_name_split(const char *, char *, char *, char *, WORD) {
    return FALSE;
}
BOOL none_bool() {
    return FALSE;
}
BOOL none_port_bool(const char *) {
    return FALSE;
}
WORD none_ipport(const char *) {
    return 0;
}

constexpr STATDEV_ADDRESS_HOOKS default_hooks = {
    none_interface_no, none_name_split, none_interface_no, none_bool,
    none_port_bool,    none_port_bool,  none_ipport,
};

WORD text_length(const char *text) {
    return text ? _strnlen(text, ADDRESS_SCAN_MAX) : 0;
}

bool is_hex(char c) {
    return hex_value(c) >= 0;
}

// A key being written into a buffer, never longer than its limit; always terminated.
class KeyWriter {
public:
    KeyWriter(char *key, WORD key_size) : key_(key) {
        limit_ = key_size == 0 ? 0 : key_size - 1;
        if (limit_ > KEY_MAX)
            limit_ = KEY_MAX;
        if (key_size)
            key_[0] = 0;
    }
    void put(char c) {
        if (length_ < limit_) {
            key_[length_++] = c;
            key_[length_] = 0;
        }
    }
    void put(const char *text, WORD count) {
        for (WORD i = 0; i < count && text[i]; i++)
            put(text[i]);
    }
    WORD length() const { return length_; }

private:
    char *key_;
    WORD limit_ = 0;
    WORD length_ = 0;
};

WORD plain_key(char *key, char interface_digit, char port_digit, const char *address, WORD n) {
    if (!interface_digit || !port_digit)
        return 0;
    KeyWriter w(key, STATDEV_ADDR_SIZE);
    w.put(interface_digit);
    w.put(port_digit);
    w.put(address, n);
    return w.length();
}

// Interface digit, "0", then the address up to key_length less three characters.
WORD frame_key(char *key, WORD key_length, char interface_digit, const char *address) {
    if (!interface_digit || key_length < 3)
        return 0;
    KeyWriter w(key, key_length);
    w.put(interface_digit);
    w.put('0');
    w.put(address, key_length - 3);
    return w.length();
}

char my_interface_digit() {
    return get_faux_hex_char(my_interface_no);
}

// The part of a record name before "::" (whole, never cut); false when there is none.
bool owner_name(char *owner, WORD size, const char *record_name) {
    if (!record_name)
        return false;
    return _extract_resource_device(owner, record_name, static_cast<int16_t>(size)) != 0;
}

// The key of a frame whose owner (chassis, node, wall, display port) is not set up yet: it is
// kept under the record's own interface, and bound once its owner's record comes. A name
// without an owner part has no key.
WORD waiting_frame_key(char *key, WORD key_length, char interface_digit, const char *address,
                       const char *record_name) {
    char owner[STATDEV_NAME_SIZE];
    if (!owner_name(owner, sizeof owner, record_name) || !owner[0])
        return 0;
    return frame_key(key, key_length, interface_digit, address);
}

// The decimal value of a key's last character; 0 when it is not a digit.
WORD key_section(const char *key, WORD length) {
    if (length == 0)
        return 0;
    char c = key[length - 1];
    return isdigit(static_cast<unsigned char>(c)) ? c - '0' : 0;
}

// A name's leading IP address: its first 8 characters (all of a shorter name) must be
// hexadecimal digits; with ":" and 4 hexadecimal digits after them the IP port follows.
bool name_ip(const char *name, DWORD *ipaddress, WORD *ipport, bool *port_given, bool *colon) {
    WORD n = text_length(name);
    WORD digits = n < 8 ? n : 8;
    if (digits == 0)
        return false;
    DWORD value = 0;
    for (WORD i = 0; i < digits; i++) {
        int v = hex_value(name[i]);
        if (v < 0)
            return false;
        value = value << 4 | static_cast<DWORD>(v);
    }
    *ipaddress = value;
    *port_given = false;
    *colon = n > 8 && name[8] == ':';
    if (*colon && n >= 13 && is_hex(name[9]) && is_hex(name[10]) && is_hex(name[11]) &&
        is_hex(name[12])) {
        *ipport = ascii_hex_to_int(name + 9, 4);
        *port_given = true;
    }
    return true;
}

// Up to 8 leading hexadecimal digits of a name, stopping at any other character.
DWORD name_ip_prefix(const char *name) {
    return static_cast<DWORD>(ascii_hex_to_long(name, 8));
}

WORD model_default_ipport(SDTYPE type) {
    if (type >= SDTYPE_COUNT)
        return 0;
    WORD model = sdtype_models[type];
    if (model >= NUM_DEVICE_MODEL)
        return 0;
    return comm_device_default_ipport(model);
}

// The SD record refused by its address step, with the reason; the check's number goes to the
// debug output.
BOOL refuse(const char *record_name, int check, const char *reason) {
    if (debug_flag[DEBUG_SDV_CFG_PROC_ERRS])
        dbg_printf("\nstatdev %s process failed %d ", record_name, check);
    return cfg_record_refuse(reason);
}

// text in printable characters, cut to fit out.
void printable_copy(char *out, size_t size, const char *text) {
    size_t n = 0;
    for (const char *c = text ? text : ""; *c && n + 1 < size; c++, n++)
        out[n] = isprint(static_cast<unsigned char>(*c)) ? *c : '?';
    out[n] = 0;
}

// A reason with the address in it (printable, cut) where format has its "%s".
BOOL refuse_address(const char *record_name, const char *address, int check, const char *format) {
    char form[28], reason[96];
    printable_copy(form, sizeof form, address);
    MySnprintf(reason, sizeof reason, format, form);
    return refuse(record_name, check, reason);
}

// A form that did not accept the address.
BOOL refuse_form(const char *record_name, const char *address, int check) {
    return refuse_address(record_name, address, check, "address %s not of its type's form");
}

// A frame's address its owner's form does not take.
BOOL refuse_bad_address(const char *record_name, const char *address, int check) {
    return refuse_address(record_name, address, check, "bad frame address %s");
}

// A section the type does not take.
BOOL refuse_section(const char *record_name, WORD section, int check, const char *takes) {
    char reason[64];
    MySnprintf(reason, sizeof reason, "section %u: its type takes %s",
               static_cast<unsigned>(section), takes);
    return refuse(record_name, check, reason);
}

// The Avitek serial of an address whose last character is the section digit; FALSE (reported)
// when it is not a valid serial. Addresses of more than 9 characters carry no valid serial.
BOOL avitek_serial(const char *record_name, const char *address, DWORD *serial) {
    WORD length = text_length(address);
    WORD considered = length < 9 ? length : 9;
    WORD count = considered ? considered - 1 : 0;
    const char *digits = address;
    if (count >= 6) {
        digits += count - 5;
        count = 5;
    }
    bool decimal = true;
    long v = 0;
    for (WORD i = 0; i < count; i++) {
        if (!isdigit(static_cast<unsigned char>(digits[i])))
            decimal = false;
        else
            v = v * 10 + (digits[i] - '0');
    }
    long pp = 1, mm = 1, gg = 1;
    if (count) {
        pp = v % 10;
        mm = count >= 2 ? (v / 10) % 100 : 1;
        gg = count >= 4 ? (v / 1000) % 100 : 1;
    }
    if (pp == 8)
        pp = 98;
    else if (pp == 9)
        pp = 99;
    bool valid = decimal && length <= 9 && mm <= 15 && (pp <= 4 || pp == 98 || pp == 99);
    if (!valid) {
        char reason[64];
        MySnprintf(reason, sizeof reason, "invalid Avitek serial number (%06ld)", v);
        return refuse(record_name, 28, reason);
    }
    *serial = static_cast<DWORD>(gg * 10000 + mm * 100 + pp);
    return TRUE;
}

enum class Group {
    none,
    sectioned,  // sections 1 to 3
    gpi_serial, // SD_5910, SD_5910V
    qrmvcom,
    qrmvnet,
    qrmvfrm,
    network,  // networked displays with their IP in the name
    kldk2frm, // and SD_KOQ_BARCOSRC
    koq9050,
    altofrm,
    koq3590frm,
    avitek,
    zebtm,
    xun4,
    gpi_netdev,  // networked GPI devices
    gpi_netout,  // networked GPI outputs
    tsl_network, // networked TSL-type displays
    tsl5u,
};

Group group_of(SDTYPE type) {
    switch (type) {
    case SD_KOQ_3COLOUR:
    case SD_KOQ_2COLOUR:
    case SD_KOQ_1COLOUR:
    case SD_KOQ_STATIC:
    case SD_KOQ_3590:
    case SD_KOQ_KALEIDO:
    case SD_KOQ_AVENUE:
    case SD_KOQ_ZANDAR:
    case SD_KOQ_6603:
    case SD_KOQ_TSL:
    case SD_KOQ_CENTRIO:
    case SD_KOQ_ACOS:
    case SD_KOQ_TSLA:
    case SD_KOQ_TDCA:
    case SD_KOQ_THMA:
    case SD_KOQ_KLDKMXFRM:
        return Group::sectioned;
    case SD_5910:
    case SD_5910V:
        return Group::gpi_serial;
    case SD_KOQ_QRMVCOM:
        return Group::qrmvcom;
    case SD_KOQ_QRMVNET:
        return Group::qrmvnet;
    case SD_KOQ_QRMVFRM:
        return Group::qrmvfrm;
    case SD_KOQ_KLDK2NET:
    case SD_KOQ_BARCONET:
    case SD_KOQ_KLDALTONET:
    case SD_KOQ_3590NET:
    case SD_KOQ_VIPNET:
    case SD_KOQ_XUN4HD:
    case SD_KOQ_HVNET:
    case SD_KOQ_KLDKMXNET:
        return Group::network;
    case SD_KOQ_KLDK2FRM:
    case SD_KOQ_BARCOSRC:
        return Group::kldk2frm;
    case SD_KOQ_9050:
        return Group::koq9050;
    case SD_KOQ_KLDALTOFRM:
        return Group::altofrm;
    case SD_KOQ_3590FRM:
    case SD_KOQ_HVFRM:
        return Group::koq3590frm;
    case SD_KOQ_AVTK:
        return Group::avitek;
    case SD_KOQ_ZEBTM:
        return Group::zebtm;
    case SD_KOQ_XUN4:
        return Group::xun4;
    case SD_5911DEV:
    case SD_VGPIDEV:
    case SD_TCP5911DEV:
        return Group::gpi_netdev;
    case SD_5911GPO:
    case SD_VGPIOUT:
    case SD_TCP5911GPO:
        return Group::gpi_netout;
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
    case SD_KOQ_LOGWSC:
        return Group::tsl_network;
    case SD_KOQ_TSL5U:
        return Group::tsl5u;
    default:
        return Group::none;
    }
}

// Sections a networked display may have: only 1, or 1 to 3 on a sectioned VIPNET port.
constexpr BOOL statdev_vip_sections1[8] = {FALSE, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE};
constexpr BOOL statdev_vip_sections2[8] = {FALSE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE};

// The port part of a networked display's record name: after its IP prefix, up to "::".
void vipnet_port_part(char *port, WORD size, const char *record_name, bool colon) {
    WORD n = text_length(record_name);
    WORD from = n < 8 ? n : 8;
    if (colon && n >= 13)
        from = 13;
    WORD at = 0;
    for (WORD i = from; i < n && at + 1 < size; i++) {
        if (record_name[i] == ':' && record_name[i + 1] == ':')
            break;
        port[at++] = record_name[i];
    }
    if (size)
        port[at] = 0;
}

// A device's type, its address key (the entry inserted last) and its interface number, read
// from its record; 0xFFFF, 0 and 0xFFFF when the index names no device.
SDTYPE device_type(SDVIDX statdev_index) {
    if (!sdvalloc_device_in_use(statdev_index))
        return NULL_SDTYPE;
    statdev_lockr sdv(statdev_index);
    return sdv ? static_cast<SDTYPE>(sdv->type) : NULL_SDTYPE;
}

WORD device_key(char *key, WORD size, SDVIDX statdev_index) {
    key[0] = 0;
    WORD loc = NULL_NAME_LOC;
    if (sdvalloc_device_in_use(statdev_index)) {
        statdev_lockr sdv(statdev_index);
        if (sdv)
            loc = sdv->addr_loc;
    }
    if (loc == NULL_NAME_LOC)
        return 0;
    hash_saddr_get_name(ht_saddr, key, size - 1, loc);
    return text_length(key);
}

WORD device_interface_no(SDVIDX statdev_index) {
    if (!sdvalloc_device_in_use(statdev_index))
        return 0xFFFF;
    statdev_lockr sdv(statdev_index);
    return sdv ? sdv->interface_no : 0xFFFF;
}

bool vipnet_port_sectioned(const char *record_name, bool colon) {
    char port[STATDEV_NAME_SIZE];
    vipnet_port_part(port, sizeof port, record_name, colon);
    if (!port[0])
        return false;
    return statdev_vip_section_allowed || statdev_address_hooks.vipnet_sections(port) ||
           statdev_address_hooks.vipnet_multilined(port);
}

} // namespace

STATDEV_ADDRESS_HOOKS statdev_address_hooks = default_hooks;

void statdev_address_hooks_register(const STATDEV_ADDRESS_HOOKS *hooks) {
    if (!hooks) {
        statdev_address_hooks = default_hooks;
        return;
    }
    hook_table_take(statdev_address_hooks, *hooks);
}

// ---- Key forms ----

WORD statdev_address_string(char *key, char interface_digit, char port_digit, const char *address) {
    WORD n = text_length(address);
    if (n < 2 || n > FORM_ADDRESS_MAX)
        return 0;
    char last = address[n - 1];
    if (last < '1' || last > '3')
        return 0;
    return plain_key(key, interface_digit, port_digit, address, n);
}

WORD statdev_5910_address_string(char *key, char interface_digit, char port_digit,
                                 const char *address) {
    WORD n = text_length(address);
    if (n < 1 || n > FORM_ADDRESS_MAX)
        return 0;
    return plain_key(key, interface_digit, port_digit, address, n);
}

WORD statdev_5911_address_string(char *key, char interface_digit, char port_digit,
                                 const char *address, char) {
    return statdev_5910_address_string(key, interface_digit, port_digit, address);
}

WORD statdev_9050_address_string(char *key, char interface_digit, char port_digit,
                                 const char *address) {
    WORD n = text_length(address);
    if (console2_enable) {
        if (n < 3 || n > FORM_ADDRESS_MAX || address[n - 1] < '1' || address[n - 1] > '8')
            return 0;
        return plain_key(key, interface_digit, port_digit, address, n);
    }
    // Bus A carries sections 1 to 3, bus B sections 4 to 6; the letter stays in the key.
    if (n < 3 || n > 25 || address[n - 1] < '1' || address[n - 1] > '3')
        return 0;
    char bus = static_cast<char>(toupper(static_cast<unsigned char>(address[n - 2])));
    if (bus != 'A' && bus != 'B')
        return 0;
    char section = static_cast<char>(address[n - 1] + (bus == 'B' ? 3 : 0));
    WORD length = plain_key(key, interface_digit, port_digit, address, n - 1);
    if (!length)
        return 0;
    key[length++] = section;
    key[length] = 0;
    return length;
}

WORD statdev_xun4_address_string(char *key, WORD key_length, char interface_digit, char port_digit,
                                 const char *address) {
    WORD n = text_length(address);
    if (n < 3 || n > FORM_ADDRESS_MAX || !interface_digit || !port_digit || key_length == 0)
        return 0;
    char bus = static_cast<char>(toupper(static_cast<unsigned char>(address[n - 2])));
    if (bus < 'A' || bus > 'D')
        return 0;
    KeyWriter w(key, key_length);
    w.put(interface_digit);
    w.put(port_digit);
    w.put(address, n - 2);
    w.put(static_cast<char>('1' + (bus - 'A')));
    return w.length();
}

WORD statdev_zebtm_address_string(char *key, char interface_digit, const char *address) {
    WORD n = text_length(address);
    if (n < 2 || n > 27 || !is_hex(address[0]) || address[0] == '0' || !interface_digit)
        return 0;
    KeyWriter w(key, STATDEV_ADDR_SIZE);
    w.put(interface_digit);
    w.put('0');
    w.put(address, n);
    return w.length();
}

WORD statdev_qrmvfrm_address_string1(char *key, WORD key_length, const char *address,
                                     const char *record_name) {
    char chassis[STATDEV_NAME_SIZE];
    SDVIDX index = NULL_SDVIDX;
    if (!owner_name(chassis, sizeof chassis, record_name) || !sname_get_index(chassis, &index))
        return 0;
    char chassis_key[STATDEV_ADDR_SIZE];
    if (device_key(chassis_key, sizeof chassis_key, index) < 2 || key_length < 3)
        return 0;
    KeyWriter w(key, key_length);
    w.put(chassis_key, 2);
    w.put(address, key_length - 3);
    return w.length();
}

WORD statdev_kldk2frm_address_string1(char *key, WORD key_length, const char *address,
                                      const char *record_name) {
    char node[STATDEV_NAME_SIZE];
    if (!owner_name(node, sizeof node, record_name)) {
        dbg_printf("\nKldk2 frame name %s extraction failed ", record_name ? record_name : "");
        return 0;
    }
    // The driver's look-up of a service node, without the stop the old one made first: an
    // unknown node is a bad address, never the end of the program.
    WORD interface_no = statdev_address_hooks.kldk2_frame_interface_no(node);
    if (interface_no >= INTERFACE_NONE)
        return 0;
    return frame_key(key, key_length, get_faux_hex_char(interface_no), address);
}

WORD statdev_barcosrc_address_string1(char *key, WORD key_length, const char *address,
                                      const char *record_name) {
    char wall[STATDEV_NAME_SIZE] = "", module[STATDEV_NAME_SIZE] = "",
         source[STATDEV_NAME_SIZE] = "";
    if (!record_name ||
        !statdev_address_hooks.barco_name_split(record_name, wall, module, source, sizeof wall))
        return 0;
    char digit = my_interface_digit();
    if (wall[0]) {
        SDVIDX index = NULL_SDVIDX;
        if (!sname_get_index(wall, &index))
            return 0;
        digit = get_faux_hex_char(device_interface_no(index));
    }
    return frame_key(key, key_length, digit, address);
}

WORD statdev_koq3590frm_address_string1(char *key, WORD key_length, const char *address,
                                        const char *record_name) {
    char port[STATDEV_NAME_SIZE];
    if (!owner_name(port, sizeof port, record_name)) {
        dbg_printf("\nKoq3590e frame name %s extraction failed ", record_name ? record_name : "");
        return 0;
    }
    WORD interface_no = statdev_address_hooks.koq3590e_frame_interface_no(port);
    if (interface_no >= INTERFACE_NONE) {
        if (debug_flag[DEBUG_BAD_ADDR_MSGS])
            dbg_printf("\nKoq3590e frame interface# not found ");
        return 0;
    }
    return frame_key(key, key_length, get_faux_hex_char(interface_no), address);
}

WORD statdev_qrmvfrm_address_string2(char *key, WORD key_length, const char *address) {
    return frame_key(key, key_length, my_interface_digit(), address);
}

WORD statdev_kldk2frm_address_string2(char *key, WORD key_length, const char *address) {
    return frame_key(key, key_length, my_interface_digit(), address);
}

WORD statdev_zebtm_address_string2(char *key, WORD key_length, char interface_digit,
                                   const char *address) {
    return frame_key(key, key_length, interface_digit, address);
}

// ---- Other address questions ----

namespace {

// One TSL 5 form: 'N' is a run of decimal digits, anything else must stand as it is; the
// whole text must match. Values above 0xFFFFFFFF saturate (and fail the range checks).
bool tsl5_match(const char *text, const char *pattern, DDWORD *values) {
    int count = 0;
    for (; *pattern; pattern++) {
        if (*pattern != 'N') {
            if (*text++ != *pattern)
                return false;
            continue;
        }
        if (!isdigit(static_cast<unsigned char>(*text)))
            return false;
        DDWORD v = 0;
        while (isdigit(static_cast<unsigned char>(*text))) {
            if (v <= 0xFFFFFFFFull)
                v = v * 10 + static_cast<DDWORD>(*text - '0');
            text++;
        }
        values[count++] = v;
    }
    return *text == 0;
}

// The numbers of a TSL 5 IP form, the port and id as written (0 where the form has none).
struct tsl5_form {
    DWORD ipaddress;
    DDWORD port, id;
};

// Reads text (with its section digit) in the first TSL 5 IP form it matches whole; FALSE for
// none, or an octet above 255. The port is not checked here.
bool tsl5_read(const char *text, tsl5_form *out) {
    char copy[KEY_MAX + 1];
    WORD n = static_cast<WORD>(strncopy2(copy, text ? text : "", KEY_MAX));
    if (n == 0)
        return false;
    copy[n - 1] = 0;
    // Where each form puts the four octets, the port and the id among its numbers.
    struct Form {
        const char *pattern;
        int octet, port, id; // -1: not in this form
    };
    static constexpr Form forms[] = {
        {"N.N.N.N:N,N", 0, 4, 5}, {"N,N:N.N.N.N", 2, 1, 0}, {"N:N.N.N.N", 1, 0, -1},
        {"N.N.N.N,N", 0, -1, 4},  {"N,N.N.N.N", 1, -1, 0},  {"N.N.N.N", 0, -1, -1},
    };
    for (const Form &form : forms) {
        DDWORD v[6] = {};
        if (!tsl5_match(copy, form.pattern, v))
            continue;
        DWORD address = 0;
        for (int i = 0; i < 4; i++) {
            if (v[form.octet + i] > 255)
                return false;
            address = address << 8 | static_cast<DWORD>(v[form.octet + i]);
        }
        out->ipaddress = address;
        out->port = form.port < 0 ? 0 : v[form.port];
        out->id = form.id < 0 ? 0 : v[form.id];
        return true;
    }
    return false;
}

} // namespace

BOOL statdev_tsl5_address_string(const char *text, WORD *ipport, DWORD *id, DWORD *ipaddress) {
    tsl5_form f = {};
    if (!tsl5_read(text, &f) || f.port > 0xFFFF)
        return FALSE;
    if (ipaddress)
        *ipaddress = f.ipaddress;
    if (ipport)
        *ipport = static_cast<WORD>(f.port);
    if (id)
        *id = static_cast<DWORD>(f.id & 0xFFFF);
    return TRUE;
}

BOOL statdev_qrmvfrm_port(WORD *interface_no, PPORT *physical_port, DWORD *ipaddress,
                          const char *record_name) {
    char chassis[STATDEV_NAME_SIZE];
    SDVIDX index = NULL_SDVIDX;
    if (!owner_name(chassis, sizeof chassis, record_name) || !sname_get_index(chassis, &index))
        return FALSE;
    if (!sdvalloc_device_in_use(index))
        return FALSE;
    statdev_lockr sdv(index);
    if (!sdv)
        return FALSE;
    if (interface_no)
        *interface_no = sdv->interface_no;
    if (physical_port)
        *physical_port = sdv->physical_port;
    if (ipaddress)
        *ipaddress = sdv->ipaddress;
    return TRUE;
}

SDVIDX statdev_find(char *key, WORD key_length, char interface_digit, char port_digit,
                    const char *address) {
    char tried[STATDEV_ADDR_SIZE + 8];
    SDVIDX found = NULL_SDVIDX;
    auto look_up = [&](WORD length) {
        if (!length)
            return false;
        if (key && key_length)
            strncopy2(key, tried, key_length - 1);
        return saddr_get_index(tried, &found) != FALSE;
    };
    if (look_up(statdev_5910_address_string(tried, interface_digit, port_digit, address)) ||
        look_up(statdev_9050_address_string(tried, interface_digit, port_digit, address)) ||
        look_up(statdev_kldk2frm_address_string2(tried, sizeof tried, address)) ||
        look_up(statdev_zebtm_address_string2(tried, sizeof tried, interface_digit, address)) ||
        look_up(statdev_xun4_address_string(tried, key_length ? key_length : sizeof tried,
                                            interface_digit, port_digit, address)))
        return found;
    // The first console addresses the multiviewer frames of interface 0, port 1.
    if (statdev_console1_mvp_address && look_up(statdev_address_string(tried, '0', '1', address))) {
        SDTYPE type = device_type(found);
        if (type == SD_KOQ_3590FRM || type == SD_KOQ_HVFRM)
            return found;
    }
    return NULL_SDVIDX;
}

WORD statdev_section_enumerate(SDVIDX statdev_index) {
    char key[STATDEV_ADDR_SIZE];
    WORD length = device_key(key, sizeof key, statdev_index);
    if (length == 0 || length > 27)
        return 0;
    SDVIDX members[8];
    WORD count = 0;
    for (char digit = '1'; digit <= '8'; digit++) {
        key[length - 1] = digit;
        SDVIDX found = NULL_SDVIDX;
        if (saddr_get_index(key, &found))
            members[count++] = found;
    }
    for (WORD i = 0; i < count; i++) {
        statdev_lockw sdv(members[i]);
        if (sdv)
            sdv->section_count = count;
    }
    return count;
}

BOOL statdev_vipnet_section_allowed(SDVIDX statdev_index) {
    if (device_type(statdev_index) != SD_KOQ_VIPNET)
        return FALSE;
    char socket[STATDEV_NAME_SIZE], port[STATDEV_NAME_SIZE];
    if (!statdev_name_extract(statdev_index, socket, sizeof socket, port, sizeof port, "VIPNET~"))
        return FALSE;
    return statdev_address_hooks.vipnet_sections(port);
}

BOOL statdev_zebtm_get_index(const char *key, SDVIDX *statdev_index) {
    return saddr_get_index(key, statdev_index);
}

SDVIDX statdev_find_index_by_name(const char *name) {
    SDVIDX index = NULL_SDVIDX;
    if (!name || !sname_get_index(name, &index))
        return 0xFFFF;
    return index;
}

DWORD statdev_ipaddress_by_index(SDVIDX statdev_index) {
    if (!sdvalloc_device_in_use(statdev_index))
        return 0;
    statdev_lockr sdv(statdev_index);
    return sdv ? sdv->ipaddress : 0;
}

WORD statdev_ipport_by_index(SDVIDX statdev_index) {
    if (!sdvalloc_device_in_use(statdev_index))
        return 0;
    statdev_lockr sdv(statdev_index);
    return sdv ? sdv->ipport : 0;
}

// ---- The SD record's address step ----

BOOL statdev_address_step(SDTYPE type, char interface_digit, char port_digit, const char *address,
                          const char *record_name, WORD interface_no, PPORT physical_port,
                          WORD base, WORD size, STATDEV_ADDRESS *out) {
    if (!out)
        return FALSE;
    const char *name = record_name ? record_name : "";
    if (!address)
        address = "";
    *out = STATDEV_ADDRESS{};
    out->base = base;
    out->interface_no = interface_no;
    out->physical_port = physical_port;
    char *key = out->key;
    WORD length = 0;
    WORD n = text_length(address);

    // Shared tails: a networked display's IP address and port from its name.
    auto network_name = [&](int check, bool tsl5u) -> BOOL {
        DWORD ip = 0;
        WORD port = 0;
        bool given = false, colon = false;
        if (!name_ip(name, &ip, &port, &given, &colon))
            return refuse(name, check, "the name does not begin with an IP address");
        out->ipaddress = ip;
        if (given) {
            out->ipport = port;
        } else if (tsl5u && !colon) {
            char port_part[STATDEV_NAME_SIZE];
            vipnet_port_part(port_part, sizeof port_part, name, false);
            out->ipport = statdev_address_hooks.koqtsl5u_get_ipport(port_part);
            if (!out->ipport)
                out->ipport = model_default_ipport(type);
        } else {
            out->ipport = model_default_ipport(type);
        }
        return TRUE;
    };

    switch (group_of(type)) {
    case Group::none:
        return refuse(name, 1, "its type has no address form");

    case Group::sectioned:
        length = statdev_address_string(key, interface_digit, port_digit, address);
        if (!length)
            return refuse_form(name, address, 2);
        out->section = key_section(key, length);
        return TRUE;

    case Group::gpi_serial: {
        if (type == SD_5910V && n > 3)
            return refuse(name, 3, "address longer than 3 characters");
        length = statdev_5910_address_string(key, interface_digit, port_digit, address);
        if (!length)
            return refuse_form(name, address, 4);
        out->section = 0;
        out->base = ascii_hex_to_int(address, 3);
        if (static_cast<DWORD>(out->base) + size > 4095) {
            dbg_printf("\nGPI output %s invalid: base=%d size=%d ", name, out->base, size);
            return refuse(name, 5, "GPI output base+length out of range");
        }
        return TRUE;
    }

    case Group::qrmvcom:
    case Group::qrmvnet:
        length = statdev_address_string(key, interface_digit, port_digit, address);
        if (!length)
            return refuse_form(name, address, 6);
        out->section = key_section(key, length);
        if (out->section != 1)
            return refuse_section(name, out->section, 7, "section 1 only");
        if (type == SD_KOQ_QRMVNET) {
            out->ipaddress = name_ip_prefix(name);
            out->physical_port = 0;
        }
        return TRUE;

    case Group::qrmvfrm:
        length = statdev_qrmvfrm_address_string1(key, sizeof out->key, address, name);
        if (!length)
            length = waiting_frame_key(key, sizeof out->key, interface_digit, address, name);
        if (!length)
            return refuse_bad_address(name, address, 8);
        out->section = key_section(key, length);
        if (out->section != 1)
            return refuse_section(name, out->section, 9, "section 1 only");
        statdev_qrmvfrm_port(&out->interface_no, &out->physical_port, &out->ipaddress, name);
        return TRUE;

    case Group::network: {
        length = statdev_address_string(key, interface_digit, port_digit, address);
        if (!length)
            return refuse_form(name, address, 10);
        out->section = key_section(key, length);
        if (!network_name(11, false))
            return FALSE;
        bool colon = text_length(name) > 8 && name[8] == ':';
        const BOOL *allowed = type == SD_KOQ_VIPNET && vipnet_port_sectioned(name, colon)
                                  ? statdev_vip_sections2
                                  : statdev_vip_sections1;
        if (!allowed[out->section % 8])
            return refuse_section(name, out->section, 12, "no such section");
        return TRUE;
    }

    case Group::kldk2frm:
        length = type == SD_KOQ_KLDK2FRM
                     ? statdev_kldk2frm_address_string1(key, sizeof out->key, address, name)
                     : statdev_barcosrc_address_string1(key, sizeof out->key, address, name);
        if (!length)
            length = waiting_frame_key(key, sizeof out->key, interface_digit, address, name);
        if (!length)
            return refuse_bad_address(name, address, 13);
        out->section = key_section(key, length);
        if (out->section != 1)
            return refuse_section(name, out->section, 14, "section 1 only");
        out->interface_no = ascii_faux_hex_to_int(key, 1);
        out->physical_port = 0;
        return TRUE;

    case Group::koq9050:
        length = statdev_9050_address_string(key, interface_digit, port_digit, address);
        if (!length)
            return refuse_form(name, address, 15);
        out->section = key_section(key, length);
        return TRUE;

    case Group::altofrm: {
        length = plain_key(key, interface_digit, port_digit, address, n);
        if (statdev_address_hooks.kldk2_use_alto2() && length < 4)
            return refuse_address(name, address, 16, "frame address %s too short");
        if (key_section(key, length) != 1)
            return refuse_section(name, key_section(key, length), 16, "section 1 only");
        out->section = 1;
        out->interface_no = ascii_faux_hex_to_int(key, 1);
        out->physical_port = 0;
        return TRUE;
    }

    case Group::koq3590frm:
        length = statdev_koq3590frm_address_string1(key, sizeof out->key, address, name);
        if (!length)
            length = waiting_frame_key(key, sizeof out->key, interface_digit, address, name);
        if (!length)
            return refuse_bad_address(name, address, 17);
        out->section = key_section(key, length);
        if (out->section != 1)
            return refuse_section(name, out->section, 18, "section 1 only");
        {
            // The unit numbers its frames from 1 to 4096: another number would be stored and
            // never shown.
            long number = statdev_frame_number(key, length);
            if (number < 1 || number > STATDEV_FRAME_NUMBER_MAX) {
                char reason[64];
                MySnprintf(reason, sizeof reason, "frame number %ld not 1 to %u", number,
                           static_cast<unsigned>(STATDEV_FRAME_NUMBER_MAX));
                return refuse(name, 29, reason);
            }
        }
        out->interface_no = ascii_faux_hex_to_int(key, 1);
        out->physical_port = 0;
        return TRUE;

    case Group::avitek:
        length = statdev_address_string(key, interface_digit, port_digit, address);
        if (!length)
            return refuse_form(name, address, 30);
        out->section = key_section(key, length);
        return avitek_serial(name, address, &out->ipaddress);

    case Group::zebtm:
        length = statdev_zebtm_address_string(key, interface_digit, address);
        if (!length)
            return refuse_form(name, address, 19);
        out->section = 0;
        out->ipaddress = static_cast<DWORD>(hex_value(address[0]));
        return TRUE;

    case Group::xun4:
        if (n == 0 || address[n - 1] > '1')
            return refuse_address(name, address, 20, "address %s does not end in 0 or 1");
        length = statdev_xun4_address_string(key, STATDEV_ADDR_SIZE, interface_digit, port_digit,
                                             address);
        if (!length)
            return refuse_form(name, address, 21);
        out->section = 0;
        return TRUE;

    case Group::gpi_netdev:
    case Group::gpi_netout:
        if (!TCPIP_installed)
            return refuse(name, 22, "5911/WUK: network not installed");
        length = statdev_5911_address_string(key, interface_digit, port_digit, address, 0);
        if (!length)
            return refuse_form(name, address, 23);
        out->section = 0;
        out->base = n > 1 ? ascii_hex_to_int(address + 1, 4) : 0;
        if (group_of(type) == Group::gpi_netdev) {
            out->ipaddress = name_ip_prefix(name);
        } else {
            out->ipaddress = 0;
            out->physical_port = 0;
        }
        return TRUE;

    case Group::tsl_network:
    case Group::tsl5u:
        length = statdev_address_string(key, interface_digit, port_digit, address);
        if (!length)
            return refuse_form(name, address, 24);
        out->section = key_section(key, length);
        if (out->section != 1 && out->section != 2)
            return refuse_section(name, out->section, 25, "sections 1 and 2 only");
        if (type == SD_KOQ_TSL5U) {
            // An address in the IP form whose port does not fit 16 bits is a typing error:
            // refused by name, never read as some other port or as no port at all.
            tsl5_form f = {};
            if (tsl5_read(key + 2, &f) && f.port > 0xFFFF)
                return refuse_address(name, address, 27, "TSL 5 address %s: IP port above 65535");
            if (statdev_tsl5_address_string(key + 2, &out->ipport, nullptr, &out->ipaddress))
                return TRUE;
        }
        return network_name(26, type == SD_KOQ_TSL5U);
    }
    return refuse(name, 1, "its type has no address form");
}
