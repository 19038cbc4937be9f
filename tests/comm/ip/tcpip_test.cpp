// The TCP layer against loopback peers: address texts and handle numbers, a client that
// connects lazily, reconnects and pauses between failed attempts, servers with their accept
// task (connections, closes, busy ports, resets, release, a full table), receive buffers that
// fill up (and the few log lines a flood of them leaves), and the multiple wait, also with
// descriptors numbered above 1024.
#include "comm/ip/tcpip.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/tcp_peer.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/log_env.h"

using namespace zeb_test;

namespace {

class Tcp : public TcpEnv {};

// Server callback events as they arrive, from the accept task and from receives.
struct Event {
    WORD handle;
    WORD event;
};
std::mutex events_mutex;
std::vector<Event> events;

void record_event(WORD handle, WORD event) {
    std::lock_guard<std::mutex> lock(events_mutex);
    events.push_back({handle, event});
}

std::vector<Event> events_of(WORD event) {
    std::lock_guard<std::mutex> lock(events_mutex);
    std::vector<Event> out;
    for (const Event &e : events)
        if (e.event == event)
            out.push_back(e);
    return out;
}

WORD install_client(uint16_t port, const char *host = "127.0.0.1") {
    WORD h = NULL_SOCKET;
    EXPECT_EQ(TCPIPInstall(0, addr_text(port, host).c_str(), nullptr, 0, CLIENT_MODE, &h),
              COMERR_OK);
    return h;
}

WORD install_server(uint16_t port) {
    WORD h = NULL_SOCKET;
    EXPECT_EQ(TCPIPInstall(0, addr_text(port, "0.0.0.0").c_str(), record_event, 0, SERVER_MODE, &h),
              COMERR_OK);
    EXPECT_TRUE(wait_until([&] { return sock[h].state == TCPIP_LISTENING; }));
    return h;
}

COMERR receive(WORD h, std::string *out, WORD timeout, DWORD room = 256) {
    std::vector<BYTE> buf(room + 1);
    DWORD size = room;
    COMERR r = TCPIPReceiveBuffer2(h, buf.data(), &size, timeout);
    if (r == COMERR_OK)
        out->assign(reinterpret_cast<char *>(buf.data()), size);
    return r;
}

COMERR send_text(WORD h, const std::string &text, WORD timeout = 1000) {
    WORD size = static_cast<WORD>(text.size());
    return TCPIPSendBuffer(h, reinterpret_cast<const BYTE *>(text.data()), &size, timeout);
}

std::string run(const char *command) {
    std::string out;
    if (FILE *p = popen(command, "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string socket_inode(int fd) {
    char path[64], link[128] = {};
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(path, link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : "";
}

// ---- Install ----

TEST_F(Tcp, InstallReadsTheAddressText) {
    struct Case {
        const char *text;
        COMERR result;
        const char *host;
        WORD port;
    } cases[] = {
        {"192.168.1.10:5000", COMERR_OK, "192.168.1.10", 5000},
        {" 127.0.0.1 : 5000 ", COMERR_OK, "127.0.0.1", 5000},
        {"h:", COMERR_OK, "h", 0},
        {"", COMERR_BADPORT, nullptr, 0},
        {"abc", COMERR_BADPORT, nullptr, 0},
        {"h:5x", COMERR_BADPORT, nullptr, 0},
        {"h:65535", COMERR_OK, "h", 65535},
        {"h:65536", COMERR_BADPORT, nullptr, 0},
        {"h:4294972296", COMERR_BADPORT, nullptr, 0},
        {":5000", COMERR_BADNAME, nullptr, 0},
        {" :5000", COMERR_BADNAME, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        WORD before = comtcpip_used_socket;
        WORD h = NULL_SOCKET;
        ASSERT_EQ(TCPIPInstall(0, c.text, nullptr, 0, CLIENT_MODE, &h), c.result);
        ASSERT_NE(h, NULL_SOCKET);
        if (c.result != COMERR_OK) {
            EXPECT_EQ(comtcpip_used_socket, before);
            EXPECT_EQ(TCPIPgetHostname(h), nullptr);
            continue;
        }
        EXPECT_STREQ(TCPIPgetHostname(h), c.host);
        EXPECT_EQ(TCPIPgetIPport(h), c.port);
        EXPECT_EQ(TCPIPgetHostPort(h), c.port);
        TCPIPUninstall(h);
        EXPECT_EQ(comtcpip_used_socket, before);
    }
    WORD h = install_client(5000, "192.168.1.10");
    EXPECT_EQ(TCPIPgetIPaddr(h), 0xC0A8010Au);
    EXPECT_EQ(TCPIPgetState(h), 0);
}

TEST_F(Tcp, HandlesStartAtOneAndBadCallsAreRefused) {
    WORD first = install_client(5000);
    EXPECT_EQ(first, 1);
    WORD before = comtcpip_used_socket;
    WORD h = NULL_SOCKET;
    EXPECT_EQ(TCPIPInstall(1, "127.0.0.1:5000", nullptr, 0, CLIENT_MODE, &h), COMERR_BADCONN);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(comtcpip_used_socket, before);

    stdout_capture out(root + "/out.txt");
    BYTE buf[8];
    DWORD size = sizeof buf;
    EXPECT_EQ(TCPIPReceiveBuffer2(NUM_SOCKETS, buf, &size, 0), COMERR_SOFTWARE);
    EXPECT_NE(out.stop().find("Invalid handle "), std::string::npos);
    EXPECT_STREQ(rx_comerr_name(0x1A), "RCVTIMEOUT");
    EXPECT_STREQ(rx_comerr_name(0x26), "UKNOWN ERROR");
}

// Front-panel events: a new client, traffic at most once a second per direction, a release;
// listening handles are never reported.
std::vector<std::vector<DWORD>> uip_events;
BOOL record_uip(WORD event, int, int count, const DWORD *values) {
    std::lock_guard<std::mutex> lock(events_mutex);
    std::vector<DWORD> row = {event};
    row.insert(row.end(), values, values + count);
    uip_events.push_back(row);
    return TRUE;
}

TEST_F(Tcp, FrontPanelHearsOfClientsAndTheirTraffic) {
    tcpip_uip_event_hook = record_uip;
    Listener peer;
    WORD h = install_client(peer.port());
    ASSERT_EQ(send_text(h, "a"), COMERR_OK);
    ASSERT_EQ(send_text(h, "b"), COMERR_OK);
    WORD srv = install_server(free_port());
    TCPIPUninstall2(srv);
    TCPIPUninstall(h);
    std::lock_guard<std::mutex> lock(events_mutex);
    std::vector<std::vector<DWORD>> expected = {
        {UIPDEVT_NEW_SOCKET, 0, h, 0x7F000001, peer.port()},
        {UIPDEVT_IPTX, 0, h, 0},
        {UIPDEVT_DEL_SOCKET, 0, h, 0x7F000001, peer.port()},
    };
    EXPECT_EQ(uip_events, expected);
}

// ---- Client ----

TEST_F(Tcp, ClientTalksAndReconnectsInsideAReceive) {
    Listener peer;
    ASSERT_TRUE(peer.ok());
    WORD h = install_client(peer.port());
    ASSERT_EQ(send_text(h, "hello"), COMERR_OK);
    int conn = peer.accept_one();
    ASSERT_GE(conn, 0);
    EXPECT_EQ(read_n(conn, 5), "hello");
    EXPECT_EQ(TCPIPgetState(h), 1);
    EXPECT_EQ(comtcpip_event_flag(h) & (TCPIP_EVT_CONNECTED | TCPIP_EVT_TX),
              TCPIP_EVT_CONNECTED | TCPIP_EVT_TX);

    // Nothing waiting: a poll answers at once.
    std::string got;
    int64_t t0 = now_ms();
    EXPECT_EQ(receive(h, &got, 0), COMERR_RCVTIMEOUT);
    EXPECT_LT(now_ms() - t0, 100);

    // The peer goes away and a new one answers on the same port: one receive reconnects.
    close(conn);
    std::thread second([&] {
        int c = peer.accept_one(3000);
        if (c >= 0) {
            send(c, "world", 5, 0);
            usleep(300000);
            close(c);
        }
    });
    EXPECT_EQ(receive(h, &got, 3000), COMERR_OK);
    EXPECT_EQ(got, "world");
    second.join();
}

// The ticks of the connect trace's attempts, in order: each trace line starts with the tick.
std::vector<long> attempt_ticks(const std::string &out) {
    std::vector<long> ticks;
    size_t at = 0;
    while ((at = out.find("TCP/IP:calling connect() on", at)) != std::string::npos) {
        size_t start = out.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        size_t digit = out.find_first_of("0123456789", start);
        if (digit < at)
            ticks.push_back(std::strtol(out.c_str() + digit, nullptr, 10));
        at++;
    }
    return ticks;
}

std::vector<long> gaps_of(const std::vector<long> &ticks) {
    std::vector<long> gaps;
    for (size_t i = 1; i < ticks.size(); i++)
        gaps.push_back(ticks[i] - ticks[i - 1]);
    return gaps;
}

// The attempts are timed by the unit's own trace (its tick on each line), not by how many fit
// in the test's wall-clock window: a starved thread on a loaded machine makes fewer of them,
// never closer ones.
TEST_F(Tcp, ClientWithoutListenerRetriesAtTheConnectPause) {
    uint16_t port = free_port();
    WORD h = install_client(port);
    debug_flag[0x76] = TRUE; // the connect trace shows each attempt
    dbg_printf_timestamp = TRUE;

    // A 1000 ms receive keeps trying for its whole time, 200 ms apart.
    stdout_capture out(root + "/out.txt");
    std::string got;
    int64_t t0 = now_ms();
    COMERR r = receive(h, &got, 1000);
    int64_t spent = now_ms() - t0;
    std::vector<long> ticks = attempt_ticks(out.stop());
    EXPECT_TRUE(r == COMERR_NOTCPIP || r == COMERR_CONNTIMEOUT) << r;
    EXPECT_GE(spent, 950);
    EXPECT_LT(spent, 4000);
    ASSERT_GE(ticks.size(), 2u) << "one attempt, then the receive gave up";
    for (long gap : gaps_of(ticks))
        EXPECT_GE(gap, 180) << "an attempt without the connect pause";
    EXPECT_LE(static_cast<int64_t>(ticks.size()), spent / 180 + 1);

    // Without the pause the attempts follow each other: most gaps are far below it.
    ASSERT_TRUE(comtcpip_connect_delay_set("off"));
    stdout_capture out2(root + "/out2.txt");
    t0 = now_ms();
    receive(h, &got, 300);
    spent = now_ms() - t0;
    std::vector<long> gaps = gaps_of(attempt_ticks(out2.stop()));
    ASSERT_GE(gaps.size(), 3u);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 100) << "the attempts still pause";
    EXPECT_LT(spent, 4000);
    ASSERT_TRUE(comtcpip_connect_delay_set("on"));
    EXPECT_FALSE(comtcpip_connect_delay_set("1800"));
    dbg_printf_timestamp = FALSE;

    // The first send once a listener is there is delivered.
    Listener peer(port);
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(send_text(h, "first", 2000), COMERR_OK);
    int conn = peer.accept_one();
    ASSERT_GE(conn, 0);
    EXPECT_EQ(read_n(conn, 5), "first");
    close(conn);
}

TEST_F(Tcp, HostNamesAreNeverLookedUp) {
    Listener peer;
    WORD h = install_client(peer.port(), "localhost");
    std::string got;
    EXPECT_EQ(receive(h, &got, 100), COMERR_NODNS);
    EXPECT_EQ(send_text(h, "x", 100), COMERR_NODNS);
    EXPECT_FALSE(peer.pending(50));
    EXPECT_EQ(comtcpip_event_flag(h) & TCPIP_EVT_CONNECTING, 0u);
}

TEST_F(Tcp, AClientThatCannotConnectPausesBetweenTries) {
    // A name that is never looked up fails at once: the receive must not spin on it for its
    // whole time-out.
    Listener peer;
    WORD h = install_client(peer.port(), "localhost");
    struct timespec before, after;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    std::string got;
    EXPECT_EQ(receive(h, &got, 1000), COMERR_NODNS);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    long cpu_ms =
        (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_LT(cpu_ms, 200);
}

// ---- Server ----

TEST_F(Tcp, ServerHandsOutAcceptedHandlesAndReportsTheirClose) {
    uint16_t port = free_port();
    WORD srv = install_server(port);
    EXPECT_NE(run("ss -tln").find(":" + std::to_string(port) + " "), std::string::npos);

    int client = connect_to(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(wait_until([] { return !events_of(SERVER_CONNECT_REQ).empty(); }));
    WORD acc = events_of(SERVER_CONNECT_REQ)[0].handle;
    EXPECT_NE(acc, srv);
    EXPECT_EQ(TCPIPgetState(acc), 3);
    EXPECT_STREQ(TCPIPgetHostname(acc), "127.0.0.1");
    EXPECT_EQ(TCPIPgetHostPort(acc), port);

    // A client handle of the layer against the same server.
    WORD own = install_client(port);
    ASSERT_EQ(send_text(own, "ping"), COMERR_OK);
    EXPECT_EQ(TCPIPgetState(own), 1);

    send(client, "abc", 3, 0);
    std::string got;
    ASSERT_EQ(receive(acc, &got, 1000), COMERR_OK);
    EXPECT_EQ(got, "abc");

    close(client);
    EXPECT_EQ(receive(acc, &got, 1000), COMERR_CONNCLOSED);
    auto closes = events_of(SERVER_CLIENT_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].handle, acc);
    EXPECT_EQ(TCPIPgetState(acc), 2);
    int64_t t0 = now_ms();
    EXPECT_EQ(receive(acc, &got, 300), COMERR_CONNCLOSED);
    EXPECT_GE(now_ms() - t0, 290);
    EXPECT_EQ(events_of(SERVER_CLIENT_CLOSE).size(), 1u);
    TCPIPUninstall2(acc);

    // Release returns with the accept task gone and the port closed.
    TCPIPUninstall(own);
    TCPIPUninstall2(srv);
    EXPECT_EQ(sock[srv].server_state, SERVER_STOPPED);
    EXPECT_EQ(sock[srv].hsrvtask, 0u);
    EXPECT_LT(connect_to(port), 0);
}

TEST_F(Tcp, ServerOnABusyPortRetriesEverySecond) {
    Listener squatter;
    ASSERT_TRUE(squatter.ok());
    uint16_t port = squatter.port();
    stdout_capture out(root + "/out.txt");
    WORD srv = NULL_SOCKET;
    ASSERT_EQ(
        TCPIPInstall(0, addr_text(port, "0.0.0.0").c_str(), record_event, 0, SERVER_MODE, &srv),
        COMERR_OK);
    usleep(2500000);
    std::string line =
        "0.0.0.0:" + std::to_string(port) + ": TCP/IP server failed, error 98 during bind()";
    int fails = count_of(out.stop(), line);
    EXPECT_GE(fails, 2);
    EXPECT_LE(fails, 4);

    squatter.close_all();
    ASSERT_TRUE(wait_until([&] { return sock[srv].state == TCPIP_LISTENING; }, 3000));
    int client = connect_to(port);
    EXPECT_GE(client, 0);
    EXPECT_TRUE(wait_until([] { return !events_of(SERVER_CONNECT_REQ).empty(); }));
    close(client);
}

TEST_F(Tcp, ResetReopensTheListener) {
    uint16_t port = free_port();
    WORD srv = install_server(port);
    std::string before = socket_inode(sock[srv].hSock);
    ASSERT_FALSE(before.empty());
    TCPIPReset(srv);
    ASSERT_TRUE(wait_until([&] {
        return sock[srv].state == TCPIP_LISTENING && socket_inode(sock[srv].hSock) != before;
    }));
    int client = connect_to(port);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(wait_until([] { return !events_of(SERVER_CONNECT_REQ).empty(); }));
    close(client);
}

TEST_F(Tcp, ConnectionsBeyondTheTableAreRefused) {
    uint16_t port = free_port();
    WORD srv = install_server(port);
    std::vector<WORD> clients;
    for (;;) {
        WORD h = NULL_SOCKET;
        COMERR r = TCPIPInstall4(0, "127.0.0.1:9", nullptr, 0, CLIENT_MODE, &h, 0);
        if (r != COMERR_OK) {
            EXPECT_EQ(r, COMERR_NOHANDLE);
            break;
        }
        clients.push_back(h);
        ASSERT_LT(clients.size(), NUM_SOCKETS);
    }
    EXPECT_EQ(clients.size(), NUM_SOCKETS - 2u); // record 0 and the server

    int refused = connect_to(port);
    ASSERT_GE(refused, 0);
    ASSERT_TRUE(wait_until([] { return !events_of(SERVER_RUNNING_ERR).empty(); }));
    EXPECT_EQ(events_of(SERVER_RUNNING_ERR)[0].handle, srv);
    EXPECT_EQ(read_n(refused, 1, 1000), ""); // closed by the server
    close(refused);

    // The unit runs on: a freed record takes the next connection.
    TCPIPUninstall(clients.back());
    int client = connect_to(port);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(wait_until([] { return !events_of(SERVER_CONNECT_REQ).empty(); }));
    EXPECT_EQ(events_of(SERVER_CONNECT_REQ)[0].handle, clients.back());
    close(client);
}

TEST_F(Tcp, AFullReceiveBufferKeepsTheConnection) {
    uint16_t port = free_port();
    install_server(port);
    int client = connect_to(port);
    ASSERT_TRUE(wait_until([] { return !events_of(SERVER_CONNECT_REQ).empty(); }));
    WORD acc = events_of(SERVER_CONNECT_REQ)[0].handle;
    send(client, "0123456789", 10, 0);
    usleep(50000);

    BYTE buf[4];
    DWORD size = sizeof buf;
    ASSERT_EQ(TCPIPReceiveBuffer2(acc, buf, &size, 500), COMERR_OK);
    EXPECT_EQ(size, 4u);
    // The caller goes on gathering into the same, now full, buffer.
    size = 0;
    EXPECT_EQ(TCPIPReceiveBuffer2(acc, nullptr, &size, 500), COMERR_BUFFER);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(TCPIPgetState(acc), 3);

    std::string got;
    ASSERT_EQ(receive(acc, &got, 500), COMERR_OK);
    EXPECT_EQ(got, "456789");
    close(client);
}

TEST_F(Tcp, JunkThatKeepsFillingTheBufferLeavesAFewLogLines) {
    // A peer sends 100 kB without the terminator a driver gathers for, so the driver's 64-byte
    // buffer fills again and again. Every fill is reported, but the log gets the first report
    // and a count once a second, not a line per fill; and no fill goes uncounted.
    error_repeat_interval = 1000; // the shared test runtime has the summary off
    uint16_t port = free_port();
    install_server(port);
    int client = connect_to(port);
    ASSERT_TRUE(wait_until([] { return !events_of(SERVER_CONNECT_REQ).empty(); }));
    WORD acc = events_of(SERVER_CONNECT_REQ)[0].handle;
    constexpr size_t junk_size = 100000;
    std::thread sender([client] {
        std::string junk(junk_size, 'x');
        for (size_t sent = 0; sent < junk_size;) {
            ssize_t n = send(client, junk.data() + sent, junk_size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    });

    int fills = 0;
    int64_t start = now_ms();
    std::string out = output_of([&] {
        BYTE buf[64];
        for (size_t taken = 0; taken + sizeof buf <= junk_size;) {
            DWORD size = sizeof buf;
            if (TCPIPReceiveBuffer2(acc, buf, &size, 3000) != COMERR_OK)
                return;
            COMERR r;
            do {
                size = 0;
                r = TCPIPReceiveBuffer2(acc, nullptr, &size, 3000);
            } while (r == COMERR_OK);
            if (r != COMERR_BUFFER)
                return;
            fills++;
            taken += size;
        }
        report_repeats_flush(TRUE);
    });
    int64_t seconds = (now_ms() - start) / 1000;
    shutdown(client, SHUT_RDWR);
    sender.join();
    close(client);

    EXPECT_EQ(fills, static_cast<int>(junk_size / 64));
    int lines = 0, counted = 0;
    for (size_t at = out.find("buffer exhausted"); at != std::string::npos;
         at = out.find("buffer exhausted", at + 1)) {
        lines++;
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        if (size_t r = line.find("repeated "); r != std::string::npos)
            counted += std::stoi(line.substr(r + 9));
        else
            EXPECT_NE(line.find("sz=64 len=64"), std::string::npos) << line;
    }
    // The first report, a count for each second the flood lasted, and the last count.
    EXPECT_LE(lines, 2 + seconds) << out;
    EXPECT_EQ(lines - count_of(out, "repeated") + counted, fills) << out;
}

// ---- Waits ----

TEST_F(Tcp, MultipleWaitWakesOnAnEventOrAReadyHandle) {
    Listener peer;
    WORD down = install_client(free_port());
    WORD up = install_client(peer.port());
    ASSERT_EQ(send_text(up, "hi"), COMERR_OK);
    int conn = peer.accept_one();
    ASSERT_GE(conn, 0);
    int efd = eventfd(0, EFD_NONBLOCK);
    WORD handles[] = {down, up};

    EXPECT_EQ(TCPReceiveWaitMultiple(handles, 2, &efd, 1, 300), COMERR_RCVTIMEOUT);

    std::thread poster([&] {
        usleep(100000);
        eventfd_write(efd, 1);
    });
    int64_t t0 = now_ms();
    EXPECT_EQ(TCPReceiveWaitMultiple(handles, 2, &efd, 1, 3000), COMERR_OK);
    EXPECT_LT(now_ms() - t0, 2000);
    poster.join();
    eventfd_t left;
    EXPECT_EQ(eventfd_read(efd, &left), -1); // drained by the wait

    send(conn, "data", 4, 0);
    DWORD sockets = 0, evts = 0;
    EXPECT_EQ(
        __TCPReceiveWaitMultiple(handles, 2, &efd, 1, 3000, &evts, &sockets, __FILE__, __LINE__),
        COMERR_OK);
    EXPECT_EQ(sockets, 2u);
    EXPECT_EQ(evts, 0u);
    std::string got;
    EXPECT_EQ(receive(up, &got, 0), COMERR_OK);
    EXPECT_EQ(got, "data");
    EXPECT_EQ(TCPIPgetState(down), 0);
    close(conn);
    close(efd);
}

// A driver's receive task waits on its handle while other tasks send on it: the wait's connect
// check runs under the handle's lock as a send's does, so a new client connects once, never with
// two sockets at once (one of them left open and never used).
TEST_F(Tcp, ASendBesideAWaitOnANewClientConnectsOnce) {
    Listener peer;
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        WORD h = install_client(peer.port());
        std::atomic<bool> go{false};
        std::thread waiter([&] {
            while (!go) {
            }
            TCPReceiveWait(h, 20);
        });
        go = true;
        EXPECT_EQ(send_text(h, "x"), COMERR_OK);
        waiter.join();
        int conn = peer.accept_one(1000);
        ASSERT_GE(conn, 0);
        EXPECT_EQ(read_n(conn, 1), "x");
        int extra = peer.accept_one(0);
        EXPECT_LT(extra, 0) << "a second connection";
        if (extra >= 0)
            close(extra);
        close(conn);
        TCPIPUninstall(h);
    }
}

// A receive waiting for its whole window holds nobody off: a send from another task goes out
// at once, and an uninstall from another task is not held until the window ends.
TEST_F(Tcp, AReceiveWaitingHoldsOffNeitherASendNorAnUninstall) {
    Listener peer;
    WORD h = install_client(peer.port());
    ASSERT_EQ(send_text(h, "a"), COMERR_OK);
    int conn = peer.accept_one();
    ASSERT_GE(conn, 0);
    ASSERT_EQ(read_n(conn, 1), "a");
    std::atomic<bool> receiving{false};
    std::string got;
    std::thread reader([&] {
        receiving = true;
        receive(h, &got, 5000);
    });
    ASSERT_TRUE(wait_until([&] { return receiving.load(); }));
    usleep(200000); // the reader is in its wait
    int64_t t0 = now_ms();
    EXPECT_EQ(send_text(h, "take"), COMERR_OK);
    EXPECT_EQ(read_n(conn, 4), "take");
    EXPECT_LT(now_ms() - t0, 2500) << "the send waited for the receive's window";
    // The peer answers: the waiting receive has it.
    ASSERT_EQ(send(conn, "ok", 2, 0), 2);
    reader.join();
    EXPECT_EQ(got, "ok");

    std::thread waiting([&] { receive(h, &got, 5000); });
    usleep(200000);
    t0 = now_ms();
    TCPIPUninstall(h);
    EXPECT_LT(now_ms() - t0, 2500) << "the uninstall waited for the receive's window";
    waiting.join();
    close(conn);
}

TEST_F(Tcp, DescriptorsAbove1024Work) {
    rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max < 2048)
        GTEST_SKIP() << "descriptor limit below 2048";
    lim.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    std::vector<int> filler;
    for (int i = 0; i < 1100; i++)
        filler.push_back(eventfd(0, 0));
    ASSERT_GT(filler.back(), 1100);

    uint16_t port = free_port();
    install_server(port);
    EXPECT_GT(sock[1].hSock, 1024);
    WORD client = install_client(port);
    ASSERT_EQ(send_text(client, "over"), COMERR_OK);
    EXPECT_GT(sock[client].hSock, 1024);
    ASSERT_TRUE(wait_until([] { return !events_of(SERVER_CONNECT_REQ).empty(); }));
    WORD acc = events_of(SERVER_CONNECT_REQ)[0].handle;

    int efd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GT(efd, 1024);
    WORD handles[] = {acc};
    EXPECT_EQ(TCPReceiveWaitMultiple(handles, 1, &efd, 1, 2000), COMERR_OK);
    std::string got;
    EXPECT_EQ(receive(acc, &got, 0), COMERR_OK);
    EXPECT_EQ(got, "over");
    eventfd_write(efd, 1);
    EXPECT_EQ(TCPReceiveWaitMultiple(handles, 1, &efd, 1, 2000), COMERR_OK);
    EXPECT_EQ(TCPReceiveWaitMultiple(handles, 1, &efd, 1, 100), COMERR_RCVTIMEOUT);
    for (int fd : filler)
        close(fd);
    close(efd);
}

} // namespace

namespace {

// Asking for activity bits of a layer that was never set up is the program's own fault.
TEST(TcpBare, ActivityBitsBeforeSetUpStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start_runtime();
    exec_init1();
    EXPECT_EXIT(comtcpip_event_flag(1), ::testing::ExitedWithCode(2), "");
    WORD h = NULL_SOCKET;
    EXPECT_EQ(TCPIPInstall(0, "127.0.0.1:5000", nullptr, 0, CLIENT_MODE, &h), COMERR_NOTCPIP);
    EXPECT_EQ(h, NULL_SOCKET);
}

} // namespace
