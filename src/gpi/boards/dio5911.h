// The networked 5911 GPI boards: the message layer over the UDP link (boards by name and
// address, output-change queues, the background input query, input states and answers to
// requests) and the handler of the one 5911 port of 4096 channels (groups of 8 owned by up to
// 16 boards, virtual boards, GPI output status devices, the input reads and the port's task).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "gpi/boards/dio5911udp.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"

constexpr WORD MAX_5911_IO_PER_PORT = 4096;
constexpr WORD MAX_5911_IO_PER_GROUP = 8;
constexpr WORD MAX_5911_GROUP = 1280;
constexpr WORD MAX_VIRTUAL_DEVICES = 8;
constexpr WORD DIO5911_NAME_LENGTH = 21;
constexpr int32_t TRANSMIT_BACKGROUND_TIMER = 4000;
constexpr WORD DIO5911_QUEUE_CAPACITY = 4096; // entries a board's queue can hold at most
// Driver words of a status device: the mark of one set up on the port, and its output slot (an
// output) or its board (a board).
constexpr WORD DIO5911INFO_VALID = 0, DIO5911INFO_GPIOUT = 2, DIO5911INFO_BOARD = 2;
constexpr WORD DIO5911INFO_VALID_MARK = 0x5555;
constexpr WORD SV_DIO5911_PARAM_TYPE = 52;

// ---- Message layer ----
struct DIO5911_OUTPUT_ENTRY {
    DWORD address, state, duration;
    int32_t stamp;
};

struct DIO5911COM_DEVICE {
    // 4096 = not in use. Set under the link lock; read without it by the tasks that change
    // outputs, which hold the group lock (taken after the link lock) and ask whether the board
    // is still there.
    std::atomic<WORD> ioaddress;
    WORD iolength;
    WORD next, prev;
    char name[DIO5911_NAME_LENGTH];
    DWORD ipaddress;
    DIO5911_OUTPUT_ENTRY queue[DIO5911_QUEUE_CAPACITY];
    WORD queue_head, output_change_queue_length;
    int32_t tx_background_timer, tx_background_gtick;
    BOOL refresh_output;
};

// The base, size and board list are under the link lock (dio5911udp_lock); a board's queue
// under the queue lock of the message layer.
struct DIO5911COM_PORT {
    WORD first, last; // board list in creation order; 16 = none
    WORD ioaddress, iolength;
    BOOL set_up;
    WORD devidxfreelist[MAX_5911_DEVICE_PER_PORT];
    WORD devidxtop;
    DIO5911COM_DEVICE device_ctrl[MAX_5911_DEVICE_PER_PORT];
};

extern DIO5911COM_PORT dio5911com_port[MAX_5911_PORT];

void dio5911com_init();
// The port's base; with udp, its UDP link too.
BOOL dio5911com_port_setup(WORD port, WORD base, WORD length, BOOL udp);
void dio5911com_device_remove(WORD port, WORD board);
// The board number, or 16. *stale gets the number of a board whose address the new one took
// (that board is removed), 16 when none.
WORD dio5911com_device_setup(WORD model, WORD port, const char *name, DWORD ipaddress,
                             WORD ioaddress, WORD iolength, WORD *stale);
WORD dio5911com_device_find_by_name(WORD port, const char *name);
// Processes one control message of a board.
void dio5911com_message_process(WORD port, WORD board, const BYTE *message, WORD length);
// Reads and processes what waits on the UDP socket.
COMERR dio5911com_receive(WORD port, WORD board, DWORD timeout);
BOOL dio5911com_transmit(WORD port);
BOOL dio5911com_send_input_query(WORD port, WORD board);
void dio5911com_output_change_queue(WORD port, WORD board, DWORD address, DWORD state,
                                    DWORD duration);
BOOL dio5911com_output_change_execute(WORD port);
void dio5911com_output_change_reset(WORD port, WORD board);
WORD dio5911com_queue_length(WORD port, WORD board);
void dio5911com_refresh_output_set(WORD port, WORD board, BOOL value);
BOOL dio5911com_refresh_output_get(WORD port, WORD board);
void dio5911com_UpdateTxBackgroundTimerForDevice(WORD port, WORD board);

// ---- Handler ----
struct DIO5911GROUP {
    BYTE input_trncnt[2][8];
    BYTE input_status[3];
    BYTE input_change_bits[2][8];
    BYTE output_status;
    BYTE input_defined_bitmap;
    BYTE output_defined_bitmap;
    WORD device_no;      // 16 = none
    WORD addr_in_device; // 4096 = none
    BOOL virtual_device;
    WORD model;
};

struct DIO5911PORT {
    WORD main_task_no = 512; // none
    // The port's place among the channels, under the group lock: the configuration sets it
    // while the port's task decodes the boards' reports against it.
    WORD input_start_group;
    WORD ioaddress;
    WORD iolength;
    WORD virtual_ioaddress; // 4096 = no virtual board
    WORD virtual_devices[MAX_VIRTUAL_DEVICES];
    WORD com_event_user = 128; // none
    DIO5911GROUP group[MAX_5911_GROUP];
    SDVIDX gpiout[MAX_5911_IO_PER_PORT]; // 0xFFFFFFFF = free, in set-up order
    WORD gpiout_count;
    BOOL active; // refreshed by the task on every wake-up
};

struct DIO5911INPUT {
    WORD port_idx; // 0 = the 5911 port, 1 = none
    WORD group;    // 1280 = none
    BYTE bit, bitno;
};

struct DIO5911DEVICE {
    DWORD ipaddress;
    BOOL tcpip;
    WORD model;
};

extern DIO5911PORT dio5911_port_ctrl;
extern DIO5911INPUT dio5911_input_ctrl[10240];
extern DIO5911DEVICE dio5911_device[MAX_5911_DEVICE_PER_PORT];
// Guards the groups, the gpiout slots, the board records and the port's base and size.
std::recursive_mutex &dio5911_tally_info();
// The port's base (its first channel), read under the group lock.
WORD dio5911_port_base();

BOOL dio5911_init();
// Ends the port's task and clears the port (tests and a new start).
void dio5911_port_remove();
BOOL dio5911_port_setup(WORD base, BOOL tcp);
BOOL dio5911_inputs_setup(WORD count, DWORD *entries);
void dio5911_port_register();
// A board record's place on the port, taken when the record comes; FALSE refuses the record
// (all 16 places, or all 8 TCP places, taken). The same board defined again keeps its place.
BOOL dio5911_board_place_take(SDVIDX device, WORD model);
BOOL dio5911_device_setup(SDVIDX device, BOOL tcp);
BOOL dio5911_output_setup(SDVIDX device);
BOOL dio5911_output_update(SDVIDX device);
// A deleted board or output device: a board gives up its place, and the device its address and
// name, at once; the port's task then takes it off the port (a board stops) and destroys it.
void dio5911_output_remove(SDVIDX device);
// The removal itself (the task runs it).
void dio5911_output_remove_execute(SDVIDX device);
BOOL dio5911_output_status_update(SDVIDX device, BOOL force);
void dio5911_output_change(WORD port, WORD first, WORD count, uint64_t value, uint64_t mask,
                           BOOL force);
void dio5911_output_clear(SDVIDX device);
void dio5911_output_refresh(WORD port);
void dio5911_evaluation_request(WORD display_type, WORD sd_type, PPORT pport, SDVIDX device);
void dio5911_event_notify(WORD port, WORD board, WORD device_type, WORD event, int line);
BYTE dio5911_process_status_message(WORD port, WORD group, BYTE status, BYTE reported);
BOOL dio5911_status_lookup(WORD port, WORD group, BYTE mask);
WORD dio5911_is_virtual(WORD port, WORD board);
void dio5911_variable_hdlr(int32_t type, const char *text);

// ---- Reads ----
BOOL dio5911_input_read(WORD channel);
WORD dio5911_input_toggle_read(WORD channel, WORD direction, WORD modulus);
BOOL dio5911_input_change_flag_read(WORD channel, WORD direction, WORD user_bit);
WORD dio5911_input_mixer_group_read(char *dst, WORD dst_length, WORD channel, WORD count,
                                    WORD direction, WORD offset, const char *cascade);
WORD dio5911_input_select_group_read(char *dst, WORD dst_length, WORD channel, WORD count,
                                     WORD direction, WORD offset, WORD user_bit,
                                     const char *cascade);
void dio5911_input_status_reset(WORD channel, WORD count);

// ---- Debug-page lines ----
// One line per UDP board of the page (only page 0 has boards), joined by newlines; the length.
WORD dio5911com_device_dump(WORD page, char *buffer, WORD size);
// The same for the boards reached over TCP.
WORD dio5911tcp_device_dump(WORD page, char *buffer, WORD size);
// The input record of a channel; TRUE past the end or for a channel of the port.
BOOL dio5911_input_dump(WORD index, WORD count, char *buffer, WORD length);
// A group's owner (mode 1) or the port's summary (mode 3); TRUE past the end or for an owned
// group.
BOOL dio5911_group_dump(WORD index, WORD count, char *buffer, WORD length, WORD mode);

// A board's number, the port's base and size and the board's I/O address and size; TRUE past
// the end, FALSE for a number not in use.
BOOL dio5911_device_address_dump(WORD index, WORD count, char *buffer, WORD length);
// The board's IP address (0 for none), for the remote log's dump.
DWORD dio5911_device_dump(WORD board);

// ---- Test keys of the debug console ----
extern int16_t dio5911_test_base, dio5911_test_entry;
extern WORD dio5911_test_size;
extern uint64_t dio5911_test_mask;
extern BOOL dio5911_test_auto, dio5911_test_gpi_on, dio5911_test_outputs;
// Inverts the masked outputs and queues each to its board (virtual groups are not fanned out).
void dio5911_output_toggle(WORD port, WORD first, WORD count, uint64_t mask);
void dio5911_test(WORD port, int key);

// Fills the GPI port model's 5911 slots, the device-model rows, the framework's removal slot
// and the system variable.
void dio5911_bind();
