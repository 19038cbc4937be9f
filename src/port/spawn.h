// Starting outside programs (bridges, tools, scripts) and waiting for them. Every child starts
// with an empty signal mask and every signal at its default disposition: the unit blocks its
// stop signals in all its threads and ignores others, and a child must not inherit that, or a
// stop signal would not end it.
#pragma once

#include <sys/types.h>

#include "port/wintypes.h"

// What a child's descriptors are: the unit's, standard input from /dev/null, or only the three
// standard ones (a child that may outlive the unit must not hold its devices and sockets).
enum class SPAWN_FILES { inherit, stdin_null, standard_only };

// Starts argv[0] (looked up on PATH when search is TRUE) with argv; the child's id, or 0 when it
// could not be started (its error number in *error when error is given).
pid_t port_spawn(const char *const argv[], BOOL search, SPAWN_FILES files, int *error = nullptr);
// Waits for the child to end; TRUE with its wait status in *status (when given) once reaped,
// FALSE when it cannot be waited for.
BOOL port_spawn_wait(pid_t pid, int *status = nullptr);
