// The tally log server: clients greeted on connecting, every line to every client, the refresh
// of all devices after a client came, a client that went dropped, the port names, and the
// listening socket closed with the last device and on a standby unit.
#include <regex>

#include "support/xover_env.h"
#include "writers/koq_log.h"
#include "writers/tsl_tcp_env.h"

namespace zeb_test {
namespace {

const std::string SERVER_GREETING("Quorvel Tally logger V1.0 online\r\n\0", 35);
const std::regex SERVER_LINE(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\t([^\r]*)\r\n)");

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

} // namespace
} // namespace zeb_test
