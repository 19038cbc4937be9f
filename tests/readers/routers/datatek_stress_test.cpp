// The Datatek D-2800 reader while its records churn: the port record removed and set up again,
// and the outputs it polls and updates deleted and made again, with the router echoing and
// answering every command and a change waiting at every change request. Afterwards the last
// reader still applies a change, also once the router was switched off for 10 s and on again
// while the record was removed and made again.
#include <atomic>
#include <set>
#include <thread>

#include "readers/record_churn.h"
#include "readers/routers/datatek_env.h"

using namespace zeb_test;

namespace {

class DatatekStress : public DatatekEnv {
protected:
    void churn_outputs() {
        for (const char *name : {"012[1]", "012[3]", "013[1]"}) {
            MEMIDX o = get_router_output_index(dtk_, name, NT_SECONDARY);
            router_output_destroy(dtk_, o);
            out(name);
        }
    }
    static constexpr int ROUNDS = 12;
};

TEST_F(DatatekStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    datateka_tx_time = 50;
    datateka_str_tx_time = 50;
    std::atomic<unsigned> n{0};
    std::atomic<unsigned> last{0};
    start_router([&](const std::string &command) -> std::string {
        unsigned k = n++;
        if (command[0] == 'T')
            return "\nR0" + std::to_string(10 + k % 80) + "\r\n";
        if (command[0] == 'C') {
            unsigned source = last ? last.load() : 1 + k % 9;
            return "\nR,1,12," + std::to_string(source) + ",," + std::to_string(source) +
                   ",,,,,,0\r\n";
        }
        return "";
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(setup_with({"012[1]", "012[3]", "013[1]"}));
        churn_outputs();
        usleep(static_cast<useconds_t>(20000 + (round % 4) * 30000));
        churn_outputs();
        usleep(20000);
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(datateka_remove(PORT, dtk_, TRUE));
            for (const char *name : {"012[1]", "012[3]", "013[1]"}) {
                MEMIDX o = get_router_output_index(dtk_, name, NT_SECONDARY);
                router_output_destroy(dtk_, o);
            }
        }
    }
    // The router is switched off for a while, the record removed and made again meanwhile:
    // once it is on again the reader reads it.
    far_end_outage([&] { muted_ = true; },
                   [&] {
                       EXPECT_TRUE(datateka_remove(PORT, dtk_, TRUE));
                       for (const char *name : {"012[1]", "012[3]", "013[1]"})
                           router_output_destroy(dtk_,
                                                 get_router_output_index(dtk_, name, NT_SECONDARY));
                       setup_with({"012[1]", "012[3]", "013[1]"});
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] { muted_ = false; });
    last = 77;
    EXPECT_TRUE(wait_until([&] { return carries("012[3]") == "077[3]"; }, 20000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
