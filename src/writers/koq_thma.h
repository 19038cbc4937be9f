// Thomson under-monitor displays on serial lines: a 7-character text field and two tally lamps
// per section, ZD and ZT commands at 38400/8/e/1 by default, driven by the serial status-write
// engine (writers/serstw.h). The row's slots, the framework's entries and the console text.
#pragma once

#include "writers/serstw.h"

constexpr WORD THMA_SIGNATURE = 0xAAAA;
constexpr WORD THMA_FIELD_SIZE = 7;

extern SERSTW_STATE koq_thma_ctrl;
extern const SERSTW_DRIVER koq_thma_driver;

BOOL koq_thma_init();
BOOL koq_thma_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD device_model, DEVIDX statdev_index,
                    BOOL first_device);
BOOL koq_thma_remove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
void koq_thma_register(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC init_fnc);
void koq_thma_prelock(BOOL lock);
void koq_thma_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koq_thma_change_post(SDVIDX statdev_index);
void koq_thma_new_post(SDVIDX statdev_index);
BOOL koq_thma_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport,
                                 SDVIDX statdev_index);
void koq_thma_direct_text_setup(SDVIDX statdev_index, LPORT logical_port, const char *text);
// The evaluated text read for a Thomson display: AF and AJ tokens removed, the last AC token's
// number the tally value (bits 0 and 1), every other character kept.
void koq_thma_parse(const char *text, SERSTW_UPDATE *update);
// The ZD and ZT commands of the device with text and tally value; their length, 0 when the id
// is above 256 or the device's section or section count lies outside 1-3 (warned).
WORD koq_thma_form_cmd(SDVIDX statdev_index, const char *text, WORD tally, BYTE *out, WORD size);
// The console's report text of an evaluated text: colour tokens in the console's numbering,
// line, justification, flash, clock and other functions dropped, at most size - 1 characters
// and a terminating zero. The characters written.
WORD koq_thma_text_copy(PPORT physical_port, char *dst, const char *text, WORD size);
// The row 138 driver and the type 45 entries.
void koq_thma_bind();
