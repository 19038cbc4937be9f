// GPI, alarm and host-status keywords evaluated for a real status device: the GPI reads and
// the dependency they leave, the bounds on change-flag masks and status resets, the argument
// checks, the host-status forms and the reserved names that only evaluate their arguments.
#include <string>
#include <vector>

#include "comm/devsetup.h"
#include "core/comled.h"
#include "memory/pgmmem.h"
#include "tally/exp.h"
#include "tally/tally_env.h"
#include "tally/trace.h"
#include "util/snprintf.h"

using namespace zeb_test;

namespace {

HASH_HDL object_space = NULL_HASH_HDL;

const UNIT_SDV gpi_unit = {
    EXP_STATDEV,
    [](char *name, WORD size, SDVIDX) -> WORD {
        return static_cast<WORD>(MySnprintf(name, size, "CAM"));
    },
    [](SDVIDX) -> WORD { return 0; },
    [](SDVIDX) -> WORD { return 0; },
    [](SDVIDX) -> WORD { return 0; },
    [](SDVIDX) -> SDTYPE { return 0; },
    nullptr,
    nullptr,
    [](SDVIDX) { return object_space; },
    [](SDVIDX) {},
    [](SDVIDX) {},
    [](SDVIDX, WORD) {},
    [](SDVIDX, WORD) {},
};

std::vector<std::string> gpi_calls;
BOOL unit_active, unit_b;

void report_text(PPORT, DWORD device, char *buffer, WORD size, DWORD location, DWORD length,
                 WORD format) {
    MySnprintf(buffer, size, "dev%u@%u+%u/%u", static_cast<unsigned>(device),
               static_cast<unsigned>(location), static_cast<unsigned>(length), format);
}

class KwGpi : public TallyEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        TallyEnv::SetUp();
        ExpInit();
        tally_store_init();
        make_tally_devices(4);
        object_space = hash_vas_setup();
        gpi_calls.clear();
        tally_gpi_hooks.input_change_flag_read = [](WORD channel, WORD length, WORD hi_to_low,
                                                    WORD user_bit, DWORD, BYTE) -> uint64_t {
            gpi_calls.push_back("flags " + std::to_string(channel) + " " + std::to_string(length) +
                                " " + std::to_string(hi_to_low) + " " + std::to_string(user_bit));
            return 0x85; // channels +0, +2 and +7
        };
        tally_gpi_hooks.input_status_reset = [](WORD channel, WORD length, DWORD, BYTE) {
            gpi_calls.push_back("reset " + std::to_string(channel) + " " + std::to_string(length));
        };
        tally_gpi_hooks.input_mixer_group_read = [](char *dst, WORD size, WORD, WORD, WORD, WORD,
                                                    const char *, DWORD, BYTE) -> WORD {
            gpi_calls.push_back("mixer");
            return static_cast<WORD>(MySnprintf(dst, size, "M"));
        };
        tally_gpi_hooks.input_select_group_read = [](char *dst, WORD size, WORD, WORD, WORD, WORD,
                                                     WORD, const char *, DWORD, BYTE) -> WORD {
            gpi_calls.push_back("select");
            return static_cast<WORD>(MySnprintf(dst, size, "G"));
        };
        unit_active = TRUE;
        unit_b = FALSE;
        tally_hooks.xover_local_active = [](WORD) { return unit_active; };
        tally_hooks.xover_local_B = [] { return unit_b; };
        comled_using_HST = FALSE;
    }

    static std::string eval(const std::string &source) {
        char result[600];
        GetResultTextSdv(result, sizeof result, source.c_str(), sdv(0), &gpi_unit, nullptr, FALSE,
                         TRUE, TOOBJ_UMD);
        return result;
    }
};

TEST_F(KwGpi, InputReadFollowsTheChannelAndRegistersTheDevice) {
    EXPECT_EQ(eval("IV(12)"), "0");
    ASSERT_TRUE(gpi_channel_state_set(12, TRUE));
    EXPECT_EQ(eval("IV(12)"), "1");
    EXPECT_EQ(queued(12, TIOBJ_GPI), std::vector<std::string>{"5 " + std::to_string(sdv(0))});
    // A channel beyond 16 bits stays out of range instead of wrapping onto channel 12.
    EXPECT_EQ(eval("IV(65548)"), "0");
}

TEST_F(KwGpi, ChangeFlagsAreBoundedToTheMask) {
    EXPECT_EQ(eval("IVC(0,8,1,0,1)"), "133");
    EXPECT_EQ(eval("IVC(0,8)"), "1");
    EXPECT_EQ(eval("IVC(0,8,1,9,0)"), "1"); // format "0": any flag
    EXPECT_EQ(eval("IVC(0,70,1,0,1)"), "133");
    EXPECT_EQ(eval("IVC(x,8)"), "");
    EXPECT_EQ(gpi_calls, (std::vector<std::string>{"flags 0 8 1 0", "flags 0 8 1 0",
                                                   "flags 0 8 1 1", "flags 0 64 1 0"}));
}

TEST_F(KwGpi, StatusResetTouchesOnlyChannelsThatExist) {
    struct Case {
        const char *source;
        std::vector<std::string> calls;
    } cases[] = {
        {"IVR()", {"reset 0 10240"}},
        {"IVR(5)", {"reset 5 1"}},
        {"IVR(10000,500)", {"reset 10000 240"}},
        {"IVR(10240,1)", {}},
        {"IVR(x,2)", {}},
    };
    for (const Case &c : cases) {
        gpi_calls.clear();
        EXPECT_EQ(eval(c.source), "") << c.source;
        EXPECT_EQ(gpi_calls, c.calls) << c.source;
    }
}

TEST_F(KwGpi, GroupReadsCheckTheirArguments) {
    EXPECT_EQ(eval("IGM(10,4,x)"), "");
    EXPECT_EQ(eval("IGS(10,4,0,1,c,0,!sel)"), "");
    EXPECT_EQ(eval("IGS(10,4,0,1,c,0,)"), "");
    EXPECT_TRUE(gpi_calls.empty());
    EXPECT_EQ(eval("IGM(10,4,0)"), "M");
    EXPECT_EQ(eval("IGS(10,4,0,1,c,0,*sel)"), "G");
}

TEST_F(KwGpi, HostStatusForms) {
    char port0[16];
    MySnprintf(port0, sizeof port0, "%u", static_cast<unsigned>(comled_port_status(0)));
    COMM_HANDLERS driver = {};
    driver.init_fnc = env_driver_event;
    driver.report = report_text;
    ASSERT_TRUE(comm_model_driver_register(RM_ENCOREA, driver));
    attach_driver(router("R1"));
    COMM_SETUP_HOOKS setup = env_setup_hooks();
    setup.get_router_index = [](const char *name) -> MEMIDX {
        MEMIDX index = NULL_MEMIDX;
        return find_router_index(name, &index) ? index : NULL_MEMIDX;
    };
    comm_setup_hooks_register(&setup);
    struct Case {
        const char *source;
        std::string expected;
    } cases[] = {
        {"HST(P:COM2)", port0},
        {"HST(p:com13)", port0},
        {"HST(P:COM14)", "P:COM14"},
        {"HST(S:ACO)", "1"},
        {"IV(S:ACO)", "1"},
        {"HST(S:ACO_A)", "1"},
        {"HST(S:ACO_B)", "0"},
        {"HST(S:XYZ)", "XYZ"},
        {"HST(Q:1)", "Q:1"},
        {"HST(D:R1::0x12,0x10,0x4,X)", "dev18@16+4/1"},
        {"HST(D:NONE::0x12,0x10,0x4,X)", "D:NONE::0x12"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.source), c.expected) << c.source;
    EXPECT_TRUE(comled_using_HST);
    unit_active = FALSE;
    unit_b = TRUE;
    EXPECT_EQ(eval("IV(S:ACO)HST(S:ACO)HST(S:ACO_A)HST(S:ACO_B)"), "0001");
}

// An argument that is not a channel names a host state: it is evaluated once, so what it does
// (here a count kept in a variable) happens once.
TEST_F(KwGpi, InputReadEvaluatesItsArgumentOnce) {
    EXPECT_EQ(eval("IV(SV(*n,ADD(V(*n),1))S:XYZ)"), "XYZ");
    EXPECT_EQ(eval("V(*n)"), "1");
    EXPECT_EQ(eval("IV(SV(*c,ADD(V(*c),1))12)V(*c)"), "01");
    EXPECT_EQ(eval("IV(S:ACO_B,SV(*m,ADD(V(*m),1)))V(*m)"), "01");
}

TEST_F(KwGpi, ReservedNamesEvaluateTheirArgumentsOnly) {
    EXPECT_EQ(eval("GPV(SV(*x,1))SPM(a,b,c)ALC(SV(*y,2))"), "");
    EXPECT_EQ(eval("V(*x)V(*y)"), "12");
    EXPECT_EQ(eval("ALX(1,2,3,4,5,6,7,8,9)ALN(1,2,3,4,5)"), "");
}

} // namespace
