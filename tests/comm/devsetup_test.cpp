// Device set-up, update, restart and removal through a recording driver registered into a
// row: device lists and first/last flags, the change handler per port, the rules that leave a
// device alone (no driver, disabled, console port, peer unit's router, standby unit), refused
// records that must not stop the unit, coax-bus devices, and the lock order.
#include "comm/devsetup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/commvar.h"
#include "comm/ip/netset.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/zebarg.h"
#include "exec/report.h"
#include "exec/task.h"
#include "memory/pgmmem.h"
#include "support/pty.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

struct Call {
    std::string what;
    LPORT lport;
    DEVIDX device;
    BOOL flag;
};
std::vector<Call> calls;
BOOL setup_answer = TRUE;

BOOL rec_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX device,
               BOOL first) {
    calls.push_back({"setup", lport, device, first});
    return setup_answer;
}
BOOL rec_remove(LPORT lport, DEVIDX device, BOOL last) {
    calls.push_back({"remove", lport, device, last});
    return TRUE;
}
void rec_change(LPORT, UNIT_TYPE, MEMIDX) {}
BOOL rec_portname(SDVIDX, char *, WORD, char *port_name, WORD size, const char *) {
    snprintf(port_name, size, "TM~");
    return TRUE;
}

// A driver that installs its port as the block-mode readers do.
BOOL rec_setup_installs(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                        DEVIDX device, BOOL first) {
    calls.push_back({"setup", lport, device, first});
    return first ? AsyncInstallExWaiting(lport, PS_STD, format, nullptr) : TRUE;
}

void register_recorder(WORD model) {
    COMM_HANDLERS h = {};
    h.setup = rec_setup;
    h.remove = rec_remove;
    h.change = rec_change;
    h.portname = rec_portname;
    ASSERT_TRUE(comm_model_driver_register(model, h));
}

constexpr DEVIDX sdv(WORD port, WORD device) {
    return SDVALLOC_MARKER | (DWORD(port) << 16) | device;
}

class DevSetup : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        start_runtime();
        exec_init1();
        ASSERT_TRUE(pgm_memory_init());
        ASSERT_TRUE(comm_init());
        ASSERT_TRUE(comm_setup());
        calls.clear();
        fflush(stdout);
        testing::internal::CaptureStdout();
    }
    void TearDown() override { out(); }
    std::string out() {
        if (!captured_) {
            fflush(stdout);
            text_ = testing::internal::GetCapturedStdout();
            captured_ = true;
        }
        return text_;
    }
    bool said(const std::string &s) { return out().find(s) != std::string::npos; }
    BOOL setup(WORD model, PPORT pport, DEVIDX dev, BOOL xover = FALSE) {
        return comm_device_setup(my_interface_no, pport, 0, 0, 0, 0, model, 0xFFFF, "", dev, xover);
    }
    BOOL remove(WORD model, PPORT pport, DEVIDX dev) {
        return comm_device_remove(NULL_SDVIDX, dev, pport, model);
    }
    COMCTRL &serial_record(PPORT pport) {
        return comm_ctrl[comm_port_id_retrieve(RM_KOQHDLR, sdv(1, 1), pport)];
    }
    bool captured_ = false;
    std::string text_;
};

TEST_F(DevSetup, ModelWithoutDriverWarnsOnceAndLeavesEverythingFree) {
    EXPECT_TRUE(setup(RM_SWP08E, 0, 4));
    EXPECT_FALSE(rws_locked(&comm_model_rws));
    EXPECT_FALSE(rws_locked(comm_hardware_port_rws(HDW_TCPIP0, 0)));
    EXPECT_EQ(comm_change_slots_used(), 0);
    EXPECT_TRUE(
        comm_device_update(my_interface_no, 0, 0, 0, 0, 0, RM_SWP08E, RM_SWP08E, "", 4, FALSE));
    EXPECT_TRUE(
        comm_device_restart(my_interface_no, 0, 0, 0, 0, 0, RM_SWP08E, RM_SWP08E, "", 4, TRUE));
    EXPECT_TRUE(remove(RM_SWP08E, 0, 4));
    std::string text = out();
    size_t first = text.find("Model SWP08E has no driver yet");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Model SWP08E has no driver yet", first + 1), std::string::npos);
    EXPECT_EQ(text.find("WARNING", first + 1), std::string::npos) << text;
}

TEST_F(DevSetup, DebugPortWarnsUntilItsDriverExists) {
    EXPECT_TRUE(comm_device_setup(my_interface_no, NULL_COMM_PORT, 0, 0, 0, 0, RM_DEBUGPORT, 0xFFFF,
                                  "", 0, TRUE));
    EXPECT_TRUE(said("Model DBGPORT has no driver yet"));
    EXPECT_FALSE(rws_locked(&comm_model_rws));
}

TEST_F(DevSetup, DisabledModelIsQuiet) {
    zebarg_command_hooks commands = {};
    comm_arguments_register(&commands);
    ASSERT_TRUE(commands.device_disable);
    commands.device_disable("SWP08E");
    EXPECT_TRUE(setup(RM_SWP08E, 0, 4));
    EXPECT_FALSE(said("no driver yet"));
}

TEST_F(DevSetup, NetworkDeviceNamesReachTheNetworkSettings) {
    comm_network_device_names_set("eth1", nullptr, "eth0", nullptr);
    EXPECT_STREQ(comtcpip_str_zebnet_network_device, "eth1");
    EXPECT_STREQ(comtcpip_str_gblnet_network_device, "");
    EXPECT_STREQ(comtcpip_str_ndfhdl_network_device, "eth0");
}

TEST_F(DevSetup, NullHandlerRowIsSetUpAndQueued) {
    error_report_level = 0;
    EXPECT_TRUE(setup(RM_DATATEKX, 3, 7));
    EXPECT_EQ(serial_record(3).num_device, 1);
    EXPECT_TRUE(said("Null comm setup"));
}

TEST_F(DevSetup, DeviceListsFirstLastAndChangeHandler) {
    register_recorder(RM_KOQHDLR);
    EXPECT_TRUE(setup(RM_KOQHDLR, 4, sdv(2, 1)));
    EXPECT_TRUE(setup(RM_KOQHDLR, 4, sdv(2, 1)));
    EXPECT_TRUE(setup(RM_KOQHDLR, 4, sdv(2, 2)));
    EXPECT_EQ(serial_record(4).num_device, 3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].flag);
    EXPECT_FALSE(calls[1].flag);
    EXPECT_FALSE(calls[2].flag);
    EXPECT_EQ(calls[0].lport, 4);
    EXPECT_EQ(comm_change_slots_used(), 1);

    calls.clear();
    EXPECT_TRUE(remove(RM_KOQHDLR, 4, sdv(2, 1)));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "remove");
    EXPECT_FALSE(calls[0].flag);
    EXPECT_FALSE(calls[1].flag); // the other device is still there
    EXPECT_EQ(comm_change_slots_used(), 1);

    calls.clear();
    EXPECT_TRUE(remove(RM_KOQHDLR, 4, sdv(2, 2)));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].flag);
    EXPECT_EQ(serial_record(4).num_device, 0);
    EXPECT_EQ(comm_change_slots_used(), 0);
    EXPECT_FALSE(said("device not found"));
}

TEST_F(DevSetup, SameDeviceTwiceIsRemovedTwiceLastOnTheSecond) {
    register_recorder(RM_KOQHDLR);
    setup(RM_KOQHDLR, 4, sdv(2, 1));
    setup(RM_KOQHDLR, 4, sdv(2, 1));
    calls.clear();
    remove(RM_KOQHDLR, 4, sdv(2, 1));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].flag);
    EXPECT_TRUE(calls[1].flag);
    EXPECT_EQ(comm_change_slots_used(), 0);
}

// A removal that names a device its port does not hold (never set up there, set up on another
// port, or kept on no port at all, as a router whose set-up was refused is) takes nothing away
// and is no software fault: what is set up follows from the records, which were decided before.
TEST_F(DevSetup, RemovingADeviceThePortDoesNotHoldTakesNothing) {
    register_recorder(RM_KOQHDLR);
    setup(RM_KOQHDLR, 4, sdv(2, 1));
    struct Case {
        PPORT pport;
        DEVIDX device;
    } cases[] = {{4, sdv(2, 9)}, {5, sdv(2, 1)}, {5, sdv(2, 9)}, {MAX_COMM_PORT, sdv(2, 1)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pport) + " " + std::to_string(c.device));
        calls.clear();
        EXPECT_FALSE(remove(RM_KOQHDLR, c.pport, c.device));
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(serial_record(4).num_device, 1);
    }
    EXPECT_FALSE(said("SOFTWARE")) << out();
    EXPECT_FALSE(said("device not found")) << out();
    EXPECT_TRUE(remove(RM_KOQHDLR, 4, sdv(2, 1)));
    EXPECT_EQ(serial_record(4).num_device, 0);
}

TEST_F(DevSetup, ConsolePortIsKeptForTheConsole) {
    register_recorder(RM_KOQHDLR);
    register_recorder(RM_ZEBCONA);
    COMM_SETUP_HOOKS h = {};
    h.console1_enabled = [] { return BOOL(TRUE); };
    comm_setup_hooks_register(&h);
    EXPECT_FALSE(setup(RM_KOQHDLR, CONSOLE_COMPORT, sdv(2, 1)));
    EXPECT_TRUE(said("Attempt to overwrite console port"));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(setup(RM_ZEBCONA, CONSOLE_COMPORT, 0));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "setup");
}

BOOL remote_router(MEMIDX) {
    return TRUE;
}
BOOL has_partner(WORD) {
    return TRUE;
}
BOOL standby() {
    return FALSE;
}

TEST_F(DevSetup, PeerUnitsRouterIsNotSetUp) {
    register_recorder(RM_SWP08E);
    COMM_SETUP_HOOKS h = {};
    h.router_is_remote = remote_router;
    comm_setup_hooks_register(&h);
    EXPECT_TRUE(setup(RM_SWP08E, 0, 4));
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(said("WARNING"));
}

// Two owners each fill their own slots of the set-up table: the second registration keeps the
// first one's slot; a null table restores every default.
TEST_F(DevSetup, OwnersOfTheHookTableKeepEachOthersSlots) {
    register_recorder(RM_KOQHDLR);
    register_recorder(RM_SWP08E);
    COMM_SETUP_HOOKS console = {};
    console.console1_enabled = [] { return BOOL(TRUE); };
    comm_setup_hooks_register(&console);
    COMM_SETUP_HOOKS router = {};
    router.router_is_remote = remote_router;
    comm_setup_hooks_register(&router);
    EXPECT_FALSE(setup(RM_KOQHDLR, CONSOLE_COMPORT, sdv(2, 1)));
    EXPECT_TRUE(setup(RM_SWP08E, 0, 4));
    EXPECT_TRUE(calls.empty());
    comm_setup_hooks_register(nullptr);
    EXPECT_TRUE(setup(RM_KOQHDLR, CONSOLE_COMPORT, sdv(2, 1)));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DevSetup, StandbyUnitSkipsActiveOnlyRowsButNotTheTmPort) {
    register_recorder(RM_KLDOHDLR);
    register_recorder(RM_KOQHDLR);
    register_recorder(RM_ZEBTM);
    COMM_SETUP_HOOKS h = {};
    h.zebnet_partner = has_partner;
    h.xover_local_active = standby;
    comm_setup_hooks_register(&h);
    EXPECT_TRUE(setup(RM_KLDOHDLR, 5, sdv(3, 1)));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(setup(RM_KLDOHDLR, 5, sdv(3, 1), TRUE)); // a changeover asks
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(setup(RM_KOQHDLR, 6, sdv(3, 2))); // set up on every unit
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(setup(RM_ZEBTM, 0, sdv(4, 1)));
    EXPECT_EQ(calls.size(), 3u);
}

bool unit_is_active;
BOOL changeover_state() {
    return unit_is_active;
}
// Network routers have a port of their own, named after the router.
WORD router_name(MEMIDX router_index, char *name, WORD size) {
    return static_cast<WORD>(snprintf(name, size, "ROUTER%u", router_index));
}

// Rows that never stop and are set up only on the active unit: a record that came while the
// unit was standby is set up when the unit becomes active, once however often it changes over;
// a record that came while active, and rows that run on both units, are left running.
TEST_F(DevSetup, NeverStoppingActiveOnlyRowsStartWhenTheStandbyUnitBecomesActive) {
    register_recorder(RM_CALRECE);
    register_recorder(RM_CALRECS);
    register_recorder(RM_BCS3000A);
    COMM_SETUP_HOOKS h = {};
    h.zebnet_partner = has_partner;
    h.xover_local_active = changeover_state;
    comm_setup_hooks_register(&h);
    COMM_PORT_HOOKS names = {};
    names.get_router_name = router_name;
    comm_port_hooks_register(&names);
    auto restart = [](WORD model, PPORT pport, DEVIDX dev) {
        return comm_device_restart(my_interface_no, pport, 0, 0, 0, 0, model, model, "", dev, TRUE);
    };
    auto setups_of = [](DEVIDX dev) {
        size_t n = 0;
        for (const Call &c : calls)
            n += c.what == "setup" && c.device == dev;
        return n;
    };
    unit_is_active = false;
    EXPECT_TRUE(setup(RM_CALRECE, 0, 4));
    EXPECT_TRUE(setup(RM_CALRECS, 0, 5));
    EXPECT_TRUE(setup(RM_BCS3000A, 2, 6)); // runs on both units
    EXPECT_EQ(setups_of(4) + setups_of(5), 0u);
    EXPECT_EQ(setups_of(6), 1u);

    unit_is_active = true;
    EXPECT_TRUE(setup(RM_CALRECE, 0, 7)); // came while active
    for (int changeover = 0; changeover < 2; changeover++) {
        EXPECT_TRUE(comm_device_shutdown(4, 0, RM_CALRECE));
        EXPECT_TRUE(comm_device_shutdown(6, 2, RM_BCS3000A));
        for (DEVIDX dev : {4, 7})
            EXPECT_TRUE(restart(RM_CALRECE, 0, dev));
        EXPECT_TRUE(restart(RM_CALRECS, 0, 5));
        EXPECT_TRUE(restart(RM_BCS3000A, 2, 6));
    }
    for (DEVIDX dev : {4, 5, 6, 7})
        EXPECT_EQ(setups_of(dev), 1u) << "device " << dev;
    EXPECT_TRUE(
        std::none_of(calls.begin(), calls.end(), [](const Call &c) { return c.what == "remove"; }));

    calls.clear();
    for (DEVIDX dev : {4, 7})
        EXPECT_TRUE(remove(RM_CALRECE, 0, dev));
    EXPECT_TRUE(remove(RM_CALRECS, 0, 5));
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_FALSE(said("device not found"));
    comm_port_hooks_register(nullptr);
}

// A standby unit leaves its routers alone, so the changeover's shutdown at its first backup
// finds none of them on its port: nothing is removed and nothing is reported; set up once the
// unit is active, the same shutdown removes the device.
TEST_F(DevSetup, AChangeoverShutdownOfADeviceNeverSetUpIsQuiet) {
    register_recorder(RM_SWP08E);
    COMM_SETUP_HOOKS h = {};
    h.zebnet_partner = has_partner;
    h.xover_local_active = changeover_state;
    comm_setup_hooks_register(&h);
    COMM_PORT_HOOKS names = {};
    names.get_router_name = router_name;
    comm_port_hooks_register(&names);
    auto removes = [] {
        return std::count_if(calls.begin(), calls.end(),
                             [](const Call &c) { return c.what == "remove"; });
    };
    unit_is_active = false;
    EXPECT_TRUE(setup(RM_SWP08E, 0, 4));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(comm_device_shutdown(4, 0, RM_SWP08E));
    EXPECT_EQ(removes(), 0);
    EXPECT_FALSE(said("device not found"));
    unit_is_active = true;
    EXPECT_TRUE(setup(RM_SWP08E, 0, 4));
    EXPECT_EQ(calls.size(), 1u);
    comm_device_shutdown(4, 0, RM_SWP08E);
    EXPECT_EQ(removes(), 1);
    EXPECT_FALSE(said("device not found"));
    comm_port_hooks_register(nullptr);
}

TEST_F(DevSetup, DriverSetupFailureIsReported) {
    register_recorder(RM_KOQHDLR);
    setup_answer = 2;
    EXPECT_FALSE(setup(RM_KOQHDLR, 4, sdv(2, 1)));
    EXPECT_TRUE(said("Setup fail: pport 4 model 100"));
    EXPECT_EQ(serial_record(4).num_device, 0);
    EXPECT_EQ(comm_change_slots_used(), 0);
    setup_answer = TRUE;
}

TEST_F(DevSetup, AlarmAndPlaceholderRowsNeverStop) {
    register_recorder(RM_QRALMA);
    EXPECT_TRUE(setup(RM_QRALMA, 2, 5));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(setup(RM_MORVAX_4000, 2, 5));
    EXPECT_TRUE(remove(RM_QRALMA, 2, 5));
}

TEST_F(DevSetup, RecordsNamingAModelThatCannotTakeThemAreRefused) {
    // A router record (router index 5) naming a display model, and the unit-network row.
    register_recorder(RM_KOQHDLR);
    EXPECT_FALSE(setup(RM_KOQHDLR, 2, 5));
    EXPECT_FALSE(setup(RM_ZEBNODE, 0, 5));
    EXPECT_FALSE(remove(RM_KOQHDLR, 2, 5));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(said("WARNING"));
}

TEST_F(DevSetup, CoaxBusDevicesLiveOnPortNineInEveryOperation) {
    register_recorder(RM_QRK7R);
    EXPECT_TRUE(setup(RM_QRK7R, 3, 6));
    EXPECT_EQ(serial_record(9).num_device, 1);
    EXPECT_EQ(calls.back().lport, 9);
    EXPECT_TRUE(
        comm_device_restart(my_interface_no, 3, 0, 0, 0, 0, RM_QRK7R, RM_QRK7R, "", 6, TRUE));
    EXPECT_EQ(serial_record(9).num_device, 2);
    calls.clear();
    remove(RM_QRK7R, 3, 6);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(serial_record(9).num_device, 0);
    EXPECT_FALSE(said("device not found"));
}

TEST_F(DevSetup, ModelLockInsidePortLockStops) {
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            lockw_hardware_port(HDW_SERIAL, 3);
            comm_model_lock();
        },
        ::testing::ExitedWithCode(2), "locklvl cur=0x19 new=0x06");
}

} // namespace

// A serial device whose port is installed while the port's device is missing (an adapter not
// plugged in) is set up all the same: one warning names what waits (the router, or the model of
// another device) and the device path; a port whose device is there, and a second device on a
// port, say nothing.
TEST_F(DevSetup, ASerialDeviceSetUpWithoutItsPortsDeviceIsNamedOnce) {
    COMM_PORT_HOOKS names = {};
    names.get_router_name = [](MEMIDX router, char *name, WORD size) -> WORD {
        return static_cast<WORD>(snprintf(name, size, "SW%u", router));
    };
    comm_port_hooks_register(&names);
    std::string root = start_runtime();
    const struct {
        WORD model;
        LPORT lport;
        DEVIDX device;
        bool present;
        const char *warning; // nullptr: none
    } cases[] = {
        {RM_GVKALYPSO, 3, 7, false, "Router SW7: serial device /dev/ttyXR8 missing"},
        {RM_GVKALYPSO, 3, 8, false, nullptr}, // the port's second device
        {RM_GVKALYPSO, 4, 9, true, nullptr},
        {RM_KOQHDLR, 5, 0, false, "Model KOQHDLR: serial device /dev/ttyXR6 missing"},
    };
    for (WORD model : {RM_GVKALYPSO, RM_KOQHDLR}) {
        COMM_HANDLERS h = {};
        h.setup = rec_setup_installs;
        h.remove = rec_remove;
        h.change = rec_change;
        h.portname = rec_portname;
        ASSERT_TRUE(comm_model_driver_register(model, h));
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        PtyPair pty;
        if (c.present) {
            ASSERT_TRUE(pty.open_at(root, port_name[c.lport]));
        }
        serial_port_close(c.lport);
        if (c.present) {
            ASSERT_GE(serial_port_open(c.lport), 0);
        }
        out();
        captured_ = false;
        testing::internal::CaptureStdout();
        PPORT pport = get_physical_port(c.model, c.lport);
        // A status device's index carries its port.
        DEVIDX device = c.model == RM_KOQHDLR ? sdv(pport, 1) : c.device;
        EXPECT_TRUE(setup(c.model, pport, device));
        std::string text = out();
        captured_ = false;
        testing::internal::CaptureStdout();
        if (!c.warning) {
            EXPECT_EQ(text.find("missing"), std::string::npos) << text;
            continue;
        }
        std::string want = c.warning;
        size_t dev = want.find("/dev/");
        want.insert(dev, root);
        size_t at = text.find(want);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find("it is opened when it appears", at), std::string::npos) << text;
        EXPECT_EQ(text.find("missing", at + want.size()), std::string::npos) << text;
    }
    comm_port_hooks_register(nullptr);
}

// The serial ports kept for the front panel's and the changeover unit's links: a device of a
// driver that cannot give such a port back is refused when it comes, and one of a driver that
// can is set up only while the port's device opens; any other port is left to its driver.
TEST_F(DevSetup, KeptSerialPortsTakeOnlyADriverThatGivesThemBackWhileTheirDeviceOpens) {
    struct Case {
        LPORT lport;
        BOOL kept_ports; // the driver gives the port back
        bool device;     // the port's device is there
        const char *refusal;
    };
    const Case cases[] = {
        {COM_UIP, FALSE, true, "serial port COM1 is kept for the front panel's link"},
        {COM_ACO, FALSE, true, "serial port COM13 is kept for the changeover unit's link"},
        {COM_ACO, TRUE, false, "serial port COM13 (kept for the changeover unit's link) cannot"},
        {COM_ACO, TRUE, true, nullptr},
        {2, FALSE, false, nullptr},
    };
    std::string root = start_runtime();
    WORD n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("COM" + std::to_string(c.lport + 1) + (c.kept_ports ? " kept" : "") +
                     (c.device ? " device" : ""));
        COMM_HANDLERS h = {};
        h.setup = rec_setup;
        h.remove = rec_remove;
        h.kept_ports = c.kept_ports;
        ASSERT_TRUE(comm_model_driver_register(RM_KOQ_ACOS, h));
        serial_port_close(c.lport);
        PtyPair device;
        if (c.device) {
            ASSERT_TRUE(device.open_at(root, port_name[c.lport]));
        }
        calls.clear();
        PPORT pport = get_physical_port(RM_KOQ_ACOS, c.lport);
        DEVIDX dev = sdv(pport, ++n);
        BOOL made = setup(RM_KOQ_ACOS, pport, dev);
        EXPECT_EQ(made, c.refusal == nullptr);
        EXPECT_EQ(calls.size(), c.refusal ? 0u : 1u) << "the driver is set up only when it may";
        if (!c.refusal) {
            EXPECT_TRUE(remove(RM_KOQ_ACOS, pport, dev));
        }
        serial_port_close(c.lport);
    }
    for (const Case &c : cases) {
        if (c.refusal) {
            EXPECT_TRUE(said(c.refusal)) << out();
        }
    }
}
