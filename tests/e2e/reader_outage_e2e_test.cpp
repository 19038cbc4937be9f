// Every reader comes back: the readers of the real binary, every road of the matrix on one start
// per scenario, each road's far end (tests/e2e/far_end.h) taken away in one of the ways a device
// goes away, and a change made at the device meanwhile that it answers when asked but never
// pushes on its own. After the far end is back each road's display must show the change within
// its row's bound, with no fatal, software or sanitizer report and no flood of warnings; the
// time from the return to the display's packet is printed. The rows come from the device-model
// table: every row a reader registers is a road here or listed with why it is not, so a reader
// added without either fails the row check.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "comm/devmodel.h"
#include "e2e/display_board.h"
#include "e2e/far_end.h"
#include "e2e/reader_road.h"
#include "readers/bind.h"
#include "readers/calrec/calrec_console.h"
#include "readers/calrec/calrec_swp08.h"
#include "readers/evertz/quartze.h"
#include "readers/probel/swp08e.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// ---- The rows ----

// One road of the matrix: a fake device reached through a far end the test can take away, the
// router record of the row, one output read by a display, and how to route a source to it.
struct OutageRow {
    WORD model;
    std::string router; // the router's name, unique in the matrix
    std::string fake;   // the fake's program; empty when it is not built
    std::vector<std::string> fake_args;
    DWORD fake_address = LOOPBACK;  // where the fake listens (its port from its first line)
    DWORD relay_address = LOOPBACK; // where the unit reaches the far end
    int relay_port = 0;             // 0: any free one
    // A serial row's logical port: the far end's line is linked at that port's device path,
    // and "{line}" in the fake's arguments is where the fake links its own.
    int serial_port = 0;
    // The router's records (DR, RI, RO) given the far end's port; with made false the router
    // is deleted (its DR with no inputs and no outputs).
    std::function<std::vector<std::string>(const OutageRow &, int port, bool made)> records;
    std::string output;                    // the output the display reads
    std::function<std::string(int)> route; // the fake's line that routes source s to it
    std::function<std::string(int)> shows; // what the display then shows
    int bound_ms;                          // from the far end's return to the display
    // The byte a frame of its protocol starts with, for the junk scenario (0: not in it), and
    // the fake's line that routes source s and sends the change unasked (none: route does).
    char frame_start = 0;
    std::function<std::string(int)> push = nullptr;
    std::string bound_rule; // what sets the bound
    // The reader's receive ring, a frame's length, and one write of that many bytes of the
    // device's frames, the last of them the change to source s (none: no burst).
    size_t ring_bytes = 0, frame_bytes = 0;
    std::function<std::string(int s, size_t bytes)> burst = nullptr;
    // The fake's line that takes source s into its state, sends nothing and is printed back,
    // said before the burst: a device that sends a burst ending on s answers s when asked after
    // it (none: the fake is not told, for a reader that does not ask).
    std::function<std::string(int)> hold = nullptr;
    // Whether the reader asks the fake again by itself (a poll, a refresh), so that an answer
    // from the fake's state before the hold may still be on its way to the unit; false: it asks
    // only after a reconnection or a silence, which the burst itself ends.
    bool asks_by_itself = true;
    // The scenarios the road is left out of, each with the fault found there that keeps it out.
    std::map<std::string, std::string> left_out = {};
    // The display's expression; empty: the crosspoint of the output.
    std::string expression = {};
    // Added to the bound where the router is made again: a reader that learns every source's
    // name before it asks for a crosspoint (one request after the reply to the one before)
    // takes as long as that many round trips, which a loaded machine stretches.
    int made_again_ms = 0;
};

// The records of a router of one output MON1 on level (the long names' bracket) with CAM7
// and CAM9, reached at address:port.
std::vector<std::string> mon1_router(const OutageRow &row, DWORD address, const std::string &format,
                                     const std::string &level, bool made) {
    if (!made)
        return {router_record(row.router, row.model, address, 0, 0, 0, format)};
    return {router_record(row.router, row.model, address, 0, 16, 16, format),
            input_record(row.router, "CAM7", "007" + level),
            input_record(row.router, "CAM9", "009" + level),
            output_record(row.router, "MON1", "005" + level, "10")};
}

std::function<std::vector<std::string>(const OutageRow &, int, bool)>
mon1_records(const std::string &level) {
    return [level](const OutageRow &row, int port, bool made) {
        return mon1_router(row, row.relay_address, ":" + std::to_string(port), level, made);
    };
}

// The records of a router at the row's relay address and a fixed port (format), its CAM7, CAM9
// and MON1 of the long names s7, s9 and m1.
std::function<std::vector<std::string>(const OutageRow &, int, bool)>
relay_mon1(const std::string &format, const std::string &s7, const std::string &s9,
           const std::string &m1) {
    return [=](const OutageRow &row, int, bool made) {
        if (!made)
            return mon1_router(row, row.relay_address, format, "", false);
        return std::vector<std::string>{
            router_record(row.router, row.model, row.relay_address, 0, 16, 16, format),
            input_record(row.router, "CAM7", s7), input_record(row.router, "CAM9", s9),
            output_record(row.router, "MON1", m1, "10")};
    };
}

// The records of a router of model model_hex on serial logical port row.serial_port (the
// device address given in hex, its input and output counts, its line when not the reader's
// own), its outputs and inputs after it.
std::vector<std::string> serial_router(const OutageRow &row, const std::string &model_hex,
                                       const std::string &address, bool made,
                                       std::vector<std::string> names,
                                       const std::string &counts = "010010",
                                       const std::string &format = "") {
    std::string dr = "DR1" + std::string(1, "0123456789ABCDEF"[row.serial_port]) + address +
                     "00000000" + model_hex + (made ? counts : "000000") + row.router + "\0"s +
                     format + "\0"s;
    if (!made)
        return {dr};
    names.insert(names.begin(), dr);
    return names;
}

// The serial records of a router with CAM7, CAM9 and MON1 of the long names s7, s9 and m1.
std::function<std::vector<std::string>(const OutageRow &, int, bool)>
serial_mon1(const std::string &model_hex, const std::string &s7, const std::string &s9,
            const std::string &m1, const std::string &address = "00000000") {
    return [=](const OutageRow &row, int, bool made) {
        return serial_router(row, model_hex, address, made,
                             {input_record(row.router, "CAM7", s7),
                              input_record(row.router, "CAM9", s9),
                              output_record(row.router, "MON1", m1, "10")});
    };
}

std::function<std::string(int)> cam_of(const std::string &router) {
    return [router](int s) { return router + "::CAM" + std::to_string(s); };
}

// A fake the build did not make stands empty: its rows are left out.
#ifndef ZEB_FAKE_CALREC
#define ZEB_FAKE_CALREC ""
#endif
#ifndef ZEB_FAKE_DATATEK
#define ZEB_FAKE_DATATEK ""
#endif
#ifndef ZEB_FAKE_HLRC
#define ZEB_FAKE_HLRC ""
#endif
#ifndef ZEB_FAKE_HORIZON
#define ZEB_FAKE_HORIZON ""
#endif
#ifndef ZEB_FAKE_KFRAME
#define ZEB_FAKE_KFRAME ""
#endif
#ifndef ZEB_FAKE_LEITCH
#define ZEB_FAKE_LEITCH ""
#endif
#ifndef ZEB_FAKE_NV9000
#define ZEB_FAKE_NV9000 ""
#endif
#ifndef ZEB_FAKE_RCP3
#define ZEB_FAKE_RCP3 ""
#endif
#ifndef ZEB_FAKE_ENCORE
#define ZEB_FAKE_ENCORE ""
#endif
#ifndef ZEB_FAKE_UTAH
#define ZEB_FAKE_UTAH ""
#endif
#ifndef ZEB_FAKE_SIERRA
#define ZEB_FAKE_SIERRA ""
#endif
#ifndef ZEB_FAKE_SMS7NDX
#define ZEB_FAKE_SMS7NDX ""
#endif
#ifndef ZEB_FAKE_NVISION
#define ZEB_FAKE_NVISION ""
#endif
#ifndef ZEB_FAKE_PERC2000
#define ZEB_FAKE_PERC2000 ""
#endif
#ifndef ZEB_FAKE_PESA
#define ZEB_FAKE_PESA ""
#endif
#ifndef ZEB_FAKE_PROBEL
#define ZEB_FAKE_PROBEL ""
#endif
#ifndef ZEB_FAKE_QUARTZ
#define ZEB_FAKE_QUARTZ ""
#endif
#ifndef ZEB_FAKE_SCORE
#define ZEB_FAKE_SCORE ""
#endif
#ifndef ZEB_FAKE_SWITCHER
#define ZEB_FAKE_SWITCHER ""
#endif
#ifndef ZEB_FAKE_SWP08
#define ZEB_FAKE_SWP08 ""
#endif
#ifndef ZEB_FAKE_VIDEOHUB
#define ZEB_FAKE_VIDEOHUB ""
#endif
#ifndef ZEB_FAKE_VIKINX
#define ZEB_FAKE_VIKINX ""
#endif
#ifndef ZEB_FAKE_EOS2000
#define ZEB_FAKE_EOS2000 ""
#endif
#ifndef ZEB_FAKE_NEXUS
#define ZEB_FAKE_NEXUS ""
#endif
#ifndef ZEB_FAKE_GVG4000
#define ZEB_FAKE_GVG4000 ""
#endif
#ifndef ZEB_FAKE_M2100
#define ZEB_FAKE_M2100 ""
#endif
#ifndef ZEB_FAKE_BCS
#define ZEB_FAKE_BCS ""
#endif
#ifndef ZEB_FAKE_FEED
#define ZEB_FAKE_FEED ""
#endif
#ifndef ZEB_FAKE_VD6464
#define ZEB_FAKE_VD6464 ""
#endif
#ifndef ZEB_FAKE_SYMPHONY
#define ZEB_FAKE_SYMPHONY ""
#endif
#ifndef ZEB_FAKE_BPIX
#define ZEB_FAKE_BPIX ""
#endif
#ifndef ZEB_MPK_MASTER
#define ZEB_MPK_MASTER ""
#endif
#ifndef ZEB_ALARM_MASTER
#define ZEB_ALARM_MASTER ""
#endif
#ifndef ZEB_COAX_MASTER
#define ZEB_COAX_MASTER ""
#endif

// A Calrec console's FaderLevel frame of fader 3 (channel 2).
std::string calrec_level(int level) {
    std::string f = {
        static_cast<char>(0xF1),        6, 0, 0, 0, 0, 2, static_cast<char>(level >> 8),
        static_cast<char>(level & 0xFF)};
    BYTE sum = 0;
    for (size_t i = 3; i < f.size(); i++)
        sum = static_cast<BYTE>(sum + static_cast<BYTE>(f[i]));
    return f + static_cast<char>(-sum);
}

// Bytes of fader 3's frames at a level shown by no road, ACK bytes to make up the
// length, and last the frame of source s's level.
std::string calrec_burst(int s, size_t bytes) {
    std::string last = calrec_level(s * 100 + 50), other = calrec_level(123);
    std::string out;
    while (out.size() + other.size() + last.size() <= bytes)
        out += other;
    out += std::string(bytes - out.size() - last.size(), '\x04');
    return out + last;
}

// One write of bytes bytes: frames other (a source no road shows) while they fit, fillers
// (bytes the reader takes between frames and drops) to make up the length, and last the frame
// last.
std::string burst_of(const std::string &other, const std::string &filler, const std::string &last,
                     size_t bytes) {
    std::string out;
    while (out.size() + other.size() + last.size() <= bytes)
        out += other;
    while ((bytes - out.size() - last.size()) % filler.size() != 0 && !out.empty())
        out.resize(out.size() - other.size());
    while (out.size() + last.size() < bytes)
        out += filler;
    return out + last;
}

// An SW-P-08 connected message of destination 5 from source s: DLE STX, the message, its
// count and checksum (DLE doubled in all of them), DLE ETX.
std::string swp08_connected(int s) {
    std::string data = {0x04, 0, 0, 5, static_cast<char>(s & 0x7F)};
    BYTE sum = static_cast<BYTE>(data.size());
    for (char c : data)
        sum = static_cast<BYTE>(sum + static_cast<BYTE>(c));
    data += static_cast<char>(data.size());
    data += static_cast<char>(-sum);
    std::string out = "\x10\x02";
    for (char c : data) {
        out += c;
        if (c == 0x10)
            out += c;
    }
    return out + "\x10\x03";
}

// A Quartz update of level A's destination 5 to source s.
std::string quartz_update(int s) {
    char text[16];
    snprintf(text, sizeof text, ".UA005,%03d\r", s);
    return text;
}

// The TSL switcher fake's lines that put source s's display address (s - 1) on with control
// on and the other's off with control off, in one write repeated every 200 ms, as a switcher
// repeats its whole state; head is the frame's command ("tsl31 ", "tsl5 ").
std::function<std::string(int)> repeated_tsl(const std::string &head, const std::string &on,
                                             const std::string &off) {
    return [head, on, off](int s) {
        return "hold\n" + head + std::to_string(s - 1) + on + "\n" + head +
               std::to_string(s == 7 ? 8 : 6) + off + "\nsend\nevery 200";
    };
}

// The TCP rows the matrix drives.
std::vector<OutageRow> tcp_rows() {
    std::vector<OutageRow> rows;
    auto dest_src = [](const std::string &head) {
        return [head](int s) { return head + std::to_string(s); };
    };
    rows.push_back(
        {.model = RM_SWP08E,
         .router = "SWP",
         .fake = ZEB_FAKE_SWP08,
         .fake_args = {"0", "5=7"},
         .records = mon1_records("[0]"),
         .output = "MON1",
         .route = dest_src("set 5 "),
         .shows = cam_of("SWP"),
         .bound_ms = 15000,
         .frame_start = 0x10,
         .bound_rule = "a reconnection and the crosspoint poll",
         .ring_bytes = SWP08E_RING_SIZE,
         .frame_bytes = swp08_connected(7).size(),
         // Between frames a DLE ACK is taken and dropped.
         .burst =
             [](int s, size_t bytes) {
                 return burst_of(swp08_connected(123), "\x10\x06", swp08_connected(s), bytes);
             },
         // The reader polls the output (every 40 ms in its start-up period): a fake that kept
         // its source from before the burst would answer it back over the burst's last frame.
         .hold = dest_src("hold 5 ")});
    rows.push_back({.model = RM_QUARTZE,
                    .router = "EQX",
                    .fake = ZEB_FAKE_QUARTZ,
                    .fake_args = {"tcp", "0", "A:5=7"},
                    .records = mon1_records("[A]"),
                    .output = "MON1",
                    .route = dest_src("set A 5 "),
                    .shows = cam_of("EQX"),
                    .bound_ms = 15000,
                    .frame_start = '.',
                    .bound_rule = "a reconnection and the output's interrogation",
                    .ring_bytes = QUARTZE_RXBUFLEN,
                    .frame_bytes = quartz_update(7).size(),
                    // An empty line between updates is taken and dropped.
                    .burst =
                        [](int s, size_t bytes) {
                            return burst_of(quartz_update(123), "\r", quartz_update(s), bytes);
                        },
                    // The reader's cyclic refresh asks the output again: a fake that kept its
                    // source from before the burst would answer it back over the burst's last
                    // update.
                    .hold = dest_src("hold A 5 ")});
    rows.push_back({.model = RM_NSBUS,
                    .router = "NSB",
                    .fake = ZEB_FAKE_QUARTZ,
                    .fake_args = {"tcp", "0", "A:5=7"},
                    .records = mon1_records("[A]"),
                    .output = "MON1",
                    .route = dest_src("set A 5 "),
                    .shows = cam_of("NSB"),
                    .bound_ms = 15000,
                    .frame_start = '.',
                    .bound_rule = "a reconnection and the output's interrogation",
                    .ring_bytes = QUARTZE_RXBUFLEN,
                    .frame_bytes = quartz_update(7).size(),
                    // An empty line between updates is taken and dropped.
                    .burst =
                        [](int s, size_t bytes) {
                            return burst_of(quartz_update(123), "\r", quartz_update(s), bytes);
                        },
                    // The reader's cyclic refresh asks the output again: a fake that kept its
                    // source from before the burst would answer it back over the burst's last
                    // update.
                    .hold = dest_src("hold A 5 ")});
    // The reader always connects to port 4381: the far end takes it on an address of its own.
    rows.push_back(
        {.model = RM_VIKINX,
         .router = "VX",
         .fake = ZEB_FAKE_VIKINX,
         .fake_args = {"127.0.0.23", "4381", "1:5=7"},
         .fake_address = 0x7F000017,
         .relay_address = 0x7F000018,
         .relay_port = 4381,
         .records = [](const OutageRow &row, int,
                       bool made) { return mon1_router(row, row.relay_address, "", "[1]", made); },
         .output = "MON1",
         .route = dest_src("set 1 5 "),
         .shows = cam_of("VX"),
         .bound_ms = 15000,
         .bound_rule = "a reconnection, the ping and the level's read"});
    rows.push_back({.model = RM_EVS_SCORE,
                    .router = "VID",
                    .fake = ZEB_FAKE_SCORE,
                    .fake_args = {},
                    .records = mon1_records("[1]"),
                    .output = "MON1",
                    .route = [](int s) { return "set OUT5 IN" + std::to_string(s); },
                    .shows = cam_of("VID"),
                    .bound_ms = 15000,
                    .bound_rule = "the next poll's full read"});
    rows.push_back(
        {.model = RM_KFRAME,
         .router = "KF",
         .fake = ZEB_FAKE_KFRAME,
         .fake_args = {"0", "1=7"},
         .records =
             [](const OutageRow &row, int port, bool made) {
                 std::string format = ":" + std::to_string(port);
                 if (!made)
                     return std::vector<std::string>{
                         router_record(row.router, row.model, row.relay_address, 0, 0, 0, format)};
                 return std::vector<std::string>{
                     router_record(row.router, row.model, row.relay_address, 0, 16, 16, format),
                     output_record(row.router, "PGM", "op.1", "10")};
             },
         .output = "PGM",
         .route = dest_src("set 1 "),
         .shows = [](int s) { return "KF::" + std::to_string(s); },
         .bound_ms = 20000,
         .frame_start = '<',
         .bound_rule = "a reconnection, the log-in and the maps' read"});
    rows.push_back({.model = RM_BMVHE,
                    .router = "VH",
                    .fake = ZEB_FAKE_VIDEOHUB,
                    .fake_args = {"0", "127.0.0.1", "4=6"},
                    .records = mon1_records("[1]"),
                    .output = "MON1",
                    // The fake counts from 0: source 7 is its input 6.
                    .route = [](int s) { return "set 4 " + std::to_string(s - 1); },
                    .shows = cam_of("VH"),
                    .bound_ms = 15000,
                    .bound_rule = "a reconnection and the routing block sent on it"});
    // Fader 3 (channel 2) at level 7 or 9 hundred and fifty.
    rows.push_back(
        {.model = RM_CALRECE,
         .router = "CAL",
         .fake = ZEB_FAKE_CALREC,
         .fake_args = {"tcp", "127.0.0.1", "0"},
         .records =
             [](const OutageRow &row, int port, bool made) {
                 std::string format = ":" + std::to_string(port);
                 if (!made)
                     return std::vector<std::string>{
                         router_record(row.router, row.model, row.relay_address, 0, 0, 0, format)};
                 return std::vector<std::string>{
                     router_record(row.router, row.model, row.relay_address, 0, 16, 16, format),
                     output_record(row.router, "FL3", "FaderLevel:3", "20")};
             },
         .output = "FL3",
         .route = [](int s) { return "keep 0 2 " + std::to_string(s * 100 + 50); },
         .shows = [](int s) { return "CAL::" + std::to_string(s * 100 + 50); },
         .bound_ms = 15000,
         .frame_start = static_cast<char>(0xF1),
         .push = [](int s) { return "set 0 2 " + std::to_string(s * 100 + 50); },
         .bound_rule = "a reconnection, or 5 s of silence and an answer, and the registered "
                       "outputs asked again",
         .ring_bytes = CALRECE_RXBUFLEN,
         .frame_bytes = 10,
         .burst = calrec_burst,
         // A burst after 5 s of silence has the reader ask every output again: the console
         // answers from the level the burst ended on.
         .hold = [](int s) { return "keep 0 2 " + std::to_string(s * 100 + 50); },
         .asks_by_itself = false});
    rows.push_back({.model = RM_NV9000,
                    .router = "NV",
                    .fake = ZEB_FAKE_NV9000,
                    .fake_args = {"127.0.0.31", "0", "1:5=7"},
                    .fake_address = 0x7F00001F,
                    .relay_address = 0x7F000020,
                    .records = mon1_records("[1]"),
                    .output = "MON1",
                    .route = dest_src("set 1 5 "),
                    .shows = cam_of("NV"),
                    .bound_ms = 90000,
                    .bound_rule = "the 60 s hold-off before a reconnection"});
    rows.push_back({.model = RM_NV9000L,
                    .router = "NVL",
                    .fake = ZEB_FAKE_NV9000,
                    .fake_args = {"127.0.0.33", "0", "0:5=7"},
                    .fake_address = 0x7F000021,
                    .relay_address = 0x7F000022,
                    .records = mon1_records(""),
                    .output = "MON1",
                    .route = dest_src("dset 5 "),
                    .shows = cam_of("NVL"),
                    .bound_ms = 90000,
                    .bound_rule = "the 60 s hold-off before a reconnection"});
    rows.push_back({.model = RM_HARRISE,
                    .router = "HI",
                    .fake = ZEB_FAKE_LEITCH,
                    .fake_args = {"tcp", "0", "1:5=7"},
                    .records = mon1_records("[1]"),
                    .output = "MON1",
                    .route = dest_src("set 1 5 "),
                    .shows = cam_of("HI"),
                    .bound_ms = 25000,
                    .bound_rule = "a reconnection and the poll cycle"});
    rows.push_back({.model = RM_HLRCE,
                    .router = "HL",
                    .fake = ZEB_FAKE_HLRC,
                    .fake_args = {"0", "5=7"},
                    .records = mon1_records(""),
                    .output = "MON1",
                    .route = dest_src("set 5 "),
                    .shows = cam_of("HL"),
                    .bound_ms = 15000,
                    .frame_start = '~',
                    .bound_rule = "a reconnection and the crosspoint query"});
    // The PERC2000 readers connect to port 12000: the far end takes it on an address of its
    // own.
    rows.push_back(
        {.model = RM_PESANE,
         .router = "PN",
         .fake = ZEB_FAKE_PERC2000,
         .fake_args = {"tcp", "127.0.0.67", "12000", "1:5=7"},
         .fake_address = 0x7F000043,
         .relay_address = 0x7F000044,
         .relay_port = 12000,
         .records = [](const OutageRow &row, int,
                       bool made) { return mon1_router(row, row.relay_address, "", "[1]", made); },
         .output = "MON1",
         .route = dest_src("set 1 5 "),
         .shows = cam_of("PN"),
         .bound_ms = 25000,
         .bound_rule = "a reconnection, 5 s of quiet and the link check"});
    rows.push_back({.model = RM_PESAE,
                    .router = "PE",
                    .fake = ZEB_FAKE_PERC2000,
                    .fake_args = {"tcp", "127.0.0.41", "12000", "1:5=7"},
                    .fake_address = 0x7F000029,
                    .relay_address = 0x7F00002A,
                    .relay_port = 12000,
                    .records = relay_mon1("", "IN7[1]", "IN9[1]", "OUT5[1]"),
                    .output = "MON1",
                    .route = dest_src("set 1 5 "),
                    .shows = cam_of("PE"),
                    .bound_ms = 25000,
                    .bound_rule = "a reconnection, 5 s of quiet and the link check"});
    rows.push_back({.model = RM_UTAHE,
                    .router = "UE",
                    .fake = ZEB_FAKE_RCP3,
                    .fake_args = {"tcp", "127.0.0.1", "0", "1:5=7"},
                    .records = mon1_records("[1]"),
                    .output = "MON1",
                    .route = dest_src("set 1 5 "),
                    .shows = cam_of("UE"),
                    .bound_ms = 25000,
                    .bound_rule = "a reconnection and the status poll"});
    // The Encore reader connects to port 12345: the far end takes it on an address of its own.
    rows.push_back({.model = RM_ENCOREE,
                    .router = "P1",
                    .fake = ZEB_FAKE_ENCORE,
                    .fake_args = {"tcp", "127.0.0.34", ":MON1=:CAM7"},
                    .fake_address = 0x7F000022,
                    .relay_address = 0x7F000023,
                    .relay_port = 12345,
                    .records = relay_mon1(":12345", "CAM7", "CAM9", "MON1"),
                    .output = "MON1",
                    .route = [](int s) { return "set :MON1 :CAM" + std::to_string(s); },
                    .shows = cam_of("P1"),
                    .bound_ms = 15000,
                    .bound_rule = "a reconnection, the subscription and the query"});
    // The Harris legacy row asks its crosspoints with the other poll command.
    rows.push_back({.model = RM_HARRIS2E,
                    .router = "H2",
                    .fake = ZEB_FAKE_LEITCH,
                    .fake_args = {"tcp", "0", "1:5=7"},
                    .records = mon1_records("[1]"),
                    .output = "MON1",
                    .route = dest_src("set 1 5 "),
                    .shows = cam_of("H2"),
                    .bound_ms = 25000,
                    .bound_rule = "a reconnection and the poll cycle"});
    // The Symphony reader always connects to port 23: the far end takes it on an address of its
    // own; the fake's backup address is not used.
    rows.push_back({.model = RM_EVTZSYM,
                    .router = "SYM",
                    .fake = ZEB_FAKE_SYMPHONY,
                    .fake_args = {"127.0.0.57", "127.0.0.58", "MON1=CAM7"},
                    .fake_address = 0x7F000039,
                    .relay_address = 0x7F00003B,
                    .relay_port = 23,
                    .records = relay_mon1("", "CAM7", "CAM9", "MON1"),
                    .output = "MON1",
                    .route = [](int s) { return "set MON1 CAM" + std::to_string(s); },
                    .shows = cam_of("SYM"),
                    .bound_ms = 15000,
                    .bound_rule = "a reconnection and the outputs' poll"});
    rows.push_back({.model = RM_CALRECS,
                    .router = "CLS",
                    .fake = ZEB_FAKE_SWP08,
                    .fake_args = {"0", "5=7"},
                    .records = mon1_records("[0]"),
                    .output = "MON1",
                    .route = dest_src("set 5 "),
                    .shows = cam_of("CLS"),
                    .bound_ms = 15000,
                    .frame_start = 0x10,
                    .bound_rule = "a reconnection and the refresh cycle's interrogation",
                    .ring_bytes = CALRECS_RXBUFLEN,
                    .frame_bytes = swp08_connected(7).size(),
                    .burst =
                        [](int s, size_t bytes) {
                            return burst_of(swp08_connected(123), "\x10\x06", swp08_connected(s),
                                            bytes);
                        },
                    // The refresh cycle interrogates the output again: the fake takes the burst's
                    // last source, as the console would hold it.
                    .hold = dest_src("hold 5 ")});
    // The switcher answers the reader's request for notification with its tallies: source s
    // on the program bus is an "on" at position s of the bus's map.
    rows.push_back(
        {.model = RM_BPIX_SWR,
         .router = "BPX",
         .fake = ZEB_FAKE_BPIX,
         .fake_args = {"tcp", "127.0.0.1", "0"},
         .records =
             [](const OutageRow &row, int port, bool made) {
                 std::string format = ":" + std::to_string(port);
                 if (!made)
                     return std::vector<std::string>{
                         router_record(row.router, row.model, row.relay_address, 0, 0, 0, format)};
                 return std::vector<std::string>{
                     router_record(row.router, row.model, row.relay_address, 0, 16, 16, format),
                     output_record(row.router, "PGM", "PGM", "20")};
             },
         .output = "PGM",
         .route =
             [](int s) {
                 return "keep <Switcher><Tally PGM=\"" +
                        std::string(static_cast<size_t>(s - 1), '0') + "1\"/></Switcher>";
             },
         .shows = [](int s) { return "BPX::" + std::to_string(s); },
         .bound_ms = 25000,
         // Junk with no line end joins the next reply into one line too long to read: the
         // change is read at the next request.
         .frame_start = '<',
         .push =
             [](int s) {
                 return "xml <Switcher><Tally PGM=\"" +
                        std::string(static_cast<size_t>(s - 1), '0') + "1\"/></Switcher>";
             },
         .bound_rule = "a reconnection's request, or the request after 15 s without a "
                       "reply"});
    // Switchers that only send, repeating their whole state (every 200 ms here): the reader
    // follows what comes once it is connected again. Tally bit 1 of display address a is input
    // a of output "1" in TSL 3.1, input a + 1 of "PGM01" in TSL 5.0; colour code 3 (the fourth)
    // of address a's section 1 is input "a.1" of output "4.1" in the label protocol.
    for (auto [model, router, output, head, on, off, input] :
         {std::tuple{RM_TSLSWRC, "TS3", "1", "tsl31 ", " 01 CAM", " 00 CAM", 0},
          std::tuple{RM_TSL5SWRC, "TS5", "PGM01", "tsl5 ", " 0001 CAM", " 0000 CAM", 1}})
        rows.push_back(
            {.model = model,
             .router = router,
             .fake = ZEB_FAKE_TSL_SWITCHER,
             .fake_args = {"tcp-server", "127.0.0.1:0"},
             .records =
                 [output](const OutageRow &row, int port, bool made) {
                     std::string format = ":" + std::to_string(port);
                     if (!made)
                         return std::vector<std::string>{router_record(
                             row.router, row.model, row.relay_address, 0, 0, 0, format)};
                     return std::vector<std::string>{
                         router_record(row.router, row.model, row.relay_address, 0, 16, 16, format),
                         output_record(row.router, "TALLY", output, "20")};
                 },
             .output = "TALLY",
             .route = repeated_tsl(head, on, off),
             .shows =
                 [router, input](int s) {
                     return std::string(router) + "::" + std::to_string(s - 1 + input);
                 },
             .bound_ms = 10000,
             .bound_rule = "a reconnection and the next repeat of the switcher's state"});
    rows.push_back(
        {.model = RM_QRSWRC,
         .router = "QRC",
         .fake = ZEB_PYTHON,
         .fake_args = {ZEB_TEST_SOURCE_DIR "/peers/zeb_fake_qrswr.py", "server", "0"},
         .records =
             [](const OutageRow &row, int port, bool made) {
                 std::string format = ":" + std::to_string(port);
                 if (!made)
                     return std::vector<std::string>{
                         router_record(row.router, row.model, row.relay_address, 0, 0, 0, format)};
                 return std::vector<std::string>{
                     router_record(row.router, row.model, row.relay_address, 0, 16, 16, format),
                     output_record(row.router, "COL4", "4.1", "20")};
             },
         .output = "COL4",
         .route =
             [](int s) {
                 std::string a = std::to_string(s), b = std::to_string(s == 7 ? 9 : 7);
                 return "raw %" + a + "D%1SCAM " + a + "%3C%Z%" + b + "D%1SCAM " + b +
                        "%Z\nevery 200";
             },
         .shows = [](int s) { return "QRC::" + std::to_string(s) + ".1"; },
         .bound_ms = 10000,
         .bound_rule = "a reconnection and the next repeat of the switcher's state"});
    return rows;
}

// The serial rows the matrix drives, each on a logical port of its own.
std::vector<OutageRow> serial_rows() {
    std::vector<OutageRow> rows;
    auto say = [](const std::string &head) {
        return [head](int s) { return head + std::to_string(s); };
    };
    rows.push_back({.model = RM_QUARTZ,
                    .router = "QZ",
                    .fake = ZEB_FAKE_QUARTZ,
                    .fake_args = {"pty", "{line}", "A:5=7"},
                    .serial_port = 2,
                    .records = serial_mon1("19", "007[A]", "009[A]", "005[A]"),
                    .output = "MON1",
                    .route = say("set A 5 "),
                    .shows = cam_of("QZ"),
                    .bound_ms = 15000,
                    .bound_rule = "the port's reopen and the output's interrogation",
                    .made_again_ms = 30000});
    rows.push_back({.model = RM_NVISION,
                    .router = "NV3512",
                    .fake = ZEB_FAKE_NVISION,
                    .fake_args = {"pty", "{line}", "12", "1:5=7"},
                    .serial_port = 4,
                    .records = serial_mon1("1A", "7[1]", "9[1]", "5[1]"),
                    .output = "MON1",
                    .route = say("set 1 5 "),
                    .shows = cam_of("NV3512"),
                    .bound_ms = 15000,
                    .bound_rule = "the port's reopen and the next status-change answer"});
    // The fake counts sources from 0: CAM7 is its 6.
    rows.push_back({.model = RM_PROBSYS3A,
                    .router = "PB",
                    .fake = ZEB_FAKE_PROBEL,
                    .fake_args = {"grp", "{line}", "0:4=6"},
                    .serial_port = 5,
                    .records = serial_mon1("0B", "007[1]", "009[1]", "005[1]"),
                    .output = "MON1",
                    .route = [](int s) { return "set 0 4 " + std::to_string(s - 1); },
                    .shows = cam_of("PB"),
                    .bound_ms = 15000,
                    .bound_rule = "the port's reopen and the destination's interrogation"});
    rows.push_back({.model = RM_DATATEKA,
                    .router = "DT",
                    .fake = ZEB_FAKE_DATATEK,
                    .fake_args = {"pty", "{line}", "12:1=7"},
                    .serial_port = 6,
                    .records = serial_mon1("42", "007[1]", "009[1]", "012[1]", "00000001"),
                    .output = "MON1",
                    .route = say("set 12 1 "),
                    .shows = cam_of("DT"),
                    .bound_ms = 20000,
                    .bound_rule = "the port's reopen, the start-up wait and the output's read"});
    // A switcher that sends its tables every 50 ms: the reader follows what comes.
    rows.push_back(
        {.model = RM_GVKALYPSO,
         .router = "SW1",
         .fake = ZEB_FAKE_SWITCHER,
         .fake_args = {"kalypso", "pty", "{line}", "50"},
         .serial_port = 7,
         .records = [](const OutageRow &row, int,
                       bool made) { return serial_router(row, "17", "00000000", made, {}); },
         .output = "OP1",
         .route = say("set OP0 0 "),
         .shows = [](int s) { return "SW1::" + std::to_string(s); },
         .bound_ms = 10000,
         .bound_rule = "the port's reopen and the next set of tables"});
    rows.push_back({.model = RM_LEITCH32A,
                    .router = "LT",
                    .fake = ZEB_FAKE_LEITCH,
                    .fake_args = {"pty", "{line}", "1:5=7"},
                    .serial_port = 8,
                    .records = serial_mon1("08", "007[1]", "009[1]", "005[1]"),
                    .output = "MON1",
                    .route = say("set 1 5 "),
                    .shows = cam_of("LT"),
                    .bound_ms = 25000,
                    .bound_rule = "the port's reopen and the poll cycle of about 9 s"});
    rows.push_back({.model = RM_HORIZONA,
                    .router = "HZ",
                    .fake = ZEB_FAKE_HORIZON,
                    .fake_args = {"pty", "{line}", "5=VTR7"},
                    .serial_port = 9,
                    .records = serial_mon1("03", "VTR7[VIDEO]", "VTR9[VIDEO]", "5 [VIDEO]"),
                    .output = "MON1",
                    .route = say("set 5 VTR"),
                    .shows = cam_of("HZ"),
                    .bound_ms = 25000,
                    .bound_rule = "the port's reopen and the poll cycle"});
    rows.push_back({.model = RM_PESALYNXA,
                    .router = "PL",
                    .fake = ZEB_FAKE_PESA,
                    .fake_args = {"pty", "{line}", "1:5=7"},
                    .serial_port = 3,
                    .records = serial_mon1("07", "007[1]", "009[1]", "005[1]"),
                    .output = "MON1",
                    .route = say("set 1 5 "),
                    .shows = cam_of("PL"),
                    .bound_ms = 25000,
                    .bound_rule = "the port's reopen and the status poll"});
    rows.push_back({.model = RM_SIERRAA,
                    .router = "SI",
                    .fake = ZEB_FAKE_SIERRA,
                    .fake_args = {"pty", "{line}", "1:5=7"},
                    .serial_port = 10,
                    .records = serial_mon1("49", "007[1]", "009[1]", "005[1]"),
                    .output = "MON1",
                    .route = say("set 1 5 "),
                    .shows = cam_of("SI"),
                    .bound_ms = 25000,
                    .bound_rule = "the port's reopen and the status poll"});
    // Destination 4 from source 0x10 (CAM7, 017) or 0x12 (CAM9, 019), level 1.
    rows.push_back(
        {.model = RM_SMS7NDXA,
         .router = "R7",
         .fake = ZEB_FAKE_SMS7NDX,
         .fake_args = {"pty", "{line}", "0004=0010/00000001"},
         .serial_port = 11,
         .records = serial_mon1("3D", "017[1]", "019[1]", "005[1]"),
         .output = "MON1",
         .route =
             [](int s) { return s == 7 ? "set 0004 0010 00000001"s : "set 0004 0012 00000001"s; },
         .shows = cam_of("R7"),
         .bound_ms = 25000,
         .bound_rule = "the port's reopen and the next poll"});
    return rows;
}

// The serial rows of the second start, on the same logical ports as the first's: the roads
// of the readers whose device may be missing at their set-up, each on a port of its own.
std::vector<OutageRow> second_serial_rows() {
    std::vector<OutageRow> rows;
    auto say = [](const std::string &head) {
        return [head](int s) { return head + std::to_string(s); };
    };
    auto number = [](const std::string &router) {
        return [router](int s) { return router + "::" + std::to_string(s); };
    };
    // Virtual input v is labelled "CAM v+1" and virtual output 2 "VTR 3"; the controller
    // pushes a destination's report when it changes, and the reader reads its tables at start.
    rows.push_back({.model = RM_TALIAA,
                    .router = "TA",
                    .fake = ZEB_FAKE_EOS2000,
                    .fake_args = {"pty", "{line}", "2:6"},
                    .serial_port = 2,
                    .records = serial_mon1("11", "CAM 7[1]", "CAM 9[1]", "VTR 3[1]", "00000001"),
                    .output = "MON1",
                    .route = [](int s) { return "set 2 " + std::to_string(s - 1); },
                    .shows = cam_of("TA"),
                    .bound_ms = 25000,
                    .bound_rule = "the port's reopen and the tables' read"});
    // A node list every second; the reader asks the node's crosspoints after one.
    rows.push_back({.model = RM_NEXUS,
                    .router = "NX",
                    .fake = ZEB_FAKE_NEXUS,
                    .fake_args = {"{line}", "1:12=7", "1000"},
                    .serial_port = 3,
                    .records =
                        [](const OutageRow &row, int, bool made) {
                            return serial_router(row, "26", "00000000", made,
                                                 {input_record(row.router, "CAM7", "007"),
                                                  input_record(row.router, "CAM9", "009"),
                                                  output_record(row.router, "MON1", "012", "10")},
                                                 "010010", "38400/8/n/1");
                        },
                    .output = "MON1",
                    .route = say("set 12 "),
                    .shows = cam_of("NX"),
                    .bound_ms = 15000,
                    .bound_rule = "the port's reopen, the next node list and its request"});
    // Switchers that send their tables over and over: the reader follows what comes. Aux bus
    // 5's source is the Model 4000's table byte 43; the M-2100's program bus its byte 4.
    rows.push_back(
        {.model = RM_GVG4000A,
         .router = "G4",
         .fake = ZEB_FAKE_GVG4000,
         .fake_args = {"pty", "{line}", "50"},
         .serial_port = 4,
         .records = [](const OutageRow &row, int,
                       bool made) { return serial_router(row, "04", "00000000", made, {}); },
         .output = "AUX5V",
         .route = say("set 43 "),
         .shows = number("G4"),
         .bound_ms = 10000,
         .bound_rule = "the port's reopen and the next table"});
    rows.push_back({.model = RM_GVM2100A,
                    .router = "MC",
                    .fake = ZEB_FAKE_M2100,
                    .fake_args = {"status", "{line}", "4=7"},
                    .serial_port = 5,
                    .records =
                        [](const OutageRow &row, int, bool made) {
                            return serial_router(row, "0d", "00000000", made, {}, "400080");
                        },
                    .output = "PGMVBUS",
                    .route = say("set 4 "),
                    .shows = number("MC"),
                    .bound_ms = 10000,
                    .bound_rule = "the port's reopen and the next status frame"});
    // A control panel answers the reader's requests with the frame it is assigned to.
    rows.push_back(
        {.model = RM_GVM21PNLA,
         .router = "PNL",
         .fake = ZEB_FAKE_M2100,
         .fake_args = {"panel", "{line}", "MCR7", "1"},
         .serial_port = 6,
         .records = [](const OutageRow &row, int,
                       bool made) { return serial_router(row, "0e", "00000000", made, {}); },
         .output = "SWR",
         .route = [](int s) { return "set MCR" + std::to_string(s) + " 1"; },
         .shows = [](int s) { return "PNL::MCR" + std::to_string(s); },
         .bound_ms = 10000,
         .bound_rule = "the port's reopen and the next request's answer"});
    // The Z-command routers: the start sequence, then a poll of every bus.
    for (auto [model, hex, router, port] :
         {std::tuple{RM_MARS, "15", "MARS", 7}, std::tuple{RM_BCS3000A, "06", "BCS", 8}})
        rows.push_back({.model = model,
                        .router = router,
                        .fake = ZEB_FAKE_BCS,
                        .fake_args = {"pty", "{line}", "1:1=7"},
                        .serial_port = port,
                        .records = serial_mon1(hex, "007", "009", "001", "00000001"),
                        .output = "MON1",
                        .route = say("set 1 1 "),
                        .shows = cam_of(router),
                        .bound_ms = 15000,
                        .bound_rule = "the port's reopen, the start sequence and the poll"});
    rows.push_back({.model = RM_UTAHA,
                    .router = "UT",
                    .fake = ZEB_FAKE_UTAH,
                    .fake_args = {"pty", "{line}", "1:5=7"},
                    .serial_port = 9,
                    .records = serial_mon1("0A", "007[1]", "009[1]", "005[1]"),
                    .output = "MON1",
                    .route = say("set 1 5 "),
                    .shows = cam_of("UT"),
                    .bound_ms = 15000,
                    .bound_rule = "the port's reopen and the status request"});
    // The Kalypso's kin, sending their tables every 50 ms; the Kahuna reader learns the tables
    // for 15 s before it decodes a set, the Kayenne's aux sources start at an OP table's third
    // byte.
    for (auto [model, hex, router, port, head, bound, rule] :
         {std::tuple{RM_GVKAHUNA, "27", "KH1", 10, "set OP0 0 ", 30000,
                     "the port's reopen, 15 s of the tables learnt and the next set"},
          std::tuple{RM_GVKAYENNE, "38", "KY1", 11, "set OP0 2 ", 10000,
                     "the port's reopen and the next set of tables"}})
        rows.push_back(
            {.model = model,
             .router = router,
             .fake = ZEB_FAKE_SWITCHER,
             .fake_args = {router == std::string("KH1") ? "kahuna" : "kayenne", "pty", "{line}",
                           "50"},
             .serial_port = port,
             .records = [hex](const OutageRow &row, int,
                              bool made) { return serial_router(row, hex, "00000000", made, {}); },
             .output = "OP1",
             .route = say(head),
             .shows = number(router),
             .bound_ms = bound,
             .bound_rule = rule});
    return rows;
}

// The serial rows of the third start: switchers and scoreboards that send their state over and
// over, unasked (the fake feed sends it again every 200 ms), each on a port of its own.
std::vector<OutageRow> third_serial_rows() {
    std::vector<OutageRow> rows;
    auto say = [](const std::string &head) {
        return [head](int s) { return head + std::to_string(s); };
    };
    auto every = [](const std::string &head) {
        return [head](int s) { return "every 200\n" + head + std::to_string(s); };
    };
    // The program bus's tally of source 7 or 9, the sources named by their numbers.
    rows.push_back({.model = RM_FORASWRS,
                    .router = "FA",
                    .fake = ZEB_FAKE_FEED,
                    .fake_args = {"pty", "{line}"},
                    .serial_port = 2,
                    .records =
                        [](const OutageRow &row, int, bool made) {
                            return serial_router(row, "4b", "00000001", made,
                                                 {input_record(row.router, "CAM7", "7"),
                                                  input_record(row.router, "CAM9", "9"),
                                                  output_record(row.router, "PGM", "PGM", "20")});
                        },
                    .output = "PGM",
                    .route = every("forasw pgm "),
                    .shows = cam_of("FA"),
                    .bound_ms = 10000,
                    .bound_rule = "the port's reopen and the next tally frame"});
    // The HD1000's program bus: the reader makes its buses and sources itself.
    rows.push_back(
        {.model = RM_SNELLWILCOX,
         .router = "HD",
         .fake = ZEB_FAKE_FEED,
         .fake_args = {"pty", "{line}"},
         .serial_port = 3,
         .records = [](const OutageRow &row, int,
                       bool made) { return serial_router(row, "23", "00000000", made, {}); },
         .output = "PGM",
         .route = every("hd1000 pgm "),
         .shows = [](int s) { return "HD::" + std::to_string(s); },
         .bound_ms = 10000,
         .bound_rule = "the port's reopen and the next state table"});
    // The scoreboards' fields are labels of the router's inputs: the Daktronics football home
    // team's name, the OES basketball game clock's minutes.
    rows.push_back({.model = RM_DAKINP,
                    .router = "DK",
                    .fake = ZEB_FAKE_FEED,
                    .fake_args = {"pty", "{line}"},
                    .serial_port = 4,
                    .records =
                        [](const OutageRow &row, int, bool made) {
                            return serial_router(row, "4a", "00000000", made,
                                                 {input_record(row.router, "FIELD", "F_HTN")});
                        },
                    .output = "FIELD",
                    .route =
                        [](int s) {
                            return "every 200\ndak football 12:00 TEAM" + std::to_string(s) +
                                   " GUEST";
                        },
                    .shows = [](int s) { return "TEAM" + std::to_string(s); },
                    .bound_ms = 10000,
                    .bound_rule = "the port's reopen and the next frame",
                    .expression = "S(DK::FIELD,3)"});
    rows.push_back(
        {.model = RM_OESINP,
         .router = "OS",
         .fake = ZEB_FAKE_FEED,
         .fake_args = {"pty", "{line}"},
         .serial_port = 5,
         .records =
             [](const OutageRow &row, int, bool made) {
                 return serial_router(row, "4e", "00000000", made,
                                      {input_record(row.router, "FIELD", "B_GTM")});
             },
         .output = "FIELD",
         .route =
             [](int s) { return "every 200\noes t 0" + std::to_string(s) + std::string(19, '0'); },
         .shows = [](int s) { return "0" + std::to_string(s); },
         .bound_ms = 10000,
         .bound_rule = "the port's reopen and the next frame",
         .expression = "S(OS::FIELD,3)"});
    // The Utah rows beside the AVS-2's: the SC-1/SC-2 asks in the system 2 form and names its
    // outputs with "#", the AVS-1 in the system X form with "$"; the RCP-1 is the AVS-2.
    for (auto [model, hex, router, port, prefix] :
         {std::tuple{RM_USSC12, "2c", "US12", 6, "#"}, std::tuple{RM_USAVS1, "2d", "USA1", 7, "$"},
          std::tuple{RM_USRCP1, "2e", "USR1", 8, ""}})
        rows.push_back({.model = model,
                        .router = router,
                        .fake = ZEB_FAKE_UTAH,
                        .fake_args = {"pty", "{line}", "1:5=7"},
                        .serial_port = port,
                        .records = serial_mon1(hex, "007[1]", "009[1]", prefix + "005[1]"s),
                        .output = "MON1",
                        .route = say("set 1 5 "),
                        .shows = cam_of(router),
                        .bound_ms = 15000,
                        .bound_rule = "the port's reopen and the status request"});
    rows.push_back({.model = RM_PESA3500A,
                    .router = "P35",
                    .fake = ZEB_FAKE_PESA,
                    .fake_args = {"pty", "{line}", "1:5=7"},
                    .serial_port = 9,
                    .records = serial_mon1("12", "007[1]", "009[1]", "005[1]"),
                    .output = "MON1",
                    .route = say("set 1 5 "),
                    .shows = cam_of("P35"),
                    .bound_ms = 25000,
                    .bound_rule = "the port's reopen and the status poll"});
    // The Model 3000 is read as the Model 4000-3 is: its aux bus 5 from table byte 43.
    rows.push_back(
        {.model = RM_GVG3000A,
         .router = "G3",
         .fake = ZEB_FAKE_GVG4000,
         .fake_args = {"pty", "{line}", "50"},
         .serial_port = 10,
         .records = [](const OutageRow &row, int,
                       bool made) { return serial_router(row, "05", "00000000", made, {}); },
         .output = "AUX5V",
         .route = say("set 43 "),
         .shows = [](int s) { return "G3::" + std::to_string(s); },
         .bound_ms = 10000,
         .bound_rule = "the port's reopen and the next table"});
    rows.push_back({.model = RM_ENCOREA,
                    .router = "ENC",
                    .fake = ZEB_FAKE_ENCORE,
                    .fake_args = {"pty", "{line}", ":MON1=:CAM7"},
                    .serial_port = 11,
                    .records =
                        [](const OutageRow &row, int, bool made) {
                            return serial_router(row, "21", "00000000", made,
                                                 {input_record(row.router, "CAM7", "CAM7"),
                                                  input_record(row.router, "CAM9", "CAM9"),
                                                  output_record(row.router, "MON1", "MON1", "10")});
                        },
                    .output = "MON1",
                    .route = [](int s) { return "set :MON1 :CAM" + std::to_string(s); },
                    .shows = cam_of("ENC"),
                    .bound_ms = 15000,
                    .bound_rule = "the port's reopen, the subscription and the query"});
    return rows;
}

// The serial rows of the fourth start.
std::vector<OutageRow> fourth_serial_rows() {
    std::vector<OutageRow> rows;
    // Video level 1's destination 5: the router answers a level's status request with every
    // crosspoint of that level.
    rows.push_back({.model = RM_NCP,
                    .router = "NE",
                    .fake = ZEB_FAKE_VD6464,
                    .fake_args = {"{line}", "V1:5=7"},
                    .serial_port = 2,
                    .records = serial_mon1("24", "007[1]", "009[1]", "005[1]"),
                    .output = "MON1",
                    .route = [](int s) { return "set V1 5 " + std::to_string(s); },
                    .shows = cam_of("NE"),
                    .bound_ms = 75000,
                    .bound_rule = "the port's reopen and the background request a minute after "
                                  "the last crosspoint"});
    // The Pro-Bel serial rows beside the System 3's: the fake counts sources from 0, so CAM7 is
    // its 6; the GSP row speaks the other dialect. Level 1 is the wire's matrix/level byte 0 on
    // the rows that count levels from 1, byte 1 on the Kx (levels from 0) and byte 0x11 on the
    // System 2 (levels from 0, matrices from 1).
    for (auto [model, hex, router, port, dialect, ml] :
         {std::tuple{RM_PROBAUR, "32", "PBA", 4, "grp", 0},
          std::tuple{RM_PROBFRW, "33", "PBF", 5, "grp", 0},
          std::tuple{RM_PROBELGSP, "1b", "PBG", 7, "gsp", 0},
          std::tuple{RM_PROBSYS2, "31", "PB2", 3, "grp", 0x11},
          std::tuple{RM_PROBKX, "34", "PBK", 6, "grp", 1}})
        rows.push_back({.model = model,
                        .router = router,
                        .fake = ZEB_FAKE_PROBEL,
                        .fake_args = {dialect, "{line}", std::to_string(ml) + ":4=6"},
                        .serial_port = port,
                        .records = serial_mon1(hex, "007[1]", "009[1]", "005[1]"),
                        .output = "MON1",
                        .route =
                            [ml](int s) {
                                return "set " + std::to_string(ml) + " 4 " + std::to_string(s - 1);
                            },
                        .shows = cam_of(router),
                        .bound_ms = 15000,
                        .bound_rule = "the port's reopen and the destination's interrogation"});
    // A resource panel that only sends, repeating its destinations' fields (every 200 ms here):
    // destination 12's output selects its second field.
    rows.push_back(
        {.model = RM_QRKB50,
         .router = "KB",
         .fake = ZEB_PYTHON,
         .fake_args = {ZEB_TEST_SOURCE_DIR "/peers/zeb_fake_kb50.py", "pty", "{line}"},
         .serial_port = 9,
         .records =
             [](const OutageRow &row, int, bool made) {
                 return serial_router(row, "2a", "00000001", made,
                                      {output_record(row.router, "MON1", "012[2]", "10")});
             },
         .output = "MON1",
         .route = [](int s) { return "msg 12 X|CAM" + std::to_string(s) + "\nevery 200"; },
         .shows = [](int s) { return "KB::CAM" + std::to_string(s) + "[2]"; },
         .bound_ms = 10000,
         .bound_rule = "the port's reopen and the panel's next message"});
    // A TSL 3.1 switcher on a serial line, repeating its state: tally bit 1 of display address
    // a is input a of output "1".
    rows.push_back({.model = RM_TSLSWR,
                    .router = "TSR",
                    .fake = ZEB_FAKE_TSL_SWITCHER,
                    .fake_args = {"pty", "{line}"},
                    .serial_port = 10,
                    .records =
                        [](const OutageRow &row, int, bool made) {
                            return serial_router(row, "46", "00000000", made,
                                                 {output_record(row.router, "TALLY", "1", "20")});
                        },
                    .output = "TALLY",
                    .route = repeated_tsl("tsl31 ", " 01 CAM", " 00 CAM"),
                    .shows = [](int s) { return "TSR::" + std::to_string(s - 1); },
                    .bound_ms = 10000,
                    .bound_rule = "the port's reopen and the switcher's next repeat"});
    rows.push_back({.model = RM_HARRIS,
                    .router = "HS",
                    .fake = ZEB_FAKE_LEITCH,
                    .fake_args = {"pty", "{line}", "1:5=7"},
                    .serial_port = 8,
                    .records = serial_mon1("2f", "007[1]", "009[1]", "005[1]"),
                    .output = "MON1",
                    .route = [](int s) { return "set 1 5 " + std::to_string(s); },
                    .shows = cam_of("HS"),
                    .bound_ms = 25000,
                    .bound_rule = "the port's reopen and the poll cycle of about 9 s"});
    return rows;
}

// The serial rows of the fifth start: the panel bus readers, whom the switcher's main polls and
// sends its lamps, the Kayak's names link, the alarm bus and the M60's coax bus, each on a port
// of its own.
std::vector<OutageRow> fifth_serial_rows() {
    std::vector<OutageRow> rows;
    // A main that keeps its panel's lamps and sends them all when the panel announces itself
    // (MainIsBack), as it does once the panel lost its poll number; a lamp byte changed while
    // the panel does not answer waits for that. Lamp byte 0 bit 6 is source 7 and byte 1 bit 0
    // source 9 of both switchers' name tables.
    for (auto [model, hex, router, port, address, spoll] :
         {std::tuple{RM_PHILDD35, "16", "D35", 2, "A100", "10"},
          std::tuple{RM_KAYAK, "37", "KYK", 3, "A200", "11"}})
        rows.push_back(
            {.model = model,
             .router = router,
             .fake = ZEB_MPK_MASTER,
             .fake_args = {"pty", "{line}"},
             .serial_port = port,
             .records =
                 [hex, address](const OutageRow &row, int, bool made) {
                     return serial_router(row, hex, "00000000", made,
                                          {output_record(row.router, "BUSA", address, "10")});
                 },
             .output = address,
             .route =
                 [address, spoll](int s) {
                     std::string keep = "\nkeep "s + spoll;
                     return "main "s + address + " " + spoll +
                            (s == 7 ? keep + " 1 00" + keep + " 0 40"
                                    : keep + " 0 00" + keep + " 1 01");
                 },
             .shows = [router](int s) { return std::string(router) + "::" + std::to_string(s); },
             .bound_ms = 15000,
             .bound_rule = "the port's reopen, the devices' reset after 3 s without a poll and the "
                           "main's lamps on their MainIsBack"});
    // The Saturn's panel: lamp byte 0 bit 0 puts A on PGM, bit 1 B.
    rows.push_back(
        {.model = RM_BTSMPKA,
         .router = "SAT",
         .fake = ZEB_MPK_MASTER,
         .fake_args = {"pty", "{line}"},
         .serial_port = 4,
         .records = [](const OutageRow &row, int,
                       bool made) { return serial_router(row, "10", "0000A300", made, {}); },
         .output = "PGM",
         .route = [](int s) { return "main A300 12\nkeep 12 0 0"s + (s == 7 ? "1" : "2"); },
         .shows = [](int s) { return s == 7 ? "SAT::A"s : "SAT::B"s; },
         .bound_ms = 15000,
         .bound_rule = "the port's reopen, the device's reset after 1 s without a poll "
                       "and the main's lamps on its MainIsBack"});
    // The Kayak's names link on port 6 beside its panel bus on port 5 (no main on it): the
    // reader asks the crosspoint of its named output AUX1 (level 16, output 1) on the fourth
    // idle second, and the switcher answers from its state.
    rows.push_back({.model = RM_SWR_ACOS,
                    .router = "ACS",
                    .fake = ZEB_PYTHON,
                    .fake_args = {ZEB_TEST_SOURCE_DIR "/peers/fake_kayak.py", "pty", "{line}"},
                    .serial_port = 6,
                    .records =
                        [](const OutageRow &row, int, bool made) {
                            OutageRow bus = row;
                            bus.serial_port = 5;
                            return serial_router(bus, "39", "00000006", made,
                                                 {output_record(row.router, "AUX1", "AUX1", "10")});
                        },
                    .output = "AUX1",
                    .route = [](int s) { return "xpt 16:1=" + std::to_string(s); },
                    .shows = [](int s) { return "ACS::" + std::to_string(s); },
                    .bound_ms = 25000,
                    .bound_rule = "the port's reopen, the 10 s start-up after a set-up and the "
                                  "crosspoint request of every fourth idle second"});
    // The alarm bus's controller CAM1: its video channel's FREEZE active or not. The master
    // name-polls a slave that stopped answering; the unit walks the controller again after its
    // poll time-out.
    rows.push_back({.model = RM_QRALMA,
                    .router = "ALM",
                    .fake = ZEB_ALARM_MASTER,
                    .fake_args = {"pty", "{line}", "echo", "CAM1@131.7"},
                    .serial_port = 7,
                    .records =
                        [](const OutageRow &row, int, bool made) {
                            return serial_router(row, "13", "00000001", made,
                                                 {output_record(row.router, "CAM1", "CAM1")});
                        },
                    .output = "CAM1",
                    .route = [](int s) { return "status CAM1 0 0 1 "s + (s == 7 ? "2" : "3"); },
                    .shows = [](int s) { return s == 7 ? "LOSSFREEZEAUDIO"s : "LOSSAUDIO"s; },
                    .bound_ms = 60000,
                    .bound_rule =
                        "the poll time-out, the name poll and the controller's walk of a request "
                        "per 500 ms cycle",
                    .expression = "AC(1)ALX(CAM1,,,,A,D,,,)ALN(CAM1,#2,,,)"});
    // The M60 on the coax bus (always logical port 9), transmission on: the master holds bus 5's
    // input (006[1]; CAM7 is input 6, 007[1]) and sends its status when the unit announces its
    // buses with its power-up message.
    rows.push_back({.model = RM_QRM60,
                    .router = "M60",
                    .fake = ZEB_COAX_MASTER,
                    .fake_args = {"pty", "{line}", "m60"},
                    .serial_port = 9,
                    .records =
                        [](const OutageRow &row, int, bool made) {
                            std::vector<std::string> r =
                                serial_mon1("1d", "007[1]", "009[1]", "006[1]")(row, 0, made);
                            if (made)
                                r.insert(r.begin(), "VC_SYSVAR_PREFS_M60\0TxEnable=1\0"s);
                            return r;
                        },
                    .output = "MON1",
                    .route = [](int s) { return "keep 5 " + std::to_string(s - 1); },
                    .shows = cam_of("M60"),
                    .bound_ms = 15000,
                    .bound_rule = "the port's reopen or the poll list's return, the power-up "
                                  "message at the unit's poll and the master's statuses"});
    return rows;
}

// Reader rows the matrix does not drive, and why.
constexpr const char *UDP_ROW = "UDP: no connection or line for the far end to take away";
constexpr const char *SERVER_ROW = "the unit is the server: the device connects to it";
const std::map<WORD, std::string> &not_driven() {
    static const std::map<WORD, std::string> rows = {
        {RM_KALYPSOE, "driven in the virtual COM outage test"},
        {RM_KAHUNAE, "driven in the virtual COM outage test"},
        {RM_OESINPE, "driven in the virtual COM outage test"},
        {RM_DAKINPE, "driven in the virtual COM outage test"},
        // A datagram peer has no connection or line to take away; the far end relays those.
        {RM_NVUDP, UDP_ROW},
        {RM_SWR_ATEM, UDP_ROW},
        {RM_TSL5SWRU, UDP_ROW},
        // The unit listens and the device connects to it; the far end relays only what the
        // unit connects to.
        {RM_TSLSWRS, SERVER_ROW},
        {RM_TSL5SWRS, SERVER_ROW},
        {RM_QRSWRS, SERVER_ROW},
        // The reader sends the switcher nothing but takes: a change made while the switcher was
        // away is read only when the switcher sends it again, unasked.
        {RM_EVSSWRC, "the reader has no request to read the switcher again by"},
        {RM_EMBERP, "the row has entry points only: nothing is read from the router"},
        {RM_SIGMAA, "its set-up sets nothing up: the row's handlers are stubs"},
        // The router's statuses come unasked: a change made while the bus was away is read only
        // when the router sends it again.
        {RM_QRK7R, "the reader sends the router takes only, no request to read it again by"},
    };
    return rows;
}

// The rows a reader registers: those whose set-up slot readers_bind() fills.
std::vector<WORD> reader_rows() {
    static std::vector<WORD> rows = rows_registered_by(readers_bind);
    return rows;
}

const char *transport_of(WORD model) {
    switch (comm_models[model].hardware) {
    case HDW_SERIAL:
        return "serial";
    case HDW_TCPIP0:
    case HDW_TCPIP1:
        return comm_models[model].attrib & CATT_UDP ? "UDP" : "TCP";
    case HDW_SBUS:
        return "S-BUS";
    case HDW_VCOMM:
        return "virtual COM";
    default:
        return "other";
    }
}

TEST(ReaderOutageRows, EveryReaderRowIsARoadOrListedWithWhy) {
    std::set<WORD> driven;
    for (const OutageRow &row : tcp_rows())
        driven.insert(row.model);
    for (const OutageRow &row : serial_rows())
        driven.insert(row.model);
    for (const OutageRow &row : second_serial_rows())
        driven.insert(row.model);
    for (const OutageRow &row : third_serial_rows())
        driven.insert(row.model);
    for (const OutageRow &row : fourth_serial_rows())
        driven.insert(row.model);
    for (const OutageRow &row : fifth_serial_rows())
        driven.insert(row.model);
    std::vector<WORD> readers = reader_rows();
    ASSERT_FALSE(readers.empty());
    for (WORD m : readers) {
        const COM_MODEL &row = comm_models[m];
        bool listed = not_driven().count(m) > 0;
        printf("row %3u %-8s %-11s %s\n", m, row.name, transport_of(m),
               driven.count(m) ? "driven"
               : listed        ? ("not driven: " + not_driven().at(m)).c_str()
                               : "NEITHER");
        EXPECT_TRUE(driven.count(m) || listed)
            << "reader row " << m << " " << row.name << " (" << transport_of(m)
            << ") is neither a road of the outage matrix nor listed with why";
        EXPECT_FALSE(driven.count(m) && listed) << row.name << " is driven and listed";
    }
    for (WORD m : driven)
        EXPECT_TRUE(std::count(readers.begin(), readers.end(), m))
            << comm_models[m].name << " is driven but no reader registers it";
    for (const auto &[m, why] : not_driven())
        EXPECT_TRUE(std::count(readers.begin(), readers.end(), m))
            << comm_models[m].name << " is listed but no reader registers it";
    for (WORD m = 0; m < NUM_ROUTER_DEVICE_MODEL; m++)
        if (!std::count(readers.begin(), readers.end(), m))
            printf("row %3u %-8s no reader registers it\n", m, comm_models[m].name);
}

} // namespace

// ---- The matrix on one start ----

// A road of the matrix at run time: the row, its fake, its far end and its display's index.
struct Road {
    OutageRow row;
    int index;
    std::unique_ptr<FakePeer> fake;
    std::unique_ptr<FarEnd> far;
    int source = 7; // the source the fake routes now
};

using Clock = std::chrono::steady_clock;

// The device path of serial logical port p, as the serial driver names its ports.
std::string port_device(int p) {
    static const char *const names[] = {"ttyXR14", "ttyXR10", "ttyXR9", "ttyXR8",
                                        "ttyXR7",  "ttyXR6",  "ttyXR5", "ttyXR4",
                                        "ttyXR3",  "ttyXR2",  "ttyXR1", "ttyXR0"};
    return std::string("/dev/") + names[p];
}

long ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The last n lines of text, without the last line's end.
std::string last_lines(const std::string &text, int n) {
    size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
    size_t at = end;
    for (; n > 0; n--) {
        size_t line_end = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        if (line_end == std::string::npos)
            return text.substr(0, end);
        at = line_end;
    }
    return text.substr(at + 1, end - at - 1);
}

// Warning reports in what the unit wrote from offset on.
size_t warnings_from(const Unit &unit, size_t offset) {
    std::string out = unit.output();
    return offset < out.size() ? count(out.substr(offset), "WARNING") : 0;
}

class ReaderOutage : public ::testing::Test {
protected:
    Unit unit;
    Board board;
    std::vector<Road> roads;

    // The rows of this start.
    virtual std::vector<OutageRow> start_rows() {
        std::vector<OutageRow> rows = tcp_rows();
        for (OutageRow &row : serial_rows())
            rows.push_back(row);
        return rows;
    }

    void SetUp() override {
        ASSERT_TRUE(board.ok());
        int index = 1;
        for (OutageRow &row : start_rows()) {
            if (row.fake.empty())
                continue;
            Road road{row, index++, nullptr, nullptr};
            std::string line = unit.root + "/line/" + row.router;
            for (std::string &a : row.fake_args)
                if (a == "{line}")
                    a = line;
            road.fake = std::make_unique<FakePeer>(row.fake, row.fake_args,
                                                   unit.root + "/fake_" + row.router + ".txt");
            ASSERT_TRUE(road.fake->ready()) << row.router << ": " << road.fake->seen;
            road.fake->say(row.route(road.source));
            if (row.serial_port)
                road.far = std::make_unique<FarEnd>(unit.root + port_device(row.serial_port), line);
            else
                road.far = std::make_unique<FarEnd>(row.relay_address, row.relay_port,
                                                    row.fake_address, road.fake->port);
            ASSERT_TRUE(road.far->ok()) << row.router << ": the far end cannot listen";
            roads.push_back(std::move(road));
        }
        unit.start();
        ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000))
            << "another process holds 10002-10014";
    }

    // The records of every road and its display.
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (Road &r : roads) {
            for (const std::string &d : r.row.records(r.row, r.far->port, true))
                out.push_back(d);
            for (const std::string &d : tsl5_display_records(
                     board.port(), r.index, "STUDIO::" + r.row.router,
                     r.row.expression.empty() ? "XPT(" + r.row.router + "::" + r.row.output + ")"
                                              : r.row.expression))
                out.push_back(d);
        }
        return out;
    }

    // Sends the records and waits until every display shows its road's first source.
    void configure() {
        auto from = Clock::now();
        ASSERT_TRUE(ConsoleClient().send(records()));
        for (Road &r : roads) {
            Clock::time_point at;
            ASSERT_TRUE(
                board.wait_shows(r.index, r.row.shows(r.source), from, 2 * UNIT_STATE_MS, &at))
                << r.row.router << " never showed " << r.row.shows(r.source) << "; last "
                << board.last(r.index) << "\n"
                << unit.output();
        }
    }

    // The roads scenario takes: every one, or the serial ones; a road left out of it is named.
    std::vector<Road *> taking(const std::string &scenario, bool serial_only) {
        std::vector<Road *> out;
        for (Road &r : roads) {
            if (serial_only && !r.row.serial_port)
                continue;
            if (auto why = r.row.left_out.find(scenario); why != r.row.left_out.end())
                printf("%-8s row %3u %-8s left out: %s\n", scenario.c_str(), r.row.model,
                       comm_models[r.row.model].name, why->second.c_str());
            else
                out.push_back(&r);
        }
        return out;
    }

    // Routes the other source at each fake of the roads.
    static void change(const std::vector<Road *> &some) {
        for (Road *r : some) {
            r->source = r->source == 7 ? 9 : 7;
            r->fake->say(r->row.route(r->source));
        }
    }

    // Waits for each road's display to show its fake's source since back, within its bound;
    // prints the time each took, and fails on a road that missed its bound.
    void shown_again(const std::string &scenario, const std::vector<Road *> &some,
                     Clock::time_point back, bool made_again = false) {
        // What each far end had done by the return: a failure says what it did since.
        std::vector<std::pair<int, long>> at_back;
        for (Road *r : some)
            at_back.emplace_back(r->far->accepted.load(), r->far->to_unit.load());
        for (size_t n = 0; n < some.size(); n++) {
            Road *r = some[n];
            Clock::time_point at;
            const int bound = r->row.bound_ms + (made_again ? r->row.made_again_ms : 0);
            long left = bound - ms_between(back, Clock::now());
            // A packet found among those taken while another road was waited on counts only
            // when it came within this road's bound.
            bool shown = board.wait_shows(r->index, r->row.shows(r->source), back,
                                          static_cast<int>(std::max(left, 0L)), &at) &&
                         ms_between(back, at) <= bound;
            if (shown)
                printf("%-8s row %3u %-8s %-6s %6ld ms (bound %d ms: %s)\n", scenario.c_str(),
                       r->row.model, comm_models[r->row.model].name,
                       r->row.serial_port ? "serial" : "TCP", ms_between(back, at), bound,
                       (r->row.bound_rule +
                        (bound > r->row.bound_ms ? ", the source names first" : ""))
                           .c_str());
            r->fake->mark();
            std::string seen = r->fake->seen;
            // The row and what its far end did first: a summary of the run keeps a failure's
            // first lines only.
            if (!shown)
                ADD_FAILURE() << scenario << ": row " << r->row.model << " "
                              << comm_models[r->row.model].name << " did not show "
                              << r->row.shows(r->source) << " within " << bound
                              << " ms of the far end's return; last " << board.last(r->index)
                              << "\nsince the return the far end "
                              << (r->row.serial_port
                                      ? std::string("(a line)")
                                      : std::string(r->far->listening ? "(listening)"
                                                                      : "(NOT listening)"))
                              << " took " << r->far->accepted - at_back[n].first
                              << " connections and passed the unit "
                              << r->far->to_unit - at_back[n].second
                              << " bytes; the fake's last lines:\n"
                              << last_lines(seen, 3) << "\nthe fake printed:\n"
                              << seen.substr(seen.size() > 3000 ? seen.size() - 3000 : 0)
                              << "\nthe unit wrote:\n"
                              << unit.output();
        }
    }

    // An outage of the roads: each far end taken away by away, the devices changed meanwhile,
    // held for held, then each brought back by back; every display must follow.
    void outage(const std::string &scenario, const std::vector<Road *> &some,
                const std::function<void(FarEnd &)> &away, std::chrono::seconds held,
                const std::function<void(FarEnd &)> &back) {
        size_t offset = unit.output().size();
        auto from = Clock::now();
        for (Road *r : some)
            away(*r->far);
        change(some);
        std::this_thread::sleep_for(held); // the outage itself
        auto returned = Clock::now();
        for (Road *r : some)
            back(*r->far);
        shown_again(scenario, some, returned);
        quiet_since(scenario, offset, from);
    }

    // Each serial router deleted, its line taken away, the router made again and the device
    // changed meanwhile; the line comes 5 s later.
    void made_while_missing() {
        std::vector<Road *> serial = taking("missing", true);
        std::vector<std::string> deleted, made;
        for (Road *r : serial) {
            for (const std::string &d : r->row.records(r->row, 0, false))
                deleted.push_back(d);
            for (const std::string &d : r->row.records(r->row, 0, true))
                made.push_back(d);
        }
        ASSERT_TRUE(ConsoleClient().send(deleted));
        for (Road *r : serial)
            EXPECT_TRUE(poll_until([&] { return board.last(r->index) != r->row.shows(r->source); },
                                   UNIT_STATE_MS))
                << r->row.router << " still shows " << board.last(r->index) << " once deleted";
        size_t offset = unit.output().size();
        auto from = Clock::now();
        for (Road *r : serial)
            r->far->down();
        change(serial);
        ASSERT_TRUE(ConsoleClient().send(made));
        std::this_thread::sleep_for(std::chrono::seconds(5)); // the lines' absence itself
        auto returned = Clock::now();
        for (Road *r : serial)
            r->far->up();
        shown_again("missing", serial, returned, true);
        quiet_since("missing", offset, from);
    }

    // Each serial road's line unlinked 10 s ("closed"), or hung up with a new one linked 2 s
    // later ("hung-up").
    void serial_lines_away(const std::vector<std::pair<const char *, int>> &ways = {
                               {"closed", 10}, {"hung-up", 2}}) {
        for (auto [scenario, held] : ways)
            outage(
                scenario, taking(scenario, true), [](FarEnd &f) { f.down(); },
                std::chrono::seconds(held), [](FarEnd &f) { f.up(); });
    }

    // The router of this unit, with no device, that takes a road's freed pool indexes: the
    // road's own inputs and outputs under its own name (a reader that kept its router's index
    // finds them by the names it knows), made up to as many as a road's router holds at most,
    // its display TAKER_INDEX past the road's reading every output of it at once.
    static constexpr int TAKER_INDEX = 100, TAKER_IO = 16;
    static std::string taker_of(const Road &r) { return "T" + r.row.router; }

    std::vector<std::string> taker_records(const Road &r) {
        OutageRow like = r.row;
        like.router = taker_of(r);
        std::vector<std::string> out = {local_router_record(like.router)};
        int inputs = 0, outputs = 0;
        std::string every_output;
        auto read = [&](const std::string &name) {
            every_output += "XPT(" + like.router + "::" + name + ")";
        };
        for (const std::string &d : like.records(like, r.far->port, true)) {
            if (d.compare(0, 2, "RI") == 0) {
                out.push_back(d);
                inputs++;
            } else if (d.compare(0, 2, "RO") == 0) {
                out.push_back(d);
                outputs++;
                size_t primary = d.find('\0') + 1;
                read(d.substr(primary, d.find('\0', primary) - primary));
            }
        }
        for (int n = 1; inputs < TAKER_IO; n++, inputs++)
            out.push_back(
                input_record(like.router, "I" + std::to_string(n), "I" + std::to_string(n)));
        for (int n = 1; outputs < TAKER_IO; n++, outputs++) {
            out.push_back(
                output_record(like.router, "O" + std::to_string(n), "O" + std::to_string(n)));
            read("O" + std::to_string(n));
        }
        for (const std::string &d : tsl5_display_records(board.port(), r.index + TAKER_INDEX,
                                                         "STUDIO::" + like.router, every_output))
            out.push_back(d);
        return out;
    }

    // A text of a crosspoint: a source's name follows its router's.
    static bool shows_a_source(const std::string &text) {
        return text.find("::") != std::string::npos;
    }

    // Each road's router deleted (its DR with no inputs and no outputs: no record destroys a
    // configured input or output alone) while its device stays up, and at once a router of this
    // unit that no one writes made in its place. A pool hands out the index given back last
    // first, and a router's destruction gives back its router index and then its outputs' and
    // its inputs' indexes: made straight after its road's deletion, in the same write of records,
    // each taker is made at its road's router index and its first inputs and outputs at the very
    // indexes its road's router held (the last 16 of each of a reader that made more). A reader
    // that kept one past its removal and writes a crosspoint through it selects on the taker,
    // whose display must never show a source while the devices change and push their changes
    // unasked, several times over; nor may the road's own display, whose expression names a
    // router no one reads now. Then the takers are deleted and the roads made again, and every
    // road's display follows its device again.
    void taken() {
        std::vector<Road *> every = taking("taken", false);
        size_t offset = unit.output().size();
        auto from = Clock::now();
        std::vector<std::string> swapped, made;
        for (Road *r : every) {
            for (const std::string &d : r->row.records(r->row, r->far->port, false))
                swapped.push_back(d);
            for (const std::string &d : taker_records(*r))
                swapped.push_back(d);
            made.push_back(router_record(taker_of(*r), 0, 0, 0, 0, 0, ""));
            for (const std::string &d : r->row.records(r->row, r->far->port, true))
                made.push_back(d);
        }
        auto taken_at = Clock::now();
        ASSERT_TRUE(ConsoleClient().send(swapped));
        for (Road *r : every) {
            EXPECT_TRUE(poll_until([&] { return board.last(r->index) != r->row.shows(r->source); },
                                   UNIT_STATE_MS))
                << r->row.router << " still shows " << board.last(r->index) << " once deleted";
            // A display that never came would find nothing whatever the readers wrote.
            EXPECT_TRUE(
                poll_until([&] { return board.any(r->index + TAKER_INDEX); }, UNIT_STATE_MS))
                << taker_of(*r) << "'s display never came";
        }
        auto gone_at = Clock::now();
        // An even number of changes: each device ends where it was when its router went, which a
        // reader set up again must show, not take for no change since its removal.
        for (int round = 0; round < 4; round++) {
            for (Road *r : every) {
                r->source = r->source == 7 ? 9 : 7;
                r->fake->say((r->row.push ? r->row.push : r->row.route)(r->source));
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        auto remade_at = Clock::now();
        for (Road *r : every) {
            for (const std::string &text :
                 board.shown_between(r->index + TAKER_INDEX, taken_at, remade_at))
                EXPECT_FALSE(shows_a_source(text))
                    << "taken: row " << r->row.model << " " << comm_models[r->row.model].name
                    << ": " << taker_of(*r) << ", made at the indexes of " << r->row.router
                    << "'s deleted records and written by no one, showed " << text;
            for (const std::string &text : board.shown_between(r->index, gone_at, remade_at))
                EXPECT_FALSE(shows_a_source(text))
                    << "taken: row " << r->row.model << " " << comm_models[r->row.model].name
                    << ": " << r->row.router << ", deleted, showed " << text;
        }
        ASSERT_TRUE(ConsoleClient().send(made));
        shown_again("taken", every, remade_at, true);
        quiet_since("taken", offset, from);
    }

    // No fatal, software or sanitizer report, and at most a warning a second per road since
    // offset, started at from.
    void quiet_since(const std::string &scenario, size_t offset, Clock::time_point from) {
        std::string out = unit.output();
        EXPECT_EQ(faults(out), 0u) << scenario << ":\n" << out;
        long seconds = ms_between(from, Clock::now()) / 1000 + 1;
        EXPECT_LE(warnings_from(unit, offset), static_cast<size_t>(seconds) * roads.size())
            << scenario << ":\n"
            << out.substr(offset);
    }
};

// Each scenario on a start of its own, every road in it side by side.

TEST_F(ReaderOutage, EveryRoadIsReadAgainAfterItsFarEndWasClosed10s) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    // Listener and connections closed; a serial line hung up and unlinked.
    outage(
        "closed", taking("closed", false), [](FarEnd &f) { f.down(); }, std::chrono::seconds(10),
        [](FarEnd &f) { f.up(); });
}

TEST_F(ReaderOutage, EveryRoadIsReadAgainAfterItsFarEndStalled30s) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    // The far end keeps its connection or line but reads nothing and answers nothing.
    outage(
        "stalled", taking("stalled", false), [](FarEnd &f) { f.stall(true); },
        std::chrono::seconds(30), [](FarEnd &f) { f.stall(false); });
}

TEST_F(ReaderOutage, EverySerialRoadIsReadAgainAfterItsLineHungUpAndANewOneCame) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    // The line's master closed and a new pseudo-terminal linked at its path 2 s later.
    outage(
        "hung-up", taking("hung-up", true), [](FarEnd &f) { f.down(); }, std::chrono::seconds(2),
        [](FarEnd &f) { f.up(); });
}

TEST_F(ReaderOutage, EveryRoadDropsAFloodOfItsFrameStartByteAndTakesTheGoodFrameAfterIt) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    // 20 000 bytes of the byte that starts a frame put on the unit's side as if the device
    // sent them, then a change the device sends unasked: the change is shown, and the junk
    // costs a counted warning, not one per byte or frame.
    std::vector<Road *> flooded;
    for (Road *r : taking("junk", false))
        if (r->row.frame_start)
            flooded.push_back(r);
    ASSERT_FALSE(flooded.empty());
    size_t offset = unit.output().size();
    auto from = Clock::now();
    for (Road *r : flooded)
        EXPECT_TRUE(r->far->send_to_unit(std::string(20000, r->row.frame_start)))
            << r->row.router << ": the unit took nothing of the junk";
    auto returned = Clock::now();
    for (Road *r : flooded) {
        r->source = r->source == 7 ? 9 : 7;
        r->fake->say((r->row.push ? r->row.push : r->row.route)(r->source));
    }
    shown_again("junk", flooded, returned);
    quiet_since("junk", offset, from);
}

TEST_F(ReaderOutage, EveryRingTakesOneWriteThatFillsItAndOneAFrameLongerToTheLastFrame) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    // One write of the device's frames as long as the reader's receive ring, then one a frame
    // longer, as if the device sent them: each ends on its last frame's change.
    std::vector<Road *> bursting;
    for (Road *r : taking("burst", false))
        if (r->row.burst)
            bursting.push_back(r);
    ASSERT_FALSE(bursting.empty());
    for (const char *length : {"ring", "ring+1"}) {
        std::string scenario = std::string("burst/") + length;
        std::vector<Road *> sending;
        for (Road *r : bursting) {
            if (auto why = r->row.left_out.find(scenario); why != r->row.left_out.end())
                printf("%-12s row %3u %-8s left out: %s\n", scenario.c_str(), r->row.model,
                       comm_models[r->row.model].name, why->second.c_str());
            else
                sending.push_back(r);
        }
        // A row whose fake first takes the burst's state sends last: the others' figures time
        // their bursts alone.
        std::stable_partition(sending.begin(), sending.end(), [](Road *r) { return !r->row.hold; });
        size_t offset = unit.output().size();
        auto from = Clock::now();
        for (Road *r : sending) {
            r->source = r->source == 7 ? 9 : 7;
            size_t bytes = r->row.ring_bytes;
            if (length == std::string("ring+1"))
                bytes += r->row.frame_bytes;
            std::string frames = r->row.burst(r->source, bytes);
            EXPECT_EQ(frames.size(), bytes) << r->row.router;
            if (r->row.hold) {
                // The fake takes the burst's last state; once it has answered from it and its
                // answers have gone on to the unit, none from its old state can follow the burst.
                std::string line = r->row.hold(r->source);
                size_t mark = r->fake->mark();
                r->fake->say(line);
                ASSERT_TRUE(r->fake->wait_for(line + "\n", 1, UNIT_STATE_MS, mark)) << line;
                if (!r->row.asks_by_itself) {
                    EXPECT_TRUE(r->far->send_to_unit(frames)) << r->row.router << ": no connection";
                    continue;
                }
                mark = r->fake->mark();
                ASSERT_TRUE(r->fake->wait_for("tx ", 1, UNIT_STATE_MS, mark)) << r->row.router;
                long passed = r->far->to_unit;
                ASSERT_TRUE(poll_until([&] { return r->far->to_unit > passed; }, UNIT_STATE_MS))
                    << r->row.router;
            }
            EXPECT_TRUE(r->far->send_to_unit(frames)) << r->row.router << ": no connection";
        }
        shown_again(scenario, sending, from);
        quiet_since(scenario, offset, from);
    }
}

TEST_F(ReaderOutage, EverySerialRoadMadeWhileItsLineIsMissingIsReadOnceTheLineComes) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    made_while_missing();
}

// The serial readers the first start has no port left for, on starts of their own.
class ReaderOutageSecondStart : public ReaderOutage {
protected:
    std::vector<OutageRow> start_rows() override { return second_serial_rows(); }
};

TEST_F(ReaderOutageSecondStart, EverySerialRoadMadeWhileItsLineIsMissingIsReadOnceTheLineComes) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    made_while_missing();
}

class ReaderOutageThirdStart : public ReaderOutage {
protected:
    std::vector<OutageRow> start_rows() override { return third_serial_rows(); }
};

class ReaderOutageFourthStart : public ReaderOutage {
protected:
    std::vector<OutageRow> start_rows() override { return fourth_serial_rows(); }
};

TEST_F(ReaderOutageFourthStart, EverySerialRoadMadeWhileItsLineIsMissingIsReadOnceTheLineComes) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    made_while_missing();
}

// A way a start: the VD6464 is read again by its request a minute after its last crosspoint.
TEST_F(ReaderOutageFourthStart, EverySerialRoadIsReadAgainAfterItsLineWasAway10s) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    serial_lines_away({{"closed", 10}});
}

TEST_F(ReaderOutageFourthStart, EverySerialRoadIsReadAgainAfterItsLineHungUp) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    serial_lines_away({{"hung-up", 2}});
}

class ReaderOutageFifthStart : public ReaderOutage {
protected:
    std::vector<OutageRow> start_rows() override { return fifth_serial_rows(); }
};

TEST_F(ReaderOutageFifthStart, EverySerialRoadMadeWhileItsLineIsMissingIsReadOnceTheLineComes) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    made_while_missing();
}

TEST_F(ReaderOutageFifthStart, EverySerialRoadIsReadAgainAfterItsLineWasAway) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    serial_lines_away();
}

TEST_F(ReaderOutageThirdStart, EverySerialRoadMadeWhileItsLineIsMissingIsReadOnceTheLineComes) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    made_while_missing();
}

TEST_F(ReaderOutageThirdStart, EverySerialRoadIsReadAgainAfterItsLineWasAway) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    serial_lines_away();
}

TEST_F(ReaderOutage, EveryRoadIsReadAgainAfterItsRouterWasDeletedAndMadeAgain) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    // Each router deleted (its DR with no inputs and no outputs) and made again with its
    // inputs and outputs while its device stays up; the device changed between.
    std::vector<Road *> every = taking("remade", false);
    size_t offset = unit.output().size();
    auto from = Clock::now();
    std::vector<std::string> deleted, made;
    for (Road *r : every) {
        for (const std::string &d : r->row.records(r->row, r->far->port, false))
            deleted.push_back(d);
        for (const std::string &d : r->row.records(r->row, r->far->port, true))
            made.push_back(d);
    }
    ASSERT_TRUE(ConsoleClient().send(deleted));
    for (Road *r : every)
        EXPECT_TRUE(poll_until([&] { return board.last(r->index) != r->row.shows(r->source); },
                               UNIT_STATE_MS))
            << r->row.router << " still shows " << board.last(r->index) << " once deleted";
    change(every);
    auto returned = Clock::now();
    ASSERT_TRUE(ConsoleClient().send(made));
    shown_again("remade", every, returned, true);
    quiet_since("remade", offset, from);
}

// Every start's roads through the records taken away under their readers and made again.

TEST_F(ReaderOutage, EveryRoadLeavesTheRouterMadeAtItsDeletedIndexesAloneAndIsReadWhenMadeAgain) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    taken();
}

TEST_F(ReaderOutageSecondStart,
       EveryRoadLeavesTheRouterMadeAtItsDeletedIndexesAloneAndIsReadWhenMadeAgain) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    taken();
}

TEST_F(ReaderOutageThirdStart,
       EveryRoadLeavesTheRouterMadeAtItsDeletedIndexesAloneAndIsReadWhenMadeAgain) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    taken();
}

TEST_F(ReaderOutageFourthStart,
       EveryRoadLeavesTheRouterMadeAtItsDeletedIndexesAloneAndIsReadWhenMadeAgain) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    taken();
}

TEST_F(ReaderOutageFifthStart,
       EveryRoadLeavesTheRouterMadeAtItsDeletedIndexesAloneAndIsReadWhenMadeAgain) {
    ASSERT_FALSE(HasFatalFailure());
    configure();
    ASSERT_FALSE(HasFatalFailure());
    taken();
}
