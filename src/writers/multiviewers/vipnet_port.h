// The multiviewer windows' own state, shared by the entries (vipnet.cpp) and the port task and
// refresh manager (vipnet_task.cpp): the port records, their socket tables and the sends.
#pragma once

#include <atomic>

#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/rws.h"
#include "statdev/sdvqueue.h"
#include "writers/multiviewers/vipnet.h"
#include "writers/porttask.h"

constexpr WORD VIPNET_NAME_SIZE = 28;
constexpr WORD VIPNET_SOCKET_NAME_SIZE = 48; // "port::address:ipport"
constexpr WORD VIPNET_MAX_SOCKET = 64;
constexpr WORD VIPNET_NO_HANDLE = 0xFFFF;
constexpr WORD VIPNET_MSG_UPDATE = 32;  // body: the window's SDVIDX
constexpr WORD VIPNET_MSG_REFRESH = 56; // from the refresh manager
constexpr COMERR VIPNET_NO_SOCKET_TOOK = 0x20000;

enum VIPNET_TASK_STATE : int32_t {
    VIPNET_TASK_INACTIVE = 0,
    VIPNET_TASK_RESTART = 1,
    VIPNET_TASK_RESET = 2,
    VIPNET_TASK_NORMAL = 3,
};

// One multiviewer endpoint of a port: one TCP client connection shared by its windows.
struct VIPNET_SOCKET {
    BOOL inuse;
    char name[VIPNET_SOCKET_NAME_SIZE];
    WORD socket; // TCP handle, VIPNET_NO_HANDLE when not open
    BOOL change; // to be opened again, or dropped when no window uses it
    DWORD ip_address;
    WORD ip_port;
    int32_t usage; // windows that use it
    BOOL offline;  // a send failed: recovery pending
    COMLEDH comled_handle;
    SDVIDX device_index;
};

struct VIPNET_CTRL {
    std::atomic<int32_t> task_state;
    std::atomic<WORD> task_no; // NULL_TASK when none
    BOOL inuse;                // the record holds a port (its name and socket table)
    char port_name[VIPNET_NAME_SIZE];
    MAILBOX rdy;
    MAILBOX startup;
    QUEUE_START new_koq;
    QUEUE_START device_list;
    porttask_startup_left<int32_t> vip_startup_time;
    CRITICAL_SECTION cs_new_koq, cs_startup, cs_tx;
    RW_SEMAPHORE port_rws;
    int32_t tx_put;
    int32_t comled_timeout;
    DWORD watchdog_handle;
    int32_t offline, offline_gtick;
    BOOL sections;
    BOOL multilined;
    BYTE txbuffer[1024];
    VIPNET_SOCKET sockets[VIPNET_MAX_SOCKET];
};

// The port's queues link windows of any store port through the shared user; a post walks its
// queue to keep a window in it once.
constexpr WORD VIPNET_QUEUE_USER = MAX_SDV_QUEUE;

extern VIPNET_CTRL vipnet_ctrl[MAX_VIPNET];
extern std::atomic<WORD> vipnet_mgr;

BOOL vipnet_debug();
void vipnet_lockw();
void vipnet_unlockw();
void vipnet_port_lockw(WORD port);
void vipnet_port_unlockw(WORD port);
void vipnet_mailbox_post(MAILBOX *mailbox);
BOOL vipnet_queue_take(QUEUE_START *queue, SDVIDX *statdev_index);
void vipnet_queue_clear(QUEUE_START *queue);

WORD vipnet_single_evaluate(WORD port, SDVIDX statdev_index);
void vipnet_new_post(SDVIDX statdev_index);

// Transmit path: append, pump to one handle, send to a window's socket, to every socket, to
// one socket of the table. Every send but the pump empties the buffer.
WORD vipnet_buffer_write(WORD port, const BYTE *buffer, WORD length);
COMERR vipnet_send3(WORD port, WORD handle, WORD timeout);
COMERR vipnet_send1(WORD port, SDVIDX statdev_index, WORD timeout, BOOL check_offline);
COMERR vipnet_send2(WORD port, WORD timeout, BOOL check_offline);
COMERR vipnet_send4(WORD port, WORD socket_index, WORD timeout);
COMERR vipnet_message_output(WORD port, SDVIDX statdev_index, BOOL clear, BOOL sync);
COMERR vipnet_null_send(WORD port, BOOL reset, WORD timeout);
BOOL _vipnet_install(WORD port, VIPNET_SOCKET *s);
BOOL _vipnet_uninstall(WORD port, VIPNET_SOCKET *s);
// The link-monitor time-out the port's sends keep, at least 500 ms.
void vipnet_comled_timeout_set(WORD port, int32_t timeout);

BOOL vipnet_task_start(WORD port);
void vipnet_mgr_setup();
// Frees an emptied port: its name, sockets and queues (under the port lock).
void vipnet_port_remove(WORD port);
void vipnet_port_free(WORD port);
