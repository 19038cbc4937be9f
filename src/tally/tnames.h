// Traced names and display strings: the text tally expressions show of the router model and
// the traces. Styled names of inputs and outputs, the output at the far end of a tie line,
// numbered sources, source lists with program, preset and normal markers, destination, source
// and status texts, input numbers from GPI inputs, and program and preset destinations.
//
// Every text function writes a terminated text of at most buffer_length - 1 characters and
// returns its length; an empty text and 0 when the resource cannot be found. A resource text is
// "router::name" (router at most 20 characters, name at most 80; longer ones name nothing).
// create: routers, inputs and outputs named are made when missing; subscribe: the router model
// is asked for the status of outputs looked up; tooindex/tootype: the evaluating output object,
// recorded as dependant of what is looked up.
#pragma once

#include "comm/devmodel.h"
#include "memory/array.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"
#include "router/router.h"

constexpr WORD MAX_SOURCE_LIST = 20; // items of one source list

// One source-list item.
struct INAME {
    char name[IO_NAME_SIZE];
    BOOL onpgm;
    BOOL onpst;
    WORD priority;
};
// Priority ascending, then name in byte order.
int iname_cmp(const void *a, const void *b);

// ---- Styled names ----
// The styled name of an input (input TRUE) or output of a router, style by the rules of the
// display styles (A and B resolved once, tally-area local names, long and short labels,
// identity names); labels lose one pair of enclosing quotes. Level suffixes are removed from
// identity names only. 0 and an empty text for a style that gives no name.
WORD styled_io_name(MEMIDX router_index, MEMIDX io_index, BOOL input, STYLE style, char *name,
                    WORD name_length);
// device_string styled when it is a resource text, otherwise itself without its level suffix.
// create: 0 look up (primary, else secondary name), 1 or 3 find or create the input.
WORD str_style(const char *device_string, const char *style, char *name, WORD name_length,
               WORD create, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
WORD str_find_style(const char *router_name, const char *ioname, const char *style, char *name,
                    WORD name_length, WORD create, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
// For the switcher label readers: the level suffix is removed from every result.
WORD str_get_styled_name(MEMIDX router_index, MEMIDX ioindex, STYLE style, char *name,
                         WORD name_length, BOOL input);

// ---- Tie lines and traced sources ----
// OD: the full name of the output whose signal feeds the input (name type 0, else 1).
WORD str_trace_destination(const char *device_string, char *name, WORD name_length, BOOL create,
                           BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE totype);
WORD _str_trace_destination(MEMIDX router_index, MEMIDX router_input, char *name, WORD name_length);
// SRC: the full name of the request-th source (0 the first) of the output.
WORD str_trace_device_output(const char *device_string, const char *request, char *name,
                             WORD name_length, BOOL create, BOOL subscribe, DWORD option,
                             SDVIDX tooindex, TALLY_OBJECT_TYPE totype);
WORD str_trace_output(const char *router_name, const char *output_name, const char *request,
                      char *name, WORD name_length, BOOL create, BOOL subscribe, DWORD option,
                      SDVIDX tooindex, TALLY_OBJECT_TYPE totype);
WORD _str_trace_output(MEMIDX router_index, MEMIDX router_output, int request, char *name,
                       WORD name_length, BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                       TALLY_OBJECT_TYPE totype);
// For the K-Frame reader: the styled name (styles 0 to 3) of the output's first source.
WORD trace_router_output(MEMIDX router_output, STYLE style, char *name, WORD name_length);
// SID: the input lies on the traced routes of the output.
BOOL str_src_on_output(const char *device_out, const char *device_in, BOOL create, BOOL subscribe,
                       DWORD option, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
BOOL str_src_on_output_ex(const char *riname, const char *iname, const char *roname,
                          const char *oname, BOOL create, BOOL subscribe, DWORD option,
                          SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);

// ---- Display strings (legacy on-air trace) ----
// SL: the traced sources of an output, markers in front, at most display_length display
// characters (markers not counted); sep null: the unit type's separator.
WORD str_get_source_list(char *buffer, WORD buffer_length, const char *device_string,
                         const char *style, const char *display_length, const char *pgm,
                         const char *pst, const char *nml, const char *sep, BOOL create,
                         BOOL subscribe, DWORD option, UNIT_TYPE type, SDVIDX tooindex,
                         TALLY_OBJECT_TYPE tootype);
// TSD, TSS, TSX: marker and name of the output, of the input, of the output's first source.
WORD str_dst_display(char *buffer, WORD buffer_length, const char *device_string, const char *style,
                     const char *pgm, const char *pst, const char *nml, BOOL create, BOOL subscribe,
                     DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
WORD str_src_display(char *buffer, WORD buffer_length, const char *device_string, const char *style,
                     const char *pgm, const char *pst, const char *nml, BOOL create, BOOL subscribe,
                     DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
WORD str_status_display(char *buffer, WORD buffer_length, const char *device_string,
                        const char *style, const char *pgm, const char *pst, const char *nml,
                        BOOL create, BOOL subscribe, DWORD option, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE tootype);
WORD str_display(char *buffer, WORD buffer_length, const char *type, const char *device_string,
                 const char *style, const char *pgm, const char *pst, const char *nml, BOOL create,
                 BOOL subscribe, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);

// ---- GPI inputs and destinations ----
// I2N: "n,n" of input_start + i for each GPI input GPI_start + i that is on ("%d" in front of
// input_start: at least d digits).
WORD str_set_virtual_mixer(char *buffer, WORD buffer_length, const char *GPI_start,
                           const char *GPI_count, const char *input_start, BOOL create,
                           SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// PGD, PSD: the full name of the program (type 0) or preset (type 1) destination the input
// reaches; the highest bit decides.
WORD trace_onair_destination(const char *device_string, WORD type, char *buffer, WORD buffer_length,
                             BOOL create, BOOL subscribe, SDVIDX tooindex,
                             TALLY_OBJECT_TYPE tootype);
WORD trace_program_destination(const char *device_string, const char *request, char *buffer,
                               WORD buffer_length, BOOL create, BOOL subscribe, SDVIDX tooindex,
                               TALLY_OBJECT_TYPE tootype);
WORD trace_preset_destination(const char *device_string, const char *request, char *buffer,
                              WORD buffer_length, BOOL create, BOOL subscribe, SDVIDX tooindex,
                              TALLY_OBJECT_TYPE tootype);
