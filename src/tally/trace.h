// Traces through the routers: which router inputs are on air (32 on-air bits, one per program
// or preset signal), which inputs feed one output (source lists kept in trace workspaces), and
// the migration of input names upstream along tie lines to the origins.
//
// Locking: every on-air datum (the bit stacks and counts, the bit owners, the per-signal lookup,
// the mark arrays, the source lists) and the tally-area data live under gate_router, the router
// model's one recursive gate. Take router_lock (router.h) and nothing else; a nested trace takes
// it again. Walks hold it while they read an output's selected inputs and while they follow a
// tie line into the feeding signal's output.
#pragma once

#include <cstring>
#include <vector>

#include "memory/array.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"
#include "router/router.h"
#include "tally/tally.h"

// ---- On-air bits ----
constexpr WORD MAX_ONAIR = 16;        // bits per kind: 0-15 program, 16-31 preset
constexpr WORD NUM_ONAIR_BITS = 32;   // both kinds
constexpr BYTE NULL_ONAIR_BIT = 0xFF; // a signal's lookup entry when it owns no bit
constexpr WORD ONAIR_PROGRAM = 0;     // bit pool of program signals
constexpr WORD ONAIR_PRESET = 1;      // bit pool of preset signals
constexpr DWORD ONAIR_PROGRAM_MASK = 0x0000FFFF;
constexpr DWORD ONAIR_PRESET_MASK = 0xFFFF0000;
// Marks are kept for router input indexes below this.
constexpr WORD MAX_DEVICE_INPUT = 16384;

// ---- Trace options (trace_option_bitmap) ----
typedef DWORD TRACE_OPTION_BITMAP;
constexpr TRACE_OPTION_BITMAP TOBM_NONE = 0;
constexpr TRACE_OPTION_BITMAP TOBM_NM_VIRTUAL = 1; // names go only to origins on virtual routers
constexpr TRACE_OPTION_BITMAP TOBM_NM_EXTERN = 2;  // ... only to origins on other routers

// Option bit of an evaluating expression: the source walk stops at an input flagged for
// re-entry and lists it as an origin.
constexpr DWORD TRACE_OPTION_REENTRY = 2;

// ---- Shared walk state ----
// The outputs on the path being walked, one bit per router output index (every MEMIDX fits).
// A walk marks an output on the way in and clears it on the way out, so a later path may pass
// the same output again; only a loop meets a marked one. 8 KB: keep it off the small task
// stacks (static in the tally task, on the heap elsewhere; never thread_local).
struct TRACE_PATH {
    BYTE bits[8192];
    void clear() { std::memset(bits, 0, sizeof bits); }
    bool test(MEMIDX output) const { return bits[output >> 3] & (1u << (output & 7)); }
    void set(MEMIDX output) { bits[output >> 3] |= static_cast<BYTE>(1u << (output & 7)); }
    void reset(MEMIDX output) { bits[output >> 3] &= static_cast<BYTE>(~(1u << (output & 7))); }
};

// Branches cut by the depth limit (trace_level_maximum, settings.h) and by a loop, counted by
// every walk here and by the tally-area trace (changed under gate_router).
extern WORD trace_overflow;
extern WORD trace_wrapped;
// The crosspoint trace function version last set through "_SYSVAR_CTLFNC_VERSION" (2 at start).
extern WORD fnc_vers_xpt;

// ---- Start-up ----
// Tally areas, the migration list, the bit stacks and owners, the source lists, the trace
// workspaces. TRUE.
BOOL trace_init();

// ---- Bit assignment (signal records) ----
// Gives the signal a bit of pool type (ONAIR_PROGRAM or ONAIR_PRESET). FALSE when the pool is
// empty ("Onair outputs exhausted") or the signal already owns a bit (that bit in *bit).
BOOL onair_output_assign(WORD type, WORD *bit, WORD signal_index);
// Gives the bit back to pool type; it is the next one handed out. FALSE when nothing was taken.
BOOL onair_output_delete(WORD type, WORD bit, MEMIDX signal_index);
// The bit the signal owns, NULL_ONAIR_BIT when none.
BYTE onair_signal_bit(MEMIDX signal_index);

// ---- The on-air trace (tally task) ----
// One full trace of every bit; the inputs whose marks changed go on the change list.
void trace_all_onair();
// The bits the input carries in the latest trace (0 for an index beyond the marks).
DWORD onair_input_bits(MEMIDX input_index);
// The input carries any program bit / any preset bit in the latest trace.
BOOL program_input(MEMIDX input_index);
BOOL preset_input(MEMIDX input_index);
// The legacy PGM and PST tests of a router resource text ("router::input"); FALSE when the
// router or input cannot be found (or made, with create). The input lookup records the output
// object tooindex/totype as its dependant.
BOOL check_program_input(const char *device_input, BOOL create, BOOL subscribe, SDVIDX tooindex,
                         TALLY_OBJECT_TYPE totype);
BOOL check_preset_input(const char *device_input, BOOL create, BOOL subscribe, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE totype);
BOOL check_program_input_ex(const char *rname, const char *iname, BOOL create, BOOL subscribe,
                            SDVIDX tooindex, TALLY_OBJECT_TYPE totype);
BOOL check_preset_input_ex(const char *rname, const char *iname, BOOL create, BOOL subscribe,
                           SDVIDX tooindex, TALLY_OBJECT_TYPE totype);
// Source-list bookkeeping of the trace: the input was visited for the bit; inputs visited by
// the previous trace and no longer marked go on the change list.
void trace_source_list_update(WORD onair_bit, MEMIDX router_input);
void trace_source_list_clear();
// The handler of "_SYSVAR_CTLFNC_VERSION": "xpt=N" sets fnc_vers_xpt, read back as "XPT=VN".
void trace_variable_hdlr(int32_t type, const char *info);
// For every marked input and bit: the bit, the input's router and name, and "Source: ORIGIN" or
// the router and output of the signal feeding it. The text form writes at most size - 1
// characters and returns the length; the plain form prints to the debug output.
WORD dump_onair_traces_text(char *buffer, DWORD size);
void dump_onair_traces();

// ---- Source tracing: trace workspaces ----
constexpr WORD NUM_TRACE_WKSP = 128;
constexpr WORD NULL_TRACE_WKSP = 128; // no workspace
// Fills the free stack (first handle given out is 0; a freed one is the next given out).
void tl_wksp_init();
// A free workspace, its list emptied; NULL_TRACE_WKSP with a warning when all are in use (the
// caller then yields no text).
WORD tl_wksp_alloc();
void tl_wksp_free(WORD hdl);
// Empties the workspace's list.
void tl_wksp_clear(WORD hdl);
// Takes the front entry of the list; FALSE when it is empty.
BOOL tl_wksp_next(WORD hdl, MEMIDX *input_index);
// The entries of the list, front first, without taking them; returns how many were copied.
WORD tl_wksp_entries(WORD hdl, MEMIDX *inputs, WORD capacity);

// A workspace held for one scope: allocated and emptied, freed at the end.
class trace_workspace {
public:
    trace_workspace() : hdl_(tl_wksp_alloc()) {}
    ~trace_workspace() {
        if (hdl_ != NULL_TRACE_WKSP)
            tl_wksp_free(hdl_);
    }
    trace_workspace(const trace_workspace &) = delete;
    trace_workspace &operator=(const trace_workspace &) = delete;
    bool ok() const { return hdl_ != NULL_TRACE_WKSP; }
    WORD handle() const { return hdl_; }

private:
    WORD hdl_;
};

// ---- Source tracing: walks ----

// The inputs selected on the output, in selection order (none for an output not in use).
std::vector<MEMIDX> trace_selected_inputs(MEMIDX output);
// The output of the signal feeding the input; NULL_MEMIDX when no signal feeds it.
MEMIDX trace_feeding_output(MEMIDX input);
// Whether the output is in use and no signal feeds any input it selects, so that a walk of its
// sources meets no output but this one; when so, selected (if given, XPT_MAP_SIZE bytes) holds
// its selection as a bitmap by input number.
BOOL trace_selection_direct(MEMIDX output, BYTE *selected);
// An input of router came to be fed by a signal (delta 1) or no longer is (-1); the caller
// holds the router model's lock. The first fed input of a router asks for one evaluation of
// everything: what was read of its outputs as plain selections may be reached through it now.
void trace_router_feed_counted(MEMIDX router, int delta);
// TRUE when no input of router is fed by a signal: its outputs' sources are their selections.
BOOL trace_router_unfed(MEMIDX router);
// Whether input is on output, as trace_output_holds answers it, for an output of a router no
// signal feeds (trace_router_unfed): the output is registered for the device and marked as
// the walk marks it, and the answer is one look at its selection.
BOOL trace_output_selects(MEMIDX output, MEMIDX input, BOOL subscribe, SDVIDX tooindex,
                          TALLY_OBJECT_TYPE tootype);
// The origins feeding output_index (listed in hdl's workspace by name priority, each once; a
// tie-line input whose feeding walk found nothing is listed itself). The top call passes the
// same output as initial and current output, level 0 and a cleared path. Every output passed
// records tooindex/tootype as its dependant; inputs as tqc_mode asks. Returns the count found.
WORD trace_all_sources(WORD hdl, MEMIDX initial_output_index, MEMIDX output_index, BOOL create_x,
                       BOOL subscribe, TQC_MODE tqc_mode, DWORD option, WORD trace_level,
                       TRACE_PATH *outputs_traced, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// The same walk listing every input met, tie-line inputs as well as origins.
WORD trace_all_inputs(WORD hdl, MEMIDX initial_output_index, MEMIDX output_index, BOOL create_x,
                      BOOL subscribe, TQC_MODE tqc_mode, DWORD option, WORD trace_level,
                      TRACE_PATH *outputs_traced, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// The top of a source walk in one call: empties hdl's list, walks from output_index with a
// fresh path (sources, or every input when all_inputs) and returns the count found.
WORD trace_output_sources(WORD hdl, MEMIDX output_index, BOOL all_inputs, BOOL create,
                          BOOL subscribe, TQC_MODE tqc_mode, DWORD option, SDVIDX tooindex,
                          TALLY_OBJECT_TYPE tootype);
// The same walk asking only whether input_index is met (what it would list): *held says so.
// Every dependency the walk records is recorded; no list is built. FALSE when no workspace
// was free (then *held is not written).
BOOL trace_output_holds(MEMIDX output_index, MEMIDX input_index, BOOL all_inputs, BOOL create,
                        BOOL subscribe, TQC_MODE tqc_mode, DWORD option, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE tootype, BOOL *held);
// Adds the input in priority order unless it is listed.
void insert_traced_input(WORD hdl, MEMIDX input_index);
// Priority of the first input less that of the second (pointers to input indexes).
int trace_output_compare(const void *a, const void *b);
// The request_no-th source (0 the first) of the output in *input_index; FALSE when there is no
// such source (or no workspace).
BOOL trace_output(MEMIDX output_index, int request_no, MEMIDX *input_index, BOOL create,
                  BOOL subscribe, TQC_MODE tqc_mode, DWORD option, SDVIDX tooindex,
                  TALLY_OBJECT_TYPE totype);
// For a tie-line input: fnc(router of input1, input1, origin) for every origin behind it, TRUE.
// An input fed by no signal calls nothing (FALSE); an empty trace calls fnc once with input1 as
// its own origin (FALSE).
typedef void (*TRACE_INPUT_FNC)(MEMIDX router_index, MEMIDX input1_index, MEMIDX input2_index);
BOOL trace_input(MEMIDX input1_index, TRACE_INPUT_FNC fnc, SDVIDX tooindex,
                 TALLY_OBJECT_TYPE tootype);

// ---- Name migration ----
// Empties the list of routers marked for migration.
void trace_and_migrate_init();
// The router model's slot: action 1 lists the router, 2 removes its first listing.
void trace_and_migrate_event(MEMIDX router_index, WORD action);
// One migration run (the tally task, every 15 s).
void trace_and_migrate_names();
// Pushes the two names (priority given) to the origins behind output_index. Returns 0.
WORD trace_to_origin_name(MEMIDX initial_output_index, MEMIDX output_index, const char *short_name,
                          const char *long_name, WORD priority, BOOL create, BOOL subscribe,
                          WORD trace_level, TRACE_PATH *outputs_traced);
// The routers listed for migration, in order (tests and debug pages); how many were copied.
WORD trace_and_migrate_routers(MEMIDX *routers, WORD capacity);

// ---- Tally areas (built beside the traces) ----
// Clears the tally-area marks and lists; TRUE. Called by trace_init.
BOOL trace2_init();
// One full tally-area trace (the tally task, after trace_all_onair).
void trace_all_tally_areas();
