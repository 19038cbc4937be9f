// TDC under-monitor displays on serial lines: one line of at most 16 characters and a tally
// colour, `<IDxx><Hc>text` CR LF at 9600/8/n/1 by default, driven by the serial status-write
// engine (writers/serstw.h). The row's slots and the framework's entries.
#pragma once

#include "writers/serstw.h"

constexpr WORD TDCA_SIGNATURE = 0xABCF;
constexpr WORD TDC_TEXT_SIZE = 16;

extern SERSTW_STATE koqtdca_ctrl;
extern const SERSTW_DRIVER koqtdca_driver;

BOOL koqtdca_init();
BOOL koqtdca_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX statdev_index,
                   BOOL first_device);
BOOL koqtdca_remove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
void koqtdca_register(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC init_fnc);
void koqtdca_prelock(BOOL lock);
void koqtdca_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koqtdca_change_post(SDVIDX statdev_index);
void koqtdca_new_post(SDVIDX statdev_index);
BOOL koqtdca_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport,
                                SDVIDX statdev_index);
void koqtdca_direct_text_setup(SDVIDX statdev_index, LPORT logical_port, const char *text);
// The evaluated text read for a TDC display: AF and AJ tokens removed, the first AC token's
// number (AND 3) the tally value, at most 16 other characters kept.
void koqtdca_parse(const char *text, SERSTW_UPDATE *update);
// The frame of the device with text and tally value; its length, 0 when the id is above 8192.
// Text bytes outside 0x20-0x7E and the header brackets "<" and ">" go out as "?".
WORD koqtdca_form_cmd(SDVIDX statdev_index, const char *text, WORD tally, BYTE *out, WORD size);
// The row 135 driver and the type 40 entries.
void koqtdca_bind();
