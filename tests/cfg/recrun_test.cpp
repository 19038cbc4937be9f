// The record path: how a record is typed and run, and the outcome every door sees: run,
// another unit's, or refused with one warning that names the record and the door and says why,
// also when the handler said nothing; repeats of one refusal folded for a minute.
#include "cfg/recrun.h"

#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgmaint.h"
#include "cfg/vocab.h"
#include "exec/report.h"
#include "hashtbl/hobject.h"
#include "memory/mem_env.h"
#include "memory/object.h"
#include "support/fake_tick.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// What the test handler does with a VC record, by its value (the text after the name).
BOOL test_handler(char *body, WORD *length, WORD content_length, WORD, WORD) {
    std::string value(body + strnlen(body, content_length) + 1);
    if (length)
        *length = static_cast<WORD>(strnlen(body, content_length) + 1 + value.size() + 1);
    if (value == "refuse")
        return cfg_record_refuse("the value says so");
    if (value == "twice") { // a callee refuses, then its caller on seeing it fail
        cfg_record_refuse("the callee's reason");
        return cfg_record_refuse("the caller's reason");
    }
    if (value == "silent")
        return FALSE;
    if (value == "warns")
        return report_error(ERR_WARNING, "handler's own warning");
    if (value == "elsewhere")
        return cfg_record_elsewhere();
    return TRUE;
}

class RecordPath : public MemEnv {
protected:
    void SetUp() override {
        MemEnv::SetUp();
        object_init();
        hobject_init();
        dbg_printf_timestamp = FALSE;
        ASSERT_TRUE(cfg_record_index_build());
        ASSERT_TRUE(ZEBM_register(MSGTYPE_VC, test_handler, nullptr));
        use_fake_clock();
        set_tick(1000);
    }
    // The outcome of one record on the console port, and the warnings it wrote.
    CFG_OUTCOME run(const std::string &record, std::vector<std::string> *warnings) {
        capture();
        CFG_OUTCOME outcome;
        {
            cfg_door_scope door("console port", 0x7F000001);
            outcome =
                cfg_record_run(record.data(), static_cast<WORD>(record.size()), MSRC_CONSOLE, 128);
        }
        std::string out = captured();
        warnings->clear();
        for (size_t at = out.find("WARNING: "); at != std::string::npos;
             at = out.find("WARNING: ", at + 1)) {
            size_t text = out.find(' ', at + 9) + 1;
            warnings->push_back(out.substr(text, out.find('\n', text) - text));
        }
        return outcome;
    }
};

TEST_F(RecordPath, EveryOutcomeIsDecidedAndEveryRefusalSaysWhatWhyAndWhere) {
    const std::string door = " (console port, 127.0.0.1)";
    // The identity record's slot, at the version the store works with once it is set up.
    cfg_file_ctrl[MSGTYPE_AI].version = cfg_message_type[MSGTYPE_AI].version;
    ASSERT_EQ(cfg_message_length(MSGTYPE_AI), 3);
    struct {
        std::string record;
        CFG_OUTCOME outcome;
        std::vector<std::string> warnings;
    } cases[] = {
        {"VCname\0ok\0"s, CFG_OUTCOME::run, {}},
        {"VCname\0elsewhere\0"s, CFG_OUTCOME::elsewhere, {}},
        {"VCname\0refuse\0"s,
         CFG_OUTCOME::refused,
         {"VC record \"name\": refused, the value says so" + door}},
        // One line a record: the first reason stands.
        {"VCname\0twice\0"s,
         CFG_OUTCOME::refused,
         {"VC record \"name\": refused, the callee's reason" + door}},
        {"VCname\0silent\0"s,
         CFG_OUTCOME::refused,
         {"VC record \"name\": refused, no reason given" + door}},
        // A handler that warned in its own words has said why: nothing is added.
        {"VCname\0warns\0"s, CFG_OUTCOME::refused, {"handler's own warning"}},
        {"XX12"s,
         CFG_OUTCOME::refused,
         {"Record \"XX12\": refused, no record type has its code" + door}},
        {"RCIx1"s,
         CFG_OUTCOME::refused,
         {"RCI record \"x1\": refused, the unit runs no records of this type" + door}},
        // Two letters and a NUL are no three-letter code, and say nothing of their own.
        {"IP\0"s,
         CFG_OUTCOME::refused,
         {"IP record: refused, the unit runs no records of this type" + door}},
        // Past its slot only zero bytes are allowed, as a slot read from a file is padded.
        {"AIID3"s + std::string(40, '\0'), CFG_OUTCOME::run, {}},
        {"AIID3X"s,
         CFG_OUTCOME::refused,
         {"AI record \"ID\": refused, longer than the 3 bytes its type keeps" + door}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        std::vector<std::string> warnings;
        EXPECT_EQ(run(c.record, &warnings), c.outcome);
        EXPECT_EQ(warnings, c.warnings);
    }
    ZEBMStrings_disable[MSGTYPE_VC] = TRUE;
    std::vector<std::string> warnings;
    EXPECT_EQ(run("VCother\0ok\0"s, &warnings), CFG_OUTCOME::refused);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "VC record \"other\": refused, the type is disabled" + door});
}

// A peer that sends the same bad record again and again gets one line a minute, and the next
// line counts what was folded; another key or another reason is written at once.
TEST_F(RecordPath, RepeatsOfARefusalAreFoldedForAMinute) {
    std::vector<std::string> w;
    run("VCname\0refuse\0"s, &w);
    EXPECT_EQ(w.size(), 1u);
    for (int i = 0; i < 3; i++) {
        run("VCname\0refuse\0"s, &w);
        EXPECT_TRUE(w.empty());
    }
    run("VCother\0refuse\0"s, &w);
    EXPECT_EQ(w.size(), 1u);
    run("VCname\0silent\0"s, &w);
    EXPECT_EQ(w.size(), 1u);
    set_tick(1000 + 60000);
    run("VCname\0refuse\0"s, &w);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("refused, the value says so (console port, 127.0.0.1); 3 more since"),
              std::string::npos)
        << w[0];
}

// A door names itself for the records it hands on; a nested one for its own only.
TEST_F(RecordPath, DoorsNest) {
    capture();
    {
        cfg_door_scope outer("unit network", 0x0A4D0002);
        {
            cfg_door_scope inner("web", "op\x01");
            cfg_record_refuse_text("XQ", 2, "inner");
        }
        cfg_record_refuse_text("XR", 2, "outer");
    }
    cfg_record_refuse_text("XS", 2, "none");
    std::string out = captured();
    EXPECT_NE(out.find("Record \"XQ\": refused, inner (web, op.)"), std::string::npos) << out;
    EXPECT_NE(out.find("Record \"XR\": refused, outer (unit network, 10.77.0.2)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Record \"XS\": refused, none"), std::string::npos) << out;
    EXPECT_EQ(out.find("refused, none ("), std::string::npos) << out;
}

} // namespace
