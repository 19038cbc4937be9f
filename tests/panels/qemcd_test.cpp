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

namespace {

// A variable profile's destination button shows its variable and steps it on a press.
TEST_F(QemCameraDelegation, VariableButtonsShowAndChooseTheirValue) {
    QEM_PORT *lp = &qem_port_ctrl[0];
    memset(lp, 0, sizeof *lp);
    for (WORD &s : lp->sock)
        s = QEM_NO_SOCKET;
    lp->hUpdateQEM = -1;
    InitializeCriticalSection(&lp->cs_port, 0);
    lp->panels_per_port = 1;
    for (int b = 0; b < BUTTONS_PER_PANEL; b++)
        lp->buttons_on_panel[b] = 1;
    lp->buttons_per_port = BUTTONS_PER_PANEL;
    lp->button_down = lp->focus_pos = lp->takeconfirm_pos = -1;
    lp->dim_timer.ms = lp->off_timer.ms = 60000;
    lp->norm_level = 100; // buttons lit at full brightness show their colours as given
    lp->rc.search_level = 1;
    auto add = [](ITEM_TREE_NODE *parent, const char *name) {
        ITEM_TREE_NODE *n = newTreeNode();
        strcpy(n->name, name);
        parent->child = appendTree(parent->child, n);
        return n;
    };
    ITEM_TREE_NODE *root = newTreeNode();
    std::unique_ptr<ITEM_TREE_NODE, void (*)(ITEM_TREE_NODE *)> hold(root, freeTree);
    OPTION var_profile{};
    var_profile.operation = OO_VAR;
    ITEM_TREE_NODE *profile = add(root, "VARS");
    profile->option = &var_profile;
    ITEM_TREE_NODE *item = add(profile, "MODE");
    add(item, "DAY");
    add(item, "NIGHT");
    lp->panel_root_node = root;
    strcpy(reinterpret_cast<char *>(lp->profile_current), "VARS");
    lp->panel_state = PS_RC_DST;
    auto mode = [] {
        char value[64] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "MODE", value, sizeof value);
        return std::string(value);
    };
    lp->qem_update = 1;
    qem_lock(0);
    qem_update(lp);
    qem_unlock(0);
    EXPECT_EQ(mode(), "DAY"); // an empty choice of two takes the first value
    // The item's own text above, the value below.
    EXPECT_EQ(std::string(qem_debug_data_text_button[0][0][0][0], 4), "MODE");
    EXPECT_EQ(std::string(qem_debug_data_text_button[0][0][0][2], 3), "DAY");
    for (const char *want : {"NIGHT", "DAY"}) {
        qem_lock(0);
        lp->button_down = 0;
        qem_page_event(lp, 0, TRUE, 0);
        lp->button_down = -1;
        qem_page_event(lp, 0, FALSE, 0);
        qem_unlock(0);
        EXPECT_EQ(mode(), want);
    }
    lp->panel_root_node = nullptr;
}

} // namespace
