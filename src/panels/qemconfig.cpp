// The panel configuration text and the option tree built from it: joining the "$QEM" variables,
// the list parser buildTreeLevel with its keyword and plain items, ranges and variable includes,
// the node free list and the option pool, option inheritance and the small tree walks.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "panels/qem.h"
#include "router/router.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/varhooks.h"

ITEM_TREE_NODE *qem_root_node = nullptr;
BYTE newnode_flags = NF_NEW;
DWORD qem_debug_mem_used = 0;
DWORD qem_debug_mem_total = 0;
int qem_option_count = 0;

namespace {

ITEM_TREE_NODE *root_unused = nullptr;
OPTION qem_option_list[OPTION_LIST_MAX];
int option_list_next = 0;
// Guards the free list, the pool and the memory counters: shared by every port task.
std::recursive_mutex tree_mutex;

constexpr int ITEM_MAX = 120;
constexpr int KEY_MAX = 61;
// Variables that include variables: a loop of includes stops here instead of recursing on.
constexpr int INCLUDE_DEPTH_MAX = 8;

// One configuration text's build (buildTreeLevel from outside): its items left, the variable
// being included, which the warnings name, and the node last appended to a list, so that a long
// list (a range, an include of many items) grows at its end instead of being walked to it for
// every item.
struct text_build {
    int items_left;
    int include_depth;
    const char *variable;
    bool stopped;
    bool too_deep_reported;
    ITEM_TREE_NODE *list_of;
    ITEM_TREE_NODE *list_last;
};
text_build build{};

const OPTION zero_option{};

bool option_is_zero(const OPTION &o) {
    return memcmp(&o, &zero_option, sizeof o) == 0;
}

// Reads the leading decimal digits like atoi (sign allowed, 0 when none).
long read_decimal(const char *s) {
    while (*s == ' ')
        s++;
    return strtol(s, nullptr, 10);
}

// "%d:%d": both numbers must be there.
bool read_pair(const char *s, long *a, long *b) {
    char *end = nullptr;
    long x = strtol(s, &end, 10);
    if (end == s || *end != ':')
        return false;
    const char *t = end + 1;
    long y = strtol(t, &end, 10);
    if (end == t)
        return false;
    *a = x;
    *b = y;
    return true;
}

bool read_ip(const char *s, DWORD *ip) {
    unsigned a, b, c, d;
    char tail;
    if (sscanf(s, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return false;
    *ip = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

// An option text: refused with a warning when it does not fit whole.
void set_option_text(char *field, const char *value, const char *key) {
    if (strlen(value) >= QEM_OPTION_TEXT) {
        char text[120];
        snprintf(text, sizeof text, "QEM: option %s too long, ignored", key);
        report_error(ERR_WARNING, text);
        return;
    }
    snprintf(field, QEM_OPTION_TEXT, "%s", value);
}

const char *const enable_words[14] = {
    "edit",        "multisource",       "multisourcechange", "invert",      "invertchange",
    "takeconfirm", "takeconfirmchange", "backlight",         "paneldetail", "panelsetup",
    "numeric",     "numericchange",     "setcolor",          "backhide"};

struct operation_word {
    const char *word;
    BYTE operation;
};
const operation_word operation_words[] = {
    {"debug", OO_DEFAULT}, {"system", OO_SYS},   {"tallyexplorer", OO_TE},
    {"r", OO_RC},          {"router", OO_RC},    {"routercontrol", OO_RC},
    {"cd", OO_CD},         {"delegate", OO_CD},  {"cameradelegation", OO_CD},
    {"v", OO_VAR},         {"variable", OO_VAR}, {"variablecontrol", OO_VAR},
    {"dc", OO_DC},         {"device", OO_DC},    {"devicecontrol", OO_DC}};

void apply_enable_word(OPTION *o, int bit, const char *value) {
    WORD mask = static_cast<WORD>(1u << bit);
    if (!value[0]) {
        o->enable_mask &= static_cast<WORD>(~mask);
        o->enable &= static_cast<WORD>(~mask);
        return;
    }
    static const char *const on[] = {"1", "true", "yes", "y", "on"};
    static const char *const off[] = {"0", "false", "no", "n", "off"};
    for (const char *w : on)
        if (!strcasecmp(value, w)) {
            o->enable_mask |= mask;
            o->enable |= mask;
            return;
        }
    for (const char *w : off)
        if (!strcasecmp(value, w)) {
            o->enable_mask |= mask;
            o->enable &= static_cast<WORD>(~mask);
            return;
        }
}

int unit_interface_no() {
    return var_hooks.my_interface_no ? var_hooks.my_interface_no() : 56;
}

// One keyword item on the working option (and, for "ip", the list node's own option).
void apply_keyword(ITEM_TREE_NODE *node, OPTION *work, const char *key, const char *value,
                   int depth) {
    if (!node)
        return;
    if (!node->option && depth < 4) {
        node->option = newOption();
    }
    if (!node->option)
        return;
    auto is = [&](const char *k) { return strcasecmp(key, k) == 0; };
    long a = 0, b = 0;
    if (is("version")) {
        work->version = static_cast<WORD>(read_decimal(value));
    } else if (is("zeb")) {
        if (depth <= 1)
            work->zeb = static_cast<BYTE>(read_decimal(value));
    } else if (is("ip")) {
        DWORD ip = 0;
        if (depth != 1 || !read_ip(value, &ip))
            return;
        OPTION *own = node->option;
        if (own->panels >= PANELS_PER_PORT)
            return;
        for (int i = 0; i < own->panels; i++)
            if (own->ip[i] == ip)
                return;
        if (work->zeb != 0 && work->zeb != unit_interface_no() + 1)
            return;
        own->ip[own->panels++] = ip;
    } else if (is("port")) {
        if (depth <= 1)
            work->port = static_cast<WORD>(read_decimal(value) + 1);
    } else if (is("operation")) {
        if (depth > 2)
            return;
        for (const auto &w : operation_words)
            if (!strcasecmp(value, w.word)) {
                work->operation = w.operation;
                break;
            }
    } else if (is("section")) {
        work->section = static_cast<BYTE>(read_decimal(value));
    } else if (is("announce")) {
        work->announce = static_cast<BYTE>(read_decimal(value));
    } else if (is("dim")) {
        if (depth <= 1)
            work->dim_period = static_cast<WORD>(read_decimal(value));
    } else if (is("off")) {
        if (depth <= 1)
            work->off_period = static_cast<WORD>(read_decimal(value));
    } else if (is("normlevel")) {
        if (depth <= 1)
            work->norm_level = static_cast<BYTE>(read_decimal(value));
    } else if (is("dimlevel")) {
        if (depth <= 1)
            work->dim_level = static_cast<BYTE>(read_decimal(value));
    } else if (is("ballistic")) {
        if (depth <= 1)
            work->ballistic = static_cast<BYTE>(read_decimal(value));
    } else if (is("fade")) {
        if (depth <= 1 && read_pair(value, &a, &b)) {
            work->fade_medium = static_cast<WORD>(a);
            work->fade_slow = static_cast<WORD>(b);
        }
    } else if (is("flash")) {
        if (depth <= 1 && read_pair(value, &a, &b)) {
            work->text_flash_on = static_cast<WORD>(a);
            work->text_flash_period = static_cast<WORD>(b);
        }
    } else if (is("reserve")) {
        if (read_pair(value, &a, &b)) {
            work->reserve_first = static_cast<BYTE>(a);
            work->reserve_total = static_cast<BYTE>(b);
        }
    } else if (is("access")) {
        if (strlen(value) >= QEM_OPTION_TEXT) {
            set_option_text(work->access, value, key);
            return;
        }
        set_option_text(work->access, value, key);
        if (value[0]) {
            work->enable_mask |= OF_LOGIN;
            work->enable |= OF_LOGIN;
        } else {
            work->enable_mask &= static_cast<WORD>(~OF_LOGIN);
            work->enable &= static_cast<WORD>(~OF_LOGIN);
        }
    } else if (is("routers")) {
        set_option_text(work->routers, value, key);
    } else if (is("levels")) {
        set_option_text(work->levels, value, key);
    } else if (is("destinations")) {
        set_option_text(work->destinations, value, key);
    } else if (is("sources")) {
        set_option_text(work->sources, value, key);
    } else if (is("color")) {
        decodeColor(work, value);
    } else if (is("position")) {
        if (depth >= 1)
            work->position = static_cast<WORD>(read_decimal(value));
    } else if (is("font")) {
        work->font = static_cast<BYTE>(read_decimal(value));
    } else if (is("register")) {
        static const struct {
            const char *a, *b;
            BYTE n;
        } regs[] = {{"FACTORY", "F", 1}, {"CURRENT", "C", 2}, {"SET1", "S1", 3}, {"SET2", "S2", 4}};
        for (const auto &r : regs)
            if (!strcasecmp(value, r.a) || !strcasecmp(value, r.b)) {
                work->cregister = r.n;
                return;
            }
        work->cregister = static_cast<BYTE>(read_decimal(value));
    } else if (is("registercolor")) {
        if (qem_hooks.register_color)
            qem_hooks.register_color(value);
    } else {
        for (int i = 0; i < 14; i++)
            if (is(enable_words[i])) {
                apply_enable_word(work, i, value);
                return;
            }
    }
}

// Appends a named child to node; a name that does not fit whole is refused.
ITEM_TREE_NODE *create_named(ITEM_TREE_NODE *node, const char *name) {
    if (strlen(name) >= QEM_NAME_SIZE) {
        char text[160];
        snprintf(text, sizeof text, "QEM: item name too long, ignored: %.60s", name);
        report_error(ERR_WARNING, text);
        return nullptr;
    }
    ITEM_TREE_NODE *n = newTreeNode();
    if (!n)
        return nullptr;
    snprintf(n->name, sizeof n->name, "%s", name);
    if (build.list_of == node && build.list_last && !build.list_last->sibling) {
        n->sibling = nullptr;
        build.list_last->sibling = n;
    } else {
        node->child = appendTree(node->child, n);
    }
    build.list_of = node;
    build.list_last = n;
    return n;
}

void create_item(ITEM_TREE_NODE *node, const OPTION *work, const char *item, int depth) {
    if (depth <= 1) {
        create_named(node, item);
    } else if (depth == 2) {
        if (qem_hooks.build_destinations)
            qem_hooks.build_destinations(node, work, item, nullptr);
        else
            create_named(node, item);
    } else {
        if (qem_hooks.build_sources)
            qem_hooks.build_sources(node, nullptr, 0, work, item, nullptr);
        else
            create_named(node, item);
    }
}

// The next item of a range: the last run of digits (at most 7) counted up by one, keeping its
// width when the run began with "0". FALSE when prev holds no usable run.
bool range_next(const char *prev, char *out, size_t size) {
    int len = static_cast<int>(strlen(prev));
    int end = len;
    while (end > 0 && !isdigit(static_cast<unsigned char>(prev[end - 1])))
        end--;
    if (end == 0)
        return false;
    int start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(prev[start - 1])))
        start--;
    int digits = end - start;
    if (digits > 7)
        return false;
    char run[8];
    memcpy(run, prev + start, digits);
    run[digits] = 0;
    long value = strtol(run, nullptr, 10) + 1;
    char number[32];
    snprintf(number, sizeof number, "%ld", value % 100000000);
    if (prev[start] == '0') {
        // Keep the run's width with leading zeros.
        int have = static_cast<int>(strlen(number));
        if (have < digits) {
            memmove(number + (digits - have), number, static_cast<size_t>(have) + 1);
            memset(number, '0', static_cast<size_t>(digits - have));
        }
    }
    int n = snprintf(out, size, "%.*s%s%s", start, prev, number, prev + end);
    return n > 0 && static_cast<size_t>(n) < size;
}

// Reads one item from p: the raw text (escapes of "(", ")" and "," resolved; those of "=" and
// "\" kept for the keyword split) and the number of characters passed over.
int read_item(const char *p, char *item, size_t size) {
    const char *s = p;
    size_t n = 0;
    while (*s && *s != ',' && *s != '(' && *s != ')') {
        char c = *s;
        if (c == '\\' && (s[1] == '(' || s[1] == ')' || s[1] == ',')) {
            c = s[1];
            s += 2;
        } else if (c == '\\' && (s[1] == '=' || s[1] == '\\')) {
            // Kept with its backslash for the key and value split below.
            if (n + 2 < size && n + 2 <= ITEM_MAX) {
                item[n++] = '\\';
                item[n++] = s[1];
            }
            s += 2;
            continue;
        } else {
            s++;
        }
        if (n + 1 < size && n < ITEM_MAX)
            item[n++] = c;
    }
    while (n > 0 && item[n - 1] == ' ')
        n--;
    item[n] = 0;
    return static_cast<int>(s - p);
}

// Position of the first "=" not escaped by a backslash, or -1.
int find_equals(const char *item) {
    for (int i = 0; item[i]; i++) {
        if (item[i] == '\\' && item[i + 1]) {
            i++;
            continue;
        }
        if (item[i] == '=')
            return i;
    }
    return -1;
}

// Copies n characters of src, dropping the backslash of "\=" and "\\".
void unescape(char *dst, size_t size, const char *src, size_t n) {
    size_t o = 0;
    for (size_t i = 0; i < n && src[i]; i++) {
        char c = src[i];
        if (c == '\\' && i + 1 < n && (src[i + 1] == '=' || src[i + 1] == '\\'))
            c = src[++i];
        if (o + 1 < size)
            dst[o++] = c;
    }
    dst[o] = 0;
}

void tree_memory_add(long bytes) {
    qem_debug_mem_used = static_cast<DWORD>(static_cast<long>(qem_debug_mem_used) + bytes);
}

} // namespace

const char *qem_enable_word(int bit) {
    return bit >= 0 && bit < 14 ? enable_words[bit] : "";
}

// ---- Configuration text ---------------------------------------------------------------------

int qem_spec_assemble(char *text, size_t size) {
    size_t used = 0;
    if (size)
        text[0] = 0;
    int found = 0;
    for (int n = 1; n <= QEM_SPEC_VARIABLES; n++) {
        char name[24];
        snprintf(name, sizeof name, "$QEM:%d", n);
        MEMIDX index = NULL_MEMIDX;
        if (find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &index) != RETVAL_FOUND) {
            snprintf(name, sizeof name, "$QEM_%d", n);
            if (find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &index) != RETVAL_FOUND)
                continue;
        }
        char value[QEM_SPEC_VALUE_MAX + 2];
        get_variable3(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, QEM_SPEC_VALUE_MAX + 1,
                      MAX_QEM_PORT, TOOBJ_QEM);
        size_t len = strlen(value);
        if (!len)
            continue;
        found++;
        if (len >= MAX_QEM_SPEC - 1 - used || used + len + 1 > size) {
            if (qem_debug())
                dbg_printf("\nQEM: spec too long at %s", name);
            break;
        }
        memcpy(text + used, value, len + 1);
        used += len;
    }
    return found;
}

namespace {

// Takes one item of the text's budget; false once it is spent, with one warning for the build.
bool item_take() {
    if (build.stopped)
        return false;
    if (build.items_left > 0) {
        build.items_left--;
        return true;
    }
    build.stopped = true;
    char msg[200];
    if (build.variable)
        snprintf(msg, sizeof msg,
                 "QEM: variable %.60s builds more than %d items, configuration stopped",
                 build.variable, QEM_BUILD_ITEMS_MAX);
    else
        snprintf(msg, sizeof msg, "QEM: configuration builds more than %d items, stopped",
                 QEM_BUILD_ITEMS_MAX);
    report_error(ERR_WARNING, msg);
    return false;
}

int build_level(ITEM_TREE_NODE *node, const OPTION *option, const char *text, int depth) {
    OPTION work = option ? *option : (node && node->option ? *node->option : zero_option);
    const char *p = text;
    char prev[ITEM_MAX + 16] = "";
    bool have_prev = false;
    bool range = false;
    for (;;) {
        while (*p == ' ')
            p++;
        if (!*p || *p == ')' || !item_take())
            break;
        char item[ITEM_MAX + 8];
        p += read_item(p, item, sizeof item);
        int eq = find_equals(item);
        if (eq >= 0) {
            char key[KEY_MAX + 1];
            char value[ITEM_MAX + 1];
            unescape(key, sizeof key, item, static_cast<size_t>(eq));
            size_t kl = strlen(key);
            while (kl > 0 && key[kl - 1] == ' ')
                key[--kl] = 0;
            const char *v = item + eq + 1;
            while (*v == ' ')
                v++;
            unescape(value, sizeof value, v, strlen(v));
            if (kl)
                apply_keyword(node, &work, key, value, depth);
        } else if (item[0] && node) {
            char var_name[ITEM_MAX + 16];
            snprintf(var_name, sizeof var_name, "$%s", item);
            MEMIDX index = NULL_MEMIDX;
            if (find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, var_name, &index) ==
                RETVAL_FOUND) {
                char value[QEM_SPEC_VALUE_MAX + 2];
                get_variable3(NULL_HASH_HDL, VARTYPE_PUBLIC, var_name, value,
                              QEM_SPEC_VALUE_MAX + 1, MAX_QEM_PORT, TOOBJ_QEM);
                if (value[0]) {
                    if (build.include_depth >= INCLUDE_DEPTH_MAX) {
                        // One loop of includes meets the limit at every turn: it is told once.
                        if (!build.too_deep_reported) {
                            build.too_deep_reported = true;
                            char msg[200];
                            snprintf(msg, sizeof msg, "QEM: variable %.60s included too deeply",
                                     var_name);
                            report_error(ERR_WARNING, msg);
                        }
                    } else {
                        const char *outer = build.variable;
                        build.variable = var_name;
                        build.include_depth++;
                        build_level(node, &work, value, depth);
                        build.include_depth--;
                        build.variable = outer;
                    }
                }
            } else if (!strcmp(item, "#")) {
                range = true;
            } else {
                if (range && have_prev) {
                    char current[ITEM_MAX + 16];
                    snprintf(current, sizeof current, "%s", prev);
                    char next[ITEM_MAX + 16];
                    bool generated = false;
                    for (int i = 0; i < 100 && range_next(current, next, sizeof next); i++) {
                        if (i > 0 && !item_take())
                            break;
                        generated = true;
                        create_item(node, &work, next, depth);
                        if (!strcmp(next, item))
                            break;
                        snprintf(current, sizeof current, "%s", next);
                    }
                    if (!generated)
                        create_item(node, &work, item, depth);
                } else {
                    create_item(node, &work, item, depth);
                }
                range = false;
                snprintf(prev, sizeof prev, "%s", item);
                have_prev = true;
            }
        }
        if (*p == '(') {
            p++;
            int consumed = -1;
            OPTION *group_option = nullptr;
            for (ITEM_TREE_NODE *c = node ? node->child : nullptr; c; c = c->sibling) {
                if (!(c->flags & NF_NEW))
                    continue;
                c->flags &= static_cast<BYTE>(~NF_NEW);
                if (!c->option && !option_is_zero(work)) {
                    if (!group_option) {
                        group_option = newOption();
                        if (group_option)
                            *group_option = work;
                    }
                    c->option = group_option;
                    if (work.position) {
                        // Only the first node of the group takes the position; the others
                        // share a copy without it.
                        work.position = 0;
                        group_option = nullptr;
                    }
                }
                int n = build_level(c, nullptr, p, depth + 1);
                if (consumed < 0 || n > consumed)
                    consumed = n;
                if (build.stopped)
                    break;
            }
            if (consumed < 0)
                consumed = build_level(nullptr, nullptr, p, depth + 1);
            p += consumed;
            if (*p == ')')
                p++;
        }
        while (*p == ' ')
            p++;
        if (*p == ',')
            p++;
    }
    return static_cast<int>(p - text);
}

} // namespace

int buildTreeLevel(ITEM_TREE_NODE *node, const OPTION *option, const char *text, int depth) {
    build = text_build{};
    build.items_left = QEM_BUILD_ITEMS_MAX;
    qem_regex_build_begin();
    int consumed = build_level(node, option, text, depth);
    qem_regex_build_end();
    return consumed;
}

// ---- Nodes and options ----------------------------------------------------------------------

void qem_tree_lock() {
    tree_mutex.lock();
}
void qem_tree_unlock() {
    tree_mutex.unlock();
}

ITEM_TREE_NODE *newTreeNode() {
    std::lock_guard<std::recursive_mutex> guard(tree_mutex);
    ITEM_TREE_NODE *n = root_unused;
    if (n) {
        root_unused = n->sibling;
    } else {
        n = static_cast<ITEM_TREE_NODE *>(malloc(sizeof(ITEM_TREE_NODE)));
        if (!n) {
            report_error(ERR_WARNING, "QEM: no memory for a tree node");
            return nullptr;
        }
        qem_debug_mem_total += sizeof(ITEM_TREE_NODE);
    }
    tree_memory_add(sizeof(ITEM_TREE_NODE));
    memset(n, 0, sizeof *n);
    n->number = -1;
    n->index[0] = 0xFFFF;
    n->flags = newnode_flags;
    return n;
}

OPTION *newOption() {
    std::lock_guard<std::recursive_mutex> guard(tree_mutex);
    if (option_list_next >= OPTION_LIST_MAX) {
        dbg_printf("\nQEM: option list size is insufficient - %d", OPTION_LIST_MAX);
        return nullptr;
    }
    OPTION *o = &qem_option_list[option_list_next++];
    memset(o, 0, sizeof *o);
    qem_option_count = option_list_next;
    tree_memory_add(sizeof(OPTION));
    return o;
}

void freeTree(ITEM_TREE_NODE *node) {
    std::lock_guard<std::recursive_mutex> guard(tree_mutex);
    while (node) {
        ITEM_TREE_NODE *next = node->sibling;
        if (node->child)
            freeTree(node->child);
        node->child = nullptr;
        node->option = nullptr;
        node->sibling = root_unused;
        root_unused = node;
        tree_memory_add(-static_cast<long>(sizeof(ITEM_TREE_NODE)));
        node = next;
    }
}

void qem_tree_release() {
    std::lock_guard<std::recursive_mutex> guard(tree_mutex);
    tree_memory_add(-static_cast<long>(sizeof(OPTION)) * option_list_next);
    option_list_next = 0;
    qem_option_count = 0;
    freeTree(qem_root_node);
    qem_root_node = nullptr;
}

ITEM_TREE_NODE *appendTree(ITEM_TREE_NODE *first, ITEM_TREE_NODE *node) {
    node->sibling = nullptr;
    if (!first)
        return node;
    ITEM_TREE_NODE *last = first;
    while (last->sibling)
        last = last->sibling;
    last->sibling = node;
    return first;
}

// ---- Options along the tree -----------------------------------------------------------------

void propagate_option(OPTION *option, const ITEM_TREE_NODE *node) {
    if (!node) {
        *option = (qem_root_node && qem_root_node->option) ? *qem_root_node->option : zero_option;
        return;
    }
    const OPTION *o = node->option;
    if (!o)
        return;
#define QEM_OVERLAY(f)                                                                             \
    if (o->f)                                                                                      \
    option->f = o->f
    QEM_OVERLAY(version);
    QEM_OVERLAY(zeb);
    QEM_OVERLAY(port);
    QEM_OVERLAY(operation);
    QEM_OVERLAY(reserve_first);
    QEM_OVERLAY(reserve_total);
    QEM_OVERLAY(section);
    QEM_OVERLAY(announce);
    QEM_OVERLAY(dim_period);
    QEM_OVERLAY(off_period);
    QEM_OVERLAY(norm_level);
    QEM_OVERLAY(dim_level);
    QEM_OVERLAY(ballistic);
    QEM_OVERLAY(fade_medium);
    QEM_OVERLAY(fade_slow);
    QEM_OVERLAY(text_flash_on);
    QEM_OVERLAY(text_flash_period);
    QEM_OVERLAY(color);
    QEM_OVERLAY(color_high);
    QEM_OVERLAY(font);
    QEM_OVERLAY(cregister);
#undef QEM_OVERLAY
    for (auto [dst, src] :
         {std::pair{option->access, o->access}, std::pair{option->routers, o->routers},
          std::pair{option->levels, o->levels}, std::pair{option->destinations, o->destinations},
          std::pair{option->sources, o->sources}})
        if (src[0])
            memcpy(dst, src, QEM_OPTION_TEXT);
    if (o->enable_mask)
        option->enable =
            static_cast<WORD>((option->enable & ~o->enable_mask) | (o->enable & o->enable_mask));
}

ITEM_TREE_NODE *getBaseItem(QEM_PORT *lp, OPTION *option) {
    propagate_option(option, nullptr);
    ITEM_TREE_NODE *port_node = lp->panel_root_node;
    if (!port_node)
        return nullptr;
    propagate_option(option, port_node);
    int state = lp->panel_state;
    if (state >= PS_DEBUG)
        return nullptr;
    if (state == PS_PF)
        return port_node;
    ITEM_TREE_NODE *profile =
        findTreeItemByName(port_node->child, reinterpret_cast<const char *>(lp->profile_current));
    if (!profile)
        return nullptr;
    propagate_option(option, profile);
    switch (state) {
    case PS_RC_PST:
    case PS_RC_SRCLIST:
    case PS_RC_SRCSEARCH:
    case PS_RC_SRCENTRY:
    case PS_VC_VALLIST:
    case PS_CD_VALLIST:
    case PS_SYS_LIST: {
        ITEM_TREE_NODE *item = findTreeItemByName(
            profile->child, reinterpret_cast<const char *>(lp->assigned_current));
        if (item)
            propagate_option(option, item);
        return item;
    }
    default:
        return profile;
    }
}

// ---- Indirect values ------------------------------------------------------------------------

void getValueIndirect(int port, const char *templ, const char *self, char *out, size_t length) {
    if (!length)
        return;
    std::string result;
    std::string name;
    bool in_name = false;
    auto finish = [&]() {
        if (!in_name)
            return;
        char value[VARLENGTH + 1] = "";
        MEMIDX index = NULL_MEMIDX;
        if (!name.empty() && find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(),
                                                 &index) == RETVAL_FOUND) {
            get_variable3(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), value, sizeof value,
                          static_cast<DWORD>(port), TOOBJ_QEM);
            result += value;
        } else {
            result += self;
        }
        name.clear();
    };
    for (const char *s = templ; *s; s++) {
        if (*s == '@') {
            finish();
            in_name = true;
        } else if (*s == '.') {
            if (in_name) {
                name += self;
                if (name.size() > 26)
                    name.resize(26);
            } else {
                result += self;
            }
        } else if (in_name) {
            if (name.size() < 26)
                name += *s;
        } else {
            result += *s;
        }
    }
    finish();
    if (result.empty())
        result = self;
    snprintf(out, length, "%s", result.c_str());
}

void getVariableNameIndirect(const char *templ, char *out, size_t length) {
    if (!length)
        return;
    std::string result;
    std::string name;
    bool in_name = false;
    auto finish = [&]() {
        if (!in_name || name.empty())
            return;
        char value[VARLENGTH + 1] = "";
        MEMIDX index = NULL_MEMIDX;
        if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), &index) != RETVAL_FAIL)
            get_variable_by_index(index, value, sizeof value);
        result += value;
        name.clear();
    };
    for (const char *s = templ; *s; s++) {
        if (*s == '@') {
            finish();
            in_name = true;
        } else if (in_name) {
            if (name.size() < 26)
                name += *s;
        } else {
            result += *s;
        }
    }
    finish();
    snprintf(out, length, "%s", result.c_str());
}

void set_variable_qem(MEMIDX variable, const char *value) {
    WORD change = 0;
    set_variable_by_index2(variable, value, VARTYPE_PUBLIC, &change);
    if (var_hooks.tally_queue_change_list_update)
        var_hooks.tally_queue_change_list_update(variable, TIOBJ_VAR);
    if (qem_hooks.variable_update_request) {
        char name[VAR_NAME_MAX + 1] = "";
        if (variable_get_name(NULL_HASH_HDL, VARTYPE_PUBLIC, name, sizeof name, variable))
            qem_hooks.variable_update_request(name);
    }
}

// ---- Option groups --------------------------------------------------------------------------

WORD option_state_enable_bit(int state, const OPTION *option, BOOL own_option) {
    switch (state) {
    case OS_tagprofile:
    case OS_addprofile:
    case OS_copyprofile:
    case OS_moveprofile:
    case OS_removeprofile:
        return OF_EDIT;
    case OS_tagdest:
    case OS_adddest:
    case OS_addpreset:
    case OS_copydest:
    case OS_copypreset:
    case OS_movedest:
    case OS_movepreset:
    case OS_removedest:
    case OS_removepreset:
        return option->operation < OO_CD ? OF_EDIT : 0;
    case OS_loginout:
        return OF_LOGIN;
    case OS_adduser:
    case OS_removeuser:
    case OS_resetpassword:
    case OS_addgroup:
    case OS_removegroup:
    case OS_usergroup:
        return OF_ADMIN;
    case OS_normlevel:
    case OS_dimlevel:
    case OS_dimperiod:
    case OS_offperiod:
        return OF_BACKLIGHT;
    case OS_paneldetail:
        return OF_PANELDETAIL;
    case OS_panelsetup:
        return OF_PANELSETUP;
    case OS_takeconfirm:
        return own_option ? OF_TAKECONFIRMCHANGE : 0;
    case OS_multisource:
        return own_option ? OF_MULTISOURCECHANGE : 0;
    case OS_sourceinvert:
        return own_option ? OF_INVERTCHANGE : 0;
    case OS_numeric:
        return own_option ? OF_NUMERICCHANGE : 0;
    case OS_setcolor:
        return OF_SETCOLOR;
    default:
        return 0;
    }
}

int getOptionGroups(int panel_state, const OPTION *option, int *mask) {
    int found = 0;
    const OPTION_MENU_ENTRY *entries = nullptr;
    int count = qem_hooks.option_menu ? qem_hooks.option_menu(panel_state, &entries) : 0;
    for (int i = 0; i < count; i++) {
        WORD bit = option_state_enable_bit(entries[i].option_state, option, TRUE);
        if (bit && (option->enable & bit))
            found |= 1 << entries[i].option_group;
    }
    if (mask)
        *mask = found;
    int groups = __builtin_popcount(static_cast<unsigned>(found));
    return groups >= 2 ? found : 0;
}

int setOptionGroup(int group, int mask) {
    int g = group;
    for (int i = 0; i < 4; i++) {
        g = g % 4 + 1;
        if (mask & (1 << g))
            return g;
    }
    return 0;
}

// ---- Tree walks -----------------------------------------------------------------------------

int countTreeItem(const ITEM_TREE_NODE *node) {
    int n = 0;
    for (; node; node = node->sibling)
        n++;
    return n;
}

int countTreeItemStatus(const ITEM_TREE_NODE *node) {
    if (!node)
        return 0;
    int n = 0;
    int32_t number = node->number;
    for (; node; node = node->sibling)
        if (node->number == number)
            n++;
    return n;
}

int walkTreeCount(const ITEM_TREE_NODE *node) {
    int n = 0;
    for (; node; node = node->sibling) {
        if (node->index_total > 0)
            n++;
        n += walkTreeCount(node->child);
    }
    return n;
}

void copyIndexes(ITEM_TREE_NODE *to, const ITEM_TREE_NODE *from) {
    memcpy(to->index, from->index, sizeof to->index);
    memcpy(to->level, from->level, sizeof to->level);
    memcpy(to->serial, from->serial, sizeof to->serial);
    to->index_total = from->index_total > NODE_INDEXES ? NODE_INDEXES : from->index_total;
}

namespace {
void copy_slot(ITEM_TREE_NODE *slot, const ITEM_TREE_NODE *node) {
    copyIndexes(slot, node);
    if (node->index_total < NODE_INDEXES)
        slot->index[node->index_total] = 0xFFFF;
}
} // namespace

void walkTree(const ITEM_TREE_NODE *node, NODE_PARAMS *params) {
    for (; node; node = node->sibling) {
        if (node->index_total > 0) {
            if (params->item >= params->start && params->count < params->total &&
                params->count < NODE_PARAMS_SLOTS && params->node[params->count])
                copy_slot(params->node[params->count], node);
            if (params->item >= params->start && params->count < params->total)
                params->count++;
            params->item++;
        }
        walkTree(node->child, params);
    }
}

void walkTreeFind(const ITEM_TREE_NODE *node, NODE_PARAMS *params) {
    const ITEM_TREE_NODE *target = params->node[0];
    LMEMIDX wanted = target ? target->index[0] : 0xFFFF;
    for (; node; node = node->sibling) {
        bool found_here = false;
        if (node->index_total > 0) {
            if (wanted != 0xFFFF && node->index[0] == wanted) {
                if (params->total >= 0 && params->count + 1 >= params->total) {
                    params->count++;
                    return;
                }
                params->count++;
                found_here = true;
            }
            params->item++;
        }
        int before = params->count;
        walkTreeFind(node->child, params);
        if (params->total >= 0 && params->count >= params->total && params->total > 0)
            return;
        if (params->total < 0 && (found_here || params->count > before))
            return;
    }
}

int positionTreeItem(const ITEM_TREE_NODE *first, int n) {
    int pos = -1;
    int i = 0;
    for (const ITEM_TREE_NODE *node = first; node; node = node->sibling, i++) {
        if (node->option && node->option->position)
            pos = node->option->position - 1;
        else
            pos++;
        if (i == n)
            return pos;
    }
    return n < 0 ? pos : -1;
}

int itemTreePosition(const ITEM_TREE_NODE *first, int position) {
    int pos = -1;
    int i = 0;
    for (const ITEM_TREE_NODE *node = first; node; node = node->sibling, i++) {
        if (node->option && node->option->position)
            pos = node->option->position - 1;
        else
            pos++;
        if (pos >= position)
            return i;
    }
    return -1;
}

ITEM_TREE_NODE *findTreeItemByName(ITEM_TREE_NODE *first, const char *name) {
    for (ITEM_TREE_NODE *node = first; node; node = node->sibling)
        if (!strcasecmp(node->name, name))
            return node;
    return nullptr;
}

ITEM_TREE_NODE *findTreeItemByPosition(ITEM_TREE_NODE *first, int n) {
    if (n < 0)
        return nullptr;
    ITEM_TREE_NODE *node = first;
    for (; node && n > 0; n--)
        node = node->sibling;
    return node;
}

int findTreeItemPositionByName(const ITEM_TREE_NODE *first, const char *name) {
    int i = 0;
    for (const ITEM_TREE_NODE *node = first; node; node = node->sibling, i++)
        if (!strcasecmp(node->name, name))
            return i;
    return -1;
}

BOOL isSearchable(const ITEM_TREE_NODE *first, int window) {
    int with_children = 0;
    int total = 0;
    for (const ITEM_TREE_NODE *node = first; node; node = node->sibling) {
        total++;
        if (node->child)
            with_children++;
    }
    return with_children >= 3 || total > 4 * window;
}
