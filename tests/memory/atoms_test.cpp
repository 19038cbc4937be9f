// Name atoms: numbering, the same text the same atom, names that fit or are refused, atoms
// that name nothing, and requests before the type has a store.
#include "memory/atoms.h"

#include <string>

#include "memory/mem_env.h"

using namespace zeb_test;

namespace {

class Atoms : public MemEnv {
protected:
    void SetUp() override {
        MemEnv::SetUp();
        object_init();
        names_init();
    }
};

TEST_F(Atoms, StartWithoutStores) {
    for (const NAME_TYPE_CTRL &c : name_type_ctrl) {
        EXPECT_EQ(c.name_size, 0);
        EXPECT_EQ(c.name_type, NULL_OBTHDL);
    }
    // A request before the type exists is refused, not a crash.
    capture();
    EXPECT_EQ(name_create(0, "DR"), 0xFFFF);
    EXPECT_EQ(name_retrieve2(0, 0), nullptr);
    std::string out = captured();
    EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
    EXPECT_NE(out.find("Name type not created"), std::string::npos) << out;
}

TEST_F(Atoms, SameTextSameAtom) {
    name_type_create(0, 64);
    EXPECT_EQ(name_type_ctrl[0].name_size, 64);
    EXPECT_EQ(name_create(0, "DR"), 0);
    EXPECT_EQ(name_create(0, "SD"), 1);
    EXPECT_EQ(name_create(0, "DR"), 0);
    EXPECT_STREQ(name_retrieve2(0, 1), "SD");

    // An atom inside the store that was never handed out names nothing.
    capture();
    EXPECT_EQ(name_retrieve2(0, 3), nullptr);
    std::string out = captured();
    EXPECT_NE(out.find("Name atom not recognized"), std::string::npos) << out;

    // 63 characters fit; a longer name is refused every time instead of making new atoms.
    std::string fits(63, 'n'), too_long(64, 'n');
    EXPECT_EQ(name_create(0, fits.c_str()), 2);
    capture();
    EXPECT_EQ(name_create(0, too_long.c_str()), 0xFFFF);
    EXPECT_EQ(name_create(0, too_long.c_str()), 0xFFFF);
    captured();
    EXPECT_EQ(name_create(0, "NEXT"), 3);

    // A type made again starts empty.
    name_type_create(0, 64);
    EXPECT_EQ(name_create(0, "SD"), 0);
}

TEST_F(Atoms, TypeBeyondSevenStops) {
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            name_create(8, "x");
        },
        testing::ExitedWithCode(2), "FATAL");
}

} // namespace
