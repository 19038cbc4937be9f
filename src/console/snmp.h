// The unit's SNMP MIB group qrzebv02: its object identifiers (under the enterprise arc that the
// "snmp_enterprise=" setting names), the object table an agent works from, the value and
// instance functions the agent calls, the request handler behind them and the trap builder.
// Owns the handler's state (the SNMP name, the chosen network device, the pending-change flags).
#pragma once

#include <cstdint>

#include "exec/ets.h"
#include "port/wintypes.h"

// ---- The agent's types ----

typedef WORD SnSubid;
constexpr int SN_MAX_SUBIDS = 30;
struct SnOid {
    SnSubid subids[SN_MAX_SUBIDS];
    int nSubids;
};
union SnValue {
    uint32_t i; // INTEGER; IpAddress in host order, as the network table keeps it
    SnOid *oid;
    struct {
        char *addr;
        int len;
    } s;
};
struct SnVar {
    SnOid name;
    SnValue data;
    int asnType;
};
// SnCommand (exec/ets.h) values.
constexpr SnCommand SnGet = 0;
constexpr SnCommand SnGetNext = 1;
constexpr SnCommand SnSetTest = 2;
constexpr SnCommand SnSetCommit = 3;
enum SnRWAttribute { SnReadOnly = 0, SnReadWrite = 1 };
enum SnErr {
    SnErrNoError = 0,
    SnErrTooBig = 1,
    SnErrNoSuchName = 2,
    SnErrBadValue = 3,
    SnErrReadOnly = 4,
    SnErrGenErr = 5,
    SnErrNoAccess = 6,
    SnErrWrongType = 7,
    SnErrWrongLength = 8,
    SnErrWrongEncoding = 9,
    SnErrWrongValue = 10,
    SnErrNoCreation = 11,
    SnErrInconsistentValue = 12,
    SnErrResourceUnavailable = 13,
    SnErrCommitFailed = 14,
    SnErrUndoFailed = 15,
    SnErrAuthorizationError = 16,
    SnErrNotWritable = 17,
    SnErrInconsistentName = 18,
    SnErrNoSuchObject = 101,
    SnErrNoSuchInstance = 102,
    SnErrEndOfMibView = 103,
    SnErrParse = 200,
    SnErrBadVersion = 201,
};
typedef uint32_t SnView;
constexpr int SN_ASN_INTEGER = 2;
constexpr int SN_ASN_OCTET_STRING = 4;
constexpr int SN_ASN_IPADDRESS = 64;

typedef SnErr (*SnValueFun)(SnValue *value);
typedef SnErr (*SnInstanceFun)(SnCommand command, SnSubid *instance, int *instance_length,
                               void *object);
struct snObjDef {
    SnSubid *baseName;
    int nSubids;
    int asnType;
    SnRWAttribute attribute;
    SnValueFun sFun;
    SnInstanceFun iFun; // null for scalars
    SnView viewMask;
};

// ---- The group ----

constexpr int SNMP_ENTERPRISE_ARC = 6; // position of the enterprise number in an identifier
constexpr int SNMP_SCALAR_SUBIDS = 11;
constexpr int SNMP_COLUMN_SUBIDS = 13;
extern SnSubid O_zebName[SNMP_SCALAR_SUBIDS];
extern SnSubid O_zebInterfaceNumber[SNMP_SCALAR_SUBIDS];
extern SnSubid O_zebModelNumber[SNMP_SCALAR_SUBIDS];
extern SnSubid O_zebSerialNumber[SNMP_SCALAR_SUBIDS];
extern SnSubid O_zebFirmwareVersion[SNMP_SCALAR_SUBIDS];
extern SnSubid O_zebNetworkSetupSave[SNMP_SCALAR_SUBIDS];
extern SnSubid O_zebNetworkSetupDiscard[SNMP_SCALAR_SUBIDS];
extern SnSubid O_zebComErrorDesc[SNMP_SCALAR_SUBIDS];
extern SnSubid O_zebNetworkCardsIndex[SNMP_COLUMN_SUBIDS];
extern SnSubid O_zebNetworkIPAddress[SNMP_COLUMN_SUBIDS];
extern SnSubid O_zebNetworkSubnet[SNMP_COLUMN_SUBIDS];
extern SnSubid O_zebNetworkGateway[SNMP_COLUMN_SUBIDS];
constexpr int SNMP_OBJECTS = 12;
extern snObjDef subTable[SNMP_OBJECTS];

// Request numbers, the first argument of snmp_request.
enum {
    SNMP_REQ_NAME = 1,
    SNMP_REQ_INTERFACE_NUMBER = 2,
    SNMP_REQ_MODEL = 3,
    SNMP_REQ_SERIAL_NUMBER = 4,
    SNMP_REQ_FIRMWARE_VERSION = 5,
    SNMP_REQ_SETUP_SAVE = 6,
    SNMP_REQ_SETUP_DISCARD = 7,
    SNMP_REQ_COM_ERROR_DESC = 8,
    SNMP_REQ_CARDS_INDEX = 9,
    SNMP_REQ_IP_ADDRESS = 10,
    SNMP_REQ_SUBNET = 11,
    SNMP_REQ_GATEWAY = 12,
    SNMP_REQ_COM_ERROR_TRAP = 13,
};

// ---- Handler state ----

constexpr size_t SNMP_TEXT_MAX = 32;
extern char zebname[SNMP_TEXT_MAX + 1];
extern char zebserialnumber[SNMP_TEXT_MAX + 1];
extern BYTE current_network_instance;
extern BOOL netsetup_change, netsetup_save, netsetup_discard;
extern DWORD netsetup_gateway;
extern char trap_msg[256];

// ---- Functions the agent calls ----

SnErr f_zebName(SnValue *value);
SnErr f_zebInterfaceNumber(SnValue *value);
SnErr f_zebModelNumber(SnValue *value);
SnErr f_zebSerialNumber(SnValue *value);
SnErr f_zebFirmwareVersion(SnValue *value);
SnErr f_zebNetworkSetupSave(SnValue *value);
SnErr f_zebNetworkSetupDiscard(SnValue *value);
SnErr f_zebComErrorDesc(SnValue *value);
SnErr f_zebNetworkCardsIndex(SnValue *value);
SnErr f_zebNetworkIPAddress(SnValue *value);
SnErr f_zebNetworkSubnet(SnValue *value);
SnErr f_zebNetworkGateway(SnValue *value);
SnErr i_zebNetworkSetupTable(SnCommand command, SnSubid *instance, int *instance_length,
                             void *object);

// Reads (SnGet, SnGetNext) or writes (SnSetCommit) the object of request number id. SnSetTest
// answers what SnSetCommit would and changes nothing. Refused writes give SnErrWrongValue.
SnErr snmp_request(int id, SnValue *value, SnCommand command);
// Chooses the network device of table 1 (the network setup table) for the next requests.
SnErr snmp_instance(int table, SnCommand command, SnSubid *instance, int *instance_length,
                    void *object);
// Builds the communication-error trap with text; 0 on success.
int trap_zebComErrorTrap(const char *text);
int snmp_trap(int trap, SnVar *variables, int count, const char *text);

// Sets up the handler state and the identifiers' enterprise arc, and registers the group.
void snmp_init();
void SnMibInit_qrzebv02();
void SnMibFinish_qrzebv02();
