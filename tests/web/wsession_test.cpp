// Web sessions: id form and uniqueness, the validation's answers for malformed and unknown
// ids and its matrix of levels and table types, account removal, logout, and expiry on the
// test clock, with the slot the websocket server fills told of every deleted session.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "web/wcredential.h"
#include "web/web_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

std::vector<std::string> closed; // ids the websocket slot was told of

class Sessions : public testing::Test {
protected:
    void SetUp() override {
        start_web();
        closed.clear();
        web_session_hooks.closed = [](const char *id) { closed.emplace_back(id); };
        // Slot 0 "Admin" (level '0') exists; slots 1 to 5 by level.
        output_of([] {
            np_run(np_body("user_1", "user1", "", '1'));
            np_run(np_body("user_2", "restricted", "", '2'));
            np_run(np_body("user_3", "three", "", '1'));
            np_run(np_body("user_4", "nolevel", "", '\0'));
            np_run(np_body("user_5", "five", "", '1'));
        });
    }
    std::string session(WORD account) {
        char id[WEB_SESSION_ID_SIZE] = {};
        EXPECT_TRUE(web_session_create(account, 8, id, sizeof id));
        return id;
    }
    WORD valid(WORD table_type, const std::string &id) {
        char buffer[64];
        return web_check_session_id_valid(table_type, id.c_str(), buffer, sizeof buffer, nullptr);
    }
    bool alive(const std::string &id) { return web_session_find(id.c_str(), nullptr); }
};

} // namespace

TEST_F(Sessions, IdsAreSixteenLowerCaseHexDigitsAndDistinct) {
    std::set<std::string> ids;
    const std::regex form("^[0-9a-f]{16}$");
    for (int i = 0; i < 1000; i++) {
        std::string id = session(1);
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

TEST_F(Sessions, MalformedIdsAreRefusedBeforeAnyLookup) {
    std::string id = session(1);
    struct Case {
        std::string id;
        WORD result;
    };
    std::string upper = id;
    for (char &c : upper)
        c = static_cast<char>(toupper(c));
    for (const Case &c : {Case{id.substr(0, 15), 0xFFFF}, Case{"g" + id.substr(1), 0xFFFF},
                          Case{"", 0xFFFF}, Case{id + "0", 0xFFFF},
                          Case{"0123456789ABCDEF", 0xFFFE}, Case{"0123456789abcdef", 0xFFFE},
                          Case{upper == id ? "FFFFFFFFFFFFFFFF" : upper, 0xFFFE}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(valid(2, c.id), c.result);
    }
    EXPECT_EQ(valid(2, id), 1);
}

// Levels across table types 1 to 10; an account without a level, or no account, is refused
// everywhere.
TEST_F(Sessions, LevelsDecideTheTableTypes) {
    const std::string admin = session(0), user = session(1), restricted = session(2),
                      nolevel = session(4), none = session(0xFFFF);
    for (WORD t = 1; t <= 10; t++) {
        SCOPED_TRACE(t);
        EXPECT_EQ(valid(t, admin), 0);
        EXPECT_EQ(valid(t, user), t == 1 ? 0xFFFF : 1);
        EXPECT_EQ(valid(t, restricted), t == 1 || (t >= 4 && t <= 8) ? 0xFFFF : 2);
        EXPECT_EQ(valid(t, nolevel), 0xFFFF);
        EXPECT_EQ(valid(t, none), 0xFFFF);
    }
    // Freeing the slot takes the level away.
    output_of([] { web_user_name_pass_remove("", "user_1\0user1\0"s.data(), 14); });
    EXPECT_FALSE(alive(user));
}

// Account 3 removed: its session goes (and its websocket is told), account 5's stays as it
// was, and the administrator's selection loses bit 3, in either order of creation.
TEST_F(Sessions, RemovingAnAccountDeletesItsSessionsAndSelections) {
    for (bool admin_first : {true, false}) {
        SCOPED_TRACE(admin_first);
        closed.clear();
        if (web_check_user_name("three") == WEB_NO_ACCOUNT)
            output_of([] { np_run(np_body("user_3", "three", "", '1')); });
        ASSERT_EQ(web_check_user_name("three"), 3);
        std::string admin, three, five;
        if (admin_first)
            admin = session(0);
        three = session(3);
        five = session(5);
        if (!admin_first)
            admin = session(0);
        EXPECT_EQ(update_get_selected_user(admin.c_str(), "three", '1'), '0');
        EXPECT_EQ(update_get_selected_user(admin.c_str(), "five", '1'), '0');
        EXPECT_EQ(update_get_selected_user(admin.c_str(), "three", '9'), '1');
        WEB_SESSION_OBJECT_TAG before{};
        ASSERT_TRUE(web_session_find(five.c_str(), &before));

        output_of([] { web_user_name_pass_remove("", "user_3\0three\0"s.data(), 14); });
        EXPECT_EQ(web_check_user_name("three"), WEB_NO_ACCOUNT);
        EXPECT_FALSE(alive(three));
        EXPECT_EQ(closed, std::vector<std::string>{three});
        WEB_SESSION_OBJECT_TAG after{};
        ASSERT_TRUE(web_session_find(five.c_str(), &after));
        EXPECT_EQ(memcmp(&before, &after, sizeof after), 0);
        WEB_SESSION_OBJECT_TAG a{};
        ASSERT_TRUE(web_session_find(admin.c_str(), &a));
        EXPECT_EQ(a.user[0], 1u << 5);
        EXPECT_EQ(np_record(3), "user_3\0\0\0\0\0\0\0\0"s + std::string(21, '\0'));
    }
}

TEST_F(Sessions, LogoutDeletesTheSessionAndTellsItsWebsocket) {
    std::string id = session(1);
    EXPECT_TRUE(web_session_logout(id.c_str()));
    EXPECT_FALSE(alive(id));
    EXPECT_EQ(valid(2, id), 0xFFFE);
    EXPECT_EQ(closed, std::vector<std::string>{id});
    EXPECT_FALSE(web_session_logout(id.c_str()));
}

// A one-minute time-out: a validation 59 s after the last use passes and renews; 61 s after
// it the session is refused as unknown and is gone. An open websocket counts as use.
TEST_F(Sessions, IdleSessionsExpire) {
    output_of([] {
        np_run("user_16\0"
               "1\0\0\0\0\0\0\0"s);
    });
    ASSERT_EQ(web_session_timeout.load(), 60000);
    set_tick(20000000);
    std::string id = session(1), other = session(5), websocket = session(3);
    set_tick(20000000 + 59000);
    EXPECT_EQ(valid(2, id), 1);
    EXPECT_TRUE(web_session_use(websocket.c_str()));
    set_tick(20000000 + 59000 + 59000);
    EXPECT_EQ(valid(2, id), 1);
    EXPECT_TRUE(alive(websocket));
    set_tick(20000000 + 59000 + 59000 + 61000);
    EXPECT_EQ(valid(2, id), 0xFFFE);
    EXPECT_FALSE(alive(id));
    // A login sweeps the others that ran out.
    session(1);
    EXPECT_FALSE(alive(websocket));
    std::set<std::string> told(closed.begin(), closed.end());
    EXPECT_EQ(told, (std::set<std::string>{id, other, websocket}));
}

// An ended session's page is told why its session ended, by the way it ended; an id the unit
// never made (or made before it started again) has no reason.
TEST_F(Sessions, AnEndedSessionKeepsWhyItEnded) {
    output_of([] {
        np_run("user_16\0"
               "1\0\0\0\0\0\0\0"s);
    });
    set_tick(30000000);
    auto named = [](const char *name) {
        char id[WEB_SESSION_ID_SIZE] = {};
        EXPECT_TRUE(web_session_create(1, 8, id, sizeof id, name));
        return std::string(id);
    };
    std::string logged_out = session(1), idle = session(3), renamed = named("user1");
    std::vector<std::string> crowd;
    for (WORD i = 0; i < WEB_SESSIONS_PER_NAME; i++)
        crowd.push_back(named("five"));
    EXPECT_TRUE(web_session_logout(logged_out.c_str()));
    web_session_end_name("user1");
    named("five"); // the name's oldest session gives way
    set_tick(30000000 + 61000);
    EXPECT_FALSE(alive(idle));
    struct Case {
        std::string id;
        const char *reason; // null: none
    } cases[] = {
        {logged_out, "it was logged out"},
        {renamed, "its user was given a new password or was removed"},
        {crowd[0], "a further login of its name took its place"},
        {idle, "it was not used for longer than its time-out"},
        {"0123456789abcdef", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const char *reason = web_session_end_reason(c.id.c_str());
        if (c.reason)
            EXPECT_STREQ(reason, c.reason) << c.id;
        else
            EXPECT_EQ(reason, nullptr) << c.id;
    }
}

TEST_F(Sessions, ItemPoolsNameItemsByDisplayNumber) {
    WORD count = 0;
    put_one_item_pool(2, "R1", "Cam1", 7, &count);
    put_one_item_pool(7, "R1", "Cam1", 7, &count);
    put_one_item_pool(2, "", "Cam2", 7, &count);
    EXPECT_EQ(count, 2);
    EXPECT_NE(_object_find(web_config_item_object_type[2], "007Cam1::R1", __FILE__, __LINE__),
              NULL_OBJIDX);
    EXPECT_NE(_object_find(web_config_item_object_type[7], "007Cam1", __FILE__, __LINE__),
              NULL_OBJIDX);
}

// Pages hand their request's variable list; the id is its "_se", read through the slot the
// HTTP front fills (here a map), and copied out for the page.
TEST_F(Sessions, PagesValidateTheirFormVariable) {
    web_session_hooks.request_param_one = [](const void *list, const char *name, char *value,
                                             WORD size) {
        const auto &vars = *static_cast<const std::map<std::string, std::string> *>(list);
        auto at = vars.find(name);
        snprintf(value, size, "%s", at == vars.end() ? "" : at->second.c_str());
    };
    std::map<std::string, std::string> form{{"_se", session(1)}, {"au", "user1"}};
    char buffer[WEB_SESSION_ID_SIZE];
    WEB_ACCOUNT_OBJECT_TAG a{};
    EXPECT_EQ(web_check_session_valid(4, &form, buffer, sizeof buffer, &a), 1);
    EXPECT_EQ(std::string(buffer), form["_se"]);
    EXPECT_STREQ(a.name, "user1");
    form.erase("_se");
    EXPECT_EQ(web_check_session_valid(4, &form, buffer, sizeof buffer, &a), 0xFFFF);
    EXPECT_STREQ(a.name, "");
}

TEST_F(Sessions, ANameHoldsAFewSessionsAndLosesTheOldestToANewLogin) {
    std::vector<std::string> ids;
    for (WORD i = 0; i < WEB_SESSIONS_PER_NAME + 2; i++) {
        char id[WEB_SESSION_ID_SIZE] = {};
        ASSERT_TRUE(web_session_create(1, 8, id, sizeof id, "user1"));
        ids.push_back(id);
    }
    char other[WEB_SESSION_ID_SIZE] = {};
    ASSERT_TRUE(web_session_create(3, 8, other, sizeof other, "three"));
    EXPECT_FALSE(alive(ids[0]));
    EXPECT_FALSE(alive(ids[1]));
    for (size_t i = 2; i < ids.size(); i++)
        EXPECT_TRUE(alive(ids[i])) << i;
    EXPECT_TRUE(alive(other));
    EXPECT_EQ(closed, (std::vector<std::string>{ids[0], ids[1]}));
}

// A new login past the name's share ends the oldest session no page is open on (a closed tab,
// a reload's old session), never one a page holds; with a page open on each, the login is
// refused and every session stays.
std::set<std::string> open_pages;
TEST_F(Sessions, ANewLoginEndsASessionNoPageHoldsAndNeverAnOpenPage) {
    web_session_hooks.page_open = [](const char *id) {
        return open_pages.count(id) ? TRUE : FALSE;
    };
    std::vector<std::string> ids;
    for (WORD i = 0; i < WEB_SESSIONS_PER_NAME; i++) {
        char id[WEB_SESSION_ID_SIZE] = {};
        ASSERT_TRUE(web_session_create(1, 8, id, sizeof id, "user1"));
        ids.push_back(id);
    }
    open_pages = {ids[0], ids[1], ids[3]}; // the third one's page was closed
    char fifth[WEB_SESSION_ID_SIZE] = {};
    ASSERT_TRUE(web_session_create(1, 8, fifth, sizeof fifth, "user1"));
    EXPECT_EQ(closed, (std::vector<std::string>{ids[2]}));
    for (size_t i : {0u, 1u, 3u})
        EXPECT_TRUE(alive(ids[i])) << i;
    EXPECT_TRUE(alive(fifth));
    // A page on every session: refused, said as such, nothing ended.
    open_pages.insert(fifth);
    closed.clear();
    char sixth[WEB_SESSION_ID_SIZE] = {};
    const char *refusal = nullptr;
    std::string out = output_of(
        [&] { EXPECT_FALSE(web_session_create(1, 8, sixth, sizeof sixth, "user1", &refusal)); });
    EXPECT_EQ(refusal, WEB_LOGIN_PAGES_OPEN);
    EXPECT_NE(out.find(WEB_LOGIN_PAGES_OPEN), std::string::npos) << out;
    EXPECT_STREQ(sixth, "");
    EXPECT_TRUE(closed.empty());
    for (size_t i : {0u, 1u, 3u})
        EXPECT_TRUE(alive(ids[i])) << i;
    EXPECT_TRUE(alive(fifth));
    // Another name is not held back by it.
    char other[WEB_SESSION_ID_SIZE] = {};
    EXPECT_TRUE(web_session_create(3, 8, other, sizeof other, "three"));
}

TEST_F(Sessions, ACredentialChangeEndsThatNamesSessions) {
    char a[WEB_SESSION_ID_SIZE] = {}, b[WEB_SESSION_ID_SIZE] = {}, c[WEB_SESSION_ID_SIZE] = {};
    ASSERT_TRUE(web_session_create(1, 8, a, sizeof a, "user1"));
    ASSERT_TRUE(web_session_create(1, 8, b, sizeof b, "user1"));
    ASSERT_TRUE(web_session_create(3, 8, c, sizeof c, "three"));
    ASSERT_TRUE(wcredential_password_set("user1", "Secret-1"));
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(b));
    EXPECT_TRUE(alive(c));
    EXPECT_EQ(closed, (std::vector<std::string>{a, b}));
    // A login with the new password holds; the same credential arriving again (a partner's
    // copy of it) changes nothing, a new one ends it too.
    ASSERT_TRUE(web_session_create(1, 8, a, sizeof a, "user1"));
    char record[200];
    WORD n = wcredential_record_write("user1", record, sizeof record);
    ASSERT_GT(n, 0);
    const char *hash = record + strlen(record) + 1;
    hash += strlen(hash) + 1;
    hash += strlen(hash) + 1;
    ASSERT_TRUE(wcredential_hash_set("user1", hash));
    EXPECT_TRUE(alive(a));
    ASSERT_TRUE(wcredential_password_set("user1", "Secret-2"));
    EXPECT_FALSE(alive(a));
    // The accounts of the page records: a password in an "NP" record is a credential change.
    ASSERT_TRUE(web_session_create(3, 8, a, sizeof a, "three"));
    output_of([] { np_run(np_body("user_3", "three", "New-pw-3", '1')); });
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(c));
}
