// Web accounts through their "NP" records: the start-up fill (default administrator, stored
// time-out, a clear password of an older store turned into a credential), the record checks
// and their warnings, slots chosen by name, and passwords that become bcrypt credentials and
// never stay in a record; the login check over accounts, users and the built-in administrator.
#include <crypt.h>

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "web/api/wapi.h"
#include "web/wcredential.h"
#include "web/web_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

std::string hash_of(const char *clear) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    EXPECT_TRUE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt));
    return crypt_r(clear, salt, &data);
}

std::string pi_upwd(const std::string &name) {
    drain_store();
    std::string key = "~WEBCONSOLE\0~UPwd\0"s + name + "\0\4"s;
    char text[400] = {};
    if (!cfg_read(MSGTYPE_PI, key.data(), text, sizeof text - 1))
        return "";
    size_t at = 0;
    for (int i = 0; i < 3; i++)
        at += strlen(text + at) + 1;
    return std::string(text + at); // the hash, up to its NUL
}

// A warning of the account handler whose text is exactly text.
bool warned(const std::string &out, const std::string &text) {
    const std::string mark = "WARNING: waccount.cpp-";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        size_t start = out.find(' ', at + mark.size()) + 1;
        size_t end = out.find_first_of("\r\n", start);
        std::string line = out.substr(start, end == std::string::npos ? end : end - start);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (line.find("refused, " + text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

TEST(WebAccounts, WithoutRecordsStartUpMakesTheAdministratorAndStoresAllRecords) {
    start_web();
    std::string admin = np_record(0);
    EXPECT_EQ(admin, np_body("user_0", "Admin", "", '0', "222222", "222222", "111111", 6));
    EXPECT_EQ(np_record(5), "user_5\0\0\0\0\0\0\0\0"s + std::string(21, '\0'));
    EXPECT_EQ(np_record(16).substr(0, 11), "user_16\0"
                                           "30\0"s);
    for (int n = 17; n <= 24; n++)
        EXPECT_EQ(np_record(n).substr(0, 9), "user_" + std::to_string(n) + "\0\0"s) << n;
    WEB_ACCOUNT_OBJECT_TAG a;
    ASSERT_TRUE(web_account_get(0, &a));
    EXPECT_EQ(a.level, '0');
    EXPECT_EQ(a.row, 6);
    EXPECT_EQ(a.index_char, 6);
    EXPECT_EQ(web_session_timeout.load(), 1800000);
}

// Stored records at start-up: user_16 "5" is a 5-minute time-out; a password an older store
// kept in the clear becomes a credential and the record is written again without it.
TEST(WebAccounts, StoredRecordsSetTheTimeOutAndLoseAClearPassword) {
    start_web([] {
        cfg_write("NP.ID", "NP",
                  "'u:user_16\\0005\\0\\0\\0\\0\\0\\0' "
                  "'u:user_3\\000op3\\000oldpw\\0001\\000222222\\000222222\\000000000\\0'");
    });
    EXPECT_EQ(web_session_timeout.load(), 300000);
    EXPECT_EQ(web_check_user_name("op3"), 3);
    EXPECT_EQ(np_record(3).substr(0, 14), "user_3\0op3\0\0"
                                          "1\0"s);
    EXPECT_EQ(wcredential_verify("op3", "oldpw"), 1);
    EXPECT_EQ(cfg_dump("NP.ID", "NP").find("oldpw"), std::string::npos);
}

// Each refused record leaves the table and the store as they were; the warning says which field
// is wrong, never the password.
TEST(WebAccounts, MalformedRecordsAreRefusedWithTheirWarning) {
    start_web();
    struct Case {
        std::string body, warning;
    };
    const std::string long_pw(21, 'p');
    const Case cases[] = {
        {np_body("user_123", std::string(20, 'n'), std::string(20, 'p'), '1', "2222222"),
         "its fields do not end inside the record"},
        {np_body("user_1234", "op9"), "key empty or longer than 8 characters"},
        {np_body("user_1", std::string(21, 'n'), "", '1', "", "", ""),
         "name longer than 20 characters"},
        {np_body("user_1", "op9", "", '3'), "access level not 0, 1 or 2"},
        {np_body("user_1", "op9", long_pw, '1', "", "", ""), "password longer than 20 characters"},
        {np_body("", "op9"), "key empty or longer than 8 characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        std::string out = output_of([&] { np_run(c.body); });
        EXPECT_TRUE(warned(out, c.warning)) << out;
        EXPECT_EQ(out.find(long_pw), std::string::npos) << out;
        EXPECT_EQ(web_check_user_name("op9"), WEB_NO_ACCOUNT);
        EXPECT_EQ(np_record(1), "user_1\0\0\0\0\0\0\0\0"s + std::string(21, '\0'));
    }
}

TEST(WebAccounts, LengthLimitsAndLevelNulAreAccepted) {
    start_web();
    // Key 8, name 20, password 20, full rows: 95 bytes in all.
    std::string full = np_body("user_123", std::string(20, 'n'), std::string(20, 'p'));
    ASSERT_EQ(full.size(), 95u);
    WORD consumed = 0;
    std::string out = output_of([&] { np_run(full, MSRC_CONSOLE, &consumed); });
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    EXPECT_EQ(web_check_user_name(std::string(20, 'n').c_str()), 1);
    EXPECT_EQ(consumed, 75); // the body without its password
    output_of([] { np_run(np_body("user_9", "nolevel", "", '\0')); });
    EXPECT_EQ(web_check_user_name("nolevel"), 2);
}

// The slot is chosen by name, whatever the key; a seventeenth name finds no slot.
TEST(WebAccounts, SlotsFollowNamesAndASeventeenthIsRefused) {
    start_web();
    output_of([] { np_run(np_body("user_1", "one")); });
    output_of([] { np_run(np_body("user_2", "two")); });
    ASSERT_EQ(web_check_user_name("two"), 2);
    output_of([] { np_run(np_body("user_5", "two", "", '2', "111111")); });
    EXPECT_EQ(web_check_user_name("two"), 2);
    EXPECT_EQ(np_record(2).substr(0, 21), "user_2\0two\0\0"
                                          "2\0"
                                          "111111\0"s);
    EXPECT_EQ(np_record(5), "user_5\0\0\0\0\0\0\0\0"s + std::string(21, '\0'));
    for (int i = 3; i < 16; i++)
        output_of([i] { np_run(np_body("user_" + std::to_string(i), "u" + std::to_string(i))); });
    std::string out = output_of([] { np_run(np_body("user_1", "extra")); });
    EXPECT_NE(out.find("refused, no room for another user (16 at most)"), std::string::npos) << out;
    EXPECT_EQ(web_check_user_name("extra"), WEB_NO_ACCOUNT);
}

// Records keyed user_16 to user_24 carry the time-out and the sub-folder names: they never
// become accounts named "5" or after a folder.
TEST(WebAccounts, TimeOutAndFolderRecordsAreNotAccounts) {
    start_web();
    output_of([] {
        np_run("user_16\0"
               "1\0\0\0\0\0\0\0"s);
    });
    output_of([] {
        np_run("user_18\0"
               "studio\0\0\0\0\0\0\0"s);
    });
    EXPECT_EQ(web_session_timeout.load(), 60000);
    EXPECT_STREQ(web_sub_dir_name[1], "studio");
    EXPECT_EQ(web_check_user_name("1"), WEB_NO_ACCOUNT);
    EXPECT_EQ(web_check_user_name("studio"), WEB_NO_ACCOUNT);
    EXPECT_EQ(np_record(16).substr(0, 10), "user_16\0"
                                           "1\0"s);
}

// A password in a record is hashed at once: the caller's copy loses it, the record is stored
// with an empty field, the "~UPwd" record holds a bcrypt hash that verifies, and the login
// check takes the password and nothing else.
TEST(WebAccounts, APasswordBecomesACredentialAndLeavesTheRecord) {
    start_web();
    std::string body = np_body("user_1", "op1", "s3cret", '1');
    body.resize(400, '\0');
    WORD consumed = 0;
    output_of([&] { web_user_name_pass(body.data(), &consumed, 400, MSRC_CONSOLE, 0); });
    EXPECT_EQ(body.find("s3cret"), std::string::npos);
    EXPECT_EQ(body.substr(0, consumed), np_body("user_1", "op1", "", '1'));
    EXPECT_EQ(np_record(1), np_body("user_1", "op1", "", '1'));
    std::string h = pi_upwd("op1");
    ASSERT_EQ(h.size(), 60u) << h;
    EXPECT_EQ(h.substr(0, 7), "$2b$10$");
    crypt_data data{};
    EXPECT_EQ(std::string(crypt_r("s3cret", h.c_str(), &data)), h);

    const char *refusal = nullptr;
    EXPECT_EQ(wapi_loginuser_index_retrieve("op1", "s3cret"), WAPI_NO_USER_INDEX);
    std::string out =
        output_of([&] { EXPECT_EQ(wapi_loginuser_index_retrieve("op1", "s3creT", &refusal), -1); });
    EXPECT_STREQ(refusal, "Wrong Password ");
    EXPECT_NE(out.find("Wrong Password "), std::string::npos);
    EXPECT_EQ(out.find("s3cre"), std::string::npos) << out;

    // An empty password field later changes no credential.
    output_of([] { np_run(np_body("user_1", "op1", "", '2')); });
    EXPECT_EQ(wcredential_verify("op1", "s3cret"), 1);
}

// The built-in administrator has no password of its own: refused until the setting (a hash)
// or a credential of its own is set; a name no table knows, or a known one without a
// credential, is refused too.
TEST(WebAccounts, TheLoginCheckNeverAcceptsAMissingPassword) {
    start_web();
    output_of([] { np_run(np_body("user_1", "nopw", "", '1')); });
    output_of([] { np_run(np_body("user_2", "lvl", "pw", '\0')); });
    const char *refusal = nullptr;
    auto login = [&](const char *name, const char *password) {
        refusal = "";
        int r = 0;
        output_of([&] { r = wapi_loginuser_index_retrieve(name, password, &refusal); });
        return r;
    };
    EXPECT_EQ(login("Admin", ""), -1);
    EXPECT_STREQ(refusal, "Web login refused: no administrator password set");
    EXPECT_EQ(login("nopw", ""), -1);
    EXPECT_STREQ(refusal, "Wrong Password ");
    EXPECT_EQ(login("lvl", "pw"), -1);         // an account without a level
    EXPECT_STREQ(refusal, "Unknown user (2)"); // while no web API user exists
    EXPECT_EQ(login("ghost", "x"), -1);
    EXPECT_STREQ(refusal, "Unknown user (2)");

    std::string h = hash_of("pw1");
    memcpy(w_default_admin_pass, h.c_str(), h.size() + 1);
    EXPECT_EQ(login("Admin", "pw1"), 0);
    EXPECT_EQ(login("aDMIN", "pw1"), 0);
    EXPECT_EQ(login("Admin", "pw2"), -1);
    EXPECT_STREQ(refusal, "Wrong Password ");
    // Its own credential, from an "NP" record, takes over from the setting.
    output_of([] { np_run(np_body("user_0", "Admin", "own", '0')); });
    EXPECT_EQ(login("Admin", "own"), 0);
    EXPECT_EQ(login("Admin", "pw1"), -1);
}

// A "~UPwd" record from a peer or a file sets its name's hash; one that is not a bcrypt hash
// is refused and changes nothing.
TEST(WebAccounts, PasswordRecordsSetOnlySoundHashes) {
    start_web();
    std::string h = hash_of("peerpw");
    std::string info(64, '\0');
    memcpy(info.data(), h.data(), h.size());
    EXPECT_TRUE(wcredential_console_store("~UPwd", "peer", info.data(), MSRC_FILE, MSGTYPE_PI));
    EXPECT_EQ(wcredential_verify("peer", "peerpw"), 1);
    std::string clear(64, '\0');
    memcpy(clear.data(), "plaintext", 9);
    std::string out = output_of(
        [&] { wcredential_console_store("~UPwd", "peer", clear.data(), MSRC_ZEBNET, MSGTYPE_PI); });
    EXPECT_NE(out.find("Web: password record refused"), std::string::npos) << out;
    EXPECT_EQ(wcredential_verify("peer", "peerpw"), 1);
    EXPECT_EQ(wcredential_verify("peer", "plaintext"), 0);
}

// The session's account is the name's account slot, not its web API user index: a "User"
// whose index equals an administrator's slot gets no administrator rights.
TEST(WebAccounts, ALoginCarriesItsAccountSlotNotItsUserIndex) {
    start_web();
    output_of([] {
        np_run(np_body("user_1", "boss", "", '0'));
        np_run(np_body("user_2", "chief", "", '0'));
        np_run(np_body("user_3", "op", "oppw", '1'));
    });
    WAPI_USER u{};
    u.index = 2;
    memcpy(u.privilege, "User", 5);
    ASSERT_NE(object_create2(wapi_user_object_type, "op", &u), NULL_OBJIDX);
    char id[WEB_SESSION_ID_SIZE];
    ASSERT_TRUE(web_login_session_create("op", "oppw", id, sizeof id));
    WEB_SESSION_OBJECT_TAG s{};
    ASSERT_TRUE(web_session_find(id, &s));
    EXPECT_EQ(s.account_index, 3);
    EXPECT_EQ(s.user_index, 2);
    char buffer[64];
    EXPECT_EQ(web_check_session_id_valid(1, id, buffer, sizeof buffer, nullptr), 0xFFFF);
    EXPECT_EQ(web_check_session_id_valid(4, id, buffer, sizeof buffer, nullptr), 3);
}
