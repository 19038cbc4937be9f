// The panel files: port states, edited profiles and their contents, colour registers.
#pragma once

#include <cstddef>

#include "panels/qemroute.h"

constexpr int PANEL_STATE_RECORD_SIZE = 124;
constexpr int PANEL_EDIT_RECORD_SIZE = 640;
constexpr int PANEL_PROFILE_RECORD_SIZE = 640;
// A PIN login is stored as PANEL_STATE_PIN_PLACE - its place in the PIN table, never as the PIN.
constexpr int PANEL_STATE_PIN_PLACE = -2;

// One port's state as "QEMSTATE.BIN" holds it (little-endian, 124 bytes).
struct PANEL_STATE_RECORD {
    int32_t panel_state;
    int32_t option_state;
    int32_t option_group;
    int32_t profile_pos;
    char profile_current[QEM_NAME_SIZE];
    char pad1[2];
    int32_t assigned_pos;
    int32_t cd_pos;
    char assigned_current[QEM_NAME_SIZE];
    char pad2[2];
    int32_t assigned_edit_pos;
    int32_t rc_list_pos;
    int32_t rc_search_pos;
    int32_t userid;    // host user id, PIN place (see above) or -1
    int32_t cregister; // colour register plus one, 0 the port's own
    int32_t norm_level;
    int32_t dim_level;
    int32_t dim_period;
    int32_t off_period;
};
static_assert(sizeof(PANEL_STATE_RECORD) == PANEL_STATE_RECORD_SIZE);
static_assert(offsetof(PANEL_STATE_RECORD, assigned_pos) == 48);
static_assert(offsetof(PANEL_STATE_RECORD, assigned_edit_pos) == 88);
static_assert(offsetof(PANEL_STATE_RECORD, userid) == 100);

// Registers the four files and sets the colour registers: factory colours, then the stored
// CURRENT, SET1 and SET2 (panel task start).
void qem_files_init();

// Port state (port lock held): arms the one-second save; writes the record; reads it back.
void save_panel_state(QEM_PORT *lp);
void write_panel_state(QEM_PORT *lp);
void restore_panel_state(QEM_PORT *lp);

// The text form of a node's edited children (depth 1: with their edited children); the length.
int encodeTree(char *buffer, size_t size, const ITEM_TREE_NODE *node, int depth);
// The text form of one item, with what differs from the previous item's options.
int encodeItem(char *buffer, size_t size, const ITEM_TREE_NODE *node,
               const ITEM_TREE_NODE *previous);
void save_profile(ITEM_TREE_NODE *profile);
// Restores the stored edits into the tree just built; TRUE when any was restored.
BOOL update_panel();
BOOL update_profile();

// Colour registers.
void setFactoryColors(int reg);
void setHighColors(int reg);
void save_colors(int reg);
// The "registercolor" words: registers, items and colours assigned in turn.
void setRegisterColor(const char *text);

// Fills the files' slots of qem_hooks and qem_menu_hooks.
void qemfiles_bind();
