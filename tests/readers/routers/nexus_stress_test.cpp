// The Nexus reader while its records churn: the port record removed and set up again, and the
// outputs it reads deleted and made again, with the router streaming node lists, crosspoints and
// acknowledgements all the while. Afterwards the last reader still applies a crosspoint, also once
// the router was off for 10 s and on again while the record was removed and made again.
#include <atomic>
#include <set>
#include <thread>

#include "readers/record_churn.h"
#include "readers/routers/nexus_env.h"

using namespace zeb_test;

namespace {

class NexusStress : public NexusEnv {
protected:
    void churn_outputs() {
        for (const char *name : names_) {
            MEMIDX o = get_router_output_index(nx_, name, NT_SECONDARY);
            router_output_destroy(nx_, o);
            out(name);
        }
    }
    static std::string bytes(const std::string &hex) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(hex.c_str());
        return std::string(b.begin(), b.end());
    }
    const char *names_[3] = {"001", "002", "1000"};
    static constexpr int ROUNDS = 25;
};

TEST_F(NexusStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    for (const char *name : names_)
        out(name);
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        std::string burst;
        while (!stop) {
            if (burst.empty()) { // a new burst once the last one is out
                burst += bytes(nexus_nodes(0x6, n % 4 == 0 ? 1 : 0));
                for (int k = 0; k < 4; k++, n++) {
                    int out = n % 3 == 0 ? 1 : n % 3 == 1 ? 2 : 1000;
                    burst += bytes(nexus_frame(0x0028, 2, 1,
                                               {0, static_cast<int>(n % 9), out >> 8, out & 0xFF}));
                }
                burst += bytes("FE FE");
            }
            pty_.write_some(burst);
            pty_.read(4096, 1); // what the reader sends is read away
            usleep(500);
        }
        // The rest of the last burst: the line ends after a whole frame.
        for (int i = 0; i < 2000 && !burst.empty(); i++) {
            pty_.write_some(burst);
            pty_.read(4096, 1);
        }
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(nx_, 0x6));
        churn_outputs();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(nexus_remove(PORT, nx_, TRUE));
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile, and the
    // reader reads it again.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(nexus_remove(PORT, nx_, TRUE));
                       EXPECT_TRUE(setup(nx_, 0x6));
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    // The receive ring holds four frames: frames beyond them are refused with a NAK, and the
    // router sends them again, as it does here until the crosspoint is taken.
    const std::string last = nexus_nodes(0x6) + nexus_frame(0x0028, 2, 1, {0, 77, 0x03, 0xE8});
    EXPECT_TRUE(wait_until(
        [&] {
            say(last);
            pty_.read(4096, 50);
            return carries("1000") == "077";
        },
        20000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
