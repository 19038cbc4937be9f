// The SW-P-08 connect that a take sends, alike in every reader that speaks SW-P-08: the same table
// of takes through the Pro-Bel reader and the Calrec reader against a router end on loopback,
// each row either the connect heard on the wire or the warning that refused it, and then nothing.
#include <functional>
#include <string>
#include <vector>

#include "readers/probel/swp08_env.h"
#include "readers/probel/swp08connect.h"
#include "readers/switcher_env.h"

using namespace zeb_test;

namespace {

// Outputs and inputs are named "NNN[L]", L the matrix * 16 + level. A refused row names the
// numbers its warning gives; the next row's connect, the first one heard after it, shows that the
// refused take sent nothing.
struct TakeCase {
    const char *what;
    bool extended;
    const char *output, *input;
    const char *sent;    // the connect's command and data, hex
    const char *refused; // in the warning, when nothing is sent
};
const std::vector<TakeCase> take_cases = {
    {"extended, all zero", true, "000[0]", "000[0]", "82 00 00 00 00 00 00", nullptr},
    {"extended, beyond 10 bits", true, "1024[17]", "1023[17]", "82 01 01 04 00 03 FF", nullptr},
    {"extended, highest", true, "65534[255]", "65533[255]", "82 0F 0F FF FE FF FD", nullptr},
    {"short, highest", false, "1023[255]", "1023[255]", "02 FF 77 7F 7F", nullptr},
    {"short, destination 1024", false, "1024[0]", "007[0]", nullptr, "destination 1024, source 7,"},
    {"short, level number 16 is matrix 1", false, "005[16]", "009[16]", "02 10 00 05 09", nullptr},
    {"short, source 1024", false, "008[0]", "1024[0]", nullptr, "destination 8, source 1024,"},
    {"short, destination 65534", false, "65534[0]", "007[0]", nullptr, "destination 65534,"},
    {"short, all zero", false, "001[0]", "000[0]", "02 00 00 01 00", nullptr},
};

// The connects among what a reader sent (takes, not interrogates or name requests).
std::vector<std::string> connects_of(const ReaderTraffic &t) {
    std::vector<std::string> c;
    for (const std::string &i : t.items)
        if (i.compare(0, 2, "02") == 0 || i.compare(0, 2, "82") == 0)
            c.push_back(i);
    return c;
}

// A reader under test: its router's name, what makes an output and an input of it, whether it
// said a text, and its traffic, read (and answered) until done is true.
struct TakeReader {
    const char *router;
    std::function<MEMIDX(const char *)> out;
    std::function<void(const char *)> in;
    std::function<bool(const char *)> said;
    std::function<bool(const std::function<bool()> &)> traffic;
};

// Every row's take asked for as the tally task does: a control record's first evaluation only
// teaches it what it wants, a change of it is taken. The short form is switched on before the
// first row that uses it.
void takes_check(const TakeReader &r, const ReaderTraffic &t) {
    size_t heard = 0;
    bool extended = true;
    for (const TakeCase &c : take_cases) {
        if (extended && !c.extended) {
            extended = false;
            set_variable(0xFFFF, VARTYPE_PUBLIC, (std::string("TxOpt_") + r.router).c_str(),
                         "ioBits16=off;");
            ASSERT_TRUE(r.traffic([&] {
                char value[16] = "";
                get_variable(0, VARTYPE_PUBLIC, (std::string(r.router) + "_ioBits16").c_str(),
                             value, sizeof value);
                return std::string(value) == "off";
            }));
        }
        r.in(c.input);
        MEMIDX o = r.out(c.output);
        router_control_setup(r.router, c.output, "sv(*RE,ROC_TAKE)none");
        roc_evaluate_single(router_output_vrouter_info(o));
        ASSERT_TRUE(r.traffic([&] {
            router_control_queue_lock();
            const VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(o));
            bool evaluated = v && v->state == ROCS_EVALUATED;
            router_control_queue_unlock();
            return evaluated;
        })) << c.what;
        router_control_setup(r.router, c.output,
                             (std::string("sv(*RE,ROC_TAKE)") + c.input).c_str());
        roc_evaluate_single(router_output_vrouter_info(o));
        if (c.refused) {
            EXPECT_TRUE(r.traffic([&] { return r.said(c.refused); })) << c.what;
            continue;
        }
        ASSERT_TRUE(r.traffic([&] { return connects_of(t).size() > heard; })) << c.what;
        EXPECT_EQ(connects_of(t)[heard], c.sent) << c.what;
        heard = connects_of(t).size();
    }
}

class Swp08Take : public Swp08Env {
protected:
    void SetUp() override {
        ASSERT_TRUE(variable_record_size_register());
        Swp08Env::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
    }
};

TEST_F(Swp08Take, EachTakeIsSentWholeOrRefused) {
    swp08e_response_timeout = 600000;
    out(take_cases[0].output); // polled once the link runs: takes are sent from then on
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ReaderTraffic t;
    ASSERT_TRUE(polled(fd, t));
    takes_check({"VID",
                 [&](const char *name) {
                     MEMIDX o = get_router_output_index(vid_, name, NT_SECONDARY);
                     return o != NULL_MEMIDX ? o : out(name);
                 },
                 [&](const char *name) {
                     if (get_router_input_index(vid_, name, NT_SECONDARY) == NULL_MEMIDX)
                         in(name);
                 },
                 [&](const char *text) { return said(text); },
                 [&](const std::function<bool()> &done) { return traffic_until(fd, t, done); }},
                t);
}

class CalrecsTake : public CalrecsEnv {};

TEST_F(CalrecsTake, EachTakeIsSentWholeOrRefused) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    // The console answers every request with a crosspoint on an output it has and the model has
    // not, which the reader lets go: the link stays up and nothing in the model moves.
    ReaderTraffic t;
    size_t answered = 0;
    takes_check({"SWR", [&](const char *name) { return out(name); },
                 [&](const char *name) {
                     if (!has_input(name))
                         in(name);
                 },
                 [&](const char *text) { return said(text); },
                 [&](const std::function<bool()> &done) {
                     return wait_until(
                         [&] {
                             t.feed(read_n(fd, 4096, 5));
                             for (; answered < t.items.size(); answered++)
                                 if (t.items[answered] != "ACK" && t.items[answered] != "NAK")
                                     say(fd, switcher_hex("10 02 04 01 00 06 07 05 E9 10 03"));
                             return done();
                         },
                         10000);
                 }},
                t);
}

// The bounds of the matrix and level, which no "NNN[L]" name reaches past in the short form.
TEST(Swp08Connect, MatrixAndLevelBeyondTheirFieldsAreRefused) {
    struct Case {
        BOOL extended;
        WORD matrix, level;
        WORD length;
    };
    for (const Case &c : std::vector<Case>{{FALSE, 15, 15, 5},
                                           {FALSE, 16, 0, 0},
                                           {FALSE, 0, 16, 0},
                                           {TRUE, 255, 255, 7},
                                           {TRUE, 256, 0, 0},
                                           {TRUE, 0, 256, 0}}) {
        BYTE m[SWP08_CONNECT_SIZE] = {};
        EXPECT_EQ(swp08_connect_build("test", c.extended, c.matrix, c.level, 5, 7, m), c.length)
            << c.extended << " " << c.matrix << " " << c.level;
        if (c.length == 0) {
            EXPECT_EQ(m[0], 0);
        }
    }
}

} // namespace
