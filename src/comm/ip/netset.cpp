// The unit's local network settings: reading the interfaces and the default route, numbering
// the network devices, the shared tables, gateway validation, the settings queued by the
// set-up service, the interfaces file, and the direct interface set-up calls.
#include "comm/ip/netset.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "comm/ip/tcpip.h"
#include "comm/ip/udp.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/files.h"
#include "util/crc.h"
#include "util/parse.h"

WORD comtcpip_number_network_devices;
DWORD comtcpip_local_network_info[MAX_NETWORK_DEVICES][5];
BYTE comtcpip_local_network_macaddress[MAX_NETWORK_DEVICES][6];
DWORD old_ipaddress_copy[MAX_NETWORK_DEVICES];
WORD comtcpip_network_device[4];
WORD comtcpip_network_devices_selected;
char comtcpip_str_zebnet_network_device[10];
char comtcpip_str_gblnet_network_device[10];
char comtcpip_str_ndfhdl_network_device[10];
char comtcpip_str_web_network_device[10];

ZEBNETINFO zeb_netinfo;
BOOL zeb_network_info_write;
WORD zeb_network_info_write_device_no = 0xFFFF;
BOOL zeb_network_restart;
netset_hook_table netset_hooks;
std::mutex cs_netinfo;

namespace {

BOOL save2_requested;
// The interface of each network slot NET1 to NET4, -1 for none.
int slot_interface[MAX_NETWORK_DEVICES] = {-1, -1, -1, -1};

constexpr int DEBUG_FLAG_TCPIP = 0x03;
constexpr int DEBUG_FLAG_SETUP = 0x3D;

const char *const ethnames[MAX_IFINFO] = {"eth0", "eth1", "eth2", "eth3"};

BOOL installed() {
    return TCPIP_installed;
}

// Dotted text of a host-order address.
std::string dotted(DWORD address) {
    char text[16];
    TCPIP_ntoa(address, text, sizeof text);
    return text;
}

// The virtual address and mask (network order) of the interface's alias ("eth0:1") in the
// interfaces file the unit wrote; FALSE when the file has none. A unit started without its
// alias (a standby restarted, the machine's own set-up not run) still knows the address it
// must raise at a takeover.
BOOL interfaces_file_alias(const char *iface, DWORD *address, DWORD *mask) {
    char path[1024];
    fileuser_path_translate(path, sizeof path, NETSET_INTERFACES_FILE);
    FILE *fp = path[0] ? fopen(path, "r") : nullptr;
    if (!fp)
        return FALSE;
    std::string alias = std::string(iface) + ":1";
    bool in_alias = false;
    DWORD addr = 0, netmask = 0;
    char line[256];
    while (fgets(line, sizeof line, fp)) {
        char word[64], value[64];
        int n = sscanf(line, "%63s %63s", word, value);
        if (n < 2)
            continue;
        if (strcmp(word, "iface") == 0) {
            in_alias = alias == value;
            continue;
        }
        struct in_addr parsed {};
        if (!in_alias || inet_pton(AF_INET, value, &parsed) != 1)
            continue;
        if (strcmp(word, "address") == 0)
            addr = parsed.s_addr;
        else if (strcmp(word, "netmask") == 0)
            netmask = parsed.s_addr;
    }
    fclose(fp);
    if (addr == 0 || netmask == 0)
        return FALSE;
    *address = addr;
    *mask = netmask;
    return TRUE;
}

// Slots go to the interfaces present in the order eth1, eth0, eth2, eth3, so a unit with
// eth0 alone still has NET1 and a unit with eth0 to eth3 gets the usual table.
void assign_slots() {
    static const int order[MAX_NETWORK_DEVICES] = {1, 0, 2, 3};
    int next = 0;
    for (int &s : slot_interface)
        s = -1;
    for (int iface : order)
        if (ifinfo[iface].name[0])
            slot_interface[next++] = iface;
}

int32_t get_ethname(int netno, char *name, WORD namelen) {
    if (comtcpip_number_network_devices == 0 || netno <= 0 || netno > MAX_NETWORK_DEVICES ||
        netno > comtcpip_number_network_devices)
        return -1;
    int iface = slot_interface[netno - 1];
    if (iface < 0)
        return -1;
    if (name && namelen)
        snprintf(name, namelen, "%s", ethnames[iface]);
    return iface;
}

int32_t configure_ip(const IFINFO *ptr) {
    auto text = [](DWORD network_order, char *buffer) -> const char * {
        if (!network_order)
            return nullptr;
        TCPIP_ntoa(ntohl(network_order), buffer, 16);
        return buffer;
    };
    char ip[16], mask[16], gw[16];
    return TCPIP_SetIP(ptr->name, text(ptr->ip_addr, ip), text(ptr->net_mask, mask),
                       text(ptr->gateway ? htonl(ptr->gateway) : 0, gw));
}

// The network device number in a name like "ether1"; -1 when there is none.
int device_of_name(const char *name) {
    size_t len = strnlen(name, 51);
    if (len == 0 || len > 50)
        return -1;
    size_t first = len;
    while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9')
        first--;
    int device;
    if (first == len || len - first > 2 ||
        !parse_number_as<int>(name + first, 10, 0, 99, &device, nullptr))
        return -1;
    return device;
}

void perror_line(const char *what, int line) {
    dbg_printf("\n%s %s-%d [perror: %s] ", what, "netset", line, strerror(errno));
}

} // namespace

void netset_register_hooks() {
    netif_hooks.get_ethname = get_ethname;
    netif_hooks.configure_ip = configure_ip;
}

void comm_net_register() {
    netset_register_hooks();
    comtcpip_net_hooks.init = [] {
        UDPInit2();
        comm_tcpip_init_linux();
    };
    comtcpip_net_hooks.find_devices = [] { return comm_tcpip_network_setup() > 0 ? TRUE : FALSE; };
}

const char *comtcpip_ethname1(WORD ethno) {
    if (ethno > 3) {
        report_error(ERR_FATAL, "");
        return "";
    }
    return ethnames[ethno];
}

int getEthIndex(const char *eth_name) {
    if (!eth_name || strncmp(eth_name, "eth", 3) != 0 || eth_name[3] < '0' || eth_name[3] > '3')
        return -1;
    if (eth_name[4] == 0 || strcmp(eth_name + 4, ":1") == 0)
        return eth_name[3] - '0';
    return -1;
}

int getEthIndexVirtual(const char *eth_name) {
    int n = getEthIndex(eth_name);
    return n >= 0 && eth_name[4] == ':' ? n : -1;
}

int TCPIP_setInterfaceInfo(IFINFO *info, const char *defname, in_addr_t gw) {
    struct ifaddrs *list;
    if (getifaddrs(&list) != 0) {
        dbg_printf("\nWARNING: comtcpip.linux@TCPIP_setInterfaceInfo-%d [Error in getifaddrs] ",
                   __LINE__);
        perror_line("getifaddrs", __LINE__);
        return 0;
    }
    int found = 0;
    for (int i = 0; i < MAX_IFINFO; i++) {
        info[i].PCIslot = 0;
        info[i].updated = FALSE;
    }
    for (struct ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || strcmp(a->ifa_name, "lo") == 0)
            continue;
        int n = getEthIndex(a->ifa_name);
        if (n < 0)
            continue;
        bool alias = getEthIndexVirtual(a->ifa_name) >= 0;
        IFINFO &rec = info[n];
        if (a->ifa_addr->sa_family == AF_PACKET && !alias) {
            snprintf(rec.name, sizeof rec.name, "%s", a->ifa_name);
            const struct sockaddr_ll *ll =
                reinterpret_cast<const struct sockaddr_ll *>(a->ifa_addr);
            memcpy(rec.mac_addr, ll->sll_addr, sizeof rec.mac_addr);
            const BYTE *m = rec.mac_addr;
            dbg_printf("\n%s mac address: %02x:%02x:%02x:%02x:%02x:%02x ", a->ifa_name, m[0], m[1],
                       m[2], m[3], m[4], m[5]);
            if (!rec.updated)
                found++;
            rec.updated = TRUE;
        } else if (a->ifa_addr->sa_family == AF_INET) {
            char host[NI_MAXHOST];
            int e = getnameinfo(a->ifa_addr, sizeof(struct sockaddr_in), host, sizeof host, nullptr,
                                0, NI_NUMERICHOST);
            if (e != 0)
                dbg_printf(" getnameinfo() failed: %s\n", gai_strerror(e));
            DWORD addr = reinterpret_cast<const struct sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr;
            DWORD mask =
                a->ifa_netmask
                    ? reinterpret_cast<const struct sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr
                    : 0;
            if (alias) {
                rec.vip_addr = addr;
                rec.vnet_mask = mask;
            } else {
                rec.ip_addr = addr;
                rec.net_mask = mask;
                if (!rec.name[0])
                    snprintf(rec.name, sizeof rec.name, "%s", a->ifa_name);
            }
        }
    }
    freeifaddrs(list);
    const char *def = defname && defname[0] ? defname : "eth1";
    for (int i = 0; i < MAX_IFINFO; i++)
        if (info[i].name[0] && strncmp(info[i].name, def, 4) == 0) {
            info[i].default_net = TRUE;
            info[i].gateway = ntohl(gw);
        }
    return found;
}

int comm_tcpip_init_linux() {
    for (IFINFO &rec : ifinfo) {
        rec.ip_addr = rec.vip_addr = rec.net_mask = rec.vnet_mask = rec.gateway = 0;
        rec.name[0] = 0;
        rec.default_net = FALSE;
    }
    in_addr_t gw = 0;
    char defname[64] = {};
    if (!TCPIP_getGatewayIP(&gw, defname, sizeof defname)) {
        gw = 0;
        defname[0] = 0;
    }
    return TCPIP_setInterfaceInfo(ifinfo, defname, gw);
}

void comm_tcpip_set_local_network_info() {
    int count = comm_tcpip_init_linux();
    if (count > MAX_NETWORK_DEVICES)
        count = MAX_NETWORK_DEVICES;
    comtcpip_number_network_devices = static_cast<WORD>(count);
    assign_slots();
    for (const IFINFO &rec : ifinfo)
        if (rec.name[0] && rec.default_net)
            dbg_printf("\nDefault Interface:%s - Gateway address:%s", rec.name,
                       dotted(rec.gateway).c_str());
    for (int i = 0; i < MAX_NETWORK_DEVICES; i++) {
        DWORD *row = comtcpip_local_network_info[i];
        int iface = i < count ? slot_interface[i] : -1;
        if (i < count && iface < 0)
            dbg_printf("\n%s : eth_index %d not found ", "comm_tcpip_set_local_network_info", i);
        if (iface < 0) {
            memset(row, 0, sizeof comtcpip_local_network_info[0]);
            old_ipaddress_copy[i] = 0;
            comudp_tx_adapter[i].ip_address = comudp_tx_adapter[i].subnetmask = 0;
            continue;
        }
        IFINFO &rec = ifinfo[iface];
        if (rec.vip_addr == 0 &&
            interfaces_file_alias(ethnames[iface], &rec.vip_addr, &rec.vnet_mask))
            dbg_printf("\n%s:1 absent: virtual address from the interfaces file ", ethnames[iface]);
        // The UDP layer sends through device i's own address.
        comudp_tx_adapter[i].ip_address = ntohl(rec.ip_addr);
        comudp_tx_adapter[i].subnetmask = ntohl(rec.net_mask);
        row[NETINFO_IPADDRESS] = ntohl(rec.ip_addr);
        row[NETINFO_SUBNETMASK] = ntohl(rec.net_mask);
        row[NETINFO_GATEWAY] = rec.gateway;
        row[NETINFO_VIPADDRESS] = ntohl(rec.vip_addr);
        row[NETINFO_VMASK] = ntohl(rec.vnet_mask);
        memcpy(comtcpip_local_network_macaddress[i], rec.mac_addr, 6);
        old_ipaddress_copy[i] = row[NETINFO_IPADDRESS];
        dbg_printf("\n%s dev=%d IP=%08x SN=%08x GW=%08x VIP=%08x VSN=%08x ", rec.name, i, row[0],
                   row[1], row[2], row[3], row[4]);
        if (debug_flag[DEBUG_FLAG_TCPIP] && (debug_output_verbosity & 0x10))
            dbg_printf("\nNIC %s IPA %s subnet %s gateway %s (2) ", rec.name,
                       dotted(row[0]).c_str(), dotted(row[1]).c_str(), dotted(row[2]).c_str());
    }
}

WORD comm_tcpip_network_setup() {
    netset_register_hooks();
    comm_tcpip_init_linux();
    const char *zebnet = comtcpip_str_zebnet_network_device;
    WORD device = 0;
    if (strcmp(zebnet, "Card2") == 0)
        device = 1;
    else if (strcmp(zebnet, "Card3") == 0)
        device = 2;
    for (WORD &d : comtcpip_network_device)
        d = device;
    comm_tcpip_set_local_network_info();
    return comtcpip_number_network_devices;
}

DWORD comtcpip_local_network_info_get2(WORD physical_network_device, DWORD *p_ipaddress,
                                       DWORD *p_subnetmask, DWORD *p_gateway, DWORD *p_DNSServer,
                                       char *p_hostname, BYTE *p_mac_address) {
    if (physical_network_device > 3) {
        report_error(ERR_FATAL, "");
        return 0xFFFFFFFF;
    }
    char name[8];
    snprintf(name, sizeof name, "ether%u", physical_network_device);
    return comtcpip_local_network_info_get(name, p_ipaddress, p_subnetmask, p_gateway, p_DNSServer,
                                           p_hostname, p_mac_address);
}

DWORD comtcpip_local_network_info_get(const char *net_device_name, DWORD *p_ipaddress,
                                      DWORD *p_subnetmask, DWORD *p_gateway, DWORD *p_DNSServer,
                                      char *p_hostname, BYTE *p_mac_address) {
    if (!installed())
        return 0xFFFFFFFF;
    int dev = -1;
    if (net_device_name) {
        dev = device_of_name(net_device_name);
    } else {
        for (int i = 0; i < comtcpip_number_network_devices && dev < 0; i++)
            if (slot_interface[i] >= 0 && ifinfo[slot_interface[i]].default_net)
                dev = i;
    }
    if (dev < 0 || dev >= comtcpip_number_network_devices || slot_interface[dev] < 0)
        return 0;
    const IFINFO &rec = ifinfo[slot_interface[dev]];
    if (p_ipaddress)
        *p_ipaddress = ntohl(rec.ip_addr);
    if (p_subnetmask)
        *p_subnetmask = ntohl(rec.net_mask);
    if (p_gateway)
        *p_gateway = rec.gateway;
    if (p_DNSServer)
        *p_DNSServer = 0;
    if (p_hostname)
        p_hostname[0] = 0;
    if (p_mac_address)
        memcpy(p_mac_address, rec.mac_addr, 6);
    return 0;
}

DWORD comtcpip_local_network_info_read(WORD device, int column) {
    if (device >= MAX_NETWORK_DEVICES || column < 0 || column >= 5)
        return 0;
    std::lock_guard<std::mutex> guard(cs_netinfo);
    return comtcpip_local_network_info[device][column];
}

void comtcpip_local_network_info_row(WORD device, DWORD row[5]) {
    if (device >= MAX_NETWORK_DEVICES) {
        memset(row, 0, 5 * sizeof row[0]);
        return;
    }
    std::lock_guard<std::mutex> guard(cs_netinfo);
    memcpy(row, comtcpip_local_network_info[device], 5 * sizeof row[0]);
}

void comtcpip_local_network_info_dump() {
    // Settings accepted for saving and not yet in their file stay as they are: read back over
    // them (the start-up does so once, when the front panel may already have taken a save),
    // the interfaces' old settings would go into the file instead.
    std::lock_guard<std::mutex> guard(cs_netinfo);
    for (int i = 0; i < comtcpip_number_network_devices && i < MAX_NETWORK_DEVICES; i++) {
        DWORD *row = comtcpip_local_network_info[i];
        DWORD ip = row[NETINFO_IPADDRESS], mask = row[NETINFO_SUBNETMASK];
        DWORD gateway = row[NETINFO_GATEWAY];
        comtcpip_local_network_info_get2(static_cast<WORD>(i), &ip, &mask, &gateway, nullptr,
                                         nullptr, comtcpip_local_network_macaddress[i]);
        if (save2_requested)
            continue;
        // Tasks already running (the set-up query's answer) read the row meanwhile: each
        // setting is stored whole.
        __atomic_store_n(&row[NETINFO_IPADDRESS], ip, __ATOMIC_RELAXED);
        __atomic_store_n(&row[NETINFO_SUBNETMASK], mask, __ATOMIC_RELAXED);
        __atomic_store_n(&row[NETINFO_GATEWAY], gateway, __ATOMIC_RELAXED);
    }
}

BOOL check_virtual_ip(WORD deviceIndex, DWORD ip_address) {
    // The table is stored again by the set-up service while the links read it.
    std::lock_guard<std::mutex> guard(cs_netinfo);
    if (deviceIndex < MAX_NETWORK_DEVICES)
        return comtcpip_local_network_info[deviceIndex][NETINFO_VIPADDRESS] == ip_address;
    for (int i = 0; i < comtcpip_number_network_devices && i < MAX_NETWORK_DEVICES; i++)
        if (comtcpip_local_network_info[i][NETINFO_VIPADDRESS] == ip_address)
            return TRUE;
    return FALSE;
}

WORD comtcpip_get_system_gateway_local(DWORD network_info[][5], DWORD gateway) {
    if (!installed())
        return MAX_NETWORK_DEVICES;
    for (WORD i = 0; i < comtcpip_number_network_devices && i < MAX_NETWORK_DEVICES; i++) {
        DWORD mask = network_info[i][NETINFO_SUBNETMASK];
        if (network_info[i][NETINFO_IPADDRESS] &&
            ((gateway ^ network_info[i][NETINFO_IPADDRESS]) & mask) == 0)
            return i;
    }
    return MAX_NETWORK_DEVICES;
}

int commtcpip_local_network_gateway_validate(WORD index) {
    if (index >= MAX_NETWORK_DEVICES || !installed())
        return 0;
    DWORD g = comtcpip_local_network_info[index][NETINFO_GATEWAY];
    if (g == 0)
        return 0;
    int chosen = -1;
    for (int i = 0; i < comtcpip_number_network_devices && i < MAX_NETWORK_DEVICES; i++) {
        const DWORD *row = comtcpip_local_network_info[i];
        if (row[NETINFO_IPADDRESS] &&
            ((g ^ row[NETINFO_IPADDRESS]) & row[NETINFO_SUBNETMASK]) == 0) {
            chosen = i;
            if (i == index)
                break;
        }
    }
    for (DWORD *row : comtcpip_local_network_info)
        row[NETINFO_GATEWAY] = 0;
    if (chosen >= 0)
        comtcpip_local_network_info[chosen][NETINFO_GATEWAY] = g;
    return chosen;
}

void comtcpip_local_network_info_queue(WORD device_no, const DWORD *p_ipaddress,
                                       const DWORD *p_subnetmask, const DWORD *p_gateway,
                                       const DWORD *p_DNSServer, const char *p_hostname,
                                       BOOL restart) {
    std::lock_guard<std::mutex> guard(cs_netinfo);
    ZEBNETINFO next = zeb_netinfo;
    if (p_ipaddress)
        next.ipaddress = *p_ipaddress;
    if (p_subnetmask)
        next.subnetmask = *p_subnetmask;
    if (p_gateway)
        next.gateway = *p_gateway;
    if (p_DNSServer)
        next.DNSServer = *p_DNSServer;
    if (p_hostname) {
        memset(next.hostname, 0, sizeof next.hostname);
        snprintf(next.hostname, sizeof next.hostname, "%s", p_hostname);
    }
    if (memcmp(&next, &zeb_netinfo, sizeof next) != 0 ||
        (zeb_network_info_write && zeb_network_info_write_device_no != device_no)) {
        zeb_netinfo = next;
        zeb_network_info_write = TRUE;
        zeb_network_info_write_device_no = device_no;
        if (debug_flag[DEBUG_FLAG_SETUP])
            dbg_printf("\nLocal network parameters modified ");
    } else if (debug_flag[DEBUG_FLAG_SETUP]) {
        dbg_printf("\nLocal network parameters re-written (no changes) restart=%d ", restart);
    }
    // New settings restart the unit only once their file is written; a restart without a
    // file is the set-up service's explicit wish.
    if (restart)
        zeb_network_restart = TRUE;
}

BOOL comtcpip_local_network_info_save() {
    ZEBNETINFO info;
    BOOL write;
    WORD device;
    {
        std::lock_guard<std::mutex> guard(cs_netinfo);
        info = zeb_netinfo;
        write = zeb_network_info_write;
        device = zeb_network_info_write_device_no;
        zeb_network_info_write = FALSE;
        zeb_network_info_write_device_no = 0xFFFF;
        if (!write) {
            BOOL restart = zeb_network_restart;
            zeb_network_restart = FALSE;
            return restart;
        }
    }
    dbg_printf("\nselected=%d", device);
    if (device >= MAX_NETWORK_DEVICES || device >= comtcpip_number_network_devices) {
        report_error(ERR_WARNING, "network settings for a device that does not exist");
        return FALSE;
    }
    bool refused;
    {
        std::lock_guard<std::mutex> guard(cs_netinfo);
        DWORD before[MAX_NETWORK_DEVICES][5];
        memcpy(before, comtcpip_local_network_info, sizeof before);
        DWORD *row = comtcpip_local_network_info[device];
        row[NETINFO_IPADDRESS] = info.ipaddress;
        row[NETINFO_SUBNETMASK] = info.subnetmask;
        row[NETINFO_GATEWAY] = info.gateway;
        refused = info.gateway && commtcpip_local_network_gateway_validate(device) < 0;
        // Nothing of the refused settings stays: every device keeps what it had.
        if (refused)
            memcpy(comtcpip_local_network_info, before, sizeof before);
    }
    char line[64];
    if (refused) {
        snprintf(line, sizeof line, "\n commtcpip save: NET%1d validation error!", device + 1);
        dbg_printf("%s", line);
        report_error(ERR_WARNING, line + 1);
        return FALSE;
    }
    dbg_printf("\n commtcpip save: NET%1d has been updated!", device + 1);
    comtcpip_local_network_info_save2_queue();
    return FALSE;
}

void comtcpip_local_network_info_save2_queue() {
    dbg_printf("\nnetwork config change requested ");
    std::lock_guard<std::mutex> guard(cs_netinfo);
    save2_requested = TRUE;
}

void comtcpip_local_network_info_accept(const DWORD info[MAX_NETWORK_DEVICES][5]) {
    dbg_printf("\nnetwork config change requested ");
    std::lock_guard<std::mutex> guard(cs_netinfo);
    memcpy(comtcpip_local_network_info, info, sizeof comtcpip_local_network_info);
    save2_requested = TRUE;
}

BOOL comtcpip_local_network_info_save2(BOOL *ip_flag) {
    // The settings as they are when the file is asked for: the front panel and SNMP may change
    // rows while it is written.
    DWORD info[MAX_NETWORK_DEVICES][5];
    {
        std::lock_guard<std::mutex> guard(cs_netinfo);
        if (!save2_requested)
            return FALSE;
        save2_requested = FALSE;
        memcpy(info, comtcpip_local_network_info, sizeof info);
    }
    BOOL changed = FALSE;
    for (int i = 0; i < MAX_NETWORK_DEVICES; i++)
        if (info[i][NETINFO_IPADDRESS] != old_ipaddress_copy[i])
            changed = TRUE;
    if (ip_flag)
        *ip_flag = changed;
    if (comtcpip_number_network_devices > MAX_NETWORK_DEVICES) {
        report_error(ERR_SOFTWARE, "Number of net devices out of range ");
        dbg_printf("(#dev=%d) ", comtcpip_number_network_devices);
        return FALSE;
    }
    std::string text = "auto lo\niface lo inet loopback\n";
    for (int i = 0; i < comtcpip_number_network_devices; i++) {
        const DWORD *row = info[i];
        int iface = slot_interface[i];
        if (row[NETINFO_IPADDRESS] == 0 || iface < 0)
            continue;
        const char *name = ethnames[iface];
        text += std::string("auto ") + name + "\niface " + name + " inet static\n";
        text += "\taddress " + dotted(row[NETINFO_IPADDRESS]) + "\n";
        text += "\tnetmask " + dotted(row[NETINFO_SUBNETMASK]) + "\n";
        if (row[NETINFO_GATEWAY])
            text += "\tgateway " + dotted(row[NETINFO_GATEWAY]) + "\n";
        if (row[NETINFO_VIPADDRESS]) {
            text += std::string("auto ") + name + ":1\niface " + name + ":1 inet static\n";
            text += "\taddress " + dotted(row[NETINFO_VIPADDRESS]) + "\n";
            text += "\tnetmask " + dotted(row[NETINFO_VMASK]) + "\n";
        }
    }
    dbg_printf("\nInterfaces file new content:%s", text.c_str());

    char path[1024];
    fileuser_path_translate(path, sizeof path, NETSET_INTERFACES_FILE);
    std::string temp = std::string(path) + ".tmp";
    bool written = false;
    if (path[0]) {
        FILE *fp = fopen(temp.c_str(), "w");
        if (fp) {
            written = fwrite(text.data(), 1, text.size(), fp) == text.size();
            written = (fclose(fp) == 0) && written;
            written = written && rename(temp.c_str(), path) == 0;
            if (!written)
                unlink(temp.c_str());
        }
    }
    if (!written) {
        dbg_printf("\nWrite interface.new failed");
        report_error(ERR_WARNING, "Write interface.new failed");
        return FALSE;
    }
    // Peers hear of the new address, and the old address record goes, only once the new
    // settings are stored: a refused or unwritten file leaves the unit where it was.
    for (int i = 0; i < comtcpip_number_network_devices; i++) {
        DeleteFile("MYIP.ID");
        DWORD now = info[i][NETINFO_IPADDRESS];
        if (i == comtcpip_network_device[COMTCPIP_EPORT_ZEBNET] && now != old_ipaddress_copy[i] &&
            now != 0 && netset_hooks.unit_address_change)
            netset_hooks.unit_address_change(now, old_ipaddress_copy[i]);
    }
    return TRUE;
}

WORD comtcpip_get_local_IP(const char *tcpip_device_name, char *buffer, WORD buffer_size) {
    if (!buffer || buffer_size == 0)
        return 0;
    int n;
    if (!installed()) {
        n = snprintf(buffer, buffer_size, "No ethernet");
    } else {
        int dev = tcpip_device_name ? device_of_name(tcpip_device_name) : -1;
        if (dev < 0 || dev >= comtcpip_number_network_devices) {
            report_error(ERR_WARNING, "Null TCP handle");
            return 0;
        }
        n = snprintf(buffer, buffer_size, "%s %s",
                     dotted(comtcpip_local_network_info[dev][NETINFO_IPADDRESS]).c_str(),
                     dotted(comtcpip_local_network_info[dev][NETINFO_SUBNETMASK]).c_str());
    }
    if (n < 0)
        return 0;
    return static_cast<WORD>(n >= buffer_size ? buffer_size - 1 : n);
}

BOOL comtcpip_network_info_retrieve(DWORD *p_ipaddress, DWORD *p_subnetmask, DWORD *p_gateway,
                                    DWORD *p_DNSServer, char *p_hostname) {
    BYTE file[2 + sizeof(ZEBNETINFO)];
    FILE *fp = file_open_raw(0, "NETINFO.BIN", "rb");
    if (!fp)
        return FALSE;
    size_t got = fread(file, 1, sizeof file, fp);
    file_close_raw(0, fp);
    WORD stored = static_cast<WORD>(file[0] | (file[1] << 8));
    if (got != sizeof file || calculate_array_CRC(file + 2, sizeof(ZEBNETINFO)) != stored) {
        report_error(ERR_WARNING, "NETINFO.BIN: CRC error");
        return FALSE;
    }
    // The host name is copied out as text: a file whose name field has no end is refused
    // whole, like a damaged one.
    ZEBNETINFO stored_info;
    memcpy(&stored_info, file + 2, sizeof stored_info);
    if (!memchr(stored_info.hostname, 0, sizeof stored_info.hostname)) {
        report_error(ERR_WARNING, "NETINFO.BIN: host name not terminated");
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(cs_netinfo);
    zeb_netinfo = stored_info;
    comtcpip_local_network_info_get(nullptr, &zeb_netinfo.ipaddress, &zeb_netinfo.subnetmask,
                                    &zeb_netinfo.gateway, &zeb_netinfo.DNSServer,
                                    zeb_netinfo.hostname, nullptr);
    if (p_ipaddress)
        *p_ipaddress = zeb_netinfo.ipaddress;
    if (p_subnetmask)
        *p_subnetmask = zeb_netinfo.subnetmask;
    if (p_gateway)
        *p_gateway = zeb_netinfo.gateway;
    if (p_DNSServer)
        *p_DNSServer = zeb_netinfo.DNSServer;
    if (p_hostname)
        snprintf(p_hostname, sizeof zeb_netinfo.hostname, "%s", zeb_netinfo.hostname);
    return TRUE;
}

void TCPIP_ntoa(DWORD netaddr, char *saddr, WORD len) {
    if (saddr && len)
        snprintf(saddr, len, "%u.%u.%u.%u", (netaddr >> 24) & 0xFF, (netaddr >> 16) & 0xFF,
                 (netaddr >> 8) & 0xFF, netaddr & 0xFF);
}

// Sets one IPv4 address-type field of an interface through the socket's ioctl.
static bool set_if_address(int fd, const char *iface, unsigned long request, const char *text) {
    struct ifreq ifr = {};
    snprintf(ifr.ifr_name, IFNAMSIZ, "%s", iface);
    struct sockaddr_in *sa = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
    sa->sin_family = AF_INET;
    if (inet_pton(AF_INET, text, &sa->sin_addr) != 1)
        return false;
    return ioctl(fd, request, &ifr) == 0;
}

int TCPIP_SetIP(const char *iface_name, const char *ip_addr, const char *netmask,
                const char *gateway) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report_error(ERR_FATAL, "Could not get socket.");
        return 1;
    }
    struct ifreq ifr = {};
    snprintf(ifr.ifr_name, IFNAMSIZ, "%s", iface_name);
    int result = 0;
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        dbg_printf("\n[ifdown: shutdown] %s %s-%d  ", iface_name, "netset", __LINE__);
        perror_line("SIOCGIFFLAGS", __LINE__);
        result = 1;
    } else if (!(ifr.ifr_flags & IFF_UP)) {
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
            dbg_printf("\nWARNING: [ifup: failed] %s %s-%d  ", iface_name, "netset", __LINE__);
            perror_line("SIOCSIFFLAGS", __LINE__);
            result = 1;
        }
    }
    if (result == 0 && ip_addr && !set_if_address(fd, iface_name, SIOCSIFADDR, ip_addr)) {
        dbg_printf("\nWARNING: [Cannot set IP address] %s %s-%d", iface_name, "netset", __LINE__);
        perror_line("SIOCSIFADDR", __LINE__);
        result = 1;
    }
    if (result == 0 && netmask && !set_if_address(fd, iface_name, SIOCSIFNETMASK, netmask)) {
        dbg_printf("\nWARNING: [Cannot set net mask] %s %s-%d ", iface_name, "netset", __LINE__);
        perror_line("SIOCSIFNETMASK", __LINE__);
        result = 1;
    }
    if (result == 0 && gateway) {
        struct rtentry route = {};
        auto *dst = reinterpret_cast<struct sockaddr_in *>(&route.rt_dst);
        auto *gw = reinterpret_cast<struct sockaddr_in *>(&route.rt_gateway);
        auto *mask = reinterpret_cast<struct sockaddr_in *>(&route.rt_genmask);
        dst->sin_family = gw->sin_family = mask->sin_family = AF_INET;
        route.rt_flags = RTF_UP | RTF_GATEWAY;
        if (ioctl(fd, SIOCDELRT, &route) != 0)
            dbg_printf("\nSIOCDELRT failed to remove %s", strerror(errno));
        if (inet_pton(AF_INET, gateway, &gw->sin_addr) == 1 && ioctl(fd, SIOCADDRT, &route) != 0)
            dbg_printf("\nSIOCADDRT failed to add %s", strerror(errno));
    }
    close(fd);
    if (result == 0)
        comm_tcpip_init_linux();
    return result;
}

int TCPIP_SetVirtualIP(const char *iface_name, const char *ip_addr, const char *netmask) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report_error(ERR_WARNING, "Could not get virtual IP socket.");
        return -1;
    }
    char alias[IFNAMSIZ];
    snprintf(alias, sizeof alias, "%s:1", iface_name);
    struct ifreq ifr = {};
    snprintf(ifr.ifr_name, IFNAMSIZ, "%s", iface_name);
    int result = 0;
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        report_error(ERR_WARNING, "Cannot read Virtual IP state ");
        result = -1;
    } else {
        dbg_printf("\nVirtual IP %s: setting address and mask. Flags = %u", alias,
                   static_cast<unsigned>(ifr.ifr_flags));
        if (!set_if_address(fd, alias, SIOCSIFADDR, ip_addr)) {
            report_error(ERR_WARNING, "Cannot set virtual IP address.");
            result = -1;
        } else if (!set_if_address(fd, alias, SIOCSIFNETMASK, netmask)) {
            report_error(ERR_WARNING, "Cannot set virtual subnet mask.");
            result = -1;
        }
    }
    close(fd);
    return result;
}

int TCPIP_GetStatus(const char *iface_name) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report_error(ERR_WARNING, "Could not get socket");
        return 1;
    }
    struct ifreq ifr = {};
    snprintf(ifr.ifr_name, IFNAMSIZ, "%s", iface_name);
    int result = 0;
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        dbg_printf("\nWARNING: [ifdown: shutdown] %s %s-%d ", iface_name, "netset", __LINE__);
        result = 1;
    } else if (!(ifr.ifr_flags & IFF_UP)) {
        dbg_printf("\nWARNING: Device %s is currently down..-- %u %s-%d ", iface_name,
                   static_cast<unsigned>(ifr.ifr_flags), "netset", __LINE__);
        result = 1;
    }
    close(fd);
    return result;
}

int comm_tcpip_set_netaddress(WORD local_index) {
    if (local_index >= comtcpip_number_network_devices || slot_interface[local_index] < 0)
        return -1;
    const DWORD *row = comtcpip_local_network_info[local_index];
    const char *iface = ethnames[slot_interface[local_index]];
    std::string ip = dotted(row[NETINFO_IPADDRESS]), mask = dotted(row[NETINFO_SUBNETMASK]),
                gw = dotted(row[NETINFO_GATEWAY]);
    int result = TCPIP_SetIP(iface, row[0] ? ip.c_str() : nullptr, row[1] ? mask.c_str() : nullptr,
                             row[2] ? gw.c_str() : nullptr);
    if (row[NETINFO_VIPADDRESS])
        TCPIP_SetVirtualIP(iface, dotted(row[NETINFO_VIPADDRESS]).c_str(),
                           dotted(row[NETINFO_VMASK]).c_str());
    return result;
}

// The device named like "ether1"; reports "Null TCP handle" and gives -1 when none answers.
static int named_device(const char *net_device_name) {
    const char *name = net_device_name ? net_device_name : COMTCPIP_LAYER_DEVICE_NAME;
    int dev = device_of_name(name);
    if (dev < 0 || dev >= comtcpip_number_network_devices || dev >= MAX_NETWORK_DEVICES) {
        report_error(ERR_WARNING, "Null TCP handle");
        return -1;
    }
    return dev;
}

BOOL SetupTCPIPStackAndDevice() {
    if (named_device(COMTCPIP_LAYER_DEVICE_NAME) < 0)
        return FALSE;
    comm_setup_message(COMTCPIP_LAYER_DEVICE_NAME);
    return TRUE;
}

DWORD comtcpip_local_network_info_set(const char *net_device_name, const DWORD *p_ipaddress,
                                      const DWORD *p_subnetmask, const DWORD *p_gateway) {
    if (!installed())
        return 0xFFFFFFFF;
    int dev = named_device(net_device_name);
    if (dev < 0)
        return 0xFFFFFFFF;
    DWORD *row = comtcpip_local_network_info[dev];
    if (p_ipaddress)
        row[NETINFO_IPADDRESS] = *p_ipaddress;
    if (p_subnetmask)
        row[NETINFO_SUBNETMASK] = *p_subnetmask;
    if (p_gateway)
        row[NETINFO_GATEWAY] = *p_gateway;
    return 0;
}

void comtcpip_dump_device_info(const char *net_device_name) {
    int dev = named_device(net_device_name);
    if (dev < 0)
        return;
    const DWORD *row = comtcpip_local_network_info[dev];
    // Dotted with every octet in three digits.
    auto octet = [](DWORD a, int shift) { return static_cast<int>((a >> shift) & 0xFF); };
    DWORD mask = row[NETINFO_SUBNETMASK], gateway = row[NETINFO_GATEWAY];
    DWORD dns = 0; // the unit keeps no DNS server of its own
    dbg_printf("\nSubnet:%03d.%03d.%03d.%03d", octet(mask, 24), octet(mask, 16), octet(mask, 8),
               octet(mask, 0));
    dbg_printf("\nGateway:%03d.%03d.%03d.%03d", octet(gateway, 24), octet(gateway, 16),
               octet(gateway, 8), octet(gateway, 0));
    dbg_printf("\nDNS:%03d.%03d.%03d.%03d", octet(dns, 24), octet(dns, 16), octet(dns, 8),
               octet(dns, 0));
}

DWORD comtcpip_get_system_gateway(const char *net_device_name) {
    int dev = named_device(net_device_name);
    return dev < 0 ? 0 : comtcpip_local_network_info[dev][NETINFO_GATEWAY];
}

WORD comtcpip_get_system_gateway_device(const char *net_device_name) {
    int dev = named_device(net_device_name);
    if (dev < 0)
        return MAX_NETWORK_DEVICES;
    return comtcpip_get_system_gateway_local(comtcpip_local_network_info,
                                             comtcpip_local_network_info[dev][NETINFO_GATEWAY]);
}

static char *copy_text(const char *text) {
    size_t len = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(len));
    if (copy)
        memcpy(copy, text, len);
    return copy;
}

BOOL CreateConfigEntry(CONFIGENTRY **list, const char *name, const char *info) {
    if (!list || !name)
        return FALSE;
    CONFIGENTRY *entry = static_cast<CONFIGENTRY *>(calloc(1, sizeof(CONFIGENTRY)));
    if (entry) {
        entry->name = copy_text(name);
        entry->info = copy_text(info ? info : "");
    }
    if (!entry || !entry->name || !entry->info) {
        // Out of memory is a refusal the caller can live with, not a reason to stop the unit.
        if (entry) {
            free(entry->name);
            free(entry->info);
            free(entry);
        }
        char line[128];
        snprintf(line, sizeof line, "Can't allocate memory for configuration entry %s\n", name);
        report_error(ERR_WARNING, line);
        return FALSE;
    }
    CONFIGENTRY **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = entry;
    return TRUE;
}

void FreeConfigEntries(CONFIGENTRY **list) {
    if (!list)
        return;
    while (*list) {
        CONFIGENTRY *entry = *list;
        *list = entry->next;
        free(entry->name);
        free(entry->info);
        free(entry);
    }
}

void comm_setup_message(const char *device_name) {
    dbg_printf("\nNetwork device %s installed ", device_name ? device_name : "");
}

void TCPIPAdressChange() {}
