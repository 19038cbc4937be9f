// Configuration folders: the folder command list of a set-up data block run against a real tree
// below a temporary configuration root, with folders a command may touch and folders it must
// never touch (the one in use, the log folder, a user's home, links out of the root).
#include "net/setup/cfdfolder.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/core_env.h"
#include "core/settings.h"

using namespace zeb_test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// A set-up data block with no bitmaps whose folder field holds list.
std::string block(const std::string &list) {
    return "001\0"s + "00" + "15:" + list + '\0';
}

void run(const std::string &data, BOOL addressed = FALSE) {
    SetupZEB_select_config_folder(0x0A4D0402, 10023, data.data(), static_cast<WORD>(data.size()),
                                  addressed);
}

bool exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Below the root "/home/": A (records, a file without a dot, a dotted hidden file, a sub-folder,
// a link to a file and one to a folder outside), B (records), S (records, in use), U (a user's
// home), L (a link to a folder outside), a folder with a 99-character name, and records in the
// log folder. Returns the root.
std::string make_tree() {
    static std::string T = start_core();
    std::string H = T + "/home/";
    for (const auto &entry : fs::directory_iterator(H))
        if (entry.path().filename() != "ZEBLOG" && entry.path().filename() != "ZEBCFG")
            fs::remove_all(entry.path());
    fs::remove_all(T + "/outside");
    put_file(T + "/outside/keep.txt", "keep");
    put_file(T + "/secret.txt", "secret");
    put_file(H + "A/DR.CFG", "A");
    put_file(H + "A/notes.txt", "notes");
    put_file(H + "A/README", "readme");
    put_file(H + "A/.hidden.CFG", "hidden");
    put_file(H + "A/sub.d/DR.CFG", "sub");
    fs::create_symlink(T + "/secret.txt", H + "A/link.CFG");
    fs::create_symlink(T + "/outside", H + "A/out.d");
    put_file(H + "B/DR.CFG", "B");
    put_file(H + "S/DR.CFG", "S");
    put_file(H + "U/notes.txt", "mine");
    put_file(H + "U/.profile", "mine");
    fs::create_symlink(T + "/outside", H + "L");
    put_file(H + std::string(99, 'x') + "/DR.CFG", "x");
    put_file(H + "ZEBLOG/DR.CFG", "log");
    fileuser_cfg_path_update("S", TRUE);
    fileuser_cfg_path_state = RPS_CONSOLE;
    return T;
}

TEST(ConfigFolders, CommandListsTouchOnlyWhatTheyMay) {
    const std::string x100(100, 'x');
    struct {
        const char *what;
        std::string data;
        BOOL addressed;
        std::vector<std::string> present, absent; // below the root
        const char *report;
    } cases[] = {
        {"copy takes dotted regular files only",
         block("0500A,0600C"),
         FALSE,
         {"home/C/DR.CFG", "home/C/notes.txt", "home/A/DR.CFG"},
         {"home/C/README", "home/C/.hidden.CFG", "home/C/sub.d", "home/C/link.CFG", "home/C/out.d"},
         nullptr},
        {"copy keeps a file the destination has",
         block("0500A,0600B"),
         FALSE,
         {"home/B/DR.CFG", "home/B/notes.txt"},
         {},
         "CFD copy into \"B\": DR.CFG: File exists"},
        {"copy without a source", block("0600C"), FALSE, {}, {"home/C"}, "no folder name"},
        {"copy into a link out of the root",
         block("0500A,0600L"),
         FALSE,
         {},
         {"outside/DR.CFG"},
         "Not a directory"},
        {"rename",
         block("0300A,0400D"),
         FALSE,
         {"home/D/DR.CFG", "home/D/sub.d/DR.CFG"},
         {"home/A"},
         nullptr},
        {"rename into an existing folder",
         block("0300A,0400B"),
         FALSE,
         {"home/B/A/DR.CFG"},
         {"home/A"},
         nullptr},
        {"rename of a user's home",
         block("0300U,0400V"),
         FALSE,
         {"home/U/notes.txt"},
         {"home/V"},
         "no configuration record files"},
        {"rename of the folder in use",
         block("0300S,0400T"),
         FALSE,
         {"home/S/DR.CFG"},
         {"home/T"},
         "in use"},
        {"delete", block("0700B"), FALSE, {"home/A"}, {"home/B"}, nullptr},
        {"delete removes links, not what they lead to",
         block("0700A"),
         FALSE,
         {"outside/keep.txt", "secret.txt"},
         {"home/A"},
         nullptr},
        {"delete of the folder in use", block("0700S"), FALSE, {"home/S/DR.CFG"}, {}, "in use"},
        {"delete of the log folder",
         block("0700ZEBLOG"),
         FALSE,
         {"home/ZEBLOG/DR.CFG"},
         {},
         "the log folder"},
        {"delete of a user's home",
         block("0700U"),
         FALSE,
         {"home/U/.profile"},
         {},
         "no configuration record files"},
        {"delete of a link to a folder",
         block("0700L"),
         FALSE,
         {"home/L", "outside/keep.txt"},
         {},
         "Not a directory"},
        {"name leaving the root", block("0700../home/B"), FALSE, {"home/B/DR.CFG"}, {}, "\"..\""},
        {"name with a slash", block("0700A/sub.d"), FALSE, {"home/A/sub.d/DR.CFG"}, {}, "\"/\""},
        {"name over 99 characters is not cut",
         block("0700" + x100),
         FALSE,
         {"home/" + std::string(99, 'x') + "/DR.CFG"},
         {},
         "over 99 characters"},
        {"action out of range stops the list",
         block("0700B,0900X,0700A"),
         FALSE,
         {"home/A/DR.CFG"},
         {"home/B"},
         "CFD command action code out of range "},
        {"a message that addresses the unit", block("0700B"), TRUE, {"home/B/DR.CFG"}, {}, nullptr},
        {"field number above 22 ends the reading",
         "001\0"s + "00" + "17:15:0700B" + '\0',
         FALSE,
         {"home/B/DR.CFG"},
         {},
         nullptr},
        {"list cut by the data length",
         "001\0"s + "00" + "15:0700B",
         FALSE,
         {"home/B/DR.CFG"},
         {},
         "without its end"},
    };
    for (const auto &c : cases) {
        std::string T = make_tree();
        capture();
        run(c.data, c.addressed);
        std::string out = captured();
        for (const auto &p : c.present)
            EXPECT_TRUE(exists(T + "/" + p)) << c.what << ": " << p << "\n" << out;
        for (const auto &p : c.absent)
            EXPECT_FALSE(exists(T + "/" + p)) << c.what << ": " << p << "\n" << out;
        if (c.report)
            EXPECT_NE(out.find(c.report), std::string::npos) << c.what << "\n" << out;
        else
            EXPECT_EQ(out.find("CFD"), std::string::npos) << c.what << "\n" << out;
        EXPECT_STREQ(fileuser_cfg_path, (T + "/home/S/").c_str()) << c.what;
    }
    // A copy leaves no temporary file, brings the contents over and keeps what was there.
    std::string T = make_tree();
    run(block("0500A,0600C,0500B,0600C"));
    EXPECT_EQ(get_file(T + "/home/C/DR.CFG"), "A");
    for (const auto &entry : fs::directory_iterator(T + "/home/C"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// The select records the folder name alone, so that the next start reads it back below the
// root, and nothing behind it runs; the running unit keeps the folder it loaded.
TEST(ConfigFolders, SelectRecordsTheNameForTheNextStart) {
    for (BOOL multi : {FALSE, TRUE}) {
        std::string T = make_tree();
        use_multi_partition = multi;
        std::string R = multi ? T + "/home/ZEBCFG/" : T + "/home/";
        put_file(R + "D/DR.CFG", "D");
        ZEB8800_exit_enabled = FALSE;
        capture();
        run(block("0200D,0700B"));
        std::string out = captured();
        EXPECT_EQ(get_file(R + "ZEBROOT.TXT"), "D");
        EXPECT_FALSE(exists(R + "ZEBROOT.TXT.tmp"));
        EXPECT_NE(out.find("restart suppressed"), std::string::npos) << out;
        EXPECT_TRUE(exists(T + "/home/B/DR.CFG"));
        // Without the restart the unit goes on with the folder it loaded, and the one it will
        // start with is kept.
        EXPECT_STREQ(fileuser_cfg_path, (T + "/home/S/").c_str());
        capture();
        run(block("0700D"));
        out = captured();
        EXPECT_TRUE(exists(R + "D/DR.CFG"));
        EXPECT_NE(out.find("selected for the next start"), std::string::npos) << out;
        // The next start.
        fileuser_cfg_path_state = RPS_IDLE;
        fileuser_cfg_path_update(R.c_str(), FALSE);
        fileuser_cfg_path_setup(TRUE);
        EXPECT_STREQ(fileuser_cfg_path, (R + "D/").c_str()) << multi;
        fs::remove(R + "ZEBROOT.TXT");
        fs::remove_all(R + "D");
        use_multi_partition = FALSE;
    }
    make_tree();
    ZEB8800_exit_enabled = TRUE;
    EXPECT_EXIT(run(block("0200A,0700B")), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(exists(start_core() + "/home/B/DR.CFG"));
}

// Restarts stay enabled here: a select that went ahead would end the test.
TEST(ConfigFolders, RefusedSelectChangesNothing) {
    struct {
        const char *what, *name, *report;
    } cases[] = {
        {"missing folder", "Q", "No such file or directory"},
        {"link to a folder", "L", "Not a directory"},
        {"name the start-up reading refuses", "a:b", "\":\""},
        {"name leaving the root", "../home/A", "\"..\""},
        {"root file that cannot be written", "A", "Is a directory"},
    };
    for (const auto &c : cases) {
        std::string T = make_tree();
        put_file(T + "/home/a:b/DR.CFG", "");
        put_file(T + "/home/ZEBROOT.TXT", "S");
        if (std::string(c.what).starts_with("root file"))
            fs::create_directories(T + "/home/ZEBROOT.TXT.tmp");
        ZEB8800_exit_enabled = TRUE;
        capture();
        run(block("02"
                  "00"s +
                  c.name + ",0700B"));
        std::string out = captured();
        EXPECT_NE(out.find(c.report), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(get_file(T + "/home/ZEBROOT.TXT"), "S") << c.what;
        EXPECT_STREQ(fileuser_cfg_path, (T + "/home/S/").c_str()) << c.what;
        EXPECT_TRUE(exists(T + "/home/B/DR.CFG")) << c.what;
        fs::remove_all(T + "/home/ZEBROOT.TXT.tmp");
    }
}

// With the folder fixed by the arguments a select does nothing and the items behind it run.
TEST(ConfigFolders, OverrideIgnoresTheSelect) {
    std::string T = make_tree();
    fileuser_root_file_override_set((T + "/home/S").c_str());
    ZEB8800_exit_enabled = TRUE;
    run(block("0200A,0700B"));
    EXPECT_FALSE(exists(T + "/home/ZEBROOT.TXT"));
    EXPECT_FALSE(exists(T + "/home/B"));
    EXPECT_EQ(fileuser_cfg_path_state, RPS_OVERRIDE);
    EXPECT_STREQ(fileuser_cfg_path, (T + "/home/S/").c_str());
}

} // namespace
