// The GPI output test of the 5910 port pages of the debug console: one test window for all 5910
// ports (a first output, a size and its mask), typed, moved, switched and toggled by the keys of
// a port's page, and the further test operations that act on the same window.
#pragma once

#include <atomic>
#include <cstdint>

#include "port/wintypes.h"

// The test window: outputs base to base + min(size, 512 - base) - 1 under the mask.
extern std::atomic<short> dio5910_test_base;    // 0-511, 0 at start
extern std::atomic<WORD> dio5910_test_size;     // 1-64, 1 at start
extern std::atomic<uint64_t> dio5910_test_mask; // the lowest size bits, 1 at start
extern std::atomic<short> dio5910_test_entry;   // the number being typed, -1 when none
extern std::atomic<BOOL> dio5910_test_auto;     // arrows switch the window, TRUE at start
extern std::atomic<BOOL> dio5910_test_gpi_on;   // what auto mode writes, TRUE at start

// One test key (a key code) for the 5910 port on logical_port; nothing unless the port has a
// record with a main task.
void dio5910_test(WORD logical_port, WORD action);
// The key of the page of port record port_idx (0-11): dio5910_test on that record's port.
void dio5910_page_test(WORD port_idx, int key);

// Auto mode on with GPI-on on / off; auto mode off; the base (n mod 512) and its value. These
// need no record.
void dio5910_test_auto_on(WORD logical_port);
void dio5910_test_auto_off(WORD logical_port);
void dio5910_test_manual(WORD logical_port);
void dio5910_test_set(WORD logical_port, WORD n);
short dio5910_test_get(WORD logical_port);
// The window off (and then the base one on or one back), or the base one on or back and then
// the window on; nothing for a logical port without a record.
void dio5910_test_clear_current(WORD logical_port);
void dio5910_test_clear_next(WORD logical_port);
void dio5910_test_clear_prev(WORD logical_port);
void dio5910_test_set_next(WORD logical_port);
void dio5910_test_set_prev(WORD logical_port);

// Puts the 5910 page's test key into the debug console's key slots (gpi_bind).
void gpikeys_bind();
