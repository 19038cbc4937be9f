// What the service-node tables of the networked Kaleido drivers share: the write hold of a
// node's read-write semaphore, the first set-up of the tables (each node's locks, its record
// cleared under its lock, the free list), the steps of a node task's state loop, and the
// reading of a UMD device's message fields.
#pragma once

#include <cstddef>

#include "exec/rws.h"
#include "exec/task.h"
#include "net/changeover/xover.h"
#include "port/locklevel.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "writers/kaleido/xml/kldk8g.h"
#include "writers/kaleido/xml/kldxml.h"

// Holds a node's read-write semaphore for writing for the guard's life.
class KldNodeHold {
public:
    explicit KldNodeHold(RW_SEMAPHORE *rws) : rws_(rws) { rws_lockw(rws_); }
    ~KldNodeHold() { rws_unlockw(rws_); }
    KldNodeHold(const KldNodeHold &) = delete;
    KldNodeHold &operator=(const KldNodeHold &) = delete;

private:
    RW_SEMAPHORE *rws_;
};

// Sets up node i's semaphore (named name, at the service-node level), its two task locks and
// its terminator lock.
template <class LOCK> void kld_node_lock_init(LOCK &l, const char *name, WORD i) {
    rws_init2(&l.rws_servicenode, name, i, RLL_RWS_RWS_KLDK2_SERVICENODE);
    InitializeCriticalSection(&l.cs_task[0], 0);
    InitializeCriticalSection(&l.cs_task[1], 0);
    InitializeCriticalSection(&l.cs_msg_term, 0);
}

// Clears every node's record under its lock (no frame tables, then reset) and stacks all the
// nodes on the free list, node 0 on top. The caller holds the table's lock.
template <class NODE, class LOCK, size_t N>
void kld_nodes_clear(NODE (&nodes)[N], LOCK (&locks)[N], WORD (&freelist)[N], WORD *top,
                     void (*reset)(NODE &)) {
    for (WORD i = 0; i < N; ++i) {
        KldNodeHold node(&locks[i].rws_servicenode);
        nodes[i].frame = nullptr;
        nodes[i].order = nullptr;
        reset(nodes[i]);
        freelist[i] = static_cast<WORD>(N - 1 - i);
    }
    *top = static_cast<WORD>(N);
}

// A node task's own number, read as it starts; the node's state goes to start-up.
template <class NODE> TASKHDL kld_task_begin(NODE &n, CRITICAL_SECTION *task_lock) {
    CsHold hold(task_lock);
    TASKHDL self = n.task_no;
    n.task_state = TSKS_STARTUP;
    return self;
}

// The state a node task runs next, read under its task lock; -1 once the node is to go. While
// this unit is not the active one of its pair (node srvnode) the state turns inactive.
template <class NODE>
int32_t kld_task_state_next(NODE &n, CRITICAL_SECTION *task_lock, WORD srvnode) {
    CsHold hold(task_lock);
    if (n.remove_requested)
        return -1;
    if (!xover_local_active(srvnode))
        n.task_state = TSKS_INACTIVE;
    return n.task_state;
}

// A UMD device's message fields with the text and command variable they point into, so the
// message lives no longer than what it was read from.
struct KLDUMD_READ {
    char text[STATDEV_TEXT_SIZE];
    char cmdvar[120];
    KLDXML_UMD umd;
};

// Reads device, named umd_name (the part after "::"), into r, which comes zeroed; the node's
// terminator is the caller's to add.
inline void kld_umd_read(SDVIDX device, const char *umd_name, KLDUMD_READ *r) {
    statdev_get_text(1, r->text, sizeof r->text, device);
    BOOL has_cmdvar = statdev_cmdvar_copy(device, r->cmdvar, sizeof r->cmdvar) > 0;
    r->umd.umd_name = umd_name;
    r->umd.evaluated = r->text;
    r->umd.size = statdev_get_size(device);
    r->umd.device_id = statdev_get_id(device);
    r->umd.cmdvar = has_cmdvar ? r->cmdvar : nullptr;
}
