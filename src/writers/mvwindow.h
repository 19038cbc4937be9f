// Reading a multiviewer window's device for its command: the serial multiviewer drivers with
// layouts each build a window's command from what this reads.
#pragma once

#include <cstring>

#include "port/wintypes.h"
#include "statdev/statdev.h"

// The device's evaluated text, display id and size, copied under the device's read lock so
// the command is built with no lock held; false when the device is gone.
inline bool mv_window_read(SDVIDX statdev_index, char (&text)[STATDEV_TEXT_SIZE], WORD *id,
                           WORD *size) {
    statdev_lockr sd(statdev_index);
    if (!sd)
        return false;
    memcpy(text, sd->text[1], sizeof text);
    text[sizeof text - 1] = '\0';
    *id = sd->id;
    *size = sd->size;
    return true;
}
