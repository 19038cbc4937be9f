// A serial display line's far end that stops taking output, for the tests of the serial
// display drivers on pseudo-terminals.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "support/pty.h"

namespace zeb_test {

// Stops a line the way a far end that takes nothing more does (a stalled peer): XON/XOFF flow
// control switched on for the device and XOFF sent from the far end, so the unit's writes find
// no room. Returns once the device has stopped taking output (bounded). line_resume sends XON.
// The unit must have the device open.
inline bool line_stall(const PtyPair &l) {
    int fd = ::open(l.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct termios t = {};
    bool set = tcgetattr(fd, &t) == 0;
    t.c_iflag |= IXON;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VSTART] = 0x11;
    set = set && tcsetattr(fd, TCSANOW, &t) == 0 && l.write("\x13");
    // The terminal takes the XOFF in on its own time: wait until it refuses output.
    bool stopped = false;
    for (int n = 0; set && !stopped && n < 500; n++) {
        struct pollfd p = {fd, POLLOUT, 0};
        stopped = poll(&p, 1, 0) == 0;
        if (!stopped)
            usleep(2000);
    }
    ::close(fd);
    return set && stopped;
}
// Fills the room a stalled line still has, with bytes below 0x80 (which the readers of display
// frames skip), so that none of the unit's writes goes through until line_resume: a stopped
// line keeps some room below the point where it stops reporting itself writable, and a short
// frame that fits there would end the outage early.
inline bool line_fill(const PtyPair &l) {
    int fd = ::open(l.slave_path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    char filler[256];
    memset(filler, 'x', sizeof filler);
    bool full = false;
    for (int n = 0; n < 100000 && !full; n++) {
        ssize_t written = ::write(fd, filler, sizeof filler);
        full = written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (written < 0 && !full)
            break;
    }
    ::close(fd);
    return full;
}
inline bool line_resume(const PtyPair &l) {
    return l.write("\x11");
}

} // namespace zeb_test
