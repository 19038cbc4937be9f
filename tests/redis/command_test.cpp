// The command wrappers of the configuration connection and of a caller's slot against a private
// server, the debug log of what they send, and the asynchronous command and split helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/settings.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "redis/redis.h"
#include "redis/redis_cfg.h"
#include "redis/redis_pubsub.h"
#include "redis/redis_server.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

struct CommandTest : testing::Test {
    RedisServer server;
    void SetUp() override {
        use_fake_clock();
        set_tick(100000);
        start_runtime();
        ASSERT_TRUE(server.start());
        jb2read = TRUE;
        RedisReady = TB_TRUE;
        redis_ipport_setting = static_cast<WORD>(server.port());
        redis_init();
        redisasync_init();
        redis_cfg_reset();
        ASSERT_EQ(redis_cfg_init(), 0);
    }
    static std::string text(const redisReply *r) { return r ? std::string(r->str, r->len) : ""; }
};

// Binary values (NUL, control bytes) go out and come back whole; each write lands where its
// command puts it and reports the server's count.
TEST_F(CommandTest, WritesLandWhereTheirCommandPutsThemAndReadsGiveThemBack) {
    const std::string value = "PD\0a\x01\xff"s;
    struct Write {
        const char *what;
        std::function<int()> send;
        int result;
        std::vector<std::string> check; // a command whose reply's text is `expect`
        std::string expect;
    };
    const Write writes[] = {
        {"set",
         [&] { return redis_cfg_set("k", value.data(), value.size()); },
         0,
         {"GET", "k"},
         value},
        {"hset",
         [&] { return redis_cfg_hset("h", "f", value.data(), value.size()); },
         1,
         {"HGET", "h", "f"},
         value},
        {"hset_type",
         [&] { return redis_cfg_hset_type("h", "g", "PD", "\0a\x01\xff", 4); },
         1,
         {"HGET", "h", "g"},
         value},
        {"lpush",
         [&] { return redis_cfg_lpush("l", value.data(), value.size()); },
         0,
         {"LINDEX", "l", "0"},
         value},
        {"lpush on a caller's slot",
         [&] { return redis_lpush(redis_cfg_port, "l", "x", 1); },
         0,
         {"LINDEX", "l", "0"},
         "x"},
        {"publish, nobody listening", [&] { return redis_cfg_publish("c", "m", 1); }, 0, {}, ""},
    };
    for (const Write &w : writes) {
        EXPECT_EQ(w.send(), w.result) << w.what;
        if (!w.check.empty()) {
            EXPECT_EQ(server.cmd(w.check).str, w.expect) << w.what;
        }
    }

    // Reads: 0 and the reply; a missing field or index entry -4.
    const redisReply *r = nullptr;
    EXPECT_EQ(redis_cfg_get("k", &r), 0);
    EXPECT_EQ(text(r), value);
    EXPECT_EQ(redis_cfg_hget("h", "g", &r), 0);
    EXPECT_EQ(text(r), value);
    EXPECT_EQ(redis_cfg_hget("h", "none", &r), -4);
    server.cmd({"HSET", "hIDX", "2", "g\x01"});
    EXPECT_EQ(redis_cfg_hgetidx("h", "IDX", 2, &r), 0);
    EXPECT_EQ(text(r), "g\x01");
    EXPECT_EQ(redis_cfg_hgetidx("h", "IDX", 1, &r), -4);
    EXPECT_EQ(redis_cfg_get("absent", &r), 0);
    EXPECT_EQ(r->type, REDIS_REPLY_NIL);

    // The list pops from the tail: the first pushed first, then empty.
    char record[REDIS_RECORD_MAX] = {};
    EXPECT_EQ(redis_cfg_rpop("l", &r), 0);
    EXPECT_EQ(text(r), value);
    EXPECT_EQ(redis_poplist(redis_cfg_port, "l", record, sizeof record), 1);
    EXPECT_EQ(record[0], 'x');
    EXPECT_EQ(redis_cfg_poplist("l", record, sizeof record), 0);

    // No slot: nothing is sent.
    EXPECT_EQ(redis_publish(REDIS_NULLPORT, "c", "m", 1), -1);
    EXPECT_EQ(redis_rpop(REDIS_NULLPORT, "l", &r), -1);
    EXPECT_EQ(r, nullptr);
}

TEST_F(CommandTest, AScanWalksEveryFieldAndRefusesWhatIsNotAHash) {
    // Enough fields that the server keeps a real table and answers in several pages.
    std::set<std::string> expected, seen;
    std::vector<std::string> hset = {"HSET", "big"};
    for (int i = 0; i < 2000; i++) {
        std::string f = "f" + std::to_string(i);
        hset.insert(hset.end(), {f, "v" + f});
        expected.insert(f);
    }
    server.cmd(hset);
    unsigned long long cursor = 0;
    int pages = 0;
    do {
        const redisReply *pairs = nullptr;
        int n = redis_cfg_hscan("big", &cursor, 10, &pairs);
        ASSERT_GE(n, 0);
        ASSERT_EQ(n % 2, 0);
        for (int i = 0; i < n; i += 2) {
            EXPECT_EQ(text(pairs->element[i + 1]), "v" + text(pairs->element[i]));
            seen.insert(text(pairs->element[i]));
        }
        ASSERT_LT(++pages, 1000);
    } while (cursor != 0);
    EXPECT_GT(pages, 1);
    EXPECT_EQ(seen, expected);

    server.cmd({"SET", "plain", "x"});
    cursor = 0;
    EXPECT_EQ(redis_cfg_hscan("plain", &cursor, 10, nullptr), -2);
}

TEST_F(CommandTest, TheDebugLogShowsKeysFieldsAndValuesButNeverAWebAccountsHash) {
    debug_flag[140] = TRUE;
    struct Case {
        WORD verbosity;
        std::function<void()> send;
        const char *shown; // nullptr: nothing logged
    };
    const Case cases[] = {
        {0x08, [] { redis_cfg_hset_type("flash::NP", "op1", "NP", "op1\0\x02x", 6); },
         "HSET key=flash::NP field=op1 value=NPop1<0><?>x"},
        {0x08, [] { redis_cfg_hget("config:s:PD", "A", nullptr); }, "HGET key=config:s:PD field=A"},
        {0x08, [] { redis_cfg_publish("readconfig", "start", 5); },
         "PUBLISH key=readconfig value=start"},
        {0x04, [] { redis_cfg_set("k", "v", 1); }, nullptr},
    };
    for (const Case &c : cases) {
        debug_output_verbosity = c.verbosity;
        testing::internal::CaptureStdout();
        c.send();
        std::string out = testing::internal::GetCapturedStdout();
        if (c.shown) {
            EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("key="), std::string::npos) << out;
        }
    }

    debug_output_verbosity = 0x08;
    const std::string account = "PIWEB\0~upwd\0op1\0"s + "0001\0$6$hashhash\0"s;
    testing::internal::CaptureStdout();
    EXPECT_EQ(redis_cfg_hset("flash::PI", "WEB~UPwdop1", account.data(), account.size()), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("field=WEB~UPwdop1"), std::string::npos) << out;
    EXPECT_EQ(out.find("hashhash"), std::string::npos) << out;
    debug_flag[140] = FALSE;
    debug_output_verbosity = 0;
}

// An asynchronous command's reply reaches the slot's callback with the caller's data; the
// dispatch returns once the connection has gone.
std::vector<std::string> async_replies;
void on_async_reply(redisAsyncContext *context, void *reply, void *data) {
    auto *r = static_cast<redisReply *>(reply);
    async_replies.push_back(std::string(static_cast<const char *>(data)) + ":" +
                            (r && r->str ? std::string(r->str, r->len) : "?"));
    if (async_replies.size() == 2)
        redisAsyncDisconnect(context);
}

TEST_F(CommandTest, AnAsynchronousCommandIsAnsweredAndTheDispatchEndsWithTheConnection) {
    EXPECT_EQ(redis_pusub_command(REDISASYNC_NULLPORT, nullptr, "PING"), 1);
    WORD slot = redis_pubsub_open(on_async_reply, nullptr);
    ASSERT_LT(slot, REDISASYNC_MAX_PORT);
    char first[] = "one", second[] = "two";
    EXPECT_EQ(redis_pusub_command(slot, first, "ECHO %s", "a b"), 0);
    EXPECT_EQ(redis_pusub_command(slot, second, "PING"), 0);
    redis_pubsub_dispatch(slot);
    EXPECT_EQ(async_replies, (std::vector<std::string>{"one:a b", "two:PONG"}));
    EXPECT_FALSE(redisasync_object(slot)->connected);
    EXPECT_EQ(redis_pusub_command(slot, nullptr, "PING"), 1);
    redis_pubsub_close(slot);
}

TEST(StrSplit, EveryDelimiterSplitsAndEmptyTokensStay) {
    struct Case {
        const char *text, *delimiters;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}}, {"", ",", {""}},          {",", ",", {"", ""}},
        {"x y;z", " ;", {"x", "y", "z"}},     {"whole", "", {"whole"}},
    };
    for (const Case &c : cases) {
        size_t count = 99;
        char **tokens = strsplit(c.text, c.delimiters, &count);
        ASSERT_NE(tokens, nullptr);
        std::vector<std::string> got(tokens, tokens + count);
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_EQ(tokens[count], nullptr);
        free(tokens);
    }
}

} // namespace
