// Information requests served by the tally task, driven pass by pass on the placed clock: real
// status devices whose expressions the interpreter evaluates in recording mode, real control
// records, and the replies read back as the bytes each connection receives.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "memory/pgmmem.h"
#include "router/roc.h"
#include "statdev/bind.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "tally/exp.h"
#include "tally/signal.h"
#include "tally/task.h"
#include "tally/trace.h"
#include "util/snprintf.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_ir.h"

namespace zeb_test {
namespace {

// One reply as a page reads it.
struct IrReply {
    std::string name, address;
    int count = -1;
    std::vector<std::string> sources; // three strings per source
    bool whole = false;               // ended by the end mark right after what the count says
};
std::map<WORD, std::vector<IrReply>> received;
std::vector<std::string> raw;

IrReply parse(const std::string &m) {
    IrReply r;
    const std::string head("WE\0"
                           "00\0"
                           "IR\0",
                           9);
    if (m.compare(0, head.size(), head) != 0)
        return r;
    size_t at = head.size();
    auto field = [&](std::string *out) {
        size_t z = m.find('\0', at);
        if (z == std::string::npos)
            return false;
        *out = m.substr(at, z - at);
        at = z + 1;
        return true;
    };
    if (!field(&r.name) || !field(&r.address) || at + 2 > m.size())
        return r;
    r.count = std::stoi(m.substr(at, 2), nullptr, 16);
    at += 2;
    if (r.count == 0) {
        r.whole = m.substr(at) == std::string("\0\x03", 2);
        return r;
    }
    for (int i = 0; i < 3 * r.count; i++) {
        std::string s;
        if (!field(&s))
            return r;
        r.sources.push_back(s);
    }
    r.whole = m.substr(at) == "\x03";
    return r;
}

COMERR record_tx(WORD slot, const BYTE *message, WORD length, WORD, BOOL, int) {
    std::string m(reinterpret_cast<const char *>(message), length);
    raw.push_back(m);
    received[slot].push_back(parse(m));
    return 0;
}

class IrTask : public SdvEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        ASSERT_TRUE(roc_record_size_register());
        SdvEnv::SetUp();
        ExpInit();
        ASSERT_TRUE(signal_init());
        ASSERT_TRUE(trace_init());
        ASSERT_TRUE(tally_init());
        // The dependency slot dispatches to the status devices' and output control's halves.
        statdev_slots_bind();
        tally_reference_update_register(TOOBJ_ROC, roc_query_reference_update);
        tally_hooks.wapi_ir_tally_reference_update = tally_reference_update_dispatch;
        tally_hooks.wapi_ir_request_execute = wapi_ir_request_execute;
        STATDEV_RECORD_HOOKS sdv_hooks = {};
        sdv_hooks.wapi_information_reply = [](WORD slot, const char *name, const char *address,
                                              WORD count, const char *fields) {
            wapi_information_reply(slot, name, address, count, fields, WAPI_IR_LIST_MAX);
        };
        statdev_record_hooks_register(&sdv_hooks);
        ROUTER_HOOKS roc_hooks = {};
        roc_hooks.wapi_information_reply = wapi_information_reply;
        router_hooks_register(&roc_hooks);
        received.clear();
        raw.clear();
        wapi_install(record_tx);
        wapi_ir_init();
        set_tick(1000);
        tally_task_start();
    }
    void TearDown() override { wapi_install(nullptr); }

    // A display device reading the expression.
    SDVIDX display(const char *name, const char *address, const char *expression,
                   WORD type = SD_KOQ_TSL) {
        SDVIDX index = make_device(name, address, type, 1);
        statdev_lockw sdv(index);
        EXPECT_TRUE(sdv);
        if (sdv)
            MySnprintf(sdv->text[0], STATDEV_TEXT_SIZE, "%s", expression);
        return index;
    }

    // Passes of the task until its update refresh has ended and nothing waits; the passes.
    static int run(int limit = 500) {
        int n = 0;
        do {
            tally_task_loop_once(-1);
            n++;
        } while (n < limit &&
                 (tally_update_refresh_state() != 0 || tcb[tally_task_no].message_count != 0));
        return n;
    }
    static void request(WORD slot, const char *name) {
        std::string r = std::string("IR") + name + '\0' + "M" + '\0' + "abc";
        wapi_ir_request_receive(slot, reinterpret_cast<const BYTE *>(r.data()),
                                static_cast<WORD>(r.size()));
    }
    static std::vector<std::string> names(WORD slot) {
        std::vector<std::string> out;
        for (const IrReply &r : received[slot])
            out.push_back(r.name);
        return out;
    }
};

// "src-umd" is "SRC-UMD": every display device once, GPI outputs not among them, then the
// empty reply; a device reading tally area 7 lists it with its name parts.
TEST_F(IrTask, DisplayClassListsEachDeviceAndEndsEmpty) {
    display("CAM1.1", "01C1", "TLYA(VID::CAM1,7,1)");
    display("CAM2.1", "01C2", "TLYA(VID::CAM2,1,1)");
    display("GPO.1", "01G1", "TLYA(VID::CAM1,2,1)", SD_5911GPO);
    request(3, "src-umd");
    run();
    EXPECT_EQ(names(3), (std::vector<std::string>{"CAM1.1", "CAM2.1", ""}));
    ASSERT_EQ(received[3].size(), 3u);
    for (const IrReply &r : received[3])
        EXPECT_TRUE(r.whole) << r.name;
    const IrReply &cam1 = received[3][0];
    EXPECT_EQ(cam1.address, "01C1");
    std::vector<std::string> area = {"TLI:TA", "TA", "007"};
    bool listed = false;
    for (size_t i = 0; i + 3 <= cam1.sources.size(); i += 3)
        listed = listed || std::vector<std::string>(cam1.sources.begin() + i,
                                                    cam1.sources.begin() + i + 3) == area;
    EXPECT_TRUE(listed);
    for (size_t i = 0; i < cam1.sources.size(); i += 3)
        EXPECT_EQ(cam1.sources[i].rfind("TLI:", 0), 0u) << cam1.sources[i];
    EXPECT_EQ(received[3].back().count, 0);
    EXPECT_EQ(raw.back(), std::string("WE\0"
                                      "00\0"
                                      "IR\0"
                                      "\0"
                                      "\0"
                                      "00\0\x03",
                                      15));
    EXPECT_EQ(wapi_ir_serving(3), 0);

    // The GPI class has its own devices; an unknown class is ignored.
    received.clear();
    request(3, "SRC-GPI");
    request(3, "SRC-XYZ");
    run();
    EXPECT_EQ(names(3), (std::vector<std::string>{"GPO.1", ""}));
}

// Two connections asking at once each get every device of their class, once; two classes on
// one connection come one after the other, each ended by its empty reply.
TEST_F(IrTask, EachConnectionScansOnItsOwn) {
    std::vector<std::string> all;
    for (int i = 1; i <= 5; i++) {
        std::string name = "CAM" + std::to_string(i) + ".1";
        display(name.c_str(), ("01C" + std::to_string(i)).c_str(), "TLYA(VID::CAM1,1,1)");
        all.push_back(name);
    }
    std::vector<std::string> answer = all;
    answer.push_back("");
    request(1, "SRC-UMD");
    tally_task_loop_once(-1);
    tally_task_loop_once(-1);
    request(6, "SRC-UMD");
    request(6, "SRC-ROC");
    request(6, "SRC-UMD");
    run();
    EXPECT_EQ(names(1), answer);
    std::vector<std::string> three = answer;
    three.push_back(""); // no controlled outputs: the empty reply only
    three.insert(three.end(), answer.begin(), answer.end());
    EXPECT_EQ(names(6), three);
    EXPECT_EQ(received.size(), 2u);
}

// A connection that closes takes its requests with it, the one being served included: the next
// connection on its slot gets nothing of them.
TEST_F(IrTask, ClosedConnectionsRequestsGo) {
    for (int i = 1; i <= 4; i++)
        display(("CAM" + std::to_string(i) + ".1").c_str(), ("01C" + std::to_string(i)).c_str(),
                "TLYA(VID::CAM1,1,1)");
    request(2, "SRC-UMD");
    request(2, "SRC-UMD");
    request(4, "SRC-UMD");
    for (int i = 0; i < 3 && received[2].empty(); i++)
        tally_task_loop_once(-1);
    ASSERT_FALSE(received[2].empty());
    ASSERT_LT(received[2].size(), 5u);
    wapi_info_request_queue_clear(2);
    EXPECT_EQ(wapi_ir_queued(2), 0);
    received[2].clear();
    run();
    EXPECT_TRUE(received[2].empty());
    EXPECT_EQ(received[4].size(), 5u);
}

// Connections closing (the websocket task) while the tally task serves them: every reply that
// is sent is whole, and nothing is left waiting or being served once the last has closed.
TEST_F(IrTask, ClosesWhileServing) {
    for (int i = 1; i <= 6; i++)
        display(("CAM" + std::to_string(i) + ".1").c_str(), ("01C" + std::to_string(i)).c_str(),
                "TLYA(VID::CAM1,1,1)");
    std::atomic<bool> done{false};
    std::thread websocket([&] {
        for (int i = 0; i < 200; i++) {
            request(static_cast<WORD>(i % 3), "SRC-UMD");
            std::this_thread::yield();
            wapi_info_request_queue_clear(static_cast<WORD>((i + 1) % 3));
        }
        for (WORD slot = 0; slot < 3; slot++)
            wapi_info_request_queue_clear(slot);
        done = true;
    });
    for (int passes = 0; !done && passes < 100000; passes++)
        tally_task_loop_once(-1);
    websocket.join();
    run();
    for (WORD slot = 0; slot < 3; slot++) {
        EXPECT_EQ(wapi_ir_queued(slot), 0);
        EXPECT_EQ(wapi_ir_serving(slot), 0);
    }
    for (const std::string &m : raw)
        EXPECT_TRUE(parse(m).whole);
}

// Controlled outputs: each record's router and output name with the sources its expression
// read, then the empty reply.
TEST_F(IrTask, ControlledOutputsListTheirSources) {
    ASSERT_TRUE(router_control_setup("*V", "O1", "TLYA(VID::CAM1,7,1)"));
    request(0, "SRC-ROC");
    run();
    ASSERT_EQ(received[0].size(), 2u);
    const IrReply &o1 = received[0][0];
    EXPECT_EQ(o1.name, "*V");
    EXPECT_EQ(o1.address, "O1");
    EXPECT_TRUE(o1.whole);
    EXPECT_GE(o1.count, 1);
    for (size_t i = 0; i < o1.sources.size(); i += 3)
        EXPECT_EQ(o1.sources[i].rfind("TLI:", 0), 0u) << o1.sources[i];
    EXPECT_EQ(received[0][1].count, 0);
}

// The reply of a list that fills the room: whole sources only, counted as sent; a list that
// ends inside a source sends the sources before it.
TEST_F(IrTask, OnlyWholeSourcesAreSent) {
    std::string list;
    for (int i = 0; i < 12; i++)
        list += std::string("RIN\0", 4) + std::string(30, 'R') + '\0' + std::string(30, 'I') + '\0';
    wapi_information_reply(1, std::string(90, 'N').c_str(), "ADDR", 36, list.data(),
                           static_cast<WORD>(list.size()));
    ASSERT_EQ(received[1].size(), 1u);
    const IrReply &r = received[1][0];
    EXPECT_TRUE(r.whole);
    EXPECT_LE(raw[0].size(), WAPI_IR_REPLY_SIZE);
    EXPECT_EQ(r.name.size(), 80u);
    EXPECT_EQ(static_cast<size_t>(r.count) * 3, r.sources.size());
    EXPECT_GT(r.count, 0);
    EXPECT_LT(r.count, 12);

    // Cut inside the second source: one source.
    wapi_information_reply(1, "N", "A", 6, list.data(), 66 + 10);
    EXPECT_EQ(received[1][1].count, 1);
    EXPECT_TRUE(received[1][1].whole);
    // Slot 8 and above: nothing.
    wapi_information_reply(8, "N", "A", 0, "", 0);
    EXPECT_EQ(raw.size(), 2u);
}

} // namespace
} // namespace zeb_test
