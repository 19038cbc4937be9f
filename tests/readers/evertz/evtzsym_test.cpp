// The Symphony reader against a Symphony end on port 23 of loopback addresses of the test's own:
// the polls and their cadence, replies, notifications and errors, takes and their names, the
// reply time-out with its change-over, the link monitor, routers beyond the slots; the message
// reader in-process. Also the Ember+ row, which opens and sends nothing.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "readers/routers/bmvhe_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

const std::string ETX = "\x03";

class Symphony : public VideohubEnv {
protected:
    WORD model() const override { return RM_EVTZSYM; }
    // A Symphony end from a map of destination to source: DI is answered OK with the source,
    // RT with OK and then the notification of the new source.
    std::function<std::string(const std::string &)>
    router_end(std::map<std::string, std::string> &map) {
        return [&map](const std::string &m) -> std::string {
            char dst[128] = "", src[128] = "";
            if (sscanf(m.c_str(), "DI() { dst = \"%127[^\"]\" }", dst) == 1)
                return "OK() { dst = \"" + std::string(dst) + "\" src = \"" + map[dst] + "\" }" +
                       ETX;
            if (sscanf(m.c_str(), "RT() { dst = \"%127[^\"]\" src = \"%127[^\"]\" }", dst, src) ==
                2) {
                map[dst] = src;
                return "OK() {}" + ETX + "NT() { dst = \"" + dst + "\" src = \"" + src + "\" }" +
                       ETX;
            }
            return "";
        };
    }
    int connect(SymphonyListeners &s, const std::string &format = "") {
        EXPECT_GE(s.main_fd, 0);
        EXPECT_TRUE(setup(vid_, s.main_address, s.backup_address, format));
        return take_connection(s.main_fd);
    }
};

// The message reader alone, on a slot bound to VID without a task.
class SymphonyParser : public Symphony {
protected:
    EVTZSYM_PORT *bind() {
        EVTZSYM_PORT *p = &evtzsym_port_ctrl[0];
        p->link.router_index = vid_;
        router_info_set(vid_, EVTZSYM_RINFO_PORT, 1);
        return p;
    }
    void TearDown() override {
        router_info_set(vid_, EVTZSYM_RINFO_PORT, 0);
        Symphony::TearDown();
    }
    static void feed(EVTZSYM_PORT *p, const std::string &bytes) {
        size_t at = 0;
        for (int rounds = 0; rounds < 100000; rounds++) {
            at += tcplink_ring_store(&p->link, reinterpret_cast<const BYTE *>(bytes.data()) + at,
                                     static_cast<WORD>(std::min<size_t>(bytes.size() - at, 100)));
            DWORD bits = tcplink_examine(&p->link, __LINE__);
            if (at >= bytes.size() && !(bits & TCPLINK_RX_REMAINING))
                break;
        }
    }
};

class Emberp : public VideohubEnv {
protected:
    WORD model() const override { return RM_EMBERP; }
};

// Each output is asked for as it is created, exactly DI with its name and nothing after it; then
// one output a second in turn, each after the reply to the one before.
TEST_F(Symphony, OutputsArePolledAsCreatedThenOneASecondInTurn) {
    SymphonyListeners s;
    ASSERT_TRUE(setup(vid_, s.main_address, 0, ""));
    out("MON1");
    out("VT1");
    int fd = take_connection(s.main_fd);
    ASSERT_GE(fd, 0);
    std::map<std::string, std::string> map = {{"MON1", "CAM 1"}, {"VT1", "CAM 2"}};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> polls = converse(
        fd, "}", router_end(map), [](const std::vector<std::string> &m) { return m.size() >= 5; });
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    ASSERT_EQ(polls.size(), 5u);
    EXPECT_EQ(polls[0], "DI() { dst = \"MON1\" }");
    EXPECT_EQ(polls[1], "DI() { dst = \"VT1\" }");
    EXPECT_NE(polls[2], polls[3]);
    EXPECT_NE(polls[3], polls[4]);
    EXPECT_GE(spent, 2700); // three refresh polls a second apart
    EXPECT_EQ(carries("MON1"), "CAM 1");
    EXPECT_EQ(carries("VT1"), "CAM 2");
    EXPECT_EQ(pending_, ""); // no line end, nothing else
    EXPECT_FALSE(said("QTZE task reset"));
}

// A take sends RT with both names whole, even of 40 and 60 characters; its OK only acknowledges
// it, the notification after it sets the crosspoint.
TEST_F(Symphony, TakesSendBothNamesWhole) {
    SymphonyListeners s;
    const std::string long_out(40, 'D'), long_in(60, 'S');
    int fd = connect(s);
    ASSERT_GE(fd, 0);
    out("VT1");
    out(long_out);
    in("CAM 2");
    in(long_in);
    std::map<std::string, std::string> map = {{"VT1", "CAM 1"}, {long_out, "CAM 1"}};
    auto answer = router_end(map);
    converse(fd, "}", answer, [](const std::vector<std::string> &m) { return m.size() >= 3; });
    ASSERT_TRUE(router_control_setup("VID", "VT1", "sv(*RE,ROC_TAKE)CAM 1"));
    ASSERT_TRUE(router_control_setup("VID", long_out.c_str(), "sv(*RE,ROC_TAKE)CAM 1"));
    // Read once at the next poll of each, so that the next control is a change.
    converse(fd, "}", answer, [](const std::vector<std::string> &m) { return m.size() >= 3; });
    ASSERT_TRUE(router_control_setup("VID", "VT1", "sv(*RE,ROC_TAKE)CAM 2"));
    ASSERT_TRUE(
        router_control_setup("VID", long_out.c_str(), ("sv(*RE,ROC_TAKE)" + long_in).c_str()));
    std::vector<std::string> sent = converse(
        fd, "}", answer, [](const std::vector<std::string> &) { return false; }, 5000);
    auto count = [&](const std::string &m) { return std::count(sent.begin(), sent.end(), m); };
    EXPECT_EQ(count("RT() { dst = \"VT1\" src = \"CAM 2\" }"), 1);
    EXPECT_EQ(count("RT() { dst = \"" + long_out + "\" src = \"" + long_in + "\" }"), 1);
    EXPECT_EQ(carries("VT1"), "CAM 2");
    EXPECT_EQ(carries(long_out), long_in);
    EXPECT_FALSE(said("QTZE task reset"));
    EXPECT_FALSE(said("unexpected message received"));
}

// Whatever port the format names, both links go to port 23; no reply within 250 ms moves the
// link to the backup address. The link is in the link monitor under the row's own model.
TEST_F(Symphony, PortIs23AndASilentRouterIsLeftForTheBackup) {
    SymphonyListeners s;
    ASSERT_TRUE(setup(vid_, s.main_address, s.backup_address, ":9990:9991"));
    out("MON1");
    int fd = take_connection(s.main_fd);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(next_message(fd, "}", 6000), "DI() { dst = \"MON1\" }");
    // Silent: the next poll comes on the backup link.
    int backup = take_connection(s.backup_fd, 6000);
    ASSERT_GE(backup, 0);
    EXPECT_NE(read_n(backup, 21, 6000).find("DI() { dst = \"MON1\" }"), std::string::npos);
    EXPECT_TRUE(said("QTZE task reset"));
    EVTZSYM_PORT *p = sym(vid_);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->link.ip_port[0], 23u);
    EXPECT_EQ(p->link.ip_port[1], 23u);
    // Registered on the row's own LED: under a model without one it would have stopped the unit.
    EXPECT_NE(comled_get_runmode(p->link.comled_handle), 255);
    EXPECT_FALSE(said("FATAL"));
}

TEST_F(Symphony, FifthRouterIsRefusedAndTheFirstGoOn) {
    SymphonyListeners s;
    std::vector<MEMIDX> routers;
    for (int i = 0; i < 5; i++) {
        MEMIDX r = make_router(("S" + std::to_string(i)).c_str());
        routers.push_back(r);
        ASSERT_TRUE(setup(r, s.main_address, 0, ""));
    }
    EXPECT_EQ(router_info_get(routers[4], EVTZSYM_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(said("no slot free for router S4"));
    EXPECT_TRUE(remove(routers[4]));
    for (int i = 0; i < 4; i++)
        out("MON1", routers[i]);
    for (int i = 0; i < 4; i++) {
        int fd = take_connection(s.main_fd);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(next_message(fd, "}", 6000), "DI() { dst = \"MON1\" }");
        pending_.clear();
    }
    ASSERT_TRUE(remove(routers[0]));
    EXPECT_EQ(router_info_get(routers[0], EVTZSYM_RINFO_PORT, nullptr), 0);
}

// ---- The message reader ----

TEST_F(SymphonyParser, RepliesNotificationsAndErrors) {
    EVTZSYM_PORT *p = bind();
    out("MON1");
    out("VT1");
    struct CASE {
        EVTZSYM_REQUEST outstanding;
        std::string bytes;
        const char *output;
        const char *carries;
        EVTZSYM_REQUEST after;
    };
    const std::string name80(80, 'N'), name81(81, 'N');
    const CASE cases[] = {
        {EVTZSYM_RQT_STATUS, "OK() { dst = \"VT1\" src = \"CAM 2\" }" + ETX, "VT1", "CAM 2",
         EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_NULL, "NT() { dst = \"MON1\" src = \"CAM 3\" }" + ETX, "MON1", "CAM 3",
         EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_STATUS, "NT() { dst = \"MON1\" src = \"CAM 4\" }" + ETX, "MON1", "CAM 4",
         EVTZSYM_RQT_STATUS},
        {EVTZSYM_RQT_NULL, "NT() { dst = \"MON1\" }" + ETX, "MON1", "CAM 4", EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_NULL, "NT() { dst = \"MON9\" src = \"CAM 5\" }" + ETX, "MON1", "CAM 4",
         EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_TAKE, "OK() { dst = \"VT1\" src = \"CAM 6\" }" + ETX, "VT1", "CAM 2",
         EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_STATUS, "ERR(12) {}" + ETX, "VT1", "CAM 2", EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_STATUS, "XY() { dst = \"VT1\" src = \"CAM 7\" }" + ETX, "VT1", "CAM 2",
         EVTZSYM_RQT_STATUS},
        {EVTZSYM_RQT_NULL, "NT { dst = \"VT1\" src = \"CAM 7\" }" + ETX, "VT1", "CAM 2",
         EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_NULL, "NT() { dst = \"VT1\" src = \"" + name81 + "\" }" + ETX, "VT1", "CAM 2",
         EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_NULL, "NT() { dst = \"VT1\" src = \"" + name80 + "\" }" + ETX, "VT1",
         name80.c_str(), EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_NULL,
         "NT() { dst = \"MON1\" src = \"CAM 8\" \"a\" \"b\" \"c\" \"d\" \"e\" \"f\" \"g\" \"h\" }" +
             ETX,
         "MON1", "CAM 8", EVTZSYM_RQT_NULL},
        {EVTZSYM_RQT_NULL,
         std::string(300, 'x') + ETX + "NT() { dst = \"MON1\" src = \"CAM 9\" }" + ETX, "MON1",
         "CAM 9", EVTZSYM_RQT_NULL},
    };
    for (const CASE &c : cases) {
        p->request_type = c.outstanding;
        feed(p, c.bytes);
        EXPECT_EQ(carries(c.output), c.carries) << c.bytes;
        EXPECT_EQ(p->request_type, c.after) << c.bytes;
    }
    EXPECT_FALSE(has_input("CAM 5"));
    EXPECT_FALSE(has_input("CAM 7"));
    p->request_type = EVTZSYM_RQT_NULL;
    feed(p, "OK() { dst = \"VT1\" src = \"CAM 1\" }" + ETX);
    EXPECT_EQ(carries("VT1"), name80);
    EXPECT_TRUE(said("EvtzSym: error 12 response received "));
    EXPECT_TRUE(said("EvtzSym: unexpected message received"));
    std::vector<std::string> r = reports();
    auto warned = [&](const std::string &w) {
        return std::count_if(r.begin(), r.end(),
                             [&](const std::string &l) { return l.rfind("WARNING " + w, 0) == 0; });
    };
    EXPECT_EQ(warned("EvtzSym: message with a name of more than 80 characters refused"), 1);
    EXPECT_EQ(warned("EvtzSym: Rx buffer overflow"), 1);
    EXPECT_EQ(unexpected_software_reports(r), "");
}

// A name that would end or break the message is refused with a warning; nothing is sent.
TEST_F(SymphonyParser, TakeNamingAQuoteOrAControlByteIsRefused) {
    EVTZSYM_PORT *p = bind();
    MEMIDX o = out("PGM");
    for (const char *name : {"CAM\"3", "CAM\t4"}) {
        MEMIDX i = in(name);
        evtzsym_take_event(CTE_REQUEST, 0, vid_, o, 1, &i, __FILE__, __LINE__);
        EXPECT_EQ(p->request_type, EVTZSYM_RQT_NULL) << name;
        EXPECT_FALSE(p->take_event) << name;
    }
    std::vector<std::string> r = reports();
    EXPECT_EQ(std::count_if(r.begin(), r.end(),
                            [](const std::string &l) {
                                return l.find("WARNING EvtzSym: take with a quote") == 0;
                            }),
              2);
}

// ---- Ember+ ----

// Set up, set up again with other addresses, removed: every call succeeds and nothing connects;
// its outputs take their create events; a control wanting another input changes nothing.
TEST_F(Emberp, AcceptsEveryCallAndOpensNothing) {
    int fd = listen_on("127.0.0.89", 9000);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(emberp_init());
    EXPECT_TRUE(setup(vid_, 0x7F000059, 0, ":9000"));
    MEMIDX o = out("001[1]");
    in("002[1]");
    in("003[1]");
    EXPECT_TRUE(emberp_init_fnc(0, vid_, o, OUTEVT_CREATE));
    ASSERT_EQ(router_control_output_update(0, vid_, o, 1, "002[1]", ROCC_NORMAL, 500, nullptr) &
                  ROC_RESULT_APPLIED,
              ROC_RESULT_APPLIED);
    ASSERT_TRUE(router_control_setup("VID", "001[1]", "sv(*RE,ROC_TAKE)003[1]"));
    EXPECT_TRUE(setup(vid_, 0x7F00005A, 0x7F00005B, ":9001"));
    EXPECT_LT(accept_within(fd, 1500), 0);
    EXPECT_EQ(carries("001[1]"), "002[1]");
    EXPECT_TRUE(remove(vid_));
    close(fd);
}

} // namespace
