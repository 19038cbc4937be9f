// Display ids: next-free ids of a port, serial-number ids and their duplicates, range limits,
// the table of networked port names, ids kept when a device is set up again, ids read from
// addresses never put on a free list, and the refresh flags and counters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "statdev/address.h"
#include "statdev/ids.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"

namespace zeb_test {
namespace {

constexpr PPORT PORT = 1;
constexpr DWORD IP = 0x0A000005; // 10.0.0.5, for the devices the front panel is told of

// The port names told to the front panel, in order.
inline std::vector<std::string> front_panel;

class Ids : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        statdev_id_init();
        front_panel.clear();
        STATDEV_RECORD_HOOKS hooks = {};
        hooks.uip_data_event = [](WORD, WORD type, int, const char *name, const char *, WORD,
                                  const DWORD *) {
            if (type == UIPDEVT_NEW_IPPORT)
                front_panel.push_back(name);
        };
        statdev_record_hooks_register(&hooks);
        forget_output();
    }
    // A device made in the store and given its id.
    SDVIDX assigned(const char *name, const char *key, WORD type, BOOL *result = nullptr,
                    PPORT pport = PORT) {
        SDVIDX index = make_device(name, key, type, pport, key[strlen(key) - 1] - '0', IP, 9000);
        BOOL r = statdev_id_assign(index);
        if (result)
            *result = r;
        return index;
    }
    WORD id(SDVIDX index) { return device(index).id; }
    WORD free_ids(PPORT pport = PORT) { return statdev_id_free_count(pport); }
    // The reports written since the last look, as "LEVEL text".
    std::vector<std::string> errors() {
        std::vector<std::string> all = reports(), found;
        for (size_t i = seen_; i < all.size(); i++) {
            std::string r = all[i];
            std::erase(r, '\r');
            while (!r.empty() && r.back() == ' ')
                r.pop_back();
            found.push_back(r);
        }
        seen_ = all.size();
        return found;
    }
    size_t seen_ = 0;
};

TEST_F(Ids, NextFreeIdsOfAFreshPortAndAnIdGivenBack) {
    SDVIDX a = assigned("A.1", "0100011", SD_KOQ_3COLOUR);
    SDVIDX b = assigned("B.1", "0100021", SD_KOQ_3COLOUR);
    EXPECT_EQ(id(a), 1);
    EXPECT_EQ(id(b), 2);
    EXPECT_EQ(free_ids(), 8189);
    EXPECT_EQ(free_ids(PORT + 1), 8191); // every physical port has its own pool
    statdev_id_delete(a);
    EXPECT_EQ(free_ids(), 8190);
    EXPECT_EQ(id(assigned("C.1", "0100031", SD_KOQ_AVTK)), 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Ids, ADeviceSetUpAgainKeepsItsId) {
    SDVIDX a = assigned("A.1", "0100011", SD_KOQ_3COLOUR);
    SDVIDX s = assigned("S.1", "011231", SD_KOQ_3590);
    for (int i = 0; i < 10000; i++) {
        statdev_id_assign(a);
        statdev_id_assign(s);
    }
    EXPECT_EQ(id(a), 1);
    EXPECT_EQ(id(s), 123);
    EXPECT_EQ(free_ids(), 8190);
    EXPECT_EQ(id(assigned("B.1", "0100021", SD_KOQ_3COLOUR)), 2);
    // Given a further address, a display lets go of the row of its earlier one.
    SDVIDX t = assigned("T.1", "010051", SD_KOQ_TSL);
    ASSERT_TRUE(saddr_insert("010061", t));
    ASSERT_TRUE(statdev_id_assign(t));
    EXPECT_EQ(id(t), 6);
    EXPECT_EQ(statdev_id_holder(PORT, 5, 0), NULL_SDVIDX);
    EXPECT_EQ(statdev_id_holder(PORT, 6, 0), t);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Ids, AWindowOnALayoutKeepsItsDisplayWhenSetUpAgain) {
    for (WORD type : {SD_KOQ_KALEIDO, SD_KOQ_ZANDAR, SD_KOQ_6603}) {
        SCOPED_TRACE(type);
        statdev_id_init();
        SDVIDX w = assigned("W5.1", "0100011", type);
        EXPECT_EQ(id(w), 1); // from the pool until its driver places it
        {
            statdev_lockw sdv(w);
            sdv->id = 4; // its driver: display 5 of the default layout
            sdv->layout_qindex = 0;
        }
        for (int i = 0; i < 3; i++)
            statdev_id_assign(w);
        EXPECT_EQ(id(w), 4);
        EXPECT_EQ(free_ids(), 8190);
        // Off every layout, it is an ordinary device of the port again.
        {
            statdev_lockw sdv(w);
            sdv->layout_qindex = 0xFFFF;
        }
        statdev_id_assign(w);
        EXPECT_NE(id(w), 4);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(Ids, SerialNumbersPerSection) {
    SDVIDX one = assigned("ONE.1", "011231", SD_KOQ_3590);
    SDVIDX two = assigned("TWO.2", "011232", SD_KOQ_3590);
    EXPECT_EQ(id(one), 123);
    EXPECT_EQ(id(two), 123);
    EXPECT_EQ(statdev_id_holder(PORT, 123, 1), one);
    EXPECT_EQ(statdev_id_holder(PORT, 123, 2), two);
    BOOL result = TRUE;
    SDVIDX third = assigned("THREE.1", "0101231", SD_KOQ_3590, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(id(third), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{"WARNING Duplicate koq3590 serial#"});
    // Once the first is gone its serial number is accepted again.
    statdev_id_delete(one);
    EXPECT_TRUE(statdev_id_assign(third));
    EXPECT_EQ(id(third), 123);
    // Serial numbers are never on a free list.
    EXPECT_EQ(free_ids(), 8191);
}

TEST_F(Ids, IdsReadFromAddressesAndTheirLimits) {
    struct Case {
        const char *key;
        WORD type;
        BOOL result;
        WORD id;
        const char *report;
    } cases[] = {
        {"010051", SD_KOQ_TDCA, TRUE, 5, nullptr},
        {"011261", SD_KOQ_TSL, TRUE, 126, nullptr},
        {"011271", SD_KOQ_TSL, FALSE, 255, "WARNING TSL/TDC koq serial# too high"},
        {"0101271", SD_KOQ_TSLA, FALSE, 255, "WARNING TSL/TDC koq serial# too high"},
        {"012561", SD_KOQ_THMA, TRUE, 256, nullptr},
        {"010001", SD_KOQ_TDCA, FALSE, 255, "WARNING TSL/TDC koq serial# too high"},
        {"0181921", SD_KOQ_CENTRIO, FALSE, 0, "WARNING koq3590 serial# too high"},
        {"0100001", SD_KOQ_CENTRIO, FALSE, 0, "WARNING koq3590 serial# too high"},
        {"011233", SD_KOQ_3590, FALSE, 0, "WARNING koq3590 serial# too high"},
        {"01E01233", SD_KOQ_3590, TRUE, 123, nullptr}, // the Evertz form knows no sections
        {"011261", SD_KOQ_ACOS, TRUE, 126, nullptr},
        {"011271", SD_KOQ_ACOS, FALSE, 255, "WARNING ACOS koq serial# too high"},
        // Too short for an id: said, and the device runs without one.
        {"01121", SD_KOQ_TSL, TRUE, 0xFFFF, "WARNING UMD serial# too short: address 01121"},
        {"0100001", SD_KOQ_XUN4HD, TRUE, 0xFFFF, "WARNING Invalid KOQ ID"},
        {"0140961", SD_KOQ_XUN4HD, TRUE, 4096, nullptr},
        {"0100FF", SD_5910, TRUE, 0xFF, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        std::string name = "D" + std::to_string(n++) + "::x";
        BOOL result = !c.result;
        SDVIDX index = assigned(name.c_str(), c.key, c.type, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(id(index), c.id);
        std::vector<std::string> said = errors();
        if (c.report) { // a range report runs on into its debug line
            ASSERT_EQ(said.size(), 1u);
            EXPECT_TRUE(said[0].starts_with(c.report)) << said[0];
        } else
            EXPECT_TRUE(said.empty()) << said.front();
    }
    EXPECT_EQ(free_ids(), 8191);
}

TEST_F(Ids, AnAddressIdNeverGoesOnTheFreeList) {
    // An ACOS display made and deleted again and again leaves the pool as it was.
    SDVIDX acos = make_device("ACOS.1", "0111", SD_KOQ_ACOS, PORT, 1);
    for (int i = 0; i < 20000; i++) {
        statdev_id_assign(acos);
        statdev_id_delete(acos);
    }
    EXPECT_EQ(free_ids(), 8191);
    SDVIDX a = assigned("A.1", "0100011", SD_KOQ_3COLOUR);
    SDVIDX b = assigned("B.1", "0100021", SD_KOQ_3COLOUR);
    EXPECT_EQ(id(a), 1);
    EXPECT_EQ(id(b), 2);

    // A free id found held by an address is passed over, and comes back when that goes.
    statdev_id_delete(a);
    ASSERT_TRUE(statdev_id_assign(acos));
    EXPECT_EQ(id(acos), 1);
    SDVIDX c = assigned("C.1", "0100031", SD_KOQ_3COLOUR);
    EXPECT_EQ(id(c), 3);
    statdev_id_delete(acos);
    EXPECT_EQ(id(assigned("D.1", "0100041", SD_KOQ_3COLOUR)), 1);
    EXPECT_EQ(free_ids(), 8188);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Ids, NetworkedPortNames) {
    SDVIDX d = assigned("P0::W1", "0000011", SD_KOQ_TSLU);
    EXPECT_EQ(id(d), 1);
    for (int i = 1; i < 320; i++) {
        ASSERT_TRUE(sname_delete_by_index(d));
        ASSERT_TRUE(sname_insert(("P" + std::to_string(i) + "::W1").c_str(), d));
        ASSERT_TRUE(statdev_id_assign(d));
    }
    EXPECT_TRUE(errors().empty());
    // Each port name is told to the front panel once, by its first device.
    ASSERT_EQ(front_panel.size(), 320u);
    EXPECT_EQ(front_panel.front(), "P0");
    EXPECT_EQ(front_panel.back(), "P319");
    SDVIDX late = assigned("P320::W2", "0000021", SD_KOQ_TSLU);
    EXPECT_EQ(errors(), std::vector<std::string>{"WARNING Too many KOQNET ports"});
    EXPECT_EQ(id(late), 0xFFFF);
    // A port already in the table is found wherever it stands.
    for (const char *name : {"P0::W3", "P319::W3"}) {
        SDVIDX known = assigned(name, name[1] == '0' ? "0000031" : "00000031", SD_KOQ_TSLU);
        EXPECT_EQ(id(known), 3) << name;
    }
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(front_panel.size(), 320u);
}

TEST_F(Ids, MultiviewerWindowsAndTsl5Addresses) {
    STATDEV_ADDRESS_HOOKS hooks = {};
    hooks.vipnet_sections = [](const char *port) -> BOOL { return strcmp(port, "MV1") == 0; };
    statdev_address_hooks_register(&hooks);
    SDVIDX sectioned = assigned("MV1::W1", "0000123", SD_KOQ_VIPNET);
    SDVIDX plain = assigned("MV2::W1", "0000123", SD_KOQ_VIPNET);
    EXPECT_EQ(id(sectioned), 123);
    EXPECT_EQ(device(sectioned).flags, SDF_EVERTZ | SDF_VIPSEC_ALLOWED);
    EXPECT_EQ(id(plain), 12);
    EXPECT_EQ(device(plain).flags, SDF_EVERTZ);
    // A frame number outside 1 to 4096 leaves the id as it was.
    EXPECT_EQ(id(assigned("FR::W1", "0000001", SD_KOQ_3590FRM)), 0xFFFF);
    EXPECT_EQ(id(assigned("FR::W2", "0040961", SD_KOQ_3590FRM)), 4096);

    EXPECT_EQ(id(assigned("CAM", "0010.0.0.5:8900,71", SD_KOQ_TSL5U)), 7);
    EXPECT_EQ(id(assigned("CAM2", "00000091", SD_KOQ_TSL5U)), 9); // not the IP form
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(front_panel, (std::vector<std::string>{"MV1", "MV2", "KOQTSL5U~", "KOQTSL5U~"}));
    EXPECT_EQ(free_ids(), 8191);
}

TEST_F(Ids, RefreshFlagsAndCounters) {
    SDVIDX a = assigned("A.1", "0100011", SD_KOQ_3COLOUR);
    SDVIDX b = assigned("B.1", "0100021", SD_KOQ_3COLOUR);
    EXPECT_FALSE(statdev_id_init_flag(a));
    EXPECT_TRUE(statdev_id_init_flag(a));
    statdev_id_init_flag_clear(a);
    EXPECT_FALSE(statdev_id_init_flag(a));
    EXPECT_EQ(statdev_id_refresh_count(a), 1);
    EXPECT_EQ(statdev_id_refresh_count(a), 2);
    EXPECT_EQ(statdev_id_refresh_count(b), 1);
    statdev_id_global_refresh_request();
    EXPECT_EQ(statdev_id_refresh_count(a), 0);
    EXPECT_EQ(statdev_id_refresh_count(b), 0);

    EXPECT_FALSE(statdev_sdr_update(a, TRUE));
    EXPECT_TRUE(statdev_sdr_update(a, TRUE));
    EXPECT_EQ(device(a).flags, SDF_ID_REFRESHED | SDF_REFRESH_REQ);
    EXPECT_TRUE(statdev_sdr_update(a, FALSE));
    EXPECT_EQ(device(a).flags, SDF_ID_REFRESHED);
}

TEST_F(Ids, APhysicalPortOutsideThePoolsIsRefusedWithoutAStop) {
    BOOL result = TRUE;
    SDVIDX d = assigned("T.1", "0E1231", SD_KOQ_TSL, &result, 14);
    EXPECT_FALSE(result);
    EXPECT_EQ(id(d), 0xFFFF);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"SOFTWARE statdev id: physical port out of range"});
}

} // namespace
} // namespace zeb_test
