// The option menus of the panels: the menu of each panel state, opening and closing it with the
// knob push, what each item does when its button is let go, and the knob in the option states
// that adjust something (brightness, dim and off times, the panel detail browser, the colour
// editor). Everything here runs in the port task with the port lock held.
#pragma once

#include "panels/qem.h"

// The colour editor's items (indexes of setcolor_item and setcolor_item_range).
enum QEM_SETCOLOR_ITEM : int {
    SCI_COMMAND = 1,
    SCI_BUTTON = 2,
    SCI_LIB = 3,
    SCI_HUE = 4,
    SCI_SAT = 5,
    SCI_LUM = 6,
    SCI_RED = 7,
    SCI_GREEN = 8,
    SCI_BLUE = 9,
};
constexpr int SETCOLOR_HIGHLIGHTS = 10; // highlight 0 (leave) to 10
constexpr int SETCOLOR_PREVIEW_PERIOD = 5000;
constexpr int SETCOLOR_SHORT_PERIOD = 500;
constexpr int SETCOLOR_CONFIRM_PERIOD = 3000;
constexpr int DETAIL_BROWSE_PERIOD = 1800;
constexpr int BACKHIDE_SHOW_PERIOD = 20000;
constexpr int QEM_PERIOD_MAX_S = 86400;

// The option flags that show menu items: a base item without any of them has no menu.
constexpr WORD OF_MENU = OF_EDIT | OF_BACKLIGHT | OF_PANELDETAIL | OF_PANELSETUP |
                         OF_TAKECONFIRMCHANGE | OF_MULTISOURCECHANGE | OF_INVERTCHANGE |
                         OF_NUMERICCHANGE | OF_SETCOLOR | OF_LOGIN | OF_ADMIN;

// Register pairs {destination, source} of the colour editor's copy commands 0 to 8.
extern const int CopyRegister[9][2];

// The menu of a panel state (entries end with a null label); the count of entries.
int qem_option_menu(int panel_state, const OPTION_MENU_ENTRY **entries);
// Knob push outside text entry.
void qem_menu_toggle(QEM_PORT *lp);
// A button of the port (vbutton from 0) or the knob (vbutton -1, *steps) while the menu is
// open: returns the buttons the menu takes; knob steps the menu uses are taken from *steps.
int qem_menu_event(QEM_PORT *lp, int vbutton, BOOL press, int *steps);
// The dim or off period after turning the knob by steps (ms, -1 never).
int qem_period_step(int period, int steps);
// The colour editor: the "SET COLORS" button and the knob.
void qem_setcolor_button(QEM_PORT *lp);
void qem_setcolor_knob(QEM_PORT *lp, int steps);

// What the menus ask of the login and file parts of this folder; each default does nothing.
struct qem_menu_hook_table {
    // Log in or out and the user administration items (option state of the item).
    void (*user_item)(QEM_PORT *lp, int option_state);
    // Writes the port's edited profiles / a profile's edited destinations.
    void (*save_panel_edit)(ITEM_TREE_NODE *port_node);
    void (*save_profile)(ITEM_TREE_NODE *profile);
    // Recomputes the high colours of a register from its low colours.
    void (*set_high_colors)(int reg);
};
extern qem_menu_hook_table qem_menu_hooks;

// The names the colour editor and the panel detail item show.
extern const char *const ColorTypes[11];
extern const char *const ColorRegisters[4];
extern const char *const ColorItems[32];
extern const char *const NamePanelDetail[20];

// Fills the menus' slots of qem_hooks and the menu item screens of qem_screens.
void qemmenus_bind();
void qemdisplay_menu_bind();
