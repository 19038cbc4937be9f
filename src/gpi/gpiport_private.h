// What the files of the GPI port model share among themselves: the event queues and their
// lock, the channel map's lock for whole-run reads, and the debug switch.
#pragma once

#include <array>
#include <deque>
#include <mutex>

#include "gpi/gpiport.h"

constexpr WORD UIPDEVT_NEW_GPI_PORT = 26;
constexpr WORD UIPDEVT_GPI_OUTPUT_CHANGE = 27;
constexpr WORD UIPDEVT_GPI_INPUT_CHANGE = 28;
constexpr size_t GPIPORT_EVENT_QUEUE_LIMIT = 4096; // events of one kind waiting

struct gpiport_event_queue {
    std::deque<std::array<DWORD, 5>> queue; // create, info1-info4
    DWORD change_gtick;                     // tick of the last change
    int32_t change_timer;                   // ms left before unapplied events are dropped
};
extern gpiport_event_queue gpiport_event_ctrl[NUM_GPIPEVT];
extern std::recursive_mutex cs_event_found;
// Held by the pass around each element it takes and applies, and by a GPI device's deletion
// while it withdraws the device's waiting events: once that is done the pass neither holds
// nor will set up the device.
extern std::recursive_mutex gpiport_apply_lock;

BOOL gpiport_debug();
const char *gpiport_event_name(WORD event);
// The pass's own state back to start-up (idle timer stopped).
void gpiport_configure_reset();
// Waits up to ms for the end of the set-up; TRUE when it has ended.
BOOL gpiport_setup_wait_until(DWORD ms);
// A run of channels read against one map: readers hold it shared around the whole read.
void gpiport_input_map_lock_shared();
void gpiport_input_map_unlock_shared();
const GPIPORT_INPUT *gpiport_input_map_table();
// How many input names the store takes; a name beyond it is refused with a warning.
extern size_t gpiport_input_name_limit;
