// The Calrec console reader in the console's own protocol (row 82 "CALRECE"): sixteen slots, each
// a port task on the shared TCP client link, reading the console's 0xF1 frames (fader levels,
// cuts, listens, labels, aux and main routing, console name and information) into outputs,
// inputs, crosspoints and labels of one router, and writing takes on its outputs to the console.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/calrec/calrec_common.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_CALREC_PORT = 16;
constexpr WORD CALRECE_TCPIP_PORT = 9800;
constexpr WORD CALRECE_RINFO_PORT = 0; // router word: slot + 1, 0 none
constexpr WORD CALRECE_RXBUFLEN = 16384;
constexpr WORD CALREC_MAXDATA_SIZE = 50;
constexpr WORD CALRECE_QUEUE_SIZE = CALREC_QUEUE_SIZE;
constexpr WORD CALRECE_PENDING_MAX = 64; // frames sent and not yet answered
constexpr WORD CALREC_CMD_ROWS = 17;
constexpr WORD MAX_BITMAP_INDEX = 192;

enum CALRECE_RXSTATE : int32_t {
    CALRECE_RXS_IDLE = 0,
    CALRECE_RXS_NEW = 1,
    CALRECE_RXS_RES = 2,
    CALRECE_RXS_ACK = 3,
    CALRECE_RXS_NAK = 4,
};

struct CALREC_SPEC {
    char consoleName[33], deskLabel[33];
    WORD version, fadersNum, mainsNum, auxsNum, faderLevel;
};

using CALRECE_QUEUE = CALREC_QUEUE;

struct CALRECE_PORT : CALREC_RECORD {
    int32_t request_timer, request_timer_gtick;
    int32_t response_timer, response_timer_gtick;
    int32_t startup_timer, startup_timer_gtick;
    BOOL take_event;
    // The connection the console's state was read over is gone: every output and input is
    // asked for again, as a console that comes back tells nothing by itself.
    BOOL ask_again;
    // A console that answers nothing is not known to have kept its state: once it is heard
    // again, every output and input is asked for again.
    BOOL unheard;
    // An input was let go for a name of no row, or refused by its full queue: the router model
    // tells of neither a name given later nor a queue with room again, so the task looks at the
    // inputs again each second until each one that asks for something is queued. Atomic.
    BOOL inputs_unqueued;
    DWORD heard_tick; // the last byte from the console, or the last read asked while it was quiet
    WORD pending;     // frames sent and waiting for their answer, oldest first
    CALRECE_RXSTATE rx_state;
    BYTE frame[CALREC_MAXDATA_SIZE + 4]; // from the byte count on
    WORD frame_length;
    CALREC_SPEC spec;
    BYTE ring[CALRECE_RXBUFLEN];
};

extern CALRECE_PORT calrece_port_ctrl[MAX_CALREC_PORT];

// Device-model row slots.
BOOL calrece_init();
BOOL calrece_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                   const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL calrece_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
// Registers new outputs and inputs at once, in the caller's thread.
BOOL calrece_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fills row 82; before comm_hdlr_init.
BOOL calrece_register();

DWORD calrece_task(USER_PTR slot);
// Router output control's take function.
void calrece_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);
// One received byte through the framing; TRUE when it ended a frame, an ACK or a NAK.
BOOL calrece_framing_process(CALRECE_PORT *p, BYTE ch);
// One good frame: code, data and data length.
void calrece_process_command(CALRECE_PORT *p, BYTE code, const BYTE *data, WORD length,
                             WORD byte_count);
// The request step of a normal pass; FALSE only when the console's answer was overdue.
BOOL calrece_tx_request_check(CALRECE_PORT *p);
// Initial state of a slot (its locks stay).
void calrece_port_clear(CALRECE_PORT *p, WORD slot);
