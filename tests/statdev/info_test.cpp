// Info words, the command variable "DE" and the variable write of the "VS" record: word and
// double-word views share their bytes, a command variable's change is seen once per reader, and
// a device variable written by a record finds its device, keeps its dependants and puts a change
// on the tally change list.
#include <algorithm>
#include <string>
#include <vector>

#include "exec/report.h"
#include "hashtbl/hashtbl.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "tally/tally.h"
#include "var/named.h"
#include "var/varhooks.h"

namespace zeb_test {
namespace {

class SdvInfo : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        statdev_info_bind();
        error_report_level = ERR_INFO; // the information reports too
        cam5 = named_device("CAM5.1", "010051", SD_KOQ_TSL);
        cam9 = named_device("CAM9", "011271", SD_KOQ_TSL);
        router_calls.clear();
        forget_output();
    }

    SDVIDX named_device(const char *name, const char *key, WORD type) {
        SDVIDX i = make_device(name, key, type, 1);
        statdev_lockw rec(i);
        EXPECT_TRUE(rec);
        if (rec)
            rec->variable_handle = hash_vas_setup();
        return i;
    }
    std::string variable(SDVIDX i, const char *name) {
        char value[VARLENGTH + 1] = "";
        get_variable(device(i).variable_handle, VARTYPE_STATIC, name, value, sizeof value);
        return value;
    }
    bool has_variable(SDVIDX i, const char *name) {
        return find_variable_index(device(i).variable_handle, VARTYPE_STATIC, name, nullptr) ==
               RETVAL_FOUND;
    }
    // The variables on the tally change list.
    std::vector<WORD> changed_variables() {
        TALLY_QUEUE entries[16];
        WORD n = tally_queue_change_list_entries(entries, 16);
        std::vector<WORD> found;
        for (WORD k = 0; k < n; k++)
            if (entries[k].type == TIOBJ_VAR)
                found.push_back(static_cast<WORD>(entries[k].index));
        return found;
    }

    // The reports so far, each without its line end and trailing spaces.
    std::vector<std::string> reported() {
        std::vector<std::string> r = reports();
        for (std::string &line : r)
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
        return r;
    }

    SDVIDX cam5 = NULL_SDVIDX, cam9 = NULL_SDVIDX;
};

TEST_F(SdvInfo, WordsAndDoubleWordsShareTheirBytes) {
    statdev_info_set(cam5, 2, 0x1234);
    statdev_info_set(cam5, 3, 0xABCD);
    DWORD dw = 0;
    EXPECT_EQ(statdev_info_dw_get(cam5, 1, &dw), 0xABCD1234u);
    EXPECT_EQ(dw, 0xABCD1234u);
    statdev_info_dw_set(cam5, 7, 0x55667788);
    WORD w = 0;
    EXPECT_EQ(statdev_info_get(cam5, 15, &w), 0x5566);
    EXPECT_EQ(w, 0x5566);
    EXPECT_EQ(statdev_info_get(cam9, 2, nullptr), 0);
    WORD a = 9, b = 9;
    statdev_info_get_pair(cam5, 2, 15, &a, &b);
    EXPECT_EQ(a, 0x1234);
    EXPECT_EQ(b, 0x5566);
    statdev_info_get_pair(cam9, 2, 3, &a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // Past the last word: reported, nothing written.
    statdev_info_set(cam5, 16, 1);
    statdev_info_dw_set(cam5, 8, 1);
    EXPECT_EQ(reported(), (std::vector<std::string>{"SOFTWARE", "SOFTWARE"}));
    EXPECT_EQ(statdev_info_dw_get(cam9, 7, nullptr), 0u);
}

TEST_F(SdvInfo, ACommandVariableChangeIsSeenOncePerReader) {
    EXPECT_TRUE(statdev_command_variable(cam5, 1)); // made now: a change
    EXPECT_TRUE(has_variable(cam5, "DE"));
    EXPECT_FALSE(statdev_command_variable(cam5, 1));
    EXPECT_TRUE(statdev_variable_write("CAM5.1", nullptr, "DE", "LAYOUT 2"));
    EXPECT_TRUE(statdev_command_variable(cam5, 1));
    EXPECT_TRUE(statdev_command_variable(cam5, 2)); // another reader's bit
    EXPECT_FALSE(statdev_command_variable(cam5, 1));
    // The same text again is no change.
    EXPECT_FALSE(statdev_variable_write("CAM5.1", nullptr, "DE", "LAYOUT 2"));
    EXPECT_FALSE(statdev_command_variable(cam5, 1));

    char text[5];
    EXPECT_EQ(statdev_cmdvar_copy(cam5, text, sizeof text), 4);
    EXPECT_STREQ(text, "LAYO");

    statdev_cmdvar_event(cam5, CMDVAR_OPEN);
    EXPECT_EQ(statdev_cmdvar_status(cam5), CMV_IDLE);
    statdev_cmdvar_event(cam5, CMDVAR_READ);
    statdev_cmdvar_event(cam5, CMDVAR_WRITE);
    statdev_cmdvar_event(cam5, CMDVAR_CLOSE);
    EXPECT_EQ(statdev_cmdvar_status(cam5), CMV_READ | CMV_WRITE);

    // A device without variables has no command variable.
    SDVIDX bare = make_device("BARE.1", "010091", SD_KOQ_TSL, 1);
    EXPECT_FALSE(statdev_command_variable(bare, 1));
    EXPECT_EQ(statdev_cmdvar_copy(bare, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(reported().empty());
}

TEST_F(SdvInfo, AVariableWriteFindsItsDeviceAndPutsAChangeOnTheList) {
    // By name, by address, and by address whose device has another public name: the named one.
    EXPECT_TRUE(statdev_variable_write("CAM5.1", nullptr, "SRC", "VT1"));
    EXPECT_TRUE(statdev_variable_write(nullptr, "010051", "SRC", "VT0"));
    EXPECT_TRUE(statdev_variable_write("CAM5", "010051", "SRC", "VT2"));
    EXPECT_EQ(variable(cam5, "SRC"), "VT2");
    EXPECT_TRUE(reported().empty());
    EXPECT_TRUE(statdev_variable_write("CAM9", "010051", "SRC", "VT3"));
    EXPECT_EQ(reports(),
              std::vector<std::string>{"INFO Unaddressed dev varibl:found by device name"});
    EXPECT_EQ(variable(cam9, "SRC"), "VT3");
    EXPECT_EQ(variable(cam5, "SRC"), "VT2");

    // Each change is listed, and the device now depends on its variable.
    MEMIDX src = NULL_MEMIDX;
    ASSERT_EQ(find_variable_index(device(cam5).variable_handle, VARTYPE_STATIC, "SRC", &src),
              RETVAL_FOUND);
    std::vector<WORD> listed = changed_variables();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), src), 3);
    EXPECT_EQ(queued(src, TIOBJ_VAR),
              std::vector<std::string>{std::to_string(TOOBJ_UMD) + " " + std::to_string(cam5)});
    tally_queue_change_list_clear();
    forget_output();

    // Nothing changes: the same text, an empty text for a variable the device lacks, a device
    // nobody has, and a record naming no device at all.
    EXPECT_FALSE(statdev_variable_write("CAM5.1", nullptr, "SRC", "VT2"));
    EXPECT_FALSE(statdev_variable_write("CAM5.1", nullptr, "NEW", ""));
    EXPECT_FALSE(has_variable(cam5, "NEW"));
    EXPECT_FALSE(statdev_variable_write("CAM7.1", "010077", "SRC", "VT4"));
    EXPECT_FALSE(statdev_variable_write(nullptr, nullptr, "SRC", "VT4"));
    EXPECT_FALSE(statdev_variable_write("", "", "SRC", "VT4"));
    EXPECT_FALSE(statdev_variable_write("CAM5.1", nullptr, std::string(40, 'V').c_str(), "VT4"));
    EXPECT_TRUE(changed_variables().empty());
    // Outside a record the refusals are written as they come; the orphan's names it.
    EXPECT_EQ(reported(), (std::vector<std::string>{
                              "WARNING Record: refused, no status device CAM7.1 at 010077",
                              "WARNING Record: refused, no such status device",
                              "WARNING Record: refused, it names no status device",
                              "WARNING Record: refused, it names no status device",
                              "WARNING Record: refused, its variable name is empty or too long"}));
}

TEST_F(SdvInfo, TheVariableRecordReachesTheWrite) {
    // "VS": name, NUL, value, NUL, unit digit, 'S', device name, NUL, device address, NUL.
    const char body[] = "SRC\0VT5\0"
                        "0S"
                        "CAM5.1\0\0";
    std::vector<char> record(body, body + sizeof body - 1);
    WORD length = 0;
    EXPECT_TRUE(vs_create(record.data(), &length, static_cast<WORD>(record.size()), 1, 0));
    EXPECT_EQ(variable(cam5, "SRC"), "VT5");
}

} // namespace
} // namespace zeb_test
