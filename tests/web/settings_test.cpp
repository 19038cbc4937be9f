// The web's settings from the arguments: the administrator password takes crypt hashes only,
// the service session id and the administrator's name their plain forms; no value is ever
// written out, not even a refused one.
#include <gtest/gtest.h>

#include <string>

#include "core/core_env.h"
#include "core/settings.h"
#include "core/zebarg.h"

using namespace zeb_test;

TEST(WebSettings, TheAdministratorPasswordTakesHashesOnlyAndNoValueIsShown) {
    start_core();
    EXPECT_STREQ(w_default_admin_user, "Admin");
    EXPECT_STREQ(w_default_admin_pass, "");
    EXPECT_STREQ(websocket_service_session_id, "");
    const std::string hash = "$2b$10$abcdefghijklmnopqrstuuj/LkVFwQAC6H0GkC0f1Bcmj82rKvDn.";
    struct Case {
        std::string line;
        const char *pass; // the setting afterwards
        bool refused;
    };
    const Case cases[] = {
        {"w_default_admin_pass=" + hash, hash.c_str(), false},
        {"w_default_admin_pass=s3cret", hash.c_str(), true},
        {"w_default_admin_pass=$2b$x y", hash.c_str(), true},
        {"w_default_admin_pass=$6$saltsalt$" + std::string(86, 'a'), nullptr, false},
        {"w_default_admin_pass=", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = output_of([&] { zebarg_process(c.line.c_str()); });
        std::string value = c.line.substr(c.line.find('=') + 1);
        if (!value.empty()) {
            EXPECT_EQ(out.find(value), std::string::npos) << out;
        }
        EXPECT_NE(out.find("w_default_admin_pass=(not shown)"), std::string::npos) << out;
        EXPECT_EQ(out.find("takes a crypt hash") != std::string::npos, c.refused) << out;
        EXPECT_STREQ(w_default_admin_pass, c.pass ? c.pass : value.c_str());
    }
    std::string out = output_of([] {
        zebarg_process("websocket_service_session_id=svc0123456789abc");
        zebarg_process("w_default_admin_user=Chief");
    });
    EXPECT_EQ(out.find("svc0123456789abc"), std::string::npos) << out;
    EXPECT_STREQ(websocket_service_session_id, "svc0123456789abc");
    EXPECT_STREQ(w_default_admin_user, "Chief");
}
