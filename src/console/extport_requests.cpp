// The external interface port's requests: the ring of requests for stored records (from the
// web API and from "ZZCFGRQ" messages of the port's clients), the ring of requests for the
// elements of a pool, both served by the configuration buffer task; the configuration-traffic
// measure; the time and date report requests.
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/rectype.h"
#include "comm/ip/tcpip.h"
#include "console/extport.h"
#include "console/reports.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "memory/array.h"
#include "memory/object.h"
#include "memory/sdvalloc.h"
#include "port/win32.h"

EXTPORT_WEB_HOOKS extport_web_hooks = {
    [](WORD) -> BOOL { return FALSE; },
    [](WORD, WORD, WORD, WORD, BOOL, BYTE *permission) -> BOOL {
        if (permission)
            *permission = 0;
        return FALSE;
    },
    [](BYTE, WORD, WORD, WORD, const BYTE *, WORD, BOOL) {},
};

namespace {

constexpr WORD NO_MTYPE = NUM_MSGTYPE;
constexpr BYTE NO_WEB_SOCKET = 255;

// One request for the stored records of a type. A request from a port client names its slot
// (and no web client); a web request names its web client and reply function.
struct MTYPE_REQUEST {
    WORD mtype;
    BYTE web_socket_index;
    WORD count, total;
    WORD user_index;
    WORD user_object_index;
    WORD record_index;
    WORD record_type_name_index;
    EXTPORT_REPLY_FNC fnc;
    WORD slot; // EXTPORT_NO_SLOT for a web request
};

struct ARRAY_ITEM_REQUEST {
    WORD mtype;
    WORD array_type;
    BYTE web_socket_index;
    WORD user_index, user_object_index;
    EXTPORT_ITEM_FNC fnc;
};

MTYPE_REQUEST extport_mtype_request[EXTPORT_REQUESTS];
WORD extport_mtype_request_put, extport_mtype_request_get;
WORD extport_mtype_request_socket = EXTPORT_NO_SLOT;
ARRAY_ITEM_REQUEST extport_array_item_ctrl[EXTPORT_REQUESTS];
WORD array_item_put, array_item_get;
BOOL array_item_walk;

CRITICAL_SECTION cs_ExtPortTraffic, cs_ExtPortTDQuery;
BOOL traffic_started;
DWORD ExtPortTrafficCount;
LONG ExtPortTrafficTimer;
int32_t ExtPortTrafficGtick;
constexpr LONG ExtPortConfigureTimeout[4] = {4000, 4000, 10000, 4000};
LONG ExtPortConfigureTimer[4];
int32_t ExtPortConfigureGtick[4];
WORD ExtPortTimeQuery, ExtPortDateQuery;

WORD next(WORD index) {
    return static_cast<WORD>((index + 1) % EXTPORT_REQUESTS);
}

// Queues one request; the caller holds the slot lock. FALSE (warned) when the ring is full.
BOOL request_put(const MTYPE_REQUEST &r) {
    if (next(extport_mtype_request_put) == extport_mtype_request_get) {
        report_error(ERR_WARNING, "ExtPort: configuration request ring full, request refused");
        return FALSE;
    }
    extport_mtype_request[extport_mtype_request_put] = r;
    extport_mtype_request_put = next(extport_mtype_request_put);
    return TRUE;
}

void request_remove(BOOL *first) {
    extport_mtype_request_get = next(extport_mtype_request_get);
    if (extport_mtype_request_get == extport_mtype_request_put)
        extport_mtype_request_socket = EXTPORT_NO_SLOT;
    *first = TRUE;
}

// Whether the requester may read the stored record. Records that carry secrets never leave.
BOOL record_readable(const MTYPE_REQUEST &r, WORD record_no) {
    if (r.mtype == MSGTYPE_NP)
        return FALSE;
    if (r.slot != EXTPORT_NO_SLOT || r.mtype == MSGTYPE_WO)
        return TRUE;
    if (extport_web_hooks.wapi_user_privilege2(r.user_object_index))
        return TRUE;
    BYTE permission = 0;
    return !extport_web_hooks.wapi_record_permission_database_status2(
               r.user_index, r.record_type_name_index, r.mtype, record_no, TRUE, &permission) ||
           permission != 0;
}

} // namespace

void extport_requests_init() {
    static BOOL made;
    if (!made) {
        InitializeCriticalSection(&cs_ExtPortTraffic, 0);
        InitializeCriticalSection(&cs_ExtPortTDQuery, 0);
    }
    made = TRUE;
    traffic_started = FALSE;
    ExtPortTrafficCount = 0;
    ExtPortTrafficTimer = 0;
    for (int u = 0; u < 4; u++)
        ExtPortConfigureTimer[u] = 0;
    ExtPortTimeQuery = ExtPortDateQuery = 0;
}

void ExtPortCfgRequestInit() {
    extport_lock();
    for (MTYPE_REQUEST &r : extport_mtype_request)
        r = {NO_MTYPE, NO_WEB_SOCKET, 0, 0, 8, 0xFFFF, 0xFFFF, 0xFFFF, nullptr, EXTPORT_NO_SLOT};
    extport_mtype_request_put = extport_mtype_request_get = 0;
    extport_mtype_request_socket = EXTPORT_NO_SLOT;
    array_item_put = array_item_get = 0;
    array_item_walk = FALSE;
    extport_unlock();
}

void ExtPortCfgRequest(WORD slot, WORD count, const char *names, WORD names_length) {
    extport_lock();
    extport_mtype_request_socket = slot;
    WORD at = 0;
    for (WORD i = 0; i < count && at < names_length; i++) {
        // A name ends at its NUL or at the message's end, never past it.
        WORD start = at;
        while (at < names_length && names[at] != 0)
            at++;
        char code[8] = {};
        WORD n = static_cast<WORD>(at - start);
        at++;
        if (n == 0 || n >= sizeof code)
            continue;
        memcpy(code, names + start, n);
        WORD mtype = cfgsave_mtype_get(code);
        if (mtype >= NUM_MSGTYPE)
            continue;
        request_put({mtype, NO_WEB_SOCKET, 0, 0, 8, 0xFFFF, 0xFFFF, 0xFFFF, nullptr, slot});
    }
    BOOL queued = extport_mtype_request_get != extport_mtype_request_put;
    if (!queued)
        extport_mtype_request_socket = EXTPORT_NO_SLOT;
    extport_unlock();
    if (!queued)
        return;
    cfgbuf_post();
    for (;;) {
        Sleep(500);
        extport_lock();
        BOOL done = extport_mtype_request_get == extport_mtype_request_put ||
                    extport_mtype_request_socket == EXTPORT_NO_SLOT;
        extport_unlock();
        if (done)
            break;
    }
    dbg_printf("\nExtPortCfgRequest done ");
}

BOOL ExtPortCfgRequest2(WORD mtype, BYTE web_socket_index, WORD user_index, WORD user_object_index,
                        WORD record_type_name_index, EXTPORT_REPLY_FNC fnc) {
    extport_lock();
    BOOL queued = request_put({mtype, web_socket_index, 0, 0, user_index, user_object_index, 0xFFFF,
                               record_type_name_index, fnc, EXTPORT_NO_SLOT});
    extport_unlock();
    if (queued)
        cfgbuf_post();
    return queued;
}

BOOL ExtPortCfgRequestExecute2(HASHSCAN_WKSPC *wkspc, BOOL *first, WORD *count, WORD *total) {
    extport_lock();
    if (extport_mtype_request_get == extport_mtype_request_put) {
        extport_unlock();
        return FALSE;
    }
    MTYPE_REQUEST r = extport_mtype_request[extport_mtype_request_get];
    if (r.slot == EXTPORT_NO_SLOT && r.record_type_name_index == 0xFFFF) {
        // It could never be answered: it leaves, so that the ring goes on.
        request_remove(first);
        extport_unlock();
        report_error(ERR_WARNING, "unknown record type name index");
        return TRUE;
    }
    if (r.mtype >= NUM_MSGTYPE) {
        request_remove(first);
        extport_unlock();
        report_error(ERR_WARNING, "ExtPort: request for no record type removed");
        return TRUE;
    }
    if (*first) {
        *total = cfg_get_record_number(r.mtype);
        *count = 0;
    }
    BYTE reply[512];
    WORD length = 0;
    MEMIDX record_no = 0xFFFF;
    BOOL found = cfgsave_scan(r.mtype, *first, wkspc, &record_no,
                              reinterpret_cast<char *>(reply + 4), 508, &length);
    if (!found) {
        if (*first && r.fnc)
            r.fnc(r.web_socket_index, r.mtype, 0, 0, nullptr, 0);
        request_remove(first);
        extport_unlock();
        return TRUE;
    }
    *first = FALSE;
    if (record_readable(r, record_no)) {
        if (r.slot != EXTPORT_NO_SLOT) {
            // A port client gets code and text, then ETX.
            BYTE *text = reply + 4;
            if (length < 508)
                text[length++] = EXTPORT_ETX;
            ExtPortSendMessage(ExtPortCtrl[r.slot].socket, text, length, 1000);
            (*count)++;
        } else if (r.fnc) {
            reply[0] = static_cast<BYTE>(*count & 0xFF);
            reply[1] = static_cast<BYTE>(*count >> 8);
            reply[2] = static_cast<BYTE>(*total & 0xFF);
            reply[3] = static_cast<BYTE>(*total >> 8);
            WORD whole = static_cast<WORD>(length + 4);
            if (whole < 511)
                reply[whole++] = EXTPORT_ETX;
            r.fnc(r.web_socket_index, r.mtype, *count, *total, reply, whole);
            (*count)++;
        }
    }
    extport_unlock();
    return TRUE;
}

BOOL ExtPortCfgRequestExecute(HASHSCAN_WKSPC *, BOOL) {
    return FALSE;
}

BOOL ExtPortCfgGenericRequest(BYTE web_socket_index, WORD user_index, WORD user_object_index,
                              WORD mtype, WORD array_type, EXTPORT_ITEM_FNC fnc) {
    extport_lock();
    if (array_item_walk)
        report_error(ERR_SOFTWARE, "ExtPort: element request queued during a walk");
    BOOL full = static_cast<WORD>((array_item_put + 1) % EXTPORT_REQUESTS) == array_item_get;
    if (!full) {
        extport_array_item_ctrl[array_item_put] = {mtype,      array_type,        web_socket_index,
                                                   user_index, user_object_index, fnc};
        array_item_put = static_cast<WORD>((array_item_put + 1) % EXTPORT_REQUESTS);
    }
    extport_unlock();
    if (full) {
        report_error(ERR_WARNING, "ExtPort: element request ring full, request refused");
        return FALSE;
    }
    cfgbuf_post();
    return TRUE;
}

BOOL ExtPortCfgGenericRequestExecute() {
    extport_lock();
    if (array_item_get == array_item_put) {
        extport_unlock();
        return FALSE;
    }
    ARRAY_ITEM_REQUEST r = extport_array_item_ctrl[array_item_get];
    array_item_get = static_cast<WORD>((array_item_get + 1) % EXTPORT_REQUESTS);
    array_item_walk = TRUE;
    auto reply = [&r](DWORD element, WORD count, WORD total) {
        BYTE buffer[1024];
        buffer[0] = static_cast<BYTE>(count & 0xFF);
        buffer[1] = static_cast<BYTE>(count >> 8);
        buffer[2] = static_cast<BYTE>(total & 0xFF);
        buffer[3] = static_cast<BYTE>(total >> 8);
        WORD length = r.fnc ? r.fnc(element, reinterpret_cast<char *>(buffer + 4), 1020) : 0;
        WORD whole = static_cast<WORD>(4 + (length > 1019 ? 1019 : length));
        if (whole < 1023)
            buffer[whole++] = EXTPORT_ETX;
        extport_web_hooks.wapi_console_message_reply_queue_put(r.web_socket_index, r.mtype, count,
                                                               total, buffer, whole, FALSE);
    };
    WORD count = 0, total = 0;
    if (r.array_type == EXTPORT_POOL_STATDEV) {
        total = static_cast<WORD>(sdvalloc_used());
        SDVIDX index = 0;
        OBJIDX port = NULL_OBJIDX;
        while (count < total && sdvalloc_scan_all(&index, &port))
            reply(index, count++, total);
    } else {
        total = array_used(r.array_type);
        WORD index = 0;
        while (count < total && array_scan2(r.array_type, &index)) {
            reply(index, count++, total);
            if (++index == 0)
                break;
        }
    }
    if (total == 0)
        extport_web_hooks.wapi_console_message_reply_queue_put(r.web_socket_index, r.mtype, 0, 0,
                                                               nullptr, 0, FALSE);
    array_item_walk = FALSE;
    extport_unlock();
    return TRUE;
}

WORD extport_cfg_requests_waiting() {
    extport_lock();
    WORD n = static_cast<WORD>(
        (extport_mtype_request_put + EXTPORT_REQUESTS - extport_mtype_request_get) %
        EXTPORT_REQUESTS);
    extport_unlock();
    return n;
}

// The buffer task calls both steps in its quiet passes; it goes on while a step answers TRUE.
BOOL extport_cfg_request(int which, BOOL) {
    if (which == 1)
        return ExtPortCfgGenericRequestExecute();
    static HASHSCAN_WKSPC wkspc;
    static BOOL first = TRUE;
    static WORD count, total;
    if (ExtPortCfgRequestExecute2(&wkspc, &first, &count, &total))
        return TRUE;
    first = TRUE;
    count = 0;
    return FALSE;
}

// ---- Traffic measure ----

void ExtPortTrafficEvent() {
    EnterCriticalSection(&cs_ExtPortTraffic);
    ExtPortTrafficCount++;
    if (!traffic_started) {
        traffic_started = TRUE;
        ExtPortTrafficTimer = 0;
        ExtPortTrafficCount = 0;
        exec_elapsed_time(&ExtPortTrafficGtick);
    } else {
        ExtPortTrafficTimer += exec_elapsed_time(&ExtPortTrafficGtick);
        if (ExtPortTrafficTimer >= 3000) {
            if (ExtPortTrafficCount > static_cast<DWORD>(console2_comm_busy_threshold)) {
                // Each countdown runs from now, whenever its user asked last.
                for (int u = 0; u < 4; u++) {
                    ExtPortConfigureTimer[u] = ExtPortConfigureTimeout[u];
                    exec_elapsed_time(&ExtPortConfigureGtick[u]);
                }
            }
            ExtPortTrafficCount = 0;
            ExtPortTrafficTimer = 0;
        }
    }
    LeaveCriticalSection(&cs_ExtPortTraffic);
}

BOOL ExtPortTrafficBusy(WORD user) {
    if (user > 3)
        return FALSE;
    if (user == 0 && !(console2_comm_option & 1))
        return FALSE;
    if (user == 1 && !(console2_comm_option & 2))
        return FALSE;
    EnterCriticalSection(&cs_ExtPortTraffic);
    ExtPortConfigureTimer[user] -= exec_elapsed_time(&ExtPortConfigureGtick[user]);
    if (ExtPortConfigureTimer[user] <= 0)
        ExtPortConfigureTimer[user] = 0;
    BOOL busy = ExtPortConfigureTimer[user] > 0;
    LeaveCriticalSection(&cs_ExtPortTraffic);
    return busy;
}

// ---- Time and date reports ----

void ExtPortRequestTimeReport() {
    EnterCriticalSection(&cs_ExtPortTDQuery);
    ExtPortTimeQuery++;
    LeaveCriticalSection(&cs_ExtPortTDQuery);
}

void ExtPortRequestDateReport() {
    EnterCriticalSection(&cs_ExtPortTDQuery);
    ExtPortDateQuery++;
    LeaveCriticalSection(&cs_ExtPortTDQuery);
}

namespace {

WORD take(WORD *counter) {
    EnterCriticalSection(&cs_ExtPortTDQuery);
    WORD n = *counter;
    *counter = 0;
    LeaveCriticalSection(&cs_ExtPortTDQuery);
    return n;
}

void send_report(WORD slot, WORD (*build)(char *, WORD)) {
    char report[320];
    WORD length = build(report, sizeof report - 1);
    if (length == 0)
        return;
    report[length++] = EXTPORT_ETX;
    ExtPortSendMessage(ExtPortCtrl[slot].socket, reinterpret_cast<const BYTE *>(report), length,
                       1000);
}

} // namespace

void ExtPortExecuteTimeReport(WORD slot) {
    if (slot < EXTPORT_SLOTS && ExtPortCtrl[slot].socket != NULL_SOCKET && take(&ExtPortTimeQuery))
        send_report(slot, build_time_report);
}

void ExtPortExecuteDateReport(WORD slot) {
    if (slot < EXTPORT_SLOTS && ExtPortCtrl[slot].socket != NULL_SOCKET && take(&ExtPortDateQuery))
        send_report(slot, build_date_report);
}
