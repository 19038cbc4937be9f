// Changeover state and queries: the process-wide state of the A/B changeover (mode, status,
// the changeover unit's two status bytes, the simulation, side and master) and the lock-free
// questions every driver, the unit network, the web server and the logger ask of it before
// they send: is this unit the active one, which side is it, how does the changeover unit
// report. Nothing here decides the status; the decisions write this state.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/settings.h"
#include "port/wintypes.h"

enum XOVER_MODE : BYTE { XOM_DISABLE = 0, XOM_HOLD = 1, XOM_FAIL_OFF = 2, XOM_FAIL_ON = 3 };
enum XOVER_ACTIVE_STATUS : BYTE { XAS_UNKNOWN = 0, XAS_INACTIVE = 1, XAS_ACTIVE = 2 };
enum XOVER_ZEB_TYPE : BYTE { ZEBT_IDLE = 0, ZEBT_NOACO = 1, ZEBT_A = 2, ZEBT_B = 3 };
enum XOVER_ZEB_MODE : BYTE { ZEBM_IDLE = 0, ZEBM_NOACO = 1, ZEBM_A = 2, ZEBM_B = 3, ZEBM_N = 4 };
enum XOVER_SIMULATE : BYTE { XSIM_OFF = 0, XSIM_ACTIVE = 1, XSIM_INACTIVE = 2 };

// Status byte 1 of the changeover unit (the low nibble is kept as it is).
constexpr BYTE XVR1_LOCAL_LIVE = 0x10;  // this unit reported ready
constexpr BYTE XVR1_REMOTE_LIVE = 0x20; // the partner reported ready
constexpr BYTE XVR1_TRUE = 0x40;        // On: a changeover unit is present
constexpr BYTE XVR1_ERROR = 0x80;       // fault
// Status byte 2.
constexpr BYTE XVR2_LOCAL_B = 0x10;      // this unit is the B side
constexpr BYTE XVR2_LOCAL_ACTIVE = 0x20; // the changeover unit selects this unit
constexpr BYTE XVR2_FALSE = 0x40;        // Off: no changeover unit
constexpr BYTE XVR2_MANUAL = 0x80;       // manual mode
// The simulation byte: 0x01 simulation on, then 0x20 is the simulated XVR2_LOCAL_ACTIVE.
constexpr BYTE XVR2_LOCAL_ACTIVE_TEST = 0x01;
// What status byte 1 reads while simulation is on: both ready, On, no fault.
constexpr BYTE XVR1_SIMULATED = XVR1_LOCAL_LIVE | XVR1_REMOTE_LIVE | XVR1_TRUE;

// Permission bits of the users that must agree before this unit reports ready.
constexpr BYTE XOVER_TF_CONFIG = 1;
constexpr BYTE XOVER_TF_WATCHDOG = 2;
constexpr BYTE XOVER_TF_NETCHECK = 4;
constexpr BYTE XOVER_TF_ACTIVE = 7;
constexpr BYTE XOVER_TOGGLE_READY = 0x02; // the ready bit of XoverToggleFlags

constexpr LONG XOVER_SIMULATE_TIME = 15000; // a timed simulation lasts 15 s

// ---- The state, written by the changeover's decisions and the front-panel link ----
// The mode is xover_mode of the settings (an XOVER_MODE), set by the arguments line
// "xover_default_mode=" before any task runs.
extern std::atomic<XOVER_ACTIVE_STATUS> xover_active_status;
extern std::atomic<XOVER_ACTIVE_STATUS> xover_default_active_status;
extern std::atomic<BYTE> XoverPortData1, XoverPortData2, XoverPortData2test;
extern std::atomic<BYTE> OldXoverPortData1, OldXoverPortData2;
extern std::atomic<int32_t> zeb_aco_detect_state; // -1 until the detection pins are read
extern std::atomic<XOVER_ZEB_TYPE> xover_zeb_type;
extern std::atomic<XOVER_ZEB_MODE> xover_zeb_mode;
extern std::atomic<BYTE> xover_toggle_flag_user;
extern std::atomic<BYTE> XoverToggleFlags;
extern std::atomic<BOOL> xover_master;
extern std::atomic<LONG> xover_master_timer;
extern std::atomic<int16_t> xover_delay_timer;

// An activation is under way: the unit has become the active one but its routers' readers have
// not yet read them again. Meanwhile the status-write drivers' question (the one that allows
// simulation) still answers standby, so that no display is driven from an empty model; the
// readers, which ask without simulation, are told the unit is active and read.
extern std::atomic<BOOL> xover_activating;

// Whether a partner exists, as the queries read it without a lock: the unit network's answer,
// taken again by xover_partner_refresh after every refresh of the partner lists.
extern std::atomic<BOOL> xover_partner_known;
// Asks the node table whether this unit has a partner and keeps the answer for the queries.
// Takes the partner-list locks: called from the supervisor, never from a send path.
void xover_partner_refresh();

// The timed simulation: its kind, and its time left in ms (under the simulation lock).
extern std::atomic<XOVER_SIMULATE> xover_simulate;
extern LONG xover_simulate_timer;
// Starts a timed simulation of XOVER_SIMULATE_TIME (XSIM_OFF ends one).
void xover_simulate_timed(XOVER_SIMULATE mode);

// A stall: a gap of more than XOVER_STALL_GAP ms between two check passes (a frozen process, a
// starved machine). The status the unit holds then may be one its changeover unit no longer
// reports: until a report that arrived XOVER_FRESH_AFTER ms or more after the stall has been
// decided on, the unit drives nothing (the queries answer standby). Reports queued during the
// stall are applied but make nothing fresh; without a valid changeover unit the next pass ends
// the hold.
constexpr DWORD XOVER_STALL_GAP = 1000;
constexpr DWORD XOVER_FRESH_AFTER = 500;
// A report of the changeover unit has arrived (its link task, at each status frame).
void xover_report_arrived();
// The check pass's two ends: its start finds a stall; its end, with decided TRUE when the pass
// took its decision, ends the hold on a fresh report.
void xover_stall_pass_begin();
void xover_stall_pass_end(bool decided);
// The check task has ended: no pass is awaited, nothing holds.
void xover_stall_reset();
// No stall holds the unit's status (a few atomic reads and the tick).
BOOL xover_status_fresh();

// Hold mode's status before any decision of its own: the saved one; without one, active, but
// for the B side beside a changeover unit that reports yet selects neither unit (the units not
// detected, a fault): that one stays backup, so that a new pair never has two active units. A
// unit that hears no changeover unit is alone and must drive.
XOVER_ACTIVE_STATUS xover_hold_start_status(BYTE data1, BYTE data2);
// Hold mode's status was taken so by the set-up check without a saved state, before any report
// may have come: the first decision takes it again.
extern std::atomic<BOOL> xover_hold_guessed;

// ---- Queries: any thread, no lock (a timed simulation is counted under its own lock) ----
// Is this unit the active one; node is accepted and not used. Drivers of displays and switcher
// tallies pass simulate_allowed TRUE so that a timed simulation answers for them.
BOOL xover_local_active2(WORD node, BOOL simulate_allowed);
BOOL xover_local_active(WORD node);
// Local B of status byte 2; FALSE while simulation is on.
BOOL xover_local_B();
// TRUE unless the status is XAS_INACTIVE.
BOOL xover_local_mode();
// The changeover unit is valid: no fault, On and not Off.
BOOL xover_present();
BOOL xover_local_master();
BOOL xover_report_ready();
BYTE xover_get_detected_state();
BYTE xover_zeb_a_or_b();
// The two marks that open every log line: "", "A" or "B"; "", "1:", "0:" or "N:".
const char *xover_zeb_a_or_b_text();
const char *xover_zeb_active_text();
// {"jb2read":"%d", "id":"%d", ...} cut to buflen (with its terminator); the length written, 0
// for a null buffer or a length of 0.
WORD xover_status_json(char *buf, WORD buflen);
