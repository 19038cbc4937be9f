// Router control on the panels: the destination and source trees built from the router model
// (filtered, merged across levels, searchable), the names shown for router items, the button
// space and report filters of a port, list paging, takes to routers and the announce flashing
// of sources that changed while nobody acted on the port.
#pragma once

#include <cstddef>
#include <regex.h>

#include "panels/qem.h"

constexpr int QEM_ITEM_NAME = 29;       // characters of a list item's name
constexpr int QEM_ROUTER_NAME_BUF = 81; // buffer of a router name being copied
constexpr int QEM_STATUS_INPUTS = 60;   // inputs read from one output
constexpr int QEM_ANNOUNCE_ENDLESS = 254;
constexpr int QEM_PAGE_PERIOD = 2560;
constexpr LMEMIDX QEM_NO_INDEX = 0xFFFF;
constexpr int BCI_DIM_ENTRY = 0; // first colour of a register: dimmed buttons and settings

// ---- Filters ----
// Compiles a list expression (POSIX extended, no sub-expressions). An expression that does not
// compile is reported as a warning naming what it was meant to select; FALSE then, and the
// caller lists nothing.
BOOL qem_regex_compile(regex_t *re, const char *expression, const char *what);
// Whether the router passes the expression: empty accepts every router that is not virtual;
// an expression that does not compile accepts nothing.
BOOL routerFilter(const char *expression, MEMIDX router);
// Whether the level name passes: empty accepts only an empty level name; an expression that
// does not compile accepts nothing.
BOOL levelFilter(const char *expression, const char *level);

// ---- Trees ----
// Adds the name to a sibling list (plain: sorted, equal names merged; search: one fragment per
// level) and returns the new first sibling. An empty name changes nothing.
ITEM_TREE_NODE *addTreeItem(ITEM_TREE_NODE *first, const char *name, LMEMIDX index, BYTE level,
                            BOOL search);
// Adds an index with its level unless the node holds 8 or holds that index already.
void addIndex(ITEM_TREE_NODE *node, LMEMIDX index, BYTE level);
// Merges single-child chains of a search tree into longer fragments.
void collapseTree(ITEM_TREE_NODE *first);
// Children of node: the router outputs that pass the option's router and level filters and
// the expression (the node's own option when option is null).
void buildTreeDestinations(ITEM_TREE_NODE *node, const OPTION *option, const char *expression,
                           BOOL search);
// Children of node: the router inputs that name inputs on every level of the destination (dst,
// else node) that the level mask allows (0: all).
void buildTreeSources(ITEM_TREE_NODE *node, ITEM_TREE_NODE *dst, WORD level_mask,
                      const OPTION *option, const char *expression, BOOL search);
// A system-monitor item appended to *head; null when nameless, refused by the expression or
// already listed by its first index.
ITEM_TREE_NODE *add_node(ITEM_TREE_NODE **head, const regex_t *re, const char *name, LMEMIDX index,
                         int group);
// Records a router the panels refer to (16 places; others are ignored).
void add_router_ref(MEMIDX router);
// The last run of digits of the name plus one, as a plain number; unchanged without digits
// or when the result would not fit in size bytes.
void nextName(char *name, size_t size);

// ---- Names of router items ----
// first: the display name (long, else short display text, else the identity name without its
// level, digits only written as a plain number); second (may be null): that identity name,
// emptied when equal to first. Both buffers hold length bytes.
void qem_get_output_name(LMEMIDX output, char *first, char *second, size_t length);
void qem_get_input_name(LMEMIDX input, char *first, char *second, size_t length);
WORD qem_get_router_output_name(MEMIDX router, char *name, size_t length, WORD name_type,
                                MEMIDX index);
WORD qem_get_router_input_name(MEMIDX router, char *name, size_t length, WORD name_type,
                               MEMIDX index);
WORD qem_get_router_styled_output_name(MEMIDX router, MEMIDX index, char *name, size_t length,
                                       WORD style);
WORD qem_get_router_styled_input_name(MEMIDX router, MEMIDX index, char *name, size_t length,
                                      WORD style);

// ---- Button space, report filters, paging (port lock held) ----
void reserve_buttons(QEM_PORT *lp);
// button_filter: one byte per virtual button; rotary_filter: two bytes per panel.
void setFilter(QEM_PORT *lp, const BYTE *button_filter, const BYTE *rotary_filter);
void setPage(QEM_PORT *lp, int total, int position, int window);

// ---- Takes and announce (port task, port lock held) ----
void qem_take(WORD port, BOOL multisource, WORD level_mask, const ITEM_TREE_NODE *dst,
              const ITEM_TREE_NODE *src);
void initAnnounce(QEM_PORT *lp, BOOL first);
void setAnnounce(QEM_PORT *lp, int button, const OPTION *option, BOOL active, MEMIDX index);
BOOL goAnnounce(QEM_PORT *lp);
int format_period(char *text, size_t size, int period);
int bit2num(WORD value);

// Fills this file group's slots of qem_hooks and the router model's qem_rd_update.
void qemroute_bind();
