// The records that act on an existing status device found by its address: "SC" gives it its
// tally expression and cursor, "SA" its intensity and rack location, "XD" sends a direct text
// to the display through its driver.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/address.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "statdev/options.h"
#include "statdev/record.h"
#include "statdev/record_detail.h"
#include "statdev/types.h"
#include "tally/tally.h"
#include "util/clocktime.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/varhooks.h"

using namespace statdev_record_detail;

namespace {

constexpr WORD SC_TEXT_LIMIT = STATDEV_TEXT_SIZE - 1;   // 299 characters
constexpr WORD SA_ATTRIBUTE_LIMIT = ROOM_NAME_SIZE - 1; // 50 characters
constexpr WORD XD_TEXT_LIMIT = 49;

// The fields every one of these records begins with: interface and port digit, the address.
struct device_fields {
    char interface_digit;
    char port_digit;
    const char *address;
    WORD address_length;
    WORD at; // the first byte after the address's terminator
};

BOOL device_fields_parse(const char *body, WORD content_length, device_fields *f) {
    if (!body || content_length < 3)
        return FALSE;
    f->interface_digit = body[0];
    f->port_digit = body[1];
    if (!parse_text_field(body, content_length, 2, &f->address, &f->address_length))
        return FALSE;
    f->at = static_cast<WORD>(2 + f->address_length + 1);
    return TRUE;
}

BOOL hex_digits(const char *text, WORD digits, WORD *value) {
    if (_strnlen(text, digits) < digits || !strn_hex(text, digits))
        return FALSE;
    *value = ascii_hex_to_int(text, digits);
    return TRUE;
}

// The device of the record; NULL_SDVIDX when there is none, the record then refused, or
// passed on as another unit's. any_unit lets the digit be another unit's.
SDVIDX device_find(const device_fields &f, BOOL any_unit, const char *tag) {
    if (!any_unit) {
        WORD unit = 0;
        if (!interface_digit_value(f.interface_digit, &unit)) {
            cfg_record_refuse("bad interface digit");
            return NULL_SDVIDX;
        }
        if (unit != my_interface_no) {
            cfg_record_elsewhere();
            return NULL_SDVIDX;
        }
    }
    char key[STATDEV_ADDR_SIZE + 8] = "";
    SDVIDX index = statdev_find(key, sizeof key, f.interface_digit, f.port_digit, f.address);
    if (index == NULL_SDVIDX) {
        if (debug_flag[DEBUG_BAD_ADDR_MSGS])
            dbg_printf("\n%s: I=%c P=%c addr=%s not defined ", tag, f.interface_digit, f.port_digit,
                       key);
        cfg_record_refuse("no status device at the address");
    }
    return index;
}

// A text field longer than the record keeps.
BOOL refuse_long(const char *what, WORD limit) {
    char reason[64];
    MySnprintf(reason, sizeof reason, "%s longer than %u characters", what,
               static_cast<unsigned>(limit));
    return cfg_record_refuse(reason);
}

// Reads "rack unit type under room": four numbers, white space, then the room name (the rest,
// spaces included). FALSE when any of the five is missing.
BOOL attributes_read(const char *text, RACK_LOC *loc) {
    long values[4];
    const char *at = text;
    for (long &v : values) {
        char number[12] = {};
        size_t blanks = strspn(at, " \t"), digits = strcspn(at + blanks, " \t");
        if (digits == 0 || digits >= sizeof number)
            return FALSE;
        memcpy(number, at + blanks, digits);
        if (!parse_number_as<long>(number, 10, 0, 0xFFFF, &v, nullptr))
            return FALSE;
        at += blanks + digits;
    }
    if (!isspace(static_cast<unsigned char>(*at)))
        return FALSE;
    while (isspace(static_cast<unsigned char>(*at)))
        at++;
    if (*at == 0)
        return FALSE;
    loc->rack = static_cast<WORD>(values[0]);
    loc->rack_unit = static_cast<WORD>(values[1]);
    loc->monitor_type = static_cast<WORD>(values[2]);
    loc->under = static_cast<BOOL>(values[3]);
    memset(loc->room_name, 0, sizeof loc->room_name);
    strncopy_d(loc->room_name, at, SA_ATTRIBUTE_LIMIT, 0, strlen(at) + 1);
    return TRUE;
}

} // namespace

BOOL sdvtext_create(char *record, WORD *length, WORD content_length, WORD source, WORD) {
    device_fields f = {};
    const char *text = nullptr;
    WORD text_length = 0;
    BOOL parsed = device_fields_parse(record, content_length, &f) &&
                  parse_text_field(record, content_length, f.at, &text, &text_length);
    WORD end = static_cast<WORD>(f.at + text_length + 1 + 8);
    parsed = parsed && end <= content_length;
    if (parsed && length)
        *length = end;
    if (!message_process())
        return TRUE;
    if (!parsed)
        return cfg_record_refuse("too short");
    // A longer expression would run and be lost: the device keeps 299 characters.
    if (text_length > SC_TEXT_LIMIT)
        return refuse_long("expression", SC_TEXT_LIMIT);
    WORD anchor = 0, cursor = 0;
    const char *numbers = text + text_length + 1;
    if (!hex_digits(numbers, 4, &anchor) || !hex_digits(numbers + 4, 4, &cursor))
        return cfg_record_refuse("bad anchor or cursor");
    SDVIDX index = device_find(f, Console1MvpAddress, "SDVTEXT");
    if (index == NULL_SDVIDX)
        return FALSE; // refused or another unit's
    if (statdev_type_disabled(statdev_get_type(index)))
        return TRUE;

    BOOL change = FALSE;
    {
        statdev_lockw sdv(index);
        if (!sdv)
            return cfg_record_refuse("the device went meanwhile");
        char *source_text = sdv->text[0];
        if (strncmp(source_text, text, STATDEV_TEXT_SIZE) != 0) {
            memset(source_text, 0, STATDEV_TEXT_SIZE);
            memcpy(source_text, text, text_length);
            change = TRUE;
        }
        if (anchor != sdv->anchor[0] || cursor != sdv->cursor[0]) {
            sdv->flags |= SDF_CONSOLE_CURCHG;
            change = TRUE;
        }
        sdv->anchor[0] = 0xFFFF;
        sdv->cursor[0] = 0xFFFF;
    }
    BYTE tootype = output_type(index);
    if (text_length == 0)
        clocktime_cancel(index, tootype);
    if (change) {
        if (length)
            cfg_store(MSGTYPE_SC, record, end, source);
        tally_task_calls.calc_post(TEO_CONFIG_CHANGE, __FILE__, __LINE__);
        tally_queue_output_object_request_evaluate(index, tootype);
    }
    return TRUE;
}

BOOL sdvattr_create(char *record, WORD *length, WORD content_length, WORD source, WORD) {
    device_fields f = {};
    const char *attributes = nullptr;
    WORD attributes_length = 0;
    BOOL parsed = device_fields_parse(record, content_length, &f) && f.at + 2 <= content_length &&
                  parse_text_field(record, content_length, static_cast<WORD>(f.at + 2), &attributes,
                                   &attributes_length);
    WORD end = static_cast<WORD>(f.at + 2 + attributes_length + 1);
    if (parsed && length)
        *length = end;
    if (!message_process())
        return TRUE;
    if (!parsed)
        return cfg_record_refuse("too short");
    if (attributes_length > SA_ATTRIBUTE_LIMIT)
        return refuse_long("attributes", SA_ATTRIBUTE_LIMIT);
    WORD intensity = 0;
    if (!hex_digits(record + f.at, 2, &intensity))
        return cfg_record_refuse("bad intensity");
    SDVIDX index = device_find(f, FALSE, "SDVATTR");
    if (index == NULL_SDVIDX)
        return FALSE; // refused or another unit's
    koq_global_intensity = intensity;

    BOOL change = FALSE;
    BOOL store = FALSE;
    {
        statdev_lockw sdv(index);
        if (!sdv)
            return cfg_record_refuse("the device went meanwhile");
        int differences = 0;
        RACK_LOC loc = {};
        if (attributes_read(attributes, &loc)) {
            RACK_LOC &now = sdv->location;
            differences += loc.rack != now.rack;
            differences += loc.rack_unit != now.rack_unit;
            differences += loc.monitor_type != now.monitor_type;
            differences += loc.under != now.under;
            differences += strncmp(loc.room_name, now.room_name, sizeof now.room_name) != 0;
            now = loc;
        }
        if (intensity != sdv->intensity) {
            sdv->intensity = intensity;
            change = TRUE;
        }
        store = change || differences;
    }
    if (store && length)
        cfg_store(MSGTYPE_SA, record, end, source);
    if (change)
        tally_task_calls.calc_post(TEO_CONFIG_CHANGE, __FILE__, __LINE__);
    return TRUE;
}

namespace {

enum class direct_path { none_accepted, refused, koq_unit, own_model };

direct_path direct_text_path(SDTYPE type) {
    switch (type) {
    case SD_KOQ_3COLOUR:
    case SD_KOQ_2COLOUR:
    case SD_KOQ_1COLOUR:
    case SD_KOQ_3590:
    case SD_KOQ_6603:
    case SD_KOQ_XUN4:
    case SD_KOQ_CENTRIO:
        return direct_path::koq_unit;
    case SD_KOQ_9050:
    case SD_KOQ_TSL:
    case SD_KOQ_3590NET:
    case SD_KOQ_3590FRM:
    case SD_KOQ_HVNET:
    case SD_KOQ_HVFRM:
    case SD_KOQ_AVTK:
    case SD_KOQ_TSLA:
    case SD_KOQ_TDCA:
    case SD_KOQ_THMA:
        return direct_path::own_model;
    case SD_KOQ_VIPNET:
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
    case SD_KOQ_TSL5U:
    case SD_KOQ_TSL5C:
    case SD_KOQ_LOGWSC:
        return direct_path::none_accepted;
    default:
        return direct_path::refused;
    }
}

} // namespace

BOOL sdvtext_output(char *record, WORD *length, WORD content_length, WORD, WORD) {
    device_fields f = {};
    const char *text = nullptr;
    WORD text_length = 0;
    BOOL parsed = device_fields_parse(record, content_length, &f) &&
                  parse_text_field(record, content_length, f.at, &text, &text_length);
    WORD end = static_cast<WORD>(f.at + text_length + 1);
    if (parsed && length)
        *length = end;
    if (!message_process())
        return TRUE;
    if (!parsed)
        return cfg_record_refuse("too short");
    if (text_length > XD_TEXT_LIMIT)
        return refuse_long("text", XD_TEXT_LIMIT);
    SDVIDX index = device_find(f, TRUE, "SDVXD");
    if (index == NULL_SDVIDX)
        return FALSE; // refused
    SDTYPE type = statdev_get_type(index);
    direct_path path = direct_text_path(type);
    if (path == direct_path::refused) {
        char reason[64];
        MySnprintf(reason, sizeof reason, "a status device of type %s takes no direct text",
                   statdev_get_type_name(type));
        return cfg_record_refuse(reason);
    }
    if (path == direct_path::none_accepted)
        return TRUE;
    // The record's port digit names the logical port of the driver's port.
    if (!isxdigit(static_cast<unsigned char>(f.port_digit)))
        return cfg_record_refuse("bad port digit");
    PPORT pport = ascii_hex_to_int(&f.port_digit, 1);
    WORD model = path == direct_path::koq_unit ? RM_KOQHDLR : statdev_model(type);
    if (model == 0xFFFF || !physical_port_valid(pport, model))
        return cfg_record_refuse("the device's driver has no such port");
    LPORT lport = _get_logical_port(model, pport, FALSE);
    if (lport == 0xFFFF)
        return cfg_record_refuse("the device's driver has no such port");
    STATDEV_TYPE_ENTRIES entries = statdev_type_entries(type);
    if (entries.direct_text)
        entries.direct_text(index, lport, text);
    return TRUE;
}
