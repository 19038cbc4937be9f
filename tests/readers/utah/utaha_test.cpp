// The Utah Scientific serial reader against the far end of a pty: command bytes of the rows,
// status lines into the router model, takes and their queue, XON/XOFF from the router, the
// refresh enable of a router without outputs, and the options text.
#include <chrono>
#include <string>

#include "comm/serial/async.h"
#include "readers/reader_env.h"
#include "readers/utah/utaha.h"
#include "support/pty.h"
#include "var/named.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Utah : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(utaha_register());
        ASSERT_TRUE(_utaha_init(RM_USRCP1));
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        forget_output();
    }
    void TearDown() override {
        if (r_ != NULL_MEMIDX)
            _utaha_remove(PORT, model_);
        RouterEnv::TearDown();
    }
    void start(WORD row) {
        model_ = row;
        r_ = router("UT");
        {
            router_lock lock;
            ROUTER *rec = router_record(r_);
            rec->model = row;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_UTAHA, PORT), r_, TRUE,
                        comm_models[row].hdlr.init_fnc);
        ASSERT_TRUE(comm_models[row].hdlr.setup(PORT, 0, 0, 0, 0, "", row, r_, TRUE));
    }
    MEMIDX out(const char *secondary) {
        return create_router_output(r_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                    CM_CREATE_NEW, NULL_MEMIDX);
    }
    std::string carries(const std::string &output) { return carried(r_, output); }
    static std::string hex(const std::string &bytes) {
        std::string t;
        char b[4];
        for (unsigned char c : bytes) {
            snprintf(b, sizeof b, "%s%02X", t.empty() ? "" : " ", c);
            t += b;
        }
        return t;
    }
    // n bytes the reader sends ("" and fewer when they do not come within ms).
    std::string read(size_t n, int ms = 3000) { return pty_.read(n, ms); }
    // The next command, up to its CR, that holds lead (from lead on), skipping the others.
    std::string command(BYTE lead, int ms = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string m;
        while (std::chrono::steady_clock::now() < until) {
            m += read(1, 100);
            if (m.empty() || m.back() != '\r')
                continue;
            size_t at = m.find(static_cast<char>(lead));
            if (at != std::string::npos)
                return m.substr(at);
            m.clear();
        }
        return "";
    }

    PtyPair pty_;
    MEMIDX r_ = NULL_MEMIDX;
    WORD model_ = RM_USRCP1;
};

TEST_F(Utah, RefreshEnableThenStatusRequestOfTheRcp1Row) {
    start(RM_USRCP1);
    EXPECT_EQ(hex(read(4)), "1B 41 1B 42");
    out("005[1]");
    EXPECT_EQ(hex(read(10)), "1B 41 1B 42 1B 4C 30 30 35 0D");
}

// The SC-1/SC-2 row asks in the system 2 form and names its outputs with "#".
TEST_F(Utah, Sc12RowUsesTheSystem2Form) {
    start(RM_USSC12);
    EXPECT_EQ(hex(read(4)), "1B 41 1B 42");
    out("#005[1]");
    EXPECT_EQ(hex(read(14)), "1B 41 1B 42 01 40 40 30 30 30 30 30 35 0D");
    ASSERT_TRUE(pty_.write("\r\x02\x41\x40"
                           "012005\r"));
    EXPECT_TRUE(wait_until([&] { return carries("#005[1]") == "012[1]"; }));
}

// An output a display looked up by its primary name before the output's record came has no bus
// in that name; once the record gives it its bus name, the bus is polled.
TEST_F(Utah, AnOutputGivenItsBusNameAfterALookUpIsPolled) {
    start(RM_USRCP1);
    ASSERT_EQ(hex(read(4)), "1B 41 1B 42");
    out("MON1");
    ASSERT_TRUE(run(router_output_create, "UT\0MON1\0"s + "005[1]\0"s + "10"));
    EXPECT_EQ(hex(command(0x4C)), "4C 30 30 35 0D");
}

// The level mask picks the levels of a bus named with levels; a bus named without one takes
// any level.
TEST_F(Utah, StatusLinesByLevelMask) {
    start(RM_USRCP1);
    for (const char *o : {"005[1]", "005[2]", "005[3]", "006"})
        out(o);
    ASSERT_TRUE(pty_.write("\r\x02\x45\x40"
                           "012005\r\x02\x42\x40"
                           "013006\r"));
    ASSERT_TRUE(wait_until([&] { return carries("006") == "013"; }));
    EXPECT_EQ(carries("005[1]"), "012[1]");
    EXPECT_EQ(carries("005[3]"), "012[3]");
    EXPECT_EQ(carries("005[2]"), "");
    // Bad level characters or digits: the line changes nothing.
    ASSERT_TRUE(pty_.write("\x02\x55\x40"
                           "014005\r\x02\x41\x40"
                           "01x005\r\x02\x41\x40"
                           "015005\r"));
    ASSERT_TRUE(wait_until([&] { return carries("005[1]") == "015[1]"; }));
    EXPECT_EQ(get_router_input_index(r_, "014[1]", NT_SECONDARY), NULL_MEMIDX);
}

// A take goes first; a second take for a waiting bus replaces the first, and one take goes out.
// A level beyond the tables is refused.
TEST_F(Utah, TakesAndTheirQueue) {
    start(RM_USRCP1);
    MEMIDX o = out("005[2]");
    MEMIDX nine = out("006[9]");
    MEMIDX a = create_router_input(r_, "011[2]", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    MEMIDX b = create_router_input(r_, "012[2]", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_EQ(hex(read(4)), "1B 41 1B 42");
    utah_take_event(0, PORT, r_, o, 1, &a, __FILE__, __LINE__);
    utah_take_event(0, PORT, r_, o, 1, &b, __FILE__, __LINE__);
    utah_take_event(0, PORT, r_, nine, 1, &b, __FILE__, __LINE__);
    EXPECT_EQ(hex(command(0x01)), "01 42 40 30 31 32 30 30 35 0D");
    EXPECT_EQ(command(0x01, 1500), "");
}

// XOFF in the middle of a command holds the rest until XON, or until a second has passed;
// with no outputs the refresh enable goes out about once a second. An XOFF that comes as a
// command ends holds the next one. The lower bounds leave room for a test thread that is
// scheduled late on a busy machine.
TEST_F(Utah, XoffHoldsTheRestOfACommand) {
    start(RM_USRCP1);
    ASSERT_EQ(hex(read(4)), "1B 41 1B 42");
    ASSERT_TRUE(pty_.write("\x13"));
    auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(hex(read(1, 2500)), "1B");
    auto first = std::chrono::steady_clock::now();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(first - sent).count(), 700);
    EXPECT_EQ(read(3, 400), "");
    ASSERT_TRUE(pty_.write("\x11"));
    EXPECT_EQ(hex(read(3, 1000)), "41 1B 42");
    ASSERT_TRUE(pty_.write("\x13"));
    EXPECT_EQ(hex(read(1, 2500)), "1B");
    auto held = std::chrono::steady_clock::now();
    EXPECT_EQ(hex(read(3, 2500)), "41 1B 42");
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - held)
                  .count(),
              700);
}

// The port's transmit-ready call that follows a command's last byte, with an XOFF already in:
// nothing is held yet, so the XOFF must still hold the next command rather than run out first.
TEST_F(Utah, XoffAfterTheLastByteHoldsTheNextCommand) {
    start(RM_USRCP1);
    ASSERT_EQ(hex(read(4)), "1B 41 1B 42");
    ASSERT_TRUE(pty_.write("\x13"));
    ASSERT_TRUE(wait_until([&] {
        return __atomic_load_n(&utaha_swr_ctrl[PORT].xoff_rcvd, __ATOMIC_ACQUIRE) != FALSE;
    }));
    utaha_interrupt(PORT, ASYNC_INT_TX, nullptr);
    EXPECT_EQ(hex(read(1, 2500)), "1B");
    EXPECT_EQ(read(3, 400), "");
    ASSERT_TRUE(pty_.write("\x11"));
    EXPECT_EQ(hex(read(3, 1000)), "41 1B 42");
}

TEST_F(Utah, OptionsText) {
    start(RM_USRCP1);
    struct Case {
        const char *text, *value;
    } cases[] = {
        {"UTAH:txtime=500", "500 mS"},
        {"UTAH:txtime=50", "*RangeError*"},
        {"UTAH:txtime=x", "*Unknown*"},
    };
    for (const Case &c : cases) {
        utah_paramset_fnc(PORT, c.text);
        char value[40] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_READVAR_TXTIME-3", value, sizeof value);
        EXPECT_STREQ(value, c.value) << c.text;
    }
    EXPECT_EQ(utaha_swr_ctrl[PORT]._tx_interval, 500u);
}

} // namespace
