// The GPI output test of the 5910 port pages: the test window's state and the keys and
// operations that type, move, switch and toggle it on a port's outputs. The outputs go out with
// the port's next poll, like those of any GPI-output status device.
#include "gpi/gpikeys.h"

#include <algorithm>
#include <climits>

#include "console/debug/dbgpage.h"
#include "exec/task.h"
#include "gpi/boards/dio5910.h"

std::atomic<short> dio5910_test_base{0};
std::atomic<WORD> dio5910_test_size{1};
std::atomic<uint64_t> dio5910_test_mask{1};
std::atomic<short> dio5910_test_entry{-1};
std::atomic<BOOL> dio5910_test_auto{TRUE};
std::atomic<BOOL> dio5910_test_gpi_on{TRUE};

namespace {

constexpr int KEY_ENTER = 13;
constexpr int KEY_UP = 1072, KEY_LEFT = 1075, KEY_RIGHT = 1077, KEY_DOWN = 1080;
constexpr WORD TEST_SIZE_MAX = 64;

// The record of a logical port (MAX_5910_PORT when it has none), for the keys only when its
// main task runs.
WORD test_record(WORD logical_port, bool with_task = false) {
    WORD idx = dio5910_port_of(logical_port);
    if (idx >= MAX_5910_PORT || (with_task && dio5910_port_ctrl[idx].main_task_no >= NUM_TASKS))
        return MAX_5910_PORT;
    return idx;
}

// The window, cut at the port's last output, switched on (value = mask) or off.
void window(WORD idx, bool on) {
    WORD base = static_cast<WORD>(dio5910_test_base.load());
    WORD size = std::min<WORD>(dio5910_test_size, static_cast<WORD>(MAX_5910_IO_PER_PORT - base));
    uint64_t mask = dio5910_test_mask;
    dio5910_output_change(idx, base, size, on ? mask : ~mask, mask);
}

void window_toggle(WORD idx) {
    WORD base = static_cast<WORD>(dio5910_test_base.load());
    WORD size = std::min<WORD>(dio5910_test_size, static_cast<WORD>(MAX_5910_IO_PER_PORT - base));
    dio5910_output_toggle(idx, base, size, dio5910_test_mask);
}

void base_step(bool next) {
    short base = dio5910_test_base;
    if (next)
        base = static_cast<short>((base + 1) % MAX_5910_IO_PER_PORT);
    else
        base = static_cast<short>(std::max(base - 1, 0));
    dio5910_test_base = base;
}

// An arrow: in auto mode the window moves as a lit output (GPI-on) or as an eraser.
void arrow(WORD idx, bool next) {
    bool automatic = dio5910_test_auto, on = dio5910_test_gpi_on;
    if (automatic && on)
        window(idx, false);
    base_step(next);
    if (automatic)
        window(idx, on);
}

} // namespace

void dio5910_test(WORD logical_port, WORD action) {
    WORD idx = test_record(logical_port, true);
    if (idx >= MAX_5910_PORT)
        return;
    int key = action;
    short entry = dio5910_test_entry;
    if (key >= '0' && key <= '9') {
        // A number typed on and on stays at the largest the entry holds.
        int typed = (entry < 0 ? 0 : entry) * 10 + (key - '0');
        dio5910_test_entry = static_cast<short>(std::min(typed, static_cast<int>(SHRT_MAX)));
        return;
    }
    switch (key) {
    case KEY_ENTER:
    case 'B':
    case 'b':
        if (entry >= 0) {
            dio5910_test_base = static_cast<short>(entry % MAX_5910_IO_PER_PORT);
            dio5910_test_entry = -1;
        }
        break;
    case 'S':
    case 's':
        if (entry > 0) {
            WORD size = std::min<WORD>(static_cast<WORD>(entry), TEST_SIZE_MAX);
            dio5910_test_size = size;
            dio5910_test_mask = size >= 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
            dio5910_test_entry = -1;
        }
        break;
    case 'A':
    case 'a':
        dio5910_test_auto = !dio5910_test_auto;
        break;
    case 'D':
    case 'd':
        dio5910_test_gpi_on = !dio5910_test_gpi_on;
        break;
    case 'T':
    case 't':
        window_toggle(idx);
        break;
    case KEY_UP:
    case KEY_RIGHT:
        arrow(idx, true);
        break;
    case KEY_LEFT:
    case KEY_DOWN:
        arrow(idx, false);
        break;
    default:
        break;
    }
}

void dio5910_page_test(WORD port_idx, int key) {
    if (key < 0 || key > 0xFFFF)
        return;
    dio5910_test(dio5910_get_logical_port(port_idx), static_cast<WORD>(key));
}

void dio5910_test_auto_on(WORD) {
    dio5910_test_auto = TRUE;
    dio5910_test_gpi_on = TRUE;
}

void dio5910_test_auto_off(WORD) {
    dio5910_test_auto = TRUE;
    dio5910_test_gpi_on = FALSE;
}

void dio5910_test_manual(WORD) {
    dio5910_test_auto = FALSE;
}

void dio5910_test_set(WORD, WORD n) {
    dio5910_test_base = static_cast<short>(n % MAX_5910_IO_PER_PORT);
}

short dio5910_test_get(WORD) {
    return dio5910_test_base;
}

void dio5910_test_clear_current(WORD logical_port) {
    WORD idx = test_record(logical_port);
    if (idx < MAX_5910_PORT)
        window(idx, false);
}

void dio5910_test_clear_next(WORD logical_port) {
    WORD idx = test_record(logical_port);
    if (idx >= MAX_5910_PORT)
        return;
    window(idx, false);
    base_step(true);
}

void dio5910_test_clear_prev(WORD logical_port) {
    WORD idx = test_record(logical_port);
    if (idx >= MAX_5910_PORT)
        return;
    window(idx, false);
    base_step(false);
}

void dio5910_test_set_next(WORD logical_port) {
    WORD idx = test_record(logical_port);
    if (idx >= MAX_5910_PORT)
        return;
    base_step(true);
    window(idx, true);
}

void dio5910_test_set_prev(WORD logical_port) {
    WORD idx = test_record(logical_port);
    if (idx >= MAX_5910_PORT)
        return;
    base_step(false);
    window(idx, true);
}

void gpikeys_bind() {
    dbg_key_hooks.dio5910_page_test = dio5910_page_test;
}
