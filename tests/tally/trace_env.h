// Surroundings of the trace tests: the tally engine's (TallyEnv) with signals and the traces
// started, "DS" records built from their parts, crosspoints set through the router model, and
// the tally change list watched at every post: what it held at the last post is what the last
// trace put on it (the trace posts once more after its appends, when a mark changed).
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "memory/pgmmem.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/tally_env.h"
#include "tally/trace.h"

namespace zeb_test {

inline int trace_posts = 0;
inline std::vector<TALLY_QUEUE> list_at_post;

class TraceEnv : public TallyEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        TallyEnv::SetUp();
        ASSERT_TRUE(signal_init());
        ASSERT_TRUE(trace_init());
        trace_posts = 0;
        list_at_post.clear();
        tally_task_calls.calc_post = [](WORD, const char *, int) {
            trace_posts++;
            TALLY_QUEUE entries[256];
            WORD n = tally_queue_change_list_entries(entries, 256);
            list_at_post.assign(entries, entries + n);
        };
    }

    // A signal by "DS" record: type '0' off air, '1' program, '2' preset; destinations as
    // router and input pairs. Answers the record's result.
    BOOL ds(const std::string &name, char type, const char *srouter, const char *soutput,
            std::initializer_list<std::pair<const char *, const char *>> destinations = {}) {
        std::string body = name + '\0' + type;
        char count[4];
        snprintf(count, sizeof count, "%03zu", destinations.size());
        body += count;
        body += std::string(srouter) + '\0' + soutput + '\0';
        for (const auto &d : destinations)
            body += std::string(d.first) + '\0' + d.second + '\0';
        return record(_signal_create, body);
    }
    MEMIDX signal_index(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        return hash_signal_get_index(ht_signal_names, name, &index) ? index : NULL_MEMIDX;
    }
    WORD bit_of(const char *name) {
        router_lock lock;
        const SIGNAL *s = signal_record(signal_index(name));
        return s ? s->onair : NULL_ONAIR;
    }
    // Selects exactly these inputs (of the output's router) on the output.
    void xpt(MEMIDX router_index, MEMIDX output_index, std::vector<MEMIDX> inputs) {
        router_update8(router_index, output_index, static_cast<WORD>(inputs.size()), inputs.data());
    }
    // Runs a full on-air trace and answers the router inputs it put on the change list.
    std::vector<MEMIDX> trace() {
        list_at_post.clear();
        tally_queue_change_list_clear();
        trace_all_onair();
        std::vector<MEMIDX> listed;
        for (const TALLY_QUEUE &e : list_at_post)
            if (e.type == TIOBJ_RIN)
                listed.push_back(static_cast<MEMIDX>(e.index));
        return listed;
    }
    void set_priority(MEMIDX input_index, WORD priority) {
        router_lock lock;
        if (ROUTER_INPUT *in = router_input_record(input_index))
            in->priority = priority;
    }
};

} // namespace zeb_test
