// Display names of inputs and outputs: the "SN"/"DN" records and the priority rules, the
// drivers' conditional setters, identity-name readers and name events; redirected names
// ("PRI"/"PRO") and local names per tally area ("LSN"/"LDN").
#pragma once

#include "router/router.h"

// The "SN" and "DN" handlers: TRUE when the record was applied (a change is stored), FALSE when
// it was refused, with its reason.
BOOL router_input_name(char *message, WORD *length, WORD content_length, WORD source,
                       WORD priority);
BOOL router_output_name(char *message, WORD *length, WORD content_length, WORD source,
                        WORD priority);
// A name record's fields applied: FALSE when refused (said why), else TRUE, with *change
// (and *del, for a record that deleted the names) when given.
BOOL _router_input_name(const char *router_name, const char *input_name, const char *priority,
                        const char *styleA, const char *styleB, const char *short_name,
                        const char *long_name, const char *short_priority,
                        const char *long_priority, BOOL *change, BOOL *del);
BOOL _router_output_name(const char *router_name, const char *output_name, const char *priority,
                         const char *styleA, const char *styleB, const char *short_name,
                         const char *long_name, const char *short_priority,
                         const char *long_priority, BOOL *change, BOOL *del);
WORD router_input_name_accept(MEMIDX router, MEMIDX input, const char *short_priority,
                              const char *long_priority);
WORD router_output_name_accept(MEMIDX router, MEMIDX output, const char *short_priority,
                               const char *long_priority);
void router_input_name_remove(const char *key, char *buffer, WORD buffer_length);
void router_output_name_remove(const char *key, char *buffer, WORD buffer_length);

BOOL set_router_input_name_conditionally3(MEMIDX input, const char *short_name,
                                          const char *long_name, WORD priority, BOOL allow_clear);
BOOL set_router_input_name_conditionally2(MEMIDX input, const char *short_name,
                                          const char *long_name, WORD priority);
BOOL set_router_input_name_conditionally(MEMIDX input, const char *short_name,
                                         const char *long_name);
BOOL set_router_input_label_conditionally(MEMIDX input, const char *short_label, WORD short_length,
                                          const char *long_label, WORD long_length);
// For code that already holds gate_router (router_lock), so that a reader holding it for a run
// of messages takes it once: TRUE when set_router_input_label_conditionally with these labels
// would change nothing (a missing input never stands).
BOOL router_input_labels_idle_held(MEMIDX input, const char *short_label, WORD short_length,
                                   const char *long_label, WORD long_length);
// The router's input (output) whose name of name_type is name, as the model's look-ups and
// creations by that name find it; NULL_MEMIDX when none. For code that holds gate_router.
MEMIDX router_input_index_held(MEMIDX router, const char *name, WORD name_type);
MEMIDX router_output_index_held(MEMIDX router, const char *name, WORD name_type);
// TRUE when input (output) is in use, of the router, and named name (of name_type) there: what the
// look-up by that name would give, checked without the search. For code that holds gate_router.
BOOL router_input_named_held(MEMIDX input, MEMIDX router, const char *name, WORD name_type);
BOOL router_output_named_held(MEMIDX output, MEMIDX router, const char *name, WORD name_type);
BOOL set_router_output_name_conditionally3(MEMIDX output, const char *short_name,
                                           const char *long_name, WORD priority, BOOL allow_clear);
BOOL set_router_output_name_conditionally2(MEMIDX output, const char *short_name,
                                           const char *long_name, WORD priority);
BOOL set_router_output_name_conditionally(MEMIDX output, const char *short_name,
                                          const char *long_name);
BOOL set_router_output_label_conditionally(MEMIDX output, const char *short_label,
                                           WORD short_length, const char *long_label,
                                           WORD long_length);

// The same for a record a reader kept (looked up, or made, before the write): the write checks,
// under the hold it takes, that the index is still the record kept, and otherwise writes nothing,
// tells no one and warns once. FALSE then, as when nothing changed.
struct ROUTER_KEPT;
BOOL _set_router_input_name_conditionally(ROUTER_KEPT input, const char *short_name,
                                          const char *long_name, const char *file, int line);
BOOL _set_router_input_label_conditionally(ROUTER_KEPT input, const char *short_label,
                                           WORD short_length, const char *long_label,
                                           WORD long_length, const char *file, int line);
BOOL _set_router_output_label_conditionally(ROUTER_KEPT output, const char *short_label,
                                            WORD short_length, const char *long_label,
                                            WORD long_length, const char *file, int line);
#define set_router_input_name_kept(i, s, l)                                                        \
    _set_router_input_name_conditionally(i, s, l, __FILE__, __LINE__)
#define set_router_input_label_kept(i, s, sl, l, ll)                                               \
    _set_router_input_label_conditionally(i, s, sl, l, ll, __FILE__, __LINE__)
#define set_router_output_label_kept(o, s, sl, l, ll)                                              \
    _set_router_output_label_conditionally(o, s, sl, l, ll, __FILE__, __LINE__)
// TRUE while the index is still the input (output) kept, a serial of 0 not checked; otherwise
// the warning above, once, and FALSE. For code that holds gate_router (router_lock) across this
// check and what it does to the record next (a name told to the peer units).
BOOL _router_input_kept_held(ROUTER_KEPT input, const char *file, int line);
BOOL _router_output_kept_held(ROUTER_KEPT output, const char *file, int line);
#define router_input_kept_held(i) _router_input_kept_held(i, __FILE__, __LINE__)
#define router_output_kept_held(o) _router_output_kept_held(o, __FILE__, __LINE__)

// Identity names: the length copied, empty and 0 when there is none.
WORD _get_router_input_name(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX input,
                            const char *file, int line);
WORD _get_router_output_name(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX output,
                             const char *file, int line);
#define get_router_input_name(r, b, s, t, i)                                                       \
    _get_router_input_name(r, b, s, t, i, __FILE__, __LINE__)
#define get_router_output_name(r, b, s, t, o)                                                      \
    _get_router_output_name(r, b, s, t, o, __FILE__, __LINE__)
WORD get_router_source_name(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX input);
WORD get_router_dest_name(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX output);
char *router_input_name_dump(char *buffer, WORD size, MEMIDX router, MEMIDX input);
char *router_output_name_dump(char *buffer, WORD size, MEMIDX router, MEMIDX output);
// The identity name used for reports and stored crosspoints: primary, else secondary.
WORD router_input_ident_name(MEMIDX input, char *buffer, WORD size);
WORD router_output_ident_name(MEMIDX output, char *buffer, WORD size);

// Name events.
void router_input_name_change(MEMIDX router, MEMIDX input);
void router_output_name_change(MEMIDX router, MEMIDX output);
void router_input_override_change(MEMIDX router, MEMIDX input);
void router_output_override_change(MEMIDX router, MEMIDX output);
void router_input_name_delete(MEMIDX router, MEMIDX input);
void router_output_name_delete(MEMIDX router, MEMIDX output);
void router_input_name_update(MEMIDX router, MEMIDX input);
void router_output_name_update(MEMIDX router, MEMIDX output);
void router_input_style_change(MEMIDX router, MEMIDX input, BOOL a_changed, BOOL b_changed);
void router_output_style_change(MEMIDX router, MEMIDX output, BOOL a_changed, BOOL b_changed);
void router_input_name_refresh(MEMIDX router, MEMIDX input);
void router_output_name_refresh(MEMIDX router, MEMIDX output);
void router_input_name_updated(MEMIDX input);
void router_output_name_updated(MEMIDX output);
BOOL router_input_name_configured(MEMIDX router, MEMIDX input);
BOOL router_output_name_configured(MEMIDX router, MEMIDX output);

// Redirected and local names.
BOOL router_input_name_migrate(char *message, WORD *length, WORD content_length, WORD source,
                               WORD priority);
BOOL router_output_name_migrate(char *message, WORD *length, WORD content_length, WORD source,
                                WORD priority);
BOOL router_input_local_name(char *message, WORD *length, WORD content_length, WORD source,
                             WORD priority);
BOOL router_output_local_name(char *message, WORD *length, WORD content_length, WORD source,
                              WORD priority);
BOOL _router_input_local_name(const char *router_name, const char *input_name, const char *area,
                              const char *local_name, const char *local_priority, BOOL *change,
                              BOOL *del);
BOOL _router_output_local_name(const char *router_name, const char *output_name, const char *area,
                               const char *local_name, const char *local_priority, BOOL *change,
                               BOOL *del);
WORD router_input_local_name_accept(MEMIDX router, MEMIDX input, const char *priority);
WORD router_output_local_name_accept(MEMIDX router, MEMIDX output, const char *priority);
void router_input_name_redirect(MEMIDX router, MEMIDX input);
void router_output_name_redirect(MEMIDX router, MEMIDX output);
// Local names by kind (0 input, else output) and 0-based tally area: set returns TRUE when the
// stored text changed (FALSE also when the area's pool is full, reported); get copies at most
// size - 1 characters and returns the length, 0 and an empty buffer when there is none.
BOOL rlocal_set(WORD kind, WORD area, MEMIDX index, const char *name);
WORD rlocal_get(WORD kind, WORD area, MEMIDX index, char *buffer, WORD size);
void rlocal_init();

// Walks the fields of a record body strictly within its content length, so that a body from a
// console, a peer or the web that ends early is refused instead of read beyond its end.
struct record_walk {
    enum result { FIELD_OK, FIELD_TOO_LONG, FIELD_SHORT, FIELD_NOT_HEX };
    const char *body;
    size_t size; // the content length
    size_t at;   // bytes walked so far
    record_walk(const char *b, size_t n) : body(b), size(b ? n : 0), at(0) {}
    // A text ended by a NUL inside the body, of at most limit characters.
    result text(WORD limit, const char **field);
    // count bytes that lie inside the body.
    result fixed(WORD count, const char **field);
    // A priority: two bytes inside the body, both hexadecimal digits.
    result priority(const char **field);
    bool more() const { return at < size; }
    // More bytes, and the next is not a NUL: a stored record comes back in its whole slot,
    // zero-filled behind the bytes it was stored with, so a NUL where an optional field would
    // begin means the field was not given.
    bool more_given() const { return at < size && body[at] != 0; }
    // Reports a field that failed as "<code> message string too long", "<code> message ends
    // early" or "<code> message priority not two hex digits" (ERR_WARNING); TRUE when the body
    // is refused.
    static bool refused(result r, const char *code);
};
