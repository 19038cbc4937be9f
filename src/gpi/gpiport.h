// The GPI port model: GPI channels 0-10239 mapped onto 14 GPI ports of four board kinds, the
// DG, DT and GN records, the configuration events and the pass that applies them, the reads and
// output dispatch to the board layers, the channels' dependency lists, input names and the
// registry of defined inputs.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "memory/array.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"
#include "router/router.h"
#include "statdev/record.h"

// ---- Limits ----
constexpr WORD MAX_GPI_PORT = 14;    // GPI ports 0-13; 14 = no port
constexpr WORD INDEX_5911_PORT = 13; // the networked 5911 boards
constexpr WORD MAX_GPI_IO = 10240;   // channels; 10240 = no base address
constexpr WORD MAX_5910_IO = 6144;   // channels of all 5910 ports
constexpr WORD MAX_5911_IO = 4096;
constexpr WORD DIO5911_DEFAULT_BASE_ADDRESS = MAX_5910_IO;
constexpr WORD GPI_NO_LPORT = 14;
constexpr DWORD GPIPORT_CHANGE_TIMEOUT = 15000; // ms an unapplied event kind is kept
constexpr DWORD GPIPORT_IDLE_TIMEOUT = 10000;   // ms of quiet before the pass gives up waiting
constexpr WORD GPIPORT_MAX_LIST = 14;           // entries of a DG or DT record
constexpr int GPIPORT_DEBUG_FLAG = 1 * 16 + 15; // "F - GPIPORT debug"
constexpr int MESSAGE_PROCESS_FLAG = 1;         // "1 - message process"

enum GPIPORTTYPE : DWORD {
    GPIPORTTYPE_UNKNOWN = 0,
    GPIPORTTYPE_GPI = 1,
    GPIPORTTYPE_5910 = 2,
    GPIPORTTYPE_5910V = 3,
    GPIPORTTYPE_5911 = 4,
    GPIPORTTYPE_QRRPP = 5,
    GPIPORTTYPE_OTHER = 6
};

// Event kinds: DR (GPIPEVT_DR, router model), OC (GPIPEVT_OC, output control) and SD
// (GPIPEVT_SD, status devices) are the posting layers' own constants.
typedef WORD GPIPORTEVENT;
constexpr WORD GPIPEVT_DG = 1;
constexpr WORD GPIPEVT_DT = 2;
constexpr WORD GPIPEVT_IV = 5;
constexpr WORD GPIPEVT_EVL = 6;
constexpr WORD GPIPEVT_CFG = 7;
constexpr WORD NUM_GPIPEVT = 8;
static_assert(GPIPEVT_DR == 0 && GPIPEVT_OC == 3 && GPIPEVT_SD == 4);
constexpr DWORD GPIPEVTFLG_DR = 0x01, GPIPEVTFLG_DG = 0x02, GPIPEVTFLG_DT = 0x04,
                GPIPEVTFLG_OC = 0x08, GPIPEVTFLG_SD = 0x10;

enum MSGEVT : WORD { ME_IDLE = 0, ME_RXD = 1, ME_DONE = 2 };
enum MSGSTS : WORD { MS_IDLE = 0, MS_FALSE = 1, MS_TRUE = 2 };

struct GPIPORT {
    GPIPORTTYPE type;
    DWORD event;          // GPIPEVTFLG_ bits of the kinds received
    LPORT logical_port;   // 14 = none
    int16_t base_address; // 10240 = none
};

struct GPIPORT_INPUT {
    GPIPORTTYPE port_type; // 0 when no port owns the channel
    PPORT physical_port;   // 14 = none
};

struct GPIPORT_DEFINED_INPUTS {
    WORD port;
    WORD port_offset;
    WORD model;
    BOOL virtual_device;
};

// One board layer's port list: entries (GPI port << 16 | base), a count and the ports listed.
struct GPIPORT_LIST {
    DWORD entry[MAX_GPI_PORT];
    WORD put;
    WORD bitmap;
};

extern GPIPORT gpiport_ctrl[MAX_GPI_PORT];
extern GPIPORT_LIST port_list_5910, port_list_5911, port_list_qrrpp;
extern MSGEVT gpiport_dg_rxd, gpiport_dt_rxd, gpiport_iv_rxd;
extern MSGSTS gpiport_dg_sts, gpiport_dt_sts;
extern BOOL gpiport_events_finished, gpiport_events_finished_copy;

// ---- Start-up ----
BOOL gpiport_init();
void gpiport_setup(); // nothing

// ---- Records (bodies after the code) ----
BOOL gpiport_port_create(char *record, WORD *length, WORD content_length, WORD source,
                         WORD priority);
BOOL gpiport_device_type(char *record, WORD *length, WORD content_length, WORD source,
                         WORD priority);
BOOL gpiport_input_name_define(char *record, WORD *length, WORD content_length, WORD source,
                               WORD priority);

// ---- Events and the configuration pass ----
// Queues a configuration event; a kind above 7 or a port above 13 is refused with a warning.
void gpiport_event(WORD event, BOOL create, DWORD info1, DWORD info2, DWORD info3, DWORD info4);
void gpiport_setup_reset();
GPIPORTTYPE _gpiport_type_update(WORD port, GPIPORTEVENT event, GPIPORTTYPE current,
                                 GPIPORTTYPE proposed, const char *function, int line);
#define gpiport_type_update(p, e, c, n) _gpiport_type_update(p, e, c, n, __func__, __LINE__)
// TRUE while the GPI set-up is not finished.
BOOL gpiport_configure();
// The pass's branch counters, shown on the debug pages (registered by name in gpi_bind).
constexpr size_t GPIPORT_DEBUG_EVENTS = 256;
extern BYTE gpiport_debug_event[GPIPORT_DEBUG_EVENTS];
// Number of queued events of a kind (tests and the debug pages).
WORD gpiport_event_pending(WORD event);
WORD get_5910gpio_model(WORD port);
void gpiport_setup_wait_start();
void gpiport_setup_wait_end();
void gpiport_setup_wait();
BOOL gpiport_setup_wait_in_progress();
void gpiport_uip_register();
void gpiport_input_map();
// The owner of a channel as the current map says (a consistent copy; 0/14 above 10239).
GPIPORT_INPUT gpiport_input_owner(WORD channel);

// ---- Reads (tooidx/tootype: the tally output object reading) ----
BOOL gpiport_input_read(WORD channel, DWORD tooidx, BYTE tootype);
BOOL gpiport_input_read2(WORD channel);
uint64_t gpiport_input_change_flag_read(WORD channel, WORD length, WORD hi_to_low,
                                        WORD user_bit_number, DWORD tooidx, BYTE tootype);
WORD gpiport_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus, DWORD tooidx,
                               BYTE tootype);
WORD gpiport_input_mixer_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                    WORD hi_to_low, WORD offset, const char *cascade, DWORD tooidx,
                                    BYTE tootype);
WORD gpiport_input_select_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                     WORD hi_to_low, WORD offset, WORD user_bit_number,
                                     const char *cascade, DWORD tooidx, BYTE tootype);
void gpiport_input_status_reset(WORD channel, WORD length, DWORD tooidx, BYTE tootype);
// The channel of a port's GPI address (the port's base added; the address alone without one).
WORD gpiport_input_channel(WORD port, WORD address);

// ---- Output dispatch and input reports ----
// The set-up of a GPI output's record: its address must be of its model's form, and an output
// whose port already has its kind goes on it (the configuration pass does the others). FALSE
// refuses the record.
BOOL gpiport_output_setup(LPORT lport, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                          const char *format, WORD model, DEVIDX device, BOOL first);
// A deleted 5910 output leaves its port and is destroyed (later, by the port's task, when it is
// on one); a networked output is left to the 5911 layer's output removal.
BOOL gpiport_output_remove(LPORT lport, DEVIDX device, BOOL last);
// An output device whose board layer destroys it later, on its own task, gives up its address
// and name now, so that a record defining the output again meanwhile makes a new device.
void gpiport_output_leaving(SDVIDX device);
BOOL gpiport_output_update(LPORT lport, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                           const char *format, WORD model, DEVIDX device, BOOL first);
void gpiport_evaluation_request(WORD display_type, WORD sd_type, PPORT pport, SDVIDX device);
BOOL _gpiport_change_post(SDVIDX device, const char *file, int line);
#define gpiport_change_post(d) _gpiport_change_post(d, __FILE__, __LINE__)
void gpiport_gpi_update_request(WORD port, WORD address, BOOL state);

// ---- Dependency lists ----
MEMIDX gpiport_gpi_input_tally_queue(WORD channel, DWORD tooindex, BYTE tootype);
BOOL gpiport_gpi_input_tally_object_queued(WORD channel, DWORD tooindex, BYTE tootype);
void gpiport_gpi_input_tally_queue_shift(WORD channel);
BOOL gpiport_gpi_input_tally_next(WORD list, WORD channel, MEMIDX qindex, MEMIDX *next,
                                  DWORD *tooindex, BYTE *tootype);
BOOL gpiport_gpi_input_tally_iterate_next(WORD channel, MEMIDX qindex, MEMIDX *next,
                                          DWORD *tooindex, BYTE *tootype);
BOOL gpiport_gpi_input_tally_update_next(WORD channel, MEMIDX qindex, MEMIDX *next, DWORD *tooindex,
                                         BYTE *tootype);
MEMIDX gpiport_tally_dump(WORD list, WORD channel, MEMIDX qindex, char *text, WORD length);
MEMIDX gpiport_tally_iterate_dump(WORD channel, MEMIDX qindex, char *text, WORD length);
MEMIDX gpiport_tally_update_dump(WORD channel, MEMIDX qindex, char *text, WORD length);
void gpiport_tally_queue_test(const char *text, WORD channel, int line);
void gpiport_tally_queues_clear(); // start-up: every list empty
// Installs the reads and lists into the tally engine's GPI slots.
void gpiport_tally_bind();

// ---- Input names and defined inputs ----
void gpiport_input_name_init();
WORD build_gpi_input_name_report(char *buffer, WORD size, const char *address, const char *name);
void wapi_gpi_input_name_transmit(BYTE slot, WORD mtype);
void gpiport_gpi_input_init();
void gpiport_input_defined(WORD port, WORD port_offset, WORD channel, WORD model,
                           BOOL virtual_device);
void gpiport_input_block_defined(WORD port, WORD port_offset, WORD channel, WORD count, WORD model,
                                 BOOL virtual_device);
BOOL gpiport_gpi_inputs_next(WORD *port, WORD *port_offset, WORD *channel, WORD *model,
                             BOOL *virtual_device, MEMIDX *position, BOOL *first);
WORD gpiport_input_name_count();

// ---- The later board layers (5911 boards, remote panel bus), reached through slots ----
// Each slot starts at a default that counts its call and answers TRUE (reads answer 0).
struct GPI_BOARD_HOOKS {
    BOOL (*dio5911_inputs_setup)(WORD count, DWORD *entries);
    BOOL (*qrrpp_inputs_setup)(WORD count, DWORD *entries);
    BOOL (*dio5911_port_setup)(WORD base, BOOL tcp);
    BOOL (*dio5911_device_setup)(SDVIDX device, BOOL tcp);
    BOOL (*dio5911_output_setup)(SDVIDX device);
    void (*dio5911_port_register)();
    BOOL (*qrrpp_device_setup)(PPORT pport, DWORD serial, WORD base);
    BOOL (*qrrpp_output_setup)(LPORT lport, SDVIDX device);
    BOOL (*qrrpp_output_remove)(LPORT lport, SDVIDX device);
    BOOL (*qrrpp_output_update)(PPORT pport, SDVIDX device);
    BOOL (*dio5911_output_update)(SDVIDX device);
    BOOL (*dio5911_output_status_update)(SDVIDX device, BOOL force);
    void (*dio5911_evaluation_request)(WORD display_type, WORD sd_type, PPORT pport, SDVIDX device);
    void (*qrrpp_evaluation_request)(WORD display_type, WORD sd_type, PPORT pport, SDVIDX device);
    // Reads of the 5911 layer [0] and the remote panel bus [1].
    BOOL (*input_read[2])(WORD channel);
    BOOL (*input_change_flag_read[2])(WORD channel, WORD hi_to_low, WORD user_bit);
    WORD (*input_toggle_read[2])(WORD channel, WORD hi_to_low, WORD modulus);
    WORD(*input_mixer_group_read[2])
    (char *dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low, WORD offset,
     const char *cascade);
    WORD(*input_select_group_read[2])
    (char *dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low, WORD offset,
     WORD user_bit, const char *cascade);
    void (*input_status_reset[2])(WORD channel, WORD length);
};
extern GPI_BOARD_HOOKS gpi_board_hooks;
// Calls the default slots took, by slot name ("dio5911_inputs_setup" ...).
int gpi_board_default_calls(const char *slot);
void gpi_board_hooks_defaults();
// Every empty slot gets its default (start-up; slots a layer filled stay).
void gpi_board_hooks_fill();
