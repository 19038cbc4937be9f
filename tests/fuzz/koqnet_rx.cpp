// What the networked display units of a heartbeat port send back: the input's first byte seeds
// the sizes of the pieces and which of the port's two connections each piece arrives on, the
// rest is the stream. After each piece the port's receiver reads both connections; its
// watchdogs stay within their bounds and nothing but a whole "%D%Z" at the start of a read
// renews one. The connections are real loopback sockets made once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "comm/ip/tcpip.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "writers/units/koq_net2_port.h"

namespace {

constexpr WORD PORT = 0;
int peer[2] = {-1, -1};

// The port's two sockets, each a client handle of the TCP layer connected to a loopback
// listener whose accepted ends stand for the units.
bool port_make() {
    zeb_fuzz::start_unit();
    if (!comm_tcpip_setup())
        return false;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 4) ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    char address[32];
    snprintf(address, sizeof address, "127.0.0.1:%u", ntohs(a.sin_port));
    KOQNET_CTRL &p = koqnet_ctrl[PORT];
    p.inuse = TRUE;
    p.screen_device_model = RM_KOQ_HVNET;
    p.task_state = KOQNET_TASK_NORMAL;
    for (int i = 0; i < 2; i++) {
        KOQNET_SOCKET &s = p.sockets[i];
        s = {};
        s.inuse = TRUE;
        s.ip_address = 0x7F000001;
        s.comled_handle = NULL_COMLED_HANDLE;
        WORD handle = KOQNET_NO_HANDLE;
        if (TCPIPInstall3(0, address, nullptr, 0, CLIENT_MODE, &handle, 0) != COMERR_OK)
            return false;
        s.socket = handle;
        // One byte out connects the handle; the unit's end is accepted and reads it away.
        BYTE b = '.';
        WORD n = 1;
        if (TCPIPSendBuffer(handle, &b, &n, 1000) != COMERR_OK)
            return false;
        pollfd w = {listener, POLLIN, 0};
        if (poll(&w, 1, 2000) <= 0)
            return false;
        peer[i] = accept(listener, nullptr, nullptr);
        char c;
        if (peer[i] < 0 || recv(peer[i], &c, 1, 0) != 1)
            return false;
    }
    close(listener);
    return true;
}

} // namespace

int fuzz_koqnet_rx(const uint8_t *data, size_t size) {
    static bool made = port_make();
    if (!made)
        abort();
    if (size == 0)
        return 0;
    KOQNET_CTRL &p = koqnet_ctrl[PORT];
    for (KOQNET_SOCKET &s : p.sockets) {
        s.offline = FALSE;
        s.heartbeat_timer = 0;
    }
    p.offline_timer = 0;
    unsigned seed = data[0];
    data++;
    size--;
    while (size > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 64;
        if (piece > size)
            piece = size;
        int to = (seed >> 24) & 1;
        if (send(peer[to], data, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece))
            abort();
        koq3590e_receive_heartbeat(PORT);
        for (const KOQNET_SOCKET &s : p.sockets) {
            int32_t limit = koq_rx_timeout > 10000 ? koq_rx_timeout : 10000;
            if (s.heartbeat_timer < 0 || s.heartbeat_timer > limit)
                abort();
        }
        data += piece;
        size -= piece;
    }
    // Whatever is left is read away, so the next input starts on empty connections.
    koq3590e_receive_heartbeat(PORT);
    return 0;
}
