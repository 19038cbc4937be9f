// Test surroundings of the router model: the runtime on the fake clock, the memory table with
// the router records, the name indexes, queues, record buffer and device ports; unit 5 with
// "message process" on; recording hooks for everything the model tells later subsystems; and
// a recording driver in device-model row 33 "ENCOREA", which device set-up reaches through the
// router model's answers to its questions (remote, model, port, offer of outputs). Each call a
// hook, the output-control stand-in or the driver gets is kept as one readable line, so tests
// compare what happened in order ("gblnet_status 0 3 1", "change_list 3 2", "event 2 0 3 1").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "exec/task.h"
#include "hashtbl/hobject.h"
#include "log/debugflags.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "queue/queuebm.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/take.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

namespace zeb_test {

// What the hooks, the output-control stand-in and the driver were told, in order.
// Never destroyed, as its lock below: a unit task may still record a call while the process
// exits.
inline std::vector<std::string> &router_calls = *new std::vector<std::string>;
// The driver's router events alone: (port, router, index, event).
struct RouterEvent {
    PPORT port;
    MEMIDX router;
    MEMIDX index;
    WORD event;
    bool operator==(const RouterEvent &) const = default;
};
inline std::vector<RouterEvent> router_events;
// Answers of the recording driver: setup (1 sets the device up), and a router event for each
// event code (TRUE when not listed).
inline BOOL driver_setup_answer = TRUE;
inline std::map<WORD, BOOL> driver_event_answer;
// The signal feeding an input, as the tally engine would answer (none when not listed).
inline std::map<MEMIDX, MEMIDX> input_signals;
inline int32_t env_tally_start_time = -1;

inline std::string joined(std::initializer_list<long> values, const char *head) {
    std::string line = head;
    for (long v : values)
        line += " " + std::to_string(v);
    return line;
}
// Hooks may be called from several threads at once.
inline std::mutex &router_calls_mutex = *new std::mutex;
inline void note_line(const std::string &line) {
    std::lock_guard<std::mutex> hold(router_calls_mutex);
    router_calls.push_back(line);
}
inline void note(const char *head, std::initializer_list<long> values) {
    note_line(joined(values, head));
}

// ---- Recording hooks ----
inline const ROUTER_HOOKS recording_hooks = {
    [](WORD kind, const char *, int) { note("tally_calc_post", {kind}); },
    [](MEMIDX index, BYTE type, const char *, int) {
        note("change_list", {index, type});
    },
    [](WORD count, DWORD in, BYTE in_type, DWORD out, BYTE out_type, const char *, int) {
        note("tally_object_insert",
             {count, static_cast<long>(in), in_type, static_cast<long>(out), out_type});
    },
    [](MEMIDX router, WORD action) {
        note("trace_and_migrate", {router, action});
    },
    nullptr, // onair_destination_init: the default clears the output's assignments
    [](MEMIDX input) -> MEMIDX {
        auto it = input_signals.find(input);
        return it == input_signals.end() ? NULL_MEMIDX : it->second;
    },
    [](MEMIDX signal, MEMIDX input) {
        note("signal_destination_disconnect", {signal, input});
    },
    [](MEMIDX signal) { note("signal_source_disconnect", {signal}); },
    nullptr,
    nullptr,
    nullptr,
    &env_tally_start_time,
    [](MEMIDX output) { note("zebnet_xpt", {output}); },
    [](MEMIDX output) { note("zebnet_output", {output}); },
    [](WORD event, MEMIDX router, MEMIDX index) {
        note("gblnet_event", {event, router, index});
    },
    [](MEMIDX router, MEMIDX output, BOOL change, const char *, int) {
        note("gblnet_status", {router, output, change});
    },
    [](WORD event, BOOL create, DWORD v1, DWORD v2, DWORD v3, DWORD v4) {
        note("gpiport_event", {event, create, static_cast<long>(v1), static_cast<long>(v2),
                               static_cast<long>(v3), static_cast<long>(v4)});
    },
    [](WORD port, WORD type, int, const char *text1, const char *text2, WORD count,
       const DWORD *values) {
        std::string line = joined({port, type}, "uip_data_event");
        line += std::string(" ") + (text1 ? text1 : "-") + " " + (text2 ? text2 : "-");
        for (WORD i = 0; i < count; i++)
            line += " " + std::to_string(values[i]);
        note_line(line);
    },
    [](MEMIDX router, WORD event) {
        note("qem_rd_update", {router, event});
    },
};

// ---- Recording driver (row 33 "ENCOREA") ----
inline BOOL env_driver_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *, WORD model,
                             DEVIDX device, BOOL first) {
    note("setup", {lport, model, static_cast<long>(device), first});
    return driver_setup_answer;
}
inline BOOL env_driver_remove(LPORT lport, DEVIDX device, BOOL last) {
    note("remove", {lport, static_cast<long>(device), last});
    return TRUE;
}
inline BOOL env_driver_event(PPORT port, MEMIDX router, MEMIDX index, WORD event) {
    note("event", {port, router, index, event});
    {
        std::lock_guard<std::mutex> hold(router_calls_mutex);
        router_events.push_back({port, router, index, event});
    }
    auto it = driver_event_answer.find(event);
    return it == driver_event_answer.end() ? TRUE : it->second;
}
inline void env_driver_register(PPORT port, WORD device, BOOL reg, COMM_INIT_FNC fnc) {
    note("register", {port, device, reg});
    router_register(port, device, reg, fnc);
}
inline BOOL env_driver_take(COMTAKE_EVENT event, MEMIDX router, MEMIDX output, WORD count,
                            const MEMIDX *) {
    note("take", {event, router, output, count});
    return TRUE;
}

// The slots device set-up asks the router model, as in the unit.
inline COMM_SETUP_HOOKS env_setup_hooks() {
    COMM_SETUP_HOOKS setup = {};
    setup.router_is_remote = router_is_remote;
    setup.router_outputs_init = router_outputs_init;
    setup.router_model = router_model;
    setup.router_port = router_physical_port;
    return setup;
}

// A record the model asked the record store to keep or delete.
struct StoredRecord {
    WORD mtype;
    WORD action; // CFGMSG_STORE, CFGMSG_DELMSG, CFGMSG_DELIDX
    WORD source;
    std::string body;
};

class RouterEnv : public ::testing::Test {
protected:
    // The names of n inputs, blank between them, in their order or sorted.
    static std::string input_names(const MEMIDX *list, WORD n, bool sorted = false) {
        std::vector<std::string> names;
        for (WORD i = 0; i < n; i++) {
            char name[IO_NAME_SIZE] = "";
            router_input_ident_name(list[i], name, sizeof name);
            names.push_back(name);
        }
        if (sorted)
            std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string &s : names)
            text += (text.empty() ? "" : " ") + s;
        return text;
    }
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        start_runtime();
        use_fake_clock();
        set_tick(1000);
        // In start-up order, before any task runs: the executive's task blocks, the record
        // store (whose locks the model takes) and the buffer, with the configuration counted
        // as loaded.
        exec_init1();
        exec_init2();
        ASSERT_TRUE(router_record_size_register());
        ASSERT_TRUE(pgm_memory_init());
        object_init();
        hobject_init();
        queueDB_init();
        queueBMX_init();
        queueBM_init();
        ASSERT_TRUE(cfg_init());
        ASSERT_TRUE(cfgbuf_init());
        cfg_setup_wait_end(1);
        ASSERT_TRUE(comm_init());
        ASSERT_TRUE(comm_setup());
        my_interface_no = 5;
        debug_flag[1] = TRUE;
        router_hooks_register(&recording_hooks);
        roc_status_update_observer = [](MEMIDX router, MEMIDX output, BOOL changed) {
            note("roc_status", {router, output, changed});
        };
        COMM_HANDLERS driver = {};
        driver.setup = env_driver_setup;
        driver.remove = env_driver_remove;
        driver.register_port = env_driver_register;
        driver.init_fnc = env_driver_event;
        driver.take = env_driver_take;
        ASSERT_TRUE(comm_model_driver_register(RM_ENCOREA, driver));
        COMM_SETUP_HOOKS setup = env_setup_hooks();
        comm_setup_hooks_register(&setup);
        ASSERT_TRUE(router_init());
        router_calls.clear();
        router_events.clear();
        driver_setup_answer = TRUE;
        driver_event_answer.clear();
        input_signals.clear();
        env_tally_start_time = -1;
        capture();
    }
    // A failing test shows what was written, its failure messages among it.
    void TearDown() override {
        std::string text = out();
        release();
        if (HasFailure())
            fputs(text.c_str(), stdout);
    }

    // ---- Making things ----
    MEMIDX router(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        EXPECT_NE(get_router_index(name, &index), RETVAL_FAIL) << name;
        return index;
    }
    // A router record of the model, explicit as the stored records make it, for a reader the test
    // registers on it.
    MEMIDX model_router(const char *name, WORD model) {
        MEMIDX r = router(name);
        router_lock lock;
        ROUTER *rec = router_record(r);
        rec->model = model;
        rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        return r;
    }
    MEMIDX input(MEMIDX router_index, const char *name) {
        MEMIDX index = find_router_input(router_index, name, TRUE, FALSE);
        EXPECT_NE(index, NULL_MEMIDX) << name;
        return index;
    }
    MEMIDX output(MEMIDX router_index, const char *name) {
        MEMIDX index = find_router_output(router_index, name, TRUE, FALSE);
        EXPECT_NE(index, NULL_MEMIDX) << name;
        return index;
    }
    // Gives the router the recording driver on a physical port, as device set-up would.
    void attach_driver(MEMIDX router_index, PPORT port = 2) {
        {
            router_lock lock;
            if (ROUTER *r = router_record(router_index))
                r->model = RM_ENCOREA;
        }
        router_register(port, router_index, TRUE, env_driver_event);
    }
    // Runs a record handler on body (the bytes after the record code).
    BOOL record(BOOL (*handler)(char *, WORD *, WORD, WORD, WORD), const std::string &body,
                WORD source = MSRC_CONSOLE, WORD *length = nullptr) {
        std::string copy = body;
        return handler(copy.data(), length, static_cast<WORD>(copy.size()), source, 128);
    }
    // Runs a record as the dispatcher does: with a length to write, so a change is stored.
    BOOL run(BOOL (*handler)(char *, WORD *, WORD, WORD, WORD), const std::string &body) {
        WORD length = 0;
        return record(handler, body, MSRC_CONSOLE, &length);
    }
    // A copy of an input's record, taken under the lock.
    ROUTER_INPUT in(MEMIDX index) {
        router_lock lock;
        const ROUTER_INPUT *rec = router_input_record(index);
        EXPECT_NE(rec, nullptr);
        return rec ? *rec : ROUTER_INPUT{};
    }
    // Every record queued for the record store since the pools were made, oldest first.
    std::vector<StoredRecord> stored() {
        std::vector<StoredRecord> records;
        const ARRAY &a = array_info[atp_queueCFGBUF];
        for (WORD i = 0; i < a.num_element; i++) {
            if (!a.status || a.status[i])
                continue;
            const QUEUE_CFGBUF *q = reinterpret_cast<const QUEUE_CFGBUF *>(
                static_cast<const BYTE *>(a.memory) + static_cast<size_t>(i) * a.element_size);
            records.push_back({q->mtype, static_cast<WORD>(q->action & 0xFF), q->source,
                               std::string(q->message, q->length)});
        }
        return records;
    }
    // How many records of the type were queued to be kept.
    size_t stored_count(WORD mtype) {
        size_t n = 0;
        for (const StoredRecord &s : stored())
            n += s.mtype == mtype && s.action == CFGMSG_STORE;
        return n;
    }
    // The codes of the driver events raised for index, oldest first.
    std::vector<WORD> events_of(MEMIDX index) {
        std::vector<WORD> codes;
        for (const RouterEvent &e : router_events)
            if (e.index == index)
                codes.push_back(e.event);
        return codes;
    }
    // The calls recorded whose line begins with head.
    std::vector<std::string> calls(const std::string &head) {
        std::vector<std::string> found;
        for (const std::string &c : router_calls)
            if (c.compare(0, head.size(), head) == 0)
                found.push_back(c);
        return found;
    }

    // ---- Standard output (reports and log lines) ----
    // Standard output goes to one file from SetUp to TearDown, read from where the last read
    // stopped. It is never switched back and forth while the test runs, so a line a unit task
    // writes while the test reads is never lost to the real standard output.
    void capture() {
        if (capture_fd_ >= 0)
            return;
        fflush(stdout);
        char path[] = "/tmp/zeb_stdout_XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return;
        unlink(path);
        saved_stdout_ = dup(STDOUT_FILENO);
        if (saved_stdout_ < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            close(fd);
            if (saved_stdout_ >= 0)
                close(saved_stdout_);
            saved_stdout_ = -1;
            return;
        }
        capture_fd_ = fd;
        read_at_ = 0;
    }
    // Everything written since SetUp (capture goes on).
    std::string out() {
        if (capture_fd_ >= 0) {
            fflush(stdout);
            char block[4096];
            ssize_t n;
            while ((n = pread(capture_fd_, block, sizeof block, read_at_)) > 0) {
                text_.append(block, static_cast<size_t>(n));
                read_at_ += n;
            }
        }
        return text_;
    }
    // Gives standard output back (TearDown).
    void release() {
        if (capture_fd_ < 0)
            return;
        out();
        fflush(stdout);
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
        close(capture_fd_);
        capture_fd_ = saved_stdout_ = -1;
    }
    bool said(const std::string &s) {
        std::string text = out();
        capture();
        return text.find(s) != std::string::npos;
    }
    // How many of the error reports written since SetUp (or forget_output) hold text.
    size_t reports_holding(const std::string &text) {
        size_t n = 0;
        for (const std::string &r : reports())
            n += r.find(text) != std::string::npos;
        return n;
    }
    // The error reports written since SetUp (or forget_output), each as its level and text,
    // such as "WARNING Router name too long: ..." or "SOFTWARE " for an empty text.
    std::vector<std::string> reports() {
        std::vector<std::string> found;
        std::string text = out();
        capture();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end == std::string::npos ? end : end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            for (const char *level : {"INFO", "DEBUG", "WARNING", "SYSTEM", "SOFTWARE", "FATAL"}) {
                size_t at = line.find(std::string(level) + ": ");
                if (at == std::string::npos)
                    continue;
                std::string rest = line.substr(at + strlen(level) + 2);
                size_t space = rest.find(' '); // past "file-line"
                rest = space == std::string::npos ? "" : rest.substr(space + 1);
                // The screen ends its lines with CR LF: the CR is the line end, not the text.
                while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r'))
                    rest.pop_back();
                found.push_back(std::string(level) + " " + rest);
                break;
            }
        }
        return found;
    }
    // The record path writes a refusal of one record and reason once a minute and counts its
    // repeats meanwhile: a case that expects the same refusal again first moves the clock on
    // past that minute (then forgets what was written).
    void refusal_fold_pass() {
        struct timespec now = fake_clock.load();
        now.tv_sec += 61;
        fake_clock = now;
        forget_output();
    }
    // Forgets what was written so far.
    void forget_output() {
        out();
        text_.clear();
        capture();
    }

private:
    int capture_fd_ = -1, saved_stdout_ = -1;
    off_t read_at_ = 0;
    std::string text_;
};

} // namespace zeb_test
