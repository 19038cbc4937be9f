// Who may talk to the unit, on the real binary: the unit (ID1, 10.77.20.50) in one network
// namespace, every other host in the peer namespace at the far end of a veth pair: the unit
// its address file names (ID5, 10.77.20.1), a stranger (10.77.20.3) and, for the floods,
// seventy more strangers. Each check replays from another address what a host without a
// credential could do, sees it refused with its warning and nothing changed, and sees the same
// from the configured unit or client still work.
#include <crypt.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/peer_link.h"
#include "e2e/reader_road.h"
#include "peers/fake_peer.h"
#include "support/netns.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

using Clock = std::chrono::steady_clock;

const std::string UNIT_IP = "10.77.20.50"; // above the known unit and the stranger
const std::string KNOWN_IP = "10.77.20.1"; // ID5 in the unit's address file
const std::string STRANGER_IP = "10.77.20.3";
const std::string Z("\0", 1);

long ms_since(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void write_record(const std::string &path, const std::string &record) {
    std::string out = cfgtool("write '" + path + "' " + record.substr(0, 2) + " " +
                              slot_argument(record.substr(2)) + "; echo status=$?");
    ASSERT_NE(out.find("status=0"), std::string::npos) << out;
}

// The network: the unit's namespace (the test's own thread enters it) and the peer namespace
// with the known unit's, the stranger's and `extra` more addresses 10.77.20.100 and up.
struct AccessNet {
    TestNet net;
    bool up = false;
    explicit AccessNet(int extra = 0) {
        up = net.ok() && net.pair(UNIT_IP + "/24", KNOWN_IP + "/24") &&
             net.peer_address("eth0", STRANGER_IP + "/24");
        for (int i = 0; up && i < extra; i++)
            up = net.peer_address("eth0", "10.77.20." + std::to_string(100 + i) + "/24");
        up = up && net.enter();
    }
};

// Connections to the unit from an address of the peer namespace.
int connect_from(const TestNet &net, const std::string &from, int port) {
    return peer_connect(net, from, UNIT_IP, port);
}

int connect_from_when_listening(const TestNet &net, const std::string &from, int port) {
    return peer_connect_when_listening(net, from, UNIT_IP, port);
}

// The unit network's link from the peer's side, in the client role (the lower address): the
// connection asking for the unit's receive side, then the one asking for its transmit side.
struct PeerLink {
    int to_unit = -1;   // what the peer sends; the unit's receive connection
    int from_unit = -1; // what the unit sends
    std::string heard;  // what came on from_unit
    ~PeerLink() {
        for (int fd : {to_unit, from_unit})
            if (fd >= 0)
                close(fd);
    }
    // Both connections of a link with the claimed ID; false when the unit did not answer.
    bool open(const TestNet &net, const std::string &from, char id) {
        return open_unit_link(net, from, UNIT_IP, id, &to_unit, &from_unit, &heard);
    }
    bool send(const std::string &message) { return send_all(to_unit, message + ETX); }
};

// A peer's file transfer: user "eve", flags, code, block, block size, file name, payload, id.
std::string file_transfer(const std::string &flags, char code, const std::string &size,
                          const std::string &name, const std::string &payload) {
    return "FTeve" + Z + flags + code + "000" + size + name + Z + payload + Z + "r1";
}

std::string file_text(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The software reports of a run, less the one every start prescribes (the FTP stand-in's).
size_t software_reports(const std::string &out) {
    return count(out, "SOFTWARE:") - count(out, "SOFTWARE: FtpStartServer");
}

// The unit of these checks: ID1 by default, the known unit ID5 in its address file, a router
// record (its file must survive), and a TSL 5.0 display on loopback.
void prepare_unit(Unit &unit, const std::string &arguments, int listener_port) {
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << arguments;
    write_record(unit.root + "/root/ZEBSYS/IP.ID", "DI50a4d140100000000");
    write_record(unit.record_path("DR.CFG"), local_router_record("VID"));
    for (const std::string &r :
         tsl5_display_records(listener_port, 1, "STUDIO::MON1", "IF(IV(3),\"X\",\"BEFORE\")"))
        write_record(unit.record_path(r.substr(0, 2) + ".CFG"), r);
}

// The unit prepared started, its display showing the text it starts with.
void start_showing_before(Unit &unit, Tsl5Listener &listener) {
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(listener.shows(shows_text(1, "BEFORE"), 20000)) << listener.last;
}

// A run's output that holds none of the texts absent, no software report and no fault.
void expect_clean_run(const std::string &out, const std::vector<std::string> &absent = {}) {
    for (const std::string &text : absent)
        EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_EQ(software_reports(out), 0u) << out;
    EXPECT_EQ(faults(out), 0u) << out;
}

// The display's text changed through the console port: the unit is active and drives its
// devices.
void expect_display_follows(Tsl5Listener &listener, Unit &unit, const std::string &text) {
    listener.drain();
    ASSERT_TRUE(ConsoleClient().send(tsl5_display_records(listener.port(), 1, "STUDIO::MON1",
                                                          "IF(IV(3),\"X\",\"" + text + "\")")[1]));
    EXPECT_TRUE(listener.shows(shows_text(1, text), 10000)) << "last: " << listener.last << "\n"
                                                            << unit.output();
}

// Ports 10000 and 10004 with the defaults: a stranger's connections are refused at accept, one
// warning per address a minute over every port, so its file transfers, its claim of this unit's
// ID and its ZKILL never arrive, and seventy strangers that connect and close leave the node table
// as it was. The configured unit links up; its claim of another ID is ignored; its file transfers
// (remote administration on) write a plain file but never the arguments, identity or record files;
// an over-long message and a file name with control characters are warnings whose text cannot forge
// a line; and signal names it makes up are bounded.
TEST(AccessE2e, UnitNetworkTakesOnlyTheUnitsItsConfigurationNames) {
    AccessNet an(71);
    if (!an.up)
        GTEST_SKIP() << "no network namespaces here";
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    Unit unit;
    prepare_unit(unit, "zebnet_remote_admin=on\ndebug_file=append\n", listener.port());
    std::ofstream(unit.root + "/root/ZEBSYS/GNDF.TXT") << "--\n--\nserver only\n";
    const std::string arguments = file_text(unit.root + "/root/ZEBSYS/ZEBARG.TXT");
    const std::string ipid = file_text(unit.root + "/root/ZEBSYS/IP.ID");
    ASSERT_NO_FATAL_FAILURE(start_showing_before(unit, listener));

    // The stranger: both handshakes, its file transfers, its partner claim (ID1) and ZKILL.
    for (const std::string &first :
         {"ZSOCK?CLIENTTX1"s, "ZSOCK?SERVERTX1"s,
          file_transfer("00", 'W', "040", "ZEBARG.TXT", "zebnet_remote_admin=on\n"),
          file_transfer("08", 'Q', "001", "\\home\\ZEBROOT\\DR.CFG", "x"), "ZKILL"s}) {
        int fd = connect_from_when_listening(an.net, STRANGER_IP, 10000);
        ASSERT_GE(fd, 0);
        send_all(fd, first + ETX);
        std::string got;
        EXPECT_TRUE(closed_by_unit(fd, 10000, &got)) << first;
        EXPECT_EQ(got.find("ZSOCK!"), std::string::npos) << got;
        close(fd);
    }
    EXPECT_TRUE(unit.wait_for("Unit network: connection from 10.77.20.3 refused: not a "
                              "configured unit",
                              1, 5000))
        << unit.output();
    EXPECT_EQ(count(unit.output(), "connection from 10.77.20.3 refused"), 1u) << unit.output();

    // The global network's port likewise: a stranger is closed at accept, the unit of the
    // address file is taken. The first stranger is closed there too, without a second line:
    // one line an address a minute, whatever port it tries.
    int global = connect_from_when_listening(an.net, "10.77.20.170", 10004);
    ASSERT_GE(global, 0);
    EXPECT_TRUE(closed_by_unit(global, 10000));
    close(global);
    EXPECT_TRUE(unit.wait_for("Global network: connection from 10.77.20.170 refused", 1, 5000))
        << unit.output();
    global = connect_from(an.net, STRANGER_IP, 10004);
    ASSERT_GE(global, 0);
    EXPECT_TRUE(closed_by_unit(global, 10000));
    close(global);
    EXPECT_EQ(count(unit.output(), "connection from 10.77.20.3 refused"), 1u) << unit.output();
    global = connect_from(an.net, KNOWN_IP, 10004);
    ASSERT_GE(global, 0);
    EXPECT_FALSE(closed_by_unit(global, 3000));
    close(global);
    EXPECT_EQ(unit.output().find("connection from 10.77.20.1 refused"), std::string::npos);

    // Seventy strangers connect and close without a word.
    for (int i = 0; i < 70; i++) {
        int fd = connect_from(an.net, "10.77.20." + std::to_string(100 + i), 10000);
        if (fd >= 0)
            close(fd);
    }
    EXPECT_TRUE(unit.wait_for("connection from 10.77.20.169 refused", 1, 10000)) << unit.output();

    // The configured unit links up at once, claiming this unit's ID: the claim is ignored.
    PeerLink link;
    ASSERT_TRUE(link.open(an.net, KNOWN_IP, '1')) << link.heard << "\n" << unit.output();
    EXPECT_TRUE(unit.wait_for("unit 10.77.20.1 claims ID 1, its configuration gives 5", 1, 5000))
        << unit.output();

    // Its file transfers: a plain file is written and put in place ...
    ASSERT_TRUE(link.send(file_transfer("00", 'W', "040", "peer.txt", "hello")));
    ASSERT_TRUE(link.send(file_transfer("04", 'Q', "040", "peer.txt", "")));
    EXPECT_TRUE(poll_until(
        [&] { return file_text(unit.root + "/root/ZEBSYS/peer.txt") == "hello"; }, 10000))
        << unit.output();
    // ... but the arguments, record and identity files are refused, with warnings.
    ASSERT_TRUE(link.send(file_transfer("00", 'W', "040", "ZEBARG.TXT", "zebnet_open=on\n")));
    ASSERT_TRUE(link.send(file_transfer("04", 'Q', "040", "ZEBARG.TXT", "")));
    ASSERT_TRUE(link.send(file_transfer("08", 'Q', "001", "\\home\\ZEBROOT\\DR.CFG", "")));
    ASSERT_TRUE(link.send(file_transfer("08", 'Q', "001", "IP.ID", "")));
    // A file name with control characters: refused, and its warning stays one line.
    ASSERT_TRUE(link.send(file_transfer("00", 'W', "040", "x\r\n999 WARNING: forged\x1b[2J", "")));
    EXPECT_TRUE(unit.wait_for("x\\r\\n999 WARNING: forged\\x1b[2J", 1, 10000)) << unit.output();
    EXPECT_GE(count(unit.output(), "Web: file transfer from peer 10.77.20.1 refused"), 4u)
        << unit.output();
    // A message longer than a link carries is a warning, never a software report.
    ASSERT_TRUE(link.send("VC" + std::string(3000, 'A')));
    EXPECT_TRUE(unit.wait_for("local tcpip buffer overrun", 1, 10000)) << unit.output();
    // Signal names the unit does not know: taken up to the bound, then refused with a warning.
    std::string signals;
    for (int i = 0; i < 600; i++)
        signals += "SG1PEERSIG" + std::to_string(i) + Z + "000" + ETX;
    ASSERT_TRUE(send_all(link.to_unit, signals));
    EXPECT_TRUE(
        unit.wait_for("<SG> from peer 10.77.20.1 refused: 512 signals made by peers", 1, 20000))
        << unit.output();

    // Nothing the strangers sent changed a file, and the unit drives its display.
    EXPECT_EQ(file_text(unit.root + "/root/ZEBSYS/ZEBARG.TXT"), arguments);
    EXPECT_EQ(file_text(unit.root + "/root/ZEBSYS/IP.ID"), ipid);
    EXPECT_TRUE(std::filesystem::exists(unit.record_path("DR.CFG")));
    expect_display_follows(listener, unit, "AFTER");

    std::string out = unit.output();
    EXPECT_EQ(out.find("going inactive"), std::string::npos) << out;
    EXPECT_EQ(out.find("Out of nodes"), std::string::npos) << out;
    // No log line carries the forged one, nor the debug file any terminal control.
    EXPECT_EQ(out.find("\n999 WARNING: forged"), std::string::npos) << out;
    EXPECT_EQ(out.find("forged\x1b"), std::string::npos) << out;
    std::string debug = unit.debug_txt();
    EXPECT_NE(debug.find("x\\r\\n999 WARNING: forged\\x1b[2J"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("\n999 WARNING: forged"), std::string::npos) << debug;
    EXPECT_EQ(debug.find('\x1b'), std::string::npos) << debug;
    expect_clean_run(out);
}

// Port 10000 with zebnet_open=on, as on a closed network: any address is taken, as a guest.
// Sixty guests that connect and close without a handshake take no more than the nodes the
// configured units leave free and are given up after the client-kick time, so a new guest links
// again; a guest claiming this unit's ID links but is never its partner (the unit stays
// active and drives its display); a guest's ZKILL ends no link, and its new signal names never
// use up the configured units' bound; the configured unit links at once all the while.
TEST(AccessE2e, OpenUnitNetworkTakesGuestsButNeverTheirClaims) {
    AccessNet an(60);
    if (!an.up)
        GTEST_SKIP() << "no network namespaces here";
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    Unit unit;
    prepare_unit(unit, "zebnet_open=on\n", listener.port());
    ASSERT_NO_FATAL_FAILURE(start_showing_before(unit, listener));

    for (int i = 0; i < 60; i++) {
        int fd = i == 0 ? connect_from_when_listening(an.net, "10.77.20.100", 10000)
                        : connect_from(an.net, "10.77.20." + std::to_string(100 + i), 10000);
        if (fd >= 0)
            close(fd);
    }
    EXPECT_TRUE(unit.wait_for("the free nodes are kept for configured units", 1, 10000))
        << unit.output();
    // The configured unit's node is there: it links while the guests hold theirs.
    PeerLink known;
    ASSERT_TRUE(known.open(an.net, KNOWN_IP, '5')) << unit.output();

    // Once the guests are given up a new guest links, claiming this unit's ID.
    auto start = Clock::now();
    std::unique_ptr<PeerLink> guest;
    ASSERT_TRUE(poll_until(
        [&] {
            guest = std::make_unique<PeerLink>();
            return guest->open(an.net, STRANGER_IP, '1');
        },
        60000))
        << unit.output();
    EXPECT_GE(ms_since(start), 5000); // not before the guests' time ran out
    EXPECT_TRUE(unit.wait_for("10.77.20.3, no configured unit, claims this unit's ID 1: it is no "
                              "partner",
                              1, 5000))
        << unit.output();
    ASSERT_TRUE(guest->send("ZKILL"));
    EXPECT_TRUE(unit.wait_for("Unit network: ZKILL from 10.77.20.3 refused", 1, 5000))
        << unit.output();
    // The guest's 600 new signal names use up only the guests' own bound: the configured
    // unit's new name after them is made.
    std::string signals;
    for (int i = 0; i < 600; i++)
        signals += "SG1GUEST" + std::to_string(i) + Z + "000" + ETX;
    ASSERT_TRUE(send_all(guest->to_unit, signals));
    EXPECT_TRUE(
        unit.wait_for("<SG> from guest 10.77.20.3 refused: 64 signals made by guests", 1, 20000))
        << unit.output();
    // The configured unit's first link has gone quiet meanwhile: it links again to send it.
    std::unique_ptr<PeerLink> real;
    ASSERT_TRUE(poll_until(
        [&] {
            real = std::make_unique<PeerLink>();
            return real->open(an.net, KNOWN_IP, '5');
        },
        30000))
        << unit.output();
    ASSERT_TRUE(real->send("SG1REALSIG" + Z + "000"));
    ASSERT_TRUE(real->send("ZHELLO?"));
    EXPECT_TRUE(read_until(real->from_unit, &real->heard, "ZHELLO!" + ETX, 10000)) << real->heard;
    EXPECT_EQ(unit.output().find("<SG> from peer 10.77.20.1 refused"), std::string::npos)
        << unit.output();
    expect_display_follows(listener, unit, "AFTER");
    // The configured unit's link still carries the unit's keep-alives.
    known.heard.clear();
    EXPECT_TRUE(read_until(known.from_unit, &known.heard, "ZHELLO?" + ETX, 20000)) << known.heard;

    expect_clean_run(unit.output(), {"going inactive", "kill message received", "Out of nodes"});
}

// A guest on the unit's own loopback, though the unit's address (10.77.20.50) is below
// loopback's: it links as the client and is answered, and the unit never links to itself
// (its port on loopback is its own). The configured unit links beside it.
TEST(AccessE2e, ALoopbackGuestLinksWhateverTheUnitsAddress) {
    AccessNet an;
    if (!an.up)
        GTEST_SKIP() << "no network namespaces here";
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    Unit unit;
    prepare_unit(unit, "debug_file=append\n", listener.port());
    ASSERT_NO_FATAL_FAILURE(start_showing_before(unit, listener));

    int to_unit = -1, from_unit = -1;
    std::string heard;
    ASSERT_TRUE(open_loopback_link('7', &to_unit, &from_unit, &heard)) << unit.output();
    ASSERT_TRUE(send_all(to_unit, "ZRUNNING" + ETX));
    for (int i = 0; i < 3; i++) {
        size_t from = heard.size();
        ASSERT_TRUE(send_all(to_unit, "ZHELLO?" + ETX));
        EXPECT_TRUE(read_until(from_unit, &heard, "ZHELLO!" + ETX, 10000, from)) << unit.output();
    }
    PeerLink known;
    ASSERT_TRUE(known.open(an.net, KNOWN_IP, '5')) << unit.output();
    ASSERT_TRUE(known.send("ZHELLO?"));
    EXPECT_TRUE(read_until(known.from_unit, &known.heard, "ZHELLO!" + ETX, 10000)) << known.heard;
    for (int fd : {to_unit, from_unit})
        close(fd);
    expect_display_follows(listener, unit, "AFTER");
    expect_clean_run(unit.output(), {"going inactive"});
}

// The console and external ports take loopback and the hosts "console_clients=" names: a
// stranger's connection to the console port (with its "newfiles cfg" command), an external
// port, the TM port and the console link is closed at accept with a warning, one an address a
// minute over every port, and nothing is deleted; the named client's records are stored.
TEST(AccessE2e, ConsoleAndExternalPortsTakeLoopbackAndTheConsoleClients) {
    AccessNet an(4);
    if (!an.up)
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT")
        << "console_clients=" << KNOWN_IP << "\nconsole2_enable=on\n";
    write_record(unit.record_path("DR.CFG"), local_router_record("VID"));
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();

    const std::string newfiles = "VC_SYSVAR_ZEB2200_BOOT" + Z + "newfiles cfg" + Z;
    // Each port tried by a stranger of its own, then the first stranger at every port again.
    const int ports[] = {10014, 10002, 10013, 10015};
    auto stranger = [](int i) { return "10.77.20." + std::to_string(100 + i); };
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < 4; i++) {
            int fd = connect_from_when_listening(an.net, stranger(round ? 0 : i), ports[i]);
            ASSERT_GE(fd, 0) << ports[i];
            send_all(fd, "ZZREG17" + ETX + newfiles + ETX);
            EXPECT_TRUE(closed_by_unit(fd, 10000)) << ports[i];
            close(fd);
        }
    for (const std::string what :
         {"External port: connection from 10.77.20.100 refused: not a console client",
          "External port: connection from 10.77.20.101 refused",
          "TM port: connection from 10.77.20.102 refused",
          "Console link: connection from 10.77.20.103 refused"})
        EXPECT_TRUE(unit.wait_for(what, 1, 5000)) << what << "\n" << unit.output();
    // The line is written before the connection is closed: the count is whole now.
    EXPECT_EQ(count(unit.output(), "connection from 10.77.20.100 refused"), 1u) << unit.output();

    // The named client's record (as console client 8) is stored; so is one from loopback.
    auto stored = [&](const std::string &name) {
        return poll_until(
            [&] {
                return cfgtool("dump '" + unit.record_path("DR.CFG") + "' DR").find(name) !=
                       std::string::npos;
            },
            15000);
    };
    int fd = connect_from(an.net, KNOWN_IP, 10014);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "ZZREG18" + ETX + local_router_record("KNOWN") + ETX));
    EXPECT_TRUE(stored("KNOWN")) << unit.output();
    close(fd);
    ASSERT_TRUE(ConsoleClient().send(local_router_record("LOCAL")));
    EXPECT_TRUE(stored("LOCAL")) << unit.output();

    std::string out = unit.output();
    EXPECT_TRUE(std::filesystem::exists(unit.record_path("DR.CFG")));
    expect_clean_run(out, {"newfiles"});
}

// The remote terminal with a password: silent connections never take the last place, which is
// kept for loopback, whoever holds the others; a login not done within 30 s is closed with a
// warning, a wrong password is answered only after a pause, and an address that keeps giving
// wrong passwords waits longer each time.
TEST(AccessE2e, RemoteTerminalLoginHasATimeLimitAPauseAndABackOff) {
    AccessNet an;
    if (!an.up)
        GTEST_SKIP() << "no network namespaces here";
    crypt_data data = {};
    const char *hash = crypt_r("open sesame", "$6$zebaccesssalt$", &data);
    ASSERT_NE(hash, nullptr);
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "remterm_password=" << hash << "\n";
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();

    // Seven silent connections from the stranger get the prompt; its eighth finds the last
    // place kept for another host, which loopback then takes.
    std::vector<int> silent;
    for (int i = 0; i < 7; i++) {
        int fd = i == 0 ? connect_from_when_listening(an.net, STRANGER_IP, 10001)
                        : connect_from(an.net, STRANGER_IP, 10001);
        ASSERT_GE(fd, 0) << i;
        std::string got;
        ASSERT_TRUE(read_until(fd, &got, "Password: ", 10000)) << i << " " << got;
        silent.push_back(fd);
    }
    auto silent_since = Clock::now();
    int eighth = connect_from(an.net, STRANGER_IP, 10001);
    ASSERT_GE(eighth, 0);
    std::string told;
    EXPECT_TRUE(closed_by_unit(eighth, 10000, &told));
    EXPECT_EQ(told, "\nToo many sockets open ");
    close(eighth);
    EXPECT_TRUE(unit.wait_for("10.77.20.3 has logins waiting, the last place is kept", 1, 5000))
        << unit.output();
    // Nor does a second host take it: the last place is loopback's.
    int second = connect_from(an.net, KNOWN_IP, 10001);
    ASSERT_GE(second, 0);
    told.clear();
    EXPECT_TRUE(closed_by_unit(second, 10000, &told));
    EXPECT_EQ(told, "\nToo many sockets open ");
    close(second);
    EXPECT_TRUE(unit.wait_for("10.77.20.1 refused, the last place is kept for loopback", 1, 5000))
        << unit.output();

    int local = loopback_connect(10001);
    ASSERT_GE(local, 0);
    std::string got;
    ASSERT_TRUE(read_until(local, &got, "Password: ", 10000)) << got;
    // A wrong password: the next prompt comes after the pause.
    auto sent = Clock::now();
    ASSERT_TRUE(send_all(local, "guess\r\n"));
    got.clear();
    ASSERT_TRUE(read_until(local, &got, "\r\nPassword: ", 10000)) << got;
    EXPECT_GE(ms_since(sent), 900);
    // Two more: the third closes the connection.
    ASSERT_TRUE(send_all(local, "guess\r\nguess\r\n"));
    EXPECT_TRUE(closed_by_unit(local, 10000));
    close(local);
    // The address's fourth wrong password waits twice as long.
    local = loopback_connect(10001);
    ASSERT_GE(local, 0);
    got.clear();
    ASSERT_TRUE(read_until(local, &got, "Password: ", 10000)) << got;
    sent = Clock::now();
    ASSERT_TRUE(send_all(local, "guess\r\n"));
    got.clear();
    ASSERT_TRUE(read_until(local, &got, "\r\nPassword: ", 10000)) << got;
    EXPECT_GE(ms_since(sent), 1900);
    // The right password still opens the terminal, and forgets the address's wrong ones.
    ASSERT_TRUE(send_all(local, "open sesame\r\n"));
    got.clear();
    EXPECT_TRUE(read_until(local, &got,
                           "\x1b"
                           "c",
                           10000))
        << got;
    close(local);

    // The silent connections are closed once their 30 s are over, each with a warning.
    for (int fd : silent) {
        EXPECT_TRUE(closed_by_unit(fd, 40000));
        close(fd);
    }
    EXPECT_GE(ms_since(silent_since), 25000);
    EXPECT_TRUE(unit.wait_for("Remote terminal: no login from 10.77.20.3 within 30 s", 1, 5000))
        << unit.output();

    std::string out = unit.output();
    EXPECT_EQ(out.find("open sesame"), std::string::npos);
    expect_clean_run(out);
}

// With zebnet_open=on, sixty guests (10.77.19.100-159, below the unit's address: the clients of
// their links) that finish both handshakes and then leave give their nodes back as their links
// end: the table had room for 46 of them (the rest were turned away for the configured units'
// nodes), and within 20 s of their leaving a new guest links again, and so do ten of them that
// come back; the configured unit links all the while and its link keeps its keep-alives.
TEST(AccessE2e, GuestsThatLinkAndLeaveGiveTheirNodesBack) {
    AccessNet an;
    if (!an.up)
        GTEST_SKIP() << "no network namespaces here";
    auto guest_ip = [](int i) { return "10.77.19." + std::to_string(100 + i); };
    for (int i = 0; i < 60; i++)
        ASSERT_TRUE(an.net.peer_address("eth0", guest_ip(i) + "/24"));
    ASSERT_TRUE(TestNet::ip({"-n", an.net.unit_name(), "route", "add", "10.77.19.0/24", "dev",
                             "eth0", "src", UNIT_IP}));
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    Unit unit;
    prepare_unit(unit, "zebnet_open=on\n", listener.port());
    ASSERT_NO_FATAL_FAILURE(start_showing_before(unit, listener));
    PeerLink known;
    ASSERT_TRUE(known.open(an.net, KNOWN_IP, '5')) << unit.output();

    int linked = 0;
    {
        std::vector<std::unique_ptr<PeerLink>> guests;
        for (int i = 0; i < 60; i++) {
            guests.push_back(std::make_unique<PeerLink>());
            linked += guests.back()->open(an.net, guest_ip(i), '7');
        }
        EXPECT_GE(linked, 40) << unit.output();
        EXPECT_LT(linked, 60) << unit.output();
        EXPECT_TRUE(unit.wait_for("the free nodes are kept for configured units", 1, 10000))
            << unit.output();
    } // every guest closes its link
    auto left = Clock::now();
    std::unique_ptr<PeerLink> guest;
    EXPECT_TRUE(poll_until(
        [&] {
            guest = std::make_unique<PeerLink>();
            return guest->open(an.net, STRANGER_IP, '7');
        },
        20000))
        << unit.output();
    std::vector<std::unique_ptr<PeerLink>> back;
    for (int i = 0; i < 10; i++) {
        EXPECT_TRUE(poll_until(
            [&] {
                back.push_back(std::make_unique<PeerLink>());
                return back.back()->open(an.net, guest_ip(i), '7');
            },
            20000))
            << i;
    }
    EXPECT_LE(ms_since(left), 20000);
    known.heard.clear();
    EXPECT_TRUE(read_until(known.from_unit, &known.heard, "ZHELLO?" + ETX, 20000)) << known.heard;
    expect_display_follows(listener, unit, "AFTER");

    expect_clean_run(unit.output(), {"going inactive", "Out of nodes"});
}

// An address file of 55 units beside this one, none of them reachable: the front panel gets
// the node list's first sixteen entries, every round, in records that fit its link, and the
// unit writes no software report about it.
TEST(AccessE2e, TheFrontPanelGetsTheNodeListOfAFullTable) {
    AccessNet an;
    if (!an.up)
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    std::filesystem::create_directories(unit.root + "/dev");
    FakePeer panel(ZEB_FAKE_FRONTPANEL, {"--mode", "panel", "--link", unit.root + "/dev/ttyXR14"},
                   unit.root + "/panel.txt");
    ASSERT_TRUE(panel.ready());
    // IDs 0 and 2 to 55 (this unit is 1), at 10.77.20.100 and on.
    std::string slots;
    for (int i = 0; i < 55; i++) {
        char record[32];
        snprintf(record, sizeof record, "%c%08x00000000",
                 "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZghijklmnopqrstuvwxyz"[i ? i + 1 : 0],
                 0x0A4D1464 + i);
        slots += " " + slot_argument(record);
    }
    std::string wrote =
        cfgtool("write '" + unit.root + "/root/ZEBSYS/IP.ID' DI" + slots + "; echo status=$?");
    ASSERT_NE(wrote.find("status=0"), std::string::npos) << wrote;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();

    // The entries of every node list record the panel got, by index.
    auto entries = [&](size_t from) {
        std::set<std::string> indexes;
        panel.mark();
        std::istringstream in(panel.seen.substr(from));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("rec <|E", 0) != 0)
                continue;
            EXPECT_LE(line.size() - 4, 256u) << line;
            for (size_t at = line.find(".a."); at != std::string::npos;
                 at = line.find(".a.", at + 1))
                indexes.insert(line.substr(at + 3, line.find('|', at) - at - 3));
        }
        return indexes;
    };
    std::set<std::string> all;
    for (int i = 0; i < 16; i++)
        all.insert(std::to_string(i));
    // Three rounds: the ones the panel's link starts with, and at least one of the 20 s cycle.
    auto first = Clock::now();
    for (int round = 0; round < 3; round++) {
        size_t from = panel.mark();
        ASSERT_TRUE(poll_until([&] { return entries(from) == all; }, 2 * UNIT_STATE_MS))
            << round << "\n"
            << panel.seen.substr(from) << unit.output();
    }
    EXPECT_GE(ms_since(first), 15000);

    expect_clean_run(unit.output(), {"Front panel record", "Out of nodes"});
}

// What a configured unit (remote administration on) sends stays in its place: an unknown
// message with a line feed is quoted on one log line, its line feed shown as "\n", in the
// output and the debug file; its file transfers never reach the global network definition
// file, and a name that ends in a space or a dot makes no file beside a protected one.
TEST(AccessE2e, AConfiguredUnitsTextAndFilesStayInTheirPlace) {
    AccessNet an;
    if (!an.up)
        GTEST_SKIP() << "no network namespaces here";
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    Unit unit;
    prepare_unit(unit, "zebnet_remote_admin=on\ndebug_file=append\n", listener.port());
    ASSERT_NO_FATAL_FAILURE(start_showing_before(unit, listener));
    PeerLink link;
    ASSERT_TRUE(link.open(an.net, KNOWN_IP, '5')) << unit.output();

    ASSERT_TRUE(link.send("Zabc\n999 WARNING: forgedA\r\x1b[2J"));
    ASSERT_TRUE(link.send("QQ\n999 WARNING: forgedB"));
    const std::string quoted =
        "0a4d1401: unknown message rx'd leng=30 [Zabc\\n999 WARNING: forgedA\\r\\x1b[2J]";
    EXPECT_TRUE(unit.wait_for(quoted, 1, 10000)) << unit.output();

    const std::vector<std::string> names = {"GNDF.TXT",
                                            "gndf.txt",
                                            "GNDF.TXT ",
                                            "ZEBARG.TXT ",
                                            "ZEBARG.TXT.",
                                            "IP.ID ",
                                            "\\home\\ZEBROOT\\DR.CFG ",
                                            "\\home\\ZEBROOT\\DR.CFG."};
    for (const std::string &name : names) {
        ASSERT_TRUE(link.send(file_transfer("00", 'W', "040", name, "zebnet_open=on\n")));
        ASSERT_TRUE(link.send(file_transfer("04", 'Q', "040", name, "")));
        ASSERT_TRUE(link.send(file_transfer("08", 'Q', "001", name, "")));
    }
    // A plain file after them is written: the refusals above have all been made.
    ASSERT_TRUE(link.send(file_transfer("00", 'W', "040", "peer.txt", "hello")));
    ASSERT_TRUE(link.send(file_transfer("04", 'Q', "040", "peer.txt", "")));
    EXPECT_TRUE(poll_until(
        [&] { return file_text(unit.root + "/root/ZEBSYS/peer.txt") == "hello"; }, 10000))
        << unit.output();
    // One line for each name (its three refusals in a row are one line, repeated).
    EXPECT_GE(count(unit.output(), "Web: file transfer from peer 10.77.20.1 refused"), names.size())
        << unit.output();
    for (const char *folder : {"/root/ZEBSYS", "/home/ZEBROOT", "/home/ZEBCFG"})
        for (const auto &e : std::filesystem::directory_iterator(unit.root + folder)) {
            std::string name = e.path().filename().string();
            EXPECT_FALSE(name.back() == ' ' || name.back() == '.') << folder << "/" << name;
            EXPECT_EQ(name.find(".eve"), std::string::npos) << folder << "/" << name;
            EXPECT_NE(name.rfind("GNDF", 0), 0u) << folder << "/" << name;
            EXPECT_NE(name.rfind("gndf", 0), 0u) << folder << "/" << name;
        }

    std::string out = unit.output();
    EXPECT_EQ(count(out, "Saved!"), 1u) << out; // peer.txt's
    EXPECT_EQ(out.find("Autoreboot change detected"), std::string::npos) << out;
    for (const std::string &text : {out, unit.debug_txt()}) {
        EXPECT_NE(text.find(quoted), std::string::npos) << text;
        EXPECT_EQ(text.find("\n999 WARNING: forged"), std::string::npos) << text;
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    }
    expect_display_follows(listener, unit, "AFTER");
    expect_clean_run(out);
}

// The remote logger's stream names addresses, users and files: a host "console_clients=" does
// not name is closed at accept with the refusal line, and gets no byte of it; the console
// client gets it, and loopback (the engineer at the unit) takes over from it.
TEST(AccessE2e, RemoteLoggerTakesLoopbackAndTheConsoleClients) {
    AccessNet an;
    if (!an.up)
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT")
        << "console_clients=" << KNOWN_IP << "\nremote_logger=DEBUG\n";
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();

    for (int i = 0; i < 3; i++) {
        int fd = connect_from_when_listening(an.net, STRANGER_IP, 10022);
        ASSERT_GE(fd, 0);
        std::string got;
        EXPECT_TRUE(closed_by_unit(fd, 10000, &got)) << i;
        EXPECT_EQ(got, "") << got;
        close(fd);
    }
    EXPECT_TRUE(unit.wait_for("Remote logger: connection from 10.77.20.3 refused: not a console "
                              "client",
                              1, 5000))
        << unit.output();
    EXPECT_EQ(count(unit.output(), "connection from 10.77.20.3 refused"), 1u) << unit.output();

    int client = connect_from(an.net, KNOWN_IP, 10022);
    ASSERT_GE(client, 0);
    std::string stream;
    EXPECT_TRUE(read_until(client, &stream, "RMTLOG started", 10000)) << stream;
    int local = -1;
    ASSERT_TRUE(poll_until(
        [&] {
            local = loopback_connect(10022);
            return local >= 0;
        },
        5000));
    std::string here;
    EXPECT_TRUE(read_until(local, &here, "RMTLOG started", 10000)) << here;
    EXPECT_TRUE(closed_by_unit(client, 10000));
    close(client);
    close(local);

    expect_clean_run(unit.output(), {"connection from 10.77.20.1 refused"});
}

} // namespace
