// The tally task driven pass by pass on the fake clock, without its thread: a pass that polls
// the message queue stands for one wait, an empty queue for its time-out. The status devices
// are real ones in the store, reached through the dispatch by a recording driver entry; the
// controlled outputs are real control records on a static virtual router whose expressions a
// recording evaluator reads.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgbuf.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/message.h"
#include "exec/rws.h"
#include "memory/pgmmem.h"
#include "queue/queuevalue.h"
#include "router/router_env.h"
#include "router/take.h"
#include "router/xpt.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "support/fake_tick.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/tally_env.h"
#include "tally/task.h"
#include "tally/trace.h"
#include "util/snprintf.h"

namespace zeb_test {
namespace {

// What was asked, one word each: "e3" evaluation request of device 3 reaching its driver,
// "pass" (an on-air trace, which a status-change pass ends with); of controlled outputs
// "rocS1" (evaluated), "rocU1" (dependencies refreshed), "roce1" (evaluation requested). The
// single updates of status devices (also the update step of a scan) are counted by the devices
// themselves (updates()).
std::vector<std::string> seen;

// The output of the program signal every on-air trace walks: the trace stamps its event time
// with the tick. Nothing is selected on it, so the marks never change and the trace posts
// nothing of its own.
MEMIDX traced_output = NULL_MEMIDX;
// A stamp no tick of these tests gives (they start at 1000 ms).
constexpr int32_t NOT_TRACED = 0;

// Whether an on-air trace ran since the last look; the look puts the stamp back.
bool traced() {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(traced_output);
    if (!o)
        return false;
    bool ran = o->event_timer != NOT_TRACED;
    o->event_timer = NOT_TRACED;
    return ran;
}

// Every recorder looks first, so that a trace takes its place among the calls.
void note_trace() {
    if (traced())
        seen.push_back("pass");
}

// What was asked up to now, the last trace included.
const std::vector<std::string> &asked() {
    note_trace();
    return seen;
}

void forget() {
    traced();
    seen.clear();
}

void note_roc(char kind, DWORD index) {
    note_trace();
    seen.push_back("roc" + std::string(1, kind) + std::to_string(index));
}

// Reads every expression as empty: a whole-text read is a dependency refresh, a piece-wise one
// an evaluation.
int roc_reader(char *result, WORD size, const char *source, MEMIDX index, const UNIT_ROC *,
               WORD *parsed, BOOL parse_all, BOOL, TALLY_OBJECT_TYPE, const char *, int) {
    note_roc(parse_all ? 'U' : 'S', index);
    if (size)
        result[0] = 0;
    if (parsed)
        *parsed = static_cast<WORD>(strlen(source));
    return 0;
}

// Whether each evaluation request was made as the tally task (is_tally_task).
std::vector<bool> asked_as_task;

// A driver asked from a pass may ask for its work to follow on the pass's thread
// (tally_pass_then): whether each ask was taken, and for each run "then<n>", whether it ran as
// the task and whether the pass lock was free (another thread could take it).
bool ask_then = false;
std::vector<bool> then_taken;
std::vector<bool> then_as_task;
std::vector<bool> then_pass_free;
std::vector<WORD> then_nodes_used; // the tally queues' nodes in use as each run starts

void note_then(void *arg) {
    note_trace();
    then_nodes_used.push_back(array_used(atp_queueTally));
    seen.push_back("then" + std::to_string(reinterpret_cast<uintptr_t>(arg)));
    then_as_task.push_back(is_tally_task());
    bool taken = false;
    std::thread other([&taken] {
        tally_pass_hold pass;
        taken = true;
    });
    other.join();
    then_pass_free.push_back(taken);
}

BOOL note_request(UNIT_TYPE, SDTYPE, PPORT, WORD, SDVIDX device, const char *, int) {
    note_trace();
    seen.push_back("e" + std::to_string(device - sdv(0)));
    asked_as_task.push_back(is_tally_task());
    if (ask_then)
        then_taken.push_back(
            tally_pass_then(note_then, reinterpret_cast<void *>(uintptr_t{device - sdv(0)})));
    return TRUE;
}

BOOL console_busy;

class TallyTask : public RouterEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(roc_record_size_register());
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        RouterEnv::SetUp();
        ASSERT_TRUE(tally_init());
        ASSERT_TRUE(signal_init());
        ASSERT_TRUE(trace_init());
        tally_store_init(); // the background scans walk it
        roc_evaluator = roc_reader;
        ROUTER_HOOKS roc_hooks = {};
        roc_hooks.tally_queue_evaluation_request = [](BYTE, DWORD index) { note_roc('e', index); };
        router_hooks_register(&roc_hooks);
        router("R1");
        static const char program[] = "PGM\0"
                                      "1000R1\0PGM\0";
        ASSERT_TRUE(record(_signal_create, std::string(program, sizeof program - 1)));
        traced_output = output(router("R1"), "PGM");
        console_busy = FALSE;
        TALLY_HOOKS hooks = {};
        hooks.ExtPortTrafficBusy = [](WORD) { return console_busy; };
        tally_hooks_register(&hooks);
        now = 1000;
        set_tick(now);
        tally_task_start();
        forget();
    }

    // Control records 0 to n - 1.
    void roc_records(int n) {
        for (int i = 0; i < n; i++)
            ASSERT_TRUE(router_control_setup("*V", ("O" + std::to_string(i)).c_str(), "x"));
        forget();
    }

    // Devices 0 to count - 1 in the store, whose driver notes each evaluation request.
    static void make_devices(WORD count) {
        make_tally_devices(count);
        STATDEV_TYPE_ENTRIES entries = {};
        entries.evaluation_request = note_request;
        statdev_type_entries_register(TALLY_TEST_SDTYPE, &entries);
    }

    uint64_t now = 0;
    void advance(uint64_t ms) {
        now += ms;
        set_tick(now);
    }
    // One pass of the task's loop.
    static void pass() { tally_task_loop_once(-1); }
    static DWORD unconsumed() { return tally_message_event[EXECMSG_EVALUATE_NONSTATIC]; }
    static DWORD queued() { return tcb[tally_task_no].message_count; }
    static size_t count(const std::string &word) {
        size_t n = 0;
        for (const std::string &s : asked())
            n += s == word;
        return n;
    }
    static size_t count_kind(char kind) {
        size_t n = 0;
        for (const std::string &s : asked())
            n += !s.empty() && s[0] == kind && s.size() > 1 && isdigit(s[1]);
        return n;
    }
    // How often device n was updated for its dependencies: each single update counts its
    // first event counter up.
    static size_t updates(WORD n) {
        if (!sdvalloc_device_in_use(sdv(n)))
            return 0;
        statdev_lockr rec(sdv(n));
        return rec ? rec->event[0] : 0;
    }
    static size_t all_updates() {
        size_t total = 0;
        for (WORD n = 0; n < 256; n++)
            total += updates(n);
        return total;
    }
};

TEST_F(TallyTask, StatusChangesCostAtMostTwoMessagesAndTheirCountIsConsumedByPasses) {
    tally_calc_post();
    tally_calc_post();
    tally_calc_post();
    EXPECT_EQ(queued(), 1u); // the second equals the last one queued, the third is counted
    EXPECT_EQ(unconsumed(), 3u);
    pass();
    EXPECT_EQ(unconsumed(), 1u);
    EXPECT_EQ(count("pass"), 1u);
    pass(); // the time-out finds the rest
    EXPECT_EQ(unconsumed(), 0u);
    EXPECT_EQ(count("pass"), 2u);
    pass();
    EXPECT_EQ(count("pass"), 2u);
}

// A change whose message the store refused still wakes the task, and its pass runs at the
// task's next return from the wait, also when other messages keep the time-out from coming.
TEST_F(TallyTask, AStatusChangeTheMessageStoreRefusedRunsInTheNextPassWhateverWokeIt) {
    auto after = exec_msg_store.after;
    exec_msg_store.after = [](WORD, const void *, WORD, WORD, WORD *, WORD *, const char *,
                              int) -> BOOL { return FALSE; };
    tally_queue_change_list_update(10, TIOBJ_GPI);
    exec_msg_store.after = after;
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(unconsumed(), 1u);
    ASSERT_EQ(tally_queue_change_list_count_get(), 1u);
    for (int i = 0; i < 3; i++) {
        tally_onair_trace_request(TRUE);
        pass();
        EXPECT_EQ(tally_queue_change_list_count_get(), 0u) << i;
        EXPECT_EQ(unconsumed(), 0u) << i;
    }
}

// A reader applying a batch of changes holds its posts: each change is counted as it comes, the
// task gets one message when the outermost hold ends, and that one pass executes them all.
TEST_F(TallyTask, ABatchOfChangesUnderAHoldWakesTheTaskOnceAtItsEnd) {
    {
        tally_post_hold outer;
        for (DWORD gpi = 10; gpi < 13; gpi++) {
            tally_post_hold inner; // a hold inside a hold ends nothing
            tally_queue_change_list_update(gpi, TIOBJ_GPI);
        }
        EXPECT_EQ(queued(), 0u);
        EXPECT_EQ(unconsumed(), 3u);
        EXPECT_EQ(tally_queue_change_list_count_get(), 3u);
    }
    EXPECT_EQ(queued(), 1u);
    pass();
    EXPECT_EQ(tally_queue_change_list_count_get(), 0u);
    EXPECT_EQ(count("pass"), 1u);
    EXPECT_EQ(queued(), 0u);
    // A hold without a change sends nothing; a pass the task runs meanwhile (its time-out) takes
    // what was counted, and the hold's end still brings a pass for what came after it.
    { tally_post_hold idle; }
    EXPECT_EQ(queued(), 0u);
    pass(); // the time-out finds the count the first pass left
    forget();
    {
        tally_post_hold hold;
        tally_queue_change_list_update(20, TIOBJ_GPI);
        pass();
        EXPECT_EQ(tally_queue_change_list_count_get(), 0u);
        EXPECT_EQ(count("pass"), 1u);
        tally_queue_change_list_update(21, TIOBJ_GPI);
        EXPECT_EQ(queued(), 0u);
    }
    EXPECT_EQ(queued(), 1u);
    pass();
    EXPECT_EQ(tally_queue_change_list_count_get(), 0u);
    EXPECT_EQ(count("pass"), 2u);
}

// A batch held to be executed on its own thread (a reader's, at the end of its batch, holding
// no lock): where nothing stands in the way the task's pass runs there (the evaluation asked, the
// trace run) and the task is not woken. Where the task is in a pass, a hold-off runs, the thread
// holds a checked lock or the hold did not ask it, the task's pass runs it as before; nothing is
// asked twice. Work a driver asked to follow the pass runs on the same thread after it, not as
// the task and with the pass lock let go; a pass of the task's own takes no such ask.
TEST_F(TallyTask, ABatchHeldToBeExecutedHereIsExecutedThereOnlyWhereNothingStandsInTheWay) {
    make_devices(4);
    const MEMIDX in = input(router("R1"), "CAM1");
    struct Row {
        const char *name;
        BOOL execute_here;
        // Runs the batch inside what stands in the way, and ends it after.
        std::function<void(const std::function<void()> &)> around;
        bool executed_here;
    };
    const Row rows[] = {
        {"nothing in the way", TRUE, [](const std::function<void()> &batch) { batch(); }, true},
        {"not asked", FALSE, [](const std::function<void()> &batch) { batch(); }, false},
        {"a checked lock held", TRUE,
         [](const std::function<void()> &batch) {
             router_lock lock;
             batch();
         },
         false},
        {"a hold-off running", TRUE,
         [](const std::function<void()> &batch) {
             tally_hold(TRUE);
             batch();
             tally_hold(FALSE);
         },
         false},
        {"the task in a pass", TRUE,
         [](const std::function<void()> &batch) {
             std::atomic<int> step{0};
             std::thread task([&step] {
                 tally_pass_hold pass;
                 step = 1;
                 while (step != 2)
                     std::this_thread::yield();
             });
             while (step != 1)
                 std::this_thread::yield();
             batch();
             step = 2;
             task.join();
         },
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        pass(); // nothing left from the row before
        forget();
        asked_as_task.clear();
        ask_then = true;
        then_taken.clear();
        then_as_task.clear();
        then_pass_free.clear();
        // Each change moves the device's registration on: it is made again for the next.
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(3), TOOBJ_UMD);
        row.around([&row, in] {
            tally_post_hold hold(row.execute_here);
            tally_queue_change_list_update(in, TIOBJ_RIN);
        });
        EXPECT_EQ(count("e3"), row.executed_here ? 1u : 0u);
        EXPECT_EQ(count("pass"), row.executed_here ? 1u : 0u);
        EXPECT_EQ(tally_queue_change_list_count_get(), row.executed_here ? 0u : 1u);
        if (row.executed_here)
            EXPECT_EQ(queued(), 0u);
        else
            EXPECT_GE(queued(), 1u);
        EXPECT_FALSE(is_tally_task()); // only while it ran the pass
        if (row.executed_here) {
            EXPECT_EQ(asked(), (std::vector<std::string>{"e3", "pass", "then3"}));
            EXPECT_EQ(then_as_task, std::vector<bool>{false});
            EXPECT_EQ(then_pass_free, std::vector<bool>{true});
        }
        pass();
        EXPECT_EQ(count("e3"), 1u);
        EXPECT_EQ(count("pass"), 1u);
        EXPECT_EQ(count("then3"), row.executed_here ? 1u : 0u);
        EXPECT_EQ(tally_queue_change_list_count_get(), 0u);
        // The request made here was made as the task; one made in the pass on this test's
        // thread is not.
        EXPECT_EQ(asked_as_task, std::vector<bool>{row.executed_here});
        EXPECT_EQ(then_taken, std::vector<bool>{row.executed_here});
    }
    ask_then = false;
}

// A pass run here keeps what its drivers ask to follow it up to a bound: the asks past it are
// refused (their drivers wake their own tasks), and those taken run once each, in order.
TEST_F(TallyTask, WorkAskedToFollowAPassRunHereIsBoundedAndRunOnceInOrder) {
    make_devices(40);
    const MEMIDX in = input(router("R1"), "CAM1");
    for (WORD n = 0; n < 40; n++)
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(n), TOOBJ_UMD);
    pass();
    forget();
    ask_then = true;
    then_taken.clear();
    {
        tally_post_hold hold(TRUE);
        tally_queue_change_list_update(in, TIOBJ_RIN);
    }
    ask_then = false;
    ASSERT_EQ(then_taken.size(), 40u);
    size_t taken = 0;
    while (taken < then_taken.size() && then_taken[taken])
        taken++;
    EXPECT_GE(taken, 8u);
    EXPECT_LT(taken, then_taken.size()); // a bound there is
    for (size_t n = taken; n < then_taken.size(); n++)
        EXPECT_FALSE(then_taken[n]) << n; // once full, full for the rest of the pass
    std::vector<std::string> runs;
    for (const std::string &s : asked())
        if (s.rfind("then", 0) == 0)
            runs.push_back(s);
    ASSERT_EQ(runs.size(), taken);
    // In the order asked: the devices' requests in the order the pass made them.
    std::vector<std::string> requests;
    for (const std::string &s : asked())
        if (s[0] == 'e')
            requests.push_back("then" + s.substr(1));
    requests.resize(taken);
    EXPECT_EQ(runs, requests);
}

// The old queue a change retires is freed after the work asked to follow a pass run here, not in
// front of it: after a start-up it holds an entry for every display that reads the object.
TEST_F(TallyTask, TheQueueAChangeRetiresInAPassRunHereIsFreedAfterTheWorkAskedToFollowIt) {
    make_devices(40);
    const MEMIDX in = input(router("R1"), "CAM1");
    pass();
    forget();
    const WORD before = array_used(atp_queueTally);
    for (WORD n = 0; n < 40; n++)
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(n), TOOBJ_UMD);
    // The first change walks the 40 entries, which then stand until the next change.
    tally_queue_change_list_update(in, TIOBJ_RIN);
    pass();
    EXPECT_EQ(count("e39"), 1u);
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(3), TOOBJ_UMD);
    ASSERT_EQ(array_used(atp_queueTally), before + 41);
    forget();
    ask_then = true;
    then_taken.clear();
    then_nodes_used.clear();
    {
        tally_post_hold hold(TRUE);
        tally_queue_change_list_update(in, TIOBJ_RIN);
    }
    ask_then = false;
    EXPECT_EQ(asked(), (std::vector<std::string>{"e3", "pass", "then3"}));
    EXPECT_EQ(then_nodes_used, std::vector<WORD>{static_cast<WORD>(before + 41)});
    EXPECT_EQ(array_used(atp_queueTally), before + 1);
    // In the task's own pass nothing follows it: the change frees what it retires itself.
    tally_queue_change_list_update(in, TIOBJ_RIN);
    pass();
    EXPECT_EQ(array_used(atp_queueTally), before);
}

// Posts are held per thread: another thread's change wakes the task at once.
TEST_F(TallyTask, AHoldKeepsOnlyItsOwnThreadsPosts) {
    tally_post_hold hold;
    std::thread other([] { tally_queue_change_list_update(10, TIOBJ_GPI); });
    other.join();
    EXPECT_EQ(queued(), 1u);
}

TEST_F(TallyTask, ConsoleTrafficOnlyCountsAndTheTimeOutRunsThePass) {
    console_busy = TRUE;
    tally_calc_post();
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(unconsumed(), 1u);
    pass();
    EXPECT_EQ(unconsumed(), 0u);
    EXPECT_EQ(count("pass"), 1u);
}

TEST_F(TallyTask, PostsBeforeTheTaskRunsAreIgnored) {
    tally_task_running = FALSE;
    tally_calc_post();
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(unconsumed(), 0u);
}

TEST_F(TallyTask, MessagesFasterThanTheTimeOutStillGetAPeriodicStepEvery3000Ms) {
    make_devices(100); // each background step handles one device
    for (int i = 0; i < 60; i++) {
        advance(100);
        tally_onair_trace_request(TRUE);
        pass();
    }
    EXPECT_EQ(all_updates(), 2u); // at 3000 and 6000 ms
    EXPECT_EQ(updates(0), 1u);
    EXPECT_EQ(updates(1), 1u);
}

TEST_F(TallyTask, AnUnknownMessageIsAFatalReport) {
    EXPECT_EXIT(
        {
            exec_message_send(tally_task_no, 3, nullptr, 0);
            pass();
            exit(0);
        },
        testing::ExitedWithCode(2), "");
}

TEST_F(TallyTask, EvaluateAllStartsOneRefresh30sAfterTheLastRequest) {
    make_devices(2);
    tally_evaluate_all_request(TRUE);
    advance(20000);
    pass();
    tally_evaluate_all_request(TRUE); // starts the 30 s again
    advance(29999);
    pass();
    EXPECT_EQ(count_kind('e'), 0u);
    advance(1);
    for (int i = 0; i < 5; i++) {
        pass();
        advance(20);
    }
    EXPECT_EQ(count("e0"), 1u);
    EXPECT_EQ(count("e1"), 1u);
    EXPECT_EQ(tally_evaluation_refresh_state(), 0);
    advance(60000); // the one repeat is spent
    pass();
    pass();
    EXPECT_EQ(count_kind('e'), 2u);

    tally_evaluate_all_request(FALSE);
    advance(30000);
    pass();
    EXPECT_EQ(count_kind('e'), 2u);
}

TEST_F(TallyTask, EvaluateRequestOfOneDeviceOrOfEverything) {
    roc_records(2);
    make_devices(6);
    tally_evaluate_request(EXP_STATDEV, static_cast<int>(sdv(5)), TRUE);
    pass();
    EXPECT_EQ(asked(), std::vector<std::string>{"e5"});
    EXPECT_NE(out().find("single device evaluation requested (1," +
                         std::to_string(static_cast<int>(sdv(5))) + ") "),
              std::string::npos);
    capture();

    tally_evaluate_request(EXP_NULL, 0xFFFFFFFF, TRUE);
    pass();
    EXPECT_EQ(tally_evaluation_refresh_state(), 1);
    tally_update_queue_refresh_request(EXP_ROPC, 1, TRUE);
    pass();
    EXPECT_EQ(count("rocU1"), 1u);
    tally_single_evaluation_request(EXP_ROPC, 0x70001);
    pass();
    EXPECT_EQ(count("rocS1"), 1u);
}

// A request that does not force its way through waits while the configuration is busy and is
// served once it is quiet, once however often it was made meanwhile.
TEST_F(TallyTask, RequestsMadeWhileTheConfigurationIsBusyAreServedOnceItIsQuiet) {
    roc_records(1);
    make_devices(6);
    // What each request brings about, counted; the single updates are counted with the
    // background scans off, which would update the same objects meanwhile.
    struct Case {
        const char *name;
        std::function<void()> request;
        std::function<size_t()> served;
        bool background_off;
    } cases[] = {
        {"evaluation refresh",
         [] { tally_evaluate_request(EXP_NULL, static_cast<int>(NULL_TOOBJ_INDEX), FALSE); },
         [] { return static_cast<size_t>(tally_evaluation_refresh_state()); }, false},
        {"update refresh", [] { tally_update_queue_refresh_request(EXP_NULL, 0xFFFF, FALSE); },
         [] { return static_cast<size_t>(tally_update_refresh_state()); }, false},
        {"one device's evaluation",
         [] { tally_evaluate_request(EXP_STATDEV, static_cast<int>(sdv(5)), FALSE); },
         [] { return count("e5"); }, false},
        {"one device's update",
         [] { tally_update_queue_refresh_request(EXP_STATDEV, sdv(4), FALSE); },
         [] { return updates(4); }, true},
        {"one output's update", [] { tally_update_queue_refresh_request(EXP_ROPC, 0, FALSE); },
         [] { return count("rocU0"); }, true},
        {"on-air trace", [] { tally_onair_trace_request(FALSE); }, [] { return count("pass"); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        debug_flag[0x48] = c.background_off; // "8 - TlyQ Bgnd off"
        forget();
        size_t before = c.served();
        cfgbuf_activity_elapsed = CFGBUF_ACTIVITY_TIME;
        c.request();
        c.request();
        for (int i = 0; i < 3; i++) {
            advance(1000);
            pass();
        }
        EXPECT_EQ(c.served(), before);
        EXPECT_EQ(queued(), 0u);
        cfgbuf_activity_elapsed = 0;
        pass();
        EXPECT_EQ(c.served(), before + 1);
        EXPECT_EQ(queued(), 0u); // the repeat was kept once
        // A started refresh runs out before the next case.
        for (int i = 0;
             i < 40 && (tally_update_refresh_state() || tally_evaluation_refresh_state()); i++)
            pass();
    }
    debug_flag[0x48] = FALSE;
    // Forced, a request goes at once, busy or not.
    forget();
    cfgbuf_activity_elapsed = CFGBUF_ACTIVITY_TIME;
    tally_evaluate_request(EXP_STATDEV, static_cast<int>(sdv(3)), TRUE);
    pass();
    EXPECT_EQ(count("e3"), 1u);
    cfgbuf_activity_elapsed = 0;
}

TEST_F(TallyTask, HoldOffLastsItsSettingAndRequestsSentDuringItAreHandledAfter) {
    ASSERT_TRUE(zebarg_process("tally_hold=700"));
    EXPECT_EQ(tally_holdoff_time, 700);
    tally_hold(TRUE);
    // A malformed device index: its evaluation, once the task takes the request, reports it.
    const std::string evaluated = "Attempt to evaluate invalid tally object ";
    tally_single_evaluation_request(EXP_STATDEV, 0x00000002);
    tally_calc_post();
    advance(699);
    pass();
    EXPECT_TRUE(asked().empty());
    EXPECT_EQ(queued(), 2u);
    EXPECT_EQ(out().find(evaluated), std::string::npos);
    capture();
    advance(1);
    pass();
    EXPECT_TRUE(asked().empty());
    EXPECT_NE(out().find(evaluated), std::string::npos);
    capture();
    pass();
    EXPECT_EQ(count("pass"), 1u);

    // Ended at once: the status change it posts is the next message.
    tally_hold(TRUE);
    tally_hold(FALSE);
    EXPECT_EQ(unconsumed(), 1u);
    pass();
    EXPECT_EQ(count("pass"), 2u);
    EXPECT_EQ(unconsumed(), 0u);
}

TEST_F(TallyTask, AnUpdateRefreshHalfWayThroughAnEvaluationRefreshLeavesItToFinish) {
    make_devices(6);
    roc_records(2);
    tally_evaluate_test_request();
    pass();
    for (int i = 0; i < 3; i++)
        pass();
    tally_update_queue_refresh_test_request();
    for (int i = 0;
         i < 40 && (tally_update_refresh_state() || tally_evaluation_refresh_state() || queued());
         i++)
        pass();
    for (int d = 0; d < 6; d++) {
        EXPECT_EQ(count("e" + std::to_string(d)), 1u) << d;
        EXPECT_EQ(updates(d), 1u) << d;
    }
    EXPECT_EQ(count("roce0"), 1u);
    EXPECT_EQ(count("roce1"), 1u);
    EXPECT_EQ(count("rocU0"), 1u);
    EXPECT_EQ(count("rocU1"), 1u);
}

TEST_F(TallyTask, AnUpdateRefreshRequestedTwiceInARowWalksEveryDeviceBothTimes) {
    make_devices(4);
    for (int round = 1; round <= 2; round++) {
        tally_update_queue_refresh_request(EXP_NULL, 0xFFFF, TRUE);
        pass();
        EXPECT_EQ(tally_update_refresh_state(), 1);
        for (int i = 0; i < 10 && tally_update_refresh_state(); i++)
            pass();
        EXPECT_EQ(tally_update_refresh_state(), 0);
        for (int d = 0; d < 4; d++)
            EXPECT_EQ(updates(d), static_cast<size_t>(round)) << d;
    }
}

TEST_F(TallyTask, BackgroundScansStopWhileARefreshRunsAndWithTheDebugSwitch) {
    make_devices(3);
    pass();
    EXPECT_EQ(all_updates(), 1u);
    EXPECT_EQ(updates(0), 1u);
    debug_flag[0x48] = TRUE; // "8 - TlyQ Bgnd off"
    tally_evaluate_all_request(TRUE);
    tally_evaluate_request(EXP_NULL, 0xFFFFFFFF, TRUE);
    advance(30000);
    pass();
    pass();
    EXPECT_TRUE(asked().empty());
    EXPECT_EQ(all_updates(), 1u);
    EXPECT_EQ(tally_evaluation_refresh_state(), 0);
}

// A name migration run, told by what it changes: the labels of the tie-line input M::I1 go
// back to the origin R::A behind its feeding output R::O1. Each look clears R::A's labels, so
// that only a later run gives them again.
class TallyTaskMigration : public TallyTask {
protected:
    void SetUp() override {
        TallyTask::SetUp();
        trace_option_bitmap = TOBM_NM_VIRTUAL;
        MEMIDX m = router("M"), r = router("R");
        static const char tie[] = "TIE\0"
                                  "0001R\0O1\0M\0I1\0";
        ASSERT_TRUE(record(_signal_create, std::string(tie, sizeof tie - 1)));
        origin = input(r, "A");
        MEMIDX feeding = output(r, "O1");
        router_update8(r, feeding, 1, &origin);
        {
            router_lock lock;
            ROUTER_INPUT *in = router_input_record(input(m, "I1"));
            ASSERT_NE(in, nullptr);
            strncopy2(in->short_name, "SN", IO_NAME_SIZE - 1);
            in->priority = 5;
            router_record(m)->migrate[0] = 3; // short labels only
        }
        trace_and_migrate_event(m, 1);
        migrated();
        forget();
    }
    bool migrated() {
        router_lock lock;
        ROUTER_INPUT *in = router_input_record(origin);
        bool ran = in && strcmp(in->short_name, "SN") == 0;
        if (in) {
            in->short_name[0] = '\0';
            in->priority = 0;
        }
        return ran;
    }
    MEMIDX origin = NULL_MEMIDX;
};

TEST_F(TallyTaskMigration, PendingAndNameMigrationCountDownsRunOut) {
    int runs = 0;
    tally_task_running = FALSE; // the entry alone, without its post
    tally_queue_change_list_update(10, TIOBJ_GPI);
    tally_task_running = TRUE;
    ASSERT_EQ(tally_queue_change_list_count_get(), 1u);
    tally_pending_set();
    advance(10000);
    pass();
    tally_name_migrate_time_holdoff(); // 15 s from now, not from the start
    advance(4999);
    pass();
    EXPECT_EQ(tally_queue_change_list_count_get(), 1u);
    advance(1);
    pass();
    EXPECT_EQ(tally_queue_change_list_count_get(), 0u);
    runs += migrated();
    EXPECT_EQ(runs, 0); // 15 s from the start, but restarted
    advance(9999);
    pass();
    EXPECT_EQ(count("pass"), 0u); // no status-change pass ran
    runs += migrated();
    EXPECT_EQ(runs, 0);
    advance(1);
    pass();
    runs += migrated();
    EXPECT_EQ(runs, 1);
}

TEST_F(TallyTask, TheFirstDrainOfTheUpdateListBracketsItsWorkWithTwoLines) {
    roc_records(1);
    make_tally_devices(5);
    tally_refresh_request(sdv(4), TOOBJ_UMD);
    tally_refresh_request(0, TOOBJ_ROC);
    tally_refresh_request(8, TOOBJ_BTN);
    tally_refresh_execute();
    EXPECT_EQ(updates(4), 1u);
    EXPECT_EQ(all_updates(), 1u);
    tally_refresh_request(sdv(1), TOOBJ_GPO);
    tally_refresh_execute();
    EXPECT_EQ(updates(1), 1u);
    EXPECT_EQ(all_updates(), 2u);
    pass();
    std::string text = out();
    // The drain's work comes first; the pass's background refresh step may follow it.
    ASSERT_GE(asked().size(), 1u);
    EXPECT_EQ(asked()[0], "rocU0");
    size_t first = text.find("executing initial evaluation updates ...");
    size_t last = text.find(" Finished initial evaluation updates");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
    EXPECT_EQ(text.find("executing initial", first + 1), std::string::npos);
    EXPECT_EQ(text.find("Finished initial", last + 2), std::string::npos);
}

// The general evaluation walks the ports of the three display families the task evaluates
// itself, each port read-locked by its driver's walk, with the device-removal lock held.
struct OnePortWalk {
    WORD lport;
    int locks = 0, unlocks = 0;
};
OnePortWalk walks[3];
template <int F> BOOL walk_lock(WORD *lport, WORD *, WORD *) {
    OnePortWalk &w = walks[F];
    if (w.locks++ > 0)
        return FALSE;
    EXPECT_TRUE(rws_locked(&comm_remove_rws));
    *lport = w.lport;
    return TRUE;
}
template <int F> BOOL walk_unlock(WORD, WORD *, WORD *) {
    walks[F].unlocks++;
    return FALSE; // the last port
}

TEST_F(TallyTask, GeneralEvaluationWalksTheTaskEvaluatedDisplayFamilies) {
    const WORD models[3] = {RM_KOQ9050, RM_KLDOHDLR, RM_ZANDHDLR};
    for (int f = 0; f < 3; f++) {
        walks[f] = {static_cast<WORD>(3 + f)};
        WORD id = comm_port_id_retrieve(models[f], 0x10000000, walks[f].lport);
        ASSERT_LT(id, MAX_COMPORT_ID);
        COMCTRL &port = comm_ctrl[id];
        uint64_t device = (uint64_t(models[f]) << 32) | sdv(0x10 + f);
        ASSERT_TRUE(queueDD_after(device, port.device_list.end, &port.device_list.start,
                                  &port.device_list.end));
    }
    // Each family's device shows its own text: its change post is what the walk evaluated.
    make_tally_devices(0x13);
    for (int f = 0; f < 3; f++) {
        statdev_lockw rec(sdv(0x10 + f));
        MySnprintf(rec->text[0], STATDEV_TEXT_SIZE, "T%d", 0x10 + f);
    }
    STATDEV_TYPE_ENTRIES entries = {};
    entries.change_post = [](SDVIDX device, WORD, const char *, int) {
        note_trace();
        seen.push_back("T" + std::to_string(device - sdv(0)));
    };
    statdev_type_entries_register(TALLY_TEST_SDTYPE, &entries);
    TALLY_HOOKS hooks = {};
    hooks.koq9050_ports = {walk_lock<0>, walk_unlock<0>};
    hooks.kldo_ports = {walk_lock<1>, walk_unlock<1>};
    hooks.zndr_ports = {walk_lock<2>, walk_unlock<2>};
    tally_hooks_register(&hooks);
    roc_records(1);
    tally_general(TRUE);
    EXPECT_EQ(asked(), (std::vector<std::string>{"rocS0", "pass", "T16", "T17", "T18"}));
    for (const OnePortWalk &w : walks) {
        EXPECT_EQ(w.locks, 1);
        EXPECT_EQ(w.unlocks, 1);
    }
    EXPECT_FALSE(rws_locked(&comm_remove_rws));
}

} // namespace
} // namespace zeb_test
