// The whole road in the real binary: a client configures an SW-P-08 router, its inputs and an
// output, and a TSL 5.0 display whose expression reads that output, through the console port;
// the fake router's crosspoint then reaches the display's UDP listener, a change at the router
// changes the display, and a start on the same root, sent nothing, shows it again.
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "comm/tcp_peer.h"
#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// Router VID on the fake's port with CAM7, CAM9 and MON1, and display STUDIO::MON1 at index 1,
// red text tally while CAM7 is on MON1 and green otherwise.
std::vector<std::string> swp08_road_records(int router_port, int listener_port) {
    std::vector<std::string> r = {
        swp08_router_record("VID", router_port), input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"), // a switch under predefined control
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                              "IF(EQ(XPT(VID::MON1),VID::CAM7),AC(1),AC(2))XPT(VID::MON1)"))
        r.push_back(d);
    return r;
}

ReaderRoad swp08_road() {
    ReaderRoad road;
    road.name = "SW-P-08";
    road.fake = ZEB_FAKE_SWP08;
    road.fake_args = {"0", "5=7"};
    road.records = swp08_road_records;
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    // Polled, the fake answers 7: the display shows CAM7 in the first colour.
    RoadStep polled;
    polled.shows = "VID::CAM7 in red";
    polled.want = shows_text(1, "VID::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [](FakePeer &fake, size_t) {
        return fake.count("tx 83 00 00 00 05 00 07") >= 1;
    };
    // The router switches MON1 to 9: acknowledged, and within 3 s the display follows.
    // Acknowledgements come in the order of the frames: the change is answered once the acks
    // reach the frames sent up to and including it.
    RoadStep change;
    change.say = "set 5 9";
    change.shows = "VID::CAM9 in green";
    change.want = shows_text(1, "VID::CAM9", 0xC8);
    change.peer_done = [](FakePeer &fake, size_t mark) {
        fake.mark();
        size_t at = fake.seen.find("tx 03 00 00 05 09\n", mark);
        if (at == std::string::npos)
            return false;
        return fake.count("ack\n") >= count(fake.seen.substr(0, at), "tx ") + 1;
    };
    road.steps = {polled, change};
    // Started again, the reader connects again and the display shows the router's current
    // source.
    RoadStep again = change;
    again.say.clear();
    again.peer_ms = 2 * UNIT_STATE_MS;
    again.ms = 3 * UNIT_STATE_MS;
    again.peer_done = [](FakePeer &fake, size_t mark) {
        return fake.count("rx 81 00 00 00 05", mark) >= 1;
    };
    road.after_restart = {again};
    return road;
}

// The hex of a text, as a fake prints the lines it received and sent.
std::string hex_of(const std::string &text) {
    std::string out;
    char b[4];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, " %02X", c);
        out += b;
    }
    return out;
}

// Router QZ, Quartz on serial logical port 3 (the fake's pty linked at its device path), with
// CAM7, CAM9 and MON1 on level A, eight sources named, and display STUDIO::MON1 as above.
std::vector<std::string> quartz_road_records(int, int listener_port) {
    std::vector<std::string> r = {
        "DR13"
        "00000000"
        "00000000"
        "19"
        "010"
        "010"
        "QZ\0\0"s,
        input_record("QZ", "CAM7", "007[A]"),
        input_record("QZ", "CAM9", "009[A]"),
        output_record("QZ", "MON1", "005[A]", "10"),
        "VC_SYSVAR_COMM_PARAMETER\0"
        "3,QUARTZ:MAXINP=8;\0"s,
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                              "IF(EQ(XPT(QZ::MON1),QZ::CAM7),AC(1),AC(2))XPT(QZ::MON1)"))
        r.push_back(d);
    return r;
}

ReaderRoad quartz_road() {
    ReaderRoad road;
    road.name = "QUARTZ";
    road.fake = ZEB_FAKE_QUARTZ;
    road.fake_args = {"pty", "{root}/dev/ttyXR8", "A:5=7"};
    road.records = quartz_road_records;
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    // Once the names are learnt the reader interrogates MON1 and the fake answers 7.
    RoadStep polled;
    polled.shows = "QZ::CAM7 in red";
    polled.want = shows_text(1, "QZ::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [](FakePeer &fake, size_t) {
        return fake.count("tx" + hex_of(".AA005,007\r")) >= 1;
    };
    // The router switches MON1 to 9 and says so: within 3 s the display follows.
    RoadStep change;
    change.say = "set A 5 9";
    change.shows = "QZ::CAM9 in green";
    change.want = shows_text(1, "QZ::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.peer_ms = 2 * UNIT_STATE_MS;
    again.ms = 3 * UNIT_STATE_MS;
    again.peer_done = [](FakePeer &fake, size_t mark) {
        return fake.count("rx" + hex_of(".IA5\r"), mark) >= 1;
    };
    road.after_restart = {again};
    return road;
}

// Router PB of a Pro-Bel serial row (11 System 3 GRP, 27 GSP) on serial logical port 3 (the
// fake's pty linked at its device path), with CAM7, CAM9 and MON1 tagged [1] (matrix 0, level 0
// on the wire), and display STUDIO::MON1 as above.
ReaderRoad probel_road(const std::string &name, const char *model_hex, const char *dialect) {
    ReaderRoad road;
    road.name = name;
    road.fake = ZEB_FAKE_PROBEL;
    road.fake_args = {dialect, "{root}/dev/ttyXR8", "0:4=6"};
    road.records = [model_hex](int, int listener_port) {
        std::vector<std::string> r = {
            "DR13"
            "00000000"
            "00000000"s +
                model_hex +
                "010"
                "010"
                "PB\0\0"s,
            input_record("PB", "CAM7", "007[1]"),
            input_record("PB", "CAM9", "009[1]"),
            output_record("PB", "MON1", "005[1]", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                                  "IF(EQ(XPT(PB::MON1),PB::CAM7),AC(1),AC(2))XPT(PB::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    std::string ml = strcmp(dialect, "grp") == 0 ? " 00" : "";
    // The reader interrogates MON1 (destination 4) and the fake answers source 6.
    RoadStep polled;
    polled.shows = "PB::CAM7 in red";
    polled.want = shows_text(1, "PB::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [ml](FakePeer &fake, size_t) {
        return fake.count("tx 03" + ml + " 00 04 06") >= 1;
    };
    // The router switches MON1 to source 8 and tallies it: within 3 s the display follows.
    RoadStep change;
    change.say = "set 0 4 8";
    change.shows = "PB::CAM9 in green";
    change.want = shows_text(1, "PB::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.peer_ms = 2 * UNIT_STATE_MS;
    again.ms = 3 * UNIT_STATE_MS;
    again.peer_done = [ml](FakePeer &fake, size_t mark) {
        return fake.count("rx 01" + ml + " 00 04", mark) >= 1;
    };
    road.after_restart = {again};
    return road;
}

// Router EQ of a Quartz TCP row (53 Evertz EQX, 90 Sony NS-Bus) on the fake's loopback port,
// with CAM7, CAM9 and MON1 on level A, and display STUDIO::MON1 as above.
ReaderRoad quartz_tcp_road(const std::string &name, int model) {
    ReaderRoad road;
    road.name = name;
    road.fake = ZEB_FAKE_QUARTZ;
    road.fake_args = {"tcp", "0", "A:5=7"};
    road.records = [model](int fake_port, int listener_port) {
        std::vector<std::string> r = {
            router_record("EQ", model, 0x7F000001, 0, 16, 16, ":" + std::to_string(fake_port)),
            input_record("EQ", "CAM7", "007[A]"),
            input_record("EQ", "CAM9", "009[A]"),
            output_record("EQ", "MON1", "005[A]", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                                  "IF(EQ(XPT(EQ::MON1),EQ::CAM7),AC(1),AC(2))XPT(EQ::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    // The new output is interrogated and the fake answers 7.
    RoadStep polled;
    polled.shows = "EQ::CAM7 in red";
    polled.want = shows_text(1, "EQ::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [](FakePeer &fake, size_t) {
        return fake.count("tx" + hex_of(".AA005,007\r")) >= 1;
    };
    // The router switches MON1 to 9 and says so with ".U": within 3 s the display follows.
    RoadStep change;
    change.say = "set A 5 9";
    change.shows = "EQ::CAM9 in green";
    change.want = shows_text(1, "EQ::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.peer_ms = 2 * UNIT_STATE_MS;
    again.ms = 3 * UNIT_STATE_MS;
    again.peer_done = [](FakePeer &fake, size_t mark) {
        return fake.count("rx" + hex_of(".IA5\r"), mark) >= 1;
    };
    road.after_restart = {again};
    return road;
}

// Router VX, VikinX at 127.0.0.23 (the reader always connects to port 4381, where the fake
// listens), with CAM7, CAM9 and MON1 on level 1, and display STUDIO::MON1 as above.
ReaderRoad vikinx_road() {
    ReaderRoad road;
    road.name = "VIKINX";
    road.fake = ZEB_FAKE_VIKINX;
    road.fake_args = {"127.0.0.23", "4381", "1:5=7"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {
            router_record("VX", 43, 0x7F000017, 0, 16, 16, ""),
            input_record("VX", "CAM7", "007[1]"),
            input_record("VX", "CAM9", "009[1]"),
            output_record("VX", "MON1", "005[1]", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                                  "IF(EQ(XPT(VX::MON1),VX::CAM7),AC(1),AC(2))XPT(VX::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    // After the ping and pong the level is asked for; the reply's sixth source is MON1's.
    RoadStep polled;
    polled.shows = "VX::CAM7 in red";
    polled.want = shows_text(1, "VX::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [](FakePeer &fake, size_t) {
        return fake.count("tx" + hex_of("s l1 0 0 0 0 0 7\n")) >= 1;
    };
    // The router switches MON1 to 9 and says so with an "x" line: within 3 s the display
    // follows.
    RoadStep change;
    change.say = "set 1 5 9";
    change.shows = "VX::CAM9 in green";
    change.want = shows_text(1, "VX::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.peer_ms = 2 * UNIT_STATE_MS;
    again.ms = 3 * UNIT_STATE_MS;
    again.peer_done = [](FakePeer &fake, size_t mark) {
        return fake.count("rx" + hex_of("s l1 "), mark) >= 1;
    };
    road.after_restart = {again};
    return road;
}

#ifdef ZEB_FAKE_SCORE
// Router VID on the fake S-Core server's port with CAM7, CAM9 and MON1 (the server's OUT5), and
// display STUDIO::MON1 reading MON1's source: the first poll's full read routes it from IN7.
ReaderRoad score_road() {
    ReaderRoad road;
    road.name = "EVSSCOR";
    road.fake = ZEB_FAKE_SCORE;
    road.records = [](int fake_port, int listener_port) {
        std::vector<std::string> r = {
            router_record("VID", 88, 0x7F000001, 0, 16, 16, ":" + std::to_string(fake_port)),
            input_record("VID", "CAM7", "007[1]"),
            input_record("VID", "CAM9", "009[1]"),
            output_record("VID", "MON1", "005[1]", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1", "XPT(VID::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    RoadStep read;
    read.shows = "VID::CAM7";
    read.want = shows_text(1, "VID::CAM7");
    read.ms = 2 * UNIT_STATE_MS;
    RoadStep change;
    change.say = "set OUT5 IN9";
    change.shows = "VID::CAM9";
    change.want = shows_text(1, "VID::CAM9");
    road.steps = {read, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}
#endif

#ifdef ZEB_FAKE_NV9000
// Router NV, NV9000 (or NVL, NV9000 Logical I/O) at 127.0.0.31 on the fake's port, with CAM7,
// CAM9 and MON1 (destination 5, level 1 or no level), and display STUDIO::MON1 reading MON1.
// The router changes MON1 by a notification; a Logical I/O notification is followed by a
// status query whose reply sets it.
ReaderRoad nv9000_road(bool logical) {
    ReaderRoad road;
    road.name = logical ? "NV9000L" : "NV9000";
    road.fake = ZEB_FAKE_NV9000;
    road.fake_args = {"127.0.0.31", "0", logical ? "0:5=7" : "1:5=7"};
    road.records = [logical](int fake_port, int listener_port) {
        const char *level = logical ? "" : "[1]";
        std::vector<std::string> r = {
            router_record("NV", logical ? 76 : 37, 0x7F00001F, 0, 16, 16,
                          ":" + std::to_string(fake_port)),
            input_record("NV", "CAM7", std::string("007") + level),
            input_record("NV", "CAM9", std::string("009") + level),
            output_record("NV", "MON1", std::string("005") + level, "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1", "XPT(NV::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    RoadStep read;
    read.shows = "NV::CAM7";
    read.want = shows_text(1, "NV::CAM7");
    read.ms = 2 * UNIT_STATE_MS;
    RoadStep change;
    change.say = logical ? "dset 5 9" : "set 1 5 9";
    change.shows = "NV::CAM9";
    change.want = shows_text(1, "NV::CAM9");
    change.ms = 3000;
    road.steps = {read, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}
#endif

#ifdef ZEB_FAKE_NVISION
// Router NV3512 (device id 12), NVISION on serial logical port 3 (the fake's pty linked at its
// device path), with CAM7, CAM9 and MON1 (destination 5, level 1), and display STUDIO::MON1
// reading MON1. The router's change reaches the reader in its next status-change answer.
ReaderRoad nvision_road() {
    ReaderRoad road;
    road.name = "NVISION";
    road.fake = ZEB_FAKE_NVISION;
    road.fake_args = {"pty", "{root}/dev/ttyXR8", "12", "1:5=7"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {
            "DR13"
            "00000000"
            "00000000"
            "1A"
            "010"
            "010"
            "NV3512\0\0"s,
            input_record("NV3512", "CAM7", "7[1]"),
            input_record("NV3512", "CAM9", "9[1]"),
            output_record("NV3512", "MON1", "5[1]", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1", "XPT(NV3512::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    RoadStep read;
    read.shows = "NV3512::CAM7";
    read.want = shows_text(1, "NV3512::CAM7");
    read.ms = 2 * UNIT_STATE_MS;
    RoadStep change;
    change.say = "set 1 5 9";
    change.shows = "NV3512::CAM9";
    change.want = shows_text(1, "NV3512::CAM9");
    change.ms = 3000;
    road.steps = {read, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}
#endif

// Switcher SW1, Kalypso on serial logical port 3 (the fake's pty linked at its device path),
// streaming its tables every 50 ms, and display STUDIO::OP1 reading the aux bus OP1.
ReaderRoad kalypso_road() {
    ReaderRoad road;
    road.name = "KALYPSO";
    road.fake = ZEB_FAKE_SWITCHER;
    road.fake_args = {"kalypso", "pty", "{root}/dev/ttyXR8", "50"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {"DR13"
                                      "00000000"
                                      "00000000"
                                      "17"
                                      "010"
                                      "010"
                                      "SW1\0\0"s};
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::OP1", "XPT(SW1::OP1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "SD", "SC"};
    // The aux bus OP1 takes source 7 in the switcher's next sets.
    RoadStep first;
    first.say = "set OP0 0 7";
    first.shows = "SW1::7";
    first.want = shows_text(1, "SW1::7");
    first.ms = 2 * UNIT_STATE_MS;
    // The switcher changes OP1 to source 9: within 3 s the display follows.
    RoadStep change;
    change.say = "set OP0 0 9";
    change.shows = "SW1::9";
    change.want = shows_text(1, "SW1::9");
    road.steps = {first, change};
    // Started again, the reader follows the tables it is sent and the display shows 9 again.
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}

// Switcher SWE, the Kalypso IP row reaching the fake's loopback port through the virtual COM
// bridge, and display STUDIO::AUX1 reading the aux bus OP1 by its Zodiak name.
ReaderRoad kalypsoe_road() {
    ReaderRoad road = kalypso_road();
    road.name = "KALYPSOE";
    road.fake_args = {"kalypso", "tcp", "0", "50"};
    road.records = [](int fake_port, int listener_port) {
        std::vector<std::string> r = {
            router_record("SWE", 93, 0x7F000001, 0, 16, 16, ":" + std::to_string(fake_port))};
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::AUX1", "XPT(SWE::AUX1)"))
            r.push_back(d);
        return r;
    };
    for (RoadStep *step : {&road.steps[0], &road.steps[1], &road.after_restart[0]}) {
        std::string source = step->shows.substr(5);
        step->shows = "SWE::" + source;
        step->want = shows_text(1, step->shows);
    }
    return road;
}

// Switcher KH1, Kahuna on serial logical port 3, with display STUDIO::OP1 as for the Kalypso;
// the reader learns the tables the switcher sends for 15 s before it decodes a set.
ReaderRoad kahuna_road() {
    ReaderRoad road = kalypso_road();
    road.name = "KAHUNA";
    road.fake_args = {"kahuna", "pty", "{root}/dev/ttyXR8", "50"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {"DR13"
                                      "00000000"
                                      "00000000"
                                      "27"
                                      "010"
                                      "010"
                                      "KH1\0\0"s};
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::OP1", "XPT(KH1::OP1)"))
            r.push_back(d);
        return r;
    };
    for (RoadStep *step : {&road.steps[0], &road.steps[1], &road.after_restart[0]}) {
        std::string source = step->shows.substr(5);
        step->shows = "KH1::" + source;
        step->want = shows_text(1, step->shows);
    }
    return road;
}

// Switcher KY1, Kayenne on serial logical port 3, with display STUDIO::OP1 as for the Kalypso;
// an OP table's aux sources start at its third byte.
ReaderRoad kayenne_road() {
    ReaderRoad road = kalypso_road();
    road.name = "KAYENNE";
    road.fake_args = {"kayenne", "pty", "{root}/dev/ttyXR8", "50"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {"DR13"
                                      "00000000"
                                      "00000000"
                                      "38"
                                      "010"
                                      "010"
                                      "KY1\0\0"s};
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::OP1", "XPT(KY1::OP1)"))
            r.push_back(d);
        return r;
    };
    for (RoadStep *step : {&road.steps[0], &road.steps[1], &road.after_restart[0]}) {
        std::string source = step->shows.substr(5);
        step->shows = "KY1::" + source;
        step->want = shows_text(1, step->shows);
        if (!step->say.empty())
            step->say = "set OP0 2 " + source;
    }
    return road;
}

// Switcher G4, a Model 4000-3 on serial logical port 3 sending its table every 50 ms, and
// display STUDIO::AUX5V reading aux bus 5, whose source is the table's byte 43.
ReaderRoad gvg4000_road() {
    ReaderRoad road;
    road.name = "GVG4000A";
    road.fake = ZEB_FAKE_GVG4000;
    road.fake_args = {"pty", "{root}/dev/ttyXR8", "50"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {"DR13"
                                      "00000000"
                                      "00000000"
                                      "04"
                                      "010"
                                      "010"
                                      "G4\0\0"s};
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::AUX5V", "XPT(G4::AUX5V)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "SD", "SC"};
    RoadStep first;
    first.say = "set 43 7";
    first.shows = "G4::7";
    first.want = shows_text(1, "G4::7");
    first.ms = 2 * UNIT_STATE_MS;
    RoadStep change;
    change.say = "set 43 9";
    change.shows = "G4::9";
    change.want = shows_text(1, "G4::9");
    road.steps = {first, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}

#ifdef ZEB_FAKE_KFRAME
// Switcher KF, a K-Frame on the fake's loopback port whose switcher output 1 carries logical
// source 7 (BNC 7), its output "op.1" named PGM, and display STUDIO::PGM reading it.
ReaderRoad kframe_road() {
    ReaderRoad road;
    road.name = "KFRAME";
    road.fake = ZEB_FAKE_KFRAME;
    road.fake_args = {"0", "1=7"};
    road.records = [](int fake_port, int listener_port) {
        std::vector<std::string> r = {
            router_record("KF", 69, 0x7F000001, 0, 16, 16, ":" + std::to_string(fake_port)),
            output_record("KF", "PGM", "op.1", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::PGM", "XPT(KF::PGM)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    // Authenticated, the reader asks for the maps and derives output 1 from them.
    RoadStep loaded;
    loaded.shows = "KF::7";
    loaded.want = shows_text(1, "KF::7");
    loaded.ms = loaded.peer_ms = 2 * UNIT_STATE_MS;
    loaded.peer_done = [](FakePeer &fake, size_t) {
        return fake.count("rx" + hex_of("<ETP>\n<OutputTallyMap-Request/>\n</ETP>\n")) >= 1;
    };
    // The switcher puts source 9 on output 1 and completes the set: within 3 s the display
    // follows.
    RoadStep change;
    change.say = "set 1 9";
    change.shows = "KF::9";
    change.want = shows_text(1, "KF::9");
    road.steps = {loaded, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}
#endif

#ifdef ZEB_FAKE_M2100
// Switcher MC, an M-2100 on serial logical port 3 (the fake's pty at that port's device path)
// whose program video bus selects source 3, and display STUDIO::PGM reading that bus.
ReaderRoad m2100_road() {
    ReaderRoad road;
    road.name = "GVM2100A";
    road.fake = ZEB_FAKE_M2100;
    road.fake_args = {"status", "{root}/dev/ttyXR8", "4=3"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {"DR13"
                                      "00000000"
                                      "00000000"
                                      "0d"
                                      "400"
                                      "080"
                                      "MC\0\0"s};
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::PGM", "XPT(MC::PGMVBUS)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "SD", "SC"};
    RoadStep first;
    first.shows = "MC::3";
    first.want = shows_text(1, "MC::3");
    first.ms = 2 * UNIT_STATE_MS;
    // The switcher's next frames carry source 9: within 3 s the display follows.
    RoadStep change;
    change.say = "set 4 9";
    change.shows = "MC::9";
    change.want = shows_text(1, "MC::9");
    road.steps = {first, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}

// Panel PNL, an M-2100 control panel on serial logical port 3 assigned to frame MCR1, and display
// STUDIO::SWR reading its output "SWR".
ReaderRoad m21pnl_road() {
    ReaderRoad road;
    road.name = "GVM21PNL";
    road.fake = ZEB_FAKE_M2100;
    road.fake_args = {"panel", "{root}/dev/ttyXR8", "MCR1", "1"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {"DR13"
                                      "00000000"
                                      "00000000"
                                      "0e"
                                      "010"
                                      "010"
                                      "PNL\0\0"s};
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::SWR", "XPT(PNL::SWR)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "SD", "SC"};
    RoadStep first;
    first.shows = "PNL::MCR1";
    first.want = shows_text(1, "PNL::MCR1");
    first.ms = 2 * UNIT_STATE_MS;
    // The panel is assigned to MCR2: its next answer moves the display within 3 s.
    RoadStep change;
    change.say = "set MCR2 1";
    change.shows = "PNL::MCR2";
    change.want = shows_text(1, "PNL::MCR2");
    road.steps = {first, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}
#endif

// Router NE, VD6464 on serial logical port 3 (the fake's pty linked at its device path), with
// CAM7, CAM9 and MON1 on audio level 1, and display STUDIO::MON1 as above.
ReaderRoad vd6464_road() {
    ReaderRoad road;
    road.name = "VD6464";
    road.fake = ZEB_FAKE_VD6464;
    road.fake_args = {"{root}/dev/ttyXR8", "A1:5=7"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {
            "DR13"
            "00000000"
            "00000000"
            "24"
            "010"
            "010"
            "NE\0\0"s,
            input_record("NE", "CAM7", "007[A1]"),
            input_record("NE", "CAM9", "009[A1]"),
            output_record("NE", "MON1", "005[A1]", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                                  "IF(EQ(XPT(NE::MON1),NE::CAM7),AC(1),AC(2))XPT(NE::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    // The reader asks for level 1 and the fake answers destination 5 with source 7.
    RoadStep polled;
    polled.shows = "NE::CAM7 in red";
    polled.want = shows_text(1, "NE::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [](FakePeer &fake, size_t) { return fake.count("tx 90 04 06") >= 1; };
    // The router switches MON1 to 9 and sends the crosspoint: within 3 s the display follows.
    RoadStep change;
    change.say = "set A1 5 9";
    change.shows = "NE::CAM9 in green";
    change.want = shows_text(1, "NE::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.peer_ms = 2 * UNIT_STATE_MS;
    again.ms = 3 * UNIT_STATE_MS;
    again.peer_done = [](FakePeer &fake, size_t mark) { return fake.count("rx C0 00", mark) >= 1; };
    road.after_restart = {again};
    return road;
}

// Router NX, Stage Tec Nexus on serial logical port 3 at 38400 baud (the fake's pty linked at
// its device path, its node list every second), every node read (bitmap 0), with CAM7, CAM9 and
// MON1 as Nexus numbers 5, 9 and 12, and display STUDIO::MON1 as above.
ReaderRoad nexus_road() {
    ReaderRoad road;
    road.name = "NEXUS";
    road.fake = ZEB_FAKE_NEXUS;
    road.fake_args = {"{root}/dev/ttyXR8", "1:12=5", "1000"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {
            "DR13"
            "00000000"
            "00000000"
            "26"
            "010"
            "010"
            "NX\0"
            "38400/8/n/1\0"s,
            input_record("NX", "CAM7", "005"),
            input_record("NX", "CAM9", "009"),
            output_record("NX", "MON1", "012", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                                  "IF(EQ(XPT(NX::MON1),NX::CAM7),AC(1),AC(2))XPT(NX::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    // After the node list the reader asks node 1 and the fake answers output 12 with input 5.
    RoadStep polled;
    polled.shows = "NX::CAM7 in red";
    polled.want = shows_text(1, "NX::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [](FakePeer &fake, size_t) {
        return fake.count("tx 00 28 02 01 00 05 00 0C") >= 1;
    };
    // The router switches MON1 to 9 and reports it: within 3 s the display follows.
    RoadStep change;
    change.say = "set 12 9";
    change.shows = "NX::CAM9 in green";
    change.want = shows_text(1, "NX::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.peer_ms = 2 * UNIT_STATE_MS;
    again.ms = 3 * UNIT_STATE_MS;
    again.peer_done = [](FakePeer &fake, size_t mark) {
        return fake.count("rx 00 32 01 01", mark) >= 1;
    };
    road.after_restart = {again};
    return road;
}

#if defined(ZEB_FAKE_VIDEOHUB) && defined(ZEB_FAKE_SYMPHONY)
// On one start of the unit: router VID of a Videohub (row 68) on the fake's port, router SYM of
// a Symphony (row 54) at 127.0.0.54 and router EM of the Ember+ row (89) at 127.0.0.89:9000,
// each with CAM7, CAM9 and MON1 under the names its protocol uses, and displays STUDIO::MON1 to
// MON3 at indexes 1 to 3 as above. The fakes route MON1 from CAM7, then switch it to CAM9
// unasked; nothing routes EM's MON1 (green, never CAM7). symphony: the Symphony's fake.
ReaderRoad named_routers_road(FakePeer &symphony) {
    ReaderRoad road;
    road.name = "BMVHE, EVTZSYM and EMBERP";
    road.fake = ZEB_FAKE_VIDEOHUB;
    road.fake_args = {"0", "127.0.0.1", "4=6"};
    road.records = [](int fake_port, int listener_port) {
        std::vector<std::string> r = {
            router_record("VID", 68, 0x7F000001, 0, 16, 16, ":" + std::to_string(fake_port)),
            input_record("VID", "CAM7", "007[1]"),
            input_record("VID", "CAM9", "009[1]"),
            output_record("VID", "MON1", "005[1]", "10"),
            router_record("SYM", 54, 0x7F000036, 0, 16, 16, ""),
            input_record("SYM", "CAM7", "CAM7"),
            input_record("SYM", "CAM9", "CAM9"),
            output_record("SYM", "MON1", "MON1", "10"),
            router_record("EM", 89, 0x7F000059, 0, 16, 16, ":9000"),
            input_record("EM", "CAM7", "007[1]"),
            output_record("EM", "MON1", "005[1]", "10"),
        };
        int index = 1;
        for (const char *router : {"VID", "SYM", "EM"}) {
            std::string x = std::string("XPT(") + router + "::MON1)";
            for (const std::string &d :
                 tsl5_display_records(listener_port, index, "STUDIO::MON" + std::to_string(index),
                                      "IF(EQ(" + x + "," + router + "::CAM7),AC(1),AC(2))" + x))
                r.push_back(d);
            index++;
        }
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    const std::string asked = "VIDEO OUTPUT ROUTING:\n\n";
    RoadStep hub;
    hub.shows = "VID::CAM7 in red";
    hub.want = shows_text(1, "VID::CAM7", 0xC4);
    hub.ms = hub.peer_ms = 2 * UNIT_STATE_MS;
    hub.peer_done = [asked](FakePeer &fake, size_t) {
        return fake.count("rx" + hex_of(asked)) >= 1;
    };
    RoadStep sym;
    sym.shows = "SYM::CAM7 in red";
    sym.want = shows_text(2, "SYM::CAM7", 0xC4);
    sym.ms = 2 * UNIT_STATE_MS;
    RoadStep ember;
    ember.shows = "EM::MON1 without a source, in green";
    ember.want = [](const Tsl5Message &m) { return m.index == 3 && m.control == 0xC8; };
    ember.ms = 2 * UNIT_STATE_MS;
    RoadStep hub_change;
    hub_change.say = "set 4 8";
    hub_change.shows = "VID::CAM9 in green";
    hub_change.want = shows_text(1, "VID::CAM9", 0xC8);
    RoadStep sym_change;
    sym_change.shows = "SYM::CAM9 in green";
    sym_change.want = shows_text(2, "SYM::CAM9", 0xC8);
    // The line is for the Symphony's fake, not the road's.
    sym_change.peer_done = [&symphony](FakePeer &, size_t) {
        symphony.say("set MON1 CAM9");
        return true;
    };
    road.steps = {hub, sym, ember, hub_change, sym_change};
    RoadStep hub_again = hub_change, sym_again = sym_change;
    hub_again.say.clear();
    hub_again.ms = 3 * UNIT_STATE_MS;
    hub_again.peer_ms = 2 * UNIT_STATE_MS;
    hub_again.peer_done = [asked](FakePeer &fake, size_t mark) {
        return fake.count("rx" + hex_of(asked), mark) >= 1;
    };
    sym_again.peer_done = nullptr;
    sym_again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {hub_again, sym_again, ember};
    return road;
}
#endif

#if defined(ZEB_FAKE_ENCORE) && defined(ZEB_FAKE_SMS7NDX)
// Router P1 of an Encore row (33 on serial logical port 3, 34 over TCP to the fake at
// 127.0.0.34:12345) with CAM7, CAM9 and MON1 of the default area, and display STUDIO::MON1 as
// above. The router's change comes as an "NY DS" notification.
ReaderRoad encore_road(bool tcp) {
    ReaderRoad road;
    road.name = tcp ? "ENCOREE" : "ENCOREA";
    road.fake = ZEB_FAKE_ENCORE;
    road.fake_args = {tcp ? "tcp" : "pty", tcp ? "127.0.0.34" : "{root}/dev/ttyXR8", ":MON1=:CAM7"};
    road.records = [tcp](int, int listener_port) {
        std::vector<std::string> r = {
            tcp ? router_record("P1", 0x22, 0x7F000022, 0, 16, 16, ":12345")
                : "DR13"
                  "00000000"
                  "00000000"
                  "21"
                  "010"
                  "010"
                  "P1\0\0"s,
            input_record("P1", "CAM7", "CAM7"),
            input_record("P1", "CAM9", "CAM9"),
            output_record("P1", "MON1", "MON1", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                                  "IF(EQ(XPT(P1::MON1),P1::CAM7),AC(1),AC(2))XPT(P1::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    // The session subscribes to MON1 and queries it: the fake answers CAM7.
    RoadStep polled;
    polled.shows = "P1::CAM7 in red";
    polled.want = shows_text(1, "P1::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [](FakePeer &fake, size_t) {
        return fake.count("rx" + hex_of("SB\tDS\t:MON1")) >= 1;
    };
    // The router switches MON1 to CAM9 and notifies: within 3 s the display follows.
    RoadStep change;
    change.say = "set :MON1 :CAM9";
    change.shows = "P1::CAM9 in green";
    change.want = shows_text(1, "P1::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}

// Router R7, Indexed Native on serial logical port 3, with CAM7 (017[1]), CAM9 (019[1]) and
// MON1 (005[1]), and display STUDIO::MON1 as above. The router's change shows in the next
// answer to the reader's poll.
ReaderRoad sms7ndx_road() {
    ReaderRoad road;
    road.name = "SMS7NDXA";
    road.fake = ZEB_FAKE_SMS7NDX;
    road.fake_args = {"pty", "{root}/dev/ttyXR8", "0004=0010/00000001"};
    road.records = [](int, int listener_port) {
        std::vector<std::string> r = {
            "DR13"
            "00000000"
            "00000000"
            "3D"
            "010"
            "010"
            "R7\0\0"s,
            input_record("R7", "CAM7", "017[1]"),
            input_record("R7", "CAM9", "019[1]"),
            output_record("R7", "MON1", "005[1]", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                                  "IF(EQ(XPT(R7::MON1),R7::CAM7),AC(1),AC(2))XPT(R7::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    RoadStep polled;
    polled.shows = "R7::CAM7 in red";
    polled.want = shows_text(1, "R7::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [](FakePeer &fake, size_t) {
        return fake.count("rx" + hex_of("BK\tD\t")) >= 1;
    };
    RoadStep change;
    change.say = "set 0004 0012 00000001";
    change.shows = "R7::CAM9 in green";
    change.want = shows_text(1, "R7::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}
#endif

#ifdef ZEB_FAKE_LEITCH
// Router <name> of a serial row (8 Leitch, 3 Horizon) on logical port <lport> (the fake's pty
// linked at its device path), with CAM7, CAM9 and MON1, and display STUDIO::MON1 as above.
std::vector<std::string> serial_router_records(const std::string &name, const char *lport,
                                               const char *model, const std::string &cam7,
                                               const std::string &cam9, const std::string &mon1,
                                               int listener_port) {
    std::vector<std::string> r = {
        std::string("DR1") + lport + "00000000" + "00000000" + model + "010" + "010" + name + '\0' +
            '\0',
        input_record(name, "CAM7", cam7),
        input_record(name, "CAM9", cam9),
        output_record(name, "MON1", mon1, "10"),
    };
    std::string x = "XPT(" + name + "::MON1)";
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                              "IF(EQ(" + x + "," + name + "::CAM7),AC(1),AC(2))" + x))
        r.push_back(d);
    return r;
}

// A road whose fake answers the next poll with the new source after "set": shown within 3 s.
ReaderRoad polled_road(const std::string &name, const std::string &router, const char *fake,
                       std::vector<std::string> args, const std::string &answer,
                       const std::string &set, const std::string &poll) {
    ReaderRoad road;
    road.name = name;
    road.fake = fake;
    road.fake_args = std::move(args);
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    RoadStep polled;
    polled.shows = router + "::CAM7 in red";
    polled.want = shows_text(1, router + "::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [answer](FakePeer &peer, size_t) {
        return peer.count("tx" + hex_of(answer)) >= 1;
    };
    RoadStep change;
    change.say = set;
    change.shows = router + "::CAM9 in green";
    change.want = shows_text(1, router + "::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.peer_ms = 2 * UNIT_STATE_MS;
    again.ms = 3 * UNIT_STATE_MS;
    again.peer_done = [poll](FakePeer &peer, size_t mark) {
        return peer.count("rx" + hex_of(poll), mark) >= 1;
    };
    road.after_restart = {again};
    return road;
}

ReaderRoad leitch_road() {
    ReaderRoad road =
        polled_road("LEITCH32", "LT", ZEB_FAKE_LEITCH, {"pty", "{root}/dev/ttyXR8", "1:5=7"},
                    "S:05,7\r\n>", "set 1 5 9", "@ X?05\r");
    road.records = [](int, int listener_port) {
        return serial_router_records("LT", "3", "08", "007[1]", "009[1]", "005[1]", listener_port);
    };
    return road;
}

ReaderRoad horizon_road() {
    ReaderRoad road =
        polled_road("HORIZONA", "HZ", ZEB_FAKE_HORIZON, {"pty", "{root}/dev/ttyXR7", "5=VTR7"},
                    "\n5 : VTR7\r\n>", "set 5 VTR9", "DIN 5,,VIDEO\r");
    road.records = [](int, int listener_port) {
        return serial_router_records("HZ", "4", "03", "VTR7[VIDEO]", "VTR9[VIDEO]", "5 [VIDEO]",
                                     listener_port);
    };
    return road;
}

// Router <name> of a TCP row on the fake's loopback port ("DR" format ":main:backup").
std::vector<std::string> tcp_router_records(const std::string &name, int model, int fake_port,
                                            const std::string &cam7, const std::string &cam9,
                                            const std::string &mon1, int listener_port) {
    std::string port = std::to_string(fake_port);
    std::vector<std::string> r = {
        router_record(name, model, 0x7F000001, 0, 16, 16, ":" + port + ":" + port),
        input_record(name, "CAM7", cam7),
        input_record(name, "CAM9", cam9),
        output_record(name, "MON1", mon1, "10"),
    };
    std::string x = "XPT(" + name + "::MON1)";
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                              "IF(EQ(" + x + "," + name + "::CAM7),AC(1),AC(2))" + x))
        r.push_back(d);
    return r;
}

ReaderRoad harrisip_road() {
    ReaderRoad road = polled_road("HARRISIP", "HI", ZEB_FAKE_LEITCH, {"tcp", "0", "1:5=7"},
                                  "S:05,7\r\n>", "set 1 5 9", "@ X^05\r");
    road.records = [](int fake_port, int listener_port) {
        return tcp_router_records("HI", 48, fake_port, "007[1]", "009[1]", "005[1]", listener_port);
    };
    return road;
}

// The LRC router reports the change unasked ("~XPOINT!").
ReaderRoad hlrce_road() {
    ReaderRoad road = polled_road("HLRCE", "HL", ZEB_FAKE_HLRC, {"0", "5=7"},
                                  "~XPOINT%D#{5};S#{7}\\", "set 5 9", "~XPOINT?D#{5}\\");
    road.records = [](int fake_port, int listener_port) {
        return tcp_router_records("HL", 59, fake_port, "007", "009", "005", listener_port);
    };
    return road;
}
#endif

} // namespace

TEST(RoadE2e, RouterCrosspointsReachATsl5DisplayAndComeBackAfterARestart) {
    drive_road(swp08_road());
}

TEST(RoadE2e, QuartzSerialRouterReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(quartz_road());
}

TEST(RoadE2e, QuartzTcpRoutersReachATsl5DisplayAndComeBackAfterARestart) {
    for (auto [name, model] : {std::pair{"QUARTZE", 53}, std::pair{"NSBUS", 90}}) {
        SCOPED_TRACE(name);
        drive_road(quartz_tcp_road(name, model));
    }
}

TEST(RoadE2e, ProbelSerialRoutersReachATsl5DisplayAndComeBackAfterARestart) {
    for (auto [name, model, dialect] :
         {std::tuple{"PROBSYS3", "0B", "grp"}, std::tuple{"PRBLGSP", "1B", "gsp"}}) {
        SCOPED_TRACE(name);
        drive_road(probel_road(name, model, dialect));
    }
}

TEST(RoadE2e, VikinxRouterReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(vikinx_road());
}

#ifdef ZEB_FAKE_SCORE
TEST(RoadE2e, ScoreRouterReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(score_road());
}
#endif

#ifdef ZEB_FAKE_NV9000
TEST(RoadE2e, Nv9000RoutersReachATsl5DisplayAndComeBackAfterARestart) {
    for (bool logical : {false, true}) {
        SCOPED_TRACE(logical ? "NV9000L" : "NV9000");
        drive_road(nv9000_road(logical));
    }
}
#endif

#ifdef ZEB_FAKE_NVISION
TEST(RoadE2e, NvisionSerialRouterReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(nvision_road());
}
#endif

TEST(RoadE2e, KalypsoSwitcherReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(kalypso_road());
}

// The serial Kalypso's record comes while nothing is linked at its port's device (an adapter
// not plugged in yet): the unit warns once, naming the switcher and the device, and reads the
// switcher once its line is linked there, with no record sent again.
TEST(RoadE2e, KalypsoSwitcherSetUpBeforeItsSerialLineIsReadOnceTheLineComes) {
    ReaderRoad road = kalypso_road();
    Unit unit;
    std::string device = unit.root + "/dev/ttyXR8";
    FakePeer fake(ZEB_FAKE_SWITCHER, {"kalypso", "pty", unit.root + "/late/ttyXR8", "50"},
                  unit.root + "/fake.txt");
    ASSERT_TRUE(fake.ready()) << fake.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    fake.say("set OP0 0 7");
    ASSERT_TRUE(ConsoleClient().send(road.records(0, listener.port())));
    std::string warning = "Router SW1: serial device " + device + " missing";
    ASSERT_TRUE(unit.wait_for(warning, 1, UNIT_STATE_MS)) << unit.output();
    std::filesystem::create_directories(unit.root + "/dev");
    std::filesystem::create_symlink(fake.pty, device);
    RoadStep read = road.steps[0];
    read.say.clear();
    run_road_steps({read}, &fake, listener, unit);
    std::filesystem::remove(device);
    std::string out = unit.output();
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("Setup fail"), std::string::npos) << out;
    EXPECT_EQ(faults(out), 0u) << out;
}

TEST(RoadE2e, KalypsoIpSwitcherReachesATsl5DisplayThroughTheVirtualComBridge) {
    // The bridge script the unit starts for the virtual COM port.
    std::string path =
        std::string(ZEB_TEST_SOURCE_DIR) + "/../scripts:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    drive_road(kalypsoe_road());
}

TEST(RoadE2e, KahunaSwitcherReachesATsl5DisplayAfterItsLearningWindowAndAfterARestart) {
    drive_road(kahuna_road());
}

TEST(RoadE2e, KayenneSwitcherReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(kayenne_road());
}

TEST(RoadE2e, Gvg4000SwitcherReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(gvg4000_road());
}

#ifdef ZEB_FAKE_KFRAME
TEST(RoadE2e, KframeSwitcherReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(kframe_road());
}
#endif

#ifdef ZEB_FAKE_M2100
TEST(RoadE2e, M2100SwitcherAndPanelReachATsl5DisplayAndComeBackAfterARestart) {
    drive_road(m2100_road());
    drive_road(m21pnl_road());
}
#endif

TEST(RoadE2e, Vd6464RouterReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(vd6464_road());
}

TEST(RoadE2e, NexusRouterReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(nexus_road());
}

#if defined(ZEB_FAKE_VIDEOHUB) && defined(ZEB_FAKE_SYMPHONY)
// The Symphony's fake on its fixed port 23; nothing may connect to the Ember+ row's address.
TEST(RoadE2e, VideohubSymphonyAndEmberRoutersReachTsl5DisplaysAndComeBackAfterARestart) {
    char dir[] = "/tmp/zeb_symphony_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/fake.txt";
    {
        FakePeer symphony(ZEB_FAKE_SYMPHONY, {"127.0.0.54", "127.0.0.55", "MON1=CAM7"}, log);
        ASSERT_TRUE(symphony.ready()) << symphony.seen;
        int ember = listen_on("127.0.0.89", 9000);
        ASSERT_GE(ember, 0);
        drive_road(named_routers_road(symphony));
        EXPECT_GE(symphony.count("rx" + hex_of("DI() { dst = \"MON1\" }")), 2u);
        EXPECT_LT(accept_within(ember, 0), 0) << "the Ember+ row was connected to";
        close(ember);
    }
    unlink(log.c_str());
    rmdir(dir);
}
#endif

#if defined(ZEB_FAKE_ENCORE) && defined(ZEB_FAKE_SMS7NDX)
// The TCP row's fake listens on 12345 of an address of its own.
TEST(RoadE2e, EncoreRoutersReachATsl5DisplayAndComeBackAfterARestart) {
    for (bool tcp : {false, true})
        drive_road(encore_road(tcp));
}

TEST(RoadE2e, IndexedNativeRouterReachesATsl5DisplayAndComesBackAfterARestart) {
    drive_road(sms7ndx_road());
}
#endif

#ifdef ZEB_FAKE_LEITCH
TEST(RoadE2e, LeitchHorizonHarrisAndLrcRoutersReachATsl5DisplayAndComeBackAfterARestart) {
    for (ReaderRoad road : {leitch_road(), horizon_road(), harrisip_road(), hlrce_road()}) {
        SCOPED_TRACE(road.name);
        drive_road(road);
    }
}
#endif

#ifdef ZEB_FAKE_PESA
// A road of the PESA, Sierra, PERC2000 and Utah readers: router PS of row model (a serial row
// on logical port 3, the fake's pty linked at its device path; a TCP row at address, or at the
// fake's port when format_port), with CAM7, CAM9 and MON1 under the reader's names, and display
// STUDIO::MON1 as above. The fake answers MON1 with source 7 and then switches it to 9 on "set",
// reported its own way; the display follows within 3 s once the reader polls (the serial PESA
// and Sierra readers wait 10 s once before their first request).
ReaderRoad pesa_family_road(const std::string &name, const char *fake, int model, DWORD address,
                            const std::vector<std::string> &fake_args, const char *out,
                            const char *in7, const char *in9, bool format_port,
                            const std::string &polled_hex) {
    ReaderRoad road;
    road.name = name;
    road.fake = fake;
    road.fake_args = fake_args;
    road.records = [=](int fake_port, int listener_port) {
        char serial[40];
        snprintf(serial, sizeof serial, "DR13%08x%08x%02x%03x%03x", 0u, 0u, model, 16, 16);
        std::vector<std::string> r = {
            address ? router_record("PS", model, address, 0, 16, 16,
                                    format_port ? ":" + std::to_string(fake_port) : "")
                    : serial + "PS\0\0"s,
            input_record("PS", "CAM7", in7),
            input_record("PS", "CAM9", in9),
            output_record("PS", "MON1", out, "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                                  "IF(EQ(XPT(PS::MON1),PS::CAM7),AC(1),AC(2))XPT(PS::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    RoadStep polled;
    polled.shows = "PS::CAM7 in red";
    polled.want = shows_text(1, "PS::CAM7", 0xC4);
    polled.ms = polled.peer_ms = 2 * UNIT_STATE_MS;
    polled.peer_done = [polled_hex](FakePeer &fake, size_t) {
        return fake.count("tx " + polled_hex) >= 1;
    };
    RoadStep change;
    change.say = "set 1 5 9";
    change.shows = "PS::CAM9 in green";
    change.want = shows_text(1, "PS::CAM9", 0xC8);
    road.steps = {polled, change};
    RoadStep again = change;
    again.say.clear();
    again.ms = 3 * UNIT_STATE_MS;
    road.after_restart = {again};
    return road;
}

// The serial PESA and Sierra readers wait 10 s once at every start and the PERC2000 readers
// listen for 5 s of quiet before their link check, so these roads are long; they run beside the
// others.
TEST(RoadE2e, PesaLynxRouterReachesATsl5Display) {
    ReaderRoad road =
        pesa_family_road("PESALYNX", ZEB_FAKE_PESA, 7, 0, {"pty", "{root}/dev/ttyXR8", "1:5=7"},
                         "005[1]", "007[1]", "009[1]", false, hex_of("005X007000").substr(1));
    drive_road(road);
}

TEST(RoadE2e, SierraRouterReachesATsl5Display) {
    ReaderRoad road =
        pesa_family_road("SIERRAA", ZEB_FAKE_SIERRA, 73, 0, {"pty", "{root}/dev/ttyXR8", "1:5=7"},
                         "005[1]", "007[1]", "009[1]", false, hex_of("** V5,7,0 !!").substr(1));
    drive_road(road);
}

TEST(RoadE2e, UtahSerialRouterReachesATsl5Display) {
    // The fake's status line for MON1: STX, the level characters of level 1, 007, 005, CR.
    ReaderRoad road =
        pesa_family_road("UTAHA", ZEB_FAKE_UTAH, 10, 0, {"pty", "{root}/dev/ttyXR8", "1:5=7"},
                         "005[1]", "007[1]", "009[1]", false, "02 41 40 30 30 37 30 30 35 0D");
    drive_road(road);
}

TEST(RoadE2e, Perc2000RoutersReachATsl5Display) {
    for (bool numeric : {false, true}) {
        ReaderRoad road =
            numeric ? pesa_family_road("PESANE", ZEB_FAKE_PERC2000, 67, 0x7F000043,
                                       {"tcp", "127.0.0.67", "12000", "1:5=7"}, "005[1]", "007[1]",
                                       "009[1]", false, hex_of("\x01P1N,0,R,UD2,(5,,7").substr(1))
                    : pesa_family_road("PESAE", ZEB_FAKE_PERC2000, 41, 0x7F000029,
                                       {"tcp", "127.0.0.41", "12000", "1:5=7"}, "OUT5[1]", "IN7[1]",
                                       "IN9[1]", false, hex_of("\x01P1N,0,R,UDO,(OUT5").substr(1));
        drive_road(road);
    }
}

TEST(RoadE2e, Rcp3RouterReachesATsl5Display) {
    // The fake's status block for MON1 begins 12 17.
    ReaderRoad road =
        pesa_family_road("UTAHE", ZEB_FAKE_RCP3, 60, 0x7F000001, {"tcp", "127.0.0.1", "0", "1:5=7"},
                         "005[1]", "007[1]", "009[1]", true, "12 17");
    drive_road(road);
}
#endif

// A router deleted (its "DR" with no inputs and no outputs) and made again with its "DR", "RI"
// and "RO" records gets its names back: the display follows the router again, through a change
// at the router, without a restart of the unit.
TEST(RoadE2e, ARouterDeletedAndMadeAgainHasItsNamesAndIsFollowed) {
    Unit unit;
    FakePeer fake(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/fake.txt");
    ASSERT_TRUE(fake.ready()) << fake.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    std::vector<std::string> records = swp08_road_records(fake.port, listener.port());
    ASSERT_TRUE(ConsoleClient().send(records));
    ASSERT_TRUE(listener.shows(shows_text(1, "VID::CAM7"), 2 * UNIT_STATE_MS))
        << listener.last << "\n"
        << unit.output();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::string deleted = swp08_router_record("VID", fake.port);
        deleted.replace(deleted.find("010010"), 6, "000000");
        ASSERT_TRUE(ConsoleClient().send({deleted}));
        ASSERT_TRUE(listener.shows(
            [](const Tsl5Message &m) { return m.index == 1 && m.text.empty(); }, UNIT_STATE_MS))
            << listener.last;
        // The router, its inputs and its output again, as a client sends them.
        ASSERT_TRUE(ConsoleClient().send({records[0], records[1], records[2], records[3]}));
        const std::string source = round == 0 ? "9" : "7";
        fake.say("set 5 " + source);
        EXPECT_TRUE(listener.shows(shows_text(1, "VID::CAM" + source), 2 * UNIT_STATE_MS))
            << listener.last << "\n"
            << unit.output();
    }
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// Displays that arrive before the router they read, as a restore or a transfer may send them: a
// crosspoint (1), an input's secondary name without its level (2) and an output's traced source
// (3). Once the router, its inputs and its output come, each display shows what it reads and
// follows a change at the router; and again once the router is deleted and made again under them.
TEST(RoadE2e, DisplaysMadeBeforeTheirRouterFollowItOnceItComes) {
    Unit unit;
    FakePeer fake(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/fake.txt");
    ASSERT_TRUE(fake.ready()) << fake.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    const std::vector<std::string> router = {
        swp08_router_record("VID", fake.port), input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"), output_record("VID", "MON1", "005[0]", "10")};
    std::vector<std::string> displays;
    const char *expressions[] = {"XPT(VID::MON1)", "S(VID::CAM9,1)", "SRC(VID::MON1,0)"};
    for (int i = 0; i < 3; i++)
        for (const std::string &d : tsl5_display_records(
                 listener.port(), i + 1, "STUDIO::D" + std::to_string(i + 1), expressions[i]))
            displays.push_back(d);
    ASSERT_TRUE(ConsoleClient().send(displays));
    ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, UNIT_STATE_MS)) << unit.output();
    std::string deleted = router[0];
    deleted.replace(deleted.find("010010"), 6, "000000");
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        if (round == 1) {
            ASSERT_TRUE(ConsoleClient().send({deleted}));
            ASSERT_TRUE(listener.shows(
                [](const Tsl5Message &m) { return m.index == 1 && m.text.empty(); }, UNIT_STATE_MS))
                << listener.last;
        }
        ASSERT_TRUE(ConsoleClient().send(router));
        // Each display, in any order.
        bool shown[4] = {true, false, false, false};
        const std::string source = round == 0 ? "VID::CAM7" : "VID::CAM9";
        EXPECT_TRUE(listener.shows(
            [&](const Tsl5Message &m) {
                if (m.index == 1 && m.text == source)
                    shown[1] = true;
                if (m.index == 2 && m.text == "009")
                    shown[2] = true;
                if (m.index == 3 && m.text == source)
                    shown[3] = true;
                return shown[1] && shown[2] && shown[3];
            },
            2 * UNIT_STATE_MS))
            << shown[1] << shown[2] << shown[3] << " last: " << listener.last << "\n"
            << unit.output();
        const std::string next = round == 0 ? "9" : "7";
        fake.say("set 5 " + next);
        bool followed[4] = {true, false, true, false};
        EXPECT_TRUE(listener.shows(
            [&](const Tsl5Message &m) {
                if (m.text == "VID::CAM" + next && (m.index == 1 || m.index == 3))
                    followed[m.index] = true;
                return followed[1] && followed[3];
            },
            2 * UNIT_STATE_MS))
            << followed[1] << followed[3] << " last: " << listener.last << "\n"
            << unit.output();
    }
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// Names that come after the router has made its entries: the router runs and reports input 7 on
// its output, which displays named by both its names before the output's record came. The input
// and output records then name those very entries: the displays show the input's primary name, a
// display made afterwards under the output's primary name reads the same output, all follow a
// change, and the records are stored.
TEST(RoadE2e, RecordsAfterTheRouterNameTheEntriesItFills) {
    Unit unit;
    FakePeer fake(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/fake.txt");
    ASSERT_TRUE(fake.ready()) << fake.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    std::vector<std::string> first =
        tsl5_display_records(listener.port(), 1, "STUDIO::D1", "XPT(VID::005[0])");
    for (const std::string &d :
         tsl5_display_records(listener.port(), 3, "STUDIO::D3", "XPT(VID::MON1)"))
        first.push_back(d);
    first.push_back(swp08_router_record("VID", fake.port));
    ASSERT_TRUE(ConsoleClient().send(first));
    ASSERT_TRUE(listener.shows(shows_text(1, "VID::007[0]"), 2 * UNIT_STATE_MS))
        << listener.last << "\n"
        << unit.output();
    std::vector<std::string> names = {output_record("VID", "MON1", "005[0]", "10"),
                                      input_record("VID", "CAM7", "007[0]"),
                                      input_record("VID", "CAM9", "009[0]")};
    for (const std::string &d :
         tsl5_display_records(listener.port(), 2, "STUDIO::D2", "XPT(VID::MON1)"))
        names.push_back(d);
    ASSERT_TRUE(ConsoleClient().send(names));
    for (const std::string source : {"VID::CAM7", "VID::CAM9"}) {
        SCOPED_TRACE(source);
        if (source == "VID::CAM9")
            fake.say("set 5 9");
        bool shown[4] = {true, false, false, false};
        EXPECT_TRUE(listener.shows(
            [&](const Tsl5Message &m) {
                if (m.index >= 1 && m.index <= 3 && m.text == source)
                    shown[m.index] = true;
                return shown[1] && shown[2] && shown[3];
            },
            2 * UNIT_STATE_MS))
            << shown[1] << shown[2] << shown[3] << " last: " << listener.last << "\n"
            << unit.output();
    }
    const std::string outputs = cfgtool("dump '" + unit.record_path("RO.CFG") + "' RO");
    EXPECT_NE(outputs.find("text=VID\\0MON1\\0005[0]\\010"), std::string::npos) << outputs;
    const std::string inputs = cfgtool("dump '" + unit.record_path("RI.CFG") + "' RI");
    EXPECT_NE(inputs.find("text=VID\\0CAM7\\0007[0]\\0"), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("text=VID\\0CAM9\\0009[0]\\0"), std::string::npos) << inputs;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
