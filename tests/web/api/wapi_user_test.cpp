// Web API users: the index allocator, "UD" requests through the dispatcher on slots opened by
// hand (replies recorded at the transmit function), "~UDef" records through the PI record
// handler, the built-in administrator, the partner refresh. No clear password may be found in
// the root's files, the captured output or any reply.
#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "console/extport.h"
#include "core/settings.h"
#include "net/net.h"
#include "support/xover_env.h"
#include "tally/tally.h"
#include "web/api/wapi.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_private.h"
#include "web/api/wapi_rpdb.h"
#include "web/api/wapi_rpf.h"
#include "web/api/wapi_user.h"
#include "web/wcredential.h"
#include "web/websocket_env.h"

using namespace zeb_test;

namespace {

const std::string Z(1, '\0');

std::mutex sent_lock;
std::vector<std::pair<WORD, std::string>> sent;

COMERR record_tx(WORD slot, const BYTE *message, WORD length, WORD, BOOL, int) {
    std::lock_guard<std::mutex> hold(sent_lock);
    sent.emplace_back(slot, std::string(reinterpret_cast<const char *>(message), length));
    return 0;
}

std::string udef(const std::string &name, const std::string &index, const std::string &password,
                 const std::string &privilege) {
    return "PI~WEBCONSOLE" + Z + "~UDef" + Z + name + Z + index + password + Z + privilege + Z +
           "\x03";
}

// The "~UDef" body as the PI record handler gets it: names, then the 64-byte info block.
std::string udef_body(const std::string &name, const std::string &index,
                      const std::string &password, const std::string &privilege) {
    std::string info = index + password + Z + privilege + Z;
    info.resize(64, '\0');
    return "~WEBCONSOLE" + Z + "~UDef" + Z + name + Z + info;
}

// Every byte of every file under the root.
std::string root_bytes() {
    std::string all;
    for (const auto &e : std::filesystem::recursive_directory_iterator(getenv("ZEB_ROOT")))
        if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    return all;
}

std::string stored_pi(const std::string &kind, const std::string &name) {
    drain_store();
    std::string key = "~WEBCONSOLE" + Z + kind + Z + name + Z + "\x04";
    char text[400] = {};
    WORD n = cfg_read(MSGTYPE_PI, key.data(), text, sizeof text - 1);
    return n ? std::string(text, 107) : "";
}

int login(const char *name, const char *password, const char **refusal = nullptr) {
    int r = 0;
    output_of([&] { r = wapi_loginuser_index_retrieve(name, password, refusal); });
    return r;
}

class WapiUser : public WsEnv {
protected:
    void SetUp() override {
        WsEnv::SetUp();
        comm_record_handlers_register(ZEBM_register);
        sent.clear();
        wapi_install(record_tx);
        admin_id = admin_session();
        open_slot(0, "Admin." + admin_id);
    }
    static WORD receive(const std::string &request, WORD slot = 0) {
        return wapi_event_receive(slot, reinterpret_cast<const BYTE *>(request.data()),
                                  static_cast<WORD>(request.size()), FALSE);
    }
    static std::vector<std::pair<WORD, std::string>> replies() {
        std::lock_guard<std::mutex> hold(sent_lock);
        return sent;
    }
    std::string admin_id;
};

} // namespace

TEST_F(WapiUser, TheIndexAllocatorRefusesWhatItCannotGive) {
    std::string out = output_of([] {
        EXPECT_FALSE(wapi_user_index_add(0));
        EXPECT_FALSE(wapi_user_index_add(8));
        EXPECT_TRUE(wapi_user_index_add(4));
        EXPECT_FALSE(wapi_user_index_add(4));
    });
    for (const char *text : {"Null user index", "User index out of range", "user index in use"})
        EXPECT_NE(out.find(text), std::string::npos) << text << out;
    EXPECT_EQ(wapi_user_index_available(), 2);
    wapi_user_index_delete(4);
    // Six users take 2 to 7; the seventh is kept without an index.
    WORD index = 0;
    for (WORD i = 2; i < 8; i++) {
        output_of([&] {
            EXPECT_TRUE(
                wapi_user_index_create(("u" + std::to_string(i)).c_str(), "User", nullptr, &index));
        });
        EXPECT_EQ(index, i);
    }
    output_of([&] { EXPECT_TRUE(wapi_user_index_create("u8", "User", nullptr, &index)); });
    EXPECT_EQ(index, WAPI_NO_USER_INDEX);
    char name[WAPI_USERNAME_SIZE];
    EXPECT_EQ(wapi_user_name_retrieve(7, name, sizeof name), 2);
    EXPECT_STREQ(name, "u7");
    EXPECT_EQ(wapi_user_name_retrieve(WAPI_NO_USER_INDEX, name, sizeof name), 0);
    wapi_user_index_remove(object_find(wapi_user_object_type, "u3"));
    EXPECT_EQ(wapi_user_index_available(), 3);
    EXPECT_EQ(wapi_user_name_retrieve(3, name, sizeof name), 0);
}

// A lookup of the built-in administrator's name never creates a user; its rights stand while
// no user holds "Admin".
TEST_F(WapiUser, LookupsOfAdminCreateNothing) {
    for (const char *name : {"ADMIN", "admin", "Admin"}) {
        EXPECT_EQ(wapi_user_index_retrieve(name), 0);
        EXPECT_TRUE(wapi_user_validate(name, TRUE));
        EXPECT_TRUE(wapi_user_privilege(name));
        EXPECT_EQ(wapi_user_object_index(name), WAPI_BUILTIN_ADMIN_OBJECT);
    }
    EXPECT_EQ(object_count(wapi_user_object_type), 0);
    EXPECT_TRUE(wapi_user_privilege2(WAPI_BUILTIN_ADMIN_OBJECT));
    EXPECT_FALSE(wapi_user_privilege2(NULL_OBJIDX));
    EXPECT_EQ(wapi_user_object_index("nobody"), NULL_OBJIDX);
    // With a login by the built-in's name and no user: still none.
    EXPECT_EQ(login("admin", "x"), -1);
    EXPECT_EQ(object_count(wapi_user_object_type), 0);
}

TEST_F(WapiUser, LoginWithNoUserIsTheBuiltInAdministratorOnly) {
    const char *refusal = "";
    EXPECT_EQ(login("ghost", "x", &refusal), -1);
    EXPECT_STREQ(refusal, "Unknown user (2)");
    EXPECT_EQ(login("admin", "pw1", &refusal), -1);
    EXPECT_STREQ(refusal, WEB_LOGIN_NO_ADMIN_PASSWORD);
    std::string h;
    {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        ASSERT_TRUE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt));
        crypt_data data{};
        h = crypt_r("pw1", salt, &data);
    }
    memcpy(w_default_admin_pass, h.c_str(), h.size() + 1);
    EXPECT_EQ(login("admin", "pw1"), 0);
    EXPECT_EQ(login("ADMIN", "pw1"), 0);
}

// "UD" from an administrator: the first user with index 0 gets 2, a taken index is refused and
// leaves a user that cannot log in, a "User" is ignored, an administrator sets the built-in
// one aside. Passwords appear nowhere but in the credential store.
TEST_F(WapiUser, DefinitionsFromPagesUseTheCredentialStore) {
    std::string h;
    {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        ASSERT_TRUE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt));
        crypt_data data{};
        h = crypt_r("defaultpw", salt, &data);
    }
    memcpy(w_default_admin_pass, h.c_str(), h.size() + 1);
    DWORD refreshes = zebnet_standin_user_refreshes();
    std::string out;
    out += output_of([&] {
        std::string r = "UDAdmin" + Z + udef("op1", "0000", "Secret1pw", "User");
        EXPECT_EQ(receive(r), r.size());
    });
    std::vector<std::pair<WORD, std::string>> expected = {
        {0, "WE" + Z + "00" + Z + "UDop1" + Z + "PI~WEBCONSOLE" + Z + "~UDef" + Z + "op1" + Z +
                "0002" + Z + "User" + Z + "\x03"}};
    EXPECT_EQ(replies(), expected);
    EXPECT_EQ(zebnet_standin_user_refreshes(), refreshes + 1);
    EXPECT_EQ(login("op1", "Secret1pw"), 2);
    const std::string op1 = "~WEBCONSOLE" + Z + "~UDef" + Z + "op1" + Z + "0002" + Z + "User" + Z;
    EXPECT_EQ(stored_pi("~UDef", "op1").substr(0, op1.size()), op1);

    // A taken index: refused, and the new user cannot log in.
    out += output_of([&] { receive("UDAdmin" + Z + udef("op2", "0002", "Secret2pw", "User")); });
    EXPECT_NE(out.find("User Index Confict!"), std::string::npos) << out;
    EXPECT_EQ(replies().size(), 1u);
    EXPECT_EQ(login("op2", "Secret2pw"), -1);
    EXPECT_EQ(wcredential_verify("op2", "Secret2pw"), -1);

    // From a "User" connection: ignored.
    open_slot(1, "op1.0123456789abcdee");
    out += output_of([&] { receive("UDop1" + Z + udef("op3", "0000", "Secret3pw", "Admin"), 1); });
    EXPECT_FALSE(wapi_user_find("op3", nullptr));
    EXPECT_EQ(replies().size(), 1u);

    // An administrator: the built-in administrator and its setting no longer log in.
    EXPECT_EQ(login("admin", "defaultpw"), 0);
    out += output_of([&] { receive("UDAdmin" + Z + udef("boss", "0000", "Secret4pw", "Admin")); });
    EXPECT_NE(out.find("Admin default admin removed"), std::string::npos) << out;
    EXPECT_EQ(login("boss", "Secret4pw"), 3);
    EXPECT_EQ(login("admin", "defaultpw"), -1);
    EXPECT_FALSE(wapi_user_privilege2(WAPI_BUILTIN_ADMIN_OBJECT));
    EXPECT_FALSE(wapi_user_is_admin("Admin"));
    EXPECT_TRUE(wapi_user_privilege2(wapi_user_object_index("boss")));

    // Only a user that holds "Admin" defines users now. The same user again with its own
    // index: new password, new privilege.
    open_slot(2, "boss.0123456789abcded");
    out += output_of([&] { receive("UDAdmin" + Z + udef("op1", "0002", "Secret5pw", "Admin")); });
    EXPECT_TRUE(wapi_user_privilege("op1") == FALSE);
    out += output_of([&] { receive("UDboss" + Z + udef("op1", "0002", "Secret5pw", "Admin"), 2); });
    EXPECT_EQ(login("op1", "Secret5pw"), 2);
    EXPECT_EQ(login("op1", "Secret1pw"), -1);
    EXPECT_TRUE(wapi_user_privilege("op1"));

    std::string frames;
    for (const auto &r : replies())
        frames += r.second;
    std::string files = root_bytes();
    for (const char *pw : {"Secret1pw", "Secret2pw", "Secret3pw", "Secret4pw", "Secret5pw"}) {
        EXPECT_EQ(frames.find(pw), std::string::npos) << pw;
        EXPECT_EQ(out.find(pw), std::string::npos) << pw;
        EXPECT_EQ(files.find(pw), std::string::npos) << pw;
    }
}

TEST_F(WapiUser, MalformedDefinitionsChangeNothing) {
    const std::string bad[] = {
        udef("op", "00x2", "pw", "User"),
        udef("op", "0000", std::string(24, 'p'), "User"),
        udef("op", "0000", "pw", "Administrator"),
        udef("", "0000", "pw", "User"),
        udef(std::string(24, 'n'), "0000", "pw", "User"),
        "PI~WEBCONSOLE" + Z + "~PEdit" + Z + "op" + Z + "0000pw" + Z + "User" + Z + "\x03",
        "PI~WEBCONSOLE" + Z + "~UDef" + Z + "op" + Z + "0000pw" + Z + "User\x03",
    };
    for (const std::string &r : bad) {
        std::string out = output_of([&] { receive("UDAdmin" + Z + r); });
        EXPECT_NE(out.find("Web: user definition"), std::string::npos) << out;
        EXPECT_EQ(out.find("pppp"), std::string::npos);
    }
    EXPECT_EQ(object_count(wapi_user_object_type), 0);
    EXPECT_TRUE(replies().empty());
}

// "~UDef" records of peers and consoles: the password replaces the credential and leaves the
// record before anyone passes it on; a taken index is not taken.
TEST_F(WapiUser, RecordsFromPeersReplaceTheCredential) {
    static std::vector<std::string> offered;
    zebnet_cfg_update_observer = [](const char *record, WORD length, WORD) {
        offered.emplace_back(record, length);
    };
    auto run = [](const std::string &body, WORD source) {
        std::string b = body;
        b.resize(400, '\0');
        WORD length = 0;
        output_of([&] {
            webconsole_info_store(b.data(), &length, static_cast<WORD>(body.size()), source, 0);
        });
        return b.substr(0, body.size());
    };
    std::string after = run(udef_body("op", "0002", "PeerPw1", "User"), MSRC_ZEBNET);
    EXPECT_EQ(after, udef_body("op", "0002", "", "User"));
    EXPECT_EQ(wapi_user_index_retrieve("op"), 2);
    EXPECT_EQ(login("op", "PeerPw1"), 2);
    run(udef_body("op", "0002", "PeerPw2", "User"), MSRC_ZEBNET);
    EXPECT_EQ(login("op", "PeerPw2"), 2);
    EXPECT_EQ(login("op", "PeerPw1"), -1);
    // Another user holds 3: op keeps 2. An empty password keeps the credential.
    run(udef_body("x", "0003", "", "User"), MSRC_CONSOLE);
    run(udef_body("op", "0003", "", "Admin"), MSRC_ZEBNET);
    EXPECT_EQ(wapi_user_index_retrieve("op"), 2);
    EXPECT_TRUE(wapi_user_privilege("op"));
    EXPECT_EQ(login("op", "PeerPw2"), 2);
    // A free index is moved to; the old one is free again.
    run(udef_body("op", "0005", "", "User"), MSRC_ZEBNET);
    EXPECT_EQ(wapi_user_index_retrieve("op"), 5);
    EXPECT_EQ(wapi_user_index_available(), 2);

    // An administrator's "CM" with a "~UDef" record: the peers get it without the password.
    offered.clear();
    std::string out = output_of([&] {
        receive("CMAdmin" + Z + "PI" + udef_body("cm", "0000", "CmPw123", "User") + "\x03");
    });
    ASSERT_EQ(offered.size(), 1u) << out;
    EXPECT_EQ(offered[0].find("CmPw123"), std::string::npos);
    EXPECT_EQ(login("cm", "CmPw123"), 2);
    zebnet_cfg_update_observer = nullptr;
    const std::string op = "~WEBCONSOLE" + Z + "~UDef" + Z + "op" + Z + "0005" + Z + "User" + Z;
    EXPECT_EQ(stored_pi("~UDef", "op").substr(0, op.size()), op);
    std::string files = root_bytes();
    for (const char *pw : {"PeerPw1", "PeerPw2", "CmPw123"}) {
        EXPECT_EQ(files.find(pw), std::string::npos) << pw;
        EXPECT_EQ(out.find(pw), std::string::npos) << pw;
    }
}

// A "~UDef" record that an older store kept with its password becomes a credential at start,
// and the file is written again without it.
TEST(WapiUserLoad, AStoredPasswordBecomesACredential) {
    std::string out = start_web([] {
        comm_record_handlers_register(ZEBM_register);
        cfg_write("PI.CFG", "PI", "'u:~WEBCONSOLE\\000~UDef\\000old\\0000003OldPw99\\000Admin\\0'");
    });
    EXPECT_EQ(wapi_user_index_retrieve("old"), 3);
    EXPECT_EQ(login("old", "OldPw99"), 3);
    drain_store();
    EXPECT_EQ(root_bytes().find("OldPw99"), std::string::npos);
    EXPECT_EQ(out.find("OldPw99"), std::string::npos);
    // The built-in administrator stands aside: a user holds "Admin".
    EXPECT_FALSE(wapi_builtin_admin("admin"));
}

// The partner refresh sends each "~UDef" with an empty password and its "~UPwd" hash, once
// the configuration is loaded.
TEST_F(WapiUser, PartnersGetDefinitionsWithTheirHashes) {
    output_of([&] { receive("UDAdmin" + Z + udef("op1", "0000", "Partner1", "User")); });
    drain_store();
    zebnet_standin_dimsgs(TRUE);
    cfg_file_startup = TRUE;
    EXPECT_FALSE(wapi_zebnet_user_update2(1));
    cfg_file_startup = FALSE;
    EXPECT_TRUE(wapi_zebnet_user_update2(1));
    std::vector<std::string> sent_to_peer = zebnet_standin_dimsgs(TRUE);
    ASSERT_EQ(sent_to_peer.size(), 2u);
    EXPECT_EQ(sent_to_peer[0],
              "PI~WEBCONSOLE" + Z + "~UDef" + Z + "op1" + Z + "0002" + Z + "User" + Z + "\x03");
    const std::string upwd = "PI~WEBCONSOLE" + Z + "~UPwd" + Z + "op1" + Z + "$2b$";
    EXPECT_EQ(sent_to_peer[1].substr(0, upwd.size()), upwd);
    EXPECT_EQ(sent_to_peer[1].back(), '\x03');
    for (const std::string &m : sent_to_peer)
        EXPECT_EQ(m.find("Partner1"), std::string::npos);
}

TEST_F(WapiUser, NoRefreshRequestOnTheStandbyUnit) {
    DWORD refreshes = zebnet_standin_user_refreshes();
    xover_make(FALSE);
    output_of([&] { receive("UDAdmin" + Z + udef("op1", "0000", "", "User")); });
    xover_make(TRUE);
    EXPECT_EQ(zebnet_standin_user_refreshes(), refreshes);
    EXPECT_EQ(wapi_user_index_retrieve("op1"), 2);
}

// What web_bind wires: the default administrator's report after the load, the "WO" row, the
// console's administrator question and the tally area copy.
TEST(WapiUserLoad, TheWebSideIsBoundWhereTheLoadAndTheRecordsReachIt) {
    start_web();
    std::string out = output_of([] { cfgbuf_hooks.wapi_user_default_setup(); });
    EXPECT_NE(out.find("Admin default admin created"), std::string::npos) << out;
    my_interface_no = 1;
    static std::vector<std::string> replies;
    wapi_private_reply_put = [](WORD, WORD, WORD, WORD, const BYTE *m, WORD n) {
        replies.emplace_back(reinterpret_cast<const char *>(m), n);
    };
    const std::string wo = "WO1op" + Z + "theme" + Z + "dark" + Z;
    output_of(
        [&] { cfgbuf_message_execute(wo.data(), static_cast<WORD>(wo.size()), MSRC_CONSOLE, 0); });
    wapi_user_option_transmit(0, MSGTYPE_WO);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].substr(4), wo + "\x03");
    EXPECT_TRUE(extport_web_hooks.wapi_user_privilege2(WAPI_BUILTIN_ADMIN_OBJECT));
    EXPECT_EQ(tally_hooks.wapi_tally_area_retrieve, wapi_tally_area_retrieve);
    my_interface_no = 56;
}

TEST_F(WapiUser, DefinitionsOfOddNamesOrPrivilegesAreRefused) {
    for (const std::string &r :
         {udef("a/b", "0000", "Pw-12345", "User"), udef("a.b", "0000", "Pw-12345", "User"),
          udef("a b", "0000", "Pw-12345", "User"), udef("root", "0000", "Pw-12345", "Root"),
          udef("root", "0000", "Pw-12345", "Admin2")}) {
        SCOPED_TRACE(r);
        sent.clear();
        std::string out = output_of([&] { receive("UDAdmin" + Z + r + "\x03"); });
        EXPECT_NE(out.find("Web: user definition refused"), std::string::npos) << out;
        EXPECT_TRUE(replies().empty());
    }
    for (const char *name : {"a/b", "a.b", "a b", "root"})
        EXPECT_FALSE(wapi_user_find(name, nullptr)) << name;
    EXPECT_EQ(wapi_user_index_available(), 2);
    // Plain names with either privilege, in any case, are taken.
    receive("UDAdmin" + Z + udef("op_1-x", "0000", "Pw-12345", "user") + "\x03");
    EXPECT_TRUE(wapi_user_find("op_1-x", nullptr));
}

TEST_F(WapiUser, ARemovedUserFreesItsIndexAndLeavesNothingBehind) {
    receive("UDAdmin" + Z + udef("op", "0000", "Op-pass1", "User") + "\x03");
    receive("UDAdmin" + Z + udef("other", "0000", "Ot-pass1", "User") + "\x03");
    WAPI_USER u{};
    ASSERT_TRUE(wapi_user_find("op", &u));
    ASSERT_EQ(u.index, 2);
    ASSERT_EQ(login("op", "Op-pass1"), 2);
    char id[WEB_SESSION_ID_SIZE] = {};
    ASSERT_TRUE(web_login_session_open("op", 2, id, sizeof id));
    // A permission of that index, in memory and in its file.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "Sigs", MSGTYPE_DS, 0, TRUE, TRUE));
    char path[WAPI_RPF_PATH_MAX];
    ASSERT_GT(wapi_record_permission_file_path_and_name(path, sizeof path, 2, "Sigs", MSGTYPE_DS,
                                                        TRUE, TRUE, FALSE),
              0);
    std::ofstream(path) << "bits";
    ASSERT_FALSE(stored_pi("~UDef", "op").empty());
    ASSERT_FALSE(stored_pi("~UPwd", "op").empty());

    // The removal: the definition with an empty privilege.
    sent.clear();
    std::string out =
        output_of([&] { receive("UDAdmin" + Z + udef("op", "0000", "", "") + "\x03"); });
    EXPECT_NE(out.find("Web: user op removed (user index 2)"), std::string::npos) << out;
    EXPECT_FALSE(wapi_user_find("op", nullptr));
    EXPECT_EQ(wapi_user_index_available(), 2);
    EXPECT_EQ(login("op", "Op-pass1"), -1);
    EXPECT_EQ(wcredential_verify("op", "Op-pass1"), -1);
    EXPECT_FALSE(web_session_find(id, nullptr));
    EXPECT_EQ(wapi_record_permission_database_handle(2, "Sigs", MSGTYPE_DS, TRUE), WAPI_RP_NONE);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(stored_pi("~UDef", "op").empty());
    EXPECT_TRUE(stored_pi("~UPwd", "op").empty());
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].second, "WE" + Z + "00" + Z + "UDop" + Z + "PI~WEBCONSOLE" + Z +
                                       "~UDef" + Z + "op" + Z + "0000" + Z + Z + "\x03");
    EXPECT_TRUE(wapi_user_find("other", nullptr));
    // The next user takes the freed index with nothing of the old one's.
    receive("UDAdmin" + Z + udef("new", "0000", "Nw-pass1", "User") + "\x03");
    ASSERT_TRUE(wapi_user_find("new", &u));
    EXPECT_EQ(u.index, 2);
    BYTE permitted = 0;
    EXPECT_FALSE(
        wapi_record_permission_database_status(2, "Sigs", MSGTYPE_DS, 0, TRUE, &permitted));
    // The same record from a console or a peer removes too; a user no one has is warned of.
    std::string body = udef_body("new", "0000", "", "");
    output_of([&] {
        WORD n = 0;
        webconsole_info_store(body.data(), &n, static_cast<WORD>(body.size()), MSRC_CONSOLE, 0);
    });
    EXPECT_FALSE(wapi_user_find("new", nullptr));
    out = output_of([&] { receive("UDAdmin" + Z + udef("nobody", "0000", "", "") + "\x03"); });
    EXPECT_NE(out.find("Web: user to remove not found"), std::string::npos) << out;
}

// A name's first three failed logins in a row from one address are slips and wait for
// nothing; after each further one the name waits at that address, 1 s, then twice as long, at
// most 16 s. A wait's refusals do not lengthen it, a good login ends it, and other names at the
// address, the name at other addresses and logins without an address never wait for it.
TEST_F(WapiUser, ANameWaitsAtItsAddressAfterFailedLogins) {
    receive("UDAdmin" + Z + udef("op", "0000", "Op-pass1", "User") + "\x03");
    receive("UDAdmin" + Z + udef("op2", "0000", "Op-pass2", "User") + "\x03");
    const DWORD a = htonl(0x0A000001), b = htonl(0x0A000002);
    auto at = [](DWORD address, const char *password, const char **refusal = nullptr,
                 const char *name = "op") {
        int r = 0;
        output_of([&] { r = wapi_loginuser_index_retrieve(name, password, refusal, address); });
        return r;
    };
    const char *refusal = nullptr;
    for (int slip = 0; slip < 3; slip++) {
        EXPECT_EQ(at(a, "wrong", &refusal), -1) << slip;
        EXPECT_STREQ(refusal, WEB_LOGIN_WRONG_PASSWORD) << slip;
    }
    EXPECT_EQ(at(a, "Op-pass1"), 2); // three slips: not paused, and the good login ends them
    for (int slip = 0; slip < 3; slip++)
        EXPECT_EQ(at(a, "wrong"), -1);
    // The waits after the fourth failure in a row and on, each held to the millisecond.
    for (DWORD wait : {1000u, 2000u, 4000u, 8000u, 16000u, 16000u}) {
        SCOPED_TRACE(wait);
        EXPECT_EQ(at(a, "wrong", &refusal), -1);
        EXPECT_STREQ(refusal, WEB_LOGIN_WRONG_PASSWORD);
        EXPECT_EQ(wcredential_login_wait_s("op", a), wait / 1000);
        EXPECT_EQ(at(a, "Op-pass1", &refusal), -1);
        EXPECT_STREQ(refusal, WEB_LOGIN_PAUSED);
        // Beside the wait: another name at the address, the name elsewhere or with no address.
        EXPECT_EQ(at(a, "Op-pass2", nullptr, "op2"), 3);
        EXPECT_EQ(at(b, "Op-pass1"), 2);
        EXPECT_EQ(at(0, "Op-pass1"), 2);
        advance(wait - 1);
        EXPECT_EQ(at(a, "Op-pass1", &refusal), -1);
        EXPECT_STREQ(refusal, WEB_LOGIN_PAUSED);
        advance(1);
        EXPECT_EQ(wcredential_login_wait_s("op", a), 0u);
    }
    EXPECT_EQ(at(a, "Op-pass1"), 2);
    // The good login ended it: three slips again before a wait.
    for (int slip = 0; slip < 3; slip++)
        EXPECT_EQ(at(a, "wrong"), -1);
    EXPECT_EQ(at(a, "Op-pass1"), 2);
}
