// The port LEDs' state words as core's LED writer and the ports reach them, and the answers of
// the register-level library that drivers rely on.
#include "comm/serial/asyncled.h"

#include <gtest/gtest.h>

#include "comm/devsetup.h"
#include "comm/ports.h"
#include "core/leds.h"
#include "exec/task.h"
#include "memory/pgmmem.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

class AsyncLed : public ::testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        sr_init();
        led_write_hook = comasync_led_state_write;
    }
    void TearDown() override { led_write_hook = nullptr; }
};

TEST_F(AsyncLed, StartStateLightsOnlyTheCpuGreen) {
    led_status[0] = 0xFF;
    led_status[2] = 0x11;
    sr_init();
    EXPECT_EQ(led_status[0], 0);
    EXPECT_EQ(led_status[1], 0);
    EXPECT_EQ(led_status[2], 0);
    EXPECT_EQ(led_status[3], 0x0004);
}

TEST_F(AsyncLed, CoreWriterAndPortHookReachTheStateWords) {
    led_status[0] = 0x20;
    led_write(LED_COM1, 3, 1); // through core's writer and its hook
    EXPECT_EQ(led_status[0], 0x10);
    led_write(LED_COM1, 2, 0); // only red is masked: green stays
    EXPECT_EQ(led_status[0], 0x10);
    led_write(LED_COM1, 2, 2);
    EXPECT_EQ(led_status[0], 0x30);

    // A device port's LED set reaches the same words.
    exec_init1();
    ASSERT_TRUE(pgm_memory_init());
    ASSERT_TRUE(comm_init());
    COMM_PORT_HOOKS hooks = {};
    hooks.led_write = comasync_led_state_write;
    comm_port_hooks_register(&hooks);
    BOOL reached = FALSE;
    for (WORD model = 0; model < max_device_model && !reached; model++) {
        for (LPORT lport = 0; lport < 4 && !reached; lport++) {
            WORD led = comm_led_no(model, lport);
            if (led >= NUM_LED || comm_row_physical_port(model, lport) > 13)
                continue;
            sr_init();
            comm_led_set(model, lport, 3, 2);
            reached = (led_status[0] | led_status[1] | led_status[2] | (led_status[3] & ~4)) != 0;
        }
    }
    EXPECT_TRUE(reached);
    comm_port_hooks_register(nullptr);

    // Other words and bits are untouched; out-of-range LEDs and channels are ignored.
    sr_init();
    comasync_led_state_write(16, 3, 3);
    led_ctrl(23, 3, 3);
    EXPECT_EQ(led_status[0] | led_status[1] | led_status[2], 0);
    EXPECT_EQ(led_status[3], 0x0004);
    led_ctrl(0, 3, 2); // channel 0 is COM1's UART
    EXPECT_EQ(led_status[0], 0x20);
}

TEST_F(AsyncLed, LibraryAnswers) {
    EXPECT_EQ(AsyncSerialEventFlags(3), 0);
    EXPECT_FALSE(AsyncPortTypeSCC(3));
    BYTE *where = reinterpret_cast<BYTE *>(1);
    WORD size = 99;
    EXPECT_EQ(SyncReceiveBuffer(1, &where, &size), 1);
    EXPECT_EQ(size, 0);
    struct Case {
        WORD protocol, style, lport, channel;
    } cases[] = {
        {2, 0, 1, NO_CHANNEL}, {PP_ASYNC, 5, 1, NO_CHANNEL}, {PP_ASYNC, 0, 14, NO_CHANNEL},
        {PP_SYNC, 2, 1, 21},   {PP_SYNC, 2, 0, NO_CHANNEL},  {PP_SYNC, 0, 0, 12},
        {PP_SYNC, 0, 1, 14},   {PP_ASYNC, 0, 0, 1},          {PP_ASYNC, 0, 12, NO_CHANNEL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sr_open(c.protocol, c.style, c.lport), c.channel)
            << c.protocol << "/" << c.style << "/" << c.lport;
}

TEST_F(AsyncLed, SyncInstallWarnsOnceAndKeepsTheTable) {
    BYTE rx[64];
    std::string out = output_of([&] {
        EXPECT_TRUE(SyncInstall(1, 2, 7, nullptr, rx, sizeof rx, nullptr));
        EXPECT_TRUE(SyncInstall(0, 0, 3, nullptr, rx, sizeof rx, nullptr));
    });
    size_t first = out.find("S-Bus");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("S-Bus", first + 1), std::string::npos);
    EXPECT_TRUE(sr_ins(21));
    BYTE *buffer = nullptr;
    WORD size = 0;
    SyncGetOutputBuffer(1, &buffer, &size);
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(size, SYNC_TX_BUFFER_SIZE);
    sr_trm();
    EXPECT_FALSE(sr_ins(21));
}

} // namespace
