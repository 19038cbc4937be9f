// The changeover as the display ports that follow it themselves see it. After a takeover a port
// drives as soon as the wait for the routers' readers is over, but a display whose evaluation
// read a router not read since keeps what it last showed (the failed unit's last packet) until
// that router answers, when the display is evaluated again. Only an evaluation made after the
// wait marks a display, so a port evaluates every display again once it is active, before its
// first send.
#pragma once

#include "memory/sdvalloc.h"
#include "net/changeover/activation.h"
#include "port/wintypes.h"

// Whether the port drives: the unit active, or its takeover past the wait for the readers.
inline BOOL writer_port_active() {
    return xover_displays_active(56);
}

// Whether a send of the display waits for a router after a takeover; also, where a second
// display shares its packet, for that one's router.
inline BOOL writer_send_held(SDVIDX device, SDVIDX sharing = NULL_SDVIDX) {
    return xover_display_held(device) || (sharing != NULL_SDVIDX && xover_display_held(sharing));
}
