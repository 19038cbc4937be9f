// The firmware loader of the front-panel controller and the changeover unit: reads the
// firmware file's header ("UIPPGM.BIN", "ACOPGM.BIN") and, when the controller's program
// differs, sends the file's program to the controller's boot loader.
#pragma once

#include "frontpanel/uiplink.h"
#include "port/wintypes.h"

// The loader's diagnostic counters of each link port ("uipbtl_event"): bytes, answers and
// frames of the boot-loader protocol, and the commands sent and received (0x20 and 0x40 plus
// the command letter's place after 'a').
constexpr int UIPBTL_EVENTS = 256;
extern DWORD uipbtl_event[MAX_UIP_PORT][UIPBTL_EVENTS];

void uip_btl_init(WORD port_no);
// The file's version, CRC and platform (all 0xFFFF when the file is missing or bad).
void uip_btl_prep(WORD port_no, WORD *version, WORD *crc, WORD *platform);
// Reads the file's header into the port's firmware fields and compares it with what the
// controller reported (who: "UIP" or "ACO" in the log lines). TRUE when the controller's
// program differs and no platform conflict stops a load; the jumper is the caller's to judge.
BOOL uip_btl_firmware_differs(WORD port_no, const char *who, unsigned long version,
                              unsigned long crc, unsigned long platform, unsigned long jumper);
// One update run on the port: TRUE when done or nothing to do, FALSE when the controller did
// not cooperate.
BOOL uip_btl_main(WORD port_no, WORD logical_port, WORD *version, WORD *crc, WORD *platform);
BOOL uip_btl_pgmfile_present(WORD port_no);
// The loader's transmit step (FALSE once the frame is out) and receive step (FALSE when the
// byte ended a frame or answered ours).
BOOL uipbtl_tx_interrupt(WORD port_no);
BOOL uipbtl_rx_interrupt(WORD port_no, BYTE byte);
// The loader's byte handler, installed on the port while it runs.
void uipbtl_interrupt(WORD logical_port, WORD interrupt_type, void *user_data);
