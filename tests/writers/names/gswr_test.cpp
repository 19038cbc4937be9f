// The GV switcher name server: the NQ frame byte for byte, refused devices and ports, and on
// loopback the rotation of the names to every connected switcher, the hold-off after a change,
// a dropped client, the places kept by address, standby and the port's end with its last
// device. The server's TCP port is fixed (9800): the tests that open it hold a lock file, so
// that they never run side by side.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "comm/ip/srvplaces.h"
#include "queue/queue.h"
#include "support/xover_env.h"
#include "writers/names/gv_name_server.h"
#include "writers/serwalk.h"
#include "writers/tsl/tsl_tcp_env.h"

namespace zeb_test {
namespace {

std::string bytes_of(const BYTE *b, WORD n) {
    return std::string(reinterpret_cast<const char *>(b), n);
}

// The name an NQ frame carries, read from the layout: SOH N seq "NQ" TAB "S" TAB "1" TAB name
// TAB "N" TAB "00000001" TAB, two checksum digits, 0x02. "?" when the frame is not one.
std::string frame_name(const std::string &f) {
    const std::string head = std::string("\x01N0NQ\tS\t1\t", 10);
    const std::string tail = "\tN\t00000001\t";
    if (f.size() < 25 || f.compare(0, head.size(), head) != 0 || f.back() != 0x02)
        return "?";
    size_t end = f.size() - 3 - tail.size();
    if (f.compare(end, tail.size(), tail) != 0)
        return "?";
    unsigned sum = 0;
    for (size_t i = 1; i < f.size() - 3; i++)
        sum += static_cast<unsigned char>(f[i]);
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    if (f.compare(f.size() - 3, 2, digits) != 0)
        return "?";
    return f.substr(head.size(), end - head.size());
}

TEST(GswrFrame, NameFramesAreLaidOutAsTheSwitcherReadsThem) {
    BYTE out[400];
    WORD n = gswr_name_frame("abc", out, sizeof out);
    const BYTE abc[] = {0x01, 0x4E, 0x30, 0x4E, 0x51, 0x09, 0x53, 0x09, 0x31, 0x09,
                        0x61, 0x62, 0x63, 0x09, 0x4E, 0x09, 0x30, 0x30, 0x30, 0x30,
                        0x30, 0x30, 0x30, 0x31, 0x09, 0x33, 0x34, 0x02};
    EXPECT_EQ(bytes_of(out, n), bytes_of(abc, sizeof abc));
    EXPECT_EQ(gswr_name_frame("", out, sizeof out), 25);
    EXPECT_EQ(frame_name(bytes_of(out, 25)), "");
    // Control bytes would add arguments or end the frame: each goes as a space.
    n = gswr_name_frame("a\tb\x01"
                        "c\x02"
                        "d\x7F",
                        out, sizeof out);
    EXPECT_EQ(frame_name(bytes_of(out, n)), "a b c d ");
    EXPECT_EQ(gswr_name_frame("abc", out, 27), 0);
    EXPECT_EQ(gswr_name_frame("abc", out, 28), 28);
    // Whatever a client sends is only followed as far as a frame start.
    const BYTE rx[] = {0x01, 'N', '0', 'Q', 'N'};
    EXPECT_EQ(koq_gswr_rx_parse(rx, sizeof rx), 3);
    EXPECT_EQ(koq_gswr_rx_parse(rx + 1, 4), 0);
}

class Gswr : public TslTcpEnv {
protected:
    void SetUp() override {
        TslTcpEnv::SetUp();
        ASSERT_TRUE(koq_gswr_init());
    }
    void TearDown() override {
        if (!ticker_.joinable())
            start_ticker();
        for (SDVIDX d : devices_)
            koq_gswr_remove(0, d, TRUE);
        for (WORD port = 0; port < MAX_KOQ_GSWR_PORT; port++)
            EXPECT_TRUE(wait_until(
                [&] {
                    return __atomic_load_n(&koq_gswr_ctrl[port].task_no, __ATOMIC_ACQUIRE) ==
                           NULL_TASK;
                },
                10000))
                << port;
        for (int fd : fds_)
            close(fd);
        if (lock_fd_ >= 0)
            close(lock_fd_);
        ticking_ = false;
        if (ticker_.joinable())
            ticker_.join();
        TslTcpEnv::TearDown();
    }
    // The server's TCP port to this test alone.
    void hold_server_port() {
        lock_fd_ = open("/tmp/zeb_gswr_9800.lock", O_CREAT | O_RDWR, 0666);
        ASSERT_GE(lock_fd_, 0);
        ASSERT_EQ(flock(lock_fd_, LOCK_EX), 0);
    }
    SDVIDX name_device(const char *name, const char *key, WORD id, const char *text,
                       bool expect = true) {
        SDVIDX d = text_display(name, key, SD_KOQ_GSWR, id, 0, text);
        EXPECT_EQ(bind(d, RM_KOQ_GSWR, LOOPBACK_ADDRESS) != FALSE, expect) << name;
        devices_.push_back(d);
        return d;
    }
    // Ends the port's start-up wait: each post ends one of its 500 ms steps.
    void skip_startup(WORD port) {
        for (int i = 0; i < 30; i++) {
            serwalk_mailbox_post(&koq_gswr_ctrl[port].startup);
            usleep(5000);
        }
    }
    int client() {
        int fd = -1;
        wait_until([&] { return (fd = connect_to(KOQ_GSWR_TCPIP_PORT)) >= 0; }, 5000);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }
    // The next frame a client reads (up to its 0x02), "" when none comes within ms.
    std::string next_frame(int fd, int ms = 3000) {
        std::string &pending = pending_[fd];
        int64_t end = now_ms() + ms;
        for (;;) {
            size_t stop = pending.find('\x02');
            if (stop != std::string::npos) {
                std::string f = pending.substr(0, stop + 1);
                pending.erase(0, stop + 1);
                return f;
            }
            int64_t left = end - now_ms();
            if (left <= 0)
                return "";
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                return "";
            char buf[1024];
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                return "";
            pending.append(buf, static_cast<size_t>(r));
        }
    }
    // One rotation step's worth of ticks, then the name the client reads.
    std::string rotated_name(int fd) { return frame_name(next_frame(fd)); }
    // The tick runs with real time, as on the unit: the port's socket waits are timed by it.
    void start_ticker() {
        ticking_ = true;
        ticker_ = std::thread([this] {
            uint64_t tick = tsl_tick;
            while (ticking_) {
                usleep(10000);
                tick += 10;
                set_tick(tick);
            }
        });
    }
    static bool task_ended(WORD port) {
        return __atomic_load_n(&koq_gswr_ctrl[port].task_no, __ATOMIC_ACQUIRE) == NULL_TASK;
    }
    static bool in_use(WORD port) {
        EnterCriticalSection(&koq_gswr_ctrl[port].cs_port);
        bool used = koq_gswr_ctrl[port].in_use;
        LeaveCriticalSection(&koq_gswr_ctrl[port].cs_port);
        return used;
    }
    // The clients the port has admitted.
    static int admitted(WORD port) {
        KOQ_GSWR_PORT &p = koq_gswr_ctrl[port];
        int n = 0;
        EnterCriticalSection(&p.cs_socket_list);
        for (WORD e = p.socket_list.start; e != NULL_QINDEX; n++) {
            WORD handle = 0;
            e = queue_forward(&handle, e);
        }
        LeaveCriticalSection(&p.cs_socket_list);
        return n;
    }
    static int clients_no(WORD port) {
        EnterCriticalSection(&koq_gswr_ctrl[port].cs_port);
        int n = koq_gswr_ctrl[port].clients_no;
        LeaveCriticalSection(&koq_gswr_ctrl[port].cs_port);
        return n;
    }

    std::vector<SDVIDX> devices_;
    std::vector<int> fds_;
    std::map<int, std::string> pending_;
    int lock_fd_ = -1;
    std::atomic<bool> ticking_{false};
    std::thread ticker_;
};

// Refused at set-up: an all-ones address, an id above 255 and a second port name, which would
// listen on the TCP port the first one holds. The port is simulated: nothing is opened.
TEST_F(Gswr, RefusesBadDevicesAndASecondListeningPort) {
    debug_flag[0x2F] = TRUE;
    SDVIDX ok = name_device("GSW::CAM1", "G1", 1, "CAM 1");
    WORD port = koq_gswr_get_port(ok);
    ASSERT_LT(port, MAX_KOQ_GSWR_PORT);
    SDVIDX bad = text_display("GSW::CAM2", "G2", SD_KOQ_GSWR, 2, 0, "CAM 2");
    EXPECT_FALSE(bind(bad, RM_KOQ_GSWR, 0xFFFFFFFF));
    name_device("GSW::CAM9", "G9", 256, "CAM 9", false);
    name_device("OTHER::CAM3", "G3", 3, "CAM 3", false);
    std::string text = out();
    EXPECT_NE(text.find("Invalid IP address - setup ignored"), std::string::npos);
    EXPECT_NE(text.find("Name index out of range"), std::string::npos);
    EXPECT_NE(text.find("KOQ_GSWR port OTHER refused: TCP port 9800 is served by port GSW"),
              std::string::npos);
    EXPECT_EQ(koq_gswr_get_port(bad), NULL_KOQ_GSWR_PORT);
    // The refused port took no record: the first port's removal frees every one.
    skip_startup(port);
    koq_gswr_remove(0, ok, TRUE);
    devices_.clear();
    ASSERT_TRUE(wait_until([&] { return task_ended(port); }, 10000));
    EXPECT_FALSE(in_use(port));
    for (WORD i = 0; i < MAX_KOQ_GSWR_PORT; i++)
        EXPECT_FALSE(in_use(i));
}

// The start-up wait is ten 500 ms steps of the task's startup mailbox; a set-up during it starts
// it again at 10 s, so the announcement and the first name come 10 s after the last set-up.
TEST_F(Gswr, ASetUpDuringTheStartPostponesTheAnnouncementBy10s) {
    debug_flag[0x2F] = TRUE;
    SDVIDX a = name_device("GSW::CAM1", "G1", 1, "CAM 1");
    WORD port = koq_gswr_get_port(a);
    ASSERT_LT(port, MAX_KOQ_GSWR_PORT);
    KOQ_GSWR_PORT &p = koq_gswr_ctrl[port];
    auto left = [&] {
        EnterCriticalSection(&p.cs_startup);
        int v = p.koq_gswr_startup_time;
        LeaveCriticalSection(&p.cs_startup);
        return v;
    };
    const std::string announcement = "koq_gswr_ startup done, sending IDs... ";
    auto announced = [&] { return out().find(announcement) != std::string::npos; };
    // Ends steps of the wait until at most `until` ms are left (or the wait is over).
    auto step_to = [&](int until) {
        return wait_until(
            [&] {
                serwalk_mailbox_post(&p.startup);
                usleep(2000);
                return left() <= until || announced();
            },
            20000);
    };
    ASSERT_TRUE(step_to(4000));
    EXPECT_FALSE(announced()) << "6 s into the wait";
    name_device("GSW::CAM2", "G2", 2, "CAM 2");
    EXPECT_GE(left(), 9500) << "the set-up starts the wait again";
    ASSERT_TRUE(step_to(500));
    EXPECT_GT(left(), 0);
    EXPECT_FALSE(announced()) << "one step of the restarted wait is still to go";
    EXPECT_TRUE(wait_until(
        [&] {
            serwalk_mailbox_post(&p.startup);
            usleep(2000);
            return announced();
        },
        5000));
}

// Three names in turn to every client, the first again after the third; a change holds the
// rotation back; a client that drops is closed at a later send while the other goes on; with no
// client the frame is dropped; bytes a client sends get no answer; standby closes the server and
// active opens it again; the last device removed ends the port.
TEST_F(Gswr, RotatesTheNamesToEveryClient) {
    ASSERT_NO_FATAL_FAILURE(hold_server_port());
    start_ticker();
    SDVIDX a = name_device("GSW::CAM1", "G1", 1, "CAM 1");
    name_device("GSW::CAM2", "G2", 2, "CAM 2");
    name_device("GSW::CAM3", "G3", 3, "CAM 3");
    WORD port = koq_gswr_get_port(a);
    ASSERT_LT(port, MAX_KOQ_GSWR_PORT);
    int c1 = client();
    ASSERT_GE(c1, 0);
    skip_startup(port);
    EXPECT_TRUE(wait_until(
        [&] { return out().find("koq_gswr_ startup done, sending IDs... ") != std::string::npos; },
        5000));
    std::vector<std::string> names;
    for (int i = 0; i < 4; i++)
        names.push_back(rotated_name(c1));
    EXPECT_EQ(names, (std::vector<std::string>{"CAM 1", "CAM 2", "CAM 3", "CAM 1"}));

    // Noise from the switcher changes nothing and is not answered.
    const char noise[] = "\x01N0QN\tS\t00\t\x02garbage";
    ASSERT_EQ(send(c1, noise, sizeof noise - 1, 0), static_cast<ssize_t>(sizeof noise - 1));

    // A change: the rotation waits 1000 ms of pass time, then goes on with the new text.
    SDVIDX b = devices_[1];
    EXPECT_NE(next_frame(c1), "");
    auto changed = std::chrono::steady_clock::now();
    set_expression(b, "NEW 2");
    koq_gswr_evaluation_request(EXP_STATDEV, SD_KOQ_GSWR, 0, b);
    EXPECT_NE(next_frame(c1), "");
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - changed)
                  .count(),
              900);
    std::vector<std::string> after;
    for (int i = 0; i < 3; i++)
        after.push_back(rotated_name(c1));
    EXPECT_NE(std::find(after.begin(), after.end(), "NEW 2"), after.end());

    // A second client gets the same frames.
    int c2 = client();
    ASSERT_GE(c2, 0);
    ASSERT_TRUE(wait_until([&] { return admitted(port) == 2; }, 5000));
    std::string n1 = rotated_name(c1);
    std::string n2 = frame_name(next_frame(c2));
    EXPECT_EQ(n1, n2);
    EXPECT_NE(n1, "?");
    // It drops: a later send closes it, the other still receives every frame.
    close(c2);
    fds_.erase(std::find(fds_.begin(), fds_.end(), c2));
    for (int i = 0; i < 3; i++)
        EXPECT_NE(rotated_name(c1), "?");
    EXPECT_EQ(clients_no(port), 1);

    // Standby: server and client closed; active again: a new client is admitted.
    xover_make(FALSE);
    EXPECT_TRUE(peer_closed(c1, 5000));
    EXPECT_TRUE(wait_until([&] { return connect_to(KOQ_GSWR_TCPIP_PORT) < 0; }, 5000));
    xover_make(TRUE);
    int c3 = client();
    ASSERT_GE(c3, 0);
    std::string again;
    // A frame no client took while the server was down may lead the first send.
    for (int i = 0; i < 5 && (again.empty() || again == "?"); i++)
        again = frame_name(next_frame(c3, 1500));
    EXPECT_NE(again, "");
    EXPECT_NE(again, "?");

    // No client: frames are dropped and counted to none.
    close(c3);
    fds_.erase(std::find(fds_.begin(), fds_.end(), c3));
    EXPECT_TRUE(wait_until([&] { return clients_no(port) == 0 && admitted(port) == 0; }, 10000));

    // The last device gone: the task ends, the port is free and nothing listens.
    for (SDVIDX d : devices_)
        koq_gswr_remove(0, d, TRUE);
    devices_.clear();
    ASSERT_TRUE(wait_until([&] { return task_ended(port); }, 10000));
    EXPECT_FALSE(in_use(port));
    EXPECT_LT(connect_to(KOQ_GSWR_TCPIP_PORT), 0);
}

// A switcher only reads names, so the places are kept by address: a host at its share gives up
// its own oldest connection, and the other host's switcher goes on getting every name.
TEST_F(Gswr, AHostAtItsShareOfPlacesGivesUpItsOwnOldestConnection) {
    ASSERT_NO_FATAL_FAILURE(hold_server_port());
    start_ticker();
    SDVIDX a = name_device("GSW::CAM1", "G1", 1, "CAM 1");
    WORD port = koq_gswr_get_port(a);
    ASSERT_LT(port, MAX_KOQ_GSWR_PORT);
    int other = client();
    ASSERT_GE(other, 0);
    skip_startup(port);
    ASSERT_TRUE(wait_until([&] { return admitted(port) == 1; }, 5000));
    std::vector<int> host;
    for (WORD k = 0; k <= SERVER_PLACES_PER_ADDRESS; k++) {
        host.push_back(connect_from_loopback("127.0.0.2", KOQ_GSWR_TCPIP_PORT));
        ASSERT_GE(host.back(), 0);
        fds_.push_back(host.back());
        ASSERT_TRUE(wait_until([&] { return admitted(port) == std::min(k + 2, 5); }, 5000)) << k;
    }
    EXPECT_TRUE(peer_closed(host.front(), 5000)); // closed for the host's newest
    EXPECT_EQ(admitted(port), SERVER_PLACES_PER_ADDRESS + 1);
    EXPECT_EQ(rotated_name(other), "CAM 1");
    for (size_t k = 1; k < host.size(); k++)
        EXPECT_EQ(rotated_name(host[k]), "CAM 1") << k;
}

} // namespace
} // namespace zeb_test
