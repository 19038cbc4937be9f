// Test surroundings of the serial display drivers: the status-device framework with the
// expression evaluator, the serial layer with a pseudo-terminal behind logical port 3
// ("COM04"), both drivers bound to their rows and types, and readers of what reaches the line.
#pragma once

#include <termios.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial_fixture.h"
#include "core/comled.h"
#include "statdev/dispatch.h"
#include "statdev/record.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev_env.h"
#include "support/pty.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "writers/displays/koq_thma.h"
#include "writers/displays/koqtdca.h"
#include "writers/serial_line.h"

namespace zeb_test {

inline const std::string serial_nul(1, '\0');

// An SD record of display "D<port><address>" on port 3: address (id and section digits), type
// character '/' with its extended type, size 10 (0 deletes).
inline std::string sd3(const std::string &address, const std::string &extended,
                       const std::string &size = "10", char port = '3') {
    return std::string{'0', port} + address + serial_nul + "/" + "00" + size + "D" + port +
           address + serial_nul + extended;
}
inline std::string sc3(const std::string &address, const std::string &text, char port = '3') {
    return std::string{'0', port} + address + serial_nul + text + serial_nul + "FFFF" + "FFFF";
}
inline std::string xd3(const std::string &address, const std::string &text, char port = '3') {
    return std::string{'0', port} + address + serial_nul + text + serial_nul;
}

class SerialDisplayEnv : public SdvEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        SdvEnv::SetUp();
        cfg_setup_wait_end(0); // the unit is active
        cfg_setup_wait_end(1); // and its configuration loaded
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ExpInit();
        exp_text_keywords_register();
        exp_display_keywords_register();
        comm_devmodel_queries_register();
        ASSERT_TRUE(statdev_init());
        ASSERT_TRUE(SDRwait_init());
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        exec_task_thread_execute();
        root = start_runtime();
        koqtdca::bind();
        koq_thma::bind();
        ASSERT_TRUE(koqtdca::init());
        ASSERT_TRUE(koq_thma::init());
        ASSERT_TRUE(line.open_at(root, port_name[3]));
        forget_output();
    }

    BOOL record_run(BOOL (*handler)(char *, WORD *, WORD, WORD, WORD), const std::string &body) {
        return run(handler, body);
    }

    SDVIDX by_name(const char *name) {
        SDVIDX index = NULL_SDVIDX;
        return sname_get_index(name, &index) ? index : NULL_SDVIDX;
    }

    // Ends the start-up delay of a port now.
    static void startup_end(SERSTW_STATE *s, LPORT lport) {
        SERSTW_PORT *p = &s->port[lport];
        EnterCriticalSection(&p->cs_startup);
        p->startup_time = 0;
        LeaveCriticalSection(&p->cs_startup);
        MAILBOX_DATA data = {};
        exec_mailbox_post(&data, &p->startup);
    }

    // Reads the line until want has come after what earlier calls found (or the time is up).
    bool frame_arrives(const std::string &want, int ms = 8000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t at = stream.find(want, consumed);
            if (at != std::string::npos) {
                consumed = at + want.size();
                return true;
            }
            if (std::chrono::steady_clock::now() >= until)
                return false;
            stream += line.read(1, 100);
        }
    }
    // What came after the last frame found.
    std::string rest() { return stream.substr(consumed); }

    // Reads want bytes from a line whose slave side may not be open yet (reads then end at
    // once), for up to ms milliseconds.
    static std::string read_bytes(const PtyPair &l, size_t want, int ms) {
        std::string got;
        eventually(
            [&] {
                got += l.read(want - got.size(), 100);
                return got.size() >= want;
            },
            ms);
        return got;
    }

    // How often a report of exactly this level and text was written since SetUp or the last
    // forget_output.
    int reported(const std::string &report) {
        gathered.clear();
        for (std::string r : reports()) {
            while (!r.empty() && (r.back() == '\r' || r.back() == ' '))
                r.pop_back();
            gathered.push_back(r);
        }
        return static_cast<int>(std::count(gathered.begin(), gathered.end(), report));
    }

    // The line settings of the pseudo-terminal's slave side.
    struct termios slave_settings() {
        struct termios t = {};
        int fd = ::open(line.slave_path.c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0) {
            tcgetattr(fd, &t);
            ::close(fd);
        }
        return t;
    }

    std::string root;
    PtyPair line;
    std::string stream; // everything read from the line
    size_t consumed = 0;
    std::vector<std::string> gathered;
};

} // namespace zeb_test
