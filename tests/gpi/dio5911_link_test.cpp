// The 5911 port with its task against a fake board over real sockets: the unit in a network
// namespace of the test's own, the fake board on port 10016 of its own address in a second one.
// The board's reports reach the inputs, output changes reach the board, outputs driven before
// their board reach it once it is set up, a silent board is asked for its inputs, a board's
// reset is answered, and GPI output devices are deleted and made again while the board's
// traffic flows.
#include "gpi/gpi_env.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "comm/devmodel.h"
#include "comm/ip/sockwait.h"
#include "comm/ip/udp.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "gpi/boards/dio5911.h"
#include "peers/fake_gpi5911.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "support/fake_tick.h"
#include "support/netns.h"
#include "var/named.h"

namespace zeb_test {
namespace {

constexpr DWORD BOARD = 0x0A3C0002; // 10.60.0.2

class Dio5911Link : public GpiEnv {
protected:
    void SetUp() override {
        start_runtime();
        ZEB_NETNS_OR_SKIP(net);
        ASSERT_TRUE(net.pair("10.60.0.1/24", "10.60.0.2/24"));
        ASSERT_TRUE(net.enter());
        GpiEnv::SetUp();
        set_tick(clock_ms);
        ASSERT_TRUE(variable_init()); // a removed output device's name space goes with it
        tally_store_init();
        make_tally_devices(40);
        statdev_names_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        UDPInit();
        comEventWait_init();
        dio5911_init();
        gpiport_setup_wait_end(); // the configuration is complete: the port's task runs
        DWORD list = DWORD(INDEX_5911_PORT) << 16 | 6144;
        ASSERT_TRUE(dio5911_inputs_setup(1, &list));
        ASSERT_TRUE(dio5911_port_setup(6144, FALSE));
        ASSERT_LT(dio5911_port_ctrl.main_task_no, 512);
        {
            statdev_lockw rec(sdv(0));
            rec->base = 0;
            rec->size = 64;
            rec->model = RM_DEV5911E;
            rec->ipaddress = BOARD;
        }
        sname_insert("WUK0", sdv(0));
        ASSERT_TRUE(dio5911_device_setup(sdv(0), FALSE));
        board = dio5911com_device_find_by_name(0, "WUK0");
        fake = std::make_unique<FakeGpi5911>(net.peer_socket(10016), "10.60.0.1");
    }
    void TearDown() override {
        dio5911_port_remove();
        fake.reset();
        GpiEnv::TearDown(); // gives standard output back, with a failing test's messages
    }
    SDVIDX output(WORD n, WORD base, WORD size) {
        statdev_lockw rec(sdv(n));
        rec->base = base;
        rec->size = size;
        rec->model = RM_DIO5911E;
        // Made here, not by a record: no name space, no name, no address.
        rec->variable_handle = NULL_HASH_HDL;
        rec->name_loc = rec->addr_loc = NULL_NAME_LOC;
        return sdv(n);
    }
    // Answers the unit's data with acknowledgements, until a data packet holding function code
    // fc arrives (its control message), or none within ms.
    FakeBytes await_data(uint8_t fc, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            advance(100);
            FakePacket p = fake->receive(100);
            if (!p.ok)
                continue;
            if (p.cmd & CB_RESET) {
                fake->send(CB_RESET_ACK, 0, 0);
                continue;
            }
            if (!(p.cmd & CB_DATA))
                continue;
            fake->sidx = p.didx;
            fake->send(CB_DATA_ACK, 0, p.mseq);
            if (!p.data.empty() && p.data[0] == fc)
                return p.data;
        }
        return {};
    }
    // Sends one message of the board's as its next data packet.
    void board_sends(const FakeBytes &message) { fake->send(CB_DATA, seq++, 0, message); }
    // The unit's clock moves on by ms.
    void advance(uint64_t ms) {
        clock_ms += ms;
        set_tick(clock_ms);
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
    std::unique_ptr<FakeGpi5911> fake;
    WORD board = NULL_5911_DEVICE;
    uint16_t seq = 1;
    uint64_t clock_ms = 500000;
};

TEST_F(Dio5911Link, BoardsReportsReachTheInputsAndOutputsReachTheBoard) {
    board_sends(fake_input_status({{3, true}, {9, true}}));
    EXPECT_TRUE(
        eventually([] { return dio5911_input_read(6144 + 3) && dio5911_input_read(6153); }));
    // The board's data is acknowledged.
    FakePacket ack = fake->receive_with(CB_DATA_ACK);
    EXPECT_EQ(ack.aseq, 1);

    dio5911com_refresh_output_set(0, board, FALSE);
    dio5911_output_change(0, 5, 2, 1, 3, TRUE); // forced: 6 goes out although it was off
    FakeBytes m = await_data(CC_OPC);
    EXPECT_EQ(m, (FakeBytes{0x02, 0x01, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02, 0x00,
                            0x05, 0x40, 0x06, 0x00}));

    // A query of the board's is answered from the stored states.
    board_sends(
        fake_ctrl(CC_IPC, MC_TRO, {DF_IO_ADDRESS_LIST, 0x01, 0x00, 0x02, 0x80, 0x02, 0x00}));
    m = await_data(CC_IPC);
    EXPECT_EQ(m,
              (FakeBytes{0x01, 0x03, 0x01, 0x07, 0x00, 0x04, 0x02, 0x00, 0x02, 0x00, 0x03, 0x40}));
}

TEST_F(Dio5911Link, SilentBoardIsAskedForItsInputs) {
    FakeBytes m = await_data(CC_IPC, 10000);
    EXPECT_EQ(m, (FakeBytes{0x01, 0x04, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00}));
}

TEST_F(Dio5911Link, BoardsResetIsAnsweredAndDropsQueuedChanges) {
    dio5911com_refresh_output_set(0, board, TRUE);
    fake->send(CB_RESET, 0, 0);
    FakePacket p = fake->receive_with(CB_RESET_ACK);
    EXPECT_EQ(p.cmd, CB_RESET_ACK);
    // The task takes the reset as done: the board's queue emptied, its outputs sent again
    // (none set here), and refreshing over.
    ASSERT_TRUE(eventually([&] { return !dio5911com_refresh_output_get(0, board); }));
    // New data starts at sequence 1.
    dio5911_output_change(0, 0, 1, 1, 1, FALSE);
    FakeBytes m;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint16_t first_seq = 0;
    while (m.empty() && std::chrono::steady_clock::now() < end) {
        advance(100); // through the hold-off after the reset
        FakePacket d = fake->receive(100);
        if (d.ok && (d.cmd & CB_DATA)) {
            if (!first_seq)
                first_seq = d.mseq;
            fake->send(CB_DATA_ACK, 0, d.mseq);
            if (!d.data.empty() && d.data[0] == CC_OPC)
                m = d.data;
        }
    }
    EXPECT_EQ(first_seq, 1);
    EXPECT_EQ(m, (FakeBytes{0x02, 0x01, 0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00,
                            0x00, 0x40}));
}

// A GPI output set up and driven before the board of its outputs is sent to that board once the
// board is set up: its outputs' states, whatever the order of the records.
TEST_F(Dio5911Link, OutputsDrivenBeforeTheirBoardAreSentToItOnceItIsSetUp) {
    SDVIDX d = output(1, 64, 2);
    ASSERT_TRUE(dio5911_output_setup(d));
    {
        statdev_lockw rec(d);
        snprintf(rec->text[1], sizeof rec->text[1], "1");
    }
    dio5911_output_status_update(d, FALSE); // no board owns the outputs yet
    {
        statdev_lockw rec(sdv(2));
        rec->base = 64;
        rec->size = 8;
        rec->model = RM_DEV5911E;
        rec->ipaddress = BOARD; // the fake's address, taken over from the first board
    }
    sname_insert("WUK1", sdv(2));
    ASSERT_TRUE(dio5911_device_setup(sdv(2), FALSE));
    FakeBytes m = await_data(CC_OPC);
    ASSERT_GE(m.size(), 16u);
    // An output change of the board's first two outputs.
    EXPECT_EQ(m[10] | m[11] << 8, 2);
    EXPECT_EQ((m[12] | m[13] << 8) & 0x3FFF, 0);
    EXPECT_EQ((m[14] | m[15] << 8) & 0x3FFF, 1);
}

// GPI output devices are set up, driven and removed again round after round while the board
// reports inputs and acknowledges what the unit sends.
TEST_F(Dio5911Link, OutputDevicesDeletedAndMadeAgainWhileTrafficFlows) {
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        uint16_t s = 1;
        while (!stop) {
            FakePacket p = fake->receive(5);
            if (p.ok && (p.cmd & CB_DATA))
                fake->send(CB_DATA_ACK, 0, p.mseq);
            fake->send(CB_DATA, s == 0x7FFF ? 1 : s, 0,
                       fake_input_status({{static_cast<uint16_t>(s % 64), (s & 1) != 0}}));
            s = s == 0x7FFF ? 1 : static_cast<uint16_t>(s + 1);
        }
    });
    for (int round = 0; round < 30; round++) {
        // A removed device is destroyed: each round's record is a new one, on the same outputs.
        WORD n = static_cast<WORD>(1 + round % 4);
        SDVIDX d = output(static_cast<WORD>(1 + round), static_cast<WORD>(8 * n), 8);
        ASSERT_TRUE(dio5911_output_setup(d));
        {
            statdev_lockw rec(d);
            snprintf(rec->text[1], sizeof rec->text[1], "%d", round * 37 % 256);
        }
        dio5911_output_status_update(d, FALSE);
        dio5911_input_read(static_cast<WORD>(6144 + round % 64));
        dio5911_output_remove_execute(d);
        WORD valid = 1;
        statdev_info_get(d, DIO5911INFO_VALID, &valid);
        EXPECT_EQ(valid, 0);
        EXPECT_EQ(dio5911_port_ctrl.group[n].output_defined_bitmap, 0);
        EXPECT_EQ(dio5911_port_ctrl.group[n].output_status, 0); // switched off on removal
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    peer.join();
    std::lock_guard<std::recursive_mutex> hold(dio5911_tally_info());
    EXPECT_EQ(dio5911_port_ctrl.gpiout_count, 0);
}

// The configuration sets the port up again (its port record and input list come again, as on
// every pass) while the board's reports are decoded: the reports keep landing on the port's
// channels, and the last one stands.
TEST_F(Dio5911Link, PortSetUpAgainWhileTheBoardReports) {
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        uint16_t s = 1;
        while (!stop) {
            FakePacket p = fake->receive(2);
            if (p.ok && (p.cmd & CB_DATA))
                fake->send(CB_DATA_ACK, 0, p.mseq);
            fake->send(CB_DATA, s, 0, fake_input_status({{5, (s & 1) != 0}, {6, true}}));
            s = s == 0x7FFF ? 1 : static_cast<uint16_t>(s + 1);
        }
    });
    DWORD list = DWORD(INDEX_5911_PORT) << 16 | 6144;
    for (int round = 0; round < 40; round++) {
        ASSERT_TRUE(dio5911_inputs_setup(1, &list));
        ASSERT_TRUE(dio5911_port_setup(6144, FALSE));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(eventually([] { return dio5911_input_read(6144 + 6); }));
    stop = true;
    peer.join();
    fake->drain();
    board_sends(fake_input_status({{5, false}, {6, false}, {7, true}}));
    EXPECT_TRUE(eventually([] {
        return dio5911_input_read(6144 + 7) && !dio5911_input_read(6144 + 6) &&
               !dio5911_input_read(6144 + 5);
    }));
    EXPECT_EQ(dio5911_port_ctrl.main_task_no < 512, true);
}

// The board's record comes again (as on every configuration pass) while its outputs are driven
// from another task: the board stays set up, and its reports still reach the inputs.
TEST_F(Dio5911Link, BoardSetUpAgainWhileItsOutputsAreDriven) {
    SDVIDX out = output(1, 8, 8);
    ASSERT_TRUE(dio5911_output_setup(out));
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        for (uint64_t v = 0; !stop; v++)
            dio5911_output_change(0, 8, 8, v & 0xFF, 0xFF, FALSE);
    });
    for (int round = 0; round < 30; round++) {
        ASSERT_TRUE(dio5911_device_setup(sdv(0), FALSE));
        EXPECT_EQ(dio5911com_device_find_by_name(0, "WUK0"), board);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    driver.join();
    fake->drain();
    board_sends(fake_input_status({{3, true}}));
    EXPECT_TRUE(eventually([] { return dio5911_input_read(6144 + 3); }));
}

} // namespace
} // namespace zeb_test
