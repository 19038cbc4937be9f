// Remote device records against the router model, the signals and the variables: records built
// from the model, written out byte by byte here, and received records applied to it, with the
// refusals of what a peer must not do (write a router read here, fill the router pool).
#include "net/records.h"

#include <algorithm>

#include "hashtbl/hashtbl.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/xpt.h"
#include "support/runtime.h"
#include "tally/exp.h"
#include "tally/signal.h"
#include "var/named.h"
#include "var/sysvar.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string ETX = "\x03";

std::vector<std::string> sysvar_calls;

class Records : public RouterEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        ASSERT_TRUE(variable_record_size_register());
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        RouterEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        // The real signal slots in place of the fixture's recorders.
        ROUTER_HOOKS hooks = {};
        hooks.signal_source = signal_source;
        hooks.signal_destination_disconnect = signal_destination_disconnect;
        hooks.signal_source_disconnect = signal_source_disconnect;
        hooks.signal_output_delete = signal_output_delete;
        hooks.get_signal_name = signal_hook_name;
        router_hooks_register(&hooks);
        ASSERT_TRUE(signal_init());
        sysvar_calls.clear();
        r = router("R");
        o = output(r, "O");
        a = input(r, "A");
        b = input(r, "B");
        router_calls.clear();
    }
    void select(MEMIDX out, std::initializer_list<MEMIDX> inputs) {
        router_xpt_clear(out, nullptr, 0);
        for (MEMIDX in : inputs)
            router_xpt_update(r, out, in, SX_MIXER, SX_ON, FALSE);
    }
    std::string selected(MEMIDX out) {
        char names[256];
        WORD count = 0;
        WORD n = get_router_status4(r, out, &count, names, sizeof names);
        return std::string(names, n);
    }
    void rx(const std::string &record, BOOL create = FALSE) {
        routput_rx_process(record.data(), static_cast<WORD>(record.size()), create);
    }
    bool known(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        return find_router_index(name, &index);
    }
    std::string variable(const char *name) {
        char value[64] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
        return value;
    }
    MEMIDX r = NULL_MEMIDX, o = NULL_MEMIDX, a = NULL_MEMIDX, b = NULL_MEMIDX;
};

template <class F> std::string built(F build) {
    char buffer[512];
    WORD n = build(buffer, static_cast<WORD>(sizeof buffer));
    return std::string(buffer, n);
}

TEST_F(Records, RouterOutputStatusIsBuiltFromTheModel) {
    select(o, {a, b});
    EXPECT_EQ(built([&](char *p, WORD n) { return routput_remote_update(o, p, n); }),
              "DO002R\0O\0A\0B\0"s + ETX);
    EXPECT_EQ(built([&](char *p, WORD n) { return routput_remote_update2("R", "O", p, n); }),
              "002R\0O\0A\0B\0"s + ETX);
    select(o, {});
    EXPECT_EQ(built([&](char *p, WORD n) { return routput_remote_update(o, p, n); }),
              "DO000R\0O\0"s + ETX);
    // The inputs that fit, counted as written: the first only.
    select(o, {a, b});
    char small[16];
    WORD n = routput_remote_update(o, small, 13);
    EXPECT_EQ(std::string(small, n), "DO001R\0O\0A\0"s + ETX);
    // Names that do not fit the buffer: nothing to send and a warning, the program runs on.
    EXPECT_EQ(routput_remote_update(o, small, 8), 0);
    EXPECT_NE(reports(), std::vector<std::string>{});
    // A static router, and unknown names of the second form: nothing.
    MEMIDX s = router("*S");
    EXPECT_EQ(built([&](char *p, WORD k) { return routput_remote_update(output(s, "O"), p, k); }),
              "");
    EXPECT_EQ(built([&](char *p, WORD k) { return routput_remote_update2("R", "X", p, k); }), "");
    EXPECT_EQ(built([&](char *p, WORD k) { return routput_remote_update2("Q", "O", p, k); }), "");
    EXPECT_EQ(routput_remote_update2("R", "O", small, 7), 0);
}

// Each case starts with A selected on R::O.
TEST_F(Records, ReceivedRouterOutputStatus) {
    const std::string long_name(81, 'L');
    struct {
        const char *what;
        std::string record;
        bool own_device;
        std::string after;
        bool posted;
        const char *report;
    } cases[] = {
        {"clear", "DO000R\0O\0"s + ETX, false, "", true, nullptr},
        {"same", "DO001R\0O\0A\0"s + ETX, false, "A\0"s, false, nullptr},
        {"switch", "DO001R\0O\0B\0"s + ETX, false, "B\0"s, true, nullptr},
        {"no input skipped", "DO002R\0O\0"s + long_name + "\0B\0"s + ETX, false, "B\0"s, true,
         nullptr},
        {"own device", "DO001R\0O\0B\0"s + ETX, true, "A\0"s, false, nullptr},
        {"too long", "DO001R\0O\0B\0"s + std::string(200, 'x') + ETX, false, "A\0"s, false,
         ": refused, longer than its count of inputs allows"},
        {"no output name", "DO001R"s + ETX, false, "A\0"s, false,
         ": refused, no router and output name"},
        {"count not hex", "DO0x1R\0O\0B\0"s, false, "A\0"s, false,
         ": refused, its count of inputs is not three hex digits"},
        {"short", "DO0"s, false, "A\0"s, false, ": refused, no count of inputs"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        {
            router_lock lock;
            router_record(r)->model = k.own_device ? RM_ENCOREA : 0;
        }
        select(o, {a});
        router_calls.clear();
        forget_output();
        rx(k.record);
        EXPECT_EQ(selected(o), k.after);
        std::vector<std::string> expected;
        if (k.posted)
            expected = {"change_list " + std::to_string(o) + " 2", "tally_calc_post 1"};
        EXPECT_EQ(router_calls, expected);
        std::vector<std::string> said = reports();
        if (k.report) {
            // One warning, the record path's refusal of the message.
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].rfind("WARNING ", 0), 0u) << said[0];
            EXPECT_NE(said[0].find(k.report), std::string::npos) << said[0];
        }
    }
    // Clearing an output with nothing selected posts nothing.
    select(o, {});
    router_calls.clear();
    rx("DO000R\0O\0"s);
    EXPECT_EQ(router_calls, std::vector<std::string>{});
    // A router of another unit is written; an unknown one is made only when asked for.
    {
        router_lock lock;
        router_record(r)->model = RM_ENCOREA;
        router_record(r)->flags |= RF_REMOTE;
    }
    rx("DO001R\0O\0B\0"s);
    EXPECT_EQ(selected(o), "B\0"s);
    rx("DO001NEW\0O\0A\0"s);
    EXPECT_FALSE(known("NEW"));
    rx("DO001NEW\0O\0A\0"s, TRUE);
    ASSERT_TRUE(known("NEW"));
    MEMIDX made = router("NEW");
    char names[32];
    WORD count = 0;
    WORD n = get_router_status4(made, get_router_output_index(made, "O", NT_SECONDARY), &count,
                                names, sizeof names);
    EXPECT_EQ(std::string(names, n), "A\0"s);
}

// A record that only moves crosspoints between an output and inputs the unit has tells the
// tally engine so, which then asks only the displays whose answer moved; one that makes an input
// posts the output's whole change. Each case starts with A selected on R::O.
TEST_F(Records, ReceivedCrosspointsAloneAreASelectionChange) {
    ROUTER_HOOKS hooks = {};
    hooks.tally_selection_change_list_update = [](MEMIDX output, const char *, int) {
        note("selection_change", {output});
    };
    router_hooks_register(&hooks);
    const std::string o_line = std::to_string(o);
    struct {
        const char *what;
        std::string record;
        std::string posted;
    } cases[] = {
        {"switch", "DO001R\0O\0B\0"s + ETX, "selection_change " + o_line},
        {"clear", "DO000R\0O\0"s + ETX, "selection_change " + o_line},
        {"an input made by the record", "DO001R\0O\0NEW\0"s + ETX, "change_list " + o_line + " 2"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        select(o, {a});
        router_calls.clear();
        rx(k.record);
        EXPECT_EQ(router_calls, (std::vector<std::string>{k.posted, "tally_calc_post 1"}));
    }
}

TEST_F(Records, VariablesAndCommands) {
    variable_rx_process("VCSpeed\0"
                        "12\0\x03",
                        12);
    EXPECT_EQ(variable("Speed"), "12");
    EXPECT_EQ(built([](char *p, WORD n) { return variable_remote_update("Speed", p, n); }),
              "VCSpeed\0"
              "12\0"s +
                  ETX);
    // A missing variable is made empty.
    EXPECT_EQ(built([](char *p, WORD n) { return variable_remote_update("Fresh", p, n); }),
              "VCFresh\0\0"s + ETX);
    EXPECT_EQ(built([](char *p, WORD n) { return rdevice_reboot(p, n); }),
              "VC_SYSVAR_ZEB2200_BOOT\0reboot\0"s + ETX);
    EXPECT_EQ(built([](char *p, WORD n) { return rdevice_newfiles(p, n); }),
              "VC_SYSVAR_ZEB2200_NEWFILES\0delete\0"s + ETX);
    char small[20];
    EXPECT_EQ(rdevice_dosboot(small, sizeof small), 0); // cut would be another command
    // A command record from a peer sets the variable alone, never the command's handler.
    ASSERT_TRUE(sysvar_handler_register(
        SV_ZEB2200_BOOT, [](int32_t, const char *cmd) { sysvar_calls.push_back(cmd); }, nullptr));
    std::string boot = built([](char *p, WORD n) { return rdevice_reboot(p, n); });
    variable_rx_process(boot.data(), static_cast<WORD>(boot.size()));
    EXPECT_EQ(variable("_SYSVAR_ZEB2200_BOOT"), "reboot");
    EXPECT_EQ(sysvar_calls, std::vector<std::string>{});
    // A value without its NUL is refused whole.
    variable_rx_process("VCSpeed\0"
                        "99",
                        10);
    EXPECT_EQ(variable("Speed"), "12");
}

TEST_F(Records, SignalConnections) {
    MEMIDX mv = router("MV");
    MEMIDX i1 = input(mv, "I1"), i2 = input(mv, "I2");
    std::string sg1 = "SG1CAM\0"
                      "002R\0O\0MV\0I1\0MV\0I2\0"s +
                      ETX;
    std::string dests = "MV\0I1\0MV\0I2\0"s;
    EXPECT_EQ(built([&](char *p, WORD n) {
                  return rdevice_signal_connect(p, n, "CAM", TRUE, "R", "O", 2, dests.data());
              }),
              sg1);
    EXPECT_EQ(built([&](char *p, WORD n) {
                  return rdevice_signal_connect(p, n, "CAM", FALSE, nullptr, nullptr, 0, nullptr);
              }),
              "SG0CAM\0"
              "000"s +
                  ETX);
    router_calls.clear();
    rdevice_signal_connect_process(sg1.data(), static_cast<WORD>(sg1.size()));
    EXPECT_EQ(signal_source(i1), o);
    EXPECT_EQ(signal_source(i2), o);
    EXPECT_EQ(calls("tally_calc_post"), std::vector<std::string>{"tally_calc_post 1"});
    MEMIDX cam = NULL_MEMIDX;
    ASSERT_EQ(get_signal_index("CAM", &cam), RETVAL_FOUND);
    EXPECT_EQ(built([&](char *p, WORD n) { return rdevice_signal_update_refresh(cam, p, n); }),
              sg1);
    router_calls.clear();
    std::string sg0 = "SG0CAM\0"
                      "000"s +
                      ETX;
    rdevice_signal_connect_process(sg0.data(), static_cast<WORD>(sg0.size()));
    EXPECT_EQ(signal_source(i1), NULL_MEMIDX);
    EXPECT_EQ(signal_source(i2), NULL_MEMIDX);
    EXPECT_EQ(calls("tally_calc_post"), std::vector<std::string>{});
    // Without a source there is no refresh record.
    EXPECT_EQ(built([&](char *p, WORD n) { return rdevice_signal_update_refresh(cam, p, n); }), "");
}

// Signals that a peer names and this unit does not know are made within a bound: 512 for the
// configured units, and a small one of their own (64) for guests, so that guests never use up
// what the configured units may make. Past its bound a new name is refused with a warning that
// names the sender; a known name is served from anyone.
TEST_F(Records, PeersMakeNewSignalsWithinTheBoundOfTheirOrigin) {
    auto made = [](const std::string &name) {
        MEMIDX index = NULL_MEMIDX;
        return hash_signal_get_index(ht_signal_names, name.c_str(), &index) == TRUE;
    };
    const DWORD guest_a = 0x0A580602, guest_b = 0x0A580605, configured = 0x0A580603;
    struct {
        const char *name;
        DWORD ip;
        BOOL guest;
        const char *prefix;
        int sent, taken;
        const char *refusal; // the warning of the first refused name, or none
    } steps[] = {
        {"a guest sends 100 new names", guest_a, TRUE, "GUEST", 100, 64,
         "<SG> from guest 10.88.6.2 refused: 64 signals made by guests already"},
        {"a second guest shares the guests' bound", guest_b, TRUE, "OTHER", 3, 0,
         "<SG> from guest 10.88.6.5 refused: 64 signals made by guests already"},
        {"the configured unit still makes its 512", configured, FALSE, "REAL", 512, 512, nullptr},
        {"and no more", configured, FALSE, "MORE", 2, 0,
         "<SG> from peer 10.88.6.3 refused: 512 signals made by peers already"},
        {"a guest's name already known is served", guest_b, TRUE, "GUEST", 10, 10, nullptr},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        int taken = 0;
        std::string out = output_of([&] {
            for (int i = 0; i < step.sent; i++) {
                std::string name = step.prefix + std::to_string(i);
                std::string sg = "SG1" + name +
                                 "\0"
                                 "000R\0O\0"s +
                                 ETX;
                rdevice_signal_connect_process(sg.data(), static_cast<WORD>(sg.size()), step.ip,
                                               step.guest);
                taken += made(name);
            }
        });
        EXPECT_EQ(taken, step.taken);
        if (step.refusal)
            EXPECT_NE(out.find(step.refusal), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("refused"), std::string::npos) << out;
    }
}

TEST_F(Records, NamesAndOutputRequestReplies) {
    EXPECT_EQ(built([&](char *p, WORD n) {
                  return rdevice_io_name_update(p, n, TRUE, r, o, "Short", 3, nullptr, 0);
              }),
              "ONR\0O\0Sho\0\0"s + ETX);
    EXPECT_EQ(built([&](char *p, WORD n) {
                  return rdevice_io_name_update(p, n, FALSE, r, a, "", 0, "Long A", 6);
              }),
              "INR\0A\0\0Long A\0"s + ETX);
    auto names = [](BOOL is_output, const std::string &record) {
        return rdevice_io_name_update_process(is_output, record.data(),
                                              static_cast<WORD>(record.size()));
    };
    // IN for a missing input of a known router makes it with the names.
    std::string in = "INR\0NEWIN\0Sn\0Long name\0"s + ETX;
    EXPECT_EQ(names(FALSE, in), in.size() - 1);
    MEMIDX made = get_router_input_index(r, "NEWIN", NT_PRIMARY);
    if (made == NULL_MEMIDX)
        made = get_router_input_index(r, "NEWIN", NT_SECONDARY);
    ASSERT_NE(made, NULL_MEMIDX);
    // ON for a missing output changes nothing; ON, IN and DC of an unknown router make none.
    names(TRUE, "ONR\0MISSING\0S\0L\0"s);
    EXPECT_EQ(get_router_output_index(r, "MISSING", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(get_router_output_index(r, "MISSING", NT_PRIMARY), NULL_MEMIDX);
    names(TRUE, "ONGHOST1\0O\0S\0L\0"s);
    names(FALSE, "INGHOST2\0I\0S\0L\0"s);
    auto dc = [](const std::string &record) {
        return routput_request_reply_process(record.data(), static_cast<WORD>(record.size()));
    };
    EXPECT_EQ(dc("DCGHOST3\0O\0"s + ETX), NULL_MEMIDX);
    for (const char *ghost : {"GHOST1", "GHOST2", "GHOST3"})
        EXPECT_FALSE(known(ghost)) << ghost;
    EXPECT_EQ(dc("DCR\0O\0"s + ETX), o);
    EXPECT_EQ(dc("DCR\0MISSING\0"s + ETX), NULL_MEMIDX);
    forget_output();
    EXPECT_EQ(dc("DCR"s + ETX), NULL_MEMIDX);
    EXPECT_EQ(reports(), std::vector<std::string>{"WARNING zebnet DO msg: no o/p name"});
}

TEST_F(Records, GpiReport) {
    my_interface_no = 1;
    EXPECT_EQ(built([](char *p, WORD n) { return rgpi_remote_update(3, 2, 0x10, 1, p, n); }),
              "GR3200101\0"
              "1200101\0"
              "1\0"s +
                  ETX);
    char small[20];
    EXPECT_EQ(rgpi_remote_update(3, 2, 0x10, 1, small, sizeof small), 0);
}

} // namespace
