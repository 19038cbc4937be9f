// The GPI port model: the DG, DT and GN records through their handlers and the record store,
// the configuration pass over the queued events, the reads by channel and the dependency lists.
#include "gpi/gpi_env.h"

#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "core/settings.h"
#include "exec/rws.h"
#include "gpi/bind.h"
#include "gpi/gpiport_private.h"
#include "hashtbl/hashcfg.h"
#include "log/dbgcounters.h"
#include "statdev/types.h"
#include "support/fake_tick.h"

#include <atomic>
#include <thread>

namespace zeb_test {
namespace {

// The configuration passes set 5910 ports up without a serial line.
class Gpiport : public GpiEnv {
protected:
    void SetUp() override {
        GpiEnv::SetUp();
        serial_lines_off();
    }
};
using namespace std::string_literals;

// The DG, DT and GN records on the record path, with the record store's key index.
class GpiportRecords : public GpiEnv {
protected:
    void SetUp() override {
        GpiEnv::SetUp();
        ASSERT_TRUE(cfg_record_index_build());
        rws_init(&cfg_rws, "cfg_rws", 123);
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        for (WORD mtype : {MSGTYPE_DG, MSGTYPE_DT, MSGTYPE_GN}) {
            cfg_message_type[mtype].ht = hash_cfg_setup(cfg_message_type[mtype].cfg_file);
            ASSERT_NE(cfg_message_type[mtype].ht, NULL_HASH_HDL);
        }
        ASSERT_TRUE(ZEBM_register(MSGTYPE_DG, gpiport_port_create, nullptr));
        ASSERT_TRUE(ZEBM_register(MSGTYPE_DT, gpiport_device_type, nullptr));
        ASSERT_TRUE(ZEBM_register(MSGTYPE_GN, gpiport_input_name_define, nullptr));
        ASSERT_TRUE(ZEBM_register(MSGTYPE_DP, dio5910_port_create, nullptr));
    }
};

bool said_line(const std::string &text, const std::string &line) {
    return text.find(line) != std::string::npos;
}

TEST_F(GpiportRecords, PortListRecords) {
    using O = CFG_OUTCOME;
    struct Case {
        const char *body;
        CFG_OUTCOME outcome;
        WORD dg_events;
        size_t stored;
        const char *report; // "" none
    } cases[] = {
        {"060000D1800", O::run, 2, 1, ""},
        {"060805", O::run, 1, 1, ""},
        // An entry whose base lies past the channels is left out; the rest runs.
        {"060000D2800", O::run, 1, 1, ""},
        // A bad port anywhere refuses the whole list: nothing posted before it either.
        {"060000E0000", O::refused, 0, 0,
         "WARNING DG record \"0\": refused, an entry names no GPI port (console)"},
        {"0600000", O::refused, 0, 0,
         "WARNING DG record \"0\": refused, the list is not entries of 5 hexadecimal digits "
         "(console)"},
        {"160000", O::elsewhere, 0, 0, ""},
        // A character that is no unit's names no unit: refused, not passed on as another's.
        {"#60000", O::refused, 0, 0,
         "WARNING DG record \"#\": refused, bad interface digit (console)"},
        // Fifteen entries lie outside the 14-port table: refused whole.
        {"0000000000000000000000000000000000000000000000000000000000000000000000000000", O::refused,
         0, 0, "WARNING DG record \"0\": refused, the list has more than 14 entries (console)"},
        {"0", O::run, 1, 1, ""},
    };
    cfg_door_scope door("console", "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_TRUE(gpiport_init());
        size_t before = stored_count(MSGTYPE_DG);
        forget_output();
        EXPECT_EQ(gpi_run("DG"s + c.body), c.outcome);
        EXPECT_EQ(gpiport_event_pending(GPIPEVT_DG), c.dg_events);
        EXPECT_EQ(stored_count(MSGTYPE_DG) - before, c.stored);
        std::vector<std::string> r = reports();
        if (c.report[0])
            EXPECT_EQ(r, std::vector<std::string>{c.report});
        else
            EXPECT_TRUE(r.empty()) << r[0];
    }
}

// A 5910 port record changes nothing, yet one that names no unit and port is refused with one
// warning.
TEST_F(GpiportRecords, PortRecordsNeedAUnitAndAPort) {
    using O = CFG_OUTCOME;
    struct Case {
        std::string body;
        CFG_OUTCOME outcome;
    } cases[] = {
        {"160000", O::run},
        {"16", O::run},
        {"", O::refused},
        {"1", O::refused},
        {"\0"s + "60000", O::refused},
        {"1\0"s + "0000", O::refused},
    };
    cfg_door_scope door("console", "");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        set_tick(read_timer_tick() + 61000); // a refusal of the same key is said once a minute
        forget_output();
        EXPECT_EQ(gpi_run("DP" + c.body), c.outcome);
        std::vector<std::string> r = reports();
        if (c.outcome == O::refused) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].rfind("WARNING DP record", 0), 0u) << r[0];
            EXPECT_NE(r[0].find(": refused, no unit number and port (console)"), std::string::npos)
                << r[0];
        } else {
            EXPECT_TRUE(r.empty()) << r[0];
        }
    }
}

TEST_F(Gpiport, PortListPostsEachEntryAndRoundsTheBase) {
    EXPECT_TRUE(gpi_record(gpiport_port_create, "060000D1800"));
    std::string text = out();
    EXPECT_TRUE(said_line(text, "GPI port 06 base 0 "));
    EXPECT_TRUE(said_line(text, "GPI port 13 base 6144 "));
    {
        std::lock_guard<std::recursive_mutex> hold(cs_event_found);
        const auto &q = gpiport_event_ctrl[GPIPEVT_DG].queue;
        ASSERT_EQ(q.size(), 2u);
        EXPECT_EQ(q[0], (std::array<DWORD, 5>{1, 6, 0, 0, 0}));
        EXPECT_EQ(q[1], (std::array<DWORD, 5>{1, 13, 6144, 1, 0}));
    }
    ASSERT_TRUE(gpiport_init());
    EXPECT_TRUE(gpi_record(gpiport_port_create, "060805"));
    std::lock_guard<std::recursive_mutex> hold(cs_event_found);
    EXPECT_EQ(gpiport_event_ctrl[GPIPEVT_DG].queue.at(0)[2], 2048u);
}

TEST_F(GpiportRecords, TypeListRecords) {
    // Code 6 is skipped, the rest posted.
    EXPECT_EQ(gpi_run("DT060000D0006"), CFG_OUTCOME::run);
    EXPECT_EQ(gpiport_event_pending(GPIPEVT_DT), 1);
    EXPECT_EQ(stored_count(MSGTYPE_DT), 1u);
    // From the console with "ignore_console_dt": stored, not applied.
    ASSERT_TRUE(gpiport_init());
    ignore_console_dt = TRUE;
    EXPECT_EQ(gpi_run("DT060000", MSRC_CONSOLE), CFG_OUTCOME::run);
    ignore_console_dt = FALSE;
    EXPECT_EQ(gpiport_event_pending(GPIPEVT_DT), 0);
    EXPECT_EQ(stored_count(MSGTYPE_DT), 2u);
    // A bad port after a good entry: nothing posted, one warning that says why.
    forget_output();
    EXPECT_EQ(gpi_run("DT060000F0000"), CFG_OUTCOME::refused);
    EXPECT_EQ(gpiport_event_pending(GPIPEVT_DT), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{
                             "WARNING DT record \"0\": refused, an entry names no GPI port"});
    forget_output();
    EXPECT_EQ(gpi_run("DT#60000"), CFG_OUTCOME::refused);
    EXPECT_EQ(reports(),
              std::vector<std::string>{"WARNING DT record \"#\": refused, bad interface digit"});
    // A kind that is switched off refuses the whole list, its good entries too.
    statdev_type_disable("RCP"); // (the process ends with this test)
    forget_output();
    EXPECT_EQ(gpi_run("DT060000D0004"), CFG_OUTCOME::refused);
    EXPECT_EQ(gpiport_event_pending(GPIPEVT_DT), 0);
    EXPECT_EQ(stored_count(MSGTYPE_DT), 2u);
    EXPECT_EQ(reports(),
              std::vector<std::string>{"WARNING DT record \"0\": refused, an entry names a GPI "
                                       "port kind that is switched off"});
}

TEST_F(Gpiport, ConfigurationPassBuildsPortsAndTheChannelMap) {
    ASSERT_TRUE(gpi_record(gpiport_port_create, "060000D1800"));
    ASSERT_TRUE(gpi_record(gpiport_device_type, "060000D0002"));
    forget_output();
    configure_until_finished();
    EXPECT_FALSE(gpiport_configure());
    EXPECT_EQ(gpiport_ctrl[6].type, GPIPORTTYPE_5910);
    EXPECT_EQ(gpiport_ctrl[13].type, GPIPORTTYPE_5911);
    for (WORD ch : {0, 6143})
        EXPECT_EQ(gpiport_input_owner(ch).physical_port, 6) << ch;
    for (WORD ch : {6144, 10239})
        EXPECT_EQ(gpiport_input_owner(ch).physical_port, 13) << ch;
    std::string text = out();
    size_t first = text.find("GPI ports setup finished ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("GPI ports setup finished ", first + 1), std::string::npos);
    EXPECT_EQ(gpi_board_default_calls("dio5911_inputs_setup"), 1);
    EXPECT_EQ(gpi_board_default_calls("qrrpp_inputs_setup"), 1);
    EXPECT_LT(dio5910_port_of(6), MAX_5910_PORT);
    EXPECT_TRUE(gpiport_setup_wait_until(0));
    // A later event starts the set-up again.
    gpiport_event(GPIPEVT_SD, FALSE, 6, 0, 0, SD_5910);
    EXPECT_TRUE(said_line(out(), "GpiConfig process restarted by event 4 "));
}

// A port list whose only port waits for its type (DG before DT, as a console sends them) posts
// itself again once; the walk that posted it never takes it up, so it neither fills the queue
// nor loses the list. The pass counts its branches in the counters the debug pages find by name.
TEST_F(Gpiport, PortListWaitingForItsTypeIsPostedAgainOnce) {
    gpi_bind();
    size_t size = 0;
    BYTE *counters = static_cast<BYTE *>(debug_counters_find("gpiport_debug_event", &size));
    ASSERT_EQ(counters, gpiport_debug_event);
    EXPECT_EQ(size, GPIPORT_DEBUG_EVENTS);
    EXPECT_EQ(debug_counters_find("dio5910_event", &size), dio5910_event);
    memset(gpiport_debug_event, 0, sizeof gpiport_debug_event);
    ASSERT_TRUE(gpi_record(gpiport_port_create, "060000"));
    ASSERT_TRUE(gpi_record(gpiport_device_type, "060000"));
    forget_output();
    configure_until_finished();
    EXPECT_FALSE(gpiport_configure());
    EXPECT_EQ(gpiport_ctrl[6].type, GPIPORTTYPE_5910);
    EXPECT_EQ(gpiport_event_pending(GPIPEVT_DG), 0);
    EXPECT_EQ(gpiport_input_owner(0).physical_port, 6);
    EXPECT_FALSE(said_line(out(), "queue full")) << out();
    EXPECT_EQ(gpiport_debug_event[21], 1) << "DG list posted again";
    EXPECT_EQ(gpiport_debug_event[20], 1) << "DG list complete";
    EXPECT_EQ(gpiport_debug_event[15], 1) << "all ports set up";
    EXPECT_EQ(gpiport_debug_event[18], 1) << "set-up finished";
    EXPECT_EQ(gpiport_debug_event[1], 1) << "call while finished";
}

TEST_F(Gpiport, EmptyListsLeaveTheBoardsToTheIdleTimer) {
    ASSERT_TRUE(gpi_record(gpiport_port_create, "0"));
    ASSERT_TRUE(gpi_record(gpiport_device_type, "0"));
    EXPECT_TRUE(gpiport_configure());
    EXPECT_FALSE(gpiport_setup_wait_until(0));
    set_tick(1000 + GPIPORT_IDLE_TIMEOUT + 10);
    EXPECT_TRUE(gpiport_configure());
    EXPECT_TRUE(gpiport_setup_wait_until(0));
    EXPECT_TRUE(gpiport_configure());
}

TEST_F(Gpiport, PortKindsOnlyMoveForward) {
    // DR model 32 first: the port stays a remote panel bus when DG names it.
    gpiport_event(GPIPEVT_DR, TRUE, 3, RM_QRRPP, 0, 0);
    ASSERT_TRUE(gpi_record(gpiport_port_create, "030000"));
    ASSERT_TRUE(gpi_record(gpiport_device_type, "060000"));
    gpiport_event(GPIPEVT_OC, TRUE, 6, 0, 1, RM_ENCOREA);
    configure_until_finished();
    EXPECT_EQ(gpiport_ctrl[3].type, GPIPORTTYPE_QRRPP);
    EXPECT_EQ(gpiport_ctrl[6].type, GPIPORTTYPE_OTHER);
}

// An event that cannot be applied is dropped after its time with a warning that names its kind,
// and the default 5911 port then owns channels 6144 on, so its reads reach the boards.
TEST_F(Gpiport, StaleEventsAreReportedAndTheDefault5911PortIsMapped) {
    gpi_board_hooks.dio5911_port_setup = [](WORD, BOOL) -> BOOL { return FALSE; };
    gpiport_event(GPIPEVT_SD, TRUE, 0, 0, 0x90000000, SD_5911DEV);
    use_moving_clock();
    EXPECT_TRUE(gpiport_configure());
    std::vector<std::string> r = reports();
    EXPECT_NE(std::find(r.begin(), r.end(), "WARNING GPIPORT: 1 unapplied SD event(s) dropped"),
              r.end());
    EXPECT_EQ(gpiport_ctrl[13].base_address, DIO5911_DEFAULT_BASE_ADDRESS);
    EXPECT_EQ(port_list_5911.put, 1);
    use_fake_clock();
    set_tick(100000000);
    for (int i = 0; i < 3; i++)
        gpiport_configure();
    set_tick(100000000 + GPIPORT_IDLE_TIMEOUT + 10);
    gpiport_configure();
    EXPECT_EQ(gpiport_input_owner(6144).physical_port, INDEX_5911_PORT);
}

// A 5911 board or output window that the driver refuses (a seventeenth board, a window past
// the port's last output) is asked for once: its event is done, and later passes neither ask
// again nor drop it as unapplied.
TEST_F(Gpiport, A5911SetUpTheDriverRefusesIsAskedForOnce) {
    static int boards, outputs;
    boards = outputs = 0;
    gpi_board_hooks.dio5911_port_setup = [](WORD, BOOL) -> BOOL { return TRUE; };
    gpi_board_hooks.dio5911_device_setup = [](SDVIDX, BOOL) -> BOOL {
        boards++;
        return FALSE;
    };
    gpi_board_hooks.dio5911_output_setup = [](SDVIDX) -> BOOL {
        outputs++;
        return FALSE;
    };
    ASSERT_TRUE(gpi_record(gpiport_port_create, "0D1800"));
    ASSERT_TRUE(gpi_record(gpiport_device_type, "0D0002"));
    gpiport_event(GPIPEVT_SD, TRUE, 0, 0, 0x90000000, SD_5911DEV);
    gpiport_event(GPIPEVT_SD, TRUE, 0, 0, 0x90000001, SD_5911GPO);
    use_moving_clock();
    configure_until_finished();
    EXPECT_EQ(gpiport_event_pending(GPIPEVT_SD), 0);
    for (int i = 0; i < 5; i++)
        gpiport_configure();
    EXPECT_EQ(boards, 1);
    EXPECT_EQ(outputs, 1);
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("unapplied"), std::string::npos) << r;
}

TEST_F(Gpiport, EventsNamingPortsOutsideTheTableAreRefused) {
    gpiport_event(GPIPEVT_DG, TRUE, 15, 0, 1, 0);
    gpiport_event(GPIPEVT_OC, TRUE, 20, 0, 1, RM_QRRPP);
    gpiport_event(9, TRUE, 0, 0, 0, 0);
    EXPECT_EQ(gpiport_event_pending(GPIPEVT_DG), 0);
    EXPECT_EQ(gpiport_event_pending(GPIPEVT_OC), 0);
    EXPECT_EQ(reports().size(), 3u);
}

TEST_F(Gpiport, ReadsAndDependencies) {
    tally_store_init();
    make_tally_devices();
    forget_output();
    EXPECT_FALSE(gpiport_input_read(10240, sdv(1), TOOBJ_UMD));
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE Value out of range"});
    EXPECT_TRUE(queued(10239, TIOBJ_GPI).empty());
    // No port owns channel 5: 0, and the dependency is kept.
    EXPECT_FALSE(gpiport_input_read(5, sdv(1), TOOBJ_UMD));
    EXPECT_EQ(queued(5, TIOBJ_GPI).size(), 1u);
    EXPECT_FALSE(gpiport_input_read(5, sdv(1), TOOBJ_UMD));
    EXPECT_EQ(queued(5, TIOBJ_GPI).size(), 1u);
    // Change flags across the end of the channels: two reports, only bits 0-1 possible.
    gpiport_ctrl[13] = {GPIPORTTYPE_5911, 0, GPI_NO_LPORT, 6144};
    gpiport_input_map();
    forget_output();
    EXPECT_EQ(gpiport_input_change_flag_read(10238, 4, 1, 0, sdv(1), TOOBJ_UMD) & ~uint64_t{3}, 0u);
    EXPECT_EQ(reports().size(), 2u);
    // After a shift the update list is empty and the former one is walked from its start.
    gpiport_gpi_input_tally_queue_shift(5);
    EXPECT_TRUE(queued(5, TIOBJ_GPI).empty());
    EXPECT_EQ(queued(5, TIOBJ_GPI, TQ_ITERATE).size(), 1u);
    MEMIDX next = 0;
    DWORD object = 0;
    BYTE type = 9;
    EXPECT_FALSE(gpiport_gpi_input_tally_iterate_next(7, NULL_QINDEX, &next, &object, &type));
    EXPECT_EQ(next, NULL_QINDEX);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(object, 0xFFFFFFFFu);
}

TEST_F(GpiportRecords, InputNames) {
    const std::string key = "0612";
    auto gn = [&](const std::string &name) {
        return gpi_record(gpiport_input_name_define, key + std::string(1, '\0') + name);
    };
    forget_output();
    EXPECT_EQ(gpi_run("GN" + key + std::string(1, '\0') + std::string(28, 'N')),
              CFG_OUTCOME::refused);
    EXPECT_EQ(reports(),
              std::vector<std::string>{"WARNING GN record \"0612\": refused, name longer "
                                       "than 27 characters"});
    EXPECT_TRUE(gn("Studio A"));
    EXPECT_TRUE(gn("Studio A"));
    EXPECT_EQ(stored_count(MSGTYPE_GN), 1u);
    EXPECT_TRUE(gn("Studio B"));
    EXPECT_EQ(stored_count(MSGTYPE_GN), 2u);
    EXPECT_EQ(gpiport_input_name_count(), 1);
    EXPECT_TRUE(gn(""));
    EXPECT_EQ(stored_count(MSGTYPE_GN), 2u);
    EXPECT_EQ(gpiport_input_name_count(), 0);
}

// A name the store has no room for is refused with a warning; the unit goes on.
TEST_F(GpiportRecords, InputNameWithoutRoomIsRefused) {
    gpiport_input_name_limit = 2;
    for (const char *address : {"1", "2"})
        EXPECT_TRUE(gpi_record(gpiport_input_name_define,
                               std::string("06") + address + std::string(1, '\0') + "In"));
    forget_output();
    EXPECT_EQ(gpi_run("GN063" + std::string(1, '\0') + "In"), CFG_OUTCOME::refused);
    EXPECT_EQ(reports(), std::vector<std::string>{
                             "WARNING GN record \"063\": refused, no room for another input name"});
    EXPECT_EQ(gpiport_input_name_count(), 2);
    EXPECT_EQ(stored_count(MSGTYPE_GN), 2u);
}

// A reader never sees the map half rebuilt: a channel owned in the old map and the new one
// reads as owned all the while.
TEST_F(Gpiport, ChannelMapRebuiltWhileRead) {
    gpiport_ctrl[6] = {GPIPORTTYPE_5910, 0, 6, 0};
    gpiport_ctrl[13] = {GPIPORTTYPE_5911, 0, GPI_NO_LPORT, 6144};
    gpiport_input_map();
    std::atomic<bool> stop{false};
    std::thread rebuild([&] {
        for (int i = 0; i < 3000 && !stop; i++)
            gpiport_input_map();
        stop = true;
    });
    size_t unowned = 0;
    while (!stop)
        for (WORD ch : {6000, 9000})
            unowned += gpiport_input_owner(ch).physical_port >= MAX_GPI_PORT;
    rebuild.join();
    EXPECT_EQ(unowned, 0u);
}

TEST_F(Gpiport, DefinedInputRegistry) {
    forget_output();
    gpiport_input_defined(6, 0, 10240, RM_DIO5910A, FALSE);
    std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("SOFTWARE GPI input out of range", 0), 0u) << r[0];
    gpiport_input_defined(6, 0, 12, RM_DIO5910A, FALSE);
    gpiport_input_defined(6, 0, 3, RM_DIO5910A, FALSE);
    gpiport_input_defined(7, 8, 12, RM_DIO5910V, TRUE);
    std::vector<WORD> walked;
    MEMIDX at = NULL_QINDEX;
    BOOL first = TRUE;
    WORD port, offset, channel, model;
    BOOL virt;
    while (gpiport_gpi_inputs_next(&port, &offset, &channel, &model, &virt, &at, &first))
        walked.push_back(channel);
    EXPECT_EQ(walked, (std::vector<WORD>{12, 3}));
}

} // namespace
} // namespace zeb_test
