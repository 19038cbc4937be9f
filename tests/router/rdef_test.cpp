// Router definition records: "DR" creating, changing and deleting routers with their devices
// (the recording driver of row 33), "PRR" styles and flags, the default router, and the refusal
// of bodies that end early or names that would be cut.
#include <cstring>
#include <string>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/recname.h"
#include "cfg/vocab.h"
#include "comm/commvar.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "core/folders.h"
#include "hashtbl/hashcfg.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/rdef.h"
#include "router/router_env.h"
#include "router/xpt.h"
#include "router/xptstore.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// A "DR" body: unit digit, port digit, two addresses, model, input and output counts (hex), the
// name and the format, each with its terminator.
std::string dr(const std::string &unit, const std::string &port, const std::string &address1,
               const std::string &model, const std::string &counts, const std::string &name,
               const std::string &format = "") {
    return unit + port + address1 + "00000000" + model + counts + counts + name +
           std::string(1, '\0') + format + std::string(1, '\0');
}

// Router R1 of this unit with the recording driver (model 33) on port 2.
const std::string R1 = dr("5", "2", "0a000001", "21", "010", "R1");

class Rdef : public RouterEnv {
protected:
    void SetUp() override {
        RouterEnv::SetUp();
        router_bind();
        // The record store's locks, key index of "DR" and its key rule, as the configuration
        // load makes them.
        rws_init(&cfg_rws, "cfg_rws", 123);
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        cfg_message_type_keys_register(MSGTYPE_DR, msg_name_DR, nullptr);
        cfg_message_type[MSGTYPE_DR].ht = hash_cfg_setup(cfg_message_type[MSGTYPE_DR].cfg_file);
        ASSERT_NE(cfg_message_type[MSGTYPE_DR].ht, NULL_HASH_HDL);
    }
    // Whether the record store's key index holds a live entry under the key of the record
    // body: what a delete request must find.
    bool key_live(const std::string &body) {
        char key[CFG_MESSAGE_BUFFER] = {};
        cfg_message_type[MSGTYPE_DR].msg_name[0](key, sizeof key, body.c_str(), MSRC_CONSOLE);
        RECORD_INFO_TAG info{};
        return hash_cfg_find(cfg_message_type[MSGTYPE_DR].ht, key, 0xFFFF, &info) &&
               info.display != 0xFFFF;
    }
    MEMIDX find(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        return find_router_index(name, &index) ? index : NULL_MEMIDX;
    }
    // The store's requests of one type and action.
    std::vector<std::string> kept(WORD mtype, WORD action = CFGMSG_STORE) {
        std::vector<std::string> bodies;
        for (const StoredRecord &r : stored())
            if (r.mtype == mtype && r.action == action)
                bodies.push_back(r.body);
        return bodies;
    }
    // A record from the console, as the dispatcher hands it: with the length pointer.
    BOOL console(BOOL (*handler)(char *, WORD *, WORD, WORD, WORD), const std::string &body) {
        WORD length = 0;
        return record(handler, body, MSRC_CONSOLE, &length);
    }
    std::string address_of(MEMIDX router_index) {
        char address[ROUTER_ADDR_SIZE] = "";
        get_router_address(address, sizeof address, router_index);
        return address;
    }
};

TEST_F(Rdef, DefaultRouterIsBuiltOnceAndARecordOfItIsAChangeOnlyOnce) {
    router_default_setup();
    MEMIDX predef = find("_PREDEF");
    ASSERT_NE(predef, NULL_MEMIDX);
    EXPECT_EQ(default_router_index, predef);
    EXPECT_EQ(router_model(predef), RM_DEFAULT);
    EXPECT_EQ(address_of(predef), "500000000000000000");
    EXPECT_TRUE(router_flag_get(predef, RF_EXPLICIT, TRUE));
    EXPECT_FALSE(router_is_implicit(predef));
    EXPECT_TRUE(stored().empty());
    router_default_setup();
    EXPECT_EQ(find("_PREDEF"), predef);

    // The same body from the console: its length is written back, the counts change once.
    const std::string body = dr("5", "0", "00000000", "63", "100", "_PREDEF");
    ASSERT_EQ(body.size(), 35u);
    WORD length = 0;
    EXPECT_TRUE(record(router_create, body, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, 35);
    EXPECT_TRUE(said("router_change numout 256->4096"));
    ASSERT_EQ(kept(MSGTYPE_DR).size(), 1u);
    EXPECT_EQ(kept(MSGTYPE_DR)[0], body);
    EXPECT_TRUE(record(router_create, body, MSRC_CONSOLE, &length));
    EXPECT_EQ(kept(MSGTYPE_DR).size(), 1u);
    EXPECT_EQ(find("_PREDEF"), predef);
    EXPECT_TRUE(calls("setup").empty());
}

TEST_F(Rdef, WithMessageProcessOffEveryRecordIsAnsweredAndNothingChanges) {
    MEMIDX r2 = router("R2");
    debug_flag[1] = FALSE;
    router_calls.clear();
    EXPECT_TRUE(record(router_create, R1));
    EXPECT_TRUE(record(router_create, dr("5", "0", "00000000", "00", "000", "R2")));
    EXPECT_TRUE(record(router_name_migrate, std::string("20R2\0"
                                                        "11111",
                                                        10)));
    EXPECT_TRUE(record(router_create, "5"));
    EXPECT_EQ(find("R1"), NULL_MEMIDX);
    EXPECT_EQ(find("R2"), r2);
    EXPECT_FALSE(router_flag_get(r2, RF_STORE_XPT | RF_CREATE_I, FALSE));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(router_calls.empty());
}

// Bodies that end early, numbers that are not numbers and names that would be cut are refused
// whole: a warning, FALSE, nothing created, stored or changed.
TEST_F(Rdef, MalformedRecordsAreRefusedWhole) {
    const std::string name20 = "ABCDEFGHIJKLMNOPQRST";
    const std::string name21 = name20 + "U";
    // A fixed part that ends early: the name would be read from the wrong place.
    std::string short_fixed = dr("5", "2", "0a000001", "21", "010", "RX");
    short_fixed[25] = '\0';
    struct {
        const char *what;
        BOOL (*handler)(char *, WORD *, WORD, WORD, WORD);
        std::string body;
    } cases[] = {
        {"25 bytes", router_create, R1.substr(0, 25)},
        {"name without its terminator", router_create, R1.substr(0, 28)},
        {"format without its terminator", router_create, R1.substr(0, R1.size() - 1)},
        {"21-character name", router_create, dr("5", "2", "0a000001", "21", "010", name21)},
        {"model not hex", router_create, dr("5", "2", "0a000001", "2x", "010", "RX")},
        {"model past the table", router_create, dr("5", "2", "0a000001", "ff", "010", "RX")},
        {"count not hex", router_create, dr("5", "2", "0a000001", "21", "0g0", "RX")},
        {"unit not a digit", router_create, dr("#", "2", "0a000001", "21", "010", "RX")},
        {"fixed part ended by a NUL", router_create, short_fixed},
        {"no name after the fixed part", router_create, dr("5", "2", "0a000001", "21", "010", "")},
        {"name with a control byte", router_create, dr("5", "2", "0a000001", "21", "010", "R\tX")},
        {"format too long", router_create,
         dr("5", "2", "0a000001", "21", "010", "RX", "123456789012345")},
        {"migration name too long", router_name_migrate,
         "20" + name21 + std::string(1, '\0') + "00001"},
        {"migration name unterminated", router_name_migrate, "20R1"},
        {"migration flags missing", router_name_migrate,
         std::string("20R1\0"
                     "000",
                     8)},
        {"migration style not a digit", router_name_migrate,
         std::string("10R1\0"
                     "x0",
                     7)},
        {"migration for no such router", router_name_migrate,
         std::string("20NONE\0"
                     "11111",
                     12)},
    };
    MEMIDX r1 = router("R1");
    router_calls.clear();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        forget_output();
        WORD length = 0;
        EXPECT_FALSE(record(c.handler, c.body, MSRC_CONSOLE, &length));
        EXPECT_TRUE(said("WARNING"));
        EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(find("RX"), NULL_MEMIDX);
    EXPECT_EQ(find("R\tX"), NULL_MEMIDX);
    EXPECT_EQ(find(name21.c_str()), NULL_MEMIDX);
    EXPECT_EQ(find(name20.c_str()), NULL_MEMIDX);
    EXPECT_TRUE(router_is_implicit(r1));
    EXPECT_FALSE(router_flag_get(r1, RF_STORE_XPT, FALSE));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(router_calls.empty());

    // A name of 20 characters is kept whole.
    const std::string whole = dr("5", "0", "00000000", "00", "010", name20);
    WORD length = 0;
    EXPECT_TRUE(record(router_create, whole, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, whole.size());
    MEMIDX r = find(name20.c_str());
    ASSERT_NE(r, NULL_MEMIDX);
    char name[ROUTER_NAME_SIZE] = "";
    EXPECT_EQ(get_router_name(name, sizeof name, r), 20);
    EXPECT_EQ(name, name20);
}

// A router of this unit with the recording driver through its life: created, repeated, its
// format changed, moved to another unit, and a set-up that fails.
TEST_F(Rdef, RoutersDeviceFollowsItsRecord) {
    WORD length = 0;
    ASSERT_TRUE(record(router_create, R1, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, R1.size());
    MEMIDX r1 = find("R1");
    ASSERT_NE(r1, NULL_MEMIDX);
    LPORT lport = _get_logical_port(RM_ENCOREA, 2, FALSE);
    EXPECT_EQ(calls("setup"), std::vector<std::string>{"setup " + std::to_string(lport) + " 33 " +
                                                       std::to_string(r1) + " 1"});
    EXPECT_EQ(calls("register"),
              std::vector<std::string>{"register 2 " + std::to_string(r1) + " 1"});
    {
        router_lock lock;
        EXPECT_EQ(router_record(r1)->port, 2);
        EXPECT_EQ(router_record(r1)->init_fnc, env_driver_event);
    }
    EXPECT_EQ(address_of(r1), "520a00000100000000");
    EXPECT_EQ(calls("gpiport_event"), std::vector<std::string>{"gpiport_event 0 1 2 33 5 0"});
    EXPECT_EQ(kept(MSGTYPE_DR).size(), 1u);

    // Its outputs are offered to the driver as they come.
    MEMIDX o1 = output(r1, "O1");
    ASSERT_FALSE(router_events.empty());
    EXPECT_EQ(router_events.back(), (RouterEvent{2, r1, o1, OUTEVT_CREATE}));

    // The same record again: counts only, nothing set up or removed.
    router_calls.clear();
    ASSERT_TRUE(console(router_create, R1));
    EXPECT_TRUE(calls("setup").empty());
    EXPECT_TRUE(calls("remove").empty());
    ASSERT_TRUE(console(router_create, R1));
    EXPECT_EQ(kept(MSGTYPE_DR).size(), 2u); // the counts' change once

    // Only the format: the port is reprogrammed and the record kept, the device stays.
    const std::string formatted = dr("5", "2", "0a000001", "21", "010", "R1", "9600,8,N,1");
    ASSERT_TRUE(console(router_create, formatted));
    EXPECT_STREQ(comm_async_port_format_recorded(lport), "9600,8,N,1");
    ASSERT_EQ(kept(MSGTYPE_DR).size(), 3u);
    EXPECT_EQ(kept(MSGTYPE_DR)[2], formatted);
    EXPECT_TRUE(calls("setup").empty());
    EXPECT_TRUE(calls("remove").empty());
    ASSERT_TRUE(console(router_create, formatted));
    EXPECT_EQ(kept(MSGTYPE_DR).size(), 3u);

    // Another unit's digit: the device goes, none is set up, the router is remote.
    ASSERT_TRUE(console(router_create, dr("6", "2", "0a000001", "21", "010", "R1", "9600,8,N,1")));
    EXPECT_EQ(calls("remove").size(), 1u);
    EXPECT_TRUE(calls("setup").empty());
    EXPECT_TRUE(router_is_remote(r1));
    EXPECT_EQ(address_of(r1), "62R1");
    // No event reaches the removed driver.
    router_events.clear();
    output(r1, "O2");
    router_output_init(r1);
    EXPECT_TRUE(router_events.empty());

    // A set-up the driver refuses: the router and its stored record go again.
    driver_setup_answer = 2;
    size_t routers = array_used(atp_router);
    EXPECT_FALSE(console(router_create, dr("5", "3", "0a000002", "21", "010", "R2")));
    EXPECT_EQ(find("R2"), NULL_MEMIDX);
    EXPECT_EQ(array_used(atp_router), routers);
    EXPECT_EQ(kept(MSGTYPE_DR, CFGMSG_DELMSG),
              std::vector<std::string>{dr("5", "3", "0a000002", "21", "010", "R2")});
    EXPECT_FALSE(key_live(dr("5", "3", "0a000002", "21", "010", "R2")));
}

// A record of no inputs deletes the router of its name with its device; for a name that does
// not exist it destroys nothing, and the front panel still hears of it.
TEST_F(Rdef, RecordWithoutInputsDeletesTheRouter) {
    size_t routers = array_used(atp_router), outputs = array_used(atp_router_output);
    ASSERT_TRUE(console(router_create, R1));
    EXPECT_TRUE(key_live(R1));
    MEMIDX r1 = find("R1");
    output(r1, "O1");
    size_t stores = kept(MSGTYPE_DR).size();
    router_calls.clear();
    EXPECT_TRUE(console(router_create, dr("5", "2", "0a000001", "21", "000", "R1")));
    EXPECT_EQ(find("R1"), NULL_MEMIDX);
    EXPECT_EQ(array_used(atp_router), routers);
    EXPECT_EQ(array_used(atp_router_output), outputs);
    EXPECT_EQ(kept(MSGTYPE_DR).size(), stores);
    EXPECT_EQ(kept(MSGTYPE_DR, CFGMSG_DELMSG),
              std::vector<std::string>{dr("5", "2", "0a000001", "21", "000", "R1")});
    EXPECT_FALSE(key_live(R1));
    EXPECT_EQ(calls("gpiport_event"), std::vector<std::string>{"gpiport_event 0 0 2 33 5 0"});
    EXPECT_EQ(calls("remove").size(), 1u);
    EXPECT_EQ(calls("uip_data_event"),
              std::vector<std::string>{"uip_data_event 0 6 R1 - 33 " + std::to_string(r1) +
                                       " 167772161 0 0 0"});

    router_calls.clear();
    MEMIDX other = router("R3");
    EXPECT_TRUE(console(router_create, dr("5", "2", "0a000001", "21", "000", "NONE")));
    EXPECT_EQ(find("R3"), other);
    EXPECT_TRUE(calls("remove").empty());
    EXPECT_EQ(calls("uip_data_event"),
              std::vector<std::string>{"uip_data_event 0 6 NONE - 33 65535 167772161 0 0 0"});
}

TEST_F(Rdef, MigrationRecordSetsStylesAndFlags) {
    MEMIDX r1 = router("R1");
    const std::string v2 = std::string("20R1\0"
                                       "00001",
                                       10);
    WORD length = 0;
    EXPECT_TRUE(record(router_name_migrate, v2, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, 10);
    EXPECT_TRUE(router_flag_get(r1, RF_STORE_XPT, TRUE));
    EXPECT_FALSE(router_flag_get(r1, RF_CREATE_I | RF_CREATE_O, FALSE));
    EXPECT_NE(router_xpt_storage_handle(r1, NULL_OBTHDL, FALSE), NULL_OBTHDL);
    EXPECT_EQ(calls("trace_and_migrate"),
              std::vector<std::string>{"trace_and_migrate " + std::to_string(r1) + " 2"});
    ASSERT_EQ(kept(MSGTYPE_PRR).size(), 1u);
    EXPECT_EQ(kept(MSGTYPE_PRR)[0], v2);

    // Version 1 carries the styles alone; the flags keep their values.
    router_calls.clear();
    EXPECT_TRUE(record(router_name_migrate, std::string("10R1\0"
                                                        "10",
                                                        7)));
    EXPECT_TRUE(router_flag_get(r1, RF_STORE_XPT, TRUE));
    WORD short_style = 9, long_style = 9;
    EXPECT_TRUE(get_router_migration_style(r1, &short_style, &long_style));
    EXPECT_EQ(short_style, 1);
    EXPECT_EQ(long_style, 0);
    EXPECT_EQ(calls("trace_and_migrate"),
              std::vector<std::string>{"trace_and_migrate " + std::to_string(r1) + " 1"});
}

// The comm layer reads a networked router's addresses through the model.
TEST_F(Rdef, NetworkedRoutersAddressReachesTheCommLayer) {
    ASSERT_TRUE(record(router_create, dr("5", "0", "0a000001", "51", "010", "N1", ":5000")));
    MEMIDX n1 = find("N1");
    ASSERT_NE(n1, NULL_MEMIDX);
    DWORD address1 = 0, address2 = 0;
    WORD ipport = 0;
    EXPECT_TRUE(comm_get_device_ipinfo(RM_SWP08E, n1, &address1, &address2, &ipport));
    EXPECT_EQ(address1, 0x0a000001u);
    EXPECT_EQ(address2, 0u);
    EXPECT_EQ(calls("uip_data_event"),
              std::vector<std::string>{"uip_data_event 0 5 N1 - 81 " + std::to_string(n1) +
                                       " 167772161 0 5000 5000"});
}

// Every networked router row of the model table reads the ports of its record where the record
// comes: a port given that is not 1 to 65535 in digits refuses the record, naming the router and
// the text, with nothing made or stored; good ports and absent ones are taken.
TEST_F(Rdef, NetworkedRowsRefuseABadPortWhereTheRecordComes) {
    const struct {
        const char *format;
        const char *bad; // null: taken
    } cases[] = {
        {":5000", nullptr},  {":5000:5001", nullptr}, {"", nullptr},        {"::5001", nullptr},
        {":99999", "99999"}, {":70000", "70000"},     {":65536", "65536"},  {":abc", "abc"},
        {":0", "0"},         {":-5", "-5"},           {":5000:abc", "abc"}, {":12x", "12x"},
    };
    size_t rows = 0;
    for (WORD model = 1; model < max_device_model; model++) {
        if (!comm_network_router2(model))
            continue;
        rows++;
        char hex[8];
        snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(model & 0xFF));
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "model " << model << " format " << c.format);
            const std::string body = dr("5", "0", "7f000001", hex, "010", "NR", c.format);
            size_t stores = kept(MSGTYPE_DR).size();
            refusal_fold_pass();
            WORD length = 0;
            BOOL taken = record(router_create, body, MSRC_CONSOLE, &length);
            if (!c.bad) {
                EXPECT_FALSE(said("is not a number from 1 to 65535"));
                if (taken) {
                    EXPECT_EQ(kept(MSGTYPE_DR).size(), stores + 1);
                }
                ASSERT_TRUE(console(router_create, dr("5", "0", "7f000001", hex, "000", "NR")));
                continue;
            }
            EXPECT_FALSE(taken);
            EXPECT_TRUE(said(std::string("router NR: the port \"") + c.bad +
                             "\" is not a number from 1 to 65535"));
            EXPECT_EQ(find("NR"), NULL_MEMIDX);
            EXPECT_EQ(kept(MSGTYPE_DR).size(), stores);
        }
    }
    EXPECT_GT(rows, 10u);
    // Among them the TCP rows of the switchers, panels and the TSL readers.
    for (WORD model : {0x47, 0x48, 0x4d, 0x4f, 0x50, 0x51, 0x52, 0x62})
        EXPECT_TRUE(comm_network_router2(model)) << model;
}

// Whether a change of record moves the device: by port (unless it stays a peer's), by model,
// by remoteness; on a router of port 2, model 33, local.
TEST_F(Rdef, ModelChangeByPortModelAndRemoteness) {
    struct {
        PPORT port;
        WORD model;
        BOOL was_remote, is_remote;
        BOOL change;
    } cases[] = {
        {2, 33, FALSE, FALSE, FALSE}, {3, 33, FALSE, FALSE, TRUE}, {3, 33, TRUE, TRUE, FALSE},
        {3, 33, TRUE, FALSE, TRUE},   {2, 34, FALSE, FALSE, TRUE}, {2, 33, FALSE, TRUE, TRUE},
    };
    MEMIDX r = router("R");
    {
        router_lock lock;
        router_record(r)->port = 2;
        router_record(r)->model = RM_ENCOREA;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.port << " " << c.model << " " << c.was_remote << " " << c.is_remote);
        EXPECT_EQ(router_model_change(r, c.port, c.model, c.was_remote, c.is_remote), c.change);
    }
}

} // namespace

// A router deleted and made again, its "RI" and "RO" records sent again: the names are back,
// whether or not an expression asked for the router and its output by name in between.
TEST_F(Rdef, ARouterDeletedAndMadeAgainTakesItsRecordsAgain) {
    for (bool asked_between : {false, true}) {
        SCOPED_TRACE(asked_between);
        ASSERT_TRUE(console(router_create, R1));
        ASSERT_TRUE(console(router_input_create, "R1\0CAM7\0"
                                                 "007[0]\0"s));
        ASSERT_TRUE(console(router_output_create, "R1\0MON1\0"
                                                  "005[0]\0"
                                                  "10"s));
        MEMIDX r1 = find("R1");
        ASSERT_NE(get_router_output_index(r1, "005[0]", NT_SECONDARY), NULL_MEMIDX);
        ASSERT_TRUE(console(router_create, dr("5", "2", "0a000001", "21", "000", "R1")));
        if (asked_between) {
            MEMIDX implicit = NULL_MEMIDX;
            ASSERT_NE(get_router_index("R1", &implicit), RETVAL_FAIL);
            EXPECT_NE(find_router_output(implicit, "MON1", TRUE, TRUE), NULL_MEMIDX);
            EXPECT_NE(find_router_input(implicit, "CAM7", TRUE, FALSE), NULL_MEMIDX);
        }
        ASSERT_TRUE(console(router_create, R1));
        EXPECT_TRUE(console(router_input_create, "R1\0CAM7\0"
                                                 "007[0]\0"s));
        EXPECT_TRUE(console(router_output_create, "R1\0MON1\0"
                                                  "005[0]\0"
                                                  "10"s));
        // One entry each, found by either name and by an expression's look-up.
        r1 = find("R1");
        MEMIDX mon1 = get_router_output_index(r1, "005[0]", NT_SECONDARY);
        EXPECT_NE(mon1, NULL_MEMIDX);
        EXPECT_EQ(get_router_output_index(r1, "MON1", NT_PRIMARY), mon1);
        EXPECT_EQ(find_router_output(r1, "MON1", FALSE, FALSE), mon1);
        MEMIDX cam7 = get_router_input_index(r1, "007[0]", NT_SECONDARY);
        EXPECT_NE(cam7, NULL_MEMIDX);
        EXPECT_EQ(find_router_input(r1, "CAM7", FALSE, FALSE), cam7);
        ASSERT_TRUE(console(router_create, dr("5", "2", "0a000001", "21", "000", "R1")));
    }
}

// A router made again by its record alone takes its stored inputs, outputs and names, as a
// start would give them: nothing needs to be sent again.
TEST_F(Rdef, ARouterMadeAgainByItsRecordTakesItsStoredRecords) {
    // The record store on files, loaded and empty.
    fileuser_cfg_path_setup(TRUE);
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        cfg_file_ctrl[m].version = cfg_message_type[m].version;
    recname_init();
    ASSERT_TRUE(cfg_record_index_build());
    use_moving_clock(); // the load's pauses pass at once
    std::string load = output_of([] { cfg_setup(); });
    use_fake_clock();
    set_tick(1000);
    ASSERT_FALSE(cfg_file_startup);
    auto drain = [] {
        while (cfgbuf_storage_execute()) {
        }
    };
    const std::string swr = dr("5", "0", "7f000001", "51", "010", "SWR", ":5000");
    ASSERT_TRUE(console(router_create, swr));
    ASSERT_TRUE(console(router_input_create, "SWR\0CAM7\0"
                                             "006[0]\0"s));
    ASSERT_TRUE(console(router_input_create, "SWR\0CAM9\0"
                                             "008[0]\0"s));
    ASSERT_TRUE(console(router_output_create, "SWR\0MON1\0"
                                              "004[0]\0"
                                              "10"s));
    ASSERT_TRUE(console(router_output_name, "SWR\0MON1\0"
                                            "10"
                                            "3"
                                            "A"
                                            "MON ONE\0\0"s));
    drain();
    ASSERT_TRUE(console(router_create, dr("5", "0", "7f000001", "51", "000", "SWR", ":5000")));
    drain();
    ASSERT_EQ(find("SWR"), NULL_MEMIDX);

    ASSERT_TRUE(console(router_create, swr));
    MEMIDX r = find("SWR");
    ASSERT_NE(r, NULL_MEMIDX);
    MEMIDX cam7 = get_router_input_index(r, "006[0]", NT_SECONDARY);
    ASSERT_NE(cam7, NULL_MEMIDX);
    EXPECT_EQ(get_router_input_index(r, "CAM7", NT_PRIMARY), cam7);
    EXPECT_NE(get_router_input_index(r, "008[0]", NT_SECONDARY), NULL_MEMIDX);
    MEMIDX mon1 = get_router_output_index(r, "004[0]", NT_SECONDARY);
    ASSERT_NE(mon1, NULL_MEMIDX);
    EXPECT_EQ(get_router_output_index(r, "MON1", NT_PRIMARY), mon1);
    {
        router_lock lock;
        const ROUTER_OUTPUT *o = router_output_record(mon1);
        ASSERT_NE(o, nullptr);
        EXPECT_STREQ(o->short_name, "MON ONE");
    }
    // Run from the store, they are not stored again.
    for (WORD mtype : {MSGTYPE_RI, MSGTYPE_RO, MSGTYPE_DN})
        EXPECT_EQ(stored_count(mtype), 0u) << mtype;
}
