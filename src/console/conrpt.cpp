// Console report texts and their senders over the serial console link: each kind of report
// (a status device's, the time, the date, the device-type download's row, a node's IP address)
// keeps at most one unsent copy in the transmit queue, rebuilt in place with the newest
// content. Owns the renderer table by status-device type and the report slots of the link.
#include "console/conrpt.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "console/links/zebcona.h"
#include "console/reports.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "net/nodes.h"
#include "router/router.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/statdev.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr WORD RENDERER_TYPES = 128;
constexpr WORD REPORT_SIZE = MAX_CONSOLE_MSG_SIZE;
std::atomic<CONRPT_TEXT_COPY> renderers[RENDERER_TYPES];

// The per-port slots of the time, date and device-type reports (only port 1 carries the
// console); the model row each device-type buffer reports.
std::mutex slot_lock;
WORD time_report_txbufno[ZEBCONA_PORTS];
WORD date_report_txbufno[ZEBCONA_PORTS];
WORD RDT_report_txbufno[ZEBCONA_PORTS];
std::atomic<WORD> zebcona_rdt_model{0};
constexpr WORD RDT_LAST_ROW = 56;

WORD copy_cut(char *out, WORD room, const char *text) {
    size_t n = strnlen(text, room);
    memcpy(out, text, n);
    return static_cast<WORD>(n);
}

// "1" when any of the lowest size bits of the decimal number in text is set, else "0".
char gpi_state(const char *text, WORD size) {
    if (size > 32)
        return '0';
    unsigned long value = strtoul(text, nullptr, 10);
    unsigned long mask = size >= 32 ? 0xFFFFFFFFul : ((1ul << size) - 1);
    return (value & mask) ? '1' : '0';
}

// The name up to its first '.', or all but its last character with the section flag.
void name_shorten(char *name, WORD flags) {
    size_t n = strlen(name);
    if (flags & SDF_VIPSEC_ALLOWED) {
        if (n > 0)
            name[n - 1] = 0;
    } else if (char *dot = strchr(name, '.')) {
        *dot = 0;
    }
}

// A report of the given kind is sent through its per-port slot: rebuilt in place when its
// buffer still waits unsent, otherwise in a new buffer.
void send_slotted(WORD *slots, WORD type, DWORD device, const char *report, WORD length) {
    WORD port = CONSOLE_COMPORT;
    std::lock_guard<std::mutex> hold(slot_lock);
    WORD h = slots[port];
    if (h != ZEBCONA_NO_BUFFER &&
        zebcona_tx_replace(h, type, device, 0, reinterpret_cast<const BYTE *>(report), length))
        return;
    h = ZEBcona_send_message(port, reinterpret_cast<const BYTE *>(report), length);
    if (h == ZEBCONA_NO_BUFFER)
        return;
    slots[port] = h;
    zebcona_tx_mark(h, type, device, 0);
    ZEBcona_tx_start(port, h);
}

void slot_clear(WORD *slots, WORD port, WORD handle) {
    std::lock_guard<std::mutex> hold(slot_lock);
    if (port < ZEBCONA_PORTS && slots[port] == handle)
        slots[port] = ZEBCONA_NO_BUFFER;
    zebcona_tx_mark(handle, TXTYPE_STD, ZEBCONA_NO_DEVICE, 0);
}

BOOL link_ready() {
    return ZEBcona_is_setup() && ZEBcona_online();
}

// The device's generation, 0 when it is not in use.
DWORD device_generation(SDVIDX index) {
    if (!sdvalloc_device_in_use(index))
        return 0;
    statdev_lockr r(index);
    return r ? r->generation : 0;
}

} // namespace

// ---- Renderers ----

void conrpt_text_copy_register(WORD sdtype, CONRPT_TEXT_COPY copy) {
    if (sdtype < RENDERER_TYPES)
        renderers[sdtype] = copy;
}

// ---- Builders ----

WORD _build_status_device_report(DWORD statdev_index, const char *name, char *buffer,
                                 WORD buffersize, BOOL never_null) {
    if (!buffer || buffersize < 3)
        return 0;
    if (!sdvalloc_device_in_use(statdev_index)) {
        report_error(ERR_WARNING, "Console SDR: statdev not found");
        return 0;
    }
    BOOL gpi = status_device_is_GPI(statdev_index);
    statdev_lockr r(statdev_index);
    char address[STATDEV_ADDR_SIZE + 2] = "";
    if (!r || statdev_get_return_address(address, sizeof address, statdev_index) == 0) {
        report_error(ERR_WARNING, "Console SDR: statdev not found");
        return 0;
    }
    WORD at = 0;
    buffer[at++] = 'S';
    buffer[at++] = 'R';
    WORD n = copy_cut(buffer + at, static_cast<WORD>(buffersize - at - 2), address);
    at = static_cast<WORD>(at + n);
    buffer[at++] = 0;
    if (name) {
        if (at + 1 >= buffersize)
            return 0;
        n = copy_cut(buffer + at, static_cast<WORD>(buffersize - at - 1), name);
        at = static_cast<WORD>(at + n);
        buffer[at++] = 0;
    }
    if (at + 1 >= buffersize) {
        report_error(ERR_WARNING, "Console SDR: no room for the text");
        return 0;
    }
    WORD room = static_cast<WORD>(buffersize - at - 1);
    const char *text = r->text[1];
    WORD type = static_cast<WORD>(r->type);
    if (gpi) {
        buffer[at] = gpi_state(text, r->size);
        n = 1;
    } else if (CONRPT_TEXT_COPY copy = type < RENDERER_TYPES ? renderers[type].load() : nullptr) {
        n = copy(r->physical_port, buffer + at, room, text, statdev_index);
        if (n > room)
            n = room;
    } else {
        n = copy_cut(buffer + at, room, text);
    }
    if (n == 0 && never_null) {
        if (room < 1)
            return 0;
        buffer[at] = ' ';
        n = 1;
    }
    at = static_cast<WORD>(at + n);
    if (at >= buffersize)
        return 0;
    buffer[at++] = 0;
    return at;
}

WORD build_status_device_report(DWORD statdev_index, char *buffer, WORD buffersize,
                                BOOL never_null) {
    return _build_status_device_report(statdev_index, nullptr, buffer, buffersize, never_null);
}

WORD build_status_device_report2(DWORD statdev_index, char *buffer, WORD buffersize,
                                 BOOL never_null) {
    if (!sdvalloc_device_in_use(statdev_index))
        return 0;
    char name[STATDEV_NAME_SIZE + 2] = "";
    WORD flags = 0;
    {
        statdev_lockr r(statdev_index);
        if (!r)
            return 0;
        flags = r->flags;
        statdev_get_name(name, sizeof name, statdev_index);
    }
    if (!name[0])
        return 0;
    name_shorten(name, flags);
    return _build_status_device_report(statdev_index, name, buffer, buffersize, never_null);
}

WORD build_gpi_report(WORD interface_no, WORD port, WORD gpi_address, WORD state, char *buffer,
                      WORD buffersize) {
    if (!buffer || buffersize == 0)
        return 0;
    char given = get_faux_hex_char(interface_no);
    char own = get_faux_hex_char(my_interface_no);
    char report[48];
    int n = MySnprintf(report, sizeof report, "GR%c%X%04X%d%c%c%X%04X%d%c%d%c", given, port,
                       gpi_address, 1, 0, own, port, gpi_address, 1, 0, static_cast<int>(state), 0);
    if (!given || !own || n <= 0 || n >= static_cast<int>(sizeof report) || n > buffersize) {
        report_error(ERR_WARNING, "GPI report not built");
        return 0;
    }
    memcpy(buffer, report, static_cast<size_t>(n));
    return static_cast<WORD>(n);
}

WORD build_RDT_report(WORD model, char *buffer, WORD buffersize) {
    if (!buffer || model >= NUM_DEVICE_MODEL)
        return 0;
    const char *short_name = comm_short_device_name(model);
    const char *long_name = comm_long_device_name(model);
    if (!short_name || !long_name || !short_name[0] || !long_name[0])
        return 0;
    char report[REPORT_SIZE];
    int n = MySnprintf(report, sizeof report, "RT%02x%s%c%s%c", model, short_name, 0, long_name, 0);
    if (n <= 0 || n >= static_cast<int>(sizeof report) || n > buffersize)
        return 0;
    memcpy(buffer, report, static_cast<size_t>(n));
    return static_cast<WORD>(n);
}

WORD build_IPR_report(WORD zeb_id, DWORD ip_address, char *buffer, WORD buffersize) {
    constexpr WORD LENGTH = 19;
    if (!buffer || buffersize < LENGTH)
        return 0;
    char report[LENGTH + 1];
    MySnprintf(report, sizeof report, "DI%c%08lx%08lx", get_faux_hex_char(zeb_id),
               static_cast<unsigned long>(ip_address), 0ul);
    memcpy(buffer, report, LENGTH);
    return LENGTH;
}

// ---- Senders ----

int send_status_device_report(DWORD statdev_index) {
    if (!console1_enable)
        return 0;
    if (!link_ready())
        return 1;
    char report[REPORT_SIZE];
    WORD length = build_status_device_report(statdev_index, report, sizeof report, TRUE);
    if (length == 0) {
        report_error(ERR_DEBUG, "Statdev not found, SDR not sent");
        return 1;
    }
    WORD port = CONSOLE_COMPORT;
    if (!sdvalloc_device_in_use(statdev_index))
        return 1;
    statdev_lockw d(statdev_index);
    if (!d)
        return 1;
    if (d->clk.local_clock_count != 0 && d->cursor[0] != 0xFFFF)
        return 1;
    DWORD generation = d->generation;
    WORD h = d->sdrbuf[port];
    if (h != ZEBCONA_NO_BUFFER &&
        zebcona_tx_replace(h, TXTYPE_SDR, statdev_index, generation,
                           reinterpret_cast<const BYTE *>(report), length))
        return 1;
    h = ZEBcona_send_message(port, reinterpret_cast<const BYTE *>(report), length);
    if (h == ZEBCONA_NO_BUFFER)
        return 1;
    d->sdrbuf[port] = h;
    zebcona_tx_mark(h, TXTYPE_SDR, statdev_index, generation);
    statdev_reference_insert(statdev_index, h, REF_ZEB_TXBUFFER);
    ZEBcona_tx_start(port, h);
    return 1;
}

int send_time_report() {
    if (!link_ready())
        return 1;
    char report[32];
    WORD length = build_time_report(report, sizeof report);
    if (length)
        send_slotted(time_report_txbufno, TXTYPE_TMR, ZEBCONA_NO_DEVICE, report, length);
    return 1;
}

int send_date_report() {
    if (!link_ready())
        return 1;
    char report[32];
    WORD length = build_date_report(report, sizeof report);
    if (length)
        send_slotted(date_report_txbufno, TXTYPE_DTR, ZEBCONA_NO_DEVICE, report, length);
    return 1;
}

int send_RDT_report() {
    if (!link_ready() || !zebcona_rdt_enable)
        return 1;
    WORD model = zebcona_rdt_model.load();
    if (model > RDT_LAST_ROW)
        return 1;
    char report[REPORT_SIZE];
    WORD length = build_RDT_report(model, report, sizeof report);
    if (length == 0) {
        // The first row without names ends the download.
        zebcona_rdt_model = NUM_DEVICE_MODEL;
        return 1;
    }
    send_slotted(RDT_report_txbufno, TXTYPE_RDT, model, report, length);
    WORD expected = model;
    zebcona_rdt_model.compare_exchange_strong(expected, static_cast<WORD>(model + 1));
    return 1;
}

int send_ipr_report(WORD zebnode) {
    if (!link_ready() || zebnode >= ZEBCONA_IPR_NODES)
        return 1;
    WORD id = 0;
    DWORD ip = 0;
    if (!zebnet_node_address(zebnode, &id, &ip))
        return 1;
    char report[32];
    WORD length = build_IPR_report(id, ip, report, sizeof report);
    if (length == 0)
        return 1;
    WORD port = CONSOLE_COMPORT;
    std::lock_guard<std::mutex> hold(slot_lock);
    WORD h = zebnet_IP_report_status(zebnode);
    if (h != ZEBCONA_NO_BUFFER &&
        zebcona_tx_replace(h, TXTYPE_IPR, zebnode, 0, reinterpret_cast<const BYTE *>(report),
                           length))
        return 1;
    h = ZEBcona_send_message(port, reinterpret_cast<const BYTE *>(report), length);
    if (h == ZEBCONA_NO_BUFFER)
        return 1;
    zebnet_IP_report_start(zebnode, h);
    zebcona_tx_mark(h, TXTYPE_IPR, zebnode, 0);
    ZEBcona_tx_start(port, h);
    return 1;
}

void send_console_message(const char *buffer, WORD length) {
    if (!link_ready() || !buffer || length == 0)
        return;
    WORD h = ZEBcona_send_message(CONSOLE_COMPORT, reinterpret_cast<const BYTE *>(buffer), length);
    if (h != ZEBCONA_NO_BUFFER)
        ZEBcona_tx_start(CONSOLE_COMPORT, h);
}

// ---- Retransmission and release ----

BOOL conrpt_resend(WORD port, WORD handle, WORD type) {
    WORD t = TXTYPE_STD;
    DWORD device = ZEBCONA_NO_DEVICE, generation = 0;
    zebcona_tx_what(handle, &t, &device, &generation);
    char report[REPORT_SIZE];
    WORD length = 0;
    switch (type) {
    case TXTYPE_SDR:
        // Only the device the report was for: a slot re-used since is another device.
        if (device_generation(device) != generation || generation == 0)
            return FALSE;
        length = build_status_device_report(device, report, sizeof report, TRUE);
        break;
    case TXTYPE_TMR:
        length = build_time_report(report, sizeof report);
        break;
    case TXTYPE_DTR:
        length = build_date_report(report, sizeof report);
        break;
    case TXTYPE_RDT:
        if (!zebcona_rdt_enable || device > RDT_LAST_ROW)
            return FALSE;
        length = build_RDT_report(static_cast<WORD>(device), report, sizeof report);
        break;
    case TXTYPE_IPR: {
        WORD id = 0;
        DWORD ip = 0;
        if (device < ZEBCONA_IPR_NODES && zebnet_node_address(static_cast<WORD>(device), &id, &ip))
            length = build_IPR_report(id, ip, report, sizeof report);
        break;
    }
    default:
        return FALSE;
    }
    if (length == 0)
        return FALSE;
    return zebcona_tx_rebuild(port, handle, reinterpret_cast<const BYTE *>(report), length);
}

void release_console_sdr(WORD port, WORD handle, BOOL delete_reference) {
    WORD type = TXTYPE_STD;
    DWORD device = ZEBCONA_NO_DEVICE, generation = 0;
    zebcona_tx_what(handle, &type, &device, &generation);
    if (type == TXTYPE_SDR && device != ZEBCONA_NO_DEVICE && sdvalloc_device_in_use(device)) {
        if (delete_reference)
            statdev_reference_delete(device, handle, REF_ZEB_TXBUFFER);
        statdev_lockw d(device);
        if (d && d->generation == generation && port < ZEBCONA_PORTS && d->sdrbuf[port] == handle)
            d->sdrbuf[port] = ZEBCONA_NO_BUFFER;
    }
    zebcona_tx_mark(handle, TXTYPE_STD, ZEBCONA_NO_DEVICE, 0);
}

void release_console_tmr(WORD port, WORD handle) {
    slot_clear(time_report_txbufno, port, handle);
}

void release_console_dtr(WORD port, WORD handle) {
    slot_clear(date_report_txbufno, port, handle);
}

void release_console_rdt(WORD port, WORD handle) {
    slot_clear(RDT_report_txbufno, port, handle);
}

void release_console_ipr(WORD, WORD handle) {
    WORD type = TXTYPE_STD;
    DWORD device = ZEBCONA_NO_DEVICE;
    zebcona_tx_what(handle, &type, &device, nullptr);
    std::lock_guard<std::mutex> hold(slot_lock);
    if (type == TXTYPE_IPR && device < ZEBCONA_IPR_NODES &&
        zebnet_IP_report_status(static_cast<WORD>(device)) == handle)
        zebnet_IP_report_start(static_cast<WORD>(device), ZEBCONA_NO_BUFFER);
    zebcona_tx_mark(handle, TXTYPE_STD, ZEBCONA_IPR_NODES, 0);
}

void conrpt_rdt_restart() {
    zebcona_rdt_model = 0;
}

void conrpt_reset() {
    std::lock_guard<std::mutex> hold(slot_lock);
    for (WORD p = 0; p < ZEBCONA_PORTS; p++)
        time_report_txbufno[p] = date_report_txbufno[p] = RDT_report_txbufno[p] = ZEBCONA_NO_BUFFER;
    zebcona_rdt_model = 0;
}

void conrpt_sdr_delete(DWORD statdev_index) {
    if (!sdvalloc_device_in_use(statdev_index))
        return;
    WORD port = CONSOLE_COMPORT;
    WORD h = ZEBCONA_NO_BUFFER;
    {
        statdev_lockw d(statdev_index);
        if (!d)
            return;
        h = d->sdrbuf[port];
        d->sdrbuf[port] = ZEBCONA_NO_BUFFER;
    }
    if (h != ZEBCONA_NO_BUFFER)
        zebcona_tx_drop(h);
}

BOOL zebcona_rdt_enable_set(const char *value) {
    if (!value)
        return FALSE;
    if (strcasecmp(value, "enable") == 0 || strcasecmp(value, "on") == 0)
        zebcona_rdt_enable = TRUE;
    else if (strcasecmp(value, "disable") == 0 || strcasecmp(value, "off") == 0)
        zebcona_rdt_enable = FALSE;
    else
        return FALSE;
    return TRUE;
}
