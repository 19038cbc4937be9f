// The K-Frame reader (row 69 "KFRAME"): a Grass Valley K-Frame switcher's Ethernet tally protocol,
// XML in ETP envelopes over one TCP client connection. The link and its request cycle
// (kframe_link.cpp), the receive call and its scanner (kframe_xml.cpp), the switcher tables with
// their value pool (kframe_tables.cpp) and the derivation of one router's outputs, inputs,
// crosspoints and signals from them (kframe_derive.cpp). Owns the four port records.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_KFRM_PORT = 4;
constexpr WORD KFRAME_TCPIP_PORT = 2012;
constexpr WORD KFRAME_RINFO_PORT = 0;    // router word: port index + 1, 0 none
constexpr WORD KFRAME_IOINFO_QUEUED = 4; // output/input word: queued for derivation
constexpr WORD KFRAME_RXBUFLEN = 8192;
constexpr WORD KFRAME_RX_FREE_MIN = 100; // fewer free bytes: an element that never ends
constexpr int32_t KFRAME_HBTIME = 1000;
constexpr int32_t KFRAME_HBTIME_LONG = 5000;
constexpr int32_t KFRAME_RX_QUIET = 240000; // response timer after a received message
constexpr WORD KFTX_BUFFER_LENGTH = 512;
constexpr WORD KFRAME_QUEUE_SIZE = 2048;

// Table dimensions.
constexpr WORD KF_MAXSUITE = 4;
constexpr WORD KF_MAXVPE = 8;
constexpr WORD KF_MAXVPEOUTPUT = 16;
constexpr WORD KF_MAXVPEINPUT = 32;
constexpr WORD KF_MAXTYPEINPUT = 32;
constexpr WORD KF_MAXTYPEOUTPUT = 8;
constexpr WORD KF_MAXENGSRC = 512;
constexpr WORD KF_MAXLOGSRC = 1024;
constexpr WORD KF_MAXOUTPUT = 128;

// Fields of the tables' rows.
enum : WORD { ISC_Type = 0, ISC_Name = 1, ISC_RName = 2, ISC_COUNT = 3 };
enum : WORD { IES_Type = 0, IES_Name, IES_BNC_V, IES_BNC_K, IES_KType, IES_COUNT };
enum : WORD {
    ILS_Type = 0,
    ILS_VSrc,
    ILS_VSrcSType,
    ILS_PKey,
    ILS_PKeySType,
    ILS_Name,
    ILS_Panel,
    ILS_OLED,
    ILS_Menu,
    ILS_VPE_ID,
    ILS_OUT_ID,
    ILS_COUNT
};
enum : WORD { IOT_Change = 0, IOT_Name, IOT_Suite, IOT_LogSrc, IOT_COUNT };
constexpr WORD IVC_Name = 0, IVC_Acquired = 1;              // contribution engine slot
constexpr WORD IVO_Change = 0, IVO_Name = 1, IVO_Input = 2; // output: + 32 input positions
constexpr WORD IVO_COUNT = 2 + KF_MAXVPEINPUT;
constexpr WORD IVI_Name = 0, IVI_LogSrc = 1;

// Table bits.
constexpr DWORD TC_ConfigTypesMEInput = 0x01;
constexpr DWORD TC_ConfigTypesMEOutput = 0x02;
constexpr DWORD TC_ConfigTypeseDPMInput = 0x04;
constexpr DWORD TC_ConfigTypeseDPMOutput = 0x08;
constexpr DWORD TC_SuiteConfigName = 0x10;
constexpr DWORD TC_SuiteConfigVPE = 0x20;
constexpr DWORD TC_Config = 0x3F;
constexpr DWORD TC_EngSrc = 0x40;
constexpr DWORD TC_OutputTally = 0x80;
constexpr DWORD TC_VPEOutputContribution(int s) {
    return 1u << (8 + 3 * s);
}
constexpr DWORD TC_VPEInputContribution(int s) {
    return 1u << (9 + 3 * s);
}
constexpr DWORD TC_LogSrc(int s) {
    return 1u << (10 + 3 * s);
}

// Value pool regions.
constexpr WORD KF_POOL_SIZE = 60000;
constexpr WORD KF_POOL_MIN_CONFIG = 1;
constexpr WORD KF_POOL_SIZE_CONFIG = 3000;
constexpr WORD KF_POOL_MIN_TALLY = 3000;
constexpr WORD KF_POOL_SIZE_TALLY = 60000;
constexpr WORD KF_VALUE_MAX = 64; // a value of this length or more counts as empty

// Result bits of the receive call.
constexpr DWORD KF_RXR_ETP = 0x0002;
constexpr DWORD KF_RXR_HBEAT = 0x0010;
constexpr DWORD KF_RXR_TIMEOUT = 0x0100;

constexpr WORD MAX_KFRAME_EVENT = 0x100;
constexpr WORD MAX_KFRAME_INFO = 29;
constexpr WORD KFRAME_INFO_LENGTH = 80;

// A bounded ring of router outputs, inputs or events.
struct KFRAME_WQUEUE {
    MEMIDX item[KFRAME_QUEUE_SIZE];
    WORD event[KFRAME_QUEUE_SIZE];
    WORD head, count;
};

struct KFRM_PORT {
    TCPLINK link; // task_state, router_index, addresses, sockets, cs_port, new_ip, ip_port
    // Configuration tables (value pool offsets, numbers and flags).
    WORD ConfigTypesMEInput[KF_MAXTYPEINPUT];
    WORD ConfigTypesMEOutput[KF_MAXTYPEOUTPUT];
    WORD ConfigTypeseDPMInput[KF_MAXTYPEINPUT];
    WORD ConfigTypeseDPMOutput[KF_MAXTYPEOUTPUT];
    WORD SuiteConfigName[KF_MAXSUITE];
    WORD SuiteConfigVPE[KF_MAXSUITE][KF_MAXVPE][ISC_COUNT];
    // Tally tables.
    WORD EngSrc[KF_MAXENGSRC][IES_COUNT];
    WORD LogSrc[KF_MAXSUITE][KF_MAXLOGSRC][ILS_COUNT];
    WORD VPEOutputContribution[KF_MAXSUITE][KF_MAXVPE][2];
    WORD VPEOutputContributionOutput[KF_MAXSUITE][KF_MAXVPE][KF_MAXVPEOUTPUT][IVO_COUNT];
    WORD VPEInputContribution[KF_MAXSUITE][KF_MAXVPE][2];
    WORD VPEInputContributionInput[KF_MAXSUITE][KF_MAXVPE][KF_MAXVPEINPUT][2];
    WORD OutputTally[KF_MAXOUTPUT][IOT_COUNT];
    int32_t MaxMEInput, MaxeDPMInput, MaxMEOutput, MaxeDPMOutput;
    int32_t MaxSuiteConfigVPE[KF_MAXSUITE];
    // The value pool: offset 0 holds the empty string.
    WORD xml_pool_index_config, xml_pool_index_tally, xml_pool_index_tally_base;
    char xml_pool[KF_POOL_SIZE];
    DWORD tally_complete;
    BOOL tally_changes_inprogress;
    char router_name[21];
    WORD iplist_handle, oplist_handle, ctrl_oplist_handle;
    CRITICAL_SECTION cs_source_name_push; // the push range
    CRITICAL_SECTION cs_new_bus;          // the three queues
    KFRAME_WQUEUE new_bus_queue, new_inp_queue, init_fnc_queue;
    BOOL run;              // atomic access
    TASKHDL task_no;       // atomic access
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the record
    int32_t response_timer, response_timer_gtick;
    int32_t heartbeat_timer, heartbeat_timer_gtick;
    BYTE rx_ctrl[KFRAME_RXBUFLEN];
    WORD tx_cycle; // request step 0-7; 8 requests all maps
    // A connection is logged in to once its authentication request went out on it. One that is
    // lost takes the log-in with it: a switcher on a new connection knows nothing of this unit,
    // so the port starts again as after a reset (log-in first, then every map).
    BOOL logged_in, login_lost;
    // The socket's count of connections when the log-in went: the TCP layer may replace a
    // connection the switcher closed within one send or receive call, and the count is how
    // the port knows the connection it logged in to is gone.
    DWORD login_connection;
    WORD source_name_push_attempt, source_name_push_first, source_name_push_last;
    WORD source_name_push_style;
    DWORD tc_vpeoutputcontributionall, tc_vpeinputcontributionall, tc_logsrcall;
    WORD suite_available;           // atomic access
    int32_t suite_force, no_create; // atomic access
    char dbg_prefix[16];
};

extern KFRM_PORT kframe_port_ctrl[MAX_KFRM_PORT];
extern BYTE kframe_event[MAX_KFRAME_EVENT];
extern char kframe_info[MAX_KFRAME_INFO][KFRAME_INFO_LENGTH];

// Global options (kframe_options.cpp); atomic access.
extern int32_t kframe_rx_timeout;      // ms; 4000
extern int32_t kframe_tx_delay;        // stored and reported only
extern int32_t all_no_create;          // for ports whose own no_create is negative
extern int32_t all_suite_force;        // for ports whose own suite_force is negative
extern int32_t source_name_push_style; // for ports whose own style is above 5; 0 off

// Device-model row slots.
BOOL kframe_init();
BOOL kframe_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                  const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL kframe_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL kframe_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
void kframe_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// Fills row 69; before comm_hdlr_init.
BOOL kframe_register();
DWORD kframe_task(USER_PTR index);
// Handler of "_SYSVAR_KFRAME_PARAMETER": key=value items separated by ';'.
void kframe_variable_hdlr(int32_t type, const char *text);

// Initial state of a record (its locks stay) and of its tables and pool.
void kframe_port_clear(KFRM_PORT *p, WORD index);
void kframe_tables_clear(KFRM_PORT *p);
// The port of a router (router word 0), or null.
KFRM_PORT *kframe_port_of_router(MEMIDX router);

// One request step of a normal pass; 1 when source names were sent.
int kframe_tx_request_check(KFRM_PORT *p);
// Sends one message on a socket; 0 when sent, else the transport's error.
COMERR kframe_message_send(KFRM_PORT *p, WORD socket, const char *buffer, WORD length);
// The port's connection was found gone (a send failed, or the switcher closed it).
void kframe_connection_lost(KFRM_PORT *p);
// Finds the connection gone when the socket is not connected, or is connected again since
// the log-in.
void kframe_connection_check(KFRM_PORT *p, WORD socket);

// The receive call: reads and scans for at least window ms; the RXR_ bits.
DWORD kframe_message_receive(KFRM_PORT *p, WORD window, int line);

// The work of one receive call on bytes already read, in reads of read_size bytes (0: one read),
// for the fuzz target and in-process checks; the RXR_ bits.
DWORD kframe_receive_replay(KFRM_PORT *p, const char *bytes, size_t length, size_t read_size);

// The scanner's state for one receive call, with the table handlers' own.
struct KFRAME_SCAN {
    int level;
    WORD tag[6];
    int skip_level; // -1 none
    WORD skipped;
    BOOL error;
    BOOL set_complete;
    DWORD result;
    DWORD elements; // elements handled, for the information lines
    // table handlers
    int suite;  // 0-3
    int item;   // row of the element at level 2
    int engine; // engine of a SuiteConfig VPE or a contribution VPE; -1 none
    int sub;    // next input/output slot of a contribution VPE
    int sub2;   // next input position of a contribution output
    DWORD changes, full;
    DWORD seen;                       // fields met in the current LogSrc or EngSrc
    WORD last_level1;                 // tag of the last level-1 element closed
    WORD last_name, last_name_offset; // the last LogSrc name and where it is stored
};
void kframe_scan_begin(KFRM_PORT *p, KFRAME_SCAN *s);
// Scans bytes; returns how many were used: the rest is an element cut off, to be scanned again
// from its first byte once more bytes came.
size_t kframe_scan(KFRM_PORT *p, KFRAME_SCAN *s, const char *bytes, size_t length);
// The end of a receive call: the pool check (all maps asked for again when a region runs short).
void kframe_pool_check(KFRM_PORT *p);

// Table handlers (kframe_tables.cpp), called by the scanner. An opening or self-closing
// element: FALSE when it is to be skipped with everything inside it.
BOOL kframe_element(KFRM_PORT *p, KFRAME_SCAN *s, const WORD *attr_index, char (*attr_value)[64],
                    int attr_count, const char *value);
// A closing tag (or the end of a self-closing element) at s->level, the element's tag.
void kframe_element_close(KFRM_PORT *p, KFRAME_SCAN *s, WORD tag);
// The tables are complete: every bit of TC_All.
BOOL kframe_tables_complete(const KFRM_PORT *p);
DWORD kframe_tc_all(const KFRM_PORT *p);
// The pooled text at an offset ("" for 0 or an offset out of range).
const char *kframe_pool_text(const KFRM_PORT *p, WORD offset);

// Tag and attribute indexes.
WORD getIndexForTag(const char *text, size_t length);
WORD getIndexForAttribute(const char *text, size_t length);
void decode_value(char *destination, const char *source, size_t length);
extern const char *const kframe_tag_names[];
enum KFRAME_TAG : WORD {
    TN_LogSrc = 0,
    TN_VSrc,
    TN_Name,
    TN_EngSrc,
    TN_VPE_ID,
    TN_OUT_ID,
    TN_BNC_V,
    TN_BNC_K,
    TN_PKey,
    TN_Panel,
    TN_OLED,
    TN_Menu,
    TN_KType,
    TN_Input,
    TN_Output,
    TN_ETP,
    TN_ProtocolVersion,
    TN_AppName,
    TN_AppVersion,
    TN_Suite,
    TN_Authentication,
    TN_Protocol,
    TN_Version,
    TN_Manufacturer,
    TN_Model,
    TN_SystemVersion,
    TN_TallySubscription,
    TN_Configuration,
    TN_Type,
    TN_ConfigTypes,
    TN_ME,
    TN_eDPM,
    TN_SuiteConfig,
    TN_RName,
    TN_EngineeringSourceMap,
    TN_LogicalSourceMap,
    TN_VPEInputContribution,
    TN_VPE,
    TN_VPEOutputContribution,
    TN_OutputTally,
    TN_SetComplete,
    TN_Heartbeat,
    TN_notfound,
    TN_Heartbeat_Request,
    TN_Authentication_Request,
    TN_TallySubscription_Request,
    TN_Configuration_Request,
    TN_EngineeringSourceMap_Request,
    TN_LogicalSourceMap_Request,
    TN_VPEOutputMap_Request,
    TN_VPEInputMap_Request,
    TN_OutputTallyMap_Request,
    TN_ECP,
    TN_ESet,
    TN_ESrc,
    TN_LSet,
    TN_LSrc,
    TN_NULL
};
enum KFRAME_ATTR : WORD {
    TA_ID = 0,
    TA_Type,
    TA_Name,
    TA_SType,
    TA_Num,
    TA_Suite,
    TA_OutNum,
    TA_LogSrc,
    TA_Method,
    TA_NumInputs,
    TA_NumOutputs,
    TA_NumVPE,
    TA_Acquired,
    TA_NULL
};

// Derivation (kframe_derive.cpp); the caller holds the router lock.
void kframe_tally_process(KFRM_PORT *p, DWORD tally_changes);
void kframe_tally_process_output(KFRM_PORT *p, MEMIDX output);
void kframe_tally_process_input(KFRM_PORT *p, MEMIDX input);
// Takes up to 100 queued router events and queues their outputs and inputs for derivation.
void kframe_init_fnc_check(KFRM_PORT *p);
// The suites whose outputs are derived: one bit per suite.
WORD kframe_suite_active(const KFRM_PORT *p);
// Queues a router output or input for derivation once (FALSE: the queue is full).
BOOL kframe_queue_object(KFRM_PORT *p, KFRAME_WQUEUE &q, MEMIDX index, BOOL output);
// The derivation work of a normal pass with complete tables: queued objects, one round robin.
void kframe_derive_pass(KFRM_PORT *p);

// Source-name push (kframe_options.cpp): one message for sources from *first to last into
// buffer (at most length bytes); its length, 0 when there is nothing to send.
WORD kframe_send_source_names(KFRM_PORT *p, WORD *first, WORD last, char *buffer, WORD length);
// Options that belong to one port's record start as "use the global".
void kframe_options_clear();
void kframe_event_clear();
void kframe_event_dump();
void kframe_info_dump();
void kframe_count(WORD event);
// The reader's debug lines are for the port the debug channel selects.
BOOL kframe_debug_on(const KFRM_PORT *p);
