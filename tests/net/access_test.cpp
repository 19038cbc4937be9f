// The refusal lines of the ports that take only known hosts: one a minute for a port and
// address, with the count held back, and a flood from more addresses than the table holds
// counted into one line a minute instead of a line a connection.
#include "net/access.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

std::vector<std::string> lines_with(const std::string &out, const std::string &text) {
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.find(text) != std::string::npos)
            found.push_back(l);
    return found;
}

} // namespace

// 1,000 addresses over 64 ports, twice each within the minute: no address gets a second line,
// and every one either has its line or is counted in the summary written once the minute is
// over, with the connections it made; an address written before says what it held back.
TEST(AccessRefusals, AFloodPastTheTableIsCountedIntoOneLineAMinute) {
    start_runtime();
    use_fake_clock();
    set_tick(5000000);
    constexpr int ADDRESSES = 1000;
    auto ip_of = [](int i) { return 0x0A580000u + static_cast<DWORD>(i); };
    auto port_of = [](int i) { return static_cast<WORD>(10000 + i % 64); };
    std::string out = output_of([&] {
        for (int pass = 0; pass < 2; pass++)
            for (int i = 0; i < ADDRESSES; i++)
                access_refusal_report(port_of(i), "Flood", ip_of(i), "not known");
    });
    std::vector<std::string> written = lines_with(out, "Flood: connection from");
    std::map<std::string, int> per_address;
    for (const std::string &l : written)
        per_address[l.substr(l.find("from "), l.find(" refused") - l.find("from "))]++;
    for (const auto &[address, n] : per_address)
        EXPECT_EQ(n, 1) << address;
    ASSERT_LT(written.size(), static_cast<size_t>(ADDRESSES)) << "the table held every address";
    EXPECT_TRUE(lines_with(out, "addresses refused").empty()) << "a summary before its minute";

    set_tick(5000000 + 61000);
    out = output_of([&] { access_refusal_report(port_of(0), "Flood", ip_of(0), "not known"); });
    size_t counted = ADDRESSES - written.size();
    std::string summary = std::to_string(2 * counted) + " connections from " +
                          std::to_string(counted) + " addresses refused in the last minute";
    EXPECT_EQ(lines_with(out, summary).size(), 1u) << out;
    EXPECT_EQ(lines_with(out, "Flood: connection from 10.88.0.0 refused: not known (1 more in the "
                              "last minute)")
                  .size(),
              1u)
        << out;
    tick_clock_hook = nullptr;
}
