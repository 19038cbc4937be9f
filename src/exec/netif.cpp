// The host's network interface table: the network settings fill it and register the real
// slot look-up and interface set-up; the routing table is read from a file whose path can be
// changed; without the hooks interface set-up is recorded rather than applied.
#include "exec/netif.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/report.h"
#include "util/parse.h"

IFINFO ifinfo[MAX_IFINFO];
int tcpip_configure_count;
IFINFO tcpip_configure_last;
const char *tcpip_route_path = "/proc/net/route";
netif_hook_table netif_hooks;

char *comtcpip_ethname2(WORD ethno, char *buffer, WORD buflen) {
    if (ethno > 3) {
        report_error(ERR_FATAL, "");
        return buffer;
    }
    if (buflen)
        snprintf(buffer, buflen, "eth%u", static_cast<unsigned>(ethno));
    return buffer;
}

int32_t comm_tcpip_get_ethname(int netno, char *name, WORD namelen) {
    return netif_hooks.get_ethname ? netif_hooks.get_ethname(netno, name, namelen) : -1;
}

int32_t TCPIP_ConfigureIP(const IFINFO *ptr) {
    if (netif_hooks.configure_ip)
        return netif_hooks.configure_ip(ptr);
    tcpip_configure_last = *ptr;
    tcpip_configure_count++;
    return 0;
}

BOOL TCPIP_getGatewayIP(in_addr_t *gw, char *defname, int deflen) {
    FILE *fp = fopen(tcpip_route_path, "r");
    if (!fp)
        return FALSE;
    BOOL found = FALSE;
    char line[256];
    while (!found && fgets(line, sizeof line, fp)) {
        char iface[64], dest[16], gate[16];
        if (sscanf(line, "%63s %15s %15s", iface, dest, gate) != 3)
            continue;
        if (strcmp(dest, "00000000") != 0 || strcmp(gate, "00000000") == 0)
            continue;
        uint32_t value;
        if (!parse_number_as<uint32_t>(gate, 16, 0, UINT32_MAX, &value, nullptr))
            continue;
        // The kernel prints the address as the 32-bit word it stores, already in network
        // order, so the value read back is that word unchanged.
        *gw = static_cast<in_addr_t>(value);
        if (defname && deflen > 0)
            snprintf(defname, deflen, "%s", iface);
        found = TRUE;
    }
    fclose(fp);
    return found;
}
