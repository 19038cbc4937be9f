// The panels' destination and source trees: router outputs and inputs that pass a profile's
// expressions, as sorted lists whose items hold one index per router level, or as character
// search trees for typing a name on a panel. Also the routers the panels refer to, the
// system-monitor items and the next-name rule of new profiles.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "exec/report.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "panels/qemroute.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/routerio.h"
#include "util/parse.h"
#include "util/snprintf.h"

namespace {

constexpr int MAX_FRAGMENT_DIGITS = 30;

void copy_name(char *dst, const char *src) {
    size_t n = strnlen(src, QEM_ITEM_NAME);
    memcpy(dst, src, n);
    dst[n] = 0;
}

ITEM_TREE_NODE *new_item(const char *name, int number) {
    ITEM_TREE_NODE *n = newTreeNode();
    if (!n)
        return nullptr;
    copy_name(n->name, name);
    n->number = number;
    return n;
}

// A run of digits as a value that saturates instead of overflowing.
int digits_value(const char *text, size_t n) {
    long long v = 0;
    for (size_t i = 0; i < n; i++) {
        v = v * 10 + (text[i] - '0');
        if (v > 0x7FFFFFFF)
            return 0x7FFFFFFF;
    }
    return static_cast<int>(v);
}

// Compares a fragment with a search-tree node: <0 the fragment sorts before the node.
int compare_fragment(BOOL numeric, int value, char ch, ITEM_TREE_NODE *node) {
    if (numeric) {
        if (node->number >= 0)
            return value < node->number ? -1 : value > node->number ? 1 : 0;
        if (!node->name[0])
            node->number = 0;
        return -1;
    }
    int a = toupper(static_cast<unsigned char>(ch));
    int b = toupper(static_cast<unsigned char>(node->name[0]));
    return a < b ? -1 : a > b ? 1 : 0;
}

ITEM_TREE_NODE *add_search_item(ITEM_TREE_NODE *first, const char *name, LMEMIDX index, BYTE level,
                                DWORD serial) {
    size_t digits = 0;
    while (digits < MAX_FRAGMENT_DIGITS && isdigit(static_cast<unsigned char>(name[digits])))
        digits++;
    BOOL numeric = digits > 0;
    size_t taken = numeric ? digits : 1;
    // A run longer than a fragment holds goes on in the next level, like any other rest.
    int value = numeric ? digits_value(name, digits) : -1;
    char fragment[MAX_FRAGMENT_DIGITS + 1];
    memcpy(fragment, name, taken);
    fragment[taken] = 0;

    ITEM_TREE_NODE *prev = nullptr, *node = first;
    int cmp = 1;
    while (node && (cmp = compare_fragment(numeric, value, name[0], node)) > 0) {
        prev = node;
        node = node->sibling;
    }
    if (!node || cmp < 0) {
        ITEM_TREE_NODE *fresh = new_item(fragment, value);
        if (!fresh)
            return first;
        fresh->sibling = node;
        if (prev)
            prev->sibling = fresh;
        else
            first = fresh;
        node = fresh;
    }
    const char *rest = name + taken;
    if (*rest)
        node->child = add_search_item(node->child, rest, index, level, serial);
    else
        // The name ends here: it is an item whether or not longer names pass through the node,
        // so the tree holds the same items whatever order the pool lists them in.
        addIndex(node, index, level, serial);
    return first;
}

void log_debug(const char *format, const char *text) {
    if (qem_debug())
        dbg_printf(format, text);
}

// The identity name of an input or output (the long, else the primary), with its level.
WORD io_long_name(BOOL output, MEMIDX index, char *buffer, WORD size) {
    buffer[0] = 0;
    MEMIDX router = output ? router_output_host(index) : router_input_host(index);
    if (router == NULL_MEMIDX)
        return 0;
    for (WORD type : {WORD(NT_SECONDARY), WORD(NT_PRIMARY)}) {
        WORD n = output ? get_router_output_name(router, buffer, size, type, index)
                        : get_router_input_name(router, buffer, size, type, index);
        if (n && buffer[0])
            return static_cast<WORD>(strnlen(buffer, size));
    }
    buffer[0] = 0;
    return 0;
}

MEMIDX input_by_name(MEMIDX router, const char *name) {
    MEMIDX i = get_router_input_index(router, name, NT_SECONDARY);
    return i != NULL_MEMIDX ? i : get_router_input_index(router, name, NT_PRIMARY);
}

// The next element in use of a router pool at or after *index.
BOOL next_in_pool(MEMHDL pool, WORD *index) {
    router_lock lock;
    return array_scan2(pool, index);
}

BOOL numeric_enabled(const OPTION *option, const ITEM_TREE_NODE *node) {
    const OPTION *o = option ? option : node->option;
    return o && (o->enable & OF_NUMERIC);
}

void start_search(ITEM_TREE_NODE *node) {
    if (node->child)
        freeTree(node->child);
    node->child = new_item("", -1);
}

BOOL match(const regex_t *re, const char *text) {
    return regexec(re, text, 0, nullptr, 0) == 0;
}

// Chooses the name an item is listed by; FALSE when neither name passes the expression.
BOOL choose_name(const regex_t *re, char *first, const char *second, BOOL search, BOOL numeric) {
    if (search && second[0] && numeric)
        copy_name(first, second);
    if (match(re, first))
        return TRUE;
    if (second[0] && match(re, second)) {
        copy_name(first, second);
        return TRUE;
    }
    return FALSE;
}

void append_named_child(ITEM_TREE_NODE *node, const char *expression) {
    ITEM_TREE_NODE *c = new_item(expression, -1);
    if (c)
        node->child = appendTree(node->child, c);
}

// The compiler copies what a "+" or a bounded repetition repeats, and nested repetitions
// multiply; repetitions stacked on one another (which POSIX leaves undefined) also make its
// closure pass take exponential time: a name such as "A" and 25 "+" took it gigabytes, one of
// 17 characters half a second. So an expression with a repetition straight after another is
// refused, and what the rest would build is counted in copies of single atoms (capped): one past
// REGEX_COPIES_MAX is refused as well, as one that does not compile.
constexpr unsigned long REGEX_COPIES_MAX = 10000;

unsigned long copies_cap(unsigned long n) {
    return n > REGEX_COPIES_MAX ? REGEX_COPIES_MAX + 1 : n;
}

// The end of the bracket expression opening at p (its "]"), or null when it has none.
const char *bracket_end(const char *p) {
    const char *q = p + 1;
    if (*q == '^')
        q++;
    if (*q == ']')
        q++;
    while (*q && *q != ']') {
        if (*q == '[' && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
            char close = q[1];
            for (q += 2; *q && !(q[0] == close && q[1] == ']'); q++) {
            }
            if (*q)
                q++;
        }
        if (*q)
            q++;
    }
    return *q ? q : nullptr;
}

// The copies a bounded repetition "{m}", "{m,}" or "{m,n}" at p makes and its end, or 0 when
// p opens no bound.
unsigned long bound_copies(const char *p, const char **end) {
    const char *q = p + 1;
    unsigned long m = 0, n = 0;
    bool digits = false, comma = false, upper = false;
    for (; *q >= '0' && *q <= '9'; q++, digits = true)
        m = copies_cap(m * 10 + static_cast<unsigned long>(*q - '0'));
    if (*q == ',') {
        comma = true;
        for (q++; *q >= '0' && *q <= '9'; q++, upper = true)
            n = copies_cap(n * 10 + static_cast<unsigned long>(*q - '0'));
    }
    if (!digits || *q != '}')
        return 0;
    *end = q;
    unsigned long copies = upper ? n : comma ? m + 1 : m;
    return copies ? copies : 1;
}

unsigned long regex_copies(const char *expression) {
    struct level {
        unsigned long total; // copies of the group so far
        unsigned long last;  // copies of its last item, which a repetition repeats
    } stack[32] = {};
    int depth = 0;
    bool repeated = false; // the last token was a repetition
    for (const char *p = expression; *p; p++) {
        level &l = stack[depth];
        unsigned long factor = 0;
        const char *end = p;
        bool repetition =
            *p == '*' || *p == '?' || *p == '+' || (*p == '{' && bound_copies(p, &end));
        if (repetition && repeated)
            return REGEX_COPIES_MAX + 1;
        repeated = repetition;
        end = p;
        switch (*p) {
        case '(':
            if (depth + 1 < static_cast<int>(sizeof stack / sizeof stack[0])) {
                stack[++depth] = {0, 0};
                continue;
            }
            break;
        case ')':
            if (depth > 0) {
                unsigned long inner = stack[depth].total ? stack[depth].total : 1;
                depth--;
                stack[depth].total = copies_cap(stack[depth].total + inner);
                stack[depth].last = inner;
                continue;
            }
            break;
        case '|':
            l.last = 0;
            continue;
        case '*':
        case '?':
            continue;
        case '+':
            factor = 2;
            break;
        case '{':
            factor = bound_copies(p, &end);
            break;
        case '[':
            if (const char *close = bracket_end(p))
                p = close;
            break;
        case '\\':
            if (p[1])
                p++;
            break;
        default:
            break;
        }
        if (factor) {
            l.total = copies_cap(l.total - l.last + copies_cap(l.last * factor));
            l.last = copies_cap(l.last * factor);
            p = end;
            continue;
        }
        l.total = copies_cap(l.total + 1);
        l.last = 1;
    }
    unsigned long total = 0;
    for (int d = depth; d >= 0; d--)
        total = copies_cap(total + stack[d].total);
    return total;
}

} // namespace

namespace {

BOOL regex_compile(regex_t *re, const char *expression, const char *what) {
    if (regex_copies(expression) <= REGEX_COPIES_MAX &&
        regcomp(re, expression, REG_EXTENDED | REG_NOSUB) == 0)
        return TRUE;
    char text[120];
    MySnprintf(text, sizeof text, "QEM: could not compile regex for %s: %.40s", what, expression);
    report_error(ERR_WARNING, text);
    return FALSE;
}

// The expressions of one configuration text's build. Its items bring the same few expressions
// back again and again (a destination's in every profile that repeats it, the levels' ".*" for
// every destination), so each distinct one is compiled once, and one that does not compile is
// reported once. Only the building thread uses them; a port task compiles its own.
struct build_regex {
    regex_t re;
    BOOL ok;
};
using build_regexes = std::unordered_map<std::string, build_regex>;
// More distinct expressions than this in one build are compiled for each use.
constexpr size_t BUILD_REGEXES_MAX = 512;
thread_local build_regexes *regexes_of_build = nullptr;

} // namespace

void qem_regex_build_begin() {
    if (!regexes_of_build)
        regexes_of_build = new build_regexes;
}

void qem_regex_build_end() {
    if (!regexes_of_build)
        return;
    for (auto &entry : *regexes_of_build)
        if (entry.second.ok)
            regfree(&entry.second.re);
    delete regexes_of_build;
    regexes_of_build = nullptr;
}

QEM_REGEX::~QEM_REGEX() {
    if (owned)
        regfree(&own);
}

BOOL qem_regex_compile(QEM_REGEX *out, const char *expression, const char *what) {
    build_regexes *build = regexes_of_build;
    if (build) {
        auto found = build->find(expression);
        if (found == build->end() && build->size() < BUILD_REGEXES_MAX) {
            build_regex &entry = (*build)[expression];
            entry.ok = regex_compile(&entry.re, expression, what);
            found = build->find(expression);
        }
        if (found != build->end()) {
            out->re = found->second.ok ? &found->second.re : nullptr;
            return found->second.ok;
        }
    }
    out->owned = regex_compile(&out->own, expression, what);
    out->re = out->owned ? &out->own : nullptr;
    return out->owned;
}

BOOL routerFilter(const char *expression, MEMIDX router) {
    if (!expression || !expression[0])
        return !router_is_virtual(router);
    QEM_REGEX re;
    if (!qem_regex_compile(&re, expression, "routers"))
        return FALSE;
    char name[QEM_ITEM_NAME + 1];
    name[0] = 0;
    get_router_name(name, sizeof name, router);
    return match(re.re, name);
}

BOOL levelFilter(const char *expression, const char *level) {
    if (!expression || !expression[0])
        return !level || !level[0];
    QEM_REGEX re;
    if (!qem_regex_compile(&re, expression, "levels"))
        return FALSE;
    return match(re.re, level ? level : "");
}

void addIndex(ITEM_TREE_NODE *node, LMEMIDX index, BYTE level, DWORD serial) {
    if (!node || node->index_total >= NODE_INDEXES)
        return;
    for (int i = 0; i < node->index_total; i++)
        if (node->index[i] == index)
            return;
    node->index[node->index_total] = index;
    node->level[node->index_total] = level;
    node->serial[node->index_total] = serial;
    node->index_total++;
}

ITEM_TREE_NODE *addTreeItem(ITEM_TREE_NODE *first, const char *name, LMEMIDX index, BYTE level,
                            BOOL search, DWORD serial) {
    if (!name || !name[0])
        return first;
    if (search)
        return add_search_item(first, name, index, level, serial);
    char cut[QEM_ITEM_NAME + 1];
    copy_name(cut, name);
    ITEM_TREE_NODE *prev = nullptr, *node = first;
    while (node) {
        int cmp = strcasecmp(cut, node->name);
        if (cmp == 0) {
            addIndex(node, index, level, serial);
            return first;
        }
        if (cmp < 0)
            break;
        prev = node;
        node = node->sibling;
    }
    ITEM_TREE_NODE *fresh = new_item(cut, -1);
    if (!fresh)
        return first;
    addIndex(fresh, index, level, serial);
    fresh->sibling = node;
    if (prev)
        prev->sibling = fresh;
    else
        first = fresh;
    return first;
}

void collapseTree(ITEM_TREE_NODE *first) {
    BOOL all_numeric = TRUE;
    for (ITEM_TREE_NODE *n = first; n; n = n->sibling)
        if (n->number < 0)
            all_numeric = FALSE;
    for (ITEM_TREE_NODE *n = first; n; n = n->sibling) {
        while (!all_numeric && n->child && !n->child->sibling && n->index_total == 0) {
            ITEM_TREE_NODE *c = n->child;
            size_t have = strlen(n->name);
            size_t add = strnlen(c->name, QEM_ITEM_NAME);
            if (have + add > QEM_ITEM_NAME)
                add = QEM_ITEM_NAME - have;
            memcpy(n->name + have, c->name, add);
            n->name[have + add] = 0;
            n->child = c->child;
            copyIndexes(n, c);
            n->number = c->number;
            c->child = nullptr;
            c->sibling = nullptr;
            freeTree(c);
        }
        if (n->child)
            collapseTree(n->child);
    }
}

void add_router_ref(MEMIDX router) {
    if (router == NULL_MEMIDX)
        return;
    for (MEMIDX &slot : qem_resource_device) {
        if (slot == router)
            return;
        if (slot == NULL_MEMIDX) {
            slot = router;
            return;
        }
    }
}

void buildTreeDestinations(ITEM_TREE_NODE *node, const OPTION *option, const char *expression,
                           BOOL search) {
    if (!node)
        return;
    if (!expression)
        expression = "";
    int operation = node->option ? node->option->operation : int(OO_DEFAULT);
    if (node->option && operation >= OO_CD && operation <= OO_DC) {
        append_named_child(node, expression);
        return;
    }
    QEM_REGEX re;
    if (!qem_regex_compile(&re, expression, "destinations")) {
        log_debug("\nCould not compile regex for destinations, %s", expression);
        return;
    }
    if (!node->option || operation < OO_CD) {
        if (search)
            start_search(node);
        const OPTION *o = option ? option : node->option;
        const char *routers = o ? o->routers : "";
        const char *levels = o && o->levels[0] ? o->levels : ".*";
        BOOL numeric = numeric_enabled(option, node);
        QEM_REGEX router_re, level_re;
        BOOL have_router = routers[0] != 0;
        // Both filters are compiled once for the whole pool: one that does not compile lists
        // nothing (and is reported once, not once per output).
        if (have_router && !qem_regex_compile(&router_re, routers, "routers"))
            return;
        if (!qem_regex_compile(&level_re, levels, "levels"))
            return;
        WORD index = 0;
        for (; next_in_pool(atp_router_output, &index); index++) {
            MEMIDX router = router_output_host(index);
            if (router == NULL_MEMIDX)
                continue;
            BOOL virt = router_is_virtual(router);
            if (have_router) {
                char rname[QEM_ITEM_NAME + 1] = "";
                get_router_name(rname, sizeof rname, router);
                if (!match(router_re.re, rname))
                    continue;
            } else if (virt) {
                continue;
            }
            char whole[IO_NAME_SIZE], base[IO_NAME_SIZE], level[IO_NAME_SIZE];
            io_long_name(TRUE, index, whole, sizeof whole);
            extract_levelname(base, sizeof base, level, sizeof level, whole);
            if (!match(level_re.re, level))
                continue;
            char first[QEM_NAME_SIZE], second[QEM_NAME_SIZE];
            qem_get_output_name(index, first, second, sizeof first);
            if (!choose_name(re.re, first, second, search, numeric))
                continue;
            node->child =
                addTreeItem(node->child, first, index, 0, search, router_output_serial(index));
            if (!virt) {
                add_router_ref(router);
                router_control_setup_indexed(router, index);
            }
            if (index == 0xFFFF)
                break;
        }
    }
    // System-monitor trees take their items from the front panel's unit status list, which
    // offers them through add_node; other operations list nothing.
    if (node->option && operation == OO_SYS) {
        struct status_list {
            ITEM_TREE_NODE *node;
            const regex_t *re;
        } list{node, re.re};
        qem_uip_device_scan(
            &list, expression,
            [](void *to, const char *filter, const char *name, int item, int level) {
                auto *l = static_cast<status_list *>(to);
                return add_node(&l->node->child, filter ? l->re : nullptr, name,
                                static_cast<LMEMIDX>(item), level) != nullptr
                           ? 1
                           : 0;
            });
    }
    if (search)
        collapseTree(node->child);
}

void buildTreeSources(ITEM_TREE_NODE *node, ITEM_TREE_NODE *dst, WORD level_mask,
                      const OPTION *option, const char *expression, BOOL search) {
    if (!node)
        return;
    if (!expression)
        expression = "";
    if (node->option && node->option->operation >= OO_CD) {
        append_named_child(node, expression);
        return;
    }
    const ITEM_TREE_NODE *d = dst && dst->index_total ? dst : node;
    int levels = d->index_total;
    MEMIDX routers[NODE_INDEXES];
    char level_names[NODE_INDEXES][IO_NAME_SIZE];
    for (int i = 0; i < levels; i++) {
        routers[i] = NULL_MEMIDX;
        level_names[i][0] = 0;
        LMEMIDX out = qem_listed_output(d, i);
        if (out == QEM_NO_INDEX)
            continue;
        routers[i] = router_output_host(static_cast<MEMIDX>(out));
        char whole[IO_NAME_SIZE], base[IO_NAME_SIZE];
        io_long_name(TRUE, static_cast<MEMIDX>(out), whole, sizeof whole);
        extract_levelname(base, sizeof base, level_names[i], IO_NAME_SIZE, whole);
    }
    QEM_REGEX re;
    if (!qem_regex_compile(&re, expression, "sources")) {
        log_debug("\nCould not compile regex for sources, %s", expression);
        return;
    }
    if (search)
        start_search(node);
    BOOL numeric = numeric_enabled(option, node);
    WORD index = 0;
    for (; next_in_pool(atp_router_input, &index); index++) {
        char first[QEM_NAME_SIZE], second[QEM_NAME_SIZE];
        qem_get_input_name(index, first, second, sizeof first);
        if (!choose_name(re.re, first, second, search, numeric))
            continue;
        char whole[IO_NAME_SIZE], base[IO_NAME_SIZE];
        io_long_name(FALSE, index, whole, sizeof whole);
        extract_levelname(base, sizeof base, nullptr, 0, whole);
        MEMIDX found[NODE_INDEXES];
        BOOL keep = FALSE;
        for (int i = 0; i < levels; i++) {
            found[i] = NULL_MEMIDX;
            if (routers[i] == NULL_MEMIDX)
                continue;
            if (level_names[i][0]) {
                char name[IO_NAME_SIZE];
                if (MySnprintf(name, sizeof name, "%s[%s]", base, level_names[i]) >=
                    static_cast<int>(sizeof name))
                    continue; // a cut name would be another input's
                found[i] = input_by_name(routers[i], name);
            } else {
                found[i] = input_by_name(routers[i], base);
            }
            if (found[i] == index && (level_mask == 0 || (level_mask & (1u << i))))
                keep = TRUE;
        }
        if (keep) {
            for (int i = 0; i < levels; i++) {
                if (found[i] == NULL_MEMIDX)
                    continue;
                add_router_ref(routers[i]);
                node->child = addTreeItem(node->child, first, found[i], static_cast<BYTE>(i),
                                          search, router_input_serial(found[i]));
            }
        }
        if (index == 0xFFFF)
            break;
    }
    if (search)
        collapseTree(node->child);
}

ITEM_TREE_NODE *add_node(ITEM_TREE_NODE **head, const regex_t *re, const char *name, LMEMIDX index,
                         int group) {
    if (!head || !name || !name[0] || (re && !match(re, name)))
        return nullptr;
    for (ITEM_TREE_NODE *n = *head; n; n = n->sibling)
        if (n->index_total && n->index[0] == index)
            return nullptr;
    ITEM_TREE_NODE *fresh = new_item(name, group);
    if (!fresh)
        return nullptr;
    addIndex(fresh, index, 0);
    *head = appendTree(*head, fresh);
    return fresh;
}

void nextName(char *name, size_t size) {
    if (!name || size == 0)
        return;
    size_t len = strnlen(name, size - 1);
    size_t end = len;
    while (end > 0 && !isdigit(static_cast<unsigned char>(name[end - 1])))
        end--;
    if (end == 0)
        return;
    size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(name[start - 1])))
        start--;
    // The value plus one, written without leading zeros, decimal digit by digit so that a
    // run of any length never overflows.
    size_t lead = start;
    while (lead + 1 < end && name[lead] == '0')
        lead++;
    char digits[64];
    size_t nd = end - lead;
    if (nd + 1 >= sizeof digits)
        return;
    memcpy(digits + 1, name + lead, nd);
    digits[0] = '0';
    size_t i = nd;
    for (;; i--) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            digits[i]++;
            break;
        }
    }
    const char *value = digits[0] == '0' ? digits + 1 : digits;
    size_t nv = digits[0] == '0' ? nd : nd + 1;
    size_t tail = len - end;
    if (start + nv + tail + 1 > size)
        return;
    memmove(name + start + nv, name + end, tail);
    memcpy(name + start, value, nv);
    name[start + nv + tail] = 0;
}
