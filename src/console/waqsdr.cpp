// The status-device report queue of the TCP console link: a ring of status-device indexes with
// one membership bit per device, so that a device changing many times is reported once, with
// its latest text.
#include "console/waqsdr.h"

#include <vector>

#include "comm/devsetup.h"
#include "comm/tcpip.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/standins.h"
#include "statdev/address.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "tally/tally.h"
#include "util/strings.h"

BOOL (*waqnet_console_active)() = [] { return FALSE; };

namespace {

// Port part (bits 16 to 26) and device part (bits 0 to 11) of an index: one bit each.
constexpr DWORD SDR_BITMAP_BYTES = 0x100000;
constexpr DWORD SDR_QUEUE_SIZE = 8192;

CRITICAL_SECTION waqnet_sdr_cs;
BOOL made;
std::vector<BYTE> bitmap;
DWORD ring[SDR_QUEUE_SIZE];
DWORD head, count;

bool bit_position(DWORD index, DWORD *byte, BYTE *mask) {
    DWORD port = (index >> 16) & 0x7FF;
    DWORD device = index & 0xFFF;
    *byte = port * 512 + device / 8;
    *mask = static_cast<BYTE>(1u << (device % 8));
    return *byte < SDR_BITMAP_BYTES;
}

} // namespace

void waqnet_sdr_init() {
    if (!made)
        InitializeCriticalSection(&waqnet_sdr_cs, 0);
    made = TRUE;
    EnterCriticalSection(&waqnet_sdr_cs);
    bitmap.assign(SDR_BITMAP_BYTES, 0);
    head = count = 0;
    LeaveCriticalSection(&waqnet_sdr_cs);
}

void waqnet_sdr_update_request(DWORD statdev_index) {
    if (!made || !TCPIP_installed || !xover_local_active(56) || !waqnet_console_active())
        return;
    if (!statdev_index_is_valid(EXP_STATDEV, statdev_index, FALSE))
        return;
    WORD interface_no;
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return;
        interface_no = sdv->interface_no;
    }
    if (interface_no != my_interface_no)
        return;
    DWORD byte;
    BYTE mask;
    if (!bit_position(statdev_index, &byte, &mask))
        return;
    EnterCriticalSection(&waqnet_sdr_cs);
    if (!(bitmap[byte] & mask)) {
        if (count == SDR_QUEUE_SIZE) {
            LeaveCriticalSection(&waqnet_sdr_cs);
            report_error(ERR_WARNING, "SDR queue full: report dropped");
            return;
        }
        ring[(head + count++) % SDR_QUEUE_SIZE] = statdev_index;
        bitmap[byte] |= mask;
    }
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

BOOL waqnet_sdr_take(DWORD *statdev_index) {
    if (!made)
        return FALSE;
    EnterCriticalSection(&waqnet_sdr_cs);
    BOOL taken = count > 0;
    if (taken) {
        DWORD index = ring[head];
        head = (head + 1) % SDR_QUEUE_SIZE;
        count--;
        DWORD byte;
        BYTE mask;
        if (bit_position(index, &byte, &mask))
            bitmap[byte] &= static_cast<BYTE>(~mask);
        *statdev_index = index;
    }
    LeaveCriticalSection(&waqnet_sdr_cs);
    return taken;
}

DWORD waqnet_sdr_queue_length() {
    return count;
}
