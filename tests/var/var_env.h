// Test surroundings of the variables: runtime, memory table, object stores, a clock the test
// sets, the variables started, and recording stand-ins for the record store, the tally
// engine, the status devices and the system-variable owners.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec/rws.h"
#include "exec/tick.h"
#include "hashtbl/hobject.h"
#include "log/debugflags.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "support/fake_tick.h"
#include "support/runtime.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "var/tvar.h"
#include "var/varhooks.h"

namespace zeb_test {

struct stored_record {
    WORD mtype;
    std::string body;
    WORD source;
};
struct eval_request {
    WORD display_type;
    int display_model;
    WORD pport, port_idx;
    DWORD display_index;
};
struct sysvar_call {
    int32_t type;
    std::string suffix, cmd;
    bool prefix;
};

inline std::vector<stored_record> stores;
inline std::vector<int> tally_posts;
inline std::vector<eval_request> evals;
inline std::vector<sysvar_call> sysvar_calls;
inline std::vector<std::string> statdev_writes;
inline int unit_number = 3;

inline void record_hdlr1(int32_t type, const char *cmd) {
    sysvar_calls.push_back({type, "", cmd, false});
}
inline void record_hdlr2(int32_t type, const char *suffix, const char *cmd) {
    sysvar_calls.push_back({type, suffix, cmd, true});
}

class VarEnv : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        use_fake_clock();
        set_tick(0);
        rws_module_init();
        start_runtime();
        ASSERT_TRUE(variable_record_size_register());
        ASSERT_TRUE(pgm_memory_init());
        object_init();
        hobject_init();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        tvar_prepare();
        var_hooks.store_record = [](WORD mtype, const char *m, WORD len, WORD src) -> BOOL {
            stores.push_back({mtype, std::string(m, len), src});
            return TRUE;
        };
        var_hooks.file_loading = []() -> BOOL { return FALSE; };
        var_hooks.tally_calc_post2 = [](int origin) { tally_posts.push_back(origin); };
        var_hooks.statdev_evaluation_request = [](WORD dt, int model, WORD pport, WORD idx,
                                                  DWORD sdv) {
            evals.push_back({dt, model, pport, idx, sdv});
        };
        var_hooks.statdev_variable_write = [](const char *dev, const char *addr, const char *var,
                                              const char *val) -> BOOL {
            statdev_writes.push_back(std::string(dev ? dev : "-") + "/" + addr + "/" + var + "=" +
                                     val);
            return TRUE;
        };
        var_hooks.my_interface_no = [] { return unit_number; };
    }

    static std::string value(const char *name) {
        char buffer[VARLENGTH + 1];
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return buffer;
    }
    static std::string body(std::initializer_list<std::string> parts) {
        std::string b;
        for (const std::string &p : parts)
            b += p + '\0';
        return b;
    }
    static BOOL vc(std::string record, WORD source, WORD *length = nullptr) {
        return vc_create(record.data(), length, static_cast<WORD>(record.size()), source, 0);
    }

    void capture() {
        fflush(stdout);
        testing::internal::CaptureStdout();
    }
    std::string captured() {
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        std::erase(out, '\r');
        return out;
    }
};

} // namespace zeb_test
