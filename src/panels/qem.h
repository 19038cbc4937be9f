// Networked button control panels: the shared data model. The panel port record and its table,
// the option tree built from the configuration text (nodes, options, their pools), the transmit
// frame writers, the services other subsystems call, and the hook slots by which the display
// and routing parts of this folder plug into the port task.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frontpanel/uippanels.h"
#include "memory/array.h"
#include "port/wintypes.h"

// ---- Sizes and periods ----------------------------------------------------------------------
constexpr int MAX_QEM_PORT = 10;
constexpr int PANELS_PER_PORT = 5;
constexpr int BUTTONS_PER_PANEL = 16;
constexpr int BUTTONS_PER_PORT_MAX = PANELS_PER_PORT * BUTTONS_PER_PANEL; // 80
constexpr WORD QEM_TCPIP_PORT = 5271;
constexpr WORD QEM_UDP_PORT = 5270;
constexpr int QEM_VERSION = 103;
constexpr int QEM_TICK = 160;
constexpr int MAX_QEM_SPEC = 2561; // 5 x 512 + 1; the joined text holds at most 2559 characters
constexpr int QEM_SPEC_VARIABLES = 20;
constexpr int QEM_SPEC_VALUE_MAX = 511;
constexpr int MAX_RD = 16;
constexpr int HEARTBEAT_PERIOD = 5000;
constexpr int DIM_PERIOD = 60000;
constexpr int OFF_PERIOD = -1;
constexpr int SAVE_PERIOD = 1000;
constexpr int LOGOUT_PERIOD = 90000;
constexpr int PANEL_WATCHDOG_PERIOD = 8000;
constexpr int RESET_PERIOD = 10000;
constexpr int CANCEL_PERIOD = 2000; // a release after a longer hold does nothing
constexpr int DB_INITIAL_PERIOD = 260;
constexpr int DB_HOLDOFF_PERIOD = 80;
constexpr WORD QEM_NO_TASK = 512;
constexpr WORD QEM_NO_SOCKET = 0xFFFF;
constexpr int QEM_TX_SIZE = 2000;
constexpr int QEM_TX_HEADER = 5;
constexpr int QEM_TX_SEND_AT = 1000;
constexpr int QEM_IMAGE_BYTES = 256; // 64 x 32 pixels, 1 bit each
constexpr int QEM_DETAIL_LINES = 24;
constexpr int QEM_DETAIL_WIDTH = 65;
constexpr int QEM_USERNAMES = 14;
constexpr int QEM_NAME_SIZE = 30; // node names: at most 29 characters
constexpr int QEM_OPTION_TEXT = 33;
constexpr int OPTION_LIST_MAX = 4000;
constexpr int QEM_MAX_PINS = 100;
constexpr int QEM_COLOR_REGISTERS = 4;
constexpr int QEM_REGISTER_COLORS = 46;
constexpr int QEM_LIBRARY_COLORS = 136;
constexpr int QEM_DEBUG_FLAG = 143; // "F - QEM"

// ---- Option tree ----------------------------------------------------------------------------
enum OPTION_OPERATION : BYTE {
    OO_DEFAULT = 0,
    OO_RC = 1,
    OO_CD = 2,
    OO_VAR = 3,
    OO_DC = 4,
    OO_SYS = 5,
    OO_TE = 6,
    OO_DEBUG = 7,
};

enum OPTION_FLAG : WORD {
    OF_EDIT = 1u << 0,
    OF_MULTISOURCE = 1u << 1,
    OF_MULTISOURCECHANGE = 1u << 2,
    OF_INVERT = 1u << 3,
    OF_INVERTCHANGE = 1u << 4,
    OF_TAKECONFIRM = 1u << 5,
    OF_TAKECONFIRMCHANGE = 1u << 6,
    OF_BACKLIGHT = 1u << 7,
    OF_PANELDETAIL = 1u << 8,
    OF_PANELSETUP = 1u << 9,
    OF_NUMERIC = 1u << 10,
    OF_NUMERICCHANGE = 1u << 11,
    OF_SETCOLOR = 1u << 12,
    OF_BACKHIDE = 1u << 13,
    OF_LOGIN = 1u << 14,
    OF_ADMIN = 1u << 15,
};

enum NODE_FLAG : BYTE {
    NF_NEW = 1,
    NF_TAG = 2,
    NF_EDIT = 4,
    NF_COPY = 8,
    NF_FAULT = 16,
    NF_SUPP = 32,
    NF_PAST = 64,
};

// Options of a node; every field 0 or empty means "not given". Colours are stored plus one.
struct OPTION {
    DWORD ip[PANELS_PER_PORT]; // first octet in the top byte
    WORD port;                 // TCP port + 1
    WORD version;
    BYTE zeb; // owning unit, 1-based; 0 any
    BYTE panels;
    BYTE operation; // OPTION_OPERATION
    BYTE reserve_first;
    BYTE reserve_total;
    BYTE section;
    BYTE announce;
    WORD fade_medium;
    WORD fade_slow;
    WORD text_flash_on;
    WORD text_flash_period;
    WORD dim_period; // seconds
    WORD off_period; // seconds
    BYTE norm_level;
    BYTE dim_level;
    BYTE ballistic;
    DWORD color;
    DWORD color_high;
    WORD position;
    WORD enable_mask;
    WORD enable;
    BYTE font;
    BYTE cregister;
    char access[QEM_OPTION_TEXT];
    char routers[QEM_OPTION_TEXT];
    char levels[QEM_OPTION_TEXT];
    char destinations[QEM_OPTION_TEXT];
    char sources[QEM_OPTION_TEXT];
};

typedef uint32_t LMEMIDX;
constexpr int NODE_INDEXES = 8;

struct ITEM_TREE_NODE {
    ITEM_TREE_NODE *child;
    ITEM_TREE_NODE *sibling;
    OPTION *option;
    int32_t number; // -1 none
    LMEMIDX index[NODE_INDEXES];
    BYTE level[NODE_INDEXES];
    // The router record's serial at each index when the item was listed; 0 when none was kept.
    // The record may be destroyed while the item is kept, and the pool gives its index to the
    // next record made at once.
    DWORD serial[NODE_INDEXES];
    BYTE flags;       // NODE_FLAG
    BYTE index_total; // valid entries of index and level
    char name[QEM_NAME_SIZE];
};

constexpr int NODE_PARAMS_SLOTS = 80;
struct NODE_PARAMS {
    int item;
    int start;
    int total;
    int count;
    ITEM_TREE_NODE *node[NODE_PARAMS_SLOTS];
};

// Status of a system-monitor item (worst wins): SS_NONE to SS_FAULT of frontpanel/uippanels.h.

// ---- Port record ----------------------------------------------------------------------------
enum PANEL_STATE : int {
    PS_PF = 0,
    PS_RC_DST,
    PS_RC_PST,
    PS_RC_DSTLIST,
    PS_RC_DSTSEARCH,
    PS_RC_DSTENTRY,
    PS_RC_SRCLIST,
    PS_RC_SRCSEARCH,
    PS_RC_SRCENTRY,
    PS_VC_VALLIST,
    PS_CD_SENSE,
    PS_CD_ALL,
    PS_CD_SPEC,
    PS_CD_VALLIST,
    PS_SYS_LIST,
    PS_DEBUG,
    PS_COUNT // 16: first value that is not a state
};

// The option states the menus operate; the order is fixed (stored in the state file).
enum OPTION_STATE : int {
    OS_OFF = 0,
    OS_none,
    OS_loginout,
    OS_adduser,
    OS_removeuser,
    OS_resetpassword,
    OS_addgroup,
    OS_removegroup,
    OS_usergroup,
    OS_normlevel,
    OS_dimlevel,
    OS_dimperiod,
    OS_offperiod,
    OS_paneldetail,
    OS_panelsetup,
    OS_takeconfirm,
    OS_multisource,
    OS_sourceinvert,
    OS_numeric,
    OS_tagprofile,
    OS_addprofile,
    OS_copyprofile,
    OS_moveprofile,
    OS_removeprofile,
    OS_insertprofile,
    OS_tagdest,
    OS_adddest,
    OS_addpreset,
    OS_copydest,
    OS_copypreset,
    OS_movedest,
    OS_movepreset,
    OS_removedest,
    OS_removepreset,
    OS_insertdest,
    OS_insertpreset,
    OS_changepreset,
    OS_setcolor = 37,
    OS_entry = 38,
};

enum OPTION_GROUP : int { OG_all = 0, OG_edit = 1, OG_ops = 2, OG_user = 3, OG_bl = 4 };

enum LOGIN_STATE : int {
    LS_OFF = 0,
    LS_USERGROUPCHANGE = 13,
};

// A countdown of ms (0 = stopped) and the tick of its last elapsed-time reading.
struct QEM_TIMER {
    int ms;
    LONG gtick;
};

struct BTN_ANNOUNCE {
    int cycle;
    BOOL active;
    MEMIDX target_index;
};

struct QEM_SEARCH {
    BYTE entry[QEM_NAME_SIZE];
    int entry_pos;
    int entry_start;
    int pos;
    ITEM_TREE_NODE *node;
};

constexpr int QEM_SEARCH_LEVELS = 20;
struct QEM_RC {
    ITEM_TREE_NODE *dst_assign_next;
    WORD index_level;
    int list_pos;
    int search_level;
    int entry_items;
    QEM_SEARCH search[QEM_SEARCH_LEVELS];
};

struct QEM_VC {
    MEMIDX assign_index;
};

// Update request bits of QEM_PORT::qem_update.
constexpr WORD QEM_UPDATE_PANELS = 0x001F;
constexpr WORD QEM_UPDATE_MONITOR = 0x4000;
constexpr WORD QEM_UPDATE_HEARTBEAT = 0x8000;

// setcolor_item slots
constexpr int SCI_REG = 0;
constexpr int SETCOLOR_ITEMS = 11;

struct QEM_PORT {
    // Connection
    WORD sock[PANELS_PER_PORT];
    DWORD ip[PANELS_PER_PORT];
    DWORD new_ip[PANELS_PER_PORT];
    WORD ip_port;
    CRITICAL_SECTION cs_port;
    WORD port;
    BOOL run;
    WORD task_no;
    int port_closing; // 0 normal, 2 fade out on next pass, 1 faded

    // Timers and pass control
    LONG reset_timer, reset_timer_gtick;
    WORD request_timer;
    LONG request_timer_gtick;
    WORD sync_timer;
    LONG sync_timer_gtick;
    QEM_TIMER panel_timer[PANELS_PER_PORT];
    int panel_change[PANELS_PER_PORT];
    QEM_TIMER takeconfirm_timer, group_timer, cancel_timer, detail_timer, monitor_timer,
        setcolor_timer, setcolorconfirm_timer, page_timer, announce_timer, more_timer, dim_timer,
        off_timer, save_timer, text_flash_timer;
    BOOL text_flash_active;
    int text_flash_request;
    QEM_TIMER backhide_timer, qem_update_timer;
    int shortest_timer; // -1 none

    // Presentation settings
    WORD button_ballistic[32];
    WORD fade_medium, fade_slow;
    WORD text_flash_on, text_flash_period;
    BYTE panels_per_port;
    BYTE buttons_on_panel[BUTTONS_PER_PORT_MAX];
    int buttons_per_port;
    int button_width[BUTTONS_PER_PORT_MAX];
    int button_down;
    int focus_pos;
    int group_position;
    BYTE norm_level, dim_level;
    int dim_period, off_period;
    int announce_cycle;
    BTN_ANNOUNCE button_announce[BUTTONS_PER_PORT_MAX];

    // Operating state
    int panel_state;  // PANEL_STATE
    int option_state; // OPTION_STATE
    int option_group; // OPTION_GROUP
    int login_state;  // LOGIN_STATE
    int profile_pos;
    BYTE profile_current[QEM_NAME_SIZE];
    int assigned_pos;
    BYTE assigned_current[QEM_NAME_SIZE];
    int assigned_edit_pos, takeconfirm_pos, takepending_pos, cd_pos;
    int page_window, page_current, page_total;
    int more_period, more_range, voffset;
    int userid; // -1 none
    int entry_position, entry_shift;
    ITEM_TREE_NODE *entry_node;
    int entry_invalid, entry_select_pos;
    int entry_user_select[100];
    BYTE entry_buffer[32], entry_buffer1[32], entry_buffer2[32];
    char username[QEM_USERNAMES][32];
    int alpha_map[QEM_USERNAMES];
    QEM_TIMER entry_timer, logout_timer;
    int offer_profile;
    QEM_TIMER offer_timer;
    BYTE profile_next_name[QEM_NAME_SIZE];
    QEM_RC rc;
    QEM_VC vc;
    ITEM_TREE_NODE *panel_root_node, *dst_root_node, *src_root_node;
    OPTION option; // effective option of the port (root overlaid with the port node)

    // Display and transmission
    WORD qem_update;
    int qem_update_page;
    int hUpdateQEM; // eventfd
    BYTE bimg[QEM_IMAGE_BYTES];
    BYTE button_image[BUTTONS_PER_PORT_MAX][512]; // per virtual button
    DWORD button_color[240];
    WORD setup_period, offline_period, idle_period;
    BYTE qem_detail[PANELS_PER_PORT][QEM_DETAIL_LINES][QEM_DETAIL_WIDTH];
    int detail_panel, detail_select, detail_cycle;
    WORD button_delegate[PANELS_PER_PORT], button_available[PANELS_PER_PORT],
        bm_button_filter[PANELS_PER_PORT];
    BYTE bm_rotary_filter[PANELS_PER_PORT], button_color_depth[PANELS_PER_PORT];
    int setcolor_select, setcolor_select_change, setcolor_sort, setcolor_command;
    int setcolor_item[SETCOLOR_ITEMS], setcolor_item_range[SETCOLOR_ITEMS];
    int debug_button, debug_rotary, debug_command;
    QEM_TIMER debug_button_timer;
    BYTE txbuffer[PANELS_PER_PORT][QEM_TX_SIZE];
    WORD txlength[PANELS_PER_PORT];

    // Receive side: bytes of a frame still being assembled, per panel (input pass).
    BYTE rxbuffer[PANELS_PER_PORT][QEM_TX_SIZE];
    WORD rxlength[PANELS_PER_PORT];
};

// ---- Globals ----------------------------------------------------------------------------------
extern QEM_PORT qem_port_ctrl[MAX_QEM_PORT];
extern ITEM_TREE_NODE *qem_root_node;
extern WORD qem_task_no;
extern MEMIDX qem_resource_device[MAX_RD];
extern MEMIDX qem_resource_device_report[MAX_RD];
extern DWORD colors[QEM_COLOR_REGISTERS][QEM_REGISTER_COLORS];
extern BYTE sorted_colors[2][QEM_LIBRARY_COLORS];
extern BYTE newnode_flags;

// ---- Lifecycle and services (qemport.cpp) ----------------------------------------------------
BOOL qem_init();
DWORD qem_task(int unused);
DWORD qem_port_task(int port);
void qem_port_remove(QEM_PORT *lp);
BOOL qem_new_socket_check(QEM_PORT *lp);
void cleanup_qem_ports();
// Port 0..9: that port's lock; 10: the global panel lock.
void qem_lock(WORD port);
void qem_unlock(WORD port);
void qem_debug_mem_update();
// True while the panel debug flag is on (and, with bits, any of those verbosity bits).
BOOL qem_debug(DWORD verbosity_bits = 0);

// The panel task's steps, for the task and for tests: invites the offline panels (returns the
// invitations sent), builds the tree from a text and starts the ports (returns the port nodes
// with panels), stops every port and releases the tree.
int qem_invite_offline();
int qem_build_and_start(const char *text, BOOL active);
void qem_stop_and_release();
// The display pass used when no other is bound: heartbeat settings, detail requests, flushes.
void qem_update_basic(QEM_PORT *lp);

void qem_proceed();
void qem_port_update(MEMIDX index);
void qem_rd_update(MEMIDX router, WORD event);
// The panels' answers to the front panel and the tally engine (bound to their slots in
// panels_bind): a port's name, the change marks, the walk over the panels, a status record.
WORD qem_ports_get_name(char *name, WORD size, MEMIDX port);
int qem_ports_device_change(int device, int changes);
int qem_ports_max_device();
int qem_ports_next_device(int sock, int offline);
int qem_ports_device_status(int sock, BYTE *buffer);
void qem_button_change(WORD portpanel, int button, int rotary);
void qem_send_command(WORD portpanel, int command);
// Wakes the port task (adds 1 to its eventfd).
void qem_wake(QEM_PORT *lp);

// ---- Timers ----------------------------------------------------------------------------------
// Keeps the port's next wait at most ms (ms > 0).
void qem_shortest(QEM_PORT *lp, int ms);
// Starts a countdown of ms from now (0 or less: stopped).
void qem_timer_start(QEM_PORT *lp, QEM_TIMER &t, int ms);
// Counts a running timer down by the time elapsed; TRUE once when it reaches 0. Keeps the
// port's shortest_timer at the smallest time left.
BOOL qem_timer_expired(QEM_PORT *lp, QEM_TIMER &t);

// ---- Buttons -----------------------------------------------------------------------------------
// The number of buttons of the port's space before physical button panel * 16 + button.
int getVirtualButton(const QEM_PORT *lp, int panel, int button);
// The panel and button of a virtual button; FALSE when there is none.
BOOL getRealButton(const QEM_PORT *lp, int vbutton, int *panel, int *button);
// Writes "button_capture_%03u.bmp" of the port's first 16 buttons.
void make_button_image_capture(QEM_PORT *lp, int panel);
// The next free capture file number (1 to 999, its path in path), 0 when all exist.
unsigned qem_capture_next_number(char *path, size_t size);

// ---- Debug mirror (read by the debug pages)
// ------------------------------------------------------
extern char qem_debug_data_text_button[MAX_QEM_PORT][PANELS_PER_PORT][BUTTONS_PER_PANEL][4][19];
extern DWORD qem_debug_data_color[MAX_QEM_PORT][PANELS_PER_PORT][BUTTONS_PER_PANEL];
extern char qem_debug_data_text_panel[MAX_QEM_PORT][PANELS_PER_PORT][51];
extern int qem_debug_data_status_panel[MAX_QEM_PORT][PANELS_PER_PORT];
extern WORD qem_debug_data_text_report[MAX_QEM_PORT][PANELS_PER_PORT][BUTTONS_PER_PANEL];
extern char qem_debug_data_text_mem[40];
// Bits of what changed for the debug pages; every port task sets bits in it.
extern std::atomic<WORD> qem_debug_change;

// ---- Frames (qemlink.cpp) --------------------------------------------------------------------
// Completes and sends one panel's frame: flush FALSE sends only at 1000 bytes or more.
void qem_send(QEM_PORT *lp, int panel, BOOL flush);
void dbg_qem_send(QEM_PORT *lp, int panel, char *text);
// Message writers: append to the panel's frame; FALSE when it does not fit (logged).
BOOL qem_msg_image(QEM_PORT *lp, int panel, int button, int delay, const BYTE *image);
BOOL qem_msg_color(QEM_PORT *lp, int panel, int button, int delay, int duration, DWORD rgb);
BOOL qem_msg_filter(QEM_PORT *lp, int panel, WORD button_mask, BYTE knob_mask);
BOOL qem_msg_settings(QEM_PORT *lp, int panel, DWORD rgb);
BOOL qem_msg_request_details(QEM_PORT *lp, int panel);
BOOL qem_msg_command(QEM_PORT *lp, int panel, int command);
// Makes a panel's image and colour caches unknown and flags it, so the next pass resends all.
void qem_invalidate_panel(QEM_PORT *lp, int panel);
// The frame capture of the bytes sent to panel 0 of every port (while switched on).
void start_capture();
void capture(const BYTE *data, size_t length);
void end_capture();
// Run-codes a 256-byte image into out (count byte first); returns bytes written, 0 on error.
size_t qem_encode_image(const BYTE *image, BYTE *out, size_t room);
// The three colour bytes a panel of the given depth receives.
void qem_color_bytes(DWORD rgb, BYTE depth, BYTE out[3]);
// Builds one invitation datagram; returns its length (0 on error).
size_t qem_build_invitation(BYTE *out, size_t room, int button, DWORD ip, const BYTE *image);

// ---- Input (qeminput.cpp) --------------------------------------------------------------------
// The input pass of a port task: reads every panel, acts on frames, services timers.
void qem_operate(QEM_PORT *lp);
// Decodes received bytes of one panel; returns the bytes consumed (whole frames only).
size_t qem_receive(QEM_PORT *lp, int panel, const BYTE *data, size_t length);

// ---- Option tree (qemconfig.cpp) -------------------------------------------------------------
// Joins "$QEM:n" / "$QEM_n" into text (MAX_QEM_SPEC bytes); returns the variables used.
int qem_spec_assemble(char *text, size_t size);
// Items one configuration text may build: each item read (in the text, in every include and
// in every parse of a group for each node it belongs to) and each item a range makes counts
// once. The 2559 characters of a text hold at most 1280 items; ranges and groups shared by
// many nodes may multiply them, includes that include several variables each without end.
constexpr int QEM_BUILD_ITEMS_MAX = 20000;
// Parses text as a list of node at depth (0: the whole configuration text) and returns the
// characters consumed. Past QEM_BUILD_ITEMS_MAX items the build stops with one warning; what
// was built stays.
int buildTreeLevel(ITEM_TREE_NODE *node, const OPTION *option, const char *text, int depth);
// The build's compiled expressions (qemtree.cpp): from begin to end each distinct expression a
// list on this thread uses is compiled once; end frees them.
void qem_regex_build_begin();
void qem_regex_build_end();
ITEM_TREE_NODE *newTreeNode();
OPTION *newOption();
void freeTree(ITEM_TREE_NODE *node);
// Copies the indexes, levels and serials of from (at most 8) to to.
void copyIndexes(ITEM_TREE_NODE *to, const ITEM_TREE_NODE *from);
ITEM_TREE_NODE *appendTree(ITEM_TREE_NODE *first, ITEM_TREE_NODE *node);
void propagate_option(OPTION *option, const ITEM_TREE_NODE *node);
ITEM_TREE_NODE *getBaseItem(QEM_PORT *lp, OPTION *option);
void getValueIndirect(int port, const char *templ, const char *self, char *out, size_t length);
void getVariableNameIndirect(const char *templ, char *out, size_t length);
void set_variable_qem(MEMIDX variable, const char *value);
// The option flag that shows a menu item of the option state (0: never shown); the four switches
// need an option record of the base item's own (own_option).
WORD option_state_enable_bit(int state, const OPTION *option, BOOL own_option);
// The configuration word of bit n of enable and enable_mask ("" beyond the 14).
const char *qem_enable_word(int bit);
int getOptionGroups(int panel_state, const OPTION *option, int *mask);
int setOptionGroup(int group, int mask);
// Releases the whole tree and the option pool (no port task may run).
void qem_tree_release();

int countTreeItem(const ITEM_TREE_NODE *node);
int countTreeItemStatus(const ITEM_TREE_NODE *node);
int walkTreeCount(const ITEM_TREE_NODE *node);
void walkTree(const ITEM_TREE_NODE *node, NODE_PARAMS *params);
void walkTreeFind(const ITEM_TREE_NODE *node, NODE_PARAMS *params);
int positionTreeItem(const ITEM_TREE_NODE *first, int n);
int itemTreePosition(const ITEM_TREE_NODE *first, int position);
ITEM_TREE_NODE *findTreeItemByName(ITEM_TREE_NODE *first, const char *name);
ITEM_TREE_NODE *findTreeItemByPosition(ITEM_TREE_NODE *first, int n);
int findTreeItemPositionByName(const ITEM_TREE_NODE *first, const char *name);
BOOL isSearchable(const ITEM_TREE_NODE *first, int window);
// Allocation of nodes and options is shared by all ports: this lock serialises it.
void qem_tree_lock();
void qem_tree_unlock();

// ---- Dumps (qemdump.cpp) -----------------------------------------------------------------------
// The debug pages' view of a panel (modes 0 to 6, see the debug pages); 1 when buffer was
// filled.
WORD qem_dump(int mode, int portpanel, int button, int line, DWORD *color, char *buffer,
              int bufferlen);
// The console dump of the ports' router trees and the option tree.
void qem_tree_dump();
void qem_tree_dump_level(const ITEM_TREE_NODE *node, int level);

// ---- Colours (qemcolor.cpp) ------------------------------------------------------------------
// Sets option->color and color_high from a colour word; FALSE when the word is not a colour.
BOOL decodeColor(OPTION *option, const char *text);
DWORD high_color(DWORD rgb);
DWORD low_color(DWORD rgb, int percent);
DWORD adj_color(DWORD rgb, int percent);
void RGBtoHSL(DWORD rgb, int *h, int *s, int *l);
DWORD HSLtoRGB(int h, int s, int l);
int colorClass(int h, int s, int l);
// Orders two library colours (indexes) by class, hue, value and saturation: -1, 0 or 1.
int sortColor(int a, int b);
// The named colours of the library: 136 entries.
constexpr int QEM_COLOR_NAMES = 136;
struct QEM_COLOR_NAME {
    const char *name;
    DWORD rgb;
};
extern const QEM_COLOR_NAME ColorSpec[QEM_COLOR_NAMES];
// Fills sorted_colors: order 0 the library order, order 1 sorted with sortColor.
void qem_sort_colors();

// One entry of an option menu: its label, the option state it operates and its group.
struct OPTION_MENU_ENTRY {
    const char *label;
    int option_state;
    int option_group;
};

// Tree memory counters for the status line.
extern DWORD qem_debug_mem_used;
extern DWORD qem_debug_mem_total;
extern int qem_option_count;

// ---- Hooks into the display and routing parts ------------------------------------------------
// Slots filled in panels_bind() by the files that own them; each default does nothing.
struct qem_hook_table {
    // The display pass of a port task (port lock held).
    void (*update)(QEM_PORT *lp);
    // Called by the port task after each wait, before it takes its lock: reads what must not be
    // asked for under the port lock (the unit status, whose lock is taken before port locks).
    void (*before_pass)(QEM_PORT *lp);
    // Destination/source items of a profile list (depth 2 / 3+ of the configuration text).
    void (*build_destinations)(ITEM_TREE_NODE *node, const OPTION *option, const char *item,
                               ITEM_TREE_NODE *search);
    void (*build_sources)(ITEM_TREE_NODE *node, ITEM_TREE_NODE *dst, WORD levels,
                          const OPTION *option, const char *item, ITEM_TREE_NODE *search);
    // Marks the buttons of the port's button space (buttons_on_panel).
    void (*reserve_buttons)(QEM_PORT *lp);
    // Resets the announce flashing of a port.
    void (*init_announce)(QEM_PORT *lp, BOOL all);
    // Rebuilds the port's destination / source tree for the selected item.
    void (*rebuild_destinations)(QEM_PORT *lp, ITEM_TREE_NODE *item);
    void (*rebuild_sources)(QEM_PORT *lp, ITEM_TREE_NODE *item);
    // Button events after the input pass's routing: vbutton is the virtual button (-1 for a
    // knob event), press TRUE/FALSE, steps the knob steps of the frame (0 for a button).
    void (*login_event)(QEM_PORT *lp, int vbutton, BOOL press, int steps);
    void (*entry_event)(QEM_PORT *lp, int vbutton, BOOL press, int steps);
    // The option menu: returns the buttons it takes (0 when it took none); steps left over are
    // returned through *steps.
    int (*menu_event)(QEM_PORT *lp, int vbutton, BOOL press, int *steps);
    // Knob push outside text entry: opens or closes the option menu.
    void (*menu_toggle)(QEM_PORT *lp);
    // The page handler of the current panel state.
    void (*page_event)(QEM_PORT *lp, int vbutton, BOOL press, int steps);
    // The announce flashing step of a pass.
    void (*go_announce)(QEM_PORT *lp);
    // Asks for the port's state record to be written a second after the last such request.
    void (*save_panel_state)(QEM_PORT *lp);
    // Writes the port's state record (the save timer ran out).
    void (*write_panel_state)(QEM_PORT *lp);
    // Timer expiries whose action lives elsewhere (group check, colour save, log-out user).
    void (*group_check)(QEM_PORT *lp);
    void (*save_colors)(QEM_PORT *lp, int reg);
    void (*logout)(QEM_PORT *lp);
    // The option menu of a panel state: sets *entries, returns the entry count.
    int (*option_menu)(int panel_state, const OPTION_MENU_ENTRY **entries);
    // Applies a "registercolor" value to the colour registers.
    void (*register_color)(const char *text);
    // TRUE on the unit that serves the panels (default: the changeover's answer).
    BOOL (*unit_active)();
    // Waits until the changeover is settled and the configuration loaded.
    void (*setup_wait)();
    // Sets the colour registers at the panel task's start and reads the colour file.
    void (*init_colors)();
    // Applies the stored panel edits and profiles to the new tree.
    void (*load_edits)();
    // Gathers the access groups and PINs of the new tree.
    void (*access_groups)();
    // Restores the port's stored state at its start (port lock held).
    void (*restore_state)(QEM_PORT *lp);
    // The host user name of a user id (default: the host user database).
    const char *(*user_name)(int userid);
    // Asks the front panel to refresh its device lists (called without the port lock).
    void (*device_update)();
    // Sends a variable change to the peer units by name.
    void (*variable_update_request)(const char *name);
};
extern qem_hook_table qem_hooks;
