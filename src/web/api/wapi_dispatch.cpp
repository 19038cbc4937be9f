// The web API dispatcher: finds the request code, reads the request's fields to know its length,
// checks that the request comes from its connection's user, runs configuration records ("CM")
// and relays edit status ("ES") itself and hands every other request to its handler.
#include "web/api/wapi_dispatch.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "cfg/rectype.h"
#include "cfg/vocab.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "util/snprintf.h"
#include "web/api/wapi.h"
#include "web/api/wapi_console.h"
#include "web/api/wapi_debug.h"
#include "web/api/wapi_ft.h"
#include "web/api/wapi_handlers.h"
#include "web/api/wapi_ir.h"
#include "web/api/wapi_pr.h"
#include "web/api/wapi_private.h"
#include "web/api/wapi_rights.h"
#include "web/api/wapi_rpdb.h"
#include "web/api/wapi_rpf.h"
#include "web/api/wapi_tx.h"
#include "web/wcredential.h"
#include "web/webcomm.h"
#include "web/websocket.h"

WAPI_TX_FNC wapi_tx_fnc = nullptr;

WAPI_REQUEST_HANDLERS wapi_request_handlers = {
    {wapi_ft_request}, {wapi_dbc_request},        {wapi_ht_request},
    {wapi_qr_request}, {wapi_cr_request},         {wapi_private_request},
    {wapi_pr_request}, {wapi_ir_request_receive}, {webcomm_port_definition_request},
};

void wapi_init_handlers() {
    wapi_record_permission_directory_setup();
    wapi_console_message_reply_queue_init();
    wapi_rpf_init();
    wapi_ir_init();
    wapi_ft_uploads_clean();
}

namespace {

constexpr int DEBUG_WAPI = 0x59;
constexpr size_t USER_FIELD = 64;

enum class CODE { none, FT, CQ, DBC, HT, CR, CM, QR, PRIVATE, PR, ES, IR };

// The bytes of a string field at p (through its NUL); 0 when it does not end within n.
WORD str_field(const BYTE *p, WORD n) {
    const void *z = memchr(p, 0, n);
    return z ? static_cast<WORD>(static_cast<const BYTE *>(z) - p + 1) : 0;
}

bool is_hex(BYTE c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A hex field of at most digits digits at p: its value, the digits read into *used.
DWORD hex_field(const BYTE *p, WORD n, WORD digits, WORD *used) {
    DWORD v = 0;
    WORD i = 0;
    for (; i < digits && i < n && is_hex(p[i]); i++)
        v = v * 16 + static_cast<DWORD>(p[i] <= '9' ? p[i] - '0' : (p[i] | 0x20) - 'a' + 10);
    *used = i;
    return v;
}

// The position of the end mark at or after at, or n when there is none.
WORD end_mark(const BYTE *p, WORD n, WORD at) {
    const void *z = at < n ? memchr(p + at, WAPI_ETX, n - at) : nullptr;
    return z ? static_cast<WORD>(static_cast<const BYTE *>(z) - p) : n;
}

bool letters(const BYTE *p, WORD n, const char *code) {
    size_t k = strlen(code);
    if (n < k)
        return false;
    for (size_t i = 0; i < k; i++)
        if ((p[i] | 0x20) != (code[i] | 0x20))
            return false;
    return true;
}

CODE code_of(const BYTE *p, WORD n, WORD *code_length) {
    *code_length = 2;
    if (n < 2)
        return CODE::none;
    if (letters(p, n, "FT"))
        return CODE::FT;
    if (letters(p, n, "CQ"))
        return CODE::CQ;
    if (letters(p, n, "DBC") || letters(p, n, "DBQ")) {
        *code_length = 3;
        return CODE::DBC;
    }
    if (letters(p, n, "HT"))
        return CODE::HT;
    if (letters(p, n, "CR"))
        return CODE::CR;
    if (letters(p, n, "CM"))
        return CODE::CM;
    if (letters(p, n, "QR"))
        return CODE::QR;
    if ((p[0] | 0x20) == 'p' && (p[1] == 'E' || p[1] == 'C'))
        return CODE::PRIVATE;
    if ((p[0] | 0x20) == 't' || (p[0] | 0x20) == 'u')
        return CODE::PRIVATE;
    if (letters(p, n, "PR"))
        return CODE::PR;
    if (letters(p, n, "ES"))
        return CODE::ES;
    if (letters(p, n, "IR"))
        return CODE::IR;
    return CODE::none;
}

// A refused record's answer, to its sender's page alone: "CN", the user, the record (as far as
// it fits) and the reason the unit's warning gave. No page takes it for an echo, which is "CM".
void cm_refused(WORD slot, const char *user, const char *record, WORD length, const char *reason) {
    BYTE message[WEBSOCKET_BUFFER_SIZE];
    size_t at = 0;
    auto put = [&](const void *bytes, size_t n) {
        n = std::min(n, sizeof message - at);
        memcpy(message + at, bytes, n);
        at += n;
    };
    put("WE\0"
        "00\0"
        "CN",
        8);
    // The user as the request named it, bounded so that head, reason and end mark always fit.
    const size_t user_length = strnlen(user, 64);
    put(user, user_length);
    put("", 1);
    const size_t reason_length = strnlen(reason, 200);
    // Room for the record's NUL, the reason, its NUL and the end mark.
    const size_t room = sizeof message - at - reason_length - 3;
    // The record's head, to its first NUL: its code and key, which the page matches to what it
    // sent; a control byte in it (the page sends none) would end the message early.
    size_t record_length = std::min(strnlen(record, length), std::min<size_t>(room, 300));
    for (size_t i = 0; i < record_length; i++) {
        BYTE c = static_cast<BYTE>(record[i]);
        BYTE shown = c < 0x20 || c == 0x7F ? '?' : c;
        put(&shown, 1);
    }
    put("", 1);
    put(reason, reason_length);
    put("", 1);
    message[std::min(at, sizeof message - 1)] = WAPI_ETX;
    // Sent now: queued from inside the websocket task, it would wait for that page's next frame.
    wapi_send(slot, message, static_cast<WORD>(std::min(at + 1, sizeof message)), TRUE);
}

// "CM": the record after the user field, run with the web channel as its source. The bytes
// used; at is where the record begins.
WORD cm_request(WORD slot, const char *user, BOOL admin, BOOL service, BOOL act,
                const BYTE *request, WORD length, WORD at) {
    WORD stop = end_mark(request, length, at);
    WORD available = static_cast<WORD>(stop - at);
    const char *record = reinterpret_cast<const char *>(request + at);
    if (!act)
        return stop;
    cfg_door_scope door("web", user);
    // Handlers read fixed offsets: a zeroed copy as long as the longest record.
    char copy[CFG_MESSAGE_BUFFER + 1] = {};
    WORD kept = std::min<WORD>(available, CFG_MESSAGE_BUFFER);
    memcpy(copy, record, kept);
    ZEBM_CREATE fnc = nullptr;
    WORD prefix = 0;
    WORD mtype = ZEBM_record_type(copy, kept, &prefix, &fnc);
    if (mtype >= NUM_MSGTYPE || !fnc) {
        // Refused on the record path, which names the user.
        cfg_record_run_buffer(copy, kept, MSRC_WEBSOCK, 255);
        cm_refused(slot, user, copy, kept, door.refusal());
        return stop;
    }
    WORD content = static_cast<WORD>(kept - prefix);
    if (!admin) {
        // The server holds what the pages show: a user runs only what it was given.
        // Refused on the record path too, inside the door's scope that names the user.
        if (const char *why =
                wapi_rights_run_refusal(mtype, user, admin, service, copy + prefix, content)) {
            cfg_record_refuse_text(copy, kept, why);
            cm_refused(slot, user, copy, kept, door.refusal());
            return stop;
        }
    }
    WORD whole = 0;
    CFG_OUTCOME outcome = cfg_record_run_buffer(copy, kept, MSRC_WEBSOCK, 255, &whole);
    // A refused record is refused whole, to its end mark: bytes its handler had not read yet
    // are part of it, not a request of their own.
    if (outcome == CFG_OUTCOME::refused) {
        cm_refused(slot, user, copy, kept, door.refusal());
        return stop;
    }
    // Taken here, or taken as another unit's: a refused record, or one whose handler passes it
    // on itself, is neither echoed nor passed on from here.
    if (outcome != CFG_OUTCOME::refused && outcome != CFG_OUTCOME::kept) {
        // The peers get the record exactly as it was taken, once its handler took it.
        // The echo too is the record as taken (a password in it has been blanked).
        zebnet_cfg_update_request(copy, whole, MSRC_WEBSOCK, fnc);
        wapi_console_message_return(slot, user, "CM", reinterpret_cast<const BYTE *>(copy), whole);
    }
    return static_cast<WORD>(at + (whole ? whole : kept));
}

// "ES": four strings, a two-digit count and that many status strings, relayed to all.
WORD es_request(WORD slot, const char *user, BOOL act, const BYTE *request, WORD length, WORD at) {
    WORD stop = end_mark(request, length, at);
    WORD start = at;
    bool whole = true;
    for (int i = 0; i < 4 && whole; i++) {
        WORD f = str_field(request + at, static_cast<WORD>(stop - at));
        whole = f != 0;
        at = static_cast<WORD>(at + f);
    }
    WORD digits = 0;
    DWORD count = whole ? hex_field(request + at, static_cast<WORD>(stop - at), 2, &digits) : 0;
    at = static_cast<WORD>(at + digits);
    for (DWORD i = 0; i < count && whole; i++) {
        WORD f = str_field(request + at, static_cast<WORD>(stop - at));
        whole = f != 0;
        at = static_cast<WORD>(at + f);
    }
    if (!whole || digits == 0) {
        report_error(ERR_WARNING, "Web: ES request with fewer strings than it counts");
        return stop;
    }
    if (act)
        wapi_console_message_return(slot, user, "ES", request + start,
                                    static_cast<WORD>(at - start));
    return at;
}

// "CQ": letter "D" asks for every port definition, unless its parameter names one port.
void cq_request(WORD slot, const BYTE *request, WORD at, WORD stop) {
    if (at >= stop || (request[at] | 0x20) != 'd')
        return;
    const BYTE *param = request + at + 1;
    WORD n = static_cast<WORD>(stop - at - 1);
    if (n > 1 && memchr(param, 0, n - 1))
        return; // one port named: nothing is reported for it here
    for (WORD i = 0; i < 1024 && wapi_request_handlers.port_definition.load()(slot, i); i++) {
    }
}

// "PR": user, record type, console prefix, action, count and count records ended by 0x04.
WORD pr_bytes(const BYTE *request, WORD length, WORD at, bool *good) {
    WORD stop = end_mark(request, length, at);
    *good = false;
    for (int i = 0; i < 3; i++) {
        WORD f = str_field(request + at, static_cast<WORD>(stop - at));
        if (!f) {
            report_error(ERR_WARNING, "Permission request parse error");
            return stop;
        }
        at = static_cast<WORD>(at + f);
    }
    WORD used = 0;
    hex_field(request + at, static_cast<WORD>(stop - at), 2, &used);
    at = static_cast<WORD>(at + used);
    DWORD count = hex_field(request + at, static_cast<WORD>(stop - at), 3, &used);
    at = static_cast<WORD>(at + used);
    if (count == 0) {
        if (stop - at > 100) {
            report_error(ERR_WARNING, "Permission request parse error");
            return stop;
        }
        *good = true;
        return stop;
    }
    for (DWORD i = 0; i < count; i++) {
        const void *rs = at < stop ? memchr(request + at, WAPI_RS, stop - at) : nullptr;
        if (!rs) {
            report_error(ERR_WARNING, "Permission request parse error");
            return stop;
        }
        at = static_cast<WORD>(static_cast<const BYTE *>(rs) - request + 1);
    }
    *good = true;
    return at;
}

} // namespace

void wapi_install(WAPI_TX_FNC fnc) {
    wapi_tx_fnc = fnc;
}

COMERR wapi_send(WORD slot, const BYTE *message, WORD length, BOOL immediate) {
    WAPI_TX_FNC fnc = wapi_tx_fnc;
    if (!fnc)
        return 0;
    return fnc(slot, message, length, WAPI_TX_TIMEOUT, immediate, __LINE__);
}

BOOL wapi_user_is_admin(const char *name) {
    WAPI_USER u{};
    if (wapi_user_find(name, &u))
        return strncasecmp(u.privilege, "Admin", sizeof u.privilege) == 0;
    return wapi_builtin_admin(name);
}

void wapi_console_message_return(WORD slot, const char *user, const char *command, const BYTE *body,
                                 WORD length) {
    if (!websocket_online()) {
        wapi_ringbuffer_clear(WAPI_RBUSER_TX);
        wapi_ringbuffer_clear(WAPI_RBUSER_LV);
        return;
    }
    BYTE message[WEBSOCKET_BUFFER_SIZE];
    size_t command_length = strlen(command), user_length = strlen(user);
    size_t total = 6 + command_length + user_length + 1 + length + 1;
    if (total > WEBSOCKET_PAYLOAD_MAX) {
        // Sent whole or not at all: a cut record would arrive as a different one.
        report_error(ERR_WARNING, "Web: reply too long for one frame, not sent");
        return;
    }
    size_t at = 0;
    memcpy(message,
           "WE\0"
           "00\0",
           6);
    at = 6;
    memcpy(message + at, command, command_length);
    at += command_length;
    memcpy(message + at, user, user_length + 1);
    at += user_length + 1;
    memcpy(message + at, body, length);
    at += length;
    message[at++] = WAPI_ETX;
    // Each page's share of the ring is bounded: one page's flood leaves room for the others.
    wapi_ringbuffer_sender_put(slot, WAPI_RBUSER_TX, message, static_cast<DWORD>(at));
}

void wapi_device_update_sendall(const BYTE *message, WORD length) {
    if (!websocket_online()) {
        wapi_ringbuffer_clear(WAPI_RBUSER_TX);
        wapi_ringbuffer_clear(WAPI_RBUSER_LV);
        return;
    }
    wapi_ringbuffer_buffer_put(WAPI_RBUSER_TX, message, length);
}

WORD wapi_event_receive(WORD slot, const BYTE *request, WORD length, BOOL) {
    WORD at = 0;
    CODE code = code_of(request, length, &at);
    if (code == CODE::none) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nWEB message %.2s unrecognized ",
                       length >= 2 ? (const char *)request : "");
        return 0;
    }
    if (code == CODE::IR) {
        WORD f1 = str_field(request + at, static_cast<WORD>(length - at));
        WORD f2 = f1 ? str_field(request + at + f1, static_cast<WORD>(length - at - f1)) : 0;
        if (!f2 || at + f1 + f2 + 3 > length)
            return 0;
        WORD used = static_cast<WORD>(at + f1 + f2 + 3);
        wapi_request_handlers.ir.load()(slot, request, used);
        return used;
    }
    WORD u = str_field(request + at, static_cast<WORD>(length - at));
    if (!u)
        return 0;
    char user[USER_FIELD] = {};
    bool user_fits = u <= sizeof user;
    if (user_fits)
        memcpy(user, request + at, u);
    at = static_cast<WORD>(at + u);
    // The request's user must be the connection's; a connection of the service id has no
    // user's rights, whatever name it gives.
    char own[USER_FIELD] = {};
    BOOL service = FALSE;
    bool mine = websocket_slot_user(slot, own, sizeof own, &service) && user_fits &&
                (service || strcmp(user, own) == 0);
    BOOL admin = mine && !service && wapi_user_is_admin(user);
    if (!mine && debug_flag[DEBUG_WAPI])
        dbg_printf("\nWEB request of another user ignored ");
    WORD stop = end_mark(request, length, at);
    switch (code) {
    case CODE::FT:
    case CODE::DBC:
    case CODE::CQ: {
        WORD used = stop < length ? static_cast<WORD>(stop + 1) : length;
        if (mine) {
            if (code == CODE::FT)
                wapi_request_handlers.ft.load()(slot, user, request, used);
            else if (code == CODE::DBC)
                wapi_request_handlers.dbc.load()(slot, user, request, used);
            else
                cq_request(slot, request, at, stop);
        }
        return used;
    }
    case CODE::HT: {
        WORD f = str_field(request + at, static_cast<WORD>(length - at));
        if (!f)
            return 0;
        WORD used = static_cast<WORD>(at + f);
        if (mine)
            wapi_request_handlers.ht.load()(slot, user, request, used);
        return used;
    }
    case CODE::CR: {
        WORD f = str_field(request + at, static_cast<WORD>(length - at));
        if (!f)
            return 0;
        at = static_cast<WORD>(at + f);
        WORD digits = 0;
        DWORD count = hex_field(request + at, static_cast<WORD>(length - at), 3, &digits);
        at = static_cast<WORD>(at + digits);
        WORD served = 0;
        for (DWORD i = 0; i < count; i++) {
            WORD c = str_field(request + at, static_cast<WORD>(length - at));
            WORD mtype = NUM_MSGTYPE;
            if (!c || c < 3 || c > 4 ||
                !ZEBM_lookup4(reinterpret_cast<const char *>(request + at), c - 1, &mtype))
                break; // this code and those after it are not served
            at = static_cast<WORD>(at + c);
            served++;
        }
        if (mine)
            wapi_request_handlers.cr.load()(slot, user, admin, service, request, at, served);
        return at;
    }
    case CODE::CM:
        return cm_request(slot, user, admin, service, mine, request, length, at);
    case CODE::QR: {
        if (length - at < 4)
            return 0;
        bool gr = letters(request + at, static_cast<WORD>(length - at), "GR");
        at = static_cast<WORD>(at + 4);
        for (int i = 0; i < (gr ? 3 : 2); i++) {
            WORD f = str_field(request + at, static_cast<WORD>(length - at));
            if (!f)
                return 0;
            at = static_cast<WORD>(at + f);
        }
        if (mine)
            wapi_request_handlers.qr.load()(slot, user, request, at);
        return at;
    }
    case CODE::PRIVATE: {
        WORD used = at;
        while (length - used >= 2 &&
               letters(request + used, static_cast<WORD>(length - used), "PI")) {
            WORD e = end_mark(request, length, used);
            if (e >= length) {
                report_error(ERR_WARNING, "parse error");
                break;
            }
            used = static_cast<WORD>(e + 1);
        }
        bool ud = (request[0] | 0x20) == 'u';
        if (mine && ud && !wapi_rights_may_open("users", admin))
            report_error(ERR_WARNING, "Web: UD request refused: administrator only");
        else if (mine && used > at)
            wapi_request_handlers.private_records.load()(slot, user, request, used);
        return used;
    }
    case CODE::PR: {
        bool good = false;
        WORD used = pr_bytes(request, length, at, &good);
        if (mine && good)
            wapi_request_handlers.pr.load()(slot, user, admin, request, used);
        return used;
    }
    case CODE::ES:
        return es_request(slot, user, mine, request, length, at);
    default:
        return 0;
    }
}
