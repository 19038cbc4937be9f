// Multiviewer layouts and Avenue addressing: display numbers and layouts from Kaleido and
// Zandar names over the least layout tables, and Avenue addresses in the info words.
#include <string>

#include "statdev/layout.h"
#include "statdev/statdev_env.h"

using namespace zeb_test;

namespace {

class Layout : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        statdev_layout_hooks_register(nullptr);
        statdev_layout_standin_reset();
    }

    // A device of the type on store port "D"; the name under test is given after creation.
    SDVIDX kaleido(const char *name, WORD type = SD_KOQ_KALEIDO) {
        std::string key = "02" + std::to_string(++keys_) + "1";
        std::string made = "D" + std::to_string(keys_);
        SDVIDX d = make_device(made.c_str(), key.c_str(), type, 2);
        rename(d, name);
        return d;
    }
    // The reports written since forget_output, without line ends.
    std::vector<std::string> lines() {
        std::vector<std::string> found = reports();
        for (std::string &r : found)
            while (!r.empty() && (r.back() == '\r' || r.back() == ' '))
                r.pop_back();
        return found;
    }
    // The layout a name would enter on the port (made when missing, which tests avoid).
    static WORD layout_of(const char *layout, BOOL zandar = FALSE) {
        const STATDEV_LAYOUT_SERVICES &s =
            zandar ? statdev_layout_hooks.zandar : statdev_layout_hooks.kaleido;
        WORD index = 0xFFFF;
        s.layout_name_insert(0, layout, &index);
        return index;
    }
    void rename(SDVIDX index, const char *name) {
        EXPECT_TRUE(sname_delete_by_index(index));
        EXPECT_TRUE(sname_insert(name, index)) << name;
    }

private:
    int keys_ = 0;
};

TEST_F(Layout, KaleidoNamesGiveDisplayAndLayout) {
    struct Case {
        const char *name;
        WORD id;
        const char *layout; // nullptr: the default list; "" no layout
    };
    const Case cases[] = {
        {"STUDIO::W3", 2, "STUDIO"},
        {"STUDIO::I3", 18, "STUDIO"},
        {"STUDIO::w16", 15, "STUDIO"},
        {"STUDIO::i1x", 16, "STUDIO"},
        {"NEWS::W1", 0, "NEWS"},
        {"w12x", 11, nullptr},
        {"I16", 31, nullptr},
        {"STUDIO::W17", 32, ""},
        {"STUDIO::W0", 32, ""},
        {"CAM::XW3", 32, ""},
        {"W17", 32, ""},
        {"PLAIN", 0, ""},
        {"CAM::X", 0, ""},
        {"::W3", 0, ""},
        {"WX3", 0, ""},
    };
    for (const Case &c : cases) {
        SDVIDX d = kaleido(c.name);
        statdev_kaleido_layout_assign(0, d);
        STATUS_DEVICE s = device(d);
        EXPECT_EQ(s.id, c.id) << c.name;
        if (!c.layout) {
            EXPECT_LT(s.layout_index, 64) << c.name;
            EXPECT_NE(s.layout_qindex, 0xFFFF) << c.name;
            EXPECT_TRUE(s.flags & SDF_DEFAULT_LAYOUT) << c.name;
        } else if (!c.layout[0]) {
            EXPECT_EQ(s.layout_index, 0xFFFF) << c.name; // as the record was made
            EXPECT_EQ(s.layout_qindex, 0xFFFF) << c.name;
        } else {
            EXPECT_EQ(s.layout_index, layout_of(c.layout)) << c.name;
            EXPECT_NE(s.layout_qindex, 0xFFFF) << c.name;
            EXPECT_FALSE(s.flags & SDF_DEFAULT_LAYOUT) << c.name;
        }
    }
}

TEST_F(Layout, ZandarNamesGiveDisplayAndLayout) {
    SDVIDX named = kaleido("A::12x", SD_KOQ_ZANDAR);
    SDVIDX alone = kaleido("12", SD_KOQ_ZANDAR);
    SDVIDX neither = kaleido("A12", SD_KOQ_ZANDAR);
    SDVIDX high = kaleido("A::17", SD_KOQ_ZANDAR);
    for (SDVIDX d : {named, alone, neither, high})
        statdev_zandar_layout_assign(1, d);
    EXPECT_EQ(device(named).id, 11);
    EXPECT_EQ(device(alone).id, 11);
    EXPECT_TRUE(device(alone).flags & SDF_DEFAULT_LAYOUT);
    EXPECT_EQ(device(neither).id, 0);
    EXPECT_EQ(device(neither).layout_index, 0xFFFF);
    EXPECT_EQ(device(high).id, 32);
    EXPECT_EQ(device(high).layout_index, 0xFFFF);
    // The layout is entered in the Zandar tables of port 1.
    WORD a = 0xFFFF;
    ASSERT_TRUE(statdev_layout_hooks.zandar.layout_name_insert(1, "A", &a));
    EXPECT_EQ(device(named).layout_index, a);
}

TEST_F(Layout, OutOfRangeDisplayKeepsTheOldLayout) {
    SDVIDX d = kaleido("STUDIO::W3");
    statdev_kaleido_layout_assign(0, d);
    STATUS_DEVICE before = device(d);
    rename(d, "STUDIO::W17");
    statdev_kaleido_layout_assign(0, d);
    STATUS_DEVICE after = device(d);
    EXPECT_EQ(after.id, 32);
    EXPECT_EQ(after.layout_index, before.layout_index);
    EXPECT_EQ(after.layout_qindex, before.layout_qindex);
}

TEST_F(Layout, LeavingTheLastDeviceFreesTheLayout) {
    SDVIDX first = kaleido("A::W1");
    SDVIDX other = kaleido("X::W2");
    statdev_kaleido_layout_assign(0, first);
    statdev_kaleido_layout_assign(0, other);
    WORD a = device(first).layout_index;
    ASSERT_NE(a, device(other).layout_index);

    // Moved to B, the device leaves A empty: A's slot and name are free again.
    rename(first, "B::W1");
    statdev_kaleido_layout_assign(0, first);
    EXPECT_EQ(device(first).layout_index, a);
    EXPECT_EQ(layout_of("B"), a);

    // Two devices share a layout until both have left it.
    SDVIDX second = kaleido("B::W2");
    statdev_kaleido_layout_assign(0, second);
    EXPECT_EQ(device(second).layout_index, a);
    statdev_kaleido_layout_deassign(0, first);
    EXPECT_EQ(device(first).layout_index, 64);
    EXPECT_EQ(device(first).layout_qindex, 0xFFFF);
    EXPECT_EQ(layout_of("B"), a);
    statdev_kaleido_layout_deassign(0, second);
    EXPECT_NE(layout_of("C"), layout_of("X"));
    EXPECT_EQ(layout_of("C"), a); // B's slot was freed and taken again

    // A default-list device leaves the default layout; its flag stays.
    SDVIDX alone = kaleido("W5");
    statdev_kaleido_layout_assign(0, alone);
    WORD default_layout = device(alone).layout_index;
    statdev_kaleido_layout_deassign(0, alone);
    EXPECT_EQ(layout_of("D"), default_layout); // the emptied default layout's slot is free
    STATUS_DEVICE s = device(alone);
    EXPECT_EQ(s.layout_index, 64);
    EXPECT_EQ(s.layout_qindex, 0xFFFF);
    EXPECT_TRUE(s.flags & SDF_DEFAULT_LAYOUT);
    statdev_kaleido_layout_deassign(0, alone); // twice: nothing more to remove
    EXPECT_EQ(device(alone).layout_index, 64);
}

TEST_F(Layout, AFullPortLeavesTheDeviceWithoutLayout) {
    for (int i = 0; i < 64; i++)
        layout_of(("L" + std::to_string(i)).c_str());
    SDVIDX named = kaleido("MORE::W1");
    SDVIDX alone = kaleido("W2");
    forget_output();
    statdev_kaleido_layout_assign(0, named);
    statdev_kaleido_layout_assign(0, alone);
    std::vector<std::string> r = lines();
    EXPECT_EQ(r, (std::vector<std::string>{"WARNING Too many Kaleido layouts",
                                           "WARNING Too many Kaleido layouts"}));
    EXPECT_EQ(device(named).id, 0);
    EXPECT_EQ(device(named).layout_index, 64);
    EXPECT_EQ(device(named).layout_qindex, 0xFFFF);
    EXPECT_EQ(device(alone).layout_index, 64);
    EXPECT_EQ(device(alone).layout_qindex, 0xFFFF);
    // Port 4 does not exist.
    SDVIDX far = kaleido("F::W1");
    statdev_kaleido_layout_assign(4, far);
    EXPECT_EQ(device(far).layout_index, 64);
}

TEST_F(Layout, AvenueNamesGiveFrameSlotAndChannel) {
    struct Case {
        const char *name;
        BOOL ok;
        WORD address;
        BYTE slot, channel;
    };
    const Case cases[] = {
        {"2.10.5", TRUE, 1, 9, 4},     {"1-3-2", TRUE, 0, 2, 1},
        {"1/3/2 CAM", TRUE, 0, 2, 1},  {"65535.1.1", TRUE, 65534, 0, 0},
        {"0.1.1", FALSE, 0, 0, 0},     {"2.11.1", FALSE, 0, 0, 0},
        {"2.1.6", FALSE, 0, 0, 0},     {"2.0.1", FALSE, 0, 0, 0},
        {"2.1", FALSE, 0, 0, 0},       {"X2.1.1", FALSE, 0, 0, 0},
        {"2.65537.1", FALSE, 0, 0, 0}, // would wrap onto slot 0
        {"65536.1.1", FALSE, 0, 0, 0}, // would wrap onto another frame
    };
    for (const Case &c : cases) {
        SDVIDX d = kaleido(c.name, SD_KOQ_AVENUE);
        forget_output();
        EXPECT_EQ(statdev_avenue_device_setup(d, 10, 5), c.ok) << c.name;
        WORD address = 0;
        BYTE slot = 0, channel = 0;
        EXPECT_EQ(statdev_avenue_device_address(d, &address, &slot, &channel), c.ok) << c.name;
        STATUS_DEVICE s = device(d);
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.name;
            EXPECT_EQ(slot, c.slot) << c.name;
            EXPECT_EQ(channel, c.channel) << c.name;
            EXPECT_TRUE(lines().empty()) << c.name;
        } else {
            EXPECT_EQ(s.device_info.w[AVINFO_ADDR], 0xFFFF) << c.name;
            EXPECT_EQ(s.device_info.w[AVINFO_SLOT], 0xFFFF) << c.name;
            EXPECT_EQ(lines(), std::vector<std::string>{"WARNING Invalid Avenue address"})
                << c.name;
        }
    }
}

TEST_F(Layout, AvenueStatusWordKeepsOtherBits) {
    SDVIDX d = kaleido("1.1.1", SD_KOQ_AVENUE);
    EXPECT_EQ(statdev_avenue_device_status_get(d), 0);
    EXPECT_EQ(statdev_avenue_device_status_set(d, 0, 0x8000), 0x8000);
    EXPECT_EQ(statdev_avenue_device_status_set(d, AVSTS_ONLN, AVSTS_ONLN), 0x8001);
    EXPECT_EQ(statdev_avenue_device_status_set(d, AVSTS_ONLN, 0), 0x8000);
    EXPECT_EQ(statdev_avenue_device_status_get(d), 0x8000);
    EXPECT_EQ(device(d).device_info.w[AVINFO_STS], 0x8000);
    EXPECT_EQ(statdev_avenue_device_status_get(NULL_SDVIDX), 0);
}

} // namespace
