// Debug pages of the live model (status devices, routers, signals, clocks, memory): least forms
// that draw nothing until the pages are built.
#include "console/dbgmodel.h"

int dump_status_devices(int) {
    return 0;
}
int dump_routers(int) {
    return 0;
}
int dump_router_outp(int) {
    return 0;
}
int dump_router_inp(int) {
    return 0;
}
int dump_signal_array(int) {
    return 0;
}
int dump_mpk3040_devices(int) {
    return 0;
}
int dump_mpkDD35_devices(int) {
    return 0;
}
int dump_kalypso_devices(int) {
    return 0;
}
int dump_clocks(int) {
    return 0;
}
int dump_clock_list(int) {
    return 0;
}
int dump_qralm_devices(int) {
    return 0;
}
int dump_memory(int) {
    return 0;
}
int old_dump_status_devices(int) {
    return 0;
}
void dump_signal_array2() {}
