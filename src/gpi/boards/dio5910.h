// The serial 5910 GPI boards and virtual 5910 peers: up to 12 ports on logical serial ports
// 0-12, each with 64 groups of 8 inputs and 8 outputs, the channel map onto their inputs, the
// input reads, the poll cycle on "38400/8/e/2" and the GPI-output status devices.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "comm/devmodel.h"
#include "memory/array.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"
#include "tally/task.h"

constexpr WORD MAX_5910_PORT = 12;
constexpr WORD MAX_5910_IO_PER_GROUP = 8;
constexpr WORD MAX_5910_GROUP_PER_PORT = 64;
constexpr WORD MAX_5910_IO_PER_PORT = 512;
constexpr WORD DIO5910_LOGICAL_PORTS = 13;
constexpr WORD GPI5910_COMPORT = 6;
constexpr DWORD STACK_SIZE_5910_TX = 60000; // the transmit task and the virtual task
constexpr BYTE DIO5910SOM = 0xF0;
constexpr BYTE DIO5910EOM = 0xF1;
constexpr WORD DIO5910_MESSAGE_SIZE = 197; // 5 + 3 * 64
constexpr WORD DIO5910_REPLY_SIZE = 128;   // 2 * 64
constexpr WORD DIO5910INFO_VALID = 0, DIO5910INFO_PORT = 1, DIO5910INFO_GPIOUT = 2;
constexpr WORD DIO5910INFO_VALID_MARK = 0x5555;

struct DIO5910GROUP {
    BYTE input_trncnt[2][8];
    BYTE input_status[3];
    BYTE input_change_bits[2][8];
    BYTE output_status;
    BYTE input_defined_bitmap;
    BYTE output_defined_bitmap;
    WORD model;
};

// The per-port record; its groups are guarded by tally_info, its change flags by changebits.
struct DIO5910PORT {
    LPORT logical_port; // 0xFFFF while free
    // Task numbers (512 = none): a real port polls with its transmit task, a virtual one with
    // its virtual task; each sets its running flag when it starts.
    WORD main_task_no, tx_task_no, virtual_task_no;
    std::atomic<BOOL> tx_task_running, virtual_task_running;
    BOOL virtual_gpio;
    WORD input_start_group; // 0xFFFF until the input map assigns one
    WORD sdv_port;
    WORD comled_handle;
    // ms until the board counts as silent: set by each reply (the poll task, under the port's
    // lock), counted down by the main task.
    std::atomic<int32_t> online_timer;
    DIO5910GROUP group[MAX_5910_GROUP_PER_PORT];
    // Attached GPI-output status devices in attachment order, by slot.
    SDVIDX gpiout[MAX_5910_IO_PER_PORT]; // 0xFFFFFFFF = slot free
    WORD gpiout_count;
    DWORD change_count;
    WORD message_count;
};

extern DIO5910PORT dio5910_port_ctrl[MAX_5910_PORT];

// ---- Ports (records, tasks) ----
void dio5910_init();
BOOL dio5910_port_setup(SDVIDX statdev_index, WORD model, LPORT logical_port);
void dio5910_port_remove(LPORT logical_port);
void dio5910_port_remove_execute(WORD port_idx, LPORT logical_port, BOOL wait);
void dio5910_port_ctrl_clear(WORD port_idx);
BOOL dio5910_port_create(char *record, WORD *length, WORD content_length, WORD source,
                         WORD priority);
void dio5910_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void dio5910_evaluation_request(WORD display_type, WORD sd_type, PPORT pport, SDVIDX device);
void dio5910_shutdown();
void dio5910_restart();
void dio5910_setup_default_port();
LPORT dio5910_get_logical_port(WORD port_idx);
// The record of a logical port, MAX_5910_PORT when it has none.
WORD dio5910_port_of(LPORT logical_port);
// Task messages of a port's main task.
constexpr WORD EXECMSG_GENERAL_EVALUATION_REQUEST = 1;
constexpr WORD EXECMSG_PORT_REMOVE = 15;
constexpr WORD EXECMSG_DEVICE_DELETE = 21;
constexpr int32_t NORMAL_MAIN_TASK_TIMEOUT = 250;
constexpr int DIO5910_BURST = 100; // messages handled before a busy pause
void dio5910_task_message_send(WORD port_idx, WORD msgtype, DWORD datum);
// The port's tasks; their argument holds the port's index (low 16 bits) and the task's own
// number (the next 16), as the port set-up creates them.
DWORD dio5910_main_task(int64_t arg);
// The poll tasks: the transmit task of a real board chain, the virtual task of a virtual peer.
DWORD dio5910_tx_task(int64_t arg);
DWORD dio5910_virtual_task(int64_t arg);
// Messages the main tasks handled and the busy pauses they took (debug counters).
extern std::atomic<DWORD> dio5910_busy_count, dio5910_busy_reports;

// Debug counters of the ports' work, shown on the debug pages (registered by name in
// gpi_bind); counted for the debug channel's logical port, or every port with channel 255.
constexpr size_t DIO5910_EVENTS = 64;
extern BYTE dio5910_event[DIO5910_EVENTS];
enum : BYTE {
    DIO5910EV_SETUP = 0,          // a port set up
    DIO5910EV_TOO_MANY = 1,       // a set-up refused: no record free
    DIO5910EV_REMOVE = 2,         // a port removed
    DIO5910EV_MAIN_START = 3,     // a main task started its work
    DIO5910EV_PEND_TIMEOUT = 4,   // a main task's pend timed out
    DIO5910EV_EVALUATE = 5,       // a general evaluation request
    DIO5910EV_EVALUATE_ONE = 6,   // a single evaluation request
    DIO5910EV_DEVICE_DELETE = 7,  // an output device removal request
    DIO5910EV_PORT_REMOVE = 8,    // a port removal request to the main task
    DIO5910EV_BUSY = 9,           // a busy burst and its pause
    DIO5910EV_POLL = 10,          // a board poll cycle
    DIO5910EV_VIRTUAL_POLL = 11,  // a virtual-peer cycle
    DIO5910EV_REPLY = 12,         // a board reply applied
    DIO5910EV_REPLY_IGNORED = 13, // an odd-length reply ignored
    DIO5910EV_REPLY_LONG = 14,    // an over-long reply or peer read
    DIO5910EV_PEER_MESSAGE = 15,  // a valid peer message applied
    DIO5910EV_PEER_BAD = 16,      // a peer message with a bad count or checksum
    DIO5910EV_INPUT_CHANGE = 17,  // a group's inputs changed
    DIO5910EV_TALLY_POST = 18,    // a tally evaluation requested after replies
    DIO5910EV_OUTPUT_CHANGE = 19, // an output window written
    DIO5910EV_OUTPUT_ATTACH = 20, // an output device attached
    DIO5910EV_OUTPUT_DETACH = 21, // an output device removed
    DIO5910EV_SHUTDOWN = 22,      // a port's LED dropped on going backup
    DIO5910EV_RESTART = 23,       // a port's LED registered again on going active
    DIO5910EV_NO_REPLY = 24,      // a board cycle without any reply byte
};
void dio5910_count(LPORT logical_port, BYTE which);

// ---- Inputs ----
BOOL dio5910_inputs_setup(WORD num_port, DWORD *port_list);
BOOL dio_input_read(WORD channel);
WORD dio_input_mixer_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                WORD hi_to_low, WORD offset, const char *cascade);
WORD dio_input_select_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                 WORD hi_to_low, WORD offset, WORD input_user_bit,
                                 const char *cascade);
WORD dio_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus);
BOOL dio_input_change_flag_read(WORD channel, WORD hi_to_low, WORD input_user_bit);
void dio_input_status_reset(WORD channel, WORD length);
// The channels the input map gives port record port_idx, and the first of them (0 when none).
WORD dio5910_inputs_mapped(WORD port_idx, WORD *first);
// One record of a reply: group g of the port now reads state s. Counts transitions, latches
// change flags, reports and lists the changes.
void dio5910_input_state_update(WORD port_idx, WORD group, BYTE state);

// ---- The poll cycle ----
// Builds the poll message of a port (only groups with defined outputs for a virtual peer);
// marks the polled groups in group_bitmap; the message length.
WORD dio5910_poll_build(WORD port_idx, BYTE *message, BYTE group_bitmap[64], BOOL outputs_only);
// Applies a board reply (2 bytes per record) to the polled groups; FALSE when it was ignored.
BOOL dio5910_reply_apply(WORD port_idx, const BYTE *reply, WORD length,
                         const BYTE group_bitmap[64]);
// Parses what a virtual peer sent; the number of valid messages applied.
WORD dio5910_peer_apply(WORD port_idx, const BYTE *data, WORD length, const BYTE group_bitmap[64]);
// The posting and alive rules after a processed reply or peer message.
void dio5910_after_reply(WORD port_idx);
// One poll cycle of a port on its serial line: the transmit task's for a real port, the virtual
// task's for a virtual one.
void dio5910_poll_cycle(WORD port_idx);

// ---- Outputs ----
BOOL dio5910_output_setup(LPORT logical_port, SDVIDX device);
BOOL dio5910_output_update(LPORT logical_port, SDVIDX device);
BOOL dio5910_output_remove(LPORT logical_port, SDVIDX device);
BOOL dio5910_output_remove_execute(WORD port_idx, SDVIDX device);
BOOL _dio5910_output_status_update(SDVIDX device, const char *file, int line);
#define dio5910_output_status_update(d) _dio5910_output_status_update(d, __FILE__, __LINE__)
void dio5910_output_change(WORD port_idx, WORD base, WORD size, uint64_t value, uint64_t mask);
void dio5910_output_toggle(WORD port_idx, WORD base, WORD size, uint64_t mask);

// Locks of a port record: the port lock (serial line and evaluation), the group records, the
// change flags. Taken in that order.
std::recursive_mutex &dio5910_port_lock(WORD port_idx);
std::recursive_mutex &dio5910_tally_info(WORD port_idx);
std::mutex &dio5910_changebits(WORD port_idx);
// The input map's lock ("rws_dioinp").
std::shared_mutex &dio5910_input_lock();
