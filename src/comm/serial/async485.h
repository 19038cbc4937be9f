// The RS-485 transmit-enable table of the serial driver (its calls are in async.h), open for
// the debug pages and tests.
#pragma once

#include "comm/serial/async.h"

constexpr WORD ASYNC_TXE_SLOTS = MAX_COMASYNC_PORT;
constexpr WORD ASYNC_TXE_NONE = 0xFFFF;
constexpr int ASYNC_TXE_TICK = 500; // what one tick takes from a running countdown

struct ASYNC_TXE_TIMER {
    int32_t timer;   // countdown; positive while running
    int32_t timeout; // release delay
    DWORD port_index;
    int fd; // the registered port's device
};
extern ASYNC_TXE_TIMER async_TXE_timer[ASYNC_TXE_SLOTS];
extern WORD async_TXE_register[MAX_COMASYNC_PORT]; // slot per port, ASYNC_TXE_NONE for none
extern WORD async_TXE_count;
extern WORD async_TXE_active;

// The release delay for a baud rate: 2500 up to 4800 baud, 1500 up to 9600, 1000 above.
int32_t comasync_txe_delay(DWORD baud);
// Whether the port's device is a channel of the Exar UART driver, which alone knows its
// register-read and break requests.
BOOL comasync_is_exar(int fd);
