// The take events of the readers without a take handler: output control checks that the output it
// takes for is still the record the reader kept, then hands the output and the wanted inputs to the
// reader's take-event function, which reads their names and sends the take. The model gives a
// destroyed record's index to the next record made, so the output, or a wanted input, may be
// another record by the time the function reads it. Each row's reader is set up on a router end on
// loopback and its own take-event function is handed the take; the record made at the index in
// that gap is never sent as a crosspoint, and the call gives one warning.
#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "readers/evertz/quartze.h"
#include "readers/reader_env.h"
#include "readers/routers/videohub.h"
#include "readers/routers/vikinx.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace zeb_test {
namespace {

// The reader's take-event function, with the churn run once, first: between the protocol's check
// and the function's own reads.
ROC_TAKE_EVENT_PARAM reader_event = nullptr;
std::function<void()> churn;
int events = 0;
void churned_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                   const MEMIDX *inputs, const char *file, int line) {
    events++;
    if (churn) {
        std::function<void()> run = std::move(churn);
        churn = nullptr;
        run();
    }
    reader_event(event, lport, router, output, count, inputs, file, line);
}

// Names "NNN[L]": number NNN on the row's level L, the form every row's reader takes.
std::string io_name(int number, const char *level) {
    char name[16];
    snprintf(name, sizeof name, "%03d[%s]", number, level);
    return name;
}

struct Row {
    const char *reader;
    WORD model;
    ROC_TAKE_EVENT_PARAM take_event;
    COMM_INIT_FNC init_fnc;
    const char *host;    // the router end's loopback address
    uint16_t fixed_port; // the reader's own port, 0: the format names the end's
    const char *level;   // the level of every output and input
    // The reader's take of input number to output number at the level, as the router end gets it.
    std::string (*take)(int output, int input);
};

const Row rows[] = {
    {"Videohub", RM_BMVHE, bmvhe_take_event, bmvhe_init_fnc, "127.0.0.1", 0, "1",
     [](int o, int i) {
         return "VIDEO OUTPUT ROUTING:\n" + std::to_string(o - 1) + " " + std::to_string(i - 1) +
                "\n\n";
     }},
    {"VikinX", RM_VIKINX, vikinx_take_event, vikinx_init_fnc, "127.0.0.71", VIKINX_TCPIP_PORT, "1",
     [](int o, int i) { return "x l1 " + std::to_string(i) + " " + std::to_string(o) + "\n\n"; }},
    {"Quartz", RM_QUARTZE, quartze_take_event, quartze_init_fnc, "127.0.0.1", 0, "A",
     [](int o, int i) { return ".SA" + std::to_string(o) + "," + std::to_string(i) + "\r"; }},
    {"NS-Bus", RM_NSBUS, nsbus_take_event, nsbus_init_fnc, "127.0.0.1", 0, "V",
     [](int o, int i) { return ".SV" + std::to_string(o) + "," + std::to_string(i) + "\r"; }},
};
// Not rows yet, each for its router end: the serial readers (a pseudo-terminal each), those whose
// take waits in a queue for their task (Nexus, Utah RCP-1, BCS) and those whose link takes a
// handshake or an answered poll before a take goes out (Symphony's main and backup, SW-P-08,
// Calrec, Harris, Utah, PESA, Encore, 7NDX, NV9000, EVS).

class TakeEventKept : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(bmvhe_register());
        ASSERT_TRUE(bmvhe_init());
        ASSERT_TRUE(vikinx_register());
        ASSERT_TRUE(vikinx_init());
        ASSERT_TRUE(quartze_register());
        ASSERT_TRUE(nsbus_register());
        ASSERT_TRUE(quartze_init());
        ASSERT_TRUE(nsbus_init());
        // The router ends here answer nothing: their links are not given up meanwhile.
        quartze_settings = {600000, 240000, 1024};
        nsbus_settings = {600000, 240000, 1024};
    }
    void TearDown() override {
        for (auto [model, r] : set_up_)
            comm_models[model].hdlr.remove(0, r, TRUE);
        for (int fd : fds_)
            close(fd);
        churn = nullptr;
        RouterEnv::TearDown();
    }

    // The row's router, set up on its end; the end's side of the reader's connection.
    int start(const Row &row, MEMIDX *r) {
        *r = router(row.reader);
        {
            router_lock lock;
            ROUTER *rec = router_record(*r);
            rec->model = row.model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, *r, TRUE, row.init_fnc);
        int lfd = listen_on(row.host, row.fixed_port);
        EXPECT_GE(lfd, 0);
        if (lfd < 0)
            return -1;
        fds_.push_back(lfd);
        sockaddr_in a = {};
        socklen_t len = sizeof a;
        getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
        std::string format = row.fixed_port ? "" : ":" + std::to_string(ntohs(a.sin_port));
        EXPECT_TRUE(comm_models[row.model].hdlr.setup(0, ntohl(inet_addr(row.host)), 0, 0, 0,
                                                      format.c_str(), row.model, *r, TRUE));
        set_up_.push_back({row.model, *r});
        int fd = accept_within(lfd, 10000);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }
    MEMIDX bus(MEMIDX r, int number) {
        return create_router_output(r, io_name(number, level_).c_str(), NT_SECONDARY, OPT_SWITCH,
                                    CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
    }
    MEMIDX source(MEMIDX r, int number) {
        return create_router_input(r, io_name(number, level_).c_str(), NT_SECONDARY, CM_CREATE_NEW,
                                   NULL_MEMIDX);
    }
    // What the end got until text came (at most 10 s).
    static std::string heard_until(int fd, const std::string &text) {
        std::string got;
        wait_until(
            [&] {
                got += read_n(fd, 4096, 20);
                return got.find(text) != std::string::npos;
            },
            10000);
        return got;
    }
    static size_t count_of(const std::vector<std::string> &lines, const std::string &text) {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }

    const char *level_ = "1"; // the running row's
    std::vector<std::pair<WORD, MEMIDX>> set_up_;
    std::vector<int> fds_;
};

// Output 1 wants input 3 while the router reports input 2: each call asks for the take. Between the
// protocol's check and the reader's reads, output 1 is destroyed and output 5 made at its index, or
// input 3 destroyed and input 6 made at its. Neither 5 from 3 nor 1 from 6 reaches the router end,
// which gets the reader's next take (8 to 7) all the same; the call warns once and returns 0.
TEST_F(TakeEventKept, TheRecordMadeAtAnIndexTheTakeWasHandedIsNeverSent) {
    enum class Gone { output, input };
    int shown = 0; // failure messages shown so far
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reader);
        level_ = row.level;
        MEMIDX r = NULL_MEMIDX;
        int fd = start(row, &r);
        ASSERT_GE(fd, 0);
        for (Gone gone : {Gone::output, Gone::input}) {
            SCOPED_TRACE(gone == Gone::output ? "output destroyed" : "input destroyed");
            MEMIDX o = bus(r, 1), reported = source(r, 2), wanted = source(r, 3);
            MEMIDX s = bus(r, 7), t = source(r, 8);
            ASSERT_NE(o, NULL_MEMIDX);
            ASSERT_NE(reported, NULL_MEMIDX);
            ASSERT_NE(wanted, NULL_MEMIDX);
            ASSERT_TRUE(router_control_setup(row.reader, io_name(1, level_).c_str(),
                                             ("sv(*RE,ROC_TAKE)" + io_name(3, level_)).c_str()));
            MEMIDX made = NULL_MEMIDX;
            churn = [&] {
                if (gone == Gone::output) {
                    router_output_destroy(r, o);
                    made = bus(r, 5);
                } else {
                    router_input_destroy(r, wanted);
                    made = source(r, 6);
                }
            };
            reader_event = row.take_event;
            events = 0;
            forget_output();
            const std::string name = io_name(2, level_) + std::string(1, '\0');
            DWORD result = router_control_output_update(0, r, router_output_kept(o), 1, name.data(),
                                                        ROCC_NO_TIMER, -1, churned_event);
            ASSERT_EQ(events, 1);
            ASSERT_EQ(made, gone == Gone::output ? o : wanted); // the pool handed the index on
            EXPECT_EQ(result, 0u);
            std::vector<std::string> r_lines = reports();
            std::string warning =
                gone == Gone::output
                    ? "WARNING Router output " + std::to_string(o) + " not the record kept: "
                    : "WARNING Router input " + std::to_string(wanted) + " not the record kept: ";
            EXPECT_EQ(count_of(r_lines, warning + "deleted meanwhile"), 1u);

            // The reader's next take: everything it sent before is in front of it.
            reader_event(CTE_REQUEST, 0, r, s, 1, &t, __FILE__, __LINE__);
            std::string got = heard_until(fd, row.take(7, 8));
            EXPECT_NE(got.find(row.take(7, 8)), std::string::npos) << got;
            std::string wrong = gone == Gone::output ? row.take(5, 3) : row.take(1, 6);
            EXPECT_EQ(got.find(wrong), std::string::npos) << got;

            for (MEMIDX x : {s, gone == Gone::output ? made : o})
                router_output_destroy(r, x);
            for (MEMIDX x : {reported, t, gone == Gone::input ? made : wanted})
                router_input_destroy(r, x);
            // What the case wrote goes, its failure messages with it: a failed case shows them.
            const int parts = ::testing::UnitTest::GetInstance()
                                  ->current_test_info()
                                  ->result()
                                  ->total_part_count();
            if (parts > shown) {
                shown = parts;
                fputs(out().c_str(), stderr);
            }
            forget_output();
        }
    }
}

} // namespace
} // namespace zeb_test
