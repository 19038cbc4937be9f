// The TM port on 10013: registrations, the message table (pings, records behind "ZMSG", router
// outputs, status queries), TM status devices bound to a client's slot, evaluated and
// reported, and the time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

#include "console/waqnet_env.h"
#include "console/zebtm.h"
#include "core/comled.h"
#include "exec/task.h"
#include "statdev/info.h"
#include "statdev/sdvqueue.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "tally/task.h"
#include "var/named.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class TmPort : public WaqNetEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        WaqNetEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ExpInit();
        exp_text_keywords_register();
        queueSDV_init();
        ASSERT_TRUE(SDRwait_init());
        ASSERT_TRUE(ZEBM_register(MSGTYPE_VC, recording_handler, nullptr)); // after the variables
        comm_devmodel_queries_register();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        before_init();
        TmPortInit();
        ASSERT_TRUE(wait_until([] { return listening(TMPORT_PORT); }));
    }
    // What a test has running when the port starts.
    virtual void before_init() {}
    void TearDown() override {
        TmPortStop();
        WaqNetEnv::TearDown();
    }
    // A client registered as number id; its slot serves it.
    std::unique_ptr<Client> registered(const char *id) {
        auto c = std::make_unique<Client>(TMPORT_PORT);
        EXPECT_TRUE(c->ok());
        c->send("ZZREG1"s + id + ETX);
        DWORD n = static_cast<DWORD>(std::stoul(id));
        EXPECT_TRUE(wait_until([n] {
            WORD s = TmPortClientSlot(n);
            return s < TMPORT_SLOTS && TmPortSlotLive(s);
        }));
        return c;
    }
    // A TM status device of client, its expression text.
    SDVIDX tm_device(const char *name, const char *key, DWORD client, const char *text) {
        SDVIDX d = make_device(name, key, SD_KOQ_ZEBTM, 0, 1, client);
        {
            statdev_lockw rec(d);
            strncpy(rec->text[0], text, STATDEV_TEXT_SIZE - 1);
        }
        return d;
    }
    void set_expression(SDVIDX d, const char *text) {
        statdev_lockw rec(d);
        strncpy(rec->text[0], text, STATDEV_TEXT_SIZE - 1);
    }
    static void setup(SDVIDX d) { ZebTmPortStatdevSetup(0, 0, 0, 0, 0, "", RM_ZEBTM, d, TRUE); }
    std::string report_of(SDVIDX d, const std::string &text) {
        char address[32] = {};
        EXPECT_GT(statdev_get_return_address(address, sizeof address, d), 0);
        return "SR"s + address + '\0' + text + '\0' + ETX;
    }
};

// Another link watched before the port starts: it holds the first handle.
class TmPortAfterALink : public TmPort {
protected:
    COMLEDH other = NULL_COMLED_HANDLE;
    void before_init() override { other = comled_register3(RM_ZEBNODE, 0, 10000, 0, 0, "OTHER"); }
};

} // namespace

// The port's start clears its slots without giving back a link it never registered: the link
// that holds handle 0 stays watched.
TEST_F(TmPortAfterALink, StartLeavesOtherLinksWatched) {
    ASSERT_EQ(other, 0);
    EXPECT_NE(comled_get_runmode(other), 255);
}

TEST_F(TmPort, RegistrationNeedsADigitNumberAndIsNotHeldUpBySilentOrCrowdedConnections) {
    // A silent connection first: the registration behind it goes through at once.
    Client silent(TMPORT_PORT);
    ASSERT_TRUE(silent.ok());
    // The registration and a record in one write: the record is applied.
    Client five(TMPORT_PORT);
    five.send("ZZREG15" + ETX + VC_RECORD + ETX);
    ASSERT_TRUE(wait_until([] { return records_seen().size() == 1; }));
    EXPECT_EQ(records_seen()[0].body, VC_RECORD.substr(2));
    EXPECT_LT(TmPortClientSlot(5), TMPORT_SLOTS);
    EXPECT_EQ(five.read(1, 200), ""); // no reply to a registration

    for (const char *bad : {"0", "5A", "", "1234567890", "-1"}) {
        Client c(TMPORT_PORT);
        c.send("ZZREG1"s + bad + ETX);
        EXPECT_TRUE(c.closed()) << bad;
    }
    EXPECT_TRUE(said("TmPort: bad client number, connection closed"));
    EXPECT_EQ(TmPortClientSlot(67), TMPORT_SLOTS); // "5A" is no client 5 * 10 + ('A' - '0')

    // 16 slots: 15 more clients fit, the 17th is closed.
    std::vector<std::unique_ptr<Client>> more;
    for (int id = 100; id < 115; id++)
        more.push_back(registered(std::to_string(id).c_str()));
    Client seventeenth(TMPORT_PORT);
    seventeenth.send("ZZREG1999" + ETX);
    EXPECT_TRUE(seventeenth.closed());
    EXPECT_TRUE(said("TmPort: Out of sockets"));
}

TEST_F(TmPort, MessagesOfARegisteredClient) {
    auto c = registered("5");
    struct {
        std::string message, reply;
    } pings[] = {{"ZPING1", "ZPING" + ETX}, {"ZPINGx", "ZPING" + ETX}, {"ZPING0", ""}};
    for (const auto &p : pings) {
        c->send(p.message + ETX);
        c->send("ZPING1" + ETX); // a marker: nothing else came before it
        EXPECT_EQ(c->read(p.reply.size() + 6), p.reply + "ZPING" + ETX) << p.message;
    }

    // With the port's debug output on, a byte that cannot be printed is shown, never reported.
    debug_flag[EXTPORT_DEBUG_FLAG] = TRUE;
    c->send("ZPING\x01"s + ETX);
    EXPECT_EQ(c->read(6), "ZPING" + ETX);
    debug_flag[EXTPORT_DEBUG_FLAG] = FALSE;
    EXPECT_TRUE(said("ZPING<01>"));
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("SOFTWARE"), std::string::npos) << r;

    // A record behind "ZMSG": stored (source 8) only with option bit 0, its own length handed on.
    struct {
        std::string prefix;
        WORD source;
    } records[] = {{"ZMSG0001", MSRC_ZEBTM_PERM},
                   {"ZMSG0000", MSRC_ZEBTM_TEMP},
                   {"ZMSG00x1", MSRC_ZEBTM_TEMP},
                   {"", MSRC_ZEBTM_TEMP}};
    for (size_t i = 0; i < std::size(records); i++) {
        c->send(records[i].prefix + VC_RECORD + ETX);
        ASSERT_TRUE(wait_until([i] { return records_seen().size() == i + 1; }));
        RECORDED r = records_seen()[i];
        EXPECT_EQ(r.body, VC_RECORD.substr(2)) << records[i].prefix;
        EXPECT_EQ(r.source, records[i].source) << records[i].prefix;
    }

    // Router outputs: set, query, and a count beyond the names present refused.
    MEMIDX vr = router("VR");
    input(vr, "IN1");
    input(vr, "IN2");
    output(vr, "OUT1");
    const std::string zrxd_in2 = "ZRXD001VR\0OUT1\0IN2\0"s + ETX;
    c->send("ZCXD001VR\0OUT1\0IN2\0"s + ETX);
    EXPECT_EQ(c->read(zrxd_in2.size()), zrxd_in2);
    c->send("ZQXD000VR\0OUT1\0"s + ETX);
    EXPECT_EQ(c->read(zrxd_in2.size()), zrxd_in2);
    c->send("ZCXD005VR\0OUT1\0IN1\0"s + ETX);
    c->send("ZPING1" + ETX);
    EXPECT_EQ(c->read(6), "ZPING" + ETX);
    EXPECT_TRUE(said("names fewer inputs than its count"));
    c->send("ZQXD000VR\0OUT1\0"s + ETX);
    EXPECT_EQ(c->read(zrxd_in2.size()), zrxd_in2); // unchanged

    // Over 1000 bytes without ETX, then a record: the record is applied.
    size_t before = records_seen().size();
    c->send(std::string(1200, 'x') + ETX + VC_RECORD + ETX);
    EXPECT_TRUE(wait_until([before] { return records_seen().size() == before + 1; }));
    EXPECT_TRUE(said("tcpip buffer overrun"));
}

TEST_F(TmPort, DevicesAreReportedToTheirClientOnlyAndUnboundAtOnce) {
    auto five = registered("5");
    auto six = registered("6");
    SDVIDX cam = tm_device("TMCAM", "5CAM", 5, "LIVE");
    SDVIDX empty = tm_device("TMEMPTY", "5EMP", 5, "");
    setup(cam);
    setup(empty);
    EXPECT_EQ(TmPortBoundCount(TmPortClientSlot(5)), 2);

    five->send("SQ5CAM" + ETX);
    EXPECT_EQ(message(*five), report_of(cam, "LIVE"));
    five->send("SQ5EMP" + ETX);
    EXPECT_EQ(message(*five), report_of(empty, ""));

    // A full evaluation: a changed result reaches client 5 only, an unchanged one nothing.
    set_expression(cam, "NEXT");
    TmPortStatdevChangeFnc(0, EXP_STATDEV, 0);
    EXPECT_EQ(message(*five), report_of(cam, "NEXT"));
    EXPECT_EQ(message(*five, 300), "");
    EXPECT_EQ(message(*six, 300), "");

    // A device set up before its client registers is bound by the registration and answers
    // the first query; a deregistration frees the slot of it, and the next registration binds
    // it again. Setting a bound device up again binds it once.
    SDVIDX later = tm_device("TMLATER", "7CAM", 7, "L");
    setup(later);
    {
        auto seven = registered("7");
        WORD freed = TmPortClientSlot(7);
        EXPECT_EQ(TmPortBoundCount(freed), 1);
        seven->send("SQ7CAM" + ETX);
        EXPECT_EQ(message(*seven), report_of(later, "L"));
        seven->send("ZZREG0" + ETX);
        ASSERT_TRUE(wait_until([] { return TmPortClientSlot(7) == TMPORT_SLOTS; }));
        auto eight = registered("8");
        EXPECT_EQ(TmPortClientSlot(8), freed);
        EXPECT_EQ(TmPortBoundCount(freed), 0);
    }
    auto seven = registered("7");
    EXPECT_EQ(TmPortBoundCount(TmPortClientSlot(7)), 1);
    setup(later);
    EXPECT_EQ(TmPortBoundCount(TmPortClientSlot(7)), 1);
    seven->send("SQ7CAM" + ETX);
    EXPECT_EQ(message(*seven), report_of(later, "L"));
    EXPECT_EQ(message(*seven, 300), "");

    // Removal while the slot is not live unbinds at once; a second removal does nothing.
    five.reset();
    WORD slot = TmPortClientSlot(5);
    ASSERT_TRUE(wait_until([slot] { return !TmPortSlotLive(slot); }));
    TmPortStatdevRemove(0, cam, FALSE);
    EXPECT_EQ(TmPortBoundCount(slot), 1);
    TmPortStatdevRemove(0, cam, FALSE);
    EXPECT_EQ(TmPortBoundCount(slot), 1);
    WORD valid = 0;
    EXPECT_EQ(statdev_info_get(cam, TMW_VALID, &valid), 0xFFFF);
}

// A TM client holds tally evaluation while it sends a batch of changes and releases it after.
TEST_F(TmPort, TallyEvaluationIsHeldAndReleased) {
    ASSERT_TRUE(tally_task_init());
    tally_holdoff_time = 600000;
    tally_task_running = TRUE;
    auto c = registered("5");
    c->send("ZCMD:TLY0" + ETX + "ZPING1" + ETX);
    ASSERT_EQ(c->read(6), "ZPING" + ETX);
    tally_calc_post();
    EXPECT_EQ(tcb[tally_task_no].message_count, 1u);
    tally_task_loop_once(-1); // held: the task takes nothing
    EXPECT_EQ(tcb[tally_task_no].message_count, 1u);
    c->send("ZCMD:TLY1" + ETX + "ZPING1" + ETX);
    ASSERT_EQ(c->read(6), "ZPING" + ETX);
    EXPECT_EQ(tally_message_event[EXECMSG_EVALUATE_NONSTATIC], 2u); // one more posted
    tally_task_loop_once(-1);                                       // released: taken now
    EXPECT_EQ(tcb[tally_task_no].message_count, 0u);
    tally_task_running = FALSE;
}

TEST_F(TmPort, SilenceClosesTheConnectionAndTheClientKeepsItsSlot) {
    auto c = registered("5");
    WORD slot = TmPortClientSlot(5);
    advance(TMPORT_RX_TIMEOUT_MS - 100);
    EXPECT_FALSE(c->closed(300));
    advance(200);
    EXPECT_TRUE(c->closed());
    auto again = registered("5");
    EXPECT_EQ(TmPortClientSlot(5), slot);
}

// Status devices made, bound, reported and deleted over and over while their reports flow to a
// console on 10015 and a TM client: no crash, no report of a freed device's slot kept, and both
// connections still serve a new device afterwards.
TEST_F(TmPort, StressDevicesDeletedAndRemadeWhileReportsFlow) {
    waqnet_server_setup2(1);
    ASSERT_TRUE(wait_until([] { return listening(10015); }));
    Client vexo(10015);
    ASSERT_TRUE(vexo.ok());
    vexo.send("ZCONSOL1" + ETX); // the countdown then runs: the clock stands still
    auto tm = registered("5");
    WORD slot = TmPortClientSlot(5);

    std::atomic<bool> churning{true};
    std::atomic<size_t> vexo_bytes{0}, tm_bytes{0};
    auto drain = [&](const Client &c, std::atomic<size_t> &bytes) {
        while (churning)
            bytes += c.read(4096, 50).size();
    };
    std::thread vexo_reader(drain, std::cref(vexo), std::ref(vexo_bytes));
    std::thread tm_reader(drain, std::cref(*tm), std::ref(tm_bytes));

    // Eight devices live at a time: each round makes one and deletes the oldest; every 25
    // rounds the test waits (boundedly) until reports have reached both clients.
    SDVIDX port = sdvalloc_port_create("TMSTRESS", RM_ZEBTM, 0, 16, TRUE);
    ASSERT_NE(port, NULL_SDVIDX);
    std::deque<SDVIDX> live;
    auto remove_oldest = [&] {
        TmPortStatdevRemove(0, live.front(), TRUE);
        saddr_delete_by_index(live.front());
        sname_delete_by_index(live.front());
        ASSERT_TRUE(sdvalloc_device_delete(live.front()));
        live.pop_front();
    };
    for (int round = 0; round < 300; round++) {
        SDVIDX d = sdvalloc_device_create(port);
        ASSERT_NE(d, NULL_SDVIDX) << round;
        statdev_clear(d);
        {
            statdev_lockw rec(d);
            ASSERT_TRUE(rec);
            rec->type = SD_KOQ_ZEBTM;
            rec->model = RM_ZEBTM;
            rec->interface_no = 0;
            rec->ipaddress = 5;
            rec->size = 16;
            snprintf(rec->text[0], STATDEV_TEXT_SIZE, "R%d", round);
            snprintf(rec->text[1], STATDEV_TEXT_SIZE, "T%d", round);
        }
        std::string name = "ST" + std::to_string(round);
        ASSERT_TRUE(saddr_insert(("5S" + std::to_string(round)).c_str(), d));
        ASSERT_TRUE(sname_insert(name.c_str(), d));
        setup(d);
        live.push_back(d);
        for (SDVIDX each : live)
            waqnet_sdr_update_request(each);
        TmPortStatdevChangeFnc(0, EXP_STATDEV, 0);
        if (live.size() > 8)
            remove_oldest();
        if (round % 25 == 24) {
            size_t v = vexo_bytes, t = tm_bytes;
            wait_until([&] { return vexo_bytes > v && tm_bytes > t; }, 2000);
        }
    }
    while (!live.empty())
        remove_oldest();
    EXPECT_GT(vexo_bytes.load(), 0u);
    EXPECT_GT(tm_bytes.load(), 0u);
    EXPECT_EQ(TmPortBoundCount(slot), 0);
    churning = false;
    vexo_reader.join();
    tm_reader.join();

    // Both connections still serve.
    SDVIDX last = tm_device("TMLAST", "5LAST", 5, "END");
    setup(last);
    tm->send("SQ5LAST" + ETX);
    EXPECT_EQ(message(*tm), report_of(last, "END"));
    set_text(last, "END");
    waqnet_sdr_update_request(last);
    std::string got;
    EXPECT_TRUE(wait_until([&] {
        got += vexo.read(4096, 50);
        return got.find("TMLAST") != std::string::npos;
    })) << got.size();
}
