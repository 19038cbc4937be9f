// The global network definition file "GNDF.TXT": the peer units of the global network, the
// redundant pairs among them, whether this unit only serves, the console-link clients and a few
// console-link settings. Owns the settings record and the handler table the file feeds.
#pragma once

#include "port/wintypes.h"

// Codes of the settings (section 2), passed as the line argument of its handlers.
enum NDEF_CODE : WORD {
    NDEF_ZEBNAME = 0,
    NDEF_DIAGNOSTIC = 1,
    NDEF_FILEFILE = 2,
    NDEF_LOGDURATION = 3,
    NDEF_LOGSIZE = 4,
    NDEF_MINGCFSIZE = 5,
    NDEF_LOGFILERENCHAR = 6,
    NDEF_LOGCHECKTIME = 7,
    NDEF_GCFDEFAULTPRI = 8,
    NDEF_WAQDEFAULTPRI = 9,
    NDEF_WAQNETAUTO = 10,
};

struct NETWORK_DEF {
    DWORD LogFileSize;
    DWORD LogFileDuration;
    DWORD LogCheckTime;
    BYTE LogFileRenChar;
    DWORD MinGCFSize;
    char FileFileName[13];
    char ZebName[21];
    BOOL DiagnosticEnable;
    BOOL WaqnetAutoSetup;
    DWORD WaqCfgPriority; // whichever of the two priority keywords came last
};
extern NETWORK_DEF network_info;

// Every handler of the file: (line or code, text 1, text 2, p1, p2, p3).
typedef void (*NDF_FNC)(WORD line, char *str1, char *str2, DWORD p1, DWORD p2, DWORD p3);
constexpr int NDF_SLOTS = 3;
constexpr int NDF_SECTIONS = 5; // the last serves section 4 and every later one
struct ndfinfo {
    NDF_FNC fnc[NDF_SLOTS];
};
extern ndfinfo ndfhdl_info[NDF_SECTIONS];

// The calls a line makes directly rather than through the table: "server only", a "SERVERS"
// pair and a "CLIENTS" pair. They start with the global network's own; tests may record.
struct ndfhdl_direct_calls {
    BOOL (*setup)();
    NDF_FNC partner_define;
    NDF_FNC clnt_define;
};
extern ndfhdl_direct_calls ndfhdl_direct;

// The priority of configuration records loaded from files; "GcfDefaultPriority" sets it.
extern WORD gcf_message_default_priority;

void ndfhdl_init();
// Reads "GNDF.TXT" from the system folder and hands every definition and setting to its
// handlers. A line that fits no form of its section is reported with its section and skipped;
// the rest is read. TRUE (also when the file is missing: no global network then).
BOOL ndfhdl_execute();
// TRUE when the file, as last read, names the unit address ip (host order) in its section 1
// (a client, a pair of servers or clients, a console client).
BOOL ndfhdl_unit_named(DWORD ip);
