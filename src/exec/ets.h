// The real-time-kernel service layer: the kernel calls the program was written against,
// answered on Linux. Debug names of handles, the SIGUSR1 callback, the network-interface
// and memory calls and the host's version do real work; the rest answer inertly.
#pragma once

#include "port/win32.h"
#include "port/wintypes.h"

// Names of handles and critical sections (199 characters kept).
DWORD EtsGetThreadId(HANDLE hThread); // a thread's handle is its id
DWORD EtsSetDebugName(HANDLE hObject, const char *pName);
DWORD EtsSetCritSecDebugName(CRITICAL_SECTION *pCritSec, const char *pName);
DWORD EtsGetDebugName_ex(HANDLE hObject, char *pNameBuf, DWORD lenNameBuf); // returns 0
#define EtsGetDebugName EtsGetDebugName_ex
// Names a critical section "<file>-<line>" (at most 190 characters of the file).
void exec_set_cs_debug_name(CRITICAL_SECTION *cs, const char *cfile, int line);
// Creates a critical section at its lock level, named after the place that creates it.
#define _CS_INITIALIZE(name, lock_order)                                                           \
    do {                                                                                           \
        InitializeCriticalSection(&(name), lock_order);                                            \
        exec_set_cs_debug_name(&(name), __FILE__, __LINE__);                                       \
    } while (0)

// The clock callback, bound to the user signal SIGUSR1.
constexpr DWORD ETS_CB_TIMER = 0x8001;
constexpr BOOL ETS_CB_ADD = 1;
constexpr BOOL ETS_CB_DELETE = 0;
constexpr int ETS_CB_CONTINUE = 1;
typedef int (*ETS_CALLBACK)(int r, void *dmy);
// ETS_CB_ADD installs the callback as the SIGUSR1 handler; another action than
// ETS_CB_ADD or ETS_CB_DELETE is fatal.
BOOL EtsRegisterCallback(DWORD Type, ETS_CALLBACK pCallback, DWORD ulOpaque, BOOL bAdd);
DWORD EtsGetTimerPeriodEx(); // 4000
void EtsSetTimerPeriodEx(DWORD period);

// Kernel variables and TCP/IP configuration records.
struct VSB_VARS_ex {
    DWORD TCPIPIPGateway;
};
struct EK_TCPIPCFG_ex {
    DWORD nwIPAddress;
    DWORD nwSubnetMask;
    DWORD DelayBringingUp;
    char HostName[64];
    char DomainName[256];
    BYTE EthernetAddress[6];
};
struct EK_TCPSTACKCFG_ex {
    DWORD length;
    DWORD NumSockets;
    DWORD NumNetworkDevices;
    DWORD RoutingEnabled;
};
struct EK_TCPDNSCFG_ex {
    DWORD nwDNSServerIPAddress;
    DWORD DNSRetries;
    DWORD DNSRetryWait;
};
// The address of one record of the network interface table, or none.
typedef struct ifinfo_tag *DEVHANDLE;
struct EK_TCPGATEWAYCFG_ex {
    DWORD nwGatewayIPAddress; // network byte order
    DEVHANDLE DeviceHandle;
};
struct EK_PCIDEVICE_ex {
    BYTE bus;
    BYTE device;
    BYTE function;
    BYTE carryFlag;
    uint64_t result;
    WORD returnCode;
};
typedef struct tagETSMEMORYSTATS {
    DWORD dwTotal;
    DWORD dwInitAvailable;
    DWORD dwAppAvailable;
    DWORD dwAvailable;
    DWORD dwContiguous;
    DWORD dwHeapAvail;
    DWORD dwHeapContig;
} ETSMEMORYSTATS;

extern VSB_VARS_ex VsbVars_linux;
VSB_VARS_ex *EtsGetVsbVarsPointer_ex();
#define EtsGetVsbVarsPointer EtsGetVsbVarsPointer_ex
EK_TCPIPCFG_ex *EtsCustomGetTCPIPCfg_ex(EK_TCPIPCFG_ex *tp); // tp unchanged
#define EtsCustomGetTCPIPCfg EtsCustomGetTCPIPCfg_ex

// TRUE when interface deviceID (0 to 3) has a name, index is 0 and the ids are not both
// 0xFFFF; pDev is not filled.
int EtsPCIFindDevice_ex(WORD deviceID, WORD vendorID, WORD index, EK_PCIDEVICE_ex *pDev);
#define EtsPCIFindDevice EtsPCIFindDevice_ex
// The interface record of a device name ending in its number 0 to 3 ("NET1"), or none.
DEVHANDLE EtsTCPGetDeviceHandle_ex(const char *pDeviceName);
#define EtsTCPGetDeviceHandle EtsTCPGetDeviceHandle_ex
// The record's address and mask in one shared record that the next call overwrites.
EK_TCPIPCFG_ex *EtsTCPGetDeviceCfg_ex(DEVHANDLE hDevice);
#define EtsTCPGetDeviceCfg EtsTCPGetDeviceCfg_ex
// Applies a new address and mask to the interface; 0 when nothing changed.
int EtsTCPConfigureDevice_ex(DEVHANDLE hDevice, const EK_TCPIPCFG_ex *pTCPCfg, void *pExtendedInfo);
#define EtsTCPConfigureDevice EtsTCPConfigureDevice_ex
// Reads the host's default gateway into gwCfg; the other records are not written.
void EtsTCPGetStackCfg_ex(EK_TCPSTACKCFG_ex *stkCfg, EK_TCPDNSCFG_ex *dnsCfg,
                          EK_TCPGATEWAYCFG_ex *gwCfg);
#define EtsTCPGetStackCfg EtsTCPGetStackCfg_ex
// Applies a new default gateway to the default network's interface when it changed.
void EtsTCPSetStackCfg_ex(const EK_TCPSTACKCFG_ex *stkCfg, const EK_TCPDNSCFG_ex *dnsCfg,
                          const EK_TCPGATEWAYCFG_ex *gwCfg);
#define EtsTCPSetStackCfg EtsTCPSetStackCfg_ex
// Total and available physical memory in bytes (cut to 32 bits); other fields untouched.
void EtsGetMemoryStats_ex(ETSMEMORYSTATS *lpms);
#define EtsGetMemoryStats EtsGetMemoryStats_ex

// The host's operating-system version: -1 unknown, 0 "Ubuntu 12.04", 1 "Ubuntu 16.04".
extern int current_os_version;
// The file get_os_version reads; a test can point it elsewhere.
extern const char *os_issue_path;
BOOL get_os_version(); // FALSE when the file cannot be opened

// The kernel's built-in FTP server does not exist here: both report and do nothing.
BOOL FtpStartServer(void *pFtpCfg); // FALSE
void FtpStopServer();

// Inert kernel calls, kept because drivers call them.
BOOL EtsSaveInterruptHandler(DWORD IntNumber, void *pSaveArea);    // FALSE
BOOL EtsRestoreInterruptHandler(DWORD IntNumber, void *pSaveArea); // FALSE
void EtsSetISRPriority(DWORD hardwareIRQNum);
void EtsClearISRPriority(DWORD hardwareIRQNum);
void EtsPicEOI(DWORD hardwareIRQNum);
void EtsDumpThreads(int (*pUserPrintfFunc)(const char *, ...));
typedef int SnCommand;
SnCommand __p_snmp_SnGetCurrentCommand();
SnCommand __p_snmp_snRegisterMibGroup(void *group);
SnCommand __p_snmp_snUnregisterMibGroup(void *group);
