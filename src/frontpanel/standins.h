// Stand-ins for the front panel, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "port/wintypes.h"

void uip_init();
void uip_start();
void uip_set_watchdog_update(WORD port, int32_t timeout_ms);
// The firmware version text the front-panel controller reported on a panel port; "" here.
const char *get_firmware_version_text(WORD port);
// Sets a front-panel port's grace period; logged until the front panel is built.
void set_grace_period(WORD port, WORD period);
void uip_zeb_update(WORD port);
void uip_glbnet_update();

// The changeover unit's input, until the front-panel link is built: six digits (fault, manual,
// active, local_b, local_ready, remote_ready) on the first line of "aco_status.txt" in the run
// folder or of the "aco_input=" path, read every 250 ms by a task uip_start starts, and passed
// to xover_update. No file, no call.
const char *aco_input_path();
// One line (without its end of line): TRUE when it was six digits 0 or 1 and went to
// xover_update; else a warning and nothing.
BOOL aco_input_line(const char *line, size_t length);
// One read of the input: TRUE when a line went to xover_update.
BOOL aco_input_poll();
void aco_input_start();

// The online device list and the search requests, until the front panel is built. The list is
// the front panel's; the set-up service's search fills it. An entry with mac 0 is empty;
// entries are kept packed from the start.
struct DEVICEONLINE_LIST {
    uint64_t mac; // the six MAC bytes, the first in bits 40-47
    WORD nic;     // the network interface that found it
    DWORD ip, subnet, gateway;
    int serial;
    WORD id; // unit ID, 56 for none
    WORD io; // I/O count
    char product[16];
};
constexpr int DEVICEONLINE_LIST_SIZE = 224;
extern DEVICEONLINE_LIST deviceonline_list[DEVICEONLINE_LIST_SIZE];

// The requests the front panel makes; tests set them. Each request is taken once.
void uip_find_online_devices();
BOOL uip_find_online_devices_now();
void uip_setup_online_device(BOOL wuk, uint64_t mac, DWORD ip, DWORD subnet, DWORD gateway,
                             WORD nic);
BOOL uip_setup_online_device_now(BOOL *wuk, uint64_t *mac, DWORD *ip, DWORD *subnet, DWORD *gateway,
                                 WORD *nic);
// The search's reports to the front panel: recorded (counted, last pass and interface kept).
void uip_set_deviceonline_event(WORD port);
void uip_set_deviceonlinecount_event(WORD port, WORD count, WORD nic);
struct uip_deviceonline_record {
    std::atomic<int> list_events{0};
    std::atomic<int> count_events{0};
    std::atomic<int> last_count{-1};
    std::atomic<int> last_nic{-1};
};
extern uip_deviceonline_record uip_deviceonline_events;
