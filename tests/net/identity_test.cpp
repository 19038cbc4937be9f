// The unit identity records against recording fakes of the node, file, console, link and restart
// operations: every row of the DI decision table in the order its actions run, the refusals of
// remote administration, the AI record, the ID from the arguments file, and the address files
// as the outside reader sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgsave.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "net/bind.h"
#include "net/identity.h"
#include "net/net.h"
#include "net/net_env.h"
#include "net/nodes.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;
using namespace zebnet_di;

namespace {

// This unit 10.77.0.1 (ID 1, node 0), a peer 10.77.0.7 (ID 7, node 3), an address nobody has,
// and this machine's second interface.
constexpr DWORD MY_IP = 0x0a4d0001;
constexpr DWORD PEER = 0x0a4d0007;
constexpr DWORD FREE = 0x0a4d0009;
constexpr DWORD SECOND = 0xc0a80101;

std::vector<std::string> calls;
DWORD local_ip = MY_IP;

void call(const char *format, ...) {
    char text[96];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    calls.emplace_back(text);
}

// Fakes that answer like a node table holding this unit and the peer, and record every change.
void install_fakes() {
    zebnet_identity_ops_reset();
    zebnet_identity_ops &o = identity_ops;
    o.local_node_check = [] { call("check"); };
    o.local_ip = [] { return local_ip; };
    o.node_find = [](DWORD ip) -> WORD { return ip == MY_IP ? 0 : ip == PEER ? 3 : 56; };
    o.node_id_find = [](DWORD ip) -> WORD { return ip == MY_IP ? 1 : ip == PEER ? 7 : 56; };
    o.node_rename = [](WORD id, DWORD n, DWORD old) { call("rename %u %08x %08x", id, n, old); };
    o.local_node_assign = [](WORD id, DWORD n) -> WORD {
        call("local_assign %u %08x", id, n);
        my_interface_no = id;
        return 1;
    };
    o.node_assign = [](WORD id, DWORD n, DWORD old) -> WORD {
        call("assign %u %08x %08x", id, n, old);
        return old == PEER ? 7 : 56;
    };
    o.node_id_assign = [](WORD id, DWORD ip) -> WORD {
        call("id_assign %u %08x", id, ip);
        return 1;
    };
    o.node_remove = [](DWORD ip) { call("remove %08x", ip); };
    o.ip_address_properties = [](DWORD ip, BOOL *local, BOOL *zebnet) {
        *zebnet = ip == MY_IP;
        *local = ip == MY_IP || ip == SECOND;
    };
    o.node_configured = [](DWORD ip) -> BOOL { return ip == PEER; };
    o.new_node = [](WORD node, BOOL value) {
        call("new_node %u %d", node, value);
        return TRUE;
    };
    o.port_lock = [] { call("port_lock"); };
    o.port_unlock = [] { call("port_unlock"); };
    o.partner_list_refresh = [] { call("refresh"); };
    o.local_node_setup = [] { call("local_node_setup"); };
    o.connect = [] { call("connect"); };
    o.netdevice_interface_shutdown = [](DWORD ip) { call("interface_shutdown %08x", ip); };
    o.local_netdevice_shutdown = [] { call("local_shutdown"); };
    o.remote_netdevice_shutdown = [](DWORD ip) { call("remote_shutdown %08x", ip); };
    o.console_ipr_update_request = [] { call("console_ipr"); };
    o.ipr_update_request = [](WORD node, WORD id, DWORD n, DWORD old) {
        call("ipr %u %u %08x %08x", node, id, n, old);
    };
    o.ipr_update_request_all = [](WORD id, DWORD n, DWORD old) {
        call("ipr_all %u %08x %08x", id, n, old);
    };
    o.record_store = [](WORD mtype, const char *record, WORD length, WORD) {
        call("store %s %.*s", mtype == MSGTYPE_DI ? "DI" : "AI", length, record);
        return TRUE;
    };
    o.record_delete = [](WORD mtype, const char *record, WORD length) {
        call("delete %s %.*s", mtype == MSGTYPE_DI ? "DI" : "AI", length, record);
        return TRUE;
    };
    o.write_local_id = [](const char *record) {
        call("write_local_id %s", record);
        return TRUE;
    };
    o.xover_setup_check = [] { call("xover"); };
    o.timed_reboot = [](int32_t ms) { call("reboot_in_task %d", ms); };
    o.timed_reboot2 = [](int32_t ms) { call("reboot_task %d", ms); };
    o.reboot = [] { call("reboot"); };
    o.change_IP_address_request = [](DWORD ip) { call("change_ip %08x", ip); };
}

void start_identity() {
    rws_module_init();
    start_cfg();
    InitializeCriticalSection(&cs_address_files, 0);
    install_fakes();
    calls.clear();
    local_ip = MY_IP;
    my_interface_no = 1;
    zebnet_remote_admin = FALSE;
    cfg_file_fast_save = TRUE;
    debug_flag[1] = TRUE;
    zebnet_record_peer_set(PEER);
}

std::string hex8(DWORD ip) {
    char text[12];
    snprintf(text, sizeof text, "%08x", ip);
    return text;
}

// A DI record of unit 5 (its body) from a source; the calls it made.
// A refused record answers FALSE: the tests that expect one say so through taken.
BOOL taken = TRUE;

std::vector<std::string> di(DWORD new_ip, DWORD old_ip, WORD source, char id = '5') {
    calls.clear();
    std::string body = id + hex8(new_ip) + hex8(old_ip);
    WORD length = 0;
    EXPECT_EQ(TCPIP_address_create(body.data(), &length, static_cast<WORD>(body.size()), source, 0),
              taken);
    EXPECT_EQ(length, 17);
    return calls;
}

std::vector<std::string> ai(const std::string &body, WORD source) {
    calls.clear();
    std::string text = body;
    WORD length = 99;
    EXPECT_EQ(
        zeb_interface_no_assign(text.data(), &length, static_cast<WORD>(text.size()), source, 0),
        taken);
    if (source == MSRC_CONSOLE) {
        EXPECT_EQ(length, 1);
    }
    return calls;
}

using calls_t = std::vector<std::string>;
const calls_t FINAL = {"check", "refresh", "xover"};

calls_t seq(std::initializer_list<calls_t> parts) {
    calls_t all;
    for (const calls_t &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Every row of the table, fed as a DI record of its kind, match and source: the actions in the
// order the record carries them out (peer requests, shutdowns, own node, peer node, remote
// records, local records, unit ID file, node removal, address change, connect, console
// reports), then the final checks.
TEST(Identity, EveryRowOfTheDecisionTableInItsOrder) {
    start_identity();
    zebnet_remote_admin = TRUE;
    const std::string M = hex8(MY_IP), P = hex8(PEER), N = hex8(FREE);
    const std::string Z = "00000000";
    struct {
        int row;
        DWORD new_ip, old_ip;
        WORD source;
        calls_t after; // the calls after the first node check
    } cases[] = {
        {0,
         FREE,
         MY_IP,
         MSRC_CONSOLE,
         {"ipr_all 5 " + N + " " + M, "rename 5 " + N + " " + M, "delete DI 5" + M + Z,
          "store DI 5" + N + Z, "change_ip " + N, "connect", "console_ipr"}},
        {1,
         MY_IP,
         MY_IP,
         MSRC_CONSOLE,
         {"ipr 0 5 " + M + " " + Z, "local_assign 5 " + M, "delete DI 1" + M + Z, "store AI ID5",
          "store AI ID5", "reboot_task 30000", "connect", "console_ipr"}},
        {2,
         MY_IP,
         0,
         MSRC_CONSOLE,
         {"ipr 0 5 " + M + " " + Z, "local_assign 5 " + M, "store DI 5" + M + Z, "store AI ID5",
          "store AI ID5", "reboot_task 30000", "connect", "console_ipr"}},
        {3, 0, MY_IP, MSRC_CONSOLE, {"local_shutdown"}},
        {4,
         FREE,
         PEER,
         MSRC_CONSOLE,
         {"ipr_all 5 " + N + " " + M, "rename 5 " + N + " " + P, "delete DI 5" + P + Z,
          "store DI 5" + N + Z, "connect"}},
        {5,
         PEER,
         PEER,
         MSRC_CONSOLE,
         {"ipr 3 5 " + P + " " + Z, "assign 5 " + P + " " + P, "delete DI 7" + P + Z,
          "store DI 5" + P + Z, "connect"}},
        {6,
         PEER,
         0,
         MSRC_CONSOLE,
         {"ipr 3 5 " + P + " " + Z, "assign 5 " + P + " " + Z, "store DI 5" + P + Z, "connect",
          "console_ipr"}},
        {7,
         0,
         PEER,
         MSRC_CONSOLE,
         {"ipr 3 5 " + Z + " " + M, "remote_shutdown " + P, "delete DI 5" + P + Z}},
        {8,
         FREE,
         MY_IP,
         MSRC_ZEBNET,
         {"rename 5 " + N + " " + M, "delete DI 5" + M + Z, "store DI 5" + N + Z, "change_ip " + N,
          "connect", "console_ipr"}},
        {9,
         MY_IP,
         MY_IP,
         MSRC_ZEBNET,
         {"local_assign 5 " + M, "delete DI 1" + M + Z, "store AI ID5", "store AI ID5",
          "reboot_task 30000", "connect", "console_ipr"}},
        {10,
         MY_IP,
         0,
         MSRC_ZEBNET,
         {"local_assign 5 " + M, "store DI 5" + M + Z, "store AI ID5", "store AI ID5",
          "reboot_task 30000", "connect", "console_ipr"}},
        {11, 0, MY_IP, MSRC_ZEBNET, {"delete DI 1" + M + Z, "connect"}},
        {12,
         FREE,
         PEER,
         MSRC_ZEBNET,
         {"rename 5 " + N + " " + P, "delete DI 5" + P + Z, "store DI 5" + N + Z, "connect"}},
        {13,
         PEER,
         PEER,
         MSRC_ZEBNET,
         {"assign 5 " + P + " " + P, "delete DI 7" + P + Z, "store DI 5" + P + Z, "connect"}},
        {14,
         PEER,
         0,
         MSRC_ZEBNET,
         {"assign 5 " + P + " " + Z, "store DI 5" + P + Z, "connect", "console_ipr"}},
        {15,
         0,
         PEER,
         MSRC_ZEBNET,
         {"interface_shutdown " + P, "delete DI 1" + P + Z, "remove " + P, "connect"}},
        {16, FREE, MY_IP, MSRC_FILE, {}},
        {17, MY_IP, MY_IP, MSRC_FILE, {}},
        {18, MY_IP, 0, MSRC_FILE, {"assign 5 " + M + " " + Z, "connect", "console_ipr"}},
        {19, 0, MY_IP, MSRC_FILE, {}},
        {20, FREE, PEER, MSRC_FILE, {}},
        {21, PEER, PEER, MSRC_FILE, {}},
        {22, PEER, 0, MSRC_FILE, {"assign 5 " + P + " " + Z, "connect", "console_ipr"}},
        {23, 0, PEER, MSRC_FILE, {}},
    };
    static_assert(std::size(cases) == DI_LOGIC_ROWS);
    for (const auto &c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row));
        my_interface_no = 1;
        // The record's flags find exactly this row.
        DWORD kind = c.old_ip == 0          ? CRNOD
                     : c.new_ip == 0        ? DELET
                     : c.new_ip == c.old_ip ? RENID
                                            : RENIP;
        DWORD mine = ((kind & CRNOD) ? c.new_ip : c.old_ip) == MY_IP ? MAT : DIF;
        DWORD from = c.source == MSRC_CONSOLE  ? CONS
                     : c.source == MSRC_ZEBNET ? ZEBN
                                               : zebnet_di::FILE;
        EXPECT_EQ(di_logic[c.row] & INPUTS, kind | mine | from);
        EXPECT_EQ(di(c.new_ip, c.old_ip, c.source), seq({{"check"}, c.after, FINAL}));
    }
    // Secure save mode restarts sooner.
    cfg_file_fast_save = FALSE;
    my_interface_no = 1;
    EXPECT_EQ(di(MY_IP, MY_IP, MSRC_CONSOLE)[6], "reboot_task 15000");
    // The same ID at the own address changes no ID file and restarts nothing.
    my_interface_no = 1;
    calls_t same = di(MY_IP, MY_IP, MSRC_CONSOLE, '1');
    for (const std::string &c : same)
        EXPECT_EQ(c.find("reboot"), std::string::npos) << c;
}

// A DI record from a page or the TM port is an operator's, as the console's: it is run the same.
TEST(Identity, OperatorsDoorsRunTheConsolesDiRecord) {
    start_identity();
    const calls_t console = di(PEER, 0, MSRC_CONSOLE);
    EXPECT_GT(console.size(), 1u);
    for (WORD source : {MSRC_WEBSOCK, MSRC_ZEBTM_PERM, MSRC_ZEBTM_TEMP}) {
        SCOPED_TRACE(source);
        start_identity();
        EXPECT_EQ(di(PEER, 0, source), console);
    }
}

// Records that end before the table: both addresses 0 (IP reports for a console, nothing from
// elsewhere), the debug switch off, no address on the unit network, a body that is no DI record;
// and a new address on another interface of this unit, which ends after the forwarding with no
// node, no record and no final checks.
TEST(Identity, RecordsThatStopEarly) {
    start_identity();
    EXPECT_EQ(di(0, 0, MSRC_CONSOLE), (calls_t{"check", "console_ipr"}));
    EXPECT_EQ(di(0, 0, MSRC_ZEBNET), calls_t{"check"});
    EXPECT_EQ(di(0, 0, MSRC_FILE), calls_t{"check"});
    debug_flag[1] = FALSE;
    EXPECT_EQ(di(PEER, 0, MSRC_CONSOLE), calls_t{"check"});
    debug_flag[1] = TRUE;
    for (DWORD none : {0u, 0xFFFFFFFFu}) {
        local_ip = none;
        EXPECT_EQ(di(PEER, 0, MSRC_CONSOLE), calls_t{"check"});
    }
    local_ip = MY_IP;
    EXPECT_EQ(di(SECOND, 0, MSRC_CONSOLE), calls_t{"check"});
    zebnet_remote_admin = TRUE; // a peer's DI record is run at all only with remote administration
    EXPECT_EQ(di(SECOND, 0, MSRC_ZEBNET), calls_t{"check"});
    zebnet_remote_admin = FALSE;
    EXPECT_EQ(di(SECOND, 0, MSRC_FILE), calls_t{"check"});

    // Bodies that are no DI record: refused with a warning, nothing done.
    for (std::string body : {std::string("5") + "0a4d0007", std::string("#0a4d000700000000"),
                             std::string("50a4d0x0700000000"), std::string("5 a4d000700000000")}) {
        SCOPED_TRACE(body);
        calls.clear();
        std::string out = output_of([&] {
            TCPIP_address_create(body.data(), nullptr, static_cast<WORD>(body.size()), MSRC_CONSOLE,
                                 0);
        });
        EXPECT_NE(out.find("refused, not an ID and two addresses of eight hexadecimal digits"),
                  std::string::npos)
            << out;
        EXPECT_EQ(calls, calls_t{"check"});
    }
}

// A peer may not re-address, re-identify or restart this unit, nor add, rename or remove any
// unit, unless the arguments allow it and the configuration names the peer: each refusal is a
// warning that names the peer, and nothing changes. With the setting on, every unit-network row
// of the table runs as the table says.
TEST(Identity, RemoteAdministrationIsRefusedUnlessAllowed) {
    start_identity();
    struct {
        const char *what;
        std::function<calls_t()> run;
        WORD id_allowed; // this unit's ID once allowed
    } cases[] = {
        {"row 8", [] { return di(FREE, MY_IP, MSRC_ZEBNET); }, 1},
        {"row 9", [] { return di(MY_IP, MY_IP, MSRC_ZEBNET); }, 5},
        {"row 10", [] { return di(MY_IP, 0, MSRC_ZEBNET); }, 5},
        {"row 11", [] { return di(0, MY_IP, MSRC_ZEBNET); }, 1},
        {"row 12", [] { return di(FREE, PEER, MSRC_ZEBNET); }, 1},
        {"row 13", [] { return di(PEER, PEER, MSRC_ZEBNET); }, 1},
        {"row 14", [] { return di(FREE, 0, MSRC_ZEBNET); }, 1},
        {"row 15", [] { return di(0, PEER, MSRC_ZEBNET); }, 1},
        {"AI", [] { return ai("ID5", MSRC_ZEBNET); }, 5},
        {"ZREBOOT",
         [] {
             calls.clear();
             zebnet_remote_reboot(PEER);
             return calls;
         },
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zebnet_remote_admin = FALSE;
        my_interface_no = 1;
        calls_t made;
        // Refused records are not taken (the reboot is no record, and answers nothing).
        taken = FALSE;
        std::string out = output_of([&] { made = c.run(); });
        EXPECT_NE(out.find("refused"), std::string::npos) << out;
        EXPECT_NE(out.find("10.77.0.7"), std::string::npos) << out;
        for (const std::string &m : made)
            EXPECT_TRUE(m == "check" || m == "refresh") << m;
        EXPECT_EQ(my_interface_no, 1);

        // With the setting on, a peer the configuration does not name is refused all the same.
        zebnet_remote_admin = TRUE;
        identity_ops.node_configured = [](DWORD) -> BOOL { return FALSE; };
        out = output_of([&] { made = c.run(); });
        EXPECT_NE(out.find("not a configured unit"), std::string::npos) << out;
        EXPECT_NE(out.find("10.77.0.7"), std::string::npos) << out;
        for (const std::string &m : made)
            EXPECT_TRUE(m == "check" || m == "refresh") << m;
        EXPECT_EQ(my_interface_no, 1);
        identity_ops.node_configured = [](DWORD ip) -> BOOL { return ip == PEER; };

        taken = TRUE;
        out = output_of([&] { made = c.run(); });
        EXPECT_EQ(out.find("refused"), std::string::npos) << out;
        EXPECT_TRUE(std::find_if(made.begin(), made.end(), [](const std::string &m) {
                        return m != "check" && m != "refresh";
                    }) != made.end());
        EXPECT_EQ(my_interface_no, c.id_allowed);
    }
}

// The AI record: a console character changes the ID (through this unit's node when it has an
// address), stores it and restarts in the calling task; the same ID does nothing; the file's
// "ID" record sets the ID and the node; without "ID" only the checks run.
TEST(Identity, TheUnitIdRecord) {
    start_identity();
    EXPECT_EQ(
        ai("7", MSRC_CONSOLE),
        (calls_t{"check", "id_assign 7 " + hex8(MY_IP), "delete DI 1" + hex8(MY_IP) + "00000000",
                 "store AI ID7", "connect", "reboot_in_task 30000", "check", "refresh"}));
    EXPECT_EQ(my_interface_no, 7);
    EXPECT_EQ(ai("7", MSRC_CONSOLE), (calls_t{"check", "check", "refresh"}));
    local_ip = 0xFFFFFFFF;
    cfg_file_fast_save = FALSE;
    EXPECT_EQ(ai("g", MSRC_CONSOLE),
              (calls_t{"check", "store AI IDg", "reboot_in_task 15000", "check", "refresh"}));
    EXPECT_EQ(my_interface_no, 36);
    local_ip = MY_IP;
    EXPECT_EQ(ai("ID3", MSRC_FILE), (calls_t{"check", "assign 3 " + hex8(MY_IP) + " 00000000",
                                             "connect", "check", "refresh"}));
    EXPECT_EQ(my_interface_no, 3);
    // A record that is not "ID" and a unit ID, from anywhere but the console, is refused.
    taken = FALSE;
    for (WORD source : {MSRC_FILE, MSRC_WEBSOCK, MSRC_ZEBTM_PERM, MSRC_ZEBNET}) {
        for (const std::string &body : {std::string("XX3"), std::string(), std::string(4, '\0')}) {
            std::string out = output_of([&] { EXPECT_EQ(ai(body, source), calls_t{"check"}); });
            EXPECT_NE(out.find("refused, not \"ID\" and a unit ID"), std::string::npos) << out;
        }
    }
    taken = TRUE;
    EXPECT_EQ(my_interface_no, 3);
    // No unit ID: refused, nothing done.
    calls.clear();
    std::string bad = "#";
    WORD length = 99;
    std::string out = output_of(
        [&] { EXPECT_FALSE(zeb_interface_no_assign(bad.data(), &length, 1, MSRC_CONSOLE, 0)); });
    EXPECT_NE(out.find("refused, not a unit ID"), std::string::npos) << out;
    EXPECT_EQ(calls, calls_t{"check"});
    EXPECT_EQ(my_interface_no, 3);
}

// "zeb-id=" asks for an ID: when it differs, the ID file is written at once, the own node set up
// again and the program restarted at once; an equal or absent request does nothing.
TEST(Identity, TheIdFromTheArguments) {
    start_identity();
    my_interface_no = 1;
    my_interface_no_update = 56;
    EXPECT_FALSE(comm_interface_no_change());
    my_interface_no_update = 1;
    EXPECT_FALSE(comm_interface_no_change());
    EXPECT_TRUE(calls.empty());
    my_interface_no_update = 7;
    std::string out = output_of([] { EXPECT_TRUE(comm_interface_no_change()); });
    EXPECT_NE(out.find("interface number change 1->7found in ZEBARG.TXT"), std::string::npos);
    EXPECT_EQ(calls, (calls_t{"write_local_id ID7", "local_node_setup", "reboot_in_task 1"}));
    EXPECT_EQ(my_interface_no, 7);
    // An ID file that cannot be written: no restart (it would ask again at every start), the ID
    // as it was.
    identity_ops.write_local_id = [](const char *) { return FALSE; };
    my_interface_no_update = 9;
    calls.clear();
    out = output_of([] { EXPECT_FALSE(comm_interface_no_change()); });
    EXPECT_NE(out.find("ID change not made"), std::string::npos) << out;
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(my_interface_no, 7);
}

// The peers learnt at run time: a node marked new before the configuration load only stays
// marked; with 56 after the load every peer node still marked gets its record (never this
// unit's own), and a record of another length is reported and skipped.
TEST(Identity, RemoteAddressRecordsOfLearntPeers) {
    start_identity();
    static std::vector<std::string> nodes;
    nodes = {"1" + hex8(MY_IP) + "00000000", "7" + hex8(PEER) + "00000000", "7" + hex8(FREE),
             "5" + hex8(FREE) + "00000000",
             std::string(1, '\0') + hex8(0x0a4d000b) + "00000000"}; // no unit ID yet
    identity_ops.node_record = [](char *buffer, WORD size, WORD *node, WORD *next) -> WORD {
        WORD n = *node == 56 ? 0 : *node;
        *node = n;
        *next = n + 1u < nodes.size() ? static_cast<WORD>(n + 1) : 56;
        memcpy(buffer, nodes[n].data(), std::min<size_t>(size, nodes[n].size()));
        return static_cast<WORD>(nodes[n].size());
    };
    comm_remote_address_files_ready = FALSE;
    calls.clear();
    comm_setup_remote_address_files(1);
    EXPECT_EQ(calls, calls_t{"new_node 1 1"});
    calls.clear();
    std::string out = output_of([] { comm_setup_remote_address_files(56); });
    EXPECT_NE(out.find("Bad DI record length: (ID > 10 ?)"), std::string::npos) << out;
    EXPECT_EQ(calls, (calls_t{"port_lock", "new_node 1 0", "store DI " + nodes[1], "new_node 3 0",
                              "store DI " + nodes[3], "port_unlock", "refresh"}));
    EXPECT_TRUE(comm_remote_address_files_ready);
    calls.clear();
    comm_setup_remote_address_files(3);
    EXPECT_EQ(calls, (calls_t{"new_node 3 1", "port_lock", "new_node 3 0", "store DI " + nodes[3],
                              "port_unlock", "refresh"}));
    calls.clear();
    clear_remote_address_files();
    EXPECT_EQ(calls, (calls_t{"port_lock", "delete DI " + nodes[1], "delete DI " + nodes[3],
                              "port_unlock"}));
}

// This unit's address changed in its network settings: the peers hear of it, the link to the old
// address is shut and the local record moves to the new address.
TEST(Identity, UnitAddressChange) {
    start_identity();
    my_interface_no = 4;
    calls.clear();
    zebnet_unit_address_change(FREE, MY_IP);
    EXPECT_EQ(calls,
              (calls_t{"ipr_all 4 00000000 " + hex8(MY_IP), "interface_shutdown " + hex8(MY_IP),
                       "delete DI 4" + hex8(MY_IP) + "00000000",
                       "store DI 4" + hex8(FREE) + "00000000"}));
}

// The address and unit ID files through the real node table and store (links, reports and
// restarts recorded): console records that create, re-address and remove peers, a peer learnt
// from its link, and this unit's new ID leave "IP.ID" with 17-character records whose old half is
// zero, and "ZEB.ID" with the new ID.
TEST(Identity, TheAddressFilesAsTheOutsideReaderSeesThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_moving_clock();
    start_identity();
    start_store_modules();
    cfgbuf_init();
    capture();
    cfg_setup();
    captured();
    zebnet_node_table_init();
    set_own_address(MY_IP);
    zebnet_local_node = zebnet_node_assign(1, MY_IP, 0) == 56 ? zebnet_node_find(MY_IP) : 56;
    ASSERT_EQ(zebnet_node_id_find(MY_IP), 1);
    // The node table and the store are the real ones.
    zebnet_identity_ops fakes = identity_ops;
    zebnet_identity_ops_reset();
    for (auto slot : {&zebnet_identity_ops::connect, &zebnet_identity_ops::local_netdevice_shutdown,
                      &zebnet_identity_ops::console_ipr_update_request,
                      &zebnet_identity_ops::xover_setup_check})
        identity_ops.*slot = fakes.*slot;
    identity_ops.remote_netdevice_shutdown = fakes.remote_netdevice_shutdown;
    identity_ops.ipr_update_request = fakes.ipr_update_request;
    identity_ops.ipr_update_request_all = fakes.ipr_update_request_all;
    identity_ops.timed_reboot2 = fakes.timed_reboot2;
    const DWORD EIGHT = 0x0a4d0008, TEN = 0x0a4d000a, LEARNT = 0x0a4d0005;
    comm_remote_address_files_ready = FALSE;
    WORD learnt = zebnet_node_assign(9, LEARNT, 0) == 56 ? zebnet_node_find(LEARNT) : 56;
    comm_setup_remote_address_files(learnt); // a peer heard on its link before the load ended
    di(PEER, 0, MSRC_CONSOLE);               // row 6
    di(EIGHT, 0, MSRC_CONSOLE, '8');
    di(FREE, EIGHT, MSRC_CONSOLE, '8'); // row 4: it moves
    di(TEN, 0, MSRC_CONSOLE, 'A');      // and one more, removed again (row 7)
    di(0, TEN, MSRC_CONSOLE, 'A');
    di(MY_IP, MY_IP, MSRC_CONSOLE, '3'); // row 1: this unit becomes 3
    EXPECT_EQ(my_interface_no, 3);
    EXPECT_EQ(zebnet_node_id_find(PEER), 5);
    EXPECT_EQ(zebnet_node_id_find(FREE), 8);
    comm_setup_remote_address_files(56); // the load has ended
    while (cfgbuf_storage_execute()) {
    }
    cfg_files_close();
    std::string dump = cfg_dump("IP.ID", "DI");
    std::vector<std::string> texts;
    size_t at = 0;
    while ((at = dump.find("text=", at)) != std::string::npos) {
        at += 5;
        texts.push_back(dump.substr(at, dump.find(' ', at) - at));
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"5" + hex8(PEER) + "00000000",
                                               "8" + hex8(FREE) + "00000000",
                                               "9" + hex8(LEARNT) + "00000000"}))
        << dump;
    EXPECT_NE(cfg_dump("ZEB.ID", "AI").find("text=ID3 "), std::string::npos)
        << cfg_dump("ZEB.ID", "AI");
}

// Remote administration is off until an arguments line turns it on; the binds put the two
// handlers in the vocabulary.
TEST(Identity, TheSettingAndTheBinds) {
    EXPECT_FALSE(zebnet_remote_admin); // each test runs in a fresh process
    start_identity();
    start_store_modules();
    EXPECT_TRUE(zebarg_process("zebnet_remote_admin=on"));
    EXPECT_TRUE(zebnet_remote_admin);
    EXPECT_TRUE(zebarg_process("zebnet_remote_admin=off"));
    EXPECT_FALSE(zebnet_remote_admin);
    net_bind();
    ZEBM_CREATE fnc = nullptr;
    ASSERT_TRUE(ZEBM_index(MSGTYPE_DI, &fnc, nullptr));
    EXPECT_EQ(fnc, TCPIP_address_create);
    ASSERT_TRUE(ZEBM_index(MSGTYPE_AI, &fnc, nullptr));
    EXPECT_EQ(fnc, zeb_interface_no_assign);
    EXPECT_EQ(netset_hooks.unit_address_change, zebnet_unit_address_change);
}

} // namespace
