// The switchboard from a status device to the driver of its type: evaluation requests, change
// posts, local-change tests, direct texts and GPI output removal. Drivers are a later tier:
// each registers its entries per type here; a type nobody registered answers TRUE and drops.
#pragma once

#include "statdev/statdev.h"

// What a driver says of a new frame before it is set up: it can be set up now; the device it
// sits on is not there (the frame waits for it, kept); or it is refused for a reason.
enum class STATDEV_ADMIT : BYTE { now, no_owner, refused };

// Entries one driver registers for one type. Null entries are "nothing there".
struct STATDEV_TYPE_ENTRIES {
    // Evaluate the device again (unit kind, type, physical port, the driver's port index).
    BOOL(*evaluation_request)
    (UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD port_idx, SDVIDX statdev_index,
     const char *file, int line);
    // The device's evaluated text (or something else it shows) changed.
    void (*change_post)(SDVIDX statdev_index, WORD port_idx, const char *file, int line);
    // A direct text (XD record) for the device on the model's logical port.
    void (*direct_text)(SDVIDX statdev_index, WORD logical_port, const char *text);
    // Asked of a frame (a device that sits on another) before its set-up, and again before a
    // waiting frame is bound: whether its owner is there and has a place for it, and whether
    // its fields are the driver's. A refusal writes a short reason into reason (size bytes).
    // Null: the set-up alone decides.
    STATDEV_ADMIT (*admit)(SDVIDX statdev_index, char *reason, WORD size);
    // The frames of this type one owner holds at most (0: no such limit): frames that wait for
    // their owner are refused past it, as the owner would refuse them when it comes.
    WORD owner_places;
};
// Replaces the entries of one type (null clears them); FALSE for a type above 59.
BOOL statdev_type_entries_register(SDTYPE type, const STATDEV_TYPE_ENTRIES *entries);
// The entries registered for a type (all null when none, or for a type above 59).
STATDEV_TYPE_ENTRIES statdev_type_entries(SDTYPE type);

// Calls out of the switchboard that are not per type. Defaults: nothing there.
struct STATDEV_DISPATCH_HOOKS {
    // The 5911 GPI board task removes the outputs of a device being deleted.
    void (*dio5911_output_remove)(SDVIDX statdev_index);
};
extern STATDEV_DISPATCH_HOOKS statdev_dispatch_hooks;
// Installs the non-null slots.
void statdev_dispatch_hooks_register(const STATDEV_DISPATCH_HOOKS *hooks);
// The switchboard's registrations: the timed variables' evaluation requests.
void statdev_dispatch_bind();

// Whether an evaluation request of the type reaches anything: FALSE for a type whose requests
// are answered with the warning "tvar not supported for display type" (and for an unknown one).
BOOL statdev_type_evaluated(SDTYPE type);
// An evaluation request for one device. Unit kind EXP_ROPC goes to the tally task whatever
// the type; EXP_STATDEV goes to the entry of the type passed. TRUE when placed or dropped,
// FALSE only when the type's entry refused it (the change list asks again later).
BOOL _statdev_evaluation_request(UNIT_TYPE unit_type, DWORD type, PPORT pport, WORD port_idx,
                                 DEVIDX device_index, const char *file, int line);
#define statdev_evaluation_request(u, t, p, i, d)                                                  \
    _statdev_evaluation_request(u, t, p, i, d, __FILE__, __LINE__)
BOOL statdev_evaluation_request2(SDVIDX statdev_index);
// The type, physical port and driver port index of a device; FALSE (type 0, port 0, index
// 0xFFFF) when the index names no device in use.
BOOL statdev_evaluation_info(SDVIDX statdev_index, DWORD *type, PPORT *pport, WORD *port_idx);
// Hands a changed device to its driver's change post; change is passed on unread.
void _statdev_change_post(SDVIDX statdev_index, BOOL change, const char *file, int line);
#define statdev_change_post(i, c) _statdev_change_post(i, c, __FILE__, __LINE__)
// TRUE when the device's "DE" command variable changed since the tally engine last asked, for
// the types that read it; FALSE for every other type.
BOOL statdev_local_change(SDVIDX statdev_index);
// Removes a deleted GPI device's board outputs (5911 types), then sleeps the caller 200 ms.
void statdev_output_remove(SDVIDX statdev_index);
// Stores text as the device's evaluated text; TRUE when it differed from the stored one.
BOOL statdev_device_text_compare(SDVIDX statdev_index, const char *text);
void statdev_device_info_set();
// Colours: the colour code of a colour token on the device.
WORD set_stdcolour(DWORD statdev_index, const char *str);
