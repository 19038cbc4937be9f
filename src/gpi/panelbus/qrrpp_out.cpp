// GPI-output status devices on remote panel bus ports: each port's list of them, their
// evaluation and refresh on the port task, the evaluated text turned into output states, the
// 256 flash patterns of every device that hold those states, the test keys of the debug pages
// and the dumps of the output map and the device slots.
#include <algorithm>
#include <cstring>

#include "comm/ports.h"
#include "console/debug/dbgpage.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/report.h"
#include "gpi/gpiport_private.h"
#include "gpi/panelbus/qrrpp.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "statdev/info.h"
#include "statdev/statdev.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "util/snprintf.h"

namespace {

constexpr WORD INFO_ON_LIST = 0, INFO_PORT = 1, INFO_NODE = 3;
enum : int { FIND_VALUE = 0, GET_VALUE = 1, FIND_MASK = 2, GET_MASK = 3, OSU_DONE = 4 };

int16_t qrrpp_test_base = 0;
WORD qrrpp_test_size = 1;
uint64_t qrrpp_test_mask = 1;
int32_t qrrpp_test_entry = -1;
BOOL qrrpp_test_auto = 1, qrrpp_test_gpi_on = 1, qrrpp_test_outputs = 1;

bool debug_port(WORD port_idx) {
    return port_idx < MAX_QRRPP_PORT &&
           qrrpp_port_ctrl[port_idx].logical_port == debug_channel_now();
}

BYTE *pattern_bytes(QRRPP_DEVC &d, WORD p) {
    return d.flash_pattern + (p % QRRPP_FLASH_PATTERNS) * MAX_GROUP_PER_DEVICE;
}
BYTE *mask_bytes(QRRPP_DEVC &d, WORD p) {
    return d.flash_mask + (p % QRRPP_FLASH_PATTERNS) * MAX_GROUP_PER_DEVICE;
}

std::vector<SDVIDX> list_copy(WORD port_idx) {
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
    return *qrrpp_port_ctrl[port_idx].gpiout_queue;
}

struct Gather {
    WORD port_idx;
    BYTE pattern;
    BOOL force;
    WORD device = QRRPP_NO_DEVICE;
    BYTE on[5] = {}, off[5] = {}, touched[5] = {};
    BOOL changed = FALSE;

    void hand_on() {
        if (device >= QRRPP_NO_DEVICE)
            return;
        changed |= qrrpp_standard_output_update(port_idx, device, pattern, on, touched, 5, force);
        if (pattern != 0)
            changed |= qrrpp_standard_output_update(port_idx, device, 0, off, touched, 5, force);
        memset(on, 0, sizeof on);
        memset(off, 0, sizeof off);
        memset(touched, 0, sizeof touched);
    }
};

// The common walk of setting and toggling: state(o, k) gives output o's new state.
template <typename State>
BOOL outputs_walk(WORD port_idx, BYTE pattern, WORD first, WORD count, BOOL force, State state) {
    if (port_idx >= MAX_QRRPP_PORT)
        return FALSE;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
    QRRPP_PORT &p = qrrpp_port_ctrl[port_idx];
    Gather g{port_idx, pattern, force};
    for (DWORD i = first; i < static_cast<DWORD>(first) + count; i++) {
        DWORD k = i - first;
        if (i >= MAX_QRRPP_IO_PER_PORT || p.output_ctrl[i].group >= MAX_GROUP_PER_DEVICE) {
            if (debug_port(port_idx))
                dbg_printf("\nqrrpp_set_output_status: output %d not configured ",
                           static_cast<int>(i));
            continue;
        }
        QRRPP_IO &o = p.output_ctrl[i];
        if (g.device < QRRPP_NO_DEVICE && o.device_no != g.device) {
            if (debug_port(port_idx))
                dbg_printf("dev(2)=%d,%d ", g.device, o.device_no);
            g.hand_on();
        } else if (g.device >= QRRPP_NO_DEVICE && debug_port(port_idx)) {
            dbg_printf("dev(1)=%d ", o.device_no);
        }
        g.device = o.device_no;
        bool on = state(o, k);
        BYTE bit = static_cast<BYTE>(o.bit);
        if (on) {
            g.on[o.group] |= bit;
            o.stsbit |= bit;
        } else {
            g.off[o.group] |= bit;
            o.stsbit &= static_cast<WORD>(~bit);
        }
        g.touched[o.group] |= bit;
        DWORD values[4] = {p.logical_port, port_idx, i, on ? 1u : 0u};
        comled_uip_data_event(0, UIPDEVT_GPI_OUTPUT_CHANGE, __LINE__, nullptr, nullptr, 4, values);
    }
    g.hand_on();
    return g.changed;
}

} // namespace

BOOL qrrpp_output_setup(LPORT logical_port, SDVIDX device) {
    if (logical_port >= QRRPP_LOGICAL_PORTS) {
        report_error(ERR_WARNING, "QRRPP: output on a logical port out of range");
        return FALSE;
    }
    WORD idx = qrrpp_port_of(logical_port);
    if (idx < MAX_QRRPP_PORT) {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
        WORD on_list = 0;
        statdev_info_get(device, INFO_ON_LIST, &on_list);
        auto &q = *qrrpp_port_ctrl[idx].gpiout_queue;
        if (on_list == 0 && std::find(q.begin(), q.end(), device) == q.end()) {
            q.push_back(device);
            statdev_info_set(device, INFO_ON_LIST, 1);
            statdev_info_set(device, INFO_PORT, idx);
            statdev_info_set(device, INFO_NODE, static_cast<WORD>(q.size() - 1));
        }
    }
    qrrpp_task_message_send(logical_port, QRRPPMSG_GENERAL_EVALUATION_REQUEST, nullptr, 0);
    return TRUE;
}

BOOL qrrpp_output_update(PPORT physical_port, SDVIDX device) {
    LPORT lp = _get_logical_port(RM_QRRPP, physical_port, FALSE);
    DWORD d = device;
    qrrpp_task_message_send(lp, QRRPPMSG_DEVICE_WRITE, &d, sizeof d);
    return TRUE;
}

BOOL qrrpp_output_remove(LPORT logical_port, SDVIDX device) {
    WORD idx = qrrpp_port_of(logical_port);
    if (idx >= MAX_QRRPP_PORT)
        return TRUE;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
    WORD on_list = 0;
    statdev_info_get(device, INFO_ON_LIST, &on_list);
    if (on_list != 1)
        return TRUE;
    statdev_info_set(device, INFO_NODE, 0xFFFF);
    statdev_info_set(device, INFO_ON_LIST, 0);
    auto &q = *qrrpp_port_ctrl[idx].gpiout_queue;
    q.erase(std::remove(q.begin(), q.end(), device), q.end());
    return TRUE;
}

void qrrpp_output_evaluate(WORD port_idx) {
    if (port_idx >= MAX_QRRPP_PORT || tally_queue_logic_enable || !xover_local_active(56))
        return;
    for (SDVIDX d : list_copy(port_idx))
        __tally_single(d, nullptr, __FILE__, __LINE__);
}

void qrrpp_device_evaluate(WORD port_idx, SDVIDX device) {
    if (port_idx >= MAX_QRRPP_PORT || !xover_local_active(56))
        return;
    __tally_single(device, nullptr, __FILE__, __LINE__);
}

void qrrpp_output_refresh(WORD port_idx) {
    if (port_idx >= MAX_QRRPP_PORT)
        return;
    for (SDVIDX d : list_copy(port_idx))
        qrrpp_output_status_update(d, TRUE);
}

void qrrpp_output_text_parse(const char *text, uint64_t *value, BYTE *pattern) {
    int state = FIND_VALUE;
    uint64_t v = 0;
    BYTE m = 0;
    for (const char *c = text; c && *c && state != OSU_DONE; c++) {
        bool digit = *c >= '0' && *c <= '9';
        switch (state) {
        case FIND_VALUE:
            if (digit) {
                v = static_cast<uint64_t>(*c - '0');
                state = GET_VALUE;
            }
            break;
        case GET_VALUE:
            if (digit)
                v = v * 10 + static_cast<uint64_t>(*c - '0');
            else
                state = FIND_MASK;
            break;
        case FIND_MASK:
            if (digit) {
                m = static_cast<BYTE>(*c - '0');
                state = GET_MASK;
            }
            break;
        case GET_MASK:
            if (digit)
                m = static_cast<BYTE>(m * 10 + (*c - '0'));
            else
                state = OSU_DONE;
            break;
        }
    }
    if (state == FIND_VALUE) {
        v = 0;
        m = 0;
    } else if (state == GET_VALUE || state == FIND_MASK) {
        m = 255;
    }
    *value = v;
    *pattern = m;
}

void qrrpp_output_status_update(SDVIDX device, BOOL force) {
    uint64_t value;
    BYTE pattern;
    WORD base, size, idx;
    {
        statdev_lockr rec(device);
        if (!rec)
            return;
        base = rec->base;
        size = rec->size;
        idx = qrrpp_port_of(_get_logical_port(RM_QRRPP, rec->physical_port, FALSE));
        if (idx >= MAX_QRRPP_PORT)
            return;
        qrrpp_output_text_parse(rec->text[1], &value, &pattern);
    }
    qrrpp_set_output_status(idx, value, pattern, base, size, force);
}

BOOL qrrpp_set_output_status(WORD port_idx, uint64_t value, BYTE pattern, WORD first, WORD count,
                             BOOL force) {
    return outputs_walk(port_idx, pattern, first, count, force,
                        [value](QRRPP_IO &, DWORD k) { return k < 64 && ((value >> k) & 1); });
}

BOOL qrrpp_toggle_output_status(LPORT logical_port, BYTE pattern, WORD first, WORD count,
                                BOOL force) {
    return outputs_walk(qrrpp_port_of(logical_port), pattern, first, count, force,
                        [](QRRPP_IO &o, DWORD) { return !(o.stsbit & o.bit); });
}

BOOL qrrpp_standard_output_update(WORD port_idx, WORD device, BYTE pattern, const BYTE *on,
                                  const BYTE *touched, WORD length, BOOL) {
    if (port_idx >= MAX_QRRPP_PORT || device >= MAX_QRRPP_DEVC_PER_PORT || length < 5)
        return FALSE;
    BOOL changed = FALSE;
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
        QRRPP_DEVC &d = qrrpp_port_ctrl[port_idx].devctrl[device];
        if (!d.flash_pattern)
            return FALSE;
        if (debug_port(port_idx))
            dbg_printf("\nstdop_update dev=%d fp=0x%02x buf1=%02x,%02x,%02x,%02x,%02x "
                       "buf2=%02x,%02x,%02x,%02x,%02x ",
                       device, pattern, on[0], on[1], on[2], on[3], on[4], touched[0], touched[1],
                       touched[2], touched[3], touched[4]);
        auto &q = *d.flash_pattern_queue;
        for (WORD other : q) {
            if (other == pattern)
                continue;
            for (int g = 0; g < 5; g++) {
                pattern_bytes(d, other)[g] &= static_cast<BYTE>(~on[g]);
                mask_bytes(d, other)[g] &= static_cast<BYTE>(~on[g]);
            }
        }
        if (std::find(q.begin(), q.end(), pattern) == q.end())
            q.push_back(pattern);
        BYTE *pb = pattern_bytes(d, pattern), *mb = mask_bytes(d, pattern);
        for (int g = 0; g < 5; g++) {
            if ((touched[g] & (pb[g] ^ on[g])) || mb[g] != touched[g])
                changed = TRUE;
            mb[g] |= touched[g];
            pb[g] = static_cast<BYTE>((pb[g] & ~touched[g]) | on[g]);
        }
        if (changed && debug_port(port_idx))
            dbg_printf(
                "\ncall chgsetup fp=0x%02x:%02x,%02x,%02x,%02x,%02x %02x,%02x,%02x,%02x,%02x",
                pattern, pb[0], pb[1], pb[2], pb[3], pb[4], mb[0], mb[1], mb[2], mb[3], mb[4]);
    }
    if (changed)
        qrrpp_change_setup(port_idx, device, pattern);
    qrrpp_request_setup_execute(port_idx, RPPRQ_STDOUT, device, pattern, 0);
    return changed;
}

void qrrpp_standard_output_write(WORD port_idx, WORD device, WORD pattern) {
    if (port_idx >= MAX_QRRPP_PORT || device >= MAX_QRRPP_DEVC_PER_PORT)
        return;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
    QRRPP_DEVC &d = qrrpp_port_ctrl[port_idx].devctrl[device];
    if (!d.flash_pattern)
        return;
    BYTE mask = 0, data[5] = {};
    const BYTE *pb = pattern_bytes(d, pattern), *mb = mask_bytes(d, pattern);
    for (int g = 0; g < 5; g++)
        if (mb[g]) {
            mask |= static_cast<BYTE>(1 << g);
            data[g] = pb[g];
        }
    if (debug_port(port_idx))
        dbg_printf("\nrpp_stdop_wrt dev=%d pst=%02x mask=%02x buf=%02x,%02x,%02x,%02x,%02x", device,
                   pattern, mask, data[0], data[1], data[2], data[3], data[4]);
    rpp_standard_output_write(port_idx, device, static_cast<BYTE>(pattern), mask, data);
}

void qrrpp_standard_output_flush(WORD port_idx, WORD device) {
    if (port_idx >= MAX_QRRPP_PORT || device >= MAX_QRRPP_DEVC_PER_PORT)
        return;
    std::vector<WORD> q;
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
        q = *qrrpp_port_ctrl[port_idx].devctrl[device].flash_pattern_queue;
    }
    for (WORD p : q)
        qrrpp_standard_output_write(port_idx, device, p);
}

void qrrpp_dump_output_control(WORD port_idx, WORD index, char *buffer, WORD size) {
    if (!buffer || !size)
        return;
    buffer[0] = 0;
    if (index >= QRRPP_IO_MAP_SIZE)
        return;
    WORD idx = port_idx % MAX_QRRPP_PORT;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
    const QRRPP_IO &o = qrrpp_port_ctrl[idx].output_ctrl[index];
    MySnprintf(buffer, size, "%04d Port=%d,%d dev=%d grp=%d bit=%d,%d ", index, idx, o.port_idx,
               o.device_no, o.group, o.bitno, o.bit);
}

void qrrpp_dump_device(WORD port_idx, WORD device, char *buffer, WORD size) {
    if (!buffer || !size)
        return;
    buffer[0] = 0;
    if (device >= MAX_QRRPP_DEVC_PER_PORT)
        return;
    WORD idx = port_idx % MAX_QRRPP_PORT;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
    const QRRPP_DEVC &d = qrrpp_port_ctrl[idx].devctrl[device];
    MySnprintf(buffer, size, "%04d Port=%d lp=%d sno=%ld base=%d id=%d ", device, idx,
               d.logical_port, static_cast<long>(d.serial_no), d.base_address, d.device_id);
}

// ---- Test keys ----

namespace {

WORD test_size() {
    int room = MAX_QRRPP_IO_PER_PORT - qrrpp_test_base;
    return static_cast<WORD>(std::min<int>(room, qrrpp_test_size));
}

void test_clear(WORD idx) {
    qrrpp_set_output_status(idx, ~qrrpp_test_mask, 255, static_cast<WORD>(qrrpp_test_base),
                            test_size(), TRUE);
}

void test_set(WORD idx) {
    qrrpp_set_output_status(idx, qrrpp_test_mask, 255, static_cast<WORD>(qrrpp_test_base),
                            test_size(), TRUE);
}

} // namespace

void qrrpp_test(LPORT logical_port, WORD key) {
    if (logical_port >= QRRPP_LOGICAL_PORTS) {
        report_error(ERR_SOFTWARE, "lport out of range");
        return;
    }
    WORD idx = qrrpp_port_of(logical_port);
    if (idx >= MAX_QRRPP_PORT) {
        report_error(ERR_SOFTWARE, "lport not configured");
        return;
    }
    if (qrrpp_lport[logical_port].main_task_no >= 512)
        return;
    switch (key) {
    case 13:
    case 'B':
    case 'b':
        if (qrrpp_test_entry >= 0)
            qrrpp_test_base = static_cast<int16_t>(qrrpp_test_entry % MAX_QRRPP_IO_PER_PORT);
        qrrpp_test_entry = -1;
        break;
    case 'A':
    case 'a':
        qrrpp_test_auto = !qrrpp_test_auto;
        break;
    case 'D':
    case 'd':
        qrrpp_test_gpi_on = !qrrpp_test_gpi_on;
        break;
    case 'I':
    case 'i':
        qrrpp_test_outputs = !qrrpp_test_outputs;
        break;
    case 'S':
    case 's':
        if (qrrpp_test_entry > 0) {
            qrrpp_test_size = static_cast<WORD>(std::min<int32_t>(qrrpp_test_entry, 64));
            qrrpp_test_mask = qrrpp_test_size >= 64 ? ~0ULL : ((1ULL << qrrpp_test_size) - 1);
        }
        qrrpp_test_entry = -1;
        break;
    case 'T':
    case 't':
        qrrpp_toggle_output_status(logical_port, 255, static_cast<WORD>(qrrpp_test_base),
                                   test_size(), TRUE);
        break;
    case 1072: // KEY_UP
    case 1077: // KEY_RIGHT
        test_clear(idx);
        qrrpp_test_base = static_cast<int16_t>((qrrpp_test_base + 1) % MAX_QRRPP_IO_PER_PORT);
        test_set(idx);
        break;
    case 1075: // KEY_LEFT
    case 1080: // KEY_DOWN
        test_clear(idx);
        if (qrrpp_test_base > 0)
            qrrpp_test_base--;
        test_set(idx);
        break;
    default:
        if (key >= '0' && key <= '9') {
            int32_t n = (qrrpp_test_entry < 0 ? 0 : qrrpp_test_entry) * 10 + (key - '0');
            qrrpp_test_entry = n > 0x7FFF ? 0x7FFF : n;
        }
        break;
    }
}

BOOL qrrpp_debug_line(WORD mode, WORD page, WORD line, char *buffer, WORD size) {
    if (!buffer || !size)
        return FALSE;
    buffer[0] = 0;
    constexpr DWORD LINES_A_PAGE = 20;
    DWORD entry = static_cast<DWORD>(page) * LINES_A_PAGE + line;
    if (entry >= QRRPP_IO_MAP_SIZE)
        return FALSE;
    WORD idx = debug_dump_port % MAX_QRRPP_PORT;
    switch (mode) {
    case 0:
        qrrpp_dump_input_control(static_cast<WORD>(entry), buffer, size);
        break;
    case 1:
        qrrpp_dump_output_control(idx, static_cast<WORD>(entry), buffer, size);
        break;
    case 2:
        qrrpp_dump_device(idx, static_cast<WORD>(entry), buffer, size);
        break;
    default:
        break;
    }
    return buffer[0] ? TRUE : FALSE;
}
