// Display ids: per-port id pools, serial-number ids, the port-name table of networked displays
// and the flags and counters with which drivers resend ids.
#pragma once

#include "statdev/statdev.h"

void statdev_id_init();
BOOL statdev_id_assign(SDVIDX statdev_index);
void statdev_id_delete(SDVIDX statdev_index);
BOOL statdev_id_init_flag(SDVIDX statdev_index);
void statdev_id_init_flag_clear(SDVIDX statdev_index);
WORD statdev_id_refresh_count(SDVIDX statdev_index);
void statdev_id_global_refresh_request();
BOOL statdev_sdr_update(SDVIDX statdev_index, BOOL set);
