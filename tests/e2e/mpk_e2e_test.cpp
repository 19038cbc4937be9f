// The road in the real binary for the DD35 panel bus reader: a fake bus master on the pty linked
// at serial logical port 3's device path gives the bus output A100's first device a poll number
// and collects its MainIsBack, then lamp bytes move the bus between sources, which a TSL 5.0
// display reading SW1::A100 follows; an input-name display names a source; a bad checksum is
// refused with NAK; after a start on the same root the unit's devices announce themselves again.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

#if defined(ZEB_MPK_MASTER)

namespace {

// Router SW1 of row 22 on serial logical port 3 (no second port), its bus output A100, and a
// display showing what A100 carries.
std::vector<std::string> dd35_records(int listener_port) {
    std::vector<std::string> r = {
        "DR13"
        "00000000"
        "00000000"
        "16"
        "010"
        "010"
        "SW1\0\0"s,
        output_record("SW1", "BUSA", "A100", "10"),
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::BUSA", "XPT(SW1::A100)"))
        r.push_back(d);
    return r;
}

// A step the master runs, done once it printed "ok" for it; a failure shows in its output.
RoadStep master(const std::string &line, int ms = 20000) {
    RoadStep s;
    s.say = line;
    s.peer_done = [line](FakePeer &fake, size_t mark) {
        return fake.count("ok " + line, mark) >= 1;
    };
    s.peer_ms = ms;
    return s;
}

RoadStep shows_source(const std::string &line, const std::string &name) {
    RoadStep s = master(line);
    s.shows = name;
    s.want = [name](const Tsl5Message &m) {
        return m.index == 1 && m.text.find(name) != std::string::npos;
    };
    s.ms = 10000;
    return s;
}

TEST(MpkE2e, ABusMasterMovesADd35BusAndADisplayFollows) {
    ReaderRoad road;
    road.name = "PHILDD35";
    road.fake = ZEB_MPK_MASTER;
    road.fake_args = {"pty", "{root}/dev/ttyXR8"};
    road.records = [](int, int listener_port) { return dd35_records(listener_port); };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    road.steps = {
        // The unit's device A100 takes poll number 10 and announces itself.
        master("claim A100 10 expect mib repeat 60", 90000),
        master("poll 10 expect ack"),
        // Lamp byte 2 bit 0: source 17; then bit 3 alone: source 20.
        shows_source("lamp 10 2 01 expect ack", "17"),
        shows_source("lamp 10 2 08 expect ack", "20"),
        master("bad 10 expect nak"),
        master("poll 33 expect none"),
        // An input-name display names source 5 (the display text makes the input), and lamp
        // byte 0 bit 4 puts it on the bus.
        master("claim 1002 20 expect mib repeat 20", 40000),
        master("display 20 1 CAM 5 expect ack"),
        master("lamp 10 2 00 expect ack"),
    };
    RoadStep named = shows_source("lamp 10 0 10 expect ack", "SW1::5");
    road.steps.push_back(named);
    // A new start: the devices have no poll number until the main gives them one.
    road.after_restart = {
        master("claim A100 11 expect mib repeat 60", 90000),
    };
    drive_road(road);
}

} // namespace

#endif
