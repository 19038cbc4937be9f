// Status-device types: the per-type property table, the printable names, the record form of a
// type and the start-up switch that turns types off. The record characters and device models
// come from the table the record naming rules share (cfg/sdtypes.h).
#include "statdev/types.h"

#include <cctype>
#include <cstring>

#include "cfg/sdtypes.h"
#include "exec/report.h"
#include "statdev/names.h"
#include "util/snprintf.h"
#include "util/strings.h"

int sd_koq_maxtype = _SD_KOQ_MAXTYPE;

static_assert(SDTYPE_COUNT == _SD_KOQ_MAXTYPE);

namespace {

constexpr STATDEV_LOOKUP row(SDTYPE type, const char *default_port_name, WORD size,
                             BOOL dup_id_allowed, BOOL multisection, BOOL comdev_remove, BOOL qrumd,
                             BOOL destroy, BOOL refresh, BOOL uip_report, BOOL use_koqnet_id_ctrl,
                             WORD hardware, WORD min_serialno, WORD ipnum, WORD min_id, WORD max_id,
                             WORD invalid_id, WORD pad_id) {
    return {sdtype_models[type],
            default_port_name,
            size,
            dup_id_allowed,
            multisection,
            comdev_remove,
            qrumd,
            destroy,
            refresh,
            uip_report,
            use_koqnet_id_ctrl,
            hardware,
            min_serialno,
            ipnum,
            min_id,
            max_id,
            invalid_id,
            pad_id};
}

} // namespace

// Columns: default port name, size, dup_id_allowed, multisection, comdev_remove, qrumd,
// destroy, refresh, uip_report, use_koqnet_id_ctrl, hardware, min_serialno, ipnum, min_id,
// max_id, invalid_id, pad_id; the model comes from the shared table.
const STATDEV_LOOKUP statdev_lookup[_SD_KOQ_MAXTYPE] = {
    row(SD_NULL, nullptr, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_KOQ_3COLOUR, nullptr, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_2COLOUR, nullptr, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_1COLOUR, nullptr, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_STATIC, nullptr, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_3590, nullptr, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 6, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_KOQ_KALEIDO, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_AVENUE, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_ZANDAR, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF,
        0xFFFF),
    row(SD_KOQ_6603, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_PROBEL, nullptr, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_5910, nullptr, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_ROUTER, nullptr, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_KOQ_QRMVCOM, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_QRMVNET, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_QRMVFRM, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_KLDK2NET, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_KLDK2FRM, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_BARCONET, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_BARCOSRC, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_9050, nullptr, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_KLDALTONET, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_KOQ_KLDALTOFRM, nullptr, 60, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_KOQ_TSL, nullptr, 16, 1, 0, 1, 0, 1, 0, 1, 0, 0, 6, 0, 0, 126, 255, 3),
    row(SD_KOQ_3590NET, nullptr, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 6, 2, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_KOQ_3590FRM, nullptr, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 6, 0, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_KOQ_AVTK, nullptr, 64, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_ZEBTM, nullptr, 40, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_KOQ_XUN4, nullptr, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0),
    row(SD_KOQ_VIPNET, "VIPNET~", 64, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_5911DEV, "WUKNET~", 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_5911GPO, "WUKNET~", 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_KOQ_CENTRIO, nullptr, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 6, 0, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_KOQ_XUN4HD, "XUNNET~", 64, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 4096, 9999, 4),
    row(SD_KOQ_ACOS, nullptr, 16, 0, 1, 1, 0, 1, 0, 1, 0, 0, 4, 0, 0xFFFF, 0xFFFF, 0xFFFF, 3),
    row(SD_KOQ_TSLC, "KOQTSLC~", 16, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 126, 255, 4),
    row(SD_KOQ_TSLS, "KOQTSLS~", 16, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 126, 255, 4),
    row(SD_KOQ_TSLU, "KOQTSLU~", 16, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 126, 255, 4),
    row(SD_KOQ_FOURAE, "KOQFOURAE~", 16, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 126, 255, 4),
    row(SD_KOQ_TSLA, nullptr, 16, 1, 1, 1, 0, 1, 0, 1, 0, 0, 6, 0, 0, 126, 255, 4),
    row(SD_KOQ_TDCA, nullptr, 16, 0, 1, 1, 0, 1, 0, 1, 0, 0, 6, 0, 1, 126, 255, 3),
    row(SD_VGPIDEV, "VIONET~", 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_VGPIOUT, "VIONET~", 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_5910V, nullptr, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_QRRPP, nullptr, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
    row(SD_KOQ_THMA, nullptr, 16, 0, 1, 1, 0, 1, 0, 1, 0, 0, 6, 0, 1, 256, 255, 3),
    row(SD_KOQ_GSWR, "KOQ_GSWR~", 64, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 126, 255, 4),
    row(SD_KOQ_PRD2, "KOQTSLC~", 16, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 4096, 9999, 4),
    row(SD_KOQ_HVNET, nullptr, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 6, 2, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_KOQ_HVFRM, nullptr, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 6, 0, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_KOQ_LOGGER, "KOQ_LOGGER~", 128, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 126, 255, 0),
    row(SD_TMVCTRL, "TMVCTRL~", 128, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 126, 255, 0),
    row(SD_KOQ_LOGSRV, "KOQ_LOGGER~", 128, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 126, 255, 0),
    row(SD_KOQ_TSL5U, "KOQTSL5U~", 64, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 65534, 0xFFFF, 4),
    row(SD_TCP5911DEV, "WUKTCP~", 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 2, 0xFFFF, 0xFFFF, 0xFFFF,
        0xFFFF),
    row(SD_TCP5911GPO, "WUKTCP~", 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 2, 0xFFFF, 0xFFFF, 0xFFFF,
        0xFFFF),
    row(SD_KOQ_KLDKMXNET, "KMX~", 60, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_KOQ_KLDKMXFRM, "KMX~", 60, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 4),
    row(SD_KOQ_TSL5C, "KOQTSLC~", 64, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 65534, 0xFFFF, 4),
    row(SD_KOQ_LOGWSC, "KOQ_LOGGER~", 128, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 126, 255, 0),
};

namespace {

// Printable names in the order a name is searched; "AVENUE" stands twice, types 12 and 53
// have none.
constexpr ENUM_STR statdev_type_names[] = {
    {"NULL", SD_NULL},
    {"KOQ8370", SD_KOQ_3COLOUR},
    {"KOQ8378", SD_KOQ_2COLOUR},
    {"KOQ6602", SD_KOQ_1COLOUR},
    {"STATIC", SD_KOQ_STATIC},
    {"KOQ3590", SD_KOQ_3590},
    {"KALEIDO", SD_KOQ_KALEIDO},
    {"AVENUE", SD_KOQ_AVENUE},
    {"AVENUE", SD_KOQ_AVENUE},
    {"ZANDAR", SD_KOQ_ZANDAR},
    {"KOQ6603", SD_KOQ_6603},
    {"PROBEL", SD_KOQ_PROBEL},
    {"GPI", SD_5910},
    {"QRMVCOM", SD_KOQ_QRMVCOM},
    {"QRMVNET", SD_KOQ_QRMVNET},
    {"QRMVFRM", SD_KOQ_QRMVFRM},
    {"KLDK2NET", SD_KOQ_KLDK2NET},
    {"KLDK2FRM", SD_KOQ_KLDK2FRM},
    {"BARCONET", SD_KOQ_BARCONET},
    {"BARCOFRM", SD_KOQ_BARCOSRC},
    {"KOQ9050", SD_KOQ_9050},
    {"ALTONET", SD_KOQ_KLDALTONET},
    {"ALTOFRM", SD_KOQ_KLDALTOFRM},
    {"TSL", SD_KOQ_TSL},
    {"KOQ3590NET", SD_KOQ_3590NET},
    {"KOQ3590FRM", SD_KOQ_3590FRM},
    {"KOQAVTK", SD_KOQ_AVTK},
    {"ZEB-TM", SD_KOQ_ZEBTM},
    {"XUN4", SD_KOQ_XUN4},
    {"VIPNET", SD_KOQ_VIPNET},
    {"DEV5911", SD_5911DEV},
    {"DIO5911", SD_5911GPO},
    {"CENTRIO", SD_KOQ_CENTRIO},
    {"XUN4HD", SD_KOQ_XUN4HD},
    {"ACOS", SD_KOQ_ACOS},
    {"TSLC", SD_KOQ_TSLC},
    {"TSLS", SD_KOQ_TSLS},
    {"TSLU", SD_KOQ_TSLU},
    {"FOURAE", SD_KOQ_FOURAE},
    {"TSLA", SD_KOQ_TSLA},
    {"TDCA", SD_KOQ_TDCA},
    {"VGPIDV", SD_VGPIDEV},
    {"VGPIOP", SD_VGPIOUT},
    {"GPIV", SD_5910V},
    {"RCP", SD_QRRPP},
    {"THMA", SD_KOQ_THMA},
    {"GVSWN", SD_KOQ_GSWR},
    {"PRD2", SD_KOQ_PRD2},
    {"KOQHVNET", SD_KOQ_HVNET},
    {"KOQHVFRM", SD_KOQ_HVFRM},
    {"KOQLOGGER", SD_KOQ_LOGGER},
    {"TMVCTRL", SD_TMVCTRL},
    {"KOQLOGSRV", SD_KOQ_LOGSRV},
    {"DEV5911T", SD_TCP5911DEV},
    {"DIO5911T", SD_TCP5911GPO},
    {"KLKMXNET", SD_KOQ_KLDKMXNET},
    {"KLKMXFRM", SD_KOQ_KLDKMXFRM},
    {"TSL5C", SD_KOQ_TSL5C},
    {"LOGGER_WSC", SD_KOQ_LOGWSC},
    {nullptr, 0},
};
static_assert(sizeof statdev_type_names / sizeof statdev_type_names[0] == _SD_KOQ_MAXTYPE);

// The status-device type of each GPI port kind.
constexpr SDTYPE gpioport_types[] = {SD_5910,    SD_5910V, SD_5911DEV,
                                     SD_VGPIDEV, SD_QRRPP, SD_TCP5911DEV};
constexpr UINT GPIOPORT_KINDS = sizeof gpioport_types / sizeof gpioport_types[0];

struct STATDEV_TYPE_CTRL {
    BOOL disable;
};
STATDEV_TYPE_CTRL statdev_type_ctrl[_SD_KOQ_MAXTYPE] = {};

// A type the program itself passed: one outside the table is a broken invariant.
bool type_in_range(SDTYPE type) {
    if (type < _SD_KOQ_MAXTYPE)
        return true;
    report_error(ERR_FATAL, "");
    return false;
}

} // namespace

WORD get_status_device_type(const char *type_char, const char *extended) {
    if (!type_char)
        return NULL_SDTYPE;
    char c = type_char[0];
    if (c != '/') {
        char upper = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        for (const sdtype_char &t : sdtype_chars)
            if (t.c == upper && upper != 0)
                return static_cast<WORD>(t.type);
        return NULL_SDTYPE;
    }
    if (!extended)
        return NULL_SDTYPE;
    int high = hex_value(extended[0]);
    int low = high < 0 ? -1 : hex_value(extended[1]);
    if (low < 0)
        return NULL_SDTYPE;
    int d = high * 16 + low - SDTYPE_EXTENDED_BASE;
    if (d < 0 || d >= static_cast<int>(_SD_KOQ_MAXTYPE - SDTYPE_FIRST_EXTENDED))
        return NULL_SDTYPE;
    return static_cast<WORD>(SDTYPE_FIRST_EXTENDED + d);
}

BOOL get_status_device_code(SDTYPE type, char *codestr, WORD codestr_length) {
    if (codestr && codestr_length)
        codestr[0] = 0;
    if (type >= SDTYPE_FIRST_EXTENDED && type < _SD_KOQ_MAXTYPE) {
        if (codestr && codestr_length)
            MySnprintf(codestr, codestr_length, "%02x",
                       static_cast<unsigned>(SDTYPE_EXTENDED_BASE + type - SDTYPE_FIRST_EXTENDED));
        return TRUE;
    }
    for (const sdtype_char &t : sdtype_chars) {
        if (t.type != type)
            continue;
        if (codestr && codestr_length >= 2) {
            codestr[0] = t.c;
            codestr[1] = 0;
        }
        return FALSE;
    }
    report_error(ERR_SOFTWARE, "get_status_device_code");
    return FALSE;
}

WORD statdev_model(SDTYPE type) {
    if (!type_in_range(type))
        return 0xFFFF;
    // A type without a model comes of a record (the record path names it for its key too):
    // the caller refuses it.
    return statdev_lookup[type].model;
}

WORD statdev_size(SDTYPE type, WORD record_size) {
    if (!type_in_range(type))
        return 0;
    return statdev_lookup[type].size ? statdev_lookup[type].size : record_size;
}

BOOL statdev_minimum_serialno(SDTYPE type, WORD length) {
    if (!type_in_range(type))
        return FALSE;
    const STATDEV_LOOKUP &l = statdev_lookup[type];
    if (l.model == SDTYPE_NO_MODEL)
        report_error(ERR_SOFTWARE, "");
    return l.min_serialno == 0 || length >= l.min_serialno;
}

void statdev_type_disable(const char *name) {
    if (!name)
        return;
    for (const ENUM_STR *e = statdev_type_names; e->str; e++) {
        if (strcmp(e->str, name) == 0) {
            statdev_type_ctrl[e->value].disable = TRUE;
            return;
        }
    }
}

BOOL statdev_type_disabled(SDTYPE type) {
    if (type == NULL_SDTYPE || !type_in_range(type))
        return FALSE;
    return statdev_type_ctrl[type].disable;
}

WORD get_statdev_type(UINT gpio_port_kind) {
    return gpio_port_kind < GPIOPORT_KINDS ? gpioport_types[gpio_port_kind] : NULL_SDTYPE;
}

// A port kind outside the table names no type, and so no switched-off one: the GPI port model
// treats it as not listed.
BOOL gpiport_type_disabled(UINT gpio_port_kind) {
    return statdev_type_disabled(get_statdev_type(gpio_port_kind));
}

UINT max_gpioport_types() {
    return GPIOPORT_KINDS;
}

const char *statdev_get_type_name(SDTYPE type) {
    for (const ENUM_STR *e = statdev_type_names; e->str; e++)
        if (e->value == type)
            return e->str;
    return "";
}

const char *statdev_get_type_name_by_index(SDVIDX statdev_index) {
    if (statdev_index == NULL_SDVIDX)
        return "";
    SDTYPE type = statdev_get_type(statdev_index);
    return type < _SD_KOQ_MAXTYPE ? statdev_get_type_name(type) : "";
}
