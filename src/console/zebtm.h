// The TM port: a TCP server on 10013 for TM clients, which register with a number and then get
// the reports of the status devices bound to that number, set and query router outputs, ask
// for one device's report, and send records. Owns the 16 client slots and the device-model row
// RM_ZEBTM's handlers.
#pragma once

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "port/wintypes.h"
#include "tally/exp.h"

constexpr WORD TMPORT_PORT = 10013;
constexpr WORD TMPORT_SLOTS = 16;
constexpr WORD TMPORT_MESSAGE_SIZE = 1000;
constexpr DWORD TMPORT_RX_TIMEOUT_MS = 15000;  // a silent connection is closed
constexpr DWORD TMPORT_REG_TIMEOUT_MS = 30000; // for its registration
constexpr WORD TMPORT_CLIENT_DIGITS = 9;       // a client number's digits at most
constexpr WORD TMPORT_BOUND = 85;              // driver word 0 of a bound device

// Driver information words of a TM status device.
enum : WORD {
    TMW_VALID = 0,  // TMPORT_BOUND while bound; 0xFFFF after removal
    TMW_LPORT = 1,  // the logical port given at set-up
    TMW_SLOT = 2,   // the slot it is bound to
    TMW_CLIENT = 5, // the client number
    TMW_QUEUED = 6, // 1 while in the slot's list
};

extern const UNIT_SDV zebtm_unit;

// Start-up: locks, slots, and the server opened on 10013.
void TmPortInit();
// The locks and cleared slots without the server.
void zebtm_init();
// Every slot free: no client, no connection, no bound device (the devices wait again).
void TmPortClear();
void TmPortStart();
// Closes the server and every connection; the slots are cleared.
void TmPortStop();
void TmPortCallback(WORD handle, WORD event);
// Sends the bytes unchanged; handle 0xFFFF: nothing, COMERR_OK.
COMERR TmPortSendMessage(WORD handle, const BYTE *message, WORD length, WORD timeout);

// The row's handlers: binding a device to the slot of the client its IP address field names,
// or, while that client is not registered, keeping it until the client's registration binds it
// (a deregistration makes its devices wait again); unbinding it (at once, whether its slot is
// live or not, and whether it is bound or waits); and the change function of a full
// evaluation.
BOOL ZebTmPortStatdevSetup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                           WORD ipport1, WORD ipport2, const char *format, WORD model,
                           DEVIDX statdev_index, BOOL first_device);
BOOL TmPortStatdevRemove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
void TmPortStatdevChangeFnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// The port-name handler: port "ZEBTM~<client>" and socket "ZEBTM:<client>"; always TRUE.
BOOL TmPortStatdevPortName(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                           char *port_name, WORD port_size, const char *default_port_name);
void zebtm_change_post(SDVIDX statdev_index);
// Fills row RM_ZEBTM; before comm_hdlr_init.
void zebtm_bind();

// For tests and the debug page: the slot registered as client, TMPORT_SLOTS when none; the
// devices bound to a slot.
WORD TmPortClientSlot(DWORD client);
WORD TmPortBoundCount(WORD slot);
// Whether the slot serves a connection.
BOOL TmPortSlotLive(WORD slot);
// The message handling of a slot's task on bytes read from its connection; fresh starts a new
// message. For the fuzz target and tests.
void TmPortReceiveBlock(WORD slot, const BYTE *block, WORD size, BOOL fresh);
// The registration reader on bytes from a connection of none (fresh: a new connection); TRUE
// while it still waits for a registration. A slot it chooses gets no task.
BOOL TmPortRegistrationReceive(const BYTE *block, WORD size, BOOL fresh);
void TmPortPrintMessage(WORD handle, const char *direction, const BYTE *message, WORD length);
void dump_tmport();
