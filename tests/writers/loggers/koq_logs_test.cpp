// The tally log server: clients greeted on connecting, every line to every client, the refresh
// of all devices after a client came, a client that went or stopped reading dropped, the
// places kept by address, the port names, and the listening socket closed with the last device
// and on a standby unit; the port's link monitor, its front-panel events and its removal
// entries.
#include <algorithm>
#include <mutex>
#include <regex>

#include "support/xover_env.h"
#include "writers/loggers/koq_log.h"
#include "writers/tsl/tsl_tcp_env.h"

namespace zeb_test {
namespace {

const std::string SERVER_GREETING("Quorvel Tally logger V1.0 online\r\n\0", 35);
const std::regex SERVER_LINE(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\t([^\r]*)\r\n)");

// The server ports' front-panel events as "type name address handle", from the port task.
// (Never destroyed: a port task may still report while the process ends.)
std::mutex &logsrv_events_mutex = *new std::mutex;
std::vector<std::string> &logsrv_events = *new std::vector<std::string>;
void record_logsrv_event(WORD, WORD type, int, const char *text1, const char *, WORD count,
                         const DWORD *values) {
    std::lock_guard<std::mutex> hold(logsrv_events_mutex);
    char line[96];
    snprintf(line, sizeof line, "%u %s %08X %u", type, text1 ? text1 : "",
             count == 6 ? static_cast<unsigned>(values[2]) : 0,
             count == 6 ? static_cast<unsigned>(values[5]) : 0);
    logsrv_events.push_back(line);
}
std::vector<std::string> logsrv_events_taken() {
    std::lock_guard<std::mutex> hold(logsrv_events_mutex);
    std::vector<std::string> got;
    got.swap(logsrv_events);
    return got;
}

class KoqLogServer : public TslTcpEnv {
protected:
    void SetUp() override {
        TslTcpEnv::SetUp();
        koq_log_bind(); // as writers_bind does
        ASSERT_TRUE(koq_logger_s_init());
        koq_logger_s_output_format = KOQLOG_DEFAULT_FORMAT & ~KOQLOG_INTERVAL_MARK;
    }
    SDVIDX server_device(const char *name, const char *key, WORD tcp_port, const char *text) {
        SDVIDX index = text_display(name, key, SD_KOQ_LOGSRV, 1, tcp_port, text, 0);
        EXPECT_TRUE(bind(index, RM_KOQ_LOGSRV, 0, tcp_port)) << name;
        return index;
    }
    void change(SDVIDX index, const char *text) {
        set_expression(index, text);
        tally_single(index); // the framework posts the change
    }
    // A client connected and greeted, the tick moving meanwhile (through the start-up delay).
    int client(uint16_t port) {
        int fd = -1;
        advance_until([&] { return (fd = connect_to(port)) >= 0; }, 20000);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(read_bytes(fd, SERVER_GREETING.size(), 15000), SERVER_GREETING);
        return fd;
    }
    std::string read_bytes(int fd, size_t n, uint64_t limit = 5000) {
        std::string got;
        advance_until(
            [&] {
                got += read_n(fd, n - got.size(), 2);
                return got.size() >= n;
            },
            limit);
        return got;
    }
    std::vector<std::string> lines(int fd, size_t count, uint64_t limit = 5000) {
        std::string got;
        std::vector<std::string> found;
        advance_until(
            [&] {
                got += read_n(fd, 4096, 2);
                found.clear();
                for (std::sregex_iterator it(got.begin(), got.end(), SERVER_LINE), end; it != end;
                     ++it)
                    found.push_back((*it)[1]);
                return found.size() >= count;
            },
            limit);
        return found;
    }
    // A field of the port read as its task writes it: under the port lock.
    template <class T> static T held(WORD port, const T &field) {
        koq_logger_s_port_lockw(port);
        T value = field;
        koq_logger_s_port_unlockw(port);
        return value;
    }
    size_t warnings_of(const std::string &text) {
        std::vector<std::string> all = warnings();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string &w) {
            return w.find(text) != std::string::npos;
        }));
    }
    static bool listening(uint16_t port) {
        int fd = connect_to(port);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }
};

TEST_F(KoqLogServer, ClientsAreGreetedGetEveryLineAndTheRefreshAndADroppedOneStopsNobody) {
    uint16_t port = free_port();
    SDVIDX a = server_device("LOGS::A", "A", port, "A IDLE");
    SDVIDX b = server_device("LOGS::B", "B", port, "B IDLE");
    int one = client(port);
    int two = client(port);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    // The refresh after a client came: every device of the port, to both.
    EXPECT_EQ(lines(one, 2, 20000), (std::vector<std::string>{"A IDLE", "B IDLE"}));
    EXPECT_EQ(lines(two, 2, 5000), (std::vector<std::string>{"A IDLE", "B IDLE"}));
    change(a, "A LIVE");
    EXPECT_EQ(lines(one, 1), std::vector<std::string>{"A LIVE"});
    EXPECT_EQ(lines(two, 1), std::vector<std::string>{"A LIVE"});
    // A client that went is dropped at the next lines; the other goes on.
    close(one);
    change(b, "B ONE");
    EXPECT_EQ(lines(two, 1), std::vector<std::string>{"B ONE"});
    change(b, "B TWO");
    EXPECT_EQ(lines(two, 1), std::vector<std::string>{"B TWO"});
    change(a, "A TWO");
    EXPECT_EQ(lines(two, 1), std::vector<std::string>{"A TWO"});
    ASSERT_TRUE(advance_until([&] { return koq_logger_s_ctrl[0].clients_no == 1; }, 3000));
    close(two);
}

// A logging host only receives, so its places are kept by address: a host at its share gives
// up its own oldest connection (the newest is the one alive), and no other host's.
TEST_F(KoqLogServer, AHostAtItsShareOfPlacesGivesUpItsOwnOldestConnection) {
    uint16_t port = free_port();
    SDVIDX a = server_device("LOGS::A", "A", port, "A IDLE");
    WORD n = koq_logger_s_get_port(a);
    int other = client(port);
    ASSERT_GE(other, 0);
    std::vector<int> host;
    for (WORD k = 0; k <= SERVER_PLACES_PER_ADDRESS; k++) {
        host.push_back(connect_from_loopback("127.0.0.2", port));
        ASSERT_GE(host.back(), 0);
        EXPECT_EQ(read_bytes(host.back(), SERVER_GREETING.size()), SERVER_GREETING) << k;
    }
    EXPECT_EQ(read_n(host.front(), 1, 2000), ""); // closed for the host's newest
    EXPECT_EQ(held(n, koq_logger_s_ctrl[n].clients_no), SERVER_PLACES_PER_ADDRESS + 1);
    change(a, "A LIVE");
    EXPECT_EQ(lines(other, 1, 20000).back(), "A LIVE");
    for (size_t k = 1; k < host.size(); k++)
        EXPECT_EQ(lines(host[k], 1).back(), "A LIVE") << k;
    close(other);
    for (int fd : host)
        close(fd);
}

// Hosts that stop reading are dropped at the line their sockets cannot take, with no wait for
// any of them: a host that reads gets every line at once.
TEST_F(KoqLogServer, HostsThatStopReadingAreDroppedWithoutAWaitAndTheOthersGetEveryLine) {
    uint16_t port = free_port();
    SDVIDX a = server_device("LOGS::A", "A", port, "A IDLE");
    WORD n = koq_logger_s_get_port(a);
    KOQLOGS_PORT &p = koq_logger_s_ctrl[n];
    int reader = client(port);
    ASSERT_GE(reader, 0);
    std::vector<int> silent;
    for (int k = 2; k < 6; k++) {
        std::string from = "127.0.0." + std::to_string(k);
        silent.push_back(connect_from_loopback(from.c_str(), port, 4096));
        ASSERT_GE(silent.back(), 0) << from;
    }
    ASSERT_TRUE(advance_until([&] { return held(n, p.clients_no) == 5; }, 3000));
    // The unit's side of each silent host takes little, so that it is full after a few lines.
    koq_logger_s_port_lockw(n);
    for (WORD k = 0; k < p.clients_no; k++) {
        if (TCPIPgetIPaddr(p.clients[k]) == LOOPBACK_ADDRESS)
            continue;
        int small = 4096;
        setsockopt(static_cast<int>(TCPIPgetSocket(p.clients[k])), SOL_SOCKET, SO_SNDBUF, &small,
                   sizeof small);
    }
    koq_logger_s_port_unlockw(n);
    tick_clock_hook = nullptr; // a send's wait would run on the host's clock here

    int64_t slowest = 0;
    int changes = 0;
    for (; changes < 300 && held(n, p.clients_no) > 1; changes++) {
        std::string text = std::to_string(changes) + std::string(200, 'L');
        int64_t began = now_ms();
        change(a, text.c_str());
        std::string got;
        while (got.find(text) == std::string::npos && now_ms() - began < 5000)
            got += read_n(reader, 4096, 50);
        ASSERT_NE(got.find(text), std::string::npos) << changes;
        slowest = std::max(slowest, now_ms() - began);
    }
    EXPECT_EQ(held(n, p.clients_no), 1) << changes << " lines";
    EXPECT_LT(slowest, 1000) << changes << " lines";
    close(reader);
    for (int fd : silent)
        close(fd);
}

TEST_F(KoqLogServer, PortNamesGiveServerPortsAFifthIsRefusedAndTheLastDeviceClosesThePort) {
    std::vector<uint16_t> ports;
    std::vector<SDVIDX> devices;
    for (const char *name : {"A::1", "B::1", "C::1", "D::1"}) {
        ports.push_back(free_port());
        devices.push_back(server_device(name, name, ports.back(), "X"));
    }
    for (size_t n = 0; n < devices.size(); n++)
        EXPECT_EQ(koq_logger_s_get_port(devices[n]), n);
    SDVIDX fifth = text_display("E::1", "E1", SD_KOQ_LOGSRV, 1, free_port(), "X", 0);
    EXPECT_TRUE(bind(fifth, RM_KOQ_LOGSRV, 0, free_port()));
    EXPECT_TRUE(said("Too many KOQ_LOGGER ports Installed "));
    EXPECT_EQ(koq_logger_s_get_port(fifth), MAX_KOQ_LOGSRV);
    int fd = client(ports[1]);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(koq_logger_s_remove(0, devices[1], TRUE));
    EXPECT_TRUE(advance_until([&] { return !listening(ports[1]); }, 3000));
    EXPECT_TRUE(peer_closed(fd, 1000));
    EXPECT_TRUE(listening(ports[0]));
    close(fd);
    // The freed port is a new name's.
    ASSERT_TRUE(advance_until([&] { return koq_logger_s_ctrl[1].task_no == NULL_TASK; }, 3000));
    SDVIDX again = server_device("F::1", "F1", free_port(), "X");
    EXPECT_EQ(koq_logger_s_get_port(again), 1);
}

TEST_F(KoqLogServer, AStandbyUnitClosesTheListeningSocketAndAnActiveOneOpensIt) {
    uint16_t port = free_port();
    server_device("LOGS::A", "A", port, "A IDLE");
    int fd = client(port);
    ASSERT_GE(fd, 0);
    xover_make(FALSE);
    EXPECT_TRUE(advance_until([&] { return !listening(port); }, 5000));
    EXPECT_TRUE(peer_closed(fd, 1000));
    close(fd);
    xover_make(TRUE);
    EXPECT_TRUE(advance_until([&] { return listening(port); }, 5000));
}

TEST_F(KoqLogServer, TheListeningPortHasALinkMonitorAndTellsTheFrontPanelOfItsClients) {
    logsrv_events_taken();
    tcpip_uip_data_event_hook = record_logsrv_event;
    struct Unhook {
        ~Unhook() { tcpip_uip_data_event_hook = nullptr; }
    } unhook;
    uint16_t port = free_port();
    SDVIDX a = server_device("LOGS::A", "A", port, "A IDLE");
    WORD n = koq_logger_s_get_port(a);
    KOQLOGS_PORT &p = koq_logger_s_ctrl[n];
    int one = client(port);
    ASSERT_GE(one, 0);
    WORD listener = held(n, p.server_handle);
    ASSERT_NE(held(n, p.comled_handle), NULL_COMLED_HANDLE);
    ASSERT_TRUE(advance_until([&] { return held(n, p.clients_no) == 1; }, 3000));
    WORD handle = held(n, p.clients[0]);
    EXPECT_EQ(lines(one, 1, 20000), std::vector<std::string>{"A IDLE"});
    // A line that reached a client keeps the link online (the monitor's own pass is not run
    // here: its timer shows the refresh).
    comled_update(held(n, p.comled_handle), 1);
    change(a, "A ON");
    EXPECT_EQ(lines(one, 1), std::vector<std::string>{"A ON"});
    EXPECT_TRUE(advance_until(
        [&] { return comled_debug_get_timer(held(n, p.comled_handle)) == 4000; }, 1000));
    std::vector<std::string> events = logsrv_events_taken();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "7 LOGS FFFFFFFF " + std::to_string(listener));
    EXPECT_NE(std::find(events.begin(), events.end(), "7 LOGS 7F000001 " + std::to_string(handle)),
              events.end());
    // A client that went is told of when the next line drops it.
    close(one);
    for (int k = 0; k < 5 && held(n, p.clients_no) != 0; k++) {
        change(a, k % 2 ? "A LIVE" : "A OFF");
        advance_until([&] { return held(n, p.clients_no) == 0; }, 1000);
    }
    ASSERT_EQ(held(n, p.clients_no), 0);
    events = logsrv_events_taken();
    EXPECT_NE(std::find(events.begin(), events.end(), "8 LOGS 7F000001 " + std::to_string(handle)),
              events.end());
    // Standby: the listening port goes with its link monitor; active brings both back.
    xover_make(FALSE);
    ASSERT_TRUE(advance_until([&] { return held(n, p.server_handle) == 0xFFFF; }, 5000));
    EXPECT_EQ(held(n, p.comled_handle), NULL_COMLED_HANDLE);
    events = logsrv_events_taken();
    EXPECT_NE(
        std::find(events.begin(), events.end(), "8 LOGS FFFFFFFF " + std::to_string(listener)),
        events.end());
    xover_make(TRUE);
    ASSERT_TRUE(advance_until([&] { return listening(port); }, 5000));
    EXPECT_NE(held(n, p.comled_handle), NULL_COMLED_HANDLE);
    // The hook goes only once the port's task has ended.
    ASSERT_TRUE(koq_logger_s_remove(0, a, TRUE));
    EXPECT_TRUE(advance_until([&] { return p.task_no == NULL_TASK; }, 5000));
}

TEST_F(KoqLogServer, RemovalEntriesAreSharedWaitForTheTaskAndComeBack) {
    uint16_t port = free_port();
    SDVIDX keep = server_device("LOGS::KEEP", "K", port, "K");
    SDVIDX gone = text_display("LOGS::GONE", "G", SD_KOQ_LOGSRV, 1, port, "G", 0);
    WORD n = koq_logger_s_get_port(keep);
    KOQLOGS_PORT &p = koq_logger_s_ctrl[n];
    // Each set-up holds the port in its start-up, where no entry is taken: 256 wait, then none.
    for (int k = 0; k <= MAX_KOQ_LOGGER_REMOVE; k++) {
        ASSERT_TRUE(bind(gone, RM_KOQ_LOGSRV, 0, port));
        ASSERT_TRUE(koq_logger_s_remove(0, gone, FALSE));
    }
    EXPECT_EQ(held(n, p.removed_count), MAX_KOQ_LOGGER_REMOVE);
    EXPECT_EQ(warnings_of("Too many KOQs removed"), 1u);
    EXPECT_EQ(koq_logger_s_get_port(gone), MAX_KOQ_LOGSRV); // unbound all the same
    // The task takes them one a cycle after its start-up; the port stays for its device.
    // (A cycle waits its 500 ms: the tick goes in such steps here.)
    for (int step = 0; step < 2000 && held(n, p.removed_count) != 0; step++) {
        tsl_tick += 500;
        set_tick(tsl_tick);
        usleep(2000);
    }
    ASSERT_EQ(held(n, p.removed_count), 0);
    EXPECT_TRUE(listening(port));
    ASSERT_TRUE(bind(gone, RM_KOQ_LOGSRV, 0, port));
    ASSERT_TRUE(koq_logger_s_remove(0, gone, FALSE));
    EXPECT_EQ(warnings_of("Too many KOQs removed"), 1u);
    // The last device: its entry taken, the port closes.
    ASSERT_TRUE(koq_logger_s_remove(0, keep, TRUE));
    EXPECT_TRUE(advance_until([&] { return !listening(port); }, 5000));
    EXPECT_EQ(held(n, p.removed_count), 0);
}

// The log server's extras of the common driver interface: a direct text collected for one
// device and posted, the start-up shortening of every port, the changed-port test, an
// intensity change posting each port's first device, and which ports are in use.
TEST_F(KoqLogServer, DirectTextNewDeviceIntensityAndPortUseExtras) {
    debug_flag[47] = TRUE;
    SDVIDX a1 = server_device("SRVA::1", "A1", 9000, "A1");
    SDVIDX a2 = server_device("SRVA::2", "A2", 9000, "A2");
    SDVIDX b1 = server_device("SRVB::1", "B1", 9001, "B1");
    auto changed = [](WORD port) {
        KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
        std::vector<SDVIDX> found;
        EnterCriticalSection(&p.cs_changed_koq);
        for (MEMIDX at = p.changed_koq.start; at != 0xFFFF;) {
            SDVIDX device = 0;
            at = queueSDV_forward(p.sdv_queue_user[SDVQ_USER_CHGD_KOQ], &device, at);
            found.push_back(device);
        }
        while (p.changed_koq.start != 0xFFFF &&
               queueSDV_take_first(p.sdv_queue_user[SDVQ_USER_CHGD_KOQ], nullptr, &p.changed_koq)) {
        }
        LeaveCriticalSection(&p.cs_changed_koq);
        return found;
    };
    changed(0);
    changed(1);

    koq_logger_s_direct_text_setup(a2, 0, "DIRECT");
    EXPECT_EQ(koq_logger_s_ctrl[0].direct_text.device, a2);
    EXPECT_STREQ(koq_logger_s_ctrl[0].direct_text.text, "DIRECT");
    EXPECT_TRUE(koq_logger_s_busy());
    EXPECT_EQ(changed(0), std::vector<SDVIDX>{a2});
    EXPECT_TRUE(said("koq_logger_s_direct_text_setup(0) wait "));
    koq_logger_s_direct_text_setup(a2, 7, "NO PORT"); // out of range: nothing
    EXPECT_STREQ(koq_logger_s_ctrl[0].direct_text.text, "DIRECT");
    EXPECT_TRUE(changed(0).empty());

    for (KOQLOGS_PORT &p : koq_logger_s_ctrl) {
        EnterCriticalSection(&p.cs_startup);
        p.startup_time = 1000;
        LeaveCriticalSection(&p.cs_startup);
    }
    koq_logger_s_ctrl[1].startup_time = 5000;
    koq_logger_s_new_device();
    EXPECT_EQ(koq_logger_s_ctrl[0].startup_time, 4000);
    EXPECT_EQ(koq_logger_s_ctrl[1].startup_time, 5000);
    for (KOQLOGS_PORT &p : koq_logger_s_ctrl)
        p.startup_time = KOQ_LOGGER_INITIAL_STARTUP_TIME;

    WORD before = koq_global_intensity;
    koq_logger_s_intensity_update();
    EXPECT_TRUE(changed(0).empty());
    koq_global_intensity = static_cast<WORD>(before == 100 ? 101 : 100);
    koq_logger_s_intensity_update();
    EXPECT_EQ(changed(0), std::vector<SDVIDX>{a1});
    EXPECT_EQ(changed(1), std::vector<SDVIDX>{b1});
    koq_logger_s_intensity_update();
    EXPECT_TRUE(changed(0).empty());
    koq_global_intensity = before;

    EXPECT_TRUE(koq_logger_s_port_used(0));
    EXPECT_TRUE(koq_logger_s_port_used(1));
    EXPECT_FALSE(koq_logger_s_port_used(2));
    EXPECT_FALSE(koq_logger_s_port_used(4));
}

} // namespace
} // namespace zeb_test
