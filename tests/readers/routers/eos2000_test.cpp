// The Talia EOS-2000 reader against a controller on the far end of a pty: the table requests,
// outputs matched by name, inputs named after labels, pushed reports and frames that must be
// dropped, another station on the line, change notices, destination polling, time-outs, refused
// tables, the per-port options, the handshake, and routers beyond the port or the records.
#include <string>
#include <vector>

#include "readers/routers/eos2000_env.h"

using namespace zeb_test;

namespace {

class Eos : public EosEnv {
protected:
    MEMIDX output(const char *name) { return get_router_output_index(eos_, name, NT_SECONDARY); }
    // What the controller answers for a destination from now on.
    void set_crosspoint(unsigned destination, unsigned vinput) {
        std::lock_guard<std::mutex> hold(lock_);
        tables_.crosspoints[destination][0] = vinput;
    }
    // Serves the tables by hand, the given areas in place of the controller's own.
    void serve_by_hand(const Bytes &mnemonics, const Bytes &labels, const Bytes &crosspoints) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            frames_.clear();
        }
        start_controller(false);
        ASSERT_TRUE(setup(eos_));
        ASSERT_TRUE(wait_frame(8));
        say(eos_frame(9, mnemonics));
        ASSERT_TRUE(wait_frame(12));
        say(eos_frame(13, labels));
        ASSERT_TRUE(wait_frame(116));
        say(eos_frame(117, crosspoints));
    }
    size_t count(unsigned fnc) {
        size_t n = 0;
        for (const Bytes &f : frames())
            n += static_cast<unsigned char>(f[6]) == fnc;
        return n;
    }
};

// The test's frames agree with the reader's CRC: the examples of the line, byte for byte.
TEST_F(Eos, FramesOfTheLineCarryTheirCrc) {
    EXPECT_EQ(eos_frame(8, ""), eos_hex("45 4F 53 01 01 01 08 00 00 00 79 68"));
    EXPECT_EQ(eos_frame(0, be16(7)), eos_hex("45 4F 53 01 01 01 00 00 00 02 00 07 C3 34"));
    EXPECT_EQ(eos_report(7, {6}), eos_hex("45 4F 53 01 01 01 01 00 00 16 00 08 00 07 00 00 00 06 00 "
                                      "FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 69 E9"));
}

TEST_F(Eos, InputNamesFollowTheMnemonic) {
    struct Case {
        const char *mnemonic;
        WORD number, level;
        const char *name;
    } cases[] = {{"CAM#    ", 12, 0, "CAM 12[1]"},
                 {"BLACK   ", 200, 0, "BLACK[1]"},
                 {"VT#R    ", 3, 7, "VT 3[8]"},
                 {"ABCDEFGH", 1, 1, "ABCDEFGH[2]"}};
    for (const Case &c : cases) {
        char name[40] = "";
        eos2000_input_name(name, sizeof name, reinterpret_cast<const BYTE *>(c.mnemonic), c.number,
                           c.level);
        EXPECT_STREQ(name, c.name) << c.mnemonic;
    }
}

// The three tables are asked for one after the other; the outputs named after label {VTR, 2}
// follow virtual output 7, whose crosspoint is virtual input 11, "CAM 12".
TEST_F(Eos, TablesLoadAndOutputsFollowTheirVirtualOutput) {
    setup_loaded({"VTR 3[1]", "VTR3[1]", "VTR 3 SPARE[1]", "VTR 3X[1]", "VTR 259[1]", "VTR 3[2]"});
    std::vector<Bytes> f = frames();
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f[0], eos_hex("45 4F 53 01 01 01 08 00 00 00 79 68"));
    EXPECT_EQ(f[1], eos_hex("45 4F 53 01 01 01 0C 00 00 00 78 58"));
    EXPECT_EQ(f[2], eos_hex("45 4F 53 01 01 01 74 00 00 00 60 F8"));
    for (const char *name : {"VTR 3[1]", "VTR3[1]", "VTR 3 SPARE[1]"}) {
        EXPECT_EQ(carries(name), "CAM 12[1]") << name;
        WORD v = 0;
        router_output_info_get(output(name), EOS_OPINFO_VOUTPUT, &v);
        EXPECT_EQ(v, 7) << name;
    }
    // 259 would be {VTR, 2} in 8 bits.
    EXPECT_EQ(carries("VTR 3X[1]"), "");
    EXPECT_EQ(carries("VTR 259[1]"), "");
    EXPECT_EQ(carries("VTR 3[2]"), ""); // level 2 has no source
}

// An output made once the tables are current is matched at once and shows its crosspoint.
TEST_F(Eos, OutputsMadeLaterAreMatchedToo) {
    setup_loaded({"VTR 3[1]"});
    out("VTR 3 SPARE[1]");
    EXPECT_TRUE(wait_until([&] { return carries("VTR 3 SPARE[1]") == "CAM 12[1]"; }));
    ASSERT_TRUE(say(eos_report(7, {6})));
    EXPECT_TRUE(wait_until([&] { return carries("VTR 3 SPARE[1]") == "CAM 6[1]"; }));
}

// A mapped output deleted while the port runs, a record of another name made in its place
// (taking its index) and the output made again: the next report routes the output of the name,
// never the record that took the index.
TEST_F(Eos, AMappedOutputMadeAgainIsRoutedAndItsOldIndexLeftAlone) {
    setup_loaded({"VTR 3[1]"});
    ASSERT_EQ(carries("VTR 3[1]"), "CAM 12[1]");
    const MEMIDX old = output("VTR 3[1]");
    router_output_destroy(eos_, old);
    ASSERT_EQ(out("TAKER"), old) << "the freed place is given out first";
    out("VTR 3[1]");
    ASSERT_TRUE(wait_until([&] { return carries("VTR 3[1]") == "CAM 12[1]"; }));
    set_crosspoint(7, 6);
    ASSERT_TRUE(say(eos_report(7, {6})));
    EXPECT_TRUE(wait_until([&] { return carries("VTR 3[1]") == "CAM 6[1]"; }))
        << carries("VTR 3[1]");
    EXPECT_EQ(carries("TAKER"), "");
}

// A pushed report routes the outputs; a bad CRC, an over-long report and another station's
// frame change nothing, and a report to station 0 is taken.
TEST_F(Eos, ReportsRouteTheOutputsAndBadFramesAreDropped) {
    setup_loaded({"VTR 3[1]", "VTR 259[1]"});
    set_crosspoint(7, 6);
    ASSERT_TRUE(say(eos_report(7, {6})));
    ASSERT_TRUE(wait_until([&] { return carries("VTR 3[1]") == "CAM 6[1]"; }));
    Bytes bad = eos_report(7, {3});
    bad[bad.size() - 1] ^= 1;
    Bytes data3 = eos_report(7, {3}).substr(10, 22);
    Bytes longer = eos_frame(1, data3 + Bytes(278, '\xFF')); // 300 data bytes
    Bytes other = eos_frame(1, data3, 5);
    ASSERT_TRUE(say(bad + longer + other + eos_report(8, {6})));
    ASSERT_TRUE(wait_until([&] {
        EOS2000_PORT *p = eos2000_port_of(PORT);
        return __atomic_load_n(&p->_rx_xpt_get, __ATOMIC_ACQUIRE) ==
                   __atomic_load_n(&p->_rx_xpt_put2, __ATOMIC_ACQUIRE) &&
               __atomic_load_n(&p->_tx_quiet_timer, __ATOMIC_ACQUIRE) > 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(carries("VTR 3[1]"), "CAM 6[1]");
    EXPECT_EQ(get_router_input_index(eos_, "BLACK[1]", NT_SECONDARY), NULL_MEMIDX);
    set_crosspoint(7, 3);
    ASSERT_TRUE(say(eos_frame(1, data3, 0)));
    EXPECT_TRUE(wait_until([&] { return carries("VTR 3[1]") == "BLACK[1]"; }));
    EXPECT_EQ(carries("VTR 259[1]"), "");
}

// A frame for station 5 silences destination polling for 15 s, then the names are asked again.
TEST_F(Eos, AnotherStationOnTheLineSilencesPolling) {
    setup_loaded({"VTR 3[1]"});
    size_t seen = frames().size();
    ASSERT_TRUE(say(eos_frame(1, Bytes(22, '\0'), 5)));
    ASSERT_TRUE(wait_until([&] {
        return __atomic_load_n(&eos2000_port_of(PORT)->_tx_quiet_timer, __ATOMIC_ACQUIRE);
    }));
    skip(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(frames().size(), seen) << "polled while quiet";
    skip(5000);
    EXPECT_TRUE(wait_frame(8, seen));
    EXPECT_TRUE(wait_frame(12, seen));
    std::vector<Bytes> f = frames();
    for (size_t i = seen; i < f.size(); i++)
        EXPECT_NE(static_cast<unsigned char>(f[i][6]), 116u) << i;
}

// Change notices with a flag bring the name tables again; without one nothing.
TEST_F(Eos, ChangeNoticesWithAFlagBringTheNamesAgain) {
    setup_loaded({"VTR 3[1]"});
    size_t seen = frames().size();
    ASSERT_TRUE(say(eos_frame(11, "", 1, 1, 0) + eos_frame(15, "", 1, 1, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(frames().size(), seen);
    ASSERT_TRUE(say(eos_frame(15, "", 1, 1, 1)));
    EXPECT_TRUE(wait_frame(12, seen));
    EXPECT_TRUE(wait_frame(8, seen));
    EXPECT_EQ(carries("VTR 3[1]"), "CAM 12[1]");
}

// With the tables current and nothing pushed, one destination request every 3 idle seconds;
// an unanswered one resets the port after 3 more, and every table is asked again.
TEST_F(Eos, DestinationsArePolledAndAnUnansweredRequestResetsThePort) {
    answer_dest_ = true;
    setup_loaded({"VTR 3[1]"});
    size_t seen = frames().size();
    skip(3000);
    ASSERT_TRUE(wait_frame(0, seen));
    std::vector<Bytes> f = frames();
    EXPECT_EQ(f.back(), eos_hex("45 4F 53 01 01 01 00 00 00 02 00 07 C3 34"));
    EXPECT_FALSE(said("Dest request timeout"));
    {
        std::lock_guard<std::mutex> hold(lock_);
        answer_dest_ = false;
    }
    seen = frames().size();
    skip(3000);
    ASSERT_TRUE(wait_frame(0, seen));
    seen = frames().size();
    skip(3000);
    EXPECT_TRUE(wait_frame(116, seen));
    EXPECT_TRUE(said("Dest request timeout 3 "));
}

// A frame half received for 10 s without a byte resets the port; bytes that keep coming, as in
// a large table, do not. A request set left unanswered for 15 s resets it too.
TEST_F(Eos, TimeoutsResetThePort) {
    setup_loaded({"VTR 3[1]"});
    Bytes table = eos_frame(117, tables_.crosspoint_area());
    stop_controller();
    ASSERT_TRUE(say(table.substr(0, 10)));
    for (size_t sent = 10; sent + 100 < table.size() && sent < 10 + 6 * 100; sent += 100) {
        ASSERT_TRUE(say(table.substr(sent, 100)));
        skip(2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    EXPECT_FALSE(said("Receiver stuck"));
    skip(10000);
    EXPECT_TRUE(wait_until([&] { return said("Receiver stuck port 3 "); }, 5000));
    skip(15000);
    EXPECT_TRUE(wait_until([&] { return said("Table request timeout "); }, 5000));
}

// Refused tables: too many virtual inputs, a destination or a resource count out of range.
// Each is reported and every table is asked for again.
TEST_F(Eos, TablesOutOfRangeAreRefusedAndAskedAgain) {
    out("VTR 3[1]");
    Bytes labels = tables_.label_area();
    Bytes too_many = labels;
    too_many.replace(0, 2, be16(300));
    Bytes crosspoints = tables_.crosspoint_area();
    Bytes far_destination = crosspoints;
    far_destination.replace(0, 2, be16(256));
    Bytes resources = crosspoints;
    resources[20] = '\xFF';
    struct Case {
        const char *warning;
        const Bytes &labels, &crosspoints;
    } cases[] = {{"label table num_vinput range error", too_many, crosspoints},
                 {"table dest_no range error", labels, far_destination},
                 {"table num_resource range error", labels, resources}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        ASSERT_NO_FATAL_FAILURE(serve_by_hand(tables_.mnemonic_area(), c.labels, c.crosspoints));
        EXPECT_TRUE(wait_until([&] { return said(c.warning); }, 10000));
        EXPECT_TRUE(wait_until([&] { return count(8) >= 2; }, 10000));
        EXPECT_EQ(carries("VTR 3[1]"), "");
        stop_controller();
        eos2000a_remove(PORT, eos_, TRUE);
    }
}

// The option lists: each entry takes effect at once; a bad COM number ends the list with a
// warning, the entries before it kept.
TEST_F(Eos, OptionsSetTheControllerAndHandshakePerPort) {
    eos2000a_variable_hdlr(SV_EOS2000_HANDSHAKE, "1 off, 3 ON");
    EXPECT_EQ(eos2000_port_setup[1].init & PSETUP_HS, PSETUP_HS);
    EXPECT_FALSE(eos2000_port_setup[1].use_handshake);
    EXPECT_TRUE(eos2000_port_setup[2].use_handshake);
    for (const char *list : {"4 on, 0 off, 5 on", "4 on,14 off, 5 on"}) {
        forget_output();
        eos2000_port_setup[4] = {};
        eos2000a_variable_hdlr(SV_EOS2000_HANDSHAKE, list);
        EXPECT_TRUE(eos2000_port_setup[3].use_handshake) << list;
        EXPECT_EQ(eos2000_port_setup[4].init, 0) << list;
        EXPECT_TRUE(said("WARNING")) << list;
    }
    eos2000a_variable_hdlr(SV_EOS2000_CTLADDR, "2,7");
    EXPECT_EQ(eos2000_port_setup[0].eos_id, 7);
    EXPECT_EQ(eos2000_port_setup[0].init & PSETUP_ADDR, PSETUP_ADDR);
    // A running reader takes a new controller at once (COM4 is logical port 3). Asked for on
    // COM4, the handshake stays off on a line that reports no CTS, and says why.
    forget_output();
    ASSERT_TRUE(setup(eos_));
    EXPECT_TRUE(said("EOS2000: port COM4 reports no CTS"));
    EXPECT_TRUE(said("EOS2000: port COM4 handshake OFF"));
    EXPECT_EQ(pty_.read(12, 5000), eos_hex("45 4F 53 01 01 01 08 00 00 00 79 68"));
    eos2000a_variable_hdlr(SV_EOS2000_CTLADDR, "4,7");
    Bytes line;
    EXPECT_TRUE(wait_until(
        [&] {
            line += pty_.read(12, 200);
            return line.find(eos_hex("45 4F 53 07 01 01 08 00 00 00 1F 68")) != std::string::npos;
        },
        5000));
}

// With a line that reports CTS, a frame waits for it, and without it is given up after 1250 ms.
TEST_F(Eos, HandshakeWaitsForCts) {
    static std::atomic<WORD> status{0};
    status = 0;
    eos2000_modem_status = [](LPORT) -> WORD { return status.load(); };
    eos2000a_variable_hdlr(SV_EOS2000_HANDSHAKE, "4 on");
    ASSERT_TRUE(setup(eos_));
    EXPECT_EQ(pty_.read(1, 1500), "");
    // CTS comes during the next try.
    std::thread cts([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        status = PSB_CTS;
        eos2000_interrupt(PORT, ASYNC_INT_MODEM, nullptr);
    });
    EXPECT_EQ(pty_.read(12, 5000), eos_hex("45 4F 53 01 01 01 08 00 00 00 79 68"));
    cts.join();
}

// A second router on a port and a fifth port are refused with a warning; removing them leaves
// the others working; a removed port is set up again and works.
TEST_F(Eos, RoutersBeyondThePortOrTheRecordsAreRefused) {
    setup_loaded({"VTR 3[1]"});
    MEMIDX second = make_router("EOS2");
    EXPECT_TRUE(setup(second, PORT, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple eos2000s on one port"));
    std::vector<PtyPair> lines(4);
    MEMIDX last = NULL_MEMIDX;
    for (LPORT port = 4; port <= 7; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(lines[port - 4].open_at("", path));
        std::string name = "EOS" + std::to_string(port);
        last = make_router(name.c_str(), port);
        EXPECT_TRUE(setup(last, port));
    }
    EXPECT_TRUE(said("EOS2000: no port record free for router EOS7 on port 7"));
    EXPECT_TRUE(eos2000a_remove(7, last, TRUE));
    EXPECT_TRUE(eos2000a_remove(PORT, second, TRUE));
    ASSERT_TRUE(say(eos_report(7, {6})));
    EXPECT_TRUE(wait_until([&] { return carries("VTR 3[1]") == "CAM 6[1]"; }));
    EXPECT_TRUE(eos2000a_remove(PORT, eos_, TRUE));
    EXPECT_EQ(eos2000_port_of(PORT), nullptr);
    {
        std::lock_guard<std::mutex> hold(lock_);
        frames_.clear();
    }
    ASSERT_TRUE(setup(eos_));
    EXPECT_TRUE(wait_frame(116));
    ASSERT_TRUE(say(eos_report(7, {11})));
    EXPECT_TRUE(wait_until([&] { return carries("VTR 3[1]") == "CAM 12[1]"; }));
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
