// The PESA and Sierra serial readers while their records churn: the port record removed and set
// up again, and the outputs it requests and updates deleted and made again, with the router
// streaming replies all the while. Afterwards the last reader still applies a reply.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <set>
#include <thread>

#include "readers/pesa/pesa_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class PesaStress : public PesaEnv {
protected:
    void churn_outputs() {
        for (const char *name : {"005[1]", "005[2]", "006[1]"}) {
            MEMIDX o = get_router_output_index(r_, name, NT_SECONDARY);
            router_output_destroy(r_, o);
            out(name);
        }
    }
    // Replies of the row's protocol: status and change replies, or X and V replies.
    std::string reply(unsigned n) const {
        std::string in = std::to_string(100 + n % 9).substr(1);
        if (model() == RM_SIERRAA)
            return n % 2 ? "** X5,1" + in + ",2 !!" : "** V6,2" + in + ",3" + in + " !!";
        return n % 2 ? frame("005X0" + in + "0" + in) : frame("*D*(6,X,3" + in + ",A)");
    }
    void run() {
        for (const char *name : {"005[1]", "005[2]", "006[1]"})
            out(name);
        std::atomic<bool> stop{false};
        std::thread router([&] {
            unsigned n = 0;
            std::string burst;
            while (!stop) {
                for (int k = 0; burst.empty() && k < 4; k++, n++)
                    burst += reply(n);
                pty_.write_some(burst);
                pty_.read(4096, 1); // what the reader asks is read away
                usleep(500);
            }
            for (int i = 0; i < 2000 && !burst.empty(); i++) {
                pty_.write_some(burst);
                pty_.read(4096, 1);
            }
        });
        for (int round = 0; round < ROUNDS; round++) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(setup(r_));
            churn_outputs();
            usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
            churn_outputs();
            if (round + 1 < ROUNDS)
                remove(PORT, r_);
        }
        stop = true;
        router.join();
        // The router is switched off for a while (the line goes silent), the record removed and
        // made again meanwhile; switched on again, it has lost what was sent to it meanwhile.
        far_end_outage([] {},
                       [&] {
                           remove(PORT, r_);
                           EXPECT_TRUE(setup(r_));
                           churn_outputs();
                           usleep(100000);
                       },
                       [&] { pty_.read(1 << 20, 100); });
        bound_.assign(1, {PORT, r_});
        // A reader that fell behind the storm drops what its full ring has no room for: the
        // last reply goes once the line has been quiet and the ring is empty.
        PESA_PORT *p = pesaser_port_of(family(), PORT);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(wait_until([&] {
            int put = __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
            if (__atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE) != put)
                return false;
            usleep(300000);
            return __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE) == put &&
                   __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE) == put;
        }));
        EXPECT_TRUE(wait_until(
            [&] {
                pty_.read(4096, 1); // what the reader asks is read away, as the router does
                say(model() == RM_SIERRAA ? "** X5,77,2 !!" : frame("005X088077"));
                return wait_until([&] { return carries("005[2]") == "077[2]"; }, 1000);
            },
            20000));
        EXPECT_EQ(unexpected_software_reports(reports()), "");
        EXPECT_FALSE(said("FATAL"));
    }
    static constexpr int ROUNDS = 20;
};

class SierraStress : public PesaStress {
protected:
    WORD model() const override { return RM_SIERRAA; }
};

TEST_F(PesaStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    run();
}

TEST_F(SierraStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    run();
}

} // namespace
