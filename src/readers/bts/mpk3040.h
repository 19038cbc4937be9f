// The BTS Saturn master switcher on the MPK panel bus (row 16): one emulated panel device per
// configured Saturn, its lamp bytes collected until the main stops sending and then applied to
// the outputs "PGM", "PST" and "BP". Owns the Saturn port and device records.
#pragma once

#include "readers/bts/mpkdd35.h"

constexpr WORD MAX_MPK3040_PORT = 6;
constexpr WORD MAX_MPK3040_DEVICE = 8;
constexpr WORD MAX_TALLY_BYTES = 5;
constexpr WORD MAX_VIRTUAL_INPUT = 6;
constexpr WORD MAX_MPK3040A_EVENT = 96;
constexpr DWORD MPK3040_RX_CHECK_TIME = 1000;
constexpr DWORD SWITCH_CHECK_TIME = 20;
constexpr LONG SWITCH_MSG_INTERVAL = 30;

enum MPK3040_TX_STATE : WORD { MPK_TXS_IDLE = 0, MPK_TXS_SEND = 1 };

struct PARALLEL_BYTE_CTRL {
    BYTE pvalue;
    BOOL first;
};

struct MPK3040_PORT {
    TASKHDL task_no; // atomic
    BOOL run;        // atomic
    WORD logical_port;
    MAILBOX rx_rdy;
    BOOL ready;
    MPK_RXBUFFER _rx_buffer[MPK_RX_SLOTS];
    WORD _rx_bytecount;
    BYTE _rx_checksum;
    WORD _rx_state;
    WORD _rx_get, _rx_put1, _rx_put2;
    WORD devices[MAX_MPK3040_DEVICE]; // the port's devices in set-up order
    WORD device_count;
    WORD device_by_poll[256];
    WORD reset; // atomic: a line-status event without a break
    WORD _tx_state;
    WORD _tx_device; // atomic
    COMLEDH comled_handle;
    PARALLEL_BYTE_CTRL parallel_byte_ctrl[MAX_TALLY_BYTES];
    LONG pbyte_message_timer;
    WORD pbyte_message_device_no;
    WORD pbyte_message_count;
    BOOL transition;
    WORD rx_check_time;
};

struct MPK3040_DEVICE {
    BYTE poll_no;
    DWORD long_poll_no;
    WORD device_index; // the Saturn's router; 0xFFFF free
    BOOL reset;
    MPK_TXBUFFER _tx_buffer[MPK_TX_SLOTS];
    WORD _tx_get, _tx_put1, _tx_put2;
};

extern MPK3040_PORT mpk3040_port_ctrl[MAX_MPK3040_PORT];
extern MPK3040_DEVICE mpk3040_device_ctrl[MAX_MPK3040_DEVICE];
extern BYTE mpk3040a_event[MAX_MPK3040A_EVENT];

BOOL mpk3040_register();
BOOL mpk3040_init();
BOOL mpk3040_setup(LPORT port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL mpk3040_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
void mpk3040_interrupt(WORD port, WORD interrupt_type, void *user_data);

// The port record of a logical port; null when none.
MPK3040_PORT *mpk3040_port_of(LPORT lport);
// One received byte (or, with brk, a break) as the byte handler takes it.
void mpk3040_rx_byte(MPK3040_PORT *p, BYTE b, BOOL brk);
// One pass of the port task: the wake-up (timed_out when the wait ran out) after elapsed ms.
void mpk3040_task_pass(MPK3040_PORT *p, BOOL timed_out, int32_t elapsed);
void mpk3040_message_process(MPK3040_PORT *p, const MPK_RXBUFFER &m, int32_t elapsed);
void mpk3040_reset(MPK3040_PORT *p, BYTE poll_no);
BOOL mpk3040_send_main_is_back(MPK3040_PORT *p, BYTE poll_no);
BOOL mpk3040_send_byte_in(MPK3040_PORT *p, BYTE poll_no, BYTE byte_no);
void mpk3040_status_process_start(MPK3040_PORT *p);
void mpk3040_process_status_bits(MPK3040_PORT *p, WORD device_no, WORD pbyte, BYTE pvalue,
                                 int32_t elapsed);
LONG get_pbyte_interval(MPK3040_PORT *p);
// The settling timer after elapsed ms: applies the collected bytes when it runs out.
void mpk3040_settle(MPK3040_PORT *p, int32_t elapsed);
void mpk3040_router_update(MEMIDX device_index, WORD parallel_port, BYTE parallel_data);
// Fills buffer with the line of the first Saturn device at or after *device_no; its length, 0
// when there is none.
WORD mpk3040_device_dump(char *buffer, WORD length, WORD *device_no);
