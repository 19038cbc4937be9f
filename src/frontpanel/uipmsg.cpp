// The front-panel controller's messages: fields read in order, those that act at once, and the
// deferred actions that run only when the whole message was read. The network settings the
// panel enters are collected aside and reach the unit's table only with an accepted save.
#include "frontpanel/uipmsg.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/folders.h"
#include "core/restart.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "frontpanel/uipbtl.h"
#include "frontpanel/uiptask.h"
#include "log/crash.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/nodes.h"
#include "port/win32.h"
#include "util/snprintf.h"

char uip_mfr_info[4][UIP_MFR_ROW];
char aco_mfr_info[3][UIP_MFR_ROW];
char remote_screen_line_text[UIP_REMOTE_LINES][81];

namespace {

constexpr int FLAG_UIP_DEBUG = 0x40;

std::mutex mfr_mutex;

struct code_text {
    int code;
    const char *text;
};
const code_text UIPNotifyEvent[] = {
    {0, "Device has started"},
    {1, "COMMAND - Restart ZEB"},
    {2, "COMMAND - Clear tally configuration and restart ZEB"},
    {5, "COMMAND - Clear USB network adapters and restart ZEB"},
    {21, "NOTIFY - Resetting CPU in 60 seconds (watchdog)"},
    {22, "NOTIFY - Resetting CPU in 5 seconds (user initiated)"},
    {23, "NOTIFY - Not resetting CPU in 60 seconds (watchdog previously disabled)"},
    {24, "NOTIFY - Resetting CPU cancelled (by user)"},
};
const code_text UIPStartupEvent[] = {
    {1, "UNKNOWN"},
    {11, "COMMAND - Restart ZEB"},
    {12, "COMMAND - Clear tally configuration and restart ZEB"},
    {13, "COMMAND - Clear USB network adapters and restart ZEB"},
    {14, "POWER - Power was interrupted (power to last state is set)"},
    {15, "POWER - Power was applied (auto on is set)"},
    {16, "POWER - Manual (manual on/off only is set)"},
    {21, "RESET - Watchdog"},
    {22, "RESET - Manual"},
};
template <size_t N> const char *code_lookup(const code_text (&table)[N], int code) {
    for (const auto &c : table)
        if (c.code == code)
            return c.text;
    return nullptr;
}

// The screen capture buffer and its position.
WORD screen_capture_data[UIP_SCREEN_PIXELS];
DWORD screen_capture_pos = 0;
DWORD screen_capture_fill_count = 0;

// Online-device requests of the panel, taken by the set-up service.
std::mutex online_request_lock;
BOOL find_online_devices = FALSE;
struct {
    BOOL active, wuk;
    uint64_t mac;
    DWORD ip, subnet, gateway;
    WORD nic;
} setup_request;

// The values of one message.
struct message_values {
    BOOL id_given = FALSE;
    long id = 0;
    DWORD gw = 0;
    WORD gi = 4;
    unsigned set_net = 0;
    DWORD net[MAX_NETWORK_DEVICES][5];
    int ci = 0;
    BOOL cluster = FALSE;
    WORD cluster_id[16] = {};
    DWORD cluster_ip[16] = {};
    unsigned commands = 0;
    BOOL event_given = FALSE;
    long event_code = 0;
    long event_time = 0;
    long event_faults = 0;
    char event_name[64] = "";
    char event_lines[10][81] = {};
    BOOL firmware_given = FALSE;
    unsigned long fw_version = 0, fw_crc = 0, fw_jumper = 0, fw_platform = 0xFFFF;
    long mfr_row = 0;
    char mfr_text[99] = "";
    uint64_t online[5] = {}; // MAC, IP, mask, gateway, card
    BOOL detail = FALSE;
    unsigned screen_mask = 0; // the remote screen lines this message selects
};

// A value read whole: digits of the base with an optional sign (decimal), and nothing after.
BOOL scan_number(const char *text, int base, long long *out) {
    const char *p = text;
    while (*p == ' ')
        p++;
    if (!*p)
        return FALSE;
    char *end = nullptr;
    long long v = base == 10 ? strtoll(p, &end, 10) : static_cast<long long>(strtoull(p, &end, 16));
    if (end == p)
        return FALSE;
    *out = v;
    return TRUE;
}

void lttng_run(const char *command) {
    const char *argv[] = {"lttng", command, nullptr};
    if (!tool_run(argv))
        report_error(ERR_WARNING, "The tracer lttng could not be run");
}

void trace_five_seconds() {
    dbg_printf("\nLTTNG trace will now run for 5 seconds");
    lttng_run("start");
    DWORD start = read_timer_tick();
    while (read_timer_tick() - start < 5000)
        Sleep(10);
    lttng_run("stop");
    dbg_printf("\nLTTNG trace finished");
}

void screen_capture_write() {
    char name[40], path[FOLDER_MAX];
    BOOL found = FALSE;
    for (unsigned n = 1; n <= 999 && !found; n++) {
        MySnprintf(name, sizeof name, "screen_capture_%03u.bmp", n);
        if (!fileuser_path_translate_full(path, sizeof path, name))
            return;
        FILE *probe = fopen(path, "rb");
        if (probe)
            fclose(probe);
        else
            found = TRUE;
    }
    if (!found) {
        dbg_printf("\nUIP too many screen capture files");
        return;
    }
    dbg_printf("\nUIP begin screen capture file write");
    constexpr int W = 324, H = 244;
    constexpr DWORD FILE_SIZE = 54 + W * H * 3;
    static_assert(FILE_SIZE == 237222);
    BYTE header[54] = {'B', 'M'};
    auto put32 = [&](int at, DWORD v) {
        for (int i = 0; i < 4; i++)
            header[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    put32(2, FILE_SIZE);
    put32(10, 54);
    put32(14, 40);
    put32(18, W);
    put32(22, H);
    header[26] = 1;
    header[28] = 24;
    put32(34, W * H * 3);
    // Written through a temporary file, so a half-written picture never carries the name.
    char temporary[FOLDER_MAX];
    MySnprintf(temporary, sizeof temporary, "%s.tmp", path);
    FILE *f = fopen(temporary, "wb");
    if (!f) {
        dbg_printf("\nUIP cannot create screen capture file");
        return;
    }
    BOOL ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    BYTE row[W * 3];
    for (int r = H - 1; r >= 0 && ok; r--) {
        for (int c = 0; c < W; c++) {
            WORD pixel = 0;
            if (r >= 2 && r <= 241 && c >= 2 && c <= 321)
                pixel = screen_capture_data[(r - 2) * 320 + (c - 2)];
            row[3 * c] = static_cast<BYTE>(pixel << 3);
            row[3 * c + 1] = static_cast<BYTE>((pixel >> 5) << 2);
            row[3 * c + 2] = static_cast<BYTE>((pixel >> 11) << 3);
        }
        ok = fwrite(row, 1, sizeof row, f) == sizeof row;
    }
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(temporary, path) != 0) {
        remove(temporary);
        dbg_printf("\nUIP cannot create screen capture file");
        return;
    }
    dbg_printf("\nUIP end screen capture file write to %s", path);
}

void capture_position(long long value) {
    if (value < 0 || value > UIP_SCREEN_PIXELS)
        return;
    if (debug_flag[FLAG_UIP_DEBUG])
        dbg_printf("\nUIP screen capture location=%u", static_cast<unsigned>(value));
    if (value == 0) {
        memset(screen_capture_data, 0, sizeof screen_capture_data);
        screen_capture_pos = 0;
    } else if (value < UIP_SCREEN_PIXELS) {
        if (static_cast<DWORD>(value) != screen_capture_pos) {
            if (debug_flag[FLAG_UIP_DEBUG])
                dbg_printf("\nUIP screen capture out of sequence, expected %d more",
                           static_cast<int>(value - screen_capture_pos));
            screen_capture_pos = static_cast<DWORD>(value);
        }
    } else {
        screen_capture_write();
    }
}

void capture_pixels(const char *text) {
    size_t n = strlen(text);
    for (size_t at = 0; at + 4 <= n; at += 4) {
        WORD pixel = 0;
        for (int i = 0; i < 4; i++) {
            char c = text[at + i];
            int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
            pixel = static_cast<WORD>(pixel << 4 | v);
        }
        if (screen_capture_pos < UIP_SCREEN_PIXELS)
            screen_capture_data[screen_capture_pos] = pixel;
        screen_capture_pos++;
    }
}

void event_detail_lines(message_values &m, const char *text) {
    int line = 0, pos = 0;
    for (const char *p = text; *p && line < 10; p++) {
        char *out = m.event_lines[line];
        BYTE c = static_cast<BYTE>(*p);
        if (c == '\n') {
            out[pos] = 0;
            line++;
            pos = 0;
            continue;
        }
        if (c >= 32) {
            if (pos < 80)
                out[pos++] = static_cast<char>(c);
        } else if (pos <= 75) {
            pos += MySnprintf(out + pos, static_cast<size_t>(81 - pos), "[%u]", c);
        }
        out[pos] = 0;
    }
    // A line the field did not close is dropped.
    if (line < 10)
        m.event_lines[line][0] = 0;
}

void remote_lines(unsigned mask, const char *text) {
    const char *p = text;
    for (int line = 0; line < UIP_REMOTE_LINES && *p; line++) {
        if (!(mask & (1u << line)))
            continue;
        int n = 0;
        char *out = remote_screen_line_text[line];
        while (*p && *p != '\n') {
            if (n < 80)
                out[n++] = *p;
            p++;
        }
        out[n] = 0;
        if (*p == '\n')
            p++;
    }
}

// The network card word that sub-letter s selects (D.c-D.v); FALSE for the open places.
BOOL net_word(char s, int *card, int *word) {
    if (s >= 'c' && s <= 'n') {
        int k = s - 'c';
        if (k % 3 == 2)
            return FALSE;
        *card = k / 3;
        *word = k % 3;
        return TRUE;
    }
    if (s >= 'o' && s <= 'v') {
        *card = (s - 'o') / 2;
        *word = 3 + (s - 'o') % 2;
        return TRUE;
    }
    return FALSE;
}

// Reads one field's value; FALSE ends the reading (the message is incomplete).
BOOL read_field(WORD port_no, UIP_PORT &p, message_values &m, char letter, char sub,
                const char *value) {
    long long v = 0;
    auto decimal = [&] { return scan_number(value, 10, &v); };
    auto hexadecimal = [&] { return scan_number(value, 16, &v); };
    switch (letter) {
    case 'D':
        if (sub == 'a') {
            if (!decimal())
                return FALSE;
            m.id_given = TRUE;
            m.id = static_cast<long>(v);
        } else if (!hexadecimal()) {
            return FALSE;
        } else if (sub == 'b') {
            m.gw = static_cast<DWORD>(v);
            m.gi = comtcpip_get_system_gateway_local(m.net, m.gw);
            if (m.gi < 4) {
                if (m.net[m.gi][2] != m.gw)
                    m.set_net |= 1u << m.gi;
            } else if (m.gw == 0) {
                for (WORD c = 0; c < 4; c++)
                    if (m.net[c][2]) {
                        m.set_net |= 1u << c;
                        m.gi = c;
                        break;
                    }
            }
        } else {
            int card, word;
            if (net_word(sub, &card, &word) && m.net[card][word] != static_cast<DWORD>(v)) {
                m.net[card][word] = static_cast<DWORD>(v);
                m.set_net |= 1u << card;
            }
        }
        return TRUE;
    case 'E':
        if (sub == 'a') {
            if (!decimal())
                return FALSE;
            if (v >= 0 && v <= 15)
                m.ci = static_cast<int>(v);
        } else if (sub == 'b') {
            if (!decimal())
                return FALSE;
            if (v >= 1 && v <= 56)
                m.cluster_id[m.ci] = static_cast<WORD>(v - 1);
        } else if (sub == 'c') {
            if (!hexadecimal())
                return FALSE;
            m.cluster_ip[m.ci] = static_cast<DWORD>(v);
        } else if (!hexadecimal()) {
            return FALSE;
        }
        m.cluster = TRUE;
        return TRUE;
    case 'G':
        if (sub == 'd') {
            if (m.event_code == 41 && strlen(value) <= 63)
                MySnprintf(m.event_name, sizeof m.event_name, "%s", value);
            return TRUE;
        }
        if (sub == 'f') {
            if (m.event_code == 41)
                event_detail_lines(m, value);
            return TRUE;
        }
        if (sub == 'a') {
            if (!decimal())
                return FALSE;
            if (v >= 0 && v <= 5)
                m.commands |= 1u << v;
            if (const char *text = code_lookup(UIPNotifyEvent, static_cast<int>(v))) {
                dbf_printf("\nUIP: %s", text);
                if (debug_flag[FLAG_UIP_DEBUG])
                    dbg_printf("\nUIP: %s", text);
            }
            if ((v == 21 || v == 23) && lttng_report_enable)
                trace_five_seconds();
            return TRUE;
        }
        if (sub == 'b') {
            if (!decimal())
                return FALSE;
            m.event_given = TRUE;
            m.event_code = static_cast<long>(v);
            m.event_time = 0;
            m.event_faults = 0;
            m.event_name[0] = 0;
            memset(m.event_lines, 0, sizeof m.event_lines);
            return TRUE;
        }
        if (sub == 'c') {
            if (!decimal())
                return FALSE;
            if (m.event_code == 41) {
                m.event_time = static_cast<long>(v);
            } else if (const char *text =
                           code_lookup(UIPStartupEvent, static_cast<int>(m.event_code))) {
                char line[101];
                if (v != 0)
                    MySnprintf(line, sizeof line, "Startup %u sec. ago - %s",
                               static_cast<unsigned>(v), text);
                else
                    MySnprintf(line, sizeof line, "Startup - %s", text);
                log_error(ERR_INFO, line);
                dbg_printf("\nUIP: %s", line);
            }
            return TRUE;
        }
        if (sub == 'e') {
            if (!decimal())
                return FALSE;
            if (m.event_code == 41)
                m.event_faults = static_cast<long>(v);
            return TRUE;
        }
        return hexadecimal();
    case 'H':
        if (sub == 'a') {
            MySnprintf(p._detail_device_name, sizeof p._detail_device_name, "%.31s", value);
        } else if (sub == 'b') {
            if (!decimal())
                return FALSE;
            p._detail_request = static_cast<WORD>(v);
            if (v != 0)
                m.detail = TRUE;
        }
        return TRUE;
    case 'I':
        if (sub == 'a') {
            memset(m.online, 0, sizeof m.online);
            if (scan_number(value, 16, &v))
                m.online[0] = static_cast<uint64_t>(v);
            return TRUE;
        }
        return hexadecimal();
    case 'Q':
        if (sub == 'a') {
            uip_find_online_devices();
            return TRUE;
        }
        if (sub >= 'e' && sub <= 'i') {
            if (sub == 'e')
                memset(m.online, 0, sizeof m.online);
            if (!scan_number(value, 16, &v))
                return TRUE;
            if (sub == 'e') {
                m.online[0] = static_cast<uint64_t>(v);
                if (v == 0)
                    m.online[1] = 1;
            } else {
                m.online[sub - 'e'] = static_cast<uint64_t>(v);
            }
            return TRUE;
        }
        return hexadecimal();
    case 'R': {
        unsigned &mask = m.screen_mask;
        if (sub == 'c' || sub == 'e') {
            char digits[7];
            MySnprintf(digits, sizeof digits, "%.6s", value);
            if (!scan_number(digits, 16, &v))
                return FALSE;
            mask = static_cast<unsigned>(v);
            if (sub == 'e')
                for (int line = 0; line < UIP_REMOTE_LINES; line++)
                    if (mask & (1u << line))
                        remote_screen_line_text[line][0] = 0;
        } else if (sub == 'd') {
            remote_lines(mask, value);
        }
        return TRUE;
    }
    case 'X':
        if (sub == 'a') {
            if (!decimal())
                return FALSE;
            m.mfr_row = static_cast<long>(v);
        } else if (sub == 'b') {
            MySnprintf(m.mfr_text, sizeof m.mfr_text, "%.98s", value);
        } else if (!hexadecimal()) {
            return FALSE;
        }
        return TRUE;
    case 'Y':
        if (sub == 'c') {
            if (!hexadecimal())
                return FALSE;
            capture_position(v);
        } else if (sub == 'd') {
            if (!hexadecimal())
                return FALSE;
            if (v >= 0 && screen_capture_pos + v <= UIP_SCREEN_PIXELS)
                screen_capture_fill_count = static_cast<DWORD>(v);
        } else if (sub == 'e') {
            capture_pixels(value);
        } else if (sub == 'f') {
            if (!hexadecimal())
                return FALSE;
            while (screen_capture_fill_count > 0 && screen_capture_pos < UIP_SCREEN_PIXELS) {
                screen_capture_data[screen_capture_pos++] = static_cast<WORD>(v);
                screen_capture_fill_count--;
            }
            screen_capture_fill_count = 0;
        }
        return TRUE;
    case 'Z':
        if (sub == 'a') {
            unsigned long version, crc, jumper;
            if (sscanf(value, "%lx %lx %lx", &version, &crc, &jumper) != 3)
                return FALSE;
            m.firmware_given = TRUE;
            m.fw_version = version;
            m.fw_crc = crc;
            m.fw_jumper = jumper;
            m.fw_platform = 0xFFFF;
            p._firmware_version_text[0] = 0;
            p._bl_firmware_version_text[0] = 0;
        } else if (sub == 'b') {
            MySnprintf(p._firmware_version_text, sizeof p._firmware_version_text, "%.63s", value);
            if (debug_flag[FLAG_UIP_DEBUG])
                dbg_printf("\nUIP reports version %s", p._firmware_version_text);
        } else if (sub == 'c') {
            if (!decimal())
                return FALSE;
            m.fw_platform = static_cast<unsigned long>(v);
        }
        return TRUE;
    default:
        (void)port_no;
        return hexadecimal();
    }
}

// The network part of a save; FALSE when it was refused.
BOOL network_save(message_values &m) {
    if (!m.set_net)
        return TRUE;
    if (m.gw != 0 && comtcpip_get_system_gateway_local(m.net, m.gw) >= 4) {
        printf("\nSave and reboot not accepted! (Gateway Address Invalid)");
        report_error(ERR_WARNING,
                     "Save and reboot not accepted! (Gateway Address  will be zeroed)");
        return FALSE;
    }
    for (int c = 0; c < 4; c++)
        m.net[c][2] = 0;
    if (m.gi < 4)
        m.net[m.gi][2] = m.gw;
    comtcpip_local_network_info_accept(m.net);
    return TRUE;
}

void cluster_apply(const message_values &m) {
    UIP_IDIP list[56];
    zebnet_node_getlist(list, TRUE);
    zebnet_port_lock();
    for (int i = 0; i < 16; i++) {
        if (list[i].ipa != 0) {
            if (list[i].id == m.cluster_id[i] && list[i].ipa == m.cluster_ip[i])
                continue;
            zebnet_node_write_queue(list[i].id, list[i].ipa, TRUE);
        }
        if (m.cluster_ip[i] != 0)
            zebnet_node_write_queue(m.cluster_id[i], m.cluster_ip[i], FALSE);
    }
    zebnet_port_unlock();
    zebnet_node_write_execute();
}

void firmware_check(WORD port_no, const message_values &m) {
    if (!uip_btl_firmware_differs(port_no, "UIP", m.fw_version, m.fw_crc, m.fw_platform,
                                  m.fw_jumper))
        return;
    if (m.fw_jumper == 0) {
        uip_screen_capture = FALSE;
        uip_set_request(port_no, TXQ_PNL_RST);
    } else {
        dbg_printf("\nUIP firmware will not be loaded due to jumper position");
    }
}

void deferred(WORD port_no, UIP_PORT &p, message_values &m) {
    if (!p._comm_status.exchange(TRUE)) {
        uip_set_request(port_no, TXQ_ZEB_STS | TXQ_ZEBCPU_STS | TXQ_REQ_VER);
        get_uip_mfr_info();
    }
    p._rx_timer = UIP_RX_TIMEOUT;
    p._rx_timer_gtick = read_timer_tick();
    uip_task_signal(port_no, UIPEV_RX_HBT);
    if (m.id_given && m.id != 0 && (m.id < 1 || m.id > 56)) {
        report_error(ERR_WARNING, "Save and reboot not accepted! (ZEB ID Invalid)");
        return;
    }
    if (!network_save(m))
        return;
    BOOL id_changed = FALSE;
    if (m.id_given && m.id != 0) {
        id_changed = m.id != my_interface_no + 1;
        if (debug_flag[FLAG_UIP_DEBUG])
            dbg_printf("\n%s id=%d,%d,%d,%d,%d", "uip_main_rx_process", static_cast<int>(m.id),
                       my_interface_no, my_interface_no, id_changed, static_cast<int>(m.id));
        int old_id = my_interface_no + 1;
        my_interface_no = static_cast<WORD>(m.id - 1);
        if (id_changed && !m.set_net)
            comtcpip_local_network_info_save2_queue();
        if (id_changed || m.set_net)
            printf("\nSave and reboot accepted setnet=0x%x setid=%d id=%d oldid=%d idchg=%d ",
                   m.set_net, 1, static_cast<int>(m.id), old_id, id_changed);
    } else if (m.set_net) {
        printf("\nSave and reboot accepted setnet=0x%x setid=%d id=%d oldid=%d idchg=%d ",
               m.set_net, 0, 0, 0, 0);
    }
    if (id_changed || m.set_net)
        report_error(ERR_WARNING, "Save and reboot accepted ");
    if (m.cluster)
        cluster_apply(m);
    if (m.commands & 1)
        p._panel_reset = TRUE;
    if (m.commands & 2) {
        uip_set_ports_close(port_no, 2);
        watchdog_reboot();
    }
    if (m.commands & 4) {
        cfgbuf_files_delete = TRUE;
        uip_set_ports_close(port_no, 3);
    }
    if ((m.commands & 8) && p._zeb_mfr_send == 0) {
        WORD rows = 0;
        uip_mfr_lock();
        for (int r = 1; r <= 3; r++)
            if (!uip_mfr_info[r][0])
                rows |= static_cast<WORD>(1 << r);
        uip_mfr_unlock();
        if (rows) {
            p._zeb_mfr_send = rows;
            uip_set_request(port_no, TXQ_ZEBMFR_STS);
        }
    }
    if (m.commands & 32) {
        cfgbuf_net_rules_restart = TRUE;
        uip_set_ports_close(port_no, 7);
    }
    if (m.detail && p._detail_device_name[0]) {
        p._detail_item = 0;
        p._detail_location = 0;
        uip_set_request(port_no, TXQ_DEV_DET);
    }
    if (m.firmware_given)
        firmware_check(port_no, m);
    if (m.mfr_row >= 2 && m.mfr_row <= 4 && m.mfr_text[0]) {
        uip_mfr_lock();
        MySnprintf(uip_mfr_info[m.mfr_row - 1], UIP_MFR_ROW, "%.13s", m.mfr_text);
        uip_mfr_unlock();
    }
    if (m.event_given) {
        char faults[9];
        for (int i = 0; i < 8; i++) {
            long bit = 1L << i;
            faults[i] = !(m.event_faults & bit)                                           ? '-'
                        : (m.event_faults & (bit << 16)) && (m.event_faults & (bit << 8)) ? 'a'
                        : (m.event_faults & (bit << 8))                                   ? 'f'
                                                                                          : 'v';
        }
        faults[8] = 0;
        if (debug_flag[FLAG_UIP_DEBUG]) {
            dbg_printf("\nUIP: Event %s %s %u", m.event_name, faults,
                       static_cast<unsigned>(m.event_time));
            for (const auto &line : m.event_lines)
                if (line[0])
                    dbg_printf("\n%s", line);
        }
        char line[101];
        MySnprintf(line, sizeof line, "Event %s %s %u", m.event_name, faults,
                   static_cast<unsigned>(m.event_time));
        log_error(ERR_INFO, line);
    }
    if (m.online[0] || m.online[1])
        uip_setup_online_device(TRUE, m.online[0], static_cast<DWORD>(m.online[1]),
                                static_cast<DWORD>(m.online[2]), static_cast<DWORD>(m.online[3]),
                                static_cast<WORD>(m.online[4]));
}

} // namespace

void uip_mfr_lock() {
    mfr_mutex.lock();
}

void uip_mfr_unlock() {
    mfr_mutex.unlock();
}

void uip_main_rx_process(WORD port_no, UIPCOM_EVENT, BYTE *buffer, WORD length) {
    uip_print_message(port_no, "RX1", buffer, length, __LINE__);
    if (port_no >= MAX_UIP_PORT || length <= 2 || buffer[0] != '>')
        return;
    UIP_PORT &p = uip_control[port_no];
    static message_values m; // the link task of port 0 alone runs this
    m = message_values{};
    // A save edits a copy of the interface table, which the start-up's read-back, SNMP and the
    // debug port change meanwhile.
    for (WORD d = 0; d < MAX_NETWORK_DEVICES; d++)
        comtcpip_local_network_info_row(d, m.net[d]);
    if (!uip_message_fields(buffer, length, [&](char letter, char sub, const char *value) {
            return read_field(port_no, p, m, letter, sub, value);
        }))
        return;
    deferred(port_no, p, m);
}

BOOL uip_mfr_file_read(const char *name, char rows[3][UIP_MFR_ROW], BOOL remove_after) {
    char path[FOLDER_MAX];
    if (!fileuser_path_translate_full(path, sizeof path, name))
        return FALSE;
    FILE *f = fopen(path, "r");
    if (!f)
        return FALSE;
    int read = 0;
    for (; read < 3; read++) {
        char line[UIP_MFR_ROW + 2];
        if (!fgets(line, sizeof line, f))
            break;
        size_t n = strlen(line);
        for (int k = 0; k < 2 && n > 1 && (line[n - 1] == '\n' || line[n - 1] == '\r'); k++)
            line[--n] = 0;
        MySnprintf(rows[read], UIP_MFR_ROW, "%.12s", line);
    }
    fclose(f);
    if (read < 3)
        return FALSE;
    if (remove_after)
        remove(path);
    return TRUE;
}

void uip_mfr_info_load(const char *name, BOOL remove_after, char (*rows)[UIP_MFR_ROW],
                       const char *who, WORD port_no, WORD send_mask) {
    char read[3][UIP_MFR_ROW] = {};
    if (!uip_mfr_file_read(name, read, remove_after))
        return;
    uip_mfr_lock();
    memcpy(rows, read, sizeof read);
    uip_mfr_unlock();
    for (int r = 0; r < 3; r++)
        if (debug_flag[FLAG_UIP_DEBUG])
            dbg_printf("\n%s MFR info %d: %s", who, r + 1, read[r]);
    uip_control[port_no]._zeb_mfr_send |= send_mask;
    uip_set_request(port_no, TXQ_ZEBMFR_STS);
}

void get_uip_mfr_info() {
    uip_mfr_info_load("UIPMFRINFO.TXT", TRUE, &uip_mfr_info[1], "UIP", UIP_STD_PORT, 0xE);
}

// ---- Online-device requests ----

void uip_find_online_devices() {
    std::lock_guard<std::mutex> hold(online_request_lock);
    find_online_devices = TRUE;
}

BOOL uip_find_online_devices_now() {
    std::lock_guard<std::mutex> hold(online_request_lock);
    BOOL asked = find_online_devices;
    find_online_devices = FALSE;
    return asked;
}

void uip_setup_online_device(BOOL wuk, uint64_t mac, DWORD ip, DWORD subnet, DWORD gateway,
                             WORD nic) {
    std::lock_guard<std::mutex> hold(online_request_lock);
    setup_request = {TRUE, wuk, mac, ip, subnet, gateway, nic};
}

BOOL uip_setup_online_device_now(BOOL *wuk, uint64_t *mac, DWORD *ip, DWORD *subnet, DWORD *gateway,
                                 WORD *nic) {
    std::lock_guard<std::mutex> hold(online_request_lock);
    if (!setup_request.active)
        return FALSE;
    *wuk = setup_request.wuk;
    *mac = setup_request.mac;
    *ip = setup_request.ip;
    *subnet = setup_request.subnet;
    *gateway = setup_request.gateway;
    *nic = setup_request.nic;
    setup_request.active = FALSE;
    if (setup_request.ip) {
        setup_request.mac = 0;
        setup_request.ip = 0;
    }
    return TRUE;
}

void uip_setup_online_device_reoffer() {
    std::lock_guard<std::mutex> hold(online_request_lock);
    if (setup_request.mac || setup_request.ip)
        setup_request.active = TRUE;
}

BOOL set_ip(DWORD ip, int netnumber, int iptype) {
    if (netnumber < 0 || netnumber > 99 || (iptype != 0 && iptype != 1)) {
        report_error(ERR_SOFTWARE, "set_ip: no such interface or setting");
        return FALSE;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        dbg_printf("\n Open net error: %s", strerror(errno));
        return FALSE;
    }
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "eth%d", netnumber);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    BOOL mask = iptype == 1;
    memcpy(mask ? &request.ifr_netmask : &request.ifr_addr, &address, sizeof address);
    BOOL done = ioctl(fd, mask ? SIOCSIFNETMASK : SIOCSIFADDR, &request) == 0;
    if (!done)
        dbg_printf("\n Set ip address to system error: %s %s", request.ifr_name, strerror(errno));
    close(fd);
    return done;
}
