// The web view of the device ports: one status channel per device port, its definition to a
// page that asks ("CD") and its link state to every page ("CX").
#pragma once

#include "port/wintypes.h"

// Makes the channel table; once, at start.
void webcomm_init();
// Sends one port definition to the slot; FALSE when index is past the last channel.
BOOL webcomm_port_definition_request(WORD slot, WORD index);
