// The global network's resources and subscriptions. As server, this unit lists the routers it
// offers ("ZQRL" answered by "ZRRL"), accepts output subscriptions ("ZQSS", confirmed by "ZRSS")
// and relays every change of a subscribed output to its subscribers as a "DO" record. Lists of
// routers and outputs change under the queue lock pair, always taken before the router model's.
#include "net/gblres.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "net/gbllinks.h"
#include "net/gblnodes.h"
#include "net/nodes.h"
#include "net/records.h"
#include "net/xover.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "util/snprintf.h"

QUEUEBM_START gblnet_pending_resource_list;

namespace {

constexpr int DEBUG_GBLNET = 0x22;
constexpr WORD ZRRL_NAMES_SIZE = 999;
constexpr WORD ROUTER_NAME_MAX = 20;
constexpr WORD OUTPUT_NAME_MAX = 80;
constexpr WORD STATUS_RECORD_SIZE = 1000;
constexpr WORD WRITE_TIMEOUT = 1000;

bool traced() {
    return debug_flag[DEBUG_GBLNET];
}

bool offered(MEMIDX router) {
    char name[ROUTER_NAME_SIZE] = "";
    return router_locally_defined(router) && !router_is_static(router) &&
           get_router_name(name, sizeof name, router) && strcmp(name, default_router_name) != 0;
}

// Appends the output to a node's list once; TRUE when it was new.
bool list_add(QUEUEBM_START *list, MEMIDX output) {
    if (queueBM_queued(list, output))
        return false;
    queueBM_after(list, output, 0xFFFF, list->end, &list->start, &list->end);
    return true;
}

// The outputs of a node's list, in order (under the queue lock).
WORD list_copy(QUEUEBM_START *list, MEMIDX *outputs, WORD room) {
    WORD n = 0;
    for (WORD at = list->start; at != NULL_QINDEX && n < room;) {
        WORD object = NULL_MEMIDX;
        WORD next = queueBM_forward(&object, at);
        outputs[n++] = object;
        if (next == at)
            break;
        at = next;
    }
    return n;
}

void list_clear(QUEUEBM_START *list) {
    while (list->start != NULL_QINDEX) {
        WORD object = NULL_MEMIDX;
        if (!unqueueBM(list, &object, list->start, &list->start, &list->end))
            break;
    }
}

// Queues the output's "DO" record in the node's transmit buffer.
COMERR status_write(WORD node, MEMIDX output) {
    char record[STATUS_RECORD_SIZE];
    WORD n = routput_remote_update(output, record, sizeof record);
    if (n == 0)
        return COMERR_OK;
    return _gblnet_write_txbuffer(node, record, n, WRITE_TIMEOUT, nullptr);
}

// "ZQRL": the routers this unit offers; none while it is not the active unit of its pair.
void resource_reply_send(WORD node) {
    char names[ZRRL_NAMES_SIZE];
    WORD used = 0, count = 0;
    if (xover_local_active(MAX_ZEB_NODE)) {
        WORD routers = array_allocated(atp_router);
        for (MEMIDX r = 0; r < routers && count < 255; r++) {
            if (!router_in_use(r) || !offered(r))
                continue;
            char name[ROUTER_NAME_SIZE] = "";
            WORD len = get_router_name(name, sizeof name, r);
            if (len == 0)
                continue;
            if (used + len + 1 > sizeof names)
                break;
            memcpy(names + used, name, len + 1u);
            used = static_cast<WORD>(used + len + 1);
            count++;
            router_lock lock;
            if (ROUTER *rec = router_record(r))
                rec->gblnet_zrrl_cnt++;
        }
    }
    char message[6 + ZRRL_NAMES_SIZE + 1];
    MySnprintf(message, 7, "ZRRL%02x", count);
    memcpy(message + 6, names, used);
    message[6 + used] = static_cast<char>(GBLEOT);
    _gblnet_write_txbuffer(node, message, static_cast<WORD>(7 + used), WRITE_TIMEOUT, nullptr);
}

// One entry "router::output" split into its names; FALSE when it has no "::" or a name is too
// long.
bool split_entry(const char *entry, char *router, char *output) {
    const char *sep = strstr(entry, "::");
    if (!sep)
        return false;
    size_t rlen = static_cast<size_t>(sep - entry), olen = strlen(sep + 2);
    if (rlen == 0 || rlen > ROUTER_NAME_MAX || olen == 0 || olen > OUTPUT_NAME_MAX)
        return false;
    memcpy(router, entry, rlen);
    router[rlen] = 0;
    memcpy(output, sep + 2, olen + 1);
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The two count characters of a list message; -1 when they are not hexadecimal.
int list_count(const char *text, WORD length) {
    if (length < 6)
        return -1;
    int hi = hex_digit(text[4]), lo = hex_digit(text[5]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// "ZQSS": every defined local router's output is subscribed for the node. The reply confirms
// the entries accepted, so a request with one refused entry does not leave the client asking
// again for ever; with none accepted there is no reply.
void subscription_request_process(WORD node, const char *text, WORD length) {
    if (traced())
        dbg_printf("\nRx'd ZQSS ");
    int count = list_count(text, length);
    if (count < 0) {
        report_error(ERR_WARNING, "Global network: bad ZQSS count");
        return;
    }
    char reply[TXMSG_BUFFER_SIZE];
    WORD put = 6, accepted = 0;
    WORD at = 6;
    int entries = 0;
    for (; entries < count && at < length; entries++) {
        const char *entry = text + at;
        size_t len = strnlen(entry, length - at);
        at = static_cast<WORD>(at + len + 1);
        char rname[ROUTER_NAME_MAX + 1], oname[OUTPUT_NAME_MAX + 1];
        if (!split_entry(std::string(entry, len).c_str(), rname, oname))
            continue;
        MEMIDX router = NULL_MEMIDX;
        if (!find_router_index(rname, &router))
            continue;
        if (router_is_static(router))
            report_error(ERR_WARNING, "GLBNET: subscrip. req. rx'd for static router");
        if (!router_is_local(router) || router_is_implicit(router)) {
            if (traced())
                dbg_printf("\nGBLNET: subscibe error, node=%d router=%s local=%d implic=%d", node,
                           rname, router_is_local(router) ? 1 : 0,
                           router_is_implicit(router) ? 1 : 0);
            report_error(ERR_WARNING, "Non-local router subscribed by remote device");
            continue;
        }
        MEMIDX output = get_router_output_index(router, oname, NT_SECONDARY);
        if (output == NULL_MEMIDX)
            output = get_router_output_index(router, oname, NT_PRIMARY);
        if (output == NULL_MEMIDX)
            output = find_router_output(router, oname, TRUE, FALSE);
        if (output == NULL_MEMIDX)
            continue;
        gblnet_queue_lock(GBLOCK_NODE);
        router_output_gblnet_node_insert(output, node);
        list_add(&gblnet_node[node].srvr_opu_list, output);
        list_add(&gblnet_node[node].srvr_urq_list, output);
        gblnet_queue_unlock(GBLOCK_NODE);
        if (put + len + 1 < sizeof reply - 1) {
            memcpy(reply + put, entry, len);
            reply[put + len] = 0;
            put = static_cast<WORD>(put + len + 1);
            accepted++;
        }
    }
    if (entries < count)
        report_error(ERR_WARNING, "Global network: ZQSS shorter than its count");
    if (accepted == 0)
        return;
    char head[8];
    MySnprintf(head, sizeof head, "ZRSS%02x", accepted);
    memcpy(reply, head, 6);
    reply[put++] = static_cast<char>(GBLEOT);
    _gblnet_write_txbuffer(node, reply, put, WRITE_TIMEOUT, nullptr);
    // The first status of every output subscribed a moment ago.
    MEMIDX outputs[512];
    gblnet_queue_lock(GBLOCK_NODE);
    WORD n = list_copy(&gblnet_node[node].srvr_urq_list, outputs, 512);
    list_clear(&gblnet_node[node].srvr_urq_list);
    gblnet_queue_unlock(GBLOCK_NODE);
    for (WORD i = 0; i < n; i++)
        status_write(node, outputs[i]);
    gblnet_send_txbuffer(node, WRITE_TIMEOUT);
}

} // namespace

void gblnet_resource_init() {
    queueBM_setup(&gblnet_pending_resource_list);
}

void gblnet_client_receiver(WORD, char *, WORD) {}

void gblnet_server_receiver(WORD node, char *text, WORD length) {
    if (length >= 4 && memcmp(text, "ZQRL", 4) == 0)
        resource_reply_send(node);
    else if (length >= 6 && memcmp(text, "ZQSS", 4) == 0)
        subscription_request_process(node, text, length);
}

BOOL gblnet_resources_wanted(WORD node) {
    gblnet_queue_lock(GBLOCK_NODE);
    BOOL wanted = queueBM_count(&gblnet_pending_resource_list) > 0 ||
                  queueBM_count(&gblnet_node[node].clnt_rsc_list) > 0;
    gblnet_queue_unlock(GBLOCK_NODE);
    return wanted;
}

void gblnet_output_status_forward(MEMIDX output) {
    // Collected first: the scan runs under the router model's lock, below the node locks.
    static thread_local WORD nodes[MAX_GBLNET_NODE];
    static thread_local WORD count;
    count = 0;
    router_output_gblnet_list_scan(output, [](MEMIDX, WORD node) {
        if (node < MAX_GBLNET_NODE && count < MAX_GBLNET_NODE)
            nodes[count++] = node;
    });
    WORD m[3] = {3, GBLEVT_OUTPUT_STATUS, output};
    for (WORD i = 0; i < count; i++)
        gblnet_node_task_post(nodes[i], 3, m);
}

BOOL gblnet_output_status_send(WORD node, MEMIDX output) {
    return status_write(node, output) == COMERR_OK;
}

BOOL gblnet_output_status_resend(WORD node) {
    MEMIDX outputs[512];
    gblnet_queue_lock(GBLOCK_NODE);
    WORD n = list_copy(&gblnet_node[node].srvr_opu_list, outputs, 512);
    gblnet_queue_unlock(GBLOCK_NODE);
    for (WORD i = 0; i < n; i++)
        if (status_write(node, outputs[i]) != COMERR_OK)
            return FALSE;
    return gblnet_send_txbuffer(node, WRITE_TIMEOUT) == COMERR_OK;
}

void gblnet_event(WORD event, MEMIDX, MEMIDX output_index) {
    if (event >= 20) {
        report_error(ERR_FATAL, "");
        return;
    }
    if (event > 7)
        return;
    if (event == GBLEVT_ROUTER_STARTUP) {
        WORD m[2] = {2, GBLEVT_ROUTER_STARTUP};
        _gblnet_manager_task_post(2, m);
    } else if (event >= GBLEVT_OUTPUT_CREATE) {
        WORD m[3] = {3, event, static_cast<WORD>(output_index)};
        _gblnet_manager_task_post(3, m);
    }
}

void _gblnet_status_update(MEMIDX, MEMIDX output_index, BOOL change, const char *, int) {
    if (!change)
        return;
    WORD m[3] = {3, GBLEVT_OUTPUT_STATUS, static_cast<WORD>(output_index)};
    _gblnet_manager_task_post(3, m);
}
