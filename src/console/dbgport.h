// Debug pages of ports, networks, GPI boards, tally areas and queues, panels, threads and
// variables; and the services around the pages: enabling page types by name, printing pages
// into the debug file, the network address editor of the system page, the debug file viewer.
#pragma once

#include "port/wintypes.h"

// Page functions: the argument is ignored; each draws until the page type changes, then 0.
int dump_zebnet_info(int);
int dump_5910c_info(int);
int dump_5911c_info(int);
int dump_5911_info(int);
int dump_comm_ports(int);
int dump_tally_areas(int);
int dump_comled(int);
int dump_global_variable(int);
int dump_kldk2_devices(int);
int dump_qrm60(int);
int dump_sonynames(int);
int dump_rpp_info(int);
int dump_qrrpp(int);
int dump_gblnet(int);
int test_cpu_slack(int);
int dump_umd_speed(int);
int ping_network(int);
int dump_uip_pport(int);
int dump_qem(int);
int dump_tally_status(int);
int dump_clock_timer_info(int);
int dump_thread_activity(int);
int dump_tally_queues(int);

// Page types by a prefix of their title (case-sensitive, the first match in type order).
// set: enable or disable; pages 0 or more also sets the page count. FALSE when none matches.
BOOL _dbg_page_type_enable(const char *name, BOOL set);
BOOL dbg_page_type_setup(const char *name, int pages);
BOOL dbg_page_type_enable_pages(const char *name, BOOL set, int pages);
// FALSE when index is not a page type.
BOOL dbg_page_type_enable_by_index(int index, BOOL set);
// The page type whose title begins with name, or -1.
int dbg_page_type_find(const char *name);

// The page print step: copies a newly shown page into the debug file while printing is on.
void debug_page_print();
// The same, only while the home page (standard output) is shown.
void debug_page_print_page0();
// The network address editor of the system page, one key.
void setup_ip_address(int key);
// Shows the debug file on the console, 23 lines a screen.
void dump_debug_file();

// State the keys of the ping and CPU slack pages set.
extern WORD debug_device;               // socket entry of the ping page; 0xFFFF none
extern LONG debug_interval;             // ms between pings
extern LONG debug_timeout;              // ping time-out, ms
extern DWORD cpu_slack_test_interation; // page passes per measurement of the CPU slack page
