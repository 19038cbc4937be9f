// Panel router lists: the first three lines are the destinations, routers and levels
// expressions of a profile, the rest "router::output" names made on routers of their own (a
// router named with a leading "R" is served by a driver, the others are the unit's own). The
// destination lists and search trees are built from them, the source list of the first
// destination, and the next-name rule runs on every name.
#include <cstring>
#include <string>
#include <vector>

#include "comm/devmodel.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/made_routers.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "panels/qemroute.h"
#include "router/routerio.h"

namespace {

void copy_field(char *field, const std::string &text) {
    size_t n = text.size() < QEM_OPTION_TEXT - 1 ? text.size() : QEM_OPTION_TEXT - 1;
    memcpy(field, text.data(), n);
    field[n] = 0;
}

} // namespace

int fuzz_qem_lists(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size() && lines.size() < 43) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        line.resize(strnlen(line.c_str(), line.size()));
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    while (lines.size() < 3)
        lines.push_back("");
    static zeb_fuzz::made_routers made;
    static bool noted = false;
    if (!noted) {
        made.note_standing();
        noted = true;
    }
    zeb_fuzz::input_begin();
    for (size_t i = 3; i < lines.size(); i++) {
        size_t split = lines[i].find("::");
        if (split == std::string::npos || split == 0)
            continue;
        std::string router_name = lines[i].substr(0, split);
        MEMIDX r = NULL_MEMIDX;
        if (get_router_index(router_name.c_str(), &r) == RETVAL_FAIL || r == NULL_MEMIDX)
            continue;
        if (router_name[0] == 'R') {
            router_lock lock;
            if (ROUTER *rec = router_record(r))
                rec->model = RM_ENCOREA;
        }
        std::string name = lines[i].substr(split + 2);
        find_router_output(r, name.c_str(), TRUE, FALSE);
        find_router_input(r, name.c_str(), TRUE, FALSE);
        char next[QEM_NAME_SIZE];
        copy_field(next, name.substr(0, QEM_NAME_SIZE - 1));
        nextName(next, sizeof next);
    }
    OPTION option{};
    copy_field(option.routers, lines[1]);
    copy_field(option.levels, lines[2]);
    for (BOOL search : {FALSE, TRUE}) {
        ITEM_TREE_NODE *root = newTreeNode();
        if (!root)
            break;
        buildTreeDestinations(root, &option, lines[0].c_str(), search);
        ITEM_TREE_NODE *first = root->child;
        while (first && !first->index_total)
            first = first->sibling;
        if (first) {
            ITEM_TREE_NODE *sources = newTreeNode();
            if (sources) {
                buildTreeSources(sources, first, 0, &option, lines[0].c_str(), search);
                freeTree(sources);
            }
        }
        freeTree(root);
    }
    for (MEMIDX &r : qem_resource_device)
        r = NULL_MEMIDX;
    made.remove_made();
    zeb_fuzz::input_end();
    return 0;
}
