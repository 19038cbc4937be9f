// The LED writer (each LED's green and red element, with a record of recent writes) and the
// status LEDs: per LED a list slot and 32 users, drawn every 50 ms by the status LED task.
// The LED callback is called after the table lock is left, like the link monitor's callbacks.
#include "core/leds.h"

#include <cstring>
#include <mutex>

#include "core/comled.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "port/win32.h"

// --- LED writer ---

void (*led_write_hook)(WORD led_no, WORD mask, WORD value) = nullptr;

namespace {

std::mutex led_mutex; // a leaf lock: nothing is called while it is held
BYTE led_elements[NUM_LED];
LED_WRITE led_log[LED_WRITE_LOG_SIZE];
DWORD led_log_next; // writes recorded since the last clear

} // namespace

void led_write(WORD led_no, WORD mask, WORD value) {
    if (led_no >= NUM_LED)
        return;
    {
        std::lock_guard<std::mutex> guard(led_mutex);
        mask &= 3;
        led_elements[led_no] = static_cast<BYTE>((led_elements[led_no] & ~mask) | (value & mask));
        led_log[led_log_next % LED_WRITE_LOG_SIZE] = {led_no, mask, static_cast<WORD>(value & 3),
                                                      read_timer_tick()};
        led_log_next++;
    }
    if (led_write_hook)
        led_write_hook(led_no, mask, value);
}

WORD led_state(WORD led_no) {
    if (led_no >= NUM_LED)
        return 0;
    std::lock_guard<std::mutex> guard(led_mutex);
    return led_elements[led_no];
}

WORD led_write_log(LED_WRITE *out, WORD max) {
    std::lock_guard<std::mutex> guard(led_mutex);
    DWORD kept = led_log_next < LED_WRITE_LOG_SIZE ? led_log_next : LED_WRITE_LOG_SIZE;
    DWORD first = led_log_next - kept;
    WORD n = 0;
    for (DWORD i = first; i < led_log_next && n < max; i++)
        out[n++] = led_log[i % LED_WRITE_LOG_SIZE];
    return n;
}

void led_write_log_clear() {
    std::lock_guard<std::mutex> guard(led_mutex);
    led_log_next = 0;
}

// --- Status LEDs ---

BOOL SetupZEB_unit_selected_in_WUK_Setup_Console = FALSE;
BOOL (*syschk_error_status_hook)() = nullptr;

namespace {

constexpr WORD NO_SLOT = NUM_LED;

struct tag_cpuled_ctrl {
    WORD colour1;
    WORD colour2;
    BOOL flag;
    BOOL registered;
};

struct tag_cpuled_list {
    WORD led_no;
    int32_t event_timer;
    WORD event_colour;
    int16_t high_user;
    STSLED_CALLBACK fnc;
};

tag_cpuled_ctrl cpuled_ctrl[NUM_LED][MAX_CPULED_USER];
tag_cpuled_list cpuled_list[NUM_LED];
WORD cpuled_list_length;
WORD cpuled_list_lookup[NUM_LED];
WORD flash_timer;
WORD flash_count;
WORD flash_status;
WORD cpuled_selected_blinks;
CRITICAL_SECTION cs_cpuled;
MAILBOX cpuled_rdy;
TASKHDL cpuled_timer_task_no = NULL_TASK;

// The LED's list slot, NO_SLOT when it has none. Under cs_cpuled.
WORD slot_of(WORD led_no) {
    return led_no < NUM_LED ? cpuled_list_lookup[led_no] : NO_SLOT;
}

DWORD cpuled_timer_task(USER_PTR) {
    comled_wait();
    if (syschk_error_status_hook && syschk_error_status_hook()) {
        cpuled_register(CPULED_SYSCHK, LED_RED, LED_OFF);
        cpuled_update(CPULED_SYSCHK, FALSE);
    }
    DWORD select = 0;
    while (!exec_task_return(cpuled_timer_task_no)) {
        exec_mailbox_pend(nullptr, &cpuled_rdy, CPULED_TIMER);
        cpuled_pass(select++);
    }
    return 0;
}

} // namespace

void cpuled_state_init() {
    for (auto &slot : cpuled_list)
        slot = {NUM_LED, 0, 0, -1, nullptr};
    for (auto &lookup : cpuled_list_lookup)
        lookup = NO_SLOT;
    memset(cpuled_ctrl, 0, sizeof cpuled_ctrl);
    cpuled_list_length = 0;
    flash_timer = flash_count = flash_status = cpuled_selected_blinks = 0;
    InitializeCriticalSection(&cs_cpuled, 0);
    exec_mailbox_setup(&cpuled_rdy);
    exec_mailbox_set_name(&cpuled_rdy, "cpuled_rdy");
}

void cpuled_init() {
    cpuled_state_init();
    cpuled_timer_task_no = exec_task_assign();
    if (cpuled_timer_task_no == NULL_TASK) {
        report_error(ERR_FATAL, "Too many tasks");
        return;
    }
    exec_task_create(cpuled_timer_task_no, cpuled_timer_task, 4000, 0, 0, 0);
}

void cpuled_pass(DWORD select) {
    BOOL selected = SetupZEB_unit_selected_in_WUK_Setup_Console;
    if (selected)
        flash_timer++;
    else
        cpuled_selected_blinks = 0; // a new selection flashes its eleven times again
    for (WORD s = 0; s < NUM_LED; s++) {
        EnterCriticalSection(&cs_cpuled);
        if (s >= cpuled_list_length) {
            LeaveCriticalSection(&cs_cpuled);
            break;
        }
        tag_cpuled_list &l = cpuled_list[s];
        if (l.high_user < 0 || l.led_no >= NUM_LED) {
            LeaveCriticalSection(&cs_cpuled);
            continue;
        }
        const tag_cpuled_ctrl *users = cpuled_ctrl[s];
        BOOL write = FALSE;
        WORD colour = LED_OFF;
        STSLED_CALLBACK fnc = nullptr;
        WORD bad_user = 0;
        int16_t bad = -1;
        for (int16_t u = 0; u <= l.high_user; u++) {
            if (users[u].registered && !users[u].flag) {
                bad = u;
                break;
            }
        }
        if (bad >= 0) {
            write = TRUE;
            colour = (select / 5) % 2 == 0 ? users[bad].colour1 : users[bad].colour2;
            fnc = l.fnc;
            bad_user = static_cast<WORD>(bad);
        } else if (users[l.high_user].registered) {
            if (l.event_timer >= 1) {
                l.event_timer -= static_cast<int32_t>(CPULED_TIMER);
                if (l.event_timer < 1) {
                    l.event_timer = 0;
                    l.event_colour = 0;
                } else {
                    write = TRUE;
                    colour = select % 5 <= 1 ? l.event_colour : LED_GREEN;
                }
            } else if (SetupZEB_unit_selected_in_WUK_Setup_Console) {
                flash_timer %= 5;
                if (flash_timer == 0) {
                    flash_count = (flash_count + 1) % 4;
                    if (flash_count != 0) {
                        flash_status = LED_AMBER;
                    } else {
                        flash_status = LED_OFF;
                        if (++cpuled_selected_blinks > 10) {
                            SetupZEB_unit_selected_in_WUK_Setup_Console = FALSE;
                            cpuled_activity_blink = FALSE;
                        }
                    }
                }
                write = TRUE;
                colour = flash_status;
            } else if (cpuled_activity_blink) {
                write = TRUE;
                colour = select % 40 > 4 ? LED_GREEN : LED_OFF;
            } else {
                write = TRUE;
                colour = LED_GREEN;
            }
        }
        WORD led = l.led_no;
        LeaveCriticalSection(&cs_cpuled);
        if (write)
            led_write(led, 3, colour);
        if (fnc)
            fnc(bad_user);
    }
}

void stsled_register(WORD led_no, WORD user, WORD colour1, WORD colour2) {
    if (led_no >= NUM_LED || user >= MAX_CPULED_USER) {
        report_error(ERR_FATAL, "");
        return;
    }
    EnterCriticalSection(&cs_cpuled);
    WORD s = slot_of(led_no);
    if (s == NO_SLOT) {
        if (cpuled_list_length >= NUM_LED) {
            LeaveCriticalSection(&cs_cpuled);
            report_error(ERR_FATAL, "");
            return;
        }
        s = cpuled_list_length++;
        cpuled_list[s].led_no = led_no;
        cpuled_list_lookup[led_no] = s;
    }
    if (static_cast<int16_t>(user) > cpuled_list[s].high_user)
        cpuled_list[s].high_user = static_cast<int16_t>(user);
    cpuled_ctrl[s][user].colour1 = colour1;
    cpuled_ctrl[s][user].colour2 = colour2;
    cpuled_ctrl[s][user].registered = TRUE;
    LeaveCriticalSection(&cs_cpuled);
}

void stsled_update(WORD led_no, WORD user, BOOL flag) {
    if (user >= MAX_CPULED_USER)
        return;
    EnterCriticalSection(&cs_cpuled);
    WORD s = slot_of(led_no);
    if (s != NO_SLOT)
        cpuled_ctrl[s][user].flag = flag;
    LeaveCriticalSection(&cs_cpuled);
}

void stsled_unregister(WORD led_no, WORD user) {
    if (user >= MAX_CPULED_USER)
        return;
    EnterCriticalSection(&cs_cpuled);
    WORD s = slot_of(led_no);
    if (s != NO_SLOT)
        cpuled_ctrl[s][user].registered = FALSE;
    LeaveCriticalSection(&cs_cpuled);
    if (s != NO_SLOT)
        led_write(led_no, 3, LED_OFF);
}

void stsled_event(WORD led_no, WORD colour) {
    EnterCriticalSection(&cs_cpuled);
    WORD s = slot_of(led_no);
    if (s != NO_SLOT) {
        cpuled_list[s].event_timer = 1000;
        cpuled_list[s].event_colour = colour;
    }
    LeaveCriticalSection(&cs_cpuled);
}

void slsled_callback_register(WORD led_no, STSLED_CALLBACK fnc) {
    EnterCriticalSection(&cs_cpuled);
    WORD s = slot_of(led_no);
    if (s != NO_SLOT)
        cpuled_list[s].fnc = fnc;
    LeaveCriticalSection(&cs_cpuled);
}

void cpuled_register(WORD user, WORD colour1, WORD colour2) {
    stsled_register(LED_CPU, user, colour1, colour2);
}
void cpuled_unregister(WORD user) {
    stsled_unregister(LED_CPU, user);
}
void cpuled_update(WORD user, BOOL flag) {
    stsled_update(LED_CPU, user, flag);
}
void cpuled_event(WORD colour) {
    stsled_event(LED_CPU, colour);
}
void cpuled_callback_register(STSLED_CALLBACK fnc) {
    slsled_callback_register(LED_CPU, fnc);
}
void clkled_register(WORD user, WORD colour1, WORD colour2) {
    stsled_register(LED_CLOCK, user, colour1, colour2);
}
void clkled_unregister(WORD user) {
    stsled_unregister(LED_CLOCK, user);
}
void clkled_update(WORD user, BOOL flag) {
    stsled_update(LED_CLOCK, user, flag);
}
void clkled_event(WORD colour) {
    stsled_event(LED_CLOCK, colour);
}
void clkled_callback_register(STSLED_CALLBACK fnc) {
    slsled_callback_register(LED_CLOCK, fnc);
}
