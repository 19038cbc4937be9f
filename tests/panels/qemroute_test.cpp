// Router control on the panels, in-process on the router model: destination and source trees
// with their filters and search form, names, the button space and report filters of a port,
// paging, takes and the announce flashing.
#include "panels/qemroute.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "router/names.h"
#include "router/router_env.h"
#include "router/routerio.h"
#include "router/xpt.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

std::vector<std::string> names_of(const ITEM_TREE_NODE *first) {
    std::vector<std::string> v;
    for (const ITEM_TREE_NODE *n = first; n; n = n->sibling)
        v.push_back(n->name);
    return v;
}

std::vector<LMEMIDX> indexes_of(const ITEM_TREE_NODE *n) {
    return std::vector<LMEMIDX>(n->index, n->index + n->index_total);
}

std::vector<int> levels_of(const ITEM_TREE_NODE *n) {
    return std::vector<int>(n->level, n->level + n->index_total);
}

const ITEM_TREE_NODE *named(const ITEM_TREE_NODE *first, const char *name) {
    for (; first; first = first->sibling)
        if (strcmp(first->name, name) == 0)
            return first;
    return nullptr;
}

struct TreeDeleter {
    void operator()(ITEM_TREE_NODE *n) const { freeTree(n); }
};
using Tree = std::unique_ptr<ITEM_TREE_NODE, TreeDeleter>;

Tree make_root(OPTION *option = nullptr) {
    ITEM_TREE_NODE *n = newTreeNode();
    n->option = option;
    return Tree(n);
}

class QemRoute : public RouterEnv {
protected:
    void SetUp() override {
        RouterEnv::SetUp();
        for (MEMIDX &r : qem_resource_device)
            r = NULL_MEMIDX;
    }
    // A router that a driver serves (not virtual).
    MEMIDX real_router(const char *name) {
        MEMIDX r = router(name);
        router_lock lock;
        router_record(r)->model = RM_ENCOREA;
        return r;
    }
    // A destination and a source of router r, each with a spare of its kind ("S" before the
    // name), made by look-ups under their secondary names as a reader or a display makes them.
    void listed_pair(MEMIDX r, const std::string &out, const std::string &in) {
        output(r, out.c_str());
        input(r, in.c_str());
        output(r, ("S" + out).c_str());
        input(r, ("S" + in).c_str());
    }
    // A record naming the listed item's second entry by the item's name destroys the item's own
    // entry; another record then made under another name takes the freed index ("TAKER").
    MEMIDX destroyed_and_taken(MEMIDX r, BOOL output_item, const std::string &name) {
        EXPECT_TRUE(output_item
                        ? run(router_output_create, "OWN\0"s + name + "\0S"s + name + "\0"s + "10")
                        : run(router_input_create, "OWN\0"s + name + "\0S"s + name + "\0"s));
        return output_item ? output(r, "TAKER") : input(r, "TAKER");
    }
    // A port of the given panels, its whole button space in use.
    std::unique_ptr<QEM_PORT> port(int panels = 1) {
        auto lp = std::make_unique<QEM_PORT>();
        memset(lp.get(), 0, sizeof(QEM_PORT));
        lp->panels_per_port = static_cast<BYTE>(panels);
        for (WORD &s : lp->sock)
            s = QEM_NO_SOCKET;
        for (int b = 0; b < panels * BUTTONS_PER_PANEL; b++)
            lp->buttons_on_panel[b] = 1;
        lp->buttons_per_port = panels * BUTTONS_PER_PANEL;
        lp->shortest_timer = -1;
        for (int p = 0; p < PANELS_PER_PORT; p++)
            lp->txlength[p] = QEM_TX_HEADER;
        return lp;
    }
};

// ---- Trees ----

TEST_F(QemRoute, PlainListMergesLevelsOfOneNameAndKeepsVirtualRoutersOut) {
    MEMIDX r = real_router("R1");
    MEMIDX v = output(r, "CAM1[V]"), a = output(r, "CAM1[A]"), b = output(r, "CAM2[V]");
    output(r, "MON1");
    MEMIDX own = router("OWN"); // the unit's own router: virtual
    MEMIDX vo = output(own, "CAM3");

    Tree root = make_root();
    buildTreeDestinations(root.get(), nullptr, "CAM", FALSE);
    ASSERT_EQ(names_of(root->child), (std::vector<std::string>{"CAM1", "CAM2"}));
    EXPECT_EQ(indexes_of(root->child), (std::vector<LMEMIDX>{v, a}));
    EXPECT_EQ(levels_of(root->child), (std::vector<int>{0, 0}));
    EXPECT_EQ(indexes_of(root->child->sibling), (std::vector<LMEMIDX>{b}));
    EXPECT_EQ(qem_resource_device[0], r);
    EXPECT_EQ(qem_resource_device[1], NULL_MEMIDX);

    // A routers expression may name the unit's own routers.
    OPTION o{};
    strcpy(o.routers, "^OWN$");
    Tree own_root = make_root();
    buildTreeDestinations(own_root.get(), &o, ".+", FALSE);
    ASSERT_EQ(names_of(own_root->child), (std::vector<std::string>{"CAM3"}));
    EXPECT_EQ(indexes_of(own_root->child), (std::vector<LMEMIDX>{vo}));
}

TEST_F(QemRoute, ExpressionsThatDoNotCompileListNothingAndWarn) {
    MEMIDX r = real_router("R1");
    output(r, "CAM1[V]");
    MEMIDX in = input(r, "CAM1[V]");
    struct Case {
        const char *routers, *levels, *destinations;
    };
    // The last four compile, but to something too big or too slow to build: each "+" doubles
    // the copies, bounds multiply, a repetition of a repetition (undefined in POSIX) makes the
    // compiler's closure pass exponential.
    for (const Case &c :
         {Case{"(", "", "CAM"}, Case{"", "[", "CAM"}, Case{"", "", "("},
          Case{"", "", "A+++++++++++++++++++++++++"}, Case{"", "", "((C{99}){99}){99}"},
          Case{"R{2}{2}", "", "CAM"}, Case{"", "", "col+++++*++++++++"}}) {
        SCOPED_TRACE(std::string(c.routers) + "|" + c.levels + "|" + c.destinations);
        forget_output();
        OPTION o{};
        strcpy(o.routers, c.routers);
        strcpy(o.levels, c.levels);
        Tree root = make_root();
        buildTreeDestinations(root.get(), &o, c.destinations, FALSE);
        EXPECT_EQ(root->child, nullptr);
        std::vector<std::string> warned = reports();
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(warned[0].find("WARNING QEM: could not compile regex"), std::string::npos);
    }
    EXPECT_FALSE(routerFilter("(", r));
    EXPECT_FALSE(levelFilter("[", "V"));
    EXPECT_TRUE(routerFilter("R", r));
    for (const char *fits :
         {"R+", "^R[0-9]*1?$|R", "(R|X){1,3}", "R{9999}|R", "[[:alpha:]]+", "\\{R|R", "R{2,}|R"})
        EXPECT_TRUE(routerFilter(fits, r)) << fits;
    EXPECT_FALSE(routerFilter("R++++++++++++++++++++++++++", r));
    EXPECT_FALSE(routerFilter("", router("OWN"))); // virtual, empty expression
    EXPECT_TRUE(levelFilter("", ""));
    EXPECT_FALSE(levelFilter("", "V"));

    Tree dst = make_root();
    buildTreeDestinations(dst.get(), nullptr, "CAM", FALSE);
    ASSERT_NE(dst->child, nullptr);
    Tree src = make_root();
    buildTreeSources(src.get(), dst->child, 0, nullptr, "(", FALSE);
    EXPECT_EQ(src->child, nullptr);
    (void)in;
}

TEST_F(QemRoute, SourcesCarryOneInputPerLevelOfTheDestination) {
    MEMIDX rv = real_router("RV"), ra = real_router("RA");
    MEMIDX ov = output(rv, "MON1[V]"), oa = output(ra, "MON1[A]");
    MEMIDX c3v = input(rv, "CAM3[V]"), c3a = input(ra, "CAM3[A]");
    MEMIDX c4v = input(rv, "CAM4[V]");
    input(ra, "CAM5[X]"); // no destination level of that name

    Tree dst = make_root();
    dst->index[0] = ov;
    dst->index[1] = oa;
    dst->level[1] = 1;
    dst->index_total = 2;
    struct Case {
        WORD mask;
        std::vector<std::string> names;
    };
    for (const Case &c : {Case{0, {"CAM3", "CAM4"}}, Case{2, {"CAM3"}}}) {
        SCOPED_TRACE(c.mask);
        Tree src = make_root();
        buildTreeSources(src.get(), dst.get(), c.mask, nullptr, ".+", FALSE);
        ASSERT_EQ(names_of(src->child), c.names);
        EXPECT_EQ(indexes_of(src->child), (std::vector<LMEMIDX>{c3v, c3a}));
        EXPECT_EQ(levels_of(src->child), (std::vector<int>{0, 1}));
        if (c.mask == 0) {
            EXPECT_EQ(indexes_of(src->child->sibling), (std::vector<LMEMIDX>{c4v}));
        }
    }
}

TEST_F(QemRoute, SearchTreeCollapsesCharactersAndSortsNumbersByValue) {
    MEMIDX r = real_router("R1");
    MEMIDX c1 = output(r, "CAM1"), c12 = output(r, "CAM12"), c2 = output(r, "CAM2");
    Tree root = make_root();
    buildTreeDestinations(root.get(), nullptr, ".+", TRUE);
    ASSERT_EQ(names_of(root->child), (std::vector<std::string>{"", "CAM"}));
    const ITEM_TREE_NODE *cam = root->child->sibling;
    ASSERT_EQ(names_of(cam->child), (std::vector<std::string>{"1", "2", "12"}));
    EXPECT_EQ(indexes_of(cam->child), (std::vector<LMEMIDX>{c1}));
    EXPECT_EQ(indexes_of(cam->child->sibling), (std::vector<LMEMIDX>{c2}));
    EXPECT_EQ(indexes_of(cam->child->sibling->sibling), (std::vector<LMEMIDX>{c12}));
    EXPECT_EQ(cam->child->sibling->sibling->number, 12);
}

// A name that ends where a longer one goes on is an item whatever order they come in.
TEST_F(QemRoute, SearchTreeKeepsANameThatALongerNameContinues) {
    for (bool longer_first : {true, false}) {
        SCOPED_TRACE(longer_first);
        ITEM_TREE_NODE *first = nullptr;
        const char *order[2] = {"AB", "A"};
        if (!longer_first)
            std::swap(order[0], order[1]);
        for (const char *name : order)
            first = addTreeItem(first, name, name[1] ? 2 : 1, 0, TRUE);
        Tree hold(first);
        ASSERT_EQ(names_of(first), (std::vector<std::string>{"A"}));
        EXPECT_EQ(indexes_of(first), (std::vector<LMEMIDX>{1}));
        ASSERT_NE(first->child, nullptr);
        EXPECT_EQ(indexes_of(first->child), (std::vector<LMEMIDX>{2}));
    }
}

TEST_F(QemRoute, PlainListSortsWithoutCaseAndAddsAnIndexOnce) {
    ITEM_TREE_NODE *first = nullptr;
    for (const char *name : {"cam2", "CAM1", "Cam2", "", "aux"})
        first = addTreeItem(first, name, 7, 0, FALSE);
    first = addTreeItem(first, "cam1", 8, 0, FALSE);
    Tree hold(first);
    EXPECT_EQ(names_of(first), (std::vector<std::string>{"aux", "CAM1", "cam2"}));
    EXPECT_EQ(indexes_of(named(first, "cam2")), (std::vector<LMEMIDX>{7}));
    EXPECT_EQ(indexes_of(named(first, "CAM1")), (std::vector<LMEMIDX>{7, 8}));
    ITEM_TREE_NODE *full = named(first, "aux") ? first : nullptr;
    for (LMEMIDX i = 10; i < 20; i++)
        addIndex(full, i, 1);
    EXPECT_EQ(full->index_total, NODE_INDEXES);
}

TEST_F(QemRoute, NumericOptionListsTheIdentityNameInSearchTrees) {
    MEMIDX r = real_router("R1");
    MEMIDX o = output(r, "12");
    {
        router_lock lock;
        strcpy(router_output_record(o)->long_name, "STUDIO");
    }
    char first[QEM_NAME_SIZE], second[QEM_NAME_SIZE];
    qem_get_output_name(o, first, second, sizeof first);
    EXPECT_STREQ(first, "STUDIO");
    EXPECT_STREQ(second, "12");
    OPTION numeric{};
    numeric.enable = OF_NUMERIC;
    Tree root = make_root();
    buildTreeDestinations(root.get(), &numeric, ".+", TRUE);
    EXPECT_EQ(names_of(root->child), (std::vector<std::string>{"12", ""}));
    Tree plain = make_root();
    buildTreeDestinations(plain.get(), nullptr, ".+", FALSE);
    EXPECT_EQ(names_of(plain->child), (std::vector<std::string>{"STUDIO"}));
    // Digits only are written as their number; no second name when both are equal.
    MEMIDX z = output(r, "007[V]");
    qem_get_output_name(z, first, second, sizeof first);
    EXPECT_STREQ(first, "7");
    EXPECT_STREQ(second, "");
}

TEST(QemNames, NextNameAndPeriods) {
    struct Case {
        const char *in;
        size_t size;
        const char *out;
    };
    for (const Case &c :
         {Case{"PROFILE9", 30, "PROFILE10"}, Case{"A1B2", 30, "A1B3"}, Case{"NONE", 30, "NONE"},
          Case{"P099X", 30, "P100X"}, Case{"P007", 30, "P8"}, Case{"P99", 4, "P99"},
          Case{"P99999999999999999999", 30, "P100000000000000000000"}}) {
        char name[40];
        strcpy(name, c.in);
        nextName(name, c.size);
        EXPECT_STREQ(name, c.out) << c.in;
    }
    struct Period {
        int ms;
        const char *text;
    };
    for (const Period &p : {Period{119999, "119 sec"}, Period{120000, "2 min"},
                            Period{7200000, "2 hr"}, Period{-1, "NONE"}, Period{0, "NONE"}}) {
        char text[16];
        EXPECT_EQ(format_period(text, sizeof text, p.ms), static_cast<int>(strlen(p.text)));
        EXPECT_STREQ(text, p.text) << p.ms;
    }
    EXPECT_EQ(bit2num(0), 0);
    EXPECT_EQ(bit2num(0x0002), 1);
    EXPECT_EQ(bit2num(0x8000), 15);
}

// ---- Button space, filters, paging ----

TEST_F(QemRoute, ReservedButtonsLimitTheButtonSpace) {
    struct Case {
        int panels, first, total;
        int marked_from, marked_to, buttons;
    };
    for (const Case &c : {Case{1, 70, 20, 0, 0, 99}, Case{1, 5, 20, 4, 16, 12},
                          Case{2, 0, 0, 0, 32, 32}, Case{2, 20, 4, 19, 23, 4}}) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.total));
        auto lp = port(c.panels);
        memset(lp->buttons_on_panel, 0, sizeof lp->buttons_on_panel);
        lp->buttons_per_port = 99;
        OPTION o{};
        o.reserve_first = static_cast<BYTE>(c.first);
        o.reserve_total = static_cast<BYTE>(c.total);
        Tree port_node = make_root(&o);
        lp->panel_root_node = port_node.get();
        reserve_buttons(lp.get());
        for (int b = 0; b < BUTTONS_PER_PORT_MAX; b++)
            EXPECT_EQ(lp->buttons_on_panel[b] != 0, b >= c.marked_from && b < c.marked_to) << b;
        EXPECT_EQ(lp->buttons_per_port, c.buttons);
    }
}

TEST_F(QemRoute, FiltersAreSentWhenTheyChangeOrOnTheHeartbeat) {
    auto lp = port(2);
    lp->buttons_on_panel[0] = 0; // reserved: virtual button 0 is panel 0's button 1
    colors[0][BCI_DIM_ENTRY] = 0xFF8002;
    BYTE buttons[BUTTONS_PER_PORT_MAX] = {};
    BYTE knobs[2 * PANELS_PER_PORT] = {1, 0, 1, 1};
    buttons[0] = buttons[15] = 1; // panel 0 button 1, panel 1 button 0
    lp->qem_update = 0x0001;
    setFilter(lp.get(), buttons, knobs);
    const BYTE expected0[] = {0x93, 0x02, 0x00, 0x01, 0xB1, 0, 0, 0, 0, 0x7F, 0x40, 0x01};
    ASSERT_EQ(lp->txlength[0], QEM_TX_HEADER + sizeof expected0);
    EXPECT_EQ(memcmp(lp->txbuffer[0] + QEM_TX_HEADER, expected0, sizeof expected0), 0);
    EXPECT_EQ(lp->txlength[1], QEM_TX_HEADER); // panel 1 not being updated
    lp->txlength[0] = QEM_TX_HEADER;
    setFilter(lp.get(), buttons, knobs); // unchanged: nothing
    EXPECT_EQ(lp->txlength[0], QEM_TX_HEADER);
    lp->qem_update = QEM_UPDATE_HEARTBEAT;
    setFilter(lp.get(), buttons, knobs);
    EXPECT_EQ(lp->txlength[0], QEM_TX_HEADER + sizeof expected0);
    ASSERT_EQ(lp->txlength[1], QEM_TX_HEADER + sizeof expected0);
    EXPECT_EQ(lp->txbuffer[1][QEM_TX_HEADER + 1], 0x01); // button 0
    EXPECT_EQ(lp->txbuffer[1][QEM_TX_HEADER + 3], 0x03); // both knob flags
}

TEST_F(QemRoute, PagingRunsThePageTimerOnlyWhenTheListIsLonger) {
    auto lp = port();
    setPage(lp.get(), 23, 12, 12);
    EXPECT_EQ(lp->page_timer.ms, QEM_PAGE_PERIOD);
    EXPECT_EQ(lp->shortest_timer, QEM_PAGE_PERIOD);
    lp->page_timer.ms = 5;
    setPage(lp.get(), 23, 12, 12); // unchanged
    EXPECT_EQ(lp->page_timer.ms, 5);
    setPage(lp.get(), 3, 0, 12);
    EXPECT_EQ(lp->page_timer.ms, 0);
    EXPECT_EQ(lp->page_total, 3);
}

// ---- Takes and announce ----

TEST_F(QemRoute, TakesRouteEachAllowedLevelOnTheUnitsOwnRouters) {
    MEMIDX r = router("OWN");
    MEMIDX ov = output(r, "MON1[V]"), oa = output(r, "MON1[A]");
    MEMIDX iv = input(r, "CAM7[V]"), ia = input(r, "CAM7[A]");
    auto status = [](MEMIDX o) {
        MEMIDX list[QEM_STATUS_INPUTS];
        WORD n = get_router_status5(o, list, QEM_STATUS_INPUTS);
        return std::vector<MEMIDX>(list, list + n);
    };
    ITEM_TREE_NODE dst{}, src{};
    dst.index[0] = ov;
    dst.index[1] = oa;
    dst.index_total = 2;
    src.index[0] = ia;
    src.level[0] = 1;
    src.index[1] = iv;
    src.level[1] = 0;
    src.index_total = 2;
    // Takes run in the port task with the port lock held; they let it go around the model.
    InitializeCriticalSection(&qem_port_ctrl[0].cs_port, 0);
    qem_lock(0);
    qem_take(0, FALSE, 0x0002, &dst, &src);
    EXPECT_EQ(status(ov), std::vector<MEMIDX>{});
    EXPECT_EQ(status(oa), std::vector<MEMIDX>{ia});
    qem_take(0, FALSE, 0, &dst, &src);
    EXPECT_EQ(status(ov), std::vector<MEMIDX>{iv});
    // Multi-source: a source already routed is taken off again.
    qem_take(0, TRUE, 0x0001, &dst, &src);
    EXPECT_EQ(status(ov), std::vector<MEMIDX>{});
    qem_take(0, TRUE, 0x0001, &dst, &src);
    EXPECT_EQ(status(ov), std::vector<MEMIDX>{iv});
    // A source without an index for a level routes nothing there.
    src.index_total = 1;
    qem_take(0, FALSE, 0, &dst, &src);
    EXPECT_EQ(status(ov), std::vector<MEMIDX>{iv});
    qem_unlock(0);
}

// A panel keeps its listed items (and a button the destination given to it) while the router
// changes. An "RO" or "RI" record that destroys the record an item lists gives its index to the
// next record made at once: a take from the kept item must leave that one alone, and the record
// made again under the name is listed and taken as any other. One row per kind of item.
TEST_F(QemRoute, TakesFromItemsWhoseRecordWasDestroyedLeaveTheRecordMadeInItsPlaceAlone) {
    MEMIDX r = router("OWN");
    OPTION o{};
    strcpy(o.routers, "^OWN$");
    InitializeCriticalSection(&qem_port_ctrl[0].cs_port, 0);
    auto status = [](MEMIDX out) {
        MEMIDX list[QEM_STATUS_INPUTS];
        WORD n = get_router_status5(out, list, QEM_STATUS_INPUTS);
        std::string text;
        for (WORD i = 0; i < n; i++) {
            char name[IO_NAME_SIZE] = "";
            router_input_ident_name(list[i], name, sizeof name);
            text += std::string(" ") + name;
        }
        return text;
    };
    auto take = [&](const ITEM_TREE_NODE *dst, const ITEM_TREE_NODE *src) {
        qem_lock(0);
        qem_take(0, FALSE, 0, dst, src);
        qem_unlock(0);
    };
    struct Row {
        const char *name;
        BOOL output; // the destination's record goes, else the source's
    } rows[] = {{"destination", TRUE}, {"source", FALSE}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string out = std::string("MON") + (row.output ? "1" : "2");
        std::string in = std::string("CAM") + (row.output ? "1" : "2");
        listed_pair(r, out, in);
        Tree dsts = make_root(&o);
        buildTreeDestinations(dsts.get(), &o, out.c_str(), FALSE);
        ASSERT_NE(dsts->child, nullptr);
        Tree srcs = make_root(&o);
        buildTreeSources(srcs.get(), dsts->child, 0, &o, in.c_str(), FALSE);
        ASSERT_NE(srcs->child, nullptr);
        const ITEM_TREE_NODE *dst = dsts->child, *src = srcs->child;
        MEMIDX old = static_cast<MEMIDX>(row.output ? dst->index[0] : src->index[0]);

        MEMIDX taker = destroyed_and_taken(r, row.output, row.output ? out : in);
        ASSERT_EQ(taker, old); // the pool hands the index on at once
        take(dst, src);
        if (row.output) {
            EXPECT_EQ(status(taker), "");
        } else {
            EXPECT_EQ(status(static_cast<MEMIDX>(dst->index[0])), "");
        }

        // Listed again, the record made again under the name is taken.
        Tree again_dsts = make_root(&o);
        buildTreeDestinations(again_dsts.get(), &o, out.c_str(), FALSE);
        ASSERT_NE(again_dsts->child, nullptr);
        Tree again_srcs = make_root(&o);
        buildTreeSources(again_srcs.get(), again_dsts->child, 0, &o, in.c_str(), FALSE);
        ASSERT_NE(again_srcs->child, nullptr);
        take(again_dsts->child, again_srcs->child);
        char taken_name[IO_NAME_SIZE] = "";
        router_input_ident_name(static_cast<MEMIDX>(again_srcs->child->index[0]), taken_name,
                                sizeof taken_name);
        if (!row.output) {
            EXPECT_NE(again_srcs->child->index[0], LMEMIDX(taker));
        }
        EXPECT_EQ(status(static_cast<MEMIDX>(again_dsts->child->index[0])),
                  std::string(" ") + taken_name);
        if (row.output) {
            EXPECT_EQ(status(taker), "");
        }
    }
}

// The same kept items drawn on a list page: a kept item whose record was destroyed must show
// neither the name nor the tally of the record made at its index since, and the record made
// again under the name, listed again, shows as any other. One row per kind of item; in each the
// destination page lights the item that names the record now at the kept index.
TEST_F(QemRoute, KeptItemsWhoseRecordWasDestroyedShowNothingOfTheRecordMadeInItsPlace) {
    MEMIDX r = router("OWN");
    OPTION o{};
    strcpy(o.routers, "^OWN$");
    auto lp = port();
    lp->button_down = lp->focus_pos = lp->takeconfirm_pos = lp->takepending_pos = -1;
    lp->dim_timer.ms = lp->off_timer.ms = 60000;
    lp->norm_level = 100; // colours as given
    for (int i = 0; i < QEM_REGISTER_COLORS; i++)
        colors[0][i] = 0x010100u * static_cast<DWORD>(i + 1);
    struct Shown {
        std::string label;
        DWORD color;
    };
    // The item drawn on button 0 of a one-level page whose status names lit (none: nothing).
    auto draw = [&](BOOL source, const ITEM_TREE_NODE *item, MEMIDX lit) {
        int nindex[NODE_INDEXES] = {};
        MEMIDX iindex[QEM_STATUS_INPUTS][NODE_INDEXES] = {};
        nindex[0] = lit == NULL_MEMIDX ? 0 : 1;
        iindex[0][0] = lit;
        memset(qem_debug_data_text_button, 0, sizeof qem_debug_data_text_button);
        lp->qem_update = 0x0001;
        setButtonRouterItem(lp.get(), &o, 0, 0, source, 0, 1, item, nindex, iindex);
        std::string l(qem_debug_data_text_button[0][0][0][0], 19);
        while (!l.empty() && (l.back() == ' ' || l.back() == 0))
            l.pop_back();
        return Shown{l, qem_debug_data_color[0][0][0]};
    };
    auto listed = [&](Tree &dsts, Tree &srcs, const std::string &out, const std::string &in) {
        dsts = make_root(&o);
        buildTreeDestinations(dsts.get(), &o, out.c_str(), FALSE);
        ASSERT_NE(dsts->child, nullptr);
        srcs = make_root(&o);
        buildTreeSources(srcs.get(), dsts->child, 0, &o, in.c_str(), FALSE);
        ASSERT_NE(srcs->child, nullptr);
    };
    struct Row {
        const char *name;
        BOOL output; // a destination item's record goes, else a source item's
        int active;  // the colour entry of a lit item
        int unlit;
    } rows[] = {{"destination", TRUE, BCI_DSTACTIVE, BCI_DSTLIST_LOW},
                {"source", FALSE, BCI_SRCACTIVE, BCI_SRCLIST_LOW}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string out = std::string("MON") + (row.output ? "1" : "2");
        std::string in = std::string("CAM") + (row.output ? "1" : "2");
        listed_pair(r, out, in);
        Tree dsts, srcs;
        listed(dsts, srcs, out, in);
        const ITEM_TREE_NODE *item = row.output ? dsts->child : srcs->child;
        MEMIDX old = static_cast<MEMIDX>(item->index[0]);
        MEMIDX mon = static_cast<MEMIDX>(dsts->child->index[0]);

        MEMIDX taker = destroyed_and_taken(r, row.output, row.output ? out : in);
        ASSERT_EQ(taker, old); // the pool hands the index on at once
        if (!row.output)
            router_update3(r, mon, TRUE, FALSE, 1, &taker);
        Shown kept = draw(!row.output, item, taker);
        EXPECT_EQ(kept.label, "");
        EXPECT_EQ(kept.color, qem_color(lp.get(), row.unlit));

        // Listed again, the record made again under the name shows its name and its tally.
        Tree again_dsts, again_srcs;
        listed(again_dsts, again_srcs, out, in);
        const ITEM_TREE_NODE *fresh = row.output ? again_dsts->child : again_srcs->child;
        MEMIDX made = static_cast<MEMIDX>(fresh->index[0]);
        EXPECT_NE(made, taker);
        if (!row.output)
            router_update3(r, static_cast<MEMIDX>(again_dsts->child->index[0]), TRUE, FALSE, 1,
                           &made);
        char first[QEM_NAME_SIZE];
        if (row.output)
            qem_get_output_name(made, first, nullptr, sizeof first);
        else
            qem_get_input_name(made, first, nullptr, sizeof first);
        ASSERT_NE(std::string(first), "");
        Shown again = draw(!row.output, fresh, made);
        EXPECT_EQ(again.label, first);
        EXPECT_EQ(again.color, qem_color(lp.get(), row.active));
    }
}

class Announce : public QemRoute {
protected:
    std::unique_ptr<QEM_PORT> lp = port();
    OPTION option{};
    LONG now = 1000;

    // Runs announce steps 160 ms apart until it stops; the sends, as 'C' (colour) and 'B'
    // (black) from the phase each was sent in.
    std::string run() {
        std::string steps;
        for (int guard = 0; lp->announce_timer.ms > 0 && guard < 100; guard++) {
            now += QEM_TICK;
            set_tick(now);
            int phase_before = lp->announce_cycle;
            if (!goAnnounce(lp.get()))
                steps += (phase_before + 1) % 3 == 0 ? 'C' : 'B';
        }
        return steps;
    }
    void draw(int button, BOOL active, MEMIDX index) {
        setAnnounce(lp.get(), button, &option, active, index);
    }
};

TEST_F(Announce, ANewActiveSourceFlashesTheConfiguredTimes) {
    set_tick(now);
    struct Case {
        int announce;
        std::string steps;
    };
    for (const Case &c : {Case{0, ""}, Case{1, ""}, Case{4, "BCBCBC"}}) {
        SCOPED_TRACE(c.announce);
        option.announce = static_cast<BYTE>(c.announce);
        initAnnounce(lp.get(), TRUE);
        draw(3, TRUE, 7); // the first drawing sets the reference only
        EXPECT_EQ(run(), "");
        draw(3, TRUE, 7);
        EXPECT_EQ(run(), "");
        draw(3, TRUE, 9); // another source became active
        EXPECT_EQ(run(), c.steps);
    }
}

TEST_F(Announce, AnItemThatStopsBeingActiveStopsFlashingAtOnce) {
    set_tick(now);
    option.announce = 255;
    initAnnounce(lp.get(), TRUE);
    draw(2, FALSE, 5); // listed, not active: the reference
    draw(2, TRUE, 5);
    EXPECT_EQ(lp->button_announce[2].cycle, 254);
    for (int i = 0; i < 10; i++) {
        now += QEM_TICK;
        set_tick(now);
        goAnnounce(lp.get());
    }
    EXPECT_EQ(lp->button_announce[2].cycle, 254); // endless
    lp->button_color[2] = 0x123456;
    lp->qem_update = 0;
    draw(2, FALSE, 5);
    EXPECT_EQ(lp->button_announce[2].cycle, 0);
    EXPECT_EQ(lp->button_color[2], 0xFFFFFFFFu);
    EXPECT_EQ(lp->qem_update & 1, 1);
    // A user's action on the port sets new references: no flash for what the take changes.
    draw(2, TRUE, 5);
    initAnnounce(lp.get(), FALSE);
    draw(2, TRUE, 6);
    EXPECT_EQ(lp->button_announce[2].cycle, 0);
}

// ---- Stress: routers change while a panel builds its trees ----

TEST_F(QemRoute, TreesBuildWhileOutputsAndInputsAreDeletedAndMadeAgain) {
    MEMIDX r = real_router("R1");
    for (int i = 0; i < 8; i++) {
        output(r, ("MON" + std::to_string(i) + "[V]").c_str());
        input(r, ("CAM" + std::to_string(i) + "[V]").c_str());
    }
    InitializeCriticalSection(&qem_port_ctrl[0].cs_port, 0);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int round = 0; round < 300 && !stop; round++) {
            std::string n = std::to_string(round % 8);
            MEMIDX o = find_router_output(r, ("MON" + n + "[V]").c_str(), FALSE, FALSE);
            if (o != NULL_MEMIDX)
                router_output_destroy(r, o);
            MEMIDX i = find_router_input(r, ("CAM" + n + "[V]").c_str(), FALSE, FALSE);
            if (i != NULL_MEMIDX)
                router_input_destroy(r, i);
            find_router_output(r, ("MON" + n + "[V]").c_str(), TRUE, FALSE);
            find_router_input(r, ("CAM" + n + "[V]").c_str(), TRUE, FALSE);
        }
        stop = true;
    });
    int builds = 0;
    while (!stop || builds == 0) {
        for (BOOL search : {FALSE, TRUE}) {
            Tree dst = make_root();
            buildTreeDestinations(dst.get(), nullptr, ".+", search);
            const ITEM_TREE_NODE *d = dst->child;
            while (d && !d->index_total)
                d = d->sibling;
            if (d && !search) {
                Tree src = make_root();
                buildTreeSources(src.get(), const_cast<ITEM_TREE_NODE *>(d), 0, nullptr, ".+",
                                 search);
                // What a panel shows and takes of items whose records may be gone by now.
                for (const ITEM_TREE_NODE *s = src->child; s; s = s->sibling) {
                    EXPECT_LE(s->index_total, NODE_INDEXES);
                    char first[QEM_NAME_SIZE], second[QEM_NAME_SIZE];
                    qem_get_input_name(s->index[0], first, second, sizeof first);
                    qem_lock(0);
                    qem_take(0, TRUE, 0, d, s);
                    qem_unlock(0);
                }
                for (const ITEM_TREE_NODE *o = dst->child; o; o = o->sibling) {
                    char first[QEM_NAME_SIZE], second[QEM_NAME_SIZE];
                    qem_get_output_name(o->index[0], first, second, sizeof first);
                    MEMIDX now[QEM_STATUS_INPUTS];
                    get_router_status5(static_cast<MEMIDX>(o->index[0]), now, QEM_STATUS_INPUTS);
                }
            }
        }
        builds++;
    }
    churn.join();
    Tree dst = make_root();
    buildTreeDestinations(dst.get(), nullptr, ".+", FALSE);
    EXPECT_EQ(names_of(dst->child).size(), 8u);
}

} // namespace
