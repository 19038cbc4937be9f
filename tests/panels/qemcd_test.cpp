// Camera delegation entries of a panel profile, from the cameras' named variables.
#include <cstring>
#include <memory>

#include "panels/qemroute.h"
#include "var/named.h"
#include "var/var_env.h"

using namespace zeb_test;

namespace {

using QemCameraDelegation = VarEnv;

TEST_F(QemCameraDelegation, EntriesFollowTheCameraVariables) {
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "CD_CAM1", "WIDE.0,TIGHT.1,");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "CD_CAM2", "WIDE.1,");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "CD_CAM4", "TIGHT.0,");
    OPTION o{};
    strcpy(o.destinations, "CD_");
    ITEM_TREE_NODE *root = newTreeNode();
    std::unique_ptr<ITEM_TREE_NODE, void (*)(ITEM_TREE_NODE *)> profile(root, freeTree);
    auto add = [](ITEM_TREE_NODE *parent, const char *name) {
        ITEM_TREE_NODE *n = newTreeNode();
        strcpy(n->name, name);
        parent->child = appendTree(parent->child, n);
        return n;
    };
    ITEM_TREE_NODE *shot = add(profile.get(), "SHOT"); // a selector: two choices
    add(shot, "WIDE");
    add(shot, "TIGHT");
    for (const char *cam : {"CAM1", "CAM2", "CAM4"})
        add(add(profile.get(), cam), "ATTR");
    CD_INFO entries[MAX_CD];
    int count = MAX_CD, active = 0, groups[MAX_CD] = {};
    manageCDItems(&o, profile->child, entries, &count, &active, nullptr, nullptr, groups, 0x111,
                  0x222);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(active, 2); // CAM2 on WIDE, CAM1 on TIGHT
    struct Want {
        const char *camera, *source;
        DWORD group;
    };
    const Want want[] = {
        {"CAM1", "WIDE.0,", 0}, {"CAM2", "", 0}, {"CAM1", "", 2}, {"CAM4", "TIGHT.0,", 3}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(entries[i].node->name, want[i].camera);
        EXPECT_STREQ(entries[i].source_item, want[i].source);
        EXPECT_EQ(entries[i].group, want[i].group);
        EXPECT_EQ(entries[i].position, 2);
        EXPECT_EQ(entries[i].val_len, i < 2 ? 4u : 5u);
    }
    // Room for one entry: the counting of active cameras goes on.
    count = 1;
    manageCDItems(&o, profile->child, entries, &count, &active, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(active, 2);
}

} // namespace
