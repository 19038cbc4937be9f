// The panel configuration text: joining the variables, the list syntax, ranges, includes,
// keywords and their depths, options along the tree, the tree walks others rely on, and what
// one text may cost to build.
#include <dlfcn.h>
#include <regex.h>

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "panels/qem_env.h"
#include "panels/qemroute.h"

using namespace zeb_test;

// Every expression the panels compile passes here on its way to the C library, so that a case
// can count them.
std::atomic<int> regcomp_calls{0};
extern "C" int regcomp(regex_t *__restrict re, const char *__restrict pattern, int flags) noexcept {
    using compile = int (*)(regex_t *, const char *, int);
    static compile real = reinterpret_cast<compile>(dlsym(RTLD_NEXT, "regcomp"));
    regcomp_calls++;
    return real(re, pattern, flags);
}

namespace {

class QemConfig : public QemEnv {};

TEST_F(QemConfig, TextLimitLeavesOutTheVariableThatReaches2560) {
    // Five variables of 511 characters make 2555; a sixth of 4 makes 2559 (kept), of 5 makes
    // 2560 (left out, with the variable named in the log).
    for (int n = 1; n <= 5; n++)
        set(("$QEM:" + std::to_string(n)).c_str(), std::string(511, 'a'));
    struct {
        int last;
        size_t expect;
    } cases[] = {{4, 2559}, {5, 2555}};
    for (auto c : cases) {
        set("$QEM:6", std::string(c.last, 'b'));
        debug_flag[QEM_DEBUG_FLAG] = TRUE;
        char text[MAX_QEM_SPEC];
        capture();
        int found = qem_spec_assemble(text, sizeof text);
        std::string log = captured();
        EXPECT_EQ(found, 6);
        EXPECT_EQ(strlen(text), c.expect) << c.last;
        EXPECT_EQ(log.find("QEM: spec too long at $QEM:6") != std::string::npos, c.expect == 2555)
            << log;
    }
}

TEST_F(QemConfig, BothNameFormsAndTheColonFormWins) {
    set("$QEM:1", "A,");
    set("$QEM_1", "X,");
    set("$QEM_2", "B");
    qem_dependencies.clear();
    char text[MAX_QEM_SPEC];
    EXPECT_EQ(qem_spec_assemble(text, sizeof text), 2);
    EXPECT_STREQ(text, "A,B");
    // Every variable read is a dependency of the panel object.
    ASSERT_EQ(qem_dependencies.size(), 2u);
    for (const auto &d : qem_dependencies) {
        EXPECT_EQ(d.object, 10u);
        EXPECT_EQ(d.type, 10);
    }
}

TEST_F(QemConfig, ListsRangesAndEscapes) {
    struct {
        const char *text;
        const char *shape;
    } cases[] = {
        {"", ""},
        {"dim=5", ""},
        {"P1,P2,P3(A,B)", "P1(A,B),P2(A,B),P3(A,B)"},
        {"P(CAM1,#,CAM3)", "P(CAM1,CAM2,CAM3)"},
        {"P(CAM09,#,CAM11)", "P(CAM09,CAM10,CAM11)"},
        {"P(VT08,#,VT10)", "P(VT08,VT09,VT10)"},
        {"P(X,#,Y)", "P(X,Y)"},
        {"P(#,Y)", "P(Y)"},
        {"P(A\\,B,C\\(1\\),D)", "P(A,B,C(1),D)"},
        // A nested list holding escapes is skipped exactly: Q still follows.
        {"P(A(x\\),y)),Q", "P(A(x),y)),Q"},
        {"P(A", "P(A)"},
        {"P),Q", "P"},
    };
    for (auto c : cases)
        EXPECT_EQ(shape(build(c.text)), c.shape) << c.text;
    // 100 generated items when the last is never reached.
    ITEM_TREE_NODE *root = build("P(CAM1,#,CAM0)");
    auto items = names(root->child);
    ASSERT_EQ(items.size(), 101u);
    EXPECT_EQ(items[1], "CAM2");
    EXPECT_EQ(items.back(), "CAM101");
}

TEST_F(QemConfig, AListAfterOneItemLeavesTheNextWithoutOptions) {
    ITEM_TREE_NODE *root = build("dim=5,P1(A),P2");
    ITEM_TREE_NODE *p1 = root->child, *p2 = p1->sibling;
    ASSERT_TRUE(p1 && p2);
    ASSERT_NE(p1->option, nullptr);
    EXPECT_EQ(p1->option->dim_period, 5);
    EXPECT_FALSE(p1->flags & NF_NEW);
    EXPECT_EQ(p2->option, nullptr);
    EXPECT_TRUE(p2->flags & NF_NEW);
    // A position goes to the first node of a group only.
    root = build("P(font=2,position=3,A,B(x))");
    ITEM_TREE_NODE *a = root->child->child, *b = a->sibling;
    ASSERT_TRUE(a->option && b->option);
    EXPECT_EQ(a->option->position, 3);
    EXPECT_EQ(b->option->position, 0);
}

TEST_F(QemConfig, PanelAddresses) {
    struct {
        const char *text;
        int panels;
    } cases[] = {
        {"P(ip=10.0.0.1,ip=10.0.0.2,ip=10.0.0.3,ip=10.0.0.4,ip=10.0.0.5,ip=10.0.0.6)", 5},
        {"P(ip=10.0.0.1,ip=10.0.0.1)", 1},
        {"P(zeb=2,ip=10.0.0.1)", 0},
        {"P(zeb=1,ip=10.0.0.1)", 1},
        {"ip=10.0.0.1,P(X(ip=10.0.0.1))", 0},
        {"P(ip=10.0.0)", 0},
    };
    for (auto c : cases) {
        ITEM_TREE_NODE *p = build(c.text)->child;
        ASSERT_NE(p, nullptr) << c.text;
        EXPECT_EQ(p->option ? p->option->panels : 0, c.panels) << c.text;
    }
    ITEM_TREE_NODE *p = build("P(ip=192.168.1.20)")->child;
    EXPECT_EQ(p->option->ip[0], 0xC0A80114u);
}

TEST_F(QemConfig, KeywordsOnTheWorkingOption) {
    ITEM_TREE_NODE *p =
        build("P(operation=Router,edit=yes,takeconfirm=1,invert=maybe,access=OPS,fade=100:300,"
              "flash=5,register=s1,color=255-0-0,port=6000,A(x))")
            ->child;
    const OPTION *o = p->child->option;
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->operation, OO_RC);
    EXPECT_EQ(o->enable_mask, OF_EDIT | OF_TAKECONFIRM | OF_LOGIN);
    EXPECT_EQ(o->enable, OF_EDIT | OF_TAKECONFIRM | OF_LOGIN);
    EXPECT_STREQ(o->access, "OPS");
    EXPECT_EQ(o->fade_medium, 100);
    EXPECT_EQ(o->fade_slow, 300);
    EXPECT_EQ(o->text_flash_on, 0); // both numbers needed
    EXPECT_EQ(o->cregister, 3);
    EXPECT_EQ(o->color, 0xFF0000u + 1);
    EXPECT_EQ(o->port, 6001);
    // "debug" resets the operation; an empty switch clears bit and mask.
    p = build("P(font=1,operation=cd,operation=debug,edit=1,edit=,A(x))")->child;
    EXPECT_EQ(p->child->option->operation, OO_DEFAULT);
    EXPECT_EQ(p->child->option->enable_mask, 0);
    // A text that does not fit whole is refused, not cut into another name.
    p = build("P(access=" + std::string(40, 'G') + ",A(x))")->child;
    EXPECT_EQ(p->child->option, nullptr);
}

TEST_F(QemConfig, AVariableItemIsReplacedByItsValue) {
    set("$CAMS", "CAM1,CAM2");
    set("$NONE", "");
    set("$LOOP", "LOOP");
    ITEM_TREE_NODE *root = build("P(A,CAMS,NONE,B)");
    EXPECT_EQ(shape(root), "P(A,CAM1,CAM2,B)");
    // A variable that includes itself ends with a warning instead of recursing for ever.
    capture();
    root = build("P(LOOP,B)");
    std::string log = captured();
    EXPECT_EQ(shape(root), "P(B)");
    EXPECT_NE(log.find("included too deeply"), std::string::npos);
}

TEST_F(QemConfig, OptionsFlowDownThePath) {
    ITEM_TREE_NODE *root = build("dim=9,P(normlevel=50,edit=1,PROF(edit=0,A(x)))");
    OPTION o{};
    propagate_option(&o, nullptr);
    ITEM_TREE_NODE *port = root->child;
    propagate_option(&o, port);
    EXPECT_EQ(o.dim_period, 9);
    ITEM_TREE_NODE *prof = port->child;
    propagate_option(&o, prof);
    EXPECT_EQ(o.norm_level, 50);
    EXPECT_TRUE(o.enable & OF_EDIT);
    propagate_option(&o, prof->child);
    EXPECT_FALSE(o.enable & OF_EDIT);
}

TEST_F(QemConfig, PositionsAndGroups) {
    ITEM_TREE_NODE *root = build("L(A(y),position=5,B(x),C(z))");
    ITEM_TREE_NODE *first = root->child->child;
    EXPECT_EQ(positionTreeItem(first, 0), 0);
    EXPECT_EQ(positionTreeItem(first, 1), 4);
    EXPECT_EQ(positionTreeItem(first, 2), 5);
    EXPECT_EQ(positionTreeItem(first, -1), 5);
    EXPECT_EQ(positionTreeItem(first, 3), -1);
    EXPECT_EQ(itemTreePosition(first, 3), 1);
    EXPECT_EQ(findTreeItemPositionByName(first, "c"), 2);
    EXPECT_EQ(setOptionGroup(4, 0x06), 1);
    EXPECT_EQ(setOptionGroup(1, 0x10), 4);
    EXPECT_EQ(setOptionGroup(1, 0), 0);
}

TEST_F(QemConfig, NodesAreRecycled) {
    build("P(A,B,C)");
    DWORD total = qem_debug_mem_total;
    for (int i = 0; i < 5; i++)
        build("P(A,B,C)");
    EXPECT_EQ(qem_debug_mem_total, total);
}

// The tree as the panel task builds it, its destination and source lists made by the router
// side (here with no routers, so that they list nothing but still compile their expressions).
class QemBuild : public QemEnv {
protected:
    void SetUp() override {
        QemEnv::SetUp();
        qemroute_bind();
    }
    void TearDown() override {
        qem_hooks = {};
        QemEnv::TearDown();
    }
    static int nodes(const ITEM_TREE_NODE *node) {
        int n = 0;
        for (const ITEM_TREE_NODE *c = node ? node->child : nullptr; c; c = c->sibling)
            n += 1 + nodes(c);
        return n;
    }
    static int count(const std::string &log, const std::string &what) {
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            n++;
        return n;
    }
};

// Includes in groups, groups in groups, ranges, and an include that includes itself: every
// text builds within its items, with one warning when it stops, compiling each distinct
// expression once, in well under a second.
TEST_F(QemBuild, ATextBuildsWithinItsItemsAndCompilesEachExpressionOnce) {
    struct Case {
        const char *what;
        std::string text;
        std::string include; // the value of "$INC"
        int nodes;           // -1: the build stops, within its items
        int compiles;
        const char *stop; // the warning that ends the build, or null
        bool too_deep;
        const char *shape;
    } cases[] = {
        {"a normal configuration",
         "port=5271,P1(ip=127.0.0.1,routers=R.*,NEWS(CAM1,CAM2,VT.*),SPORT(CAM1,#,CAM3)),"
         "P2(NEWS(CAM1))",
         "", 5, 6, nullptr, false, "P1(NEWS,SPORT),P2(NEWS)"},
        {"a group after a range", "P(PF1,#,PF3(CAM1,#,CAM100))", "", 4, 101, nullptr, false,
         "P(PF1,PF2,PF3)"},
        {"an include that includes itself at its end", "P(INC)", "X,INC", 9, 0, nullptr, true,
         "P(X,X,X,X,X,X,X,X)"},
        {"an include that includes itself twice", "P(INC)", "INC,INC", 1, 0, nullptr, true, "P"},
        {"includes before a group of includes", "P(INC,INC,Q(INC))", "A,B,INC,INC", -1, 3,
         "QEM: variable $INC builds more than", true, nullptr},
        {"five includes in an include",
         "P(INC\xd7\xff\xb6\xb1\xbc\xd3\xb6\xb0"
         "C,INC3INC,INC,INC,InCP(INC)",
         "INit=yes,acC,INC,INC,INC,INC,INC,es", -1, 0, "QEM: variable $INC builds more than", true,
         nullptr},
        {"groups in groups of ranges", "A1,#,A100(B1,#,B100(C1,#,C100))", "", -1, 101,
         "QEM: configuration builds more than", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set("$INC", c.include);
        qem_tree_release();
        newnode_flags = NF_NEW;
        qem_root_node = newTreeNode();
        int compiled = regcomp_calls;
        capture();
        auto start = std::chrono::steady_clock::now();
        int used = buildTreeLevel(qem_root_node, nullptr, c.text.c_str(), 0);
        auto took = std::chrono::steady_clock::now() - start;
        std::string log = captured();
        EXPECT_LE(used, static_cast<int>(c.text.size()));
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_EQ(regcomp_calls - compiled, c.compiles);
        EXPECT_EQ(count(log, "included too deeply"), c.too_deep ? 1 : 0) << log.substr(0, 400);
        EXPECT_EQ(count(log, "builds more than"), c.stop ? 1 : 0) << log.substr(0, 400);
        if (c.stop) {
            EXPECT_EQ(count(log, c.stop), 1) << log.substr(0, 400);
        }
        if (c.nodes >= 0) {
            EXPECT_EQ(nodes(qem_root_node), c.nodes);
        } else {
            EXPECT_LE(nodes(qem_root_node), QEM_BUILD_ITEMS_MAX);
        }
        if (c.shape) {
            EXPECT_EQ(shape(qem_root_node), c.shape);
        }
    }
}

} // namespace
