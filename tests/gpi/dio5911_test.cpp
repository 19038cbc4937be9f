// The 5911 handler in-process: boards and their groups, the states boards report, the input
// reads, GPI output devices and the output changes queued for the boards, batches and queue
// limits. The link below is not installed here; what goes out is read from its ring.
#include "gpi/gpi_env.h"

#include <cstring>
#include <functional>

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "console/debug/dbgport.h"
#include "core/comled.h"
#include "exec/rws.h"
#include "gpi/boards/dio5911.h"
#include "gpi/boards/dio59dump.h"
#include "log/dbgcounters.h"
#include "memory/sdvalloc.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "statdev/types.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "var/named.h"

namespace zeb_test {
namespace {

using namespace std::string_literals;

class Dio5911 : public GpiEnv {
protected:
    void SetUp() override {
        GpiEnv::SetUp();
        use_fake_clock();
        set_tick(50000);
        tally_store_init();
        make_tally_devices(40);
        statdev_names_init(); // the boards are found by their names
        // Each board's link is watched by the link monitor.
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        dio5911_init();
        port(6144);
    }
    void TearDown() override {
        tick_clock_hook = nullptr;
        GpiEnv::TearDown(); // gives standard output back, with a failing test's messages
    }
    // What fn wrote to the screen and the reports.
    std::string said(const std::function<void()> &fn) {
        out();
        capture();
        fn();
        std::string text = out();
        capture();
        return text;
    }
    // The port at base as the GPI configuration pass leaves it, without its link's socket.
    void port(WORD base) {
        DWORD list = DWORD(INDEX_5911_PORT) << 16 | base;
        ASSERT_TRUE(dio5911_inputs_setup(1, &list));
        dio5911com_port[0].set_up = TRUE;
        dio5911com_port[0].ioaddress = base;
    }
    // Status device n as a board or output record.
    SDVIDX device(WORD n, WORD model, WORD base, WORD size, DWORD ip = 0) {
        {
            statdev_lockw rec(sdv(n));
            rec->base = base;
            rec->size = size;
            rec->model = model;
            rec->ipaddress = ip;
        }
        sname_insert(("WUK" + std::to_string(n)).c_str(), sdv(n));
        return sdv(n);
    }
    WORD board(WORD n, WORD base, WORD size, WORD model = RM_DEV5911E) {
        EXPECT_TRUE(dio5911_device_setup(device(n, model, base, size, 0x0A000000u + n), FALSE));
        return dio5911com_device_find_by_name(0, ("WUK" + std::to_string(n)).c_str());
    }
    void result(SDVIDX d, const char *text) {
        statdev_lockw rec(d);
        snprintf(rec->text[1], sizeof rec->text[1], "%s", text);
    }
    // The output-change words queued for a board, as "address:state".
    std::vector<std::string> queued(WORD b) {
        std::vector<std::string> out;
        const DIO5911COM_DEVICE &d = dio5911com_port[0].device_ctrl[b];
        for (WORD i = 0; i < d.output_change_queue_length; i++) {
            const DIO5911_OUTPUT_ENTRY &e = d.queue[(d.queue_head + i) % DIO5911_QUEUE_CAPACITY];
            out.push_back(std::to_string(e.address) + ":" + std::to_string(e.state));
        }
        return out;
    }
    // Entries of each data message in a board's transmit ring.
    std::vector<int> sent_counts(WORD b) {
        std::vector<int> counts;
        const DIO5911UDP_DEVICE &d = dio5911udp_port[0].device_ctrl[b];
        for (WORD i = d.tx_get; i != d.tx_put;) {
            i = static_cast<WORD>((i + 1) % TXBUFFER_COUNT);
            const BYTE *m = d.tx_buffer[i].message.data;
            counts.push_back(m[10] | m[11] << 8);
        }
        return counts;
    }
    // The control messages waiting in a board's transmit ring, oldest first.
    std::vector<std::vector<BYTE>> ring(WORD b) {
        std::vector<std::vector<BYTE>> out;
        const DIO5911UDP_DEVICE &d = dio5911udp_port[0].device_ctrl[b];
        for (WORD i = d.tx_get; i != d.tx_put;) {
            i = static_cast<WORD>((i + 1) % TXBUFFER_COUNT);
            const DIO5911UDP_MESSAGE &m = d.tx_buffer[i].message;
            out.emplace_back(m.data, m.data + m.header.length);
        }
        return out;
    }
    void status(WORD b, const std::vector<std::pair<WORD, bool>> &states) {
        std::vector<BYTE> m = {1, 6, 1, 0, 0, 4, static_cast<BYTE>(states.size()), 0};
        for (auto [a, on] : states) {
            m.push_back(static_cast<BYTE>(a));
            m.push_back(static_cast<BYTE>(a >> 8 | (on ? 0x40 : 0)));
        }
        m[3] = static_cast<BYTE>(m.size() - 5);
        dio5911com_message_process(0, b, m.data(), static_cast<WORD>(m.size()));
    }
};

TEST_F(Dio5911, BoardsOwnTheirGroupsAndReportedStatesBecomeInputs) {
    WORD b0 = NULL_5911_DEVICE;
    std::string out = said([&] { b0 = board(0, 0, 16); });
    EXPECT_EQ(b0, 0);
    EXPECT_NE(out.find("Device setup using default 5911 port offset"), std::string::npos) << out;
    WORD b16 = board(1, 16, 32);
    for (WORD g = 2; g < 6; g++) {
        EXPECT_EQ(dio5911_port_ctrl.group[g].device_no, b16);
        EXPECT_EQ(dio5911_port_ctrl.group[g].addr_in_device, (g - 2) * 8);
    }

    std::vector<std::pair<WORD, bool>> words;
    for (WORD a = 0; a < 10; a++)
        words.push_back({a, a == 1 || a == 9});
    int before = tally_post_count;
    status(0, words);
    EXPECT_EQ(dio5911_port_ctrl.group[0].input_status[0], 0x02);
    EXPECT_EQ(dio5911_port_ctrl.group[1].input_status[0], 0x02);
    EXPECT_GT(tally_post_count, before);
    before = tally_post_count;
    status(0, words); // the same states again: nothing changes, nothing is posted
    EXPECT_EQ(tally_post_count, before);
    EXPECT_EQ(dio5911_port_ctrl.group[0].input_trncnt[0][1], 1);

    status(b16, {{9, true}});
    EXPECT_TRUE(dio5911_input_read(6144 + 25));
    EXPECT_FALSE(dio5911_input_read(6144 + 24));
}

TEST_F(Dio5911, ReadsOfTheFiveKinds) {
    board(0, 0, 32);
    status(0, {{6, true}});
    EXPECT_TRUE(dio5911_input_read(6150));
    std::string out = said([&] { EXPECT_FALSE(dio5911_input_read(6143)); });
    EXPECT_NE(out.find("DIO5911 IV(): no port found"), std::string::npos);

    for (int i = 0; i < 3; i++) {
        status(0, {{3, true}});
        status(0, {{3, false}});
    }
    EXPECT_EQ(dio5911_input_toggle_read(6147, 1, 2), 1);
    EXPECT_EQ(dio5911_input_toggle_read(6147, 1, 3), 0);
    EXPECT_EQ(dio5911_input_toggle_read(6147, 3, 4), 2);
    EXPECT_EQ(dio5911_input_toggle_read(6147, 1, 0), 0);
    char text[64];
    EXPECT_GT(dio5911_input_mixer_group_read(text, sizeof text, 6144, 8, 1, 0, "X"), 0);
    EXPECT_STREQ(text, "3,6,X");

    // Each user bit sees the change once.
    status(0, {{4, true}});
    EXPECT_TRUE(dio5911_input_change_flag_read(6148, 1, 0));
    EXPECT_TRUE(dio5911_input_change_flag_read(6148, 1, 1));
    EXPECT_FALSE(dio5911_input_change_flag_read(6148, 1, 0));
    EXPECT_FALSE(dio5911_input_change_flag_read(6148, 1, 8));

    dio5911_input_status_reset(6144, 32);
    status(0, {{12, true}, {15, true}});
    EXPECT_GT(dio5911_input_select_group_read(text, sizeof text, 6144 + 10, 10, 1, 100, 2, "C"), 0);
    EXPECT_STREQ(text, "102");
    dio5911_input_select_group_read(text, sizeof text, 6144 + 10, 10, 1, 100, 2, "C");
    EXPECT_STREQ(text, "C");
    EXPECT_EQ(dio5911_input_select_group_read(text, sizeof text, 6144, 8, 1, 0, 9, "C"), 0);
}

TEST_F(Dio5911, OutputDevicesDriveTheirBoardsOutputs) {
    WORD b = board(0, 0, 64);
    dio5911com_refresh_output_set(0, b, FALSE);
    SDVIDX ok = device(1, RM_DIO5911E, 4090, 6);
    SDVIDX last = device(2, RM_DIO5911E, 4089, 6);
    SDVIDX beyond = device(3, RM_DIO5911E, 4091, 6);
    EXPECT_TRUE(dio5911_output_setup(ok));
    EXPECT_TRUE(dio5911_output_setup(last));
    std::string out = said([&] { EXPECT_FALSE(dio5911_output_setup(beyond)); });
    EXPECT_NE(out.find("Statdev base/size too large - GPI O/P not created "), std::string::npos);

    SDVIDX d = device(4, RM_DIO5911E, 8, 4);
    ASSERT_TRUE(dio5911_output_setup(d));
    struct Case {
        const char *text;
        BYTE outputs;
    } cases[] = {{"3", 0x03}, {"1 1", 0x03}, {"", 0x00}, {"1 1", 0x01}, {"12 4", 0x05}};
    for (const Case &c : cases) {
        result(d, c.text);
        dio5911_output_status_update(d, FALSE);
        EXPECT_EQ(dio5911_port_ctrl.group[1].output_status & 0x0F, c.outputs) << c.text;
    }
    EXPECT_EQ(queued(b), (std::vector<std::string>{"8:1", "9:1", "8:0", "9:0", "8:1", "10:1"}));

    // A wide device reaches its outputs past the 32nd.
    SDVIDX wide = device(5, RM_DIO5911E, 16, 40);
    ASSERT_TRUE(dio5911_output_setup(wide));
    dio5911com_output_change_reset(0, b);
    result(wide, "34359738368"); // bit 35
    dio5911_output_status_update(wide, FALSE);
    EXPECT_EQ(dio5911_port_ctrl.group[6].output_status, 0x08);
    EXPECT_EQ(queued(b), (std::vector<std::string>{"51:1"}));
}

// A refresh of the port's outputs (a board that came back) evaluates every output device
// afresh from its expression and drives the board from the new result.
TEST_F(Dio5911, ARefreshEvaluatesTheOutputDevicesAndDrivesTheBoard) {
    WORD b = board(0, 0, 64);
    SDVIDX d = device(4, RM_DIO5911E, 8, 4);
    ASSERT_TRUE(dio5911_output_setup(d));
    {
        statdev_lockw rec(d);
        snprintf(rec->text[0], sizeof rec->text[0], "\"5\"");
    }
    dio5911com_output_change_reset(0, b);
    dio5911_output_refresh(0);
    {
        statdev_lockr rec(d);
        EXPECT_STREQ(rec->text[1], "5");
    }
    EXPECT_EQ(dio5911_port_ctrl.group[1].output_status & 0x0F, 0x05);
    EXPECT_EQ(queued(b), (std::vector<std::string>{"8:1", "9:0", "10:1", "11:0"}));
}

TEST_F(Dio5911, VirtualGroupsGoToEveryVirtualBoardAndStandbySendsNothing) {
    WORD phys = board(0, 0, 8);
    WORD v1 = board(1, 64, 16, RM_VGPIDEV);
    WORD v2 = board(2, 96, 16, RM_VGPIDEV);
    EXPECT_EQ(dio5911_is_virtual(0, v1), 0);
    EXPECT_EQ(dio5911_is_virtual(0, v2), 1);
    EXPECT_EQ(dio5911_is_virtual(0, phys), 8);
    EXPECT_TRUE(dio5911_port_ctrl.group[100 / 8].virtual_device);
    dio5911_output_change(0, 100, 1, 1, 1, FALSE);
    EXPECT_EQ(queued(v1).size(), 1u);
    EXPECT_EQ(queued(v2).size(), 1u);
    EXPECT_EQ(queued(phys).size(), 0u);

    // A virtual board's output change is this unit's input.
    BYTE voc[] = {8, 1, 1, 9, 0, 0, 0, 0, 0, 3, 1, 0, 2, 0x40};
    dio5911com_message_process(0, v1, voc, sizeof voc);
    EXPECT_TRUE(dio5911_input_read(6144 + 64 + 2));

    // A standby unit keeps the states but queues nothing.
    xover_make(FALSE);
    ASSERT_FALSE(xover_local_active(0));
    dio5911_output_change(0, 0, 2, 3, 3, TRUE);
    EXPECT_EQ(dio5911_port_ctrl.group[0].output_status, 0x03);
    EXPECT_EQ(queued(phys).size(), 0u);
}

TEST_F(Dio5911, OutputChangesGoOutInBatchesWithinTheQueueLimits) {
    WORD b = board(0, 0, 8);
    for (int i = 0; i < 130; i++)
        dio5911com_output_change_queue(0, b, static_cast<DWORD>(i % 8), i & 1, 0);
    EXPECT_TRUE(dio5911com_output_change_execute(0));
    EXPECT_FALSE(dio5911com_output_change_execute(0));
    EXPECT_EQ(sent_counts(b), (std::vector<int>{121, 9}));

    dio5911com_output_change_reset(0, b);
    for (int i = 0; i < 2001; i++)
        dio5911com_output_change_queue(0, b, static_cast<DWORD>(i), 1, 0);
    EXPECT_EQ(dio5911com_queue_length(0, b), 2000);
    EXPECT_EQ(queued(b).front(), "1:1");

    dio5911com_output_change_reset(0, b);
    dio5911com_output_change_queue(0, b, 1, 1, 0);
    set_tick(50000 + 30001);
    dio5911com_output_change_queue(0, b, 2, 1, 0);
    EXPECT_EQ(queued(b), (std::vector<std::string>{"2:1"}));
}

TEST_F(Dio5911, BoardSetUpLimitsAndAnAddressThatMoves) {
    for (WORD n = 0; n < 16; n++)
        board(n, static_cast<WORD>(n * 8), 8);
    std::string out =
        said([&] { EXPECT_FALSE(dio5911_device_setup(device(16, RM_DEV5911E, 200, 8), 0)); });
    EXPECT_NE(out.find("Too many 5911 devices configured"), std::string::npos);
    out = said([&] { EXPECT_FALSE(dio5911_device_setup(device(17, RM_DIO5911E, 0, 8), 0)); });
    EXPECT_NE(out.find("wrong model"), std::string::npos);

    // A board set up at the address another board held: the new one lives, the old one goes,
    // and the old one's groups are no longer its.
    dio5911_init();
    port(6144);
    WORD first = board(20, 0, 8);
    EXPECT_TRUE(dio5911_device_setup(device(21, RM_DEV5911E, 8, 8, 0x0A000000u + 20), FALSE));
    WORD second = dio5911com_device_find_by_name(0, "WUK21");
    ASSERT_LT(second, MAX_5911_DEVICE_PER_PORT);
    EXPECT_NE(second, first);
    EXPECT_EQ(dio5911com_device_find_by_name(0, "WUK20"), NULL_5911_DEVICE);
    EXPECT_EQ(dio5911udp_device_find(0, 0x0A000000u + 20), second);
    EXPECT_EQ(dio5911_port_ctrl.group[1].device_no, second);
    EXPECT_EQ(dio5911_port_ctrl.group[0].device_no, NULL_5911_DEVICE);

    // A second start leaves the state of the first.
    dio5911_init();
    dio5911_init();
    EXPECT_EQ(dio5911_port_ctrl.main_task_no, 512);
    EXPECT_EQ(dio5911com_port[0].first, NULL_5911_DEVICE);
    EXPECT_EQ(dio5911_input_ctrl[6144].port_idx, 1);
}

TEST_F(Dio5911, RetryTimesFromTheSystemVariable) {
    dio5911_variable_hdlr(SV_DIO5911_PARAM_TYPE, "TxRetryTime=80; TxVirtualRetryTime=300;");
    WORD p = board(0, 0, 8);
    WORD v = board(1, 64, 8, RM_VGPIDEV);
    EXPECT_EQ(dio5911udp_port[0].device_ctrl[p].tx_retry_timeout, 80);
    EXPECT_EQ(dio5911udp_port[0].device_ctrl[v].tx_retry_timeout, 300);
    dio5911_variable_hdlr(SV_DIO5911_PARAM_TYPE, "tx_retry_time=50;tx_virtual_retry_time=250");
    EXPECT_EQ(dio5911udp_port[0].device_ctrl[p].tx_retry_timeout, 80);
    EXPECT_EQ(dio5911udp_parameter_set(2, 250), 250u);
}

TEST_F(Dio5911, DebugPageLines) {
    board(0, 16, 16);
    board(1, 64, 8);
    char text[200];
    dio5911com_device_dump(0, text, sizeof text);
    EXPECT_STREQ(text, "00:WUK0    : ipaddr=0a000000 ioaddr=016 len=16\n"
                       "01:WUK1    : ipaddr=0a000001 ioaddr=064 len=08");
    EXPECT_EQ(dio5911com_device_dump(1, text, sizeof text), 0);
    EXPECT_TRUE(dio5911_input_dump(6150, 10240, text, sizeof text));
    EXPECT_STREQ(text, "inp 6150: port=0 grp=768 bit=64 bitno=6");
    EXPECT_FALSE(dio5911_input_dump(6143, 10240, text, sizeof text));
    EXPECT_STREQ(text, "port=6143,1 ");
    EXPECT_TRUE(dio5911_group_dump(3, 1280, text, sizeof text, 1));
    EXPECT_STREQ(
        text, "grp 03: dev=00 adrInDev=8 isVirt=0 port: startG=768 addr=6144 len=0 vOpAdr=4096 ");
    EXPECT_FALSE(dio5911_group_dump(0, 1280, text, sizeof text, 1));
    EXPECT_STREQ(text, "dev=0,16 ");
    // A buffer too short for the boards' lines is cut and reported, never overrun.
    char small[30];
    dio5911com_device_dump(0, small, sizeof small);
    EXPECT_LT(strlen(small), sizeof small);
}

// A standby unit leaves a board's query for the inputs unanswered, but answers a virtual
// board's query: that one is not a board's background poll.
TEST_F(Dio5911, StandbyAnswersOnlyTheVirtualBoardsQuery) {
    WORD b = board(0, 0, 16);
    status(b, {{3, true}});
    const std::vector<BYTE> answer = {CC_IPC, MC_QRP, 1, 5, 0, DF_IO_STATUS, 1, 0, 3, 0x40};
    BYTE ipc_query[] = {CC_IPC, MC_QRY, 1, 5, 0, DF_IO_ADDRESS_LIST, 1, 0, 3, 0};
    BYTE voc_query[] = {CC_VOC, MC_QRY, 1, 5, 0, DF_IO_ADDRESS_LIST, 1, 0, 3, 0};
    dio5911_port_ctrl.active = FALSE;
    dio5911com_message_process(0, b, ipc_query, sizeof ipc_query);
    EXPECT_TRUE(ring(b).empty());
    dio5911com_message_process(0, b, voc_query, sizeof voc_query);
    EXPECT_EQ(ring(b), std::vector<std::vector<BYTE>>{answer});
    dio5911_port_ctrl.active = TRUE;
    dio5911com_message_process(0, b, ipc_query, sizeof ipc_query);
    EXPECT_EQ(ring(b), (std::vector<std::vector<BYTE>>{answer, answer}));
}

// Each board is an entry of the link monitor and a socket of the front panel; its traffic is
// reported to the panel at most once a second.
TEST_F(Dio5911, BoardsAreWatchedByTheLinkMonitorAndListedOnTheFrontPanel) {
    WORD b = board(0, 0, 16);
    WORD v = board(1, 64, 8, RM_VGPIDEV);
    const DIO5911UDP_DEVICE &d = dio5911udp_port[0].device_ctrl[b];
    EXPECT_NE(d.comled_handle, NULL_COMLED_HANDLE);
    EXPECT_NE(dio5911udp_port[0].device_ctrl[v].comled_handle, NULL_COMLED_HANDLE);
    auto entry = [](WORD event, WORD model, WORD slot, DWORD ip) {
        return "uip " + std::to_string(event) + " " + std::to_string(comm_device_iptype(model)) +
               " " + std::to_string(dio5911_device_handle(0, slot)) + " " + std::to_string(ip) +
               " 10016";
    };
    EXPECT_EQ(calls("uip 9 "), (std::vector<std::string>{
                                   entry(9, RM_DEV5911E, b, 0x0A000000u),
                                   entry(9, RM_VGPIDEV, v, 0x0A000001u),
                               }));
    // Datagrams of the board: one report a second.
    std::vector<BYTE> datagram = {'Q', 'R', 'U', 'D', 'P', '0', '0', '1', CB_DATA, 1,
                                  0,   0,   0,   1,   0,   0,   0,   0,   0};
    for (int i = 0; i < 3; i++) {
        datagram[9] = static_cast<BYTE>(i + 1);
        dio5911udp_datagram_process(0, datagram.data(), datagram.size(), 0x0A000000u,
                                    STD_5911_UDP_PORT, nullptr, nullptr);
    }
    EXPECT_EQ(calls("uip 14 ").size(), 1u);
    set_tick(51100);
    dio5911udp_datagram_process(0, datagram.data(), datagram.size(), 0x0A000000u, STD_5911_UDP_PORT,
                                nullptr, nullptr);
    EXPECT_EQ(calls("uip 14 "),
              (std::vector<std::string>{entry(14, RM_DEV5911E, b, 0x0A000000u) + " 0",
                                        entry(14, RM_DEV5911E, b, 0x0A000000u) + " 0"}));
    EXPECT_EQ(dio5911_device_event[b][DIO5911DEV_RX_PACKET], 4);
    // Removed, the board leaves the monitor and the panel; restarted, it is back in both.
    dio5911udp_device_remove(0, b);
    EXPECT_EQ(d.comled_handle, NULL_COMLED_HANDLE);
    EXPECT_EQ(calls("uip 10 "), std::vector<std::string>{entry(10, RM_DEV5911E, b, 0x0A000000u)});
    dio5911udp_device_restart(0, b);
    EXPECT_NE(d.comled_handle, NULL_COMLED_HANDLE);
    EXPECT_EQ(calls("uip 9 ").size(), 3u);
}

TEST_F(Dio5911, CountersAndThePendLog) {
    WORD b = board(0, 0, 16);
    EXPECT_EQ(dio5911_event[DIO5911EV_BOARD_SETUP], 1);
    status(b, {{1, true}});
    EXPECT_EQ(dio5911_event[DIO5911EV_INPUT_CHANGE], 1);
    EXPECT_EQ(dio5911_device_event[b][CC_IPC * 8 + MC_NTF], 1);
    dio5911_output_change(0, 0, 2, 3, 3, FALSE);
    EXPECT_EQ(dio5911_device_event[b][DIO5911DEV_QUEUE], 2);
    dio5911com_output_change_execute(0);
    EXPECT_EQ(dio5911_device_event[b][DIO5911DEV_SEND_OUTPUTS], 1);
    // A counter of a board number the table does not hold is not kept.
    dio5911_device_count(MAX_5911_DEVICE_PER_PORT, 0);
    // The log: periods by length, below 10, 100, 1000, 10000 ms and above.
    int32_t stamp = 0;
    dio5911_pend_log(-1, &stamp);
    for (auto [ms, event] : std::vector<std::pair<int, int>>{
             {5, 1}, {9, 0}, {10, 0}, {150, 1}, {999, 1}, {1000, 0}, {10000, 1}, {20000, 1}}) {
        static uint64_t now = 50000;
        now += ms;
        set_tick(now);
        dio5911_pend_log(event, &stamp);
    }
    EXPECT_EQ(std::vector<DWORD>(dio5911_pend_time_log[0], dio5911_pend_time_log[0] + 5),
              (std::vector<DWORD>{1, 1, 0, 1, 0}));
    EXPECT_EQ(std::vector<DWORD>(dio5911_pend_time_log[1], dio5911_pend_time_log[1] + 5),
              (std::vector<DWORD>{1, 0, 2, 0, 2}));
    // The debug pages find them by name.
    dio5911_bind();
    size_t size = 0;
    EXPECT_EQ(debug_counters_find("dio5911_device_event", &size),
              static_cast<void *>(dio5911_device_event));
    EXPECT_EQ(size, sizeof dio5911_device_event);
    EXPECT_EQ(debug_counters_find("dio5911_wait_time", &size),
              static_cast<void *>(dio5911_pend_time_log[1]));
}

// The 5911 page: the port's assignment, then 64 groups a page with the output test's state;
// the address page walks the inputs, groups and boards that have a line.
TEST_F(Dio5911, DebugPagesOfThePortItsGroupsAndBoards) {
    board(0, 16, 16);
    dio5911_port_ctrl.group[65].output_status = 0x81;
    dio5911_port_ctrl.group[2].input_status[0] = 0x11;
    char line[DBG_OUTPUT_BUFFER_SIZE];
    auto text = [&](BOOL (*dump)(WORD, WORD, WORD, char *, WORD), WORD a, WORD page, WORD l) {
        return dump(a, page, l, line, sizeof line) ? std::string(line) : "(none)";
    };
    auto page = [&](WORD p, WORD l) {
        return dio5911c_dump(p, 0, l, line, sizeof line) ? std::string(line) : "(none)";
    };
    EXPECT_EQ(page(0, 0), "inpasn   port 0 base=6144 defd start 768 start 6144 length 4096");
    EXPECT_EQ(page(0, 1), "(none)");
    EXPECT_EQ(page(0, 13), "         GPI output test on following port pages: ");
    EXPECT_EQ(page(1, 0),
              "group=0 addr=000 base=0 sz=1 auto=on o/p=on >< a:auto d:direction (on/off) "
              "t:toggle     ");
    EXPECT_EQ(page(2, 0).substr(0, 19), "group=64 addr=512 b");
    EXPECT_EQ(page(1, 2).substr(0, 18), "inpsts   00 00 11 ");
    EXPECT_EQ(page(2, 10).substr(0, 18), "outsts   00 81 00 ");
    EXPECT_EQ(page(20, 17).size(), 9u + 16 * 3);
    EXPECT_EQ(page(21, 0), "(none)");

    EXPECT_EQ(text(dio5911_address_page_line, 0, 0, 0), "inp 6144: port=0 grp=768 bit=1 bitno=0");
    EXPECT_EQ(text(dio5911_address_page_line, 0, 1, 0), "inp 6164: port=0 grp=770 bit=16 bitno=4");
    EXPECT_EQ(text(dio5911_address_page_line, 1, 0, 1),
              "grp 03: dev=00 adrInDev=8 isVirt=0 port: startG=768 addr=6144 len=0 vOpAdr=4096 ");
    EXPECT_EQ(text(dio5911_address_page_line, 1, 0, 2), "(none)");
    EXPECT_EQ(text(dio5911_address_page_line, 2, 0, 0),
              "dev 00: port addr=6144 len=4096 ioaddr=16 len=16");
    EXPECT_EQ(text(dio5911_address_page_line, 2, 0, 1), "(none)");
    EXPECT_EQ(dio5911_device_dump(0), 0x0A000000u);
    EXPECT_EQ(dio5911_device_dump(MAX_5911_DEVICE_PER_PORT), 0u);

    // The page's display modes: the port, its UDP boards, its TCP boards (none here).
    dio59dump_bind();
    DBG_LINE_DUMP slot = dbg_page_line_dump[DBG_SCREEN_DUMP_5911C_INFO];
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(text(slot, 1, 0, 0), "00:WUK0    : ipaddr=0a000000 ioaddr=016 len=16");
    EXPECT_EQ(text(slot, 1, 0, 1), "(none)");
    EXPECT_EQ(text(slot, 2, 0, 0), "(none)");
    EXPECT_EQ(text(slot, 0, 0, 0).substr(0, 6), "inpasn");
    EXPECT_EQ(dbg_page_line_dump[DBG_SCREEN_DUMP_5911_ADDRESS], dio5911_address_page_line);
}

TEST_F(Dio5911, TestKeysDriveOutputsOrSimulateInputs) {
    WORD b = board(0, 0, 128);
    dio5911com_refresh_output_set(0, b, FALSE);
    dio5911_test('T', 0); // without the port's task nothing happens
    EXPECT_EQ(dio5911_port_ctrl.group[0].output_status, 0);
    dio5911_port_ctrl.main_task_no = 500; // as if the task ran; no event user: nothing is woken
    for (int key : {'7', '0', 'S', '8', 'B', 'T'})
        dio5911_test(0, key);
    EXPECT_EQ(dio5911_test_size, 64);
    EXPECT_EQ(dio5911_test_mask, ~uint64_t(0));
    EXPECT_EQ(dio5911_test_base, 8);
    // All 64 outputs from the base are toggled, the last ones too.
    for (WORD g = 1; g <= 8; g++)
        EXPECT_EQ(dio5911_port_ctrl.group[g].output_status, 0xFF) << g;
    EXPECT_EQ(queued(b).size(), 64u);

    // Simulated inputs: the cursor key switches the block at the base off and the next on.
    for (int key : {'I', '2', 'S'})
        dio5911_test(0, key);
    dio5911_test(0, 1072);
    EXPECT_EQ(dio5911_test_base, 9);
    EXPECT_EQ(dio5911_port_ctrl.group[1].input_status[0], 0x03);
    dio5911_test(0, 1075);
    EXPECT_EQ(dio5911_test_base, 8);
    dio5911_port_ctrl.main_task_no = 512;
}

// GPI output devices made and deleted by their records, as the console sends them.
class Dio5911Records : public Dio5911 {
protected:
    void SetUp() override {
        Dio5911::SetUp();
        rws_init(&cfg_hash_rws, "cfg_rws", 124); // the key index a deletion by key takes
        ASSERT_TRUE(statdev_init());
        ASSERT_TRUE(variable_init()); // each record-made device gets a name space
        tcpip_was = TCPIP_installed;
        TCPIP_installed = TRUE; // networked outputs are refused without the network
        STATDEV_RECORD_HOOKS hooks = {};
        hooks.gpiport_event = gpiport_event;
        statdev_record_hooks_register(&hooks);
        dio5911_bind();
        board(0, 0, 64);
        dio5911com_refresh_output_set(0, 0, FALSE);
    }
    void TearDown() override {
        dio5911_port_ctrl.main_task_no = 512;
        TCPIP_installed = tcpip_was;
        statdev_record_hooks_register(nullptr);
        Dio5911::TearDown();
    }
    BOOL tcpip_was = FALSE;
    // An output record of the type on outputs 8-15; size "00" deletes it.
    static std::string output_record(SDTYPE type, const char *size) {
        char code[8] = "";
        BOOL extended = get_status_device_code(type, code, sizeof code);
        std::string body =
            "00o0008"s + '\0' + (extended ? "/" : code) + "00" + size + "GPO1" + '\0';
        return extended ? body + code : body;
    }
    // The live device of the type that holds a name, if any.
    SDVIDX named(SDTYPE type) {
        SDVIDX index = 0, found = NULL_SDVIDX;
        OBJIDX slot = NULL_OBJIDX;
        while (sdvalloc_scan_all(&index, &slot)) {
            statdev_lockr rec(index);
            if (rec && rec->type == type && rec->name_loc != NULL_NAME_LOC)
                found = index;
        }
        return found;
    }
};

// An output deleted and made again by its records before the port's task ran the removal: the
// removal takes only the old device, whichever of the removal and the new device's set-up by
// the configuration pass comes first. The new device keeps its address, name and stored
// record, and is driven from its expression.
TEST_F(Dio5911Records, AnOutputMadeAgainBeforeItsRemovalRanLivesOn) {
    struct Case {
        SDTYPE type;
        bool set_up_first; // the configuration pass sets the new device up before the removal
    } cases[] = {{SD_5911GPO, true},     {SD_5911GPO, false}, {SD_TCP5911GPO, true},
                 {SD_TCP5911GPO, false}, {SD_VGPIOUT, true},  {SD_VGPIOUT, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) +
                     (c.set_up_first ? " set up first" : " removed first"));
        dio5911_port_ctrl.main_task_no = 512;
        ASSERT_TRUE(run(statdev_create, output_record(c.type, "08"))) << out();
        SDVIDX old = named(c.type);
        ASSERT_NE(old, NULL_SDVIDX);
        ASSERT_TRUE(dio5911_output_setup(old)); // as the configuration pass does
        std::string said_text = said([&] {
            // The port's task is busy: the removal waits in its queue (here it is run by hand).
            dio5911_port_ctrl.main_task_no = 500;
            ASSERT_TRUE(run(statdev_create, output_record(c.type, "00")));
            ASSERT_TRUE(run(statdev_create, output_record(c.type, "08")));
            SDVIDX made = named(c.type);
            ASSERT_NE(made, NULL_SDVIDX);
            EXPECT_NE(made, old);
            if (c.set_up_first) {
                ASSERT_TRUE(dio5911_output_setup(made));
            }
            dio5911_output_remove_execute(old);
            if (!c.set_up_first) {
                ASSERT_TRUE(dio5911_output_setup(made));
            }
            EXPECT_FALSE(sdvalloc_device_in_use(old));
            EXPECT_TRUE(sdvalloc_device_in_use(made));
            SDVIDX by_name = NULL_SDVIDX;
            char name[STATDEV_NAME_SIZE] = "";
            ASSERT_GT(statdev_get_name(name, sizeof name, made), 0);
            EXPECT_TRUE(sname_get_index(name, &by_name));
            EXPECT_EQ(by_name, made);
            {
                std::lock_guard<std::recursive_mutex> hold(dio5911_tally_info());
                EXPECT_EQ(dio5911_port_ctrl.gpiout_count, 1);
                EXPECT_EQ(dio5911_port_ctrl.group[1].output_defined_bitmap, 0xFF);
            }
            // Its record is the last SD record kept.
            std::vector<StoredRecord> sd;
            for (const StoredRecord &r : stored())
                if (r.mtype == MSGTYPE_SD)
                    sd.push_back(r);
            ASSERT_FALSE(sd.empty());
            EXPECT_EQ(sd.back().action, CFGMSG_STORE);
            EXPECT_EQ(sd.back().body, output_record(c.type, "08"));
            // Driven from its expression.
            {
                statdev_lockw rec(made);
                snprintf(rec->text[0], sizeof rec->text[0], "\"165\"");
            }
            dio5911com_output_change_reset(0, 0);
            dio5911_output_refresh(0);
            EXPECT_EQ(dio5911_port_ctrl.group[1].output_status, 0xA5);
            // Deleted for the next case, with nothing left waiting.
            dio5911_port_ctrl.main_task_no = 512;
            ASSERT_TRUE(run(statdev_create, output_record(c.type, "00")));
            EXPECT_FALSE(sdvalloc_device_in_use(made));
            EXPECT_EQ(named(c.type), NULL_SDVIDX);
            EXPECT_EQ(dio5911_port_ctrl.group[1].output_status, 0);
        });
        EXPECT_EQ(said_text.find("SOFTWARE"), std::string::npos) << said_text;
    }
}

} // namespace
} // namespace zeb_test
