// Display names of inputs and outputs: the "SN" and "DN" records (walked within their length,
// names kept whole, stored only on a change), the name priorities that decide which record may
// set a name, drivers' names and labels under the input's priority, the clearing record, the
// events that reach drivers and panels, and the style characters.
#include "router/names.h"

#include "cfg/cfgfile.h"
#include "router/forms.h"
#include "router/router_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Names : public RouterEnv {
protected:
    static bool has(const std::vector<WORD> &codes, WORD code) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
};

constexpr DWORD BOTH_CFGD = IO_FLAG_SNAME_CFGD | IO_FLAG_LNAME_CFGD;

TEST_F(Names, RecordSetsNamesStylesAndPriorityAndIsStoredOnlyWhenItChanges) {
    MEMIDX r = router("R1");
    attach_driver(r);
    const std::string body = "R1\0I1[2]\0"
                             "10"
                             "3"
                             "A"
                             "Short\0Long\0"s;
    WORD length = 0;
    EXPECT_TRUE(record(router_input_name, body, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, body.size());
    MEMIDX i = get_router_input_index(r, "I1[2]", NT_SECONDARY);
    ASSERT_NE(i, NULL_MEMIDX);
    ROUTER_INPUT x = in(i);
    EXPECT_EQ(x.priority, 0x10);
    EXPECT_EQ(x.styleA, DS_LONG);
    EXPECT_EQ(x.styleB, DS_STYLEA);
    EXPECT_STREQ(x.short_name, "Short");
    EXPECT_STREQ(x.long_name, "Long");
    EXPECT_EQ(x.flags & (BOTH_CFGD | IO_FLAG_SNAME_RTR | IO_FLAG_LNAME_RTR), BOTH_CFGD);
    ASSERT_EQ(stored_count(MSGTYPE_SN), 1u);
    EXPECT_EQ(stored().back().body, body);
    // The driver heard of the new origin, the update and the overridden names; the tally
    // engine of the changed input.
    std::vector<WORD> codes = events_of(i);
    EXPECT_TRUE(has(codes, OUTEVT_INAME));
    EXPECT_TRUE(has(codes, OUTEVT_IUPDATE));
    EXPECT_TRUE(has(codes, OUTEVT_IOVRCHG));
    EXPECT_EQ(calls("change_list " + std::to_string(i) + " 1").size(), 1u);

    // The same record again changes nothing and is not stored, yet is taken: it is what the
    // store holds.
    router_events.clear();
    EXPECT_TRUE(run(router_input_name, body));
    EXPECT_EQ(stored_count(MSGTYPE_SN), 1u);
    EXPECT_EQ(events_of(i), std::vector<WORD>{OUTEVT_IUPDATE});
}

TEST_F(Names, RecordVariants) {
    struct Row {
        const char *what;
        std::string body;
        const char *input;
        const char *short_name, *long_name;
        DWORD cfgd;
        STYLE a, b;
        WORD priority, short_priority, long_priority;
    };
    const Row rows[] = {
        {"both names repeat the name: configured and empty",
         "R1\0I1\0"
         "10"
         "12"
         "I1\0I1\0"s,
         "I1", "", "", BOTH_CFGD, DS_SECONDARY, DS_SHORT, 0x10, 0, 0},
        {"the only name repeats the name: no names",
         "R1\0I2[3]\0"
         "10"
         "34"
         "I2\0\0"s,
         "I2[3]", "", "", 0, DS_LONG, DS_STYLEA, 0x10, 0, 0},
        {"unknown style codes give long and style A",
         "R1\0I3\0"
         "20"
         "Z9"
         "S\0L\0"s,
         "I3", "S", "L", BOTH_CFGD, DS_LONG, DS_STYLEA, 0x20, 0, 0},
        {"style codes ignore case",
         "R1\0I4\0"
         "20"
         "cB"
         "S\0L\0"s,
         "I4", "S", "L", BOTH_CFGD, DS_TLYAREA1, DS_STYLEB, 0x20, 0, 0},
        {"name priorities stored, FF as 0",
         "R1\0I5\0"
         "20"
         "34"
         "S\0L\0"
         "07"
         "FF"s,
         "I5", "S", "L", BOTH_CFGD, DS_LONG, DS_STYLEA, 0x20, 7, 0},
        {"lower-case hexadecimal priorities",
         "R1\0I6\0"
         "ff"
         "34"
         "S\0\0"
         "0a"s,
         "I6", "S", "", IO_FLAG_SNAME_CFGD, DS_LONG, DS_STYLEA, 0xFF, 0x0A, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(run(router_input_name, row.body));
        MEMIDX i = get_router_input_index(router("R1"), row.input, NT_SECONDARY);
        ASSERT_NE(i, NULL_MEMIDX);
        ROUTER_INPUT x = in(i);
        EXPECT_STREQ(x.short_name, row.short_name);
        EXPECT_STREQ(x.long_name, row.long_name);
        EXPECT_EQ(x.flags & BOTH_CFGD, row.cfgd);
        EXPECT_EQ(x.styleA, row.a);
        EXPECT_EQ(x.styleB, row.b);
        EXPECT_EQ(x.priority, row.priority);
        EXPECT_EQ(x.name_priority[0], row.short_priority);
        EXPECT_EQ(x.name_priority[1], row.long_priority);
    }
}

TEST_F(Names, RecordWithoutNamesAtPriorityZeroDeletesTheNames) {
    MEMIDX r = router("R1");
    attach_driver(r);
    EXPECT_TRUE(run(router_input_name, "R1\0I1\0"
                                       "10"
                                       "12"
                                       "Short\0Long\0"s));
    MEMIDX i = get_router_input_index(r, "I1", NT_SECONDARY);
    router_events.clear();
    router_calls.clear();
    BOOL change = FALSE, del = FALSE;
    EXPECT_TRUE(
        _router_input_name("R1", "I1", "00", "1", "2", "", "", nullptr, nullptr, &change, &del));
    EXPECT_TRUE(change);
    EXPECT_TRUE(del);
    ROUTER_INPUT x = in(i);
    EXPECT_EQ(x.styleA, DS_LONG);
    EXPECT_EQ(x.styleB, DS_STYLEA);
    EXPECT_EQ(x.priority, 0);
    EXPECT_STREQ(x.short_name, "");
    EXPECT_STREQ(x.long_name, "");
    EXPECT_EQ(x.flags & BOTH_CFGD, 0u);
    std::vector<WORD> codes = events_of(i);
    EXPECT_TRUE(has(codes, OUTEVT_IDELETE));
    // Styles that went back to their defaults are style changes: displays follow them.
    EXPECT_TRUE(has(codes, INPEVT_STLYACHG));
    EXPECT_TRUE(has(codes, INPEVT_STLYBCHG));
    EXPECT_EQ(calls("change_list " + std::to_string(i) + " 1").size(), 1u);

    // Without names an unknown input is only looked for: nothing is made, nothing refused.
    EXPECT_TRUE(run(router_input_name, "R1\0NEW\0"
                                       "00"
                                       "34"
                                       "\0\0"s));
    EXPECT_EQ(get_router_input_index(r, "NEW", NT_SECONDARY), NULL_MEMIDX);
}

TEST_F(Names, NamePrioritiesDecideWhichNamesARecordMaySet) {
    MEMIDX r = router("R1");
    MEMIDX i = input(r, "I1");
    struct Row {
        const char *incoming;
        WORD stored;
        bool accepted;
    } rows[] = {
        {"00", 0, true},    {"FF", 5, true},     {"05", 0xFF, true}, {"05", 0, true},
        {"00", 5, false},   {"03", 5, true},     {"07", 5, false},   {"05", 5, true},
        {nullptr, 0, true}, {nullptr, 5, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.incoming ? row.incoming : "null") + " over " +
                     std::to_string(row.stored));
        {
            router_lock lock;
            router_input_record(i)->name_priority[0] = row.stored;
            router_input_record(i)->name_priority[1] = 3; // the long name: 07 never, 02 always
        }
        EXPECT_EQ(router_input_name_accept(r, i, row.incoming, "07"), row.accepted ? 0x1 : 0);
        EXPECT_EQ(router_input_name_accept(r, i, row.incoming, "02"), row.accepted ? 0x3 : 0x2);
    }
}

TEST_F(Names, AWeakerNamePriorityLeavesTheNameButSetsStylesAndPriority) {
    MEMIDX r = router("R1");
    EXPECT_TRUE(run(router_input_name, "R1\0I1\0"
                                       "10"
                                       "34"
                                       "Strong\0\0"
                                       "03"s));
    EXPECT_TRUE(run(router_input_name, "R1\0I1\0"
                                       "20"
                                       "12"
                                       "Weak\0\0"
                                       "05"s));
    ROUTER_INPUT x = in(get_router_input_index(r, "I1", NT_SECONDARY));
    EXPECT_STREQ(x.short_name, "Strong");
    EXPECT_EQ(x.name_priority[0], 3);
    EXPECT_EQ(x.priority, 0x20);
    EXPECT_EQ(x.styleA, DS_SECONDARY);
    EXPECT_EQ(x.styleB, DS_SHORT);
    // FF sets it whatever is stored, and leaves no name priority behind.
    EXPECT_TRUE(run(router_input_name, "R1\0I1\0"
                                       "20"
                                       "12"
                                       "Any\0\0"
                                       "FF"s));
    x = in(get_router_input_index(r, "I1", NT_SECONDARY));
    EXPECT_STREQ(x.short_name, "Any");
    EXPECT_EQ(x.name_priority[0], 0);
}

TEST_F(Names, DriverNamesObeyThePriorityAndNeverOverrideARecord) {
    MEMIDX r = router("R1");
    attach_driver(r);
    MEMIDX i = input(r, "I1");
    {
        router_lock lock;
        router_input_record(i)->priority = 3;
    }
    router_calls.clear();
    EXPECT_FALSE(set_router_input_name_conditionally2(i, "Five", nullptr, 5));
    EXPECT_STREQ(in(i).short_name, "");
    EXPECT_TRUE(set_router_input_name_conditionally2(i, "Three", "LongThree", 3));
    EXPECT_STREQ(in(i).short_name, "Three");
    EXPECT_STREQ(in(i).long_name, "LongThree");
    EXPECT_EQ(in(i).flags & (IO_FLAG_SNAME_RTR | IO_FLAG_LNAME_RTR),
              IO_FLAG_SNAME_RTR | IO_FLAG_LNAME_RTR);
    EXPECT_FALSE(set_router_input_name_conditionally(i, "Zero", nullptr));
    EXPECT_STREQ(in(i).short_name, "Three");
    // The change reached the driver, the panels and the tally change list once; the same
    // name again is no change and tells no one.
    EXPECT_FALSE(set_router_input_name_conditionally2(i, "Three", nullptr, 3));
    EXPECT_EQ(calls("event 2 " + std::to_string(r) + " " + std::to_string(i) + " 28").size(), 1u);
    EXPECT_EQ(calls("qem_rd_update " + std::to_string(r) + " 28").size(), 1u);
    EXPECT_EQ(calls("change_list " + std::to_string(i) + " 1").size(), 1u);

    // A record's short name holds against any driver priority; the driver's long name stays
    // when the record gives none.
    EXPECT_TRUE(run(router_input_name, "R1\0I1\0"
                                       "00"
                                       "34"
                                       "Cfg\0\0"s));
    EXPECT_STREQ(in(i).short_name, "Cfg");
    EXPECT_STREQ(in(i).long_name, "LongThree");
    EXPECT_TRUE(in(i).flags & IO_FLAG_LNAME_RTR);
    EXPECT_FALSE(set_router_input_name_conditionally2(i, "Drv", nullptr, 1));
    EXPECT_STREQ(in(i).short_name, "Cfg");
    // An empty name clears the driver's own name, unless clearing is not allowed.
    EXPECT_FALSE(set_router_input_name_conditionally3(i, nullptr, "", 0, FALSE));
    EXPECT_STREQ(in(i).long_name, "LongThree");
    EXPECT_TRUE(set_router_input_name_conditionally3(i, nullptr, "", 0, TRUE));
    EXPECT_STREQ(in(i).long_name, "");
    EXPECT_FALSE(in(i).flags & IO_FLAG_LNAME_RTR);
}

TEST_F(Names, LabelsFillClearOrLeaveDriverNames) {
    MEMIDX r = router("R1");
    MEMIDX i = input(r, "I1");
    MEMIDX o = output(r, "O1");
    {
        router_lock lock;
        router_input_record(i)->priority = 3; // labels do not look at it
    }
    EXPECT_TRUE(set_router_input_label_conditionally(i, "Cam 1", 5, "Camera one", 10));
    EXPECT_STREQ(in(i).short_name, "Cam 1");
    EXPECT_STREQ(in(i).long_name, "Camera one");
    EXPECT_EQ(in(i).priority, 3);
    // Length 0 clears whatever the text; a null label leaves its name.
    EXPECT_TRUE(set_router_input_label_conditionally(i, "ignored", 0, nullptr, 0));
    EXPECT_STREQ(in(i).short_name, "");
    EXPECT_FALSE(in(i).flags & IO_FLAG_SNAME_RTR);
    EXPECT_STREQ(in(i).long_name, "Camera one");
    // A label longer than a name keeps its first 80 characters, and is no change next time.
    std::string long_label(100, 'x');
    EXPECT_TRUE(set_router_output_label_conditionally(o, long_label.c_str(), 100, nullptr, 0));
    EXPECT_FALSE(set_router_output_label_conditionally(o, long_label.c_str(), 100, nullptr, 0));
    router_lock lock;
    EXPECT_EQ(std::string(router_output_record(o)->short_name), std::string(80, 'x'));
}

TEST_F(Names, ClearingRecordSparesNamesOfANamePriority) {
    char buffer[300] = {};
    router_input_name_remove("R1\0I1\0", buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, 13), "R1\0I1\0"
                                       "0000\0\0\0"s);

    MEMIDX r = router("R1");
    EXPECT_TRUE(run(router_input_name, "R1\0I1\0"
                                       "10"
                                       "12"
                                       "Kept\0Cleared\0"
                                       "05"
                                       "00"s));
    size_t before = stored().size();
    router_input_name_remove("R1\0I1\0", nullptr, 0);
    ROUTER_INPUT x = in(get_router_input_index(r, "I1", NT_SECONDARY));
    EXPECT_STREQ(x.short_name, "Kept");
    EXPECT_STREQ(x.long_name, "");
    EXPECT_EQ(x.styleA, DS_LONG);
    EXPECT_EQ(x.styleB, DS_STYLEA);
    EXPECT_EQ(x.priority, 0);
    EXPECT_EQ(stored().size(), before); // executed, not kept

    // A key whose router name is too long builds nothing.
    char other[300] = {};
    router_input_name_remove("ABCDEFGHIJKLMNOPQRSTU\0I1\0", other, sizeof other);
    EXPECT_EQ(other[0], 0);
    EXPECT_TRUE(said("WARNING"));
}

TEST_F(Names, OutputRecordSubscribesAndAsksTheGlobalNetworkOnce) {
    EXPECT_TRUE(run(router_output_name, "R9\0O1\0"
                                        "10"
                                        "34"
                                        "Out\0\0"s));
    MEMIDX r = router("R9");
    MEMIDX o = get_router_output_index(r, "O1", NT_SECONDARY);
    ASSERT_NE(o, NULL_MEMIDX);
    EXPECT_TRUE(router_output_status_required(o));
    EXPECT_EQ(calls("gblnet_event 7").size(), 1u);
    EXPECT_TRUE(run(router_output_name, "R9\0O1\0"
                                        "10"
                                        "34"
                                        "Out2\0\0"s));
    EXPECT_EQ(calls("gblnet_event 7").size(), 1u);
    EXPECT_EQ(stored_count(MSGTYPE_DN), 2u);
    EXPECT_EQ(calls("change_list " + std::to_string(o) + " 2").size(), 2u);
}

TEST_F(Names, BodiesThatEndEarlyOrCarryLongNamesAreRefusedWhole) {
    const std::string base = "R1\0I1\0"
                             "10"
                             "34"
                             "S\0L\0"s;
    const std::string full = base + "0505";
    for (size_t n = 0; n < full.size(); n++) {
        if (n == base.size() || n == base.size() + 2)
            continue; // the name priorities are optional, each whole or not at all
        SCOPED_TRACE(n);
        refusal_fold_pass();
        EXPECT_FALSE(run(router_input_name, full.substr(0, n)));
        EXPECT_TRUE(said("SN message ends early"));
    }
    MEMIDX r = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index("R1", &r));

    const std::string name21(21, 'R'), name81(81, 'n');
    const std::string too_long[] = {
        name21 + "\0I1\0"
                 "10"
                 "34"
                 "S\0L\0"s,
        "R1\0"s + name81 +
            "\0"
            "10"
            "34"
            "S\0L\0"s,
        "R1\0I1\0"
        "10"
        "34"s +
            name81 + "\0L\0"s,
        "R1\0I1\0"
        "10"
        "34"
        "S\0"s +
            name81 + "\0"s,
    };
    for (const std::string &body : too_long) {
        refusal_fold_pass();
        EXPECT_FALSE(run(router_output_name, body));
        EXPECT_TRUE(said("DN message string too long"));
    }
    EXPECT_FALSE(find_router_index(name21.c_str(), &r));
    EXPECT_FALSE(find_router_index("R1", &r));
    EXPECT_TRUE(stored().empty());
    // Applied directly, a long router name is refused too, and a 20-character one kept whole.
    EXPECT_FALSE(_router_input_name(name21.c_str(), "I1", "10", "3", "4", "S", "", nullptr, nullptr,
                                    nullptr, nullptr));
    EXPECT_FALSE(find_router_index(name21.c_str(), &r));
    const std::string name20(20, 'R');
    EXPECT_TRUE(_router_input_name(name20.c_str(), "I1", "10", "3", "4", "S", "", nullptr, nullptr,
                                   nullptr, nullptr));
    EXPECT_TRUE(find_router_index(name20.c_str(), &r));
}

// A priority is two hexadecimal digits, the record's and each name priority alike; a router or
// identity name holding a control byte finds nothing. Either refuses the record whole.
TEST_F(Names, PrioritiesOtherThanTwoHexDigitsAndControlBytesInNamesAreRefused) {
    struct Case {
        std::string body;
        const char *said;
    } cases[] = {
        {"R1\0I1\0"
         "1G"
         "34"
         "S\0L\0"s,
         "SN message priority not two hex digits"},
        {"R1\0I1\0"
         " 5"
         "34"
         "S\0L\0"s,
         "SN message priority not two hex digits"},
        {"R1\0I1\0"
         "5\0"
         "34"
         "S\0L\0"s,
         "SN message priority not two hex digits"},
        {"R1\0I1\0"
         "10"
         "34"
         "S\0L\0"
         "0x"
         "05"s,
         "SN message priority not two hex digits"},
        {"R1\0I1\0"
         "10"
         "34"
         "S\0L\0"
         "05"
         "-1"s,
         "SN message priority not two hex digits"},
        {"R\x02\0I1\0"
         "10"
         "34"
         "S\0L\0"s,
         "SN message name holds a control byte"},
        {"R1\0I\r1\0"
         "10"
         "34"
         "S\0L\0"s,
         "SN message name holds a control byte"},
    };
    for (const Case &c : cases) {
        refusal_fold_pass();
        EXPECT_FALSE(run(router_input_name, c.body)) << c.body;
        EXPECT_TRUE(said(c.said)) << c.body;
    }
    forget_output();
    EXPECT_FALSE(run(router_output_name, "R1\0O1\0"
                                         "g0"
                                         "34"
                                         "S\0L\0"s));
    EXPECT_TRUE(said("DN message priority not two hex digits"));
    MEMIDX r = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index("R1", &r));
    EXPECT_FALSE(find_router_index("R\x02", &r));
    EXPECT_TRUE(stored().empty());

    // Both cases of the hexadecimal digits are priorities.
    EXPECT_TRUE(run(router_input_name, "R1\0I1\0"
                                       "aB"
                                       "34"
                                       "S\0L\0"
                                       "0a"
                                       "0F"s));
    MEMIDX in = get_router_input_index(router("R1"), "I1", NT_SECONDARY);
    router_lock lock;
    const ROUTER_INPUT *rec = router_input_record(in);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->priority, 0xAB);
    EXPECT_EQ(rec->name_priority[0], 0x0A);
    EXPECT_EQ(rec->name_priority[1], 0x0F);
}

// The record store hands a stored record back in its whole slot, zero-filled behind the bytes
// it was stored with: the fill is no name priority, and the record applies and keeps the same
// length as when it was accepted.
TEST_F(Names, ARecordInItsZeroFilledSlotLoadsAsItWasAccepted) {
    const WORD slot =
        static_cast<WORD>(cfg_message_type[MSGTYPE_SN].message_length[SNDN_FILE_VERSION]);
    struct Row {
        const char *what;
        std::string body;
        const char *input, *short_name;
        WORD short_priority, long_priority;
    } rows[] = {
        {"no name priorities",
         "R1\0I1\0"
         "10"
         "3A"
         "CAM5\0\0"s,
         "I1", "CAM5", 0, 0},
        {"the short-name priority only",
         "R1\0I2\0"
         "10"
         "3A"
         "CAM6\0Long\0"
         "05"s,
         "I2", "CAM6", 5, 0},
        {"both name priorities",
         "R1\0I3\0"
         "10"
         "3A"
         "CAM7\0\0"
         "05"
         "06"s,
         "I3", "CAM7", 5, 6},
    };
    MEMIDX r = router("R1");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        forget_output();
        ASSERT_LT(row.body.size(), slot);
        std::string filled = row.body + std::string(slot - row.body.size(), '\0');
        WORD length = 0;
        EXPECT_TRUE(record(router_input_name, filled, MSRC_FILE, &length));
        EXPECT_FALSE(said("priority not two hex digits"));
        EXPECT_EQ(length, row.body.size());
        MEMIDX i = get_router_input_index(r, row.input, NT_SECONDARY);
        ASSERT_NE(i, NULL_MEMIDX);
        ROUTER_INPUT x = in(i);
        EXPECT_STREQ(x.short_name, row.short_name);
        EXPECT_EQ(x.priority, 0x10);
        EXPECT_EQ(x.name_priority[0], row.short_priority);
        EXPECT_EQ(x.name_priority[1], row.long_priority);
    }
    // An output's record in its slot likewise.
    forget_output();
    const std::string body = "R1\0O1\0"
                             "10"
                             "3A"
                             "MON1\0\0"s;
    WORD length = 0;
    EXPECT_TRUE(record(router_output_name, body + std::string(slot - body.size(), '\0'), MSRC_FILE,
                       &length));
    EXPECT_FALSE(said("priority not two hex digits"));
    EXPECT_EQ(length, body.size());
    MEMIDX o = get_router_output_index(r, "O1", NT_SECONDARY);
    ASSERT_NE(o, NULL_MEMIDX);
    router_lock lock;
    const ROUTER_OUTPUT *rec = router_output_record(o);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->short_name, "MON1");
}

TEST_F(Names, WithMessageProcessOffRecordsChangeNothing) {
    debug_flag[1] = FALSE;
    EXPECT_TRUE(run(router_input_name, "R1\0I1\0"
                                       "10"
                                       "34"
                                       "S\0L\0"s));
    MEMIDX r = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index("R1", &r));
    EXPECT_TRUE(stored().empty());
}

TEST_F(Names, NameDumpAndConfiguredMark) {
    MEMIDX r = router("R1");
    MEMIDX i = input(r, "I1");
    char text[8];
    EXPECT_STREQ(router_input_name_dump(text, sizeof text, r, i), "R1::I1");
    EXPECT_STREQ(router_input_name_dump(text, 5, r, i), "R1::");
    EXPECT_FALSE(router_input_name_configured(r, i));
    set_router_input_name_conditionally(i, "S", nullptr);
    EXPECT_TRUE(router_input_name_configured(r, i));
}

TEST_F(Names, StyleCharacters) {
    EXPECT_EQ(get_router_input_style("c"), DS_TLYAREA1);
    EXPECT_EQ(get_router_input_style("C"), DS_TLYAREA1);
    EXPECT_EQ(get_router_output_style("j"), DS_TLYAREA8);
    EXPECT_EQ(get_router_input_style("4"), 0xFFFFu);
    EXPECT_EQ(get_router_input_style(""), 0xFFFFu);
    EXPECT_STREQ(get_router_input_style_code(13), "J");
    EXPECT_STREQ(get_router_output_style_code(DS_STYLEA), "A");
    EXPECT_STREQ(get_router_input_style_code(DS_TLYAREA1), "C");
    EXPECT_STREQ(get_router_input_style_code(99), "0");
}

} // namespace
