// Redirected names and local names: "PRI"/"PRO" redirections that follow their target, the
// re-entry mark, "LSN"/"LDN" local names per tally area with their limits, and the local-name
// store under them.
#include "cfg/cfgfile.h"
#include "memory/tally_pools.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/routerio.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class LocalNames : public RouterEnv {
protected:
    std::string local(WORD kind, WORD area, MEMIDX index) {
        char text[LOCALNAME_LENGTH];
        WORD n = rlocal_get(kind, area, index, text, sizeof text);
        EXPECT_EQ(n, strlen(text));
        return text;
    }
    // "PRI" with options, I1 of R1, the two redirections, their styles and the re-entry digit.
    static std::string pri(char options, const std::string &short_redirect,
                           const std::string &long_redirect, const char *styles,
                           char reentry = '0') {
        return std::string(1, options) + " R1\0I1\0"s + short_redirect + '\0' + long_redirect +
               '\0' + styles + reentry;
    }
};

TEST_F(LocalNames, ShortNameFollowsItsRedirection) {
    MEMIDX r1 = router("R1");
    MEMIDX i1 = input(r1, "I1");
    MEMIDX x = input(router("R2"), "X");
    {
        router_lock lock;
        strcpy(router_input_record(i1)->long_name, "Own long");
    }
    WORD length = 0;
    const std::string body = pri('1', "R2::X", "", "10");
    EXPECT_TRUE(record(router_input_name_migrate, body, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, body.size());
    // X has no short name yet: its name stands in.
    ROUTER_INPUT rec = in(i1);
    EXPECT_STREQ(rec.short_name, "X");
    EXPECT_STREQ(rec.long_name, "Own long");
    EXPECT_EQ(rec.flags & (IO_FLAG_SNAME_REDIRECT | IO_FLAG_LNAME_REDIRECT),
              IO_FLAG_SNAME_REDIRECT);
    EXPECT_EQ(rec.redirect_style[0], 1);
    EXPECT_EQ(stored_count(MSGTYPE_PRI), 1u);
    EXPECT_EQ(stored().back().body, body);

    // Once X has a short name, the next resolution copies it and tells the tally engine.
    set_router_input_name_conditionally(x, "Camera X", nullptr);
    router_calls.clear();
    router_input_name_redirect(r1, i1);
    EXPECT_STREQ(in(i1).short_name, "Camera X");
    EXPECT_EQ(calls("change_list " + std::to_string(i1) + " 1").size(), 1u);
    router_input_name_redirect(r1, i1);
    EXPECT_EQ(calls("change_list " + std::to_string(i1) + " 1").size(), 1u);

    // The same redirection is not stored again; another target is.
    EXPECT_TRUE(run(router_input_name_migrate, body));
    EXPECT_EQ(stored_count(MSGTYPE_PRI), 1u);
    input(router("R2"), "Y");
    EXPECT_TRUE(run(router_input_name_migrate, pri('1', "R2::Y", "", "10")));
    EXPECT_EQ(stored_count(MSGTYPE_PRI), 2u);
    EXPECT_STREQ(in(i1).short_name, "Y");

    // Styles 0 and 0 clear both redirections.
    EXPECT_TRUE(run(router_input_name_migrate, pri('1', "R2::X", "R2::X", "00")));
    rec = in(i1);
    EXPECT_EQ(rec.flags & (IO_FLAG_SNAME_REDIRECT | IO_FLAG_LNAME_REDIRECT), 0u);
    EXPECT_EQ(rec.redirect_style[0], 0);
    EXPECT_EQ(stored_count(MSGTYPE_PRI), 3u);
}

TEST_F(LocalNames, BadStyleLeavesTheRedirectionInPlace) {
    MEMIDX i1 = input(router("R1"), "I1");
    input(router("R2"), "X");
    EXPECT_TRUE(run(router_input_name_migrate, pri('1', "R2::X", "", "10")));
    const size_t stored_before = stored_count(MSGTYPE_PRI);
    EXPECT_FALSE(run(router_input_name_migrate, pri('1', "R2::X", "", "15")));
    EXPECT_TRUE(said("refused, PRIO redirection style not 0 to 4"));
    ROUTER_INPUT rec = in(i1);
    EXPECT_EQ(rec.flags & IO_FLAG_SNAME_REDIRECT, IO_FLAG_SNAME_REDIRECT);
    EXPECT_STREQ(rec.short_redirect, "R2::X");
    EXPECT_EQ(rec.redirect_style[0], 1);
    EXPECT_EQ(stored_count(MSGTYPE_PRI), stored_before);
}

TEST_F(LocalNames, LongNameFollowsLongThenShortThenName) {
    MEMIDX r1 = router("R1");
    MEMIDX i1 = input(r1, "I1");
    MEMIDX x = input(router("R2"), "X");
    EXPECT_TRUE(run(router_input_name_migrate, pri('1', "", "R2::X", "02")));
    EXPECT_STREQ(in(i1).long_name, "X");
    set_router_input_name_conditionally(x, "Short X", nullptr);
    router_input_name_redirect(r1, i1);
    EXPECT_STREQ(in(i1).long_name, "Short X");
    set_router_input_name_conditionally(x, nullptr, "Long X");
    router_input_name_redirect(r1, i1);
    EXPECT_STREQ(in(i1).long_name, "Long X");
    EXPECT_STREQ(in(i1).short_name, "");
}

TEST_F(LocalNames, RedirectionsThatCannotBeSetOrResolved) {
    MEMIDX r1 = router("R1");
    MEMIDX i1 = input(r1, "I1");
    input(router("R2"), "X");
    // A style beyond 4 is refused and redirects nothing.
    EXPECT_FALSE(run(router_input_name_migrate, pri('1', "R2::X", "", "50")));
    EXPECT_TRUE(said("refused, PRIO redirection style not 0 to 4"));
    EXPECT_EQ(in(i1).flags & IO_FLAG_SNAME_REDIRECT, 0u);
    EXPECT_STREQ(in(i1).short_name, "");
    // A target router that does not exist is made, empty; the name stays as it was.
    EXPECT_TRUE(run(router_input_name_migrate, pri('1', "R7::Y", "", "10")));
    MEMIDX r7 = NULL_MEMIDX;
    EXPECT_TRUE(find_router_index("R7", &r7));
    EXPECT_EQ(get_router_input_index(r7, "Y", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_STREQ(in(i1).short_name, "");
    // A text without "::" redirects nothing.
    EXPECT_TRUE(run(router_input_name_migrate, pri('1', "R2-X", "", "10")));
    EXPECT_EQ(in(i1).flags & IO_FLAG_SNAME_REDIRECT, 0u);
    // A target's router name longer than a router name is refused whole, never cut.
    forget_output();
    const std::string long_target = std::string(21, 'T') + "::X";
    EXPECT_FALSE(run(router_input_name_migrate, pri('1', long_target, "", "10")));
    EXPECT_TRUE(said("PRIO redirection router name too long"));
    MEMIDX cut = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index(std::string(20, 'T').c_str(), &cut));
}

TEST_F(LocalNames, ReentryMarkOnInputsOnly) {
    MEMIDX r1 = router("R1");
    MEMIDX i1 = input(r1, "I1");
    MEMIDX o1 = output(r1, "I1");
    EXPECT_TRUE(run(router_input_name_migrate, pri('2', "", "", "00", '1')));
    EXPECT_TRUE(in(i1).flags & RI_FLAG_REENTRY);
    EXPECT_EQ(stored_count(MSGTYPE_PRI), 1u);
    DWORD before;
    {
        router_lock lock;
        before = router_output_record(o1)->flags;
    }
    EXPECT_TRUE(run(router_output_name_migrate, pri('2', "", "", "00", '1')));
    {
        router_lock lock;
        EXPECT_EQ(router_output_record(o1)->flags, before);
    }
    EXPECT_EQ(stored_count(MSGTYPE_PRO), 0u);
    EXPECT_TRUE(run(router_input_name_migrate, pri('2', "", "", "00", '0')));
    EXPECT_FALSE(in(i1).flags & RI_FLAG_REENTRY);
}

TEST_F(LocalNames, MigrateBodiesThatEndEarlyAreRefused) {
    const std::string body = pri('3', "R2::X", "R2::X", "11", '1');
    for (size_t n = 0; n < body.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(run(router_input_name_migrate, body.substr(0, n)));
    }
    EXPECT_TRUE(said("PRIO message ends early"));
    EXPECT_FALSE(run(router_input_name_migrate, "1 "s + std::string(21, 'R') +
                                                    "\0I1\0\0\0"
                                                    "000"s));
    EXPECT_TRUE(said("PRIO message string too long"));
    MEMIDX r = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index("R1", &r));
    EXPECT_TRUE(stored().empty());
}

TEST_F(LocalNames, LocalNameOfATallyArea) {
    MEMIDX r1 = router("R1");
    attach_driver(r1);
    MEMIDX i1 = input(r1, "I1");
    router_calls.clear();
    WORD length = 0;
    const std::string body = "R1\0I1\0"
                             "02"
                             "Studio\0"s;
    EXPECT_TRUE(record(router_input_local_name, body, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, body.size());
    EXPECT_EQ(local(0, 1, i1), "Studio");
    EXPECT_EQ(local(0, 0, i1), "");
    EXPECT_TRUE(in(i1).flags & IO_FLAG_LOCALNAME_CFGD);
    EXPECT_EQ(stored_count(MSGTYPE_LSN), 1u);
    std::vector<WORD> codes = events_of(i1);
    for (WORD code : {OUTEVT_IUPDATE, OUTEVT_INAME, OUTEVT_IOVRCHG, INAME_REFRESH})
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
    EXPECT_EQ(calls("change_list " + std::to_string(i1) + " 1").size(), 1u);
    // A short buffer gets the beginning.
    char text[4];
    EXPECT_EQ(rlocal_get(0, 1, i1, text, sizeof text), 3);
    EXPECT_STREQ(text, "Stu");

    // Again: no change, not stored.
    EXPECT_TRUE(run(router_input_local_name, body));
    EXPECT_EQ(stored_count(MSGTYPE_LSN), 1u);

    // A second area; clearing the first leaves the mark while the second holds a name.
    EXPECT_TRUE(run(router_input_local_name, "R1\0I1\0"
                                             "04"
                                             "Gallery\0"s));
    EXPECT_TRUE(run(router_input_local_name, "R1\0I1\0"
                                             "02"
                                             "\0"s));
    EXPECT_EQ(local(0, 1, i1), "");
    EXPECT_TRUE(in(i1).flags & IO_FLAG_LOCALNAME_CFGD);
    // A local name that only repeats the input's name clears it.
    EXPECT_TRUE(run(router_input_local_name, "R1\0I1\0"
                                             "04"
                                             "I1\0"s));
    EXPECT_EQ(local(0, 3, i1), "");
    EXPECT_FALSE(in(i1).flags & IO_FLAG_LOCALNAME_CFGD);
    EXPECT_EQ(stored_count(MSGTYPE_LSN), 4u);
}

TEST_F(LocalNames, EmptyLocalNameOnAnInputWithoutDisplayNamesResetsIt) {
    MEMIDX r1 = router("R1");
    attach_driver(r1);
    EXPECT_TRUE(run(router_input_name, "R1\0I1\0"
                                       "10"
                                       "12"
                                       "\0\0"s));
    MEMIDX i1 = get_router_input_index(r1, "I1", NT_SECONDARY);
    ASSERT_NE(i1, NULL_MEMIDX);
    EXPECT_EQ(in(i1).styleA, DS_SECONDARY);
    router_events.clear();
    BOOL change = FALSE, del = FALSE;
    EXPECT_TRUE(_router_input_local_name("R1", "I1", "01", "", nullptr, &change, &del));
    EXPECT_TRUE(change);
    EXPECT_TRUE(del);
    ROUTER_INPUT rec = in(i1);
    EXPECT_EQ(rec.styleA, DS_LONG);
    EXPECT_EQ(rec.styleB, DS_STYLEA);
    EXPECT_EQ(rec.priority, 0);
    std::vector<WORD> codes = events_of(i1);
    EXPECT_NE(std::find(codes.begin(), codes.end(), OUTEVT_IDELETE), codes.end());
}

TEST_F(LocalNames, TallyAreasBeyondTheCountAndBadBodies) {
    ASSERT_EQ(name_tally_area_count, 4);
    MEMIDX r1 = router("R1");
    MEMIDX i1 = input(r1, "I1");
    for (const char *area : {"05", "00", "FF"}) {
        forget_output();
        EXPECT_FALSE(run(router_input_local_name, "R1\0I1\0"s + area + "Far\0"s));
        EXPECT_TRUE(said("WARNING"));
    }
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(rlocal_set(0, 4, i1, "Far"));
    EXPECT_EQ(local(0, 4, i1), "");
    EXPECT_EQ(local(0, 7, i1), "");

    const std::string body = "R1\0I1\0"
                             "01"
                             "Near\0"s;
    for (size_t n = 0; n < body.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(run(router_output_local_name, body.substr(0, n)));
    }
    EXPECT_TRUE(said("LDN message ends early"));
    EXPECT_FALSE(run(router_input_local_name, std::string(21, 'R') + "\0I1\0"
                                                                     "01"
                                                                     "Near\0"s));
    EXPECT_FALSE(run(router_input_local_name, "R1\0I1\0"
                                              "01"s +
                                                  std::string(81, 'n') + "\0"s));
    EXPECT_TRUE(said("LSN message string too long"));
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(get_router_output_index(r1, "I1", NT_SECONDARY), NULL_MEMIDX);
}

TEST_F(LocalNames, OutputLocalNamesAreTheirOwn) {
    MEMIDX r1 = router("R1");
    MEMIDX i1 = input(r1, "N");
    EXPECT_TRUE(run(router_output_local_name, "R1\0N\0"
                                              "01"
                                              "Out local\0"s));
    MEMIDX o1 = get_router_output_index(r1, "N", NT_SECONDARY);
    ASSERT_NE(o1, NULL_MEMIDX);
    EXPECT_TRUE(router_output_status_required(o1));
    EXPECT_EQ(local(1, 0, o1), "Out local");
    EXPECT_EQ(local(0, 0, i1), "");
    EXPECT_EQ(stored_count(MSGTYPE_LDN), 1u);
}

} // namespace
