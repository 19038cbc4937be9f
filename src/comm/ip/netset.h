// The unit's local network settings: finds the Ethernet interfaces eth0 to eth3 and their
// ":1" aliases, numbers them as network devices NET1 to NET4, keeps each device's address,
// mask, gateway and virtual address for the rest of the system, takes new settings from the
// set-up service and writes the system's interfaces file. Owns those tables.
#pragma once

#include "core/settings.h"

#include <netinet/in.h>

#include <mutex>

#include "exec/netif.h"
#include "port/wintypes.h"

constexpr int MAX_NETWORK_DEVICES = 4;
// Columns of comtcpip_local_network_info (host byte order).
enum { NETINFO_IPADDRESS, NETINFO_SUBNETMASK, NETINFO_GATEWAY, NETINFO_VIPADDRESS, NETINFO_VMASK };
// User kinds of comtcpip_network_device.
constexpr int COMTCPIP_EPORT_ZEBNET = 0;
constexpr int COMTCPIP_EPORT_GBLNET = 1;
constexpr int COMTCPIP_EPORT_NDFHDL = 2;
constexpr int COMTCPIP_EPORT_WEB = 3;
constexpr WORD COMTCPIP_NO_NETWORK_DEVICE_SELECTED = 0xFFFF;

extern WORD comtcpip_number_network_devices;
extern DWORD comtcpip_local_network_info[MAX_NETWORK_DEVICES][5];
extern BYTE comtcpip_local_network_macaddress[MAX_NETWORK_DEVICES][6];
extern DWORD old_ipaddress_copy[MAX_NETWORK_DEVICES];
extern WORD comtcpip_network_device[4];
extern WORD comtcpip_network_devices_selected;
extern char comtcpip_str_zebnet_network_device[10];
extern char comtcpip_str_gblnet_network_device[10];
extern char comtcpip_str_ndfhdl_network_device[10];
extern char comtcpip_str_web_network_device[10];

// Settings the set-up service queues (addresses host order, stored little-endian).
#pragma pack(push, 1)
typedef struct {
    DWORD ipaddress;
    DWORD subnetmask;
    DWORD gateway;
    DWORD DNSServer;
    char hostname[64];
    DWORD vipaddress;
    DWORD vsubnetmask;
} ZEBNETINFO;
#pragma pack(pop)
static_assert(sizeof(ZEBNETINFO) == 88);

extern ZEBNETINFO zeb_netinfo;
extern BOOL zeb_network_info_write;
extern WORD zeb_network_info_write_device_no;
extern BOOL zeb_network_restart;

// The system's interfaces file the unit writes (under ZEB_ROOT).
constexpr const char *NETSET_INTERFACES_FILE = "/etc/network/interfaces.new";

// Puts the real interface calls behind the kernel service layer's network table.
void netset_register_hooks();
// Start-up, before comm_tcpip_init: the above, and the TCP layer's start-up reaches the UDP
// device records, the interface read and the device search through its hooks.
void comm_net_register();
// Clears the interface records, finds the default route and reads the interfaces; returns
// the count of interfaces whose hardware address was read.
int comm_tcpip_init_linux();
// Reads the host's interfaces into info: eth0 to eth3 and their ":1" aliases only. The
// interface named like defname (eth1 when none) is the default one and gets gateway gw
// (network order). Returns the count of interfaces whose hardware address was read.
int TCPIP_setInterfaceInfo(IFINFO *info, const char *defname, in_addr_t gw);
// The interface number of "eth0" to "eth3" (and of their ":1" aliases), -1 for any other name.
int getEthIndex(const char *eth_name);
// The number of an alias "eth0:1" to "eth3:1", -1 for any other name.
int getEthIndexVirtual(const char *eth_name);
// "eth<ethno>" (a static text); ethno above 3 is fatal.
const char *comtcpip_ethname1(WORD ethno);

// Finds the network devices, chooses each user kind's device and fills the shared tables;
// returns the count of devices (0 leaves the tables empty).
WORD comm_tcpip_network_setup();
// Fills the shared tables and the UDP layer's device records from the interfaces.
void comm_tcpip_set_local_network_info();
// Address, mask, gateway (host order), DNS 0, empty host name and hardware address of the
// device named "ether<n>" (the default-route device when name is null). 0, or 0xFFFFFFFF
// when TCP/IP is not set up.
DWORD comtcpip_local_network_info_get(const char *net_device_name, DWORD *p_ipaddress,
                                      DWORD *p_subnetmask, DWORD *p_gateway, DWORD *p_DNSServer,
                                      char *p_hostname, BYTE *p_mac_address);
DWORD comtcpip_local_network_info_get2(WORD physical_network_device, DWORD *p_ipaddress,
                                       DWORD *p_subnetmask, DWORD *p_gateway, DWORD *p_DNSServer,
                                       char *p_hostname, BYTE *p_mac_address);
// Guards comtcpip_local_network_info. The start-up's read-back of the interfaces, a save, the
// front panel and SNMP change rows while the set-up service, the activation and the web pages
// read them: a task reading or changing rows holds it, or reads through the two calls below.
extern std::mutex cs_netinfo;
// One setting of a device (a NETINFO_ column) read under cs_netinfo; 0 for no such device.
DWORD comtcpip_local_network_info_read(WORD device, int column);
// A device's row copied under cs_netinfo; zeros for no such device.
void comtcpip_local_network_info_row(WORD device, DWORD row[5]);
// Refreshes address, mask, gateway and hardware address of every device from the interfaces;
// while a save waits for its interfaces file, only the hardware addresses.
void comtcpip_local_network_info_dump();
// Whether ip_address is the virtual address of that device (of any device above 3).
BOOL check_virtual_ip(WORD deviceIndex, DWORD ip_address);
// The first device whose subnet in network_info holds gateway; 4 when none or not set up.
WORD comtcpip_get_system_gateway_local(DWORD network_info[][5], DWORD gateway);
// The device that takes device index's gateway (all other gateways cleared); 0 when the
// gateway is 0 or not set up, -1 when no device's subnet holds it.
int commtcpip_local_network_gateway_validate(WORD index);
// New settings for a device from the set-up service (host order); restart asks for a restart
// even when nothing changed.
void comtcpip_local_network_info_queue(WORD device_no, const DWORD *p_ipaddress,
                                       const DWORD *p_subnetmask, const DWORD *p_gateway,
                                       const DWORD *p_DNSServer, const char *p_hostname,
                                       BOOL restart);
// Idle step of the configuration buffer task: applies queued settings (a gateway in no
// device's subnet is refused with a warning and nothing changes) and asks for the interfaces
// file. TRUE when the set-up service asked for a restart without new settings.
BOOL comtcpip_local_network_info_save();
// Idle step: writes the interfaces file when asked. TRUE only when a file was written, which
// means the unit must restart; *ip_flag tells whether a device's address changed. A file
// that cannot be written is reported and gives FALSE.
BOOL comtcpip_local_network_info_save2(BOOL *ip_flag);
// Asks for the interfaces file to be written at the next idle step.
void comtcpip_local_network_info_save2_queue();
// Takes settings accepted from outside (every device's row) into the table and asks for the
// interfaces file, in one step that a read-back of the interfaces cannot split.
void comtcpip_local_network_info_accept(const DWORD info[MAX_NETWORK_DEVICES][5]);
// "address mask" of the device named like "ether1"; "No ethernet" before TCP/IP is set up.
WORD comtcpip_get_local_IP(const char *tcpip_device_name, char *buffer, WORD buffer_size);

// Reads the settings file "NETINFO.BIN" (a CRC-16 and a ZEBNETINFO record) into zeb_netinfo
// and, when its CRC holds, replaces address, mask, gateway, DNS server and host name with the
// default-route device's (also into each pointer given). FALSE for a missing file or, with
// a warning, a bad CRC.
BOOL comtcpip_network_info_retrieve(DWORD *p_ipaddress, DWORD *p_subnetmask, DWORD *p_gateway,
                                    DWORD *p_DNSServer, char *p_hostname);

// Direct interface set-up (only ever used inside a test's own network namespace).
int TCPIP_SetIP(const char *iface_name, const char *ip_addr, const char *netmask,
                const char *gateway);
int TCPIP_SetVirtualIP(const char *iface_name, const char *ip_addr, const char *netmask);
int TCPIP_GetStatus(const char *iface_name);           // 0 up, 1 down or unknown
void TCPIP_ntoa(DWORD netaddr, char *saddr, WORD len); // dotted text of a host-order address
int comm_tcpip_set_netaddress(WORD local_index);

// The layer's own device name: it names no network device, so every call that looks a
// device up by it finds none and reports "Null TCP handle".
constexpr const char *COMTCPIP_LAYER_DEVICE_NAME = "          ";

// Brings up the layer's own device; FALSE ("Null TCP handle") as no device answers that name.
BOOL SetupTCPIPStackAndDevice();
// Stores address, mask and gateway (host order; each only when given) as the table entries of
// the device named like "ether1" (the layer's own device when the name is null). 0, or
// 0xFFFFFFFF when TCP/IP is not set up or ("Null TCP handle") no device has that name.
DWORD comtcpip_local_network_info_set(const char *net_device_name, const DWORD *p_ipaddress,
                                      const DWORD *p_subnetmask, const DWORD *p_gateway);
// Prints the subnet, gateway and DNS server of the named device (the layer's own when null).
void comtcpip_dump_device_info(const char *net_device_name);
// The gateway (host order) of the named device (the layer's own when null); 0 when none.
DWORD comtcpip_get_system_gateway(const char *net_device_name);
// The device whose subnet holds the named device's gateway; 4 when none.
WORD comtcpip_get_system_gateway_device(const char *net_device_name);

// One name and its information, appended to a configuration list.
typedef struct CONFIGENTRY {
    char *name;
    char *info;
    struct CONFIGENTRY *next;
} CONFIGENTRY;
// Appends a copy of name and info to the list at *list; FALSE with a warning when memory runs
// out (the list is left as it was).
BOOL CreateConfigEntry(CONFIGENTRY **list, const char *name, const char *info);
// Frees every entry of the list and empties it.
void FreeConfigEntries(CONFIGENTRY **list);
// Prints that a network device is installed.
void comm_setup_message(const char *device_name);
// An address change needs nothing of this layer: the unit restarts with its new settings.
void TCPIPAdressChange();

// What the settings ask of later layers, registered by them at start-up; empty, no peer unit
// or address file is told of an address change.
struct netset_hook_table {
    // The unit network's device changed its address: tell the peers, update the address files.
    void (*unit_address_change)(DWORD new_address, DWORD old_address);
};
extern netset_hook_table netset_hooks;
