// The router model: every router and production switcher with its inputs and outputs, held as
// ROUTER, ROUTER_OUTPUT and ROUTER_INPUT records in three pools of the memory table, all under
// one lock (gate_router, exclusive and recursive). This header owns the records, their flags
// and limits, the hook table through which the model reaches later subsystems, and the router
// table: life of a router record, routers created on demand by name, references, accessors.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "exec/task.h"
#include "hashtbl/hashtbl.h"
#include "memory/array.h"
#include "memory/object.h"
#include "queue/queue.h"
#include "queue/queuebm.h"
#include "var/named.h"
#include "var/varhooks.h"

// ---- Limits ----
constexpr WORD MAX_ROUTER_INPUTS = 16384;   // input numbers per router
constexpr WORD MAX_ROUTER_OUTPUTS = 4096;   // output numbers per router
constexpr WORD OUTPUT_FREELIST_SIZE = 8192; // the output free list's numbers (only < 4096 given)
constexpr WORD MAX_INPUT_INDEX = 16384;     // an input's pool index stays below this
constexpr WORD MAX_OUTPUT_INDEX = 8192;     // an output's pool index stays below this
constexpr WORD MAX_INPUT_PER_OUTPUT = 256;  // one index-list replacement
constexpr WORD XPT_MAP_SIZE = 2048;         // bytes of a status bitmap: one bit per input number
constexpr WORD ROUTER_FORMAT_SIZE = 15;     // communication format, 14 characters
constexpr WORD ROUTER_PREFS_SIZE = 128;     // preference text, 127 characters
constexpr WORD NUM_LIST_USERS = 8;          // cursors per driver list; 8 means "no user"
constexpr WORD NUM_ROUTER_INFO = 4;
constexpr WORD NUM_IO_INFO = 8;
constexpr WORD NUM_TALLY_AREA = 48;
constexpr WORD NUM_TALLY_TYPE_PER_AREA = 8;
constexpr PPORT NO_ROUTER_PORT = 14;                       // a router without a physical port
constexpr WORD NO_INTERFACE = 56;                          // a router no unit owns
constexpr WORD NO_GBLNET_NODE = 64;                        // no global-network node
constexpr WORD IO_NUMBER_NONE_INPUT = MAX_ROUTER_INPUTS;   // input_no of a cleared input
constexpr WORD IO_NUMBER_NONE_OUTPUT = MAX_ROUTER_OUTPUTS; // output_no of a cleared output

extern const char default_router_name[]; // "_PREDEF"
extern MEMIDX default_router_index;      // NULL_MEMIDX until the default router exists

// ---- Router flags ----
constexpr DWORD RF_REMOTE = 0x001;
constexpr DWORD RF_IMPLICIT = 0x002;
constexpr DWORD RF_EXPLICIT = 0x004;
constexpr DWORD RF_STATIC = 0x008;
constexpr DWORD RF_NETROUTER = 0x010;
constexpr DWORD RF_FIXED_XIN = 0x020;
constexpr DWORD RF_CREATE_I = 0x040;
constexpr DWORD RF_CREATE_O = 0x080;
constexpr DWORD RF_STORE_XPT = 0x100;

// ---- Input and output flags: the kind's own low half, the shared high half ----
constexpr DWORD IO_FLAG_MASK = 0xFFFF0000;
constexpr DWORD RO_FLAG_MASK = 0x0000FFFF;
constexpr DWORD RI_FLAG_MASK = 0x0000FFFF;
constexpr DWORD RO_FLAG_REGISTERED = 0x00000001;
constexpr DWORD RO_FLAG_INITIALIZED = 0x00000002;
constexpr DWORD RO_FLAG_STATUSREQ = 0x00000004;
constexpr DWORD RO_FLAG_TLYA_DEST = 0x00000008;
constexpr DWORD RI_FLAG_KEYSRC1 = 0x00000001;
constexpr DWORD RI_FLAG_KEYSRC2 = 0x00000002;
constexpr DWORD RI_FLAG_REGISTERED = 0x00000004;
constexpr DWORD RI_FLAG_REENTRY = 0x00000008;
constexpr DWORD IO_FLAG_VALID = 0x00010000;
constexpr DWORD IO_FLAG_CFGD = 0x00020000;
constexpr DWORD IO_FLAG_SNAME_CFGD = 0x00100000;
constexpr DWORD IO_FLAG_SNAME_RTR = 0x00200000;
constexpr DWORD IO_FLAG_LNAME_CFGD = 0x00400000;
constexpr DWORD IO_FLAG_LNAME_RTR = 0x00800000;
constexpr DWORD IO_FLAG_SNAME_REDIRECT = 0x01000000;
constexpr DWORD IO_FLAG_LNAME_REDIRECT = 0x02000000;
constexpr DWORD IO_FLAG_LOCALNAME_CFGD = 0x04000000;
constexpr DWORD IO_FLAG_LOCALNAME_RTR = 0x08000000;
constexpr DWORD IO_FLAG_SALVO = 0x10000000;
// The origin bits of the display names: a change in any of them is a change of origin.
constexpr DWORD IO_FLAG_NAME = IO_FLAG_SNAME_CFGD | IO_FLAG_SNAME_RTR | IO_FLAG_LNAME_CFGD |
                               IO_FLAG_LNAME_RTR | IO_FLAG_LOCALNAME_CFGD;

// ---- Enumerations ----
enum ROUTER_CLASS : WORD { RC_NULL = 0, RC_SWITCHER = 1, RC_ROUTER = 2 };
enum CONTROL_TYPE : WORD {
    CT_NULL = 0,
    CT_PREDEFINED = 1,
    CT_DISCRETE = 2,
    CT_ENCODED = 3,
    CT_FOLLOW = 4
};
enum OUTPUT_TYPE : WORD { OPT_NULL = 0, OPT_SIGPROC = 1, OPT_SWITCH = 2, OPT_MIXER = 3 };
enum NAME_TYPE : WORD { NT_PRIMARY = 0, NT_SECONDARY = 1 };
enum CREATE_MODE : WORD { CM_CREATE_NONE = 0, CM_CREATE_NEW = 1, CM_CREATE_EXISTING = 2 };
typedef WORD ROUTER_TYPE; // a device model number

enum REFERENCE_TYPE : DWORD {
    REF_NULL = 0,
    REF_SIGNAL = 1,
    REF_STATDEV = 2,
    REF_ONAIR = 3,
    REF_DIO_INPUT = 4,
    REF_DIO_OUTPUT = 5,
    REF_ROUTER_INPUT = 6,
    REF_ROUTER_OUTPUT = 7,
    REF_OUTPUT_CONTROL = 8,
    REF_REMOTE_UPDATE = 9,
    REF_ZEB_TXBUFFER = 10,
    REF_STATDEV_REFRESH = 11,
    REF_CLOCK = 12,
    REF_ZEBTM = 13
};

// Display styles of a name.
typedef DWORD STYLE;
constexpr STYLE DS_PRIMARY = 0;
constexpr STYLE DS_SECONDARY = 1;
constexpr STYLE DS_SHORT = 2;
constexpr STYLE DS_LONG = 3;
constexpr STYLE DS_STYLEA = 4;
constexpr STYLE DS_STYLEB = 5;
constexpr STYLE DS_TLYAREA1 = 6;
constexpr STYLE DS_TLYAREA5 = 10;
constexpr STYLE DS_TLYAREA8 = 13;

// Crosspoint update arguments.
constexpr BOOL SX_ON = TRUE;
constexpr BOOL SX_OFF = FALSE;
constexpr BOOL SX_MIXER = TRUE;
constexpr BOOL SX_SWITCH = FALSE;

// Router event codes given to a driver's event callback (init_fnc).
constexpr WORD OUTEVT_CREATE = 1;
constexpr WORD OUTEVT_RECREATE = 2;
constexpr WORD OUTEVT_ONAME = 5;
constexpr WORD OUTEVT_INAME = 6;
constexpr WORD OUTEVT_OOVRCHG = 7;
constexpr WORD OUTEVT_IOVRCHG = 8;
constexpr WORD OUTEVT_ODELETE = 9;
constexpr WORD OUTEVT_IDELETE = 10;
constexpr WORD OUTEVT_OUPDATE = 11;
constexpr WORD OUTEVT_IUPDATE = 12;
constexpr WORD SIGEVT_OPEN = 13;
constexpr WORD SIGEVT_CREATE = 14;
constexpr WORD SIGEVT_DELETE = 15;
constexpr WORD SIGEVT_CLOSE_OK = 16;
constexpr WORD SIGEVT_CLOSE_ERR = 17;
constexpr WORD INPEVT_CREATE = 18;
constexpr WORD VAREVT_RTRPREF = 20;
constexpr WORD INPEVT_STLYACHG = 21;
constexpr WORD INPEVT_STLYBCHG = 22;
constexpr WORD OUTEVT_STLYACHG = 23;
constexpr WORD OUTEVT_STLYBCHG = 24;
constexpr WORD ONAME_REFRESH = 25;
constexpr WORD INAME_REFRESH = 26;
constexpr WORD ONAME_CHANGE = 27;
constexpr WORD INAME_CHANGE = 28;

// Tally object types of the dependency lists (TIOBJ_VAR is the variables').
typedef BYTE TALLY_OBJECT_TYPE;
constexpr BYTE TIOBJ_NULL = 0;
constexpr BYTE TOOBJ_NULL = 0;
constexpr BYTE TIOBJ_RIN = 1;
constexpr BYTE TIOBJ_ROP = 2;
constexpr BYTE TIOBJ_GPI = 3;
constexpr BYTE TOOBJ_UMD = 5;
constexpr BYTE TOOBJ_GPO = 6;
constexpr BYTE TOOBJ_ROC = 7;
constexpr BYTE TOOBJ_BTN = 8;
constexpr BYTE TIOBJ_TA = 9;
constexpr BYTE TOOBJ_QEM = 10;
constexpr BYTE NUM_TALLY_OBJECT_TYPE = 11;

// Global-network events, GPI configuration events.
constexpr WORD GBLEVT_ROUTER_CREATE = 1;
constexpr WORD GBLEVT_ROUTER_DELETE = 2;
constexpr WORD GBLEVT_ROUTER_UPDATE = 3;
constexpr WORD GBLEVT_OUTPUT_CREATE = 4;
constexpr WORD GBLEVT_OUTPUT_STATUS = 6;
constexpr WORD GBLEVT_OUTPUT_STSREQ = 7;
constexpr WORD GPIPEVT_DR = 0;
constexpr WORD GPIPEVT_OC = 3;

// ---- Records ----
typedef COMM_INIT_FNC ROUTER_INIT_FNC; // (port, router, item, event)

struct ROUTER {
    GBLNET_CFGINFO gblnet_cfginfo;
    HASH_HDL output_names[2]; // [NT_PRIMARY], [NT_SECONDARY]
    HASH_HDL input_names[2];
    QUEUE_START reference;
    WORD num_output;
    WORD num_input;
    WORD input_freelist[MAX_ROUTER_INPUTS];
    WORD input_freelist_top;
    WORD output_freelist[OUTPUT_FREELIST_SIZE];
    WORD output_freelist_top;
    NAME_LOC name_loc;
    NAME_LOC addr_loc;
    DWORD flags;
    WORD model;
    WORD handle;
    OBTHDL storage_hdl;
    PPORT port;
    WORD port_idx;
    char format[ROUTER_FORMAT_SIZE];
    QUEUE_START output_list;
    MEMIDX next_output[NUM_LIST_USERS];
    WORD oplistfreelist[NUM_LIST_USERS];
    WORD oplisttop;
    QUEUE_START input_list;
    MEMIDX next_input[NUM_LIST_USERS];
    WORD iplistfreelist[NUM_LIST_USERS];
    WORD iplisttop;
    QUEUE_START ctrl_output_list;
    MEMIDX ctrl_next_output[NUM_LIST_USERS];
    WORD ctrloplistfreelist[NUM_LIST_USERS];
    WORD ctrloplisttop;
    ROUTER_INIT_FNC init_fnc;
    WORD info[NUM_ROUTER_INFO];
    char prefs[ROUTER_PREFS_SIZE];
    WORD interface_no;
    WORD gblnet_host_node_index;
    MEMIDX gblnet_qloc[4];
    DWORD gblnet_zrrl_cnt;
    int32_t oc_enable_time;
    BOOL oc_ready;
    ROUTER_CLASS router_class;
    WORD migrate[2];
    DWORD address1, address2;
    WORD ipport1, ipport2;
    int indexed_take_event; // eventfd; -1 when none
    int roc_take_event;
    // Kept whole in the record so that two routers of one address each report their own
    // (the address index holds one entry per address text).
    char address[ROUTER_ADDR_SIZE];
    char name[ROUTER_NAME_SIZE];
};

struct OUTPUT_GBLNET_INFO {
    QUEUEBMX_START subscribed_node_list;
    BYTE subscribed_node_list_bitmap[8];
    WORD host_node_index;
    MEMIDX qloc[4];
};

// The fields inputs and outputs share, in the same order in both records.
#define ROUTER_IO_NAME_FIELDS                                                                      \
    STYLE styleA, styleB;                                                                          \
    char short_name[IO_NAME_SIZE], long_name[IO_NAME_SIZE];                                        \
    char short_redirect[IO_NAME_SIZE], long_redirect[IO_NAME_SIZE];                                \
    WORD redirect_style[2];                                                                        \
    WORD name_priority[2];                                                                         \
    WORD priority;                                                                                 \
    DWORD flags;                                                                                   \
    MEMIDX router;                                                                                 \
    NAME_LOC name_loc[2];                                                                          \
    QUEUE_START reference;                                                                         \
    DWORD serial; /* tells the record from the next one the pool makes at its index; never 0 */

struct ROUTER_OUTPUT {
    GBLNET_CFGINFO gblnet_cfginfo[3];
    ROUTER_IO_NAME_FIELDS
    MEMIDX vrouter_info;
    CONTROL_TYPE control_type;
    OUTPUT_TYPE output_type;
    QUEUE_START status; // selected inputs, by input pool index, in selection order
    BYTE *inputs;       // the selected-input bitmap of a mixer output; null until needed
    OUTPUT_GBLNET_INFO gblnet_info;
    BYTE zebnet_update[7];
    MEMIDX output_list_loc;
    MEMIDX ctrl_output_list_loc;
    WORD output_no;
    WORD info[NUM_IO_INFO];
    BYTE tally_type_assignment[NUM_TALLY_AREA];
    WORD tally_type_count;
    int32_t gtick;
    int32_t timer;
    int32_t event_timer;
    MEMIDX zebnet_orq_loc;
    QUEUE_START tally_queue[2]; // [0] current list, [1] update list
    BOOL tq_state;
    MEMIDX *local_name; // one slot per tally area with local names
};

struct ROUTER_INPUT {
    GBLNET_CFGINFO gblnet_cfginfo[2];
    ROUTER_IO_NAME_FIELDS
    MEMIDX input_list_loc;
    WORD input_no;
    MEMIDX source; // the signal feeding this input; NULL_MEMIDX when none
    WORD info[NUM_IO_INFO];
    QUEUE_START tally_queue[2];
    MEMIDX tally_queue_change_list_loc;
    BOOL tq_state;
    MEMIDX *local_name;
};

struct REFERENCE {
    REFERENCE_TYPE type;
    MEMIDX index;
};

// Registers the three record sizes with the memory table; before pgm_memory_init.
BOOL router_record_size_register();

// ---- What the model asks of the tally engine, the networks, GPI, front panel and panels ----
// Installed by router_hooks_register (copied; null slots keep the defaults). The defaults do
// nothing: no change list, no signal feeds an input, tally_start_time stays -1. Hooks are
// called with gate_router held where the model holds it, so they take no lock below 0x50.
struct ROUTER_HOOKS {
    // Tally engine.
    void (*tally_calc_post)(WORD kind, const char *file, int line);
    void (*tally_change_list_update)(MEMIDX index, BYTE type, const char *file, int line);
    void (*tally_object_insert)(WORD count, DWORD input_object, BYTE input_type,
                                DWORD output_object, BYTE output_type, const char *file, int line);
    void (*trace_and_migrate_event)(MEMIDX router_index, WORD action);
    void (*onair_destination_init)(ROUTER_OUTPUT *output); // default: clears the assignments
    MEMIDX (*signal_source)(MEMIDX input_index);           // NULL_MEMIDX: no signal
    void (*signal_destination_disconnect)(MEMIDX signal, MEMIDX input_index);
    void (*signal_source_disconnect)(MEMIDX signal);
    WORD (*get_signal_name)(char *buffer, WORD size, MEMIDX signal);
    const char *(*tally_queue_type_name)(BYTE type);
    WORD (*tally_output_object_name)(DWORD index, BYTE type, char *buffer, WORD size);
    int32_t *tally_start_time; // -1 until output control delays exist
    // Unit network, global network, changeover.
    void (*zebnet_xpt_update_request)(MEMIDX output_index);
    void (*zebnet_output_request)(MEMIDX output_index);
    void (*gblnet_event)(WORD event, MEMIDX router_index, MEMIDX index);
    void (*gblnet_status_update)(MEMIDX router_index, MEMIDX output_index, BOOL change,
                                 const char *file, int line);
    // GPI ports, front panel, local control panels.
    void (*gpiport_event)(WORD event, BOOL create, DWORD v1, DWORD v2, DWORD v3, DWORD v4);
    void (*uip_data_event)(WORD port, WORD type, int line, const char *text1, const char *text2,
                           WORD count, const DWORD *values);
    void (*qem_rd_update)(MEMIDX router_index, WORD event);
    // Output control's calls into the tally engine: evaluation, dependency-refresh, on-air
    // trace and update-queue refresh requests (defaults: nothing asked), and the web names of a
    // tally object type and of an input object, each string with its NUL (defaults: "RIN" and
    // the rest; router and input or output name, "GPI" or "TA" with three digits, nothing for a
    // variable). The bytes written are returned. These slots start null in a table being
    // registered, so that older positional tables need not name them.
    BOOL(*tally_output_object_request_evaluate)
    (DWORD tooindex, BYTE tootype, const char *file, int line) = nullptr;
    void (*tally_refresh_request)(DWORD tooindex, BYTE tootype, const char *file,
                                  int line) = nullptr;
    void (*tally_queue_evaluation_request)(BYTE tootype, DWORD index) = nullptr;
    void (*tally_onair_trace_request)(BOOL force) = nullptr;
    void (*tally_update_queue_refresh_request)(WORD display_type, DWORD device_index,
                                               BOOL force) = nullptr;
    WORD (*tally_queue_type_name2)(int type, char *buffer, WORD size) = nullptr;
    WORD(*tally_input_object_name2)
    (WORD tioindex, BYTE tiotype, char *buffer, WORD size, BOOL best) = nullptr;
    // The web bridge: an information reply of count strings (list_length bytes) to a web
    // connection. Default nothing.
    void (*wapi_information_reply)(WORD connection, const char *device_name,
                                   const char *device_address, WORD count, const char *list,
                                   WORD list_length) = nullptr;
    // The signals: an output being destroyed stops being the source of any signal, so that
    // its pool index, once reused, feeds none of them. Default nothing (no signals).
    void (*signal_output_delete)(MEMIDX output_index) = nullptr;
    // A change of an output's selection alone (its crosspoints), for the tally change list;
    // default: tally_change_list_update of the output.
    void (*tally_selection_change_list_update)(MEMIDX output_index, const char *file,
                                               int line) = nullptr;
    // GPI: an output about to be destroyed, its record still whole, so that a line-21 decoder
    // slot it holds is given back before its pool index goes to another record. Default nothing.
    void (*gpi_output_destroy)(MEMIDX router_index, MEMIDX output_index) = nullptr;
};
void router_hooks_register(const ROUTER_HOOKS *hooks);
extern ROUTER_HOOKS router_hooks; // the installed table, read by the model's files

#define router_tally_calc_post(k) router_hooks.tally_calc_post(k, __FILE__, __LINE__)
#define router_change_list_update(i, t)                                                            \
    router_hooks.tally_change_list_update(i, t, __FILE__, __LINE__)

// ---- The router table ----
// Creates the two router indexes and starts preferences, net routers and output control.
BOOL router_init();
void clear_router(MEMIDX router_index);
BOOL router_setup(MEMIDX router_index, WORD num_output, WORD num_input, ROUTER_TYPE type,
                  WORD interface_no, PPORT port, DWORD address1, DWORD address2, BOOL remote_router,
                  BOOL static_router, BOOL fixed_input, BOOL explicit_setup, const char *format);
void router_destroy(WORD router_index);
BOOL find_router_index(const char *router_name, MEMIDX *router_index);
// Finds the router, creating it on demand: RETVAL_FAIL, _FOUND or _CREATED. A name of more
// than 20 characters is refused with a warning, never cut.
RETVAL get_router_index(const char *router_name, MEMIDX *router_index);
// As get_router_index, reporting nothing: *why (when given) gets the reason of a
// RETVAL_FAIL, for a record's refusal.
RETVAL router_index_get(const char *router_name, MEMIDX *router_index, const char **why);
BOOL rname_insert(HASH_HDL handle, const char *name, MEMIDX router_index);
BOOL raddr_insert(HASH_HDL handle, const char *address, MEMIDX router_index);
void rname_delete_by_index(HASH_HDL handle, MEMIDX router_index);
void raddr_delete_by_index(HASH_HDL handle, MEMIDX router_index);
void raddr_delete(HASH_HDL handle, const char *key);
extern HASH_HDL ht_router_names, ht_raddr;
// A router name that fits: 1 to 20 characters (a longer one is warned of when report).
BOOL router_name_ok(const char *name, BOOL report);
// The address of an on-demand router: this unit's digit, '0', the name's first 16 characters.
void router_implicit_address(const char *name, char *address, WORD size);

WORD get_router_name(char *name, WORD name_length, MEMIDX router_index);
WORD get_router_address(char *address, WORD length, MEMIDX router_index);
WORD get_router_comm_format(MEMIDX router_index, char *format, WORD length);
BOOL get_router_migration_style(MEMIDX router_index, WORD *short_style, WORD *long_style);
BOOL set_router_name(const char *name, MEMIDX router_index);
void router_info(MEMIDX router_index, WORD *model, PPORT *port);
BOOL router_info_by_name(const char *router_name, WORD *model, PPORT *port);
BOOL router_reference_insert(MEMIDX router_index, MEMIDX index, REFERENCE_TYPE type);
void router_reference_delete(MEMIDX router_index, MEMIDX index, REFERENCE_TYPE type);

BOOL router_is_remote(MEMIDX router_index);
BOOL router_is_local(MEMIDX router_index);
BOOL router_locally_defined(MEMIDX router_index);
BOOL router_is_static(MEMIDX router_index);
BOOL router_is_fixed_input(MEMIDX router_index);
BOOL router_is_implicit(MEMIDX router_index);
BOOL router_is_explicit(MEMIDX router_index);
BOOL router_is_nonvolatile(MEMIDX router_index);
BOOL router_input_always_created(MEMIDX router_index);
BOOL router_output_always_created(MEMIDX router_index);
BOOL router_is_virtual(MEMIDX router_index);
WORD router_model(MEMIDX router_index);
PPORT router_physical_port(MEMIDX router_index);
LPORT router_logical_port(WORD type, MEMIDX router_index);
WORD router_input_size(MEMIDX router_index);
WORD router_output_size(MEMIDX router_index);

// Device registration in the router record: the router rows' register_port handler.
void router_register(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC init_fnc);
WORD get_device_physical_port(WORD router_index);
void comm_device_port_register(MEMIDX router_index, WORD logical_port);
WORD get_device_logical_port(DEVIDX stsread_device_index);

// Record pointers for code that holds gate_router; null for an index out of range or not in
// use. A pointer is good until something creates a record, calls a driver or a hook: fetch it
// again after that.
ROUTER *router_record(MEMIDX router_index);
// A router, output or input index whose record is no longer in use: a reader's update that a
// configuration change overtook (the record was deleted between its look-up and its use). That
// is outside input racing a deletion, not a broken table: a warning naming what was gone, and
// the caller changes nothing.
void _router_report_gone(const char *what, unsigned index, const char *file, int line);
#define router_report_gone(what, index) _router_report_gone(what, index, __FILE__, __LINE__)
ROUTER_OUTPUT *router_output_record(MEMIDX output_index);
ROUTER_INPUT *router_input_record(MEMIDX input_index);
// Whether the element is in use in its pool.
BOOL router_in_use(MEMIDX router_index);
BOOL router_output_in_use(MEMIDX output_index);
BOOL router_input_in_use(MEMIDX input_index);

// The lock of the whole model, RAII: gate_router itself (exclusive, recursive). Code that may
// create a router, input or output holds the gate this way, never through array_lock of one of
// the pools: a pool element handed out while array_lock holds are outstanding stops the
// program. Driver callbacks and hooks may be called under it, so they take no lock below 0x50.
struct router_lock {
    router_lock();
    ~router_lock();
    router_lock(const router_lock &) = delete;
    router_lock &operator=(const router_lock &) = delete;
};
