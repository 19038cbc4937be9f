// The S-Core reader's JSON steps on bodies of a large router: the flows step on a body of 1024
// flows, each a crosspoint of a router of 1024 outputs, and the ports step on a body of 4 MiB
// (senders and receivers over 1024 inputs and outputs, a name each). Each iteration parses a
// fresh copy in place into the slot's node pool and applies it to the router model; reported
// with the time: the body's bytes and the pool bytes the parse used.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "model_pools.h"
#include "readers/evs/score.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

constexpr int IOS = 1024;

EVS_SCORE &slot() {
    static MEMIDX router = [] {
        rws_module_init();
        model_pools_init();
        cfgbuf_init();
        comm_init();
        comm_setup();
        my_interface_no = 5;
        router_init();
        evs_score_init();
        MEMIDX r = NULL_MEMIDX;
        get_router_index("BSC", &r);
        for (int i = 1; i <= IOS; i++) {
            char name[16];
            snprintf(name, sizeof name, "%03d[1]", i);
            create_router_output(r, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
            create_router_input(r, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        }
        return r;
    }();
    EVS_SCORE &s = evs_score_ctrl[0];
    if (!s.json_object) {
        s.link.router_index = router;
        strcpy(s.router_name, "BSC");
        strcpy(s.vrouter_id, "vr-1");
        evs_score_buffers_resize(&s, EVS_SCORE_MAX_RX, EVS_SCORE_MAX_JSON);
    }
    return s;
}

std::string port(int n, bool sender) {
    int number = n % IOS + 1;
    char text[320];
    snprintf(text, sizeof text,
             "{\"id\":\"%c%d\",\"_type\":\"%s\",\"portId\":\"%s%d\",\"vRouterId\":\"vr-1\","
             "\"levels\":{\"video\":{\"_items\":[{\"levelId\":\"1\",\"endpointId\":\"e%d\"}]}},"
             "\"names\":[{\"id\":\"1\",\"value\":\"SOURCE %d\"}]}",
             sender ? 's' : 'd', n, sender ? "VRouterPortSender" : "VRouterPortReceiver",
             sender ? "IN" : "OUT", number, n, number);
    return text;
}

// Ports until the body reaches 4 MiB, the first 2048 naming every input and output once.
std::string ports_body() {
    std::string body = "{\"_items\":[";
    for (int n = 0; body.size() < 4 * 1024 * 1024 - 400; n++)
        body += (n ? "," : "") + port(n / 2, n % 2 == 0);
    return body + "]}";
}

std::string flows_body(int round) {
    std::string body = "{\"_items\":[";
    for (int o = 0; o < IOS; o++) {
        char text[120];
        snprintf(text, sizeof text,
                 "%s{\"id\":\"f%d\",\"vReceiverId\":\"d%d\",\"vSourceId\":\"s%d\"}", o ? "," : "",
                 o, o, (o + round) % IOS);
        body += text;
    }
    return body + "]}";
}

void run_step(benchmark::State &state, EVS_OBJECT_TYPE type,
              const std::vector<std::string> &bodies) {
    EVS_SCORE &s = slot();
    std::vector<char> buffer(bodies[0].size() + 1);
    size_t n = 0;
    BOOL ok = TRUE;
    for (auto _ : state) {
        const std::string &b = bodies[n++ % bodies.size()];
        state.PauseTiming();
        memcpy(buffer.data(), b.c_str(), b.size() + 1);
        state.ResumeTiming();
        ok &= evs_score_process(&s, type, buffer.data(), static_cast<DWORD>(b.size()));
    }
    if (!ok)
        state.SkipWithError("a step failed");
    state.counters["body_bytes"] = static_cast<double>(bodies[0].size());
    state.counters["pool_bytes"] = s.pool_bytes_used;
}

void BM_ScorePortsStep(benchmark::State &state) {
    static const std::vector<std::string> bodies = {ports_body()};
    run_step(state, GET_ALL_VROUTERS_PORTS, bodies);
}

void BM_ScoreFlowsStep(benchmark::State &state) {
    EVS_SCORE &s = slot();
    // The ports are known first, as after a full read's ports step.
    std::string ports = "{\"_items\":[";
    for (int n = 0; n < 2 * IOS; n++)
        ports += (n ? "," : "") + port(n / 2, n % 2 == 0);
    ports += "]}";
    evs_score_process(&s, GET_ALL_VROUTERS_PORTS, ports.data(), static_cast<DWORD>(ports.size()));
    // Every round moves every output's source, so each flow is a change.
    static const std::vector<std::string> bodies = {flows_body(1), flows_body(2)};
    run_step(state, GET_ALL_VROUTER_FLOWS, bodies);
}

} // namespace

BENCHMARK(BM_ScoreFlowsStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScorePortsStep)->Unit(benchmark::kMillisecond);
