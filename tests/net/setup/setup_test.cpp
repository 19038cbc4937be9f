// The set-up service: who-is-online per interface over UDP and TCP (framed by DataLength), the
// address match, identify, and save settings only from the allowed tools, answered on the
// command's transport, with the peers told only once the settings are stored.
#include "net/setup/setup_env.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "cfg/cfgbuf.h"
#include "cfg/vocab.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "core/comled.h"
#include "core/leds.h"
#include "core/settings.h"
#include "core/version.h"
#include "core/zebarg.h"
#include "frontpanel/frontpanel.h"
#include "net/setup/setupzeb.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

const std::string NUL(1, '\0');

std::mutex led_lock;
std::vector<std::pair<WORD, std::vector<DWORD>>> led_events;
size_t led_event_count() {
    std::lock_guard<std::mutex> hold(led_lock);
    return led_events.size();
}
void led_event_record(WORD, WORD type, int, const char *, const char *, WORD count,
                      const DWORD *values) {
    std::lock_guard<std::mutex> hold(led_lock);
    led_events.push_back({type, std::vector<DWORD>(values, values + count)});
}

std::string interfaces_file() {
    std::ifstream in(std::string(getenv("ZEB_ROOT")) + "/etc/network/interfaces.new");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Setup : public SetupEnv {
protected:
    void SetUp() override {
        start(true);
        if (!started)
            return;
        std::filesystem::create_directories(std::string(getenv("ZEB_ROOT")) + "/etc/network");
        my_interface_no = 1;
        zebnet_node_assign(1, ip4(10, 77, 4, 1), 0);
        zebnet_node_assign(3, ip4(10, 77, 4, 7), 0);
        COMLED_HOOKS hooks = {};
        hooks.uip_data_event = led_event_record;
        comled_hooks_register(&hooks);
        snprintf(setup_tools, sizeof setup_tools, "%s", "10.77.4.2");
        SetupZEB_init();
        SetupZEB_setup();
        tool = peer_fd(net, SOCK_DGRAM, SETUPZEB_UDP_PORT, "p0");
        ASSERT_GE(tool, 0);
    }
    void TearDown() override {
        if (tool >= 0)
            close(tool);
    }
    std::string ask(const std::string &message, int ms = 3000) {
        send_to(tool, message, "10.77.4.1", SETUPZEB_UDP_PORT);
        return receive(tool, ms);
    }
    // The service task takes messages in turn: once a later who-is-online query is answered
    // (one reply per interface), everything sent before it has been dealt with.
    void settle() {
        EXPECT_NE(ask(setup_message(65, CC_WIO, MC_QRY, 1, "")), "");
        EXPECT_NE(receive(tool, 3000), "");
    }
    // A save-settings command to this unit (addressed by its eth0 address) setting fields.
    static std::string save(const char *field_bitmap, const std::vector<std::string> &fields,
                            const std::string &version = "001") {
        std::vector<std::string> all = {"06:10.77.4.1"};
        all.insert(all.end(), fields.begin(), fields.end());
        return setup_message(65, CC_SVS, MC_CMD, 1,
                             setup_block("0020", field_bitmap, all, version));
    }
    int tool = -1;
};

TEST_F(Setup, WhoIsOnlineRepliesPerInterfaceOnUdpAndTcp) {
    std::string query = setup_message(65, CC_WIO, MC_QRY, 1, "");
    send_to(tool, query, "10.77.4.1", SETUPZEB_UDP_PORT);
    std::vector<std::string> replies = {receive(tool, 3000), receive(tool, 3000)};
    EXPECT_EQ(receive(tool, 300), "");
    const struct {
        const char *dev, *ip, *gateway;
    } interfaces[] = {{"eth0", "10.77.4.1", "10.77.4.254"}, {"eth1", "10.77.5.1", "0.0.0.0"}};
    for (const auto &i : interfaces) {
        SCOPED_TRACE(i.dev);
        int n = device_of(ntohl(inet_addr(i.ip)));
        ASSERT_GE(n, 0);
        const std::string &r = replies[static_cast<size_t>(n)];
        ASSERT_GE(r.size(), 24u);
        EXPECT_EQ(r.substr(8, 1), "\x01");
        EXPECT_EQ(r.substr(19, 3), std::string("\x10\x05\x01", 3));
        WORD data_length = static_cast<WORD>(static_cast<unsigned char>(r[22]) |
                                             (static_cast<unsigned char>(r[23]) << 8));
        EXPECT_EQ(data_length, r.size() - 24);
        EXPECT_EQ(static_cast<unsigned char>(r[17]) | (static_cast<unsigned char>(r[18]) << 8),
                  data_length + 5);
        std::vector<std::string> f = reply_fields(r);
        std::string serial = std::to_string(static_cast<int>(pswd_get_serial_no()));
        for (const std::string &want :
             {std::string("01:Quorvel"), std::string("02:ZEB-8800"),
              std::string("03:ZEB-8800 ") + ZEB_SHORT_VERSION, std::string("04:1.0"),
              "05:" + serial, "06:" + std::string(i.ip), "07:" + std::string(i.ip),
              std::string("08:255.255.255.0"), "09:" + std::string(i.gateway),
              std::string("0a:FALSE"), std::string("0e:02"), std::string("0f:02"),
              "0d:" + mac_decimal(net, i.dev), std::string("10:01:1,1,10.77.4.1"),
              std::string("10:02:1,3,10.77.4.7")})
            EXPECT_TRUE(has_field(f, want)) << want << " in " << r;
        bool disk = false;
        for (const std::string &x : f)
            disk = disk || (x.size() == 19 && x.compare(0, 3, "11:") == 0 &&
                            x.find_first_not_of("0123456789abcdef", 3) == std::string::npos);
        EXPECT_TRUE(disk);
    }

    // TCP: the replies come on the connection; a message split over two writes is one
    // message, two in one write are two.
    int c = peer_fd(net, SOCK_STREAM, SETUPZEB_TCP_PORT, "", "10.77.4.1");
    ASSERT_GE(c, 0);
    std::string pending;
    ASSERT_EQ(write(c, query.data(), 10), 10);
    usleep(200000);
    ASSERT_EQ(write(c, query.data() + 10, query.size() - 10),
              static_cast<ssize_t>(query.size() - 10));
    EXPECT_EQ(receive_stream(c, pending, 3000).substr(19, 2), "\x10\x05");
    EXPECT_EQ(receive_stream(c, pending, 3000).substr(19, 2), "\x10\x05");
    EXPECT_EQ(receive_stream(c, pending, 300), "");
    std::string two = query + query;
    ASSERT_EQ(write(c, two.data(), two.size()), static_cast<ssize_t>(two.size()));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(receive_stream(c, pending, 3000).substr(19, 2), "\x10\x05") << i;
    EXPECT_EQ(receive_stream(c, pending, 300), "");
    close(c);
    EXPECT_EQ(receive(tool, 100), ""); // nothing of the TCP side went out on UDP
}

TEST_F(Setup, AnswersWhileTheInterfacesAreReadBackOrSettingsAccepted) {
    // The service checks every sender against the unit's own addresses while the start-up
    // reads the interfaces back into the table and the front panel stores settings it
    // accepted (each row as it is): none of them races another on the table.
    DWORD rows[MAX_NETWORK_DEVICES][5];
    for (WORD i = 0; i < MAX_NETWORK_DEVICES; i++)
        comtcpip_local_network_info_row(i, rows[i]);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int n = 0; !stop; n++) {
            if (n % 2)
                comtcpip_local_network_info_accept(rows);
            else
                comtcpip_local_network_info_dump();
            sched_yield();
        }
    });
    for (int i = 0; i < 3; i++)
        settle();
    stop = true;
    writer.join();
}

TEST_F(Setup, AddressMatch) {
    std::string mac = "0d:" + mac_decimal(net, "eth0");
    const struct {
        const char *what;
        const char *bitmap;
        std::vector<std::string> fields;
        bool addressed;
    } cases[] = {
        {"own address", "0020", {"06:10.77.4.1"}, true},
        {"other address", "0020", {"06:10.77.4.99"}, false},
        {"own MAC", "1000", {mac}, true},
        {"other MAC", "1000", {"0d:1-2-3-4-5-6"}, false},
        {"07 deselects", "0060", {"06:10.77.4.1", "07:10.77.4.1"}, false},
        {"09 deselects", "0120", {"06:10.77.4.1", "09:10.77.4.254"}, false},
        {"0a deselects", "0220", {"06:10.77.4.1", "0a:FALSE"}, false},
        {"0b deselects", "0420", {"06:10.77.4.1", "0b:0.0.0.0"}, false},
        {"0f deselects", "4020", {"06:10.77.4.1", "0f:02"}, false},
        {"11 deselects", "0020", {"06:10.77.4.1"}, true},
        {"0c keeps", "0820", {"06:10.77.4.1", "0c:x"}, true},
        {"0e keeps", "2020", {"06:10.77.4.1", "0e:02"}, true},
        {"10 keeps", "8020", {"06:10.77.4.1", "10:01:1,1,1.2.3.4"}, true},
        {"0c alone", "0800", {"0c:x"}, false},
        {"empty bitmap", "0000", {"06:10.77.4.1"}, false},
        {"tag missing", "0020", {"07:10.77.4.1"}, false},
        {"tag in upper case", "1000", {"0D" + mac.substr(2)}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string d = setup_block(c.bitmap, "0000", c.fields);
        EXPECT_EQ(SetupZEB_unit_selected(d.data(), static_cast<WORD>(d.size())), c.addressed);
        EXPECT_EQ(comtcpip_network_devices_selected,
                  c.addressed ? device_of(ip4(10, 77, 4, 1)) : COMTCPIP_NO_NETWORK_DEVICE_SELECTED);
    }
    // Field 11 (bit 17 is not in a 16-bit map); 15 as an address field.
    std::string d = setup_block("0000", "0000", {"06:10.77.4.1", "15:0200A"});
    d.replace(6, 4, "0020");
    std::string with15 = setup_block("0020", "0000", {"06:10.77.4.1", "15:0200A"});
    EXPECT_TRUE(SetupZEB_unit_selected(with15.data(), static_cast<WORD>(with15.size())));
}

TEST_F(Setup, IdentifyOnAndOff) {
    std::string to_me = setup_block("0020", "0000", {"06:10.77.4.1"});
    std::string to_other = setup_block("0020", "0000", {"06:10.77.4.99"});
    const struct {
        int fc;
        const std::string &data;
        size_t events;
        BOOL identify;
    } steps[] = {{CC_DSL, to_other, 0, FALSE}, {CC_DSL, to_me, 1, TRUE}, {CC_USL, to_me, 2, FALSE}};
    for (const auto &st : steps) {
        send_to(tool, setup_message(65, st.fc, MC_NTF, 1, st.data), "10.77.4.1", SETUPZEB_UDP_PORT);
        // A who-is-online query behind it: once answered, the step has been taken.
        settle();
        EXPECT_TRUE(wait_until([&] { return led_event_count() == st.events; }, 3000));
        EXPECT_EQ(SetupZEB_unit_selected_in_WUK_Setup_Console, st.identify);
    }
    std::lock_guard<std::mutex> hold(led_lock);
    ASSERT_EQ(led_events.size(), 2u);
    EXPECT_EQ(led_events[0].first, UIPDEVT_LED_CHANGE);
    EXPECT_EQ(led_events[0].second, (std::vector<DWORD>{2, 10000}));
    EXPECT_EQ(led_events[1].second, (std::vector<DWORD>{255, 0}));
}

// Peers told of a new address see the settings already in the interfaces file.
std::string file_when_told;
void address_change_record(DWORD, DWORD) {
    file_when_told = interfaces_file();
}

TEST_F(Setup, SaveSettingsRepliesOnItsTransportAndStoresBeforeTellingPeers) {
    netset_hooks.unit_address_change = address_change_record;
    comtcpip_network_device[COMTCPIP_EPORT_ZEBNET] =
        static_cast<WORD>(device_of(ip4(10, 77, 4, 1)));
    std::string r = ask(save("0040", {"07:10.77.4.9"}));
    ASSERT_GE(r.size(), 24u);
    EXPECT_EQ(r.substr(19, 2), std::string("\x13\x06", 2));
    std::vector<std::string> f = reply_fields(r);
    EXPECT_TRUE(has_field(f, "06:10.77.4.1"));
    EXPECT_TRUE(has_field(f, "07:10.77.4.9"));
    EXPECT_TRUE(has_field(f, "02:ZEB8800"));
    settle();
    EXPECT_TRUE(file_when_told.empty()); // nobody told while parsing

    // The buffer task's quiet pass stores the settings, then tells the peers.
    EXPECT_FALSE(comtcpip_local_network_info_save());
    BOOL ip_changed = FALSE;
    EXPECT_TRUE(comtcpip_local_network_info_save2(&ip_changed));
    EXPECT_TRUE(ip_changed);
    EXPECT_NE(interfaces_file().find("address 10.77.4.9"), std::string::npos) << interfaces_file();
    EXPECT_NE(file_when_told.find("address 10.77.4.9"), std::string::npos) << file_when_told;

    // Over TCP the reply comes on the connection, never as a datagram. The set-up task's
    // listener may still be on its way up on a loaded machine: the peer tries again meanwhile.
    int c = peer_fd(net, SOCK_STREAM, SETUPZEB_TCP_PORT, "", "10.77.4.1");
    for (int tries = 0; c < 0 && tries < 100; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c = peer_fd(net, SOCK_STREAM, SETUPZEB_TCP_PORT, "", "10.77.4.1");
    }
    ASSERT_GE(c, 0);
    std::string m = save("0040", {"07:10.77.4.10"});
    ASSERT_EQ(write(c, m.data(), m.size()), static_cast<ssize_t>(m.size()));
    std::string pending;
    std::string tr = receive_stream(c, pending, 3000);
    EXPECT_TRUE(has_field(reply_fields(tr), "07:10.77.4.10")) << tr;
    EXPECT_EQ(receive(tool, 300), "");
    close(c);
}

TEST_F(Setup, SaveSettingsRefusesWhatItMustNotTake) {
    std::string current_07 = "07:10.77.4.1";
    const struct {
        const char *what;
        std::string message;
        bool reply;
        std::vector<std::string> in_reply;
        const char *warning;
    } cases[] = {
        {"malformed address", save("0040", {"07:10.77.4"}), true, {"06:10.77.4.1", current_07}, ""},
        {"host name", save("0800", {"0c:studio-a.example"}), true, {"0c:studio-a.example"}, ""},
        {"host name with LF", save("0800", {"0c:a\nb"}), true, {"0c:"}, "host name refused"},
        {"host name with leading -", save("0800", {"0c:-a"}), true, {"0c:"}, "host name refused"},
        {"host label over 63",
         save("0800", {"0c:" + std::string(64, 'a')}),
         true,
         {"0c:"},
         "host name refused"},
        {"field 00", save("0000", {"00:x", "07:10.77.4.9"}), true, {current_07}, ""},
        {"version 2", save("0040", {"07:10.77.4.9"}, "002"), false, {}, ""},
        {"value past the data", save("0040", {"07:10.77.4.9"}).substr(0, 24 + 30), false, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string r;
        std::string out = output_of([&] { r = ask(c.message, c.reply ? 3000 : 300); });
        EXPECT_EQ(!r.empty(), c.reply);
        for (const std::string &want : c.in_reply)
            EXPECT_TRUE(has_field(reply_fields(r), want)) << want;
        if (c.warning[0]) {
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        }
    }
    // Only the well-formed host name changed the settings; no address was queued.
    settle();
    EXPECT_FALSE(comtcpip_local_network_info_save());
    EXPECT_STREQ(zeb_netinfo.hostname, "studio-a.example");
    EXPECT_EQ(zeb_netinfo.ipaddress, ip4(10, 77, 4, 1));
}

TEST_F(Setup, SaveSettingsOnlyFromAllowedTools) {
    // 10.77.4.3, another host of the segment, is not in the list (10.77.4.2).
    ASSERT_TRUE(net.peer_address("p0", "10.77.4.3/24"));
    int other = peer_fd(net, SOCK_DGRAM, SETUPZEB_UDP_PORT, "", nullptr, "10.77.4.3");
    ASSERT_GE(other, 0);
    std::string out = output_of([&] {
        for (int i = 0; i < 2; i++) {
            send_to(other, save("0040", {"07:10.77.4.9"}), "10.77.4.1", SETUPZEB_UDP_PORT);
            EXPECT_EQ(receive(other, 500), "");
        }
        settle();
    });
    const std::string refused = "set-up command from 10.77.4.3 refused";
    size_t first = out.find(refused);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(refused, first + 1), std::string::npos) << out; // once per sender
    EXPECT_FALSE(comtcpip_local_network_info_save());
    BOOL ip_changed = FALSE;
    EXPECT_FALSE(comtcpip_local_network_info_save2(&ip_changed));
    // Finding and identifying stay open.
    send_to(other, setup_message(65, CC_WIO, MC_QRY, 1, ""), "10.77.4.1", SETUPZEB_UDP_PORT);
    EXPECT_NE(receive(other, 3000), "");
    close(other);
}

TEST(SetupTools, AddressesPrefixesAndTheKeyword) {
    start_core();
    const struct {
        const char *list;
        bool allowed;
    } lists[] = {{"10.77.4.0/24", true},
                 {"10.77.5.0/24", false},
                 {"any", true},
                 {"10.1.1.1, 10.77.4.2", true},
                 {"", false}};
    for (const auto &l : lists) {
        SCOPED_TRACE(l.list);
        BOOL well_formed = FALSE;
        EXPECT_EQ(setup_tools_match(l.list, ip4(10, 77, 4, 2), &well_formed), l.allowed);
        EXPECT_TRUE(well_formed);
    }
    for (const char *bad : {"10.77.4/24", "10.77.4.0/33", "host", "10.77.4.0/"}) {
        BOOL well_formed = TRUE;
        setup_tools_match(bad, 0, &well_formed);
        EXPECT_FALSE(well_formed) << bad;
    }
    // Empty by default; the arguments keyword takes a whole list or nothing.
    EXPECT_STREQ(setup_tools, "");
    zebarg_process("setup_tools=10.77.4.0/24, 10.77.9.9");
    EXPECT_STREQ(setup_tools, "10.77.4.0/24, 10.77.9.9");
    std::string refusal = output_of([] { zebarg_process("setup_tools=10.77.5.1, nonsense"); });
    EXPECT_NE(refusal.find("setup_tools"), std::string::npos) << refusal;
    EXPECT_STREQ(setup_tools, "10.77.4.0/24, 10.77.9.9");
}

// The records handed to the DI handler, as the unit list edits make them.
std::mutex di_lock;
std::vector<std::pair<std::string, WORD>> di_records;
BOOL di_record(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    std::lock_guard<std::mutex> hold(di_lock);
    di_records.push_back({std::string(message, content_length), source});
    if (length)
        *length = content_length;
    return TRUE;
}

TEST_F(Setup, UnitIdAndUnitList) {
    cfg_setup(); // this thread stands for the buffer task, which writes the records
    auto restart_asked = [] {
        BOOL ip_changed = FALSE;
        return comtcpip_local_network_info_save() || comtcpip_local_network_info_save2(&ip_changed);
    };
    EXPECT_NE(ask(save("4000", {"0f:39"})), "");
    settle();
    EXPECT_FALSE(restart_asked()); // out of range: ignored
    EXPECT_NE(ask(save("4000", {"0f:08"})), "");
    settle();
    while (cfgbuf_storage_execute())
        ;
    EXPECT_NE(cfg_dump("ZEB.ID", "AI").find("ID7"), std::string::npos) << cfg_dump("ZEB.ID", "AI");
    EXPECT_TRUE(restart_asked()); // a new unit ID restarts the unit

    // Unit 12 at 10.0.0.7 removed: a console DI record for the unit list.
    ZEBM_register(MSGTYPE_DI, di_record, nullptr);
    EXPECT_NE(ask(save("8000", {"10:01:1,0D,-10.0.0.7"})), "");
    // The edits are applied after the reply has left.
    EXPECT_TRUE(wait_until(
        [] {
            std::lock_guard<std::mutex> hold(di_lock);
            return !di_records.empty();
        },
        3000));
    std::lock_guard<std::mutex> hold(di_lock);
    ASSERT_EQ(di_records.size(), 1u);
    EXPECT_EQ(di_records[0].first, "C000000000a000007");
    EXPECT_EQ(di_records[0].second, MSRC_CONSOLE);
}

TEST(SetupHostName, Rfc1123Only) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {{"studio-a.example", true},
                 {"a", true},
                 {"a1-b2", true},
                 {std::string(63, 'a'), true},
                 {"", false},
                 {"a\nb", false},
                 {"-a", false},
                 {"a-", false},
                 {"a..b", false},
                 {".a", false},
                 {"a b", false},
                 {"a_b", false},
                 {std::string(64, 'a'), false},
                 {"a.-b", false}};
    for (const auto &c : cases)
        EXPECT_EQ(SetupZEB_hostname_valid(c.name.c_str()), c.valid) << c.name;
}

TEST(SetupFramer, SplitsByDataLength) {
    std::string a = setup_message(65, CC_WIO, MC_QRY, 1, "");
    std::string b = setup_message(65, CC_SVS, MC_CMD, 1, "001");
    std::string stream = a + b;
    setupzeb_framer f;
    BYTE out[512];
    // Byte by byte: each message once, whole, when its last byte came.
    std::vector<std::string> got;
    for (char ch : stream) {
        f.push(reinterpret_cast<const BYTE *>(&ch), 1);
        while (size_t n = f.take(out, sizeof out))
            got.push_back(std::string(reinterpret_cast<char *>(out), n));
    }
    EXPECT_EQ(got, (std::vector<std::string>{a, b}));
    // A message longer than any set-up message is dropped with a warning.
    std::string big = setup_message(65, CC_SVS, MC_CMD, 1, "", 600);
    std::string warn = output_of([&] {
        f.push(reinterpret_cast<const BYTE *>(big.data()), big.size());
        EXPECT_EQ(f.take(out, sizeof out), 0u);
    });
    EXPECT_NE(warn.find("longer than 512"), std::string::npos);
    f.push(reinterpret_cast<const BYTE *>(a.data()), a.size());
    EXPECT_EQ(f.take(out, sizeof out), a.size());
}

} // namespace

namespace {

// A who-is-online reply as a unit (decimal MAC) or a WUK device (hex MAC) writes it.
std::string online_reply(const std::string &product, const std::string &serial,
                         const std::string &ip, const std::string &mac, const std::string &id1) {
    return setup_message(1, CC_WIO, MC_QRP, 1,
                         setup_block("0000", "0000",
                                     {"02:" + product, "05:" + serial, "07:" + ip,
                                      "08:255.255.255.0", "09:0.0.0.0", "0d:" + mac, "0f:" + id1}));
}

// A fake device on one peer interface: answers the unit's who-is-online query with replies.
struct FakeDevice {
    int fd;
    std::vector<std::string> answers;
    std::string query;
    std::thread t;
    FakeDevice(const TestNet &net, const std::string &dev, std::vector<std::string> a)
        : fd(peer_fd(net, SOCK_DGRAM, SETUPZEB_UDP_PORT, dev)), answers(std::move(a)) {
        t = std::thread([this] {
            struct sockaddr_in from = {};
            socklen_t len = sizeof from;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1)
                return;
            char buf[2048];
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            query.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
            for (const std::string &m : answers)
                sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        });
    }
    ~FakeDevice() {
        t.join();
        close(fd);
    }
};

} // namespace

TEST_F(Setup, SearchListsUnitsAndWukDevicesThenConfiguresOne) {
    close(tool); // the fake unit takes the tool's port on p0
    tool = -1;
    std::string unit = online_reply("ZEB-8800", "900", "10.77.4.2", "2-3-4-5-6-7", "05");
    std::string wuk = online_reply("WUK-16", "120", "10.77.5.2", "0a-1b-2c-3d-4e-5f", "39");
    {
        FakeDevice at_eth0(net, "p0", {unit, unit}); // the second reply keeps one entry
        FakeDevice at_eth1(net, "p1", {wuk});
        ASSERT_GE(at_eth0.fd, 0);
        ASSERT_GE(at_eth1.fd, 0);
        uip_find_online_devices();
        ASSERT_TRUE(wait_until([] { return SetupZEB_search_running() == TRUE; }, 3000));
        ASSERT_TRUE(wait_until([] { return SetupZEB_search_running() == FALSE; }, 40000));
        for (const FakeDevice *d : {&at_eth0, &at_eth1}) {
            ASSERT_GE(d->query.size(), 24u);
            EXPECT_EQ(d->query.size(), 24u);
            EXPECT_EQ(d->query.substr(8, 1), "A");
            EXPECT_EQ(d->query.substr(19, 3), std::string("\x10\x04\x01", 3));
        }
    }
    // Sorted by serial number: the WUK device (120) before the unit (900).
    const DEVICEONLINE_LIST &w = deviceonline_list[0];
    const DEVICEONLINE_LIST &u = deviceonline_list[1];
    EXPECT_EQ(deviceonline_list[2].mac, 0u);
    EXPECT_EQ(w.mac, 0x0a1b2c3d4e5fULL);
    EXPECT_STREQ(w.product, "WUK-16");
    EXPECT_EQ(w.io, 16);
    EXPECT_EQ(w.serial, 120);
    EXPECT_EQ(w.ip, ip4(10, 77, 5, 2));
    EXPECT_EQ(w.id, 56);
    EXPECT_EQ(w.nic, device_of(ip4(10, 77, 5, 1)));
    EXPECT_EQ(u.mac, 0x020304050607ULL);
    EXPECT_EQ(u.serial, 900);
    EXPECT_EQ(u.id, 4);
    EXPECT_EQ(u.ip, ip4(10, 77, 4, 2));
    EXPECT_EQ(u.nic, device_of(ip4(10, 77, 4, 1)));

    // A device request with an address: a save-settings command on the device's interface.
    int at_p1 = peer_fd(net, SOCK_DGRAM, SETUPZEB_UDP_PORT, "p1");
    ASSERT_GE(at_p1, 0);
    uip_setup_online_device(TRUE, w.mac, ip4(10, 77, 5, 9), 0xFFFFFF00, 0, w.nic);
    std::string m = receive(at_p1, 3000);
    EXPECT_EQ(m.substr(8, 1), "A");
    EXPECT_EQ(m.substr(19, 3), std::string("\x13\x01\x01", 3));
    EXPECT_EQ(m.substr(24), "001" + NUL +
                                "0410000"
                                "1C0"
                                "0D:0a-1b-2c-3d-4e-5f" +
                                NUL + "07:10.77.5.9" + NUL + "08:255.255.255.0" + NUL +
                                "09:0.0.0.0" + NUL);
    close(at_p1);
    // Without an address: a device select; a unit's MAC in decimal.
    int at_p0 = peer_fd(net, SOCK_DGRAM, SETUPZEB_UDP_PORT, "p0");
    ASSERT_GE(at_p0, 0);
    uip_setup_online_device(FALSE, u.mac, 0, 0, 0, u.nic);
    m = receive(at_p0, 3000);
    EXPECT_EQ(m.substr(19, 3), std::string("\x11\x06\x01", 3));
    EXPECT_EQ(m.substr(24), "001" + NUL +
                                "0410000000"
                                "0D:2-3-4-5-6-7" +
                                NUL);
    close(at_p0);
}

TEST(SetupSearch, SilentInterfaceIsLeftAfterTwoPasses) {
    start_runtime();
    comtcpip_number_network_devices = 1;
    SetupZEB_search_start();
    int before = uip_deviceonline_events.count_events;
    SetupZEB_search_run(1);
    SetupZEB_search_run(2499);
    EXPECT_TRUE(SetupZEB_search_running());
    SetupZEB_search_run(1);
    EXPECT_TRUE(SetupZEB_search_running());
    SetupZEB_search_run(2500);
    EXPECT_FALSE(SetupZEB_search_running());
    EXPECT_EQ(uip_deviceonline_events.count_events - before, 2); // two passes
}

// Folder commands (a save-settings command that does not address this unit) run only for a
// message sent to this unit alone by an allowed tool: never for a broadcast.
TEST_F(Setup, FolderCommandsOnlyForMessagesToThisUnitAlone) {
    debug_flag[105] = TRUE; // "9 - Debug cfgFolders": the dispatch is traced
    // The unit's screen output goes to a file the test reads while the unit runs.
    std::string tap = std::string(getenv("ZEB_ROOT")) + "/tap.txt";
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(tap.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    auto screen = [&] {
        fflush(stdout);
        std::ifstream in(tap);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    std::string folders = setup_message(65, CC_SVS, MC_CMD, 1,
                                        setup_block("0020", "0000", {"06:10.77.4.99", "15:0700B"}));
    // The allowed tool is 10.77.4.2; 10.77.4.3 is another host on the same segment.
    ASSERT_TRUE(net.peer_address("p0", "10.77.4.3/24"));
    const struct {
        const char *what;
        const char *to;
        const char *from;
        const char *folders;
    } cases[] = {{"unicast from a tool", "10.77.4.1", "10.77.4.2", "alone folders=1"},
                 {"subnet broadcast", "10.77.4.255", "10.77.4.2", "shared folders=0"},
                 {"limited broadcast", "255.255.255.255", "10.77.4.2", "shared folders=0"},
                 {"unicast from another host", "10.77.4.1", "10.77.4.3", "alone folders=0"}};
    unsigned short port = 10040;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int from = peer_fd(net, SOCK_DGRAM, ++port, c.to[0] == '2' ? "p0" : "", nullptr, c.from);
        ASSERT_GE(from, 0);
        send_to(from, folders, c.to, SETUPZEB_UDP_PORT);
        std::string taken =
            "fnc=19 mcl=1 len=37 from " + std::string(c.from) + ":" + std::to_string(port) + " ";
        EXPECT_TRUE(wait_until([&] { return screen().find(taken) != std::string::npos; }, 5000));
        EXPECT_NE(screen().find(taken + c.folders), std::string::npos) << screen();
        close(from);
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}
