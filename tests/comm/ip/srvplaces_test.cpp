// The place choice of a server whose clients only receive: a free place, an address at its
// share, a full table with the newcomer's address holding fewer, as many, or none, ties and
// admission counts that wrapped.
#include <gtest/gtest.h>

#include <vector>

#include "comm/ip/srvplaces.h"

namespace {

constexpr DWORD A = 0x0A000001, B = 0x0A000002, C = 0x0A000003, D = 0x0A000004;

struct place_case {
    const char *what;
    std::vector<SERVER_PLACE> held;
    WORD capacity;
    WORD per_address;
    DWORD newcomer;
    WORD expected; // an index of held, SERVER_PLACE_FREE or SERVER_PLACE_REFUSE
};

void PrintTo(const place_case &c, std::ostream *os) {
    *os << c.what;
}

class PlaceChoice : public testing::TestWithParam<place_case> {};

TEST_P(PlaceChoice, GivesTheNewcomerItsPlace) {
    const place_case &c = GetParam();
    EXPECT_EQ(server_place_choose(c.held.data(), static_cast<WORD>(c.held.size()), c.capacity,
                                  c.per_address, c.newcomer),
              c.expected)
        << c.what;
}

const place_case CASES[] = {
    {"a free place is taken", {{A, 1}, {B, 2}}, 4, 2, C, SERVER_PLACE_FREE},
    {"an empty table", {}, 4, 2, A, SERVER_PLACE_FREE},
    // The newest connection of a host is the live one, even while places are free.
    {"an address at its share gives up its own oldest", {{A, 5}, {B, 1}, {A, 3}}, 8, 2, A, 2},
    {"a full table: the oldest of the address holding most",
     {{A, 1}, {B, 2}, {B, 7}, {B, 4}, {C, 3}},
     5,
     4,
     D,
     1},
    {"a full table: the newcomer's address holds fewer than the most",
     {{B, 6}, {A, 2}, {B, 3}, {A, 9}, {A, 4}},
     5,
     4,
     B,
     1},
    {"a full table: of addresses holding equally most, the one whose oldest came first",
     {{A, 8}, {B, 5}, {A, 6}, {B, 9}, {C, 7}},
     5,
     4,
     D,
     1},
    {"a full table of one a host: the oldest of all", {{A, 4}, {B, 2}, {C, 3}}, 3, 4, D, 1},
    // Many connections from few hosts never displace a host holding as few.
    {"a full table: a newcomer whose address holds as many as any gives up its own oldest",
     {{A, 1}, {B, 2}, {C, 3}, {B, 5}, {A, 4}, {C, 6}},
     6,
     4,
     C,
     2},
    {"admission counts that wrapped: the one before the wrap came first",
     {{A, 2}, {A, 0xFFFFFFF0}, {B, 1}},
     3,
     4,
     C,
     1},
    {"no capacity: refused", {}, 0, 4, A, SERVER_PLACE_REFUSE},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlaceChoice, testing::ValuesIn(CASES));

} // namespace
