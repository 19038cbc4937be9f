// The device supervisor: the main thread's loop once start-up is done. It executes the
// requests other tasks send it (remove a router whose port failed for good, change the unit's
// address) and every 4000 ms runs the housekeeping of the process: memory and task checks,
// partner lists, changeover check, the watch of the Redis mode and of the files whose change
// restarts the unit or is acted on.
#pragma once

#include <sys/stat.h>

#include "exec/task.h"
#include "port/wintypes.h"

constexpr WORD SUPERVISOR_MSG_SHUTDOWN = 16;   // two WORDs: router index, device model
constexpr WORD SUPERVISOR_MSG_IPA_CHANGE = 17; // one DWORD: the new IPv4 address
constexpr int32_t SUPERVISOR_SCAN_MS = 4000;
constexpr int32_t SUPERVISOR_PEND_MS = 1000;

// Removes a device by status-device index (0xFFFFFFFF: none) or device index.
typedef BOOL comm_device_remove_fn(DWORD statdev_index, DWORD device_index, WORD pport, WORD model,
                                   const char *cfile, int line);

// What the supervisor needs of later subsystems; a hook left null does nothing.
struct supervisor_service_hooks {
    BOOL (*ndfhdl_execute)();              // reread "GNDF.TXT"
    void (*zebnet_partner_list_refresh)(); // partner lists of the unit network
    void (*xover_setup_check)(int line);   // _xover_setup_check
    void (*xover_simulate3)(int mode);     // toggle the simulated changeover input
    WORD (*get_device_physical_port)(WORD router_index);
    comm_device_remove_fn *comm_device_remove; // __comm_device_remove
    void (*router_destroy)(WORD router_index);
    void (*comm_change_IP_address_execute)(DWORD address); // stores it and restarts
    BYTE *serial_fatal_error;                              // bit 0: a fatal serial error to report
};
extern supervisor_service_hooks supervisor_services;

// One watched file: its name, its status at the last scan (zero until seen) and the action a
// new modification time runs: 0 restart (with automatic restart on), 1 reread the global
// network file, 2 log only.
struct FILECTRL {
    const char *name;
    struct stat stat;
    int action;
};
constexpr int FILECTRL_COUNT = 5;
extern FILECTRL filectrl[FILECTRL_COUNT];

extern TASKHDL device_supervisor_task_no; // NULL_TASK until device_supervisor_init
extern BOOL in_progress;                  // a request is being executed
extern int32_t xover_sim_timer_gtick;     // time base of the changeover simulation timer
extern BOOL xover_sim_active;

// Takes the supervisor's task number and message queue. TRUE (a missing number is already a
// report of the executive).
BOOL device_supervisor_init();
// The loop: device_supervisor_start, then device_supervisor_pass for ever.
[[noreturn]] void device_supervisor();
// Forgets every file status, marks the first scan and takes the Redis mode as seen.
void device_supervisor_start();
// One turn of the loop: waits up to pend_ms (-1: not at all) for a request and executes it,
// then runs the housekeeping when 4000 ms of tick have passed since the last.
void device_supervisor_pass(int32_t pend_ms);
// Requests; each is queued for the supervisor, which executes them one after the other.
void device_supervisor_shutdown_request(WORD router_index, WORD device_model);
void device_supervisor_ipa_change_request(DWORD address);
