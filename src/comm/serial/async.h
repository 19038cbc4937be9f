// The serial driver: 13 physical ports on terminal devices and 8 virtual ports bridged to TCP
// or UDP, each served by one port task that calls its driver's byte handler the way a UART
// interrupt would. Owns the port table, the line settings, the byte-handler contract and the
// declarations of the block-mode, virtual-port, RS-485 and register-library calls that stand
// on the same table (asyncblock.cpp, asyncvirt.cpp, async485.cpp, asyncled.cpp).
#pragma once

#include <pthread.h>

#include <atomic>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "comm/ports.h"
#include "memory/object.h"
#include "port/win32.h"
#include "port/wintypes.h"

// --- Port numbering ---
constexpr WORD MAX_ASYNC_PORT = 13;    // logical ports 0-12: terminal devices
constexpr WORD MAX_COMASYNC_PORT = 21; // also "no port"
constexpr LPORT VCOMM_FIRST_PORT = MAX_ASYNC_PORT;
constexpr LPORT COM_UIP = 0;  // front-panel link
constexpr LPORT COM_ACO = 12; // changeover-unit link
constexpr LPORT LPORT_COM2 = 0;
constexpr LPORT LPORT_COM1 = 1;
constexpr LPORT LPORT_COM3 = 2;
constexpr LPORT LPORT_COM4 = 3;
constexpr LPORT LPORT_COM5 = 4;
constexpr LPORT LPORT_COM6 = 5;
constexpr LPORT LPORT_COM7 = 6;
constexpr LPORT LPORT_COM8 = 7;
constexpr LPORT LPORT_COM9 = 8;
constexpr LPORT LPORT_COM10 = 9;
constexpr LPORT LPORT_COM11 = 10;
constexpr LPORT LPORT_COM12 = 11;
constexpr LPORT LPORT_COM13 = 12;

constexpr WORD RXCACHE_SIZE = 16384;
constexpr WORD VCOMM_TXBUFFER_SIZE = 256;
constexpr WORD COMM_ASYNC_FORMAT_SLOTS = 14;
constexpr WORD COMM_ASYNC_FORMAT_SIZE = 20;
constexpr WORD ASYNC_NO_TASK = 512;

enum PORT_STYLE : WORD {
    PS_STD = 0,
    PS_COAX = 1,
    PS_SBUS = 2,
    PS_TCR = 3,
    PS_RS485 = 4,
    PS_VIRTUAL = 5
};

constexpr WORD ASYNC_INSTALL_OPTION_UIP = 1;  // permits ports 0 and 12
constexpr WORD ASYNC_INSTALL_OPTION_BRK = 2;  // break detection
constexpr WORD ASYNC_INSTALL_OPTION_WAIT = 4; // a missing device is opened when it appears

// Per-port error bits read by the port-activity LEDs.
constexpr BYTE LPORTERR_BAUD = 0x01;
constexpr BYTE LPORTERR_DATA = 0x02;

// Interrupt types given to a byte handler.
constexpr WORD ASYNC_INT_MODEM = 0;   // modem status change (never produced here)
constexpr WORD ASYNC_INT_TX = 1;      // transmit ready: send one byte or disable transmit
constexpr WORD ASYNC_INT_RX = 2;      // one byte received: read it with AsyncReceiveChar
constexpr WORD ASYNC_INT_RXERROR = 3; // data while receive is off (discarded), or a break

// Enable bits of AsyncEnableInterrupt.
constexpr BYTE ASYNC_ENABLE_RX = 0x01;
constexpr BYTE ASYNC_ENABLE_TX = 0x02;

// Receive codes (AsyncReceiveChar answers only 0 and RXCODE_ERROR).
constexpr int RXCODE_NODATA = 1;
constexpr int RXCODE_OVERRUN = 2;
constexpr int RXCODE_ERROR = 4;
constexpr int RXCODE_BREAK = 8;
constexpr int TXCODE_TXDATA = 0x10;

// AsyncGetPortStatus request and result bits.
constexpr WORD PSR_RXDATA = 1;
constexpr WORD PSR_TXDATA = 2;
constexpr WORD PSR_FLOW = 4;
constexpr WORD PSR_ERROR = 8;
constexpr WORD PSB_RXDATA = 0x0001;
constexpr WORD PSB_TXDATA = 0x0010;
constexpr WORD PSB_CTS = 0x0100;
constexpr WORD PSB_DSR = 0x0200;
constexpr WORD PSB_DCTS = 0x0400;
constexpr WORD PSB_DDSR = 0x0800;
constexpr WORD PSB_OVERRUN = 0x1000;
constexpr WORD PSB_PARITY = 0x2000;
constexpr WORD PSB_FRAMING = 0x4000;
constexpr WORD PSB_BREAK = 0x8000;

// Virtual-port activity bits (the network ports' values).
constexpr DWORD NETEVENT_CONND = 1;
constexpr DWORD NETEVENT_WOULDBLOCK = 2;
constexpr DWORD NETEVENT_REFUSED = 4;
constexpr DWORD NETEVENT_RX = 8;
constexpr DWORD NETEVENT_TX = 16;

// A driver's byte handler: (logical port, interrupt type, user data: always null). It runs
// in the port task and must not block.
typedef void (*SERIAL_INTPT_HDLR)(WORD logical_port, WORD type, void *user_data);

struct RXBUFFER {
    COMERR err;
    WORD put;    // write index
    WORD block;  // bytes received during the current block
    WORD length; // free space left
    BYTE *buffer;
    DWORD timestamp; // global tick of the last reception
};

// Break filter state of a port installed with break detection.
struct port_read_buf {
    BYTE char_buf[3];
    BYTE char_buf_put; // filter state 0-2
    BYTE char_buf_get; // index of the byte to deliver
    BOOL break_found;
};

struct PORT_CTRL {
    // Block mode (asyncblock.cpp), all under port_rcs.
    RXBUFFER user;
    RXBUFFER cache;
    RXBUFFER *rxptr;
    HANDLE RXwait;
    BYTE RXcache[RXCACHE_SIZE];
    const BYTE *TXbuffer;
    int32_t TXlength;
    WORD TXget;
    HANDLE TXwait;

    std::atomic<BOOL> installed;
    std::atomic<SERIAL_INTPT_HDLR> intpt_hdlr; // null: block mode
    WORD serial_callback_task_no;              // ASYNC_NO_TASK until the port task exists
    std::atomic<WORD> serial_callback_running;
    std::atomic<int> delivering; // port task calls of the handler under way
    RAW_CRITICAL_SECTION lock;   // the enable bits

    // Transmit-done signal (asyncblock.cpp).
    pthread_mutex_t tx_mutex;
    pthread_cond_t tx_cond;
    DWORD tx_cond_state; // 1: transmit ended since the last wait

    RAW_CRITICAL_SECTION port_rcs; // recursive: block state, format, counter, tx buffer
    std::atomic<BOOL> allow_break_char;

    // Optional transmit buffer (virtual ports), under port_rcs.
    BYTE vcomm_tx_buffer[VCOMM_TXBUFFER_SIZE];
    WORD vcomm_tx_buffer_length; // 0: no buffer
    WORD vcomm_tx_buffer_put;

    // Virtual-port state (asyncvirt.cpp).
    OBJIDX vcomm_object; // 0xFFFF: not bound to a name
    DWORD vcomm_ipaddress;
    DWORD vcomm_ipport;
    DWORD vcomm_event_flag;
    CRITICAL_SECTION cs_vcomm_event;
    DWORD uip_tx_report_gtick;
    DWORD uip_rx_report_gtick;
};

// Scratch record of a serial device driver; this driver only sets the two handles to none.
struct WKSPC_ASYNC {
    WORD _rx_get, _rx_get2, _rx_put, _rx_put2, _rx_upcount;
    int16_t _rx_dncount;
    WORD _rx_bytecount, _rx_checksum, _rx_accum, _rx_state, _rx_substate, _rx_timer, _rx_tick,
        _rx_handle;
    BOOL _rx_valid;
    BYTE *_rx_buffer;
    WORD _tx_get, _tx_get2, _tx_put, _tx_put2, _tx_upcount;
    int16_t _tx_dncount;
    WORD _tx_bytecount, _tx_checksum, _tx_state, _tx_substate, _tx_timer, _tx_handle;
    HANDLE _tx_wait;
    BYTE *_tx_buffer;
    MEMIDX _router_index;
    WORD _address;
    WORD extra_wordspace[4];
    BYTE extra_bytespace[4];
    DWORD _watchdog_handle;
    WORD _comled_handle;
};

// --- The port table ---
extern PORT_CTRL async_port_ctrl[MAX_COMASYNC_PORT];
extern std::atomic<int> port_fd[MAX_COMASYNC_PORT];       // -1 while not open
extern std::atomic<int> serial_tx_efd[MAX_COMASYNC_PORT]; // transmit-ready counter, -1 before
extern BYTE tx_flag[MAX_COMASYNC_PORT];                   // enable bits, under the port's lock
extern std::atomic<BOOL> tx_sig[MAX_COMASYNC_PORT];       // disabling transmit raises tx-done
extern port_read_buf port_read[MAX_COMASYNC_PORT];        // touched by the port task only
// Line errors by port (bit 0: the baud rate was refused); the link monitor reads them from its
// own task, so every access is atomic (__atomic builtins on the byte).
extern BYTE comm_async_port_error[MAX_COMASYNC_PORT];
extern char comm_async_format[COMM_ASYNC_FORMAT_SLOTS][COMM_ASYNC_FORMAT_SIZE];
extern WKSPC_ASYNC async_workspace[MAX_COMASYNC_PORT];
extern LPORT com_uip_logical_port; // MAX_COMASYNC_PORT while free, else 0
extern LPORT com_aco_logical_port; // MAX_COMASYNC_PORT while free, else 12
// Device paths ("/dev/ttyXR14" ... "/dev/ttyv7"), read under ZEB_ROOT when it is set.
extern const char *const port_name[MAX_COMASYNC_PORT];
// Bit 0 is set on a fatal error of the serial layer; the supervisor reports and clears it.
extern BYTE serial_fatal_error;

// The port's device path with ZEB_ROOT in front; FALSE when it does not fit or lport > 20.
BOOL comasync_port_path(LPORT logical_port, char *path, size_t size);

// --- Start-up and devices (async.cpp) ---
// Once at start-up from comm_setup, before any install: every port idle, the devices of
// ports 0-12 opened (a missing one is reported once and stays closed).
void comm_async_init();
// The open descriptor of the port's device, opening it (and its transmit-ready counter) when
// needed; -1 with a warning when it cannot be opened.
int serial_port_open(LPORT logical_port);
// As serial_port_open, without the warning: for an install, whose device set-up warns.
int serial_port_open_quiet(LPORT logical_port);
// Closes the port's device (not its counter); the next serial_port_open opens it again.
void serial_port_close(LPORT logical_port);
// Closes the port's device only while it is still the open that comasync_fd_open_no numbered
// open_no; FALSE, closing nothing, when the port was closed or opened again since.
BOOL serial_port_close_open(LPORT logical_port, DWORD open_no);
// The port's open descriptor (-1 when not open) and the number of that open, read together;
// nothing is held, so the descriptor is for waiting on, not for reading or writing.
int comasync_fd_open_no(LPORT logical_port, DWORD *open_no);
// The port's open descriptor held against closing (-1 when not open: nothing is held); every
// read or write of the device goes between these two, and never waits in between.
int comasync_fd_acquire(LPORT logical_port);
void comasync_fd_release(LPORT logical_port, int fd);

// --- Install and remove (async.cpp) ---
BOOL AsyncInstall(LPORT logical_port, WORD style, const char *format, SERIAL_INTPT_HDLR handler,
                  void *user_data);
// As AsyncInstall, for a reader that waits for its device, as AsyncInstallExWaiting below.
BOOL AsyncInstallWaiting(LPORT logical_port, WORD style, const char *format,
                         SERIAL_INTPT_HDLR handler, void *user_data);
BOOL AsyncInstallUIP(LPORT logical_port, WORD style, const char *format, SERIAL_INTPT_HDLR handler,
                     void *user_data);
BOOL AsyncInstallEx2(LPORT logical_port, WORD style, const char *format, SERIAL_INTPT_HDLR handler,
                     void *user_data, WORD option);
// Block-mode install (handler null) with the receive cache; no log line, break option kept.
BOOL AsyncInstallEx(LPORT logical_port, WORD style, const char *format, SERIAL_INTPT_HDLR handler);
// As AsyncInstallEx, for a reader that waits for its device: one that cannot be opened now (an
// adapter not plugged in yet) is no failure; the port is installed, its line kept, and its task
// opens the device when it appears, as after a hang-up (as a virtual install does for a bridge
// that is not up). The device set-up warns of the missing device.
BOOL AsyncInstallExWaiting(LPORT logical_port, WORD style, const char *format,
                           SERIAL_INTPT_HDLR handler);
// Port set-up shared by AsyncInstallEx and the virtual installs; leaves the line alone.
BOOL AsyncCommSetup(LPORT logical_port, WORD style, SERIAL_INTPT_HDLR handler);
void AsyncInstallInterruptHandlerOnly(LPORT logical_port, SERIAL_INTPT_HDLR handler);
BOOL AsyncUninstall(LPORT logical_port);
// Changes the line of an open port at run time; handler, enable bits and task stay.
void AsyncPortFormat(LPORT logical_port, const char *format);
// Parses "baud/bits/parity/stop"; any output may be null; returns the fields found (0-4).
int get_comm_format(const char *format, DWORD *baud, WORD *databits, WORD *parity, WORD *stopbits);
// get_comm_format with the defaults for missing fields (9600/7/e/2).
int get_comm_format_defaults(const char *format, DWORD *baud, WORD *databits, WORD *parity,
                             WORD *stopbits);
struct termios;
// The terminal setting for a line (raw, receiver on, the framing; a refused field keeps its
// value from old). The speed is left to the caller.
void comasync_line_build(const struct termios *old, WORD databits, WORD parity, WORD stopbits,
                         BOOL break_detect, struct termios *line);
// Number of port tasks created so far (each port gets at most one, for the process's life).
WORD comasync_port_task_count();

// --- Byte transfer (async.cpp) ---
void _AsyncEnableInterrupt(LPORT logical_port, WORD mask, WORD values, int line);
#define AsyncEnableInterrupt(p, m, v) _AsyncEnableInterrupt(p, m, v, __LINE__)
// 0 with the byte stored, RXCODE_ERROR when the read failed.
int AsyncReceiveChar(LPORT logical_port, BYTE *byte);
void AsyncSendChar(LPORT logical_port, BYTE byte);
// Writes the bytes to the device, waiting a bounded time for it to take them; FALSE (reported
// once) when it does not.
BOOL AsyncSendChar2(LPORT logical_port, const BYTE *bytes, WORD length);
// How long a write may wait for the device to take its bytes (ms, default 2000).
extern DWORD comasync_write_limit_ms;
void AsyncSendSingleChar(LPORT logical_port, BYTE byte);
WORD AsyncGetPortStatus(LPORT logical_port, WORD request);
// The port's enable bits (ASYNC_ENABLE_RX, ASYNC_ENABLE_TX) as they stand.
BYTE comasync_enable_bits(LPORT logical_port);
// The break filter: feeds one received byte; answers 2 (deliver type 2), 3 (type 3) or 0.
WORD comasync_break_filter(LPORT logical_port, BYTE byte);
// The transmit-ready counter: add one (wakes the port task) or reset it to zero.
void comasync_tx_ready_post(LPORT logical_port);
void comasync_tx_ready_reset(LPORT logical_port);
// Counts the breaks in a port's output: each open of its device (a hang-up's reopen included)
// and each write that dropped bytes. A driver that sends a frame byte by byte notes the count
// when it starts the frame; when it has moved, the rest of the frame would reach the line
// headless, so the frame is sent again from its first byte.
DWORD comasync_line_breaks(LPORT logical_port);
void comasync_line_break(LPORT logical_port);

// --- Block mode and transmit wait (asyncblock.cpp) ---
COMERR AsyncReceiveBuffer(LPORT logical_port, BYTE *buffer, WORD *length, WORD timeout,
                          DWORD *timestamp);
COMERR AsyncSendBuffer(LPORT logical_port, const BYTE *buffer, WORD *length, WORD timeout);
void comasync_tx_signal_enable(LPORT logical_port, int value);
int comasync_tx_wait(LPORT logical_port, DWORD timeout);
int comasync_tx_signal(LPORT logical_port);
// The handler of a port installed without one, called by its port task for every type.
void AsyncInterruptHandler(WORD logical_port, WORD type, void *user_data);

// --- Virtual ports (asyncvirt.cpp) ---
extern WORD vcomm_device_name_object_type;
void comasync_virtual_init(); // name table, from comm_async_init
void comasync_bridges_kill(); // ends the bridges an earlier run recorded
LPORT AsyncAssignVirtual(const char *device_name);
void AsyncDeassignVirtual(LPORT logical_port);
BOOL AsyncInstallVirtual2(LPORT logical_port, DWORD ip_address1, DWORD ip_address2, WORD ip_port1,
                          WORD ip_port2, BOOL receive, BOOL transmit, WORD tx_buffer_size,
                          SERIAL_INTPT_HDLR handler);
BOOL AsyncInstallVirtual(LPORT logical_port, DWORD ip_address1, DWORD ip_address2, WORD ip_port1,
                         WORD ip_port2, BOOL receive, BOOL transmit, SERIAL_INTPT_HDLR handler);
BOOL AsyncInstallVirtualUDP(LPORT logical_port, DWORD ip_address1, DWORD ip_address2, WORD ip_port1,
                            WORD ip_port2, BOOL receive, BOOL transmit, WORD tx_buffer_size,
                            SERIAL_INTPT_HDLR handler);
BOOL AsyncVirtualGetAddress(LPORT logical_port, DWORD *ip_address, WORD *ip_port);
WORD AsyncVirtualEvent(LPORT logical_port, WORD event_bits, BOOL set);
// Activity report after a read (transmit FALSE) or write (TRUE) on a virtual port.
void AsyncVirtualUip_report(LPORT logical_port, BOOL transmit);

// --- RS-485, break, counters, register (async485.cpp) ---
struct COMASYNC_COUNTER {
    int32_t cts, dsr, rng, dcd, rx, tx, frame, overrun, parity, brk, buff_overrun;
    int32_t reserved[9];
};
void AsyncTXEInit(); // from comm_async_init
void AsyncTXERegister(LPORT logical_port, const char *format);
void AsyncTXEUnregister(LPORT logical_port);
void AsyncTXECtrl(LPORT logical_port, BOOL on);
void AsyncTXEOff(LPORT logical_port);
void AsyncTXETimer();
void AsyncBreak(LPORT logical_port, BOOL on);
int Async_error_counter(LPORT logical_port, COMASYNC_COUNTER *counter);
BYTE AyncPortRead(LPORT logical_port, WORD reg);
void AsyncLEDctrl(LPORT logical_port, WORD colourmask, WORD colourvalue);

// --- Port LEDs and the register-level library (asyncled.cpp) ---
// Once at start-up: clears the LED state words and lights the CPU LED green.
void sr_init();
void AsyncSetPortStatus(LPORT logical_port, WORD mask, WORD values);
WORD AsyncSerialEventFlags(LPORT logical_port);
BOOL AsyncPortTypeSCC(LPORT logical_port);
