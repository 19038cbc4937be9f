// A display port's direct text: the characters an XD record collects for one display of the
// port, sent with that display's next messages while the port's other displays wait.
#pragma once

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
