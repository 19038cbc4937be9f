// Core dumps: runs the host's "zebcoredump" tool, looked up on PATH, with a fixed argument
// vector (no shell, so nothing in the program name can become a command) and waits for it.
#include "log/crash.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "util/parse.h"

extern char **environ;

BOOL coredump_create = TRUE;
BOOL coredump_backtrace = TRUE;

void system_coredump(int withoption) {
    if (!coredump_create && !coredump_backtrace && (withoption == 0 || withoption == 1))
        withoption = 0;

    const char *name = extract_filename(zeb_progname);
    char flags[4] = {'-'};
    const char *reason = "FATAL";
    const char *argv[10];
    int argc = 0;
    argv[argc++] = "zebcoredump";
    if (withoption == 1) {
        int f = 1;
        if (coredump_create)
            flags[f++] = 'c';
        if (coredump_backtrace)
            flags[f++] = 'b';
        argv[argc++] = flags;
    } else if (withoption != 0) {
        argv[argc++] = "-b";
        reason = withoption == 2 ? "TEST" : withoption == 3 ? "UIP" : "UNKNOWN";
    }
    argv[argc++] = "-e";
    argv[argc++] = name;
    argv[argc++] = "-v";
    argv[argc++] = ZEB_short_version;
    argv[argc++] = "-d";
    argv[argc++] = reason;
    argv[argc] = nullptr;

    char command[256];
    size_t used = 0;
    command[0] = 0;
    for (int i = 0; i < argc && used < sizeof command; i++) {
        int n = snprintf(command + used, sizeof command - used, "%s%s", i ? " " : "", argv[i]);
        if (n < 0)
            break;
        used += static_cast<size_t>(n);
    }

    std_printf("\n%s\n", command);
    std_printf("\nCoredump Started! option=%d", withoption);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) ==
        0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std_printf("\nCoredump Finished!");
}
