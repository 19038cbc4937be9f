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
// A compiled list expression for one use: the build's own while this thread builds a
// configuration text (see qem_regex_build_begin), else compiled for this use and freed with it.
struct QEM_REGEX {
    const regex_t *re = nullptr;
    regex_t own{};
    BOOL owned = FALSE;
    QEM_REGEX() = default;
    QEM_REGEX(const QEM_REGEX &) = delete;
    QEM_REGEX &operator=(const QEM_REGEX &) = delete;
    ~QEM_REGEX();
};
// Compiles a list expression (POSIX extended, no sub-expressions) into re->re. An expression
// that does not compile is reported as a warning naming what it was meant to select; FALSE
// then, and the caller lists nothing. Within a build each distinct expression is compiled (and
// reported) once.
BOOL qem_regex_compile(QEM_REGEX *re, const char *expression, const char *what);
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
                            BOOL search, DWORD serial = 0);
// Adds an index with its level (and the router record's serial, 0 for none) unless the node
// holds 8 or holds that index already.
void addIndex(ITEM_TREE_NODE *node, LMEMIDX index, BYTE level, DWORD serial = 0);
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
// The item's output (input) index at slot while it still names the record the item was listed
// with (or kept no serial), else QEM_NO_INDEX. A record destroyed meanwhile gave its index to the
// next one made: the item shows and lights nothing of that one until its list is built again.
LMEMIDX qem_listed_output(const ITEM_TREE_NODE *item, int slot);
LMEMIDX qem_listed_input(const ITEM_TREE_NODE *item, int slot);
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

// ---- Colour register entries ----
enum QEM_BCI : int {
    BCI_DIM = 0,
    BCI_BACK_LOW = 1,
    BCI_PF_LOW = 2,
    BCI_DSTASN_LOW = 3,
    BCI_DSTLIST_LOW = 4,
    BCI_DSTACTIVE = 5,
    BCI_SRCLIST_LOW = 6,
    BCI_SRCACTIVE = 7,
    BCI_TAKECONFIRM = 8,
    BCI_SEARCHMODE_LOW = 9,
    BCI_LEVEL_LOW = 10,
    BCI_DSTSEARCH_LOW = 11,
    BCI_SRCSEARCH_LOW = 12,
    BCI_SEARCHENTRY_LOW = 13,
    BCI_DSTCD_LOW = 14,
    BCI_ATTR_LOW = 15,
    BCI_OPTION_LOW = 16,
    BCI_ENTRY_LOW = 17,
    BCI_SELECT = 18,
    BCI_NOSELECT = 19,
    BCI_GROUPERROR = 20,
    BCI_GROUPWARN = 21,
    BCI_USER1 = 22,
    BCI_BACK_HIGH = 32,
    BCI_ATTR_HIGH = 33,
    BCI_PF_HIGH = 34,
    BCI_DSTASN_HIGH = 35,
    BCI_SEARCHMODE_HIGH = 36,
    BCI_LEVEL_HIGH = 37,
    BCI_DSTLIST_HIGH = 38,
    BCI_SRCLIST_HIGH = 39,
    BCI_DSTSEARCH_HIGH = 40,
    BCI_SRCSEARCH_HIGH = 41,
    BCI_SEARCHENTRY_HIGH = 42,
    BCI_DSTCD_HIGH = 43,
    BCI_OPTION_HIGH = 44,
    BCI_ENTRY_HIGH = 45,
};
// The colour rows of router items: list, list high, active, search, search high.
extern const int ColorRouterItem[2][5];

// ---- What the display uses of the image, colour-file and access parts of this folder ----
// Drawing (port lock held): the width drawn, 0 when the button is not drawn in this pass.
int setButton(QEM_PORT *lp, int button, int start_line, int end_line, int max_font, int push,
              const char *text, DWORD color, int start_time, int duration);
int setButtonText(QEM_PORT *lp, int button, int start_line, int end_line, int max_font, int push,
                  const char *text);
void setButtonBox(QEM_PORT *lp, int button, int left, int top, int right, int bottom, BOOL fill);
// The text renderer; img null measures only. flash (may be null): the flash phase in (flashing
// sections are not drawn while it is on), TRUE out when the text has a flashing section.
int setButtonTextDirect(BYTE *img, int offset, int voffset, int start_line, int end_line,
                        int max_font, int push, BOOL vertical, BOOL *flash, const char *text);
// An option colour less one (c) resolved against the register's user entries; d when unset.
DWORD userColor(const DWORD *user_entries, DWORD c, DWORD d);
// Whether the user (or PIN) may use what the option guards.
BOOL accessGranted(int user, const OPTION *option);
extern int qem_pin_count;

// ---- Screens drawn by other parts of this folder (each null until its owner fills it) ----
struct QEM_PASS {
    BYTE button_filter[BUTTONS_PER_PORT_MAX];
    BYTE rotary_filter[2 * PANELS_PER_PORT];
    int first_free;
    DWORD color_copy[BUTTONS_PER_PORT_MAX];
};
struct qem_screen_table {
    void (*login)(QEM_PORT *lp, QEM_PASS *pass); // login and user administration screens
    void (*entry)(QEM_PORT *lp, QEM_PASS *pass); // the name editor
    // Menu items that draw screens of their own (panel details, set colours): draws the item
    // of the option state on button b.
    void (*menu_item)(QEM_PORT *lp, QEM_PASS *pass, const OPTION_MENU_ENTRY *item, int b);
    void (*delegation)(QEM_PORT *lp, QEM_PASS *pass); // camera delegation and value lists
    void (*system)(QEM_PORT *lp, QEM_PASS *pass);     // system status page
};
extern qem_screen_table qem_screens;

// ---- Display pass (port lock held) ----
void qem_update(QEM_PORT *lp);
// Draws the profile or destination page from pass->first_free on.
void qem_display_profiles(QEM_PORT *lp, QEM_PASS *pass);
void qem_display_destinations(QEM_PORT *lp, QEM_PASS *pass);
// Draws the router list, search or entry page.
void qem_display_router_lists(QEM_PORT *lp, QEM_PASS *pass);
// One router item of a list on a button; nindex/iindex: the current inputs per level.
void setButtonRouterItem(QEM_PORT *lp, const OPTION *option, int button, int position, BOOL source,
                         int level, int levels, const ITEM_TREE_NODE *item, const int *nindex,
                         const MEMIDX (*iindex)[NODE_INDEXES]);
// The colour of a register entry of the port's register in use.
DWORD qem_color(const QEM_PORT *lp, int entry);
// An option colour (stored plus one) with a default.
DWORD qem_option_color(const QEM_PORT *lp, DWORD c, DWORD d);

// ---- Routing pages (port task, port lock held) ----
// A button (vbutton, numbered after the menu's buttons) or knob (vbutton -1, steps) event on the
// profile, destination or list page of the port's panel state.
void qem_page_event(QEM_PORT *lp, int vbutton, BOOL press, int steps);
// The port's destination tree for assigning a router destination, with the filter of the
// item's options (profile or destination); the source tree of a destination and the port's
// level selection.
void rebuild_destinations_for(QEM_PORT *lp, ITEM_TREE_NODE *item);
void rebuild_sources_for(QEM_PORT *lp, ITEM_TREE_NODE *item);

// ---- Camera delegation ----
constexpr int MAX_CD = 160;
constexpr int MAX_CD_SELECTORS = 4;
constexpr int MAX_CD_ATTRIBUTES = 10;
struct CD_INFO {
    BYTE position;
    DWORD color;
    DWORD color_high;
    BYTE font;
    DWORD val_pos;
    DWORD val_len;
    DWORD group;
    MEMIDX var_index;
    const ITEM_TREE_NODE *node;
    char source_item[513];
};
// The delegation entries of a camera-delegation profile's items (first): every combination of
// the selectors' choices against every camera's variable. *count: room in, entries out;
// *active: cameras active for a combination; attributes (may be null): the names offered by
// the cameras' children, *attribute_count room in, count out; group_counts (may be null):
// entries per group.
void manageCDItems(const OPTION *option, const ITEM_TREE_NODE *first, CD_INFO *entries, int *count,
                   int *active, const ITEM_TREE_NODE **attributes, int *attribute_count,
                   int *group_counts, DWORD color, DWORD color_high);
