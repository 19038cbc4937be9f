// The Telex ADAM transmitter under churn: while the intercom answers every line, labels change
// from another thread and the router is set up and removed again and again; every line that
// reaches the intercom stays well formed and the port ends cleanly each time.
#include <atomic>
#include <thread>

#include "writers/names/adam_env.h"

using namespace zeb_test;

namespace {

class AdamStress : public AdamEnv {};

TEST_F(AdamStress, SetupAndRemovalWhileLabelsChangeAndLinesFlow) {
    std::vector<MEMIDX> inputs;
    for (int i = 0; i < 8; i++)
        inputs.push_back(source(("KP" + std::to_string(10 + i)).c_str(), "CAM"));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, lines{0};
    std::thread intercom([&] {
        std::string pending;
        while (!stop) {
            pending += pty_.read(1, 50);
            size_t end;
            while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                lines++;
                for (unsigned char c : line)
                    if (c < 0x20 || c >= 0x7F)
                        bad++;
                if (line.rfind("NA", 0) == 0 && line.size() > 4)
                    pty_.write(line.substr(2, 2) + line.substr(5) + "NAXXXX\r");
                else
                    pty_.write("OK\r");
            }
        }
    });
    std::thread labels([&] {
        for (int n = 0; !stop; n++) {
            set_label(inputs[n % inputs.size()], n % 3 ? "LONG LABEL" : "A\rB");
            if (n % 5 == 0)
                router_input_name_delete(adam_, inputs[(n + 1) % inputs.size()]);
            usleep(2000);
        }
    });
    for (int round = 0; round < 6; round++) {
        ASSERT_TRUE(setup(adam_));
        usleep(400 * 1000);
        adam_remove(PORT, adam_, TRUE);
        EXPECT_EQ(adam_port_of(PORT), nullptr);
    }
    stop = true;
    labels.join();
    intercom.join();
    EXPECT_GT(lines.load(), 6);
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
