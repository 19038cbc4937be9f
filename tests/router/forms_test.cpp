// Name forms: one name in a style with each caller's fallbacks, numbers and levels inside an
// identity name, and names written with their router. Inputs and outputs share one code path;
// the tables run on both kinds.
#include "router/forms.h"

#include <cstring>
#include <string>

#include "router/router_env.h"

using namespace zeb_test;

namespace {

// An input or output with exactly the names a case gives it.
struct names {
    const char *primary = "";
    const char *secondary = "";
    const char *short_name = "";
    const char *long_name = "";
};

class Forms : public RouterEnv {
protected:
    MEMIDX r = NULL_MEMIDX; // the router of the last record made
    int made = 0;

    // A new input (output) with these names, alone on a router of its own (or on the router
    // named); the display names are written into the record as the name records would leave
    // them.
    MEMIDX make(bool output, const names &n, const char *router_name = nullptr) {
        std::string own = "T" + std::to_string(made++);
        r = router(router_name ? router_name : own.c_str());
        const char *first = n.primary[0] ? n.primary : "UNNAMED";
        MEMIDX x = output ? create_router_output(r, first, NT_PRIMARY, OPT_SWITCH, CT_DISCRETE,
                                                 CM_CREATE_NEW, NULL_MEMIDX)
                          : create_router_input(r, first, NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(x, NULL_MEMIDX);
        if (!n.primary[0])
            output ? delete_router_output_name(r, x, NT_PRIMARY)
                   : delete_router_input_name(r, x, NT_PRIMARY);
        if (n.secondary[0]) {
            EXPECT_TRUE(output ? router_output_insert(r, x, n.secondary, NT_SECONDARY)
                               : router_input_insert(r, x, n.secondary, NT_SECONDARY));
        }
        router_lock lock;
        if (output) {
            ROUTER_OUTPUT *o = router_output_record(x);
            strncopy(o->short_name, n.short_name, IO_NAME_SIZE - 1);
            strncopy(o->long_name, n.long_name, IO_NAME_SIZE - 1);
        } else {
            ROUTER_INPUT *i = router_input_record(x);
            strncopy(i->short_name, n.short_name, IO_NAME_SIZE - 1);
            strncopy(i->long_name, n.long_name, IO_NAME_SIZE - 1);
        }
        return x;
    }
    void styles(bool output, MEMIDX x, STYLE a, STYLE b) {
        router_lock lock;
        if (output) {
            router_output_record(x)->styleA = a;
            router_output_record(x)->styleB = b;
        } else {
            router_input_record(x)->styleA = a;
            router_input_record(x)->styleB = b;
        }
    }
};

// The forms under test, by kind.
std::string styled(bool output, MEMIDX r, MEMIDX x, STYLE style, WORD size = 81) {
    char buffer[81];
    memset(buffer, 'x', sizeof buffer);
    WORD n = output ? get_router_styled_output_name(r, x, buffer, size, style)
                    : get_router_styled_input_name(r, x, buffer, size, style);
    EXPECT_EQ(n, strlen(buffer));
    return buffer;
}
std::string styled2(bool output, MEMIDX r, MEMIDX x, STYLE style) {
    char buffer[81];
    WORD n = output ? get_router_styled_output_name2(r, x, buffer, sizeof buffer, style)
                    : get_router_styled_input_name2(r, x, buffer, sizeof buffer, style);
    EXPECT_EQ(n, strlen(buffer));
    return buffer;
}
std::string best(bool output, MEMIDX x, WORD *type) {
    char buffer[81];
    WORD n = output ? get_router_best_output_name(x, buffer, sizeof buffer, type)
                    : get_router_best_input_name(x, buffer, sizeof buffer, type);
    EXPECT_EQ(n, strlen(buffer));
    return buffer;
}

TEST_F(Forms, PrimaryNameWithALevelOnly) {
    for (bool output : {false, true}) {
        SCOPED_TRACE(output ? "output" : "input");
        MEMIDX x = make(output, {.primary = output ? "MON1[VID]" : "CAM1[VID]"});
        const std::string plain = output ? "MON1" : "CAM1";
        WORD type = 0xAAAA;
        EXPECT_EQ(best(output, x, &type), plain + "[VID]");
        EXPECT_EQ(type, 0);
        EXPECT_EQ(styled(output, r, x, DS_PRIMARY), plain);
        EXPECT_EQ(styled(output, r, x, DS_SHORT), "");
        EXPECT_EQ(styled(output, r, x, DS_SECONDARY), "");
        EXPECT_EQ(styled2(output, r, x, DS_LONG), plain);
        EXPECT_EQ(styled2(output, r, x, DS_SHORT), plain);
        EXPECT_EQ(styled2(output, r, x, DS_STYLEA), "");
    }
}

// Which name each form gives, style by style, as names are taken away.
TEST_F(Forms, FallbacksOfEachForm) {
    const names all = {"P1[L]", "S1[L]", "Short", "Long"};
    const names no_display = {"P1[L]", "S1[L]", "", ""};
    const names primary_only = {"P1[L]", "", "", ""};
    struct {
        const char *what;
        names n;
        STYLE style;
        const char *styled, *styled2;
    } cases[] = {
        {"all, long", all, DS_LONG, "Long", "Long"},
        {"all, short", all, DS_SHORT, "Short", "Short"},
        {"all, secondary", all, DS_SECONDARY, "S1", "S1"},
        {"all, primary", all, DS_PRIMARY, "P1", "P1"},
        {"all, style A", all, DS_STYLEA, "", ""},
        {"all, tally area", all, DS_TLYAREA1, "", ""},
        {"no display names, long", no_display, DS_LONG, "", "S1"},
        {"no display names, short", no_display, DS_SHORT, "", "S1"},
        {"primary only, long", primary_only, DS_LONG, "", "P1"},
        {"primary only, secondary", primary_only, DS_SECONDARY, "", "P1"},
    };
    for (bool output : {false, true})
        for (auto &c : cases) {
            SCOPED_TRACE(std::string(output ? "output " : "input ") + c.what);
            MEMIDX x = make(output, c.n);
            EXPECT_EQ(styled(output, r, x, c.style), c.styled);
            EXPECT_EQ(styled2(output, r, x, c.style), c.styled2);
            char buffer[81];
            WORD n = output ? get_router_specified_output_name(r, x, buffer, sizeof buffer, c.style)
                            : get_router_specified_input_name(r, x, buffer, sizeof buffer, c.style);
            EXPECT_EQ(std::string(buffer, n), c.styled);
            // Levels stay on in the best name.
            WORD type = 0xAAAA;
            std::string b = best(output, x, &type);
            EXPECT_EQ(b, c.n.long_name[0]    ? c.n.long_name
                         : c.n.short_name[0] ? c.n.short_name
                         : c.n.secondary[0]  ? c.n.secondary
                                             : c.n.primary);
        }

    // A name cut to the buffer still loses its level first.
    MEMIDX x = make(false, {.primary = "ABCDEFGH[LEVEL]"});
    EXPECT_EQ(styled(false, r, x, DS_PRIMARY, 5), "ABCD");
    EXPECT_EQ(styled(false, r, x, DS_PRIMARY, 9), "ABCDEFGH");
}

TEST_F(Forms, PreferredStyles) {
    MEMIDX x = make(false, {"P1[L]", "S1[L]", "", "Long"});
    char buffer[81];
    WORD type = 0xAAAA;
    const STYLE short_then_long[] = {DS_SHORT, DS_STYLEA, DS_LONG};
    EXPECT_EQ(
        get_router_preferred_input_name(r, x, buffer, sizeof buffer, &type, short_then_long, 3), 4);
    EXPECT_STREQ(buffer, "Long");
    EXPECT_EQ(type, DS_LONG);
    // Nothing in the list gives a name: the secondary name, level stripped.
    const STYLE only_short[] = {DS_SHORT};
    EXPECT_EQ(get_router_preferred_input_name(r, x, buffer, sizeof buffer, &type, only_short, 1),
              2);
    EXPECT_STREQ(buffer, "S1");
    EXPECT_EQ(type, DS_SECONDARY);
    // A list longer than four is refused with a warning, not trusted.
    const STYLE five[] = {DS_LONG, DS_LONG, DS_LONG, DS_LONG, DS_LONG};
    forget_output();
    EXPECT_EQ(get_router_preferred_input_name(r, x, buffer, sizeof buffer, &type, five, 5), 0);
    EXPECT_TRUE(said("WARNING"));

    // The record's own style: B, or A when B says so; a style beyond the names gives nothing.
    struct {
        STYLE a, b;
        const char *name;
        WORD type;
    } own[] = {
        {DS_LONG, DS_STYLEA, "Long", DS_LONG},       {DS_SHORT, DS_PRIMARY, "P1", DS_PRIMARY},
        {DS_LONG, DS_SECONDARY, "S1", DS_SECONDARY}, {DS_SHORT, DS_STYLEA, "", DS_SHORT},
        {DS_TLYAREA1, DS_STYLEA, "", 0xAAAA},        {DS_LONG, DS_STYLEB, "", 0xAAAA},
    };
    for (auto &c : own) {
        SCOPED_TRACE(c.name);
        styles(false, x, c.a, c.b);
        type = 0xAAAA;
        WORD n = get_router_preferred_input_name2(r, x, buffer, sizeof buffer, &type);
        EXPECT_EQ(std::string(buffer, n), c.name);
        EXPECT_EQ(type, c.type);
    }
    EXPECT_EQ(get_router_preferred_input_name2(r, x, buffer, 0, &type), 0);
}

// Numbers and levels of identity names: a partial number is never given.
TEST_F(Forms, NumbersAndLevels) {
    struct {
        const char *name;
        WORD number, level;   // get_router_numeric_input_and_level
        BOOL both;            // its result with both asked
        WORD number2, level2; // get_router_numeric_input_and_level2
        WORD mask;
        const char *part, *levelname;
        WORD split; // get_router_input_name_and_level
    } cases[] = {
        {"003[2]", 3, 2, TRUE, 3, 2, 3, "003", "2", 2},
        {"003", 0xFFFF, 0xFFFF, FALSE, 3, 0xFFFF, 1, "003", "", 1},
        {" 12 [ 34 ]", 12, 34, TRUE, 12, 34, 3, "12", "34", 2},
        {"CAM[12]", 0xFFFF, 12, FALSE, 0xFFFF, 12, 2, "CAM", "12", 2},
        {"7[VID]", 7, 0xFFFF, FALSE, 7, 0xFFFF, 1, "7", "VID", 2},
        {"7[]", 0xFFFF, 0xFFFF, FALSE, 0xFFFF, 0xFFFF, 0, "7[]", "", 1},
        {"70000[1]", 0xFFFF, 1, FALSE, 0xFFFF, 1, 2, "70000", "1", 2},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ[3]", 0xFFFF, 3, FALSE, 0xFFFF, 3, 2,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "3", 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        MEMIDX x = make(false, {.primary = "P", .secondary = c.name});
        WORD number = 0, level = 0;
        EXPECT_EQ(get_router_numeric_input_and_level(r, x, NT_SECONDARY, &number, &level), c.both);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(get_router_numeric_input_and_level(r, x, NT_SECONDARY, nullptr, &level),
                  c.level != 0xFFFF);
        EXPECT_EQ(get_router_input_numeric_level(r, x, NT_SECONDARY), c.level);
        EXPECT_EQ(get_router_numeric_input_and_level2(r, x, NT_SECONDARY, &number, &level), c.mask);
        EXPECT_EQ(number, c.number2);
        EXPECT_EQ(level, c.level2);
        char part[81], levelname[81];
        EXPECT_EQ(get_router_input_name_and_level(r, x, part, sizeof part, levelname,
                                                  sizeof levelname, NT_SECONDARY),
                  c.split);
        EXPECT_STREQ(part, c.part);
        EXPECT_STREQ(levelname, c.levelname);
        memset(part, 0, sizeof part);
        EXPECT_EQ(
            get_router_input_name_and_numeric_level(r, x, part, sizeof part, NT_SECONDARY, &level),
            strlen(c.name));
        EXPECT_STREQ(part, c.part);
        EXPECT_EQ(level, c.split == 2 ? c.level2 : 0xFFFF);
    }

    // The level name form works without a level for the number alone.
    MEMIDX x = make(false, {.primary = "P", .secondary = "003"});
    MEMIDX xr = r;
    WORD number = 0;
    char levelname[8] = "stale";
    EXPECT_TRUE(get_router_numeric_input_and_levelname(xr, x, NT_SECONDARY, &number, nullptr, 0));
    EXPECT_EQ(number, 3);
    EXPECT_FALSE(get_router_numeric_input_and_levelname(xr, x, NT_SECONDARY, &number, levelname,
                                                        sizeof levelname));
    EXPECT_STREQ(levelname, "");
    MEMIDX y = make(true, {.primary = "004[B]"});
    EXPECT_TRUE(get_router_numeric_output_and_levelname(r, y, NT_PRIMARY, &number, levelname,
                                                        sizeof levelname));
    EXPECT_EQ(number, 4);
    EXPECT_STREQ(levelname, "B");

    // No identity name of that type: nothing, and the buffer is left as it was.
    MEMIDX z = make(false, {.secondary = "S"});
    char untouched[8] = "keep";
    WORD level = 0;
    EXPECT_EQ(get_router_input_name_and_numeric_level(r, z, untouched, sizeof untouched, NT_PRIMARY,
                                                      &level),
              0);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(level, 0xFFFF);
}

TEST_F(Forms, LongHexadecimalNumbers) {
    struct {
        const char *name;
        BOOL ok;
        DWORD value;
    } cases[] = {
        {"0123456789", TRUE, 0x01234567},
        {"abCD", TRUE, 0xABCD},
        {"12G4", FALSE, 0},
        {"12[3]", FALSE, 0},
        {"FFFFFFFF", TRUE, 0xFFFFFFFF},
    };
    for (bool output : {false, true})
        for (auto &c : cases) {
            SCOPED_TRACE(c.name);
            MEMIDX x = make(output, {.primary = c.name});
            DWORD value = 0;
            EXPECT_EQ(output ? get_router_output_long_number(r, x, NT_PRIMARY, &value)
                             : get_router_input_long_number(r, x, NT_PRIMARY, &value),
                      c.ok);
            EXPECT_EQ(value, c.value);
        }
    MEMIDX none = make(false, {.secondary = "S"});
    DWORD value = 7;
    EXPECT_FALSE(get_router_input_long_number(r, none, NT_PRIMARY, &value));
    EXPECT_EQ(value, 7u);
}

TEST_F(Forms, NamesWithTheirRouter) {
    MEMIDX sp = make(false, {.primary = "P", .secondary = "S"}, "R");
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(router_full_input_name3(sp, buffer, sizeof buffer, FALSE), 6);
    EXPECT_EQ(std::string(buffer, 6), std::string("R\0S\0P\0", 6));
    EXPECT_EQ(router_full_input_name3(sp, buffer, sizeof buffer, TRUE), 4);
    EXPECT_EQ(std::string(buffer, 4), std::string("R\0S\0", 4));
    EXPECT_EQ(router_full_input_name3(sp, buffer, 2, FALSE), 0);

    EXPECT_STREQ(router_full_input_name(r, sp, buffer, sizeof buffer), "R::S");
    EXPECT_STREQ(print_router_io_name(buffer, sizeof buffer, r, sp, FALSE), "R::P");
    EXPECT_STREQ(router_full_input_name2(sp, buffer, sizeof buffer, FALSE), "R::S");
    // Fewer than three bytes after the router name: the router name alone, or nothing.
    EXPECT_STREQ(router_full_input_name(r, sp, buffer, 3), "R");
    EXPECT_STREQ(router_full_input_name2(sp, buffer, 3, FALSE), "");
    EXPECT_STREQ(router_full_input_name(r, sp, buffer, 4), "R::");

    MEMIDX empty = make(false, {}, "R");
    EXPECT_STREQ(router_full_input_name2(empty, buffer, sizeof buffer, TRUE), "R::");
    EXPECT_STREQ(router_full_input_name2(empty, buffer, sizeof buffer, FALSE), "");
    EXPECT_EQ(router_full_input_name3(empty, buffer, sizeof buffer, FALSE), 2);

    MEMIDX o = make(true, {"OP", "OS", "", "Long out"}, "R");
    EXPECT_STREQ(router_full_output_name2(o, buffer, sizeof buffer, TRUE), "R::Long out");
    EXPECT_STREQ(print_router_io_name(buffer, sizeof buffer, r, o, TRUE), "R::OP");
    EXPECT_EQ(router_full_output_name3(o, buffer, sizeof buffer, FALSE), 8);

    // An index of no record gives nothing at all.
    EXPECT_EQ(router_full_input_name3(0x7FFF, buffer, sizeof buffer, FALSE), 0);
    EXPECT_STREQ(router_full_input_name2(0x7FFF, buffer, sizeof buffer, TRUE), "");
}

} // namespace
