// Communication results of every transport: a code in the low byte, flags above it.
#pragma once

#include "port/wintypes.h"

typedef DWORD COMERR;

constexpr COMERR COMERR_CODEMASK = 0x000000FF;
constexpr COMERR COMERR_OK = 0x00;
constexpr COMERR COMERR_NOTCPIP = 0x01;
constexpr COMERR COMERR_NOHANDLE = 0x02;
constexpr COMERR COMERR_BADCONN = 0x03;
constexpr COMERR COMERR_BADPORT = 0x04;
constexpr COMERR COMERR_IPADDRESS = 0x05;
constexpr COMERR COMERR_BADIPNUM = 0x06;
constexpr COMERR COMERR_BADNAME = 0x07;
constexpr COMERR COMERR_SOCKETCREATE = 0x08;
constexpr COMERR COMERR_SOCKETPOLL = 0x09;
constexpr COMERR COMERR_INSTALLERR = 0x0A;
constexpr COMERR COMERR_NOTHREAD = 0x0B;
constexpr COMERR COMERR_SOCKETBIND = 0x0C;
constexpr COMERR COMERR_SOCKERR = 0x0D;
constexpr COMERR COMERR_SENDERR = 0x0E;
constexpr COMERR COMERR_RCVPORT = 0x0F;
constexpr COMERR COMERR_NODNS = 0x10;
constexpr COMERR COMERR_NOGATEWAY = 0x11;
constexpr COMERR COMERR_DNSTIMEOUT = 0x12;
constexpr COMERR COMERR_DNSUNAVAIL = 0x13;
constexpr COMERR COMERR_DNSERROR = 0x14;
constexpr COMERR COMERR_HOSTNOTFOUND = 0x15;
constexpr COMERR COMERR_ROUTEUNAVAIL = 0x16;
constexpr COMERR COMERR_CONNTIMEOUT = 0x17;
constexpr COMERR COMERR_CONNREFUSED = 0x18;
constexpr COMERR COMERR_CONNFAILED = 0x19;
constexpr COMERR COMERR_RCVTIMEOUT = 0x1A;
constexpr COMERR COMERR_SNDTIMEOUT = 0x1B;
constexpr COMERR COMERR_PSNDTIMEOUT = 0x1C;
constexpr COMERR COMERR_PRCVTIMEOUT = 0x1D;
constexpr COMERR COMERR_CONNNORESTART = 0x1F;
constexpr COMERR COMERR_CONNCLOSED = 0x20;
constexpr COMERR COMERR_CONNABORT = 0x21;
constexpr COMERR COMERR_IDNOTFOUND = 0x22;
constexpr COMERR COMERR_TOOMANYNETS = 0x23;
constexpr COMERR COMERR_NOTINSTALLED = 0x24;
constexpr COMERR COMERR_PORTFATAL = 0x25;
constexpr COMERR COMERR_SELECT = 0x26;
constexpr COMERR COMERR_INTERTASK = 0x27;
constexpr COMERR COMERR_EXCEPTION = 0x28;

constexpr COMERR COMERR_OVERRUN = 0x00000100;
constexpr COMERR COMERR_BUFFER = 0x00000200;
constexpr COMERR COMERR_RXERR = 0x00000400;
constexpr COMERR COMERR_TIMEOUT = 0x00000800;
constexpr COMERR COMERR_NODATA = 0x00001000;
constexpr COMERR COMERR_DONE = 0x00002000;
constexpr COMERR COMERR_BUSY = 0x00004000;
constexpr COMERR COMERR_PERMANENT = 0x00008000;
constexpr COMERR COMERR_BADPORTNAME = 0x00010000;
constexpr COMERR COMERR_GENERAL = 0x00020000;
constexpr COMERR COMERR_SOFTWARE = 0x00040000;
constexpr COMERR COMERR_ABORT = 0x00080000;
constexpr COMERR COMERR_NOCONNECT = 0x00100000;
constexpr COMERR COMERR_BUFFERING = 0x00200000;
constexpr COMERR COMERR_AVAILABLE = 0x00400000;
constexpr COMERR COMERR_UNKNOWN = 0x00800000;
constexpr COMERR COMERR_NULL_SOCKET = 0x01000000;

// Stores errcode only while the variable still holds COMERR_OK: the first failure wins.
#define SET_ERROR_CODE(variable, errcode)                                                          \
    do {                                                                                           \
        if ((variable) == COMERR_OK)                                                               \
            (variable) = (errcode);                                                                \
    } while (0)

// The text of a code's low byte ("UKNOWN ERROR" above 37).
const char *rx_comerr_name(COMERR code);
