// Latency of the whole road in the real binary: the unit on a temporary root whose records
// (bench/road_config.py) hold a reader's router and TSL 5.0 UDP displays on named ports of 64
// displays each, reading that router; this program plays the router's side on loopback with a
// "router player" of the reader's protocol (frame builder plus parser) and reads the displays.
// Once every display shows its first state, it sends random changes, one at a time, and
// measures from the last byte of each change written to the first UDP packet carrying the new
// text. Reported: p50, p99 and max in ms, and the changes never displayed (within 3 s), which
// must be 0; of the start-up, when the unit's record load ended (by its own log) and when the
// first display text came. Bounded: ZEB_ROAD_CHANGES changes (default 200), 3 s each, after a
// start-up of at most 240 s. ZEB_ROAD_BINARY=path runs that binary instead of this build's;
// ZEB_ROAD_TRACE=1 prints every display message of the start-up and a live switcher's changes.
//   BM_Road/R      SW-P-08 in: R routers sharing 1024 outputs, 4096 displays of one output each
//   BM_RoadTsl5/N/P  TSL 5.0 UDP in: a switcher's PGM01 tally of N indexes, display i (on one
//                  of P named ports) showing whether input i is on PGM01 or PGM08 by its
//                  tallies; a change every 200 ms. Also the unit's CPU time a change (median
//                  and p90, from its datagram to its display's packet; and the median with
//                  the unit's CPU rate between the changes taken out of each change's window)
//                  and the floor: the p99 of a
//                  relay written here forwarding a datagram half a pace after each change, on
//                  the same loopback, and
//                  the unit's p99 as a multiple of it
//   BM_RoadTsl5Full/N/P  the same with the switcher's full table (every index) every second
//   BM_RoadTsl5Burst/N/P  the same, then every index turned over 3 times back to back, each
//                  display timed from its last change's datagram to its last state
//   BM_RoadTsl5Soak/N  BM_RoadTsl5/N/1 for ten minutes (3000 changes), a display deleted and
//                  made again through the console port every second, each timed to its first
//                  packet in its present state; the unit's resident set at the start and end
//   BM_RoadTsl31Switchers/S  S switchers of 64 displays, each on a TSL 3.1/4.0 switcher
//                  reader's TCP server row of its own (a unit runs 256 of those, four TSL 5.0
//                  UDP ones), display i showing its switcher's address as the TSL 5.0 rows do
//   BM_RoadTsl5Live/N  the same on one port with the switcher on air from the reader's first
//                  moment, turning its indexes over in turn every 200 ms
//   BM_RoadKframe  K-Frame XML in: 128 switcher outputs over 1024 logical sources, display d
//                  showing output d + 1; a change is one OutputTally entry and its SetComplete
//   BM_RoadQuartz  Quartz over TCP in: an EQX router of 256 outputs, display d showing output
//                  d + 1; a change is one ".U" update
//   BM_RoadVikinx  VikinX in: a router of 256 outputs on 127.0.0.23:4381, a change one "x" line
//   BM_RoadRcp3    Utah RCP-3 in: a router of 256 destinations, a change one 12 5F notification
//   BM_RoadNv9000  NV9000 in: a router of 256 destinations on level 1, a change one notification
//                  (0x300C) of one entry
//   BM_RoadPerc2000  PESA PERC2000 in: a controller of 256 destinations on 127.0.0.41:12000, a
//                  change the group of the next UDN answer, timed from that answer's end byte
//   BM_RoadDyvi  EVS DYVI in: a switcher of 32 program outputs and 64 sources, a change one
//                tally line of two entries; 64 TSL 5.0 displays, two an output
//   BM_RoadDaktronics  Daktronics UDP in through the virtual COM bridge: a football
//                scoreboard sending its whole frame 10 times a second (its game clock), a change
//                one field of the next frame; 64 displays, each showing one field's label
//   BM_RoadDd35  MPK panel bus in on a pty: a DD35 main polling the unit's device of bus A100,
//                a change one lamp message moving the lit source among 16
//   BM_RoadForA  For-A serial tally in on a pty: a switcher of 16 sources, a change one frame
//                putting another source on PGM; 16 displays, display i showing whether source
//                i is on PGM
//   BM_RoadVideohub  Videohub in: a Videohub of 256 outputs, a change one unasked routing block
//   BM_RoadBcs/U   BCS Z-commands in on a pty: a Mars router of 16 buses, display d showing bus
//                  d + 1; U 1: a change one unasked "ZR" reply, timed from its CR; U 0: a change
//                  waits for its bus's poll, which comes in turn, one bus a second or so
//   BM_RoadLeitch  Leitch terminal protocol in on a pty: a router of 32 outputs polled at the
//                  default 250 ms a command; a change shows at its output's next poll
//   BM_RoadHlrc    Harris LRC in: a router of 256 outputs on level V, a change one unasked
//                  "~XPOINT!" report, timed from its terminating backslash
//   BM_RoadSymphony  Symphony in: a router of 256 outputs on 127.0.0.54:23, a change one NT
//   BM_RoadProbel  Pro-Bel GRP in on a pty: a System 3 router of 256 outputs, a change one tally
//   BM_RoadScore   EVS S-Core REST in: a v-router of 256 outputs, a change one flow's new source
//                  and a new /system timestamp, the time including the reader's poll interval
//   BM_RoadEncore  Encore over TCP in: a router of 256 outputs on 127.0.0.34:12345, a change one
//                  "NY DS" notification, timed from its EOT
//   BM_RoadSms7ndx Indexed Native in on a pty: a router of 32 destinations polled at the default
//                  40 ms; a change shows in the answer to the next poll
//   BM_RoadKoqSerial  SW-P-08 in, out to 256 three-colour serial display units on 4 ptys of 64
//                  (logical ports 4-7), unit d showing output d; the time runs to the end of
//                  the unit's message on its line
//   BM_RoadKoqNet  SW-P-08 in, out to 1024 frames of networked display units over TCP on 16
//                  ports of two units each, frame d showing output d; the time runs to the end
//                  of the frame's message at the later of its port's two units
//   BM_RoadVipNet  SW-P-08 in, out to 1024 multiviewer windows over TCP on 8 ports of one
//                  endpoint each, window d showing output d
//   BM_RoadNvision  NVISION serial in on a pty: a router of 64 destinations on each of 4
//                  levels, polled level after level by status-change requests; a change shows in
//                  the answer to its level's next request
//   BM_RoadAvenue  SW-P-08 in, out to 200 Avenue channels on one pty (4 chassis of 10 modules
//                  of 5 channels, answered at once), channel d showing output d; the time runs
//                  to the end of the channel's text frame; then one change per output at once,
//                  written with the read-back polling running (writes_per_s)
//   BM_RoadKaleidoSerial/L  SW-P-08 in, out to 16 Kaleido windows of the default layout on
//                  each of L ptys (1: logical port 3, 4: logical ports 4-7; every frame answered
//                  ACK at once), window d showing output d; the time runs to the end of the
//                  window's SX frame
//   BM_RoadZandar  SW-P-08 in, out to 16 Zandar windows of the default layout on each of 4 ptys
//                  (logical ports 4-7, every command answered at once), window d showing output
//                  d; the time runs to the CR of the window's PIP_TXT_SET command
//   BM_RoadKaleidoXml  SW-P-08 in, out to 16 Alto modules of 64 UMDs over Kaleido XML (module
//                  k at 127.0.2.(k + 1):13000, every element answered <ack/> at once), UMD d
//                  showing output d; the time runs to the CR of the UMD's setKDynamicText
//   BM_RoadXun16   SW-P-08 in, out to 4 XUN-16 chassis of 64 frames over the parameter protocol
//                  (chassis k at 127.0.4.(k + 1):10001, every message answered 06 at once),
//                  frame d showing output d; the time runs to the ETX of the frame's type 02
//   BM_RoadLogger  SW-P-08 in, out to 64 tally loggers on one TCP logging host, logger d
//                  logging output d; the time runs to the end of the logged line at the host;
//                  then one change per output at once, the lines taken at the host counted
//                  (writes_per_s)
//   BM_RoadM60     M60 coax bus statuses (0xB6 frames) from the bus master on a pty (logical
//                  port 9): 64 buses on level 1, display d showing bus d; a change one frame
//   BM_RoadQrswr   label protocol over TCP in: a switcher sending to the client router (the unit
//                  connects), 64 addresses lighting 64 colour outputs (32 colours of sections 1
//                  and 2), display d showing output d; a change two frames moving one colour
//                  to another address
//   BM_RoadAlarm   alarm-controller bus in on a pty (logical port 3): the bus master with one
//                  controller, 64 displays showing its active conditions' "ALX" text; a change
//                  one condition's status, timed from its set in the controller's table (the
//                  unit's request cycle included); 50 changes
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/unit.h"
#include "peers/alarm_master.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

constexpr int PER_PORT = 64; // displays on one named port, at indexes 1-64
constexpr int STARTUP_MS = 240000, CHANGE_MS = 3000;

// A loopback socket bound to address and port (0: one the kernel picks), listening when it is
// a stream. Only a stream listener may reuse an address (a fixed port a run before left in
// TIME_WAIT): UDP sockets that all ask so are handed the same free port now and then, and two
// display ports of one listener port leave the second's records refused as duplicates and the
// first's datagrams read on the second's socket.
int listen_loopback(int type, uint32_t address = INADDR_LOOPBACK, int port = 0) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (type == SOCK_DGRAM) {
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && listen(fd, 4) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

int port_of(int fd) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// ---- SW-P-08 router player ----

// DLE STX, the message, count, checksum (0x10 doubled throughout), DLE ETX: the frame of
// SW-P-08 and of Pro-Bel GRP alike.
Bytes swp08_frame(const Bytes &message) {
    Bytes out = {0x10, 0x02};
    unsigned sum = 0;
    auto add = [&](unsigned char c) {
        out.push_back(c);
        if (c == 0x10)
            out.push_back(0x10);
    };
    for (unsigned char c : message) {
        add(c);
        sum += c;
    }
    add(static_cast<unsigned char>(message.size()));
    sum += static_cast<unsigned>(message.size());
    add(static_cast<unsigned char>(-sum & 0xFF));
    out.push_back(0x10);
    out.push_back(0x03);
    return out;
}

// The receive side of DLE STX ... DLE ETX framing (a 0x10 doubled inside), shared by SW-P-08
// and Pro-Bel GRP: byte() returns 1 for a good frame (count and checksum right; its message is
// message()), -1 for a bad one, 0 while none has ended.
struct DleReceiver {
    bool in_frame = false, dle = false;
    Bytes data;

    void clear() { in_frame = dle = false; }
    int byte(unsigned char b) {
        if (!dle) {
            if (b == 0x10)
                dle = true;
            else if (in_frame)
                data.push_back(b);
            return 0;
        }
        dle = false;
        if (b == 0x10 && in_frame) {
            data.push_back(b);
        } else if (b == 0x02) {
            in_frame = true;
            data.clear();
        } else if (b == 0x03 && in_frame) {
            in_frame = false;
            unsigned sum = 0;
            for (unsigned char c : data)
                sum += c;
            return data.size() >= 2 && data[data.size() - 2] == data.size() - 2 && (sum & 0xFF) == 0
                       ? 1
                       : -1;
        } else {
            in_frame = false;
        }
        return 0;
    }
    Bytes message() const { return Bytes(data.begin(), data.end() - 2); }
};

// One played router: its listener, the reader's connection, the receive framer, the sources.
struct Swp08Router {
    int listener = -1, client = -1;
    std::vector<int> source;
    DleReceiver rx;

    void send_bytes(const Bytes &b) const {
        size_t off = 0;
        while (client >= 0 && off < b.size()) {
            ssize_t n = send(client, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }
    void tally(int dest) const {
        int src = source[static_cast<size_t>(dest)];
        send_bytes(swp08_frame(
            {0x83, 0, 0, static_cast<unsigned char>(dest >> 8), static_cast<unsigned char>(dest),
             static_cast<unsigned char>(src >> 8), static_cast<unsigned char>(src)}));
    }
    void message(const Bytes &m) const {
        int dest = -1;
        if (m.size() >= 5 && m[0] == 0x81)
            dest = m[3] << 8 | m[4];
        else if (m.size() >= 4 && m[0] == 0x01)
            dest = ((m[2] >> 4) & 7) * 128 + m[3];
        if (dest >= 0 && dest < static_cast<int>(source.size()))
            tally(dest);
    }
    void byte(unsigned char b) {
        int frame = rx.byte(b);
        if (frame != 0)
            send_bytes({0x10, static_cast<unsigned char>(frame > 0 ? 0x06 : 0x15)});
        if (frame > 0)
            message(rx.message());
    }
};

// SW-P-08 routers sharing 1024 outputs (one 1024 x 1024, or R of 1024/R), each polled by the
// reader over its own TCP connection; 4096 displays, display d showing output d mod 1024 by
// name. A change sends a tally of a random output with a random other source. Fewer outputs and
// displays may be given (the serial display row plays one router of 256 for 256 units).
struct Swp08Player {
    static constexpr int OUTPUTS = 1024, DISPLAYS = 4096;
    std::vector<Swp08Router> routers;
    int outputs = OUTPUTS, display_count = DISPLAYS;
    int per = 0; // outputs (and inputs) per router

    explicit Swp08Player(int count, int outputs_ = OUTPUTS, int displays_ = DISPLAYS)
        : outputs(outputs_), display_count(displays_), per(outputs_ / count) {
        for (int r = 0; r < count; r++) {
            Swp08Router x;
            x.listener = listen_loopback(SOCK_STREAM);
            for (int o = 0; o < per; o++)
                x.source.push_back(o);
            routers.push_back(std::move(x));
        }
    }
    ~Swp08Player() {
        for (Swp08Router &x : routers) {
            close(x.listener);
            if (x.client >= 0)
                close(x.client);
        }
    }
    Swp08Player(const Swp08Player &) = delete;
    Swp08Player &operator=(const Swp08Player &) = delete;

    int displays() const { return display_count; }
    int keys() const { return outputs; }
    int key_of(int display) const { return display % outputs; }
    std::string config_args() const {
        std::string ports;
        for (const Swp08Router &x : routers)
            ports += (ports.empty() ? "" : ",") + std::to_string(port_of(x.listener));
        return ports;
    }
    // The text a display of global output g shows for source s.
    std::string text(int g, int s) const {
        char t[32];
        snprintf(t, sizeof t, "R%02d::S%04d", g / per + 1, s);
        return t;
    }
    std::string expected(int display) const {
        int g = key_of(display);
        return text(g, routers[static_cast<size_t>(g / per)].source[static_cast<size_t>(g % per)]);
    }
    // The reader learns one polled output at a time; the routers tell it all of them, as a
    // router announcing its state would.
    void announce() const {
        for (const Swp08Router &x : routers)
            for (int o = 0; o < per; o++)
                x.tally(o);
    }
    // One change written; the key (global output) it concerns.
    int change(std::mt19937 &random) {
        int g = static_cast<int>(random() % static_cast<unsigned>(outputs));
        Swp08Router &r = routers[static_cast<size_t>(g / per)];
        int o = g % per;
        int old = r.source[static_cast<size_t>(o)];
        int s = static_cast<int>(random() % static_cast<unsigned>(per - 1));
        s += s >= old;
        r.source[static_cast<size_t>(o)] = s;
        r.tally(o);
        return g;
    }
    void add_polls(std::vector<pollfd> &p) const {
        for (const Swp08Router &r : routers) {
            p.push_back({r.listener, POLLIN, 0});
            p.push_back({r.client, POLLIN, 0});
        }
    }
    // Serves the routers' sockets from their poll entries.
    void serve(const pollfd *p) {
        for (size_t i = 0; i < routers.size(); i++) {
            Swp08Router &r = routers[i];
            if (p[2 * i].revents & POLLIN) {
                int c = accept4(r.listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    if (r.client >= 0)
                        close(r.client);
                    r.client = c;
                    r.rx.clear();
                }
            }
            if (r.client >= 0 && (p[2 * i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                unsigned char buf[4096];
                ssize_t n = recv(r.client, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    close(r.client);
                    r.client = -1;
                }
                for (ssize_t k = 0; k < n; k++)
                    r.byte(buf[k]);
            }
        }
    }
};

// ---- TSL 5.0 UDP switcher player ----

// TSL 5.0, every 16-bit field low byte first: PBC (the bytes after it), VER, FLAGS, SCREEN,
// INDEX, CONTROL (bits 0-1 the right-hand tally, 1 red), LENGTH, the text.
Bytes tsl5_packet(int index, int control, const std::string &text) {
    auto le = [](Bytes &b, size_t v) {
        b.push_back(static_cast<unsigned char>(v & 0xFF));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    Bytes p;
    le(p, text.size() + 10);
    le(p, 0); // VER, FLAGS
    le(p, 0); // SCREEN
    le(p, static_cast<size_t>(index));
    le(p, static_cast<size_t>(control));
    le(p, text.size());
    p.insert(p.end(), text.begin(), text.end());
    return p;
}

// A switcher sending its PGM01 tallies of indexes 1-N in TSL 5.0 over UDP to the reader's
// port; display i (index i) on one of P named ports (N / P displays each) shows whether input i
// is on PGM01 (its text tally red) or on PGM08 (its lamps green), which never comes here. A
// change turns one random index over; indexes 1, 9, 17, ... start on (each index turned on
// re-evaluates every display, all of which read PGM01, so a start with many on costs the unit N
// times as much), and the switcher tells every index's state every 5 s until every display
// shows it. Paced: a change every 200 ms, whether the last one showed or not. Live: the switcher
// is on air before the unit starts, turning indexes over in turn (1, 2, ... N, 1, ...) at the
// same pace from the moment the reader's port is bound, and never tells its whole state; only
// the changes after every display showed its state are timed. With S switchers, each of N / S
// indexes has its own reader row and port, and display i shows index (i - 1) mod (N / S) + 1 of
// switcher (i - 1) / (N / S) + 1.
struct Tsl5Player {
    int count = 0;
    int ports = 1;
    bool live = false;
    int fd = -1;
    std::vector<int> reader_ports; // free UDP ports, one a switcher, given to the readers
    int turn = 0;                  // the next index a live switcher turns over, less one
    int full_table = 0; // ms between full-table messages beside the paced changes; 0: none
    int burst = 0;      // changes a display sent back to back after the paced ones; 0: none
    std::vector<bool> on;

    Tsl5Player(int n, int port_count, bool on_air, int switchers = 1)
        : count(n), ports(port_count), live(on_air), on(static_cast<size_t>(n) + 1, false) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::vector<int> probes;
        for (int s = 0; s < switchers; s++) {
            probes.push_back(listen_loopback(SOCK_DGRAM));
            reader_ports.push_back(port_of(probes.back()));
        }
        for (int probe : probes)
            close(probe);
        if (!live)
            for (int i = 1; i <= n; i += 8)
                on[static_cast<size_t>(i)] = true;
    }
    ~Tsl5Player() {
        close(fd);
        if (console >= 0)
            close(console);
    }
    Tsl5Player(const Tsl5Player &) = delete;
    Tsl5Player &operator=(const Tsl5Player &) = delete;

    int displays() const { return count; }
    int per_port() const { return (count + ports - 1) / ports; }
    bool with_control() const { return true; }
    // ZEB_ROAD_PACE_MS=N sets another pace.
    int pace_ms() const {
        const char *env = getenv("ZEB_ROAD_PACE_MS");
        return env && atoi(env) > 0 ? atoi(env) : 200;
    }
    bool on_air() const { return live; }
    int keys() const { return count; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const {
        std::string list;
        for (int port : reader_ports)
            list += (list.empty() ? "" : ",") + std::to_string(port);
        return "tsl5 " + list + " " + std::to_string(count);
    }
    int per_switcher() const { return count / static_cast<int>(reader_ports.size()); }
    int switcher_of(int index) const { return (index - 1) / per_switcher(); }
    // The control word's low byte and the text: red text tally while on PGM01, no text.
    std::string expected(int display) const {
        return on[static_cast<size_t>(key_of(display))] ? "c04:" : "c00:";
    }
    // Index i as its switcher sends it.
    Bytes packet(int index) const {
        int own = (index - 1) % per_switcher() + 1;
        char label[16];
        snprintf(label, sizeof label, "C%04d", own);
        return tsl5_packet(own, on[static_cast<size_t>(index)] ? 0x01 : 0x00, label);
    }
    void send_datagram(const Bytes &b, int switcher = 0) const {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(reader_ports[static_cast<size_t>(switcher)]));
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    int full_table_ms() const { return full_table; }
    int burst_changes() const { return burst; }
    // Turns index i over, as one datagram.
    void flip(int i) {
        on[static_cast<size_t>(i)] = !on[static_cast<size_t>(i)];
        send_datagram(packet(i), switcher_of(i));
    }
    // Every index's state, 100 packets a datagram, as a switcher's refresh.
    void announce() const {
        if (live)
            return;
        full_table_send();
    }
    void full_table_send() const {
        Bytes block;
        for (int i = 1; i <= count; i++) {
            Bytes p = packet(i);
            block.insert(block.end(), p.begin(), p.end());
            int own = (i - 1) % per_switcher() + 1;
            if (own % 100 == 0 || own == per_switcher() || i == count) {
                send_datagram(block, switcher_of(i));
                block.clear();
            }
        }
    }
    // Whether the reader's UDP port is bound yet (in this network namespace's table): a
    // switcher on air starts with it, as what it sends before would be dropped by the kernel.
    bool reader_bound() const {
        FILE *f = fopen("/proc/net/udp", "r");
        if (!f)
            return true;
        char line[256];
        bool bound = false;
        while (!bound && fgets(line, sizeof line, f)) {
            unsigned local_port = 0;
            bound = sscanf(line, " %*d: %*x:%x", &local_port) == 1 &&
                    static_cast<int>(local_port) == reader_ports[0];
        }
        fclose(f);
        return bound;
    }
    // Soak: a display deleted and made again through the unit's console port (10014) each
    // second, in turn, with the records road_config.py gives it (one named port).
    bool soak = false;
    int console = -1;
    int remade = 0; // the display made again last, less one
    std::string display_address(int d, const std::string &listener) const {
        return "127.0.0.1:" + listener + "," + std::to_string(d + 1) + "1";
    }
    // The display's SD record, made (size 16) or deleted (size 0), and its SC record.
    std::string display_records(int d, const std::string &listener) const {
        const std::string etx = "\x03", nul(1, '\0');
        char name[32], expression[160];
        snprintf(name, sizeof name, "P00::D%02d", d + 1);
        snprintf(expression, sizeof expression,
                 "IF(SID(SW::I%04d,SW::PGM01),AC(1),AC(0))IF(SID(SW::I%04d,SW::PGM08),AC(2),AC(0))",
                 d + 1, d + 1);
        std::string address = display_address(d, listener);
        return "SD10" + address + nul + "/0000" + name + nul + "33" + etx + "SD10" + address + nul +
               "/0010" + name + nul + "33" + etx + "SC10" + address + nul + expression + nul +
               "FFFFFFFF" + etx;
    }
    // Deletes and makes again the next display; the display, or -1 when the console port is
    // not open.
    int soak_step(const std::string &listener) {
        if (console < 0) {
            console = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(10014);
            std::string hello = "ZZREG17\x03"; // client 7: the records are applied and kept
            if (connect(console, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
                send(console, hello.data(), hello.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(hello.size())) {
                close(console);
                console = -1;
                return -1;
            }
        }
        int d = remade++ % count;
        std::string records = display_records(d, listener);
        if (send(console, records.data(), records.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(records.size())) {
            close(console);
            console = -1;
            return -1;
        }
        // What the port says back is read away.
        char reply[4096];
        while (recv(console, reply, sizeof reply, MSG_DONTWAIT) > 0) {
        }
        return d;
    }
    int change(std::mt19937 &random) {
        int i = live ? 1 + turn++ % count
                     : 1 + static_cast<int>(random() % static_cast<unsigned>(count));
        on[static_cast<size_t>(i)] = !on[static_cast<size_t>(i)];
        send_datagram(packet(i), switcher_of(i));
        return i;
    }
    void add_polls(std::vector<pollfd> &) const {}
    void serve(const pollfd *) {}
};

// ---- TSL 3.1 switchers on the TSL switcher reader's TCP server rows ----

// S switchers, each connecting to a TSL 3.1/4.0 switcher reader row of its own on the unit's
// TCP server side (a unit runs four TSL 5.0 UDP switcher readers, but 256 of these), each
// sending 18-byte TSL 3.1 frames (0x80 + address, 0x30 | tally bits, 16 characters) for its
// addresses 1-64. Display i (from 1) shows address (i - 1) % 64 + 1 of switcher (i - 1) / 64 + 1
// as the TSL 5.0 row does: its text tally red while the address's tally 1 is on. A change
// turns one address's tally 1 over; every address starts off but 1, 9, 17, ...
struct Tsl31ServerPlayer {
    static constexpr int PER_SWITCHER = 64;
    int switchers = 0;
    std::vector<int> reader_ports; // the readers' listening ports, free when probed
    std::vector<int> links;        // by switcher, -1 until its connection is taken
    std::vector<bool> on;          // by key, from 1

    explicit Tsl31ServerPlayer(int count)
        : switchers(count), links(static_cast<size_t>(count), -1),
          on(static_cast<size_t>(count) * PER_SWITCHER + 1, false) {
        std::vector<int> probes;
        for (int s = 0; s < switchers; s++) {
            probes.push_back(listen_loopback(SOCK_STREAM));
            reader_ports.push_back(port_of(probes.back()));
        }
        for (int probe : probes)
            close(probe);
        for (size_t i = 1; i < on.size(); i += 8)
            on[i] = true;
    }
    ~Tsl31ServerPlayer() {
        for (int fd : links)
            if (fd >= 0)
                close(fd);
    }
    Tsl31ServerPlayer(const Tsl31ServerPlayer &) = delete;
    Tsl31ServerPlayer &operator=(const Tsl31ServerPlayer &) = delete;

    int displays() const { return switchers * PER_SWITCHER; }
    int per_port() const { return PER_SWITCHER; }
    bool with_control() const { return true; }
    int pace_ms() const {
        const char *env = getenv("ZEB_ROAD_PACE_MS");
        return env && atoi(env) > 0 ? atoi(env) : 200;
    }
    int keys() const { return displays(); }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const {
        std::string list;
        for (int port : reader_ports)
            list += (list.empty() ? "" : ",") + std::to_string(port);
        return "tsl31s " + list;
    }
    std::string expected(int display) const {
        return on[static_cast<size_t>(key_of(display))] ? "c04:" : "c00:";
    }
    std::string frame(int key) const {
        int address = (key - 1) % PER_SWITCHER + 1;
        char text[17];
        snprintf(text, sizeof text, "C%04d           ", address);
        std::string f(1, static_cast<char>(0x80 + address));
        f += static_cast<char>(0x30 | (on[static_cast<size_t>(key)] ? 1 : 0));
        return f + std::string(text, 16);
    }
    void write_to(int switcher, const std::string &bytes) {
        int &fd = links[static_cast<size_t>(switcher)];
        if (fd >= 0 && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                           static_cast<ssize_t>(bytes.size())) {
            close(fd);
            fd = -1;
        }
    }
    // Connects the switchers whose reader listens by now, and tells each connected one's whole
    // state (every 5 s until every display shows it).
    void announce() {
        for (int s = 0; s < switchers; s++) {
            int &fd = links[static_cast<size_t>(s)];
            if (fd < 0) {
                fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(reader_ports[static_cast<size_t>(s)]));
                if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                    close(fd);
                    fd = -1;
                    continue;
                }
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            std::string all;
            for (int k = s * PER_SWITCHER + 1; k <= (s + 1) * PER_SWITCHER; k++)
                all += frame(k);
            write_to(s, all);
        }
    }
    int change(std::mt19937 &random) {
        int key = 1 + static_cast<int>(random() % static_cast<unsigned>(displays()));
        on[static_cast<size_t>(key)] = !on[static_cast<size_t>(key)];
        write_to((key - 1) / PER_SWITCHER, frame(key));
        return key;
    }
    void add_polls(std::vector<pollfd> &) const {}
    void serve(const pollfd *) {}
};

// ---- K-Frame switcher player ----

// A K-Frame switcher on loopback, its side of the Ethernet tally protocol written out here: it
// answers the authentication and the six map requests (suite 1, 1024 logical sources on 512
// engineering sources of BNC 1-512, 128 switcher outputs) and heartbeats; output o + 1 carries
// logical source source[o], whose BNC (the reader's input name) is ((source - 1) % 512) + 1.
struct KframePlayer {
    static constexpr int OUTPUTS = 128, SOURCES = 1024, ENGINEERING = 512;
    int listener = -1, client = -1;
    std::vector<int> source;
    std::string line;
    std::vector<std::string> envelope;

    KframePlayer() : source(OUTPUTS) {
        listener = listen_loopback(SOCK_STREAM);
        for (int o = 0; o < OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 7) % SOURCES;
    }
    ~KframePlayer() {
        close(listener);
        if (client >= 0)
            close(client);
    }
    KframePlayer(const KframePlayer &) = delete;
    KframePlayer &operator=(const KframePlayer &) = delete;

    int displays() const { return OUTPUTS; }
    int keys() const { return OUTPUTS; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "kframe " + std::to_string(port_of(listener)); }
    static int bnc_of(int logical) { return (logical - 1) % ENGINEERING + 1; }
    std::string expected(int display) const {
        return "KF::" + std::to_string(bnc_of(source[static_cast<size_t>(display)]));
    }
    void write_all(const std::string &text) const {
        size_t off = 0;
        while (client >= 0 && off < text.size()) {
            ssize_t n = send(client, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }
    static std::string etp(const std::string &body) { return "<ETP>\n" + body + "</ETP>\n"; }
    std::string output_entry(int o) const {
        return "<Output OutNum=\"" + std::to_string(o + 1) + "\" Suite=\"1\" LogSrc=\"" +
               std::to_string(source[static_cast<size_t>(o)]) + "\"/>\n";
    }
    std::string answer(const std::string &request) const {
        if (request == "Authentication-Request")
            return etp("<Authentication>\n<Protocol>GV Ethernet Tally</Protocol>\n"
                       "</Authentication>\n") +
                   etp("<TallySubscription>\n<Suite ID=\"1\">Subscribed</Suite>\n"
                       "</TallySubscription>\n");
        if (request == "Heartbeat-Request")
            return etp("<Heartbeat/>\n");
        if (request == "Configuration-Request")
            return etp("<Configuration>\n<Type>Full</Type>\n<ConfigTypes>\n"
                       "<ME NumInputs=\"1\" NumOutputs=\"1\">\n<Input Num=\"1\">Bkgd</Input>\n"
                       "<Output Num=\"1\">PgmA</Output>\n</ME>\n</ConfigTypes>\n"
                       "<SuiteConfig Suite=\"1\" NumVPE=\"1\" Name=\"MAIN\">\n"
                       "<VPE Num=\"1\" Type=\"ME\">\n<Name>ME1</Name>\n<RName>M1</RName>\n"
                       "</VPE>\n</SuiteConfig>\n</Configuration>\n");
        if (request == "EngineeringSourceMap-Request") {
            std::string body = "<EngineeringSourceMap>\n<Type>Full</Type>\n";
            for (int e = 1; e <= ENGINEERING; e++)
                body += "<EngSrc ID=\"" + std::to_string(e) + "\" Type=\"Def\"><BNC_V>" +
                        std::to_string(e) + "</BNC_V></EngSrc>\n";
            return etp(body + "</EngineeringSourceMap>\n");
        }
        if (request == "LogicalSourceMap-Request") {
            std::string body = "<LogicalSourceMap Suite=\"1\">\n<Type>Full</Type>\n";
            for (int l = 1; l <= SOURCES; l++)
                body += "<LogSrc ID=\"" + std::to_string(l) + "\" Type=\"Def\"><VSrc>" +
                        std::to_string(bnc_of(l)) + "</VSrc><Panel>C" + std::to_string(l) +
                        "</Panel></LogSrc>\n";
            return etp(body + "</LogicalSourceMap>\n");
        }
        if (request == "VPEOutputMap-Request")
            return etp("<VPEOutputContribution Suite=\"1\">\n<Type>Full</Type>\n"
                       "</VPEOutputContribution>\n");
        if (request == "VPEInputMap-Request")
            return etp("<VPEInputContribution Suite=\"1\">\n<Type>Full</Type>\n"
                       "</VPEInputContribution>\n");
        if (request == "OutputTallyMap-Request") {
            std::string body = "<OutputTally>\n<Type>Full</Type>\n";
            for (int o = 0; o < OUTPUTS; o++)
                body += output_entry(o);
            return etp(body + "</OutputTally>\n") + etp("<SetComplete/>\n");
        }
        return "";
    }
    // The reader asks for everything itself; nothing to announce.
    void announce() const {}
    int change(std::mt19937 &random) {
        int o = static_cast<int>(random() % OUTPUTS);
        int old = bnc_of(source[static_cast<size_t>(o)]), s = 0;
        do
            s = 1 + static_cast<int>(random() % SOURCES);
        while (bnc_of(s) == old);
        source[static_cast<size_t>(o)] = s;
        write_all(etp("<OutputTally>\n" + output_entry(o) + "</OutputTally>\n") +
                  etp("<SetComplete/>\n"));
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const {
        p.push_back({listener, POLLIN, 0});
        p.push_back({client, POLLIN, 0});
    }
    void serve(const pollfd *p) {
        if (p[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (client >= 0)
                    close(client);
                client = c;
                line.clear();
                envelope.clear();
            }
        }
        if (client < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[4096];
        ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            close(client);
            client = -1;
            return;
        }
        for (ssize_t k = 0; k < n; k++) {
            if (buf[k] != '\n') {
                line += buf[k];
                continue;
            }
            envelope.push_back(line);
            line.clear();
            if (envelope.back() != "</ETP>" && envelope.back() != "</ECP>")
                continue;
            std::string request = envelope.size() >= 2 ? envelope[1] : "";
            envelope.clear();
            if (request.size() > 3 && request.compare(request.size() - 2, 2, "/>") == 0)
                request = request.substr(1, request.size() - 3);
            else if (request.size() > 2)
                request = request.substr(1, request.size() - 2);
            write_all(answer(request));
        }
    }
};

// ---- Routers of 256 outputs: Quartz over TCP, VikinX, Pro-Bel GRP on a serial line ----

// Output o (1-256) of these routers' records is named "<o>[level]" to the reader and O<o>,
// input n "<n>[level]" and S<n>; display d shows output d + 1 by name.
constexpr int ROUTER_OUTPUTS = 256;

std::string source_text(const char *router, int n) {
    char t[32];
    snprintf(t, sizeof t, "%s::S%04d", router, n);
    return t;
}

// A source other than old, from 1 to ROUTER_OUTPUTS.
int other_source(std::mt19937 &random, int old) {
    int s = 1 + static_cast<int>(random() % static_cast<unsigned>(ROUTER_OUTPUTS - 1));
    return s + (s >= old);
}

// A router's TCP end that speaks in text lines: its listener, the reader's connection and the
// line being received.
struct LineLink {
    int listener = -1, client = -1;
    std::string line;

    LineLink() = default;
    ~LineLink() {
        if (listener >= 0)
            close(listener);
        if (client >= 0)
            close(client);
    }
    LineLink(const LineLink &) = delete;
    LineLink &operator=(const LineLink &) = delete;

    void write_all(const std::string &text) const {
        size_t off = 0;
        while (client >= 0 && off < text.size()) {
            ssize_t n = send(client, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }
    void add_polls(std::vector<pollfd> &p) const {
        p.push_back({listener, POLLIN, 0});
        p.push_back({client, POLLIN, 0});
    }
    // Takes a new connection in place of the old one, and calls on_line with each line ended
    // by end (the end left off).
    template <class F> void serve(const pollfd *p, char end, F on_line) {
        if (p[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (client >= 0)
                    close(client);
                client = c;
                line.clear();
            }
        }
        if (client < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[4096];
        ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            close(client);
            client = -1;
            return;
        }
        for (ssize_t k = 0; k < n; k++) {
            if (buf[k] != end) {
                line += buf[k];
                continue;
            }
            std::string whole;
            whole.swap(line);
            on_line(whole);
        }
    }
};

// An EQX router speaking Quartz over TCP, outputs on level A: ".IA<o>" is answered
// ".AA<o>,<source>" and ".RS<n>" ".RAS<n>,S<n>"; a change is the ".U" update the router sends
// of its own, numbers of three digits.
struct QuartzPlayer {
    LineLink link;
    std::vector<int> source; // by output, from 1

    QuartzPlayer() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
    }

    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "quartze " + std::to_string(port_of(link.listener)); }
    std::string expected(int display) const {
        return source_text("EQ", source[static_cast<size_t>(key_of(display))]);
    }
    std::string report(char command, int o) const {
        char t[32];
        snprintf(t, sizeof t, ".%cA%03d,%03d\r", command, o, source[static_cast<size_t>(o)]);
        return t;
    }
    void announce() const {
        std::string all;
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            all += report('U', o);
        link.write_all(all);
    }
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        source[static_cast<size_t>(o)] = other_source(random, source[static_cast<size_t>(o)]);
        link.write_all(report('U', o));
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void serve(const pollfd *p) {
        link.serve(p, '\r', [this](const std::string &m) {
            int n = m.size() > 3 ? atoi(m.c_str() + 3) : 0;
            if (m.compare(0, 3, ".IA") == 0 && n >= 1 && n <= ROUTER_OUTPUTS)
                link.write_all(report('A', n));
            else if (m.compare(0, 3, ".RS") == 0)
                link.write_all(".RAS" + std::to_string(n) + "," + source_text("EQ", n).substr(4) +
                               "\r");
        });
    }
};

// A VikinX router on 127.0.0.23:4381 (the reader's fixed port), outputs on level 1: "ping" is
// answered "pong", "s l1" with the source of every destination from 0, a take "x l1 <source>
// <destination>" is carried out and told as the same line; a change is the "x" line the
// router sends of its own.
struct VikinxPlayer {
    LineLink link;
    std::vector<int> source; // by destination, from 0 (none on 0)

    VikinxPlayer() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM, 0x7F000017, 4381);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
    }

    bool ok() const { return link.listener >= 0; }
    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "vikinx"; }
    std::string expected(int display) const {
        return source_text("VX", source[static_cast<size_t>(key_of(display))]);
    }
    std::string crosspoint(int o) const {
        return "x l1 " + std::to_string(source[static_cast<size_t>(o)]) + " " + std::to_string(o) +
               "\n";
    }
    // The reader asks for the level's state itself.
    void announce() const {}
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        source[static_cast<size_t>(o)] = other_source(random, source[static_cast<size_t>(o)]);
        link.write_all(crosspoint(o));
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void serve(const pollfd *p) {
        link.serve(p, '\n', [this](const std::string &m) {
            int level = 0, src = 0, dest = 0;
            if (m == "ping") {
                link.write_all("pong\n");
            } else if (sscanf(m.c_str(), "s l%d", &level) == 1 && level == 1) {
                std::string reply = "s l1";
                for (int s : source)
                    reply += " " + std::to_string(s);
                link.write_all(reply + "\n");
            } else if (sscanf(m.c_str(), "x l1 %d %d", &src, &dest) == 2 && dest >= 1 &&
                       dest <= ROUTER_OUTPUTS) {
                source[static_cast<size_t>(dest)] = src;
                link.write_all(crosspoint(dest));
            }
        });
    }
};

// A Utah RCP-3 router of 256 destinations on a loopback port of its own, level 1 (messages of a
// six-byte header and big-endian data): a status query (12 16) is answered with its status
// block (12 17), a heartbeat (04 00) with 04 01; a change is the 12 5F notification the router
// sends of its own.
struct Rcp3Player {
    LineLink link;
    std::string rx;
    std::vector<int> source; // by destination, from 1

    Rcp3Player() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
    }

    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "utahe " + std::to_string(port_of(link.listener)); }
    std::string expected(int display) const {
        return source_text("UE", source[static_cast<size_t>(key_of(display))]);
    }
    static std::string message(int ifc, int type, const std::vector<int> &data) {
        unsigned sum = 0;
        for (int b : data)
            sum += static_cast<unsigned>(b & 0xFF);
        std::string m = {static_cast<char>(ifc),
                         static_cast<char>(type),
                         static_cast<char>(sum & 0xFF),
                         0,
                         static_cast<char>(data.size() >> 8),
                         static_cast<char>(data.size() & 0xFF)};
        for (int b : data)
            m += static_cast<char>(b & 0xFF);
        return m;
    }
    // The reader asks for every destination itself.
    void announce() const {}
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        int s = source[static_cast<size_t>(o)] =
            other_source(random, source[static_cast<size_t>(o)]);
        link.write_all(message(0x12, 0x5F, {s >> 8, s, o >> 8, o, 0, 0, 0, 1}));
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void handle(int ifc, int type, const std::string &d) {
        auto be16 = [&](size_t at) {
            return static_cast<unsigned char>(d[at]) << 8 | static_cast<unsigned char>(d[at + 1]);
        };
        if (ifc == 0x12 && type == 0x16 && d.size() >= 4) {
            int first = be16(0);
            std::vector<int> data = {first >> 8, first, 0, 1};
            for (int l = 1; l <= 32; l++) {
                int s = l == 1 && first >= 1 && first <= ROUTER_OUTPUTS
                            ? source[static_cast<size_t>(first)]
                            : 0;
                data.push_back(s >> 8);
                data.push_back(s);
            }
            link.write_all(message(0x12, 0x17, data));
        } else if (ifc == 0x04 && type == 0x00) {
            link.write_all(message(0x04, 0x01, {0, 0, 0, 2}));
        }
    }
    void serve(const pollfd *p) {
        if (p[0].revents & POLLIN) {
            int c = accept4(link.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (link.client >= 0)
                    close(link.client);
                link.client = c;
                rx.clear();
            }
        }
        if (link.client < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[4096];
        ssize_t n = recv(link.client, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            close(link.client);
            link.client = -1;
            return;
        }
        rx.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        while (rx.size() >= 6) {
            size_t length = static_cast<size_t>(static_cast<unsigned char>(rx[4]) << 8 |
                                                static_cast<unsigned char>(rx[5]));
            if (rx.size() < 6 + length)
                break;
            handle(static_cast<unsigned char>(rx[0]), static_cast<unsigned char>(rx[1]),
                   rx.substr(6, length));
            rx.erase(0, 6 + length);
        }
    }
};

// An NV9000 router control system of 256 destinations on 127.0.0.31 (a port of its own), level
// 1 (messages of big-endian words: protocol id 14, sequence, length in bytes, command, data): a
// query (0x3007) is answered with the destination's source, a subscription (0x3005) with no
// error, a name request (0x3015) with "********" (no name kept); a change is the notification
// (0x300C) the system sends of its own.
struct Nv9000Player {
    LineLink link;
    std::string rx;
    std::vector<int> source; // by destination, from 1
    uint32_t notify_seq = 0;

    Nv9000Player() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM, 0x7F00001F);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
    }

    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "nv9000e " + std::to_string(port_of(link.listener)); }
    std::string expected(int display) const {
        return source_text("NV", source[static_cast<size_t>(key_of(display))]);
    }
    static std::string message(uint32_t seq, uint32_t cmd, const std::vector<uint32_t> &data) {
        std::string m;
        auto put = [&](uint32_t w) {
            for (int s = 24; s >= 0; s -= 8)
                m += static_cast<char>(w >> s & 0xFF);
        };
        put(14);
        put(seq);
        put(static_cast<uint32_t>(16 + 4 * data.size()));
        put(cmd);
        for (uint32_t w : data)
            put(w);
        return m;
    }
    uint32_t source_of(uint32_t level, uint32_t dest) const {
        return level == 1 && dest >= 1 && dest <= ROUTER_OUTPUTS
                   ? static_cast<uint32_t>(source[dest])
                   : 0;
    }
    // The reader subscribes and asks every destination itself.
    void announce() const {}
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        int s = source[static_cast<size_t>(o)] =
            other_source(random, source[static_cast<size_t>(o)]);
        link.write_all(
            message(++notify_seq, 0x300C,
                    {1, 0, 1, static_cast<uint32_t>(o), static_cast<uint32_t>(s), 0, 0}));
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void handle(const std::vector<uint32_t> &w) {
        uint32_t seq = w[1], cmd = w[3];
        auto d = [&](size_t i) { return 4 + i < w.size() ? w[4 + i] : 0u; };
        if (cmd == 0x3007) { // count, level, destination
            uint32_t s = source_of(d(1), d(2));
            link.write_all(message(0, 0x80003007, {seq, 1, d(1), d(2), s, s ? 0u : 4u}));
        } else if (cmd == 0x3005) {
            link.write_all(message(0, 0x80003005, {seq, 1, 0}));
        } else if (cmd == 0x3015) { // 0, count, level, number, type
            link.write_all(
                message(0, 0x80003015, {seq, 1, d(2), d(3), d(4), 0, 0x2A2A2A2A, 0x2A2A2A2A}));
        }
    }
    void serve(const pollfd *p) {
        if (p[0].revents & POLLIN) {
            int c = accept4(link.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (link.client >= 0)
                    close(link.client);
                link.client = c;
                rx.clear();
            }
        }
        if (link.client < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[4096];
        ssize_t n = recv(link.client, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            close(link.client);
            link.client = -1;
            return;
        }
        rx.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        auto be32 = [&](size_t at) {
            uint32_t v = 0;
            for (size_t i = 0; i < 4; i++)
                v = v << 8 | static_cast<unsigned char>(rx[at + i]);
            return v;
        };
        while (rx.size() >= 16) {
            size_t length = be32(8);
            if (length < 16 || length > 8192) { // misframed: the reader reconnects
                close(link.client);
                link.client = -1;
                rx.clear();
                return;
            }
            if (rx.size() < length)
                break;
            std::vector<uint32_t> w;
            for (size_t at = 0; at + 4 <= length; at += 4)
                w.push_back(be32(at));
            handle(w);
            rx.erase(0, length);
        }
    }
};

// A PESA PERC2000 controller of 256 destinations on 127.0.0.41:12000 (the reader's fixed
// port), level 1, destinations and sources named by their three digits: "URD" is answered
// "(G)", a status request "UDO" with the destination's group, a change poll "UDN" with the
// groups of the destinations changed since the last one (none: no data field). A change waits
// for the reader's next poll and is its answer, so a latency runs from the answer's last byte.
struct Perc2000Player {
    LineLink link;
    std::vector<int> source; // by destination, from 1
    std::vector<int> changed;

    Perc2000Player() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM, 0x7F000029, 12000);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
    }

    bool ok() const { return link.listener >= 0; }
    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "perc2000"; }
    std::string expected(int display) const {
        return source_text("PE", source[static_cast<size_t>(key_of(display))]);
    }
    void reply(const std::string &command, const std::string &data) const {
        std::string text = "P1N,0,R," + command + "," + (data.empty() ? "" : data + ",");
        unsigned sum = 0;
        for (unsigned char c : text)
            sum += c;
        char cs[4];
        snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
        link.write_all("\x01" + text + cs + "\x04");
    }
    std::string group(int o) const {
        char g[32];
        snprintf(g, sizeof g, "(%03d,,,%03d,,)", o, source[static_cast<size_t>(o)]);
        return g;
    }
    // The reader asks for one destination a cycle: until it has them all, every destination
    // is in the next poll's answer, as a controller reports its state after a restart.
    void announce() {
        if (changed.empty())
            for (int o = 1; o <= ROUTER_OUTPUTS; o++)
                changed.push_back(o);
    }
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        source[static_cast<size_t>(o)] = other_source(random, source[static_cast<size_t>(o)]);
        changed.push_back(o);
        // Served here until the next poll has taken the change (at most a few seconds).
        auto until = Clock::now() + std::chrono::seconds(6);
        while (!changed.empty() && Clock::now() < until) {
            std::vector<pollfd> p;
            add_polls(p);
            if (poll(p.data(), p.size(), 50) > 0)
                serve(p.data());
        }
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void serve(const pollfd *p) {
        link.serve(p, '\x04', [this](const std::string &m) {
            // SOH P1N,0,C,<command>,[<body>,]<checksum>
            std::vector<std::string> fields;
            size_t start = 1;
            for (size_t at; (at = m.find(',', start)) != std::string::npos; start = at + 1)
                fields.push_back(m.substr(start, at - start));
            if (fields.size() < 4)
                return;
            const std::string &command = fields[3];
            if (command == "URD") {
                reply("URD", "(G)");
            } else if (command == "UDN") {
                std::string data;
                for (int o : changed)
                    data += group(o);
                changed.clear();
                reply("UDN", data);
            } else if (command == "UDO" && fields.size() >= 5) {
                int o = atoi(fields[4].c_str() + 1);
                reply("UDO", o >= 1 && o <= ROUTER_OUTPUTS ? group(o) : "");
            } else if (command == "IS") {
                reply("IS", "(G)");
            }
        });
    }
};

// A Harris LRC router of 256 outputs on level V: a crosspoint query "~XPOINT?D#{n}" (with or
// without the level) is answered "~XPOINT%D#{n.V};S#{s.V}", a take "~XPOINT:S#{s.V};D#{d.V}" is
// carried out and reported "~XPOINT!", other queries get a message that changes nothing; a change
// is the unasked "~XPOINT!" report, each message ended by one backslash.
struct HlrcPlayer {
    LineLink link;
    std::vector<int> source; // by output, from 1

    HlrcPlayer() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
    }

    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "hlrce " + std::to_string(port_of(link.listener)); }
    std::string expected(int display) const {
        return source_text("HL", source[static_cast<size_t>(key_of(display))]);
    }
    std::string report(char op, int o) const {
        return std::string("~XPOINT") + op + "D#{" + std::to_string(o) + ".V};S#{" +
               std::to_string(source[static_cast<size_t>(o)]) + ".V}\\";
    }
    // The reader polls each output itself.
    void announce() const {}
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        source[static_cast<size_t>(o)] = other_source(random, source[static_cast<size_t>(o)]);
        link.write_all(report('!', o));
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void serve(const pollfd *p) {
        link.serve(p, '\\', [this](const std::string &m) {
            int d = 0, s = 0;
            if (sscanf(m.c_str(), "~XPOINT?D#{%d", &d) == 1 && d >= 1 && d <= ROUTER_OUTPUTS) {
                link.write_all(report('%', d));
            } else if (sscanf(m.c_str(), "~XPOINT:S#{%d.V};D#{%d", &s, &d) == 2 && d >= 1 &&
                       d <= ROUTER_OUTPUTS && s >= 1 && s <= ROUTER_OUTPUTS) {
                source[static_cast<size_t>(d)] = s;
                link.write_all(report('!', d));
            } else if (m.size() > 1) {
                link.write_all("~LOCK%\\"); // the reply wait ends, nothing changes
            }
        });
    }
};

// A Blackmagic Videohub of 256 outputs: a block header with no lines is answered "ACK" and the
// whole block (routing, or labels the same as the records' names); a change is the unasked
// routing block of one line that the Videohub sends, port numbers from 0.
struct VideohubPlayer {
    LineLink link;
    std::vector<int> source;        // by output, from 1
    std::vector<std::string> block; // the lines of the block being received

    VideohubPlayer() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
    }

    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "videohub " + std::to_string(port_of(link.listener)); }
    std::string expected(int display) const {
        return source_text("VH", source[static_cast<size_t>(key_of(display))]);
    }
    std::string routing_line(int o) const {
        return std::to_string(o - 1) + " " + std::to_string(source[static_cast<size_t>(o)] - 1) +
               "\n";
    }
    // The reader asks for the routing itself.
    void announce() const {}
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        source[static_cast<size_t>(o)] = other_source(random, source[static_cast<size_t>(o)]);
        link.write_all("VIDEO OUTPUT ROUTING:\n" + routing_line(o) + "\n");
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void answer(const std::string &header) const {
        std::string reply = "ACK\n\n" + header + "\n";
        for (int n = 1; n <= ROUTER_OUTPUTS; n++) {
            char label[16];
            snprintf(label, sizeof label, "%d %c%04d\n", n - 1, header[0] == 'I' ? 'S' : 'O', n);
            reply += header[0] == 'V' ? routing_line(n) : std::string(label);
        }
        link.write_all(reply + "\n");
    }
    void serve(const pollfd *p) {
        link.serve(p, '\n', [this](const std::string &m) {
            if (!m.empty()) {
                block.push_back(m);
                return;
            }
            if (block.size() == 1 && (block[0] == "VIDEO OUTPUT ROUTING:" ||
                                      block[0] == "INPUT LABELS:" || block[0] == "OUTPUT LABELS:"))
                answer(block[0]);
            block.clear();
        });
    }
};

// An EVS DYVI switcher of 32 program outputs and 64 sources, each output on one source: its
// tally lines "I;<source>:<map of outputs>" CR, sent whole on connection and again at each
// announcement; a change moves one output to another source, one line with the old source's
// map and then the new one's. Display d shows output d mod 32 + 1 (two displays an output).
struct DyviPlayer {
    static constexpr int OUTPUTS = 32, SOURCES = 64;
    LineLink link;
    std::vector<int> source; // by output, from 1
    int connected = -1;

    DyviPlayer() : source(OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM);
        for (int o = 1; o <= OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % SOURCES;
    }

    int displays() const { return 2 * OUTPUTS; }
    int keys() const { return OUTPUTS; }
    int key_of(int display) const { return display % OUTPUTS + 1; }
    std::string config_args() const { return "dyvi " + std::to_string(port_of(link.listener)); }
    std::string expected(int display) const {
        char t[32];
        snprintf(t, sizeof t, "DY::S%04d", source[static_cast<size_t>(key_of(display))]);
        return t;
    }
    unsigned long map_of(int s) const {
        unsigned long map = 0;
        for (int o = 1; o <= OUTPUTS; o++)
            if (source[static_cast<size_t>(o)] == s)
                map |= 1ul << (o - 1);
        return map;
    }
    std::string entry(int s) const {
        char t[40];
        snprintf(t, sizeof t, "CAM%02d:%lu", s, map_of(s));
        return t;
    }
    void announce() const {
        std::string lines;
        for (int s = 1; s <= SOURCES; s++)
            lines += "I;" + entry(s) + "\r";
        link.write_all(lines);
    }
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % OUTPUTS);
        int old = source[static_cast<size_t>(o)];
        int s = 1 + static_cast<int>(random() % (SOURCES - 1));
        s += s >= old;
        source[static_cast<size_t>(o)] = s;
        link.write_all("I;" + entry(old) + ";" + entry(s) + "\r");
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void serve(const pollfd *p) {
        link.serve(p, '\n', [](const std::string &) {});
        if (link.client >= 0 && link.client != connected) {
            connected = link.client;
            announce();
        }
    }
};

// An Evertz Symphony of 256 outputs on 127.0.0.54:23 (the reader's fixed port), names as in the
// records: "DI() { dst = "<o>" }" is answered with OK and the source, ETX-ended; a change is the
// NT the router sends of its own.
struct SymphonyPlayer {
    LineLink link;
    std::vector<int> source; // by output, from 1

    SymphonyPlayer() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM, 0x7F000036, 23);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
    }

    bool ok() const { return link.listener >= 0; }
    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "symphony"; }
    std::string expected(int display) const {
        return source_text("SY", source[static_cast<size_t>(key_of(display))]);
    }
    std::string message(const char *type, int o) const {
        char t[64];
        snprintf(t, sizeof t, "%s() { dst = \"%03d[1]\" src = \"%03d[1]\" }\x03", type, o,
                 source[static_cast<size_t>(o)]);
        return t;
    }
    // The reader polls every output itself.
    void announce() const {}
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        source[static_cast<size_t>(o)] = other_source(random, source[static_cast<size_t>(o)]);
        link.write_all(message("NT", o));
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void serve(const pollfd *p) {
        link.serve(p, '}', [this](const std::string &m) {
            int o = 0;
            if (sscanf(m.c_str(), "DI() { dst = \"%d[1]\"", &o) == 1 && o >= 1 &&
                o <= ROUTER_OUTPUTS)
                link.write_all(message("OK", o));
        });
    }
};

// An EVS S-Core REST server of one v-router "SC": senders "s<n>" (port ids IN<n>) and receivers
// "d<o>" (OUT<o>) of 256 each, and a flow "f<o>" to every receiver. It answers /system with its
// timestamp, /v-routers, the ports and the flows; a change is a flow's new source and a new
// timestamp, which the reader finds at its next poll and follows with a full read.
struct ScorePlayer {
    LineLink link; // its listener and the reader's connection; requests are parsed here
    std::string rx;
    std::vector<int> source; // by output, from 1
    int timestamp = 1;
    std::string ports;

    ScorePlayer() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
        ports = "{\"_items\":[";
        for (int n = 1; n <= ROUTER_OUTPUTS; n++)
            for (bool sender : {true, false}) {
                char t[300];
                snprintf(t, sizeof t,
                         "%s{\"id\":\"%c%d\",\"_type\":\"%s\",\"portId\":\"%s%d\","
                         "\"vRouterId\":\"vr-1\",\"levels\":{\"video\":{\"_items\":[{\"levelId\":"
                         "\"1\",\"endpointId\":\"e1\"}]}},\"names\":[]}",
                         n == 1 && sender ? "" : ",", sender ? 's' : 'd', n,
                         sender ? "VRouterPortSender" : "VRouterPortReceiver",
                         sender ? "IN" : "OUT", n);
                ports += t;
            }
        ports += "]}";
    }

    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "score " + std::to_string(port_of(link.listener)); }
    std::string expected(int display) const {
        return source_text("SC", source[static_cast<size_t>(key_of(display))]);
    }
    // The reader reads the router itself.
    void announce() const {}
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        source[static_cast<size_t>(o)] = other_source(random, source[static_cast<size_t>(o)]);
        timestamp++;
        return o;
    }
    std::string answer(const std::string &path) const {
        std::string body;
        if (path == "/system") {
            body = "{\"timestamp\":\"t" + std::to_string(timestamp) + "\"}";
        } else if (path == "/v-routers") {
            body = "{\"_items\":[{\"id\":\"vr-1\",\"name\":\"SC\"}]}";
        } else if (path == "/v-routers/vr-1/ports") {
            body = ports;
        } else if (path == "/v-routers/vr-1/flows/") {
            body = "{\"_items\":[";
            for (int o = 1; o <= ROUTER_OUTPUTS; o++)
                body += (o > 1 ? "," : "") + ("{\"id\":\"f" + std::to_string(o)) +
                        "\",\"vReceiverId\":\"d" + std::to_string(o) + "\",\"vSourceId\":\"s" +
                        std::to_string(source[static_cast<size_t>(o)]) + "\"}";
            body += "]}";
        } else {
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        }
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    // Requests are GETs without a body: each ends with its empty line.
    void serve(const pollfd *p) {
        link.serve(p, '\n', [this](const std::string &line) {
            if (line.compare(0, 4, "GET ") == 0)
                rx = line.substr(4, line.find(' ', 4) - 4);
            else if (line == "\r" && !rx.empty()) {
                link.write_all(answer(rx));
                rx.clear();
            }
        });
    }
};

// A Pro-Bel System 3 router speaking GRP on a serial line: a pty whose slave is linked at the
// device path of the reader's logical port 3 under the unit's root. Every frame received is
// answered DLE ACK (DLE NAK when bad), an interrogate `01 ML MULT DEST` then with the tally
// `03 ML MULT DEST SRC` (the multiplier carrying destination / 128 in bits 6-4 and source / 128
// in bits 2-0, numbers from 0 on the wire, matrix/level 0 for level 1); a change is the tally
// the router sends of its own. What the line does not take at once waits in pending.
struct ProbelPlayer {
    int master = -1, slave = -1;
    std::string link;
    DleReceiver rx;
    Bytes pending;
    std::vector<int> source; // by wire destination, wire sources

    ProbelPlayer() : source(ROUTER_OUTPUTS) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            master = slave = -1;
        if (slave >= 0) {
            // The slave stays open, raw, so the line neither echoes nor hangs up between the
            // unit's opens.
            termios t = {};
            tcgetattr(slave, &t);
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        }
        for (int d = 0; d < ROUTER_OUTPUTS; d++)
            source[static_cast<size_t>(d)] = (d * 5 + 1) % ROUTER_OUTPUTS;
    }
    ~ProbelPlayer() {
        if (!link.empty())
            unlink(link.c_str());
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
    ProbelPlayer(const ProbelPlayer &) = delete;
    ProbelPlayer &operator=(const ProbelPlayer &) = delete;

    // Links the line at the unit's device path, before the unit starts.
    bool attach(const std::string &root) {
        char name[128] = "";
        if (slave < 0 || ttyname_r(slave, name, sizeof name) != 0)
            return false;
        link = root + "/dev/ttyXR8";
        mkdir((root + "/dev").c_str(), 0755);
        unlink(link.c_str());
        return symlink(name, link.c_str()) == 0;
    }
    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "probel"; }
    std::string expected(int display) const {
        return source_text("PB", source[static_cast<size_t>(display)] + 1);
    }
    Bytes tally(int dest) const {
        int src = source[static_cast<size_t>(dest)];
        return swp08_frame({0x03, 0x00, static_cast<unsigned char>((dest / 128) << 4 | src / 128),
                            static_cast<unsigned char>(dest % 128),
                            static_cast<unsigned char>(src % 128)});
    }
    void queue(const Bytes &b) {
        pending.insert(pending.end(), b.begin(), b.end());
        flush();
    }
    void flush() {
        while (!pending.empty()) {
            ssize_t n = write(master, pending.data(), pending.size());
            if (n <= 0)
                return;
            pending.erase(pending.begin(), pending.begin() + n);
        }
    }
    // The router's state in one burst, as a router telling every destination.
    void announce() {
        for (int d = 0; d < ROUTER_OUTPUTS; d++)
            queue(tally(d));
    }
    // The change's last byte is written before this returns (or CHANGE_MS has passed).
    int change(std::mt19937 &random) {
        int d = static_cast<int>(random() % ROUTER_OUTPUTS);
        source[static_cast<size_t>(d)] =
            other_source(random, source[static_cast<size_t>(d)] + 1) - 1;
        queue(tally(d));
        auto until = Clock::now() + std::chrono::milliseconds(CHANGE_MS);
        while (!pending.empty() && Clock::now() < until) {
            pollfd p = {master, POLLOUT, 0};
            poll(&p, 1, 10);
            flush();
        }
        return d;
    }
    void add_polls(std::vector<pollfd> &p) const {
        p.push_back({master, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0});
    }
    void serve(const pollfd *p) {
        if (p[0].revents & POLLOUT)
            flush();
        if (!(p[0].revents & POLLIN))
            return;
        unsigned char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        for (ssize_t k = 0; k < n; k++) {
            int frame = rx.byte(buf[k]);
            if (frame != 0)
                queue({0x10, static_cast<unsigned char>(frame > 0 ? 0x06 : 0x15)});
            Bytes m = frame > 0 ? rx.message() : Bytes();
            if (m.size() >= 4 && m[0] == 0x01 && m[1] == 0x00) {
                int dest = ((m[2] >> 4) & 7) * 128 + m[3];
                if (dest < ROUTER_OUTPUTS)
                    queue(tally(dest));
            }
        }
    }
};

// ---- Serial routers of 64 and 32 outputs: Talia EOS-2000 and Datatek D-2800 ----

// A serial line for a player: a pty whose slave is linked at the device path of the reader's
// logical port 3 under the unit's root, held open raw; what the line does not take at once
// waits in pending.
struct PtyLinePlayer {
    int master = -1, slave = -1;
    std::string link;
    Bytes pending;

    PtyLinePlayer() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            master = slave = -1;
        if (slave >= 0) {
            termios t = {};
            tcgetattr(slave, &t);
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyLinePlayer() {
        if (!link.empty())
            unlink(link.c_str());
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
    PtyLinePlayer(const PtyLinePlayer &) = delete;
    PtyLinePlayer &operator=(const PtyLinePlayer &) = delete;

    bool attach(const std::string &root) {
        char name[128] = "";
        if (slave < 0 || ttyname_r(slave, name, sizeof name) != 0)
            return false;
        link = root + "/dev/ttyXR8";
        mkdir((root + "/dev").c_str(), 0755);
        unlink(link.c_str());
        return symlink(name, link.c_str()) == 0;
    }
    void queue(const Bytes &b) {
        pending.insert(pending.end(), b.begin(), b.end());
        flush();
    }
    void flush() {
        while (!pending.empty()) {
            ssize_t n = write(master, pending.data(), pending.size());
            if (n <= 0)
                return;
            pending.erase(pending.begin(), pending.begin() + n);
        }
    }
    // Waits until pending is written (or CHANGE_MS has passed).
    void drain() {
        auto until = Clock::now() + std::chrono::milliseconds(CHANGE_MS);
        while (!pending.empty() && Clock::now() < until) {
            pollfd p = {master, POLLOUT, 0};
            poll(&p, 1, 10);
            flush();
        }
    }
    void add_polls(std::vector<pollfd> &p) const {
        p.push_back({master, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0});
    }
    // Reads what the line brings, from its poll entry.
    Bytes take(const pollfd *p) {
        if (p[0].revents & POLLOUT)
            flush();
        if (!(p[0].revents & POLLIN))
            return {};
        unsigned char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
};

// An EOS-2000 controller of 64 virtual outputs and inputs: frames "EOS" dst src ctl fnc flg
// len data and a CRC-16/MODBUS, low byte first. Virtual output v is labelled {VTR, v} (router
// output O<v+1>, "VTR <v+1>[1]" to the reader), virtual input v {CAM#, v} (S<v+1>,
// "CAM <v+1>[1]"). The tables are served on request; a change is one pushed report
// (function 1), timed from its last CRC byte.
struct EosPlayer : PtyLinePlayer {
    static constexpr int COUNT = 64;
    std::vector<int> vinput; // by virtual output
    Bytes rx;

    EosPlayer() : vinput(COUNT) {
        for (int v = 0; v < COUNT; v++)
            vinput[static_cast<size_t>(v)] = (v * 5 + 1) % COUNT;
    }
    static uint16_t crc(const Bytes &b, size_t n) {
        uint16_t c = 0xFFFF;
        for (size_t i = 0; i < n; i++) {
            c ^= b[i];
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(c >> 1);
        }
        return c;
    }
    static void be16(Bytes &b, unsigned v) {
        b.push_back(static_cast<unsigned char>(v >> 8));
        b.push_back(static_cast<unsigned char>(v));
    }
    static Bytes frame(unsigned fnc, const Bytes &data) {
        Bytes f = {'E', 'O', 'S', 1, 1, 1, static_cast<unsigned char>(fnc), 0};
        be16(f, static_cast<unsigned>(data.size()));
        f.insert(f.end(), data.begin(), data.end());
        uint16_t c = crc(f, f.size());
        f.push_back(static_cast<unsigned char>(c));
        f.push_back(static_cast<unsigned char>(c >> 8));
        return f;
    }
    Bytes levels(int v) const {
        Bytes d;
        be16(d, v < COUNT ? static_cast<unsigned>(vinput[static_cast<size_t>(v)]) : 255);
        for (int l = 1; l < 8; l++)
            be16(d, 255);
        return d;
    }
    Bytes report(int v) const {
        Bytes d;
        be16(d, 8);
        be16(d, static_cast<unsigned>(v));
        be16(d, 0);
        Bytes l = levels(v);
        d.insert(d.end(), l.begin(), l.end());
        return frame(1, d);
    }
    Bytes table(unsigned fnc) const {
        Bytes d;
        if (fnc == 8) {
            be16(d, 3);
            const char *names[] = {"NONE    ", "VTR     ", "CAM#    "};
            for (int m = 0; m < 200; m++)
                for (int c = 0; c < 8; c++)
                    d.push_back(m < 3 ? static_cast<unsigned char>(names[m][c]) : ' ');
            return frame(9, d);
        }
        if (fnc == 12) {
            be16(d, COUNT);
            be16(d, COUNT);
            for (int v = 0; v <= COUNT; v++)
                d.insert(d.end(), {0, 2, static_cast<unsigned char>(v), 0});
            for (int v = 0; v < 255; v++)
                d.insert(d.end(), {0, static_cast<unsigned char>(v < COUNT ? 1 : 0),
                                   static_cast<unsigned char>(v), 0});
            return frame(13, d);
        }
        for (int v = 0; v < 255; v++) {
            be16(d, static_cast<unsigned>(v));
            be16(d, 0);
            Bytes l = levels(v);
            d.insert(d.end(), l.begin(), l.end());
            d.push_back(0);
            d.push_back(0);
        }
        return frame(117, d);
    }
    int displays() const { return COUNT; }
    int keys() const { return COUNT; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "eos2000"; }
    std::string expected(int display) const {
        return source_text("TA", vinput[static_cast<size_t>(display)] + 1);
    }
    void announce() {
        for (int v = 0; v < COUNT; v++)
            queue(report(v));
    }
    int change(std::mt19937 &random) {
        int v = static_cast<int>(random() % COUNT);
        int s = static_cast<int>(random() % (COUNT - 1));
        vinput[static_cast<size_t>(v)] = s + (s >= vinput[static_cast<size_t>(v)]);
        queue(report(v));
        drain();
        return v;
    }
    void serve(const pollfd *p) {
        Bytes got = take(p);
        rx.insert(rx.end(), got.begin(), got.end());
        while (rx.size() >= 12) {
            if (rx[0] != 'E' || rx[1] != 'O' || rx[2] != 'S') {
                rx.erase(rx.begin());
                continue;
            }
            size_t n = static_cast<size_t>(rx[8] << 8 | rx[9]) + 12;
            if (rx.size() < n)
                break;
            unsigned fnc = rx[6];
            int v = n >= 14 ? rx[10] << 8 | rx[11] : 0;
            rx.erase(rx.begin(), rx.begin() + static_cast<long>(n));
            if (fnc == 8 || fnc == 12 || fnc == 116)
                queue(table(fnc));
            else if (fnc == 0 && v < 255)
                queue(report(v));
        }
    }
};

// A Datatek D-2800 router of 32 destinations on level 1: every byte echoed, "T<dest><level>"
// answered "\nR<src>\r\n", "C" with the next change waiting ("\nR,1,<dest>,<src>,,,,,,,,0\r\n")
// or "\nR,0\r\n". Output o (1-32) is "<o>[1]" to the reader and O<o>, input n "<n>[1]" and
// S<n>. The reader polls, so a change's time includes the wait for the next change request.
struct DatatekPlayer : PtyLinePlayer {
    static constexpr int COUNT = 32;
    std::vector<int> source; // by destination 1-32
    std::vector<int> waiting;
    std::string command;

    DatatekPlayer() : source(COUNT + 1) {
        for (int d = 1; d <= COUNT; d++)
            source[static_cast<size_t>(d)] = (d * 5) % ROUTER_OUTPUTS + 1;
    }
    static Bytes text(const std::string &t) { return Bytes(t.begin(), t.end()); }
    static std::string three(int n) {
        char t[16];
        snprintf(t, sizeof t, "%03d", n);
        return t;
    }
    int displays() const { return COUNT; }
    int keys() const { return COUNT; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "datatek"; }
    std::string expected(int display) const {
        return source_text("DT", source[static_cast<size_t>(display) + 1]);
    }
    // The reader asks every destination itself at start-up and in rotation.
    void announce() {}
    int change(std::mt19937 &random) {
        int d = 1 + static_cast<int>(random() % COUNT);
        source[static_cast<size_t>(d)] = other_source(random, source[static_cast<size_t>(d)]);
        waiting.push_back(d);
        return d - 1;
    }
    void serve(const pollfd *p) {
        Bytes got = take(p);
        if (got.empty())
            return;
        queue(got); // the echo
        for (unsigned char c : got) {
            command += static_cast<char>(c);
            if (c != '\r')
                continue;
            if (command[0] == 'T' && command.size() >= 6) {
                int d = atoi(command.substr(1, command.size() - 3).c_str());
                queue(text(d >= 1 && d <= COUNT
                               ? "\nR" + three(source[static_cast<size_t>(d)]) + "\r\n"
                               : "\nR\r\n"));
            } else if (command[0] == 'C') {
                if (waiting.empty()) {
                    queue(text("\nR,0\r\n"));
                } else {
                    int d = waiting.front();
                    waiting.erase(waiting.begin());
                    queue(text("\nR,1," + std::to_string(d) + "," +
                               three(source[static_cast<size_t>(d)]) + ",,,,,,,,0\r\n"));
                }
            }
            command.clear();
        }
    }
};

// The master of an M60 coax bus on the pty of logical port 9: a status frame SOM, byte count,
// slave 0, B6, channel mask 01, bus (two 7-bit halves), one entry (bits 41, input), the 14-bit
// sum of the count, slave and message bytes (high half first), EOM. Bus b is router output
// "<b+1>[1]" (O<b+1>), input i "<i+1>[1]" (S<i+1>). A change is one frame.
struct M60Player : PtyLinePlayer {
    static constexpr int COUNT = 64;
    std::vector<int> source; // by bus, sources 1-ROUTER_OUTPUTS

    M60Player() : source(COUNT) {
        for (int b = 0; b < COUNT; b++)
            source[static_cast<size_t>(b)] = (b * 5) % ROUTER_OUTPUTS + 1;
    }
    bool attach(const std::string &root) {
        char name[128] = "";
        if (slave < 0 || ttyname_r(slave, name, sizeof name) != 0)
            return false;
        link = root + "/dev/ttyXR2";
        mkdir((root + "/dev").c_str(), 0755);
        unlink(link.c_str());
        return symlink(name, link.c_str()) == 0;
    }
    Bytes status(int bus) const {
        int input = source[static_cast<size_t>(bus)] - 1;
        Bytes m = {0xB6,
                   0x01,
                   static_cast<unsigned char>(bus >> 7),
                   static_cast<unsigned char>(bus & 0x7F),
                   0x41,
                   static_cast<unsigned char>(input >> 7),
                   static_cast<unsigned char>(input & 0x7F)};
        unsigned sum = static_cast<unsigned>(m.size()) + 1;
        for (unsigned char b : m)
            sum += b;
        Bytes f = {0xFA, static_cast<unsigned char>(m.size() + 1), 0x00};
        f.insert(f.end(), m.begin(), m.end());
        f.push_back(static_cast<unsigned char>((sum >> 7) & 0x7F));
        f.push_back(static_cast<unsigned char>(sum & 0x7F));
        f.push_back(0xFE);
        return f;
    }
    int displays() const { return COUNT; }
    int keys() const { return COUNT; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "m60"; }
    std::string expected(int display) const {
        return source_text("M6", source[static_cast<size_t>(display)]);
    }
    void announce() {
        for (int b = 0; b < COUNT; b++)
            queue(status(b));
    }
    int change(std::mt19937 &random) {
        int b = static_cast<int>(random() % COUNT);
        source[static_cast<size_t>(b)] = other_source(random, source[static_cast<size_t>(b)]);
        queue(status(b));
        drain();
        return b;
    }
    // The unit stays silent on the bus (transmission off): what comes is read away.
    void serve(const pollfd *p) { take(p); }
};

// The master of the alarm-controller bus on the pty of logical port 3, with controller CAM1
// (line 131, address 7: VIDEO with LOSS and FREEZE, AUDIO with SILENCE) behind it, echoing the
// unit's bytes as an RS-485 line does. Every display shows the "ALX" text of CAM1's active
// conditions; a change sets FREEZE active (2) or normal (0) in turn, LOSS staying active,
// timed from the status set in the controller's table: the unit hears it at its next request.
struct AlarmPlayer {
    static constexpr int COUNT = 64;
    PtyLinePlayer line; // its pty and link only: the master reads and writes the line itself
    zeb_alarm::Master master;
    bool freeze = true;

    AlarmPlayer() : master(line.master) {
        master.echo = true;
        master.add(zeb_alarm::two_channel_controller("CAM1", {131, 7}));
    }
    bool attach(const std::string &root) {
        if (!line.attach(root))
            return false;
        master.start();
        return true;
    }
    int displays() const { return COUNT; }
    int keys() const { return 1; }
    int key_of(int) const { return 0; }
    int change_ms() const { return 10000; }
    int changes() const { return 50; }
    std::string config_args() const { return "alarm"; }
    std::string expected(int) const { return freeze ? "LOSSFREEZE" : "LOSS"; }
    void announce() {}
    int change(std::mt19937 &) {
        freeze = !freeze;
        master.set_status("CAM1", 0, 0, 1, freeze ? 2 : 0);
        return 0;
    }
    void add_polls(std::vector<pollfd> &) const {}
    void serve(const pollfd *) {}
};

// A switcher sending the label protocol to the unit's client router QR (row 87) on loopback:
// a frame "%<a>D%1S<text>%<c>C...%2S<text>%<c>C...%Z" is address a's whole state, colour code c
// (0-31) of section s lighting a on output "<c+1>.<s>" (input "<a>.<s>"). Output k (display k)
// is colour k % 32 + 1 of section k / 32 + 1, lit on one of the addresses 1-64 at a time; a
// change moves it to another address: the old address's frame, then the new one's, in one
// write, timed from the new one's "%Z".
struct QrswrPlayer {
    static constexpr int COUNT = 64, COLOURS = 32;
    LineLink link;
    std::vector<int> lit; // by output, the address 1-COUNT

    QrswrPlayer() : lit(COUNT) {
        link.listener = listen_loopback(SOCK_STREAM);
        for (int k = 0; k < COUNT; k++)
            lit[static_cast<size_t>(k)] = k + 1;
    }
    int displays() const { return COUNT; }
    int keys() const { return COUNT; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "qrswrc " + std::to_string(port_of(link.listener)); }
    std::string expected(int display) const {
        return "QR::" + std::to_string(lit[static_cast<size_t>(display)]) + "." +
               std::to_string(display / COLOURS + 1);
    }
    std::string frame(int address) const {
        std::string f = "%" + std::to_string(address) + "D";
        for (int s = 0; s < 2; s++) {
            f += "%" + std::to_string(1 << s) + "SCAM " + std::to_string(address);
            for (int c = 0; c < COLOURS; c++)
                if (lit[static_cast<size_t>(s * COLOURS + c)] == address)
                    f += "%" + std::to_string(c) + "C";
        }
        return f + "%Z";
    }
    void announce() const {
        std::string all;
        for (int a = 1; a <= COUNT; a++)
            all += frame(a);
        link.write_all(all);
    }
    int change(std::mt19937 &random) {
        int k = static_cast<int>(random() % COUNT);
        int old = lit[static_cast<size_t>(k)];
        int a = 1 + static_cast<int>(random() % (COUNT - 1));
        lit[static_cast<size_t>(k)] = a + (a >= old);
        link.write_all(frame(old) + frame(lit[static_cast<size_t>(k)]));
        return k;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    // The unit sends nothing back: what comes is read away.
    void serve(const pollfd *p) {
        bool fresh = link.client < 0 && (p[0].revents & POLLIN);
        link.serve(p, '\n', [](const std::string &) {});
        if (fresh && link.client >= 0)
            announce();
    }
};

// A Leitch router of 32 outputs on level 1 on a pty, polled by the reader: a poll "@ X?0<dest>"
// (hexadecimal) is answered with the status line "S:0<dest>,<source>" and the prompt, every other
// command with the prompt; a change shows at the output's next poll, so the time is the poll
// cycle's (32 outputs and the null commands at 250 ms each).
struct LeitchPlayer : PtyLinePlayer {
    static constexpr int COUNT = 32;
    std::vector<int> source; // by destination 1-32
    std::string command;

    LeitchPlayer() : source(COUNT + 1) {
        for (int d = 1; d <= COUNT; d++)
            source[static_cast<size_t>(d)] = (d * 5) % ROUTER_OUTPUTS + 1;
    }
    int displays() const { return COUNT; }
    int keys() const { return COUNT; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "leitch"; }
    std::string expected(int display) const {
        return source_text("LT", source[static_cast<size_t>(display) + 1]);
    }
    // A change waits for its output's turn: a whole cycle may pass, and fewer changes are made.
    int change_ms() const { return 15000; }
    int changes() const { return 20; }
    void announce() {}
    int change(std::mt19937 &random) {
        int d = 1 + static_cast<int>(random() % COUNT);
        source[static_cast<size_t>(d)] = other_source(random, source[static_cast<size_t>(d)]);
        return d - 1;
    }
    void serve(const pollfd *p) {
        Bytes got = take(p);
        for (unsigned char c : got) {
            command += static_cast<char>(c);
            if (c != '\r')
                continue;
            unsigned level = 0, d = 0;
            std::string reply = ">";
            if (sscanf(command.c_str(), "@ X?%1x%x", &level, &d) == 2 && level == 0 && d >= 1 &&
                d <= COUNT) {
                char t[40];
                snprintf(t, sizeof t, "S:0%X,%X\r\n>", d, source[d]);
                reply = t;
            }
            queue(Bytes(reply.begin(), reply.end()));
            command.clear();
        }
    }
};

// An NVISION router NV3512 (device id 12) on a pty, 64 destinations on each of levels 1-4 and
// sources 1-64 a level. Every frame is 0xFF, DDID, DDAD (the level), SSID, SSAD, a count, the
// data and the low byte of the sum from DDID on; answers go from 0xF0 (address 1) to the
// router's id and level. A destination status request (0x51) is answered 0xD0, a status-change
// request (0x5A) 0xDA with sequence 0 and the level's changes since its last request (30 at
// most), a take (0x50) 0x04. A change waits for its level's next request.
struct NvisionPlayer : PtyLinePlayer {
    static constexpr int LEVELS = 4, PER_LEVEL = 64, COUNT = LEVELS * PER_LEVEL;
    std::vector<int> source;   // by display: level d / 64 + 1, destination d % 64 + 1
    std::vector<bool> changed; // by display, told in the next answer of its level
    Bytes rx;

    NvisionPlayer() : source(COUNT), changed(COUNT, false) {
        for (int d = 0; d < COUNT; d++)
            source[static_cast<size_t>(d)] = (d * 5) % PER_LEVEL + 1;
    }
    int displays() const { return COUNT; }
    int keys() const { return COUNT; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "nvision"; }
    // Input S<n> is source (n - 1) % 64 + 1 on level (n - 1) / 64 + 1.
    std::string expected(int display) const {
        return source_text("NV3512",
                           display / PER_LEVEL * PER_LEVEL + source[static_cast<size_t>(display)]);
    }
    void announce() {}
    int change(std::mt19937 &random) {
        int d = static_cast<int>(random() % COUNT);
        int old = source[static_cast<size_t>(d)];
        int s = 1 + static_cast<int>(random() % (PER_LEVEL - 1));
        source[static_cast<size_t>(d)] = s + (s >= old);
        changed[static_cast<size_t>(d)] = true;
        return d;
    }
    void reply(int level, const Bytes &data) {
        Bytes f = {0xFF,
                   0xF0,
                   1,
                   12,
                   static_cast<unsigned char>(level),
                   static_cast<unsigned char>(data.size())};
        f.insert(f.end(), data.begin(), data.end());
        unsigned sum = 0;
        for (size_t i = 1; i < f.size(); i++)
            sum += f[i];
        f.push_back(static_cast<unsigned char>(sum));
        queue(f);
    }
    void frame(const Bytes &f) {
        int level = f[2], n = f[5];
        if ((f[1] != 12 && f[1] != 0xFE) || n < 1 || level < 1 || level > LEVELS)
            return;
        const unsigned char *d = &f[6];
        int base = (level - 1) * PER_LEVEL;
        if (d[0] == 0x51 && n >= 3) {
            int dest = d[1] << 8 | d[2];
            int src =
                dest >= 1 && dest <= PER_LEVEL ? source[static_cast<size_t>(base + dest - 1)] : 0;
            reply(level,
                  {0xD0, static_cast<unsigned char>(src >> 8), static_cast<unsigned char>(src),
                   static_cast<unsigned char>(dest >> 8), static_cast<unsigned char>(dest)});
        } else if (d[0] == 0x5A) {
            Bytes data = {0xDA, 0, 0};
            for (int k = 0; k < PER_LEVEL && data[2] < 30; k++) {
                size_t at = static_cast<size_t>(base + k);
                if (!changed[at])
                    continue;
                changed[at] = false;
                data.insert(data.end(), {0, static_cast<unsigned char>(source[at]), 0,
                                         static_cast<unsigned char>(k + 1)});
                data[2]++;
            }
            reply(level, data);
        } else if (d[0] == 0x50) {
            reply(level, {0x04});
        }
    }
    void serve(const pollfd *p) {
        Bytes got = take(p);
        rx.insert(rx.end(), got.begin(), got.end());
        // Whole frames by their counts; bytes before a start byte are dropped.
        for (;;) {
            auto start = std::find(rx.begin(), rx.end(), 0xFF);
            rx.erase(rx.begin(), start);
            if (rx.size() < 7 || rx.size() < 7u + rx[5])
                break;
            size_t length = 7u + rx[5];
            frame(Bytes(rx.begin(), rx.begin() + static_cast<long>(length)));
            rx.erase(rx.begin(), rx.begin() + static_cast<long>(length));
        }
    }
};

// ---- Grass Valley routers: Encore over TCP, Indexed Native on a pty ----

// An SOH/EOT frame: SOH, the header, the text, the two's complement of the byte sum after SOH
// as two upper-case digits, EOT.
std::string gv_frame(const std::string &header, const std::string &text) {
    std::string body = header + text;
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char cs[3];
    snprintf(cs, sizeof cs, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    return "\x01" + body + cs + "\x04";
}

// An Encore router control system on 127.0.0.34:12345 (the reader's port is fixed), outputs
// ":001".. on level 1: "RC" is answered "RA", "BK" and "SB" "ER 00", "RD" "ER 00 RD", "QD" of a
// destination its status; a change is the "NY DS" notification the router sends of its own.
struct EncorePlayer {
    LineLink link;
    std::vector<int> source; // by output, from 1

    EncorePlayer() : source(ROUTER_OUTPUTS + 1) {
        link.listener = listen_loopback(SOCK_STREAM, 0x7F000022, 12345);
        for (int o = 1; o <= ROUTER_OUTPUTS; o++)
            source[static_cast<size_t>(o)] = 1 + (o * 5) % ROUTER_OUTPUTS;
    }

    bool ok() const { return link.listener >= 0; }
    int displays() const { return ROUTER_OUTPUTS; }
    int keys() const { return ROUTER_OUTPUTS; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "encoree"; }
    std::string expected(int display) const {
        return source_text("EC", source[static_cast<size_t>(key_of(display))]);
    }
    std::string status(int o) const {
        char t[64];
        snprintf(t, sizeof t, ":%03d\t1\t0\t0\t:%03d\t00000001\t0\t0", o,
                 source[static_cast<size_t>(o)]);
        return t;
    }
    void send_text(const std::string &text) const {
        link.write_all(gv_frame("R2a00000000FFFF", text));
    }
    // The reader subscribes and asks every destination itself.
    void announce() const {}
    int change(std::mt19937 &random) {
        int o = 1 + static_cast<int>(random() % ROUTER_OUTPUTS);
        source[static_cast<size_t>(o)] = other_source(random, source[static_cast<size_t>(o)]);
        send_text("NY\tDS\t" + status(o));
        return o;
    }
    void add_polls(std::vector<pollfd> &p) const { link.add_polls(p); }
    void serve(const pollfd *p) {
        link.serve(p, '\x04', [this](const std::string &m) {
            size_t soh = m.rfind('\x01');
            if (soh == std::string::npos || m.size() - soh < 18)
                return;
            std::string text = m.substr(soh + 16, m.size() - soh - 18);
            std::string cmd = text.substr(0, 2);
            int o = 0;
            if (cmd == "RC")
                send_text("RA\t");
            else if (cmd == "RD" || cmd == "BK" || cmd == "SB")
                send_text("ER\t00\t" + cmd + "\t");
            else if (sscanf(text.c_str(), "QD\t:%d", &o) == 1 && o >= 1 && o <= ROUTER_OUTPUTS)
                send_text("DQ\t" + status(o));
        });
    }
};

// A router of 32 destinations speaking Indexed Native on a pty, polled by the reader at its
// default 40 ms: every frame is acknowledged; "QJ" alone is answered with the status of every
// destination and "ER 00 QJ", "QJ <dest>" with its status, names requests with empty lists, any
// other request "ER 00"; a change shows in the answer to the next poll.
struct Sms7ndxPlayer : PtyLinePlayer {
    static constexpr int COUNT = 32;
    std::vector<int> source; // by destination 1-32
    std::string frame;

    Sms7ndxPlayer() : source(COUNT + 1) {
        for (int d = 1; d <= COUNT; d++)
            source[static_cast<size_t>(d)] = (d * 5) % ROUTER_OUTPUTS + 1;
    }
    int displays() const { return COUNT; }
    int keys() const { return COUNT; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "sms7ndx"; }
    std::string expected(int display) const {
        return source_text("R7", source[static_cast<size_t>(display) + 1]);
    }
    void announce() {}
    int change(std::mt19937 &random) {
        int d = 1 + static_cast<int>(random() % COUNT);
        source[static_cast<size_t>(d)] = other_source(random, source[static_cast<size_t>(d)]);
        return d - 1;
    }
    std::string status(int d) const {
        char t[64];
        snprintf(t, sizeof t, "JQ\t%04x\t1\t0\t0\t%04x\t00000001\t0\t0", d - 1,
                 source[static_cast<size_t>(d)] - 1);
        return gv_frame("N0", t);
    }
    void answer(const std::string &text) {
        std::string reply = "\x06";
        unsigned d = 0;
        if (text == "QJ\t") {
            for (int k = 1; k <= COUNT; k++)
                reply += status(k);
            reply += gv_frame("N0", "ER\t00\tQJ\t");
        } else if (sscanf(text.c_str(), "QJ\t%x", &d) == 1 && d < COUNT) {
            reply += status(static_cast<int>(d) + 1);
        } else if (text.compare(0, 6, "QN\tID\t") == 0) {
            reply += gv_frame("N0", "NQ\tD\t0\t");
        } else if (text.compare(0, 6, "QN\tIS\t") == 0) {
            reply += gv_frame("N0", "NQ\tS\t0\t");
        } else {
            reply += gv_frame("N0", "ER\t00\t" + text.substr(0, 2) + "\t");
        }
        queue(Bytes(reply.begin(), reply.end()));
    }
    void serve(const pollfd *p) {
        Bytes got = take(p);
        for (unsigned char c : got) {
            if (c == 0x01)
                frame = "\x01";
            else if (!frame.empty())
                frame += static_cast<char>(c);
            if (c != 0x04 || frame.size() < 6)
                continue;
            answer(frame.substr(3, frame.size() - 6));
            frame.clear();
        }
    }
};

// ---- Scoreboard and switcher tally feeds: Daktronics over UDP, For-A on a serial line ----

// A Daktronics football scoreboard sending UDP datagrams to the unit's virtual COM bridge:
// SOH, the 41 data bytes of the football layout's 14 fields, two hexadecimal digits of the
// data's 8-bit sum, EOT; its whole frame 10 times a second, as its game clock runs. Field f
// (from 1) is input F<f> of the records, the reader's short field name to it; every value
// fills its field's width, so that the label is the value. Display d shows field d mod 14 + 1.
// A change gives one field a new value in the next frame, at the frame pace.
struct DaktronicsPlayer {
    static constexpr std::array<int, 14> WIDTHS = {5, 10, 10, 2, 2, 1, 2, 1, 2, 1, 1, 2, 1, 1};
    static constexpr int FIELDS = static_cast<int>(WIDTHS.size()), COUNT = 64, FRAME_MS = 100;
    int fd = -1, port = 0;
    std::vector<std::string> value; // by field, from 1
    Clock::time_point last_frame{};
    int serial = 0;

    DaktronicsPlayer() : value(FIELDS + 1) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A port of loopback free now, for the unit's bridge to receive on.
        int probe = listen_loopback(SOCK_DGRAM);
        port = port_of(probe);
        close(probe);
        for (int f = 1; f <= FIELDS; f++)
            value[static_cast<size_t>(f)] = text(f, f);
    }
    ~DaktronicsPlayer() {
        if (fd >= 0)
            close(fd);
    }
    DaktronicsPlayer(const DaktronicsPlayer &) = delete;
    DaktronicsPlayer &operator=(const DaktronicsPlayer &) = delete;

    // The n-th value of field f: digits (letters for the team names) of the field's width.
    static std::string text(int f, int n) {
        int width = WIDTHS[static_cast<size_t>(f - 1)];
        std::string t;
        for (int k = 0, v = n; k < width; k++, v /= (f == 2 || f == 3) ? 26 : 10)
            t.insert(t.begin(),
                     static_cast<char>((f == 2 || f == 3) ? 'A' + v % 26 : '0' + v % 10));
        return t;
    }
    int displays() const { return COUNT; }
    int keys() const { return FIELDS; }
    int key_of(int display) const { return display % FIELDS + 1; }
    std::string config_args() const { return "dakinp " + std::to_string(port); }
    std::string expected(int display) const { return value[static_cast<size_t>(key_of(display))]; }
    void send_frame() {
        std::string data;
        for (int f = 1; f <= FIELDS; f++)
            data += value[static_cast<size_t>(f)];
        unsigned sum = 0;
        for (unsigned char c : data)
            sum += c;
        char check[3];
        snprintf(check, sizeof check, "%02X", sum & 0xFF);
        std::string frame = "\x01" + data + check + "\x04";
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        last_frame = Clock::now();
    }
    void announce() { send_frame(); }
    // Waits for the next frame's time, then sends the frame with the change.
    int change(std::mt19937 &random) {
        auto due = last_frame + std::chrono::milliseconds(FRAME_MS);
        while (Clock::now() < due)
            poll(nullptr, 0, 1);
        int f = 1 + static_cast<int>(random() % FIELDS);
        // A new text: a field of one digit comes back to its old one every tenth value.
        std::string old = value[static_cast<size_t>(f)];
        while (value[static_cast<size_t>(f)] == old)
            value[static_cast<size_t>(f)] = text(f, 1000 + ++serial);
        send_frame();
        return f;
    }
    void add_polls(std::vector<pollfd> &) const {}
    void serve(const pollfd *) {
        if (Clock::now() - last_frame >= std::chrono::milliseconds(FRAME_MS))
            send_frame();
    }
};

// A For-A switcher's tally on a serial line (logical port 3): frames 0xFF, the count of the
// bytes after it, 0x01, then 7 bits a byte of the 16 PGM sources (bits 0-15) and the 16 PST
// sources (bits 16-31), and one byte more the reader does not read. One source is on PGM at a
// time; a change puts another one there, in one frame. Display i (from 0) shows whether source
// i + 1 is on PGM.
struct ForAPlayer : PtyLinePlayer {
    static constexpr int SOURCES = 16;
    int pgm = 1;

    int displays() const { return SOURCES; }
    int keys() const { return SOURCES; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "forasw"; }
    std::string expected(int display) const { return key_of(display) == pgm ? "1" : "0"; }
    Bytes frame() const {
        Bytes f = {0xFF, 7, 0x01, 0, 0, 0, 0, 0, 0};
        int bit = pgm - 1;
        f[static_cast<size_t>(3 + bit / 7)] = static_cast<unsigned char>(1u << (bit % 7));
        return f;
    }
    void announce() { queue(frame()); }
    int change(std::mt19937 &random) {
        int s = 1 + static_cast<int>(random() % (SOURCES - 1));
        pgm = s + (s >= pgm);
        queue(frame());
        drain();
        return pgm;
    }
    void serve(const pollfd *p) { take(p); }
};

// A DD35 switcher's main on the MPK panel bus (logical port 3). A pty carries no break, so the
// line is marked as a terminal with break marking delivers it (a break FF 00 00, a data FF
// doubled) with that marking off on the player's side. Every message starts with a break: poll
// number, count N (0xFF a poll), N - 1 bytes, the checksum summing them all to 0. The player
// gives the unit's device A100 poll number 0x10, polls it every 100 ms as a main does, and
// keeps one of 16 sources lit in lamp bytes 0-1 of that device; a change moves the lamp in one
// message of both bytes. Display i (from 0) shows whether source i + 1 is on the bus.
struct Dd35Player : PtyLinePlayer {
    static constexpr int SOURCES = 16;
    static constexpr unsigned char POLL_NO = 0x10;
    int lit = 1;
    Clock::time_point last_poll = Clock::now();

    int displays() const { return SOURCES; }
    int keys() const { return SOURCES; }
    int key_of(int display) const { return display + 1; }
    std::string config_args() const { return "mpkdd35"; }
    std::string expected(int display) const { return key_of(display) == lit ? "1" : "0"; }
    void send(Bytes frame, bool message) {
        termios t = {};
        if (tcgetattr(slave, &t) == 0 && (t.c_iflag & PARMRK)) {
            t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
            tcsetattr(slave, TCSANOW, &t);
        }
        if (message) {
            frame.insert(frame.begin() + 1, static_cast<unsigned char>(frame.size()));
            unsigned sum = 0;
            for (unsigned char c : frame)
                sum += c;
            frame.push_back(static_cast<unsigned char>(-static_cast<int>(sum)));
        }
        Bytes marked = {0xFF, 0x00, 0x00};
        for (unsigned char c : frame) {
            marked.push_back(c);
            if (c == 0xFF)
                marked.push_back(0xFF);
        }
        queue(marked);
    }
    void lamps() {
        int bit = lit - 1;
        Bytes body = {POLL_NO, 0x44, 0, 2, 0, 0};
        body[static_cast<size_t>(4 + bit / 8)] = static_cast<unsigned char>(1u << (bit % 8));
        send(body, true);
    }
    void announce() {
        send({0xFF, 0x00, 0x00, 0x00, 0xA1, 0x00, POLL_NO}, true);
        send({POLL_NO, 0xFF}, false);
        lamps();
    }
    int change(std::mt19937 &random) {
        int s = 1 + static_cast<int>(random() % (SOURCES - 1));
        lit = s + (s >= lit);
        lamps();
        drain();
        return lit;
    }
    void serve(const pollfd *p) {
        take(p);
        if (Clock::now() - last_poll >= std::chrono::milliseconds(100)) {
            last_poll = Clock::now();
            send({POLL_NO, 0xFF}, false);
        }
    }
};

// A Philips Mars router of 16 buses (outputs 001-016, whole-bus, "O0001".. to the unit) on a pty,
// speaking Z-commands: "ZA" is answered "ZA", "ZZ" "ZX", a poll "ZWnnn" or a take "ZSnnnsss"
// "ZY" and the bus's status "ZRnnnsss1". With unasked set a change is one status reply sent at
// once, timed from its CR; otherwise the change waits for its bus's poll, which the reader makes
// one bus at a time with a pause after each, so a change may wait for a whole round.
struct BcsPlayer : PtyLinePlayer {
    static constexpr int BUSES = 16;
    bool unasked;
    std::vector<int> source; // by bus 1-16
    std::string command;

    explicit BcsPlayer(bool unasked_changes) : unasked(unasked_changes), source(BUSES + 1) {
        for (int b = 1; b <= BUSES; b++)
            source[static_cast<size_t>(b)] = (b * 7) % ROUTER_OUTPUTS + 1;
    }
    int displays() const { return BUSES; }
    int keys() const { return BUSES; }
    int key_of(int display) const { return display; }
    std::string config_args() const { return "bcs"; }
    std::string expected(int display) const {
        return source_text("BM", source[static_cast<size_t>(display) + 1]);
    }
    int change_ms() const { return unasked ? CHANGE_MS : 30000; }
    int changes() const { return unasked ? 200 : 20; }
    void announce() {}
    std::string status(int bus) const {
        char t[16];
        snprintf(t, sizeof t, "ZR%03d%03d1\r", bus, source[static_cast<size_t>(bus)]);
        return t;
    }
    int change(std::mt19937 &random) {
        int b = 1 + static_cast<int>(random() % BUSES);
        source[static_cast<size_t>(b)] = other_source(random, source[static_cast<size_t>(b)]);
        if (unasked) {
            std::string z = status(b);
            queue(Bytes(z.begin(), z.end()));
            drain();
        }
        return b - 1;
    }
    void serve(const pollfd *p) {
        for (unsigned char c : take(p)) {
            command += static_cast<char>(c);
            if (c != '\r')
                continue;
            std::string reply;
            int bus = 0, src = 0;
            if (command == "ZA\r")
                reply = "ZA\r";
            else if (command == "ZZ\r")
                reply = "ZX\r";
            else if (sscanf(command.c_str(), "ZW%3d", &bus) == 1 && bus >= 1 && bus <= BUSES)
                reply = "ZY\r" + status(bus);
            else if (sscanf(command.c_str(), "ZS%3d%3d", &bus, &src) == 2 && bus >= 1 &&
                     bus <= BUSES) {
                source[static_cast<size_t>(bus)] = src;
                reply = "ZY\r" + status(bus);
            }
            if (!reply.empty())
                queue(Bytes(reply.begin(), reply.end()));
            command.clear();
        }
    }
};

// ---- The road ----

// The displays' side: one UDP socket per named port, per_port displays each (PER_PORT unless
// the player says otherwise). With control, a display's text is told as "c", the tallies of
// the control word (its bits 0-5: right lamp, text, left lamp) in two hexadecimal digits and
// ":" before the text.
struct Displays {
    std::vector<int> udp;
    std::vector<std::string> shown; // each display's last text
    int per_port = PER_PORT;
    bool control = false;

    explicit Displays(int count, int per = PER_PORT, bool with_control = false)
        : shown(static_cast<size_t>(count)), per_port(per), control(with_control) {
        for (int p = 0; p < (count + per_port - 1) / per_port; p++)
            udp.push_back(listen_loopback(SOCK_DGRAM));
    }
    ~Displays() {
        for (int fd : udp)
            close(fd);
    }
    Displays(const Displays &) = delete;
    Displays &operator=(const Displays &) = delete;

    std::string ports() const {
        std::string s;
        for (int fd : udp)
            s += (s.empty() ? "" : ",") + std::to_string(port_of(fd));
        return s;
    }
    void add_polls(std::vector<pollfd> &p) const {
        for (int fd : udp)
            p.push_back({fd, POLLIN, 0});
    }
    // Reads the sockets from their poll entries; seen(display, text) for each message.
    template <class F> void read(const pollfd *p, F &seen) {
        for (size_t port = 0; port < udp.size(); port++) {
            if (!(p[port].revents & POLLIN))
                continue;
            static unsigned char b[65536];
            for (ssize_t n; (n = recv(udp[port], b, sizeof b, MSG_DONTWAIT)) > 0;) {
                // PBC, VER, FLAGS, SCREEN, then INDEX, CONTROL, LENGTH and text per message.
                size_t end =
                    std::min(static_cast<size_t>(n), static_cast<size_t>(2 + (b[0] | b[1] << 8)));
                for (size_t at = 6; at + 6 <= end;) {
                    int index = b[at] | b[at + 1] << 8;
                    int tallies = b[at + 2] & 0x3F; // bits 6-7 are the brightness
                    size_t length = static_cast<size_t>(b[at + 4] | b[at + 5] << 8);
                    at += 6;
                    length = std::min(length, end - at);
                    int d = static_cast<int>(port) * per_port + index - 1;
                    std::string text(reinterpret_cast<char *>(b + at), length);
                    if (control) {
                        char head[8];
                        snprintf(head, sizeof head, "c%02x:", tallies);
                        text = head + text;
                    }
                    if (index >= 1 && index <= per_port && d < static_cast<int>(shown.size()))
                        seen(d, text);
                    at += length;
                }
            }
        }
    }
};

// One serial line of display units as the units read it: text with %{n}X sequences (%% a
// percent sign). The identity (%{n}U and n serial digits, then %{id}N) ties a unit id to its
// serial number; %{id}D addresses a unit, %{mask}S selects lines, and %Z closes the message:
// message() then gives the addressed unit's id and what line 1 was written. Ten ESC bytes of a
// direct text are text to it, which the road never sends.
struct KoqLineReader {
    enum class Seq { none, start, number } seq = Seq::none;
    bool minus = false;
    long number = 0;
    bool has_number = false;
    int id = -1, selected = 0, serial_left = 0;
    std::string serial, line1;
    std::vector<std::pair<std::string, int>> identities; // (serial, id) as they come

    void text(char c) {
        if (serial_left > 0) {
            serial += c;
            serial_left--;
        } else if (selected & 1) {
            line1 += c;
        }
    }
    // 1 when a message to one unit has closed.
    int byte(unsigned char c) {
        if (seq == Seq::none) {
            if (c == '%') {
                seq = Seq::start;
                minus = has_number = false;
                number = 0;
            } else {
                text(static_cast<char>(c));
            }
            return 0;
        }
        if (seq == Seq::start && c == '%') {
            seq = Seq::none;
            text('%');
            return 0;
        }
        if (seq == Seq::start && c == '-') {
            minus = true;
            seq = Seq::number;
            return 0;
        }
        if (c >= '0' && c <= '9') {
            number = std::min(number * 10 + (c - '0'), 1000000L);
            has_number = true;
            seq = Seq::number;
            return 0;
        }
        seq = Seq::none;
        int n = has_number && !minus ? static_cast<int>(number) : -1;
        switch (c) {
        case 'D':
            id = has_number ? n : -1;
            line1.clear();
            selected = 0;
            break;
        case 'S':
            selected = n < 0 ? 0 : n;
            break;
        case 'U':
            serial.clear();
            serial_left = n < 0 ? 0 : n;
            break;
        case 'N':
            if (n > 0 && !serial.empty()) {
                identities.emplace_back(serial, n);
                serial.clear();
            }
            break;
        case 'Z':
            selected = 0;
            return id > 0 ? 1 : 0;
        default:
            break;
        }
        return 0;
    }
};

// The displays' side of serial display units: a pty per logical port, its slave linked at the
// port's device path under the unit's root, PER_PORT units each. Unit d has serial number
// 100000 + d (bench/road_config.py's "koq" form); a message is given to the display whose
// identity the line has carried for its id.
struct KoqLines {
    // Logical ports 4-7 and their device paths.
    static constexpr const char *DEVICES[] = {"ttyXR7", "ttyXR6", "ttyXR5", "ttyXR4"};
    struct Line {
        int master = -1, slave = -1;
        std::string link;
        KoqLineReader reader;
        std::vector<int> display_of_id;
    };
    std::vector<Line> lines;
    std::vector<std::string> shown;

    explicit KoqLines(int count) : lines(std::size(DEVICES)), shown(static_cast<size_t>(count)) {
        for (Line &l : lines) {
            if (openpty(&l.master, &l.slave, nullptr, nullptr, nullptr) != 0) {
                l.master = l.slave = -1;
                continue;
            }
            // The slave stays open, raw, so the line neither echoes nor hangs up between the
            // unit's opens.
            termios t = {};
            tcgetattr(l.slave, &t);
            cfmakeraw(&t);
            tcsetattr(l.slave, TCSANOW, &t);
            fcntl(l.master, F_SETFL, fcntl(l.master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~KoqLines() {
        for (Line &l : lines) {
            if (!l.link.empty())
                unlink(l.link.c_str());
            if (l.master >= 0)
                close(l.master);
            if (l.slave >= 0)
                close(l.slave);
        }
    }
    KoqLines(const KoqLines &) = delete;
    KoqLines &operator=(const KoqLines &) = delete;

    std::string ports() const { return ""; }
    bool attach(const std::string &root) {
        mkdir((root + "/dev").c_str(), 0755);
        for (size_t i = 0; i < lines.size(); i++) {
            Line &l = lines[i];
            char name[128] = "";
            if (l.slave < 0 || ttyname_r(l.slave, name, sizeof name) != 0)
                return false;
            l.link = root + "/dev/" + DEVICES[i];
            unlink(l.link.c_str());
            if (symlink(name, l.link.c_str()) != 0)
                return false;
        }
        return true;
    }
    void add_polls(std::vector<pollfd> &p) const {
        for (const Line &l : lines)
            p.push_back({l.master, POLLIN, 0});
    }
    template <class F> void read(const pollfd *p, F &seen) {
        for (size_t port = 0; port < lines.size(); port++) {
            if (!(p[port].revents & POLLIN))
                continue;
            Line &l = lines[port];
            unsigned char b[4096];
            for (ssize_t n; (n = ::read(l.master, b, sizeof b)) > 0;)
                for (ssize_t k = 0; k < n; k++) {
                    int closed = l.reader.byte(b[k]);
                    for (const auto &[serial, id] : l.reader.identities) {
                        int d = atoi(serial.c_str()) - 100000;
                        if (id < 1 || id > 8191 || d / PER_PORT != static_cast<int>(port) ||
                            d >= static_cast<int>(shown.size()))
                            continue;
                        if (l.display_of_id.size() <= static_cast<size_t>(id))
                            l.display_of_id.resize(static_cast<size_t>(id) + 1, -1);
                        l.display_of_id[static_cast<size_t>(id)] = d;
                    }
                    l.reader.identities.clear();
                    size_t id = static_cast<size_t>(l.reader.id);
                    if (closed && id < l.display_of_id.size() && l.display_of_id[id] >= 0)
                        seen(l.display_of_id[id], l.reader.line1);
                }
        }
    }
};

// The displays' side of Avenue channels: one pty at logical port 3's device path, the slave
// linked under the unit's root, read as the chassis read the link. A frame is its length (two
// bytes, the whole frame), its type, for type 2 the chassis id, then the payload and the low
// byte of minus the sum of all before it. Chassis 1-4 answer at once: a sync (type 1) with its
// answer, a chassis request as present, a module request of slots 1-10 as present, a control
// value set or read with the value, a text (0x0028: slot, channel, text, 0) with 0x0029, a
// text read with the stored text. Display d is chassis d / 50 + 1, slot d % 50 / 5 + 1,
// channel d % 5 + 1; a text frame is what it shows.
struct AvenueLines {
    static constexpr int CHASSIS = 4, SLOTS = 10, CHANNELS = 5;
    int master = -1, slave = -1;
    std::string link;
    Bytes rx;
    std::vector<std::string> shown, stored;
    std::vector<std::array<int, 32>> value; // by display, the control values
    long writes = 0;                        // text frames, for writes_per_s
    int selected = 0;                       // the channel the last select chose, from 0

    explicit AvenueLines(int count)
        : shown(static_cast<size_t>(count)), stored(CHASSIS * SLOTS * CHANNELS),
          value(CHASSIS * SLOTS * CHANNELS) {
        for (auto &v : value)
            v.fill(0);
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            master = slave = -1;
            return;
        }
        termios t = {};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~AvenueLines() {
        if (!link.empty())
            unlink(link.c_str());
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
    AvenueLines(const AvenueLines &) = delete;
    AvenueLines &operator=(const AvenueLines &) = delete;

    std::string ports() const { return ""; }
    bool attach(const std::string &root) {
        char name[128] = "";
        if (slave < 0 || ttyname_r(slave, name, sizeof name) != 0)
            return false;
        mkdir((root + "/dev").c_str(), 0755);
        link = root + "/dev/ttyXR8";
        unlink(link.c_str());
        return symlink(name, link.c_str()) == 0;
    }
    void add_polls(std::vector<pollfd> &p) const { p.push_back({master, POLLIN, 0}); }
    void answer(int type, int id, const Bytes &payload) {
        Bytes f = {0, 0, static_cast<unsigned char>(type)};
        if (type == 2)
            f.insert(f.end(),
                     {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)});
        f.insert(f.end(), payload.begin(), payload.end());
        size_t n = f.size() + 1;
        f[0] = static_cast<unsigned char>(n >> 8);
        f[1] = static_cast<unsigned char>(n);
        unsigned sum = 0;
        for (unsigned char c : f)
            sum += c;
        f.push_back(static_cast<unsigned char>(-sum));
        // The line is fast enough for every answer: a short write is retried until it goes.
        for (size_t at = 0; at < f.size();) {
            ssize_t w = write(master, f.data() + at, f.size() - at);
            if (w > 0)
                at += static_cast<size_t>(w);
            else
                usleep(100);
        }
    }
    template <class F> void frame(const Bytes &f, F &seen) {
        if (f[2] == 1) {
            answer(1, 0, {0x02});
            return;
        }
        if (f.size() < 8)
            return;
        int id = f[3] << 8 | f[4], cmd = f[5] << 8 | f[6];
        const unsigned char *d = f.data() + 7;
        size_t data = f.size() - 8;
        if (id < 1 || id > CHASSIS) {
            if (cmd == 0x0001)
                answer(2, id, {0x00, 0x03});
            return;
        }
        int slot = data >= 1 ? d[0] : 0;
        if (cmd == 0x0001) {
            answer(2, id, {0x00, 0x02});
            return;
        }
        if (slot < 1 || slot > SLOTS) {
            answer(2, id, {0x00, 0x06, static_cast<unsigned char>(slot)});
            return;
        }
        size_t base = static_cast<size_t>(((id - 1) * SLOTS + slot - 1) * CHANNELS);
        switch (cmd) {
        case 0x0004:
            answer(2, id, {0x00, 0x05, static_cast<unsigned char>(slot)});
            break;
        case 0x0014:
        case 0x0016: {
            int par = data >= 2 ? d[1] % 32 : 0;
            if (cmd == 0x0016 && data >= 4) {
                int v = d[2] << 8 | d[3];
                if (par == 0)
                    selected = (v - 1 + CHANNELS) % CHANNELS;
                else
                    value[base + static_cast<size_t>(selected)][static_cast<size_t>(par)] = v;
            }
            int v = par == 0
                        ? selected + 1
                        : value[base + static_cast<size_t>(selected)][static_cast<size_t>(par)];
            answer(2, id,
                   {0x00, 0x15, static_cast<unsigned char>(slot), static_cast<unsigned char>(par),
                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
            break;
        }
        case 0x0028: {
            int ch = data >= 2 ? d[1] : 0;
            if (ch < 1 || ch > CHANNELS)
                break;
            std::string text(reinterpret_cast<const char *>(d + 2),
                             strnlen(reinterpret_cast<const char *>(d + 2), data - 2));
            size_t at = base + static_cast<size_t>(ch - 1);
            stored[at] = text;
            writes++;
            answer(2, id, {0x00, 0x29});
            if (at < shown.size())
                seen(static_cast<int>(at), text);
            break;
        }
        case 0x0026: {
            int ch = data >= 2 ? d[1] : 0;
            if (ch < 1 || ch > CHANNELS)
                break;
            Bytes p = {0x00, 0x27, static_cast<unsigned char>(slot),
                       static_cast<unsigned char>(ch)};
            for (char c : stored[base + static_cast<size_t>(ch - 1)])
                p.push_back(static_cast<unsigned char>(c));
            p.push_back(0);
            answer(2, id, p);
            break;
        }
        default:
            break;
        }
    }
    template <class F> void read(const pollfd *p, F &seen) {
        if (!(p[0].revents & POLLIN))
            return;
        unsigned char b[4096];
        for (ssize_t n; (n = ::read(master, b, sizeof b)) > 0;)
            rx.insert(rx.end(), b, b + n);
        for (;;) {
            if (rx.size() < 2)
                break;
            size_t want = static_cast<size_t>(rx[0] << 8 | rx[1]);
            if (want < 5 || want > 133) {
                rx.erase(rx.begin()); // out of step: find the next frame's start
                continue;
            }
            if (rx.size() < want)
                break;
            Bytes f(rx.begin(), rx.begin() + static_cast<long>(want));
            rx.erase(rx.begin(), rx.begin() + static_cast<long>(want));
            frame(f, seen);
        }
    }
};

// Ptys of serial multiviewers, 16 windows each, the slaves linked at the ports' device paths
// under the unit's root: one line at logical port 3, or four at logical ports 4-7. Window d is
// window d % 16 + 1 of the default layout on line d / 16.
struct MultiviewerLines {
    static constexpr int WINDOWS = 16;
    struct Line {
        int master = -1, slave = -1;
        std::string link, rx;
        bool in_frame = false;
    };
    std::vector<Line> lines;
    std::vector<std::string> shown;

    explicit MultiviewerLines(int count)
        : lines(static_cast<size_t>((count + WINDOWS - 1) / WINDOWS)),
          shown(static_cast<size_t>(count)) {
        for (Line &l : lines) {
            if (openpty(&l.master, &l.slave, nullptr, nullptr, nullptr) != 0) {
                l.master = l.slave = -1;
                continue;
            }
            termios t = {};
            tcgetattr(l.slave, &t);
            cfmakeraw(&t);
            tcsetattr(l.slave, TCSANOW, &t);
            fcntl(l.master, F_SETFL, fcntl(l.master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~MultiviewerLines() {
        for (Line &l : lines) {
            if (!l.link.empty())
                unlink(l.link.c_str());
            if (l.master >= 0)
                close(l.master);
            if (l.slave >= 0)
                close(l.slave);
        }
    }
    MultiviewerLines(const MultiviewerLines &) = delete;
    MultiviewerLines &operator=(const MultiviewerLines &) = delete;

    std::string ports() const { return lines.size() == 1 ? "3" : "4567"; }
    bool attach(const std::string &root) {
        static constexpr const char *ONE[] = {"ttyXR8"};
        static constexpr const char *FOUR[] = {"ttyXR7", "ttyXR6", "ttyXR5", "ttyXR4"};
        mkdir((root + "/dev").c_str(), 0755);
        for (size_t i = 0; i < lines.size() && i < 4; i++) {
            Line &l = lines[i];
            char name[128] = "";
            if (l.slave < 0 || ttyname_r(l.slave, name, sizeof name) != 0)
                return false;
            l.link = root + "/dev/" + (lines.size() == 1 ? ONE[0] : FOUR[i]);
            unlink(l.link.c_str());
            if (symlink(name, l.link.c_str()) != 0)
                return false;
        }
        return lines.size() == 1 || lines.size() == 4;
    }
    void add_polls(std::vector<pollfd> &p) const {
        for (const Line &l : lines)
            p.push_back({l.master, POLLIN, 0});
    }
    static void answer(const Line &l, const char *text, size_t n) {
        for (size_t at = 0; at < n;) {
            ssize_t w = write(l.master, text + at, n - at);
            if (w > 0)
                at += static_cast<size_t>(w);
            else
                usleep(100);
        }
    }
    // Window w (1 to 16) of line port shows text.
    template <class F> void show(size_t port, int w, const std::string &text, F &seen) {
        int d = static_cast<int>(port) * WINDOWS + w - 1;
        if (w >= 1 && w <= WINDOWS && d < static_cast<int>(shown.size()))
            seen(d, text);
    }
};

// The multiviewer's side of Kaleido windows: a frame is STX, the text, two hexadecimal checksum
// characters and 0x04; SYN is one byte. Every frame and sync is answered ACK at once. A window's
// SX command ("SXWn \"text\" ") is what it shows.
struct KaleidoLines : MultiviewerLines {
    using MultiviewerLines::MultiviewerLines;
    template <class F> void read(const pollfd *p, F &seen) {
        for (size_t port = 0; port < lines.size(); port++) {
            if (!(p[port].revents & POLLIN))
                continue;
            Line &l = lines[port];
            char b[4096];
            for (ssize_t n; (n = ::read(l.master, b, sizeof b)) > 0;) {
                for (ssize_t i = 0; i < n; i++) {
                    char c = b[i];
                    if (!l.in_frame) {
                        if (c == 0x16)
                            answer(l, "\x06", 1);
                        else if (c == 0x02) {
                            l.in_frame = true;
                            l.rx.clear();
                        }
                    } else if (c == 0x04) {
                        l.in_frame = false;
                        answer(l, "\x06", 1);
                        // "SXWn \"text\" " less its checksum characters.
                        std::string &rx = l.rx;
                        if (rx.size() > 2)
                            rx.resize(rx.size() - 2);
                        int window = 0;
                        size_t open = rx.find('"'), close_at = rx.rfind('"');
                        if (rx.rfind("SXW", 0) == 0 && open != std::string::npos &&
                            close_at > open && sscanf(rx.c_str() + 3, "%d", &window) == 1)
                            show(port, window, rx.substr(open + 1, close_at - open - 1), seen);
                    } else {
                        l.rx += c;
                    }
                }
            }
        }
    }
};

// The multiviewer's side of Zandar windows: commands ended by CR, each answered "\r\n>" at once.
// A window shows the text of its "PIP_TXT_SET n text fg bg" (quoted when it holds a space);
// "PIP_TEXT_OFF n" shows nothing.
struct ZandarLines : MultiviewerLines {
    using MultiviewerLines::MultiviewerLines;
    template <class F> void read(const pollfd *p, F &seen) {
        for (size_t port = 0; port < lines.size(); port++) {
            if (!(p[port].revents & POLLIN))
                continue;
            Line &l = lines[port];
            char b[4096];
            for (ssize_t n; (n = ::read(l.master, b, sizeof b)) > 0;) {
                for (ssize_t i = 0; i < n; i++) {
                    if (b[i] != '\r') {
                        l.rx += b[i];
                        continue;
                    }
                    answer(l, "\r\n>", 3);
                    command(port, l.rx, seen);
                    l.rx.clear();
                }
            }
        }
    }
    template <class F> void command(size_t port, const std::string &c, F &seen) {
        int window = 0, used = 0;
        if (sscanf(c.c_str(), "PIP_TEXT_OFF %d", &window) == 1) {
            show(port, window, "", seen);
            return;
        }
        if (sscanf(c.c_str(), "PIP_TXT_SET %d %n", &window, &used) != 1 || used == 0)
            return;
        std::string rest = c.substr(static_cast<size_t>(used));
        std::string text;
        if (!rest.empty() && rest[0] == '\'') {
            size_t close_at = rest.find('\'', 1);
            if (close_at == std::string::npos)
                return;
            text = rest.substr(1, close_at - 1);
        } else {
            text = rest.substr(0, rest.find(' '));
        }
        show(port, window, text, seen);
    }
};

// The displays' side of networked display units or multiviewers: PORTS ports of UNITS units
// (endpoints), unit k (port k / UNITS) a TCP listener at 127.0.1.(k + 1) that the unit connects
// to, read as the units read the escape protocol; display d is the frame or window of id d + 1
// on port d / WINDOWS. A frame shows a text once every unit of its port has read it, so a
// change is timed to the last of them.
template <int PORTS, int UNITS, int WINDOWS> struct NetUnits {
    struct Unit {
        int listener = -1, client = -1;
        KoqLineReader reader;
        std::vector<std::string> shown; // by display, what this unit last read
    };
    std::vector<Unit> units;
    std::vector<std::string> shown;

    explicit NetUnits(int count) : units(PORTS * UNITS), shown(static_cast<size_t>(count)) {
        for (size_t k = 0; k < units.size(); k++) {
            // The units of a port listen on one TCP port, as the port sends to one.
            units[k].listener =
                listen_loopback(SOCK_STREAM, 0x7F000101 + static_cast<uint32_t>(k),
                                k % UNITS ? port_of(units[k - k % UNITS].listener) : 0);
            units[k].shown.resize(static_cast<size_t>(count));
        }
    }
    ~NetUnits() {
        for (Unit &u : units) {
            close(u.listener);
            if (u.client >= 0)
                close(u.client);
        }
    }
    NetUnits(const NetUnits &) = delete;
    NetUnits &operator=(const NetUnits &) = delete;

    std::string ports() const {
        std::string s;
        for (const Unit &u : units)
            s += (s.empty() ? "" : ",") + std::to_string(port_of(u.listener));
        return s;
    }
    void add_polls(std::vector<pollfd> &p) const {
        for (const Unit &u : units) {
            p.push_back({u.listener, POLLIN, 0});
            p.push_back({u.client, POLLIN, 0});
        }
    }
    template <class F> void read(const pollfd *p, F &seen) {
        for (size_t k = 0; k < units.size(); k++) {
            Unit &u = units[k];
            if (p[2 * k].revents & POLLIN) {
                int c = accept4(u.listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    if (u.client >= 0)
                        close(u.client);
                    u.client = c;
                    u.reader = KoqLineReader();
                }
            }
            if (u.client < 0 || !(p[2 * k + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            unsigned char b[4096];
            ssize_t n;
            while ((n = recv(u.client, b, sizeof b, MSG_DONTWAIT)) > 0)
                for (ssize_t i = 0; i < n; i++) {
                    if (!u.reader.byte(b[i]))
                        continue;
                    int d = u.reader.id - 1;
                    if (d < 0 || d >= static_cast<int>(shown.size()) ||
                        d / WINDOWS != static_cast<int>(k) / UNITS)
                        continue;
                    const std::string &text = u.reader.line1;
                    u.shown[static_cast<size_t>(d)] = text;
                    bool everywhere = true;
                    for (size_t j = k - k % UNITS; j < k - k % UNITS + UNITS; j++)
                        everywhere = everywhere && units[j].shown[static_cast<size_t>(d)] == text;
                    if (everywhere)
                        seen(d, text);
                }
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                close(u.client);
                u.client = -1;
            }
        }
    }
};

// The logging host of 64 tally loggers: a TCP listener on loopback that takes the loggers'
// connection and reads their lines ("yyyy-mm-dd hh:mm:ss.hh" TAB text CR LF, behind interval
// marks and the greeting). The logged text is the source's name; the logger player gives each
// output sources of its own (source s only ever on output s mod 64), so the text names its
// logger.
struct LoggerLines {
    static constexpr int COUNT = 64;
    int listener = -1, client = -1;
    std::string rx;
    std::vector<std::string> shown;
    long writes = 0; // lines taken, for writes_per_s

    explicit LoggerLines(int count) : shown(static_cast<size_t>(count)) {
        listener = listen_loopback(SOCK_STREAM);
    }
    ~LoggerLines() {
        if (client >= 0)
            close(client);
        if (listener >= 0)
            close(listener);
    }
    LoggerLines(const LoggerLines &) = delete;
    LoggerLines &operator=(const LoggerLines &) = delete;

    std::string ports() const { return std::to_string(port_of(listener)); }
    void add_polls(std::vector<pollfd> &p) const {
        p.push_back({listener, POLLIN, 0});
        p.push_back({client, POLLIN, 0});
    }
    template <class F> void read(const pollfd *p, F &seen) {
        if (p[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (client >= 0)
                    close(client);
                client = c;
                rx.clear();
            }
        }
        if (client < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char b[65536];
        ssize_t n = recv(client, b, sizeof b, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            close(client);
            client = -1;
            return;
        }
        if (n > 0)
            rx.append(b, static_cast<size_t>(n));
        for (size_t end; (end = rx.find("\r\n")) != std::string::npos;) {
            std::string line = rx.substr(0, end);
            rx.erase(0, end + 2);
            size_t tab = line.find('\t');
            if (tab == std::string::npos)
                continue; // the greeting or an interval mark
            std::string text = line.substr(tab + 1);
            writes++;
            if (text.size() == 10 && text.compare(0, 6, "R01::S") == 0) {
                int d = atoi(text.c_str() + 6) % COUNT;
                if (d < static_cast<int>(shown.size()))
                    seen(d, text);
            }
        }
    }
};

// The multiviewers' side of Kaleido XML: 16 Alto modules, each a TCP listener at its own
// loopback address on the fixed port 13000, cutting what the node sends at CR (a LF after it
// dropped). Every element is answered <ack/> CR LF at once, the <openID> among them. A UMD's
// "<setKDynamicText>set address=\"a\" text=\"t\"</setKDynamicText>" is what UMD a of the module
// shows, its text read back from its entity references.
struct KaleidoXmlLines {
    static constexpr int NODES = 16, UMDS = 64;
    struct Node {
        int listener = -1, client = -1;
        std::string rx;
    };
    std::vector<Node> nodes;
    std::vector<std::string> shown;

    explicit KaleidoXmlLines(int count) : nodes(NODES), shown(static_cast<size_t>(count)) {
        for (size_t k = 0; k < nodes.size(); k++)
            nodes[k].listener =
                listen_loopback(SOCK_STREAM, 0x7F000201 + static_cast<uint32_t>(k), 13000);
    }
    ~KaleidoXmlLines() {
        for (Node &n : nodes) {
            if (n.listener >= 0)
                close(n.listener);
            if (n.client >= 0)
                close(n.client);
        }
    }
    KaleidoXmlLines(const KaleidoXmlLines &) = delete;
    KaleidoXmlLines &operator=(const KaleidoXmlLines &) = delete;

    std::string ports() const { return ""; } // the port is fixed
    void add_polls(std::vector<pollfd> &p) const {
        for (const Node &n : nodes) {
            p.push_back({n.listener, POLLIN, 0});
            p.push_back({n.client, POLLIN, 0});
        }
    }
    static std::string attribute(const std::string &element, const char *name) {
        std::string key = std::string(name) + "=\"";
        size_t at = element.find(key);
        if (at == std::string::npos)
            return "";
        at += key.size();
        size_t end = element.find('"', at);
        std::string raw = element.substr(at, end == std::string::npos ? end : end - at), text;
        static const std::pair<const char *, char> refs[] = {
            {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
        for (size_t i = 0; i < raw.size(); i++) {
            bool replaced = false;
            for (const auto &[ref, c] : refs)
                if (raw.compare(i, strlen(ref), ref) == 0) {
                    text += c;
                    i += strlen(ref) - 1;
                    replaced = true;
                    break;
                }
            if (!replaced)
                text += raw[i];
        }
        return text;
    }
    template <class F> void read(const pollfd *p, F &seen) {
        for (size_t k = 0; k < nodes.size(); k++) {
            Node &n = nodes[k];
            if (p[2 * k].revents & POLLIN) {
                int c = accept4(n.listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    if (n.client >= 0)
                        close(n.client);
                    n.client = c;
                    n.rx.clear();
                }
            }
            if (n.client < 0 || !(p[2 * k + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char b[65536];
            ssize_t got = recv(n.client, b, sizeof b, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                close(n.client);
                n.client = -1;
                continue;
            }
            if (got > 0)
                n.rx.append(b, static_cast<size_t>(got));
            std::string acks;
            for (size_t end; (end = n.rx.find('\r')) != std::string::npos;) {
                std::string element = n.rx.substr(0, end);
                n.rx.erase(0, end + 1);
                if (!element.empty() && element[0] == '\n')
                    element.erase(0, 1);
                if (element.empty())
                    continue;
                acks += "<ack/>\r\n";
                if (element.rfind("<setKDynamicText>", 0) != 0)
                    continue;
                int a = atoi(attribute(element, "address").c_str());
                int d = static_cast<int>(k) * UMDS + a - 1;
                if (a >= 1 && a <= UMDS && d < static_cast<int>(shown.size()))
                    seen(d, attribute(element, "text"));
            }
            if (!acks.empty() && send(n.client, acks.data(), acks.size(), MSG_DONTWAIT) < 0 &&
                errno != EAGAIN) {
                close(n.client);
                n.client = -1;
            }
        }
    }
};

// Serves the player and reads the displays for up to ms; calls seen(display, text) for each
// display message received.
// The XUN-16 side: 4 chassis, each a TCP listener at 127.0.4.(k + 1) on the fixed port 10001
// (the unit's remote terminal takes 127.0.0.1 only), cutting what the unit sends at ETX and
// answering every message 06 NUL ETX at once. A type 02 message of frame "frame.Fff.1" (the
// frame device "MVk::Fff.1") is what frame ff - 1 of chassis k shows: the value of its
// parameter.message block after "perm=0 value=".
struct Xun16Lines {
    static constexpr int CHASSIS = 4, FRAMES = 64;
    struct Chassis {
        int listener = -1, client = -1;
        std::string rx;
    };
    std::vector<Chassis> chassis;
    std::vector<std::string> shown;

    explicit Xun16Lines(int count) : chassis(CHASSIS), shown(static_cast<size_t>(count)) {
        for (size_t k = 0; k < chassis.size(); k++)
            chassis[k].listener =
                listen_loopback(SOCK_STREAM, 0x7F000401 + static_cast<uint32_t>(k), 10001);
    }
    ~Xun16Lines() {
        for (Chassis &c : chassis) {
            if (c.listener >= 0)
                close(c.listener);
            if (c.client >= 0)
                close(c.client);
        }
    }
    Xun16Lines(const Xun16Lines &) = delete;
    Xun16Lines &operator=(const Xun16Lines &) = delete;

    std::string ports() const { return ""; } // the port is fixed
    void add_polls(std::vector<pollfd> &p) const {
        for (const Chassis &c : chassis) {
            p.push_back({c.listener, POLLIN, 0});
            p.push_back({c.client, POLLIN, 0});
        }
    }
    template <class F> void read(const pollfd *p, F &seen) {
        for (size_t k = 0; k < chassis.size(); k++) {
            Chassis &c = chassis[k];
            if (p[2 * k].revents & POLLIN) {
                int fd = accept4(c.listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    if (c.client >= 0)
                        close(c.client);
                    c.client = fd;
                    c.rx.clear();
                }
            }
            if (c.client < 0 || !(p[2 * k + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char b[65536];
            ssize_t got = recv(c.client, b, sizeof b, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                close(c.client);
                c.client = -1;
                continue;
            }
            if (got > 0)
                c.rx.append(b, static_cast<size_t>(got));
            std::string acks;
            for (size_t end; (end = c.rx.find('\3')) != std::string::npos;) {
                std::string message = c.rx.substr(0, end);
                c.rx.erase(0, end + 1);
                acks.append("06\0\3", 4);
                std::vector<std::string> fields;
                for (size_t at = 0; at < message.size();) {
                    size_t nul = message.find('\0', at);
                    if (nul == std::string::npos)
                        nul = message.size();
                    fields.push_back(message.substr(at, nul - at));
                    at = nul + 1;
                }
                if (fields.size() < 7 || fields[0] != "02" || fields[3].rfind("frame.F", 0) != 0)
                    continue;
                int f = atoi(fields[3].c_str() + 7);
                int d = static_cast<int>(k) * FRAMES + f - 1;
                const std::string value = "perm=0 value=";
                for (size_t i = 5; i + 1 < fields.size(); i += 2)
                    if (fields[i] == "parameter.message" && fields[i + 1].rfind(value, 0) == 0 &&
                        f >= 1 && f <= FRAMES && d < static_cast<int>(shown.size()))
                        seen(d, fields[i + 1].substr(value.size()));
            }
            if (!acks.empty() && send(c.client, acks.data(), acks.size(), MSG_DONTWAIT) < 0 &&
                errno != EAGAIN) {
                close(c.client);
                c.client = -1;
            }
        }
    }
};

template <class Player, class Lines, class F>
void run_for(Player &player, Lines &displays, int ms, F seen) {
    std::vector<pollfd> p;
    player.add_polls(p);
    size_t first = p.size();
    displays.add_polls(p);
    if (poll(p.data(), p.size(), ms) <= 0)
        return;
    player.serve(p.data());
    displays.read(p.data() + first, seen);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The CPU time all threads of process pid have taken, in ms (the scheduler's own count, to
// the nanosecond, unlike the clock ticks of /proc/pid/stat); 0 when it cannot be read.
double process_cpu_ms(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    double ns = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        FILE *f = fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
        if (!f)
            continue;
        unsigned long long on_cpu = 0;
        if (fscanf(f, "%llu", &on_cpu) == 1)
            ns += static_cast<double>(on_cpu);
        fclose(f);
    }
    closedir(dir);
    return ns / 1e6;
}

// The resident set of process pid in MB; 0 when it cannot be read.
double process_rss_mb(pid_t pid) {
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    double kb = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %lf kB", &kb) == 1)
            break;
    fclose(f);
    return kb / 1024;
}

// The road's floor: a relay written here that forwards each datagram unchanged, from a sender
// to a receiver on the same loopback, timed as the unit's changes are. A change of the unit
// cannot come faster than this. It runs beside the unit's paced changes, one datagram half a
// pace after each change, so that it meets the same load of the machine as they do: measured
// after them, its p99 moved seven-fold between runs with the load of the moment. Each datagram
// carries its send time; a thread of its own takes them in, so that the bench's reading of the
// displays does not delay them.
struct FloorRelay {
    int in = listen_loopback(SOCK_DGRAM);
    int out = listen_loopback(SOCK_DGRAM);
    int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int relay_out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in relay_at = {}, receiver_at = {};
    std::vector<double> ms; // by the receiver, read after join
    std::thread relay, receiver;

    static sockaddr_in to(int port) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }
    FloorRelay() {
        relay_at = to(port_of(in));
        receiver_at = to(port_of(out));
        relay = std::thread([this] {
            unsigned char buffer[2048];
            for (;;) {
                ssize_t n = recv(in, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                sendto(relay_out, buffer, static_cast<size_t>(n), 0,
                       reinterpret_cast<sockaddr *>(&receiver_at), sizeof receiver_at);
                if (n == 1)
                    return; // the end mark, passed on to the receiver
            }
        });
        receiver = std::thread([this] {
            unsigned char buffer[2048];
            for (;;) {
                ssize_t n = recv(out, buffer, sizeof buffer, 0);
                auto now = Clock::now();
                if (n <= 1)
                    return;
                int64_t sent = 0;
                if (n >= static_cast<ssize_t>(sizeof sent)) {
                    memcpy(&sent, buffer, sizeof sent);
                    ms.push_back(std::chrono::duration<double, std::milli>(
                                     now - Clock::time_point(Clock::duration(sent)))
                                     .count());
                }
            }
        });
    }
    // One datagram through the relay: a TSL 5.0 packet, its first bytes the send time.
    void send() {
        Bytes datagram = tsl5_packet(1, 0x01, "C0001");
        int64_t at = Clock::now().time_since_epoch().count();
        memcpy(datagram.data(), &at, sizeof at);
        sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&relay_at),
               sizeof relay_at);
    }
    // Ends both threads; the floor's p99 in ms.
    double p99_ms() {
        unsigned char end = 0xFF;
        sendto(sender, &end, 1, 0, reinterpret_cast<sockaddr *>(&relay_at), sizeof relay_at);
        relay.join();
        receiver.join();
        return percentile(ms, 0.99);
    }
    ~FloorRelay() {
        if (relay.joinable() || receiver.joinable())
            p99_ms();
        for (int fd : {in, out, sender, relay_out})
            close(fd);
    }
};

template <class Player, class Lines = Displays>
void run_road(benchmark::State &state, Player &player) {
    const char *env = getenv("ZEB_ROAD_CHANGES");
    int changes = env ? std::max(1, atoi(env)) : 200;
    int change_ms = CHANGE_MS;
    // A polled reader shows a change only at its next poll: its player gives its own bounds.
    if constexpr (requires { player.change_ms(); })
        change_ms = player.change_ms();
    if constexpr (requires { player.changes(); })
        if (!env)
            changes = player.changes();
    const int count = player.displays();
    std::unique_ptr<Lines> lines;
    if constexpr (requires { player.per_port(); })
        lines = std::make_unique<Lines>(count, player.per_port(), player.with_control());
    else
        lines = std::make_unique<Lines>(count);
    Lines &displays = *lines;

    zeb_test::Unit unit;
    // ZEB_ROAD_BINARY=path runs another build of the unit (an earlier version, to compare).
    if (const char *binary = getenv("ZEB_ROAD_BINARY"))
        unit.binary = binary;
    std::string command = ZEB_PYTHON " '" ZEB_SOURCE_DIR "/bench/road_config.py' '" + unit.root +
                          "/home/ZEBROOT' " + player.config_args() + " " + displays.ports();
    if (system(command.c_str()) != 0) {
        state.SkipWithError("road_config.py failed");
        return;
    }
    if constexpr (requires { player.attach(unit.root); })
        if (!player.attach(unit.root)) {
            state.SkipWithError("the serial line could not be linked under the unit's root");
            return;
        }
    if constexpr (requires { displays.attach(unit.root); })
        if (!displays.attach(unit.root)) {
            state.SkipWithError("the display lines could not be linked under the unit's root");
            return;
        }
    std::mt19937 random(12345);
    unit.start();

    // Start-up: every display shows its first state, or no more displays came right for 15 s
    // (the others are reported as stuck, with the keys none of whose displays came right). A
    // switcher on air goes on changing meanwhile, at its pace.
    int ready = 0, last_ready = -1;
    std::vector<bool> ok(static_cast<size_t>(count), false);
    auto started = Clock::now(), announced = started, progressed = started;
    auto live_next = started;
    bool on_air = false;
    double first_text_s = 0;
    while (ready < count && Clock::now() - started < std::chrono::milliseconds(STARTUP_MS)) {
        if constexpr (requires { player.on_air(); }) {
            if (player.on_air() && !on_air) {
                on_air = player.reader_bound();
                live_next = Clock::now();
            }
            if (on_air && Clock::now() >= live_next) {
                live_next += std::chrono::milliseconds(player.pace_ms());
                int key = player.change(random);
                if (getenv("ZEB_ROAD_TRACE"))
                    fprintf(stderr, "TRACE %.3f change key %d\n",
                            std::chrono::duration<double>(Clock::now() - started).count(), key);
                // The key's display may have been right: it is not until it shows the change.
                for (int d = 0; d < count; d++)
                    if (player.key_of(d) == key && ok[static_cast<size_t>(d)] &&
                        displays.shown[static_cast<size_t>(d)] != player.expected(d)) {
                        ok[static_cast<size_t>(d)] = false;
                        ready--;
                    }
            }
        }
        if (ready != last_ready) {
            last_ready = ready;
            progressed = Clock::now();
        } else if (Clock::now() - progressed > std::chrono::seconds(15) && ready > 0) {
            break;
        }
        // Told again every 5 s until the reader has it all.
        if (Clock::now() - announced > std::chrono::seconds(5)) {
            announced = Clock::now();
            fprintf(stderr, "%.0f s: %d displays ready\n",
                    std::chrono::duration<double>(announced - started).count(), ready);
            player.announce();
        }
        run_for(player, displays, 10, [&](int d, const std::string &t) {
            if (getenv("ZEB_ROAD_TRACE"))
                fprintf(stderr, "TRACE %.3f d%d %s want %s\n",
                        std::chrono::duration<double>(Clock::now() - started).count(), d, t.c_str(),
                        player.expected(d).c_str());
            if (first_text_s == 0 && !t.empty())
                first_text_s = std::chrono::duration<double>(Clock::now() - started).count();
            displays.shown[static_cast<size_t>(d)] = t;
            bool now = t == player.expected(d);
            if (now != ok[static_cast<size_t>(d)]) {
                ok[static_cast<size_t>(d)] = now;
                ready += now ? 1 : -1;
            }
        });
    }
    double startup_s = std::chrono::duration<double>(Clock::now() - started).count();
    if (ready < count) {
        int told = 0;
        for (int d = 0; d < count && told < 4; d++)
            if (!ok[static_cast<size_t>(d)] && ++told)
                fprintf(stderr, "stuck: display P%02d index %d shows \"%s\"\n", d / PER_PORT,
                        d % PER_PORT + 1, displays.shown[static_cast<size_t>(d)].c_str());
    }
    if (ready == 0) {
        state.SkipWithError("no display showed its first text");
        return;
    }
    std::vector<bool> key_shown(static_cast<size_t>(player.keys()) + 1, false);
    for (int d = 0; d < count; d++)
        if (ok[static_cast<size_t>(d)])
            key_shown[static_cast<size_t>(player.key_of(d))] = true;
    int keys_unshown = static_cast<int>(std::count(key_shown.begin(), key_shown.end(), false)) -
                       (static_cast<int>(key_shown.size()) - player.keys());

    std::vector<double> latency_ms;
    int missed = 0;
    std::unique_ptr<FloorRelay> floor;
    bool paced = false;
    if constexpr (requires { player.pace_ms(); })
        paced = true;
    if (paced) {
        // A change every pace, whether the last ones showed or not: each is timed to the first
        // packet of its display with the changed state, and missed when none came in time.
        int pace = 0;
        if constexpr (requires { player.pace_ms(); })
            pace = player.pace_ms();
        struct Pending {
            int key;
            std::string want;
            Clock::time_point sent;
            double cpu_ms;
        };
        std::vector<Pending> pending;
        // The unit's CPU time a change: from just before its datagram to its display's packet,
        // so that what the unit does meanwhile with nothing to do (its refresh rounds and
        // timers, a few ms a second) adds a few us at most.
        std::vector<double> cpu_us;
        // Each change's window, to take out of the unit's CPU what it spends on its own clock at
        // the rate it spends it between the changes (at thousands of displays, the start-up's
        // evaluation of every display again runs through the whole paced part).
        std::vector<double> window_ms;
        const auto paced_from = Clock::now();
        const double paced_cpu_from = process_cpu_ms(unit.pid);
        auto next = Clock::now();
        auto next_table = next;
        // Soak: the displays made again, each timed to its first packet in its present state.
        struct Remade {
            int display;
            Clock::time_point at;
        };
        std::vector<Remade> remade;
        std::vector<double> remade_ms;
        int remade_unshown = 0, remade_refused = 0;
        auto next_soak = next + std::chrono::seconds(1);
        state.counters["rss_start_mb"] = process_rss_mb(unit.pid);
        floor = std::make_unique<FloorRelay>();
        auto next_floor = next + std::chrono::milliseconds(pace / 2);
        int floor_sent = 0;
        int sent = 0;
        while (sent < changes || !pending.empty() || !remade.empty()) {
            if constexpr (requires { player.soak_step(std::string()); })
                if (player.soak && sent < changes && Clock::now() >= next_soak) {
                    next_soak += std::chrono::seconds(1);
                    std::string listener = displays.ports();
                    listener = listener.substr(0, listener.find(','));
                    int d = player.soak_step(listener);
                    if (d < 0)
                        remade_refused++;
                    else
                        remade.push_back({d, Clock::now()});
                }
            for (size_t i = 0; i < remade.size();) {
                if (Clock::now() - remade[i].at > std::chrono::milliseconds(change_ms)) {
                    remade_unshown++;
                    fprintf(stderr, "display %d made again: never shown\n", remade[i].display);
                    remade.erase(remade.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    i++;
                }
            }
            if constexpr (requires { player.full_table_ms(); })
                if (player.full_table_ms() > 0 && Clock::now() >= next_table) {
                    next_table += std::chrono::milliseconds(player.full_table_ms());
                    player.full_table_send();
                }
            if (floor_sent < sent && Clock::now() >= next_floor) {
                next_floor += std::chrono::milliseconds(pace);
                floor_sent++;
                floor->send();
            }
            if (sent < changes && Clock::now() >= next) {
                next += std::chrono::milliseconds(pace);
                double cpu_ms = process_cpu_ms(unit.pid);
                int key = player.change(random);
                auto at = Clock::now();
                sent++;
                for (int d = 0; d < count; d++)
                    if (player.key_of(d) == key) {
                        pending.push_back({key, player.expected(d), at, cpu_ms});
                        break;
                    }
            }
            for (size_t i = 0; i < pending.size();) {
                if (Clock::now() - pending[i].sent > std::chrono::milliseconds(change_ms)) {
                    missed++;
                    fprintf(stderr, "change of key %d: never shown\n", pending[i].key);
                    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    i++;
                }
            }
            run_for(player, displays, 1, [&](int d, const std::string &t) {
                displays.shown[static_cast<size_t>(d)] = t;
                for (size_t i = 0; i < remade.size(); i++)
                    if (remade[i].display == d && t == player.expected(d)) {
                        remade_ms.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - remade[i].at)
                                .count());
                        remade.erase(remade.begin() + static_cast<std::ptrdiff_t>(i));
                        break;
                    }
                for (size_t i = 0; i < pending.size(); i++)
                    if (pending[i].key == player.key_of(d) && pending[i].want == t) {
                        double ms = std::chrono::duration<double, std::milli>(Clock::now() -
                                                                              pending[i].sent)
                                        .count();
                        latency_ms.push_back(ms);
                        cpu_us.push_back((process_cpu_ms(unit.pid) - pending[i].cpu_ms) * 1000);
                        window_ms.push_back(ms);
                        if (ms > 100 || (ms > 1 && getenv("ZEB_ROAD_TRACE")))
                            fprintf(stderr, "change %zu of key %d: %.2f ms\n", latency_ms.size(),
                                    pending[i].key, ms);
                        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                        break;
                    }
            });
        }
        // The last change's floor datagram is half a pace after it.
        for (; floor_sent < sent; floor_sent++) {
            std::this_thread::sleep_until(next_floor);
            next_floor += std::chrono::milliseconds(pace);
            floor->send();
        }
        state.counters["rss_end_mb"] = process_rss_mb(unit.pid);
        if constexpr (requires { player.soak; })
            if (player.soak) {
                state.counters["remade"] = static_cast<double>(remade_ms.size());
                state.counters["remade_p99_ms"] = percentile(remade_ms, 0.99);
                state.counters["remade_unshown"] = remade_unshown;
                state.counters["remade_refused"] = remade_refused;
            }
        state.counters["cpu_us_per_change"] = percentile(cpu_us, 0.50);
        state.counters["cpu_us_per_change_p90"] = percentile(cpu_us, 0.90);
        {
            const double all_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - paced_from).count();
            const double all_cpu_ms = process_cpu_ms(unit.pid) - paced_cpu_from;
            double in_ms = 0, in_cpu_ms = 0;
            for (size_t i = 0; i < cpu_us.size(); i++) {
                in_ms += window_ms[i];
                in_cpu_ms += cpu_us[i] / 1000;
            }
            // CPU ms a wall ms outside the changes' windows.
            const double idle_rate =
                all_ms > in_ms ? std::max(0.0, (all_cpu_ms - in_cpu_ms) / (all_ms - in_ms)) : 0;
            std::vector<double> above;
            for (size_t i = 0; i < cpu_us.size(); i++)
                above.push_back(cpu_us[i] - idle_rate * window_ms[i] * 1000);
            state.counters["cpu_idle_per_s_ms"] = idle_rate * 1000;
            state.counters["cpu_us_per_change_above_idle"] = percentile(above, 0.50);
        }
        // The unit's start-up work (the evaluation of every display again, one display each
        // 20 ms, twice) goes on well into a run at thousands of displays: the last tenth of the
        // changes shows the cost of a change once it is done.
        if (cpu_us.size() >= 20)
            state.counters["cpu_us_per_change_last_tenth"] = percentile(
                std::vector<double>(cpu_us.end() - static_cast<std::ptrdiff_t>(cpu_us.size() / 10),
                                    cpu_us.end()),
                0.50);
    }
    // A burst: every display's index turned over burst times, round after round, back to back.
    // Each display is timed from its last change's datagram to the packet from which on it shows
    // its last state; one that showed that state already and sent nothing more counts 0 (a
    // state that stood shorter than one round of the unit may be merged away). The packets are
    // read until every display shows its last state and none has changed for 200 ms: the first
    // packet with the last state may be an earlier change's, and a later one may follow it.
    if constexpr (requires { player.burst_changes(); })
        if (player.burst_changes() > 0) {
            std::vector<Clock::time_point> last(static_cast<size_t>(count));
            std::vector<double> burst_ms(static_cast<size_t>(count), 0);
            double cpu_before = process_cpu_ms(unit.pid);
            auto first = Clock::now();
            for (int round = 0; round < player.burst_changes(); round++)
                for (int d = 0; d < count; d++) {
                    player.flip(player.key_of(d));
                    last[static_cast<size_t>(d)] = Clock::now();
                }
            auto end = Clock::now(), moved = end;
            auto all_right = [&] {
                for (int d = 0; d < count; d++)
                    if (displays.shown[static_cast<size_t>(d)] != player.expected(d))
                        return false;
                return true;
            };
            while (Clock::now() - end < std::chrono::milliseconds(change_ms) &&
                   (!all_right() || Clock::now() - moved < std::chrono::milliseconds(200)))
                run_for(player, displays, 1, [&](int d, const std::string &t) {
                    std::string &shown = displays.shown[static_cast<size_t>(d)];
                    if (t == shown)
                        return;
                    shown = t;
                    moved = Clock::now();
                    burst_ms[static_cast<size_t>(d)] = std::chrono::duration<double, std::milli>(
                                                           moved - last[static_cast<size_t>(d)])
                                                           .count();
                });
            // The unit's CPU time from the burst's first datagram to the 200 quiet ms after its
            // last display's change (the quiet ms cost it a few us of timers).
            state.counters["burst_cpu_ms"] = process_cpu_ms(unit.pid) - cpu_before;
            int wrong = 0;
            for (int d = 0; d < count; d++)
                wrong += displays.shown[static_cast<size_t>(d)] != player.expected(d);
            state.counters["burst_sent_ms"] =
                std::chrono::duration<double, std::milli>(end - first).count();
            state.counters["burst_p99_ms"] = percentile(burst_ms, 0.99);
            state.counters["burst_max_ms"] = percentile(burst_ms, 1.0);
            state.counters["burst_wrong"] = wrong;
        }
    for (int c = 0; !paced && c < changes; c++) {
        int key = player.change(random);
        auto sent = Clock::now();
        bool shown = false;
        while (!shown && Clock::now() - sent < std::chrono::milliseconds(change_ms))
            run_for(player, displays, 1, [&](int d, const std::string &t) {
                displays.shown[static_cast<size_t>(d)] = t; // the burst below starts from it
                if (!shown && player.key_of(d) == key && t == player.expected(d)) {
                    shown = true;
                    latency_ms.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                }
            });
        missed += !shown;
        if (!shown || latency_ms.back() > 100)
            fprintf(stderr, "change %d (key %d): %s\n", c, key,
                    shown ? (std::to_string(latency_ms.back()) + " ms").c_str() : "never shown");
    }
    // Lines that count their writes: one change for every output at once, written with the
    // driver's own pace (its polling running meanwhile), until every display shows its text.
    if constexpr (requires { displays.writes; }) {
        long before = displays.writes;
        auto burst = Clock::now();
        for (int k = 0; k < player.keys(); k++)
            player.change(random);
        int wrong = count;
        while (wrong > 0 && Clock::now() - burst < std::chrono::seconds(60)) {
            run_for(player, displays, 1, [&](int d, const std::string &t) {
                displays.shown[static_cast<size_t>(d)] = t;
            });
            wrong = 0;
            for (int d = 0; d < count; d++)
                wrong += displays.shown[static_cast<size_t>(d)] != player.expected(d);
        }
        double s = std::chrono::duration<double>(Clock::now() - burst).count();
        state.counters["writes_per_s"] = static_cast<double>(displays.writes - before) / s;
        state.counters["burst_unshown"] = wrong;
    }
    state.counters["startup_s"] = startup_s;
    state.counters["changes"] = changes;
    state.counters["p50_ms"] = percentile(latency_ms, 0.50);
    state.counters["p99_ms"] = percentile(latency_ms, 0.99);
    if (paced && latency_ms.size() >= 20) {
        // Whether the unit keeps up: the first and the last tenth of the changes, in the order
        // they were shown.
        size_t tenth = latency_ms.size() / 10;
        state.counters["p99_first_tenth_ms"] =
            percentile(std::vector<double>(latency_ms.begin(), latency_ms.begin() + tenth), 0.99);
        state.counters["p99_last_tenth_ms"] =
            percentile(std::vector<double>(latency_ms.end() - tenth, latency_ms.end()), 0.99);
    }
    state.counters["max_ms"] = latency_ms.empty() ? 0 : percentile(latency_ms, 1.0);
    if (floor) {
        double floor_ms = floor->p99_ms();
        state.counters["floor_p99_ms"] = floor_ms;
        state.counters["p99_floors"] = floor_ms > 0 ? percentile(latency_ms, 0.99) / floor_ms : 0;
    }
    state.counters["never_displayed"] = missed;
    state.counters["displays_stuck"] = count - ready;
    state.counters["outputs_unshown"] = keys_unshown;
    std::string out = unit.output();
    state.counters["fatal"] = static_cast<double>(zeb_test::count(out, "FATAL"));
    // The unit's lines start with its tick in ms since it started.
    size_t done = out.find(zeb_test::LOAD_DONE);
    size_t line = done == std::string::npos ? done : out.rfind('\n', done);
    state.counters["load_s"] =
        done == std::string::npos
            ? 0
            : atof(out.c_str() + (line == std::string::npos ? 0 : line + 1)) / 1000;
    state.counters["first_text_s"] = first_text_s;
}

void BM_Road(benchmark::State &state) {
    for (auto _ : state) {
        Swp08Player player(static_cast<int>(state.range(0)));
        run_road(state, player);
    }
}

void BM_RoadTsl5(benchmark::State &state) {
    for (auto _ : state) {
        Tsl5Player player(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                          false);
        run_road(state, player);
    }
}

// The same road with the switcher's full table every second beside the paced changes.
void BM_RoadTsl5Full(benchmark::State &state) {
    for (auto _ : state) {
        Tsl5Player player(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                          false);
        player.full_table = 1000;
        run_road(state, player);
    }
}

// The same road, then every display's index turned over three times back to back.
void BM_RoadTsl5Burst(benchmark::State &state) {
    for (auto _ : state) {
        Tsl5Player player(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                          false);
        player.burst = 3;
        run_road(state, player);
    }
}

// Several switchers, each on its own reader row and port, each feeding 64 displays: four, the
// most TSL 5.0 UDP switcher readers one unit runs.
void BM_RoadTsl5Switchers(benchmark::State &state) {
    for (auto _ : state) {
        int switchers = static_cast<int>(state.range(0));
        Tsl5Player player(switchers * 64, switchers, false, switchers);
        run_road(state, player);
    }
}

// Ten minutes at 1024 displays on one port (3000 paced changes, ZEB_ROAD_CHANGES for
// another count), a display deleted and made again through the console port every second.
void BM_RoadTsl5Soak(benchmark::State &state) {
    for (auto _ : state) {
        Tsl5Player player(static_cast<int>(state.range(0)), 1, false);
        player.soak = true;
        if (!getenv("ZEB_ROAD_CHANGES"))
            setenv("ZEB_ROAD_CHANGES", "3000", 1);
        run_road(state, player);
    }
}

// Sixteen switchers of 64 displays each, on TSL 3.1 TCP server reader rows (the TSL 5.0 UDP
// reader has four slots a unit).
void BM_RoadTsl31Switchers(benchmark::State &state) {
    for (auto _ : state) {
        Tsl31ServerPlayer player(static_cast<int>(state.range(0)));
        run_road(state, player);
    }
}

void BM_RoadTsl5Live(benchmark::State &state) {
    for (auto _ : state) {
        Tsl5Player player(static_cast<int>(state.range(0)), 1, true);
        run_road(state, player);
    }
}

void BM_RoadKframe(benchmark::State &state) {
    for (auto _ : state) {
        KframePlayer player;
        run_road(state, player);
    }
}

void BM_RoadQuartz(benchmark::State &state) {
    for (auto _ : state) {
        QuartzPlayer player;
        run_road(state, player);
    }
}

void BM_RoadRcp3(benchmark::State &state) {
    for (auto _ : state) {
        Rcp3Player player;
        run_road(state, player);
    }
}

void BM_RoadNv9000(benchmark::State &state) {
    for (auto _ : state) {
        Nv9000Player player;
        run_road(state, player);
    }
}

void BM_RoadPerc2000(benchmark::State &state) {
    for (auto _ : state) {
        Perc2000Player player;
        if (!player.ok()) {
            state.SkipWithError("127.0.0.41:12000 is taken (run in a network namespace)");
            continue;
        }
        run_road(state, player);
    }
}

void BM_RoadVikinx(benchmark::State &state) {
    for (auto _ : state) {
        VikinxPlayer player;
        if (!player.ok()) {
            state.SkipWithError("127.0.0.23:4381 is taken (run in a network namespace)");
            continue;
        }
        run_road(state, player);
    }
}

void BM_RoadHlrc(benchmark::State &state) {
    for (auto _ : state) {
        HlrcPlayer player;
        run_road(state, player);
    }
}

void BM_RoadVideohub(benchmark::State &state) {
    for (auto _ : state) {
        VideohubPlayer player;
        run_road(state, player);
    }
}

void BM_RoadDyvi(benchmark::State &state) {
    for (auto _ : state) {
        DyviPlayer player;
        run_road(state, player);
    }
}

void BM_RoadDaktronics(benchmark::State &state) {
    // The bridge script the unit starts for the virtual COM port.
    std::string path =
        ZEB_SOURCE_DIR "/scripts:" + std::string(getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    for (auto _ : state) {
        DaktronicsPlayer player;
        run_road(state, player);
    }
}

void BM_RoadDd35(benchmark::State &state) {
    for (auto _ : state) {
        Dd35Player player;
        run_road(state, player);
    }
}

void BM_RoadForA(benchmark::State &state) {
    for (auto _ : state) {
        ForAPlayer player;
        run_road(state, player);
    }
}

void BM_RoadSymphony(benchmark::State &state) {
    for (auto _ : state) {
        SymphonyPlayer player;
        if (!player.ok()) {
            state.SkipWithError(
                "127.0.0.54:23 is taken or needs root (run in a network namespace)");
            continue;
        }
        run_road(state, player);
    }
}

void BM_RoadScore(benchmark::State &state) {
    for (auto _ : state) {
        ScorePlayer player;
        run_road(state, player);
    }
}

void BM_RoadProbel(benchmark::State &state) {
    for (auto _ : state) {
        ProbelPlayer player;
        run_road(state, player);
    }
}

// One SW-P-08 router of 256 outputs and 256 three-colour serial display units on 4 ptys, unit d
// showing output d; a change's time runs to the end (%Z) of the unit's message on its line.
struct KoqRoadPlayer : Swp08Player {
    KoqRoadPlayer() : Swp08Player(1, 256, 256) {}
    std::string config_args() const { return "koq " + Swp08Player::config_args(); }
};

// One SW-P-08 router of 1024 outputs and 1024 frames of networked display units, frame d
// showing output d.
struct KoqNetRoadPlayer : Swp08Player {
    KoqNetRoadPlayer() : Swp08Player(1, 1024, 1024) {}
    std::string config_args() const { return "koqnet " + Swp08Player::config_args(); }
};

// The same router and 1024 multiviewer windows on 8 ports of one endpoint each, window d
// showing output d.
struct VipNetRoadPlayer : Swp08Player {
    VipNetRoadPlayer() : Swp08Player(1, 1024, 1024) {}
    std::string config_args() const { return "vipnet " + Swp08Player::config_args(); }
};

// The same router with 200 outputs and 200 Avenue channels on one pty, channel d showing
// output d.
struct AvenueRoadPlayer : Swp08Player {
    AvenueRoadPlayer() : Swp08Player(1, 200, 200) {}
    std::string config_args() const { return "avenue " + Swp08Player::config_args(); }
};

// The same router with 16 outputs per line and 16 Kaleido windows on each of one or four ptys,
// window d showing output d.
struct KaleidoRoadPlayer : Swp08Player {
    explicit KaleidoRoadPlayer(int lines) : Swp08Player(1, 16 * lines, 16 * lines) {}
    std::string config_args() const { return "kaleido " + Swp08Player::config_args(); }
};

// The same router with 64 outputs and 16 Zandar windows on each of four ptys, window d showing
// output d; a Zandar text carries no colons.
struct ZandarRoadPlayer : Swp08Player {
    ZandarRoadPlayer() : Swp08Player(1, 64, 64) {}
    std::string config_args() const { return "zandar " + Swp08Player::config_args(); }
    std::string expected(int display) const {
        std::string t = Swp08Player::expected(display);
        t.erase(std::remove(t.begin(), t.end(), ':'), t.end());
        return t;
    }
};

// The same router with 1024 outputs for 16 Alto modules of 64 UMDs, UMD d showing output d.
struct KaleidoXmlRoadPlayer : Swp08Player {
    KaleidoXmlRoadPlayer() : Swp08Player(1, 1024, 1024) {}
    std::string config_args() const { return "kaleidoxml " + Swp08Player::config_args(); }
};

// The same router with 256 outputs for 4 XUN-16 chassis of 64 frames, frame d showing output d.
struct Xun16RoadPlayer : Swp08Player {
    Xun16RoadPlayer() : Swp08Player(1, 256, 256) {}
    std::string config_args() const { return "xun16 " + Swp08Player::config_args(); }
};

// One router of 64 outputs over 256 inputs for 64 tally loggers, logger d logging output d. A
// change gives output o a source o + 64 k of its own, so that a logged name tells its logger.
struct LoggerRoadPlayer : Swp08Player {
    static constexpr int COUNT = 64, INPUTS = 256;
    LoggerRoadPlayer() : Swp08Player(1, COUNT, COUNT) {}
    std::string config_args() const { return "logger " + Swp08Player::config_args(); }
    int change(std::mt19937 &random) {
        int o = static_cast<int>(random() % COUNT);
        Swp08Router &r = routers[0];
        int old = r.source[static_cast<size_t>(o)] / COUNT;
        int k = static_cast<int>(random() % (INPUTS / COUNT - 1));
        k += k >= old;
        r.source[static_cast<size_t>(o)] = o + COUNT * k;
        r.tally(o);
        return o;
    }
};

void BM_RoadEos2000(benchmark::State &state) {
    for (auto _ : state) {
        EosPlayer player;
        run_road(state, player);
    }
}

void BM_RoadDatatek(benchmark::State &state) {
    for (auto _ : state) {
        DatatekPlayer player;
        run_road(state, player);
    }
}

void BM_RoadM60(benchmark::State &state) {
    for (auto _ : state) {
        M60Player player;
        run_road(state, player);
    }
}

void BM_RoadQrswr(benchmark::State &state) {
    for (auto _ : state) {
        QrswrPlayer player;
        run_road(state, player);
    }
}

void BM_RoadAlarm(benchmark::State &state) {
    for (auto _ : state) {
        AlarmPlayer player;
        run_road(state, player);
    }
}

void BM_RoadBcs(benchmark::State &state) {
    for (auto _ : state) {
        BcsPlayer player(state.range(0) != 0);
        run_road(state, player);
    }
}

void BM_RoadLeitch(benchmark::State &state) {
    for (auto _ : state) {
        LeitchPlayer player;
        run_road(state, player);
    }
}

void BM_RoadEncore(benchmark::State &state) {
    for (auto _ : state) {
        EncorePlayer player;
        if (!player.ok()) {
            state.SkipWithError("127.0.0.34:12345 is taken (run in a network namespace)");
            continue;
        }
        run_road(state, player);
    }
}

void BM_RoadSms7ndx(benchmark::State &state) {
    for (auto _ : state) {
        Sms7ndxPlayer player;
        run_road(state, player);
    }
}

void BM_RoadKoqSerial(benchmark::State &state) {
    for (auto _ : state) {
        KoqRoadPlayer player;
        run_road<KoqRoadPlayer, KoqLines>(state, player);
    }
}

void BM_RoadKoqNet(benchmark::State &state) {
    for (auto _ : state) {
        KoqNetRoadPlayer player;
        run_road<KoqNetRoadPlayer, NetUnits<16, 2, PER_PORT>>(state, player);
    }
}

void BM_RoadVipNet(benchmark::State &state) {
    for (auto _ : state) {
        VipNetRoadPlayer player;
        run_road<VipNetRoadPlayer, NetUnits<8, 1, 128>>(state, player);
    }
}

void BM_RoadNvision(benchmark::State &state) {
    for (auto _ : state) {
        NvisionPlayer player;
        run_road(state, player);
    }
}

void BM_RoadAvenue(benchmark::State &state) {
    for (auto _ : state) {
        AvenueRoadPlayer player;
        run_road<AvenueRoadPlayer, AvenueLines>(state, player);
    }
}

void BM_RoadKaleidoSerial(benchmark::State &state) {
    for (auto _ : state) {
        KaleidoRoadPlayer player(static_cast<int>(state.range(0)));
        run_road<KaleidoRoadPlayer, KaleidoLines>(state, player);
    }
}

void BM_RoadZandar(benchmark::State &state) {
    for (auto _ : state) {
        ZandarRoadPlayer player;
        run_road<ZandarRoadPlayer, ZandarLines>(state, player);
    }
}

void BM_RoadKaleidoXml(benchmark::State &state) {
    for (auto _ : state) {
        KaleidoXmlRoadPlayer player;
        run_road<KaleidoXmlRoadPlayer, KaleidoXmlLines>(state, player);
    }
}

void BM_RoadXun16(benchmark::State &state) {
    for (auto _ : state) {
        Xun16RoadPlayer player;
        run_road<Xun16RoadPlayer, Xun16Lines>(state, player);
    }
}

void BM_RoadLogger(benchmark::State &state) {
    for (auto _ : state) {
        LoggerRoadPlayer player;
        run_road<LoggerRoadPlayer, LoggerLines>(state, player);
    }
}

BENCHMARK(BM_Road)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadTsl5)
    ->Args({8, 1})
    ->Args({64, 1})
    ->Args({64, 16})
    ->Args({1024, 1})
    ->Args({1024, 16})
    ->Args({4096, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_RoadTsl5Full)
    ->Args({64, 1})
    ->Args({1024, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_RoadTsl5Burst)->Args({64, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadTsl5Switchers)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadTsl5Soak)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadTsl31Switchers)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadTsl5Live)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadKframe)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadQuartz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadRcp3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadNv9000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadPerc2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadVikinx)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadVideohub)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadDyvi)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadDaktronics)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadForA)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadDd35)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadHlrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadSymphony)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadProbel)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadScore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadEos2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadDatatek)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadM60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadQrswr)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadAlarm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadKoqSerial)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadKoqNet)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadVipNet)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadLeitch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadBcs)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadEncore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadSms7ndx)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadNvision)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadAvenue)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadKaleidoSerial)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_RoadZandar)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadKaleidoXml)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadXun16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RoadLogger)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
