// The FTP server hooks: the TCP/IP layer's set-up, the failed FTP start of this platform, the
// unused FTP callbacks, and the start-up maintenance wait at the local keyboard (stop start-up
// with "q", clear the user configuration with Alt+1, Alt+2, Alt+C typed within half a second).
#include "console/ftpserv.h"

#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/identity.h"
#include "cfg/jb2file.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "core/syscheck.h"
#include "core/version.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/keys.h"
#include "log/logger.h"
#include "port/win32.h"

FTP_CONFIG FtpConfig;
std::atomic<BOOL> ftpserv_maintenance_end{FALSE};

namespace {

constexpr int FTP_DEBUG_FLAG = 0x44;
constexpr DWORD SEQUENCE_GAP_MS = 500;
constexpr int SEQUENCE[] = {FTPSERV_KEY_ALT_1, FTPSERV_KEY_ALT_2, FTPSERV_KEY_ALT_C};

BOOL local_keyboard_task_runs() {
    return local_kbd_task_no != NULL_TASK;
}

// The next key of the local keyboard, waiting for one; an extended key (0 or 224 and its code)
// as 1000 plus the code.
int read_key() {
    while (!localkbd_kbhit()) {
        if (ftpserv_maintenance_end)
            return 0;
        Sleep(10);
    }
    int key = localkbd_getch();
    if (key == 0 || key == 224) {
        while (!localkbd_kbhit()) {
            if (ftpserv_maintenance_end)
                return 0;
            Sleep(10);
        }
        key = 1000 + localkbd_getch();
    }
    return key;
}

// The unit's address on the TCP/IP layer's device, "" when it cannot be found.
void local_address(char *address, size_t size) {
    address[0] = 0;
    char text[64] = {};
    if (comtcpip_get_local_IP(comtcpip_str_zebnet_network_device, text, sizeof text) == 0 ||
        strncmp(text, "No ", 3) == 0) {
        dbg_printf("\nFTPserv_wait: Null TCP handle ");
        return;
    }
    size_t n = strcspn(text, " ");
    if (n >= size)
        n = size - 1;
    memcpy(address, text, n);
    address[n] = 0;
}

void prompt(BOOL first, const char *address) {
    if (!TCPIP_installed)
        dbg_printf("\nPress Alt:1,2,C to clear user config>");
    else if (first)
        dbg_printf("\nUse FTP server at %s or Alt:1,2,C to clear user config>", address);
    else
        dbg_printf("\nFTP server:%s or Alt:1,2,C to clear user config>", address);
}

// Stops start-up here until the unit is restarted; the key sequence clears the user
// configuration for the next start.
void maintenance() {
    dbg_printf("\n%s stopped ", ZEB_2200_version);
    char address[32] = "";
    if (TCPIP_installed)
        local_address(address, sizeof address);
    prompt(TRUE, address);
    dbg_printf("\n");
    while (!ftpserv_maintenance_end) {
        DWORD now = read_timer_tick();
        DWORD deadline = now;
        size_t position = 0;
        bool read_one = false;
        while (localkbd_kbhit() || static_cast<int32_t>(deadline - now) > 0) {
            if (ftpserv_maintenance_end)
                return;
            now = read_timer_tick();
            if (!localkbd_kbhit()) {
                Sleep(10);
                continue;
            }
            int key = read_key();
            read_one = true;
            if (key == SEQUENCE[position]) {
                dbg_printf(".");
                if (++position == std::size(SEQUENCE)) {
                    dbg_printf("\nDeleting .cfg files");
                    jb2file_blank_config_select();
                    cfg_files_delete();
                    break;
                }
            } else {
                dbg_printf("?");
                position = 0;
            }
            now = read_timer_tick();
            deadline = now + SEQUENCE_GAP_MS;
        }
        if (read_one)
            prompt(FALSE, address);
        // The front LEDs blink here on the original hardware; the port outputs do nothing here.
        Sleep(500);
        Sleep(500);
    }
}

} // namespace

BOOL (*ftpserv_local_keyboard)() = local_keyboard_task_runs;

void FTPserv_init() {
    comm_tcpip_setup();
}

BOOL FTPserv_setup() {
    if (!TCPIP_installed) {
        FTPserv_wait();
        return FALSE;
    }
    memset(&FtpConfig, 0, sizeof FtpConfig);
    if (!FtpStartServer(&FtpConfig)) {
        dbg_printf("\nFTP server startup failed");
        return FALSE;
    }
    FTPserv_wait();
    return TRUE;
}

void FTPserv_remove() {
    FtpStopServer();
}

void FTPserv_wait() {
    // A headless unit has nobody to press a key: it never waits for one.
    if (!ftpserv_local_keyboard()) {
        if (syschk_fatal_status())
            report_error(ERR_WARNING, "Start-up maintenance wait: no local keyboard, start-up "
                                      "goes on");
        return;
    }
    Sleep(1000);
    while (localkbd_kbhit() || syschk_fatal_status()) {
        int key = read_key();
        if (ftpserv_maintenance_end)
            return;
        if (key == 'q' || key == 'Q' || syschk_fatal_status()) {
            maintenance();
            return;
        }
    }
}

void FtpServerError(BOOL fatal, const char *text) {
    if (fatal)
        dbg_printf("\nFTP server error %s (fatal)", text);
    else
        dbg_printf("\nFTP server error %s", text);
}

// No FTP server exists here to call it; every login is refused.
int FtpAuthenticate(const char *user, const char *) {
    if (debug_flag[FTP_DEBUG_FLAG])
        dbg_printf("\nFTP: login of %s refused ", user ? user : "");
    return 0;
}

void FtpLogSession(const char *user, const char *connected, const char *disconnected) {
    if (debug_flag[FTP_DEBUG_FLAG])
        dbg_printf("\nFTP: %s connected at %s disconnected at %s ", user, connected, disconnected);
    cfgbuf_filecheck_required = TRUE;
}
