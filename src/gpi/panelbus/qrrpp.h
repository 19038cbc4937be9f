// The remote panel bus device model (row "QRRPP"): bus ports on logical serial ports 0-12, the
// devices of each line by serial number, device number and base address, one port task per bus
// port with its change list and periodic refresh; the GPI input map and reads of the devices'
// inputs, and the GPI outputs with their 256 flash patterns a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "comm/devmodel.h"
#include "gpi/panelbus/rpp.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"

constexpr WORD MAX_QRRPP_PORT = MAX_RPP_PORT;
constexpr WORD QRRPP_LOGICAL_PORTS = 13;
constexpr WORD MAX_QRRPP_DEVC_PER_PORT = 64;
constexpr WORD MAX_GROUP_PER_DEVICE = 5;
constexpr WORD MAX_QRRPP_IO_PER_PORT = 2560;
constexpr WORD MAX_QRRPP_REQ_PER_PORT = 1024;
constexpr WORD QRRPP_IO_MAP_SIZE = 6144;
constexpr WORD QRRPP_NO_BASE = 6144;
constexpr WORD QRRPP_NO_DEVICE = 64;
constexpr WORD QRRPP_FLASH_PATTERNS = 256;
constexpr WORD QRRPP_INPUT_REPORTS = 4096;

// Port-task states.
enum : WORD {
    QRRPPEVT_GENERAL = 0,
    QRRPPEVT_EXIT = 1,
    QRRPPEVT_ISR = 2,
    QRRPPEVT_TIMEOUT = 3,
    QRRPPEVT_EVALUATE = 4,
    QRRPPEVT_SINGLE = 5,
    QRRPPEVT_OUTREF = 6,
    QRRPPEVT_OUTCHG = 7,
    QRRPPEVT_REQQUE = 8,
};

// Port-task messages.
constexpr WORD QRRPPMSG_GENERAL_EVALUATION_REQUEST = 1;
constexpr WORD QRRPPMSG_SINGLE_EVALUATION_REQUEST = 2;
constexpr WORD QRRPPMSG_PORT_REMOVE = 15;
constexpr WORD QRRPPMSG_DEVICE_INIT = 20;
constexpr WORD QRRPPMSG_DEVICE_DELETE = 21;
constexpr WORD QRRPPMSG_DEVICE_CHANGE = 22;
constexpr WORD QRRPPMSG_DEVICE_UPDATE = 32;
constexpr WORD QRRPPMSG_INFO1 = 41;
constexpr WORD QRRPPMSG_DEVICE_WRITE = 51;

// The task number, bus port and device index are read by the serial thread and the tally
// threads without the records' lock.
struct QRRPP_LOGICAL_PORT {
    std::atomic<WORD> main_task_no; // 512 = none
    std::atomic<WORD> port_idx;     // 0xFFFF = none
    char format[40];
    std::atomic<WORD> device_index; // 0xFFFF = no line
    BOOL task_created;
    BOOL task_started; // the task is past the GPI set-up wait and takes its messages
};

struct QRRPP_IO {
    WORD port_idx; // 8 = unmapped
    WORD device_no;
    WORD group; // 5 = unmapped
    WORD bitno;
    WORD bit;
    WORD stsbit;
};

struct QRRPP_MREQ_LOC {
    DWORD type;
    WORD location;
    WORD length;
    WORD device_no;
    WORD pad;
    bool operator==(const QRRPP_MREQ_LOC &) const = default;
};

struct QRRPP_DEVC {
    LPORT logical_port;
    MEMIDX device_loc; // 0xFFFF once removed
    WORD device_id;
    DWORD serial_no;
    WORD base_address;
    BYTE *flash_pattern; // 256 x 5, kept for the life of the process
    BYTE *flash_mask;
    std::vector<WORD> *flash_pattern_queue; // patterns in use, each once, in order of first use
};

struct QRRPP_PORT {
    MEMIDX device_index;
    LPORT logical_port;
    WORD base_address;
    BOOL ready;
    WORD comled_hdl;
    std::vector<WORD> *device_list; // device numbers in set-up order
    size_t next_device;             // cursor into device_list
    WORD qrrppdevfreelist[MAX_QRRPP_DEVC_PER_PORT];
    WORD qrrppdevtop;
    QRRPP_DEVC devctrl[MAX_QRRPP_DEVC_PER_PORT];
    std::vector<QRRPP_MREQ_LOC> *request_store[NUM_RPPRQ];
    size_t request_next[NUM_RPPRQ];
    DWORD next_request_type;
    std::vector<WORD> *change_list; // request numbers
    WORD qrrppreqfreelist[MAX_QRRPP_REQ_PER_PORT];
    WORD qrrppreqtop;
    QRRPP_MREQ_LOC reqctrl[MAX_QRRPP_REQ_PER_PORT];
    QRRPP_IO output_ctrl[QRRPP_IO_MAP_SIZE];
    std::vector<SDVIDX> *gpiout_queue;
    DWORD ThreadID;
    WORD port_idx; // 8 while free
};

extern QRRPP_LOGICAL_PORT qrrpp_lport[QRRPP_LOGICAL_PORTS];
extern QRRPP_PORT qrrpp_port_ctrl[MAX_QRRPP_PORT];
extern QRRPP_IO qrrpp_input_ctrl[QRRPP_IO_MAP_SIZE];
extern BYTE qrrpp_event[MAX_QRRPP_PORT][128];

// The port lock of a bus port (guards the record, its devices and every call into the line's
// link and device layers) and the input map's lock, taken before a port lock.
std::recursive_mutex &qrrpp_port_lock(WORD port_idx);
std::recursive_mutex &qrrpp_input_lock();

// ---- Model (qrrpp.cpp) ----
BOOL qrrpp_init();
BOOL qrrpp_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                 const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL qrrpp_setup_execute(LPORT logical_port);
BOOL qrrpp_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void qrrpp_remove_execute(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void qrrpp_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
BOOL qrrpp_device_setup(PPORT physical_port, DWORD serial_no, WORD base_address);
WORD qrrpp_device_setup_execute(LPORT logical_port, DWORD serial_no, WORD base_address);
void qrrpp_device_remove_by_serial_no(LPORT logical_port, DWORD serial_no);
void qrrpp_device_remove_by_device_no(LPORT logical_port, WORD device_no);
void qrrpp_device_remove_execute(LPORT logical_port, WORD device_no);
void qrrpp_evaluation_request(WORD unit_type, WORD sd_type, PPORT physical_port, SDVIDX device);
void qrrpp_restart();
void qrrpp_request_setup(LPORT logical_port, DWORD kind, WORD device_no, WORD location,
                         WORD length);
void qrrpp_request_setup_execute(WORD port_idx, DWORD kind, WORD device_no, WORD location,
                                 WORD length);
BOOL qrrpp_request_next(WORD port_idx, DWORD kind);
void qrrpp_request_check(WORD port_idx);
WORD qrrpp_device_lookup(WORD port_idx, DWORD serial_no);
WORD qrrpp_device_next(LPORT logical_port);
WORD qrrpp_device_check(LPORT logical_port);
void qrrpp_change_setup(WORD port_idx, WORD device_no, WORD pattern);
BOOL qrrpp_change_check(WORD port_idx);
BOOL qrrpp_change_next(WORD port_idx);
void qrrpp_status_report(PPORT physical_port, DWORD device_id, char *buffer, WORD buffer_length,
                         DWORD location, DWORD length, WORD format);
// The serial number the line's device d answers to (the bus layer writes it at assignment).
DWORD qrrpp_serial_no(WORD port_idx, WORD device);
// The bus port of a logical port, MAX_QRRPP_PORT when none.
WORD qrrpp_port_of(LPORT logical_port);
DWORD qrrpp_task(int64_t logical_port);
// Sends a message to the port task of a logical port, giving the port a task number first.
BOOL qrrpp_task_message_send(LPORT logical_port, WORD type, const void *data, WORD length);

// ---- Inputs (qrrpp_in.cpp) ----
void qrrpp_inputs_init();
BOOL qrrpp_inputs_setup(WORD count, DWORD *entries);
void qrrpp_io_map(WORD port_idx, WORD base_address);
BOOL qrrpp_input_read(WORD channel);
BOOL qrrpp_input_change_flag_read(WORD channel, WORD edges, WORD user);
WORD qrrpp_input_toggle_read(WORD channel, WORD edges, WORD modulus);
WORD qrrpp_input_mixer_group_read(char *dst, WORD dst_length, WORD channel, WORD length, WORD edges,
                                  WORD offset, const char *cascade);
WORD qrrpp_input_select_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                   WORD edges, WORD offset, WORD user, const char *cascade);
void qrrpp_input_status_reset(WORD channel, WORD length);
void qrrpp_gpi_input_report(LPORT logical_port, WORD device_no, DWORD input, BOOL state);
void qrrpp_gpi_input_report_execute1();
void qrrpp_gpi_input_report_execute3();
void qrrpp_dump_input_control(WORD channel, char *buffer, WORD size);

// ---- Outputs (qrrpp_out.cpp) ----
BOOL qrrpp_output_setup(LPORT logical_port, SDVIDX device);
BOOL qrrpp_output_update(PPORT physical_port, SDVIDX device);
BOOL qrrpp_output_remove(LPORT logical_port, SDVIDX device);
void qrrpp_output_evaluate(WORD port_idx);
void qrrpp_device_evaluate(WORD port_idx, SDVIDX device);
void qrrpp_output_refresh(WORD port_idx);
void qrrpp_output_status_update(SDVIDX device, BOOL force);
// Parses an evaluated text into the value and the pattern (no number: 0 and 0; one: 255).
void qrrpp_output_text_parse(const char *text, uint64_t *value, BYTE *pattern);
BOOL qrrpp_set_output_status(WORD port_idx, uint64_t value, BYTE pattern, WORD first, WORD count,
                             BOOL force);
BOOL qrrpp_toggle_output_status(LPORT logical_port, BYTE pattern, WORD first, WORD count,
                                BOOL force);
BOOL qrrpp_standard_output_update(WORD port_idx, WORD device, BYTE pattern, const BYTE *on,
                                  const BYTE *touched, WORD length, BOOL force);
void qrrpp_standard_output_write(WORD port_idx, WORD device, WORD pattern);
void qrrpp_standard_output_flush(WORD port_idx, WORD device);
void qrrpp_dump_output_control(WORD port_idx, WORD index, char *buffer, WORD size);
void qrrpp_dump_device(WORD port_idx, WORD device, char *buffer, WORD size);
void qrrpp_test(LPORT logical_port, WORD key);
// One line of the "QRRPP" debug page (the slot dbg_page_line_dump), 20 entries a page: mode 0
// the input map by channel, 1 the output map and 2 the device slots of the bus port chosen with
// + and -. FALSE where there is no entry.
BOOL qrrpp_debug_line(WORD mode, WORD page, WORD line, char *buffer, WORD size);
