// Changeover activation and backup: what going active or backup does. Active: the virtual
// addresses on the "ethN:1" aliases with an ARP announcement, this unit's routers set up again on
// their ports, status devices, output control, GPI and panel LEDs started, start-up event 0 set.
// Backup: all of it undone. Both run in the changeover check task only.
#pragma once

#include <atomic>

#include "comm/devmodel.h"
#include "memory/sdvalloc.h"
#include "net/changeover/xover.h"
#include "port/wintypes.h"

void _xover_active(int line);
void _xover_backup(int line);
#define xover_active() _xover_active(__LINE__)
#define xover_backup() _xover_backup(__LINE__)
void xover_active_execute();
void xover_backup_execute();
// Brings the virtual address of every network device whose bit is set in netmap up (active) or
// down: 0, or -1 when a step failed.
int set_virtual_ip(WORD netmap, BOOL active);

// Set when the backup sequence has run and no other status was written since; a status set
// without the sequence clears it, so that the next backup decision still runs the sequence.
extern std::atomic<BOOL> xover_backup_done;

// The calls into the device layer the sequences make; the real ones by default, a test
// records its own.
struct XOVER_DEVICE_CALLS {
    BOOL(*comm_device_restart)
    (WORD interface_no, PPORT physical_port, DWORD address1, DWORD address2, WORD ipport1,
     WORD ipport2, WORD new_model, WORD old_model, const char *format, DEVIDX device_index,
     BOOL xover_request);
    BOOL (*comm_device_shutdown)(DEVIDX device_index, PPORT physical_port, WORD model);
    void (*statdev_restart)();
    void (*statdev_shutdown)();
    void (*router_control_task_restart)();
    void (*router_control_task_shutdown)();
    void (*dio5910_restart)();
    void (*dio5910_shutdown)();
    void (*qrrpp_restart)();
    void (*comled_cancel)();
    void (*set_grace_period)(WORD port, WORD period);
    void (*tally_calc_post_request)();
    void (*zebnet_wapi_user_refresh_request)();
    // One step of an activation's wait for the readers (a task delay of ms).
    void (*read_wait_step)(DWORD ms);
    // Whether the partner's link was heard from within ms before the tick.
    BOOL (*partner_heard)(DWORD tick, DWORD within);
    // A display held for a router that has now answered is evaluated again.
    void (*display_evaluation_request)(BYTE tootype, DWORD device);
};
extern XOVER_DEVICE_CALLS xover_device_calls;
// The unit's display_evaluation_request: the display evaluated again by its driver, and sent as
// it stands.
void xover_display_release(BYTE tootype, DWORD device);
// A reader's word on one of the router's outputs, changed or not (the router model's status
// notice for every update it applies): what a takeover waits for. A peer's record is none.
void xover_router_read(MEMIDX router, MEMIDX output);
// Whether a partner's crosspoint record may write the router: this unit is backup and the router
// is one of its own whose device the backup removed, so the standby keeps its partner's state.
BOOL xover_router_kept(MEMIDX router);
// Run by every check pass: the displays an activation held for routers that had not answered
// are driven once each of those has been read.
void xover_read_hold_check();
// The tally engine's notice that an evaluation of the output object (a display) read the
// router output: while the output's router is held after a takeover, the display is marked.
void xover_router_output_read(MEMIDX output, DWORD device, BYTE tootype);
// Whether the display's last evaluations read a router still held after a takeover: its sends
// wait for that router (a lock only while some router is held, else one atomic read).
BOOL xover_display_held(SDVIDX device);
// The activation's wait is over and only routers that have not answered keep it under way: the
// drivers that hold each display reading one of those (xover_display_held) drive the others.
extern std::atomic<BOOL> xover_displays_apart;
// xover_local_active2 with simulation, for a display driver that asks xover_display_held before
// each display's send: after a takeover it drives as soon as the wait for the readers is over.
BOOL xover_displays_active(WORD node);

// The tool that announces a virtual address ("arping", looked up on PATH).
extern const char *xover_arping_tool;
