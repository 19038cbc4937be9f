// The camera delegation, value list and system status pages of a panel port: what the display
// pass draws on them and what buttons and the knob do there. Everything runs in the port task
// with the port lock held; the pages keep only positions, the state lives in named variables
// (delegations, values) and in the flags of the panel tree (faults of status items).
#pragma once

#include "panels/qemroute.h"

constexpr int QEM_GROUP_PERIOD = 2000; // a delegation group follows its last press after this
constexpr int QEM_MONITOR_PERIOD = 1000;

// ---- Display (qemdisplay_deleg.cpp, qemdisplay_system.cpp) ----
// The delegation pages (PS_CD_SENSE, PS_CD_ALL, PS_CD_SPEC) and the value lists (PS_VC_VALLIST,
// PS_CD_VALLIST) from pass->first_free on.
void qem_display_delegation(QEM_PORT *lp, QEM_PASS *pass);
// The system status page (PS_SYS_LIST).
void qem_display_system(QEM_PORT *lp, QEM_PASS *pass);

// The first button after the option menu in the port's last pass: page events number their
// buttons from there.
int qem_page_first(const QEM_PORT *lp);
void qem_set_page_first(const QEM_PORT *lp, int first);

// The place of every delegation entry on pages of del_btns buttons (a group that would not end
// on the page where it starts moves to the next page, unless it is the first group); returns
// the place after the last entry.
int qem_cd_places(const CD_INFO *entries, int count, const int *group_counts, int del_btns,
                  int *places);

// The delegation entries of the current profile (MAX_CD), with the attributes (may be null,
// MAX_CD_ATTRIBUTES) and the entries per group; *active the active cameras.
struct QEM_CD_PAGE {
    CD_INFO entries[MAX_CD];
    int count;
    int active;
    const ITEM_TREE_NODE *attributes[MAX_CD_ATTRIBUTES];
    int attribute_count;
    int groups[MAX_CD];
};
// Fills the port's page record (one per port, guarded by the port lock) for its current
// profile; null without one.
QEM_CD_PAGE *qem_cd_build(QEM_PORT *lp);

// The variable of a page item: the expanded destinations text (the item's own option's when
// null) followed by the item's name; made when missing, its value into value (size bytes).
MEMIDX qem_item_variable(const ITEM_TREE_NODE *item, const char *destinations, char *value,
                         size_t size);

// ---- System status ----
// The status of a status menu entry and its detail text; 0 when the entry has none (a group).
// Points at the front panel's status menu, which takes the unit status lock and through it
// port locks: never called with a port lock held. Tests put their own in.
extern int (*qem_status_detail)(int item, int *status, char *text, int size);
// Reads the states (and the texts of the items the page may show) of the port's status page,
// for its next pass; the port task calls it before taking its lock.
void qem_system_snapshot(QEM_PORT *lp);
// The summary of a system-monitor group whose header is item: the worst status of its items
// (a sub-group by its own summary), how many items and how many at that status.
void getTreeItemStatusByGroup(const ITEM_TREE_NODE *item, int *count, int *total, int *status);
// A status as the item's flags show it: a suppressed fault as SS_SUPP, an ok after a fault as
// SS_PAST.
int qem_flagged_status(BYTE flags, int status);
// Whether the node is an item of the status menu.
BOOL qem_has_status_entry(const ITEM_TREE_NODE *node);

// ---- Events (qemdeleg.cpp) ----
// A button (vbutton numbered after the option menu) or knob (vbutton -1) event on one of the
// pages above.
void qem_deleg_event(QEM_PORT *lp, int vbutton, BOOL press, int steps);
void qem_system_event(QEM_PORT *lp, int vbutton, BOOL press, int steps);
// The group follow-up after the group timer ran out on PS_CD_ALL or PS_CD_SPEC.
void qem_cd_group_check(QEM_PORT *lp);

// What these pages use of the routing pages (qempages.cpp): the edge a button acts on, and a
// change of page (refit: button space and option group fitted to the new state).
BOOL qem_active_edge(QEM_PORT *lp, int edge);
void qem_page_change(QEM_PORT *lp, int state, BOOL refit);
void qem_go_back(QEM_PORT *lp, int state);

// Fills this file group's slots of qem_hooks and qem_screens.
void qemdeleg_bind();
