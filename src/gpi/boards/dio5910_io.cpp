// The 5910 input map (GPI channels 0-6143 onto port, group and bit), the input reads the GPI
// keywords make, the input state update a reply brings, and the GPI-output status devices
// whose evaluated text sets the outputs the next poll sends.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/devmodel.h"
#include "comm/ports.h"
#include "console/links/waqumd.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/report.h"
#include "gpi/boards/dio5910.h"
#include "gpi/boards/dio59result.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_private.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/record.h"
#include "statdev/statdev.h"
#include "statdev/types.h"
#include "tally/tally.h"
#include "util/snprintf.h"

namespace {

struct DIO5910INPUT {
    WORD port_idx; // 12 = not mapped
    WORD group;    // 64 = none
    BYTE bit;
    BYTE bitno;
};
DIO5910INPUT input_ctrl[MAX_5910_IO];
BOOL no_ports_setup = TRUE;

// A channel's place, read under the map's lock; FALSE when it has none.
bool place_of(WORD channel, DIO5910INPUT *out) {
    if (channel >= MAX_5910_IO)
        return false;
    std::shared_lock<std::shared_mutex> map(dio5910_input_lock());
    *out = input_ctrl[channel];
    return out->port_idx < MAX_5910_PORT && out->group < MAX_5910_GROUP_PER_PORT;
}

void append(char *dst, WORD dst_length, const char *text) {
    size_t used = strnlen(dst, dst_length);
    size_t n = strlen(text);
    if (used + n + 1 > dst_length) {
        report_error(ERR_SOFTWARE, "Buffer overflow");
        return;
    }
    memcpy(dst + used, text, n + 1);
}

} // namespace

void dio5910_inputs_reset() {
    std::unique_lock<std::shared_mutex> map(dio5910_input_lock());
    for (DIO5910INPUT &e : input_ctrl)
        e = {MAX_5910_PORT, MAX_5910_GROUP_PER_PORT, 0, 0};
    no_ports_setup = TRUE;
}

BOOL dio5910_inputs_setup(WORD num_port, DWORD *port_list) {
    struct entry {
        WORD base;
        LPORT lport;
        WORD model;
    };
    if (comm_device_disabled(RM_DIO5910A))
        return TRUE;
    entry accepted[DIO5910_LOGICAL_PORTS];
    WORD n = 0;
    bool listed[DIO5910_LOGICAL_PORTS] = {};
    for (WORD i = 0; i < num_port && port_list; i++) {
        if (i >= DIO5910_LOGICAL_PORTS) {
            report_error(ERR_WARNING, "DIO5910: too many ports in list");
            return FALSE;
        }
        WORD port = static_cast<WORD>(port_list[i] >> 16);
        WORD base = static_cast<WORD>(port_list[i] & 0xFFFF);
        WORD model = get_5910gpio_model(port);
        LPORT lport = _get_logical_port(model, port, FALSE);
        if (lport > 12) {
            report_error(ERR_WARNING, "DIO5910 DP: bad port");
            continue;
        }
        if (base >= MAX_5910_IO) {
            dbg_printf("\nDIO5910: port %d base address %d too high: GPI input offset not set ? ",
                       port, base);
            continue;
        }
        if (base % 8) {
            base = static_cast<WORD>(base & ~7u);
            report_error(ERR_WARNING,
                         "DIO59101 DP: base adress must be a multiple of 8 (adjusted)");
        }
        accepted[n++] = {base, lport, model};
        listed[lport] = true;
    }
    for (WORD i = 0; i < n; i++)
        for (WORD j = static_cast<WORD>(i + 1); j < n; j++)
            if (accepted[j].base < accepted[i].base)
                std::swap(accepted[i], accepted[j]);
    for (LPORT lp = 0; lp < DIO5910_LOGICAL_PORTS; lp++) {
        WORD idx = dio5910_port_of(lp);
        if (!listed[lp] && idx < MAX_5910_PORT && dio5910_port_ctrl[idx].gpiout_count == 0 &&
            !(n == 0 && lp == GPI5910_COMPORT))
            dio5910_port_remove_execute(idx, lp, TRUE);
    }
    for (WORD i = 0; i < n; i++)
        if (dio5910_port_of(accepted[i].lport) >= MAX_5910_PORT)
            dio5910_port_setup(0xFFFFFFFF, accepted[i].model, accepted[i].lport);
    struct define_later {
        WORD lport, offset, channel, model;
    };
    static define_later defines[MAX_5910_IO];
    WORD ndefines = 0;
    // The records first: the record lock is never taken under the map's.
    WORD record[DIO5910_LOGICAL_PORTS];
    for (WORD i = 0; i < n; i++)
        record[i] = dio5910_port_of(accepted[i].lport);
    {
        std::unique_lock<std::shared_mutex> map(dio5910_input_lock());
        for (DIO5910INPUT &e : input_ctrl)
            e = {MAX_5910_PORT, MAX_5910_GROUP_PER_PORT, 0, 0};
        for (WORD i = 0; i < n; i++) {
            WORD idx = record[i];
            if (idx >= MAX_5910_PORT) {
                report_error(ERR_SOFTWARE, "DIO5910 DG: no port found");
                continue;
            }
            WORD base = accepted[i].base;
            dio5910_port_ctrl[idx].input_start_group = static_cast<WORD>(base / 8);
            DWORD end = i + 1 < n ? accepted[i + 1].base : base + MAX_5910_IO_PER_PORT;
            for (WORD j = 0; j < MAX_5910_IO_PER_PORT; j++) {
                DWORD channel = base + j;
                if (channel >= end || channel >= MAX_5910_IO)
                    break;
                input_ctrl[channel] = {idx, static_cast<WORD>(j / 8),
                                       static_cast<BYTE>(1 << (j % 8)), static_cast<BYTE>(j % 8)};
                if (i + 1 < n || j < 80)
                    defines[ndefines++] = {accepted[i].lport, static_cast<WORD>(base),
                                           static_cast<WORD>(channel), accepted[i].model};
            }
        }
        no_ports_setup = n == 0;
    }
    // Registered outside the map's lock: the registry tells the console link.
    for (WORD i = 0; i < ndefines; i++)
        gpiport_input_defined(defines[i].lport, defines[i].offset, defines[i].channel,
                              defines[i].model, FALSE);
    return TRUE;
}

WORD dio5910_inputs_mapped(WORD port_idx, WORD *first) {
    std::shared_lock<std::shared_mutex> map(dio5910_input_lock());
    WORD count = 0;
    *first = 0;
    for (WORD c = 0; c < MAX_5910_IO; c++) {
        if (input_ctrl[c].port_idx != port_idx)
            continue;
        if (count++ == 0)
            *first = c;
    }
    return count;
}

void dio5910_setup_default_port() {
    BOOL none;
    {
        std::shared_lock<std::shared_mutex> map(dio5910_input_lock());
        none = no_ports_setup;
    }
    if (!none)
        return;
    dio5910_port_setup(0xFFFFFFFF, RM_DIO5910A, GPI5910_COMPORT);
    WORD idx = dio5910_port_of(GPI5910_COMPORT);
    if (idx >= MAX_5910_PORT)
        return;
    std::unique_lock<std::shared_mutex> map(dio5910_input_lock());
    if (input_ctrl[0].port_idx < MAX_5910_PORT)
        return;
    for (WORD c = 0; c < MAX_5910_IO_PER_PORT; c++)
        input_ctrl[c] = {idx, static_cast<WORD>(c / 8), static_cast<BYTE>(1 << (c % 8)),
                         static_cast<BYTE>(c % 8)};
}

// ---- Reads ----

BOOL dio_input_read(WORD channel) {
    DIO5910INPUT at;
    if (channel >= MAX_5910_IO) {
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    if (!place_of(channel, &at)) {
        report_error(ERR_WARNING, "DIO5910 IV(): no port found ");
        return FALSE;
    }
    DIO5910PORT &p = dio5910_port_ctrl[at.port_idx];
    BOOL state;
    WORD offset;
    LPORT lport;
    {
        std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(at.port_idx));
        DIO5910GROUP &g = p.group[at.group];
        g.input_defined_bitmap = static_cast<BYTE>(g.input_defined_bitmap | at.bit);
        state = (g.input_status[0] & at.bit) ? TRUE : FALSE;
        offset = static_cast<WORD>(p.input_start_group * 8);
        lport = p.logical_port;
    }
    gpiport_input_defined(lport, offset, channel, RM_DIO5910A, FALSE);
    return state;
}

WORD dio_input_mixer_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                WORD hi_to_low, WORD offset, const char *cascade) {
    dio5910_setup_default_port();
    if (!dst || dst_length == 0)
        return 0;
    dst[0] = 0;
    for (DWORD c = channel; c < static_cast<DWORD>(channel) + length && c < MAX_5910_IO; c++) {
        DIO5910INPUT at;
        if (!place_of(static_cast<WORD>(c), &at))
            continue;
        BYTE rise, fall;
        {
            std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(at.port_idx));
            DIO5910GROUP &g = dio5910_port_ctrl[at.port_idx].group[at.group];
            g.input_defined_bitmap = static_cast<BYTE>(g.input_defined_bitmap | at.bit);
            rise = g.input_trncnt[0][at.bitno];
            fall = g.input_trncnt[1][at.bitno];
        }
        int value = static_cast<int>(c - channel + offset);
        char item[16];
        for (int dir = 0; dir < 2; dir++) {
            if (!(hi_to_low & (1 << dir)) || !((dir ? fall : rise) & 1))
                continue;
            snprintf(item, sizeof item, dst[0] ? ",%d" : "%d", value);
            append(dst, dst_length, item);
        }
    }
    if (cascade && cascade[0]) {
        std::string c = std::string(dst[0] ? "," : "") + cascade;
        append(dst, dst_length, c.c_str());
    }
    return static_cast<WORD>(strnlen(dst, dst_length));
}

WORD dio_input_select_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                 WORD hi_to_low, WORD offset, WORD user, const char *cascade) {
    dio5910_setup_default_port();
    if (!dst || dst_length == 0)
        return 0;
    dst[0] = 0;
    if (user > 7)
        return 0;
    for (int dir = 0; dir < 2; dir++) {
        if (!(hi_to_low & (1 << dir)))
            continue;
        for (DWORD c = channel; c < static_cast<DWORD>(channel) + length && c < MAX_5910_IO; c++) {
            DIO5910INPUT at;
            if (!place_of(static_cast<WORD>(c), &at))
                continue;
            std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(at.port_idx));
            DIO5910GROUP &g = dio5910_port_ctrl[at.port_idx].group[at.group];
            g.input_defined_bitmap = static_cast<BYTE>(g.input_defined_bitmap | at.bit);
            std::lock_guard<std::mutex> bits(dio5910_changebits(at.port_idx));
            if ((g.input_change_bits[dir][user] & at.bit) && dst[0] == 0)
                MySnprintf(dst, dst_length, "%d", static_cast<int>(c - channel + offset));
            g.input_change_bits[dir][user] =
                static_cast<BYTE>(g.input_change_bits[dir][user] & ~at.bit);
        }
    }
    if (dst[0] == 0 && cascade)
        MySnprintf(dst, dst_length, "%s", cascade);
    return static_cast<WORD>(strnlen(dst, dst_length));
}

WORD dio_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus) {
    dio5910_setup_default_port();
    DIO5910INPUT at;
    if (!place_of(channel, &at)) {
        report_error(channel >= MAX_5910_IO ? ERR_WARNING : ERR_SOFTWARE,
                     channel >= MAX_5910_IO ? "" : "DIO5910 IV(): no port found");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(at.port_idx));
    DIO5910GROUP &g = dio5910_port_ctrl[at.port_idx].group[at.group];
    g.input_defined_bitmap = static_cast<BYTE>(g.input_defined_bitmap | at.bit);
    if (modulus == 0)
        return 0;
    unsigned r = g.input_trncnt[0][at.bitno], f = g.input_trncnt[1][at.bitno];
    switch (hi_to_low & 3) {
    case 3:
        return static_cast<WORD>((r + f) % modulus);
    case 1:
        return static_cast<WORD>(r % modulus);
    case 2:
        return static_cast<WORD>(f % modulus);
    default:
        return 0;
    }
}

BOOL dio_input_change_flag_read(WORD channel, WORD hi_to_low, WORD user) {
    dio5910_setup_default_port();
    if (user > 7)
        return FALSE;
    DIO5910INPUT at;
    if (!place_of(channel, &at)) {
        report_error(channel >= MAX_5910_IO ? ERR_WARNING : ERR_SOFTWARE,
                     channel >= MAX_5910_IO ? "" : "DIO5910 IV(): no port found");
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(at.port_idx));
    DIO5910GROUP &g = dio5910_port_ctrl[at.port_idx].group[at.group];
    g.input_defined_bitmap = static_cast<BYTE>(g.input_defined_bitmap | at.bit);
    std::lock_guard<std::mutex> bits(dio5910_changebits(at.port_idx));
    BOOL set = FALSE;
    if ((hi_to_low & 3) == 0) {
        g.input_change_bits[0][user] = static_cast<BYTE>(g.input_change_bits[0][user] & ~at.bit);
        g.input_change_bits[1][user] = static_cast<BYTE>(g.input_change_bits[1][user] & ~at.bit);
        return FALSE;
    }
    for (int dir = 0; dir < 2; dir++) {
        if (!(hi_to_low & (1 << dir)))
            continue;
        if (g.input_change_bits[dir][user] & at.bit)
            set = TRUE;
        g.input_change_bits[dir][user] =
            static_cast<BYTE>(g.input_change_bits[dir][user] & ~at.bit);
    }
    return set;
}

void dio_input_status_reset(WORD channel, WORD length) {
    dio5910_setup_default_port();
    for (DWORD c = channel; c < static_cast<DWORD>(channel) + length && c < MAX_5910_IO; c++) {
        DIO5910INPUT at;
        if (!place_of(static_cast<WORD>(c), &at))
            continue;
        std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(at.port_idx));
        DIO5910GROUP &g = dio5910_port_ctrl[at.port_idx].group[at.group];
        std::lock_guard<std::mutex> bits(dio5910_changebits(at.port_idx));
        for (int u = 0; u < 8; u++) {
            g.input_change_bits[0][u] = static_cast<BYTE>(g.input_change_bits[0][u] & ~at.bit);
            g.input_change_bits[1][u] = static_cast<BYTE>(g.input_change_bits[1][u] & ~at.bit);
        }
        g.input_trncnt[0][at.bitno] = 0;
    }
}

void dio5910_input_state_update(WORD port_idx, WORD group, BYTE s) {
    if (port_idx >= MAX_5910_PORT || group >= MAX_5910_GROUP_PER_PORT)
        return;
    DIO5910PORT &p = dio5910_port_ctrl[port_idx];
    BYTE changes;
    {
        std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(port_idx));
        DIO5910GROUP &g = p.group[group];
        changes = static_cast<BYTE>(g.input_status[0] ^ s);
        if (!changes)
            return;
        p.change_count += __builtin_popcount(changes) > 1 ? 2 : 1;
        dio5910_count(p.logical_port, DIO5910EV_INPUT_CHANGE);
        for (int k = 0; k < 8; k++) {
            if (!(changes & (1 << k)))
                continue;
            BYTE on = (s >> k) & 1;
            g.input_trncnt[on ? 0 : 1][k]++;
            if (p.input_start_group == 0xFFFF) {
                report_error(ERR_SOFTWARE, "GPI input group no initialized");
                continue;
            }
            WORD channel = static_cast<WORD>((p.input_start_group + group) * 8 + k);
            DWORD values[4] = {p.logical_port, port_idx, channel, on};
            comled_uip_data_event(0, UIPDEVT_GPI_INPUT_CHANGE, __LINE__, nullptr, nullptr, 4,
                                  values);
            tally_queue_change_list_update(channel, TIOBJ_GPI);
        }
        g.input_status[0] = s;
        std::lock_guard<std::mutex> bits(dio5910_changebits(port_idx));
        for (int u = 0; u < 8; u++) {
            g.input_change_bits[0][u] =
                static_cast<BYTE>(g.input_change_bits[0][u] | (changes & s));
            g.input_change_bits[1][u] =
                static_cast<BYTE>(g.input_change_bits[1][u] | (changes & ~s));
        }
    }
    if (waqnet_gpi_update_enable)
        for (int k = 0; k < 8; k++)
            if (changes & (1 << k))
                gpiport_gpi_update_request(p.logical_port, static_cast<WORD>(group * 8 + k),
                                           (s >> k) & 1);
}

// ---- Outputs ----

namespace {

struct device_window {
    WORD base, size, model;
};

device_window window_of(SDVIDX device) {
    device_window w = {0, 0, 0};
    statdev_get_info(device, SDINFO_BASE, &w.base);
    statdev_get_info(device, SDINFO_SIZE, &w.size);
    statdev_get_info(device, SDINFO_MODEL, &w.model);
    return w;
}

void mark_defined(WORD idx, WORD base, WORD size, bool set, uint64_t kept = 0) {
    std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(idx));
    for (DWORD o = base; o < static_cast<DWORD>(base) + size && o < MAX_5910_IO_PER_PORT; o++) {
        if (o - base < 64 && (kept >> (o - base) & 1))
            continue;
        BYTE &b = dio5910_port_ctrl[idx].group[o / 8].output_defined_bitmap;
        b = static_cast<BYTE>(set ? b | (1 << (o % 8)) : b & ~(1 << (o % 8)));
    }
}

// The outputs of a window (bit k: output base + k) that another output device of the port
// drives as well: the one made again under the same address while this one still waited for
// its removal. Its removal leaves them to that device.
uint64_t window_held_by_others(WORD idx, SDVIDX device, const device_window &w) {
    SDVIDX others[MAX_5910_IO_PER_PORT];
    WORD n = 0;
    {
        std::lock_guard<std::recursive_mutex> port(dio5910_port_lock(idx));
        for (SDVIDX s : dio5910_port_ctrl[idx].gpiout)
            if (s != 0xFFFFFFFF && s != device)
                others[n++] = s;
    }
    uint64_t held = 0;
    for (WORD i = 0; i < n; i++) {
        device_window o = window_of(others[i]);
        for (WORD k = 0; k < w.size && k < 64; k++) {
            DWORD a = static_cast<DWORD>(w.base) + k;
            if (a >= o.base && a < static_cast<DWORD>(o.base) + o.size)
                held |= uint64_t{1} << k;
        }
    }
    return held;
}

} // namespace

BOOL dio5910_output_setup(LPORT logical_port, SDVIDX device) {
    if (device == 0xFFFFFFFF) {
        report_error(ERR_SOFTWARE, "Null statdev found - GPI O/P not created ");
        return FALSE;
    }
    device_window w = window_of(device);
    if (comm_device_disabled(w.model == RM_DIO5910V ? RM_DIO5910V : RM_DIO5910A))
        return TRUE;
    // The last output of a port is 511: a window may end there.
    if (static_cast<DWORD>(w.base) + w.size > MAX_5910_IO_PER_PORT) {
        report_error(ERR_WARNING, "Statdev base/size too large - GPI O/P not created ");
        return FALSE;
    }
    WORD model = w.model == RM_DIO5910V ? RM_DIO5910V : RM_DIO5910A;
    if (!dio5910_port_setup(device, model, logical_port))
        return FALSE;
    WORD idx = dio5910_port_of(logical_port);
    if (idx >= MAX_5910_PORT)
        return FALSE;
    BOOL result = TRUE;
    {
        std::lock_guard<std::recursive_mutex> port(dio5910_port_lock(idx));
        DIO5910PORT &p = dio5910_port_ctrl[idx];
        bool attached = false;
        for (SDVIDX s : p.gpiout)
            attached |= s == device;
        if (!attached) {
            WORD slot = 0;
            while (slot < MAX_5910_IO_PER_PORT && p.gpiout[slot] != 0xFFFFFFFF)
                slot++;
            if (slot == MAX_5910_IO_PER_PORT) {
                report_error(ERR_SOFTWARE, "");
                result = FALSE;
            } else {
                p.gpiout[slot] = device;
                p.gpiout_count++;
                dio5910_count(logical_port, DIO5910EV_OUTPUT_ATTACH);
                statdev_info_set(device, DIO5910INFO_VALID, DIO5910INFO_VALID_MARK);
                statdev_info_set(device, DIO5910INFO_PORT, idx);
                statdev_info_set(device, DIO5910INFO_GPIOUT, slot);
            }
        }
    }
    mark_defined(idx, w.base, w.size, true);
    return result;
}

BOOL dio5910_output_update(LPORT logical_port, SDVIDX device) {
    device_window w = window_of(device);
    WORD model = w.model == RM_DIO5910V ? RM_DIO5910V : RM_DIO5910A;
    BOOL ok = dio5910_port_setup(device, model, logical_port);
    WORD idx = dio5910_port_of(logical_port);
    if (!ok || idx >= MAX_5910_PORT)
        return ok;
    WORD valid = 0;
    statdev_info_get(device, DIO5910INFO_VALID, &valid);
    if (valid != DIO5910INFO_VALID_MARK) {
        report_error(ERR_SOFTWARE, "DIO5910: update of a device never attached");
        return ok;
    }
    statdev_info_set(device, DIO5910INFO_PORT, idx);
    if (static_cast<DWORD>(w.base) + w.size <= MAX_5910_IO_PER_PORT)
        mark_defined(idx, w.base, w.size, true);
    return ok;
}

BOOL dio5910_output_remove(LPORT logical_port, SDVIDX device) {
    // An attached output leaves the port record it was attached to.
    WORD valid = 0, idx = MAX_5910_PORT;
    statdev_info_get(device, DIO5910INFO_VALID, &valid);
    if (valid == DIO5910INFO_VALID_MARK)
        statdev_info_get(device, DIO5910INFO_PORT, &idx);
    if (idx >= MAX_5910_PORT)
        idx = dio5910_port_of(logical_port);
    if (idx >= MAX_5910_PORT)
        return TRUE;
    // The port's main task removes it between its evaluations; without one, at once.
    if (dio5910_port_ctrl[idx].main_task_no < 512) {
        // The task destroys the record later: until then a record defining the output again
        // must not find this one by its address or name, or the removal would take the new
        // output with it.
        if (valid == DIO5910INFO_VALID_MARK)
            gpiport_output_leaving(device);
        dio5910_task_message_send(idx, EXECMSG_DEVICE_DELETE, device);
    } else
        dio5910_output_remove_execute(idx, device);
    return TRUE;
}

BOOL dio5910_output_remove_execute(WORD idx, SDVIDX device) {
    if (idx >= MAX_5910_PORT)
        return FALSE;
    WORD valid = 0, slot = 512;
    statdev_info_get(device, DIO5910INFO_VALID, &valid);
    statdev_info_get(device, DIO5910INFO_GPIOUT, &slot);
    if (valid != DIO5910INFO_VALID_MARK) {
        report_error(ERR_SOFTWARE, "");
        return TRUE;
    }
    if (slot >= MAX_5910_IO_PER_PORT)
        return TRUE;
    device_window w = window_of(device);
    uint64_t held = window_held_by_others(idx, device, w);
    if (w.size)
        dio5910_output_change(idx, w.base, w.size, 0, ~held);
    {
        std::lock_guard<std::recursive_mutex> port(dio5910_port_lock(idx));
        DIO5910PORT &p = dio5910_port_ctrl[idx];
        if (p.gpiout[slot] == device) {
            p.gpiout[slot] = 0xFFFFFFFF;
            p.gpiout_count--;
            dio5910_count(p.logical_port, DIO5910EV_OUTPUT_DETACH);
        }
    }
    if (static_cast<DWORD>(w.base) + w.size > MAX_5910_IO_PER_PORT)
        report_error(ERR_SOFTWARE, "DIO5910: output window beyond the port");
    mark_defined(idx, w.base, w.size, false, held);
    statdev_info_set(device, DIO5910INFO_VALID, 0);
    statdev_info_set(device, DIO5910INFO_GPIOUT, 512);
    statdev_info_set(device, DIO5910INFO_PORT, MAX_5910_PORT);
    // The framework leaves a GPI output's status device to its board layer: once detached it
    // goes, so that a record defining it again makes a new one, set up and evaluated afresh.
    statdev_destroy(device);
    return TRUE;
}

BOOL _dio5910_output_status_update(SDVIDX device, const char *, int line) {
    if (!sdvalloc_device_in_use(device))
        return FALSE;
    WORD valid = 0, idx = MAX_5910_PORT;
    statdev_info_get(device, DIO5910INFO_VALID, &valid);
    statdev_info_get(device, DIO5910INFO_PORT, &idx);
    if (valid != DIO5910INFO_VALID_MARK || idx >= MAX_5910_PORT)
        return FALSE;
    if (dio5910_port_ctrl[idx].logical_port == 0xFFFF) {
        char text[64];
        snprintf(text, sizeof text, "GPO change failed: port not set up (%d)", line);
        report_error(ERR_SOFTWARE, text);
        return FALSE;
    }
    uint64_t value, mask;
    WORD base, size;
    {
        statdev_lockr rec(device);
        if (!rec)
            return FALSE;
        dio59_result_parse(rec->text[1], &value, &mask);
        base = rec->base;
        size = rec->size;
    }
    dio5910_output_change(idx, base, size, value, mask);
    return TRUE;
}

void dio5910_output_change(WORD idx, WORD base, WORD size, uint64_t value, uint64_t mask) {
    if (idx >= MAX_5910_PORT)
        return;
    // A window may end at the port's last output (base + size = 512).
    if (static_cast<DWORD>(base) + size > MAX_5910_IO_PER_PORT) {
        char text[40];
        snprintf(text, sizeof text, "base=%d size=%d ", base, size);
        report_error(ERR_SOFTWARE, text);
        return;
    }
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    dio5910_count(p.logical_port, DIO5910EV_OUTPUT_CHANGE);
    std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(idx));
    for (WORD n = 0; n < size && n < 64; n++) {
        if (!(mask >> n & 1))
            continue;
        WORD i = static_cast<WORD>(base + n);
        BYTE &out = p.group[i / 8].output_status;
        BYTE on = (value >> n) & 1;
        out = static_cast<BYTE>(on ? out | (1 << (i % 8)) : out & ~(1 << (i % 8)));
        DWORD values[4] = {p.logical_port, idx, i, on};
        comled_uip_data_event(0, UIPDEVT_GPI_OUTPUT_CHANGE, __LINE__, nullptr, nullptr, 4, values);
    }
}

void dio5910_output_toggle(WORD idx, WORD base, WORD size, uint64_t mask) {
    if (idx >= MAX_5910_PORT || static_cast<DWORD>(base) + size > MAX_5910_IO_PER_PORT)
        return;
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(idx));
    for (WORD n = 0; n < size && n < 64; n++) {
        if (!(mask >> n & 1))
            continue;
        WORD i = static_cast<WORD>(base + n);
        BYTE &out = p.group[i / 8].output_status;
        out = static_cast<BYTE>(out ^ (1 << (i % 8)));
        DWORD values[4] = {p.logical_port, idx, i, static_cast<DWORD>((out >> (i % 8)) & 1)};
        comled_uip_data_event(0, UIPDEVT_GPI_OUTPUT_CHANGE, __LINE__, nullptr, nullptr, 4, values);
    }
}
