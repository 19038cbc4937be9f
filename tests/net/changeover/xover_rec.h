// Test surroundings of the changeover's decisions: the device layer, the saved records and the
// detection pins recorded or placed by the test, a partner present, the clock placed, and the
// changeover state back at its start.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "core/settings.h"
#include "exec/netif.h"
#include "exec/rws.h"
#include "log/logger.h"
#include "net/bind.h"
#include "net/changeover/activation.h"
#include "net/changeover/changeover.h"
#include "net/changeover/watchdog.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

namespace zeb_test {

// What the sequences did, in order ("restart <router>", "statdev_shutdown", "grace 0 2", ...).
inline std::vector<std::string> device_log;
// The saved records, as "<record name>=<value>".
inline std::vector<std::string> saved;
// Whether the partner's link counts as heard from lately, and what an activation's wait for the
// readers does at each step (by default it moves the placed clock on by the step).
inline bool partner_heard = false;
inline std::function<void(DWORD)> read_wait_step;
// The detection pins: register 141 and the state register 144.
inline BYTE pin_signature = 0xFF, pin_state = 0;

// Moves the placed clock on by ms.
inline void clock_on(DWORD ms) {
    struct timespec t = fake_clock.load();
    int64_t ns = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec +
                 static_cast<int64_t>(ms) * 1000000;
    fake_clock = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

inline void device_note(const std::string &s) {
    device_log.push_back(s);
}

inline void record_device_calls() {
    xover_device_calls = {
        [](WORD unit, PPORT port, DWORD a1, DWORD a2, WORD ip1, WORD ip2, WORD model, WORD old,
           const char *format, DEVIDX index, BOOL restart) -> BOOL {
            char text[160];
            snprintf(text, sizeof text, "restart %u unit=%u port=%u %08x %08x %u %u %u %u %s %d",
                     index, unit, port, a1, a2, ip1, ip2, model, old, format, restart);
            device_note(text);
            return TRUE;
        },
        [](DEVIDX index, PPORT port, WORD model) -> BOOL {
            device_note("shutdown " + std::to_string(index) + " port=" + std::to_string(port) +
                        " model=" + std::to_string(model));
            return TRUE;
        },
        [] { device_note("statdev_restart"); },
        [] { device_note("statdev_shutdown"); },
        [] { device_note("roc_restart"); },
        [] { device_note("roc_shutdown"); },
        [] { device_note("dio5910_restart"); },
        [] { device_note("dio5910_shutdown"); },
        [] { device_note("qrrpp_restart"); },
        [] { device_note("comled_cancel"); },
        [](WORD port, WORD period) {
            device_note("grace " + std::to_string(port) + " " + std::to_string(period));
        },
        [] { device_note("tally_calc"); },
        [] { device_note("web_refresh"); },
        [](DWORD ms) {
            if (read_wait_step)
                read_wait_step(ms);
            else
                clock_on(ms);
        },
        [](DWORD, DWORD) -> BOOL { return partner_heard; },
        [](BYTE type, DWORD device) {
            char text[48];
            snprintf(text, sizeof text, "evaluate %u %08x", type, device);
            device_note(text);
        },
    };
}

// The record's name and its value, read from the stored record the way the store keeps it.
inline BOOL record_saved(const char *record, WORD length) {
    std::string r(record, length);
    std::string name = r.c_str() + 18; // after "~DUZURED\0~DUZURED\0"
    saved.push_back(name + "=" + std::string(r.c_str() + 18 + name.size() + 1));
    return TRUE;
}

// A saved record read back through the configuration's private-data handler.
inline void read_back(const char *name, const char *value) {
    char record[128] = {};
    int at = snprintf(record, sizeof record, "~DUZURED%c~DUZURED%c%s%c", 0, 0, name, 0);
    snprintf(record + at, 64, "%s", value);
    WORD length = 0;
    private_data_store(record, &length, static_cast<WORD>(at + 64), 2, 0);
}

// Changeover state as at start, with a partner on the unit network and no changeover unit
// report yet.
inline void xover_reset(XOVER_MODE mode) {
    xover_mode = mode;
    xover_active_status = XAS_UNKNOWN;
    xover_default_active_status = XAS_UNKNOWN;
    XoverPortData1 = 0;
    XoverPortData2 = XVR2_FALSE;
    XoverPortData2test = 0;
    OldXoverPortData1 = OldXoverPortData2 = 0;
    xover_decided = FALSE;
    xover_hold_guessed = FALSE;
    xover_backup_done = FALSE;
    xover_delay_timer = 0;
    xover_master = FALSE;
    xover_master_timer = 0;
    xover_partner_known = TRUE;
    xover_toggle_flag_user = XOVER_TF_WATCHDOG; // as at start-up
    XoverToggleFlags = 0;
    device_log.clear();
    saved.clear();
    partner_heard = false;
    read_wait_step = nullptr;
}

// The changeover's surroundings on a runtime (and configuration events) already started.
inline void xover_surroundings(XOVER_MODE mode) {
    dbg_printf_timestamp = FALSE; // the lines as the unit writes them
    net_bind();
    xover_watchdog_init();
    record_device_calls();
    xover_pd_store = record_saved;
    xover_register_read = [](WORD port, WORD reg) -> BYTE {
        if (port != XOVER_PIN_PORT)
            return 0xFF;
        return reg == XOVER_PIN_SIGNATURE_REG ? pin_signature : pin_state;
    };
    // No network device: the host's aliases are never touched (a test in a namespace of its
    // own names its devices).
    netif_hooks.get_ethname = [](int, char *, WORD) -> int32_t { return -1; };
    xover_reset(mode);
}

inline void start_xover(XOVER_MODE mode) {
    start_runtime();
    use_fake_clock();
    set_tick(1000);
    rws_module_init();
    cfg_init();
    xover_surroundings(mode);
}

// Whether the sequence run was the activation's or the backup's (or none).
inline std::string sequence() {
    for (const std::string &s : device_log) {
        if (s == "statdev_restart")
            return "activation";
        if (s == "statdev_shutdown")
            return "backup";
    }
    return "none";
}

} // namespace zeb_test
