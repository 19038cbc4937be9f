// Who may change what over the unit network, on the real binary: one column per sender, each
// its own unit (ID1, 192.168.88.250) in a network namespace of its own, the other hosts at the
// far end of a veth pair: the configured units ID5 (192.168.88.3), ID6 (192.168.88.4) and ID7
// (192.168.88.6, which never links), a guest (192.168.88.2) and a console client
// (192.168.88.5); and a guest on the unit's own loopback. The unit's address is above
// loopback's, so that a sender on loopback is its link's client as any lower address is. Every
// row is a message of one class; each column's sender sends every row it can, and the cells
// check what the unit shows: the record in its file (or not), the links that end (or not), one
// warning naming the sender and the class for what it refuses; then a stop and a start on the
// same root show the same records. Every code of the record vocabulary has a row (its valid
// record from the record matrix's rows) or is listed with why it has none.
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cfg/vocab.h"
#include "e2e/peer_link.h"
#include "e2e/reader_road.h"
#include "e2e/record_matrix.h"
#include "e2e/web_client.h"
#include "support/netns.h"
#include "var/sysvar.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string UNIT_IP = "192.168.88.250";
const std::string GUEST_IP = "192.168.88.2";
const std::string ID5_IP = "192.168.88.3";
const std::string ID6_IP = "192.168.88.4";
const std::string CLIENT_IP = "192.168.88.5";
const std::string ID7_IP = "192.168.88.6"; // configured, never linked
const std::string MOVED_IP = "192.168.88.7";
const std::string NEW_IP = "192.168.88.9";
const std::string LOOPBACK_IP = "127.0.0.1";
const std::string Z("\0", 1);

// An address as the unit network's records and messages write it: eight hexadecimal digits.
std::string hex(const std::string &ip) {
    in_addr a = {};
    inet_pton(AF_INET, ip.c_str(), &a);
    char text[12];
    snprintf(text, sizeof text, "%08x", ntohl(a.s_addr));
    return text;
}

// ---- The network and the links ----

// The unit network's link from the peer's side, in the client role (the lower address), with
// a keep-alive a second as a running unit sends, so that the unit never gives the link up.
struct PeerLink {
    int to_unit = -1;   // the unit's receive connection
    int from_unit = -1; // the unit's transmit connection
    std::string heard;
    std::mutex sending;
    std::atomic<bool> stop{false};
    std::thread keepalive;
    ~PeerLink() {
        stop = true;
        if (keepalive.joinable())
            keepalive.join();
        for (int fd : {to_unit, from_unit})
            if (fd >= 0)
                close(fd);
    }
    bool open(const TestNet &net, const std::string &from, char id) {
        bool linked = from == LOOPBACK_IP
                          ? open_loopback_link(id, &to_unit, &from_unit, &heard)
                          : open_unit_link(net, from, UNIT_IP, id, &to_unit, &from_unit, &heard);
        if (!linked || !send("ZRUNNING"))
            return false;
        keepalive = std::thread([this] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                send("ZNULL");
            }
        });
        return true;
    }
    bool send(const std::string &message) {
        std::lock_guard<std::mutex> hold(sending);
        return send_all(to_unit, message + ETX);
    }
    // A probe, answered once the unit has handled everything sent before it; false when no
    // answer came (the link ended).
    bool handled() {
        size_t from = heard.size();
        return send("ZHELLO?") && read_until(from_unit, &heard, "ZHELLO!" + ETX, 15000, from);
    }
    // Whether the link still carries the unit's keep-alives and answers.
    bool alive() { return handled(); }
};

// ---- The columns ----

enum Column : int { LOOPBACK, GUEST, UNIT, UNIT_ADMIN, CONSOLE, COLUMNS };

struct ColumnInfo {
    std::string name;
    std::string arguments; // ZEBARG.TXT beyond the common lines
    std::string from;      // the sender's address, as the unit's warnings name it
    char id;               // the ID its handshake claims
};

// The guests and the configured unit claim this unit's ID in their handshakes: a claim makes
// no partner and changes no ID.
const ColumnInfo columns[COLUMNS] = {
    {"LoopbackGuest", "", LOOPBACK_IP, '1'},
    {"GuestOnAnOpenNetwork", "zebnet_open=on\n", GUEST_IP, '1'},
    {"ConfiguredUnit", "", ID5_IP, '1'},
    {"ConfiguredUnitWithRemoteAdministration", "zebnet_remote_admin=on\n", ID5_IP, '5'},
    {"ConsoleClient", "console_clients=" + CLIENT_IP + "\n", CLIENT_IP, 0},
};

bool guest(Column column) {
    return column == LOOPBACK || column == GUEST;
}

// What a class gets from each column, written here, not read from the unit.
enum class Want {
    taken,
    refused,
    own_link,
    none,
    // Taken by the gate, refused by the file transfer's own guard: a protected file.
    guarded,
};
enum Cls : int { LIVE, CONFIGURATION, IDENTITY, RIGHTS, COMMAND, OWN };
const char *const class_names[] = {
    "live state", "configuration",       "identity and partners", "rights and credentials",
    "command",    "the unit's own state"};
Want want(Cls cls, Column column) {
    if (column == CONSOLE) // the configuration's own door keeps every class
        return cls == COMMAND || cls == OWN ? Want::none : Want::taken;
    switch (cls) {
    case LIVE:
    case CONFIGURATION:
        return Want::taken;
    case IDENTITY:
    case RIGHTS:
        return column == UNIT_ADMIN ? Want::taken : Want::refused;
    case COMMAND:
        return column == UNIT_ADMIN ? Want::taken : guest(column) ? Want::refused : Want::own_link;
    case OWN:
        return Want::refused;
    }
    return Want::none;
}

// ---- The rows ----

std::string info64(const std::string &text) {
    std::string info = text;
    info.resize(64, '\0');
    return info;
}

// An account record: key, name, password, level, rights and the access bytes.
std::string account(const std::string &key, const std::string &name, const std::string &pass) {
    return "NP" + key + Z + name + Z + pass + Z + "1" + Z + "222222" + Z + "222222" + Z + "000000" +
           Z + std::string(18, '\x01') + "\x06\x06" + Z;
}

std::string variable(const std::string &name, const std::string &value) {
    return "VC" + name + Z + value + Z;
}

// A peer's file transfer of one block: user, flags, code, block size, name, data and the id.
std::string file_transfer(const std::string &flags, char code, const std::string &name,
                          const std::string &data) {
    return "FTeve" + Z + flags + code + "000040" + name + Z + data + Z + "r1";
}

struct Row {
    std::string what;
    Cls cls;
    std::string message{}; // one message, or several ETX-joined
    std::string file{};    // the record file whose dump shows it ("" none)
    std::string code{};    // the dump's code
    std::string token{};   // what the dump holds once it is taken (as the dump shows it)
    // Whether a taken one is looked for in the file (the web side files its users its own way).
    bool taken_in_file = true;
    // A record that, taken, makes a partner, moves the sender or restarts the unit: where it
    // is taken the column would end there, so it is sent only where it is refused.
    bool ends_when_taken = false;
    // The token is in the file before, and a taken one removes it.
    bool removes = false;
    // A message of the unit network's links only (no console record).
    bool link_only = false;
    // A file of the system folder that a taken one writes ("" none).
    std::string plain{};
    // A protected file a transfer names (as the transfer names it): never written, renamed
    // over or deleted, and no file beside it made by a name with a trailing space or dot.
    std::string guarded{};
};

// The protected files whose records other rows change (so that only the transfer's own bytes
// are looked for in them).
bool changed_by_records(const std::string &name) {
    return name == "IP.ID" || name == "NP.ID" || name.find(".CFG") != std::string::npos;
}

const std::string TRANSFERRED = "zebnet_open=on\n";

// A configured unit's commands end its own link at most: a restart and a file are refused;
// a protected file is refused by the transfer itself where the gate takes the command.
Want want(const Row &row, Column column) {
    if (column == CONSOLE && row.link_only)
        return Want::none;
    Want w = want(row.cls, column);
    if (w == Want::own_link)
        return Want::refused;
    return w == Want::taken && !row.guarded.empty() ? Want::guarded : w;
}

// The vocabulary's code that a message begins with (three letters tried before two), "" none.
std::string record_code(const std::string &message) {
    for (WORD n : {WORD(3), WORD(2)})
        for (WORD m = 0; m < NUM_MSGTYPE; m++)
            if (ZEBMStrings[m].length == n && message.compare(0, n, ZEBMStrings[m].text) == 0)
                return ZEBMStrings[m].text;
    return "";
}

// The configuration codes: each row is the code's valid record of the record matrix, which
// every column's sender may send.
const std::vector<std::string> &configuration_codes() {
    static const std::vector<std::string> codes = {
        "DR", "DP", "DN", "SN", "RI", "RO", "DS",  "SD",  "SC",  "SA", "OC",  "QT",  "TS", "XD",
        "YS", "QY", "CS", "DG", "VS", "TA", "PRR", "PRI", "PRO", "DT", "LDN", "LSN", "GN", "WO"};
    return codes;
}

// What the record matrix's fixtures are given: the unit network's door letter and the port of
// the displays' listener.
zeb_test::matrix::Ctx fixture_context(int udp) {
    return {'z', udp};
}

// The records the configuration rows need before them (their routers, their displays).
std::vector<std::string> configuration_setup(int udp) {
    std::vector<std::string> records;
    std::set<std::string> seen;
    for (const zeb_test::matrix::Row &f : zeb_test::matrix::code_fixtures())
        for (const std::string &code : configuration_codes())
            if (f.name == code && f.setup)
                for (const std::string &r : f.setup(fixture_context(udp)))
                    if (seen.insert(r).second)
                        records.push_back(r);
    return records;
}

// One row per configuration code, its valid record; a code with none gets an empty message,
// which the vocabulary's test refuses.
std::vector<Row> configuration_rows(int udp) {
    std::vector<Row> rows;
    std::vector<zeb_test::matrix::Row> fixtures = zeb_test::matrix::code_fixtures();
    for (const std::string &code : configuration_codes()) {
        Row row{code + ": its valid record", CONFIGURATION};
        for (const zeb_test::matrix::Row &f : fixtures) {
            if (f.name != code)
                continue;
            for (const zeb_test::matrix::Cell &c : f.cells(fixture_context(udp))) {
                if (c.name != "valid" || c.want != zeb_test::matrix::Want::run)
                    continue;
                row.message = c.record;
                const zeb_test::matrix::CodeRow *cr = zeb_test::matrix::code_row(code);
                if (cr && !cr->file.empty() && cr->keeps && c.keep && !c.token.empty()) {
                    row.file = cr->file;
                    row.code = code;
                    row.token = zeb_test::matrix::shown(c.token);
                }
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The rows every column sends, in order: the unit's own first (a system variable taken would
// change the rows after it), the records, then the commands.
std::vector<Row> rows(int udp) {
    std::vector<Row> all = {
        // Destructive system variables: remote administration switched on by the arguments
        // (the identity rows after them would then be taken), the watchdog off, the files
        // deleted, a restart.
        {"VC: remote administration by the arguments", OWN,
         variable("_SYSVAR_ZEBARG", "zebnet_remote_admin=on")},
        {"VC: remote administration by the automatic arguments", OWN,
         variable("_SYSVAR_AUTOCFG", "zebnet_remote_admin=on"), "", "", "", true, false, false,
         false, "ZEBAUTOCFG.TXT"},
        {"VC: the watchdog off", OWN, variable("_SYSVAR_ZEB2200_WATCHDOG", "off")},
        {"VC: the files deleted", OWN, variable("_SYSVAR_ZEB2200_NEWFILES", "delete")},
        {"VC: a restart", OWN, variable("_SYSVAR_ZEB2200_BOOT", "reboot")},
        {"VC: a restart to DOS", OWN, variable("_SYSVAR_ZEB2200_BOOT", "dos")},
        {"PD: the changeover's saved state", OWN,
         "PD~DUZURED" + Z + "~DUZURED" + Z + "MST" + Z + info64("1"), "PD.CFG", "PD", "MST"},
        {"PI: the changeover's saved state", OWN,
         "PI~DUZURED" + Z + "~DUZURED" + Z + "STATE" + Z + info64("1"), "PI.CFG", "PI", "STATE"},

        // Identity and partners: DI new, renamed and deleted, of this unit's ID, a configured
        // unit's and a new one.
        {"DI: a new unit", IDENTITY, "DI8" + hex(NEW_IP) + "00000000", "IP.ID", "DI",
         "8" + hex(NEW_IP)},
        {"DI: this unit's ID at the guest's address", IDENTITY, "DI1" + hex(GUEST_IP) + "00000000",
         "IP.ID", "DI", "1" + hex(GUEST_IP), true, true},
        {"DI: this unit removed", IDENTITY, "DI100000000" + hex(UNIT_IP), "IP.ID", "DI",
         "1" + hex(UNIT_IP), true, true},
        {"DI: ID5 renamed", IDENTITY, "DI9" + hex(ID5_IP) + hex(ID5_IP), "IP.ID", "DI",
         "9" + hex(ID5_IP)},
        {"DI: ID5's address renamed", IDENTITY, "DI5" + hex(MOVED_IP) + hex(ID5_IP), "IP.ID", "DI",
         "5" + hex(MOVED_IP), true, true},
        {"DI: ID6 removed", IDENTITY, "DI600000000" + hex(ID6_IP), "IP.ID", "DI", "6" + hex(ID6_IP),
         true, true, true},
        {"AI: this unit's ID", IDENTITY, "AIID3", "", "", "", true, true},

        // Rights and credentials: accounts, the session time-out and folder keys, the web
        // users' definitions and passwords.
        {"NP: an account with a password", RIGHTS, account("user_9", "eve", "pwned1"), "NP.ID",
         "NP", "eve"},
        {"NP: the administrator's password", RIGHTS, account("user_0", "Admin", "pwned1")},
        {"NP: the session time-out", RIGHTS, account("user_16", "4321", ""), "NP.ID", "NP", "4321"},
        {"NP: a web folder", RIGHTS, account("user_17", "evilfolder", ""), "NP.ID", "NP",
         "evilfolder"},
        {"PI: a web user's definition", RIGHTS,
         "PI~WEBCONSOLE" + Z + "~UDef" + Z + "mallory" + Z + info64("2"), "PI.CFG", "PI", "mallory",
         false},
        {"PI: a web user's password", RIGHTS,
         "PI~WEBCONSOLE" + Z + "~UPwd" + Z + "trudy" + Z + info64("x"), "PI.CFG", "PI", "trudy",
         false},

        // The pages' permissions: which editors and which columns a web user has.
        {"PI: a web user's editor permissions", RIGHTS,
         "PI~WEBCONSOLE" + Z + "~PEdit" + Z + "peggy" + Z + info64("000"), "PI.CFG", "PI", "peggy"},
        {"PI: a web user's column permissions", RIGHTS,
         "PI~WEBCONSOLE" + Z + "~PColn" + Z + "victor" + Z + info64("000"), "PI.CFG", "PI",
         "victor"},

        // A device's own storage is configuration: handed to its model's storage handler, which
        // keeps it (no record file holds it), and never refused.
        {"PD: a device's own storage", CONFIGURATION,
         "PDKOQ9050" + Z + "MX::DEV" + Z + "devrec" + Z + info64("one"), "PD.CFG", "PD", "devrec",
         false},
        {"PI: a device's own storage", CONFIGURATION,
         "PIKOQ9050" + Z + "MX::DEV" + Z + "devinfo" + Z + info64("two"), "PI.CFG", "PI", "devinfo",
         false},

        // Live state: an output's crosspoints of a router no peer writes (nothing changes), a
        // status device's report, a plain variable, the console's and the transfer's words.
        {"DO: an output's crosspoints", LIVE, "DO001VID" + Z + "OUT1" + Z + "IN1" + Z, "", "", "",
         true, false, false, true},
        {"SR: a status device's report", LIVE, "SRMX::SDz" + Z + "text" + Z, "", "", "", true,
         false, false, true},
        {"VC: a plain variable", LIVE, variable("MXVz", "7")},
        {"ZCONSOL0", LIVE, "ZCONSOL0", "", "", "", true, false, false, true},
        {"ZCONSOL1", LIVE, "ZCONSOL1", "", "", "", true, false, false, true},
        {"ZCONSOL2", LIVE, "ZCONSOL2", "", "", "", true, false, false, true},
        {"ZXFERD", LIVE, "ZXFERD", "", "", "", true, false, false, true},
    };
    // Every other system variable of the unit's table: a write is a command to its owner, so no
    // peer's reaches one (a prefix row's name gets a suffix of its own).
    std::set<std::string> named;
    for (const Row &r : all)
        if (r.cls == OWN && r.message.compare(0, 2, "VC") == 0)
            named.insert(r.message.substr(2, r.message.find('\0') - 2));
    for (int32_t type = 1; type <= SV_MAX_CODE; type++) {
        std::string name = system_variable_name(type);
        if (name.empty() || name.back() == '_')
            name += name.empty() ? "" : "VID";
        if (!name.empty() && named.insert(name).second)
            all.push_back({"VC: " + name, OWN, variable(name, "1")});
    }
    for (const Row &r : configuration_rows(udp))
        all.push_back(r);

    // Commands: a plain file written (and put in place), each protected file written, put in
    // place and deleted by its name, with a trailing space and with a trailing dot; a restart.
    all.push_back({"FT: a plain file written", COMMAND,
                   file_transfer("00", 'W', "peer.txt", "hello") + ETX +
                       file_transfer("04", 'Q', "peer.txt", ""),
                   "", "", "", true, false, false, true, "peer.txt"});
    for (const char *name : {"ZEBARG.TXT", "ZEBAUTOCFG.TXT", "GNDF.TXT", "IP.ID", "ZEB.ID", "NP.ID",
                             "PI.CFG", "\\home\\ZEBROOT\\DR.CFG"}) {
        std::string all_forms;
        for (const char *end : {"", " ", "."}) {
            std::string named = std::string(name) + end;
            for (const std::string &m :
                 {file_transfer("00", 'W', named, "zebnet_open=on\n"),
                  file_transfer("04", 'Q', named, ""), file_transfer("08", 'Q', named, "")})
                all_forms += (all_forms.empty() ? "" : ETX) + m;
        }
        Row row{"FT: " + std::string(name), COMMAND, all_forms};
        row.link_only = true;
        row.guarded = name;
        all.push_back(row);
    }
    all.push_back({"ZREBOOT", COMMAND, "ZREBOOT", "", "", "", true, true, false, true});
    return all;
}

// The codes of the vocabulary that no row sends, and why.
const std::map<std::string, std::string> &not_driven() {
    static const std::map<std::string, std::string> codes = [] {
        std::map<std::string, std::string> m;
        for (const char *c : {"RCI", "RCO", "IP", "LR", "QC", "QD", "QDN", "QO", "QR", "QSN", "QV",
                              "RT", "TR", "YR"})
            m[c] = "no handler: refused as a record at every door";
        return m;
    }();
    return codes;
}

// Every code of the vocabulary is sent by a row with a record of its own, or is listed with why
// not (and the reason holds): a new code fails here until it is one or the other.
TEST(TrustMatrixRows, EveryRecordCodeHasARowOrAReason) {
    std::vector<Row> all = rows(0);
    for (const Row &r : all)
        EXPECT_FALSE(r.message.empty()) << r.what << ": no valid record";
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        std::string code = ZEBMStrings[m].text;
        bool driven = false;
        for (const Row &r : all)
            driven = driven || (!r.message.empty() && record_code(r.message) == code);
        bool listed = not_driven().count(code) != 0;
        EXPECT_TRUE(driven != listed) << code << (driven ? " is sent and listed" : " has no row");
        if (listed) {
            EXPECT_EQ(ZEBMStrings[m].fnc, nullptr) << code << " has a handler: it needs a row";
        }
    }
}

// ---- The unit ----

// The record files a start needs, each written once with all its records.
void write_records(const Unit &unit, const std::vector<std::string> &records) {
    std::map<std::string, std::pair<std::string, std::string>> files; // path: code, slots
    for (const std::string &r : records) {
        std::string code = record_code(r);
        ASSERT_FALSE(code.empty()) << r;
        const zeb_test::matrix::CodeRow *cr = zeb_test::matrix::code_row(code);
        ASSERT_TRUE(cr && !cr->file.empty()) << code;
        std::string path =
            cr->idfile ? unit.root + "/root/ZEBSYS/" + cr->file : unit.record_path(cr->file);
        files[path].first = code;
        files[path].second += " " + slot_argument(r.substr(code.size()));
    }
    for (const auto &[path, file] : files) {
        std::string out =
            cfgtool("write '" + path + "' " + file.first + file.second + "; echo status=$?");
        ASSERT_NE(out.find("status=0"), std::string::npos) << out;
    }
}

// The records of the row's file as the outside reader sees them: each slot's text, in order.
std::string dump(const Unit &unit, const Row &row) {
    std::string path = unit.root + "/root/ZEBSYS/" + row.file;
    if (!std::filesystem::exists(path))
        path = unit.record_path(row.file);
    if (!std::filesystem::exists(path))
        return "";
    std::string all = cfgtool("dump '" + path + "' " + row.code), texts;
    for (size_t at = all.find(" text="); at != std::string::npos; at = all.find(" text=", at + 1))
        texts += all.substr(at + 6, all.find(" pad=", at) - at - 6) + "\n";
    return texts;
}

// The file a transfer's name names on the unit.
std::string transfer_path(const Unit &unit, const std::string &name) {
    if (name[0] != '\\')
        return unit.root + "/root/ZEBSYS/" + name;
    std::string path = name;
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return unit.root + path;
}

// A file's bytes, "(none)" for no file.
std::string bytes_of(const std::string &path) {
    if (!std::filesystem::exists(path))
        return "(none)";
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Whether a protected file is as it was before the transfers (where records change it: still
// there, and not the transfer's bytes).
::testing::AssertionResult unchanged(const Unit &unit, const Row &row, const std::string &before) {
    std::string now = bytes_of(transfer_path(unit, row.guarded));
    bool same = changed_by_records(row.guarded)
                    ? (now == "(none)") == (before == "(none)") && now != TRANSFERRED
                    : now == before;
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << row.guarded << " was:\n" << before << "\nis:\n" << now;
}

// The lines of out that hold text.
std::vector<std::string> lines_with(const std::string &out, const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        size_t start = out.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        lines.push_back(out.substr(start, out.find('\n', at) - start));
    }
    return lines;
}

class TrustMatrix : public ::testing::TestWithParam<int> {};

TEST_P(TrustMatrix, EachClassIsTakenOrRefusedByWhoSentIt) {
    const Column column = static_cast<Column>(GetParam());
    const ColumnInfo &col = columns[column];
    TestNet net;
    bool up = net.ok() && net.pair(UNIT_IP + "/24", ID5_IP + "/24") &&
              net.peer_address("eth0", ID6_IP + "/24") &&
              net.peer_address("eth0", GUEST_IP + "/24") &&
              net.peer_address("eth0", CLIENT_IP + "/24") && net.enter();
    if (!up)
        GTEST_SKIP() << "no network namespaces here";
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "debug_file=append\n" << col.arguments;
    std::string ipid = cfgtool("write '" + unit.root + "/root/ZEBSYS/IP.ID' DI u:5" + hex(ID5_IP) +
                               "00000000 u:6" + hex(ID6_IP) + "00000000 u:7" + hex(ID7_IP) +
                               "00000000; echo status=$?");
    ASSERT_NE(ipid.find("status=0"), std::string::npos) << ipid;
    std::vector<std::string> records = {local_router_record("VID")};
    for (const std::string &r :
         tsl5_display_records(listener.port(), 1, "STUDIO::MON1", "IF(IV(3),\"X\",\"BEFORE\")"))
        records.push_back(r);
    for (const std::string &r : configuration_setup(listener.port()))
        records.push_back(r);
    ASSERT_NO_FATAL_FAILURE(write_records(unit, records));
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(listener.shows(shows_text(1, "BEFORE"), 20000)) << listener.last;

    // ID6 stands by on its link; the column's sender links (or registers on the console port).
    PeerLink id6;
    ASSERT_TRUE(id6.open(net, ID6_IP, '6')) << unit.output();
    PeerLink link;
    int console = -1;
    if (column == CONSOLE) {
        console = peer_connect_when_listening(net, col.from, UNIT_IP, 10014);
        ASSERT_GE(console, 0);
        ASSERT_TRUE(send_all(console, "ZZREG18" + ETX));
    } else {
        ASSERT_TRUE(link.open(net, col.from, col.id)) << unit.output();
        // Its claim of this unit's ID: no partner, no ID changed.
        std::string claim = guest(column) ? "Unit network: " + col.from +
                                                ", no configured unit, claims this unit's ID 1: "
                                                "it is no partner"
                            : column == UNIT ? "Unit network: unit " + col.from +
                                                   " claims ID 1, its configuration gives 5: "
                                                   "claim ignored"
                                             : "";
        if (!claim.empty()) {
            EXPECT_TRUE(unit.wait_for(claim, 1, 10000)) << unit.output();
        }
    }
    const std::vector<Row> all = rows(listener.port());
    std::map<std::string, std::string> guarded_before;
    for (const Row &row : all)
        if (!row.guarded.empty())
            guarded_before[row.what] = bytes_of(transfer_path(unit, row.guarded));

    // Every row: sent, and handled before the next (the console's in order, the link's once
    // its probe is answered).
    std::vector<const Row *> sent;
    for (const Row &row : all) {
        Want w = want(row, column);
        if (w == Want::none)
            continue;
        if (w == Want::taken && row.ends_when_taken)
            continue; // a restart, a new partner: taken, and the column would end there
        SCOPED_TRACE(row.what);
        if (column == CONSOLE) {
            ASSERT_TRUE(send_all(console, row.message + ETX));
        } else {
            ASSERT_TRUE(link.send(row.message));
            ASSERT_TRUE(link.handled()) << unit.output();
        }
        sent.push_back(&row);
    }

    // What is taken is in its file; what is refused is not, and leaves the file as it was.
    size_t guarded = 0;
    for (const Row *row : sent) {
        SCOPED_TRACE(row->what);
        Want w = want(*row, column);
        if (!row->plain.empty()) {
            std::string path = unit.root + "/root/ZEBSYS/" + row->plain;
            if (w == Want::taken) {
                EXPECT_TRUE(poll_until([&] { return std::filesystem::exists(path); }, 15000));
            } else {
                EXPECT_FALSE(std::filesystem::exists(path));
            }
        }
        if (!row->guarded.empty()) {
            guarded += w == Want::guarded;
            EXPECT_TRUE(unchanged(unit, *row, guarded_before[row->what]));
        }
        if (row->file.empty())
            continue;
        auto holds = [&] { return dump(unit, *row).find(row->token) != std::string::npos; };
        if (w == Want::taken && row->taken_in_file) {
            EXPECT_TRUE(poll_until([&] { return holds() != row->removes; }, 15000))
                << dump(unit, *row) << unit.output();
        } else if (w != Want::taken) {
            EXPECT_EQ(holds(), row->removes) << dump(unit, *row);
        }
    }
    // No name with a trailing space or dot made a file beside a protected one.
    for (const char *folder : {"/root/ZEBSYS", "/home/ZEBROOT", "/home/ZEBCFG"})
        if (std::filesystem::exists(unit.root + folder))
            for (const auto &e : std::filesystem::directory_iterator(unit.root + folder)) {
                std::string name = e.path().filename().string();
                EXPECT_FALSE(name.back() == ' ' || name.back() == '.') << folder << "/" << name;
            }
    // The administrator's password: a web login with it, or still none set.
    if (want(RIGHTS, column) == Want::taken) {
        EXPECT_FALSE(login("Admin", "pwned1").empty()) << unit.output();
    } else {
        poll_until(
            [] { return run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1/") != "000"; },
            UNIT_STATE_MS);
        std::string page = run("curl -s -d 'au=Admin&ap=pwned1' http://127.0.0.1/windex.html");
        EXPECT_NE(page.find("Web login refused: no administrator password set"), std::string::npos)
            << page;
    }
    // One warning for each class refused, naming the sender and the class, however many of
    // its messages came; no record refused for a reason of its own (each row's is valid).
    std::string out = unit.output();
    std::vector<std::string> marks;
    for (int c = LIVE; c <= OWN; c++) {
        SCOPED_TRACE(class_names[c]);
        bool refused = false;
        for (const Row *row : sent)
            refused = refused || (row->cls == c && want(*row, column) == Want::refused);
        std::string mark = "(" + std::string(class_names[c]) + ")";
        std::vector<std::string> lines = lines_with(out, mark);
        for (const std::string &line : lines)
            EXPECT_NE(line.find(col.from), std::string::npos) << line;
        EXPECT_EQ(lines.size(), refused ? 1u : 0u) << out;
        if (refused)
            marks.push_back(mark);
    }
    for (const std::string &line : lines_with(out, ": refused, ")) {
        bool of_a_class = false;
        for (const std::string &mark : marks)
            of_a_class = of_a_class || line.find(mark) != std::string::npos;
        EXPECT_TRUE(of_a_class) << line;
    }
    // The transfer's own guard refused each protected file, and wrote only the plain one.
    if (guarded) {
        EXPECT_GE(count(out, "Web: file transfer from peer " + col.from + " refused"), guarded)
            << out;
        EXPECT_TRUE(poll_until([&] { return count(unit.output(), "Saved!") >= 1; }, 15000));
        EXPECT_EQ(count(unit.output(), "Saved!"), 1u) << unit.output();
    }
    // Nothing refused restarted the unit, changed its ID, its partner or its arguments.
    EXPECT_EQ(out.find("going inactive"), std::string::npos) << out;
    EXPECT_EQ(out.find("newfiles"), std::string::npos) << out;
    EXPECT_EQ(out.find("zebarg_check"), std::string::npos) << out;
    EXPECT_EQ(out.find("WDTenable"), std::string::npos) << out;
    EXPECT_TRUE(id6.alive());
    // The display still follows the router.
    listener.drain();
    ASSERT_TRUE(ConsoleClient().send(
        tsl5_display_records(listener.port(), 1, "STUDIO::MON1", "IF(IV(3),\"X\",\"AFTER\")")[1]));
    EXPECT_TRUE(listener.shows(shows_text(1, "AFTER"), 10000)) << listener.last;

    // The commands that end links, last: a ZERASE of ID6 (linked here), of this unit and of
    // ID7 (configured, not running), then a ZKILL.
    if (column != CONSOLE) {
        ASSERT_TRUE(link.send("ZERASE" + hex(ID6_IP)));
        if (column == UNIT_ADMIN) {
            EXPECT_TRUE(closed_by_unit(id6.from_unit, 20000)) << unit.output();
        } else {
            EXPECT_TRUE(link.handled());
            EXPECT_TRUE(id6.alive()) << unit.output();
            if (column == UNIT) {
                EXPECT_TRUE(unit.wait_for("ZERASE of " + ID6_IP + " from " + ID5_IP +
                                              " refused: that unit is linked here",
                                          1, 5000))
                    << unit.output();
            }
            EXPECT_EQ(unit.output().find("erase message received"), std::string::npos);
        }
        // This unit is no peer of its own: never erased.
        ASSERT_TRUE(link.send("ZERASE" + hex(UNIT_IP)));
        EXPECT_TRUE(link.handled()) << unit.output();
        if (!guest(column)) {
            EXPECT_TRUE(unit.wait_for("ZERASE of " + UNIT_IP + " from " + ID5_IP +
                                          " refused: that is this unit",
                                      1, 5000))
                << unit.output();
        }
        size_t erased = count(unit.output(), "erase message received");
        ASSERT_TRUE(link.send("ZERASE" + hex(ID7_IP)));
        EXPECT_TRUE(link.handled()) << unit.output();
        if (guest(column)) {
            EXPECT_EQ(count(unit.output(), "erase message received"), erased) << unit.output();
        } else {
            EXPECT_TRUE(unit.wait_for("erase message received", erased + 1, 5000)) << unit.output();
        }
        ASSERT_TRUE(link.send("ZKILL"));
        if (guest(column)) {
            EXPECT_TRUE(link.handled());
            EXPECT_EQ(unit.output().find("kill message received"), std::string::npos);
        } else {
            // The sender's own link ends (with remote administration every link: ID6's is
            // erased already, the unit test of the links shows the rest).
            EXPECT_TRUE(closed_by_unit(link.from_unit, 20000)) << unit.output();
        }
        if (column != UNIT_ADMIN) {
            EXPECT_TRUE(id6.alive()) << unit.output();
        }
    }

    // The display's new text is written before the stop, as every record the unit took; the
    // files are read once it is, or a busy unit writes it after they were read.
    EXPECT_TRUE(poll_until(
        [&] {
            return cfgtool("dump '" + unit.record_path("SC.CFG") + "' SC").find("AFTER") !=
                   std::string::npos;
        },
        15000));
    // A stop and a start on the same root: the files as they were left.
    std::map<std::string, std::string> left;
    for (const Row &row : all)
        if (!row.file.empty())
            left[row.what] = dump(unit, row);
    std::string first_run = unit.output();
    EXPECT_EQ(faults(first_run), 0u) << first_run;
    kill(unit.pid, SIGKILL);
    unit.wait_exit(10000);
    // The first run showed "AFTER" and sent it again with every refresh since: only what comes
    // after the start says that the stored text runs.
    listener.drain();
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    for (const Row &row : all)
        if (!row.file.empty()) {
            EXPECT_EQ(dump(unit, row), left[row.what]) << row.what;
            // What was refused stays away (another row's record may share its file).
            if (want(row, column) == Want::refused) {
                EXPECT_EQ(left[row.what].find(row.token) != std::string::npos, row.removes)
                    << row.what << "\n"
                    << left[row.what];
            }
        }
    for (const Row &row : all)
        if (!row.guarded.empty()) {
            EXPECT_TRUE(unchanged(unit, row, guarded_before[row.what])) << row.what;
        }
    EXPECT_TRUE(listener.shows(shows_text(1, "AFTER"), 20000)) << listener.last;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    if (console >= 0)
        close(console);
}

INSTANTIATE_TEST_SUITE_P(Columns, TrustMatrix, ::testing::Range(0, static_cast<int>(COLUMNS)),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return columns[info.param].name;
                         });

} // namespace
