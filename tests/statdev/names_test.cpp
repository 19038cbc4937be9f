// Status-device names and indexes: entries kept in the record, look-ups by name and address.
#include "statdev/statdev_env.h"

using namespace zeb_test;

namespace {

class Names : public SdvEnv {};

TEST_F(Names, DevicesAreFoundByNameAndAddressKey) {
    SDVIDX cam5 = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    SDVIDX cam9 = make_device("CAM9.1", "011271", SD_KOQ_TSL, 1);
    ASSERT_NE(cam5, NULL_SDVIDX);
    ASSERT_NE(cam9, cam5);
    SDVIDX found = NULL_SDVIDX;
    EXPECT_TRUE(sname_get_index("CAM9.1", &found));
    EXPECT_EQ(found, cam9);
    EXPECT_TRUE(saddr_get_index("010051", &found));
    EXPECT_EQ(found, cam5);
    EXPECT_FALSE(sname_get_index("CAM9", &found));

    STATUS_DEVICE d = device(cam5);
    EXPECT_NE(d.name_loc, 0xFFFF);
    EXPECT_NE(d.addr_loc, 0xFFFF);
    EXPECT_EQ(d.id, 0xFFFF);
    EXPECT_EQ(d.statdev_index, cam5);

    EXPECT_TRUE(sname_delete_by_index(cam5));
    EXPECT_TRUE(saddr_delete_by_index(cam5));
    EXPECT_FALSE(sname_get_index("CAM5.1", &found));
    EXPECT_FALSE(saddr_get_index("010051", &found));
    d = device(cam5);
    EXPECT_EQ(d.name_loc, 0xFFFF);
    EXPECT_EQ(d.addr_loc, 0xFFFF);
    EXPECT_FALSE(sname_delete_by_index(cam5)); // nothing left to remove
}

} // namespace
