// The place choice of a server whose clients only receive, the admission order of the TCP
// handles, and the send that never waits on one client.
#include "comm/ip/srvplaces.h"

#include <atomic>

#include "comm/ip/tcpip.h"
#include "port/win32.h"
#include "queue/queue.h"
#include "util/snprintf.h"

namespace {

std::atomic<DWORD> admissions{0};
std::atomic<DWORD> admitted_order[NUM_SOCKETS];

WORD holding(const SERVER_PLACE *held, WORD count, DWORD address) {
    WORD n = 0;
    for (WORD i = 0; i < count; i++)
        n += held[i].address == address;
    return n;
}

// The oldest place of address; count when it holds none.
WORD oldest_of(const SERVER_PLACE *held, WORD count, DWORD address) {
    WORD best = count;
    for (WORD i = 0; i < count; i++)
        if (held[i].address == address &&
            (best == count || static_cast<int32_t>(held[i].order - held[best].order) < 0))
            best = i;
    return best;
}

} // namespace

WORD server_place_choose(const SERVER_PLACE *held, WORD count, WORD capacity, WORD per_address,
                         DWORD address) {
    WORD own = holding(held, count, address);
    if (per_address > 0 && own >= per_address)
        return oldest_of(held, count, address);
    if (count < capacity)
        return SERVER_PLACE_FREE;
    // The address holding most; of several, the one whose oldest place came first.
    WORD most = 0, victim = count;
    for (WORD i = 0; i < count; i++) {
        WORD n = holding(held, count, held[i].address);
        WORD first = oldest_of(held, count, held[i].address);
        if (victim == count || n > most ||
            (n == most && static_cast<int32_t>(held[first].order - held[victim].order) < 0)) {
            most = n;
            victim = first;
        }
    }
    if (victim < count && own < most)
        return victim;
    // The newcomer's address holds as many as any: it gives up its own oldest.
    return own > 0 ? oldest_of(held, count, address) : SERVER_PLACE_REFUSE;
}

void server_place_pushed_text(char *text, WORD size, const char *what, DWORD address) {
    MySnprintf(text, size,
               "%s: client %lu.%lu.%lu.%lu closed, its place given to an address "
               "holding fewer",
               what, static_cast<unsigned long>(address >> 24),
               static_cast<unsigned long>((address >> 16) & 255),
               static_cast<unsigned long>((address >> 8) & 255),
               static_cast<unsigned long>(address & 255));
}

void server_place_admit(WORD handle) {
    if (handle < NUM_SOCKETS)
        admitted_order[handle].store(admissions.fetch_add(1) + 1, std::memory_order_relaxed);
}

SERVER_PLACE server_place_of(WORD handle) {
    SERVER_PLACE view = {TCPIPgetIPaddr(handle), 0};
    if (handle < NUM_SOCKETS)
        view.order = admitted_order[handle].load(std::memory_order_relaxed);
    return view;
}

COMERR server_send_whole(WORD handle, const BYTE *bytes, WORD length) {
    WORD sent = length;
    COMERR result = TCPIPSendBuffer(handle, bytes, &sent, 0);
    if (result == COMERR_OK && sent != length)
        result = COMERR_GENERAL;
    return result;
}

SERVER_PLACE_TAKEN server_place_take(QUEUE_START *list, CRITICAL_SECTION *lock, DWORD address) {
    SERVER_PLACE held[SERVER_PLACES];
    WORD elements[SERVER_PLACES];
    WORD count = 0;
    SERVER_PLACE_TAKEN taken = {FALSE, NULL_SOCKET, 0};
    // One hold over the walk, the choice and the removal: the element chosen is the one taken.
    EnterCriticalSection(lock);
    for (WORD e = list->start; e != NULL_QINDEX && count < SERVER_PLACES;) {
        WORD client = NULL_SOCKET;
        WORD next = queue_forward(&client, e);
        elements[count] = e;
        held[count++] = server_place_of(client);
        e = next;
    }
    WORD at = server_place_choose(held, count, SERVER_PLACES, SERVER_PLACES_PER_ADDRESS, address);
    if (at == SERVER_PLACE_REFUSE) {
        taken.refused = TRUE;
    } else if (at < count) {
        queue_forward(&taken.pushed, elements[at]);
        unqueue(nullptr, elements[at], &list->start, &list->end);
        taken.pushed_address = held[at].address;
    }
    LeaveCriticalSection(lock);
    return taken;
}
