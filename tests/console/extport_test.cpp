// The external interface port on its fixed loopback ports: polls and version answers, escapes
// both ways (also split across TCP segments), overlong messages, records applied or executed as
// console records, registration and slots, the silence time-out on the test clock, and the
// time and date reports after the next block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/extport_env.h"
#include "console/reports.h"
#include "exec/task.h"
#include "tally/task.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// A "VC" record body as the recording handler gets it.
const std::string VC_BODY = "NAME\0value\0"s;
const std::string VC = "VC" + VC_BODY;

} // namespace

TEST_F(ExtPortEnv, PollsAndVersionAreAnswered) {
    start();
    Client c(10002);
    ASSERT_TRUE(c.ok());
    // "ZPING0" and "ZPING" with anything else get nothing: the first answer is the "ZPING1" one.
    c.send("ZPING0" + ETX + "ZPING" + ETX + "ZPING1" + ETX);
    EXPECT_EQ(c.read(6), "ZPING" + ETX);
    c.send("ZCONV:123;5" + ETX);
    EXPECT_EQ(c.read(15), "ZZEBV:102;3000" + ETX);
    EXPECT_EQ(ZB2200_console2_message_version, 123);
    EXPECT_EQ(ZB2200_console2_message_capability, 5u);
}

TEST_F(ExtPortEnv, EscapesAreDecodedAcrossSegmentsAndEncodedOnSending) {
    start();
    Client c(10002);
    ASSERT_TRUE(c.ok());
    // The escape of byte 3 split after the backslash, then after its first digit.
    c.send("VCA\\");
    usleep(50000);
    c.send("0");
    usleep(50000);
    c.send("3B\0v\0"s + ETX);
    ASSERT_TRUE(wait_until([] { return records_seen().size() == 1; }));
    EXPECT_EQ(records_seen()[0].body, "A\x03"
                                      "B\0v\0"s);

    ASSERT_TRUE(slot_serving(0));
    const BYTE out[] = {'a', 0x85, '\\', 0x03};
    EXPECT_EQ(ExtPortSendMessage(slot(0).socket, out, sizeof out, 1000), COMERR_OK);
    EXPECT_EQ(c.read(8), "a\\85\\5C\x03");
    // Anything up to the receiving side's limit goes out; beyond it nothing, reported.
    std::string high(EXTPORT_MESSAGE_SIZE, '\x90');
    EXPECT_EQ(ExtPortSendMessage(slot(0).socket, reinterpret_cast<const BYTE *>(high.data()),
                                 EXTPORT_MESSAGE_SIZE, 1000),
              COMERR_OK);
    EXPECT_EQ(c.read(3 * EXTPORT_MESSAGE_SIZE).size(), 3u * EXTPORT_MESSAGE_SIZE);
    EXPECT_EQ(ExtPortSendMessage(slot(0).socket, reinterpret_cast<const BYTE *>(high.data()),
                                 EXTPORT_MESSAGE_SIZE + 1, 1000),
              COMERR_BUFFER);
}

TEST_F(ExtPortEnv, AnOverlongMessageIsDroppedUpToItsEndAndTheNextIsApplied) {
    start();
    Client c(10002);
    ASSERT_TRUE(c.ok());
    std::string out = output_of([&] {
        c.send(std::string(1200, 'x') + ETX + VC + ETX);
        ASSERT_TRUE(wait_until([] { return records_seen().size() == 1; }));
    });
    EXPECT_NE(out.find("tcpip buffer overrun"), std::string::npos) << out;
    EXPECT_EQ(records_seen()[0].body, VC_BODY);
}

// Three-letter codes are found whole, never through a two-letter start they share.
TEST_F(ExtPortEnv, ThreeLetterCodesWinOverTwoLetterOnes) {
    ZEBM_CREATE pri = [](char *body, WORD *, WORD content_length, WORD source, WORD) -> BOOL {
        std::lock_guard<std::mutex> hold(recorded_lock);
        recorded.push_back({"PRI:" + std::string(body, content_length), source, false});
        return TRUE;
    };
    ASSERT_TRUE(ZEBM_register(MSGTYPE_PRI, pri, nullptr));
    ASSERT_TRUE(ZEBM_register(MSGTYPE_PRO, recording_handler, nullptr));
    start();
    Client c(10002);
    ASSERT_TRUE(c.ok());
    c.send("PROx\0"s + ETX + "PRIy\0"s + ETX);
    ASSERT_TRUE(wait_until([] { return records_seen().size() == 2; }));
    EXPECT_EQ(records_seen()[0].body, "x\0"s);
    EXPECT_EQ(records_seen()[1].body, "PRI:y\0"s);
}

// Where a record comes in decides its source and whether its handler may store it.
TEST_F(ExtPortEnv, RecordsAreAppliedOrExecutedAsConsoleRecords) {
    struct {
        uint16_t port;
        bool save;
        WORD source;
        bool length_word;
    } cases[] = {
        {10002, false, MSRC_EXTERNAL, false},
        {10002, true, MSRC_CONSOLE, true},
        {10014, false, MSRC_CONSOLE, true},
    };
    start();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.port);
        ExtPortCfgSave = k.save;
        recorded.clear();
        Client c(k.port);
        ASSERT_TRUE(c.ok());
        // On the console port the record follows the registration in the same write.
        c.send((k.port == EXTPORT_CONSOLE_PORT ? "ZZREG17" + ETX : "") + VC + ETX);
        ASSERT_TRUE(wait_until([] { return records_seen().size() == 1; }));
        RECORDED r = records_seen()[0];
        EXPECT_EQ(r.body, VC_BODY);
        EXPECT_EQ(r.source, k.source);
        EXPECT_EQ(r.length_word, k.length_word);
    }
    ExtPortCfgSave = FALSE;
}

TEST_F(ExtPortEnv, RegistrationsTakeAndFreeSlots) {
    start();
    // A silent connection does not hold up another client's registration.
    Client silent(EXTPORT_CONSOLE_PORT);
    ASSERT_TRUE(silent.ok());
    Client first(EXTPORT_CONSOLE_PORT);
    register_as(first, "7");
    first.send("ZPING1" + ETX);
    EXPECT_EQ(first.read(6, 2000), "ZPING" + ETX);
    EXPECT_EQ(slot(0).ClientID, 7u);

    // A second client 7 takes the same slot; the first connection is closed.
    Client second(EXTPORT_CONSOLE_PORT);
    register_as(second, "7");
    second.send("ZPING1" + ETX);
    EXPECT_EQ(second.read(6, 2000), "ZPING" + ETX);
    EXPECT_TRUE(first.closed());
    EXPECT_EQ(slot(1).ClientID, 0u);

    // Client 0 and anything but a registration close the connection.
    for (const std::string &m : {"ZZREG10"s, "ZZREG1"s, "HELLO"s}) {
        Client c(EXTPORT_CONSOLE_PORT);
        c.send(m + ETX);
        EXPECT_TRUE(c.closed()) << m;
    }

    // "ZZREG0" frees the slot and closes.
    Client leaving(EXTPORT_CONSOLE_PORT);
    leaving.send("ZZREG07" + ETX);
    EXPECT_TRUE(leaving.closed());
    EXPECT_TRUE(wait_until([] { return slot(0).ClientID == 0; }));
}

// A client that connects again and again in quick succession, each connection registering and
// sending its records at once, loses none of them: every connection is read before the next
// takes its place.
TEST_F(ExtPortEnv, AClientConnectingAgainAtOnceLosesNoRecord) {
    start();
    constexpr int CONNECTIONS = 4; // the slot holds this many in turn
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < CONNECTIONS; i++) {
        clients.push_back(std::make_unique<Client>(EXTPORT_CONSOLE_PORT));
        ASSERT_TRUE(clients.back()->ok());
        clients.back()->send("ZZREG17" + ETX + VC + ETX + VC + ETX);
    }
    EXPECT_TRUE(wait_until([] { return records_seen().size() == 2 * CONNECTIONS; }))
        << records_seen().size();
    // The last connection is the client's.
    clients.back()->send("ZPING1" + ETX);
    EXPECT_EQ(clients.back()->read(6, 2000), "ZPING" + ETX);
}

// Registrations read in one pass are handed over in the order their connections came, whatever
// place each waited in: here the newer connection waits in the place an earlier one left, ahead
// of the older one's, and both registrations are read together.
TEST_F(ExtPortEnv, AClientKeepsItsNewestConnectionWhateverPlaceItWaitedIn) {
    start();
    auto taken_reaches = [](DWORD n) {
        return wait_until([n] { return ExtPortRegistrationBytesTaken() >= n; });
    };
    DWORD taken = ExtPortRegistrationBytesTaken();
    Client leaving(EXTPORT_CONSOLE_PORT), older(EXTPORT_CONSOLE_PORT);
    leaving.send("Z");
    ASSERT_TRUE(taken_reaches(taken += 1));
    older.send("ZZREG1");
    ASSERT_TRUE(taken_reaches(taken += 6));
    leaving.send("X" + ETX); // not a registration: closed, its place free
    ASSERT_TRUE(leaving.closed());
    Client newer(EXTPORT_CONSOLE_PORT);
    newer.send("ZZREG1");
    ASSERT_TRUE(taken_reaches(taken += 6));
    // Another client's registration holds the registration task at the slot table's lock
    // while both registrations come, so that its next pass reads them together.
    Client other(EXTPORT_CONSOLE_PORT);
    extport_lock();
    other.send("ZZREG199" + ETX);
    bool other_read = taken_reaches(taken += 9);
    older.send("7" + ETX + VC + ETX);
    newer.send("7" + ETX + VC + ETX);
    extport_unlock();
    ASSERT_TRUE(other_read);
    EXPECT_TRUE(wait_until([] { return records_seen().size() == 2; })) << records_seen().size();
    newer.send("ZPING1" + ETX);
    EXPECT_EQ(newer.read(6), "ZPING" + ETX);
    EXPECT_TRUE(older.closed());
}

// Sixteen connections that hold the places for registrations and never register do not keep a
// client out: the one idle longest gives way, not one that is on its way to registering.
TEST_F(ExtPortEnv, ARegistrationGetsInPastSixteenSilentConnections) {
    start();
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 16; i++) {
        silent.push_back(std::make_unique<Client>(EXTPORT_CONSOLE_PORT));
        ASSERT_TRUE(silent.back()->ok()) << i;
    }
    // Accepted in order: once the last has been read from, all sixteen wait.
    silent.back()->send("Z");
    ASSERT_TRUE(wait_until([&] { return silent.back()->all_read(); }));
    set_tick(1000 + 5000);
    // The registration task must have taken the bytes (not only the port layer read them)
    // before the late client comes: they are what makes the first connection the active one.
    DWORD taken = ExtPortRegistrationBytesTaken();
    silent.front()->send("ZZREG1");
    ASSERT_TRUE(wait_until([&] { return ExtPortRegistrationBytesTaken() >= taken + 6; }));

    Client late(EXTPORT_CONSOLE_PORT);
    register_as(late, "2");
    late.send("ZPING1" + ETX);
    EXPECT_EQ(late.read(6), "ZPING" + ETX);
    EXPECT_TRUE(silent[1]->closed()); // idle since its acceptance, the earliest of those
    EXPECT_FALSE(silent[2]->closed(200));
    // The one that had begun its registration finishes it.
    silent.front()->send("3" + ETX + "ZPING1" + ETX);
    EXPECT_EQ(silent.front()->read(6), "ZPING" + ETX);
}

TEST_F(ExtPortEnv, OpenSlotsRunOutAtTheSeventeenth) {
    start();
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < EXTPORT_SLOTS; i++) {
        open.push_back(std::make_unique<Client>(10012));
        open.back()->send("ZZOPEN" + ETX);
        ASSERT_EQ(open.back()->read(10, 2000), "ZZERROR0\0\x03"s) << i;
    }
    Client extra(10012);
    extra.send("ZZOPEN" + ETX);
    EXPECT_EQ(extra.read(10, 2000), "ZZERROR1\0\x03"s);
    // Closed a second later on the unit's clock.
    EXPECT_FALSE(extra.closed(300));
    set_tick(1000 + 1100);
    EXPECT_TRUE(extra.closed());
}

TEST_F(ExtPortEnv, SilenceClosesTheConnectionUnlessHeldOpen) {
    start();
    auto no_slot_serving = [] {
        for (WORD s = 0; s < EXTPORT_SLOTS; s++)
            if (slot(s).socket != 0xFFFF)
                return false;
        return true;
    };
    for (BOOL hold : {TRUE, FALSE}) {
        SCOPED_TRACE(hold);
        // Changed as the arguments file sets it: while no receive task serves a connection.
        ASSERT_TRUE(wait_until(no_slot_serving));
        ExtPortHoldOpen = hold;
        uint64_t now = 10000 + (hold ? 0 : 100000);
        set_tick(now);
        Client c(10003);
        c.send("ZPING1" + ETX);
        ASSERT_EQ(c.read(6), "ZPING" + ETX);
        set_tick(now + 29000);
        EXPECT_FALSE(c.closed(500));
        set_tick(now + 31000);
        EXPECT_EQ(c.closed(1500), !hold);
    }
    ASSERT_TRUE(wait_until(no_slot_serving));
    ExtPortHoldOpen = FALSE;
    // A registering connection whose first message began "WE" is closed when its wait ends.
    set_tick(300000);
    Client web(EXTPORT_CONSOLE_PORT);
    web.send("WEB" + ETX);
    EXPECT_FALSE(web.closed(500));
    set_tick(300000 + 31000);
    EXPECT_TRUE(web.closed());
}

TEST_F(ExtPortEnv, TimeAndDateReportsFollowTheNextBlock) {
    start();
    Client c(10006);
    c.send("ZPING0" + ETX);
    ASSERT_TRUE(slot_serving(2));
    ExtPortRequestTimeReport();
    ExtPortRequestDateReport();
    c.send("ZPING0" + ETX);
    std::string got = c.read(15 + 13);
    ASSERT_EQ(got.size(), 28u) << got;
    EXPECT_EQ(got.substr(0, 4), "TR01");
    EXPECT_EQ(got.substr(12, 3), "29" + ETX);
    EXPECT_EQ(got.substr(15, 3), "YR0");
    EXPECT_EQ(got.back(), '\x03');
    // Asked once, answered once.
    c.send("ZPING1" + ETX);
    EXPECT_EQ(c.read(6), "ZPING" + ETX);
}

// Router output records and set-up packets go to their owners; while "D - CON2 no proc" is on,
// records and set-up packets are not processed, router output records still are.
TEST_F(ExtPortEnv, OutputRecordsAndSetupPacketsReachTheirOwners) {
    start();
    struct {
        BOOL no_process;
        bool record, setup;
    } cases[] = {{FALSE, true, true}, {TRUE, false, false}};
    debug_flag[11] = TRUE;  // "B - Inter-ZEB traffic": the record parser's lines
    debug_flag[105] = TRUE; // "9 - Debug cfgFolders": the set-up dispatcher's line
    // A set-up header of no known function: the dispatcher only traces it.
    const std::string setup_packet = "QRUDP001"s + std::string(16, '\0');
    for (const auto &k : cases) {
        SCOPED_TRACE(k.no_process);
        debug_flag[EXTPORT_NO_PROCESS_FLAG] = k.no_process;
        recorded.clear();
        Client c(10007);
        std::string out = output_of([&] {
            c.send("DO001VID\0MON1\0CAM1\0"s + ETX + setup_packet + ETX + VC_RECORD + ETX +
                   "ZPING1" + ETX);
            EXPECT_EQ(c.read(6), "ZPING" + ETX);
        });
        // The port never makes a router a record names.
        EXPECT_NE(out.find("rdevice_rx_process router VID not found"), std::string::npos) << out;
        EXPECT_EQ(out.find("SetupZEB: fnc=0 mcl=0 len=0") != std::string::npos, k.setup) << out;
        EXPECT_EQ(records_seen().size(), k.record ? 1u : 0u);
    }
    debug_flag[EXTPORT_NO_PROCESS_FLAG] = FALSE;
    debug_flag[105] = FALSE;
    debug_flag[11] = FALSE;
}

// "ZCMD:TLY0" holds tally evaluation: a posted calculation waits; "ZCMD:TLY1" ends the hold at
// once and posts one more.
TEST_F(ExtPortEnv, TallyEvaluationIsHeldAndReleased) {
    ASSERT_TRUE(tally_task_init());
    tally_holdoff_time = 600000;
    tally_task_running = TRUE;
    start();
    Client c(10003);
    ASSERT_TRUE(c.ok());
    c.send("ZCMD:TLY0" + ETX + "ZPING1" + ETX);
    ASSERT_EQ(c.read(6), "ZPING" + ETX);
    tally_calc_post();
    EXPECT_EQ(tcb[tally_task_no].message_count, 1u);
    tally_task_loop_once(-1); // held: the task takes nothing
    EXPECT_EQ(tcb[tally_task_no].message_count, 1u);
    c.send("ZCMD:TLY1" + ETX + "ZPING1" + ETX);
    ASSERT_EQ(c.read(6), "ZPING" + ETX);
    EXPECT_EQ(tally_message_event[EXECMSG_EVALUATE_NONSTATIC], 2u); // one more posted
    tally_task_loop_once(-1);                                       // released: taken now
    EXPECT_EQ(tcb[tally_task_no].message_count, 0u);
    tally_task_running = FALSE;
}
