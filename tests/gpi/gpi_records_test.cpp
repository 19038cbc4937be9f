// GPI devices made and deleted by their SD records on the record path, as the console sends
// them: the address form each GPI type takes, what a deletion leaves on the device ports for the
// next device at the same address, the 5911 board places, a deleted board that stops, and a
// device deleted before the configuration pass has set it up.
#include "gpi/gpi_env.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "exec/rws.h"
#include "gpi/bind.h"
#include "gpi/boards/dio5911.h"
#include "gpi/boards/dio5911udp.h"
#include "hashtbl/hashcfg.h"
#include "memory/sdvalloc.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "statdev/types.h"
#include "support/fake_tick.h"
#include "var/named.h"

namespace zeb_test {
namespace {

using namespace std::string_literals;

// Calls of the recording display driver, as "setup DEVICE" and "remove DEVICE".
std::vector<std::string> display_calls;

class GpiRecords : public GpiEnv {
protected:
    void SetUp() override {
        GpiEnv::SetUp();
        use_fake_clock();
        set_tick(50000);
        tally_store_init();
        make_tally_devices(4);
        statdev_names_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        rws_init(&cfg_rws, "cfg_rws", 123);
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        comm_devmodel_queries_register();
        ASSERT_TRUE(statdev_init());
        ASSERT_TRUE(variable_init()); // each record-made device gets a name space
        tcpip_was = TCPIP_installed;
        TCPIP_installed = TRUE; // networked devices are refused without the network
        STATDEV_RECORD_HOOKS hooks = {};
        hooks.gpiport_event = gpiport_event;
        statdev_record_hooks_register(&hooks);
        gpi_bind();
        dio5911_init();
        display_calls.clear();
        COMM_HANDLERS display = {};
        display.setup = [](LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX device,
                           BOOL) -> BOOL {
            display_calls.push_back("setup " + std::to_string(device));
            return TRUE;
        };
        display.remove = [](LPORT, DEVIDX device, BOOL) -> BOOL {
            display_calls.push_back("remove " + std::to_string(device));
            return TRUE;
        };
        ASSERT_TRUE(comm_model_driver_register(RM_KOQ_TDCA, display));
        ASSERT_TRUE(cfg_record_index_build());
        for (WORD mtype : {MSGTYPE_SD, MSGTYPE_SC, MSGTYPE_SA, MSGTYPE_DG, MSGTYPE_DT}) {
            cfg_message_type[mtype].ht = hash_cfg_setup(cfg_message_type[mtype].cfg_file);
            ASSERT_NE(cfg_message_type[mtype].ht, NULL_HASH_HDL);
        }
        ASSERT_TRUE(ZEBM_register(MSGTYPE_SD, statdev_create, nullptr));
        forget_output();
    }
    void TearDown() override {
        dio5911_port_ctrl.main_task_no = 512;
        TCPIP_installed = tcpip_was;
        statdev_record_hooks_register(nullptr);
        GpiEnv::TearDown();
    }
    BOOL tcpip_was = FALSE;
    // The 5911 port at base as the GPI configuration pass leaves it, without its link's socket.
    void port(WORD base) {
        DWORD list = DWORD(INDEX_5911_PORT) << 16 | base;
        ASSERT_TRUE(dio5911_inputs_setup(1, &list));
        dio5911com_port[0].set_up = TRUE;
        dio5911com_port[0].ioaddress = base;
    }

    // An SD record on port 1 (base 0); size "00" deletes the device.
    static std::string sd(SDTYPE type, const std::string &address, const char *size,
                          const std::string &name) {
        char code[8] = "";
        BOOL extended = get_status_device_code(type, code, sizeof code);
        std::string body =
            "SD01"s + address + '\0' + (extended ? "/" : code) + "00" + size + name + '\0';
        return extended ? body + code : body;
    }
    CFG_OUTCOME sd_run(SDTYPE type, const std::string &address, const char *size,
                       const std::string &name) {
        return gpi_run(sd(type, address, size, name));
    }
    SDVIDX by_key(const std::string &address) {
        SDVIDX index = NULL_SDVIDX;
        return saddr_get_index(("01" + address).c_str(), &index) ? index : NULL_SDVIDX;
    }
    // Every error report since the last look that is a software report.
    std::vector<std::string> software() {
        std::vector<std::string> found;
        for (const std::string &r : reports())
            if (r.find("SOFTWARE") != std::string::npos)
                found.push_back(r);
        return found;
    }
    static bool is_5910(WORD model) { return model == RM_DIO5910A || model == RM_DIO5910V; }
    // The GPI types whose address form the set-up checks: the 5910 outputs and the networked
    // boards and outputs, from the type table.
    static std::vector<SDTYPE> gpi_types() {
        std::vector<SDTYPE> types;
        for (WORD t = 0; t < _SD_KOQ_MAXTYPE; t++) {
            SDTYPE type = static_cast<SDTYPE>(t);
            WORD model = statdev_lookup[t].model;
            if (status_device_is_GPI2(type) && model < max_device_model &&
                (is_5910(model) || comm_gpio_networked(model)))
                types.push_back(type);
        }
        return types;
    }
    static bool is_board(WORD model) {
        return model == RM_DEV5911E || model == RM_VGPIDEV || model == RM_DEV5911T;
    }
    // A name the type takes: a board's begins with its IP address.
    static std::string name_of(SDTYPE type) {
        return is_board(statdev_lookup[type].model) ? "7F000002WUK1" : "SWP::D1";
    }
    // An address of the type's own form that a TDC display takes as well: section 1, and as
    // long as a TDC's serial number.
    static std::string own_address(SDTYPE type) {
        WORD model = statdev_lookup[type].model;
        if (model == RM_DIO5910V)
            return "011"; // three characters at most
        return is_5910(model) ? "011001" : "0011001";
    }
};

// Every GPI type takes any address of 1 to 26 characters (a virtual 5910 output one of at most
// 3): its base is read from the leading hexadecimal digits, whatever follows them, so a
// display's network address reads as one too. A 5910 output whose base and size pass the last
// output is refused with one warning, and nothing of it is kept.
TEST_F(GpiRecords, AGpiTypeTakesAnyAddressOfItsLengthAndA5910OutputOnlyInItsRange) {
    std::vector<SDTYPE> types = gpi_types();
    ASSERT_GE(types.size(), 8u);
    for (SDTYPE type : types) {
        SCOPED_TRACE(std::to_string(type));
        for (const std::string &address : {"127.0.0.1:9000,11"s, "0G"s, own_address(type)}) {
            SCOPED_TRACE(address);
            if (type == SD_5910V && address.size() > 3)
                continue;
            forget_output();
            EXPECT_EQ(sd_run(type, address, "08", name_of(type)), CFG_OUTCOME::run);
            EXPECT_NE(by_key(address), NULL_SDVIDX);
            EXPECT_EQ(sd_run(type, address, "00", name_of(type)), CFG_OUTCOME::run);
            EXPECT_EQ(by_key(address), NULL_SDVIDX);
            EXPECT_TRUE(software().empty());
        }
        if (!is_5910(statdev_lookup[type].model))
            continue;
        set_tick(read_timer_tick() + 61000); // a refusal of the same key is said once a minute
        size_t kept = stored_count(MSGTYPE_SD);
        forget_output();
        EXPECT_EQ(sd_run(type, "FFA", "08", name_of(type)), CFG_OUTCOME::refused);
        std::vector<std::string> r = reports();
        ASSERT_EQ(r.size(), 1u) << (r.empty() ? "" : r[1]);
        EXPECT_NE(r[0].find(": refused, "), std::string::npos) << r[0];
        EXPECT_EQ(by_key("FFA"), NULL_SDVIDX);
        EXPECT_EQ(stored_count(MSGTYPE_SD), kept);
    }
}

// At one address, each GPI type is made, deleted, made and deleted again, and then a display is
// made there: every deletion takes its device off what its set-up registered it with, so the
// display is set up and driven, and no step makes a software report.
TEST_F(GpiRecords, MadeAndDeletedAtOneAddressLeavesItFreeForTheNext) {
    for (SDTYPE type : gpi_types()) {
        SCOPED_TRACE(std::to_string(type));
        const std::string address = own_address(type);
        for (int round = 0; round < 2; round++) {
            ASSERT_EQ(sd_run(type, address, "08", name_of(type)), CFG_OUTCOME::run) << out();
            SDVIDX made = by_key(address);
            ASSERT_NE(made, NULL_SDVIDX);
            ASSERT_EQ(sd_run(type, address, "00", name_of(type)), CFG_OUTCOME::run);
            EXPECT_EQ(by_key(address), NULL_SDVIDX);
            EXPECT_FALSE(sdvalloc_device_in_use(made));
        }
        if (address.size() < 6)
            continue; // no TDC display takes so short an address
        display_calls.clear();
        ASSERT_EQ(sd_run(SD_KOQ_TDCA, address, "08", "STUDIO::T1"), CFG_OUTCOME::run) << out();
        SDVIDX display = by_key(address);
        ASSERT_NE(display, NULL_SDVIDX);
        EXPECT_EQ(display_calls, std::vector<std::string>{"setup " + std::to_string(display)});
        ASSERT_EQ(sd_run(SD_KOQ_TDCA, address, "00", "STUDIO::T1"), CFG_OUTCOME::run);
        EXPECT_EQ(display_calls, (std::vector<std::string>{"setup " + std::to_string(display),
                                                           "remove " + std::to_string(display)}));
        std::string text = out();
        EXPECT_EQ(text.find("not set up there"), std::string::npos) << text;
        EXPECT_TRUE(software().empty());
    }
}

// A deleted UDP or virtual board stops: its slot on the link is free, nothing is queued for it
// however long the link runs on, and a board made again by the same records and deleted again
// is deleted cleanly, with no software report.
TEST_F(GpiRecords, ADeletedBoardStops) {
    port(6144);
    for (SDTYPE type : {SD_5911DEV, SD_VGPIDEV}) {
        SCOPED_TRACE(std::to_string(type));
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            // Sent four times over, as a console sends a board again: one device.
            for (int sent = 0; sent < 4; sent++)
                ASSERT_EQ(sd_run(type, "u0000", "40", "7F000002WUKU"), CFG_OUTCOME::run) << out();
            SDVIDX made = by_key("u0000");
            ASSERT_NE(made, NULL_SDVIDX);
            ASSERT_TRUE(dio5911_device_setup(made, FALSE)); // as the configuration pass does
            char name[STATDEV_NAME_SIZE] = "";
            ASSERT_GT(statdev_get_name(name, sizeof name, made), 0);
            WORD b = dio5911com_device_find_by_name(0, name);
            ASSERT_LT(b, MAX_5911_DEVICE_PER_PORT);
            EXPECT_TRUE(dio5911udp_port[0].device_ctrl[b].in_use);
            ASSERT_EQ(sd_run(type, "u0000", "00", "7F000002WUKU"), CFG_OUTCOME::run);
            EXPECT_FALSE(sdvalloc_device_in_use(made));
            EXPECT_EQ(dio5911com_device_find_by_name(0, name), NULL_5911_DEVICE);
            const DIO5911UDP_DEVICE &d = dio5911udp_port[0].device_ctrl[b];
            EXPECT_FALSE(d.in_use);
            for (int second = 0; second < 10; second++) {
                set_tick(read_timer_tick() + 1000);
                dio5911com_transmit(0);
            }
            EXPECT_EQ(d.tx_get, d.tx_put) << "a message is queued for the deleted board";
        }
        EXPECT_TRUE(software().empty());
    }
}

// The 5911 port holds 16 boards, 8 of them over TCP: a board record past that is refused by
// name when it comes, and a place a deleted board gave up is taken by the next.
TEST_F(GpiRecords, BoardRecordsPastThePortsPlacesAreRefused) {
    struct Case {
        SDTYPE type;
        int places;
        const char *reason;
    } cases[] = {{SD_5911DEV, 16, "all 16 places of the 5911 port are taken"},
                 {SD_TCP5911DEV, 8, "all 8 TCP places of the 5911 port are taken"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type));
        auto address = [](int n) {
            char a[16];
            snprintf(a, sizeof a, "u%04X", n);
            return std::string(a);
        };
        auto name = [](int n) {
            char a[24];
            snprintf(a, sizeof a, "7F0000%02XWUK", n + 2);
            return std::string(a);
        };
        for (int n = 0; n < c.places; n++)
            ASSERT_EQ(sd_run(c.type, address(n), "08", name(n)), CFG_OUTCOME::run) << n;
        // The same board sent again keeps its place.
        EXPECT_EQ(sd_run(c.type, address(0), "10", name(0)), CFG_OUTCOME::run);
        forget_output();
        EXPECT_EQ(sd_run(c.type, address(c.places), "08", name(c.places)), CFG_OUTCOME::refused);
        std::vector<std::string> r = reports();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NE(r[0].find("SD record"), std::string::npos) << r[0];
        EXPECT_NE(r[0].find(c.reason), std::string::npos) << r[0];
        EXPECT_EQ(by_key(address(c.places)), NULL_SDVIDX);
        ASSERT_EQ(sd_run(c.type, address(3), "00", name(3)), CFG_OUTCOME::run);
        EXPECT_EQ(sd_run(c.type, address(c.places), "08", name(c.places)), CFG_OUTCOME::run);
        for (int n = 0; n <= c.places; n++) {
            if (n != 3) {
                ASSERT_EQ(sd_run(c.type, address(n), "00", name(n)), CFG_OUTCOME::run) << n;
            }
        }
        EXPECT_TRUE(software().empty());
    }
}

// A GPI output or board whose record is deleted before the configuration pass has read its
// event is not set up by the pass; one kept beside it is.
TEST_F(GpiRecords, ADeviceDeletedBeforeThePassIsNotSetUp) {
    static std::vector<SDVIDX> set_up;
    set_up.clear();
    gpi_board_hooks.dio5911_port_setup = [](WORD, BOOL) -> BOOL { return TRUE; };
    gpi_board_hooks.dio5911_device_setup = [](SDVIDX d, BOOL) -> BOOL {
        set_up.push_back(d);
        return TRUE;
    };
    gpi_board_hooks.dio5911_output_setup = [](SDVIDX d) -> BOOL {
        set_up.push_back(d);
        return TRUE;
    };
    ASSERT_TRUE(gpi_record(gpiport_port_create, "060000D1800"));
    ASSERT_TRUE(gpi_record(gpiport_device_type, "060000D0002"));
    struct Row {
        SDTYPE type;
        char port;
        const char *kept, *deleted;
        const char *kept_name, *deleted_name;
    } rows[] = {{SD_5910, '6', "011", "021", "DESK::A", "DESK::B"},
                {SD_5911GPO, '0', "o0011", "o0021", "WUK::A", "WUK::B"},
                {SD_5911DEV, '0', "u0000", "u0001", "7F000002WUKA", "7F000003WUKB"}};
    std::vector<SDVIDX> kept;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type));
        auto record = [&](const char *address, const char *size, const char *name) {
            std::string body = sd(r.type, address, size, name);
            body[3] = r.port;
            return gpi_run(body);
        };
        ASSERT_EQ(record(r.kept, "08", r.kept_name), CFG_OUTCOME::run) << out();
        SDVIDX index = NULL_SDVIDX;
        ASSERT_TRUE(saddr_get_index(("0"s + r.port + r.kept).c_str(), &index));
        kept.push_back(index);
        ASSERT_EQ(record(r.deleted, "08", r.deleted_name), CFG_OUTCOME::run) << out();
        ASSERT_EQ(record(r.deleted, "00", r.deleted_name), CFG_OUTCOME::run);
    }
    // Port 6's board record, which the test's serial line (none) would not otherwise give.
    DWORD list = 6u << 16;
    ASSERT_TRUE(dio5910_inputs_setup(1, &list));
    use_moving_clock();
    configure_until_finished();
    use_fake_clock();
    EXPECT_EQ(gpiport_event_pending(GPIPEVT_SD), 0);
    // The 5910 output is set up on port 6's board, the others through the 5911 layer.
    WORD idx = dio5910_port_of(6);
    ASSERT_LT(idx, MAX_5910_PORT);
    EXPECT_EQ(dio5910_port_ctrl[idx].gpiout_count, 1);
    EXPECT_EQ(set_up, (std::vector<SDVIDX>{kept[1], kept[2]}));
    EXPECT_TRUE(software().empty());
}

} // namespace
} // namespace zeb_test
