// Test surroundings of the web core: the record store on a temporary ZEB_ROOT, loaded in the
// test's thread (which is thus the buffer task's) with the web bound into it, so the start-up
// fill of the accounts has run. Stored records are read back by key, or from the file with
// cfgtool.py once the queue is drained. The tick then reads a clock the test places.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "exec/rws.h"
#include "support/fake_tick.h"
#include "support/runtime.h"
#include "web/bind.h"
#include "web/waccount.h"
#include "web/wsession.h"

namespace zeb_test {

inline void drain_store() {
    while (cfgbuf_storage_execute()) {
    }
}

// Files written by the outside writer (prepare) before the load; the load's output.
inline std::string start_web(const std::function<void()> &prepare = nullptr) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_moving_clock(); // the load's pauses pass at once
    rws_module_init();
    start_cfg();
    start_store_modules();
    cfgbuf_init();
    web_bind();
    if (prepare)
        prepare();
    std::string out = output_of([] {
        cfg_setup();
        drain_store();
    });
    set_tick(10000000);
    use_fake_clock();
    return out;
}

// The stored text of "NP" record user_<n>; empty when there is none.
inline std::string np_record(int n) {
    drain_store();
    std::string key = "user_" + std::to_string(n);
    key += std::string("\0\4", 2);
    char text[400] = {};
    if (!cfg_read(MSGTYPE_NP, key.data(), text, sizeof text - 1))
        return "";
    // Through the 21 trailing bytes after the show-all field.
    size_t at = 0;
    for (int field = 0; field < 7; field++)
        at += (field == 3 ? 1 : strlen(text + at)) + 1;
    return std::string(text, at + 21);
}

// Runs an "NP" record body as the console would; the handler's result.
inline BOOL np_run(std::string body, WORD source = MSRC_CONSOLE, WORD *consumed = nullptr) {
    body.resize(400, '\0'); // handlers read a zeroed copy of the longest record
    WORD length = 0;
    BOOL r = web_user_name_pass(body.data(), &length, static_cast<WORD>(body.size()), source, 0);
    if (consumed)
        *consumed = length;
    return r;
}

// An account body: key, name, password, level, access rows, show-all and the 21 tail bytes.
inline std::string np_body(const std::string &key, const std::string &name,
                           const std::string &password = "", char level = '1',
                           const std::string &admin = "222222", const std::string &user = "222222",
                           const std::string &show = "000000", BYTE row = 6) {
    std::string b = key + '\0' + name + '\0' + password + '\0' + level + '\0' + admin + '\0' +
                    user + '\0' + show + '\0';
    b += std::string(18, '\xff');
    b += static_cast<char>(row);
    b += std::string("\x06\x00", 2);
    return b;
}

} // namespace zeb_test
