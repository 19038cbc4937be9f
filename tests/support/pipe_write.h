// Writing to a helper process's input pipe from a test. A helper that has ended leaves its pipe
// with no reader, and a plain write would end the whole test process by SIGPIPE; here the write
// fails instead, so the test can say which helper ended.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace zeb_test {

// Writes all of bytes to fd with SIGPIPE held off in this thread; false when the far end no
// longer reads it. A SIGPIPE the write raised is taken before the signal is let through again,
// so it never reaches the test.
inline bool write_all_held(int fd, const std::string &bytes) {
    sigset_t pipe_signal, was, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &was);
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            error = n < 0 ? errno : EIO;
            break;
        }
    }
    if (error == EPIPE && !was_pending) {
        const timespec now = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return done == bytes.size();
}

} // namespace zeb_test
