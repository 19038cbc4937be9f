// The label-protocol switcher readers' receive path in process: frames for 64 addresses, each
// with a new label and one colour lit on section 1, through the framer, the decoder and the
// router updates (labels, 32 colour outputs a section, the bus scan of a bus display) into the
// router model; and the resource panel's byte handler and message processing for 64
// destinations of two fields each, every field a new source.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "model_pools.h"
#include "readers/zeb/qrkb50.h"
#include "readers/zeb/qrswr.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

constexpr int ADDRESSES = 64;

void setup_once() {
    static bool done = [] {
        rws_module_init();
        model_pools_init();
        cfgbuf_init();
        comm_init();
        comm_setup();
        my_interface_no = 5;
        debug_flag[1] = TRUE;
        router_init();
        return true;
    }();
    (void)done;
}

MEMIDX router_with(const char *name, const std::vector<std::string> &outputs) {
    MEMIDX router = NULL_MEMIDX;
    get_router_index(name, &router);
    for (const std::string &o : outputs)
        create_router_output(router, o.c_str(), NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                             CM_CREATE_NEW, NULL_MEMIDX);
    return router;
}

// 64 frames a round, address a labelled "SRC <round> <a>" with colour a % 8 lit on section 1;
// outputs "1.1" to "8.1" and the bus display "OP1.1".
void BM_QrswrLabelFrames(benchmark::State &state) {
    setup_once();
    std::vector<std::string> outputs = {"OP1.1"};
    for (int c = 1; c <= 8; c++)
        outputs.push_back(std::to_string(c) + ".1");
    MEMIDX router = router_with("QRB", outputs);
    auto st = std::make_unique<QRSWR_STATE>();
    qrswr_state_init(st.get());
    st->router = router;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string wire;
        for (int a = 1; a <= ADDRESSES; a++)
            wire += "%" + std::to_string(a) + "D%1SSRC " + std::to_string(round) + " " +
                    std::to_string(a) + "%" + std::to_string(a % 8) + "C%Z";
        round++;
        state.ResumeTiming();
        for (unsigned char c : wire)
            if (qrswr_frame_byte(st.get(), c) == QRSWR_FRAMED::RING_FULL)
                qrswr_process(st.get());
        qrswr_process(st.get());
    }
    state.SetItemsProcessed(state.iterations() * ADDRESSES);
    state.SetLabel("frames");
}

// 64 messages a round, destination d's two fields a new source each round.
void BM_Kb50Messages(benchmark::State &state) {
    setup_once();
    std::vector<std::string> outputs;
    for (int d = 1; d <= ADDRESSES; d++)
        for (int f = 1; f <= 2; f++) {
            char name[16];
            snprintf(name, sizeof name, "%03d[%d]", d, f);
            outputs.push_back(name);
        }
    MEMIDX router = router_with("KBB", outputs);
    auto port = std::make_unique<QRKB50_PORT>();
    qrkb50_port_clear(port.get());
    port->router_index = router;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string wire;
        for (int d = 1; d <= ADDRESSES; d++)
            wire += "%" + std::to_string(d) + "D%CCAM " + std::to_string(round % 50) + "%CVTR " +
                    std::to_string(round % 50) + "%Z";
        round++;
        state.ResumeTiming();
        for (unsigned char c : wire)
            if (qrkb50_rx_byte(port.get(), c))
                qrkb50_rx_message_process(port.get());
        qrkb50_rx_message_process(port.get());
    }
    state.SetItemsProcessed(state.iterations() * ADDRESSES);
    state.SetLabel("messages");
}

} // namespace

BENCHMARK(BM_QrswrLabelFrames);
BENCHMARK(BM_Kb50Messages);
