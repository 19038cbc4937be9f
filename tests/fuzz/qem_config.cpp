// The panel configuration text: the input (up to its first NUL) parsed into the option tree,
// with what follows the NUL as the value of the variable "$INC" that an item may include. Every
// node name fits, no port holds more than five panel addresses, and the pool is given back.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "panels/qem.h"
#include "var/named.h"

namespace {

void check(const ITEM_TREE_NODE *node, int depth) {
    for (; node; node = node->sibling) {
        if (strnlen(node->name, QEM_NAME_SIZE) >= QEM_NAME_SIZE)
            abort();
        if (node->option && node->option->panels > PANELS_PER_PORT)
            abort();
        if (depth > 64)
            abort();
        check(node->child, depth + 1);
    }
}

} // namespace

int fuzz_qem_config(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find('\0');
    std::string text = input.substr(0, split);
    std::string include = split == std::string::npos ? "" : input.substr(split + 1);
    include.resize(strnlen(include.c_str(), include.size()));
    if (text.size() > MAX_QEM_SPEC - 2)
        text.resize(MAX_QEM_SPEC - 2);
    zeb_fuzz::input_begin();
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "$INC", include.c_str());
    qem_tree_release();
    newnode_flags = NF_NEW;
    qem_root_node = newTreeNode();
    int used = buildTreeLevel(qem_root_node, nullptr, text.c_str(), 0);
    if (used < 0 || static_cast<size_t>(used) > text.size())
        abort();
    check(qem_root_node, 0);
    qem_tree_release();
    zeb_fuzz::input_end();
    return 0;
}
