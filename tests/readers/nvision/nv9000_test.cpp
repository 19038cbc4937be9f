// The NV9000 router reader: the transport's framing in-process, a session against the fake
// NV9000 (probe, subscriptions, queries, names, background, notifications, takes), the backup
// connection and a busy router against a router end the test speaks for, the reply handlers,
// the options, removal and the device slots.
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "readers/nvision/nv9000_env.h"

using namespace zeb_test;

namespace {

class Nv9000 : public Nv9000Env {};

constexpr WORD DEV = 3; // the transport tests use the last slot, never taken by a set-up there

// Framing: whole messages however they arrive, the order of the words, and the lengths the
// buffers cannot hold.
TEST_F(Nv9000, TransportFramesMessagesAndRefusesBadLengths) {
    // Split into single bytes, then two messages back to back: each whole, in order.
    std::vector<BYTE> a = nv_message(CMD_QD_RES, {3, 1, 1, 5, 7, 0});
    std::vector<BYTE> b = nv_message(CMD_SB_RES, {4, 1, 0});
    nv9000_transport_reset(DEV);
    std::vector<BYTE> both = a;
    both.insert(both.end(), b.begin(), b.end());
    int completed = 0;
    for (BYTE x : both)
        completed += NV9000ServiceReceiver(DEV, x) == 1;
    EXPECT_EQ(completed, 2);
    RX_MSG_INFO info;
    ASSERT_EQ(_nv9000_receive_message(DEV, NULL_SOCKET, &info, 10), COMERR_OK);
    EXPECT_EQ(info.cmd, CMD_QD_RES);
    EXPECT_EQ(get_dword(info.data_ptr + 16), 7u); // host order now
    ASSERT_EQ(_nv9000_receive_message(DEV, NULL_SOCKET, &info, 10), COMERR_OK);
    EXPECT_EQ(info.cmd, CMD_SB_RES);
    EXPECT_NE(info.lock_handle, 1);

    // Another protocol id is still delivered, marked.
    nv9000_transport_reset(DEV);
    for (BYTE x : nv_message(CMD_SB_RES, {1, 1, 0}, "", 13))
        NV9000ServiceReceiver(DEV, x);
    ASSERT_EQ(_nv9000_receive_message(DEV, NULL_SOCKET, &info, 10), COMERR_OK);
    EXPECT_EQ(info.error_code, ERR_PROTOCOL_ID);

    // Names stay as they came: the 8 characters of a name reply, every word of extended names.
    nv9000_transport_reset(DEV);
    for (BYTE x : nv_message(CMD_GN_RES, {1, 1, 1, 7, 1, 0}, "CAM 7   "))
        NV9000ServiceReceiver(DEV, x);
    ASSERT_EQ(_nv9000_receive_message(DEV, NULL_SOCKET, &info, 10), COMERR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.data_ptr) + 24, 8), "CAM 7   ");
    nv9000_transport_reset(DEV);
    for (BYTE x : nv_message(DCMD_EM_RES, {1, 2, 1, 7, 2}, "AB"))
        NV9000ServiceReceiver(DEV, x);
    ASSERT_EQ(_nv9000_receive_message(DEV, NULL_SOCKET, &info, 10), COMERR_OK);
    EXPECT_EQ(get_network_dword(info.data_ptr + 12), 7u);

    // With three messages waiting and one held, the next byte waits in TCP.
    nv9000_transport_reset(DEV);
    for (int i = 0; i < 3; i++)
        for (BYTE x : a)
            ASSERT_GE(NV9000ServiceReceiver(DEV, x), 0);
    EXPECT_EQ(NV9000ServiceReceiver(DEV, 0), -1);

    // Lengths below a header and a byte, or beyond the buffer, end the connection.
    for (DWORD length : {1u, 16u, 8193u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        nv9000_transport_reset(DEV);
        std::vector<BYTE> m = nv_message(CMD_SB_RES, {1, 1, 0}, "", 14, length);
        int last = 0;
        for (size_t i = 0; i < 16; i++)
            last = NV9000ServiceReceiver(DEV, m[i]);
        EXPECT_EQ(last, -2);
        EXPECT_EQ(_nv9000_receive_message(DEV, NULL_SOCKET, &info, 10), COMERR_RXERR);
    }
    EXPECT_TRUE(said("NV9000T: bad message length 8193: connection reset"));
}

// The session against the fake: the probe, per output a subscription and a query, name
// requests, then the background; notifications and names reach the router model; takes.
TEST_F(Nv9000, SessionSubscribesQueriesFollowsNotificationsAndTakes) {
    NV9000_NEED_FAKE();
    FakePeer &router = fake(41, "1:5=3,2:5=4");
    MEMIDX nv = make_router("NV");
    ASSERT_TRUE(nv9000_init()); // the router must exist before the options name it
    nv9000_variable_hdlr(SV_NV9000_PARM, "TxDelay=200;");
    for (const char *o : {"005[1]", "005[2]", "012[m1]"})
        out(nv, o);
    in(nv, "012[2]");
    ASSERT_TRUE(setup(nv, false, 41, router.port));
    out(nv, "ABC[1]");
    EXPECT_TRUE(said("output=ABC[1] isn't numeric"));
    // The probe, a query of 001 on level 1; then the third request is the query of 005[1].
    ASSERT_TRUE(router.wait_for("rx" + word_hex({14, 1, 28, CMD_QD, 1, 1, 1}), 1, 5000));
    ASSERT_TRUE(router.wait_for("rx" + word_hex({14, 3, 28, CMD_QD, 1, 1, 5}), 1, 8000))
        << router.seen;
    for (auto w : {word_hex({CMD_SB, 1, 0, 1, 5}), word_hex({CMD_SB, 1, 0, 2, 5}),
                   word_hex({CMD_SB, 1, 0, 1, 12}), word_hex({CMD_QD, 1, 2, 5}),
                   word_hex({CMD_QD, 1, 1, 12})})
        EXPECT_TRUE(router.wait_for(w, 1, 5000)) << w;
    EXPECT_EQ(router.count(word_hex({CMD_SB, 1, 0, 1, 1})), 0u); // ABC[1] never polled
    EXPECT_TRUE(wait_until([&] { return carries(nv, "005[2]") == "004[2]"; }));
    EXPECT_EQ(carries(nv, "005[1]"), "003[1]");
    // Source names, then the background's queries.
    EXPECT_TRUE(router.wait_for(word_hex({CMD_GN, 0, 1}), 1, 8000));
    EXPECT_TRUE(wait_until([&] { return input_label(nv, "012[2]") == "SRC 12"; }, 8000));
    router.say("set 2 5 7");
    EXPECT_TRUE(wait_until([&] { return carries(nv, "005[2]") == "007[2]"; }, 12000));
    // Takes: source 12 to 005[2] on level 2; none on a machine-control level.
    MEMIDX o = get_router_output_index(nv, "005[2]", NT_SECONDARY);
    MEMIDX i = get_router_input_index(nv, "012[2]", NT_SECONDARY);
    nv9000_take_event(0, 0, nv, o, 1, &i, __FILE__, __LINE__);
    EXPECT_TRUE(router.wait_for(word_hex({40, CMD_TA, 0, 1, 12, 2, 5, 0xFF00FFFF}), 1, 3000));
    EXPECT_TRUE(wait_until([&] { return carries(nv, "005[2]") == "012[2]"; }, 12000));
    size_t takes = router.count(word_hex({CMD_TA}));
    MEMIDX m1 = get_router_output_index(nv, "012[m1]", NT_SECONDARY);
    nv9000_take_event(0, 0, nv, m1, 1, &i, __FILE__, __LINE__);
    EXPECT_TRUE(said("NV9000:take on machine control router isn't supported now"));
    usleep(300000);
    EXPECT_EQ(router.count(word_hex({CMD_TA})), takes);
    // Removal: the task ends, the slot and the connection go.
    ASSERT_TRUE(remove(nv, false));
    EXPECT_TRUE(router.wait_for("closed", 1, 5000));
    EXPECT_EQ(nv9000_device_of(&nv9000_reader, nv), NULL_DEVICE_NO);
}

// An unanswered probe comes again on the backup connection; an error report 20 resets, and the
// subscription after it waits the hold-off while source names go out every 500 ms.
TEST_F(Nv9000, BackupTakesOverAndReconnectionWaitsTheHoldoff) {
    NV9000_NEED_FAKE();
    uint16_t main_port = 0;
    int silent = nv_listen("127.0.0.42", &main_port);
    ASSERT_GE(silent, 0);
    fds_.push_back(silent);
    FakePeer &backup = fake(43, "1:5=3");
    MEMIDX nv = make_router("NV");
    nv9000_variable_hdlr(SV_NV9000_PARM, "SubscribeHoldoff=2000;");
    out(nv, "005[1]");
    in(nv, "003[1]");
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(setup(nv, false, 42, main_port, 43, backup.port));
    ASSERT_TRUE(backup.wait_for(word_hex({28, CMD_QD, 1, 1, 1}), 1, 8000));
    auto probe_gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
    EXPECT_GE(probe_gap, 1900);
    // The first subscription cycle is complete once source names are asked for.
    ASSERT_TRUE(backup.wait_for(word_hex({CMD_GN, 0, 1, 1, 3, 1}), 1, 10000));
    size_t at = backup.mark();
    backup.say("err 20");
    ASSERT_TRUE(backup.wait_for(word_hex({28, CMD_QD, 1, 1, 1}), 1, 5000, at));
    size_t probed = backup.mark();
    auto reset = std::chrono::steady_clock::now();
    ASSERT_TRUE(backup.wait_for(word_hex({CMD_SB, 1, 0, 1, 5}), 1, 12000, probed));
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - reset)
                    .count();
    EXPECT_GE(wait, 2000 + 3000 - 300); // the silence wait, then the hold-off
    EXPECT_GE(backup.count(word_hex({CMD_GN, 0, 1, 1, 3, 1}), probed), 2u);
}

// A router that never falls silent: ten messages are drained, then the subscription starts.
TEST_F(Nv9000, BusyRouterIsDrainedTenMessagesThenSubscribed) {
    uint16_t port = 0;
    int lfd = nv_listen("127.0.0.44", &port);
    ASSERT_GE(lfd, 0);
    fds_.push_back(lfd);
    MEMIDX nv = make_router("NV");
    out(nv, "005[1]");
    ASSERT_TRUE(setup(nv, false, 44, port));
    pollfd p = {lfd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    int fd = accept(lfd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    std::string got;
    auto read_some = [&](int ms) {
        pollfd q = {fd, POLLIN, 0};
        char buf[1024];
        while (poll(&q, 1, ms) == 1) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
            ms = 50;
        }
    };
    read_some(3000);
    ASSERT_GE(got.size(), 28u);
    std::vector<BYTE> burst;
    for (int i = 0; i < 12; i++) {
        std::vector<BYTE> m = nv_message(CMD_SB_RES, {1, 1, 0});
        burst.insert(burst.end(), m.begin(), m.end());
    }
    ASSERT_EQ(send(fd, burst.data(), burst.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(burst.size()));
    std::vector<BYTE> sb = nv_message(CMD_SB, {1, 0, 1, 5});
    std::string want(reinterpret_cast<char *>(sb.data()) + 8, 24);
    EXPECT_TRUE(wait_until(
        [&] {
            read_some(100);
            return got.find(want) != std::string::npos;
        },
        8000));
    EXPECT_TRUE(said("NV9000: router busy: wait for silence aborted"));
}

// The reply handlers on a router bound to a device without a connection.
TEST_F(Nv9000, NotificationsQueriesNamesAndErrorsReachTheRouterModel) {
    MEMIDX nv = make_router("NV");
    for (const char *o : {"005[1]", "005[2]", "005[m1]", "005[M1]"})
        out(nv, o);
    bind_device(nv, 0, false);
    // Notification entries: type, level, destination, source, user, status.
    EXPECT_FALSE(feed(0, false, nv_message(CMD_NY, {1, 0, 2, 5, 7, 0, 0})));
    EXPECT_EQ(carries(nv, "005[2]"), "007[2]");
    feed(0, false, nv_message(CMD_NY, {1, 0, 1, 5, 8, 0, 3}));
    EXPECT_EQ(carries(nv, "005[1]"), "008[1]");
    EXPECT_EQ(carries(nv, "005[m1]"), "008[1]");
    EXPECT_EQ(carries(nv, "005[M1]"), "008[1]");
    feed(0, false, nv_message(CMD_NY, {1, 1, 2, 5, 9, 0, 0}));
    EXPECT_EQ(carries(nv, "005[2]"), "007[2]");
    // A query reply: request, count, then level, destination, source, status.
    feed(0, false, nv_message(CMD_QD_RES, {1, 1, 2, 5, 11, 6}));
    EXPECT_EQ(carries(nv, "005[2]"), "011[2]");
    // A count beyond the message is dropped whole.
    feed(0, false, nv_message(CMD_QD_RES, {1, 2, 2, 5, 12, 0}));
    EXPECT_EQ(carries(nv, "005[2]"), "011[2]");
    EXPECT_TRUE(said("runs past its end: dropped"));
    // Names: cut at 8 characters, trailing spaces gone; stars and spaces change nothing.
    struct Name {
        const char *text;
        const char *label;
    } names[] = {{"CAM 7   ", "CAM 7"}, {"********", "CAM 7"}, {"        ", "CAM 7"}};
    for (const Name &n : names) {
        feed(0, false, nv_message(CMD_GN_RES, {1, 1, 2, 7, 1, 0}, n.text));
        EXPECT_EQ(input_label(nv, "007[2]"), n.label) << n.text;
    }
    // The offline notification resets only while UseOfflineReport is on.
    EXPECT_TRUE(feed(0, false, nv_message(CMD_ERR_RES, {0, 20})));
    nv9000_variable_hdlr(SV_NV9000_PARM, "UseOfflineReport=off;");
    EXPECT_FALSE(feed(0, false, nv_message(CMD_ERR_RES, {0, 20})));
    unbind_device(0, false);
    // Merged level 2: its sources are the inputs of level 0, for routers bound afterwards.
    nv9000_variable_hdlr(SV_NV9000_PARM, "LevelMerge=NV,2;");
    bind_device(nv, 0, false);
    feed(0, false, nv_message(CMD_NY, {1, 0, 2, 5, 7, 0, 0}));
    EXPECT_EQ(carries(nv, "005[2]"), "007[0]");
    unbind_device(0, false);
}

// Options and their read-back variables.
TEST_F(Nv9000, OptionsAreLimitedAndReadBack) {
    struct Case {
        const char *text, *variable, *value, *warning;
    } cases[] = {
        {"TxDelay=100;", "_READVAR_NV9000_TXDELAY", "200 mS",
         "NV9000:Tx delay is too short,use min. value(200 ms)"},
        {"TxDelay=0;", "_READVAR_NV9000_TXDELAY", "200 mS", nullptr},
        {"tx_delay=4000;", "_READVAR_NV9000_TXDELAY", "4000 mS", nullptr},
        {"RxTimeout=off;", "_READVAR_NV9000_RXTMO", "0", nullptr},
        {"ConnectDelay=5000;", "_READVAR_NV9000_CONDELAY", "1800 mS",
         "NV9000:Connect delay too long (set to max of 1800mS)"},
        {"TxCompact=enable;", "_READVAR_NV9000_TXCOMP", "on", nullptr},
        {"UserId=7;ForceZebnetReport=on;", "_READVAR_NV9000_REPORT", "1", nullptr},
        {"LevelMerge=NV;", nullptr, nullptr, "level merge setup invalid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        forget_output();
        nv9000_variable_hdlr(SV_NV9000_PARM, c.text);
        if (c.variable) {
            EXPECT_EQ(variable(c.variable), c.value);
        }
        if (c.warning) {
            EXPECT_TRUE(said(c.warning));
        } else {
            EXPECT_FALSE(said("WARNING: "));
        }
    }
    EXPECT_EQ(nv9000_reader.options.requestor_user_id, 7u);
}

// Slots: a repeated set-up keeps its cursors; a fifth device is refused with a warning that
// names the router, and its record stays; the others go on.
TEST_F(Nv9000, RepeatedSetupsKeepCursorsAndAFifthRouterIsRefused) {
    MEMIDX nv = make_router("NV");
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(setup(nv, false, 45, 9));
    WORD user = router_output_list_register(nv);
    EXPECT_LT(user, 8);
    router_output_list_unregister(user, nv);
    MEMIDX routers[3] = {make_router("NVA", true), make_router("NVB"), make_router("NVC")};
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(setup(routers[i], i == 0, 46 + i, 9));
    MEMIDX fifth = make_router("NVE");
    forget_output();
    EXPECT_TRUE(setup(fifth, false, 50, 9));
    EXPECT_TRUE(said("install too many routers: router NVE is not read"));
    EXPECT_EQ(nv9000_device_of(&nv9000_reader, fifth), NULL_DEVICE_NO);
    ASSERT_TRUE(remove(routers[1], false));
    EXPECT_TRUE(setup(fifth, false, 50, 9));
    EXPECT_NE(nv9000_device_of(&nv9000_reader, fifth), NULL_DEVICE_NO);
}

// The take check asks nothing of router output control on the standby unit.
TEST_F(Nv9000, TakeCheckIsIdleOnTheStandbyUnit) {
    MEMIDX nv = make_router("NV");
    out(nv, "005[1]");
    xover_make(FALSE);
    EXPECT_FALSE(nv9000_output_ctrl_check(&nv9000_reader, 0, nv));
    xover_make(TRUE);
}

} // namespace
