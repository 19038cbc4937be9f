// Console reports: their exact bytes, and their sending over the serial console link on a
// pseudo-terminal: one unsent copy per report with the newest content, reports waiting for their
// acknowledgement left alone, retransmissions of reports that can no longer be built, the
// device-type download, and status devices deleted and made again while reports flow.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comm/devmodel.h"
#include "comm/serial/async.h"
#include "console/conrpt.h"
#include "console/links/zebcona.h"
#include "core/settings.h"
#include "peers/console_client.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/pty.h"
#include "writers/bind.h"
#include "writers/displays/koq_thma.h"
#include "writers/tsl/tslfmt.h"

using namespace zeb_test;
namespace cc = zeb_test::console;

namespace {

// A literal's bytes, NULs included (the closing terminator left out).
template <size_t N> std::string B(const char (&text)[N]) {
    return std::string(text, N - 1);
}

class ConRpt : public SdvEnv {
protected:
    PtyPair pty;
    std::string stream;
    DWORD now_ms = 1000;

    void SetUp() override {
        SdvEnv::SetUp();
        writers_bind(); // the TSL and Thomson renderers
    }

    // The link on logical port 1's pty, on a placed clock, the console online.
    void start_link() {
        std::string root = start_runtime();
        exec_task_thread_execute();
        ASSERT_TRUE(pty.open_at(root, "/dev/ttyXR10"));
        comm_async_init();
        set_tick(now_ms);
        use_fake_clock();
        console1_enable = TRUE;
        ASSERT_TRUE(ZEBcona_init());
        ASSERT_TRUE(ZEBcona_setup(CONSOLE_COMPORT, 0, 0, 0, 0, "", RM_ZEBCONA, 0, TRUE));
        ASSERT_TRUE(pty.write("\r"));
        ASSERT_TRUE(eventually([] { return ZEBcona_online(); }));
    }
    template <class F> static bool eventually(F cond, int ms = 3000) {
        for (int waited = 0; waited < ms; waited += 2) {
            if (cond())
                return true;
            usleep(2000);
        }
        return cond();
    }
    void advance(DWORD ms) {
        now_ms += ms;
        set_tick(now_ms);
    }
    std::vector<cc::Frame> frames(size_t n, int ms = 3000) {
        std::vector<cc::Frame> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            stream += pty.read(1, 20);
            for (auto &f : cc::take_frames(stream))
                out.push_back(f);
        }
        return out;
    }
    void set_text(SDVIDX index, const char *text, WORD flags = 0) {
        statdev_lockw sdv(index);
        ASSERT_TRUE(sdv);
        snprintf(sdv->text[1], sizeof sdv->text[1], "%s", text);
        sdv->flags = flags;
    }
    std::string report(SDVIDX index, bool second, BOOL never_null = TRUE, WORD size = 320) {
        char buffer[320];
        WORD n = second ? build_status_device_report2(index, buffer, size, never_null)
                        : build_status_device_report(index, buffer, size, never_null);
        return std::string(buffer, n);
    }
};

} // namespace

TEST_F(ConRpt, ReportsHaveTheirExactBytes) {
    SDVIDX cam = make_device("CAM.12", "00CAM1", SD_KOQ_PROBEL);
    SDVIDX gpi = make_device("GPI1", "00GPI1", SD_VGPIOUT, 0, 1, 0, 0, 1);
    SDVIDX gpi2 = make_device("GPI2", "00GPI2", SD_VGPIOUT, 0, 1, 0, 0, 2);
    SDVIDX tsl = make_device("TSL1", "T3001", SD_KOQ_TSL, 3);
    SDVIDX thma = make_device("THM1", "00THM1", SD_KOQ_THMA, 4);
    char gpi_address[32] = {}, gpi2_address[32] = {};
    statdev_get_return_address(gpi_address, sizeof gpi_address, gpi);
    statdev_get_return_address(gpi2_address, sizeof gpi2_address, gpi2);
    const char *tsl_text = "%R%Cam 1";
    char tsl_rendered[64] = {};
    WORD tsl_n = tsl_text_copy(3, tsl_rendered, tsl_text, sizeof tsl_rendered);
    char thma_rendered[64] = {};
    WORD thma_n = koq_thma_text_copy(4, thma_rendered, tsl_text, sizeof thma_rendered);
    ASSERT_GT(tsl_n, 0);
    ASSERT_GT(thma_n, 0);

    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::function<std::string()> build;
        std::string expect;
    } cases[] = {
        {"text", [&] { set_text(cam, "Hello"); }, [&] { return report(cam, false); },
         B("SR00CAM1\0Hello\0")},
        {"empty text on the serial link", [&] { set_text(cam, ""); },
         [&] { return report(cam, false); }, B("SR00CAM1\0 \0")},
        {"empty text elsewhere", [&] { set_text(cam, ""); },
         [&] { return report(cam, false, FALSE); }, B("SR00CAM1\0\0")},
        {"name up to its '.'", [&] { set_text(cam, "x"); }, [&] { return report(cam, true); },
         B("SR00CAM1\0CAM\0x\0")},
        {"name with the section flag", [&] { set_text(cam, "x", SDF_VIPSEC_ALLOWED); },
         [&] { return report(cam, true); }, B("SR00CAM1\0CAM.1\0x\0")},
        {"GPI 5 of size 1", [&] { set_text(gpi, "5"); }, [&] { return report(gpi, false); },
         "SR" + std::string(gpi_address) + B("\0001\0")},
        {"GPI 4 of size 2", [&] { set_text(gpi2, "4"); }, [&] { return report(gpi2, false); },
         "SR" + std::string(gpi2_address) + B("\0000\0")},
        {"TSL renderer", [&] { set_text(tsl, tsl_text); }, [&] { return report(tsl, false); },
         B("SRT3001\0") + std::string(tsl_rendered, tsl_n) + B("\0")},
        {"Thomson renderer", [&] { set_text(thma, tsl_text); }, [&] { return report(thma, false); },
         B("SR00THM1\0") + std::string(thma_rendered, thma_n) + B("\0")},
        {"text cut to the buffer", [&] { set_text(cam, "Hello"); },
         [&] { return report(cam, false, TRUE, 12); }, B("SR00CAM1\0He\0")},
        {"GPI report", [&] { my_interface_no = 2; },
         [] {
             char b[32];
             return std::string(b, build_gpi_report(1, 10, 0x12, 1, b, sizeof b));
         },
         B("GR1A00121\0"
           "2A00121\0"
           "1\0")},
        {"IP report", [] {},
         [] {
             char b[32];
             return std::string(b, build_IPR_report(12, 0xC0A80114, b, sizeof b));
         },
         "DICc0a8011400000000"},
        {"device-type report", [] {},
         [] {
             char b[64];
             return std::string(b, build_RDT_report(0, b, sizeof b));
         },
         B("RT00Virtual\0Virtual Router\0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        EXPECT_EQ(c.build(), c.expect);
    }
}

TEST_F(ConRpt, OneUnsentCopyPerDeviceWithTheNewestText) {
    start_link();
    SDVIDX cam = make_device("CAM1", "00CAM1", SD_KOQ_PROBEL);
    zebcona_tx_hold = TRUE; // the line is busy: reports wait in the queue
    set_text(cam, "first");
    send_status_device_report(cam);
    set_text(cam, "second");
    send_status_device_report(cam);
    zebcona_tx_release();
    auto got = frames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, B("SR00CAM1\0second\0"));
    EXPECT_TRUE(frames(1, 200).empty());

    // Sent and waiting for its acknowledgement: a newer text goes out behind it.
    set_text(cam, "third");
    send_status_device_report(cam);
    got = frames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, B("SR00CAM1\0third\0"));
    WORD in_use = static_cast<WORD>(ZEBCONA_TXBUFS - ZEBcona_tx_free_count());
    EXPECT_EQ(in_use, 2u);
}

TEST_F(ConRpt, RetransmissionThatCannotBeBuiltGivesItsBufferBack) {
    start_link();
    SDVIDX cam = make_device("CAM1", "00CAM1", SD_KOQ_PROBEL);
    set_text(cam, "text");
    WORD free_before = ZEBcona_tx_free_count();
    send_status_device_report(cam);
    ASSERT_EQ(frames(1).size(), 1u);
    EXPECT_EQ(ZEBcona_tx_free_count(), free_before - 1);
    ASSERT_TRUE(sdvalloc_device_delete(cam));
    pty.write("\r");
    advance(2000);
    EXPECT_TRUE(eventually([&] { return ZEBcona_tx_free_count() == free_before; }));
    EXPECT_TRUE(frames(1, 200).empty());
}

TEST_F(ConRpt, DeviceTypeDownloadGoesRowByRowPerAcknowledgement) {
    zebcona_rdt_enable = TRUE;
    start_link();
    // The rows the download covers: 0 to 56, up to the first without names.
    std::vector<std::string> expected;
    for (WORD m = 0; m <= 56; m++) {
        char b[320];
        WORD n = build_RDT_report(m, b, sizeof b);
        if (n == 0)
            break;
        expected.emplace_back(b, n);
    }
    ASSERT_GE(expected.size(), 3u);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        pty.write(cc::frame(""));
        // Every frame is acknowledged as it comes; the device-type rows are kept. The unit's
        // time is the placed clock, so only the wait for a row still due is long: a loaded
        // machine may take seconds to bring it, and nothing times out meanwhile.
        std::vector<std::string> rows;
        for (int waits = 0; waits < 200 && rows.size() <= expected.size(); waits++) {
            auto got = frames(1, rows.size() == expected.size() ? 200 : 30000);
            if (got.empty())
                break;
            if (got[0].payload[0] == '@')
                continue;
            pty.write(cc::ack(got[0].crc));
            if (got[0].payload.substr(0, 2) == "RT")
                rows.push_back(got[0].payload);
        }
        EXPECT_EQ(rows, expected);
        // Offline and back: the download starts again at row 0.
        advance(5000);
        ASSERT_TRUE(eventually([] { return !ZEBcona_online(); }, 30000));
    }
    zebcona_rdt_enable = FALSE;
}

// Devices deleted and made again while their reports go out and the console acknowledges
// what it receives: nothing is lost for good, no buffer stays taken.
TEST_F(ConRpt, DevicesRemadeWhileReportsFlow) {
    start_link();
    std::atomic<bool> stop{false};
    std::thread console([&] {
        std::string in;
        while (!stop) {
            in += pty.read(1, 10);
            for (auto &f : cc::take_frames(in))
                pty.write(cc::ack(f.crc));
            pty.write("\r");
        }
    });
    for (int round = 0; round < 200; round++) {
        char name[16], address[16];
        snprintf(name, sizeof name, "S%d", round % 4);
        snprintf(address, sizeof address, "00S%d", round % 4);
        SDVIDX sdv = make_device(name, address, SD_KOQ_PROBEL);
        ASSERT_NE(sdv, NULL_SDVIDX);
        for (int change = 0; change < 3; change++) {
            set_text(sdv, std::to_string(change).c_str());
            send_status_device_report(sdv);
        }
        if (round % 7 == 0)
            advance(2000); // some reports are overdue and go again, or are given up
        ASSERT_TRUE(sname_delete_by_index(sdv));
        ASSERT_TRUE(saddr_delete_by_index(sdv));
        ASSERT_TRUE(sdvalloc_device_delete(sdv));
    }
    // Whatever still waits for an acknowledgement goes again or is given up as time passes.
    for (int i = 0; i < 100 && ZEBcona_tx_free_count() != ZEBCONA_TXBUFS; i++) {
        advance(2000);
        usleep(100000);
    }
    EXPECT_EQ(ZEBcona_tx_free_count(), ZEBCONA_TXBUFS);
    stop = true;
    console.join();
}
