// What the port layer tells ThreadSanitizer about waits it cannot see for itself. The waits run
// on the monotonic clock (pthread_mutex_clocklock, sem_clockwait), and the runtime of our
// toolchain intercepts neither: without these notes a mutex taken by a timed wait looks free
// to it, and a semaphore unit taken by one carries no ordering. Empty in every other build.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

// Around a timed take of a mutex: taken tells whether the wait got it.
inline void tsan_timed_lock_begin(void *mutex) {
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
}
inline void tsan_timed_lock_end(void *mutex, bool taken) {
    __tsan_mutex_post_lock(mutex,
                           __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
}
// After a timed wait took a unit of a semaphore: it orders after the post that gave the unit,
// as the intercepted waits do.
inline void tsan_semaphore_taken(void *semaphore) {
    __tsan_acquire(semaphore);
}
#else
inline void tsan_timed_lock_begin(void *) {}
inline void tsan_timed_lock_end(void *, bool) {}
inline void tsan_semaphore_taken(void *) {}
#endif
