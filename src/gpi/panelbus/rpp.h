// The remote panel bus: the master's byte-level link that runs in the serial port's byte handler
// (polls, group reads, escapes, time-outs, memory transfers, address assignment by serial number)
// and the device layer the port task runs over it (input groups, edge counts, per-user change
// flags, the output and memory rings). Up to 8 lines, 16 devices a line.
#pragma once

#include <cstdint>
#include <mutex>

#include "comm/devmodel.h"
#include "port/wintypes.h"

constexpr WORD MAX_RPP_PORT = 8;
constexpr WORD MAX_RPP_DEVICE = 16;
constexpr WORD RPP_MAX_MEMORY_BUFFER = 16;
constexpr WORD RPP_MAX_OUTPUT_BUFFER = 16;
constexpr WORD RPP_MEMORY_BUFFER_LENGTH = 33;
constexpr WORD RPP_OUTPUT_BUFFER_LENGTH = 30;
constexpr WORD MAX_MT_READ_DATA = 100;
constexpr WORD MAX_MT_OUT_DATA = 200;
constexpr WORD MAX_RPP_EVENT = 128;
constexpr WORD MAX_RPP_STATE = 0x20;
constexpr DWORD MAX_RX_MESSAGE_TIME = 4000;
constexpr int32_t PC_TX_TIMER_IDLE = 200;
constexpr int32_t PC_TX_TIMER_ANSWER = 5;
constexpr BYTE NULL_DEVICE_ADDRESS = 0xFF;
constexpr BYTE RPP_UNASSIGNED_ADDRESS = 127;
constexpr WORD RPP_STANDARD_INPUTS = 40;
constexpr WORD RPP_USERS = 8;

// Command bytes of the bus.
constexpr BYTE ESC = 0xF0, QND = 0xF1, QIC = 0xF2, QIG = 0xF3, DSO = 0xF4, DEO = 0xF5, SIP = 0xF6,
               STS = 0xF7, STP = 0xF8, CTP = 0xF9, SOG = 0xFA, QICG = 0xFB;

// Input groups of an answer, output groups of a set-output frame.
constexpr BYTE IG_GRP = 0, IG_DST = 5, IG_MTDI = 6, IG_DHT = 7;
constexpr BYTE OG_MTA0 = 0, OG_MTA1 = 1, OG_MTA2 = 2, OG_MTDO = 3, OG_MTF = 4, OG_DFR = 6;
constexpr BYTE DS_RST = 0x01;
constexpr BYTE MF_ADV = 0x01, MF_DEC = 0x02, MF_REP = 0x04, MF_NVM = 0x08;
constexpr BYTE DF_MRD = 11, DF_MWR = 12;

constexpr BYTE RPP_DEVICE_TYPE_GPI = 0x41, RPP_DEVICE_TYPE_XUN16 = 0x11,
               RPP_DEVICE_TYPE_LN21 = 0x82, RPP_DEVICE_TYPE_NULL = 0xFF;

enum : BYTE { MM_NOP = 0, MM_RD = 1, MM_WR = 2, MM_RDY = 3 };
enum : BYTE { RPP_ASSIGN_NONE = 0, RPP_ASSIGN_SERIAL_ID = 1, RPP_ASSIGN_DEVICE_NO = 2 };

// Link states.
enum : BYTE {
    CS_DAT = 1,
    CS_QIC = 2,
    CS_QIC1 = 3,
    CS_QIC2 = 4,
    CS_QIG = 5,
    CS_QIG1 = 6,
    CS_QIG2 = 7,
    CS_QIG3 = 8,
    CS_SOG = 16,
    CS_SOG1 = 17,
    CS_SOG2 = 18,
    CS_SOG3 = 19,
    CS_DSO = 30,
    CS_DSO1 = 31,
};

// Request kinds of the rings (shared with the device model).
enum RPPRQ : DWORD { RPPRQ_STDOUT = 0, RPPRQ_MEM = 1, NUM_RPPRQ = 2 };

struct RPP_MEM_BUFFER_TAG {
    BYTE r_w; // 1 read, 2 write
    BYTE device_no;
    DWORD location;
    WORD length;
    BOOL hex;
    BYTE data[RPP_MEMORY_BUFFER_LENGTH];
};

struct RPP_OUTPUT_BUFFER_TAG {
    BYTE output_data[RPP_OUTPUT_BUFFER_LENGTH]; // [0] the count of frame bytes that follow
};

struct RPP_DEVICE_CTRL {
    BYTE device_id;
    BYTE serial_id[17];
    BYTE device_type;
    BYTE input_state[8];
    BYTE input_change[8];
    BYTE input_toggle[2][8];
    BYTE input_trncnt[2][8][8];           // [0→1, 1→0][group][bit]
    BYTE input_change_user_flag[2][8][8]; // [now 1, now 0][group][user]
    WORD device_status;
};

struct RPP_PORT_CTRL {
    BYTE cstate;
    DWORD t_count;
    DWORD q_time0;
    DWORD q_time[MAX_RPP_DEVICE];
    BYTE q_count, q_attempt;
    BOOL ndr;
    BYTE n_count;
    BYTE groups, in_index, in_count;
    BYTE in_data[8];
    BOOL rx_valid_message;
    int32_t req_msg_start_no, req_msg_end_no, current_msg_no;
    BYTE mt_mode, mt_flag;
    BOOL mt_start;
    BYTE mt_device, mt_nvm;
    BOOL mt_next_write;
    DWORD mt_address;
    WORD mt_length, mt_index;
    BYTE *mt_data;
    WORD mt_data_size; // room behind mt_data; a read never stores past it
    BYTE mt_write_data[33];
    WORD mt_total_length, mt_left_length;
    BYTE read_buffer[MAX_MT_READ_DATA];
    BYTE address, last_address;
    WORD next_device_no;
    BOOL device_id_assign_flag[MAX_RPP_DEVICE];
    BYTE device_id_assign;
    BYTE device_serial_id[17];
    BYTE device_assign_state;
    BYTE next_assign_device_no;
    BOOL device_active[MAX_RPP_DEVICE], device_reset[MAX_RPP_DEVICE], device_online[MAX_RPP_DEVICE],
        device_offline[MAX_RPP_DEVICE], device_on_port[MAX_RPP_DEVICE];
    BYTE received_char_flag;
    DWORD rw_message_time_count;
    BYTE check_rw_timeout_flag;
    BYTE tx_mt_device_id, qic_in_tx_mt_flag;
    WORD out_index, out_count;
    BYTE out_data[MAX_MT_OUT_DATA];
    BYTE out_select;
    RPP_MEM_BUFFER_TAG memory_buffer[RPP_MAX_MEMORY_BUFFER];
    WORD memory_tx_get, memory_tx_put1, memory_tx_put2;
    RPP_OUTPUT_BUFFER_TAG output_buffer[RPP_MAX_OUTPUT_BUFFER];
    WORD output_tx_get, output_tx_put1, output_tx_put2;
    RPP_DEVICE_CTRL device_ctrl[MAX_RPP_DEVICE];
    int32_t tx_timer;
    DWORD tx_timer_gtick;
};

extern RPP_PORT_CTRL rpp_port_ctrl[MAX_RPP_PORT];
// Diagnostics per line: event counters and per-state counts of receive, transmit-ready and
// receive-error events.
extern BYTE rpp_event[MAX_RPP_PORT][MAX_RPP_EVENT];
extern BYTE rpp_rx_state[MAX_RPP_PORT][MAX_RPP_STATE], rpp_tx_state[MAX_RPP_PORT][MAX_RPP_STATE],
    rpp_er_state[MAX_RPP_PORT][MAX_RPP_STATE];

// ---- The link (rpp_link.cpp) ----
// The serial byte handler of a bus line: 1 transmit ready, 2 byte received, 3 receive error.
void rpp_interrupt(WORD logical_port, WORD interrupt_type, void *user_data);
// The lock of a line's record, shared by the serial thread's byte handler and the port task's
// calls into the link and device layers (taken after the model's port lock, before the
// user-change lock).
std::recursive_mutex &rpp_link_lock(WORD port_idx);
// One byte received on a line, as the byte handler takes it once read.
void rpp_link_receive(LPORT logical_port, BYTE byte);
// The bus port index of a logical port (from the device model), 0xFFFF when none.
WORD rpp_port_index(LPORT logical_port);
void next_cstate(LPORT logical_port, RPP_PORT_CTRL *p, BYTE flag);
void after_write_end(LPORT logical_port, RPP_PORT_CTRL *p);
void rpp_port_init();
void rpp_lock_user_change();
void rpp_unlock_user_change();
// Builds the memory-transfer frame of the running transfer in out_data; its length.
WORD set_out_data(RPP_PORT_CTRL *p, BYTE device);
// Escapes in place the bytes start..end-1 of buffer (which has room for MAX_MT_OUT_DATA); the new
// end. An escape that would not fit ends the frame before it.
WORD translate_out_data(RPP_PORT_CTRL *p, WORD start, WORD end, BYTE *buffer);
// True while frame bytes wait to go out.
inline bool rpp_output_pending(const RPP_PORT_CTRL *p) {
    return p->out_count != 0;
}
// Wakes the port task of the line's logical port.
void rpp_port_task_wake(LPORT logical_port);
// Eight bytes of device d as "%02x " each: data type 0 the input states, 1 and 2 the rising and
// falling edge counts of input group index, 3 and 4 the rising and falling user change flags of
// group index. Empty for a port, device, index or type out of range.
void rpp_dump(char *buffer, WORD buffer_size, WORD port_idx, WORD device, WORD index,
              WORD data_type);
// Every field of the line record chosen by the debug channel (below 8) or else the debug index
// (below 8), one "\n%25s: %04x" line a field, arrays as "%04x " lists of 8 a line, and a row a
// device of its five flags; empty when neither chooses a line. The length written.
WORD rpp_port_dump(char *buffer, WORD buffer_size);
// One line of the "RPP info" debug page (the slot dbg_page_line_dump): pages 0-15 device page
// of the chosen line (its heading, then its input states or, by mode 1-4, the edge counts or
// change flags of each group), pages 16-31 the record's fields. FALSE where there is no line.
BOOL rpp_debug_line(WORD mode, WORD page, WORD line, char *buffer, WORD size);

// ---- The device layer (rpp_device.cpp) ----
void rpp_init();
void rpp_device_init();
void rpp_device_setup(WORD port_idx, WORD device);
void rpp_device_remove(WORD port_idx, WORD device);
void rpp_process(WORD port_idx);
WORD rpp_isr(WORD port_idx);
BOOL rpp_tx_ready(WORD port_idx, DWORD kind);
BOOL rpp_standard_input_read(WORD port_idx, WORD device, WORD input);
WORD rpp_standard_input_toggle_read(WORD port_idx, WORD device, WORD input, WORD edges,
                                    WORD modulus);
BOOL rpp_standard_input_change_flag_read(WORD port_idx, WORD device, WORD input, WORD edges,
                                         WORD user);
void rpp_standard_input_status_reset(WORD port_idx, WORD device, WORD input);
BOOL rpp_standard_output_write(WORD port_idx, WORD device, BYTE preset, BYTE mask,
                               const BYTE *data);
// The text of a device's memory for a status report: empty for any device but a line-21 one.
void rpp_memory_read(WORD port_idx, WORD device, char *buffer, WORD buffer_length, DWORD location,
                     WORD length, WORD format);
BOOL rpp_refresh_memory_read(WORD port_idx, WORD device, DWORD location, WORD length);
void read_device_memory(BYTE device, RPP_PORT_CTRL *p, BYTE nvm, DWORD address, BYTE *buffer,
                        WORD length);
void write_device_memory(BYTE device, RPP_PORT_CTRL *p, BYTE nvm, DWORD address, BYTE *buffer,
                         WORD length);
void check_and_send_out_data(RPP_PORT_CTRL *p, LPORT logical_port);
// Applies the group bytes of an answer of device d (the link calls it under the user-change lock).
void rpp_groups_apply(LPORT logical_port, WORD port_idx, BYTE device, BYTE groups,
                      const BYTE *data);
void clear_device_data(RPP_PORT_CTRL *p, WORD device);
// The slot hooks the device layer calls in the device model; the model fills them, a test may.
struct RPP_MODEL_HOOKS {
    // The serial number of device d on the line's bus port, 0 when none.
    DWORD (*serial_no)(WORD port_idx, WORD device);
    // An input of a device changed (serial thread).
    void (*input_report)(LPORT logical_port, WORD device, DWORD input, BOOL state);
};
extern RPP_MODEL_HOOKS rpp_model_hooks;
