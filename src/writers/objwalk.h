// Walking the records a writer port keeps in an object store (its sockets, one record a
// connection), in creation order, with each record the walk changed written back.
#pragma once

#include "memory/object.h"
#include "port/wintypes.h"

// Calls fn(index, record, write) for every record of the store (none while it is 0xFFFF); fn
// returns FALSE to stop the walk and sets write to have write_back(index, record) store the
// record. The store is read through the reference at every step, so a walk sees the port's
// store as it stands.
template <typename RECORD, typename F, typename W>
void objwalk_records(const OBTHDL &store, F fn, W write_back) {
    if (store == 0xFFFF)
        return;
    OBJIDX index = 0xFFFF;
    RECORD record;
    while (object_next2(store, &index, &record)) {
        BOOL write = FALSE;
        BOOL go_on = fn(index, record, write);
        if (write)
            write_back(index, record);
        if (!go_on)
            break;
    }
}
