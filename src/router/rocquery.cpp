// Output control queries and messages: a control record's information list (the tally input
// objects its expression reads) and the web information reply built from it, the steps of the
// web and tally refresh scans over the records, the "OC" record text rebuilt from memory, and
// the per-connection query state of the web connections.
#include <cstring>
#include <mutex>

#include "exec/report.h"
#include "memory/pgmmem.h"
#include "queue/queuevalue.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "tally/exp.h"
#include "util/snprintf.h"

namespace {

constexpr WORD NO_CONNECTION = ROC_QUERY_CONNECTIONS;
constexpr WORD TYPE_NAME_SIZE = 16;
constexpr WORD OBJECT_NAME_SIZE = ROUTER_NAME_SIZE + IO_NAME_SIZE + 2;
// The numbered take prefix as written ("sv(*RE,ROC_TAKE;%d)%n" is its reading form).
constexpr const char *TAKE_PREFIX_NUMBERED = "sv(*RE,ROC_TAKE;%u)";
constexpr WORD TAKE_PREFIX_SIZE = 32;

struct query_link {
    WORD prev, next;
};

std::mutex cs_roc_query;
ROC_QUERY_STATE roc_query_ctrl_state[ROC_QUERY_CONNECTIONS];
query_link roc_query_ctrl_active[ROC_QUERY_CONNECTIONS];
query_link roc_query_ctrl_pending[ROC_QUERY_CONNECTIONS];
WORD roc_query_start = NO_CONNECTION, roc_query_end = NO_CONNECTION;
WORD roc_query_pending_start = NO_CONNECTION, roc_query_pending_end = NO_CONNECTION;

// Links a connection at the end of a list unless it is linked already.
void link_at_end(query_link *links, WORD *start, WORD *end, WORD connection) {
    if (*start == NO_CONNECTION) {
        *start = *end = connection;
        links[connection] = {NO_CONNECTION, NO_CONNECTION};
        return;
    }
    bool linked = connection == *start || links[connection].prev != NO_CONNECTION ||
                  links[connection].next != NO_CONNECTION;
    if (linked || connection == *end)
        return;
    links[connection] = {*end, NO_CONNECTION};
    links[*end].next = connection;
    *end = connection;
}

// The first record in use at or after index; NULL_MEMIDX when none. Under gate_router.
MEMIDX first_record_from(MEMIDX index) {
    for (MEMIDX i = index; i < array_info[atp_vrouter_info].num_element; i++)
        if (vrouter_info_record(i))
            return i;
    return NULL_MEMIDX;
}

// The router and output names of a record (output_type first, the other name when it has
// none); false when either is missing. Under gate_router.
bool record_names(const VROUTER_INFO *v, char *rname, char *oname, WORD output_type) {
    rname[0] = oname[0] = 0;
    if (!get_router_name(rname, ROUTER_NAME_SIZE, v->router) || !rname[0])
        return false;
    WORD other = output_type == NT_PRIMARY ? NT_SECONDARY : NT_PRIMARY;
    return get_router_output_name(v->router, oname, IO_NAME_SIZE, output_type, v->output) ||
           get_router_output_name(v->router, oname, IO_NAME_SIZE, other, v->output);
}

} // namespace

const char *roc_query_state_name(WORD state) {
    switch (state) {
    case ROC_IDLE:
        return "ROC_IDLE";
    case ROC_PENDING:
        return "ROC_PENDING";
    case ROC_RUNNING:
        return "ROC_RUNNING";
    default:
        return "";
    }
}

void roc_query_tallyque_update(DWORD index, DWORD tioindex, BYTE tiotype) {
    if (index >= NULL_MEMIDX)
        return;
    router_control_queue_lock();
    VROUTER_INFO *v = vrouter_info_record(static_cast<MEMIDX>(index));
    if (v) {
        bool listed = false;
        TALLY_QUEUE entry{};
        for (WORD q = v->_tally_queue.start; q != NULL_QINDEX && !listed;) {
            q = queueTally_forward(&entry, q);
            listed = entry.type == tiotype && entry.index == tioindex;
        }
        if (!listed) {
            TALLY_QUEUE add{};
            add.type = tiotype;
            add.index = tioindex;
            add.memidx = NULL_MEMIDX;
            add.gtick = 0;
            queueTally_after(&add, v->_tally_queue.end, &v->_tally_queue.start,
                             &v->_tally_queue.end);
        }
    }
    router_control_queue_unlock();
}

void roc_query_reference_update(DWORD tooindex, BYTE, DWORD tioindex, BYTE tiotype, WORD tally_area,
                                WORD) {
    roc_query_tallyque_update(tooindex, tiotype == TIOBJ_TA ? tally_area : tioindex, tiotype);
}

void roc_query_reply_send(WORD connection, MEMIDX index) {
    if (index == NULL_MEMIDX) {
        router_hooks.wapi_information_reply(connection, "", "", 0, "", 0);
        return;
    }
    char rname[ROUTER_NAME_SIZE], oname[IO_NAME_SIZE];
    char list[ROC_INFO_LIST_SIZE];
    WORD at = 0, count = 0;
    {
        router_lock lock;
        const VROUTER_INFO *v = vrouter_info_record(index);
        if (!v || !record_names(v, rname, oname, NT_SECONDARY))
            return;
        TALLY_QUEUE entry{};
        for (WORD q = v->_tally_queue.start; q != NULL_QINDEX;) {
            q = queueTally_forward(&entry, q);
            // An entry is its type's name and two name strings; a variable has no names, so
            // its two strings are empty. Only an entry that fits whole is sent and counted.
            char type_name[TYPE_NAME_SIZE], name[OBJECT_NAME_SIZE];
            WORD tn = router_hooks.tally_queue_type_name2(entry.type, type_name, sizeof type_name);
            WORD nn = router_hooks.tally_input_object_name2(static_cast<WORD>(entry.index),
                                                            entry.type, name, sizeof name, TRUE);
            if (tn == 0)
                continue;
            if (nn == 0) {
                name[0] = name[1] = 0;
                nn = 2;
            }
            if (at + tn + nn > ROC_INFO_LIST_SIZE)
                break;
            memcpy(list + at, type_name, tn);
            memcpy(list + at + tn, name, nn);
            at = static_cast<WORD>(at + tn + nn);
            count = static_cast<WORD>(count + 3);
        }
    }
    router_hooks.wapi_information_reply(connection, rname, oname, count, list, at);
}

BOOL roc_query_reply(ROC_QUERY_EVENT, MEMIDX) {
    return FALSE;
}

BOOL roc_update_refresh_next_2(ROC_SCAN_CTRL *cursor, BOOL start) {
    if (!cursor)
        return TRUE;
    tally_queue_roc_debug_lock(TRUE);
    router_control_queue_lock();
    if (start) {
        cursor->vrouter_info = 0;
        cursor->done = FALSE;
    }
    MEMIDX found = first_record_from(cursor->vrouter_info);
    BOOL finished = found == NULL_MEMIDX;
    if (finished) {
        cursor->vrouter_info = 0;
        cursor->done = !roc_query_reply(ROCQE_IDLE, NULL_MEMIDX);
    } else {
        cursor->vrouter_info = found;
    }
    router_control_queue_unlock();
    tally_queue_roc_debug_unlock(TRUE);
    return finished;
}

BOOL roc_update_refresh_next(MEMIDX *index) {
    if (!index)
        return TRUE;
    tally_queue_roc_debug_lock(TRUE);
    router_control_queue_lock();
    MEMIDX found = first_record_from(*index);
    if (found != NULL_MEMIDX) {
        roc_single_update(found);
        *index = static_cast<MEMIDX>(found + 1);
    } else {
        *index = 0;
    }
    router_control_queue_unlock();
    tally_queue_roc_debug_unlock(TRUE);
    return found == NULL_MEMIDX;
}

BOOL roc_evaluation_refresh_next(MEMIDX *index) {
    if (!index)
        return TRUE;
    router_control_queue_lock();
    MEMIDX found = first_record_from(*index);
    if (found != NULL_MEMIDX) {
        router_hooks.tally_queue_evaluation_request(TOOBJ_ROC, found);
        *index = static_cast<MEMIDX>(found + 1);
    } else {
        *index = 0;
    }
    router_control_queue_unlock();
    return found == NULL_MEMIDX;
}

void roc_query_request(BYTE connection, const char *, BOOL) {
    if (connection >= ROC_QUERY_CONNECTIONS)
        return;
    {
        std::lock_guard<std::mutex> hold(cs_roc_query);
        switch (roc_query_ctrl_state[connection]) {
        case ROC_IDLE:
            link_at_end(roc_query_ctrl_active, &roc_query_start, &roc_query_end, connection);
            roc_query_ctrl_state[connection] = ROC_RUNNING;
            break;
        case ROC_RUNNING:
            link_at_end(roc_query_ctrl_pending, &roc_query_pending_start, &roc_query_pending_end,
                        connection);
            roc_query_ctrl_state[connection] = ROC_PENDING;
            break;
        default:
            break;
        }
    }
    router_hooks.tally_update_queue_refresh_request(EXP_NULL, 0xFFFF, TRUE);
}

void roc_tallyque_init() {
    std::lock_guard<std::mutex> hold(cs_roc_query);
    for (WORD i = 0; i < ROC_QUERY_CONNECTIONS; i++) {
        roc_query_ctrl_state[i] = ROC_IDLE;
        roc_query_ctrl_active[i] = {NO_CONNECTION, NO_CONNECTION};
        roc_query_ctrl_pending[i] = {NO_CONNECTION, NO_CONNECTION};
    }
    roc_query_start = roc_query_end = NO_CONNECTION;
    roc_query_pending_start = roc_query_pending_end = NO_CONNECTION;
}

WORD build_router_output_control_message_2(MEMIDX index, char *buffer, WORD size) {
    if (!buffer || size < 2) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    buffer[0] = 'O';
    buffer[1] = 'C';
    router_lock lock;
    const VROUTER_INFO *v = vrouter_info_record(index);
    char rname[ROUTER_NAME_SIZE], oname[IO_NAME_SIZE];
    if (!v || !record_names(v, rname, oname, NT_PRIMARY))
        return 2;
    // The set-up drops a real router's take prefix and refuses a text without one: the text
    // sent back (or to a peer) must carry it again, in the form it came in.
    char prefix[TAKE_PREFIX_SIZE] = "";
    MEMIDX router = v->router;
    BOOL network = router_on_network(router);
    if (!router_is_virtual(router) && (router_is_local(router) || network)) {
        if (network && v->take_numbered)
            MySnprintf(prefix, sizeof prefix, TAKE_PREFIX_NUMBERED, v->take_unit);
        else
            MySnprintf(prefix, sizeof prefix, "%s", roc_take_prefix);
    }
    size_t rl = strlen(rname) + 1, ol = strlen(oname) + 1, pl = strlen(prefix);
    size_t tl = strlen(v->text) + 1;
    // Written whole or not at all: a cut record would be read back as a different one.
    if (2 + rl + ol + pl + tl > size)
        return 2;
    char *at = buffer + 2;
    memcpy(at, rname, rl);
    memcpy(at += rl, oname, ol);
    memcpy(at += ol, prefix, pl);
    memcpy(at += pl, v->text, tl);
    return static_cast<WORD>(2 + rl + ol + pl + tl);
}

WORD build_router_output_control_message(MEMIDX output, char *buffer, WORD size) {
    MEMIDX index = NULL_MEMIDX;
    {
        router_lock lock;
        if (const ROUTER_OUTPUT *o = router_output_record(output))
            index = o->vrouter_info;
    }
    return build_router_output_control_message_2(index, buffer, size);
}
