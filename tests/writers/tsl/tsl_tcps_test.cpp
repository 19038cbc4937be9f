// TSL 3.1/4.0 as a TCP server: every frame of a port goes to every client on loopback, a late
// client gets the whole picture at the client timer, a failing client or one that stopped
// reading is dropped while the others go on, and refused displays, refused or released ports.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "queue/queue.h"
#include "support/xover_env.h"
#include "writers/tsl/tsl_tcp_env.h"

namespace zeb_test {
namespace {

// Front-panel events that carry a port name, as "event name socket".
std::vector<std::string> srvport_events;
void record_srvport_event(WORD, WORD type, int, const char *text1, const char *, WORD count,
                          const DWORD *values) {
    srvport_events.push_back(std::to_string(type) + " " + text1 + " " +
                             std::to_string(count == 6 ? values[5] : 0));
}

class TslServer : public TslTcpEnv {
protected:
    // The port's client handles, in list order.
    static std::vector<WORD> clients(WORD port) {
        std::vector<WORD> found;
        TSL_PORT &p = koqtsls_ctrl[port];
        EnterCriticalSection(&p.cs_socket_list);
        for (WORD e = p.socket_list.start; e != NULL_QINDEX;) {
            WORD handle = 0;
            e = queue_forward(&handle, e);
            found.push_back(handle);
        }
        LeaveCriticalSection(&p.cs_socket_list);
        return found;
    }
    // A display bound to the server port named by its name, listening on tcp_port.
    SDVIDX server_display(const char *name, const char *key, WORD id, WORD tcp_port,
                          const char *text) {
        SDVIDX index = text_display(name, key, SD_KOQ_TSLS, id, tcp_port, text);
        EXPECT_TRUE(bind(index, RM_KOQ_TSLS, LOOPBACK_ADDRESS, tcp_port));
        return index;
    }
    static WORD port_of(SDVIDX index) { return koqtsls_get_port(index); }
    // The clients the port's last send offered the frame to, read under the port lock its task
    // counts them under.
    static int clients_no(WORD port) {
        koqtsls_port_lockw(port);
        int n = koqtsls_ctrl[port].clients_no;
        koqtsls_port_unlockw(port);
        return n;
    }
    // The frames a client read, by address (a background refresh may come between).
    static std::vector<Tsl4Frame> sorted_frames(int fd, size_t count) {
        std::vector<Tsl4Frame> frames = tsl4_frames(read_n(fd, count * TSL4_FRAME, 3000));
        std::sort(frames.begin(), frames.end(),
                  [](const Tsl4Frame &a, const Tsl4Frame &b) { return a.address < b.address; });
        return frames;
    }
};

TEST_F(TslServer, EveryClientGetsEveryDisplayAndALateOneAllAtTheClientTimer) {
    // More displays than background refreshes within one client period: only the client
    // timer's full send gives a late client all of them.
    constexpr int DISPLAYS = 8;
    WORD tcp_port = free_port();
    SDVIDX first = NULL_SDVIDX;
    for (int n = 1; n <= DISPLAYS; n++) {
        std::string name = "SRV::CAM" + std::to_string(n), key = "S" + std::to_string(n);
        std::string text = "CAM " + std::to_string(n);
        SDVIDX index =
            server_display(name.c_str(), key.c_str(), static_cast<WORD>(n), tcp_port, text.c_str());
        if (n == 1)
            first = index;
    }
    WORD port = port_of(first);
    ASSERT_LT(port, MAX_KOQTSLSPORT);
    int a = -1, b = -1;
    ASSERT_TRUE(wait_until([&] { return (a = connect_to(tcp_port)) >= 0; }));
    b = connect_to(tcp_port);
    ASSERT_GE(b, 0);
    past_countdown();
    ASSERT_TRUE(advance_until([&] { return clients(port).size() == 2; }, 3000));

    // Every frame a client read in the meantime, as the set of displays it showed.
    auto shown = [](int fd) {
        std::set<int> addresses;
        for (const Tsl4Frame &f : tsl4_frames(read_n(fd, 4096, 200))) {
            EXPECT_EQ(f.text, padded(("CAM " + std::to_string(f.address)).c_str()));
            addresses.insert(f.address);
        }
        return addresses;
    };
    std::set<int> all;
    for (int n = 1; n <= DISPLAYS; n++)
        all.insert(n);
    advance(15000); // the first client period ends 15 s after the identity phase
    EXPECT_EQ(shown(a), all);
    EXPECT_EQ(shown(b), all);

    int c = connect_to(tcp_port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(advance_until([&] { return clients(port).size() == 3; }, 3000));
    advance(5000);
    EXPECT_EQ(shown(c), all);
    EXPECT_EQ(clients_no(port), 3);
    close(a);
    close(b);
    close(c);
}

TEST_F(TslServer, AFailingClientIsDroppedTheOthersGetTheFrameAndTheBufferEmpties) {
    WORD tcp_port = free_port();
    SDVIDX cam = server_display("SRV::CAM1", "S1", 1, tcp_port, "CAM 1");
    WORD port = port_of(cam);
    ASSERT_LT(port, MAX_KOQTSLSPORT);
    int fds[3];
    ASSERT_TRUE(wait_until([&] { return (fds[0] = connect_to(tcp_port)) >= 0; }));
    fds[1] = connect_to(tcp_port);
    fds[2] = connect_to(tcp_port);
    // Admitted in the order they came, without waiting for the port's rounds.
    ASSERT_TRUE(wait_until([&] {
        koqtsls_driver.admit_clients(port);
        return clients(port).size() == 3;
    }));
    std::vector<WORD> handles = clients(port);
    srvport_events.clear();
    tcpip_uip_data_event_hook = record_srvport_event;
    tick_clock_hook = nullptr; // the sends' time-outs run on the host's clock here
    TCPIPReset(handles[1]);    // an accepted connection reset stays dead: its sends fail

    const char frame[] = "0123456789abcdefghijkl";
    EXPECT_EQ(koqtsls_buffer_write(port, frame, 22), 22);
    EXPECT_EQ(koqtsls_send(port, cam, 250), COMERR_OK);
    EXPECT_EQ(clients_no(port), 2);
    EXPECT_EQ(clients(port), (std::vector<WORD>{handles[0], handles[2]}));
    EXPECT_EQ(read_n(fds[0], 22), frame);
    EXPECT_EQ(read_n(fds[2], 22), frame);
    EXPECT_EQ(srvport_events, std::vector<std::string>{"8 SRV " + std::to_string(handles[1])});
    tcpip_uip_data_event_hook = nullptr;

    // A frame that reached nobody does not stay for the next display's frame.
    TCPIPReset(handles[0]);
    TCPIPReset(handles[2]);
    EXPECT_EQ(koqtsls_buffer_write(port, frame, 22), 22);
    EXPECT_NE(koqtsls_send(port, cam, 250), COMERR_OK);
    EXPECT_EQ(clients_no(port), 0);
    EXPECT_EQ(koqtsls_ctrl[port]._tx_put, 0);
    for (int fd : fds)
        close(fd);
}

// Displays that stop reading are closed at the frame their sockets cannot take, with no wait
// for any of them, while a display that reads gets every frame.
TEST_F(TslServer, ClientsThatStopReadingAreClosedWithoutAWaitAndTheOthersGetEveryFrame) {
    WORD tcp_port = free_port();
    SDVIDX cam = server_display("SRV::CAM1", "S1", 1, tcp_port, "CAM 1");
    WORD port = port_of(cam);
    ASSERT_LT(port, MAX_KOQTSLSPORT);
    int reader = -1;
    ASSERT_TRUE(wait_until([&] { return (reader = connect_to(tcp_port)) >= 0; }));
    std::vector<int> silent;
    for (int n = 2; n < 10; n++) {
        std::string from = "127.0.0." + std::to_string(n);
        silent.push_back(connect_from_loopback(from.c_str(), tcp_port, 4096));
        ASSERT_GE(silent.back(), 0) << from;
    }
    ASSERT_TRUE(wait_until([&] {
        koqtsls_driver.admit_clients(port);
        return clients(port).size() == 9;
    }));
    // The unit's side of each silent display takes little, so that it is full after a few
    // frames.
    WORD reader_handle = NULL_SOCKET;
    for (WORD handle : clients(port)) {
        if (TCPIPgetIPaddr(handle) == LOOPBACK_ADDRESS) {
            reader_handle = handle;
            continue;
        }
        int small = 4096;
        setsockopt(static_cast<int>(TCPIPgetSocket(handle)), SOL_SOCKET, SO_SNDBUF, &small,
                   sizeof small);
    }
    tick_clock_hook = nullptr; // a send's wait would run on the host's clock here

    std::atomic<size_t> read_total{0};
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop) {
            std::string got = read_n(reader, 65536, 20);
            read_total += got.size();
        }
    });
    const std::string frame(500, 'F');
    size_t sent = 0;
    auto spent = std::chrono::steady_clock::duration::zero();
    while (sent < 2000 && clients(port).size() > 1) {
        ASSERT_EQ(koqtsls_buffer_write(port, frame.data(), 500), 500);
        auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(koqtsls_send(port, cam, 250), COMERR_OK);
        spent += std::chrono::steady_clock::now() - began;
        sent++;
    }
    EXPECT_EQ(clients(port), std::vector<WORD>{reader_handle});
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count(), 1000)
        << sent << " frames";
    ASSERT_TRUE(wait_until([&] { return read_total == sent * frame.size(); }, 5000))
        << read_total << " of " << sent * frame.size();
    stop = true;
    drain.join();
    close(reader);
    for (int fd : silent)
        close(fd);
}

// A TSL 3.1/4.0 address is 0 to 126: a display of another would be taken and never shown.
TEST_F(TslServer, ADisplayWhoseAddressTslCannotCarryIsRefusedWithAWarning) {
    debug_flag[47] = TRUE; // nothing listens
    const struct {
        WORD id;
        bool taken;
    } cases[] = {{126, true}, {127, false}, {261, false}};
    for (const auto &c : cases) {
        std::string key = "K" + std::to_string(c.id), name = "ADDR::CAM" + std::to_string(c.id);
        SDVIDX index = text_display(name.c_str(), key.c_str(), SD_KOQ_TSLS, c.id, 9800, "CAM");
        EXPECT_EQ(bind(index, RM_KOQ_TSLS, LOOPBACK_ADDRESS, 9800), c.taken) << c.id;
        EXPECT_EQ(port_of(index) != NULL_KOQTSLS_PORT, c.taken) << c.id;
        EXPECT_EQ(said("address " + std::to_string(c.id) + " is beyond the TSL addresses"),
                  !c.taken)
            << c.id;
    }
}

TEST_F(TslServer, OnStandbyTheClientsStayAndNothingIsSent) {
    WORD tcp_port = free_port();
    SDVIDX cam = server_display("SRV::CAM1", "S1", 1, tcp_port, "CAM 1");
    WORD port = port_of(cam);
    int fd = -1;
    ASSERT_TRUE(wait_until([&] { return (fd = connect_to(tcp_port)) >= 0; }));
    past_countdown();
    ASSERT_TRUE(advance_until([&] { return clients(port).size() == 1; }, 3000));
    advance(15000);
    ASSERT_EQ(tsl4_frames(read_n(fd, TSL4_FRAME, 3000)).size(), 1u);

    xover_make(FALSE);
    advance(600);
    read_n(fd, 4096, 100); // a refresh that went out before the switch
    set_expression(cam, "CAM 1 LIVE");
    koqtsls_evaluation_request(EXP_STATDEV, SD_KOQ_TSLS, 0, cam);
    advance(3000);
    EXPECT_EQ(read_n(fd, 1, 200), "");
    EXPECT_EQ(clients(port).size(), 1u);

    // Back to active: a full evaluation, and the change goes out.
    xover_make(TRUE);
    ASSERT_TRUE(advance_until(
        [&] {
            for (const Tsl4Frame &f : tsl4_frames(read_n(fd, TSL4_FRAME, 5)))
                if (f == Tsl4Frame{1, padded("CAM 1 LIVE")})
                    return true;
            return false;
        },
        5000));
    close(fd);
}

TEST_F(TslServer, AFullPortTableRefusesTheDisplayWithAWarning) {
    debug_flag[47] = TRUE; // nothing listens
    SDVIDX first = server_display("ONE::CAM1", "S1", 1, 9800, "CAM 1");
    ASSERT_LT(port_of(first), MAX_KOQTSLSPORT);
    WORD top = koqtsls_driver.state->porttop;
    koqtsls_driver.state->porttop = 0; // every other slot taken
    SDVIDX refused = text_display("TWO::CAM1", "S2", SD_KOQ_TSLS, 1, 9800, "CAM 1");
    EXPECT_FALSE(bind(refused, RM_KOQ_TSLS, LOOPBACK_ADDRESS, 9800));
    EXPECT_TRUE(said("Too many KOQTSLS ports Installed "));
    EXPECT_EQ(port_of(refused), NULL_KOQTSLS_PORT);
    koqtsls_driver.state->porttop = top;
}

// A server port whose TCP port is taken runs on, and takes clients once the port is free; one
// whose name object was lost is refused by its port setup with a warning.
TEST_F(TslServer, APortWhoseListenerCannotOpenYetRunsOnAndOneWithoutANameIsRefused) {
    auto taken = std::make_unique<Listener>();
    ASSERT_TRUE(taken->ok());
    WORD tcp_port = taken->port();
    SDVIDX cam = server_display("BUSY::CAM1", "S1", 1, tcp_port, "CAM 1");
    WORD port = port_of(cam);
    ASSERT_LT(port, MAX_KOQTSLSPORT);
    TSL_PORT &p = koqtsls_ctrl[port];
    past_countdown();
    EXPECT_NE(p.task_no, NULL_TASK);
    taken.reset();
    int fd = -1;
    ASSERT_TRUE(wait_until([&] { return (fd = connect_to(tcp_port)) >= 0; }, 10000));
    ASSERT_TRUE(advance_until([&] { return clients_no(port) == 1; }, 20000));
    close(fd);

    OBJIDX name = p.port_objidx;
    p.port_objidx = 0xFFFF;
    EXPECT_FALSE(koqtsls_port_setup(port));
    EXPECT_TRUE(said("KOQTSLS port without a port name"));
    p.port_objidx = name;
}

TEST_F(TslServer, AReleasedPortClosesItsClientsAndItsSlotIsHandedOutOnce) {
    WORD tcp_port = free_port();
    SDVIDX cam = server_display("OLD::CAM1", "S1", 1, tcp_port, "CAM 1");
    WORD port = port_of(cam);
    ASSERT_LT(port, MAX_KOQTSLSPORT);
    int fd = -1;
    ASSERT_TRUE(wait_until([&] { return (fd = connect_to(tcp_port)) >= 0; }));
    past_countdown();
    ASSERT_TRUE(advance_until([&] { return clients(port).size() == 1; }, 3000));

    ASSERT_TRUE(comm_models[RM_KOQ_TSLS].hdlr.remove(0, cam, TRUE));
    ASSERT_TRUE(advance_until([&] { return port_ended(koqtsls_driver, port); }, 5000));
    EXPECT_EQ(read_n(fd, 1, 2000), ""); // the client was closed
    EXPECT_EQ(tsl_port_find(koqtsls_driver, "OLD"), MAX_KOQTSLSPORT);
    EXPECT_EQ(connect_to(tcp_port), -1); // nothing listens any more

    // A new name takes the free slot; the old name gets another one, with its own users.
    SDVIDX other = server_display("NEW::CAM1", "S2", 1, free_port(), "CAM 1");
    SDVIDX again = server_display("OLD::CAM2", "S3", 2, free_port(), "CAM 2");
    EXPECT_NE(port_of(other), port_of(again));
    EXPECT_NE(koqtsls_ctrl[port_of(again)].sdv_queue_user[0], TSL_NO_QUEUE_USER);
    EXPECT_NE(koqtsls_ctrl[port_of(again)].task_no, NULL_TASK);
    close(fd);
}

} // namespace
} // namespace zeb_test
