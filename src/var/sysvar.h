// System variables: public variables named "_SYSVAR_..." whose writes are commands to the
// subsystem that owns them, and their "_READVAR_..." read-backs. Owns the table of names and
// codes, its handler slots (each owner fills its own at start-up), the dispatch of a written
// value, and the small operations that read, store and build system-variable values.
#pragma once

#include <cstdint>

#include "log/logger.h"
#include "port/wintypes.h"

enum SYSVAR_TYPE : int32_t {
    SV_NULL = 0,
    SV_SMS7000A_POLLTIME = 1,
    SV_SMS7000E_POLLTIME = 2,
    SV_ZEB2200_WATCHDOG = 3,
    SV_ZEB2200_NEWFILES = 4,
    SV_ZEB2200_BOOT = 5,
    SV_ZEB2200_RDT = 6,
    SV_KOQMSG_VERSIONK = 7,
    SV_DIO5910_ENABLE = 8,
    SV_GVG4000_TABLE4 = 9,
    SV_EOS2000_CTLADDR = 10,
    SV_EOS2000_HANDSHAKE = 11,
    SV_ROUTEROC_SETUP = 12,
    SV_ROUTEROC_TAKE = 13,
    SV_XOVER_WATCHDOG = 14,
    SV_ZEBNET_TXRATE = 15,
    SV_ZEBNET_TRANSFER = 16,
    SV_ZEBNET_VARIABLE_TRANSFER = 17,
    SV_ZEBNET_RXTIMEOUT = 18,
    SV_ZEBNET_TXTIMEOUT = 19,
    SV_KOQMSG_VERSION = 20,
    SV_COMM_FORMAT = 21,
    SV_CTLFNC_VERSION = 23,
    SV_COMM_PARAMETER = 24,
    SV_COMM_NETROUTER = 25,
    SV_DEBUG_FLAG = 26,
    SV_DEBUG_FILE = 27,
    SV_DEBUG_CHANNEL = 28,
    SV_MPKDD35_CPVALUE = 29,
    SV_KALEIDO_LIST = 30,
    SV_CLOCK_FRAMEADVANCE = 31,
    SV_SMS7000_TAKEMSG = 32,
    SV_KALEIDO_PARM = 33,
    SV_ENCORE_PARM = 34,
    SV_ALTO_LIST = 35,
    SV_ALTO_VERSION = 36,
    SV_NCP_PARM = 37,
    SV_GATEWAY_LIST = 38,
    SV_WAQNET_TARGET = 39,
    SV_NV9000_PARM = 40,
    SV_NV9000L_PARM = 41,
    SV_KOQNET_PARM = 42,
    SV_COMM_SETUP = 43,
    SV_COMM_ROCTIME = 44,
    SV_COMM_PARAMETERX = 45,
    SV_COMM_FORMATX = 46,
    SV_STATDEV_PARAMETER = 47,
    SV_SMS7NDXA_POLLTIME = 48,
    SV_SMS7NDXE_POLLTIME = 49,
    SV_SMS7NDX_TAKEMSG = 50,
    SV_SMS7NDX_NAMEREQTIME = 51,
    SV_DIO5911_PARAM = 52,
    SV_QUARTZE_PARAM = 53,
    SV_HLRC_PARAM = 54,
    SV_ZEB2200_DA_DEV = 55,
    SV_KFRAME_PARM = 56,
    SV_KOQLOGS_PARM = 57,
    SV_ZEBNET_PARAMETER = 58,
    SV_KOQTSL_VERSION = 59,
    SV_ROUTER_PREFS = 61,
    SV_ZEBARG = 62,
    SV_COMM_FORMATN = 63,
    SV_COMM_PARAMETERN = 64,
    _SV_COMM_NETROUTERN = 65,
    SV_AUTO_CFG = 66,
    _SV_COMM_BASEROUTER = 67,
};
constexpr int32_t SV_MAX_CODE = 67;

// Handler of an exact row: (code, value). Of a prefix row: (code, rest of the name, value).
typedef void (*SYSVAR_HDLR1)(int32_t type, const char *cmd);
typedef void (*SYSVAR_HDLR2)(int32_t type, const char *vname_suffix, const char *cmd);

// Fills the handler slots of the row of that code; FALSE (reported) for a code no row has.
BOOL sysvar_handler_register(int32_t type, SYSVAR_HDLR1 hdlr1, SYSVAR_HDLR2 hdlr2);

// Runs the handlers of the rows that name matches: the first exact row with a handler, else
// every matching prefix row. Names not beginning "_SYSVAR" are ignored. Case is ignored.
void system_variable_execute(const char *name, const char *cmd);
// The same for the value of a "VC" record: while its handlers run, sysvar_write_source() in the
// calling thread answers the record's source (the record store's MSRC_ numbers).
void system_variable_execute_source(const char *name, const char *cmd, WORD source);
// The source of the record whose value the calling thread is dispatching; 0 (unknown) for a
// write that came from no record (an arguments file, a test).
WORD sysvar_write_source();
// Name of the first row of that code; "" when none.
const char *system_variable_name(int32_t type);
// Current value of the exact row of that code (at most buffer_size - 1 characters); 0 and the
// buffer untouched when no exact row has the code.
WORD sysvar_retreive(int32_t type, char *buffer2, WORD buffer_size);
// Writes "_READVAR_" + the row's name after "_SYSVAR_".
void sysvar_printf(int32_t type, const char *format, ...) ZEB_PRINTF(2, 3);
// Sets the variable of that code (prefix rows: prefix + suffix) and keeps it as a "VC" record.
void system_variable_store(int32_t variable_type, const char *suffix, const char *value);
// Builds "VC" name NUL str NUL in buffer2; the bytes written (0 for an unknown code).
WORD vc_message_build(int32_t msgtype, const char *str, char *buffer2, WORD buffer_length);
