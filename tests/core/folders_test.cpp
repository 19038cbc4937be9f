// Folders: where program file names resolve under ZEB_ROOT, the choice of the configuration
// folder by the root file, and the folder keywords of the arguments.
#include "core/folders.h"

#include <filesystem>

#include "core/core_env.h"
#include "core/zebarg.h"
#include "port/files.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

std::string resolve(const char *name, size_t len = 1024) {
    char path[1024];
    memset(path, 'x', sizeof path);
    size_t n = fileuser_path_translate_full(path, len, name);
    return n ? std::string(path) : "<0>";
}

// Multi-partition layout with a root file that names DEMO.
std::string start_demo() {
    std::string root = start_core();
    use_multi_partition = TRUE;
    fs::create_directories(root + "/home/ZEBCFG/DEMO");
    put_file(root + "/home/ZEBCFG/ZEBROOT.TXT", "DEMO\r\n");
    fileuser_cfg_path_setup(FALSE);
    fileuser_jb2_path_setup();
    return root;
}

TEST(Folders, NamesResolveByNameAndExtension) {
    std::string T = start_demo();
    std::string demo = T + "/home/ZEBCFG/DEMO/";
    struct {
        const char *name;
        std::string path;
    } cases[] = {
        {"DR.CFG", demo + "DR.CFG"},
        {"dr.cfg", demo + "dr.cfg"},
        {"cfg_0/PI.CFG", demo + "cfg_0/PI.CFG"},
        {"c:/cfg_3/DR.CFG", demo + "cfg_3/DR.CFG"},
        {"PI.CFG", T + "/root/ZEBSYS/PI.CFG"},
        {"X.PI.CFG", demo + "X.PI.CFG"},
        {"A.B.XPT", demo + "A.B.XPT"},
        {"ZEB.ID", T + "/root/ZEBSYS/ZEB.ID"},
        {"C:/AUTOEXEC.BAT", T + "/root/ZEBSYS/AUTOEXEC.BAT"},
        {"c:\\AUTOEXEC.BAT", T + "/root/ZEBSYS/AUTOEXEC.BAT"},
        {"autoexec.bat", T + "/root/ZEBSYS/autoexec.bat"},
        {"c:/", T + "/root/ZEBSYS/"},
        {"C:X", T + "/root/ZEBSYS/C:X"},
        {"debug.txt", T + "/home/ZEBLOG/debug.txt"},
        {"serial_no.txt", T + "/home/ZEBLOG/serial_no.txt"},
        {"shot.bmp", T + "/home/ZEBLOG/shot.bmp"},
        {"ZEB88V1", T + "/root/ZEBRUN/ZEB88V1"},
        {"ZEB88V1.NEW", T + "/root/ZEB88V1.NEW"},
        {"_Empty.jb2", T + "/home/ZEBCFG/JB2/_Empty.jb2"},
        {"\\WEB\\INDEX.HTM", T + "/WEB/INDEX.HTM"},
        {"/home/ZEBCFG/JB2/_Empty.jb2", T + "/home/ZEBCFG/JB2/_Empty.jb2"},
        {"/etc/network/interfaces", T + "/etc/network/interfaces"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resolve(c.name), c.path) << c.name;
    // A path already under ZEB_ROOT is not prefixed twice.
    std::string under = T + "/home/ZEBCFG/JB2/_Empty.jb2";
    EXPECT_EQ(resolve(under.c_str()), under);
}

TEST(Folders, ShortDestinationCutsOrGivesNothing) {
    std::string T = start_demo();
    std::string folder = T + "/root/ZEBSYS/";
    char path[1024];
    // Room for the folder and 15 characters of the name.
    EXPECT_EQ(fileuser_path_translate_full(path, folder.size() + 16, "ABCDEFGHIJKLMNOPQRST.ID"),
              folder.size() + 16);
    EXPECT_EQ(std::string(path), folder + "ABCDEFGHIJKLMNO");
    EXPECT_EQ(fileuser_path_translate_full(path, folder.size(), "A.ID"), 0u);
    // The port layer's form never hands out a cut path.
    capture();
    fileuser_path_translate(path, folder.size() + 16, "ABCDEFGHIJKLMNOPQRST.ID");
    EXPECT_EQ(std::string(path), "");
    EXPECT_NE(captured().find("file name too long"), std::string::npos);
    fileuser_path_translate(path, sizeof path, "DR.CFG");
    EXPECT_EQ(std::string(path), T + "/home/ZEBCFG/DEMO/DR.CFG");
}

TEST(Folders, RootFileNamesAnExistingFolder) {
    std::string T = start_core();
    fs::create_directories(T + "/home/DEMO");
    put_file(T + "/home/ZEBROOT.TXT", "DEMO\r\n");
    fileuser_cfg_path_setup(FALSE);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/home/DEMO/").c_str());
    EXPECT_STREQ(fileuser_permissions_path, (T + "/home/DEMO//WAPI").c_str());
    EXPECT_EQ(fileuser_cfg_path_state, RPS_CONSOLE);
    // A full path below the configuration root, as the set-up service writes it.
    fs::create_directories(T + "/home/OTHER");
    put_file(T + "/home/ZEBROOT.TXT", "/home/OTHER\n");
    fileuser_cfg_path_setup(FALSE);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/home/OTHER/").c_str());
}

TEST(Folders, UnsoundRootFileLeavesTheConfigurationRoot) {
    struct {
        const char *what, *text, *report;
    } cases[] = {
        {"folder missing", "DEMO\r\n", "Invalid config path ignored"},
        {"colon on a later line", "DEMO\r\nC:/x\r\n", "Invalid ZEBROOT.TXT"},
        {"empty first line", "\r\nDEMO\r\n", nullptr},
    };
    std::string T = start_core();
    for (const auto &c : cases) {
        put_file(T + "/home/ZEBROOT.TXT", c.text);
        capture();
        fileuser_cfg_path_setup(FALSE);
        std::string out = captured();
        EXPECT_STREQ(fileuser_cfg_path, (T + "/home/").c_str()) << c.what;
        EXPECT_EQ(fileuser_cfg_path_state, RPS_IDLE) << c.what;
        if (c.report)
            EXPECT_NE(out.find(c.report), std::string::npos) << c.what << out;
        else
            EXPECT_EQ(out.find("Invalid"), std::string::npos) << c.what << out;
    }
}

TEST(Folders, NoRootFileFallsBackToTheDefaultFolderAndMakesIt) {
    std::string T = start_core();
    fileuser_cfg_path_setup(FALSE);
    EXPECT_STREQ(fileuser_cfg_path, "");
    fileuser_cfg_path_setup(TRUE);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/home/ZEBROOT/").c_str());
    EXPECT_TRUE(fs::is_directory(T + "/home/ZEBROOT"));
}

TEST(Folders, OverrideStandsAndRootFileKeywordDefersToIt) {
    std::string T = start_core();
    put_file(T + "/home/ZEBROOT.TXT", "DEMO\r\n");
    fs::create_directories(T + "/home/DEMO");
    EXPECT_TRUE(zebarg_process("root_file_override=/data/cfg"));
    EXPECT_TRUE(zebarg_process("root_file=/other"));
    fileuser_cfg_path_setup(FALSE);
    fileuser_cfg_path_setup(TRUE);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/data/cfg/").c_str());
    EXPECT_STREQ(fileuser_permissions_path, (T + "/data/cfg//WAPI").c_str());
    EXPECT_FALSE(fs::exists(T + "/data/cfg"));
}

TEST(Folders, CfgPathUpdate) {
    std::string T = start_core();
    EXPECT_EQ(fileuser_cfg_path_update("DEMO", TRUE), (T + "/home/DEMO/").size());
    use_multi_partition = TRUE;
    fileuser_cfg_path_update("DEMO", TRUE);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/home/ZEBCFG/DEMO/").c_str());
    fileuser_cfg_path_update("/data/cfg", FALSE);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/data/cfg/").c_str());
    capture();
    EXPECT_EQ(fileuser_cfg_path_update("", FALSE), 0u);
    EXPECT_EQ(fileuser_cfg_path_update(std::string(260, 'a').c_str(), FALSE), 0u);
    EXPECT_NE(captured().find("Invalid path specified"), std::string::npos);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/data/cfg/").c_str());

    // A relative folder lies under the root too, never in the working folder; a ".." segment
    // is refused and changes nothing.
    fileuser_cfg_path_update("cfgA", FALSE);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/cfgA/").c_str());
    for (const char *path : {"..", "../x", "cfgA/../..", "/data/../..", "x/..", "DEMO/.."}) {
        capture();
        EXPECT_EQ(fileuser_cfg_path_update(path, path[0] == 'D'), 0u) << path;
        EXPECT_NE(captured().find("\"..\" refused"), std::string::npos) << path;
        EXPECT_STREQ(fileuser_cfg_path, (T + "/cfgA/").c_str()) << path;
    }
    EXPECT_EQ(fileuser_cfg_path_update("a..b/..c", FALSE), (T + "/a..b/..c/").size());
}

// "root_file=" with a refused folder keeps the folder it had and runs on.
TEST(Folders, RefusedRootFileKeepsTheFolder) {
    std::string T = start_core();
    capture();
    EXPECT_TRUE(zebarg_process("root_file=../../etc"));
    EXPECT_NE(captured().find("\"..\" refused"), std::string::npos);
    EXPECT_STREQ(fileuser_cfg_path, "");
    fileuser_cfg_path_setup(TRUE);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/home/ZEBROOT/").c_str());
}

// A folder is made with the folders above it; one that cannot be made is reported once, at
// ERR_SYSTEM, by its name.
TEST(Folders, FolderMake) {
    std::string T = start_core();
    EXPECT_TRUE(fileuser_folder_make((T + "/a/b/c/").c_str()));
    EXPECT_TRUE(fs::is_directory(T + "/a/b/c"));
    EXPECT_TRUE(fileuser_folder_make((T + "/a/b").c_str()));
    put_file(T + "/file", "x");
    capture();
    EXPECT_FALSE(fileuser_folder_make((T + "/file/d").c_str()));
    std::string out = captured();
    EXPECT_NE(out.find("SYSTEM"), std::string::npos) << out;
    size_t first = out.find("folder " + T + "/file/d cannot be made");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("cannot be made", out.find("cannot be made") + 1), std::string::npos) << out;
}

TEST(Folders, SystemPathKeyword) {
    std::string T = start_core();
    zebarg_process("system_path=/sys2");
    EXPECT_STREQ(fileuser_system_path, (T + "/sys2").c_str());
    zebarg_process("root_file=/cfgA");
    zebarg_process("system_path=root_file");
    EXPECT_STREQ(fileuser_system_path, (T + "/cfgA/").c_str());
    EXPECT_TRUE(fileuser_legacy_path);
    EXPECT_EQ(resolve("ZEB.ID"), T + "/cfgA/ZEB.ID");
}

TEST(Folders, Rename) {
    std::string T = start_core();
    put_file(T + "/root/ZEBSYS/A.TXT", "a");
    EXPECT_FALSE(fileuser_rename("A.TXT", "/nowhere/B.TXT"));
    EXPECT_TRUE(fs::exists(T + "/root/ZEBSYS/A.TXT"));
    EXPECT_FALSE(fileuser_rename("MISSING.TXT", "B.TXT"));
    EXPECT_TRUE(fileuser_rename("A.TXT", "B.TXT"));
    EXPECT_EQ(get_file(T + "/root/ZEBSYS/B.TXT"), "a");
    struct stat st;
    EXPECT_EQ(fileuser_stat("B.TXT", &st), 0);
    EXPECT_NE(fileuser_stat("A.TXT", &st), 0);
}

} // namespace
