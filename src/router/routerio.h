// Router inputs and outputs: how they come to exist and how they are found by their identity
// names (primary and secondary, one sorted index of each per router and kind), the "RI" and
// "RO" records, offering outputs to the driver, and the small readers and markers on them.
#pragma once

#include "router/router.h"

// "RI" and "RO" record handlers.
BOOL router_input_create(char *message, WORD *length, WORD content_length, WORD source,
                         WORD priority);
BOOL router_output_create(char *message, WORD *length, WORD content_length, WORD source,
                          WORD priority);

void clear_router_input(ROUTER_INPUT *input);
void clear_router_output(ROUTER_OUTPUT *output);

// Creation and lookup: the pool index, or NULL_MEMIDX. tooidx/tootype name a tally output
// object that then depends on the input or output found or created.
MEMIDX create_router_input4(MEMIDX router, const char *name, WORD name_type, WORD mode,
                            MEMIDX existing, BOOL ignore_fixed, DWORD tooidx, WORD tootype);
MEMIDX create_router_output4(MEMIDX router, const char *name, WORD name_type,
                             OUTPUT_TYPE output_type, CONTROL_TYPE control_type, WORD mode,
                             MEMIDX existing, BOOL ignore_fixed, DWORD tooidx, WORD tootype);
MEMIDX create_router_input2(MEMIDX router, const char *name, WORD name_type, WORD mode,
                            MEMIDX existing, DWORD tooidx, WORD tootype);
MEMIDX create_router_output2(MEMIDX router, const char *name, WORD name_type,
                             OUTPUT_TYPE output_type, CONTROL_TYPE control_type, WORD mode,
                             MEMIDX existing, DWORD tooidx, WORD tootype);
MEMIDX create_router_input(MEMIDX router, const char *name, WORD name_type, WORD mode,
                           MEMIDX existing);
MEMIDX create_router_output(MEMIDX router, const char *name, WORD name_type,
                            OUTPUT_TYPE output_type, CONTROL_TYPE control_type, WORD mode,
                            MEMIDX existing);
MEMIDX find_router_input5(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                          BOOL subscribe, BOOL *created, DWORD tooidx, WORD tootype);
MEMIDX find_router_output5(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                           BOOL subscribe, BOOL *created, DWORD tooidx, WORD tootype);
MEMIDX find_router_input4(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                          BOOL subscribe, DWORD tooidx, WORD tootype);
MEMIDX find_router_output4(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                           BOOL subscribe, DWORD tooidx, WORD tootype);
MEMIDX find_router_input3(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                          BOOL subscribe);
MEMIDX find_router_output3(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                           BOOL subscribe);
MEMIDX find_router_input2(MEMIDX router, const char *name, BOOL create, BOOL subscribe,
                          DWORD tooidx, WORD tootype);
MEMIDX find_router_output2(MEMIDX router, const char *name, BOOL create, BOOL subscribe,
                           DWORD tooidx, WORD tootype);
MEMIDX find_router_input(MEMIDX router, const char *name, BOOL create, BOOL subscribe);
MEMIDX find_router_output(MEMIDX router, const char *name, BOOL create, BOOL subscribe);
MEMIDX find_router_input6(MEMIDX router, const char *name, BOOL *created);
MEMIDX find_router_output6(MEMIDX router, const char *name, BOOL *created);
// Type before index here, unlike the other operations.
MEMIDX get_router_input_index2(MEMIDX router, const char *name, WORD name_type, WORD tootype,
                               DWORD tooidx);
MEMIDX get_router_output_index2(MEMIDX router, const char *name, WORD name_type, WORD tootype,
                                DWORD tooidx);
MEMIDX get_router_input_index(MEMIDX router, const char *name, WORD name_type);
MEMIDX get_router_output_index(MEMIDX router, const char *name, WORD name_type);

// Name index upkeep.
BOOL router_input_insert(MEMIDX router, MEMIDX input, const char *name, WORD name_type);
BOOL router_output_insert(MEMIDX router, MEMIDX output, const char *name, WORD name_type);
BOOL router_input_rename(MEMIDX router, MEMIDX input, const char *name, WORD name_type);
BOOL router_output_rename(MEMIDX router, MEMIDX output, const char *name, WORD name_type);
BOOL delete_router_input_name(MEMIDX router, MEMIDX input, WORD name_type);
BOOL delete_router_output_name(MEMIDX router, MEMIDX output, WORD name_type);
BOOL create_dual_named_input(MEMIDX router, const char *primary, const char *secondary,
                             DWORD tooidx, WORD tootype);
BOOL create_dual_named_output(MEMIDX router, const char *primary, const char *secondary);
BOOL create_primary_named_input(MEMIDX router, const char *primary, DWORD tooidx, WORD tootype);
BOOL create_primary_named_output(MEMIDX router, const char *primary, DWORD tooidx, WORD tootype);

// Drivers and changeover.
void router_outputs_init(MEMIDX router);
void router_outputs_reset(MEMIDX router);
void router_outputs_clear(MEMIDX router);
// Every output's and input's driver words of the router back to 0, for a device set up on it.
void router_io_words_clear(MEMIDX router);
void router_output_gblnet_init(ROUTER_OUTPUT *output);
// Releases what a record owns outside its pool element (its local-name slots, dependency lists
// and, for an output, its subscribed-node list), before the element goes back to the pool.
void router_output_record_release(ROUTER_OUTPUT *output);
void router_input_record_release(ROUTER_INPUT *input);

// Readers and markers.
MEMIDX router_input_host(MEMIDX input);
MEMIDX router_output_host(MEMIDX output);
// The record's serial, 0 for an index not in use: a caller that keeps an index for later keeps
// the serial beside it, and trusts the index only while it still gives that serial.
DWORD router_input_serial(MEMIDX input);
DWORD router_output_serial(MEMIDX output);
WORD router_input_host_model(MEMIDX input);
WORD router_output_host_model(MEMIDX output);
PPORT router_input_host_pport(MEMIDX input);
PPORT router_output_host_pport(MEMIDX output);
BOOL router_output_is_salvo(MEMIDX output);
BOOL router_input_is_salvo(MEMIDX input);
BOOL router_output_is_roc(MEMIDX output);
BOOL router_output_status_required(MEMIDX output);
void router_output_set_status_required(MEMIDX output, BOOL set);
BOOL router_input_status_required(MEMIDX input);
void router_input_set_status_required(MEMIDX input, BOOL set);
MEMIDX router_input_signal(MEMIDX input);
BOOL router_input_reentry(MEMIDX input, BOOL write, WORD value, BOOL *change);
WORD router_keysource(MEMIDX input, WORD mask, WORD value);
void dump_router_inputs();
void dump_router_outputs();
