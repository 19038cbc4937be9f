// The TCP console link's status-device and GPI report queues, one pair per server: a ring of
// status-device indexes with one membership bit per device (a device changing many times is
// reported once, with its latest text) and a ring of GPI input states; and the escaped send.
#include "console/links/waqumd.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "comm/devsetup.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/txchan.h"
#include "console/conlink.h"
#include "console/links/waqnet.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "net/net.h"
#include "statdev/address.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "tally/tally.h"
#include "util/strings.h"

BOOL (*waqnet_console_active)() = [] { return FALSE; };
BOOL (*waqnet_server_active)(int) = [](int) { return waqnet_console_active(); };

namespace {

// Port part (bits 16 to 26) and device part (bits 0 to 11) of an index: one bit each.
constexpr DWORD SDR_BITMAP_BYTES = 0x100000;
constexpr DWORD SDR_QUEUE_SIZE = 8192;
constexpr DWORD GPI_QUEUE_SIZE = 4096;

// A fixed ring of 32-bit entries.
template <DWORD N> struct RING {
    DWORD entry[N];
    DWORD head, count;
    bool put(DWORD v) {
        if (count == N)
            return false;
        entry[(head + count++) % N] = v;
        return true;
    }
    bool take(DWORD *v) {
        if (count == 0)
            return false;
        *v = entry[head];
        head = (head + 1) % N;
        count--;
        return true;
    }
};

struct SERVER_QUEUES {
    BYTE *bitmap; // made at init and never destroyed: tasks may queue while the process exits
    RING<SDR_QUEUE_SIZE> sdr;
    RING<GPI_QUEUE_SIZE> gpi;
    BOOL sdr_full_said, gpi_full_said; // a full queue is reported once until it drains
};

CRITICAL_SECTION waqnet_sdr_cs;
std::atomic<BOOL> made{FALSE};
SERVER_QUEUES queues[WAQNET_SERVERS];

std::atomic<DWORD> waqnet_gpi_elapsed{0}; // ms of hold-off left, 0 idle
std::atomic<DWORD> waqnet_gpi_gtick{0};

bool bit_position(DWORD index, DWORD *byte, BYTE *mask) {
    DWORD port = (index >> 16) & 0x7FF;
    DWORD device = index & 0xFFF;
    *byte = port * 512 + device / 8;
    *mask = static_cast<BYTE>(1u << (device % 8));
    return *byte < SDR_BITMAP_BYTES;
}

bool user_valid(int user) {
    return user >= 0 && user < WAQNET_SERVERS;
}

// Appends the device to server user's queue unless it is queued there; the caller holds the
// lock.
void sdr_queue_locked(int user, DWORD statdev_index) {
    SERVER_QUEUES &q = queues[user];
    DWORD byte;
    BYTE mask;
    if (!bit_position(statdev_index, &byte, &mask) || (q.bitmap[byte] & mask))
        return;
    if (!q.sdr.put(statdev_index)) {
        if (!q.sdr_full_said)
            report_error(ERR_WARNING, "SDR queue full: report dropped");
        q.sdr_full_said = TRUE;
        return;
    }
    q.bitmap[byte] |= mask;
}

// The device is one of this unit's (and a device at all).
bool own_device(DWORD statdev_index) {
    if (!statdev_index_is_valid(EXP_STATDEV, statdev_index, FALSE))
        return false;
    statdev_lockr sdv(statdev_index);
    return sdv && sdv->interface_no == my_interface_no;
}

} // namespace

void waqnet_sdr_init() {
    if (!made)
        InitializeCriticalSection(&waqnet_sdr_cs, 0);
    EnterCriticalSection(&waqnet_sdr_cs);
    for (SERVER_QUEUES &q : queues) {
        if (!q.bitmap)
            q.bitmap = new BYTE[SDR_BITMAP_BYTES];
        memset(q.bitmap, 0, SDR_BITMAP_BYTES);
        q.sdr.head = q.sdr.count = 0;
        q.gpi.head = q.gpi.count = 0;
        q.sdr_full_said = q.gpi_full_said = FALSE;
    }
    LeaveCriticalSection(&waqnet_sdr_cs);
    waqnet_gpi_elapsed = 0;
    made = TRUE;
}

void waqnet_sdr_update_request(DWORD statdev_index) {
    if (!made || !TCPIP_installed || !xover_local_active(56) || !waqnet_console_active())
        return;
    BOOL wanted[WAQNET_SERVERS];
    BOOL any = FALSE;
    for (int u = 0; u < WAQNET_SERVERS; u++)
        any |= wanted[u] = waqnet_server_active(u);
    if (!any || !own_device(statdev_index))
        return;
    EnterCriticalSection(&waqnet_sdr_cs);
    for (int u = 0; u < WAQNET_SERVERS; u++)
        if (wanted[u])
            sdr_queue_locked(u, statdev_index);
    LeaveCriticalSection(&waqnet_sdr_cs);
}

void waqnet_sdr_update_request2(const char *message) {
    size_t length = message ? strlen_d(message, 0, 64) : 0;
    if (length <= 3) {
        report_error(ERR_WARNING, "SDR request bad name length");
        return;
    }
    char address[29] = {};
    SDVIDX index = statdev_find(address, sizeof address, message[0], message[1], message + 2);
    if (index == NULL_SDVIDX) {
        report_error(ERR_WARNING, "SDR request: UMD not found: ");
        dbg_printf("%s ", address);
        return;
    }
    waqnet_sdr_update_request(index);
    tally_hooks.wapi_statdev_report_request(index);
}

void waqnet_sdr_update_refresh(int user) {
    if (!made || user != 1)
        return;
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    std::vector<SDVIDX> all;
    while (sdvalloc_scan_all(&index, &slot))
        all.push_back(index);
    for (SDVIDX i : all) {
        if (!own_device(i))
            continue;
        EnterCriticalSection(&waqnet_sdr_cs);
        sdr_queue_locked(user, i);
        LeaveCriticalSection(&waqnet_sdr_cs);
    }
}

BOOL waqnet_sdr_take(int user, DWORD *statdev_index) {
    if (!made || !user_valid(user))
        return FALSE;
    EnterCriticalSection(&waqnet_sdr_cs);
    SERVER_QUEUES &q = queues[user];
    DWORD index;
    BOOL taken = q.sdr.take(&index);
    if (taken) {
        DWORD byte;
        BYTE mask;
        if (bit_position(index, &byte, &mask))
            q.bitmap[byte] &= static_cast<BYTE>(~mask);
        *statdev_index = index;
        q.sdr_full_said = FALSE;
    }
    LeaveCriticalSection(&waqnet_sdr_cs);
    return taken;
}

DWORD waqnet_sdr_queue_length(int user) {
    if (!made || !user_valid(user))
        return 0;
    EnterCriticalSection(&waqnet_sdr_cs);
    DWORD n = queues[user].sdr.count;
    LeaveCriticalSection(&waqnet_sdr_cs);
    return n;
}

BOOL waqnet_sdr_take(DWORD *statdev_index) {
    return waqnet_sdr_take(1, statdev_index);
}

DWORD waqnet_sdr_queue_length() {
    return waqnet_sdr_queue_length(1);
}

void waqnet_sdr_clear_queue(int user) {
    DWORD index;
    while (waqnet_sdr_take(user, &index)) {
    }
}

BOOL _waqnet_sdr_update_transmit(WORD, WORD socket, int user, COMERR *code) {
    *code = COMERR_OK;
    if (!TCPIP_installed || !user_valid(user))
        return FALSE;
    DWORD index;
    if (waqnet_sdr_take(user, &index)) {
        if (debug_flag[33] && (debug_output_verbosity & 4))
            dbg_printf("\nsdrUnQueue statdev=%lu ", static_cast<unsigned long>(index));
        char report[WAQNET_REPORT_BUFFER];
        // A device deleted since it was queued builds nothing, and nothing is sent.
        WORD n = user ? rstatdev_remote_update2(index, report, sizeof report)
                      : rstatdev_remote_update(index, report, sizeof report);
        *code = waqnet_send(socket, reinterpret_cast<const BYTE *>(report), n, 2000);
    }
    return waqnet_sdr_queue_length(user) > 0;
}

// ---- GPI inputs ----

void waqnet_gpi_update_request(WORD port, WORD address, WORD state) {
    if (!made || !waqnet_gpi_update_enable || !TCPIP_installed || !waqnet_console_active())
        return;
    DWORD entry = (static_cast<DWORD>((port & 0x7F) | (state ? 0x80 : 0)) << 24) | address;
    EnterCriticalSection(&waqnet_sdr_cs);
    for (int u = 0; u < WAQNET_SERVERS; u++) {
        if (!waqnet_server_active(u))
            continue;
        SERVER_QUEUES &q = queues[u];
        if (!q.gpi.put(entry) && !q.gpi_full_said) {
            report_error(ERR_WARNING, "GPI report queue full: report dropped");
            q.gpi_full_said = TRUE;
        }
    }
    LeaveCriticalSection(&waqnet_sdr_cs);
}

void waqnet_gpi_update_event() {
    waqnet_gpi_gtick = read_timer_tick();
    waqnet_gpi_elapsed = WAQNET_GPI_HOLDOFF_MS;
}

void waqnet_gpi_update_check() {
    DWORD left = waqnet_gpi_elapsed;
    if (left == 0)
        return;
    DWORD now = read_timer_tick();
    DWORD passed = now - waqnet_gpi_gtick.exchange(now);
    DWORD next = passed >= left ? 0 : left - passed;
    // Another task may have restarted the hold-off meanwhile: its value wins.
    if (waqnet_gpi_elapsed.compare_exchange_strong(left, next) && next == 0)
        waqnet_gpi_update_refresh();
}

// The GPI ports list no inputs yet: a refresh queues nothing until they do.
void waqnet_gpi_update_refresh() {}

BOOL waqnet_gpi_update_transmit(WORD, WORD socket, int user, COMERR *code) {
    *code = COMERR_OK;
    if (!made || !waqnet_gpi_update_enable || !TCPIP_installed || !user_valid(user))
        return FALSE;
    EnterCriticalSection(&waqnet_sdr_cs);
    DWORD entry;
    BOOL taken = queues[user].gpi.take(&entry);
    if (taken)
        queues[user].gpi_full_said = FALSE;
    BOOL remain = queues[user].gpi.count > 0;
    LeaveCriticalSection(&waqnet_sdr_cs);
    if (taken && xover_local_active(56)) {
        WORD port = static_cast<WORD>((entry >> 24) & 0x7F);
        WORD state = static_cast<WORD>(entry >> 31);
        WORD address = static_cast<WORD>(entry & 0xFFFF);
        char report[WAQNET_REPORT_BUFFER];
        WORD n = rgpi_remote_update(my_interface_no, port, address, state, report, sizeof report);
        *code = waqnet_send(socket, reinterpret_cast<const BYTE *>(report), n, 2000);
    }
    return remain;
}

DWORD waqnet_gpi_queue_length(int user) {
    if (!made || !user_valid(user))
        return 0;
    EnterCriticalSection(&waqnet_sdr_cs);
    DWORD n = queues[user].gpi.count;
    LeaveCriticalSection(&waqnet_sdr_cs);
    return n;
}

void waqnet_gpi_clear_queue(int user) {
    if (!made || !user_valid(user))
        return;
    EnterCriticalSection(&waqnet_sdr_cs);
    queues[user].gpi.head = queues[user].gpi.count = 0;
    LeaveCriticalSection(&waqnet_sdr_cs);
}

// ---- Sending ----

COMERR waqnet_send(WORD socket, const BYTE *message, WORD length, WORD timeout) {
    if (socket == NULL_SOCKET || length == 0)
        return COMERR_OK;
    if (length > WAQNET_REPORT_MAX) {
        report_error(ERR_WARNING, "WAQNET report too long, not sent");
        return COMERR_BUFFER;
    }
    // Every byte may become three.
    BYTE escaped[3 * WAQNET_REPORT_MAX];
    WORD n = conlink_escape(message, length, escaped);
    waqnet_print_message("TX", reinterpret_cast<const char *>(escaped), n);
    return conlink_send_all(socket, escaped, n, timeout);
}

COMERR waqnet_close(WORD socket, WORD timeout) {
    static const BYTE close_message[] = {'Z', 'C', 'L', 'O', 'S', 'E', 0x03};
    return waqnet_send(socket, close_message, sizeof close_message, timeout);
}

COMERR waqnet_ipr_send(WORD socket, const BYTE *message, WORD length, WORD timeout) {
    if (socket == NULL_SOCKET || length == 0)
        return COMERR_OK;
    waqnet_print_message("TX", reinterpret_cast<const char *>(message), length);
    return conlink_send_all(socket, message, length, timeout);
}
