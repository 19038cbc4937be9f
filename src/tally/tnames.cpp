// Traced names and display strings: what the expression keywords of the router family show.
// Nothing here keeps state; every trace takes a trace workspace for its own duration and the
// on-air marks are read from the latest full trace.
#include "tally/tnames.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "exec/report.h"
#include "memory/pgmmem.h"
#include "router/forms.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/expframes.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/trace.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

void clear(char *buffer, WORD size) {
    if (buffer && size)
        buffer[0] = 0;
}

// Copies at most size - 1 characters; the length copied.
WORD copy_text(char *dst, WORD size, const char *src) {
    if (!dst || size == 0)
        return 0;
    exp_copyz(dst, src ? src : "", size);
    return static_cast<WORD>(strnlen(dst, size));
}

// Splits a resource text; false (nothing found) when it has no "::", an empty or an over-long
// part.
bool split(const char *text, char (&router_name)[ROUTER_NAME_SIZE], char (&io_name)[IO_NAME_SIZE]) {
    return text && strstr(text, "::") &&
           router_resource_split(text, router_name, sizeof router_name, io_name, sizeof io_name);
}

// The router named, made when create is set; NULL_MEMIDX when it neither exists nor was made.
MEMIDX router_of(const char *router_name, BOOL create) {
    MEMIDX router = NULL_MEMIDX;
    if (create) {
        if (get_router_index(router_name, &router) == RETVAL_FAIL)
            return NULL_MEMIDX;
    } else if (!find_router_index(router_name, &router)) {
        return NULL_MEMIDX;
    }
    return router;
}

// The router of a resource text (made when create is set), its second part left in io_name;
// NULL_MEMIDX when the text does not split or the router neither exists nor was made.
MEMIDX resource_router(const char *device_string, BOOL create, char (&io_name)[IO_NAME_SIZE]) {
    char router_name[ROUTER_NAME_SIZE];
    if (!split(device_string, router_name, io_name))
        return NULL_MEMIDX;
    return router_of(router_name, create);
}

MEMIDX input_router(MEMIDX input) {
    router_lock lock;
    const ROUTER_INPUT *r = router_input_record(input);
    return r ? r->router : NULL_MEMIDX;
}

// The full name ("router::name") of an output or input: name type 0, else 1.
WORD full_output_name(MEMIDX router, MEMIDX output, char *name, WORD size) {
    WORD n = get_router_dest_name(router, name, size, NT_PRIMARY, output);
    if (!n)
        n = get_router_dest_name(router, name, size, NT_SECONDARY, output);
    return n ? static_cast<WORD>(strnlen(name, size)) : 0;
}

WORD full_input_name(MEMIDX router, MEMIDX input, char *name, WORD size) {
    WORD n = get_router_source_name(router, name, size, NT_PRIMARY, input);
    if (!n)
        n = get_router_source_name(router, name, size, NT_SECONDARY, input);
    return n ? static_cast<WORD>(strnlen(name, size)) : 0;
}

// A label as stored, without one pair of enclosing double quotes.
WORD label(const char *stored, char *name, WORD size) {
    char text[IO_NAME_SIZE];
    exp_copyz(text, stored, sizeof text);
    WORD n = static_cast<WORD>(strnlen(text, sizeof text));
    n = strip_quotes(text, n);
    text[n < sizeof text ? n : sizeof text - 1] = 0;
    return copy_text(name, size, text);
}

// An identity name without its level suffix.
WORD identity(MEMIDX router, MEMIDX index, BOOL input, WORD name_type, char *name, WORD size) {
    char text[IO_NAME_SIZE] = "";
    WORD n = input ? get_router_input_name(router, text, sizeof text, name_type, index)
                   : get_router_output_name(router, text, sizeof text, name_type, index);
    if (!n)
        return 0;
    text[sizeof text - 1] = 0;
    n = strip_levelname(text, static_cast<int16_t>(strnlen(text, sizeof text)));
    text[n < sizeof text ? n : sizeof text - 1] = 0;
    return copy_text(name, size, text);
}

// A free trace workspace is a shared resource: when all are taken the keyword yields nothing.
bool walk_sources(trace_workspace &ws, MEMIDX output, BOOL all_inputs, BOOL create, BOOL subscribe,
                  TQC_MODE mode, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    if (!ws.ok())
        return false;
    trace_output_sources(ws.handle(), output, all_inputs, create, subscribe, mode, option, tooindex,
                         tootype);
    return true;
}

// The marker chosen by on-air state.
const char *marker_of(MEMIDX input, const char *pgm, const char *pst, const char *nml) {
    if (input != NULL_MEMIDX) {
        if (pgm && pgm[0] && program_input(input))
            return pgm;
        if (pst && pst[0] && preset_input(input))
            return pst;
    }
    if (nml && nml[0])
        return nml;
    return "";
}

WORD decimal16(const char *text) {
    WORD n = 0;
    return parse_number_as<WORD>(text ? text : "", 10, 0, 0xFFFF, &n, nullptr) ? n : 0;
}

} // namespace

// ---- Styled names ----------------------------------------------------------------------------

int iname_cmp(const void *a, const void *b) {
    const INAME *x = static_cast<const INAME *>(a);
    const INAME *y = static_cast<const INAME *>(b);
    if (x->priority != y->priority)
        return x->priority < y->priority ? -1 : 1;
    return strcmp(x->name, y->name);
}

WORD styled_io_name(MEMIDX router, MEMIDX index, BOOL input, STYLE style, char *name,
                    WORD name_length) {
    clear(name, name_length);
    if (!name || name_length == 0)
        return 0;
    if (input)
        router_input_name_redirect(router, index);
    else
        router_output_name_redirect(router, index);
    char short_label[IO_NAME_SIZE] = "", long_label[IO_NAME_SIZE] = "";
    {
        router_lock lock;
        STYLE a, b;
        if (input) {
            const ROUTER_INPUT *r = router_input_record(index);
            if (!r)
                return 0;
            a = r->styleA;
            b = r->styleB;
            exp_copyz(short_label, r->short_name, sizeof short_label);
            exp_copyz(long_label, r->long_name, sizeof long_label);
        } else {
            const ROUTER_OUTPUT *r = router_output_record(index);
            if (!r)
                return 0;
            a = r->styleA;
            b = r->styleB;
            exp_copyz(short_label, r->short_name, sizeof short_label);
            exp_copyz(long_label, r->long_name, sizeof long_label);
        }
        if (style == DS_STYLEA)
            style = a == DS_STYLEB ? b : a;
        else if (style == DS_STYLEB)
            style = b == DS_STYLEA ? a : b;
    }
    if (style == DS_STYLEA || style == DS_STYLEB || style > DS_TLYAREA8)
        return 0;
    WORD n = 0;
    if (style >= DS_TLYAREA1) {
        char local[IO_NAME_SIZE] = "";
        if (rlocal_get(input ? 0 : 1, static_cast<WORD>(style - DS_TLYAREA1), index, local,
                       sizeof local) &&
            (n = label(local, name, name_length)))
            return n;
        style = DS_LONG;
    }
    if (style == DS_LONG && (n = label(long_label, name, name_length)))
        return n;
    if (style >= DS_SHORT && (n = label(short_label, name, name_length)))
        return n;
    if (style >= DS_SECONDARY &&
        (n = identity(router, index, input, NT_SECONDARY, name, name_length)))
        return n;
    return identity(router, index, input, NT_PRIMARY, name, name_length);
}

WORD str_find_style(const char *router_name, const char *ioname, const char *style, char *name,
                    WORD name_length, WORD create, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
    clear(name, name_length);
    MEMIDX router = router_of(router_name, FALSE);
    if (router == NULL_MEMIDX)
        return 0;
    MEMIDX index = NULL_MEMIDX;
    if (create)
        index = find_router_input2(router, ioname, TRUE, FALSE, tooidx, tootype);
    else {
        index = get_router_input_index2(router, ioname, NT_PRIMARY, tootype, tooidx);
        if (index == NULL_MEMIDX)
            index = get_router_input_index2(router, ioname, NT_SECONDARY, tootype, tooidx);
    }
    if (index != NULL_MEMIDX)
        return styled_io_name(router, index, TRUE, get_router_input_style(style), name,
                              name_length);
    index = get_router_output_index2(router, ioname, NT_PRIMARY, tootype, tooidx);
    if (index == NULL_MEMIDX)
        index = get_router_output_index2(router, ioname, NT_SECONDARY, tootype, tooidx);
    if (index == NULL_MEMIDX)
        return 0;
    return styled_io_name(router, index, FALSE, get_router_output_style(style), name, name_length);
}

WORD str_style(const char *device_string, const char *style, char *name, WORD name_length,
               WORD create, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
    clear(name, name_length);
    if (!device_string || !name || name_length == 0)
        return 0;
    if (strstr(device_string, "::")) {
        char router_name[ROUTER_NAME_SIZE], io_name[IO_NAME_SIZE];
        if (!split(device_string, router_name, io_name))
            return 0;
        return str_find_style(router_name, io_name, style, name, name_length, create, tooidx,
                              tootype);
    }
    WORD n = copy_text(name, name_length, device_string);
    n = strip_levelname(name, static_cast<int16_t>(n));
    name[n < name_length ? n : name_length - 1] = 0;
    return static_cast<WORD>(strnlen(name, name_length));
}

WORD str_get_styled_name(MEMIDX router_index, MEMIDX ioindex, STYLE style, char *name,
                         WORD name_length, BOOL input) {
    WORD n = styled_io_name(router_index, ioindex, input, style, name, name_length);
    if (!n)
        return 0;
    n = strip_levelname(name, static_cast<int16_t>(n));
    name[n < name_length ? n : name_length - 1] = 0;
    return static_cast<WORD>(strnlen(name, name_length));
}

// ---- Tie lines and traced sources ------------------------------------------------------------

WORD _str_trace_destination(MEMIDX router_index, MEMIDX router_input, char *name,
                            WORD name_length) {
    clear(name, name_length);
    MEMIDX source_router = NULL_MEMIDX, source_output = NULL_MEMIDX;
    {
        router_lock lock;
        const ROUTER_INPUT *in = router_input_record(router_input);
        if (!in || in->router != router_index)
            return 0;
        const SIGNAL *signal = signal_record(in->source);
        if (!signal)
            return 0;
        source_router = signal->router;
        source_output = signal->output;
    }
    if (source_output == NULL_MEMIDX)
        return 0;
    return full_output_name(source_router, source_output, name, name_length);
}

WORD str_trace_destination(const char *device_string, char *name, WORD name_length, BOOL create,
                           BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE totype) {
    clear(name, name_length);
    char input_name[IO_NAME_SIZE];
    MEMIDX router = resource_router(device_string, create, input_name);
    if (router == NULL_MEMIDX)
        return 0;
    MEMIDX input = find_router_input2(router, input_name, create, subscribe, tooindex, totype);
    if (input == NULL_MEMIDX)
        return 0;
    return _str_trace_destination(router, input, name, name_length);
}

WORD _str_trace_output(MEMIDX, MEMIDX router_output, int request, char *name, WORD name_length,
                       BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                       TALLY_OBJECT_TYPE totype) {
    clear(name, name_length);
    if (request < 0)
        return 0;
    MEMIDX input = NULL_MEMIDX;
    if (!trace_output(router_output, request, &input, create, subscribe, TQC_OP_AND_ORG, option,
                      tooindex, totype))
        return 0;
    return full_input_name(input_router(input), input, name, name_length);
}

WORD str_trace_output(const char *router_name, const char *output_name, const char *request,
                      char *name, WORD name_length, BOOL create, BOOL subscribe, DWORD option,
                      SDVIDX tooindex, TALLY_OBJECT_TYPE totype) {
    clear(name, name_length);
    if (!router_name || !router_name[0] || !output_name || !output_name[0])
        return 0;
    MEMIDX router = router_of(router_name, create);
    if (router == NULL_MEMIDX)
        return 0;
    MEMIDX output = find_router_output2(router, output_name, create, subscribe, tooindex, totype);
    if (output == NULL_MEMIDX)
        return 0;
    long n = 0;
    if (!parse_number_as<long>(request ? request : "", 10, 0, 0x7FFF, &n, nullptr))
        return 0;
    return _str_trace_output(router, output, static_cast<int>(n), name, name_length, create,
                             subscribe, option, tooindex, totype);
}

WORD str_trace_device_output(const char *device_string, const char *request, char *name,
                             WORD name_length, BOOL create, BOOL subscribe, DWORD option,
                             SDVIDX tooindex, TALLY_OBJECT_TYPE totype) {
    clear(name, name_length);
    char router_name[ROUTER_NAME_SIZE], output_name[IO_NAME_SIZE];
    if (!split(device_string, router_name, output_name))
        return 0;
    return str_trace_output(router_name, output_name, request, name, name_length, create, subscribe,
                            option, tooindex, totype);
}

WORD trace_router_output(MEMIDX router_output, STYLE style, char *name, WORD name_length) {
    clear(name, name_length);
    MEMIDX input = NULL_MEMIDX;
    if (style > DS_LONG ||
        !trace_output(router_output, 0, &input, TRUE, TRUE, TQC_OP_AND_ORG, 0, 0, TOOBJ_NULL))
        return 0;
    MEMIDX router = input_router(input);
    if (router == NULL_MEMIDX)
        return 0;
    return get_router_styled_input_name2(router, input, name, name_length, style);
}

BOOL str_src_on_output_ex(const char *riname, const char *iname, const char *roname,
                          const char *oname, BOOL create, BOOL subscribe, DWORD option,
                          SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
    if (!riname || !riname[0] || !iname || !iname[0] || !roname || !roname[0] || !oname ||
        !oname[0])
        return FALSE;
    // One hold of the model for the look-ups and the walk (each takes it again inside, as the
    // holder): every display reading a busy output asks this at once after its change, and
    // each hold given up between the steps would be one more wait among the evaluating tasks.
    router_lock lock;
    MEMIDX orouter = router_of(roname, create);
    if (orouter == NULL_MEMIDX)
        return FALSE;
    MEMIDX output;
    {
        // The look-up reads the output's name, which a crosspoint change leaves as it is.
        tally_read_scope naming(tally_read_kind::name);
        output = find_router_output2(orouter, oname, create, subscribe, tooidx, tootype);
    }
    if (output == NULL_MEMIDX)
        return FALSE;
    // An input of the output's own router (the usual case) needs no second router look-up.
    MEMIDX irouter = strcmp(riname, roname) == 0 ? orouter : router_of(riname, create);
    if (irouter == NULL_MEMIDX)
        return FALSE;
    MEMIDX input = find_router_input2(irouter, iname, create, subscribe, tooidx, tootype);
    if (input == NULL_MEMIDX)
        return FALSE;
    tally_queue_object_insert(1, input, TIOBJ_RIN, tooidx, tootype);
    // The walk reads of the output only whether the input is on it: the answer is noted with
    // the device under the same hold of the model, so that a crosspoint change of the output
    // that leaves the answer as it is need not evaluate the device again.
    tally_read_scope walking(tally_read_kind::member);
    if (trace_router_unfed(orouter)) {
        // No signal feeds an input of the output's router: its sources are its selection, and
        // the answer is one look at it, whatever the number of inputs selected.
        BOOL on = trace_output_selects(output, input, subscribe, tooidx, tootype);
        tally_queue_member_read(output, input, on, TRUE, tooidx, tootype);
        return on;
    }
    BOOL held = FALSE;
    BOOL walked = trace_output_holds(output, input, TRUE, create, subscribe, TQC_OP_ALL, option,
                                     tooidx, tootype, &held);
    BOOL on = walked && held;
    tally_queue_member_read(output, input, on, walked && trace_selection_direct(output, nullptr),
                            tooidx, tootype);
    return on;
}

BOOL str_src_on_output(const char *device_out, const char *device_in, BOOL create, BOOL subscribe,
                       DWORD option, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
    char orouter[ROUTER_NAME_SIZE], oname[IO_NAME_SIZE];
    char irouter[ROUTER_NAME_SIZE], iname[IO_NAME_SIZE];
    if (!split(device_out, orouter, oname) || !split(device_in, irouter, iname))
        return FALSE;
    return str_src_on_output_ex(irouter, iname, orouter, oname, create, subscribe, option, tooidx,
                                tootype);
}

// ---- Display strings -------------------------------------------------------------------------

namespace {

// A bounded text being built; a write that does not fit fails whole.
struct text_out {
    char *buffer;
    WORD size;
    WORD length = 0;
    text_out(char *b, WORD s) : buffer(b), size(s) { clear(b, s); }
    bool put(const char *text) {
        size_t n = strlen(text);
        if (length + n + 1 > size)
            return false;
        memcpy(buffer + length, text, n);
        length = static_cast<WORD>(length + n);
        buffer[length] = 0;
        return true;
    }
    void cut(WORD at) {
        length = at;
        if (size)
            buffer[at] = 0;
    }
};

const char *default_separator(UNIT_TYPE type) {
    switch (type) {
    case EXP_STATDEV:
        return " ";
    case EXP_ZEBTM:
        return "";
    default: // controlled outputs, buttons and resources: one character, as the trim expects
        return ",";
    }
}

} // namespace

WORD str_get_source_list(char *buffer, WORD buffer_length, const char *device_string,
                         const char *style, const char *display_length, const char *pgm,
                         const char *pst, const char *nml, const char *sep, BOOL create,
                         BOOL subscribe, DWORD option, UNIT_TYPE type, SDVIDX tooindex,
                         TALLY_OBJECT_TYPE tootype) {
    if (!buffer || buffer_length == 0)
        return 0;
    text_out out(buffer, buffer_length);
    char output_name[IO_NAME_SIZE];
    MEMIDX router = resource_router(device_string, create, output_name);
    if (router == NULL_MEMIDX)
        return 0;
    MEMIDX output = find_router_output2(router, output_name, create, subscribe, tooindex, tootype);
    if (output == NULL_MEMIDX)
        return 0;
    trace_workspace ws;
    if (!walk_sources(ws, output, FALSE, create, subscribe, TQC_OP_AND_ORG, option, tooindex,
                      tootype))
        return 0;
    INAME items[MAX_SOURCE_LIST];
    WORD count = 0;
    STYLE input_style = get_router_input_style(style);
    MEMIDX input;
    while (count < MAX_SOURCE_LIST && tl_wksp_next(ws.handle(), &input)) {
        INAME &item = items[count++];
        item = {};
        styled_io_name(input_router(input), input, TRUE, input_style, item.name, sizeof item.name);
        item.onpgm = program_input(input);
        item.onpst = preset_input(input);
        router_lock lock;
        const ROUTER_INPUT *r = router_input_record(input);
        item.priority = r ? r->priority : 255;
    }
    for (WORD i = 0; i < count; i++) {
        if (items[i].priority == 255) {
            items[i].name[0] = 0;
            continue;
        }
        for (WORD j = 0; j < i; j++)
            if (items[i].name[0] && strcmp(items[i].name, items[j].name) == 0)
                items[i].name[0] = 0;
    }
    // A blanked item keeps its place in the compare above, so a name shown once stays once.
    qsort(items, count, sizeof items[0], iname_cmp);
    WORD dmax = decimal16(display_length);
    if (dmax == 0)
        return 0;
    const char *separator = sep ? sep : default_separator(type);
    WORD seplen = static_cast<WORD>(strlen(separator));
    DWORD d = 0;
    {
        router_lock lock;
        for (WORD i = 0; i < count; i++) {
            const INAME &item = items[i];
            if (!item.name[0])
                continue;
            const char *marker = item.onpgm && pgm && pgm[0]   ? pgm
                                 : item.onpst && pst && pst[0] ? pst
                                 : nml && nml[0]               ? nml
                                                               : "";
            WORD mark = out.length;
            DWORD namelen = strlen(item.name);
            if (!out.put(marker) || !out.put(item.name) || d + namelen > dmax ||
                !out.put(separator) || d + namelen + seplen > dmax) {
                out.cut(mark);
                break;
            }
            d += namelen + seplen;
        }
    }
    if (sep) {
        out.cut(out.length > seplen ? static_cast<WORD>(out.length - seplen) : 0);
    } else if (out.length > 1 && type != EXP_ZEBTM) {
        out.cut(static_cast<WORD>(out.length - 1));
    }
    return out.length;
}

WORD str_display(char *buffer, WORD buffer_length, const char *type, const char *device_string,
                 const char *style, const char *pgm, const char *pst, const char *nml, BOOL create,
                 BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    if (!buffer || buffer_length == 0)
        return 0;
    clear(buffer, buffer_length);
    char kind =
        type && type[0] ? static_cast<char>(toupper(static_cast<unsigned char>(type[1]))) : 0;
    char io_name[IO_NAME_SIZE];
    MEMIDX router = resource_router(device_string, create, io_name);
    if (router == NULL_MEMIDX)
        return 0;
    MEMIDX marked = NULL_MEMIDX;
    char name[IO_NAME_SIZE] = "";
    if (kind == 'R') { // "SRC"
        MEMIDX input = find_router_input2(router, io_name, create, FALSE, tooindex, tootype);
        if (input == NULL_MEMIDX)
            return 0;
        marked = input;
        styled_io_name(router, input, TRUE, get_router_input_style(style), name, sizeof name);
    } else if (kind == 'S' || kind == 'T') { // "DST", "STS"
        MEMIDX output = find_router_output2(router, io_name, create, subscribe, tooindex, tootype);
        if (output == NULL_MEMIDX)
            return 0;
        trace_workspace ws;
        if (!walk_sources(ws, output, FALSE, create, subscribe, TQC_OP_AND_ORG, option, tooindex,
                          tootype))
            return 0;
        if (!tl_wksp_next(ws.handle(), &marked))
            marked = NULL_MEMIDX;
        if (kind == 'S')
            styled_io_name(router, output, FALSE, get_router_output_style(style), name,
                           sizeof name);
        else if (marked == NULL_MEMIDX)
            return 0;
        else
            styled_io_name(input_router(marked), marked, TRUE, get_router_input_style(style), name,
                           sizeof name);
    } else {
        return 0;
    }
    const char *marker;
    {
        router_lock lock;
        marker = marked == NULL_MEMIDX ? "" : marker_of(marked, pgm, pst, nml);
    }
    WORD n = copy_text(buffer, buffer_length, marker);
    if (n + 1 < buffer_length)
        n = static_cast<WORD>(n +
                              copy_text(buffer + n, static_cast<WORD>(buffer_length - n), name));
    return n;
}

WORD str_dst_display(char *buffer, WORD buffer_length, const char *device_string, const char *style,
                     const char *pgm, const char *pst, const char *nml, BOOL create, BOOL subscribe,
                     DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    return str_display(buffer, buffer_length, "DST", device_string, style, pgm, pst, nml, create,
                       subscribe, option, tooindex, tootype);
}

WORD str_src_display(char *buffer, WORD buffer_length, const char *device_string, const char *style,
                     const char *pgm, const char *pst, const char *nml, BOOL create, BOOL subscribe,
                     DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    return str_display(buffer, buffer_length, "SRC", device_string, style, pgm, pst, nml, create,
                       subscribe, option, tooindex, tootype);
}

WORD str_status_display(char *buffer, WORD buffer_length, const char *device_string,
                        const char *style, const char *pgm, const char *pst, const char *nml,
                        BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE tootype) {
    return str_display(buffer, buffer_length, "STS", device_string, style, pgm, pst, nml, create,
                       subscribe, option, tooindex, tootype);
}

// ---- GPI inputs and destinations -------------------------------------------------------------

WORD str_set_virtual_mixer(char *buffer, WORD buffer_length, const char *GPI_start,
                           const char *GPI_count, const char *input_start, BOOL, SDVIDX tooindex,
                           TALLY_OBJECT_TYPE tootype) {
    if (!buffer || buffer_length < 2)
        return 0;
    text_out out(buffer, buffer_length);
    if (!GPI_start || !GPI_count || !input_start)
        return 0;
    int digits = 0;
    if (input_start[0] == '%') {
        char d = input_start[1];
        if (d >= '0' && d <= '9')
            digits = d <= '1' ? 0 : d == '2' ? 2 : 3;
        input_start += d ? 2 : 1;
    }
    if (!str_numeric(GPI_start) || !str_numeric(GPI_count) || !str_numeric(input_start))
        return 0;
    // Beyond the channels and the three-digit numbers nothing can be listed: stop there.
    long first = 0, count = 0, number = 0;
    if (!parse_number_as<long>(GPI_start, 10, 0, INT32_MAX, &first, nullptr) ||
        !parse_number_as<long>(GPI_count, 10, 0, INT32_MAX, &count, nullptr) ||
        !parse_number_as<long>(input_start, 10, 0, INT32_MAX, &number, nullptr))
        return 0;
    for (long i = 0; i < count && first + i < NUM_GPI_INPUT && number + i <= 999; i++) {
        if (!tally_gpi_hooks.input_read(static_cast<WORD>(first + i), tooindex, tootype))
            continue;
        char item[8];
        MySnprintf(item, sizeof item, "%0*ld,", digits, number + i);
        out.put(item);
    }
    if (out.length)
        out.cut(static_cast<WORD>(out.length - 1));
    return out.length;
}

WORD trace_onair_destination(const char *device_string, WORD type, char *buffer, WORD buffer_length,
                             BOOL create, BOOL subscribe, SDVIDX tooindex,
                             TALLY_OBJECT_TYPE tootype) {
    if (!buffer || buffer_length == 0)
        return 0;
    clear(buffer, buffer_length);
    char input_name[IO_NAME_SIZE];
    MEMIDX router = resource_router(device_string, create, input_name);
    if (router == NULL_MEMIDX)
        return 0;
    MEMIDX input = find_router_input2(router, input_name, create, FALSE, tooindex, tootype);
    if (input == NULL_MEMIDX)
        return 0;
    WORD first = type == 0 ? 0 : MAX_ONAIR;
    WORD length = 0;
    for (WORD bit = first; bit < first + MAX_ONAIR; bit++) {
        router_lock lock;
        MEMIDX signal_router = NULL_MEMIDX, signal_output = NULL_MEMIDX;
        for (MEMIDX s = 0; s < array_info[atp_signal].num_element; s++) {
            const SIGNAL *signal = signal_record(s);
            if (signal && signal->onair == bit) {
                signal_router = signal->router;
                signal_output = signal->output;
                break;
            }
        }
        if (signal_output == NULL_MEMIDX)
            continue;
        BOOL held = FALSE;
        if (!trace_output_holds(signal_output, input, TRUE, create, subscribe, TQC_ALL, 0, tooindex,
                                tootype, &held) ||
            !held)
            continue;
        length = full_output_name(signal_router, signal_output, buffer, buffer_length);
        if (!length)
            report_error(ERR_SOFTWARE, "Pgm/pst dest name not found");
    }
    return length;
}

WORD trace_program_destination(const char *device_string, const char *, char *buffer,
                               WORD buffer_length, BOOL create, BOOL subscribe, SDVIDX tooindex,
                               TALLY_OBJECT_TYPE tootype) {
    return trace_onair_destination(device_string, 0, buffer, buffer_length, create, subscribe,
                                   tooindex, tootype);
}

WORD trace_preset_destination(const char *device_string, const char *, char *buffer,
                              WORD buffer_length, BOOL create, BOOL subscribe, SDVIDX tooindex,
                              TALLY_OBJECT_TYPE tootype) {
    return trace_onair_destination(device_string, 1, buffer, buffer_length, create, subscribe,
                                   tooindex, tootype);
}
