// Who may talk to the unit: the address tests of the ports that take configuration, commands or
// peer state (unit network, global network, console and external ports), and their refusal
// warning, given once a minute per address so that a host that keeps trying, on one port or
// many, cannot flood the log.
#pragma once

#include "port/wintypes.h"

// TRUE for an address of 127.0.0.0/8 (host order).
BOOL access_loopback(DWORD ip);
// TRUE when ip (host order) may use the console and external ports: loopback, or an address
// that "console_clients=" lists.
BOOL access_console_client(DWORD ip);
// Connection refusals share one entry per address over every port (the key of their lines).
constexpr WORD ACCESS_ANY_PORT = 0xFFFF;
// The refusal warning of a connection from ip (host order) to port: "<what>: connection from
// a.b.c.d refused: <why>", written at most once a minute for an address, whatever port it
// tried; the next line says how many were held back. Once the table of addresses written in
// the minute is full, further ones are counted into one line a minute ("N connections from M
// addresses refused in the last minute"). The report names the caller's file and line.
void _access_refusal_report(WORD port, const char *what, DWORD ip, const char *why,
                            const char *file, int line);
#define access_refusal_report(port, what, ip, why)                                                 \
    _access_refusal_report(port, what, ip, why, __FILE__, __LINE__)
// A warning about what a host did, written at most once a minute for one key (ACCESS_ANY_PORT
// for a connection turned away, or another number the caller picks) and address, on the same
// table; the text is the caller's, whole.
void _access_warning(WORD key, DWORD ip, const char *text, const char *file, int line);
#define access_warning(key, ip, text) _access_warning(key, ip, text, __FILE__, __LINE__)
// Whether a warning under key about ip is due now, on the same table as access_warning: TRUE
// with the count held back since its last one in *repeats, FALSE when this one is only counted.
// For a caller that writes its warning in a form of its own.
BOOL access_warning_due(WORD key, DWORD ip, DWORD *repeats);
// The check of a console or external port's accepted connection (a TCP layer handle): TRUE
// when its address may use the port, else the refusal is reported and FALSE (the caller
// closes it).
BOOL _access_console_accept(WORD port, const char *what, WORD handle, const char *file, int line);
#define access_console_accept(port, what, handle)                                                  \
    _access_console_accept(port, what, handle, __FILE__, __LINE__)
