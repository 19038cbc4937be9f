// The PESA PERC2000 router readers over TCP: the named reader (row 41 "PESAE"), whose outputs
// and inputs carry the controller's destination and source names, and the Numeric reader (row
// 67 "PESANE"), named by the controller's numbers, which also fetches source names and follows
// the controller's active or standby mode. Both run on the shared PERC2000 link.
#pragma once

#include "readers/pesa/pesaelink.h"

extern PESAE_PORT pesae_port_ctrl[PESAE_MAX_PORT];
extern PESAE_PORT pesane_port_ctrl[PESAE_MAX_PORT];
extern const PESAE_DIALECT pesae_dialect;
extern const PESAE_DIALECT pesane_dialect;

// Rows 41 and 67.
BOOL pesae_register();
BOOL pesane_register();
BOOL pesae_init();
BOOL pesane_init();
BOOL pesae_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                 const char *format, WORD model, DEVIDX router, BOOL first_device);
BOOL pesane_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                  const char *format, WORD model, DEVIDX router, BOOL first_device);
BOOL pesae_remove(LPORT logical_port, DEVIDX router, BOOL last_device);
BOOL pesane_remove(LPORT logical_port, DEVIDX router, BOOL last_device);
BOOL pesae_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX index, WORD event);
BOOL pesane_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX index, WORD event);
void pesae_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *file, int line);
void pesane_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                       const MEMIDX *inputs, const char *file, int line);
DWORD pesae_task(USER_PTR arg);
DWORD pesane_task(USER_PTR arg);

// The data processors of the two dialects; their PESAE_RESULT.
WORD pesae_status_message_process(PESAE_PORT *p, const char *data, WORD length);
WORD pesane_status_message_process(PESAE_PORT *p, const char *data, WORD length);
WORD pesane_name_message_process(PESAE_PORT *p, const char *data, WORD length);
