// Line-21 decoders on serial lines of their own: the reader (a second instance of the bus link
// that polls decoders and reads their memory message by message into the memory image) and the
// device model "QRL21" (decoders as router outputs named by their id, the requests tally
// expressions make, one task per line, the device-status report).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "comm/devmodel.h"
#include "gpi/line21/ln21.h"
#include "gpi/panelbus/rpp.h"
#include "port/wintypes.h"

constexpr WORD MAX_QRL21_PORT = 4;
constexpr WORD MAX_QRL21_DEVC_PER_PORT = 16;
constexpr WORD MAX_QRL21_MREQ_PER_PORT = 128;
constexpr WORD MAX_DEVC_ID = 128;
constexpr BYTE LN21RDR_DEVICE_TYPE = 0x82;
constexpr DWORD LN21_MAX_RX_MESSAGE_TIME = 1200;
constexpr BYTE LN21_FILLER = 0xFF;

// ---- The reader (ln21_reader.cpp) ----
// The line records (the bus link's record; address and mt_device hold a decoder id) and the
// decoders' images by line and slot.
extern RPP_PORT_CTRL ln21_port_ctrl[MAX_QRL21_PORT];
extern LN21_DEVICE_CTRL ln21_device_ctrl[MAX_QRL21_PORT][MAX_QRL21_DEVC_PER_PORT];
std::recursive_mutex &ln21rdr_link_lock(WORD port_idx);
void ln21rdr_init();
void ln21rdr_interrupt(WORD logical_port, WORD interrupt_type, void *user_data);
// One byte received, as the handler takes it once read.
void ln21rdr_receive(LPORT logical_port, BYTE byte);
void ln21rdr_device_setup(LPORT logical_port, WORD slot);
void ln21rdr_device_remove(LPORT logical_port, WORD slot);
BOOL ln21rdr_isr(LPORT logical_port);
void ln21rdr_process(LPORT logical_port);
BOOL ln21rdr_read_memory_data(LPORT logical_port, WORD device_id, DWORD location, WORD length);
// Stores the port's completed read into the image of its decoder; TRUE when it changed.
BOOL process_rx_data(LPORT logical_port, WORD port_idx, WORD slot);

// ---- The model (qrl21.cpp) ----
BOOL qrl21_init();
BOOL qrl21_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                 const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL qrl21_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// The router model's output events: a created output sets a decoder up, a deleted one removes it.
BOOL qrl21_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX output, WORD event);
void qrl21_status_report(PPORT physical_port, DWORD device_id, char *buffer, WORD buffer_length,
                         DWORD location, DWORD length, WORD format);
// Run on the port task (or directly by a test): a decoder by its router output, and its removal.
WORD qrl21_device_setup_execute(LPORT logical_port, MEMIDX router, MEMIDX output);
void qrl21_device_remove_execute(LPORT logical_port, MEMIDX output);
// An output of a decoder line's router about to be destroyed (called holding the router model's
// gate, which the line's task takes under its own lock): its decoder slot, if it has one, is
// given back by the line's task, found by the output's serial since its index may by then be
// another record's.
void qrl21_output_destroy(MEMIDX router, MEMIDX output);
void qrl21_device_release_execute(LPORT logical_port, DWORD serial);
void qrl21_request_setup(WORD port_idx, WORD slot, WORD location, WORD length);
// Filled by the model; the reader reads the lookup and the port of a logical port.
extern std::atomic<WORD> qrl21_port_by_logical_port[13];
// The slot of the decoder with id n of a line (16 none), its id, and whether it is configured.
WORD qrl21_slot_of(WORD port_idx, WORD device_id);
WORD qrl21_id_of(WORD port_idx, WORD slot);
void qrl21_request_check(LPORT logical_port);
void qrl21_task_wake(LPORT logical_port);
