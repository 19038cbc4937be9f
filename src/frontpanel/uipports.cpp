// The port activity tables of the front panel, their timers and change marks.
#include "frontpanel/uipports.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/udp.h"
#include "comm/ip/udp2.h"
#include "comm/serial/async.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/uipevent.h"
#include "frontpanel/uipmodels.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uippanels.h"
#include "frontpanel/uiptask.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/snprintf.h"

tag_uip_comport_ctrl uip_comport_ctrl[UIP_COMPORTS];
tag_uip_ipport_ctrl uip_ipport_ctrl[MAX_IPPORT];
tag_uip_socket_ctrl uip_socket_ctrl[UIP_IPTYPES][UIP_SOCKETS];
WORD uip_ipport_put = 0;
DWORD uip_device_update_event[UIP_DEVICE_UPDATE_EVENTS];

namespace {

constexpr int FLAG_UIP_DEBUG = 0x40;

std::recursive_mutex tables_mutex;

DWORD default_socket_flags(WORD iptype, WORD socket) {
    switch (iptype) {
    case COMHDL_COMTCPIP:
        return comtcpip_event_flag(socket);
    case COMHDL_UDP1:
        return comudp_event_flag(socket);
    case COMHDL_UDP2:
        return comudp2_event_flag(socket);
    case COMHDL_UDP3:
        return comudp3_event_flag(socket);
    case COMHDL_VCOMM:
        return AsyncVirtualEvent(static_cast<LPORT>(socket), 31, 0);
    default:
        return 0; // the networked GPI boards' and the websocket client's flags: none kept
    }
}

UIP_ACTIVITY_SOURCES sources = {AsyncSerialEventFlags, default_socket_flags, TCPIPgetTimeout};

void ipport_reset(tag_uip_ipport_ctrl &e) {
    e.info.change = FALSE;
    e.info.device_index = NULL_DEVIDX;
    auto &s = e.status;
    s.name[0] = 0;
    s.model = UIP_NO_MODEL;
    s.iptype = UIP_NO_IPTYPE;
    s.sub_model = 0;
    s.status = 0;
    s.tcpip_port = 0;
    s.srvflag = FALSE;
    s.socket_list_length = 0;
    for (int i = 0; i < MAX_IPPORT_IPA; i++) {
        s.socket[i] = {UIP_NO_IPADDRESS, 0, UIP_NO_SOCKET};
        s.socket_order[i] = static_cast<WORD>(i);
        // Pushed so that slot 0 is popped first.
        s.socklistfreelist[i] = static_cast<WORD>(MAX_IPPORT_IPA - 1 - i);
    }
    s.socklisttop = MAX_IPPORT_IPA;
}

BOOL entry_in_use(WORD index) {
    return index < uip_ipport_put;
}

} // namespace

void uip_device_update_event_count(unsigned point) {
    if (point < UIP_DEVICE_UPDATE_EVENTS)
        __atomic_fetch_add(&uip_device_update_event[point], 1u, __ATOMIC_RELAXED);
}

void uip_tables_lock() {
    tables_mutex.lock();
}

void uip_tables_unlock() {
    tables_mutex.unlock();
}

BOOL uip_named(const char *name) {
    return name[0] != 0 && name[0] != ' ';
}

unsigned uip_slot_fault(const tag_uip_ipport_ctrl &e, const tag_socket_info &slot) {
    const auto &s = e.status;
    if (slot.socket >= UIP_NO_SOCKET)
        return 3;
    if (s.iptype >= UIP_IPTYPES)
        return 0;
    const auto &k = uip_socket_ctrl[s.iptype][slot.socket];
    if (s.srvflag)
        return k.timer < 1 ? 2 : 0;
    if (s.model < UIP_MODEL_ROWS && comm_device_should_rx(s.model))
        return k.tmr_rx < 1 ? 2 : 0;
    if (s.model < UIP_MODEL_ROWS && comm_device_should_tx(s.model))
        return k.tmr_tx < 1 ? 1 : 0;
    return 0;
}

void uip_activity_sources_register(const UIP_ACTIVITY_SOURCES *s) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    if (!s) {
        sources = {AsyncSerialEventFlags, default_socket_flags, TCPIPgetTimeout};
        return;
    }
    if (s->serial_flags)
        sources.serial_flags = s->serial_flags;
    if (s->socket_flags)
        sources.socket_flags = s->socket_flags;
    if (s->tcp_timeout)
        sources.tcp_timeout = s->tcp_timeout;
}

void uip_data_event_init() {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    for (auto &e : uip_ipport_ctrl)
        ipport_reset(e);
    uip_ipport_put = 0;
    for (auto &type : uip_socket_ctrl)
        for (auto &s : type) {
            s = tag_uip_socket_ctrl{};
            s.ipport_ctrl_idx = UIP_NO_IPPORT;
        }
    for (auto &c : uip_comport_ctrl) {
        c = tag_uip_comport_ctrl{};
        c.info.device_index = NULL_DEVIDX;
        c.status.model = UIP_NO_MODEL;
        c.status.sub_model = UIP_NO_MODEL;
    }
    uip_comport_ctrl[13].info.tcr = TRUE;
}

RETVAL uip_ipport_get(const char *name, BOOL create, WORD *index) {
    // Names compare whole: one that does not fit is refused, never cut into a second entry.
    if (strlen(name) > 31) {
        report_error(ERR_WARNING, "UIP port name too long");
        return UIP_RETVAL_FAIL;
    }
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    for (WORD i = 0; i < uip_ipport_put; i++)
        if (strcmp(uip_ipport_ctrl[i].status.name, name) == 0) {
            *index = i;
            return UIP_RETVAL_FOUND;
        }
    if (!create || uip_ipport_put >= MAX_IPPORT)
        return UIP_RETVAL_FAIL;
    if (!isprint(static_cast<unsigned char>(name[0]))) {
        report_error(ERR_SOFTWARE, "Bad UIP port name");
        return UIP_RETVAL_FAIL;
    }
    WORD i = uip_ipport_put;
    ipport_reset(uip_ipport_ctrl[i]);
    MySnprintf(uip_ipport_ctrl[i].status.name, sizeof uip_ipport_ctrl[i].status.name, "%.31s",
               name);
    uip_ipport_put = static_cast<WORD>(i + 1);
    *index = i;
    return UIP_RETVAL_CREATED;
}

void uip_ipport_clear(WORD index) {
    if (index >= MAX_IPPORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    ipport_reset(uip_ipport_ctrl[index]);
}

WORD uip_ipport_count_ipaddress(WORD index, DWORD ipaddress) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    if (!entry_in_use(index))
        return 0;
    const auto &s = uip_ipport_ctrl[index].status;
    WORD n = 0;
    for (int i = 0; i < s.socket_list_length; i++)
        if (s.socket[i].ipaddress == ipaddress)
            n++;
    return n;
}

WORD uip_ipport_count_exact_socket(WORD index, DWORD ipaddress, WORD socket) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    if (!entry_in_use(index))
        return 0;
    const auto &s = uip_ipport_ctrl[index].status;
    WORD n = 0;
    for (int i = 0; i < s.socket_list_length; i++)
        if (s.socket[i].ipaddress == ipaddress && s.socket[i].socket == socket)
            n++;
    return n;
}

WORD uip_ipport_find_srvport_socket(WORD index, DWORD ipaddress, WORD port, WORD socket) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    if (!entry_in_use(index))
        return MAX_IPPORT_IPA;
    const auto &s = uip_ipport_ctrl[index].status;
    for (WORD i = 0; i < s.socket_list_length; i++)
        if (s.socket[i].ipaddress == ipaddress && s.socket[i].tcpip_port == port &&
            s.socket[i].socket == socket)
            return i;
    return MAX_IPPORT_IPA;
}

WORD uip_ipport_find_by_ipaddrandport(WORD iptype, DWORD ipaddress, WORD port) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    for (WORD e = 0; e < uip_ipport_put; e++) {
        const auto &s = uip_ipport_ctrl[e].status;
        if (s.iptype != iptype || s.tcpip_port != port)
            continue;
        for (int i = 0; i < s.socket_list_length; i++)
            if (s.socket[i].ipaddress == ipaddress)
                return e;
    }
    return UIP_NO_IPPORT;
}

WORD uip_ipport_find_socket_by_ipaddrandport(WORD iptype, WORD socket, DWORD ipaddress, WORD port,
                                             WORD *slot) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    for (WORD e = 0; e < uip_ipport_put; e++) {
        const auto &s = uip_ipport_ctrl[e].status;
        if (s.iptype != iptype || s.tcpip_port != port)
            continue;
        for (WORD i = 0; i < s.socket_list_length; i++) {
            if (s.socket[i].ipaddress != ipaddress)
                continue;
            BOOL match = socket < UIP_NO_SOCKET ? s.socket[i].socket == socket
                                                : s.socket[i].socket >= socket;
            if (match) {
                if (slot)
                    *slot = i;
                return e;
            }
        }
    }
    return UIP_NO_IPPORT;
}

WORD uip_ipport_count_duplicate_ipaddress(WORD index) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    if (!entry_in_use(index))
        return 0;
    const auto &s = uip_ipport_ctrl[index].status;
    if (s.iptype >= UIP_IPTYPES)
        return 0;
    WORD n = 0;
    for (int i = 0; i < s.socket_list_length; i++)
        for (int j = 0; j < s.socket_list_length; j++) {
            if (i == j)
                continue;
            const auto &a = s.socket[i], &b = s.socket[j];
            if (a.ipaddress == b.ipaddress && a.tcpip_port == b.tcpip_port &&
                a.socket == b.socket && a.socket < UIP_SOCKETS)
                n++;
        }
    if (n > 1 && debug_flag[FLAG_UIP_DEBUG])
        dbg_printf("\nDuplicate socket on ipport %d: see line %d ", index, __LINE__);
    return n;
}

void uip_socket_sort(WORD index) {
    if (index >= MAX_IPPORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    auto &s = uip_ipport_ctrl[index].status;
    // An insertion sort in place: the order is sorted but for the one slot that changed, so a
    // pass costs one walk of the 256, where a general sort took its n log n and a buffer for
    // every address of a port's burst of registrations (1,024 displays coming up).
    for (WORD i = 1; i < MAX_IPPORT_IPA; i++) {
        WORD moving = s.socket_order[i];
        DWORD address = s.socket[moving].ipaddress;
        WORD j = i;
        for (; j > 0 && s.socket[s.socket_order[j - 1]].ipaddress > address; j--)
            s.socket_order[j] = s.socket_order[j - 1];
        s.socket_order[j] = moving;
    }
}

BOOL uip_update_event_timer(int32_t *timer, DWORD *gtick, int32_t timeout, BOOL set) {
    DWORD now = read_timer_tick();
    if (set) {
        BOOL was_off = *timer == 0;
        *timer = 2 * timeout;
        *gtick = now;
        return was_off;
    }
    if (*timer <= 0)
        return FALSE;
    *timer -= static_cast<int32_t>(now - *gtick);
    *gtick = now;
    if (*timer > 0)
        return FALSE;
    *timer = 0;
    return TRUE;
}

void _uip_set_device_update(WORD port_no, int sdevice, int ndevice, int cdevice, const char *file,
                            int line) {
    if (debug_flag[FLAG_UIP_DEBUG])
        dbg_printf("\n%s prt=%d sd=%d nd=%d cd=%d %s-%d ", "_uip_set_device_update", port_no,
                   sdevice, ndevice, cdevice, file, line);
    uip_device_update_event_count(UDE_MARK);
    BOOL marked = FALSE;
    {
        std::lock_guard<std::recursive_mutex> hold(tables_mutex);
        if (ndevice < 0 && cdevice < 0)
            for (int i = 0; i < UIP_COMPORTS; i++) {
                auto &c = uip_comport_ctrl[i];
                if (!c.info.tcr && uip_named(c.status.name) && (sdevice < 0 || sdevice == i)) {
                    uip_device_update_event_count(UDE_MARK_SERIAL);
                    c.info.change = TRUE;
                    marked = TRUE;
                }
            }
        if (sdevice < 0 && cdevice < 0)
            for (int i = 0; i < MAX_IPPORT; i++) {
                auto &e = uip_ipport_ctrl[i];
                if (uip_named(e.status.name) && (ndevice < 0 || ndevice == i)) {
                    uip_device_update_event_count(UDE_MARK_IP);
                    e.info.change = TRUE;
                    marked = TRUE;
                }
            }
    }
    if (sdevice < 0 && ndevice < 0 && qem_device_change(cdevice, TRUE) > 0) {
        uip_device_update_event_count(UDE_MARK_PANELS);
        marked = TRUE;
    }
    if (marked)
        uip_set_device_event(port_no);
}

void uip_comport_tick(WORD port_no, BOOL refresh) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    for (int i = 0; i < UIP_COMPORTS; i++) {
        auto &c = uip_comport_ctrl[i];
        if (!c.status.name[0])
            continue;
        WORD flags = sources.serial_flags(static_cast<LPORT>(i));
        BOOL moved =
            uip_update_event_timer(&c.tmr_txdata, &c.tmr_gtick_txdata, 2000, (flags & 0x10) != 0);
        moved |=
            uip_update_event_timer(&c.tmr_rxdata, &c.tmr_gtick_rxdata, 2000, (flags & 0x01) != 0);
        moved |=
            uip_update_event_timer(&c.tmr_rxerror, &c.tmr_gtick_rxerror, 2000, (flags & 0x04) != 0);
        moved |=
            uip_update_event_timer(&c.tmr_rxoverr, &c.tmr_gtick_rxoverr, 2000, (flags & 0x02) != 0);
        if (moved || refresh)
            _uip_set_device_update(port_no, i, -1, -1, __FILE__, __LINE__);
    }
}

void uip_ipport_event_tick(WORD port_no, BOOL refresh) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    for (WORD e = 0; e < uip_ipport_put; e++) {
        const auto &s = uip_ipport_ctrl[e].status;
        BOOL moved = FALSE;
        for (int i = 0; i < s.socket_list_length; i++) {
            WORD socket = s.socket[i].socket;
            if (socket >= UIP_SOCKETS)
                continue;
            if (s.iptype >= UIP_IPTYPES || !comm_comhdl_type_valid(s.iptype, socket)) {
                report_error(ERR_SOFTWARE, "Front panel table: bad IP type or socket");
                continue;
            }
            auto &k = uip_socket_ctrl[s.iptype][socket];
            DWORD flags = sources.socket_flags(s.iptype, socket);
            if (s.iptype >= COMHDL_UDP1 && s.iptype <= COMHDL_WUK) {
                int32_t timeout = std::max<int32_t>(4000, k.timer_preval);
                moved |= uip_update_event_timer(&k.tmr_rx, &k.tmr_gtick_rx, timeout,
                                                (flags & 0x08) != 0);
                moved |= uip_update_event_timer(&k.tmr_tx, &k.tmr_gtick_tx, timeout,
                                                (flags & 0x10) != 0);
            } else {
                int32_t timeout = static_cast<int32_t>(sources.tcp_timeout(socket));
                timeout = std::max<int32_t>(timeout, 2000) * 2;
                timeout = std::max<int32_t>(timeout, k.timer_preval);
                moved |= uip_update_event_timer(&k.tmr_connd, &k.tmr_gtick_connd, timeout,
                                                (flags & 0x01) != 0);
                moved |= uip_update_event_timer(&k.tmr_wouldblock, &k.tmr_gtick_wouldblock, timeout,
                                                (flags & 0x02) != 0);
                moved |= uip_update_event_timer(&k.tmr_refused, &k.tmr_gtick_refused, timeout,
                                                (flags & 0x04) != 0);
                moved |= uip_update_event_timer(&k.tmr_rx, &k.tmr_gtick_rx, timeout,
                                                (flags & 0x08) != 0);
                moved |= uip_update_event_timer(&k.tmr_tx, &k.tmr_gtick_tx, timeout,
                                                (flags & 0x10) != 0);
            }
        }
        if (moved || refresh)
            _uip_set_device_update(port_no, -1, e, -1, __FILE__, __LINE__);
    }
}

void uip_ipport_tick(WORD) {
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    DWORD now = read_timer_tick();
    for (WORD e = 0; e < uip_ipport_put; e++) {
        const auto &s = uip_ipport_ctrl[e].status;
        for (int i = 0; i < s.socket_list_length; i++) {
            WORD socket = s.socket[i].socket;
            if (socket >= UIP_SOCKETS)
                continue;
            if (s.iptype >= UIP_IPTYPES || !comm_comhdl_type_valid(s.iptype, socket)) {
                report_error(ERR_SOFTWARE, "Front panel table: bad IP type or socket");
                continue;
            }
            auto &k = uip_socket_ctrl[s.iptype][socket];
            if (k.timer <= 0)
                continue;
            k.timer -= static_cast<int32_t>(now - k.gtick);
            k.gtick = now;
            if (k.timer < 1) {
                k.timer = 0;
                uip_data_event(0, UIPDEVT_IPPORT_TIMEOUT, __LINE__, nullptr, nullptr, 3, DWORD{e},
                               DWORD{s.iptype}, DWORD{socket});
            }
        }
    }
}

int uip_panel_remote_dump(int index, char *buffer, int length) {
    if (length < 81)
        return 0;
    const char *text = index < UIP_REMOTE_LINES
                           ? remote_screen_line_text[index]
                           : "Enter:press knob | up/down:turn CCW/CW | B:back | A:auto | M:manual "
                             "| W:power";
    int n = static_cast<int>(strnlen(text, 80));
    memcpy(buffer, text, static_cast<size_t>(n));
    memset(buffer + n, ' ', static_cast<size_t>(80 - n));
    buffer[80] = 0;
    return n;
}

namespace {

// Appends one piece of a dump line when it fits whole; FALSE when it did not (the line ends
// there, as far as the caller's buffer allows).
BOOL dump_piece(char *buffer, int length, int *used, const char *format, ...) ZEB_PRINTF(4, 5);
BOOL dump_piece(char *buffer, int length, int *used, const char *format, ...) {
    char piece[96];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0 || n >= static_cast<int>(sizeof piece) || *used + n >= length)
        return FALSE;
    memcpy(buffer + *used, piece, static_cast<size_t>(n) + 1);
    *used += n;
    return TRUE;
}

} // namespace

BOOL uip_ipsock_dump(int, WORD *index, char *buffer, int length) {
    if (!index || !buffer || length <= 0)
        return FALSE;
    buffer[0] = 0;
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    int first = *index == 0xFFFF ? 0 : *index + 1;
    for (int i = first; i < UIP_IPTYPES * UIP_SOCKETS; i++) {
        const auto &k = uip_socket_ctrl[i / UIP_SOCKETS][i % UIP_SOCKETS];
        if (k.ipport_ctrl_idx >= MAX_IPPORT)
            continue;
        *index = static_cast<WORD>(i);
        int used = 0;
        dump_piece(buffer, length, &used, "ipt=%0d sck=%02d ipp=%02d tmr=%04ld ", i / UIP_SOCKETS,
                   i % UIP_SOCKETS, k.ipport_ctrl_idx, static_cast<long>(k.timer)) &&
            dump_piece(buffer, length, &used, "cn=%04d ", k.tmr_connd) &&
            dump_piece(buffer, length, &used, "wb=%04d ", k.tmr_wouldblock) &&
            dump_piece(buffer, length, &used, "rf=%04d ", k.tmr_refused) &&
            dump_piece(buffer, length, &used, "rx=%04d ", k.tmr_rx) &&
            dump_piece(buffer, length, &used, "tx=%04d ", k.tmr_tx) &&
            dump_piece(buffer, length, &used, "%s ",
                       uip_ipport_ctrl[k.ipport_ctrl_idx].status.name);
        return TRUE;
    }
    *index = static_cast<WORD>(UIP_IPTYPES * UIP_SOCKETS);
    return FALSE;
}

int uip_ipport_dump(int, WORD entry, WORD slot, char *buffer, int length) {
    if (!buffer || length <= 0)
        return 3;
    buffer[0] = 0;
    std::lock_guard<std::recursive_mutex> hold(tables_mutex);
    if (!entry_in_use(entry))
        return 3;
    const auto &e = uip_ipport_ctrl[entry];
    const auto &s = e.status;
    int used = 0;
    BOOL fits =
        dump_piece(buffer, length, &used, "%03d:%-.6s:md=%02d ipt=%d d=%03d sts=%d ipc=%02d ",
                   entry, s.name, s.model, s.iptype, static_cast<int>(e.info.device_index >> 16),
                   s.status, s.socket_list_length);
    if (fits && slot < s.socket_list_length) {
        const auto &a = s.socket[slot];
        if (a.socket < UIP_SOCKETS && s.iptype < UIP_IPTYPES)
            dump_piece(buffer, length, &used, "ip=%02d:%03d %08x %05d tmr=%04d ", slot, a.socket,
                       a.ipaddress, a.tcpip_port, uip_socket_ctrl[s.iptype][a.socket].timer);
        else
            dump_piece(buffer, length, &used, "ip=%02d:%03d %08x %05d -------- ", slot, a.socket,
                       a.ipaddress, a.tcpip_port);
    }
    int result = entry + 1 >= uip_ipport_put ? 1 : 0;
    if (slot + 1 >= s.socket_list_length)
        result |= 2;
    return result;
}
