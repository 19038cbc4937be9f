// The Quartz TCP reader (Evertz EQX) and its NS-Bus copy against a router end on loopback: the
// order and cadence of requests, answers and names into the router model, heartbeats, hold-off
// after updates, refused outputs, the backup address, takes on the active and the standby unit,
// options, port choice and routers beyond the records; the line parser in-process.
#include <chrono>
#include <string>
#include <vector>

#include "readers/evertz/quartze_env.h"

using namespace zeb_test;

namespace {

class Quartze : public QuartzeEnv {};

class Nsbus : public QuartzeEnv {
protected:
    bool nsbus() const override { return true; }
};

// The parser alone, on a record bound to EQ without a task: what each line does to the model.
class QuartzeParser : public QuartzeEnv {
protected:
    QUARTZE_PORT *bind() {
        QUARTZE_PORT *p = &quartze_port_ctrl[0];
        p->link.router_index = eq_;
        router_info_set(eq_, QUARTZE_RINFO_PORT, 1);
        return p;
    }
    void TearDown() override {
        router_info_set(eq_, QUARTZE_RINFO_PORT, 0);
        QuartzeEnv::TearDown();
    }
    static DWORD line(QUARTZE_PORT *p, const std::string &text) {
        return quartze_rx_message_process(p, text.data(), static_cast<WORD>(text.size()));
    }
};

// Created outputs are interrogated and created inputs asked for once each, in event order, one
// per pass; then interrogates and name requests take turns 40 ms apart in the start-up period.
TEST_F(Quartze, NewOutputsAndInputsAreAskedForInOrderThenRefreshedInTurn) {
    ResetEvent(cfg_setup_wait_ctrl[1]);
    Listener l;
    ASSERT_TRUE(setup(eq_, 0x7F000001, 0, ":" + std::to_string(l.port())));
    out("001[A]");
    out("002[A]");
    for (const char *i : {"001[A]", "002[A]", "003[A]"})
        in(i);
    SetEvent(cfg_setup_wait_ctrl[1]);
    int fd = l.accept_one(10000);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> lines = converse(
        fd, router_answer, [](const std::vector<std::string> &l) { return l.size() >= 11; });
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{".IA1\r", ".IA2\r", ".RS1\r", ".RS2\r", ".RS3\r"}));
    // Then one of each in turn.
    for (size_t i = 5; i + 1 < 11; i += 2)
        EXPECT_NE(lines[i].substr(0, 2), lines[i + 1].substr(0, 2)) << i;
    EXPECT_LT(spent, 3000); // 40 ms apart, not a second
    EXPECT_EQ(carries("001[A]"), "001[A]");
    EXPECT_EQ(label("003[A]"), "SRC");
}

// After the start-up period the requests go out a second apart.
TEST_F(Quartze, RequestsSlowToOneASecondAfterTheStartUpPeriod) {
    settings().startup_timeout = 300;
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    out("001[A]");
    in("001[A]");
    // Answered throughout; the start-up period is over after the first second.
    converse(
        fd, router_answer, [](const std::vector<std::string> &) { return false; }, 1200);
    std::string line = next_line(fd, 3000);
    ASSERT_NE(line, "");
    say(fd, router_answer(line));
    for (int i = 0; i < 2; i++) {
        auto sent = std::chrono::steady_clock::now();
        line = next_line(fd, 3000);
        ASSERT_NE(line, "");
        say(fd, router_answer(line));
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - sent)
                      .count(),
                  900)
            << line;
    }
}

// The example exchange: an answer on a four-digit destination and a name on every level in use.
TEST_F(Quartze, AnswersAndNamesReachTheModel) {
    settings().response_timeout = 600000;
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    out("4683[A]");
    out("4683[B]");
    in("4091[A]");
    in("4091[B]");
    auto answer = [](const std::string &line) -> std::string {
        if (line == ".IA4683\r")
            return ".AA4683,44\r";
        if (line == ".RS4091\r")
            return ".RAS4091,CAM 3\r";
        return "";
    };
    converse(fd, answer, [&](const std::vector<std::string> &) {
        return carries("4683[A]") == "044[A]" && label("4091[B]") == "CAM 3";
    });
    EXPECT_EQ(carries("4683[A]"), "044[A]");
    EXPECT_EQ(label("4091[A]"), "CAM 3");
    EXPECT_EQ(label("4091[B]"), "CAM 3");
}

// An update holds requests off for 3 s; the next one comes after it.
TEST_F(Quartze, UpdateHoldsRequestsOffForThreeSeconds) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    out("002[A]");
    out("002[B]");
    converse(fd, router_answer, [](const std::vector<std::string> &l) { return l.size() >= 4; });
    say(fd, ".UAB002,003\r");
    ASSERT_TRUE(wait_until([&] { return carries("002[B]") == "003[B]"; }));
    auto sent = std::chrono::steady_clock::now();
    // What was in flight before the update may still arrive.
    read_n(fd, 4096, 200);
    pending_.clear();
    std::string next = next_line(fd, 6000);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent)
                   .count();
    EXPECT_FALSE(next.empty());
    EXPECT_GE(gap, 2800) << next;
    EXPECT_EQ(carries("002[A]"), "003[A]");
}

// A letter the row has no level for is refused once, with its warning, and never polled.
TEST_F(Quartze, OutputsOnAnUnknownLevelAreNeverPolled) {
    settings().response_timeout = 600000;
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    out("005[X]");
    out("005[Q]");
    std::vector<std::string> lines = converse(
        fd, router_answer, [](const std::vector<std::string> &l) { return l.size() >= 8; });
    EXPECT_NE(std::find(lines.begin(), lines.end(), ".IQ5\r"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), ".IX5\r"), lines.end());
    EXPECT_TRUE(said("quartz bus level (V,A-G) invalid"));
}

// No answer within 250 ms: the link moves to the backup address, and back.
TEST_F(Quartze, SilentRouterIsLeftForTheBackupAddress) {
    out("005[A]");
    uint16_t port = free_port();
    int main_fd = listen_on("127.0.0.1", port);
    int backup_fd = listen_on("127.0.0.2", port);
    ASSERT_GE(main_fd, 0);
    ASSERT_GE(backup_fd, 0);
    std::string format = ":" + std::to_string(port) + ":" + std::to_string(port);
    ASSERT_TRUE(setup(eq_, 0x7F000001, 0x7F000002, format));
    std::vector<std::pair<int, std::string>> conns;
    std::vector<std::string> order;
    wait_until(
        [&] {
            for (auto [lfd, name] : {std::pair{main_fd, "main"}, std::pair{backup_fd, "backup"}}) {
                int c = accept_within(lfd, 1);
                if (c >= 0) {
                    fds_.push_back(c);
                    conns.push_back({c, name});
                }
            }
            for (auto &[c, name] : conns) {
                std::string got = read_n(c, 4096, 2);
                if (got.find(".IA5\r") != std::string::npos &&
                    (order.empty() || order.back() != name))
                    order.push_back(name);
            }
            return order.size() >= 3;
        },
        6000);
    EXPECT_EQ(order, (std::vector<std::string>{"main", "backup", "main"}));
    close(main_fd);
    close(backup_fd);
}

// A take goes out on the active unit only, as ".S" with the level upper-cased.
TEST_F(Quartze, TakesAreSentOnTheActiveUnitOnly) {
    settings().response_timeout = 600000;
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    out("004[A]");
    in("044[A]");
    in("012[A]");
    auto sent = [&](const std::string &take, int ms) {
        std::vector<std::string> lines = converse(
            fd, [](const std::string &) { return std::string(); },
            [&](const std::vector<std::string> &l) { return !l.empty() && l.back() == take; }, ms);
        return std::count(lines.begin(), lines.end(), take);
    };
    xover_make(FALSE);
    ASSERT_TRUE(router_control_setup("EQ", "004[A]", "sv(*RE,ROC_TAKE)044[A]"));
    say(fd, ".AA004,009\r");
    EXPECT_EQ(sent(".SA4,44\r", 1500), 0);
    xover_make(TRUE);
    ASSERT_TRUE(router_control_setup("EQ", "004[A]", "sv(*RE,ROC_TAKE)012[A]"));
    say(fd, ".AA004,009\r");
    EXPECT_EQ(sent(".SA4,12\r", 5000), 1);
}

TEST_F(Quartze, OptionsSetTheSharedTimesAndEchoWhatIsInForce) {
    system_variable_execute("_SYSVAR_QUARTZE_PARAM", "RxLoopLimit=100");
    EXPECT_EQ(variable("_READVAR_EQX_RXLIMIT"), "1024");
    EXPECT_EQ(quartze_settings.receiver_loop_limit, 1024);
    system_variable_execute("_SYSVAR_QUARTZE_PARAM", "TxRespTMO=500;startup_time=60000;");
    EXPECT_EQ(variable("_READVAR_EQX_RESPTMO"), "500");
    EXPECT_EQ(variable("_READVAR_EQX_STRTMO"), "60000");
    EXPECT_EQ(quartze_settings.response_timeout, 500);
    EXPECT_EQ(quartze_settings.startup_timeout, 60000);
    system_variable_execute("_SYSVAR_QUARTZE_PARAM", "tx_resp_tmo=0;RXLOOPLIMIT=256");
    EXPECT_EQ(variable("_READVAR_EQX_RESPTMO"), "500");
    EXPECT_EQ(variable("_READVAR_EQX_RXLIMIT"), "256");
    EXPECT_EQ(nsbus_settings.response_timeout, 250); // the NS-Bus row has no options
}

TEST_F(Quartze, SeventeenthRouterIsRefusedWithAWarningAndTheFirstGoOn) {
    Listener l;
    std::string format = ":" + std::to_string(l.port());
    std::vector<MEMIDX> routers;
    for (int i = 0; i < 17; i++) {
        MEMIDX r = make_router(("R" + std::to_string(i)).c_str());
        routers.push_back(r);
        ASSERT_TRUE(setup(r, 0x7F000001, 0, format));
    }
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(router_info_get(routers[i], QUARTZE_RINFO_PORT, nullptr), i + 1);
    EXPECT_EQ(router_info_get(routers[16], QUARTZE_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(said("no port record free for router R16"));
    EXPECT_TRUE(remove(routers[16])); // owns nothing
    // The first keep working: they connect and poll.
    for (int i = 0; i < 16; i++)
        out("001[A]", routers[i]);
    int fd = l.accept_one(10000);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    EXPECT_NE(next_line(fd, 5000), "");
}

// ---- NS-Bus ----

TEST_F(Nsbus, PortComesFromTheFormatElseThePortVariableElseTheRow) {
    MEMIDX a = make_router("NA"), b = make_router("NB"), c = make_router("NC");
    set_variable(0, VARTYPE_PUBLIC, "_NSBUSP1:NB", "9800");
    ASSERT_TRUE(setup(a, 0x7F000001, 0, ""));
    ASSERT_TRUE(setup(b, 0x7F000001, 0, ""));
    ASSERT_TRUE(setup(c, 0x7F000001, 0, ":4000"));
    EXPECT_EQ(record(a)->link.ip_port[0], 9710u);
    EXPECT_EQ(record(b)->link.ip_port[0], 9800u);
    EXPECT_EQ(record(c)->link.ip_port[0], 4000u);
}

// The NS-Bus row reads the same replies (levels V and A-G): answered requests keep its link up.
TEST_F(Nsbus, AnsweredRequestsKeepTheLinkUp) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    out("005[A]");
    out("005[Q]");
    in("007[A]");
    std::vector<std::string> lines = converse(
        fd,
        [](const std::string &line) -> std::string {
            if (line == ".IA5\r")
                return ".AA005,007\r";
            return router_answer(line);
        },
        [](const std::vector<std::string> &) { return false; }, 1500);
    EXPECT_GE(lines.size(), 10u);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), ".IQ5\r"), lines.end());
    EXPECT_EQ(carries("005[A]"), "007[A]");
    EXPECT_EQ(label("007[A]"), "SRC");
    EXPECT_FALSE(said("task reset"));
    EXPECT_FALSE(l.pending(0)); // never connected again
}

// ---- The parser ----

TEST_F(QuartzeParser, LinesAndWhatTheyDo) {
    QUARTZE_PORT *p = bind();
    for (const char *o : {"002[V]", "002[A]", "002[B]", "007[A]"})
        out(o);
    for (const char *i : {"012[A]", "012[B]", "013[A]"})
        in(i);
    p->level_defined = 0x6; // A and B
    EXPECT_EQ(line(p, ".UVAB002,003"), RXR_STS | RXR_XPT_FOUND);
    EXPECT_EQ(carries("002[V]"), "003[V]");
    EXPECT_EQ(carries("002[A]"), "003[A]");
    EXPECT_EQ(carries("002[B]"), "003[B]");
    EXPECT_GT(p->holdoff_timer, 0);
    EXPECT_EQ(line(p, ".AC009,001"), RXR_STS); // no such output
    EXPECT_EQ(line(p, ".A009"), 0u);
    EXPECT_EQ(line(p, ".A,5"), 0u);
    // Source names.
    EXPECT_EQ(line(p, ".RAS12,   CAM 1   "), RXR_SNAME | RXR_XPT_FOUND);
    EXPECT_EQ(label("012[A]"), "CAM 1");
    EXPECT_EQ(label("012[B]"), "CAM 1");
    EXPECT_EQ(line(p, ".RAS12,"), RXR_BADMSG);
    EXPECT_EQ(line(p, ".RAS12,   "), RXR_BADMSG);
    EXPECT_EQ(line(p, ".RASCAM 2"), RXR_BADMSG); // no number: no input to label
    EXPECT_EQ(label("012[A]"), "CAM 1");
    EXPECT_EQ(line(p, ".RAS13,ABCDEFGHIJKLMNOPQRSTUVWXY"), RXR_SNAME | RXR_XPT_FOUND);
    EXPECT_EQ(label("013[A]"), "ABCDEFGHIJKLMNOPQRS");
    // Destination names only while an interrogate is outstanding.
    EXPECT_EQ(line(p, ".RAD7,MON"), RXR_BADMSG);
    EXPECT_EQ(label("007[A]", true), "");
    p->request_type = RQT_OUTPUT;
    p->request_io = 7;
    EXPECT_EQ(line(p, ".RAD7,MON"), RXR_DNAME | RXR_XPT_FOUND);
    EXPECT_EQ(label("007[A]", true), "MON");
    // An answer for the destination asked for ends the request.
    EXPECT_EQ(line(p, ".AA007,013"), RXR_STS | RXR_XPT_FOUND);
    EXPECT_EQ(p->request_type, RQT_NULL);
    // Heartbeats, errors and the rest.
    EXPECT_EQ(line(p, ".#01"), RXR_HBEAT | RXR_XPT_FOUND);
    EXPECT_EQ(line(p, ".#02"), 0u);
    EXPECT_EQ(line(p, ".E"), RXR_ERRRXD);
    EXPECT_EQ(line(p, ".RAL1,X"), 0u);
    EXPECT_EQ(line(p, ".B12"), 0u);
    EXPECT_EQ(line(p, "A002,005"), 0u);
    EXPECT_EQ(line(p, ""), 0u);
    EXPECT_EQ(carries("002[A]"), "003[A]");
}

// Any recognised line stops the response timer; others, and lines cut by their length, do not.
TEST_F(QuartzeParser, RecognisedLinesStopTheResponseTimer) {
    QUARTZE_PORT *p = bind();
    auto feed = [p](const std::string &bytes) {
        for (char c : bytes)
            quartze_rx_byte(p, static_cast<BYTE>(c));
    };
    for (const char *text : {".#02\r", ".B1\n", ".RAS5,\r", ".RAL\r"}) {
        p->response_timer = 250;
        feed(text);
        EXPECT_EQ(p->response_timer, 250) << text;
    }
    for (const char *text : {".#01\r", ".E\n", ".AA001,002\r"}) {
        p->response_timer = 250;
        feed(text);
        EXPECT_EQ(p->response_timer, 0) << text;
    }
    // A line of 600 bytes is passed over whole, and the next is read.
    p->response_timer = 250;
    feed(".#01" + std::string(600, 'x') + "\r");
    EXPECT_EQ(p->response_timer, 250);
    feed(".#01\r");
    EXPECT_EQ(p->response_timer, 0);
}

// ".P" asks for every input's name again.
TEST_F(QuartzeParser, PQueuesEveryInputForItsName) {
    QUARTZE_PORT *p = bind();
    p->iplist_handle = router_input_list_register(eq_);
    for (const char *i : {"001[A]", "002[A]", "003[B]"})
        in(i);
    EXPECT_EQ(line(p, ".P"), 0u);
    EXPECT_EQ(p->new_inp_queue.count, 3);
    EXPECT_EQ(line(p, ".p"), 0u);
    EXPECT_EQ(p->new_inp_queue.count, 6);
    router_input_list_unregister(p->iplist_handle, eq_);
    p->iplist_handle = 8;
}

} // namespace
