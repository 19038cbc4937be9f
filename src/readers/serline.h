// The line format a serial reader's port has of its own in the configuration, shown to the
// operator in the port's _READVAR_COMM<n>_FORMAT variable.
#pragma once

#include "comm/commvar.h"
#include "port/wintypes.h"
#include "util/snprintf.h"
#include "var/named.h"

// logical_port's own line format, or nullptr when it has none. When it has one, show(variable,
// line) shows it under the variable's name; reader_line_set and reader_line_feedback are the two
// ways the readers show it.
template <typename SHOW> const char *reader_own_line(LPORT logical_port, SHOW show) {
    const char *line = comm_logical_port_format(logical_port);
    if (!line || !line[0])
        return nullptr;
    char variable[40];
    MySnprintf(variable, sizeof variable, "_READVAR_COMM%d_FORMAT", logical_port);
    show(variable, line);
    return line;
}

// Sets the public variable.
inline void reader_line_set(const char *variable, const char *line) {
    set_variable(0, VARTYPE_PUBLIC, variable, line);
}

// Sets the public variable where the unit's own settings are fed back (glbvar_printf).
inline void reader_line_feedback(const char *variable, const char *line) {
    glbvar_printf(variable, "%s", line);
}
