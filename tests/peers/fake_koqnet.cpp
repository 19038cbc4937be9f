// A fake networked display unit or multiviewer: a TCP listener (argv: "tcp", address, port; 0
// for any port) read as the units read the escape protocol: a message is what comes up to %Z,
// %{n}D addresses unit n (%D every unit), %% is one percent sign, other sequences are shown as
// {nX}. It prints "port N" once, "conn" for each accepted connection, "closed" when the unit
// closes it, "rx hb" for a lone %D%Z and "rx msg ID TEXT" for every other message. Commands:
// "hb on" answers each heartbeat with %D%Z, "hb off" stops; "drop" closes the connection;
// "refuse" closes the listener too, "listen" opens it again; "stall" stops reading the
// connection, "read" prints "waiting N" (the bytes its receive buffer holds) and reads on. A
// fourth argument is the receive buffer of its connections in bytes (small: a stalled unit's
// window closes soon).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peers/fake_peer.h"

namespace {

int listener = -1;
int conn = -1;
bool heartbeat_answer = false;
bool stalled = false;
int receive_buffer = 0;
std::string address = "127.0.0.1";
int port = 0;

bool listen_open() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receive_buffer > 0)
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 4) != 0) {
        close(listener);
        listener = -1;
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return true;
}

// The message decoder: the text of the message so far, the addressed unit, the sequence.
std::string text;
std::string unit = "none";
bool in_seq = false;
std::string digits;
bool only_address = true; // nothing but %D so far: a heartbeat when %Z follows

void message_end() {
    if (unit == "all" && only_address) {
        printf("rx hb\n");
        if (heartbeat_answer && conn >= 0)
            send(conn, "%D%Z", 4, MSG_NOSIGNAL);
    } else {
        printf("rx msg %s %s\n", unit.c_str(), text.c_str());
    }
    fflush(stdout);
    text.clear();
    unit = "none";
    only_address = true;
}

void byte_in(unsigned char c) {
    if (!in_seq) {
        if (c == '%') {
            in_seq = true;
            digits.clear();
        } else if (c < 0x20 || c > 0x7E) {
            char b[8];
            snprintf(b, sizeof b, "{%02x}", c);
            text += b;
            only_address = false;
        } else {
            text += static_cast<char>(c);
            only_address = false;
        }
        return;
    }
    if ((c >= '0' && c <= '9') || (c == '-' && digits.empty())) {
        digits += static_cast<char>(c);
        return;
    }
    in_seq = false;
    if (c == '%' && digits.empty()) {
        text += '%';
        only_address = false;
    } else if (c == 'Z' || c == 'z') {
        message_end();
    } else if ((c == 'D' || c == 'd') && unit == "none") {
        unit = digits.empty() ? "all" : std::to_string(atoi(digits.c_str()));
    } else {
        text += "{" + digits + static_cast<char>(c) + "}";
        only_address = false;
    }
}

void command(const std::string &line) {
    if (line == "hb on") {
        heartbeat_answer = true;
    } else if (line == "hb off") {
        heartbeat_answer = false;
    } else if (line == "drop" || line == "refuse") {
        if (conn >= 0)
            close(conn);
        conn = -1;
        if (line == "refuse" && listener >= 0) {
            close(listener);
            listener = -1;
        }
    } else if (line == "listen" && listener < 0) {
        listen_open();
    } else if (line == "stall") {
        stalled = true;
    } else if (line == "read") {
        int waiting = 0;
        if (conn >= 0)
            ioctl(conn, FIONREAD, &waiting);
        printf("waiting %d\n", waiting);
        stalled = false;
    }
    printf("ok %s\n", line.c_str());
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || strcmp(argv[1], "tcp") != 0) {
        fprintf(stderr, "usage: %s tcp ADDRESS PORT [RECEIVE_BUFFER]\n", argv[0]);
        return 2;
    }
    address = argv[2];
    port = atoi(argv[3]);
    if (argc > 4)
        receive_buffer = atoi(argv[4]);
    if (!listen_open()) {
        fprintf(stderr, "cannot listen on %s:%d\n", address.c_str(), port);
        return 1;
    }
    printf("port %d\n", port);
    fflush(stdout);
    std::string line;
    for (;;) {
        pollfd fds[3] = {{0, POLLIN, 0}, {listener, POLLIN, 0}, {stalled ? -1 : conn, POLLIN, 0}};
        if (poll(fds, 3, 1000) < 0)
            continue;
        if (fds[0].revents && !zeb_peer::read_commands(line, command))
            return 0;
        if (listener >= 0 && (fds[1].revents & POLLIN)) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                // A new connection replaces the old one, as a unit takes its new client.
                if (conn >= 0)
                    close(conn);
                conn = fd;
                text.clear();
                unit = "none";
                in_seq = false;
                only_address = true;
                printf("conn\n");
                fflush(stdout);
            }
        }
        if (conn >= 0 && !stalled && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            unsigned char buf[4096];
            ssize_t n = recv(conn, buf, sizeof buf, 0);
            if (n <= 0) {
                close(conn);
                conn = -1;
                printf("closed\n");
                fflush(stdout);
                continue;
            }
            for (ssize_t i = 0; i < n; i++)
                byte_in(buf[i]);
        }
    }
}
