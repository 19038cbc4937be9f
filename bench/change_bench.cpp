// The tally engine's cost of one crosspoint change as the displays that read the output grow:
// a switcher's router SW of N inputs whose mixer outputs PGM01 and PGM08 every display reads,
// display i showing whether input i is on each (two SIDs), N displays on N / 1024 ports (at
// least one). One change turns one input over on PGM01, as the switcher reader does; the
// change list is executed and every display it asks is evaluated again. The real router model,
// change list, dependency index and expression engine run in process; the displays' driver is
// the tests' recorder. Its figure at 4096 displays, beside the one at 8, is the growth of a
// change's cost with the facility, which the road benchmark measures on the binary.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hashtbl/hashtbl.h"
#include "memory/pgmmem.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/signal.h"
#include "tally/tally_env.h"
#include "tally/trace.h"
#include "util/snprintf.h"

using namespace zeb_test;

namespace {

HASH_HDL object_space = NULL_HASH_HDL;

const UNIT_SDV display_unit = {EXP_STATDEV,
                               [](char *name, WORD size, SDVIDX) -> WORD {
                                   return static_cast<WORD>(MySnprintf(name, size, "CAM"));
                               },
                               [](SDVIDX) -> WORD { return 0; },
                               [](SDVIDX) -> WORD { return 0; },
                               [](SDVIDX) -> WORD { return 0; },
                               [](SDVIDX) -> SDTYPE { return 0; },
                               nullptr,
                               nullptr,
                               [](SDVIDX) { return object_space; },
                               [](SDVIDX) {},
                               [](SDVIDX) {},
                               [](SDVIDX, WORD) {},
                               [](SDVIDX, WORD) {}};

constexpr int PER_PORT = 1024;

std::vector<SDVIDX> asked;

// One switcher of count inputs and its count displays.
struct Switcher {
    MEMIDX sw = NULL_MEMIDX, pgm01 = NULL_MEMIDX;
    std::vector<MEMIDX> inputs;
    std::vector<std::string> sources;
    std::vector<SDVIDX> devices;
};

// The surroundings, made once a process (the program memory's pools are made once), with a
// switcher of each size, so that a size's figure is taken beside all the others' displays.
class ChangeBench : public TallyEnv {
public:
    void TestBody() override {}

    bool start(const std::vector<int> &sizes) {
        if (!pgm_mem_record_size_register("exp", sizeof(EXP)) ||
            !pgm_mem_record_size_register("signal", sizeof(SIGNAL)))
            return fail("record sizes");
        SetUp();
        if (::testing::Test::HasFatalFailure())
            return fail("the tally engine's surroundings");
        ExpInit();
        if (!signal_init() || !trace_init())
            return fail("signals and traces");
        tally_store_init();
        STATDEV_TYPE_ENTRIES entries = {};
        entries.evaluation_request = recording_evaluation_request;
        statdev_type_entries_register(TALLY_TEST_SDTYPE, &entries);
        on_statdev_request = [](DEVIDX device) { asked.push_back(device); };
        object_space = hash_vas_setup();
        for (int count : sizes)
            if (!make(count))
                return false;
        tally_queue_change_list_execute();
        return !::testing::Test::HasFailure() || fail("the first evaluations");
    }
    static bool fail(const char *what) {
        fprintf(stderr, "change bench: %s failed\n", what);
        return false;
    }

    bool make(int count) {
        Switcher &s = switchers[count];
        std::string router_name = "SW" + std::to_string(count);
        s.sw = router(router_name.c_str());
        s.pgm01 = output(s.sw, "PGM01");
        output(s.sw, "PGM08");
        for (int i = 1; i <= count; i++) {
            char name[16];
            MySnprintf(name, sizeof name, "I%04d", i);
            s.inputs.push_back(input(s.sw, name));
            std::string in = router_name + "::" + name;
            s.sources.push_back("SID(" + in + "," + router_name + "::PGM01)SID(" + in + "," +
                                router_name + "::PGM08)");
        }
        for (int p = 0; p * PER_PORT < count; p++) {
            char port_name[16];
            MySnprintf(port_name, sizeof port_name, "D%dP%d", count, p);
            SDVIDX port = sdvalloc_port_create(port_name, RM_KOQ3590NET, 0, PER_PORT, TRUE);
            if (port == NULL_SDVIDX)
                return fail("a display port");
            for (int n = p * PER_PORT; n < count && n < (p + 1) * PER_PORT; n++) {
                SDVIDX index = sdvalloc_device_create(port);
                if (index == NULL_SDVIDX)
                    return fail("a display");
                statdev_lockw rec(index);
                rec->type = TALLY_TEST_SDTYPE;
                rec->model = RM_KOQ3590NET;
                rec->port_idx = 0xFFFF;
                rec->statdev_index = index;
                display_of[index] = {&s, static_cast<int>(s.devices.size())};
                s.devices.push_back(index);
            }
        }
        // Indexes 1, 9, 17, ... on PGM01 at the start, as the road's switcher has them.
        for (int i = 0; i < count; i += 8)
            router_update3(s.sw, s.pgm01, TRUE, TRUE, 1, &s.inputs[static_cast<size_t>(i)]);
        for (int d = 0; d < count; d++)
            evaluate(s, d);
        return true;
    }

    static void evaluate(const Switcher &s, int d) {
        SDVIDX device = s.devices[static_cast<size_t>(d)];
        tally_evaluation_registrations once(device, TOOBJ_UMD);
        char result[64];
        GetResultTextSdv(result, sizeof result, s.sources[static_cast<size_t>(d)].c_str(), device,
                         &display_unit, nullptr, FALSE, TRUE, TOOBJ_UMD);
    }
    // One change: input i of the switcher turned over on PGM01, the list executed, the asked
    // evaluated. The number of displays asked.
    size_t change(Switcher &s, int i) {
        MEMIDX in = s.inputs[static_cast<size_t>(i)];
        BOOL on = router_xpt_selected(s.pgm01, in) ? FALSE : TRUE;
        router_update3(s.sw, s.pgm01, on, TRUE, 1, &in);
        asked.clear();
        router_calls.clear();
        tally_queue_change_list_execute();
        for (SDVIDX device : asked) {
            auto [of, d] = display_of.at(device);
            evaluate(*of, d);
        }
        return asked.size();
    }

    std::unordered_map<int, Switcher> switchers;
    std::unordered_map<SDVIDX, std::pair<Switcher *, int>> display_of;
};

const std::vector<int> sizes = {8, 64, 1024, 4096};

void BM_ChangeCost(benchmark::State &state) {
    // Never torn down: the pools stay made for the rest of the process.
    static ChangeBench *bench = [] {
        auto *b = new ChangeBench;
        return b->start(sizes) ? b : nullptr;
    }();
    if (!bench) {
        state.SkipWithError("the surroundings did not start");
        return;
    }
    Switcher &s = bench->switchers[static_cast<int>(state.range(0))];
    std::mt19937 random(7);
    size_t evaluations = 0;
    for (auto _ : state)
        evaluations +=
            bench->change(s, static_cast<int>(random() % static_cast<unsigned>(s.inputs.size())));
    state.counters["asked_per_change"] =
        static_cast<double>(evaluations) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_ChangeCost)->Arg(8)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
