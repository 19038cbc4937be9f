// The Calrec console protocol reader: the sixteen slots and their task on the shared TCP client
// link, the framing of 0xF1 frames with the console's ACK and NAK bytes and the queue of frames
// waiting for their answer, the command table that maps console state onto router outputs and
// inputs, the first reads of new outputs and inputs, and the takes written to the console. Owns
// the slot table and its free list.
#include "readers/calrec/calrec_console.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/uipevent.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "readers/calrec/calrec_common.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/snprintf.h"

CALRECE_PORT calrece_port_ctrl[MAX_CALREC_PORT];

namespace {

constexpr WORD NULL_USER = CALREC_NULL_USER;
constexpr BYTE SOH = 0xF1, ACK = 0x04, NAK = 0x05;
constexpr int ENET_DEBUG_FLAG = 0x0C;
constexpr int CALREC_DEBUG_FLAG = 0x8D;
constexpr int SIMULATE_NETWORK_FLAG = 0x2F;
constexpr int32_t STARTUP_MS = 15000;
constexpr int32_t RESPONSE_MS = 250;
constexpr LONG TAKETIME = 500;
constexpr DWORD PASS_RX_MS = 1000;
// A console sends only what changes, so a quiet one may also be one that stopped answering:
// after this long without a byte the console's name is read, and the answer time-out then
// tells the two apart.
constexpr DWORD SILENCE_MS = 5000;

enum ARG : BYTE { ARG_NONE = 0, ARG_BYTE = 1, ARG_WORD = 2, ARG_BMP = 4 };
enum LIMIT : BYTE { L_NONE = 0, ONOFF, FADERNUM, FADERLEVEL, MAINNUM, AUXNUM };

struct CALREC_CMD {
    const char *root_name, *root_name2, *input_prefix;
    BYTE cmd, bcread, bcwrite, exp;
    BYTE input_request;
    ARG args_type[3];
    LIMIT args_limit[3];
};

constexpr CALREC_CMD calrece_cmd_table[CALREC_CMD_ROWS] = {
    {"ConsoleName", "", "", 0x07, 2, 0, 255, 1, {}, {}},
    {"ConsoleInfo", "", "", 0x08, 2, 0, 255, 1, {}, {}},
    {"FaderLevel", "", "", 0x00, 4, 6, 6, 0, {ARG_WORD, ARG_WORD}, {FADERNUM, FADERLEVEL}},
    {"FaderCut", "", "CUT", 0x01, 4, 5, 5, 0, {ARG_WORD, ARG_BYTE}, {FADERNUM, ONOFF}},
    {"PreFaderListen", "", "PFL", 0x05, 4, 5, 5, 0, {ARG_WORD, ARG_BYTE}, {FADERNUM, ONOFF}},
    {"FaderLabel", "", "FLB", 0x0B, 4, 0, 255, 1, {ARG_WORD}, {FADERNUM}},
    {"MainLevel", "", "MLV", 0x02, 4, 6, 6, 0, {ARG_WORD, ARG_WORD}, {MAINNUM, FADERLEVEL}},
    {"PreMainListen", "", "PML", 0x0C, 4, 5, 5, 0, {ARG_WORD, ARG_BYTE}, {MAINNUM, ONOFF}},
    {"MainLabel", "", "MLB", 0x0D, 4, 0, 255, 1, {ARG_WORD}, {MAINNUM}},
    {"AuxAvailable", "", "AUX", 0x10, 2, 0, 6, 0, {}, {}},
    {"FaderType", "FaderWidth", "", 0x11, 4, 0, 8, 0, {ARG_WORD}, {FADERNUM}},
    {"AuxRoute", "", "FCH", 0x12, 3, 28, 28, 0, {ARG_BYTE, ARG_BYTE, ARG_BMP}, {AUXNUM}},
    {"AuxLevel", "", "ALV", 0x13, 4, 6, 6, 0, {ARG_WORD, ARG_WORD}, {AUXNUM, FADERLEVEL}},
    {"NotUsed", "", "", 0xFF, 0, 0, 0, 0, {}, {}},
    {"MainAvailable", "", "MCH", 0x14, 2, 0, 4, 0, {}, {}},
    {"MainRoute", "", "FCH", 0x15, 3, 28, 28, 0, {ARG_BYTE, ARG_BYTE, ARG_BMP}, {MAINNUM}},
    {"LbrbCtrl", "", "", 0x16, 2, 50, 50, 0, {ARG_BMP}, {}},
};

// Console command code 0-22 to its row; 255 none.
constexpr BYTE calrec_cmdlookup[23] = {2, 3, 6,   255, 255, 4,  255, 0,  1,  255, 255, 5,
                                       7, 8, 255, 255, 9,   10, 11,  12, 14, 15,  16};

struct INPUT_TAG {
    const char *input_name;
    WORD cmd;
};
constexpr INPUT_TAG calrec_input_tags[] = {{"ConsoleName", 0}, {"Version", 1},
                                           {"NumFader", 1},    {"NumMain", 1},
                                           {"DeskName", 1},    {"MainAvailable", 14}};

CRITICAL_SECTION cs_calrece;
WORD calrecePortfreelist[MAX_CALREC_PORT];
WORD calrecePorttop;
BOOL locks_made;

BOOL debugging();

// What of the slot table's life, shared by both Calrec readers, is this reader's own.
const CALREC_SLOTS<CALRECE_PORT> calrece_slots = {.ctrl = calrece_port_ctrl,
                                                  .count = MAX_CALREC_PORT,
                                                  .freelist = calrecePortfreelist,
                                                  .top = &calrecePorttop,
                                                  .cs = &cs_calrece,
                                                  .locks_made = &locks_made,
                                                  .rinfo_port = CALRECE_RINFO_PORT,
                                                  .model = RM_CALRECE,
                                                  .tag = "CALRECE",
                                                  .debug_tag = "calrece",
                                                  .task = calrece_task,
                                                  .clear = calrece_port_clear,
                                                  .debugging = debugging};

BOOL running(CALRECE_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL debugging() {
    return debug_flag[ENET_DEBUG_FLAG] || debug_flag[CALREC_DEBUG_FLAG];
}

BOOL queue_put(CALRECE_QUEUE *q, WORD item) {
    return calrec_queue_put(q, item);
}

BOOL queue_get(CALRECE_PORT *p, CALRECE_QUEUE *q, WORD *item) {
    return calrec_queue_get(&p->cs_new_bus, q, item);
}

BOOL queue_put_locked(CALRECE_PORT *p, CALRECE_QUEUE *q, WORD item) {
    EnterCriticalSection(&p->cs_new_bus);
    BOOL put = queue_put(q, item);
    LeaveCriticalSection(&p->cs_new_bus);
    return put;
}

BOOL byte_handler(void *context, BYTE ch) {
    return calrece_framing_process(static_cast<CALRECE_PORT *>(context), ch);
}

void restart_handler(void *context) {
    CALRECE_PORT *p = static_cast<CALRECE_PORT *>(context);
    p->rx_state = CALRECE_RXS_IDLE;
    p->frame_length = 0;
    p->ask_again = TRUE;
    p->heard_tick = read_timer_tick();
}

// The request queues filled again with every output and input of the router, in list order;
// the request pass lets go of those that ask for nothing. The queues are emptied first, so an
// item is asked for once; one made meanwhile may be queued twice and is asked for twice.
void ask_again_all(CALRECE_PORT *p) {
    p->ask_again = FALSE;
    EnterCriticalSection(&p->cs_new_bus);
    for (CALRECE_QUEUE *q : {&p->new_bus_queue, &p->new_inp_queue1, &p->new_inp_queue2})
        q->head = q->count = 0;
    LeaveCriticalSection(&p->cs_new_bus);
    MEMIDX router = p->link.router_index;
    if (p->oplist_handle != NULL_USER)
        for (MEMIDX o = router_output_list_scan(p->oplist_handle, router, TRUE); o != NULL_MEMIDX;
             o = router_output_list_scan(p->oplist_handle, router, FALSE))
            queue_put_locked(p, &p->new_bus_queue, o);
    if (p->iplist_handle1 != NULL_USER)
        for (MEMIDX i = router_input_list_scan(p->iplist_handle1, router, TRUE); i != NULL_MEMIDX;
             i = router_input_list_scan(p->iplist_handle1, router, FALSE))
            queue_put_locked(p, &p->new_inp_queue1, i);
    if (debugging())
        dbg_printf("\ncalrece[%02d] connection new: every output and input asked for again",
                   p->link.port);
}

// A console that sends junk sends it by the thousand bytes: each kind of framing error (and of
// frame it cannot take: a NAK, a wrong data length, no data) is one warning of a fixed text per
// console, which the error report counts while it repeats and sums up once a second, so a burst
// is one line and its count, not a line per byte or frame.
void framing_error_report(const CALRECE_PORT *p, const char *what) {
    char text[96];
    MySnprintf(text, sizeof text, "calrece[%02d] %s", p->link.port, what);
    report_error(ERR_WARNING, text);
}

CALRECE_PORT *record_of_router(MEMIDX router) {
    return calrec_record_of_router(calrece_slots, router);
}

void no_slot_report(MEMIDX router, const char *what) {
    tcpslot_no_slot_report("CALRECE", router, what);
}

void pending_drop(CALRECE_PORT *p) {
    if (p->pending)
        p->pending--;
}

void port_setup(CALRECE_PORT *p) {
    calrec_port_setup(calrece_slots, p);
}

void port_remove(CALRECE_PORT *p) {
    calrec_port_remove(calrece_slots, p);
}

// A name's leading characters before its first digit, and the run of digits after them.
BOOL calrece_extract(const char *name, char *prefix, size_t size, long *number) {
    size_t n = 0;
    while (name[n] && !isdigit(static_cast<unsigned char>(name[n])))
        n++;
    if (!name[n] || n >= size)
        return FALSE;
    memcpy(prefix, name, n);
    prefix[n] = 0;
    long value = 0;
    for (size_t at = n; isdigit(static_cast<unsigned char>(name[at])) && value < 100000; at++)
        value = value * 10 + (name[at] - '0');
    *number = value;
    return TRUE;
}

void message_send(CALRECE_PORT *p, const BYTE *frame, WORD length, COMERR *result) {
    WORD socket = p->link.sock_current;
    if (debugging()) {
        dbg_printf("\ncalrece[%02d]%s(%02d):", p->link.port, "TX", length);
        for (WORD i = 0; i < length; i++)
            dbg_printf("%02x ", frame[i]);
    }
    *result = COMERR_OK;
    if (debug_flag[SIMULATE_NETWORK_FLAG])
        return;
    if (socket == TCPLINK_NULL) {
        report_error(ERR_WARNING, "TX with null socket");
        *result = COMERR_NOHANDLE;
        return;
    }
    if (!TCPIP_installed)
        return;
    *result = tcplink_send(&p->link, socket, frame, length);
}

// Checks an argument against the row's limit and the console's sizes; may clamp it.
BOOL validate_argument(CALRECE_PORT *p, LIMIT limit, ARG type, DWORD *value) {
    switch (limit) {
    case ONOFF:
        if (type != ARG_BYTE)
            return FALSE;
        if (*value > 1)
            *value = 1;
        return TRUE;
    case FADERNUM:
        return type == ARG_WORD && *value + 1 <= p->spec.fadersNum;
    case FADERLEVEL:
        if (type != ARG_WORD)
            return FALSE;
        if (*value >= p->spec.faderLevel)
            *value = p->spec.faderLevel - 1u;
        return TRUE;
    case MAINNUM:
        return (type == ARG_BYTE || type == ARG_WORD) && *value + 1 <= p->spec.mainsNum;
    case AUXNUM:
        return (type == ARG_BYTE || type == ARG_WORD) && *value + 1 <= p->spec.auxsNum;
    default:
        return TRUE;
    }
}

// A read or write of a row with n arguments (a bitmap argument is a pointer to a count byte and
// its bytes). 0 when sent, else an error code.
int send_command(CALRECE_PORT *p, WORD row, int n, DWORD a0 = 0, DWORD a1 = 0,
                 const BYTE *bitmap = nullptr) {
    const CALREC_CMD &c = calrece_cmd_table[row];
    if (c.cmd == 0xFF)
        return -1;
    DWORD args[2] = {a0, a1};
    BYTE data[CALREC_MAXDATA_SIZE + 2];
    WORD length = 0;
    for (int i = 0; i < n && i < 3; i++) {
        ARG type = c.args_type[i];
        if (i < 2 && !validate_argument(p, c.args_limit[i], type, &args[i]))
            return -2;
        if (type == ARG_BYTE) {
            data[length++] = static_cast<BYTE>(args[i]);
        } else if (type == ARG_WORD) {
            data[length++] = static_cast<BYTE>(args[i] >> 8);
            data[length++] = static_cast<BYTE>(args[i]);
        } else if (type == ARG_BMP && bitmap) {
            WORD count = bitmap[0] < 49 ? bitmap[0] : 49;
            for (WORD k = 0; k < count && length < CALREC_MAXDATA_SIZE; k++)
                data[length++] = bitmap[1 + k];
        }
    }
    if (c.bcread == 2 && (n == 0 || length + 2 == c.bcread))
        length = 0;
    BOOL read = n == 0 || length + 2 == c.bcread;
    if (!read && c.bcwrite == 0)
        length = 0;
    if (length > CALREC_MAXDATA_SIZE) {
        report_error(ERR_WARNING, "datalen out of range");
        return -3;
    }
    BYTE frame[CALREC_MAXDATA_SIZE + 6];
    WORD count = static_cast<WORD>(length + 2);
    frame[0] = SOH;
    frame[1] = static_cast<BYTE>(count);
    frame[2] = 0x00;
    frame[3] = read ? 0x00 : 0x80;
    frame[4] = c.cmd;
    memcpy(frame + 5, data, length);
    BYTE sum = 0;
    for (WORD i = 3; i < 5 + length; i++)
        sum = static_cast<BYTE>(sum + frame[i]);
    frame[5 + length] = static_cast<BYTE>(-sum);
    COMERR result = COMERR_OK;
    message_send(p, frame, static_cast<WORD>(length + 6), &result);
    if (result != COMERR_OK) {
        if (debugging())
            dbg_printf("\nWarning: calrece[%02d] send command error code=%d", p->link.port,
                       static_cast<int>(result));
        return static_cast<int>(result) ? static_cast<int>(result) : -4;
    }
    if (p->pending < CALRECE_PENDING_MAX)
        p->pending++;
    p->response_timer = RESPONSE_MS;
    exec_elapsed_time(&p->response_timer_gtick);
    return 0;
}

// The four info words of an output (input) of the router, read together under the router
// model's lock; FALSE when it is gone.
BOOL io_words(MEMIDX router, MEMIDX index, BOOL output, WORD words[4]) {
    router_lock lock;
    if (output ? !router_output_valid(router, index) : !router_input_valid(router, index))
        return FALSE;
    for (WORD k = 0; k < 4; k++)
        words[k] = output ? router_output_info_get(index, k, nullptr)
                          : router_input_info_get(index, k, nullptr);
    return TRUE;
}

// Info words of an output (input) the reader found by name: set under the router model's lock
// only while it still exists, as a deletion may come between the look-up and the setting; a kept
// output (serial not 0) only while it is still the record found, not one made at its index.
void output_info_set(MEMIDX router, ROUTER_KEPT kept, WORD row, WORD channel, WORD param) {
    router_lock lock;
    MEMIDX o = kept.index;
    if (!router_output_valid(router, o) || (kept.serial && router_output_serial(o) != kept.serial))
        return;
    router_output_info_set(o, 1, row);
    router_output_info_set(o, 2, channel);
    router_output_info_set(o, 3, param);
    router_output_info_set(o, 0, 1);
}

// An input's words from its name, set as output_info_set does; word 3 only when given.
void input_words_set(MEMIDX router, MEMIDX i, WORD word1, WORD word2, const WORD *word3) {
    router_lock lock;
    if (!router_input_valid(router, i))
        return;
    router_input_info_set(i, 1, word1);
    router_input_info_set(i, 2, word2);
    if (word3)
        router_input_info_set(i, 3, *word3);
    router_input_info_set(i, 0, 1);
}

void input_info_set(MEMIDX router, MEMIDX i, WORD value) {
    router_lock lock;
    if (!router_input_valid(router, i))
        return;
    router_input_info_set(i, 1, value);
    router_input_info_set(i, 0, 1);
}

// The output's state is one input: the output must exist, the input is made when missing.
void input_crosspoint(CALRECE_PORT *p, WORD row, const char *root, DWORD channel,
                      const char *input_name, DWORD value, WORD param) {
    char output_name[48];
    MySnprintf(output_name, sizeof output_name, "%s:%u", root, static_cast<unsigned>(channel + 1));
    MEMIDX router = p->link.router_index;
    ROUTER_KEPT o = reader_output_kept(router, output_name, NT_SECONDARY);
    if (o.index == NULL_MEMIDX)
        return;
    MEMIDX i = create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    if (i == NULL_MEMIDX)
        return;
    router_control_output_update(p->link.port, router, o, 1, input_name, ROCC_NO_TIMER, TAKETIME,
                                 calrece_take_event);
    output_info_set(router, o, row, static_cast<WORD>(channel + 1), param);
    input_info_set(router, i, static_cast<WORD>(value));
}

// The set bits of a bitmap (bit b of byte k is number 8k + b + 1) become the whole input set of
// the output; a map without a set bit changes nothing.
void multiinput_crosspoint(CALRECE_PORT *p, WORD row, const char *output_name, WORD channel,
                           const char *prefix, const BYTE *map, WORD bytes) {
    WORD numbers[MAX_BITMAP_INDEX];
    WORD count = 0;
    for (WORD k = 0; k < bytes; k++)
        for (WORD b = 0; b < 8; b++)
            if (map[k] & (1u << b)) {
                if (count >= MAX_BITMAP_INDEX) {
                    report_error(ERR_WARNING, "calrece bitmap out of range");
                    return;
                }
                numbers[count++] = static_cast<WORD>(8 * k + b + 1);
            }
    if (count == 0)
        return;
    MEMIDX router = p->link.router_index;
    // The output and its inputs are kept as found or made: each input made raises the router's
    // events, and a record made meanwhile at one of their indexes is not written.
    const ROUTER_KEPT o = reader_output_kept(router, output_name, NT_SECONDARY);
    if (o.index == NULL_MEMIDX)
        return;
    output_info_set(router, o, row, channel, 0);
    ROUTER_KEPT inputs[MAX_BITMAP_INDEX];
    WORD n = 0;
    for (WORD k = 0; k < count; k++) {
        char name[16];
        MySnprintf(name, sizeof name, "%s%u", prefix, numbers[k]);
        const ROUTER_KEPT i = reader_input_made(router, name, NT_SECONDARY);
        if (i.index == NULL_MEMIDX)
            continue;
        input_info_set(router, i.index, numbers[k]);
        inputs[n++] = i;
    }
    router_update10(router, o, n, inputs, TRUE);
}

void input_label(CALRECE_PORT *p, const char *input_name, const char *text, WORD length) {
    const ROUTER_KEPT i = reader_input_kept(p->link.router_index, input_name, NT_SECONDARY);
    if (i.index != NULL_MEMIDX)
        set_router_input_label_kept(i, text, length, text, length);
}

DWORD word_at(const BYTE *data) {
    return static_cast<DWORD>(data[0] << 8 | data[1]);
}

void take_check(CALRECE_PORT *p) {
    int n = 0;
    reader_take_walk(p->link.port, p->link.router_index, p->ctrl_oplist_handle, ROCC_NO_TIMER,
                     TAKETIME, calrece_take_event, [&n] { return ++n >= 0x10000; });
}

// Every complete frame is one call of the link's receive, and a fader move is a burst of them:
// only the calls that end no frame count towards the ring's reset, which is for a partial frame
// that never completes.
void receive_phase(CALRECE_PORT *p, WORD window) {
    DWORD start = read_timer_tick();
    for (int repeat = 0; running(p); repeat++) {
        if (repeat >= 63) {
            tcplink_reset_ring(&p->link);
            repeat = 0;
        }
        DWORD bits = tcplink_receive(&p->link, window, __LINE__);
        if (bits & TCPLINK_RX_ENDED)
            repeat = -1;
        if (bits & TCPLINK_RX_READ) {
            p->response_timer = 0;
            p->heard_tick = read_timer_tick();
            if (p->unheard) {
                p->unheard = FALSE;
                p->ask_again = TRUE;
            }
        }
        if (read_timer_tick() - start >= PASS_RX_MS)
            break;
        if (!(bits & (TCPLINK_RX_ENDED | TCPLINK_RX_REMAINING)))
            break;
    }
}

} // namespace

void calrece_port_clear(CALRECE_PORT *p, WORD slot) {
    tcpslot_clear(p, slot, "CALRECE", p->ring, CALRECE_RXBUFLEN, CALRECE_TCPIP_PORT,
                  "calrece:", byte_handler, restart_handler);
    p->iplist_handle1 = p->iplist_handle2 = p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    for (CALRECE_QUEUE *q : {&p->new_bus_queue, &p->new_inp_queue1, &p->new_inp_queue2})
        q->head = q->count = 0;
    p->request_timer = p->request_timer_gtick = 0;
    p->response_timer = p->response_timer_gtick = 0;
    p->startup_timer = p->startup_timer_gtick = 0;
    p->take_event = FALSE;
    p->ask_again = FALSE;
    p->unheard = FALSE;
    __atomic_store_n(&p->inputs_unqueued, FALSE, __ATOMIC_RELEASE);
    p->heard_tick = 0;
    p->pending = 0;
    p->rx_state = CALRECE_RXS_IDLE;
    p->frame_length = 0;
    p->spec = {};
    p->spec.fadersNum = 192;
    p->spec.mainsNum = 16;
    p->spec.auxsNum = 20;
    p->spec.faderLevel = 1024;
}

BOOL calrece_framing_process(CALRECE_PORT *p, BYTE ch) {
    switch (p->rx_state) {
    case CALRECE_RXS_IDLE:
    case CALRECE_RXS_ACK:
        if (ch == NAK) {
            p->rx_state = CALRECE_RXS_NAK;
        } else if (ch == SOH) {
            p->rx_state = p->rx_state == CALRECE_RXS_ACK ? CALRECE_RXS_RES : CALRECE_RXS_NEW;
            p->frame_length = 0;
        } else if (ch == ACK) {
            p->rx_state = CALRECE_RXS_ACK;
            if (debugging())
                dbg_printf("\ncalrece[%02d] recieved ACK", p->link.port);
            return TRUE;
        }
        return FALSE;
    case CALRECE_RXS_NAK:
        pending_drop(p);
        if (debugging())
            dbg_printf("\ncalrece[%02d] received NAK for sent command code=%d", p->link.port, ch);
        framing_error_report(p, "received NAK for a sent command");
        p->rx_state = CALRECE_RXS_IDLE;
        return TRUE;
    default:
        break;
    }
    // A frame: its byte count first, then the device byte, the command, data and checksum.
    if (p->frame_length == 0 && (ch == 0 || ch > CALREC_MAXDATA_SIZE)) {
        if (debugging())
            dbg_printf("\ncalrece[%02d] parse command protocol error bytecount=%d", p->link.port,
                       ch);
        framing_error_report(p, "parse command protocol error: byte count out of range");
        if (p->rx_state == CALRECE_RXS_RES)
            pending_drop(p);
        p->rx_state = CALRECE_RXS_IDLE;
        return TRUE;
    }
    p->frame[p->frame_length++] = ch;
    WORD n = p->frame[0];
    if (p->frame_length < n + 3)
        return FALSE;
    BYTE sum = 0;
    for (WORD i = 2; i < n + 3; i++)
        sum = static_cast<BYTE>(sum + p->frame[i]);
    BOOL answered = p->rx_state == CALRECE_RXS_RES;
    p->rx_state = CALRECE_RXS_IDLE;
    p->frame_length = 0;
    if (sum != 0) {
        if (debugging())
            dbg_printf("\ncalrece[%02d] parse checksum error command=%d bytecount=%d", p->link.port,
                       p->frame[3], n);
        framing_error_report(p, "parse checksum error");
        return TRUE;
    }
    calrece_process_command(p, p->frame[3], p->frame + 4, static_cast<WORD>(n - 2), n);
    if (answered) {
        pending_drop(p);
        if (debugging())
            dbg_printf("\ncalrece[%02d] parsed OK removed request from tx queue", p->link.port);
    }
    return TRUE;
}

void calrece_process_command(CALRECE_PORT *p, BYTE code, const BYTE *data, WORD len,
                             WORD byte_count) {
    if (code > 22)
        return;
    BYTE row = calrec_cmdlookup[code];
    if (row == 255) {
        if (debugging())
            dbg_printf("\ncalrece[%02d]: command=%d unknow! (%d) ", p->link.port, code, 1);
        return;
    }
    const CALREC_CMD &c = calrece_cmd_table[row];
    if (c.exp != 255 && c.exp != byte_count) {
        if (debugging())
            dbg_printf("\ncalrece[%02d] command=%d invalid data length=%d", p->link.port, code,
                       byte_count);
        framing_error_report(p, "command with an invalid data length");
        return;
    }
    if (len == 0) {
        if (debugging())
            dbg_printf("\ncalrece[%02d] command=%d with no data", p->link.port, code);
        framing_error_report(p, "command with no data");
        return;
    }
    char name[48];
    switch (code) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x0C:
    case 0x13: {
        WORD at = 0;
        auto arg = [&](ARG type) -> DWORD {
            if (type == ARG_WORD) {
                if (at + 2 > len)
                    return 0xFFFFFFFF;
                DWORD v = word_at(data + at);
                at = static_cast<WORD>(at + 2);
                return v;
            }
            if (at + 1 > len)
                return 0xFFFFFFFF;
            return data[at++];
        };
        DWORD channel = arg(c.args_type[0]);
        DWORD value = arg(c.args_type[1]);
        if (channel == 0xFFFFFFFF || value == 0xFFFFFFFF)
            return;
        MySnprintf(name, sizeof name, "%s%u", c.input_prefix, static_cast<unsigned>(value));
        input_crosspoint(p, row, c.root_name, channel, name, value, 0);
        break;
    }
    case 0x07: {
        WORD n = len < 32 ? len : 32;
        memcpy(p->spec.consoleName, data, n);
        p->spec.consoleName[n] = 0;
        input_label(p, "ConsoleName", p->spec.consoleName,
                    static_cast<WORD>(strlen(p->spec.consoleName)));
        break;
    }
    case 0x08: {
        if (len < 6)
            return;
        p->spec.version = static_cast<WORD>(word_at(data));
        p->spec.fadersNum = static_cast<WORD>(2 * word_at(data + 2));
        p->spec.mainsNum = static_cast<WORD>(word_at(data + 4));
        WORD n = 0;
        if (len > 13) {
            n = static_cast<WORD>(len - 12 < 32 ? len - 12 : 32);
            memcpy(p->spec.deskLabel, data + 12, n);
        }
        p->spec.deskLabel[n] = 0;
        char text[16];
        WORD numbers[3] = {p->spec.version, p->spec.fadersNum, p->spec.mainsNum};
        const char *names[3] = {"Version", "NumFader", "NumMain"};
        for (int i = 0; i < 3; i++) {
            int length = MySnprintf(text, sizeof text, "%u", numbers[i]);
            input_label(p, names[i], text, static_cast<WORD>(length));
        }
        input_label(p, "DeskName", p->spec.deskLabel, static_cast<WORD>(strlen(p->spec.deskLabel)));
        break;
    }
    case 0x0B:
    case 0x0D: {
        if (len < 2)
            return;
        DWORD channel = word_at(data);
        MySnprintf(name, sizeof name, "%s%u", c.input_prefix, static_cast<unsigned>(channel + 1));
        char label[CALREC_MAXDATA_SIZE + 1];
        WORD n = static_cast<WORD>(len - 2);
        memcpy(label, data + 2, n);
        label[n] = 0;
        input_label(p, name, label, static_cast<WORD>(strlen(label)));
        break;
    }
    case 0x10:
    case 0x14:
        if (len >= 50) {
            report_error(ERR_WARNING, "datalen out of range");
            return;
        }
        multiinput_crosspoint(p, row, c.root_name, 0xFFFF, c.input_prefix, data, len);
        break;
    case 0x11: {
        if (len < 4)
            return;
        DWORD channel = word_at(data);
        MySnprintf(name, sizeof name, "%u", data[2]);
        input_crosspoint(p, row, "FaderType", channel, name, data[2], 0);
        MySnprintf(name, sizeof name, "%u", data[3]);
        input_crosspoint(p, row, "FaderWidth", channel, name, data[3], 1);
        break;
    }
    case 0x12:
    case 0x15: {
        if (len < 3)
            return;
        char output_name[32];
        MySnprintf(output_name, sizeof output_name, "%s:%u", c.root_name, data[0] + 1u);
        multiinput_crosspoint(p, row, output_name, static_cast<WORD>(data[0] + 1), c.input_prefix,
                              data + 2, static_cast<WORD>(len - 2));
        break;
    }
    default:
        if (debugging())
            dbg_printf("\ncalrece[%02d] %s command=%d not implemented! (%d) ", p->link.port,
                       c.root_name, code, 3);
        break;
    }
}

namespace {

// An output's words from its name: the row whose root name (or second root name) the name
// begins with, and the channel after the colon; nothing for a name of no row. A record that
// makes an output names it in two steps (the secondary name after the creation), so the task
// reads the name again when the words are still unset.
void output_words_from_name(MEMIDX router, MEMIDX index) {
    char name[IO_NAME_SIZE] = "";
    get_router_output_name(router, name, sizeof name, NT_SECONDARY, index);
    char root[21] = "";
    int channel = 0;
    if (sscanf(name, "%20[^:]:%d", root, &channel) < 1)
        return;
    for (WORD param = 0; param < 2; param++)
        for (WORD row = 0; row < CALREC_CMD_ROWS; row++) {
            const char *r =
                param ? calrece_cmd_table[row].root_name2 : calrece_cmd_table[row].root_name;
            if (!r[0] || strcmp(r, root) != 0)
                continue;
            WORD ch = static_cast<WORD>(channel < 0 ? 0 : channel);
            if (row == 9 || row == 14)
                ch = 0xFFFF;
            output_info_set(router, ROUTER_KEPT{index, 0}, row, ch, param);
            return;
        }
}

// An input's words from its name, as output_words_from_name: a row's prefix and a number, or
// one of the labelled inputs, which are asked for.
void input_words_from_name(MEMIDX router, MEMIDX index) {
    char name[IO_NAME_SIZE] = "";
    get_router_input_name(router, name, sizeof name, NT_SECONDARY, index);
    char prefix[IO_NAME_SIZE];
    long number = 0;
    if (!calrece_extract(name, prefix, sizeof prefix, &number)) {
        for (const INPUT_TAG &tag : calrec_input_tags)
            if (strcmp(tag.input_name, name) == 0) {
                const WORD request = 1;
                input_words_set(router, index, tag.cmd, 0, &request);
                return;
            }
        return;
    }
    for (WORD row = 0; row < CALREC_CMD_ROWS; row++) {
        const CALREC_CMD &c = calrece_cmd_table[row];
        BOOL match = prefix[0] ? strcmp(c.input_prefix, prefix) == 0 : row == 2;
        if (!match)
            continue;
        const WORD request = c.input_request;
        input_words_set(router, index, row, static_cast<WORD>(number),
                        request ? &request : nullptr);
        return;
    }
}

// The words of an output (input) the task is about to use; those still unset are read from
// the name it has now.
BOOL io_words_named(MEMIDX router, MEMIDX index, BOOL output, WORD words[4]) {
    if (!io_words(router, index, output, words))
        return FALSE;
    if (words[0])
        return TRUE;
    if (output)
        output_words_from_name(router, index);
    else
        input_words_from_name(router, index);
    return io_words(router, index, output, words);
}

// The inputs whose words are still unset, looked at again: those their name now gives a row
// that asks for something are queued; the rest are looked at again a second later.
void queue_inputs_named_since(CALRECE_PORT *p) {
    MEMIDX router = p->link.router_index;
    if (p->iplist_handle1 == NULL_USER)
        return;
    BOOL left = FALSE;
    for (MEMIDX i = router_input_list_scan(p->iplist_handle1, router, TRUE); i != NULL_MEMIDX;
         i = router_input_list_scan(p->iplist_handle1, router, FALSE)) {
        WORD w[4];
        if (!io_words(router, i, FALSE, w) || w[0])
            continue;
        if (!io_words_named(router, i, FALSE, w) || !w[0])
            left = TRUE;
        else if (w[3] && !queue_put_locked(p, &p->new_inp_queue1, i))
            left = TRUE;
    }
    if (left)
        __atomic_store_n(&p->inputs_unqueued, TRUE, __ATOMIC_RELEASE);
}

} // namespace

BOOL calrece_tx_request_check(CALRECE_PORT *p) {
    if (p->ask_again)
        ask_again_all(p);
    take_check(p);
    if (p->take_event) {
        p->take_event = FALSE;
        return TRUE;
    }
    reader_timer_run_down(&p->startup_timer, &p->startup_timer_gtick);
    if (p->response_timer > 0) {
        p->response_timer -= exec_elapsed_time(&p->response_timer_gtick);
        if (p->response_timer <= 0) {
            p->response_timer = 0;
            if (!debug_flag[SIMULATE_NETWORK_FLAG]) {
                p->unheard = TRUE;
                p->link.task_state = TSKS_RESET;
                dbg_printf("\ncalrece[%02d] task reset %d ", p->link.port, __LINE__);
                return FALSE;
            }
        }
    }
    WORD item = 0;
    MEMIDX router = p->link.router_index;
    if (queue_get(p, &p->new_bus_queue, &item)) {
        // An output deleted since it was queued is let go.
        WORD w[4];
        if (!io_words_named(router, item, TRUE, w))
            return TRUE;
        if (!w[0]) {
            if (debugging())
                dbg_printf("\ncalrece: query new bus ipidx=%d (no send command)", item);
            return TRUE;
        }
        WORD row = w[1], channel = w[2];
        // A row without a command (NotUsed) has nothing to ask: the output is let go once,
        // so that it never holds up the requests behind it.
        if (row >= CALREC_CMD_ROWS || calrece_cmd_table[row].cmd == 0xFF) {
            dbg_printf("\ncalrece: query new bus ipidx=%d (no send command)", item);
            return TRUE;
        }
        DWORD argument = channel == 0 || channel == 0xFFFF ? 0 : channel - 1u;
        int n = calrece_cmd_table[row].args_type[0] ? 1 : 0;
        if (send_command(p, row, n, argument) != 0)
            queue_put_locked(p, &p->new_bus_queue, item);
        return TRUE;
    }
    if (queue_get(p, &p->new_inp_queue1, &item)) {
        WORD w[4];
        if (!io_words_named(router, item, FALSE, w))
            return TRUE;
        if (!w[0])
            __atomic_store_n(&p->inputs_unqueued, TRUE, __ATOMIC_RELEASE);
        if (!w[0] || !w[3])
            return TRUE;
        WORD row = w[1], channel = w[2];
        if (row >= CALREC_CMD_ROWS || calrece_cmd_table[row].cmd == 0xFF)
            return TRUE;
        int n = calrece_cmd_table[row].args_type[0] ? 1 : 0;
        if (send_command(p, row, n, channel == 0 ? 0 : channel - 1u) != 0)
            queue_put_locked(p, &p->new_inp_queue1, item);
        return TRUE;
    }
    if (queue_get(p, &p->new_inp_queue2, &item))
        return TRUE;
    if (p->response_timer == 0 && read_timer_tick() - p->heard_tick >= SILENCE_MS) {
        p->heard_tick = read_timer_tick();
        send_command(p, 0, 0);
        return TRUE;
    }
    if (p->request_timer > 0) {
        p->request_timer -= exec_elapsed_time(&p->request_timer_gtick);
        return TRUE;
    }
    p->request_timer = p->startup_timer > 0 ? 40 : 1000;
    exec_elapsed_time(&p->request_timer_gtick);
    if (__atomic_exchange_n(&p->inputs_unqueued, FALSE, __ATOMIC_ACQ_REL))
        queue_inputs_named_since(p);
    return TRUE;
}

// ---- Row slots ----

BOOL calrece_init() {
    return calrec_slots_init(calrece_slots);
}

BOOL calrece_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                   DEVIDX router_index, BOOL) {
    return calrec_slots_setup(calrece_slots, address1, address2, format,
                              static_cast<MEMIDX>(router_index));
}

BOOL calrece_remove(LPORT, DEVIDX router_index, BOOL) {
    return calrec_slots_remove(calrece_slots, static_cast<MEMIDX>(router_index));
}

BOOL calrece_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    // An output is taken only on its creation, where it is queued: taken on its re-creation, it
    // would never be offered again nor asked for.
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    CALRECE_PORT *p = record_of_router(router);
    if (!p) {
        no_slot_report(router, "an I/O event");
        return TRUE;
    }
    if (event == OUTEVT_CREATE) {
        // A name of no row is not taken: an output a display looked up before its record came
        // has the record's primary name until the record names it, and the router model offers
        // it again then. Queued, it would be let go when the task reads its words.
        output_words_from_name(router, index);
        WORD words[4];
        if (!io_words(router, index, TRUE, words) || !words[0])
            return FALSE;
        // A full queue refuses it too, so that it is offered again.
        return queue_put_locked(p, &p->new_bus_queue, index);
    }
    EnterCriticalSection(&p->cs_new_bus);
    // An input its full queue refuses keeps its words unset, so that the task finds it again.
    if (queue_put(&p->new_inp_queue1, index)) {
        queue_put(&p->new_inp_queue2, index);
        input_words_from_name(router, index);
    } else {
        __atomic_store_n(&p->inputs_unqueued, TRUE, __ATOMIC_RELEASE);
    }
    LeaveCriticalSection(&p->cs_new_bus);
    return TRUE;
}

DWORD calrece_task(USER_PTR arg) {
    CALRECE_PORT *p = tcpslot_task_slot(calrece_port_ctrl, MAX_CALREC_PORT, arg, ERR_FATAL,
                                        "calrece task: slot out of range");
    if (!p)
        return 0;
    calrec_task_begin(p, STARTUP_MS);
    while (running(p)) {
        port_setup(p);
        calrec_pass_state(p);
        switch (p->link.task_state) {
        case TSKS_INACTIVE:
            if (calrec_standby_wait(p, STARTUP_MS))
                break;
            p->pending = 0;
            tcplink_idle_step(&p->link);
            break;
        case TSKS_IDLE:
            p->pending = 0;
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            dbg_printf("\ncalrece[%02d] task reset %d started ", p->link.port, __LINE__);
            p->pending = 0;
            p->rx_state = CALRECE_RXS_IDLE;
            p->frame_length = 0;
            if (tcplink_reset_step(&p->link)) {
                if (!debug_flag[SIMULATE_NETWORK_FLAG])
                    receive_phase(p, 50);
                p->link.task_state = TSKS_NORMAL;
            }
            break;
        default:
            if (calrece_tx_request_check(p))
                receive_phase(p, p->startup_timer > 0 ? 50 : 250);
            tcplink_connected_mark(&p->link);
            break;
        }
        exec_task_return(p->task_no);
    }
    tcpslot_task_end(p, "calrece", port_remove);
}

void calrece_take_event(WORD, WORD, MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs,
                        const char *, int) {
    if (count >= 256) {
        report_error(ERR_WARNING, "input out of range");
        return;
    }
    CALRECE_PORT *p = record_of_router(router);
    if (!p) {
        no_slot_report(router, "a take");
        return;
    }
    if (count == 0 || !inputs)
        return;
    WORD ow[4], iw[4];
    if (!io_words_named(router, output, TRUE, ow) || !ow[0]) {
        dbg_printf("\ncalrece[%02d] TAKE error: unknown output ", p->link.port);
        return;
    }
    if (!io_words_named(router, inputs[0], FALSE, iw) || !iw[0]) {
        dbg_printf("\ncalrece[%02d] TAKE error: unknown input ", p->link.port);
        return;
    }
    WORD row = ow[1];
    if (row >= CALREC_CMD_ROWS)
        return;
    const CALREC_CMD &c = calrece_cmd_table[row];
    WORD channel = ow[2];
    DWORD argument = channel == 0 || channel == 0xFFFF ? 0 : channel - 1u;
    char name[IO_NAME_SIZE] = "", prefix[IO_NAME_SIZE];
    long number = 0;
    if (c.bcwrite >= 1 && c.bcwrite <= 6) {
        get_router_input_name(router, name, sizeof name, NT_SECONDARY, inputs[0]);
        if (!calrece_extract(name, prefix, sizeof prefix, &number))
            return;
        if (prefix[0] && strcmp(prefix, c.input_prefix) != 0) {
            dbg_printf("\ncalrece[%02d] TAKE error: invalid inputname=%s", p->link.port, name);
            return;
        }
        send_command(p, row, 2, argument, static_cast<DWORD>(number));
    } else if (c.bcwrite > 6 && c.bcwrite < 50) {
        BYTE bitmap[1 + 24] = {24};
        for (WORD k = 0; k < count; k++) {
            get_router_input_name(router, name, sizeof name, NT_SECONDARY, inputs[k]);
            if (!calrece_extract(name, prefix, sizeof prefix, &number))
                continue;
            if (prefix[0] && strcmp(prefix, c.input_prefix) != 0) {
                dbg_printf("\ncalrece[%02d] TAKE multiple error: invalid inputname=%s",
                           p->link.port, name);
                return;
            }
            if (number == 0)
                number = 1;
            if (number > MAX_BITMAP_INDEX)
                continue;
            bitmap[1 + (number - 1) / 8] |= static_cast<BYTE>(1u << ((number - 1) % 8));
        }
        // An input found to be another record since the take was checked: nothing is sent.
        if (router_take_refused())
            return;
        send_command(p, row, 3, argument, 0, bitmap);
    } else {
        return;
    }
    p->take_event = TRUE;
}

BOOL calrece_register() {
    COMM_HANDLERS h =
        reader_handlers(calrece_init, calrece_setup, calrece_remove, calrece_init_fnc);
    return comm_model_driver_register(RM_CALRECE, h);
}
