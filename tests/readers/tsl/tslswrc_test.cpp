// The switcher readers' TCP client connection (row 71) and the framework under it: main and
// backup addresses with the silence switch, addresses and ports of set-up, refusals, and
// removal at any time.
#include <arpa/inet.h>

#include <future>

#include "readers/tsl/tslswr_env.h"
#include "var/named.h"

using namespace zeb_test;

namespace {

class TslSwrClient : public TslSwrEnv {
protected:
    // Moves the placed tick on by ms.
    static void advance(uint64_t ms) {
        struct timespec t = fake_clock.load();
        set_tick(static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000 + ms);
    }
    static TSLSWR_SLOT *slot_of(MEMIDX r) { return tslswr_slot_of_router(&tslswrc_reader, r); }
};

// Main 127.0.0.1 and backup 127.0.0.2: silence for 5 s turns the reader to the backup; with
// both silent it alternates and closes both about every 5 s; data restores the run state.
TEST_F(TslSwrClient, SilenceSwitchesBetweenMainAndBackup) {
    uint16_t p1 = free_port(), p2 = free_port();
    int main_l = listen_on("127.0.0.1", p1), backup_l = listen_on("127.0.0.2", p2);
    ASSERT_GE(main_l, 0);
    ASSERT_GE(backup_l, 0);
    fds_.push_back(main_l);
    fds_.push_back(backup_l);
    std::string format = ":" + std::to_string(p1) + ":" + std::to_string(p2);
    ASSERT_TRUE(
        tslswrc_setup(0, 0x7F000001, 0x7F000002, 0, 0, format.c_str(), RM_TSLSWRC, sw_, TRUE));
    int main_fd = accept_within(main_l, 5000);
    ASSERT_GE(main_fd, 0);
    fds_.push_back(main_fd);
    ASSERT_TRUE(synced(sw_, main_fd));

    // 6 s of silence: the reader turns to the backup and reads what it sends.
    advance(6000);
    int backup_fd = accept_within(backup_l, 5000);
    ASSERT_GE(backup_fd, 0);
    fds_.push_back(backup_fd);
    ASSERT_TRUE(synced(sw_, backup_fd));

    // Both silent: the reader goes on switching, and once 5 s have been spent so, both
    // connections are closed and made again.
    advance(6000);
    ASSERT_TRUE(wait_until(
        [&] {
            advance(300);
            return peer_closed(main_fd, 10) && peer_closed(backup_fd, 10);
        },
        10000));
    int again = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            advance(300);
            return (again = accept_within(main_l, 10)) >= 0;
        },
        10000));
    fds_.push_back(again);
    // Data on the new connection restores the run state: it stays the one read.
    ASSERT_TRUE(synced(sw_, again));
    for (int i = 0; i < 3; i++) {
        advance(1000);
        ASSERT_TRUE(synced(sw_, again));
    }
}

// A second set-up with new addresses keeps the slot and moves the connection in the next pass;
// it clears the text table.
TEST_F(TslSwrClient, SecondSetUpMovesTheConnection) {
    uint16_t port = free_port();
    int first_l = listen_on("127.0.0.1", port), second_l = listen_on("127.0.0.2", port);
    ASSERT_GE(first_l, 0);
    ASSERT_GE(second_l, 0);
    fds_.push_back(first_l);
    fds_.push_back(second_l);
    std::string format = ":" + std::to_string(port);
    ASSERT_TRUE(tslswrc_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_TSLSWRC, sw_, TRUE));
    int first = accept_within(first_l, 5000);
    ASSERT_GE(first, 0);
    fds_.push_back(first);
    send_bytes(first, frame31(9, 0, "OLD TEXT"));
    ASSERT_TRUE(synced(sw_, first));
    TSLSWR_SLOT *slot = slot_of(sw_);
    ASSERT_NE(slot, nullptr);
    WORD info = router_info_get(sw_, TSLSWR_RINFO_PORT, nullptr);

    ASSERT_TRUE(tslswrc_setup(0, 0x7F000002, 0, 0, 0, "", RM_TSLSWRC, sw_, TRUE));
    EXPECT_TRUE(peer_closed(first, 5000));
    int second = accept_within(second_l, 5000);
    ASSERT_GE(second, 0);
    fds_.push_back(second);
    ASSERT_TRUE(synced(sw_, second));
    EXPECT_EQ(slot_of(sw_), slot);
    EXPECT_EQ(router_info_get(sw_, TSLSWR_RINFO_PORT, nullptr), info);
    EXPECT_STREQ(tslswrc_state(tslswr_slot_number(slot))->umd_name[9], "");
}

// Refused set-ups: address 0 keeps nothing; a fifth router is refused by name, nothing kept of
// it; a router event for a router without a slot is a warning.
TEST_F(TslSwrClient, RefusedSetUpsAndEvents) {
    EXPECT_FALSE(tslswrc_setup(0, 0, 0, 0, 0, "", RM_TSLSWRC, sw_, TRUE));
    EXPECT_TRUE(said("Invalid IP address - setup ignored"));
    EXPECT_EQ(router_info_get(sw_, TSLSWR_RINFO_PORT, nullptr), 0);
    EXPECT_EQ(tslswrc_reader.free_top, MAX_TSLSWRC_PORT);
    ASSERT_TRUE(tslswrc_init()); // the outputs made before had it said already: afresh
    EXPECT_FALSE(tslswrc_init_fnc(0, sw_, 0, OUTEVT_CREATE));
    EXPECT_TRUE(said("TSLSWRC: router event without a port slot"));

    uint16_t port = free_port();
    std::string format = ":" + std::to_string(port);
    std::vector<MEMIDX> routers;
    for (int i = 1; i <= 5; i++) {
        std::string name = "SWR" + std::to_string(i);
        routers.push_back(make_router(name.c_str(), RM_TSLSWRC));
        EXPECT_EQ(
            tslswrc_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_TSLSWRC, routers.back(), TRUE),
            i <= MAX_TSLSWRC_PORT);
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(router_info_get(routers[i], TSLSWR_RINFO_PORT, nullptr), i + 1);
    EXPECT_EQ(router_info_get(routers[4], TSLSWR_RINFO_PORT, nullptr), 0);
    EXPECT_EQ(slot_of(routers[4]), nullptr);
    EXPECT_EQ(tslswrc_reader.free_top, 0);
    EXPECT_TRUE(said("refused, TSLSWRC: no port slot free for router SWR5"));
    std::vector<std::string> r = reports();
    EXPECT_EQ(std::count_if(r.begin(), r.end(),
                            [](const std::string &s) { return s.rfind("FATAL", 0) == 0; }),
              0);
}

// Ports: the format's, else the variables named after the router (the whole name first, then
// the name cut to 25 characters), else 9800; a slot another router had starts from 9800.
TEST_F(TslSwrClient, PortsComeFromTheFormatOrTheVariables) {
    MEMIDX longer = make_router("A_VERY_LONG_ROUTERNA", RM_TSLSWRC);
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_TSLSWRP1:SW", "4711");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_TSLSWRP2:A_VERY_LONG_ROU", "4712");
    struct Case {
        MEMIDX router;
        const char *format;
        DWORD main, backup;
    };
    const Case cases[] = {
        {sw_, ":5001:5002", 5001, 5002},
        {sw_, ":5003", 5003, 9800},
        {sw_, "", 4711, 9800},
        {longer, "", 9800, 4712},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(tslswrc_setup(0, 0x7F000001, 0, 0, 0, c.format, RM_TSLSWRC, c.router, TRUE));
        TSLSWR_SLOT *slot = slot_of(c.router);
        ASSERT_NE(slot, nullptr);
        // Every case gets slot 0 again: the slot the last router left must not lend its ports.
        EXPECT_EQ(tslswr_slot_number(slot), 0);
        EXPECT_EQ(slot->link.ip_port[0], c.main);
        EXPECT_EQ(slot->link.ip_port[1], c.backup);
        ASSERT_TRUE(tslswrc_remove(0, c.router, TRUE));
    }
}

// With the executive's task table full a router cannot be read: refused by name, its slot
// free again; once a task is free it is read.
TEST_F(TslSwrClient, ARouterWithoutATaskIsRefusedByName) {
    std::vector<TASKHDL> taken;
    for (TASKHDL t = exec_task_assign(); t != NULL_TASK; t = exec_task_assign())
        taken.push_back(t);
    forget_output();
    EXPECT_FALSE(tslswrc_setup(0, 0x7F000001, 0, 0, 0, ":5001", RM_TSLSWRC, sw_, TRUE));
    EXPECT_TRUE(said("refused, TSLSWRC: no task free for router SW"));
    EXPECT_EQ(slot_of(sw_), nullptr);
    EXPECT_EQ(router_info_get(sw_, TSLSWR_RINFO_PORT, nullptr), 0);
    EXPECT_EQ(tslswrc_reader.free_top, MAX_TSLSWRC_PORT);
    for (TASKHDL t : taken)
        exec_task_unassign(t);
    ASSERT_TRUE(tslswrc_setup(0, 0x7F000001, 0, 0, 0, ":5001", RM_TSLSWRC, sw_, TRUE));
    EXPECT_NE(slot_of(sw_), nullptr);
    EXPECT_TRUE(tslswrc_remove(0, sw_, TRUE));
    EXPECT_EQ(router_info_get(sw_, TSLSWR_RINFO_PORT, nullptr), 0);
}

// A removal while the task still waits for the unit to be active and configured ends the task
// and returns; so does one during a receive step.
TEST_F(TslSwrClient, RemovalReturnsWhateverTheTaskWaitsFor) {
    cfg_setup_wait_start(1); // the configuration is loading: tasks wait
    ASSERT_TRUE(tslswrc_setup(0, 0x7F000001, 0, 0, 0, ":1", RM_TSLSWRC, sw_, TRUE));
    auto removal = std::async(std::launch::async, [&] { return tslswrc_remove(0, sw_, TRUE); });
    bool returned = removal.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    cfg_setup_wait_end(1); // a lost stop request would keep the removal waiting until here
    EXPECT_TRUE(returned) << "removal waited for the task's start-up wait";
    EXPECT_TRUE(removal.get());
    EXPECT_EQ(router_info_get(sw_, TSLSWR_RINFO_PORT, nullptr), 0);
    EXPECT_EQ(tslswrc_reader.free_top, MAX_TSLSWRC_PORT);

    Listener l;
    int fd = connect_client(sw_, l);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(synced(sw_, fd));
    auto second = std::async(std::launch::async, [&] { return tslswrc_remove(0, sw_, TRUE); });
    EXPECT_EQ(second.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(peer_closed(fd, 3000));
}

} // namespace
