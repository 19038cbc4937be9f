// The unit's own number as the least local-node set-up reads it from the identity file, and the
// variables' question that answers it.
#include <string>

#include "cfg/cfg_env.h"
#include "cfg/identity.h"
#include "comm/devsetup.h"
#include "net/bind.h"
#include "net/net.h"
#include "var/varhooks.h"

using namespace zeb_test;

namespace {

TEST(UnitNumber, ReadFromTheIdentityAndAnsweredToTheVariables) {
    start_cfg();
    net_bind();
    struct {
        const char *slot; // the identity file's record; null: no file
        WORD unit;
    } cases[] = {{nullptr, 1}, {"u:ID5", 5}, {"u:IDz", 55}, {"u:IDC", 12}, {"u:ID#", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot ? c.slot : "no file");
        if (c.slot)
            cfg_write("ZEB.ID", "AI", c.slot);
        my_interface_no = 56;
        zebnet_local_node_setup();
        EXPECT_EQ(my_interface_no, c.unit);
        ASSERT_NE(var_hooks.my_interface_no, nullptr);
        EXPECT_EQ(var_hooks.my_interface_no(), c.unit);
    }
}

} // namespace
