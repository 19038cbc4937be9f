// Info words, command variables and variable writes of status devices.
#pragma once

#include "statdev/statdev.h"

void statdev_info_set(SDVIDX statdev_index, WORD word, WORD value);
WORD statdev_info_get(SDVIDX statdev_index, WORD word, WORD *value);
// Two info words read under one hold of the record (0 for a word out of range or no record).
void statdev_info_get_pair(SDVIDX statdev_index, WORD first, WORD second, WORD *first_value,
                           WORD *second_value);
void statdev_info_dw_set(SDVIDX statdev_index, WORD word, DWORD value);
DWORD statdev_info_dw_get(SDVIDX statdev_index, WORD word, DWORD *value);
BOOL statdev_command_variable(SDVIDX statdev_index, WORD user_bit);
WORD statdev_cmdvar_copy(SDVIDX statdev_index, char *buffer, WORD size);
void statdev_cmdvar_event(SDVIDX statdev_index, WORD event);
CMV_REFERENCE statdev_cmdvar_status(SDVIDX statdev_index);
void statdev_clocktimer_event(SDVIDX statdev_index, WORD event);
void statdev_auxvar_refresh(SDVIDX statdev_index);
void statdev_clock_assignment_setup(SDVIDX statdev_index);
void statdev_clock_assignment_check(SDVIDX statdev_index);
WORD statdev_get_pport(SDVIDX statdev_index);
WORD statdev_get_port_idx(SDVIDX statdev_index);
BOOL statdev_variable_write(const char *device_name, const char *device_address,
                            const char *variable_name, const char *variable_text);
// Registers the "VS" variable write with the variables.
void statdev_info_bind();
