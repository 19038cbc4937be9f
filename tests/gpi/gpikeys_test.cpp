// The GPI output test of the 5910 port pages: keys typed on the debug page of a port go through
// the keyboard task's key entry and the page's key handler into the test window, which drives
// the port's outputs like a GPI-output device does.
#include "gpi/gpi_env.h"

#include <string>
#include <vector>

#include "console/debug/dbgpage.h"
#include "core/keyboard.h"
#include "exec/task.h"
#include "gpi/gpikeys.h"

namespace zeb_test {
namespace {

constexpr int K = 1000;
constexpr int ENTER = 13, UP = K + 72, LEFT = K + 75, RIGHT = K + 77, DOWN = K + 80;

class GpiTestKeys : public GpiEnv {
protected:
    void SetUp() override {
        // Bound before the surroundings start their tasks, which read some of the slots.
        dbgpage_bind();
        gpikeys_bind();
        GpiEnv::SetUp();
        serial_lines_off();
        // Logical port 6 on a record of its own, its inputs at channel 0; no serial line here,
        // so the record's main task is played by a task number.
        gpiport_ctrl[6] = {GPIPORTTYPE_5910, 0, 6, 0};
        gpiport_input_map();
        DWORD list = 6u << 16;
        EXPECT_TRUE(dio5910_inputs_setup(1, &list));
        idx_ = dio5910_port_of(6);
        ASSERT_LT(idx_, MAX_5910_PORT);
        dio5910_port_ctrl[idx_].main_task_no = 1;
        page_type = DBG_SCREEN_DUMP_5910C_INFO;
        page_no = static_cast<int16_t>(idx_ + 1);
    }
    void TearDown() override {
        dio5910_port_ctrl[idx_].main_task_no = NULL_TASK;
        GpiEnv::TearDown();
    }
    static void type(const char *text) {
        for (const char *p = text; *p; p++)
            pc_kbd_key(*p, KBD_LOCAL);
    }
    BYTE outputs(WORD group) const { return dio5910_port_ctrl[idx_].group[group].output_status; }
    WORD idx_ = MAX_5910_PORT;
};

struct Step {
    const char *what;
    const char *typed; // characters, then the keys
    std::vector<int> keys;
    short base;
    WORD size;
    std::vector<std::pair<WORD, BYTE>> groups; // output bytes of groups after the step
};

TEST_F(GpiTestKeys, KeysTypeMoveAndSwitchTheWindow) {
    const Step steps[] = {
        {"16 b sets the base", "16b", {}, 16, 1, {{2, 0x00}}},
        {"8 s sets the size", "8s", {}, 16, 8, {{2, 0x00}}},
        {"0 s keeps the size", "0s", {}, 16, 8, {{2, 0x00}}},
        {"t toggles the window on", "t", {}, 16, 8, {{2, 0xFF}, {3, 0x00}}},
        {"t again toggles it off", "t", {}, 16, 8, {{2, 0x00}}},
        {"auto, GPI-on: an arrow moves a lit window", "", {RIGHT}, 17, 8, {{2, 0xFE}, {3, 0x01}}},
        {"GPI-off: the arrow moves an eraser", "d", {UP}, 18, 8, {{2, 0x02}, {3, 0x00}}},
        {"manual: the arrow only moves the base", "a", {LEFT, DOWN}, 16, 8, {{2, 0x02}}},
        {"Enter ends a number as b does", "600", {ENTER}, 88, 8, {{2, 0x02}}},
        {"a size above 64 is 64", "99s", {}, 88, 64, {}},
        {"the window stops at the port's last output", "500b", {}, 500, 64, {}},
        {"toggled there: outputs 500 to 511 only", "t", {}, 500, 64, {{62, 0xF0}, {63, 0xFF}}},
        {"no base below 0", "0b", {LEFT}, 0, 64, {}},
    };
    for (const Step &s : steps) {
        type(s.typed);
        for (int key : s.keys)
            pc_kbd_key(key, KBD_LOCAL);
        EXPECT_EQ(dio5910_test_base, s.base) << s.what;
        EXPECT_EQ(dio5910_test_size, s.size) << s.what;
        for (const auto &[group, bits] : s.groups)
            EXPECT_EQ(outputs(group), bits) << s.what << ", group " << group;
    }
    EXPECT_EQ(dio5910_test_entry, -1);
    EXPECT_EQ(dio5910_test_mask, ~uint64_t{0});
    // Every switched output tells the front panel, as a device's outputs do.
    EXPECT_EQ(calls("uip 27 6 " + std::to_string(idx_) + " 500 1").size(), 1u);
}

// Without a running main task, or on the page of a record not in use, the keys do nothing.
TEST_F(GpiTestKeys, PortWithoutItsTaskTakesNoKey) {
    dio5910_port_ctrl[idx_].main_task_no = NULL_TASK;
    type("5b8st");
    EXPECT_EQ(dio5910_test_base, 0);
    EXPECT_EQ(dio5910_test_size, 1);
    EXPECT_EQ(outputs(0), 0x00);
    dio5910_port_ctrl[idx_].main_task_no = 1;
    page_no = static_cast<int16_t>((idx_ + 1) % MAX_5910_PORT + 1); // a record not set up
    type("5b");
    EXPECT_EQ(dio5910_test_base, 0);
    page_no = 0; // the assignments page: no test
    type("5b");
    EXPECT_EQ(dio5910_test_base, 0);
}

// The further operations act on the same window.
TEST_F(GpiTestKeys, FurtherOperations) {
    dio5910_test_set(6, 515);
    EXPECT_EQ(dio5910_test_get(6), 3);
    dio5910_test_set_next(6);
    EXPECT_EQ(outputs(0), 0x10);
    dio5910_test_clear_next(6);
    EXPECT_EQ(outputs(0), 0x00);
    EXPECT_EQ(dio5910_test_base, 5);
    dio5910_test_set_prev(6);
    EXPECT_EQ(outputs(0), 0x10);
    dio5910_test_clear_current(6);
    EXPECT_EQ(outputs(0), 0x00);
    dio5910_test_auto_off(6);
    EXPECT_TRUE(dio5910_test_auto);
    EXPECT_FALSE(dio5910_test_gpi_on);
    dio5910_test_manual(6);
    EXPECT_FALSE(dio5910_test_auto);
    dio5910_test_auto_on(6);
    EXPECT_TRUE(dio5910_test_gpi_on);
    // A logical port without a record: nothing.
    dio5910_test_set_next(7);
    EXPECT_EQ(dio5910_test_base, 4);
}

} // namespace
} // namespace zeb_test
