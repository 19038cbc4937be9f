// Status-device types: the 60 types with their record characters, names and per-type
// properties, the lookups over them and the start-up switch that turns a type off.
#pragma once

#include "statdev/statdev.h"

struct STATDEV_LOOKUP {
    WORD model;                    // device model that drives the type; 0xFFFF none
    const char *default_port_name; // null: none
    WORD size;                     // fixed display size; 0: the record's
    BOOL dup_id_allowed, multisection, comdev_remove;
    BOOL qrumd, destroy, refresh, uip_report, use_koqnet_id_ctrl;
    WORD hardware; // 0 serial, 1 network
    WORD min_serialno;
    WORD ipnum;
    WORD min_id, max_id;
    WORD invalid_id;
    WORD pad_id;
};
extern const STATDEV_LOOKUP statdev_lookup[_SD_KOQ_MAXTYPE];

WORD get_status_device_type(const char *type_char, const char *extended);
BOOL get_status_device_code(SDTYPE type, char *codestr, WORD codestr_length);
WORD statdev_model(SDTYPE type);
WORD statdev_size(SDTYPE type, WORD record_size);
BOOL statdev_minimum_serialno(SDTYPE type, WORD length);
void statdev_type_disable(const char *name);
BOOL statdev_type_disabled(SDTYPE type);
WORD get_statdev_type(UINT gpio_port_kind);
BOOL gpiport_type_disabled(UINT gpio_port_kind);
UINT max_gpioport_types();
const char *statdev_get_type_name(SDTYPE type);
const char *statdev_get_type_name_by_index(SDVIDX statdev_index);
