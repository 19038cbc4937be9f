// The set-up service: the UDP and TCP tasks, the dispatcher, the address match, who-is-online,
// identify and save settings, the online list and the search of online devices. Changes of the
// unit (settings, unit list, folders) are taken only from the tools the arguments allow;
// finding and identifying units stays open to any tool.
#include "net/setup/setupzeb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/udp.h"
#include "core/comled.h"
#include "core/leds.h"
#include "core/settings.h"
#include "core/syscheck.h"
#include "core/version.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "frontpanel/frontpanel.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/access.h"
#include "net/nodes.h"
#include "net/queues.h"
#include "net/setup/cfdfolder.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr BYTE SEND_CMD = 65;
constexpr BYTE REPLY_CMD = 1;
constexpr int MAX_FIELDS = 23;
constexpr int LAST_FIELD = 22;
constexpr WORD NO_HANDLE = MAX_UDP_PORT;
constexpr WORD NO_CONNECTION = 0xFFFF;
constexpr WORD UNIT_LIST_ROOM = 256;
// The tasks build 2 KB replies and store records on their own stacks.
constexpr DWORD SERVICE_STACK = 32000;
constexpr int DEBUG_SETUPZEB = 61;    // "D - Debug SetupZEB"
constexpr int DEBUG_CFGFOLDERS = 105; // "9 - Debug cfgFolders": the dispatch

WORD udp_handle = NO_HANDLE;
WORD tcp_server = NO_CONNECTION;
std::mutex connection_lock;
WORD tool_connection = NO_CONNECTION;
WORD new_connection = NO_CONNECTION;

// Senders already told that they may not change this unit: refused once each.
std::mutex refused_lock;
DWORD refused[64];
size_t refused_count = 0;

// The search of online devices (UDP task only, and the online list updates it runs).
std::recursive_mutex search_lock;
int32_t whois_reply_timer = 0;
int whois_reply_nic = 0;
int whois_reply_nic_rx = -1;
int whois_reply_round = 0;
int whois_reply_round_limit = 8;
int whois_reply_total = -1;

// ---- The set-up data block ----

// "001" NUL, the bitmap length, the address and field bitmaps, then the fields.
struct data_block {
    const char *data = nullptr;
    size_t length = 0;
    int version = -1;
    DWORD address_bitmap = 0;
    DWORD field_bitmap = 0;
    size_t fields = 0; // offset of the first field
};

BOOL hex_digits(const char *p, size_t n, DWORD *value) {
    DWORD v = 0;
    for (size_t i = 0; i < n; i++) {
        if (!isxdigit(static_cast<unsigned char>(p[i])))
            return FALSE;
        v = v * 16 + static_cast<DWORD>(hex_value(p[i]));
    }
    *value = v;
    return TRUE;
}

// Reads the block's head; FALSE when the version text has no end, the bitmaps are not hex
// digits or no field byte follows them.
BOOL block_read(const char *data, size_t length, data_block *b) {
    b->data = data;
    b->length = length;
    const char *nul = static_cast<const char *>(memchr(data, 0, length));
    if (!nul)
        return FALSE;
    size_t at = static_cast<size_t>(nul - data) + 1;
    b->version = -1;
    if (nul > data && nul - data <= 8 &&
        strspn(data, "0123456789") == static_cast<size_t>(nul - data))
        b->version = atoi(data);
    DWORD bitmap_length = 0;
    if (at + 2 > length || !hex_digits(data + at, 2, &bitmap_length) || bitmap_length > 8)
        return FALSE;
    at += 2;
    if (at + 2 * bitmap_length >= length ||
        !hex_digits(data + at, bitmap_length, &b->address_bitmap) ||
        !hex_digits(data + at + bitmap_length, bitmap_length, &b->field_bitmap))
        return FALSE;
    b->fields = at + 2 * bitmap_length;
    return TRUE;
}

// One field: its number and its value (NUL-ended inside the data).
struct field {
    int number;
    const char *value;
};
enum class field_read { ok, end, overrun };

// The field at *at; end for a number above 22, a tag that is not one or no data left; overrun
// for a value that runs past the data.
field_read next_field(const data_block &b, size_t *at, field *f) {
    if (*at + 3 > b.length)
        return field_read::end;
    DWORD n = 0;
    if (!hex_digits(b.data + *at, 2, &n) || n > LAST_FIELD)
        return field_read::end;
    const char *value = b.data + *at + 3;
    const char *nul = static_cast<const char *>(memchr(value, 0, b.length - (*at + 3)));
    if (!nul)
        return field_read::overrun;
    f->number = static_cast<int>(n);
    f->value = value;
    *at = static_cast<size_t>(nul - b.data) + 1;
    return field_read::ok;
}

// A strictly dotted IPv4 address, host order.
BOOL dotted_read(const char *text, DWORD *ip) {
    struct in_addr a;
    if (strlen(text) > 15 || inet_pton(AF_INET, text, &a) != 1)
        return FALSE;
    *ip = ntohl(a.s_addr);
    return TRUE;
}

void dotted_text(char *out, size_t size, DWORD a) {
    MySnprintf(out, size, "%u.%u.%u.%u", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

void mac_decimal(char *out, size_t size, const BYTE *mac) {
    MySnprintf(out, size, "%d-%d-%d-%d-%d-%d", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// ---- Address match ----

// How an address field of the given number decides, with the interface's values.
enum class match { yes, no, keep };
match address_field_match(int number, const char *value, DWORD ip, const BYTE *mac) {
    char own[40];
    switch (number) {
    case 0x06:
        dotted_text(own, sizeof own, ip);
        return strcmp(value, own) == 0 ? match::yes : match::no;
    case 0x0d:
        mac_decimal(own, sizeof own, mac);
        return strcmp(value, own) == 0 ? match::yes : match::no;
    case 0x0c:
    case 0x0e:
    case 0x10:
        return match::keep;
    default: // 01-05 and 08 never match; 07, 09, 0a, 0b, 0f, 11 and 15 deselect
        return match::no;
    }
}

BOOL interface_addressed(const data_block &b, DWORD ip, const BYTE *mac) {
    BOOL addressed = FALSE;
    for (int n = 1; n <= MAX_FIELDS; n++) {
        if (!(b.address_bitmap & (1u << (n - 1))))
            continue;
        size_t at = b.fields;
        field f = {};
        BOOL found = FALSE;
        for (int i = 0; i < MAX_FIELDS && !found; i++) {
            if (next_field(b, &at, &f) != field_read::ok)
                break;
            found = f.number == n;
        }
        if (!found) {
            if (!addressed)
                return FALSE;
            continue;
        }
        match m = address_field_match(n, f.value, ip, mac);
        if (m == match::yes)
            addressed = TRUE;
        else if (m == match::no)
            addressed = FALSE;
        if (!addressed)
            return FALSE;
    }
    return addressed;
}

// ---- Sending ----

struct transport {
    BOOL udp;
    WORD handle;
    DWORD ip;
    WORD port;
};

void send_message(const transport &t, BYTE *message, WORD length) {
    if (t.udp) {
        // A unicast to the sender, never turned into a broadcast.
        _UDPSendBuffer2(t.handle, t.ip, t.port, message, length, 1000, FALSE, TRUE, FALSE);
    } else {
        WORD n = length;
        TCPIPSendBuffer(t.handle, message, &n, 1000);
    }
}

// The data builder: appends text and its NUL while room is left.
struct builder {
    BYTE *data;
    WORD room;
    WORD used = 0;
    BOOL field(const char *format, ...) ZEB_PRINTF(2, 3) {
        char text[128];
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text || used + n + 1 > room)
            return FALSE;
        memcpy(data + used, text, static_cast<size_t>(n) + 1);
        used = static_cast<WORD>(used + n + 1);
        return TRUE;
    }
    void raw(const char *text) {
        size_t n = strlen(text);
        if (used + n <= room) {
            memcpy(data + used, text, n);
            used = static_cast<WORD>(used + n);
        }
    }
};

// The settings a reply shows.
struct unit_values {
    DWORD ip_before, ip, mask, gateway, dns;
    char hostname[64];
    BYTE mac[6];
};

void dotted_field(builder &d, int tag, DWORD a) {
    d.field("%02x:%u.%u.%u.%u", tag, (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

// Fields 01 to 0f (and 11 for who-is-online) and the unit list.
void unit_data_build(builder &d, const unit_values &v, BOOL whois) {
    d.field("001");
    d.raw("04");
    d.raw("0000");
    d.raw("0000");
    d.field("01:%s", "Quorvel");
    d.field("02:%s", whois ? "ZEB-8800" : "ZEB8800");
    d.field("03:%s%s", whois ? "ZEB-8800 " : "ZEB-6600 ", ZEB_short_version);
    d.field("04:%s", "1.0");
    d.field("05:%d", static_cast<int>(pswd_get_serial_no()));
    dotted_field(d, 0x06, v.ip_before);
    dotted_field(d, 0x07, v.ip);
    dotted_field(d, 0x08, v.mask);
    dotted_field(d, 0x09, v.gateway);
    d.field("0a:%s", "FALSE");
    dotted_field(d, 0x0b, v.dns);
    d.field("0c:%s", v.hostname);
    d.field("0d:%d-%d-%d-%d-%d-%d", v.mac[0], v.mac[1], v.mac[2], v.mac[3], v.mac[4], v.mac[5]);
    int id = my_interface_no < 56 ? my_interface_no + 1 : 57;
    d.field("0e:%02x", id);
    d.field("0f:%02x", id);
    if (whois) {
        DWORD free_clusters = 0, total_clusters = 0, cluster = 0;
        syschk_get_disk_space2(&free_clusters, &total_clusters, &cluster);
        d.field("11:%08x%08x", static_cast<unsigned>(free_clusters),
                static_cast<unsigned>(total_clusters));
    }
    UIP_IDIP list[MAX_ZEB_NODE];
    WORD count = zebnet_node_getlist(list, FALSE);
    WORD list_used = 0;
    int entry = 1;
    for (WORD i = 0; i < count; i++) {
        if (list[i].id > 55)
            continue;
        DWORD a = list[i].ipa;
        char text[64];
        int n = MySnprintf(text, sizeof text, "%02x:%02x:%01x,%d,%u.%u.%u.%u", 0x10, entry, 1,
                           list[i].id, (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
        if (list_used + n + 1 > UNIT_LIST_ROOM || !d.field("%s", text))
            break;
        list_used = static_cast<WORD>(list_used + n + 1);
        entry++;
    }
}

void reply_send(const transport &t, BYTE function_code, BYTE message_class, const unit_values &v,
                BOOL whois) {
    BYTE message[SETUPZEB_HEADER_SIZE + SETUPZEB_REPLY_DATA];
    builder d{message + SETUPZEB_HEADER_SIZE, SETUPZEB_REPLY_DATA};
    unit_data_build(d, v, whois);
    setupzeb_header_fill(message, REPLY_CMD, function_code, message_class, d.used);
    send_message(t, message, static_cast<WORD>(SETUPZEB_HEADER_SIZE + d.used));
}

BOOL interface_values(int nic, unit_values *v) {
    *v = unit_values{};
    return comtcpip_local_network_info_get2(static_cast<WORD>(nic), &v->ip, &v->mask, &v->gateway,
                                            &v->dns, v->hostname, v->mac) == 0 &&
           (v->ip_before = v->ip, TRUE);
}

void whoisonline_reply(const transport &t) {
    for (int nic = 0; nic < comtcpip_number_network_devices && nic < MAX_NETWORK_DEVICES; nic++) {
        unit_values v;
        if (interface_values(nic, &v))
            reply_send(t, CC_WIO, MC_QRP, v, TRUE);
    }
}

// ---- Identify ----

void identify(BOOL on) {
    SetupZEB_unit_selected_in_WUK_Setup_Console = on;
    DWORD values[2] = {on ? 2u : 255u, on ? 10000u : 0u};
    comled_uip_data_event(0, UIPDEVT_LED_CHANGE, __LINE__, nullptr, nullptr, 2, values);
}

// ---- Who may change the unit ----

BOOL tool_allowed(DWORD ip) {
    if (setup_tools_match(setup_tools, ip, nullptr))
        return TRUE;
    std::lock_guard<std::mutex> hold(refused_lock);
    for (size_t i = 0; i < refused_count; i++)
        if (refused[i] == ip)
            return FALSE;
    if (refused_count < sizeof refused / sizeof refused[0])
        refused[refused_count++] = ip;
    char address[20], text[80];
    dotted_text(address, sizeof address, ip);
    MySnprintf(text, sizeof text, "set-up command from %s refused", address);
    report_error(ERR_WARNING, text);
    return FALSE;
}

// ---- Save settings ----

struct unit_edit {
    WORD id;
    DWORD ip;
    BOOL del;
};

// A unit list entry: 5 characters, hex digits of the unit ID + 1, a separator, the operation
// ("-" removes) and the dotted address.
BOOL unit_edit_read(const char *value, unit_edit *e) {
    size_t n = strlen(value);
    if (n < 5)
        return FALSE;
    const char *p = value + 5;
    size_t digits = strspn(p, "0123456789abcdefABCDEF");
    DWORD id1 = 0;
    if (digits == 0 || digits > 2 || !hex_digits(p, digits, &id1) || id1 < 1 || id1 > 56)
        return FALSE;
    p += digits;
    if (!p[0] || !p[1])
        return FALSE;
    e->del = p[1] == '-';
    e->id = static_cast<WORD>(id1 - 1);
    return dotted_read(p + 2, &e->ip);
}

void save_settings(const transport &t, const data_block &b, int nic) {
    if (b.version != 1)
        return;
    unit_values v;
    if (!interface_values(nic, &v))
        return;
    BOOL changed = FALSE, id_given = FALSE;
    WORD new_id = 0;
    unit_edit edits[MAX_FIELDS];
    int edit_count = 0;
    size_t at = b.fields;
    for (int i = 0; i < MAX_FIELDS; i++) {
        field f = {};
        field_read r = next_field(b, &at, &f);
        if (r == field_read::overrun)
            return; // the whole message is dropped, nothing applied
        if (r == field_read::end)
            break;
        if (f.number < 1 || !(b.field_bitmap & (1u << (f.number - 1))))
            continue;
        DWORD a = 0;
        switch (f.number) {
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0b:
            if (dotted_read(f.value, &a)) {
                DWORD *to = f.number == 0x07   ? &v.ip
                            : f.number == 0x08 ? &v.mask
                            : f.number == 0x09 ? &v.gateway
                                               : &v.dns;
                *to = a;
                changed = TRUE;
            }
            break;
        case 0x0c:
            // The name goes into the system's network settings: only a plain host name.
            if (SetupZEB_hostname_valid(f.value)) {
                MySnprintf(v.hostname, sizeof v.hostname, "%s", f.value);
                changed = TRUE;
            } else {
                report_error(ERR_WARNING, "set-up: host name refused (letters, digits, '-' and "
                                          "'.' only, labels of 1 to 63)");
            }
            break;
        case 0x0f: {
            DWORD id1 = 0;
            if (strlen(f.value) <= 2 && hex_digits(f.value, strlen(f.value), &id1) && id1 >= 1 &&
                id1 <= 56) {
                new_id = static_cast<WORD>(id1 - 1);
                id_given = TRUE;
                changed = TRUE;
            }
            break;
        }
        case 0x10:
            if (edit_count < MAX_FIELDS && unit_edit_read(f.value, &edits[edit_count]))
                edit_count++;
            else
                report_error(ERR_WARNING, "set-up: unit list entry not understood");
            break;
        default:
            break;
        }
    }
    BOOL new_unit_id = id_given && new_id != my_interface_no;
    if (new_unit_id) {
        char record[4] = {'I', 'D', get_faux_hex_char(new_id), 0};
        _cfg_store(MSGTYPE_AI, record, 3, 2, __FILE__, __LINE__);
        zebnet_ipr_remote_rename(new_id, 0, TRUE);
    }
    reply_send(t, CC_SVS, MC_NTF, v, FALSE);
    for (int i = 0; i < edit_count; i++)
        zebnet_node_write_queue(edits[i].id, edits[i].ip, edits[i].del);
    if (edit_count)
        zebnet_node_write_execute();
    // The peers hear of a new address only once the buffer task has stored the settings.
    if (changed)
        comtcpip_local_network_info_queue(static_cast<WORD>(nic), &v.ip, &v.mask, &v.gateway,
                                          &v.dns, v.hostname, new_unit_id);
}

// ---- Online list ----

// Six "-"-separated numbers of the given base, each 0 to 255.
BOOL mac_read(const char *text, int base, uint64_t *mac) {
    uint64_t m = 0;
    const char *p = text;
    for (int i = 0; i < 6; i++) {
        const char *digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
        size_t n = strspn(p, digits);
        if (n == 0 || n > 3)
            return FALSE;
        char part[4] = {};
        memcpy(part, p, n);
        long v = strtol(part, nullptr, base);
        if (v > 255)
            return FALSE;
        m = (m << 8) | static_cast<uint64_t>(v);
        p += n;
        if (i < 5) {
            if (*p != '-')
                return FALSE;
            p++;
        }
    }
    if (*p)
        return FALSE;
    *mac = m;
    return TRUE;
}

BOOL product_is_wuk(const char *product) {
    return product[0] && product[1] == 'U';
}

int list_count(int *wuk) {
    int n = 0;
    if (wuk)
        *wuk = 0;
    while (n < DEVICEONLINE_LIST_SIZE && deviceonline_list[n].mac) {
        if (wuk && product_is_wuk(deviceonline_list[n].product))
            (*wuk)++;
        n++;
    }
    return n;
}

void online_list_update(const data_block &b) {
    if (b.version != 1)
        return;
    char product[81] = "";
    DWORD ip = 0, mask = 0, gateway = 0;
    int serial = 0;
    WORD id = 56;
    uint64_t mac = 0;
    size_t at = b.fields;
    for (int i = 0; i < MAX_FIELDS; i++) {
        field f = {};
        field_read r = next_field(b, &at, &f);
        if (r == field_read::overrun)
            return;
        if (r == field_read::end)
            break;
        switch (f.number) {
        case 0x02:
            MySnprintf(product, sizeof product, "%.80s", f.value);
            break;
        case 0x05:
            serial = atoi(f.value);
            break;
        case 0x07:
        case 0x08:
        case 0x09: {
            DWORD a = 0xFFFFFFFF;
            if (!dotted_read(f.value, &a))
                a = 0xFFFFFFFF;
            (f.number == 0x07 ? ip : f.number == 0x08 ? mask : gateway) = a;
            break;
        }
        case 0x0d: {
            uint64_t hex = 0, dec = 0;
            BOOL h = mac_read(f.value, 16, &hex), d = mac_read(f.value, 10, &dec);
            mac = h && d ? (product_is_wuk(product) ? hex : dec) : h ? hex : d ? dec : 0;
            break;
        }
        case 0x0f: {
            DWORD id1 = 0;
            if (strlen(f.value) <= 2 && hex_digits(f.value, strlen(f.value), &id1) && id1 >= 1 &&
                id1 <= 56)
                id = static_cast<WORD>(id1 - 1);
            else
                id = 56;
            break;
        }
        default:
            break;
        }
    }
    if (mac == 0)
        return;
    std::lock_guard<std::recursive_mutex> hold(search_lock);
    int slot = -1;
    for (int i = 0; i < DEVICEONLINE_LIST_SIZE && slot < 0; i++)
        if (deviceonline_list[i].mac == mac || deviceonline_list[i].mac == 0)
            slot = i;
    if (slot < 0)
        return;
    DEVICEONLINE_LIST &e = deviceonline_list[slot];
    e = DEVICEONLINE_LIST{};
    e.mac = mac;
    e.serial = serial;
    e.ip = ip;
    e.subnet = mask;
    e.gateway = gateway;
    e.id = id;
    e.nic = static_cast<WORD>(whois_reply_nic);
    size_t k = 0;
    for (size_t i = 0; i < 15 && product[i]; i++) {
        unsigned char c = static_cast<unsigned char>(product[i]);
        if (c >= 0x21 && c <= 0x7F)
            e.product[k++] = product[i];
    }
    e.product[k] = 0;
    if (const char *dash = strrchr(e.product, '-'))
        e.io = static_cast<WORD>(atoi(dash + 1));
    // A later entry of the same device goes; the list stays packed.
    for (int i = slot + 1; i < DEVICEONLINE_LIST_SIZE && deviceonline_list[i].mac; i++) {
        if (deviceonline_list[i].mac != mac)
            continue;
        memmove(&deviceonline_list[i], &deviceonline_list[i + 1],
                (DEVICEONLINE_LIST_SIZE - 1 - i) * sizeof deviceonline_list[0]);
        deviceonline_list[DEVICEONLINE_LIST_SIZE - 1] = DEVICEONLINE_LIST{};
        break;
    }
    if (whois_reply_timer > 0) {
        whois_reply_timer = SETUPZEB_SEARCH_PASS_MS;
    } else {
        uip_set_deviceonlinecount_event(0, 0, 0);
        uip_set_deviceonline_event(0);
    }
}

// ---- Search ----

} // namespace

void SetupZEB_search_start() {
    std::lock_guard<std::recursive_mutex> hold(search_lock);
    whois_reply_nic = 0;
    whois_reply_round = 0;
    whois_reply_round_limit = 8;
    whois_reply_timer = 1;
    whois_reply_total = -1;
    for (DEVICEONLINE_LIST &e : deviceonline_list)
        e = DEVICEONLINE_LIST{};
    uip_set_deviceonline_event(0);
}

namespace {

void broadcast(BYTE *message, WORD length) {
    if (udp_handle != NO_HANDLE)
        UDPSendBufferRX(udp_handle, 0xFFFFFFFF, SETUPZEB_UDP_PORT, message, length, 1000);
}

void bind_to(int nic, int which) {
    if (whois_reply_nic_rx == nic)
        return;
    if (UDPBind(udp_handle, static_cast<WORD>(nic)) && debug_flag[DEBUG_SETUPZEB])
        dbg_printf("\nSetupZEB: Can't bind to UDP (%d) errno = %d", which, errno);
    whois_reply_nic_rx = nic;
}

void mac_field(builder &d, BOOL wuk, uint64_t mac) {
    int b[6];
    for (int i = 0; i < 6; i++)
        b[i] = static_cast<int>((mac >> (40 - 8 * i)) & 255);
    if (wuk)
        d.field("%02X:%02x-%02x-%02x-%02x-%02x-%02x", 0x0d, b[0], b[1], b[2], b[3], b[4], b[5]);
    else
        d.field("%02X:%d-%d-%d-%d-%d-%d", 0x0d, b[0], b[1], b[2], b[3], b[4], b[5]);
}

void tool_message_send(BOOL udp, WORD socket, BYTE *message, WORD length) {
    if (udp) {
        broadcast(message, length);
    } else {
        WORD n = length;
        TCPIPSendBuffer(socket, message, &n, 1000);
    }
}

void device_request() {
    BOOL wuk = FALSE;
    uint64_t mac = 0;
    DWORD ip = 0, mask = 0, gateway = 0;
    WORD nic = 0;
    if (!uip_setup_online_device_now(&wuk, &mac, &ip, &mask, &gateway, &nic) || mac == 0)
        return;
    int found = -1;
    {
        std::lock_guard<std::recursive_mutex> hold(search_lock);
        for (int i = 0; i < DEVICEONLINE_LIST_SIZE && deviceonline_list[i].mac && found < 0; i++)
            if (deviceonline_list[i].mac == mac)
                found = deviceonline_list[i].nic;
    }
    if (found < 0)
        return;
    bind_to(found, 1);
    if (ip) {
        SetupZEB_transmit_setup_message(TRUE, wuk, mac, ip, mask, gateway, 0);
    } else {
        SetupZEB_transmit_select_message(TRUE, wuk, mac, 0);
        exec_task_delay(0, 500);
    }
}

// Receives one datagram with the address it was sent to (IP_PKTINFO).
BOOL udp_receive(BYTE *buffer, WORD *length, DWORD *ip, WORD *port, BOOL *alone, DWORD wait) {
    SOCKET s = comudp_ctrl[udp_handle].hsock[RXSOCK];
    if (comudp_socket_wait(s, FALSE, wait) != 1)
        return FALSE;
    struct sockaddr_in from = {};
    struct iovec io = {buffer, static_cast<size_t>(*length - 1)};
    char control[256];
    struct msghdr m = {};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(s, &m, MSG_DONTWAIT);
    if (n < UDP_PACKETID_LENGTH || !comudp_packet_validate(udp_handle, buffer))
        return FALSE;
    DWORD to = 0;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            struct in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            to = ntohl(info.ipi_addr.s_addr);
        }
    BOOL own = (to >> 24) == 127;
    for (int i = 0; i < comtcpip_number_network_devices && i < MAX_NETWORK_DEVICES; i++)
        if (to && comtcpip_local_network_info_read(static_cast<WORD>(i), NETINFO_IPADDRESS) == to)
            own = TRUE;
    *alone = own;
    *length = static_cast<WORD>(n);
    *ip = ntohl(from.sin_addr.s_addr);
    *port = ntohs(from.sin_port);
    comudp_print_message("RX", *ip, *port, buffer, static_cast<int>(n));
    return TRUE;
}

DWORD SetupZEB_udp_task(USER_PTR task) {
    TASKHDL me = static_cast<TASKHDL>(task);
    BYTE message[SETUPZEB_RX_MAX + 1];
    DWORD last = read_timer_tick();
    while (!exec_task_return(me)) {
        if (uip_find_online_devices_now())
            SetupZEB_search_start();
        device_request();
        WORD length = sizeof message;
        DWORD ip = 0;
        WORD port = 0;
        BOOL alone = FALSE;
        if (udp_receive(message, &length, &ip, &port, &alone, 300))
            SetupZEB_rx_process2(TRUE, udp_handle, ip, port, reinterpret_cast<char *>(message),
                                 length, alone);
        DWORD now = read_timer_tick();
        SetupZEB_search_run(now - last);
        last = now;
    }
    return 0;
}

DWORD SetupZEB_tcp_task(USER_PTR task) {
    TASKHDL me = static_cast<TASKHDL>(task);
    setupzeb_framer framer;
    BYTE block[SETUPZEB_RX_MAX];
    BYTE message[SETUPZEB_RX_MAX];
    while (!exec_task_return(me)) {
        WORD current;
        {
            std::lock_guard<std::mutex> hold(connection_lock);
            if (new_connection != NO_CONNECTION) {
                if (tool_connection != NO_CONNECTION && tool_connection != new_connection)
                    TCPIPUninstall(tool_connection);
                tool_connection = new_connection;
                new_connection = NO_CONNECTION;
                framer.used = 0;
            }
            current = tool_connection;
        }
        if (current == NO_CONNECTION) {
            exec_task_delay(0, 1000);
            continue;
        }
        WORD size = sizeof block;
        COMERR r = TCPIPReceiveBuffer(current, block, &size, 1000);
        if (r != COMERR_OK || size == 0) {
            if (TCPIPgetState(current) == 0 || (r != COMERR_OK && r != COMERR_RCVTIMEOUT)) {
                std::lock_guard<std::mutex> hold(connection_lock);
                if (tool_connection == current && new_connection == NO_CONNECTION) {
                    TCPIPUninstall(current);
                    tool_connection = NO_CONNECTION;
                }
            }
            continue;
        }
        framer.push(block, size);
        while (size_t n = framer.take(message, sizeof message))
            SetupZEB_rx_process2(FALSE, current, TCPIPgetIPaddr(current), TCPIPgetHostPort(current),
                                 reinterpret_cast<char *>(message), static_cast<WORD>(n), TRUE);
    }
    return 0;
}

} // namespace

// ---- Public ----

BOOL SetupZEB_hostname_valid(const char *name) {
    size_t n = name ? strlen(name) : 0;
    if (n == 0 || n > 63)
        return FALSE;
    size_t label = 0;
    for (size_t i = 0; i <= n; i++) {
        char c = name[i];
        if (c == '.' || c == 0) {
            if (label == 0 || name[i - 1] == '-')
                return FALSE;
            label = 0;
            continue;
        }
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-')
            return FALSE;
        if (label == 0 && c == '-')
            return FALSE;
        if (++label > 63)
            return FALSE;
    }
    return TRUE;
}

// The interface the block addresses, -1 when none (each caller keeps its own answer: three
// tasks dispatch at once).
static int unit_selected_interface(const char *data, WORD data_length) {
    data_block b;
    if (!data || !block_read(data, data_length, &b) || b.address_bitmap == 0)
        return -1;
    for (int nic = 0; nic < comtcpip_number_network_devices && nic < MAX_NETWORK_DEVICES; nic++) {
        unit_values v;
        if (!interface_values(nic, &v))
            continue;
        if (interface_addressed(b, v.ip, v.mac)) {
            if (debug_flag[DEBUG_SETUPZEB])
                dbg_printf("\nSetupZEB: addressed on NET%d ", nic + 1);
            return nic;
        }
    }
    return -1;
}

BOOL SetupZEB_unit_selected(const char *data, WORD data_length) {
    int nic = unit_selected_interface(data, data_length);
    comtcpip_network_devices_selected =
        nic < 0 ? COMTCPIP_NO_NETWORK_DEVICE_SELECTED : static_cast<WORD>(nic);
    return nic >= 0;
}

void SetupZEB_rx_process(BOOL udp, WORD handle, DWORD ip_address, WORD port, const char *message,
                         WORD length) {
    SetupZEB_rx_process2(udp, handle, ip_address, port, message, length, !udp);
}

void SetupZEB_rx_process2(BOOL udp, WORD handle, DWORD ip_address, WORD port, const char *message,
                          WORD length, BOOL alone) {
    if (!message || length < SETUPZEB_HEADER_SIZE)
        return;
    if (udp && setupzeb_source_unanswerable(ip_address))
        return; // never answer (or act for) a broadcast or unset sender
    // The unit's own broadcasts come back to it: it neither answers nor lists itself.
    for (int i = 0; udp && i < comtcpip_number_network_devices && i < MAX_NETWORK_DEVICES; i++)
        if (comtcpip_local_network_info_read(static_cast<WORD>(i), NETINFO_IPADDRESS) == ip_address)
            return;
    SETUPZEB_HEADER h;
    memcpy(&h, message, sizeof h);
    WORD data_length = std::min<WORD>(setupzeb_word(h.DataLength),
                                      static_cast<WORD>(length - SETUPZEB_HEADER_SIZE));
    const char *data = message + SETUPZEB_HEADER_SIZE;
    transport t = {udp, handle, ip_address, port};
    BOOL folders = FALSE;
    data_block b;
    if (h.FunctionCode == CC_WIO && h.MessageClass == MC_QRY) {
        whoisonline_reply(t);
    } else if ((h.FunctionCode == CC_WIO && h.MessageClass == MC_QRP) ||
               (h.FunctionCode == CC_SVS && h.MessageClass == MC_NTF)) {
        if (block_read(data, data_length, &b))
            online_list_update(b);
    } else if ((h.FunctionCode == CC_DSL || h.FunctionCode == CC_USL) && h.MessageClass == MC_NTF) {
        if (unit_selected_interface(data, data_length) >= 0)
            identify(h.FunctionCode == CC_DSL);
    } else if (h.FunctionCode == CC_SVS && h.MessageClass == MC_CMD) {
        int nic = unit_selected_interface(data, data_length);
        if (nic >= 0) {
            if (block_read(data, data_length, &b) && b.version == 1 && tool_allowed(ip_address))
                save_settings(t, b, nic);
        } else if (alone && tool_allowed(ip_address)) {
            // Folder commands only for a message meant for this unit alone, never a broadcast.
            folders = TRUE;
            SetupZEB_select_config_folder(ip_address, port, data, data_length, FALSE);
        }
    }
    if (debug_flag[DEBUG_CFGFOLDERS]) {
        char from[20];
        dotted_text(from, sizeof from, ip_address);
        dbg_printf("\nSetupZEB: fnc=%d mcl=%d len=%d from %s:%u %s folders=%d ", h.FunctionCode,
                   h.MessageClass, data_length, from, port, alone ? "alone" : "shared", folders);
    }
}

void SetupZEB_transmit_whoisonline_message(BOOL udp, WORD socket) {
    BYTE message[SETUPZEB_HEADER_SIZE];
    setupzeb_header_fill(message, SEND_CMD, CC_WIO, MC_QRY, 0);
    tool_message_send(udp, socket, message, sizeof message);
}

void SetupZEB_transmit_select_message(BOOL udp, BOOL wuk, uint64_t mac, WORD socket) {
    BYTE message[SETUPZEB_HEADER_SIZE + 128];
    builder d{message + SETUPZEB_HEADER_SIZE, 128};
    d.field("001");
    d.raw("04");
    d.raw("1000");
    d.raw("0000");
    mac_field(d, wuk, mac);
    setupzeb_header_fill(message, SEND_CMD, CC_DSL, MC_NTF, d.used);
    tool_message_send(udp, socket, message, static_cast<WORD>(SETUPZEB_HEADER_SIZE + d.used));
}

void SetupZEB_transmit_setup_message(BOOL udp, BOOL wuk, uint64_t mac, DWORD ip, DWORD mask,
                                     DWORD gateway, WORD socket) {
    BYTE message[SETUPZEB_HEADER_SIZE + 256];
    builder d{message + SETUPZEB_HEADER_SIZE, 256};
    d.field("001");
    d.raw("04");
    char bitmaps[16];
    MySnprintf(bitmaps, sizeof bitmaps, "%04X%04X", 0x1000, 0x01C0);
    d.raw(bitmaps);
    mac_field(d, wuk, mac);
    dotted_field(d, 0x07, ip);
    dotted_field(d, 0x08, mask);
    dotted_field(d, 0x09, gateway);
    setupzeb_header_fill(message, SEND_CMD, CC_SVS, MC_CMD, d.used);
    tool_message_send(udp, socket, message, static_cast<WORD>(SETUPZEB_HEADER_SIZE + d.used));
}

BOOL SetupZEB_search_running() {
    std::lock_guard<std::recursive_mutex> hold(search_lock);
    return whois_reply_timer > 0;
}

void SetupZEB_search_run(DWORD elapsed) {
    std::lock_guard<std::recursive_mutex> hold(search_lock);
    if (whois_reply_timer <= 0)
        return;
    whois_reply_timer -= static_cast<int32_t>(std::min<DWORD>(elapsed, 0x7FFFFFFF));
    if (whois_reply_timer > 0)
        return;
    int count = list_count(nullptr);
    if (count == whois_reply_total && whois_reply_round < whois_reply_round_limit) {
        whois_reply_round_limit = whois_reply_round + 1;
    } else if (count != whois_reply_total) {
        whois_reply_total = count;
        if (whois_reply_round >= whois_reply_round_limit)
            whois_reply_round_limit = whois_reply_round + 1;
    }
    if (whois_reply_round >= whois_reply_round_limit) {
        whois_reply_nic++;
        if (whois_reply_nic >= comtcpip_number_network_devices) {
            std::sort(deviceonline_list, deviceonline_list + count,
                      [](const DEVICEONLINE_LIST &a, const DEVICEONLINE_LIST &b) {
                          return a.serial != b.serial ? a.serial < b.serial : a.ip < b.ip;
                      });
            for (int i = count; i < DEVICEONLINE_LIST_SIZE; i++)
                deviceonline_list[i] = DEVICEONLINE_LIST{};
            if (udp_handle != NO_HANDLE)
                UDPBind(udp_handle, 255);
            whois_reply_nic_rx = -1;
            whois_reply_timer = 0;
            uip_set_deviceonline_event(0);
            return;
        }
        whois_reply_round = 0;
        whois_reply_round_limit = 8;
    }
    if (whois_reply_nic_rx != whois_reply_nic && udp_handle != NO_HANDLE) {
        bind_to(whois_reply_nic, 2);
        SetupZEB_transmit_whoisonline_message(TRUE, 0);
    }
    uip_set_deviceonlinecount_event(0, static_cast<WORD>(whois_reply_round),
                                    static_cast<WORD>(whois_reply_nic));
    whois_reply_timer = SETUPZEB_SEARCH_PASS_MS;
    whois_reply_round++;
}

void setupzeb_framer::push(const BYTE *data, size_t length) {
    size_t room = sizeof buffer - used;
    size_t n = std::min(length, room);
    memcpy(buffer + used, data, n);
    used += n;
    if (n < length)
        report_error(ERR_WARNING, "set-up: TCP input beyond its buffer dropped");
}

size_t setupzeb_framer::take(BYTE *message, size_t size) {
    while (used >= SETUPZEB_HEADER_SIZE) {
        size_t total = SETUPZEB_HEADER_SIZE + setupzeb_word(buffer + 22);
        if (total > SETUPZEB_RX_MAX || total > size) {
            // Longer than any set-up message: the stream cannot be followed; start afresh.
            report_error(ERR_WARNING, "set-up: TCP message longer than 512 bytes dropped");
            used = 0;
            return 0;
        }
        if (used < total)
            return 0;
        memcpy(message, buffer, total);
        memmove(buffer, buffer + total, used - total);
        used -= total;
        return total;
    }
    return 0;
}

// Loopback and the tools "setup_tools=" names keep the service while they are served: a
// newcomer from elsewhere is turned away then, so that a host that keeps connecting cannot take
// it from the engineer's tool. Otherwise the newest connection is the tool.
static bool kept_tool(DWORD ip) {
    return ip != 0xFFFFFFFF && ((ip >> 24) == 127 || setup_tools_match(setup_tools, ip, nullptr));
}

void SetupZEB_PortCallback(WORD socket, WORD event) {
    if (event == SERVER_CONNECT_REQ) {
        DWORD ip = TCPIPgetIPaddr(socket);
        std::lock_guard<std::mutex> hold(connection_lock);
        WORD served = new_connection != NO_CONNECTION ? new_connection : tool_connection;
        if (served != NO_CONNECTION && !kept_tool(ip) && kept_tool(TCPIPgetIPaddr(served))) {
            TCPIPUninstall(socket);
            char address[20], text[96];
            dotted_text(address, sizeof address, ip);
            MySnprintf(text, sizeof text,
                       "Set-up service: connection from %s refused, a set-up tool is served",
                       address);
            access_warning(ACCESS_ANY_PORT, ip, text);
            return;
        }
        if (new_connection != NO_CONNECTION && new_connection != tool_connection)
            TCPIPUninstall(new_connection);
        new_connection = socket;
    } else if (debug_flag[DEBUG_SETUPZEB]) {
        dbg_printf("\nSetupZEB: port event %d on %d ", event, socket);
    }
}

void SetupZEB_init() {
    std::lock_guard<std::mutex> hold(connection_lock);
    tcp_server = tool_connection = new_connection = NO_CONNECTION;
}

void SetupZEB_setup() {
    SetupZEB_unit_selected_in_WUK_Setup_Console = FALSE;
    TASKHDL udp_task = exec_task_assign();
    if (udp_task == NULL_TASK) {
        report_error(ERR_WARNING, "SetupZEB: no task number left, no UDP set-up service");
    } else if (UDPInstall(0, SETUPZEB_UDP_PORT, TRUE, &udp_handle, UDPPACKETID) != COMERR_OK) {
        report_error(ERR_WARNING, "SetupZEB: UDP port 10021 could not be opened");
        udp_handle = NO_HANDLE;
        exec_task_unassign(udp_task);
    } else {
        int one = 1;
        setsockopt(comudp_ctrl[udp_handle].hsock[RXSOCK], IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        if (exec_task_create_ex(udp_task, SetupZEB_udp_task, SERVICE_STACK, 1, 0, 0, udp_task, 0) !=
            RET_OK)
            report_error(ERR_WARNING, "SetupZEB: UDP task not started");
    }
    TASKHDL tcp_task = exec_task_assign();
    if (tcp_task == NULL_TASK) {
        report_error(ERR_WARNING, "SetupZEB: no task number left, no TCP set-up service");
        return;
    }
    char address[32];
    MySnprintf(address, sizeof address, "0.0.0.0:%d", SETUPZEB_TCP_PORT);
    COMERR r = TCPIPInstall4(0, address, SetupZEB_PortCallback, 0, SERVER_MODE, &tcp_server, 0);
    if (r != COMERR_OK) {
        dbg_printf("\nServer setup error %d ", r);
        exec_task_unassign(tcp_task);
        return;
    }
    if (exec_task_create_ex(tcp_task, SetupZEB_tcp_task, SERVICE_STACK, 1, 0, 0, tcp_task, 0) !=
        RET_OK)
        report_error(ERR_WARNING, "SetupZEB: TCP task not started");
}
