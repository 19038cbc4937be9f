// Tally-area display texts: source lists and destination, source and status texts whose
// attributes come from the tally types a source carries in one tally area, and the name of the
// destination of a type that an input reaches. The walks, mark reads and name writes of one
// text hold gate_router throughout, so the marks cannot change under a text being written.
#include <algorithm>
#include <cstring>

#include "exec/report.h"
#include "router/forms.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "tally/tarea.h"
#include "tally/tnames.h"
#include "tally/trace.h"
#include "util/strings.h"

namespace {

constexpr WORD NO_AREA = 0xFFFF;

// A source-list item: the styled name, the input's marks in the area, its name priority.
struct AREA_INAME {
    char name[IO_NAME_SIZE];
    BM_TALLY_TYPE tally_bitmap;
    WORD priority;
};

// The inputs a walk from the output lists (sources, or every input met), front first, at most
// capacity of them; 0 also when no trace workspace is free.
WORD trace_sources_read(MEMIDX output, BOOL create, BOOL subscribe, TQC_MODE mode, DWORD option,
                        DWORD tooindex, WORD tootype, BOOL all_inputs, MEMIDX *inputs,
                        WORD capacity) {
    trace_workspace ws;
    if (!ws.ok())
        return 0;
    trace_output_sources(ws.handle(), output, all_inputs, create, subscribe, mode, option, tooindex,
                         static_cast<TALLY_OBJECT_TYPE>(tootype));
    return tl_wksp_entries(ws.handle(), inputs, capacity);
}

// The input walk from the output meets the input.
bool trace_inputs_contain(MEMIDX output, MEMIDX input, BOOL create, BOOL subscribe, DWORD option,
                          DWORD tooindex, WORD tootype) {
    trace_workspace ws;
    if (!ws.ok())
        return false;
    trace_output_sources(ws.handle(), output, TRUE, create, subscribe, TQC_ALL, option, tooindex,
                         static_cast<TALLY_OBJECT_TYPE>(tootype));
    MEMIDX met = NULL_MEMIDX;
    while (tl_wksp_next(ws.handle(), &met))
        if (met == input)
            return true;
    return false;
}

// An area text: 1 to 48 gives area 0 to 47; anything else no area.
WORD area_of(const char *text) {
    if (!text || !str_numeric(text) || strlen_d(text, 0, 8) > 2)
        return NO_AREA;
    DWORD n = n_atol(text, 2);
    return n >= 1 && n <= NUM_TALLY_AREA ? static_cast<WORD>(n - 1) : NO_AREA;
}

// The evaluating object uses the area (nothing to tell without an area or an object).
void area_reference(WORD area, WORD type, DWORD tooindex, WORD tootype) {
    if (area == NO_AREA || tootype == TOOBJ_NULL || !tally_hooks.wapi_ir_tally_reference_update)
        return;
    tally_hooks.wapi_ir_tally_reference_update(tooindex, static_cast<BYTE>(tootype),
                                               static_cast<DWORD>(area + 1), TIOBJ_TA,
                                               static_cast<WORD>(area + 1), type);
}

// The attribute of an input's marks: the text of the lowest type, up to the area's highest
// used type, that has a text and that the input carries; else the default.
const char *attribute_of(BM_TALLY_TYPE bitmap, WORD area, const char *default_attribute,
                         const char *const tly[8]) {
    TLYIDX max_type = tally_area_max_used_type(area);
    for (TLYIDX t = 0; t <= max_type && t < NUM_TALLY_TYPE_PER_AREA; t++)
        if (tly && tly[t] && tly[t][0] && (bitmap & (1u << t)))
            return tly[t];
    return default_attribute ? default_attribute : "";
}

// A text grown in the caller's buffer; it never writes past size - 1 characters.
struct text_out {
    char *buffer;
    WORD size;
    WORD used = 0;
    // Appends the whole text, or nothing (FALSE) when it does not fit.
    bool put(const char *s) {
        WORD n = s ? strlen_d(s, 0, 0xFFFF) : 0;
        if (static_cast<DWORD>(used) + n >= size)
            return false;
        memcpy(buffer + used, s, n);
        used = static_cast<WORD>(used + n);
        buffer[used] = 0;
        return true;
    }
    // Appends as much of the text as fits.
    void put_cut(const char *s) {
        WORD room = static_cast<WORD>(size - 1 - used);
        WORD n = s ? strlen_d(s, 0, room) : 0;
        memcpy(buffer + used, s, n);
        used = static_cast<WORD>(used + n);
        buffer[used] = 0;
    }
    void back_to(WORD at) {
        used = at;
        buffer[used] = 0;
    }
};

// The opening shared by the four texts: the caller's buffer emptied, a resource with both
// names, its router (created when asked), and the area read and told to the web application.
bool opening(char *buffer, WORD buffer_length, const char *device_string,
             const char *str_tally_area, BOOL create, DWORD tooindex, WORD tootype, char *io_name,
             MEMIDX *router, WORD *area) {
    if (!buffer || buffer_length == 0)
        return false;
    buffer[0] = 0;
    char router_name[ROUTER_NAME_SIZE];
    if (!device_string || !router_resource_split(device_string, router_name, sizeof router_name,
                                                 io_name, IO_NAME_SIZE))
        return false;
    *area = area_of(str_tally_area);
    area_reference(*area, 0, tooindex, tootype);
    *router = NULL_MEMIDX;
    if (create ? get_router_index(router_name, router) == RETVAL_FAIL
               : !find_router_index(router_name, router))
        return false;
    return *router != NULL_MEMIDX;
}

// The first source of an output by the source walk; NULL_MEMIDX when none.
MEMIDX first_source(MEMIDX output, BOOL create, BOOL subscribe, DWORD option, DWORD tooindex,
                    WORD tootype) {
    MEMIDX sources[1];
    return trace_sources_read(output, create, subscribe, TQC_OP_AND_ORG, option, tooindex, tootype,
                              FALSE, sources, 1) != 0
               ? sources[0]
               : NULL_MEMIDX;
}

WORD input_styled(MEMIDX input, const char *style, char *name, WORD size) {
    const ROUTER_INPUT *in = router_input_record(input);
    MEMIDX router = in ? in->router : NULL_MEMIDX;
    return in ? styled_io_name(router, input, TRUE, get_router_input_style(style), name, size) : 0;
}

int iname_order(const AREA_INAME &a, const AREA_INAME &b) {
    if (a.priority != b.priority)
        return a.priority < b.priority ? -1 : 1;
    return strcmp(a.name, b.name);
}

// Writes an attribute (when an area is selected), then a name, into the room left.
WORD attributed_name(char *buffer, WORD buffer_length, WORD area, MEMIDX marked_input,
                     const char *default_attribute, const char *const tly[8], const char *name) {
    text_out out{buffer, buffer_length};
    if (area != NO_AREA && marked_input != NULL_MEMIDX)
        out.put_cut(
            attribute_of(tally_input_bitmap(marked_input, area), area, default_attribute, tly));
    out.put_cut(name);
    return out.used;
}

} // namespace

WORD stra_get_source_list(char *buffer, WORD buffer_length, const char *device_string,
                          const char *style, const char *display_length, const char *str_tally_area,
                          const char *default_attribute, const char *const tly[8], const char *sep,
                          BOOL create, BOOL subscribe, DWORD option, WORD type, DWORD tooindex,
                          WORD tootype) {
    char output_name[IO_NAME_SIZE];
    MEMIDX router = NULL_MEMIDX;
    WORD area = NO_AREA;
    if (!opening(buffer, buffer_length, device_string, str_tally_area, create, tooindex, tootype,
                 output_name, &router, &area))
        return 0;
    router_lock lock;
    MEMIDX output = find_router_output2(router, output_name, create, subscribe, tooindex, tootype);
    if (output == NULL_MEMIDX)
        return 0;
    MEMIDX sources[MAX_SOURCE_LIST];
    WORD count = trace_sources_read(output, create, subscribe, TQC_OP_AND_ORG, option, tooindex,
                                    tootype, FALSE, sources, MAX_SOURCE_LIST);
    AREA_INAME items[MAX_SOURCE_LIST] = {};
    for (WORD i = 0; i < count; i++) {
        input_styled(sources[i], style, items[i].name, sizeof items[i].name);
        items[i].tally_bitmap = area == NO_AREA ? 0 : tally_input_bitmap(sources[i], area);
        const ROUTER_INPUT *in = router_input_record(sources[i]);
        items[i].priority = in ? in->priority : 255;
    }
    for (WORD i = 0; i < count; i++) {
        if (items[i].priority == 255)
            items[i].name[0] = 0;
        for (WORD j = 0; j < i && items[i].name[0]; j++)
            if (strcmp(items[i].name, items[j].name) == 0)
                items[i].name[0] = 0;
    }
    std::stable_sort(items, items + count, [](const AREA_INAME &a, const AREA_INAME &b) {
        return iname_order(a, b) < 0;
    });

    const DWORD dmax =
        display_length && str_numeric(display_length) ? n_atol(display_length, 5) & 0xFFFF : 0;
    if (dmax == 0)
        return 0;
    const bool own_sep = sep && sep[0];
    const char *separator = own_sep               ? sep
                            : type == EXP_STATDEV ? " "
                            : type == EXP_ZEBTM   ? ""
                                                  : ",";
    const WORD sep_length = strlen_d(separator, 0, 0xFFFF);
    text_out out{buffer, buffer_length};
    DWORD d = 0;
    for (WORD i = 0; i < count; i++) {
        if (!items[i].name[0])
            continue;
        const WORD item_start = out.used;
        if (area != NO_AREA &&
            !out.put(attribute_of(items[i].tally_bitmap, area, default_attribute, tly)))
            break;
        const WORD name_length = strlen_d(items[i].name, 0, sizeof items[i].name);
        if (d + name_length > dmax || !out.put(items[i].name)) {
            out.back_to(item_start);
            break;
        }
        if (d + name_length + sep_length > dmax || !out.put(separator)) {
            out.back_to(item_start);
            break;
        }
        d += name_length + sep_length;
    }
    if (own_sep)
        out.back_to(out.used > sep_length ? static_cast<WORD>(out.used - sep_length) : WORD(0));
    else if (out.used > 1 && type != EXP_ZEBTM)
        out.back_to(static_cast<WORD>(out.used - 1));
    return out.used;
}

WORD stra_dst_display(char *buffer, WORD buffer_length, const char *device_string,
                      const char *style, const char *str_tally_area, const char *default_attribute,
                      const char *const tly[8], BOOL create, BOOL subscribe, DWORD option,
                      DWORD tooindex, WORD tootype) {
    char output_name[IO_NAME_SIZE];
    MEMIDX router = NULL_MEMIDX;
    WORD area = NO_AREA;
    if (!opening(buffer, buffer_length, device_string, str_tally_area, create, tooindex, tootype,
                 output_name, &router, &area))
        return 0;
    router_lock lock;
    MEMIDX output = find_router_output2(router, output_name, create, subscribe, tooindex, tootype);
    if (output == NULL_MEMIDX)
        return 0;
    MEMIDX source = first_source(output, create, subscribe, option, tooindex, tootype);
    char name[IO_NAME_SIZE] = "";
    styled_io_name(router, output, FALSE, get_router_output_style(style), name, sizeof name);
    return attributed_name(buffer, buffer_length, area, source, default_attribute, tly, name);
}

WORD stra_src_display(char *buffer, WORD buffer_length, const char *device_string,
                      const char *style, const char *str_tally_area, const char *default_attribute,
                      const char *const tly[8], BOOL create, BOOL, DWORD, DWORD tooindex,
                      WORD tootype) {
    char input_name[IO_NAME_SIZE];
    MEMIDX router = NULL_MEMIDX;
    WORD area = NO_AREA;
    if (!opening(buffer, buffer_length, device_string, str_tally_area, create, tooindex, tootype,
                 input_name, &router, &area))
        return 0;
    router_lock lock;
    MEMIDX input = find_router_input2(router, input_name, create, FALSE, tooindex, tootype);
    if (input == NULL_MEMIDX)
        return 0;
    char name[IO_NAME_SIZE] = "";
    input_styled(input, style, name, sizeof name);
    return attributed_name(buffer, buffer_length, area, input, default_attribute, tly, name);
}

WORD stra_status_display(char *buffer, WORD buffer_length, const char *device_string,
                         const char *style, const char *str_tally_area,
                         const char *default_attribute, const char *const tly[8], BOOL create,
                         BOOL subscribe, DWORD option, DWORD tooindex, WORD tootype) {
    char output_name[IO_NAME_SIZE];
    MEMIDX router = NULL_MEMIDX;
    WORD area = NO_AREA;
    if (!opening(buffer, buffer_length, device_string, str_tally_area, create, tooindex, tootype,
                 output_name, &router, &area))
        return 0;
    router_lock lock;
    MEMIDX output = find_router_output2(router, output_name, create, subscribe, tooindex, tootype);
    if (output == NULL_MEMIDX)
        return 0;
    MEMIDX source = first_source(output, create, subscribe, option, tooindex, tootype);
    if (source == NULL_MEMIDX)
        return 0;
    char name[IO_NAME_SIZE] = "";
    input_styled(source, style, name, sizeof name);
    return attributed_name(buffer, buffer_length, area, source, default_attribute, tly, name);
}

WORD trace_tally_destination(const char *device_string, const char *str_tally_area,
                             const char *str_tally_type, int, char *buffer, WORD buffer_length,
                             BOOL create, BOOL subscribe, DWORD option, DWORD tooindex,
                             WORD tootype) {
    if (!buffer || buffer_length == 0)
        return 0;
    buffer[0] = 0;
    if (!str_tally_area || !str_tally_type || !str_numeric(str_tally_area) ||
        !str_numeric(str_tally_type) || strlen_d(str_tally_area, 0, 8) > 2 ||
        strlen_d(str_tally_type, 0, 8) > 1)
        return 0;
    DWORD area = n_atol(str_tally_area, 2), type = n_atol(str_tally_type, 1);
    if (area < 1 || area > NUM_TALLY_AREA || type < 1 || type > NUM_TALLY_TYPE_PER_AREA)
        return 0;
    area_reference(static_cast<WORD>(area - 1), static_cast<WORD>(type), tooindex, tootype);
    char router_name[ROUTER_NAME_SIZE], input_name[IO_NAME_SIZE];
    MEMIDX router = NULL_MEMIDX;
    if (!device_string || !router_resource_split(device_string, router_name, sizeof router_name,
                                                 input_name, sizeof input_name))
        return 0;
    if (create ? get_router_index(router_name, &router) == RETVAL_FAIL
               : !find_router_index(router_name, &router))
        return 0;
    router_lock lock;
    MEMIDX input = find_router_input2(router, input_name, create, FALSE, tooindex, tootype);
    if (input == NULL_MEMIDX)
        return 0;
    const WORD count =
        tally_area_destination_count(static_cast<WORD>(area - 1), static_cast<WORD>(type - 1));
    for (WORD position = 0; position < count; position++) {
        MEMIDX output = tally_area_destination_at(static_cast<WORD>(area - 1),
                                                  static_cast<WORD>(type - 1), position);
        if (output == NULL_MEMIDX ||
            !trace_inputs_contain(output, input, create, subscribe, option, tooindex, tootype))
            continue;
        const ROUTER_OUTPUT *op = router_output_record(output);
        MEMIDX out_router = op ? op->router : NULL_MEMIDX;
        if (!get_router_dest_name(out_router, buffer, buffer_length, NT_PRIMARY, output) &&
            !get_router_dest_name(out_router, buffer, buffer_length, NT_SECONDARY, output))
            report_error(ERR_SOFTWARE, "Pgm/pst dest name not found");
    }
    return strlen_d(buffer, 0, buffer_length);
}
