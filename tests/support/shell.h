// Runs a shell command for a test: what it writes on its standard output (redirections are the
// command's own), with *status its exit status (-1 when it did not exit).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zeb_test {

inline std::string command_output(const std::string &command, int *status = nullptr) {
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    int rc = p ? pclose(p) : -1;
    if (status)
        *status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

} // namespace zeb_test
