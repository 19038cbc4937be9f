// The EVS S-Core router reader (device model 88 "EVSSCOR"): up to four routers, each in a slot
// with a main and a backup server and one task, read over the S-Core REST interface. Three
// layers share this header: the HTTP/1.1 client over the slot's TCP handles (score_http.cpp),
// the reader core with its slots, task, request timing, options and takes (score.cpp), and the
// JSON processing with the lookups between S-Core ids and router I/Os (score_json.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_EVS_SCORE_PORT = 4;
constexpr WORD EVS_SCORE_TCPIP_PORT = 5000;
constexpr WORD EVS_SCORE_RINFO_PORT = 0; // router word: slot number + 1, 0 none
constexpr int32_t EVS_SCORE_STARTUP_TIMEOUT = 15000;
constexpr int32_t DEFAULT_REQUEST_TIME = 150;
constexpr int32_t EVS_SCORE_STARTUP_POLL = 40;
constexpr int32_t EVS_SCORE_TAKE_HOLDOFF = 5000;
constexpr int32_t EVS_SCORE_PENDING_DELAY = 1000; // after the last router I/O made
constexpr int32_t EVS_SCORE_BACKOFF_FIRST = 1000; // a failed full read is tried again after
constexpr int32_t EVS_SCORE_BACKOFF_MAX = 30000;
constexpr WORD EVS_SCORE_TAKE_TIMEOUT = 500;
constexpr WORD EVS_SCORE_TAKE_OPTION = 0x20; // ROCC_NO_TIMER
constexpr WORD EVS_SCORE_QUEUE_SIZE = 2048;  // router I/O events waiting for the task

constexpr WORD EVS_SCORE_HTTP_SEND_TIMEOUT = 100;
constexpr WORD EVS_SCORE_HTTP_RECV_TIMEOUT = 1000;
constexpr int32_t EVS_SCORE_COMLED_TIMEOUT = 4000;
constexpr WORD EVS_SCORE_MAX_TX = 0x200;    // a GET request, and a POST/PUT header block
constexpr WORD EVS_SCORE_MAX_OUTPUT = 1024; // a POST/PUT request; 10 kept free
constexpr DWORD EVS_SCORE_RX_ROOM = 50;     // free room demanded before a further read
constexpr DWORD EVS_SCORE_MAX_RX = 0x400000;
constexpr DWORD EVS_SCORE_MAX_RX_CAP = 0x4000000; // 64 MiB
constexpr DWORD EVS_SCORE_MAX_JSON = 0x400000;
constexpr DWORD EVS_SCORE_MAX_JSON_CAP = 0x800000;
constexpr DWORD EVS_SCORE_NODE_BYTES = 16; // one JSON value of the parser
constexpr WORD EVS_SCORE_MAX_HD = 2048;
constexpr WORD EVS_UUID_LENGTH = 41;   // S-Core ids: 40 characters
constexpr WORD EVS_PORTID_LENGTH = 81; // port ids and names: 80
constexpr WORD EVS_TIMESTAMP_KEPT = 64;

// Debug flags: message dumps, and the reader's diagnostic lines.
constexpr int EVS_SCORE_DUMP_FLAG = 155;  // "B - EVS-Score messages"
constexpr int EVS_SCORE_DEBUG_FLAG = 156; // "C - EVS-Score debug"
constexpr int EVS_SCORE_SIMULATE_FLAG = 47;

enum EVS_MEMTYPE : DWORD { MEMTYPE_ROUTER = 0, MEMTYPE_INPUT = 1, MEMTYPE_OUTPUT = 2 };
// A port's router I/O and the name it was found by: the index is trusted only while the I/O
// still has that name on the reader's router. The serial is the record's when its name was last
// checked, so that a crosspoint written through the index reaches that record only.
struct EVS_MEMIDX {
    MEMIDX index;
    DWORD type;
    char name[IO_NAME_SIZE];
    DWORD serial = 0;
};

// An output's flow as a flows step found it: the flow's id and the serial of the record its
// receiver port was found for, so that a record made at the output's index since is not fed by it.
struct EVS_FLOW {
    std::string id;
    DWORD serial;
};

enum EVS_REQUEST_STATE : int32_t {
    EVS_RQS_RESTART = 0,
    EVS_RQS_REQUEST = 1,
    EVS_RQS_PENDING = 2,
    EVS_RQS_POLL = 3
};
enum EVS_SCORE_REQUEST_RESULT : int32_t {
    EVS_RQR_IDLE = 0,
    EVS_RQR_RUNNING = 1,
    EVS_RQR_SUCCESS = 2,
    EVS_RQR_FAIL = 3
};

enum EVS_OBJECT_TYPE : WORD {
    GET_THE_SYSTEM = 0,
    GET_THE_NAMESET,
    GET_ALL_VROUTERS,
    GET_ALL_VROUTERS_PORTS,
    GET_ALL_VROUTER_PORTS_NAME,
    GET_ALL_VROUTER_PORTS_LEVELS,
    GET_ALL_VROUTER_PORTS_LEVELS_SPECIFIC,
    GET_ALL_VROUTER_FLOWS,
    GET_ALL_VIRTUAL_FLOWS_BREAKAWAYS,
    GET_ALL_VIRTUAL_FLOWS_BREAKAWAYS_SPECIFIC,
    GET_A_PORTS_NAME,
    GET_A_PORTS_LEVEL,
    GET_A_VROUTERS_FLOW,
    GET_A_VIRTUAL_FLOWS_BREAKAWAY,
    CREATE_A_NEW_VIRTUAL_FLOW,
    CREATE_A_VIRTUAL_FLOWS_BREAKAWAY,
    EVS_SCORE_OBJECT_COUNT
};
constexpr WORD EVS_REQUEST_STATES = 6;

// The response reader's state over the bytes held: whole lines only, so a line cut by two TCP
// reads is parsed once its end has come.
constexpr DWORD EVS_HTTP_STATUS_SEEN = 1, EVS_HTTP_LENGTH_SEEN = 2, EVS_HTTP_HEADERS_END = 4;
enum EVS_HTTP_STEP : int32_t { EVS_HTTP_MORE = 0, EVS_HTTP_COMPLETE = 1, EVS_HTTP_FAILED = 2 };
struct EVS_HTTP_PARSE {
    DWORD flags;
    DWORD header_length; // bytes of the status line and header lines parsed, the empty line too
    DWORD content_length;
    int status;
    WORD location_length; // Location value copied to the caller's buffer
};

struct EVS_SCORE_EVENT {
    MEMIDX index;
    WORD event;
};

struct EVS_SCORE {
    TCPLINK link; // task state, router, addresses, handles, link monitor, slot number
    char router_name[21];
    WORD iplist_handle1, iplist_handle2, oplist_handle, ctrl_oplist_handle;
    DWORD watchdog_handle;
    BOOL run;
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the slot
    TASKHDL task_no;
    int32_t request_timer, request_timer_gtick;
    int32_t request_interval;
    int32_t transmit_timer, transmit_timer_gtick;
    int32_t tx_holdoff, tx_holdoff_gtick;
    int32_t startup_timer, startup_timer_gtick;
    int32_t backoff; // ms before a failed full read starts again; 0 after a success
    BYTE level_bitmap;
    WORD level_list[8];
    WORD level_put;
    CRITICAL_SECTION cs_new_bus; // the event queue, the level list, the switch to PENDING
    CRITICAL_SECTION cs_tx;
    EVS_SCORE_EVENT init_fnc_queue[EVS_SCORE_QUEUE_SIZE];
    WORD init_fnc_head, init_fnc_count;
    EVS_REQUEST_STATE request_state;
    // Sizes the options asked for, and those of the buffers held (the task enlarges them
    // before their next use; a failed enlargement keeps the old ones).
    DWORD rx_buffer_size, json_object_limit;
    DWORD rx_buffer_held, json_object_held;
    BYTE *rx_buf;      // rx_buffer_held bytes
    void *json_object; // json_object_held nodes
    char rx_hdr[EVS_SCORE_MAX_HD];
    WORD short_name_assignment, long_name_assignment;
    BOOL use_native_io_names, create_all_inputs, create_all_outputs;
    WORD request_schedule_index;
    // The last /system timestamp: its first characters, its length and a hash of the whole.
    char timestamp[EVS_TIMESTAMP_KEPT];
    DWORD timestamp_length, timestamp_hash;
    // Lookups of this slot's router, written on the task: the v-router's id, each port's
    // router I/O and back (cleared at each ports step), each output's flow (each flows step).
    char vrouter_id[EVS_UUID_LENGTH];
    std::unordered_map<std::string, EVS_MEMIDX> *io_of_port;
    std::unordered_map<DWORD, std::string> *port_of_io; // key type << 16 | index
    std::unordered_map<MEMIDX, EVS_FLOW> *vflow_from_opidx;
    DWORD pool_bytes_used; // of the last parse, for the benchmark
};

extern EVS_SCORE evs_score_ctrl[MAX_EVS_SCORE_PORT];

// ---- Device-model row ----
BOOL evs_score_init();
BOOL evs_score_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                     const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL evs_score_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL evs_score_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD event);
// Fills row 88's slots; before comm_hdlr_init.
BOOL evs_score_register();
// Router output control's take function: a request or retry with an input makes one take.
void evs_score_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                          const MEMIDX *inputs, const char *file, int line);

// ---- Reader core (score.cpp) ----
DWORD evs_score_task(USER_PTR slot);
// The slot of a router; null when it has none.
EVS_SCORE *evs_score_slot_of(MEMIDX router);
// Reads the slot's options from the global variables.
void evs_score_option_check(EVS_SCORE *s);
// Gives the slot the buffers its sizes ask for; FALSE when it has none to use.
BOOL evs_score_buffers_check(EVS_SCORE *s);
// Replaces the buffers by ones of exactly these sizes; a failed allocation keeps the old one.
BOOL evs_score_buffers_resize(EVS_SCORE *s, DWORD rx_bytes, DWORD nodes);
// Initial state of a slot, its locks and lookups kept; buffers must have been freed.
void evs_score_port_clear(EVS_SCORE *s, WORD slot);
// One router I/O event off the queue; the request timing of a normal pass.
void evs_score_init_fnc_check(EVS_SCORE *s);
BOOL evs_score_tx_request_check(EVS_SCORE *s);
// Registers the level in the brackets of a router I/O's name.
void evs_score_level_register(EVS_SCORE *s, MEMIDX index, BOOL input);
// A take: the flow that feeds output made to come from input. Returns 0.
int evs_score_request_take(EVS_SCORE *s, MEMIDX output, MEMIDX input, WORD timeout);
BOOL evs_score_debug();
BOOL evs_score_dump_on();

// ---- HTTP client (score_http.cpp) ----
void evs_score_com_init();
void evs_score_http_header_init();
extern const char *const evs_score_http_header_table[13];
extern WORD evs_score_http_header_length[13];
constexpr WORD NUMBER_OF_KNOWN_HEADERS = 13;
// The header index (0-13) of the line at text; whether table entry index is a prefix of it.
WORD evs_score_http_header_index(const char *text, DWORD length);
BOOL evs_score_header_compare(const char *text, DWORD length, WORD index);
// One step of the response reader over the held bytes: parses the complete lines not yet
// parsed, then tells whether the response is complete, needs more bytes or failed. location,
// when given, receives the Location value (NUL-terminated, at most location_size - 1).
void evs_score_http_parse_start(EVS_HTTP_PARSE *state);
EVS_HTTP_STEP evs_score_http_step(EVS_SCORE *s, EVS_HTTP_PARSE *state, const BYTE *bytes,
                                  DWORD held, char *location, WORD location_size);
COMERR evs_score_send2(EVS_SCORE *s, const char *text, WORD length, WORD timeout, WORD verbosity);
COMERR evs_score_httpsend(EVS_SCORE *s, const char *path, WORD timeout, WORD verbosity);
// Reads one response into the slot's receive buffer; the body is NUL-terminated in place.
COMERR evs_score_httpreceive(EVS_SCORE *s, DWORD *held, char **body, DWORD *body_length,
                             char *header, WORD header_size, WORD *header_length, WORD timeout);
BOOL evs_score_httpget(EVS_SCORE *s, const char *path, char **body, DWORD *body_length,
                       WORD verbosity);
COMERR evs_score_httppost(EVS_SCORE *s, const char *path, const char *body, WORD length,
                          WORD timeout);
COMERR evs_score_httpput(EVS_SCORE *s, const char *path, const char *body, WORD length,
                         WORD timeout);
void evs_score_print_message(EVS_SCORE *s, const char *label, const char *summary, const char *data,
                             DWORD length, WORD verbosity);
const char *http_code(int code);

// ---- JSON processing (score_json.cpp) ----
void evs_score_request_init();
EVS_SCORE_REQUEST_RESULT evs_score_request_status(EVS_SCORE *s, BOOL reset);
BOOL evs_score_request_system(EVS_SCORE *s);
// A body's processing by object type: /system, v-routers, ports, flows or one flow. body is
// NUL-terminated at length and parsed in place (it is changed).
BOOL evs_score_process(EVS_SCORE *s, EVS_OBJECT_TYPE type, char *body, DWORD length);
BOOL request_and_process_vflow(EVS_SCORE *s, const char *path, const char *vrouter_id,
                               const char *flow_id);
const char *object_desc(WORD type);
// Whether an id from the server may go into a request path or a body.
BOOL evs_score_id_safe(std::string_view id);
void clear_all_vrouter_flows_lookup(EVS_SCORE *s);
void clear_all_port_lookups(EVS_SCORE *s);
// The router I/O of a port's S-Core id, with its serial; index NULL_MEMIDX when unknown. An I/O
// deleted since the ports were read is looked up again by its name (its index may have gone to
// another record).
EVS_MEMIDX evs_score_io_of_port(EVS_SCORE *s, std::string_view port_id);
// The S-Core id of a router input or output; "" when unknown, or when the port's I/O is another
// record now. serial, when given, gets the serial of the record the id was found for, read in the
// hold that checked its name.
std::string evs_score_port_of_io(EVS_SCORE *s, DWORD type, MEMIDX index, DWORD *serial = nullptr);
