// The serial driver on pseudo-terminals: format parsing, the line each format leaves on the
// terminal (read back with stty), the install rules, the byte-handler contract, the break
// filter, and the failures a live unit meets: a device missing at start, a device that hangs
// up, writes that never drain and descriptors above 1024.
#include "comm/serial/async.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "support/pty.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

constexpr LPORT PORT = LPORT_COM4; // logical port 3
constexpr const char *PORT_DEVICE = "/dev/ttyXR8";

// What a byte handler saw, in order.
struct Recorder {
    std::mutex m;
    std::vector<std::pair<WORD, int>> calls; // type, byte (-1 when none)
    std::string frame;                       // sent one byte per type 1
    size_t sent = 0;
    bool send_on_tx = true;
    std::atomic<bool> user_data_null{true};

    void add(WORD type, int byte) {
        std::lock_guard<std::mutex> g(m);
        calls.emplace_back(type, byte);
    }
    size_t count(WORD type) {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto &c : calls)
            n += c.first == type;
        return n;
    }
    std::vector<std::pair<WORD, int>> snapshot() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};
Recorder *recorder;

void record_handler(WORD lport, WORD type, void *user_data) {
    if (user_data)
        recorder->user_data_null = false;
    if (type == ASYNC_INT_RX) {
        BYTE b = 0;
        EXPECT_EQ(AsyncReceiveChar(lport, &b), 0);
        recorder->add(type, b);
    } else if (type == ASYNC_INT_TX) {
        recorder->add(type, -1);
        if (!recorder->send_on_tx)
            return;
        int next = -1;
        {
            std::lock_guard<std::mutex> g(recorder->m);
            if (recorder->sent < recorder->frame.size())
                next = static_cast<BYTE>(recorder->frame[recorder->sent++]);
        }
        if (next >= 0)
            AsyncSendChar(lport, static_cast<BYTE>(next));
        else
            AsyncEnableInterrupt(lport, 2, 0);
    } else {
        BYTE b;
        AsyncReceiveChar(lport, &b);
        recorder->add(type, -1);
    }
}

template <typename F> bool eventually(F f, int ms = 2000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

// The words of `stty -F path -a`, so "cstopb" never matches "-cstopb".
std::string stty(const std::string &path) {
    std::string cmd = "stty -F " + path + " -a 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (f && fgets(buf, sizeof(buf), f))
        out += buf;
    if (f)
        pclose(f);
    return out;
}
bool has_word(const std::string &text, const std::string &word) {
    std::string t = text;
    for (char &c : t)
        if (c == ';' || c == '\n')
            c = ' ';
    std::istringstream in(t);
    std::string w;
    while (in >> w)
        if (w == word)
            return true;
    return false;
}

class AsyncTest : public testing::Test {
protected:
    // Left for the process's end: the port task may still be in the handler at teardown.
    Recorder &rec = *new Recorder;
    PtyPair pty;
    std::string root;

    void SetUp() override {
        root = start_runtime();
        recorder = &rec;
        serial_tx_delay = 0;
    }
    // The driver started with the port's device linked to a fresh pty.
    void start_with_pty() {
        ASSERT_TRUE(pty.open_at(root, PORT_DEVICE));
        output_of([] { comm_async_init(); });
    }
};

TEST(AsyncFormat, ParsesFieldsAndDefaults) {
    struct Case {
        const char *text;
        int count;
        DWORD baud;
        WORD data;
        WORD parity;
        WORD stop;
    } cases[] = {
        {"", 0, 9600, 7, 'e', 2},
        {"9600", 1, 9600, 7, 'e', 2},
        {"38400/8/N/1", 4, 38400, 8, 'n', 1},
        {"19200/8/even/1", 4, 19200, 8, 'e', 1},
        {"19200/8/ex/1", 3, 19200, 8, 'e', 2},
        {"9600/8/n", 3, 9600, 8, 'n', 2},
        {"4800/7/odd/2", 4, 4800, 7, 'o', 2},
    };
    for (const Case &c : cases) {
        DWORD baud;
        WORD data, parity, stop;
        EXPECT_EQ(get_comm_format_defaults(c.text, &baud, &data, &parity, &stop), c.count)
            << c.text;
        EXPECT_EQ(baud, c.baud) << c.text;
        EXPECT_EQ(data, c.data) << c.text;
        EXPECT_EQ(parity, c.parity) << c.text;
        EXPECT_EQ(stop, c.stop) << c.text;
    }
    // Null outputs are allowed; an absurd rate never wraps round to a valid one.
    EXPECT_EQ(get_comm_format("38400/8/n/1", nullptr, nullptr, nullptr, nullptr), 4);
    DWORD baud;
    get_comm_format("99999999999999/8/n/1", &baud, nullptr, nullptr, nullptr);
    EXPECT_EQ(baud, 0xFFFFFFFFu);
}

TEST(AsyncLine, LineSettingOfEachFormat) {
    start_runtime();
    struct termios old = {};
    old.c_cflag = CS8 | CSTOPB | PARENB | PARODD;
    old.c_iflag = IXON | ICRNL;
    old.c_lflag = ICANON | ECHO | ISIG;
    old.c_oflag = OPOST;
    struct Case {
        WORD data, parity, stop;
        BOOL brk;
        tcflag_t cflag; // CSIZE, PARENB, PARODD, CSTOPB
        tcflag_t iflag;
        const char *log;
    } cases[] = {
        {8, 'n', 1, FALSE, CS8, 0, nullptr},
        {7, 'e', 2, FALSE, CS7 | PARENB | CSTOPB, INPCK, nullptr},
        {7, 'e', 2, TRUE, CS7 | PARENB | CSTOPB, IGNPAR | PARMRK, nullptr},
        {8, 'o', 1, FALSE, CS8 | PARENB | PARODD, INPCK, nullptr},
        // Refused fields keep the old value and leave the receiver on.
        {9, 'n', 1, FALSE, CS8, 0, "Unsupported data size "},
        {8, 'x', 1, FALSE, CS8 | PARENB | PARODD, INPCK, "Do not support parity "},
        {8, 'n', 3, FALSE, CS8 | CSTOPB, 0, "Do not support stopbit "},
    };
    for (const Case &c : cases) {
        struct termios t;
        std::string out =
            output_of([&] { comasync_line_build(&old, c.data, c.parity, c.stop, c.brk, &t); });
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.cflag) << c.data << c.parity;
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag, c.iflag) << c.data << c.parity;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        if (c.log) {
            EXPECT_NE(out.find(c.log), std::string::npos) << out;
        }
    }
}

TEST_F(AsyncTest, InstallSetsTheWholeLine) {
    start_with_pty();
    struct Case {
        const char *format;
        WORD option;
        std::vector<std::string> words;
    } cases[] = {
        // A pty forces cs8 and no parity; the framing bits it does keep are checked here
        // and the whole setting by LineSettingOfEachFormat.
        {"38400/8/n/1", 0, {"cs8", "-parenb", "-cstopb", "-icanon", "clocal", "cread", "-echo"}},
        {"9600/7/e/2", 0, {"cstopb", "inpck", "-ignpar", "-parmrk"}},
        {"9600/7/e/2", ASYNC_INSTALL_OPTION_BRK, {"ignpar", "parmrk", "-inpck"}},
        {"4800/8/o/1", 0, {"-cstopb", "inpck"}},
    };
    for (const Case &c : cases) {
        std::string out = output_of([&] {
            EXPECT_TRUE(AsyncInstallEx2(PORT, PS_STD, c.format, record_handler, nullptr, c.option));
        });
        std::string s = stty(pty.slave_path);
        for (const std::string &w : c.words)
            EXPECT_TRUE(has_word(s, w)) << c.format << " lacks " << w << "\n" << s;
        EXPECT_NE(s.find("min = 1; time = 0"), std::string::npos) << s;
        EXPECT_TRUE(AsyncUninstall(PORT));
    }
    std::string out =
        output_of([] { AsyncInstall(PORT, PS_STD, "38400/8/n/1", record_handler, nullptr); });
    EXPECT_NE(out.find("Async_install: lport 3 baud 38400 data 8 par n stop 1 "), std::string::npos)
        << out;
    EXPECT_NE(stty(pty.slave_path).find("speed 38400 baud"), std::string::npos);
    EXPECT_STREQ(comm_async_format[PORT], "38400/8/n/1");
    output_of([] { AsyncPortFormat(PORT, "57600/8/n/1"); });
    EXPECT_NE(stty(pty.slave_path).find("speed 57600 baud"), std::string::npos);
}

TEST_F(AsyncTest, RefusedFieldsKeepAWorkingLine) {
    start_with_pty();
    output_of([] { AsyncInstall(PORT, PS_STD, "38400/8/n/1", record_handler, nullptr); });
    // A refused data size keeps the old size and the receiver on.
    std::string out = output_of(
        [] { EXPECT_TRUE(AsyncInstall(PORT, PS_STD, "9600/9/n/1", record_handler, nullptr)); });
    EXPECT_NE(out.find("Unsupported data size "), std::string::npos);
    std::string s = stty(pty.slave_path);
    EXPECT_TRUE(has_word(s, "cs8")) << s;
    EXPECT_TRUE(has_word(s, "cread")) << s;
    EXPECT_NE(s.find("speed 9600 baud"), std::string::npos) << s;
    // Rate 0 would hang the line up: refused, flagged, everything left as it was.
    out = output_of([] { AsyncPortFormat(PORT, "0/7/e/2"); });
    EXPECT_NE(out.find("BAUD RATE INVALID FOR PORT !"), std::string::npos) << out;
    EXPECT_TRUE(comm_async_port_error[PORT] & LPORTERR_BAUD);
    s = stty(pty.slave_path);
    EXPECT_NE(s.find("speed 9600 baud"), std::string::npos) << s;
    EXPECT_TRUE(has_word(s, "cs8")) << s;
    EXPECT_TRUE(has_word(s, "-parenb")) << s;
    // A good rate clears the flag; uninstall clears the byte.
    output_of([] { AsyncPortFormat(PORT, "19200/8/n/1"); });
    EXPECT_FALSE(comm_async_port_error[PORT] & LPORTERR_BAUD);
    comm_async_port_error[PORT] = LPORTERR_BAUD;
    output_of([] { AsyncPortFormat(PORT, "31250/8/n/1"); }); // a rate without a speed code
    EXPECT_FALSE(comm_async_port_error[PORT] & LPORTERR_BAUD);
    comm_async_port_error[PORT] = LPORTERR_BAUD;
    AsyncUninstall(PORT);
    EXPECT_EQ(comm_async_port_error[PORT], 0);
}

// A port installed again with the format it had (a bus deleted and made again) on a device
// that keeps its own framing: the rate is set, no rate fault is raised, and the framing the
// device did not take is told once for the port.
TEST_F(AsyncTest, APortInstalledAgainOnADeviceWithItsOwnFramingKeepsItsRate) {
    start_with_pty();
    std::string out;
    for (int round = 0; round < 3; round++) {
        out += output_of([] {
            EXPECT_TRUE(AsyncInstall(PORT, PS_STD, "19200/8/e/1", record_handler, nullptr));
        });
        EXPECT_FALSE(comm_async_port_error[PORT] & LPORTERR_BAUD) << round << out;
        EXPECT_NE(stty(pty.slave_path).find("speed 19200 baud"), std::string::npos) << round;
        EXPECT_TRUE(AsyncUninstall(PORT));
    }
    EXPECT_EQ(out.find("BAUD RATE INVALID"), std::string::npos) << out;
    EXPECT_EQ(out.find("Fail to set"), std::string::npos) << out;
    size_t told = 0;
    for (size_t at = out.find("keeps its own data size or parity"); at != std::string::npos;
         at = out.find("keeps its own data size or parity", at + 1))
        told++;
    EXPECT_EQ(told, 1u) << out;
}

TEST_F(AsyncTest, FormatChangeKeepsHandlerAndEnableBits) {
    start_with_pty();
    output_of([] { AsyncInstall(PORT, PS_STD, "9600/8/n/1", record_handler, nullptr); });
    AsyncEnableInterrupt(PORT, 1, 1);
    std::string out = output_of([] { AsyncPortFormat(PORT, "38400/8/n/1"); });
    EXPECT_NE(out.find("AsyncPortFormat lport 3 baud 38400 data 8 par n stop 1 "),
              std::string::npos)
        << out;
    EXPECT_NE(stty(pty.slave_path).find("speed 38400 baud"), std::string::npos);
    EXPECT_EQ(async_port_ctrl[PORT].intpt_hdlr.load(), record_handler);
    ASSERT_TRUE(pty.write("Z"));
    ASSERT_TRUE(eventually([&] { return rec.count(ASYNC_INT_RX) == 1; }));
    // Port 4's device does not exist: nothing to reformat.
    error_report_level = ERR_INFO;
    out = output_of([] { AsyncPortFormat(4, "9600/8/n/1"); });
    EXPECT_NE(out.find("Port not yet installed: not reformatted "), std::string::npos) << out;
}

TEST_F(AsyncTest, InstallRules) {
    PtyPair uip;
    ASSERT_TRUE(uip.open_at(root, "/dev/ttyXR14"));
    start_with_pty();
    struct Case {
        std::function<BOOL()> call;
        BOOL result;
        std::vector<std::string> texts;
    } cases[] = {
        {[] { return AsyncInstall(0, PS_STD, "", record_handler, nullptr); },
         FALSE,
         {"Attempt to overrwrite UIP port"}},
        {[] { return AsyncInstall(12, PS_STD, "", record_handler, nullptr); },
         FALSE,
         {"Attempt to overrwrite ACO port"}},
        {[] { return AsyncInstallEx(0, PS_STD, "", nullptr); },
         FALSE,
         {"Attempt to overrwrite UIP port"}},
        {[] { return AsyncInstall(21, PS_STD, "", record_handler, nullptr); },
         FALSE,
         {"lport=21 ", "Port out of range - hardware not set up"}},
        {[] { return AsyncInstallUIP(0, PS_STD, "", record_handler, nullptr); }, TRUE, {}},
        {[] { return AsyncInstallUIP(0, PS_STD, "", record_handler, nullptr); },
         FALSE,
         {"Attempt to re-open UIP port"}},
        {[] { return AsyncUninstall(0); }, TRUE, {}},
        {[] { return AsyncUninstall(0); }, FALSE, {"Attempt to re-close UIP port"}},
        {[] { return AsyncUninstall(12); }, FALSE, {"Attempt to re-close ACO port"}},
    };
    int i = 0;
    for (Case &c : cases) {
        BOOL result = FALSE;
        std::string out = output_of([&] { result = c.call(); });
        EXPECT_EQ(result, c.result) << "case " << i;
        for (const std::string &t : c.texts)
            EXPECT_NE(out.find(t), std::string::npos) << "case " << i << ": " << out;
        i++;
    }
    // Uninstall and install again reuse the port's task.
    output_of([] { AsyncInstall(PORT, PS_STD, "", record_handler, nullptr); });
    WORD tasks = comasync_port_task_count();
    AsyncUninstall(PORT);
    output_of([] { AsyncInstall(PORT, PS_STD, "9600/8/n/1", record_handler, nullptr); });
    EXPECT_EQ(comasync_port_task_count(), tasks);
}

// A device missing at start is warned of once and start goes on; an install with a byte handler
// needs its device, and takes it once it is there. A port installed for a reader that waits for
// its device while the device is missing (an adapter not plugged in yet), in block mode or with a
// byte handler called for each byte, is installed all the same, quietly (the device set-up names
// what waits for it), and its port task opens the device when it appears, with the port's line
// and its enable bits: bytes flow both ways without a second install, and a handler that began
// to send while the device was missing is called to go on once it is there.
TEST_F(AsyncTest, MissingDeviceWarnsOnceAndOpensWhenItAppears) {
    std::string out = output_of([] { comm_async_init(); });
    std::string path = root + PORT_DEVICE;
    std::string text = "Can not open serial port " + path;
    size_t first = out.find(text);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(text, first + 1), std::string::npos) << out; // once, and start went on
    out = output_of([] { EXPECT_FALSE(AsyncInstall(PORT, PS_STD, "", record_handler, nullptr)); });
    EXPECT_NE(out.find(text), std::string::npos);
    ASSERT_TRUE(pty.open_at(root, PORT_DEVICE));
    output_of(
        [] { EXPECT_TRUE(AsyncInstall(PORT, PS_STD, "9600/8/n/1", record_handler, nullptr)); });
    AsyncEnableInterrupt(PORT, 1, 1);
    ASSERT_TRUE(pty.write("k"));
    EXPECT_TRUE(eventually([&] { return rec.count(ASYNC_INT_RX) == 1; }));

    const struct {
        const char *name;
        LPORT port;
        const char *device;
        SERIAL_INTPT_HDLR handler;
        bool interrupt_mode;
    } installs[] = {
        {"byte handler", LPORT_COM5, "/dev/ttyXR7", record_handler, false},
        {"block mode", LPORT_COM6, "/dev/ttyXR6", nullptr, false},
        {"interrupt mode", LPORT_COM7, "/dev/ttyXR5", record_handler, true},
    };
    for (const auto &c : installs) {
        SCOPED_TRACE(c.name);
        size_t received = rec.count(ASYNC_INT_RX);
        out = output_of([&] {
            EXPECT_TRUE(c.interrupt_mode
                            ? AsyncInstallWaiting(c.port, PS_STD, "4800/8/n/1", c.handler, nullptr)
                            : AsyncInstallExWaiting(c.port, PS_STD, "4800/8/n/1", c.handler));
        });
        EXPECT_EQ(out.find("Can not open serial port"), std::string::npos) << out;
        EXPECT_EQ(out.find("BAUD RATE INVALID"), std::string::npos) << out;
        EXPECT_TRUE(async_port_ctrl[c.port].installed);
        // With nothing to send the handler's first transmit-ready turns transmit off again.
        AsyncEnableInterrupt(c.port, 3, c.interrupt_mode ? 3 : 1);
        size_t tx_calls = rec.count(ASYNC_INT_TX);
        PtyPair device;
        ASSERT_TRUE(device.open_at(root, c.device));
        ASSERT_TRUE(eventually([&] { return port_fd[c.port].load() >= 0; }, 5000));
        EXPECT_TRUE(has_word(stty(device.link), "4800")) << stty(device.link);
        if (c.interrupt_mode) {
            EXPECT_TRUE(eventually([&] { return rec.count(ASYNC_INT_TX) > tx_calls; }))
                << "no transmit-ready once the device came";
        }
        ASSERT_TRUE(device.write("k"));
        if (c.handler) {
            EXPECT_TRUE(eventually([&] { return rec.count(ASYNC_INT_RX) == received + 1; }));
        } else {
            BYTE got[4] = {};
            WORD length = sizeof got;
            EXPECT_EQ(AsyncReceiveBuffer(c.port, got, &length, 2000, nullptr), COMERR_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(got), length), "k");
        }
        ASSERT_TRUE(AsyncSendChar2(c.port, reinterpret_cast<const BYTE *>("w"), 1));
        EXPECT_EQ(device.read(1), "w");
    }
}

TEST_F(AsyncTest, SerialDisabledOpensNothing) {
    serial_enable = FALSE;
    ASSERT_TRUE(pty.open_at(root, PORT_DEVICE));
    std::string out = output_of([] { comm_async_init(); });
    EXPECT_EQ(out.find("Can not open serial port"), std::string::npos);
    EXPECT_LT(port_fd[PORT].load(), 0);
    EXPECT_FALSE(AsyncInstall(PORT, PS_STD, "", record_handler, nullptr));
    EXPECT_FALSE(AsyncInstallEx(PORT, PS_STD, "", nullptr));
    EXPECT_LT(port_fd[PORT].load(), 0);
    serial_enable = TRUE;
}

TEST_F(AsyncTest, ByteHandlerContract) {
    start_with_pty();
    output_of([] { AsyncInstall(PORT, PS_STD, "38400/8/n/1", record_handler, nullptr); });
    // Receive is off after install: the bytes are reported as type 3 and thrown away.
    ASSERT_TRUE(pty.write("xyz"));
    ASSERT_TRUE(eventually([&] { return rec.count(ASYNC_INT_RXERROR) >= 1; }));
    EXPECT_EQ(rec.count(ASYNC_INT_RX), 0u);
    AsyncEnableInterrupt(PORT, 1, 1);
    ASSERT_TRUE(pty.write(std::string("A\xFF\x00"
                                      "B",
                                      4)));
    ASSERT_TRUE(eventually([&] { return rec.count(ASYNC_INT_RX) == 4; }));
    std::vector<int> got;
    for (auto &c : rec.snapshot())
        if (c.first == ASYNC_INT_RX)
            got.push_back(c.second);
    EXPECT_EQ(got, (std::vector<int>{'A', 0xFF, 0x00, 'B'}));
    // A 22-byte frame sent one byte per transmit-ready call arrives whole and in order.
    std::string frame = "0123456789abcdefghijkl";
    {
        std::lock_guard<std::mutex> g(rec.m);
        rec.frame = frame;
    }
    AsyncEnableInterrupt(PORT, 2, 2);
    EXPECT_EQ(pty.read(frame.size()), frame);
    ASSERT_TRUE(eventually([&] { return (comasync_enable_bits(PORT) & ASYNC_ENABLE_TX) == 0; }));
    EXPECT_TRUE(rec.user_data_null);
}

TEST_F(AsyncTest, FullTransmitBufferIsWrittenAndNothingIsLost) {
    start_with_pty();
    rec.send_on_tx = false;
    output_of([] { AsyncInstall(PORT, PS_STD, "38400/8/n/1", record_handler, nullptr); });
    async_port_ctrl[PORT].vcomm_tx_buffer_length = 22;
    std::string bytes = "abcdefghijklmnopqrstuvwxyz0123";
    for (char c : bytes)
        AsyncSendChar(PORT, static_cast<BYTE>(c));
    EXPECT_EQ(pty.read(22, 300), bytes.substr(0, 22)); // the full buffer left as one block
    AsyncEnableInterrupt(PORT, 2, 0);
    EXPECT_EQ(pty.read(8), bytes.substr(22));
}

TEST_F(AsyncTest, TransmitEnabledTwiceStopsOnOneDisable) {
    start_with_pty();
    rec.send_on_tx = false;
    output_of([] { AsyncInstall(PORT, PS_STD, "38400/8/n/1", record_handler, nullptr); });
    AsyncEnableInterrupt(PORT, 2, 2);
    AsyncEnableInterrupt(PORT, 2, 2);
    ASSERT_TRUE(eventually([&] { return rec.count(ASYNC_INT_TX) >= 3; }));
    AsyncEnableInterrupt(PORT, 2, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t after = rec.count(ASYNC_INT_TX);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rec.count(ASYNC_INT_TX), after);
}

TEST_F(AsyncTest, BreakFilter) {
    output_of([] { comm_async_init(); });
    async_port_ctrl[PORT].allow_break_char = TRUE;
    async_port_ctrl[PORT].intpt_hdlr = record_handler;
    std::vector<std::pair<WORD, int>> got;
    for (BYTE b : {0x41, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x42}) {
        WORD type = comasync_break_filter(PORT, b);
        if (type == 0)
            continue;
        BYTE byte = 0;
        EXPECT_EQ(AsyncReceiveChar(PORT, &byte), 0);
        got.emplace_back(type, type == ASYNC_INT_RX ? byte : -1);
    }
    EXPECT_EQ(got, (std::vector<std::pair<WORD, int>>{{2, 0x41}, {2, 0xFF}, {3, -1}, {2, 0x42}}));
    EXPECT_EQ(AsyncGetPortStatus(PORT, PSR_ERROR), PSB_BREAK);
    EXPECT_EQ(AsyncGetPortStatus(PORT, PSR_ERROR), 0);
    EXPECT_EQ(AsyncGetPortStatus(PORT, 0), 0);
    // Without break detection no break is ever reported.
    comasync_break_filter(PORT, 0xFF);
    comasync_break_filter(PORT, 0x00);
    comasync_break_filter(PORT, 0x00);
    async_port_ctrl[PORT].allow_break_char = FALSE;
    EXPECT_EQ(AsyncGetPortStatus(PORT, PSR_ERROR), 0);
    EXPECT_EQ(AsyncGetPortStatus(21, PSR_ERROR), 0);
}

// CPU time this process has used, in seconds.
double cpu_seconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(AsyncTest, HangUpIsReportedOnceAndThePortRecovers) {
    start_with_pty();
    output_of([] { AsyncInstall(PORT, PS_STD, "9600/8/n/1", record_handler, nullptr); });
    AsyncEnableInterrupt(PORT, 1, 1);
    std::string out = output_of([&] {
        // The far end goes away and its device path with it (a recycled pty number must
        // not be taken for the old device).
        pty.close_master();
        std::filesystem::remove(pty.link);
        double before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(cpu_seconds() - before, 0.1); // under 5% of a core
    });
    size_t first = out.find("Serial port hung up");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("Serial port hung up", first + 1), std::string::npos) << out;
    // A new device at the same path and a new install: bytes flow again.
    PtyPair again;
    ASSERT_TRUE(again.open_at(root, PORT_DEVICE));
    output_of(
        [] { EXPECT_TRUE(AsyncInstall(PORT, PS_STD, "9600/8/n/1", record_handler, nullptr)); });
    AsyncEnableInterrupt(PORT, 1, 1);
    ASSERT_TRUE(again.write("q"));
    EXPECT_TRUE(eventually([&] { return rec.count(ASYNC_INT_RX) >= 1; }));
    AsyncSendChar(PORT, 'w');
    EXPECT_EQ(again.read(1), "w");
}

TEST_F(AsyncTest, WritesThatNeverDrainAreBoundedAndReportedOnce) {
    start_with_pty();
    output_of([] { AsyncInstall(PORT, PS_STD, "38400/8/n/1", record_handler, nullptr); });
    comasync_write_limit_ms = 100;
    std::vector<BYTE> big(60000, 'x'); // more than the terminal holds; nobody reads the master
    BOOL first = TRUE, second = TRUE;
    auto start = std::chrono::steady_clock::now();
    std::string out = output_of([&] {
        first = AsyncSendChar2(PORT, big.data(), static_cast<WORD>(big.size()));
        second = AsyncSendChar2(PORT, big.data(), static_cast<WORD>(big.size()));
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    size_t at = out.find("Serial port write failed");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("Serial port write failed", at + 1), std::string::npos);
}

TEST_F(AsyncTest, PortsWorkAboveDescriptor1024) {
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max < 2048)
        GTEST_SKIP() << "descriptor limit too low";
    lim.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    std::vector<int> held;
    for (int i = 0; i < 1100; i++)
        held.push_back(open("/dev/null", O_RDONLY));
    ASSERT_GE(held.back(), 1024);
    start_with_pty();
    output_of([] { AsyncInstall(PORT, PS_STD, "38400/8/n/1", record_handler, nullptr); });
    ASSERT_GE(port_fd[PORT].load(), 1024);
    AsyncEnableInterrupt(PORT, 1, 1);
    ASSERT_TRUE(pty.write("ab"));
    EXPECT_TRUE(eventually([&] { return rec.count(ASYNC_INT_RX) == 2; }));
    {
        std::lock_guard<std::mutex> g(rec.m);
        rec.frame = "ok";
    }
    AsyncEnableInterrupt(PORT, 2, 2);
    EXPECT_EQ(pty.read(2), "ok");
    for (int fd : held)
        close(fd);
}

// The port task's next wait on the port's device, with something done to the port just before
// it and just after it; every other call of poll in this executable goes straight through.
struct PollInterleave {
    std::atomic<bool> armed{false};
    std::atomic<bool> fired{false};
    std::function<void()> before, after;
};
PollInterleave interleave;

// The port is closed under its task and opened again before the task looks at what its wait
// saw, the new descriptor under the old number: the task's descriptor failing (gone, or for a
// moment another file's, which the kernel hung up) is no hang-up of the port's device. Nothing
// is reported, and the port reads on.
TEST_F(AsyncTest, APortOpenedAgainUnderItsTaskIsNoHangUp) {
    struct Case {
        const char *name;
        bool number_taken; // another file holds the number while the task waits on it
    } cases[] = {{"descriptor closed", false}, {"number taken by a hung-up pipe", true}};
    start_with_pty();
    output_of([] { AsyncInstall(PORT, PS_STD, "9600/8/n/1", record_handler, nullptr); });
    AsyncEnableInterrupt(PORT, 1, 1);
    auto received = [&](int byte) {
        auto calls = rec.snapshot();
        return std::count(calls.begin(), calls.end(), std::pair<WORD, int>{ASYNC_INT_RX, byte});
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int polled = port_fd[PORT];
        int taken = -1, reopened = -1;
        interleave.before = [&] {
            serial_port_close(PORT);
            int ends[2];
            if (c.number_taken && pipe(ends) == 0) {
                taken = ends[0];
                close(ends[1]); // the read end now polls as hung up
            }
        };
        interleave.after = [&] {
            if (taken >= 0)
                close(taken);
            reopened = serial_port_open(PORT);
        };
        interleave.fired = false;
        std::string out = output_of([&] {
            // Free numbers below the port's are held, so that the kernel hands the port's
            // number out next once the port closes.
            std::vector<int> held;
            for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
                held.push_back(fd);
                if (fd > polled)
                    break;
            }
            interleave.armed = true;
            // Wakes the task from the wait it is in, so that its next one comes at once.
            ASSERT_TRUE(pty.write("a"));
            EXPECT_TRUE(eventually([&] { return interleave.fired.load(); }))
                << "the port task never waited on its device through this executable's poll";
            interleave.armed = false;
            ASSERT_TRUE(pty.write("b"));
            EXPECT_TRUE(eventually([&] { return received('b') == 1; }));
            for (int fd : held)
                close(fd);
        });
        if (c.number_taken) {
            EXPECT_EQ(taken, polled);
        }
        EXPECT_EQ(reopened, polled);
        EXPECT_EQ(port_fd[PORT].load(), polled);
        EXPECT_EQ(out.find("hung up"), std::string::npos) << out;
        std::lock_guard<std::mutex> g(rec.m);
        rec.calls.clear();
    }
}

} // namespace

// The system's header marks the array write-only; the port task's comes filled in.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
extern "C" int poll(struct pollfd *fds, nfds_t nfds, int timeout) {
    // The port task waits on its device and its transmit-ready counter together.
    bool hit = interleave.armed.load() && nfds == 2 && fds[0].events == POLLIN && fds[0].fd >= 0 &&
               fds[0].fd == port_fd[PORT].load() && interleave.armed.exchange(false);
    if (hit)
        interleave.before();
    struct timespec limit = {timeout / 1000, (timeout % 1000) * 1000000L};
    int n = ppoll(fds, nfds, timeout < 0 ? nullptr : &limit, nullptr);
    if (hit) {
        int err = errno;
        interleave.after();
        interleave.fired = true;
        errno = err;
    }
    return n;
}
