// Signals: the signal pool and name index, the "DS" record that builds a signal from nothing,
// its removal record and its rebuilt text, the predefined sources of the "_PREDEF" router, and
// the connections that switcher readers, peer units and expressions make.
#include "tally/signal.h"

#include <algorithm>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "router/names.h"
#include "router/reference.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/trace.h"
#include "util/snprintf.h"
#include "util/strings.h"

HASH_HDL ht_signal_names = NULL_HASH_HDL;

namespace {

constexpr WORD ROUTER_NAME_MAX = ROUTER_NAME_SIZE - 1; // 20
constexpr WORD IO_NAME_MAX = IO_NAME_SIZE - 1;         // 80
constexpr WORD PREDEF_PRIORITY_MAX = 15;               // characters of the priority field
constexpr WORD PREDEF_PRIORITY_VALUE_MAX = 0xFF;       // two hexadecimal digits in "SN"
constexpr WORD REMOVE_BUFFER_SIZE = 1000;
constexpr WORD REMOVE_BUFFER_MIN = 52;

// The body of the largest "SN" record a predefined source can make: router name, input name,
// priority, two styles, short and long names with their terminators.
constexpr size_t PREDEF_SN_SIZE =
    (ROUTER_NAME_SIZE) + (IO_NAME_SIZE) + 2 + 1 + 1 + (IO_NAME_SIZE) + (IO_NAME_SIZE);

// The type characters of the "DS" record.
struct signal_type_entry {
    char code;
    SIGNAL_TYPE type;
};
constexpr signal_type_entry signal_types[] = {
    {'0', SIGT_OFFAIR},
    {'1', SIGT_PROGRAM},
    {'2', SIGT_PRESET},
};

bool type_of(char code, SIGNAL_TYPE *type) {
    char lower = static_cast<char>(tolower(static_cast<unsigned char>(code)));
    for (const signal_type_entry &e : signal_types)
        if (tolower(static_cast<unsigned char>(e.code)) == lower) {
            *type = e.type;
            return true;
        }
    return false;
}

char code_of(SIGNAL_TYPE type) {
    for (const signal_type_entry &e : signal_types)
        if (e.type == type)
            return e.code;
    return 0;
}

// Walks the fields of a record body without passing its content length.
struct body_walk {
    const char *body;
    WORD size;
    WORD at = 0;
    bool ok = true;
    // A text ended by a NUL inside the body; its length in *length.
    const char *text(WORD *length) {
        if (!ok || at >= size)
            return fail();
        const char *field = body + at;
        WORD n = strlen_d(field, 0, static_cast<size_t>(size - at));
        if (at + n >= size)
            return fail();
        at = static_cast<WORD>(at + n + 1);
        *length = n;
        return field;
    }
    const char *fixed(WORD count) {
        if (!ok || size - at < count)
            return fail();
        const char *field = body + at;
        at = static_cast<WORD>(at + count);
        return field;
    }
    const char *fail() {
        ok = false;
        return nullptr;
    }
};

// One destination pair of a record.
struct destination {
    const char *router;
    WORD router_length;
    const char *input;
    WORD input_length;
};

// The fields of a predefined source's list, each copied whole or refused.
struct predef_list {
    char short_name[IO_NAME_SIZE] = "";
    char long_name[IO_NAME_SIZE] = "";
    char styleA = 0;
    char styleB = 0;
    WORD priority = 0;
};

// Splits "short,long,A,B,priority"; false when a field exceeds its limit or the priority is
// not a decimal number that fits two hexadecimal digits.
bool predef_list_parse(const char *list, predef_list *out) {
    const char *fields[5] = {"", "", "", "", ""};
    WORD lengths[5] = {};
    const char *p = list ? list : "";
    for (int f = 0; f < 5; f++) {
        size_t n = strcspn(p, ",");
        fields[f] = p;
        if (n > 0xFFFF)
            return false;
        lengths[f] = static_cast<WORD>(n);
        p += n;
        if (*p != ',') {
            // Fields after the last one given stay empty.
            for (int g = f + 1; g < 5; g++)
                fields[g] = p;
            break;
        }
        p++;
    }
    if (lengths[0] > IO_NAME_MAX || lengths[1] > IO_NAME_MAX || lengths[4] > PREDEF_PRIORITY_MAX)
        return false;
    memcpy(out->short_name, fields[0], lengths[0]);
    out->short_name[lengths[0]] = 0;
    memcpy(out->long_name, fields[1], lengths[1]);
    out->long_name[lengths[1]] = 0;
    out->styleA = lengths[2] ? fields[2][0] : 0;
    out->styleB = lengths[3] ? fields[3][0] : 0;
    DWORD value = 0;
    for (WORD i = 0; i < lengths[4]; i++) {
        char c = fields[4][i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<DWORD>(c - '0');
        if (value > PREDEF_PRIORITY_VALUE_MAX)
            return false;
    }
    out->priority = static_cast<WORD>(value);
    return true;
}

QUEUE_START *signal_references(MEMIDX signal_index) {
    SIGNAL *s = signal_record(signal_index);
    return s ? &s->reference : nullptr;
}

// Takes every reference off the signal's list for which drop answers true, freeing each.
template <class F> void references_drop(MEMIDX signal_index, F drop) {
    reference_list_drop(signal_references, signal_index, drop);
}

// Calls each with a copy of every reference on the signal's list, in order; under gate_router.
template <class F> void references_each(MEMIDX signal_index, F each) {
    if (const SIGNAL *s = signal_record(signal_index))
        reference_list_walk(s->reference, [&](const REFERENCE &ref) {
            each(ref);
            return true;
        });
}

WORD destination_count(MEMIDX signal_index) {
    WORD count = 0;
    references_each(signal_index, [&](const REFERENCE &ref) {
        if (ref.type == REF_ROUTER_INPUT)
            count++;
    });
    return count;
}

// Appends bytes to a buffer of size bytes; false (nothing more written) when they do not fit.
struct appender {
    char *buffer;
    WORD size;
    WORD at = 0;
    bool ok = true;
    void bytes(const void *data, size_t n) {
        if (!ok || n > static_cast<size_t>(size - at)) {
            ok = false;
            return;
        }
        memcpy(buffer + at, data, n);
        at = static_cast<WORD>(at + n);
    }
    void text(const char *t) { bytes(t, strlen(t) + 1); } // with its NUL
    void byte(char c) { bytes(&c, 1); }
};

// Makes a destination input the signal's: it leaves any other signal first.
bool destination_connect(MEMIDX signal_index, MEMIDX router, MEMIDX input) {
    ROUTER_INPUT *in = router_input_record(input);
    if (!in)
        return false;
    if (in->source != NULL_MEMIDX && in->source != signal_index)
        signal_destination_disconnect(in->source, input);
    if ((in = router_input_record(input)) == nullptr)
        return false;
    bool fed_before = in->source != NULL_MEMIDX;
    in->source = signal_index;
    if (!fed_before)
        trace_router_feed_counted(in->router, 1);
    if (!signal_reference_insert(signal_index, input, REF_ROUTER_INPUT))
        return false;
    router_signal_process_create(router, input);
    return true;
}

// A signal named by a connection: found or created; a new one gets no source and no list.
MEMIDX connection_signal(const char *signal_name, bool *created) {
    MEMIDX index = NULL_MEMIDX;
    RETVAL rv = get_signal_index(signal_name, &index);
    if (created)
        *created = rv == RETVAL_CREATED;
    return rv == RETVAL_FAIL ? NULL_MEMIDX : index;
}

} // namespace

// ---- Start-up and lookup ----

BOOL signal_init() {
    router_lock lock;
    if (ht_signal_names == NULL_HASH_HDL)
        ht_signal_names = hash_signal_setup();
    return ht_signal_names != NULL_HASH_HDL ? TRUE : FALSE;
}

SIGNAL *signal_record(MEMIDX signal_index) {
    const ARRAY &a = array_info[atp_signal];
    if (signal_index == NULL_MEMIDX || signal_index >= a.num_element || !a.status ||
        a.status[signal_index] || !a.memory || a.element_size < sizeof(SIGNAL))
        return nullptr;
    return reinterpret_cast<SIGNAL *>(static_cast<BYTE *>(a.memory) +
                                      static_cast<size_t>(signal_index) * a.element_size);
}

void clear_signal(SIGNAL *signal) {
    if (!signal)
        return;
    memset(signal, 0, sizeof *signal);
    signal->router = NULL_MEMIDX;
    signal->output = NULL_MEMIDX;
    signal->onair = NULL_ONAIR;
    signal->type = SIGT_NULL;
    signal->reference.start = NULL_MEMIDX;
    signal->reference.end = NULL_MEMIDX;
    signal->name_loc = NULL_NAME_LOC;
}

RETVAL get_signal_index(const char *signal_name, MEMIDX *signal_index) {
    if (!signal_name || !signal_name[0] ||
        strlen_d(signal_name, 0, SIGNAL_NAME_SIZE) > SIGNAL_NAME_MAX) {
        report_error(ERR_WARNING, "");
        return RETVAL_FAIL;
    }
    router_lock lock;
    if (ht_signal_names == NULL_HASH_HDL) {
        report_error(ERR_SOFTWARE, "");
        return RETVAL_FAIL;
    }
    MEMIDX index = NULL_MEMIDX;
    if (hash_signal_get_index(ht_signal_names, signal_name, &index) && signal_record(index)) {
        if (signal_index)
            *signal_index = index;
        return RETVAL_FOUND;
    }
    if (array_info[atp_signal].element_size < sizeof(SIGNAL)) {
        report_error(ERR_SOFTWARE, "Signal record size not registered");
        return RETVAL_FAIL;
    }
    index = array_element_assign(atp_signal);
    if (index == NULL_MEMIDX)
        return RETVAL_FAIL; // the pool has reported
    clear_signal(signal_record(index));
    NAME_LOC loc = NULL_NAME_LOC;
    if (!hash_signal_insert(ht_signal_names, signal_name, index, &loc)) {
        array_element_delete(atp_signal, index);
        report_error(ERR_WARNING, "");
        return RETVAL_FAIL;
    }
    signal_record(index)->name_loc = loc;
    if (signal_index)
        *signal_index = index;
    return RETVAL_CREATED;
}

WORD get_signal_name2(char *name, WORD name_length, MEMIDX signal_index) {
    if (!name || name_length == 0)
        return 0;
    name[0] = 0;
    router_lock lock;
    const SIGNAL *s = signal_record(signal_index);
    if (!s || s->name_loc == NULL_NAME_LOC || ht_signal_names == NULL_HASH_HDL)
        return 0;
    char whole[SIGNAL_NAME_SIZE] = "";
    hash_signal_get_name(ht_signal_names, whole, SIGNAL_NAME_MAX, s->name_loc);
    return strncopy_d(name, whole, name_length - 1, 0, sizeof whole);
}

BOOL get_signal_name(char *name, WORD name_length, MEMIDX signal_index) {
    return get_signal_name2(name, name_length, signal_index) > 0 ? TRUE : FALSE;
}

WORD signal_hook_name(char *buffer, WORD size, MEMIDX signal_index) {
    return get_signal_name2(buffer, size, signal_index);
}

MEMIDX signal_source(MEMIDX input_index) {
    router_lock lock;
    const ROUTER_INPUT *in = router_input_record(input_index);
    if (!in || in->source == NULL_MEMIDX)
        return NULL_MEMIDX;
    const SIGNAL *s = signal_record(in->source);
    return s ? s->output : NULL_MEMIDX;
}

// ---- References and removal ----

BOOL signal_reference_insert(MEMIDX signal_index, MEMIDX index, REFERENCE_TYPE type) {
    router_lock lock;
    return reference_list_append(signal_references, signal_index, index, type);
}

void signal_source_disconnect(MEMIDX signal_index) {
    router_lock lock;
    if (SIGNAL *s = signal_record(signal_index)) {
        s->router = NULL_MEMIDX;
        s->output = NULL_MEMIDX;
    }
}

void signal_destination_disconnect(MEMIDX signal_index, MEMIDX router_input) {
    if (signal_index == NULL_MEMIDX) {
        report_error(ERR_SOFTWARE, "null signal");
        return;
    }
    router_lock lock;
    references_drop(signal_index, [&](const REFERENCE &ref) {
        if (ref.type != REF_ROUTER_INPUT ||
            (router_input != NULL_MEMIDX && ref.index != router_input))
            return false;
        // An input taken over by another signal keeps its new source.
        ROUTER_INPUT *in = router_input_record(ref.index);
        if (in && in->source == signal_index) {
            in->source = NULL_MEMIDX;
            trace_router_feed_counted(in->router, -1);
        }
        return true;
    });
}

void signal_output_delete(MEMIDX output_index) {
    if (output_index == NULL_MEMIDX)
        return;
    router_lock lock;
    for (MEMIDX index = 0; index < array_info[atp_signal].num_element; index++) {
        SIGNAL *s = signal_record(index);
        if (!s || s->output != output_index)
            continue;
        MEMIDX router = s->router;
        s->router = NULL_MEMIDX;
        s->output = NULL_MEMIDX;
        if (router != NULL_MEMIDX)
            router_reference_delete(router, index, REF_SIGNAL);
        // What shows a destination's source is evaluated again: it has none now.
        references_each(index, [](const REFERENCE &ref) {
            if (ref.type == REF_ROUTER_INPUT)
                router_change_list_update(ref.index, TIOBJ_RIN);
        });
    }
}

void signal_onair_reference_delete(MEMIDX signal_index, WORD onair) {
    router_lock lock;
    SIGNAL *s = signal_record(signal_index);
    if (!s)
        return;
    WORD pool = s->type == SIGT_PRESET ? 1 : 0;
    references_drop(signal_index, [&](const REFERENCE &ref) {
        return ref.type == REF_ONAIR && ref.index == onair;
    });
    onair_output_delete(pool, onair, signal_index);
    if ((s = signal_record(signal_index)) != nullptr)
        s->onair = NULL_ONAIR;
}

void signal_remove(MEMIDX signal_index) {
    router_lock lock;
    SIGNAL *s = signal_record(signal_index);
    if (!s)
        return;
    s->output = NULL_MEMIDX;
    if (s->router != NULL_MEMIDX) {
        MEMIDX router = s->router;
        router_reference_delete(router, signal_index, REF_SIGNAL);
        if ((s = signal_record(signal_index)) == nullptr)
            return;
        s->router = NULL_MEMIDX;
    }
    signal_destination_disconnect(signal_index, NULL_MEMIDX);
    if ((s = signal_record(signal_index)) != nullptr && s->onair != NULL_ONAIR)
        signal_onair_reference_delete(signal_index, s->onair);
    // Whatever is left on the list goes with the signal.
    references_drop(signal_index, [](const REFERENCE &) { return true; });
    if ((s = signal_record(signal_index)) == nullptr)
        return;
    if (s->name_loc != NULL_NAME_LOC && ht_signal_names != NULL_HASH_HDL) {
        WORD loc = s->name_loc;
        hash_signal_delete_by_index(ht_signal_names, &loc);
    }
    array_element_delete(atp_signal, signal_index);
}

// ---- The predefined source ----

MEMIDX signal_source_create(const char *source_router, const char *source_name) {
    if (!source_router || strcmp(source_router, default_router_name) != 0)
        return NULL_MEMIDX;
    predef_list list;
    if (!predef_list_parse(source_name, &list) || !list.short_name[0])
        return NULL_MEMIDX;
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index(default_router_name, &router) == RETVAL_FAIL)
        return NULL_MEMIDX;
    MEMIDX output = create_router_output(router, list.short_name, NT_SECONDARY, OPT_SWITCH,
                                         CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
    if (output == NULL_MEMIDX)
        return NULL_MEMIDX;
    MEMIDX input =
        create_router_input(router, list.short_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    if (input == NULL_MEMIDX)
        return output;
    // The predefined output always shows its own input.
    router_update2(router, output, NT_SECONDARY, TRUE, FALSE, 1, list.short_name);
    if (!router_input_name_configured(router, input)) {
        char record[PREDEF_SN_SIZE];
        appender sn{record, static_cast<WORD>(sizeof record)};
        char priority[8];
        MySnprintf(priority, sizeof priority, "%02x", list.priority);
        sn.text(default_router_name);
        sn.text(list.short_name);
        sn.bytes(priority, 2);
        sn.byte(list.styleA);
        sn.byte(list.styleB);
        sn.text(list.short_name);
        sn.text(list.long_name);
        if (sn.ok)
            router_input_name(record, nullptr, sn.at, MSRC_FILE, 255);
        else
            report_error(ERR_SOFTWARE, "");
    }
    return output;
}

// ---- The "DS" record ----

BOOL _signal_create(char *message_buffer, WORD *length, WORD messsage_content_length,
                    WORD message_source, WORD message_priority) {
    (void)message_priority;
    body_walk walk{message_buffer, message_buffer ? messsage_content_length : WORD(0)};
    WORD name_length = 0, srouter_length = 0, soutput_length = 0;
    const char *signal_name = walk.text(&name_length);
    const char *type_code = walk.fixed(1);
    const char *count_text = walk.fixed(3);
    DWORD count = 0;
    if (walk.ok && !ascii_hex_to_long2(count_text, 3, &count))
        walk.fail();
    const char *srouter = walk.text(&srouter_length);
    const char *soutput = walk.text(&soutput_length);
    // Destinations: every pair is read and checked before the record is looked at further.
    const WORD pairs_at = walk.at;
    bool names_ok = true;
    for (DWORD i = 0; walk.ok && i < count; i++) {
        destination d{};
        d.router = walk.text(&d.router_length);
        d.input = walk.text(&d.input_length);
        if (walk.ok && (d.router_length > ROUTER_NAME_MAX || d.input_length > IO_NAME_MAX))
            names_ok = false;
    }
    if (!walk.ok)
        return cfg_record_refuse("the record ends before its fields");
    if (length)
        *length = walk.at;
    if (!names_ok)
        return cfg_record_refuse("a destination's router name is longer than 20 or its input name "
                                 "longer than 80 characters");
    if (!debug_flag[1])
        return TRUE;
    if (name_length > SIGNAL_NAME_MAX || name_length == 0)
        return cfg_record_refuse("signal name empty or longer than 40 characters");
    SIGNAL_TYPE type = SIGT_NULL;
    if (!type_of(type_code[0], &type))
        return cfg_record_refuse("no such signal type");
    bool removal = srouter_length == 0 || soutput_length == 0;
    bool predefined = !removal && strcmp(srouter, default_router_name) == 0;
    // A source that could never be made is refused before anything changes.
    predef_list list;
    if (predefined ? !predef_list_parse(soutput, &list) || !list.short_name[0]
                   : !removal && (srouter_length > ROUTER_NAME_MAX || soutput_length > IO_NAME_MAX))
        return cfg_record_refuse("its source can never be made");

    MEMIDX index = NULL_MEMIDX;
    RETVAL rv = get_signal_index(signal_name, &index);
    if (rv == RETVAL_FAIL)
        return cfg_record_refuse("no room for another signal");
    bool existed = rv == RETVAL_FOUND;

    // Kept only once the signal is built, and only when it differs from what it was built from.
    bool store = !removal && length && message_source != MSRC_INTERNAL &&
                 message_source != MSRC_EXTERNAL && message_source != MSRC_GCF;
    if (store && existed) {
        router_lock lock;
        const SIGNAL *s = signal_record(index);
        if (s && s->msg_copy.length == walk.at &&
            memcmp(s->msg_copy.text, message_buffer, std::min<WORD>(walk.at, MSG_COPY_SIZE)) == 0)
            store = false;
    }

    if (removal) {
        router_signal_process_delete(index);
        signal_remove(index);
        if (length)
            cfg_delete(MSGTYPE_DS, message_buffer, walk.at);
        return TRUE;
    }

    char output_name[IO_NAME_SIZE] = "";
    bool source_ok = true;
    if (predefined) {
        if (signal_source_create(srouter, soutput) != NULL_MEMIDX)
            strncopy(output_name, list.short_name, IO_NAME_MAX);
        else
            source_ok = false;
    } else {
        strncopy(output_name, soutput, IO_NAME_MAX);
    }

    // A record that fails has removed its signal: the stored record goes with it, as with a
    // removal record, so a restart does not bring back a signal that no longer runs. The
    // record files themselves are never changed by their own load.
    auto forget_stored = [&] {
        if (length && message_source != MSRC_FILE)
            cfg_delete(MSGTYPE_DS, message_buffer, walk.at);
    };

    // A record always rebuilds its signal from nothing.
    if (existed) {
        signal_remove(index);
        if (get_signal_index(signal_name, &index) == RETVAL_FAIL) {
            forget_stored();
            return cfg_record_refuse("no room for another signal");
        }
    }

    BOOL outcome = FALSE;
    const char *why = "no destination";
    {
        router_lock lock;
        router_signal_process_start();
        SIGNAL *s = signal_record(index);
        if (s) {
            WORD kept = std::min<WORD>(walk.at, MSG_COPY_SIZE);
            memset(s->msg_copy.text, 0, sizeof s->msg_copy.text);
            memcpy(s->msg_copy.text, message_buffer, kept);
            s->msg_copy.length = walk.at;
            s->type = type;
        }
        MEMIDX router = NULL_MEMIDX, output = NULL_MEMIDX;
        if (!source_ok)
            why = "its source can never be made";
        if (source_ok && get_router_index(srouter, &router) == RETVAL_FAIL) {
            why = "its source router is not defined";
            source_ok = false;
        }
        if (source_ok &&
            (output = find_router_output(router, output_name, TRUE, FALSE)) == NULL_MEMIDX) {
            why = "its source output is not defined";
            source_ok = false;
        }
        if (source_ok && (s = signal_record(index)) != nullptr) {
            router_reference_insert(router, index, REF_SIGNAL);
            s = signal_record(index);
            s->router = router;
            s->output = output;
            if (type == SIGT_PROGRAM || type == SIGT_PRESET) {
                WORD bit = NULL_ONAIR;
                if (onair_output_assign(type == SIGT_PRESET ? 1 : 0, &bit, index)) {
                    signal_reference_insert(index, bit, REF_ONAIR);
                    if ((s = signal_record(index)) != nullptr)
                        s->onair = bit;
                }
                router_output_set_status_required(output, TRUE);
            }
            // Each pair's outcome replaces the one before: the last pair decides.
            outcome = TRUE;
            body_walk pairs{message_buffer, walk.at, pairs_at};
            for (DWORD i = 0; i < count; i++) {
                destination d{};
                d.router = pairs.text(&d.router_length);
                d.input = pairs.text(&d.input_length);
                MEMIDX drouter = NULL_MEMIDX;
                if (get_router_index(d.router, &drouter) == RETVAL_FAIL) {
                    why = "a destination router is not defined";
                    outcome = FALSE;
                    continue;
                }
                MEMIDX input = find_router_input3(drouter, d.input, TRUE, TRUE, FALSE);
                if (input == NULL_MEMIDX) {
                    why = "a destination input is not defined";
                    outcome = FALSE;
                    continue;
                }
                outcome = destination_connect(index, drouter, input) ? TRUE : FALSE;
                if (!outcome)
                    why = "a destination cannot be connected";
            }
        }
        if (outcome) {
            router_signal_process_end();
        } else {
            signal_remove(index);
            router_signal_process_error();
        }
    }
    if (outcome && store)
        cfg_store(MSGTYPE_DS, message_buffer, walk.at, message_source);
    if (!outcome) {
        forget_stored();
        return cfg_record_refuse(why);
    }
    return outcome;
}

void signal_message_remove(const char *name, char *message_buffer, WORD message_buffer_length) {
    char own[REMOVE_BUFFER_SIZE];
    char *buffer = message_buffer;
    WORD size = message_buffer_length;
    if (!buffer) {
        buffer = own;
        size = sizeof own;
    }
    if (size < REMOVE_BUFFER_MIN) {
        report_error(ERR_FATAL, "");
        return;
    }
    const char *n = name ? name : "";
    int written = MySnprintf(buffer, size, "%s%c%d%03x%c%c%c%c", n, 0, 0, 0, 0, 0, 0, 0);
    if (message_buffer || written <= 0)
        return;
    WORD length = static_cast<WORD>(std::min<int>(written, size));
    _signal_create(buffer, &length, length, MSRC_GCF, 255);
}

WORD build_signal_definition_message(MEMIDX io_index, char *buffer, WORD buffersize) {
    if (!buffer || buffersize < 2) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    appender out{buffer, buffersize};
    out.bytes("DS", 2);
    char name[SIGNAL_NAME_SIZE] = "";
    if (!get_signal_name(name, sizeof name, io_index)) {
        buffer[std::min<WORD>(out.at, buffersize - 1)] = 0;
        return out.at;
    }
    router_lock lock;
    const SIGNAL *s = signal_record(io_index);
    char srouter[ROUTER_NAME_SIZE] = "", soutput[IO_NAME_SIZE] = "";
    if (s && s->router != NULL_MEMIDX)
        get_router_name(srouter, sizeof srouter, s->router);
    if (s && s->output != NULL_MEMIDX)
        router_output_ident_name(s->output, soutput, sizeof soutput);
    WORD count = destination_count(io_index);
    if (!s || !srouter[0] || !soutput[0] || s->reference.start == NULL_MEMIDX) {
        if (out.at < buffersize)
            buffer[out.at] = 0;
        return out.at;
    }
    // A signal made by a connection has no record type: it is written as "DS" alone.
    char code = code_of(s->type);
    if (!code) {
        if (out.at < buffersize)
            buffer[out.at] = 0;
        return out.at;
    }
    char head[8];
    MySnprintf(head, sizeof head, "%c%03x", code, count);
    out.text(name);
    out.bytes(head, 4);
    out.text(srouter);
    out.text(soutput);
    reference_list_walk(s->reference, [&](const REFERENCE &ref) {
        if (ref.type == REF_ROUTER_INPUT) {
            const ROUTER_INPUT *in = router_input_record(ref.index);
            char drouter[ROUTER_NAME_SIZE] = "", dinput[IO_NAME_SIZE] = "";
            if (in)
                get_router_name(drouter, sizeof drouter, in->router);
            router_input_ident_name(ref.index, dinput, sizeof dinput);
            out.text(drouter);
            out.text(dinput);
        }
        return out.ok;
    });
    if (!out.ok) {
        // A definition that does not fit is not written in part.
        buffer[0] = 0;
        return 0;
    }
    if (out.at < buffersize)
        buffer[out.at] = 0;
    return out.at;
}

// ---- Connections ----

void signal_connect_by_index(const char *signal_name, MEMIDX srouter_index, MEMIDX output_index,
                             MEMIDX input_index) {
    router_lock lock;
    MEMIDX index = connection_signal(signal_name, nullptr);
    if (index == NULL_MEMIDX || !router_input_record(input_index))
        return;
    if (SIGNAL *s = signal_record(index)) {
        s->router = srouter_index;
        s->output = output_index;
    }
    MEMIDX drouter = router_input_record(input_index)->router;
    destination_connect(index, drouter, input_index);
}

void signal_disconnect_by_index(const char *signal_name, MEMIDX input_index) {
    router_lock lock;
    bool created = false;
    MEMIDX index = connection_signal(signal_name, &created);
    if (index == NULL_MEMIDX || created)
        return;
    signal_source_disconnect(index);
    signal_destination_disconnect(index, input_index);
}

// The destination input of a connection: its secondary name, else its primary name, else a
// new input under the secondary name; NULL_MEMIDX when none can be made. Under gate_router.
static MEMIDX connection_input(MEMIDX dr, const char *dinput) {
    MEMIDX input = get_router_input_index(dr, dinput, NT_SECONDARY);
    if (input == NULL_MEMIDX)
        input = get_router_input_index(dr, dinput, NT_PRIMARY);
    if (input == NULL_MEMIDX)
        input = create_router_input4(dr, dinput, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX, FALSE,
                                     NULL_MEMIDX, 0);
    return input;
}

void signal_connect(const char *signal_name, const char *srouter, const char *soutput,
                    WORD sname_type, const char *drouter, const char *dinput, WORD dname_type) {
    (void)sname_type;
    (void)dname_type;
    router_lock lock;
    MEMIDX sr = NULL_MEMIDX, dr = NULL_MEMIDX;
    if (!find_router_index(srouter, &sr) || !find_router_index(drouter, &dr))
        return;
    MEMIDX output = get_router_output_index(sr, soutput, NT_SECONDARY);
    if (output == NULL_MEMIDX)
        output = get_router_output_index(sr, soutput, NT_PRIMARY);
    if (output == NULL_MEMIDX)
        return;
    MEMIDX input = connection_input(dr, dinput);
    if (input == NULL_MEMIDX)
        return;
    signal_connect_by_index(signal_name, sr, output, input);
}

void signal_connect2(const char *signal_name, const char *srouter, const char *soutput,
                     const char *drouter, const char *dinput, BOOL create, MEMIDX *signal_index,
                     MEMIDX *srouter_index, MEMIDX *output_index) {
    (void)create;
    if (!signal_index || !srouter_index || !output_index)
        return;
    router_lock lock;
    if (signal_name) {
        *signal_index = connection_signal(signal_name, nullptr);
        *srouter_index = NULL_MEMIDX;
        *output_index = NULL_MEMIDX;
        if (*signal_index == NULL_MEMIDX)
            return;
        signal_destination_disconnect(*signal_index, NULL_MEMIDX);
        if (!srouter || !find_router_index(srouter, srouter_index)) {
            *srouter_index = NULL_MEMIDX;
            return;
        }
        MEMIDX output = get_router_output_index(*srouter_index, soutput, NT_SECONDARY);
        if (output == NULL_MEMIDX)
            output = get_router_output_index(*srouter_index, soutput, NT_PRIMARY);
        if (output == NULL_MEMIDX)
            output = create_router_output(*srouter_index, soutput, NT_SECONDARY, OPT_MIXER,
                                          CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        if (output == NULL_MEMIDX)
            return;
        *output_index = output;
        if (SIGNAL *s = signal_record(*signal_index)) {
            s->router = *srouter_index;
            s->output = output;
        }
    }
    if (*signal_index == NULL_MEMIDX || !drouter || !drouter[0] || !dinput || !dinput[0])
        return;
    MEMIDX dr = NULL_MEMIDX;
    if (!find_router_index(drouter, &dr))
        return;
    MEMIDX input = connection_input(dr, dinput);
    if (input == NULL_MEMIDX)
        return;
    char name[SIGNAL_NAME_SIZE] = "";
    if (get_signal_name(name, sizeof name, *signal_index))
        signal_connect_by_index(name, *srouter_index, *output_index, input);
}

void signal_disconnect(const char *signal_name, const char *drouter, const char *dinput,
                       WORD dname_type) {
    router_lock lock;
    bool created = false;
    MEMIDX index = connection_signal(signal_name, &created);
    if (index == NULL_MEMIDX || created)
        return;
    MEMIDX input = NULL_MEMIDX;
    if (drouter && drouter[0] && dinput && dinput[0]) {
        MEMIDX dr = NULL_MEMIDX;
        if (!find_router_index(drouter, &dr))
            return;
        input = get_router_input_index(dr, dinput, dname_type);
        if (input == NULL_MEMIDX)
            return;
    }
    signal_destination_disconnect(index, input);
    signal_source_disconnect(index);
}

DWORD signal_flag_update(const char *signal_name, DWORD mask, DWORD value) {
    router_lock lock;
    MEMIDX index = connection_signal(signal_name, nullptr);
    SIGNAL *s = signal_record(index);
    if (!s)
        return 0xFFFFFFFF;
    DWORD previous = s->flags;
    s->flags = (s->flags & ~mask) | value;
    return previous;
}
