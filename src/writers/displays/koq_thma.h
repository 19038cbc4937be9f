// Thomson under-monitor displays on serial lines: a 7-character text field and two tally lamps
// per section, ZD and ZT commands at 38400/8/e/1 by default, driven by the serial status-write
// engine (writers/displays/serial_status_write.h). The row's slots, the framework's entries and the console
// text.
#pragma once

#include "writers/displays/serial_status_write.h"

constexpr WORD THMA_SIGNATURE = 0xAAAA;
constexpr WORD THMA_FIELD_SIZE = 7;

extern SERSTW_STATE koq_thma_ctrl;
extern const SERSTW_DRIVER koq_thma_driver;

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
// Row 138 and type 45: koq_thma::setup, koq_thma::change_post ... and koq_thma::bind().
using koq_thma = serstw_entries<koq_thma_ctrl, koq_thma_driver>;
