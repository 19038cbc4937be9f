// The KMX driver's records, shared by its set-up (kldkmx.cpp) and its node tasks
// (kldkmx_task.cpp). kldkmx_lock guards the node stack and the frame tables' allocation; each
// node has its own locks (KMXNODELOCK). None is held across a send, a receive or a connection
// change.
#pragma once

#include "core/comled.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "port/win32.h"
#include "writers/kaleido/xml/kldk8g.h"
#include "writers/kaleido/xml/kldkmx.h"
#include "writers/kaleido/xml/kldnode.h"

constexpr WORD KMX_NO_SOCKET = 0xFFFF;
constexpr COMLEDH KMX_NO_COMLED = 0xFFFF;
constexpr WORD KMXINFO_VALID = 0, KMXINFO_SRVNODE = 1, KMXINFO_IP = 2, KMXINFO_IP2 = 3,
               KMXINFO_FRAME = 5;
constexpr WORD KMXINFO_MARK = 0x55;

enum : WORD {
    KMXMSG_GENERAL_EVALUATION = 1,
    KMXMSG_SINGLE_EVALUATION = 2,
    KMXMSG_PORT_REMOVE = 15,
    KMXMSG_DEVICE_INIT = 20,
    KMXMSG_RXEVENT = 25,
};

// One connection to one screen.
struct KLDKMX_SOCKET {
    char name[KMX_NAME_SIZE]; // the screen's device name; empty while the slot is free
    DWORD ip_address;
    WORD socket;
    SDVIDX device_index;
    char id[80];
    BOOL id_valid;
    BOOL offline;
};

struct KLDKMXFRAME {
    SDVIDX device_index; // NULL_SDVIDX when free
    char name[40];
    // Its text has not gone out since the screens were proven: its next evaluation sends it,
    // changed or not.
    BOOL unsent;
};

struct KMXSERVICENODE {
    char name[KMX_NAME_SIZE]; // empty while the node is free
    COMLEDH comled_handle;
    KLDKMXFRAME *frame; // KMX_MAX_FRAME records while the node is in use
    WORD *order;        // frame numbers in set-up order
    WORD frame_count;
    WORD next_frame;
    KLDKMX_SOCKET sock[KMX_MAX_SOCKET];
    TASKHDL task_no;
    BOOL remove_requested;  // the last screen went: the task ends at its next pass
    BOOL restart_requested; // a screen went: the task starts over with the others
    int32_t task_state;
    // TRUE: a text's sender reads each screen's reply at once; FALSE: the task collects the
    // replies 500 ms after the last text.
    BOOL immediate_ack_rx;
    LONG online_timer;
    DWORD gtick2;
    const char *msg_term;
};

// A node's locks, apart from its record so that clearing the record leaves them. The node lock
// guards the record's name, frames, screens, timers and link monitor; cs_task[0] the task's
// number, state and requests, against senders; cs_task[1] the task's pend; cs_msg_term the
// terminator. kldkmx_lock is taken before a node lock, and a node lock before cs_task.
struct KMXNODELOCK {
    RW_SEMAPHORE rws_servicenode;
    CRITICAL_SECTION cs_task[2];
    CRITICAL_SECTION cs_msg_term;
};

extern KMXSERVICENODE kldkmx_servicenode[KMX_MAX_SERVICENODE];
extern KMXNODELOCK kldkmx_node_lock[KMX_MAX_SERVICENODE];
extern CRITICAL_SECTION kldkmx_lock;

// Holds a node's lock for the guard's life.
struct KmxNodeHold : KldNodeHold {
    explicit KmxNodeHold(WORD srvnode) : KldNodeHold(&kldkmx_node_lock[srvnode].rws_servicenode) {}
};

inline CRITICAL_SECTION *kldkmx_task_cs(WORD srvnode, int which = 0) {
    return &kldkmx_node_lock[srvnode].cs_task[which];
}

// The node task; the node number is its argument.
DWORD kldkmx_main_task(USER_PTR ptr);
// Frees a node whole; under kldkmx_lock (it takes the node's locks). The sockets and link
// monitor to give back outside the locks are handed out.
void kldkmx_node_release(WORD srvnode, WORD sockets[KMX_MAX_SOCKET], COMLEDH *comled);
void kldkmx_release_outside(const WORD sockets[KMX_MAX_SOCKET], COMLEDH comled);
BOOL kldkmx_simulate_network();
