// The K-Frame reader's work on a full load in-process: a switcher's whole state (1024 logical
// sources on 512 engineering sources, one ME engine, 128 switcher outputs, all of them present
// in the router as "op.N") scanned from its XML into the port's tables and derived into the
// router, and the derivation alone over tables already held. The road benchmark's K-Frame
// player measures the same switcher end to end.
//   BM_KframeFullLoad    scan, tables and derivation of the whole load in one receive call
//   BM_KframeDerivation  the derivation of every switcher output and engine bus
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "model_pools.h"
#include "readers/gv/kframe/kframe.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/bind.h"
#include "tally/signal.h"
#include "tally/tally.h"

namespace {

constexpr int OUTPUTS = 128, SOURCES = 1024, ENGINEERING = 512;

std::string etp(const std::string &body) {
    return "<ETP>\n" + body + "</ETP>\n";
}

std::string full_load() {
    std::string s = etp("<TallySubscription>\n<Suite ID=\"1\">Subscribed</Suite>\n"
                        "</TallySubscription>\n");
    s += etp("<Configuration>\n<Type>Full</Type>\n<ConfigTypes>\n"
             "<ME NumInputs=\"2\" NumOutputs=\"1\">\n<Input Num=\"1\">Bkgd</Input>\n"
             "<Input Num=\"2\">Key1</Input>\n<Output Num=\"1\">PgmA</Output>\n</ME>\n"
             "</ConfigTypes>\n<SuiteConfig Suite=\"1\" NumVPE=\"1\" Name=\"MAIN\">\n"
             "<VPE Num=\"1\" Type=\"ME\">\n<Name>ME1</Name>\n<RName>M1</RName>\n</VPE>\n"
             "</SuiteConfig>\n</Configuration>\n");
    std::string e = "<EngineeringSourceMap>\n<Type>Full</Type>\n";
    for (int i = 1; i <= ENGINEERING; i++)
        e += "<EngSrc ID=\"" + std::to_string(i) + "\" Type=\"Def\" Name=\"Eng " +
             std::to_string(i) + "\"><BNC_V>" + std::to_string(i) + "</BNC_V></EngSrc>\n";
    s += etp(e + "</EngineeringSourceMap>\n");
    std::string l = "<LogicalSourceMap Suite=\"1\">\n<Type>Full</Type>\n";
    for (int i = 1; i <= SOURCES; i++)
        l += "<LogSrc ID=\"" + std::to_string(i) + "\" Type=\"Def\"><VSrc>" +
             std::to_string((i - 1) % ENGINEERING + 1) + "</VSrc><Name>Source " +
             std::to_string(i) + "</Name><Panel>S" + std::to_string(i) + "</Panel></LogSrc>\n";
    s += etp(l + "</LogicalSourceMap>\n");
    s += etp("<VPEOutputContribution Suite=\"1\">\n<Type>Full</Type>\n"
             "<VPE Name=\"ME1\" Acquired=\"True\"><Output Name=\"PgmA\"><Input>Bkgd</Input>"
             "<Input>Key1</Input></Output></VPE>\n</VPEOutputContribution>\n");
    s += etp("<VPEInputContribution Suite=\"1\">\n<Type>Full</Type>\n"
             "<VPE Name=\"ME1\" Acquired=\"True\"><Input Name=\"Bkgd\">1</Input>"
             "<Input Name=\"Key1\">2</Input></VPE>\n</VPEInputContribution>\n");
    std::string o = "<OutputTally>\n<Type>Full</Type>\n";
    for (int i = 1; i <= OUTPUTS; i++)
        o += "<Output OutNum=\"" + std::to_string(i) + "\" Suite=\"1\" LogSrc=\"" +
             std::to_string(1 + (i * 7) % SOURCES) + "\"/>\n";
    s += etp(o + "</OutputTally>\n");
    return s + etp("<SetComplete/>\n");
}

KFRM_PORT *setup_once() {
    static KFRM_PORT *port = [] {
        rws_module_init();
        pgm_mem_record_size_register("reference", sizeof(REFERENCE));
        pgm_mem_record_size_register("signal", sizeof(SIGNAL));
        model_pools_init();
        cfgbuf_init();
        comm_init();
        comm_setup();
        my_interface_no = 5;
        router_init();
        tally_slots_bind();
        tally_queue_init();
        signal_init();
        tally_task_calls.calc_post = [](WORD, const char *, int) {};
        kframe_init();
        MEMIDX router = NULL_MEMIDX;
        get_router_index("KFB", &router);
        for (int i = 1; i <= OUTPUTS; i++) {
            char name[16];
            snprintf(name, sizeof name, "op.%d", i);
            create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX);
        }
        KFRM_PORT *p = &kframe_port_ctrl[0];
        p->link.router_index = router;
        snprintf(p->router_name, sizeof p->router_name, "%s", "KFB");
        router_info_set(router, KFRAME_RINFO_PORT, 1);
        return p;
    }();
    return port;
}

void BM_KframeFullLoad(benchmark::State &state) {
    KFRM_PORT *p = setup_once();
    const std::string load = full_load();
    for (auto _ : state) {
        kframe_tables_clear(p);
        kframe_receive_replay(p, load.data(), load.size(), 1460);
    }
    if (!kframe_tables_complete(p))
        state.SkipWithError("the load did not complete the tables");
    state.counters["bytes"] = static_cast<double>(load.size());
}

void BM_KframeDerivation(benchmark::State &state) {
    KFRM_PORT *p = setup_once();
    const std::string load = full_load();
    kframe_tables_clear(p);
    kframe_receive_replay(p, load.data(), load.size(), 0);
    for (auto _ : state) {
        for (auto &row : p->OutputTally)
            row[IOT_Change] = 1;
        for (auto &o : p->VPEOutputContributionOutput[0][0])
            o[IVO_Change] = 1;
        router_lock lock;
        kframe_tally_process(p, 0xFFFFFFFF);
    }
}

BENCHMARK(BM_KframeFullLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KframeDerivation)->Unit(benchmark::kMillisecond);

} // namespace
