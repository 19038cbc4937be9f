// The Broadcast Pix reader: the slot table, the request "Tally_Notify(True)", the reply framing
// (a set of CR LF ended lines read within a wait) and the XML of each reply (a SourceList of
// source labels, Tally maps of the sources on each bus), all run in the slot's status-read
// client task through its event handler.
#include "readers/switchers/bpixswr.h"

#include <pugixml.hpp>

#include <cctype>
#include <cstring>

#include "comm/ip/tcpip.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/stsread.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/task.h"
#include "util/freelist.h"
#include "util/snprintf.h"

BPIX_SWR bpix_swr_port_ctrl[MAX_BPIX_SWR_PORT];
BYTE bpix_swr_event[128];

namespace {

constexpr WORD RX_TIMEOUT = 250;
constexpr DWORD SLOW_POLL_INTERVAL = 250;
constexpr DWORD STARTUP_INTERVAL = 15000;
constexpr DWORD FAST_POLL_INTERVAL = 40;
constexpr DWORD COMLED_TIMEOUT = 2 * BPIX_POLLING_INTERVAL;
constexpr int BPIX_BKGND_OFF_FLAG = 9 * 16 + 0x01; // "1 - Bpix bkgnd off"
constexpr int BPIX_DEBUG_FLAG = 9 * 16 + 0x0D;     // "D - Bpix Debug"
const char REQUEST[] = "Tally_Notify(True)";

CRITICAL_SECTION cs_bpix_swr;
WORD bpix_swrPortfreelist[MAX_BPIX_SWR_PORT];
WORD bpix_swrPorttop;
BOOL locks_made;

// Counted from every slot's task: a lost count is no harm, a torn one is not allowed.
void count_event(int n) {
    BYTE seen = __atomic_load_n(&bpix_swr_event[n], __ATOMIC_RELAXED);
    if (seen < 0xFF)
        __atomic_store_n(&bpix_swr_event[n], static_cast<BYTE>(seen + 1), __ATOMIC_RELAXED);
}

// The slot's client, which a repeated set-up writes while the client's task reads it.
WORD client_of(const BPIX_SWR *p) {
    return __atomic_load_n(&p->client_port_idx, __ATOMIC_ACQUIRE);
}

void state_set(BPIX_SWR *p, BPIX_REQUEST_STATE state) {
    EnterCriticalSection(&p->cs_port);
    p->request_state = state;
    LeaveCriticalSection(&p->cs_port);
}

BPIX_REQUEST_STATE state_of(BPIX_SWR *p) {
    EnterCriticalSection(&p->cs_port);
    BPIX_REQUEST_STATE s = p->request_state;
    LeaveCriticalSection(&p->cs_port);
    return s;
}

BPIX_SWR *record_of_router(MEMIDX router) {
    if (router == NULL_MEMIDX)
        return nullptr;
    WORD word = router_info_get(router, BPIX_SWR_RINFO_PORT, nullptr);
    if (word == 0 || word > MAX_BPIX_SWR_PORT)
        return nullptr;
    return &bpix_swr_port_ctrl[word - 1];
}

void slot_clear(BPIX_SWR *p, WORD slot) {
    memset(p->router_name, 0, sizeof p->router_name);
    p->router_index = NULL_MEMIDX;
    p->port_idx = slot;
    p->request_state = BPIX_RQS_IDLE;
    __atomic_store_n(&p->client_port_idx, STSREAD_NULL, __ATOMIC_RELEASE);
}

BOOL name_fits(const char *name, const char *what) {
    if (strlen(name) < IO_NAME_SIZE)
        return TRUE;
    char text[80];
    MySnprintf(text, sizeof text, "bpix_swr: %s name too long, refused", what);
    report_error(ERR_WARNING, text);
    return FALSE;
}

void source_list(BPIX_SWR *p, const pugi::xml_node &element) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        const char *id = a.name();
        if (!id[0] || !id[1])
            continue;
        const char *name = id + 1;
        const char *label = a.value();
        if (!name_fits(name, "input") || !name_fits(label, "label"))
            continue;
        const ROUTER_KEPT i = reader_input_made(p->router_index, name, NT_SECONDARY);
        if (i.index == NULL_MEMIDX)
            continue;
        WORD length = static_cast<WORD>(strlen(label));
        set_router_input_label_kept(i, label, length, label, length);
    }
}

void tally(BPIX_SWR *p, const pugi::xml_node &element) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        if (!name_fits(a.name(), "output"))
            continue;
        // The output and its inputs are kept as found or made: each input made raises the
        // router's events, and a record made meanwhile at one of their indexes is not written.
        const ROUTER_KEPT o = reader_output_found(p->router_index, a.name(), TRUE, TRUE);
        if (o.index == NULL_MEMIDX)
            continue;
        ROUTER_KEPT list[BPIX_TALLY_LIST_MAX];
        WORD n = 0;
        const char *value = a.value();
        BOOL full = FALSE;
        for (WORD at = 1; at < BPIX_MAX_INPUT && value[at - 1]; at++) {
            if (value[at - 1] == '0')
                continue;
            if (n >= BPIX_TALLY_LIST_MAX) {
                full = TRUE;
                break;
            }
            char name[8];
            MySnprintf(name, sizeof name, "%u", at);
            const ROUTER_KEPT i = reader_input_found(p->router_index, name, TRUE, FALSE);
            if (i.index != NULL_MEMIDX)
                list[n++] = i;
        }
        if (full)
            report_error(ERR_WARNING,
                         "bpix_swr: more than 100 sources on one bus, the rest left out");
        router_updateA(p->router_index, o, n, list);
    }
}

// Where the document of a reply line starts: at its last "Switcher" root. Bytes before it other
// than white space and one XML declaration are the rest of something the switcher broke off
// without a line end, joined to the reply that followed: they are dropped with a warning, so
// that the reply itself is read.
DWORD document_start(const BPIX_SWR *p, const BYTE *line, DWORD n) {
    static const char ROOT[] = "<Switcher";
    constexpr DWORD ROOT_LENGTH = sizeof ROOT - 1;
    DWORD root = n;
    for (DWORD at = 0; at + ROOT_LENGTH < n; at++) {
        BYTE after = line[at + ROOT_LENGTH];
        if (memcmp(line + at, ROOT, ROOT_LENGTH) == 0 &&
            (after == '>' || after == '/' || isspace(after)))
            root = at;
    }
    if (root == n || root == 0)
        return 0;
    DWORD at = 0;
    while (at < root && isspace(line[at]))
        at++;
    if (at + 1 < root && line[at] == '<' && line[at + 1] == '?') {
        DWORD end = at + 2;
        while (end + 1 < root && !(line[end] == '?' && line[end + 1] == '>'))
            end++;
        if (end + 1 < root)
            for (at = end + 2; at < root && isspace(line[at]);)
                at++;
    }
    if (at >= root)
        return 0;
    count_event(12);
    char text[120];
    MySnprintf(text, sizeof text, "bpix_swr %s: %u bytes before a reply dropped", p->router_name,
               static_cast<unsigned>(root));
    report_error(ERR_WARNING, text);
    return root;
}

// The request; then, while the switcher answers, the replies that follow it.
void request_step(BPIX_SWR *p) {
    COMERR sent = stsread_message_send(client_of(p), reinterpret_cast<const BYTE *>(REQUEST),
                                       sizeof REQUEST - 1);
    if (sent != COMERR_OK)
        return;
    if (bpix_swr_receive(p, 50))
        state_set(p, BPIX_RQS_POLL);
}

} // namespace

void bpix_swr_process_xml(BPIX_SWR *p, char *text, WORD length) {
    stsread_print_message(client_of(p), "RX", reinterpret_cast<const BYTE *>(text), length);
    if (debug_flag[BPIX_DEBUG_FLAG] && (debug_output_verbosity & 8))
        return;
    pugi::xml_document doc;
    if (!doc.load_buffer(text, length)) {
        count_event(10);
        return;
    }
    pugi::xml_node root = doc.document_element();
    if (strcmp(root.name(), "Switcher") != 0) {
        count_event(11);
        return;
    }
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (strcmp(child.name(), "SourceList") == 0)
            source_list(p, child);
        else if (strcmp(child.name(), "Tally") == 0)
            tally(p, child);
        else if (strcmp(child.name(), "Result") == 0)
            dbg_printf("(Result tag found) ");
        else if (strcmp(child.name(), "TallyWatch") == 0)
            dbg_printf("(TallyWatch tag found) ");
    }
}

void bpix_swr_process_set(BPIX_SWR *p, BYTE *bytes, DWORD length) {
    DWORD start = 0;
    WORD messages = 0;
    for (DWORD at = 0; at < length && messages < BPIX_SWR_NUM_BUF; at++) {
        if (bytes[at] == '\n' && at == start) {
            start = at + 1;
            continue;
        }
        if (bytes[at] != '\r')
            continue;
        DWORD skip = document_start(p, bytes + start, at - start);
        start += skip;
        DWORD n = at - start;
        messages++;
        if (n >= BPIX_SWR_BUFFER_LENGTH) {
            // What the switcher sends is outside input: a line too long for the parse buffer is
            // refused as bad input, not reported as a fault of the unit.
            char text[96];
            MySnprintf(text, sizeof text, "bpix_swr %s: reply of %u bytes refused, longer than %u",
                       p->router_name, static_cast<unsigned>(n),
                       static_cast<unsigned>(BPIX_SWR_BUFFER_LENGTH - 1));
            report_error(ERR_WARNING, text);
        } else if (n > 0) {
            memcpy(p->parse_buffer, bytes + start, n);
            p->parse_buffer[n] = 0;
            bpix_swr_process_xml(p, p->parse_buffer, static_cast<WORD>(n));
        }
        start = at + 1;
    }
}

BOOL bpix_swr_receive(BPIX_SWR *p, DWORD wait) {
    WORD socket = stsread_client_socket(client_of(p));
    if (socket == STSREAD_NULL)
        return FALSE;
    DWORD start = read_timer_tick();
    DWORD length = 0;
    for (;;) {
        DWORD spent = read_timer_tick() - start;
        if (spent >= wait || !stsread_client_running(client_of(p)))
            return FALSE;
        // The first read waits for the set; the rest of it must follow within 10 ms a read.
        DWORD limit = length == 0 ? wait - spent : 10;
        if (limit > 100)
            limit = 100;
        COMERR waited = TCPReceiveWait(socket, limit);
        if (waited != COMERR_OK) {
            if (length == 0)
                continue;
            if (waited == COMERR_RCVTIMEOUT && read_timer_tick() - start < wait)
                continue;
            return FALSE;
        }
        DWORD room = BPIX_SWR_RX_BUFFER - length;
        if (room < 10) {
            dbg_printf("\n%s-%d (len=%u) RX BUFFER OVERRUN ", p->router_name, p->port_idx,
                       static_cast<unsigned>(length));
            return FALSE;
        }
        WORD count = static_cast<WORD>(room > 0xFFFF ? 0xFFFF : room);
        COMERR got = TCPIPReadBuffer(socket, p->rx_buffer + length, &count, 0);
        if (got != COMERR_OK || count == 0) {
            if (!(TCPIPgetState(socket) & 1))
                return FALSE;
            continue;
        }
        length += count;
        // The set is whole when it ends on a line end pair.
        if (length >= 2 && (p->rx_buffer[length - 1] == '\n' || p->rx_buffer[length - 1] == '\r') &&
            (p->rx_buffer[length - 2] == '\n' || p->rx_buffer[length - 2] == '\r')) {
            // The set is one batch: the tally task's pass for its changes runs here at its
            // end (the client task holds no lock here).
            tally_post_hold hold(TRUE);
            bpix_swr_process_set(p, p->rx_buffer, length);
            return TRUE;
        }
        WORD ends = 0;
        for (DWORD i = 0; i < length; i++)
            ends = static_cast<WORD>(ends + (p->rx_buffer[i] == '\r'));
        if (ends >= BPIX_SWR_NUM_BUF)
            return FALSE;
    }
}

void bpix_client_event_handler(WORD device_port_idx, WORD event) {
    if (device_port_idx >= MAX_BPIX_SWR_PORT)
        return;
    BPIX_SWR *p = &bpix_swr_port_ctrl[device_port_idx];
    if (__atomic_load_n(&p->client_port_idx, __ATOMIC_ACQUIRE) == STSREAD_NULL)
        return; // the set-up that started the client has not finished yet
    count_event(event);
    switch (event) {
    case STSRC_PORT_RESET:
    case STSRC_PORT_DISCONNECTED:
        state_set(p, BPIX_RQS_OFFLINE);
        break;
    case STSRC_PORT_CONNECTED:
        state_set(p, BPIX_RQS_REQUEST);
        break;
    case STSRC_MAINLOOP:
        switch (state_of(p)) {
        case BPIX_RQS_REQUEST:
            request_step(p);
            break;
        case BPIX_RQS_POLL:
            while (bpix_swr_receive(p, BPIX_POLLING_INTERVAL)) {
            }
            if (!debug_flag[BPIX_BKGND_OFF_FLAG] && stsread_client_running(client_of(p)))
                request_step(p);
            break;
        default:
            break;
        }
        break;
    case STSRC_RECEIVE:
        while (bpix_swr_receive(p, 1000)) {
        }
        state_set(p, BPIX_RQS_POLL);
        break;
    default:
        break;
    }
}

// ---- Row slots ----

BOOL bpix_swr_init() {
    if (!locks_made) {
        InitializeCriticalSection(&cs_bpix_swr, 0);
        for (BPIX_SWR &p : bpix_swr_port_ctrl)
            InitializeCriticalSection(&p.cs_port, 0);
        locks_made = TRUE;
    }
    free_list_reset(bpix_swrPortfreelist, bpix_swrPorttop);
    for (WORD i = 0; i < MAX_BPIX_SWR_PORT; i++)
        slot_clear(&bpix_swr_port_ctrl[i], i);
    return stsread_client_init();
}

BOOL bpix_swr_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                    const char *format, WORD model, DEVIDX router_index, BOOL first_device) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    EnterCriticalSection(&cs_bpix_swr);
    BPIX_SWR *p = nullptr;
    for (BPIX_SWR &slot : bpix_swr_port_ctrl)
        if (slot.router_index == router)
            p = &slot;
    if (!p) {
        if (bpix_swrPorttop == 0) {
            reader_refusal_report_here("BPIX_SWR", "no slot free", router);
            LeaveCriticalSection(&cs_bpix_swr);
            return TRUE;
        }
        WORD slot = bpix_swrPortfreelist[--bpix_swrPorttop];
        p = &bpix_swr_port_ctrl[slot];
        p->router_index = router;
        p->port_idx = slot;
        p->request_state = BPIX_RQS_IDLE;
        if (!get_router_name(p->router_name, sizeof p->router_name, router))
            dbg_printf("\nbpix_swr router name not found ");
        router_info_set(router, BPIX_SWR_RINFO_PORT, static_cast<WORD>(slot + 1));
    }
    // Every set-up reaches the client, so that new addresses are taken up.
    WORD client = STSREAD_NULL;
    stsread_client_setup(logical_port, address1, address2, ipport1 ? ipport1 : BPIX_SWR_TCPIP_PORT,
                         ipport2, format, model ? model : RM_BPIX_SWR, router_index, first_device,
                         &client, p->port_idx, bpix_client_event_handler, RX_TIMEOUT,
                         SLOW_POLL_INTERVAL, STARTUP_INTERVAL, FAST_POLL_INTERVAL, COMLED_TIMEOUT);
    // Read by the client's task, which may already run.
    __atomic_store_n(&p->client_port_idx, client, __ATOMIC_RELEASE);
    LeaveCriticalSection(&cs_bpix_swr);
    return TRUE;
}

BOOL bpix_swr_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    EnterCriticalSection(&cs_bpix_swr);
    BPIX_SWR *p = record_of_router(router);
    if (!p) {
        LeaveCriticalSection(&cs_bpix_swr);
        report_error(ERR_WARNING, "BPIX_SWR: removal for a router without a slot");
        return TRUE;
    }
    WORD client = client_of(p);
    LeaveCriticalSection(&cs_bpix_swr);
    // The client's task ends first: from then on nothing writes into the router.
    if (client != STSREAD_NULL)
        stsread_client_remove(logical_port, router_index, last_device, client);
    EnterCriticalSection(&cs_bpix_swr);
    WORD slot = p->port_idx;
    if (router_info_get(router, BPIX_SWR_RINFO_PORT, nullptr) == slot + 1)
        router_info_set(router, BPIX_SWR_RINFO_PORT, 0);
    slot_clear(p, slot);
    if (bpix_swrPorttop < MAX_BPIX_SWR_PORT)
        bpix_swrPortfreelist[bpix_swrPorttop++] = slot;
    LeaveCriticalSection(&cs_bpix_swr);
    return TRUE;
}

BOOL bpix_swr_init_fnc(PPORT, MEMIDX, MEMIDX, WORD) {
    return TRUE;
}

BOOL bpix_swr_register() {
    COMM_HANDLERS h =
        reader_handlers(bpix_swr_init, bpix_swr_setup, bpix_swr_remove, bpix_swr_init_fnc);
    return comm_model_driver_register(RM_BPIX_SWR, h);
}
