// The QEM-16 panels, driven as status devices: each panel and each of its 16 buttons is a status
// device named by port, group and panel ("PORT/GROUP::PANEL", a button "BUTTON::PANEL"). Owns the
// port table `qem16com_ctrl` (8 ports of 8 groups of 8 panels), the name object types, one
// transmit task per port, one receive task per panel and the framing of what a panel sends
// into its eight receive buffers.
#pragma once

#include <atomic>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/task.h"
#include "memory/object.h"
#include "port/win32.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

constexpr WORD MAX_QEM16_PORT = 8;
constexpr WORD MAX_GROUP_PER_PORT = 8;
constexpr WORD MAX_PANEL_PER_GROUP = 8;
constexpr WORD MAX_PANEL_PER_PORT = MAX_GROUP_PER_PORT * MAX_PANEL_PER_GROUP; // 64
constexpr WORD MAX_BUTTON_PER_PANEL = 16;
constexpr WORD MAX_RX_BUFFER = 8;
constexpr WORD MAX_QEM16_MESSAGE_LENGTH = 512;
constexpr WORD QEM16_NAME_SIZE = 28; // names of at most 27 characters
constexpr int32_t QEM16_COMLED_TIMEOUT = 1000;
constexpr WORD QEM16_IPPORT = 0;
constexpr WORD QEM16_CONNECT_TIMEOUT = 250;
constexpr WORD QEM16_RX_SIZE = 4000;  // bytes one receive takes at most
constexpr WORD QEM16_RX_TIMEOUT = 20; // ms one receive waits
constexpr int32_t QEM16_TX_WAIT = 200;
constexpr WORD QEM16_NO_SOCKET = 0xFFFF;

// Info slots of a QEM-16 device.
constexpr WORD QEM16_DEV_INFO_VALID = 0;
constexpr WORD QEM16_DEV_INFO_PNLID = 1;
constexpr WORD QEM16_DEV_INFO_BUTTON_NO = 2;
constexpr WORD DEVICE_SIGNATURE = 0xAAAA;

// Messages to a port's transmit task; the body is a DWORD.
constexpr WORD QEM16_MSG_REMOVE = 21;   // a status device index
constexpr WORD QEM16_MSG_RECEIVED = 25; // a panel-id index
constexpr WORD QEM16_MSG_EVALUATE = 32; // a status device index

enum QEM16_TX_STATE : int32_t {
    TXS_STARTUP = 0,
    TXS_INACTIVE = 1,
    TXS_RESTART = 2,
    TXS_NORMAL = 3,
};

struct QEM16_RX_BUFFER {
    BYTE buffer[MAX_QEM16_MESSAGE_LENGTH];
    WORD length;
};

struct QEM16_BUTTON {
    SDVIDX statdev_index; // NULL_SDVIDX: none
    WORD button_no;       // MAX_BUTTON_PER_PANEL: none
};

// How far the receive task is into the message it reads: the length bytes seen (0 to 2), the
// length they give, the bytes of the message so far and what of an over-long one is still to
// be passed over.
struct QEM16_RX_FRAME {
    BYTE length_bytes;
    WORD length;
    WORD have;
    WORD skip;
    BYTE message[MAX_QEM16_MESSAGE_LENGTH];
};

// One panel. The transmit task owns the state and the link; the link handle is also read by the
// receive task, under cs_link; the receive buffers are shared under cs_rx.
struct QEM16_PANEL {
    BOOL in_use; // set up, under the module lock
    TASKHDL rx_task_no;
    int32_t state; // QEM16_TX_STATE
    OBTHDL obt_button_name;
    WORD ipaddress;
    std::atomic<BOOL> running; // the receive task runs while TRUE
    QEM16_RX_BUFFER rx_buffer[MAX_RX_BUFFER];
    WORD rx_put, rx_get; // the last buffer filled and the last one handled
    WORD rx_count;       // buffers filled and not yet handled
    WORD tx_put, tx_get;
    WORD socket;
    COMLEDH comled_handle;
    SDVIDX device_index;
    QEM16_BUTTON button[MAX_BUTTON_PER_PANEL];
    QEM16_RX_FRAME frame; // the receive task's own
    DWORD rx_dropped;     // messages refused: too long, or no buffer free
    CRITICAL_SECTION cs_link;
    CRITICAL_SECTION cs_rx;
};

struct QEM16_GROUP {
    QEM16_PANEL panel[MAX_PANEL_PER_GROUP];
    OBTHDL obt_pnl_name;
};

struct QEM16_PORT {
    TASKHDL tx_task_no;
    OBTHDL obt_pnl_group;
    QEM16_GROUP group[MAX_GROUP_PER_PORT];
    QUEUE_START changed_koq;
    WORD sdv_queue_user[4];
    WORD port;
};

// The data of a panel-name object (port, group, panel-id index) and of a panel-id object (port,
// group, panel index).
struct QEM16_PNL_INFO {
    WORD port;
    WORD group;
    WORD panel;
};

extern QEM16_PORT qem16com_ctrl[MAX_QEM16_PORT];
extern OBTHDL obt_qem16_port_name;
extern OBTHDL obt_qem16com_pnl_id;
extern const UNIT_SDV qem16com_unit;

// The address a panel's link is opened to, from its 16-bit address. The default forms
// "0.0.<high>.<low>:0": these panels' real address and TCP port are not defined, so a test
// gives its loopback peer here.
extern void (*qem16com_address_form)(WORD ipaddress, char *buffer, WORD size);
// Where the transmit task hands each received message (panel-id index, bytes, length); none by
// default, the messages' meaning being undefined.
extern void (*qem16com_receive_hook)(WORD pnlid, const BYTE *message, WORD length);

// Clears the port table and makes the object types of names; TRUE.
BOOL qem16com_init();

// Name parsing. A panel device "PORT/GROUP::PANEL" (its panel name also its panel id) needs an
// address as well; a button device is "BUTTON::PANELID". FALSE with "QEM16 name not found !"
// (warning) when a part or the address is missing.
BOOL qem16com_panel_name_extract(SDVIDX statdev_index, char *port, WORD port_size, char *group,
                                 WORD group_size, char *panel, WORD panel_size, char *pnlid,
                                 WORD pnlid_size);
BOOL qem16com_button_name_extract(SDVIDX statdev_index, char *pnlid, WORD pnlid_size, char *button,
                                  WORD button_size);
// The link name (the part after "::", none when link is null) and the port name (the part
// before it, the default name when there is no "::"); TRUE when the device has a name.
BOOL qem16com_button_name_id_extract(SDVIDX statdev_index, char *link, WORD link_size, char *port,
                                     WORD port_size, const char *default_name);
// Finds or makes the object of name in type: *is_new tells which; data is written into a new
// object and read out of an existing one. The object index, or -1.
int qem16com_get_object(OBTHDL type, const char *name, WORD *is_new, void *data, WORD length);

// Sets up a panel device: its port, group, panel and panel-id objects, its link monitor, its
// info slots and the tasks. FALSE, with nothing made, when a name, an object or a task cannot
// be had (a ninth port or group, a ninth panel of a group, a 65th panel id, a panel id that
// names another panel).
BOOL qem16com_pnl_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                        WORD ipport1, WORD ipport2, const char *format, WORD device_model,
                        DEVIDX statdev_index, BOOL first_device);
BOOL qem16com_btn_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                        WORD ipport1, WORD ipport2, const char *format, WORD device_model,
                        DEVIDX statdev_index, BOOL first_device);
// Asks the port's transmit task to remove the device; TRUE when asked. Only devices this module
// set up (signature in info slot 0) are acted on, a panel's by the panel removal, a button's
// (one with a button number) by the button removal.
BOOL qem16com_pnl_remove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
BOOL qem16com_btn_remove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
// In the transmit task: ends the panel's receive task and link, deletes its names and clears its
// info slots; TRUE when its group went with it.
BOOL qem16com_pnl_remove_execute(SDVIDX statdev_index);
BOOL qem16com_btn_remove_execute();
// Takes every device off the port's changed-device queue.
void qem16_port_remove(WORD port);
WORD qem16com_get_pport(SDVIDX statdev_index);
BOOL _qem16com_evaluation_request(UNIT_TYPE display_type, SDTYPE type, WORD port,
                                  SDVIDX statdev_index, const char *cfile, int line);
#define qem16com_evaluation_request(dt, t, port, sdv)                                              \
    _qem16com_evaluation_request(dt, t, port, sdv, __FILE__, __LINE__)
void qem16com_message_output(SDVIDX statdev_index);
// Sends the whole message on the panel's link (panel-id index); 0, or the first link error.
COMERR qem16com_message_send(WORD pnlid, const BYTE *message, WORD length, WORD timeout);
void qem16com_change_post();
void qem16com_change_fnc();

// The receive framing: bytes are two length bytes (high first) and that many message bytes; a
// length of 0 is passed over, a message longer than a buffer is passed over whole with a
// warning. Each complete message goes into the panel's next buffer (refused with a warning
// while all eight wait); the number of messages stored. The frame state carries over.
WORD qem16com_rx_frame(QEM16_PANEL *panel, const BYTE *data, DWORD length);
// Hands the panel's filled buffers, oldest first, to the receive hook and frees them.
void qem16com_rx_process(WORD pnlid);
// The port's transmit task, NULL_TASK while it has none.
TASKHDL qem16com_port_task(WORD port);
// The panel of a panel-id index, null when none is set up under it.
QEM16_PANEL *qem16com_panel_of(WORD pnlid);
