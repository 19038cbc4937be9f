// The XUN-16 multiviewer client (rows 109 QRMVCOM, 110 QRMVNET, 111 QRMVFRM; types 13-15):
// 16 chassis of 64 frames, one task per chassis that evaluates its devices, sends their
// messages, heartbeats every 2 s and resends every frame when the chassis comes back. A
// device's info words 0 and 1 hold its chassis and frame (16 and 64 when unbound).
#pragma once

#include "comm/devmodel.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"
#include "writers/multiviewers/xun16.h"

enum : WORD { QRMVINFO_CHASSIS = 0, QRMVINFO_FRAME = 1 };

BOOL qrmvnet_init();
BOOL qrmvnet_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX status_device_index,
                   BOOL first_device);
BOOL qrmvfrm_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX status_device_index,
                   BOOL first_device);
// A serial chassis: its port installed with the record's format, its tasks started. It sends
// nothing and drops what it receives, so it never comes online. FALSE, with nothing held, when
// the port cannot be opened.
BOOL qrmvcom_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX status_device_index,
                   BOOL first_device);
BOOL qrmvnet_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// Ends the serial chassis's tasks and gives its port back before it returns; frames unbound.
BOOL qrmvcom_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
BOOL qrmvfrm_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// Asks the device's chassis task for a single evaluation; an unbound device is dropped.
BOOL qrmv_evaluation_request(SDVIDX statdev_index);
// Fills the serial and TCP chassis and frame rows' slots and the types' entries; before
// comm_hdlr_init.
void qrmv_bind();

// ---- For tests ----
BOOL qrmv_chassis_online(WORD chassis_no);
WORD qrmv_chassis_find(const char *name); // 16 when none
WORD qrmv_frames_bound(WORD chassis_no);
