// Record files: the record-type table's walks and limits, and records written into slots and
// read back, each checked against the outside reader and writer (cfgtool.py).
#include "cfg/cfgfile.h"

#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/cfgmaint.h"
#include "cfg/reclimits.h"
#include "gpi/gpiport.h"
#include "net/identity.h"
#include "router/router.h"
#include "statdev/statdev.h"
#include "web/waccount.h"

using namespace zeb_test;

// The record limits restate the handlers' own limits where a handler keeps one in its header.
static_assert(SD_RECORD_NAME_MAX == STATDEV_RECORD_NAME_MAX);
static_assert(SA_RECORD_ATTRIBUTES_MAX == ROOM_NAME_SIZE - 1);
static_assert(DR_RECORD_FORMAT_MAX == ROUTER_FORMAT_SIZE - 1);
static_assert(GPI_RECORD_LIST_MAX == GPIPORT_MAX_LIST);
static_assert(NP_BODY_MAX_STORED == NP_BODY_MAX + 1);
static_assert(AI_BODY_LENGTH == AI_RECORD_LENGTH && DI_BODY_LENGTH == DI_RECORD_LENGTH);

namespace {

std::string code_of(WORD mtype) {
    return cfg_message_type[mtype].name + 2;
}

TEST(CfgTable, WalksVisitTheLoadOrderAndEveryTypeFitsTheBuffers) {
    std::string walk0;
    for (BYTE m = first_message_type[0]; m != CFG_WALK_END; m = cfg_walk_next(0, m))
        walk0 += code_of(m) + " ";
    EXPECT_EQ(walk0, "AI DI VC DP DT DG DR PRR RI RO OC DN SN LDN LSN PRI PRO RCI RCO DS CS SD "
                     "SC SA VS PI TA GN WO NP PD ");
    EXPECT_EQ(code_of(first_message_type[1]), "VC");
    EXPECT_EQ(cfg_walk_next(1, MSGTYPE_VC), CFG_WALK_END);

    int files = 0;
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        const MESSAGE_TYPE &row = cfg_message_type[m];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(std::string(row.name, 2), "QR");
        EXPECT_EQ(code_of(m).size(), row.prefix_length);
        EXPECT_LE(row.message_length[row.version] + row.prefix_length, CFG_MESSAGE_BUFFER);
        EXPECT_LE(row.index_length[row.version], CFG_NAME_SIZE);
        files += row.filename[0] != 0;
        // Each type with a file has its slot in the record limits, none without one.
        bool limited = false;
        for (const CFG_SLOT_LIMIT &limit : cfg_slot_limits)
            limited = limited || limit.mtype == m;
        EXPECT_EQ(limited, row.filename[0] != 0);
    }
    EXPECT_EQ(files, 32);
}

std::string text_of(const char *s, size_t n) {
    return std::string(s, n);
}

TEST(CfgSlots, RecordsWrittenInPlaceCarryTheirCrcs) {
    start_cfg();
    ASSERT_EQ(cfg_file_create(MSGTYPE_DR), 1);
    FILE *fd = cfg_file_open(0, "DR.CFG", "rb+");
    ASSERT_NE(fd, nullptr);
    CFG_HEADER_BUFFER hb;
    ASSERT_TRUE(cfg_header_prepare(MSGTYPE_DR, &hb));
    ASSERT_EQ(hb.header_size, 20);
    // A text that fills its slot exactly has no padding.
    std::string full(60, 'F');
    EXPECT_TRUE(cfg_record_write(MSGTYPE_DR, fd, 0, &hb, full.data(), 60));
    ASSERT_TRUE(cfg_header_prepare(MSGTYPE_DR, &hb));
    hb.info->admin_bit[0] = 0x03;
    hb.info->user_bit[1] = 0x80;
    hb.info->display = 0xFFFF; // a mark of the key index, never stored
    EXPECT_TRUE(cfg_record_write(MSGTYPE_DR, fd, 1, &hb, "R1\0X", 4));
    // One byte over the slot is refused and writes nothing.
    std::string over(61, 'O');
    EXPECT_FALSE(cfg_record_write(MSGTYPE_DR, fd, 1, &hb, over.data(), 61));
    EXPECT_EQ(cfg_dump("DR.CFG", "DR"),
              "header name=QRDR version=3 used=0 unused=2 crc=ok size=176 expected=176\n"
              "slot 0 used length=60 record_no=0 info=0000,0000,0 text=" +
                  full +
                  " pad=ok crc=ok\n"
                  "slot 1 used length=4 record_no=1 info=0003,8000,0 text=R1\\0X pad=ok crc=ok\n");

    char text[CFG_MESSAGE_BUFFER];
    ASSERT_TRUE(cfg_header_prepare(MSGTYPE_DR, &hb));
    EXPECT_EQ(cfg_record_read(MSGTYPE_DR, fd, 1, &hb, text, sizeof text), cfg_slot::used);
    EXPECT_EQ(text_of(text, hb.record->length), std::string("R1\0X", 4));
    EXPECT_EQ(hb.info->record_no, 1);
    EXPECT_EQ(hb.info->admin_bit[0], 0x03);

    // A deleted record's slot: 0x55 over the text, information zero, both CRCs right.
    EXPECT_TRUE(cfg_record_free_write(MSGTYPE_DR, fd, 1, CFG_FILL_DELETED));
    EXPECT_EQ(cfg_record_read(MSGTYPE_DR, fd, 1, &hb, text, sizeof text), cfg_slot::free);
    cfg_file_close(0, fd);
    EXPECT_NE(cfg_dump("DR.CFG", "DR")
                  .find("slot 1 free length=60 record_no=0 info=0000,0000,0 fill=55 crc=ok"),
              std::string::npos);
}

TEST(CfgSlots, IdentityFilesUseTheShortHeader) {
    start_cfg();
    ASSERT_EQ(cfg_file_create(MSGTYPE_AI), 1);
    FILE *fd = cfg_file_open(0, "ZEB.ID", "rb+");
    ASSERT_NE(fd, nullptr);
    CFG_HEADER_BUFFER hb;
    ASSERT_TRUE(cfg_header_prepare(MSGTYPE_AI, &hb));
    EXPECT_EQ(hb.header_size, 12);
    EXPECT_EQ(hb.info, nullptr);
    EXPECT_EQ(hb.data_size, 2);
    EXPECT_TRUE(cfg_record_write(MSGTYPE_AI, fd, 0, &hb, "ID", 3));
    EXPECT_TRUE(cfg_file_increment_used(MSGTYPE_AI, fd, 1, 1));
    cfg_file_close(0, fd);
    EXPECT_EQ(cfg_dump("ZEB.ID", "AI"),
              "header name=QRAI version=1 used=1 unused=0 crc=ok size=31 expected=31\n"
              "slot 0 used length=3 text=ID\\0 pad=ok crc=ok\n");
}

TEST(CfgSlots, ReadsWhatTheOutsideWriterWrote) {
    start_cfg();
    cfg_write("DN.CFG", "DN", "--info ffff,1,2 'u:VIDEO\\0MON1\\0' f:55 t:abc h:xyz f:99");
    FILE *fd = cfg_file_open(0, "DN.CFG", "rb+");
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(cfg_file_check(MSGTYPE_DN, fd), 1);
    CFG_HEADER_BUFFER hb;
    char text[CFG_MESSAGE_BUFFER];
    const cfg_slot want[] = {cfg_slot::used, cfg_slot::free, cfg_slot::crc_error,
                             cfg_slot::crc_error, cfg_slot::free};
    for (WORD n = 0; n < 5; n++) {
        ASSERT_TRUE(cfg_header_prepare(MSGTYPE_DN, &hb));
        EXPECT_EQ(cfg_record_read(MSGTYPE_DN, fd, n, &hb, text, sizeof text), want[n]) << n;
        if (n == 0) {
            EXPECT_EQ(text_of(text, hb.record->length), std::string("VIDEO\0MON1\0", 11));
            EXPECT_EQ(hb.info->admin_bit[0], 0xFF);
            EXPECT_EQ(hb.info->user_bit[0], 0x01);
            EXPECT_EQ(hb.info->display, 2);
        }
    }
    // Past the last slot the read is short.
    EXPECT_EQ(cfg_record_read(MSGTYPE_DN, fd, 5, &hb, text, sizeof text), cfg_slot::io_error);
    EXPECT_EQ(cfg_error_code, CFGERR_FILE);
    // The header CRC covers the record information too: a changed permission bit is caught.
    BYTE user_bits = 0x02;
    ASSERT_EQ(fseek(fd, 16 + 4, SEEK_SET), 0);
    ASSERT_EQ(fwrite(&user_bits, 1, 1, fd), 1u);
    ASSERT_TRUE(cfg_header_prepare(MSGTYPE_DN, &hb));
    EXPECT_EQ(cfg_record_read(MSGTYPE_DN, fd, 0, &hb, text, sizeof text), cfg_slot::crc_error);
    cfg_file_close(0, fd);
}

TEST(CfgSlotsDeath, TypeNotSetUpIsAnInternalError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            start_cfg();
            cfg_file_ctrl[MSGTYPE_DR].version = 0;
            cfgsave_new_header(MSGTYPE_DR);
        },
        ::testing::ExitedWithCode(2), "nul cfg version");
}

} // namespace
