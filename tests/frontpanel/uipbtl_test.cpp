// The firmware loader against the fake boot loader on the pseudo-terminal of logical port 0:
// a damaged header stops it before anything is sent; a controller without a program gets the
// file's records (blank ones skipped), the upload end, and is then told to run; a controller's
// frame that comes in while the unit sends one is answered after the unit's frame.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "comm/serial/async.h"
#include "comm/serial_fixture.h"
#include "core/folders.h"
#include "frontpanel/uipbtl.h"
#include "frontpanel/uiplink.h"
#include "peers/fake_frontpanel.h"
#include "peers/fake_peer.h"
#include "support/pty.h"

using namespace zeb_test;
namespace fp = fake_frontpanel;

namespace {

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class UipLoader : public testing::Test {
protected:
    std::unique_ptr<FakePeer> loader;

    void SetUp() override { start_loader("0"); }
    // The fake boot loader, reporting every record write with write_result.
    void start_loader(const char *write_result) {
        serial_start();
        std::string root = start_runtime();
        fileuser_folders_init();
        std::filesystem::create_directories(root + "/dev");
        loader.reset();
        loader = std::make_unique<FakePeer>(
            ZEB_FAKE_FRONTPANEL,
            std::vector<std::string>{"--mode", "loader", "--link", root + port_name[0], "--loads",
                                     "0105,4321", "--write-result", write_result},
            root + "/loader.txt");
        ASSERT_TRUE(loader->ready());
        uip_btl_init(0);
        uip_port_lookup[0] = 0;
        ASSERT_TRUE(AsyncInstallUIP(0, PS_STD, "38400/8/n/1", uipbtl_interrupt, nullptr));
        AsyncEnableInterrupt(0, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    void write_file(const std::string &bytes) {
        char path[FOLDER_MAX];
        fileuser_path_translate_full(path, sizeof path, "UIPPGM.BIN");
        std::ofstream(path, std::ios::binary) << bytes;
    }
    BOOL run() {
        WORD version, crc, platform;
        return uip_btl_main(0, 0, &version, &crc, &platform);
    }
};

TEST_F(UipLoader, ADamagedHeaderStopsTheUpdateBeforeAnythingIsSent) {
    struct {
        std::string file;
        const char *report;
    } cases[] = {
        {fp::firmware_file(0x105, 0, 0x4321, 0x9D000000, "abc", -1, 1),
         "Bad panel controller firmware file CRC"},
        {fp::firmware_file(0x105, 0, 0x4321, 0x9D000000, "abc", 524321),
         "Bad panel controller firmware file header"},
        {std::string(20, 'x'), "Bad panel controller firmware file header"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        write_file(c.file);
        std::string out = output_of([&] { EXPECT_TRUE(run()); });
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
    }
    loader->say("raw 00"); // a marker through the fake's output
    ASSERT_TRUE(loader->wait_for("tx 00", 1, 2000));
    EXPECT_EQ(loader->count("loader"), 0u) << loader->seen;
}

// A unit without the firmware file tries the loader at every loss of contact: the missing
// file is a warning once, and again only after the file was there in between.
TEST_F(UipLoader, AMissingFirmwareFileIsReportedOncePerAbsence) {
    char path[FOLDER_MAX];
    fileuser_path_translate_full(path, sizeof path, "UIPPGM.BIN");
    std::filesystem::remove(path);
    std::string out;
    for (int i = 0; i < 3; i++)
        out += output_of([&] { EXPECT_TRUE(run()); });
    const std::string warning = "WARNING: uipbtl.cpp";
    EXPECT_EQ(count_of(out, warning), 1) << out;
    write_file(std::string(20, 'x')); // there again (damaged), then gone again
    output_of([&] { run(); });
    std::filesystem::remove(path);
    out = output_of([&] { run(); });
    EXPECT_EQ(count_of(out, "Error opening panel controller firmware file"), 1) << out;
    EXPECT_EQ(count_of(out, warning), 1) << out;
}

TEST_F(UipLoader, AControllerWithoutAProgramGetsTheRecordsAndRunsIt) {
    // Record 0 holds the loader's own codes, record 1 is blank, record 2 is short.
    std::string image(512, 'a');
    image[10] = '\xF8';
    image[11] = '\xF9';
    image[12] = '\xFA';
    image[13] = '\xFB';
    image += std::string(512, '\xFF');
    image += std::string(76, 'c');
    write_file(fp::firmware_file(0x105, 0, 0x4321, 0x9D000000, image));
    EXPECT_TRUE(run());
    EXPECT_TRUE(loader->wait_for("loader upload end 2", 1, 3000)) << loader->seen;
    const char *steps[] = {"loader version request",
                           "loader upload start records 3",
                           "loader write 9d000000 512 whole",
                           "loader write 9d000400 76 whole",
                           "loader upload end 0",
                           "loader upload end 2"};
    size_t at = 0;
    for (const char *s : steps) {
        size_t found = loader->seen.find(s, at);
        ASSERT_NE(found, std::string::npos) << s << "\n" << loader->seen;
        at = found;
    }
    EXPECT_EQ(loader->count("loader write"), 2u); // the blank record was skipped
}

// Every record write reported bad: the record goes three times, then the update ends unfinished.
class UipLoaderBadWrites : public UipLoader {
protected:
    void SetUp() override { start_loader("1"); }
};

TEST_F(UipLoaderBadWrites, TheThirdFailureEndsTheUpdate) {
    write_file(fp::firmware_file(0x105, 0, 0x4321, 0x9D000000, std::string(600, 'a')));
    BOOL done = TRUE;
    std::string out = output_of([&] { done = run(); });
    EXPECT_FALSE(done);
    EXPECT_NE(out.find("Bootloader failed to flash write address 0x9d000000 (try=3)"),
              std::string::npos)
        << out;
    ASSERT_TRUE(loader->wait_for("loader write", 3, 2000)) << loader->seen;
    loader->say("raw 00"); // a marker: everything the unit sent before it has been seen
    ASSERT_TRUE(loader->wait_for("tx 00", 1, 2000));
    EXPECT_EQ(loader->count("loader write 9d000000 512 whole"), 3u) << loader->seen;
    EXPECT_EQ(loader->count("loader write 9d000200"), 0u);
    EXPECT_EQ(loader->count("loader upload end"), 0u);
}

// The loader's byte handler with a whole controller frame received just as the unit's own frame
// has begun (between its count bytes).
std::atomic<int> tx_steps{0};
std::string midway_frame;
void interrupt_with_a_frame_midway(WORD logical_port, WORD interrupt_type, void *user_data) {
    if (interrupt_type == ASYNC_INT_TX && ++tx_steps == 2)
        for (char c : midway_frame)
            uipbtl_rx_interrupt(0, static_cast<BYTE>(c));
    uipbtl_interrupt(logical_port, interrupt_type, user_data);
}

TEST(UipLoaderAnswers, AControllersFrameWhileTheUnitSendsIsAnsweredAfterTheUnitsFrame) {
    serial_start();
    std::string root = start_runtime();
    fileuser_folders_init();
    PtyPair line;
    ASSERT_TRUE(line.open_at(root, port_name[0]));
    char path[FOLDER_MAX];
    fileuser_path_translate_full(path, sizeof path, "UIPPGM.BIN");
    std::ofstream(path, std::ios::binary)
        << fp::firmware_file(0x105, 0, 0x4321, 0x9D000000, std::string(16, 'a'));
    // The controller reports the file's program (version 0x105, CRC 0x4321).
    midway_frame = fp::loader_frame(std::string("c\x05\x01\x21\x43", 5), fp::crc16);
    uip_btl_init(0);
    uip_port_lookup[0] = 0;
    ASSERT_TRUE(AsyncInstallUIP(0, PS_STD, "38400/8/n/1", interrupt_with_a_frame_midway, nullptr));
    AsyncEnableInterrupt(0, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    BOOL done = FALSE;
    std::thread update([&] {
        WORD version, crc, platform;
        done = uip_btl_main(0, 0, &version, &crc, &platform);
    });
    // The version request whole, then the answer to the controller's frame; as the program is
    // the file's, the controller is then told to run it.
    const std::string expected = fp::loader_frame("b", fp::crc16) + "\xFA" +
                                 fp::loader_frame(std::string("h\x02", 2), fp::crc16);
    EXPECT_EQ(line.read(expected.size()), expected);
    ASSERT_TRUE(line.write("\xFA")); // the run command taken: the update ends
    update.join();
    EXPECT_TRUE(done);
}

} // namespace
