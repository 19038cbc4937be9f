// The records the unit builds for the panel from its tables: a router group's address lines
// and summary, the grace period's "connecting" entry, the unit's detail page, the online
// set-up devices, the display override; and the motherboard sensors they show.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/devmodel.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/serial_fixture.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiprec.h"
#include "frontpanel/uipsensor.h"
#include "frontpanel/uiptask.h"
#include "net/changeover/xover.h"
#include "net/global/gblnodes.h"
#include "net/nodes.h"
#include "peers/fake_frontpanel.h"
#include "support/runtime.h"

using namespace zeb_test;
namespace fp = fake_frontpanel;

namespace {

class UipRecords : public testing::Test {
protected:
    WORD model = UIP_NO_MODEL;
    std::vector<std::string> records;

    void SetUp() override {
        serial_start();
        gblnet_init();
        uip_data_event_init();
        uip_link_clear(0);
        for (WORD m = 0; m < UIP_NO_MODEL && model == UIP_NO_MODEL; m++)
            if (comm_device_type_router(m) && comm_hardware_tcpip(m) && !comm_switcher(m) &&
                comm_device_iptype(m) == COMHDL_COMTCPIP && comm_device_should_rx(m))
                model = m;
        ASSERT_NE(model, UIP_NO_MODEL);
    }
    void TearDown() override {
        // Every record: "<|" or ">|" first, fields ended by NULs, within the link's 256 bytes.
        for (const auto &r : records) {
            EXPECT_TRUE(r.rfind("<|", 0) == 0 || r.rfind(">|", 0) == 0) << r;
            EXPECT_EQ(r.back(), '\0') << r;
            EXPECT_LE(r.size(), 256u);
        }
    }
    // The record the builder queued last.
    std::string last() {
        uip_link_lock();
        const auto &slot = uip_control[0]._tx_buffer[uip_control[0]._tx_put1];
        std::string r(reinterpret_cast<const char *>(slot.buffer), slot.bytecount);
        uip_link_unlock();
        uip_link_clear(0);
        records.push_back(r);
        return r;
    }
    // An IP entry of the router model with addresses 10.0.0.1 and on, good or faulty.
    void router_entry(const std::vector<bool> &good) {
        WORD e;
        ASSERT_EQ(uip_ipport_get("RTR", TRUE, &e), UIP_RETVAL_CREATED);
        auto &s = uip_ipport_ctrl[e].status;
        s.model = model;
        s.iptype = COMHDL_COMTCPIP;
        s.tcpip_port = 10014;
        for (size_t i = 0; i < good.size(); i++) {
            WORD socket = good[i] ? static_cast<WORD>(10 + i) : UIP_NO_SOCKET;
            s.socket[i] = {0x0A000001 + static_cast<DWORD>(i), 10014, socket};
            if (good[i])
                uip_socket_ctrl[0][socket].tmr_rx = 4000;
        }
        s.socket_list_length = static_cast<WORD>(good.size());
        uip_ipport_ctrl[e].info.change = TRUE;
    }
};

// The values of every field of that letter, one a line; the first field's prefix and record
// letter ("<|Q") are passed over.
std::string field(const std::string &record, char letter) {
    std::string result;
    auto all = fp::fields(record);
    for (size_t i = 0; i < all.size(); i++) {
        std::string f = i == 0 && all[i].size() > 3 ? all[i].substr(3) : all[i];
        if (f.size() > 2 && f[0] == '.' && f[1] == letter && f[2] == '.')
            result += f.substr(3) + "\n";
    }
    return result;
}

// Thirteen client nodes of the unit network, the last one not connected.
// Thirteen client nodes, walked as the global network walks them: the node at index, the
// index of the next; the last one's data comes with 0xFFFF.
WORD thirteen_nodes(BOOL client, WORD index, DWORD *ip, WORD *flags, WORD *count) {
    WORD at = index == 0xFFFF ? 0 : index;
    *flags = 0;
    if (!client || at >= 13)
        return 0xFFFF;
    *ip = 0x7F000001 + at;
    *flags = at == 12 ? 1 : 1 | 2 | 8;
    *count = 2;
    return at + 1 < 13 ? static_cast<WORD>(at + 1) : 0xFFFF;
}

TEST_F(UipRecords, ARouterWithFourConnectedAddressesListsThemAll) {
    router_entry({true, true, true, true});
    ASSERT_TRUE(uip_device_update(0, -1, -1, -1));
    std::string r = last();
    for (char letter : {'k', 'l', 'm'})
        EXPECT_EQ(field(r, letter).substr(1, 15).substr(0, 12), "010.000.000.") << letter;
    // n: the fourth address and then the summary.
    EXPECT_EQ(field(r, 'n'), "\n010.000.000.004\n\x1A"
                             "4\x10 devices connected\n");
    EXPECT_EQ(field(r, 'g'), "0\n");
    EXPECT_FALSE(uip_device_update(0, -1, -1, -1)); // nothing more is marked
}

TEST_F(UipRecords, FaultyAddressesComeFirstAndTheSummaryCountsThem) {
    router_entry({true, false, true, false, true});
    ASSERT_TRUE(uip_device_update(0, -1, -1, -1));
    std::string r = last();
    EXPECT_EQ(field(r, 'k'), "\x0B"
                             "010.000.000.002\n");
    EXPECT_EQ(field(r, 'l'), "\x0B"
                             "010.000.000.004\n");
    EXPECT_EQ(field(r, 'm'), "\n010.000.000.001\n");
    EXPECT_EQ(field(r, 'n'), "\x0B\x19"
                             "2\x10 of \x19"
                             "5\x10 not connected\n");
    EXPECT_NE(std::stoi(field(r, 'g')) & 8, 0);
    // During the grace period the faulty entry shows as connecting.
    set_grace_period(0, 5);
    uip_ipport_ctrl[0].info.change = TRUE;
    ASSERT_TRUE(uip_device_update(0, -1, -1, -1));
    r = last();
    EXPECT_EQ(field(r, 'n'), "Connecting . . .\n");
    EXPECT_EQ(field(r, 'g'), "0\n");
    EXPECT_EQ(field(r, 'f'), "0\n");
    EXPECT_EQ(field(r, 'k'), "");
}

TEST_F(UipRecords, AStandbyUnitSendsNoDeviceEntriesButTheNodeRecord) {
    router_entry({true});
    xover_partner_known = TRUE;
    XoverPortData2test = XVR2_LOCAL_ACTIVE_TEST; // a changeover unit selects the partner
    EXPECT_FALSE(uip_device_update(0, -1, -1, -1));
    EXPECT_EQ(uip_tx_queued(0), 0);
    // The unit network's node record still goes.
    auto keep = uip_gblnet_node;
    uip_gblnet_node = thirteen_nodes;
    gblnet_change = TRUE;
    ASSERT_TRUE(uip_device_update(0, -1, -1, -1));
    EXPECT_EQ(last().rfind(std::string("<|A.a.") + ZEBGN_DEVICE_NAME, 0), 0u);
    EXPECT_FALSE(uip_device_update(0, -1, -1, -1));
    uip_gblnet_node = keep;
    XoverPortData2test = XVR2_LOCAL_ACTIVE_TEST | XVR2_LOCAL_ACTIVE; // this unit active
    ASSERT_TRUE(uip_device_update(0, -1, -1, -1));
    EXPECT_EQ(last().rfind("<|A.a.RTR", 0), 0u);
    XoverPortData2test = 0;
    xover_partner_known = FALSE;
}

TEST_F(UipRecords, TheUnitsFirstDetailPageHasSevenItemsThenItsEnd) {
    WORD page = 0, item = 0, location = 0;
    for (int i = 0; i < 7; i++) {
        ASSERT_TRUE(
            uip_device_detail_update(0, ZEB_DEVICE_NAME, &page, &item, &location, i == 0 ? 1 : 0));
        std::string r = last();
        EXPECT_EQ(r.rfind("<|C.a.\xFFZEB", 0), 0u);
        EXPECT_EQ(field(r, 'b'), "2\n"); // the first page of several
    }
    ASSERT_TRUE(uip_device_detail_update(0, ZEB_DEVICE_NAME, &page, &item, &location, 0));
    std::string r = last();
    EXPECT_EQ(field(r, 'e'), " \n");
    EXPECT_EQ(field(r, 'd'), "207\n");
    EXPECT_EQ(item, 0xFFFF);
    EXPECT_FALSE(uip_device_detail_update(0, ZEB_DEVICE_NAME, &page, &item, &location, 0));
    // Paging stays within the pages.
    item = 0;
    ASSERT_TRUE(uip_device_detail_update(0, ZEB_DEVICE_NAME, &page, &item, &location, 3));
    EXPECT_EQ(page, 0);
    last();
}

// Saves (the panel's, SNMP's) and the start-up's read-back of the interfaces store rows of the
// interface table while the panel's records are built from it: each record shows a row as one
// of them stored it, address and mask together.
TEST_F(UipRecords, NetworkRecordsShowWholeRowsWhileTheTableIsStored) {
    comtcpip_number_network_devices = 1;
    DWORD stored[2][MAX_NETWORK_DEVICES][5] = {{{0x0A000005, 0xFF000000}},
                                               {{0xC0A80109, 0xFFFFFF00}}};
    comtcpip_local_network_info_accept(stored[0]);
    std::atomic<bool> stop{false};
    std::thread saves([&] {
        for (int i = 1; !stop && i < 5000; i++)
            comtcpip_local_network_info_accept(stored[i % 2]);
    });
    for (int round = 0; round < 300; round++) {
        ASSERT_TRUE(uip_nic_update(0));
        std::string r = last();
        std::string card = field(r, 'c') + field(r, 'd');
        EXPECT_TRUE(card == "0a000005\nff000000\n" || card == "c0a80109\nffffff00\n") << card;
        ASSERT_TRUE(uip_zeb_update(0));
        std::string ip = field(last(), 'j');
        EXPECT_TRUE(ip == "010.000.000.005\n" || ip == "192.168.001.009\n") << ip;
    }
    stop = true;
    saves.join();
}

TEST_F(UipRecords, ThirteenNodesGiveASummaryPageAndThreePagesOfNodes) {
    auto keep = uip_gblnet_node;
    uip_gblnet_node = thirteen_nodes;
    WORD page = 0, item = 0, location = 0;
    unsigned flags = 0;
    std::string strip;
    // One page item by item: the items before its end record; the last item's text kept.
    auto read_page = [&](WORD request) {
        item = location = 0;
        int items = 0;
        std::string r;
        for (WORD q = request;
             uip_device_detail_update(0, ZEBGN_DEVICE_NAME, &page, &item, &location, q); q = 0) {
            r = last();
            if (item != 0xFFFF) {
                items++;
                strip = field(r, 'e');
            }
        }
        flags = static_cast<unsigned>(std::stoi(field(r, 'b')));
        return items;
    };
    // The fault line, nodes expected, name, port, items, next.
    EXPECT_EQ(read_page(1), 6);
    EXPECT_EQ(flags, 2u);
    for (WORD p = 1; p <= 2; p++) {
        EXPECT_EQ(read_page(2), 7); // six nodes and the strip
        EXPECT_EQ(page, p);
    }
    EXPECT_EQ(read_page(2), 2); // the thirteenth node and the strip
    EXPECT_EQ(page, 3);
    EXPECT_EQ(flags, 4u);
    // Pages 1 and 2 fine, page 3 (this one) faulty.
    EXPECT_EQ(strip, "\x04\x1A\x0A 1\x0A 2\x0B\x96"
                     "3\x96\n");
    EXPECT_EQ(read_page(2), 2); // the last page stays
    EXPECT_EQ(page, 3);
    uip_gblnet_node = keep;
}

// The unit network's node list goes to the panel in records of whole entries, each within the
// link's message, whatever the number of units: from none to the table's 56, the list's first
// 16 entries, each once and in order. A record that would outgrow the message is refused by the
// builder with a warning, never handed to the link.
TEST_F(UipRecords, TheNodeListGoesInRecordsThatFitTheLink) {
    TCPIP_installed = TRUE;
    for (WORD nodes : {0, 1, 10, 11, 12, 16, 46, 56}) {
        SCOPED_TRACE(nodes);
        zebnet_node_table_init();
        for (WORD i = 0; i < nodes; i++)
            ASSERT_EQ(zebnet_node_assign(i, 0x0A580664 + i, 0), MAX_ZEB_ID);
        std::vector<std::string> sent;
        WORD from = 0;
        std::string out = output_of([&] {
            do {
                ASSERT_TRUE(uip_net_update(0, &from));
                sent.push_back(last());
            } while (from != 0 && sent.size() < 10);
        });
        EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
        EXPECT_LE(sent.size(), 2u);
        std::string indexes, ids, addresses, expected_indexes, expected_ids, expected_addresses;
        for (const std::string &r : sent) {
            EXPECT_EQ(r.rfind("<|E", 0), 0u) << r;
            indexes += field(r, 'a');
            ids += field(r, 'b');
            addresses += field(r, 'c');
        }
        for (unsigned i = 0; i < nodes && i < UIP_NET_ENTRIES; i++) {
            char address[16];
            snprintf(address, sizeof address, "%08x", 0x0A580664 + i);
            expected_indexes += std::to_string(i) + "\n";
            expected_ids += std::to_string(i + 1) + "\n";
            expected_addresses += std::string(address) + "\n";
        }
        EXPECT_EQ(indexes, nodes ? expected_indexes : "0\n");
        EXPECT_EQ(ids, expected_ids);
        EXPECT_EQ(addresses, expected_addresses);
    }
    // The list got shorter between its records: no record of no entry, and the list is done.
    zebnet_node_table_init();
    for (WORD i = 0; i < 16; i++)
        zebnet_node_assign(i, 0x0A580664 + i, 0);
    WORD from = 0;
    ASSERT_TRUE(uip_net_update(0, &from));
    ASSERT_NE(from, 0);
    last();
    for (WORD i = from; i < 16; i++)
        zebnet_node_remove(0x0A580664 + i);
    EXPECT_FALSE(uip_net_update(0, &from));
    EXPECT_EQ(from, 0);
    EXPECT_EQ(uip_tx_queued(0), 0);
    zebnet_node_table_init();

    uip_record big;
    big.part("<|A");
    while (big.fill <= 256)
        big.field(".b.%s", "0123456789");
    BOOL sent = TRUE;
    std::string out = output_of([&] { sent = big.send(0, __LINE__); });
    EXPECT_FALSE(sent);
    EXPECT_EQ(uip_tx_queued(0), 0);
    EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
    EXPECT_NE(out.find("Front panel record <|A of "), std::string::npos) << out;
    EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
    TCPIP_installed = FALSE;
}

TEST_F(UipRecords, OnlineDevicesGoTwoToARecordAndTheOverrideModeHasItsCode) {
    for (int i = 0; i < 3; i++) {
        deviceonline_list[i] = DEVICEONLINE_LIST{};
        deviceonline_list[i].mac = 0x001122334400ull + static_cast<uint64_t>(i);
        deviceonline_list[i].id = static_cast<WORD>(i);
        memcpy(deviceonline_list[i].product, "WUK-16", 7);
    }
    EXPECT_TRUE(uip_deviceonlinecount_update(0, 3, 0));
    last();
    EXPECT_TRUE(uip_deviceonline_update(0));
    std::string r = last();
    EXPECT_EQ(field(r, 'a'), "0\n1\n");
    EXPECT_TRUE(uip_deviceonline_update(0));
    EXPECT_EQ(field(last(), 'a'), "2\n");
    EXPECT_FALSE(uip_deviceonline_update(0));

    EXPECT_TRUE(uip_panel_override_update(0, 255, 3000, 0, ""));
    r = last();
    EXPECT_EQ(r.rfind(std::string("<|F.a.0") + '\0', 0), 0u);
    EXPECT_EQ(field(r, 'j'), "");
}

TEST_F(UipRecords, SensorsReadTheMonitorFilesAndKeepTheLastReading) {
    std::string root = start_runtime();
    std::string folder = root + zeb_cpu_monitor_path;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "temp1_input") << "45000\n";
    DWORD reading[ZEB_CPU_READINGS];
    cpureading_mode = 1;
    EXPECT_TRUE(get_cpu_info(nullptr, reading, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(reading[0], 4500u);
    const char *labels[8] = {"C", "F", "C", "F", "RPM", nullptr, "RPM", nullptr};
    cpureading_mode = 2;
    get_cpu_info(nullptr, reading, nullptr, nullptr, labels, nullptr, 0);
    EXPECT_EQ(reading[0], 11300u);
    std::filesystem::remove_all(folder);
    cpureading_mode = 1;
    EXPECT_FALSE(get_cpu_info(nullptr, reading, nullptr, nullptr, labels, nullptr, 0));
    EXPECT_EQ(reading[0], 4500u);

    // A running fan control whose log does not grow in 61 minutes needs attention.
    std::filesystem::create_directories(root + "/var/run");
    std::ofstream(root + zeb_cpufc_pid_path) << "1\n";
    std::filesystem::create_directories(root + "/home/ZEBLOG/fancontrol");
    std::ofstream(root + "/home/ZEBLOG/fancontrol/fanlog_20261218.txt") << "a\n";
    EXPECT_FALSE(get_cpufc_info(TRUE, nullptr)); // the start's check remembers the log
    EXPECT_TRUE(get_cpufc_info(FALSE, nullptr)); // the same log an hour later
    BOOL attention = FALSE;
    get_cpufc_info(FALSE, &attention);
    EXPECT_TRUE(attention);
    std::ofstream(root + "/home/ZEBLOG/fancontrol/fanlog_20261218.txt", std::ios::app) << "b\n";
    EXPECT_TRUE(get_cpufc_info(FALSE, nullptr)); // it grew: cleared
}

// The manufacturing date row: eight digits from year 2014 on, a real month and a day of 1 to
// 31; anything else is shown as the row's text instead of a date.
TEST(UipRowDate, OnlyEightDigitsOfAPlausibleDateAreADate) {
    struct {
        const char *row;
        BOOL date;
        int year, month, day;
    } rows[] = {
        {"20190812", TRUE, 2019, 8, 12},  {"20140101", TRUE, 2014, 1, 1},
        {"99991231", TRUE, 9999, 12, 31}, {"20190812 B", TRUE, 2019, 8, 12},
        {"20131231", FALSE, 0, 0, 0},     {"20191301", FALSE, 0, 0, 0},
        {"20190001", FALSE, 0, 0, 0},     {"20190800", FALSE, 0, 0, 0},
        {"20190832", FALSE, 0, 0, 0},     {"2019081", FALSE, 0, 0, 0},
        {"2019-08-12", FALSE, 0, 0, 0},   {"", FALSE, 0, 0, 0},
    };
    for (const auto &r : rows) {
        int year = 0, month = 0, day = 0;
        EXPECT_EQ(uip_row_date(r.row, &year, &month, &day), r.date) << r.row;
        if (r.date) {
            EXPECT_EQ(year, r.year) << r.row;
            EXPECT_EQ(month, r.month) << r.row;
            EXPECT_EQ(day, r.day) << r.row;
        }
    }
}

} // namespace
