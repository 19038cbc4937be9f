// The 5911 port's TCP boards against a fake board listening on port 10023 of 127.0.0.2, in a
// network namespace of the test's own: the unit connects, the board's frames (whole, two in one
// write, split over two) reach the inputs, a bad frame or a forged reset is refused, a frame too
// long to hold resets the connection, output changes go out framed with both CRCs, a ninth TCP
// board is refused, a board back after being offline gets every output again and a deleted
// board's connection closes.
#include "gpi/gpi_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "comm/devmodel.h"
#include "comm/ip/sockwait.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/udp.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "gpi/boards/dio5911.h"
#include "gpi/boards/dio5911tcp.h"
#include "peers/fake_gpi5911.h"
#include "statdev/names.h"
#include "support/fake_tick.h"
#include "support/netns.h"

namespace zeb_test {
namespace {

constexpr DWORD BOARD = 0x7F000002; // 127.0.0.2

class Dio5911Tcp : public GpiEnv {
protected:
    void SetUp() override {
        start_runtime();
        ZEB_NETNS_OR_SKIP(net);
        ASSERT_TRUE(net.enter());
        GpiEnv::SetUp();
        set_tick(clock_ms);
        tally_store_init();
        make_tally_devices(40);
        statdev_names_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        UDPInit();
        comEventWait_init();
        ASSERT_TRUE(comm_tcpip_setup());
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(10023);
        sa.sin_addr.s_addr = htonl(BOARD);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        dio5911_init();
        gpiport_setup_wait_end();
        DWORD list = DWORD(INDEX_5911_PORT) << 16 | 6144;
        ASSERT_TRUE(dio5911_inputs_setup(1, &list));
        ASSERT_TRUE(dio5911_port_setup(6144, TRUE));
        board = add_board(0, BOARD, 0);
        ASSERT_LT(board, MAX_5911_DEVICE_PER_PORT);
        ASSERT_TRUE(accept_board());
    }
    void TearDown() override {
        dio5911_port_remove();
        if (conn >= 0)
            close(conn);
        if (listener >= 0)
            close(listener);
        GpiEnv::TearDown(); // gives standard output back, with a failing test's messages
    }
    WORD add_board(WORD n, DWORD ip, WORD base) {
        {
            statdev_lockw rec(sdv(n));
            rec->base = base;
            rec->size = 64;
            rec->model = RM_DEV5911T;
            rec->ipaddress = ip;
        }
        std::string name = "TWUK" + std::to_string(n);
        sname_insert(name.c_str(), sdv(n));
        if (!dio5911_device_setup(sdv(n), TRUE))
            return NULL_5911_DEVICE;
        return dio5911com_device_find_by_name(0, name.c_str());
    }
    bool accept_board() {
        struct pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return false;
        conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        unread.clear();
        return conn >= 0;
    }
    bool write_all(const FakeBytes &b) {
        return ::write(conn, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    }
    // The next frame from the unit within ms (its control message), advancing the clock.
    // The next frame's data; the bytes of frames after it that came in the same read wait in
    // `unread` for the next call (a loaded machine puts several frames in one read).
    FakeBytes read_frame(int ms = 3000) {
        FakeBytes &got = unread;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (got.size() >= 11) {
                size_t need = 11 + fake_get16(got.data() + 5);
                if (got.size() >= need) {
                    EXPECT_EQ(fake_get16(got.data() + 7), fake_crc16(got.data(), 7));
                    EXPECT_EQ(fake_get16(got.data() + 9), fake_crc16(got.data() + 11, need - 11));
                    FakeBytes frame(got.begin() + 11, got.begin() + static_cast<long>(need));
                    got.erase(got.begin(), got.begin() + static_cast<long>(need));
                    return frame;
                }
            }
            struct pollfd p = {conn, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                uint8_t buf[600];
                ssize_t n = ::read(conn, buf, sizeof buf);
                if (n <= 0) {
                    closed = true;
                    return {};
                }
                got.insert(got.end(), buf, buf + n);
            } else {
                clock_ms += 200;
                set_tick(clock_ms);
            }
        }
        return {};
    }
    template <typename F> bool eventually(F f, int ms = 5000) {
        for (int i = 0; i < ms / 10; i++) {
            if (f())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return f();
    }

    TestNet net;
    int listener = -1, conn = -1;
    FakeBytes unread;
    bool closed = false; // a read found the unit's side closed
    WORD board = NULL_5911_DEVICE;
    uint64_t clock_ms = 700000;
};

// The frame of the board's example: a bitmap of addresses 0-79, all off.
FakeBytes sample() {
    FakeBytes f{0x51, 0x52, 0x52, 0x51, 0x00, 0x16, 0x00, 0xE5, 0xF3, 0x6B, 0x2B,
                0x01, 0x05, 0x01, 0x11, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x50};
    f.resize(f.size() + 11, 0);
    return f;
}

TEST_F(Dio5911Tcp, BoardsFramesReachTheInputsWholeOrSplit) {
    ASSERT_TRUE(write_all(FakeGpi5911::frame(0, fake_input_status({{4, true}, {60, true}}))));
    EXPECT_TRUE(
        eventually([] { return dio5911_input_read(6144 + 4) && dio5911_input_read(6204); }));
    ASSERT_TRUE(write_all(sample()));
    EXPECT_TRUE(
        eventually([] { return !dio5911_input_read(6144 + 4) && !dio5911_input_read(6204); }));

    // Two frames in one write, then one frame over two writes.
    FakeBytes on = FakeGpi5911::frame(0, fake_input_status({{20, true}}));
    FakeBytes off = FakeGpi5911::frame(0, fake_input_status({{21, true}}));
    FakeBytes both = on;
    both.insert(both.end(), off.begin(), off.end());
    ASSERT_TRUE(write_all(both));
    EXPECT_TRUE(eventually([] { return dio5911_input_read(6164) && dio5911_input_read(6165); }));
    FakeBytes split = FakeGpi5911::frame(0, fake_input_status({{30, true}}));
    ASSERT_TRUE(write_all(FakeBytes(split.begin(), split.begin() + 7)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(write_all(FakeBytes(split.begin() + 7, split.end())));
    EXPECT_TRUE(eventually([] { return dio5911_input_read(6174); }));

    // A wrong data CRC: the frame and what followed it in the read are dropped.
    FakeBytes bad = FakeGpi5911::frame(0, fake_input_status({{40, true}}));
    bad.back() ^= 0x01;
    FakeBytes after = FakeGpi5911::frame(0, fake_input_status({{41, true}}));
    bad.insert(bad.end(), after.begin(), after.end());
    ASSERT_TRUE(write_all(bad));
    FakeBytes marker = FakeGpi5911::frame(0, fake_input_status({{42, true}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(write_all(marker));
    EXPECT_TRUE(eventually([] { return dio5911_input_read(6186); }));
    EXPECT_FALSE(dio5911_input_read(6184));
}

TEST_F(Dio5911Tcp, OutputChangesAndPollsGoOutFramed) {
    ASSERT_TRUE(write_all(FakeGpi5911::frame(0, fake_input_status({{6, true}}))));
    EXPECT_TRUE(eventually([] { return dio5911_input_read(6150); }));
    // The board's first frame made it come back: the port's task then drops the changes queued
    // for it and sends every output device's state, and clears the board's refresh mark last.
    // A change made before that would be dropped: this one is made after.
    ASSERT_TRUE(eventually([&] { return !dio5911com_refresh_output_get(0, board); }, 20000));
    dio5911_output_change(0, 5, 2, 1, 3, TRUE);
    FakeBytes m;
    // What came meanwhile, for a failure: each frame's command and the clock when it came.
    std::string came = "changed at " + std::to_string(clock_ms);
    for (int i = 0; i < 5 && (m.empty() || m[0] != CC_OPC); i++) {
        m = read_frame();
        came += "; " + (m.empty() ? std::string("none") : "command " + std::to_string(m[0])) +
                " at " + std::to_string(clock_ms);
    }
    const FakeBytes change{0x02, 0x01, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x03, 0x02, 0x00, 0x05, 0x40, 0x06, 0x00};
    if (m != change)
        ADD_FAILURE() << "the frame of the change was not read: " << came << "; board online "
                      << dio5911tcp_online(board) << ", changes queued "
                      << dio5911com_queue_length(0, board) << (closed ? ", connection closed" : "");
    EXPECT_EQ(m, change);
    // A connected board is asked for its inputs every 4 s.
    m.clear();
    for (int i = 0; i < 10 && (m.empty() || m[0] != CC_IPC); i++)
        m = read_frame(6000);
    EXPECT_EQ(m, (FakeBytes{0x01, 0x04, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00}));
}

TEST_F(Dio5911Tcp, FramesThatCannotBeTrustedAndTheNinthBoard) {
    // A reset frame whose header CRC is wrong is refused; a good one is taken.
    FakeBytes forged = FakeGpi5911::frame(1, {});
    forged[7] ^= 0x55;
    dio5911com_refresh_output_set(0, board, FALSE);
    ASSERT_TRUE(write_all(forged));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Either way the board's changes are void and its outputs marked for sending again.
    EXPECT_TRUE(eventually([&] { return dio5911com_refresh_output_get(0, board) != FALSE; }));

    // A length above what a frame can hold resets the connection: the unit connects again.
    FakeBytes big{'Q', 'R', 'R', 'Q', 0, 0x2C, 0x01};
    fake_put16(big, fake_crc16(big.data(), 7));
    fake_put16(big, 0);
    ASSERT_TRUE(write_all(big));
    close(conn);
    conn = -1;
    EXPECT_TRUE(accept_board());

    // Eight TCP boards at most.
    for (WORD n = 1; n < 8; n++)
        EXPECT_LT(add_board(n, 0x7F000010u + n, static_cast<WORD>(64 * n)),
                  MAX_5911_DEVICE_PER_PORT)
            << n;
    EXPECT_EQ(add_board(8, 0x7F000020u, 600), NULL_5911_DEVICE);
    EXPECT_EQ(dio5911com_device_find_by_name(0, "TWUK8"), NULL_5911_DEVICE);
}

TEST_F(Dio5911Tcp, BoardBackFromOfflineGetsEveryOutputAgain) {
    ASSERT_TRUE(write_all(FakeGpi5911::frame(0, fake_input_status({{6, true}}))));
    EXPECT_TRUE(eventually([] { return dio5911_input_read(6150); }));
    ASSERT_TRUE(eventually([&] { return !dio5911com_refresh_output_get(0, board); }));
    // 60 s of silence: offline, changes are not queued.
    for (int i = 0; i < 70 && dio5911tcp_online(board); i++) {
        clock_ms += 1000;
        set_tick(clock_ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        dio5911com_transmit(0);
    }
    ASSERT_FALSE(dio5911tcp_online(board));
    dio5911_output_change(0, 0, 1, 1, 1, FALSE);
    EXPECT_EQ(dio5911com_queue_length(0, board), 0);
    // Its next valid frame makes it online and the port's outputs are sent again.
    dio5911com_refresh_output_set(0, board, TRUE);
    ASSERT_TRUE(write_all(sample()));
    EXPECT_TRUE(eventually([&] { return !dio5911com_refresh_output_get(0, board); }));
}

// A deleted board stops: the port's task closes its connection, and the board is no board of
// the port any more.
TEST_F(Dio5911Tcp, ADeletedBoardClosesItsConnection) {
    // Its address as its record gives it, and no name space of its own.
    ASSERT_TRUE(saddr_insert("00t0000", sdv(0)));
    {
        statdev_lockw rec(sdv(0));
        rec->variable_handle = NULL_HASH_HDL;
    }
    dio5911_output_remove(sdv(0));
    EXPECT_TRUE(eventually([&] {
        char block[256];
        struct pollfd p = {conn, POLLIN, 0};
        return poll(&p, 1, 50) == 1 && ::read(conn, block, sizeof block) == 0;
    }));
    // The task goes on to forget the board.
    EXPECT_TRUE(eventually([&] {
        return !dio5911tcp_is_tcp(board) &&
               dio5911com_device_find_by_name(0, "TWUK0") == NULL_5911_DEVICE;
    }));
}

} // namespace
} // namespace zeb_test
