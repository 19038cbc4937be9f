// The status-device store: indexes of new, deleted and reused records, port names by device
// model, full ports and the port and record limits, index building, the walks (the GPI walk
// judging a port by its lowest record in use) and the non-fatal in-use test.
#include "memory/sdvalloc.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "log/debugflags.h"
#include "memory/devmodel_hooks.h"
#include "memory/mem_env.h"
#include "memory/sdvlock.h"

using namespace zeb_test;

namespace {

// Rows of the stand-in device-model table.
constexpr WORD SERIAL_DISPLAY = 120, SERIAL_ROUTER = 25, GPI_BOARD = 125, UDP_DISPLAY = 147;

class Sdv : public MemEnv {
protected:
    void SetUp() override {
        MemEnv::SetUp();
        object_init();
        sdvalloc_init();
    }
    static SDVIDX port(const char *name, WORD records = 16) {
        return sdvalloc_port_create(name, UDP_DISPLAY, 0, records, TRUE);
    }
    static std::string port_name(const char *device, WORD model, BOOL stripped = TRUE,
                                 PPORT pport = 0) {
        char name[SDVALLOC_PORT_NAME_SIZE];
        WORD n = sdvalloc_port_name_extract(device, model, pport, stripped, name, sizeof name);
        EXPECT_EQ(n, strlen(name)) << device;
        return name;
    }
    static std::vector<SDVIDX> walk_all(std::function<BOOL(SDVIDX *, OBJIDX *)> step) {
        std::vector<SDVIDX> got;
        SDVIDX i = 0;
        OBJIDX slot = NULL_OBJIDX;
        while (step(&i, &slot))
            got.push_back(i);
        EXPECT_EQ(slot, NULL_OBJIDX);
        return got;
    }
    static BYTE *record(SDVIDX i) {
        BYTE *r = reinterpret_cast<BYTE *>(sdvalloc_lock(i));
        sdvalloc_unlock(i);
        return r;
    }
};

using indexes = std::vector<SDVIDX>;

TEST_F(Sdv, IndexesOfNewDeletedAndReusedRecords) {
    SDVIDX com3 = sdvalloc_port_create("TSL-1", SERIAL_DISPLAY, 3, 1024, TRUE);
    EXPECT_EQ(com3, 0x90000000u);
    char name[SDVALLOC_PORT_NAME_SIZE];
    EXPECT_EQ(sdvalloc_port_name(0, name, sizeof name), 4);
    EXPECT_STREQ(name, "COM3");
    EXPECT_EQ(sdvalloc_device_create(com3), 0x90000000u);
    EXPECT_EQ(sdvalloc_device_create(com3), 0x90000001u);
    // A second device on the same serial port finds the port; the count asked is ignored.
    EXPECT_EQ(sdvalloc_port_create("TSL-2", SERIAL_DISPLAY, 3, 5, TRUE), com3);
    EXPECT_EQ(sdvalloc_port_find2("TSL-9", SERIAL_DISPLAY, 3), com3);
    SDVIDX next = port("DISPLAYS");
    EXPECT_EQ(next, 0x90010000u);
    EXPECT_EQ(sdvalloc_device_create(next), 0x90010000u);

    // A deleted record's index comes back for the next device, zero-filled.
    BYTE *r = reinterpret_cast<BYTE *>(sdvalloc_lock(0x90000001));
    memset(r, 0xA5, sdvalloc_record_size());
    sdvalloc_unlock(0x90000001);
    EXPECT_TRUE(sdvalloc_device_delete(0x90000001));
    EXPECT_EQ(sdvalloc_device_create(com3), 0x90000001u);
    r = record(0x90000001);
    EXPECT_EQ(std::count(r, r + sdvalloc_record_size(), 0), sdvalloc_record_size());
    EXPECT_EQ(sdvalloc_used(), 3u);

    capture();
    EXPECT_EQ(sdvalloc_device_create(NULL_SDVIDX), NULL_SDVIDX);
    EXPECT_FALSE(sdvalloc_device_delete(NULL_SDVIDX));
    EXPECT_FALSE(sdvalloc_device_delete(0x90000005)); // never created
    std::string out = captured();
    EXPECT_NE(out.find("unexpected null sdvidx value"), std::string::npos) << out;
    EXPECT_EQ(sdvalloc_used(), 3u);
}

// Deleting a record twice is refused with a warning, on a port with other records and on a
// port whose last record it was.
TEST_F(Sdv, DeletingADeletedRecordIsAWarningOnAnyPort) {
    SDVIDX shared = port("SHARED");
    SDVIDX alone = port("ALONE");
    SDVIDX kept = sdvalloc_device_create(shared);
    SDVIDX twice[] = {sdvalloc_device_create(shared), sdvalloc_device_create(alone)};
    for (SDVIDX i : twice) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sdvalloc_device_delete(i));
        capture();
        EXPECT_FALSE(sdvalloc_device_delete(i));
        std::string out = captured();
        EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
        EXPECT_NE(out.find("sdvidx device not in use"), std::string::npos) << out;
    }
    EXPECT_EQ(sdvalloc_used(), 1u);
    EXPECT_EQ(sdvalloc_device_create(alone), twice[1]);
    EXPECT_TRUE(sdvalloc_valid_device(kept));
}

TEST_F(Sdv, PortNamesByModel) {
    struct {
        const char *device;
        WORD model;
        BOOL stripped;
        const char *port;
    } cases[] = {
        {"ABCDEFGHIJ", UDP_DISPLAY, TRUE, "ABCDEFGH"}, // plain: its first 8
        {"CAM1::IN3", UDP_DISPLAY, TRUE, "CAM1"},      // resource form: the device part
        {"MON1-1", RM_KOQ3590NET, TRUE, "MON1"},       // networked display: socket number dropped
        {"MON1-2", RM_KOQ3590NET, TRUE, "MON1"},
        {"MON12", RM_KOQ3590NET, TRUE, "MON12"}, // no punctuation before the number
        {"STUDIO_A.3", RM_KOQ_HVNET, TRUE, "STUDIO_A"},
        {"0A00000AMON1-1", RM_KOQ3590NET, FALSE, "MON1"}, // address before the name
        {"0A00000A:2328MON1-2", RM_KLDKMXNET, FALSE, "MON1"},
        {"0A0", RM_KOQ3590NET, FALSE, ""}, // shorter than its address: no name
        {"42", RM_KOQ3590NET, TRUE, ""},   // digits only: no name
        {"ANYTHING", GPI_BOARD, TRUE, "WUKNET~"},
        {"ANYTHING", RM_VIPNET, TRUE, "VIPNET~"},
        {"CAM1::IN3", RM_VIPNET, TRUE, "CAM1"},
    };
    std::vector<std::string> got;
    capture();
    for (const auto &c : cases)
        got.push_back(port_name(c.device, c.model, c.stripped));
    got.push_back(port_name("whatever", SERIAL_DISPLAY, TRUE, 3));
    got.push_back(port_name("whatever", SERIAL_DISPLAY, TRUE, 65535));
    std::string out = captured();
    for (size_t k = 0; k < std::size(cases); k++)
        EXPECT_EQ(got[k], cases[k].port) << cases[k].device;
    EXPECT_EQ(got[std::size(cases)], "COM3");
    EXPECT_EQ(got[std::size(cases) + 1], "COM6553"); // 7 characters at most
    EXPECT_NE(out.find("KOQNET name 42 invalid ! "), std::string::npos) << out;

    // Both networked displays share one port, MON12 has its own.
    SDVIDX mon1 = sdvalloc_port_create("MON1-1", RM_KOQ3590NET, 0, 16, TRUE);
    EXPECT_EQ(sdvalloc_port_create("MON1-2", RM_KOQ3590NET, 0, 16, TRUE), mon1);
    EXPECT_EQ(sdvalloc_port_find("0A00000AMON1-7", RM_KOQ3590NET, 0, FALSE), mon1);
    EXPECT_NE(sdvalloc_port_create("MON12", RM_KOQ3590NET, 0, 16, TRUE), mon1);
    // No port for a router model, an empty name or one beginning above character 127.
    EXPECT_EQ(sdvalloc_port_create("ROUTER", SERIAL_ROUTER, 4, 16, TRUE), NULL_SDVIDX);
    EXPECT_EQ(sdvalloc_port_create("", UDP_DISPLAY, 0, 16, TRUE), NULL_SDVIDX);
    EXPECT_EQ(sdvalloc_port_create("\xC3\xA9t\xC3\xA9", UDP_DISPLAY, 0, 16, TRUE), NULL_SDVIDX);
    EXPECT_EQ(sdvalloc_port_find2("UNKNOWN", UDP_DISPLAY, 0), NULL_SDVIDX);
}

BOOL model_200_is_serial(WORD model) {
    return model == 200 ? TRUE : FALSE;
}

TEST_F(Sdv, TheDeviceModelTableAnswersOnceRegistered) {
    EXPECT_EQ(port_name("DISPLAY", 200, TRUE, 7), "DISPLAY");
    DEVMODEL_QUERIES table{};
    table.comm_hardware_serial = model_200_is_serial;
    devmodel_queries_register(&table);
    EXPECT_EQ(port_name("DISPLAY", 200, TRUE, 7), "COM7");
    EXPECT_EQ(port_name("MON1-1", RM_KOQ3590NET), "MON1"); // slots left empty keep their answer
    devmodel_queries_register(nullptr);
    EXPECT_EQ(port_name("DISPLAY", 200, TRUE, 7), "DISPLAY");
}

TEST_F(Sdv, AFullPortRefusesAndKeepsItsRecordsInPlace) {
    SDVIDX p = port("FULL", 1024);
    BYTE *base = reinterpret_cast<BYTE *>(sdvalloc_port_lock(p));
    sdvalloc_port_unlock(p);
    for (DWORD d = 0; d < 1024; d++)
        ASSERT_EQ(sdvalloc_device_create(p), p | d);
    capture();
    EXPECT_EQ(sdvalloc_device_create(p), NULL_SDVIDX);
    std::string out = captured();
    EXPECT_NE(out.find("too many objects defined for object type"), std::string::npos) << out;
    EXPECT_NE(out.find("sdvidx device create failed"), std::string::npos) << out;
    for (DWORD d : {0u, 511u, 1023u})
        EXPECT_EQ(record(p | d), base + d * sdvalloc_record_size());
    EXPECT_EQ(sdvalloc_used(), 1024u);
}

// A port numbers at most 4095 records and only 512 ports have a record lock: larger asks are
// cut or refused, with a report, instead of making indexes that name the wrong record.
TEST_F(Sdv, PortAndRecordLimits) {
    sdvalloc_record_size_set(16);
    capture();
    SDVIDX big = port("BIG", 5000);
    std::string out = captured();
    EXPECT_NE(out.find("record count cut to 4095"), std::string::npos) << out;
    SDVIDX last = NULL_SDVIDX;
    for (int d = 0; d < 4095; d++)
        last = sdvalloc_device_create(big);
    EXPECT_EQ(last, 0x90000FFEu);
    EXPECT_TRUE(sdvalloc_valid_device(last));
    capture();
    EXPECT_EQ(sdvalloc_device_create(big), NULL_SDVIDX);
    captured();

    for (int i = 1; i < 512; i++)
        ASSERT_NE(port(("P" + std::to_string(i)).c_str(), 1), NULL_SDVIDX) << i;
    capture();
    EXPECT_EQ(port("P512", 1), NULL_SDVIDX);
    out = captured();
    EXPECT_NE(out.find("too many status-device ports"), std::string::npos) << out;
    EXPECT_EQ(sdvalloc_port_find2("P512", UDP_DISPLAY, 0), NULL_SDVIDX);
    // Existing ports are still found, and the last one locks.
    SDVIDX p511 = sdvalloc_port_find2("P511", UDP_DISPLAY, 0);
    EXPECT_EQ(p511, 0x91FF0000u);
    SDVIDX d = sdvalloc_device_create(p511);
    EXPECT_NE(sdvalloc_lock(d), nullptr);
    sdvalloc_unlock(d);
}

TEST_F(Sdv, IndexBuilding) {
    SDVIDX i = 0x90050003;
    sdvalloc_port_set(&i, 2047);
    sdvalloc_device_set(&i, 4095);
    EXPECT_EQ(i, 0x97FF0FFFu);

    i = 0x90030FFF;
    SDVALLOC_INCREMENT(i);
    EXPECT_EQ(i, 0x90030000u);
    sdvalloc_index_create(&i, 0x8003, 5); // a type handle or a plain port number
    EXPECT_EQ(i, 0x90030005u);
    sdvalloc_index_create(&i, 3, 5);
    EXPECT_EQ(i, 0x90030005u);
    SDVALLOC_COPY(i, 0x90070009u, 2);
    EXPECT_EQ(i, 0x90070002u);
    EXPECT_EQ(SDVALLOC_GET_PORT_OBTHDL(i), 0x8007);

    EXPECT_FALSE(sdvalloc_valid_device(0x90000FFF));
    EXPECT_FALSE(sdvalloc_valid_device(NULL_SDVIDX));
    EXPECT_TRUE(sdvalloc_valid_device(0x90000FFE));
    EXPECT_FALSE(sdvalloc_valid_port(0x97FF0000));
    EXPECT_TRUE(sdvalloc_valid_port(0x97FE0000));
    for (SDVIDX bad : {0x80000000u, 0x98000000u, 0x90001000u, 0x90008000u})
        EXPECT_FALSE(sdvalloc_well_formed(bad)) << std::hex << bad;
    EXPECT_TRUE(sdvalloc_well_formed(NULL_SDVIDX));
}

TEST_F(Sdv, WalksOverPortsAndRecords) {
    SDVIDX a = port("A"), b = port("B"), c = port("C");
    indexes made;
    for (SDVIDX p : {a, a, b, c, c, c})
        made.push_back(sdvalloc_device_create(p));
    sdvalloc_device_delete(made[1]);
    sdvalloc_device_delete(made[2]); // B is empty now
    indexes expected = {a | 0, c | 0, c | 1, c | 2};
    EXPECT_EQ(walk_all([](SDVIDX *i, OBJIDX *o) { return sdvalloc_scan_all(i, o); }), expected);
    // Starting again with the same variables walks again.
    EXPECT_EQ(walk_all([](SDVIDX *i, OBJIDX *o) { return sdvalloc_scan_all(i, o); }), expected);

    SDVIDX i = 0;
    OBJIDX slot = 0;
    indexes ports;
    for (BOOL more = sdvalloc_port_scan(&i, &slot, TRUE); more;
         more = sdvalloc_port_scan(&i, &slot, FALSE))
        ports.push_back(i);
    EXPECT_EQ(ports, (indexes{a, b, c}));
    EXPECT_EQ(slot, NULL_OBJIDX);
    EXPECT_EQ(i, 0xF7FF0000u);

    // One port, from a given device on; scan2 finds the device it starts at.
    i = c | 1;
    EXPECT_TRUE(sdvalloc_device_scan(&i, FALSE));
    EXPECT_EQ(i, c | 2);
    EXPECT_FALSE(sdvalloc_device_scan(&i, FALSE));
    EXPECT_EQ(i, c | 0xFFF);
    i = c | 1;
    EXPECT_TRUE(sdvalloc_scan2(0, &i));
    EXPECT_EQ(i, c | 1);
    i = 0;
    EXPECT_TRUE(sdvalloc_scan2(0, &i));
    EXPECT_EQ(i, a);
    SDVALLOC_INCREMENT(i);
    EXPECT_FALSE(sdvalloc_scan2(0, &i));
    EXPECT_EQ(sdvalloc_used(), 4u);
}

std::set<SDVIDX> gpi_records;
BOOL test_is_gpi(SDVIDX i) {
    // The framework reads the record under its lock: it must be in use.
    sdvalloc_valid_object(i);
    return gpi_records.count(i) ? TRUE : FALSE;
}

TEST_F(Sdv, GpiWalkJudgesAPortByItsLowestRecordInUse) {
    SDVIDX plain = port("PLAIN"), gpi = port("GPI"), empty = port("EMPTY");
    sdvalloc_device_create(plain);
    SDVIDX first = sdvalloc_device_create(gpi);
    SDVIDX second = sdvalloc_device_create(gpi);
    sdvalloc_device_delete(first); // record 0 is free: record 1 tells the kind
    gpi_records = {second};
    (void)empty;

    SDVIDX i = 0;
    OBJIDX slot = 0;
    // Until the framework registers its question no port is a GPI port.
    EXPECT_FALSE(sdvalloc_port_scan_2(&i, &slot, TRUE, TRUE));
    sdvalloc_status_device_is_GPI_register(test_is_gpi);
    EXPECT_TRUE(sdvalloc_port_scan_2(&i, &slot, TRUE, TRUE));
    EXPECT_EQ(i, gpi);
    EXPECT_FALSE(sdvalloc_port_scan_2(&i, &slot, FALSE, TRUE));
    EXPECT_EQ(i, gpi); // keeps its last value
    EXPECT_EQ(slot, NULL_OBJIDX);

    EXPECT_EQ(walk_all([](SDVIDX *i, OBJIDX *o) { return sdvalloc_scan_all_2(i, o, TRUE); }),
              indexes{second});
    EXPECT_EQ(walk_all([](SDVIDX *i, OBJIDX *o) { return sdvalloc_scan_all_2(i, o, FALSE); }),
              indexes{plain});
}

TEST_F(Sdv, InUseTestForIndexesFromOutside) {
    SDVIDX p = port("P");
    SDVIDX live = sdvalloc_device_create(p);
    SDVIDX gone = sdvalloc_device_create(p);
    sdvalloc_device_delete(gone);
    EXPECT_TRUE(sdvalloc_device_in_use(live));
    EXPECT_TRUE(sdvalloc_valid_object(live));
    for (SDVIDX bad : {gone, NULL_SDVIDX, SDVIDX{0}, 0x12345678u, 0x90070000u, 0x90000FFFu,
                       0x97FF0000u, 0xB0000000u, p | 16})
        EXPECT_FALSE(sdvalloc_device_in_use(bad)) << std::hex << bad;
}

TEST_F(Sdv, ProgramOwnMisusesStop) {
    SDVIDX p = port("P");
    SDVIDX gone = sdvalloc_device_create(p);
    sdvalloc_device_delete(gone);
    struct {
        const char *what;
        std::function<void()> call;
    } cases[] = {
        {"valid_object of a deleted record", [&] { sdvalloc_valid_object(gone); }},
        {"valid_object of NULL_SDVIDX", [] { sdvalloc_valid_object(NULL_SDVIDX); }},
        {"creation with a malformed index", [] { sdvalloc_device_create(0x90001000); }},
        {"walk of all records resumed with index 0",
         [] {
             SDVIDX i = 0;
             OBJIDX slot = 0;
             sdvalloc_scan_all(&i, &slot);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                c.call();
            },
            testing::ExitedWithCode(2), "FATAL");
    }
}

} // namespace
