// The Ember+ router model (row 89 "EMBERP"): a router of this model can be configured and lives
// in the router model with its outputs and inputs, but nothing is opened, read or sent for it.
#pragma once

#include "comm/devmodel.h"
#include "router/router.h"

// Device-model row slots: each accepts the call and does nothing else.
BOOL emberp_init();
BOOL emberp_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                  const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL emberp_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL emberp_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fills row 89; before comm_hdlr_init.
BOOL emberp_register();
