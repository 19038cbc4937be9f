// Debug pages of ports, networks, panels and the services around the pages: least forms that
// draw nothing and find nothing until the pages are built.
#include "console/dbgport.h"

int dump_zebnet_info(int) {
    return 0;
}
int dump_5910c_info(int) {
    return 0;
}
int dump_5911c_info(int) {
    return 0;
}
int dump_5911_info(int) {
    return 0;
}
int dump_comm_ports(int) {
    return 0;
}
int dump_tally_areas(int) {
    return 0;
}
int dump_comled(int) {
    return 0;
}
int dump_global_variable(int) {
    return 0;
}
int dump_kldk2_devices(int) {
    return 0;
}
int dump_qrm60(int) {
    return 0;
}
int dump_sonynames(int) {
    return 0;
}
int dump_rpp_info(int) {
    return 0;
}
int dump_qrrpp(int) {
    return 0;
}
int dump_gblnet(int) {
    return 0;
}
int test_cpu_slack(int) {
    return 0;
}
int dump_umd_speed(int) {
    return 0;
}
int ping_network(int) {
    return 0;
}
int dump_uip_pport(int) {
    return 0;
}
int dump_qem(int) {
    return 0;
}
int dump_tally_status(int) {
    return 0;
}
int dump_clock_timer_info(int) {
    return 0;
}
int dump_thread_activity(int) {
    return 0;
}
int dump_tally_queues(int) {
    return 0;
}

BOOL _dbg_page_type_enable(const char *, BOOL) {
    return FALSE;
}
BOOL dbg_page_type_setup(const char *, int) {
    return FALSE;
}
BOOL dbg_page_type_enable_pages(const char *, BOOL, int) {
    return FALSE;
}
BOOL dbg_page_type_enable_by_index(int, BOOL) {
    return FALSE;
}
int dbg_page_type_find(const char *) {
    return -1;
}
void debug_page_print() {}
void debug_page_print_page0() {}
void setup_ip_address(int) {}
void dump_debug_file() {}

WORD debug_device = 0xFFFF;
LONG debug_interval = 1000;
LONG debug_timeout = 2000;
DWORD cpu_slack_test_interation;
