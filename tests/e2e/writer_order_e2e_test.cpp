// Every writer family on one start of the real binary, its records in any order and among other
// drivers' churn. A row per writer: its fake devices (tests/peers/), the records of its port
// devices (networked units, chassis, walls, modules) and of its displays, each display reading
// the road's router output VID::MON1, and what each fake prints when the display shows a source.
//
// The records go out in reverse order: the displays and their texts first, then the devices they
// sit on, then the router they read. Every display must show its source, and follow a crosspoint
// change. Then the rows are churned in two halves: one half's records are sent again
// unchanged, their displays deleted and made again, their devices deleted and made again under
// the displays, all of them deleted and made again (devices after displays), while the router
// changes and the other half must follow each change; then the halves swap. At the end every
// display, remade or not, shows the last source, and no record has made a software-level report.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "e2e/tmv_documents.h"

using namespace zeb_test;

namespace {

#ifndef ZEB_FAKE_KOQNET
// The fake networked unit is built and named by tests/CMakeLists.txt.
#define ZEB_FAKE_KOQNET ""
#endif

// One SD record: interface and port digits, address, type character, name, the two characters
// after the name (the extended type's number for "/"). Its deletion is the same with size 0.
struct Sd {
    std::string where; // "10" a network device of this unit, "13" its serial port 3
    std::string address;
    std::string type;
    std::string name;
    std::string extended = "00";
    std::string size = "10";

    std::string record(bool removed = false) const {
        return "SD" + where + address + '\0' + type + "00" + (removed ? "00" : size) + name + '\0' +
               extended;
    }
    std::string text(const std::string &expression) const {
        return "SC" + where + address + '\0' + expression + '\0' + "FFFFFFFF";
    }
};

struct PeerSpec {
    std::string binary;
    std::vector<std::string> args; // "{root}" stands for the unit's root
};

struct Peers {
    std::vector<std::unique_ptr<FakePeer>> all;
    FakePeer &operator[](size_t i) const { return *all[i]; }
};

struct WriterRow {
    std::string name;
    std::vector<PeerSpec> peers;
    // The port devices and the displays, given the fakes (their ports).
    std::function<std::vector<Sd>(const Peers &)> devices, displays;
    std::string expression = "XPT(VID::MON1)";
    // What fake i prints when the row's display shows source ("VID::CAM7"); empty when fake i
    // shows nothing of it.
    std::function<std::string(size_t i, const std::string &source)> shows;
};

// text in lower-case hexadecimal, without spaces, as the logging host prints what it takes.
std::string lower_hex(const std::string &text) {
    std::string s;
    char b[4];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// "7F0000hh:PPPP": a device's address prefix of 127.0.0.host at port.
std::string at(int host, int port) {
    char prefix[20];
    snprintf(prefix, sizeof prefix, "7F0000%02X:%04X", host, port);
    return prefix;
}

const std::string PY = ZEB_PYTHON;
const std::string PEERS = ZEB_TEST_SOURCE_DIR "/peers/";

std::vector<WriterRow> writer_rows() {
    std::vector<WriterRow> rows;
    auto none = [](const Peers &) { return std::vector<Sd>{}; };

    // The maker's display units, first serial family: a three-colour unit on port 3.
    rows.push_back({"serial unit",
                    {{ZEB_FAKE_KOQUNIT, {"pty", "{root}/dev/ttyXR8"}}},
                    none,
                    [](const Peers &) {
                        return std::vector<Sd>{{"13", "1234561", "1", "UMD1"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) { return " {0F}" + s + "|{0F} |"; }});
    // The second serial family on port 4.
    rows.push_back({"second serial family",
                    {{ZEB_FAKE_KOQUNIT, {"pty", "{root}/dev/ttyXR7"}}},
                    none,
                    [](const Peers &) {
                        return std::vector<Sd>{{"14", "123456A1", "I", "UMD2"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) { return " {170C}" + s + "||||\n"; }});
    // Networked units CR1-12 and CR1-13 on one fake, and their port's frame.
    rows.push_back({"networked units",
                    {{ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}},
                     {ZEB_FAKE_KOQNET, {"tcp", "127.0.0.2", "{port0}"}}},
                    [](const Peers &p) {
                        return std::vector<Sd>{{"10", "06011", "N", at(1, p[0].port) + "CR1-12"},
                                               {"10", "06021", "N", at(2, p[0].port) + "CR1-13"}};
                    },
                    [](const Peers &) {
                        return std::vector<Sd>{{"10", "00071", "O", "CR1::PGM0007"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) { return "{1S}" + s + "{0S}\n"; }});
    // A multiviewer window over TCP (the window carries its endpoint).
    rows.push_back(
        {"multiviewer windows",
         {{ZEB_FAKE_KOQNET, {"tcp", "127.0.0.3", "0"}}},
         none,
         [](const Peers &p) {
             return std::vector<Sd>{{"10", "10011", "Q", at(3, p[0].port) + "MV1::UMD1"}};
         },
         "XPT(VID::MON1)",
         [](size_t, const std::string &s) { return "{1S}" + s + "{0S}\n"; }});
    // Avitek label display on port 5.
    rows.push_back({"Avitek",
                    {{PY, {PEERS + "fake_avitek.py", "pty", "{root}/dev/ttyXR6"}}},
                    none,
                    [](const Peers &) {
                        return std::vector<Sd>{{"15", "1231", "P", "AVTK1"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) { return "rx ZX 011203 \"" + s + "\" 3\n"; }});
    // Avenue channel 1/1/1 on port 6.
    rows.push_back({"Avenue",
                    {{PY, {PEERS + "fake_avenue.py", "pty", "{root}/dev/ttyXR5", "1:1"}}},
                    none,
                    [](const Peers &) {
                        return std::vector<Sd>{{"16", "111", "9", "1/1/1", "00", "20"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) { return "rx text 1 1 1 " + s + "\n"; }});
    // A TDC display on port 9, a line of text ended by CR LF, read by a fake that prints every
    // CR-ended line.
    rows.push_back({"TDC",
                    {{PY, {PEERS + "fake_avitek.py", "pty", "{root}/dev/ttyXR2"}}},
                    none,
                    [](const Peers &) {
                        return std::vector<Sd>{{"19", "0051", "/", "D90051", "26"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) { return s + "\n"; }});
    // Kaleido serial window W1 on port 7.
    rows.push_back({"Kaleido serial",
                    {{PY, {PEERS + "fake_kaleido_serial.py", "pty", "{root}/dev/ttyXR4"}}},
                    none,
                    [](const Peers &) {
                        return std::vector<Sd>{{"17", "111", "7", "W1", "00", "20"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) { return "rx SXW1 \"" + s + "\" \n"; }});
    // Zandar window 5 on port 8, its colour by letter: "RED" is the class of its second letter,
    // E, whose Zandar code is 0x77.
    rows.push_back({"Zandar",
                    {{PY, {PEERS + "fake_zandar.py", "pty", "{root}/dev/ttyXR3"}}},
                    none,
                    [](const Peers &) {
                        return std::vector<Sd>{{"18", "111", "6", "5", "00", "20"}};
                    },
                    "XPT(VID::MON1)AC(RED)",
                    [](size_t, const std::string &s) {
                        std::string t = s;
                        t.erase(std::remove(t.begin(), t.end(), ':'), t.end());
                        return "rx PIP_TXT_SET 5 " + t + " 0x77 ";
                    }});
    // Kaleido XML: an Alto module and its UMD.
    rows.push_back({"Alto",
                    {{PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.11"}}},
                    [](const Peers &) {
                        return std::vector<Sd>{{"10", "02011", "J", "7F00000BStudio"}};
                    },
                    [](const Peers &) {
                        return std::vector<Sd>{{"10", "02071", "K", "Studio::Cam 1"}};
                    },
                    "XPT(VID::MON1)AC(2)",
                    [](size_t, const std::string &s) {
                        return "rx <setKDynamicText>set address=\"1\" text=\"" + s + "\"";
                    }});
    // Kaleido XML: a KMX node of two screens and its UMD.
    rows.push_back({"KMX",
                    {{PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.12"}},
                     {PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.13"}}},
                    [](const Peers &) {
                        return std::vector<Sd>{{"10", "03011", "/", "7F00000CKMX1-1", "36"},
                                               {"10", "03021", "/", "7F00000DKMX1-2", "36"}};
                    },
                    [](const Peers &) {
                        return std::vector<Sd>{{"10", "03071", "/", "KMX1::CAM3", "37"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) {
                        return "rx <setKDynamicText>set address=\"3\" text=\"" + s + "\"";
                    }});
    // A Barco wall with two modules, and a source on the first.
    rows.push_back(
        {"Barco",
         {{PY, {PEERS + "fake_barco.py", "127.0.0.21", "MOD1=127.0.0.22", "MOD2=127.0.0.23"}}},
         [](const Peers &) {
             return std::vector<Sd>{{"10", "04011", "G", "7F000015WALL1"}};
         },
         [](const Peers &) {
             return std::vector<Sd>{{"10", "04071", "H", "WALL1::MOD1"}};
         },
         "XPT(VID::MON1)AC(2)",
         [](size_t, const std::string &s) {
             return "rx 127.0.0.22 setsourcename MOD1.1=" + s + " ";
         }});
    // An XUN-16 chassis at 127.0.0.30 (its fixed port 10001: the unit's remote terminal holds
    // only 127.0.0.1's) and a frame on it.
    rows.push_back({"XUN-16",
                    {{PY, {PEERS + "fake_xun16.py", "127.0.0.30"}}},
                    [](const Peers &) {
                        return std::vector<Sd>{{"10", "05011", "C", "7F00001EMV1"}};
                    },
                    [](const Peers &) {
                        return std::vector<Sd>{{"10", "05071", "D", "MV1::7"}};
                    },
                    "XPT(VID::MON1)AC(2)",
                    [](size_t, const std::string &s) {
                        return "|parameter.message|perm=0 value=" + s + "|";
                    }});
    // TMV layout control: monitor 1's layout named after the source.
    rows.push_back({"TMV",
                    {{PY, {PEERS + "fake_tmv.py", "127.0.0.5", "{tmv}"}}},
                    none,
                    [](const Peers &p) {
                        const std::string port = std::to_string(p[0].port);
                        return std::vector<Sd>{{"10", "127.0.0.5:" + port + ",11", "/",
                                                at(5, p[0].port) + "TMVCTRL~::M1", "31"}};
                    },
                    "\"MONITOR1=\"XPT(VID::MON1)",
                    [](size_t, const std::string &s) {
                        return spaced_hex("ActiveLayout=" + s.substr(s.size() - 1));
                    }});
    // TSL 5.0 over UDP.
    rows.push_back({"TSL 5.0",
                    {{PY, {PEERS + "fake_tsl5_display.py", "127.0.0.1"}}},
                    none,
                    [](const Peers &p) {
                        return std::vector<Sd>{{"10",
                                                "127.0.0.1:" + std::to_string(p[0].port) + ",51",
                                                "/", "STUDIO::MON5", "33"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) { return "text " + s + "\n"; }});
    // The For-A output, over TCP to a listener that prints what it takes: the packet holds the
    // text in its 64 positions.
    rows.push_back(
        {"For-A output",
         {{PY, {PEERS + "log_host.py", "127.0.0.7", "0"}}},
         none,
         [](const Peers &p) {
             return std::vector<Sd>{{"10", "08011", "/", at(7, p[0].port) + "CAM1", "24"}};
         },
         "XPT(VID::MON1)",
         [](size_t, const std::string &s) { return lower_hex(s + "  "); }});
    // A tally logger on a logging host: the line of a change ends with the source.
    rows.push_back({"tally logger",
                    {{PY, {PEERS + "log_host.py", "127.0.0.6", "0"}}},
                    none,
                    [](const Peers &p) {
                        return std::vector<Sd>{{"10",
                                                "127.0.0.6:" + std::to_string(p[0].port) + ",71",
                                                "/", at(6, p[0].port) + "LOGP::MON1", "30"}};
                    },
                    "XPT(VID::MON1)",
                    [](size_t, const std::string &s) { return lower_hex(s + "\r\n"); }});
    return rows;
}

// The rows' fakes and records on one unit.
class WriterOrderE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!*ZEB_FAKE_KOQNET)
            GTEST_SKIP() << "no fake networked display unit built";
        rows = writer_rows();
        router = std::make_unique<FakePeer>(ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7"},
                                            unit.root + "/router.txt");
        ASSERT_TRUE(router->ready()) << router->seen;
        peers.resize(rows.size());
        for (size_t r = 0; r < rows.size(); r++) {
            for (size_t i = 0; i < rows[r].peers.size(); i++) {
                std::vector<std::string> args;
                for (std::string a : rows[r].peers[i].args) {
                    if (a == "{tmv}") {
                        for (const std::string &d : tmv_documents(unit.root))
                            args.push_back(d);
                        continue;
                    }
                    if (size_t p = a.find("{root}"); p != std::string::npos)
                        a.replace(p, 6, unit.root);
                    if (a == "{port0}")
                        a = std::to_string(peers[r][0].port);
                    args.push_back(a);
                }
                char log[64];
                snprintf(log, sizeof log, "/row%02zu_%zu.txt", r, i);
                peers[r].all.push_back(
                    std::make_unique<FakePeer>(rows[r].peers[i].binary, args, unit.root + log));
                ASSERT_TRUE(peers[r][i].ready()) << rows[r].name << ": " << peers[r][i].seen;
            }
        }
    }

    std::vector<std::string> router_records() const {
        return {swp08_router_record("VID", router->port), input_record("VID", "CAM7", "007[0]"),
                input_record("VID", "CAM8", "008[0]"), input_record("VID", "CAM9", "009[0]"),
                output_record("VID", "MON1", "005[0]", "10")};
    }
    // The row's displays and their texts.
    std::vector<std::string> display_records(size_t r, bool removed = false) const {
        std::vector<std::string> out;
        for (const Sd &d : rows[r].displays(peers[r])) {
            out.push_back(d.record(removed));
            if (!removed)
                out.push_back(d.text(rows[r].expression));
        }
        return out;
    }
    std::vector<std::string> device_records(size_t r, bool removed = false) const {
        std::vector<std::string> out;
        for (const Sd &d : rows[r].devices(peers[r]))
            out.push_back(d.record(removed));
        return out;
    }

    // Marks of every fake, to look at what they print from here on.
    std::vector<std::vector<size_t>> marks() {
        std::vector<std::vector<size_t>> m(rows.size());
        for (size_t r = 0; r < rows.size(); r++)
            for (auto &p : peers[r].all)
                m[r].push_back(p->mark());
        return m;
    }
    // Whether every fake of row r that shows the display printed it showing source since its
    // mark, waiting until the deadline.
    bool row_shows(size_t r, const std::string &source, const std::vector<size_t> &from,
                   std::chrono::steady_clock::time_point until) {
        for (size_t i = 0; i < peers[r].all.size(); i++) {
            const std::string what = rows[r].shows(i, source);
            if (what.empty())
                continue;
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now())
                                            .count());
            if (!peers[r][i].wait_for(what, 1, std::max(left, 0), from[i]))
                return false;
        }
        return true;
    }
    // Every row of which shows source since the marks, within ms for all of them together.
    void expect_shown(const std::vector<size_t> &which, const std::string &source,
                      const std::vector<std::vector<size_t>> &from, int ms,
                      const std::string &when) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (size_t r : which) {
            EXPECT_TRUE(row_shows(r, source, from[r], until))
                << rows[r].name << " does not show " << source << " " << when << "\n"
                << seen_of(r, from[r]);
        }
    }
    std::string seen_of(size_t r, const std::vector<size_t> &from) {
        std::string s;
        for (size_t i = 0; i < peers[r].all.size(); i++) {
            FakePeer &p = peers[r][i];
            p.mark();
            size_t at = std::min(from[i], p.seen.size());
            size_t start = p.seen.size() - at > 3000 ? p.seen.size() - 3000 : at;
            s += "--- fake " + std::to_string(i) + ":\n" + p.seen.substr(start) + "\n";
        }
        return s;
    }
    std::vector<size_t> all_rows() const {
        std::vector<size_t> v(rows.size());
        for (size_t r = 0; r < rows.size(); r++)
            v[r] = r;
        return v;
    }
    // The router's output 5 on input n; the source the displays then show.
    std::string route(int input) {
        router->say("set 5 " + std::to_string(input));
        return "VID::CAM" + std::to_string(input);
    }
    // Software-level reports of the unit after the first from characters of its output: each
    // is a fault, outside input never makes one.
    std::vector<std::string> software_reports(size_t from) const {
        std::vector<std::string> found;
        std::string out = unit.output();
        for (size_t at = out.find("SOFTWARE", from); at != std::string::npos;
             at = out.find("SOFTWARE", at + 1)) {
            size_t start = out.rfind('\n', at);
            size_t end = out.find('\n', at);
            found.push_back(
                out.substr(start == std::string::npos ? 0 : start + 1,
                           end == std::string::npos ? std::string::npos : end - start - 1));
        }
        return found;
    }

    Unit unit;
    std::unique_ptr<FakePeer> router;
    std::vector<WriterRow> rows;
    std::vector<Peers> peers;
};

std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

TEST_F(WriterOrderE2e, DisplaysBeforeDevicesAndAmongOtherDriversChurn) {
    // Bursts of records are heavy configuration traffic, which pauses the multiviewer windows
    // for 10 s by design: the churn's batches stay below the threshold, so that each change
    // is seen.
    unit.start({"console2_comm_busy_threshold=100000"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";

    // Reverse order: every display and its text, then every device, then the router they read.
    std::vector<std::string> records = {"VC_SYSVAR_KALEIDO_PARAMETER" + std::string(1, '\0') +
                                        "DeviceWaitTime=1000;" + std::string(1, '\0')};
    for (size_t r = 0; r < rows.size(); r++)
        for (const std::string &d : display_records(r))
            records.push_back(d);
    for (size_t r = 0; r < rows.size(); r++)
        for (const std::string &d : device_records(r))
            records.push_back(d);
    for (const std::string &d : router_records())
        records.push_back(d);
    std::vector<std::vector<size_t>> from = marks();
    // What the unit reports from here on comes of the records and the devices' answers.
    const size_t output_mark = unit.output().size();
    ASSERT_TRUE(ConsoleClient().send(records));
    expect_shown(all_rows(), "VID::CAM7", from, 75000, "after its records came in reverse order");
    ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, 20000)) << unit.output();
    from = marks();
    std::string source = route(8);
    expect_shown(all_rows(), source, from, 5000, "after a crosspoint change");
    if (HasFailure())
        return;

    // Churn: one half's records sent again, deleted and made again while the other half follows
    // the router; then the other way round.
    std::vector<size_t> halves[2];
    for (size_t r = 0; r < rows.size(); r++)
        halves[r % 2].push_back(r);
    int input = 8;
    for (int h = 0; h < 2; h++) {
        const std::vector<size_t> &churned = halves[h], &driven = halves[1 - h];
        for (int round = 0; round < 5; round++) {
            std::vector<std::string> batch;
            for (size_t r : churned) {
                std::vector<std::string> part;
                if (round == 0 || round == 4) { // sent again, unchanged
                    part = device_records(r);
                    for (const std::string &d : display_records(r))
                        part.push_back(d);
                } else if (round == 1) { // the displays deleted and made again
                    part = display_records(r, true);
                    for (const std::string &d : display_records(r))
                        part.push_back(d);
                } else if (round == 2) { // the devices deleted and made again under the displays
                    part = device_records(r, true);
                    for (const std::string &d : device_records(r))
                        part.push_back(d);
                } else { // everything deleted, made again displays first
                    part = display_records(r, true);
                    for (const std::string &d : device_records(r, true))
                        part.push_back(d);
                    for (const std::string &d : display_records(r))
                        part.push_back(d);
                    for (const std::string &d : device_records(r))
                        part.push_back(d);
                }
                batch.insert(batch.end(), part.begin(), part.end());
            }
            ASSERT_TRUE(ConsoleClient().send(batch));
            from = marks();
            input = input == 9 ? 7 : input + 1;
            source = route(input);
            expect_shown(driven, source, from, 5000,
                         "while other drivers' records churn (round " + std::to_string(round) +
                             ")");
        }
        // Made again, each display of the churned half is bound and sent like a new one.
        expect_shown(churned, source, from, 75000, "once its records were made again");
        if (HasFailure())
            break;
    }
    // The last change: every display, made again or not, shows it.
    from = marks();
    input = input == 9 ? 7 : input + 1;
    source = route(input);
    expect_shown(all_rows(), source, from, 5000, "after the churn");

    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    EXPECT_EQ(joined(software_reports(output_mark)), "") << unit.output();
}

} // namespace
