// Conversion of configuration files of older builds: the start-up format check to 20-byte
// record headers and the set-up's version conversion, each with files written and read back
// by cfgtool.py. The old configuration must survive every failure byte for byte.
#include "cfg/cfgconvert.h"

#include <filesystem>
#include <string>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgmaint.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "support/fake_tick.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

class CfgConvert : public CfgFileSteps {
protected:
    // The record store's modules, for the set-up and the version conversion's lock.
    static void store() {
        start_store_modules();
        cfgbuf_init();
        key_records_by_first_field();
    }
    static std::string run(void (*step)()) {
        capture();
        step();
        return captured();
    }
};

TEST_F(CfgConvert, EmptyVersion2FileBecomesTheHttpVersion) {
    cfg_write("DR.CFG", "DR", "--version 2");
    std::string out = run(cfg_file_format_check);
    EXPECT_NE(out.find("\nOld version file DR.CFG found: convert it to HTTP version "),
              std::string::npos)
        << out;
    EXPECT_EQ(cfg_dump("DR.CFG", "DR"),
              "header name=QRDR version=3 used=0 unused=0 crc=ok size=16 expected=16\n");
    EXPECT_FALSE(fs::exists(cfg_path("tmp_DR.CFG")));
    EXPECT_EQ(web_get_web_server_status(), 1);
}

TEST_F(CfgConvert, Version2FileWithSlotsTurnsTheWebServerOffAndIsKeptAside) {
    cfg_write("DR.CFG", "DR", "--version 2 --text 60 u:R1 f:77");
    std::string before = get_file(cfg_path("DR.CFG"));
    std::string out = run(cfg_file_format_check);
    EXPECT_NE(out.find("\ncfg_file_format_check: err=3: webserver disabled "), std::string::npos)
        << out;
    EXPECT_EQ(web_get_web_server_status(), 0);
    EXPECT_EQ(get_file(cfg_path("DR.CFG")), before);
    store();
    out = run(cfg_setup);
    EXPECT_NE(out.find("\nOld version file DR.CFG deleted: Please reload configuration "),
              std::string::npos)
        << out;
    EXPECT_EQ(get_file(cfg_path("DR.CFG") + ".bad"), before);
}

// The conversion of one file to 20-byte headers keeps every slot, free ones included.
TEST_F(CfgConvert, RecordsGetTheWebInformationInTheTemporaryFile) {
    cfg_write("DR.CFG", "DR", "--version 2 --text 60 u:R1 f:77 u:R3");
    CFG_FHDL fd = cfg_file_open(0, "DR.CFG", "rb");
    ASSERT_NE(fd, nullptr);
    CFG_FILE header;
    ASSERT_EQ(_fread(&header, 1, sizeof header, fd), sizeof header);
    EXPECT_EQ(cfg_convert_cfg_file(MSGTYPE_DR, fd, &header), 1);
    cfg_file_close(0, fd);
    EXPECT_EQ(cfg_dump("tmp_DR.CFG", "DR"),
              "header name=QRDR version=3 used=2 unused=1 crc=ok size=256 expected=256\n"
              "slot 0 used length=2 record_no=0 info=ffff,0000,0 text=R1 pad=ok crc=ok\n"
              "slot 1 free length=60 record_no=1 info=ffff,0000,0 fill=77 crc=ok\n"
              "slot 2 used length=2 record_no=2 info=ffff,0000,0 text=R3 pad=ok crc=ok\n");

    // A damaged slot stops the conversion and leaves no temporary file.
    cfg_write("DR.CFG", "DR", "--version 2 --text 60 u:R1 t:R2");
    fd = cfg_file_open(0, "DR.CFG", "rb");
    ASSERT_EQ(_fread(&header, 1, sizeof header, fd), sizeof header);
    EXPECT_EQ(cfg_convert_cfg_file(MSGTYPE_DR, fd, &header), 0);
    cfg_file_close(0, fd);
    EXPECT_FALSE(fs::exists(cfg_path("tmp_DR.CFG")));
}

// Files of 20-byte headers but an older text length are the version conversion's: the format
// check leaves them, and the web server stays on.
TEST_F(CfgConvert, FormatCheckPassesOverOlderTwentyByteFiles) {
    cfg_write("DN.CFG", "DN", "--version 3 u:N1 f:77");
    std::string before = get_file(cfg_path("DN.CFG"));
    std::string out = run(cfg_file_format_check);
    EXPECT_EQ(out.find("err="), std::string::npos) << out;
    EXPECT_EQ(web_get_web_server_status(), 1);
    EXPECT_EQ(get_file(cfg_path("DN.CFG")), before);
}

// Files that a store left uneven are recounted before any check: slots past the header's
// counts (a process killed while it stored), stray bytes after the last whole slot, a last slot
// cut short; current and older versions alike. The start-up's format check then finds them
// sound (the web server stays on, no failure report), the torn tail alone is kept aside, and
// the version conversion converts every sound record.
TEST_F(CfgConvert, UnevenFilesAreRecountedBeforeTheFormatCheckAndTheConversion) {
    const struct {
        const char *what, *file, *code, *tool;
        WORD mtype;
        const char *header; // the outside reader's header line after the start-up (its start)
        long tail;          // bytes kept aside as "<file>.bad", 0: none
    } cases[] = {
        {"current, slots past its counts", "DR.CFG", "DR", "u:R1 u:R2 u:R3 --counts 2,0",
         MSGTYPE_DR, "header name=QRDR version=3 used=3 unused=0 crc=ok size=256", 0},
        {"current, stray bytes", "DR.CFG", "DR", "u:R1 f:77 u:R3 --extra 7", MSGTYPE_DR,
         "header name=QRDR version=3 used=2 unused=1 crc=ok size=256", 7},
        {"current, last slot cut", "DR.CFG", "DR", "u:R1 u:R2 u:R3 --extra -5", MSGTYPE_DR,
         "header name=QRDR version=3 used=2 unused=0 crc=ok size=176", 75},
        {"older, count lags its size", "DN.CFG", "DN", "--version 3 u:N1 u:N2 u:N3 --counts 1,0",
         MSGTYPE_DN, "header name=QRDN version=5 used=3 unused=0 crc=ok size=883", 0},
        {"older, last slot cut", "DN.CFG", "DN", "--version 3 u:N1 f:55 u:N3 --extra -9",
         MSGTYPE_DN, "header name=QRDN version=5 used=1 unused=0 crc=ok size=305", 88},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(cfg_path(c.file));
        fs::remove(cfg_path(c.file) + std::string(".bad"));
        cfg_write(c.file, c.code, c.tool);
        std::string before = get_file(cfg_path(c.file));
        std::string out = run(cfg_file_format_check);
        EXPECT_EQ(out.find("err="), std::string::npos) << out;
        EXPECT_EQ(out.find("SYSTEM:"), std::string::npos) << out;
        EXPECT_EQ(web_get_web_server_status(), 1);
        if (c.tail) {
            EXPECT_EQ(get_file(cfg_path(c.file) + std::string(".bad")),
                      before.substr(before.size() - static_cast<size_t>(c.tail)));
        } else {
            EXPECT_FALSE(fs::exists(cfg_path(c.file) + std::string(".bad")));
        }
        // The store's modules once: made again they would drop the pools they hold.
        if (&c == &cases[0])
            store();
        int converted = 0;
        out = output_of([&] { converted = cfg_file_convert(c.mtype); });
        EXPECT_EQ(converted, 1) << out;
        std::string dump = cfg_dump(c.file, c.code);
        EXPECT_EQ(dump.substr(0, strlen(c.header)), c.header) << dump;
    }
    // The conversion alone recounts an older file too.
    cfg_write("DN.CFG", "DN", "--version 3 u:N1 u:N2 --counts 0,1");
    EXPECT_EQ(cfg_file_convert(MSGTYPE_DN), 1);
    std::string dump = cfg_dump("DN.CFG", "DN");
    EXPECT_TRUE(has_line(dump, "header name=QRDN version=5 used=2 unused=0", "crc=ok")) << dump;
}

TEST_F(CfgConvert, VersionConversionKeepsTheSoundUsedRecords) {
    cfg_write("DN.CFG", "DN", "--version 3 u:N0 f:77 u:N1 u:N2 f:55 u:N3 f:77 u:N4");
    std::string before = get_file(cfg_path("DN.CFG"));
    store();
    std::string out = run([] { EXPECT_EQ(cfg_file_convert(MSGTYPE_DN), 1); });
    EXPECT_EQ(out.find("err=1"), std::string::npos) << out;
    std::string dump = cfg_dump("DN.CFG", "DN");
    EXPECT_TRUE(has_line(dump, "header name=QRDN version=5 used=5 unused=0", "size=1461")) << dump;
    for (int n = 0; n < 5; n++)
        EXPECT_TRUE(has_line(
            dump, "slot " + std::to_string(n) + " used length=2 record_no=" + std::to_string(n),
            "text=N" + std::to_string(n) + " pad=ok crc=ok"))
            << dump;
    EXPECT_EQ(get_file(cfg_path("DN.CTMP")), before);
    EXPECT_FALSE(fs::exists(cfg_path("tmp_DN.CFG")));
    // A current file is left as it is.
    std::string now = get_file(cfg_path("DN.CFG"));
    EXPECT_EQ(cfg_file_convert(MSGTYPE_DN), 1);
    EXPECT_EQ(get_file(cfg_path("DN.CFG")), now);
}

// Files of an older version of shorter slots, with a record as long as its old slot: the
// format check leaves them (their headers are of 20 bytes already) and the conversion gives
// every record its new slot whole, byte for byte.
TEST_F(CfgConvert, RecordsFillingAnOlderShorterSlotKeepEveryByte) {
    // A display with a 26-character address and an 18-character name: 55 bytes.
    const std::string sd = "10" + std::string(26, 'A') + "\\x00/0010" + std::string(18, 'N');
    const struct {
        const char *file, *code;
        WORD mtype;
        std::string written, shown; // the record in cfgtool's escapes and in its dump
        int length;
        const char *header;
    } cases[] = {
        {"SD.CFG", "SD", MSGTYPE_SD, sd + "\\x0033",
         "10" + std::string(26, 'A') + "\\0/0010" + std::string(18, 'N') + "\\033", 55,
         "header name=QRSD version=5 used=2 unused=0 crc=ok size=182 expected=182"},
        {"DN.CFG", "DN", MSGTYPE_DN, std::string(77, 'D'), std::string(77, 'D'), 77,
         "header name=QRDN version=5 used=2 unused=0 crc=ok size=594 expected=594"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        cfg_write(c.file, c.code, "--version 3 'u:" + c.written + "' f:77 u:R2");
        std::string before = get_file(cfg_path(c.file));
        std::string out = run(cfg_file_format_check);
        EXPECT_EQ(out.find("err="), std::string::npos) << out;
        EXPECT_EQ(get_file(cfg_path(c.file)), before);
        if (&c == &cases[0])
            store();
        EXPECT_EQ(cfg_file_convert(c.mtype), 1);
        std::string dump = cfg_dump(c.file, c.code);
        EXPECT_TRUE(has_line(dump, c.header, "")) << dump;
        EXPECT_TRUE(has_line(dump, "slot 0 used length=" + std::to_string(c.length),
                             " text=" + c.shown + " pad=ok crc=ok"))
            << dump;
        EXPECT_TRUE(has_line(dump, "slot 1 used length=2 record_no=1", "text=R2 pad=ok crc=ok"))
            << dump;
        EXPECT_EQ(get_file(cfg_path((std::string(c.code) + ".CTMP").c_str())), before);
    }
}

// A saved configuration in a web folder is converted with the main file: its records keep
// every byte in the current slots. One already current is left as it is, and one that cannot
// be read is left as it was, with a warning naming it.
TEST_F(CfgConvert, WebFoldersFilesOfAnOlderVersionAreConvertedWithTheMainFile) {
    for (const char *folder : {"cfg_0/SD.CFG", "cfg_3/SD.CFG", "cfg_7/SD.CFG"})
        fs::create_directories(fs::path(cfg_path(folder)).parent_path());
    cfg_write("SD.CFG", "SD", "--version 3 u:M1");
    cfg_write("cfg_0/SD.CFG", "SD", "--version 3 'u:10AB\\x00/0010S\\x0033' f:77 u:S2");
    cfg_write("cfg_3/SD.CFG", "SD", "u:C1");
    cfg_write("cfg_7/SD.CFG", "SD", "--version 3 --bad-header-crc u:B1");
    std::string current = get_file(cfg_path("cfg_3/SD.CFG"));
    std::string unsound = get_file(cfg_path("cfg_7/SD.CFG"));
    std::string saved = get_file(cfg_path("cfg_0/SD.CFG"));
    store();
    std::string out = output_of([] { EXPECT_EQ(cfg_file_convert(MSGTYPE_SD), 1); });
    std::string dump = cfg_dump("cfg_0/SD.CFG", "SD");
    EXPECT_TRUE(has_line(dump, "header name=QRSD version=5 used=2 unused=0", "size=182")) << dump;
    EXPECT_TRUE(has_line(dump, "slot 0 used length=14", "text=10AB\\0/0010S\\033 pad=ok")) << dump;
    EXPECT_TRUE(has_line(dump, "slot 1 used length=2", "text=S2 pad=ok crc=ok")) << dump;
    EXPECT_EQ(get_file(cfg_path("cfg_0/SD.CTMP")), saved);
    EXPECT_FALSE(fs::exists(cfg_path("cfg_0/tmp_SD.CFG")));
    EXPECT_TRUE(has_line(cfg_dump("SD.CFG", "SD"), "header name=QRSD version=5 used=1", ""));
    EXPECT_EQ(get_file(cfg_path("cfg_3/SD.CFG")), current);
    EXPECT_EQ(get_file(cfg_path("cfg_7/SD.CFG")), unsound);
    EXPECT_NE(out.find("cfg_7/SD.CFG: an older version, not converted"), std::string::npos) << out;
    EXPECT_EQ(out.find("cfg_3/SD.CFG"), std::string::npos) << out;
}

// A file whose header no check reads ("NP.ID") and whose version has no record layout is left
// as it is, never read with the layout of a version that does not exist.
TEST_F(CfgConvert, VersionWithoutALayoutIsNotConverted) {
    store();
    for (WORD version : {6, 0xEDED}) {
        SCOPED_TRACE(version);
        std::string file = "QRNP" + std::string(4, '\0');
        file += std::string(1, static_cast<char>(version & 0xFF)) +
                static_cast<char>(version >> 8) + std::string("\1\0\0\0\0\0", 6);
        file += std::string(12 + 96, '\xED');
        put_file(cfg_path("NP.ID"), file);
        int result = -1;
        std::string out = output_of([&] { result = cfg_file_convert(MSGTYPE_NP); });
        EXPECT_EQ(result, 0);
        EXPECT_NE(out.find("\ncfg file conversion error 5 "), std::string::npos) << out;
        EXPECT_EQ(get_file(cfg_path("NP.ID")), file);
    }
}

TEST_F(CfgConvert, VersionConversionFailuresAndSkips) {
    store();
    struct {
        const char *what, *slots;
        int result;
        bool changed;
        const char *said;
    } cases[] = {
        {"bad CRC slot dropped with a warning", "u:N0 t:N1 u:N2", 1, true, "slot 1 dropped"},
        {"used 2", "u:N0 u:N1", 0, false, "\ncfg file conversion error 6 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_write("DN.CFG", "DN", std::string("--version 3 ") + c.slots);
        if (std::string(c.what) == "used 2") {
            // A slot whose used field is 2, with sound CRCs.
            std::string bytes = get_file(cfg_path("DN.CFG"));
            bytes[16 + 97 + 8] = 2;
            WORD crc = 0;
            for (int i = 0; i < 18; i++) {
                crc ^= static_cast<BYTE>(bytes[16 + 97 + i]);
                for (int b = 0; b < 8; b++)
                    crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            }
            bytes[16 + 97 + 18] = static_cast<char>(crc & 0xFF);
            bytes[16 + 97 + 19] = static_cast<char>(crc >> 8);
            put_file(cfg_path("DN.CFG"), bytes);
        }
        std::string before = get_file(cfg_path("DN.CFG"));
        int result = -1;
        std::string out = output_of([&] { result = cfg_file_convert(MSGTYPE_DN); });
        EXPECT_EQ(result, c.result);
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_EQ(get_file(cfg_path("DN.CFG")) != before, c.changed);
        EXPECT_FALSE(fs::exists(cfg_path("tmp_DN.CFG")));
    }
    std::string dump = cfg_dump("DN.CFG", "DN");
    EXPECT_EQ(dump.find("version=5"), std::string::npos) << dump;

    // "cfg convert off": nothing is converted.
    debug_flag[0xA3] = TRUE;
    cfg_write("DN.CFG", "DN", "--version 3 u:N0");
    std::string before = get_file(cfg_path("DN.CFG"));
    EXPECT_EQ(cfg_file_convert(MSGTYPE_DN), 1);
    EXPECT_EQ(get_file(cfg_path("DN.CFG")), before);
}

// ---- The web user file ----

// The record texts of a dump, one per slot ("free" for a free slot).
std::vector<std::string> texts_of(const std::string &dump) {
    std::vector<std::string> texts;
    size_t at = 0;
    while ((at = dump.find("\nslot ", at)) != std::string::npos) {
        size_t end = dump.find('\n', at + 1);
        std::string line = dump.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        size_t t = line.find(" text=");
        texts.push_back(t == std::string::npos ? "free"
                                               : line.substr(t + 6, line.find(" pad=") - t - 6));
        at = end == std::string::npos ? dump.size() : end;
    }
    return texts;
}

TEST_F(CfgConvert, CurrentWebUserFileIsLeftAndAnyOtherSizeIsConvertedInPlace) {
    cfg_write("NP.ID", "NP", "'u:user_0\\0ann' 'u:user_1\\0bob' u:x f:99");
    std::string current = get_file(cfg_path("NP.ID"));
    ASSERT_EQ(current.size(), 448u);
    EXPECT_TRUE(np_file_check());
    EXPECT_EQ(get_file(cfg_path("NP.ID")), current);

    put_file(cfg_path("NP.ID"), current + std::string(1, '\0'));
    EXPECT_TRUE(np_file_check());
    EXPECT_EQ(get_file(cfg_path("NP.ID")), current) << "records copied, nothing appended";
    EXPECT_FALSE(fs::exists(cfg_path("tmp_NP.ID")));
}

// The web user file is examined by its own start-up check, not the load's: a file a store left
// uneven (accounts stored after the header was last written, a last slot cut short), current or
// older, keeps every whole slot with counts of its own, and says so.
TEST_F(CfgConvert, UnevenWebUserFilesKeepEveryWholeSlot) {
    const struct {
        const char *what, *tool;
        const char *header; // the outside reader's header line after the check (its start)
        std::vector<std::string> texts;
    } cases[] = {
        {"current, accounts past its counts",
         "'u:user_0\\0ann' 'u:user_1\\0bob' f:9 --counts 1,0",
         "header name=QRNP version=4 used=2 unused=1 crc=ok size=340",
         {"user_0\\0ann", "user_1\\0bob", "free"}},
        {"current, last slot cut",
         "'u:user_0\\0ann' 'u:user_1\\0bob' --extra -5",
         "header name=QRNP version=4 used=1 unused=0 crc=ok size=124",
         {"user_0\\0ann"}},
        {"older, count lags its size",
         "--version 2 --text 94 'u:user_0\\0ann' 'u:user_1\\0bob' --counts 0,1",
         "header name=QRNP version=4 used=2 unused=0 crc=ok size=232",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_write("NP.ID", "NP", c.tool);
        std::string out = run([] { EXPECT_TRUE(np_file_check()); });
        EXPECT_TRUE(has_line(out, "WARNING:", "NP.ID: size")) << out;
        std::string dump = cfg_dump("NP.ID", "NP");
        EXPECT_EQ(dump.substr(0, strlen(c.header)), c.header) << dump;
        EXPECT_EQ(dump.find("crc=text"), std::string::npos) << dump;
        std::vector<std::string> texts = texts_of(dump);
        if (!c.texts.empty()) {
            EXPECT_EQ(texts, c.texts) << dump;
        }
        EXPECT_EQ(texts.size(), c.texts.empty() ? 2u : c.texts.size()) << dump;
        EXPECT_FALSE(fs::exists(cfg_path("tmp_NP.ID")));
        EXPECT_FALSE(fs::exists(cfg_path("NP.ID.bad")));
        // Checked again, the file is as the check left it.
        std::string after = get_file(cfg_path("NP.ID"));
        EXPECT_TRUE(np_file_check());
        EXPECT_EQ(get_file(cfg_path("NP.ID")), after);
    }
}

TEST_F(CfgConvert, OldWebUserRecordsGetTheNewAccountDefaults) {
    // Version 1: slot 0 of 40 bytes, a record without a user name, and 15 more users so that
    // slot 16 is the first one left without additions. Version 2 gains the index setting alone.
    std::string slots = "'u:k\\0" + std::string(38, 'n') + "' 'u:e\\0'";
    for (int n = 2; n <= 16; n++)
        slots += " 'u:" + std::to_string(n) + "\\0u'";
    std::string ff;
    for (int i = 0; i < 18; i++)
        ff += "\\xff";
    struct Case {
        const char *options;
        std::string slot0, slot15, slot16;
    } cases[] = {
        {"--version 1 --text 75", "k\\0" + std::string(38, 'n') + ff + "\\x06\\x06\\0",
         "15\\0u" + ff + "\\x06\\x06\\0", "16\\0u"},
        {"--version 2 --text 94", "k\\0" + std::string(38, 'n') + "\\x06\\0", "15\\0u\\x06\\0",
         "16\\0u"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        cfg_write("NP.ID", "NP", std::string(c.options) + " " + slots);
        EXPECT_TRUE(np_file_check());
        std::string dump = cfg_dump("NP.ID", "NP");
        EXPECT_NE(dump.find("header name=QRNP version=4 used=17 unused=0 crc=ok size=1852 "),
                  std::string::npos)
            << dump;
        EXPECT_EQ(dump.find("crc=text"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("crc=header"), std::string::npos) << dump;
        std::vector<std::string> texts = texts_of(dump);
        ASSERT_EQ(texts.size(), 17u) << dump;
        EXPECT_NE(
            dump.find(std::string("slot 0 used length=") + (c.options[10] == '1' ? "61" : "42")),
            std::string::npos)
            << dump;
        EXPECT_EQ(texts[0], c.slot0);
        EXPECT_EQ(texts[1], "e\\0") << "no user name: nothing added";
        EXPECT_EQ(texts[15], c.slot15);
        EXPECT_EQ(texts[16], c.slot16);
    }
}

TEST_F(CfgConvert, AWebUserFileThatCannotBeConvertedIsKeptAside) {
    struct Case {
        const char *slots;
        const char *said;
    } cases[] = {
        {"--version 3 --text 80 u:user_0", "tmp_NP.ID"},                  // no layout for it
        {"--version 1 --text 75 u:user_0 t:user_1", "kept as NP.ID.bad"}, // a damaged slot
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slots);
        fs::remove(cfg_path("NP.ID.bad"));
        cfg_write("NP.ID", "NP", c.slots);
        std::string before = get_file(cfg_path("NP.ID"));
        std::string out = run([] { EXPECT_TRUE(np_file_check()); });
        EXPECT_TRUE(has_line(out, "WARNING:", "NP.ID could not be converted: kept as NP.ID.bad"))
            << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(cfg_path("NP.ID")));
        EXPECT_FALSE(fs::exists(cfg_path("tmp_NP.ID")));
        EXPECT_EQ(get_file(cfg_path("NP.ID.bad")), before);
    }
}

TEST_F(CfgConvert, AWebUserFileThatCannotBeReadIsLeftAsItIs) {
    fs::create_directory(cfg_path("NP.ID"));
    std::string out = run([] { EXPECT_FALSE(np_file_check()); });
    EXPECT_TRUE(has_line(out, "WARNING:", "Is a directory")) << out;
    EXPECT_TRUE(fs::is_directory(cfg_path("NP.ID")));
    EXPECT_FALSE(fs::exists(cfg_path("NP.ID.bad")));
    fs::remove(cfg_path("NP.ID"));
    EXPECT_TRUE(np_file_check()) << "no file: nothing to check";
}

} // namespace
