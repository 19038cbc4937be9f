// Takes on real routers: the one call of readers without a take handler (router R, model 33),
// and the requests, retries and tasks of output control for a model with a take handler
// (router H, model 3: retries every 500 ms, 3 per series, no restart delay).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgstore.h"
#include "exec/message.h"
#include "exec/startup.h"
#include "readers/readtake.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/rdef.h"
#include "router/router_env.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "var/sysvar.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// A take as a handler or take-event function got it: "REQUEST I2", "RETRY", "END I1 I2".
std::mutex takes_mutex;
std::vector<std::string> takes;
BOOL take_answer = TRUE;

const char *event_name(WORD event) {
    static const char *names[] = {"START", "RETRY", "REQUEST", "END", "TIMEOUT"};
    return event < 5 ? names[event] : "?";
}

std::string input_list_text(WORD count, const MEMIDX *list) {
    std::string text;
    for (WORD i = 0; i < count; i++) {
        char name[IO_NAME_SIZE] = "";
        router_input_ident_name(list[i], name, sizeof name);
        text += std::string(" ") + name;
    }
    return text;
}

void note_take(WORD event, WORD count, const MEMIDX *list) {
    std::string line = event_name(event) + input_list_text(count, list);
    std::lock_guard<std::mutex> hold(takes_mutex);
    takes.push_back(line);
}

BOOL handler_take(COMTAKE_EVENT event, MEMIDX, MEMIDX, WORD count, const MEMIDX *list) {
    note_take(event, count, list);
    return take_answer;
}

void driver_take_event(WORD event, WORD, MEMIDX, MEMIDX, WORD count, const MEMIDX *list,
                       const char *, int) {
    note_take(event, count, list);
}

std::vector<std::string> taken() {
    std::lock_guard<std::mutex> hold(takes_mutex);
    std::vector<std::string> copy = takes;
    takes.clear();
    return copy;
}

// Real waits for the output-control tasks, bounded.
bool wait_until(const std::function<bool()> &done, int ms = 3000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Expressions here are plain input names: the result is the text up to its first comma.
int names_evaluator(char *result, WORD size, const char *source, MEMIDX, const UNIT_ROC *,
                    WORD *parsed, BOOL, BOOL, TALLY_OBJECT_TYPE, const char *, int) {
    size_t n = std::min(strcspn(source, ","), static_cast<size_t>(size - 1));
    memcpy(result, source, n);
    result[n] = 0;
    if (parsed)
        *parsed = static_cast<WORD>(n);
    return 0;
}

std::string dr(const std::string &model, const std::string &name) {
    return "52" + std::string("0a000001") + "00000000" + model + "010" + "010" + name +
           std::string(1, '\0') + std::string(1, '\0');
}

class Take : public RouterEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(roc_record_size_register());
        // The output-control tasks made at start are held until a test starts them.
        start_runtime();
        main_task_thread = GetCurrentThreadId();
        RouterEnv::SetUp();
        router_bind();
        roc_evaluator = names_evaluator;
        COMM_HANDLERS driver = {};
        driver.setup = env_driver_setup;
        driver.remove = env_driver_remove;
        driver.register_port = env_driver_register;
        driver.init_fnc = env_driver_event;
        COMM_HANDLERS reader = driver; // model 33: a reader without a take handler
        ASSERT_TRUE(comm_model_driver_register(RM_ENCOREA, reader));
        driver.take = handler_take;
        ASSERT_TRUE(comm_model_driver_register(RM_HORIZONA, driver));
        router_control_variable_hdlr(SV_ROUTEROC_TAKE, "immediate");
        cfg_file_startup = FALSE;
        router_control_takes_startup = 0;
        take_answer = TRUE;
        taken();

        ASSERT_TRUE(record(router_create, dr("21", "R")));
        ASSERT_TRUE(record(router_create, dr("03", "H")));
        ASSERT_TRUE(find_router_index("R", &r_));
        ASSERT_TRUE(find_router_index("H", &h_));
        ASSERT_EQ(comm_routeroc_version(router_model(r_)), 2);
        ASSERT_EQ(comm_routeroc_version(router_model(h_)), 1);
        control("R", "O1", "I1");
        control("H", "O1", "I1");
        r_o1_ = output(r_, "O1");
        h_o1_ = output(h_, "O1");
        for (const char *name : {"I1", "I2", "I3"}) {
            r_in_.push_back(input(r_, name));
            h_in_.push_back(input(h_, name));
        }
        forget_output();
    }

    void control(const char *router_name, const char *output_name, const std::string &text) {
        router_control_setup(router_name, output_name, ("sv(*RE,ROC_TAKE)" + text).c_str());
    }

    // One call of R's reader (or another's) for O1: reported names, control bits, time-out 500.
    DWORD call(const std::vector<std::string> &names = {}, WORD bits = 0, MEMIDX output = 0xFFFE,
               MEMIDX router_index = NULL_MEMIDX) {
        std::string buffer;
        for (const std::string &n : names)
            buffer += n + std::string(1, '\0');
        return router_control_output_update(
            1, router_index == NULL_MEMIDX ? r_ : router_index, output == 0xFFFE ? r_o1_ : output,
            static_cast<WORD>(names.size()), buffer.data(), bits, 500, driver_take_event);
    }
    LONG timer() { return router_output_timer(r_o1_, 0); }
    std::string carries(MEMIDX output_index) {
        MEMIDX list[16];
        WORD n = get_router_status5(output_index, list, 16);
        return input_list_text(n, list);
    }
    void advance(uint64_t ms) {
        now_ += ms;
        set_tick(now_);
    }
    VROUTER_INFO info(MEMIDX output_index) {
        router_lock lock;
        const VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(output_index));
        EXPECT_NE(v, nullptr);
        return v ? *v : VROUTER_INFO{};
    }

    // What the timer task does with a request message and the walk that follows it.
    void timer_request(WORD count, const MEMIDX *list) {
        router_control_request_execute(h_, h_o1_, count, list);
        router_control_queue_walk(0);
    }

    MEMIDX r_ = NULL_MEMIDX, h_ = NULL_MEMIDX, r_o1_ = NULL_MEMIDX, h_o1_ = NULL_MEMIDX;
    std::vector<MEMIDX> r_in_, h_in_;
    uint64_t now_ = 1000;
};

// ---- The reader's call ----

TEST_F(Take, CallsOutsideTheLimitsAreRefusedAndChangeNothing) {
    std::vector<std::string> eleven(11, "I2");
    struct Case {
        std::vector<std::string> names;
        MEMIDX output;
    } cases[] = {{eleven, r_o1_}, {{"I2"}, NULL_MEMIDX}};
    for (const Case &c : cases) {
        EXPECT_EQ(call(c.names, 0, c.output), 0u);
        EXPECT_EQ(carries(r_o1_), "");
        EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE "});
        forget_output();
    }
    EXPECT_TRUE(taken().empty());
}

TEST_F(Take, ChangedControlIsTakenThenRetriedWhileTheRouterDisagreesUntilTheTimerRunsOut) {
    EXPECT_EQ(call(), 0u); // the first call after set-up takes nothing
    EXPECT_TRUE(taken().empty());

    control("R", "O1", "I2");
    EXPECT_EQ(call(), ROC_RESULT_TAKE);
    EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I2"});
    EXPECT_EQ(timer(), 500);

    // The router reports I1: applied, and the take is repeated.
    EXPECT_EQ(call({"I1"}), ROC_RESULT_APPLIED);
    EXPECT_EQ(carries(r_o1_), " I1");
    EXPECT_EQ(taken(), std::vector<std::string>{"RETRY I2"});

    // Run out with control bits 0: nothing is sent and the timer stops.
    advance(500);
    EXPECT_EQ(call(), 0u);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(timer(), 0);
}

TEST_F(Take, TimerRunningOutWithRetrySendsRetryAfterTimeoutWhenTheControlChangedOnThatCall) {
    call();
    control("R", "O1", "I2");
    call();
    control("R", "O1", "I2"); // unchanged
    ASSERT_EQ(taken(), std::vector<std::string>{"REQUEST I2"});
    advance(500);
    EXPECT_EQ(call({}, ROCC_RETRY), 0u);
    EXPECT_EQ(taken(), std::vector<std::string>{"RETRY I2"});
    EXPECT_EQ(timer(), 0);

    // Again, with the control changed on the call that finds the timer run out.
    control("R", "O1", "I1");
    call();
    control("R", "O1", "I3");
    ASSERT_EQ(taken(), std::vector<std::string>{"REQUEST I1"});
    advance(500);
    call({}, ROCC_RETRY);
    EXPECT_EQ(taken(), (std::vector<std::string>{"TIMEOUT I3", "RETRY I3"}));
}

TEST_F(Take, NoTimerUseEventAndSalvoOutputs) {
    call();
    // Without a timer the take leaves it stopped, and the router's agreement sends nothing.
    control("R", "O1", "I2");
    EXPECT_EQ(call({}, ROCC_NO_TIMER), ROC_RESULT_TAKE);
    EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I2"});
    EXPECT_EQ(timer(), 0);
    // Each report that still disagrees asks for the take again; agreement ends it.
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_EQ(call({"I1"}, ROCC_NO_TIMER), ROC_RESULT_TAKE | (pass ? 0 : ROC_RESULT_APPLIED));
        EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I2"});
    }
    EXPECT_EQ(call({"I2"}, ROCC_NO_TIMER), ROC_RESULT_APPLIED);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(call({"I2"}, ROCC_NO_TIMER), 0u);
    EXPECT_TRUE(taken().empty());

    // With the event: agreement while the timer runs ends the take with the reported inputs.
    control("R", "O1", "I3");
    call({}, ROCC_USE_EVENT);
    ASSERT_EQ(taken(), std::vector<std::string>{"REQUEST I3"});
    EXPECT_EQ(call({"I3"}, ROCC_USE_EVENT), ROC_RESULT_APPLIED);
    EXPECT_EQ(taken(), std::vector<std::string>{"END I3"});
    EXPECT_EQ(timer(), 0);

    // A salvo output's take never starts the timer.
    control("R", "~SALVO1", "I1");
    MEMIDX salvo = output(r_, "~SALVO1");
    call({}, 0, salvo);
    control("R", "~SALVO1", "I2");
    EXPECT_EQ(call({}, 0, salvo), ROC_RESULT_TAKE);
    EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I2"});
    EXPECT_EQ(router_output_timer(salvo, 0), 0);
}

TEST_F(Take, HoldOffSendsNothingAndARouterNotReadyOnlyHasItsCrosspointApplied) {
    call();
    control("R", "O1", "I2");
    router_control_takes_startup = 60000;
    EXPECT_EQ(call(), ROC_RESULT_TAKE);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(timer(), 0);
    router_control_takes_startup = 0;

    env_tally_start_time = 0; // the tally task has not started: delayed routers are not ready
    router_oc_enable_time(r_, 5000);
    control("R", "O1", "I3");
    EXPECT_EQ(call({"I1"}), 0u);
    EXPECT_EQ(carries(r_o1_), " I1");
    EXPECT_TRUE(taken().empty());
}

TEST_F(Take, PanelTakeIsCollectedAheadOfTheExpressionOnceAndARetakeReplacesIt) {
    control("R", "O1", "I2");
    call();
    taken();
    MEMIDX i1 = r_in_[0], i3 = r_in_[2];
    router_control_nonvirtual_take(r_, r_o1_, &i1, 1);
    EXPECT_TRUE(reports().empty());
    router_control_nonvirtual_take(r_, r_o1_, &i3, 1);
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE unexpected re-take"});
    EXPECT_TRUE(info(r_o1_).change); // the driver is woken to collect it

    EXPECT_EQ(call(), ROC_RESULT_TAKE);
    EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I3"});
    // Collected once: the expression, unchanged, asks for nothing more.
    router_output_timer(r_o1_, -1);
    EXPECT_EQ(call(), 0u);
    EXPECT_TRUE(taken().empty());
}

TEST_F(Take, PanelTakeOnASwitcherIsTakenOnceNotAtEveryCall) {
    ASSERT_TRUE(record(router_create, dr("04", "W"))); // model 4: switcher class, no handler
    MEMIDX w = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("W", &w));
    control("W", "O1", "I1");
    MEMIDX o1 = output(w, "O1");
    ASSERT_NE(info(o1).inputs2, nullptr);
    EXPECT_EQ(call({}, 0, o1, w), 0u);
    MEMIDX panel[] = {input(w, "I2"), input(w, "I3")};
    router_control_nonvirtual_take(w, o1, panel, 2);
    EXPECT_EQ(call({}, 0, o1, w), ROC_RESULT_TAKE);
    EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I2 I3"});
    router_output_timer(o1, -1);
    EXPECT_EQ(call({}, 0, o1, w), 0u);
    EXPECT_TRUE(taken().empty());
}

// A panel take waits for the driver's next call, as long as the router is away. An "RI" record
// that destroys the input it names meanwhile gives the input's index (and, on its router, its
// number) to the next input made: the take must not name that one, and the input made again
// under the name is taken as any other. One row per way a panel take waits: a single input
// (router R) and the bitmap of a switcher-class router (W), where the number is what waits.
TEST_F(Take, PanelTakeOfAnInputDestroyedMeanwhileNamesNoOtherInput) {
    ASSERT_TRUE(record(router_create, dr("04", "W")));
    MEMIDX w = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("W", &w));
    control("W", "O1", "I1");
    struct Row {
        const char *name;
        MEMIDX router;
        const char *router_name;
        MEMIDX taker_router; // where the input that takes the index is made
    } rows[] = {{"single input", r_, "R", h_}, {"switcher bitmap", w, "W", w}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MEMIDX o1 = output(row.router, "O1");
        call({}, 0, o1, row.router);
        router_output_timer(o1, -1);
        taken();
        // Both made by look-ups under secondary names, as a reader or a display makes them.
        MEMIDX p = input(row.router, "P");
        WORD p_no = in(p).input_no;
        input(row.router, "S");
        router_control_nonvirtual_take(row.router, o1, &p, 1);
        // The record names S's entry P, and P's own entry goes.
        ASSERT_TRUE(record(router_input_create, std::string(row.router_name) + "\0P\0S\0"s));
        MEMIDX taker = input(row.taker_router, "TAKER");
        ASSERT_EQ(taker, p); // the pool hands the index on at once
        if (row.taker_router == row.router) {
            ASSERT_EQ(in(taker).input_no, p_no); // and so does the router its number
        }
        EXPECT_EQ(call({}, 0, o1, row.router), 0u);
        EXPECT_EQ(taken(), std::vector<std::string>{});

        MEMIDX again = get_router_input_index(row.router, "P", NT_PRIMARY);
        ASSERT_NE(again, NULL_MEMIDX);
        router_control_nonvirtual_take(row.router, o1, &again, 1);
        EXPECT_EQ(call({}, 0, o1, row.router), ROC_RESULT_TAKE);
        EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST P"});
        router_output_timer(o1, -1);
    }
}

// A reader keeps an output it looked up (router_output_kept) and calls for it later. Meanwhile
// the output is destroyed and the pool gives its index at once to an output P of the same
// router. The kept call must leave P alone at every step of the protocol that could act on it:
// no crosspoint written, no timer set or cleared, no control status read, no take event sent,
// with one warning. The same call with serial 0 (a fresh look-up) still acts on P. One row per
// step; the last three have the output destroyed inside the call: while a reported input is made,
// the same through the level-numbered reader road, and right after an apply that changed nothing.
TEST_F(Take, AKeptOutputDestroyedAndItsIndexMadeAgainLeavesTheRecordMadeThereAlone) {
    // The router's event for an input made runs on_input_made once, under the model's hold.
    static std::function<void()> on_input_made;
    router_register(2, r_, TRUE, [](PPORT, MEMIDX, MEMIDX, WORD event) -> BOOL {
        if (event == INPEVT_CREATE && on_input_made) {
            std::function<void()> run = std::move(on_input_made);
            on_input_made = nullptr;
            run();
        }
        return TRUE;
    });
    // An update's notice to output control, once its hold is let go, runs on_applied once.
    static std::function<void()> on_applied;
    static void (*const noted)(MEMIDX, MEMIDX, BOOL) = roc_status_update_observer;
    roc_status_update_observer = [](MEMIDX router_index, MEMIDX output_index, BOOL changed) {
        noted(router_index, output_index, changed);
        if (on_applied) {
            std::function<void()> run = std::move(on_applied);
            on_applied = nullptr;
            run();
        }
    };
    enum class When { before_call, input_made, road, applied };
    // Control on P ("" none), settled by a first call; then what each row does to P.
    auto settled = [this](MEMIDX p, const char *text) {
        control("R", "P", text);
        call({}, 0, p);
        router_output_timer(p, -1);
        taken();
    };
    struct Row {
        const char *name;
        When when;
        std::function<void(MEMIDX)> prepare;
        std::vector<std::string> names;
        WORD bits;
        LONG timer_kept;                 // P's timer after the refused call
        std::vector<std::string> events; // what the call with serial 0 sends
        std::string carries;             // and what P then carries
        LONG timer;                      // and its timer
    } rows[] = {
        {"apply", When::before_call, [](MEMIDX) {}, {"I2"}, 0, 0, {}, " I2", 0},
        {"timer cleared",
         When::before_call,
         [](MEMIDX p) { router_output_timer(p, 500); },
         {},
         0,
         500,
         {},
         "",
         0},
        {"take request and its timer",
         When::before_call,
         [&](MEMIDX p) {
             settled(p, "I1");
             control("R", "P", "I2");
         },
         {},
         0,
         0,
         {"REQUEST I2"},
         "",
         500},
        {"panel take",
         When::before_call,
         [&](MEMIDX p) {
             settled(p, "I1");
             MEMIDX i3 = r_in_[2];
             router_control_nonvirtual_take(r_, p, &i3, 1);
         },
         {},
         ROCC_NO_TIMER,
         0,
         {"REQUEST I3"},
         "",
         0},
        {"retry while the router disagrees",
         When::before_call,
         [&](MEMIDX p) {
             settled(p, "I1");
             control("R", "P", "I2");
             call({}, 0, p);
             taken();
         },
         {"I1"},
         0,
         500,
         {"RETRY I2"},
         " I1",
         500},
        {"time-out and retry",
         When::before_call,
         [&](MEMIDX p) {
             settled(p, "I1");
             control("R", "P", "I2");
             call({}, 0, p);
             taken();
             advance(500);
             control("R", "P", "I3");
         },
         {},
         ROCC_RETRY,
         -1,
         {"TIMEOUT I3", "RETRY I3"},
         "",
         0},
        {"end",
         When::before_call,
         [&](MEMIDX p) {
             settled(p, "I1");
             control("R", "P", "I3");
             call({}, ROCC_USE_EVENT, p);
             taken();
         },
         {"I3"},
         ROCC_USE_EVENT,
         500,
         {"END I3"},
         " I3",
         0},
        {"destroyed while a reported input is made",
         When::input_made,
         [](MEMIDX) {},
         {"N1"},
         0,
         0,
         {},
         " N1",
         0},
        {"level crosspoint road", When::road, [](MEMIDX) {}, {"009[1]"}, 0, 0, {}, " 009[1]", 0},
        {"destroyed after an apply that changed nothing",
         When::applied,
         [](MEMIDX) {},
         {"I2"},
         0,
         0,
         {},
         " I2",
         0},
    };
    bool failed = false;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MEMIDX k = output(r_, row.when == When::road ? "007[1]" : "K");
        ROUTER_KEPT kept = router_output_kept(k);
        ASSERT_NE(kept.serial, 0u);
        MEMIDX p = NULL_MEMIDX;
        auto take_index = [&] {
            router_output_destroy(r_, k);
            p = output(r_, "P");
        };
        if (row.when == When::applied) {
            // K carries the reported input already: the call's apply changes nothing.
            MEMIDX i2 = r_in_[1];
            router_update3(r_, k, TRUE, FALSE, 1, &i2);
        }
        if (row.when == When::before_call)
            take_index();
        else if (row.when == When::applied)
            on_applied = take_index;
        else
            on_input_made = take_index;
        if (p != NULL_MEMIDX)
            row.prepare(p);
        forget_output();

        std::string buffer;
        for (const std::string &n : row.names)
            buffer += n + std::string(1, '\0');
        DWORD result = 0;
        if (row.when == When::road) {
            EXPECT_TRUE(reader_crosspoint_update(1, r_, 7, 9, 1, row.bits, 500, driver_take_event,
                                                 nullptr, nullptr));
        } else {
            result = router_control_output_update(1, r_, kept, static_cast<WORD>(row.names.size()),
                                                  buffer.data(), row.bits, 500, driver_take_event);
        }
        ASSERT_EQ(p, k); // the pool handed the index on at once
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(taken(), std::vector<std::string>{});
        EXPECT_EQ(carries(p), "");
        EXPECT_EQ(router_output_timer(p, 0), row.timer_kept);
        std::string warning = "WARNING Router output " + std::to_string(k) +
                              " not the record kept: deleted meanwhile";
        EXPECT_EQ(reports(), std::vector<std::string>{warning});

        // Looked up fresh, the call is P's own.
        router_control_output_update(1, r_, (ROUTER_KEPT{p, 0}),
                                     static_cast<WORD>(row.names.size()), buffer.data(), row.bits,
                                     500, driver_take_event);
        EXPECT_EQ(taken(), row.events);
        EXPECT_EQ(carries(p), row.carries);
        EXPECT_EQ(router_output_timer(p, 0), row.timer);
        router_output_destroy(r_, p);
        // What the row wrote goes, its failure messages with it: a failed row shows them first.
        if (HasFailure() && !failed) {
            failed = true;
            fputs(out().c_str(), stderr);
        }
        forget_output();
    }
}

// ---- Requests, retries and the timer task ----

TEST_F(Take, CounterStepsCountDownRetryAndGiveUpOrWaitForTheRestart) {
    auto record_with = [](DWORD period, DWORD limit, DWORD restart) {
        VROUTER_INFO v = {};
        v.control.retry = {period, period};
        v.control.failure = {0, limit};
        v.control.restart = {0, restart};
        return v;
    };
    struct Case {
        const char *what;
        DWORD restart;
        std::vector<DWORD> waits;
        std::vector<NVCTRL_CODE> codes;
    } cases[] = {
        {"three retries then abandoned",
         0,
         {500, 500, 500, 500},
         {NVC_RETRY, NVC_RETRY, NVC_RETRY, NVC_ABORT}},
        {"a wait 1 ms late still expires", 0, {501}, {NVC_RETRY}},
        {"a short wait counts down", 0, {499, 1}, {NVC_WAIT, NVC_RETRY}},
        {"with a restart delay the series resumes",
         10000,
         {500, 500, 500, 500, 9999, 1, 500},
         {NVC_RETRY, NVC_RETRY, NVC_RETRY, NVC_WAIT, NVC_WAIT, NVC_RETRY, NVC_RETRY}},
    };
    for (const Case &c : cases) {
        VROUTER_INFO v = record_with(500, 3, c.restart);
        std::vector<NVCTRL_CODE> codes;
        for (DWORD wait : c.waits)
            codes.push_back(router_control_counter_update(&v, wait));
        EXPECT_EQ(codes, c.codes) << c.what;
    }
    VROUTER_INFO no_period = record_with(0, 3, 0);
    EXPECT_EQ(router_control_counter_update(&no_period, 0), NVC_ABORT);
}

TEST_F(Take, UnconfirmedTakeIsRetriedWithTheOutputsStatusThenAbandoned) {
    MEMIDX i2 = h_in_[1];
    router_update3(h_, h_o1_, TRUE, FALSE, 1, &i2);
    timer_request(1, &i2);
    EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I2"});
    EXPECT_EQ(roc_timer, 500u);
    for (int retry = 0; retry < 3; retry++) {
        router_control_queue_walk(500);
        EXPECT_EQ(taken(), (std::vector<std::string>{"RETRY", "REQUEST I2"})) << retry;
    }
    {
        router_lock lock;
        vrouter_info_record(router_output_vrouter_info(h_o1_))->cteflg = TRUE;
    }
    router_control_queue_walk(500);
    EXPECT_EQ(taken(), std::vector<std::string>{"END"});
    EXPECT_EQ(info(h_o1_).control.request_loc, NULL_MEMIDX);
    EXPECT_FALSE(info(h_o1_).cteflg);
    EXPECT_EQ(roc_timer, ROC_TIMER_IDLE);

    // The same request again while queued sends nothing new.
    timer_request(1, &i2);
    taken();
    router_control_request_execute(h_, h_o1_, 1, &i2);
    EXPECT_TRUE(taken().empty());
}

TEST_F(Take, RefusedRequestResumesAfterTheRestartDelayAndAConfirmationEndsTheTake) {
    MEMIDX i2 = h_in_[1];
    take_answer = FALSE;
    timer_request(1, &i2);
    take_answer = TRUE;
    for (int walk = 0; walk < 4; walk++)
        router_control_queue_walk(500);
    EXPECT_EQ(roc_timer, 10000u);
    taken();
    router_control_queue_walk(10000);
    EXPECT_EQ(taken(), std::vector<std::string>{"RETRY"}); // the output carries nothing yet
    router_update3(h_, h_o1_, TRUE, FALSE, 1, &i2);
    router_control_queue_walk(500);
    EXPECT_EQ(taken(), (std::vector<std::string>{"RETRY", "REQUEST I2"}));
    EXPECT_EQ(info(h_o1_).control.restart.topcount, 0u); // accepted: no restart delay now

    // The router reports what the record wants: the take ends.
    {
        router_lock lock;
        VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(h_o1_));
        v->input_index = i2;
        v->cteflg = TRUE;
    }
    router_control_status_execute(h_, h_o1_, FALSE);
    EXPECT_EQ(taken(), std::vector<std::string>{"END"});
    EXPECT_EQ(info(h_o1_).control.request_loc, NULL_MEMIDX);
}

TEST_F(Take, LongTakeListIsCutTo117InputsWithAWarning) {
    std::vector<MEMIDX> list(118, h_in_[0]);
    router_control_request_update(h_, h_o1_, static_cast<WORD>(list.size()), list.data());
    EXPECT_EQ(reports(),
              std::vector<std::string>{"WARNING Too many inputs in take command (truncated)"});
    // The message as the timer task (not started here) would take it.
    WORD type = 0;
    WORD body[120] = {};
    while (type != EXECMSG_ROC_REQUEST)
        ASSERT_EQ(
            exec_message_pend(router_control_timer_task_no, &type, body, sizeof body, -1, nullptr),
            EXEC_RET_MAILBOX_FULL);
    EXPECT_EQ(body[0], info(h_o1_).serial);
    EXPECT_EQ(body[1], h_o1_);
    EXPECT_EQ(body[2], 117);
}

// An evaluation opens the take and sets the crosspoint at once; the timer task sends the
// request, and the router's report of the same input, or the output's end, closes it.
TEST_F(Take, EvaluatedTakeIsRequestedByTheTimerTaskAndEndsOnTheRoutersReport) {
    exec_task_thread_execute();
    auto take_count = [] {
        std::lock_guard<std::mutex> hold(takes_mutex);
        return takes.size();
    };
    control("H", "O1", "I2");
    MEMIDX record = router_output_vrouter_info(h_o1_);
    roc_evaluate_single(record);
    EXPECT_EQ(carries(h_o1_), " I2");
    ASSERT_TRUE(wait_until([&] { return take_count() >= 2; }));
    EXPECT_EQ(taken(), (std::vector<std::string>{"START", "REQUEST I2"}));
    MEMIDX i2 = h_in_[1];
    router_update3(h_, h_o1_, TRUE, FALSE, 1, &i2);
    ASSERT_TRUE(wait_until([&] { return take_count() >= 1; }));
    EXPECT_EQ(taken(), std::vector<std::string>{"END"});
    EXPECT_EQ(info(h_o1_).control.request_loc, NULL_MEMIDX);

    control("H", "O1", "I3");
    roc_evaluate_single(record);
    ASSERT_TRUE(wait_until([&] { return take_count() >= 2; }));
    EXPECT_EQ(taken(), (std::vector<std::string>{"START", "REQUEST I3"}));
    router_output_destroy(h_, h_o1_);
    EXPECT_EQ(taken(), std::vector<std::string>{"END"});
    router_control_task_shutdown();
}

// A take request waits in the timer task's queue. An "RO" record that destroys its output
// meanwhile gives the output's index, and its control record's, to the next output controlled:
// the request must not reach that output, and the output made again under the name is
// controlled as any other.
TEST_F(Take, RequestForAnOutputDestroyedWhileItWaitsIsNotTakenOnAnother) {
    auto take_count = [] {
        std::lock_guard<std::mutex> hold(takes_mutex);
        return takes.size();
    };
    output(h_, "S"); // made by a look-up under its secondary name, as O1
    control("H", "O1", "I2");
    MEMIDX control_record = router_output_vrouter_info(h_o1_);
    roc_evaluate_single(control_record); // the request waits: the task has not started
    EXPECT_EQ(taken(), std::vector<std::string>{"START"});
    ASSERT_TRUE(record(router_output_create, "H\0O1\0S\0"s + "10"));
    EXPECT_EQ(taken(), std::vector<std::string>{"END"});
    MEMIDX taker = output(h_, "TAKER");
    ASSERT_EQ(taker, h_o1_); // the pools hand both indexes on at once
    control("H", "TAKER", "I3");
    ASSERT_EQ(router_output_vrouter_info(taker), control_record);

    exec_task_thread_execute();
    MEMIDX i1 = h_in_[0];
    router_control_request_update(h_, taker, 1, &i1); // after the waiting one
    ASSERT_TRUE(wait_until([&] { return take_count() >= 1; }));
    EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I1"});

    MEMIDX again = get_router_output_index(h_, "O1", NT_PRIMARY);
    ASSERT_NE(again, NULL_MEMIDX);
    control("H", "O1", "I2");
    roc_evaluate_single(router_output_vrouter_info(again));
    ASSERT_TRUE(wait_until([&] { return take_count() >= 2; }));
    EXPECT_EQ(taken(), (std::vector<std::string>{"START", "REQUEST I2"}));
    router_control_task_shutdown();
}

// A take request waits in the timer task's queue. An "RI" record that destroys an input it
// names meanwhile gives the input's index to the next input made: the request must not take that
// one (it is refused with a warning), and the input made again under the name is taken as any
// other. One row per place of the input in the list; the rows' requests wait side by side.
TEST_F(Take, RequestNamingAnInputDestroyedWhileItWaitsTakesNoOtherInput) {
    auto take_count = [] {
        std::lock_guard<std::mutex> hold(takes_mutex);
        return takes.size();
    };
    struct Row {
        const char *name;
        const char *output;
        std::vector<std::string> inputs; // the last one is destroyed
        bool taken = true;               // another record takes the destroyed input's index
        MEMIDX out = NULL_MEMIDX, gone = NULL_MEMIDX;
    } rows[] = {{"the only input", "O2", {"P"}},
                {"one of two inputs", "O3", {"I1", "Q"}},
                {"its index left free", "O4", {"R"}, false}}; // last: no later record takes it
    // The row's list: I1, then the input destroyed (gone) or the one made again under its name.
    auto list_of = [&](const Row &row, MEMIDX last) {
        std::vector<MEMIDX> list(row.inputs.size() - 1, h_in_[0]);
        list.push_back(last);
        return list;
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.out = output(h_, row.output);
        control("H", row.output, "I1");
        const std::string &name = row.inputs.back();
        // Both made by look-ups under secondary names, as a reader or a display makes them.
        row.gone = input(h_, name.c_str());
        input(h_, ("S" + name).c_str());
        std::vector<MEMIDX> list = list_of(row, row.gone);
        router_control_request_update(h_, row.out, static_cast<WORD>(list.size()), list.data());
        // The record names the second entry by the input's name, and the input's own entry goes.
        ASSERT_TRUE(record(router_input_create, "H\0"s + name + "\0S"s + name + "\0"s));
        if (!row.taken)
            continue;
        MEMIDX taker = input(h_, ("TAKER" + name).c_str());
        ASSERT_EQ(taker, row.gone); // the pool hands the index on at once
    }
    taken();
    reports();

    exec_task_thread_execute();
    MEMIDX i2 = h_in_[1];
    router_control_request_update(h_, h_o1_, 1, &i2); // after the waiting ones
    ASSERT_TRUE(wait_until([&] { return take_count() >= 1; }));
    EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I2"});
    EXPECT_EQ(reports(), std::vector<std::string>(
                             3, "WARNING Take request input destroyed while it waited (not sent)"));

    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<MEMIDX> list =
            list_of(row, get_router_input_index(h_, row.inputs.back().c_str(), NT_PRIMARY));
        ASSERT_NE(list.back(), NULL_MEMIDX);
        EXPECT_NE(list.back(), row.gone);
        router_control_request_update(h_, row.out, static_cast<WORD>(list.size()), list.data());
        ASSERT_TRUE(wait_until([&] { return take_count() >= 1; }));
        std::string expected = "REQUEST";
        for (const std::string &name : row.inputs)
            expected += " " + name;
        EXPECT_EQ(taken(), std::vector<std::string>{expected});
    }
    router_control_task_shutdown();
}

// The timer task itself, on real threads: it confirms, stops on standby without waiting under
// its lock, and comes back after the hold-off with the queued record's retries.
TEST_F(Take, TimerTaskRequestsConfirmsAndSurvivesAChangeover) {
    exec_task_thread_execute();
    ASSERT_NE(router_control_timer_task_no, NULL_TASK);
    MEMIDX i2 = h_in_[1];
    router_control_request_update(h_, h_o1_, 1, &i2);
    ASSERT_TRUE(wait_until([&] { return info(h_o1_).control.request_loc != NULL_MEMIDX; }));
    EXPECT_EQ(taken(), std::vector<std::string>{"REQUEST I2"});
    {
        router_lock lock;
        VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(h_o1_));
        v->input_index = i2;
        v->cteflg = TRUE;
    }
    router_update3(h_, h_o1_, TRUE, FALSE, 1, &i2); // reports the status to the task
    ASSERT_TRUE(wait_until([&] { return info(h_o1_).control.request_loc == NULL_MEMIDX; }));
    EXPECT_EQ(taken(), std::vector<std::string>{"END"});

    // Queue a take that is never confirmed, then go to standby while the task waits for the
    // model's lock, held by a crosspoint update that reports to the task as shutdown runs.
    MEMIDX i3 = h_in_[2];
    router_control_request_update(h_, h_o1_, 1, &i3);
    ASSERT_TRUE(wait_until([&] { return info(h_o1_).control.request_loc != NULL_MEMIDX; }));
    taken();
    std::atomic<bool> stopped{false};
    std::thread standby;
    {
        router_lock lock;
        router_control_status_update(r_, r_o1_, FALSE); // the task now waits for the lock
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        standby = std::thread([&] {
            router_control_task_shutdown();
            stopped = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        router_control_status_update(r_, r_o1_, TRUE); // needs the task lock shutdown took
    }
    standby.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(router_control_timer_task_no, NULL_TASK);
    EXPECT_TRUE(router_control_task_required);

    // Standby: time passes, requests go nowhere.
    advance(5000);
    router_control_request_update(h_, h_o1_, 1, &i2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(taken().empty());
    EXPECT_NE(info(h_o1_).control.request_loc, NULL_MEMIDX);

    // Active again: the hold-off runs on the tick, then the retries go on.
    router_control_variable_hdlr(SV_ROUTEROC_TAKE, "later");
    router_control_task_restart();
    EXPECT_EQ(router_control_takes_startup, 30000u);
    ASSERT_NE(router_control_timer_task_no, NULL_TASK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(said("Non-virtual takes allowed "));
    advance(30000);
    ASSERT_TRUE(wait_until([&] { return router_control_takes_startup == 0; }));
    ASSERT_TRUE(wait_until([&] { return said("Non-virtual takes allowed "); }));
    bool retried = wait_until([&] {
        advance(500);
        router_control_status_update(r_, r_o1_, FALSE); // a message: the task walks its queue
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<std::string> seen = taken();
        return !seen.empty() && seen[0] == "RETRY";
    });
    EXPECT_TRUE(retried);
    router_control_task_shutdown();
}

} // namespace
