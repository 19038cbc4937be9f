// The changeover as the tally engine's variable writes ask it: a changed global goes to the
// partner units only while this unit is the active one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg/cfgstore.h"
#include "exec/rws.h"
#include "hashtbl/hobject.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "net/bind.h"
#include "net/changeover/xover.h"
#include "net/queues.h"
#include "support/runtime.h"
#include "support/xover_env.h"
#include "tally/exp.h"
#include "var/named.h"

using namespace zeb_test;

namespace {

std::vector<std::string> sent;

TEST(Changeover, ChangedGlobalsGoToThePartnersOnlyWhileActive) {
    rws_module_init();
    start_runtime();
    ASSERT_TRUE(variable_record_size_register());
    ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
    ASSERT_TRUE(pgm_memory_init());
    object_init();
    hobject_init();
    ASSERT_TRUE(variable_init());
    ASSERT_TRUE(variable_setup());
    ASSERT_TRUE(cfg_init());
    net_bind();
    zebnet_variable_update_observer = [](const char *name) { sent.push_back(name); };

    EXPECT_TRUE(xover_local_active(56)); // no partner
    SetVar(NULL_HASH_HDL, "g", "1", 0, TOOBJ_NULL);
    SetVar(NULL_HASH_HDL, "g", "1", 0, TOOBJ_NULL); // unchanged: nothing sent
    xover_make(FALSE);
    EXPECT_FALSE(xover_local_active(56));
    SetVar(NULL_HASH_HDL, "g", "2", 0, TOOBJ_NULL);
    SetVar(NULL_HASH_HDL, "h", "2", 0, TOOBJ_NULL);
    xover_make(TRUE);
    EXPECT_TRUE(xover_local_active(56));
    SetVar(NULL_HASH_HDL, "h", "3", 0, TOOBJ_NULL);
    EXPECT_EQ(sent, (std::vector<std::string>{"g", "h"}));
}

} // namespace
