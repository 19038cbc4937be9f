// The DYVI, Calrec and Broadcast Pix readers while their records churn: the slot removed and set
// up again, and the outputs and inputs it reads deleted and made again, with the device end
// streaming its messages on every connection all the while. Afterwards the last slot still
// applies a change, and reads the device again once it was away for 10 s (the record removed
// and made again meanwhile) and came back.
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "readers/record_churn.h"
#include "readers/switcher_env.h"

using namespace zeb_test;

namespace {

// What each reader's device sends: the n-th burst, the watched output and the burst that
// sets it to the wanted input at the end.
struct Stream {
    std::vector<std::string> outputs, inputs;
    std::function<std::string(unsigned)> burst;
    std::string watched, last, wanted;
};

std::string console_frame(BYTE code, const std::string &data) {
    std::string f = {static_cast<char>(0xF1), static_cast<char>(data.size() + 2), 0, 0,
                     static_cast<char>(code)};
    f += data;
    BYTE sum = 0;
    for (size_t i = 3; i < f.size(); i++)
        sum = static_cast<BYTE>(sum + static_cast<BYTE>(f[i]));
    return f + static_cast<char>(-sum);
}

std::string swp08_connected(int destination, int source) {
    std::string m = {0x04, 0x01, 0x00, static_cast<char>(destination), static_cast<char>(source),
                     0x05};
    BYTE sum = 0;
    for (char c : m)
        sum = static_cast<BYTE>(sum + static_cast<BYTE>(c));
    return "\x10\x02" + m + static_cast<char>(-sum) + "\x10\x03";
}

template <typename Env> class ChurnStress : public Env {
protected:
    void run(const Stream &s) {
        Listener l;
        std::atomic<bool> stop{false};
        std::vector<int> conns;
        std::thread device([&] {
            unsigned n = 0;
            while (!stop) {
                int c = accept_within(l.fd(), 1);
                if (c >= 0)
                    conns.push_back(c);
                std::string b;
                for (int k = 0; k < 4; k++, n++)
                    b += s.burst(n);
                for (int fd : conns) {
                    send(fd, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    read_n(fd, 4096, 0);
                }
                usleep(500);
            }
        });
        auto churn = [&] {
            for (const std::string &name : s.outputs) {
                MEMIDX o = get_router_output_index(this->swr_, name.c_str(), NT_SECONDARY);
                if (o != NULL_MEMIDX) {
                    router_output_destroy(this->swr_, o);
                }
                this->out(name);
            }
            for (const std::string &name : s.inputs) {
                MEMIDX i = get_router_input_index(this->swr_, name.c_str(), NT_SECONDARY);
                if (i != NULL_MEMIDX)
                    router_input_destroy(this->swr_, i);
                this->in(name);
            }
        };
        constexpr int ROUNDS = 20;
        for (int round = 0; round < ROUNDS; round++) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(this->setup(this->swr_, 0x7F000001, 0, ":" + std::to_string(l.port())));
            churn();
            usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
            churn();
            if (round + 1 < ROUNDS) {
                ASSERT_TRUE(this->row_remove(this->swr_));
            }
        }
        stop = true;
        device.join();
        // A client that connects late (the status-read client waits between its states) is
        // taken here.
        EXPECT_TRUE(wait_until(
            [&] {
                int c = accept_within(l.fd(), 0);
                if (c >= 0)
                    conns.push_back(c);
                for (int fd : conns)
                    send(fd, s.last.data(), s.last.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                return this->carries(s.watched) == s.wanted;
            },
            10000));
        for (int fd : conns)
            this->fds_.push_back(fd);
        // The device restarts: away for a while (the record removed and made again meanwhile,
        // the watched output with it), then back on its port; the reader reads it again.
        const uint16_t port = l.port();
        far_end_outage(
            [&] {
                for (int fd : this->fds_)
                    close(fd);
                this->fds_.clear();
                l.close_all();
            },
            [&] {
                EXPECT_TRUE(this->row_remove(this->swr_));
                EXPECT_TRUE(this->setup(this->swr_, 0x7F000001, 0, ":" + std::to_string(port)));
                churn();
                usleep(100000);
            },
            [] {});
        int back_fd = listen_on("127.0.0.1", port);
        ASSERT_GE(back_fd, 0);
        {
            TcpFarEndBack back(back_fd, nullptr, s.last, 200);
            EXPECT_TRUE(wait_until([&] { return this->carries(s.watched) == s.wanted; }, 30000))
                << this->carries(s.watched) << "; the reader said: " << back.heard();
        }
        EXPECT_EQ(unexpected_software_reports(this->reports()), "");
        EXPECT_FALSE(this->said("FATAL"));
    }
};

using DyviStress = ChurnStress<DyviEnv>;
using CalrecsStress = ChurnStress<CalrecsEnv>;
using CalreceStress = ChurnStress<CalreceEnv>;
using BpixStress = ChurnStress<BpixEnv>;

TEST_F(DyviStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Stream s;
    s.outputs = {"PGM01", "PGM02"};
    s.inputs = {"CAM1"};
    s.burst = [](unsigned n) {
        return "I;CAM" + std::to_string(n % 5) + ":" + std::to_string(n % 4) + "\r\nR;X:1\n";
    };
    s.watched = "PGM02";
    s.last = "D;X:0\rI;CAM9:2\r";
    s.wanted = "CAM9";
    run(s);
}

TEST_F(CalrecsStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Stream s;
    s.outputs = {"005[1]", "006[1]"};
    s.inputs = {"007[1]"};
    s.burst = [](unsigned n) {
        return swp08_connected(5, static_cast<int>(n % 9)) + swp08_connected(6, 3) + "\x10\x06";
    };
    s.watched = "006[1]";
    s.last = swp08_connected(6, 77);
    s.wanted = "077[1]";
    run(s);
}

TEST_F(CalreceStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Stream s;
    s.outputs = {"FaderCut:1", "FaderLevel:2", "FaderLabel:1"};
    s.inputs = {"CUT1", "ConsoleName"};
    s.burst = [](unsigned n) {
        return "\x04" + console_frame(0x01, std::string("\x00\x00", 2) + static_cast<char>(n % 2)) +
               console_frame(0x00, std::string("\x00\x01\x00", 3) + static_cast<char>(n % 9)) +
               console_frame(0x07, "DESK");
    };
    s.watched = "FaderLevel:2";
    s.last = console_frame(0x00, std::string("\x00\x01\x00\x4D", 4));
    s.wanted = "77";
    run(s);
}

TEST_F(BpixStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Stream s;
    s.outputs = {"PGM", "PVW"};
    s.inputs = {"1"};
    s.burst = [](unsigned n) {
        return "<Switcher><Tally PGM=\"" + std::string(n % 5, '0') +
               "1\" PVW=\"01\"/><SourceList S1=\"Cam " + std::to_string(n % 3) +
               "\"/></Switcher>\r\n";
    };
    s.watched = "PVW";
    s.last = "<Switcher><Tally PVW=\"00000001\"/></Switcher>\r\n";
    s.wanted = "8";
    run(s);
}

} // namespace
