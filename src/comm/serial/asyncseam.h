// A received byte handed to a port's byte handler in-process, with its break flag, the way the
// port task hands over what it reads from a line with break detection. A pseudo-terminal cannot
// carry a break, so tests of break-framed buses feed their bytes here.
#pragma once

#include "comm/serial/async.h"

// Delivers one byte (or, with brk, a break and its NUL) to the installed handler of a port
// installed with break detection and receive enabled; FALSE when the port takes none.
BOOL comasync_receive_inject(LPORT logical_port, BYTE byte, BOOL brk);
