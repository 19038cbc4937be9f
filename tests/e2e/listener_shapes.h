// The hostile client shapes of the listener matrix and its benchmark, and what they need: a
// unit with every listener on in a namespace of its own, a hundred stranger addresses in a second
// namespace, and each port's own client.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/reader_road.h"
#include "e2e/unit.h"
#include "e2e/web_client.h"
#include "support/netns.h"

namespace zeb_test::listeners {

using Clock = std::chrono::steady_clock;

inline const std::string UNIT_IP =
    "10.88.6.50";              // above the configured unit: the server of its links
constexpr int STRANGERS = 100; // 10.88.6.100 - 10.88.6.199
constexpr int TRY_MS = 2000;   // each try of the port's own client is served within this
constexpr int COLUMN_MS = 6000;
inline const std::string ETX_TEXT("\x03", 1);

inline std::string stranger(int i) {
    return "10.88.6." + std::to_string(100 + i % STRANGERS);
}

inline bool send_text(int fd, const std::string &bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until what has come satisfies done (true), the far end closes or ms pass.
inline bool read_until(int fd, const std::function<bool(const std::string &)> &done, int ms) {
    std::string got;
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done(got)) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Reads until the text has come (true), the far end closes or ms pass.
inline bool read_for(int fd, const std::string &text, int ms) {
    return read_until(
        fd, [&text](const std::string &got) { return got.find(text) != std::string::npos; }, ms);
}

// TRUE once at least n bytes have come within ms.
inline bool read_bytes(int fd, size_t n, int ms) {
    return read_until(
        fd, [n](const std::string &got) { return got.size() >= n; }, ms);
}

// TRUE while the far end has neither closed nor reset the connection for ms.
inline bool kept_open(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) == 0)
        return true;
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

inline int connect_local(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A non-blocking connection from address `from` of the peer namespace (the calling thread is
// in it) to the unit, with the receive buffer given (0: the system's); -1 when it cannot be
// begun.
inline int connect_stranger(const std::string &from, int port, int receive_buffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (receive_buffer)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in src = {}, dst = {};
    src.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    inet_pton(AF_INET, UNIT_IP.c_str(), &dst.sin_addr);
    dst.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0 &&
         errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Runs fn on a thread of its own in the peer namespace and waits for it.
inline void in_peer(const TestNet &net, const std::function<void()> &fn) {
    if (!net.in_peer(fn))
        ADD_FAILURE() << "no peer namespace";
}

// A blocking connection from address `from` of the peer namespace to the unit; -1 when it
// cannot be made.
inline int connect_peer(const TestNet &net, const std::string &from, int port) {
    int fd = -1;
    in_peer(net, [&] {
        int s = connect_stranger(from, port);
        pollfd p = {s, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (s >= 0 && poll(&p, 1, TRY_MS) == 1 &&
            getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
            fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
            fd = s;
        } else if (s >= 0) {
            close(s);
        }
    });
    return fd;
}

// The unit with every listener on: the remote terminal behind a password, both console links,
// the unit ID5 at 10.88.6.2 in the address file, the global network with a unit and a console
// client, the remote logger, the web's administrator; TRUE once it has loaded and its
// console ports listen.
inline bool every_listener(Unit &unit) {
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT")
        << "remterm_password=" << bcrypt("rt-secret") << "\nconsole2_enable=on\n"
        << "remote_logger=DEBUG\n";
    cfgtool("write '" + unit.root + "/root/ZEBSYS/IP.ID' DI 'u:50a58060200000000'");
    std::ofstream(unit.root + "/root/ZEBSYS/GNDF.TXT")
        << "--\n--\nserver only\n10.88.6.2;G\n10.88.6.3;T\n";
    unit.start({admin_password_argument("pw1")});
    return unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS) &&
           unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS);
}

// The unit's listening TCP ports, read in its namespace (the calling thread is in it); a
// listener on 127.0.0.1 at a port of the ephemeral range counts as port 0.
inline std::set<int> listening_ports() {
    std::set<int> ports;
    std::ifstream f("/proc/thread-self/net/tcp");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if (state != "0A") // LISTEN
            continue;
        int port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        bool loopback = local.rfind("0100007F:", 0) == 0;
        ports.insert(loopback && port >= 32768 ? 0 : port);
    }
    return ports;
}

// The servers device records open, each at a port of its own: the TSL 5.0 and label-protocol
// switcher readers (the switcher connects), the TSL 3.1/4.0 display server, the tally log server
// and the GV name server (displays, logging hosts and switchers connect and are sent to; the
// name server always listens at its row's 9800).
constexpr int TSL5_READER_PORT = 9001, LABEL_READER_PORT = 9002, TSL_SERVER_PORT = 9003,
              LOG_SERVER_PORT = 9004, NAME_SERVER_PORT = 9800;
// The road's display indexes showing what each switcher reader's connection last said.
constexpr int TSL5_READER_INDEX = 5, LABEL_READER_INDEX = 6;

// A TSL 5.0 packet as a switcher sends it over TCP (no wrapper), every 16-bit field low byte
// first: PBC, VER, FLAGS, SCREEN, INDEX, CONTROL, LENGTH, the text.
inline std::string tsl5_packet(int index, int control, const std::string &text) {
    std::string p;
    auto le = [&p](size_t v) {
        p += static_cast<char>(v & 0xFF);
        p += static_cast<char>((v >> 8) & 0xFF);
    };
    le(text.size() + 10);
    p += '\0';
    p += '\0';
    le(0);
    le(static_cast<size_t>(index));
    le(static_cast<size_t>(control));
    le(text.size());
    return p + text;
}

// The records of every device server, its display and its sources on the road's router VID.
inline std::vector<std::string> device_server_records(int display_port) {
    std::vector<std::string> r = {
        router_record("SW", 80, htonl(INADDR_LOOPBACK), 0, 16, 16,
                      ":" + std::to_string(TSL5_READER_PORT)),
        output_record("SW", "PGM01", "PGM01", "20"),
        output_record("SW", "RPGM", "RPGM", "20"),
        router_record("QRS", 86, 0, 0, 16, 16, ":" + std::to_string(LABEL_READER_PORT)),
        output_record("QRS", "COL4", "4.1", "20"),
    };
    for (const std::string &d :
         tsl5_display_records(display_port, TSL5_READER_INDEX, "STUDIO::SW5", "XPT(SW::PGM01)"))
        r.push_back(d);
    for (const std::string &d :
         tsl5_display_records(display_port, LABEL_READER_INDEX, "STUDIO::QRS6", "XPT(QRS::COL4)"))
        r.push_back(d);
    // A networked device's record name starts with its port's address and TCP port in
    // hexadecimal; a type of its own letter has no code after the name.
    auto device = [&r](int port, const std::string &name, const std::string &type,
                       const char *index = "11") {
        const std::string address = "127.0.0.1:" + std::to_string(port) + "," + index;
        char prefix[16];
        snprintf(prefix, sizeof prefix, "7F000001:%04X", port);
        const bool letter = type.size() == 1;
        r.push_back("SD10" + address + '\0' + (letter ? type : "/") + "0010" + prefix + name +
                    '\0' + (letter ? "00" : type));
        r.push_back("SC10" + address + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF");
    };
    device(TSL_SERVER_PORT, "TSLS::MON1", "X", "00011"); // the TSL 3.1/4.0 server, type 36, id 1
    device(LOG_SERVER_PORT, "LOGS::MON1", "32");         // the tally log server, type 52
    device(NAME_SERVER_PORT, "GSW::N1", "2C", "00011");  // the GV name server, type 46, id 1
    return r;
}

// What a row knows of its port: its own client's try (a fresh connection each), and the
// request a trickling client sends a byte at a time.
struct row_client {
    std::function<bool()> try_once;
    std::string trickle;
    std::string request; // one whole request, as a client that never reads repeats it
};

inline row_client client_of(const TestNet &net, int port, const std::string &session,
                            Tsl5Listener *display = nullptr) {
    auto http = [] {
        int fd = connect_local(80);
        bool ok = fd >= 0 &&
                  send_text(fd, "GET /windex.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
                  read_for(fd, "HTTP/1.1 200", TRY_MS);
        if (fd >= 0)
            close(fd);
        return ok;
    };
    auto websocket = [session] {
        int fd = connect_local(3000);
        bool ok = fd >= 0 &&
                  send_text(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Protocol: qr.zeb.Admin." +
                                    session + "\r\n\r\n") &&
                  read_for(fd, "101 Switching Protocols", TRY_MS);
        if (fd >= 0)
            close(fd);
        return ok;
    };
    // The configured unit ID5 links from its own address.
    auto unit_link = [&net] {
        int fd = connect_peer(net, "10.88.6.2", 10000);
        bool ok = fd >= 0 && send_text(fd, "ZSOCK?CLIENTTX5" + ETX_TEXT) &&
                  read_for(fd, "ZSOCK!CLIENTTX" + ETX_TEXT, TRY_MS);
        if (fd >= 0)
            close(fd);
        return ok;
    };
    auto remote_terminal = [] {
        int fd = connect_local(10001);
        bool ok = fd >= 0 && read_for(fd, "Password: ", TRY_MS);
        if (fd >= 0)
            close(fd);
        return ok;
    };
    // The peer units' console link takes the console clients "GNDF.TXT" names, never loopback.
    auto peer_console = [&net] {
        int fd = connect_peer(net, "10.88.6.3", 10005);
        bool ok = fd >= 0 && kept_open(fd, 300);
        if (fd >= 0)
            close(fd);
        return ok;
    };
    // A port whose client is taken and kept: the connection stays while the client speaks.
    auto kept = [port](const std::string &hello) {
        return [port, hello] {
            int fd = connect_local(port);
            bool ok = fd >= 0 && (hello.empty() || send_text(fd, hello)) && kept_open(fd, 300);
            if (fd >= 0)
                close(fd);
            return ok;
        };
    };
    // A switcher that keeps its connection to a reader's server, connects again when it is
    // closed, and says one state a try; the display shows it. Each try says the other state.
    auto switcher = [display](int port, std::vector<std::string> says,
                              std::vector<std::function<bool(const Tsl5Message &)>> shows) {
        struct held {
            int fd = -1, at = 0;
            ~held() {
                if (fd >= 0)
                    close(fd);
            }
        };
        auto h = std::make_shared<held>();
        return [display, port, says, shows, h] {
            char c;
            if (h->fd >= 0 && (recv(h->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ||
                               (errno != EAGAIN && errno != EWOULDBLOCK))) {
                close(h->fd);
                h->fd = -1;
            }
            if (h->fd < 0)
                h->fd = connect_local(port);
            size_t i = static_cast<size_t>(h->at++) % says.size();
            return h->fd >= 0 && send_text(h->fd, says[i]) && display &&
                   display->shows(shows[i], TRY_MS);
        };
    };
    // A display, logging host or switcher that connects to a device server and is sent to.
    auto sent_to = [](int port, size_t bytes, int ms) {
        return [port, bytes, ms] {
            int fd = connect_local(port);
            bool ok = fd >= 0 && read_bytes(fd, bytes, ms);
            if (fd >= 0)
                close(fd);
            return ok;
        };
    };
    const std::string label_three = "%3D%1SCAM 3%3C%Z%21D%1SZOOM 21%Z",
                      label_twenty_one = "%3D%1SCAM 3%Z%21D%1SZOOM 21%3C%Z";
    switch (port) {
    case TSL5_READER_PORT: {
        std::string on = tsl5_packet(TSL5_READER_INDEX, 1, "CAM 5"),
                    off = tsl5_packet(TSL5_READER_INDEX, 0, "CAM 5");
        auto dark = [](const Tsl5Message &m) {
            return m.index == TSL5_READER_INDEX && m.text.empty();
        };
        // Over TCP the packet's index 5 is the switcher's input 6.
        return {switcher(port, {on, off}, {shows_text(TSL5_READER_INDEX, "SW::6"), dark}), on, on};
    }
    case LABEL_READER_PORT:
        return {switcher(port, {label_three, label_twenty_one},
                         {shows_text(LABEL_READER_INDEX, "QRS::3.1"),
                          shows_text(LABEL_READER_INDEX, "QRS::21.1")}),
                label_three, label_three};
    // A new display is sent every display at the server's next 5 s client timer.
    case TSL_SERVER_PORT:
        return {sent_to(port, 18, 5000 + TRY_MS), "x", "x"}; // a TSL 3.1 frame
    case LOG_SERVER_PORT:
        return {sent_to(port, 10, TRY_MS), "x", "x"}; // the greeting
    // The name server sends one name a rotation step (above 999 ms of 500 ms passes, so up
    // to 1.5 s) and holds the rotation back 1 s after a name changes, as the road's crosspoint
    // changes this one's every try: a new switcher's first NQ frame may take 2.5 s unloaded.
    case NAME_SERVER_PORT:
        return {sent_to(port, 9, 2500 + TRY_MS), "x", "x"};
    case 80:
        return {http, "POST /windex.html HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 64\r\n\r\n",
                "GET /windex.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"};
    case 3000:
        return {websocket, "GET / HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nUpgrade: websocket\r\n",
                "GET / HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n\r\n"};
    case 10000:
        return {unit_link, "ZSOCK?CLIENTTX1", "ZSOCK?CLIENTTX1" + ETX_TEXT};
    case 10001:
        return {remote_terminal, "wrong-password", "wrong-password\r\n"};
    case 10005:
        return {peer_console, "ZZREG17", "ZZREG17" + ETX_TEXT};
    case 10004:
    case 10013:
    case 10022:
    case 10023:
        return {kept(""), "x", "x\r\n"};
    default:
        return {kept("ZZREG17" + ETX_TEXT), "ZZREG17", "ZZREG17" + ETX_TEXT};
    }
}

// The hostile shapes, run by one thread in the peer namespace until stop.
// unread: 70 connections with a 4096-byte receive buffer that send the port's request over and
// over and never read a reply. request_flood: one connection that sends the port's request as
// fast as the unit takes it and reads every reply (made again, at most ten times a second, when
// cut). one_address: 300 silent connections from one address, each made again when cut.
enum class shape { silent, trickle, flood, unread, request_flood, one_address };

inline const char *shape_name(shape s) {
    switch (s) {
    case shape::silent:
        return "200 silent connections";
    case shape::trickle:
        return "70 trickling requests";
    case shape::flood:
        return "a connection flood";
    case shape::unread:
        return "70 clients that never read";
    case shape::request_flood:
        return "a request flood on one connection";
    case shape::one_address:
        return "one address taking every place";
    }
    return "?";
}

// A flood of flood_per_tick connections every 100 ms (200 a second by default); 0 for as many
// as one thread makes.
inline void hostile(const TestNet &net, int port, shape s, const row_client &client,
                    const std::atomic<bool> &stop, int flood_per_tick = 20) {
    const std::string &trickle = client.trickle;
    in_peer(net, [&] {
        std::vector<int> held;
        size_t sent = 0;
        auto next = Clock::now();
        int n = 0;
        while (!stop.load()) {
            if (s == shape::flood) {
                // Each connection closed at once.
                for (int k = 0; k < (flood_per_tick ? flood_per_tick : 100); k++) {
                    int fd = connect_stranger(stranger(n++), port);
                    if (fd >= 0)
                        close(fd);
                }
                if (flood_per_tick)
                    std::this_thread::sleep_until(next += std::chrono::milliseconds(100));
                continue;
            }
            if (s == shape::request_flood) {
                if (held.empty()) {
                    int fd = connect_stranger(stranger(n++), port);
                    if (fd >= 0)
                        held.push_back(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                // Requests while the socket takes them, then every reply there is.
                pollfd p = {held[0], POLLIN | POLLOUT, 0};
                poll(&p, 1, 10);
                if (p.revents & POLLOUT)
                    for (int k = 0; k < 64; k++)
                        if (send(held[0], client.request.data(), client.request.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT) <= 0)
                            break;
                char buf[65536];
                ssize_t r = 1;
                while (r > 0)
                    r = recv(held[0], buf, sizeof buf, MSG_DONTWAIT);
                if (r == 0 ||
                    (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) ||
                    (p.revents & (POLLERR | POLLHUP))) {
                    close(held[0]);
                    held.clear();
                }
                continue;
            }
            // Held connections, made again when the unit cuts them.
            for (size_t i = 0; i < held.size();) {
                char buf[512];
                // A client that never reads only looks.
                ssize_t r = recv(held[i], buf, sizeof buf,
                                 MSG_DONTWAIT | (s == shape::unread ? MSG_PEEK : 0));
                if (r == 0 ||
                    (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
                    close(held[i]);
                    held.erase(held.begin() + static_cast<long>(i));
                } else {
                    i++;
                }
            }
            size_t want = s == shape::silent ? 200 : s == shape::one_address ? 300 : 70;
            for (size_t i = held.size(); i < want; i++) {
                int fd = connect_stranger(s == shape::one_address ? stranger(0) : stranger(n++),
                                          port, s == shape::unread ? 4096 : 0);
                if (fd >= 0)
                    held.push_back(fd);
            }
            if (s == shape::unread)
                for (int fd : held)
                    for (int k = 0; k < 16; k++)
                        send(fd, client.request.data(), client.request.size(),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (s == shape::trickle && Clock::now() >= next) {
                for (int fd : held)
                    send(fd, trickle.data() + sent % trickle.size(), 1,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
                sent++;
                next = Clock::now() + std::chrono::seconds(2);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int fd : held)
            close(fd);
    });
}

// The tally road beside the listeners: an SW-P-08 router peer whose output MON1 goes between
// CAM7 and CAM9, and a TSL 5.0 display showing MON1's source, all on loopback.
struct TallyRoad {
    std::unique_ptr<FakePeer> router;
    Tsl5Listener display;
    bool nine = false;

    // The peer and the records; TRUE once the display shows CAM7. Made after the unit started.
    bool start(const std::string &root) {
        router = std::make_unique<FakePeer>(ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7"},
                                            root + "/router.txt");
        if (!router->ready() || !display.ok())
            return false;
        std::vector<std::string> records = {
            swp08_router_record("VID", router->port),
            input_record("VID", "CAM7", "007[0]"),
            input_record("VID", "CAM9", "009[0]"),
            output_record("VID", "MON1", "005[0]", "10"),
        };
        for (const std::string &r :
             tsl5_display_records(display.port(), 1, "STUDIO::MON1", "XPT(VID::MON1)"))
            records.push_back(r);
        for (const std::string &r : device_server_records(display.port()))
            records.push_back(r);
        return ConsoleClient().send(records) &&
               display.shows(shows_text(1, "VID::CAM7"), 2 * UNIT_STATE_MS);
    }
    // One crosspoint change at the router; TRUE when the display shows it within ms.
    bool step(int ms) {
        nine = !nine;
        display.drain();
        router->say(nine ? "set 5 9" : "set 5 7");
        return display.shows(shows_text(1, nine ? "VID::CAM9" : "VID::CAM7"), ms);
    }
};

struct RowNet {
    TestNet net;
    bool up = false;
    RowNet() {
        up = net.ok() && net.pair(UNIT_IP + "/24", "10.88.6.2/24") &&
             net.peer_address("eth0", "10.88.6.3/24");
        for (int i = 0; up && i < STRANGERS; i++)
            up = net.peer_address("eth0", stranger(i) + "/24");
        up = up && net.enter();
    }
};

// Lines of the output naming the address (not as the start of a longer one).
inline size_t lines_naming(const std::string &out, const std::string &address) {
    size_t n = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(address);
        if (at != std::string::npos &&
            (at + address.size() == line.size() ||
             !isdigit(static_cast<unsigned char>(line[at + address.size()]))))
            n++;
    }
    return n;
}

} // namespace zeb_test::listeners
