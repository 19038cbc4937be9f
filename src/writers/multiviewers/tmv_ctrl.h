// The TMV layout-control driver (row 144, type 51): up to four port records, one per
// multiviewer, each with its sockets, its devices, a queue of devices whose layout is to be
// posted, its discovery state and layout table, and a task that discovers, evaluates and posts.
// A device's info words 4-7 hold its binding: the signature, its record, its socket.
#pragma once

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"

constexpr WORD MAX_TMVCTRL = 4;
constexpr WORD TMVCTRL_TCPIP_PORT = 80;
constexpr WORD TMVCTRL_SIGNATURE = 0xABCD;
enum : WORD { TMVCTRLINFO_VALID = 4, TMVCTRLINFO_PORT = 5, TMVCTRLINFO_SOCK = 7 };
enum TMVCTRL_TASK_STATE : WORD {
    TMV_TASK_INACTIVE = 0,
    TMV_TASK_RESTART = 1,
    TMV_TASK_RESET = 2,
    TMV_TASK_NORMAL = 3,
};

// ms of the start-up wait a new port task runs on the timer tick before its first pass.
extern LONG tmvctrl_initial_startup_time;

BOOL tmvctrl_init();
BOOL tmvctrl_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model,
                   DEVIDX status_device_index, BOOL first_device);
BOOL tmvctrl_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// Queues the device's layout on its own record.
void tmvctrl_change_post(SDVIDX statdev_index);
// Has the task of record tmvctrl_port evaluate the device; FALSE when that task is not normal.
BOOL tmvctrl_evaluation_request(WORD tmvctrl_port, SDVIDX statdev_index);
// The device's record, 256 when it is not bound.
WORD tmvctrl_get_pport(SDVIDX statdev_index);
// Posts the layout the device's text names; 0 when it names nothing that can be posted.
COMERR tmvctrl_message_output(WORD tmvctrl_port, SDVIDX statdev_index);
// Fills row 144's handler slots and type 51's entries; before comm_hdlr_init.
void tmvctrl_bind();

// ---- For tests and the debug pages ----
WORD tmvctrl_task_state(WORD tmvctrl_port); // 0xFFFF when the record has no task
BOOL tmvctrl_layout_uid(WORD tmvctrl_port, const char *entry, char *uid, WORD uid_size);
