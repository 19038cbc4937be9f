// The TSL 5.0 UDP reader (row 98) on loopback: the road from a datagram to the router model, the
// bus outputs, its ports and local addresses, the switch between main and backup socket on the
// tick, set-up again, the slot table's limits and removal at any time.
#include <chrono>
#include <future>
#include <thread>

#include "readers/tsl/tsl5swr_env.h"

using namespace zeb_test;

namespace {

constexpr DWORD LOOPBACK2 = 0x7F000002;

class Tsl5Udp : public Tsl5Env {
protected:
    // A datagram from the test to address:port.
    static void send_to(const Bytes &b, DWORD address, WORD port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(address);
        sa.sin_port = htons(port);
        ssize_t n = sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        close(fd);
        ASSERT_EQ(n, static_cast<ssize_t>(b.size()));
    }
    // Sends until the input named input shows lit, or ms pass: a datagram sent before the
    // reader's socket is bound is lost, so it is sent again.
    bool send_until(const Bytes &b, DWORD address, WORD port, const std::string &input,
                    const std::string &expected, int ms = 5000) {
        return wait_until(
            [&] {
                if (lit(input) == expected)
                    return true;
                send_to(b, address, port);
                return wait_until([&] { return lit(input) == expected; }, 300);
            },
            ms);
    }
    std::string port_format(WORD port) { return ":" + std::to_string(port); }
    // Whether the reader has read a message of index with control: the status page's table
    // takes it before the model is looked at.
    static bool reader_holds(WORD index, BYTE control) {
        return __atomic_load_n(&debug_tally_status[index], __ATOMIC_RELAXED) == control;
    }
};

// ---- The road ----

TEST_F(Tsl5Udp, ADatagramReachesTheRouterModelAndTheBusFollowsTheLabels) {
    WORD port = free_udp_port();
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, port_format(port)));
    ASSERT_EQ(router_info_get(sw_, TSL5SWR_RINFO_PORT, nullptr), 1); // slot 0
    Bytes cam5 = hex_bytes("0F 00 00 00 00 00 05 00 01 00 05 00") + Bytes{'C', 'A', 'M', ' ', '5'};
    ASSERT_TRUE(send_until(cam5, LOOPBACK, port, "5", "PGM01 RPGM"));
    // The label follows the tally rows of the same message.
    EXPECT_TRUE(wait_until([&] { return label("5") == "CAM 5|CAM 5"; })) << label("5");
    // The bus output OP40 shows the first display 0-127 whose label display 40 last had.
    send_to(tsl5_packet(3, 0, "CAM 2"), LOOPBACK, port);
    send_to(tsl5_packet(40, 0, "CAM 2"), LOOPBACK, port);
    send_to(tsl5_packet(40, 0, "CAM 2"), LOOPBACK, port);
    EXPECT_TRUE(wait_until([&] { return carries("OP40") == "3"; }));
    MEMIDX op40 = get_router_output_index(sw_, "OP40", NT_SECONDARY);
    {
        std::lock_guard<std::mutex> hold(router_calls_mutex);
        router_calls.clear();
    }
    send_to(tsl5_packet(40, 0, ""), LOOPBACK, port);
    send_to(tsl5_packet(40, 0x0001, ""), LOOPBACK, port);
    EXPECT_TRUE(wait_until([&] { return lit("40") == "PGM01 RPGM"; }));
    // The bus follows the tally rows of the same message.
    EXPECT_TRUE(wait_until([&] { return carries("OP40").empty(); })) << carries("OP40");
    // A cleared bus output is a change the tally engine hears of.
    std::lock_guard<std::mutex> hold(router_calls_mutex);
    EXPECT_FALSE(calls("change_list " + std::to_string(op40) + " ").empty());
}

// A burst waits in the reader's socket while the test holds the router model, so the reader
// stops at its first datagram: once let go, it takes what waits in passes of its bound, not a
// pass a datagram, each datagram applied in the order sent.
TEST_F(Tsl5Udp, TheDatagramsWaitingAreTakenAFewAPassEachAppliedInTurn) {
    // The reader's task counts into the table while it runs, to the end of the process: the
    // table outlives the test and stays bound.
    static BYTE counters[8] = {};
    tsl5swru_reader.events = counters;
    tsl5swru_reader.event_count = sizeof counters;
    WORD port = free_udp_port();
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, port_format(port)));
    ASSERT_TRUE(send_until(tsl5_packet(1, 0x0001, ""), LOOPBACK, port, "1", "PGM01 RPGM"));
    // Indexes 2-5 turned over between PGM01 and PGM02, then index 6 lit last, a bound and a
    // half of datagrams in all (well within what the socket keeps). The turning indexes pass
    // through their last states many times on the way (after every fourth datagram of a PGM01
    // run), so only index 6, applied after all of them, says the burst is read to its end.
    constexpr int BURST = TSL5SWRU_BATCH + TSL5SWRU_BATCH / 2;
    std::string last[6];
    BYTE passes = 0;
    {
        router_lock lock;
        send_to(tsl5_packet(1, 0x0010, ""), LOOPBACK, port);
        ASSERT_TRUE(wait_until([] { return reader_holds(1, 0x10); }));
        for (int i = 1; i < BURST - 1; i++) {
            unsigned index = 2 + i % 4;
            bool pgm01 = (i / 4) % 2 == 0;
            send_to(tsl5_packet(index, pgm01 ? 0x0001 : 0x0002, ""), LOOPBACK, port);
            last[index] = pgm01 ? "PGM01 RPGM" : "PGM02 RPST";
        }
        send_to(tsl5_packet(6, 0x0001, ""), LOOPBACK, port);
        passes = __atomic_load_n(&counters[TSLSWR_EVT_PASS], __ATOMIC_RELAXED);
    }
    ASSERT_TRUE(wait_until([&] { return lit("6") == "PGM01 RPGM"; })) << lit("6");
    for (unsigned index = 2; index <= 5; index++)
        EXPECT_EQ(lit(std::to_string(index)), last[index]) << index;
    EXPECT_EQ(lit("1"), "PGM07 LPGM");
    int taken =
        static_cast<BYTE>(__atomic_load_n(&counters[TSLSWR_EVT_PASS], __ATOMIC_RELAXED) - passes);
    // The pass that held the first one takes the bound's worth; the rest come in passes of the
    // bound, the last of them the one that lit index 6, and the next pass may have begun.
    constexpr int rest = (BURST - TSL5SWRU_BATCH + TSL5SWRU_BATCH - 1) / TSL5SWRU_BATCH;
    static_assert(rest >= 1, "the burst must outlast one pass");
    EXPECT_GE(taken, rest);
    EXPECT_LE(taken, rest + 1);
}

// A removal while a burst waits: the datagram the reader holds is applied whole, the task ends
// within the pass, and nothing of the batch is touched after the slot is given back.
TEST_F(Tsl5Udp, ARemovalDuringABurstAppliesWhatWasReadAndEndsTheTask) {
    WORD port = free_udp_port();
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, port_format(port)));
    ASSERT_TRUE(send_until(tsl5_packet(1, 0x0001, ""), LOOPBACK, port, "1", "PGM01 RPGM"));
    std::future<BOOL> removal;
    {
        router_lock lock;
        send_to(tsl5_packet(1, 0x0002, ""), LOOPBACK, port);
        ASSERT_TRUE(wait_until([] { return reader_holds(1, 0x02); }));
        for (int i = 0; i < 30; i++)
            send_to(tsl5_packet(7, i % 2 ? 0x0001 : 0x0002, ""), LOOPBACK, port);
        // The removal looks the router up in the model too: it and the reader go on together.
        removal = std::async(std::launch::async, [&] { return tsl5swru_remove(0, sw_, TRUE); });
    }
    ASSERT_EQ(removal.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(removal.get());
    EXPECT_EQ(lit("1"), "PGM02 RPST");
    EXPECT_EQ(__atomic_load_n(&tsl5swru_reader.slots[0].task_no, __ATOMIC_ACQUIRE), NULL_TASK);
}

// With no port in the record or the variables the reader listens on the row's port.
TEST_F(Tsl5Udp, WithoutAPortItListensOn60531) {
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, ""));
    EXPECT_TRUE(send_until(tsl5_packet(5, 0x0001, "CAM 5"), LOOPBACK, 60531, "5", "PGM01 RPGM"));
}

TEST_F(Tsl5Udp, ThePortVariablesGiveThePortsWhenTheRecordDoesNot) {
    WORD port = free_udp_port();
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_TSLSWRP1:SW", std::to_string(port).c_str());
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, ""));
    EXPECT_TRUE(send_until(tsl5_packet(6, 0x0001, ""), LOOPBACK, port, "6", "PGM01 RPGM"));
}

// ---- Main and backup ----

TEST_F(Tsl5Udp, SilenceTurnsTheReaderToTheOtherAddressOnTheTick) {
    WORD port = free_udp_port();
    ASSERT_TRUE(udp_setup(LOOPBACK, LOOPBACK2, port_format(port) + port_format(port)));
    ASSERT_TRUE(send_until(tsl5_packet(1, 0x0001, ""), LOOPBACK, port, "1", "PGM01 RPGM"));
    // The backup is not read while the main one is current and the tick stands still.
    send_to(tsl5_packet(2, 0x0001, ""), LOOPBACK2, port);
    usleep(600 * 1000);
    EXPECT_EQ(lit("2"), "");
    // 5 s without a datagram: the backup is read.
    set_tick(1000 + 5100);
    EXPECT_TRUE(wait_until([&] { return lit("2") == "PGM01 RPGM"; }));
    send_to(tsl5_packet(3, 0x0001, ""), LOOPBACK, port);
    usleep(600 * 1000);
    EXPECT_EQ(lit("3"), "");
    set_tick(1000 + 10200);
    EXPECT_TRUE(wait_until([&] { return lit("3") == "PGM01 RPGM"; }));
    // While both are silent the reader turns from one to the other: what each gets is read.
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        for (uint64_t t = 20000; !stop; t += 100) {
            set_tick(t);
            usleep(5000);
        }
    });
    usleep(600 * 1000);
    send_to(tsl5_packet(4, 0x0001, ""), LOOPBACK2, port);
    send_to(tsl5_packet(5, 0x0001, ""), LOOPBACK, port);
    EXPECT_TRUE(wait_until([&] { return lit("4") == "PGM01 RPGM" && lit("5") == "PGM01 RPGM"; }));
    stop = true;
    mover.join();
}

// A second set-up with other addresses binds them in the task's next cycle and clears the
// label table the bus outputs read.
TEST_F(Tsl5Udp, ASecondSetUpRebindsAndClearsTheLabels) {
    WORD port = free_udp_port();
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, port_format(port)));
    ASSERT_TRUE(send_until(tsl5_packet(3, 0x0001, "CAM 2"), LOOPBACK, port, "3", "PGM01 RPGM"));
    ASSERT_TRUE(udp_setup(LOOPBACK2, 0, port_format(port)));
    ASSERT_TRUE(send_until(tsl5_packet(40, 0x0001, "CAM 2"), LOOPBACK2, port, "40", "PGM01 RPGM"));
    send_to(tsl5_packet(40, 0x0002, "CAM 2"), LOOPBACK2, port);
    EXPECT_TRUE(wait_until([&] { return lit("40") == "PGM02 RPST"; }));
    EXPECT_TRUE(wait_until([&] { return carries("OP40") == "40"; }))
        << "display 3's label was forgotten: " << carries("OP40");
    EXPECT_EQ(router_info_get(sw_, TSL5SWR_RINFO_PORT, nullptr), 1); // the same slot
}

// ---- The slot table ----

TEST_F(Tsl5Udp, SetUpsBeyondTheTableOrWithoutAddressAreRefusedWithAWarning) {
    for (DWORD address : {0u, 0xFFFFFFFFu}) {
        refusal_fold_pass(); // the same refusal again is counted for a minute, not written
        EXPECT_FALSE(udp_setup(address, 0, ""));
        EXPECT_EQ(count_reports("WARNING Record: refused, Invalid IP address - setup ignored"), 1u);
    }
    EXPECT_EQ(router_info_get(sw_, TSL5SWR_RINFO_PORT, nullptr), 0);
    MEMIDX routers[5] = {sw_, router("SW2"), router("SW3"), router("SW4"), router("SW5")};
    for (int i = 0; i < 5; i++) {
        WORD port = free_udp_port();
        EXPECT_EQ(udp_setup(LOOPBACK, 0, port_format(port), routers[i]), i < 4) << i;
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(router_info_get(routers[i], TSL5SWR_RINFO_PORT, nullptr), i + 1) << i;
    EXPECT_EQ(router_info_get(routers[4], TSL5SWR_RINFO_PORT, nullptr), 0);
    EXPECT_EQ(count_reports("WARNING Record: refused, TSL5SWRU: no port slot free for router SW5"),
              1u);
    // Removing one frees its slot for the fifth.
    EXPECT_TRUE(tsl5swru_remove(0, routers[1], TRUE));
    EXPECT_TRUE(udp_setup(LOOPBACK, 0, port_format(free_udp_port()), routers[4]));
    EXPECT_EQ(router_info_get(routers[4], TSL5SWR_RINFO_PORT, nullptr), 2);
}

TEST_F(Tsl5Udp, AReusedSlotStartsFromTheRowsPortsNotTheLastRouters) {
    MEMIDX other = router("SWB");
    WORD port = free_udp_port();
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, port_format(port) + port_format(port)));
    ASSERT_TRUE(send_until(tsl5_packet(1, 0x0001, ""), LOOPBACK, port, "1", "PGM01 RPGM"));
    ASSERT_TRUE(tsl5swru_remove(0, sw_, TRUE));
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, "", other));
    ASSERT_EQ(router_info_get(other, TSL5SWR_RINFO_PORT, nullptr), 1);
    EXPECT_EQ(tsl5swru_reader.slots[0].link.ip_port[0], 60531u);
    EXPECT_EQ(tsl5swru_reader.slots[0].link.ip_port[1], 60531u);
}

// A removal ends the task whatever it waits for: here the unit that never becomes active.
TEST_F(Tsl5Udp, ARemovalWhileTheUnitIsNotYetActiveEndsTheTask) {
    cfg_setup_wait_start(0); // the unit is not active
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, port_format(free_udp_port())));
    usleep(100 * 1000);
    auto removal = std::async(std::launch::async, [&] { return tsl5swru_remove(0, sw_, TRUE); });
    EXPECT_EQ(removal.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    cfg_setup_wait_end(0);
    EXPECT_TRUE(removal.get());
    EXPECT_EQ(router_info_get(sw_, TSL5SWR_RINFO_PORT, nullptr), 0);
    EXPECT_EQ(__atomic_load_n(&tsl5swru_reader.slots[0].task_no, __ATOMIC_ACQUIRE), NULL_TASK);
}

// Set-ups come from the configuration thread while the task decodes: the label table is
// cleared by the task, never under its feet.
TEST_F(Tsl5Udp, SetUpsWhileTrafficFlowsLeaveTheReaderWorking) {
    WORD port = free_udp_port();
    ASSERT_TRUE(udp_setup(LOOPBACK, 0, port_format(port)));
    ASSERT_TRUE(send_until(tsl5_packet(3, 0x0001, "CAM 2"), LOOPBACK, port, "3", "PGM01 RPGM"));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (int i = 0; !stop && i < 20000; i++) {
            send_to(tsl5_packet(3, 0, "CAM 2") + tsl5_packet(40, 0, "CAM 2"), LOOPBACK, port);
            usleep(500);
        }
    });
    for (int i = 0; i < 40; i++) {
        ASSERT_TRUE(udp_setup(LOOPBACK, 0, port_format(port)));
        usleep(5000);
    }
    stop = true;
    sender.join();
    EXPECT_TRUE(send_until(tsl5_packet(7, 0x0001, "X"), LOOPBACK, port, "7", "PGM01 RPGM"));
}

} // namespace
