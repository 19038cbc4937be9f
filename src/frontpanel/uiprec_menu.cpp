// The control panels' status menu: the unit, its motherboard, the serial and network devices,
// the device models and the control panels as a tree of items, and each item's text and state.
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/folders.h"
#include "core/version.h"
#include "exec/tick.h"
#include "frontpanel/uipmodels.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uippanels.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiprec.h"
#include "frontpanel/uipsensor.h"
#include "frontpanel/uiptask.h"
#include "net/changeover/xover.h"
#include "util/snprintf.h"

namespace {

const char *const qem_zeb_cpu_reading_label[8] = {
    "C SYSTEM", "F SYSTEM", "C CPU", "F CPU", "RPM FAN 1", nullptr, "RPM FAN 2", nullptr,
};

const char *shown_name(const char *name) {
    return strcmp(name, "WUKNET~") == 0 ? "WUK NET" : name;
}

// Appends one line to the text.
struct lines {
    char *text;
    int size;
    int used = 0;
    void add(const char *format, ...) ZEB_PRINTF(2, 3) {
        if (!text || used >= size - 1)
            return;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text + used, static_cast<size_t>(size - used), format, args);
        va_end(args);
        if (n > 0)
            used = std::min(used + n, size - 1);
    }
};

void size_text(char *out, size_t size, uint64_t bytes) {
    if (bytes > 0x40000000ull)
        MySnprintf(out, size, "%u.%03u GB", static_cast<unsigned>(bytes >> 30),
                   static_cast<unsigned>((bytes >> 20) & 0x3FF));
    else if (bytes > 0x100000)
        MySnprintf(out, size, "%u.%03u MB", static_cast<unsigned>(bytes >> 20),
                   static_cast<unsigned>((bytes >> 10) & 0x3FF));
    else if (bytes > 1024)
        MySnprintf(out, size, "%u.%03u KB", static_cast<unsigned>(bytes >> 10),
                   static_cast<unsigned>(bytes & 0x3FF));
    else
        MySnprintf(out, size, "%u (Bytes)", static_cast<unsigned>(bytes));
}

// The n-th control panel's status record (walk with threshold -1).
BOOL nth_panel(int n, BYTE *s) {
    int socket = -1;
    for (int i = 0; i <= n; i++) {
        socket = qem_next_device(socket, -1);
        if (socket < 0)
            return FALSE;
    }
    return qem_device_status(socket, s) == QEM_DEVICE_STATUS_SIZE;
}

} // namespace

void qem_uip_device_scan(void *node, const char *filter, QEM_UIP_ADD add) {
    uip_tables_guard hold;
    BOOL aco = xover_present();
    if (add(node, filter, "ZEB8800", SI_LOCAL, 0)) {
        add(node, nullptr, "Ident", SI_LOCAL_ID, 1);
        add(node, nullptr, "Firmware", SI_LOCAL_FIRMWARE, 1);
        add(node, nullptr, "Run Time", SI_LOCAL_UPTIME, 1);
        if (aco)
            add(node, nullptr, "ACO", SI_LOCAL_ACO, 1);
        add(node, nullptr, "Panel", SI_LOCAL_PANEL, 1);
        add(node, nullptr, "Memory", SI_LOCAL_MEMORY, 1);
        add(node, nullptr, "Product", SI_LOCAL_PRODUCT, 1);
        add(node, nullptr, "CPU", SI_LOCAL_CPU, 1);
        add(node, nullptr, "Temp", SI_LOCAL_CPU_TEMP, 2);
        add(node, nullptr, "Fan", SI_LOCAL_CPU_FAN, 2);
        add(node, nullptr, "Fan Ctrl", SI_LOCAL_CPU_FANCTRL, 2);
    } else {
        add(node, filter, "ID", SI_LOCAL_ID, 0);
        add(node, filter, "Firmware", SI_LOCAL_FIRMWARE, 0);
        add(node, filter, "Run Time", SI_LOCAL_UPTIME, 0);
        if (aco)
            add(node, filter, "ACO", SI_LOCAL_ACO, 0);
        add(node, filter, "Panel", SI_LOCAL_PANEL, 0);
        add(node, filter, "Memory", SI_LOCAL_MEMORY, 0);
        add(node, filter, "Product", SI_LOCAL_PRODUCT, 0);
        add(node, filter, "Temp", SI_LOCAL_CPU_TEMP, 0);
        add(node, filter, "Fan", SI_LOCAL_CPU_FAN, 0);
        add(node, filter, "Fan Ctrl", SI_LOCAL_CPU_FANCTRL, 0);
    }
    auto serial_named = [](int i) {
        const auto &c = uip_comport_ctrl[i];
        return !c.info.tcr && uip_named(c.status.name);
    };
    BOOL folder = FALSE, added = FALSE;
    for (int i = 0; i < UIP_COMPORTS; i++) {
        if (!serial_named(i))
            continue;
        if (!folder) {
            folder = TRUE;
            added = add(node, filter, "COMS", SI_COM, 0) != 0;
        }
        if (added)
            add(node, nullptr, uip_comport_ctrl[i].status.name, SI_COM + 1 + i, 1);
    }
    folder = added = FALSE;
    for (int i = 0; i < uip_ipport_put; i++) {
        if (!uip_named(uip_ipport_ctrl[i].status.name))
            continue;
        if (!folder) {
            folder = TRUE;
            added = add(node, filter, "NETWORK", SI_NET, 0) != 0;
        }
        if (added)
            add(node, nullptr, shown_name(uip_ipport_ctrl[i].status.name), SI_NET + 1 + i, 1);
    }
    // Model folders, serial entries then IP entries.
    for (int ip = 0; ip < 2; ip++) {
        BOOL done[UIP_MODEL_ROWS] = {};
        int count = ip ? uip_ipport_put : UIP_COMPORTS;
        for (int round = 0; round < 100; round++) {
            int model = -1;
            for (int i = 0; i < count && model < 0; i++) {
                const char *name =
                    ip ? uip_ipport_ctrl[i].status.name : uip_comport_ctrl[i].status.name;
                WORD m = ip ? uip_ipport_ctrl[i].status.model : uip_comport_ctrl[i].status.model;
                if ((ip ? uip_named(name) : serial_named(i)) && uip_model_description(m) &&
                    !done[m])
                    model = m;
            }
            if (model < 0)
                break;
            done[model] = TRUE;
            char folder_name[128];
            str2upper(folder_name, sizeof folder_name,
                      uip_model_description(static_cast<WORD>(model)));
            BOOL first = TRUE, in = FALSE;
            for (int i = 0; i < count; i++) {
                const char *name =
                    ip ? uip_ipport_ctrl[i].status.name : uip_comport_ctrl[i].status.name;
                WORD m = ip ? uip_ipport_ctrl[i].status.model : uip_comport_ctrl[i].status.model;
                if (!(ip ? uip_named(name) : serial_named(i)) || m != model)
                    continue;
                if (first) {
                    first = FALSE;
                    in = add(node, filter, folder_name, SI_MODEL + model, 0) != 0;
                }
                if (in)
                    add(node, nullptr, ip ? shown_name(name) : name, (ip ? SI_NET : SI_COM) + 1 + i,
                        1);
            }
        }
    }
    if (add(node, filter, "QEM", SI_QEM, 0))
        for (int n = 1; n <= 50; n++)
            add(node, nullptr, "", SI_QEM + n, 1);
    for (int i = 0; i < UIP_COMPORTS; i++)
        if (serial_named(i))
            add(node, filter, uip_comport_ctrl[i].status.name, SI_COM + 1 + i, 0);
    for (int i = 0; i < uip_ipport_put; i++)
        if (uip_named(uip_ipport_ctrl[i].status.name))
            add(node, filter, shown_name(uip_ipport_ctrl[i].status.name), SI_NET + 1 + i, 0);
}

int qem_uip_device_detail(int item, int *status, char *text, int size) {
    if (text && size > 0)
        text[0] = 0;
    lines out{text, size};
    if (!status) {
        if (item <= SI_QEM || item > SI_QEM + 50)
            return 0;
        BYTE s[QEM_DEVICE_STATUS_SIZE];
        if (!nth_panel(item - SI_QEM - 1, s))
            return 0;
        if (!text)
            return 1;
        out.add("QEM #%u", static_cast<unsigned>(item - SI_QEM));
        return out.used;
    }
    *status = SS_NONE;
    auto result = [&]() { return text ? out.used : 1; };
    switch (item) {
    case SI_LOCAL_ID: {
        DWORD a = comtcpip_local_network_info_read(0, NETINFO_IPADDRESS);
        out.add("SERIAL #%u\n", static_cast<unsigned>(pswd_get_serial_no()));
        out.add("ID #%u\n", my_interface_no + 1u);
        out.add("%u.%u.%u.%u\n", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        return result();
    }
    case SI_LOCAL_FIRMWARE:
        out.add("%s\n", ZEB_2200_version);
        out.add("%s\n", ZEB_2200_compile_date);
        out.add("%s\n", ZEB_2200_compile_time);
        return result();
    case SI_LOCAL_UPTIME: {
        uint64_t tick = 0;
        read_timer_long_tick(&tick);
        unsigned seconds = static_cast<unsigned>(tick / 1000);
        out.add("%u\n", seconds);
        out.add("%u+%02u:%02u:%02u\n", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
                seconds % 60);
        return result();
    }
    case SI_LOCAL_ACO:
        if (!xover_present())
            return 0;
        out.add("ZEB %c %s\n", xover_local_B() ? 'B' : 'A',
                xover_local_active(0) ? "READY" : "STANDBY");
        *status = get_comm_status(UIP_ACO_PORT) ? SS_OK : SS_FAULT;
        return result();
    case SI_LOCAL_PANEL:
        if (is_grace_period(UIP_STD_PORT)) {
            out.add("WAITING...\n");
        } else if (get_comm_status(UIP_STD_PORT)) {
            out.add("V%s\n", get_firmware_version_text(UIP_STD_PORT));
            *status = SS_OK;
        } else {
            out.add("ERROR\n");
            *status = SS_FAULT;
        }
        return result();
    case SI_LOCAL_MEMORY: {
        char size_buffer[32];
        struct sysinfo si;
        if (sysinfo(&si) == 0 && si.totalram != 0 && si.totalram >= si.freeram) {
            uint64_t total = static_cast<uint64_t>(si.totalram) * si.mem_unit;
            uint64_t free = static_cast<uint64_t>(si.freeram) * si.mem_unit;
            size_text(size_buffer, sizeof size_buffer, total);
            out.add("RAM %u%%/%s\n", static_cast<unsigned>((total - free) * 100 / total),
                    size_buffer);
        }
        struct statvfs fs;
        if (statvfs(fileuser_system_path[0] ? fileuser_system_path : "/", &fs) == 0 &&
            fs.f_blocks != 0 && fs.f_blocks >= fs.f_bfree) {
            size_text(size_buffer, sizeof size_buffer,
                      static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize);
            out.add("FLASH %u%%/%s\n",
                    static_cast<unsigned>((fs.f_blocks - fs.f_bfree) * 100 / fs.f_blocks),
                    size_buffer);
        }
        return result();
    }
    case SI_LOCAL_PRODUCT: {
        char rows[4][UIP_MFR_ROW];
        uip_mfr_lock();
        memcpy(rows, uip_mfr_info, sizeof rows);
        uip_mfr_unlock();
        static const char *const month_name[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        BOOL assembly = strncmp(rows[1], "8KPN", 4) == 0;
        if (assembly)
            out.add("%s %s\n", "ASSEMBLY", rows[1] + 4);
        else
            out.add("%s %s\n", "INFO1", rows[1]);
        int year, month, day;
        BOOL date = uip_row_date(rows[2], &year, &month, &day);
        if (date)
            out.add("%s %s %u %u\n", "DATE", month_name[month - 1], static_cast<unsigned>(day),
                    static_cast<unsigned>(year));
        else
            out.add("%s %s\n", "INFO2", rows[2]);
        out.add("%s %s\n", "SERIAL", rows[3]);
        *status = assembly && date ? SS_NONE : SS_FAULT;
        return result();
    }
    case SI_LOCAL_CPU_TEMP:
    case SI_LOCAL_CPU_FAN: {
        BOOL alarm[ZEB_CPU_READINGS];
        DWORD reading[ZEB_CPU_READINGS], limit[ZEB_CPU_READINGS];
        const char *label[ZEB_CPU_READINGS];
        get_cpu_info(alarm, reading, limit, label, qem_zeb_cpu_reading_label, nullptr, 0);
        if (item == SI_LOCAL_CPU_TEMP) {
            for (int i = 0; i < 2; i++)
                out.add("%d.%02u %s\n", static_cast<int>(reading[i]) / 100,
                        static_cast<unsigned>(reading[i] % 100), label[i]);
            out.add("LIMIT < %u C\n", static_cast<unsigned>(limit[0] / 100));
            *status = alarm[0] || alarm[1] ? SS_FAULT : SS_OK;
        } else {
            for (int i = 2; i < 4; i++)
                out.add("%u %s\n", static_cast<unsigned>(reading[i]), label[i]);
            out.add("LIMIT > %u RPM\n", static_cast<unsigned>(limit[2]));
            *status = alarm[2] || alarm[3] ? SS_FAULT : SS_OK;
        }
        return result();
    }
    case SI_LOCAL_CPU_FANCTRL: {
        BOOL error = FALSE;
        get_cpufc_info(FALSE, &error);
        out.add(error ? "ERROR\n" : "OK\n");
        *status = error ? SS_FAULT : SS_OK;
        return result();
    }
    default:
        break;
    }
    uip_tables_guard hold;
    if (item > SI_COM && item <= SI_COM + UIP_COMPORTS) {
        int lport = item - SI_COM - 1;
        const auto &c = uip_comport_ctrl[lport];
        if (c.info.tcr || !uip_named(c.status.name))
            return 0;
        int cls = uip_device_class(c.status.model, FALSE);
        char upper[128];
        if (cls >= 0 && cls <= 3 && uip_model_description(c.status.model)) {
            str2upper(upper, sizeof upper, uip_model_description(c.status.model));
            out.add("MODEL %s\n", upper);
        }
        out.add("PORT %s\n", get_comm_port_name(static_cast<LPORT>(lport)));
        out.add("FORMAT %s\n", lport < COMM_ASYNC_FORMAT_SLOTS ? comm_async_format[lport] : "");
        *status = c.status.status == 2 ? SS_FAULT : SS_OK;
        if (c.status.model == 32)
            for (int port = 0; port < 8 && uip_rpp_device; port++)
                for (int slot = 0; slot < 64; slot++) {
                    UIP_RPP_DEVICE d;
                    if (!uip_rpp_device(port, slot, &d) || d.lport != lport)
                        continue;
                    out.add("%u (%u)\n", static_cast<unsigned>(d.serial),
                            static_cast<unsigned>(d.base));
                    *status = d.active ? SS_OK : SS_FAULT;
                }
        return result();
    }
    if (item > SI_NET && item <= SI_NET + MAX_IPPORT) {
        int index = item - SI_NET - 1;
        if (index >= uip_ipport_put || !uip_named(uip_ipport_ctrl[index].status.name))
            return 0;
        const auto &e = uip_ipport_ctrl[index];
        WORD model = e.status.model;
        int cls = uip_device_class(model, TRUE);
        char upper[128];
        if (cls >= 0 && cls <= 3 && uip_model_description(model)) {
            str2upper(upper, sizeof upper, uip_model_description(model));
            out.add("MODEL %s\n", upper);
        }
        out.add("PORT %u\n", static_cast<unsigned>(e.status.tcpip_port));
        if (e.status.srvflag)
            out.add(" SERVER\n");
        else if (model < UIP_MODEL_ROWS && comm_device_type_udp(model))
            out.add(" UDP\n");
        else
            out.add(" CLIENT\n");
        for (int i = 0; i < e.status.socket_list_length; i++) {
            const auto &slot = e.status.socket[i];
            if (slot.ipaddress == UIP_NO_IPADDRESS)
                continue;
            DWORD a = slot.ipaddress;
            out.add("%u.%u.%u.%u\n", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
            *status = uip_slot_fault(e, slot) ? SS_FAULT : SS_OK;
        }
        return result();
    }
    if (item > SI_QEM && item <= SI_QEM + 50) {
        BYTE s[QEM_DEVICE_STATUS_SIZE];
        if (!nth_panel(item - SI_QEM - 1, s))
            return 0;
        char name[32] = "";
        qem_get_name(name, sizeof name, s[7]);
        if (s[9] >= 2)
            out.add("%s.%d\n", name, s[8] + 1);
        else
            out.add("%s\n", name);
        out.add("%u.%u.%u.%u\n", s[4], s[3], s[2], s[1]);
        out.add("PORT %u\n", static_cast<unsigned>(s[5] | s[6] << 8));
        *status = s[0] ? SS_OK : SS_FAULT;
        return result();
    }
    return 0;
}
