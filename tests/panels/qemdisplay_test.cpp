// The display pass of a panel port in-process: what each button shows (the debug mirror of its
// texts and the colour the port last sent) for the profile, destination and router list pages.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "panels/qemroute.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/routerio.h"
#include "router/xpt.h"

using namespace zeb_test;

namespace {

constexpr DWORD UNSENT = 0xFFFFFFFF;

class QemDisplay : public RouterEnv {
protected:
    std::unique_ptr<QEM_PORT> lp = std::make_unique<QEM_PORT>();
    std::vector<ITEM_TREE_NODE *> made;
    std::vector<std::unique_ptr<OPTION>> options;

    void SetUp() override {
        RouterEnv::SetUp();
        memset(lp.get(), 0, sizeof(QEM_PORT));
        lp->port = 3;
        for (WORD &s : lp->sock)
            s = QEM_NO_SOCKET;
        lp->panels_per_port = 1;
        for (int b = 0; b < BUTTONS_PER_PANEL; b++)
            lp->buttons_on_panel[b] = 1;
        lp->buttons_per_port = BUTTONS_PER_PANEL;
        lp->button_down = -1;
        lp->focus_pos = -1;
        lp->takeconfirm_pos = lp->takepending_pos = -1;
        lp->shortest_timer = -1;
        lp->fade_medium = 100;
        lp->fade_slow = 300;
        lp->dim_timer.ms = lp->off_timer.ms = 60000;
        lp->norm_level = 100; // buttons lit at full brightness show their colours as given
        lp->rc.search_level = 1;
        for (DWORD &c : lp->button_color)
            c = UNSENT;
        for (DWORD &c : qem_debug_data_color[lp->port][0])
            c = UNSENT;
        for (int i = 0; i < QEM_REGISTER_COLORS; i++)
            colors[0][i] = 0x010100u * static_cast<DWORD>(i + 1);
        memset(qem_debug_data_text_button, 0, sizeof qem_debug_data_text_button);
        lp->panel_root_node = node("PORT1");
        for (MEMIDX &r : qem_resource_device)
            r = NULL_MEMIDX;
    }
    void TearDown() override {
        for (ITEM_TREE_NODE *n : made) {
            n->child = n->sibling = nullptr;
            freeTree(n);
        }
        freeTree(lp->src_root_node);
        RouterEnv::TearDown();
    }
    ITEM_TREE_NODE *node(const char *name, ITEM_TREE_NODE *parent = nullptr) {
        ITEM_TREE_NODE *n = newTreeNode();
        snprintf(n->name, sizeof n->name, "%s", name);
        made.push_back(n);
        if (parent)
            parent->child = appendTree(parent->child, n);
        return n;
    }
    OPTION *option_of(ITEM_TREE_NODE *n) {
        options.push_back(std::make_unique<OPTION>());
        n->option = options.back().get();
        return n->option;
    }
    void pass() {
        lp->qem_update = 0x0001;
        qem_update(lp.get());
    }
    // The colour the button was last given, as the debug pages see it.
    DWORD color(int button) { return qem_debug_data_color[lp->port][0][button]; }
    // Every text line of a button, joined by '|'.
    std::string texts(int button) {
        std::string s;
        for (int line = 0; line < 4; line++) {
            std::string l(qem_debug_data_text_button[lp->port][0][button][line], 19);
            while (!l.empty() && (l.back() == ' ' || l.back() == 0))
                l.pop_back();
            s += (line ? "|" : "") + l;
        }
        return s;
    }
};

TEST_F(QemDisplay, ProfilesTakeTheFirstButtonsAndTheRestIsBlanked) {
    for (const char *name : {"NEWS", "", "SPORT"})
        node(name, lp->panel_root_node);
    pass();
    EXPECT_EQ(texts(0), "NEWS|||");
    EXPECT_EQ(texts(1), "2|||");
    EXPECT_EQ(texts(2), "SPORT|||");
    for (int b = 0; b < 3; b++)
        EXPECT_EQ(color(b), colors[0][BCI_PF_LOW]) << b;
    for (int b = 3; b < BUTTONS_PER_PANEL; b++)
        EXPECT_EQ(color(b), 0u) << b;
    EXPECT_EQ(lp->qem_update, 0);
}

TEST_F(QemDisplay, AClosedPortDrawsNothing) {
    node("NEWS", lp->panel_root_node);
    lp->port_closing = 1;
    pass();
    for (int b = 0; b < BUTTONS_PER_PANEL; b++)
        EXPECT_EQ(color(b), UNSENT) << b;
    // A closing port fades every button out once and is closed after.
    lp->port_closing = 2;
    pass();
    EXPECT_EQ(color(0), 0u);
    EXPECT_EQ(lp->port_closing, 1);
}

TEST_F(QemDisplay, DestinationsShowTheirSourceOrATakeWaitingForConfirmation) {
    MEMIDX r = router("OWN");
    MEMIDX mon = output(r, "MON1"), cam = input(r, "CAM7");
    router_update3(r, mon, TRUE, FALSE, 1, &cam);
    ITEM_TREE_NODE *profile = node("STUDIO", lp->panel_root_node);
    ITEM_TREE_NODE *d1 = node("MON1", profile);
    d1->index[0] = mon;
    d1->index_total = 1;
    node("SPARE", profile); // no router index
    snprintf(reinterpret_cast<char *>(lp->profile_current), QEM_NAME_SIZE, "STUDIO");
    lp->panel_state = PS_RC_DST;
    pass();
    EXPECT_EQ(texts(0), "MON1||CAM7|");
    EXPECT_EQ(color(0), colors[0][BCI_DSTASN_LOW]);
    EXPECT_EQ(texts(1), "~|||");
    lp->takeconfirm_pos = 0;
    lp->takeconfirm_timer.ms = 2200;
    pass();
    EXPECT_EQ(texts(0), "MON1||Confirm 3|");
    EXPECT_EQ(color(0), colors[0][BCI_TAKECONFIRM]);
}

// A destination key keeps its output while the router changes. An "RO" record that destroys
// that output gives its index to the next output made at once: the key must show neither that
// output's name nor its source, and given the output made again under the name it shows that one.
TEST_F(QemDisplay, ADestinationKeyWhoseOutputWasDestroyedShowsNothingOfTheOutputInItsPlace) {
    MEMIDX r = router("OWN");
    // Made by look-ups under their secondary names, as a reader or a display makes them.
    MEMIDX mon = output(r, "MON1");
    output(r, "SMON1");
    MEMIDX cam = input(r, "CAM7"), other = input(r, "CAM8");
    router_update3(r, mon, TRUE, FALSE, 1, &cam);
    ITEM_TREE_NODE *profile = node("STUDIO", lp->panel_root_node);
    ITEM_TREE_NODE *d1 = node("MON1", profile);
    auto assign = [&](MEMIDX out) {
        d1->index[0] = out;
        d1->serial[0] = router_output_serial(out);
        d1->index_total = 1;
    };
    assign(mon);
    node("SPARE", profile); // no router index
    snprintf(reinterpret_cast<char *>(lp->profile_current), QEM_NAME_SIZE, "STUDIO");
    lp->panel_state = PS_RC_DST;
    pass();
    ASSERT_EQ(texts(0), "MON1||CAM7|");

    // The record names the second entry MON1, and MON1's own entry goes.
    ASSERT_TRUE(run(router_output_create, std::string("OWN\0MON1\0SMON1\0", 15) + "10"));
    MEMIDX taker = output(r, "TAKER");
    ASSERT_EQ(taker, mon); // the pool hands the index on at once
    router_update3(r, taker, TRUE, FALSE, 1, &other);
    pass();
    EXPECT_EQ(texts(0), texts(1)); // shown as a key without a router output
    EXPECT_EQ(color(0), color(1));

    MEMIDX again = get_router_output_index(r, "MON1", NT_PRIMARY);
    ASSERT_NE(again, NULL_MEMIDX);
    ASSERT_NE(again, taker);
    router_update3(r, again, TRUE, FALSE, 1, &cam);
    assign(again);
    char name[QEM_NAME_SIZE];
    qem_get_output_name(again, name, nullptr, sizeof name);
    pass();
    EXPECT_EQ(texts(0), std::string(name) + "||CAM7|");
    EXPECT_EQ(color(0), colors[0][BCI_DSTASN_LOW]);
}

TEST_F(QemDisplay, SourceListShowsThePageFromItsPosition) {
    MEMIDX r = router("OWN");
    MEMIDX mon = output(r, "MON1");
    std::vector<MEMIDX> sources;
    for (int i = 0; i < 23; i++) {
        char name[16];
        snprintf(name, sizeof name, "S%02d", i);
        sources.push_back(input(r, name));
    }
    ITEM_TREE_NODE *profile = node("STUDIO", lp->panel_root_node);
    option_of(profile)->enable_mask = option_of(profile)->enable = OF_EDIT; // a back button
    ITEM_TREE_NODE *d1 = node("MON1", profile);
    d1->index[0] = mon;
    d1->index_total = 1;
    snprintf(reinterpret_cast<char *>(lp->profile_current), QEM_NAME_SIZE, "STUDIO");
    snprintf(reinterpret_cast<char *>(lp->assigned_current), QEM_NAME_SIZE, "MON1");
    lp->src_root_node = newTreeNode();
    buildTreeSources(lp->src_root_node, d1, 0, nullptr, ".+", FALSE);
    ASSERT_EQ(countTreeItem(lp->src_root_node->child), 23);
    router_update3(r, mon, TRUE, FALSE, 1, &sources[14]);
    lp->panel_state = PS_RC_SRCLIST;
    lp->rc.search_level = 2; // a level below the list: back and mode buttons
    lp->rc.search[0].node = lp->rc.search[1].node = lp->src_root_node;
    lp->rc.list_pos = 12;
    lp->buttons_per_port = 14; // back, mode, 12 list buttons
    pass();
    EXPECT_EQ(texts(0).substr(0, 6), "~ BACK");
    EXPECT_EQ(texts(1), "BROWSE||23 ~|~ FIND");
    for (int i = 0; i < 11; i++) {
        char name[16];
        snprintf(name, sizeof name, "S%02d", 12 + i);
        EXPECT_EQ(texts(2 + i), std::string(name) + "|||") << i;
        DWORD want = 12 + i == 14 ? colors[0][BCI_SRCACTIVE] : colors[0][BCI_SRCLIST_LOW];
        EXPECT_EQ(color(2 + i), want) << i;
    }
    // The last button pages the list: unused, it is lit dimly under its paging bar.
    EXPECT_EQ(color(13), colors[0][BCI_DIM]);
}

} // namespace

namespace {

// Presses and releases on the routing pages of port 0, under its lock as in the port task.
class QemPages : public QemDisplay {
protected:
    QEM_PORT *pp = &qem_port_ctrl[0];
    MEMIDX r = NULL_MEMIDX, mon = NULL_MEMIDX, cam7 = NULL_MEMIDX, cam9 = NULL_MEMIDX;
    ITEM_TREE_NODE *profile = nullptr, *dest = nullptr;

    void SetUp() override {
        QemDisplay::SetUp();
        memcpy(pp, lp.get(), sizeof(QEM_PORT));
        pp->port = 0;
        pp->hUpdateQEM = -1;
        InitializeCriticalSection(&pp->cs_port, 0);
        r = router("OWN");
        mon = output(r, "MON1");
        cam7 = input(r, "CAM7");
        cam9 = input(r, "CAM9");
        router_update3(r, mon, TRUE, FALSE, 1, &cam7);
        pp->panel_root_node = lp->panel_root_node;
        profile = node("STUDIO", pp->panel_root_node);
        dest = node("MON1", profile);
        dest->index[0] = mon;
        dest->index_total = 1;
        snprintf(reinterpret_cast<char *>(pp->profile_current), QEM_NAME_SIZE, "STUDIO");
        pp->panel_state = PS_RC_DST;
    }
    void TearDown() override {
        freeTree(pp->src_root_node);
        pp->src_root_node = nullptr;
        QemDisplay::TearDown();
    }
    void press(int b) {
        qem_lock(0);
        pp->button_down = b;
        qem_page_event(pp, b, TRUE, 0);
        qem_unlock(0);
    }
    void release(int b) {
        qem_lock(0);
        pp->button_down = -1;
        qem_page_event(pp, b, FALSE, 0);
        qem_unlock(0);
    }
    void click(int b) {
        press(b);
        release(b);
    }
    std::vector<MEMIDX> status() {
        MEMIDX list[QEM_STATUS_INPUTS];
        WORD n = get_router_status5(mon, list, QEM_STATUS_INPUTS);
        return std::vector<MEMIDX>(list, list + n);
    }
};

TEST_F(QemPages, ATakeWithConfirmationNeedsASecondPressWithinThreeSeconds) {
    option_of(profile)->enable_mask = OF_TAKECONFIRM;
    profile->option->enable = OF_TAKECONFIRM;
    click(0); // the destination: its source list opens
    ASSERT_EQ(pp->panel_state, PS_RC_SRCLIST);
    click(1); // CAM9 arms
    EXPECT_EQ(pp->takeconfirm_pos, 1);
    EXPECT_EQ(status(), std::vector<MEMIDX>{cam7});
    click(0); // another entry re-arms there
    EXPECT_EQ(pp->takeconfirm_pos, 0);
    click(1);
    EXPECT_EQ(status(), std::vector<MEMIDX>{cam7});
    pp->takeconfirm_timer.ms = 0; // three seconds passed: a press arms again
    click(1);
    EXPECT_EQ(status(), std::vector<MEMIDX>{cam7});
    click(1);
    EXPECT_EQ(status(), std::vector<MEMIDX>{cam9});
    EXPECT_EQ(pp->takeconfirm_pos, -1);
}

TEST_F(QemPages, WithoutConfirmationOnePressTakesAndAHeldReleaseDoesNothing) {
    press(0);
    pp->cancel_timer.ms = 0; // held past the hold window
    release(0);
    EXPECT_EQ(pp->panel_state, PS_RC_DST);
    click(0);
    ASSERT_EQ(pp->panel_state, PS_RC_SRCLIST);
    press(1);
    EXPECT_EQ(status(), std::vector<MEMIDX>{cam9});
    EXPECT_EQ(pp->takepending_pos, 1);
}

TEST_F(QemPages, APresetAlreadyOnAirSendsNoTake) {
    ITEM_TREE_NODE *preset = node("CAM9", dest);
    preset->index[0] = cam9;
    preset->index_total = 1;
    router_update3(r, mon, TRUE, FALSE, 1, &cam9);
    ASSERT_EQ(status(), std::vector<MEMIDX>{cam9});
    forget_output();
    press(0);
    EXPECT_EQ(status(), std::vector<MEMIDX>{cam9});
    EXPECT_EQ(pp->panel_state, PS_RC_DST);
    // With a second preset the press steps on to the next one.
    ITEM_TREE_NODE *other = node("CAM7", dest);
    other->index[0] = cam7;
    other->index_total = 1;
    press(0);
    EXPECT_EQ(status(), std::vector<MEMIDX>{cam7});
}

} // namespace

namespace {

TEST_F(QemPages, NameSearchDescendsIntoGroupsAndTakesAnItem) {
    MEMIDX c1 = input(r, "CAM1"), c12 = input(r, "CAM12"), c2 = input(r, "CAM2");
    (void)c1;
    (void)c12;
    click(0); // the source list of MON1
    ASSERT_EQ(pp->panel_state, PS_RC_SRCLIST);
    pp->panel_state = PS_RC_SRCSEARCH; // as the mode button would
    pp->rc.search_level = 1;
    pp->rc.search[0] = QEM_SEARCH{};
    pp->rc.search[0].node = pp->src_root_node;
    click(0); // the group "CAM"
    ASSERT_EQ(pp->rc.search_level, 2);
    EXPECT_STREQ(pp->rc.search[1].node->name, "CAM");
    // Back and mode buttons now; the entries 1, 2, 7, 9, 12 follow.
    press(3);
    EXPECT_EQ(status(), std::vector<MEMIDX>{c2});
    click(0); // back: up one level
    EXPECT_EQ(pp->rc.search_level, 1);
    pp->rc.search_level = QEM_SEARCH_LEVELS; // the deepest level descends no further
    pp->rc.search[QEM_SEARCH_LEVELS - 1].node = pp->src_root_node;
    click(2);
    EXPECT_EQ(pp->rc.search_level, QEM_SEARCH_LEVELS);
}

} // namespace

namespace {

const OPTION_MENU_ENTRY profile_menu[] = {
    {"TAG PROFILE", OS_tagprofile, OG_edit},       {"ADD PROFILE", OS_addprofile, OG_edit},
    {"INSERT PROFILE", OS_insertprofile, OG_edit}, {"COPY PROFILE", OS_copyprofile, OG_edit},
    {"TAKE CONFIRM", OS_takeconfirm, OG_ops},      {nullptr, 0, 0},
};

TEST_F(QemDisplay, OptionMenuItemsFollowTheBaseItemsOwnOptions) {
    qem_hooks.option_menu = [](int, const OPTION_MENU_ENTRY **entries) {
        *entries = profile_menu;
        return 5;
    };
    ITEM_TREE_NODE *root = node("ROOT");
    OPTION inherited{};
    inherited.enable_mask = inherited.enable = OF_EDIT | OF_TAKECONFIRMCHANGE;
    root->option = &inherited;
    qem_root_node = root;
    ITEM_TREE_NODE *news = node("NEWS", lp->panel_root_node);
    node("SPORT", lp->panel_root_node);
    lp->option_state = OS_none;
    lp->option_group = OG_all;
    pass();
    // No group button in OG_all; the switch needs the base item's own option record.
    EXPECT_EQ(texts(0).substr(0, 11), "TAG PROFILE");
    EXPECT_EQ(texts(1).substr(0, 11), "ADD PROFILE");
    EXPECT_EQ(texts(2).substr(0, 12), "COPY PROFILE");
    EXPECT_EQ(color(2), colors[0][BCI_DIM]); // nothing tagged
    EXPECT_EQ(texts(3), "NEWS|||");
    OPTION own{};
    lp->panel_root_node->option = &own;
    lp->option_state = OS_tagprofile;
    news->flags |= NF_TAG;
    pass();
    EXPECT_EQ(texts(1).substr(0, 14), "INSERT PROFILE"); // one tagged: add inserts
    EXPECT_EQ(texts(2).substr(0, 12), "COPY PROFILE");
    EXPECT_EQ(color(2), colors[0][BCI_OPTION_LOW]);
    EXPECT_EQ(texts(3), "TAKE CONFIRM||| Default");
    qem_root_node = nullptr;
    lp->panel_root_node->option = nullptr;
    qem_hooks.option_menu = nullptr;
}

} // namespace
