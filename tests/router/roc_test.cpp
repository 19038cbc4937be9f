// Router output control: control records made by "OC" records, the take prefix and the take
// variable, evaluation on a virtual router and takes on routers of the three other kinds, the
// change flag that wakes drivers, the forced-update window, information replies, refresh scans
// and "OC" texts. Routers of unit 5: R (model 33, driver without take handler), H (model 3, a
// recording take handler), S (model 40, a recording handler for direct requests), V (virtual).
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "exec/report.h"
#include "hashtbl/hobject.h"
#include "memory/pgmmem.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/rdef.h"
#include "router/roc.h"
#include "router/router_env.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "var/varhooks.h"

using namespace zeb_test;

namespace {

// Every take a handler got: "H 2 3 I2" (router tag, event, output, then the inputs' names).
std::vector<std::string> takes;
BOOL take_answer = TRUE;

std::string input_name(MEMIDX input) {
    char name[IO_NAME_SIZE] = "";
    router_input_ident_name(input, name, sizeof name);
    return name;
}

BOOL record_take(const char *tag, COMTAKE_EVENT event, MEMIDX output, WORD count,
                 const MEMIDX *list) {
    std::string line =
        std::string(tag) + " " + std::to_string(event) + " " + std::to_string(output);
    for (WORD i = 0; i < count && list; i++)
        line += " " + input_name(list[i]);
    takes.push_back(line);
    return take_answer;
}
BOOL take_h(COMTAKE_EVENT event, MEMIDX, MEMIDX output, WORD count, const MEMIDX *list) {
    return record_take("H", event, output, count, list);
}
BOOL take_s(COMTAKE_EVENT event, MEMIDX, MEMIDX output, WORD count, const MEMIDX *list) {
    return record_take("S", event, output, count, list);
}
BOOL setup_ok(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL) {
    return TRUE;
}

// A "DR" record of unit 5: port digit, model in hex, 16 outputs and inputs.
std::string dr(const std::string &port, const std::string &model, const std::string &name) {
    return "5" + port + "0a000001" + "00000000" + model + "010" + "010" + name +
           std::string(1, '\0') + std::string(1, '\0');
}
std::string oc(const std::string &router, const std::string &output, const std::string &text) {
    return router + '\0' + output + '\0' + text + '\0';
}

// The interpreter tests put in place of the real one: it reads the source up to its first
// comma as one piece, whose result is what reader gives (the piece itself when none).
std::function<std::string(const std::string &)> reader;
std::vector<std::pair<MEMIDX, bool>> reads; // (record, whole text read) of every evaluation
MEMIDX reading = NULL_MEMIDX;               // the record being evaluated
int test_reader(char *result, WORD size, const char *source, MEMIDX index, const UNIT_ROC *,
                WORD *parsed, BOOL parse_all, BOOL, TALLY_OBJECT_TYPE, const char *, int) {
    reads.push_back({index, parse_all != FALSE});
    reading = index;
    std::string piece = source;
    if (!parse_all && piece.find(',') != std::string::npos)
        piece = piece.substr(0, piece.find(','));
    std::string text = reader ? reader(piece) : piece;
    MySnprintf(result, size, "%s", text.c_str());
    if (parsed)
        *parsed = static_cast<WORD>(piece.size());
    return static_cast<int>(strlen(result));
}

class Roc : public RouterEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(roc_record_size_register());
        ASSERT_TRUE(variable_record_size_register());
        RouterEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        router_bind();
        ExpInit();
        // Row 33 keeps its recording driver but has no take handler.
        COMM_HANDLERS plain = {};
        plain.setup = env_driver_setup;
        plain.remove = env_driver_remove;
        plain.register_port = env_driver_register;
        plain.init_fnc = env_driver_event;
        ASSERT_TRUE(comm_model_driver_register(RM_ENCOREA, plain));
        COMM_HANDLERS h = {};
        h.setup = setup_ok;
        h.take = take_h;
        ASSERT_TRUE(comm_model_driver_register(RM_HORIZONA, h));
        COMM_HANDLERS s = {};
        s.setup = setup_ok;
        s.take = take_s;
        ASSERT_TRUE(comm_model_driver_register(RM_SONYSBE, s));
        ROUTER_HOOKS hooks = {};
        hooks.tally_output_object_request_evaluate = [](DWORD index, BYTE type, const char *,
                                                        int) -> BOOL {
            note("evaluate", {static_cast<long>(index), type});
            return TRUE;
        };
        hooks.tally_refresh_request = [](DWORD index, BYTE type, const char *, int) {
            note("refresh", {static_cast<long>(index), type});
        };
        hooks.tally_queue_evaluation_request = [](BYTE type, DWORD index) {
            note("evaluation_request", {type, static_cast<long>(index)});
        };
        hooks.tally_onair_trace_request = [](BOOL force) { note("onair_trace", {force}); };
        hooks.wapi_information_reply = [](WORD connection, const char *device, const char *address,
                                          WORD count, const char *list, WORD length) {
            std::string line = "reply " + std::to_string(connection) + " [" + device + "] [" +
                               address + "] " + std::to_string(count);
            for (WORD at = 0; at < length; at = static_cast<WORD>(at + strlen(list + at) + 1))
                line += " [" + std::string(list + at) + "]";
            note_line(line);
        };
        router_hooks_register(&hooks);
        takes.clear();
        take_answer = TRUE;
        reader = nullptr;
        reads.clear();
        roc_evaluator = _GetResultTextRoc;
        router_control_variable_hdlr(SV_ROUTEROC_TAKE, "immediate");
        router_control_takes_startup = 0; // the start-up task has ended the hold-off
        cfg_file_startup = FALSE;
        ASSERT_TRUE(record(router_create, dr("2", "21", "R")));
        ASSERT_TRUE(record(router_create, dr("3", "03", "H")));
        ASSERT_TRUE(record(router_create, dr("4", "28", "S")));
        ASSERT_TRUE(record(router_create, dr("0", "00", "V")));
        r_ = find("R");
        h_ = find("H");
        s_ = find("S");
        v_ = find("V");
        router_calls.clear();
        forget_output();
    }

    static MEMIDX find(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        return find_router_index(name, &index) ? index : NULL_MEMIDX;
    }
    // Runs an "OC" record as the dispatcher does (with a length, so a change is stored).
    BOOL oc_run(const std::string &router, const std::string &output, const std::string &text) {
        return run(router_control, oc(router, output, text));
    }
    MEMIDX out_of(MEMIDX router, const char *name) {
        return get_router_output_index(router, name, NT_SECONDARY);
    }
    MEMIDX in_of(MEMIDX router, const char *name) {
        MEMIDX i = get_router_input_index(router, name, NT_SECONDARY);
        return i != NULL_MEMIDX ? i : get_router_input_index(router, name, NT_PRIMARY);
    }
    // The control record of a named output, NULL_MEMIDX when none.
    MEMIDX rec(MEMIDX router, const char *output) {
        return router_output_vrouter_info(out_of(router, output));
    }
    VROUTER_INFO info(MEMIDX index) {
        router_lock lock;
        const VROUTER_INFO *v = vrouter_info_record(index);
        EXPECT_NE(v, nullptr);
        return v ? *v : VROUTER_INFO{};
    }
    // The inputs an output carries, by name, in selection order.
    std::vector<std::string> carried(MEMIDX output) {
        MEMIDX list[32];
        WORD n = get_router_status5(output, list, 32);
        std::vector<std::string> names;
        for (WORD i = 0; i < n; i++)
            names.push_back(input_name(list[i]));
        return names;
    }
    size_t records_in_use() { return array_used(atp_vrouter_info); }
    // Sources "=On" read what On of V carries, "!On" the one of I1 and I2 that On does not
    // carry; a record that reads an output has it on its information list, as the tally
    // engine's reference hook puts it there.
    void read_outputs() {
        roc_evaluator = test_reader;
        reader = [this](const std::string &piece) -> std::string {
            if (piece.empty() || (piece[0] != '=' && piece[0] != '!'))
                return piece;
            MEMIDX o = out_of(v_, piece.substr(1).c_str());
            roc_query_tallyque_update(reading, o, TIOBJ_ROP);
            std::vector<std::string> now = carried(o);
            std::string first = now.empty() ? "" : now[0];
            return piece[0] == '=' ? first : first == "I1" ? "I2" : "I1";
        };
    }
    // The tally engine's part in chains, played by the test: the outputs put on the change list
    // since the last execution ask the records that read them (readers) to evaluate, each
    // record once, as the engine's dependency queues do; the evaluations put more outputs on
    // the list, and so on until nothing is left or limit evaluations were made; their number.
    size_t run_changes(const std::map<MEMIDX, std::vector<MEMIDX>> &readers, size_t limit = 1000) {
        size_t steps = 0;
        while (steps < limit && changes_done_ < router_calls.size()) {
            std::vector<MEMIDX> asked;
            for (; changes_done_ < router_calls.size(); changes_done_++) {
                const std::string &c = router_calls[changes_done_];
                if (c.rfind("change_list ", 0) != 0)
                    continue;
                auto it = readers.find(static_cast<MEMIDX>(std::stoul(c.substr(12))));
                for (MEMIDX index : it == readers.end() ? std::vector<MEMIDX>{} : it->second)
                    if (std::find(asked.begin(), asked.end(), index) == asked.end())
                        asked.push_back(index);
            }
            for (MEMIDX index : asked) {
                roc_evaluate_single(index);
                steps++;
            }
        }
        return steps;
    }
    size_t changes_done_ = 0;
    size_t loop_reports() {
        std::vector<std::string> told = reports();
        return static_cast<size_t>(
            std::count(told.begin(), told.end(), "WARNING ROC infinite loop"));
    }

    MEMIDX r_ = NULL_MEMIDX, h_ = NULL_MEMIDX, s_ = NULL_MEMIDX, v_ = NULL_MEMIDX;

    // The reports, without the line ends the debug log leaves after them.
    std::vector<std::string> said_reports() {
        std::vector<std::string> found = reports();
        for (std::string &r : found)
            while (!r.empty() && (r.back() == '\r' || r.back() == ' '))
                r.pop_back();
        return found;
    }
    // The reports since the last call (failure messages stay in the output).
    std::vector<std::string> new_reports() {
        std::vector<std::string> all = said_reports();
        std::vector<std::string> fresh(all.begin() + std::min(seen_reports_, all.size()),
                                       all.end());
        seen_reports_ = all.size();
        return fresh;
    }
    size_t seen_reports_ = 0;
    static size_t count_of(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    // How often the test reader read a record piece by piece.
    size_t evaluations_of(MEMIDX index) {
        size_t n = 0;
        for (const auto &r : reads)
            n += r.first == index && !r.second;
        return n;
    }
    static std::string readback() {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_READVAR_ROUTEROC_TAKE", buffer,
                     sizeof buffer);
        return buffer;
    }
};

// ---- Records ----

TEST_F(Roc, OcRecordMakesOneRecordStoredOnceAndARefusedTextTakesItAway) {
    error_report_level = ERR_INFO;
    EXPECT_TRUE(oc_run("R", "O1", "sv(*RE,ROC_TAKE)I2"));
    MEMIDX index = rec(r_, "O1");
    ASSERT_NE(index, NULL_MEMIDX);
    VROUTER_INFO v = info(index);
    EXPECT_STREQ(v.text, "I2");
    EXPECT_EQ(v.state, ROCS_LOADED);
    EXPECT_EQ(v.control.request_loc, NULL_MEMIDX);
    EXPECT_EQ(v.control.retry.topcount, 15000u); // the model's row: 15 s, 2 retries
    EXPECT_EQ(v.control.failure.topcount, 2u);
    std::vector<std::string> told = new_reports();
    EXPECT_EQ(std::count(told.begin(), told.end(), "INFO ROC created"), 1);
    EXPECT_EQ(stored_count(MSGTYPE_OC), 1u);
    EXPECT_EQ(calls("evaluate"), std::vector<std::string>{joined({index, TOOBJ_ROC}, "evaluate")});
    EXPECT_EQ(calls("tally_calc_post 2").size(), 1u);

    router_calls.clear();
    EXPECT_TRUE(oc_run("R", "O1", "sv(*RE,ROC_TAKE)I2"));
    EXPECT_EQ(stored_count(MSGTYPE_OC), 1u);
    EXPECT_TRUE(calls("evaluate").empty());

    new_reports();
    EXPECT_TRUE(oc_run("R", "O1", "I2"));
    EXPECT_EQ(new_reports(), std::vector<std::string>{"WARNING ROC take disallowed (2)"});
    EXPECT_EQ(rec(r_, "O1"), NULL_MEMIDX);
    EXPECT_EQ(records_in_use(), 0u);
    EXPECT_EQ(stored_count(MSGTYPE_OC), 1u);
    // The stored record goes too: the next start must not give the control back.
    ASSERT_FALSE(stored().empty());
    EXPECT_EQ(stored().back().mtype, MSGTYPE_OC);
    EXPECT_EQ(stored().back().action, CFGMSG_DELMSG);

    EXPECT_TRUE(oc_run("R", "O1", "sv(*RE,ROC_TAKE)I2"));
    ASSERT_NE(rec(r_, "O1"), NULL_MEMIDX);
    router_control_variable_hdlr(SV_ROUTEROC_TAKE, "disable");
    new_reports();
    EXPECT_TRUE(oc_run("R", "O1", "sv(*RE,ROC_TAKE)I2"));
    EXPECT_EQ(new_reports(), std::vector<std::string>{"WARNING ROC take disallowed (1)"});
    EXPECT_EQ(rec(r_, "O1"), NULL_MEMIDX);

    // Once nothing controls the output, a text it may not take changes nothing and is stored
    // nowhere: the record is refused, its one line saying why, so that no sender is told it
    // was taken.
    size_t stores = stored().size();
    EXPECT_FALSE(oc_run("R", "O1", "sv(*RE,ROC_TAKE)I2"));
    EXPECT_EQ(new_reports(),
              std::vector<std::string>{"WARNING Record: refused, ROC take disallowed: takes are "
                                       "disabled (_SYSVAR_ROUTEROC_TAKE)"});
    EXPECT_EQ(stored().size(), stores);
    EXPECT_EQ(rec(r_, "O1"), NULL_MEMIDX);
}

// A refused take names its output in the log only for whoever debugs output control.
TEST_F(Roc, RefusedTakeNamesItsOutputOnlyUnderTheDebugFlag) {
    for (BOOL debug : {FALSE, TRUE}) {
        debug_flag[15] = debug;
        forget_output();
        EXPECT_FALSE(oc_run("R", "O1", "I2"));
        router_control_variable_hdlr(SV_ROUTEROC_TAKE, "disable");
        EXPECT_FALSE(oc_run("R", "O1", "sv(*RE,ROC_TAKE)I2"));
        router_control_variable_hdlr(SV_ROUTEROC_TAKE, "enable");
        EXPECT_EQ(said_reports(),
                  (std::vector<std::string>{
                      "WARNING Record: refused, ROC take disallowed: a local router's expression "
                      "begins sv(*RE,ROC_TAKE)",
                      "WARNING Record: refused, ROC take disallowed: takes are disabled "
                      "(_SYSVAR_ROUTEROC_TAKE)"}));
        EXPECT_EQ(count_of(out(), "on R::O1"), debug ? 2u : 0u) << "debug flag " << debug;
    }
}

TEST_F(Roc, TakePrefixByKindOfRouter) {
    struct Case {
        const char *router, *output, *text;
        const char *kept; // the expression kept, null when the output gets no record
        const char *report;
        BOOL taken;  // FALSE: another unit's record, passed over without a word, or refused
        bool stored; // kept for the next start
    } cases[] = {
        {"S", "O1", "sv(*RE,ROC_TAKE;5)I2", "I2", nullptr, TRUE, true},
        {"S", "O2", "sv(*RE,ROC_TAKE;7)I2", nullptr, nullptr, FALSE, true},
        {"S", "O3", "SV(*re,roc_take)I2", "I2", nullptr, TRUE, true},
        {"S", "O4", "I2", nullptr,
         "WARNING Record: refused, ROC take disallowed: a shared router's expression begins "
         "sv(*RE,ROC_TAKE[;unit])",
         FALSE, false},
        {"R", "O4", "SV(*re,roc_take)I2", nullptr,
         "WARNING Record: refused, ROC take disallowed: a local router's expression begins "
         "sv(*RE,ROC_TAKE)",
         FALSE, false},
        {"V", "O1", "I1", "I1", nullptr, TRUE, true},
        {"*P", "O1", "I1", "I1", nullptr, TRUE, true},
        // A router only named so far: the record waits for the router's own.
        {"Q", "O1", "I1", nullptr, nullptr, TRUE, true},
    };
    for (const Case &c : cases) {
        forget_output();
        size_t stores = stored_count(MSGTYPE_OC);
        EXPECT_EQ(oc_run(c.router, c.output, c.text), c.taken) << c.router << " " << c.text;
        EXPECT_EQ(stored_count(MSGTYPE_OC), stores + (c.stored ? 1 : 0))
            << c.router << " " << c.text;
        MEMIDX router = find(c.router);
        MEMIDX index = rec(router, c.output);
        if (c.kept) {
            ASSERT_NE(index, NULL_MEMIDX) << c.router << " " << c.text;
            EXPECT_STREQ(info(index).text, c.kept);
        } else {
            EXPECT_EQ(index, NULL_MEMIDX) << c.router << " " << c.text;
        }
        std::vector<std::string> warnings;
        for (const std::string &r : said_reports())
            if (r.rfind("WARNING", 0) == 0)
                warnings.push_back(r);
        EXPECT_EQ(warnings,
                  c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{})
            << c.router << " " << c.text;
    }
    EXPECT_TRUE(router_is_static(find("*P")));
}

TEST_F(Roc, BadRecordsAreRefusedAndChangeNothing) {
    forget_output();
    EXPECT_FALSE(oc_run("ABCDEFGHIJKLMNOPQRSTU", "O1", "I1"));
    EXPECT_EQ(reports(), std::vector<std::string>{
                             "WARNING Record: refused, OC router name too long: more than 20 "
                             "characters"});
    EXPECT_EQ(find("ABCDEFGHIJKLMNOPQRSTU"), NULL_MEMIDX);
    // The third terminator lies beyond the content length.
    std::string body = oc("V", "O1", "I1");
    WORD length = 0;
    EXPECT_FALSE(router_control(body.data(), &length, static_cast<WORD>(body.size() - 1),
                                MSRC_CONSOLE, 128));
    EXPECT_EQ(out_of(v_, "O1"), NULL_MEMIDX);
    // An expression of 300 characters is not cut to 299.
    forget_output();
    EXPECT_FALSE(oc_run("V", "O1", std::string(300, 'I')));
    EXPECT_EQ(said_reports(),
              std::vector<std::string>{"WARNING Record: refused, ROC expression too long"});
    EXPECT_EQ(out_of(v_, "O1"), NULL_MEMIDX);
    EXPECT_EQ(records_in_use(), 0u);
    EXPECT_EQ(stored_count(MSGTYPE_OC), 0u);
}

// A record's variable name space lives as long as the record, however the record goes: taken
// away by a refused text, by its output's or its router's destruction.
TEST_F(Roc, DeletedRecordsGiveBackTheirVariableNameSpace) {
    const WORD spaces = hobject_store.type_used;
    const size_t variables = array_used(atp_var);
    auto make = [this](const char *output) {
        EXPECT_TRUE(oc_run("R", output, "sv(*RE,ROC_TAKE)I2"));
        EXPECT_TRUE(roc_variable_write(std::string("R::").append(output).c_str(), "gain", "5"));
    };
    struct Case {
        const char *how;
        std::function<void()> remove;
    } cases[] = {
        {"refused text", [this] { EXPECT_TRUE(oc_run("R", "O1", "I2")); }},
        {"output destroyed", [this] { router_output_destroy(r_, out_of(r_, "O1")); }},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 3; i++) {
            make("O1");
            c.remove();
            EXPECT_EQ(records_in_use(), 0u) << c.how;
        }
        EXPECT_EQ(hobject_store.type_used, spaces) << c.how;
        EXPECT_EQ(array_used(atp_var), variables) << c.how;
    }
    // A router destroyed with two controlled outputs (its own name indexes go with it too).
    ASSERT_TRUE(record(router_create, dr("5", "21", "T")));
    const WORD with_t = hobject_store.type_used;
    EXPECT_TRUE(oc_run("T", "O1", "sv(*RE,ROC_TAKE)I2"));
    EXPECT_TRUE(oc_run("T", "O2", "sv(*RE,ROC_TAKE)I2"));
    EXPECT_EQ(hobject_store.type_used, with_t + 2);
    router_destroy(find("T"));
    EXPECT_EQ(records_in_use(), 0u);
    EXPECT_LT(hobject_store.type_used, with_t);
}

// "VS" writes to a controlled output's variables from one thread while another makes records
// and takes them away: a write finds a record with its name space or no record, never a name
// space already given back (using one stops the unit).
TEST_F(Roc, VariableWritesRaceRecordsMadeAndTakenAway) {
    const WORD spaces = hobject_store.type_used;
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        for (int n = 0; !stop; n++)
            roc_variable_write("R::O1", "gain", std::to_string(n % 7).c_str());
    });
    for (int i = 0; i < 2000; i++) {
        EXPECT_TRUE(record(router_control, oc("R", "O1", "sv(*RE,ROC_TAKE)I2")));
        EXPECT_TRUE(record(router_control, oc("R", "O1", "I2")));
    }
    stop = true;
    writer.join();
    EXPECT_EQ(records_in_use(), 0u);
    EXPECT_EQ(hobject_store.type_used, spaces);
}

// With the name-index store full the record is refused with a warning and the unit runs on.
TEST_F(Roc, NoVariableNameSpaceLeftRefusesTheRecordWithoutStopping) {
    while (hobject_store.type_used < MAX_OBJECT_TYPE)
        ASSERT_NE(hash_vas_setup(), NULL_HASH_HDL);
    output(v_, "O1");
    forget_output();
    EXPECT_FALSE(oc_run("V", "O1", "I1"));
    EXPECT_EQ(said_reports(),
              std::vector<std::string>{
                  "WARNING Record: refused, no variable name space left for output control"});
    EXPECT_EQ(rec(v_, "O1"), NULL_MEMIDX);
    EXPECT_EQ(records_in_use(), 0u);
    EXPECT_EQ(stored_count(MSGTYPE_OC), 0u);
}

TEST_F(Roc, TakeVariableAndRecordVariables) {
    struct Case {
        const char *value;
        BOOL enabled;
        DWORD delay;
    } cases[] = {
        {"later", TRUE, 30000},
        {"disable", FALSE, 30000},
        {"Immediate", TRUE, 0},
        {"bogus", TRUE, 0},
    };
    for (const Case &c : cases) {
        glbvar_printf("_READVAR_ROUTEROC_TAKE", "%s", "-");
        system_variable_execute("_SYSVAR_ROUTEROC_TAKE", c.value);
        EXPECT_EQ(router_control_takes_enabled, c.enabled) << c.value;
        EXPECT_EQ(router_control_startup_delay, c.delay) << c.value;
        EXPECT_EQ(readback(), c.enabled ? "ROUTEROC takes ENABLED" : "ROUTEROC takes DISABLED")
            << c.value;
    }
    system_variable_execute("_SYSVAR_ROUTEROC_SETUP", "disable");
    EXPECT_TRUE(router_control_takes_enabled);

    EXPECT_TRUE(oc_run("R", "O1", "sv(*RE,ROC_TAKE)I2"));
    EXPECT_TRUE(roc_variable_write("R::O1", "gain", "5"));
    EXPECT_FALSE(roc_variable_write("R::O1", "gain", "5"));
    EXPECT_TRUE(roc_variable_write("R::O1", "gain", "6"));
    EXPECT_FALSE(roc_variable_write("RO1", "gain", "5"));
    // A "VS" record of this unit naming the output writes the same variables.
    var_hooks.my_interface_no = [] { return 5; };
    std::string vs = std::string("level") + '\0' + "7" + '\0' + "5R" + "R::O1" + '\0' + '\0';
    EXPECT_TRUE(record(vs_create, vs));
    EXPECT_FALSE(roc_variable_write("R::O1", "level", "7"));
    output(r_, "O2");
    EXPECT_FALSE(roc_variable_write("R::O2", "gain", "5"));
    EXPECT_FALSE(roc_variable_write("R::O9", "gain", "5"));
    EXPECT_EQ(out_of(r_, "O9"), NULL_MEMIDX);
}

// ---- Evaluation ----

TEST_F(Roc, VirtualOutputFollowsItsExpression) {
    EXPECT_TRUE(oc_run("V", "O2", "I1"));
    MEMIDX index = rec(v_, "O2"), o2 = out_of(v_, "O2");
    // The first crosspoint an output ever gets is no change to the pass.
    EXPECT_FALSE(router_control_update_single(index, TRUE));
    EXPECT_EQ(carried(o2), std::vector<std::string>{"I1"});

    EXPECT_TRUE(oc_run("V", "O2", "I1,I2"));
    router_calls.clear();
    EXPECT_TRUE(router_control_update_single(index, TRUE));
    EXPECT_EQ(carried(o2), (std::vector<std::string>{"I1", "I2"}));
    EXPECT_EQ(router_calls, (std::vector<std::string>{joined({o2}, "zebnet_xpt"),
                                                      joined({v_, o2, 1}, "gblnet_status"),
                                                      joined({o2, TIOBJ_ROP}, "change_list")}));
    EXPECT_FALSE(router_control_update_single(index, TRUE)); // nothing changed
}

TEST_F(Roc, PassesSettleChainsAndStopLoops) {
    roc_evaluator = test_reader;
    // A source "=On" reads what On carries; "!On" the other one of I1 and I2.
    auto carried_text = [this](const std::string &name) {
        auto c = carried(out_of(v_, name.c_str()));
        return c.empty() ? std::string() : c[0];
    };
    reader = [&](const std::string &piece) -> std::string {
        if (piece[0] == '=')
            return carried_text(piece.substr(1));
        if (piece[0] == '!')
            return carried_text(piece.substr(1)) == "I1" ? "I2" : "I1";
        return piece;
    };
    // O2 reads O1, which is evaluated after it.
    EXPECT_TRUE(oc_run("V", "O2", "=O1"));
    EXPECT_TRUE(oc_run("V", "O1", "I3"));
    router_control_update(TRUE);
    EXPECT_TRUE(oc_run("V", "O1", "I4"));
    reads.clear();
    router_control_update(TRUE);
    EXPECT_EQ(carried_text("O2"), "I4");
    EXPECT_EQ(evaluations_of(rec(v_, "O2")), 3u); // the third pass found nothing to change

    // O3 flips whatever O4 copies from it.
    EXPECT_TRUE(oc_run("V", "O3", "!O4"));
    EXPECT_TRUE(oc_run("V", "O4", "=O3"));
    router_control_update(TRUE); // their first crosspoints
    forget_output();
    reads.clear();
    router_control_update(TRUE);
    EXPECT_EQ(evaluations_of(rec(v_, "O3")), 10u);
    EXPECT_EQ(reports(), std::vector<std::string>{"WARNING ROC infinite loop"});
    forget_output();
    cfg_file_startup = TRUE;
    router_control_update(TRUE);
    cfg_file_startup = FALSE;
    EXPECT_TRUE(reports().empty());
}

TEST_F(Roc, ChangeDrivenLoopsAreBoundedLikeTheFullPassAndReportedOnce) {
    read_outputs();
    EXPECT_TRUE(oc_run("V", "O6", "=O7"));
    EXPECT_TRUE(oc_run("V", "O7", "!O6"));
    MEMIDX o6 = out_of(v_, "O6"), o7 = out_of(v_, "O7");
    MEMIDX r6 = rec(v_, "O6"), r7 = rec(v_, "O7");
    const std::map<MEMIDX, std::vector<MEMIDX>> readers = {{o6, {r7}}, {o7, {r6}}};
    forget_output();
    // Each evaluated as its set-up asks, then the changes run their course: ten changes of each
    // at most, the last state kept.
    roc_evaluate_single(r6);
    roc_evaluate_single(r7);
    EXPECT_LE(run_changes(readers), 2u * ROC_MAX_PASSES);
    EXPECT_EQ(loop_reports(), 1u);
    EXPECT_EQ(carried(o6).size(), 1u);
    EXPECT_EQ(carried(o7).size(), 1u);

    // Asked again, as a refresh of every record asks: bounded again, and not reported again.
    roc_evaluate_single(r6);
    roc_evaluate_single(r7);
    EXPECT_LE(run_changes(readers), 2u * ROC_MAX_PASSES + 2);
    EXPECT_EQ(loop_reports(), 1u);

    // A new expression ends the loop: the output that reads it follows at once.
    EXPECT_TRUE(oc_run("V", "O7", "I3"));
    roc_evaluate_single(r7);
    run_changes(readers);
    EXPECT_EQ(carried(o7), std::vector<std::string>{"I3"});
    EXPECT_EQ(carried(o6), std::vector<std::string>{"I3"});
}

TEST_F(Roc, ALoopTheFullPassReportedIsNotReportedAgainAsItsChangesRunOn) {
    read_outputs();
    EXPECT_TRUE(oc_run("V", "O6", "=O7"));
    EXPECT_TRUE(oc_run("V", "O7", "!O6"));
    const std::map<MEMIDX, std::vector<MEMIDX>> readers = {{out_of(v_, "O6"), {rec(v_, "O7")}},
                                                           {out_of(v_, "O7"), {rec(v_, "O6")}}};
    router_control_update(TRUE); // their first crosspoints
    forget_output();
    changes_done_ = router_calls.size();
    router_control_update(TRUE);
    EXPECT_EQ(loop_reports(), 1u);
    EXPECT_LE(run_changes(readers), 2u * ROC_MAX_PASSES + 2);
    EXPECT_EQ(loop_reports(), 1u);
}

TEST_F(Roc, AChainLongerThanTheBoundIsFollowedToItsEnd) {
    // O2 reads O1, O3 reads O2 ... O13 reads O12: each changes once when O1 does.
    read_outputs();
    std::map<MEMIDX, std::vector<MEMIDX>> readers;
    EXPECT_TRUE(oc_run("V", "O1", "I1"));
    for (int i = 2; i <= 13; i++) {
        std::string me = "O" + std::to_string(i), before = "O" + std::to_string(i - 1);
        EXPECT_TRUE(oc_run("V", me, "=" + before));
        readers[out_of(v_, before.c_str())].push_back(rec(v_, me.c_str()));
    }
    router_control_update(TRUE);
    EXPECT_EQ(carried(out_of(v_, "O13")), std::vector<std::string>{"I1"});
    forget_output();
    changes_done_ = router_calls.size();
    EXPECT_TRUE(oc_run("V", "O1", "I2"));
    roc_evaluate_single(rec(v_, "O1"));
    EXPECT_EQ(run_changes(readers), 12u);
    EXPECT_EQ(carried(out_of(v_, "O13")), std::vector<std::string>{"I2"});
    EXPECT_TRUE(reports().empty());
}

TEST_F(Roc, ResultNamesAreCutOfTrailingSpacesOnlyAndListedOnce) {
    roc_evaluator = test_reader;
    reader = [](const std::string &) { return std::string("I1  , I3"); };
    EXPECT_TRUE(oc_run("V", "O1", "x"));
    router_control_update(TRUE);
    EXPECT_EQ(carried(out_of(v_, "O1")), (std::vector<std::string>{"I1", " I3"}));

    reader = [](const std::string &) { return std::string("I1,I1"); };
    EXPECT_TRUE(oc_run("V", "O2", "y"));
    router_control_update(TRUE);
    router_calls.clear();
    roc_query_reply_send(1, rec(v_, "O2"));
    EXPECT_EQ(router_calls, std::vector<std::string>{"reply 1 [V] [O2] 3 [RIN] [V] [I1]"});
}

TEST_F(Roc, HandlerModelTakesOnceWithAnOptimisticCrosspoint) {
    EXPECT_TRUE(oc_run("H", "O1", "sv(*RE,ROC_TAKE)I2"));
    MEMIDX index = rec(h_, "O1"), o1 = out_of(h_, "O1");
    roc_evaluate_single(index);
    EXPECT_EQ(takes, std::vector<std::string>{joined({0, o1}, "H")});
    EXPECT_EQ(carried(o1), std::vector<std::string>{"I2"});
    EXPECT_TRUE(info(index).cteflg);
    EXPECT_STREQ(info(index).old_text, "I2");
    roc_evaluate_single(index); // the same result: no second take
    EXPECT_EQ(takes.size(), 1u);

    // Destroying the output ends the open take sequence and frees the record.
    router_output_destroy(h_, o1);
    EXPECT_EQ(takes.back(), joined({CTE_END, o1}, "H"));
    EXPECT_EQ(records_in_use(), 0u);
}

TEST_F(Roc, NoTakeDuringTheHoldOff) {
    router_control_takes_startup = 60000;
    EXPECT_TRUE(oc_run("H", "O1", "sv(*RE,ROC_TAKE)I2"));
    MEMIDX index = rec(h_, "O1");
    roc_evaluate_single(index);
    EXPECT_EQ(reports(), std::vector<std::string>{"WARNING Non-virtual take aborted on startup"});
    EXPECT_TRUE(takes.empty());
    EXPECT_TRUE(carried(out_of(h_, "O1")).empty());
    // A result met during the hold-off is not taken afterwards unless it changes.
    router_control_takes_startup = 0;
    roc_evaluate_single(index);
    EXPECT_TRUE(takes.empty());
}

TEST_F(Roc, DirectRequestModelSendsTheWholeListUntilAccepted) {
    EXPECT_TRUE(oc_run("S", "O1", "sv(*RE,ROC_TAKE;5)I1,I2"));
    MEMIDX index = rec(s_, "O1"), o1 = out_of(s_, "O1");
    take_answer = FALSE;
    roc_evaluate_single(index);
    take_answer = TRUE;
    roc_evaluate_single(index); // refused before: asked again
    roc_evaluate_single(index);
    std::string request = "S 2 " + std::to_string(o1) + " I1 I2";
    EXPECT_EQ(takes, (std::vector<std::string>{request, request}));
    EXPECT_TRUE(carried(o1).empty()); // the router reports what it took
    EXPECT_EQ(info(index).control.request_loc, NULL_MEMIDX);
}

TEST_F(Roc, EveryPieceOfTheExpressionTakesPartInTheChangeTest) {
    roc_evaluator = test_reader;
    std::string second = "I3";
    reader = [&](const std::string &piece) { return piece == "X" ? second : piece; };
    EXPECT_TRUE(oc_run("S", "O1", "sv(*RE,ROC_TAKE)I1,X"));
    MEMIDX index = rec(s_, "O1"), o1 = out_of(s_, "O1");
    roc_evaluate_single(index);
    second = "I4";
    roc_evaluate_single(index);
    EXPECT_EQ(takes, (std::vector<std::string>{"S 2 " + std::to_string(o1) + " I1 I3",
                                               "S 2 " + std::to_string(o1) + " I1 I4"}));
    EXPECT_STREQ(info(index).old_text, "I1,I4");
}

TEST_F(Roc, ForcedUpdateWindowTakesEveryEvaluationAndKeepsTheOldText) {
    EXPECT_TRUE(oc_run("S", "O1", "sv(*RE,ROC_TAKE)I1"));
    MEMIDX index = rec(s_, "O1");
    roc_evaluate_single(index);
    roc_forced_update_set(20000);
    EXPECT_TRUE(oc_run("S", "O1", "sv(*RE,ROC_TAKE)I2"));
    roc_evaluate_single(index);
    roc_evaluate_single(index);
    EXPECT_EQ(takes.size(), 3u);
    EXPECT_STREQ(info(index).old_text, "I1");
    set_tick(1000 + 19999);
    EXPECT_TRUE(roc_forced_update_in_progress());
    set_tick(1000 + 20000);
    EXPECT_FALSE(roc_forced_update_in_progress());
    roc_evaluate_single(index); // I2 against I1: still a change
    roc_evaluate_single(index);
    EXPECT_EQ(takes.size(), 4u);
    EXPECT_STREQ(info(index).old_text, "I2");
}

TEST_F(Roc, DriverCollectedModelIsWokenThroughItsFlagAndTakeEvents) {
    EXPECT_TRUE(oc_run("R", "O1", "sv(*RE,ROC_TAKE)I1"));
    EXPECT_TRUE(oc_run("R", "O2", "sv(*RE,ROC_TAKE)I2"));
    EXPECT_TRUE(oc_run("R", "O3", "sv(*RE,ROC_TAKE)I3"));
    int take_event = router_take_event(r_, FALSE);
    int indexed = router_indexed_take_event(r_, FALSE);
    roc_evaluate_single(rec(r_, "O2"));
    uint64_t count = 0;
    ASSERT_EQ(read(take_event, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(read(indexed, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(carried(out_of(r_, "O2")).empty());
    EXPECT_TRUE(takes.empty());

    WORD user = router_ctrl_output_list_register(r_);
    EXPECT_EQ(router_ctrl_output_next2(user, r_, TRUE, FALSE), out_of(r_, "O2"));
    EXPECT_FALSE(info(rec(r_, "O2")).change);
    EXPECT_EQ(router_ctrl_output_next2(user, r_, TRUE, FALSE), NULL_MEMIDX);
}

// ---- Queries and texts ----

TEST_F(Roc, OcTextsRebuiltFromMemory) {
    EXPECT_TRUE(oc_run("V", "O1", ""));
    char buffer[64];
    WORD n = build_router_output_control_message_2(rec(v_, "O1"), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), std::string("OCV\0O1\0\0", 8));
    EXPECT_EQ(build_router_output_control_message(output(r_, "O5"), buffer, sizeof buffer), 2u);
    EXPECT_EQ(build_router_output_control_message_2(rec(v_, "O1"), buffer, 7), 2u);
}

// A record read out and sent back (or to a peer) is the record that came: a real router's text
// carries its take prefix again, in the form it came in.
TEST_F(Roc, OcTextsReadOutAndSentBackKeepEveryRecord) {
    struct Case {
        const char *router, *output, *text;
        const char *sent; // the text read out
    } cases[] = {
        {"R", "O1", "sv(*RE,ROC_TAKE)I2", "sv(*RE,ROC_TAKE)I2"},
        {"R", "O2", "sv(*RE,ROC_TAKE)", "sv(*RE,ROC_TAKE)"},
        {"H", "O1", "sv(*RE,ROC_TAKE)I1,I2", "sv(*RE,ROC_TAKE)I1,I2"},
        {"S", "O1", "sv(*RE,ROC_TAKE;5)I2", "sv(*RE,ROC_TAKE;5)I2"},
        {"S", "O2", "SV(*re,roc_take)I2", "sv(*RE,ROC_TAKE)I2"},
        {"V", "O1", "I1", "I1"},
    };
    for (const Case &c : cases) {
        MEMIDX router = find(c.router);
        EXPECT_TRUE(oc_run(c.router, c.output, c.text)) << c.text;
        char buffer[ROC_TEXT_SIZE + 128];
        WORD n =
            build_router_output_control_message_2(rec(router, c.output), buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n), "OC" + oc(c.router, c.output, c.sent)) << c.text;
        // Sent back after the record went: made again with the same expression.
        router_control_delete(out_of(router, c.output));
        ASSERT_GE(n, 2);
        std::string back(buffer + 2, n - 2);
        EXPECT_TRUE(run(router_control, back)) << c.text;
        MEMIDX index = rec(router, c.output);
        ASSERT_NE(index, NULL_MEMIDX) << c.text;
        EXPECT_EQ(build_router_output_control_message_2(index, buffer, sizeof buffer), n);
        EXPECT_EQ(std::string(buffer + 2, n - 2), back) << c.text;
    }
    // The same expression with another prefix is a change, kept as the one sent.
    size_t kept = stored_count(MSGTYPE_OC);
    EXPECT_TRUE(oc_run("S", "O1", "sv(*RE,ROC_TAKE)I2"));
    EXPECT_EQ(stored_count(MSGTYPE_OC), kept + 1);
}

TEST_F(Roc, WebScanRepliesOncePerRecordThenEmpty) {
    auto scan = [this] {
        router_calls.clear();
        ROC_SCAN_CTRL cursor{};
        for (BOOL start = TRUE; !roc_update_refresh_next_2(&cursor, start); start = FALSE) {
            roc_single_update(cursor.vrouter_info);
            roc_query_reply_send(2, cursor.vrouter_info);
            cursor.vrouter_info++;
        }
        EXPECT_TRUE(cursor.done);
        roc_query_reply_send(2, NULL_MEMIDX);
        return calls("reply");
    };
    EXPECT_EQ(scan(), std::vector<std::string>{"reply 2 [] [] 0"});
    EXPECT_TRUE(oc_run("V", "O1", "I1"));
    EXPECT_TRUE(oc_run("V", "O2", "I2"));
    router_control_update(TRUE); // lists the inputs each routes
    EXPECT_EQ(scan(),
              (std::vector<std::string>{"reply 2 [V] [O1] 3 [RIN] [V] [I1]",
                                        "reply 2 [V] [O2] 3 [RIN] [V] [I2]", "reply 2 [] [] 0"}));
}

TEST_F(Roc, InformationReplyListsWholeEntriesOnly) {
    EXPECT_TRUE(oc_run("R", "O1", "sv(*RE,ROC_TAKE)"));
    MEMIDX index = rec(r_, "O1");
    roc_query_tallyque_update(index, input(r_, "I1"), TIOBJ_RIN);
    roc_query_tallyque_update(index, 7, TIOBJ_GPI);
    roc_query_tallyque_update(index, 3, TIOBJ_VAR);
    roc_query_tallyque_update(index, 7, TIOBJ_GPI);
    router_calls.clear();
    roc_query_reply_send(0, index);
    EXPECT_EQ(router_calls, std::vector<std::string>{"reply 0 [R] [O1] 9 [RIN] [R] [I1] [GPI] "
                                                     "[GPI] [007] [VAR] [] []"});

    // 47 bytes so far; two entries of 36 fit, the third does not and is not counted.
    std::string name(30, 'N');
    for (char c : std::string("abc"))
        roc_query_tallyque_update(index, input(r_, (name + c).c_str()), TIOBJ_RIN);
    router_calls.clear();
    roc_query_reply_send(0, index);
    ASSERT_EQ(router_calls.size(), 1u);
    EXPECT_NE(router_calls[0].find("] 15 [RIN]"), std::string::npos) << router_calls[0];
    EXPECT_NE(router_calls[0].find(name + "b]"), std::string::npos);
    EXPECT_EQ(router_calls[0].find(name + "c"), std::string::npos);
}

TEST_F(Roc, RefreshScansStepOverFreeSlots) {
    roc_evaluator = test_reader;
    EXPECT_TRUE(oc_run("V", "O0", "a"));
    EXPECT_TRUE(oc_run("V", "O1", "b"));
    EXPECT_TRUE(oc_run("V", "O2", "c"));
    router_control_delete(out_of(v_, "O1"));
    reads.clear();
    MEMIDX index = 0;
    EXPECT_FALSE(roc_update_refresh_next(&index));
    EXPECT_FALSE(roc_update_refresh_next(&index));
    EXPECT_TRUE(roc_update_refresh_next(&index));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(reads, (std::vector<std::pair<MEMIDX, bool>>{{0, true}, {2, true}}));

    router_calls.clear();
    EXPECT_FALSE(roc_evaluation_refresh_next(&index));
    EXPECT_FALSE(roc_evaluation_refresh_next(&index));
    EXPECT_TRUE(roc_evaluation_refresh_next(&index));
    EXPECT_EQ(calls("evaluation_request"),
              (std::vector<std::string>{"evaluation_request 7 0", "evaluation_request 7 2"}));
}

TEST_F(Roc, RemotePanelBusRouterTellsTheGpiPortSetUp) {
    ASSERT_TRUE(record(router_create, dr("3", "20", "G")));
    ASSERT_TRUE(record(router_create, dr("D", "20", "G2")));
    router_calls.clear();
    EXPECT_TRUE(oc_run("G", "12345", "100"));
    EXPECT_TRUE(oc_run("G2", "12345", "100"));
    EXPECT_TRUE(oc_run("G", "123x", "100")); // no serial number: refused with a warning
    EXPECT_EQ(calls("gpiport_event"), std::vector<std::string>{joined(
                                          {GPIPEVT_OC, 1, 3, 100, 12345, 32}, "gpiport_event")});
}

} // namespace
