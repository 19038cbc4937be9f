// The tally logger over websocket against tests/peers/log_host.py --ws (written from RFC 6455):
// the greeting as one masked 34-byte text frame, a line per change, the 16-bit length of a long
// line, a fifth host reported while four take the slots, and a host that went greeted again.
#include <iomanip>
#include <sstream>

#include "comm/ip/wsclient.h"
#include "peers/fake_peer.h"
#include "var/sysvar.h"
#include "writers/loggers/koq_log.h"
#include "writers/tsl/tsl_tcp_env.h"

namespace zeb_test {
namespace {

std::string hex_of(const std::string &bytes) {
    std::ostringstream out;
    for (unsigned char c : bytes)
        out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c);
    return out.str();
}

const std::string WS_GREETING = "Quorvel Tally Logger V1.0 online\r\n";

class KoqLogWsc : public TslTcpEnv {
protected:
    void SetUp() override {
        TslTcpEnv::SetUp();
        koq_log_bind(); // as writers_bind does
        ASSERT_TRUE(koq_logger_wsc::init());
        koq_logger_s_output_format = KOQLOG_DEFAULT_FORMAT & ~KOQLOG_INTERVAL_MARK;
    }
    void TearDown() override {
        if (HasFailure())
            for (auto &h : hosts)
                fprintf(stderr, "host: %s\n", h->seen.c_str());
        // Unbound, the devices' connections end and their receive threads are joined.
        for (SDVIDX d : devices)
            koq_logger_wsc::remove(0, d, TRUE);
        TslTcpEnv::TearDown();
    }
    FakePeer &host(const char *address, int port = 0) {
        std::string log = "/tmp/log_host." + std::to_string(getpid()) + "." +
                          std::to_string(hosts.size()) + ".txt";
        hosts.push_back(std::make_unique<FakePeer>(
            ZEB_PYTHON,
            std::vector<std::string>{ZEB_TEST_SOURCE_DIR "/peers/log_host.py", address,
                                     std::to_string(port), "--ws"},
            log));
        EXPECT_TRUE(hosts.back()->ready());
        return *hosts.back();
    }
    SDVIDX logger(const char *name, WORD port, const char *text, DWORD address = 0x7F000001) {
        SDVIDX index = text_display(name, name, SD_KOQ_LOGWSC, 1, port, text, address);
        EXPECT_TRUE(bind(index, RM_KOQ_LOGWSC, address, port)) << name;
        devices.push_back(index);
        return index;
    }
    void change(SDVIDX index, const char *text) {
        set_expression(index, text);
        tally_single(index);
    }
    // Advances the tick until the host printed what n times.
    bool seen(FakePeer &h, const std::string &what, size_t n = 1, uint64_t limit = 20000) {
        return advance_until([&] { return h.count(what) >= n; }, limit);
    }
    std::vector<std::unique_ptr<FakePeer>> hosts;
    std::vector<SDVIDX> devices;
};

TEST_F(KoqLogWsc, TheGreetingIsOneMaskedFrameThenOneMessagePerLineALongOneWithA16BitLength) {
    FakePeer &h = host("127.0.0.1");
    SDVIDX d = logger("LOGW::D1", static_cast<WORD>(h.port), "IDLE");
    past_countdown();
    ASSERT_TRUE(seen(h, " 81a2 " + hex_of(WS_GREETING) + "\n")) << h.seen;
    EXPECT_EQ(h.count("bad "), 0u);
    change(d, "CAM 1");
    ASSERT_TRUE(seen(h, hex_of("\tCAM 1\r\n") + "\n"));
    std::string long_text(200, 'L');
    change(d, long_text.c_str());
    ASSERT_TRUE(seen(h, hex_of(long_text + "\r\n") + "\n"));
    EXPECT_EQ(h.count(" 81fe "), 1u) << "the 16-bit length, masked";
    // The option word shapes these lines as it shapes the TCP logger's.
    koq_logger_s_variable_hdlr(SV_KOQLOGS_PARM, "clear;newline=lf;");
    change(d, "PLAIN");
    EXPECT_TRUE(seen(h, " 8186 " + hex_of("PLAIN\n") + "\n"));
    EXPECT_EQ(h.count("bad "), 0u);
}

TEST_F(KoqLogWsc, AFifthHostIsReportedWhileTheFourWithSlotsGetEveryLine) {
    FakePeer &first = host("127.0.0.1");
    WORD port = static_cast<WORD>(first.port);
    logger("LOGW::H1", port, "IDLE", 0x7F000001);
    for (int n = 2; n <= 5; n++) {
        std::string address = "127.0.0." + std::to_string(n);
        host(address.c_str(), port);
        std::string name = "LOGW::H" + std::to_string(n);
        logger(name.c_str(), port, "IDLE", 0x7F000000u + n);
    }
    past_countdown();
    for (int n = 0; n < 4; n++)
        ASSERT_TRUE(seen(*hosts[n], hex_of(WS_GREETING) + "\n")) << n;
    EXPECT_TRUE(said("KOQ_LOGGER_WSC: no websocket slot free for host 127.0.0.5"));
    change(devices[0], "ALL FOUR");
    for (int n = 0; n < 4; n++)
        EXPECT_TRUE(seen(*hosts[n], hex_of("\tALL FOUR\r\n") + "\n")) << n;
    EXPECT_EQ(hosts[4]->count("conn "), 0u);
}

TEST_F(KoqLogWsc, TheOnlyHostClosesAndIsOpenedAndGreetedAgainAfterTheOfflineTime) {
    FakePeer &h = host("127.0.0.1");
    SDVIDX d = logger("LOGW::D1", static_cast<WORD>(h.port), "IDLE");
    past_countdown();
    ASSERT_TRUE(seen(h, "msg 0 "));
    h.say("close 0");
    ASSERT_TRUE(h.wait_for("gone 0", 1, 3000));
    usleep(300 * 1000); // the client's receive side notices the end
    change(d, "LOST");
    advance(1000);
    change(d, "AGAIN");
    ASSERT_TRUE(seen(h, "msg 1 ", 1, 30000)) << "greeted again on a new connection";
    EXPECT_NE(h.seen.find("msg 1 ", 0), std::string::npos);
    change(d, "BACK");
    EXPECT_TRUE(seen(h, hex_of("\tBACK\r\n") + "\n"));
}

} // namespace
} // namespace zeb_test
