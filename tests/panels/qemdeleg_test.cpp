// The camera delegation, value list and system status pages of a panel port in-process: what
// the display pass draws (the debug mirror of each button's texts and the colour last sent)
// and what presses and the knob change in the named variables and the panel tree.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "panels/qemdeleg.h"
#include "var/named.h"
#include "var/var_env.h"

using namespace zeb_test;

namespace {

constexpr DWORD UNSENT = 0xFFFFFFFF;

struct StatusEntry {
    int status;
    std::string text; // empty: a group of the status menu
};
std::map<int, StatusEntry> status_menu;
bool drawing = false; // the unit status is never asked for during a pass (port lock held)

int fake_detail(int item, int *status, char *text, int size) {
    EXPECT_FALSE(drawing) << "status of " << item << " asked for under the port lock";
    auto it = status_menu.find(item);
    if (it == status_menu.end())
        return 0;
    if (status)
        *status = it->second.status;
    if (it->second.text.empty())
        return 0;
    if (text && size > 0)
        snprintf(text, static_cast<size_t>(size), "%s", it->second.text.c_str());
    return static_cast<int>(it->second.text.size());
}

class QemPages2 : public VarEnv {
protected:
    std::unique_ptr<QEM_PORT> port = std::make_unique<QEM_PORT>();
    QEM_PORT *lp = port.get();
    std::vector<ITEM_TREE_NODE *> made;
    std::vector<std::unique_ptr<OPTION>> options;
    ITEM_TREE_NODE *profile = nullptr;

    void SetUp() override {
        VarEnv::SetUp();
        memset(lp, 0, sizeof(QEM_PORT));
        lp->port = 3;
        for (WORD &s : lp->sock)
            s = QEM_NO_SOCKET;
        lp->hUpdateQEM = -1;
        lp->panels_per_port = 1;
        buttons(BUTTONS_PER_PANEL);
        lp->button_down = lp->focus_pos = lp->takeconfirm_pos = lp->takepending_pos = -1;
        lp->shortest_timer = -1;
        lp->fade_medium = 100;
        lp->fade_slow = 300;
        lp->dim_timer.ms = lp->off_timer.ms = 60000;
        lp->norm_level = 100; // buttons lit at full brightness show their colours as given
        lp->rc.search_level = 1;
        for (DWORD &c : lp->button_color)
            c = UNSENT;
        for (int i = 0; i < QEM_REGISTER_COLORS; i++)
            colors[0][i] = 0x010100u * static_cast<DWORD>(i + 1);
        memset(qem_debug_data_text_button, 0, sizeof qem_debug_data_text_button);
        qem_hooks = {};
        qemdeleg_bind();
        status_menu.clear();
        qem_status_detail = fake_detail;
        lp->panel_root_node = node("PORT1");
    }
    void TearDown() override {
        for (ITEM_TREE_NODE *n : made) {
            n->child = n->sibling = nullptr;
            freeTree(n);
        }
    }
    void buttons(int n) {
        memset(lp->buttons_on_panel, 0, sizeof lp->buttons_on_panel);
        for (int b = 0; b < n; b++)
            lp->buttons_on_panel[b] = 1;
        lp->buttons_per_port = n;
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
    ITEM_TREE_NODE *open(const char *name, int operation, int state) {
        profile = node(name, lp->panel_root_node);
        option_of(profile)->operation = static_cast<BYTE>(operation);
        snprintf(reinterpret_cast<char *>(lp->profile_current), QEM_NAME_SIZE, "%s", name);
        lp->panel_state = state;
        return profile;
    }
    void pass() {
        lp->qem_update = 0x0001;
        drawing = true;
        qem_update(lp);
        drawing = false;
    }
    DWORD color(int button) { return qem_debug_data_color[lp->port][0][button]; }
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
    // A press and its release on a button, as the input pass hands them on.
    void press(int b) {
        lp->button_down = b;
        qem_page_event(lp, b - qem_page_first(lp), TRUE, 0);
    }
    void release(int b) {
        lp->button_down = -1;
        qem_page_event(lp, b - qem_page_first(lp), FALSE, 0);
    }
    void click(int b) {
        press(b);
        release(b);
    }
    void knob(int steps) { qem_page_event(lp, -1, FALSE, steps); }
    static void set(const char *name, const char *value) {
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value);
    }
    static std::string get(const char *name) {
        char value[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
        return value;
    }
};

// ---- Camera delegation ----

class QemDelegation : public QemPages2 {
protected:
    // A profile with a selector SHOT of WIDE and TIGHT and cameras CAM1 to CAM<n>, each with
    // one child (the key "@SHOT" names the current shot) carrying the attributes.
    void cameras(int n, std::vector<const char *> attributes = {}) {
        open("CD", OO_CD, PS_CD_SENSE);
        strcpy(profile->option->destinations, "CD_");
        ITEM_TREE_NODE *shot = node("SHOT", profile);
        node("WIDE", shot);
        node("TIGHT", shot);
        for (int i = 1; i <= n; i++) {
            char name[16];
            snprintf(name, sizeof name, "CAM%d", i);
            ITEM_TREE_NODE *key = node("@SHOT", node(name, profile));
            for (const char *a : attributes)
                node(a, key);
        }
    }
};

TEST_F(QemDelegation, WithoutEntriesTheSensePageIsDrawnAsTheCamerasAndStaysThere) {
    cameras(2);
    pass();
    EXPECT_EQ(lp->panel_state, PS_CD_SPEC);
    // The count button first (one profile: no back), then SHOT and the cameras.
    EXPECT_EQ(texts(0), "-||SHOW ALL|");
    EXPECT_EQ(texts(1).substr(0, 4), "SHOT");
    EXPECT_EQ(texts(2).substr(0, 4), "CAM1");
    pass();
    EXPECT_EQ(lp->panel_state, PS_CD_SPEC);
}

TEST_F(QemDelegation, TheCountShowsActiveOfAllFramedWhenEveryEntryIsActive) {
    cameras(3);
    struct Case {
        const char *cam1, *cam2, *cam3, *count, *unused;
        DWORD clear_color;
    } cases[] = {
        {"WIDE.1,", "WIDE.1,", "WIDE.1,", " 3", "0", 0},
        {"WIDE.1,", "WIDE.1,", "WIDE.0,", "2/3", "1", 1},
        {"WIDE.0,", "WIDE.0,", "WIDE.0,", "-", "3", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        set("CD_CAM1", c.cam1);
        set("CD_CAM2", c.cam2);
        set("CD_CAM3", c.cam3);
        lp->panel_state = PS_CD_SENSE;
        pass();
        ASSERT_EQ(lp->panel_state, PS_CD_ALL);
        EXPECT_EQ(texts(0), std::string(c.count) + "||ADD NEW|");
        // The clear button stands on the last button (no attributes).
        EXPECT_EQ(texts(15), std::string("CLEAR UNUSED|||") + c.unused);
        EXPECT_EQ(color(15), c.clear_color ? colors[0][BCI_ATTR_LOW] : colors[0][BCI_DIM]);
    }
}

TEST_F(QemDelegation, APressDelegatesAtOnceAndTheGroupFollowsWhenTheTimerRunsOut) {
    cameras(3);
    set("CD_CAM1", "WIDE.0,");
    set("CD_CAM2", "WIDE.0,");
    set("CD_CAM3", "WIDE.0,TIGHT.1,");
    pass();
    ASSERT_EQ(lp->panel_state, PS_CD_ALL);
    EXPECT_EQ(texts(1), "CAM1||WIDE|");
    press(1); // CAM1 on WIDE
    EXPECT_EQ(get("CD_CAM1"), "WIDE.1,");
    EXPECT_EQ(get("CD_CAM2"), "WIDE.0,");
    EXPECT_EQ(lp->group_timer.ms, QEM_GROUP_PERIOD);
    release(1);
    // The group CAM1-CAM3 of WIDE follows; CAM3 on its own gives up TIGHT.
    qem_cd_group_check(lp);
    EXPECT_EQ(get("CD_CAM2"), "WIDE.1,");
    EXPECT_EQ(get("CD_CAM3"), "WIDE.1,TIGHT.0,");
}

TEST_F(QemDelegation, ClearRemovesOnlyTheKeysNotDelegated) {
    cameras(2);
    set("CD_CAM1", "WIDE.0,TIGHT.1,");
    set("CD_CAM2", "TIGHT.0,");
    pass();
    click(15); // CLEAR UNUSED: held, then let go within the hold window
    EXPECT_EQ(get("CD_CAM1"), "TIGHT.1,");
    EXPECT_EQ(get("CD_CAM2"), "");
}

TEST_F(QemDelegation, AttributesStepThroughTheirChoicesOrToggleWithoutChildren) {
    cameras(1, {"ISO", "TALLY"});
    ITEM_TREE_NODE *iso = made[made.size() - 2]; // the first camera's ISO offers the choices
    for (const char *c : {"OFF", "A", "B"})
        node(c, iso);
    set("CD_CAM1", "WIDE.1,");
    set("ISO", "2");
    pass();
    // The attributes take the last two buttons, the clear button the one before them.
    EXPECT_EQ(texts(14), "ISO||B|");
    EXPECT_EQ(texts(15), "TALLY|||");
    EXPECT_EQ(color(15), colors[0][BCI_DIM]);
    EXPECT_EQ(texts(13).substr(0, 12), "CLEAR UNUSED");
    press(14);
    EXPECT_EQ(get("ISO"), "0"); // 2 + 1 wraps over three choices
    for (const char *want : {"1", "0", "1"}) {
        press(15);
        EXPECT_EQ(get("TALLY"), want);
    }
    // With TALLY active the camera's entry sets the camera's TALLY while held.
    set("ISO", "0");
    pass();
    lp->button_down = 1;
    qem_page_event(lp, 1, TRUE, 0);
    EXPECT_EQ(get("CAM1.TALLY"), "1");
    EXPECT_EQ(get("CD_CAM1"), "WIDE.1,"); // not toggled
    lp->button_down = -1;
    qem_page_event(lp, 1, FALSE, 0);
    EXPECT_EQ(get("CAM1.TALLY"), "0");
}

TEST(QemCdPlaces, AGroupThatWouldNotEndOnItsPageStartsOnTheNext) {
    struct Case {
        std::vector<DWORD> groups;
        int del_btns;
        std::vector<int> places;
        int end;
    } cases[] = {
        // Five singles, then a group of four on the last place of a page of six.
        {{0, 1, 2, 3, 4, 5, 5, 5, 5}, 6, {0, 1, 2, 3, 4, 6, 7, 8, 9}, 10},
        // A group that fits stays where it is.
        {{0, 0, 1, 1}, 6, {0, 1, 2, 3}, 4},
        // A group larger than a page starts a page and runs on.
        {{0, 1, 1, 1, 1}, 3, {0, 3, 4, 5, 6}, 7},
    };
    for (const Case &c : cases) {
        std::vector<CD_INFO> entries(c.groups.size());
        int counts[MAX_CD] = {};
        for (size_t i = 0; i < c.groups.size(); i++) {
            entries[i].group = c.groups[i];
            counts[c.groups[i]]++;
        }
        int places[MAX_CD];
        EXPECT_EQ(qem_cd_places(entries.data(), static_cast<int>(entries.size()), counts,
                                c.del_btns, places),
                  c.end);
        EXPECT_EQ(std::vector<int>(places, places + entries.size()), c.places);
    }
}

TEST_F(QemDelegation, CameraDestinationsShowTheirValueAndAPressWritesTheKey) {
    open("CD", OO_CD, PS_CD_SPEC);
    ITEM_TREE_NODE *single = node("CAM1", profile);
    node("STUDIO", single);
    ITEM_TREE_NODE *multi = node("LENS", profile);
    for (const char *v : {"WIDE", "MID", "TELE"})
        node(v, multi);
    pass();
    // A camera with one value shows it whatever its state; an empty choice of several takes
    // the first value in the same pass.
    EXPECT_EQ(texts(1), "CAM1||STUDIO|");
    EXPECT_EQ(get("LENS"), "WIDE");
    EXPECT_EQ(texts(2), "LENS||WIDE|");
    press(1);
    EXPECT_EQ(get("CAM1"), "STUDIO.1,");
    press(1);
    EXPECT_EQ(get("CAM1"), "STUDIO.0,");
    // Held with the knob, a camera of three values steps them, clamped, and its release
    // then does nothing.
    lp->button_down = 2;
    qem_page_event(lp, 2, TRUE, 0);
    knob(1);
    EXPECT_EQ(get("LENS"), "MID");
    knob(5);
    EXPECT_EQ(get("LENS"), "TELE");
    release(2);
    EXPECT_EQ(lp->panel_state, PS_CD_SPEC);
    // A click opens its value list.
    click(2);
    EXPECT_EQ(lp->panel_state, PS_CD_VALLIST);
    EXPECT_STREQ(reinterpret_cast<char *>(lp->assigned_current), "LENS");
}

// ---- Value lists ----

TEST_F(QemPages2, AValueListSetsItsVariableAndKeepsTheLastOfAMultiList) {
    open("VARS", OO_VAR, PS_VC_VALLIST);
    node("OTHER", profile);
    ITEM_TREE_NODE *mode = node("MODE", profile);
    for (const char *v : {"DAY", "NIGHT", "DUSK"})
        node(v, mode);
    strcpy(reinterpret_cast<char *>(lp->assigned_current), "MODE");
    set("MODE", "NIGHT");
    pass();
    // Back (two destinations), then the values; the held one lit as active.
    EXPECT_EQ(texts(0), "~ BACK|MODE|NIGHT|");
    EXPECT_EQ(texts(2), "NIGHT|||");
    EXPECT_EQ(color(2), colors[0][BCI_SRCACTIVE]);
    EXPECT_EQ(color(1), colors[0][BCI_DSTASN_LOW]);
    press(3);
    EXPECT_EQ(get("MODE"), "DUSK");

    // In multi mode a value is added and removed, but a list of that entry alone stays.
    option_of(mode->child)->enable = OF_MULTISOURCE;
    mode->child->option->enable_mask = OF_MULTISOURCE;
    set("MODE", "");
    press(1);
    EXPECT_EQ(get("MODE"), "DAY,");
    press(1);
    EXPECT_EQ(get("MODE"), "DAY,");
    click(0);
    EXPECT_EQ(lp->panel_state, PS_RC_DST);
}

TEST_F(QemPages2, AValueListAfterARestartEditsItsDestinationsVariable) {
    open("VARS", OO_VAR, PS_VC_VALLIST);
    node("OTHER", profile);
    ITEM_TREE_NODE *mode = node("MODE", profile);
    for (const char *v : {"DAY", "NIGHT", "DUSK"})
        node(v, mode);
    strcpy(reinterpret_cast<char *>(lp->assigned_current), "MODE");
    MEMIDX other = NULL_MEMIDX;
    get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, "UNRELATED", &other);
    lp->vc.assign_index = other; // what a stale index would point at
    pass();
    press(2);
    EXPECT_EQ(get("MODE"), "NIGHT");
    EXPECT_EQ(get("UNRELATED"), "");
}

TEST_F(QemPages2, BackHeldWithTheKnobMovesTheListToTheNeighbouringDestination) {
    open("VARS", OO_VAR, PS_VC_VALLIST);
    ITEM_TREE_NODE *mode = node("MODE", profile);
    node("FLAG", profile); // two values: a button of its own, no list
    ITEM_TREE_NODE *scene = node("SCENE", profile);
    for (const char *v : {"DAY", "NIGHT", "DUSK"})
        node(v, mode);
    node("ON", profile->child->sibling);
    node("OFF", profile->child->sibling);
    for (const char *v : {"ONE", "TWO", "THREE", "FOUR"})
        node(v, scene);
    strcpy(reinterpret_cast<char *>(lp->assigned_current), "MODE");
    pass();
    lp->button_down = 0; // back held
    qem_page_event(lp, 0, TRUE, 0);
    knob(1);
    EXPECT_STREQ(reinterpret_cast<char *>(lp->assigned_current), "SCENE");
    EXPECT_EQ(lp->cancel_timer.ms, 0); // the release does not go back
    knob(1);
    EXPECT_STREQ(reinterpret_cast<char *>(lp->assigned_current), "SCENE"); // clamped
    release(0);
    EXPECT_EQ(lp->panel_state, PS_VC_VALLIST);
    pass();
    EXPECT_EQ(texts(1), "ONE|||");
    press(2);
    EXPECT_EQ(get("SCENE"), "TWO");
    EXPECT_EQ(get("MODE"), "");
}

TEST_F(QemDelegation, TheKnobPagesTheDelegationsByTheEntryButtons) {
    cameras(20);
    for (int i = 1; i <= 20; i++) {
        char name[24];
        snprintf(name, sizeof name, "CD_CAM%d", i);
        set(name, "WIDE.1,");
    }
    pass();
    // The count button, 14 entry buttons, the clear button: one group of 20 over two pages.
    EXPECT_EQ(texts(14), "CAM14||WIDE|");
    knob(1);
    EXPECT_EQ(lp->cd_pos, 14);
    EXPECT_EQ(lp->focus_pos, 0);
    pass();
    EXPECT_EQ(texts(1), "CAM15||WIDE|");
    EXPECT_EQ(texts(7), "|||"); // past the last entry
    knob(3);
    EXPECT_EQ(lp->cd_pos, 14);
    knob(-1);
    EXPECT_EQ(lp->cd_pos, 0);
}

// ---- System status ----

class QemSystem : public QemPages2 {
protected:
    ITEM_TREE_NODE *item(const char *name, int number, int index) {
        ITEM_TREE_NODE *n = node(name, profile);
        n->number = number;
        n->index[0] = static_cast<LMEMIDX>(index);
        n->index_total = 1;
        return n;
    }
    void system() {
        open("SYS", OO_SYS, PS_SYS_LIST);
        node("OTHER", lp->panel_root_node); // a second profile: the page has a back button
    }
    void level1() {
        lp->rc.search_level = 1;
        lp->rc.search[0].node = profile->child;
    }
    // As the port task: the states read before the pass.
    void pass() {
        qem_system_snapshot(lp);
        QemPages2::pass();
    }
};

TEST_F(QemSystem, TheStatesAreReadBeforeThePassAndAPageOpenedInAPassAsksForTheNext) {
    system();
    item("FAN", 0, 300);
    status_menu[300] = {SS_OK, "spinning"};
    level1();
    QemPages2::pass(); // opened in this wake: nothing read yet
    EXPECT_EQ(texts(1), "|||");
    EXPECT_EQ(lp->monitor_timer.ms, 1);
    pass();
    EXPECT_EQ(texts(1), "FAN||spinning|");
    EXPECT_GT(lp->monitor_timer.ms, 0);
    // The port task reads them itself before each pass.
    EXPECT_EQ(qem_hooks.before_pass, qem_system_snapshot);
}

TEST_F(QemSystem, AGroupLongerThanTheWindowShowsItsFirstItemsAndTheNextButton) {
    system();
    buttons(13); // back, ten items, PREV and NEXT
    for (int i = 1; i <= 12; i++) {
        char name[16];
        snprintf(name, sizeof name, "IT%d", i);
        item(name, 0, 100 + i);
        status_menu[100 + i] = {SS_OK, "fine"};
    }
    level1();
    pass();
    EXPECT_EQ(texts(0).substr(0, 6), "~ BACK");
    EXPECT_EQ(texts(1).substr(0, 3), "IT1");
    EXPECT_EQ(texts(10).substr(0, 4), "IT10");
    EXPECT_EQ(texts(11), "PREV|||");
    EXPECT_EQ(texts(12), "NEXT|||");
    EXPECT_EQ(color(11), colors[0][BCI_DIM]);
    EXPECT_EQ(color(12), colors[0][BCI_BACK_LOW]);
    EXPECT_EQ(lp->monitor_timer.ms, QEM_MONITOR_PERIOD);
    press(12);
    pass();
    EXPECT_EQ(texts(1).substr(0, 4), "IT11");
    EXPECT_EQ(color(11), colors[0][BCI_BACK_LOW]);
    EXPECT_EQ(color(12), colors[0][BCI_DIM]);
}

TEST_F(QemSystem, AGroupShowsHowManyOfItsItemsAreAtTheWorstStatus) {
    system();
    ITEM_TREE_NODE *group = item("NET", 0, 200);
    node("FAULT", group); // the colour of a fault, by name, case ignored below
    option_of(group->child)->color = 0xFF0000 + 1;
    strcpy(group->child->name, "fault");
    for (int i = 1; i <= 3; i++) {
        char name[16];
        snprintf(name, sizeof name, "L%d", i);
        item(name, 1, 200 + i);
    }
    struct Case {
        int s1, s2, s3;
        const char *count;
        DWORD color;
    } cases[] = {
        {SS_OK, SS_FAULT, SS_OK, "1/3", 0xFF0000},
        {SS_FAULT, SS_FAULT, SS_FAULT, "3", 0xFF0000},
        {SS_OK, SS_OK, SS_OK, "3", colors[0][BCI_DSTASN_LOW]},
    };
    level1();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        status_menu[201] = {c.s1, "x"};
        status_menu[202] = {c.s2, "x"};
        status_menu[203] = {c.s3, "x"};
        pass();
        EXPECT_EQ(texts(1), std::string("NET|||") + c.count);
        EXPECT_EQ(color(1), c.color);
    }
    // The group opens as the next level on a click; back returns.
    click(1);
    EXPECT_EQ(lp->rc.search_level, 2);
    pass();
    EXPECT_EQ(texts(0).substr(0, 8), "~ BACK 1");
    EXPECT_EQ(texts(1).substr(0, 2), "L1");
    EXPECT_EQ(texts(3).substr(0, 2), "L3");
    click(0);
    EXPECT_EQ(lp->rc.search_level, 1);
    EXPECT_EQ(lp->panel_state, PS_SYS_LIST);
}

TEST_F(QemSystem, AClearedFaultStaysAsPastAndAPressSuppressesAFault) {
    system();
    ITEM_TREE_NODE *fan = item("FAN", 0, 300);
    for (const char *s : {"ok", "past", "supp", "fault"}) // colours by ordinal, not by name
        option_of(node(s, fan))->color = 0x100000u * static_cast<DWORD>(strlen(s)) + 1;
    for (ITEM_TREE_NODE *c = fan->child; c; c = c->sibling)
        snprintf(c->name, sizeof c->name, "C%p", static_cast<void *>(c));
    DWORD ok = 0x200000, past = 0x400000, supp = 0x400000, fault = 0x500000;
    level1();
    status_menu[300] = {SS_OK, "spinning"};
    pass();
    EXPECT_EQ(color(1), ok);
    status_menu[300] = {SS_FAULT, "stopped"};
    pass();
    EXPECT_EQ(color(1), fault);
    EXPECT_TRUE(fan->flags & NF_FAULT);
    status_menu[300] = {SS_OK, "spinning"};
    pass();
    EXPECT_EQ(color(1), past); // the second child colours SS_PAST
    pass();
    EXPECT_EQ(color(1), past);
    // A press on a faulty item suppresses it and forgets the past fault.
    status_menu[300] = {SS_FAULT, "stopped"};
    pass();
    press(1);
    EXPECT_TRUE(fan->flags & NF_SUPP);
    EXPECT_FALSE(fan->flags & NF_PAST);
    pass();
    EXPECT_EQ(color(1), supp);
}

TEST_F(QemSystem, ADetailTextScrollsUnderItsTitleBarAndLeavingStopsTheRefresh) {
    system();
    item("CPU", 0, 400);
    status_menu[400] = {SS_OK, "line one\nline two\nline three\nline four\nline five"};
    level1();
    pass();
    EXPECT_EQ(texts(1), "CPU||line oneline twolin|"); // the title, then the text under it
    knob(8);
    EXPECT_EQ(lp->rc.search[0].entry_pos, 8);
    pass();
    EXPECT_EQ(lp->voffset, 0); // the scroll is the detail text's alone
    knob(-20);
    EXPECT_EQ(lp->rc.search[0].entry_pos, 0);
    EXPECT_GT(lp->monitor_timer.ms, 0);
    // Back to the profiles: nothing is monitored any more.
    click(0);
    EXPECT_EQ(lp->panel_state, PS_PF);
    status_menu.clear();
    lp->panel_state = PS_SYS_LIST;
    pass();
    EXPECT_EQ(lp->monitor_timer.ms, 0);
}

} // namespace

// ---- Under load ----

#include <atomic>
#include <thread>

namespace {

// The delegation page drawn and pressed by the port's own thread under the port lock while
// another thread empties and makes again the camera variables and the knob moves the page: no
// entry is read or written past its variable's value.
TEST_F(QemDelegation, ThePageKeepsWorkingWhileTheCameraVariablesAreRemadeUnderIt) {
    var_hooks.store_record = [](WORD, const char *, WORD, WORD) -> BOOL { return TRUE; };
    var_hooks.tally_calc_post2 = [](int) {};
    var_hooks.statdev_evaluation_request = [](WORD, int, WORD, WORD, DWORD) {};
    var_hooks.tally_queue_object_insert = [](WORD, BYTE, DWORD, WORD, const char *, int) {};
    var_hooks.tally_queue_change_list_update = [](WORD, BYTE) {};
    QEM_PORT *shared = &qem_port_ctrl[0];
    memcpy(shared, lp, sizeof *lp);
    shared->port = 0;
    InitializeCriticalSection(&shared->cs_port, 0);
    lp = shared;
    cameras(8, {"ISO"});
    std::atomic<bool> run{true};
    std::thread churn([&] {
        const char *values[] = {"", "WIDE.0,", "WIDE.1,TIGHT.0,", "TIGHT.1,", "WIDE.1,TIGHT.1,"};
        for (int i = 0; run && i < 20000; i++) {
            char name[16];
            snprintf(name, sizeof name, "CD_CAM%d", i % 8 + 1);
            set(name, values[i % 5]);
            if (i % 7 == 0)
                set("ISO", i % 2 ? "1" : "0");
        }
    });
    for (int round = 0; round < 400; round++) {
        qem_lock(0);
        lp->panel_state = round % 3 ? PS_CD_ALL : PS_CD_SPEC;
        pass();
        int b = 1 + round % 15;
        press(b);
        release(b);
        knob(round % 2 ? 1 : -1);
        qem_cd_group_check(lp);
        qem_unlock(0);
    }
    run = false;
    churn.join();
    qem_lock(0);
    pass();
    qem_unlock(0);
    EXPECT_EQ(lp->qem_update, 0);
    memset(lp->buttons_on_panel, 0, sizeof lp->buttons_on_panel);
    lp->panel_root_node = nullptr;
}

} // namespace
