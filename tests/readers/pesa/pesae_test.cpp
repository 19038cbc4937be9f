// The PESA PERC2000 readers, named and Numeric: the frame and its checksum, the parser's
// results and data processing into the router model, take bodies and what is refused, and the
// port task against a controller the test speaks for on a loopback address of its own (the
// readers always connect to port 12000).
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "readers/pesa/pesae.h"
#include "readers/reader_env.h"
#include "readers/task_schedule.h"
#include "support/fake_tick.h"

using namespace zeb_test;

namespace {

class Perc2000 : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(pesae_register());
        ASSERT_TRUE(pesane_register());
        ASSERT_TRUE(pesae_init());
        ASSERT_TRUE(pesane_init());
        pesaelink_drain_ms = 100;
        forget_output();
    }
    void TearDown() override {
        for (auto &[d, r] : bound_)
            if (pesaelink_port_of(d, r))
                pesaelink_remove(d, r);
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }
    MEMIDX make_router(const char *name, const PESAE_DIALECT *d) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = d->model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, d->numeric ? pesane_init_fnc : pesae_init_fnc);
        return r_ = r;
    }
    void setup(const PESAE_DIALECT *d, int host, int backup = 0) {
        bound_.push_back({d, r_});
        ASSERT_TRUE(pesaelink_setup(d, 0x7F000000u | static_cast<DWORD>(host),
                                    backup ? 0x7F000000u | static_cast<DWORD>(backup) : 0, r_));
    }
    // A record for the parser alone, bound to the router without a task.
    PESAE_PORT *record(const PESAE_DIALECT *d) {
        PESAE_PORT *p = &d->ports[3];
        p->link.router_index = r_;
        router_info_set(r_, PESAE_RINFO_PORT, 4);
        return p;
    }
    MEMIDX out(const char *secondary) {
        return create_router_output(r_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                    CM_CREATE_NEW, NULL_MEMIDX);
    }
    MEMIDX in(const char *secondary) {
        return create_router_input(r_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    }
    std::string carries(const std::string &output) { return carried(r_, output); }
    std::string label(BOOL output, const std::string &name, bool long_label = false) {
        MEMIDX i = output ? get_router_output_index(r_, name.c_str(), NT_SECONDARY)
                          : get_router_input_index(r_, name.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        auto *rec = output ? static_cast<void *>(router_output_record(i))
                           : static_cast<void *>(router_input_record(i));
        if (output)
            return long_label ? static_cast<ROUTER_OUTPUT *>(rec)->long_name
                              : static_cast<ROUTER_OUTPUT *>(rec)->short_name;
        return long_label ? static_cast<ROUTER_INPUT *>(rec)->long_name
                          : static_cast<ROUTER_INPUT *>(rec)->short_name;
    }

    // A controller's reply: SOH, "P1N", field 1, "R", the command, the data field when given,
    // the checksum of the bytes after SOH up to the last comma in hex, and the end byte.
    static std::string reply(const std::string &command, const std::string &data,
                             const std::string &more = "0", bool upper = false) {
        std::string text = "P1N," + more + ",R," + command + "," + (data.empty() ? "" : data + ",");
        unsigned sum = 0;
        for (unsigned char c : text)
            sum += c;
        char cs[4];
        snprintf(cs, sizeof cs, upper ? "%02X" : "%02x", sum & 0xFF);
        return "\x01" + text + cs + "\x04";
    }
    PESAE_MSGINFO parse(PESAE_PORT *p, const std::string &m) {
        return pesaelink_parse(p, reinterpret_cast<const BYTE *>(m.data()),
                               static_cast<WORD>(m.size()));
    }
    static std::string hex(const std::string &bytes) {
        std::string t;
        char b[4];
        for (unsigned char c : bytes) {
            snprintf(b, sizeof b, "%s%02X", t.empty() ? "" : " ", c);
            t += b;
        }
        return t;
    }
    // The next frame the reader sends on fd, up to its end byte.
    static std::string next_frame(int fd, int ms = 3000) {
        std::string m;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            std::string c = read_n(fd, 1, 100);
            m += c;
            if (!m.empty() && m.back() == '\x04')
                return m;
        }
        return m;
    }
    static bool send_text(int fd, const std::string &bytes) {
        return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    int listen_at(int host) {
        int fd = listen_on(("127.0.0." + std::to_string(host)).c_str(), PESAE_TCPIP_PORT);
        EXPECT_GE(fd, 0);
        fds_.push_back(fd);
        return fd;
    }
    int accept_at(int listener) {
        int fd = accept_within(listener, 5000);
        EXPECT_GE(fd, 0);
        fds_.push_back(fd);
        return fd;
    }

    MEMIDX r_ = NULL_MEMIDX;
    std::vector<std::pair<const PESAE_DIALECT *, MEMIDX>> bound_;
    std::vector<int> fds_;
};

TEST_F(Perc2000, FramesAndTheirChecksum) {
    BYTE frame[PESAE_FRAME_MAX];
    WORD n = pesaelink_frame("URD", nullptr, frame);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(frame), n)),
              "01 50 31 4E 2C 30 2C 43 2C 55 52 44 2C 64 64 04");
    n = pesaelink_frame("IS", "(OUT1,,IN5)", frame);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(frame), n), "\x01P1N,0,C,IS,(OUT1,,IN5),58\x04");
    // A body that does not fit the frame is refused, never cut.
    EXPECT_EQ(pesaelink_frame("IS", std::string(90, 'x').c_str(), frame), 0);
}

// The named reader's parser: each message with its result, and the status data applied.
TEST_F(Perc2000, NamedRepliesAndStatusData) {
    make_router("PE", &pesae_dialect);
    out("OUT1[1]");
    PESAE_PORT *p = record(&pesae_dialect);
    PESAE_MSGINFO m = parse(p, reply("UDN", "(OUT1,Camera out,,IN5,Camera five,)"));
    EXPECT_EQ(m.mr, MSR_OK);
    EXPECT_EQ(m.mc, PMC_POLL);
    EXPECT_EQ(carries("OUT1[1]"), "IN5[1]");
    EXPECT_EQ(label(TRUE, "OUT1[1]"), "OUT1");
    EXPECT_EQ(label(TRUE, "OUT1[1]", true), "Camera out");
    EXPECT_EQ(label(FALSE, "IN5[1]", true), "Camera five");
    std::string bad = reply("UDN", "(OUT1,,,IN6,,)");
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    struct Case {
        std::string message;
        WORD mr, mc;
        BOOL mp;
    } cases[] = {
        {reply("UDN", "(OUT1,,,IN7,,)", "0", true), MSR_OK, PMC_POLL, FALSE}, // upper-case hex
        {bad, MSR_MERR, PMC_POLL, FALSE},
        {"\x01P1N,0,C,UDN,(G),f9\x04", MSR_MERR, PMC_UKWN, FALSE}, // a command, not a reply
        {reply("UDN", ""), MSR_OK, PMC_POLL, FALSE},               // nothing changed
        {reply("UDN", "(E)", "1"), MSR_OK, PMC_POLL, TRUE},
        {reply("URD", "(G)"), MSR_OK, PMC_URD, FALSE},
        {reply("URD", "(N)"), MSR_MERR, PMC_URD, FALSE},
        {reply("IS", "(T)"), MSR_RERR, PMC_TAKE, FALSE},
        {reply("UDO", "(OUT1,,X,IN8,,)"), MSR_RERR, PMC_ONE, FALSE},
        {reply("UDO", "(OUT1,,," + std::string(81, 'y') + ",,)"), MSR_MERR, PMC_ONE, FALSE},
    };
    for (const Case &c : cases) {
        PESAE_MSGINFO r = parse(p, c.message);
        EXPECT_EQ(r.mr, c.mr) << hex(c.message);
        EXPECT_EQ(r.mc, c.mc) << hex(c.message);
        EXPECT_EQ(r.mp, c.mp) << hex(c.message);
    }
    EXPECT_EQ(carries("OUT1[1]"), "IN8[1]");
    EXPECT_EQ(get_router_input_index(r_, "IN6[1]", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(get_router_input_index(r_, (std::string(81, 'y') + "[1]").c_str(), NT_SECONDARY),
              NULL_MEMIDX);
}

// Take bodies: one comma per level; levels outside 1-32, non-numeric levels and names that
// would change the body's meaning send nothing.
TEST_F(Perc2000, TakeBodies) {
    make_router("PE", &pesae_dialect);
    PESAE_PORT *p = record(&pesae_dialect);
    MEMIDX source = in("IN5[2]");
    MEMIDX odd = in("IN(5)[2]");
    struct Case {
        const char *output;
        MEMIDX input;
        const char *body; // null: refused
    } cases[] = {
        {"OUT1[2]", source, "(OUT1,,IN5)"}, {"OUT2[3]", source, "(OUT2,,,IN5)"},
        {"OUT3[0]", source, nullptr},       {"OUT4[33]", source, nullptr},
        {"OUT5[x]", source, nullptr},       {"OU,T6[1]", source, nullptr},
        {"OUT7[1]", odd, nullptr},
    };
    for (const Case &c : cases) {
        char body[PESAE_FRAME_MAX] = "";
        BOOL made = pesae_dialect.take_body(p, out(c.output), c.input, body, sizeof body);
        EXPECT_EQ(made, c.body != nullptr) << c.output;
        if (c.body) {
            EXPECT_STREQ(body, c.body);
        }
    }
}

TEST_F(Perc2000, NumericRepliesAndBodies) {
    make_router("PN", &pesane_dialect);
    out("005[1]");
    out("005[2]");
    out("1234[1]");
    in("012[1]");
    in("012[3]");
    PESAE_PORT *p = record(&pesane_dialect);
    EXPECT_EQ(parse(p, reply("UD1", "(5,,12,,7,)")).mr, MSR_OK);
    EXPECT_EQ(carries("005[1]"), "012[1]");
    EXPECT_EQ(carries("005[2]"), "007[2]");
    EXPECT_EQ(parse(p, reply("UD2", "(1234,,99,)")).mc, PMC_ONE);
    EXPECT_EQ(carries("1234[1]"), "099[1]");
    EXPECT_EQ(parse(p, reply("KQSRC", "(DST,CAM9,Camera nine,12,x,,x)")).mr, MSR_OK);
    EXPECT_EQ(label(FALSE, "012[1]"), "");
    EXPECT_EQ(parse(p, reply("KQSRC", "(SRC,CAM1,Camera one,12,x,,x)")).mc, PMC_KQ);
    EXPECT_EQ(label(FALSE, "012[1]"), "CAM1");
    EXPECT_EQ(label(FALSE, "012[3]", true), "Camera one");
    p->boolSwitchSocket = FALSE;
    EXPECT_EQ(parse(p, reply("KCM", "(Active)")).mr, MSR_OK);
    EXPECT_FALSE(p->boolSwitchSocket);
    EXPECT_EQ(parse(p, reply("KCM", "(Standby)")).mr, MSR_OK);
    EXPECT_TRUE(p->boolSwitchSocket);
    char body[PESAE_FRAME_MAX] = "";
    ASSERT_TRUE(pesane_dialect.one_body(p, get_router_output_index(r_, "005[1]", NT_SECONDARY),
                                        body, sizeof body));
    EXPECT_STREQ(body, "(5)");
    ASSERT_TRUE(pesane_dialect.take_body(p, get_router_output_index(r_, "005[2]", NT_SECONDARY),
                                         in("012[2]"), body, sizeof body));
    EXPECT_STREQ(body, "(5,,12)");
}

// A message that wraps round the end of the receive ring is found and parsed whole; a ring's
// worth of bytes without an end byte is dropped and marks the link to be made again.
TEST_F(Perc2000, RingWrapAndOverflow) {
    make_router("PE", &pesae_dialect);
    out("OUT1[1]");
    PESAE_PORT *p = record(&pesae_dialect);
    auto store = [&](const std::string &bytes) {
        WORD n = tcplink_ring_store(&p->link, reinterpret_cast<const BYTE *>(bytes.data()),
                                    static_cast<WORD>(bytes.size()));
        while (tcplink_examine(&p->link, __LINE__) & TCPLINK_RX_REMAINING) {
        }
        return n;
    };
    // Junk up to 20 bytes before the ring's end, ended by an end byte: one bad message.
    ASSERT_EQ(store(std::string(PESAE_RXBUFLEN - 21, 'x') + "\x04"), PESAE_RXBUFLEN - 20);
    EXPECT_EQ(p->last.mr, MSR_MERR);
    std::string wrapped = reply("UDN", "(OUT1,,,IN9,,)");
    ASSERT_GT(wrapped.size(), 20u);
    ASSERT_EQ(store(wrapped), wrapped.size());
    EXPECT_EQ(p->last.mr, MSR_OK);
    EXPECT_EQ(carries("OUT1[1]"), "IN9[1]");
    for (int i = 0; i < 3 && !p->overflow; i++)
        store(std::string(PESAE_RXBUFLEN / 2, 'y'));
    EXPECT_TRUE(p->overflow); // the task then goes to the link check, which empties the ring
}

// The task on a healthy link: URD answered "(G)", then UDN eight times, each at least 250 ms of
// the task's time after the one before, then one UDO for the output. The task's time is held
// and moved on by the test, so that each wait is counted where the task counts it.
TEST_F(Perc2000, LinkCheckThenThePollCycle) {
    int listener = listen_at(41);
    make_router("PE", &pesae_dialect);
    out("OUT1[1]");
    HeldTick tick;
    tick.hold();
    setup(&pesae_dialect, 41);
    int fd = accept_at(listener);
    PESAE_PORT *p = pesaelink_port_of(&pesae_dialect, r_);
    ASSERT_NE(p, nullptr);
    // The link check's quiet time passes as the time is moved on; then it stands until the
    // reply, which the task cannot give up on.
    std::string frame;
    for (int i = 0; i < 200 && (frame.empty() || frame.back() != '\x04'); i++) {
        tick.advance(50);
        frame += next_frame(fd, 100);
    }
    ASSERT_EQ(hex(frame), "01 50 31 4E 2C 30 2C 43 2C 55 52 44 2C 64 64 04");
    ASSERT_TRUE(send_text(fd, reply("URD", "(G)")));
    // The task's thread as the kernel accounts it: put on a CPU again each time a wait ends.
    auto task = [] {
        TaskSchedule s;
        EXPECT_TRUE(task_schedule("pesael-", &s));
        return s;
    };
    int polls = 0;
    for (int i = 0; i < 9; i++) {
        frame = next_frame(fd, 5000);
        if (frame.find(",UDN,") == std::string::npos)
            break;
        polls++;
        ASSERT_TRUE(send_text(fd, reply("UDN", "")));
        // 249 ms after the poll the task listens on without a poll: woken twice since the time
        // moved and waiting again, it has made a pass that saw the 249 ms.
        tick.advance(249);
        long long before = task().runs;
        ASSERT_TRUE(wait_until(
            [&] {
                TaskSchedule now = task();
                return now.runs >= before + 2 && now.sleeping;
            },
            5000));
        ASSERT_EQ(read_n(fd, 1, 1), "") << "poll " << polls;
        // A wait of the socket ends when its window of the task's time has passed.
        tick.advance(100);
    }
    ASSERT_EQ(polls, 8) << hex(frame);
    EXPECT_EQ(frame.substr(0, frame.size() - 3), "\x01P1N,0,C,UDO,(OUT1),");
}

// A controller in standby sends the task back to the link check, on the other controller.
TEST_F(Perc2000, StandbyMovesToTheOtherController) {
    int listeners[2] = {listen_at(67), listen_at(68)};
    make_router("PN", &pesane_dialect);
    setup(&pesane_dialect, 67, 68);
    std::vector<std::pair<int, int>> fds; // (controller, socket)
    std::map<int, std::string> pending;
    // The first frame holding what on any connection of either controller: (controller, fd).
    auto wait_frame = [&](const std::string &what, int ms) -> std::pair<int, int> {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            for (int c = 0; c < 2; c++) {
                int fd = accept_within(listeners[c], 0);
                if (fd >= 0) {
                    fds_.push_back(fd);
                    fds.push_back({c, fd});
                }
            }
            for (auto &[c, fd] : fds) {
                std::string &buf = pending[fd];
                buf += read_n(fd, 1, 5);
                size_t end = buf.find('\x04');
                if (end == std::string::npos)
                    continue;
                std::string frame = buf.substr(0, end + 1);
                buf.erase(0, end + 1);
                if (frame.find(what) != std::string::npos)
                    return {c, fd};
            }
        }
        return {-1, -1};
    };
    auto [first, fd] = wait_frame(",URD,", 5000);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(send_text(fd, reply("URD", "(G)")));
    auto [polled, poll_fd] = wait_frame(",UD1,", 3000);
    ASSERT_EQ(polled, first);
    ASSERT_TRUE(send_text(poll_fd, reply("KCM", "(Standby)")));
    EXPECT_EQ(wait_frame(",URD,", 5000).first, 1 - first);
}

// An output the full new-output queue refuses is not taken, so the router model offers it again
// on its next look-up; once the link check has emptied the queue it is taken and asked for
// before the round robin, by either dialect.
TEST_F(Perc2000, AnOutputTheFullQueueRefusesIsTakenWhenOfferedAgain) {
    const struct {
        const PESAE_DIALECT *d;
        int host;
    } rows[] = {{&pesae_dialect, 44}, {&pesane_dialect, 45}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.d->numeric ? "Numeric" : "named");
        int listener = listen_at(row.host);
        ResetEvent(cfg_setup_wait_ctrl[1]);
        make_router(row.d->numeric ? "PN" : "PE", row.d);
        setup(row.d, row.host);
        for (int i = 0; i < PESAE_QUEUE_SIZE; i++)
            ASSERT_TRUE(output_taken(out((std::to_string(i) + "[1]").c_str()))) << i;
        const std::string last = std::to_string(PESAE_QUEUE_SIZE) + "[1]";
        MEMIDX refused = out(last.c_str());
        EXPECT_FALSE(output_taken(refused));
        SetEvent(cfg_setup_wait_ctrl[1]);
        int fd = accept_at(listener);
        // Every frame is answered; the URD's reply ends the link check, which empties the
        // queue. Once the polls have begun, a look-up offers the refused output again.
        const std::string wanted = ",(" + std::to_string(PESAE_QUEUE_SIZE) + "),";
        bool asked = false, polling = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!asked && std::chrono::steady_clock::now() < end) {
            if (polling && !output_taken(refused))
                out(last.c_str());
            std::string frame = next_frame(fd, 200);
            if (frame.size() < 12 || frame.back() != '\x04')
                continue;
            asked = frame.find(wanted) != std::string::npos;
            std::string command = frame.substr(9, frame.find(',', 9) - 9);
            polling = polling || command != "URD";
            ASSERT_TRUE(send_text(fd, reply(command, command == "URD" ? "(G)" : "")));
        }
        EXPECT_TRUE(output_taken(refused));
        EXPECT_TRUE(asked);
        pesaelink_remove(row.d, r_);
        bound_.clear();
    }
}

// Removal of a router whose task still waits for the configuration returns at once.
TEST_F(Perc2000, RemovalDuringTheStartupWaitReturns) {
    ResetEvent(cfg_setup_wait_ctrl[1]);
    make_router("PE", &pesae_dialect);
    setup(&pesae_dialect, 43);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pesaelink_remove(&pesae_dialect, r_));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count(),
              2000);
    EXPECT_EQ(pesaelink_port_of(&pesae_dialect, r_), nullptr);
    SetEvent(cfg_setup_wait_ctrl[1]);
}

// A fifth router is refused with a warning; the four keep their slots.
TEST_F(Perc2000, FifthRouterIsRefused) {
    ResetEvent(cfg_setup_wait_ctrl[1]);
    for (int i = 0; i < 5; i++) {
        make_router(("P" + std::to_string(i)).c_str(), &pesae_dialect);
        setup(&pesae_dialect, 50 + i);
        EXPECT_EQ(pesaelink_port_of(&pesae_dialect, r_) != nullptr, i < 4) << i;
    }
    SetEvent(cfg_setup_wait_ctrl[1]);
}

} // namespace
