// Record visibility: the display check over show-all, access bytes and the record's bits,
// the default bits of a record first stored from the console, access bytes changed page by
// page, a record's user bit set from a page, and page requests that are refused safely.
#include "web/wvisibility.h"

#include <gtest/gtest.h>

#include <string>

#include "cfg/rectype.h"
#include "web/web_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Visibility : public testing::Test {
protected:
    void SetUp() override { start_web(); }
    std::string session(WORD account) {
        char id[WEB_SESSION_ID_SIZE] = {};
        EXPECT_TRUE(web_session_create(account, 8, id, sizeof id));
        return id;
    }
    // Account slot 1, a user, with its bytes for the destination page (page type 1).
    void user_with(char S, char A, char U) {
        std::string admin = "000000", user = "000000", show = "000000";
        admin[1] = A;
        user[1] = U;
        show[1] = S;
        output_of([&] { np_run(np_body("user_1", "viewer", "", '1', admin, user, show)); });
    }
    WEB_ACCOUNT_OBJECT_TAG account(WORD n) {
        WEB_ACCOUNT_OBJECT_TAG a{};
        web_account_get(n, &a);
        return a;
    }
};

RECORD_INFO_TAG info_with(bool admin_bit, bool user_bit, WORD display) {
    RECORD_INFO_TAG info{};
    info.record_no = 0;
    info.admin_bit[0] = static_cast<BYTE>(admin_bit ? 1u << 1 : 0);
    info.user_bit[0] = static_cast<BYTE>(user_bit ? 1u << 1 : 0);
    info.display = display;
    return info;
}

} // namespace

// The display check for account 1 on the destination page (table type 3), over every show-all,
// access and bit combination; anything the table does not list is hidden.
TEST_F(Visibility, TheDisplayCheckFollowsShowAllAccessAndBits) {
    struct Row {
        char S, A, U;
        int result; // 1 shown, 0 hidden, 'a' the admin bit, 'u' the user bit, '&' both
    };
    const Row rows[] = {
        {'1', '1', '0', 1},   {'1', '1', '2', 1},   {'1', '2', '0', 'a'}, {'1', '2', '1', 'a'},
        {'1', '0', '1', 0},   {'0', '1', '1', 1},   {'0', '1', '2', 'u'}, {'0', '1', '0', 0},
        {'0', '2', '1', 'a'}, {'0', '2', '2', '&'}, {'0', '2', '0', 0},   {'0', '0', '1', 0},
    };
    const std::string id = session(1);
    for (const Row &r : rows)
        for (bool a : {false, true})
            for (bool u : {false, true}) {
                SCOPED_TRACE((std::string{r.S, r.A, r.U} + " a=" + std::to_string(a) +
                              " u=" + std::to_string(u)));
                user_with(r.S, r.A, r.U);
                RECORD_INFO_TAG info = info_with(a, u, 12);
                web_put_msg_info(MSGTYPE_DN, "R1", "OUT1", &info);
                int expected = r.result == 'a'   ? a
                               : r.result == 'u' ? u
                               : r.result == '&' ? (a && u)
                                                 : r.result;
                WORD display = 0;
                EXPECT_EQ(
                    web_record_display_check(id.c_str(), 3, MSGTYPE_DN, "R1", "OUT1", &display),
                    expected);
                EXPECT_EQ(display, 12);
            }
    // An administrator sees every record with display 255; a record the store does not know,
    // an unknown session and a table type without a page show nothing.
    WORD display = 0;
    const std::string admin = session(0);
    EXPECT_EQ(web_record_display_check(admin.c_str(), 3, MSGTYPE_DN, "R1", "OUT1", &display), 1);
    EXPECT_EQ(display, 255);
    EXPECT_EQ(web_record_display_check(admin.c_str(), 3, MSGTYPE_DN, "R1", "NONE", &display), 0);
    EXPECT_EQ(web_record_display_check("0123456789abcdef", 3, MSGTYPE_DN, "R1", "OUT1", &display),
              0);
    EXPECT_EQ(web_record_display_check(admin.c_str(), 1, MSGTYPE_DN, "R1", "OUT1", &display), 0);
}

// A "DN" record first stored from the console: the administrator bit of each account whose
// administrator byte of page 1 or 2 is '1', no user bits, display 0; the user bytes of those
// pages become '2' and the accounts are stored so.
TEST_F(Visibility, AFirstConsoleRecordGetsTheDefaultBits) {
    output_of([] {
        np_run(np_body("user_1", "dest", "", '1', "010000", "000000", "000000"));
        np_run(np_body("user_2", "resource", "", '1', "001000", "000000", "000000"));
        np_run(np_body("user_3", "none", "", '1', "100000", "000000", "000000"));
    });
    std::string dn = "R1\0OUT1\0Camera 1\0"s;
    ASSERT_TRUE(cfg_store(MSGTYPE_DN, dn.data(), static_cast<WORD>(dn.size()), MSRC_CONSOLE));
    RECORD_INFO_TAG info{};
    ASSERT_TRUE(web_get_msg_info(MSGTYPE_DN, "R1", "OUT1", &info));
    EXPECT_EQ(info.admin_bit[0], (1u << 1) | (1u << 2));
    EXPECT_EQ(info.admin_bit[1], 0);
    EXPECT_EQ(info.user_bit[0] | info.user_bit[1], 0);
    EXPECT_EQ(info.display, 0);
    for (WORD n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        EXPECT_STREQ(account(n).account_page_type[1], "022000");
        EXPECT_EQ(np_record(n).find("022000"), np_record(n).find('\0', 9) + 11);
    }
}

// The resource page covers the source and destination pages, except for a selection.
TEST_F(Visibility, ResourcePageAccessSetsTheSourceAndDestinationPagesToo) {
    output_of([] { np_run(np_body("user_1", "u1", "", '1', "000000", "000000", "000000")); });
    set_one_access_byte(CONFIG_RESOURCE_ITEM, 1, 1, '1', '1');
    EXPECT_STREQ(account(1).account_page_type[1], "111000");
    EXPECT_STREQ(account(1).show_all, "001000");
    output_of([] { np_run(np_body("user_1", "u1", "", '1', "000000", "000000", "000000")); });
    set_one_access_byte(CONFIG_RESOURCE_ITEM, 1, 1, '2', '0');
    EXPECT_STREQ(account(1).account_page_type[1], "002000");
    EXPECT_EQ(np_record(1).substr(10, 17), "\0"
                                           "1\0"
                                           "000000\0"
                                           "002000\0"s);
}

// A user choosing a record on a page whose user byte is '0' turns that byte into '2'.
TEST_F(Visibility, ChoosingARecordTurnsANoneByteIntoSelection) {
    output_of([] { np_run(np_body("user_1", "u1", "", '1', "222222", "000000", "000000")); });
    std::string dn = "R1\0OUT1\0Camera 1\0"s;
    ASSERT_TRUE(cfg_store(MSGTYPE_DN, dn.data(), static_cast<WORD>(dn.size()), MSRC_CONSOLE));
    output_of([] { np_run(np_body("user_1", "u1", "", '1', "222222", "000000", "000000")); });
    const std::string id = session(1);
    EXPECT_EQ(web_set_admin_user_bit(MSGTYPE_DN, id.c_str(), 0, "R1", "OUT1", '1', "7"), 1);
    RECORD_INFO_TAG info{};
    ASSERT_TRUE(web_get_msg_info(MSGTYPE_DN, "R1", "OUT1", &info));
    EXPECT_EQ(info.user_bit[0], 1u << 1);
    EXPECT_EQ(info.display, 7);
    EXPECT_STREQ(account(1).account_page_type[1], "022000");
    EXPECT_EQ(web_set_admin_user_bit(MSGTYPE_DN, "0123456789abcdef", 0, "R1", "OUT1", '1', "7"),
              0xFFFF);
}

// What pages send is checked like any outside input: an access change with only one of its
// two values is a warning, not a stop; a record the store does not know gets no key entry.
TEST_F(Visibility, PageRequestsThatMakeNoSenseChangeNothing) {
    const std::string admin = session(0);
    output_of([] { np_run(np_body("user_1", "u1", "", '1', "000000", "000000", "000000")); });
    update_get_selected_user(admin.c_str(), "u1", '1');
    std::string out;
    out = output_of(
        [&] { EXPECT_EQ(web_update_account_access(admin.c_str(), 3, '1', 0, '1'), WRITE_NONE); });
    EXPECT_NE(out.find("Web: access change needs both all and none"), std::string::npos) << out;
    EXPECT_STREQ(account(1).account_page_type[0], "000000");
    EXPECT_EQ(web_update_account_access(admin.c_str(), 3, '1', '0', '1'), WRITE_TO_ALL);
    EXPECT_STREQ(account(1).account_page_type[0], "010000");

    const std::string user = session(1);
    EXPECT_EQ(web_set_admin_user_bit(MSGTYPE_DN, user.c_str(), 1, "R9", "GHOST", '1', "1"), 0);
    RECORD_INFO_TAG info{};
    EXPECT_FALSE(web_get_msg_info(MSGTYPE_DN, "R9", "GHOST", &info));
}
