// The switcher readers' TCP server connection (row 72): one adopted client at a time (the
// newest wins, but never over the switcher's connection from another host), clients that close,
// the standby unit, a router whose listener cannot listen refused by name, all 256 places at
// once, and the listening port given back.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "cfg/recrun.h"
#include "comm/ip/tcpip.h"
#include "log/debugflags.h"
#include "readers/tsl/tslswr_env.h"
#include "support/xover_env.h"

using namespace zeb_test;

namespace {

// Front-panel events that carry a name, as "event name address socket".
std::mutex events_mutex;
std::vector<std::string> srvport_events;
void record_srvport_event(WORD, WORD type, int, const char *text1, const char *, WORD count,
                          const DWORD *values) {
    std::lock_guard<std::mutex> hold(events_mutex);
    srvport_events.push_back(std::to_string(type) + " " + text1 + " " +
                             (count == 6 ? std::to_string(static_cast<int32_t>(values[2])) + " " +
                                               std::to_string(values[5])
                                         : std::string("?")));
}

class TslSwrServer : public TslSwrEnv {
protected:
    void SetUp() override {
        TslSwrEnv::SetUp();
        {
            std::lock_guard<std::mutex> hold(events_mutex);
            srvport_events.clear();
        }
        tcpip_uip_data_event_hook = record_srvport_event;
        sws_ = make_router("SWS", RM_TSLSWRS);
    }
    void TearDown() override {
        TslSwrEnv::TearDown();
        tcpip_uip_data_event_hook = nullptr;
    }
    static std::vector<std::string> events() {
        std::lock_guard<std::mutex> hold(events_mutex);
        return srvport_events;
    }
    // The slot's adopted client, read under the table lock the task adopts it under.
    static WORD current(MEMIDX r) {
        TSLSWR_SLOT *s = tslswr_slot_of_router(&tslswrs_reader, r);
        if (!s)
            return TSLSWR_NULL;
        EnterCriticalSection(&tslswrs_reader.cs_table);
        WORD h = s->current_socket;
        LeaveCriticalSection(&tslswrs_reader.cs_table);
        return h;
    }
    // Sets the router up on a free port. A port found free may be taken by another process
    // before the unit binds it (tests run side by side and connect a lot): the unit refuses the
    // router for that port by name, and another port is picked.
    uint16_t set_up(MEMIDX r) {
        std::string refusals;
        for (int attempt = 0; attempt < 20; attempt++) {
            uint16_t port = free_port();
            std::string format = ":" + std::to_string(port);
            cfg_door_scope door("test", "");
            if (tslswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_TSLSWRS, r, TRUE))
                return port;
            refusals += std::string("\n") + door.refusal();
            if (!strstr(door.refusal(), "cannot listen on port"))
                break;
        }
        ADD_FAILURE() << "not set up:" << refusals;
        return 0;
    }
    // What each router lacks of being read (its slot, a listener that listens, an adopted client,
    // its link monitor), one line per router; empty when none lacks anything.
    static std::string lacking(const std::vector<MEMIDX> &routers,
                               const std::vector<uint16_t> &ports) {
        std::string text;
        for (size_t i = 0; i < routers.size(); i++) {
            char name[21] = "";
            get_router_name(name, sizeof name, routers[i]);
            std::string what;
            TSLSWR_SLOT *s = tslswr_slot_of_router(&tslswrs_reader, routers[i]);
            if (!s) {
                what = " no slot";
            } else {
                EnterCriticalSection(&tslswrs_reader.cs_table);
                WORD listener = s->server_socket, client = s->current_socket;
                WORD waiting = s->new_socket;
                LeaveCriticalSection(&tslswrs_reader.cs_table);
                const SOCKET_CTRL *l = TCPIPgetHandle(listener);
                if (listener == TSLSWR_NULL)
                    what += " no listener";
                else if (!l || l->state != TCPIP_LISTENING)
                    what += " its listener not listening";
                if (client == TSLSWR_NULL)
                    what +=
                        " no client adopted (accepted, waiting: " +
                        (waiting == TSLSWR_NULL ? std::string("none") : std::to_string(waiting)) +
                        ")";
                if (__atomic_load_n(&s->link.comled_handle, __ATOMIC_RELAXED) == TSLSWR_NULL)
                    what += " no link monitor";
            }
            if (!what.empty())
                text += "\n" + std::string(name) + " on port " +
                        (i < ports.size() ? std::to_string(ports[i]) : "?") + ":" + what;
        }
        return text;
    }
    MEMIDX sws_ = NULL_MEMIDX;
};

bool closed_by_peer(int fd, int ms) {
    return wait_until(
        [&] {
            char c;
            ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        ms);
}

// A client's frames are applied; a second client replaces the first, which is closed, and the
// front panel sees the first's end before the second's start; a client that closes is dropped.
TEST_F(TslSwrServer, NewestClientWinsAndAClosedOneIsDropped) {
    uint16_t port = set_up(sws_);
    int first = connect_server(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(synced(sws_, first));
    WORD first_handle = current(sws_);
    ASSERT_NE(first_handle, TSLSWR_NULL);

    int second = connect_server(port);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(synced(sws_, second));
    EXPECT_TRUE(closed_by_peer(first, 3000));
    WORD second_handle = current(sws_);
    std::vector<std::string> e = events();
    auto at = [&](const std::string &line) {
        return std::find(e.begin(), e.end(), line) - e.begin();
    };
    std::string del_first = "8 SWS 2130706433 " + std::to_string(first_handle);
    std::string new_second = "7 SWS 2130706433 " + std::to_string(second_handle);
    ASSERT_LT(at(del_first), static_cast<long>(e.size())) << testing::PrintToString(e);
    ASSERT_LT(at(new_second), static_cast<long>(e.size())) << testing::PrintToString(e);
    EXPECT_LT(at(del_first), at(new_second));

    close(second);
    fds_.erase(std::find(fds_.begin(), fds_.end(), second));
    EXPECT_TRUE(wait_until([&] { return current(sws_) == TSLSWR_NULL; }, 3000));
    // And a later client is served again.
    int third = connect_server(port);
    ASSERT_GE(third, 0);
    ASSERT_TRUE(synced(sws_, third));
}

// A connection from a second address while the switcher's is served is closed at once, and the
// switcher's frames go on; the switcher connecting again from its own address takes over.
TEST_F(TslSwrServer, AnotherHostCannotTakeTheSwitchersConnection) {
    uint16_t port = set_up(sws_);
    int first = connect_server(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(synced(sws_, first));
    WORD first_handle = current(sws_);

    int stranger = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fds_.push_back(stranger);
    sockaddr_in from = {}, to = {};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    ASSERT_EQ(connect(stranger, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    EXPECT_TRUE(closed_by_peer(stranger, 3000));
    EXPECT_EQ(current(sws_), first_handle);
    EXPECT_TRUE(synced(sws_, first));

    int again = connect_server(port);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(synced(sws_, again));
    EXPECT_TRUE(closed_by_peer(first, 3000));
}

// Whether a held connection keeps its place against a newcomer, on the clock given.
TEST(TslSwrServerPlace, TheSwitchersOrABusyConnectionKeepsItsPlaceFromOtherHosts) {
    constexpr DWORD HOST = 0x0A000001, OTHER = 0x0A000002;
    constexpr long T = 100000;
    struct row {
        const char *what;
        TSLSWR_HELD held;
        DWORD newcomer;
        BOOL keeps;
    } rows[] = {
        {"no connection", {TSLSWR_NULL, HOST, T, T, TRUE}, OTHER, FALSE},
        {"a whole frame just now", {1, HOST, T - 60000, T - 10, FALSE}, OTHER, TRUE},
        {"the same host again", {1, HOST, T - 60000, T - 10, TRUE}, HOST, FALSE},
        {"last frame inside the keep time",
         {1, HOST, T - 90000, T - TSLSWR_SERVER_KEEP_MS + 1, FALSE},
         OTHER,
         TRUE},
        {"last frame a keep time ago",
         {1, HOST, T - 90000, T - TSLSWR_SERVER_KEEP_MS, TRUE},
         OTHER,
         FALSE},
        {"silent since its accept", {1, HOST, T - 10, 0, FALSE}, OTHER, FALSE},
        {"bringing its first frame", {1, HOST, T - 10, 0, TRUE}, OTHER, TRUE},
        {"bytes but no whole frame in time",
         {1, HOST, T - TSLSWR_SERVER_WHOLE_MS, 0, TRUE},
         OTHER,
         FALSE},
    };
    for (const row &r : rows)
        EXPECT_EQ(tslswr_server_keeps(r.held, r.newcomer, T), r.keeps) << r.what;
}

// A unit that has turned standby keeps its client and frames its bytes but applies nothing;
// active again, it applies what its ring holds first, then the new frames.
TEST_F(TslSwrServer, StandbyHoldsFramesUntilActive) {
    uint16_t port = set_up(sws_);
    int fd = connect_server(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(synced(sws_, fd));
    xover_make(FALSE);
    // A pass already under way asked before the switch: the next whole pass sees it.
    auto whole_pass = [] {
        BYTE passes = __atomic_load_n(&tslswrs_event[TSLSWR_EVT_PASS], __ATOMIC_RELAXED);
        return wait_until([&] {
            BYTE now = __atomic_load_n(&tslswrs_event[TSLSWR_EVT_PASS], __ATOMIC_RELAXED);
            return static_cast<BYTE>(now - passes) >= 2;
        });
    };
    ASSERT_TRUE(whole_pass());
    // Framed (counted), not applied.
    TSL31_STATE *st = tslswrs_state(0);
    DWORD framed = __atomic_load_n(&st->counters[TSL31_EVT_DONE], __ATOMIC_RELAXED);
    send_bytes(fd, frame31(7, 0x01, "HELD"));
    ASSERT_TRUE(wait_until(
        [&] { return __atomic_load_n(&st->counters[TSL31_EVT_DONE], __ATOMIC_RELAXED) > framed; }));
    ASSERT_TRUE(whole_pass()); // what it would have applied with the frame, it has
    EXPECT_EQ(label(sws_, "7"), "?");
    EXPECT_EQ(carries(sws_, "1"), "");
    EXPECT_NE(current(sws_), TSLSWR_NULL);
    xover_make(TRUE);
    send_bytes(fd, frame31(7, 0x00, "NEWER"));
    ASSERT_TRUE(synced(sws_, fd));
    EXPECT_EQ(label(sws_, "7"), "NEWER/NEWER");
    EXPECT_EQ(carries(sws_, "1"), "");
}

// Removal closes the listening port, so a later set-up can listen on it again.
TEST_F(TslSwrServer, RemovalGivesTheListeningPortBack) {
    uint16_t port = set_up(sws_);
    int fd = connect_server(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(synced(sws_, fd));
    ASSERT_TRUE(tslswrs_remove(0, sws_, TRUE));
    EXPECT_TRUE(closed_by_peer(fd, 3000));
    EXPECT_LT(connect_to(port), 0);
    MEMIDX other = make_router("SWS2", RM_TSLSWRS);
    std::string format = ":" + std::to_string(port);
    ASSERT_TRUE(tslswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_TSLSWRS, other, TRUE));
    int again = connect_server(port);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(synced(other, again));
}

// A close mark that names no current client (left by a connection already replaced) must not
// drop a later connection that the layer gives the same handle.
TEST_F(TslSwrServer, StaleCloseMarkDropsNoLaterClient) {
    uint16_t port = set_up(sws_);
    int first = connect_server(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(synced(sws_, first));
    WORD first_handle = current(sws_);
    int second = connect_server(port);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(synced(sws_, second));
    close(second);
    fds_.erase(std::find(fds_.begin(), fds_.end(), second));
    ASSERT_TRUE(wait_until([&] { return current(sws_) == TSLSWR_NULL; }, 3000));
    // The first connection's handle is free again; a close mark for it stays behind, as when
    // its close was reported just before the second connection was adopted.
    TSLSWR_SLOT *s = tslswr_slot_of_router(&tslswrs_reader, sws_);
    EnterCriticalSection(&tslswrs_reader.cs_table);
    s->closed_socket = first_handle;
    LeaveCriticalSection(&tslswrs_reader.cs_table);
    int third = connect_server(port); // the layer's first free handle: the first's
    ASSERT_GE(third, 0);
    ASSERT_TRUE(synced(sws_, third));
    EXPECT_EQ(current(sws_), first_handle);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(synced(sws_, third));
    EXPECT_NE(current(sws_), TSLSWR_NULL);
}

// Threads that hold the port layer's thread handles until let go. A handle is closed only once
// its thread runs: the layer hands the thread its start from the handle's record.
std::atomic<bool> fillers_stop{false};
std::atomic<size_t> fillers_running{0};
unsigned filler(void *) {
    fillers_running++;
    while (!fillers_stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
}
struct fillers_held {
    std::vector<HANDLE> handles;
    fillers_held() {
        fillers_stop = false;
        fillers_running = 0;
    }
    // Two thousand threads take a while to run on a loaded machine under ASan: a handle closed
    // before its thread ran would take the thread's start with it, so one that never ran in
    // time is left open (the test fails saying so) rather than closed under it.
    void release() {
        bool ran = wait_until([&] { return fillers_running.load() >= handles.size(); }, 120000);
        fillers_stop = true;
        if (!ran)
            ADD_FAILURE() << fillers_running.load() << " of " << handles.size()
                          << " filler threads ran; their handles are left open";
        else
            for (HANDLE h : handles)
                CloseHandle(h);
        handles.clear();
    }
    ~fillers_held() { release(); }
};

bool listens(uint16_t port) {
    int fd = connect_to(port);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// A router whose listener cannot start (no thread handle left) is refused by name when its
// record comes: nothing listens, the slot is free, nothing runs to try again. Once threads are
// free again the same router is read.
TEST_F(TslSwrServer, ARouterWhoseThreadsCannotStartIsRefusedByName) {
    fillers_held held;
    for (HANDLE h; (h = _beginthreadex(nullptr, 0, filler, nullptr, 0, nullptr)) != 0;)
        held.handles.push_back(h);
    ASSERT_FALSE(held.handles.empty());
    uint16_t port = free_port();
    std::string format = ":" + std::to_string(port);
    forget_output();
    EXPECT_FALSE(tslswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_TSLSWRS, sws_, TRUE));
    EXPECT_TRUE(said("refused, TSLSWRS: no listener started for router SWS"));
    EXPECT_EQ(tslswr_slot_of_router(&tslswrs_reader, sws_), nullptr);
    EXPECT_EQ(tslswrs_reader.free_top, MAX_TSLSWRS_PORT);
    EXPECT_FALSE(listens(port));

    held.release();
    ASSERT_TRUE(tslswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_TSLSWRS, sws_, TRUE));
    int fd = connect_server(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(synced(sws_, fd));
}

// A router whose port another program listens on is refused by name when its record comes,
// never taken while nothing of it listens: the slot is free and nothing runs to try again, so
// the other program keeps its clients. On a free port the same router is read.
TEST_F(TslSwrServer, ARouterWhosePortIsTakenIsRefusedByName) {
    Listener other;
    ASSERT_TRUE(other.ok());
    std::string format = ":" + std::to_string(other.port());
    forget_output();
    EXPECT_FALSE(tslswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_TSLSWRS, sws_, TRUE));
    EXPECT_TRUE(said("refused, TSLSWRS: cannot listen on port " + std::to_string(other.port()) +
                     " for router SWS"));
    EXPECT_EQ(tslswr_slot_of_router(&tslswrs_reader, sws_), nullptr);
    EXPECT_EQ(tslswrs_reader.free_top, MAX_TSLSWRS_PORT);
    int client = connect_to(other.port());
    ASSERT_GE(client, 0);
    fds_.push_back(client);
    int served = other.accept_one(3000);
    EXPECT_GE(served, 0);
    if (served >= 0)
        fds_.push_back(served);

    uint16_t port = set_up(sws_);
    int fd = connect_server(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(synced(sws_, fd));
}

// The reader's 256 server routers run at once, each with its listener, its client and its link
// monitored beside the unit's own; the next one is refused by name when its record comes.
TEST_F(TslSwrServer, EveryPlaceRunsAndTheNextRouterIsRefusedByName) {
    std::vector<MEMIDX> placed = {sws_};
    for (WORD i = 1; i < MAX_TSLSWRS_PORT; i++)
        placed.push_back(make_router(("S" + std::to_string(i)).c_str(), RM_TSLSWRS));
    std::vector<uint16_t> ports;
    for (MEMIDX r : placed)
        ports.push_back(set_up(r));
    for (uint16_t port : ports)
        ASSERT_GE(connect_server(port), 0) << port;
    EXPECT_TRUE(wait_until([&] { return lacking(placed, ports).empty(); }, 30000))
        << "routers short of being read:" << lacking(placed, ports);
    EXPECT_FALSE(said("no free handle record"));
    EXPECT_FALSE(said("Link monitor full"));

    MEMIDX next = make_router("S256", RM_TSLSWRS);
    uint16_t port = free_port();
    std::string format = ":" + std::to_string(port);
    forget_output();
    EXPECT_FALSE(tslswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_TSLSWRS, next, TRUE));
    EXPECT_TRUE(said("refused, TSLSWRS: no port slot free for router S256"));
    EXPECT_EQ(tslswr_slot_of_router(&tslswrs_reader, next), nullptr);
    EXPECT_FALSE(listens(port));
}

} // namespace
