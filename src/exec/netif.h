// The host's network interface table and the few interface calls the kernel service layer
// needs: interface names, the default route, and interface set-up. The network settings of
// the comm layer fill the table and register the real network-slot look-up and interface
// set-up through netif_hooks; until then no slot is assigned and set-up is only recorded, so
// that nothing here ever changes the host's network.
#pragma once

#include <netinet/in.h>

#include "port/wintypes.h"

constexpr int MAX_IFINFO = 4;

// One network interface of the host, numbered by its name "eth0" to "eth3".
typedef struct ifinfo_tag {
    WORD PCIslot;
    DWORD ip_addr; // network byte order
    DWORD vip_addr;
    DWORD net_mask;
    DWORD vnet_mask;
    DWORD gateway; // host byte order
    char name[64]; // empty when the interface is absent
    BYTE mac_addr[6];
    BOOL default_net; // carries the default route
    BOOL updated;
} IFINFO;

extern IFINFO ifinfo[MAX_IFINFO];

// Copies "eth<ethno>" into buffer (bounded by buflen) and returns buffer; ethno above 3 is
// fatal.
char *comtcpip_ethname2(WORD ethno, char *buffer, WORD buflen);
// The interface number assigned to network "NET<netno>", its name copied into name;
// -1 (name unchanged) when none is assigned, always so until the hook is registered.
int32_t comm_tcpip_get_ethname(int netno, char *name, WORD namelen);

// Applies a record's address, mask and gateway (each when not 0) to its interface. Until the
// hook is registered the request is only recorded (count and copy of the last record);
// returns 0.
int32_t TCPIP_ConfigureIP(const IFINFO *ptr);
extern int tcpip_configure_count;
extern IFINFO tcpip_configure_last;

// The first default route with a non-zero gateway in the routing table: its gateway
// (network byte order) into gw and its interface name into defname (bounded by deflen, when
// given). FALSE, gw untouched, when there is none or the table cannot be read.
BOOL TCPIP_getGatewayIP(in_addr_t *gw, char *defname, int deflen);
// The real forms, registered by the network settings at start-up.
struct netif_hook_table {
    int32_t (*get_ethname)(int netno, char *name, WORD namelen);
    int32_t (*configure_ip)(const IFINFO *ptr);
};
extern netif_hook_table netif_hooks;

// The routing table TCPIP_getGatewayIP reads; a test can point it elsewhere.
extern const char *tcpip_route_path;
