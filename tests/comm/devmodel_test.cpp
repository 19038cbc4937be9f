// The device-model table: every row checked against its transcription in devmodel_rows.txt, the
// model look-ups and display names, driver registration, router output control's choices and
// the network-router rules.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "exec/report.h"
#include "support/runtime.h"

namespace {

std::string trim(const std::string &text) {
    size_t begin = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// A quoted cell loses its quotes (and keeps the spaces inside them); "(empty)" is no text.
std::string unquote(const std::string &cell) {
    if (cell == "(empty)")
        return "";
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
        return cell.substr(1, cell.size() - 2);
    return cell;
}

std::vector<std::string> split_cells(const std::string &line) {
    std::vector<std::string> cells;
    // Cut at " | " so that a '|' never inside a name splits it; the outer bars go first.
    std::string body = line.substr(1, line.rfind('|') - 1);
    size_t start = 0;
    for (;;) {
        size_t bar = body.find(" | ", start);
        if (bar == std::string::npos) {
            cells.push_back(trim(body.substr(start)));
            return cells;
        }
        cells.push_back(trim(body.substr(start, bar - start)));
        start = bar + 3;
    }
}

struct ExpectedRow {
    int model = -1;
    std::string constant, name, hardware, port_maps, iptype, attributes, always, setup;
    int ipport = 0, logical_ports = 0, roc = 0;
    std::string short_name, long_name;
};

std::vector<ExpectedRow> read_rows() {
    std::vector<ExpectedRow> rows(NUM_DEVICE_MODEL);
    std::ifstream file(ZEB_TEST_SOURCE_DIR "/comm/devmodel_rows.txt");
    EXPECT_TRUE(file.good());
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] != '|')
            continue;
        std::vector<std::string> cells = split_cells(line);
        int model = std::stoi(cells.at(0));
        ExpectedRow &row = rows.at(model);
        if (cells.size() == 12) {
            row.model = model;
            row.constant = cells[1];
            row.name = unquote(cells[2]);
            row.hardware = cells[3];
            row.port_maps = cells[4];
            row.iptype = cells[5];
            row.ipport = std::stoi(cells[6]);
            row.attributes = cells[7];
            row.logical_ports = std::stoi(cells[8]);
            row.always = cells[9];
            row.roc = std::stoi(cells[10]);
            row.setup = cells[11];
        } else {
            EXPECT_EQ(cells.size(), 3u) << line;
            if (cells.size() != 3)
                continue;
            row.short_name = unquote(cells[1]);
            row.long_name = unquote(cells[2]);
        }
    }
    return rows;
}

DWORD attribute_bits(const std::string &names) {
    static const std::map<std::string, DWORD> bits = {
        {"VIRTUAL", 0x1},           {"ROUTER", 0x2},       {"DISPLAY", 0x4},
        {"SYSPORT", 0x8},           {"NETWORK", 0x10},     {"ALMDEV", 0x40},
        {"NOSTOP", 0x80},           {"ROCV3", 0x100},      {"COAX", 0x200},
        {"MIXER", 0x400},           {"NOTX", 0x800},       {"NORX", 0x1000},
        {"UNK_TX", 0x2000},         {"SCREEN", 0x8000},    {"SUBSCREEN", 0x10000},
        {"UMDSRV", 0x20000},        {"RTRSRV", 0x40000},   {"NO_PRELOCK", 0x80000},
        {"SERVER", 0x100000},       {"GPIO", 0x200000},    {"UDP", 0x400000},
        {"TCPIP", 0x800000},        {"SERIAL", 0x1000000}, {"PRDSWR", 0x2000000},
        {"NO_NETROUTER", 0x4000000}};
    DWORD value = 0;
    std::istringstream words(names);
    std::string word;
    while (words >> word) {
        if (word == "none")
            continue;
        auto bit = bits.find(word);
        EXPECT_NE(bit, bits.end()) << word;
        if (bit != bits.end())
            value |= bit->second;
    }
    return value;
}

#define C(constant)                                                                                \
    { #constant, constant }
const std::map<std::string, WORD> constants = {
    C(RM_USERDEF),     C(RM_SMS7000A),   C(RM_SMS7000E),    C(RM_HORIZONA),   C(RM_GVG4000A),
    C(RM_GVG3000A),    C(RM_BCS3000A),   C(RM_PESALYNXA),   C(RM_LEITCH32A),  C(RM_SONYDVSS),
    C(RM_UTAHA),       C(RM_PROBSYS3A),  C(RM_DATATEKX),    C(RM_GVM2100A),   C(RM_GVM21PNLA),
    C(RM_SIGMAA),      C(RM_BTSMPKA),    C(RM_TALIAA),      C(RM_PESA3500A),  C(RM_QRALMA),
    C(RM_QRK7R),       C(RM_MARS),       C(RM_PHILDD35),    C(RM_GVKALYPSO),  C(RM_BKDS7700),
    C(RM_QUARTZ),      C(RM_NVISION),    C(RM_PROBELGSP),   C(RM_MVS8000),    C(RM_QRM60),
    C(RM_QRL21),       C(RM_ADAM),       C(RM_QRRPP),       C(RM_ENCOREA),    C(RM_ENCOREE),
    C(RM_SNELLWILCOX), C(RM_NCP),        C(RM_NV9000),      C(RM_NEXUS),      C(RM_GVKAHUNA),
    C(RM_SONYSBE),     C(RM_PESAE),      C(RM_QRKB50),      C(RM_VIKINX),     C(RM_USSC12),
    C(RM_USAVS1),      C(RM_USRCP1),     C(RM_HARRIS),      C(RM_HARRISE),    C(RM_PROBSYS2),
    C(RM_PROBAUR),     C(RM_PROBFRW),    C(RM_PROBKX),      C(RM_QUARTZE),    C(RM_EVTZSYM),
    C(RM_KAYAK),       C(RM_GVKAYENNE),  C(RM_SWR_ACOS),    C(RM_NVUDP),      C(RM_HLRCE),
    C(RM_UTAHE),       C(RM_SMS7NDXA),   C(RM_SMS7NDXE),    C(RM_HARRIS2E),   C(RM_TENXLA),
    C(RM_MVS8000X),    C(RM_DATATEKA),   C(RM_PESANE),      C(RM_BMVHE),      C(RM_KFRAME),
    C(RM_TSLSWR),      C(RM_TSLSWRC),    C(RM_TSLSWRS),     C(RM_SIERRAA),    C(RM_DAKINP),
    C(RM_FORASWRS),    C(RM_NV9000L),    C(RM_EVSSWRC),     C(RM_OESINP),     C(RM_TSL5SWRC),
    C(RM_TSL5SWRS),    C(RM_SWP08E),     C(RM_CALRECE),     C(RM_CALRECS),    C(RM_SWR_ATEM),
    C(RM_XVS7000),     C(RM_QRSWRS),     C(RM_QRSWRC),      C(RM_EVS_SCORE),  C(RM_EMBERP),
    C(RM_NSBUS),       C(RM_XVS7000E),   C(RM_BPIX_SWR),    C(RM_KALYPSOE),   C(RM_KAHUNAE),
    C(RM_OESINPE),     C(RM_DAKINPE),    C(RM_MORVAX_4000), C(RM_TSL5SWRU),   C(RM_DEFAULT),
    C(RM_KOQHDLR),     C(RM_DEBUGPORT),  C(RM_ZEBCONA),     C(RM_DIO5910A),   C(RM_DIO5910V),
    C(RM_ZEBNODE),     C(RM_KLDOHDLR),   C(RM_ZANDHDLR),    C(RM_AVNUHDLR),   C(RM_QRMVCOM),
    C(RM_QRMVNET),     C(RM_QRMVFRM),    C(RM_KLDK2NET),    C(RM_KLDK2FRM),   C(RM_BARCONET),
    C(RM_BARCOSRC),    C(RM_KOQ9050),    C(RM_KLDALTONET),  C(RM_KLDALTOFRM), C(RM_ZEBTM),
    C(RM_TSLHDLR),     C(RM_KOQ3590NET), C(RM_KOQ3590FRM),  C(RM_AVTKHDLR),   C(RM_VIPNET),
    C(RM_DEV5911E),    C(RM_DIO5911E),   C(RM_CENTRIO),     C(RM_XUN4HD),     C(RM_KOQ_ACOS),
    C(RM_KOQ_TSLC),    C(RM_KOQ_TSLS),   C(RM_KOQ_TSLU),    C(RM_KOQ_FOURAE), C(RM_KOQ_TSLA),
    C(RM_KOQ_TDCA),    C(RM_VGPIDEV),    C(RM_VGPIOUT),     C(RM_KOQ_THMA),   C(RM_KOQ_GSWR),
    C(RM_KOQ_PRED2),   C(RM_KOQ_HVNET),  C(RM_KOQ_HVFRM),   C(RM_KOQ_LOGGER), C(RM_TMVCTRL),
    C(RM_TCR),         C(RM_KOQ_LOGSRV), C(RM_KOQ_TSL5U),   C(RM_DEV5911T),   C(RM_DIO5911T),
    C(RM_KLDKMXNET),   C(RM_KLDKMXFRM),  C(RM_EVS_CTRL),    C(RM_QEM16_PNL),  C(RM_QEM16_BTN),
    C(RM_KOQ_TSL5C),   C(RM_KOQ_LOGWSC),
};
#undef C

TEST(DeviceModelRows, EveryRowAsListed) {
    const std::map<std::string, WORD> hardware = {
        {"SERIAL", 0}, {"TCPIP0", 1}, {"SBUS", 3}, {"VIRTUAL", 4}, {"VCOMM", 5}};
    const std::map<std::string, WORD> iptype = {{"COMTCPIP", 0}, {"UDP2", 2}, {"UDP3", 3},
                                                {"WUK", 4},      {"WSC", 5},  {"VCOMM", 6},
                                                {"none", 7}};
    const std::map<std::string, WORD> port_maps = {
        {"none", PORTMAP_NONE},   {"async", PORTMAP_ASYNC},    {"async*", PORTMAP_ASYNC_CONSOLE},
        {"TCPIP", PORTMAP_TCPIP}, {"sony", PORTMAP_SONY},      {"coax", PORTMAP_COAX},
        {"vcomm", PORTMAP_VCOMM}, {"virtual", PORTMAP_VIRTUAL}};

    ASSERT_EQ(max_device_model, 157);
    std::vector<ExpectedRow> rows = read_rows();
    for (const ExpectedRow &want : rows) {
        ASSERT_GE(want.model, 0) << "a model is missing from the list";
        WORD m = static_cast<WORD>(want.model);
        const COM_MODEL &row = comm_models[m];
        SCOPED_TRACE("model " + std::to_string(m) + " " + want.name);
        EXPECT_EQ(constants.at(want.constant), m);
        EXPECT_EQ(row.type, m);
        EXPECT_STREQ(comm_device_name(m), want.name.c_str());
        EXPECT_EQ(comm_hardware(m), hardware.at(want.hardware));
        EXPECT_EQ(row.port_maps, port_maps.at(want.port_maps));
        EXPECT_EQ(comm_comhdl_type(m), iptype.at(want.iptype));
        EXPECT_EQ(comm_device_default_ipport(m), want.ipport);
        EXPECT_EQ(row.attrib, attribute_bits(want.attributes));
        EXPECT_EQ(comm_device_max_logical(m), want.logical_ports);
        EXPECT_EQ(row.false_if_always_setup, want.always == "yes" ? FALSE : TRUE);
        EXPECT_EQ(row.routeroc_param, want.roc);

        // Rows set up by the null handler are complete; every other row waits for its driver.
        const COMM_HANDLERS &h = row.hdlr;
        if (want.setup == "null_setup") {
            EXPECT_EQ(h.init, &null_init);
            EXPECT_EQ(h.setup, &null_setup);
            EXPECT_EQ(h.remove, &null_remove);
            EXPECT_EQ(h.lock, &null_prelock);
            EXPECT_EQ(h.update, &null_update_fnc);
            EXPECT_EQ(h.take, &null_take_fnc);
            EXPECT_EQ(h.change, &null_change_fnc);
            EXPECT_EQ(h.remote_setup, &null_remote_setup_fnc);
            EXPECT_EQ(h.init_fnc, &null_init_fnc);
            EXPECT_TRUE(comm_model_has_driver(m));
        } else {
            EXPECT_EQ(h.init, nullptr);
            EXPECT_EQ(h.setup, nullptr);
            EXPECT_EQ(h.take, nullptr);
            EXPECT_FALSE(comm_model_has_driver(m));
        }

        const char *short_name = comm_short_device_name(m);
        const char *long_name = comm_long_device_name(m);
        EXPECT_STREQ(short_name ? short_name : "", want.short_name.c_str());
        EXPECT_STREQ(long_name ? long_name : "", want.long_name.c_str());
        // An empty display name is no text at all.
        EXPECT_EQ(short_name == nullptr, want.short_name.empty());
        EXPECT_EQ(long_name == nullptr, want.long_name.empty());
    }
}

TEST(DeviceModelLookups, NamesPortsAndHandleTypes) {
    EXPECT_EQ(comm_find_model_by_name("SWP08E"), 81);
    EXPECT_EQ(comm_find_model_by_name("swp08e"), 157); // names compare exactly
    EXPECT_EQ(comm_find_model_by_name("SWP08"), 157);  // and whole
    EXPECT_EQ(comm_find_model_by_name("nvudp"), RM_NVUDP);
    EXPECT_EQ(comm_device_default_ipport(RM_KOQ_TSL5U), 8900);
    EXPECT_STREQ(comm_short_device_name(200), "?");
    EXPECT_STREQ(comm_long_device_name(157), "?");
    EXPECT_EQ(comm_short_device_name(RM_DEFAULT), nullptr);

    EXPECT_TRUE(comm_comhdl_type_valid(COMHDL_WSC, 7));
    EXPECT_FALSE(comm_comhdl_type_valid(COMHDL_WSC, 8));
    EXPECT_TRUE(comm_comhdl_type_valid(COMHDL_COMTCPIP, NUM_SOCKETS - 1));
    EXPECT_FALSE(comm_comhdl_type_valid(COMHDL_COMTCPIP, NUM_SOCKETS));
    EXPECT_FALSE(comm_comhdl_type_valid(COMHDL_VCOMM, 21));
    EXPECT_FALSE(comm_comhdl_type_valid(7, 0));

    // Short-name search takes only the letters and digits of the text, and matches whole names.
    WORD code = 0xAAAA;
    EXPECT_EQ(comm_short_device_name_search("K-2", &code), 2);
    EXPECT_EQ(code, RM_KLDK2FRM);
    EXPECT_EQ(comm_short_device_name_search("KOQ", &code), 2);
    EXPECT_EQ(code, RM_KOQ9050);
    code = 0xAAAA;
    EXPECT_EQ(comm_short_device_name_search("KO", &code), 0);
    EXPECT_EQ(code, 0xAAAA);
}

TEST(DeviceModelLookups, OutOfRangeModels) {
    zeb_test::start_runtime();
    const WORD out = NUM_DEVICE_MODEL;
    EXPECT_EQ(comm_hardware(out), 0);
    EXPECT_EQ(comm_device_max_logical(out), 0xFFFF);
    EXPECT_EQ(comm_comhdl_type(out), 0);
    for (BOOL (*predicate)(WORD) :
         {comm_hardware_serial, comm_hardware_tcpip, comm_hardware_vcomm, comm_device_type_statdev,
          comm_device_type_router, comm_device_type_server, comm_device_type_udp,
          comm_network_device, comm_subscreen_device, comm_screen_device, comm_switcher, comm_gpio,
          comm_device_should_rx, comm_device_should_tx, comm_device_might_not_tx,
          comm_device_might_not_rx, comm_network_router2})
        EXPECT_FALSE(predicate(out));
    EXPECT_FALSE(comm_device_disabled(0xFFFF)); // no model at all
}

TEST(DeviceModelLookups, PredicatesFollowTheAttributes) {
    EXPECT_TRUE(comm_hardware_tcpip(RM_SWP08E));
    EXPECT_TRUE(comm_hardware_vcomm(RM_XVS7000E));
    EXPECT_TRUE(comm_device_should_rx(RM_SWP08E));
    EXPECT_FALSE(comm_device_should_tx(RM_TSLSWR));
    EXPECT_FALSE(comm_device_should_rx(RM_KOQ_TSL5U));
    EXPECT_TRUE(comm_network_router2(RM_SWP08E));
    EXPECT_FALSE(comm_network_router2(RM_SMS7000A));
    EXPECT_TRUE(comm_alarm_device(RM_QRALMA));
    EXPECT_TRUE(comm_device_server_model(RM_KOQ_TSLS));
    EXPECT_TRUE(comm_device_router_server_model(RM_QRSWRS));
    EXPECT_FALSE(comm_gpi_output(RM_DIO5910A));
    EXPECT_FALSE(comm_gpi_port(RM_DIO5910A));
}

TEST(DeviceModelLookups, DisablingByName) {
    comm_device_disable("NOPE");
    for (WORD m = 0; m < NUM_DEVICE_MODEL; m++)
        EXPECT_FALSE(comm_device_disabled(m));
    comm_device_disable("SWP08E");
    EXPECT_TRUE(comm_device_disabled(RM_SWP08E));
    EXPECT_FALSE(comm_device_disabled(RM_SWP08E - 1));
}

using DeviceModelDeathTest = testing::Test;

TEST_F(DeviceModelDeathTest, ModelsOutsideTheTableThatCallersMustNotPass) {
    EXPECT_EXIT(
        {
            zeb_test::start_runtime();
            comm_device_disabled(NUM_DEVICE_MODEL);
        },
        testing::ExitedWithCode(2), "");
    EXPECT_EXIT(
        {
            zeb_test::start_runtime();
            comm_device_name(0xFFFE);
        },
        testing::ExitedWithCode(2), "");
}

// A recording driver.
int init_calls;
std::vector<std::vector<int>> takes;
BOOL record_init() {
    init_calls++;
    return TRUE;
}
BOOL record_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL) {
    return TRUE;
}
BOOL record_take(COMTAKE_EVENT event, MEMIDX router, MEMIDX output, WORD length,
                 const MEMIDX *inputs) {
    takes.push_back({event, router, output, length, inputs[0]});
    return FALSE;
}

TEST(DeviceModelDrivers, RegistrationFillsTheRowAndInitSkipsRowsWithoutDriver) {
    zeb_test::start_runtime();
    COMM_HANDLERS driver;
    driver.setup = record_setup;
    EXPECT_TRUE(comm_model_driver_register(RM_SWP08E, driver));
    EXPECT_FALSE(comm_model_driver_register(NUM_DEVICE_MODEL, driver));
    const COMM_HANDLERS &h = comm_models[RM_SWP08E].hdlr;
    EXPECT_EQ(h.setup, &record_setup);
    // The slots called without a test are never left empty.
    EXPECT_EQ(h.init, &null_init);
    EXPECT_EQ(h.lock, &null_prelock);
    EXPECT_EQ(h.update, &null_update_fnc);
    EXPECT_EQ(h.remove, nullptr);
    EXPECT_TRUE(comm_model_has_driver(RM_SWP08E));

    driver.init = record_init;
    comm_model_driver_register(RM_SONYDVSS, driver);
    comm_model_driver_register(RM_KOQ_TSL5U, driver);
    error_report_level = ERR_INFO;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(comm_hdlr_init());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(init_calls, 2);
    EXPECT_NE(out.find("Null comm init"), std::string::npos);
}

TEST(DeviceModelDrivers, TakesAndOutputControlVersion) {
    EXPECT_EQ(comm_routeroc_version(RM_SONYSBE), 3);
    EXPECT_EQ(comm_routeroc_version(RM_HORIZONA), 2);
    EXPECT_EQ(comm_routeroc_version(RM_DATATEKX), 2); // the null take handler is no handler

    MEMIDX inputs[] = {7};
    EXPECT_TRUE(comm_take(RM_HORIZONA, CTE_START, 1, 2, 1, inputs));
    EXPECT_TRUE(comm_take(RM_DATATEKX, CTE_START, 1, 2, 1, inputs));
    EXPECT_TRUE(takes.empty());

    COMM_HANDLERS driver;
    driver.setup = record_setup;
    driver.take = record_take;
    comm_model_driver_register(RM_HORIZONA, driver);
    EXPECT_EQ(comm_routeroc_version(RM_HORIZONA), 1);
    EXPECT_EQ(comm_routeroc_version(RM_SMS7000A), 2);
    EXPECT_FALSE(comm_take(RM_HORIZONA, CTE_RETRY, 3, 4, 1, inputs));
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0], (std::vector<int>{CTE_RETRY, 3, 4, 1, 7}));
}

// The router model as the rules see it: router 5 is marked, router 6 has model SMS7000A.
BOOL marked_by_index(MEMIDX router) {
    return router == 5;
}
BOOL marked_by_name(const char *name) {
    return strcmp(name, "MARKED") == 0;
}
WORD model_of(MEMIDX router) {
    return router == 6 ? RM_SMS7000A : router == 7 ? RM_SWP08E : router == 8 ? RM_KFRAME : 0xFFFF;
}

TEST(DeviceModelRouters, OutputControlParameters) {
    DWORD time = 1, count = 1, restart = 1;
    comm_routeroc_param_setup(6, &time, &count, &restart);
    EXPECT_EQ(time, 1u); // no router model registered: the router's model is unknown

    COMM_ROUTER_QUERIES queries{};
    queries.router_model = model_of;
    comm_router_queries_register(&queries);
    comm_routeroc_param_setup(6, &time, nullptr, &restart);
    EXPECT_EQ(time, 15000u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(restart, 0u);
    comm_routeroc_param_setup(7, &time, &count, &restart);
    EXPECT_EQ(time, 3000u);
    EXPECT_EQ(count, 2u);
    comm_routeroc_param_setup(9, &time, &count, &restart);
    EXPECT_EQ(time, 3000u);
}

TEST(DeviceModelRouters, NetworkRouterRules) {
    zeb_test::start_runtime();
    COMM_ROUTER_QUERIES queries{marked_by_index, marked_by_name, model_of};
    comm_router_queries_register(&queries);
    struct Case {
        WORD model;
        const char *name;
        MEMIDX router;
        BOOL known, local, enable;
        BOOL connected, shared;
    };
    const Case cases[] = {
        // A production switcher on the network is never enabled by the global switch.
        {RM_KFRAME, nullptr, 0xFFFF, FALSE, FALSE, TRUE, FALSE, FALSE},
        {RM_KFRAME, "OTHER", 1, TRUE, FALSE, TRUE, FALSE, FALSE},
        {RM_KFRAME, "MARKED", 1, TRUE, FALSE, FALSE, TRUE, FALSE},
        {RM_KFRAME, nullptr, 5, TRUE, TRUE, TRUE, TRUE, FALSE}, // local, but marked
        {RM_KFRAME, nullptr, 4, TRUE, TRUE, TRUE, TRUE, TRUE},
        {RM_SWP08E, nullptr, 0xFFFF, FALSE, FALSE, TRUE, TRUE, FALSE},
        {RM_SWP08E, nullptr, 0xFFFF, FALSE, FALSE, FALSE, FALSE, FALSE},
        {RM_SWP08E, nullptr, 4, TRUE, TRUE, FALSE, TRUE, TRUE},
        {RM_SWP08E, nullptr, 4, TRUE, TRUE, TRUE, TRUE, FALSE},
        // Serial routers are never network routers, whatever their mark.
        {RM_SMS7000A, "MARKED", 5, TRUE, TRUE, TRUE, FALSE, TRUE},
        {RM_SMS7000A, "MARKED", 5, FALSE, FALSE, TRUE, FALSE, FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + (c.name ? c.name : "-") + " " +
                     std::to_string(c.router) + " enable " + std::to_string(c.enable));
        comm_netrouter_enable = c.enable;
        EXPECT_EQ(comm_network_connected_router(c.model, c.name, c.router, c.known, c.local),
                  c.connected);
        EXPECT_EQ(comm_zebnet_shared_router(c.model, c.name, c.router, c.known, c.local), c.shared);
    }

    comm_netrouter_enable = FALSE;
    EXPECT_TRUE(comm_network_router3(5, FALSE)); // marked
    EXPECT_TRUE(comm_network_router3(7, TRUE));  // switch off: the caller's answer
    EXPECT_FALSE(comm_network_router3(7, FALSE));
    EXPECT_FALSE(comm_network_router(RM_SWP08E, TRUE, FALSE));
    comm_netrouter_enable = TRUE;
    EXPECT_TRUE(comm_network_router3(7, FALSE));
    EXPECT_FALSE(comm_network_router3(8, TRUE)); // production switcher
    EXPECT_FALSE(comm_network_router3(6, TRUE)); // serial
    EXPECT_FALSE(comm_network_router3(9, TRUE)); // model unknown
    EXPECT_TRUE(comm_network_router(RM_SWP08E, FALSE, FALSE));
    EXPECT_FALSE(comm_network_router(RM_KFRAME, TRUE, TRUE));
    EXPECT_FALSE(comm_network_router(RM_TSLSWRC, TRUE, TRUE)); // never a network router
    EXPECT_FALSE(comm_network_router(RM_ZEBNODE, TRUE, TRUE)); // not on the network
    EXPECT_FALSE(comm_network_connected_router(NUM_DEVICE_MODEL, nullptr, 0, TRUE, TRUE));
}

TEST(DeviceModelRegistration, StatusDeviceStoreAsksTheTable) {
    EXPECT_FALSE(devmodel_screen_device(RM_BARCONET));
    EXPECT_FALSE(devmodel_device_type_router(RM_SWP08E));
    comm_devmodel_queries_register();
    EXPECT_TRUE(devmodel_screen_device(RM_BARCONET));
    EXPECT_TRUE(devmodel_device_type_router(RM_SWP08E));
    EXPECT_TRUE(devmodel_hardware_serial(RM_DIO5910A));
    EXPECT_TRUE(devmodel_gpio(RM_DIO5910A));
    EXPECT_TRUE(devmodel_network_device(RM_KOQ_TSL5U));
    EXPECT_FALSE(devmodel_network_device(RM_SMS7000A));
}

} // namespace
