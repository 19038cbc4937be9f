// A display port's direct text: the characters an XD record collects for one display of the
// port, sent with that display's next messages while the port's other displays wait.
#pragma once

#include <cstring>

#include "memory/sdvalloc.h"
#include "port/wintypes.h"

constexpr WORD DIRECT_TEXT_SIZE = 50; // at most 49 characters held between two sends
constexpr SDVIDX DIRECT_TEXT_NO_DEVICE = 0xFFFFFFFF;

struct DIRECT_TEXT_CTL {
    char text[DIRECT_TEXT_SIZE];
    WORD put;
    WORD get;
    BOOL start;
    BOOL stop;
    SDVIDX device; // DIRECT_TEXT_NO_DEVICE, or low twelve bits all ones: none
};

// No direct text is active on the port.
inline bool direct_text_idle(const DIRECT_TEXT_CTL &dt) {
    return dt.device == DIRECT_TEXT_NO_DEVICE || (dt.device & 0xFFF) == 0xFFF;
}

// Ends the port's direct text: nothing held, no display owns it.
inline void direct_text_end(DIRECT_TEXT_CTL &dt) {
    dt.put = dt.get = 0;
    dt.start = dt.stop = FALSE;
    dt.device = DIRECT_TEXT_NO_DEVICE;
}

// After a send of the held characters: a text sent out in full is emptied, and one told to stop
// then ends (no display owns it any more). true when it ended.
inline bool direct_text_sent(DIRECT_TEXT_CTL &dt) {
    if (dt.get != dt.put)
        return false;
    dt.get = dt.put = 0;
    if (!dt.stop)
        return false;
    dt.stop = FALSE;
    dt.device = DIRECT_TEXT_NO_DEVICE;
    return true;
}

// Collects a display's characters, under the port's direct-text lock: an empty text ends the
// active one; a display that does not own it yet takes it over and starts from its own
// characters, never another display's. true when characters were collected.
inline bool direct_text_put(DIRECT_TEXT_CTL &dt, SDVIDX statdev_index, const char *text) {
    if (*text == '\0') {
        if (!direct_text_idle(dt))
            dt.stop = TRUE;
        return false;
    }
    if (direct_text_idle(dt) || dt.device != statdev_index) {
        dt.device = statdev_index;
        dt.start = TRUE;
        dt.stop = FALSE;
        dt.put = dt.get = 0;
    }
    size_t room = DIRECT_TEXT_SIZE - 1 - dt.put;
    size_t n = strnlen(text, room);
    memcpy(dt.text + dt.put, text, n);
    dt.put = static_cast<WORD>(dt.put + n);
    dt.text[dt.put] = '\0';
    return true;
}
