// The real-time-kernel service layer on Linux. Debug names live in the port layer's handle
// records; the timer callback becomes the SIGUSR1 handler; device handles of the TCP/IP
// set-up are records of the network interface table; the remaining kernel calls are inert.
#include "exec/ets.h"

#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "exec/netif.h"
#include "exec/report.h"
#include "log/logger.h"

constexpr size_t DEBUG_NAME_CHARS = 199;
constexpr size_t DEVICE_NAME_MAX = 50;

VSB_VARS_ex VsbVars_linux;
// One per thread: the unit network, the global network's tasks and the accept threads ask for
// an interface's address at the same time, each reading the copy it was handed.
static thread_local EK_TCPIPCFG_ex EK_tcpipcfg;
int current_os_version = -1;
const char *os_issue_path = "/etc/issue";

static std::atomic<ETS_CALLBACK> user_signal_callback;

DWORD EtsGetThreadId(HANDLE hThread) {
    return static_cast<DWORD>(hThread);
}

DWORD EtsSetDebugName(HANDLE hObject, const char *pName) {
    WIN32_HANDLE *rec = get_handle_info(hObject);
    if (rec)
        snprintf(rec->name_prt, DEBUG_NAME_CHARS + 1, "%s", pName ? pName : "");
    return TRUE;
}

DWORD EtsSetCritSecDebugName(CRITICAL_SECTION *pCritSec, const char *pName) {
    return EtsSetDebugName(*pCritSec, pName);
}

DWORD EtsGetDebugName_ex(HANDLE hObject, char *pNameBuf, DWORD lenNameBuf) {
    if (!pNameBuf || lenNameBuf == 0)
        return 0;
    WIN32_HANDLE *rec = get_handle_info(hObject);
    snprintf(pNameBuf, lenNameBuf, "%s", rec ? rec->name_prt : "");
    return 0;
}

void exec_set_cs_debug_name(CRITICAL_SECTION *cs, const char *cfile, int line) {
    char name[DEBUG_NAME_CHARS + 1];
    snprintf(name, sizeof name, "%.*s-%d", 190, cfile, line);
    EtsSetCritSecDebugName(cs, name);
}

static void user_signal_handler(int sig) {
    ETS_CALLBACK callback = user_signal_callback.load();
    if (callback)
        callback(sig, nullptr);
}

BOOL EtsRegisterCallback(DWORD, ETS_CALLBACK pCallback, DWORD, BOOL bAdd) {
    if (bAdd == ETS_CB_DELETE) {
        user_signal_callback.store(nullptr);
        return TRUE;
    }
    if (bAdd != ETS_CB_ADD)
        return report_error(ERR_FATAL, "");
    user_signal_callback.store(pCallback);
    struct sigaction action = {};
    action.sa_handler = user_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR1, &action, nullptr) != 0)
        return FALSE;
    return TRUE;
}

DWORD EtsGetTimerPeriodEx() {
    return 4000;
}
void EtsSetTimerPeriodEx(DWORD) {}

VSB_VARS_ex *EtsGetVsbVarsPointer_ex() {
    return &VsbVars_linux;
}
EK_TCPIPCFG_ex *EtsCustomGetTCPIPCfg_ex(EK_TCPIPCFG_ex *tp) {
    return tp;
}

int EtsPCIFindDevice_ex(WORD deviceID, WORD vendorID, WORD index, EK_PCIDEVICE_ex *) {
    if (deviceID >= MAX_IFINFO || index != 0 || (deviceID == 0xFFFF && vendorID == 0xFFFF))
        return FALSE;
    return ifinfo[deviceID].name[0] != 0;
}

// Device names end in their number ("NET1"): only the trailing digits count, and only
// the interfaces 0 to 3 exist, so any other name finds none.
static int device_number(const char *name) {
    size_t len = strnlen(name, DEVICE_NAME_MAX + 1);
    if (len > DEVICE_NAME_MAX)
        return -1;
    size_t first = len;
    while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9')
        first--;
    if (first == len)
        return -1;
    int number = 0;
    for (size_t i = first; i < len; i++) {
        number = number * 10 + (name[i] - '0');
        if (number >= MAX_IFINFO)
            return -1;
    }
    return number;
}

DEVHANDLE EtsTCPGetDeviceHandle_ex(const char *pDeviceName) {
    if (!pDeviceName)
        return nullptr;
    int number = device_number(pDeviceName);
    if (number < 0)
        return nullptr;
    char ethname[64];
    comtcpip_ethname2(static_cast<WORD>(number), ethname, sizeof ethname);
    comm_tcpip_get_ethname(number + 1, ethname, sizeof ethname);
    size_t len = strlen(ethname);
    for (IFINFO &rec : ifinfo)
        if (strncmp(rec.name, ethname, len) == 0)
            return &rec;
    return nullptr;
}

EK_TCPIPCFG_ex *EtsTCPGetDeviceCfg_ex(DEVHANDLE hDevice) {
    if (!hDevice)
        return nullptr;
    EK_tcpipcfg.nwIPAddress = hDevice->ip_addr;
    EK_tcpipcfg.nwSubnetMask = hDevice->net_mask;
    return &EK_tcpipcfg;
}

int EtsTCPConfigureDevice_ex(DEVHANDLE hDevice, const EK_TCPIPCFG_ex *pTCPCfg, void *) {
    if (!hDevice || !pTCPCfg)
        return -1;
    if (hDevice->ip_addr == pTCPCfg->nwIPAddress && hDevice->net_mask == pTCPCfg->nwSubnetMask)
        return 0;
    hDevice->ip_addr = pTCPCfg->nwIPAddress;
    hDevice->net_mask = pTCPCfg->nwSubnetMask;
    return TCPIP_ConfigureIP(hDevice);
}

void EtsTCPGetStackCfg_ex(EK_TCPSTACKCFG_ex *, EK_TCPDNSCFG_ex *, EK_TCPGATEWAYCFG_ex *gwCfg) {
    in_addr_t gateway;
    if (gwCfg && TCPIP_getGatewayIP(&gateway, nullptr, 0))
        gwCfg->nwGatewayIPAddress = gateway;
}

void EtsTCPSetStackCfg_ex(const EK_TCPSTACKCFG_ex *, const EK_TCPDNSCFG_ex *,
                          const EK_TCPGATEWAYCFG_ex *gwCfg) {
    if (!gwCfg || gwCfg->nwGatewayIPAddress == 0)
        return;
    IFINFO *rec = &ifinfo[0];
    for (IFINFO &candidate : ifinfo)
        if (candidate.default_net) {
            rec = &candidate;
            break;
        }
    DWORD gateway = ntohl(gwCfg->nwGatewayIPAddress);
    if (rec->gateway == gateway)
        return;
    rec->gateway = gateway;
    TCPIP_ConfigureIP(rec);
}

void EtsGetMemoryStats_ex(ETSMEMORYSTATS *lpms) {
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    lpms->dwTotal = static_cast<DWORD>(static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * page);
    lpms->dwAvailable = static_cast<DWORD>(static_cast<uint64_t>(sysconf(_SC_AVPHYS_PAGES)) * page);
}

BOOL get_os_version() {
    static const char *const versions[] = {"Ubuntu 12.04", "Ubuntu 16.04"};
    constexpr size_t compared = 12;
    current_os_version = -1;
    FILE *fp = fopen(os_issue_path, "r");
    if (!fp)
        return FALSE;
    char text[32];
    size_t got = fread(text, 1, sizeof text, fp);
    fclose(fp);
    if (got >= compared)
        for (int i = 0; i < 2; i++)
            if (memcmp(text, versions[i], compared) == 0)
                current_os_version = i;
    return TRUE;
}

BOOL FtpStartServer(void *) {
    _report_error(ERR_SOFTWARE, "Undefined function executed", "FtpStartServer", __LINE__, FALSE,
                  FALSE);
    dbg_printf("\nIntegrated FTP server not supported under Linux ");
    return FALSE;
}

void FtpStopServer() {
    _report_error(ERR_SOFTWARE, "Undefined function executed", "FtpStopServer", __LINE__, FALSE,
                  FALSE);
    dbg_printf("\nIntegrated FTP server not supported under Linux ");
}

BOOL EtsSaveInterruptHandler(DWORD, void *) {
    return FALSE;
}
BOOL EtsRestoreInterruptHandler(DWORD, void *) {
    return FALSE;
}
void EtsSetISRPriority(DWORD) {}
void EtsClearISRPriority(DWORD) {}
void EtsPicEOI(DWORD) {}
void EtsDumpThreads(int (*)(const char *, ...)) {}
SnCommand __p_snmp_SnGetCurrentCommand() {
    return 0;
}
SnCommand __p_snmp_snRegisterMibGroup(void *) {
    return 0;
}
SnCommand __p_snmp_snUnregisterMibGroup(void *) {
    return 0;
}
