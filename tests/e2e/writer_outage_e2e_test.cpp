// Every writer keeps pace: the writers of the real binary on one start per scenario, every row's
// first device reached through a far end the test takes away (closed, stalled without reading,
// its serial line hung up) or that answers nothing, junk or late, while the router changes every
// 2.5 s and once more just before the return. After the return each device must get the latest
// source within its row's bound, with at most one older message before it when it took nothing
// of the outage (the one in flight), and follow the next change; a row's second device must keep
// pace (each change shown before the next) through its neighbour's outage; no fatal, software or
// sanitizer report and no flood of warnings. The latencies at rest, beside the outage, from the
// return and of the next change are printed per row. The rows come from the device-model table:
// every row a writer registers is driven here or listed with why it is not, so a writer added
// without either fails. The serial rows the unit's free lines cannot all hold at once run the
// scenarios of a line on a second start, and the Barco wall, whose fake is its modules' far end,
// runs on starts of its own.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/devmodel.h"
#include "e2e/far_end.h"
#include "e2e/reader_road.h"
#include "e2e/tmv_documents.h"
#include "e2e/writer_far_end.h"
#include "writers/bind.h"

using namespace zeb_test;

namespace {

#ifndef ZEB_FAKE_KOQNET
// The fake networked unit is built and named by tests/CMakeLists.txt.
#define ZEB_FAKE_KOQNET ""
#endif

using Clock = std::chrono::steady_clock;

constexpr DWORD host(int n) {
    return 0x7F000000u | static_cast<DWORD>(n);
}

long ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// One SD record: interface and port digits, address, type character, name, the two characters
// after the name (the extended type's number for "/").
struct Sd {
    std::string where; // "10" a network device of this unit, "13" its serial port 3
    std::string address;
    std::string type;
    std::string name;
    std::string extended = "00";
    std::string size = "10";

    std::string record() const {
        return "SD" + where + address + '\0' + type + "00" + size + name + '\0' + extended;
    }
    std::string text(const std::string &expression) const {
        return "SC" + where + address + '\0' + expression + '\0' + "FFFFFFFF";
    }
};

// "7F0000hh:PPPP": a device's address prefix of 127.0.0.host at port.
std::string at(int h, int port) {
    char prefix[20];
    snprintf(prefix, sizeof prefix, "7F0000%02X:%04X", h, port);
    return prefix;
}

std::string lower_hex(const std::string &text) {
    std::string s;
    char b[4];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// What starts at bytes[at] as a websocket client's frame (a final frame of a known opcode, its
// mask bit set): none, a whole frame (its payload's start and length given), or one the end of
// bytes cuts.
enum class WsFrame { none, whole, cut };
WsFrame websocket_frame(const std::string &bytes, size_t at, size_t *payload, size_t *length) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (at >= bytes.size())
        return WsFrame::none;
    const unsigned opcode = byte(at) & 0x0F;
    if ((byte(at) & 0xF0) != 0x80 || !(opcode <= 2 || (opcode >= 8 && opcode <= 10)))
        return WsFrame::none;
    if (at + 2 > bytes.size())
        return WsFrame::cut;
    if (!(byte(at + 1) & 0x80) || (byte(at + 1) & 0x7F) == 127)
        return WsFrame::none;
    size_t n = byte(at + 1) & 0x7F, head = 2;
    if (n == 126) {
        if (at + 4 > bytes.size())
            return WsFrame::cut;
        n = (byte(at + 2) << 8) | byte(at + 3);
        head = 4;
    }
    *payload = at + head + 4;
    *length = n;
    return *payload + n <= bytes.size() ? WsFrame::whole : WsFrame::cut;
}

// The payloads of the websocket text frames a client sent, unmasked and joined. The bytes may
// begin inside a frame (a stalled device's backlog starts where the far end stopped reading,
// which can be between a frame's header and its payload, sent apart): they are read from the
// place from which whole frames run on to the end (the last perhaps cut there, and left out)
// with the most frames of text among them. A masked payload holds any byte, so a frame's first
// byte found in it is no start, though a run from there can reach the end: its false frames
// unmask to no text.
std::string websocket_payloads(const std::string &bytes) {
    auto is_text = [](const std::string &t) {
        for (char c : t)
            if (!isprint(static_cast<unsigned char>(c)) && c != '\r' && c != '\n' && c != '\t')
                return false;
        return true;
    };
    std::string best;
    size_t most = 0;
    for (size_t start = 0; start < bytes.size(); start++) {
        std::string text;
        size_t at = start, payload = 0, length = 0, texts = 0;
        WsFrame f;
        while ((f = websocket_frame(bytes, at, &payload, &length)) == WsFrame::whole) {
            std::string one;
            for (size_t i = 0; i < length; i++)
                one += static_cast<char>(bytes[payload + i] ^ bytes[payload - 4 + i % 4]);
            if ((static_cast<unsigned char>(bytes[at]) & 0x0F) == 1 && is_text(one)) {
                text += one;
                texts++;
            }
            at = payload + length;
        }
        if (texts > most && (at == bytes.size() || f == WsFrame::cut)) {
            most = texts;
            best = text;
        }
    }
    return best;
}

// Whether the unit takes a connection on port of 127.0.0.1.
bool unit_listens(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host(1));
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool taken = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return taken;
}

// One device of a row: its fake, and where the unit reaches it (through the far end).
struct Device {
    std::string binary;
    std::vector<std::string> args;     // "{line}": where a serial fake links its own line
    int reach_host = 0;                // TCP: the unit reaches 127.0.0.reach_host
    int reach_port = 0;                // TCP: at this port (0: any free one)
    int serial_port = 0;               // serial: the logical port whose device path is relayed
    std::vector<std::string> say = {}; // lines said to the fake once it runs
    // TCP, the unit the server: the fake connects to its far end ("{far}": the far end's port
    // on 127.0.0.reach_host), which passes the connection on to this port of the unit.
    int unit_server_port = 0;
    // The fake is its own far end: it listens on the device's address and takes the device
    // away by the verbs it is told. A device of the same fake as the one before it: no binary.
    bool own_far_end = false;
    // What the fake prints when this device shows source, where it is not the row's.
    std::function<std::string(const std::string &source)> shows = {};
};

// A row of the matrix: the models it drives, its devices, the records of its port devices and
// displays (given the ports where the unit reaches each device), each display reading VID::MON1.
struct WriterRow {
    std::string name;
    std::vector<WORD> models;
    std::vector<Device> devices;
    std::function<std::vector<Sd>(const std::vector<int> &ports)> port_devices, displays;
    std::string expression;
    // What a fake prints when its display shows source ("VID::CAM7").
    std::function<std::string(const std::string &source)> shows;
    int bound_ms;           // from the far end's return to the latest source at the device
    std::string bound_rule; // what sets the bound
    // The scenarios the row is left out of, each with why.
    std::map<std::string, std::string> left_out = {};
    // The device answers what it is sent (an ACK, a reply): the row is in the scenarios of a
    // device that answers nothing, or badly.
    bool answers = false;
    // The writer's wait for an answer (0: not settled here, the row is left out of the late
    // answers).
    int reply_wait_ms = 0;
    // The scenarios in which the second device's pace beside the first one's outage is
    // measured but not held, each with the fault that keeps it from being held.
    std::map<std::string, std::string> neighbour_not_held = {};
    // The scenarios in which the older texts a device gets after its return before the latest
    // are counted but not held, each with the fault that keeps them from being held.
    std::map<std::string, std::string> older_not_held = {};
    // The scenarios in which the device's return to the latest state is measured but not held
    // to the row's bound, each with the fault that keeps it from being held.
    std::map<std::string, std::string> return_not_held = {};
    // The start the row runs on: the unit keeps serial logical ports 0, 1 and 12 for its own
    // links, too few for every serial row on one start, so some run on a second one.
    int start_set = 0;
    // The texts in bytes the unit sent the device (a websocket client's frames are masked);
    // the messages of a stalled device's backlog are counted in them.
    std::function<std::string(const std::string &bytes)> wire_text = [](const std::string &b) {
        return b;
    };
};

const std::string PY = ZEB_PYTHON;
const std::string PEERS = ZEB_TEST_SOURCE_DIR "/peers/";

// The serial writers reopen a line that went away on their port's next open attempt and send
// each display's text again; the TCP writers connect again within their retry and send it.
constexpr const char *SERIAL_RULE = "the line's reopen and the display's text sent again";
constexpr const char *TCP_RULE = "a reconnection and the display's text sent again";

std::vector<WriterRow> writer_rows() {
    std::vector<WriterRow> rows;
    auto none = [](const std::vector<int> &) { return std::vector<Sd>{}; };
    auto serial = [](const std::string &binary, std::vector<std::string> args, int port) {
        return Device{binary, std::move(args), 0, 0, port};
    };
    auto tcp = [](const std::string &binary, std::vector<std::string> args, int h, int port = 0,
                  std::vector<std::string> say = {}) {
        return Device{binary, std::move(args), h, port, 0, std::move(say)};
    };
    rows.push_back({"serial unit",
                    {RM_KOQHDLR},
                    {serial(ZEB_FAKE_KOQUNIT, {"pty", "{line}"}, 3)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"13", "1234561", "1", "UMD1"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return " {0F}" + s + "|{0F} |"; },
                    15000,
                    SERIAL_RULE});
    rows.push_back({"second serial family",
                    {RM_KOQ9050},
                    {serial(ZEB_FAKE_KOQUNIT, {"pty", "{line}"}, 4)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"14", "123456A1", "I", "UMD2"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return " {170C}" + s + "||||\n"; },
                    15000,
                    SERIAL_RULE});
    rows.push_back({"Avitek",
                    {RM_AVTKHDLR},
                    {serial(PY, {PEERS + "fake_avitek.py", "pty", "{line}"}, 5)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"15", "1231", "P", "AVTK1"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return "rx ZX 011203 \"" + s + "\" 3\n"; },
                    15000,
                    SERIAL_RULE});
    rows.push_back({"Avenue",
                    {RM_AVNUHDLR},
                    {serial(PY, {PEERS + "fake_avenue.py", "pty", "{line}", "1:1"}, 6)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"16", "111", "9", "1/1/1", "00", "20"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return "rx text 1 1 1 " + s + "\n"; },
                    15000,
                    SERIAL_RULE});
    rows.push_back({"Kaleido serial",
                    {RM_KLDOHDLR},
                    {serial(PY, {PEERS + "fake_kaleido_serial.py", "pty", "{line}"}, 7)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"17", "111", "7", "W1", "00", "20"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return "rx SXW1 \"" + s + "\" \n"; },
                    15000,
                    SERIAL_RULE});
    rows.push_back({"Zandar",
                    {RM_ZANDHDLR},
                    {serial(PY, {PEERS + "fake_zandar.py", "pty", "{line}"}, 8)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"18", "111", "6", "5", "00", "20"}};
                    },
                    "XPT(VID::MON1)AC(RED)",
                    [](const std::string &s) {
                        std::string t = s;
                        t.erase(std::remove(t.begin(), t.end(), ':'), t.end());
                        return "rx PIP_TXT_SET 5 " + t + " 0x77 ";
                    },
                    15000,
                    SERIAL_RULE});
    rows.push_back({"TDC",
                    {RM_KOQ_TDCA},
                    {serial(PY, {PEERS + "fake_avitek.py", "pty", "{line}"}, 9)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"19", "0051", "/", "D90051", "26"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return s + "\n"; },
                    15000,
                    SERIAL_RULE});
    // Two networked units of one port, each reached through its own far end, and their frame.
    rows.push_back({"networked units",
                    {RM_KOQ3590NET, RM_KOQ3590FRM},
                    {tcp(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}, 1),
                     tcp(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}, 2, -1)},
                    [](const std::vector<int> &p) {
                        return std::vector<Sd>{{"10", "06011", "N", at(1, p[0]) + "CR1-12"},
                                               {"10", "06021", "N", at(2, p[0]) + "CR1-13"}};
                    },
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"10", "00071", "O", "CR1::PGM0007"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return "{1S}" + s + "{0S}\n"; },
                    30000,
                    "the port's 15 s offline timer, then a reconnection and the frame sent again"});
    // A heartbeat unit, its fake answering the heartbeats, and its frame.
    rows.push_back({"heartbeat unit",
                    {RM_KOQ_HVNET, RM_KOQ_HVFRM},
                    {tcp(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}, 8, 0, {"hb on"})},
                    [](const std::vector<int> &p) {
                        return std::vector<Sd>{{"10", "00051", "/", at(8, p[0]) + "HV1-1", "2E"}};
                    },
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"10", "00061", "/", "HV1::PGM0006", "2F"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return "{1S}" + s + "{0S}\n"; },
                    45000,
                    "a unit without a heartbeat answer for 10 s is offline, is sent nothing "
                    "(no heartbeat either) and is closed one 15 s offline period later and "
                    "opened again one period after that, its frame sent then: 40 s from its "
                    "last answer, 28 s from a return after 12 s of silence or junk"});
    rows.push_back({"multiviewer windows",
                    {RM_VIPNET},
                    {tcp(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}, 3)},
                    none,
                    [](const std::vector<int> &p) {
                        return std::vector<Sd>{{"10", "10011", "Q", at(3, p[0]) + "MV1::UMD1"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return "{1S}" + s + "{0S}\n"; },
                    15000,
                    TCP_RULE});
    // Kaleido XML: an Alto module, and a KMX node of two screens; their port is fixed.
    rows.push_back({"Alto",
                    {RM_KLDALTONET, RM_KLDALTOFRM},
                    {tcp(PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.1", "0"}, 11, 13000)},
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"10", "02011", "J", "7F00000BStudio"}};
                    },
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"10", "02071", "K", "Studio::Cam 1"}};
                    },
                    "XPT(VID::MON1)AC(2)",
                    [](const std::string &s) {
                        return "rx <setKDynamicText>set address=\"1\" text=\"" + s + "\"";
                    },
                    15000,
                    TCP_RULE});
    rows.push_back({"KMX",
                    {RM_KLDKMXNET, RM_KLDKMXFRM},
                    {tcp(PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.1", "0"}, 12, 13000),
                     tcp(PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.1", "0"}, 13, 13000)},
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"10", "03011", "/", "7F00000CKMX1-1", "36"},
                                               {"10", "03021", "/", "7F00000DKMX1-2", "36"}};
                    },
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"10", "03071", "/", "KMX1::CAM3", "37"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) {
                        return "rx <setKDynamicText>set address=\"3\" text=\"" + s + "\"";
                    },
                    15000,
                    TCP_RULE});
    // An XUN-16 chassis at its fixed port 10001 (127.0.0.30: the unit's remote terminal holds
    // 127.0.0.1's) and a frame on it.
    rows.push_back(
        {"XUN-16",
         {RM_QRMVNET, RM_QRMVFRM},
         {tcp(PY, {PEERS + "fake_xun16.py", "127.0.0.1", "0"}, 30, 10001)},
         [](const std::vector<int> &) {
             return std::vector<Sd>{{"10", "05011", "C", "7F00001EMV1"}};
         },
         [](const std::vector<int> &) {
             return std::vector<Sd>{{"10", "05071", "D", "MV1::7"}};
         },
         "XPT(VID::MON1)AC(2)",
         [](const std::string &s) { return "|parameter.message|perm=0 value=" + s + "|"; },
         15000,
         TCP_RULE});
    rows.push_back({"For-A output",
                    {RM_KOQ_FOURAE},
                    {tcp(PY, {PEERS + "log_host.py", "127.0.0.1", "0"}, 7)},
                    none,
                    [](const std::vector<int> &p) {
                        return std::vector<Sd>{{"10", "08011", "/", at(7, p[0]) + "CAM1", "24"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return lower_hex(s + "  "); },
                    15000,
                    TCP_RULE});
    rows.push_back({"tally logger",
                    {RM_KOQ_LOGGER},
                    {tcp(PY, {PEERS + "log_host.py", "127.0.0.1", "0"}, 6)},
                    none,
                    [](const std::vector<int> &p) {
                        return std::vector<Sd>{{"10", "127.0.0.6:" + std::to_string(p[0]) + ",71",
                                                "/", at(6, p[0]) + "LOGP::MON1", "30"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return lower_hex(s + "\r\n"); },
                    30000,
                    "the port's 15 s offline check after the line no host took, then a "
                    "reconnection, the greeting and the line the host missed"});
    // TSL displays on serial lines: 3.1 (row 120) and 3.1/4.0 (row 134), each its line's bus.
    auto tsl_shows = [](const std::string &s) { return "rx 1 " + s + "\n"; };
    rows.push_back({"TSL serial",
                    {RM_TSLHDLR},
                    {serial(PY, {PEERS + "fake_tsl_display.py", "3", "pty", "{line}"}, 2)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"12", "0011", "L", "TSL1"}};
                    },
                    "XPT(VID::MON1)",
                    tsl_shows,
                    15000,
                    SERIAL_RULE});
    rows.push_back({"TSL 3.1/4.0 serial",
                    {RM_KOQ_TSLA},
                    {serial(PY, {PEERS + "fake_tsl_display.py", "3", "pty", "{line}"}, 2)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"12", "00011", "/", "TSLA1", "25"}};
                    },
                    "XPT(VID::MON1)",
                    tsl_shows,
                    15000,
                    SERIAL_RULE});
    // TSL displays reached over TCP connections the unit opens: 3.1/4.0 (rows 130 and 140) and
    // 5.0 in its wrapper (row 155). A client port whose only peer failed resets at the end of
    // its 15 s offline countdown and sends every display again. With hosts, a display of the
    // same TSL address on each, one port and a connection each.
    auto tsl_client = [&](const std::string &name, WORD model, const char *frames,
                          std::vector<int> hosts, const std::string &type,
                          const std::string &extended) {
        std::vector<Device> devices;
        for (int h : hosts)
            devices.push_back(tcp(PY,
                                  {PEERS + "fake_tsl_display.py", frames, "tcp", "127.0.0.1", "0"},
                                  h, devices.empty() ? 0 : -1));
        rows.push_back(
            {name,
             {model},
             devices,
             none,
             [=](const std::vector<int> &p) {
                 std::vector<Sd> displays;
                 for (int h : hosts)
                     displays.push_back(
                         {"10",
                          "127.0.0." + std::to_string(h) + ":" + std::to_string(p[0]) + ",00011",
                          type,
                          at(h, p[0]) + "TSL" + std::to_string(hosts[0]) + "::CAM" +
                              std::to_string(displays.size() + 1),
                          extended});
                 return displays;
             },
             "XPT(VID::MON1)",
             tsl_shows,
             45000,
             "a failed send starts the port's 15 s offline countdown, at whose end a "
             "port without a good peer resets and sends every display again"});
    };
    tsl_client("TSL TCP client", RM_KOQ_TSLC, "3", {14, 19}, "W", "00");
    tsl_client("TSL PRED2 client", RM_KOQ_PRED2, "3", {15}, "/", "2d");
    tsl_client("TSL 5.0 TCP client", RM_KOQ_TSL5C, "5", {16}, "/", "38");
    // Multiviewer windows of the XUN4HD row, the windows' protocol on a port of their own.
    rows.push_back({"XUN4HD",
                    {RM_XUN4HD},
                    {tcp(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}, 4)},
                    none,
                    [](const std::vector<int> &p) {
                        return std::vector<Sd>{{"10", "20011", "U", at(4, p[0]) + "XUN1::UMD1"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return "{1S}" + s + "{0S}\n"; },
                    15000,
                    TCP_RULE});
    // A K2 UMD: it sits on an Alto module's service node (a module of its own here).
    rows.push_back({"K2",
                    {RM_KLDK2FRM},
                    {tcp(PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.1", "0"}, 20, 13000)},
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"10", "02021", "J", "7F000014Studio2"}};
                    },
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"10", "02091", "F", "Studio2::Cam 2"}};
                    },
                    "XPT(VID::MON1)AC(2)",
                    [](const std::string &s) { return "\" text=\"" + s + "\"</setKDynamicText>"; },
                    15000,
                    TCP_RULE});
    // The tally logger over websocket: each line one text message.
    rows.push_back({"websocket logger",
                    {RM_KOQ_LOGWSC},
                    {tcp(PY, {PEERS + "log_host.py", "127.0.0.1", "0", "--ws"}, 17)},
                    none,
                    [](const std::vector<int> &p) {
                        return std::vector<Sd>{{"10", "127.0.0.17:" + std::to_string(p[0]) + ",11",
                                                "/", at(17, p[0]) + "LOGW::MON1", "39"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return lower_hex(s + "\r\n"); },
                    30000,
                    "the port's 15 s offline check after the line no host took, then a new "
                    "connection, the greeting and the line the host missed"});
    rows.back().wire_text = websocket_payloads;
    // The switchers' name server: the unit listens on 9800 and two switchers connect to it,
    // each through its far end; each source name an NQ frame to both.
    auto switcher = [](int h) {
        return Device{PY,  {PEERS + "gv_name_client.py", "127.0.0." + std::to_string(h), "{far}"},
                      h,   0,
                      0,   {},
                      9800};
    };
    rows.push_back({"GV name server",
                    {RM_KOQ_GSWR},
                    {switcher(18), switcher(21)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{
                            {"10", "127.0.0.1:9800,00011", "/", "7F000001:2648GSW::N1", "2C"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return "name 00000001 " + s + "\n"; },
                    15000,
                    "a switcher back is admitted at the next pass and given every name at the "
                    "next 5 s client check"});
    // The unit's other servers, each with two clients that connect again whenever their
    // connection goes: TSL 3.1/4.0 displays of the display server on 9810, and logging clients
    // of the log server on 9811.
    auto client = [](int h, std::vector<std::string> args, int server) {
        for (std::string &a : args)
            if (a == "{host}")
                a = "127.0.0." + std::to_string(h);
        return Device{PY, std::move(args), h, 0, 0, {}, server};
    };
    const std::vector<std::string> display = {PEERS + "fake_tsl_display.py", "3", "connect",
                                              "{host}", "{far}"};
    rows.push_back(
        {"TSL TCP server",
         {RM_KOQ_TSLS},
         {client(22, display, 9810), client(23, display, 9810)},
         none,
         [](const std::vector<int> &) {
             return std::vector<Sd>{{"10", "127.0.0.1:9810,00011", "X", "7F000001:2652TSLS::CAM1"}};
         },
         "XPT(VID::MON1)",
         tsl_shows,
         15000,
         "a client back is taken at the port's next pass and sent every display at "
         "the next 5 s check for new clients"});
    const std::vector<std::string> logging = {PEERS + "log_host.py", "{host}", "{far}",
                                              "--connect"};
    rows.push_back({"log server",
                    {RM_KOQ_LOGSRV},
                    {client(24, logging, 9811), client(25, logging, 9811)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{
                            {"10", "127.0.0.1:9811,21", "/", "7F000001:2653LOGS::MON1", "32"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return lower_hex(s + "\r\n"); },
                    15000,
                    "a client back is greeted and sent every device's line at the next 5 s "
                    "client refresh"});
    // TSL displays over UDP, each fake its own far end at the display's address: 3.1/4.0 (row
    // 132), two displays of one port at addresses of their own, and 5.0 (row 153). A datagram
    // writer has no connection that goes and no window that fills: a display away (its socket
    // closed) or not reading (the kernel holding what came) is noticed by nothing, and its next
    // refresh gives it the latest text. A display neither answers nor has a line to hang up.
    auto udp_display = [](const std::vector<std::string> &args, int h,
                          std::function<std::string(const std::string &)> shows = {}) {
        return Device{PY, args, h, 0, 0, {}, 0, true, std::move(shows)};
    };
    auto tsl3_udp = [](int h) {
        return std::vector<std::string>{PEERS + "fake_tsl_display.py", "3", "udp",
                                        "127.0.0." + std::to_string(h), "0"};
    };
    rows.push_back(
        {"TSL UDP",
         {RM_KOQ_TSLU},
         {udp_display(tsl3_udp(27), 27),
          udp_display(tsl3_udp(28), 28, [](const std::string &s) { return "rx 2 " + s + "\n"; })},
         none,
         [](const std::vector<int> &p) {
             return std::vector<Sd>{{"10", "00011", "Y", at(27, p[0]) + "UDPS::D1"},
                                    {"10", "00021", "Y", at(28, p[1]) + "UDPS::D2"}};
         },
         "XPT(VID::MON1)",
         tsl_shows,
         5000,
         "no datagram tells the writer of a display's outage: its port's refresh, "
         "every 500 ms, sends each display's latest text"});
    rows.push_back({"TSL 5.0 UDP",
                    {RM_KOQ_TSL5U},
                    {udp_display({PEERS + "fake_tsl5_display.py", "udp", "127.0.0.29", "0"}, 29)},
                    none,
                    [](const std::vector<int> &p) {
                        return std::vector<Sd>{{"10", "127.0.0.29:" + std::to_string(p[0]) + ",51",
                                                "/", "UDP5::MON5", "33"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return "text " + s + "\n"; },
                    5000,
                    "no datagram tells the writer of a display's outage: its port's refresh, "
                    "every 1200 ms, sends each display's latest text"});
    // TMV layout control: monitor 1's layout named after the source, posted over the HTTP
    // connection the writer keeps open to the multiviewer, which answers each request.
    rows.push_back(
        {"TMV",
         {RM_TMVCTRL},
         {tcp(PY, {PEERS + "fake_tmv.py", "tcp", "127.0.0.1", "0", "{tmv}"}, 26)},
         none,
         [](const std::vector<int> &p) {
             const std::string port = std::to_string(p[0]);
             return std::vector<Sd>{
                 {"10", "127.0.0.26:" + port + ",11", "/", at(26, p[0]) + "TMVCTRL~::M1", "31"}};
         },
         "\"MONITOR1=\"XPT(VID::MON1)",
         [](const std::string &s) { return spaced_hex("ActiveLayout=" + s.substr(s.size() - 1)); },
         15000,
         TCP_RULE});
    // A Centrio unit: the serial units' escape protocol on a line of its own.
    rows.push_back({"Centrio",
                    {RM_CENTRIO},
                    {serial(ZEB_FAKE_KOQUNIT, {"pty", "{line}"}, 10)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"1A", "1234571", "T", "CNT1"}};
                    },
                    "XPT(VID::MON1)",
                    [](const std::string &s) { return " {0F}" + s + "|{0F} |"; },
                    15000,
                    SERIAL_RULE});
    // The second start's rows: on lines the first start's rows take.
    for (WriterRow &r : rows)
        if (r.name == "TSL 3.1/4.0 serial" || r.name == "Centrio")
            r.start_set = 1;
    // Thomson displays keep 7 characters and ACOS names 4: they show the source's name without
    // its router ("CAM7"), centred in the Thomson field.
    const std::string source_name = "SS(XPT(VID::MON1),6,4)";
    rows.push_back({"Thomson",
                    {RM_KOQ_THMA},
                    {serial(PY, {PEERS + "fake_avitek.py", "pty", "{line}"}, 10)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"1A", "0011", "/", "THMA1", "2b"}};
                    },
                    source_name,
                    [](const std::string &s) { return "rx ZD011  " + s.substr(5) + " \n"; },
                    15000,
                    SERIAL_RULE});
    // The ACOS name set of input 12's short name, as the fake prints the frame: SOM, count 9,
    // command 02 04, kind 00, count 01, the input, the four name bytes, the checksum.
    rows.push_back({"ACOS",
                    {RM_KOQ_ACOS},
                    {serial(PY, {PEERS + "fake_kayak.py", "pty", "{line}"}, 11)},
                    none,
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"1B", "121", "V", "ACOS12"}};
                    },
                    source_name,
                    [](const std::string &s) {
                        std::string body = std::string("\x02\x04\x00\x01\x0C", 5) + s.substr(5, 4);
                        unsigned sum = 0;
                        std::string out = "rx 02 09";
                        char hex[4];
                        for (unsigned char b : body) {
                            sum += b;
                            snprintf(hex, sizeof hex, " %02X", b);
                            out += hex;
                        }
                        snprintf(hex, sizeof hex, " %02X", (0x100 - (sum & 0xFF)) & 0xFF);
                        return out + hex + "\n";
                    },
                    15000,
                    SERIAL_RULE});
    // A Barco wall of two modules, four sources on each: its fake listens on the wall's and the
    // modules' addresses at the fixed port itself, so it is their far end too. MOD2 is taken
    // away (its receive buffers 2 KB when stalled), MOD1 keeps pace beside it.
    auto module_shows = [](int m) {
        return [m](const std::string &s) { return " MOD" + std::to_string(m) + ".4=" + s + " "; };
    };
    rows.push_back({"Barco wall",
                    {RM_BARCONET, RM_BARCOSRC},
                    {Device{PY,
                            {PEERS + "fake_barco.py", "127.0.0.51", "MOD1=127.0.0.52",
                             "MOD2=127.0.0.53", "--rcvbuf", "2048"},
                            53,
                            8881,
                            0,
                            {},
                            0,
                            true},
                     Device{"", {}, 52, 8881, 0, {}, 0, true, module_shows(1)}},
                    [](const std::vector<int> &) {
                        return std::vector<Sd>{{"10", "04011", "G", "7F000033WALLC"}};
                    },
                    [](const std::vector<int> &) {
                        std::vector<Sd> sources;
                        for (int m = 1; m <= 2; m++)
                            for (int k = 1; k <= 4; k++)
                                sources.push_back(
                                    {"10", "04" + std::to_string(m * 10 + k) + "1", "H",
                                     "WALLC::MOD" + std::to_string(m) + "." + std::to_string(k)});
                        return sources;
                    },
                    "XPT(VID::MON1)AC(2)",
                    module_shows(2),
                    15000,
                    TCP_RULE});
    rows.back().start_set = 2;
    // The rows whose fakes answer what they take, and the writers' waits for an answer (an
    // Avenue request's long wait, the Kaleido and Zandar links' time-outs, the Kaleido XML
    // acknowledgement's, the ACOS link's wait for an event; the TMV's answer to a request).
    const std::map<std::string, int> answering = {{"Avenue", 500},       {"Kaleido serial", 1000},
                                                  {"Zandar", 1000},      {"Alto", 5000},
                                                  {"KMX", 5000},         {"XUN-16", 0},
                                                  {"heartbeat unit", 0}, {"ACOS", 1000},
                                                  {"Barco wall", 5000},  {"TMV", 1000}};
    for (WriterRow &r : rows)
        if (auto a = answering.find(r.name); a != answering.end()) {
            r.answers = true;
            r.reply_wait_ms = a->second;
        }
    return rows;
}

// Writer rows the matrix does not drive, and why.
const std::map<WORD, std::string> &not_driven() {
    static const std::map<WORD, std::string> rows = {
        {RM_ADAM, "an intercom router: it writes its own inputs' labels, set by name records, "
                  "which no router change of the road touches"},
        {RM_EVS_CTRL, "no status-device type selects the row: no record sets a device up on it"},
        {RM_QRMVCOM, "a serial chassis exchanges nothing: its send transmits nothing and it "
                     "never comes online"},
        {RM_KLDK2NET, "a K2 gateway only keeps its address: it opens no connection, so there is "
                      "nothing to take away (K2 UMDs sit on an Alto module's node, the K2 row)"},
    };
    return rows;
}

// The rows a writer registers: those whose driver slot writers_bind() fills.
std::vector<WORD> registered_rows() {
    static std::vector<WORD> rows = rows_registered_by(writers_bind);
    return rows;
}

TEST(WriterOutageRows, EveryWriterRowIsDrivenOrListedWithWhy) {
    std::map<WORD, std::string> driven;
    for (const WriterRow &row : writer_rows())
        for (WORD m : row.models)
            driven[m] = row.name;
    std::vector<WORD> writers = registered_rows();
    ASSERT_FALSE(writers.empty());
    for (WORD m : writers) {
        bool listed = not_driven().count(m) > 0;
        printf("row %3u %-10s %s\n", m, comm_models[m].name,
               driven.count(m) ? ("driven: " + driven[m]).c_str()
               : listed        ? ("not driven: " + not_driven().at(m)).c_str()
                               : "NEITHER");
        EXPECT_TRUE(driven.count(m) || listed)
            << "writer row " << m << " " << comm_models[m].name
            << " is neither a row of the outage matrix nor listed with why";
        EXPECT_FALSE(driven.count(m) && listed) << comm_models[m].name << " is driven and listed";
    }
    for (const auto &[m, name] : driven)
        EXPECT_TRUE(std::count(writers.begin(), writers.end(), m))
            << name << ": " << comm_models[m].name << " is driven but no writer registers it";
    for (const auto &[m, why] : not_driven())
        EXPECT_TRUE(std::count(writers.begin(), writers.end(), m))
            << comm_models[m].name << " is listed but no writer registers it";
}

// ---- The matrix on one start ----

// What each fake showed: a thread reads every fake's log every 20 ms and keeps, in the order
// the fake printed them, each source it showed with the time it was seen, so rows waited on
// side by side lose none and each gets its own time.
class Watch {
public:
    struct Shown {
        int source;
        Clock::time_point at;
    };
    // One fake's log, and what it prints when it shows source s.
    void add(const std::string &log, std::function<std::string(const std::string &)> shows) {
        std::lock_guard<std::mutex> hold(lock_);
        logs_.push_back({log, std::move(shows), 0, {}, {}});
    }
    void start() {
        thread_ = std::thread([this] { loop(); });
    }
    ~Watch() {
        ending_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // The time fake f first showed source s since from; false when not within ms of now.
    bool wait_shows(size_t f, int s, Clock::time_point from, int ms, Clock::time_point *when) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (const Shown &x : logs_[f].shown)
                    if (x.source == s && x.at >= from) {
                        *when = x.at;
                        return true;
                    }
            }
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Whether the last thing fake f showed since from is source s, waiting up to ms for it;
    // *when the time it was first shown in the last run of its showings.
    bool wait_last(size_t f, int s, Clock::time_point from, int ms, Clock::time_point *when) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                const std::vector<Shown> &shown = logs_[f].shown;
                if (!shown.empty() && shown.back().source == s && shown.back().at >= from) {
                    // Since when it has stood: the first of the last run of showings of s (a
                    // device may be sent its text again and again).
                    size_t first = shown.size() - 1;
                    while (first > 0 && shown[first - 1].source == s && shown[first - 1].at >= from)
                        first--;
                    *when = shown[first].at;
                    return true;
                }
            }
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // What fake f showed since from, in order.
    std::vector<Shown> since(size_t f, Clock::time_point from) {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Shown> out;
        for (const Shown &x : logs_[f].shown)
            if (x.at >= from)
                out.push_back(x);
        return out;
    }

private:
    struct Log {
        std::string path;
        std::function<std::string(const std::string &)> shows;
        std::streamoff read; // bytes of the log read so far
        std::string pending; // read, and where a showing cut by the read may still end
        std::vector<Shown> shown;
    };
    std::mutex lock_;
    std::vector<Log> logs_;
    std::atomic<bool> ending_{false};
    std::thread thread_;

    void loop() {
        while (!ending_) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (Log &l : logs_)
                    look(l);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Reads what the log gained since the last look; each whole showing in it, in the order
    // printed, is timed when the read is done: a time taken before the read would be earlier
    // than a showing printed during it, and a change made meanwhile would never see it.
    static void look(Log &l) {
        std::ifstream f(l.path, std::ios::binary);
        if (!f)
            return;
        f.seekg(0, std::ios::end);
        std::streamoff size = f.tellg();
        if (size < l.read) { // made again
            l.read = 0;
            l.pending.clear();
        }
        if (size <= l.read)
            return;
        std::string added(static_cast<size_t>(size - l.read), '\0');
        f.seekg(l.read);
        f.read(added.data(), static_cast<std::streamsize>(added.size()));
        added.resize(static_cast<size_t>(f.gcount()));
        auto now = Clock::now();
        l.read += static_cast<std::streamoff>(added.size());
        l.pending += added;
        size_t done = 0, longest = 0;
        for (;;) {
            size_t best = std::string::npos, length = 0;
            int source = 0;
            for (int s : {6, 7, 8, 9}) {
                std::string what = l.shows("VID::CAM" + std::to_string(s));
                longest = std::max(longest, what.size());
                size_t p = l.pending.find(what, done);
                if (p < best) {
                    best = p;
                    length = what.size();
                    source = s;
                }
            }
            if (best == std::string::npos)
                break;
            l.shown.push_back({source, now});
            done = best + length;
        }
        // A showing the read cut ends within the last characters: only they are kept.
        size_t keep = std::min(l.pending.size() - done, longest > 0 ? longest - 1 : 0);
        l.pending.erase(0, l.pending.size() - keep);
    }
};

// A row at run time: its fakes, their far ends (one kind per scenario) and where each is
// reached.
struct Road {
    WriterRow row;
    std::vector<std::shared_ptr<FakePeer>> fakes;
    std::vector<std::unique_ptr<FarEnd>> far;
    std::vector<std::unique_ptr<HeldEnd>> held;
    std::vector<int> ports;    // where the unit reaches each device
    std::vector<size_t> watch; // each fake's index in the watch
};

// The device path of serial logical port p, as the serial driver names its ports.
std::string port_device(int p) {
    static const char *const names[] = {"ttyXR14", "ttyXR10", "ttyXR9", "ttyXR8",
                                        "ttyXR7",  "ttyXR6",  "ttyXR5", "ttyXR4",
                                        "ttyXR3",  "ttyXR2",  "ttyXR1", "ttyXR0"};
    return std::string("/dev/") + names[p];
}

// What a device away kept getting of the unit: nothing (closed, hung up), what its buffers took
// before they filled (stalled), or every command (it took them and answered none, or badly).
enum class Kept { nothing, buffered, everything };

struct Figures {
    std::vector<long> rest, beside, back, next; // next: the first change after the return
    size_t older = 0;   // older texts the device got after its return, before the latest
    size_t backlog = 0; // messages of those the kernel held when a stalled device read again
};

std::string p50_max(std::vector<long> v) {
    if (v.empty())
        return "     -";
    std::sort(v.begin(), v.end());
    char b[40];
    snprintf(b, sizeof b, "%5ld/%5ld", v[v.size() / 2], v.back());
    return b;
}

class WriterOutage : public ::testing::Test {
protected:
    Unit unit;
    std::unique_ptr<FakePeer> router;
    std::vector<Road> roads;
    Watch watch;
    int source = 7;
    std::map<std::string, Figures> figures;
    std::string scenario_now; // the scenario the changes are made in

    // The fakes of the rows of start set set, each behind a far end that can be closed (held
    // false) or held unread (true), the unit started and configured, and every device showing
    // the first source.
    void start(bool holding, int set = 0) {
        if (!*ZEB_FAKE_KOQNET)
            GTEST_SKIP() << "no fake networked display unit built";
        router = std::make_unique<FakePeer>(ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7"},
                                            unit.root + "/router.txt");
        ASSERT_TRUE(router->ready()) << router->seen;
        // The devices that connect to a server of the unit: started once it listens.
        struct Client {
            size_t road, device;
            std::vector<std::string> args;
            std::string log;
        };
        std::vector<Client> clients;
        for (WriterRow &row : writer_rows()) {
            if (row.start_set != set)
                continue;
            Road road{row, {}, {}, {}, {}, {}};
            std::string own_log; // the log of the fake that is its own far end
            for (size_t i = 0; i < row.devices.size(); i++) {
                const Device &d = row.devices[i];
                const std::string line =
                    unit.root + "/line/" + std::to_string(roads.size()) + "_" + std::to_string(i);
                std::vector<std::string> args;
                for (const std::string &a : d.args) {
                    if (a == "{tmv}") {
                        for (const std::string &doc : tmv_documents(unit.root))
                            args.push_back(doc);
                        continue;
                    }
                    args.push_back(a == "{line}" ? line : a);
                }
                const std::string log = unit.root + "/fake_" + std::to_string(roads.size()) + "_" +
                                        std::to_string(i) + ".txt";
                // The far end in front of the fake (TCP: at fake_port of 127.0.0.1); a second
                // device of a port at the first one's port (-1).
                int reach_port = d.reach_port < 0 ? road.ports[0] : d.reach_port;
                auto far_end = [&](int fake_port) {
                    if (d.serial_port) {
                        const std::string path = unit.root + port_device(d.serial_port);
                        if (holding)
                            road.held.push_back(std::make_unique<HeldEnd>(path, line));
                        else
                            road.far.push_back(std::make_unique<FarEnd>(path, line));
                        road.ports.push_back(0);
                    } else if (holding) {
                        road.held.push_back(
                            std::make_unique<HeldEnd>(host(d.reach_host), reach_port, host(1),
                                                      fake_port, d.unit_server_port != 0));
                        road.ports.push_back(road.held.back()->port);
                    } else {
                        road.far.push_back(std::make_unique<FarEnd>(host(d.reach_host), reach_port,
                                                                    host(1), fake_port));
                        road.ports.push_back(road.far.back()->port);
                    }
                };
                road.watch.push_back(roads.size() * 4 + i);
                if (d.own_far_end) {
                    if (!d.binary.empty()) {
                        road.fakes.push_back(std::make_shared<FakePeer>(d.binary, args, log));
                        ASSERT_TRUE(road.fakes.back()->ready())
                            << row.name << ": " << road.fakes.back()->seen;
                        own_log = log;
                    } else {
                        road.fakes.push_back(road.fakes.back());
                    }
                    watch.add(own_log, d.shows ? d.shows : row.shows);
                    road.ports.push_back(road.fakes.back()->port);
                    continue;
                }
                watch.add(log, row.shows);
                // A device that connects to the unit's server reaches it through its far end,
                // which passes its connections on to the server's port; it starts once the
                // server listens (a far end whose unit side is not there holds its device's
                // connection dead).
                if (d.unit_server_port) {
                    far_end(d.unit_server_port);
                    for (std::string &a : args)
                        if (a == "{far}")
                            a = std::to_string(road.ports.back());
                    road.fakes.push_back(nullptr);
                    clients.push_back({roads.size(), i, args, log});
                } else {
                    road.fakes.push_back(std::make_shared<FakePeer>(d.binary, args, log));
                    ASSERT_TRUE(road.fakes.back()->ready())
                        << row.name << ": " << road.fakes.back()->seen;
                    for (const std::string &line : d.say)
                        road.fakes.back()->say(line);
                    far_end(road.fakes.back()->port);
                }
                bool ok = holding ? road.held.back()->ok() : road.far.back()->ok();
                ASSERT_TRUE(ok) << row.name << ": far end " << i << " cannot listen";
            }
            roads.push_back(std::move(road));
        }
        // The watch's index of each fake, in the order they were added.
        size_t n = 0;
        for (Road &r : roads)
            for (size_t &w : r.watch)
                w = n++;
        watch.start();

        unit.start({"console2_comm_busy_threshold=100000"});
        ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000))
            << "another process holds 10002-10014";
        std::vector<std::string> records = {"VC_SYSVAR_KALEIDO_PARAMETER" + std::string(1, '\0') +
                                            "DeviceWaitTime=1000;" + std::string(1, '\0')};
        for (const std::string &r :
             {swp08_router_record("VID", router->port), input_record("VID", "CAM7", "007[0]"),
              input_record("VID", "CAM8", "008[0]"), input_record("VID", "CAM9", "009[0]"),
              input_record("VID", "CAM6", "006[0]"), output_record("VID", "MON1", "005[0]", "10")})
            records.push_back(r);
        for (Road &r : roads) {
            for (const Sd &d : r.row.port_devices(r.ports))
                records.push_back(d.record());
            for (const Sd &d : r.row.displays(r.ports)) {
                records.push_back(d.record());
                records.push_back(d.text(r.row.expression));
            }
        }
        auto from = Clock::now();
        ASSERT_TRUE(ConsoleClient().send(records));
        for (const Client &c : clients) {
            Road &r = roads[c.road];
            const Device &d = r.row.devices[c.device];
            ASSERT_TRUE(poll_until([&] { return unit_listens(d.unit_server_port); }, UNIT_STATE_MS))
                << r.row.name << ": the unit never listened on " << d.unit_server_port;
            r.fakes[c.device] = std::make_shared<FakePeer>(d.binary, c.args, c.log);
            ASSERT_TRUE(r.fakes[c.device]->ready())
                << r.row.name << ": " << r.fakes[c.device]->seen;
            for (const std::string &line : d.say)
                r.fakes[c.device]->say(line);
        }
        // A device's first connection is a return too: its first text is printed beside the
        // others.
        for (Road &r : roads)
            for (size_t i = 0; i < r.fakes.size(); i++) {
                Clock::time_point when;
                bool shown = watch.wait_shows(r.watch[i], 7, from, 2 * UNIT_STATE_MS, &when);
                EXPECT_TRUE(shown) << r.row.name << " device " << i << " never showed VID::CAM7\n"
                                   << tail_of(r, i);
                if (!shown)
                    continue;
                printf("first    %-22s device %zu %6ld ms from its records\n", r.row.name.c_str(),
                       i, ms_between(from, when));
            }
        ASSERT_FALSE(HasFailure()) << "not every device showed its first source\n" << unit.output();
        ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, 20000)) << unit.output();
    }

    // The router's output on the next source of 7, 8 and 9 (after 6, on 7).
    Clock::time_point change() { return change_to(source == 9 || source < 7 ? 7 : source + 1); }
    Clock::time_point change_to(int s) {
        source = s;
        auto when = Clock::now();
        router->say("set 5 " + std::to_string(source));
        return when;
    }

    // Changes every 2.5 s, each shown by every device of some within the period; the latencies
    // go into into (the row's figure).
    void paced_changes(int changes, const std::vector<std::pair<Road *, size_t>> &some,
                       std::vector<long> Figures::*into) {
        for (int c = 0; c < changes; c++) {
            auto from = change();
            auto next = from + std::chrono::milliseconds(2500);
            for (auto [r, i] : some) {
                Clock::time_point when;
                long left = ms_between(Clock::now(), next);
                bool shown = watch.wait_shows(r->watch[i], source, from,
                                              static_cast<int>(std::max(left, 0L)), &when) &&
                             when <= next;
                // At rest the pace is measured; beside an outage it is held to the period.
                // The row's name first: a summary of the run keeps a failure's first lines.
                if (!shown && into == &Figures::beside &&
                    r->row.neighbour_not_held.count(scenario_now) == 0) {
                    router->mark();
                    ADD_FAILURE() << r->row.name << " device " << i << " did not show VID::CAM"
                                  << source << " before the next change, beside its neighbour's "
                                  << scenario_now << " outage\n"
                                  << tail_of(*r, i) << "--- the router printed last:\n"
                                  << last_of(router->seen, 600) << "\n--- the unit printed last:\n"
                                  << last_of(unit.output(), 2000);
                }
                if (shown)
                    (figures[r->row.name].*into).push_back(ms_between(from, when));
            }
            std::this_thread::sleep_until(next);
        }
    }

    std::vector<std::pair<Road *, size_t>> devices(bool firsts, bool seconds) {
        std::vector<std::pair<Road *, size_t>> out;
        for (Road &r : roads)
            for (size_t i = 0; i < r.fakes.size(); i++)
                if ((i == 0 && firsts) || (i > 0 && seconds))
                    out.push_back({&r, i});
        return out;
    }

    // The rows scenario takes: every one, the serial ones, or those whose device answers; a
    // row left out of it is named.
    enum class Rows { all, serial, answering, waiting };
    std::vector<Road *> taking(const std::string &scenario, Rows which) {
        std::vector<Road *> out;
        for (Road &r : roads) {
            if (which == Rows::serial && !r.row.devices[0].serial_port)
                continue;
            if (which != Rows::all && which != Rows::serial && !r.row.answers) {
                printf("%-8s %-22s left out: its device answers nothing\n", scenario.c_str(),
                       r.row.name.c_str());
                continue;
            }
            if (which == Rows::waiting && !r.row.reply_wait_ms) {
                printf("%-8s %-22s left out: its writer's reply wait is not settled here\n",
                       scenario.c_str(), r.row.name.c_str());
                continue;
            }
            if (auto why = r.row.left_out.find(scenario); why != r.row.left_out.end())
                printf("%-8s %-22s left out: %s\n", scenario.c_str(), r.row.name.c_str(),
                       why->second.c_str());
            else
                out.push_back(&r);
        }
        return out;
    }

    // An outage of the first device of each of some: taken away by away, the router changing
    // every 2.5 s for held seconds (the rows' second devices keeping pace) and once more just
    // before the return, then brought back by back; each first device must show the latest
    // source within its row's bound, with at most one older showing before it.
    void outage(const std::string &scenario, const std::vector<Road *> &some,
                const std::function<void(Road &)> &away, int held,
                const std::function<void(Road &)> &back, Kept kept = Kept::nothing) {
        scenario_now = scenario;
        figures.clear();
        for (Road *r : some)
            if (auto why = r->row.neighbour_not_held.find(scenario);
                why != r->row.neighbour_not_held.end())
                printf("%-8s %-22s beside the outage, measured, not held: %s\n", scenario.c_str(),
                       r->row.name.c_str(), why->second.c_str());
        for (Road *r : some)
            if (auto why = r->row.older_not_held.find(scenario); why != r->row.older_not_held.end())
                printf("%-8s %-22s older texts after the return, counted, not held: %s\n",
                       scenario.c_str(), r->row.name.c_str(), why->second.c_str());
        for (Road *r : some)
            if (auto why = r->row.return_not_held.find(scenario);
                why != r->row.return_not_held.end())
                printf("%-8s %-22s the return, measured, not held: %s\n", scenario.c_str(),
                       r->row.name.c_str(), why->second.c_str());
        paced_changes(3, devices(true, true), &Figures::rest);
        size_t offset = unit.output().size();
        auto from = Clock::now();
        for (Road *r : some)
            away(*r);
        paced_changes(held * 2 / 5, devices(false, true), &Figures::beside);
        // The last change before the return goes to CAM6, which the outage's changes never
        // show: never the source the device showed before the outage either, which a device
        // that keeps its state (and a writer that reads it back) would rightly leave as it is.
        // What a device took of the outage turns over 7, 8 and 9 and may show any of them many
        // times on its way, so only CAM6 marks the latest state, and every text before it is an
        // older one.
        change_to(6);
        auto returned = Clock::now();
        for (Road *r : some)
            back(*r);
        for (Road *r : some) {
            Clock::time_point when;
            long left = r->row.bound_ms - ms_between(returned, Clock::now());
            int ms = static_cast<int>(std::max(left, 0L));
            // A device that took every command may show the latest source already: what it
            // shows last must be it.
            bool shown = (kept == Kept::everything
                              ? watch.wait_last(r->watch[0], source, from, ms, &when)
                              : watch.wait_shows(r->watch[0], source, returned, ms, &when)) &&
                         ms_between(returned, when) <= r->row.bound_ms;
            if (!shown && r->row.return_not_held.count(scenario))
                printf("%-8s %-22s did not show VID::CAM%d within %d ms of its far end's return "
                       "(not held)\n",
                       scenario.c_str(), r->row.name.c_str(), source, r->row.bound_ms);
            else if (!shown)
                ADD_FAILURE() << scenario << ": " << r->row.name << " did not show VID::CAM"
                              << source << " within " << r->row.bound_ms
                              << " ms of its far end's return (" << r->row.bound_rule << ")\n"
                              << tail_of(*r, 0) << unit.output().substr(offset);
            if (!shown)
                continue;
            if (when < returned)
                when = returned;
            figures[r->row.name].back.push_back(ms_between(returned, when));
            size_t older = 0;
            for (const Watch::Shown &x : watch.since(r->watch[0], returned))
                if (x.at <= when)
                    older += x.source != source;
            figures[r->row.name].older = older;
            // What a stalled device's socket or line took before it stopped taking more left
            // the unit: it arrives, older texts and all, once the device reads again, and only
            // what the writer sent beyond it is held. A device gone takes nothing of the
            // outage.
            size_t backlog = 0;
            if (kept == Kept::buffered)
                backlog = r->held.empty() ? own_backlog(*r)
                                          : messages_in(r->row.wire_text(r->held[0]->backlog()));
            figures[r->row.name].backlog = backlog;
            if (kept != Kept::everything && older > backlog + 1 &&
                r->row.older_not_held.count(scenario) == 0)
                ADD_FAILURE() << scenario << ": " << r->row.name << " got " << older
                              << " older texts after its return before the latest, " << backlog
                              << " of them (at most) in what the kernel held";
        }
        // Every device, back or neighbour, follows the next change too, within its row's bound:
        // a writer that gave its device up during the outage (no heartbeat answered, say) may
        // be connecting again on its prescribed timer.
        auto last = change();
        for (auto [r, i] : devices(true, true)) {
            Clock::time_point when;
            int ms = r->row.bound_ms;
            bool followed = watch.wait_shows(r->watch[i], source, last, ms, &when);
            if (!followed)
                ADD_FAILURE() << scenario << ": " << r->row.name << " device " << i
                              << " did not follow the change to VID::CAM" << source
                              << " after the return\n"
                              << tail_of(*r, i);
            if (followed && i == 0)
                figures[r->row.name].next.push_back(ms_between(last, when));
        }
        quiet_since(scenario, offset, from);
        print(scenario);
    }

    // A row's first far end taken away and brought back: by its relay, or by the verbs of the
    // shared line of a fake that is its own far end.
    static void far_down(Road &r) { r.far.empty() ? r.fakes[0]->say("down") : r.far[0]->down(); }
    static void far_up(Road &r) { r.far.empty() ? r.fakes[0]->say("up") : r.far[0]->up(); }
    static void far_hold(Road &r, bool on) {
        r.held.empty() ? r.fakes[0]->say(on ? "stall" : "read") : r.held[0]->hold(on);
    }

    // The messages in a text the unit sent: each carries one source's name.
    static size_t messages_in(const std::string &text) {
        size_t n = 0;
        for (size_t at = text.find("CAM"); at != std::string::npos; at = text.find("CAM", at + 1))
            n += at + 3 < text.size() && text[at + 3] >= '6' && text[at + 3] <= '9';
        return n;
    }

    // The texts of the first device a fake that is its own far end took from its receive
    // buffers when it read again: what it printed between "backlog ADDRESS" and "read ADDRESS".
    static size_t own_backlog(Road &r) {
        const std::string address = "127.0.0." + std::to_string(r.row.devices[0].reach_host);
        FakePeer &fake = *r.fakes[0];
        if (!fake.wait_for("read " + address + "\n", 1, UNIT_STATE_MS))
            return 0;
        size_t from = fake.seen.rfind("backlog " + address + " ");
        size_t to = fake.seen.rfind("read " + address + "\n");
        size_t n = 0;
        for (int s : {6, 7, 8, 9}) {
            const std::string what = r.row.shows("VID::CAM" + std::to_string(s));
            for (size_t at = fake.seen.find(what, from); at < to; at = fake.seen.find(what, at + 1))
                n++;
        }
        return n;
    }

    // The end of what fake i of the road printed.
    static std::string last_of(const std::string &text, size_t n) {
        return text.substr(text.size() > n ? text.size() - n : 0);
    }
    static std::string tail_of(Road &r, size_t i) {
        r.fakes[i]->mark();
        const std::string &seen = r.fakes[i]->seen;
        return "--- " + r.row.name + " device " + std::to_string(i) + " printed last:\n" +
               seen.substr(seen.size() > 3000 ? seen.size() - 3000 : 0) + "\n---\n";
    }

    // What names device i of a road in a warning: its serial line's path and logical port, or
    // the address the unit reaches it at.
    std::vector<std::string> names_of(const Road &r, size_t i) const {
        const Device &d = r.row.devices[i];
        if (d.serial_port)
            return {unit.root + port_device(d.serial_port),
                    "COM" + std::to_string(d.serial_port + 1)};
        return {"127.0.0." + std::to_string(d.reach_host)};
    }
    // Whether line names what (not the start of a longer number: COM1 is not COM10).
    static bool names(const std::string &line, const std::string &what) {
        for (size_t at = line.find(what); at != std::string::npos; at = line.find(what, at + 1)) {
            size_t end = at + what.size();
            if (end >= line.size() || !isdigit(static_cast<unsigned char>(line[end])))
                return true;
        }
        return false;
    }

    // No fatal, software or sanitizer report, and at most a warning a second per device: a
    // warning is the device's it names; those that name none are the unit's, held to the same
    // pace.
    void quiet_since(const std::string &scenario, size_t offset, Clock::time_point from) {
        std::string out = unit.output();
        EXPECT_EQ(faults(out), 0u) << scenario << ":\n" << out;
        long seconds = ms_between(from, Clock::now()) / 1000 + 1;
        std::map<std::string, std::vector<std::string>> warned; // "" the unit's own
        for (size_t at = out.find("WARNING", offset); at != std::string::npos;
             at = out.find("WARNING", at + 1)) {
            size_t end = out.find('\n', at);
            std::string line = out.substr(at, end == std::string::npos ? end : end - at);
            std::string whose;
            for (const Road &r : roads)
                for (size_t i = 0; i < r.fakes.size() && whose.empty(); i++)
                    for (const std::string &n : names_of(r, i))
                        if (names(line, n))
                            whose = r.row.name + " device " + std::to_string(i);
            warned[whose].push_back(line);
        }
        for (const auto &[whose, lines] : warned) {
            std::string all;
            for (const std::string &l : lines)
                all += l + "\n";
            EXPECT_LE(lines.size(), static_cast<size_t>(seconds))
                << scenario << ": " << (whose.empty() ? "the unit" : whose) << " warned "
                << lines.size() << " times in " << seconds << " s:\n"
                << all;
            printf("%-8s warnings %3zu in %3ld s: %s\n", scenario.c_str(), lines.size(), seconds,
                   whose.empty() ? ("naming no device:\n" + all).c_str() : whose.c_str());
        }
    }

    void print(const std::string &scenario) {
        printf("%-8s %-22s %11s %11s %11s %11s %5s %5s (ms p50/max: at rest, beside the outage, "
               "from the return, the next change; older texts after the return, messages "
               "the kernel held)\n",
               scenario.c_str(), "row", "rest", "beside", "return", "next", "older", "held");
        for (Road &r : roads) {
            Figures &f = figures[r.row.name];
            printf("%-8s %-22s %11s %11s %11s %11s %5zu %5zu\n", scenario.c_str(),
                   r.row.name.c_str(), p50_max(f.rest).c_str(), p50_max(f.beside).c_str(),
                   p50_max(f.back).c_str(), p50_max(f.next).c_str(), f.older, f.backlog);
        }
    }
};

// Each scenario on a start of its own, every row in it side by side.

TEST_F(WriterOutage, EveryDeviceGetsTheLatestStateAfterItsFarEndWasClosed10s) {
    start(false);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    // Listener and connections closed; a serial line hung up and unlinked.
    outage("closed", taking("closed", Rows::all), far_down, 10, far_up);
}

TEST_F(WriterOutage, EveryDeviceGetsTheLatestStateAfterItStoppedReading30s) {
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    // The far end keeps its connection or line but reads nothing and answers nothing.
    outage(
        "stalled", taking("stalled", Rows::all), [](Road &r) { far_hold(r, true); }, 30,
        [](Road &r) { far_hold(r, false); }, Kept::buffered);
}

TEST_F(WriterOutage, EverySerialDeviceGetsTheLatestStateAfterItsLineHungUpAndANewOneCame) {
    start(false);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    // The line's master closed and a new pseudo-terminal linked at its path 5 s later.
    outage("hung-up", taking("hung-up", Rows::serial), far_down, 5, far_up);
}

TEST_F(WriterOutage, EveryAnsweringDeviceGetsTheLatestStateAfterAnsweringNothingFor12s) {
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    // The device takes every command and its answers are dropped, then it answers again.
    outage(
        "silent", taking("silent", Rows::answering),
        [](Road &r) { r.held[0]->answer(HeldEnd::Answers::none); }, 12,
        [](Road &r) { r.held[0]->answer(HeldEnd::Answers::pass); }, Kept::everything);
}

TEST_F(WriterOutage, EveryAnsweringDeviceGetsTheLatestStateAfterAnsweringJunkFor12s) {
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    // The device takes every command and answers each with as many junk bytes, then it answers
    // well again.
    outage(
        "junk", taking("junk", Rows::answering),
        [](Road &r) { r.held[0]->answer(HeldEnd::Answers::junk); }, 12,
        [](Road &r) { r.held[0]->answer(HeldEnd::Answers::pass); }, Kept::everything);
}

TEST_F(WriterOutage, EveryAnsweringDeviceGetsTheLatestStateAfterAnsweringLateFor24s) {
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    // Each answer held back just inside the writer's reply wait for 12 s, then just past it for
    // 12 s, then at once again.
    std::vector<Road *> some = taking("late", Rows::waiting);
    std::vector<std::thread> later;
    outage(
        "late", some,
        [&](Road &r) {
            r.held[0]->delay(r.row.reply_wait_ms * 4 / 5);
            later.emplace_back([&r] {
                std::this_thread::sleep_for(std::chrono::seconds(12));
                r.held[0]->delay(r.row.reply_wait_ms * 6 / 5);
            });
        },
        24,
        [&](Road &r) {
            for (std::thread &t : later)
                if (t.joinable())
                    t.join();
            r.held[0]->delay(0);
        },
        Kept::everything);
}

// The Barco wall on a start of its own: its fake takes MOD2 away by the verbs it is told.
class WriterOutageBarcoWall : public WriterOutage {
protected:
    // A verb said to the fake about the row's first module, with what follows its address.
    static void tell(Road &r, const std::string &verb, const std::string &then = "") {
        r.fakes[0]->say(verb + " 127.0.0." + std::to_string(r.row.devices[0].reach_host) + then);
    }
};

TEST_F(WriterOutageBarcoWall, AModuleGetsTheLatestStateAfterItWasClosed10sAndNotRead30s) {
    start(false, 2);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    outage(
        "closed", taking("closed", Rows::all), [](Road &r) { tell(r, "down"); }, 10,
        [](Road &r) { tell(r, "up"); });
    outage(
        "stalled", taking("stalled", Rows::all), [](Road &r) { tell(r, "stall"); }, 30,
        [](Road &r) { tell(r, "read"); }, Kept::buffered);
}

TEST_F(WriterOutageBarcoWall, AModuleGetsTheLatestStateAfterAnsweringNothingJunkAndLate) {
    start(false, 2);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    outage(
        "silent", taking("silent", Rows::answering), [](Road &r) { tell(r, "silent"); }, 12,
        [](Road &r) { tell(r, "answer"); }, Kept::everything);
    outage(
        "junk", taking("junk", Rows::answering), [](Road &r) { tell(r, "junk"); }, 12,
        [](Road &r) { tell(r, "answer"); }, Kept::everything);
    // Each answer held back just inside the reply wait for 12 s, then just past it for 12 s.
    std::thread later;
    outage(
        "late", taking("late", Rows::waiting),
        [&](Road &r) {
            tell(r, "late", " " + std::to_string(r.row.reply_wait_ms * 4 / 5));
            later = std::thread([&r] {
                std::this_thread::sleep_for(std::chrono::seconds(12));
                tell(r, "late", " " + std::to_string(r.row.reply_wait_ms * 6 / 5));
            });
        },
        24,
        [&](Road &r) {
            if (later.joinable())
                later.join();
            tell(r, "answer");
        },
        Kept::everything);
}

// The serial rows the first start has no line for, on a start of their own: closed, hung up
// and stalled.
TEST_F(WriterOutage, TheSecondSerialSetGetsTheLatestStateAfterItsLinesWereClosedAndHungUp) {
    start(false, 1);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    outage("closed", taking("closed", Rows::all), far_down, 10, far_up);
    outage("hung-up", taking("hung-up", Rows::serial), far_down, 5, far_up);
}

TEST_F(WriterOutage, TheSecondSerialSetGetsTheLatestStateAfterItsLinesWereNotRead30s) {
    start(true, 1);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    outage(
        "stalled", taking("stalled", Rows::all), [](Road &r) { far_hold(r, true); }, 30,
        [](Road &r) { far_hold(r, false); }, Kept::buffered);
}

} // namespace
