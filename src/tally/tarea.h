// Tally areas: 48 areas of 8 tally types, each type a list of destination router outputs that
// the "TA" record sets. The tally-area trace marks, per area, one bit per type on every router
// input that reaches a destination directly or through tie lines; TLYA and the tally-area
// display texts read those marks. Everything here sits under gate_router (router_lock).
#pragma once

#include <cstdint>

#include "router/router.h"
#include "tally/trace.h"

typedef int16_t TLYIDX;     // area or type, 0-based inside, -1 for "none yet"
typedef BYTE BM_TALLY_TYPE; // bit t: tally type t (0 to 7)

constexpr WORD TALLY_AREA_INPUTS = 16384; // mark bytes per area: one per router input index

// ---- Start-up ----
// Clears both mark arrays, every destination list and source list (limit
// source_list_queue_limit) and the used maxima. TRUE.
BOOL trace2_init();

// ---- The "TA" record ----
// Defines one tally type of one area (area 1 to 48, type 0 to 8 in hexadecimal; type 0 deletes
// the whole area and is not stored). TRUE when handled; FALSE, nothing changed or stored, for a
// refused record: an area or type out of range, or a body that ends before its destinations.
BOOL tally_type_create(char *message_buffer, WORD *message_length, WORD messsage_content_length,
                       WORD message_source, WORD message_priority);

// ---- Destinations (area and type 0-based) ----
// Adds the output named by a router resource text (created on demand when create) to the type;
// nothing when it cannot be found or is already there. Each addition asks for a forced trace.
void tally_output_assign(TLYIDX tally_area, TLYIDX tally_type, const char *tally_destination,
                         BOOL create, BOOL subscribe, DWORD tooindex, WORD tootype);
void tally_output_assign2(TLYIDX tally_area, TLYIDX tally_type, MEMIDX router_index,
                          MEMIDX router_output);
// Removes one destination (found without creating anything).
void tally_output_delete(TLYIDX tally_area, TLYIDX tally_type, const char *tally_destination);
// The output's position in the type's list; 0xFFFF when it is not listed.
WORD tally_area_destination_find(MEMIDX output_index1, WORD tally_area, WORD tally_type);
// The number of destinations of a type, and the one at a position (NULL_MEMIDX past the end).
WORD tally_area_destination_count(WORD tally_area, WORD tally_type);
MEMIDX tally_area_destination_at(WORD tally_area, WORD tally_type, WORD position);
void tally_type_delete(TLYIDX tally_area, TLYIDX tally_type);
void tally_area_delete(TLYIDX tally_area);
// Clears an output's tally-area assignments, count and flag (the router model clears outputs).
void onair_destination_init(ROUTER_OUTPUT *opt);
// Where the record handler and the list changes ask for a forced trace; the tally task's
// request by default (tests watch it here).
extern void (*tally_area_trace_request)(BOOL force);

// The highest type ever assigned in an area, -1 for none or an area out of range; the highest
// area ever assigned, -1 for none.
TLYIDX tally_area_max_used_type(WORD tally_area);
TLYIDX tally_area_max_used_area();

// ---- The trace ----
// One full tally-area trace (nothing when trace_tally_area_enable is off); the inputs whose
// marks changed go on the change list, once each, which is then executed.
void trace_all_tally_areas();
// The trace without the execution: TRUE when some mark changed (the inputs concerned are on
// the change list and a tally calculation was posted).
BOOL tally_area_trace_run();
// Marks every input that reaches router_output with the type, following tie lines.
// outputs_traced is the path of the run (cleared by the caller).
void trace_tally_type(MEMIDX initial_router_output, MEMIDX router_output, TLYIDX tally_area,
                      TLYIDX tally_type, WORD trace_level, TRACE_PATH *outputs_traced,
                      BOOL subscribe);
// The source lists of the types: the inputs that got the type in the previous and the current
// trace, bounded by source_list_queue_limit (oldest dropped).
void tally_source_list_update(int16_t tally_area, int16_t tally_type, MEMIDX router_input);
void tally_source_list_clear();
// The count of a type's list: queue 0 (previous trace) or 1 (current trace).
WORD tally_source_list_count(WORD tally_area, WORD tally_type, WORD queue);

// ---- Reads ----
// The input carries the type in the area in the latest trace (0-based; FALSE out of range).
BOOL tally_input(MEMIDX input_index, WORD tally_area, WORD tally_type);
// The input's mark byte in the area; 0 out of range.
BM_TALLY_TYPE tally_input_bitmap(MEMIDX input_index, WORD tally_area);
// TLYA: area 1 to 48 and type 1 to 8 of a router input named by a resource text; FALSE for
// anything out of range or not found. Records the evaluating object's dependency.
BOOL check_tally_input(const char *device_input, int tally_area, int tally_type, BOOL create,
                       BOOL subscribe, DWORD option, DWORD tooindex, WORD tootype);
// The same with the names apart and area and type 0-based.
BOOL check_tally_input_ex(const char *rname, const char *iname, int tally_area, int tally_type,
                          BOOL create, BOOL subscribe, DWORD option, DWORD tooindex, WORD tootype);

// ---- Debug page lines (0-based area and type) ----
// "area=%02d type=%02d op=" and each destination; TRUE when the type has destinations.
BOOL tally_area_dump(char *buffer, WORD bufsize, WORD tally_area, WORD tally_type);
// "area=%02d tlytyp=%d: " and the inputs (of the first 256 indexes) carrying the type, grouped
// by router.
BOOL tally_status_dump(char *buffer, WORD bufsize, WORD tally_area, WORD tally_type);

// ---- Tally-area display texts (keywords SLA, TSDA, TSSA, TSXA) ----
// The area is a decimal text 1 to 48; any other selects no area, and then no attribute is
// written. tly holds the attribute texts of types 1 to 8 (null entries read as empty). Each
// writes a terminated text into buffer and returns its length; empty when the resource
// cannot be found.
WORD stra_get_source_list(char *buffer, WORD buffer_length, const char *device_string,
                          const char *style, const char *display_length, const char *str_tally_area,
                          const char *default_attribute, const char *const tly[8], const char *sep,
                          BOOL create, BOOL subscribe, DWORD option, WORD type, DWORD tooindex,
                          WORD tootype);
WORD stra_dst_display(char *buffer, WORD buffer_length, const char *device_string,
                      const char *style, const char *str_tally_area, const char *default_attribute,
                      const char *const tly[8], BOOL create, BOOL subscribe, DWORD option,
                      DWORD tooindex, WORD tootype);
WORD stra_src_display(char *buffer, WORD buffer_length, const char *device_string,
                      const char *style, const char *str_tally_area, const char *default_attribute,
                      const char *const tly[8], BOOL create, BOOL subscribe, DWORD option,
                      DWORD tooindex, WORD tootype);
WORD stra_status_display(char *buffer, WORD buffer_length, const char *device_string,
                         const char *style, const char *str_tally_area,
                         const char *default_attribute, const char *const tly[8], BOOL create,
                         BOOL subscribe, DWORD option, DWORD tooindex, WORD tootype);
// The full name of the destination of one tally type (decimal texts) that the input reaches.
WORD trace_tally_destination(const char *device_string, const char *str_tally_area,
                             const char *str_tally_type, int request, char *buffer,
                             WORD buffer_length, BOOL create, BOOL subscribe, DWORD option,
                             DWORD tooindex, WORD tootype);
