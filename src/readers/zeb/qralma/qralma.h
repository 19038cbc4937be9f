// The alarm-controller reader (row 19 "QRALMS"): the unit is a slave station on the maker's
// RS-485 alarm bus, learns its own and the controllers' addresses by name, walks each
// controller's channels, signals and conditions and keeps their statuses for the "ALX" and
// "ALN" tally keywords. Owns the four bus port records and the 512 alarm devices.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD MAXALMPORT = 4;
constexpr WORD MAXDEVICEPERPORT = 128;
constexpr WORD MAXDEVICE = MAXALMPORT * MAXDEVICEPERPORT;
constexpr WORD MAXCHANNELPERDEVICE = 4;
constexpr WORD MAXSIGNALPERCHANNEL = 6;
constexpr WORD MAXCONDITIONPERSIGNAL = 10;
constexpr WORD MAXALARMPERCHANNEL = 60;
constexpr WORD NULL_QRALMA_ID = 0xFFFF;
constexpr WORD QRALMA_NO_DEVICE = MAXDEVICE;
constexpr WORD QRALMA_NO_PORT = MAXALMPORT;
constexpr WORD QRALMA_LPORTS = 13; // serial logical ports 0-12

constexpr WORD DEVICENAMESIZE = 11;
constexpr WORD CHANNELNAMESIZE = 11;
constexpr WORD SIGNALNAMESIZE = 4;
constexpr WORD CONDITIONNAMESIZE = 16;
constexpr WORD QRALMA_TEXT_SIZE = 20; // override texts, 19 characters

constexpr WORD QRALMA_RX_BUFFERS = 8;
constexpr WORD QRALMA_TX_BUFFERS = 8;
constexpr WORD ALM_TX_POLL_BUFFER = 8;
constexpr WORD QRALMA_MAX_RX_BYTE = 512;
constexpr WORD QRALMA_MAX_TX_BYTE = 512;

constexpr int32_t ALM_RX_TIMEOUT = 3000;
constexpr int32_t ALM_NORMAL_TASK_TIME = 50;
constexpr int32_t ALM_NORMAL_REQUEST_TIME = 500;
constexpr int32_t ALM_DEVICE_REFRESH_TIME = 240000;
constexpr int32_t ALM_STATUS_REFRESH_TIME = 3000;
constexpr int32_t QRALMA_CFG_TIME = 3000;
constexpr int32_t QRALMA_LINK_MS = 4000;
constexpr int32_t QRALMA_REPLY_LINK_MS = 10000;
constexpr BYTE ALM_MAX_DNP_LEVEL = 10;

// Bytes of the link.
constexpr BYTE ALM_ESC = 0xF9, ALM_SOT = 0xFA, ALM_EOT = 0xFE, ALM_ABT = 0xFF;
constexpr BYTE ALM_DNQ = 0xF0, ALM_DNA = 0xF1, ALM_DNP = 0xF2, ALM_DNR = 0xF3, ALM_POL = 0xF4,
               ALM_MSG = 0xF6;
constexpr BYTE ALM_NULL_LINE = 0xFF, ALM_NULL_ADDR = 0xFF, ALM_GLOBAL_LINE = 239,
               ALM_GLOBAL_ADDR = 127;

// Application message types.
enum : BYTE {
    QRAMSG_DEVSTSREQ = 0x10,
    QRAMSG_DEVSTSREP = 0x11,
    QRAMSG_CHNLCFGREQ = 0x20,
    QRAMSG_CHNLCFGREP = 0x21,
    QRAMSG_SIGCFGREQ = 0x22,
    QRAMSG_SIGCFGREP = 0x23,
    QRAMSG_CHNLSUMREQ = 0x40,
    QRAMSG_CHNLSUMREP = 0x41,
    QRAMSG_SIGSTSREQ = 0x42,
    QRAMSG_SIGSTSREP = 0x43,
    QRAMSG_SIGDTLREQ = 0x44,
    QRAMSG_SIGDTLREP = 0x45,
    QRAMSG_CONDTLREQ = 0x46,
    QRAMSG_CONDTLREP = 0x47,
    QRAMSG_CHNLSTSREQ = 0x4E,
    QRAMSG_CHNLSTSREP = 0x4F
};

// Condition status codes and their status indexes.
enum : BYTE { AC_NORM = 0, AC_PAST = 1, AC_ACT = 2, AC_NEW = 3, AC_DSB = 4, AC_NCFG = 8 };
constexpr WORD QRALMA_STATUSES = 6;

enum : WORD { EXECMSG_DEVICE_INIT = 20, EXECMSG_DEVICE_DELETE = 21 };

enum QRALMA_RX_STATE : int32_t {
    ALM_RXS_IDLE = 0,
    ALM_RXS_TARGET = 1,
    ALM_RXS_ORIGIN = 2,
    ALM_RXS_PFX = 3,
    ALM_RXS_DEVMSG = 4,
    ALM_RXS_APLMSG = 5
};
enum QRALMA_TX_STATE : int32_t {
    ALM_TXS_IDLE = 0,
    ALM_TXS_TXDNR = 1,
    ALM_TXS_TXDNQ = 2,
    ALM_TXS_RXPOL = 3,
    ALM_TXS_TXPOL = 4
};

struct ADDRESS {
    BYTE line, addr;
};

struct QRALMA_RXBUFFER {
    BYTE buffer[QRALMA_MAX_RX_BYTE];
    WORD bytecount;
    BYTE tline, taddr, oline, oaddr;
};
struct QRALMA_TXBUFFER {
    BYTE buffer[QRALMA_MAX_TX_BYTE];
    WORD bytecount;
};

struct QRALMA_COND {
    BOOL present;
    BYTE location, status, id;
    char name[CONDITIONNAMESIZE + 1];
    char long_name[QRALMA_TEXT_SIZE], short_name[QRALMA_TEXT_SIZE];
};

struct QRALMA_SIGN {
    BOOL present;
    BOOL store; // its condition store exists
    QRALMA_COND cond[MAXCONDITIONPERSIGNAL];
    WORD objects_reported, objects_received;
    DWORD objects_bitmap;
    WORD summary[QRALMA_STATUSES];
    WORD status_list[QRALMA_STATUSES][MAXCONDITIONPERSIGNAL];
    WORD status_length[QRALMA_STATUSES];
    WORD status_bitmap[QRALMA_STATUSES];
    char name[SIGNALNAMESIZE + 1];
    char long_name[QRALMA_TEXT_SIZE], short_name[QRALMA_TEXT_SIZE];
    BYTE id;
};

struct QRALMA_CHNL {
    BOOL present;
    BOOL store; // its signal store exists
    QRALMA_SIGN sign[MAXSIGNALPERCHANNEL];
    WORD objects_reported, objects_received;
    DWORD objects_bitmap[MAXSIGNALPERCHANNEL];
    WORD names_received, names_bitmap;
    WORD summary[QRALMA_STATUSES];
    WORD status_list[QRALMA_STATUSES][MAXSIGNALPERCHANNEL];
    WORD status_length[QRALMA_STATUSES];
    BYTE status_bitmap[QRALMA_STATUSES];
    char name[CHANNELNAMESIZE + 1];
    char long_name[QRALMA_TEXT_SIZE], short_name[QRALMA_TEXT_SIZE];
    WORD signal_max, condition_max;
    BYTE id;
    WORD csreqcnt;
};

struct QRALMA_DEVCTRL {
    BOOL in_use;
    ADDRESS addr, addr_old;
    char name[DEVICENAMESIZE + 1];
    BOOL on_change_list;
    int32_t change_timer;
    WORD device_index;
    BOOL store; // its channel store exists: the device reported its channels
    QRALMA_CHNL chnl[MAXCHANNELPERDEVICE];
    WORD objects_reported, objects_received;
    DWORD objects_bitmap;
    WORD summary[QRALMA_STATUSES];
    WORD status_list[QRALMA_STATUSES][MAXCHANNELPERDEVICE];
    WORD status_length[QRALMA_STATUSES];
    BYTE status_bitmap[QRALMA_STATUSES];
    char long_name[QRALMA_TEXT_SIZE], short_name[QRALMA_TEXT_SIZE];
    BOOL channel_status_request;
    BYTE recd_signal, recd_condition;
    int32_t device_refresh_timer, status_refresh_timer;
    int32_t gtick1, gtick2;
    WORD retry_count;
    WORD logical_port;
    COMLEDH comled_handle;
};

struct QRALMA_COMCTRL {
    // Link state: the byte callback and the port task both change it, always under link_cs.
    int32_t _rx_get, _rx_put1, _rx_put2, _rx_old_put;
    int32_t _rx_upcount, _rx_dncount, _rx_mask, _rx_timer;
    WORD _rx_checksum;
    int32_t _rx_state;
    // Bytes up to the next start are passed over (a frame that found every buffer waiting, or
    // one over the buffer size); the end byte of a poll taken as complete early is passed over.
    BOOL _rx_discard, _rx_skip_eot;
    int32_t _tx_put, _tx_get1, _tx_get2, _tx_old_get;
    BYTE _tx_byte;
    int32_t _tx_upcount, _tx_dncount;
    BOOL _rx_character_echo;
    WORD _tx_checksum;
    int32_t _tx_addreq_timer;
    int32_t _tx_state;
    QRALMA_RXBUFFER _rx_buf[QRALMA_RX_BUFFERS];
    QRALMA_TXBUFFER _tx_buf[QRALMA_TX_BUFFERS + 1];
    LPORT logical_port;
    PPORT physical_port;
    TASKHDL main_task_no; // atomic access
    BOOL run;             // atomic access
    DWORD watchdog_handle;
    ADDRESS mst_addr, mst_addr_old;
    BYTE dnp_level, dnp_rand_ctr;
    // The port's devices in request order (the local device among them).
    WORD device_list[MAXDEVICE];
    WORD device_count;
    // Devices whose channel status is to be asked for, in order.
    WORD change_list[MAXDEVICE];
    WORD change_count;
    WORD new_device;
    WORD local_device_index;
    int32_t _cfg_timer;
    int32_t _task_time;
    MEMIDX router_index;
    WORD retry_count;
    WORD iplist_handle;
    BOOL in_use;
    CRITICAL_SECTION link_cs; // the link state and the device addresses
    BOOL link_cs_ready;
};

extern QRALMA_COMCTRL qralma_comctrl[MAXALMPORT];
extern QRALMA_DEVCTRL qralma_devctrl[MAXDEVICE];
extern BYTE qralma_event[256];
// The lock of the alarm model: the port tasks hold it while they apply a reply, the texts while
// they read.
extern RW_SEMAPHORE qralma_model_rws;
extern const char *const qralma_status_name[QRALMA_STATUSES];
extern const BYTE qralma_status_idx[9];

BOOL qralma_register();
BOOL qralma_init();
BOOL qralma_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                  WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL qralma_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL qralma_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void qralma_interrupt(WORD logical_port, WORD type, void *user_data);

// The port record of a logical port; null when none.
QRALMA_COMCTRL *qralma_port_of(LPORT logical_port);
WORD qralma_port_index(const QRALMA_COMCTRL *p);

// Model (the caller holds qralma_model_rws and the port's link_cs).
WORD qralma_device_setup(QRALMA_COMCTRL *p, const char *name);
void qralma_device_remove(QRALMA_COMCTRL *p, WORD device);
WORD qralma_device_find(const char *name, size_t length);
// The devices of every port in creation order, into order (MAXDEVICE entries); their count.
WORD qralma_device_order(WORD *order);
void qralma_device_reset(WORD device);
void qralma_device_refresh(WORD device);
void qralma_device_create(PPORT physical_port, MEMIDX router, MEMIDX output);
void qralma_device_delete(PPORT physical_port, MEMIDX router, MEMIDX output);
// The texts of an "device:channel:signal:condition" address; FALSE when nothing was named.
BOOL qralma_name_override(const char *address, const char *short_name, const char *long_name);
void qralma_name_override_refresh(QRALMA_COMCTRL *p);
BOOL qralma_device_name_compare(const char *name, size_t length, WORD device);
size_t qralma_device_name_copy(WORD device, char *destination, size_t length);
// Pads text with spaces to width into out (width + 1 bytes); FALSE when text is longer.
BOOL qralma_pad(const char *text, size_t width, char *out);
void qralma_port_dump(char *buffer, void (*print)(const char *, int, const char *));

// Link (the caller holds the port's link_cs).
void qralma_rx_byte(QRALMA_COMCTRL *p, BYTE c, BOOL line_error);
void qralma_tx_ready(QRALMA_COMCTRL *p);
BOOL tx_write(QRALMA_COMCTRL *p, WORD device, WORD target, WORD n, const BYTE *message);
void qralma_timeout_process(QRALMA_COMCTRL *p, int32_t elapsed);
void qralma_tx_reset(QRALMA_COMCTRL *p);
BOOL qralma_address_known(ADDRESS a);

// Application (the port task).
DWORD qralma_task(USER_PTR arg);
void qralma_rx_process(QRALMA_COMCTRL *p);
void qralma_device_address_request(QRALMA_COMCTRL *p, int32_t elapsed);
// One application frame from a station: the bytes after the prefix, the two CRC bytes left off.
void qralma_frame_apply(QRALMA_COMCTRL *p, ADDRESS origin, const BYTE *data, WORD count);
// What the "ALX" texts show changed (a status, the lists and counts of a status report, a
// configuration forgotten): a tally calculation, and, since the alarm texts have no tally queue
// entries a calculation would re-evaluate, an evaluation of every expression.
void qralma_texts_changed();

// Texts for the tally expressions.
WORD qralma_get_alarm_status(char *buffer, WORD size, const char *device, const char *channel,
                             const char *signal, const char *condition, const char *mask,
                             const char *style, const char *length, const char *quantity,
                             const char *index, BOOL create, UNIT_TYPE type);
WORD qralma_get_alarm_name(char *buffer, WORD size, const char *device, const char *channel,
                           const char *signal, const char *condition, const char *style,
                           BOOL create, UNIT_TYPE type);
