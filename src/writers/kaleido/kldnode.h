// What the service-node tables of the networked Kaleido drivers share: the write hold of a
// node's read-write semaphore, and the first set-up of the tables (each node's locks, its
// record cleared under its lock, the free list).
#pragma once

#include <cstddef>

#include "exec/rws.h"
#include "port/locklevel.h"
#include "port/win32.h"
#include "port/wintypes.h"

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
