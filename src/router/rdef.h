// Router definition records ("DR" creates, changes or deletes a router with its device; "PRR"
// sets migration styles and creation and non-volatile flags), the default router, and the
// report records built from memory ("DR", "SN", "DN").
#pragma once

#include "router/router.h"

BOOL router_create(char *message, WORD *length, WORD content_length, WORD source, WORD priority);
BOOL router_name_migrate(char *message, WORD *length, WORD content_length, WORD source,
                         WORD priority);
void router_default_setup();
BOOL router_change(MEMIDX router, WORD num_output, WORD num_input, WORD model, PPORT port,
                   BOOL remote, BOOL explicit_setup, const char *name, const char *format,
                   WORD interface_no);
BOOL router_format_change(WORD model, LPORT logical_port, MEMIDX router, const char *format);
BOOL router_model_change(MEMIDX router, PPORT port, WORD model, BOOL was_remote, BOOL is_remote);
BOOL router_interface_change(MEMIDX router, WORD interface_no);

// Report records: the length written, the record code included.
WORD build_router_report(DWORD router, char *buffer, WORD size);
WORD build_router_input_report(DWORD input, char *buffer, WORD size);
WORD build_router_output_report(DWORD output, char *buffer, WORD size);
