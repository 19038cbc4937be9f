// What the name records of inputs and outputs share: the kind traits both name files build on,
// the length limits of names, and the checks and copies every name record makes. Private to
// the router's name files.
#pragma once

#include <initializer_list>

#include "router/routerio.h"

namespace ionames {

constexpr WORD ROUTER_NAME_MAX = ROUTER_NAME_SIZE - 1; // 20
constexpr WORD IO_NAME_MAX = IO_NAME_SIZE - 1;         // 80

// The record and tally object of each kind; the name files add their own records and events.
struct input_traits {
    using record_t = ROUTER_INPUT;
    static constexpr WORD kind = 0;
    static constexpr BOOL output = FALSE;
    static constexpr BYTE tiobj = TIOBJ_RIN;
    static record_t *record(MEMIDX index) { return router_input_record(index); }
};

struct output_traits {
    using record_t = ROUTER_OUTPUT;
    static constexpr WORD kind = 1;
    static constexpr BOOL output = TRUE;
    static constexpr BYTE tiobj = TIOBJ_ROP;
    static record_t *record(MEMIDX index) { return router_output_record(index); }
};

// Copies a display name (at most 80 characters) into its field; TRUE when the text changed.
// Only what is kept is compared, so a long name reported again is no change.
bool display_name_copy(char *field, const char *text);

// TRUE when the text holds a byte below 0x20 or 0x7F: no identity name may.
bool holds_control_byte(const char *text);

// Whether a record's router name (1 to 20 characters) and names (at most 80 each; a null one is
// absent) fit; what does not is reported (ERR_WARNING) under the record's code.
bool name_fields_fit(const char *code, const char *router_name,
                     std::initializer_list<const char *> names);

} // namespace ionames
