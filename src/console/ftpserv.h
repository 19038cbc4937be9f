// The FTP server hooks and the start-up maintenance wait: the TCP/IP layer's set-up, the start
// of an FTP server that this platform does not have, the callbacks such a server would call,
// and the wait at the local keyboard where a technician can stop start-up and clear the user
// configuration.
#pragma once

#include <atomic>

#include "port/wintypes.h"

// The settings handed to the FTP server's start; cleared before the start, no field filled.
struct FTP_CONFIG {
    short Port;
    char WDir[128];
    int TransferBufSize;
    char ServerName[64];
    DWORD DataTimeOutLen;
    DWORD CtrlTimeOutLen;
    void (*pLogReqRepFunc)(const char *text);
    int size;
    int (*pAuthenticateFunc)(const char *user, const char *password);
    void (*pServerErrorFunc)(BOOL fatal, const char *text);
    void (*pLogSessionFunc)(const void *user);
};
extern FTP_CONFIG FtpConfig;

// The maintenance key sequence: Alt+1, Alt+2, Alt+C as the local keyboard gives them.
constexpr int FTPSERV_KEY_ALT_1 = 1120;
constexpr int FTPSERV_KEY_ALT_2 = 1121;
constexpr int FTPSERV_KEY_ALT_C = 1046;

// Sets up the TCP/IP layer.
void FTPserv_init();
// With TCP/IP: starts the FTP server (none here: "\nFTP server startup failed", FALSE). Without
// TCP/IP: the maintenance wait, then FALSE.
BOOL FTPserv_setup();
void FTPserv_remove();
// The start-up maintenance wait. With no local keyboard it reads no key and returns at once
// (reported when the system check's fatal flag asked for maintenance). Otherwise after 1 s with
// no key waiting it returns; "q" (or the fatal flag) enters maintenance, which never returns.
void FTPserv_wait();

void FtpServerError(BOOL fatal, const char *text);
int FtpAuthenticate(const char *user, const char *password);
void FtpLogSession(const char *user, const char *connected, const char *disconnected);

// Whether a local keyboard exists (default: the local keyboard task runs). A test sets its own.
extern BOOL (*ftpserv_local_keyboard)();
// Set by a test to leave the maintenance loop, which otherwise runs until the unit restarts.
extern std::atomic<BOOL> ftpserv_maintenance_end;
