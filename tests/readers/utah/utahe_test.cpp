// The Utah RCP-3 reader: the bytes of its messages, received messages into the router model
// (notifications, status blocks, names, over-long messages), and the task against a router the
// test speaks for on loopback at the port its format gives.
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "readers/reader_env.h"
#include "readers/utah/utahe.h"

using namespace zeb_test;

namespace {

class UtahE : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(utahe_register());
        ASSERT_TRUE(utahe_init());
        r_ = router("UE");
        {
            router_lock lock;
            ROUTER *rec = router_record(r_);
            rec->model = RM_UTAHE;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r_, TRUE, utahe_init_fnc);
        forget_output();
    }
    void TearDown() override {
        if (bound_)
            utahe_remove(0, r_, TRUE);
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }
    // A record for the message handling alone, bound to the router without a task.
    UTAHE_PORT *record(DWORD levels) {
        UTAHE_PORT *p = &utahe_port_ctrl[3];
        p->link.router_index = r_;
        p->level_defined = levels;
        router_info_set(r_, UTAHE_RINFO_PORT, 4);
        return p;
    }
    MEMIDX out(const char *secondary) {
        return create_router_output(r_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                    CM_CREATE_NEW, NULL_MEMIDX);
    }
    MEMIDX in(const char *secondary) {
        return create_router_input(r_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    }
    std::string carries(const std::string &output) { return carried(r_, output); }
    std::string label(const char *input) {
        MEMIDX i = get_router_input_index(r_, input, NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->short_name;
    }
    // A message as the router sends it: interface code, type, the data's byte sum, 0, the
    // length high and low, the data.
    static std::string message(int ifc, int type, const std::vector<int> &data, int length = -1) {
        unsigned sum = 0;
        for (int b : data)
            sum += static_cast<unsigned>(b);
        if (length < 0)
            length = static_cast<int>(data.size());
        std::string m = {static_cast<char>(ifc),         static_cast<char>(type),
                         static_cast<char>(sum & 0xFF),  0,
                         static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
        for (int b : data)
            m += static_cast<char>(b);
        return m;
    }
    static void feed(UTAHE_PORT *p, const std::string &bytes) {
        for (char c : bytes)
            utahe_rx_byte(p, static_cast<BYTE>(c));
    }
    static std::string hex(const BYTE *bytes, WORD n) {
        std::string t;
        char b[4];
        for (WORD i = 0; i < n; i++) {
            snprintf(b, sizeof b, "%s%02X", t.empty() ? "" : " ", bytes[i]);
            t += b;
        }
        return t;
    }

    MEMIDX r_ = NULL_MEMIDX;
    bool bound_ = false;
    std::vector<int> fds_;
};

TEST_F(UtahE, MessageBytes) {
    struct Case {
        BYTE ifc, type;
        std::vector<BYTE> data;
        const char *bytes;
    } cases[] = {
        {0x12, 0x16, {0, 5, 0, 1}, "12 16 06 00 00 04 00 05 00 01"},
        {0x12, 0x00, {0, 12, 0, 5, 0, 0, 0, 2}, "12 00 13 00 00 08 00 0C 00 05 00 00 00 02"},
        {0x04, 0x00, {0, 2}, "04 00 02 00 00 02 00 02"},
        {0x80, 0x0D, {0}, "80 0D 00 00 00 01 00"},
    };
    for (const Case &c : cases) {
        BYTE out[32];
        WORD n = utahe_message_format(c.ifc, c.type, c.data.data(),
                                      static_cast<WORD>(c.data.size()), out);
        EXPECT_EQ(hex(out, n), c.bytes);
    }
}

TEST_F(UtahE, ReceivedMessagesIntoTheRouterModel) {
    for (const char *o : {"005[1]", "005[2]", "005[3]", "006[1]", "1024[12]"})
        out(o);
    in("012[1]");
    in("012[3]");
    UTAHE_PORT *p = record(0x5);
    // A notification with mask 5: levels 1 and 3.
    feed(p, message(0x12, 0x5F, {0, 12, 0, 5, 0, 0, 0, 5}));
    EXPECT_EQ(carries("005[1]"), "012[1]");
    EXPECT_EQ(carries("005[3]"), "012[3]");
    EXPECT_EQ(carries("005[2]"), "");
    // An unknown source brings the name request within 3 s.
    feed(p, message(0x12, 0x5F, {0, 14, 0, 6, 0, 0, 0, 1}));
    EXPECT_EQ(carries("006[1]"), "014[1]");
    EXPECT_LE(p->name_request_timer, 3000);
    EXPECT_GT(p->name_request_timer, 0);
    // Destination 1024 on level 12.
    feed(p, message(0x12, 0x5F, {0, 7, 4, 0, 0, 0, 0x08, 0}));
    EXPECT_EQ(carries("1024[12]"), "007[12]");
    // A status block of two destinations needs 132 bytes: 68 are ignored.
    std::vector<int> block = {0, 5, 0, 2};
    for (int i = 0; i < 64; i++)
        block.push_back(i % 2 ? 9 : 0);
    feed(p, message(0x12, 0x17, block));
    EXPECT_EQ(get_router_input_index(r_, "009[1]", NT_SECONDARY), NULL_MEMIDX);
    // A source name labels the source on every level in use; all spaces is no name.
    feed(p, message(0x80, 0x0E, {0, 0, 0, 12, 'C', 'A', 'M', ' ', ' '}));
    EXPECT_EQ(label("012[1]"), "CAM");
    EXPECT_EQ(label("012[3]"), "CAM");
    EXPECT_EQ(utahe_message_process(p, reinterpret_cast<const BYTE *>("\x80\x0E"),
                                    reinterpret_cast<const BYTE *>("\0\0\0\x0c    "), 8),
              UTAHE_RXR_BADMSG);
    // A destination name with no query outstanding is not applied.
    EXPECT_EQ(utahe_message_process(p, reinterpret_cast<const BYTE *>("\x80\x0E"),
                                    reinterpret_cast<const BYTE *>("\0\x01\0\x05OUT"), 7),
              UTAHE_RXR_BADMSG);
    // A length field of 300 keeps 256 bytes, and the next header is still found.
    std::vector<int> big(300, 0);
    big[0] = 0;
    big[1] = 1;
    big[2] = 0x7F;
    big[3] = 0xFF; // a count that would read far past the data kept
    feed(p, message(0x12, 0x17, big) + message(0x12, 0x5F, {0, 13, 0, 5, 0, 0, 0, 1}));
    EXPECT_EQ(carries("005[1]"), "013[1]");
    // A wrong checksum drops the message.
    std::string bad = message(0x12, 0x5F, {0, 15, 0, 5, 0, 0, 0, 1});
    bad[2] = static_cast<char>(bad[2] + 1);
    feed(p, bad);
    EXPECT_EQ(carries("005[1]"), "013[1]");
}

// The task: a new output is queried at once; a notification from the router sets it.
TEST_F(UtahE, TaskQueriesNewOutputsAndFollowsNotifications) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    std::string format = ":" + std::to_string(listener.port());
    bound_ = true;
    ASSERT_TRUE(utahe_setup(0, 0x7F000001u, 0, 0, 0, format.c_str(), RM_UTAHE, r_, TRUE));
    int fd = listener.accept_one(5000);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    out("005[1]");
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(std::string("\x12\x16\x06\x00\x00\x04\x00\x05\x00\x01", 10)) ==
               std::string::npos &&
           std::chrono::steady_clock::now() < until)
        got += read_n(fd, 1, 100);
    ASSERT_NE(got.find(std::string("\x12\x16\x06\x00\x00\x04\x00\x05\x00\x01", 10)),
              std::string::npos);
    std::string m = message(0x12, 0x5F, {0, 12, 0, 5, 0, 0, 0, 1});
    ASSERT_EQ(write(fd, m.data(), m.size()), static_cast<ssize_t>(m.size()));
    EXPECT_TRUE(wait_until([&] { return carries("005[1]") == "012[1]"; }));
}

// An awaited answer that does not come within 250 ms resets the link and moves to the other
// address: the query is asked again there.
TEST_F(UtahE, UnansweredQueryMovesToTheOtherAddress) {
    int listeners[2] = {listen_on("127.0.0.1", 0), listen_on("127.0.0.2", 0)};
    ASSERT_GE(listeners[0], 0);
    ASSERT_GE(listeners[1], 0);
    fds_.push_back(listeners[0]);
    fds_.push_back(listeners[1]);
    auto port = [](int fd) {
        sockaddr_in a = {};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    };
    std::string format =
        ":" + std::to_string(port(listeners[0])) + ":" + std::to_string(port(listeners[1]));
    bound_ = true;
    ASSERT_TRUE(utahe_setup(0, 0x7F000001u, 0x7F000002u, 0, 0, format.c_str(), RM_UTAHE, r_, TRUE));
    out("005[1]");
    const std::string query("\x12\x16\x06\x00\x00\x04\x00\x05\x00\x01", 10);
    // The controller each query went to, in order (both connections accepted as they come).
    std::vector<int> asked;
    std::vector<std::pair<int, int>> conns;
    std::map<int, std::string> got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (asked.size() < 2 && std::chrono::steady_clock::now() < until) {
        for (int c = 0; c < 2; c++)
            if (int fd = accept_within(listeners[c], 0); fd >= 0) {
                fds_.push_back(fd);
                conns.push_back({c, fd});
            }
        for (auto &[c, fd] : conns) {
            std::string &buf = got[fd];
            buf += read_n(fd, 1, 5);
            if (size_t at = buf.find(query); at != std::string::npos) {
                buf.erase(0, at + query.size());
                asked.push_back(c);
            }
        }
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0], asked[1]);
}

} // namespace
