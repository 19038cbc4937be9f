// Test surroundings of the maker's serial display units: the status-device framework with the
// expression evaluator and the clocks, the serial layer with a pseudo-terminal behind logical
// port 3 ("COM04"), the display-unit driver bound to rows 100 and 127, and readers of what
// reaches the line (each byte with the time it came).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "exec/tick.h"
#include "statdev/clock.h"
#include "statdev/info.h"
#include "statdev/portreg.h"
#include "support/fake_tick.h"
#include "writers/units/koq9050.h"
#include "writers/units/koq_msge.h"
#include "writers/displays/serstw_env.h"

namespace zeb_test {

// An SD record of a serial display unit on a port: serial number and section digit as its
// address, the type character ('1' three-colour, '5' 3590/Evertz, 'T' Centrio), size 10 (00
// deletes), name "K<port><address>".
inline std::string koq_sd(const std::string &address, char type = '1',
                          const std::string &size = "10", char port = '3') {
    return std::string{'0', port} + address + serial_nul + type + "00" + size + "K" + port +
           address + serial_nul + "00";
}
inline std::string koq_sc(const std::string &address, const std::string &text, char port = '3') {
    return sc3(address, text, port);
}

class KoqLineEnv : public SerialDisplayEnv {
protected:
    void SetUp() override {
        SerialDisplayEnv::SetUp();
        // The driver's delays and cycles run on the tick: the host's clock here (a test that
        // steps it holds it again).
        tick_clock_hook = nullptr;
        ASSERT_TRUE(clock_init());
        COMM_VAR_HOOKS hooks = {};
        hooks.AsyncPortFormat = AsyncPortFormat; // as main binds it
        comm_var_hooks_register(&hooks);
        // Device set-up and removal hold the status-device port list, as in the unit.
        COMM_SETUP_HOOKS setup = {};
        setup.statdev_port_prelock = statdev_port_prelock;
        comm_setup_hooks_register(&setup);
        koq_msg_bind();
        koq9050_bind();
        ASSERT_TRUE(koq_msg_init());
        ASSERT_TRUE(koq9050_init());
    }

    // A warning written since the last forget_output that holds text and names file (its base
    // name) as the place it was made.
    bool warned_at(const std::string &file, const std::string &text) {
        const std::string all = out(), place = "WARNING: " + file + "-";
        for (size_t start = 0; start < all.size();) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos)
                end = all.size();
            std::string line = all.substr(start, end - start);
            if (line.find(place) != std::string::npos && line.find(text) != std::string::npos)
                return true;
            start = end + 1;
        }
        return false;
    }

    // A unit made from its SD record; NULL_SDVIDX when refused.
    SDVIDX unit(const std::string &address, char type = '1', char port = '3') {
        if (!record_run(statdev_create, koq_sd(address, type, "10", port)))
            return NULL_SDVIDX;
        // Named by the record's name and the section.
        std::string name = std::string("K") + port + address;
        for (const char *section : {".1", ".2", ".3", ".4", ".5", ".6"})
            if (SDVIDX index = by_name((name + section).c_str()); index != NULL_SDVIDX)
                return index;
        return NULL_SDVIDX;
    }
    WORD id_of(SDVIDX index) {
        statdev_lockr sd(index);
        return sd ? sd->id : 0;
    }
    void startup_end9050(LPORT lport = 3) {
        KOQ9050_PORT *p = &koq9050_ctrl[lport];
        EnterCriticalSection(&p->cs_startup);
        p->koq_startup_time = 0;
        LeaveCriticalSection(&p->cs_startup);
        MAILBOX_DATA data = {};
        exec_mailbox_post(&data, &p->startup);
    }
    bool port9050_closed(LPORT lport = 3, int ms = 8000) {
        return eventually(
            [lport] {
                KOQ9050_PORT &p = koq9050_ctrl[lport];
                return p.task_no == KOQ9050_NO_TASK && p.tx_task_no == KOQ9050_NO_TASK &&
                       !p.installed && !p.listed;
            },
            ms);
    }
    // A display's evaluated text as the tally task leaves it, and its change posted.
    static void evaluated(SDVIDX index, const char *text) {
        {
            statdev_lockw sd(index);
            snprintf(sd->text[1], STATDEV_TEXT_SIZE, "%s", text);
        }
        statdev_change_post(index, 1);
    }
    void startup_end(LPORT lport = 3) {
        KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
        EnterCriticalSection(&p->cs_startup);
        p->koq_startup_time = 0;
        LeaveCriticalSection(&p->cs_startup);
        MAILBOX_DATA data = {};
        exec_mailbox_post(&data, &p->startup);
    }
    // The port's whole life is over: tasks ended, line and buffer given back.
    bool port_closed(LPORT lport = 3, int ms = 8000) {
        return eventually(
            [lport] {
                KOQ_MSG_CTRL &p = koq_msg_ctrl[lport];
                return p.task_no == KOQ_NO_TASK && p.tx_task_no == KOQ_NO_TASK && !p.installed;
            },
            ms);
    }

    // Bytes with the milliseconds since the first of them, read until ms pass without one.
    struct Timed {
        std::string bytes;
        std::vector<long> at;
    };
    // Bytes with their times from the first byte, until the line has been quiet for quiet_ms.
    // A silence before want bytes have come is a pause of a starved writer, not the message's
    // end, so it is read through; what comes after them within quiet_ms still counts.
    Timed read_timed(const PtyPair &l, int quiet_ms, int max_ms = 10000, size_t want = 0) {
        TimingPriority reader;
        Timed t;
        auto start = std::chrono::steady_clock::now();
        auto first = start;
        for (;;) {
            std::string b = l.read(1, quiet_ms);
            auto now = std::chrono::steady_clock::now();
            if (now - start > std::chrono::milliseconds(max_ms))
                return t;
            if (b.empty()) {
                if (t.bytes.size() >= want)
                    return t;
                continue;
            }
            if (t.bytes.empty())
                first = now;
            t.bytes += b;
            long ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - first).count());
            t.at.insert(t.at.end(), b.size(), ms);
        }
    }
    // The lengths of the runs of bytes between gaps of at least gap_ms, and the gaps.
    static std::vector<size_t> bursts(const Timed &t, long gap_ms, std::vector<long> *gaps) {
        std::vector<size_t> runs;
        size_t run = 0;
        for (size_t i = 0; i < t.at.size(); i++) {
            if (i > 0 && t.at[i] - t.at[i - 1] >= gap_ms) {
                runs.push_back(run);
                if (gaps)
                    gaps->push_back(t.at[i] - t.at[i - 1]);
                run = 0;
            }
            run++;
        }
        if (run)
            runs.push_back(run);
        return runs;
    }
    // Sends bytes as one message of the port, as the builders do.
    static void message(LPORT lport, const std::string &bytes) {
        koq_msg_buffer_open(lport);
        koq_msg_buffer_write(lport, bytes.data(), static_cast<WORD>(bytes.size()));
        koq_msg_buffer_close(lport);
    }
    // Reads until the line has been quiet for quiet_ms, or for at most 3 s.
    void drain(int quiet_ms = 1500) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!line.read(1, quiet_ms).empty() && std::chrono::steady_clock::now() < until) {
        }
        stream.clear();
        consumed = 0;
    }
};

} // namespace zeb_test
