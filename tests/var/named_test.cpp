// Named variables: name flags, change detection, value and name limits, the full pool, the
// "VC"/"VS" records, the non-volatile store and its read-back, and the dependant queues.
#include <cstring>
#include <thread>
#include <vector>

#include "cfg/vocab.h"
#include "core/settings.h"
#include "var_env.h"

using namespace zeb_test;

namespace {

class Named : public VarEnv {};

TEST_F(Named, NameFlagsComeFromThePublicNameOnly) {
    struct row {
        const char *name;
        BOOL tally, nonvolatile;
    } rows[] = {
        {"$a", TRUE, FALSE}, {"#a", FALSE, TRUE}, {"$#a", TRUE, TRUE},   {"#$a", TRUE, TRUE},
        {"$", FALSE, FALSE}, {"#", FALSE, FALSE}, {"a$#", FALSE, FALSE},
    };
    HASH_HDL space = hash_vas_setup();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        MEMIDX index;
        ASSERT_EQ(get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, r.name, &index),
                  RETVAL_CREATED);
        EXPECT_EQ(variable_tallies_on_change(index), r.tally);
        EXPECT_EQ(variable_nonvolatile(r.name, VARTYPE_PUBLIC), r.nonvolatile);
        variable_lock();
        EXPECT_EQ(variable_record(index)->nonvolatile, r.nonvolatile);
        variable_unlock();
        // The same name in a private space has no flags.
        ASSERT_EQ(get_variable_index(space, VARTYPE_STATIC, r.name, &index), RETVAL_CREATED);
        EXPECT_FALSE(variable_tallies_on_change(index));
        EXPECT_FALSE(variable_nonvolatile(r.name, VARTYPE_STATIC));
        EXPECT_EQ(get_variable_index(space, VARTYPE_STATIC, r.name, &index), RETVAL_FOUND);
    }
}

TEST_F(Named, WritingTheSameValueChangesNothing) {
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "$x", "abc"), 3);
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "#y", "abc"), 3);
    EXPECT_EQ(tally_posts.size(), 1u);
    EXPECT_EQ(stores.size(), 1u);
    MEMIDX x;
    ASSERT_EQ(find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, "$x", &x), RETVAL_FOUND);
    EXPECT_TRUE(variable_change(x, 3));
    EXPECT_FALSE(variable_change(x, 3)); // read once

    tally_posts.clear();
    stores.clear();
    WORD chg = 9;
    EXPECT_EQ(set_variable2(NULL_HASH_HDL, VARTYPE_PUBLIC, "$x", "abc", &chg, 0xFFFFFFFF, 0), 3);
    EXPECT_EQ(chg, 0);
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "#y", "abc"), 3);
    EXPECT_TRUE(tally_posts.empty());
    EXPECT_TRUE(stores.empty());
    for (WORD bit = 0; bit < 16; bit++)
        EXPECT_FALSE(variable_change(x, bit));

    // A shorter value is a change too.
    EXPECT_EQ(set_variable2(NULL_HASH_HDL, VARTYPE_PUBLIC, "$x", "ab", &chg, 0xFFFFFFFF, 0), 2);
    EXPECT_EQ(chg, 1);
}

TEST_F(Named, ValuesAreCutAt512AndReadsFitTheBuffer) {
    std::string big(600, 'v');
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "big", big.c_str()), 512);
    EXPECT_EQ(value("big"), big.substr(0, 512));
    char one[1] = {'z'};
    EXPECT_EQ(get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "big", one, 1), 0);
    EXPECT_EQ(one[0], 0);
    char four[4];
    EXPECT_EQ(get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "big", four, 4), 3);
    EXPECT_STREQ(four, "vvv");
    EXPECT_EQ(get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "missing", four, 4), 0);
    EXPECT_STREQ(four, "");
}

TEST_F(Named, NamesCompareWholeUpTo39Characters) {
    std::string base(26, 'n');
    std::string a = base + "_ONE", b = base + "_TWO";
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, a.c_str(), "1"), 1);
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, b.c_str(), "2"), 1);
    EXPECT_EQ(value(a.c_str()), "1");
    EXPECT_EQ(value(b.c_str()), "2");
    EXPECT_EQ(value(base.c_str()), "");

    std::string longest(39, 'L');
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, longest.c_str(), "ok"), 2);
    EXPECT_EQ(value(longest.c_str()), "ok");
    std::string over = longest + "X";
    capture();
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, over.c_str(), "no"), 0);
    std::string out = captured();
    EXPECT_NE(out.find("Variable name too long"), std::string::npos) << out;
    EXPECT_EQ(find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, over.c_str(), nullptr),
              RETVAL_FAIL);
    EXPECT_EQ(value(longest.c_str()), "ok");
}

TEST_F(Named, FullPoolRefusesNewNamesAndKeepsRunning) {
    char name[16];
    int made = 0;
    RETVAL r = RETVAL_CREATED;
    capture();
    for (; made < 70000 && r == RETVAL_CREATED; made++) {
        snprintf(name, sizeof name, "v%d", made);
        MEMIDX index;
        r = get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &index);
    }
    std::string out = captured();
    EXPECT_EQ(r, RETVAL_FAIL);
    EXPECT_GT(made, 512);
    EXPECT_NE(out.find("No variable free"), std::string::npos) << out.substr(0, 300);
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "one_more", "x"), 0);
    // Present names still take writes.
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "v1", "kept"), 4);
    EXPECT_EQ(value("v1"), "kept");
    EXPECT_TRUE(destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "v2", nullptr));
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "one_more", "x"), 1);
}

TEST_F(Named, GlbvarPrintfWritesOnlyAfterSetup) {
    glbvar_printf("_READVAR_X", "%d-%s", 7, "a");
    EXPECT_EQ(value("_READVAR_X"), "7-a");
    std::string long_text(200, 'q');
    glbvar_printf("_READVAR_X", "%s", long_text.c_str());
    EXPECT_EQ(value("_READVAR_X"), long_text.substr(0, 119));
}

TEST_F(Named, VcAndVsRecordsReachTheirHandlersThroughTheVocabulary) {
    ASSERT_TRUE(cfg_record_index_build());
    ZEBM_CREATE vc_handler = nullptr, vs_handler = nullptr;
    ASSERT_TRUE(ZEBM_lookup("VC", 2, &vc_handler));
    ASSERT_TRUE(ZEBM_lookup("VS", 2, &vs_handler));
    EXPECT_EQ(vc_handler, vc_create);
    EXPECT_EQ(vs_handler, vs_create);
    std::string record = body({"level", "9"});
    WORD length = static_cast<WORD>(record.size());
    EXPECT_TRUE(vc_handler(record.data(), &length, length, VAR_MSRC_CONSOLE, 0));
    EXPECT_EQ(value("level"), "9");
}

TEST_F(Named, VolatileVcEqualToItsValueRunsTheHandlerAgainOnly) {
    sysvar_handler_register(SV_DEBUG_CHANNEL, record_hdlr1, nullptr);
    std::string record = body({"_SYSVAR_DEBUG_CHANNEL", "5"});
    WORD length = 0;
    EXPECT_TRUE(vc(record, VAR_MSRC_CONSOLE, &length));
    EXPECT_EQ(length, record.size());
    EXPECT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].source, VAR_MSRC_CONSOLE);
    EXPECT_EQ(stores[0].body, record);
    EXPECT_EQ(value("_SYSVAR_DEBUG_CHANNEL"), "5");
    stores.clear();
    tally_posts.clear();
    EXPECT_TRUE(vc(record, VAR_MSRC_CONSOLE));
    EXPECT_TRUE(stores.empty());
    EXPECT_TRUE(tally_posts.empty());
    ASSERT_EQ(sysvar_calls.size(), 2u);
    EXPECT_EQ(sysvar_calls[1].type, SV_DEBUG_CHANNEL);
    EXPECT_EQ(sysvar_calls[1].cmd, "5");
}

TEST_F(Named, NonVolatileVcFromConsoleIsStoredNotApplied) {
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "#gain", "1");
    stores.clear();
    EXPECT_TRUE(vc(body({"#gain", "2"}), VAR_MSRC_CONSOLE));
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].body, body({"#gain", "2"}));
    EXPECT_EQ(stores[0].source, VAR_MSRC_CONSOLE);
    EXPECT_EQ(value("#gain"), "1");
}

TEST_F(Named, LoadedNonVolatileValuesApplyOnce10sAfterTheLastRecord) {
    std::string long_value(300, 'g');
    variable_refresh_event();
    EXPECT_TRUE(vc(body({"#gain", long_value}), VAR_MSRC_FILE));
    EXPECT_TRUE(vc(body({"#mode", "on"}), VAR_MSRC_FILE));
    EXPECT_EQ(value("#gain"), "");
    // Values applied during the load must not overwrite the kept ones.
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "#mode", "off");
    set_tick(5000);
    variable_refresh_event();
    stores.clear();
    capture();
    set_tick(14999);
    variable_refresh();
    std::string out = captured();
    EXPECT_TRUE(stores.empty());
    EXPECT_EQ(out, "");
    capture();
    set_tick(15000);
    variable_refresh();
    out = captured();
    // Each line carries the tick in front.
    size_t begin = out.find("reading in non-volatile variables ...");
    size_t end = out.find("non-volatile variable read done ");
    ASSERT_NE(begin, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_LT(begin, end);
    EXPECT_EQ(value("#gain"), long_value);
    EXPECT_EQ(value("#mode"), "on");
    // Each applied value is kept again, whole.
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0].body, body({"#gain", long_value}));
    EXPECT_EQ(stores[0].source, VAR_MSRC_VC_PERM);

    capture();
    variable_refresh_event();
    set_tick(40000);
    variable_refresh();
    out = captured();
    EXPECT_EQ(out.find("reading in"), std::string::npos);
}

TEST_F(Named, ValueTooLongForTheRecordIsReportedByName) {
    std::string v(300, 'x');
    std::string name = "#" + std::string(15, 'k'); // 318 bytes with the value
    EXPECT_TRUE(variable_record_store(name.c_str(), v.c_str()));
    std::string too_long(400, 'y');
    capture();
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), too_long.c_str()), 400);
    std::string out = captured();
    EXPECT_NE(out.find(name), std::string::npos) << out;
    ASSERT_EQ(stores.size(), 1u); // only the first, never a cut one
    EXPECT_EQ(stores[0].body, body({name, v}));
}

TEST_F(Named, CommandVcRecordsRunButAreNeverStored) {
    sysvar_handler_register(SV_ZEB2200_BOOT, record_hdlr1, nullptr);
    EXPECT_TRUE(vc(body({"_SYSVAR_ZEB2200_BOOT", "reboot"}), 3));
    EXPECT_TRUE(stores.empty());
    ASSERT_EQ(sysvar_calls.size(), 1u);
    EXPECT_EQ(sysvar_calls[0].cmd, "reboot");
}

TEST_F(Named, VcWithMessageProcessingOffOnlyGivesItsLength) {
    debug_flag[1] = FALSE;
    std::string record = body({"plain", "1"});
    WORD length = 0;
    EXPECT_TRUE(vc(record, VAR_MSRC_CONSOLE, &length));
    EXPECT_EQ(length, record.size());
    EXPECT_EQ(value("plain"), "");
    EXPECT_TRUE(stores.empty());
}

TEST_F(Named, MalformedVcIsDroppedWhole) {
    std::string record("name_without_end");
    capture();
    EXPECT_FALSE(vc(record, VAR_MSRC_CONSOLE));
    EXPECT_NE(captured().find("refused, the name and the value do not both end inside the record"),
              std::string::npos);
    EXPECT_EQ(value("name_without_end"), "");
    // A name longer than a variable's is refused, not cut into another one.
    std::string long_name(40, 'N');
    capture();
    EXPECT_FALSE(vc(body({long_name, "1"}), VAR_MSRC_CONSOLE));
    EXPECT_NE(captured().find("refused, variable name longer than 39 characters"),
              std::string::npos);
    EXPECT_EQ(value(long_name.substr(0, 39).c_str()), "");
    // No name at all (a body of NULs) names no variable.
    for (const std::string &r : {body({"", "1"}), std::string(4, '\0')}) {
        capture();
        EXPECT_FALSE(vc(r, VAR_MSRC_CONSOLE));
        std::string out = captured();
        EXPECT_NE(out.find("refused, no variable name"), std::string::npos) << out;
        EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
    }
    EXPECT_TRUE(stores.empty());
}

// A VS record that names no variable or no device, or a variable no unit keeps, is refused with
// its reason; nothing is written or stored.
TEST_F(Named, VsRecordsNamingNothingAreRefused) {
    const std::string Z(1, '\0');
    struct {
        std::string record;
        const char *reason;
    } cases[] = {
        {Z + "on" + Z + "3SCAM1" + Z + Z, "refused, no variable name"},
        {"state" + Z + "on" + Z + "3S" + Z + Z, "refused, no status device name or address"},
        {"state" + Z + "on" + Z + "3R" + Z + "addr" + Z, "refused, no router output name"},
        {std::string(4, '\0'), "refused, a field does not end inside the record"},
        // A unit character that is no unit's: not passed on as another unit's record.
        {"state" + Z + "on" + Z + Z + "SCAM1" + Z + Z, "refused, bad unit character"},
        // A name no unit keeps, refused before any device is written.
        {std::string(40, 'v') + Z + "on" + Z + "3SCAM1" + Z + Z,
         "refused, variable name longer than 39 characters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        std::string r = c.record;
        WORD length = 0;
        capture();
        EXPECT_FALSE(
            vs_create(r.data(), &length, static_cast<WORD>(r.size()), VAR_MSRC_CONSOLE, 0));
        std::string out = captured();
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    }
    EXPECT_TRUE(statdev_writes.empty());
    EXPECT_TRUE(stores.empty());
}

TEST_F(Named, VsRecordsForThisUnitOnly) {
    auto vs = [](const std::string &name, char unit) {
        std::string r = name + '\0' + "on" + '\0' + unit + 'S' + "CAM1" + '\0' + "" + '\0';
        WORD length = 0;
        EXPECT_TRUE(vs_create(r.data(), &length, static_cast<WORD>(r.size()), VAR_MSRC_CONSOLE, 0));
        return r;
    };
    vs("state", '4');
    EXPECT_TRUE(statdev_writes.empty());
    EXPECT_TRUE(stores.empty());
    std::string r = vs("state", '3');
    ASSERT_EQ(statdev_writes.size(), 1u);
    EXPECT_EQ(statdev_writes[0], "CAM1//state=on");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].body, r);
    // The longest name a unit keeps.
    vs(std::string(39, 'v'), '3');
    ASSERT_EQ(statdev_writes.size(), 2u);
    EXPECT_EQ(statdev_writes[1], "CAM1//" + std::string(39, 'v') + "=on");

    statdev_writes.clear();
    vs("__TAx", '3');
    vs("__TT.x", '3');
    EXPECT_TRUE(statdev_writes.empty());
    process_TATT_variables = TRUE;
    vs("__TAx", '3');
    EXPECT_EQ(statdev_writes.size(), 1u);
}

TEST_F(Named, EmptyDependantQueueWalk) {
    MEMIDX index;
    ASSERT_EQ(get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, "$dep", &index), RETVAL_CREATED);
    WORD next = 0;
    DWORD tooindex = 0;
    WORD tootype = 9;
    EXPECT_FALSE(variable_tally_iterate_next(index, 0xFFFF, &next, &tooindex, &tootype));
    EXPECT_EQ(next, 0xFFFF);
    EXPECT_EQ(static_cast<int32_t>(tooindex), -1);
    EXPECT_EQ(tootype, 0);
}

TEST_F(Named, DependantsShiftFromUpdateToIterate) {
    MEMIDX index;
    ASSERT_EQ(get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, "$dep", &index), RETVAL_CREATED);
    variable_tally_queue(index, 7, 1, __FILE__, __LINE__);
    variable_tally_queue(index, 9, 2, __FILE__, __LINE__);
    EXPECT_TRUE(variable_tally_object_queued(index, 9, 2));
    EXPECT_FALSE(variable_tally_object_queued(index, 9, 1));
    variable_tally_queue_shift(index);
    EXPECT_FALSE(variable_tally_object_queued(index, 7, 1));
    std::string walk;
    WORD at = 0xFFFF, next;
    DWORD tooindex;
    WORD tootype;
    while (variable_tally_iterate_next(index, at, &next, &tooindex, &tootype)) {
        walk += std::to_string(tootype) + ":" + std::to_string(tooindex) + " ";
        if (next == 0xFFFF)
            break;
        at = next;
    }
    EXPECT_EQ(walk, "1:7 2:9 ");
    char text[32];
    EXPECT_NE(variable_tally_iterate_dump(index, 0xFFFF, text, sizeof text), 0xFFFF);
    EXPECT_STREQ(text, "1:7");
    // The next shift drops the old dependants.
    variable_tally_queue_shift(index);
    EXPECT_FALSE(variable_tally_iterate_next(index, 0xFFFF, &next, &tooindex, &tootype));
}

TEST_F(Named, PrivateSpacesAreSeparateAndDestroyedWhole) {
    HASH_HDL a = hash_vas_setup(), b = hash_vas_setup();
    set_variable(a, VARTYPE_STATIC, "v", "A");
    set_variable(b, VARTYPE_STATIC, "v", "B");
    set_variable(a, VARTYPE_STATIC, "w", "A2");
    char text[8];
    get_variable(a, VARTYPE_STATIC, "v", text, sizeof text);
    EXPECT_STREQ(text, "A");
    destroy_variables_in_namespace(a, VARTYPE_STATIC);
    EXPECT_EQ(get_variable(a, VARTYPE_STATIC, "v", text, sizeof text), 0);
    EXPECT_EQ(get_variable(a, VARTYPE_STATIC, "w", text, sizeof text), 0);
    EXPECT_EQ(get_variable(b, VARTYPE_STATIC, "v", text, sizeof text), 1);
}

} // namespace

namespace {

// The start-up chain must register the VAR size before the memory table is made.
TEST(NamedStart, PoolWithoutTheVarSizeFailsTheStart) {
    rws_module_init();
    start_runtime();
    ASSERT_TRUE(pgm_memory_init());
    object_init();
    hobject_init();
    fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(variable_init());
    testing::internal::GetCapturedStdout();
}

} // namespace

namespace {

class NamedThreads : public VarEnv {};

// Threads creating the same names at once get one variable per name.
TEST_F(NamedThreads, ConcurrentFindOrCreateMakesOneVariablePerName) {
    constexpr int THREADS = 4, NAMES = 300;
    std::vector<std::vector<MEMIDX>> seen(THREADS, std::vector<MEMIDX>(NAMES, NULL_MEMIDX));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < NAMES; i++) {
                char name[16];
                snprintf(name, sizeof name, "s%d", i);
                get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &seen[t][i]);
                set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, t % 2 ? "odd" : "even");
            }
        });
    for (std::thread &th : threads)
        th.join();
    for (int i = 0; i < NAMES; i++) {
        for (int t = 1; t < THREADS; t++)
            ASSERT_EQ(seen[t][i], seen[0][i]) << i;
        char name[16];
        snprintf(name, sizeof name, "s%d", i);
        std::string v = value(name);
        EXPECT_TRUE(v == "odd" || v == "even") << v;
    }
}

} // namespace
