// The records of the unit itself: its device list entry, network cards, unit network, online
// set-up devices, display override, panel reset, power supply, remote button, manufacturing
// rows, motherboard and the version request; and what every record's builder shares: the record
// builder, the models' device classes and descriptions, the date of a manufacturing row.
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/version.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/uiplink.h"
#include "frontpanel/uipmodels.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uiprec.h"
#include "frontpanel/uipsensor.h"
#include "frontpanel/uiptask.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "net/nodes.h"

const char ZEB_DEVICE_NAME[] = "\xFFZEB";
const char ZEBMB_DEVICE_NAME[] = "\xFFMB";
const char ZEBGN_DEVICE_NAME[] = "\xFFGN";
BOOL uip_watchdog_disable = FALSE;

namespace {

constexpr int FLAG_UIP_DEBUG = 0x40;

const char *const zeb_panel_message[6] = {
    "Restart . . .",        "Clear/restart . . .",     "Reset . . .",
    "Change network . . .", "Change ID/cluster . . .", "Clear USB/restart . . .",
};
const BYTE ACOState[4] = {0x10, 0x20, 0x30, 0x00};

const char *const zeb_cpu_reading_label[8] = {
    "\xB0\x1A"
    "C\x10SYSTEM",
    "\xB0\x1A"
    "F\x10SYSTEM",
    "\xB0\x1A"
    "C\x10"
    "CPU",
    "\xB0\x1A"
    "F\x10"
    "CPU",
    "RPM FAN 1",
    nullptr,
    "RPM FAN 2",
    nullptr,
};

// Online devices already sent since the last count record.
std::mutex online_lock;
BOOL deviceonline_list_sorted_report[DEVICEONLINE_LIST_SIZE];

} // namespace

// ---- The record builder ----

void uip_record::part(const char *format, ...) {
    if (fill >= UIP_RECORD_SIZE)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer + fill, static_cast<size_t>(UIP_RECORD_SIZE - fill), format, args);
    va_end(args);
    if (n < 0)
        return;
    fill += n;
    if (fill > UIP_RECORD_SIZE - 1)
        fill = UIP_RECORD_SIZE - 1; // cut at the buffer's end
}

void uip_record::end_field() {
    if (fill < UIP_RECORD_SIZE)
        buffer[fill++] = 0;
}

void uip_record::field(const char *format, ...) {
    if (fill < UIP_RECORD_SIZE) {
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buffer + fill, static_cast<size_t>(UIP_RECORD_SIZE - fill), format, args);
        va_end(args);
        if (n > 0)
            fill += n;
        if (fill > UIP_RECORD_SIZE - 1)
            fill = UIP_RECORD_SIZE - 1;
    }
    end_field();
}

BOOL uip_record::send(WORD port_no, int line) {
    // What a record holds comes partly from outside (names of the configuration, the units on
    // the network): one that outgrows the link's message is refused here, not sent cut.
    if (fill > MAX_TX_BYTE) {
        char text[120];
        MySnprintf(text, sizeof text,
                   "Front panel record %.3s of %d bytes not sent: a message holds %d (line %d)",
                   buffer, fill, MAX_TX_BYTE, line);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    WORD result = uip_tx_write(port_no, reinterpret_cast<const BYTE *>(buffer),
                               static_cast<WORD>(fill), line);
    return result == UIPTX_SENT || result == UIPTX_BUSY;
}

void str2upper(char *destination, size_t size, const char *source) {
    if (size == 0)
        return;
    size_t i = 0;
    for (; i + 1 < size && source[i]; i++)
        destination[i] = static_cast<char>(toupper(static_cast<unsigned char>(source[i])));
    destination[i] = 0;
}

int uip_device_class(WORD model, BOOL ip) {
    if (model >= UIP_MODEL_ROWS)
        return -1;
    if (ip && model == 105)
        return DEVCLS_ZEB;
    if (comm_device_type_router(model))
        return !ip && model == 32 ? DEVCLS_GPI : comm_switcher(model) ? DEVCLS_SWR : DEVCLS_RTR;
    if (comm_device_type_statdev(model))
        return comm_gpio(model) ? DEVCLS_GPI : DEVCLS_UMD;
    return -1;
}

const char *uip_model_description(WORD model) {
    return model < UIP_MODEL_ROWS ? plain_model_descriptions[model] : nullptr;
}

BOOL uip_row_date(const char *row, int *year, int *month, int *day) {
    if (strlen(row) < 8)
        return FALSE;
    for (int i = 0; i < 8; i++)
        if (!isdigit(static_cast<unsigned char>(row[i])))
            return FALSE;
    *year = (row[0] - '0') * 1000 + (row[1] - '0') * 100 + (row[2] - '0') * 10 + (row[3] - '0');
    *month = (row[4] - '0') * 10 + (row[5] - '0');
    *day = (row[6] - '0') * 10 + (row[7] - '0');
    return *year >= 2014 && *year <= 9999 && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31;
}

// ---- Builders ----

WORD uip_zeb_status(WORD port_no) {
    if (is_grace_period(port_no))
        return 0;
    BOOL up = get_comm_status(port_no);
    WORD status = up ? 0 : 2;
    uip_mfr_lock();
    BOOL assembly = strncmp(uip_mfr_info[1], "8KPN", 4) == 0;
    int year, month, day;
    BOOL date = uip_row_date(uip_mfr_info[2], &year, &month, &day);
    uip_mfr_unlock();
    if (!assembly) {
        status = up ? 8 : 10;
        if (debug_flag[FLAG_UIP_DEBUG])
            dbg_printf("\nUIP assembly / mfr info format error");
    }
    if (!date) {
        status |= 0x100;
        if (debug_flag[FLAG_UIP_DEBUG])
            dbg_printf("\nUIP date / mfr info format error");
    }
    return status;
}

namespace {
std::atomic<int> aco_ready_sent{-1}; // -1 before the first unit record
} // namespace

BOOL uip_aco_ready() {
    if (uip_contact_lost(UIP_ACO_PORT) && !xover_local_mode())
        return FALSE;
    return xover_report_ready();
}

BOOL uip_aco_ready_changed() {
    int sent = aco_ready_sent.load();
    return sent >= 0 && sent != (uip_aco_ready() ? 1 : 0);
}

BOOL uip_zeb_update(WORD port_no) {
    uip_record r;
    if (port_no == UIP_ACO_PORT) {
        WORD command = zeb_aco_command.load();
        BOOL ready = uip_aco_ready();
        aco_ready_sent = ready ? 1 : 0;
        unsigned b = command + ACOState[xover_get_detected_state() & 3] + (ready ? 0 : 8);
        zeb_aco_command &= static_cast<WORD>(~7u);
        r.field(">|P.b.%u", b);
        r.field(".d.%u", 15u);
        return r.send(port_no, __LINE__);
    }
    WORD status = uip_zeb_status(port_no);
    r.field("<|A.a.%s", ZEB_DEVICE_NAME);
    r.field(".b.0");
    r.field(".c.%u", 4u);
    r.field(".d.%s", "ZEB8800");
    r.field(".e.%s", "1");
    r.field(".g.%u", static_cast<unsigned>(status));
    WORD reason = zeb_ports_closing.load();
    if (reason < 2) {
        uint64_t tick = 0;
        read_timer_long_tick(&tick);
        r.field(".f.%u", 15u);
        r.field(".h.%u", 35u);
        r.field(".o.%u", static_cast<unsigned>(tick / 1000));
        r.field(".i.Serial %c%u%c ID %u", (status & 0x100) ? UIP_TEXT_YELLOW : UIP_TEXT_WHITE,
                static_cast<unsigned>(pswd_get_serial_no()), UIP_TEXT_WHITE,
                static_cast<unsigned>(my_interface_no + 1));
        DWORD ip = comtcpip_local_network_info_read(0, NETINFO_IPADDRESS);
        r.field(".j.%03u.%03u.%03u.%03u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                ip & 0xFF);
        if (xover_present())
            r.field(".k.%c - %s", xover_local_B() ? 'B' : 'A',
                    xover_local_active(0) ? "ready" : "standby");
        r.field(".l.%c%s", UIP_TEXT_WHITE, ZEB_2200_version);
        r.field(".m.%s %s", ZEB_2200_compile_date, ZEB_2200_compile_time);
    } else {
        r.field(".f.%u", 0u);
        r.field(".h.%u", 60u);
        r.field(".i.Serial %u", static_cast<unsigned>(pswd_get_serial_no()));
        r.field(".j.%s", reason - 2 < 6 ? zeb_panel_message[reason - 2] : "");
    }
    return r.send(port_no, __LINE__);
}

BOOL uip_nic_update(WORD port_no) {
    uip_record r;
    r.field("<|D.a.%u",
            static_cast<unsigned>(__atomic_load_n(&my_interface_no, __ATOMIC_RELAXED) + 1));
    WORD count = comtcpip_number_network_devices < 4 ? comtcpip_number_network_devices : 4;
    for (int i = 0; i < count; i++) {
        // The start-up's read-back of the interfaces stores rows and hardware addresses meanwhile.
        DWORD card[5];
        comtcpip_local_network_info_row(static_cast<WORD>(i), card);
        BYTE mac[6];
        {
            std::lock_guard<std::mutex> guard(cs_netinfo);
            memcpy(mac, comtcpip_local_network_macaddress[i], sizeof mac);
        }
        if (card[2])
            r.field(".b.%08x", card[2]);
        r.field(".%c.%08x", 'c' + 3 * i, card[0]);
        r.field(".%c.%08x", 'd' + 3 * i, card[1]);
        r.field(".%c.%02x%02x%02x%02x%02x%02x", 'e' + 3 * i, mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
        if (card[3])
            r.field(".%c.%08x", 'o' + 2 * i, card[3]);
        if (card[4])
            r.field(".%c.%08x", 'p' + 2 * i, card[4]);
    }
    return r.send(port_no, __LINE__);
}

BOOL uip_net_update(WORD port_no, WORD *from) {
    UIP_IDIP zebnet_list[56];
    zebnet_node_getlist(zebnet_list, TRUE);
    uip_record r;
    r.part("<|E");
    BOOL any = FALSE;
    WORD first = *from < UIP_NET_ENTRIES ? *from : 0;
    WORD next = 0;
    for (WORD i = first; i < UIP_NET_ENTRIES; i++) {
        if (zebnet_list[i].id > 55 || zebnet_list[i].ipa == 0)
            continue;
        // Each entry carries its index, so the list goes in as many records as it needs, each
        // of whole entries.
        int before = r.fill;
        r.field(".a.%u", static_cast<unsigned>(i));
        r.field(".b.%u", zebnet_list[i].id + 1u);
        r.field(".c.%08x", zebnet_list[i].ipa);
        if (r.fill > MAX_TX_BYTE) {
            r.fill = before;
            next = i;
            break;
        }
        any = TRUE;
    }
    if (!any) {
        // A later record with no entry left (the list got shorter meanwhile): the list is done.
        if (first > 0) {
            *from = 0;
            return FALSE;
        }
        r.field(".a.0");
    }
    if (!r.send(port_no, __LINE__))
        return FALSE;
    *from = next;
    return TRUE;
}

BOOL uip_deviceonline_update(WORD port_no) {
    uip_record r;
    r.part("<|Q");
    BOOL any = FALSE;
    {
        std::lock_guard<std::mutex> hold(online_lock);
        for (unsigned i = 0; i < DEVICEONLINE_LIST_SIZE && r.fill <= 152; i++) {
            const DEVICEONLINE_LIST &d = deviceonline_list[i];
            if (d.mac == 0)
                continue;
            any = TRUE;
            if (deviceonline_list_sorted_report[i])
                continue;
            deviceonline_list_sorted_report[i] = TRUE;
            char product[sizeof d.product + 1];
            memcpy(product, d.product, sizeof d.product);
            product[sizeof d.product] = 0;
            r.field(".a.%u", i);
            r.field(".b.%s", product);
            r.field(".c.%u", static_cast<unsigned>(d.serial));
            r.field(".d.%u", d.id + 1u);
            r.field(".e.%012lx", static_cast<unsigned long>(d.mac));
            r.field(".f.%08X", d.ip);
            r.field(".g.%08X", d.subnet);
            r.field(".h.%08X", d.gateway);
            r.field(".i.%u", static_cast<unsigned>(d.io));
            r.field(".m.%u", static_cast<unsigned>(d.nic));
        }
    }
    if (!any)
        r.field(".a.0");
    if (r.fill <= 3)
        return FALSE;
    r.send(port_no, __LINE__);
    return r.fill > 8;
}

BOOL uip_deviceonlinecount_update(WORD port_no, int count, int nic) {
    uip_record r;
    r.part("<|Q");
    r.field(".k.%u", static_cast<unsigned>(count + 1));
    r.field(".l.%u", static_cast<unsigned>(nic));
    {
        std::lock_guard<std::mutex> hold(online_lock);
        memset(deviceonline_list_sorted_report, 0, sizeof deviceonline_list_sorted_report);
    }
    r.send(port_no, __LINE__);
    return TRUE;
}

BOOL uip_panel_override_update(WORD port_no, WORD mode, DWORD timeout, DWORD watchdog,
                               const char *message) {
    unsigned code = mode == 0 ? 32907 : mode == 1 ? 32906 : mode == 2 ? 35003 : 0;
    uip_record r;
    // The record stays within 64 bytes; a long message is cut there.
    r.field("<|F.a.%u", code);
    r.field(".g.%u", static_cast<unsigned>(static_cast<WORD>(timeout / 1000)));
    r.field(".i.%u", static_cast<unsigned>(static_cast<WORD>(watchdog / 1000)));
    if (message && message[0]) {
        int room = 64 - r.fill;
        if (room > 4) {
            r.part(".j.%.*s", room - 4, message);
            r.end_field();
        }
    }
    return r.send(port_no, __LINE__);
}

BOOL uip_panel_reset_update(WORD port_no, BOOL screen_capture, BOOL startup) {
    uip_record r;
    r.field("<|Y.a.%u", screen_capture ? 2u : startup ? 4u : 1u);
    return r.send(port_no, __LINE__);
}

BOOL uip_zeb_ps_update(WORD port_no) {
    uip_record r;
    r.field("<|A.a.%s", "\xFFPS1");
    r.field(".b.3");
    r.field(".c.%u", 4u);
    r.field(".d.ZEB Power Supply 1");
    r.field(".e.%s", "1");
    r.field(".f.%u", 1u);
    r.field(".g.0");
    r.field(".h.%u", 35u);
    r.field(".i.%s", zeb_ps_mfr_info[0]);
    r.field(".j.%s", zeb_ps_mfr_info[1]);
    r.field(".k.%s", zeb_ps_mfr_info[2]);
    return r.send(port_no, __LINE__);
}

BOOL uip_panel_remote_button_update(WORD port_no, WORD bits) {
    uip_record r;
    r.field("<|R.a.%u", static_cast<unsigned>(bits));
    r.field(".b.%u", 60u);
    r.send(port_no, __LINE__);
    return TRUE;
}

BOOL uip_zeb_mfr_update(WORD port_no, WORD rows) {
    if (rows == 0)
        return FALSE;
    uip_record r;
    r.part("<|X");
    int count = port_no == UIP_STD_PORT ? 4 : 3;
    uip_mfr_lock();
    for (int i = 0; i < count; i++) {
        if (!(rows & (1 << i)))
            continue;
        char *row = port_no == UIP_STD_PORT ? uip_mfr_info[i] : aco_mfr_info[i];
        r.field(".a.%u", static_cast<unsigned>(i + 1));
        r.field(".b.%s", row);
        memset(row, 0, UIP_MFR_ROW);
    }
    uip_mfr_unlock();
    return r.send(port_no, __LINE__);
}

BOOL uip_zeb_cpu_update(WORD port_no) {
    BOOL alarm[ZEB_CPU_READINGS];
    DWORD reading[ZEB_CPU_READINGS];
    const char *label[ZEB_CPU_READINGS];
    char info[64];
    get_cpu_info(alarm, reading, nullptr, label, zeb_cpu_reading_label, info, sizeof info);
    BOOL fc_error = FALSE;
    get_cpufc_info(FALSE, &fc_error);
    unsigned health = fc_error ? 0x10 : 0;
    for (int i = 0; i < ZEB_CPU_READINGS; i++)
        if (alarm[i])
            health |= 1u << i;
    uip_record r;
    r.field("<|A.a.%s", ZEBMB_DEVICE_NAME);
    r.field(".b.0");
    r.field(".c.%u", 4u);
    r.field(".d.ZEB Motherboard");
    r.field(".f.%u", 31u);
    r.field(".g.%u", health);
    r.field(".h.%u", 35u);
    for (int i = 0; i < ZEB_CPU_READINGS; i++) {
        r.part(".%c.%c\x07\x01 \x07", 'i' + i, alarm[i] ? UIP_SEG7_YELLOW : UIP_TEXT_RED);
        if (i < 2) {
            r.part("%3d", static_cast<int>(reading[i]) / 100);
            r.part(".%02u", static_cast<unsigned>(reading[i] % 100));
        } else {
            r.part("%5u", static_cast<unsigned>(reading[i]));
        }
        r.part("%c\x01 %s", alarm[i] ? UIP_TEXT_YELLOW : UIP_TEXT_WHITE, label[i]);
        r.end_field();
    }
    r.field(".m.%s", info);
    return r.send(port_no, __LINE__);
}

BOOL uip_version_request_update(WORD port_no) {
    uip_record r;
    r.field(">|Z.c.%u", 1u);
    return r.send(port_no, __LINE__);
}

void uip_watchdog_toggle() {
    uip_watchdog_disable = !uip_watchdog_disable;
    dbg_printf("\nUIP watchdog %s reset CPU", uip_watchdog_disable ? "will not" : "can");
    uip_set_watchdog_update(UIP_STD_PORT, uip_watchdog_disable ? 100000 : 0);
}
