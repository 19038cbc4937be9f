// The panel files in-process: the colour registers (factory values, stored registers,
// "registercolor", user colours), the port state record and what of it is trusted on reading,
// a PIN login kept without its PIN, and the edit text of added profiles and destinations with
// its read-back into a newly built tree.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "panels/qem_env.h"
#include "panels/qemfiles.h"
#include "panels/qemusers.h"

using namespace zeb_test;

namespace {

class QemFiles : public QemEnv {
protected:
    std::unique_ptr<QEM_PORT> lp = std::make_unique<QEM_PORT>();
    void SetUp() override {
        QemEnv::SetUp();
        qem_files_init();
        qem_pin_count = 0;
        memset(lp.get(), 0, sizeof(QEM_PORT));
        lp->shortest_timer = -1;
    }
    void TearDown() override {
        lp->panel_root_node = nullptr;
        QemEnv::TearDown();
    }
    // The port of the tree's first port node, as the port task sets it up.
    QEM_PORT *port_of(ITEM_TREE_NODE *root) {
        memset(lp.get(), 0, sizeof(QEM_PORT));
        lp->panel_root_node = root->child;
        propagate_option(&lp->option, nullptr);
        propagate_option(&lp->option, root->child);
        lp->userid = -1;
        lp->panel_state = PS_RC_DST;
        lp->option_group = OG_ops;
        lp->norm_level = 100;
        lp->dim_level = 10;
        lp->dim_period = 60000;
        return lp.get();
    }
    // The bytes of the record stored under name in a file of records of size data bytes.
    static std::string stored(const char *file, const char *name, size_t data) {
        for (auto &e : std::filesystem::recursive_directory_iterator(getenv("ZEB_ROOT"))) {
            if (e.path().filename() != file)
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            for (size_t at = 24; at + QEM_NAME_SIZE + data + 2 <= bytes.size();
                 at += QEM_NAME_SIZE + data + 2)
                if (!strcmp(bytes.c_str() + at, name))
                    return bytes.substr(at + QEM_NAME_SIZE, data);
        }
        return "";
    }
};

TEST_F(QemFiles, RegistersStartFromTheFactoryColoursAndTheStoredOnes) {
    EXPECT_EQ(colors[0][BCI_DIM], 0x191919u);
    EXPECT_EQ(colors[0][BCI_PF_LOW], 0x008040u);
    EXPECT_EQ(colors[0][BCI_GROUPWARN], 0xFF8E00u);
    EXPECT_EQ(colors[0][BCI_USER1 + 9], 0xFF000000u);
    EXPECT_EQ(colors[0][BCI_PF_HIGH], high_color(0x008040));
    EXPECT_EQ(colors[0][BCI_ENTRY_HIGH], high_color(0xC0C0E0));
    EXPECT_EQ(memcmp(colors[3], colors[0], sizeof colors[0]), 0);
    // SET1 stored; FACTORY never read back.
    colors[2][BCI_BACK_LOW] = 0x123456;
    colors[0][BCI_BACK_LOW] = 0x654321;
    save_colors(2);
    save_colors(0);
    save_colors(4); // no such register: nothing
    colors[2][BCI_BACK_LOW] = 0;
    qem_files_init();
    EXPECT_EQ(colors[2][BCI_BACK_LOW], 0x123456u);
    EXPECT_EQ(colors[0][BCI_BACK_LOW], 0x2060DFu);
    EXPECT_EQ(colors[1][BCI_BACK_LOW], 0x2060DFu);
}

TEST_F(QemFiles, RegisterColourWordsAndUserColours) {
    struct {
        const char *text;
        int reg, pos;
        DWORD want;
    } cases[] = {
        {"CURRENT SET1 BACK red blue", 1, BCI_BACK_LOW, 0xFF0000},
        {"CURRENT SET1 BACK red blue", 2, BCI_PF_LOW, 0x0000FF},
        {"BACK green", 1, BCI_BACK_LOW, 0x008000},
        {"BACK green", 2, BCI_BACK_LOW, 0x2060DF},
        {"S1 S2 source 255-0-0", 3, BCI_SRCLIST_LOW, 0xFF0000},
        {"red", 1, BCI_DIM, 0xFF0000},
        {"FACTORY BACK red", 0, BCI_BACK_LOW, 0x2060DF},
        {"user3 00ff00", 1, BCI_USER1 + 2, 0x00FF00},
    };
    for (auto c : cases) {
        qem_files_init();
        setRegisterColor(c.text);
        EXPECT_EQ(colors[c.reg][c.pos], c.want) << c.text << " " << c.reg;
    }
    const DWORD *user = &colors[1][BCI_USER1];
    EXPECT_EQ(userColor(user, 0x00ABCD, 7), 0x00ABCDu);
    EXPECT_EQ(userColor(user, 3 * 0x1000000, 7), 0x00FF00u);
    EXPECT_EQ(userColor(user, 4 * 0x1000000, 7), 7u); // slot not set
    EXPECT_EQ(userColor(user, 0xB000000, 7), 7u);
}

TEST_F(QemFiles, TheStateRecordComesBackFieldByFieldWhenItsValuesAreValid) {
    ITEM_TREE_NODE *root = build("backlight=1,register=S2,P1(ip=127.0.0.1,A(x),B(y))");
    QEM_PORT *p = port_of(root);
    p->panel_state = PS_PF;
    p->option_state = OS_dimlevel;
    p->option_group = OG_bl;
    p->profile_pos = 1;
    snprintf(reinterpret_cast<char *>(p->profile_current), QEM_NAME_SIZE, "B");
    p->rc.list_pos = 12;
    p->rc.search[0].pos = 3;
    p->userid = 1000;
    p->norm_level = 80;
    p->dim_level = 5;
    p->dim_period = -1;
    p->off_period = 86400000;
    p->setcolor_item[SCI_REG] = 2; // SET1, not the port's own
    save_panel_state(p);
    EXPECT_EQ(p->save_timer.ms, SAVE_PERIOD);
    write_panel_state(p);
    std::string rec = stored("QEMSTATE.BIN", "P1", PANEL_STATE_RECORD_SIZE);
    ASSERT_EQ(rec.size(), 124u);
    auto at = [&](size_t o) {
        int32_t v;
        memcpy(&v, rec.data() + o, 4);
        return v;
    };
    EXPECT_EQ(at(0), PS_PF);
    EXPECT_STREQ(rec.c_str() + 16, "B");
    EXPECT_EQ(at(92), 12);
    EXPECT_EQ(at(100), 1000);
    EXPECT_EQ(at(104), 3);
    EXPECT_EQ(at(116), -1);

    QEM_PORT *q = port_of(root);
    restore_panel_state(q);
    EXPECT_EQ(q->panel_state, PS_PF);
    EXPECT_EQ(q->option_state, OS_dimlevel);
    EXPECT_EQ(q->option_group, OG_bl);
    EXPECT_EQ(q->profile_pos, 1);
    EXPECT_STREQ(reinterpret_cast<char *>(q->profile_current), "B");
    EXPECT_EQ(q->rc.list_pos, 12);
    EXPECT_EQ(q->rc.search[0].pos, 3);
    EXPECT_EQ(q->userid, 1000);
    EXPECT_EQ(q->setcolor_item[SCI_REG], 2);
    EXPECT_EQ(q->norm_level, 80);
    EXPECT_EQ(q->dim_period, -1);
    EXPECT_EQ(q->off_period, 86400000);

    // Out of range: left at their defaults; the port's own register is stored as 0 and
    // followed on reading.
    p->panel_state = 16;
    p->option_group = 5;
    p->norm_level = 101;
    p->setcolor_item[SCI_REG] = 3;
    write_panel_state(p);
    q = port_of(root);
    restore_panel_state(q);
    EXPECT_EQ(q->panel_state, PS_RC_DST);
    EXPECT_EQ(q->option_group, OG_ops);
    EXPECT_EQ(q->option_state, OS_dimlevel);
    EXPECT_EQ(q->norm_level, 100);
    EXPECT_EQ(q->setcolor_item[SCI_REG], 3);

    // Backlight settings only for a port that enables them.
    ITEM_TREE_NODE *plain = build("P1(ip=127.0.0.1,A(x))");
    q = port_of(plain);
    restore_panel_state(q);
    EXPECT_EQ(q->dim_period, 60000);
    EXPECT_EQ(q->setcolor_item[SCI_REG], 1); // CURRENT
    EXPECT_EQ(q->option_state, OS_dimlevel);
}

TEST_F(QemFiles, AStoredListPositionBeyondAnyListIsNotTrusted) {
    ITEM_TREE_NODE *root = build("P1(ip=127.0.0.1,A(x),B(y))");
    // The pages add a button number to each of these: a stored INT_MAX would overflow there.
    for (int32_t stored : {-1, 0x10000, INT32_MAX, INT32_MIN, 0xFFFF, 24}) {
        QEM_PORT *p = port_of(root);
        p->profile_pos = p->assigned_pos = p->cd_pos = stored;
        p->assigned_edit_pos = p->rc.list_pos = p->rc.search[0].pos = stored;
        write_panel_state(p);
        QEM_PORT *q = port_of(root);
        q->profile_pos = q->assigned_pos = q->cd_pos = 12;
        q->assigned_edit_pos = q->rc.list_pos = q->rc.search[0].pos = 12;
        restore_panel_state(q);
        int32_t expected = stored >= 0 && stored <= 0xFFFF ? stored : 12;
        for (int position : {q->profile_pos, q->assigned_pos, q->cd_pos, q->assigned_edit_pos,
                             q->rc.list_pos, q->rc.search[0].pos})
            EXPECT_EQ(position, expected) << stored;
        EXPECT_EQ(q->panel_state, PS_RC_DST) << stored; // the rest of the record still read
    }
}

TEST_F(QemFiles, APinLoginIsStoredAsItsPlaceNeverAsThePin) {
    ITEM_TREE_NODE *root = build("P1(ip=127.0.0.1,A(x))");
    qem_pins[0] = 1234;
    qem_pins[1] = 987654;
    qem_pin_count = 2;
    QEM_PORT *p = port_of(root);
    p->userid = 987654;
    write_panel_state(p);
    std::string rec = stored("QEMSTATE.BIN", "P1", PANEL_STATE_RECORD_SIZE);
    ASSERT_EQ(rec.size(), 124u);
    int32_t pin = 987654;
    EXPECT_EQ(rec.find(std::string(reinterpret_cast<char *>(&pin), 4)), std::string::npos);
    QEM_PORT *q = port_of(root);
    restore_panel_state(q);
    EXPECT_EQ(q->userid, 987654);
    // A PIN table without that place, or host logins instead: nobody is logged in.
    qem_pin_count = 1;
    q = port_of(root);
    restore_panel_state(q);
    EXPECT_EQ(q->userid, -1);
    qem_pin_count = 0;
    q = port_of(root);
    restore_panel_state(q);
    EXPECT_EQ(q->userid, -1);
    // A host login is not taken for a PIN.
    p->userid = 1234;
    write_panel_state(p);
    qem_pin_count = 2;
    q = port_of(root);
    restore_panel_state(q);
    EXPECT_EQ(q->userid, -1);
    // A host login of the largest id read back while logins are PINs: no place, nobody.
    p->userid = INT32_MAX;
    qem_pin_count = 0;
    write_panel_state(p);
    qem_pin_count = 2;
    q = port_of(root);
    restore_panel_state(q);
    EXPECT_EQ(q->userid, -1);
}

TEST_F(QemFiles, EditedProfilesAreWrittenAsTextAndReadBackWithTheirColours) {
    const char *base = "P1(ip=127.0.0.1,A(x))";
    ITEM_TREE_NODE *root = build(base);
    ITEM_TREE_NODE *port = root->child;
    // Items added on the panel carry NF_EDIT.
    buildTreeLevel(port, nullptr, "color=#ff0000,NEWS(),SPORT(),color=user3,MOVIE(),W\\,X()", 1);
    char text[PANEL_EDIT_RECORD_SIZE];
    encodeTree(text, sizeof text, port, 0);
    EXPECT_STREQ(text, "color=#ff0000,NEWS(),SPORT(),color=user3,MOVIE(),W\\,X()");
    save_panel_edit(port);

    ITEM_TREE_NODE *news = findTreeItemByName(port->child, "NEWS");
    ASSERT_NE(news, nullptr);
    buildTreeLevel(news, nullptr, "CAM1(VT1,VT2),CAM2(VT3)", 2);
    encodeTree(text, sizeof text, news, 1);
    EXPECT_STREQ(text, "CAM1(VT1,VT2),CAM2(VT3)");
    save_profile(news);

    // Built again from the configuration text: the edits come back.
    root = build(base);
    EXPECT_TRUE(update_panel());
    EXPECT_TRUE(update_profile());
    port = root->child;
    EXPECT_EQ(shape(port), "A(x),NEWS(CAM1(VT1,VT2),CAM2(VT3)),SPORT,MOVIE,W,X");
    news = findTreeItemByName(port->child, "NEWS");
    ASSERT_NE(news, nullptr);
    ASSERT_NE(news->option, nullptr);
    EXPECT_EQ(news->option->color, 0xFF0000u + 1);
    EXPECT_TRUE(news->flags & NF_EDIT);
    ITEM_TREE_NODE *movie = findTreeItemByName(port->child, "MOVIE");
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(movie->option, nullptr);
    EXPECT_EQ(movie->option->color, 3u * 0x1000000 + 1);
}

TEST_F(QemFiles, AnEditTextLongerThanItsRecordKeepsWholeItems) {
    ITEM_TREE_NODE *root = build("P1(ip=127.0.0.1)");
    std::string items;
    for (int i = 0; i < 80; i++)
        items += (i ? ",PROFILE" : "PROFILE") + std::to_string(i) + "()";
    buildTreeLevel(root->child, nullptr, items.c_str(), 1);
    char text[PANEL_EDIT_RECORD_SIZE];
    int n = encodeTree(text, sizeof text, root->child, 0);
    EXPECT_LT(n, PANEL_EDIT_RECORD_SIZE);
    EXPECT_EQ(static_cast<size_t>(n), strlen(text));
    std::string t = text;
    EXPECT_EQ(t.back(), ')');
    EXPECT_EQ(t.find("PROFILE0()"), 0u);
}

} // namespace

namespace {

class QemFilesPort : public QemPortEnv {};

TEST_F(QemFilesPort, AnOpenedProfileIsStoredASecondLater) {
    qemroute_bind();
    qemfiles_bind();
    qem_hooks.unit_active = [] { return TRUE; };
    qem_files_init();
    FakePanel fake(log_path("fake"));
    ASSERT_TRUE(fake.ready());
    ASSERT_EQ(start(fake, ",NEWS(CAM1),SPORT(VT1)"), 1);
    ASSERT_TRUE(fake.wait_for("accepted", 1, 5000));
    fake.say("status 0");
    ASSERT_TRUE(eventually([] { return online(); }));
    fake.say("detail CD:255");
    ASSERT_TRUE(fake.wait_for("image 1 ", 1, 5000)) << fake.seen;
    fake.say("press 0");
    ASSERT_TRUE(eventually([] {
        qem_lock(0);
        bool down = qem_port_ctrl[0].button_down == 0;
        qem_unlock(0);
        return down;
    }));
    fake.say("release 0");
    ASSERT_TRUE(eventually([] {
        qem_lock(0);
        bool open = qem_port_ctrl[0].panel_state == PS_RC_DST;
        qem_unlock(0);
        return open;
    })) << fake.seen;
    advance(1500);
    wake();
    PANEL_STATE_RECORD r{};
    EXPECT_TRUE(eventually([&] {
        QEM_PORT probe{};
        probe.panel_root_node = nullptr;
        qem_lock(0);
        probe.panel_root_node = qem_port_ctrl[0].panel_root_node;
        qem_unlock(0);
        restore_panel_state(&probe);
        r.panel_state = probe.panel_state;
        return probe.panel_state == PS_RC_DST;
    })) << r.panel_state;
}

} // namespace
