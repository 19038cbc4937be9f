// The live state against a private live-state server: the hashes and the list as the writer
// leaves them, what is never written, and no change lost or reordered when the server goes away,
// comes back empty or stops answering for a while.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/devsetup.h"
#include "core/settings.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "net/net.h"
#include "redis/live.h"
#include "redis/redis.h"
#include "redis/redis_server.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

struct LiveTest : testing::Test {
    RedisServer live;
    void SetUp() override {
        start_runtime();
        exec_init1();
        exec_init2();
        ASSERT_TRUE(live.start());
        jb2read = TRUE;
        RedisReady = TB_TRUE;
        redis_live_ipport_setting = static_cast<WORD>(live.port());
        my_interface_no = 1;
        redis_init();
    }
    // The value the writer stores for a GPI change: the report and one more ETX.
    static std::string value(WORD port, WORD address, BOOL state) {
        char report[LIVE_REPORT_SIZE];
        WORD n = rgpi_remote_update(my_interface_no, port, address, state, report, sizeof report);
        return std::string(report, n) + "\x03";
    }
    static std::string field(WORD port, WORD address) {
        char f[16];
        snprintf(f, sizeof f, "1%X%04X1", port, address);
        return f;
    }
    std::vector<std::string> liveq() { return live.cmd({"LRANGE", "liveq", "0", "-1"}).elements; }
    bool liveq_is(const std::vector<std::string> &want, int ms = 10000) {
        return RedisServer::wait_for([&] { return liveq() == want; }, ms);
    }
};

TEST_F(LiveTest, TheListKeepsTheLast512ChangesAndEachInputItsLatest) {
    live.cmd({"RPUSH", "termq", "junk"});
    live.cmd({"HSET", "live::GR", "junk", "x"});
    redis_live_init();
    EXPECT_EQ(live.cmd({"EXISTS", "termq", "live::GR"}).integer, 0);

    std::vector<std::string> all;
    for (WORD i = 0; i < 600; i++) {
        ASSERT_EQ(redis_live_GR(1, i, i % 2), 0);
        all.push_back(value(1, i, i % 2));
    }
    ASSERT_TRUE(liveq_is(std::vector<std::string>(all.begin() + 88, all.end())));
    for (const std::string &v : liveq())
        ASSERT_EQ(v.substr(v.size() - 2), "\x03\x03");
    EXPECT_EQ(live.cmd({"HLEN", "live::GR"}).integer, 600);
    EXPECT_EQ(live.cmd({"HGET", "live::GR", field(1, 5)}).str, all[5]);

    // Two changes of one input: one field, holding the second.
    ASSERT_EQ(redis_live_GR(2, 0x1234, 1), 0);
    ASSERT_EQ(redis_live_GR(2, 0x1234, 0), 0);
    ASSERT_TRUE(RedisServer::wait_for([&] { return liveq().back() == value(2, 0x1234, 0); }));
    EXPECT_EQ(live.cmd({"HLEN", "live::GR"}).integer, 601);
    EXPECT_EQ(live.cmd({"HGET", "live::GR", field(2, 0x1234)}).str, value(2, 0x1234, 0));
}

TEST_F(LiveTest, NothingIsWrittenWhenLiveWritesAreOffOrRedisIsNotInUse) {
    redis_live_init();
    Monitor seen(live);
    debug_flag[91] = TRUE;
    EXPECT_EQ(redis_live_GR(1, 1, 1), -1);
    EXPECT_EQ(redis_live_SR(0), -1);
    debug_flag[91] = FALSE;
    jb2read = FALSE;
    EXPECT_EQ(redis_live_GR(1, 1, 1), -1);
    jb2read = TRUE;
    RedisReady = TB_FALSE;
    EXPECT_EQ(redis_live_GR(1, 1, 1), -1);
    // A device without a report writes nothing.
    RedisReady = TB_TRUE;
    EXPECT_EQ(redis_live_SR(12345), -1);
    EXPECT_EQ(seen.commands(), std::vector<std::string>{});
}

// The wrappers on the live connection and the pipelined write of one report on a slot of the
// caller's: integer replies, -1 without a slot or for a report too short to name its field.
TEST_F(LiveTest, TheWrappersAndTheOneReportWrite) {
    EXPECT_EQ(redis_live_del("live::SR"), -1); // no live slot yet
    redis_live_port = redis_live_assign_port();
    const BYTE v[] = {'x', 0, 'y'};
    EXPECT_EQ(redis_live_hset("h", "f", v, sizeof v), 1);
    EXPECT_EQ(live.cmd({"HGET", "h", "f"}).str, std::string("x\0y", 3));
    EXPECT_EQ(redis_live_del("h"), 1);
    EXPECT_EQ(redis_live_del("h"), 0);
    redis_live_disconnect();

    WORD s = redis_live_assign_port();
    std::string report = value(6, 0x42, 1);
    auto bytes = [](const std::string &t) { return reinterpret_cast<const BYTE *>(t.data()); };
    EXPECT_EQ(redis_live_multi(s, LIVE_TYPE_GR, bytes(report), static_cast<int>(report.size()),
                               QUEUE_LIVE),
              0);
    EXPECT_EQ(live.cmd({"HGET", "live::GR", field(6, 0x42)}).str, report);
    EXPECT_EQ(liveq(), std::vector<std::string>{report});
    EXPECT_EQ(redis_live_multi(s, LIVE_TYPE_SR, bytes("GR\0"), 3, QUEUE_LIVE), -1);
    EXPECT_EQ(redis_live_multi(s, 2, bytes(report), static_cast<int>(report.size()), QUEUE_LIVE),
              -1);
    EXPECT_EQ(redis_live_multi(REDIS_MAX_PORT, LIVE_TYPE_GR, bytes(report), 3, QUEUE_LIVE), -1);
}

// The server stopped and started again empty: every input written since start is there again
// (one whose last change came before the outage too), and the list holds the outage's changes.
TEST_F(LiveTest, AServerThatComesBackEmptyGetsTheWholeStateAgain) {
    redis_live_init();
    ASSERT_EQ(redis_live_GR(3, 1, 1), 0);
    ASSERT_TRUE(liveq_is({value(3, 1, 1)}));
    live.stop();
    std::vector<std::string> outage;
    for (WORD i = 0; i < 20; i++) {
        ASSERT_EQ(redis_live_GR(4, i % 5, i % 2), 0);
        outage.push_back(value(4, i % 5, i % 2));
    }
    ASSERT_TRUE(live.start(true));
    EXPECT_TRUE(liveq_is(outage));
    EXPECT_TRUE(RedisServer::wait_for([&] { return live.cmd({"HLEN", "live::GR"}).integer == 6; }));
    EXPECT_EQ(live.cmd({"HGET", "live::GR", field(3, 1)}).str, value(3, 1, 1));
    for (WORD a = 0; a < 5; a++)
        EXPECT_EQ(live.cmd({"HGET", "live::GR", field(4, a)}).str, value(4, a, (15 + a) % 2));
}

// A server that stops answering holds up no caller; once it answers again every change arrives
// once, in the order of the changes.
TEST_F(LiveTest, AFrozenServerHoldsUpNoCallerAndLosesNoChange) {
    redis_live_init();
    ASSERT_EQ(redis_live_GR(5, 0, 0), 0);
    std::vector<std::string> want = {value(5, 0, 0)};
    ASSERT_TRUE(liveq_is(want));
    live.freeze();
    auto calls = std::async(std::launch::async, [&] {
        for (WORD i = 1; i <= 100; i++)
            if (redis_live_GR(5, i, i % 2) != 0)
                return false;
        return true;
    });
    bool returned = calls.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    live.thaw();
    ASSERT_TRUE(returned) << "a caller waited for the frozen server";
    ASSERT_TRUE(calls.get());
    for (WORD i = 1; i <= 100; i++)
        want.push_back(value(5, i, i % 2));
    EXPECT_TRUE(liveq_is(want));
}

} // namespace
