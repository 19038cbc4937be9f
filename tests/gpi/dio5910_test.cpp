// The 5910 boards in-process: port records, the input map and the reads of the GPI keywords,
// the poll message, board replies and virtual-peer messages, and output writes from a GPI
// output device's evaluated text.
#include "gpi/gpi_env.h"

#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "console/debug/dbgport.h"
#include "exec/rws.h"
#include "gpi/boards/dio59dump.h"
#include "gpi/gpikeys.h"
#include "memory/sdvalloc.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "support/xover_env.h"
#include "var/named.h"

namespace zeb_test {
namespace {

using namespace std::string_literals;

class Dio5910 : public GpiEnv {
protected:
    void SetUp() override {
        GpiEnv::SetUp();
        serial_lines_off();
    }
    // Logical port 6 as a 5910 port whose inputs are channels from base.
    WORD port6(WORD base = 0) {
        gpiport_ctrl[6] = {GPIPORTTYPE_5910, 0, 6, static_cast<int16_t>(base)};
        gpiport_input_map();
        DWORD list = 6u << 16 | base;
        EXPECT_TRUE(dio5910_inputs_setup(1, &list));
        return dio5910_port_of(6);
    }
    std::vector<BYTE> poll(WORD idx, BYTE bitmap[64], BOOL outputs_only = FALSE) {
        BYTE m[DIO5910_MESSAGE_SIZE];
        WORD n = dio5910_poll_build(idx, m, bitmap, outputs_only);
        return std::vector<BYTE>(m, m + n);
    }
    std::vector<std::string> uip(WORD type) { return calls("uip " + std::to_string(type) + " "); }
};

TEST_F(Dio5910, PollMessageAndBoardReply) {
    WORD idx = port6();
    ASSERT_LT(idx, MAX_5910_PORT);
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    p.group[0].input_defined_bitmap = 1;
    p.group[5].output_defined_bitmap = 0x09;
    p.group[5].output_status = 0x09;
    BYTE bitmap[64];
    EXPECT_EQ(poll(idx, bitmap), (std::vector<BYTE>{0xF0, 0x02, 0x00, 0x00, 0x00, 0x45, 0x04, 0x00,
                                                    0x4B, 0x00, 0xF1}));
    // 2 of the 4 bytes: the group 5 record is applied, inputs 0-2 on.
    router_calls.clear();
    const BYTE reply[] = {0x45, 0x03};
    EXPECT_TRUE(dio5910_reply_apply(idx, reply, 2, bitmap));
    EXPECT_EQ(p.group[5].input_status[0], 0x07);
    EXPECT_EQ(uip(28),
              (std::vector<std::string>{"uip 28 6 0 40 1", "uip 28 6 0 41 1", "uip 28 6 0 42 1"}));
    EXPECT_EQ(tally_queue_change_list_count_get(), 3u);
    // A single change is posted with the next processed reply, none after that.
    const BYTE one[] = {0x45, 0x07};
    auto posts = [&] { return calls("post ").size(); };
    dio5910_reply_apply(idx, one, 2, bitmap);
    size_t after_change = posts();
    dio5910_reply_apply(idx, one, 2, bitmap);
    EXPECT_EQ(posts(), after_change + 1);
    dio5910_reply_apply(idx, one, 2, bitmap);
    EXPECT_EQ(posts(), after_change + 1);
    // Odd length, and a record of a group not polled: nothing changes.
    const BYTE odd[] = {0x45, 0x00, 0x01};
    EXPECT_FALSE(dio5910_reply_apply(idx, odd, 3, bitmap));
    const BYTE other[] = {0x47, 0x7F};
    dio5910_reply_apply(idx, other, 2, bitmap);
    EXPECT_EQ(p.group[5].input_status[0], 0x0F);
    EXPECT_EQ(p.group[7].input_status[0], 0x00);
    // No group defined: the bare frame.
    memset(p.group, 0, sizeof p.group);
    EXPECT_EQ(poll(idx, bitmap), (std::vector<BYTE>{0xF0, 0x00, 0x00, 0x00, 0xF1}));
}

// The 5910 debug page: the ports' input assignment with the output test's help on page 0, and
// on a port's page the test's state and the four bytes of its 64 groups.
TEST_F(Dio5910, DebugPageShowsAssignmentTestAndGroupBytes) {
    WORD idx = port6(104);
    ASSERT_LT(idx, MAX_5910_PORT);
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    p.group[1].input_status[0] = 0x05;
    p.group[17].input_defined_bitmap = 0xA0;
    p.group[63].output_defined_bitmap = 0xFF;
    char line[DBG_OUTPUT_BUFFER_SIZE];
    auto text = [&](WORD page, WORD l) {
        return dio5910c_dump(page, 0, l, line, sizeof line) ? std::string(line) : "(none)";
    };
    EXPECT_EQ(text(0, idx), (idx == 0 ? "inpasn   " : "         ") + std::string("port ") +
                                std::to_string(idx) +
                                " lport 06 defd start 013 start 104 length 512");
    EXPECT_EQ(text(0, 13), "         GPI output test on following port pages: ");
    EXPECT_EQ(text(0, 14), "               <number>b : base address ");
    EXPECT_EQ(text(0, 19), "                       d : O/P direction (on/off) in auto mode ");
    EXPECT_EQ(text(0, 20), "(none)");

    WORD page = static_cast<WORD>(idx + 1);
    EXPECT_EQ(text(page, 0),
              "lport: 6 base=0 sz=1 auto=on o/p=on >< a:auto d:direction (on/off) t:toggle     ");
    dio5910_test_entry = 4; // a number being typed
    EXPECT_EQ(text(page, 0),
              "lport: 6 base=0 sz=1 auto=on o/p=on >4 (b or s when done)" + std::string(24, ' '));
    dio5910_test_entry = -1;
    std::string row0 = "inpsts   00 05";
    for (int g = 2; g < 16; g++)
        row0 += " 00";
    EXPECT_EQ(text(page, 2), row0 + " ");
    EXPECT_EQ(text(page, 7).substr(0, 15), "         00 a0 "); // inputs read, groups 16-31
    EXPECT_EQ(text(page, 6).substr(0, 9), "inpdef   ");
    EXPECT_EQ(text(page, 17).substr(9 + 15 * 3), "ff "); // outputs driven, group 63
    EXPECT_EQ(text(page, 18), "(none)");
    // A free record's page shows only its port; no page past the last record.
    WORD free_page = idx == 0 ? 2 : 1;
    EXPECT_EQ(text(free_page, 0), "lport: 65535  ");
    EXPECT_EQ(text(MAX_5910_PORT + 1, 0), "(none)");
    // The page draws through the debug pages' line slot.
    dio59dump_bind();
    ASSERT_NE(dbg_page_line_dump[DBG_SCREEN_DUMP_5910C_INFO], nullptr);
    EXPECT_TRUE(dbg_page_line_dump[DBG_SCREEN_DUMP_5910C_INFO](0, page, 2, line, sizeof line));
    EXPECT_EQ(std::string(line), row0 + " ");
}

TEST_F(Dio5910, OverlongReplyIsReportedWithPortAndLength) {
    WORD idx = port6();
    BYTE bitmap[64] = {};
    BYTE reply[130] = {};
    forget_output();
    EXPECT_FALSE(dio5910_reply_apply(idx, reply, sizeof reply, bitmap));
    EXPECT_EQ(reports(),
              std::vector<std::string>{"WARNING DIO5910 port 6: reply of 130 bytes too long"});
}

TEST_F(Dio5910, VirtualPeerMessages) {
    WORD idx = port6();
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    p.group[2].output_defined_bitmap = 1;
    BYTE bitmap[64];
    poll(idx, bitmap, TRUE);
    // Two valid messages in one read (group 2: input 0, then inputs 0 and 1), the second's last
    // byte 3 not summed; then one with a bad checksum and a good one after it.
    const BYTE two[] = {0xF0, 0x01, 0x42, 0x00, 0x00, 0x43, 0x00, 0xF1,
                        0xF0, 0x01, 0x42, 0x01, 0x05, 0x44, 0x00, 0xF1};
    EXPECT_EQ(dio5910_peer_apply(idx, two, sizeof two, bitmap), 2);
    EXPECT_EQ(p.group[2].input_status[0], 0x03);
    EXPECT_EQ(p.online_timer, 4000);
    const BYTE bad_then_good[] = {0xF0, 0x01, 0x42, 0x00, 0x00, 0x40, 0x00, 0xF1,
                                  0xF0, 0x01, 0x02, 0x00, 0x00, 0x03, 0x00, 0xF1};
    EXPECT_EQ(dio5910_peer_apply(idx, bad_then_good, sizeof bad_then_good, bitmap), 1);
    EXPECT_EQ(p.group[2].input_status[0], 0x00);
}

TEST_F(Dio5910, InputReads) {
    WORD idx = port6();
    auto rise = [&](WORD channel, int times) {
        WORD g = channel / 8;
        BYTE bit = static_cast<BYTE>(1 << (channel % 8));
        for (int i = 0; i < times; i++) {
            BYTE s = dio5910_port_ctrl[idx].group[g].input_status[0];
            dio5910_input_state_update(idx, g, static_cast<BYTE>(s | bit));
            dio5910_input_state_update(idx, g, static_cast<BYTE>(s & ~bit));
        }
    };
    char text[300];
    rise(41, 1);
    rise(44, 3);
    rise(42, 2);
    dio_input_mixer_group_read(text, sizeof text, 40, 8, 1, 1, "9");
    EXPECT_STREQ(text, "2,5,9");
    rise(10, 1);
    rise(12, 1);
    dio_input_select_group_read(text, sizeof text, 8, 8, 1, 0, 0, "c");
    EXPECT_STREQ(text, "2");
    dio_input_select_group_read(text, sizeof text, 8, 8, 1, 0, 0, "c");
    EXPECT_STREQ(text, "c");
    rise(5, 5);
    EXPECT_EQ(dio_input_toggle_read(5, 1, 2), 1);
    rise(20, 3);
    dio_input_status_reset(20, 8);
    EXPECT_EQ(dio_input_toggle_read(20, 1, 100), 0);
    EXPECT_EQ(dio_input_toggle_read(20, 2, 100), 3);
    // Change flag with both directions when only the rising flag was set.
    dio5910_input_state_update(idx, 7, 0x01);
    EXPECT_TRUE(dio_input_change_flag_read(56, 3, 4));
    EXPECT_FALSE(dio_input_change_flag_read(56, 3, 4));
}

TEST_F(Dio5910, ThirteenPortsAndTheRecordFreedLast) {
    // No serial line here: each port keeps its record without tasks, and a second set-up of it
    // answers TRUE.
    for (LPORT lp = 0; lp < 12; lp++) {
        dio5910_port_setup(0xFFFFFFFF, RM_DIO5910A, lp);
        EXPECT_EQ(dio5910_port_of(lp), lp);
    }
    EXPECT_TRUE(dio5910_port_setup(0xFFFFFFFF, RM_DIO5910A, 4));
    forget_output();
    EXPECT_FALSE(dio5910_port_setup(0xFFFFFFFF, RM_DIO5910A, 12));
    EXPECT_EQ(reports(), std::vector<std::string>{"WARNING Too many 5910 ports defined"});
    dio5910_port_ctrl[3].group[1].output_status = 0xFF;
    dio5910_port_remove(3);
    dio5910_port_remove(7);
    dio5910_port_setup(0xFFFFFFFF, RM_DIO5910A, 12);
    EXPECT_EQ(dio5910_port_of(12), 7);
    dio5910_port_setup(0xFFFFFFFF, RM_DIO5910A, 3);
    EXPECT_EQ(dio5910_port_ctrl[3].group[1].output_status, 0);
}

// GPI output devices on the store: base and size as given, model 103 on physical port 6.
class Dio5910Outputs : public Dio5910 {
protected:
    void SetUp() override {
        Dio5910::SetUp();
        tally_store_init();
        make_tally_devices(4);
        idx_ = port6();
    }
    SDVIDX device(WORD n, WORD base, WORD size) {
        statdev_lockw rec(sdv(n));
        rec->base = base;
        rec->size = size;
        rec->model = RM_DIO5910A;
        rec->physical_port = 6;
        return sdv(n);
    }
    void result(SDVIDX d, const char *text) {
        statdev_lockw rec(d);
        snprintf(rec->text[1], sizeof rec->text[1], "%s", text);
    }
    BYTE outputs(WORD group) { return dio5910_port_ctrl[idx_].group[group].output_status; }
    WORD idx_ = MAX_5910_PORT;
};

TEST_F(Dio5910Outputs, ResultTextDrivesTheWindow) {
    SDVIDX d = device(0, 16, 8);
    ASSERT_TRUE(dio5910_output_setup(6, d));
    router_calls.clear();
    result(d, "5");
    EXPECT_TRUE(dio5910_output_status_update(d));
    EXPECT_EQ(outputs(2), 0x05);
    EXPECT_EQ(uip(27).size(), 8u);
    BYTE bitmap[64];
    std::vector<BYTE> m = poll(idx_, bitmap);
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[2], 0x42);
    EXPECT_EQ(m[3], 0x02);
    router_calls.clear();
    result(d, "4 6");
    EXPECT_TRUE(dio5910_output_status_update(d));
    EXPECT_EQ(outputs(2), 0x05); // 17 off, 18 on, the rest kept
    EXPECT_EQ(uip(27), (std::vector<std::string>{"uip 27 6 0 17 0", "uip 27 6 0 18 1"}));
    result(d, "none");
    EXPECT_TRUE(dio5910_output_status_update(d));
    EXPECT_EQ(outputs(2), 0x00);
    // A wide device: only its first 64 outputs follow.
    SDVIDX wide = device(1, 128, 70);
    ASSERT_TRUE(dio5910_output_setup(6, wide));
    result(wide, "18446744073709551615");
    EXPECT_TRUE(dio5910_output_status_update(wide));
    EXPECT_EQ(outputs(23), 0xFF);
    EXPECT_EQ(outputs(24), 0x00);
}

// A window may end at the port's last output: set-up and writes both take it.
TEST_F(Dio5910Outputs, TheLastOutputOfAPortCanBeDriven) {
    SDVIDX last = device(2, 500, 12);
    ASSERT_TRUE(dio5910_output_setup(6, last));
    result(last, "2048");
    EXPECT_TRUE(dio5910_output_status_update(last));
    EXPECT_EQ(outputs(63), 0x80);
    SDVIDX beyond = device(3, 501, 12);
    forget_output();
    EXPECT_FALSE(dio5910_output_setup(6, beyond));
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(Dio5910Outputs, StandbyUnitSendsNoOutputChange) {
    SDVIDX d = device(0, 0, 8);
    gpiport_ctrl[6].type = GPIPORTTYPE_5910;
    ASSERT_TRUE(dio5910_output_setup(6, d));
    result(d, "255");
    xover_make(FALSE);
    EXPECT_FALSE(gpiport_change_post(d));
    EXPECT_EQ(outputs(0), 0x00);
    xover_make(TRUE);
    EXPECT_TRUE(gpiport_change_post(d));
    EXPECT_EQ(outputs(0), 0xFF);
}

// GPI output devices on port 6 made and deleted by their records, as the console sends them.
class Dio5910Records : public Dio5910Outputs {
protected:
    void SetUp() override {
        Dio5910Outputs::SetUp();
        rws_init(&cfg_hash_rws, "cfg_rws", 124); // the key index a deletion by key takes
        ASSERT_TRUE(statdev_init());
        ASSERT_TRUE(variable_init()); // each record-made device gets a name space
        STATDEV_RECORD_HOOKS hooks = {};
        hooks.gpiport_event = gpiport_event;
        statdev_record_hooks_register(&hooks);
        COMM_HANDLERS outputs = {};
        outputs.setup = gpiport_output_setup;
        outputs.remove = gpiport_output_remove;
        outputs.update = gpiport_output_update;
        ASSERT_TRUE(comm_model_driver_register(RM_DIO5910A, outputs));
    }
    void TearDown() override {
        dio5910_port_ctrl[idx_].main_task_no = NULL_TASK;
        statdev_record_hooks_register(nullptr);
        Dio5910Outputs::TearDown();
    }
    // The output record on outputs 16-23 of port 6; size "00" deletes it.
    static std::string output_record(const char *size) {
        return "06010"s + '\0' + "A00" + size + "DESK" + '\0';
    }
    SDVIDX named() {
        SDVIDX index = 0, found = NULL_SDVIDX;
        OBJIDX slot = NULL_OBJIDX;
        while (sdvalloc_scan_all(&index, &slot)) {
            statdev_lockr rec(index);
            if (rec && rec->type == SD_5910 && rec->name_loc != NULL_NAME_LOC)
                found = index;
        }
        return found;
    }
};

// An output deleted and made again by its records before the port's task ran the removal: the
// removal takes only the old device; the new one keeps its name, its window and its outputs.
TEST_F(Dio5910Records, AnOutputMadeAgainBeforeItsRemovalRanLivesOn) {
    ASSERT_TRUE(run(statdev_create, output_record("08")));
    SDVIDX old = named();
    ASSERT_NE(old, NULL_SDVIDX);
    result(old, "255");
    ASSERT_TRUE(dio5910_output_status_update(old));
    ASSERT_EQ(outputs(2), 0xFF);
    forget_output();
    // The port's task is busy: the removal waits in its queue (here it is run by hand).
    dio5910_port_ctrl[idx_].main_task_no = 1;
    ASSERT_TRUE(run(statdev_create, output_record("00")));
    ASSERT_TRUE(run(statdev_create, output_record("08")));
    SDVIDX made = named();
    ASSERT_NE(made, NULL_SDVIDX);
    EXPECT_NE(made, old);
    result(made, "165");
    ASSERT_TRUE(dio5910_output_status_update(made));
    dio5910_output_remove_execute(idx_, old);
    EXPECT_FALSE(sdvalloc_device_in_use(old));
    ASSERT_TRUE(sdvalloc_device_in_use(made));
    SDVIDX by_name = NULL_SDVIDX;
    char name[STATDEV_NAME_SIZE] = "";
    ASSERT_GT(statdev_get_name(name, sizeof name, made), 0);
    EXPECT_TRUE(sname_get_index(name, &by_name));
    EXPECT_EQ(by_name, made);
    EXPECT_EQ(outputs(2), 0xA5); // its outputs were not switched off under it
    EXPECT_EQ(dio5910_port_ctrl[idx_].group[2].output_defined_bitmap, 0xFF);
    EXPECT_EQ(dio5910_port_ctrl[idx_].gpiout_count, 1);
    result(made, "90");
    ASSERT_TRUE(dio5910_output_status_update(made));
    EXPECT_EQ(outputs(2), 0x5A);
    std::vector<StoredRecord> sd;
    for (const StoredRecord &r : stored())
        if (r.mtype == MSGTYPE_SD)
            sd.push_back(r);
    ASSERT_FALSE(sd.empty());
    EXPECT_EQ(sd.back().action, CFGMSG_STORE);
    EXPECT_EQ(sd.back().body, output_record("08"));
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("SOFTWARE"), std::string::npos) << r;
}

} // namespace
} // namespace zeb_test
