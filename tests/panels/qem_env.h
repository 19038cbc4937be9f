// Test surroundings of the panels: the variables (for the configuration text), a tree built
// from a text, and helpers that show a tree as one line so a case reads as text.
#pragma once

#include <string>
#include <vector>

#include "panels/qem.h"
#include "var/var_env.h"

namespace zeb_test {

struct tally_dependency {
    WORD variable;
    DWORD object;
    WORD type;
};
inline std::vector<tally_dependency> qem_dependencies;

class QemEnv : public VarEnv {
protected:
    void SetUp() override {
        VarEnv::SetUp();
        qem_dependencies.clear();
        var_hooks.tally_queue_object_insert = [](WORD v, BYTE, DWORD too, WORD type, const char *,
                                                 int) {
            qem_dependencies.push_back({v, too, type});
        };
        var_hooks.tally_queue_change_list_update = [](WORD, BYTE) {};
        unit_number = 0;
    }
    void TearDown() override { qem_tree_release(); }

    static void set(const char *name, const std::string &value) {
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value.c_str());
    }

    // Builds the tree as the panel task does.
    static ITEM_TREE_NODE *build(const std::string &text) {
        qem_tree_release();
        newnode_flags = NF_NEW;
        qem_root_node = newTreeNode();
        buildTreeLevel(qem_root_node, nullptr, text.c_str(), 0);
        newnode_flags = NF_NEW | NF_EDIT;
        return qem_root_node;
    }

    // "name(child,child(grandchild))" for the children of node.
    static std::string shape(const ITEM_TREE_NODE *node) {
        std::string s;
        for (const ITEM_TREE_NODE *c = node ? node->child : nullptr; c; c = c->sibling) {
            if (!s.empty())
                s += ",";
            s += c->name;
            if (c->child)
                s += "(" + shape(c) + ")";
        }
        return s;
    }
    static std::vector<std::string> names(const ITEM_TREE_NODE *node) {
        std::vector<std::string> v;
        for (const ITEM_TREE_NODE *c = node ? node->child : nullptr; c; c = c->sibling)
            v.push_back(c->name);
        return v;
    }
};

} // namespace zeb_test
