// The global network's resources and subscriptions. As server, this unit lists the routers it
// offers ("ZQRL" answered by "ZRRL"), accepts output subscriptions ("ZQSS", confirmed by "ZRSS")
// and relays every change of a subscribed output to its subscribers as a "DO" record. Lists of
// routers and outputs change under the queue lock pair, always taken before the router model's.
#include "net/global/gblres.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "net/changeover/xover.h"
#include "net/global/gbllinks.h"
#include "net/global/gblnodes.h"
#include "net/nodes.h"
#include "net/records.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "util/snprintf.h"
#include "util/strings.h"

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

// Removes the object from a list wherever it is; TRUE when it was there.
bool list_remove(QUEUEBM_START *list, MEMIDX object) {
    if (!queueBM_queued(list, object))
        return false;
    for (WORD at = list->start; at != NULL_QINDEX;) {
        WORD here = NULL_MEMIDX;
        WORD next = queueBM_forward(&here, at);
        if (here == object) {
            WORD gone = NULL_MEMIDX;
            return unqueueBM(list, &gone, at, &list->start, &list->end) != FALSE;
        }
        if (next == at)
            break;
        at = next;
    }
    return false;
}

// Whether the output's record lists the node among its subscribers. A deleted output's record
// lists nobody, and an output made since in its place lists only the nodes that subscribed to
// it: the index alone does not say the node still has that output.
bool node_subscribed(MEMIDX output, WORD node) {
    static thread_local WORD wanted;
    static thread_local bool found;
    wanted = node;
    found = false;
    router_output_gblnet_list_scan(output, [](MEMIDX, WORD n) {
        if (n == wanted)
            found = true;
    });
    return found;
}

// Queues the output's "DO" record in the node's transmit buffer, while the node subscribes to
// it: before and after the record is built, so an output deleted meanwhile, whose index may
// already name another output, sends nothing.
COMERR status_write(WORD node, MEMIDX output) {
    if (!node_subscribed(output, node))
        return COMERR_OK;
    char record[STATUS_RECORD_SIZE];
    WORD n = routput_remote_update(output, record, sizeof record);
    if (n == 0 || !node_subscribed(output, node))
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
            if (static_cast<size_t>(used) + len + 1 > sizeof names)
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

// The two count characters of a list message; -1 when they are not hexadecimal.
int list_count(const char *text, WORD length) {
    if (length < 6)
        return -1;
    int hi = hex_value(text[4]), lo = hex_value(text[5]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Under the queue lock: the node subscribes to the output, while the names still lead to it. A
// configuration change may have deleted the router since they were looked up, and the index
// may name another output by now: then nothing is subscribed (FALSE). The router model's lock
// is held from the check to the lists, so no deletion comes between.
bool subscribe(WORD node, const char *rname, const char *oname, MEMIDX router, MEMIDX output) {
    router_lock lock;
    MEMIDX now = NULL_MEMIDX;
    if (!find_router_index(rname, &now) || now != router)
        return false;
    if (get_router_output_index(router, oname, NT_SECONDARY) != output &&
        get_router_output_index(router, oname, NT_PRIMARY) != output)
        return false;
    router_output_gblnet_node_insert(output, node);
    list_add(&gblnet_node[node].srvr_opu_list, output);
    list_add(&gblnet_node[node].srvr_urq_list, output);
    return true;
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
        bool subscribed = subscribe(node, rname, oname, router, output);
        gblnet_queue_unlock(GBLOCK_NODE);
        if (!subscribed)
            continue;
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

// ---- Client side ----

constexpr WORD SRQLIST_ROUTERS = 116;  // routers in one subscription task message
constexpr WORD ZQSS_ENTRIES = 50;      // entries of one subscription batch
constexpr WORD MESSAGE_LIMIT = 2048;   // a message with its end byte
constexpr LONG PENDING_RESEND = 10000; // waiting requests go again at most this often

bool remote_resource(MEMIDX r) {
    return (router_is_remote(r) && !router_is_static(r)) || router_is_implicit(r);
}

bool local_again(MEMIDX r) {
    return (router_is_explicit(r) && router_is_local(r)) || router_is_static(r);
}

WORD host_of(MEMIDX router) {
    router_lock lock;
    const ROUTER *r = router_record(router);
    return r ? r->gblnet_host_node_index : GBLNET_NO_NODE;
}

void host_set(MEMIDX router, WORD node) {
    router_lock lock;
    if (ROUTER *r = router_record(router))
        r->gblnet_host_node_index = node;
}

WORD output_host_set(MEMIDX output, WORD node) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o)
        return GBLNET_NO_NODE;
    WORD old = o->gblnet_info.host_node_index;
    o->gblnet_info.host_node_index = node;
    return old;
}

MEMIDX output_router(MEMIDX output) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    return o ? o->router : NULL_MEMIDX;
}

// Under the queue lock: the router goes to node's list (or to pending with 64), leaving the
// place it had.
void resource_identify(MEMIDX router, WORD node) {
    WORD old = host_of(router);
    QUEUEBM_START *to =
        node < MAX_GBLNET_NODE ? &gblnet_node[node].clnt_rsc_list : &gblnet_pending_resource_list;
    if (queueBM_queued(to, router))
        return;
    if (old < MAX_GBLNET_NODE)
        list_remove(&gblnet_node[old].clnt_rsc_list, router);
    else
        list_remove(&gblnet_pending_resource_list, router);
    list_add(to, router);
    host_set(router, node < MAX_GBLNET_NODE ? node : GBLNET_NO_NODE);
}

// Under the queue lock: the router needs no host any more.
void resource_becomes_local(MEMIDX router) {
    WORD old = host_of(router);
    if (old < MAX_GBLNET_NODE) {
        if (list_remove(&gblnet_node[old].clnt_rsc_list, router) && traced())
            dbg_printf("\nGBLNET(%02d):%s rtr %d is now local(1) ", old,
                       gblnet_node[old].ip_address_string, router);
    } else if (list_remove(&gblnet_pending_resource_list, router) && traced()) {
        dbg_printf("\nGBLNET(%02d):pending rtr %d is now local(2) ", old, router);
    }
    host_set(router, GBLNET_NO_NODE);
}

// A batch of "ZQSS" entries; closed before it would pass the message limit or 50 entries.
struct zqss_batch {
    WORD node;
    char text[MESSAGE_LIMIT];
    WORD put = 6;
    WORD count = 0;
    bool queued = false;
    bool failed = false;

    explicit zqss_batch(WORD n) : node(n) {}
    void flush() {
        if (count == 0)
            return;
        char head[8];
        MySnprintf(head, sizeof head, "ZQSS%02x", count);
        memcpy(text, head, 6);
        text[put] = static_cast<char>(GBLEOT);
        if (_gblnet_write_txbuffer(node, text, static_cast<WORD>(put + 1), WRITE_TIMEOUT,
                                   nullptr) != COMERR_OK)
            failed = true;
        queued = true;
        put = 6;
        count = 0;
    }
    void add(const char *router, const char *output) {
        char entry[ROUTER_NAME_MAX + OUTPUT_NAME_MAX + 3];
        int len = MySnprintf(entry, sizeof entry, "%s::%s", router, output);
        if (len <= 0)
            return;
        if (put + len + 1 + 1 > MESSAGE_LIMIT || count >= ZQSS_ENTRIES)
            flush();
        memcpy(text + put, entry, static_cast<size_t>(len) + 1);
        put = static_cast<WORD>(put + len + 1);
        count++;
    }
};

WORD output_long_name(MEMIDX router, MEMIDX output, char *name, WORD size) {
    WORD n = get_router_output_name(router, name, size, NT_SECONDARY, output);
    return n ? n : get_router_output_name(router, name, size, NT_PRIMARY, output);
}

// Subscribes every required output of one router at the node's peer.
void subscription_request_all(WORD node, MEMIDX router) {
    char rname[ROUTER_NAME_SIZE] = "";
    if (!get_router_name(rname, sizeof rname, router))
        return;
    WORD user = router_output_list_register(router);
    if (user >= NUM_LIST_USERS) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    zqss_batch batch(node);
    for (MEMIDX o = router_output_list_scan(user, router, TRUE); o != NULL_MEMIDX;
         o = router_output_list_scan(user, router, FALSE)) {
        if (!router_output_status_required(o))
            continue;
        gblnet_queue_lock(GBLOCK_NODE);
        if (list_add(&gblnet_node[node].clnt_srq_list, o)) {
            WORD old = output_host_set(o, node);
            if (old != GBLNET_NO_NODE && old != node) {
                char text[64];
                MySnprintf(text, sizeof text, "GLBNET: router output host changed %d->%d ???", old,
                           node);
                report_error(ERR_WARNING, text);
            }
        }
        gblnet_queue_unlock(GBLOCK_NODE);
        char oname[IO_NAME_SIZE] = "";
        if (output_long_name(router, o, oname, sizeof oname))
            batch.add(rname, oname);
    }
    batch.flush();
    gblnet_send_txbuffer(node, WRITE_TIMEOUT);
    router_output_list_unregister(user, router);
}

// Fewer outputs of the router subscribed through the node than are required.
bool subscription_check(WORD node, MEMIDX router) {
    WORD user = router_output_list_register(router);
    if (user >= NUM_LIST_USERS)
        return false;
    int required = 0, subscribed = 0;
    for (MEMIDX o = router_output_list_scan(user, router, TRUE); o != NULL_MEMIDX;
         o = router_output_list_scan(user, router, FALSE)) {
        if (router_output_status_required(o))
            required++;
        router_lock lock;
        if (const ROUTER_OUTPUT *rec = router_output_record(o))
            if (rec->gblnet_info.host_node_index == node)
                subscribed++;
    }
    router_output_list_unregister(user, router);
    return subscribed < required;
}

// The routers of the node whose outputs are to be subscribed, posted to its own task in
// messages of at most 116 routers.
void subscription_request_send(WORD node, BOOL all) {
    MEMIDX routers[512];
    gblnet_queue_lock(GBLOCK_NODE);
    WORD n = list_copy(&gblnet_node[node].clnt_rsc_list, routers, 512);
    gblnet_queue_unlock(GBLOCK_NODE);
    WORD m[2 + SRQLIST_ROUTERS];
    WORD put = 0;
    for (WORD i = 0; i <= n; i++) {
        if (i < n && (all || subscription_check(node, routers[i])))
            m[2 + put++] = routers[i];
        if (put && (put == SRQLIST_ROUTERS || i == n)) {
            m[0] = static_cast<WORD>(2 + put);
            m[1] = GBLEVT_SRQLIST;
            gblnet_node_task_post(node, m[0], m);
            put = 0;
        }
    }
}

void resource_reply_process(WORD node, const char *text, WORD length) {
    int count = list_count(text, length);
    if (count < 0) {
        report_error(ERR_WARNING, "Global network: bad ZRRL count");
        return;
    }
    GBLNET_NODE &g = gblnet_node[node];
    MEMIDX before[512];
    gblnet_queue_lock(GBLOCK_NODE);
    WORD had = list_copy(&g.clnt_rsc_list, before, 512);
    gblnet_queue_unlock(GBLOCK_NODE);
    std::vector<bool> listed(had, false);
    WORD at = 6, counted = 0;
    int entries = 0;
    for (; entries < count && at < length; entries++) {
        const char *name = text + at;
        size_t len = strnlen(name, length - at);
        at = static_cast<WORD>(at + len + 1);
        std::string rname(name, len);
        MEMIDX router = NULL_MEMIDX;
        if (len == 0 || len > ROUTER_NAME_MAX || !find_router_index(rname.c_str(), &router))
            continue;
        if (!remote_resource(router)) {
            if (traced() && router_is_static(router))
                dbg_printf("\nGBLNET(%02d): Local static router reported by remote device: "
                           "rtridx=%d ",
                           node, router);
            else if (traced())
                report_error(ERR_WARNING, "Local router reported by remote device ");
            continue;
        }
        gblnet_queue_lock(GBLOCK_NODE);
        resource_identify(router, node);
        gblnet_queue_unlock(GBLOCK_NODE);
        if (traced())
            dbg_printf("\nGBLNET(%02d):%s L%04d: RTR %s assigned to node ", node,
                       g.ip_address_string, __LINE__, rname.c_str());
        for (WORD i = 0; i < had; i++)
            if (before[i] == router)
                listed[i] = true;
        counted++;
    }
    if (entries < count)
        report_error(ERR_WARNING, "Global network: ZRRL shorter than its count");
    // Hosted until now and not listed any more: back to pending.
    gblnet_queue_lock(GBLOCK_NODE);
    for (WORD i = 0; i < had; i++)
        if (!listed[i] && host_of(before[i]) == node)
            resource_identify(before[i], GBLNET_NO_NODE);
    gblnet_queue_unlock(GBLOCK_NODE);
    if (counted) {
        BOOL all = ((g.flag_startup | g.flag_reset) & 1) ? TRUE : FALSE;
        g.flag_startup &= static_cast<WORD>(~1u);
        g.flag_reset &= static_cast<WORD>(~1u);
        subscription_request_send(node, all);
    }
}

void resource_delete_process(const char *text, WORD length) {
    int count = list_count(text, length);
    WORD at = 6;
    for (int e = 0; e < count && at < length; e++) {
        const char *name = text + at;
        size_t len = strnlen(name, length - at);
        at = static_cast<WORD>(at + len + 1);
        MEMIDX router = NULL_MEMIDX;
        if (len == 0 || len > ROUTER_NAME_MAX ||
            !find_router_index(std::string(name, len).c_str(), &router))
            continue;
        gblnet_queue_lock(GBLOCK_NODE);
        resource_identify(router, GBLNET_NO_NODE);
        gblnet_queue_unlock(GBLOCK_NODE);
    }
}

void subscription_reply_process(WORD node, const char *text, WORD length) {
    int count = list_count(text, length);
    if (count < 0)
        return;
    WORD at = 6;
    int entries = 0;
    for (; entries < count && at < length; entries++) {
        const char *entry = text + at;
        size_t len = strnlen(entry, length - at);
        at = static_cast<WORD>(at + len + 1);
        char rname[ROUTER_NAME_MAX + 1], oname[OUTPUT_NAME_MAX + 1];
        MEMIDX router = NULL_MEMIDX;
        if (!split_entry(std::string(entry, len).c_str(), rname, oname) ||
            !find_router_index(rname, &router))
            continue;
        if (router_is_static(router)) {
            report_error(ERR_WARNING, "GLBNET: subscrip. reply rx'd for static router");
            continue;
        }
        if (!remote_resource(router)) {
            report_error(ERR_WARNING, "Local router subscribed by remote device");
            continue;
        }
        MEMIDX output = get_router_output_index(router, oname, NT_SECONDARY);
        if (output == NULL_MEMIDX)
            output = get_router_output_index(router, oname, NT_PRIMARY);
        if (output == NULL_MEMIDX)
            continue;
        gblnet_queue_lock(GBLOCK_NODE);
        if (list_remove(&gblnet_node[node].clnt_srq_list, output))
            output_host_set(output, node);
        gblnet_queue_unlock(GBLOCK_NODE);
    }
    if (entries < count)
        report_error(ERR_WARNING, "Global network: ZRSS shorter than its count");
}

WORD next_client_asked = GBLNET_NO_NODE;

} // namespace

void gblnet_resource_init() {
    queueBM_setup(&gblnet_pending_resource_list);
}

void gblnet_client_receiver(WORD node, char *text, WORD length) {
    if (length >= 2 && memcmp(text, "DO", 2) == 0)
        routput_rx_process(text, length, FALSE);
    else if (length >= 4 && memcmp(text, "ZRRL", 4) == 0)
        resource_reply_process(node, text, length);
    else if (length >= 4 && memcmp(text, "ZRRD", 4) == 0)
        resource_delete_process(text, length);
    else if (length >= 4 && memcmp(text, "ZRSS", 4) == 0)
        subscription_reply_process(node, text, length);
}

void gblnet_remote_resource_collect() {
    WORD routers = array_allocated(atp_router);
    gblnet_queue_lock(GBLOCK_MGNR);
    for (MEMIDX r = 0; r < routers; r++)
        if (router_in_use(r) && remote_resource(r) && host_of(r) == GBLNET_NO_NODE)
            resource_identify(r, GBLNET_NO_NODE);
    gblnet_queue_unlock(GBLOCK_MGNR);
}

void gblnet_resource_periodic() {
    // Pending routers that are local again leave the list; routers made since join it.
    MEMIDX pending[512];
    gblnet_queue_lock(GBLOCK_MGNR);
    WORD n = list_copy(&gblnet_pending_resource_list, pending, 512);
    for (WORD i = 0; i < n; i++)
        if (local_again(pending[i]))
            resource_becomes_local(pending[i]);
    gblnet_queue_unlock(GBLOCK_MGNR);
    gblnet_remote_resource_collect();
    WORD routers = array_allocated(atp_router), remote = 0;
    for (MEMIDX r = 0; r < routers; r++)
        if (router_in_use(r) && remote_resource(r))
            remote++;
    if (remote == 0) {
        WORD m[2] = {2, GBLEVT_CLIENT_RSCNUL};
        gblnet_client_task_list_post(GBLOCK_MGNR, 2, m);
        return;
    }
    gblnet_queue_lock(GBLOCK_MGNR);
    DWORD waiting = queueBM_count(&gblnet_pending_resource_list);
    gblnet_queue_unlock(GBLOCK_MGNR);
    if (waiting == 0)
        return;
    WORD node = gblnet_find_next_client(GBLOCK_MGNR, static_cast<WORD>(next_client_asked + 1));
    if (node == GBLNET_NO_NODE) {
        if (traced())
            dbg_printf("\nGBLNET(Mr) no client nodes set up for remote resources ");
        return;
    }
    next_client_asked = node;
    WORD m[2] = {2, GBLEVT_CLIENT_RSCREQ};
    gblnet_node_task_post(node, 2, m);
}

void gblnet_manager_resource_event(const WORD *m, WORD words) {
    WORD event = m[1];
    if (event == GBLEVT_ROUTER_STARTUP) {
        WORD node = gblnet_find_next_client(GBLOCK_MGNR, 0);
        WORD r[2] = {2, GBLEVT_CLIENT_RSCREQ};
        if (node != GBLNET_NO_NODE)
            gblnet_node_task_post(node, 2, r);
    } else if ((event == GBLEVT_NEW_RESOURCE || event == GBLEVT_CHG_RESOURCE)) {
        WORD r[2] = {2, GBLEVT_CLIENT_RSCREQ};
        gblnet_client_task_list_post(GBLOCK_MGNR, 2, r);
    } else if (event == GBLEVT_NEW_LOCAL_RESOURCE && words >= 3) {
        gblnet_queue_lock(GBLOCK_MGNR);
        resource_becomes_local(m[2]);
        gblnet_queue_unlock(GBLOCK_MGNR);
    } else if ((event == GBLEVT_OUTPUT_CREATE || event == GBLEVT_OUTPUT_STSREQ) && words >= 3) {
        MEMIDX router = output_router(m[2]);
        if (router == NULL_MEMIDX)
            return;
        WORD host = host_of(router);
        if (host == GBLNET_NO_NODE) {
            WORD r[2] = {2, GBLEVT_NEW_RESOURCE};
            _gblnet_manager_task_post(2, r);
            return;
        }
        WORD r[3] = {3, GBLEVT_OUTPUT_CREATE, m[2]};
        gblnet_node_task_post(host, 3, r);
    }
}

void gblnet_client_event(WORD node, const WORD *m, WORD words) {
    WORD event = m[1];
    if ((event == GBLEVT_OUTPUT_CREATE || event == GBLEVT_OUTPUT_STSREQ) && words >= 3) {
        gblnet_queue_lock(GBLOCK_NODE);
        list_add(&gblnet_node[node].clnt_srq_list, m[2]);
        gblnet_queue_unlock(GBLOCK_NODE);
    } else if ((event == GBLEVT_DEL_RESOURCE || event == GBLEVT_CHG_RESOURCE) && words >= 3) {
        gblnet_queue_lock(GBLOCK_NODE);
        if (host_of(m[2]) == node)
            resource_identify(m[2], GBLNET_NO_NODE);
        gblnet_queue_unlock(GBLOCK_NODE);
    } else if (event == GBLEVT_SRQLIST) {
        for (WORD i = 2; i < words; i++)
            subscription_request_all(node, m[i]);
    }
}

BOOL gblnet_resource_request_send(WORD node) {
    if (zebnet_partner2(gblnet_node[node].ip_address))
        return FALSE;
    static const char zqrl[] = "ZQRL\x03";
    return _gblnet_send_message(node, zqrl, 5, WRITE_TIMEOUT) == COMERR_OK;
}

BOOL gblnet_subscription_request_pending(WORD node, LONG *last_sent) {
    LONG now = static_cast<LONG>(read_timer_tick());
    if (*last_sent && now - *last_sent < PENDING_RESEND)
        return FALSE;
    MEMIDX outputs[512];
    gblnet_queue_lock(GBLOCK_NODE);
    WORD n = list_copy(&gblnet_node[node].clnt_srq_list, outputs, 512);
    gblnet_queue_unlock(GBLOCK_NODE);
    if (n == 0)
        return FALSE;
    zqss_batch batch(node);
    for (WORD i = 0; i < n && !batch.failed; i++) {
        MEMIDX o = outputs[i];
        if (!router_output_status_required(o))
            continue;
        MEMIDX router = output_router(o);
        char rname[ROUTER_NAME_SIZE] = "", oname[IO_NAME_SIZE] = "";
        if (router == NULL_MEMIDX || !get_router_name(rname, sizeof rname, router) ||
            !output_long_name(router, o, oname, sizeof oname))
            continue;
        output_host_set(o, node);
        batch.add(rname, oname);
    }
    batch.flush();
    gblnet_send_txbuffer(node, WRITE_TIMEOUT);
    if (batch.queued)
        *last_sent = now ? now : 1;
    return batch.queued ? TRUE : FALSE;
}

void gblnet_resource_local_check(WORD node) {
    MEMIDX routers[512];
    gblnet_queue_lock(GBLOCK_NODE);
    WORD n = list_copy(&gblnet_node[node].clnt_rsc_list, routers, 512);
    for (WORD i = 0; i < n; i++)
        if (local_again(routers[i]))
            resource_becomes_local(routers[i]);
    gblnet_queue_unlock(GBLOCK_NODE);
}

void gblnet_server_receiver(WORD node, char *text, WORD length) {
    if (length >= 4 && memcmp(text, "ZQRL", 4) == 0)
        resource_reply_send(node);
    else if (length >= 6 && memcmp(text, "ZQSS", 4) == 0)
        subscription_request_process(node, text, length);
}

void gblnet_outstanding_resource_dump(WORD node) {
    if (!((debug_output_verbosity & 0x20) && traced()) || node >= MAX_GBLNET_NODE)
        return;
    MEMIDX pending[512], hosted[512];
    gblnet_queue_lock(GBLOCK_NODE);
    WORD pending_count = list_copy(&gblnet_pending_resource_list, pending, 512);
    WORD hosted_count = list_copy(&gblnet_node[node].clnt_rsc_list, hosted, 512);
    gblnet_queue_unlock(GBLOCK_NODE);
    // Each list as one trace, so other tasks' traces do not split it.
    auto trace = [node](const char *list, const MEMIDX *routers, WORD count) {
        char line[1024];
        size_t put = MySnprintf(line, sizeof line, "\nGBLNET(%02d): %s: ", node, list);
        for (WORD i = 0; i < count; i++) {
            char name[ROUTER_NAME_SIZE] = "";
            if (!get_router_name(name, sizeof name, routers[i]))
                continue;
            if (put + strlen(name) + 2 > sizeof line)
                break;
            put += MySnprintf(line + put, sizeof line - put, "%s ", name);
        }
        dbg_printf("%s", line);
    };
    trace("gblnet_pending_resource_list", pending, pending_count);
    trace("clnt_rsc_list", hosted, hosted_count);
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

void gblnet_server_subscriptions_prune(WORD node) {
    if (node >= MAX_GBLNET_NODE)
        return;
    GBLNET_NODE &g = gblnet_node[node];
    MEMIDX outputs[512];
    gblnet_queue_lock(GBLOCK_NODE);
    WORD n = list_copy(&g.srvr_opu_list, outputs, 512);
    for (WORD i = 0; i < n; i++) {
        if (node_subscribed(outputs[i], node))
            continue;
        list_remove(&g.srvr_opu_list, outputs[i]);
        list_remove(&g.srvr_urq_list, outputs[i]);
    }
    gblnet_queue_unlock(GBLOCK_NODE);
}

BOOL gblnet_output_status_resend(WORD node) {
    gblnet_server_subscriptions_prune(node);
    MEMIDX outputs[512];
    gblnet_queue_lock(GBLOCK_NODE);
    WORD n = list_copy(&gblnet_node[node].srvr_opu_list, outputs, 512);
    gblnet_queue_unlock(GBLOCK_NODE);
    for (WORD i = 0; i < n; i++)
        if (status_write(node, outputs[i]) != COMERR_OK)
            return FALSE;
    return gblnet_send_txbuffer(node, WRITE_TIMEOUT) == COMERR_OK;
}

// Router events: a router that needs a host is asked for again, one that is local again
// leaves the lists.
static void gblnet_router_defined(MEMIDX router) {
    if (!local_again(router)) {
        WORD host = host_of(router);
        if (host < MAX_GBLNET_NODE) {
            WORD m[3] = {3, GBLEVT_CHG_RESOURCE, router};
            gblnet_node_task_post(host, 3, m);
            _gblnet_manager_task_post(3, m);
        } else {
            WORD m[3] = {3, GBLEVT_NEW_RESOURCE, router};
            _gblnet_manager_task_post(3, m);
        }
    } else {
        WORD m[3] = {3, GBLEVT_NEW_LOCAL_RESOURCE, router};
        _gblnet_manager_task_post(3, m);
    }
}

static void gblnet_router_undefined(MEMIDX router) {
    WORD host = host_of(router);
    if (host < MAX_GBLNET_NODE) {
        WORD m[3] = {3, GBLEVT_DEL_RESOURCE, router};
        gblnet_node_task_post(host, 3, m);
    }
}

void gblnet_event(WORD event, MEMIDX router_index, MEMIDX output_index) {
    if (event >= 20) {
        report_error(ERR_FATAL, "");
        return;
    }
    if (event > 7)
        return;
    if (event == GBLEVT_ROUTER_STARTUP) {
        WORD m[2] = {2, GBLEVT_ROUTER_STARTUP};
        _gblnet_manager_task_post(2, m);
    } else if (event == GBLEVT_ROUTER_CREATE || event == GBLEVT_ROUTER_UPDATE) {
        if (gblnet_manager_task_no != GBLNET_NO_TASK)
            gblnet_router_defined(router_index);
    } else if (event == GBLEVT_ROUTER_DELETE) {
        if (gblnet_manager_task_no != GBLNET_NO_TASK)
            gblnet_router_undefined(router_index);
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
