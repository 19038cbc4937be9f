// Whole record files: new files, the soundness and version checks, the header counts, and
// damaged files (bad slots, counts that disagree, sizes that disagree, files that cannot be
// made), each checked with the outside reader and writer (cfgtool.py).
#include "cfg/cfgmaint.h"

#include <filesystem>
#include <string>

#include "cfg/cfg_env.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

TEST(CfgTool, OutsideCrcIsCrc16Arc) {
    int status = -1;
    EXPECT_EQ(cfgtool("selftest", &status), "crc=bb3d\n");
    EXPECT_EQ(status, 0);
}

std::string bytes_of(const std::string &path, size_t at, size_t n) {
    std::string data = get_file(path);
    std::string hex;
    char b[4];
    for (size_t i = at; i < at + n && i < data.size(); i++) {
        snprintf(b, sizeof b, "%s%02x", hex.empty() ? "" : " ",
                 static_cast<unsigned char>(data[i]));
        hex += b;
    }
    return hex;
}

TEST(CfgCreate, NewFilesAsTheOutsideReaderSeesThem) {
    start_cfg();
    struct {
        WORD mtype;
        const char *file;
        const char *code;
        const char *header; // the outside reader's header line
        int slots;
    } cases[] = {
        {MSGTYPE_DR, "DR.CFG", "DR",
         "header name=QRDR version=3 used=0 unused=2 crc=ok size=176 expected=176", 2},
        {MSGTYPE_AI, "ZEB.ID", "AI",
         "header name=QRAI version=1 used=0 unused=1 crc=ok size=31 expected=31", 1},
        {MSGTYPE_DN, "DN.CFG", "DN",
         "header name=QRDN version=5 used=0 unused=8 crc=ok size=2328 expected=2328", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(cfg_file_create(c.mtype), 1);
        EXPECT_EQ(cfg_file_ctrl[c.mtype].used, 0);
        EXPECT_EQ(cfg_file_ctrl[c.mtype].unused, c.slots);
        std::string dump = cfg_dump(c.file, c.code);
        EXPECT_EQ(dump.substr(0, dump.find('\n')), c.header);
        size_t free_slots = 0;
        for (size_t at = dump.find(" fill=77 crc=ok\n"); at != std::string::npos;
             at = dump.find(" fill=77 crc=ok\n", at + 1))
            free_slots++;
        EXPECT_EQ(free_slots, static_cast<size_t>(c.slots)) << dump;
        EXPECT_FALSE(fs::exists(cfg_path(c.file) + ".tmp"));
    }
    std::string dr = cfg_path("DR.CFG");
    EXPECT_EQ(bytes_of(dr, 0, 16), "51 52 44 52 00 00 00 00 03 00 00 00 02 00 6c 99");
    EXPECT_EQ(bytes_of(dr, 16, 20), "00 00 00 00 00 00 00 00 00 00 ff ff ff ff 3c 00 ff 4b 4d 87");
    EXPECT_EQ(get_file(dr).substr(36, 60), std::string(60, '\x77'));
}

TEST(CfgCheck, SoundAndDamagedFilesGiveTheirErrorCodes) {
    start_cfg();
    struct {
        const char *what;
        const char *tool; // writer arguments; null: an empty file
        int check, code, check2, check4;
        const char *log; // a line of the log, or ""
    } cases[] = {
        {"sound, empty", "f:77 f:77", 1, 0, 0, 0, ""},
        {"sound, records", "u:R1 f:55", 1, 0, 0, 1, ""},
        {"one byte more", "f:77 f:77 --extra 1", 0, 2, 2, 2,
         "\nfile size error mtype=0,DR.CFG size=177,176 "},
        {"one byte less", "f:77 f:77 --extra -1", 0, 2, 2, 2, "size=175,176 "},
        {"another type's name", "f:77 f:77 --name QRDP", 0, 2, 2, 2, ""},
        {"header CRC", "f:77 f:77 --bad-header-crc", 0, 3, 2, 2, ""},
        {"empty", nullptr, 0, 1, 2, 2, ""},
        {"version 8", "--version 8", 0, 1, 2, 2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tool)
            cfg_write("DR.CFG", "DR", c.tool);
        else
            put_file(cfg_path("DR.CFG"), "");
        FILE *fd = cfg_file_open(0, "DR.CFG", "rb+");
        ASSERT_NE(fd, nullptr);
        cfg_error_code = CFGERR_OK;
        capture();
        EXPECT_EQ(cfg_file_check(MSGTYPE_DR, fd), c.check);
        std::string out = captured();
        EXPECT_EQ(cfg_error_code, c.code);
        if (c.check == 0) {
            EXPECT_TRUE(has_line(out, "SYSTEM:", "code " + std::to_string(c.code) + ": ")) << out;
        }
        EXPECT_NE(out.find(c.log), std::string::npos) << out;
        if (c.check) {
            EXPECT_EQ(ftell(fd), 0); // left at the start for the caller's reads
        }
        EXPECT_EQ(cfg_file_check2(MSGTYPE_DR, fd), c.check2);
        EXPECT_EQ(cfg_file_check4(MSGTYPE_DR, fd), c.check4);
        cfg_file_close(0, fd);
    }
}

TEST(CfgCheck, OtherVersionsAndTheWebUsersFile) {
    start_cfg();
    // Sound in its own version's terms: 20 + 77 bytes a slot.
    cfg_write("DN.CFG", "DN", "--version 3 'u:VIDEO\\0MON1\\0' f:77");
    FILE *fd = cfg_file_open(0, "DN.CFG", "rb+");
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(cfg_file_check(MSGTYPE_DN, fd), 1);
    EXPECT_EQ(cfg_file_check2(MSGTYPE_DN, fd), 1);
    EXPECT_EQ(cfg_file_check4(MSGTYPE_DN, fd), 2);
    WORD version = 0;
    EXPECT_EQ(cfg_file_version(MSGTYPE_DN, fd, &version), 0);
    EXPECT_EQ(version, 3);
    cfg_file_close(0, fd);

    // Version 6 has no header size of its own: measured with 12 bytes after a warning.
    cfg_write("DR.CFG", "DR", "--version 6");
    fd = cfg_file_open(0, "DR.CFG", "rb+");
    ASSERT_NE(fd, nullptr);
    capture();
    EXPECT_EQ(cfg_file_check(MSGTYPE_DR, fd), 1);
    EXPECT_TRUE(has_line(captured(), "WARNING:", "invalid file version (1)"));
    cfg_file_close(0, fd);

    // "NP.ID" is left to the web accounts: an empty file passes unread.
    put_file(cfg_path("NP.ID"), "");
    fd = cfg_file_open(0, "NP.ID", "rb+");
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(cfg_file_check(MSGTYPE_NP, fd), 1);
    EXPECT_EQ(cfg_file_check2(MSGTYPE_NP, fd), 0);
    cfg_file_close(0, fd);

    // A header that cannot be read has no version.
    put_file(cfg_path("DP.CFG"), "QRDP");
    fd = cfg_file_open(0, "DP.CFG", "rb+");
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(cfg_file_version(MSGTYPE_DP, fd, &version), 2);
    cfg_file_close(0, fd);
}

TEST(CfgCounts, SlotsMoveBetweenUsedAndUnusedButNeverBelowZero) {
    start_cfg();
    ASSERT_EQ(cfg_file_create(MSGTYPE_DR), 1);
    FILE *fd = cfg_file_open(0, "DR.CFG", "rb+");
    ASSERT_NE(fd, nullptr);
    capture();
    EXPECT_EQ(cfg_file_increment_unused(MSGTYPE_DR, fd, 1, 1), 0);
    EXPECT_NE(captured().find("SOFTWARE:"), std::string::npos);
    EXPECT_EQ(cfg_file_check(MSGTYPE_DR, fd), 1);

    EXPECT_EQ(cfg_file_increment_used(MSGTYPE_DR, fd, 1, 1), 1);
    EXPECT_EQ(cfg_file_ctrl[MSGTYPE_DR].used, 1);
    EXPECT_EQ(cfg_file_ctrl[MSGTYPE_DR].unused, 1);
    fflush(fd);
    EXPECT_EQ(cfgtool("dump '" + cfg_path("DR.CFG") + "' DR").substr(0, 72),
              "header name=QRDR version=3 used=1 unused=1 crc=ok size=176 expected=176\n");
    EXPECT_EQ(cfg_file_increment_used(MSGTYPE_DR, fd, 1, 1), 1);
    EXPECT_EQ(cfg_file_increment_used(MSGTYPE_DR, fd, 1, 1), 0); // no free slot left
    EXPECT_EQ(cfg_file_increment_unused(MSGTYPE_DR, fd, 1, 1), 1);
    EXPECT_EQ(cfg_file_check(MSGTYPE_DR, fd), 1);
    cfg_file_close(0, fd);

    // An expansion appends whole free slots behind the records.
    EXPECT_EQ(cfg_file_expand(0, MSGTYPE_DR, 3), 1);
    std::string dump = cfg_dump("DR.CFG", "DR");
    EXPECT_EQ(dump.substr(0, dump.find('\n')),
              "header name=QRDR version=3 used=1 unused=4 crc=ok size=416 expected=416");
}

TEST(CfgDamage, SlotWithABadTextCrcIsFoundAndRewrittenFree) {
    start_cfg();
    cfg_write("DR.CFG", "DR", "u:R1 t:R2");
    FILE *fd = cfg_file_open(0, "DR.CFG", "rb+");
    ASSERT_NE(fd, nullptr);
    CFG_HEADER_BUFFER hb;
    char text[CFG_MESSAGE_BUFFER];
    ASSERT_TRUE(cfg_header_prepare(MSGTYPE_DR, &hb));
    EXPECT_EQ(cfg_record_read(MSGTYPE_DR, fd, 1, &hb, text, sizeof text), cfg_slot::crc_error);
    EXPECT_TRUE(cfg_record_free_write(MSGTYPE_DR, fd, 1, CFG_FILL_CRC_ERROR));
    cfg_file_close(0, fd);
    std::string dump = cfg_dump("DR.CFG", "DR");
    EXPECT_NE(dump.find("slot 0 used length=2 record_no=0 info=0000,0000,0 text=R1 pad=ok crc=ok"),
              std::string::npos);
    EXPECT_NE(dump.find("slot 1 free length=60 record_no=0 info=0000,0000,0 fill=99 crc=ok"),
              std::string::npos)
        << dump;
}

TEST(CfgDamage, CountsThatDisagreeWithTheSlotsAreRewritten) {
    start_cfg();
    // Nine slots, five of them records, while the header says six and three.
    cfg_write("DR.CFG", "DR", "--counts 6,3 u:A f:77 u:B u:C f:55 u:D f:77 u:E f:99");
    FILE *fd = cfg_file_open(0, "DR.CFG", "rb+");
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(cfg_file_check(MSGTYPE_DR, fd), 1); // the sum still matches the size
    CFG_HEADER_BUFFER hb;
    char text[CFG_MESSAGE_BUFFER];
    int16_t used = 0, unused = 0;
    for (WORD n = 0; n < 9; n++) {
        ASSERT_TRUE(cfg_header_prepare(MSGTYPE_DR, &hb));
        cfg_slot s = cfg_record_read(MSGTYPE_DR, fd, n, &hb, text, sizeof text);
        used += s == cfg_slot::used;
        unused += s == cfg_slot::free;
    }
    EXPECT_EQ(used, 5);
    EXPECT_EQ(unused, 4);
    EXPECT_EQ(cfg_file_header_write(fd, used, unused, MSGTYPE_DR), 1);
    EXPECT_EQ(cfg_file_check(MSGTYPE_DR, fd), 1);
    cfg_file_close(0, fd);
    std::string dump = cfg_dump("DR.CFG", "DR");
    EXPECT_EQ(dump.substr(0, dump.find('\n')),
              "header name=QRDR version=3 used=5 unused=4 crc=ok size=736 expected=736");
}

TEST(CfgDamage, UnsoundFileIsKeptAsBadAndCreatedAnew) {
    std::string T = start_cfg();
    std::string dr = cfg_path("DR.CFG");
    for (const char *records : {"u:FIRST f:77 --extra 1", "u:SECOND u:B --extra -3"}) {
        SCOPED_TRACE(records);
        cfg_write("DR.CFG", "DR", records);
        std::string before = get_file(dr);
        FILE *fd = cfg_file_open(0, "DR.CFG", "rb+");
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(cfg_file_check(MSGTYPE_DR, fd), 0);
        cfg_file_close(0, fd);
        capture();
        ASSERT_EQ(cfg_file_create(MSGTYPE_DR), 1);
        std::string out = captured();
        // One generation: the latest unsound file replaces the one kept before.
        EXPECT_EQ(get_file(dr + ".bad"), before);
        EXPECT_TRUE(has_line(out, "SYSTEM:", "<" + dr + "> kept as <" + dr + ".bad>")) << out;
        std::string dump = cfg_dump("DR.CFG", "DR");
        EXPECT_EQ(dump.substr(0, dump.find('\n')),
                  "header name=QRDR version=3 used=0 unused=2 crc=ok size=176 expected=176");
    }
    // The helper the load uses for a file it found unsound; nothing there is not a failure.
    EXPECT_TRUE(cfg_file_keep_bad("DR.CFG"));
    EXPECT_FALSE(fs::exists(dr));
    EXPECT_TRUE(cfg_file_keep_bad("DR.CFG"));
}

// Each unsound file is kept: older copies move on, the oldest of five is dropped, and every
// move is one report.
TEST(CfgDamage, KeptCopiesMoveOnAndTheOldestOfFiveIsDropped) {
    start_cfg();
    std::string dr = cfg_path("DR.CFG");
    capture();
    for (int i = 1; i <= 6; i++) {
        put_file(dr, "copy " + std::to_string(i));
        ASSERT_TRUE(cfg_file_keep_bad("DR.CFG"));
    }
    std::string out = captured();
    const char *kept[] = {".bad", ".bad1", ".bad2", ".bad3", ".bad4"};
    for (int g = 0; g < 5; g++)
        EXPECT_EQ(get_file(dr + kept[g]), "copy " + std::to_string(6 - g)) << kept[g];
    EXPECT_FALSE(fs::exists(dr + ".bad5"));
    size_t reports = 0;
    for (size_t at = out.find("kept as"); at != std::string::npos; at = out.find("kept as", at + 1))
        reports++;
    EXPECT_EQ(reports, 6u) << out;
    EXPECT_TRUE(has_line(out, "kept as <" + dr + ".bad>, oldest copy dropped", "")) << out;
}

TEST(CfgFaults, FileThatCannotBeCreatedIsReportedAndTheUnitRunsOn) {
    start_cfg();
    cfg_write("DR.CFG", "DR", "u:KEEP f:77 --extra 1");
    std::string dr = cfg_path("DR.CFG");
    std::string before = get_file(dr);
    fs::create_directory(dr + ".tmp"); // the temporary file cannot be made
    capture();
    EXPECT_EQ(cfg_file_create(MSGTYPE_DR), 0);
    std::string out = captured();
    EXPECT_TRUE(has_line(out, "SYSTEM:", "file <DR.CFG> create err1")) << out;
    EXPECT_TRUE(has_line(out, "SYSTEM:", "code 1: File create")) << out;
    EXPECT_EQ(cfg_error_code, CFGERR_FILE);
    EXPECT_EQ(get_file(dr), before);
    EXPECT_FALSE(fs::exists(dr + ".bad"));
    // The next attempt succeeds once the way is free.
    fs::remove(dr + ".tmp");
    EXPECT_EQ(cfg_file_create(MSGTYPE_DR), 1);
}

TEST(CfgFaults, SecureStoreIntoAFileShorterThanItsSlotFails) {
    start_cfg();
    ASSERT_EQ(cfg_file_create(MSGTYPE_DR), 1);
    EXPECT_TRUE(cfg_file_holds_slot(MSGTYPE_DR, 1));
    std::string dr = cfg_path("DR.CFG");
    struct {
        const char *what;
        size_t size;
        WORD slot;
    } cases[] = {{"beyond the end", 176, 2}, {"cut inside the slot", 175, 1}, {"empty", 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::resize_file(dr, c.size);
        capture();
        EXPECT_FALSE(cfg_file_holds_slot(MSGTYPE_DR, c.slot));
        std::string out = captured();
        EXPECT_TRUE(has_line(out, "SYSTEM:", "file <DR.CFG> shorter than slot")) << out;
        EXPECT_TRUE(has_line(out, "SYSTEM:", "code 2: ")) << out;
    }
}

} // namespace
