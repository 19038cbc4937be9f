// TSL over TCP connections the unit opens: what a loopback listener receives after the
// countdown and after it was away, shared sockets, the 5.0 wrapper option, the subtype variable
// and the refusals.
#include <sys/socket.h>

#include "statdev/names.h"
#include "support/xover_env.h"
#include "var/named.h"
#include "writers/tsl/tsl_tcp_env.h"
#include "writers/tsl/tslfmt.h"

namespace zeb_test {
namespace {

const Tsl4Frame RESET_FRAME = {127, std::string(16, ' ')};

class TslClient : public TslTcpEnv {
protected:
    SDVIDX client_display(const char *name, const char *key, WORD model, WORD id, WORD tcp_port,
                          const char *text, DWORD address = LOOPBACK_ADDRESS) {
        WORD type = model == RM_KOQ_TSL5C   ? SD_KOQ_TSL5C
                    : model == RM_KOQ_PRED2 ? SD_KOQ_PRD2
                                            : SD_KOQ_TSLC;
        SDVIDX index = text_display(name, key, type, id, tcp_port, text, address);
        EXPECT_TRUE(bind(index, model, address, tcp_port)) << name;
        return index;
    }
    static TSL_PORT &port_of(SDVIDX index) {
        TSL_PORT *ports = statdev_get_type(index) == SD_KOQ_TSL5C ? koqtsl5c_ctrl : koqtslc_ctrl;
        return ports[koqtslc::get_pport(index)];
    }
    // Whether a socket of the port is marked offline, as the port's socket store holds it: its
    // task's own count of the outage is the task's alone, and its lock may be held while the
    // task waits for the tick this test moves.
    static bool socket_offline(SDVIDX index) {
        const TSL_PORT &p = port_of(index);
        OBJIDX at = 0xFFFF;
        KOQTSLC_SOCKET s;
        while (p.obt_socket_name != 0xFFFF && object_next2(p.obt_socket_name, &at, &s))
            if (s.offline)
                return true;
        return false;
    }
    // The port's options, which its task stores whole as a setting changes.
    static WORD option_of(SDVIDX index) {
        return __atomic_load_n(&port_of(index).option, __ATOMIC_RELAXED);
    }
    // The usage of every socket of a port.
    static std::vector<int> sockets(const TSL_PORT &p) {
        std::vector<int> found;
        OBJIDX at = 0xFFFF;
        KOQTSLC_SOCKET s;
        while (p.obt_socket_name != 0xFFFF && object_next2(p.obt_socket_name, &at, &s))
            found.push_back(s.usage);
        return found;
    }
    static void set(const std::string &name, const char *value) {
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), value);
    }
    static std::string variable(const std::string &name) {
        char value[64] = {};
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), value, sizeof value);
        return value;
    }
    // Accepts the port's connection, advancing the tick meanwhile.
    int accept_from(Listener &listener) {
        int fd = -1;
        advance_until([&] { return (fd = listener.accept_one(5)) >= 0; }, 20000);
        return fd;
    }
};

TEST_F(TslClient, AfterTheCountdownTheResetFramesTwiceThenEveryDisplay) {
    Listener listener;
    SDVIDX cam1 = client_display("STUDIO1::CAM1", "C1", RM_KOQ_TSLC, 1, listener.port(), "CAM 1");
    SDVIDX cam2 = client_display("STUDIO1::CAM2", "C2", RM_KOQ_TSLC, 2, listener.port(), "CAM 2");
    ASSERT_EQ(koqtslc::get_pport(cam1), koqtslc::get_pport(cam2));
    EXPECT_EQ(sockets(port_of(cam1)), std::vector<int>{2});
    past_countdown();
    int fd = accept_from(listener);
    ASSERT_GE(fd, 0);
    std::vector<Tsl4Frame> frames = tsl4_frames(read_n(fd, 4 * TSL4_FRAME, 5000));
    EXPECT_EQ(frames, (std::vector<Tsl4Frame>{
                          RESET_FRAME, RESET_FRAME, {1, padded("CAM 1")}, {2, padded("CAM 2")}}));
    ASSERT_TRUE(advance_until([&] { return port_of(cam1)._task_state == TASK_NORMAL; }, 2000));

    // A change goes out at once; then one display per refresh interval.
    set_expression(cam2, "CAM 2 LIVE");
    EXPECT_TRUE(koqtslc::evaluation_request(EXP_STATDEV, SD_KOQ_TSLC, 0, cam2));
    std::string changed;
    ASSERT_TRUE(advance_until(
        [&] {
            for (const Tsl4Frame &f : tsl4_frames(read_n(fd, TSL4_FRAME, 5)))
                if (f == Tsl4Frame{2, padded("CAM 2 LIVE")})
                    return true;
            return false;
        },
        3000));
    close(fd);
}

// Displays bound before their first evaluation, as at a start: the requests the tally engine
// makes while the port counts down are worked off at the end of the reset, so the reset's send
// of every display already carries the texts, on both clients.
TEST_F(TslClient, DisplaysEvaluatedWhileThePortStartsShowTheirTextsInTheResetSend) {
    for (WORD model : {RM_KOQ_TSLC, RM_KOQ_TSL5C}) {
        SCOPED_TRACE(model);
        Listener listener;
        std::string name = "START" + std::to_string(model) + "::CAM1";
        WORD type = model == RM_KOQ_TSL5C ? SD_KOQ_TSL5C : SD_KOQ_TSLC;
        SDVIDX cam = display(name.c_str(), name.c_str(), type, 1, LOOPBACK_ADDRESS, listener.port(),
                             "CAM 1");
        ASSERT_TRUE(bind(cam, model, LOOPBACK_ADDRESS, listener.port()));
        EXPECT_TRUE(model == RM_KOQ_TSL5C ? koqtsl5c::evaluation_request(EXP_STATDEV, type, 0, cam)
                                          : koqtslc::evaluation_request(EXP_STATDEV, type, 0, cam));
        past_countdown();
        int fd = accept_from(listener);
        ASSERT_GE(fd, 0);
        if (model == RM_KOQ_TSLC) {
            EXPECT_EQ(tsl4_frames(read_n(fd, 3 * TSL4_FRAME, 5000)),
                      (std::vector<Tsl4Frame>{RESET_FRAME, RESET_FRAME, {1, padded("CAM 1")}}));
        } else {
            std::string bytes = read_n(fd, 2 * 14 + 19, 5000);
            EXPECT_NE(bytes.find("CAM 1"), std::string::npos);
            EXPECT_EQ(bytes.size(), 2u * 14 + 19); // the resets, then the display with its text
        }
        close(fd);
    }
}

TEST_F(TslClient, DisplaysAtOneAddressShareASocketUntilTheLastIsUnbound) {
    debug_flag[47] = TRUE;
    SDVIDX cam1 = client_display("STUDIO1::CAM1", "C1", RM_KOQ_TSLC, 1, 9000, "CAM 1");
    SDVIDX cam2 = client_display("STUDIO1::CAM2", "C2", RM_KOQ_TSLC, 2, 9000, "CAM 2");
    TSL_PORT &p = port_of(cam1);
    EXPECT_EQ(sockets(p), std::vector<int>{2});
    ASSERT_TRUE(koqtslc::remove(0, cam1, FALSE));
    EXPECT_EQ(sockets(p), std::vector<int>{1});
    ASSERT_TRUE(koqtslc::remove(0, cam2, TRUE));
    EXPECT_EQ(sockets(p), std::vector<int>{});
    EXPECT_EQ(koqtslc::get_pport(cam2), NULL_KOQTSLC_PORT);
    // A second unbinding of the same display is ignored with a warning.
    EXPECT_TRUE(koqtslc::remove(0, cam2, TRUE));
    EXPECT_TRUE(said("removal of a display that is not bound ignored"));
}

TEST_F(TslClient, APeerThatWentAwayGetsTheResetAndEveryDisplayWhenItListensAgain) {
    auto listener = std::make_unique<Listener>();
    WORD tcp_port = listener->port();
    SDVIDX cam = client_display("STUDIO1::CAM1", "C1", RM_KOQ_TSLC, 1, tcp_port, "CAM 1");
    past_countdown();
    int fd = accept_from(*listener);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tsl4_frames(read_n(fd, 3 * TSL4_FRAME, 5000)).size(), 3u);
    ASSERT_TRUE(advance_until([&] { return port_of(cam)._task_state == TASK_NORMAL; }, 2000));

    close(fd);
    listener.reset();
    // The refresh's sends fail: the socket goes offline and its link drops at once.
    ASSERT_TRUE(advance_until([&] { return socket_offline(cam); }, 10000));
    listener = std::make_unique<Listener>(tcp_port);
    ASSERT_TRUE(listener->ok());
    // Within the 15 s countdown and its restart the port resets and sends everything again.
    fd = accept_from(*listener);
    ASSERT_GE(fd, 0);
    std::vector<Tsl4Frame> frames = tsl4_frames(read_n(fd, 3 * TSL4_FRAME, 5000));
    for (int n = 0; frames.size() < 3 && n < 3;
         n++) { // a connection of an earlier try may come first
        close(fd);
        fd = accept_from(*listener);
        frames = tsl4_frames(read_n(fd, 3 * TSL4_FRAME, 5000));
    }
    EXPECT_EQ(frames, (std::vector<Tsl4Frame>{RESET_FRAME, RESET_FRAME, {1, padded("CAM 1")}}));
    close(fd);
}

TEST_F(TslClient, StandbyClosesTheSocketsAndActiveReopensThemThroughAReset) {
    Listener listener;
    SDVIDX cam = client_display("STUDIO1::CAM1", "C1", RM_KOQ_TSLC, 1, listener.port(), "CAM 1");
    past_countdown();
    int fd = accept_from(listener);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tsl4_frames(read_n(fd, 3 * TSL4_FRAME, 5000)).size(), 3u);
    ASSERT_TRUE(advance_until([&] { return port_of(cam)._task_state == TASK_NORMAL; }, 2000));

    xover_make(FALSE);
    bool closed = advance_until(
        [&] {
            char byte;
            return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
        },
        5000);
    EXPECT_TRUE(closed);
    close(fd);
    xover_make(TRUE);
    fd = accept_from(listener);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tsl4_frames(read_n(fd, 3 * TSL4_FRAME, 5000)),
              (std::vector<Tsl4Frame>{RESET_FRAME, RESET_FRAME, {1, padded("CAM 1")}}));
    close(fd);
}

TEST_F(TslClient, TheFiveClientSendsWrappedPacketsUntilTheWrapperIsOff) {
    Listener listener;
    SDVIDX cam = client_display("P5::CAM1", "C5", RM_KOQ_TSL5C, 5, listener.port(), "CAM 1");
    past_countdown();
    int fd = accept_from(listener);
    ASSERT_GE(fd, 0);
    // The reset packet, index 127, control C0 00, no text, in FE 02.
    const std::string reset_wrapped("\xFE\x02\x0A\x00\x00\x00\x00\x00\x7F\x00\xC0\x00\x00\x00", 14);
    EXPECT_EQ(read_n(fd, 28, 5000), reset_wrapped + reset_wrapped);
    ASSERT_TRUE(advance_until([&] { return port_of(cam)._task_state == TASK_NORMAL; }, 2000));
    set("TslWrapper_P5", "off");
    ASSERT_TRUE(advance_until([&] { return (option_of(cam) & TSL5_USE_WRAPPER) == 0; }, 3000));
    read_n(fd, 4096, 50); // what went out before
    std::string next;
    ASSERT_TRUE(advance_until(
        [&] {
            next += read_n(fd, 17 - next.size(), 5);
            return next.size() == 17;
        },
        3000));
    EXPECT_EQ(next, std::string("\x0F\x00\x00\x00\x00\x00\x05\x00\xC0\x00\x05\x00"
                                "CAM 1",
                                17));
    close(fd);
}

TEST_F(TslClient, RebindingToAnotherAddressMovesTheUseAndMarksTheOldSocket) {
    debug_flag[47] = TRUE;
    SDVIDX cam = client_display("MOVE::CAM1", "C1", RM_KOQ_TSLC, 1, 9000, "CAM 1");
    TSL_PORT &p = port_of(cam);
    OBJIDX old_socket = statdev_info_get(cam, KOQTSLCINFO_SOCK, nullptr);
    {
        statdev_lockw rec(cam);
        rec->ipaddress = LOOPBACK_ADDRESS + 1;
    }
    ASSERT_TRUE(bind(cam, RM_KOQ_TSLC, LOOPBACK_ADDRESS + 1, 9000));
    EXPECT_EQ(sockets(p), (std::vector<int>{0, 1}));
    EXPECT_NE(statdev_info_get(cam, KOQTSLCINFO_SOCK, nullptr), old_socket);
    KOQTSLC_SOCKET s;
    object_read(p.obt_socket_name, old_socket, &s, sizeof s, FALSE);
    EXPECT_TRUE(s.change);
    // Still one entry on the port's device list.
    WORD user = p.sdv_queue_user[SDVQ_USER_DEVL];
    SDVIDX first = NULL_SDVIDX;
    EXPECT_EQ(queueSDV_forward(user, &first, p.device_list.start), NULL_QINDEX);
    EXPECT_EQ(first, cam);
}

TEST_F(TslClient, TheLastUnbindingEndsThePortAndItsNameStartsAFreshOne) {
    debug_flag[47] = TRUE; // nothing reaches the network
    SDVIDX cam = client_display("REL::CAM1", "C1", RM_KOQ_TSLC, 1, 9000, "CAM 1");
    WORD port = koqtslc::get_pport(cam);
    TSL_PORT &p = koqtslc_ctrl[port];
    past_countdown();
    ASSERT_TRUE(advance_until([&] { return p._task_state == TASK_NORMAL; }, 3000));
    ASSERT_TRUE(koqtslc::remove(0, cam, TRUE));
    ASSERT_TRUE(advance_until([&] { return port_ended(koqtslc_driver, port); }, 3000));
    EXPECT_EQ(tsl_port_find(koqtslc_driver, "REL"), MAX_KOQTSLCPORT);
    EXPECT_EQ(p.obt_socket_name, 0xFFFF);
    EXPECT_EQ(p.sdv_queue_user[0], TSL_NO_QUEUE_USER);

    // The slot is handed out once: another name takes it, the old name a new one.
    SDVIDX other = client_display("OTHER::CAM1", "C2", RM_KOQ_TSLC, 1, 9000, "X");
    SDVIDX again = client_display("REL::CAM2", "C3", RM_KOQ_TSLC, 2, 9000, "Y");
    EXPECT_NE(koqtslc::get_pport(other), koqtslc::get_pport(again));
    TSL_PORT &fresh = port_of(again);
    EXPECT_NE(fresh.task_no, NULL_TASK);
    EXPECT_NE(fresh.sdv_queue_user[0], TSL_NO_QUEUE_USER);
    EXPECT_EQ(sockets(fresh), std::vector<int>{1});
    EXPECT_EQ(fresh.startup_time, 10000);
}

TEST_F(TslClient, QrtlPortsRefreshInGroupsOfFiveTurnedByTheLowestRunningOne) {
    struct Case {
        WORD ports;
        WORD groups;
    } cases[] = {{0, 1}, {3, 1}, {5, 1}, {6, 2}, {10, 2}, {12, 3}};
    for (const Case &c : cases) {
        koqtslc_port_count = c.ports;
        EXPECT_EQ(koqtslc_refresh_groups(), c.groups) << c.ports;
    }
    // Port 0 runs no QRTL subtype: port 1, the lowest running QRTL port, turns the counter.
    koqtslc_ctrl[0].task_no = 7;
    koqtslc_ctrl[0].subtype = TSLCST_TSL;
    koqtslc_ctrl[1].task_no = 8;
    koqtslc_ctrl[1].subtype = TSLCST_QRTL;
    koqtslc_ctrl[2].task_no = 9;
    koqtslc_ctrl[2].subtype = TSLCST_QRTL;
    EXPECT_TRUE(koqtslc_qrtl_leader(1));
    EXPECT_FALSE(koqtslc_qrtl_leader(2));
    for (WORD n = 0; n < 3; n++) {
        koqtslc_ctrl[n].task_no = NULL_TASK;
        koqtslc_ctrl[n].subtype = TSLCST_NONE;
    }
}

TEST_F(TslClient, TheTransmitBufferRefusesAnOverflowAndEverySendEmptiesIt) {
    SDVIDX cam = client_display("TX::CAM1", "C1", RM_KOQ_TSLC, 1, free_port(), "CAM 1");
    WORD port = koqtslc::get_pport(cam);
    TSL_PORT &p = koqtslc_ctrl[port];
    OBJIDX socket = statdev_info_get(cam, KOQTSLCINFO_SOCK, nullptr);
    std::string big(1010, 'x');
    std::string frame(22, 'y');
    koqtslc::port_lockw(port); // the port task stays out while the test sends
    ASSERT_EQ(koqtslc::buffer_write(port, big.data(), 1010), 1010);
    EXPECT_EQ(koqtslc::buffer_write(port, frame.data(), 22), 0);
    EXPECT_TRUE(said("KOQTSLC tx buffer overflow !"));
    EXPECT_EQ(p._tx_put, 1010);

    // An offline socket gets nothing; the buffer is emptied and the result is 0.
    KOQTSLC_SOCKET s;
    object_read(p.obt_socket_name, socket, &s, sizeof s, FALSE);
    s.offline = TRUE;
    object_write(p.obt_socket_name, socket, &s, sizeof s, FALSE);
    EXPECT_EQ(koqtslc::send(port, cam, 1000, FALSE), COMERR_OK);
    EXPECT_EQ(p._tx_put, 0);
    // A socket that is not connected: send4 answers 0x20000 and empties the buffer.
    s.offline = FALSE;
    s.socket = NULL_SOCKET;
    object_write(p.obt_socket_name, socket, &s, sizeof s, FALSE);
    ASSERT_EQ(koqtslc::buffer_write(port, frame.data(), 22), 22);
    EXPECT_EQ(koqtslc::send4(port, socket, cam, 100), 0x20000u);
    EXPECT_EQ(p._tx_put, 0);
    koqtslc::port_unlockw(port);
}

TEST_F(TslClient, TheSubTypeVariableSetsAndPublishesTheSubtype) {
    debug_flag[47] = TRUE;
    SDVIDX cam = client_display("QPORT::CAM1", "C1", RM_KOQ_TSLC, 1, 9000, "CAM 1");
    WORD port = koqtslc::get_pport(cam);
    struct Case {
        const char *value;
        BOOL result;
        TSLC_SUBTYPE subtype;
        const char *published;
    } cases[] = {
        {"tsl", TRUE, TSLCST_TSL, "1"},
        {"QRTL", TRUE, TSLCST_QRTL, "2"},
        {"xyz", FALSE, TSLCST_QRTL, "2"},
    };
    for (const Case &c : cases) {
        set("SubType_QPORT", c.value);
        EXPECT_EQ(koqtslc_subtype(port, "QPORT"), c.result) << c.value;
        EXPECT_EQ(koqtslc_ctrl[port].subtype, c.subtype) << c.value;
        EXPECT_EQ(variable("_READVAR_TSLCT_QPORT"), c.published) << c.value;
    }

    // A name longer than the short form: without a variable of its own the cut name's is read,
    // and its own wins once it exists.
    const char *long_name = "GALLERY-NORTH-0001";
    WORD lport = koqtslc::get_pport(
        client_display("GALLERY-NORTH-0001::CAM1", "C2", RM_KOQ_TSLC, 1, 9000, "X"));
    set("SubType_GALLERY-NORTH-000", "QRTL");
    EXPECT_TRUE(koqtslc_subtype(lport, long_name));
    EXPECT_EQ(koqtslc_ctrl[lport].subtype, TSLCST_QRTL);
    set("SubType_GALLERY-NORTH-0001", "tsl");
    EXPECT_TRUE(koqtslc_subtype(lport, long_name));
    EXPECT_EQ(koqtslc_ctrl[lport].subtype, TSLCST_TSL);
    EXPECT_EQ(variable("_READVAR_TSLCT_GALLERY-NORTH-0001"), "1");
}

// A display's store port must be its port's, and a display set up again must carry the words of
// a bound one; otherwise setup is refused with a warning and nothing is bound or counted.
TEST_F(TslClient, SetupRefusesAnotherStorePortAndBrokenBindingWords) {
    debug_flag[47] = TRUE;
    SDVIDX a = client_display("MIXED::A", "MA", RM_KOQ_TSLC, 1, 9000, "A");
    SDVIDX other = text_display("OTHER::B", "OB", SD_KOQ_TSLC, 2, 9000, "B");
    ASSERT_NE(SDVALLOC_GET_PORT(a), SDVALLOC_GET_PORT(other));
    TSL_PORT &p = port_of(a);
    SDVIDX own = p.sdvalloc_port;
    p.sdvalloc_port = (other & ~SDVALLOC_DEVICE_MASK) | NULL_SDVIDX_DEVICE;
    SDVIDX b = text_display("MIXED::B", "MB", SD_KOQ_TSLC, 2, 9000, "B");
    EXPECT_FALSE(bind(b, RM_KOQ_TSLC, LOOPBACK_ADDRESS, 9000));
    EXPECT_TRUE(said("Invalid sdvalloc port"));
    EXPECT_EQ(koqtslc::get_pport(b), NULL_KOQTSLC_PORT);
    p.sdvalloc_port = own;

    struct Case {
        WORD port;
        WORD element;
        WORD socket;
    } cases[] = {{MAX_KOQTSLCPORT, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0xFFFF}};
    for (const Case &c : cases) {
        statdev_info_set(b, KOQTSLCINFO_VALID, TSLC_SIGNATURE);
        statdev_info_set(b, KOQTSLCINFO_PORT, c.port);
        statdev_info_set(b, KOQTSLCINFO_DQLOC, c.element);
        statdev_info_set(b, KOQTSLCINFO_SOCK, c.socket);
        forget_output();
        EXPECT_FALSE(bind(b, RM_KOQ_TSLC, LOOPBACK_ADDRESS, 9000)) << c.port << "," << c.element;
        EXPECT_TRUE(said("unexpected binding words")) << c.port << "," << c.element;
        EXPECT_EQ(sockets(p), std::vector<int>{1});
    }
    // Refused under a port name not seen before, it takes no port.
    SDVIDX fresh = text_display("FRESH::C", "FC", SD_KOQ_TSLC, 3, 9000, "C");
    statdev_info_set(fresh, KOQTSLCINFO_VALID, TSLC_SIGNATURE);
    statdev_info_set(fresh, KOQTSLCINFO_PORT, MAX_KOQTSLCPORT);
    EXPECT_FALSE(bind(fresh, RM_KOQ_TSLC, LOOPBACK_ADDRESS, 9000));
    EXPECT_EQ(tsl_port_find(koqtslc_driver, "FRESH"), MAX_KOQTSLCPORT);
}

// A display set up again under another port name moves there: off the old port's list, its use
// taken from the old socket (which is marked) to a socket of the new port.
TEST_F(TslClient, ADisplayRenamedToAnotherPortMovesThere) {
    debug_flag[47] = TRUE;
    SDVIDX cam = client_display("FROM::CAM1", "C1", RM_KOQ_TSLC, 1, 9000, "CAM 1");
    WORD from = koqtslc::get_pport(cam);
    TSL_PORT &old = koqtslc_ctrl[from];
    OBJIDX old_socket = statdev_info_get(cam, KOQTSLCINFO_SOCK, nullptr);
    ASSERT_TRUE(sname_delete_by_index(cam));
    ASSERT_TRUE(sname_insert("TO::CAM1", cam));
    ASSERT_TRUE(bind(cam, RM_KOQ_TSLC, LOOPBACK_ADDRESS, 9000));
    WORD to = koqtslc::get_pport(cam);
    ASSERT_NE(to, from);
    EXPECT_EQ(tsl_port_find(koqtslc_driver, "TO"), to);
    EXPECT_EQ(old.device_list.start, NULL_QINDEX);
    EXPECT_EQ(sockets(old), std::vector<int>{0});
    KOQTSLC_SOCKET s;
    object_read(old.obt_socket_name, old_socket, &s, sizeof s, FALSE);
    EXPECT_TRUE(s.change);
    TSL_PORT &now = koqtslc_ctrl[to];
    EXPECT_EQ(sockets(now), std::vector<int>{1});
    SDVIDX first = NULL_SDVIDX;
    EXPECT_EQ(queueSDV_forward(now.sdv_queue_user[SDVQ_USER_DEVL], &first, now.device_list.start),
              NULL_QINDEX);
    EXPECT_EQ(first, cam);
    EXPECT_NE(now.task_no, NULL_TASK);
    // Unbinding it now takes it from the new port alone.
    ASSERT_TRUE(koqtslc::remove(0, cam, TRUE));
    EXPECT_EQ(sockets(now), std::vector<int>{});
    EXPECT_EQ(sockets(old), std::vector<int>{0});
}

// With pairing on, every second refresh of the 3.1/4.0 client is a blank frame for the display
// the task handled last.
TEST_F(TslClient, WithPairingOnEverySecondRefreshIsABlankFrame) {
    Listener listener;
    set("TslPairing_BLANK", "on");
    client_display("BLANK::CAM1", "C1", RM_KOQ_TSLC, 1, listener.port(), "CAM 1");
    past_countdown();
    int fd = accept_from(listener);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tsl4_frames(read_n(fd, 3 * TSL4_FRAME, 5000)).size(), 3u); // resets, display
    std::string bytes;
    ASSERT_TRUE(advance_until(
        [&] {
            bytes += read_n(fd, 5 * TSL4_FRAME - bytes.size(), 5);
            return bytes.size() == 5 * TSL4_FRAME;
        },
        8000));
    const Tsl4Frame cam1{1, padded("CAM 1")}, blank{1, padded("")};
    // The refreshes: display, blank, display, blank, display (the reset's send of every display
    // took the place of the new display's own).
    EXPECT_EQ(tsl4_frames(bytes), (std::vector<Tsl4Frame>{cam1, blank, cam1, blank, cam1}));
    close(fd);
}

// The 5.0 client pairs the displays of one index while the port's pairing is on, both ways, and
// an unbinding leaves the partner alone.
TEST_F(TslClient, FiveZeroDisplaysOfOneIndexArePairedWhilePairingIsOn) {
    debug_flag[47] = TRUE;
    set("TslPairing_PAIR", "on");
    SDVIDX left = client_display("PAIR::L", "L", RM_KOQ_TSL5C, 5, 9000, "L");
    SDVIDX right = client_display("PAIR::R", "R", RM_KOQ_TSL5C, 5, 9000, "R");
    SDVIDX other = client_display("PAIR::X", "X", RM_KOQ_TSL5C, 6, 9000, "X");
    auto partner = [](SDVIDX index) {
        return statdev_info_dw_get(index, KOQTSLCINFO_DW_BUDDY, nullptr);
    };
    EXPECT_EQ(partner(left), right);
    EXPECT_EQ(partner(right), left);
    EXPECT_EQ(partner(other), NULL_SDVIDX);
    ASSERT_TRUE(koqtsl5c::remove(0, left, FALSE));
    EXPECT_EQ(partner(right), NULL_SDVIDX);
    // Without the option nothing is paired.
    set("TslPairing_PLAIN", "off");
    SDVIDX a = client_display("PLAIN::A", "PA", RM_KOQ_TSL5C, 7, 9000, "A");
    SDVIDX b = client_display("PLAIN::B", "PB", RM_KOQ_TSL5C, 7, 9000, "B");
    EXPECT_EQ(partner(a), NULL_SDVIDX);
    EXPECT_EQ(partner(b), NULL_SDVIDX);
}

TEST_F(TslClient, RefusalsAndDefaultPorts) {
    debug_flag[47] = TRUE;
    SDVIDX zero = text_display("A::CAM0", "R0", SD_KOQ_TSLC, 1, 0, "X", 0);
    EXPECT_FALSE(bind(zero, RM_KOQ_TSLC, 0));
    EXPECT_FALSE(bind(zero, RM_KOQ_TSLC, 0xFFFFFFFF));
    EXPECT_TRUE(said("Invalid IP address - setup ignored"));

    // A display without a port connects to its row's default.
    struct Case {
        const char *name;
        const char *key;
        WORD model;
        WORD ip_port;
    } cases[] = {{"A::CAM1", "R1", RM_KOQ_TSLC, 9800},
                 {"B::CAM1", "R2", RM_KOQ_PRED2, 4003},
                 {"C::CAM1", "R3", RM_KOQ_TSL5C, 9800}};
    for (const Case &c : cases) {
        SDVIDX index = client_display(c.name, c.key, c.model, 1, 0, "X");
        WORD port = koqtslc::get_pport(index);
        ASSERT_LT(port, MAX_KOQTSLCPORT) << c.name;
        TSL_PORT *ports = c.model == RM_KOQ_TSL5C ? koqtsl5c_ctrl : koqtslc_ctrl;
        EXPECT_EQ(ports[port].ip_port, c.ip_port) << c.name;
    }

    // An evaluation request while the port is not running normally is kept, once, for the
    // end of the port's reset.
    SDVIDX a = client_display("A::CAM2", "R4", RM_KOQ_TSLC, 2, 0, "X");
    EXPECT_NE(port_of(a)._task_state, TASK_NORMAL);
    EXPECT_TRUE(koqtslc::evaluation_request(EXP_STATDEV, SD_KOQ_TSLC, 0, a));
    EXPECT_TRUE(koqtslc::evaluation_request(EXP_STATDEV, SD_KOQ_TSLC, 0, a));
    TSL_PORT &pa = port_of(a);
    SDVIDX queued = NULL_SDVIDX;
    EXPECT_EQ(
        queueSDV_forward(pa.sdv_queue_user[SDVQ_USER_EVAL_KOQ], &queued, pa.evaluation_list.start),
        NULL_QINDEX);
    EXPECT_EQ(queued, a);

    // With every port taken the display is refused with a warning.
    WORD top = koqtslc_driver.state->porttop;
    koqtslc_driver.state->porttop = 0;
    SDVIDX refused = text_display("Z::CAM1", "R5", SD_KOQ_TSLC, 1, 0, "X");
    EXPECT_FALSE(bind(refused, RM_KOQ_TSLC, LOOPBACK_ADDRESS));
    EXPECT_TRUE(said("Too many KOQTSLC ports Installed "));
    EXPECT_EQ(koqtslc::get_pport(refused), NULL_KOQTSLC_PORT);
    koqtslc_driver.state->porttop = top;
}

} // namespace
} // namespace zeb_test
