// Record-type helpers over a loaded store: code lookups, key tests and entry indexes, record
// names, walks over a type's records, the web layer's record information, record counts as on
// disk, the file check behind the unit state, and the GPI input list from "DG.CFG".
#include "cfg/rectype.h"

#include <filesystem>
#include <string>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/rws.h"
#include "hashtbl/hobject.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "support/fake_tick.h"

using namespace zeb_test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// The store with the real key rules; files written before load() are loaded by it.
class RecType : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        use_moving_clock(); // the load's pauses pass at once
        rws_module_init();
        start_cfg();
        // Every test starts from empty folders, also when several share one process.
        for (const auto &entry : fs::directory_iterator(fs::path(cfg_path("DR.CFG")).parent_path()))
            if (entry.is_regular_file())
                fs::remove(entry.path());
        start_store_modules();
        cfgbuf_init();
    }
    void load() {
        capture();
        cfg_setup();
        captured();
    }
};

// A key as the store keeps it: zero-padded record buffer.
std::string key(const std::string &k) {
    std::string padded = k;
    padded.resize(CFG_MESSAGE_BUFFER, '\0');
    return padded;
}

TEST(RecTypeCodes, CodesAndNumbers) {
    struct {
        const char *code;
        WORD mtype;
    } cases[] = {{"DR", 0},      {"RCI", 6},       {"PD", 49},    {"LDN", 45},
                 {"dr", 0xFFFF}, {"QRDR", 0xFFFF}, {"D", 0xFFFF}, {"", 0xFFFF}};
    for (const auto &c : cases)
        EXPECT_EQ(cfgsave_mtype_get(c.code), c.mtype) << c.code;
    EXPECT_STREQ(cfgsave_mtype_name_get(MSGTYPE_RCI), "RCI");
    EXPECT_EQ(cfgsave_mtype_name_get(50), nullptr);
    EXPECT_STREQ(cfgsave_mtype_name_get2(50), "");
    EXPECT_TRUE(is_cfg_file(MSGTYPE_DR));
    EXPECT_FALSE(is_cfg_file(MSGTYPE_AI));
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        EXPECT_EQ(is_statdev_mtype(m), m == MSGTYPE_SD || m == MSGTYPE_SC || m == MSGTYPE_SA);
    EXPECT_FALSE(is_statdev_mtype(50));
}

TEST_F(RecType, KeysEntriesNamesAndWalks) {
    cfg_write("DS.CFG", "DS", "u:SIG1 u:SIG22 f:55 u:SIG333");
    load();
    EXPECT_TRUE(cfg_message_check(MSGTYPE_DS, key("SIG22\0\4"s).data()));
    EXPECT_FALSE(cfg_message_check(MSGTYPE_DS, key("SIG2\0\4"s).data()));
    EXPECT_TRUE(cfg_check(MSGTYPE_DS, key("SIG1\0\4"s).data(), nullptr, 320));
    EXPECT_FALSE(cfg_check(MSGTYPE_DT, key("1\4"s).data(), nullptr, 320));

    WORD index = cfgsave_record_index("DS", key("SIG22\0\4"s).data());
    ASSERT_NE(index, 0xFFFF);
    EXPECT_EQ(cfgsave_record_index2(MSGTYPE_DS, key("SIG22\0\4"s).data()), index);
    EXPECT_EQ(cfgsave_record_index("XX", key("SIG22\0\4"s).data()), 0xFFFF);
    EXPECT_EQ(cfgsave_record_index("DS", key("NONE\0\4"s).data()), 0xFFFF);

    char name[32];
    EXPECT_EQ(cfgsave_get_record_name(MSGTYPE_DS, index, name, 20, ','), 6);
    EXPECT_STREQ(name, "SIG22,");
    EXPECT_EQ(cfgsave_get_record_name(MSGTYPE_DS, index, name, 5, ','), 5);
    EXPECT_STREQ(name, "SIG22");

    // The walk gives the records in key-entry order, as code and text, with their slots.
    HASHSCAN_WKSPC walk{};
    std::vector<std::string> texts;
    std::vector<MEMIDX> slots;
    char message[CFG_MESSAGE_BUFFER];
    WORD length = 0;
    MEMIDX slot = 0;
    for (BOOL first = TRUE;
         cfgsave_scan(MSGTYPE_DS, first, &walk, &slot, message, sizeof message, &length);
         first = FALSE) {
        texts.push_back(std::string(message, strnlen(message, length)));
        slots.push_back(slot);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"DSSIG1", "DSSIG22", "DSSIG333"}));
    EXPECT_EQ(slots, (std::vector<MEMIDX>{0, 1, 3}));
    EXPECT_EQ(cfg_get_record_number(MSGTYPE_DS), 3);
    EXPECT_EQ(cfg_get_record_number(MSGTYPE_DR), 0);
}

TEST_F(RecType, RecordInformationIsReadAndWrittenByTheRecordsKey) {
    cfg_write("DS.CFG", "DS", "--info 3,1,2 u:SIG1 u:SIG22");
    load();
    RECORD_INFO_TAG info{};
    ASSERT_TRUE(cfg_get_header_info(MSGTYPE_DS, "SIG22\0rest", 10, &info));
    EXPECT_EQ(info.record_no, 1);
    EXPECT_EQ(info.admin_bit[0], 3);
    EXPECT_EQ(info.user_bit[0], 1);
    EXPECT_EQ(info.display, 2);

    // A record not in the index: nothing found, then an entry made by writing its information.
    info = RECORD_INFO_TAG{7, {1, 0}, {0, 0}, 5};
    EXPECT_FALSE(cfg_get_header_info(MSGTYPE_DS, "NEW\0", 4, &info));
    EXPECT_EQ(info.record_no, 0);
    EXPECT_EQ(info.display, 0);
    RECORD_INFO_TAG put{0xFFFF, {1, 0}, {0, 2}, 9};
    cfg_put_header_info(MSGTYPE_DS, "NEW\0", 4, &put);
    ASSERT_TRUE(cfg_get_header_info(MSGTYPE_DS, "NEW\0", 4, &info));
    EXPECT_EQ(info.display, 9);
    EXPECT_EQ(info.user_bit[1], 2);

    // A key without a slot ends a walk early.
    HASHSCAN_WKSPC walk{};
    char message[CFG_MESSAGE_BUFFER];
    WORD length = 0;
    int records = 0;
    for (BOOL first = TRUE;
         cfgsave_scan(MSGTYPE_DS, first, &walk, nullptr, message, sizeof message, &length);
         first = FALSE)
        records++;
    EXPECT_EQ(records, 2);

    // The identity types keep the slot number as their key data.
    cfg_put_header_info(MSGTYPE_AI, "1", 1, &put);
    ASSERT_TRUE(cfg_get_header_info(MSGTYPE_AI, "2", 1, &info));
    EXPECT_EQ(info.record_no, 0xFFFF);
    EXPECT_EQ(info.display, 0);
}

std::vector<WORD> statuses;
void note_status(WORD status) {
    statuses.push_back(status);
}

TEST_F(RecType, FileCheckReportsTheWorstStateOfTheFiles) {
    load();
    cfgsave_file_status_register(note_status);
    EXPECT_EQ(cfgsave_file_check(), CFGSAVE_STATUS_INITD);
    cfg_write("DS.CFG", "DS", "u:SIG1 f:77");
    EXPECT_EQ(cfgsave_file_check(), CFGSAVE_STATUS_WRITTEN);
    cfg_write("DR.CFG", "DR", "--bad-header-crc f:77 f:77");
    capture();
    EXPECT_EQ(cfgsave_file_check(), CFGSAVE_STATUS_ERROR);
    fs::remove(cfg_path("VS.CFG"));
    EXPECT_EQ(cfgsave_file_check(), CFGSAVE_STATUS_DELETED);
    captured();
    cfgbuf_filecheck_enabled = FALSE;
    EXPECT_EQ(cfgsave_file_check(), CFGSAVE_STATUS_NONE);
    EXPECT_EQ(statuses, (std::vector<WORD>{CFGSAVE_STATUS_INITD, CFGSAVE_STATUS_WRITTEN,
                                           CFGSAVE_STATUS_ERROR, CFGSAVE_STATUS_DELETED}));
}

TEST_F(RecType, GpiInputListFromThePortRecords) {
    cfg_write("DG.CFG", "DG", "u:12010030200 f:77 u:21234567 u:3 u:4x0100");
    load();
    std::vector<WAQ_GPI_INPUT_TAG> list(MAX_WAQ_GPI_INPUT);
    capture();
    WORD n = get_gpi_input(list.data());
    std::string out = captured();
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0].inter_no, 1);
    EXPECT_EQ(list[0].port, 2);
    EXPECT_EQ(list[0].base, 0x100);
    EXPECT_EQ(list[1].inter_no, 1);
    EXPECT_EQ(list[1].port, 3);
    EXPECT_EQ(list[1].base, 0x200);
    size_t first = out.find("WAQ:Bad port list");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("WAQ:Bad port list", first + 1), std::string::npos) << out;

    fs::remove(cfg_path("DG.CFG"));
    capture();
    EXPECT_EQ(get_gpi_input(list.data()), 0);
    out = captured();
    EXPECT_NE(out.find("WAQ: can't open DG.cfg"), std::string::npos) << out;
}

} // namespace
