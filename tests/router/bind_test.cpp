// The router model reached the way the unit reaches it: through the slots router_bind sets in
// the lower layers (system variables, the record vocabulary, the buffer task, port records).
#include <cstring>
#include <string>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/vocab.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/rdef.h"
#include "router/router_env.h"
#include "router/xptstore.h"
#include "var/sysvar.h"

using namespace zeb_test;

namespace {

class Bind : public RouterEnv {
protected:
    void SetUp() override {
        RouterEnv::SetUp();
        router_bind();
        comm_variables_register(sysvar_handler_register);
    }
};

TEST_F(Bind, SystemVariablesReachTheRouters) {
    MEMIDX r1 = router("R1");
    // The output-control delay of a model's router, in seconds.
    system_variable_execute("_SYSVAR_COMM_ROCTIME", "ENCOREA/R1=20");
    {
        router_lock lock;
        EXPECT_EQ(router_record(r1)->oc_enable_time, 20000);
    }
    // Preferences by the router's name, also for a router that is not there yet.
    system_variable_execute("_SYSVAR_PREFS_R1", "layout=2");
    system_variable_execute("_SYSVAR_PREFS_R9", "later");
    char prefs[ROUTER_PREFS_SIZE] = "";
    router_prefs_retrieve(r1, prefs, sizeof prefs);
    EXPECT_STREQ(prefs, "layout=2");
    router_prefs_store("R9");
    MEMIDX r9 = router("R9");
    router_prefs_store("R9");
    router_prefs_retrieve(r9, prefs, sizeof prefs);
    EXPECT_STREQ(prefs, "later");
}

TEST_F(Bind, RecordVocabularyAndBufferTaskNameTheModelsHandlers) {
    struct {
        WORD mtype;
        ZEBM_CREATE create;
        ZEBM_REMOVE remove;
    } rows[] = {
        {MSGTYPE_DR, router_create, nullptr},
        {MSGTYPE_PRR, router_name_migrate, nullptr},
        {MSGTYPE_SN, router_input_name, router_input_name_remove},
        {MSGTYPE_DN, router_output_name, router_output_name_remove},
        {MSGTYPE_LSN, router_input_local_name, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mtype);
        ZEBM_CREATE create = nullptr;
        ZEBM_REMOVE remove = nullptr;
        EXPECT_EQ(ZEBM_index(row.mtype, &create, &remove), row.remove != nullptr);
        EXPECT_EQ(create, row.create);
        EXPECT_EQ(remove, row.remove);
    }
    EXPECT_EQ(cfgbuf_hooks.router_xpt_store_execute, router_xpt_store_execute);
}

TEST_F(Bind, PortRecordsOfNetworkedRoutersAskTheModel) {
    // A model-81 router defined by a record: its port record takes the router's name and
    // address from the model.
    std::string body =
        std::string("50") + "0a000001" + "00000000" + "51" + "010" + "010" + "NR" + '\0' + '\0';
    ASSERT_TRUE(record(router_create, body));
    MEMIDX nr = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("NR", &nr));
    DWORD address1 = 0, address2 = 0;
    WORD ipport = 0;
    EXPECT_TRUE(comm_get_device_ipinfo(81, nr, &address1, &address2, &ipport));
    EXPECT_EQ(address1, 0x0a000001u);
    char name[32] = "";
    EXPECT_EQ(comm_get_device_name(81, nr, name, sizeof name), 2);
    EXPECT_STREQ(name, "NR");
}

} // namespace
