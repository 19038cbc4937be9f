// The discovery query service: the reply to a tool's query, the forms that get none, and no
// reply ever to a broadcast or unset sender.
#include "net/setup/setup_env.h"

#include "comm/devsetup.h"
#include "core/version.h"
#include "net/setup/discovery.h"

using namespace zeb_test;

namespace {

class Discovery : public SetupEnv {
protected:
    void SetUp() override {
        start(false);
        if (!started)
            return;
        QueryZEB_init();
        QueryZEB_setup();
        tool = peer_fd(net, SOCK_DGRAM, QUERYZEB_PORT, "p0");
        other = peer_fd(net, SOCK_DGRAM, 10030, "p0");
        ASSERT_GE(tool, 0);
        ASSERT_GE(other, 0);
    }
    void TearDown() override {
        for (int fd : {tool, other})
            if (fd >= 0)
                close(fd);
    }
    int tool = -1, other = -1;
};

TEST_F(Discovery, QueryIsAnsweredOnlyInItsOwnForms) {
    std::string serial = std::to_string(static_cast<int>(pswd_get_serial_no()));
    std::string data = "05:" + serial + std::string(1, '\0') + "07:10.77.4.1" +
                       std::string(1, '\0') + "08:255.255.255.0" + std::string(1, '\0') +
                       "09:10.77.4.254" + std::string(1, '\0') + "0E:56" + std::string(1, '\0');
    std::string reply = setup_message(0x80, 0x10, 5, 1, data);
    const struct {
        const char *what;
        bool from_10020;
        std::string query;
        std::string expect;
    } cases[] = {
        {"query", true, setup_message(0x80, 0x10, 4, 1, ""), reply},
        {"query with data", true, setup_message(0x80, 0x10, 4, 1, "xyz"), reply},
        {"header only", true, setup_message(0x80, 0x12, 1, 1, ""),
         setup_message(0x80, 0x10, 5, 1, "", 0).replace(17, 2, std::string(2, '\0'))},
        {"other source port", false, setup_message(0x80, 0x10, 4, 1, ""), ""},
        {"flags 0", true, setup_message(0x80, 0x10, 4, 0, ""), ""},
        {"other class", true, setup_message(0x80, 0x10, 1, 1, ""), ""},
        {"short", true, setup_message(0x80, 0x10, 4, 1, "").substr(0, 23), ""},
        {"no packet id", true, "XXUDP001" + setup_message(0x80, 0x10, 4, 1, "").substr(8), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        send_to(c.from_10020 ? tool : other, c.query, "10.77.4.1", QUERYZEB_PORT);
        EXPECT_EQ(receive(c.from_10020 ? tool : other, c.expect.empty() ? 300 : 3000), c.expect);
    }
}

TEST_F(Discovery, BroadcastOrUnsetSenderGetsNoReply) {
    std::string q = setup_message(0x80, 0x10, 4, 1, "");
    BYTE reply[512];
    const struct {
        const char *sender;
        bool answered;
    } cases[] = {{"10.77.4.2", true},
                 {"0.0.0.0", false},
                 {"255.255.255.255", false},
                 {"10.77.4.255", false},
                 {"224.0.0.1", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sender);
        DWORD ip = ntohl(inet_addr(c.sender));
        WORD n = QueryZEB_reply(ip, QUERYZEB_PORT, reinterpret_cast<const BYTE *>(q.data()),
                                q.size(), reply, sizeof reply);
        EXPECT_EQ(n > 0, c.answered);
    }
}

} // namespace
