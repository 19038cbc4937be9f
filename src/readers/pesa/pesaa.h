// The PESA serial router reader for the Lynx (row 7) and 3500 (row 18) routers: ASCII frames
// with a two-character checksum and CR LF, "Y" status requests, "UD1" change polls, "URD" at
// start-up and after the link comes back, and "H" takes. Built on the shared serial core.
#pragma once

#include "readers/pesa/pesaser.h"

enum PESA_RX_STATE : int {
    PRXS_IDLE = 0,
    PRXS_ERROR = 1,
    PRXS_RECEIVE_STATUS = 2,
    PRXS_UD1HEADER1 = 3,
    PRXS_UD1HEADER2 = 4,
    PRXS_UD1HEADER3 = 5,
    PRXS_UD1DATA = 6
};

extern PESA_PORT pesa_port_ctrl[PESA_MAX_PORT];
extern PESA_SETTINGS pesaa_settings;
extern const PESA_FAMILY pesaa_family;

// Row slots of both rows.
BOOL pesaa_register();
BOOL pesalynxa_init();
BOOL pesa3500a_init();
BOOL pesaa_setup(LPORT logical_port, const char *format, DEVIDX router, BOOL first_device,
                 WORD model);
BOOL pesaa_remove(LPORT logical_port, DEVIDX router, WORD model);
BOOL pesaa_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX output, WORD event, WORD model);
void pesaa_interrupt(WORD logical_port, WORD type, void *user_data);
void pesaa_paramset_fnc(LPORT logical_port, const char *text);
DWORD pesaa_task(USER_PTR arg);
void pesalynxa_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                          const MEMIDX *inputs, const char *file, int line);
void pesa3500a_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                          const MEMIDX *inputs, const char *file, int line);

// One received byte through the receiver; the mailbox value to post, or -1.
int pesaa_rx_byte(PESA_PORT *p, BYTE b);
// One frame of the ring into the router model.
void pesaa_decode(PESA_PORT *p, const PESA_RXBUFFER &frame);
// At most one request of the request slot.
void pesaa_request_check(PESA_PORT *p);
// Sends the take of the first input to output; FALSE when nothing was sent.
BOOL pesaa_take_execute(PESA_PORT *p, MEMIDX output, WORD count, const MEMIDX *inputs);
