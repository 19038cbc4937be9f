// Stand-ins for the status-device framework and its clocks, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "comm/devmodel.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"

BOOL statdev_init();
BOOL clock_init();

// Least stand-ins of the status-device questions and dispatch the tally engine uses, until the
// framework is built: no device is of a GPI type or has a name, and an evaluation request is
// placed (TRUE) unless statdev_evaluation_observer answers otherwise.
BOOL status_device_is_GPI(SDVIDX statdev_index);
WORD statdev_get_name(char *buffer, WORD size, SDVIDX statdev_index);
// The type, physical port and driver port index of a device; FALSE when it has none.
BOOL statdev_evaluation_info(SDVIDX statdev_index, DWORD *type, PPORT *pport, WORD *port_idx);
BOOL _statdev_evaluation_request(UNIT_TYPE unit_type, DWORD type, PPORT pport, WORD port_idx,
                                 DEVIDX device_index, const char *file, int line);
#define statdev_evaluation_request(u, t, p, i, d)                                                  \
    _statdev_evaluation_request(u, t, p, i, d, __FILE__, __LINE__)
// Told of every evaluation request; its answer is the request's (null: placed).
extern BOOL (*statdev_evaluation_observer)(DEVIDX device_index);
// The colour code a status device's type gives a colour token; 0 until colours exist.
int set_stdcolour(DWORD statdev_index, const char *str);
