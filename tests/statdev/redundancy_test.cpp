// Redundancy shutdown and restart: which devices leave their ports and how they come back,
// through the device-model table with recording drivers on the models concerned.
#include <string>
#include <vector>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "statdev/redundancy.h"
#include "statdev/statdev_env.h"
#include "util/snprintf.h"
#include "var/named.h"

using namespace zeb_test;

namespace {

template <WORD M>
BOOL record_setup(LPORT, DWORD address1, DWORD, WORD, WORD, const char *, WORD model, DEVIDX device,
                  BOOL) {
    note("setup", {M, model, static_cast<long>(device), static_cast<long>(address1)});
    return TRUE;
}
template <WORD M> BOOL record_remove(LPORT, DEVIDX device, BOOL) {
    note("remove", {M, static_cast<long>(device)});
    return TRUE;
}
// Networked devices share one port, named by the driver.
BOOL port_name(SDVIDX, char *socket_name, WORD socket_size, char *name, WORD size, const char *) {
    MySnprintf(socket_name, socket_size, "NET::7f000005");
    MySnprintf(name, size, "NET");
    return TRUE;
}
template <WORD M> void register_driver() {
    COMM_HANDLERS driver = {};
    driver.setup = record_setup<M>;
    driver.remove = record_remove<M>;
    driver.portname = port_name;
    ASSERT_TRUE(comm_model_driver_register(M, driver));
}

constexpr DWORD IP = 0x7F000005; // 127.0.0.5

class Redundancy : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        // The TSL client's row never lets its devices stop; here it does, so that what the
        // changeover asks of it shows.
        comm_models[RM_KOQ_TSLC].attrib &= ~CATT_NOSTOP;
        register_driver<RM_KOQ_THMA>();
        register_driver<RM_KOQ_TDCA>();
        register_driver<RM_KOQ_TSLC>();
        register_driver<RM_DIO5910A>();
        register_driver<RM_KOQ_TSL5C>();
        register_driver<RM_KOQ_FOURAE>();
        thomson = make_device("THM.1", "0201", SD_KOQ_THMA, 2);
        tdc = make_device("TDC.1", "0301", SD_KOQ_TDCA, 3);
        tsl_client = make_device("TSLC.1", "0001", SD_KOQ_TSLC, 0, 1, IP, 8900);
        gpi = make_device("GPI.1", "0011", SD_5910, 1);
        tsl5_client = make_device("TSL5.1", "0021", SD_KOQ_TSL5C, 0, 1, IP, 8900);
        fora = make_device("FORA.1", "0031", SD_KOQ_FOURAE, 0, 1, IP, 2010);
        partner = make_device("THM.2", "1202", SD_KOQ_THMA, 2);
        {
            statdev_lockw sdv(partner);
            sdv->interface_no = 1;
        }
        {
            statdev_lockw sdv(thomson);
            sdv->flags = SDF_ID_REFRESHED;
        }
        router_calls.clear();
        forget_output();
    }
    static std::string setup(WORD model, SDVIDX device, DWORD address) {
        return "setup " + std::to_string(model) + " " + std::to_string(model) + " " +
               std::to_string(device) + " " + std::to_string(address);
    }
    static std::string remove(WORD model, SDVIDX device) {
        return "remove " + std::to_string(model) + " " + std::to_string(device);
    }
    SDVIDX thomson, tdc, tsl_client, gpi, tsl5_client, fora, partner;
};

TEST_F(Redundancy, StandbyRemovesAndActiveRestoresThisUnitsDevices) {
    statdev_restart();
    const std::vector<std::string> restored = {
        setup(RM_KOQ_THMA, thomson, 0), setup(RM_KOQ_TDCA, tdc, 0),
        setup(RM_KOQ_TSLC, tsl_client, IP), setup(RM_DIO5910A, gpi, 0)};
    EXPECT_EQ(router_calls, restored);
    router_calls.clear();

    statdev_shutdown();
    // The GPI board is the changeover's to stop; For-A and the TSL 5.0 client follow the
    // changeover themselves; the partner's device is not this unit's.
    EXPECT_EQ(router_calls,
              (std::vector<std::string>{remove(RM_KOQ_THMA, thomson), remove(RM_KOQ_TDCA, tdc),
                                        remove(RM_KOQ_TSLC, tsl_client)}));
    EXPECT_FALSE(device(thomson).flags & SDF_ID_REFRESHED); // the id is sent again
    router_calls.clear();

    statdev_restart();
    EXPECT_EQ(router_calls, restored);
    EXPECT_TRUE(reports().empty()); // nothing reported as unknown
}

TEST_F(Redundancy, UnknownModelsAreReportedBothWays) {
    SDVIDX panel = make_device("PNL.1", "0041", SD_KOQ_TSL, 0);
    {
        statdev_lockw sdv(panel);
        sdv->model = RM_QEM16_PNL;
    }
    statdev_restart();
    forget_output();
    statdev_shutdown();
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE "});
    forget_output();
    statdev_restart();
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE Uknown status device model 153"});
}

// A port's serial displays leave it; a model comes back on the first port not listed.
TEST_F(Redundancy, PortShutdownAndRestart) {
    register_driver<RM_TSLHDLR>();
    SDVIDX on2 = make_device("TSL.1", "0251", SD_KOQ_TSL, 2);
    SDVIDX on4 = make_device("TSL.2", "0451", SD_KOQ_TSL, 4);
    SDVIDX also_on4 = make_device("TSL.3", "0452", SD_KOQ_TSL, 4);
    PPORT none[1] = {};
    statdev_port_restart(RM_TSLHDLR, 0, none);
    EXPECT_EQ(router_calls, std::vector<std::string>{setup(RM_TSLHDLR, on2, 0)});
    router_calls.clear();
    PPORT listed[2] = {1, 2};
    statdev_port_restart(RM_TSLHDLR, 2, listed);
    EXPECT_EQ(router_calls, (std::vector<std::string>{setup(RM_TSLHDLR, on4, 0),
                                                      setup(RM_TSLHDLR, also_on4, 0)}));
    router_calls.clear();
    forget_output();
    statdev_port_shutdown(4);
    EXPECT_EQ(router_calls,
              (std::vector<std::string>{remove(RM_TSLHDLR, on4), remove(RM_TSLHDLR, also_on4)}));
    EXPECT_TRUE(reports().empty());
    // Models that restart through their own drivers are skipped; others are program faults.
    router_calls.clear();
    statdev_port_restart(RM_KOQ_LOGGER, 0, none);
    EXPECT_TRUE(reports().empty());
    statdev_port_restart(RM_KOQ_THMA, 0, none);
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE "});
    EXPECT_TRUE(router_calls.empty());
}

TEST_F(Redundancy, StaticVariablesDump) {
    ASSERT_TRUE(variable_init());
    ASSERT_TRUE(variable_setup());
    HASH_HDL space = hash_vas_setup();
    {
        statdev_lockw sdv(thomson);
        sdv->variable_handle = space;
    }
    set_variable(space, VARTYPE_STATIC, "DE", "LAYOUT 2");
    forget_output();
    statdev_dump_static_variables(thomson);
    EXPECT_NE(
        out().find("sdv" + std::to_string(static_cast<int>(thomson)) + " statvars: DE:LAYOUT 2 "),
        std::string::npos);
}

} // namespace
