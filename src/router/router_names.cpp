// Display names of router inputs and outputs: the "SN" and "DN" records with the name priorities
// that decide which writer wins, the conditional setters through which drivers report names,
// the name events that reach drivers and panels, and the style characters of records and
// expressions. Inputs and outputs share one implementation over the traits of their kind.
#include "router/names.h"

#include <array>
#include <cctype>
#include <cstring>
#include <type_traits>

#include "cfg/cfgbuf.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "comm/devsetup.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "router/forms.h"
#include "router/ionames.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"

// ---- Style characters ----

const DISPLAY_STYLE_ENTRY display_styles[] = {{"0", DS_PRIMARY},
                                              {"1", DS_SECONDARY},
                                              {"2", DS_SHORT},
                                              {"3", DS_LONG},
                                              {"A", DS_STYLEA},
                                              {"B", DS_STYLEB},
                                              {"a", DS_STYLEA},
                                              {"b", DS_STYLEB},
                                              {"C", DS_TLYAREA1},
                                              {"D", DS_TLYAREA1 + 1},
                                              {"E", DS_TLYAREA1 + 2},
                                              {"F", DS_TLYAREA1 + 3},
                                              {"G", DS_TLYAREA1 + 4},
                                              {"H", DS_TLYAREA1 + 5},
                                              {"I", DS_TLYAREA1 + 6},
                                              {"J", DS_TLYAREA8},
                                              {"c", DS_TLYAREA1},
                                              {"d", DS_TLYAREA1 + 1},
                                              {"e", DS_TLYAREA1 + 2},
                                              {"f", DS_TLYAREA1 + 3},
                                              {"g", DS_TLYAREA1 + 4},
                                              {"h", DS_TLYAREA1 + 5},
                                              {"i", DS_TLYAREA1 + 6},
                                              {"j", DS_TLYAREA8},
                                              {nullptr, 0}};

namespace {

constexpr STYLE NO_STYLE = 0xFFFF;

STYLE style_of(const char *text) {
    if (!text || !text[0])
        return NO_STYLE;
    int wanted = tolower(static_cast<unsigned char>(text[0]));
    for (const DISPLAY_STYLE_ENTRY *entry = display_styles; entry->text; entry++)
        if (tolower(static_cast<unsigned char>(entry->text[0])) == wanted)
            return entry->style;
    return NO_STYLE;
}

const char *style_code_of(STYLE style) {
    for (const DISPLAY_STYLE_ENTRY *entry = display_styles; entry->text; entry++)
        if (entry->style == style)
            return entry->text;
    return "0";
}

} // namespace

STYLE get_router_input_style(const char *text) {
    return style_of(text);
}

STYLE get_router_output_style(const char *text) {
    return style_of(text);
}

const char *get_router_input_style_code(STYLE style) {
    return style_code_of(style);
}

const char *get_router_output_style_code(STYLE style) {
    return style_code_of(style);
}

// ---- Walking record bodies ----

record_walk::result record_walk::text(WORD limit, const char **field) {
    size_t left = at < size ? size - at : 0;
    WORD n = strlen_d(body + at, 0, left < size_t(limit) + 1 ? left : size_t(limit) + 1);
    if (n > limit)
        return FIELD_TOO_LONG;
    if (n >= left)
        return FIELD_SHORT;
    *field = body + at;
    at += n + 1;
    return FIELD_OK;
}

record_walk::result record_walk::fixed(WORD count, const char **field) {
    if (at > size || size - at < count)
        return FIELD_SHORT;
    *field = body + at;
    at += count;
    return FIELD_OK;
}

record_walk::result record_walk::priority(const char **field) {
    result r = fixed(2, field);
    if (r == FIELD_OK && (hex_value((*field)[0]) < 0 || hex_value((*field)[1]) < 0))
        return FIELD_NOT_HEX;
    return r;
}

bool record_walk::refused(result r, const char *code) {
    if (r == FIELD_OK)
        return false;
    const char *what = r == FIELD_TOO_LONG  ? "string too long"
                       : r == FIELD_NOT_HEX ? "priority not two hex digits"
                                            : "ends early";
    char text[60];
    MySnprintf(text, sizeof text, "%s message %s", code, what);
    cfg_record_refuse(text);
    return true;
}

bool ionames::holds_control_byte(const char *text) {
    for (const char *p = text; p && *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return true;
    return false;
}

bool ionames::display_name_copy(char *field, const char *text) {
    WORD n = _strnlen(text, IO_NAME_MAX);
    bool changed = strncmp(field, text, n) != 0 || field[n] != 0;
    memmove(field, text, n);
    field[n] = 0;
    return changed;
}

bool ionames::name_fields_fit(const char *code, const char *router_name,
                              std::initializer_list<const char *> names) {
    char text[160];
    WORD router_length = _strnlen(router_name, ROUTER_NAME_MAX + 1);
    if (router_length == 0) {
        MySnprintf(text, sizeof text, "%s record without a router name", code);
        return cfg_record_refuse(text);
    }
    if (router_length > ROUTER_NAME_MAX) {
        dbf_printf("\nrouter name size %d", int(_strnlen(router_name, 1000)));
        MySnprintf(text, sizeof text, "%s router name too long: %.20s...", code, router_name);
        return cfg_record_refuse(text);
    }
    for (const char *name : names) {
        if (name && _strnlen(name, IO_NAME_MAX + 1) > IO_NAME_MAX) {
            MySnprintf(text, sizeof text, "%s name too long: %.80s...", code, name);
            return cfg_record_refuse(text);
        }
    }
    return true;
}

namespace {

using ionames::display_name_copy;
using ionames::IO_NAME_MAX;
using ionames::ROUTER_NAME_MAX;

constexpr size_t SNDN_BODY_MAX = 268; // one less than the record's slot
constexpr WORD NAME_PRIORITY_ANY = 0xFF;

WORD hex2(const char *text) {
    return text ? ascii_hex_to_int(text, 2) : 0;
}

// The traits of the two kinds: which record, records, events and lookups each uses.
struct input_kind : ionames::input_traits {
    static constexpr WORD msgtype = MSGTYPE_SN;
    static constexpr const char *code = "SN";
    static constexpr WORD evt_name = OUTEVT_INAME;
    static constexpr WORD evt_override = OUTEVT_IOVRCHG;
    static constexpr WORD evt_delete = OUTEVT_IDELETE;
    static constexpr WORD evt_update = OUTEVT_IUPDATE;
    static constexpr WORD evt_style_a = INPEVT_STLYACHG;
    static constexpr WORD evt_style_b = INPEVT_STLYBCHG;
    static constexpr WORD evt_refresh = INAME_REFRESH;
    static constexpr WORD evt_changed = INAME_CHANGE;
    static BOOL always_created(MEMIDX router) { return router_input_always_created(router); }
    // A record that names something creates it, whatever the fixed-input rule says.
    static MEMIDX find(MEMIDX router, const char *name, bool create) {
        return create ? find_router_input3(router, name, TRUE, TRUE, TRUE)
                      : find_router_input(router, name, FALSE, FALSE);
    }
    static BOOL handler(char *message, WORD *length, WORD content_length, WORD source,
                        WORD priority) {
        return router_input_name(message, length, content_length, source, priority);
    }
};

struct output_kind : ionames::output_traits {
    static constexpr WORD msgtype = MSGTYPE_DN;
    static constexpr const char *code = "DN";
    static constexpr WORD evt_name = OUTEVT_ONAME;
    static constexpr WORD evt_override = OUTEVT_OOVRCHG;
    static constexpr WORD evt_delete = OUTEVT_ODELETE;
    static constexpr WORD evt_update = OUTEVT_OUPDATE;
    static constexpr WORD evt_style_a = OUTEVT_STLYACHG;
    static constexpr WORD evt_style_b = OUTEVT_STLYBCHG;
    static constexpr WORD evt_refresh = ONAME_REFRESH;
    static constexpr WORD evt_changed = ONAME_CHANGE;
    static BOOL always_created(MEMIDX router) { return router_output_always_created(router); }
    // Outputs are always looked up as subscribed: a name record makes their status required.
    static MEMIDX find(MEMIDX router, const char *name, bool create) {
        return create ? find_router_output3(router, name, TRUE, TRUE, TRUE)
                      : find_router_output(router, name, FALSE, TRUE);
    }
    static BOOL handler(char *message, WORD *length, WORD content_length, WORD source,
                        WORD priority) {
        return router_output_name(message, length, content_length, source, priority);
    }
};

// ---- Events ----

template <class K> void io_event(MEMIDX router, MEMIDX index, WORD event) {
    router_lock lock;
    router_event(router, index, event);
}

template <class K> void name_updated(MEMIDX index) {
    router_lock lock;
    typename K::record_t *rec = K::record(index);
    if (!rec)
        return;
    MEMIDX router = rec->router;
    if (!router_in_use(router)) {
        report_error(ERR_FATAL, "router input or output without its router");
        return;
    }
    router_event(router, index, K::evt_changed);
    router_hooks.qem_rd_update(router, K::evt_changed);
}

template <class K> void style_change(MEMIDX router, MEMIDX index, BOOL a, BOOL b) {
    router_lock lock;
    if (a)
        router_event(router, index, K::evt_style_a);
    if (b)
        router_event(router, index, K::evt_style_b);
}

// ---- Which names a record may set ----

bool priority_accepts(WORD incoming, WORD stored) {
    if (incoming == 0 && stored == 0)
        return true;
    if (incoming == NAME_PRIORITY_ANY || stored == NAME_PRIORITY_ANY || stored == 0)
        return true;
    if (incoming == 0)
        return false;
    return incoming <= stored; // a lower number is the stronger priority
}

template <class K>
WORD name_accept(MEMIDX, MEMIDX index, const char *short_priority, const char *long_priority) {
    router_lock lock;
    typename K::record_t *rec = K::record(index);
    if (!rec)
        return 0;
    WORD mask = 0;
    if (priority_accepts(hex2(short_priority), rec->name_priority[0]))
        mask |= 0x1;
    if (priority_accepts(hex2(long_priority), rec->name_priority[1]))
        mask |= 0x2;
    return mask;
}

// ---- Applying one "SN" / "DN" record ----

template <class K>
BOOL apply_name(const char *router_name, const char *io_name, const char *priority_text,
                const char *styleA_text, const char *styleB_text, const char *short_in,
                const char *long_in, const char *short_priority, const char *long_priority,
                BOOL *change, BOOL *del) {
    if (!debug_flag[1])
        return TRUE;
    if (change)
        *change = FALSE;
    if (del)
        *del = FALSE;
    if (!router_name || !io_name)
        return cfg_record_refuse("name record without router or name");
    if (!ionames::name_fields_fit(K::code, router_name, {io_name, short_in, long_in}))
        return FALSE;
    // Names that find routers, inputs and outputs (and name files and index keys) are text.
    if (ionames::holds_control_byte(router_name) || ionames::holds_control_byte(io_name)) {
        char text[60];
        MySnprintf(text, sizeof text, "%s message name holds a control byte", K::code);
        return cfg_record_refuse(text);
    }
    MEMIDX router = NULL_MEMIDX;
    const char *why = "";
    if (router_index_get(router_name, &router, &why) == RETVAL_FAIL) {
        char text[96];
        MySnprintf(text, sizeof text, "%s record: router %s cannot be had: %s", K::code,
                   router_name, why);
        return cfg_record_refuse(text);
    }

    // Names that only repeat the bare identity name carry nothing of their own; both alike
    // still configure the names, as empty.
    char bare[IO_NAME_SIZE];
    extract_ioname(bare, sizeof bare, io_name);
    char short_name[IO_NAME_SIZE] = {}, long_name[IO_NAME_SIZE] = {};
    display_name_copy(short_name, short_in ? short_in : "");
    display_name_copy(long_name, long_in ? long_in : "");
    bool short_given = short_name[0] != 0, long_given = long_name[0] != 0;
    if (!K::always_created(router) && (short_given || long_given)) {
        bool short_bare = strcmp(short_name, bare) == 0;
        bool long_bare = strcmp(long_name, bare) == 0;
        if (short_bare && long_bare) {
            short_name[0] = long_name[0] = 0;
        } else if ((!long_given && short_bare) || (!short_given && long_bare)) {
            short_name[0] = long_name[0] = 0;
            short_given = long_given = false;
        }
    }
    bool carries_names = short_given || long_given;
    WORD priority = hex2(priority_text);
    WORD new_priority[2] = {hex2(short_priority), hex2(long_priority)};

    MEMIDX index = NULL_MEMIDX;
    bool changed = false, override = false, text_changed = false, cfgd_changed = false;
    bool a_changed = false, b_changed = false;
    {
        router_lock lock;
        bool create = K::always_created(router) || carries_names || priority != 0;
        index = K::find(router, io_name, create);
        // Names to delete of one that is not there: nothing to do. One that could not be made
        // refuses the record.
        if (index == NULL_MEMIDX && !create)
            return TRUE;
        if (index == NULL_MEMIDX)
            return cfg_record_refuse(K::output ? "the output could not be made"
                                               : "the input could not be made");

        WORD accept = name_accept<K>(router, index, short_priority, long_priority);
        STYLE styleA = style_of(styleA_text);
        STYLE styleB = style_of(styleB_text);
        if (styleA == NO_STYLE)
            styleA = DS_LONG;
        if (styleB == NO_STYLE)
            styleB = DS_STYLEA;
        typename K::record_t *rec = K::record(index);
        if (!rec)
            return cfg_record_refuse(K::output ? "the output was deleted meanwhile"
                                               : "the input was deleted meanwhile");

        // Origin of each name: a record's name takes it from the driver; a record without it
        // gives it back, unless the driver holds it.
        const DWORD old_flags = rec->flags;
        DWORD flags = old_flags;
        const struct {
            WORD bit;
            bool given;
            DWORD cfgd, rtr;
        } origin[2] = {{0x1, short_given, IO_FLAG_SNAME_CFGD, IO_FLAG_SNAME_RTR},
                       {0x2, long_given, IO_FLAG_LNAME_CFGD, IO_FLAG_LNAME_RTR}};
        for (const auto &o : origin) {
            if (!(accept & o.bit))
                continue;
            if (o.given)
                flags = (flags | o.cfgd) & ~o.rtr;
            else if (!(flags & o.rtr))
                flags &= ~o.cfgd;
        }
        rec->flags = flags;
        cfgd_changed = ((flags ^ old_flags) & (IO_FLAG_SNAME_CFGD | IO_FLAG_LNAME_CFGD)) != 0;
        if ((flags ^ old_flags) & IO_FLAG_NAME) {
            router_event(router, index, K::evt_name);
            router_tally_calc_post(1);
            if (!(rec = K::record(index)))
                return cfg_record_refuse(K::output ? "the output was deleted meanwhile"
                                                   : "the input was deleted meanwhile");
        }

        // Texts and name priorities of the names this record may set.
        char *fields[2] = {rec->short_name, rec->long_name};
        const char *texts[2] = {short_name, long_name};
        for (int k = 0; k < 2; k++) {
            if (!(accept & origin[k].bit))
                continue;
            if (!(rec->flags & origin[k].rtr) || origin[k].given) {
                if (display_name_copy(fields[k], texts[k]))
                    changed = override = text_changed = true;
            }
            WORD stored = new_priority[k] == NAME_PRIORITY_ANY ? 0 : new_priority[k];
            if (rec->name_priority[k] != stored) {
                rec->name_priority[k] = stored;
                changed = true;
            }
        }

        if (carries_names || priority != 0) {
            if (rec->priority != priority) {
                rec->priority = priority;
                changed = true;
            }
            a_changed = rec->styleA != styleA;
            b_changed = rec->styleB != styleB;
            rec->styleA = styleA;
            rec->styleB = styleB;
            if (rec->router != router) {
                rec->router = router;
                changed = true;
            }
            changed = changed || a_changed || b_changed;
            router_event(router, index, K::evt_update);
        } else {
            // No names and no priority: the record deletes the names. A style that goes back
            // to its default is a style change like any other, so displays follow it.
            a_changed = rec->styleA != DS_LONG;
            b_changed = rec->styleB != DS_STYLEA;
            rec->styleA = DS_LONG;
            rec->styleB = DS_STYLEA;
            rec->priority = 0;
            changed = true;
            if (del)
                *del = TRUE;
            router_event(router, index, K::evt_delete);
        }
        if (changed) {
            if (change)
                *change = TRUE;
            router_tally_calc_post(1);
        }
    }

    if (override)
        io_event<K>(router, index, K::evt_override);
    if (a_changed || b_changed)
        style_change<K>(router, index, a_changed, b_changed);
    if (a_changed || b_changed || text_changed || cfgd_changed) {
        router_change_list_update(index, K::tiobj);
        comm_new_device(router, index, K::output);
    }
    return TRUE;
}

// The "SN" / "DN" handler: walks the body within its content length, applies it, and stores
// it when it changed something.
template <class K> BOOL name_record(char *message, WORD *length, WORD content_length, WORD source) {
    record_walk walk(message, content_length);
    const char *router_name = nullptr, *io_name = nullptr, *priority = nullptr;
    const char *styleA = nullptr, *styleB = nullptr, *short_name = nullptr, *long_name = nullptr;
    const char *short_priority = nullptr, *long_priority = nullptr;
    record_walk::result r = walk.text(ROUTER_NAME_MAX, &router_name);
    if (r == record_walk::FIELD_OK)
        r = walk.text(IO_NAME_MAX, &io_name);
    if (r == record_walk::FIELD_OK)
        r = walk.priority(&priority);
    if (r == record_walk::FIELD_OK)
        r = walk.fixed(1, &styleA);
    if (r == record_walk::FIELD_OK)
        r = walk.fixed(1, &styleB);
    if (r == record_walk::FIELD_OK)
        r = walk.text(IO_NAME_MAX, &short_name);
    if (r == record_walk::FIELD_OK)
        r = walk.text(IO_NAME_MAX, &long_name);
    // The name priorities are optional: present when the body reaches beyond the names with
    // more than the zero fill of a stored slot, so a record loads again as it was accepted.
    if (r == record_walk::FIELD_OK && walk.more_given())
        r = walk.priority(&short_priority);
    if (r == record_walk::FIELD_OK && walk.more_given())
        r = walk.priority(&long_priority);
    if (r == record_walk::FIELD_OK && walk.at > SNDN_BODY_MAX)
        r = record_walk::FIELD_TOO_LONG;
    if (record_walk::refused(r, K::code))
        return FALSE;
    if (length)
        *length = static_cast<WORD>(walk.at);
    if (!debug_flag[1])
        return TRUE;
    BOOL change = FALSE, del = FALSE;
    if (!apply_name<K>(router_name, io_name, priority, styleA, styleB, short_name, long_name,
                       short_priority, long_priority, &change, &del))
        return FALSE;
    // A record that changes nothing is already what is stored (or deletes names not there).
    if (change && length)
        cfg_store(K::msgtype, message, *length, source);
    return TRUE;
}

// The body of a record that clears the names of the key's input or output: no names, priority
// 00, styles 0 and 0, no name priorities, so only names of name priority 0 are cleared.
template <class K> void name_remove(const char *key, char *buffer, WORD buffer_length) {
    if (buffer && buffer_length <= 110) {
        report_error(ERR_FATAL, "name remove buffer too small");
        return;
    }
    if (!key)
        return;
    WORD router_length = _strnlen(key, ROUTER_NAME_MAX + 1);
    const char *io_name = key + router_length + 1;
    WORD io_length = router_length <= ROUTER_NAME_MAX ? _strnlen(io_name, IO_NAME_MAX + 1) : 0;
    if (router_length > ROUTER_NAME_MAX || io_length > IO_NAME_MAX) {
        char text[60];
        MySnprintf(text, sizeof text, "%s remove: key names too long", K::code);
        report_error(ERR_WARNING, text);
        return;
    }
    char local[1000];
    char *body = buffer ? buffer : local;
    WORD at = 0;
    memcpy(body + at, key, router_length);
    at += router_length;
    body[at++] = 0;
    memcpy(body + at, io_name, io_length);
    at += io_length;
    body[at++] = 0;
    memcpy(body + at, "0000", 4); // priority "00", styles '0' and '0'
    at += 4;
    body[at++] = 0; // empty short name
    body[at++] = 0; // empty long name
    if (!buffer)
        K::handler(body, nullptr, at, MSRC_GCF, 255);
}

// ---- Names from drivers ----

// A record a reader kept is checked by its serial under the hold that writes it: the model gives
// a destroyed record's index to the next record made, of any router, and that record must not
// show (or have told to the peers) a name meant for another. A serial of 0 is not checked.
template <class K> bool kept_held(MEMIDX index, DWORD serial, const char *file, int line) {
    if (serial == 0)
        return true;
    const typename K::record_t *rec = K::record(index);
    if (rec && rec->serial == serial)
        return true;
    char text[80];
    MySnprintf(text, sizeof text, "Router %s %u not the record kept: deleted meanwhile",
               K::output ? "output" : "input", static_cast<unsigned>(index));
    _report_error(ERR_WARNING, text, file, line, FALSE, FALSE);
    return false;
}

template <class K>
BOOL name_conditionally(MEMIDX index, const char *short_name, const char *long_name, WORD priority,
                        BOOL allow_clear, DWORD serial = 0, const char *file = __FILE__,
                        int line = __LINE__) {
    bool changed = false;
    {
        router_lock lock;
        if (!kept_held<K>(index, serial, file, line))
            return FALSE;
        typename K::record_t *rec = K::record(index);
        if (!rec)
            return FALSE;
        const struct {
            const char *text;
            char *field;
            DWORD cfgd, rtr;
        } names[2] = {{short_name, rec->short_name, IO_FLAG_SNAME_CFGD, IO_FLAG_SNAME_RTR},
                      {long_name, rec->long_name, IO_FLAG_LNAME_CFGD, IO_FLAG_LNAME_RTR}};
        bool written = false;
        for (const auto &n : names) {
            if (!n.text || (rec->flags & n.cfgd))
                continue; // not given, or held by a record
            if (!n.text[0]) {
                if (allow_clear) {
                    changed = changed || n.field[0] != 0;
                    n.field[0] = 0;
                    rec->flags &= ~n.rtr;
                }
                continue;
            }
            // A lower or equal non-zero number wins; anything may fill a name of no priority.
            if (rec->priority == 0 || (priority != 0 && priority <= rec->priority)) {
                if (display_name_copy(n.field, n.text))
                    changed = true;
                rec->flags |= n.rtr;
                written = true;
            }
        }
        if (written)
            rec->priority = priority;
    }
    if (changed) {
        name_updated<K>(index);
        router_change_list_update(index, K::tiobj);
    }
    return changed;
}

// A record's two labels, each with the text offered for it and the flags that say whether
// configuration gave it (then it is kept) and whether a driver gave what it holds.
template <class Rec> struct label_slot {
    const char *text;
    WORD length;
    std::conditional_t<std::is_const_v<Rec>, const char *, char *> field;
    DWORD cfgd, rtr;
};

template <class Rec>
std::array<label_slot<Rec>, 2> label_slots(Rec *rec, const char *short_label, WORD short_length,
                                           const char *long_label, WORD long_length) {
    return {{{short_label, short_length, rec->short_name, IO_FLAG_SNAME_CFGD, IO_FLAG_SNAME_RTR},
             {long_label, long_length, rec->long_name, IO_FLAG_LNAME_CFGD, IO_FLAG_LNAME_RTR}}};
}

template <class K>
BOOL label_conditionally(MEMIDX index, const char *short_label, WORD short_length,
                         const char *long_label, WORD long_length, DWORD serial = 0,
                         const char *file = __FILE__, int line = __LINE__) {
    bool changed = false;
    {
        router_lock lock;
        if (!kept_held<K>(index, serial, file, line))
            return FALSE;
        typename K::record_t *rec = K::record(index);
        if (!rec)
            return FALSE;
        for (const auto &l : label_slots(rec, short_label, short_length, long_label, long_length)) {
            if (!l.text || (rec->flags & l.cfgd))
                continue;
            if (l.length == 0 || !l.text[0]) {
                changed = changed || l.field[0] != 0;
                l.field[0] = 0;
                rec->flags &= ~l.rtr;
            } else {
                if (display_name_copy(l.field, l.text))
                    changed = true;
                rec->flags |= l.rtr;
            }
        }
    }
    if (changed) {
        name_updated<K>(index);
        router_change_list_update(index, K::tiobj);
    }
    return changed;
}

// Whether label_conditionally with these labels would leave the record as it stands: each
// label not given by configuration already holds its text and its driver flag, and an empty
// one is empty without the flag. Under gate_router, which the caller holds.
template <class K>
bool labels_stand(const typename K::record_t *rec, const char *short_label, WORD short_length,
                  const char *long_label, WORD long_length) {
    for (const auto &l : label_slots(rec, short_label, short_length, long_label, long_length)) {
        if (!l.text || (rec->flags & l.cfgd))
            continue;
        if (l.length == 0 || !l.text[0]) {
            if (l.field[0] != 0 || (rec->flags & l.rtr))
                return false;
            continue;
        }
        WORD n = _strnlen(l.text, IO_NAME_MAX);
        if (strncmp(l.field, l.text, n) != 0 || l.field[n] != 0 || !(rec->flags & l.rtr))
            return false;
    }
    return true;
}

template <class K> BOOL name_configured(MEMIDX index) {
    router_lock lock;
    typename K::record_t *rec = K::record(index);
    return rec && (rec->flags & (IO_FLAG_SNAME_CFGD | IO_FLAG_SNAME_RTR)) ? TRUE : FALSE;
}

// "router::name", cut to fit the buffer.
char *io_name_dump(char *buffer, WORD size, MEMIDX router, const char *io_name) {
    if (!buffer || size == 0)
        return buffer;
    char router_name[ROUTER_NAME_SIZE] = {};
    get_router_name(router_name, sizeof router_name, router);
    const char *parts[3] = {router_name, "::", io_name};
    WORD at = 0;
    for (const char *part : parts)
        for (const char *c = part; *c && at + 1 < size; c++)
            buffer[at++] = *c;
    buffer[at] = 0;
    return buffer;
}

} // namespace

// ---- Records ----

BOOL router_input_name(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    return name_record<input_kind>(message, length, content_length, source);
}

BOOL router_output_name(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    return name_record<output_kind>(message, length, content_length, source);
}

BOOL _router_input_name(const char *router_name, const char *input_name, const char *priority,
                        const char *styleA, const char *styleB, const char *short_name,
                        const char *long_name, const char *short_priority,
                        const char *long_priority, BOOL *change, BOOL *del) {
    return apply_name<input_kind>(router_name, input_name, priority, styleA, styleB, short_name,
                                  long_name, short_priority, long_priority, change, del);
}

BOOL _router_output_name(const char *router_name, const char *output_name, const char *priority,
                         const char *styleA, const char *styleB, const char *short_name,
                         const char *long_name, const char *short_priority,
                         const char *long_priority, BOOL *change, BOOL *del) {
    return apply_name<output_kind>(router_name, output_name, priority, styleA, styleB, short_name,
                                   long_name, short_priority, long_priority, change, del);
}

WORD router_input_name_accept(MEMIDX router, MEMIDX input, const char *short_priority,
                              const char *long_priority) {
    return name_accept<input_kind>(router, input, short_priority, long_priority);
}

WORD router_output_name_accept(MEMIDX router, MEMIDX output, const char *short_priority,
                               const char *long_priority) {
    return name_accept<output_kind>(router, output, short_priority, long_priority);
}

void router_input_name_remove(const char *key, char *buffer, WORD buffer_length) {
    name_remove<input_kind>(key, buffer, buffer_length);
}

void router_output_name_remove(const char *key, char *buffer, WORD buffer_length) {
    name_remove<output_kind>(key, buffer, buffer_length);
}

// ---- Driver names ----

BOOL set_router_input_name_conditionally3(MEMIDX input, const char *short_name,
                                          const char *long_name, WORD priority, BOOL allow_clear) {
    return name_conditionally<input_kind>(input, short_name, long_name, priority, allow_clear);
}

BOOL set_router_input_name_conditionally2(MEMIDX input, const char *short_name,
                                          const char *long_name, WORD priority) {
    return name_conditionally<input_kind>(input, short_name, long_name, priority, TRUE);
}

BOOL set_router_input_name_conditionally(MEMIDX input, const char *short_name,
                                         const char *long_name) {
    return name_conditionally<input_kind>(input, short_name, long_name, 0, TRUE);
}

BOOL set_router_input_label_conditionally(MEMIDX input, const char *short_label, WORD short_length,
                                          const char *long_label, WORD long_length) {
    return label_conditionally<input_kind>(input, short_label, short_length, long_label,
                                           long_length);
}

BOOL router_input_labels_idle_held(MEMIDX input, const char *short_label, WORD short_length,
                                   const char *long_label, WORD long_length) {
    const ROUTER_INPUT *rec = router_input_record(input);
    return rec && labels_stand<input_kind>(rec, short_label, short_length, long_label, long_length);
}

namespace {

template <typename K>
BOOL named_held(MEMIDX index, MEMIDX router, const char *name, WORD name_type) {
    const typename K::record_t *rec = K::record(index);
    const ROUTER *r = router_record(router);
    if (!rec || !r || rec->router != router || name_type > NT_SECONDARY || !name)
        return FALSE;
    // The entry a record's name stands at is that record's while the record holds it: a name
    // that moves to another record is taken from the one that held it.
    NAME_LOC loc = rec->name_loc[name_type];
    HASH_HDL h = K::output ? r->output_names[name_type] : r->input_names[name_type];
    if (loc == NULL_NAME_LOC || h == NULL_HASH_HDL)
        return FALSE;
    char held[IO_NAME_SIZE];
    if constexpr (K::output) {
        if (!hash_oname_valid(h, loc))
            return FALSE;
        hash_oname_get_name(h, held, sizeof held - 1, loc);
    } else {
        if (!hash_iname_valid(h, loc))
            return FALSE;
        hash_iname_get_name(h, held, sizeof held - 1, loc);
    }
    return strcmp(held, name) == 0;
}

} // namespace

BOOL router_input_named_held(MEMIDX input, MEMIDX router, const char *name, WORD name_type) {
    return named_held<input_kind>(input, router, name, name_type);
}

BOOL router_output_named_held(MEMIDX output, MEMIDX router, const char *name, WORD name_type) {
    return named_held<output_kind>(output, router, name, name_type);
}

BOOL set_router_output_name_conditionally3(MEMIDX output, const char *short_name,
                                           const char *long_name, WORD priority, BOOL allow_clear) {
    return name_conditionally<output_kind>(output, short_name, long_name, priority, allow_clear);
}

BOOL set_router_output_name_conditionally2(MEMIDX output, const char *short_name,
                                           const char *long_name, WORD priority) {
    return name_conditionally<output_kind>(output, short_name, long_name, priority, TRUE);
}

BOOL set_router_output_name_conditionally(MEMIDX output, const char *short_name,
                                          const char *long_name) {
    return name_conditionally<output_kind>(output, short_name, long_name, 0, TRUE);
}

BOOL set_router_output_label_conditionally(MEMIDX output, const char *short_label,
                                           WORD short_length, const char *long_label,
                                           WORD long_length) {
    return label_conditionally<output_kind>(output, short_label, short_length, long_label,
                                            long_length);
}

BOOL _set_router_input_name_conditionally(ROUTER_KEPT input, const char *short_name,
                                          const char *long_name, const char *file, int line) {
    return name_conditionally<input_kind>(input.index, short_name, long_name, 0, TRUE, input.serial,
                                          file, line);
}

BOOL _set_router_input_label_conditionally(ROUTER_KEPT input, const char *short_label,
                                           WORD short_length, const char *long_label,
                                           WORD long_length, const char *file, int line) {
    return label_conditionally<input_kind>(input.index, short_label, short_length, long_label,
                                           long_length, input.serial, file, line);
}

BOOL _set_router_output_label_conditionally(ROUTER_KEPT output, const char *short_label,
                                            WORD short_length, const char *long_label,
                                            WORD long_length, const char *file, int line) {
    return label_conditionally<output_kind>(output.index, short_label, short_length, long_label,
                                            long_length, output.serial, file, line);
}

BOOL _router_input_kept_held(ROUTER_KEPT input, const char *file, int line) {
    return kept_held<input_kind>(input.index, input.serial, file, line);
}

BOOL _router_output_kept_held(ROUTER_KEPT output, const char *file, int line) {
    return kept_held<output_kind>(output.index, output.serial, file, line);
}

// ---- Dumps ----

char *router_input_name_dump(char *buffer, WORD size, MEMIDX router, MEMIDX input) {
    char name[IO_NAME_SIZE] = {};
    get_router_input_name(router, name, sizeof name, NT_SECONDARY, input);
    return io_name_dump(buffer, size, router, name);
}

char *router_output_name_dump(char *buffer, WORD size, MEMIDX router, MEMIDX output) {
    char name[IO_NAME_SIZE] = {};
    get_router_output_name(router, name, sizeof name, NT_SECONDARY, output);
    return io_name_dump(buffer, size, router, name);
}

// ---- Name events ----

void router_input_name_change(MEMIDX router, MEMIDX input) {
    io_event<input_kind>(router, input, input_kind::evt_name);
}

void router_output_name_change(MEMIDX router, MEMIDX output) {
    io_event<output_kind>(router, output, output_kind::evt_name);
}

void router_input_override_change(MEMIDX router, MEMIDX input) {
    io_event<input_kind>(router, input, input_kind::evt_override);
}

void router_output_override_change(MEMIDX router, MEMIDX output) {
    io_event<output_kind>(router, output, output_kind::evt_override);
}

void router_input_name_delete(MEMIDX router, MEMIDX input) {
    io_event<input_kind>(router, input, input_kind::evt_delete);
}

void router_output_name_delete(MEMIDX router, MEMIDX output) {
    io_event<output_kind>(router, output, output_kind::evt_delete);
}

void router_input_name_update(MEMIDX router, MEMIDX input) {
    io_event<input_kind>(router, input, input_kind::evt_update);
}

void router_output_name_update(MEMIDX router, MEMIDX output) {
    io_event<output_kind>(router, output, output_kind::evt_update);
}

void router_input_style_change(MEMIDX router, MEMIDX input, BOOL a_changed, BOOL b_changed) {
    style_change<input_kind>(router, input, a_changed, b_changed);
}

void router_output_style_change(MEMIDX router, MEMIDX output, BOOL a_changed, BOOL b_changed) {
    style_change<output_kind>(router, output, a_changed, b_changed);
}

void router_input_name_refresh(MEMIDX router, MEMIDX input) {
    io_event<input_kind>(router, input, input_kind::evt_refresh);
}

void router_output_name_refresh(MEMIDX router, MEMIDX output) {
    io_event<output_kind>(router, output, output_kind::evt_refresh);
}

void router_input_name_updated(MEMIDX input) {
    name_updated<input_kind>(input);
}

void router_output_name_updated(MEMIDX output) {
    name_updated<output_kind>(output);
}

BOOL router_input_name_configured(MEMIDX, MEMIDX input) {
    return name_configured<input_kind>(input);
}

BOOL router_output_name_configured(MEMIDX, MEMIDX output) {
    return name_configured<output_kind>(output);
}
