// TSL displays on serial lines, driven end to end on pseudo-terminals: displays set up through
// the device ports, evaluated by the tally engine, their frames read at the far end of logical
// port 3 ("COM04", "/dev/ttyXR8"); the line settings, refusals, direct text, the paced
// transmitter and the ports' own transmit buffers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/task.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/pty.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/serial_line.h"
#include "writers/tsl/tslser.h"

using namespace zeb_test;

namespace {

constexpr LPORT PORT = 3; // "COM04"
const char *const PORT_DEVICE = "/dev/ttyXR8";

struct Driver {
    const char *label;
    WORD model;
    SDTYPE type;
    const TSL_DRIVER *driver;
};
const Driver TSL31 = {"koq_tsl", RM_TSLHDLR, SD_KOQ_TSL, &koq_tsl_driver};
const Driver TSLA = {"koq_tsla", RM_KOQ_TSLA, SD_KOQ_TSLA, &koqtsla_driver};

// Polls cond every 5 ms for up to ms milliseconds.
template <class F> bool eventually(F cond, int ms = 2000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond())
            return true;
        usleep(5000);
    }
    return cond();
}

std::string hex(const std::string &bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

class TslSerial : public SdvEnv {
protected:
    PtyPair pty;
    std::string root;

    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        // The executive's task table is made before the environment starts its tasks (the
        // router's take tasks): made again later, it would be taken from under them.
        start_runtime();
        exec_init2();
        // The start-up events the router's tasks wait on; the configuration counts as loaded.
        ASSERT_TRUE(cfg_init());
        SdvEnv::SetUp();
        cfg_setup_wait_end(0); // the unit is active
        cfg_setup_wait_end(1); // and its configuration loaded
        root = start_runtime();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ExpInit();
        exp_text_keywords_register();
        queueSDV_init();
        ASSERT_TRUE(SDRwait_init());
        exec_task_thread_execute();
        comm_comled_models_register(comm_led_no, nullptr, comm_async_port_error);
        comled_state_init(); // the table alone: no monitor task
        tally_queue_logic_enable = TRUE;
        ASSERT_TRUE(pty.open_at(root, PORT_DEVICE));
        ASSERT_TRUE(tsl_init());
        ASSERT_TRUE(koqtsla_init());
        tslser_bind();
        // Every reading of the tick moves it on: countdowns and windows pass without sleeping.
        use_moving_clock();
    }

    // A display of the driver on physical port 3 with TSL address id and a plain text.
    SDVIDX display(const Driver &d, const char *name, WORD id, const char *text,
                   PPORT pport = PORT) {
        char address[16];
        snprintf(address, sizeof address, "T%X%03d", pport, id);
        SDVIDX index = make_device(name, address, d.type, pport);
        statdev_lockw rec(index);
        rec->id = id;
        rec->model = d.model;
        rec->port_idx = 0xFFFF;
        rec->statdev_index = index;
        snprintf(rec->text[0], sizeof rec->text[0], "%s", text);
        return index;
    }

    BOOL setup(const Driver &d, SDVIDX index, PPORT pport = PORT) {
        return comm_device_setup(0, pport, 0, 0, 0, 0, d.model, 0xFFFF, "", index, FALSE);
    }

    // Whether the port's task has ended: task_no is written under the port lock.
    static bool port_ended(const Driver &d, WORD port = PORT) {
        tslser_port_lock(*d.driver, port);
        bool ended = d.driver->ports[port].task_no == NULL_TASK;
        tslser_port_unlock(*d.driver, port);
        return ended;
    }

    // Lets the port's task start at once instead of after its 10 s countdown.
    static void start_now(const Driver &d, WORD port = PORT) {
        TSL_PORT &p = d.driver->ports[port];
        EnterCriticalSection(&p.cs_startup);
        p.startup_time = 0;
        LeaveCriticalSection(&p.cs_startup);
    }

    // Frames read at the far end until one of each wanted header (address byte) has come; a
    // frame starts at a byte of 0x80 or more, which no text byte is.
    std::vector<std::string> frames_until(const PtyPair &end, size_t length,
                                          std::vector<BYTE> headers, int timeout_ms = 5000) {
        std::vector<std::string> frames;
        std::string pending;
        bool wanted = !headers.empty();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!(wanted && headers.empty()) && std::chrono::steady_clock::now() < deadline) {
            pending += end.read(length, 100);
            for (;;) {
                size_t at = 0;
                while (at < pending.size() && static_cast<BYTE>(pending[at]) < 0x80)
                    at++;
                pending.erase(0, at);
                if (pending.size() < length)
                    break;
                std::string frame = pending.substr(0, length);
                pending.erase(0, length);
                frames.push_back(frame);
                std::erase(headers, static_cast<BYTE>(frame[0]));
            }
        }
        EXPECT_TRUE(headers.empty()) << "frames: " << frames.size();
        return frames;
    }

    // The frames that came of the displays' evaluated texts, one per display wanted.
    std::vector<std::string> texts_until(const PtyPair &end, size_t length,
                                         std::vector<std::string> wanted, int timeout_ms = 5000) {
        std::vector<std::string> found;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!wanted.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const std::string &f : frames_until(end, length, {}, 100)) {
                auto it = std::find(wanted.begin(), wanted.end(), f.substr(0, 7));
                if (it != wanted.end()) {
                    found.push_back(f);
                    wanted.erase(it);
                }
            }
        }
        EXPECT_TRUE(wanted.empty()) << wanted.size() << " not seen";
        return found;
    }

    static std::string stty_of(const std::string &path) {
        std::string command = "stty -a -F " + path;
        std::unique_ptr<FILE, int (*)(FILE *)> p(popen(command.c_str(), "r"), pclose);
        std::string text;
        char buf[256];
        while (p && fgets(buf, sizeof buf, p.get()))
            text += buf;
        return text;
    }

    static std::string variable(const char *name) {
        char value[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
        return value;
    }
};

// Two displays of one serial port share its task and its line; the far end reads one frame per
// display in the driver's layout, at the protocol's line settings, and what it writes back
// changes nothing.
TEST_F(TslSerial, DisplaysOfAPortShareItsTaskAndLine) {
    struct Case {
        Driver driver;
        const char *version; // "TslVer_COM04", null: not set
        size_t length;
    };
    const Case cases[] = {{TSL31, nullptr, 18}, {TSLA, "4.0", 22}, {TSLA, "3.1", 18}};
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.driver.label) + " " + (c.version ? c.version : "-"));
        std::string n1 = "COM04::CAM" + std::to_string(++round);
        std::string n2 = "COM04::CAM" + std::to_string(++round);
        SDVIDX d1 = display(c.driver, n1.c_str(), 1, "CAM 1");
        SDVIDX d2 = display(c.driver, n2.c_str(), 2, "CAM 2");
        if (c.version)
            set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "TslVer_COM04", c.version);
        ASSERT_TRUE(setup(c.driver, d1));
        ASSERT_TRUE(setup(c.driver, d2));
        TSL_PORT &p = c.driver.driver->ports[PORT];
        EXPECT_NE(p.task_no, NULL_TASK);
        EXPECT_EQ(statdev_info_get(d1, 2, nullptr), PORT);
        EXPECT_EQ(statdev_info_get(d2, 2, nullptr), PORT);
        EXPECT_STREQ(p.port_format, "38400/8/e/1");
        start_now(c.driver);
        // The tally engine asks for both; their texts go out on the one line.
        statdev_evaluation_request2(d1);
        statdev_evaluation_request2(d2);
        const std::string cam1 = std::string("\x81\x30") + "CAM 1";
        const std::string cam2 = std::string("\x82\x30") + "CAM 2";
        texts_until(pty, c.length, {cam1, cam2});
        // Bytes from the far end are read and thrown away: the refresh goes on as before.
        ASSERT_TRUE(pty.write(std::string("\x81\x30garbage\xff", 10)));
        for (const std::string &f : texts_until(pty, c.length, {cam1, cam2})) {
            EXPECT_EQ(f.size(), c.length) << hex(f);
            EXPECT_EQ(f.substr(7), std::string(c.length - 7 - (c.length == 22 ? 4 : 0), ' ') +
                                       f.substr(c.length == 22 ? 18 : c.length))
                << hex(f);
        }
        std::string line = stty_of(pty.slave_path);
        // A pty keeps no parity bit: its even-parity check and the other framing bits show.
        for (const char *word : {"speed 38400 baud", " cs8", " -parodd", " -cstopb", " inpck"})
            EXPECT_NE(line.find(word), std::string::npos) << word << " in " << line;

        // Removing both displays ends the port: its line format is cleared for the next.
        EXPECT_TRUE(comm_device_remove(NULL_SDVIDX, d1, PORT, c.driver.model));
        EXPECT_TRUE(comm_device_remove(NULL_SDVIDX, d2, PORT, c.driver.model));
        ASSERT_TRUE(eventually([&] { return port_ended(c.driver); }, 5000));
        EXPECT_STREQ(p.port_format, "");
        EXPECT_EQ(p.txbuf_index, TSL_SERIAL_NO_TXBUF);
        pty.read(4096, 100); // what was still on its way
    }
}

// A port with a format of its own uses it, whatever the record says, and publishes it.
TEST_F(TslSerial, APortsOwnFormatWins) {
    comm_variable_hdlr(SV_COMM_FORMAT, "3,9600/8/n/1");
    SDVIDX d1 = display(TSL31, "COM04::CAM1", 1, "CAM 1");
    ASSERT_TRUE(setup(TSL31, d1));
    EXPECT_STREQ(koq_tsl_ctrl[PORT].port_format, "9600/8/n/1");
    EXPECT_EQ(variable("_READVAR_COMM3_FORMAT"), "9600/8/n/1");
    start_now(TSL31);
    frames_until(pty, 18, {0x81});
    std::string line = stty_of(pty.slave_path);
    EXPECT_NE(line.find("speed 9600"), std::string::npos) << line;
    EXPECT_NE(line.find(" -inpck"), std::string::npos) << line; // no parity
}

// Set-ups the driver refuses, and the second line format a port keeps out.
TEST_F(TslSerial, RefusalsAndConflicts) {
    // Another model first on the port.
    SDVIDX a = display(TSLA, "COM04::A", 1, "A");
    ASSERT_TRUE(setup(TSLA, a));
    SDVIDX b = display(TSL31, "COM04::B", 2, "B");
    EXPECT_FALSE(setup(TSL31, b));
    EXPECT_TRUE(said("TSL:Port conflict"));
    EXPECT_NE(statdev_info_get(b, 0, nullptr), DEVICE_SIGNATURE);

    // A physical port the row has no logical port for is refused, not left without a port.
    SDVIDX c = display(TSL31, "DBG::C", 3, "C", 13);
    EXPECT_FALSE(setup(TSL31, c, 13));
    EXPECT_TRUE(said("TSL:Invalid logical port"));
    EXPECT_NE(statdev_info_get(c, 0, nullptr), DEVICE_SIGNATURE);

    // A second format on a port: reported, the display bound at the port's first format.
    SDVIDX d = display(TSLA, "COM04::D", 4, "D");
    comm_variable_hdlr(SV_COMM_FORMAT, "3,9600/8/n/1");
    EXPECT_TRUE(setup(TSLA, d));
    EXPECT_TRUE(said("TSL:KOQ port format conflict: (38400/8/e/1,9600/8/n/1) on port 3 "));
    EXPECT_EQ(statdev_info_get(d, 0, nullptr), TSLA_SIGNATURE);
    EXPECT_STREQ(koqtsla_ctrl[PORT].port_format, "38400/8/e/1");
}

// Direct text reaches the serial drivers through the framework's XD entry: long texts are cut
// to what the buffer holds and go out on the owner's display, "***SSN1"/"***SSN0" switch the
// name display of every device, and a display removed while a direct text is active is blanked.
TEST_F(TslSerial, DirectText) {
    SDVIDX d1 = display(TSL31, "COM04::CAM1", 1, "CAM 1");
    SDVIDX d2 = display(TSL31, "COM04::CAM2", 2, "CAM 2");
    SDVIDX other = display(TSLA, "COM05::X", 7, "X", 4);
    ASSERT_TRUE(setup(TSL31, d1));
    ASSERT_TRUE(setup(TSL31, d2));
    auto direct_text = statdev_type_entries(SD_KOQ_TSL).direct_text;
    ASSERT_NE(direct_text, nullptr);

    direct_text(d1, PORT, "***SSN1");
    for (SDVIDX i : {d1, d2, other})
        EXPECT_TRUE(device(i).flags & 32) << i;
    direct_text(d1, PORT, "***SSN0");
    for (SDVIDX i : {d1, d2, other})
        EXPECT_FALSE(device(i).flags & 32) << i;

    // While the port still counts down nothing is consumed.
    std::string sixty(60, 'x');
    for (int n = 0; n < 60; n++)
        sixty[n] = static_cast<char>('A' + n % 26);
    direct_text(d1, PORT, sixty.c_str());
    TSL_PORT &p = koq_tsl_ctrl[PORT];
    EnterCriticalSection(&p.cs_direct_text);
    EXPECT_EQ(p.direct_text.put, 49);
    EXPECT_EQ(std::string(p.direct_text.text), sixty.substr(0, 49));
    EXPECT_TRUE(p.direct_text.start);
    EXPECT_EQ(p.direct_text.device, d1);
    LeaveCriticalSection(&p.cs_direct_text);

    // The owner's display shows the direct text, the other display nothing of its own.
    start_now(TSL31);
    bool shown = false;
    for (const std::string &f : frames_until(pty, 18, {0x81}))
        shown = shown || sixty.find(f.substr(2, 16)) != std::string::npos;
    EXPECT_TRUE(shown);

    // Removed while a direct text is active: 0x80 + its address, "0", then spaces. Once the
    // port has sent what it had queued, so that no send of the owner's takes its start first.
    // Each list under its own locks: the port task takes the new list while it holds the changed
    // one (a first send leaves it) and the changed one while it holds the new one (a new
    // display's evaluation posts its change), so holding both here could close the circle.
    auto queued = [&] {
        EnterCriticalSection(&p.cs_direct_text);
        EnterCriticalSection(&p.cs_changed_koq);
        bool any = p.changed_koq.start != 0xFFFF;
        LeaveCriticalSection(&p.cs_changed_koq);
        LeaveCriticalSection(&p.cs_direct_text);
        EnterCriticalSection(&p.cs_new_koq);
        any = any || p.new_koq.start != 0xFFFF;
        LeaveCriticalSection(&p.cs_new_koq);
        return any;
    };
    ASSERT_TRUE(eventually([&] { return !queued(); }, 5000));
    tslser_port_lock(koq_tsl_driver, PORT); // after the send of the last one taken
    EnterCriticalSection(&p.cs_direct_text);
    p.direct_text.start = TRUE;
    p.direct_text.device = d1;
    LeaveCriticalSection(&p.cs_direct_text);
    tslser_port_unlock(koq_tsl_driver, PORT);
    EXPECT_TRUE(comm_device_remove(NULL_SDVIDX, d2, PORT, RM_TSLHDLR));
    const std::string blank = std::string("\x82\x30") + std::string(16, ' ');
    bool blanked = false;
    for (int n = 0; n < 20 && !blanked; n++)
        for (const std::string &f : frames_until(pty, 18, {}, 100))
            blanked = blanked || f == blank;
    EXPECT_TRUE(blanked);
}

// The busy test holds while a change waits; a frame the line never takes is reported after
// 1000 ms, given up, and the next frame goes out all the same.
TEST_F(TslSerial, BusyAndTransmitTimeout) {
    comasync_write_limit_ms = 50; // a write that finds no room gives up soon (before any port runs)
    // The clock holds still until the busy test has been read: on the moving clock every
    // reading of another task would bring the port's countdown nearer its end.
    set_tick(moving_clock_ms);
    use_fake_clock();
    SDVIDX d1 = display(TSL31, "COM04::CAM1", 1, "CAM 1");
    ASSERT_TRUE(setup(TSL31, d1));
    EXPECT_FALSE(tsl_msg_busy());
    tsl_msg_change_post(d1);
    EXPECT_TRUE(tsl_msg_busy()); // the port is still counting down
    use_moving_clock();
    start_now(TSL31);
    EXPECT_TRUE(eventually([] { return !tsl_msg_busy(); }, 5000));
    frames_until(pty, 18, {0x81});

    struct Case {
        Driver driver;
        LPORT port;
        const char *device;
        const char *message;
    };
    const Case cases[] = {{TSL31, 5, "/dev/ttyXR6", "TSL:KOQ transmit timeout on COM6"},
                          {TSLA, 6, "/dev/ttyXR5", "TSL:KOQ transmit timeout on COM7"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.driver.label);
        PtyPair end;
        ASSERT_TRUE(end.open_at(root, c.device));
        TSL_PORT &p = c.driver.driver->ports[c.port];
        snprintf(p.port_format, sizeof p.port_format, "38400/8/e/1");
        ASSERT_TRUE(c.driver.driver->port_setup(c.port));
        const char frame[] = "\x85\x30"
                             "ABCDEFGHIJKLMNOP";
        EXPECT_EQ(c.driver.driver->buffer_write(c.port, frame, 18), 18);
        // A byte a transmit-ready pass: bounded for a loaded machine.
        ASSERT_EQ(end.read(18, 20000), std::string(frame, 18));
        // The far end takes nothing more: the next frame stays under way, and the one after
        // waits for it, reports the time-out, gives it up and goes out itself once the line
        // takes output again.
        // The room a stopped line still has is filled too: a frame that fitted there would go
        // out, and nothing would time out.
        ASSERT_TRUE(line_stall(end));
        ASSERT_TRUE(line_fill(end));
        const char second[] = "\x86\x30"
                              "QRSTUVWXYZABCDEF";
        EXPECT_EQ(c.driver.driver->buffer_write(c.port, second, 18), 18);
        EXPECT_EQ(c.driver.driver->buffer_write(c.port, frame, 18), 18);
        std::string seen;
        EXPECT_TRUE(eventually(
            [&] {
                seen += out();
                capture();
                return seen.find(c.message) != std::string::npos;
            },
            20000))
            << seen;
        ASSERT_TRUE(line_resume(end));
        // The filler comes first; of the two frames only the last goes out.
        std::vector<std::string> after = frames_until(end, 18, {0x85}, 20000);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), std::string(frame, 18));
        for (const std::string &f : after)
            EXPECT_NE(static_cast<BYTE>(f[0]), 0x86);
        EXPECT_TRUE(c.driver.driver->port_remove(c.port));
    }
}

// Every port of a driver has its own transmit buffer: eleven ports send at once.
TEST_F(TslSerial, ElevenPortsOfOneDriverAllSend) {
    // One far end per port for the whole test: the serial layer keeps a device open.
    std::vector<std::unique_ptr<PtyPair>> ends;
    for (LPORT port = 1; port <= 11; port++) {
        ends.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(ends.back()->open_at(root, port_name[port]));
    }
    for (const Driver &d : {TSL31, TSLA}) {
        SCOPED_TRACE(d.label);
        for (LPORT port = 1; port <= 11; port++) {
            TSL_PORT &p = d.driver->ports[port];
            snprintf(p.port_format, sizeof p.port_format, "38400/8/e/1");
            ASSERT_TRUE(d.driver->port_setup(port)) << port;
            MAILBOX_DATA none = {};
            exec_mailbox_post(&none, &p.koq_tx_rdy); // as the task does after its countdown
        }
        for (LPORT port = 1; port <= 11; port++) {
            std::string frame = std::string(1, static_cast<char>(0x80 + port)) + "0" +
                                std::string(16, static_cast<char>('a' + port));
            EXPECT_EQ(d.driver->buffer_write(port, frame.data(), 18), 18) << port;
        }
        for (LPORT port = 1; port <= 11; port++) {
            std::string frame = std::string(1, static_cast<char>(0x80 + port)) + "0" +
                                std::string(16, static_cast<char>('a' + port));
            EXPECT_EQ(ends[port - 1]->read(18), frame) << port;
        }
        for (LPORT port = 1; port <= 11; port++)
            EXPECT_TRUE(d.driver->port_remove(port));
    }
}

// A port whose serial device could not be installed registered nothing, so releasing it
// unregisters nothing and the unit runs on; it transmits nothing meanwhile.
TEST_F(TslSerial, ReleasingAPortThatNeverInstalled) {
    for (const Driver &d : {TSL31, TSLA}) {
        SCOPED_TRACE(d.label);
        TSL_PORT &p = d.driver->ports[7]; // no device at its path
        snprintf(p.port_format, sizeof p.port_format, "38400/8/e/1");
        EXPECT_FALSE(d.driver->port_setup(7));
        EXPECT_EQ(p.txbuf_index, TSL_SERIAL_NO_TXBUF);
        EXPECT_EQ(p.comled_handle, NULL_COMLED_HANDLE);
        EXPECT_EQ(d.driver->buffer_write(7, "\x81\x30", 2), 0);
        EXPECT_TRUE(d.driver->port_remove(7));
        EXPECT_FALSE(said("unregister of unregistered port"));
    }
}

// A frame handed over while the one before is still going out (the wait for the transmitter ran
// out, or a stray ready event came) cuts that one short: no byte of it follows the new frame's
// first. Stray transmitter-ready events from a second thread make hand-overs happen mid-frame.
TEST_F(TslSerial, AFrameHandedOverMidwayIsNeverInterleavedWithTheOldOne) {
    TSL_PORT &p = koqtsla_driver.ports[PORT];
    snprintf(p.port_format, sizeof p.port_format, "38400/8/e/1");
    ASSERT_TRUE(koqtsla_port_setup(PORT));
    std::atomic<bool> stop{false};
    std::thread events([&] {
        while (!stop)
            koqtsla_intpt(PORT, ASYNC_INT_TX, nullptr);
    });
    const std::string frames[2] = {"\x81\x30" + std::string(16, 'A'),
                                   "\x82\x30" + std::string(16, 'B')};
    std::string got;
    for (int n = 0; n < 300; n++) {
        koqtsla_buffer_write(PORT, frames[n % 2].data(), 18);
        got += pty.read(4096, 1);
    }
    stop = true;
    events.join();
    got += pty.read(4096, 200);
    EXPECT_TRUE(koqtsla_port_remove(PORT));

    // Cut at the header bytes: each piece is the start of one whole frame.
    size_t pieces = 0;
    for (size_t at = got.find_first_of("\x81\x82"); at < got.size(); pieces++) {
        size_t next = got.find_first_of("\x81\x82", at + 1);
        std::string piece = got.substr(at, next == std::string::npos ? next : next - at);
        const std::string &frame = frames[piece[0] == '\x81' ? 0 : 1];
        EXPECT_EQ(piece, frame.substr(0, piece.size())) << hex(piece);
        at = next;
    }
    EXPECT_GT(pieces, 100u);
}

// A line that stops taking output (a far end that sends XOFF and no XON), for both drivers:
// its transmit time-out is reported once per outage, and the port's task waits on it holding no
// lock, so records and global refreshes go through meanwhile.
TEST_F(TslSerial, AStoppedLineIsReportedOncePerOutageAndHoldsUpNoRecord) {
    // A write that finds no room gives up soon: each frame costs about the time-out alone.
    comasync_write_limit_ms = 50;
    struct Case {
        Driver driver;
        size_t length;
    };
    for (const Case &c : {Case{TSL31, 18}, Case{TSLA, 22}}) {
        SCOPED_TRACE(c.driver.label);
        forget_output();
        PtyPair end;
        ASSERT_TRUE(end.open_at(root, port_name[5]));
        std::string name = std::string("COM06::") + c.driver.label;
        SDVIDX d = display(c.driver, name.c_str(), 1, "CAM 1", 5);
        ASSERT_TRUE(setup(c.driver, d, 5));
        start_now(c.driver, 5);
        frames_until(end, c.length, {0x81});
        auto stalled = [&] { return tslser_tx_stalled(*c.driver.driver, 5); };
        const std::string timeout = "TSL:KOQ transmit timeout on COM6";
        for (int outage = 1; outage <= 2; outage++) {
            SCOPED_TRACE(outage);
            ASSERT_TRUE(line_stall(end));
            ASSERT_TRUE(line_fill(end));
            ASSERT_TRUE(eventually(stalled, 8000));
            // The task has just begun another wait on the line: a global refresh that needed
            // its port would wait behind it for most of the time-out.
            auto direct_text = statdev_type_entries(c.driver.type).direct_text;
            long longest = 0;
            for (int round = 0; round < 10; round++) {
                auto start = std::chrono::steady_clock::now();
                direct_text(d, 5, round % 2 ? "***SSN0" : "***SSN1");
                longest =
                    std::max<long>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
            }
            EXPECT_LT(longest, 600);
            usleep(3000 * 1000); // time for several more time-outs
            std::string text = out();
            capture();
            size_t reports = 0;
            for (size_t at = text.find(timeout); at != std::string::npos;
                 at = text.find(timeout, at + 1))
                reports++;
            EXPECT_EQ(reports, static_cast<size_t>(outage));
            ASSERT_TRUE(line_resume(end));
            // Frames go out again: the outage is over.
            frames_until(end, c.length, {0x81}, 8000);
            EXPECT_TRUE(eventually([&] { return !stalled(); }, 8000));
        }
        ASSERT_TRUE(comm_device_remove(NULL_SDVIDX, d, 5, c.driver.model));
        ASSERT_TRUE(eventually([&] { return port_ended(c.driver, 5); }, 8000));
    }
}

// The far end hangs up and a device is there again: the serial layer reopens it, and the frame
// under way then reaches the new line whole, never its rest alone.
TEST_F(TslSerial, AFrameUnderWayAtAHangUpReachesTheReopenedLineWhole) {
    for (const Driver &d : {TSL31, TSLA}) {
        SCOPED_TRACE(d.label);
        size_t length = d.type == SD_KOQ_TSL ? 18 : 22;
        auto end = std::make_unique<PtyPair>();
        ASSERT_TRUE(end->open_at(root, port_name[5]));
        std::string name = std::string("COM06::") + d.label;
        SDVIDX cam = display(d, name.c_str(), 1, "CAM 1", 5);
        ASSERT_TRUE(setup(d, cam, 5));
        start_now(d, 5);
        frames_until(*end, length, {0x81});
        end->close_master(); // the far end hangs up
        ASSERT_TRUE(eventually([] { return port_fd[5] < 0; }, 5000));
        // The refresh goes on: there is a frame under way, its first byte lost, at every moment.
        usleep(300 * 1000);
        end = std::make_unique<PtyPair>();
        ASSERT_TRUE(end->open_at(root, port_name[5]));
        std::string got;
        ASSERT_TRUE(eventually(
            [&] {
                got += end->read(3 * length, 100);
                return got.size() >= 3 * length;
            },
            8000));
        for (size_t at = 0; at < 3 * length; at += length) {
            SCOPED_TRACE(at);
            EXPECT_EQ(static_cast<BYTE>(got[at]), 0x81) << hex(got.substr(0, 3 * length));
            EXPECT_EQ(got.substr(at + 2, 5), "CAM 1");
        }
        ASSERT_TRUE(comm_device_remove(NULL_SDVIDX, cam, 5, d.model));
        ASSERT_TRUE(eventually([&] { return port_ended(d, 5); }, 8000));
    }
}

// A change made while the port's task waits out a stopped line: once the line takes output
// again, the frame under way goes out whole and the next one carries the change, never the
// text the display had when the wait began.
TEST_F(TslSerial, AChangeMadeWhileTheLineIsStoppedIsTheFirstTextAfterItsReturn) {
    comasync_write_limit_ms = 50;
    struct Case {
        Driver driver;
        size_t length;
    };
    for (const Case &c : {Case{TSL31, 18}}) {
        SCOPED_TRACE(c.driver.label);
        PtyPair end;
        ASSERT_TRUE(end.open_at(root, port_name[5]));
        std::string name = std::string("COM06::") + c.driver.label;
        SDVIDX d = display(c.driver, name.c_str(), 1, "CAM 1", 5);
        ASSERT_TRUE(setup(c.driver, d, 5));
        start_now(c.driver, 5);
        frames_until(end, c.length, {0x81});
        auto change = [&](const char *text) {
            {
                statdev_lockw rec(d);
                snprintf(rec->text[0], sizeof rec->text[0], "%s", text);
            }
            return statdev_evaluation_request2(d);
        };
        // Each outage: a change the line cannot take, whose frames ("CAM 2"), none of them
        // reaching the line, are the task's by the time it waits on the line a few time-outs
        // later; then the next change ("CAM 3"), most likely while the task waits, and the line
        // back. A change outside a wait goes out right anyway: a few outages catch one inside.
        for (int outage = 0; outage < 4; outage++) {
            SCOPED_TRACE(outage);
            const std::string held = "CAM " + std::to_string(2 * outage + 2);
            const std::string latest = "CAM " + std::to_string(2 * outage + 3);
            ASSERT_TRUE(line_stall(end));
            ASSERT_TRUE(line_fill(end));
            ASSERT_TRUE(eventually([&] { return tslser_tx_stalled(*c.driver.driver, 5); }, 8000));
            ASSERT_TRUE(change(held.c_str()));
            usleep(2500 * 1000);
            ASSERT_TRUE(change(latest.c_str()));
            ASSERT_TRUE(line_resume(end));
            // The line's own older frames, the filler, then what the task sent since.
            std::string got;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
                 got.find(latest) == std::string::npos && std::chrono::steady_clock::now() < until;)
                got += end.read(4096, 100);
            ASSERT_NE(got.find(latest), std::string::npos)
                << hex(got.substr(got.size() > 200 ? got.size() - 200 : 0));
            std::vector<std::string> texts;
            for (size_t at = 0; at + c.length <= got.size();) {
                if (static_cast<BYTE>(got[at]) != 0x81) {
                    at++;
                    continue;
                }
                texts.push_back(got.substr(at + 2, 5));
                at += c.length;
            }
            // At most the frame under way when the change came.
            auto first = std::find(texts.begin(), texts.end(), latest);
            EXPECT_LE(std::count(texts.begin(), first, held), 1)
                << hex(got.substr(got.find('\x81')));
            // The line's backlog of the latest text is read before the next outage.
            end.read(1 << 16, 300);
        }
        ASSERT_TRUE(comm_device_remove(NULL_SDVIDX, d, 5, c.driver.model));
        ASSERT_TRUE(eventually([&] { return port_ended(c.driver, 5); }, 8000));
    }
}

// "***SSN1" and "***SSN0" lock every port while the port's task sends a stream of changes
// under its port lock and the direct-text section: neither waits for the other for ever.
TEST_F(TslSerial, ShowNameSwitchWhileChangesStream) {
    SDVIDX d1 = display(TSL31, "COM04::CAM1", 1, "CAM 1");
    ASSERT_TRUE(setup(TSL31, d1));
    start_now(TSL31);
    frames_until(pty, 18, {0x81});
    std::atomic<bool> done{false};
    std::thread changes([&] {
        while (!done) {
            tsl_msg_change_post(d1);
            usleep(200);
        }
    });
    std::thread drain([&] {
        while (!done)
            pty.read(4096, 50);
    });
    auto direct_text = statdev_type_entries(SD_KOQ_TSL).direct_text;
#if defined(__SANITIZE_THREAD__)
    const int rounds = 200; // the checker makes each round many times slower
#else
    const int rounds = 2000;
#endif
    for (int round = 0; round < rounds; round++)
        direct_text(d1, PORT, round % 2 ? "***SSN0" : "***SSN1");
    done = true;
    changes.join();
    drain.join();
    tsl_msg_change_post(d1);
    frames_until(pty, 18, {0x81});
}

} // namespace
