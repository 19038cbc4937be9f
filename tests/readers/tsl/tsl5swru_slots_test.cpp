// Two TSL 5.0 UDP readers (row 98) in two slots, each fed by a switcher of its own at once: each
// router ends with its own switcher's last states and labels and holds nothing of the other's,
// and neither task writes what the other's reads unguarded.
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "readers/tsl/tsl5swr_env.h"

using namespace zeb_test;

namespace {

class Tsl5Slots : public Tsl5Env {
protected:
    static void send_to(int fd, const Bytes &b, WORD port) {
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(LOOPBACK);
        sa.sin_port = htons(port);
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }
    // "short|tally outputs" of the input named name of router r.
    std::string shown(MEMIDX r, const std::string &name) {
        MEMIDX i = get_router_input_index(r, name.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "<none>";
        std::string text = std::string(in(i).short_name) + "|";
        for (const char *o : TALLY_OUTPUTS) {
            std::string c = " " + carries(o, r) + " ";
            if (c.find(" " + name + " ") != std::string::npos)
                text += std::string(o) + " ";
        }
        return text;
    }
    // Every label router r's inputs hold.
    std::vector<std::string> labels(MEMIDX r) {
        std::vector<std::string> found;
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *rec = router_input_record(i); rec && rec->router == r)
                found.push_back(rec->short_name);
        return found;
    }
};

TEST_F(Tsl5Slots, TwoReadersFedAtOnceEachKeepTheirOwnSwitchersStates) {
    MEMIDX sw2 = router("SW2");
    for (const char *name : TALLY_OUTPUTS)
        make_output(name, sw2);
    const MEMIDX routers[2] = {sw_, sw2};
    const char *const marks[2] = {"A", "B"};
    WORD ports[2] = {};
    for (int s = 0; s < 2; s++) {
        ports[s] = free_udp_port();
        ASSERT_TRUE(udp_setup(LOOPBACK, 0, ":" + std::to_string(ports[s]), routers[s]));
    }
    // The two switchers show the same displays with their own texts and tallies, as fast as the
    // line takes them, then a last state each that they repeat until it shows.
    std::atomic<int> settled{0};
    auto switcher = [&](int s) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (unsigned n = 0; n < 3000; n++) {
            std::string text = std::string(marks[s]) + " " + std::to_string(n % 10);
            send_to(fd, tsl5_packet(1 + n % 6, (n + s) % 2, text), ports[s]);
            if (n % 8 == 7)
                usleep(1000);
        }
        Bytes last = tsl5_packet(7, s == 0 ? 0x0001 : 0, std::string(marks[s]) + " END");
        std::string want = std::string(marks[s]) + " END|" + (s == 0 ? "PGM01 RPGM " : "");
        for (int tries = 0; tries < 100 && shown(routers[s], "7") != want; tries++) {
            send_to(fd, last, ports[s]);
            wait_until([&] { return shown(routers[s], "7") == want; }, 100);
        }
        close(fd);
        settled++;
    };
    std::thread a(switcher, 0), b(switcher, 1);
    a.join();
    b.join();
    EXPECT_EQ(settled.load(), 2);
    EXPECT_EQ(shown(sw_, "7"), "A END|PGM01 RPGM ");
    EXPECT_EQ(shown(sw2, "7"), "B END|");
    for (int s = 0; s < 2; s++) {
        std::vector<std::string> held = labels(routers[s]);
        EXPECT_FALSE(held.empty()) << s;
        for (const std::string &l : held)
            EXPECT_TRUE(l.empty() || l.rfind(marks[s], 0) == 0) << s << ": " << l;
    }
}

} // namespace
