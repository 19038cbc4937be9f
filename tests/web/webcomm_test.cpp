// The web view of the device ports: channels and their port-name entries as devices get their
// ports, the port definitions ("CD") one connection gets and the link-state updates ("CX")
// every connection gets, read back as the bytes a page receives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "net/net.h"
#include "support/xover_env.h"
#include "util/snprintf.h"
#include "web/api/wapi_dispatch.h"
#include "web/web_env.h"
#include "web/webcomm.h"

namespace zeb_test {
namespace {

struct Sent {
    WORD slot;
    std::string bytes;
};
std::vector<Sent> sent;          // to one connection
std::vector<std::string> to_all; // to every connection

COMERR record_tx(WORD slot, const BYTE *message, WORD length, WORD, BOOL, int) {
    sent.push_back({slot, std::string(reinterpret_cast<const char *>(message), length)});
    return 0;
}

const std::string NUL(1, '\0');
constexpr WORD TCP = RM_SMS7000E; // a router read over TCP

std::string sock(const char *port, WORD model, DEVIDX device) {
    char name[48];
    snprintf(name, sizeof name, "%s:%x:%x", port, model, static_cast<unsigned>(device));
    return name;
}

class Webcomm : public ::testing::Test {
protected:
    void SetUp() override {
        start_web(); // binds the web core, the device-port view's slots included
        webcomm_init();
        sent.clear();
        to_all.clear();
        wapi_install(record_tx);
        webcomm_sendall = [](const BYTE *message, WORD length) {
            to_all.emplace_back(reinterpret_cast<const char *>(message), length);
        };
        xover_make(TRUE);
        my_interface_no = 3;
    }
    void TearDown() override { wapi_install(nullptr); }

    static WORD setup(const char *port, WORD model, DEVIDX device, DWORD address1,
                      WORD ipport = 0) {
        return webcomm_status_channel_setup(port, "", model, device, address1, 0xFFFFFFFF, ipport,
                                            7, 0xFFFF, nullptr);
    }
    static WEBCOM_STRUCT channel(const std::string &socket) {
        WEBCOM_STRUCT r{};
        EXPECT_TRUE(webcomm_channel_get(socket.c_str(), nullptr, &r)) << socket;
        return r;
    }
    // Every definition a "CQ" "D" gives, as the dispatcher asks for them.
    static std::vector<std::string> definitions(WORD slot = 2) {
        sent.clear();
        for (WORD i = 0; i < 1024 && webcomm_port_definition_request(slot, i); i++) {
        }
        std::vector<std::string> out;
        for (const Sent &s : sent) {
            EXPECT_EQ(s.slot, slot);
            out.push_back(s.bytes);
        }
        return out;
    }
    static std::string hex2(unsigned v) {
        char b[8];
        snprintf(b, sizeof b, "%02x", v);
        return b;
    }
};

// Two devices on one port name get instances 1 and 2; a set-up again keeps the channel's link
// and takes the entry's current instance; a device with a long name still gets its channel.
TEST_F(Webcomm, ChannelsCountInstancesPerPortName) {
    WORD cam1 = setup("CAM", TCP, 1, 0x0A000001);
    WORD cam2 = setup("CAM", TCP, 2, 0x0A000002);
    ASSERT_NE(cam1, WEBCOMM_NO_CHANNEL);
    ASSERT_NE(cam2, WEBCOMM_NO_CHANNEL);
    EXPECT_EQ(channel(sock("CAM", TCP, 1)).instance, 1);
    EXPECT_EQ(channel(sock("CAM", TCP, 2)).instance, 2);
    WEBPORT_INSTANCE entry{};
    ASSERT_TRUE(webcomm_port_get("CAM", &entry));
    EXPECT_EQ(entry.usage, 2);

    webcomm_set_comled_hdl(cam1, 17);
    webcomm_status_channel_update(cam1, 1, 0, 0, 1);
    EXPECT_EQ(channel(sock("CAM", TCP, 1)).led_status, 1);
    EXPECT_EQ(setup("CAM.x", TCP, 1, 0x0A000001), cam1);
    WEBCOM_STRUCT again = channel(sock("CAM", TCP, 1));
    EXPECT_EQ(again.comled_hdl, 17);
    EXPECT_EQ(again.instance, 2);
    EXPECT_EQ(again.led_status, -1);
    ASSERT_TRUE(webcomm_port_get("CAM", &entry));
    EXPECT_EQ(entry.usage, 2);

    // No name, or no address and no IP port: no channel. A network device without an address
    // takes its model's IP port.
    EXPECT_EQ(setup("", TCP, 3, 0x0A000003), WEBCOMM_NO_CHANNEL);
    EXPECT_EQ(setup("NOADDR", RM_SMS7000A, 3, 0xFFFFFFFF), WEBCOMM_NO_CHANNEL);
    ASSERT_NE(setup("MODELPORT", TCP, 3, 0), WEBCOMM_NO_CHANNEL);
    EXPECT_EQ(channel(sock("MODELPORT", TCP, 3)).address1, 0u);
    EXPECT_NE(channel(sock("MODELPORT", TCP, 3)).ipport, 0);

    // A status device's index takes eight hex digits after a name of twenty characters.
    EXPECT_NE(setup("TWENTY-CHARACTERS-XY", RM_KOQ_TSLU, 0x90000001, 0x0A000009, 8900),
              WEBCOMM_NO_CHANNEL);
    EXPECT_EQ(channel(sock("TWENTY-CHARACTERS-XY", RM_KOQ_TSLU, 0x90000001)).ipport, 8900);
}

// The definitions as a page receives them: one per channel in creation order, serial ports
// with their number, format and name, network ports with address and IP port.
TEST_F(Webcomm, DefinitionsOfSerialAndNetworkPorts) {
    EXPECT_TRUE(definitions().empty()); // no channels: nothing sent

    MySnprintf(comm_async_format[0], COMM_ASYNC_FORMAT_SIZE, "%s", "38400,8,O,1");
    MySnprintf(comm_async_format[1], COMM_ASYNC_FORMAT_SIZE, "%s", "9600,8,N,1");
    ASSERT_NE(setup("COM01", RM_SMS7000A, 0, 1), WEBCOMM_NO_CHANNEL);
    ASSERT_NE(setup("UMD", RM_KOQ_TSLU, 0x90000001, 0xC0000214, 8900), WEBCOMM_NO_CHANNEL);
    // Physical port 0 is a port like any other.
    ASSERT_NE(setup("COM02", RM_SMS7000A, 1, 0), WEBCOMM_NO_CHANNEL);

    std::vector<std::string> d = definitions();
    ASSERT_EQ(d.size(), 3u);
    auto head = [](const std::string &port, unsigned dclass, unsigned cclass, WORD model) {
        std::string h = std::string("WE\0"
                                    "00\0"
                                    "CD\0",
                                    9) +
                        "03" + port + NUL + "01" + hex2(dclass) + hex2(cclass);
        std::string flags = hex2(
            (comm_device_should_rx(model) ? 1 : 0) | (comm_device_should_tx(model) ? 2 : 0) |
            (comm_device_might_not_rx(model) ? 4 : 0) | (comm_device_might_not_tx(model) ? 8 : 0));
        const char *sn = comm_short_device_name(model), *ln = comm_long_device_name(model);
        return h + flags + hex2(model) + (sn ? sn : "") + NUL + (ln ? ln : "") + NUL + "00ff";
    };
    EXPECT_EQ(d[0], head("COM01", 2, 1, RM_SMS7000A) + "01" + "01" + "9600,8,N,1" + NUL + "COM01" +
                        NUL + "\x03");
    EXPECT_EQ(d[1],
              head("UMD", 4, 10, RM_KOQ_TSLU) + "01" + "192.0.2.20" + NUL + "8900" + NUL + "\x03");
    EXPECT_EQ(d[2], head("COM02", 2, 1, RM_SMS7000A) + "01" + "00" + "38400,8,O,1" + NUL + "COM02" +
                        NUL + "\x03");
    // The format sent is kept with the channel.
    EXPECT_STREQ(channel(sock("COM01", RM_SMS7000A, 0)).format, "9600,8,N,1");

    // A second walk, and one on another connection, give the same.
    EXPECT_EQ(definitions(), d);
    std::vector<std::string> other = definitions(5);
    EXPECT_EQ(other, d);
}

// Link changes go to every connection: run state 0 or 1 as reported, 00ff at removal, the flags
// telling whether this unit is the inactive partner; a removal message deletes the channel.
TEST_F(Webcomm, LinkStateUpdatesGoToAll) {
    WORD cam = setup("CAM", TCP, 1, 0x0A000001);
    ASSERT_NE(cam, WEBCOMM_NO_CHANNEL);
    const std::string head = std::string("WE\0"
                                         "00\0"
                                         "CX\0",
                                         9) +
                             "CAM" + NUL + "01";
    webcomm_status_channel_update(cam, 0, 0, 0, 1);
    webcomm_status_channel_update(cam, 255, 0, 0, 1);
    xover_make(FALSE);
    webcomm_status_channel_update(cam, 1, 0, 0, 1);
    // Without status flag 1 the stored state is sent.
    webcomm_status_channel_update(cam, 0, 0, 0, 0);
    EXPECT_EQ(to_all, (std::vector<std::string>{
                          head + "0001" + "01" + "0000" + "0001" + NUL,
                          head + "0001" + "01" + "00ff" + "0001" + NUL,
                          head + "0002" + "01" + "0001" + "0001" + NUL,
                          head + "0002" + "01" + "0001" + "0000" + NUL,
                      }));
    EXPECT_TRUE(sent.empty());

    to_all.clear();
    webcomm_status_channel_update(WEBCOMM_NO_CHANNEL, 0, 0, 0, 1);
    webcomm_status_channel_update(cam + 40, 0, 0, 0, 1);
    EXPECT_TRUE(to_all.empty());

    WORD cam2 = setup("CAM", TCP, 2, 0x0A000002);
    webcomm_status_channel_update(cam, 255, 0, WEBCOMM_MSG_REMOVE, 1);
    EXPECT_EQ(to_all.size(), 1u);
    EXPECT_FALSE(webcomm_channel_get(sock("CAM", TCP, 1).c_str(), nullptr, nullptr));
    WEBPORT_INSTANCE entry{};
    ASSERT_TRUE(webcomm_port_get("CAM", &entry));
    EXPECT_EQ(entry.usage, 1);
    EXPECT_TRUE(webcomm_status_channel_remove("CAM", cam2));
    EXPECT_FALSE(webcomm_port_get("CAM", nullptr));
    EXPECT_FALSE(webcomm_status_channel_remove("CAM", cam2));
}

// The slots the web core binds: a serial device given its port makes its channel, and the link
// monitor finds it by the port's name.
TEST_F(Webcomm, DevicePortsMakeChannelsThroughTheirSlot) {
    WORD id = comm_port_id_retrieve(RM_SMS7000A, 4, 2);
    ASSERT_LT(id, WEBCOMM_NO_PORT_ID);
    std::string socket = sock("COM03", RM_SMS7000A, 4);
    WORD channel = WEBCOMM_NO_CHANNEL;
    WEBCOM_STRUCT r{};
    ASSERT_TRUE(webcomm_channel_get(socket.c_str(), &channel, &r));
    EXPECT_EQ(r.address1, 2u);
    EXPECT_EQ(r.port_id, id);
    EXPECT_EQ(webcomm_get_handle("", RM_SMS7000A, 0xFFFFFFFF, 2), channel);
    EXPECT_EQ(webcomm_get_device_index("COM03", RM_SMS7000A), 4u);
    EXPECT_EQ(webcomm_get_device_index("COM09", RM_SMS7000A), NULL_DEVIDX);
}

} // namespace
} // namespace zeb_test
