// Table-driven debug pages: the row record that describes one value of another module (where
// it is, how it is drawn and where on the screen), the page function that draws any such
// table, and the seven tables (help, debug flags, comm debug, console debug, console message
// types, 5911 devices, global network data).
#pragma once

#include <atomic>
#include <cstdint>

#include "port/dos.h"
#include "port/wintypes.h"

enum DATATYPE : int32_t {
    DT_BYTE = 0,
    DT_BYTEHEX = 1,
    DT_WORD = 2,
    DT_WORD2 = 3,
    DT_WORDHEX = 4,
    DT_DWORD = 5,
    DT_DWORDHEX = 6,
    DT_ARRAY_BYTE = 7,
    DT_ARRAY_BYTE_F1 = 8,
    DT_ARRAY_BYTE_F2 = 9,
    DT_ARRAY_BYTE_F3 = 10,
    DT_ARRAY_BYTE_F4 = 11,
    DT_ARRAY_LOGWORD = 12,
    DT_ARRAY_WORD = 13,
    DT_ARRAY_WORD_NOHEX = 14,
    DT_ARRAY_DWORD = 15,
    DT_ARRAY_DWORD2 = 16,
    DT_ARRAY_INT = 17,
    DT_ARRAY_AVENUE = 18,
    DT_STRING = 19,
    DT_USER = 20,
    DT_TERM = 21,
    DT_TIME = 22,
    DT_DATE = 23,
    DT_PTR = 24,
    DT_PTRVAL = 25,
    DT_BIT0 = 26,
    DT_BIT1 = 27,
    DT_BIT2 = 28,
    DT_BIT3 = 29,
    DT_BIT4 = 30,
    DT_BIT5 = 31,
    DT_BIT6 = 32,
    DT_BIT7 = 33,
    DT_IPADDRESS = 34,
    DT_MACADDRESS = 35,
    DT_ENABLE = 36,
};

// Where a row's data is found. Most rows name a variable of another module directly; the
// counters of modules above the console's tier are found by name in the counters registry
// (log/dbgcounters.h) each time the page is drawn, so a name nobody registered shows zeroes.
struct DATA_DISPLAY {
    const char *str; // label written when the page is drawn; nullptr = no label
    WORD page;       // page of the type on which the row is shown
    WORD line;       // screen line, 3-24
    WORD column;     // screen column, 1-79
    DATATYPE type;   // how the data is read and drawn
    const void *ptr; // the data (nullptr with counter set: the registry's counter)
    WORD data_size;  // items drawn from the data
    int32_t items_per_page;
    BOOL allow_tabbing;            // the network address editor may select the value
    BOOL is_flag;                  // a debug flag offered by name
    const char *counter = nullptr; // registered counter array, when ptr is nullptr
    DWORD counter_offset = 0;      // first byte of the registered array that the row shows
};

// The tables; each ends with a row of type DT_TERM.
extern const DATA_DISPLAY display_help[];
extern const DATA_DISPLAY display_debug_flags[];
extern const DATA_DISPLAY display_system_event[];
extern const DATA_DISPLAY display_console_event[];
extern const DATA_DISPLAY display_message_types[];
extern const DATA_DISPLAY display_5911_device[];
extern const DATA_DISPLAY display_gblnet_data[];
extern const DATA_DISPLAY null_page_type[];

// The network item of the system page the address editor has selected (drawn in brackets),
// nullptr when none; set by the editor in the keyboard task.
extern std::atomic<const DATA_DISPLAY *> current_screen_item;

// The wall clock the time and date rows show (GetLocalTime; tests place their own).
extern void (*dbgtable_local_time)(SYSTEMTIME *st);

// The page function of the table-driven page types: draws the page type's table until the
// page type changes; 0.
int display_page_data(int);
// One pass of the rows of table's page `page`: with init its labels first. L is the label width
// (the longest label plus 2) the values stand right of; returns the one used.
int display_page_data_pass(const DATA_DISPLAY *table, WORD page, BOOL init, int L);
