// The steps the serial drivers of the maker's display units share on a port record: the port
// a display stands on, its device list (leaving it, turning it round) and the end of a removed
// display's queued work. Each driver keeps its own record type and its locks; a record holds
// sdv_queue_user, device_list, changed_koq, new_koq and koq_direct_text with their locks.
#pragma once

#include "comm/ports.h"
#include "memory/sdvalloc.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/info.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "writers/directtext.h"
#include "writers/serwalk.h"

namespace serport {

// The info words a display unit's driver keeps on each of its devices.
constexpr WORD INFO_VALID = 0; // the driver's mark while the device stands on a port
constexpr WORD INFO_QLOC = 1;  // its element on the port's device list
constexpr WORD INFO_LPORT = 2; // the port

// The logical port of the device's physical port on the driver's row; none when it maps to
// none of the driver's count ports.
inline LPORT device_lport(SDVIDX statdev_index, WORD model, LPORT count, LPORT none) {
    PPORT pport;
    {
        statdev_lockr sd(statdev_index);
        if (!sd)
            return none;
        pport = sd->physical_port;
    }
    LPORT lport = _get_logical_port(model, pport, FALSE);
    return lport < count ? lport : none;
}

// The device still stands on this port's device list (a device taken from a queue may have
// been removed since).
inline bool device_on_port(SDVIDX statdev_index, LPORT lport, WORD valid_mark) {
    if (!sdvalloc_device_in_use(statdev_index))
        return false;
    WORD valid = 0, at = 0xFFFF;
    statdev_info_get(statdev_index, INFO_VALID, &valid);
    statdev_info_get(statdev_index, INFO_LPORT, &at);
    return valid == valid_mark && at == lport;
}

template <typename PORT> BOOL users_taken(const PORT *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

// Takes the device off the port's device list, at its element qloc when it stands there still,
// else wherever it stands. The caller holds what guards the list.
template <typename PORT> void device_unqueue(PORT *p, MEMIDX qloc, SDVIDX statdev_index) {
    if (!users_taken(p))
        return;
    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    SDVIDX held = NULL_SDVIDX;
    queueSDV_forward(user, &held, qloc);
    if (held == statdev_index)
        unqueueSDV(user, nullptr, qloc, &p->device_list);
    else
        serwalk_queue_purge(user, &p->device_list, statdev_index);
}

// Moves the head of the device list to its tail; the head device, NULL_SDVIDX when empty. The
// caller holds what guards the list.
template <typename PORT> SDVIDX device_list_rotate(PORT *p) {
    if (!users_taken(p) || p->device_list.start == 0xFFFF)
        return NULL_SDVIDX;
    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    MEMIDX head = p->device_list.start;
    SDVIDX dev = NULL_SDVIDX;
    queueSDV_forward(user, &dev, head);
    if (p->device_list.end != head && queueSDV_unlink(user, nullptr, head, &p->device_list))
        queueSDV_link_after(user, head, p->device_list.end, &p->device_list);
    return dev;
}

// A direct text holds the port.
template <typename PORT> bool direct_text_active(PORT *p) {
    CsHold hold(&p->cs_direct_text);
    return p->koq_direct_text.start || !direct_text_idle(p->koq_direct_text);
}

// A removed device waits in none of the port's queues any more (its evaluation list too, where
// the port has one), and a direct text it owned ends with it: the port's other units would
// otherwise stay silent for good. Under the port's direct text, then each queue's lock.
template <typename PORT> void removed_purge(PORT *p, SDVIDX statdev_index) {
    if (!users_taken(p))
        return;
    CsHold direct(&p->cs_direct_text);
    {
        CsHold changed(&p->cs_changed_koq);
        serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_koq, statdev_index);
    }
    {
        CsHold fresh(&p->cs_new_koq);
        serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], &p->new_koq, statdev_index);
    }
    if constexpr (requires { p->evaluation_list; }) {
        CsHold evaluate(&p->cs_evaluate);
        WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
        queueSDV_lockw(user);
        serwalk_queue_purge(user, &p->evaluation_list, statdev_index);
        queueSDV_unlockw(user);
    }
    DIRECT_TEXT_CTL &dt = p->koq_direct_text;
    if (dt.device == statdev_index) {
        dt.put = dt.get = 0;
        dt.start = dt.stop = FALSE;
        dt.device = DIRECT_TEXT_NO_DEVICE;
    }
}

// Queues the device on the port's changed list, under its direct text and then that list's
// lock, where then() runs too; false when the port has no queues.
template <typename PORT, typename THEN>
bool change_queue(PORT *p, SDVIDX statdev_index, THEN then) {
    CsHold direct(&p->cs_direct_text);
    CsHold changed(&p->cs_changed_koq);
    if (!users_taken(p))
        return false;
    serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], statdev_index, &p->changed_koq);
    then();
    return true;
}

// Queues a new device on the port's new list under that list's lock; false when the port has no
// queues.
template <typename PORT> bool new_queue(PORT *p, SDVIDX statdev_index) {
    CsHold hold(&p->cs_new_koq);
    if (!users_taken(p))
        return false;
    serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], statdev_index, &p->new_koq);
    return true;
}

// Queues the device on the port's evaluation list under that list's lock and its queue user's,
// then() running under the list's lock; false when the port has no queues.
template <typename PORT, typename THEN>
bool evaluation_queue(PORT *p, SDVIDX statdev_index, THEN then) {
    CsHold hold(&p->cs_evaluate);
    if (!users_taken(p))
        return false;
    WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    queueSDV_lockw(user);
    serwalk_queue_append(user, statdev_index, &p->evaluation_list);
    queueSDV_unlockw(user);
    then();
    return true;
}

} // namespace serport
