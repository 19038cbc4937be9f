// The unit network's shared services: the per-node transmit buffer, the settings behind the
// unit network system variables, the traffic log and the node fields as text.
#include "net/txbuffer.h"

#include <strings.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cfg/cfgxfer.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/links.h"
#include "net/nodes.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/sysvar.h"

DWORD cfg_transfer_variable_enable = CFGT_BKP;
WORD zebnet_debug_channel = 255;

WORD zebnet_traffic_log[MAX_TRAFFIC_LOG];
WORD zebnet_traffic_log_ptr;
WORD zebnet_traffic_log_used = 1;

namespace {

CRITICAL_SECTION cs_traffic_log;
MAILBOX zebnet_traffic_log_rdy;
TASKHDL zebnet_traffic_log_task_no = NULL_TASK;
bool traffic_log_made;

// Sends the buffered bytes and empties the buffer.
COMERR flush(WORD socket, WORD node, DWORD timeout) {
    ZEBNET_NODE &n = zebnet_node[node];
    COMERR r = zebnet_send_message(socket, node, reinterpret_cast<const char *>(n.txmsg_buffer),
                                   n.txmsg_put, timeout);
    n.txmsg_put = 0;
    return r;
}

void post(MAILBOX *mailbox) {
    MAILBOX_DATA d = {};
    exec_mailbox_post(&d, mailbox);
}

// "enable"/"on" 7, "disable"/"off" 0, "redundant" 1, "expansion" 2; FALSE for other words.
bool transfer_word(const char *text, DWORD *value) {
    struct {
        const char *word;
        DWORD value;
    } const words[] = {{"enable", CFGT_ALL}, {"on", CFGT_ALL},        {"disable", CFGT_NONE},
                       {"off", CFGT_NONE},   {"redundant", CFGT_BKP}, {"expansion", CFGT_EXP}};
    for (const auto &w : words) {
        if (strcasecmp(text, w.word) == 0) {
            *value = w.value;
            return true;
        }
    }
    return false;
}

void dotted(char *buffer, size_t size, DWORD ip) {
    MySnprintf(buffer, size, "%03lu.%03lu.%03lu.%03lu ", static_cast<unsigned long>(ip >> 24),
               static_cast<unsigned long>((ip >> 16) & 255),
               static_cast<unsigned long>((ip >> 8) & 255), static_cast<unsigned long>(ip & 255));
}

WORD dump_formats(char *buffer, WORD size, WORD node, int count, va_list formats) {
    WORD total = 0;
    for (int i = 0; i < count; i++) {
        int format = va_arg(formats, int);
        total = static_cast<WORD>(total + zebnet_node_dump_output(buffer + total,
                                                                  static_cast<WORD>(size - total),
                                                                  node, format));
    }
    return total;
}

WORD successor(WORD node) {
    WORD next = zebnet_node[node].ip_list.next;
    if (next == node)
        report_error(ERR_FATAL, "");
    return next;
}

} // namespace

// ---- Transmit buffer ----

COMERR _zebnet_write_txbuffer(WORD socket, WORD node, const char *message, WORD length,
                              DWORD timeout, BOOL *flushed, const char *, int) {
    if (node >= MAX_ZEB_NODE || socket != zebnet_node[node].txhdlr.socket ||
        timeout != TIMEOUT_TXMSG) {
        report_error(ERR_FATAL, "");
        return COMERR_OK;
    }
    ZEBNET_NODE &n = zebnet_node[node];
    if (flushed)
        *flushed = FALSE;
    if (!message) {
        if (n.txmsg_put == 0)
            return COMERR_OK;
        if (flushed)
            *flushed = TRUE;
        return flush(socket, node, timeout);
    }
    COMERR r = COMERR_OK;
    if (n.txmsg_put + length > ZEBNET_TXMSG_BUFFER_SIZE && n.txmsg_put > 0) {
        r = flush(socket, node, timeout);
        if (flushed)
            *flushed = TRUE;
    }
    if (length > ZEBNET_TXMSG_BUFFER_SIZE) {
        // Too long for the buffer: it goes by itself.
        if (flushed)
            *flushed = TRUE;
        COMERR alone = zebnet_send_message(socket, node, message, length, timeout);
        return r != COMERR_OK ? r : alone;
    }
    memcpy(n.txmsg_buffer + n.txmsg_put, message, length);
    n.txmsg_put = static_cast<WORD>(n.txmsg_put + length);
    return r;
}

COMERR zebnet_send_txbuffer(WORD socket, WORD node) {
    if (node >= MAX_ZEB_NODE || socket != zebnet_node[node].txhdlr.socket) {
        report_error(ERR_FATAL, "");
        return COMERR_OK;
    }
    if (zebnet_node[node].txmsg_put > 0)
        flush(socket, node, TIMEOUT_TXMSG);
    return COMERR_OK;
}

// ---- Queue check ----

namespace {
constexpr int DEBUG_INTER_ZEB = 11; // "B - Inter-ZEB traffic"

void drop(const char *name, WORD node, WORD *start, WORD *end, WORD *count,
          ZEBNET_QUEUE_DROP drop_oldest, int reason) {
    if (*count == 0) {
        report_error(ERR_SOFTWARE, "Bad queue count");
        return;
    }
    drop_oldest(node, start, end);
    (*count)--;
    if (debug_flag[DEBUG_INTER_ZEB])
        dbg_printf("\nzebnet ip %08lx msg dropped from long %s queue (%d) (cnt=%d state=%d) ",
                   static_cast<unsigned long>(zebnet_node[node].cur_ip_address), name, reason,
                   *count, static_cast<int>(zebnet_node[node].state));
}
} // namespace

void zebnet_queue_check(const char *name, WORD node, WORD *start, WORD *end, WORD *count,
                        ZEBNET_QUEUE_DROP drop_oldest) {
    if (node >= MAX_ZEB_NODE || !start || !end || !count || !drop_oldest)
        return;
    if (*start == 0xFFFF || *end == 0xFFFF)
        return;
    ZEBNET_NODE &n = zebnet_node[node];
    if (*count >= MAX_ZEBNET_QUEUE_SIZE)
        drop(name, node, start, end, count, drop_oldest, 1);
    LONG now = static_cast<LONG>(read_timer_tick());
    // The link tasks change the state under the node's own lock.
    EnterCriticalSection(&n.cs);
    bool run = n.state == NDS_RUN;
    LeaveCriticalSection(&n.cs);
    if (run) {
        if (*count > MAX_ZEBNET_QUEUE_SIZE)
            drop(name, node, start, end, count, drop_oldest, 2);
        n.offline_timer = 0;
        n.offline_timer_gtick = now;
    } else if (n.offline_timer > ZEBNET_OFFLINE_LIMIT - 1) {
        drop(name, node, start, end, count, drop_oldest, 3);
    } else {
        n.offline_timer += now - n.offline_timer_gtick;
        n.offline_timer_gtick = now;
    }
}

void zebnet_post_tx_task(WORD node) {
    if (node < MAX_ZEB_NODE)
        post(&zebnet_node[node].update_wait);
}

void zebnet_post_client_kick(WORD node) {
    if (node < MAX_ZEB_NODE)
        post(&zebnet_node[node].kick_reply_wait);
}

void zebnet_txmsg_pace_init(WORD node) {
    if (node >= MAX_ZEB_NODE)
        return;
    ZEBNET_NODE &n = zebnet_node[node];
    n.txmsg_period = TXMSG_PERIOD;
    n.txmsg_count = 0;
    n.txmsg_gtick = static_cast<LONG>(read_timer_tick());
}

// ---- Settings ----

void zebnet_variable_hdlr(int32_t type, const char *text) {
    if (!text)
        text = "";
    switch (type) {
    case SV_ZEBNET_TXRATE: {
        char *end = nullptr;
        long value = strtol(text, &end, 10);
        if (end == text || *end || value < 1000 || value > 0x7FFFFFFFL) {
            report_error(ERR_WARNING, "Bad ZEBNET txrate (ignored)");
            return;
        }
        zebnet_txrate = static_cast<LONG>(value);
        glbvar_printf("_READVAR_ZEBNET_TXRATE", "%d", static_cast<int>(zebnet_txrate));
        break;
    }
    case SV_ZEBNET_TRANSFER:
    case SV_ZEBNET_VARIABLE_TRANSFER: {
        DWORD *setting =
            type == SV_ZEBNET_TRANSFER ? &cfg_transfer_enable : &cfg_transfer_variable_enable;
        transfer_word(text, setting);
        glbvar_printf(type == SV_ZEBNET_TRANSFER ? "_READVAR_ZEBNET_TXFR"
                                                 : "_READVAR_ZEBNET_VAR_TX",
                      "%d", static_cast<int>(*setting));
        dbg_printf("\ncfg transfer enable state %d ", static_cast<int>(*setting));
        break;
    }
    case SV_ZEBNET_PARAMETER:
        if (strcmp(text, "no_bogus_id") == 0 || strcmp(text, "NoBogusID") == 0)
            zebnet_bogus_interface_id_allowed = FALSE;
        else if (strcmp(text, "allow_bogus_id") == 0 || strcmp(text, "AllowBogusID") == 0)
            zebnet_bogus_interface_id_allowed = TRUE;
        else
            break;
        glbvar_printf("_READVAR_ZEBNET_BOGUSID", "%s",
                      zebnet_bogus_interface_id_allowed ? "Allowed" : "Disallowed");
        break;
    default: // the receive and transmit time-outs are accepted and have no effect
        break;
    }
}

void zebnet_variables_register() {
    for (int32_t type : {SV_ZEBNET_TXRATE, SV_ZEBNET_TRANSFER, SV_ZEBNET_VARIABLE_TRANSFER,
                         SV_ZEBNET_RXTIMEOUT, SV_ZEBNET_TXTIMEOUT, SV_ZEBNET_PARAMETER})
        sysvar_handler_register(type, zebnet_variable_hdlr, nullptr);
}

// ---- Traffic log ----

void zebnet_traffic_log_init() {
    if (!traffic_log_made) {
        InitializeCriticalSection(&cs_traffic_log, 0);
        exec_mailbox_setup(&zebnet_traffic_log_rdy);
        traffic_log_made = true;
    }
    EnterCriticalSection(&cs_traffic_log);
    memset(zebnet_traffic_log, 0, sizeof zebnet_traffic_log);
    zebnet_traffic_log_ptr = 0;
    zebnet_traffic_log_used = 1;
    LeaveCriticalSection(&cs_traffic_log);
    if (zebnet_traffic_log_task_no != NULL_TASK)
        return;
    TASKHDL t = exec_task_assign();
    if (t == NULL_TASK)
        return; // the log is never advanced; counting still works
    zebnet_traffic_log_task_no = t;
    if (exec_task_create_ex(t, zebnet_traffic_log_task, 4000 + 65536, 0, 0, 0, 0, 0) != 0) {
        exec_task_unassign(t);
        zebnet_traffic_log_task_no = NULL_TASK;
    }
}

DWORD zebnet_traffic_log_task(USER_PTR) {
    TASKHDL me = zebnet_traffic_log_task_no;
    for (;;) {
        exec_mailbox_pend(nullptr, &zebnet_traffic_log_rdy, 1000);
        zebnet_traffic_log_advance();
        exec_task_return(me);
    }
}

void zebnet_traffic_log_advance() {
    EnterCriticalSection(&cs_traffic_log);
    zebnet_traffic_log_ptr = static_cast<WORD>((zebnet_traffic_log_ptr + 1) % MAX_TRAFFIC_LOG);
    zebnet_traffic_log[zebnet_traffic_log_ptr] = 0;
    if (zebnet_traffic_log_used < MAX_TRAFFIC_LOG)
        zebnet_traffic_log_used++;
    LeaveCriticalSection(&cs_traffic_log);
}

void zebnet_traffic_log_update2() {
    if (!traffic_log_made)
        return;
    EnterCriticalSection(&cs_traffic_log);
    zebnet_traffic_log[zebnet_traffic_log_ptr]++;
    LeaveCriticalSection(&cs_traffic_log);
}

WORD zebnet_traffic_log_status() {
    if (!traffic_log_made)
        return 0;
    EnterCriticalSection(&cs_traffic_log);
    DWORD sum = 0;
    for (WORD v : zebnet_traffic_log)
        sum += v;
    WORD used = zebnet_traffic_log_used ? zebnet_traffic_log_used : 1;
    LeaveCriticalSection(&cs_traffic_log);
    return static_cast<WORD>(sum / used);
}

// ---- Node fields as text ----

WORD zebnet_node_dump_output(char *buffer, WORD size, WORD node, int format) {
    if (!buffer || node >= MAX_ZEB_NODE)
        return 0;
    const ZEBNET_NODE &n = zebnet_node[node];
    int len = 0;
    switch (format) {
    case 0:
        if (size <= 4)
            return 0;
        len = MySnprintf(buffer, size, "%02d:", n.id);
        break;
    case 1:
        if (size < 10)
            return 0;
        len = MySnprintf(buffer, size, "%08lx ", static_cast<unsigned long>(n.cur_ip_address));
        break;
    case 2:
        if (size <= 16)
            return 0;
        dotted(buffer, size, n.cur_ip_address);
        len = static_cast<int>(strlen(buffer));
        break;
    case 3:
        if (size < 3)
            return 0;
        len = MySnprintf(buffer, size, "%02x", n.id & 0xFF);
        break;
    case 4:
        if (size < 18)
            return 0;
        len = MySnprintf(buffer, size, "%c%08lx%08lx", get_faux_hex_char(n.id),
                         static_cast<unsigned long>(n.cur_ip_address), 0UL);
        break;
    case 5:
        if (size > 0)
            buffer[0] = 0;
        return 0;
    default:
        return 0;
    }
    return len > 0 && len < size ? static_cast<WORD>(len) : 0;
}

WORD zebnet_node_dump(char *buffer, WORD size, WORD *node, int count, ...) {
    if (zebnet_ip_list.start >= MAX_ZEB_NODE)
        return 0;
    if (*node >= MAX_ZEB_NODE)
        *node = zebnet_ip_list.start;
    va_list formats;
    va_start(formats, count);
    WORD total = dump_formats(buffer, size, *node, count, formats);
    va_end(formats);
    *node = successor(*node);
    return total;
}

WORD zebnet_node_dump2(char *buffer, WORD size, WORD *node, WORD *next, int count, ...) {
    if (zebnet_ip_list.start >= MAX_ZEB_NODE) {
        *next = MAX_ZEB_NODE;
        return 0;
    }
    WORD at = *node >= MAX_ZEB_NODE ? zebnet_ip_list.start : *node;
    va_list formats;
    va_start(formats, count);
    WORD total = dump_formats(buffer, size, at, count, formats);
    va_end(formats);
    *next = successor(at);
    return total;
}

// ---- Message traces ----

namespace {
std::mutex trace_lock; // keeps the lines of two messages apart
} // namespace

BOOL zebnet_message_secret(const char *message, WORD length) {
    // A transferred record in its printable form is as secret as the record.
    if (message && length >= CFG_TRANSFER_FORM_LENGTH &&
        memcmp(message, CFG_TRANSFER_FORM, CFG_TRANSFER_FORM_LENGTH) == 0) {
        message += CFG_TRANSFER_FORM_LENGTH;
        length = static_cast<WORD>(length - CFG_TRANSFER_FORM_LENGTH);
    }
    return message && length >= 2 &&
           (memcmp(message, "NP", 2) == 0 || memcmp(message, "PI", 2) == 0);
}

void dbg_print_message(const char *prefix, WORD id, DWORD ip, const char *message, WORD length) {
    if (!debug_flag[DEBUG_INTER_ZEB] || (zebnet_debug_channel != 255 && zebnet_debug_channel != id))
        return;
    std::lock_guard<std::mutex> hold(trace_lock);
    dbg_printf("\n%s %02d:%08lx ", prefix ? prefix : "", id, static_cast<unsigned long>(ip));
    if (zebnet_message_secret(message, length)) {
        dbg_printf_raw("%.2s<...>", message);
        return;
    }
    for (WORD i = 0; message && i < length; i++) {
        BYTE b = static_cast<BYTE>(message[i]);
        if (b == 0x03)
            dbg_printf_raw("<EOM>");
        else if (b == 0)
            dbg_printf_raw("<0>");
        else
            dbg_printf_raw("%c", b);
    }
}

void zebnet_message_dump(const char *label, const char *message, WORD length1, WORD length2) {
    if (!debug_flag[DEBUG_INTER_ZEB])
        return;
    std::lock_guard<std::mutex> hold(trace_lock);
    dbg_printf("\n%s len=%d ", label ? label : "", length1);
    if (zebnet_message_secret(message, length2)) {
        dbg_printf_raw("%.2s<...>", message);
        return;
    }
    for (WORD i = 0; message && i < length2; i++) {
        BYTE b = static_cast<BYTE>(message[i]);
        if (b < 0x20 && b != 0x03)
            dbg_printf_raw("{%02x}", b);
        else
            dbg_printf_raw("%c", b);
    }
}

WORD zebnet_dump_node_id(WORD node) {
    return node < MAX_ZEB_NODE ? zebnet_node[node].id : MAX_ZEB_ID;
}
