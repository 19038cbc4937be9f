// The Sierra Ponderosa serial router reader (row 73): plain ASCII frames between a "*" or "**"
// header and a "!!" trailer, "O" status requests, "U4" on every fifth request slot, "X" takes,
// and "X", "V" and "Y" replies. Built on the serial core of the PESA reader. Also the Sigma row
// (15), whose set-up refuses.
#pragma once

#include "readers/pesa/pesaser.h"

enum SIERRA_RX_STATE : int {
    SRXS_IDLE = 0,
    SRXS_MSGHDR1 = 1,
    SRXS_MSGHDR2 = 2,
    SRXS_DATA = 3,
    SRXS_MSGFTR1 = 4,
    SRXS_MSGFTR2 = 5,
    SRXS_ERROR = 6
};

extern PESA_PORT sierra_port_ctrl[PESA_MAX_PORT];
extern PESA_SETTINGS sierraa_settings;
extern const PESA_FAMILY sierraa_family;

BOOL sierraa_register(); // rows 73 and 15
BOOL sierraa_init();
BOOL sierraa_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                   const char *format, WORD model, DEVIDX router, BOOL first_device);
BOOL sierraa_remove(LPORT logical_port, DEVIDX router, BOOL last_device);
BOOL sierraa_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX output, WORD event);
void sierraa_interrupt(WORD logical_port, WORD type, void *user_data);
void sierraa_paramset_fnc(LPORT logical_port, const char *text);
DWORD sierraa_task(USER_PTR arg);
void sierraa_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);
BOOL sigmaa_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                  const char *format, WORD model, DEVIDX router, BOOL first_device);

int sierraa_rx_byte(PESA_PORT *p, BYTE b);
void sierraa_decode(PESA_PORT *p, const PESA_RXBUFFER &frame);
void sierraa_request_check(PESA_PORT *p);
