// The opening of a serial reader's port removal.
#pragma once

#include "comm/serial/serstop.h"
#include "exec/mailbox.h"
#include "readers/serslot.h"

// Takes the port's write lock and finds the port's record when it reads the router
// (device_index), then ends the record's task (woken through its mailbox wake). nullptr when the
// router owns nothing on the port (a second one, or one beyond the records): the lock is let go.
// Otherwise the lock is held. The record's run flag is its member run.
template <typename PORT>
PORT *serial_remove_begin(const SERSLOT_TABLE<PORT> &t, LPORT lport, DEVIDX device_index,
                          WORD PORT::*task_no, MAILBOX PORT::*wake) {
    PORT *p = serslot_lock_router(t, lport, static_cast<MEMIDX>(device_index));
    if (p)
        serial_reader_task_stop(t.model, lport, &(p->*task_no), &p->run, &(p->*wake));
    return p;
}
