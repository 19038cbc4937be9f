// The record vocabulary: the fixed rows of codes and handler names, the registration that
// fills the handler slots from the subsystems above, the stand-ins that hold those slots until
// then, the record-code index and the lookups through which receivers type a record.
#include "cfg/vocab.h"

#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

#include "cfg/cfgbuf.h"
#include "cfg/cfgmaint.h"
#include "cfg/recname.h"
#include "exec/report.h"
#include "log/logger.h"

namespace {

// A row names its class with its code: a record type cannot be added without saying what its
// records may change, and so who may send them.
struct vocab_row {
    constexpr vocab_row(const char *c, ZEBM_CLASS k, const char *f, const char *r)
        : code(c), cls(k), fnc(f), rem(r) {}
    const char *code;
    ZEBM_CLASS cls;
    const char *fnc; // handler names; null: none
    const char *rem;
};

constexpr ZEBM_CLASS LIVE = ZEBM_CLASS::live;
constexpr ZEBM_CLASS CONFIGURATION = ZEBM_CLASS::configuration;
constexpr ZEBM_CLASS IDENTITY = ZEBM_CLASS::identity;
constexpr ZEBM_CLASS RIGHTS = ZEBM_CLASS::rights;

constexpr vocab_row rows[NUM_MSGTYPE] = {
    {"DR", CONFIGURATION, "router_create", nullptr},
    {"DP", CONFIGURATION, "dio5910_port_create", nullptr},
    {"DN", CONFIGURATION, "router_output_name", "router_output_name_remove"},
    {"SN", CONFIGURATION, "router_input_name", "router_input_name_remove"},
    {"RI", CONFIGURATION, "router_input_create", nullptr},
    {"RO", CONFIGURATION, "router_output_create", nullptr},
    {"RCI", CONFIGURATION, nullptr, nullptr},
    {"RCO", CONFIGURATION, nullptr, nullptr},
    {"AI", IDENTITY, "zeb_interface_no_assign", nullptr},
    {"DS", CONFIGURATION, "_signal_create", "signal_message_remove"},
    {"SD", CONFIGURATION, "statdev_create", nullptr},
    {"SC", CONFIGURATION, "sdvtext_create", nullptr},
    {"SA", CONFIGURATION, "sdvattr_create", nullptr},
    {"VC", LIVE, "vc_create", nullptr}, // a system variable's: the unit's own (ZEBM_record_class)
    {"OC", CONFIGURATION, "router_control", nullptr},
    {"DI", IDENTITY, "TCPIP_address_create", nullptr},
    {"DO", LIVE, nullptr, nullptr},
    {"LR", CONFIGURATION, nullptr, nullptr},
    {"QC", CONFIGURATION, nullptr, nullptr},
    {"QD", CONFIGURATION, nullptr, nullptr},
    {"QDN", CONFIGURATION, nullptr, nullptr},
    {"QO", CONFIGURATION, nullptr, nullptr},
    {"QR", CONFIGURATION, nullptr, nullptr},
    {"QSN", CONFIGURATION, nullptr, nullptr},
    {"QT", CONFIGURATION, "clock_time_request", nullptr},
    {"QV", CONFIGURATION, nullptr, nullptr},
    {"RT", CONFIGURATION, nullptr, nullptr},
    {"SR", LIVE, nullptr, nullptr},
    {"TR", CONFIGURATION, nullptr, nullptr},
    {"TS", CONFIGURATION, "clock_time_set", nullptr},
    {"XD", CONFIGURATION, "sdvtext_output", nullptr},
    {"YS", CONFIGURATION, "clock_date_set", nullptr},
    {"YR", CONFIGURATION, nullptr, nullptr},
    {"QY", CONFIGURATION, "clock_date_request", nullptr},
    {"CS", CONFIGURATION, "clock_create", nullptr},
    {"IP", IDENTITY, nullptr, nullptr},
    {"DG", CONFIGURATION, "gpiport_port_create", nullptr},
    {"NP", RIGHTS, "web_user_name_pass", "web_user_name_pass_remove"},
    // PI and PD: a device's own storage; their owner may make them rights or the unit's own
    // (ZEBM_record_class).
    {"PI", CONFIGURATION, "webconsole_info_store", "webconsole_info_remove"},
    {"VS", CONFIGURATION, "vs_create", nullptr},
    {"TA", CONFIGURATION, "tally_type_create", nullptr},
    {"PRR", CONFIGURATION, "router_name_migrate", nullptr},
    {"PRI", CONFIGURATION, "router_input_name_migrate", nullptr},
    {"PRO", CONFIGURATION, "router_output_name_migrate", nullptr},
    {"DT", CONFIGURATION, "gpiport_device_type", nullptr},
    {"LDN", CONFIGURATION, "router_output_local_name", nullptr},
    {"LSN", CONFIGURATION, "router_input_local_name", nullptr},
    {"GN", CONFIGURATION, "gpiport_input_name_define", nullptr},
    {"WO", CONFIGURATION, "wapi_user_option", nullptr},
    {"PD", CONFIGURATION, "private_data_store", "private_data_remove"},
};

ZEBM_STORE_FNC standin_store;

// Until its subsystem registers, a row's create handler logs the record (never its body, which
// may hold a password) and keeps it as the real handler will.
template <WORD M>
BOOL standin_create(char *message_buffer, WORD *message_length, WORD messsage_content_length,
                    WORD message_source, WORD) {
    dbg_printf("\nstand-in %s %s len=%d src=%d ", rows[M].fnc, rows[M].code,
               message_length ? *message_length : 0, message_source);
    if (message_source != MSRC_FILE && standin_store)
        standin_store(M, message_buffer, messsage_content_length, message_source);
    return TRUE;
}

// A stand-in remove handler writes no clearing record.
template <WORD M> void standin_remove(const char *, char *, WORD) {
    dbg_printf("\nstand-in %s %s ", rows[M].rem, rows[M].code);
}

template <std::size_t... M> constexpr auto build_table(std::index_sequence<M...>) {
    return std::array<ZEBM_STRING, NUM_MSGTYPE>{
        ZEBM_STRING{rows[M].code, static_cast<WORD>(std::char_traits<char>::length(rows[M].code)),
                    static_cast<WORD>(M), rows[M].fnc ? &standin_create<M> : nullptr,
                    rows[M].rem ? &standin_remove<M> : nullptr}...};
}

// The code index compares the first bytes of its 4-byte keys. A try of n letters first asks
// for the code of exactly those letters (its key ends in a zero byte there), so that "QD"
// finds "QD" and not "QDN"; only then for any code that begins with them.
BOOL code_find(const char *name, WORD name_length, WORD *row) {
    if (ht_ZEBM_names == NULL_HASH_HDL || !name || name_length == 0 ||
        name_length > ZEBM_FNAME_SIZE)
        return FALSE;
    char key[ZEBM_FNAME_SIZE] = {};
    memcpy(key, name, name_length);
    ZEBM_USER_INDEX index = 0;
    if (name_length < ZEBM_FNAME_SIZE &&
        hash_ZEBM_get_index(ht_ZEBM_names, key, static_cast<WORD>(name_length + 1), &index)) {
        *row = index;
        return index < NUM_MSGTYPE;
    }
    if (!hash_ZEBM_get_index(ht_ZEBM_names, key, name_length, &index))
        return FALSE;
    *row = index;
    return index < NUM_MSGTYPE;
}

bool time_or_date_request(WORD row) {
    return row == MSGTYPE_QT || row == MSGTYPE_QY;
}

bool letters_present(const char *name, WORD name_length) {
    return name[0] != 0 && name[1] != 0 && (name_length != 3 || name[2] != 0);
}

// Up to n first bytes of an outside text for a debug line: printable, others as '.', and
// stopping at a NUL.
struct printable_text {
    char text[8];
};
printable_text printable(const char *name, WORD n) {
    printable_text p = {};
    for (WORD i = 0; i < n && i < sizeof p.text - 1 && name[i]; i++)
        p.text[i] = isprint(static_cast<unsigned char>(name[i])) ? name[i] : '.';
    return p;
}

} // namespace

constinit std::array<ZEBM_STRING, NUM_MSGTYPE> ZEBMStrings =
    build_table(std::make_index_sequence<NUM_MSGTYPE>{});
WORD ZEBMStrings_count = NUM_MSGTYPE;
BOOL ZEBMStrings_disable[NUM_MSGTYPE];
HASH_HDL ht_ZEBM_names = NULL_HASH_HDL;

ZEBM_CLASS ZEBM_class(WORD mtype) {
    return mtype < NUM_MSGTYPE ? rows[mtype].cls : ZEBM_CLASS::configuration;
}

ZEBM_CLASS ZEBM_record_class(WORD mtype, const char *body, WORD length) {
    ZEBM_CLASS cls = ZEBM_class(mtype);
    if (!body)
        return cls;
    auto begins = [&](std::string_view text) {
        return length >= text.size() && memcmp(body, text.data(), text.size()) == 0;
    };
    if (mtype == MSGTYPE_VC && begins(SYSTEM_VARIABLE_PREFIX))
        return ZEBM_CLASS::own;
    if (mtype == MSGTYPE_PI || mtype == MSGTYPE_PD) {
        // The owner is the first text, whole: "~WEBCONSOLE" and its NUL.
        if (begins(std::string_view(WEB_CONSOLE_OWNER, sizeof WEB_CONSOLE_OWNER)))
            return ZEBM_CLASS::rights;
        if (begins(std::string_view(CHANGEOVER_OWNER, sizeof CHANGEOVER_OWNER)))
            return ZEBM_CLASS::own;
    }
    return cls;
}

const char *ZEBM_class_name(ZEBM_CLASS cls) {
    switch (cls) {
    case ZEBM_CLASS::live:
        return "live state";
    case ZEBM_CLASS::configuration:
        return "configuration";
    case ZEBM_CLASS::identity:
        return "identity and partners";
    case ZEBM_CLASS::rights:
        return "rights and credentials";
    case ZEBM_CLASS::command:
        return "command";
    case ZEBM_CLASS::own:
        return "the unit's own state";
    }
    return "?";
}

const char *ZEBM_handler_name(WORD mtype) {
    return mtype < NUM_MSGTYPE && rows[mtype].fnc ? rows[mtype].fnc : "";
}

const char *ZEBM_remove_handler_name(WORD mtype) {
    return mtype < NUM_MSGTYPE && rows[mtype].rem ? rows[mtype].rem : "";
}

BOOL ZEBM_register(WORD mtype, ZEBM_CREATE fnc, ZEBM_REMOVE rem) {
    if (mtype >= NUM_MSGTYPE || (fnc && !rows[mtype].fnc) || (rem && !rows[mtype].rem)) {
        report_error(ERR_SOFTWARE, "ZEBM_register: no such handler slot");
        return FALSE;
    }
    if (fnc)
        ZEBMStrings[mtype].fnc = fnc;
    if (rem)
        ZEBMStrings[mtype].rem = rem;
    return TRUE;
}

void ZEBM_standin_store_register(ZEBM_STORE_FNC store) {
    standin_store = store;
}

BOOL ZEBM_insert(HASH_HDL handle, const char *name, WORD name_length, ZEBM_USER_INDEX user_index) {
    return hash_ZEBM_insert(handle, name, name_length, user_index, nullptr);
}

BOOL cfg_record_index_build() {
    recname_init(); // the key rules belong to the same vocabulary
    if (ht_ZEBM_names != NULL_HASH_HDL)
        return TRUE;
    HASH_HDL handle = hash_ZEBM_setup();
    if (handle == NULL_HASH_HDL)
        return FALSE;
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        const ZEBM_STRING &row = ZEBMStrings[m];
        if (!ZEBM_insert(handle, row.text, static_cast<WORD>(strlen(row.text)), m)) {
            report_error(ERR_WARNING, "");
            hash_ZEBM_remove(handle);
            return FALSE;
        }
    }
    ht_ZEBM_names = handle;
    return TRUE;
}

BOOL ZEBM_lookup3(const char *name, WORD name_length, ZEBM_CREATE *fptr, WORD *mtype_ptr) {
    WORD row = NUM_MSGTYPE;
    if (!code_find(name, name_length, &row))
        return FALSE;
    if (mtype_ptr)
        *mtype_ptr = row;
    const ZEBM_STRING &entry = ZEBMStrings[row];
    if (ZEBMStrings_disable[row]) {
        dbg_printf("\nZEBM_lookup3 %s mtype=%d disable=%d ", entry.text, row,
                   ZEBMStrings_disable[row]);
        return FALSE;
    }
    if (entry.length != name_length && !time_or_date_request(row)) {
        dbg_printf("\nSuspicious console msg prefix (1) name=%.3s len=%d,%d ",
                   printable(name, 3).text, name_length, entry.length);
        return FALSE;
    }
    if (!letters_present(name, name_length) && !time_or_date_request(row)) {
        dbg_printf("\nSuspicious console msg prefix (2) name=%.3s ", printable(name, 3).text);
        return FALSE;
    }
    message_type_count3[row]++;
    if (!entry.fnc) {
        // The code alone: the body may hold anything, a password or no end at all.
        dbg_printf("\nMessage type not supported %s-%d ", entry.text, row);
        return FALSE;
    }
    if (fptr)
        *fptr = entry.fnc;
    return TRUE;
}

WORD ZEBM_record_type(const char *record, WORD length, WORD *code_length, ZEBM_CREATE *fptr) {
    if (fptr)
        *fptr = nullptr;
    if (code_length)
        *code_length = 0;
    if (!record)
        return NUM_MSGTYPE;
    // A try meets only a code of its own length: "DR" followed by a NUL is not a three-letter
    // code, and "RCIx" is RCI, never a two-letter code that RCI begins with.
    for (WORD n : {WORD(3), WORD(2)}) {
        WORD row = NUM_MSGTYPE;
        if (length < n || !code_find(record, n, &row) || ZEBMStrings[row].length != n)
            continue;
        if (code_length)
            *code_length = n;
        if (!ZEBMStrings_disable[row] && fptr)
            *fptr = ZEBMStrings[row].fnc;
        return row;
    }
    return NUM_MSGTYPE;
}

BOOL ZEBM_lookup(const char *name, WORD name_length, ZEBM_CREATE *fptr) {
    return ZEBM_lookup3(name, name_length, fptr, nullptr);
}

BOOL ZEBM_lookup2(const char *name, WORD name_length, ZEBM_CREATE *fptr) {
    WORD row = NUM_MSGTYPE;
    if (!code_find(name, name_length, &row))
        return FALSE;
    const ZEBM_STRING &entry = ZEBMStrings[row];
    if (entry.length != name_length) {
        dbg_printf("\nSuspicious console msg prefix (1) name=%.3s ", printable(name, 3).text);
        return FALSE;
    }
    if (!letters_present(name, name_length)) {
        dbg_printf("\nSuspicious console msg prefix (2) name=%.3s ", printable(name, 3).text);
        return FALSE;
    }
    if (!entry.fnc) {
        dbg_printf("\nMessage type not supported %s ", entry.text);
        return FALSE;
    }
    if (fptr)
        *fptr = entry.fnc;
    return TRUE;
}

BOOL ZEBM_lookup4(const char *name, WORD name_length, WORD *mtype_ptr) {
    WORD row = NUM_MSGTYPE;
    BOOL found = code_find(name, name_length, &row);
    if (mtype_ptr)
        *mtype_ptr = found ? row : NUM_MSGTYPE;
    return found;
}

BOOL ZEBM_index(WORD mtype, ZEBM_CREATE *fnc1, ZEBM_REMOVE *fnc2) {
    if (mtype >= NUM_MSGTYPE) {
        report_error(ERR_FATAL, "ZEBM_index");
        return FALSE;
    }
    BOOL complete = TRUE;
    if (fnc1) {
        *fnc1 = ZEBMStrings[mtype].fnc;
        complete = complete && *fnc1;
    }
    if (fnc2) {
        *fnc2 = ZEBMStrings[mtype].rem;
        complete = complete && *fnc2;
    }
    return complete;
}
