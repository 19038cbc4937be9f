// Input labels of the real binary across a restart: "SN" records sent through the console port
// label inputs of a predefined router, and after a stop and a start on the same root, with
// nothing sent, TSL 5.0 displays show every label through their expressions: a label without
// name priorities, one on an input that an "RI" record defines, found by either of its names,
// and one without name priorities on such an input.
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// The "SN" record of an input's short label: priority 10, styles 3 and A, no long label, and
// the two name priorities when given.
std::string label_record(const std::string &input, const std::string &label,
                         const std::string &name_priorities) {
    return "SN"s + "LAB" + '\0' + input + '\0' + "10" + "3" + "A" + label + '\0' + '\0' +
           name_priorities;
}

// The displays at index 1 to 4 and the short labels they show.
const std::map<int, std::string> LABELS = {{1, "CAM5"}, {2, "CAM6"}, {3, "CAM6"}, {4, "CAM7"}};

std::vector<std::string> label_records(int listener_port) {
    std::vector<std::string> records = {
        // A predefined router of 16 inputs and outputs: no device behind it.
        router_record("LAB", 0x63, 0, 0, 16, 16, ""),
        // KP12 is made by its label record, which carries no name priorities.
        label_record("KP12", "CAM5", ""),
        // DESK and DOOR are defined by records, then labelled.
        input_record("LAB", "DESK", "KP13"),
        input_record("LAB", "DOOR", "KP14"),
        label_record("DESK", "CAM6", "0000"),
        label_record("KP14", "CAM7", ""),
    };
    const char *expressions[] = {"S(LAB::KP12,2)", "S(LAB::DESK,2)", "S(LAB::KP13,2)",
                                 "S(LAB::DOOR,2)"};
    for (int index = 1; index <= 4; index++)
        for (const std::string &r :
             tsl5_display_records(listener_port, index, "STUDIO::D" + std::to_string(index),
                                  expressions[index - 1]))
            records.push_back(r);
    return records;
}

// Waits until every display has last shown its label; what each showed last.
bool all_labels_shown(Tsl5Listener &listener, std::map<int, std::string> &shown, int ms) {
    return listener.shows(
        [&](const Tsl5Message &m) {
            shown[m.index] = m.text;
            for (const auto &[index, label] : LABELS)
                if (shown.count(index) == 0 || shown[index] != label)
                    return false;
            return true;
        },
        ms);
}

std::string describe(const std::map<int, std::string> &shown) {
    std::string text;
    for (const auto &[index, label] : shown)
        text += "display " + std::to_string(index) + " \"" + label + "\"\n";
    return text.empty() ? "nothing shown\n" : text;
}

TEST(LabelsE2e, EveryLabelComesBackWithItsInputAfterARestart) {
    Unit unit;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(label_records(listener.port())));
    // Every record was taken and is on the disk before the stop: a label record is stored
    // only once it changed its input.
    auto used = [&](const std::string &code) {
        return count(cfgtool("dump '" + unit.record_path(code + ".CFG") + "' " + code),
                     "used length=");
    };
    ASSERT_TRUE(poll_until(
        [&] {
            return used("DR") == 1 && used("SN") == 3 && used("RI") == 2 && used("SD") == 4 &&
                   used("SC") == 4;
        },
        UNIT_STATE_MS))
        << unit.output();
    kill(unit.pid, SIGTERM);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();

    listener.drain();
    std::map<int, std::string> shown;
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(all_labels_shown(listener, shown, UNIT_STATE_MS)) << describe(shown)
                                                                   << unit.output();
    EXPECT_EQ(count(unit.output(), "SN message"), 0u) << unit.output();
    kill(unit.pid, SIGTERM);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
