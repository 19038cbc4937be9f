// The device-model table: one constant row per supported device (router and switcher readers,
// display and multiviewer writers, loggers, GPI boards, system ports) with its transport, port
// family, attributes, default IP port and the driver's handler slots. A driver is a row plus the
// functions it registers into that row at start-up. Owns `comm_models`, the model look-ups, the
// network-router rules and `comm_netrouter_enable`.
#pragma once

#include <array>

#include "memory/array.h"
#include "memory/devmodel_hooks.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"

typedef WORD LPORT;   // a model's logical port
typedef DWORD DEVIDX; // a device index: router index or status-device index by model
constexpr DEVIDX NULL_DEVIDX = 0xFFFFFFFF;

// ---- Model numbers (the row index) ----
constexpr WORD RM_USERDEF = 0;
constexpr WORD RM_SMS7000A = 1;
constexpr WORD RM_SMS7000E = 2;
constexpr WORD RM_HORIZONA = 3;
constexpr WORD RM_GVG4000A = 4;
constexpr WORD RM_GVG3000A = 5;
constexpr WORD RM_BCS3000A = 6;
constexpr WORD RM_PESALYNXA = 7;
constexpr WORD RM_LEITCH32A = 8;
constexpr WORD RM_SONYDVSS = 9;
constexpr WORD RM_UTAHA = 10;
constexpr WORD RM_PROBSYS3A = 11;
constexpr WORD RM_DATATEKX = 12;
constexpr WORD RM_GVM2100A = 13;
constexpr WORD RM_GVM21PNLA = 14;
constexpr WORD RM_SIGMAA = 15;
constexpr WORD RM_BTSMPKA = 16;
constexpr WORD RM_TALIAA = 17;
constexpr WORD RM_PESA3500A = 18;
constexpr WORD RM_QRALMA = 19;
constexpr WORD RM_QRK7R = 20;
constexpr WORD RM_MARS = 21;
constexpr WORD RM_PHILDD35 = 22;
constexpr WORD RM_GVKALYPSO = 23;
constexpr WORD RM_BKDS7700 = 24;
constexpr WORD RM_QUARTZ = 25;
constexpr WORD RM_NVISION = 26;
constexpr WORD RM_PROBELGSP = 27;
constexpr WORD RM_MVS8000 = 28;
constexpr WORD RM_QRM60 = 29;
constexpr WORD RM_QRL21 = 30;
constexpr WORD RM_ADAM = 31;
constexpr WORD RM_QRRPP = 32;
constexpr WORD RM_ENCOREA = 33;
constexpr WORD RM_ENCOREE = 34;
constexpr WORD RM_SNELLWILCOX = 35;
constexpr WORD RM_NCP = 36;
constexpr WORD RM_NV9000 = 37;
constexpr WORD RM_NEXUS = 38;
constexpr WORD RM_GVKAHUNA = 39;
constexpr WORD RM_SONYSBE = 40;
constexpr WORD RM_PESAE = 41;
constexpr WORD RM_QRKB50 = 42;
constexpr WORD RM_VIKINX = 43;
constexpr WORD RM_USSC12 = 44;
constexpr WORD RM_USAVS1 = 45;
constexpr WORD RM_USRCP1 = 46;
constexpr WORD RM_HARRIS = 47;
constexpr WORD RM_HARRISE = 48;
constexpr WORD RM_PROBSYS2 = 49;
constexpr WORD RM_PROBAUR = 50;
constexpr WORD RM_PROBFRW = 51;
constexpr WORD RM_PROBKX = 52;
constexpr WORD RM_QUARTZE = 53;
constexpr WORD RM_EVTZSYM = 54;
constexpr WORD RM_KAYAK = 55;
constexpr WORD RM_GVKAYENNE = 56;
constexpr WORD RM_SWR_ACOS = 57;
constexpr WORD RM_NVUDP = 58;
constexpr WORD RM_HLRCE = 59;
constexpr WORD RM_UTAHE = 60;
constexpr WORD RM_SMS7NDXA = 61;
constexpr WORD RM_SMS7NDXE = 62;
constexpr WORD RM_HARRIS2E = 63;
constexpr WORD RM_TENXLA = 64;
constexpr WORD RM_MVS8000X = 65;
constexpr WORD RM_DATATEKA = 66;
constexpr WORD RM_PESANE = 67;
constexpr WORD RM_BMVHE = 68;
constexpr WORD RM_KFRAME = 69;
constexpr WORD RM_TSLSWR = 70;
constexpr WORD RM_TSLSWRC = 71;
constexpr WORD RM_TSLSWRS = 72;
constexpr WORD RM_SIERRAA = 73;
constexpr WORD RM_DAKINP = 74;
constexpr WORD RM_FORASWRS = 75;
constexpr WORD RM_NV9000L = 76;
constexpr WORD RM_EVSSWRC = 77;
constexpr WORD RM_OESINP = 78;
constexpr WORD RM_TSL5SWRC = 79;
constexpr WORD RM_TSL5SWRS = 80;
constexpr WORD RM_SWP08E = 81;
constexpr WORD RM_CALRECE = 82;
constexpr WORD RM_CALRECS = 83;
constexpr WORD RM_SWR_ATEM = 84;
constexpr WORD RM_XVS7000 = 85;
constexpr WORD RM_QRSWRS = 86;
constexpr WORD RM_QRSWRC = 87;
constexpr WORD RM_EVS_SCORE = 88;
constexpr WORD RM_EMBERP = 89;
constexpr WORD RM_NSBUS = 90;
constexpr WORD RM_XVS7000E = 91;
constexpr WORD RM_BPIX_SWR = 92;
constexpr WORD RM_KALYPSOE = 93;
constexpr WORD RM_KAHUNAE = 94;
constexpr WORD RM_OESINPE = 95;
constexpr WORD RM_DAKINPE = 96;
constexpr WORD RM_MORVAX_4000 = 97;
constexpr WORD RM_TSL5SWRU = 98;
constexpr WORD NUM_ROUTER_DEVICE_MODEL = 99;
constexpr WORD RM_DEFAULT = 99;
constexpr WORD RM_KOQHDLR = 100;
constexpr WORD RM_DEBUGPORT = 101;
constexpr WORD RM_ZEBCONA = 102;
constexpr WORD RM_DIO5910A = 103;
constexpr WORD RM_DIO5910V = 104;
constexpr WORD RM_ZEBNODE = 105;
constexpr WORD RM_KLDOHDLR = 106;
constexpr WORD RM_ZANDHDLR = 107;
constexpr WORD RM_AVNUHDLR = 108;
constexpr WORD RM_QRMVCOM = 109;
constexpr WORD RM_QRMVNET = 110;
constexpr WORD RM_QRMVFRM = 111;
constexpr WORD RM_KLDK2NET = 112;
constexpr WORD RM_KLDK2FRM = 113;
constexpr WORD RM_BARCONET = 114;
constexpr WORD RM_BARCOSRC = 115;
constexpr WORD RM_KOQ9050 = 116;
constexpr WORD RM_KLDALTONET = 117;
constexpr WORD RM_KLDALTOFRM = 118;
constexpr WORD RM_ZEBTM = 119;
constexpr WORD RM_TSLHDLR = 120;
// RM_KOQ3590NET (121) comes from memory/devmodel_hooks.h.
constexpr WORD RM_KOQ3590FRM = 122;
constexpr WORD RM_AVTKHDLR = 123;
// RM_VIPNET (124) comes from memory/devmodel_hooks.h.
constexpr WORD RM_DEV5911E = 125;
constexpr WORD RM_DIO5911E = 126;
constexpr WORD RM_CENTRIO = 127;
constexpr WORD RM_XUN4HD = 128;
constexpr WORD RM_KOQ_ACOS = 129;
constexpr WORD RM_KOQ_TSLC = 130;
constexpr WORD RM_KOQ_TSLS = 131;
constexpr WORD RM_KOQ_TSLU = 132;
constexpr WORD RM_KOQ_FOURAE = 133;
constexpr WORD RM_KOQ_TSLA = 134;
constexpr WORD RM_KOQ_TDCA = 135;
constexpr WORD RM_VGPIDEV = 136;
constexpr WORD RM_VGPIOUT = 137;
constexpr WORD RM_KOQ_THMA = 138;
constexpr WORD RM_KOQ_GSWR = 139;
constexpr WORD RM_KOQ_PRED2 = 140;
// RM_KOQ_HVNET (141) comes from memory/devmodel_hooks.h.
constexpr WORD RM_KOQ_HVFRM = 142;
constexpr WORD RM_KOQ_LOGGER = 143;
constexpr WORD RM_TMVCTRL = 144;
constexpr WORD RM_TCR = 145;
constexpr WORD RM_KOQ_LOGSRV = 146;
constexpr WORD RM_KOQ_TSL5U = 147;
constexpr WORD RM_DEV5911T = 148;
constexpr WORD RM_DIO5911T = 149;
// RM_KLDKMXNET (150) comes from memory/devmodel_hooks.h.
constexpr WORD RM_KLDKMXFRM = 151;
constexpr WORD RM_EVS_CTRL = 152;
constexpr WORD RM_QEM16_PNL = 153;
constexpr WORD RM_QEM16_BTN = 154;
constexpr WORD RM_KOQ_TSL5C = 155;
constexpr WORD RM_KOQ_LOGWSC = 156;
constexpr WORD NUM_DEVICE_MODEL = 157;
static_assert(RM_KOQ3590NET == 121 && RM_VIPNET == 124 && RM_KOQ_HVNET == 141 &&
              RM_KLDKMXNET == 150);

// Every range check of a model compares with this (always NUM_DEVICE_MODEL).
extern const WORD max_device_model;

// ---- Hardware kinds ----
constexpr WORD HDW_SERIAL = 0;
constexpr WORD HDW_TCPIP0 = 1;
constexpr WORD HDW_TCPIP1 = 2; // no row uses it; every TCP/IP test accepts it
constexpr WORD HDW_SBUS = 3;
constexpr WORD HDW_VIRTUAL = 4; // sub-devices reached through their screen device
constexpr WORD HDW_VCOMM = 5;   // virtual COM ports made from network connections
constexpr WORD HDW_NUM_TYPE = 6;

// ---- IP handle types, and the size of each type's handle table ----
constexpr WORD COMHDL_COMTCPIP = 0;
constexpr WORD COMHDL_UDP1 = 1;
constexpr WORD COMHDL_UDP2 = 2;
constexpr WORD COMHDL_UDP3 = 3;
constexpr WORD COMHDL_WUK = 4;
constexpr WORD COMHDL_WSC = 5;
constexpr WORD COMHDL_VCOMM = 6;
constexpr WORD COMHDL_NONE = 7; // models without an IP handle
extern const std::array<WORD, COMHDL_NONE> comm_comhdl_size;

// ---- Port families: which map functions and tables of the port layer a row uses ----
constexpr WORD PORTMAP_NONE = 0;          // no maps: the four entries are empty
constexpr WORD PORTMAP_ASYNC = 1;         // serial COM ports
constexpr WORD PORTMAP_ASYNC_CONSOLE = 2; // serial, with the console's LEDs
constexpr WORD PORTMAP_TCPIP = 3;
constexpr WORD PORTMAP_SONY = 4;
constexpr WORD PORTMAP_COAX = 5;
constexpr WORD PORTMAP_VCOMM = 6;
constexpr WORD PORTMAP_VIRTUAL = 7;
constexpr WORD PORTMAP_SYNC = 8; // no row uses it
constexpr WORD PORTMAP_TCR = 9;  // no row uses it
constexpr WORD PORTMAP_NUM = 10;

// ---- Attribute bits ----
constexpr DWORD CATT_VIRTUAL = 0x1;
constexpr DWORD CATT_ROUTER = 0x2;
constexpr DWORD CATT_DISPLAY = 0x4;
constexpr DWORD CATT_SYSPORT = 0x8;
constexpr DWORD CATT_NETWORK = 0x10;
constexpr DWORD CATT_OUTINIT = 0x20;
constexpr DWORD CATT_ALMDEV = 0x40;
constexpr DWORD CATT_NOSTOP = 0x80;
constexpr DWORD CATT_ROCV3 = 0x100;
constexpr DWORD CATT_COAX = 0x200;
constexpr DWORD CATT_MIXER = 0x400;
constexpr DWORD CATT_NOTX = 0x800;
constexpr DWORD CATT_NORX = 0x1000;
constexpr DWORD CATT_UNK_TX = 0x2000;
constexpr DWORD CATT_UNK_RX = 0x4000;
constexpr DWORD CATT_SCREEN = 0x8000;
constexpr DWORD CATT_SUBSCREEN = 0x10000;
constexpr DWORD CATT_UMDSRV = 0x20000;
constexpr DWORD CATT_RTRSRV = 0x40000;
constexpr DWORD CATT_NO_PRELOCK = 0x80000;
constexpr DWORD CATT_SERVER = 0x100000;
constexpr DWORD CATT_GPIO = 0x200000;
constexpr DWORD CATT_UDP = 0x400000;
constexpr DWORD CATT_TCPIP = 0x800000;
constexpr DWORD CATT_SERIAL = 0x1000000;
constexpr DWORD CATT_PRDSWR = 0x2000000;
constexpr DWORD CATT_NO_NETROUTER = 0x4000000;
constexpr DWORD CATT_DISABLE = 0x8000000;

enum COMTAKE_EVENT : WORD {
    CTE_START = 0,
    CTE_RETRY = 1,
    CTE_REQUEST = 2,
    CTE_END = 3,
    CTE_TIMEOUT = 4
};
enum UNIT_TYPE : WORD {
    EXP_NULL = 0,
    EXP_STATDEV = 1,
    EXP_ROPC = 2,
    EXP_ZEBTM = 3,
    EXP_RESOURCE = 4,
    EXP_BUTTON = 5
};

// ---- Handler slots ----
typedef BOOL (*COMM_INIT_HDLR)();
typedef BOOL (*COMM_SETUP_HDLR)(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                                WORD ipport1, WORD ipport2, const char *format, WORD device_model,
                                DEVIDX device_index, BOOL first_device);
typedef BOOL (*COMM_REMOVE_HDLR)(LPORT logical_port, DEVIDX device_index, BOOL last_device);
typedef BOOL (*COMM_INIT_FNC)(PPORT physical_port, MEMIDX router_index, MEMIDX io_index,
                              WORD io_event);
typedef void (*COMM_REGISTER_HDLR)(PPORT physical_port, WORD device_index, BOOL reg,
                                   COMM_INIT_FNC init_fnc);
typedef void (*COMM_LOCK_HDLR)(BOOL lock);
typedef BOOL (*COMM_REMOTE_SETUP_HDLR)(MEMIDX router_index);
typedef BOOL (*COMM_TAKE_HDLR)(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index,
                               WORD list_length, const MEMIDX *input_list);
typedef void (*COMM_CHANGE_HDLR)(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
typedef void (*COMM_REPORT_HDLR)(PPORT pport, DWORD device_id, char *buffer, WORD buffer_length,
                                 DWORD location, DWORD length, WORD format);
typedef void (*COMM_STORAGE_HDLR)(const char *device_name, const char *record_name,
                                  const char *info);
typedef BOOL (*COMM_PORTNAME_HDLR)(SDVIDX status_device_index, char *socket_name,
                                   WORD socket_name_size, char *port_name, WORD port_name_size,
                                   const char *default_port_name);
typedef void (*COMM_BTN_EVALUATE_HDLR)(WORD port_idx, MEMIDX router_input_index);

// The 14 slots a driver fills. init, setup, lock and update are called without a test once a
// driver is registered; the others only when they hold a function.
struct COMM_HANDLERS {
    COMM_INIT_HDLR init = nullptr;
    COMM_SETUP_HDLR setup = nullptr;
    COMM_REMOVE_HDLR remove = nullptr;
    COMM_REGISTER_HDLR register_port = nullptr;
    COMM_LOCK_HDLR lock = nullptr;
    COMM_INIT_FNC init_fnc = nullptr;
    COMM_REMOTE_SETUP_HDLR remote_setup = nullptr;
    COMM_TAKE_HDLR take = nullptr;
    COMM_CHANGE_HDLR change = nullptr;
    COMM_SETUP_HDLR update = nullptr;
    COMM_REPORT_HDLR report = nullptr;
    COMM_STORAGE_HDLR storage = nullptr;
    COMM_PORTNAME_HDLR portname = nullptr;
    COMM_BTN_EVALUATE_HDLR btn_evaluate = nullptr;
    // The driver may take the serial ports kept for the front panel's and the changeover
    // unit's links (COM1, COM13) while those links do not hold them.
    BOOL kept_ports = FALSE;
};

// One row. The handler slots of a row whose driver has not registered are all empty.
struct COM_MODEL {
    WORD type;     // the row's own number; look-ups use the row index
    char name[9];  // the key records, arguments and variables name a model by (exact match)
    WORD hardware; // HDW_*
    WORD iptype;   // COMHDL_*; COMHDL_NONE for models without an IP handle
    WORD ipport;   // default IP port, 0 for none
    DWORD attrib;  // CATT_*
    BOOL false_if_always_setup; // TRUE: set up only on the active unit or at a changeover
    WORD routeroc_param;        // row of comm_routeroc_param
    WORD max_logical;           // logical ports below this are valid
    WORD port_maps;             // PORTMAP_*: the port family's maps and tables
    COMM_HANDLERS hdlr;
    const char *short_name; // "" when the row has none
    const char *long_name;  // "" when the row has none
};

struct COMM_ROUTEROC_PARAM {
    DWORD retry_time;
    DWORD retry_count;
    DWORD retry_restart;
};
extern const std::array<COMM_ROUTEROC_PARAM, 4> comm_routeroc_param;

// The table. Rows are constant but for CATT_DISABLE and the handler slots drivers fill at
// start-up (before comm_hdlr_init); nothing else writes it.
extern std::array<COM_MODEL, NUM_DEVICE_MODEL> comm_models;

// The network-router switch (FALSE at start), written by the comm system variables.
extern BOOL comm_netrouter_enable;

// ---- Null handlers, for drivers with nothing to do in a slot ----
BOOL null_init();
BOOL null_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL);
BOOL null_remove(LPORT, DEVIDX, BOOL);
void null_register(PPORT, WORD, BOOL, COMM_INIT_FNC);
void null_prelock(BOOL);
BOOL null_init_fnc(PPORT, MEMIDX, MEMIDX, WORD);
BOOL null_remote_setup_fnc(MEMIDX);
BOOL null_take_fnc(COMTAKE_EVENT, MEMIDX, MEMIDX, WORD, const MEMIDX *);
void null_change_fnc(LPORT, UNIT_TYPE, MEMIDX);
BOOL null_update_fnc(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL);

// ---- Drivers ----
// Fills a row's handler slots (copied); empty init, setup, lock or update slots get the null
// handler. A driver calls it at start-up, before comm_hdlr_init. FALSE for a model outside the
// table.
BOOL comm_model_driver_register(WORD model, const COMM_HANDLERS &handlers);
// Whether the row has a driver (its setup slot is filled): a row without one is skipped by
// comm_hdlr_init and device set-up leaves its devices alone.
BOOL comm_model_has_driver(WORD model);
// Calls init of every row that has one, in row order; TRUE.
BOOL comm_hdlr_init();

// ---- Accessors ("out of range" is a model of 157 or more) ----
WORD comm_hardware(WORD model);            // 0 out of range
BOOL comm_hardware_serial(WORD model);     // FALSE out of range
BOOL comm_hardware_tcpip(WORD model);      // HDW_TCPIP0 or HDW_TCPIP1
BOOL comm_hardware_vcomm(WORD model);      // FALSE out of range
WORD comm_device_max_logical(WORD model);  // 0xFFFF out of range
BOOL comm_device_type_statdev(WORD model); // CATT_DISPLAY
BOOL comm_device_type_router(WORD model);  // CATT_ROUTER
BOOL comm_device_type_server(WORD model);  // CATT_SERVER
BOOL comm_device_type_udp(WORD model);     // CATT_UDP
// The following report ERR_SOFTWARE and answer FALSE (0) out of range.
BOOL comm_network_device(WORD model);      // CATT_NETWORK
BOOL comm_subscreen_device(WORD model);    // CATT_SUBSCREEN
BOOL comm_screen_device(WORD model);       // CATT_SCREEN
BOOL comm_switcher(WORD model);            // CATT_MIXER
BOOL comm_gpio(WORD model);                // CATT_GPIO
BOOL comm_device_should_rx(WORD model);    // CATT_NORX clear
BOOL comm_device_should_tx(WORD model);    // CATT_NOTX clear
BOOL comm_device_might_not_tx(WORD model); // CATT_UNK_TX
BOOL comm_device_might_not_rx(WORD model); // CATT_UNK_RX
BOOL comm_network_router2(WORD model);     // CATT_NETWORK set, CATT_SERIAL clear
WORD comm_comhdl_type(WORD model);         // iptype
// Whether handle is below the size of iptype's handle table; iptype 7 or more: ERR_SOFTWARE.
BOOL comm_comhdl_type_valid(WORD iptype, WORD handle);
// The caller guarantees the range of these.
BOOL comm_alarm_device(WORD model);               // CATT_ALMDEV
BOOL comm_device_server_model(WORD model);        // CATT_UMDSRV
BOOL comm_device_router_server_model(WORD model); // CATT_RTRSRV
WORD comm_device_default_ipport(WORD model);
WORD comm_device_iptype(WORD model);
BOOL comm_gpi_output(WORD model); // always FALSE
BOOL comm_gpi_port(WORD model);   // always FALSE
// CATT_DISABLE; FALSE for 0xFFFF (no model); 157 to 0xFFFE is fatal.
BOOL comm_device_disabled(WORD model);
// The row's 8-character name; a model outside the table is fatal.
const char *comm_device_name(WORD model);
// The display names: null when the row's is empty, "?" above 156.
const char *comm_short_device_name(WORD model);
const char *comm_long_device_name(WORD model);

// ---- Look-ups ----
// Index of the first row whose name equals name exactly (case matters), 157 when none.
WORD comm_find_model_by_name(const char *name);
// Matches the alphanumeric characters of name in order against each row's short name, whole.
// Sets *code to the last matching row; returns how many rows matched.
WORD comm_short_device_name_search(const char *name, WORD *code);
// Sets CATT_DISABLE on the first row named model_name; no match changes nothing.
void comm_device_disable(const char *model_name);

// ---- Router output control ----
// The row's take handler with the other five arguments, TRUE when it has none.
BOOL comm_take(WORD router_type, COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index,
               WORD list_length, const MEMIDX *input_list);
// 3 for CATT_ROCV3, 1 with a take handler, else 2.
WORD comm_routeroc_version(WORD model);
// Copies the router's model's parameter row into the outputs given (null ones skipped); a
// router whose model is outside the table leaves them unchanged.
void comm_routeroc_param_setup(MEMIDX router_index, DWORD *retry_time, DWORD *retry_count,
                               DWORD *retry_restart);

// ---- Network-router rules ----
BOOL comm_network_connected_router(WORD model, const char *router_name, MEMIDX router_index,
                                   BOOL locality_known, BOOL is_local);
BOOL comm_zebnet_shared_router(WORD model, const char *router_name, MEMIDX router_index,
                               BOOL locality_known, BOOL is_local);
BOOL comm_network_router3(MEMIDX router_index, BOOL conditional);
BOOL comm_network_router(WORD model, BOOL locality_known, BOOL is_local);

// What the rules ask of the router model, which lives in a later tier. Defaults: no router is
// marked and a router's model is unknown (0xFFFF).
struct COMM_ROUTER_QUERIES {
    BOOL (*router_netrouter_get)(MEMIDX router_index);      // the router's net-router mark
    BOOL (*router_netrouter_get2)(const char *router_name); // the mark by name
    WORD (*router_model)(MEMIDX router_index);              // the router's device model
};
// Installs the table's non-null slots (the others keep what is installed); null restores
// every default.
void comm_router_queries_register(const COMM_ROUTER_QUERIES *queries);

// Registers the model questions of lower tiers (the status-device store) with this table.
void comm_devmodel_queries_register();

// Gives the link monitor its model look-ups: this table's, with the port layer's LED map and
// writer and the serial layer's 21 port error flags, which their owners pass in (led_set may
// be null: the monitor then writes the LED itself).
void comm_comled_models_register(WORD (*led_no)(WORD model, WORD lport),
                                 void (*led_set)(WORD model, WORD lport, WORD mask, WORD colour),
                                 const BYTE *async_port_error);
