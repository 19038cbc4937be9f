// Options read from global variables named by a keyword and an owner's name: the full name
// first, the owner's name cut to the given length after it, and nothing else.
#include <string>
#include <vector>

#include "var/optvar.h"
#include "var_env.h"

using namespace zeb_test;

namespace {

class OptVar : public VarEnv {};

TEST_F(OptVar, FullNameFirstThenTheCutOne) {
    // Each row has a keyword of its own, so the variables of one row are no other row's.
    const std::string long_owner(40, 'P'); // longer than a variable name
    struct row {
        const char *keyword;
        std::vector<std::pair<std::string, std::string>> variables;
        std::string owner;
        WORD cut;
        BOOL found;
        const char *name, *value;
    } rows[] = {
        {"A_", {{"A_STUDIO_A", "1"}}, "STUDIO_A", 3, TRUE, "A_STUDIO_A", "1"},
        {"B_", {{"B_STUDIO_A", "1"}, {"B_STU", "2"}}, "STUDIO_A", 3, TRUE, "B_STUDIO_A", "1"},
        {"C_", {{"C_STU", "2"}}, "STUDIO_A", 3, TRUE, "C_STU", "2"},
        {"D_", {{"D_S", "3"}}, "ST", 1, TRUE, "D_S", "3"},
        {"E_", {{"E_S", "4"}}, "ST", 2, FALSE, "", ""}, // an owner within the cut is not cut
        {"F_", {{"F_OTHER", "5"}, {"F_", "5"}}, "STUDIO_A", 3, FALSE, "", ""},
        {"G_", {{"X_STUDIO_A", "6"}}, "STUDIO_A", 3, FALSE, "", ""},
        {"H_", {{"H_" + long_owner.substr(0, 13), "7"}}, long_owner, 13, TRUE, "", "7"},
        {"I_", {{"I_" + long_owner.substr(0, 37), "8"}}, long_owner, 37, TRUE, "", "8"},
        {"J_", {}, long_owner, 38, FALSE, "", ""}, // even the cut name is too long
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.keyword);
        for (const auto &[name, value] : r.variables)
            set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), value.c_str());
        char value[32] = "", name[48] = "";
        EXPECT_EQ(
            optvar_get(r.keyword, r.owner.c_str(), r.cut, value, sizeof value, name, sizeof name),
            r.found);
        EXPECT_STREQ(value, r.value);
        if (*r.name) {
            EXPECT_STREQ(name, r.name);
        }
        // Without a name buffer the value is read alike.
        char bare[32] = "";
        EXPECT_EQ(optvar_get(r.keyword, r.owner.c_str(), r.cut, bare, sizeof bare), r.found);
        EXPECT_STREQ(bare, r.value);
    }
}

} // namespace
