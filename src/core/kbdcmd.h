// What the keyboard commands and the system commands need of later subsystems: one table of
// slots, each left null (the command then does nothing) until its owner's bind sets it. The
// debug pages, the front panel, the panels, the tally dumps, the changeover and the unit
// network each fill their own slots, one by one.
#pragma once

#include "port/wintypes.h"

struct KBD_COMMAND_HOOKS {
    // Debug pages and console.
    BOOL (*debug_key_handler)(int key, BOOL first); // TRUE when the pages took the key
    void (*dbg_data_priority_debug)();
    void (*change_page_type)(int next);
    void (*change_page)(int next);
    void (*home_page_type)();
    void (*dump_signal_array2)();
    void (*clear_counters)();
    void (*debug_page_print_page0)();
    void (*dump_debug_file)();
    void (*debug_flags_off)();
    void (*debug_flags_restore)();
    // Panels, front panel and readers.
    void (*qem_tree_dump)();
    void (*aco_version_override_enable)();
    void (*aco_set_command)(int port, int command);
    void (*uip_watchdog_toggle)();
    void (*uipmain_force_firmware_update)();
    void (*uipmain_start_screen_capture)();
    void (*mvs8000x_button_dump)();
    void (*debug_manual_event)(); // sets the event the Sony S-Bus reader waits for
    // Tally engine.
    void (*tally_index_clear)();
    void (*dump_expression_trace)();
    // TCP/IP layer.
    void (*comtcpip_dump)();
    WORD (*comtcpip_get_local_IP)(const char *device, char *buffer, WORD buffer_size);
    // Changeover and unit network.
    void (*xover_simulate2)(BOOL toggle);
    void (*xover_simulate3)(int test);
    void (*xover_toggle_enable)(BYTE user, BOOL enable);
    void (*zebnet_newfiles)();
    void (*zebnet_dosboot)();
    void (*zebnet_reboot)();
    void (*zebnet_ll3)();
};
extern KBD_COMMAND_HOOKS kbd_commands;

// Calls a slot when it is set; a null slot answers the result type's zero.
template <typename R, typename... P, typename... A> R kbd_command(R (*slot)(P...), A... args) {
    if (!slot)
        return R();
    return slot(args...);
}
