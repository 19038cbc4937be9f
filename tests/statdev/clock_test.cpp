// Named clocks, the time and date records, clock.dat and the time arithmetic.
#include "statdev/clock_env.h"

namespace zeb_test {
namespace {

using Clock = ClockEnv;

std::string body(const std::string &name, const std::string &fields) {
    return name + std::string(1, '\0') + fields + std::string(2, '\0');
}

TEST_F(Clock, DefinitionIsStoredOnceDeletedByModeZero) {
    ASSERT_TRUE(cs("CLK1", "100002400000000"));
    MEMIDX index = clock_index("CLK1");
    {
        clock_pool_lock pool;
        KOQ_CLOCK *c = pool.clock(index);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mode, CLKMODE_24HR);
        EXPECT_EQ(c->fps, 25);
    }
    std::vector<StoredRecord> kept = stored();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].mtype, MSGTYPE_CS);
    EXPECT_EQ(kept[0].body, body("CLK1", "100002400000000"));

    // The same settings again: nothing to keep; a new adjustment alone: kept.
    EXPECT_TRUE(cs("CLK1", "100002400000000"));
    EXPECT_EQ(stored_count(MSGTYPE_CS), 1u);
    EXPECT_TRUE(cs("CLK1", "100002400000100"));
    EXPECT_EQ(stored_count(MSGTYPE_CS), 2u);

    char name[CLOCK_NAME_SIZE];
    EXPECT_EQ(get_clock_name(name, sizeof name, index), 4);
    EXPECT_STREQ(name, "CLK1");

    EXPECT_TRUE(cs("CLK1", "000000000000000"));
    EXPECT_FALSE(get_clock_index("CLK1", nullptr));
    size_t deletes = 0;
    for (const StoredRecord &s : stored())
        deletes += s.mtype == MSGTYPE_CS && s.action == CFGMSG_DELMSG;
    EXPECT_EQ(deletes, 1u);
    // A mode 0 for a name that is no clock does nothing.
    EXPECT_TRUE(cs("NONE", "000000000000000"));
    EXPECT_TRUE(reports().empty());
}

TEST_F(Clock, RefusedDefinitionsStoreAndMakeNothing) {
    struct Case {
        std::string body;
        const char *warning;
    };
    const Case cases[] = {
        {body(std::string(27, 'N'), "100002400000000"), "clock name longer than 26 characters"},
        {body("", "100002400000000"), "empty clock name"},
        {std::string("SHORT\0"
                     "10000240000",
                     17),
         "refused, too short"},
        {body("MODE", "700002400000000"), "bad clock mode"},
        {std::string("NOEND"), "clock name not terminated"},
    };
    for (const Case &c : cases) {
        forget_output();
        EXPECT_FALSE(run(clock_create, c.body)) << c.warning;
        std::vector<std::string> r = reports();
        ASSERT_EQ(r.size(), 1u) << c.warning;
        EXPECT_EQ(r[0].rfind("WARNING ", 0), 0u) << r[0];
        EXPECT_NE(r[0].find(c.warning), std::string::npos) << r[0];
    }
    EXPECT_EQ(stored().size(), 0u);
    EXPECT_EQ(array_used(atp_clock), 0);
}

TEST_F(Clock, SixtyFifthClockRefusedAndRoomAgainAfterADelete) {
    for (int i = 0; i < MAX_CLOCK; i++)
        ASSERT_TRUE(clock24("C" + std::to_string(i)));
    forget_output();
    EXPECT_FALSE(clock24("C64"));
    EXPECT_EQ(reports(), std::vector<std::string>{"WARNING Record: refused, too many clocks"});
    EXPECT_FALSE(get_clock_index("C64", nullptr));
    EXPECT_EQ(stored_count(MSGTYPE_CS), static_cast<size_t>(MAX_CLOCK));

    ASSERT_TRUE(cs("C17", "000000000000000"));
    EXPECT_TRUE(clock24("C64"));
    EXPECT_LT(clock_index("C64"), MAX_CLOCK);
}

TEST_F(Clock, TimeSetRecordSetsSyncFileAndClock) {
    WORD length = 0;
    std::string ts = "31015300024";
    ASSERT_TRUE(record(clock_time_set, ts, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, 11);
    EXPECT_EQ(clock_time_sync, CTS_EXT);
    EXPECT_FALSE(clock_frame_advance);
    EXPECT_TRUE(tcrCB.clockSync);
    EXPECT_EQ(clock_dat(), std::string("\x01\0\0\0\0\0\0\0\0\0\0\0", 12));
    ASSERT_EQ(clock_env_sets.size(), 1u);
    EXPECT_EQ(clock_env_sets[0].tm_hour, 10);
    EXPECT_EQ(clock_env_sets[0].tm_min, 15);
    EXPECT_EQ(clock_env_sets[0].tm_sec, 30);
    EXPECT_EQ(clock_env_sets[0].tm_mday, 17); // the date is kept
    EXPECT_EQ(clock_env_calls, (std::vector<std::string>{"clock_update", "time_report"}));
    EXPECT_EQ(stored().size(), 0u); // settings live in clock.dat, not in the record store
    EXPECT_EQ(clock_time_synched(), '3');

    struct Case {
        char mode;
        CLKTS sync;
        BOOL advance;
        char synched;
    };
    const Case cases[] = {{'0', CTS_INT, FALSE, '0'},
                          {'1', CTS_AUTO, FALSE, '1'},
                          {'4', CTS_INT, TRUE, '4'},
                          {'5', CTS_AUTO, TRUE, '5'},
                          {'7', CTS_EXT, TRUE, '7'}};
    for (const Case &c : cases) {
        // A space as the first hour digit: settings only, the clock is left alone.
        ASSERT_TRUE(record(clock_time_set, std::string(1, c.mode) + " 015300024")) << c.mode;
        EXPECT_EQ(clock_time_sync, c.sync) << c.mode;
        EXPECT_EQ(clock_frame_advance, c.advance) << c.mode;
        EXPECT_EQ(tcrCB.frameOffset, c.advance ? 1 : 0) << c.mode;
        EXPECT_EQ(clock_time_synched(), c.synched) << c.mode;
        EXPECT_EQ(clock_dat()[0], static_cast<char>(c.sync)) << c.mode;
        EXPECT_EQ(clock_dat()[8], static_cast<char>(c.advance)) << c.mode;
    }
    EXPECT_EQ(clock_env_sets.size(), 1u);
    EXPECT_TRUE(said("Clock frame advance is ON"));
}

TEST_F(Clock, ShortOrBadTimeAndDateRecordsChangeNothing) {
    ASSERT_TRUE(record(clock_time_set, "1 015300024"));
    std::string before = clock_dat();
    forget_output();
    // Through the record path, as a door runs them: each refused with one warning that names
    // the record and says why.
    const std::pair<std::string, std::string> cases[] = {
        {"TS3101530002", "too short"},                    // one short
        {"TS32515300024", "time out of range"},           // hour 25
        {"TS31015302524", "frame beyond the frame rate"}, // frame 25 at 25 fps
        {"TSG1015300024", "bad synchronisation digit"},   // not a hexadecimal digit
        {"YS220261217", "too short"},                     // one short
        {"YS2202613174", "bad date"},                     // month 13
    };
    for (const auto &[text, reason] : cases) {
        forget_output();
        EXPECT_EQ(record_path_run(text), CFG_OUTCOME::refused) << text;
        std::vector<std::string> r = reports();
        ASSERT_EQ(r.size(), 1u) << text;
        EXPECT_EQ(r[0].rfind("WARNING " + text.substr(0, 2) + " record \"", 0), 0u) << r[0];
        EXPECT_NE(r[0].find("refused, " + reason), std::string::npos) << r[0];
    }
    EXPECT_EQ(clock_time_sync, CTS_AUTO);
    EXPECT_EQ(clock_date_sync, CDS_INT);
    EXPECT_EQ(clock_dat(), before);
    EXPECT_TRUE(clock_env_sets.empty());
    EXPECT_EQ(clock_env_calls, (std::vector<std::string>{"clock_update", "time_report"}));
}

TEST_F(Clock, DateSetRecord) {
    ASSERT_TRUE(record(clock_date_set, "2202703053"));
    EXPECT_EQ(clock_date_sync, CDS_SMPTE);
    EXPECT_EQ(tcrCB.dateFormat, TCR_DATE_SMPTE);
    ASSERT_EQ(clock_env_sets.size(), 1u);
    EXPECT_EQ(clock_env_sets[0].tm_year, 2027 - 1900);
    EXPECT_EQ(clock_env_sets[0].tm_mon, 2);
    EXPECT_EQ(clock_env_sets[0].tm_mday, 5);
    EXPECT_EQ(clock_env_sets[0].tm_hour, 10); // the time of day is kept
    EXPECT_EQ(clock_dat(), std::string("\0\0\0\0\x02\0\0\0\0\0\0\0", 12));

    // An unknown sync: said, kept, and the date given is still set.
    ASSERT_TRUE(record(clock_date_set, "7202703063"));
    EXPECT_TRUE(said("Clock date set: unknown format "));
    EXPECT_EQ(clock_date_sync, CDS_SMPTE);
    EXPECT_EQ(clock_env_sets.size(), 2u);
    // A space as the first year digit: no date.
    ASSERT_TRUE(record(clock_date_set, "1 00000000"));
    EXPECT_EQ(clock_date_sync, CDS_LEITCH);
    EXPECT_EQ(clock_env_sets.size(), 2u);
}

TEST_F(Clock, StartUpTakesTheSettingsOfClockDat) {
    std::ofstream(clock_dat_path(), std::ios::binary)
        << std::string("\x02\0\0\0\x02\0\0\0\x01\0\0\0", 12);
    ASSERT_TRUE(clock_init());
    EXPECT_EQ(clock_time_sync, CTS_AUTO);
    EXPECT_EQ(clock_date_sync, CDS_SMPTE);
    EXPECT_TRUE(clock_frame_advance);
    EXPECT_EQ(tcrCB.dateFormat, TCR_DATE_SMPTE);
    EXPECT_EQ(tcrCB.frameOffset, 1);
    EXPECT_TRUE(said("Clock frame advance is ON"));
    EXPECT_TRUE(said("Configured to follow SMPTE date clock"));
    EXPECT_TRUE(said("Configured to autodetect external time clock"));

    // A torn file: defaults, with a warning.
    std::ofstream(clock_dat_path(), std::ios::binary) << std::string("\x01\0\0", 3);
    forget_output();
    ASSERT_TRUE(clock_init());
    EXPECT_EQ(clock_time_sync, CTS_INT);
    EXPECT_FALSE(clock_frame_advance);
    ASSERT_EQ(reports().size(), 1u);
}

TEST_F(Clock, ReportRequests) {
    WORD length = 7;
    EXPECT_TRUE(record(clock_time_request, "", MSRC_CONSOLE, &length));
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(record(clock_date_request, ""));
    EXPECT_EQ(clock_env_calls,
              (std::vector<std::string>{"ext_time", "time_report", "ext_date", "date_report"}));
}

TEST_F(Clock, TimeArithmeticWraps) {
    RTIME t = {0, 0, 0, 0};
    const RTIME one_frame = {0, 0, 0, 1};
    time_sub(&t, &one_frame, 25);
    EXPECT_EQ((std::vector<WORD>{t.wHour, t.wMinute, t.wSecond, t.wFraction}),
              (std::vector<WORD>{23, 59, 59, 24}));
    time_add(&t, &one_frame, 25);
    EXPECT_EQ((std::vector<WORD>{t.wHour, t.wMinute, t.wSecond, t.wFraction}),
              (std::vector<WORD>{0, 0, 0, 0}));
    RTIME u = {10, 15, 30, 20};
    const RTIME big = {25, 50, 40, 10};
    time_add(&u, &big, 25);
    EXPECT_EQ((std::vector<WORD>{u.wHour, u.wMinute, u.wSecond, u.wFraction}),
              (std::vector<WORD>{12, 6, 11, 5}));
    time_sub(&u, &big, 25);
    EXPECT_EQ((std::vector<WORD>{u.wHour, u.wMinute, u.wSecond, u.wFraction}),
              (std::vector<WORD>{10, 15, 30, 20}));
}

TEST_F(Clock, TimeCodeTypeGivesFrameRateWithoutStopping) {
    const std::pair<WORD, WORD> cases[] = {{TCR_TC_TYPE_NONE, 30},
                                           {TCR_TC_TYPE_SMPTE, 30},
                                           {TCR_TC_TYPE_EBU, 25},
                                           {TCR_TC_TYPE_ERROR, 30},
                                           {TCR_TC_TYPE_SMPTEDF, 30}};
    for (const auto &[type, fps] : cases) {
        tcrCB.type = static_cast<TCR_TC_TYPE>(type);
        EXPECT_EQ(clock_reference_fps(), fps) << type;
    }
    EXPECT_TRUE(said("Timecode: none or of unknown type"));
    EXPECT_FALSE(said("Timecode type is EBU")); // printed once only
    EXPECT_TRUE(reports().empty());

    // The clocks hold only while always following a time code that is missing.
    ASSERT_TRUE(record(clock_time_set, "3 015300024"));
    EXPECT_TRUE(clock_on_hold());
    tcrCB.tcStatus = TCR_TC_PRESENT;
    EXPECT_FALSE(clock_on_hold());
}

} // namespace
} // namespace zeb_test
