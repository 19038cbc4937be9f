// The QEM-16 panels in-process: the devices' names, the set-up of ports, groups and panels with
// its limits, removal through the port's transmit task, the receive framing from a table of
// byte streams, and the link against a loopback fake panel (the panel's 16-bit address is the
// fake's TCP port through the address seam): messages framed and reassembled, sends, the
// standby unit, and panels removed and made again while messages flow.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "panels/qem16.h"
#include "peers/fake_qem16.h"
#include "statdev/info.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev_env.h"
#include "support/xover_env.h"
#include "util/snprintf.h"

namespace zeb_test {
namespace {

std::mutex received_mutex;
// Never destroyed: a transmit task may hand over a message while the process exits.
std::vector<std::pair<WORD, std::string>> &received =
    *new std::vector<std::pair<WORD, std::string>>;

void record_message(WORD pnlid, const BYTE *message, WORD length) {
    std::lock_guard<std::mutex> hold(received_mutex);
    received.emplace_back(pnlid, std::string(reinterpret_cast<const char *>(message), length));
}

class Qem16Env : public SdvEnv {
protected:
    void SetUp() override {
        start_runtime();
        ASSERT_TRUE(cfg_init());
        SdvEnv::SetUp();
        cfg_setup_wait_end(0);
        cfg_setup_wait_end(1);
        queueSDV_init();
        exec_task_thread_execute();
        ASSERT_TRUE(comm_tcpip_setup());
        comled_state_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        xover_make(TRUE);
        // The links' time-outs run on the tick: it follows the host's clock here.
        tick_clock_hook = nullptr;
        ASSERT_TRUE(qem16com_init());
        // The panel's address is the fake's port on loopback.
        qem16com_address_form = [](WORD ipaddress, char *buffer, WORD size) {
            MySnprintf(buffer, size, "127.0.0.1:%u", ipaddress);
        };
        qem16com_receive_hook = record_message;
        {
            std::lock_guard<std::mutex> hold(received_mutex);
            received.clear();
        }
        forget_output();
    }
    void TearDown() override {
        // Every panel goes, so that no task of this module runs on into the process's end.
        for (SDVIDX device : devices_)
            qem16com_pnl_remove(0, device, TRUE);
        for (SDVIDX device : devices_)
            wait_until([&] { return !set_up(device); }, 10000);
        for (WORD port = 0; port < MAX_QEM16_PORT; port++)
            wait_until([&] { return qem16com_port_task(port) == NULL_TASK; }, 10000);
        SdvEnv::TearDown();
    }

    // A panel device in the store (not set up).
    SDVIDX device(const std::string &name) {
        std::string key = "QA" + std::to_string(++keys_);
        SDVIDX index = make_device(name.c_str(), key.c_str(), 0);
        if (index != NULL_SDVIDX)
            devices_.push_back(index);
        return index;
    }
    // Sets a panel device up as the device-model row would, its address the TCP port.
    BOOL setup(SDVIDX index, WORD address) {
        return qem16com_pnl_setup(0, address, 0, 0, 0, "", RM_QEM16_PNL, index, TRUE);
    }
    static bool set_up(SDVIDX index) {
        return statdev_info_get(index, QEM16_DEV_INFO_VALID, nullptr) == DEVICE_SIGNATURE;
    }
    static WORD pnlid_of(SDVIDX index) {
        return statdev_info_get(index, QEM16_DEV_INFO_PNLID, nullptr);
    }
    // The panel of a port's group, by their objects' names; null when either is missing.
    static QEM16_PANEL *panel(WORD port, const char *group, const char *name) {
        OBJIDX g = object_find(qem16com_ctrl[port].obt_pnl_group, group);
        if (g == NULL_OBJIDX || g >= MAX_GROUP_PER_PORT)
            return nullptr;
        OBJIDX p = object_find(qem16com_ctrl[port].group[g].obt_pnl_name, name);
        if (p == NULL_OBJIDX || p >= MAX_PANEL_PER_GROUP)
            return nullptr;
        return &qem16com_ctrl[port].group[g].panel[p];
    }
    static std::vector<std::string> messages() {
        std::lock_guard<std::mutex> hold(received_mutex);
        std::vector<std::string> found;
        for (auto &r : received)
            found.push_back(r.second);
        return found;
    }
    static size_t message_count() {
        std::lock_guard<std::mutex> hold(received_mutex);
        return received.size();
    }
    bool reported(const std::string &text) {
        for (const std::string &r : reports())
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::vector<SDVIDX> devices_;
    int keys_ = 0;
};

TEST_F(Qem16Env, NamesOfPanelsAndButtons) {
    struct Case {
        const char *name;
        BOOL ok;
        const char *port, *group, *panel;
    } panels[] = {
        {"PORT1/GRP1::PNL1", TRUE, "PORT1", "GRP1", "PNL1"},
        {"P/G::X", TRUE, "P", "G", "X"},
        {"PORT1::PNL1", FALSE, "", "", ""},
        {"PORT1/GRP1", FALSE, "", "", ""},
        {"PORT1/GRP1::", FALSE, "", "", ""},
        {"/GRP1::PNL1", FALSE, "", "", ""},
        {"PORT1/GRP1:PNL1", FALSE, "", "", ""},
    };
    for (const Case &c : panels) {
        SDVIDX d = device(c.name);
        ASSERT_NE(d, NULL_SDVIDX) << c.name;
        forget_output();
        char port[QEM16_NAME_SIZE], group[QEM16_NAME_SIZE], name[QEM16_NAME_SIZE],
            id[QEM16_NAME_SIZE];
        BOOL ok = qem16com_panel_name_extract(d, port, sizeof port, group, sizeof group, name,
                                              sizeof name, id, sizeof id);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok) {
            EXPECT_STREQ(port, c.port) << c.name;
            EXPECT_STREQ(group, c.group) << c.name;
            EXPECT_STREQ(name, c.panel) << c.name;
            EXPECT_STREQ(id, c.panel) << c.name; // the panel name is its panel id
        } else {
            EXPECT_TRUE(reported("WARNING QEM16 name not found !")) << c.name;
            EXPECT_FALSE(setup(d, 1)) << c.name;
        }
    }

    SDVIDX button = device("B7::PNL1");
    char id[QEM16_NAME_SIZE], name[QEM16_NAME_SIZE];
    ASSERT_TRUE(qem16com_button_name_extract(button, id, sizeof id, name, sizeof name));
    EXPECT_STREQ(id, "PNL1");
    EXPECT_STREQ(name, "B7");
    SDVIDX lone = device("B8");
    EXPECT_FALSE(qem16com_button_name_extract(lone, id, sizeof id, name, sizeof name));

    char link[QEM16_NAME_SIZE], port[QEM16_NAME_SIZE];
    ASSERT_TRUE(
        qem16com_button_name_id_extract(button, link, sizeof link, port, sizeof port, "QEM16"));
    EXPECT_STREQ(link, "PNL1");
    EXPECT_STREQ(port, "B7");
    ASSERT_TRUE(
        qem16com_button_name_id_extract(lone, link, sizeof link, port, sizeof port, "QEM16"));
    EXPECT_STREQ(link, "");
    EXPECT_STREQ(port, "QEM16");
}

TEST_F(Qem16Env, APanelMakesItsPortGroupAndPanelAndTheGroupShareTheTransmitTask) {
    SDVIDX one = device("PORT1/GRP1::PNL1");
    SDVIDX two = device("PORT1/GRP1::PNL2");
    WORD closed = free_port();
    ASSERT_TRUE(setup(one, closed));
    EXPECT_NE(object_find(obt_qem16_port_name, "PORT1"), NULL_OBJIDX);
    OBJIDX id = object_find(obt_qem16com_pnl_id, "PNL1");
    ASSERT_NE(id, NULL_OBJIDX);
    QEM16_PANEL *p1 = panel(0, "GRP1", "PNL1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->device_index, one);
    EXPECT_EQ(p1->ipaddress, closed);
    EXPECT_TRUE(set_up(one));
    EXPECT_EQ(pnlid_of(one), id);
    EXPECT_EQ(statdev_info_get(one, QEM16_DEV_INFO_BUTTON_NO, nullptr), MAX_BUTTON_PER_PANEL);
    TASKHDL tx = qem16com_port_task(0);
    EXPECT_NE(tx, NULL_TASK);
    EXPECT_NE(p1->rx_task_no, NULL_TASK);
    EXPECT_TRUE(p1->running);

    ASSERT_TRUE(setup(two, closed));
    QEM16_PANEL *p2 = panel(0, "GRP1", "PNL2");
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(qem16com_port_task(0), tx);
    EXPECT_NE(p2->rx_task_no, NULL_TASK);
    EXPECT_NE(p2->rx_task_no, p1->rx_task_no);
    EXPECT_EQ(object_count(qem16com_ctrl[0].obt_pnl_group), 1);

    // Set up again (a changed record): the same panel, its new address, no new task.
    TASKHDL rx = p1->rx_task_no;
    ASSERT_TRUE(setup(one, static_cast<WORD>(closed + 1)));
    EXPECT_EQ(p1->rx_task_no, rx);
    EXPECT_EQ(p1->ipaddress, closed + 1);
}

TEST_F(Qem16Env, ANinthGroupANinthPanelA65thPanelIdOrADuplicateIdIsRefusedWithNothingMade) {
    WORD closed = free_port();
    auto name = [](const char *port, int group, const std::string &panel) {
        return std::string(port) + "/G" + std::to_string(group) + "::" + panel;
    };
    for (int g = 1; g <= 8; g++)
        ASSERT_TRUE(setup(device(name("PORT1", g, "A" + std::to_string(g))), closed)) << g;
    EXPECT_FALSE(setup(device(name("PORT1", 9, "B")), closed));
    EXPECT_TRUE(reported("WARNING QEM16 too many groups: PORT1/G9::B"));
    EXPECT_EQ(object_count(qem16com_ctrl[0].obt_pnl_group), 8);
    EXPECT_EQ(object_find(obt_qem16com_pnl_id, "B"), NULL_OBJIDX);

    for (int k = 2; k <= 8; k++)
        ASSERT_TRUE(setup(device(name("PORT1", 1, "C" + std::to_string(k))), closed)) << k;
    EXPECT_FALSE(setup(device(name("PORT1", 1, "D")), closed));
    EXPECT_TRUE(reported("WARNING QEM16 too many panels: PORT1/G1::D"));
    EXPECT_EQ(object_find(obt_qem16com_pnl_id, "D"), NULL_OBJIDX);

    // A panel id names one panel: A1 of group 1 cannot be a panel of group 2 as well.
    EXPECT_FALSE(setup(device(name("PORT1", 2, "A1")), closed));
    EXPECT_TRUE(reported("WARNING QEM16 panel id already in use: PORT1/G2::A1"));
    EXPECT_EQ(panel(0, "G1", "A1")->device_index, devices_[0]);

    // 15 panel ids so far; 49 more on a second port make 64.
    for (int g = 1; g <= 7; g++)
        for (int k = 1; k <= 7; k++)
            ASSERT_TRUE(setup(device(name("PORT2", g, "E" + std::to_string(g * 10 + k))), closed));
    EXPECT_EQ(object_count(obt_qem16com_pnl_id), 64);
    EXPECT_FALSE(setup(device(name("PORT2", 8, "Z")), closed));
    EXPECT_TRUE(reported("WARNING QEM16 too many panel ids: PORT2/G8::Z"));
    EXPECT_EQ(object_count(obt_qem16com_pnl_id), 64);
    EXPECT_EQ(object_count(qem16com_ctrl[1].obt_pnl_group), 7);
}

TEST_F(Qem16Env, RemovalGoesThroughThePortTaskAndTakesTheGroupAndTaskWithTheLastPanel) {
    WORD closed = free_port();
    SDVIDX stranger = device("PORT1/GRP1::X");
    SDVIDX one = device("PORT1/GRP1::PNL1");
    SDVIDX two = device("PORT1/GRP1::PNL2");
    // Not set up here: nothing is asked of any task.
    EXPECT_FALSE(qem16com_pnl_remove(0, stranger, TRUE));
    ASSERT_TRUE(setup(one, closed));
    ASSERT_TRUE(setup(two, closed));
    // A panel is no button.
    EXPECT_FALSE(qem16com_btn_remove(0, one, TRUE));
    QEM16_PANEL *p1 = panel(0, "GRP1", "PNL1");
    TASKHDL rx = p1->rx_task_no;

    ASSERT_TRUE(qem16com_pnl_remove(0, one, TRUE));
    ASSERT_TRUE(wait_until([&] { return !set_up(one); }));
    EXPECT_EQ(panel(0, "GRP1", "PNL1"), nullptr);
    EXPECT_EQ(object_find(obt_qem16com_pnl_id, "PNL1"), NULL_OBJIDX);
    EXPECT_FALSE(p1->in_use);
    EXPECT_EQ(p1->rx_task_no, NULL_TASK);
    EXPECT_FALSE(tcb[rx].handle.load() != 0 && p1->running);
    EXPECT_EQ(object_count(qem16com_ctrl[0].obt_pnl_group), 1);
    EXPECT_NE(qem16com_port_task(0), NULL_TASK);
    // Asked again: the device is no longer this module's.
    EXPECT_FALSE(qem16com_pnl_remove(0, one, TRUE));

    QEM16_PANEL *p2 = panel(0, "GRP1", "PNL2");
    ASSERT_NE(p2, nullptr);
    ASSERT_TRUE(qem16com_pnl_remove(0, two, TRUE));
    ASSERT_TRUE(wait_until([&] { return qem16com_port_task(0) == NULL_TASK; }));
    EXPECT_FALSE(set_up(two));
    EXPECT_EQ(p2->rx_task_no, NULL_TASK); // the last panel's receive task ended as well
    EXPECT_EQ(object_count(qem16com_ctrl[0].obt_pnl_group), 0);

    // The port comes back with a task of its own.
    ASSERT_TRUE(setup(one, closed));
    EXPECT_NE(qem16com_port_task(0), NULL_TASK);
    EXPECT_NE(panel(0, "GRP1", "PNL1")->rx_task_no, NULL_TASK);
}

TEST_F(Qem16Env, ReceiveFramingTable) {
    const std::string big = FakeQem16::counting(MAX_QEM16_MESSAGE_LENGTH);
    const std::string over = FakeQem16::counting(MAX_QEM16_MESSAGE_LENGTH + 1);
    const std::string longer = FakeQem16::frame(FakeQem16::counting(600));
    std::string nine;
    for (int i = 0; i < 9; i++)
        nine += FakeQem16::frame(std::string(1, static_cast<char>('a' + i)));
    struct Case {
        const char *what;
        std::vector<std::string> receives;
        std::vector<std::string> messages;
        DWORD dropped;
        const char *warning = nullptr;
    } cases[] = {
        {"two in one receive", {FakeQem16::frame("AB") + FakeQem16::frame("C")}, {"AB", "C"}, 0},
        {"split over two receives", {std::string("\0\3A", 3), "BC"}, {"ABC"}, 0},
        {"length bytes split", {std::string(1, '\0'), std::string("\2XY", 3)}, {"XY"}, 0},
        {"length 0 passed over", {std::string("\0\0\0\1Z", 5)}, {"Z"}, 0},
        {"512 bytes fit", {FakeQem16::frame(big)}, {big}, 0},
        {"513 passed over whole",
         {FakeQem16::frame(over) + FakeQem16::frame("K")},
         {"K"},
         1,
         "WARNING QEM16 message too long, dropped"},
        {"over-long split",
         {longer.substr(0, 300), longer.substr(300) + FakeQem16::frame("Q")},
         {"Q"},
         1,
         "WARNING QEM16 message too long, dropped"},
        {"ninth waiting message refused",
         {nine},
         {"a", "b", "c", "d", "e", "f", "g", "h"},
         1,
         "WARNING QEM16 receive buffers full, message dropped"},
    };
    for (const Case &c : cases) {
        QEM16_PANEL &p = qem16com_ctrl[7].group[7].panel[7]; // never set up here
        p.rx_put = p.rx_get = p.rx_count = 0;
        p.rx_dropped = 0;
        memset(&p.frame, 0, sizeof p.frame);
        forget_output();
        WORD stored = 0;
        for (const std::string &r : c.receives)
            stored = static_cast<WORD>(
                stored + qem16com_rx_frame(&p, reinterpret_cast<const BYTE *>(r.data()),
                                           static_cast<DWORD>(r.size())));
        EXPECT_EQ(stored, c.messages.size()) << c.what;
        EXPECT_EQ(p.rx_count, c.messages.size()) << c.what;
        EXPECT_EQ(p.rx_dropped, c.dropped) << c.what;
        // In consecutive buffers from the one after the last filled before.
        EXPECT_EQ(p.rx_put, c.messages.size() % MAX_RX_BUFFER) << c.what;
        for (size_t i = 0; i < c.messages.size(); i++) {
            const QEM16_RX_BUFFER &b = p.rx_buffer[(i + 1) % MAX_RX_BUFFER];
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.buffer), b.length),
                      c.messages[i])
                << c.what << " " << i;
        }
        if (c.warning) {
            EXPECT_TRUE(reported(c.warning)) << c.what;
        }
    }
}

TEST_F(Qem16Env, TheLinkCarriesFramedMessagesBothWays) {
    FakeQem16 fake;
    ASSERT_TRUE(fake.ok());
    SDVIDX d = device("PORT1/GRP1::PNL1");
    ASSERT_TRUE(setup(d, fake.port()));
    ASSERT_TRUE(fake.accept_link());
    WORD id = pnlid_of(d);

    ASSERT_TRUE(fake.raw(FakeQem16::frame("AB") + FakeQem16::frame("C")));
    ASSERT_TRUE(wait_until([] { return message_count() == 2; })) << message_count();
    EXPECT_EQ(messages(), (std::vector<std::string>{"AB", "C"}));
    {
        std::lock_guard<std::mutex> hold(received_mutex);
        EXPECT_EQ(received[0].first, id);
    }
    // A message cut between two sends is put together again.
    ASSERT_TRUE(fake.raw(std::string("\0\3X", 3)));
    usleep(100 * 1000);
    ASSERT_TRUE(fake.raw("YZ"));
    ASSERT_TRUE(wait_until([] { return message_count() == 3; }));
    EXPECT_EQ(messages().back(), "XYZ");

    const std::string hello = "\x01\x02HELLO";
    EXPECT_EQ(qem16com_message_send(id, reinterpret_cast<const BYTE *>(hello.data()),
                                    static_cast<WORD>(hello.size()), 1000),
              COMERR_OK);
    EXPECT_EQ(fake.read(hello.size()), hello);
    EXPECT_EQ(qem16com_message_send(MAX_PANEL_PER_PORT, nullptr, 0, 1000), COMERR_NOHANDLE);

    // The unit's standby: the link closes, and opens again once the unit is active.
    // (The transmit task sees the change on its next pass; a loaded machine may take seconds.)
    xover_make(FALSE);
    EXPECT_TRUE(fake.closed_by_unit(15000));
    xover_make(TRUE);
    ASSERT_TRUE(fake.accept_link(15000));
    ASSERT_TRUE(fake.message("again"));
    ASSERT_TRUE(wait_until([] { return message_count() == 4; }));
    EXPECT_EQ(messages().back(), "again");

    // Removed: its link closes with it.
    ASSERT_TRUE(qem16com_pnl_remove(0, d, TRUE));
    EXPECT_TRUE(fake.closed_by_unit(15000));
}

TEST_F(Qem16Env, PanelsRemovedAndMadeAgainWhileMessagesFlow) {
    constexpr int PANELS = 4;
    std::vector<std::unique_ptr<FakeQem16>> fakes;
    std::vector<SDVIDX> panels;
    for (int i = 0; i < PANELS; i++) {
        fakes.push_back(std::make_unique<FakeQem16>());
        ASSERT_TRUE(fakes.back()->ok());
        panels.push_back(device("PORT1/G" + std::to_string(i % 2) + "::P" + std::to_string(i)));
        ASSERT_TRUE(setup(panels.back(), fakes.back()->port()));
    }
    std::string burst;
    for (int i = 0; i < 40; i++)
        burst += FakeQem16::frame(FakeQem16::counting(static_cast<size_t>(1 + i * 7)));
    for (int round = 0; round < 12; round++) {
        for (int i = 0; i < PANELS; i++) {
            if (!fakes[i]->connected()) {
                ASSERT_TRUE(fakes[i]->accept_link()) << round << " " << i;
            }
            fakes[i]->raw(burst);
        }
        // Half the panels go while their bytes are still being read, and come back.
        for (int i = round % 2; i < PANELS; i += 2)
            ASSERT_TRUE(qem16com_pnl_remove(0, panels[i], TRUE));
        for (int i = round % 2; i < PANELS; i += 2) {
            ASSERT_TRUE(wait_until([&] { return !set_up(panels[i]); }, 10000)) << round;
            fakes[i]->drop();
            ASSERT_TRUE(setup(panels[i], fakes[i]->port())) << round;
        }
    }
    EXPECT_GT(message_count(), 0u);
    for (const std::string &m : messages())
        EXPECT_EQ(m, FakeQem16::counting(m.size())); // never a message mixed from two
}

} // namespace
} // namespace zeb_test
