// The web console's live view on the real binary, in the system Chromium (playwright-core, as
// the browser tests drive it): the time from a TSL 5.0 display packet of the program display to
// its tile drawn with that packet's text and colour, both read on one clock by the browser's
// road (tests/web/browser/console_road.js lag). The switcher is the tests' fake TSL 5.0 switcher;
// the unit's fixed web ports need a network namespace of the benchmark's own:
//
//   tests/support/own_net.sh build/g++/bench/bench_web_bench
//
//   BM_LiveViewLag  50 cuts of the switcher, each once the page showed the last
//
// Counters (ms): p50_ms, p99_ms, max_ms; lost (cuts the page never showed within 5 s; must be 0).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "e2e/web_client.h"
#include "percentile.h"

namespace zeb_test {
using zeb_bench::percentile;

namespace {

const std::string ADMIN_PASSWORD = "Adm1n-bench";
const std::string NUL(1, '\0');

std::string shell_word(const std::string &word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The switcher VISION with its program output, and the program display at index 5 of the
// viewer on UDP 127.0.0.1:18900.
std::vector<std::string> program_records() {
    return {"DR10"
            "7f000001"
            "00000000"
            "62"
            "010"
            "010"
            "VISION" +
                NUL + ":18931" + NUL,
            "ROVISION" + NUL + "PGM01" + NUL + "PGM01" + NUL + "20",
            "SD10127.0.0.1:18900,51" + NUL + "/0010STUDIO::PROGRAM" + NUL + "33",
            "SC10127.0.0.1:18900,51" + NUL +
                "IF(LEN(XPT(VISION::PGM01)),AC(1),AC(0))XPT(VISION::PGM01)" + NUL + "FFFFFFFF"};
}

void BM_LiveViewLag(benchmark::State &state) {
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT")
        << admin_password_argument(ADMIN_PASSWORD) << "\n";
    unit.start();
    if (!unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS) ||
        !unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) {
        state.SkipWithError("the unit did not start");
        return;
    }
    if (unit.wait_for("port 80 is in use", 1, 0) || unit.wait_for("during bind()", 1, 0)) {
        state.SkipWithError("a port of the unit is taken (run in a network namespace)");
        return;
    }
    if (!ConsoleClient().send(program_records())) {
        state.SkipWithError("records refused");
        return;
    }
    std::vector<double> ms;
    int lost = 0;
    for (auto _ : state) {
        std::string tmp = unit.root + "/tmp";
        mkdir(tmp.c_str(), 0700);
        std::string command =
            "cd " + shell_word(unit.root) + " && TMPDIR=" + shell_word(tmp) +
            " NODE_PATH=" + shell_word(ZEB_BROWSER_MODULES) + " ZEB_ROOT=" + shell_word(unit.root) +
            " ZEB_ADMIN_PASSWORD=" + shell_word(ADMIN_PASSWORD) +
            " ZEB_FAKE_TSL_SWITCHER=" + shell_word(ZEB_FAKE_TSL_SWITCHER) + " " +
            shell_word(ZEB_NODE) + " " +
            shell_word(ZEB_TEST_SOURCE_DIR "/web/browser/console_road.js") + " lag 2>&1";
        FILE *road = popen(command.c_str(), "r");
        if (!road) {
            state.SkipWithError("the browser's road did not start");
            return;
        }
        std::string out;
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, road))
            out += buffer;
        int status = pclose(road);
        size_t at = out.find("lag [");
        if (status != 0 || at == std::string::npos) {
            state.SkipWithError(("the road failed: " + out.substr(0, 2000)).c_str());
            return;
        }
        std::string list = out.substr(at + 5, out.find(']', at) - at - 5);
        std::istringstream values(list);
        for (std::string v; std::getline(values, v, ',');)
            if (!v.empty())
                ms.push_back(std::stod(v));
        size_t lost_at = out.find("lost ");
        if (lost_at != std::string::npos)
            lost += std::stoi(out.substr(lost_at + 5));
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = percentile(ms, 1.0);
    state.counters["lost"] = lost;
}

BENCHMARK(BM_LiveViewLag)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace zeb_test
