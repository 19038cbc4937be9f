// A peer's byte stream on a unit-network receive connection: the input's first byte seeds how
// the rest is cut into reads; each read goes through the receive task's framing and every whole
// message into the receive process, for a peer on a fresh node table, with router "FZ" (virtual:
// outputs O1, O2, inputs I1, I2) in the model. Records reach the vocabulary's rows with
// recording handlers in place of the real ones. "FT" messages are left out: they work on the
// unit's files (the web's own target covers their fields). Afterwards every router, signal and
// variable the input made is removed.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "comm/ip/tcpip.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/made_routers.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "net/identity.h"
#include "net/links.h"
#include "net/nodes.h"
#include "net/receive.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/signal.h"
#include "var/named.h"

namespace {

constexpr DWORD PEER_IP = 0x0a4d0002;

zeb_fuzz::made_routers made;
size_t records_run;

BOOL record_recorder(char *, WORD *, WORD, WORD, WORD) {
    records_run++;
    return TRUE;
}

void make_router() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZ", &router) == RETVAL_FAIL)
        abort();
    if (find_router_output(router, "O1", TRUE, FALSE) == NULL_MEMIDX ||
        find_router_output(router, "O2", TRUE, FALSE) == NULL_MEMIDX ||
        find_router_input(router, "I1", TRUE, FALSE) == NULL_MEMIDX ||
        find_router_input(router, "I2", TRUE, FALSE) == NULL_MEMIDX)
        abort();
}


void deliver(WORD node, char *message, WORD length) {
    if (length >= 2 && message[0] == 'F' && message[1] == 'T')
        return;
    // The ETX is in place after the message: the receive process may rely on nothing more.
    if (message[length] != 0x03)
        abort();
    zebnet_receive_process(node, message, length);
    if (zebnet_record_peer() != 0)
        abort();
    if (length >= 2 && message[0] == 'V' && message[1] == 'C') {
        std::string name(message + 2, strnlen(message + 2, length - 2));
        destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), nullptr);
    }
}

} // namespace

int fuzz_zebnet_receive(const uint8_t *data, size_t size) {
    static bool started = [] {
        zeb_fuzz::start_unit();
        TCPIP_installed = TRUE; // the node table keeps peers only with TCP present
        made.note_standing();
        return true;
    }();
    (void)started;
    // A few links' worth of bytes at most.
    if (size > 8192)
        return 0;
    zeb_fuzz::cursor in{data, size};
    DWORD cut = in.byte() | 1u;

    ZEBM_CREATE saved[NUM_MSGTYPE];
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        saved[m] = ZEBMStrings[m].fnc;
        if (ZEBMStrings[m].fnc)
            ZEBMStrings[m].fnc = record_recorder;
    }
    cfg_file_startup = FALSE;
    zeb_fuzz::input_begin();
    zebnet_node_table_init();
    zebnet_node_assign(2, PEER_IP, 0);
    WORD node = zebnet_node_find(PEER_IP);
    if (node >= MAX_ZEB_NODE)
        abort();
    make_router();
    static ZEBNET_RX_FRAMING framing;
    framing.have = 0;
    framing.discarding = false;
    while (in.size) {
        cut = cut * 1103515245u + 12345u;
        size_t n = 1 + (cut >> 16) % 600;
        if (n > in.size)
            n = in.size;
        zebnet_rx_framing_feed(&framing, node, in.data, static_cast<WORD>(n), deliver);
        in.data += n;
        in.size -= n;
    }
    made.remove_made();
    zeb_fuzz::input_end();
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        ZEBMStrings[m].fnc = saved[m];
    return 0;
}
