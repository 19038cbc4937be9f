// Shared set-up of the port layer's tests: the layer's start-up, and death tests that see
// what the port layer writes to standard output.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "port/win32.h"

inline void port_test_init() {
    Win32Function_init();
    main_thread_init();
}

// Death tests match standard error; the port layer's fatal lines go to standard output.
inline void stdout_to_stderr() {
    fflush(stdout);
    setvbuf(stdout, nullptr, _IONBF, 0);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

constexpr const char *BARE_FATAL = "FATAL ERROR !!!!! STOPPING ZEB2200 PROGRAM";
