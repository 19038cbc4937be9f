// The Kaleido K2/Alto XML driver's settings: the option list and id mode system variables, the
// retired list variables, and the services the status-device framework and the console take
// from the driver (UMD ids from names, the id mode, the console text copy).
#include "writers/kaleido/xml/kldk8g.h"
#include "writers/kaleido/xml/kldkmx.h"

#include <cstring>
#include <mutex>

#include "console/conrpt.h"
#include "core/settings.h"
#include "exec/report.h"
#include "statdev/address.h"
#include "statdev/ids.h"
#include "statdev/statdev.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace {

// The settings that only the option list changes; the rest are core/settings' own.
KLDXML_OPTIONS kldk2_options;
std::mutex kldk2_options_mutex;
bool retired_warned[3];

WORD kldk2_console_text(WORD port, char *out, WORD room, const char *text, DWORD) {
    return kldk2_text_copy(port, out, text, static_cast<WORD>(room + 1)); // room + its NUL
}
WORD kldkmx_console_text(WORD port, char *out, WORD room, const char *text, DWORD) {
    return kldkmx_text_copy(port, out, text, static_cast<WORD>(room + 1));
}

} // namespace

KLDXML_OPTIONS kldk2_options_read() {
    std::lock_guard<std::mutex> lock(kldk2_options_mutex);
    KLDXML_OPTIONS o = kldk2_options;
    o.rxtimeout = kldk2_rxtimeout;
    o.open_id_wait = kldk2_open_id_wait;
    o.txtime = kldk2_txtime;
    o.use_alto2 = kldk2_use_alto2;
    return o;
}

void kldk2_variable_hdlr(int32_t type, const char *info) {
    if (info == nullptr)
        return;
    switch (type) {
    case SV_KALEIDO_PARM: {
        KLDXML_OPTIONS o = kldk2_options_read();
        kldxml_options_apply(&o, info);
        std::lock_guard<std::mutex> lock(kldk2_options_mutex);
        kldk2_options = o;
        kldk2_rxtimeout = o.rxtimeout;
        kldk2_txtime = o.txtime;
        break;
    }
    case SV_ALTO_VERSION:
        // Compared exactly: these four are the only forms the id mode takes.
        if (strcmp(info, "1") == 0 || strcmp(info, "ID_FROM_NAME") == 0) {
            kldk2_use_alto2 = FALSE;
            glbvar_printf("_READVAR_ALTOVER", "%s", "1:IDFROMNAME");
        } else if (strcmp(info, "2") == 0 || strcmp(info, "ID_FROM_SERIALNO") == 0) {
            kldk2_use_alto2 = TRUE;
            glbvar_printf("_READVAR_ALTOVER", "%s", "2:IDFROMSERIALNO");
        }
        break;
    case SV_KALEIDO_LIST:
    case SV_ALTO_LIST:
    case SV_GATEWAY_LIST: {
        // The service-node tables and the gateway list these filled are read by nothing now;
        // a configuration that still sets them is told once and keeps running.
        int row = type == SV_KALEIDO_LIST ? 0 : type == SV_ALTO_LIST ? 1 : 2;
        std::lock_guard<std::mutex> lock(kldk2_options_mutex);
        if (!retired_warned[row]) {
            retired_warned[row] = true;
            char text[96];
            MySnprintf(text, sizeof text, "KLDK2: %s is no longer used, ignored",
                       system_variable_name(type));
            report_error(ERR_WARNING, text);
        }
        break;
    }
    default:
        break;
    }
}

BOOL kldk2_alto_mode2() {
    return kldk2_use_alto2;
}

WORD kldk2_alto_address(const char *name, char *text, WORD size) {
    if (size == 0)
        return 0;
    kldxml_address_from_name(text, size, name, nullptr);
    return static_cast<WORD>(strlen(text));
}

void kldk2_bind() {
    kldk2_driver_bind();
    kldkmx_bind();
    for (int32_t type :
         {SV_KALEIDO_LIST, SV_KALEIDO_PARM, SV_ALTO_LIST, SV_ALTO_VERSION, SV_GATEWAY_LIST})
        sysvar_handler_register(type, kldk2_variable_hdlr, nullptr);
    // One slot each: the id hooks have other owners.
    statdev_id_hooks.kaleido_alto_mode2 = kldk2_alto_mode2;
    statdev_id_hooks.kaleido_alto_address = kldk2_alto_address;
    statdev_address_hooks.kldk2_use_alto2 = kldk2_alto_mode2;
    for (WORD type : {SD_KOQ_KLDK2NET, SD_KOQ_KLDK2FRM, SD_KOQ_KLDALTONET, SD_KOQ_KLDALTOFRM})
        conrpt_text_copy_register(type, kldk2_console_text);
    for (WORD type : {SD_KOQ_KLDKMXNET, SD_KOQ_KLDKMXFRM})
        conrpt_text_copy_register(type, kldkmx_console_text);
}
