// Remote device records: the small text records by which units tell each other, and their
// service clients, the state of shared devices: router output status ("DO"), status-device and
// GPI reports ("SR", "GR"), variable values and commands ("VC"), signal connections ("SG"),
// input and output names ("ON", "IN") and the output request reply ("DC"). Each record is a
// code, text fields each ended by NUL, and ETX; counts are three hexadecimal digits.
//
// Builders write into the caller's buffer and return the record's length with its ETX, or 0
// when there is nothing to send. Parsers take a record as received (its ETX may be there or
// not) and read nothing beyond the length given. Nothing here keeps state.
#pragma once

#include "memory/array.h"
#include "port/wintypes.h"

// "DO", the count, router name, output name (short, else long) and the selected inputs' names.
// 0 for a static router, a missing name, or names that do not fit (warned).
WORD routput_remote_update(MEMIDX output_index, char *buffer, WORD length);
// The same without "DO", for the requester's own router and output names; 0 when either is
// unknown here or the buffer is 7 bytes or less or too short.
WORD routput_remote_update2(const char *router_name, const char *output_name, char *buffer,
                            WORD length);
// Applies a received "DO" to a router that has no device of its own here (virtual, or defined
// on another unit); create_router lets an unknown router be made. Returns length.
WORD routput_rx_process(const char *record, WORD length, BOOL create_router);
// Marks the records the calling thread parses next as the redundancy partner's (TRUE) or not.
void routput_partner_record(BOOL from_partner);

// "SR" reports of one status device (the second form with the device's name) and the "GR"
// report of one GPI input; 0 when the report is empty or does not fit.
WORD rstatdev_remote_update(DWORD statdev_index, char *buffer, WORD length);
WORD rstatdev_remote_update2(DWORD statdev_index, char *buffer, WORD length);
WORD rgpi_remote_update(WORD interface_number, WORD port, WORD address, WORD state, char *buffer,
                        WORD length);
// A received "SR" goes on to the serial configuration console while it can take it.
void rdevice_sdr_process(const char *record, WORD length);

// "VC" of a global variable (created empty when missing); 0 when it cannot be had or does not
// fit.
WORD variable_remote_update(const char *variable_name, char *buffer, WORD length);
// Sets the global variable a received "VC" names (creating it). A system variable's name only
// sets the variable: its handler is never run from here.
void variable_rx_process(const char *record, WORD length);
// The node commands, as "VC" records of the unit's system variables.
WORD rdevice_newfiles(char *buffer, WORD length);
WORD rdevice_dosboot(char *buffer, WORD length);
WORD rdevice_reboot(char *buffer, WORD length);
WORD rdevice_ll3(char *buffer, WORD length);

// "SG1" (connect) or "SG0" (disconnect): the signal, the count, the source (connect only) and
// count destination pairs taken from destinations (router name, NUL, input name, NUL, ...).
WORD rdevice_signal_connect(char *buffer, WORD size, const char *signal_name, BOOL connect,
                            const char *source_router, const char *source_output,
                            WORD destination_count, const char *destinations);
// "SG1" of a signal's present source and router-input destinations; 0 when it has no name, no
// source, or a name cannot be found.
WORD rdevice_signal_update_refresh(MEMIDX signal_index, char *buffer, WORD size);
// A received "SG" from the peer of peer_ip: the signal loses its source and destinations, and a
// connect makes the ones named (one tally calculation posted). A signal this unit does not know
// is made for a connect only while configured peers have made fewer than 512 (guests, units the
// configuration does not name, fewer than 64 among them); beyond that it is refused with a
// warning naming the peer.
void rdevice_signal_connect_process(const char *record, WORD length, DWORD peer_ip = 0,
                                    BOOL guest = FALSE);

// "ON" (output) or "IN" (input) of a router: its present name, then the new short and long
// names (empty fields when none); 0 when a name is missing or a field does not fit.
WORD _rdevice_io_name_update(char *buffer, WORD length, BOOL is_output, MEMIDX router_index,
                             MEMIDX index, const char *short_name, WORD short_length,
                             const char *long_name, WORD long_length, const char *file, int line);
#define rdevice_io_name_update(b, n, o, r, i, s, sl, l, ll)                                        \
    _rdevice_io_name_update(b, n, o, r, i, s, sl, l, ll, __FILE__, __LINE__)
// A received "ON" or "IN": names of a known router's output or input are set where configured
// names allow; an input missing is made, an output or router never. The bytes consumed.
WORD rdevice_io_name_update_process(BOOL is_output, const char *record, WORD length);
// A received "DC": the output it names, 0xFFFF when there is none (no router is ever made).
MEMIDX routput_request_reply_process(const char *record, WORD length);
