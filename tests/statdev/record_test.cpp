// The SD record: devices defined, changed and deleted through the record handler, with the
// records it asks the store to keep, the device set-up a recording driver sees and the
// refusals that must leave everything as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "hashtbl/hobject.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "statdev/options.h"
#include "statdev/portreg.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"
#include "statdev/types.h"
#include "support/fake_tick.h"

namespace zeb_test {

using namespace std::string_literals;

// An SD record body: interface, port, address, type, base, size, name, extended type.
inline std::string sd(char unit, char port, const std::string &address, char type,
                      const std::string &base, const std::string &size, const std::string &name,
                      const std::string &extended = "00") {
    return std::string{unit, port} + address + std::string(1, '\0') + type + base + size + name +
           std::string(1, '\0') + extended;
}

// What the recording driver warns of in its set-up ("" nothing), and whether it then refuses
// the record itself, as a driver that checks a record's fields does.
inline std::string driver_setup_warning;
inline bool driver_setup_refuses = false;

// Surroundings of the record tests: the framework started, a recording driver on the TDC and
// serial GPI models, recording evaluation entries for their types, and the record handlers'
// calls upward kept as lines ("gpiport 4 1 ...", "uip 5 PORT ...").
class RecordEnv : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        // The key-index lock a deletion by key takes (the rest of cfg_init is not wanted here:
        // its events are read by the router model's tasks already running).
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        comm_devmodel_queries_register(); // serial displays share their port's store
        ASSERT_TRUE(statdev_init());
        ZEBM_register(MSGTYPE_SD, statdev_create, nullptr); // the record path's SD handler
        STATDEV_RECORD_HOOKS hooks = {};
        hooks.uip_data_event = [](WORD, WORD type, int, const char *text1, const char *, WORD count,
                                  const DWORD *values) {
            std::string line = "uip " + std::to_string(type) + " " + (text1 ? text1 : "-");
            for (WORD i = 0; i < count; i++)
                line += " " + std::to_string(values[i]);
            note_line(line);
        };
        hooks.gpiport_event = [](WORD event, BOOL create, DWORD v1, DWORD v2, DWORD v3, DWORD v4) {
            note("gpiport", {event, create, static_cast<long>(v1), static_cast<long>(v2),
                             static_cast<long>(v3), static_cast<long>(v4)});
        };
        statdev_record_hooks_register(&hooks);
        COMM_HANDLERS driver = {};
        driver.setup = [](LPORT lport, DWORD, DWORD, WORD, WORD, const char *, WORD model,
                          DEVIDX device, BOOL) -> BOOL {
            note("setup", {lport, model, static_cast<long>(device)});
            if (!driver_setup_warning.empty())
                report_error(ERR_WARNING, driver_setup_warning.c_str());
            if (driver_setup_refuses)
                return cfg_record_refuse("the driver's own reason");
            return driver_setup_answer;
        };
        driver.remove = [](LPORT lport, DEVIDX device, BOOL) -> BOOL {
            note("remove", {lport, static_cast<long>(device)});
            return TRUE;
        };
        ASSERT_TRUE(comm_model_driver_register(RM_KOQ_TDCA, driver));
        ASSERT_TRUE(comm_model_driver_register(RM_DIO5910A, driver));
        STATDEV_TYPE_ENTRIES entries = {};
        entries.evaluation_request = [](UNIT_TYPE, SDTYPE, PPORT, WORD, SDVIDX index, const char *,
                                        int) -> BOOL {
            note("eval", {static_cast<long>(index)});
            return TRUE;
        };
        statdev_type_entries_register(SD_KOQ_TDCA, &entries);
        statdev_type_entries_register(SD_5910, &entries);
        router_calls.clear();
        driver_setup_warning.clear();
        driver_setup_refuses = false;
        forget_output();
    }

    SDVIDX by_name(const char *name) {
        SDVIDX index = NULL_SDVIDX;
        return sname_get_index(name, &index) ? index : NULL_SDVIDX;
    }
    SDVIDX by_key(const char *key) {
        SDVIDX index = NULL_SDVIDX;
        return saddr_get_index(key, &index) ? index : NULL_SDVIDX;
    }
    BOOL sd_run(const std::string &body) { return run(statdev_create, body); }
    // The report of a refusal, as the record path writes it for a handler run on its own.
    static std::string refused(const std::string &reason) {
        return "WARNING Record: refused, " + reason;
    }

    const std::string cam5 = sd('0', '1', "0051", '/', "00", "10", "CAM5", "26");
};

TEST_F(RecordEnv, DisplayDefinedSetUpStoredAndEvaluated) {
    WORD length = 0;
    EXPECT_TRUE(record(statdev_create, cam5, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, cam5.size());
    SDVIDX index = by_name("CAM5.1");
    ASSERT_NE(index, NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), index);
    STATUS_DEVICE d = device(index);
    EXPECT_EQ(d.type, SD_KOQ_TDCA);
    EXPECT_EQ(d.model, RM_KOQ_TDCA);
    EXPECT_EQ(d.section, 1);
    EXPECT_EQ(d.size, 16);
    EXPECT_EQ(d.id, 5);
    EXPECT_EQ(d.physical_port, 1);
    EXPECT_EQ(d.interface_no, 0);
    EXPECT_NE(d.variable_handle, NULL_HASH_HDL);
    EXPECT_TRUE(d.flags & SDF_CONSOLE_REQ);
    EXPECT_EQ(d.statdev_index, index);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].mtype, MSGTYPE_SD);
    EXPECT_EQ(stored()[0].body, cam5);
    EXPECT_EQ(calls("setup").size(), 1u);
    EXPECT_EQ(calls("eval"), std::vector<std::string>{"eval " + std::to_string(index)});
    EXPECT_TRUE(reports().empty());
}

TEST_F(RecordEnv, DeletionRemovesDeviceAndItsStoredRecords) {
    ASSERT_TRUE(sd_run(cam5));
    SDVIDX index = by_name("CAM5.1");
    router_calls.clear();
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "00", "CAM5", "26")));
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), NULL_SDVIDX);
    EXPECT_FALSE(sdvalloc_device_in_use(index));
    EXPECT_EQ(calls("remove").size(), 1u);
    std::vector<WORD> deleted;
    for (const StoredRecord &s : stored())
        if (s.action == CFGMSG_DELMSG)
            deleted.push_back(s.mtype);
    EXPECT_EQ(deleted, (std::vector<WORD>{MSGTYPE_SD, MSGTYPE_SC, MSGTYPE_SA}));

    // Deleting what is not there: accepted, nothing else.
    size_t before = stored().size();
    EXPECT_TRUE(sd_run(sd('0', '1', "0091", '/', "00", "00", "CAM9", "26")));
    EXPECT_EQ(stored().size(), before);
}

// Each refused record leaves no device, no index entry and no stored record behind.
// A display defined again under its name at another address has moved: its old address is free
// at once, and the text and attributes stored under it go, since after a restart only the new
// address (the SD record is filed under the name) would hold the display. Deleting it by its
// new address leaves nothing of it behind.
TEST_F(RecordEnv, DisplayMovedByNameFreesItsOldAddress) {
    ASSERT_TRUE(sd_run(cam5));
    SDVIDX index = by_name("CAM5.1");
    ASSERT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "10", "CAM5", "26"))); // no move
    router_calls.clear();
    ASSERT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "10", "CAM5", "26")));
    EXPECT_EQ(by_name("CAM5.1"), index);
    EXPECT_EQ(by_key("010061"), index);
    EXPECT_EQ(by_key("010051"), NULL_SDVIDX);
    std::vector<std::string> deleted;
    for (const StoredRecord &s : stored())
        if (s.action != CFGMSG_STORE)
            deleted.push_back(std::to_string(s.mtype) + " " + std::to_string(s.action) + " " +
                              s.body);
    const std::string old_key = "010051"s + '\0' + '\x04';
    EXPECT_EQ(
        deleted,
        (std::vector<std::string>{
            std::to_string(MSGTYPE_SC) + " " + std::to_string(CFGMSG_DELIDX) + " " + old_key,
            std::to_string(MSGTYPE_SA) + " " + std::to_string(CFGMSG_DELIDX) + " " + old_key}));

    ASSERT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "10", "CAM9", "26")));
    SDVIDX cam9 = by_name("CAM9.1");
    ASSERT_NE(cam9, NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), cam9);
    EXPECT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "00", "CAM5", "26")));
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010061"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), cam9);
    EXPECT_EQ(sdvalloc_used(), 1u);
}

// A deletion finds its device by the address, whatever name it carries: the removed device's
// own SD record goes too, or the next start would bring the device back.
TEST_F(RecordEnv, DeletionUnderAnotherNameRemovesTheDevicesOwnRecord) {
    ASSERT_TRUE(sd_run(cam5));
    router_calls.clear();
    const std::string other = sd('0', '1', "0051", '/', "00", "00", "OTHER", "26");
    EXPECT_TRUE(sd_run(other));
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    std::vector<std::string> sd_deleted;
    for (const StoredRecord &s : stored())
        if (s.mtype == MSGTYPE_SD && s.action != CFGMSG_STORE)
            sd_deleted.push_back(std::to_string(s.action) + " " + s.body);
    EXPECT_EQ(sd_deleted, (std::vector<std::string>{std::to_string(CFGMSG_DELMSG) + " " + other,
                                                    std::to_string(CFGMSG_DELIDX) + " CAM5.1"s +
                                                        '\0' + '\x04'}));
}

// Another name at a display's address is refused: the address stays with its device, whose
// deletion then takes nothing of anyone else's.
TEST_F(RecordEnv, DisplayAddressOfAnotherDeviceRefused) {
    ASSERT_TRUE(sd_run(cam5));
    SDVIDX index = by_name("CAM5.1");
    forget_output();
    EXPECT_FALSE(sd_run(sd('0', '1', "0051", '/', "00", "10", "CAM6", "26")));
    EXPECT_EQ(reports(),
              std::vector<std::string>{refused("address 010051 in use by another device")});
    EXPECT_EQ(by_name("CAM6.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), index);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 1u);
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "00", "CAM5", "26")));
    EXPECT_EQ(sdvalloc_used(), 0u);
}

TEST_F(RecordEnv, RefusalsChangeNothing) {
    struct Case {
        std::string body;
        std::string reason; // the refusal's; empty for another unit's record, passed on
    };
    const std::string long_name(27, 'N');
    const Case cases[] = {
        {sd('0', '1', "", '/', "00", "10", "CAM5", "26"), "empty address"},
        {sd('0', '1', "0051", '/', "00", "10", long_name, "26"), "name longer than 26 characters"},
        {sd('1', '1', "0051", '/', "00", "10", "CAM5", "26"), ""}, // another unit's
        {sd('0', '1', "0051", '%', "00", "10", "CAM5", "26"), "no status device type %"},
        {sd('0', '1', "0051", '8', "00", "10", "CAM5"),
         "the unit runs no status devices of type PROBEL"},
        {sd('0', 'E', "0051", '/', "00", "10", "CAM5", "26"), "no such serial port"},
        {std::string("01") + "0051", "address not terminated"},
        {sd('0', '1', std::string(400, '1'), '/', "00", "10", "CAM5", "26"),
         "address " + std::string(27, '1') + " not of its type's form"},
        {sd('0', '3', "1234562", 'I', "00", "10", "UMD9"),
         "address 1234562 not of its type's form"},
        {sd('0', '1', "0051", '/', "0X", "10", "CAM5", "26"), "bad base or size"},
    };
    for (const Case &c : cases) {
        forget_output();
        EXPECT_FALSE(sd_run(c.body)) << c.body;
        std::vector<std::string> r = reports();
        if (!c.reason.empty()) {
            EXPECT_EQ(r, std::vector<std::string>{refused(c.reason)}) << c.body;
        } else {
            EXPECT_TRUE(r.empty()) << c.body << " " << (r.empty() ? "" : r[0]);
        }
    }
    EXPECT_EQ(sdvalloc_used(), 0u);
    EXPECT_TRUE(stored().empty());

    // A name of 26 characters is still whole.
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "10", std::string(26, 'N'), "26")));
}

// Through the record path, as a door runs it: each refusal is one warning that names the record
// and says why, and nothing is made or stored.
TEST_F(RecordEnv, RefusalsNameTheRecordAndSayWhy) {
    struct Case {
        std::string body;
        const char *reason;
        bool console = false; // the serial console holds port 1
    };
    const Case cases[] = {
        {sd('0', '1', "0051", '%', "00", "10", "CAM5", "26"), "no status device type %"},
        {sd('0', '1', "0051", '/', "00", "10", "CAM5", "7F"), "no status device type /7F"},
        {sd('0', '1', "0051", '8', "00", "10", "CAM5"),
         "the unit runs no status devices of type PROBEL"},
        {sd('0', '1', "0051", '/', "00", "10", "MV1::" + std::string(22, '7'), "26"),
         "name longer than 26 characters"},
        {sd('0', '1', "0051", '/', "00", "10", "CAM5", "26"),
         "serial port 1 is the console's (console1_enable=on)", true},
    };
    COMM_SETUP_HOOKS console = {};
    console.console1_enabled = [] { return console1_enable; };
    comm_setup_hooks_register(&console);
    for (const Case &c : cases) {
        console1_enable = c.console;
        forget_output();
        EXPECT_EQ(record_path_run("SD" + c.body), CFG_OUTCOME::refused) << c.reason;
        std::vector<std::string> refusals;
        for (const std::string &r : reports())
            if (r.find(": refused, ") != std::string::npos)
                refusals.push_back(r);
        ASSERT_EQ(refusals.size(), 1u) << c.reason;
        EXPECT_EQ(refusals[0].rfind("WARNING SD record \"", 0), 0u) << refusals[0];
        EXPECT_NE(refusals[0].find(": refused, " + std::string(c.reason)), std::string::npos)
            << refusals[0];
    }
    console1_enable = FALSE;
    statdev_type_disable("TDCA");
    forget_output();
    EXPECT_EQ(record_path_run("SD" + cam5), CFG_OUTCOME::refused);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].find("refused, the status device type TDCA is switched off"),
              std::string::npos)
        << reports()[0];
    EXPECT_EQ(sdvalloc_used(), 0u);
    EXPECT_TRUE(stored().empty());
}

TEST_F(RecordEnv, SwitchedOffTypeAndMessageProcessOff) {
    statdev_type_disable("TDCA");
    EXPECT_FALSE(sd_run(cam5));
    EXPECT_EQ(sdvalloc_used(), 0u);
    debug_flag[1] = FALSE;
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", 'L', "00", "10", "CAM5")));
    EXPECT_EQ(sdvalloc_used(), 0u);
    EXPECT_TRUE(stored().empty());
}

TEST_F(RecordEnv, DisplayRecordSentAgainEmptiesTextsAndKeepsIndex) {
    ASSERT_TRUE(sd_run(cam5));
    SDVIDX index = by_name("CAM5.1");
    {
        statdev_lockw sdv(index);
        strcpy(sdv->text[0], "AC(xG)CAM");
        strcpy(sdv->text[1], "CAM");
    }
    HASH_HDL first_space = device(index).variable_handle;
    router_calls.clear();
    // Sent again with another size: the type's fixed size holds.
    ASSERT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "05", "CAM5", "26")));
    EXPECT_EQ(by_name("CAM5.1"), index);
    STATUS_DEVICE d = device(index);
    EXPECT_STREQ(d.text[0], "");
    EXPECT_STREQ(d.text[1], "");
    EXPECT_EQ(d.id, 5);
    EXPECT_EQ(d.size, 16);
    EXPECT_NE(d.variable_handle, NULL_HASH_HDL);
    EXPECT_NE(d.variable_handle, first_space);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 2u);
    EXPECT_EQ(calls("eval").size(), 1u);
    EXPECT_TRUE(calls("setup").empty()); // bound once
}

TEST_F(RecordEnv, GpiOutputRenamedOrSentUnchanged) {
    const std::string desk = sd('0', '2', "010", 'A', "00", "10", "DESK");
    ASSERT_TRUE(sd_run(desk));
    SDVIDX index = by_name("DESK.010");
    ASSERT_NE(index, NULL_SDVIDX);
    EXPECT_EQ(calls("gpiport"),
              std::vector<std::string>{"gpiport 4 1 2 " + std::to_string(device(index).base) + " " +
                                       std::to_string(index) + " 11"});

    router_calls.clear();
    ASSERT_TRUE(sd_run(sd('0', '2', "010", 'A', "00", "10", "ROOM")));
    EXPECT_EQ(by_name("DESK.010"), NULL_SDVIDX);
    EXPECT_EQ(by_name("ROOM.010"), index);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 2u);
    EXPECT_EQ(calls("eval").size(), 1u);

    router_calls.clear();
    ASSERT_TRUE(sd_run(sd('0', '2', "010", 'A', "00", "10", "ROOM")));
    EXPECT_EQ(stored_count(MSGTYPE_SD), 2u);
    EXPECT_TRUE(calls("eval").empty());

    // Deleted: the GPI model is told, the port removes it; its driver destroys the record.
    router_calls.clear();
    ASSERT_TRUE(sd_run(sd('0', '2', "010", 'A', "00", "00", "ROOM")));
    EXPECT_EQ(calls("gpiport").size(), 1u);
    EXPECT_EQ(calls("gpiport")[0].rfind("gpiport 4 0 2", 0), 0u);
    EXPECT_EQ(calls("remove").size(), 1u);
    EXPECT_TRUE(sdvalloc_device_in_use(index));
}

TEST_F(RecordEnv, GpiRenamedToAnotherDevicesNameKeepsItsOwn) {
    ASSERT_TRUE(sd_run(sd('0', '2', "010", 'A', "00", "10", "DESK")));
    ASSERT_TRUE(sd_run(sd('0', '3', "010", 'A', "00", "10", "ROOM")));
    SDVIDX desk = by_name("DESK.010");
    SDVIDX room = by_name("ROOM.010");
    ASSERT_NE(desk, NULL_SDVIDX);
    ASSERT_NE(room, NULL_SDVIDX);
    ASSERT_NE(desk, room);
    EXPECT_FALSE(sd_run(sd('0', '2', "010", 'A', "00", "10", "ROOM")));
    EXPECT_EQ(by_name("DESK.010"), desk);
    EXPECT_EQ(by_name("ROOM.010"), room);
}

TEST_F(RecordEnv, FailedDriverSetUpDestroysTheNewDevice) {
    driver_setup_answer = FALSE;
    EXPECT_FALSE(sd_run(cam5));
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), NULL_SDVIDX);
    EXPECT_EQ(sdvalloc_used(), 0u);
    EXPECT_TRUE(stored().empty());
}

// What a driver warns of while it sets a record's device up is the record's one line: a set-up
// it refuses gives the refusal the driver's words and keeps nothing; one it takes leaves the
// warning written, as it came.
TEST_F(RecordEnv, WhatTheDriverSaysInItsSetUpIsTheRefusalsReason) {
    const std::string refusal = "WARNING SD record \"CAM5.1\": refused, ";
    struct Case {
        const char *what;
        BOOL answer;
        bool refuses;
        const char *warning;
        CFG_OUTCOME outcome;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"refused after a warning",
         FALSE,
         false,
         "Port conflict ",
         CFG_OUTCOME::refused,
         {refusal + "its driver refused the set-up: Port conflict (sd)"}},
        // A driver that says nothing: the set-up's own warning is the reason.
        {"refused, silent",
         FALSE,
         false,
         "",
         CFG_OUTCOME::refused,
         {refusal + "its driver refused the set-up: Setup fail: pport 1 model 135 (sd)"}},
        {"refused by the driver itself",
         FALSE,
         true,
         "Port conflict",
         CFG_OUTCOME::refused,
         {refusal + "the driver's own reason (sd)"}},
        {"taken with a warning", TRUE, false, "Port busy", CFG_OUTCOME::run, {"WARNING Port busy"}},
    };
    console1_enable = FALSE; // port 1 is the display's
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        driver_setup_answer = c.answer;
        driver_setup_refuses = c.refuses;
        driver_setup_warning = c.warning;
        forget_output();
        {
            cfg_door_scope door("sd", "");
            EXPECT_EQ(record_path_run("SD" + cam5), c.outcome);
        }
        EXPECT_EQ(reports(), c.lines);
        if (c.outcome == CFG_OUTCOME::refused) {
            EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
            EXPECT_EQ(sdvalloc_used(), 0u);
            EXPECT_TRUE(stored().empty());
        } else {
            EXPECT_NE(by_name("CAM5.1"), NULL_SDVIDX);
            EXPECT_EQ(stored_count(MSGTYPE_SD), 1u);
        }
    }
    driver_setup_answer = TRUE;
}

// A full port group answers 0 (the record was not carried out), and nothing is stored.
TEST_F(RecordEnv, FullStoreRefusesTheRecord) {
    sdvalloc_count = 2;
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "10", "CAM5", "26")));
    EXPECT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "10", "CAM6", "26")));
    EXPECT_FALSE(sd_run(sd('0', '1', "0071", '/', "00", "10", "CAM7", "26")));
    EXPECT_EQ(by_name("CAM7.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010071"), NULL_SDVIDX);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 2u);
}

// With no variable name space left the record is refused with a warning, the new device goes
// and the unit keeps running.
TEST_F(RecordEnv, NoVariableNameSpaceLeftRefusesWithoutStopping) {
    while (hobject_store.type_used < MAX_OBJECT_TYPE)
        ASSERT_NE(hash_vas_setup(), NULL_HASH_HDL);
    forget_output();
    EXPECT_FALSE(sd_run(cam5));
    std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], refused("no variable name space left for the device"));
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    EXPECT_EQ(sdvalloc_used(), 0u);
    EXPECT_TRUE(stored().empty());
}

TEST_F(RecordEnv, IntensityAfterLoadingIsTheHighest) {
    statdev_intensity_init();
    EXPECT_EQ(koq_global_intensity, 0);
    SDVIDX a = make_device("A.1", "01A1", SD_KOQ_TSL, 1);
    SDVIDX b = make_device("B.1", "01B1", SD_KOQ_TSL, 1);
    for (auto [index, value] : {std::pair{a, 40}, std::pair{b, 200}}) {
        statdev_lockw sdv(index);
        sdv->intensity = static_cast<WORD>(value);
    }
    statdev_intensity_init();
    EXPECT_EQ(koq_global_intensity, 200);
    {
        statdev_lockw sdv(a);
        sdv->intensity = 0xFFFF;
    }
    statdev_intensity_init();
    EXPECT_EQ(koq_global_intensity, 0);
}

// A networked display defined by its record is announced to the front panel with its address.
TEST_F(RecordEnv, NetworkedDisplayRecordAnnouncesItsPort) {
    ASSERT_TRUE(sd_run(sd('0', '0', "0071", '/', "00", "40", "0A000005:22C4MV1", "38")));
    SDVIDX index = by_name("MV1.1");
    ASSERT_NE(index, NULL_SDVIDX);
    STATUS_DEVICE d = device(index);
    EXPECT_EQ(d.ipaddress, 0x0A000005u);
    EXPECT_EQ(d.ipport, 8900);
    EXPECT_EQ(d.id, 7);
    std::vector<std::string> uip = calls("uip 5 ");
    ASSERT_FALSE(uip.empty());
    EXPECT_NE(uip.back().find(" 155 " + std::to_string(index) + " 167772165 167772165 "),
              std::string::npos)
        << uip.back();
}

TEST_F(RecordEnv, NetworkedDeviceReportedToFrontPanel) {
    SDVIDX tcp = make_device("0A000005:2328MV1.1", "00MV1", SD_KOQ_TSL5C, 0, 1, 0x0A000005, 9000);
    statdev_uip_report(tcp, "MV1");
    EXPECT_EQ(calls("uip"), std::vector<std::string>{"uip 5 MV1 155 " + std::to_string(tcp) +
                                                     " 167772165 167772165 9000 9000"});
    SDVIDX none = make_device("MV2.1", "00MV2", SD_KOQ_TSL5C, 0, 1, 0, 9000);
    router_calls.clear();
    statdev_uip_report(none, "MV2");
    EXPECT_TRUE(calls("uip").empty());
    EXPECT_EQ(reports(),
              std::vector<std::string>{"SOFTWARE networked status device missing ipaddress"});
    // A serial display is never reported.
    statdev_uip_report(make_device("S.1", "01S1", SD_KOQ_TSL, 1), "COM1");
    EXPECT_TRUE(calls("uip").empty());
}

// A display reached by several addresses whose redefinition fails goes whole: none of its
// addresses is left to lead a later record to its freed record or to whatever reuses it.
TEST_F(RecordEnv, FailedRedefinitionLeavesNoAddressBehind) {
    ASSERT_TRUE(sd_run(cam5));
    ASSERT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "10", "CAM5", "26")));
    SDVIDX index = by_name("CAM5.1");
    while (hobject_store.type_used < MAX_OBJECT_TYPE)
        ASSERT_NE(hash_vas_setup(), NULL_HASH_HDL);
    EXPECT_FALSE(sd_run(sd('0', '1', "0071", '/', "00", "10", "CAM5", "26")));
    EXPECT_FALSE(sdvalloc_device_in_use(index));
    for (const char *key : {"010051", "010061", "010071"})
        EXPECT_EQ(by_key(key), NULL_SDVIDX) << key;

    // The freed record is reused; the old addresses reach nothing, and deleting by them leaves
    // the new device alone.
    ASSERT_TRUE(sd_run(sd('0', '1', "0081", '/', "00", "10", "CAM8", "26")));
    SDVIDX cam8 = by_name("CAM8.1");
    ASSERT_NE(cam8, NULL_SDVIDX);
    forget_output();
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "00", "CAM5", "26")));
    EXPECT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "00", "CAM5", "26")));
    EXPECT_EQ(by_key("010081"), cam8);
    EXPECT_TRUE(sdvalloc_device_in_use(cam8));
    for (const std::string &r : reports())
        EXPECT_EQ(r.rfind("FATAL", 0), std::string::npos) << r;
}

} // namespace zeb_test

namespace zeb_test {
namespace {

// Chassis set up so far, by name, for the recording frame driver below.
inline std::vector<std::string> chassis_up;
// The frame driver refuses every frame, its chassis there or not.
inline bool frames_refused = false;
// What a frame driver that tells beforehand says of a frame (the entry is registered by a test).
inline STATDEV_ADMIT admit_answer = STATDEV_ADMIT::now;

// A multiviewer chassis and its frames on recording drivers: a frame's set-up succeeds only
// while its chassis (the part of its name before "::") is set up, as the real driver's does.
class FrameRecords : public RecordEnv {
protected:
    void SetUp() override {
        RecordEnv::SetUp();
        chassis_up.clear();
        frames_refused = false;
        admit_answer = STATDEV_ADMIT::now;
        TCPIP_installed = TRUE;
        COMM_HANDLERS net = {};
        net.setup = [](LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX device,
                       BOOL) -> BOOL {
            char name[STATDEV_NAME_SIZE] = "";
            statdev_get_name(name, sizeof name, static_cast<SDVIDX>(device));
            chassis_up.push_back(name);
            note("netsetup", {static_cast<long>(device)});
            return TRUE;
        };
        net.remove = [](LPORT, DEVIDX device, BOOL) -> BOOL {
            char name[STATDEV_NAME_SIZE] = "";
            statdev_get_name(name, sizeof name, static_cast<SDVIDX>(device));
            std::erase(chassis_up, std::string(name));
            note("netremove", {static_cast<long>(device)});
            return TRUE;
        };
        net.portname = [](SDVIDX index, char *socket, WORD socket_size, char *port, WORD port_size,
                          const char *) -> BOOL {
            return statdev_port_name(index, socket, socket_size, port, port_size);
        };
        ASSERT_TRUE(comm_model_driver_register(RM_QRMVNET, net));
        COMM_HANDLERS frame = {};
        frame.setup = [](LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX device,
                         BOOL) -> BOOL {
            char name[STATDEV_NAME_SIZE] = "";
            statdev_get_name(name, sizeof name, static_cast<SDVIDX>(device));
            std::string owner(name, strstr(name, "::") ? strstr(name, "::") - name : 0);
            bool up = std::find(chassis_up.begin(), chassis_up.end(), owner) != chassis_up.end() &&
                      !frames_refused;
            note(up ? "framesetup" : "framerefused", {static_cast<long>(device)});
            return up;
        };
        frame.remove = [](LPORT, DEVIDX device, BOOL) -> BOOL {
            note("frameremove", {static_cast<long>(device)});
            return TRUE;
        };
        frame.portname = statdev_name_extract;
        ASSERT_TRUE(comm_model_driver_register(RM_QRMVFRM, frame));
        router_calls.clear();
        forget_output();
    }
    void TearDown() override {
        TCPIP_installed = FALSE;
        RecordEnv::TearDown();
    }
    const std::string chassis = sd('0', '0', "05011", 'C', "00", "10", "7F00001EMV1");
    const std::string chassis_gone = sd('0', '0', "05011", 'C', "00", "00", "7F00001EMV1");
    const std::string frame = sd('0', '0', "05071", 'D', "00", "10", "MV1::7");
    const std::string frame_gone = sd('0', '0', "05071", 'D', "00", "00", "MV1::7");
    // Frame n of MV1 (2 to 9: the chassis has address 05011), defined or (size "00") deleted.
    static std::string frame_n(int n, const std::string &size = "10") {
        return sd('0', '0', "050" + std::to_string(n) + "1", 'D', "00", size,
                  "MV1::" + std::to_string(n));
    }
    // The warning of the record path's refusal of the frame's record; empty when none.
    std::string refusal_of(const std::string &frame_name) {
        for (const std::string &r : reports())
            if (r.rfind("WARNING SD record \"" + frame_name, 0) == 0 &&
                r.find(": refused, ") != std::string::npos)
                return r;
        return "";
    }
};

// A frame whose record comes before its chassis's is kept with its record and bound once the
// chassis comes; the chassis deleted, the frame waits again and is bound when it comes back;
// a frame deleted while it waits is never handed to its driver.
TEST_F(FrameRecords, AFrameBeforeItsChassisWaitsAndIsBoundWhenItComes) {
    ASSERT_TRUE(sd_run(frame));
    SDVIDX f = by_name("MV1::7.1");
    ASSERT_NE(f, NULL_SDVIDX);
    EXPECT_TRUE(device(f).flags & SDF_WAITING_OWNER);
    EXPECT_EQ(calls("framerefused").size(), 1u);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 1u);

    ASSERT_TRUE(sd_run(chassis));
    EXPECT_EQ(calls("framesetup"), std::vector<std::string>{"framesetup " + std::to_string(f)});
    EXPECT_FALSE(device(f).flags & SDF_WAITING_OWNER);

    // The chassis goes: its frame is given back and waits.
    router_calls.clear();
    ASSERT_TRUE(sd_run(chassis_gone));
    EXPECT_EQ(calls("frameremove").size(), 1u);
    EXPECT_TRUE(device(f).flags & SDF_WAITING_OWNER);
    ASSERT_TRUE(sd_run(chassis));
    EXPECT_EQ(calls("framesetup").size(), 1u);
    EXPECT_FALSE(device(f).flags & SDF_WAITING_OWNER);

    // Waiting again, then deleted: no removal reaches the driver, nothing is left.
    ASSERT_TRUE(sd_run(chassis_gone));
    router_calls.clear();
    ASSERT_TRUE(sd_run(frame_gone));
    EXPECT_TRUE(calls("frameremove").empty());
    EXPECT_EQ(by_name("MV1::7.1"), NULL_SDVIDX);
    EXPECT_EQ(sdvalloc_used(), 0u);
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("SOFTWARE"), std::string::npos) << r;
}

// A frame is bound at once while its chassis is there and takes it; it waits, stored, while
// the chassis is not there; anything else refuses it when it comes with the reason, and
// nothing of it is kept.
TEST_F(FrameRecords, AFrameIsBoundWaitsOrIsRefusedWithItsReason) {
    STATDEV_TYPE_ENTRIES asks = statdev_type_entries(SD_KOQ_QRMVFRM);
    asks.admit = [](SDVIDX, char *reason, WORD size) {
        if (admit_answer == STATDEV_ADMIT::refused)
            snprintf(reason, size, "no place: the chassis holds 64");
        return admit_answer;
    };
    struct Case {
        const char *what;
        bool chassis;         // the chassis is set up before the frame comes
        bool asks;            // the frame's driver tells beforehand (admit_answer)
        STATDEV_ADMIT answer; // what it tells
        bool refuses;         // the frame driver's set-up refuses it
        std::string body;     // the frame's record, after "SD"
        CFG_OUTCOME outcome;
        const char *reason; // the refusal's, at the start of its text
    };
    const std::string long_frame = "MV1::" + std::string(22, 'F');
    const Case cases[] = {
        {"bound", true, false, STATDEV_ADMIT::now, false, frame, CFG_OUTCOME::run, nullptr},
        {"no chassis", false, false, STATDEV_ADMIT::now, false, frame, CFG_OUTCOME::waits, nullptr},
        {"no chassis, told", false, true, STATDEV_ADMIT::no_owner, false, frame, CFG_OUTCOME::waits,
         nullptr},
        {"driver refuses", true, false, STATDEV_ADMIT::now, true, frame, CFG_OUTCOME::refused,
         "its driver refused the set-up"},
        {"no place", true, true, STATDEV_ADMIT::refused, false, frame, CFG_OUTCOME::refused,
         "no place: the chassis holds 64"},
        {"no place, no chassis yet", false, true, STATDEV_ADMIT::refused, false, frame,
         CFG_OUTCOME::refused, "no place: the chassis holds 64"},
        {"section 2", true, false, STATDEV_ADMIT::now, false,
         sd('0', '0', "05072", 'D', "00", "10", "MV1::7"), CFG_OUTCOME::refused,
         "section 2: its type takes section 1 only"},
        {"27 characters", true, false, STATDEV_ADMIT::now, false,
         sd('0', '0', "05071", 'D', "00", "10", long_frame), CFG_OUTCOME::refused,
         "name longer than 26 characters"},
    };
    // Refusals alike within a minute are folded into one warning: each row comes a minute on.
    HeldTick tick;
    tick.hold();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tick.advance(61000);
        if (c.chassis) {
            ASSERT_TRUE(sd_run(chassis));
        }
        statdev_type_entries_register(SD_KOQ_QRMVFRM, c.asks ? &asks : nullptr);
        admit_answer = c.answer;
        frames_refused = c.refuses;
        forget_output();
        size_t before = stored().size();
        EXPECT_EQ(record_path_run("SD" + c.body), c.outcome);
        std::vector<StoredRecord> now = stored();
        SDVIDX f = by_name("MV1::7.1");
        if (c.outcome == CFG_OUTCOME::refused) {
            // One refusal (the device layer may add its own line of a driver's refusal).
            std::vector<std::string> r;
            for (const std::string &line : reports())
                if (line.find(": refused, ") != std::string::npos)
                    r.push_back(line);
            ASSERT_EQ(r.size(), 1u) << (r.empty() ? "" : r[0]);
            EXPECT_EQ(r[0].rfind("WARNING SD record \"", 0), 0u) << r[0];
            EXPECT_NE(r[0].find(": refused, " + std::string(c.reason)), std::string::npos) << r[0];
            EXPECT_EQ(f, NULL_SDVIDX);
            EXPECT_EQ(now.size(), before);
            EXPECT_EQ(sdvalloc_used(), c.chassis ? 1u : 0u);
        } else {
            ASSERT_NE(f, NULL_SDVIDX);
            EXPECT_EQ(device(f).flags & SDF_WAITING_OWNER ? CFG_OUTCOME::waits : CFG_OUTCOME::run,
                      c.outcome);
            ASSERT_EQ(now.size(), before + 1);
            EXPECT_EQ(now.back().body, c.body);
            EXPECT_EQ(now.back().action, CFGMSG_STORE);
            for (const std::string &r : reports())
                EXPECT_EQ(r.find(": refused, "), std::string::npos) << r;
        }
        frames_refused = false;
        ASSERT_TRUE(sd_run(frame_gone));
        ASSERT_TRUE(sd_run(chassis_gone));
        ASSERT_EQ(sdvalloc_used(), 0u);
    }
}

// A chassis deleted under its frames: each is given back and waits, said once for them all;
// no frame's removal or failed set-up is reported.
TEST_F(FrameRecords, AChassisDeletedUnderItsFramesSaysOnceThatTheyWait) {
    ASSERT_TRUE(sd_run(chassis));
    for (int n = 2; n <= 4; n++)
        ASSERT_TRUE(sd_run(frame_n(n)));
    forget_output();
    ASSERT_TRUE(sd_run(chassis_gone));
    EXPECT_EQ(reports(), std::vector<std::string>{
                             "WARNING status device MV1: deleted; 3 of its frames wait for it to "
                             "come again"});
    EXPECT_TRUE(calls("framerefused").empty());
    for (int n = 2; n <= 4; n++) {
        SDVIDX f = by_name(("MV1::" + std::to_string(n) + ".1").c_str());
        ASSERT_NE(f, NULL_SDVIDX);
        EXPECT_TRUE(device(f).flags & SDF_WAITING_OWNER);
    }
    ASSERT_TRUE(sd_run(chassis));
    EXPECT_EQ(calls("framesetup").size(), 6u);
}

// A port holds sdvalloc_count devices. A chassis and more frames than the port takes, in either
// order: the chassis gets its place, the frames take the others, and those past them are
// refused by name when they come; nothing reports a fault of the unit.
TEST_F(FrameRecords, APortsCapacityRefusesFramesByNameInEitherOrder) {
    sdvalloc_count = 4;
    // Refusals alike within a minute are folded into one warning: the second order comes a
    // minute on.
    HeldTick tick;
    tick.hold();
    for (bool chassis_first : {true, false}) {
        SCOPED_TRACE(chassis_first ? "chassis first" : "frames first");
        tick.advance(61000);
        forget_output();
        size_t before = stored().size();
        if (chassis_first) {
            EXPECT_EQ(record_path_run("SD" + chassis), CFG_OUTCOME::run);
        }
        std::vector<CFG_OUTCOME> outcomes;
        for (int n = 2; n <= 6; n++)
            outcomes.push_back(record_path_run("SD" + frame_n(n)));
        if (!chassis_first) {
            EXPECT_EQ(record_path_run("SD" + chassis), CFG_OUTCOME::run);
        }
        CFG_OUTCOME taken = chassis_first ? CFG_OUTCOME::run : CFG_OUTCOME::waits;
        EXPECT_EQ(outcomes, (std::vector<CFG_OUTCOME>{taken, taken, taken, CFG_OUTCOME::refused,
                                                      CFG_OUTCOME::refused}));
        for (int n = 2; n <= 6; n++) {
            SDVIDX f = by_name(("MV1::" + std::to_string(n) + ".1").c_str());
            if (n <= 4) {
                ASSERT_NE(f, NULL_SDVIDX) << n;
                EXPECT_FALSE(device(f).flags & SDF_WAITING_OWNER) << n;
            } else {
                EXPECT_EQ(f, NULL_SDVIDX) << n;
                EXPECT_NE(refusal_of("MV1::" + std::to_string(n)), "") << n;
            }
        }
        EXPECT_EQ(calls("framesetup").size(), 3u);
        EXPECT_EQ(sdvalloc_used(), 4u);
        EXPECT_EQ(stored().size(), before + 4); // the chassis and the frames it shows
        for (const std::string &r : reports()) {
            EXPECT_EQ(r.find("SOFTWARE"), std::string::npos) << r;
            EXPECT_EQ(r.find("too many objects"), std::string::npos) << r;
        }
        for (int n = 2; n <= 4; n++)
            ASSERT_TRUE(sd_run(frame_n(n, "00")));
        ASSERT_TRUE(sd_run(chassis_gone));
        ASSERT_EQ(sdvalloc_used(), 0u);
        router_calls.clear();
    }
}

// Frames wait for an owner only up to the places it has for them: past them a frame is refused
// when it comes, as the owner would refuse it.
TEST_F(FrameRecords, WaitingFramesPastTheirOwnersPlacesAreRefused) {
    STATDEV_TYPE_ENTRIES limited = statdev_type_entries(SD_KOQ_QRMVFRM);
    limited.owner_places = 2;
    statdev_type_entries_register(SD_KOQ_QRMVFRM, &limited);
    EXPECT_EQ(record_path_run("SD" + frame_n(2)), CFG_OUTCOME::waits);
    EXPECT_EQ(record_path_run("SD" + frame_n(3)), CFG_OUTCOME::waits);
    forget_output();
    EXPECT_EQ(record_path_run("SD" + frame_n(4)), CFG_OUTCOME::refused);
    EXPECT_NE(refusal_of("MV1::4").find("2 frames wait for MV1 already, all it holds"),
              std::string::npos)
        << (reports().empty() ? "" : reports()[0]);
    EXPECT_EQ(by_name("MV1::4.1"), NULL_SDVIDX);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 2u);
}

} // namespace
} // namespace zeb_test
