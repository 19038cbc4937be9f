// Starting outside programs with a clean signal state, and waiting for them.
#include "port/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char **environ;

pid_t port_spawn(const char *const argv[], BOOL search, SPAWN_FILES files, int *error) {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (files == SPAWN_FILES::stdin_null)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else if (files == SPAWN_FILES::standard_only)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    char *const *args = const_cast<char *const *>(argv);
    int r = search ? posix_spawnp(&pid, argv[0], &actions, &attr, args, environ)
                   : posix_spawn(&pid, argv[0], &actions, &attr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error)
        *error = r;
    return r == 0 ? pid : 0;
}

BOOL port_spawn_wait(pid_t pid, int *status) {
    int s = 0;
    for (;;) {
        if (waitpid(pid, &s, 0) == pid)
            break;
        if (errno != EINTR)
            return FALSE;
    }
    if (status)
        *status = s;
    return TRUE;
}
