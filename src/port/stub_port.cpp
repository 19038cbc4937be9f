// Temporary minimal port layer so that the first tier links; replaced by the real one.
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "port/win32.h"

void Win32Function_init() {}
void main_thread_init() {}

void _InitializeCriticalSection(CRITICAL_SECTION *section, WORD, const char *, int) {
    auto *m = new pthread_mutex_t;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &a);
    *section = reinterpret_cast<HANDLE>(m);
}
void _EnterCriticalSection(CRITICAL_SECTION *s, const char *, int) {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(*s));
}
void _LeaveCriticalSection(CRITICAL_SECTION *s, const char *, int) {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(*s));
}

static std::atomic<DWORD> next_thread{1};
static thread_local DWORD my_thread;
DWORD _GetCurrentThreadId(const char *, int) {
    if (!my_thread)
        my_thread = next_thread++;
    return my_thread;
}
DWORD FindCurrentThreadId() { return my_thread ? my_thread : MAX_THREAD_ID; }
void Sleep(DWORD ms) {
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}
