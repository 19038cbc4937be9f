// The configuration mirror and the subscription against a private server, with the record
// store on a temporary root run in this thread (the buffer task's): stores and deletes, the
// identity types' hashes without passwords, fields two keys would share, changes made while the
// server is away, the load by index and by scan, queued records, the subscription and the
// changeover publication after their connections broke.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgsave.h"
#include "core/settings.h"
#include "exec/rws.h"
#include "redis/bind.h"
#include "redis/redis.h"
#include "redis/redis_cfg.h"
#include "redis/redis_pubsub.h"
#include "redis/redis_server.h"
#include "support/fake_tick.h"
#include "util/snprintf.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

std::vector<std::string> ran; // records the dispatcher was given

CFG_CREATE_HANDLER record_ran(const char *record, WORD length, WORD *mtype) {
    ran.emplace_back(record, length);
    *mtype = NUM_MSGTYPE;
    return nullptr;
}

// PD keyed by its first two fields: "A","BC" and "AB","C" are two keys of one field "ABC".
WORD two_field_key(char *name, WORD size, const char *message, WORD) {
    size_t a = strnlen(message, 40), b = strnlen(message + a + 1, 40);
    if (a == 0 || a + b + 3 > size)
        return 0;
    memcpy(name, message, a + 1 + b);
    name[a + 1 + b] = 0;
    name[a + b + 2] = 4;
    return static_cast<WORD>(a + b + 3);
}

// A server on loopback that answers the load from a script: the scan of "config:show1:VC" comes
// in two pages that both hold field B; every other hash is empty and other commands succeed.
class ScriptedServer {
public:
    ScriptedServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    static std::string bulk(const std::string &s) {
        return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
    }
    static std::string page(const std::string &cursor, const std::vector<std::string> &pairs) {
        std::string r = "*2\r\n" + bulk(cursor) + "*" + std::to_string(pairs.size()) + "\r\n";
        for (const std::string &p : pairs)
            r += bulk(p);
        return r;
    }
    static std::string answer(const std::vector<std::string> &args) {
        if (args[0] == "HLEN" || args[0] == "PUBLISH" || args[0] == "DEL")
            return ":0\r\n";
        if (args[0] == "GET" || args[0] == "HGET")
            return "$-1\r\n";
        if (args[0] != "HSCAN")
            return "+OK\r\n";
        if (args[1] != "config:show1:VC")
            return page("0", {});
        if (args[2] == "0")
            return page("7", {"A", "VCA\0"s, "B", "VCB\0"s});
        return page("0", {"B", "VCB\0"s, "C", "VCC\0"s});
    }
    // Commands of one client, each an array of bulk strings, until it closes.
    void client(int c) {
        std::string in;
        char chunk[4096];
        for (;;) {
            std::vector<std::string> args;
            size_t at = 0;
            auto line = [&](size_t *from) -> long {
                size_t end = in.find("\r\n", *from);
                if (end == std::string::npos)
                    return -1;
                long v = std::stol(in.substr(*from + 1, end - *from - 1));
                *from = end + 2;
                return v;
            };
            long n = in.empty() ? -1 : line(&at);
            for (long i = 0; n > 0 && i < n; i++) {
                long len = line(&at);
                if (len < 0 || in.size() < at + len + 2) {
                    n = -1;
                    break;
                }
                args.push_back(in.substr(at, len));
                at += len + 2;
            }
            if (n > 0) {
                in.erase(0, at);
                std::string reply = answer(args);
                if (send(c, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                    return;
                continue;
            }
            pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 100) == 0) {
                if (stop_)
                    return;
                continue;
            }
            ssize_t got = recv(c, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            in.append(chunk, got);
        }
    }
    void serve() {
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            client(c);
            close(c);
        }
    }
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Mirror : testing::Test {
    RedisServer server{true};

    void SetUp() override {
        ASSERT_TRUE(server.start());
        // The store on empty folders, loaded in this thread without Redis.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        use_moving_clock();
        rws_module_init();
        start_cfg();
        start_store_modules();
        cfgbuf_init();
        key_records_by_first_field();
        capture();
        cfg_setup();
        captured();
        // Then Redis, ready, on the private server.
        redis_ipport_setting = redis_live_ipport_setting = static_cast<WORD>(server.port());
        jb2read = TRUE;
        RedisReady = TB_TRUE;
        redis_init();
        redisasync_init();
        redis_bind();
        server.cmd({"SET", "current:jb2", "show1"});
    }

    void flash_setup() {
        ASSERT_EQ(redis_flash_setup(&redis_pubsub_slot), 0);
        ASSERT_STREQ(jb2file, "show1");
    }

    static void drain() {
        while (cfgbuf_storage_execute()) {
        }
    }

    static void store(WORD mtype, const std::string &text) {
        ASSERT_TRUE(cfg_store(mtype, text.data(), static_cast<WORD>(text.size()), MSRC_CONSOLE));
        drain();
    }

    static void remove(WORD mtype, const std::string &text) {
        cfg_delete(mtype, text.data(), static_cast<WORD>(text.size()));
        drain();
    }

    std::string hget(const std::string &hash, const std::string &field) {
        return server.cmd({"HGET", hash, field}).str;
    }

    // Field and value pairs of a hash, as a map.
    std::map<std::string, std::string> hash(const std::string &name) {
        std::vector<std::string> e = server.cmd({"HGETALL", name}).elements;
        std::map<std::string, std::string> m;
        for (size_t i = 0; i + 1 < e.size(); i += 2)
            m[e[i]] = e[i + 1];
        return m;
    }

    // Every value the server holds, whatever its key's type.
    std::string everything() {
        std::string all;
        for (const std::string &key : server.cmd({"KEYS", "*"}).elements) {
            std::string type = server.cmd({"TYPE", key}).str;
            RedisValue v = type == "hash"   ? server.cmd({"HGETALL", key})
                           : type == "list" ? server.cmd({"LRANGE", key, "0", "-1"})
                                            : server.cmd({"GET", key});
            all += key + "=" + v.str;
            for (const std::string &e : v.elements)
                all += e + ";";
        }
        return all;
    }

    // Passes of the buffer task until done holds (at most ms of real time).
    static bool passes_until(const std::function<bool()> &done, int ms = 5000) {
        return RedisServer::wait_for(
            [&] {
                cfgbuf_hooks.redis_pubsub_loop();
                return done();
            },
            ms);
    }
};

TEST_F(Mirror, StoresGoToTheirHashesAndOnlyTheIdentityTypesKeepFilesAndNoPasswordIsSent) {
    flash_setup();
    std::string pd_file = cfg_dump("PD.CFG", "PD");
    store(MSGTYPE_PD, "A\0one\0"s);
    EXPECT_EQ(hget("config:show1:PD", "A"), "PDA\0one\0"s);
    EXPECT_EQ(cfg_dump("PD.CFG", "PD"), pd_file) << "Redis alone holds a PD record";

    // The web account's password field is sent empty; its file keeps the record.
    std::string np = "user_1\0op1\0s3cret\0"s + "1\0"s + "abc\0"s;
    store(MSGTYPE_NP, np);
    EXPECT_EQ(hget("flash::NP", "user_1"), "NPuser_1\0op1\0\0"s + "1\0abc\0"s + "\0\0\0\0\0\0"s);
    EXPECT_NE(get_file(cfg_path("NP.ID")).find("op1"), std::string::npos);
    EXPECT_EQ(hash("config:show1:NP").size(), 0u);
    // So is a web user's private record.
    store(MSGTYPE_PI, "~WEBCONSOLE\0~UDef\0op1\0"s + "0002s3cret\0User\0"s);
    EXPECT_EQ(hget("flash::PI", "~WEBCONSOLE"),
              "PI~WEBCONSOLE\0~UDef\0op1\0"s + "0002\0User\0"s + "\0\0\0\0\0\0"s);
    EXPECT_EQ(everything().find("s3cret"), std::string::npos) << everything();

    remove(MSGTYPE_PD, "A\0one\0"s);
    EXPECT_EQ(server.cmd({"HEXISTS", "config:show1:PD", "A"}).integer, 0);
}

TEST_F(Mirror, AFieldThatHoldsAnotherKeysRecordIsNeitherOverwrittenNorDeleted) {
    cfg_message_type_keys_register(MSGTYPE_PD, two_field_key, nullptr);
    flash_setup();
    store(MSGTYPE_PD, "A\0BC\0first\0"s);
    store(MSGTYPE_PD, "AB\0C\0second\0"s);
    EXPECT_EQ(hget("config:show1:PD", "ABC"), "PDA\0BC\0first\0"s);
    remove(MSGTYPE_PD, "AB\0C\0second\0"s);
    EXPECT_EQ(hget("config:show1:PD", "ABC"), "PDA\0BC\0first\0"s);
    // The record's own key still replaces and deletes it.
    store(MSGTYPE_PD, "A\0BC\0third\0"s);
    EXPECT_EQ(hget("config:show1:PD", "ABC"), "PDA\0BC\0third\0"s);
    remove(MSGTYPE_PD, "A\0BC\0third\0"s);
    EXPECT_EQ(server.cmd({"HEXISTS", "config:show1:PD", "ABC"}).integer, 0);
}

TEST_F(Mirror, ChangesMadeWhileTheServerIsAwayReachItInOrderAndAreInTheFileMeanwhile) {
    flash_setup();
    store(MSGTYPE_PD, "K1\0v1\0"s);
    // The server drops the connection: the store after it arrives all the same.
    server.cmd({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
    store(MSGTYPE_PD, "K0\0v1\0"s);

    server.stop();
    store(MSGTYPE_PD, "K2\0v1\0"s);
    store(MSGTYPE_PD, "K3\0v1\0"s);
    remove(MSGTYPE_PD, "K1\0v1\0"s);
    store(MSGTYPE_PD, "K2\0v2\0"s);
    EXPECT_GE(redis_cfg_owed(), 3u);
    std::string file = cfg_dump("PD.CFG", "PD");
    EXPECT_NE(file.find("K2"), std::string::npos) << file;
    EXPECT_NE(file.find("K3"), std::string::npos) << file;

    ASSERT_TRUE(server.start(true));
    // A newer change goes after the owed ones: K3's second value is the one kept.
    store(MSGTYPE_PD, "K3\0v2\0"s);
    std::map<std::string, std::string> want = {
        {"K0", "PDK0\0v1\0"s}, {"K2", "PDK2\0v2\0"s}, {"K3", "PDK3\0v2\0"s}};
    EXPECT_TRUE(passes_until([&] { return hash("config:show1:PD") == want; }));
    EXPECT_EQ(redis_cfg_owed(), 0u);
}

TEST_F(Mirror, PastTheLimitOfPendingChangesARecordIsReportedAndStaysInItsFile) {
    flash_setup();
    server.stop();
    for (size_t i = 0; i < REDIS_OWED_MAX; i++)
        ASSERT_TRUE(cfg_store(MSGTYPE_PD, ("K" + std::to_string(i) + "\0v\0"s).data(),
                              static_cast<WORD>(("K" + std::to_string(i)).size() + 3),
                              MSRC_CONSOLE));
    capture();
    drain();
    store(MSGTYPE_PD, "LAST\0v\0"s);
    std::string out = captured();
    EXPECT_EQ(redis_cfg_owed(), REDIS_OWED_MAX);
    size_t warned = 0;
    for (size_t at = out.find("too many changes pending"); at != std::string::npos;
         at = out.find("too many changes pending", at + 1))
        warned++;
    EXPECT_EQ(warned, 1u);
    EXPECT_NE(cfg_dump("PD.CFG", "PD").find("LAST"), std::string::npos);
    ASSERT_TRUE(server.start(true));
    EXPECT_TRUE(passes_until(
        [&] {
            return server.cmd({"HLEN", "config:show1:PD"}).integer == REDIS_OWED_MAX;
        },
        30000));
    EXPECT_EQ(server.cmd({"HEXISTS", "config:show1:PD", "LAST"}).integer, 0);
}

TEST_F(Mirror, LoadRunsTheIndexedRecordsInIndexOrderElseEveryRecordAndRefusesOverlongOnes) {
    cfgbuf_hooks.lookup = record_ran;
    for (const char *v : {"A", "B", "C", "D"})
        server.cmd({"HSET", "config:show1:VC", v, "VC"s + v + "\0"s + "1\0"s});
    for (auto [at, key] : {std::pair{"1", "A"}, {"2", "C"}, {"3", "B"}})
        server.cmd({"HSET", "config:show1:VCIDX", at, key + "\x01"s});
    server.cmd({"HSET", "config:show1:PD", "long", "PD" + std::string(322, 'x')});
    server.cmd({"HSET", "config:show1:PD", "fits", "PD" + std::string(321, 'y')});
    capture();
    flash_setup();
    EXPECT_TRUE(redis_cfg_execute());
    captured();
    std::vector<std::string> want = {"VCA\0"s + "1\0"s, "VCC\0"s + "1\0"s, "VCB\0"s + "1\0"s,
                                     "PD" + std::string(321, 'y')};
    EXPECT_EQ(ran, want);

    // Without an index every record runs; an index entry too long for a key is refused, not
    // cut into the key of another record.
    ran.clear();
    server.cmd({"DEL", "config:show1:VCIDX", "config:show1:PD"});
    capture();
    EXPECT_TRUE(redis_cfg_execute());
    captured();
    std::sort(ran.begin(), ran.end());
    want = {"VCA\0"s + "1\0"s, "VCB\0"s + "1\0"s, "VCC\0"s + "1\0"s, "VCD\0"s + "1\0"s};
    EXPECT_EQ(ran, want);
    ran.clear();
    server.cmd({"HSET", "config:show1:VC", std::string(127, 'k'), "VCk\0"s});
    server.cmd({"HSET", "config:show1:VCIDX", "1", std::string(128, 'k') + "\x01"s, "2", "A\x01"});
    capture();
    redis_cfg_execute();
    captured();
    EXPECT_EQ(ran, std::vector<std::string>{"VCA\0"s + "1\0"s});
}

TEST_F(Mirror, AScanThatReturnsAFieldTwiceRunsItsRecordOnce) {
    ScriptedServer scripted;
    redis_ipport_setting = static_cast<WORD>(scripted.port());
    redis_init();
    MySnprintf(jb2file, sizeof jb2file, "show1");
    cfgbuf_hooks.lookup = record_ran;
    capture();
    EXPECT_TRUE(redis_cfg_execute());
    captured();
    EXPECT_EQ(ran, (std::vector<std::string>{"VCA\0"s, "VCB\0"s, "VCC\0"s}));
}

TEST_F(Mirror, QueuedRecordsRunInPushOrderAndTheSubscriptionComesBackAfterItsConnectionBroke) {
    cfgbuf_hooks.lookup = record_ran;
    flash_setup();
    auto subscribed = [&] {
        return server.cmd({"PUBSUB", "CHANNELS", "newcm"}).elements ==
               std::vector<std::string>{"newcm"};
    };
    ASSERT_TRUE(passes_until(subscribed));
    for (int round = 0; round < 2; round++) {
        ran.clear();
        server.cmd({"LPUSH", "q1", "PDr1\0"s, "ZZr2\0"s, "PDr3\0"s});
        server.cmd({"PUBLISH", "newcm", "q1"});
        capture();
        EXPECT_TRUE(passes_until([&] { return ran.size() == 2; }));
        std::string out = captured();
        EXPECT_EQ(ran, (std::vector<std::string>{"PDr1\0"s, "PDr3\0"s}));
        EXPECT_NE(out.find("\nWarning: redis_execute_record: unknown message type!"),
                  std::string::npos);
        EXPECT_EQ(server.cmd({"LLEN", "q1"}).integer, 0);
        // Other channels change nothing.
        server.cmd({"PUBLISH", "elsewhere", "q1"});
        // The server drops the subscriber: the pass subscribes again.
        server.cmd({"CLIENT", "KILL", "TYPE", "pubsub"});
        ASSERT_TRUE(passes_until(subscribed)) << "subscription not renewed";
    }
}

TEST_F(Mirror, ARestartWaitsBesideTheBufferTask) {
    flash_setup();
    ASSERT_TRUE(passes_until([&] {
        return server.cmd({"PUBSUB", "CHANNELS", "restart"}).elements ==
               std::vector<std::string>{"restart"};
    }));
    ZEB8800_exit_enabled = FALSE;
    use_fake_clock(); // the restart's wait does not end by itself
    set_tick(1000);
    std::atomic<bool> returned{false};
    capture();
    std::thread task([&] {
        server.cmd({"PUBLISH", "restart", "0"});
        passes_until([] { return false; }, 300);
        returned = true;
    });
    bool in_time = RedisServer::wait_for([&] { return returned.load(); }, 10000);
    set_tick(100000); // ends the wait of either form
    task.join();
    std::string out = captured();
    EXPECT_TRUE(in_time) << "the buffer task waited for the restart";
    EXPECT_NE(out.find("REDIS: Restart in 5000 mSec"), std::string::npos) << out;
}

TEST_F(Mirror, PublicationRepliesAreReadAndTheLastStatusIsWrittenAgainAfterAnOutage) {
    ASSERT_EQ(redis_xover_init(), 0);
    EXPECT_TRUE(RedisServer::wait_for([&] {
        redis_xover_execute();
        return server.cmd({"GET", "online:xover"}).str == "{\"redis_allowed()\":\"1\"}";
    }));
    auto publish = [](const std::string &status) {
        MySnprintf(xpub_msg, sizeof xpub_msg, "%s", status.c_str());
        return redis_xover_publish(status.size());
    };
    redisContext *sub = server.connect();
    ASSERT_TRUE(sub);
    freeReplyObject(redisCommand(sub, "SUBSCRIBE xover"));
    ASSERT_EQ(publish("{\"status\":\"2\"}"), 0);
    redis_xover_execute();
    void *message = nullptr;
    ASSERT_EQ(redisGetReply(sub, &message), REDIS_OK);
    RedisValue got = redis_value_of(static_cast<redisReply *>(message));
    freeReplyObject(message);
    redisFree(sub);
    EXPECT_EQ(got.elements, (std::vector<std::string>{"message", "xover", "{\"status\":\"2\"}"}));

    for (int i = 0; i < 1000; i++) {
        publish("{\"status\":\"" + std::to_string(i) + "\"}");
        redis_xover_execute();
    }
    EXPECT_TRUE(RedisServer::wait_for([] { return redis_xover_execute() == 0; }))
        << "unanswered: " << redis_xover_execute();

    server.stop();
    publish("{\"status\":\"last\"}");
    redis_xover_execute();
    ASSERT_TRUE(server.start(true));
    EXPECT_TRUE(RedisServer::wait_for([&] {
        redis_xover_execute();
        return server.cmd({"GET", "online:xover"}).str == "{\"status\":\"last\"}";
    }));
}

} // namespace
