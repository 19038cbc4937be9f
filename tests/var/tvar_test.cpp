// Timed variables on a test clock: start, expiry with one evaluation request, restart, end,
// texts, and countdowns that run their own time whenever they were written.
#include "var_env.h"

using namespace zeb_test;

namespace {

class Tvar : public VarEnv {
protected:
    HASH_HDL object = NULL_HASH_HDL;
    void SetUp() override {
        VarEnv::SetUp();
        object = hash_vas_setup();
    }
    void write(HASH_HDL h, const char *v, DWORD sdvidx = 0x12) {
        tvar_write(h, v, 1, 7, 2, 3, sdvidx);
    }
    std::string read(HASH_HDL h) {
        char buffer[32];
        tvar_read(h, buffer, sizeof buffer);
        return buffer;
    }
    // Runs a round at tick ms.
    LONG round_at(uint64_t ms) {
        set_tick(ms);
        return tvar_round();
    }
};

TEST_F(Tvar, CountdownEndsOnceWithOneEvaluation) {
    write(object, "2000");
    EXPECT_EQ(round_at(0), 2000);
    EXPECT_EQ(read(object), "2000");
    EXPECT_EQ(round_at(1999), 1);
    EXPECT_EQ(read(object), "2000");
    EXPECT_TRUE(evals.empty());
    EXPECT_EQ(round_at(2000), MAX_TVAR_TIME);
    EXPECT_EQ(read(object), "0");
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_EQ(evals[0].display_type, 1);
    EXPECT_EQ(evals[0].display_model, 7);
    EXPECT_EQ(evals[0].pport, 2);
    EXPECT_EQ(evals[0].port_idx, 3);
    EXPECT_EQ(evals[0].display_index, 0x12u);
    round_at(10000);
    EXPECT_EQ(evals.size(), 1u);
}

TEST_F(Tvar, WritesWhileRunning) {
    struct row {
        const char *name;
        const char *second; // written at 1000 ms
        uint64_t still_at;  // still running here
        uint64_t ended_at;  // ended by here
    } rows[] = {
        {"same value leaves it", "2000", 1999, 2000},
        {"new value restarts it", "3000", 3999, 4000},
        {"zero ends it at once", "0", 999, 1000},
        {"a text ends it at once", "off", 999, 1000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        HASH_HDL h = hash_vas_setup();
        evals.clear();
        set_tick(0);
        write(h, "2000");
        round_at(0);
        set_tick(1000);
        write(h, r.second);
        if (r.still_at >= 1000) {
            round_at(r.still_at);
            EXPECT_TRUE(evals.empty());
        }
        round_at(r.ended_at);
        EXPECT_EQ(evals.size(), 1u);
        EXPECT_EQ(read(h), "0");
    }
}

TEST_F(Tvar, TextIsStoredWithoutCountdown) {
    write(object, "hello");
    EXPECT_EQ(read(object), "hello");
    EXPECT_EQ(round_at(100000), MAX_TVAR_TIME);
    EXPECT_TRUE(evals.empty());
    tvar_string_write(object, "12");
    EXPECT_EQ(read(object), "12");
    EXPECT_EQ(round_at(200000), MAX_TVAR_TIME);
}

TEST_F(Tvar, ShorterValueWrittenLateRunsFromItsWrite) {
    write(object, "10000");
    round_at(0);
    set_tick(9000);
    write(object, "2000");
    round_at(10000);
    EXPECT_TRUE(evals.empty());
    round_at(10999);
    EXPECT_TRUE(evals.empty());
    round_at(11000);
    EXPECT_EQ(evals.size(), 1u);
}

TEST_F(Tvar, CountdownStartedDuringTheWaitKeepsItsTime) {
    HASH_HDL other = hash_vas_setup();
    write(object, "5000", 1);
    round_at(0);
    set_tick(3000);
    write(other, "2000", 2);
    EXPECT_EQ(round_at(3000), 2000);
    EXPECT_TRUE(evals.empty());
    EXPECT_EQ(read(other), "2000");
    round_at(4999);
    EXPECT_TRUE(evals.empty());
    round_at(5000);
    ASSERT_EQ(evals.size(), 2u);
}

TEST_F(Tvar, ReadFitsTwoLessThanTheBuffer) {
    tvar_string_write(object, "123456789012");
    char buffer[10];
    EXPECT_EQ(tvar_read(object, buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "12345678");
    HASH_HDL none = hash_vas_setup();
    EXPECT_EQ(tvar_read(none, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(Tvar, DestroyingARunningCountdownStopsIt) {
    write(object, "2000");
    round_at(0);
    EXPECT_TRUE(destroy_variable(object, VARTYPE_STATIC, "*T", nullptr));
    EXPECT_EQ(round_at(5000), MAX_TVAR_TIME);
    EXPECT_TRUE(evals.empty());
}

} // namespace
