// Test surroundings of the record permissions: the record store on a temporary ZEB_ROOT with DS
// records "SIG0" to "SIG<n-1>" loaded, web API users put straight into the user table, the
// replies sent to connections recorded, the configuration buffer task's jobs run by the test
// (its thread is the task's), and the outside reader of permission files.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/rectype.h"
#include "core/folders.h"
#include "memory/object.h"
#include "web/api/wapi.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_rpdb.h"
#include "web/api/wapi_rpf.h"
#include "web/web_env.h"

namespace zeb_test {

// The store with n DS records, one WO record (key "1op1" NUL "opt"), one TA record (key
// "10A01") and the permission folder.
inline void rp_start(int n) {
    start_web([n] {
        std::string slots;
        for (int i = 0; i < n; i++)
            slots += " u:SIG" + std::to_string(i);
        if (n)
            cfg_write("DS.CFG", "DS", slots);
        cfg_write("WO.CFG", "WO", "'u:1op1\\0opt\\0val'");
        // A tally area, a type keyed by fixed places: unit 1, area 10, type 1.
        cfg_write("TA.CFG", "TA", "'u:10A0101R::OUT1\\0'");
    });
    wapi_init();
    wapi_rpf_init();
    wapi_record_permission_directory_setup();
}

// A web API user with that index and privilege.
inline void rp_user(const char *name, WORD index, const char *privilege) {
    WAPI_USER u{};
    u.index = index;
    snprintf(u.privilege, sizeof u.privilege, "%s", privilege);
    OBJIDX o = object_create2(wapi_user_object_type, name, &u);
    ASSERT_NE(o, NULL_OBJIDX);
    EnterCriticalSection(&cs_user_index);
    wapi_user_object_list[index] = o;
    wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | 1 << index);
    LeaveCriticalSection(&cs_user_index);
}

// The key index entry of DS record SIG<n>.
inline WORD ds_index(int n) {
    std::string key = "SIG" + std::to_string(n);
    key += std::string("\0\4", 2);
    key.resize(CFG_MESSAGE_BUFFER + 1, '\0');
    return cfgsave_record_index("DS", key.data());
}

// Messages sent to connections, in order.
struct RpSent {
    WORD slot;
    std::string bytes;
};
inline std::vector<RpSent> &rp_sent() {
    static std::vector<RpSent> sent;
    return sent;
}
inline void rp_record_sends() {
    rp_sent().clear();
    wapi_install([](WORD slot, const BYTE *message, WORD length, WORD, BOOL, int) -> COMERR {
        if (message && length)
            rp_sent().push_back(
                {slot, std::string(reinterpret_cast<const char *>(message), length)});
        return 0;
    });
}

// Runs every job waiting in the configuration buffer task's ring.
inline int run_jobs() {
    int n = 0;
    while (cfgbuf_ringbuffer_free() != CFGBUF_RB_LENGTH - 1 && n < 10000) {
        cfgbuf_ringbuffer_data_get();
        n++;
    }
    return n;
}

// The path of a permission file.
inline std::string rp_path(WORD user_index, const char *record_type_name, const char *code,
                           bool admin) {
    return std::string(fileuser_permissions_path) + "/User0" + std::to_string(user_index) + "/" +
           record_type_name + (admin ? "/ADMN/" : "/USER/") + code + ".BIN";
}

// tests/peers/rpf_reader.py on a file: its output and exit status.
inline std::string rpf_reader(const std::string &path, int *status = nullptr) {
    return command_output(
        ZEB_PYTHON " '" ZEB_TEST_SOURCE_DIR "/peers/rpf_reader.py' '" + path + "' 2>&1", status);
}

inline std::string working_folder() {
    char buffer[4096] = {};
    ssize_t n = readlink("/proc/self/cwd", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, n) : "";
}

} // namespace zeb_test
