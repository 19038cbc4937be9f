// The connection layer against private servers: the availability check and Redis state, slots,
// commands and pipelines, reconnection of broken connections, and the asynchronous slots.
#include <event2/event.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "log/logger.h"
#include "redis/redis.h"
#include "redis/redis_server.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

// The tick is the test's: reconnection is allowed once a second of it, and the test steps it.
struct ConnectionTest : testing::Test {
    RedisServer server;
    uint64_t now = 100000;
    void SetUp() override {
        use_fake_clock();
        set_tick(now);
        start_runtime();
        ASSERT_TRUE(server.start());
        jb2read = TRUE;
        RedisReady = TB_TRUE;
        redis_ipport_setting = static_cast<WORD>(server.port());
        redis_init();
        redisasync_init();
    }
    void advance(uint64_t ms) { set_tick(now += ms); }
    // An assigned slot, connected.
    WORD connected_slot() {
        WORD s = redis_assign_port();
        redis_connect(s);
        EXPECT_TRUE(redis_object(s)->connected);
        return s;
    }
};

TEST_F(ConnectionTest, SlotsAreGivenLowestFirstAndTheNinthIsNone) {
    for (WORD i = 0; i < REDIS_MAX_PORT; i++)
        EXPECT_EQ(redis_assign_port(), i);
    EXPECT_EQ(redis_assign_port(), REDIS_NULLPORT);
    // A released slot is the next one given out; releasing it twice does not list it twice.
    redis_destroy(5);
    redis_destroy(5);
    EXPECT_EQ(redis_assign_port(), 5);
    EXPECT_EQ(redis_assign_port(), REDIS_NULLPORT);
    EXPECT_EQ(redis_command(REDIS_MAX_PORT, "PING"), REDIS_ERR_PORT);
    EXPECT_EQ(redis_multi_exec(REDIS_MAX_PORT), -1);
    // Redis use not allowed: no slot at all.
    RedisReady = TB_FALSE;
    redis_init();
    EXPECT_EQ(redis_assign_port(), REDIS_NULLPORT);
    EXPECT_EQ(redisasync_create(), REDISASYNC_NULLPORT);
}

TEST_F(ConnectionTest, NothingIsSentWithoutWorkOrConnection) {
    Monitor seen(server);
    ASSERT_TRUE(seen.ok());
    WORD s = connected_slot();
    EXPECT_EQ(redis_multi_exec(s), 0);
    WORD never = redis_assign_port();
    EXPECT_EQ(redis_command(never, "SET %s %s", "k", "v"), -1);
    EXPECT_EQ(redis_multi(never, "SET %s %s", "k", "v"), -1);
    EXPECT_EQ(seen.commands(), std::vector<std::string>{});
}

TEST_F(ConnectionTest, CommandsAndPipelinesAreAnsweredInOrder) {
    WORD s = connected_slot();
    const char value[] = {'a', 0, 'b'};
    EXPECT_EQ(redis_command(s, "SET %s %b", "k", value, sizeof value), 0);
    EXPECT_TRUE(redis_object(s)->ok);
    EXPECT_EQ(server.cmd({"GET", "k"}).str, std::string(value, sizeof value));
    EXPECT_EQ(redis_command(s, "HGET %s %s", "nohash", "f"), 0);
    EXPECT_EQ(redis_gettype(s), REDIS_TYPE_NIL);
    EXPECT_FALSE(redis_object(s)->ok);
    EXPECT_EQ(redis_command(s, "LPUSH %s %s", "k", "x"), 0); // wrong type
    EXPECT_EQ(redis_gettype(s), REDIS_TYPE_ERROR);

    for (int i = 0; i < 3; i++)
        EXPECT_EQ(redis_multi(s, "RPUSH %s %d", "list", i), 0);
    EXPECT_EQ(redis_object(s)->multi, 3);
    EXPECT_EQ(redis_multi_exec(s), 0);
    EXPECT_EQ(server.cmd({"LRANGE", "list", "0", "-1"}).elements,
              (std::vector<std::string>{"0", "1", "2"}));
    // The next command reads its own reply, not one left from the pipeline.
    ASSERT_EQ(redis_command(s, "LLEN %s", "list"), 0);
    EXPECT_EQ(redis_object(s)->reply->integer, 3);
}

// A non-blocking slot never waits: each pass writes what it can and counts down the replies that
// have arrived, until none is left unanswered.
TEST_F(ConnectionTest, ANonBlockingPipelineIsAnsweredOverLaterPasses) {
    WORD s = redis_assign_port();
    ASSERT_EQ(redis_multi_open(s, TRUE), 0);
    ASSERT_TRUE(redis_object(s)->nonblock);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(redis_multi(s, "INCR %s", "count"), 0);
    EXPECT_TRUE(RedisServer::wait_for([&] { return redis_multi_exec(s) == 0; }));
    EXPECT_EQ(server.cmd({"GET", "count"}).str, "1000");
}

// A connection the server dropped, or a server that went away and came back, is made again by
// the next command, which is then sent; a server still down is tried at most once a second.
TEST_F(ConnectionTest, ABrokenConnectionIsMadeAgainOnceASecond) {
    WORD s = connected_slot();
    ASSERT_EQ(redis_command(s, "CLIENT SETNAME %s", "probe"), 0);
    server.cmd({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
    EXPECT_EQ(redis_command(s, "SET %s %s", "after", "kill"), 0);
    EXPECT_EQ(server.cmd({"GET", "after"}).str, "kill");
    EXPECT_EQ(redis_object(s)->reconnects, 1u);

    server.stop();
    advance(2000);
    EXPECT_NE(redis_command(s, "SET %s %s", "during", "outage"), 0);
    ASSERT_TRUE(server.start(true));
    // Within the second of the failed try nothing is tried.
    advance(500);
    EXPECT_NE(redis_command(s, "SET %s %s", "back", "early"), 0);
    advance(600);
    EXPECT_EQ(redis_command(s, "SET %s %s", "back", "late"), 0);
    EXPECT_EQ(server.cmd({"GET", "back"}).str, "late");
}

// A server that stops answering gives up the command after the time-out instead of waiting for
// ever; the command is not sent a second time, and the slot works again once the server does.
TEST_F(ConnectionTest, ASilentServerTimesOutAndNothingRunsTwice) {
    WORD s = connected_slot();
    server.freeze();
    EXPECT_NE(redis_command(s, "INCR %s", "once"), 0);
    server.thaw();
    advance(2000);
    ASSERT_EQ(redis_command(s, "GET %s", "once"), 0);
    EXPECT_EQ(std::string(redis_object(s)->reply->str), "1");
}

// An asynchronous slot subscribes, receives a publication through its event base, and tells
// its user when the server drops it.
TEST_F(ConnectionTest, AnAsynchronousSlotReceivesPublicationsAndReportsItsEnd) {
    static std::vector<std::string> messages;
    static int disconnects;
    WORD a = redisasync_create();
    ASSERT_EQ(a, 0);
    auto on_reply = [](redisAsyncContext *, void *r, void *) {
        auto *reply = static_cast<redisReply *>(r);
        if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 &&
            std::string(reply->element[0]->str) == "message")
            messages.emplace_back(reply->element[2]->str, reply->element[2]->len);
    };
    auto on_end = [](const redisAsyncContext *, int) { disconnects++; };
    EXPECT_EQ(redisasync_connect(a, on_reply, on_end), 0);
    ASSERT_TRUE(redisasync_object(a)->connected);
    EXPECT_EQ(redisasync_command(a, nullptr, "SUBSCRIBE %s", "topic"), REDIS_OK);
    ASSERT_TRUE(RedisServer::wait_for([&] {
        redisasync_loop(a, EVLOOP_NONBLOCK);
        return server.cmd({"PUBSUB", "NUMSUB", "topic"}).elements.at(1) == "1";
    }));
    server.cmd({"PUBLISH", "topic", "hello"});
    EXPECT_TRUE(RedisServer::wait_for([&] {
        redisasync_loop(a, EVLOOP_NONBLOCK);
        return !messages.empty();
    }));
    EXPECT_EQ(messages, std::vector<std::string>{"hello"});

    server.cmd({"CLIENT", "KILL", "TYPE", "pubsub"});
    EXPECT_TRUE(RedisServer::wait_for([&] {
        redisasync_loop(a, EVLOOP_NONBLOCK);
        return disconnects == 1;
    }));
    EXPECT_FALSE(redisasync_object(a)->connected);
    EXPECT_EQ(redisasync_command(a, nullptr, "PING"), -1);
    redisasync_destroy(a);
    EXPECT_EQ(redisasync_create(), a);

    // A server gone before the connection is made: the slot ends up not connected and can be
    // connected again.
    server.stop();
    redisasync_connect(a, on_reply, on_end);
    EXPECT_TRUE(RedisServer::wait_for([&] {
        redisasync_loop(a, EVLOOP_NONBLOCK);
        return !redisasync_object(a)->connected;
    }));
    ASSERT_TRUE(server.start(true));
    EXPECT_EQ(redisasync_connect(a, on_reply, on_end), 0);
    EXPECT_EQ(redisasync_command(a, nullptr, "SUBSCRIBE %s", "topic"), REDIS_OK);
    EXPECT_TRUE(RedisServer::wait_for([&] {
        redisasync_loop(a, EVLOOP_NONBLOCK);
        return server.cmd({"PUBSUB", "NUMSUB", "topic"}).elements.at(1) == "1";
    }));
    redisasync_destroy(a);
}

// ---- The availability check and the Redis state ----

struct AvailabilityTest : testing::Test {
    RedisServer cfg, live;
    void SetUp() override {
        start_runtime();
        ASSERT_TRUE(cfg.start());
        redis_ipport_setting = static_cast<WORD>(cfg.port());
        redis_init();
    }
};

TEST_F(AvailabilityTest, RedisUseOffAsksNoServer) {
    Monitor seen(cfg);
    jb2read = FALSE;
    EXPECT_STREQ(redis_state_text(), "");
    EXPECT_FALSE(redis_servers_availability());
    EXPECT_EQ(RedisReady, TB_UNSET);
    EXPECT_STREQ(jb2ServerStatus, "");
    EXPECT_STREQ(redis_state_text(), "");
    EXPECT_FALSE(redis_allowed());
    EXPECT_EQ(seen.commands(), std::vector<std::string>{});
}

TEST_F(AvailabilityTest, AMissingLiveServerTurnsRedisUseOff) {
    jb2read = TRUE;
    redis_live_ipport_setting = static_cast<WORD>(free_tcp_port());
    EXPECT_STREQ(redis_state_text(), "r ");
    std::string out = output_of([] { EXPECT_FALSE(redis_servers_availability()); });
    EXPECT_NE(out.find("REDIS: found connections error, forcing jb2_read Disabled!"),
              std::string::npos)
        << out;
    EXPECT_EQ(RedisReady, TB_FALSE);
    EXPECT_STREQ(jb2ServerStatus, "(Down)");
    EXPECT_STREQ(redis_state_text(), "R ");
    EXPECT_TRUE(jb2read);
    EXPECT_FALSE(redis_allowed());
    EXPECT_EQ(redis_assign_port(), REDIS_NULLPORT);
}

TEST_F(AvailabilityTest, BothServersAnsweringMakeRedisReady) {
    ASSERT_TRUE(live.start());
    jb2read = TRUE;
    redis_live_ipport_setting = static_cast<WORD>(live.port());
    Monitor cfg_seen(cfg), live_seen(live);
    EXPECT_TRUE(redis_servers_availability());
    EXPECT_EQ(RedisReady, TB_TRUE);
    EXPECT_STREQ(jb2ServerStatus, "(Ready)");
    EXPECT_STREQ(redis_state_text(), "R ");
    EXPECT_TRUE(redis_allowed());
    // Each server was asked PING, and nothing else.
    for (Monitor *m : {&cfg_seen, &live_seen}) {
        std::vector<std::string> seen = m->commands();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].find("\"PING\""), std::string::npos) << seen[0];
    }
}

} // namespace
