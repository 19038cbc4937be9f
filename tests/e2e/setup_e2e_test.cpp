// Discovery of the real binary: ZEB88V1 in a namespace of its own (eth0 10.77.4.1/24, default
// route via 10.77.4.254, unit ID 1), the tool in a second one sending from port 10020.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "support/netns.h"

using namespace zeb_test;

namespace {

TEST(SetupE2e, DiscoveryQueryGetsTheUnitsSettings) {
    TestNet net;
    if (!net.ok() || !net.pair("10.77.4.1/24", "10.77.4.2/24") || !net.default_route("10.77.4.254"))
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    std::string out =
        cfgtool("write '" + unit.root + "/root/ZEBSYS/ZEB.ID' AI u:ID1; echo status=$?");
    ASSERT_NE(out.find("status=0"), std::string::npos) << out;
    unit.binary = ip_program();
    unit.argv0 = "ip";
    unit.start({"netns", "exec", net.unit_name(), ZEB_BINARY});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();

    int tool = net.peer_socket(10020);
    ASSERT_GE(tool, 0);
    std::string query =
        "QRUDP001\x80" + std::string(8, '\0') + std::string("\x05\x00\x10\x04\x01\x00\x00", 7);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(10020);
    inet_pton(AF_INET, "10.77.4.1", &to.sin_addr);
    std::string reply;
    // The service starts at the end of start-up: ask until it answers.
    ASSERT_TRUE(poll_until(
        [&] {
            sendto(tool, query.data(), query.size(), 0, reinterpret_cast<struct sockaddr *>(&to),
                   sizeof to);
            struct pollfd p = {tool, POLLIN, 0};
            if (poll(&p, 1, 500) != 1)
                return false;
            char buf[1024];
            ssize_t n = recv(tool, buf, sizeof buf, 0);
            reply.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
            return true;
        },
        UNIT_STATE_MS))
        << unit.output();
    close(tool);
    ASSERT_GE(reply.size(), 24u);
    EXPECT_EQ(reply.substr(0, 9), "QRUDP001\x80");
    EXPECT_EQ(reply.substr(19, 3), std::string("\x10\x05\x01", 3));
    size_t data_length =
        static_cast<unsigned char>(reply[22]) | (static_cast<unsigned char>(reply[23]) << 8);
    EXPECT_EQ(data_length, reply.size() - 24);
    std::string data = reply.substr(24);
    ASSERT_EQ(data.compare(0, 3, "05:"), 0) << data;
    size_t after_serial = data.find('\0');
    ASSERT_NE(after_serial, std::string::npos);
    EXPECT_EQ(data.substr(after_serial + 1), std::string("07:10.77.4.1\0"
                                                         "08:255.255.255.0\0"
                                                         "09:10.77.4.254\0"
                                                         "0E:1\0",
                                                         50));
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
