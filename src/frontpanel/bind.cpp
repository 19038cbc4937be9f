// Binds the front panel into the slots of the lower layers, one slot at a time.
#include "frontpanel/bind.h"

#include "comm/ip/tcpip.h"
#include "console/debug/dbgpage.h"
#include "core/comled.h"
#include "core/kbdcmd.h"
#include "core/restart.h"
#include "frontpanel/uipbtl.h"
#include "frontpanel/uipevent.h"
#include "frontpanel/uipexec.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiprec.h"
#include "frontpanel/uiptask.h"
#include "log/dbgcounters.h"
#include "router/router.h"
#include "statdev/record.h"

namespace {

BOOL tcpip_event(WORD event, int line, int count, const DWORD *values) {
    if (count < 0 || count > MAX_DATA_EVENT_PARAM)
        return FALSE;
    return uip_data_event_values(0, event, line, nullptr, nullptr, static_cast<WORD>(count),
                                 values);
}

} // namespace

void frontpanel_bind() {
    // Every holder of the data event slot reaches the one queue, and the queue its executor.
    COMLED_HOOKS comled = {};
    comled.uip_data_event = uip_data_event_slot;
    comled_hooks_register(&comled);
    tcpip_uip_data_event_hook = uip_data_event_slot;
    tcpip_uip_event_hook = tcpip_event;
    STATDEV_RECORD_HOOKS statdev = {};
    statdev.uip_data_event = uip_data_event_slot;
    statdev_record_hooks_register(&statdev);
    ROUTER_HOOKS router = {};
    router.uip_data_event = uip_data_event_slot;
    router_hooks_register(&router);
    uip_data_event_executor_register(uip_data_event_execute1);
    // The panel's watchdog and the keyboard's front-panel keys.
    watchdog_panel_update_hook = uip_set_watchdog_update;
    kbd_commands.aco_version_override_enable = aco_version_override_enable;
    kbd_commands.aco_set_command = aco_set_command;
    kbd_commands.uip_watchdog_toggle = uip_watchdog_toggle;
    kbd_commands.uipmain_force_firmware_update = uipmain_force_firmware_update;
    kbd_commands.uipmain_start_screen_capture = uipmain_start_screen_capture;
    // The link's, the loader's and the device list's counters for the debug pages.
    debug_counters_register("uip_port_event", uip_port_event, sizeof uip_port_event);
    debug_counters_register("uipbtl_event", uipbtl_event, sizeof uipbtl_event);
    debug_counters_register("uip_device_update_event", uip_device_update_event,
                            sizeof uip_device_update_event);
    // The front-panel debug page plays the panel's buttons and knob.
    dbg_key_hooks.uip_button_change = uip_button_change;
}
