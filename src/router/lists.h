// What drivers keep on routers: three lists per router (outputs, inputs, controlled outputs),
// each with eight cursors lent out by user number; information words; flag and port-index
// accessors; take timers, take events, output-control readiness, preferences, net routers,
// the IP ports of a networked router and the global-network fields.
#pragma once

#include "router/router.h"

WORD router_output_list_register(MEMIDX router);
void router_output_list_unregister(WORD user, MEMIDX router);
MEMIDX router_output_next(WORD user, MEMIDX router);
MEMIDX router_output_current(WORD user, MEMIDX router);
MEMIDX router_output_list_scan(WORD user, MEMIDX router, BOOL firstcall);
void router_output_list_update(MEMIDX router, MEMIDX output);
BOOL router_output_list_present(WORD user, MEMIDX router);
WORD router_input_list_register(MEMIDX router);
void router_input_list_unregister(WORD user, MEMIDX router);
MEMIDX router_input_next(WORD user, MEMIDX router);
MEMIDX router_input_current(WORD user, MEMIDX router);
MEMIDX router_input_list_scan(WORD user, MEMIDX router, BOOL firstcall);
void router_input_list_update(MEMIDX router, MEMIDX input);
BOOL router_input_list_present(WORD user, MEMIDX router);
WORD router_ctrl_output_list_register(MEMIDX router);
void router_ctrl_output_list_unregister(WORD user, MEMIDX router);
MEMIDX router_ctrl_output_next2(WORD user, MEMIDX router, BOOL firstcall, BOOL check_all);
MEMIDX router_ctrl_output_next(WORD user, MEMIDX router, BOOL firstcall);
void router_ctrl_output_insert(MEMIDX router, MEMIDX output);
void router_ctrl_output_list_update(MEMIDX router, MEMIDX output);

void router_info_set(MEMIDX router, WORD info_index, WORD info);
WORD router_info_get(MEMIDX router, WORD info_index, WORD *info);
void router_output_info_set(MEMIDX output, WORD info_index, WORD info);
void router_input_info_set(MEMIDX input, WORD info_index, WORD info);
WORD router_output_info_get(MEMIDX output, WORD info_index, WORD *info);
WORD router_input_info_get(MEMIDX input, WORD info_index, WORD *info);
void router_output_info_bitset(MEMIDX output, WORD info_index, WORD mask, WORD value);
void router_input_info_bitset(MEMIDX input, WORD info_index, WORD mask, WORD value);
void router_flag_set(MEMIDX router, WORD mask, WORD value);
BOOL router_flag_get(MEMIDX router, WORD mask, BOOL all);
void router_port_idx_register(MEMIDX router, WORD port_idx);
void router_port_idx_unregister(MEMIDX router);
WORD router_port_idx_retrieve(MEMIDX router);
BOOL router_switcher(MEMIDX router);
BOOL router_input_valid(MEMIDX router, MEMIDX input);
BOOL router_output_valid(MEMIDX router, MEMIDX output);
// The stored addresses (and ports); TRUE when the router exists.
BOOL router_get_device_address(MEMIDX router, DWORD *address1, DWORD *address2);
BOOL router_get_device_address2(MEMIDX router, DWORD *address1, DWORD *address2, WORD *ipport1,
                                WORD *ipport2);

// Timers and take events.
LONG router_output_timer(MEMIDX output, LONG tvalue);
void router_output_event_set(MEMIDX output);
BOOL router_output_event_check(MEMIDX output, DWORD timeout);
int router_take_event(MEMIDX router, BOOL set_event);
int router_indexed_take_event(MEMIDX router, BOOL set_event);
// Creates and releases a router's two take events (non-blocking eventfd counters).
void router_take_events_create(ROUTER *r);
void router_take_events_release(ROUTER *r);

// Output-control readiness. tally_start_time (*router_hooks.tally_start_time) is -1 while no
// router has a delay, 0 until the tally task starts, then the tick of the start as
// router_oc_tick_stamp gives it (positive, never 0), which router_oc_ready measures from.
int32_t router_oc_tick_stamp();
void router_oc_enable_time(MEMIDX router, DWORD time);
BOOL router_oc_ready(MEMIDX router);
void router_oc_reset(BOOL online, BOOL offline);

// Preferences.
void router_prefs_init();
void router_prefs_save(int32_t type, const char *vname_suffix, const char *text);
void router_prefs_store(const char *router_name);
void router_prefs_retrieve(MEMIDX router, char *buffer, WORD buffer_length);

// Net routers.
void netrouter_init();
BOOL router_netrouter_set(const char *router_name);
void router_netrouter_clear(MEMIDX router);
void router_netrouter_clear_all();
BOOL router_netrouter_get(MEMIDX router);
BOOL router_netrouter_get2(const char *router_name);

// The IP ports a networked router's format gives: ":port1[:port2]", each port 1 to 65535 in
// decimal digits, an empty one absent; what follows a third colon is no port. A format that
// does not begin with a colon gives none.
struct router_format_ports {
    BOOL valid;        // FALSE: a port given is not one (bad names it)
    WORD port1, port2; // 0 where absent
    char bad[16];      // the text of the first port that is not one, cut to fit
};
router_format_ports router_format_ports_read(const char *format);
// The router's IP ports: those its format gives, then for each one absent the "IPPORT1_<name>"
// or "IPPORT2_<name>" variable, then the other port, then the model's default. FALSE, both 0,
// for a model that is not a network router, or a format whose port is not one (nothing to
// connect to: never the default in its place).
BOOL router_get_ipport(WORD model, MEMIDX router, const char *format, WORD *ipport1, WORD *ipport2);

// Global-network fields.
WORD router_host_index(MEMIDX router, WORD node_index, BOOL write);
MEMIDX router_queue_location(WORD qloc_index, MEMIDX router, MEMIDX qindex, BOOL write);
MEMIDX router_output_queue_location(WORD qloc_index, MEMIDX output, MEMIDX qindex, BOOL write);
WORD router_output_host_index(MEMIDX output, WORD node_index, BOOL write);
BOOL router_output_subscription_pending_query(MEMIDX output, WORD node_index);
WORD router_output_gblnet_node_insert(MEMIDX output, WORD node_index);
void router_output_gblnet_node_delete(MEMIDX output, WORD qindex);
void router_output_gblnet_list_scan(MEMIDX output, void (*fnc)(MEMIDX output, WORD node_index));

// Predicates combining the router with the device-model table.
BOOL router_output_zebnet_shared(MEMIDX output);
BOOL router_on_network(MEMIDX router);
BOOL router_output_is_static(MEMIDX output);
BOOL router_output_is_nonvolatile(MEMIDX output);
MEMIDX router_alarm_device(const char *router_name);
BOOL router_input_signal_referenced(MEMIDX signal, MEMIDX input);
WORD router_input_signal_state(MEMIDX input);
