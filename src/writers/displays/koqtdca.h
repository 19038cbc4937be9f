// TDC under-monitor displays on serial lines: one line of at most 16 characters and a tally
// colour, `<IDxx><Hc>text` CR LF at 9600/8/n/1 by default, driven by the serial status-write
// engine (writers/displays/serial_status_write.h). The row's slots and the framework's entries.
#pragma once

#include "writers/displays/serial_status_write.h"

constexpr WORD TDCA_SIGNATURE = 0xABCF;
constexpr WORD TDC_TEXT_SIZE = 16;

extern SERSTW_STATE koqtdca_ctrl;
extern const SERSTW_DRIVER koqtdca_driver;

// The evaluated text read for a TDC display: AF and AJ tokens removed, the first AC token's
// number (AND 3) the tally value, at most 16 other characters kept.
void koqtdca_parse(const char *text, SERSTW_UPDATE *update);
// The frame of the device with text and tally value; its length, 0 when the id is above 8192.
// Text bytes outside 0x20-0x7E and the header brackets "<" and ">" go out as "?".
WORD koqtdca_form_cmd(SDVIDX statdev_index, const char *text, WORD tally, BYTE *out, WORD size);
// Row 135 and type 40: koqtdca::setup, koqtdca::change_post ... and koqtdca::bind().
using koqtdca = serstw_entries<koqtdca_ctrl, koqtdca_driver>;
