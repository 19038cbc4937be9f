// The status-device port registry: the (hardware kind, physical port) pairs drivers serve, and
// the lock that takes every registered port together for set-up and removal.
#pragma once

#include "statdev/statdev.h"

void statdev_port_register_init();
void statdev_port_register(PPORT port, WORD hardware);
void statdev_port_unregister(PPORT port, WORD hardware);
void statdev_port_unregister2(PPORT port, WORD hardware);
void statdev_port_lock();
void statdev_port_unlock();
void statdev_port_prelock(BOOL lock);
void statdev_port_idx_register(SDVIDX statdev_index, WORD port_idx);
BOOL statdev_changed(SDVIDX statdev_index, SDTYPE type, WORD interface_no, DWORD ipaddress,
                     WORD ipport, WORD size, WORD base, const char *old_name,
                     const char *new_name);
void statdev_flag_global_update(WORD flags, BOOL set);
void statdev_text_global_refresh_request();
BOOL statdev_reference_insert(SDVIDX statdev_index, MEMIDX reference, WORD reference_type);
void statdev_reference_delete(SDVIDX statdev_index, MEMIDX reference, WORD reference_type);
void statdev_reference_cancel(SDVIDX statdev_index, MEMIDX reference, WORD reference_type);
