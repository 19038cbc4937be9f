// Status-device names, indexes and field access: entries kept in the record, look-ups, public,
// port and socket names, the report address by type, single fields by code, the type questions
// and index validation.
#include <atomic>
#include <thread>

#include "core/settings.h"
#include "port/dos.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "statdev/options.h"
#include "statdev/statdev_env.h"
#include "tally/exp.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"

using namespace zeb_test;

namespace {

class Names : public SdvEnv {
protected:
    static std::string name(SDVIDX index, bool public_name = false, WORD size = 40) {
        char buffer[40] = "junk";
        WORD n = public_name ? statdev_get_name3(buffer, size, index)
                             : statdev_get_name(buffer, size, index);
        EXPECT_EQ(n, strlen(buffer));
        return buffer;
    }
    static std::string return_address(SDVIDX index) {
        char buffer[STATDEV_ADDR_SIZE + 2];
        WORD n = statdev_get_return_address(buffer, sizeof buffer, index);
        EXPECT_EQ(n, strlen(buffer));
        return buffer;
    }
    struct Extracted {
        BOOL result;
        std::string socket, port;
    };
    static Extracted extract(SDVIDX index, const char *default_port_name, BOOL force = FALSE) {
        char socket[48] = "junk", port[28] = "junk";
        BOOL r = _statdev_name_extract(index, socket, sizeof socket, port, sizeof port,
                                       default_port_name, force);
        return {r, socket, port};
    }
};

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

TEST_F(Names, FullAndPublicNames) {
    SDVIDX cam = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    SDVIDX dot = make_device(".x", "010061", SD_KOQ_TSL, 1);
    SDVIDX plain = make_device("PLAIN", "010071", SD_KOQ_TSL, 1);
    EXPECT_EQ(name(cam), "CAM5.1");
    EXPECT_EQ(name(cam, true), "CAM5");
    EXPECT_EQ(name(dot, true), "");
    EXPECT_EQ(name(plain, true), "PLAIN");
    EXPECT_EQ(name(cam, false, 4), "CAM"); // cut to the buffer
    EXPECT_EQ(statdev_get_section2(cam), 1);
    WORD section = 0;
    EXPECT_TRUE(statdev_get_section(cam, &section));
    EXPECT_EQ(section, 1);

    // The null port has no name and says nothing; a device without its name entry is a fault.
    forget_output();
    SDVIDX null_port = 0;
    SDVALLOC_SET_NULL(null_port);
    EXPECT_EQ(name(null_port), "");
    EXPECT_TRUE(reports().empty());
    ASSERT_TRUE(sname_delete_by_index(cam));
    EXPECT_EQ(name(cam), "");
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE statdev name loc error"});
}

TEST_F(Names, ReportAddressByType) {
    SDVIDX k9050 = make_device("MIX.5", "01B5", SD_KOQ_9050, 1, 5);
    SDVIDX k9050_0 = make_device("MIX.0", "01B0", SD_KOQ_9050, 1, 0);
    SDVIDX xun4 = make_device("XUN.2", "0112", SD_KOQ_XUN4, 1, 2);
    SDVIDX gpi = make_device("GPO", "0104001", SD_5911GPO, 0, 1);
    SDVIDX tsl = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    EXPECT_EQ(return_address(k9050), "01B2");
    EXPECT_EQ(return_address(k9050_0), "01B0");
    EXPECT_EQ(return_address(xun4), "011B1");
    EXPECT_EQ(return_address(gpi), "0C04001");
    EXPECT_EQ(return_address(tsl), "010051");
    console2_enable = TRUE;
    EXPECT_EQ(return_address(k9050), "01B5");
    char address[STATDEV_ADDR_SIZE];
    EXPECT_EQ(statdev_get_address(address, sizeof address, k9050), 4);
    EXPECT_STREQ(address, "01B5");
}

TEST_F(Names, PortAndSocketNames) {
    SDVIDX mv = make_device("MV1::PIP4", "01PIP41", SD_KOQ_KLDK2NET, 0, 1, 0xC0A8000A, 9800);
    SDVIDX deep = make_device("X::Y::Z", "01XYZ1", SD_KOQ_KLDK2NET, 0, 1, 0x7F000001, 1);
    SDVIDX colon = make_device("X:Y", "01XY1", SD_KOQ_KLDK2NET, 0, 1, 0x7F000001, 1);
    SDVIDX plain = make_device("PIP", "01PIP1", SD_KOQ_TSLC, 0, 1, 0x0A000005, 8900);

    Extracted e = extract(mv, nullptr);
    EXPECT_TRUE(e.result);
    EXPECT_EQ(e.port, "MV1");
    EXPECT_EQ(e.socket, "MV1::c0a8000a");
    statdev_variable_hdlr(SV_STATDEV_PARAMETER, "SocketNameFormat=UseIPPort");
    EXPECT_EQ(extract(mv, nullptr).socket, "MV1::c0a8000a:9800");
    EXPECT_EQ(extract(deep, nullptr).port, "X");
    // A record's long port name in the comm layer's socket buffer (29 bytes): the port name
    // gives way, the address stays whole, and nothing is cut at run time.
    SDVIDX long_port = make_device("PPPPPPPPPPPPPPPPPPPPPPP::M", "01LONG1", SD_KOQ_KLDK2NET, 0, 1,
                                   0xC0A8000B, 9801);
    char socket_29[29];
    EXPECT_TRUE(
        _statdev_name_extract(long_port, socket_29, sizeof socket_29, nullptr, 0, nullptr, FALSE));
    EXPECT_STREQ(socket_29, "PPPPPPPPPPPP::c0a8000b:9801");
    statdev_variable_hdlr(SV_STATDEV_PARAMETER, "SocketNameFormat=UseNoIPPort");
    EXPECT_TRUE(
        _statdev_name_extract(long_port, socket_29, sizeof socket_29, nullptr, 0, nullptr, FALSE));
    EXPECT_STREQ(socket_29, "PPPPPPPPPPPPPPPPPP::c0a8000b");
    statdev_variable_hdlr(SV_STATDEV_PARAMETER, "SocketNameFormat=UseIPPort");
    for (const std::string &r : reports())
        EXPECT_EQ(r.rfind("SOFTWARE", 0), std::string::npos) << r;

    e = extract(colon, nullptr);
    EXPECT_TRUE(e.result);
    EXPECT_EQ(e.port, "X:Y");
    EXPECT_EQ(e.socket, "::7f000001:1");

    // Without "::" the type's default port names the port and the socket.
    e = extract(plain, "KOQTSLC~");
    EXPECT_TRUE(e.result);
    EXPECT_EQ(e.port, "KOQTSLC~");
    EXPECT_EQ(e.socket, "KOQTSLC~::0a000005:8900");
    char socket[40];
    EXPECT_TRUE(_statdev_name_extract(plain, socket, sizeof socket, nullptr, 0, "KOQTSLC~", FALSE));
    EXPECT_STREQ(socket, "KOQTSLC~::0a000005:8900");
    EXPECT_STREQ(statdev_get_default_port_name(plain), "KOQTSLC~");
    e = extract(plain, "KOQTSLC~", TRUE);
    EXPECT_FALSE(e.result);
    EXPECT_EQ(e.port, "PIP");

    char port[28];
    EXPECT_TRUE(statdev_port_name(mv, nullptr, 0, port, sizeof port));
    EXPECT_STREQ(port, "MV1::PIP4");
}

TEST_F(Names, FieldsByCode) {
    SDVIDX d = make_device("CAM5.1", "010051", SD_KOQ_TSL, 3, 1, 0xC0A8000A, 9800, 16);
    {
        statdev_lockw sdv(d);
        sdv->flags = SDF_CONSOLE_REQ;
        sdv->anchor[0] = 7;
    }
    struct Case {
        STATDEV_INFO code;
        DWORD value;
        bool wide;
    };
    const Case cases[] = {
        {SDINFO_SIZE, 16, false},
        {SDINFO_TYPE, SD_KOQ_TSL, true},
        {SDINFO_PHYSICAL_PORT, 3, false},
        {SDINFO_INTERFACE, 0, false},
        {SDINFO_ID, 0xFFFF, false},
        {SDINFO_ANCHOR, 7, false},
        {SDINFO_FLAGS, SDF_CONSOLE_REQ, false},
        {SDINFO_MODEL, RM_TSLHDLR, false},
        {SDINFO_IPADDRESS, 0xC0A8000A, true},
        {SDINFO_SECTION, 1, false},
    };
    for (const Case &c : cases) {
        DWORD value = 0xA5A5A5A5;
        statdev_get_info(d, c.code, &value);
        EXPECT_EQ(value, c.wide ? c.value : (0xA5A50000 | c.value)) << c.code;
    }
    EXPECT_EQ(statdev_get_type(d), SD_KOQ_TSL);
    EXPECT_EQ(statdev_get_model(d), RM_TSLHDLR);
    EXPECT_EQ(statdev_get_size(d), 16);
    DWORD ip = 0;
    WORD ipport = 0;
    statdev_get_netinfo(d, &ip, &ipport);
    EXPECT_EQ(ip, 0xC0A8000Au);
    EXPECT_EQ(ipport, 9800);
    WORD text = 0;
    EXPECT_EXIT(statdev_get_info(d, SDINFO_TEXT_SOURCE, &text), testing::ExitedWithCode(2), "");
}

TEST_F(Names, TypeQuestionsAndFieldNames) {
    SDVIDX tsl = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    SDVIDX net = make_device("PIP.1", "01PIP1", SD_KOQ_TSLC, 0, 1, 0x0A000005, 8900);
    SDVIDX gpo = make_device("GPO.1", "0104001", SD_5911GPO);
    SDVIDX gpi_in = make_device("GPI.1", "0100001", SD_5910); // 7 characters
    SDVIDX gpi_out = make_device("GPX.1", "010001", SD_5910); // 6 characters
    SDVIDX gpidev = make_device("DEV.1", "01D1", SD_5911DEV);
    EXPECT_TRUE(status_device_is_UMD(tsl));
    EXPECT_FALSE(status_device_is_GPI(tsl));
    EXPECT_TRUE(status_device_is_GPI(gpo));
    EXPECT_FALSE(status_device_is_UMD(gpo));
    EXPECT_FALSE(status_device_is_GPIDEV(gpo));
    EXPECT_TRUE(status_device_is_GPIDEV(gpi_in));
    EXPECT_FALSE(status_device_is_GPIDEV(gpi_out));
    EXPECT_TRUE(status_device_is_GPIDEV(gpidev));
    EXPECT_FALSE(status_device_is_GPI(0x10000001)); // names no record
    for (WORD type = 0; type < _SD_KOQ_MAXTYPE; type++)
        EXPECT_EQ(status_device_is_GPI2(type), type == 11 || type == 30 || type == 31 ||
                                                   (type >= 41 && type <= 44) || type == 54 ||
                                                   type == 55)
            << type;

    char field[40];
    EXPECT_EQ(statdev_get_fieldname(net, field, sizeof field), 11);
    EXPECT_STREQ(field, "0A000005PIP");
    statdev_get_fieldname(tsl, field, sizeof field);
    EXPECT_STREQ(field, "CAM5");
    statdev_get_fieldname(gpo, field, sizeof field);
    EXPECT_STREQ(field, "GPO");
}

TEST_F(Names, TimestampReadsTheWallClock) {
    SDVIDX d = make_device("LOG.1", "01L1", SD_KOQ_LOGGER, 0, 1, 0x7F000001, 1);
    wallclock_hook = [](timespec *now) {
        now->tv_sec = 1700000000;
        now->tv_nsec = 250000000;
    };
    statdev_set_timestamp(d);
    wallclock_hook = nullptr;
    SYSTEMTIME expected;
    wallclock_hook = [](timespec *now) {
        now->tv_sec = 1700000000;
        now->tv_nsec = 250000000;
    };
    GetLocalTime(&expected);
    wallclock_hook = nullptr;
    // The stamp holds the calendar year and the month from 1 (the port layer's time counts
    // years from 1900 and months from 0): 1700000000 is November 2023 in every time zone.
    STATDEV_TIMESTAMP t = device(d).device_info.timestamp;
    EXPECT_EQ(t.year, 2023);
    EXPECT_EQ(t.month, 11);
    EXPECT_EQ(t.year, expected.wYear + 1900);
    EXPECT_EQ(t.month, expected.wMonth + 1);
    EXPECT_EQ(t.day, expected.wDay);
    EXPECT_EQ(t.hour, expected.wHour);
    EXPECT_EQ(t.minute, expected.wMinute);
    EXPECT_EQ(t.second, expected.wSecond);
    EXPECT_EQ(t.hsecond, 25);
}

TEST_F(Names, IndexValidation) {
    for (int unit : {int{EXP_NULL}, int{EXP_STATDEV}, int{EXP_ROPC}, 99})
        EXPECT_TRUE(statdev_index_is_valid(unit, 0xFFFFFFFF, TRUE)) << unit;
    EXPECT_TRUE(statdev_index_is_valid(EXP_STATDEV, 0x90010002, FALSE));
    EXPECT_TRUE(statdev_index_is_valid(EXP_BUTTON, 0x10000002, FALSE));
    EXPECT_FALSE(statdev_index_is_valid(EXP_STATDEV, 0x00010002, FALSE));
    EXPECT_FALSE(statdev_index_is_valid(EXP_STATDEV, 0x90011002, FALSE));
    EXPECT_TRUE(statdev_index_is_valid(EXP_ROPC, 0x0000FFFE, FALSE));
    EXPECT_FALSE(statdev_index_is_valid(EXP_RESOURCE, 0x00010000, FALSE));
    EXPECT_EXIT(statdev_index_is_valid(EXP_STATDEV, 0x1, TRUE), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(statdev_index_is_valid(99, 0x1, FALSE), testing::ExitedWithCode(2), "");
}

} // namespace

namespace {

class NamesEval : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ExpInit();
    }
    SDVIDX device_with(const char *name, const char *key, const char *expression) {
        SDVIDX d = make_device(name, key, SD_KOQ_TSL, 1);
        statdev_lockw sdv(d);
        MySnprintf(sdv->text[0], STATDEV_TEXT_SIZE, "%s", expression);
        return d;
    }
};

// The evaluator reads a device through the unit table: its public name, id and section.
TEST_F(NamesEval, EvaluatorReadsTheDeviceThroughItsTable) {
    SDVIDX d = make_device("CAM5.2", "010052", SD_KOQ_TSL, 1, 2);
    {
        statdev_lockw sdv(d);
        sdv->id = 5;
    }
    char result[600];
    GetResultTextSdv(result, sizeof result, "NAME() ID()", d, &statdev_unit, nullptr, FALSE, FALSE,
                     TOOBJ_UMD);
    EXPECT_STREQ(result, "CAM5 5");
    EXPECT_EQ(statdev_unit.get_model(d), SD_KOQ_TSL); // the type, not the device model
}

// A single update records what the expression reads, keeps nothing of its result and counts
// the device's first event; every device gets one from the all-devices update.
TEST_F(NamesEval, SingleUpdateRecordsDependencies) {
    SDVIDX a = device_with("CAM5.1", "010051", "V($cam)");
    SDVIDX b = device_with("CAM6.1", "010061", "V($cam)x");
    MEMIDX var = NULL_MEMIDX;
    ASSERT_NE(get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, "$cam", &var), RETVAL_FAIL);
    statdev_single_update(a);
    EXPECT_EQ(queued(var, TIOBJ_VAR),
              std::vector<std::string>{std::to_string(TOOBJ_UMD) + " " + std::to_string(a)});
    EXPECT_EQ(device(a).event[0], 1);
    EXPECT_STREQ(device(a).text[1], "");
    statdev_tally_all_update();
    EXPECT_EQ(queued(var, TIOBJ_VAR).size(), 2u);
    EXPECT_EQ(device(a).event[0], 2);
    EXPECT_EQ(device(b).event[0], 1);
    statdev_single_update(0x90000000 | 4000); // no such record: nothing
}

TEST_F(NamesEval, EvaluateAllAsksEveryDevicesDriver) {
    SDVIDX a = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    SDVIDX b = make_device("CAM6.1", "010061", SD_KOQ_TSL, 2);
    STATDEV_TYPE_ENTRIES tsl = {};
    tsl.evaluation_request = [](UNIT_TYPE, SDTYPE, PPORT, WORD, SDVIDX index, const char *, int) {
        note("eval", {static_cast<long>(index)});
        return TRUE;
    };
    ASSERT_TRUE(statdev_type_entries_register(SD_KOQ_TSL, &tsl));
    router_calls.clear();
    statdev_tally_all_evaluate();
    EXPECT_EQ(calls("eval"),
              (std::vector<std::string>{"eval " + std::to_string(a), "eval " + std::to_string(b)}));
}

// An address entry whose device went without taking it answers none, with a warning, and is
// dropped; it never leads to the freed record.
TEST_F(Names, AddressOfAGoneDeviceAnswersNone) {
    SDVIDX cam5 = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    ASSERT_NE(cam5, NULL_SDVIDX);
    ASSERT_TRUE(sdvalloc_device_delete(cam5));
    forget_output();
    SDVIDX found = NULL_SDVIDX;
    EXPECT_FALSE(saddr_get_index("010051", &found));
    EXPECT_EQ(found, NULL_SDVIDX);
    EXPECT_EQ(reports(),
              std::vector<std::string>{"WARNING status device address without a device removed"});
    forget_output();
    EXPECT_FALSE(saddr_get_index("010051", &found));
    EXPECT_TRUE(reports().empty());
}

// A device deleted while other tasks read its name (a port's queue, an evaluation holding its
// index) reads whole, its own name, or gone, an empty name; neither is the program's fault, so
// neither gives a software report. Read on another thread across every deletion, and after.
TEST_F(Names, ADeviceDeletedWhileItsNameIsReadReadsWholeOrGone) {
    std::vector<SDVIDX> devices;
    std::vector<std::string> names;
    for (int i = 0; i < 24; i++) {
        char name[16], address[16];
        MySnprintf(name, sizeof name, "GONE%02d.1", i);
        MySnprintf(address, sizeof address, "0300%02d", i);
        devices.push_back(make_device(name, address, SD_KOQ_TSL, 1));
        ASSERT_NE(devices.back(), NULL_SDVIDX);
        names.push_back(name);
    }
    forget_output();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (size_t i = 0; i < devices.size(); i++) {
                char buffer[40] = "junk";
                WORD n = statdev_get_name(buffer, sizeof buffer, devices[i]);
                wrong += n != 0 && names[i] != buffer;
                reads++;
            }
        }
    });
    for (SDVIDX d : devices) {
        // Each deletion comes while the reader is reading.
        for (int seen = reads.load(); reads.load() < seen + 48;)
            std::this_thread::yield();
        statdev_destroy(d);
    }
    for (int seen = reads.load(); reads.load() < seen + 48;)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    for (SDVIDX d : devices) {
        EXPECT_EQ(name(d), "");
        EXPECT_EQ(return_address(d), "");
    }
    for (const std::string &r : reports())
        EXPECT_NE(r.rfind("SOFTWARE", 0), 0u) << r;
}

} // namespace
