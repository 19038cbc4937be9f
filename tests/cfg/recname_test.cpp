// Record names: the keys of the record types byte for byte, built the way the store builds them
// (from a zero-padded copy of the given bytes only), the status-device names with their
// address and section rules, cutting at the buffer's end and the refusal of over-long keys.
#include "cfg/recname.h"

#include "cfg/cfgstore.h"

#include <string>

#include "memory/mem_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class RecName : public MemEnv {
protected:
    void SetUp() override {
        MemEnv::SetUp();
        dbg_printf_timestamp = FALSE;
    }
};

// The key of text as the store builds it: its length and bytes up to the end mark.
std::string key_of(WORD mtype, const std::string &text, WORD which = 0, WORD *length = nullptr) {
    char key[CFG_MESSAGE_BUFFER];
    recname_init();
    WORD n = cfg_key_build(mtype, which, text.data(), static_cast<WORD>(text.size()), key, 2);
    if (length)
        *length = n;
    if (n == 0)
        return {};
    for (WORD i = n; i < CFG_MESSAGE_BUFFER; i++)
        EXPECT_EQ(key[i], 0) << "padding at " << i;
    return std::string(key, n);
}

// An SD body: unit, port, address, type character, four characters, device name, the two
// extended-type characters.
std::string sd_body(const std::string &address, char type, const std::string &devname,
                    const std::string &type2 = "00") {
    return "12"s + address + '\0' + type + "0040" + devname + '\0' + type2;
}

TEST_F(RecName, KeysByteForByte) {
    struct {
        const char *what;
        WORD mtype;
        WORD which;
        std::string text;
        std::string key; // end mark included
    } cases[] = {
        {"DN", MSGTYPE_DN, 0,
         "VIDEO\0MON1\0"
         "01\0"s,
         "VIDEO\0MON1\0\4"s},
        {"DP", MSGTYPE_DP, 0, "1A"s, "1A\4"s},
        {"AI", MSGTYPE_AI, 0, "7whatever"s, "ID\0\4"s},
        {"VS without device", MSGTYPE_VS, 0,
         "VAR\0CTL\0"
         "1S\0\0"s,
         "\4"s},
        {"VS by device name", MSGTYPE_VS, 0,
         "VAR\0CTL\0"
         "1SDEV\0ADDR\0"s,
         "VAR\0S1DEV\0\4"s},
        {"VS by address", MSGTYPE_VS, 0,
         "VAR\0CTL\0"
         "1S\0ADDR\0"s,
         "VAR\0S1ADDR\0\4"s},
        {"LDN", MSGTYPE_LDN, 0,
         "R1\0O2\0"
         "05LOCAL\0"s,
         "R1\0O2\0"
         "05\0\4"s},
        {"DR", MSGTYPE_DR, 0,
         "1A"
         "00000001"
         "00000002"
         "01"
         "010"
         "020"
         "RTR1\0"s,
         "RTR1\0\4"s},
        {"RI first", MSGTYPE_RI, 0, "R\0P\0S\0"s, "R\0P\0\4"s},
        {"RI second", MSGTYPE_RI, 1, "R\0P\0S\0"s, "R\0S\0\4"s},
        {"RO second", MSGTYPE_RO, 1, "R\0P\0S\0"s, "R\0S\0\4"s},
        {"RCI", MSGTYPE_RCI, 0,
         "R\0OUT\0"
         "0001IN\0"s,
         "R\0OUT\0IN\0\4"s},
        {"RCO", MSGTYPE_RCO, 0,
         "R\0OUT\0"
         "0001ABCDxyz"s,
         "ABCD\4"s},
        {"SC", MSGTYPE_SC, 0, "12ADDR\0text"s, "12ADDR\0\4"s},
        {"DI", MSGTYPE_DI, 0, "1C0A80001rest"s, "C0A80001\4"s},
        {"IP", MSGTYPE_IP, 0, "1C0A80001rest"s, "1C0A80001\4"s},
        {"TA", MSGTYPE_TA, 0, "10203rest"s, "10203\4"s},
        {"PRI", MSGTYPE_PRI, 0, "2xR\0IN\0"s,
         "R\0IN\0"
         "2\4"s},
        {"PRR", MSGTYPE_PRR, 0, "2xRTR\0"s,
         "RTR\0"
         "2\4"s},
        {"WO", MSGTYPE_WO, 0, "1USER\0OPT\0val"s, "1USER\0OPT\0\4"s},
        {"PI", MSGTYPE_PI, 0, "T\0D\0N\0data"s, "T\0D\0N\0\4"s},
        {"SD GPI output", MSGTYPE_SD, 0, sd_body("12", 'S', "GPO"), "GPO.12\0\4"s},
        {"SD on a serial display", MSGTYPE_SD, 0, sd_body("3A", 'L', "UMD"), "UMD.A\0\4"s},
        {"SD screen, address prefix", MSGTYPE_SD, 0, sd_body("3A", 'N', "0a0b0c0d:1234CAM"),
         "CAM\0\4"s},
        {"SD network, 8-digit prefix", MSGTYPE_SD, 0, sd_body("3A", 'Q', "C0A80001CAM"),
         "CAM.A\0\4"s},
        {"SD name that only begins in hex", MSGTYPE_SD, 0, sd_body("3A", 'N', "CAM1"), "CAM1\0\4"s},
        {"SD seven digits are no address", MSGTYPE_SD, 0, sd_body("3A", 'N', "0a0b0c0ZOOM"),
         "0a0b0c0ZOOM\0\4"s},
        {"SD extended type", MSGTYPE_SD, 0, sd_body("3A", '/', "UMD", "25"), "UMD.A\0\4"s},
        {"SD networked GPI device", MSGTYPE_SD, 0, sd_body("b1", 'R', "C0A80001DEV"),
         "DEV.b1\0\4"s},
        {"SD networked GPI device without address", MSGTYPE_SD, 0, sd_body("b1", 'R', "DEV"),
         "\4"s},
        {"SD unknown type", MSGTYPE_SD, 0, sd_body("3A", '?', "UMD"), "\4"s},
        {"SD type without model", MSGTYPE_SD, 0, sd_body("3A", '8', "UMD"), "\4"s},
        // Fields the text does not hold read as zeros.
        {"DR short", MSGTYPE_DR, 0, "1A"s, "\0\4"s},
        {"LDN short", MSGTYPE_LDN, 0, "R1"s, "R1\0\0\0\0\0\4"s},
        {"RCO short", MSGTYPE_RCO, 0, "R\0"s, "\0\0\0\0\4"s},
        {"SD empty", MSGTYPE_SD, 0, ""s, "\4"s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        capture();
        WORD length = 0;
        std::string key = key_of(c.mtype, c.text, c.which, &length);
        captured();
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(length, c.key.size());
    }
}

TEST_F(RecName, KeyIsBuiltFromTheGivenBytesOnly) {
    // The bytes after the given length are never read, even without any NUL.
    std::string text = "R1\0O2\0"
                       "05"s +
                       std::string(400, 'X');
    EXPECT_EQ(key_of(MSGTYPE_LDN, text.substr(0, 4)), "R1\0O\0\0\0\0\4"s);
    char buffer[600];
    memset(buffer, 'X', sizeof buffer);
    char key[CFG_MESSAGE_BUFFER];
    capture();
    recname_init();
    EXPECT_EQ(cfg_key_build(MSGTYPE_DS, 0, buffer, 100, key, 2), 102);
    captured();
}

TEST_F(RecName, TypesWithoutKeysWriteNothing) {
    recname_init();
    for (WORD m : {MSGTYPE_DO, MSGTYPE_QT, MSGTYPE_TS, MSGTYPE_QY, MSGTYPE_XD}) {
        char name[8] = "keep";
        EXPECT_EQ(cfg_message_type[m].msg_name[0](name, sizeof name, "body", 2), 0);
        EXPECT_STREQ(name, "keep");
    }
    EXPECT_EQ(cfg_message_type[MSGTYPE_DN].msg_name[1], nullptr);
}

TEST_F(RecName, OverLongKeysAreRefusedWholeAndCutOnlyAtTheBuffer) {
    WORD length = 0;
    capture();
    EXPECT_EQ(key_of(MSGTYPE_VC, std::string(126, 'V') + '\0', 0, &length), "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(key_of(MSGTYPE_VC, std::string(125, 'V') + '\0', 0, &length).size(), 127u);
    std::string out = captured();
    EXPECT_NE(out.find("Record key too long"), std::string::npos) << out;

    // A 322-character name fills a 323-byte buffer with its NUL: no room for the end mark.
    std::string name(322, 'N');
    char key[CFG_MESSAGE_BUFFER];
    capture();
    EXPECT_EQ(msg_name_VC(key, sizeof key, (name + '\0').c_str(), 2), 323);
    out = captured();
    EXPECT_NE(out.find("WAQ message too long"), std::string::npos) << out;
    EXPECT_EQ(key[321], 'N');
    EXPECT_EQ(key[322], 0);

    // Router names need a buffer of more than 18 bytes.
    capture();
    EXPECT_EQ(msg_name_DR(key, 18, "1A", 2), 0);
    EXPECT_EQ(msg_name_PRR(key, 18, "1A", 2), 0);
    captured();
    char body[CFG_MESSAGE_BUFFER] = "1A";
    EXPECT_EQ(msg_name_DR(key, 19, body, 2), 2);
}

TEST_F(RecName, StatusDeviceNamesFitTheFrameworksBuffer) {
    char name[28];
    std::string devname(40, 'D');
    WORD n = statdev_assemble_status_device_name(name, sizeof name, '1', '2', "3A", 'L', "00",
                                                 devname.c_str());
    EXPECT_EQ(n, sizeof name);
    EXPECT_EQ(std::string(name), std::string(27, 'D'));

    char saddress[8], section[2];
    statdev_assemble_address(saddress, sizeof saddress, section, sizeof section, "12B");
    EXPECT_STREQ(saddress, "12");
    EXPECT_STREQ(section, "B");
    statdev_assemble_address(saddress, sizeof saddress, section, sizeof section, "");
    EXPECT_STREQ(saddress, "");
    EXPECT_STREQ(section, "");

    WORD room = 20;
    EXPECT_EQ(msg_name_umd_name_extract(name, &room, '1', '2', "3", "0a0b0c0dCAM", "A"), 6);
    EXPECT_STREQ(name, "CAM.A");
    EXPECT_EQ(room, 14);
}

TEST_F(RecName, BuiltInTypeTables) {
    struct {
        char type;
        const char *type2;
        DWORD expected;
    } cases[] = {
        {'6', "00", 9},          {'l', "00", 23},         {'L', "00", 23},
        {'/', "24", 38},         {'/', "3a", SD_NO_TYPE}, {'/', "23", SD_NO_TYPE},
        {'/', "g1", SD_NO_TYPE}, {'/', "2A", 44},         {'/', "2a", 44},
        {'/', "39", 59},         {'a', "00", 11},         {'?', "00", SD_NO_TYPE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(recname_status_device_type(c.type, c.type2), c.expected) << c.type << c.type2;
    EXPECT_EQ(recname_statdev_model(23), 120);
    EXPECT_EQ(recname_statdev_model(59), 156);
    capture();
    EXPECT_EQ(recname_statdev_model(10), 0xFFFF);
    captured();
}

WORD fake_model(DWORD) {
    return 7;
}
BOOL yes(WORD) {
    return TRUE;
}

TEST_F(RecName, RegisteredFrameworkAnswersReplaceTheBuiltIns) {
    RECNAME_STATDEV_HOOKS hooks{};
    hooks.statdev_model = fake_model;
    hooks.comm_network_device = yes;
    recname_statdev_hooks_register(&hooks);
    EXPECT_EQ(key_of(MSGTYPE_SD, sd_body("3A", 'L', "C0A80001CAM")), "CAM.A\0\4"s);
    recname_statdev_hooks_register(nullptr);
    EXPECT_EQ(key_of(MSGTYPE_SD, sd_body("3A", 'L', "C0A80001CAM")), "C0A80001CAM.A\0\4"s);
}

} // namespace
