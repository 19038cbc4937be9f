// The debug pages of the GPI boards as lines of text: the 5910 page (the input assignment of
// every port record, then one page of group bytes per record), the 5911 page (the port's
// assignment, its groups 64 to a page, its boards over UDP and over TCP) and the 5911 address
// page (inputs, groups, boards). Line 0 is the page's first screen row.
#pragma once

#include "port/wintypes.h"

// One line of the 5910 page: page 0 the port records and the help of the output test, page p
// (1-12) the test line and the group bytes of record p - 1 (input_index picks the byte of the
// input states). FALSE for a line that page does not have.
BOOL dio5910c_dump(WORD page, WORD input_index, WORD line, char *buffer, WORD size);
// One line of the 5911 page: page 0 the port's assignment and the help of the output test,
// page p (1-20) the test line and the bytes of groups 64 (p - 1) to 64 p - 1.
BOOL dio5911c_dump(WORD page, WORD input_index, WORD line, char *buffer, WORD size);
// One line of the 5911 address page in display mode 0 (inputs), 1 (groups), 2 (boards) or 3
// (the port): the dump lines of that table that exist, 20 to a page.
BOOL dio5911_address_page_line(WORD mode, WORD page, WORD line, char *buffer, WORD size);

// Puts the pages' line writers into the debug pages' slots (gpi_bind).
void dio59dump_bind();
