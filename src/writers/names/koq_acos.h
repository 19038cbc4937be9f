// The ACOS link to a GV Kayak (row 129 "KOQ-ACOS", type 34): names of ACOS status devices go to
// the switcher in 0x02-framed, acknowledged frames on a serial port ("38400/8/n/1"); a quiet
// port sends no-operation frames; on a port the Kayak names receiver shares, the switcher's
// source names and bus crosspoints are asked for and handed over through its slots.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/task.h"
#include "port/win32.h"
#include "queue/queue.h"
#include "statdev/statdev.h"
#include "writers/names/koq_acos_swr.h"

constexpr WORD MAX_KOQ_ACOS_PORT = 4;
constexpr WORD KOQ_ACOS_LPORTS = 13;      // lookup entries; ports 0-11 can be used
constexpr WORD KOQ_ACOS_EVENT_PORTS = 12; // logical ports with event names
constexpr WORD KOQ_ACOS_RX_BUFFERS = 16;
constexpr WORD KOQ_ACOS_TX_BUFFERS = 4;
constexpr WORD KOQ_ACOS_BUFSIZE = 256;
constexpr DWORD KOQ_ACOS_CHARACTER_TIMEOUT = 50;
constexpr int16_t KOQ_ACOS_STARTUP_TIME = 10000;
constexpr int32_t KOQ_ACOS_LINK_TIME = 4000;
constexpr WORD KOQ_ACOS_SIGNATURE = 0xAAAA;
constexpr BYTE ACOS_SOM = 0x02, ACOS_ACK = 0x06, ACOS_NAK = 0x15;
constexpr const char *KOQ_ACOS_DEFAULT_FORMAT = "38400/8/n/1";
constexpr int KOQ_ACOS_DEBUG_FLAG = 123; // "B - ACOS debug": the switcher simulator runs

// Info words of a registered status device.
constexpr WORD KOQACOSINFO_VALID = 0;
constexpr WORD KOQACOSINFO_NODE = 1;
constexpr WORD KOQACOSINFO_LPORT = 2;

enum KOQ_ACOS_TASK_STATE : WORD {
    TSK_IDLE = 0,
    TSK_NCHG = 1,
    TSK_NREQ = 2,
    TSK_UREQ = 3,
    TSK_SREQ = 4,
    TSK_NOP = 5,
    TSK_NRSP = 6,
    TSK_WFA = 7
};
enum KOQ_ACOS_RX_STATE : WORD {
    ACOS_RXS_IDLE = 0,
    ACOS_RXSA_BC = 1,
    ACOS_RXSA_CMD1 = 2,
    ACOS_RXSA_CMD2 = 3,
    ACOS_RXSA_DATA = 4,
    ACOS_RXSB_BC = 5,
    ACOS_RXSB_DATA = 8,
    ACOS_RXS_CS = 9
};
enum KOQ_ACOS_ACKNAK : WORD { TAK_IDLE = 0, TAK_ACK = 1, TAK_NAK = 2 };

struct KOQ_ACOS_RXBUFFER {
    WORD bytecount;
    BYTE buffer[KOQ_ACOS_BUFSIZE];
};

struct KOQ_ACOS_PORT {
    LPORT logical_port; // 13 while free
    char port_format[20];
    int16_t _koq_startup_time;
    BOOL port_remove; // atomic
    BOOL swr_setup;
    COMLEDH _comled_handle;
    KOQ_ACOS_TASK_STATE _task_state;
    // Receiver (the serial thread): the ring up to _rx_put2 is the task's to take.
    KOQ_ACOS_RX_STATE _rx_state;
    DWORD _rx_character_timeout;
    KOQ_ACOS_RXBUFFER _rx_buffer[KOQ_ACOS_RX_BUFFERS];
    DWORD _rx_dncount1, _rx_dncount2;
    WORD _rx_get1, _rx_put1, _rx_put2, _rx_put3; // _rx_get1 and _rx_put2 atomic
    BYTE _rx_checksum, _rx_cmd1, _rx_cmd2;
    KOQ_ACOS_ACKNAK _tx_acknak;
    std::mutex tx_lock; // a frame leaves whole before an owed reply byte
    int32_t _rx_timer1, _rx_timer2, _rx_gtick;
    WORD _tx_cycle;
    TASKHDL _task_no; // atomic
    HANDLE _event_tx_req, _event_tx_ack, _event_tx_nak, _event_rx_msg;
    QUEUE_START _koq_changed_koq, _koq_new_input, _koq_device_list, _evaluation_list;
    CRITICAL_SECTION _cs_acos;
    WORD sdv_queue_user[4];
    WORD _next_input;
    BOOL _longname;
    int16_t _level_no, _output_no;
    WORD _next_output;
    // The last frame sent, for a resend.
    BYTE last_frame[KOQ_ACOS_BUFSIZE + 3];
    WORD last_length;
    // The name set sent last (command and data), the one a name response confirms.
    BYTE name_sent[16];
    WORD name_sent_length;
    LPORT test_port; // the simulator's port, 13 for none
};

extern KOQ_ACOS_PORT koq_acos_ctrl[MAX_KOQ_ACOS_PORT];
extern std::atomic<DWORD> koq_acos_changed_koq_port; // a bit per logical port with names to send

BOOL koq_acos_init();
BOOL koq_acos_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                    const char *format, WORD model, DEVIDX statdev_index, BOOL first_device);
BOOL koq_acos_remove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
void koq_acos_change_post(SDVIDX statdev_index);
BOOL koq_acos_evaluation_request(UNIT_TYPE kind, SDTYPE type, PPORT pport, SDVIDX statdev_index);
void koq_acos_change_fnc(LPORT logical_port, UNIT_TYPE kind, MEMIDX index);
BOOL koq_acos_busy();
void koq_acos_intpt(WORD logical_port, WORD event, void *);
KOQ_ACOS_PORT *koq_acos_port_of(LPORT logical_port);
void koq_acos_bind();

// One received byte at tick now (the serial thread's work); the reply owed after it.
KOQ_ACOS_ACKNAK koq_acos_rx_byte(KOQ_ACOS_PORT *p, BYTE b, DWORD now);
// A frame of command and data into out (N + 3 bytes); its length, 0 when it does not fit.
WORD koq_acos_frame(const BYTE *body, WORD length, BYTE *out, WORD size);
// The name bytes of a text: up to the first unprintable character, at most width, blank-padded.
void koq_acos_name(const char *text, WORD width, BYTE *out);
// Takes every completed entry and hands it on; the number of name responses among them.
WORD koq_acos_message_process(KOQ_ACOS_PORT *p);
