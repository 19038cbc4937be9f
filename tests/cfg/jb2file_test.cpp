// The blank console session "_Empty.jb2" and its selection in the session root file, written
// under a temporary ZEB_ROOT and read back byte for byte.
#include "cfg/jb2file.h"

#include <filesystem>
#include <string>
#include <vector>

#include "cfg/bind.h"
#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "core/fileuser.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

std::vector<JB2_NODE> nodes;

WORD node_list(JB2_NODE *list, WORD max) {
    WORD n = 0;
    for (; n < nodes.size() && n < max; n++)
        list[n] = nodes[n];
    return n;
}

class Jb2File : public ::testing::Test {
protected:
    std::string folder, blank, root_file;
    void SetUp() override {
        start_cfg();
        fileuser_jb2_path_setup();
        folder = fileuser_jb2_path;
        blank = folder + "_Empty.jb2";
        root_file = fileuser_default_jb2_file[0];
        ASSERT_TRUE(fileuser_folder_make(folder.c_str()));
        jb2file_hooks.node_list = node_list;
        nodes = {{0, 0x0A4D0401}, {4, 0x0A4D0414}, {4, 0x0A4D0415}};
    }
    bool no_temporaries() const {
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".tmp")
                return false;
        return true;
    }
};

std::string system_element(int id, int seen, const char *address, int last) {
    return "\t\t\t<system>\r\n\t\t\t\t<active>true</active>\r\n\t\t\t\t<backup_cfg />\r\n"
           "\t\t\t\t<name>ZEB-ID" +
           std::to_string(id) + "#" + std::to_string(seen) + "-" + std::to_string(last) +
           "</name>\r\n\t\t\t\t<ip_address>" + address + "</ip_address>\r\n\t\t\t\t<interface_id>" +
           std::to_string(id) +
           "</interface_id>\r\n\t\t\t\t<network_name />\r\n\t\t\t</system>\r\n";
}

TEST_F(Jb2File, BlankSessionListsEveryUnitCountedPerUnitId) {
    // Through the buffer task's step, as the load runs it.
    cfg_bind();
    cfgbuf_step_run("jb2file_blank_config_setup");
    EXPECT_EQ(get_file(blank),
              "<?xml version=\"1.0\"?>\r\n<VexoApplication>\r\n\t<version>1.1</version>\r\n"
              "\t<session>\r\n\t\t<zeb_systems>\r\n" +
                  system_element(1, 1, "10.77.4.1", 1) + system_element(5, 1, "10.77.4.20", 20) +
                  system_element(5, 2, "10.77.4.21", 21) +
                  "\t\t</zeb_systems>\r\n\t</session>\r\n</VexoApplication>\r\n");
    EXPECT_TRUE(no_temporaries());

    // No units: nothing is written and the old file stays.
    nodes.clear();
    EXPECT_TRUE(jb2file_blank_config_setup());
    EXPECT_NE(get_file(blank).find("ZEB-ID5#2-21"), std::string::npos);
}

TEST_F(Jb2File, BlankSessionIsWellFormedXml) {
    int status = 0;
    command_output("command -v xmllint", &status);
    if (status != 0)
        GTEST_SKIP() << "xmllint is missing (Debian package libxml2-utils)";
    ASSERT_TRUE(jb2file_blank_config_setup());
    std::string out = command_output("xmllint --noout '" + blank + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
}

TEST_F(Jb2File, SelectionWritesTheRootFileAndRemovesTheCompanions) {
    const char *companions[] = {"_Empty.md5", "_Empty.ext", "_Empty.exj", "_Empty.acl"};
    for (const char *name : companions)
        put_file(folder + name, "x");
    put_file(root_file, "other.jb2\r\n");
    EXPECT_TRUE(jb2file_blank_config_select());
    EXPECT_EQ(get_file(root_file), ":reboot\r\n_Empty.jb2\r\n");
    EXPECT_EQ(get_file(root_file).size(), 21u);
    for (const char *name : companions)
        EXPECT_FALSE(fs::exists(folder + name)) << name;
    EXPECT_TRUE(no_temporaries());
    EXPECT_TRUE(jb2file_blank_config_select()) << "missing companions are no error";
}

TEST_F(Jb2File, ASessionFolderThatCannotBeWrittenIsReportedAndNothingChanges) {
    put_file(blank, "old session");
    put_file(root_file, "other.jb2\r\n");
    // A file where the temporaries would go: neither can be made, whoever runs the test.
    fs::create_directory(blank + ".tmp");
    fs::create_directory(root_file + ".tmp");
    capture();
    EXPECT_FALSE(jb2file_blank_config_setup());
    EXPECT_FALSE(jb2file_blank_config_select());
    std::string out = captured();
    EXPECT_TRUE(has_line(out, "WARNING:", "Session file not written: " + blank)) << out;
    EXPECT_TRUE(has_line(out, "WARNING:", "Session file not written: " + root_file)) << out;
    EXPECT_EQ(get_file(blank), "old session");
    EXPECT_EQ(get_file(root_file), "other.jb2\r\n");

    // Without Redis and without a session folder the step writes nothing and says nothing.
    fs::remove_all(folder);
    cfg_bind();
    capture();
    cfgbuf_step_run("jb2file_blank_config_setup");
    out = captured();
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
