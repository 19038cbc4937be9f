// The SNMP MIB group qrzebv02: identifiers, the object table, the value functions and the request
// handler that reads and changes the unit's name, interface number and network table on behalf
// of an SNMP agent. A set is tested with the checks of its commit, so a write the commit would
// refuse is refused at the test already and a set never half-applies.
#include "console/snmp.h"

#include <cstdio>
#include <cstring>

#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/settings.h"
#include "core/version.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/nodes.h"

#define ZEB_OID(...)                                                                               \
    { 1, 3, 6, 1, 4, 1, 32473, 1, 1, 1, __VA_ARGS__ }

SnSubid O_zebName[SNMP_SCALAR_SUBIDS] = ZEB_OID(1);
SnSubid O_zebInterfaceNumber[SNMP_SCALAR_SUBIDS] = ZEB_OID(2);
SnSubid O_zebModelNumber[SNMP_SCALAR_SUBIDS] = ZEB_OID(3);
SnSubid O_zebSerialNumber[SNMP_SCALAR_SUBIDS] = ZEB_OID(4);
SnSubid O_zebFirmwareVersion[SNMP_SCALAR_SUBIDS] = ZEB_OID(5);
SnSubid O_zebNetworkSetupSave[SNMP_SCALAR_SUBIDS] = ZEB_OID(7);
SnSubid O_zebNetworkSetupDiscard[SNMP_SCALAR_SUBIDS] = ZEB_OID(8);
SnSubid O_zebComErrorDesc[SNMP_SCALAR_SUBIDS] = ZEB_OID(9);
SnSubid O_zebNetworkCardsIndex[SNMP_COLUMN_SUBIDS] = ZEB_OID(6, 1, 1);
SnSubid O_zebNetworkIPAddress[SNMP_COLUMN_SUBIDS] = ZEB_OID(6, 1, 2);
SnSubid O_zebNetworkSubnet[SNMP_COLUMN_SUBIDS] = ZEB_OID(6, 1, 3);
SnSubid O_zebNetworkGateway[SNMP_COLUMN_SUBIDS] = ZEB_OID(6, 1, 4);

constexpr SnView SNMP_VIEW = 0xDDDDDDDD;

snObjDef subTable[SNMP_OBJECTS] = {
    {O_zebName, SNMP_SCALAR_SUBIDS, SN_ASN_OCTET_STRING, SnReadWrite, f_zebName, nullptr,
     SNMP_VIEW},
    {O_zebInterfaceNumber, SNMP_SCALAR_SUBIDS, SN_ASN_INTEGER, SnReadWrite, f_zebInterfaceNumber,
     nullptr, SNMP_VIEW},
    {O_zebModelNumber, SNMP_SCALAR_SUBIDS, SN_ASN_OCTET_STRING, SnReadOnly, f_zebModelNumber,
     nullptr, SNMP_VIEW},
    {O_zebSerialNumber, SNMP_SCALAR_SUBIDS, SN_ASN_OCTET_STRING, SnReadOnly, f_zebSerialNumber,
     nullptr, SNMP_VIEW},
    {O_zebFirmwareVersion, SNMP_SCALAR_SUBIDS, SN_ASN_OCTET_STRING, SnReadOnly,
     f_zebFirmwareVersion, nullptr, SNMP_VIEW},
    {O_zebNetworkSetupSave, SNMP_SCALAR_SUBIDS, SN_ASN_INTEGER, SnReadWrite, f_zebNetworkSetupSave,
     nullptr, SNMP_VIEW},
    {O_zebNetworkSetupDiscard, SNMP_SCALAR_SUBIDS, SN_ASN_INTEGER, SnReadWrite,
     f_zebNetworkSetupDiscard, nullptr, SNMP_VIEW},
    {O_zebComErrorDesc, SNMP_SCALAR_SUBIDS, SN_ASN_OCTET_STRING, SnReadOnly, f_zebComErrorDesc,
     nullptr, SNMP_VIEW},
    {O_zebNetworkCardsIndex, SNMP_COLUMN_SUBIDS, SN_ASN_INTEGER, SnReadOnly, f_zebNetworkCardsIndex,
     i_zebNetworkSetupTable, SNMP_VIEW},
    {O_zebNetworkIPAddress, SNMP_COLUMN_SUBIDS, SN_ASN_IPADDRESS, SnReadWrite,
     f_zebNetworkIPAddress, i_zebNetworkSetupTable, SNMP_VIEW},
    {O_zebNetworkSubnet, SNMP_COLUMN_SUBIDS, SN_ASN_IPADDRESS, SnReadWrite, f_zebNetworkSubnet,
     i_zebNetworkSetupTable, SNMP_VIEW},
    {O_zebNetworkGateway, SNMP_COLUMN_SUBIDS, SN_ASN_IPADDRESS, SnReadWrite, f_zebNetworkGateway,
     i_zebNetworkSetupTable, SNMP_VIEW},
};

char zebname[SNMP_TEXT_MAX + 1];
char zebserialnumber[SNMP_TEXT_MAX + 1];
BYTE current_network_instance = 0;
BOOL netsetup_change = FALSE, netsetup_save = FALSE, netsetup_discard = FALSE;
DWORD netsetup_gateway = 0;
char trap_msg[256];

namespace {

// Texts handed to the agent stay valid after the call: the handler's own buffers.
char snmp_model[SNMP_TEXT_MAX + 1];
char snmp_version[SNMP_TEXT_MAX + 1];

void snmp_text(SnValue *value, char *buffer, const char *text) {
    size_t n = strnlen(text, SNMP_TEXT_MAX);
    if (buffer != text) {
        memcpy(buffer, text, n);
        buffer[n] = 0;
    }
    value->s.addr = buffer;
    value->s.len = static_cast<int>(n);
}

DWORD first_gateway() {
    std::lock_guard<std::mutex> guard(cs_netinfo);
    for (int d = 0; d < MAX_NETWORK_DEVICES; d++)
        if (comtcpip_local_network_info[d][NETINFO_GATEWAY])
            return comtcpip_local_network_info[d][NETINFO_GATEWAY];
    return 0;
}

// Under cs_netinfo.
void clear_gateways() {
    for (int d = 0; d < MAX_NETWORK_DEVICES; d++)
        comtcpip_local_network_info[d][NETINFO_GATEWAY] = 0;
    netsetup_gateway = 0;
}

void network_changed() {
    netsetup_change = TRUE;
    netsetup_save = netsetup_discard = FALSE;
}

// Under cs_netinfo.
DWORD *current_row() {
    return comtcpip_local_network_info[current_network_instance % MAX_NETWORK_DEVICES];
}

// Whether a write of request id with value would be taken: the same answer for the test and
// the commit of a set.
SnErr snmp_write_check(int id, const SnValue *value) {
    switch (id) {
    case SNMP_REQ_NAME:
        if (value->s.len < 0 || static_cast<size_t>(value->s.len) > SNMP_TEXT_MAX ||
            (value->s.len > 0 && !value->s.addr))
            return SnErrWrongValue;
        return SnErrNoError;
    case SNMP_REQ_INTERFACE_NUMBER:
        return value->i >= 1 && value->i <= 56 ? SnErrNoError : SnErrWrongValue;
    case SNMP_REQ_SETUP_SAVE:
    case SNMP_REQ_SETUP_DISCARD:
        return value->i == 1 && !netsetup_change ? SnErrWrongValue : SnErrNoError;
    case SNMP_REQ_GATEWAY: {
        std::lock_guard<std::mutex> guard(cs_netinfo);
        if (value->i != 0 && comtcpip_get_system_gateway_local(comtcpip_local_network_info,
                                                               value->i) >= MAX_NETWORK_DEVICES)
            return SnErrWrongValue;
        return SnErrNoError;
    }
    case SNMP_REQ_MODEL:
    case SNMP_REQ_SERIAL_NUMBER:
    case SNMP_REQ_FIRMWARE_VERSION:
    case SNMP_REQ_COM_ERROR_DESC:
    case SNMP_REQ_CARDS_INDEX:
        return SnErrNotWritable;
    default:
        return SnErrNoError;
    }
}

// Applies a write that snmp_write_check has taken.
void snmp_write(int id, const SnValue *value) {
    switch (id) {
    case SNMP_REQ_NAME:
        if (value->s.len > 0)
            memcpy(zebname, value->s.addr, static_cast<size_t>(value->s.len));
        zebname[value->s.len] = 0;
        break;
    case SNMP_REQ_INTERFACE_NUMBER:
        __atomic_store_n(&my_interface_no, static_cast<WORD>(value->i - 1), __ATOMIC_RELAXED);
        break;
    case SNMP_REQ_SETUP_SAVE:
        if (value->i == 1) {
            netsetup_change = netsetup_save = netsetup_discard = FALSE;
            comtcpip_local_network_info_save2_queue();
        }
        break;
    case SNMP_REQ_SETUP_DISCARD:
        if (value->i == 1) {
            netsetup_change = netsetup_save = netsetup_discard = FALSE;
            comtcpip_local_network_info_dump();
            netsetup_gateway = first_gateway();
        }
        break;
    case SNMP_REQ_IP_ADDRESS: {
        std::lock_guard<std::mutex> guard(cs_netinfo);
        DWORD *row = current_row();
        // An address that leaves its subnet makes every gateway unreachable as set.
        if ((row[NETINFO_IPADDRESS] ^ value->i) & row[NETINFO_SUBNETMASK])
            clear_gateways();
        row[NETINFO_IPADDRESS] = value->i;
        network_changed();
        break;
    }
    case SNMP_REQ_SUBNET: {
        std::lock_guard<std::mutex> guard(cs_netinfo);
        DWORD *row = current_row();
        if (row[NETINFO_IPADDRESS] & (value->i ^ row[NETINFO_SUBNETMASK]))
            clear_gateways();
        row[NETINFO_SUBNETMASK] = value->i;
        network_changed();
        break;
    }
    case SNMP_REQ_GATEWAY: {
        std::lock_guard<std::mutex> guard(cs_netinfo);
        WORD device = value->i
                          ? comtcpip_get_system_gateway_local(comtcpip_local_network_info, value->i)
                          : static_cast<WORD>(MAX_NETWORK_DEVICES);
        clear_gateways();
        if (device < MAX_NETWORK_DEVICES)
            comtcpip_local_network_info[device][NETINFO_GATEWAY] = value->i;
        netsetup_gateway = value->i;
        network_changed();
        break;
    }
    default:
        break;
    }
}

void snmp_read(int id, SnValue *value) {
    switch (id) {
    case SNMP_REQ_NAME:
        snmp_text(value, zebname, zebname);
        break;
    case SNMP_REQ_INTERFACE_NUMBER:
        value->i = static_cast<uint32_t>(my_interface_no) + 1;
        break;
    case SNMP_REQ_MODEL:
        snmp_text(value, snmp_model, ZEB_2200_model);
        break;
    case SNMP_REQ_SERIAL_NUMBER:
        pswd_serialno(zebserialnumber, sizeof zebserialnumber);
        snmp_text(value, zebserialnumber, zebserialnumber);
        break;
    case SNMP_REQ_FIRMWARE_VERSION:
        snmp_text(value, snmp_version, ZEB_short_version);
        break;
    case SNMP_REQ_SETUP_SAVE:
        value->i = netsetup_save;
        break;
    case SNMP_REQ_SETUP_DISCARD:
        value->i = netsetup_discard;
        break;
    case SNMP_REQ_CARDS_INDEX:
        value->i = current_network_instance;
        break;
    case SNMP_REQ_IP_ADDRESS:
        value->i = comtcpip_local_network_info_read(current_network_instance % MAX_NETWORK_DEVICES,
                                                    NETINFO_IPADDRESS);
        break;
    case SNMP_REQ_SUBNET:
        value->i = comtcpip_local_network_info_read(current_network_instance % MAX_NETWORK_DEVICES,
                                                    NETINFO_SUBNETMASK);
        break;
    case SNMP_REQ_GATEWAY:
        value->i = netsetup_gateway;
        break;
    default: // the communication error description and unknown numbers have no value
        break;
    }
}

} // namespace

SnErr snmp_request(int id, SnValue *value, SnCommand command) {
    dbg_printf("\nSNMPHDL: snmp_request: id=%d command=%d", id, command);
    if (!value)
        return SnErrGenErr;
    if (command == SnGet || command == SnGetNext) {
        snmp_read(id, value);
        return SnErrNoError;
    }
    if (command != SnSetTest && command != SnSetCommit)
        return SnErrGenErr;
    SnErr err = snmp_write_check(id, value);
    if (err == SnErrNoError && command == SnSetCommit)
        snmp_write(id, value);
    return err;
}

SnErr snmp_instance(int table, SnCommand command, SnSubid *instance, int *instance_length, void *) {
    if (!instance || !instance_length)
        return SnErrGenErr;
    dbg_printf("\nSNMPHDL:snmp_instance instance=%d", *instance);
    if (table != 1)
        return SnErrNoError;
    if (*instance_length == 0)
        *instance = 0;
    else if (command == SnGetNext)
        (*instance)++;
    *instance_length = 1;
    if (*instance < comtcpip_number_network_devices && *instance < MAX_NETWORK_DEVICES) {
        current_network_instance = static_cast<BYTE>(*instance);
        return SnErrNoError;
    }
    *instance = 0;
    current_network_instance = 0;
    return SnErrNoSuchInstance;
}

SnErr f_zebName(SnValue *value) {
    return snmp_request(SNMP_REQ_NAME, value, __p_snmp_SnGetCurrentCommand());
}
SnErr f_zebInterfaceNumber(SnValue *value) {
    return snmp_request(SNMP_REQ_INTERFACE_NUMBER, value, __p_snmp_SnGetCurrentCommand());
}
SnErr f_zebModelNumber(SnValue *value) {
    return snmp_request(SNMP_REQ_MODEL, value, SnGet);
}
SnErr f_zebSerialNumber(SnValue *value) {
    return snmp_request(SNMP_REQ_SERIAL_NUMBER, value, SnGet);
}
SnErr f_zebFirmwareVersion(SnValue *value) {
    return snmp_request(SNMP_REQ_FIRMWARE_VERSION, value, SnGet);
}
SnErr f_zebNetworkSetupSave(SnValue *value) {
    return snmp_request(SNMP_REQ_SETUP_SAVE, value, __p_snmp_SnGetCurrentCommand());
}
SnErr f_zebNetworkSetupDiscard(SnValue *value) {
    return snmp_request(SNMP_REQ_SETUP_DISCARD, value, __p_snmp_SnGetCurrentCommand());
}
SnErr f_zebComErrorDesc(SnValue *value) {
    return snmp_request(SNMP_REQ_COM_ERROR_DESC, value, SnGet);
}
SnErr f_zebNetworkCardsIndex(SnValue *value) {
    return snmp_request(SNMP_REQ_CARDS_INDEX, value, SnGet);
}
SnErr f_zebNetworkIPAddress(SnValue *value) {
    return snmp_request(SNMP_REQ_IP_ADDRESS, value, __p_snmp_SnGetCurrentCommand());
}
SnErr f_zebNetworkSubnet(SnValue *value) {
    return snmp_request(SNMP_REQ_SUBNET, value, __p_snmp_SnGetCurrentCommand());
}
SnErr f_zebNetworkGateway(SnValue *value) {
    return snmp_request(SNMP_REQ_GATEWAY, value, __p_snmp_SnGetCurrentCommand());
}
SnErr i_zebNetworkSetupTable(SnCommand command, SnSubid *instance, int *instance_length,
                             void *object) {
    return snmp_instance(1, command, instance, instance_length, object);
}

int snmp_trap(int trap, SnVar *variables, int count, const char *text) {
    if (trap != SNMP_REQ_COM_ERROR_TRAP)
        return 0;
    if (count != 2 || !variables)
        return 1;
    variables[0].data.s.addr = zebname;
    variables[0].data.s.len = static_cast<int>(strnlen(zebname, SNMP_TEXT_MAX));
    size_t n = text ? strnlen(text, sizeof trap_msg - 1) : 0;
    if (n)
        memcpy(trap_msg, text, n);
    trap_msg[n] = 0;
    variables[1].data.s.addr = trap_msg;
    variables[1].data.s.len = static_cast<int>(n);
    return 0;
}

int trap_zebComErrorTrap(const char *text) {
    SnVar variables[2] = {};
    const SnSubid *names[2] = {O_zebName, O_zebComErrorDesc};
    for (int k = 0; k < 2; k++) {
        memcpy(variables[k].name.subids, names[k], sizeof(SnSubid) * SNMP_SCALAR_SUBIDS);
        variables[k].name.nSubids = SNMP_SCALAR_SUBIDS;
        variables[k].asnType = SN_ASN_OCTET_STRING;
    }
    return snmp_trap(SNMP_REQ_COM_ERROR_TRAP, variables, 2, text);
}

void SnMibInit_qrzebv02() {
    __p_snmp_snRegisterMibGroup(subTable);
}

void SnMibFinish_qrzebv02() {
    __p_snmp_snUnregisterMibGroup(subTable);
}

void snmp_init() {
    for (snObjDef &row : subTable)
        row.baseName[SNMP_ENTERPRISE_ARC] = snmp_enterprise;
    DWORD ip = _zebnet_get_local_IPDW(0);
    snprintf(zebname, sizeof zebname, "ZEB%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
             (ip >> 8) & 0xFF, ip & 0xFF);
    current_network_instance = 0;
    netsetup_change = netsetup_save = netsetup_discard = FALSE;
    netsetup_gateway = first_gateway();
    SnMibInit_qrzebv02();
}
