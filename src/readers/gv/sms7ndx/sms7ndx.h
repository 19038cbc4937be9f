// The Grass Valley Indexed Native router reader on a serial port (row 61): the least transport
// (SOH, "N0", text, checksum, EOT, acknowledged), four device numbers, the set-up and removal,
// the three options, and the port task that polls destinations, names and change flags and
// sends the takes output control asks for.
#pragma once

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "readers/gv/encore/receiver.h"
#include "router/router.h"

constexpr WORD MAX_SMS7NDXA = 4;
constexpr WORD SMS7NDX_NONE = 0xFFFF;
constexpr WORD SMS7NDX_NO_DEVICE = 4;
constexpr WORD SMS7NDX_LPORTS = 13;
constexpr WORD SMS7NDX_NAME_SIZE = 81;
constexpr WORD SMS7NDX_MAX_SOURCES = 32;
constexpr WORD SMS7NDX_QA_NAME = 8; // longest name a QA query takes
constexpr char SMS7NDX_QA_PREFIX = '#';
constexpr DWORD SMS7NDX_TAKE_TIMEOUT = 1000;

enum SMS7_MSG : DWORD {
    MSG7_NONE = 0,
    MSG7_DQ,
    MSG7_AQ,
    MSG7_NQID,
    MSG7_NQIS,
    MSG7_ER_00_QA,
    MSG7_ER_00_QD,
    MSG7_ER_00_TA,
    MSG7_ER_43_TA,
    MSG7_ER_00_TD,
    MSG7_ER_43_TD,
    MSG7_ER_01_MC,
    MSG7_ER_42,
    MSG7_ER_42_TA,
    MSG7_ER_80_QA,
    MSG7_ER_05_BK,
    MSG7_ER_B1_TA,
    MSG7_ER_00_BK,
    MSG7_KB_E_ON,
    MSG7_KB_I_xx,
    MSG7_KB_F_xxxx,
    MSG7_OTHER
};

struct SMS7_RX_MSG_INFO {
    char seq_flag;
    SMS7_MSG type;
    const char *data_ptr; // text after the prefix, in the held slot
    WORD lock_handle;
};

struct SMS7NDX_HARDWARE_PORT {
    WORD main, backup, current;
    CRITICAL_SECTION cs[4];
};

struct SMS7NDX_DEVICE {
    LPORT logical_port; // SMS7NDX_NONE free
    MEMIDX router_index;
    SMS7NDX_HARDWARE_PORT hw;
    GVRX rx;
    CRITICAL_SECTION rx_cs;
    MAILBOX rx_ack_wait, message_rx_wait;
    TASKHDL rx_task; // atomic
    BOOL rx_run;     // atomic
    TASKHDL task_no; // port task (atomic)
    BOOL run;        // atomic
    DWORD watchdog_handle;
    COMLEDH comled_handle;
    CRITICAL_SECTION port_locks[4];
    WORD oplist_handle; // controlled outputs
    WORD names_handle;  // the output names, in creation order
    WORD qa_bus_mark;
    // Countdowns of the poll cycle and the change flags to acknowledge (atomic).
    DWORD next_dstname_req, next_srcname_req, next_bkf_req;
};

extern SMS7NDX_DEVICE sms7ndx_device[MAX_SMS7NDXA];
extern BOOL sms7ndx_take_msg_TA;
extern WORD sms7ndx_polltime;
extern WORD sms7ndx_namereqtime;
extern BYTE sms7ndxa_event[256];

// ---- Transport (transport.cpp) ----
BOOL sms7ndxa_transport_init();
BOOL sms7ndxa_transport_reset(WORD device);
BOOL sms7ndxa_install(WORD device, MEMIDX router, SMS7NDX_HARDWARE_PORT *handle, DWORD address,
                      const char *format);
BOOL sms7ndxa_uninstall(WORD device, LPORT logical_port);
COMERR sms7ndxa_send_message(WORD device, const char *text, WORD length, DWORD timeout);
DWORD sms7ndxa_receive_message(WORD device, SMS7_RX_MSG_INFO *info, DWORD timeout);
BOOL sms7ndxa_release_message(WORD device, SMS7_RX_MSG_INFO *info);
// The frame of a text; its length, 0 when it does not fit.
WORD sms7ndx_frame_build(const char *text, BYTE *frame, WORD size);
// Types a stored message (the bytes after SOH, checksum cut).
void sms7ndx_message_parse(const char *stored, SMS7_RX_MSG_INFO *info);
// Feeds bytes through the device's receiver as the receive task does (answers not written).
BOOL sms7ndx_receive_bytes(WORD device, const BYTE *bytes, WORD count);

// ---- Application layer (app.cpp) ----
BOOL sms7ndxa_init();
BOOL sms7ndxa_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                    WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL sms7ndxa_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL sms7ndxa_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void sms7ndxa_variable_hdlr(int32_t type, const char *str);
BOOL sms7ndx_register();
void sms7ndx_port_lock(WORD device, WORD user);
void sms7ndx_port_unlock(WORD device, WORD user);
void sms7ndx_port_lockw(WORD device);
void sms7ndx_port_unlockw(WORD device);
void sms7ndx_hardware_lock(WORD device, WORD user);
void sms7ndx_hardware_unlock(WORD device, WORD user);
void sms7ndx_hardware_lockw(WORD device);
void sms7ndx_hardware_unlockw(WORD device);
// The device number of a router; SMS7NDX_NO_DEVICE when it has none.
WORD sms7ndx_device_of(MEMIDX router);

// ---- Poll cycle (poll.cpp) ----
DWORD sms7ndx_task(USER_PTR arg);
void sms7ndx_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);
// A destination-status text (after "JQ\t", or after "AQ\t" with by_name); FALSE when it was
// dropped whole. start is the report's start flag, cleared when the sequence flag is '0'.
BOOL sms7ndx_destination_status(WORD device, const char *text, BOOL by_name, char seq_flag,
                                BOOL *start);
// A names text (after "NQ\tD\t" or "NQ\tS\t"); FALSE when it was dropped.
BOOL sms7ndx_names(WORD device, const char *text, BOOL outputs);
// A change-flags text (after "KB\tF\t").
void sms7ndx_change_flags(WORD device, const char *text);
