// The Broadcast Pix switcher reader (row 92 "BPIX_SWR"): eight slots, each the event handler of
// a status-read client, asking the switcher for tally notification and reading its replies, one
// XML document per line, into labelled inputs and mixer crosspoints of one router.
#pragma once

#include "comm/devmodel.h"
#include "router/router.h"

constexpr WORD MAX_BPIX_SWR_PORT = 8;
constexpr WORD BPIX_SWR_TCPIP_PORT = 9995;
constexpr WORD BPIX_SWR_RINFO_PORT = 0; // router word: slot + 1, 0 none
constexpr WORD BPIX_SWR_NUM_BUF = 8;
constexpr WORD BPIX_SWR_BUFFER_LENGTH = 4096;
constexpr DWORD BPIX_SWR_RX_BUFFER = BPIX_SWR_NUM_BUF * BPIX_SWR_BUFFER_LENGTH;
constexpr WORD BPIX_MAX_INPUT = 128;
constexpr WORD BPIX_TALLY_LIST_MAX = 100; // inputs listed for one tally value at most
constexpr DWORD BPIX_POLLING_INTERVAL = 15000;

enum BPIX_REQUEST_STATE : int32_t {
    BPIX_RQS_IDLE = 0,
    BPIX_RQS_OFFLINE = 1,
    BPIX_RQS_REQUEST = 3,
    BPIX_RQS_POLL = 5,
};

struct BPIX_SWR {
    char router_name[21];
    MEMIDX router_index;      // NULL_MEMIDX: slot free
    CRITICAL_SECTION cs_port; // guards request_state
    WORD port_idx;
    BPIX_REQUEST_STATE request_state;
    WORD client_port_idx;
    BYTE rx_buffer[BPIX_SWR_RX_BUFFER];
    char parse_buffer[BPIX_SWR_BUFFER_LENGTH];
};

extern BPIX_SWR bpix_swr_port_ctrl[MAX_BPIX_SWR_PORT];
extern BYTE bpix_swr_event[128];

// Device-model row slots.
BOOL bpix_swr_init();
BOOL bpix_swr_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                    const char *format, WORD model, DEVIDX router_index, BOOL first_device);
// Ends the router's client and its connection and frees the slot.
BOOL bpix_swr_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL bpix_swr_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fills row 92; before comm_hdlr_init.
BOOL bpix_swr_register();

// The status-read client's event handler.
void bpix_client_event_handler(WORD device_port_idx, WORD event);
// Reads one set of replies within wait ms and handles its documents; TRUE when a whole set came.
BOOL bpix_swr_receive(BPIX_SWR *p, DWORD wait);
// Splits a received set (lines ended by CR LF) into its documents and handles each.
void bpix_swr_process_set(BPIX_SWR *p, BYTE *bytes, DWORD length);
// One reply document.
void bpix_swr_process_xml(BPIX_SWR *p, char *text, WORD length);
