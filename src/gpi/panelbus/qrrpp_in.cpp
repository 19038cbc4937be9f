// The GPI side of remote panel devices' inputs: the input map from GPI channels to device
// inputs (and each port's output map), the reads the GPI port model makes for bus channels,
// and the ring that carries input changes from the serial threads to the GPI change reports
// and the tally engine.
#include <algorithm>
#include <cstring>

#include "comm/ports.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/report.h"
#include "gpi/gpiport.h"
#include "gpi/panelbus/qrrpp.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "router/router.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/varhooks.h"

QRRPP_IO qrrpp_input_ctrl[QRRPP_IO_MAP_SIZE];

namespace {

struct InputReport {
    WORD logical_port;
    WORD device_no;
    DWORD address;
    BOOL state;
};

std::mutex ring_lock;
InputReport ring[QRRPP_INPUT_REPORTS];
WORD ring_put, ring_get1, ring_get3;
bool ring_overflowed; // warned once per run of drops

constexpr QRRPP_IO UNMAPPED = {MAX_QRRPP_PORT, QRRPP_NO_DEVICE, MAX_GROUP_PER_DEVICE, 0, 0, 0};

// The mapped entry of a channel, or null.
const QRRPP_IO *entry_of(WORD channel) {
    if (channel >= QRRPP_IO_MAP_SIZE)
        return nullptr;
    const QRRPP_IO &e = qrrpp_input_ctrl[channel];
    return e.port_idx < MAX_QRRPP_PORT ? &e : nullptr;
}

WORD input_of(const QRRPP_IO &e) {
    return static_cast<WORD>(e.group * 8 + e.bitno);
}

// Takes the next entry for a reader; false when it has caught up.
bool ring_take(WORD &get, InputReport &out) {
    std::lock_guard<std::mutex> hold(ring_lock);
    if (get == ring_put)
        return false;
    get = static_cast<WORD>((get + 1) % QRRPP_INPUT_REPORTS);
    out = ring[get];
    return true;
}

// The channel of a report: port base + device base + input, in 16 bits; false when the line is
// gone.
bool channel_of(const InputReport &r, WORD &channel) {
    WORD idx = qrrpp_port_of(r.logical_port);
    if (idx >= MAX_QRRPP_PORT || r.device_no >= MAX_QRRPP_DEVC_PER_PORT)
        return false;
    const QRRPP_PORT &p = qrrpp_port_ctrl[idx];
    channel = static_cast<WORD>(p.base_address + p.devctrl[r.device_no].base_address + r.address);
    return true;
}

} // namespace

void qrrpp_inputs_init() {
    std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
    for (QRRPP_IO &e : qrrpp_input_ctrl)
        e = UNMAPPED;
    std::lock_guard<std::mutex> hold(ring_lock);
    ring_put = ring_get1 = ring_get3 = 0;
    ring_overflowed = false;
}

BOOL qrrpp_inputs_setup(WORD count, DWORD *entries) {
    for (WORD i = 0; entries && i < count; i++) {
        DWORD e = entries[i];
        if (e >= 0xD0000)
            continue;
        WORD idx = qrrpp_port_of(_get_logical_port(RM_QRRPP, static_cast<PPORT>(e >> 16), FALSE));
        if (idx < MAX_QRRPP_PORT)
            qrrpp_io_map(idx, static_cast<WORD>(e & 0xFFFF));
    }
    return TRUE;
}

void qrrpp_io_map(WORD port_idx, WORD base_address) {
    if (port_idx >= MAX_QRRPP_PORT)
        return;
    QRRPP_PORT &p = qrrpp_port_ctrl[port_idx];
    bool any;
    {
        std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
        if (base_address < QRRPP_NO_BASE)
            p.base_address = base_address;
        if (p.base_address >= QRRPP_NO_BASE)
            return;
        struct Dev {
            WORD no, base;
        } devs[MAX_QRRPP_DEVC_PER_PORT];
        int n = 0;
        for (WORD d : *p.device_list)
            if (n < MAX_QRRPP_DEVC_PER_PORT)
                devs[n++] = {d, p.devctrl[d].base_address};
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                if (devs[j].base < devs[i].base)
                    std::swap(devs[i], devs[j]);
        for (QRRPP_IO &e : qrrpp_input_ctrl)
            if (e.port_idx == port_idx)
                e = UNMAPPED;
        for (QRRPP_IO &o : p.output_ctrl) {
            WORD keep = o.stsbit;
            o = UNMAPPED;
            o.stsbit = keep;
        }
        for (int i = 0; i < n; i++) {
            if (devs[i].base >= QRRPP_NO_BASE)
                continue;
            for (WORD k = 0; k < RPP_STANDARD_INPUTS; k++) {
                WORD g = k / 8, b = k % 8, bit = static_cast<WORD>(1 << b);
                DWORD ch = static_cast<DWORD>(p.base_address) + devs[i].base + k;
                if (ch < QRRPP_IO_MAP_SIZE) {
                    qrrpp_input_ctrl[ch] = {port_idx, devs[i].no, g, b, bit, 0};
                    if (p.logical_port == debug_channel_now())
                        dbg_printf(
                            "\nqrrpp input setup: %d/0x%04x: port=%d dev=%d grp=%d bit=%x,%x ",
                            static_cast<int>(ch), static_cast<int>(ch), port_idx, devs[i].no, g, b,
                            bit);
                }
                DWORD out = static_cast<DWORD>(devs[i].base) + k;
                if (out < MAX_QRRPP_IO_PER_PORT) {
                    WORD keep = p.output_ctrl[out].stsbit;
                    p.output_ctrl[out] = {port_idx, devs[i].no, g, b, bit, keep};
                }
            }
        }
        any = n > 0;
    }
    if (any && p.logical_port < QRRPP_LOGICAL_PORTS)
        qrrpp_task_message_send(p.logical_port, QRRPPMSG_DEVICE_UPDATE, nullptr, 0);
}

BOOL qrrpp_input_read(WORD channel) {
    std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
    const QRRPP_IO *e = entry_of(channel);
    if (!e)
        return FALSE;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(e->port_idx));
    return rpp_standard_input_read(e->port_idx, e->device_no, input_of(*e));
}

BOOL qrrpp_input_change_flag_read(WORD channel, WORD edges, WORD user) {
    std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
    const QRRPP_IO *e = entry_of(channel);
    if (!e)
        return FALSE;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(e->port_idx));
    return rpp_standard_input_change_flag_read(e->port_idx, e->device_no, input_of(*e), edges,
                                               user);
}

WORD qrrpp_input_toggle_read(WORD channel, WORD edges, WORD modulus) {
    std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
    const QRRPP_IO *e = entry_of(channel);
    if (!e)
        return 0;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(e->port_idx));
    return rpp_standard_input_toggle_read(e->port_idx, e->device_no, input_of(*e), edges, modulus);
}

WORD qrrpp_input_mixer_group_read(char *dst, WORD dst_length, WORD channel, WORD length, WORD edges,
                                  WORD offset, const char *cascade) {
    if (!dst || !dst_length)
        return 0;
    dst[0] = 0;
    std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
    WORD n = 0;
    WORD end = static_cast<WORD>(channel + length);
    for (WORD ch = channel; ch != end; ch++) {
        const QRRPP_IO *e = entry_of(ch);
        if (!e)
            continue;
        WORD count;
        {
            std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(e->port_idx));
            count =
                rpp_standard_input_toggle_read(e->port_idx, e->device_no, input_of(*e), edges, 2);
        }
        if (n + 1 >= dst_length) {
            report_error(ERR_SOFTWARE, "Buffer overflow");
            continue;
        }
        if (count == 1)
            n = static_cast<WORD>(
                n + MySnprintf(dst + n, dst_length - n, n ? ",%d" : "%d", ch - channel + offset));
    }
    if (cascade && cascade[0] && n + 1 < dst_length)
        n = static_cast<WORD>(n + MySnprintf(dst + n, dst_length - n, n ? ",%s" : "%s", cascade));
    return n;
}

WORD qrrpp_input_select_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                   WORD edges, WORD offset, WORD user, const char *cascade) {
    if (!dst || !dst_length) {
        report_error(ERR_SOFTWARE, "Buffer overflow");
        return 0;
    }
    dst[0] = 0;
    std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
    WORD n = 0;
    WORD end = static_cast<WORD>(channel + length);
    for (WORD ch = channel; ch != end; ch++) {
        const QRRPP_IO *e = entry_of(ch);
        if (!e)
            continue;
        BOOL set;
        {
            std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(e->port_idx));
            set = rpp_standard_input_change_flag_read(e->port_idx, e->device_no, input_of(*e),
                                                      edges, user);
        }
        if (set) {
            n = static_cast<WORD>(MySnprintf(dst, dst_length, "%d", ch - channel + offset));
            break;
        }
    }
    if (cascade && cascade[0] && n == 0)
        n = static_cast<WORD>(MySnprintf(dst, dst_length, "%s", cascade));
    return n;
}

void qrrpp_input_status_reset(WORD channel, WORD length) {
    if (channel >= QRRPP_IO_MAP_SIZE || length >= QRRPP_IO_MAP_SIZE ||
        static_cast<DWORD>(channel) + length > QRRPP_IO_MAP_SIZE)
        return;
    std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
    for (WORD ch = channel; ch < channel + length; ch++) {
        const QRRPP_IO *e = entry_of(ch);
        if (!e)
            continue;
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(e->port_idx));
        rpp_standard_input_status_reset(e->port_idx, e->device_no, input_of(*e));
    }
}

void qrrpp_gpi_input_report(LPORT logical_port, WORD device_no, DWORD input, BOOL state) {
    bool dropped = false, warn = false;
    {
        std::lock_guard<std::mutex> hold(ring_lock);
        WORD put = static_cast<WORD>((ring_put + 1) % QRRPP_INPUT_REPORTS);
        if (put == ring_get1 || put == ring_get3) {
            dropped = true;
            warn = !ring_overflowed;
            ring_overflowed = true;
        } else {
            ring[put] = {logical_port, device_no, input, state};
            ring_put = put;
            ring_overflowed = false;
        }
    }
    if (dropped) {
        // The change is lost to the readers, so every dependent is evaluated again against the
        // states as they stand.
        if (warn)
            report_error(ERR_WARNING, "QRRPP: input report ring full, changes dropped");
        tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
        return;
    }
    rpp_port_task_wake(logical_port);
}

void qrrpp_gpi_input_report_execute1() {
    InputReport r;
    while (ring_take(ring_get1, r)) {
        WORD channel;
        if (channel_of(r, channel))
            gpiport_gpi_update_request(r.logical_port, channel, r.state);
    }
}

void qrrpp_gpi_input_report_execute3() {
    InputReport r;
    while (ring_take(ring_get3, r)) {
        WORD channel;
        if (channel_of(r, channel))
            _tally_queue_change_list_update(channel, TIOBJ_GPI, __FILE__, __LINE__);
    }
}

void qrrpp_dump_input_control(WORD channel, char *buffer, WORD size) {
    if (!buffer || !size)
        return;
    buffer[0] = 0;
    if (channel >= QRRPP_IO_MAP_SIZE)
        return;
    std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
    const QRRPP_IO &e = qrrpp_input_ctrl[channel];
    MySnprintf(buffer, size, "%04d Port=%d dev=%d grp=%d bit=%x,%02x ", channel, e.port_idx,
               e.device_no, e.group, e.bitno, e.bit);
}
