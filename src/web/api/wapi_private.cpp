// The pages' private records, user options, tally area and GPI list copies. Every record is
// checked whole before anything changes: a field longer than its place is refused, never cut
// into another record. Private records travel as PI records of "~WEBCONSOLE".
#include "web/api/wapi_private.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "web/api/wapi.h"
#include "web/api/wapi_console.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_user.h"
#include "web/wcredential.h"

OBTHDL wapi_private_info_object_type = NULL_OBTHDL;
OBTHDL wapi_user_option_object_type = NULL_OBTHDL;
OBTHDL wapi_tally_area_object_type = NULL_OBTHDL;
OBTHDL wapi_gpiport_object_type[2] = {NULL_OBTHDL, NULL_OBTHDL};

namespace {

constexpr char DEVICE_TYPE[] = "~WEBCONSOLE";
constexpr size_t PRIVATE_NAME_SIZE = 46;
constexpr WORD TALLY_AREA_COPY = 320;
constexpr WORD TA_HEADER = 7; // interface letter, area, type, destination count
constexpr size_t GPIPORT_LIST_SIZE = 61;
constexpr size_t OPTION_USER_SIZE = 24;
constexpr size_t OPTION_NAME_SIZE = 22;
constexpr size_t OPTION_TEXT_SIZE = 33;
constexpr WORD REPORT_SIZE = 1024;
constexpr WORD BITMAP_MAX = 15;

std::once_flag private_made;
// Guards the find-then-change steps of the options and the first-copy rule of the copies, which
// records of several tasks reach at once (the object store guards each single step).
CRITICAL_SECTION cs_private_copy;

struct copy_hold {
    copy_hold() { EnterCriticalSection(&cs_private_copy); }
    ~copy_hold() { LeaveCriticalSection(&cs_private_copy); }
    copy_hold(const copy_hold &) = delete;
    copy_hold &operator=(const copy_hold &) = delete;
};

// A user option: its key (the object name, binary: letter, user and option each NUL-padded, so
// no two options share a key) and what the report needs.
struct option_key {
    char letter;
    char user[OPTION_USER_SIZE];
    char option[OPTION_NAME_SIZE];
};
struct WAPI_USER_OPTION {
    option_key key;
    char text[OPTION_TEXT_SIZE];
};

struct WAPI_GPIPORT {
    char list[GPIPORT_LIST_SIZE];
};

void default_reply_put(WORD slot, WORD mtype, WORD count, WORD total, const BYTE *message,
                       WORD length) {
    wapi_console_message_reply_queue_put(slot, mtype, count, total, message, length, FALSE);
}

// A text field at p within n bytes, shorter than size: its bytes with the NUL, 0 otherwise.
size_t field(const char *p, size_t n, size_t size) {
    const void *z = n ? memchr(p, 0, n) : nullptr;
    if (!z)
        return 0;
    size_t len = static_cast<size_t>(static_cast<const char *>(z) - p);
    return len < size ? len + 1 : 0;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool hex_digits(const char *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!is_hex(p[i]))
            return false;
    return true;
}

WORD hex_value(const char *p, size_t n) {
    return ascii_hex_to_int(p, static_cast<WORD>(n));
}

// A private record body: the three names and the info (zero-padded to its 64 bytes).
size_t private_text(char *text, const char *device_name, const char *record_name, const char *info,
                    size_t info_length) {
    size_t at =
        wapi_private_names_put(text, WAPI_PI_TEXT_SIZE, DEVICE_TYPE, device_name, record_name);
    memcpy(text + at, info, info_length);
    return at + WAPI_PI_INFO_SIZE;
}

size_t names_length(const char *text) {
    size_t a = strlen(text) + 1;
    size_t b = strlen(text + a) + 1;
    return a + b + strlen(text + a + b) + 1;
}

// The bitmaps of count bytes each, two hex digits a byte, at p within n: their characters, 0
// when they do not fit or are not hex.
size_t bitmaps(const char *p, size_t n, WORD count) {
    size_t chars = static_cast<size_t>(count) * 4;
    return chars <= n && hex_digits(p, chars) ? chars : 0;
}

// Appends bytes to a report, never past its buffer.
struct report_writer {
    char *buffer;
    size_t size;
    size_t at = 0;
    bool cut = false;
    void bytes(const void *p, size_t n) {
        if (at + n > size) {
            cut = true;
            n = at < size ? size - at : 0;
        }
        memcpy(buffer + at, p, n);
        at += n;
    }
    void text(const char *s, size_t limit) { bytes(s, strnlen(s, limit)); }
    void text_z(const char *s, size_t limit) {
        text(s, limit);
        byte(0);
    }
    void byte(char c) { bytes(&c, 1); }
    void hex2(unsigned v) {
        char t[8];
        MySnprintf(t, sizeof t, "%02x", v & 0xFF);
        text(t, sizeof t);
    }
};

// One series of reports: one reply per object in creation order, or one empty reply.
template <typename BUILD> void series(WORD slot, WORD mtype, OBTHDL type, BUILD build) {
    wapi_init();
    WORD total = object_count(type);
    WORD count = 0;
    OBJIDX at = NULL_OBJIDX;
    while (count < total && object_next2(type, &at, nullptr)) {
        BYTE message[REPORT_SIZE];
        message[0] = static_cast<BYTE>(count & 0xFF);
        message[1] = static_cast<BYTE>(count >> 8);
        message[2] = static_cast<BYTE>(total & 0xFF);
        message[3] = static_cast<BYTE>(total >> 8);
        WORD n = build(at, reinterpret_cast<char *>(message + 4), REPORT_SIZE - 4);
        WORD whole = static_cast<WORD>(4 + n);
        if (whole < REPORT_SIZE)
            message[whole++] = WAPI_ETX;
        wapi_private_reply_put(slot, mtype, count, total, message, whole);
        count++;
    }
    if (count == 0)
        wapi_private_reply_put(slot, mtype, 0, 0, nullptr, 0);
}

// The copy of one stored private record kind: echo to every page, the peers and the copy.
void private_done(WORD slot, const char *user, const char *command, const BYTE *record, WORD used,
                  const char *text) {
    size_t length = names_length(text) + WAPI_PI_INFO_SIZE;
    wapi_private_info_update(text, static_cast<WORD>(length));
    if (!cfg_store(MSGTYPE_PI, text, static_cast<WORD>(length), MSRC_CONSOLE))
        report_error(ERR_WARNING, "Web: private record not stored");
    char out[2 + WAPI_PI_TEXT_SIZE];
    memcpy(out, "PI", 2);
    memcpy(out + 2, text, length);
    zebnet_cfg_update_request(out, static_cast<WORD>(2 + length), MSRC_WEBSOCK,
                              webconsole_info_store);
    wapi_console_message_return(slot, user, command, record - 2, static_cast<WORD>(used + 2));
}

} // namespace

size_t wapi_private_names_put(char *text, size_t size, const char *device_type,
                              const char *device_name, const char *record_name) {
    memset(text, 0, size);
    size_t at = 0;
    for (const char *part : {device_type, device_name, record_name}) {
        size_t n = strlen(part) + 1;
        memcpy(text + at, part, n);
        at += n;
    }
    return at;
}

WAPI_PRIVATE_REPLY_FNC wapi_private_reply_put = default_reply_put;

void wapi_private_init() {
    std::call_once(private_made, [] {
        InitializeCriticalSection(&cs_private_copy, 0);
        exec_set_cs_debug_name(&cs_private_copy, __FILE__, __LINE__);
        wapi_private_info_object_type = object_type_create(
            4, sizeof(WAPI_PRIVATE_INFO_STRUCT), static_cast<WORD>(PRIVATE_NAME_SIZE), TRUE);
        wapi_user_option_object_type =
            object_type_create(4, sizeof(WAPI_USER_OPTION), sizeof(option_key) + 1, FALSE);
        wapi_tally_area_object_type = object_type_create(4, TALLY_AREA_COPY, 5, TRUE);
        for (OBTHDL &t : wapi_gpiport_object_type)
            t = object_type_create(4, sizeof(WAPI_GPIPORT), 2, TRUE);
    });
}

// ---- Private records ----

OBJIDX wapi_private_info_retrieve(const char *device_type, const char *device_name,
                                  const char *record_name, const char *info) {
    wapi_init();
    WAPI_PRIVATE_INFO_STRUCT p{};
    if (!device_type || !device_name || !record_name || !info ||
        strlen(device_type) >= sizeof p.device_type ||
        strlen(device_name) >= sizeof p.device_name ||
        strlen(record_name) >= sizeof p.record_name || !*record_name) {
        report_error(ERR_WARNING, "Web: private record name too long");
        return NULL_OBJIDX;
    }
    memcpy(p.device_type, device_type, strlen(device_type));
    memcpy(p.device_name, device_name, strlen(device_name));
    memcpy(p.record_name, record_name, strlen(record_name));
    memcpy(p.info, info, sizeof p.info);
    char name[PRIVATE_NAME_SIZE] = {};
    MySnprintf(name, sizeof name, "%s%s%s", p.device_type, p.device_name, p.record_name);
    OBJIDX at = object_create2(wapi_private_info_object_type, name, &p);
    if (at == NULL_OBJIDX)
        report_error(ERR_WARNING, "Web: private record not kept");
    return at;
}

OBJIDX wapi_private_info_update(const char *record, WORD length) {
    size_t a = field(record, length, 12);
    size_t b = a ? field(record + a, length - a, 12) : 0;
    size_t c = b ? field(record + a + b, length - a - b, 24) : 0;
    if (!c || a + b + c + WAPI_PI_INFO_SIZE > length) {
        report_error(ERR_WARNING, "Web: private record malformed");
        return NULL_OBJIDX;
    }
    return wapi_private_info_retrieve(record, record + a, record + a + b, record + a + b + c);
}

WORD wapi_editor_permission(const BYTE *record, WORD length, char *text) {
    const char *p = reinterpret_cast<const char *>(record);
    size_t a = field(p, length, 12);
    size_t b = a ? field(p + a, length - a, 12) : 0;
    size_t e = b ? field(p + a + b, length - a - b, 24) : 0;
    size_t at = a + b + e;
    if (!e || at + 3 > length || !hex_digits(p + at + 1, 2)) {
        report_error(ERR_WARNING, "Web: PE record malformed");
        return 0;
    }
    WORD count = hex_value(p + at + 1, 2);
    if (count > BITMAP_MAX) {
        report_error(ERR_WARNING, "Editor bitmap length error");
        return 0;
    }
    size_t maps = bitmaps(p + at + 3, length - at - 3, count);
    if (count && !maps) {
        report_error(ERR_WARNING, "Web: PE record malformed");
        return 0;
    }
    char info[WAPI_PI_INFO_SIZE] = {};
    info[0] = WAPI_RS;
    MySnprintf(info + 1, 3, "%02x", count);
    memcpy(info + 3, p + at + 3, maps);
    private_text(text, "~PEdit", p + a + b, info, 3 + maps);
    return static_cast<WORD>(at + 3 + maps);
}

WORD wapi_column_permission(const BYTE *record, WORD length, char *text) {
    const char *p = reinterpret_cast<const char *>(record);
    size_t a = field(p, length, 12);
    size_t b = a ? field(p + a, length - a, 12) : 0;
    size_t r = b ? field(p + a + b, length - a - b, 24) : 0;
    size_t at = a + b + r + 1; // and the separator byte
    size_t e = r && at < length ? field(p + at, length - at, WAPI_PI_INFO_SIZE) : 0;
    size_t c = e ? field(p + at + e, length - at - e, WAPI_PI_INFO_SIZE) : 0;
    if (!c || at + e + c + 2 > length || !hex_digits(p + at + e + c, 2) ||
        (strcmp(p + a, "~PColn") != 0 && strcmp(p + a, "~SHcol") != 0)) {
        report_error(ERR_WARNING, "Web: PC record malformed");
        return 0;
    }
    WORD count = hex_value(p + at + e + c, 2);
    if (count > BITMAP_MAX) {
        report_error(ERR_WARNING, "Column bitmap length error");
        return 0;
    }
    size_t from = at + e + c + 2;
    size_t maps = bitmaps(p + from, length - from, count);
    if ((count && !maps) || 1 + e + c + 2 + maps > WAPI_PI_INFO_SIZE) {
        report_error(ERR_WARNING, "Web: PC record malformed");
        return 0;
    }
    char info[WAPI_PI_INFO_SIZE] = {};
    size_t i = 0;
    info[i++] = WAPI_RS;
    memcpy(info + i, p + at, e + c);
    i += e + c;
    memcpy(info + i, p + at + e + c, 2);
    i += 2;
    memcpy(info + i, p + from, maps);
    private_text(text, p + a, p + a + b, info, i + maps);
    return static_cast<WORD>(from + maps);
}

WORD wapi_tally_area_name_definition(const BYTE *record, WORD length, char *text) {
    const char *p = reinterpret_cast<const char *>(record);
    size_t a = field(p, length, 12);
    size_t b = a ? field(p + a, length - a, 12) : 0;
    size_t i = b ? field(p + a + b, length - a - b, 24) : 0;
    size_t n = i ? field(p + a + b + i, length - a - b - i, WAPI_PI_INFO_SIZE) : 0;
    if (!n || i < 3 || !hex_digits(p + a + b, 2)) {
        report_error(ERR_WARNING, "Web: TN record malformed");
        return 0;
    }
    char index[3] = {p[a + b], p[a + b + 1], 0};
    private_text(text, "~TlyN", index, p + a + b + i, n);
    return static_cast<WORD>(a + b + i + n);
}

void wapi_private_request(WORD slot, const char *user, const BYTE *request, WORD length) {
    wapi_init();
    char code = static_cast<char>(request[0] | 0x20);
    char second = static_cast<char>(request[1]);
    const char *command = code == 'u' ? "UD" : code == 't' ? "TN" : second == 'C' ? "PC" : "PE";
    const void *z = length > 2 ? memchr(request + 2, 0, length - 2) : nullptr;
    if (!z)
        return;
    WORD at = static_cast<WORD>(static_cast<const BYTE *>(z) - request + 1);
    while (at + 2 <= length && (request[at] | 0x20) == 'p' && (request[at + 1] | 0x20) == 'i') {
        const void *e = memchr(request + at, WAPI_ETX, length - at);
        if (!e)
            break;
        WORD end = static_cast<WORD>(static_cast<const BYTE *>(e) - request);
        const BYTE *record = request + at + 2;
        WORD n = static_cast<WORD>(end - at - 2);
        WORD used = 0;
        if (command[0] == 'U') {
            used = wapi_user_definition(slot, user, record, n, FALSE);
        } else {
            char text[WAPI_PI_TEXT_SIZE];
            used = command[0] == 'T'   ? wapi_tally_area_name_definition(record, n, text)
                   : command[1] == 'C' ? wapi_column_permission(record, n, text)
                                       : wapi_editor_permission(record, n, text);
            if (used)
                private_done(slot, user, command, record, used, text);
        }
        if (used != n) {
            if (used)
                report_error(ERR_WARNING, "parse error");
            break;
        }
        at = static_cast<WORD>(end + 1);
    }
}

BOOL wapi_user_console_store(const char *device_name, const char *record_name, char *info,
                             WORD message_source, WORD msgtype) {
    if (msgtype != MSGTYPE_PI)
        return cfg_record_refuse("the web console keeps its records as PI records");
    if (!device_name || !record_name || !info)
        return FALSE;
    if (strcasecmp(device_name, "~UPwd") == 0)
        return wcredential_console_store("~UPwd", record_name, info, message_source, msgtype);
    if (strcasecmp(device_name, "~UDef") == 0) {
        wapi_user_definition_retrieve("~UDef", record_name, info, message_source);
        return TRUE;
    }
    OBJIDX at = wapi_private_info_retrieve(DEVICE_TYPE, device_name, record_name, info);
    if (at != NULL_OBJIDX && message_source != MSRC_FILE) {
        char text[WAPI_PI_TEXT_SIZE];
        size_t length = private_text(text, device_name, record_name, info, WAPI_PI_INFO_SIZE);
        if (!cfg_store(MSGTYPE_PI, text, static_cast<WORD>(length), message_source))
            report_error(ERR_WARNING, "Web: private record not stored");
    }
    return TRUE;
}

WORD build_private_info_report(OBJIDX object, char *buffer, WORD size) {
    wapi_init();
    if (!buffer || !object_valid(wapi_private_info_object_type, object))
        return 0;
    WAPI_PRIVATE_INFO_STRUCT p{};
    object_get_by_index(wapi_private_info_object_type, object, &p);
    report_writer w{buffer, size};
    w.text("PI", 2);
    w.text_z(p.device_type, sizeof p.device_type);
    w.text_z(p.device_name, sizeof p.device_name);
    const char *info = p.info;
    if (strcmp(p.device_name, "~UDef") == 0) {
        // The password field is always empty: the credential never leaves the store.
        w.text_z(p.record_name, sizeof p.record_name);
        w.text(info, 4);
        w.byte(0);
        size_t password = strnlen(info + 4, sizeof p.info - 4);
        size_t at = 4 + password + 1;
        if (at < sizeof p.info)
            w.text_z(info + at, sizeof p.info - at);
        else
            w.byte(0);
    } else if (strcmp(p.device_name, "~PEdit") == 0) {
        WORD count = hex_value(info + 1, 2);
        if (count > BITMAP_MAX) {
            report_error(ERR_WARNING, "Editor bitmap length error");
            return static_cast<WORD>(w.at);
        }
        w.text_z(p.record_name, sizeof p.record_name);
        w.byte(WAPI_RS);
        w.hex2(count);
        w.bytes(info + 3, static_cast<size_t>(count) * 4);
    } else if (strcmp(p.device_name, "~PColn") == 0 || strcmp(p.device_name, "~SHcol") == 0) {
        size_t e = strnlen(info + 1, sizeof p.info - 1);
        size_t c = 1 + e + 1 < sizeof p.info ? strnlen(info + 1 + e + 1, sizeof p.info - e - 2) : 0;
        size_t at = 1 + e + 1 + c + 1;
        WORD count = at + 2 <= sizeof p.info ? hex_value(info + at, 2) : 0;
        if (count > BITMAP_MAX || at + 2 + static_cast<size_t>(count) * 4 > sizeof p.info) {
            report_error(ERR_WARNING, "Column bitmap length error");
            return static_cast<WORD>(w.at);
        }
        w.text_z(p.record_name, sizeof p.record_name);
        w.byte(WAPI_RS);
        w.bytes(info + 1, e + 1 + c + 1);
        w.hex2(count);
        w.bytes(info + at + 2, static_cast<size_t>(count) * 4);
    } else if (strcmp(p.device_name, "~TlyN") == 0) {
        w.hex2(hex_value(p.record_name, 2));
        w.byte(0);
        w.text_z(info, sizeof p.info);
    }
    return static_cast<WORD>(w.at);
}

void wapi_private_info_transmit(WORD slot, WORD mtype) {
    series(slot, mtype, wapi_private_info_object_type,
           [](OBJIDX o, char *b, WORD n) { return build_private_info_report(o, b, n); });
}

// ---- User options ----

BOOL wapi_user_option(char *message_buffer, WORD *message_length, WORD content_length,
                      WORD message_source, WORD) {
    wapi_init();
    const char *p = message_buffer;
    size_t u = content_length > 1 ? field(p + 1, content_length - 1u, OPTION_USER_SIZE) : 0;
    size_t o = u ? field(p + 1 + u, content_length - 1u - u, OPTION_NAME_SIZE) : 0;
    size_t t = o ? field(p + 1 + u + o, content_length - 1u - u - o, OPTION_TEXT_SIZE) : 0;
    if (!t || u < 2 || o < 2 || !is_faux_hex_digit(p[0]))
        return cfg_record_refuse("not a unit letter, a user, an option and a text");
    WORD length = static_cast<WORD>(1 + u + o + t);
    if (message_length)
        *message_length = length;
    // A record of another unit is not this unit's business.
    if (p[0] != get_faux_hex_char(my_interface_no)) {
        cfg_record_elsewhere();
        return TRUE;
    }
    WAPI_USER_OPTION option{};
    option.key.letter = p[0];
    memcpy(option.key.user, p + 1, u - 1);
    memcpy(option.key.option, p + 1 + u, o - 1);
    const char *text = p + 1 + u + o;
    memcpy(option.text, text, t - 1);
    char key[sizeof(option_key) + 1] = {};
    memcpy(key, &option.key, sizeof option.key);
    bool changed = false;
    {
        copy_hold hold;
        WAPI_USER_OPTION kept{};
        OBJIDX at = object_find2(wapi_user_option_object_type, key, &kept);
        if (at == NULL_OBJIDX) {
            if (object_create2(wapi_user_option_object_type, key, &option) == NULL_OBJIDX)
                return cfg_record_refuse("no room for another user option");
            changed = true;
        } else if (text[0]) {
            changed = strcmp(kept.text, option.text) != 0;
            if (changed)
                object_write(wapi_user_option_object_type, at, &option, sizeof option, FALSE);
        } else {
            object_delete_by_index(wapi_user_option_object_type, at);
            changed = true;
        }
    }
    if (!changed || message_source == MSRC_FILE)
        return TRUE;
    if (text[0]) {
        if (!cfg_store(MSGTYPE_WO, message_buffer, length, message_source))
            report_error(ERR_WARNING, "Web: user option not stored");
    } else {
        cfg_delete(MSGTYPE_WO, message_buffer, length);
    }
    return TRUE;
}

WORD build_user_option_report(OBJIDX object, char *buffer, WORD size) {
    wapi_init();
    if (!buffer || !object_valid(wapi_user_option_object_type, object))
        return 0;
    WAPI_USER_OPTION option{};
    object_get_by_index(wapi_user_option_object_type, object, &option);
    report_writer w{buffer, size};
    w.text("WO", 2);
    w.byte(option.key.letter);
    w.text_z(option.key.user, sizeof option.key.user);
    w.text_z(option.key.option, sizeof option.key.option);
    w.text_z(option.text, sizeof option.text);
    return static_cast<WORD>(w.at);
}

void wapi_user_option_transmit(WORD slot, WORD mtype) {
    series(slot, mtype, wapi_user_option_object_type,
           [](OBJIDX o, char *b, WORD n) { return build_user_option_report(o, b, n); });
}

// ---- Tally areas ----

void wapi_tally_area_retrieve(const char *record) {
    wapi_init();
    if (!record)
        return;
    char name[5] = {record[1], record[2], record[3], record[4], 0};
    if (strlen(name) != 4) {
        report_error(ERR_WARNING, "Web: TA record malformed");
        return;
    }
    char copy[TALLY_AREA_COPY];
    memcpy(copy, record, sizeof copy);
    copy_hold hold;
    if (object_find(wapi_tally_area_object_type, name) != NULL_OBJIDX)
        return;
    if (object_create2(wapi_tally_area_object_type, name, copy) == NULL_OBJIDX)
        report_error(ERR_WARNING, "Web: tally area copy not kept");
}

WORD build_tally_area_report(OBJIDX object, char *buffer, WORD size) {
    wapi_init();
    if (!buffer || !object_valid(wapi_tally_area_object_type, object))
        return 0;
    char copy[TALLY_AREA_COPY];
    object_get_by_index(wapi_tally_area_object_type, object, copy);
    report_writer w{buffer, size};
    w.text("TA", 2);
    w.bytes(copy, TA_HEADER);
    WORD count = hex_value(copy + 5, 2);
    size_t at = TA_HEADER;
    for (WORD i = 0; i < count && at < TALLY_AREA_COPY; i++) {
        size_t n = strnlen(copy + at, TALLY_AREA_COPY - at);
        w.bytes(copy + at, n);
        w.byte(0);
        at += n + 1;
    }
    w.byte(0);
    return static_cast<WORD>(w.at);
}

void wapi_tally_area_transmit(WORD slot, WORD mtype) {
    series(slot, mtype, wapi_tally_area_object_type,
           [](OBJIDX o, char *b, WORD n) { return build_tally_area_report(o, b, n); });
}

// ---- GPI port lists ----

void wapi_gpiport_retrieve(char interface_letter, const char *list, BOOL type_list) {
    wapi_init();
    if (!list || !interface_letter)
        return;
    WAPI_GPIPORT copy{};
    size_t n = strnlen(list, sizeof copy.list);
    if (n >= sizeof copy.list) {
        report_error(ERR_WARNING, "Web: GPI port list too long");
        return;
    }
    memcpy(copy.list, list, n);
    OBTHDL type = wapi_gpiport_object_type[type_list ? 1 : 0];
    char name[2] = {interface_letter, 0};
    copy_hold hold;
    if (object_find(type, name) != NULL_OBJIDX)
        return;
    if (object_create2(type, name, &copy) == NULL_OBJIDX)
        report_error(ERR_WARNING, "Web: GPI port list not kept");
}

WORD build_gpiport_report(OBJIDX object, char *buffer, WORD size, BOOL type_list) {
    wapi_init();
    OBTHDL type = wapi_gpiport_object_type[type_list ? 1 : 0];
    if (!buffer || !object_valid(type, object))
        return 0;
    WAPI_GPIPORT copy{};
    object_get_by_index(type, object, &copy);
    char name[2] = {};
    object_name_get(type, object, name, sizeof name);
    report_writer w{buffer, size};
    w.byte('D');
    w.byte(type_list ? 'T' : 'G');
    w.byte(name[0]);
    w.text_z(copy.list, sizeof copy.list);
    return static_cast<WORD>(w.at);
}

void wapi_gpiport_transmit(WORD slot, WORD mtype, BOOL type_list) {
    wapi_init();
    if (type_list)
        series(slot, mtype, wapi_gpiport_object_type[1],
               [](OBJIDX o, char *b, WORD n) { return build_gpiport_report(o, b, n, TRUE); });
    else
        series(slot, mtype, wapi_gpiport_object_type[0],
               [](OBJIDX o, char *b, WORD n) { return build_gpiport_report(o, b, n, FALSE); });
}
