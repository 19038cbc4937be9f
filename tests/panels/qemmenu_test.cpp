// The option menus in-process: which button is which item, what an item does on its release,
// the knob in the brightness, time and colour editor states, and opening and closing the menu.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "panels/qem_env.h"
#include "panels/qemmenus.h"
#include "panels/qemroute.h"
#include "router/router_env.h"

using namespace zeb_test;

namespace {

class QemMenu : public RouterEnv {
protected:
    std::unique_ptr<QEM_PORT> lp = std::make_unique<QEM_PORT>();
    std::vector<std::unique_ptr<OPTION>> options;
    ITEM_TREE_NODE *port_node = nullptr;
    OPTION *port_option = nullptr;
    int saves = 0;
    qem_hook_table saved_hooks = qem_hooks;
    qem_screen_table saved_screens = qem_screens;
    static inline QemMenu *self = nullptr;

    void SetUp() override {
        RouterEnv::SetUp();
        self = this;
        memset(lp.get(), 0, sizeof(QEM_PORT));
        lp->port = 3;
        lp->panels_per_port = 1;
        lp->buttons_per_port = BUTTONS_PER_PANEL;
        lp->button_down = lp->focus_pos = -1;
        lp->userid = -1;
        lp->setcolor_select = lp->setcolor_select_change = lp->setcolor_command = -1;
        const int ranges[10] = {3, 10, 31, 137, 359, 100, 100, 255, 255, 255};
        memcpy(lp->setcolor_item_range, ranges, sizeof ranges);
        lp->setcolor_item[SCI_REG] = 1;
        lp->setcolor_item[SCI_COMMAND] = 2;
        port_node = newTreeNode();
        snprintf(port_node->name, sizeof port_node->name, "PORT1");
        port_option = option_of(port_node);
        lp->panel_root_node = port_node;
        qemmenus_bind();
        qem_hooks.save_panel_state = [](QEM_PORT *) { self->saves++; };
        qem_sort_colors();
        newnode_flags = NF_NEW | NF_EDIT;
    }
    void TearDown() override {
        qem_hooks = saved_hooks;
        qem_screens = saved_screens;
        qem_menu_hooks = {};
        freeTree(port_node);
        RouterEnv::TearDown();
    }
    OPTION *option_of(ITEM_TREE_NODE *n) {
        options.push_back(std::make_unique<OPTION>());
        n->option = options.back().get();
        return n->option;
    }
    ITEM_TREE_NODE *child(ITEM_TREE_NODE *parent, const char *name, BYTE flags = NF_EDIT) {
        ITEM_TREE_NODE *n = newTreeNode();
        snprintf(n->name, sizeof n->name, "%s", name);
        n->flags = flags;
        parent->child = appendTree(parent->child, n);
        return n;
    }
    static std::string names(const ITEM_TREE_NODE *parent, BYTE mark = 0) {
        std::string s;
        for (const ITEM_TREE_NODE *c = parent->child; c; c = c->sibling) {
            s += s.empty() ? "" : ",";
            s += c->name[0] ? c->name : "#" + std::to_string(c->index[0]);
            if (mark && (c->flags & mark))
                s += "*";
        }
        return s;
    }
    void enable(WORD bits) { port_option->enable_mask = port_option->enable = bits; }
    // A press and release of a menu button; returns the buttons the menu took.
    int click(int b) {
        int steps = 0;
        qem_menu_event(lp.get(), b, TRUE, &steps);
        return qem_menu_event(lp.get(), b, FALSE, &steps);
    }
    // A display pass of panel 0 and what a button shows: its text lines joined by '|' (the
    // debug mirror of the button) and its colour.
    void pass() {
        lp->qem_update = 0x0001;
        qem_update(lp.get());
    }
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
    DWORD color(int button) { return qem_debug_data_color[lp->port][0][button]; }
    void drawable(int panels) {
        lp->panels_per_port = static_cast<BYTE>(panels);
        lp->buttons_per_port = panels * BUTTONS_PER_PANEL;
        for (int b = 0; b < lp->buttons_per_port; b++)
            lp->buttons_on_panel[b] = 1;
        for (WORD &s : lp->sock)
            s = QEM_NO_SOCKET;
        lp->fade_medium = 100;
        lp->fade_slow = 300;
        lp->dim_timer.ms = lp->off_timer.ms = 60000;
        lp->norm_level = 100; // buttons lit at full brightness show their colours as given
        lp->rc.search_level = 1;
        lp->takeconfirm_pos = lp->takepending_pos = -1;
        lp->shortest_timer = -1;
        for (DWORD &c : lp->button_color)
            c = 0xFFFFFFFF;
        for (int i = 0; i < QEM_REGISTER_COLORS; i++)
            colors[0][i] = colors[1][i] = 0x010100u * static_cast<DWORD>(i + 1);
        memset(qem_debug_data_text_button, 0, sizeof qem_debug_data_text_button);
        for (MEMIDX &r : qem_resource_device)
            r = NULL_MEMIDX;
    }
    int knob(int steps) {
        qem_menu_event(lp.get(), -1, FALSE, &steps);
        return steps;
    }
};

TEST(QemMenuPeriod, KnobStepsOfTheDimAndOffTimes) {
    struct Case {
        int period, steps, out;
    } cases[] = {
        {2000, -1, -1},          // down from 2 s: never
        {-1, 1, 2000},           // up from never: 2 s
        {1000, 3, 2000},         // up from 1 s: 2 s
        {119000, 1, 120000},     // 1 s steps below 120 s
        {120000, 1, 180000},     // then 60 s
        {120000, -1, 119000},    // down at 120 s is still 1 s
        {7200000, 1, 10800000},  // 3600 s from 2 h up
        {7200000, -1, 7140000},  // 60 s down at 2 h
        {86400000, 1, 86400000}, // at most a day
        {2500, -1, 2000},        // 2.5 s counts as 3 s
        {5000, -10, -1},         // below a second: never
        {60000, 0, 60000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qem_period_step(c.period, c.steps), c.out) << c.period << " " << c.steps;
}

TEST_F(QemMenu, ItemsOfOneGroupStartAtButtonZeroAndGroupsAddTheGroupButton) {
    static std::vector<int> user_items;
    user_items.clear();
    qem_menu_hooks.user_item = [](QEM_PORT *, int state) { user_items.push_back(state); };
    enable(OF_LOGIN | OF_ADMIN);
    qem_menu_toggle(lp.get());
    EXPECT_EQ(lp->option_state, OS_none);
    EXPECT_EQ(lp->option_group, OG_all);
    EXPECT_EQ(saves, 1);
    // LOG IN, ADD USER, REMOVE USER, RESET PASS, ASSIGN GROUP on buttons 0-4; the rest is the
    // page's.
    int steps = 0;
    EXPECT_EQ(qem_menu_event(lp.get(), 1, TRUE, &steps), 5);
    EXPECT_TRUE(user_items.empty()); // a press only is consumed
    EXPECT_EQ(click(1), 5);
    EXPECT_EQ(click(4), 5);
    EXPECT_EQ(user_items, (std::vector<int>{OS_adduser, OS_usergroup}));
    EXPECT_EQ(saves, 1); // not for the log-in and administration items

    // Two groups: the menu opens on the first, button 0 cycles them, the items follow it.
    qem_menu_toggle(lp.get());
    EXPECT_EQ(lp->option_state, OS_OFF);
    enable(OF_LOGIN | OF_ADMIN | OF_BACKLIGHT);
    qem_menu_toggle(lp.get());
    EXPECT_EQ(lp->option_group, OG_user);
    EXPECT_EQ(click(0), 1 + 4); // counted in the new group
    EXPECT_EQ(lp->option_group, OG_bl);
    EXPECT_EQ(click(2), 1 + 4); // DIM LEVEL
    EXPECT_EQ(lp->option_state, OS_dimlevel);
    EXPECT_EQ(click(2), 1 + 4);
    EXPECT_EQ(lp->option_state, OS_none);
    click(3);
    EXPECT_EQ(lp->option_state, OS_dimperiod);
    click(0);
    EXPECT_EQ(lp->option_group, OG_user);
    EXPECT_EQ(lp->option_state, OS_none); // a group change leaves the mode
}

TEST_F(QemMenu, BrightAndDimLevelsStayApart) {
    enable(OF_BACKLIGHT);
    lp->option_state = OS_normlevel;
    lp->norm_level = 50;
    lp->dim_level = 30;
    EXPECT_EQ(knob(-40), 0);
    EXPECT_EQ(lp->norm_level, 31);
    knob(200);
    EXPECT_EQ(lp->norm_level, 100);
    lp->option_state = OS_dimlevel;
    lp->norm_level = 50;
    knob(40);
    EXPECT_EQ(lp->dim_level, 50);
    knob(-100);
    EXPECT_EQ(lp->dim_level, 1);
    lp->option_state = OS_dimperiod;
    lp->dim_period = 2000;
    knob(-1);
    EXPECT_EQ(lp->dim_period, -1);
    EXPECT_EQ(lp->dim_timer.ms, -1); // restarted with the new period: never dims
    // Outside the adjusting states the steps are the page's.
    lp->option_state = OS_none;
    EXPECT_EQ(knob(3), 3);
}

TEST_F(QemMenu, ProfilesAreAddedInsertedCopiedAndRemoved) {
    enable(OF_EDIT);
    lp->option_state = OS_none;
    lp->option_group = OG_edit;
    ITEM_TREE_NODE *news = child(port_node, "NEWS");
    ITEM_TREE_NODE *fixed = child(port_node, "FIXED", 0); // from the configuration, not editable
    // The group button, then TAG, ADD, COPY, REMOVE PROFILE (the insert item is never a
    // button of its own).
    EXPECT_EQ(click(2), 5);
    EXPECT_EQ(names(port_node), "NEWS,FIXED,3");
    EXPECT_STREQ(reinterpret_cast<char *>(lp->profile_next_name), "4");
    EXPECT_EQ(lp->profile_pos, 2);
    news->flags |= NF_TAG;
    click(2); // one tagged: inserted before it
    EXPECT_EQ(names(port_node, NF_TAG), "4,NEWS,FIXED,3");
    EXPECT_EQ(lp->profile_pos, 0);
    news->flags |= NF_TAG;
    fixed->flags |= NF_TAG;
    click(2); // two tagged: nothing
    EXPECT_EQ(names(port_node), "4,NEWS,FIXED,3");
    click(3); // the copies follow their originals and carry the tags
    EXPECT_EQ(names(port_node, NF_TAG), "4,NEWS,NEWS*,FIXED,FIXED*,3");
    click(4); // the copies were editable; FIXED is not tagged any more
    EXPECT_EQ(names(port_node, NF_TAG), "4,NEWS,FIXED,3");
    fixed->flags |= NF_TAG;
    click(4); // not editable: stays
    EXPECT_EQ(names(port_node), "4,NEWS,FIXED,3");
}

TEST_F(QemMenu, AddDestTakesTheNextDestinationToAssignAndTwoTagsDoNothing) {
    lp->panel_state = PS_RC_DST;
    snprintf(reinterpret_cast<char *>(lp->profile_current), QEM_NAME_SIZE, "NEWS");
    ITEM_TREE_NODE *profile = child(port_node, "NEWS");
    enable(OF_EDIT);
    lp->option_state = OS_none;
    lp->option_group = OG_edit;
    ITEM_TREE_NODE dsts[2] = {};
    for (int i = 0; i < 2; i++) {
        dsts[i].index[0] = static_cast<LMEMIDX>(10 + i);
        dsts[i].index_total = 1;
        snprintf(dsts[i].name, sizeof dsts[i].name, "MON%d", i + 1);
    }
    dsts[0].sibling = &dsts[1];
    lp->rc.dst_assign_next = &dsts[0];
    // The group button, then TAG, ADD, COPY, REMOVE DEST.
    click(2);
    click(2);
    EXPECT_EQ(names(profile), "MON1,MON2");
    EXPECT_EQ(profile->child->index[0], 10u);
    EXPECT_EQ(lp->assigned_pos, 1);
    EXPECT_EQ(lp->rc.dst_assign_next, nullptr);
    profile->child->flags |= NF_TAG;
    profile->child->sibling->flags |= NF_TAG;
    click(2);
    EXPECT_EQ(names(profile), "MON1,MON2");
}

TEST_F(QemMenu, ASwitchPressedThreeTimesIsInheritedAgain) {
    lp->panel_state = PS_RC_DST;
    snprintf(reinterpret_cast<char *>(lp->profile_current), QEM_NAME_SIZE, "NEWS");
    ITEM_TREE_NODE *profile = child(port_node, "NEWS");
    enable(OF_TAKECONFIRMCHANGE);
    lp->option_state = OS_none;
    lp->option_group = OG_ops;
    // Without an option record of its own the profile offers no switch.
    EXPECT_EQ(click(1), 1);
    OPTION *own = option_of(profile);
    WORD seen[3];
    for (WORD &s : seen) {
        EXPECT_EQ(click(1), 2);
        s = static_cast<WORD>((own->enable_mask & OF_TAKECONFIRM ? 2 : 0) |
                              (own->enable & OF_TAKECONFIRM ? 1 : 0));
    }
    EXPECT_EQ(seen[0], 3); // on
    EXPECT_EQ(seen[1], 2); // off
    EXPECT_EQ(seen[2], 0); // inherited
}

TEST_F(QemMenu, TheColourEditorCopiesARegisterOnlyWhenConfirmed) {
    enable(OF_SETCOLOR);
    lp->option_state = OS_none;
    lp->option_group = OG_ops; // the group button, then SET COLORS
    static std::vector<int> saved;
    saved.clear();
    qem_hooks.save_colors = [](QEM_PORT *, int reg) { saved.push_back(reg); };
    for (int r = 0; r < QEM_COLOR_REGISTERS; r++)
        for (int i = 0; i < QEM_REGISTER_COLORS; i++)
            colors[r][i] = static_cast<DWORD>(r * 0x10000 + i);
    click(1); // SET COLORS
    EXPECT_EQ(lp->option_state, OS_setcolor);
    EXPECT_EQ(lp->setcolor_select_change, 1);
    knob(1); // highlight the copy command
    click(1);
    EXPECT_EQ(lp->setcolor_select, 2);
    knob(1); // command 1: 1 <- 3
    EXPECT_EQ(lp->setcolor_item[SCI_COMMAND], 3);
    click(1); // asks for confirmation
    EXPECT_EQ(lp->setcolor_item[SCI_COMMAND], 1);
    EXPECT_EQ(colors[1][5], 0x10005u);
    EXPECT_TRUE(saved.empty());
    click(1); // confirmed
    EXPECT_EQ(colors[1][5], 0x30005u);
    EXPECT_EQ(saved, std::vector<int>{1}); // the copy is kept over a restart
    EXPECT_EQ(lp->setcolor_item[SCI_COMMAND], 2);
    EXPECT_EQ(lp->setcolor_select, -1);
    EXPECT_EQ(lp->setcolor_select_change, 2);

    // A pending confirmation is cancelled by turning the knob.
    click(1);
    knob(2); // command 2: 3 <- 2
    click(1);
    knob(1);
    EXPECT_EQ(lp->setcolor_command, -1);
    EXPECT_EQ(lp->setcolor_item[SCI_COMMAND], 2);
    click(1); // only asks again
    EXPECT_EQ(lp->setcolor_item[SCI_COMMAND], 1);
    EXPECT_EQ(colors[3][5], 0x30005u);

    // Closing the menu resets the editor.
    qem_menu_toggle(lp.get());
    EXPECT_EQ(lp->option_state, OS_OFF);
    EXPECT_EQ(lp->setcolor_select, -1);
    EXPECT_EQ(lp->setcolor_select_change, -1);
}

TEST_F(QemMenu, EditedComponentsStoreTheColourAndFindItInTheLibrary) {
    enable(OF_SETCOLOR);
    lp->option_state = OS_setcolor;
    lp->option_group = OG_ops;
    lp->setcolor_item[SCI_BUTTON] = BCI_PF_LOW;
    colors[0][BCI_PF_LOW] = 0x123456;
    colors[1][BCI_PF_LOW] = 0x800000;
    auto select = [&](int item) {
        lp->setcolor_select = -1;
        lp->setcolor_select_change = 1 + item;
        click(1);
        ASSERT_EQ(lp->setcolor_select, 1 + item);
    };
    select(SCI_BUTTON); // turning the button item there and back loads its colour
    knob(1);
    knob(-1);
    EXPECT_EQ(lp->setcolor_item[SCI_RED], 0x80);
    ASSERT_GE(lp->setcolor_item[SCI_LIB], 2);
    EXPECT_STREQ(ColorSpec[sorted_colors[0][lp->setcolor_item[SCI_LIB] - 2]].name, "maroon");
    select(SCI_RED);
    EXPECT_GT(lp->setcolor_timer.ms, 0);
    knob(200);
    EXPECT_EQ(colors[1][BCI_PF_LOW], 0xFF0000u);
    int red = lp->setcolor_item[SCI_LIB];
    ASSERT_GE(red, 2);
    EXPECT_STREQ(ColorSpec[sorted_colors[0][red - 2]].name, "red");
    select(SCI_LUM);
    knob(-10);
    EXPECT_EQ(colors[1][BCI_PF_LOW],
              HSLtoRGB(lp->setcolor_item[SCI_HUE], lp->setcolor_item[SCI_SAT],
                       lp->setcolor_item[SCI_LUM]));
    // The library item's value 1 stores the factory colour.
    select(SCI_LIB);
    lp->setcolor_item[SCI_LIB] = 2;
    knob(-1);
    EXPECT_EQ(colors[1][BCI_PF_LOW], 0x123456u);
    // The factory register offers only the register, copy and button items.
    lp->setcolor_item[SCI_REG] = 0;
    lp->setcolor_select = -1;
    lp->setcolor_select_change = 1 + SCI_RED;
    click(1);
    EXPECT_EQ(lp->setcolor_select, -1);
}

TEST_F(QemMenu, TheColourEditorItemShowsTheItemBeingChosenOrChanged) {
    drawable(1);
    enable(OF_SETCOLOR);
    lp->option_group = OG_ops; // the group button, then SET COLORS on button 1
    struct Case {
        int state, select, change, command;
        const char *texts;
        int color;
    } cases[] = {
        {OS_none, -1, -1, 2, "SET COLORS|||", BCI_OPTION_LOW},
        {OS_dimlevel, -1, -1, 2, "SET COLORS|||", BCI_DIM},
        {OS_setcolor, -1, -1, 2, "SET COLORS|||", BCI_OPTION_LOW}, // open, nothing chosen
        {OS_setcolor, 2, -1, 10, "COLORS|COPY||FACTORY ~ SET2", BCI_OPTION_LOW},
        {OS_setcolor, -1, 2, 2, "COLORS|COPY||SET1 ~ CURRENT", BCI_OPTION_LOW},
        {OS_setcolor, 2, -1, 1, "COLORS|COPY||CONFIRM", BCI_OPTION_LOW},
        {OS_setcolor, -1, 1, 2, "COLORS|REGISTER||CURRENT", BCI_OPTION_LOW},
        {OS_setcolor, -1, 5, 2, "COLORS|HUE||180", BCI_OPTION_LOW},
    };
    lp->setcolor_item[SCI_HUE] = 180;
    for (const Case &c : cases) {
        lp->option_state = c.state;
        lp->setcolor_select = c.select;
        lp->setcolor_select_change = c.change;
        lp->setcolor_item[SCI_COMMAND] = c.command;
        pass();
        EXPECT_EQ(texts(1), c.texts) << c.texts;
        EXPECT_EQ(color(1), colors[1][c.color]) << c.texts;
    }
}

TEST_F(QemMenu, ThePanelDetailItemShowsNamesThenValues) {
    drawable(1);
    enable(OF_PANELDETAIL);
    lp->option_group = OG_ops; // the group button, then the detail item on button 1
    lp->option_state = OS_paneldetail;
    lp->detail_select = 2;
    strcpy(reinterpret_cast<char *>(lp->qem_detail[0][2]), "10.0.0.1");
    strcpy(reinterpret_cast<char *>(lp->qem_detail[0][4]), "SN123");
    pass();
    EXPECT_EQ(texts(1), "GATEWAY|SERIAL #||");
    EXPECT_GT(lp->detail_timer.ms, 0);
    lp->detail_cycle = 1;
    pass();
    EXPECT_EQ(texts(1), "10.0.0.1|SN123||");
    // Five panels without the set-up item: the first row says which panel is shown.
    drawable(5);
    lp->detail_cycle = 0;
    lp->detail_select = 0;
    pass();
    EXPECT_EQ(texts(1), "1 of 5|GATEWAY|SERIAL #|");
    // A panel that reported nothing shows empty rows.
    lp->detail_panel = 2;
    pass();
    EXPECT_EQ(texts(1), "3 of 5|||");
}

TEST_F(QemMenu, ThePageStartsWhereTheDisplayedMenuEnds) {
    drawable(1);
    child(port_node, "NEWS");
    struct Case {
        WORD enable;
        int group;
    } cases[] = {
        {OF_BACKLIGHT, OG_all},
        {OF_EDIT | OF_BACKLIGHT | OF_SETCOLOR | OF_PANELDETAIL, OG_all},
        {OF_EDIT | OF_BACKLIGHT, OG_edit},
        {OF_EDIT | OF_BACKLIGHT | OF_PANELSETUP | OF_SETCOLOR, OG_ops},
        {OF_LOGIN, OG_user},
    };
    for (const Case &c : cases) {
        enable(c.enable);
        lp->option_state = OS_none;
        lp->option_group = c.group;
        int steps = 0;
        int taken = qem_menu_event(lp.get(), 15, TRUE, &steps);
        ASSERT_GT(taken, 0);
        pass();
        EXPECT_EQ(texts(taken), "NEWS|||") << c.enable << " " << c.group;
    }
}

TEST_F(QemMenu, TheDetailBrowserSkipsEmptyRowsAndWrapsOverThePanels) {
    enable(OF_PANELDETAIL);
    lp->panels_per_port = 3;
    lp->option_state = OS_paneldetail;
    strcpy(reinterpret_cast<char *>(lp->qem_detail[0][3]), "a");
    strcpy(reinterpret_cast<char *>(lp->qem_detail[2][0]), "b");
    knob(1);
    EXPECT_EQ(lp->detail_panel * 100 + lp->detail_select, 3);
    knob(1); // panel 1 reported nothing
    EXPECT_EQ(lp->detail_panel * 100 + lp->detail_select, 200);
    knob(1); // round to the first panel
    EXPECT_EQ(lp->detail_panel * 100 + lp->detail_select, 3);
    knob(-1);
    EXPECT_EQ(lp->detail_panel * 100 + lp->detail_select, 200);
    EXPECT_EQ(lp->detail_timer.ms, DETAIL_BROWSE_PERIOD);
    // Nothing reported anywhere: the browser stays.
    memset(lp->qem_detail, 0, sizeof lp->qem_detail);
    knob(1);
    EXPECT_EQ(lp->detail_panel * 100 + lp->detail_select, 200);
}

TEST_F(QemMenu, WithBackHideThePushFirstShowsTheBackButton) {
    lp->panel_state = PS_RC_DST;
    snprintf(reinterpret_cast<char *>(lp->profile_current), QEM_NAME_SIZE, "NEWS");
    child(port_node, "NEWS");
    enable(OF_BACKHIDE | OF_BACKLIGHT);
    qem_menu_toggle(lp.get());
    EXPECT_EQ(lp->option_state, OS_OFF);
    EXPECT_EQ(lp->backhide_timer.ms, BACKHIDE_SHOW_PERIOD);
    qem_menu_toggle(lp.get()); // the back button shows: now the menu opens
    EXPECT_EQ(lp->option_state, OS_none);
    lp->backhide_timer.ms = 0;
    qem_menu_toggle(lp.get()); // a menu with items closes
    EXPECT_EQ(lp->option_state, OS_OFF);
    // The profile page has no back button to show.
    lp->panel_state = PS_PF;
    qem_menu_toggle(lp.get());
    EXPECT_EQ(lp->option_state, OS_none);
}

} // namespace

// Two ports editing colours at once: each tells the other to redraw.
namespace {

class QemMenuPorts : public QemPortEnv {};

TEST_F(QemMenuPorts, TwoPortsEditingColoursAtOnceDoNotWaitForEachOther) {
    for (int p = 0; p < 2; p++) {
        QEM_PORT &lp = qem_port_ctrl[p];
        lp.run = TRUE;
        lp.panels_per_port = 1;
        lp.option_state = OS_setcolor;
        lp.setcolor_item[SCI_REG] = 1 + p;
        lp.setcolor_item[SCI_BUTTON] = BCI_PF_LOW;
        lp.setcolor_item_range[SCI_RED] = 255;
        lp.setcolor_select = 1 + SCI_RED;
    }
    constexpr int rounds = 2000;
    static std::atomic<int> done;
    done = 0;
    for (int p = 0; p < 2; p++)
        std::thread([p] {
            for (int i = 0; i < rounds; i++) {
                qem_lock(static_cast<WORD>(p));
                qem_setcolor_knob(&qem_port_ctrl[p], i % 2 ? -1 : 1);
                qem_unlock(static_cast<WORD>(p));
            }
            done++;
        }).detach();
    ASSERT_TRUE(eventually([] { return done == 2; }, 20000));
    for (int p = 0; p < 2; p++)
        qem_port_ctrl[p].run = FALSE;
}

} // namespace
