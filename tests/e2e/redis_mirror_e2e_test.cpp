// The configuration mirror on the real binary with two private Redis servers: the load of the
// configuration Redis names, in index order, announced on "readconfig"; records sent to the
// console port stored in Redis (the identity types also in their files, without passwords); the
// files read at start mirrored into their "flash::" hashes; stores made while the configuration
// server is away reaching it when it returns; queued records and the restart channels.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "redis/redis_server.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// A variable record: its name and value.
std::string vc(const std::string &name, const std::string &value) {
    return "VC" + name + "\0"s + value + "\0"s;
}

// The "NP" record of web account 1, user op1, password s3cret.
const std::string NP_OP1 = "NPuser_1\0op1\0s3cret\0"s + "1\0\0\0\0"s;

struct RedisMirrorE2e : testing::Test {
    RedisServer config{true};
    RedisServer live;
    Unit unit;

    void SetUp() override {
        ASSERT_TRUE(config.start());
        ASSERT_TRUE(live.start());
        std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT")
            << "jb2_read=on\nredis_ipport=" << config.port()
            << "\nredis_live_ipport=" << live.port() << "\n";
    }

    void start(std::vector<std::string> args = {}) {
        unit.start(args);
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    }

    std::string hget(const std::string &hash, const std::string &field) {
        return config.cmd({"HGET", hash, field}).str;
    }

    // Every value of the configuration server, whatever its key's type.
    std::string everything() {
        std::string all;
        for (const std::string &key : config.cmd({"KEYS", "*"}).elements) {
            std::string type = config.cmd({"TYPE", key}).str;
            RedisValue v = type == "hash"   ? config.cmd({"HGETALL", key})
                           : type == "list" ? config.cmd({"LRANGE", key, "0", "-1"})
                                            : config.cmd({"GET", key});
            all += key + "=" + v.str;
            for (const std::string &e : v.elements)
                all += e + ";";
        }
        return all;
    }

    static std::string file(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

    void stop_unit() {
        kill(unit.pid, SIGTERM);
        EXPECT_NE(unit.wait_exit(UNIT_STATE_MS), -1);
    }
};

TEST_F(RedisMirrorE2e, LoadsTheNamedConfigurationInIndexOrderAndMirrorsWhatItStores) {
    config.cmd({"SET", "current:jb2", "show1"});
    for (const char *v : {"ZVARA", "ZVARB", "ZVARC", "ZVARD"})
        config.cmd({"HSET", "config:show1:VC", v, "VC"s + v + "\0"s + "1\0"s});
    for (auto [at, key] : {std::pair{"1", "ZVARA"}, {"2", "ZVARC"}, {"3", "ZVARB"}})
        config.cmd({"HSET", "config:show1:VCIDX", at, key + "\x01"s});
    redisContext *sub = config.connect();
    ASSERT_TRUE(sub);
    freeReplyObject(redisCommand(sub, "SUBSCRIBE readconfig configserver"));
    freeReplyObject(redisCommand(sub, "PING")); // the second confirmation
    start({"debug_flag=9,on"});

    std::string out = unit.output();
    size_t a = out.find("CfgLoad VC: VCZVARA"), c = out.find("CfgLoad VC: VCZVARC"),
           b = out.find("CfgLoad VC: VCZVARB");
    EXPECT_TRUE(a < c && c < b && b != std::string::npos) << out;
    EXPECT_EQ(out.find("ZVARD"), std::string::npos);
    std::vector<std::string> heard;
    for (int i = 0; i < 3; i++) {
        void *m = nullptr;
        ASSERT_EQ(redisGetReply(sub, &m), REDIS_OK);
        RedisValue v = redis_value_of(static_cast<redisReply *>(m));
        freeReplyObject(m);
        if (v.elements.size() == 3 && v.elements[0] == "message")
            heard.push_back(v.elements[1] + ":" + v.elements[2]);
        else
            i--;
    }
    redisFree(sub);
    EXPECT_EQ(heard,
              (std::vector<std::string>{"readconfig:start", "configserver:on", "readconfig:done"}));
    EXPECT_NE(config.cmd({"CLIENT", "LIST"}).str.find("name=ZEB-Main"), std::string::npos);

    // A variable goes to Redis alone; a web account also to its file, without its password.
    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send({vc("ZV1", "x1"), NP_OP1}));
    EXPECT_TRUE(RedisServer::wait_for(
        [&] { return hget("config:show1:VC", "ZV1") == vc("ZV1", "x1"); }, UNIT_STATE_MS));
    EXPECT_TRUE(RedisServer::wait_for(
        [&] { return hget("flash::NP", "user_1").find("op1") != std::string::npos; },
        UNIT_STATE_MS));
    EXPECT_TRUE(poll_until(
        [&] { return file(unit.root + "/root/ZEBSYS/NP.ID").find("op1") != std::string::npos; },
        UNIT_STATE_MS));
    EXPECT_EQ(file(unit.record_path("VC.CFG")).find("ZV1"), std::string::npos);
    EXPECT_EQ(everything().find("s3cret"), std::string::npos) << everything();

    // Started again, the files read at start are mirrored again, still without the password.
    stop_unit();
    config.cmd({"DEL", "flash::NP"});
    start();
    EXPECT_NE(hget("flash::NP", "user_1").find("op1"), std::string::npos);
    EXPECT_EQ(everything().find("s3cret"), std::string::npos) << everything();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST_F(RedisMirrorE2e, StoresMadeWhileTheServerIsAwayReachItWhenItReturns) {
    config.cmd({"SET", "current:jb2", "show1"});
    start();
    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send(vc("ZV1", "before")));
    ASSERT_TRUE(RedisServer::wait_for([&] { return !hget("config:show1:VC", "ZV1").empty(); },
                                      UNIT_STATE_MS));

    config.stop();
    ASSERT_TRUE(console.send({vc("ZV1", "during"), vc("ZV2", "during"), vc("ZV3", "during")}));
    // The file holds them meanwhile.
    EXPECT_TRUE(poll_until([&] { return count(file(unit.record_path("VC.CFG")), "during") == 3; },
                           UNIT_STATE_MS));
    ASSERT_TRUE(config.start(true));
    EXPECT_TRUE(RedisServer::wait_for(
        [&] {
            return hget("config:show1:VC", "ZV1") == vc("ZV1", "during") &&
                   hget("config:show1:VC", "ZV2") == vc("ZV2", "during") &&
                   hget("config:show1:VC", "ZV3") == vc("ZV3", "during");
        },
        5000 + 2000));
    // The subscription was made again.
    EXPECT_TRUE(RedisServer::wait_for(
        [&] {
            return config.cmd({"PUBLISH", "newcm", "nothing"}).integer == 1;
        },
        5000));
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST_F(RedisMirrorE2e, QueuedRecordsRunAndARestartKeepsWhatWasSentDuringItsWait) {
    config.cmd({"SET", "current:jb2", "show1"});
    start({"debug_flag=9,on"});
    config.cmd({"LPUSH", "q1",
                "VCZQA\0"
                "1\0"s,
                "ZZZQB\0"s,
                "VCZQC\0"
                "1\0"s});
    ASSERT_TRUE(RedisServer::wait_for(
        [&] {
            return config.cmd({"PUBLISH", "newcm", "q1"}).integer == 1;
        },
        UNIT_STATE_MS));
    ASSERT_TRUE(unit.wait_for("CfgLoad VC: VCZQC", 1, UNIT_STATE_MS)) << unit.output();
    std::string out = unit.output();
    EXPECT_LT(out.find("CfgLoad VC: VCZQA"), out.find("CfgLoad VC: VCZQC"));
    EXPECT_NE(out.find("Warning: redis_execute_record: unknown message type!"), std::string::npos);
    EXPECT_EQ(config.cmd({"LLEN", "q1"}).integer, 0);

    config.cmd({"PUBLISH", "restart", "2000"});
    ASSERT_TRUE(unit.wait_for("REDIS: Restart in 2000 mSec", 1, UNIT_STATE_MS));
    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send(vc("ZV9", "late")));
    int status = unit.wait_exit(UNIT_STATE_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(hget("config:show1:VC", "ZV9"), vc("ZV9", "late"));

    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS));
    ASSERT_TRUE(RedisServer::wait_for(
        [&] {
            return config.cmd({"PUBLISH", "newconfig", "x"}).integer == 1;
        },
        UNIT_STATE_MS));
    EXPECT_TRUE(unit.wait_for("redis_onrestart: new config x loaded", 1, UNIT_STATE_MS));
    status = unit.wait_exit(UNIT_STATE_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
