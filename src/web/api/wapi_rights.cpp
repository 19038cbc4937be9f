// Who may do what from a web page, in one table.
#include "web/api/wapi_rights.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/rectype.h"
#include "cfg/vocab.h"
#include "util/snprintf.h"
#include "var/varrec.h"
#include "web/api/wapi.h"
#include "web/api/wapi_rpdb.h"

namespace {

using R = wapi_right;

// Records that define identities, rights, devices, the ports they use or the addresses the unit
// talks to run from an administrator's page alone, whatever record permissions a user holds;
// a User permitted a router or a display sees it, and changes of a display only its texts. The
// pages' own options are every page's; the private records, which name every user and its
// privilege, only an administrator's Users page reads.
constexpr WAPI_RIGHTS_ROW RECORDS[] = {
    {"SD", R::permitted, R::admin, nullptr, "see, and change their expressions"},
    {"SC", R::permitted, R::permitted, "SD", nullptr},
    {"DR", R::permitted, R::admin, nullptr, "see"},
    {"RI", R::admin, R::admin, nullptr, nullptr},
    {"RO", R::admin, R::admin, nullptr, nullptr},
    {"SN", R::permitted, R::permitted, nullptr, "see and rename"},
    {"DN", R::permitted, R::permitted, nullptr, "see and rename"},
    {"DS", R::permitted, R::permitted, nullptr, "see and change"},
    {"OC", R::permitted, R::permitted, nullptr, "see and change"},
    {"VS", R::permitted, R::permitted, nullptr, "see and change"},
    {"VC", R::permitted, R::permitted, nullptr, "see and change"},
    {"DG", R::permitted, R::admin, nullptr, "see, and name their inputs"},
    {"DT", R::permitted, R::admin, "DG", nullptr},
    {"GN", R::permitted, R::permitted, "DG", nullptr},
    {"TA", R::permitted, R::permitted, nullptr, "see and change"},
    {"PI", R::admin, R::permitted, nullptr, nullptr},
    {"WO", R::anyone, R::own, nullptr, nullptr},
    {"NP", R::permitted, R::admin, nullptr, "see"},
    {"AI", R::permitted, R::admin, nullptr, "see"},
    {"DI", R::permitted, R::admin, nullptr, "see"},
    {"IP", R::permitted, R::admin, nullptr, "see"},
    {"DP", R::permitted, R::admin, nullptr, "see"},
    {"CS", R::permitted, R::admin, nullptr, "see"},
};

// Any other record type.
constexpr WAPI_RIGHTS_ROW OTHER = {"", R::permitted, R::permitted, nullptr, "see and change"};

constexpr WAPI_RIGHTS_ROW PAGES[] = {
    {"users", R::admin, R::admin, nullptr, nullptr},
    {"permissions", R::admin, R::admin, nullptr, nullptr},
    {"files", R::admin, R::admin, nullptr, nullptr},
    {"terminal", R::admin, R::admin, nullptr, nullptr},
    {"debug", R::admin, R::admin, nullptr, nullptr},
};

const char *const ADMIN_ONLY = "only an administrator may run it from a page";
const char *const NO_PERMISSION = "the user has no permission for it";

const char *right_name(wapi_right r) {
    switch (r) {
    case R::anyone:
        return "anyone";
    case R::permitted:
        return "permitted";
    case R::own:
        return "own";
    case R::admin:
        return "admin";
    }
    return "admin";
}

// A private record of the users and their passwords, or a system variable: an administrator's,
// though their types are every page's.
bool body_needs_admin(WORD mtype, const char *body, WORD n) {
    if (mtype == MSGTYPE_PI) {
        size_t target = strnlen(body, n);
        if (target >= n)
            return false; // malformed: its handler refuses it
        const char *device = body + target + 1;
        size_t device_length = strnlen(device, n - target - 1);
        if (target + 1 + device_length >= n)
            return false;
        return strcasecmp(body, "~WEBCONSOLE") == 0 &&
               (strcasecmp(device, "~UDef") == 0 || strcasecmp(device, "~UPwd") == 0);
    }
    if (mtype == MSGTYPE_VC)
        return strncasecmp(body, "_SYSVAR", 7) == 0;
    return false;
}

// The display (its SD record's index) that a display text record names by its unit, port and
// address, among the display records written to their file; 0xFFFF when none has that address.
WORD display_of_text(const char *body, WORD n) {
    size_t address = n > 2 ? strnlen(body + 2, n - 2u) : n;
    if (n <= 2 || address + 2 >= n)
        return 0xFFFF;
    HASHSCAN_WKSPC wkspc{};
    char record[CFG_MESSAGE_BUFFER + 1];
    WORD length = 0;
    for (BOOL first = TRUE;
         cfgsave_scan(MSGTYPE_SD, first, &wkspc, nullptr, record, sizeof record - 1, &length);
         first = FALSE) {
        record[std::min<size_t>(length, sizeof record - 1)] = 0;
        const char *sd = record + 2;
        WORD sd_length = static_cast<WORD>(length > 2 ? length - 2 : 0);
        if (sd_length < 2 + address + 1 || memcmp(sd, body, 2 + address + 1) != 0)
            continue;
        char key[CFG_MESSAGE_BUFFER + 1] = {};
        if (cfg_key_build_quiet(MSGTYPE_SD, 0, sd, sd_length, key, MSRC_WEBSOCK) == 0)
            return 0xFFFF;
        return cfgsave_record_index2(MSGTYPE_SD, key);
    }
    return 0xFFFF;
}

// The index of the record of type mtype that body (n bytes) keys; 0xFFFF when the store holds
// none.
WORD record_index_of(WORD mtype, const char *body, WORD n) {
    char key[CFG_MESSAGE_BUFFER + 1] = {};
    // A record without a key can be permitted to no one; that is no fault of the record.
    if (cfg_key_build_quiet(mtype, 0, body, n, key, MSRC_WEBSOCK) == 0)
        return 0xFFFF;
    return cfgsave_record_index2(mtype, key);
}

// Whether an administrator permitted user the record itself or, for a record covered by
// another type's permission, the record of that type it belongs to (a display's text its
// display, a GPI input's name its port list).
bool permitted(WORD mtype, const char *user, const char *body, WORD n) {
    WORD user_index = wapi_user_index_retrieve(user);
    auto granted = [&](WORD type, WORD record_index) {
        return record_index != 0xFFFF &&
               wapi_record_permission_granted(user_index, type, record_index) != FALSE;
    };
    if (granted(mtype, record_index_of(mtype, body, n)))
        return true;
    WORD cover = wapi_rights_cover(mtype);
    if (cover == mtype)
        return false;
    if (mtype == MSGTYPE_SC && cover == MSGTYPE_SD)
        return granted(cover, display_of_text(body, n));
    return granted(cover, record_index_of(cover, body, n));
}

// One script value: a JSON string of plain ASCII text of this file's own tables.
void quoted(std::string &s, const char *text) {
    s += '"';
    s += text;
    s += '"';
}

} // namespace

const WAPI_RIGHTS_ROW &wapi_rights_of_type(WORD mtype) {
    const char *code = cfgsave_mtype_name_get(mtype);
    if (code)
        for (const WAPI_RIGHTS_ROW &row : RECORDS)
            if (strcmp(row.code, code) == 0)
                return row;
    return OTHER;
}

const WAPI_RIGHTS_ROW *wapi_rights_of_page(const char *page) {
    for (const WAPI_RIGHTS_ROW &row : PAGES)
        if (page && strcmp(row.code, page) == 0)
            return &row;
    return nullptr;
}

bool wapi_rights_may_open(const char *page, BOOL admin) {
    const WAPI_RIGHTS_ROW *row = wapi_rights_of_page(page);
    return admin || !row || row->read != R::admin;
}

WORD wapi_rights_cover(WORD mtype) {
    const WAPI_RIGHTS_ROW &row = wapi_rights_of_type(mtype);
    if (!row.cover)
        return mtype;
    WORD cover = cfgsave_mtype_get(row.cover);
    return cover < NUM_MSGTYPE ? cover : mtype;
}

bool wapi_rights_may_read(WORD mtype, const char *user, BOOL admin, BOOL service) {
    if (service)
        return false;
    const WAPI_RIGHTS_ROW &row = wapi_rights_of_type(mtype);
    if (admin || row.read == R::anyone)
        return true;
    if (row.read != R::permitted)
        return false;
    return wapi_record_permission_type_granted(wapi_user_index_retrieve(user),
                                               wapi_rights_cover(mtype)) != FALSE;
}

const char *wapi_rights_run_refusal(WORD mtype, const char *user, BOOL admin, BOOL service,
                                    const char *body, WORD n) {
    if (admin)
        return nullptr;
    const WAPI_RIGHTS_ROW &row = wapi_rights_of_type(mtype);
    if (row.run == R::admin || body_needs_admin(mtype, body, n))
        return ADMIN_ONLY;
    // A connection of the service id has no user, so no permission.
    if (service)
        return NO_PERMISSION;
    switch (row.run) {
    case R::anyone:
        return nullptr;
    case R::own: {
        // Interface letter, then the option's user.
        size_t u = n > 1 ? strnlen(body + 1, n - 1) : n;
        return n > 1 && u < n - 1u && strcmp(body + 1, user) == 0 ? nullptr : NO_PERMISSION;
    }
    case R::permitted:
        if (permitted(mtype, user, body, n))
            return nullptr;
        // A record no unit could take is refused for what is wrong with it: a variable name too
        // long for any unit leaves it without a key, and so without a permission to find.
        if (mtype == MSGTYPE_VS)
            if (const char *fault = vs_record_fault(body, n))
                return fault;
        return NO_PERMISSION;
    case R::admin:
        break;
    }
    return ADMIN_ONLY;
}

bool wapi_rights_grants(WORD mtype) {
    const WAPI_RIGHTS_ROW &row = wapi_rights_of_type(mtype);
    return row.read != R::admin || row.run != R::admin;
}

size_t wapi_rights_script(const char *user, BOOL admin, char *buffer, size_t size) {
    std::string s = "var _zebrights = {\"user\": ";
    // A user name is of letters, digits, "_" and "-"; anything else is left out of the script.
    std::string name;
    for (const char *p = user ? user : ""; *p && name.size() < 24; p++)
        if (isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-')
            name += *p;
    quoted(s, name.c_str());
    s += ", \"admin\": ";
    s += admin ? "true" : "false";
    s += ", \"records\": {";
    bool first = true;
    auto record = [&](const WAPI_RIGHTS_ROW &row) {
        s += first ? "" : ", ";
        first = false;
        quoted(s, row.code[0] ? row.code : "*");
        s += ": {\"read\": ";
        quoted(s, right_name(row.read));
        s += ", \"run\": ";
        quoted(s, right_name(row.run));
        s += ", \"cover\": ";
        quoted(s, row.cover ? row.cover : row.code[0] ? row.code : "*");
        s += ", \"grants\": ";
        if (row.grants)
            quoted(s, row.grants);
        else
            s += "null";
        s += "}";
    };
    for (const WAPI_RIGHTS_ROW &row : RECORDS)
        record(row);
    record(OTHER);
    s += "}, \"pages\": {";
    first = true;
    for (const WAPI_RIGHTS_ROW &row : PAGES) {
        s += first ? "" : ", ";
        first = false;
        quoted(s, row.code);
        s += ": ";
        s += admin || row.read != R::admin ? "true" : "false";
    }
    s += "}};\n";
    if (s.size() >= size)
        return 0;
    memcpy(buffer, s.data(), s.size() + 1);
    return s.size();
}
