// ICMP echo: one request at a time, each followed by a wait for its reply. A raw socket sees
// every ICMP packet of the host (on loopback even the request itself): packets that are not this
// process's reply are passed over until the reply or the time-out comes.
#include "console/debug/ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "exec/tick.h"
#include "log/logger.h"

namespace {

constexpr int RECV_SIZE = 56 + 20 + 8; // the reply's IP header, ICMP header and data
constexpr int ICMP_HEADER = 8;

std::mutex ping_lock;
int sockfd = -1;
bool datagram;    // a datagram ICMP socket: replies come without IP header, id set by the system
sockaddr_in dest; // destination
WORD ident;       // identifier of our requests
int timeout_s;
BYTE sendpacket[PING_PACKET_SIZE];
BYTE recvpacket[RECV_SIZE];

void put16(BYTE *at, WORD value) {
    memcpy(at, &value, 2);
}

WORD get16(const BYTE *at) {
    WORD v;
    memcpy(&v, at, 2);
    return v;
}

void report_errno(const char *what) {
    dbg_printf("\n%s: %s ", what, strerror(errno));
}

// An ICMP message: an echo reply with our identifier.
int icmp_good(const BYTE *icmp, int length) {
    if (length < ICMP_HEADER) {
        dbg_printf("\nICMP packets/'s length is less than 8");
        return -1;
    }
    return icmp[0] == ICMP_ECHOREPLY && get16(icmp + 4) == ident ? 1 : -1;
}

int send_packet() {
    int n = pack(1);
    if (sendto(sockfd, sendpacket, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&dest),
               sizeof dest) < 0) {
        report_errno("sendto error");
        return -1;
    }
    // A datagram socket's identifier is the port the system gave it, as its bytes stand.
    if (datagram) {
        sockaddr_in me = {};
        socklen_t len = sizeof me;
        if (getsockname(sockfd, reinterpret_cast<sockaddr *>(&me), &len) == 0)
            ident = me.sin_port;
    }
    return 1;
}

// Waits up to the time-out for this request's reply.
int recv_packet() {
    DWORD start = read_timer_tick();
    DWORD limit = static_cast<DWORD>(timeout_s) * 1000;
    for (;;) {
        DWORD spent = read_timer_tick() - start;
        if (spent >= limit)
            return -1;
        pollfd p = {sockfd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(limit - spent));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        sockaddr_in from = {};
        socklen_t fromlen = sizeof from;
        ssize_t n = recvfrom(sockfd, recvpacket, sizeof recvpacket, 0,
                             reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        int good = datagram ? icmp_good(recvpacket, static_cast<int>(n))
                            : unpack(recvpacket, static_cast<int>(n));
        if (good == 1 && from.sin_addr.s_addr == dest.sin_addr.s_addr)
            return 1;
    }
}

// The raw socket, or the datagram ICMP socket when the raw-socket right is missing.
bool open_socket(int protocol) {
    datagram = false;
    sockfd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (sockfd >= 0)
        return true;
    int raw_error = errno;
    if (raw_error == EPERM || raw_error == EACCES) {
        sockfd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (sockfd >= 0) {
            datagram = true;
            return true;
        }
    }
    errno = raw_error;
    report_errno("socket error");
    return false;
}

bool resolve(const char *host) {
    memset(&dest, 0, sizeof dest);
    dest.sin_family = AF_INET;
    if (inet_pton(AF_INET, host, &dest.sin_addr) == 1)
        return true;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    int r = getaddrinfo(host, nullptr, &hints, &found);
    if (r != 0 || !found) {
        dbg_printf("\ngethostbyname error: %s ", gai_strerror(r));
        return false;
    }
    dest.sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

} // namespace

WORD cal_chksum(const BYTE *data, int length) {
    DWORD sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2)
        sum += get16(data + i);
    if (i < length)
        sum += data[i];
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<WORD>(~sum & 0xFFFF);
}

int pack(int seq) {
    memset(sendpacket, 0, sizeof sendpacket);
    sendpacket[0] = ICMP_ECHO;
    sendpacket[1] = 0;
    put16(sendpacket + 4, ident);
    put16(sendpacket + 6, static_cast<WORD>(seq));
    timeval now = {};
    gettimeofday(&now, nullptr);
    int64_t seconds = now.tv_sec, micros = now.tv_usec;
    memcpy(sendpacket + 8, &seconds, 8);
    memcpy(sendpacket + 16, &micros, 8);
    put16(sendpacket + 2, cal_chksum(sendpacket, PING_PACKET_SIZE));
    return PING_PACKET_SIZE;
}

int unpack(const BYTE *packet, int length) {
    if (!packet || length < 1)
        return -1;
    int iphdrlen = (packet[0] & 0x0F) * 4;
    if (length - iphdrlen < ICMP_HEADER) {
        dbg_printf("\nICMP packets/'s length is less than 8");
        return -1;
    }
    return icmp_good(packet + iphdrlen, length - iphdrlen);
}

const BYTE *ping_sendpacket() {
    return sendpacket;
}

int Ping(const char *host, int count, BOOL, int timeout_ms) {
    if (!host)
        return 0;
    std::lock_guard<std::mutex> hold(ping_lock);
    // Under a second the socket layer would take a 0 s time-out as none at all.
    timeout_s = (timeout_ms < PING_TIMEOUT_MIN_MS ? PING_TIMEOUT_MIN_MS : timeout_ms) / 1000;
    protoent entry = {}, *proto = nullptr;
    char protobuf[1024];
    if (getprotobyname_r("icmp", &entry, protobuf, sizeof protobuf, &proto) != 0 || !proto) {
        report_errno("getprotobyname");
        return 0;
    }
    if (!open_socket(proto->p_proto))
        return 0;
    timeval tv = {timeout_s, 0};
    setsockopt(sockfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int received = 0;
    if (resolve(host)) {
        ident = static_cast<WORD>(getpid() & 0xFFFF);
        for (int i = 0; i < count; i++)
            if (send_packet() == 1 && recv_packet() == 1)
                received++;
    }
    close(sockfd);
    sockfd = -1;
    return received;
}
