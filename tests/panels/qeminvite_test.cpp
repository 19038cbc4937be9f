// Invitations of offline panels, in a network namespace of the test's own: the datagram that
// reaches a listener on UDP 5270 (from port 5270), sixteen at most per round over buttons 0 to
// 15 with twenty panels offline, and none on a standby unit.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panels/qem_env.h"
#include "support/netns.h"

using namespace zeb_test;

namespace {

class QemInvite : public QemPortEnv {
protected:
    void SetUp() override {
        net = std::make_unique<TestNet>();
        if (!net->ok())
            GTEST_SKIP() << "no network namespaces here";
        ASSERT_TRUE(net->pair("10.61.0.1/24", "10.61.0.2/24"));
        // A unit has a way out; the limited broadcast takes it.
        ASSERT_TRUE(net->default_route("10.61.0.2"));
        ASSERT_TRUE(net->enter());
        QemPortEnv::SetUp();
        debug_flag[QEM_DEBUG_FLAG] = TRUE;
        debug_output_verbosity = 0x01;
    }
    void TearDown() override {
        if (net && net->ok())
            QemPortEnv::TearDown();
        debug_flag[QEM_DEBUG_FLAG] = FALSE;
    }
    // Datagrams the peer namespace receives on 5270 within ms, with their source ports.
    std::vector<std::pair<std::string, int>> receive(int fd, int ms) {
        std::vector<std::pair<std::string, int>> got;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            char buf[2000];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n <= 0)
                break;
            got.push_back({std::string(buf, static_cast<size_t>(n)), ntohs(from.sin_port)});
            ms = 300;
        }
        return got;
    }
    // Four ports of five panels at addresses nobody answers on.
    static std::string twenty_panels() {
        std::string text;
        for (int port = 0; port < 4; port++) {
            text += (port ? ",P" : "P") + std::to_string(port) + "(";
            for (int panel = 0; panel < 5; panel++)
                text += (panel ? ",ip=10.61.0." : "ip=10.61.0.") +
                        std::to_string(100 + port * 5 + panel);
            text += ")";
        }
        return text;
    }
    std::unique_ptr<TestNet> net;
};

TEST_F(QemInvite, SixteenOfTwentyOfflinePanels) {
    int fd = net->peer_socket(QEM_UDP_PORT);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(qem_build_and_start(twenty_panels().c_str(), TRUE), 4);
    // Every port task has set up all of its panels (they start in any order).
    ASSERT_TRUE(eventually([] {
        bool started = true;
        for (WORD port = 0; port < 4; port++) {
            qem_lock(port);
            started = started && qem_port_ctrl[port].panels_per_port == 5 &&
                      qem_port_ctrl[port].ip[4] != 0;
            qem_unlock(port);
        }
        return started;
    }));
    std::string log = output_of([] { EXPECT_EQ(qem_invite_offline(), 16); });
    EXPECT_NE(log.find("QEM: 16 offline panel(s) invited"), std::string::npos) << log;
    EXPECT_EQ(log.find("UDP TX error"), std::string::npos) << log;
    auto got = receive(fd, 3000);
    ASSERT_EQ(got.size(), 16u);
    std::set<int> buttons;
    for (const auto &[d, port] : got) {
        EXPECT_EQ(port, QEM_UDP_PORT);
        const BYTE *b = reinterpret_cast<const BYTE *>(d.data());
        ASSERT_GT(d.size(), 34u);
        EXPECT_EQ(b[0] | (b[1] << 8), static_cast<int>(d.size() - 2));
        EXPECT_EQ(b[2], 0xA2);
        buttons.insert(b[3]);
        // netmask 255.255.255.0, gateway x.y.z.1
        const BYTE mask_gw[] = {255, 255, 255, 0, 10, 61, 0, 1};
        EXPECT_EQ(memcmp(b + 10, mask_gw, sizeof mask_gw), 0);
        const BYTE colour[] = {0x83, b[3], 0, 0, 1, 0, 0, 127, 127, 127};
        EXPECT_EQ(memcmp(b + 18, colour, sizeof colour), 0);
        EXPECT_EQ(b[28], 0x82);
        // The image shows the port's name and the panel's address: not the blank one.
        EXPECT_LE(d.size(), 419u);
        BYTE blank[QEM_IMAGE_BYTES] = {}, runs[400];
        size_t n = qem_encode_image(blank, runs, sizeof runs);
        EXPECT_FALSE(d.size() == 33 + n && memcmp(b + 33, runs, n) == 0);
    }
    EXPECT_EQ(buttons.size(), 16u);
    EXPECT_EQ(*buttons.rbegin(), 15);
    // The first sixteen in port and panel order: the last port's last four are left out.
    const BYTE first[] = {10, 61, 0, 100};
    EXPECT_EQ(memcmp(reinterpret_cast<const BYTE *>(got[0].first.data()) + 6, first, 4), 0);
}

TEST_F(QemInvite, NothingFromAStandbyUnit) {
    int fd = net->peer_socket(QEM_UDP_PORT);
    ASSERT_GE(fd, 0);
    std::string log = output_of([] {
        EXPECT_EQ(qem_build_and_start(twenty_panels().c_str(), FALSE), 4);
        EXPECT_EQ(qem_invite_offline(), 0);
    });
    EXPECT_NE(log.find("QEM: BACKUP configuration complete, 4 port(s) suppressed, mem="),
              std::string::npos)
        << log;
    EXPECT_TRUE(receive(fd, 500).empty());
}

} // namespace
