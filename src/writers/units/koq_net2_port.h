// The networked display units' own state, shared by the entries (koq_net2.cpp) and the port
// task (koq_net2_task.cpp): the port records, their socket tables and what both use of them.
#pragma once

#include <atomic>

#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/rws.h"
#include "statdev/sdvqueue.h"
#include "writers/directtext.h"
#include "writers/porttask.h"
#include "writers/units/koq_net2.h"

constexpr WORD KOQNET_NAME_SIZE = 28;
constexpr WORD KOQNET_MAX_SOCKET = 256;
constexpr WORD KOQNET_NO_HANDLE = 0xFFFF;
constexpr WORD KOQNET_NO_INTERFACE = 56;
constexpr WORD KOQNET_MSG_UPDATE = 32;     // a single evaluation waits in the queue
constexpr WORD KOQNET_MSG_NET_REMOVE = 36; // body: the unit's device name
constexpr WORD KOQNET_MSG_FRM_REMOVE = 40; // body: the frame's device

enum KOQNET_TASK_STATE : int32_t {
    KOQNET_TASK_RESTART = 0,
    KOQNET_TASK_RESET = 1,
    KOQNET_TASK_NORMAL = 2,
    KOQNET_TASK_INACTIVE = 3,
};

// One unit of a port: one TCP client connection, in the port's table by the unit's name.
struct KOQNET_SOCKET {
    BOOL inuse;
    char name[KOQNET_NAME_SIZE + 1];
    DWORD ip_address;
    WORD socket;  // TCP handle, KOQNET_NO_HANDLE when not open
    BOOL change;  // the port task must (re)open it
    BOOL offline; // a send or the heartbeat failed: not sent to until reopened
    COMLEDH comled_handle;
    SDVIDX device_index;
    int32_t heartbeat_timer; // ms, 0 when the receive watchdog does not run
    int32_t heartbeat_gtick;
    // The unit left a backlog unread: nothing more is written to it until it has read what
    // waits, and then it gets every frame of the port again.
    BOOL behind;
    // The frame a catch-up cut short by a new backlog stopped at: the next one goes on there.
    SDVIDX catch_up_at = NULL_SDVIDX;
};

// One port. The port lock guards the socket table and the device list; each queue has its
// own section.
struct KOQNET_CTRL {
    std::atomic<int32_t> task_state;
    std::atomic<WORD> task_no; // NULL_TASK when none
    BOOL inuse;                // the record holds a port (its name and socket table)
    char port_name[KOQNET_NAME_SIZE];
    WORD port_intensity;
    WORD koq_count;
    WORD screen_device_model;
    WORD umd_device_model;
    DIRECT_TEXT_CTL koq_direct_text;
    MAILBOX rdy;
    MAILBOX startup;
    int32_t changed_koq_count;
    QUEUE_START changed_koq, new_koq, device_list, eval_queueSDV;
    int32_t koq_evaluation_time, koq_evaluation_gtick;
    int32_t koq_holdoff_time;
    porttask_startup_left<int32_t> koq_startup_time;
    CRITICAL_SECTION cs_new_koq, cs_changed_koq, cs_startup, cs_direct_text, cs_tx, cs_evaluate;
    RW_SEMAPHORE port_rws;
    int32_t tx_put;
    BOOL evaluation_request;
    WORD interface_no;
    WORD ip_port;
    DWORD watchdog_handle;
    int32_t offline_timer, offline_gtick;
    BOOL heartbeat_request;
    BYTE txbuffer[1024];
    WORD tx_only = KOQNET_MAX_SOCKET; // the one socket sends go to; every socket when none
    KOQNET_SOCKET sockets[KOQNET_MAX_SOCKET];
};

// The queues of a port hold frames of any store port, whose device numbers a user's bitmap
// would mix: they are linked through the shared user, and a post walks its queue to keep a
// device in it once.
constexpr WORD KOQNET_QUEUE_USER = MAX_SDV_QUEUE;
BOOL koqnet_queue_once(QUEUE_START *queue, SDVIDX statdev_index);
BOOL koqnet_queue_take(QUEUE_START *queue, SDVIDX *statdev_index);
void koqnet_queue_take_off(QUEUE_START *queue, SDVIDX statdev_index);
void koqnet_queue_clear(QUEUE_START *queue);

extern KOQNET_CTRL koqnet_ctrl[MAX_KOQ3590E];
extern std::atomic<DWORD> changed_koq_port;

BOOL koqnet_debug();
BOOL koqnet_heartbeat_port(const KOQNET_CTRL &p);
void koq3590e_port_lockw(WORD port);
void koq3590e_port_unlockw(WORD port);
void koqnet_busy_clear(WORD port);
void koqnet_mailbox_post(MAILBOX *mailbox);

void koq3590e_msg_evaluate(WORD port);
void koq3590e_msg_single_evaluate(WORD port, SDVIDX statdev_index);
BOOL koq3590e_evaluation_queue_extract(WORD port, SDVIDX *statdev_index);

// Transmit path: append to the port's buffer, send it to every online socket, build and send
// a frame's message. Every send empties the buffer.
WORD koq3590e_msg_buffer_write(WORD port, const BYTE *buffer, WORD length);
COMERR koq3590e_msg_send(WORD port, WORD timeout);
COMERR koq3590e_message_output(WORD port, SDVIDX statdev_index, BOOL clear, BOOL sync);
COMERR koq3590e_null_send(WORD port, WORD timeout);
void koq3590_send_heartbeat(WORD port);
void koq3590e_receive_heartbeat(WORD port);
void koq359e_set_socket_offline(WORD port, WORD socket_index);
// Gives every unit that fell behind and has read its backlog since every frame of the port,
// written to it alone.
void koqnet_catch_up(WORD port);
// Closes a failed socket at one expiry of the offline timer and reopens it at the next.
void koq3590e_offline_step(WORD port);
BOOL koq3590e_install(WORD port, KOQNET_SOCKET *s);
BOOL koq3590e_uninstall(WORD port, KOQNET_SOCKET *s);
// Gives a socket its link monitor when it has none.
void koqnet_comled_register(WORD port, KOQNET_SOCKET *s);
WORD koqnet_socket_find(WORD port, const char *name);

// Starts the port's task (under the port lock); FALSE with a warning when none is free.
BOOL koqnet_task_start(WORD port);
// Frees an emptied port: its name, sockets, queues and number (under the port lock).
void koq3590e_port_remove(WORD port);
// koq3590e_port_remove under the port-name table's lock and then the port lock, both taken here:
// a frame's admission looks ports up by name under the first.
void koqnet_port_release(WORD port);
void koqnet_port_free(WORD port);
// Executes the removal requests of a unit and of a frame.
void koq3590net_remove_execute(WORD port, const char *socket_name);
void koq3590frm_remove_execute(WORD port, SDVIDX statdev_index);
