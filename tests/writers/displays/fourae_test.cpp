// The For-A output: its packet and display mapping from a table of evaluated texts, and the
// driver through the real SD and SC records against loopback listeners, the tick driven by
// the test. Expected packets are built here from the packet layout, never by the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "log/debugflags.h"
#include "net/net.h"
#include "statdev/info.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "writers/displays/fora_output.h"
#include "writers/displays/fora_output_port.h"
#include "writers/startup_env.h"
#include "writers/units/koq_net2.h"

namespace zeb_test {

// The 70 bytes of a packet from the layout: header, control, 64 text positions, checksum
// (two's complement modulo 128 of the byte sum), version, the two tally bytes.
std::string packet(int address, std::string text, int ctrl_bits, int x1, int x2) {
    std::string p;
    p += static_cast<char>(0x80 + address);
    p += static_cast<char>(0x30 | (ctrl_bits & 0x0F));
    text.resize(64, ' ');
    p += text;
    unsigned sum = 0;
    for (char c : p)
        sum += static_cast<unsigned char>(c);
    p += static_cast<char>((0u - sum) & 0x7F);
    p += '\x02';
    p += static_cast<char>(x1);
    p += static_cast<char>(x2);
    return p;
}

std::string hex(const std::string &bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

std::string form(WORD id, const char *left, const char *right) {
    BYTE p[KOQFOURAE_PACKET_SIZE] = {};
    WORD n = koqfourae_display_form(id, left, right, p);
    return std::string(reinterpret_cast<char *>(p), n);
}

TEST(FourAePacket, WorkedExampleProbeAndKeepAliveExactly) {
    char text[80] = "CAM 1";
    ASSERT_EQ(koqfourae_form_cmd3(1, text, 0, 0x19, 0), 70);
    std::string expected = "\x81\x30"
                           "CAM 1" +
                           std::string(59, ' ') + "\x4D\x02\x19" + std::string(1, '\0');
    EXPECT_EQ(hex(std::string(text, 70)), hex(expected));
    EXPECT_EQ(hex(form(1, "AC(2)AC(1)CAM 1", nullptr)), hex(expected));

    BYTE p[70];
    ASSERT_EQ(koqfourae_probe_form(p), 70);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(p), 70)),
              hex("\xFF\x30" + std::string(64, ' ') + "\x51\x02" + std::string(2, '\0')));
    ASSERT_EQ(koqfourae_keepalive_form(1, p), 70);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(p), 70)),
              hex("\x81\x30" + std::string(64, ' ') + "\x4F\x02" + std::string(2, '\0')));
}

TEST(FourAePacket, DisplayMappingTable) {
    const std::string seventy(70, 'x');
    const std::string cut = std::string(64, 'x');
    struct Case {
        const char *what;
        WORD id;
        std::string left, right; // "-" for a half nobody fills
        std::string expected;
    } cases[] = {
        {"no tokens", 5, "CAM", "-", packet(5, "CAM", 0, 0, 0)},
        {"fourth AC sets control", 1, "AC(1)AC(2)AC(3)AC(19)X", "-", packet(1, "X", 3, 0x27, 0)},
        {"fifth AC changes nothing", 1, "AC(1)AC(2)AC(3)AC(19)AC(3)X", "-",
         packet(1, "X", 3, 0x27, 0)},
        {"pair: left section's text first", 2, "LEFT", "RIGHT",
         packet(2, "LEFT" + std::string(28, ' ') + "RIGHT", 0, 0, 0)},
        {"pair tallies", 2, "AC(1)L", "AC(2)R",
         packet(2, "L" + std::string(31, ' ') + "R", 0, 0x04, 0x08)},
        {"lone right half fills 64", 3, "-", "AC(3)" + std::string(40, 'r'),
         packet(3, std::string(40, 'r'), 0, 0, 0x0C)},
        {"cut at 64, AC after the cut counts", 4, seventy + "AC(1)", "-",
         packet(4, cut, 0, 0x04, 0)},
        {"pair halves cut at 32", 4, seventy, seventy, packet(4, std::string(64, 'x'), 0, 0, 0)},
        {"AF and AJ vanish", 6, "AF(2)AJ(1)CAM", "-", packet(6, "CAM", 0, 0, 0)},
        {"malformed tokens are text", 7, "LIN(2)ac(1)AC( 1)AC()", "-",
         packet(7, "LIN(2)ac(1)AC( 1)AC()", 0, 0, 0)},
        {"numbers saturate", 8, "AC(99999999999999999999)X", "-", packet(8, "X", 0, 0x0C, 0)},
        {"control and high bytes are ?", 9, "A\r\nB\x01\x7F\x80\xFF", "-",
         packet(9, "A??B????", 0, 0, 0)},
        {"unterminated token", 10, "AC(", "-", packet(10, "AC(", 0, 0, 0)},
    };
    for (const Case &c : cases) {
        const char *left = c.left == "-" ? nullptr : c.left.c_str();
        const char *right = c.right == "-" ? nullptr : c.right.c_str();
        EXPECT_EQ(hex(form(c.id, left, right)), hex(c.expected)) << c.what;
    }
}

TEST(FourAePacket, HostileTextsStayInTheirPacket) {
    std::string tokens;
    while (tokens.size() < 290)
        tokens += "AC(1)";
    std::string bytes;
    for (int b = 1; b < 256; b++)
        bytes += static_cast<char>(b);
    for (const std::string &text :
         {tokens.substr(0, 299), std::string("AC("), std::string("AC(99999999999999999999)"),
          std::string("\r\n"), bytes.substr(0, 299)}) {
        std::string p = form(1, text.c_str(), text.c_str());
        ASSERT_EQ(p.size(), 70u);
        for (size_t i = 2; i < 66; i++) {
            unsigned char c = static_cast<unsigned char>(p[i]);
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << i;
        }
        EXPECT_EQ(static_cast<unsigned char>(p[0]), 0x81);
    }
}

TEST(FourAePacket, AddressAbove126MakesNoPacket) {
    std::string out = output_of([] {
        debug_init();
        EXPECT_EQ(form(127, "CAM", nullptr), "");
    });
    EXPECT_NE(out.find("FOURAE: ID 127 out of range"), std::string::npos) << out;
}

TEST(FourAePacket, FunctionTextCheck) {
    EXPECT_TRUE(check_function_text("AC(12)", "AC", TRUE));
    EXPECT_TRUE(check_function_text("AC()", "AC", TRUE));
    EXPECT_FALSE(check_function_text("AC(1a)", "AC", TRUE));
    EXPECT_TRUE(check_function_text("AC(1a)", "AC", FALSE));
    EXPECT_FALSE(check_function_text("ac(1)", "AC", TRUE));
    EXPECT_FALSE(check_function_text(("AC(" + std::string(31, '1') + ")").c_str(), "AC", TRUE));
    EXPECT_FALSE(check_function_text("AC(1", "AC", TRUE));
}

// ---- The driver through records and loopback listeners ----

inline const std::string NUL(1, '\0');

// An SD record of a For-A display: unit 0, port 0, type "/" "24".
inline std::string sd4ae(const std::string &address, const std::string &name,
                         const std::string &size = "10") {
    return std::string("00") + address + NUL + "/00" + size + name + NUL + "24";
}
inline std::string sc4ae(const std::string &address, const std::string &text) {
    return std::string("00") + address + NUL + text + NUL + "FFFFFFFF";
}
// The record name of a device at 127.0.0.n and a TCP port.
inline std::string at(int n, uint16_t port, const std::string &name) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "7F00000%X:%04X", n, port);
    return prefix + name;
}

class FourAeEnv : public SdvEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        // The start-up events the router's tasks wait on, made before any task runs.
        start_runtime();
        ASSERT_TRUE(cfg_init());
        SdvEnv::SetUp();
        cfg_setup_wait_end(0); // the unit is active
        cfg_setup_wait_end(1); // and its configuration loaded
        networked_writer_runtime();
        if (HasFatalFailure())
            return;
        koqfourae_bind();
        ASSERT_TRUE(koqfourae_init());
        xover_make(TRUE);
        koq3590e_null_refresh = FALSE;
        tick = 1000;
        set_tick(tick);
        forget_output();
    }
    void advance(uint64_t ms) {
        tick += ms;
        set_tick(tick);
    }
    BOOL sd_run(const std::string &body) { return run(statdev_create, body); }
    BOOL sc_run(const std::string &body) { return run(sdvtext_create, body); }
    SDVIDX by_name(const char *name) {
        SDVIDX index = NULL_SDVIDX;
        return sname_get_index(name, &index) ? index : NULL_SDVIDX;
    }
    bool startup_ran_down(WORD slot) {
        return startup_runs_down(koqfourae_ctrl[slot], &KOQFOURAE_CTRL::startup_time,
                                 [this](uint64_t ms) { advance(ms); });
    }
    // The first connection to the listener after the port's start-up, its probes read.
    int started(Listener &l, WORD slot = 0) {
        EXPECT_TRUE(startup_ran_down(slot));
        int fd = l.accept_one(5000);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return fd;
        std::string probe = "\xFF\x30" + std::string(64, ' ') + "\x51\x02" + std::string(2, '\0');
        EXPECT_EQ(hex(read_n(fd, 140, 5000)), hex(probe + probe));
        return fd;
    }
    // Whether the port's task came to its normal sends within 5 s, having said so. The task
    // writes its lines before it moves on, so they are read once, after the state: said()
    // swaps the output capture out while it reads it, and a line written meanwhile would go
    // past the capture.
    bool sending(WORD slot = 0) {
        if (!wait_until([&] { return koqfourae_ctrl[slot].task_state == TASK_NORMAL; }))
            return false;
        return said("koqfourae startup done ! ") && said("koqfourae init done ");
    }
    uint64_t tick = 1000;
};

TEST_F(FourAeEnv, StartsSendsAndRefreshesAlternately) {
    Listener l;
    ASSERT_TRUE(l.ok());
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"))));
    SDVIDX cam = by_name("CAM1.1");
    ASSERT_NE(cam, NULL_SDVIDX);
    EXPECT_EQ(device(cam).id, 1);
    ASSERT_TRUE(sc_run(sc4ae("0011", "AC(2)AC(1)CAM 1")));
    int fd = started(l);
    ASSERT_GE(fd, 0);
    const std::string cam1 = packet(1, "CAM 1", 0, 0x19, 0);
    EXPECT_EQ(hex(read_n(fd, 70, 5000)), hex(cam1)); // already with its text
    EXPECT_TRUE(sending());

    // Held tick: nothing more. Each refresh period: the device, then its keep-alive.
    EXPECT_EQ(read_n(fd, 70, 1500), "");
    const std::string keepalive = packet(1, "", 0, 0, 0);
    advance(1000);
    EXPECT_EQ(hex(read_n(fd, 70, 3000)), hex(cam1));
    advance(1000);
    EXPECT_EQ(hex(read_n(fd, 70, 3000)), hex(keepalive));
    advance(1000);
    EXPECT_EQ(hex(read_n(fd, 70, 3000)), hex(cam1));

    // A change soon after a refresh goes out in the next pass.
    ASSERT_TRUE(sc_run(sc4ae("0011", "AC(1)CAM 2")));
    EXPECT_EQ(hex(read_n(fd, 70, 3000)), hex(packet(1, "CAM 2", 0, 0x04, 0)));

    // A device waiting in the new queue (a record re-run) whose text changes meanwhile goes
    // out once. The port lock holds the task off its sends while both are posted.
    koqfourae_port_lockw(0);
    koqfourae_new_post(cam);
    koqfourae_change_post(cam);
    koqfourae_port_unlockw(0);
    EXPECT_EQ(hex(read_n(fd, 70, 3000)), hex(packet(1, "CAM 2", 0, 0x04, 0)));
    EXPECT_EQ(hex(read_n(fd, 70, 1500)), "");

    // The null-refresh switch makes every refresh a keep-alive.
    koq3590e_null_refresh = TRUE;
    for (int i = 0; i < 2; i++) {
        advance(1000);
        EXPECT_EQ(hex(read_n(fd, 70, 3000)), hex(keepalive)) << i;
    }

    // A change a full refresh period after the last refresh waits out its hold-off and the
    // next background refresh. It is evaluated here while the port lock holds the task, so it
    // is posted wherever the task stands in its pass.
    koqfourae_port_lockw(0);
    advance(1000);
    ASSERT_TRUE(sc_run(sc4ae("0011", "AC(1)CAM 3")));
    koqfourae_single_evaluate(0, cam);
    koqfourae_port_unlockw(0);
    EXPECT_EQ(hex(read_n(fd, 70, 3000)), hex(keepalive));
    EXPECT_EQ(hex(read_n(fd, 70, 3000)), hex(packet(1, "CAM 3", 0, 0x04, 0)));

    // Devices bound while the port runs go out from the new queue, each once, on the same
    // connection.
    ASSERT_TRUE(sd_run(sd4ae("0021", at(1, l.port(), "CAM2"))));
    ASSERT_TRUE(sd_run(sd4ae("0031", at(1, l.port(), "CAM3"))));
    EXPECT_EQ(hex(read_n(fd, 140, 3000)), hex(packet(2, "", 0, 0, 0) + packet(3, "", 0, 0, 0)));
    EXPECT_EQ(hex(read_n(fd, 70, 1000)), "");
    close(fd);
}

// A listening socket on another loopback address (127.0.0.n) at a given port.
int listen_on(int n, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(0x7F000000u | static_cast<unsigned>(n));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
int accept_on(int listener, int ms) {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return -1;
    return accept(listener, nullptr, nullptr);
}
// Whether the peer closed the connection within ms (whatever it still sent is read away).
bool closed_by_peer(int fd, int ms) {
    for (int64_t end = now_ms() + ms; now_ms() < end;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char b[256];
            if (recv(fd, b, sizeof b, 0) <= 0)
                return true;
        }
    }
    return false;
}

TEST_F(FourAeEnv, RefusedDevicesAndUnboundDevices) {
    forget_output();
    EXPECT_FALSE(sd_run(sd4ae("0011", "00000000:07DACAM1")));
    EXPECT_FALSE(sd_run(sd4ae("0011", "FFFFFFFF:07DACAM1")));
    std::string text = out();
    size_t first = text.find("Invalid IP address - setup ignored");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("Invalid IP address - setup ignored", first + 1), std::string::npos);
    EXPECT_EQ(by_name("CAM1.1"), NULL_SDVIDX);

    // Eight port names take the eight slots; a ninth is refused and left unbound.
    for (int n = 1; n <= 8; n++) {
        std::string name = at(1, 2010, "P" + std::to_string(n) + "::C");
        ASSERT_TRUE(sd_run(sd4ae("00" + std::to_string(n) + "1", name))) << n;
    }
    forget_output();
    EXPECT_FALSE(sd_run(sd4ae("0091", at(1, 2010, "P9::C"))));
    // The driver's words are the refusal's reason.
    EXPECT_TRUE(said("refused, its driver refused the set-up: Too many KOQFOURAE ports Installed"));
    EXPECT_EQ(by_name("P9::C.1"), NULL_SDVIDX);
    char name[32];
    koqfourae_port_name(0, name, sizeof name);
    EXPECT_STREQ(name, "P1");
    koqfourae_port_name(7, name, sizeof name);
    EXPECT_STREQ(name, "P8");

    SDVIDX loose = make_device("LOOSE.1", "000991", SD_KOQ_FOURAE);
    EXPECT_EQ(koqfourae_get_pport(loose), KOQFOURAE_NO_SLOT);
    EXPECT_TRUE(koqfourae_remove(0, loose, TRUE));
}

TEST_F(FourAeEnv, TwoDevicesOfOneIdShareTheDisplay) {
    Listener l;
    ASSERT_TRUE(l.ok());
    ASSERT_TRUE(sd_run(sd4ae("0012", at(1, l.port(), "CAM1"))));
    ASSERT_TRUE(sc_run(sc4ae("0012", "AC(2)RIGHT")));
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"))));
    ASSERT_TRUE(sc_run(sc4ae("0011", "AC(1)LEFT")));
    int fd = started(l);
    ASSERT_GE(fd, 0);
    // Whichever of the two is sent, the section-1 device holds the left half.
    const std::string shared = packet(1, "LEFT" + std::string(28, ' ') + "RIGHT", 0, 0x04, 0x08);
    EXPECT_EQ(hex(read_n(fd, 70, 5000)), hex(shared));
    EXPECT_EQ(hex(read_n(fd, 70, 5000)), hex(shared));

    // Without its partner the right-hand device fills the display, its tallies on the right.
    // The socket lost a user, so the port reconnects and sends every device again.
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"), "00")));
    EXPECT_TRUE(closed_by_peer(fd, 5000));
    close(fd);
    fd = l.accept_one(8000);
    ASSERT_GE(fd, 0);
    std::string probe = "\xFF\x30" + std::string(64, ' ') + "\x51\x02" + std::string(2, '\0');
    EXPECT_EQ(hex(read_n(fd, 210, 8000)), hex(probe + probe + packet(1, "RIGHT", 0, 0, 0x08)));
    ASSERT_TRUE(sc_run(sc4ae("0012", "AC(3)RIGHT")));
    EXPECT_EQ(hex(read_n(fd, 70, 5000)), hex(packet(1, "RIGHT", 0, 0, 0x0C)));
    close(fd);
}

TEST_F(FourAeEnv, EmptyPortEndsAndItsSlotIsTakenAfresh) {
    Listener l;
    ASSERT_TRUE(l.ok());
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"))));
    int fd = started(l);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hex(read_n(fd, 70, 5000)), hex(packet(1, "", 0, 0, 0)));
    WORD first_task = koqfourae_task_no(0);
    EXPECT_NE(first_task, NULL_TASK);
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"), "00")));
    EXPECT_TRUE(closed_by_peer(fd, 3000));
    ASSERT_TRUE(wait_until([] { return koqfourae_task_no(0) == NULL_TASK; }));
    char name[32];
    koqfourae_port_name(0, name, sizeof name);
    EXPECT_STREQ(name, "");
    for (WORD user : koqfourae_ctrl[0].sdv_queue_user)
        EXPECT_EQ(user, MAX_SDV_QUEUE); // given back with the slot

    // Another port name takes the slot; the old name gets a fresh one.
    ASSERT_TRUE(sd_run(sd4ae("0021", at(1, l.port(), "B::CAM2"))));
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"))));
    koqfourae_port_name(0, name, sizeof name);
    EXPECT_STREQ(name, "B");
    koqfourae_port_name(1, name, sizeof name);
    EXPECT_STREQ(name, "KOQFOURAE~");
    EXPECT_EQ(koqfourae_get_pport(by_name("CAM1.1")), 1);
    EXPECT_NE(koqfourae_task_no(1), NULL_TASK);
    for (WORD slot : {0, 1})
        for (WORD user : koqfourae_ctrl[slot].sdv_queue_user)
            EXPECT_NE(user, MAX_SDV_QUEUE) << slot; // each record takes its own four
    close(fd);
}

TEST_F(FourAeEnv, SimulatedNetworkSendsNothing) {
    Listener l;
    ASSERT_TRUE(l.ok());
    debug_flag[47] = TRUE;
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"))));
    ASSERT_TRUE(startup_ran_down(0));
    EXPECT_FALSE(l.pending(2000));
    advance(1000);
    EXPECT_FALSE(l.pending(1500));
}

// The port's first socket's link monitor, read under the port's lock as the port task writes it.
COMLEDH first_link() {
    koqfourae_port_lockw(0);
    COMLEDH link = koqfourae_ctrl[0].sockets[0].comled_handle;
    koqfourae_port_unlockw(0);
    return link;
}

TEST_F(FourAeEnv, StandbyClosesAndActiveReopens) {
    Listener l;
    ASSERT_TRUE(l.ok());
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"))));
    ASSERT_TRUE(sc_run(sc4ae("0011", "CAM 1")));
    int fd = started(l);
    ASSERT_GE(fd, 0);
    const std::string cam1 = packet(1, "CAM 1", 0, 0, 0);
    EXPECT_EQ(hex(read_n(fd, 70, 5000)), hex(cam1));
    COMLEDH link = first_link();
    ASSERT_NE(link, NULL_COMLED_HANDLE);
    xover_make(FALSE);
    EXPECT_TRUE(closed_by_peer(fd, 5000));
    EXPECT_EQ(comled_get_runmode(link), 255); // its link monitor is gone
    close(fd);
    EXPECT_FALSE(l.pending(1000));
    xover_make(TRUE);
    int again = l.accept_one(8000);
    ASSERT_GE(again, 0);
    std::string probe = "\xFF\x30" + std::string(64, ' ') + "\x51\x02" + std::string(2, '\0');
    EXPECT_EQ(hex(read_n(again, 210, 8000)), hex(probe + probe + cam1));
    EXPECT_NE(first_link(), NULL_COMLED_HANDLE);
    close(again);
}

TEST_F(FourAeEnv, NewPeerReconnectsEveryConnectionOfThePort) {
    Listener l;
    ASSERT_TRUE(l.ok());
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"))));
    ASSERT_TRUE(sc_run(sc4ae("0011", "ONE")));
    int fd = started(l);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hex(read_n(fd, 70, 5000)), hex(packet(1, "ONE", 0, 0, 0)));
    ASSERT_TRUE(sending());

    int second = listen_on(2, l.port());
    ASSERT_GE(second, 0);
    ASSERT_TRUE(sd_run(sd4ae("0021", at(2, l.port(), "CAM2"))));
    ASSERT_TRUE(sc_run(sc4ae("0021", "TWO")));
    // The first peer's connection is dropped and made anew; both get the probes and every
    // device.
    EXPECT_TRUE(closed_by_peer(fd, 8000));
    close(fd);
    int a = l.accept_one(8000);
    int b = accept_on(second, 8000);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::string probe = "\xFF\x30" + std::string(64, ' ') + "\x51\x02" + std::string(2, '\0');
    EXPECT_EQ(hex(read_n(a, 210, 8000)), hex(probe + probe + packet(1, "ONE", 0, 0, 0)));
    // Its text, asked for while the port still ran, goes out in the reset's full send.
    EXPECT_EQ(hex(read_n(b, 210, 8000)), hex(probe + probe + packet(2, "TWO", 0, 0, 0)));
    close(a);
    close(b);
    close(second);
}

// Closes a connection with a reset, so that the next send on it fails at once.
void reset_close(int fd) {
    linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

// Whether the packet arrives among the next few (background refreshes may come first).
bool receives(int fd, const std::string &expected, int packets = 3) {
    for (int i = 0; i < packets; i++)
        if (read_n(fd, 70, 5000) == expected)
            return true;
    return false;
}

// A send to a refusing peer retries until its time-out runs out on the tick, so each failure
// is let through by moving the tick by that time-out.
TEST_F(FourAeEnv, FailedPeerIsClosedAndReopenedWhileTheOtherKeepsReceiving) {
    Listener l;
    ASSERT_TRUE(l.ok());
    int second = listen_on(2, l.port());
    ASSERT_GE(second, 0);
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, l.port(), "CAM1"))));
    ASSERT_TRUE(sd_run(sd4ae("0021", at(2, l.port(), "CAM2"))));
    ASSERT_TRUE(startup_ran_down(0));
    int a = l.accept_one(8000);
    int b = accept_on(second, 8000);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(read_n(a, 210, 8000).size(), 210u); // probes and its own device
    EXPECT_EQ(read_n(b, 210, 8000).size(), 210u);

    // The second peer goes away and refuses: its socket goes offline at the failed send.
    close(second);
    reset_close(b);
    ASSERT_TRUE(sc_run(sc4ae("0021", "X")));
    Sleep(300);
    advance(1000);
    ASSERT_TRUE(sc_run(sc4ae("0011", "ONE")));
    EXPECT_TRUE(receives(a, packet(1, "ONE", 0, 0, 0)));
    EXPECT_TRUE(koqfourae_ctrl[0].sockets[1].offline);
    EXPECT_EQ(comled_debug_get_timer(koqfourae_ctrl[0].sockets[1].comled_handle), 1); // failed

    // At the first expiry the failed socket is closed, at the next reopened; the first peer
    // is served throughout.
    advance(15000);
    ASSERT_TRUE(sc_run(sc4ae("0011", "TWO")));
    EXPECT_TRUE(receives(a, packet(1, "TWO", 0, 0, 0)));
    second = listen_on(2, l.port());
    ASSERT_GE(second, 0);
    ASSERT_TRUE(sc_run(sc4ae("0021", "GONE")));
    EXPECT_LT(accept_on(second, 1000), 0); // closed and offline: nothing tries
    advance(15000);
    ASSERT_TRUE(sc_run(sc4ae("0011", "THREE")));
    EXPECT_TRUE(receives(a, packet(1, "THREE", 0, 0, 0)));
    ASSERT_TRUE(sc_run(sc4ae("0021", "BACK")));
    b = accept_on(second, 8000);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(receives(b, packet(2, "BACK", 0, 0, 0)));
    close(a);
    close(b);
    close(second);
}

TEST_F(FourAeEnv, LonePeerFailureResetsThePortWithTheProbes) {
    Listener l;
    ASSERT_TRUE(l.ok());
    uint16_t port = l.port();
    ASSERT_TRUE(sd_run(sd4ae("0011", at(1, port, "CAM1"))));
    int fd = started(l);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_n(fd, 70, 5000).size(), 70u);
    l.close_all();
    reset_close(fd);
    ASSERT_TRUE(sc_run(sc4ae("0011", "X")));
    Sleep(300);
    advance(1000);
    Sleep(300);
    int again = listen_on(1, port);
    ASSERT_GE(again, 0);
    advance(15000); // no socket online at the expiry: the port resets
    fd = accept_on(again, 8000);
    ASSERT_GE(fd, 0);
    std::string probe = "\xFF\x30" + std::string(64, ' ') + "\x51\x02" + std::string(2, '\0');
    EXPECT_EQ(hex(read_n(fd, 210, 8000)), hex(probe + probe + packet(1, "X", 0, 0, 0)));
    close(fd);
    close(again);
}

// A name without a TCP port reaches the row's default port 2010 (skipped when something else
// holds it on this machine).
TEST_F(FourAeEnv, NameWithoutPortConnectsTo2010) {
    Listener l(2010);
    if (!l.ok())
        GTEST_SKIP() << "port 2010 is taken";
    ASSERT_TRUE(sd_run(sd4ae("0011", "7F000001CAM1")));
    int fd = started(l);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hex(read_n(fd, 70, 5000)), hex(packet(1, "", 0, 0, 0)));
    close(fd);
}

} // namespace zeb_test
