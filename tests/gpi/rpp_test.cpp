// The remote panel bus without a line: the link's frames and escapes, the device layer's input
// reads and output frames, the model's ports, devices and maps, the input ring, and the output
// texts with their flash patterns. Frames are compared with bytes written out from the layout.
#include "gpi/gpi_env.h"

#include <algorithm>
#include <cstring>

#include "comm/serial/async.h"
#include "console/debug/dbgpage.h"
#include "exec/message.h"
#include "exec/report.h"
#include "gpi/panelbus/qrrpp.h"
#include "gpi/panelbus/rpp.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "support/xover_env.h"
#include "tally/sdvtally.h"

namespace zeb_test {
namespace {

using Bytes = std::vector<BYTE>;

class Rpp : public GpiEnv {
protected:
    void SetUp() override {
        GpiEnv::SetUp();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        qrrpp_init();
    }
    // A bus port on logical port lp (no serial line behind it).
    WORD line(LPORT lp, WORD base = 0) {
        qrrpp_lport[lp].device_index = static_cast<MEMIDX>(lp + 1);
        qrrpp_setup_execute(lp);
        WORD idx = qrrpp_port_of(lp);
        if (idx < MAX_QRRPP_PORT && base < QRRPP_NO_BASE)
            qrrpp_io_map(idx, base);
        return idx;
    }
    // Device d of a line as the link leaves it after its first answer: active, a GPI panel.
    void activate(WORD idx, WORD d) {
        rpp_port_ctrl[idx].device_active[d] = TRUE;
        rpp_port_ctrl[idx].device_ctrl[d].device_type = RPP_DEVICE_TYPE_GPI;
    }
    // An answer of device d with the group bitmap and its bytes.
    void answer(WORD idx, BYTE d, BYTE groups, Bytes data) {
        data.resize(8);
        rpp_groups_apply(qrrpp_port_ctrl[idx].logical_port, idx, d, groups, data.data());
    }
    // The frame in slot n (1-based from the start) of a line's output ring.
    Bytes ring_frame(WORD idx, WORD n) {
        const BYTE *s = rpp_port_ctrl[idx].output_buffer[n % RPP_MAX_OUTPUT_BUFFER].output_data;
        return Bytes(s + 1, s + 1 + s[0]);
    }
    Bytes out_data(WORD idx, WORD n) {
        return Bytes(rpp_port_ctrl[idx].out_data, rpp_port_ctrl[idx].out_data + n);
    }
};

TEST_F(Rpp, EscapingKeepsPairsWholeAndLeavesLowBytes) {
    RPP_PORT_CTRL p = {};
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0x01, 0x02, 0xEF}, {0x01, 0x02, 0xEF}},
        {{0xF0, 0x05}, {0xF0, 0x70, 0x05}},
        {{0xFF, 0xF4, 0x00}, {0xF0, 0x7F, 0xF0, 0x74, 0x00}},
    };
    for (const Case &c : cases) {
        BYTE buf[MAX_MT_OUT_DATA] = {};
        memcpy(buf, c.in.data(), c.in.size());
        WORD n = translate_out_data(&p, 0, static_cast<WORD>(c.in.size()), buf);
        EXPECT_EQ(Bytes(buf, buf + n), c.out);
    }
    // A frame at the buffer's end never gets half a pair.
    BYTE full[MAX_MT_OUT_DATA];
    memset(full, 0xF5, sizeof full);
    WORD n = translate_out_data(&p, 0, MAX_MT_OUT_DATA, full);
    EXPECT_LE(n, MAX_MT_OUT_DATA);
    EXPECT_EQ(n % 2, 0);
}

TEST_F(Rpp, AssignmentWritesAreTheLayoutsFrames) {
    WORD idx = line(4);
    ASSERT_EQ(idx, 0);
    ASSERT_EQ(qrrpp_device_setup_execute(4, 1234567, 0), 0);
    RPP_PORT_CTRL &p = rpp_port_ctrl[idx];
    p.device_id_assign = 0;
    rpp_process(idx);
    EXPECT_EQ(p.mt_mode, MM_WR);
    EXPECT_EQ(p.mt_length, 8); // seven digits and a zero byte
    EXPECT_EQ(out_data(idx, p.out_count), (Bytes{0xF4, 0x7F, 0xFA, 0x10, 0x01, 0xFA, 0x5F, 0x80,
                                                 0x00, 0x00, 0x31, 0x05, 0x0C}));
    EXPECT_EQ(Bytes(p.device_serial_id, p.device_serial_id + 8),
              Bytes({'1', '2', '3', '4', '5', '6', '7', 0}));
    // The write ends; the number goes to 0x90 in one frame.
    p.out_count = 0;
    after_write_end(4, &p);
    rpp_process(idx);
    EXPECT_EQ(out_data(idx, p.out_count),
              (Bytes{0xF4, 0x7F, 0xFA, 0x10, 0x00, 0xFA, 0x4F, 0x90, 0x00, 0x00, 0x00, 0x0C}));
    p.out_count = 0;
    after_write_end(4, &p);
    EXPECT_TRUE(p.device_id_assign_flag[0]);
    EXPECT_EQ(p.device_id_assign, NULL_DEVICE_ADDRESS);
    EXPECT_EQ(p.q_count, 0);
    // Eight digits go as eight bytes.
    qrrpp_port_ctrl[idx].devctrl[0].serial_no = 12345678;
    p.device_id_assign = 0;
    rpp_process(idx);
    EXPECT_EQ(p.mt_length, 8);
}

TEST_F(Rpp, NextCstatePollsAssignedDevicesAndRunsTheAssignmentPass) {
    WORD idx = line(4);
    RPP_PORT_CTRL &p = rpp_port_ctrl[idx];
    for (WORD d : {0, 1}) {
        p.device_on_port[d] = TRUE;
        p.device_id_assign_flag[d] = TRUE;
    }
    p.device_on_port[2] = TRUE; // not assigned yet
    next_cstate(4, &p, 1);
    EXPECT_EQ(p.cstate, CS_QIC);
    EXPECT_EQ(p.address, 0);
    next_cstate(4, &p, 1);
    EXPECT_EQ(p.address, 1);
    next_cstate(4, &p, 1);
    EXPECT_EQ(p.address, 0); // 2 is skipped: no address yet
    p.q_count = 10;
    next_cstate(4, &p, 1);
    EXPECT_EQ(p.device_id_assign, 2);
    EXPECT_EQ(p.cstate, CS_DAT); // no poll now
    // A write whose next byte waits keeps the line from polls.
    p.mt_mode = MM_WR;
    p.mt_next_write = TRUE;
    next_cstate(4, &p, 4);
    EXPECT_EQ(p.cstate, CS_DSO);
    EXPECT_FALSE(p.mt_next_write);
}

// A line whose devices have no address yet polls nobody: once q_count is at 10 every choice of
// the next state runs an assignment pass, and transmit-ready events send no poll.
TEST_F(Rpp, WithoutAnAssignedDeviceOnlyAssignmentPassesRun) {
    WORD idx = line(4);
    RPP_PORT_CTRL &p = rpp_port_ctrl[idx];
    p.device_on_port[3] = TRUE; // configured, no address yet
    next_cstate(4, &p, 4);
    EXPECT_EQ(p.address, NULL_DEVICE_ADDRESS);
    EXPECT_EQ(p.cstate, CS_DAT);
    EXPECT_EQ(p.q_count, 10);
    EXPECT_EQ(p.device_id_assign, NULL_DEVICE_ADDRESS);
    next_cstate(4, &p, 4);
    EXPECT_EQ(p.device_id_assign, 3);
    EXPECT_EQ(p.cstate, CS_DAT);
    for (int n = 0; n < 20; n++)
        rpp_interrupt(4, ASYNC_INT_TX, nullptr);
    EXPECT_EQ(p.cstate, CS_DAT);
    EXPECT_EQ(p.q_time0, 0u); // no address of a poll went out
    EXPECT_EQ(p.out_count, 0);
}

// The link's states driven by its events: answers, group reads, escapes and time-outs.
TEST_F(Rpp, LinkAnswersGroupReadsAndTimeOuts) {
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1, 0);
    qrrpp_device_setup_execute(4, 2, 40);
    RPP_PORT_CTRL &p = rpp_port_ctrl[idx];
    p.device_id_assign_flag[0] = p.device_id_assign_flag[1] = TRUE;
    auto tx = [] { rpp_interrupt(4, ASYNC_INT_TX, nullptr); };
    auto poll = [&](BYTE d) {
        for (int n = 0; n < 3 && !(p.cstate == CS_QIC && p.address == d); n++)
            next_cstate(4, &p, 4);
        ASSERT_EQ(p.cstate, CS_QIC);
        ASSERT_EQ(p.address, d);
        tx(); // QIC
        tx(); // the address
        ASSERT_EQ(p.cstate, CS_QIC2);
    };
    auto read_groups = [&](std::initializer_list<BYTE> bytes) {
        for (BYTE b : bytes)
            rpp_link_receive(4, b);
    };
    // A first answer makes a device online; "00" moves on to the next device.
    poll(0);
    rpp_link_receive(4, 0x00);
    EXPECT_TRUE(p.device_online[0]);
    EXPECT_EQ(p.cstate, CS_QIC);
    EXPECT_EQ(p.address, 1);
    poll(1);
    rpp_link_receive(4, 0x00);
    rpp_process(idx); // both active now: all groups but 6 at their next poll
    EXPECT_TRUE(p.device_active[0]);
    poll(0);
    rpp_link_receive(4, 0x00);
    EXPECT_EQ(p.cstate, CS_QIG);
    EXPECT_EQ(p.groups, 0xBF);
    EXPECT_EQ(p.in_count, 7);
    p.cstate = CS_QIG3;
    read_groups({0x04, 0, 0, 0, 0, 0, 0x41});
    rpp_process(idx); // the task's pass after the read: a GPI panel
    EXPECT_TRUE(rpp_standard_input_read(idx, 0, 2));
    EXPECT_EQ(p.cstate, CS_DAT);
    poll(1);
    rpp_link_receive(4, 0x00);
    p.cstate = CS_QIG3;
    read_groups({0, 0, 0, 0, 0, 0, 0x41});
    // Bit 6 alone is no change while no transfer runs; "05" reads groups 0 and 2.
    poll(0);
    rpp_link_receive(4, 0x40);
    EXPECT_EQ(p.cstate, CS_QIC);
    poll(1);
    rpp_link_receive(4, 0x05);
    EXPECT_EQ(p.groups, 0x05);
    EXPECT_EQ(p.in_count, 2);
    tx();
    EXPECT_EQ(p.cstate, CS_QIG2); // no escape below F0
    tx();
    read_groups({0x01, 0x00});
    rpp_process(idx);
    EXPECT_TRUE(rpp_standard_input_read(idx, 1, 0));
    // A bitmap of F0 or more (bit 6 kept while a read runs) goes as ESC and the bitmap.
    p.cstate = CS_QIG;
    p.groups = 0xF1;
    tx();
    EXPECT_EQ(p.cstate, CS_QIG1);
    tx();
    EXPECT_EQ(p.cstate, CS_QIG2);
    tx();
    EXPECT_EQ(p.cstate, CS_QIG3);
    // Two silent polls: offline, the assignment lost, the data cleared by the task.
    p.cstate = CS_DAT;
    poll(1);
    p.n_count = 15;
    tx(); // the first time-out asks again
    EXPECT_EQ(p.q_attempt, 1);
    EXPECT_EQ(p.cstate, CS_QIC1); // and the poll goes again
    tx();
    tx();
    p.n_count = 15;
    tx();
    EXPECT_TRUE(p.device_offline[1]);
    EXPECT_FALSE(p.device_id_assign_flag[1]);
    rpp_process(idx);
    EXPECT_FALSE(p.device_offline[1]);
    EXPECT_EQ(p.device_ctrl[1].device_id, 0xFF);
}

// A device that came online has every group read; a read of them that times out is followed by
// a poll whose answer names no change, and the groups are still all read then, once.
TEST_F(Rpp, EveryGroupIsReadAfterAFirstReadTimedOut) {
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1, 0);
    RPP_PORT_CTRL &p = rpp_port_ctrl[idx];
    p.device_id_assign_flag[0] = TRUE;
    auto tx = [] { rpp_interrupt(4, ASYNC_INT_TX, nullptr); };
    auto poll = [&] {
        for (int n = 0; n < 3 && p.cstate != CS_QIC; n++)
            next_cstate(4, &p, 4);
        ASSERT_EQ(p.cstate, CS_QIC);
        tx(); // QIC
        tx(); // the address
        ASSERT_EQ(p.cstate, CS_QIC2);
    };
    poll();
    rpp_link_receive(4, 0x00);
    rpp_process(idx); // online, then active
    ASSERT_TRUE(p.device_active[0]);
    poll();
    rpp_link_receive(4, 0x00);
    EXPECT_EQ(p.groups, 0xBF);
    tx(); // QIG
    tx(); // the bitmap
    ASSERT_EQ(p.cstate, CS_QIG3);
    p.n_count = 15;
    tx(); // no answer in time: the poll goes again
    EXPECT_EQ(p.q_attempt, 1);
    tx();
    ASSERT_EQ(p.cstate, CS_QIC2);
    rpp_link_receive(4, 0x00);
    EXPECT_EQ(p.cstate, CS_QIG);
    EXPECT_EQ(p.groups, 0xBF);
    p.cstate = CS_QIG3;
    for (BYTE b : {0x20, 0, 0, 0, 0, 0, 0x41})
        rpp_link_receive(4, b);
    rpp_process(idx);
    EXPECT_TRUE(rpp_standard_input_read(idx, 0, 5));
    // Read: the next answer of no change reads nothing.
    poll();
    rpp_link_receive(4, 0x00);
    EXPECT_EQ(p.cstate, CS_QIC);
}

TEST_F(Rpp, OutputFramesWithEscapesAndARingThatRefusesWhenFull) {
    WORD idx = line(4);
    qrrpp_device_setup_execute(4, 1, 0);
    BYTE data[5] = {0x05, 0xF1, 0x00, 0x00, 0xFF};
    EXPECT_FALSE(rpp_standard_output_write(idx, 0, 0xFF, 0x13, data)); // not active yet
    activate(idx, 0);
    ASSERT_TRUE(rpp_standard_output_write(idx, 0, 0x07, 0x00, data));
    EXPECT_EQ(ring_frame(idx, 1), (Bytes{0xF4, 0x00, 0xF6, 0x07, 0x00}));
    ASSERT_TRUE(rpp_standard_output_write(idx, 0, 0xFF, 0x13, data));
    EXPECT_EQ(ring_frame(idx, 2),
              (Bytes{0xF4, 0x00, 0xF6, 0xF0, 0x7F, 0x13, 0x05, 0xF0, 0x71, 0xF0, 0x7F}));
    // Every byte from the preset on at 0xF0 or more: seventeen bytes.
    BYTE high[5] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4};
    ASSERT_TRUE(rpp_standard_output_write(idx, 0, 0xF5, 0xFF, high));
    EXPECT_EQ(ring_frame(idx, 3).size(), 17u);
    int queued = 3;
    while (rpp_tx_ready(idx, RPPRQ_STDOUT) && queued < 40) {
        EXPECT_TRUE(rpp_standard_output_write(idx, 0, 1, 1, data));
        queued++;
    }
    EXPECT_EQ(queued, 15);
    EXPECT_FALSE(rpp_standard_output_write(idx, 0, 1, 1, data));
}

// One table of the device layer's reads after answers of device 0 (inputs 8-15 in group 1).
TEST_F(Rpp, InputReadsCountsFlagsAndResets) {
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1, 0);
    activate(idx, 0);
    answer(idx, 0, 0x02, {0x02}); // input 9 on
    answer(idx, 0, 0x02, {0x00}); // off
    answer(idx, 0, 0x02, {0x02}); // on
    EXPECT_TRUE(rpp_standard_input_read(idx, 0, 9));
    EXPECT_EQ(rpp_standard_input_toggle_read(idx, 0, 9, 3, 0), 0);   // modulus 0
    EXPECT_EQ(rpp_standard_input_toggle_read(idx, 0, 9, 1, 256), 2); // two rises
    EXPECT_EQ(rpp_standard_input_toggle_read(idx, 0, 9, 2, 256), 1);
    EXPECT_EQ(rpp_standard_input_toggle_read(idx, 0, 9, 3, 2), 1);  // (2 + 1) mod 2
    EXPECT_EQ(rpp_standard_input_toggle_read(idx, 0, 40, 3, 2), 0); // no such input
    // Change flags per user: read-and-clear, and edges 0 clears both and answers 0.
    EXPECT_TRUE(rpp_standard_input_change_flag_read(idx, 0, 9, 1, 3));
    EXPECT_FALSE(rpp_standard_input_change_flag_read(idx, 0, 9, 1, 3));
    EXPECT_TRUE(rpp_standard_input_change_flag_read(idx, 0, 9, 2, 3));
    EXPECT_FALSE(rpp_standard_input_change_flag_read(idx, 0, 9, 0, 4));
    EXPECT_FALSE(rpp_standard_input_change_flag_read(idx, 0, 9, 3, 4));
    EXPECT_FALSE(rpp_standard_input_change_flag_read(idx, 0, 9, 3, 8)); // no such user
    // Status reset of 9: the counts of 8-15, the flags of 9 only.
    answer(idx, 0, 0x02, {0x0B}); // 8 and 11 go on as well (9 stays)
    rpp_standard_input_status_reset(idx, 0, 9);
    EXPECT_EQ(rpp_standard_input_toggle_read(idx, 0, 8, 3, 256), 0);
    EXPECT_EQ(rpp_standard_input_toggle_read(idx, 0, 11, 3, 256), 0);
    EXPECT_FALSE(rpp_standard_input_change_flag_read(idx, 0, 9, 3, 5));
    EXPECT_TRUE(rpp_standard_input_change_flag_read(idx, 0, 8, 1, 5));
    // A multiviewer panel's status reset does nothing.
    answer(idx, 0, 0x02, {0x0A});
    rpp_port_ctrl[idx].device_ctrl[0].device_type = RPP_DEVICE_TYPE_XUN16;
    rpp_standard_input_status_reset(idx, 0, 8);
    EXPECT_EQ(rpp_standard_input_toggle_read(idx, 0, 8, 2, 256), 1);
}

TEST_F(Rpp, ResetStatusClearsTheDataAndCountsTheOnInputsAsChanged) {
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1, 0);
    activate(idx, 0);
    answer(idx, 0, 0x01, {0x05});
    rpp_process(idx); // takes the change
    EXPECT_TRUE(rpp_standard_input_read(idx, 0, 2));
    answer(idx, 0, 0x20, {DS_RST});
    tally_post_count = 0;
    rpp_process(idx);
    RPP_PORT_CTRL &p = rpp_port_ctrl[idx];
    EXPECT_TRUE(p.device_reset[0]);
    EXPECT_EQ(p.device_ctrl[0].input_change[0], 0x05);
    EXPECT_EQ(p.device_ctrl[0].device_id, 0xFF);
    rpp_process(idx); // active again: a GPI panel whose inputs read 0
    EXPECT_EQ(p.device_ctrl[0].input_change[0], 0x00);
    EXPECT_FALSE(rpp_standard_input_read(idx, 0, 2));
    EXPECT_EQ(tally_post_count, 1); // the inputs that were on: one evaluation
}

TEST_F(Rpp, PortsDevicesAndTheirLimits) {
    EXPECT_EQ(line(4), 0);
    EXPECT_EQ(line(5), 1);
    qrrpp_remove_execute(4, 5, TRUE);
    EXPECT_EQ(qrrpp_port_of(4), MAX_QRRPP_PORT);
    EXPECT_EQ(line(6), 0); // the freed index first
    WORD idx = 0;
    EXPECT_EQ(qrrpp_device_setup_execute(6, 1001, 40), 0);
    EXPECT_EQ(qrrpp_device_setup_execute(6, 1001, 80), 0);
    EXPECT_EQ(qrrpp_port_ctrl[idx].devctrl[0].base_address, 40); // the first base stays
    for (DWORD s = 2; s <= 16; s++)
        EXPECT_LT(qrrpp_device_setup_execute(6, 2000 + s, 0), 16);
    forget_output();
    EXPECT_EQ(qrrpp_device_setup_execute(6, 5000, 0), QRRPP_NO_DEVICE);
    EXPECT_TRUE(said("Too many devices"));
    EXPECT_EQ(qrrpp_port_ctrl[idx].device_list->size(), 16u);
    for (BOOL on : rpp_port_ctrl[idx].device_on_port)
        EXPECT_TRUE(on);
    // A freed number is handed out next.
    qrrpp_device_remove_execute(6, 7);
    EXPECT_EQ(qrrpp_device_setup_execute(6, 6000, 0), 7);
    EXPECT_EQ(qrrpp_device_lookup(idx, 6000), 7);
    EXPECT_EQ(qrrpp_device_lookup(idx, 1), QRRPP_NO_DEVICE);
    // Removal clears the slots, the list and the lookup: a port made again starts empty.
    qrrpp_remove_execute(6, 7, TRUE);
    EXPECT_EQ(line(6), 0);
    EXPECT_EQ(qrrpp_device_lookup(0, 6000), QRRPP_NO_DEVICE);
    EXPECT_TRUE(qrrpp_port_ctrl[0].device_list->empty());
    EXPECT_EQ(qrrpp_device_setup_execute(6, 6000, 0), 0);
    // A second line on one logical port is refused with a warning.
    qrrpp_lport[6].device_index = 9;
    forget_output();
    qrrpp_setup(6, 0, 0, 0, 0, "", RM_QRRPP, 10, TRUE);
    EXPECT_TRUE(said("attempt to assign multiple qrrpp lines on one port"));
    EXPECT_EQ(qrrpp_lport[6].device_index, 9);
}

// Records and expressions beyond the model's limits are refused with a warning and change
// nothing: a ninth bus port, a logical port above 12, a report for a port without a bus.
TEST_F(Rpp, BeyondTheLimitsIsRefusedWithAWarning) {
    for (LPORT lp = 0; lp < MAX_QRRPP_PORT; lp++)
        ASSERT_EQ(line(lp), lp);
    forget_output();
    EXPECT_EQ(line(8), MAX_QRRPP_PORT);
    EXPECT_EQ(qrrpp_setup(13, 0, 0, 0, 0, "", RM_QRRPP, 20, TRUE), FALSE);
    EXPECT_EQ(qrrpp_output_setup(13, 0), FALSE);
    char text[16] = "untouched";
    qrrpp_status_report(9, 1001, text, sizeof text, 0x80, 4, 0);
    EXPECT_STREQ(text, "untouched");
    // Each refusal reported once (the lines may carry a carriage return).
    std::vector<std::string> said = reports();
    for (const char *warning :
         {"WARNING Too many qrrpp ports defined", "WARNING QRRPP: logical port out of range",
          "WARNING QRRPP: output on a logical port out of range",
          "WARNING QRRPP: status report for a port without a bus"})
        EXPECT_EQ(
            std::count_if(said.begin(), said.end(),
                          [warning](const std::string &r) { return r.rfind(warning, 0) == 0; }),
            1)
            << warning;

    EXPECT_EQ(qrrpp_lport[8].port_idx, 0xFFFF);
    for (LPORT lp = 0; lp < MAX_QRRPP_PORT; lp++)
        EXPECT_EQ(qrrpp_port_of(lp), lp);
}

TEST_F(Rpp, SerialNumbersTravelInSixteenBits) {
    WORD idx = line(4);
    qrrpp_device_setup(4, 70000, 0);
    // The message waits for the port task: handle it as the task would.
    TASKHDL t = qrrpp_lport[4].main_task_no;
    ASSERT_LT(t, 512);
    WORD type = 0;
    DWORD body[2] = {};
    ASSERT_EQ(exec_message_pend(t, &type, body, sizeof body, -1, nullptr), EXEC_RET_MAILBOX_FULL);
    EXPECT_EQ(type, QRRPPMSG_DEVICE_INIT);
    EXPECT_EQ(body[0], 70000u & 0xFFFF);
    qrrpp_device_setup_execute(4, body[0], static_cast<WORD>(body[1]));
    EXPECT_EQ(qrrpp_device_lookup(idx, 4464), 0);
}

TEST_F(Rpp, TheInputMapFollowsPortAndDeviceBases) {
    WORD idx = line(4, 5120);
    qrrpp_device_setup_execute(4, 1, 0);
    qrrpp_device_setup_execute(4, 2, 40);
    EXPECT_EQ(qrrpp_input_ctrl[5120].device_no, 0);
    EXPECT_EQ(qrrpp_input_ctrl[5159].device_no, 0);
    EXPECT_EQ(qrrpp_input_ctrl[5160].device_no, 1);
    EXPECT_EQ(qrrpp_input_ctrl[5199].bitno, 7);
    EXPECT_EQ(qrrpp_input_ctrl[5199].group, 4);
    EXPECT_EQ(qrrpp_input_ctrl[5200].port_idx, MAX_QRRPP_PORT);
    // A device at base 6120 on port base 0: inputs 0-23, no outputs.
    qrrpp_io_map(idx, 0);
    qrrpp_device_setup_execute(4, 3, 6120);
    EXPECT_EQ(qrrpp_input_ctrl[6143].device_no, 2);
    EXPECT_EQ(qrrpp_input_ctrl[6143].group, 2);
    for (const QRRPP_IO &o : qrrpp_port_ctrl[idx].output_ctrl)
        EXPECT_NE(o.device_no, 2);
    // A removed device's channels are unmapped.
    qrrpp_device_remove_execute(4, 1);
    EXPECT_EQ(qrrpp_input_ctrl[40].port_idx, MAX_QRRPP_PORT);
    EXPECT_EQ(qrrpp_port_ctrl[idx].output_ctrl[40].group, MAX_GROUP_PER_DEVICE);
}

TEST_F(Rpp, GroupReadsAndRangeResets) {
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1, 0);
    activate(idx, 0);
    // Mixer over channels 0-7: odd counts at 2 and 5, two edges at 3.
    answer(idx, 0, 0x01, {0x2C});
    answer(idx, 0, 0x01, {0x24});
    char text[64];
    WORD n = qrrpp_input_mixer_group_read(text, sizeof text, 0, 8, 3, 1, "9");
    EXPECT_STREQ(text, "3,6,9");
    EXPECT_EQ(n, 5);
    // Select: flags of 4 and 6 set for user 2; 4's number, and 6 stays set.
    answer(idx, 0, 0x01, {0x74});
    for (WORD ch = 0; ch < 8; ch++)
        if (ch != 4 && ch != 6)
            qrrpp_input_change_flag_read(ch, 3, 2);
    EXPECT_EQ(qrrpp_input_select_group_read(text, sizeof text, 0, 8, 1, 0, 2, ""), 1);
    EXPECT_STREQ(text, "4");
    EXPECT_TRUE(qrrpp_input_change_flag_read(6, 1, 2));
    EXPECT_EQ(qrrpp_input_select_group_read(text, sizeof text, 0, 8, 1, 0, 2, "0"), 1);
    EXPECT_STREQ(text, "0");
    // Status resets of a range at the map's end.
    qrrpp_io_map(idx, 6104); // device 0: channels 6104-6143
    answer(idx, 0, 0x10, {0xF0});
    qrrpp_input_status_reset(6140, 5);
    EXPECT_EQ(qrrpp_input_toggle_read(6140, 1, 256), 1);
    qrrpp_input_status_reset(6140, 4);
    EXPECT_EQ(qrrpp_input_toggle_read(6140, 1, 256), 0);
    EXPECT_EQ(qrrpp_input_toggle_read(6143, 1, 256), 0);
    EXPECT_EQ(qrrpp_input_toggle_read(6144, 1, 256), 0);
}

TEST_F(Rpp, AFullInputRingDropsWithOneWarningAndATallyPost) {
    line(4, 0);
    for (int i = 0; i < 4095; i++)
        qrrpp_gpi_input_report(4, 0, 1, i & 1);
    forget_output();
    tally_post_count = 0;
    qrrpp_gpi_input_report(4, 0, 1, TRUE);
    qrrpp_gpi_input_report(4, 0, 1, TRUE);
    std::string text = out();
    size_t warned = 0;
    for (size_t at = text.find("input report ring full"); at != std::string::npos;
         at = text.find("input report ring full", at + 1))
        warned++;
    EXPECT_EQ(warned, 1u);
    EXPECT_EQ(tally_post_count, 2);
    qrrpp_gpi_input_report_execute1();
    qrrpp_gpi_input_report_execute3();
    tally_post_count = 0;
    qrrpp_gpi_input_report(4, 0, 1, TRUE);
    EXPECT_EQ(tally_post_count, 0);
}

// Output texts through the patterns of device 0 (outputs 0-39 of the port).
TEST_F(Rpp, OutputTextsAndFlashPatterns) {
    struct Case {
        const char *text;
        uint64_t value;
        BYTE pattern;
    } cases[] = {{"5", 5, 255}, {"3 7", 3, 7}, {"6,0", 6, 0}, {"", 0, 0}, {"1 300", 1, 44}};
    for (const Case &c : cases) {
        uint64_t v;
        BYTE p;
        qrrpp_output_text_parse(c.text, &v, &p);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(p, c.pattern) << c.text;
    }
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1, 0);
    activate(idx, 0);
    QRRPP_DEVC &d = qrrpp_port_ctrl[idx].devctrl[0];
    auto pattern = [&](WORD p) { return d.flash_pattern[p * 5]; };
    auto mask = [&](WORD p) { return d.flash_mask[p * 5]; };
    // "5" over outputs 0-3: 0 and 2 on in 255, 1 and 3 off in 0; the first update reports.
    EXPECT_TRUE(qrrpp_set_output_status(idx, 5, 255, 0, 4, FALSE));
    EXPECT_EQ(pattern(255), 0x05);
    EXPECT_EQ(mask(255), 0x05);
    EXPECT_EQ(pattern(0), 0x0A);
    EXPECT_EQ(mask(0), 0x0F);
    // Both changes wait on the change list, in order; they become frames on the ring.
    ASSERT_EQ(qrrpp_port_ctrl[idx].change_list->size(), 2u);
    qrrpp_change_next(idx);
    qrrpp_change_next(idx);
    EXPECT_EQ(ring_frame(idx, 1), (Bytes{0xF4, 0x00, 0xF6, 0xF0, 0x7F, 0x01, 0x05}));
    EXPECT_EQ(ring_frame(idx, 2), (Bytes{0xF4, 0x00, 0xF6, 0x00, 0x01, 0x0A}));
    // "3 7": 0 and 1 go to 7 and leave 255; 2 and 3 go to 0.
    qrrpp_set_output_status(idx, 3, 7, 0, 4, FALSE);
    EXPECT_EQ(pattern(7), 0x03);
    EXPECT_EQ(pattern(255), 0x00);
    EXPECT_EQ(pattern(0), 0x0C);
    while (qrrpp_change_next(idx)) {
    }
    // "6,0": 1 and 2 on in pattern 0, the others out of it; one update only.
    qrrpp_set_output_status(idx, 6, 0, 0, 4, FALSE);
    EXPECT_EQ(pattern(0), 0x06);
    EXPECT_EQ(pattern(7), 0x01);
    EXPECT_EQ(qrrpp_port_ctrl[idx].change_list->size(), 1u);
    // "": everything out of pattern 0, 7 keeps output 0.
    qrrpp_set_output_status(idx, 0, 0, 0, 4, FALSE);
    EXPECT_EQ(pattern(0), 0x00);
    EXPECT_EQ(pattern(7), 0x01);
    // Toggling twice restores every output.
    WORD sts[4];
    for (int i = 0; i < 4; i++)
        sts[i] = qrrpp_port_ctrl[idx].output_ctrl[i].stsbit;
    qrrpp_toggle_output_status(4, 255, 0, 4, FALSE);
    qrrpp_toggle_output_status(4, 255, 0, 4, FALSE);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(qrrpp_port_ctrl[idx].output_ctrl[i].stsbit, sts[i]);
    // The periodic store holds each (pattern, device) once.
    size_t stored = qrrpp_port_ctrl[idx].request_store[RPPRQ_STDOUT]->size();
    qrrpp_set_output_status(idx, 6, 0, 0, 4, FALSE);
    EXPECT_EQ(qrrpp_port_ctrl[idx].request_store[RPPRQ_STDOUT]->size(), stored);
}

TEST_F(Rpp, AFullRingKeepsTheChangesInOrder) {
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1, 0);
    activate(idx, 0);
    for (WORD p = 1; p <= 20; p++)
        qrrpp_set_output_status(idx, 1, static_cast<BYTE>(p), p, 1, FALSE);
    int sent = 0;
    while (qrrpp_change_check(idx) || rpp_tx_ready(idx, RPPRQ_STDOUT))
        if (++sent > 100)
            break;
    EXPECT_FALSE(rpp_tx_ready(idx, RPPRQ_STDOUT)); // the ring is full, the rest waits
    size_t waiting = qrrpp_port_ctrl[idx].change_list->size();
    EXPECT_GT(waiting, 0u);
    // The link drains the ring; the waiting changes follow in their order.
    RPP_PORT_CTRL &r = rpp_port_ctrl[idx];
    std::vector<BYTE> presets;
    for (int round = 0; round < 10; round++) {
        while (r.output_tx_get != r.output_tx_put2) {
            r.output_tx_get = static_cast<WORD>((r.output_tx_get + 1) % RPP_MAX_OUTPUT_BUFFER);
            presets.push_back(r.output_buffer[r.output_tx_get].output_data[4]);
        }
        while (qrrpp_change_check(idx)) {
        }
    }
    std::vector<BYTE> ordered = presets;
    EXPECT_TRUE(qrrpp_port_ctrl[idx].change_list->empty());
    EXPECT_EQ(presets.size(), 40u); // each pattern on, and pattern 0 off
}

// The periodic refresh: every other idle tick re-sends the next stored pattern, in creation
// order and round again; the ticks between are memory ticks, which send nothing here.
TEST_F(Rpp, IdleTicksResendTheStoredPatternsInTurn) {
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1, 0);
    activate(idx, 0);
    qrrpp_set_output_status(idx, 1, 7, 0, 2, FALSE); // patterns 7 and 0 stored
    while (qrrpp_change_next(idx)) {
    }
    RPP_PORT_CTRL &r = rpp_port_ctrl[idx];
    auto drained = [&] {
        std::vector<BYTE> presets;
        while (r.output_tx_get != r.output_tx_put2) {
            r.output_tx_get = static_cast<WORD>((r.output_tx_get + 1) % RPP_MAX_OUTPUT_BUFFER);
            presets.push_back(r.output_buffer[r.output_tx_get].output_data[4]);
        }
        return presets;
    };
    drained();
    std::vector<BYTE> sent;
    for (int tick = 0; tick < 6; tick++) {
        qrrpp_request_check(idx);
        std::vector<BYTE> now = drained();
        EXPECT_EQ(now.size(), tick % 2 ? 0u : 1u) << tick;
        sent.insert(sent.end(), now.begin(), now.end());
    }
    EXPECT_EQ(sent, (std::vector<BYTE>{7, 0, 7}));
    // A full ring takes nothing and the same kind is tried again.
    while (rpp_tx_ready(idx, RPPRQ_STDOUT))
        rpp_standard_output_write(idx, 0, 1, 0, nullptr);
    DWORD kind = qrrpp_port_ctrl[idx].next_request_type;
    qrrpp_request_check(idx);
    EXPECT_EQ(qrrpp_port_ctrl[idx].next_request_type, kind);
}

TEST_F(Rpp, TestKeysToggleTheTypedRange) {
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1, 0);
    activate(idx, 0);
    for (WORD k : {WORD('1'), WORD('2'), WORD(13), WORD('4'), WORD('S'), WORD('T')})
        qrrpp_test(4, k);
    for (WORD i = 0; i < 20; i++)
        EXPECT_EQ(qrrpp_port_ctrl[idx].output_ctrl[i].stsbit != 0, i >= 12 && i <= 15) << i;
    forget_output();
    qrrpp_test(13, 'T');
    qrrpp_test(7, 'T');
    EXPECT_TRUE(said("lport out of range"));
    EXPECT_TRUE(said("lport not configured"));
}

// The debug pages' lines: "RPP info" shows the line chosen by the debug channel (or index),
// its devices' inputs, counts and flags page by page and then its record's fields; "QRRPP" the
// input map, and the output map and device slots of the port chosen with + and -.
TEST_F(Rpp, DebugPageLinesOfTheLineAndTheModel) {
    WORD idx = line(4, 5120);
    qrrpp_device_setup_execute(4, 1001, 0);
    qrrpp_device_setup_execute(4, 1002, 40);
    activate(idx, 1);
    answer(idx, 1, 0x05, {0x05, 0x80}); // inputs 0 and 2, and 23
    auto rpp = [](WORD mode, WORD page, WORD line) {
        char text[256] = "x";
        BOOL there = rpp_debug_line(mode, page, line, text, sizeof text);
        return there ? std::string(text) : "(none)";
    };
    auto model = [](WORD mode, WORD page, WORD line) {
        char text[256] = "x";
        BOOL there = qrrpp_debug_line(mode, page, line, text, sizeof text);
        return there ? std::string(text) : "(none)";
    };
    // No line chosen: nothing to show.
    debug_channel = 255;
    debug_index = -1;
    EXPECT_EQ(rpp(0, 1, 0), "(none)");
    EXPECT_EQ(rpp(0, 16, 0), "(none)");
    char all[64] = "x";
    EXPECT_EQ(rpp_port_dump(all, sizeof all), 0);
    EXPECT_STREQ(all, "");
    debug_index = idx;
    struct Case {
        WORD mode, page, line;
        std::string text;
    } cases[] = {
        {0, 1, 0, "port 0 dev 01: type=41 id=01 status=0000"},
        {0, 1, 1, "states: 05 00 80 00 00 00 00 00 "},
        {0, 1, 2, "(none)"},
        {1, 1, 1, "grp 0: 01 00 01 00 00 00 00 00 "}, // rises of inputs 0 and 2
        {1, 1, 3, "grp 2: 00 00 00 00 00 00 00 01 "},
        {2, 1, 1, "grp 0: 00 00 00 00 00 00 00 00 "},
        {3, 1, 1, "grp 0: 05 05 05 05 05 05 05 05 "}, // every user's flags
        {1, 1, 9, "(none)"},
        {5, 1, 1, "(none)"},
        {0, 16, 0, "                     port: 0000"},
        {0, 16, 1, "                   cstate: 0001"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rpp(c.mode, c.page, c.line), c.text) << c.mode << " " << c.page << " " << c.line;
    // The whole record: long arrays eight a line, and a row of flags a device.
    std::vector<char> text(8192);
    WORD n = rpp_port_dump(text.data(), static_cast<WORD>(text.size()));
    std::string dump(text.data(), n);
    EXPECT_NE(dump.find("\n                   q_time: 0000 "), std::string::npos);
    EXPECT_NE(dump.find("\ndevices: act res onl ofl onPort\n000: 0   0   0   0   1\n"
                        "001: 1   0   0   0   1\n002: 0   0   0   0   0"),
              std::string::npos)
        << dump;
    size_t lines = static_cast<size_t>(std::count(dump.begin(), dump.end(), '\n'));
    EXPECT_EQ(rpp(0, static_cast<WORD>(16 + (lines - 1) / 20), (lines - 1) % 20),
              "015: 0   0   0   0   0");
    EXPECT_EQ(rpp(0, static_cast<WORD>(16 + lines / 20), lines % 20), "(none)");
    // The debug channel chooses before the debug index.
    debug_channel = 3;
    EXPECT_EQ(rpp(0, 16, 0), "                     port: 0003");
    debug_channel = 255;

    debug_dump_port = 8; // the + and - keys may pass the last port: it wraps
    EXPECT_EQ(model(0, 256, 0), "5120 Port=0 dev=0 grp=0 bit=0,01 ");
    EXPECT_EQ(model(0, 258, 3), "5163 Port=0 dev=1 grp=0 bit=3,08 ");
    EXPECT_EQ(model(1, 2, 1), "0041 Port=0,0 dev=1 grp=0 bit=1,2 ");
    EXPECT_EQ(model(2, 0, 1), "0001 Port=0 lp=4 sno=1002 base=40 id=0 ");
    EXPECT_EQ(model(2, 3, 3), "0063 Port=0 lp=65535 sno=0 base=6144 id=0 ");
    EXPECT_EQ(model(2, 3, 4), "(none)");
    EXPECT_EQ(model(0, 307, 4), "(none)"); // past channel 6143
    EXPECT_EQ(model(3, 0, 0), "(none)");
}

// A standby unit evaluates no GPI output of the bus, but the refresh still sets the outputs
// from the texts the devices hold.
TEST_F(Rpp, OnStandbyNoEvaluationRunsButRefreshesDo) {
    tally_store_init();
    make_tally_devices(1);
    queueSDV_init();
    ASSERT_TRUE(SDRwait_init()); // an evaluation's result is reported through the refresh list
    WORD idx = line(4, 0);
    qrrpp_device_setup_execute(4, 1001, 0);
    activate(idx, 0);
    SDVIDX d = sdv(0);
    {
        statdev_lockw rec(d);
        rec->base = 0;
        rec->size = 4;
        rec->physical_port = 4;
        snprintf(rec->text[0], sizeof rec->text[0], "\"5\"");
    }
    ASSERT_TRUE(qrrpp_output_setup(4, d));
    tally_queue_logic_enable = FALSE; // the port task's own evaluation
    auto shown = [d] {
        statdev_lockr rec(d);
        return std::string(rec->text[1]);
    };
    xover_make(FALSE);
    ASSERT_FALSE(xover_local_active(56));
    qrrpp_output_evaluate(idx);
    qrrpp_device_evaluate(idx, d);
    EXPECT_EQ(shown(), "");
    {
        statdev_lockw rec(d);
        snprintf(rec->text[1], sizeof rec->text[1], "5"); // as the partner's state left it
    }
    qrrpp_output_refresh(idx);
    for (WORD i = 0; i < 4; i++)
        EXPECT_EQ(qrrpp_port_ctrl[idx].output_ctrl[i].stsbit != 0, i == 0 || i == 2) << i;
    EXPECT_EQ(qrrpp_port_ctrl[idx].change_list->size(), 2u);
    // Active again: the evaluation runs.
    {
        statdev_lockw rec(d);
        rec->text[1][0] = 0;
    }
    xover_make(TRUE);
    ASSERT_TRUE(xover_local_active(56));
    qrrpp_output_evaluate(idx);
    EXPECT_EQ(shown(), "5");
}

} // namespace
} // namespace zeb_test
