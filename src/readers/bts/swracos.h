// The Kayak names receiver (row 57): a Kayak's MPK bus read as a DD35 switcher on the row's own
// port, paired with an ACOS link on a second port that asks the Kayak for source names and bus
// crosspoints; this reader decides what to ask and applies the answers. Owns the four receivers.
#pragma once

#include "comm/devmodel.h"
#include "router/router.h"

constexpr WORD SWR_ACOS_MAX = 4;
constexpr WORD SWR_ACOS_LPORTS = 13;
constexpr WORD SWR_ACOS_NAMED_OUTPUTS = 98;

struct SWR_ACOS_CTRL {
    LPORT mpk_logical_port;  // 13 none
    LPORT acos_logical_port; // 13 none
    MEMIDX router_index;
    WORD iplist_handle; // 8 none
    BOOL tx_longname;
};

extern SWR_ACOS_CTRL swr_acos_ctrl[SWR_ACOS_MAX];
// The named bus output at table position i (0-97) with its level and output number; null (and
// level and output -1) past the end.
const char *swr_acos_output_name(WORD i, int16_t *level, int16_t *output);

BOOL swr_acos_register();
BOOL swr_acos_init();
BOOL swr_acos_setup(LPORT lport, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL swr_acos_remove(LPORT port, DEVIDX device_index, BOOL last_device);
BOOL swr_acos_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// The ACOS link's calls, each with the ACOS logical port.
void swr_acos_get_next_input(LPORT port, BOOL next, BOOL *longname, WORD *input_no);
void swr_acos_get_next_output(LPORT port, int16_t *level_no, int16_t *output_no,
                              WORD *next_output_no);
void swr_acos_input_name_update(LPORT port, WORD longname, WORD input_no, const BYTE *name);
void swr_acos_crosspoint_status_update(LPORT port, WORD level, WORD dst, WORD src);
// Fills the ACOS link's receiver slots.
void swr_acos_bind();
