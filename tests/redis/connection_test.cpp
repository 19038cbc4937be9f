// The connection layer against private servers: slots, commands, pipelines and reconnection.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "redis/redis.h"
#include "redis/redis_server.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

struct ConnectionTest : testing::Test {
    RedisServer server;
    void SetUp() override {
        start_runtime();
        ASSERT_TRUE(server.start());
        jb2read = TRUE;
        RedisReady = TB_TRUE;
        redis_ipport_setting = static_cast<WORD>(server.port());
        redis_init();
    }
};

TEST_F(ConnectionTest, NinthSlotIsNone) {
    for (WORD i = 0; i < REDIS_MAX_PORT; i++)
        EXPECT_EQ(redis_assign_port(), i);
    EXPECT_EQ(redis_assign_port(), REDIS_NULLPORT);
    // A released slot is the next one given out.
    redis_destroy(5);
    EXPECT_EQ(redis_assign_port(), 5);
}

TEST_F(ConnectionTest, CommandRoundTrip) {
    WORD s = redis_assign_port();
    redis_connect(s);
    ASSERT_TRUE(redis_object(s)->connected);
    EXPECT_EQ(redis_command(s, "SET %s %s", "k", "v"), 0);
    EXPECT_TRUE(redis_object(s)->ok);
    EXPECT_EQ(server.cmd({"GET", "k"}).str, "v");
}

} // namespace
