// The places of a TCP server whose clients only receive (displays, logging hosts, switchers
// reading names): nothing such a client sends tells it from a stranger, so its places are kept
// by address, and a send never waits on one client. Owns the admission order of every handle.
#pragma once

#include "comm/comerr.h"
#include "exec/task.h"
#include "port/wintypes.h"

constexpr WORD SERVER_PLACES = 128;           // clients of one listening port
constexpr WORD SERVER_PLACES_PER_ADDRESS = 4; // of them, clients of one address

// One held place as the choice sees it: its client's address and its admission order (a
// count that grows with every admission: the smaller came first).
struct SERVER_PLACE {
    DWORD address;
    DWORD order;
};

constexpr WORD SERVER_PLACE_FREE = 0xFFFF;   // a place is free: the newcomer takes it
constexpr WORD SERVER_PLACE_REFUSE = 0xFFFE; // no place: the newcomer is closed

// The place of a newcomer from address among the count places held (of capacity, with
// per_address for one address): SERVER_PLACE_FREE, the index in held of the client it pushes
// out, or SERVER_PLACE_REFUSE when there is none to give (no capacity). An address at its share
// gives up its own oldest client (the newest connection of a host is the one alive); a full
// table gives up the oldest client of the address holding most when the newcomer's address
// holds fewer, else the newcomer's own oldest: a host never takes a place from one holding as
// few as itself, so many connections from few hosts displace none of the others' clients.
WORD server_place_choose(const SERVER_PLACE *held, WORD count, WORD capacity, WORD per_address,
                         DWORD address);

// What a newcomer's place among the clients of a handle queue came to.
struct SERVER_PLACE_TAKEN {
    BOOL refused;         // no place: the newcomer is to be closed
    WORD pushed;          // the client taken off the queue for it (NULL_SOCKET none), to close
    DWORD pushed_address; // its address
};
// Chooses the newcomer's place among the clients of list (read and changed under lock) and
// takes the client it pushes out off the list; the caller reports and closes.
SERVER_PLACE_TAKEN server_place_take(QUEUE_START *list, CRITICAL_SECTION *lock, DWORD address);

// The line about a client of address closed for a newcomer of an address holding fewer (the
// caller writes it once a minute an address): "<what>: client a.b.c.d closed, ...".
void server_place_pushed_text(char *text, WORD size, const char *what, DWORD address);

// Notes that the accepted handle took a place now; server_place_of then gives its view.
void server_place_admit(WORD handle);
SERVER_PLACE server_place_of(WORD handle);

// Sends the whole frame to an accepted handle without waiting: COMERR_OK only when its socket
// took every byte at once. Any other result means the client is to be closed (a client that
// does not read must not hold the others back, nor get half a frame and then the next).
COMERR server_send_whole(WORD handle, const BYTE *bytes, WORD length);
