// The NVISION compact router reader over UDP and the ATEM row, with the router in a network
// namespace of the test reached over a veth pair (both ends on port 5194): status queries of new
// outputs, status messages into the router model, takes, the backup address, unknown senders,
// the standby unit, the ATEM copy and the two rows' shared port; the message forms in-process.
#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "readers/nvision/nvudp.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"
#include "support/netns.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

constexpr DWORD UNIT = 0x0A3E0001, MAIN = 0x0A3E0002, BACKUP = 0x0A3E0003, OTHER = 0x0A3E0004;

std::vector<BYTE> words(std::initializer_list<DWORD> ws) {
    std::vector<BYTE> b;
    for (DWORD w : ws)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<BYTE>(w >> s));
    return b;
}
std::vector<DWORD> as_words(const std::vector<BYTE> &b) {
    std::vector<DWORD> w;
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        w.push_back(static_cast<DWORD>(b[i]) << 24 | static_cast<DWORD>(b[i + 1]) << 16 |
                    static_cast<DWORD>(b[i + 2]) << 8 | b[i + 3]);
    return w;
}

class NvudpBase : public ReaderEnv {
protected:
    MEMIDX make_router(const char *name, WORD model = RM_NVUDP) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, model == RM_NVUDP ? nvudp_init_fnc : swr_atem_init_fnc);
        return r;
    }
    MEMIDX out(MEMIDX r, const char *secondary) {
        MEMIDX o = create_router_output(r, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
};

// The message forms, on a record bound by hand (no task, no socket).
class NvudpMessages : public NvudpBase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(nvudp_init());
        nvc_ = make_router("NVC");
        p_ = &nvudp_reader.port_ctrl[0];
        p_->router_index = nvc_;
        router_info_set(nvc_, NVUDP_RINFO_PORT, 1);
    }
    void TearDown() override {
        router_info_set(nvc_, NVUDP_RINFO_PORT, 0);
        p_->router_index = NULL_MEMIDX;
        RouterEnv::TearDown();
    }
    void process(const std::vector<BYTE> &m) {
        nvudp_message_process(&nvudp_reader, p_, m.data(), static_cast<WORD>(m.size()));
    }
    MEMIDX nvc_ = NULL_MEMIDX;
    NVUDP_PORT *p_ = nullptr;
};

TEST_F(NvudpMessages, StatusMessagesAreReadByTheirCountsAndStrides) {
    for (int d = 1; d <= 20; d++)
        out(nvc_, (std::string(d < 10 ? "00" : "0") + std::to_string(d) + "[1]").c_str());
    out(nvc_, "012[2]");
    out(nvc_, "013[2]");
    // Destinations 12-13 on level 1, sources 7 and 8.
    process(words({12, 0, 0, NVUDPCMD_DEST_STS, 0, 1, 12, 2, 0, 7, 0, 8}));
    EXPECT_EQ(carried(nvc_, "012[1]"), "007[1]");
    EXPECT_EQ(carried(nvc_, "013[1]"), "008[1]");
    // Forty entries from destination 1: the first 16 only.
    std::vector<DWORD> m = {12, 0, 0, NVUDPCMD_DEST_STS, 0, 1, 1, 40};
    for (int i = 0; i < 40; i++) {
        m.push_back(0);
        m.push_back(100 + static_cast<DWORD>(i));
    }
    std::vector<BYTE> b;
    for (DWORD w : m)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<BYTE>(w >> s));
    process(b);
    EXPECT_EQ(carried(nvc_, "016[1]"), "115[1]");
    EXPECT_EQ(carried(nvc_, "017[1]"), "");
    // A status of stride 2: every other pair; stride 3: ignored; a count beyond the datagram:
    // read as far as it reaches; another protocol id: ignored.
    process(
        words({12, 0, 0, NVUDPCMD_GET_STS, 0, 2, 2, 12, 2, 0, 9, 0xAA, 0xBB, 0, 10, 0xCC, 0xDD}));
    EXPECT_EQ(carried(nvc_, "012[2]"), "009[2]");
    EXPECT_EQ(carried(nvc_, "013[2]"), "010[2]");
    process(words({12, 0, 0, NVUDPCMD_GET_STS, 0, 3, 2, 12, 1, 0, 10, 0, 0, 0, 0}));
    EXPECT_EQ(carried(nvc_, "012[2]"), "009[2]");
    process(words({12, 0, 0, NVUDPCMD_DEST_STS, 0, 1, 12, 5, 0, 30}));
    EXPECT_EQ(carried(nvc_, "012[1]"), "030[1]");
    EXPECT_EQ(carried(nvc_, "013[1]"), "112[1]");
    process(words({13, 0, 0, NVUDPCMD_DEST_STS, 0, 1, 12, 1, 0, 31}));
    EXPECT_EQ(carried(nvc_, "012[1]"), "030[1]");
}

// The reader against a router end in the test's peer namespace.
class Nvudp : public NvudpBase {
protected:
    void SetUp() override {
        net_ = std::make_unique<TestNet>();
        if (!net_->ok())
            GTEST_SKIP() << "no network namespaces here";
        ASSERT_TRUE(net_->pair("10.62.0.1/24", "10.62.0.2/24"));
        ASSERT_TRUE(net_->peer_address("eth0", "10.62.0.3/24"));
        ASSERT_TRUE(net_->peer_address("eth0", "10.62.0.4/24"));
        ASSERT_TRUE(net_->enter());
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(nvudp_init());
        ASSERT_TRUE(swr_atem_init());
        debug_flag[NVUDP_DEBUG_FLAG] = TRUE;
        for (DWORD a : {MAIN, BACKUP, OTHER})
            fds_.push_back(peer_socket(a));
        for (int fd : fds_)
            ASSERT_GE(fd, 0);
        forget_output();
    }
    void TearDown() override {
        if (!net_ || !net_->ok())
            return;
        xover_make(TRUE);
        for (auto [r, atem] : bound_)
            atem ? swr_atem_remove(0, r, TRUE) : nvudp_remove(0, r, TRUE);
        for (int fd : fds_)
            close(fd);
        debug_flag[NVUDP_DEBUG_FLAG] = FALSE;
        RouterEnv::TearDown();
    }
    // A socket of the peer namespace bound to address:5194.
    int peer_socket(DWORD address) {
        int s = -1;
        std::string ns = net_->peer_name();
        std::thread t([&] {
            int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                return;
            close(fd);
            s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(NVUDP_UDP_PORT);
            a.sin_addr.s_addr = htonl(address);
            if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                close(s);
                s = -1;
            }
        });
        t.join();
        return s;
    }
    bool setup(MEMIDX r, bool atem = false, DWORD backup = BACKUP) {
        bound_.push_back({r, atem});
        return atem ? swr_atem_setup(0, MAIN, backup, 0, 0, "", RM_SWR_ATEM, r, TRUE)
                    : nvudp_setup(0, MAIN, backup, 0, 0, "", RM_NVUDP, r, TRUE);
    }
    // The next datagram socket i receives within ms, as words; its sender's port in *port.
    std::vector<DWORD> receive(int i, int ms, uint16_t *port = nullptr) {
        pollfd p = {fds_[i], POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return {};
        BYTE buf[2000];
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n =
            recvfrom(fds_[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (port)
            *port = ntohs(from.sin_port);
        return n > 0 ? as_words(std::vector<BYTE>(buf, buf + n)) : std::vector<DWORD>{};
    }
    void send_from(int i, const std::vector<BYTE> &m, uint16_t port = NVUDP_UDP_PORT) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(UNIT);
        sendto(fds_[i], m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    // The command words of what socket i receives within ms, seq left out: {cmd, data...}.
    static std::vector<DWORD> body(const std::vector<DWORD> &w) {
        return w.size() < 4 ? w : std::vector<DWORD>(w.begin() + 2, w.end());
    }

    std::unique_ptr<TestNet> net_;
    std::vector<int> fds_;
    std::vector<std::pair<MEMIDX, bool>> bound_;
};

// Each new output is queried once; status messages on the broadcast port set the outputs; a
// take goes to the main address while it is heard, to the backup while only that is heard.
TEST_F(Nvudp, QueriesStatusTakesAndTheAddressInUse) {
    MEMIDX nvc = make_router("NVC");
    ASSERT_TRUE(setup(nvc));
    out(nvc, "012[1]");
    out(nvc, "013[1]");
    uint16_t record_port = 0;
    std::vector<DWORD> q = receive(0, 5000, &record_port);
    ASSERT_EQ(q.size(), 7u);
    EXPECT_EQ(q[0], 12u);
    EXPECT_EQ(body(q), (std::vector<DWORD>{7, NVUDPCMD_DEST_REQ, 1, 12, 1}));
    EXPECT_EQ(body(receive(0, 3000)), (std::vector<DWORD>{7, NVUDPCMD_DEST_REQ, 1, 13, 1}));
    EXPECT_TRUE(receive(0, 500).empty()); // once each
    send_from(0, words({12, 0, 0, NVUDPCMD_DEST_STS, 0, 1, 12, 2, 0, 7, 0, 8}));
    EXPECT_TRUE(wait_until([&] { return carried(nvc, "013[1]") == "008[1]"; }));
    EXPECT_EQ(carried(nvc, "012[1]"), "007[1]");
    MEMIDX o = get_router_output_index(nvc, "012[1]", NT_SECONDARY);
    MEMIDX i = get_router_input_index(nvc, "007[1]", NT_SECONDARY);
    nvudp_take_event(0, 0, nvc, o, 1, &i, __FILE__, __LINE__);
    EXPECT_EQ(body(receive(0, 3000)),
              (std::vector<DWORD>{9, NVUDPCMD_TAKE_REQ, 1, 1, NVUDP_LPRID, 7, 12}));
    // 4 s after the main was last heard, the backup that was heard takes the messages.
    usleep(4200000);
    send_from(1, words({12, 0, 0, NVUDPCMD_TAKE_RSP, 0, 1, 0}));
    usleep(200000);
    nvudp_take_event(0, 0, nvc, o, 1, &i, __FILE__, __LINE__);
    EXPECT_EQ(body(receive(1, 3000)),
              (std::vector<DWORD>{9, NVUDPCMD_TAKE_REQ, 1, 1, NVUDP_LPRID, 7, 12}));
    // Another sender on the record's own socket is reported and changes nothing.
    forget_output();
    send_from(2, words({12, 0, 0, NVUDPCMD_DEST_STS, 0, 1, 12, 1, 0, 9}), record_port);
    EXPECT_TRUE(wait_until([&] { return said("NVUDP: message received from unknown device"); }));
    EXPECT_EQ(carried(nvc, "012[1]"), "007[1]");
}

// An output a display looked up by its primary name before the output's record came has no
// destination or level in that name; once the record gives it its name, its status is queried.
// The look-up is worked off first: the output queued after it is queried.
TEST_F(Nvudp, AnOutputGivenItsNameAfterALookUpIsQueried) {
    MEMIDX nvc = make_router("NVC");
    ASSERT_TRUE(setup(nvc));
    out(nvc, "MON1");
    out(nvc, "012[1]");
    ASSERT_EQ(body(receive(0, 5000)), (std::vector<DWORD>{7, NVUDPCMD_DEST_REQ, 1, 12, 1}));
    ASSERT_TRUE(run(router_output_create, "NVC\0MON1\0"s + "013[1]\0"s + "10"));
    EXPECT_EQ(body(receive(0, 5000)), (std::vector<DWORD>{7, NVUDPCMD_DEST_REQ, 1, 13, 1}));
    send_from(0, words({12, 0, 0, NVUDPCMD_DEST_STS, 0, 1, 13, 1, 0, 8}));
    EXPECT_TRUE(wait_until([&] { return carried(nvc, "013[1]") == "008[1]"; }))
        << carried(nvc, "013[1]");
}

// On the standby unit nothing is sent, and a removal still completes at once.
TEST_F(Nvudp, StandbySendsNothingAndRemovalCompletes) {
    xover_make(FALSE);
    MEMIDX nvc = make_router("NVC");
    ASSERT_TRUE(setup(nvc));
    out(nvc, "012[1]");
    EXPECT_TRUE(receive(0, 1500).empty());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(nvudp_remove(0, nvc, TRUE));
    bound_.clear();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count(),
              3000);
    EXPECT_EQ(nvudp_port_of(&nvudp_reader, nvc), nullptr);
    EXPECT_FALSE(said("port remove timeout"));
}

// The ATEM row ignores what the router sends; while it holds local 5194 the compact row is
// refused; a fifth compact router is refused with a warning naming it.
TEST_F(Nvudp, AtemRowIgnoresMessagesAndTheRowsDoNotShareThePort) {
    MEMIDX atem = make_router("ATEM", RM_SWR_ATEM);
    out(atem, "012[1]");
    ASSERT_TRUE(setup(atem, true));
    usleep(500000);
    send_from(0, words({12, 0, 0, NVUDPCMD_DEST_STS, 0, 1, 12, 1, 0, 7}));
    usleep(500000);
    EXPECT_EQ(carried(atem, "012[1]"), "");
    MEMIDX nvc = make_router("NVC");
    EXPECT_TRUE(setup(nvc));
    EXPECT_TRUE(said("local UDP port 5194 is held by another row: router NVC is not read"));
    EXPECT_EQ(nvudp_port_of(&nvudp_reader, nvc), nullptr);
    ASSERT_TRUE(swr_atem_remove(0, atem, TRUE));
    bound_.erase(bound_.begin());
    // Four compact routers, then a fifth.
    for (const char *name : {"NVC", "NVC2", "NVC3", "NVC4"}) {
        MEMIDX r = name[3] ? make_router(name) : nvc;
        ASSERT_TRUE(setup(r));
    }
    MEMIDX fifth = make_router("NVC5");
    EXPECT_TRUE(setup(fifth));
    EXPECT_TRUE(said("NVUDP: no port record free for router NVC5"));
}

// The record removed and set up again and its outputs remade while the router streams status
// messages to the broadcast port; afterwards the last set-up still applies one.
TEST_F(Nvudp, RecordsRemovedAndMadeAgainWhileStatusStreams) {
    MEMIDX nvc = make_router("NVC");
    auto churn = [&] {
        for (const char *name : {"001[1]", "002[1]", "001[2]"}) {
            MEMIDX o = get_router_output_index(nvc, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(nvc, o);
            }
            out(nvc, name);
        }
    };
    std::atomic<bool> stop{false};
    std::atomic<DWORD> source{1};
    auto router_loop = [&] {
        for (DWORD n = 0; !stop; n++) {
            DWORD from = source == 1 ? n % 9 : source.load();
            send_from(0,
                      words({12, n, 12, NVUDPCMD_DEST_STS, 0, 1 + n % 2, 1, 2, 0, from, 0, from}));
            usleep(2000);
        }
    };
    std::thread router(router_loop);
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(nvc));
        churn();
        usleep(static_cast<useconds_t>(50000 + (round % 4) * 50000));
        churn();
        if (round < 11) {
            ASSERT_TRUE(nvudp_remove(0, nvc, TRUE));
        }
    }
    source = 77;
    EXPECT_TRUE(wait_until([&] { return carried(nvc, "002[1]") == "077[1]"; }, 10000));
    stop = true;
    router.join();
    // The router is off for a while (no status comes), the record removed and made again
    // meanwhile; once it sends again it is read.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(nvudp_remove(0, nvc, TRUE));
                       EXPECT_TRUE(setup(nvc));
                       churn();
                       usleep(100000);
                   },
                   [] {});
    source = 55;
    stop = false;
    router = std::thread(router_loop);
    EXPECT_TRUE(wait_until([&] { return carried(nvc, "002[1]") == "055[1]"; }, 20000));
    stop = true;
    router.join();
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("port remove timeout"));
}

} // namespace
