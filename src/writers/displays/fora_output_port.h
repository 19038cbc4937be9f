// The For-A output's own state, shared by its entries (fora_output.cpp) and its port task
// (fora_output_task.cpp): the port records, their socket tables and the operations both use.
#pragma once

#include <atomic>

#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/rws.h"
#include "statdev/sdvqueue.h"
#include "writers/displays/fora_output.h"
#include "writers/porttask.h"

constexpr BYTE RLL_RWS_KOQFOURAE_PORT = 37; // above the driver lock
constexpr WORD KOQFOURAE_NAME_SIZE = 28;
constexpr WORD KOQFOURAE_MAX_SOCKET = 32; // peers of one port
constexpr WORD KOQFOURAE_NO_HANDLE = 0xFFFF;
constexpr WORD EXECMSG_DEVICE_UPDATE = 32;

enum KOQFOURAE_TASK_STATE : int32_t {
    TASK_INACTIVE = 0,
    TASK_RESTART = 1,
    TASK_RESET = 2,
    TASK_NORMAL = 3,
};

// One peer of a port: one TCP client connection.
struct KOQFOURAE_SOCKET {
    BOOL inuse;
    char name[KOQFOURAE_NAME_SIZE + 1];
    WORD socket; // TCP handle, KOQFOURAE_NO_HANDLE when not open
    BOOL change; // the connection must be reopened
    DWORD ip_address;
    int32_t usage; // devices bound to it
    BOOL offline;  // the last send failed
    COMLEDH comled_handle;
    DEVIDX device_index; // the device whose setup made it
};

// One port: every device of one port name. The port lock guards the socket table and the
// device list; each queue has its own lock.
struct KOQFOURAE_CTRL {
    std::atomic<int32_t> task_state;
    std::atomic<WORD> task_no; // NULL_TASK when none
    MAILBOX rdy;
    MAILBOX startup;
    QUEUE_START changed_koq;  // queue user 1
    QUEUE_START new_koq;      // queue user 0
    QUEUE_START evaluate_koq; // queue user 2: evaluations asked outside TASK_NORMAL
    QUEUE_START device_list;  // queue user 3
    int16_t holdoff;          // ms the background refresh waits after a change
    porttask_startup_left<int16_t> startup_time; // ms of start-up delay left
    CRITICAL_SECTION cs_new_koq, cs_changed_koq, cs_startup, cs_tx, cs_evaluate;
    RW_SEMAPHORE port_rws;
    DWORD tx_put;
    BOOL evaluation_request;
    BOOL inuse; // the slot holds a port (name and socket table below)
    char name[KOQFOURAE_NAME_SIZE + 1];
    KOQFOURAE_SOCKET sockets[KOQFOURAE_MAX_SOCKET];
    int32_t comled_timeout;
    BYTE txbuffer[1024];
    DWORD watchdog_handle;
    int32_t offline; // port offline timer, 0 when not running
    int32_t offline_gtick;
    WORD ip_port;
    WORD sdv_queue_user[4];
    SDVIDX last_sent; // the device most recently sent (the keep-alive's address)
};

// The queues of a port link devices of any store port: the devices of one port name come
// from different store ports, whose device numbers the users' membership bitmaps would mix.
// So every queue is linked through the shared user and each post walks its queue to keep a
// device in it at most once.
constexpr WORD KOQFOURAE_QUEUE_USER = MAX_SDV_QUEUE;
// Appends the device unless it stands in the queue already; TRUE when it was appended. Under
// the queue's own lock.
BOOL koqfourae_queue_once(QUEUE_START *queue, SDVIDX statdev_index);

extern KOQFOURAE_CTRL koqfourae_ctrl[KOQFOURAE_MAX_PORT];
extern RW_SEMAPHORE koqfourae_rws;
extern int32_t koqfourae_background_refresh;

BOOL koqfourae_debug(WORD verbosity_bit);
void koqfourae_lockw();
void koqfourae_unlockw();
void koqfourae_port_lockw(WORD slot);
void koqfourae_port_unlockw(WORD slot);
// The socket record in use at that index of the slot's table, null when none.
KOQFOURAE_SOCKET *koqfourae_socket(WORD slot, WORD socket_index);

void koqfourae_new_post(SDVIDX statdev_index);
void koqfourae_single_evaluate(WORD slot, SDVIDX statdev_index);
void koqfourae_evaluate(WORD slot);
// Evaluates every device queued while the port was not sending normally.
void koqfourae_evaluation_list_run(WORD slot);
void koqfourae_message_output(WORD slot, SDVIDX statdev_index);

// Transmit path: append, send to one handle, to a device's socket, to every socket, to one
// socket by index. Every send ends by discarding the buffer.
WORD koqfourae_buffer_write(WORD slot, const BYTE *buffer, WORD length);
BOOL koqfourae_send3(WORD slot, WORD handle, WORD timeout);
void koqfourae_send1(WORD slot, SDVIDX device, WORD timeout);
void koqfourae_send2(WORD slot, WORD timeout, BOOL check_offline);
void koqfourae_send4(WORD slot, WORD socket_index, WORD timeout);
void koqfourae_send(WORD slot, SDVIDX device, WORD timeout, BOOL check_offline);
BOOL koqfourae_install(WORD slot, KOQFOURAE_SOCKET *s);
// Closes the handle only.
void koqfourae_close(WORD slot, KOQFOURAE_SOCKET *s);
// Closes the handle; a socket without users also loses its link monitor.
void koqfourae_uninstall(WORD slot, KOQFOURAE_SOCKET *s);

// Starts the slot's port task (under the driver lock); FALSE with a warning when no task
// number or thread is free.
BOOL koqfourae_task_start(WORD slot);
// Puts an emptied slot back on the free list (under the driver lock).
void koqfourae_slot_free(WORD slot);
