// The M-2100 status reader (row 13): the byte handler that frames the switcher's status frames
// (STX, a two-byte count, the message, a sum to zero) into a ring of six slots, resynchronising
// after errors on a gap of silence, and the port task that decodes the newest frame in the M-2100
// or the QMC dialect into the mixers and buses of the port's router. Listens only.
#include "readers/gv/m2100/m2100a.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "util/snprintf.h"

M2100A_CTRL m2100a_swr_ctrl[M2100A_LPORTS];

namespace {

constexpr BYTE STX = 0x02;
constexpr int32_t GAP_SWITCH_MS = 15000;
constexpr int32_t GAP_SHORT = 21;  // 10.5 ms in 0.5 ms ticks
constexpr int32_t GAP_LONG = 2000; // 1 s
constexpr DWORD WAIT_MS = 2000;
constexpr int READY_STEPS = 31;
constexpr BYTE M21_HEADER[4] = {0x01, 0x01, 0x00, 0x02};
constexpr BYTE QMC_HEADER[4] = {0x01, 0x01, 0x00, 0x50};

BOOL mailboxes_made = FALSE;

typedef void (*DECODER)(const BYTE *m, WORD o, DWORD *s);

struct OUTPUT_INFO {
    const char *name;
    BOOL mixer;
    BOOL used;
    WORD input_offset;
    WORD msg_pos;
    DECODER decode;
};

void bit_set(DWORD *s, unsigned b) {
    if (b < 512)
        s[b / 32] |= 1u << (b % 32);
}
BOOL bit_test(const DWORD *s, unsigned b) {
    return (s[b / 32] >> (b % 32)) & 1;
}
void clear16(DWORD *s) {
    memset(s, 0, 16 * sizeof(DWORD));
}

void video_mixer(const BYTE *m, WORD o, DWORD *s) {
    clear16(s);
    for (int i = 0; i < 2; i++)
        if (m[i] >= 1 && m[i] <= 16)
            bit_set(s, o + m[i] - 1u);
    for (unsigned i = 0; i < 4; i++)
        if (m[3] & (1u << i)) {
            bit_set(s, o + 17u + i);
            bit_set(s, o + 21u + i);
        }
    if (m[3] & 0x10)
        bit_set(s, o + 16u);
}
void pgm_aud_mixer(const BYTE *m, WORD o, DWORD *s) {
    clear16(s);
    if (m[0] >= 1 && m[0] <= 36)
        bit_set(s, o + m[0] - 1u);
    if (m[1] >= 1 && m[1] <= 36) {
        bit_set(s, o + m[1] - 1u);
        if (m[5] >= 33 && m[5] <= 36)
            bit_set(s, o + m[5] - 1u);
    }
    if (m[2] >= 33 && m[2] <= 36)
        bit_set(s, o + m[2] - 1u);
}
void pst_aud_mixer(const BYTE *m, WORD o, DWORD *s) {
    clear16(s);
    if (m[0] >= 1 && m[0] <= 36)
        bit_set(s, o + m[0] - 1u);
    if (m[1] >= 33 && m[1] <= 36)
        bit_set(s, o + m[1] - 1u);
}
// A bus byte out of its range selects nothing: input index 0 would be the video source "1", a
// tally on a camera that has none.
void aux_bus(const BYTE *m, WORD o, DWORD *s) {
    s[0] = m[0] >= 1 && m[0] <= 16 ? o + m[0] - 1u : M2100A_NO_INPUT;
}
void audio_bus(const BYTE *m, WORD o, DWORD *s) {
    s[0] = m[0] >= 1 && m[0] <= 36 ? o + m[0] - 1u : M2100A_NO_INPUT;
}
void qmc_video_mixer(const BYTE *m, WORD o, DWORD *s) {
    clear16(s);
    for (int i = 4; i <= 5; i++)
        if (m[i] >= 1 && m[i] <= 240)
            bit_set(s, o + m[i] - 1u);
    for (unsigned i = 0; i < 4; i++)
        if (m[7] & (1u << i)) {
            bit_set(s, o + 256u + i);
            bit_set(s, o + 264u + i);
        }
    for (unsigned i = 4; i < 8; i++)
        if (m[7] & (1u << i))
            bit_set(s, o + 256u + i);
}
void qmc_pgm_aud_mixer(const BYTE *m, WORD o, DWORD *s) {
    clear16(s);
    for (int i = 4; i <= 5; i++)
        if (m[i] >= 1 && m[i] <= 240)
            bit_set(s, o + m[i] - 1u);
    if (m[6] & 1)
        bit_set(s, 268);
    if (m[6] & 2)
        bit_set(s, 269);
}
void qmc_pst_aud_mixer(const BYTE *m, WORD o, DWORD *s) {
    clear16(s);
    if (m[8] >= 1 && m[8] <= 240)
        bit_set(s, o + m[8] - 1u);
    if (m[9] & 1)
        bit_set(s, 268);
    if (m[9] & 2)
        bit_set(s, 269);
}
void qmc_aux_bus(const BYTE *m, WORD o, DWORD *s) {
    s[0] = m[4] >= 1 && m[4] <= 240 ? o + m[4] - 1u : M2100A_NO_INPUT;
}
void qmc_bitmap(const BYTE *m, WORD, DWORD *s) {
    clear16(s);
    s[0] = m[4];
}

const OUTPUT_INFO output_info[M2100A_NUM_OUTPUT] = {
    {"PGMV", TRUE, FALSE, 0, 4, video_mixer},       {"PSTV", TRUE, FALSE, 0, 8, video_mixer},
    {"PGMA1", TRUE, FALSE, 25, 16, pgm_aud_mixer},  {"PSTA1", TRUE, FALSE, 25, 20, pst_aud_mixer},
    {"PGMA2", TRUE, FALSE, 61, 23, pgm_aud_mixer},  {"PSTA2", TRUE, FALSE, 61, 27, pst_aud_mixer},
    {"PGMA3", TRUE, FALSE, 97, 30, pgm_aud_mixer},  {"PSTA3", TRUE, FALSE, 97, 34, pst_aud_mixer},
    {"PGMA4", TRUE, FALSE, 133, 37, pgm_aud_mixer}, {"PSTA4", TRUE, FALSE, 133, 41, pst_aud_mixer},
    {"PGMVBUS", FALSE, FALSE, 0, 4, aux_bus},       {"PSTVBUS", FALSE, FALSE, 0, 8, aux_bus},
    {"PGMA1BUS", FALSE, FALSE, 25, 16, audio_bus},  {"PSTA1BUS", FALSE, FALSE, 25, 20, audio_bus},
    {"PGMA2BUS", FALSE, FALSE, 61, 23, audio_bus},  {"PSTA2BUS", FALSE, FALSE, 61, 27, audio_bus},
    {"PGMA3BUS", FALSE, FALSE, 97, 30, audio_bus},  {"PSTA3BUS", FALSE, FALSE, 97, 34, audio_bus},
    {"PGMA4BUS", FALSE, FALSE, 133, 37, audio_bus}, {"PSTA4BUS", FALSE, FALSE, 133, 41, audio_bus},
    {"AUX1V", FALSE, FALSE, 0, 12, aux_bus},        {"AUX1A1", FALSE, FALSE, 25, 12, aux_bus},
    {"AUX1A2", FALSE, FALSE, 61, 12, aux_bus},      {"AUX1A3", FALSE, FALSE, 97, 12, aux_bus},
    {"AUX1A4", FALSE, FALSE, 133, 12, aux_bus},     {"AUX2V", FALSE, FALSE, 0, 13, aux_bus},
    {"AUX2A1", FALSE, FALSE, 25, 13, aux_bus},      {"AUX2A2", FALSE, FALSE, 61, 13, aux_bus},
    {"AUX2A3", FALSE, FALSE, 97, 13, aux_bus},      {"AUX2A4", FALSE, FALSE, 133, 13, aux_bus},
    {"AUX3V", FALSE, FALSE, 0, 14, aux_bus},        {"AUX3A1", FALSE, FALSE, 25, 14, aux_bus},
    {"AUX3A2", FALSE, FALSE, 61, 14, aux_bus},      {"AUX3A3", FALSE, FALSE, 97, 14, aux_bus},
    {"AUX3A4", FALSE, FALSE, 133, 14, aux_bus},     {"AUX4V", FALSE, FALSE, 0, 15, aux_bus},
    {"AUX4A1", FALSE, FALSE, 25, 15, aux_bus},      {"AUX4A2", FALSE, FALSE, 61, 15, aux_bus},
    {"AUX4A3", FALSE, FALSE, 97, 15, aux_bus},      {"AUX4A4", FALSE, FALSE, 133, 15, aux_bus},
};

const OUTPUT_INFO qmc_output_info[M2100A_QMC_NUM_OUTPUT] = {
    {"PGMV", TRUE, FALSE, 0, 0, qmc_video_mixer},
    {"PSTV", TRUE, FALSE, 0, 4, qmc_video_mixer},
    {"PGMVBUS1", FALSE, FALSE, 0, 0, qmc_aux_bus},
    {"PGMVBUS2", FALSE, FALSE, 0, 1, qmc_aux_bus},
    {"PSTVBUS1", FALSE, FALSE, 0, 4, qmc_aux_bus},
    {"PSTVBUS2", FALSE, FALSE, 0, 5, qmc_aux_bus},
    {"EMG", FALSE, FALSE, 0, 2, qmc_aux_bus},
    {"K1", FALSE, FALSE, 0, 8, qmc_aux_bus},
    {"K2", FALSE, FALSE, 0, 9, qmc_aux_bus},
    {"K3", FALSE, FALSE, 0, 10, qmc_aux_bus},
    {"K4", FALSE, FALSE, 0, 11, qmc_aux_bus},
    {"PGMA", TRUE, FALSE, 270, 12, qmc_pgm_aud_mixer},
    {"PSTA", TRUE, FALSE, 270, 12, qmc_pst_aud_mixer},
    {"PGMABUS1", FALSE, FALSE, 270, 12, qmc_aux_bus},
    {"PGMABUS2", FALSE, FALSE, 270, 13, qmc_aux_bus},
    {"PSTABUS1", FALSE, FALSE, 270, 16, qmc_aux_bus},
    {"VO1", FALSE, FALSE, 270, 15, qmc_aux_bus},
    {"VO2", FALSE, FALSE, 270, 18, qmc_aux_bus},
    {"PGMVTLY", TRUE, TRUE, 0, 3, qmc_bitmap},
    {"PSTVTLY", TRUE, TRUE, 0, 7, qmc_bitmap},
    {"PGMATLY", TRUE, TRUE, 0, 14, qmc_bitmap},
    {"PSTATLY", TRUE, TRUE, 0, 17, qmc_bitmap},
};

// The input names of the two dialects, made once.
char input_name[M2100A_NUM_INPUT][8];
char qmc_input_name[M2100A_QMC_NUM_INPUT][8];

void names_make() {
    for (int i = 0; i < 16; i++)
        MySnprintf(input_name[i], 8, "%d", i + 1);
    MySnprintf(input_name[16], 8, "%s", "SQZBACK");
    for (int k = 0; k < 4; k++) {
        MySnprintf(input_name[17 + k], 8, "K%d", k + 1);
        MySnprintf(input_name[21 + k], 8, "K%dFILL", k + 1);
    }
    for (int c = 1; c <= 4; c++) {
        int base = 25 + 36 * (c - 1);
        for (int n = 1; n <= 16; n++) {
            MySnprintf(input_name[base + n - 1], 8, "EMB%dA%d", n, c);
            MySnprintf(input_name[base + 16 + n - 1], 8, "AES%dA%d", n, c);
        }
        for (int n = 1; n <= 4; n++)
            MySnprintf(input_name[base + 32 + n - 1], 8, "OVR%dA%d", n, c);
    }
    for (int i = 0; i < 256; i++)
        MySnprintf(qmc_input_name[i], 8, "%d", i + 1);
    for (int k = 0; k < 4; k++) {
        MySnprintf(qmc_input_name[256 + k], 8, "K%d", k + 1);
        MySnprintf(qmc_input_name[264 + k], 8, "K%dFILL", k + 1);
    }
    const char *fixed[] = {"DVE", "FTB", "BYP", "EMG"};
    for (int i = 0; i < 4; i++)
        MySnprintf(qmc_input_name[260 + i], 8, "%s", fixed[i]);
    MySnprintf(qmc_input_name[268], 8, "%s", "VO1");
    MySnprintf(qmc_input_name[269], 8, "%s", "VO2");
    for (int i = 0; i < 240; i++)
        MySnprintf(qmc_input_name[270 + i], 8, "A%d", i + 1);
}

DWORD now_ticks() {
    return read_timer_tick() * 2; // 0.5 ms units
}

void resync(M2100A_CTRL *s) {
    s->last_chr_tick = now_ticks();
    s->gap_change_timer = 0;
    exec_elapsed_time(&s->gap_change_gtick);
    s->rx_state = M21_RESYNC;
}

M2100A_CTRL *record_of(LPORT lport) {
    return lport < M2100A_LPORTS ? &m2100a_swr_ctrl[lport] : nullptr;
}

void interrupt(WORD logical_port, WORD type, void *) {
    m2100_serial_interrupt(logical_port, type, record_of, m2100ServiceReceiver);
}

// Writes one output: a bus's input, or the bits of a mixer that changed. TRUE when the router
// changed.
BOOL output_write(M2100A_CTRL *s, const OUTPUT_INFO &info, M2100A_OUTPUT_DATA &data,
                  const DWORD *temp, const char (*names)[8], WORD num_inputs) {
    MEMIDX router = s->device_index;
    BOOL changed = FALSE;
    // An output made again holds no crosspoint, whatever the switcher's state was before.
    BOOL rewrite = __atomic_exchange_n(&data.rewrite, FALSE, __ATOMIC_ACQ_REL);
    if (!info.mixer) {
        if (temp[0] != data.status[0] || s->first_refresh || rewrite) {
            // Kept as found, so that the clear leaves a record made at its index alone.
            const ROUTER_KEPT output = reader_output_kept(router, info.name, NT_SECONDARY);
            if (output.index != NULL_MEMIDX) {
                if (temp[0] == M2100A_NO_INPUT || temp[0] >= num_inputs)
                    changed = router_xpt_clear(output, nullptr, 0);
                else
                    changed = router_update(router, info.name, NT_SECONDARY, TRUE, FALSE, 1,
                                            names[temp[0]]);
            }
        }
        data.status[0] = temp[0];
        return changed;
    }
    BOOL any = FALSE;
    for (unsigned w = 0; w < 16; w++) {
        DWORD diff = rewrite ? temp[w] | data.status[w] : temp[w] ^ data.status[w];
        for (unsigned bit = 0; diff && bit < 32; bit++) {
            if (!(diff & (1u << bit)))
                continue;
            unsigned b = 32 * w + bit;
            if (b >= num_inputs) {
                report_error(ERR_SOFTWARE, "");
                continue;
            }
            if (router_update(router, info.name, NT_SECONDARY, bit_test(temp, b), TRUE, 1,
                              names[b]))
                any = TRUE;
        }
    }
    if (any)
        memcpy(data.status, temp, sizeof data.status);
    return any;
}

// Decodes one frame; TRUE when an output changed.
BOOL frame_decode(M2100A_CTRL *s, const M2100A_RCV_MSG &msg) {
    const OUTPUT_INFO *table = nullptr;
    const char(*names)[8] = nullptr;
    WORD num_inputs = 0, bound = 0, min_length = 0;
    if (msg.len >= 4 && memcmp(msg.buf, M21_HEADER, 4) == 0) {
        s->protocol = PTCL_M21;
        table = output_info;
        names = input_name;
        num_inputs = M2100A_NUM_INPUT;
        bound = __atomic_load_n(&s->max_output[0], __ATOMIC_ACQUIRE);
        if (bound > M2100A_NUM_OUTPUT)
            bound = M2100A_NUM_OUTPUT;
        min_length = M2100A_M21_MIN_LENGTH;
        comled_update(s->comled_handle, 4000);
    } else if (msg.len >= 4 && memcmp(msg.buf, QMC_HEADER, 4) == 0) {
        s->protocol = PTCL_QMC;
        table = qmc_output_info;
        names = qmc_input_name;
        num_inputs = M2100A_QMC_NUM_INPUT;
        bound = M2100A_QMC_NUM_OUTPUT;
        min_length = M2100A_QMC_MIN_LENGTH;
        comled_update(s->comled_handle, 4000);
    } else {
        s->protocol = PTCL_UNK;
    }
    BOOL force = __atomic_exchange_n(&s->force_refresh, FALSE, __ATOMIC_ACQ_REL);
    BOOL same = memcmp(msg.buf, s->last_msg, msg.len) == 0;
    BOOL changed = FALSE;
    // A message shorter than the positions its dialect reads would be decoded from what an
    // earlier frame left in the slot.
    if (table && msg.len < min_length) {
        if (debug_channel_now() == s->logical_port)
            dbg_printf("\nm2100: short message of %d bytes dropped ", msg.len);
        table = nullptr;
    }
    if (table && (!same || force || s->first_refresh)) {
        for (WORD p = 0; p < bound; p++) {
            M2100A_OUTPUT_DATA &data = s->output_data[p];
            const OUTPUT_INFO &info = table[p];
            if (!__atomic_load_n(&data.used, __ATOMIC_ACQUIRE) && !info.used)
                continue;
            DWORD temp[16];
            memcpy(temp, data.status, sizeof temp);
            info.decode(msg.buf + info.msg_pos, info.input_offset, temp);
            changed |= output_write(s, info, data, temp, names, num_inputs);
        }
        s->first_refresh = FALSE;
    }
    memcpy(s->last_msg, msg.buf, sizeof s->last_msg);
    return changed;
}

DWORD msg_task(USER_PTR arg) {
    M2100A_CTRL *s = arg >= 0 && arg < M2100A_LPORTS ? &m2100a_swr_ctrl[arg] : nullptr;
    if (!s)
        return 0;
    m2100a_task_state_clear(s);
    m2100_task_run(
        s, WAIT_MS,
        [](M2100A_CTRL *c) {
            cfg_setup_wait();
            c->first_refresh = TRUE;
            memset(c->last_msg, 0, sizeof c->last_msg);
        },
        [](M2100A_CTRL *c) {
            if (m2100a_frames_take(c))
                tally_calc_post();
        });
}

} // namespace

void m2100a_task_state_clear(M2100A_CTRL *s) {
    for (M2100A_OUTPUT_DATA &d : s->output_data)
        memset(d.status, 0, sizeof d.status);
    EnterCriticalSection(&s->cs_rx);
    for (M2100A_RCV_MSG &m : s->rcv)
        __atomic_store_n(&m.full, FALSE, __ATOMIC_RELEASE);
    s->get = s->put = 0;
    s->gap_time = 0;
    resync(s);
    LeaveCriticalSection(&s->cs_rx);
}

void m2100ServiceReceiver(M2100A_CTRL *s, BYTE byte, int error) {
    if (error) {
        resync(s);
        return;
    }
    DWORD now = now_ticks();
    switch (s->rx_state) {
    case M21_RESYNC: {
        s->gap_change_timer += exec_elapsed_time(&s->gap_change_gtick);
        if (s->gap_change_timer > GAP_SWITCH_MS) {
            s->gap_change_timer = 0;
            s->gap_time = s->gap_time == GAP_SHORT ? GAP_LONG : GAP_SHORT;
            s->last_chr_tick = now;
        }
        BOOL qualifies = now - s->last_chr_tick > static_cast<DWORD>(s->gap_time);
        s->last_chr_tick = now;
        if (!qualifies || byte != STX)
            return;
        [[fallthrough]];
    }
    case M21_WAIT_FOR_STX:
        if (byte == STX && !__atomic_load_n(&s->rcv[s->put].full, __ATOMIC_ACQUIRE)) {
            s->checksum = 0;
            s->rx_state = M21_GET_BYTE_COUNT1;
        } else {
            resync(s);
        }
        return;
    case M21_GET_BYTE_COUNT1:
        s->checksum = byte;
        s->byte_count = static_cast<WORD>(byte * 256);
        s->rx_state = M21_GET_BYTE_COUNT2;
        return;
    case M21_GET_BYTE_COUNT2:
        s->checksum = static_cast<BYTE>(s->checksum + byte);
        s->byte_count = static_cast<WORD>(s->byte_count + byte);
        if (s->byte_count >= 1 && s->byte_count <= M2100A_MAX_MSG_LEN) {
            s->rcv[s->put].len = s->byte_count;
            s->rx_at = 0;
            s->rx_state = M21_GET_MSG;
        } else {
            resync(s);
        }
        return;
    case M21_GET_MSG:
        s->checksum = static_cast<BYTE>(s->checksum + byte);
        s->rcv[s->put].buf[s->rx_at++] = byte;
        if (s->rx_at >= s->rcv[s->put].len)
            s->rx_state = M21_GET_CHECKSUM;
        return;
    case M21_GET_CHECKSUM:
        if (static_cast<BYTE>(s->checksum + byte) != 0) {
            resync(s);
            return;
        }
        __atomic_store_n(&s->rcv[s->put].full, TRUE, __ATOMIC_RELEASE);
        s->put = static_cast<WORD>((s->put + 1) % M2100A_NUM_RCV_BUF);
        s->rx_state = M21_WAIT_FOR_STX;
        {
            MAILBOX_DATA datum = {};
            exec_mailbox_post(&datum, &s->signal);
        }
        return;
    }
}

BOOL m2100a_frames_take(M2100A_CTRL *s) {
    BOOL changed = FALSE;
    while (__atomic_load_n(&s->rcv[s->get].full, __ATOMIC_ACQUIRE)) {
        // Only the newest queued frame is decoded.
        for (;;) {
            WORD next = static_cast<WORD>((s->get + 1) % M2100A_NUM_RCV_BUF);
            if (!__atomic_load_n(&s->rcv[next].full, __ATOMIC_ACQUIRE))
                break;
            __atomic_store_n(&s->rcv[s->get].full, FALSE, __ATOMIC_RELEASE);
            s->get = next;
        }
        changed |= frame_decode(s, s->rcv[s->get]);
        __atomic_store_n(&s->rcv[s->get].full, FALSE, __ATOMIC_RELEASE);
        s->get = static_cast<WORD>((s->get + 1) % M2100A_NUM_RCV_BUF);
    }
    return changed;
}

BOOL m2100a_init() {
    names_make();
    for (WORD i = 0; i < M2100A_LPORTS; i++) {
        M2100A_CTRL &s = m2100a_swr_ctrl[i];
        m2100_record_init(s, i, mailboxes_made);
        s.max_output[0] = s.max_output[1] = 0;
        for (M2100A_OUTPUT_DATA &d : s.output_data)
            d.used = d.rewrite = FALSE;
    }
    mailboxes_made = TRUE;
    return TRUE;
}

BOOL m2100a_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                  DEVIDX device_index, BOOL first_device) {
    M2100A_CTRL *s = record_of(logical_port);
    MEMIDX router = static_cast<MEMIDX>(device_index);
    BOOL result;
    if (!m2100_setup_goes_on(s, logical_port, router, first_device, "M2100", "switcher", &result))
        return result;
    if (!AsyncInstallWaiting(logical_port, PS_STD, M2100A_LINE, interrupt, nullptr)) {
        dbg_printf("\nM2100 serial install failure");
        return FALSE;
    }
    s->device_index = router;
    if (s->comled_handle == NULL_COMLED_HANDLE)
        s->comled_handle = comled_register4(RM_GVM2100A, logical_port, 4000, 0, 0, router);
    m2100_task_start(s, msg_task, logical_port);
    return TRUE;
}

BOOL m2100a_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    M2100A_CTRL *s = record_of(logical_port);
    if (!s || s->device_index != static_cast<MEMIDX>(device_index))
        return TRUE;
    m2100_record_remove(s, RM_GVM2100A, logical_port);
    // The outputs stay initialised: a set-up again finds them made and hears of no creation.
    s->device_index = NULL_MEMIDX;
    return TRUE;
}

BOOL m2100a_resource_setup(LPORT logical_port) {
    M2100A_CTRL *s = record_of(logical_port);
    if (!s)
        return FALSE;
    MEMIDX router = s->device_index;
    BOOL ok = TRUE;
    auto outputs = [&](const OUTPUT_INFO *table, WORD n) {
        for (WORD i = 0; i < n; i++)
            ok &= create_router_output(router, table[i].name, NT_SECONDARY,
                                       table[i].mixer ? OPT_MIXER : OPT_SWITCH, CT_PREDEFINED,
                                       CM_CREATE_NEW, NULL_MEMIDX) != NULL_MEMIDX;
    };
    auto inputs = [&](const char(*names)[8], WORD n) {
        for (WORD i = 0; i < n; i++)
            ok &= create_router_input(router, names[i], NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX) !=
                  NULL_MEMIDX;
    };
    outputs(output_info, M2100A_NUM_OUTPUT);
    inputs(input_name, M2100A_NUM_INPUT);
    outputs(qmc_output_info, M2100A_QMC_NUM_OUTPUT);
    inputs(qmc_input_name, M2100A_QMC_NUM_INPUT);
    return ok;
}

void m2100a_register_port(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC fnc) {
    router_register(physical_port, device_index, reg, fnc);
    if (!reg)
        return;
    LPORT lport = _get_logical_port(RM_GVM2100A, physical_port, FALSE);
    M2100A_CTRL *s = record_of(lport);
    if (!s || s->device_index != static_cast<MEMIDX>(device_index))
        return;
    for (int step = 0; !__atomic_load_n(&s->task_running, __ATOMIC_ACQUIRE); step++) {
        if (step >= READY_STEPS) {
            report_error(ERR_SOFTWARE, "");
            return;
        }
        Sleep(100);
    }
    m2100a_resource_setup(lport);
}

BOOL m2100a_init_fnc(PPORT physical_port, MEMIDX, MEMIDX index, WORD event) {
    LPORT lport = _get_logical_port(RM_GVM2100A, physical_port, FALSE);
    M2100A_CTRL *s = record_of(lport);
    if (!s)
        return FALSE;
    // The port task lays the statuses out; it gets as long as the registration gives it, and
    // then the event is given up rather than waited on for good.
    for (int step = 0; !__atomic_load_n(&s->task_running, __ATOMIC_ACQUIRE); step++) {
        if (step >= READY_STEPS) {
            report_error(ERR_WARNING, "M2100: port task not ready, output event dropped");
            return FALSE;
        }
        dbg_printf("\nM2100 wait for port %d ready ", lport);
        Sleep(100);
    }
    if (event != OUTEVT_CREATE)
        return FALSE;
    char name[81] = "";
    if (!get_router_output_name(s->device_index, name, sizeof name, NT_SECONDARY, index))
        return FALSE;
    const OUTPUT_INFO *tables[2] = {output_info, qmc_output_info};
    const WORD counts[2] = {M2100A_NUM_OUTPUT, M2100A_QMC_NUM_OUTPUT};
    for (int d = 0; d < 2; d++)
        for (WORD p = 0; p < counts[d]; p++) {
            if (strcmp(tables[d][p].name, name) != 0)
                continue;
            __atomic_store_n(&s->output_data[p].used, TRUE, __ATOMIC_RELEASE);
            __atomic_store_n(&s->output_data[p].rewrite, TRUE, __ATOMIC_RELEASE);
            WORD was = __atomic_load_n(&s->max_output[d], __ATOMIC_ACQUIRE);
            if (was < p + 1)
                __atomic_store_n(&s->max_output[d], static_cast<WORD>(p + 1), __ATOMIC_RELEASE);
            __atomic_store_n(&s->force_refresh, TRUE, __ATOMIC_RELEASE);
            return TRUE;
        }
    return FALSE;
}

BOOL m2100a_register() {
    COMM_HANDLERS h = reader_handlers(m2100a_init, m2100a_setup, m2100a_remove, m2100a_init_fnc);
    h.register_port = m2100a_register_port;
    // No changeover handler: the row takes no change slot.
    h.change = nullptr;
    return comm_model_driver_register(RM_GVM2100A, h);
}
