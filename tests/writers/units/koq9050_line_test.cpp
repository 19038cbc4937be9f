// The second serial display family's driver on a pseudo-terminal through the SD and XD
// records and its real tasks: the port reset, identities and messages of the start, the first
// global intensity, changes, removals and the port's end, the identity hold, direct texts and
// serial numbers, the tally task's port walk, all 13 ports, and displays deleted and made again
// while another display's texts stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/fake_tick.h"
#include "writers/serport.h"
#include "writers/units/koq_env.h"

namespace zeb_test {
namespace {

const std::string reset9050 = "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W";

std::string sd9050(const std::string &field, const std::string &size = "10", char port = '3') {
    return koq_sd(field, 'I', size, port);
}
std::string id9050(WORD id, int section = 1, const std::string &serial = "123456") {
    std::string s = std::to_string(110 + section);
    return "%" + std::to_string(serial.size()) + "U" + serial + "%" + std::to_string(id) + "N%-" +
           std::to_string(id) + "N%" + s + "W%-" + s + "W";
}
std::string msg9050(WORD id, const std::string &body) {
    return "%" + std::to_string(id) + "D%0I" + body + "%Z";
}

class Koq9050Line : public KoqLineEnv {
protected:
    void SetUp() override {
        KoqLineEnv::SetUp();
        koq_global_intensity = 0;
    }
};

TEST_F(Koq9050Line, DisplayFromStartToRemoval) {
    SDVIDX a = unit("123456A1", 'I');
    SDVIDX b = unit("654321A1", 'I');
    ASSERT_NE(a, NULL_SDVIDX);
    ASSERT_NE(b, NULL_SDVIDX);
    WORD ida = id_of(a), idb = id_of(b);
    EXPECT_EQ(koq_msg_delay.load(), 60);
    startup_end9050();
    ASSERT_TRUE(frame_arrives(reset9050)) << testing::PrintToString(rest());
    // The port's first message carries the global intensity alone; each display's identity
    // and message follow.
    ASSERT_TRUE(frame_arrives("%D%0I")) << testing::PrintToString(rest());
    ASSERT_TRUE(frame_arrives(msg9050(idb, ""))) << testing::PrintToString(rest());
    ASSERT_TRUE(frame_arrives(msg9050(ida, ""))) << testing::PrintToString(rest());
    EXPECT_TRUE(frame_arrives(id9050(ida)) || stream.find(id9050(ida)) != std::string::npos);
    EXPECT_NE(stream.find(id9050(idb, 1, "654321")), std::string::npos);

    evaluated(a, "CAM 1");
    EXPECT_TRUE(frame_arrives(msg9050(ida, "%1S%170CCAM 1"), 3000))
        << testing::PrintToString(rest());
    evaluated(a, "AC(2)CAM 2");
    EXPECT_TRUE(frame_arrives(msg9050(ida, "%1S%2CCAM 2"), 3000)) << testing::PrintToString(rest());
    ASSERT_TRUE(line.write("%Zgarbage\xFE"));

    // A display that leaves a port that stays gets its identity removal.
    ASSERT_TRUE(record_run(statdev_create, sd9050("654321A1", "00")));
    EXPECT_TRUE(frame_arrives("%6U654321%0N%-0N%111W%-111W", 4000))
        << testing::PrintToString(rest());
    // The last one closes the port.
    ASSERT_TRUE(record_run(statdev_create, sd9050("123456A1", "00")));
    EXPECT_TRUE(port9050_closed());
    EXPECT_EQ(koq9050_ctrl[3].sdv_queue_user[0], MAX_SDV_QUEUE);
    EXPECT_EQ(stream.find('\xFE'), std::string::npos);
    EXPECT_EQ(stream.find('\xFD'), std::string::npos);

    // Set up again, everything opens anew.
    SDVIDX c = unit("777777A1", 'I');
    ASSERT_NE(c, NULL_SDVIDX);
    startup_end9050();
    EXPECT_TRUE(frame_arrives(id9050(id_of(c), 1, "777777"))) << testing::PrintToString(rest());
}

// The markers hold the line and never reach it; a long message goes out whole. The tick is
// held once the port runs, so that no background refresh comes between. The port paces its
// bytes (a pause every 80, the hold at a marker), and a loaded machine can stretch any pause,
// so a message is read until it has come, never until the line falls silent.
TEST_F(Koq9050Line, MarkersAndChunks) {
    SDVIDX a = unit("123456A1", 'I');
    ASSERT_NE(a, NULL_SDVIDX);
    startup_end9050();
    ASSERT_TRUE(frame_arrives(msg9050(id_of(a), "")));
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    fake_clock = now;
    use_fake_clock();
    // The port's own messages are out before the test's go: an open that found the buffer
    // still busy after 500 ms would abandon the message in it.
    KOQ9050_PORT &p = koq9050_ctrl[3];
    auto settled = [&] {
        return eventually(
            [&] {
                if (serport::changed_waiting(&p))
                    return false;
                {
                    CsHold fresh(&p.cs_new_koq);
                    if (p.new_koq.start != 0xFFFF)
                        return false;
                }
                CsHold hold(&p.cs_tx);
                return p._tx_state == TXS_IDLE;
            },
            10000);
    };
    // Bytes with their times (from the first byte read) until want has come whole.
    auto read_message = [&](const std::string &want) {
        TimingPriority reader;
        Timed t;
        auto start = std::chrono::steady_clock::now();
        while (t.bytes.find(want) == std::string::npos &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            std::string b = line.read(1, 100);
            auto at = std::chrono::steady_clock::now();
            t.bytes += b;
            t.at.insert(
                t.at.end(), b.size(),
                static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count()));
        }
        return t;
    };
    // What is still on its way once the port is idle: its writes are out by then, so a short
    // silence ends it. A message is then checked byte for byte, a stray byte after it too.
    auto rest_of_line = [&] {
        std::string bytes, b;
        while (!(b = line.read(1, 500)).empty())
            bytes += b;
        return bytes;
    };
    ASSERT_TRUE(settled());
    rest_of_line();
    std::string m = "HEAD" + std::string(1, '\xFE') + "TAIL";
    koq9050_buffer_open(3);
    koq9050_buffer_write(3, m.data(), static_cast<WORD>(m.size()));
    koq9050_buffer_close(3);
    Timed t = read_message("HEADTAIL");
    ASSERT_EQ(t.bytes.find("HEADTAIL"), 0u) << testing::PrintToString(t.bytes);
    EXPECT_GE(t.at[4] - t.at[3], 150);
    ASSERT_TRUE(settled());
    EXPECT_EQ(t.bytes + rest_of_line(), "HEADTAIL");

    std::string big(200, 'z');
    koq9050_buffer_open(3);
    koq9050_buffer_write(3, big.data(), static_cast<WORD>(big.size()));
    koq9050_buffer_close(3);
    t = read_message(big);
    ASSERT_TRUE(settled());
    EXPECT_EQ(t.bytes + rest_of_line(), big);
}

TEST_F(Koq9050Line, DirectTextAndSerialNumbers) {
    SDVIDX a = unit("123456A1", 'I'), b = unit("654321A1", 'I');
    ASSERT_NE(a, NULL_SDVIDX);
    ASSERT_NE(b, NULL_SDVIDX);
    startup_end9050();
    ASSERT_TRUE(frame_arrives(msg9050(id_of(b), "")));
    ASSERT_TRUE(record_run(sdvtext_output, xd3("123456A1", "HELLO")));
    EXPECT_TRUE(frame_arrives("HELLO", 3000)) << testing::PrintToString(rest());
    evaluated(b, "OTHER");
    EXPECT_FALSE(frame_arrives("OTHER", 2000)) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_output, xd3("123456A1", "")));
    ASSERT_TRUE(record_run(sdvtext_output, xd3("123456A1", "***SSN1")));
    EXPECT_TRUE(frame_arrives("%1S%170C123456A%Z", 5000)) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_output, xd3("123456A1", "***SSN0")));
    EXPECT_TRUE(frame_arrives(msg9050(id_of(b), "%1S%170COTHER"), 5000))
        << testing::PrintToString(rest());
}

// The tally task's walk visits every listed port once, each read-locked, and ends.
TEST_F(Koq9050Line, PortWalkVisitsEachPortOnce) {
    ASSERT_NE(unit("123456A1", 'I'), NULL_SDVIDX);
    // Port 5 has no device: its line does not open, the display is not set up, the port is not
    // listed.
    record_run(statdev_create, sd9050("123456A1", "10", '5'));
    EXPECT_FALSE(koq9050_ctrl[5].listed);
    std::vector<WORD> seen;
    WORD lport = 0xFFFF, current = 0xFFFF, next = 0xFFFF;
    for (BOOL held = koq9050_port_lock(&lport, &current, &next); held;
         held = koq9050_port_lock(&lport, &current, &next)) {
        seen.push_back(lport);
        if (!koq9050_port_unlock(lport, &current, &next))
            break;
    }
    EXPECT_EQ(seen, std::vector<WORD>{3});
}

TEST_F(Koq9050Line, EveryPortGetsItsBufferAndSends) {
    std::vector<std::unique_ptr<PtyPair>> lines(KOQ9050_PORTS);
    for (LPORT lport = 0; lport < KOQ9050_PORTS; lport++) {
        if (lport == 3)
            continue;
        lines[lport] = std::make_unique<PtyPair>();
        ASSERT_TRUE(lines[lport]->open_at(root, port_name[lport])) << lport;
    }
    for (LPORT lport = 0; lport < KOQ9050_PORTS; lport++) {
        char port = static_cast<char>(lport < 10 ? '0' + lport : 'A' + lport - 10);
        ASSERT_TRUE(record_run(statdev_create, sd9050("123456A1", "10", port))) << lport;
    }
    for (LPORT lport = 0; lport < KOQ9050_PORTS; lport++)
        startup_end9050(lport);
    for (LPORT lport = 0; lport < KOQ9050_PORTS; lport++) {
        SCOPED_TRACE(lport);
        if (lport == 3) {
            EXPECT_TRUE(frame_arrives(reset9050));
            continue;
        }
        std::string got;
        eventually(
            [&] {
                got += lines[lport]->read(256, 100);
                return got.find(reset9050) != std::string::npos;
            },
            8000);
        EXPECT_NE(got.find(reset9050), std::string::npos) << testing::PrintToString(got);
    }
}

// Displays deleted and made again, direct texts begun and ended, while a neighbour's texts
// stream: the neighbour's last text arrives, and once every display is gone the port closes.
TEST_F(Koq9050Line, DisplaysRemadeWhileTextsStream) {
    SDVIDX steady = unit("111111A1", 'I');
    ASSERT_NE(steady, NULL_SDVIDX);
    ASSERT_TRUE(record_run(statdev_create, sd9050("222222A1")));
    startup_end9050();
    ASSERT_TRUE(frame_arrives(reset9050));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            line.read(4096, 50);
    });
    std::thread texts([&] {
        for (int i = 0; i < 200 && !stop; i++) {
            {
                statdev_lockw sd(steady);
                snprintf(sd->text[1], STATDEV_TEXT_SIZE, "CAM %d", i);
            }
            koq9050_change_post(steady);
            usleep(5000);
        }
    });
    for (int round = 0; round < 25; round++) {
        EXPECT_TRUE(record_run(statdev_create, sd9050("222222A1", "00")));
        EXPECT_TRUE(record_run(statdev_create, sd9050("222222A1")));
        if (round % 10 == 3)
            record_run(sdvtext_output, xd3("222222A1", "HI"));
        if (round % 10 == 5)
            record_run(sdvtext_output, xd3("222222A1", ""));
        usleep(20000);
    }
    texts.join();
    record_run(sdvtext_output, xd3("222222A1", ""));
    stop = true;
    reader.join();
    evaluated(steady, "LAST");
    EXPECT_TRUE(frame_arrives("%1S%170CLAST%Z", 8000)) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(statdev_create, sd9050("222222A1", "00")));
    ASSERT_TRUE(record_run(statdev_create, sd9050("111111A1", "00")));
    EXPECT_TRUE(port9050_closed(3, 10000));
}

} // namespace
} // namespace zeb_test
