// Device detail records: the paged items of the entry the panel opened (the unit, its
// motherboard, the unit network's nodes, a serial device, an IP device, group or area, the
// control panels), one item record per call, with the page strip of long lists.
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/folders.h"
#include "core/version.h"
#include "frontpanel/uipmodels.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uippanels.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiprec.h"
#include "frontpanel/uipsensor.h"
#include "frontpanel/uiptask.h"
#include "util/snprintf.h"

namespace {

constexpr WORD ITEM_DONE = 0xFFFF;
constexpr int HEIGHT = 31, HEIGHT_SMALL = 17, PAGE_END = 207;

struct item {
    std::string text;
    int height;
};

// One page of an entry: its items, the number of pages, and page flags to clear.
struct page {
    std::vector<item> items;
    int count = 1;
    unsigned clear_flags = 0;
};

std::string format(const char *f, ...) ZEB_PRINTF(1, 2);
std::string format(const char *f, ...) {
    char buffer[256];
    va_list args;
    va_start(args, f);
    vsnprintf(buffer, sizeof buffer, f, args);
    va_end(args);
    return buffer;
}

void add(page &pg, std::string text, int height = HEIGHT) {
    pg.items.push_back({std::move(text), height});
}

std::string ip_text(DWORD a) {
    return format("%03u.%03u.%03u.%03u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                  a & 0xFF);
}

std::string size_text(uint64_t bytes) {
    if (bytes > 0x40000000ull)
        return format("%u.%03u GB", static_cast<unsigned>(bytes >> 30),
                      static_cast<unsigned>((bytes >> 20) & 0x3FF));
    if (bytes > 0x100000)
        return format("%u.%03u MB", static_cast<unsigned>(bytes >> 20),
                      static_cast<unsigned>((bytes >> 10) & 0x3FF));
    if (bytes > 1024)
        return format("%u.%03u KB", static_cast<unsigned>(bytes >> 10),
                      static_cast<unsigned>(bytes & 0x3FF));
    return format("%u (Bytes)", static_cast<unsigned>(bytes));
}

// The page strip of list page P (1 first) among N list pages with their faults.
std::string page_strip(int P, int N, const std::vector<BOOL> &fault) {
    auto colour = [&](int n) -> char {
        return n >= 1 && n <= static_cast<int>(fault.size()) && fault[n - 1] ? 11 : 10;
    };
    std::string s = "\x04\x1A";
    int first = (P - 1) / 10 * 10 + 1;
    if (P > 10) {
        BOOL any = FALSE;
        for (int n = 1; n < first; n++)
            any |= colour(n) == 11;
        s += any ? '\x0B' : '\x0A';
        s += '\xAB';
    }
    char pending = ' ';
    int last = std::min(std::min(first + 9, N), 100);
    for (int n = first; n <= last; n++) {
        if (pending == ' ') {
            s += colour(n);
            s += n == P ? '\x96' : ' ';
        } else if (pending == '\x96') {
            s += colour(n);
        }
        s += std::to_string(n);
        pending = n == P ? '\x96' : ' ';
    }
    s += pending;
    if (last < N && last < 100) {
        BOOL any = FALSE;
        for (int n = last + 1; n <= std::min(N, 100); n++)
            any |= colour(n) == 11;
        s += any ? '\x0B' : '\x0A';
        s += '\xBB';
    }
    return s;
}

void unit_page(WORD port_no, int n, page &pg) {
    pg.count = 4;
    if (n == 0) {
        add(pg, format("%cModel %s", 5, "ZEB8800"));
        add(pg, format("%cSerial #%c%u", 5, 10, static_cast<unsigned>(pswd_get_serial_no())));
        add(pg, format("%cFirmware %c%s", 5, 10, ZEB_2200_version));
        add(pg, format("%c%s %s", 5, ZEB_2200_compile_date, ZEB_2200_compile_time));
        DWORD a = comtcpip_local_network_info_read(0, NETINFO_IPADDRESS);
        add(pg, format("%cID %u - %u.%u.%u.%u", 5, my_interface_no + 1u, (a >> 24) & 0xFF,
                       (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF));
        if (get_comm_status(port_no))
            add(pg, format("%c%cPanel Firmware V%s", 5, 10, get_firmware_version_text(port_no)));
        else
            add(pg, format("%c%cPanel not detected", 5, 11));
        add(pg, "Memory/OS next . . .", HEIGHT_SMALL);
    } else if (n == 1) {
        add(pg, format("%cTotal Memory (Used)", 5));
        struct sysinfo si;
        if (sysinfo(&si) == 0 && si.totalram != 0 && si.totalram >= si.freeram) {
            uint64_t total = static_cast<uint64_t>(si.totalram) * si.mem_unit;
            uint64_t free = static_cast<uint64_t>(si.freeram) * si.mem_unit;
            add(pg, format("%c%s (%u%%)", 5, size_text(total).c_str(),
                           static_cast<unsigned>((total - free) * 100 / total)));
        } else {
            add(pg, "");
        }
        add(pg, format("%cTotal Flash (Used)", 5));
        struct statvfs fs;
        if (statvfs(fileuser_system_path[0] ? fileuser_system_path : "/", &fs) == 0 &&
            fs.f_blocks != 0 && fs.f_blocks >= fs.f_bfree) {
            uint64_t total = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
            add(pg, format("%c%s (%u%%)", 5, size_text(total).c_str(),
                           static_cast<unsigned>((fs.f_blocks - fs.f_bfree) * 100 / fs.f_blocks)));
        } else {
            add(pg, format("%c%cNot available", 5, 11));
        }
        add(pg, format("%c%s", 5, zeb8800_operating_system));
        add(pg, "Product next . . .", HEIGHT_SMALL);
    } else if (n == 2) {
        char rows[4][UIP_MFR_ROW];
        uip_mfr_lock();
        memcpy(rows, uip_mfr_info, sizeof rows);
        uip_mfr_unlock();
        add(pg, format("%cProduct Info", 5));
        if (!rows[1][0])
            add(pg, format("%c%cNo Info", 5, 10));
        else if (strncmp(rows[1], "8KPN", 4) == 0)
            add(pg, format("%c%s - %s", 5, "Assembly", rows[1] + 4));
        else
            add(pg, format("%c%c%s - %s", 5, 11, "Info", rows[1]));
        static const char *const month_name[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        int year, month, day;
        if (!rows[2][0])
            add(pg, format("%c%cNo Info", 5, 10));
        else if (uip_row_date(rows[2], &year, &month, &day))
            add(pg, format("%c%s - %s. %u, %u", 5, "Date", month_name[month - 1],
                           static_cast<unsigned>(day), static_cast<unsigned>(year)));
        else
            add(pg, format("%c%c%s - %s", 5, 11, "Date", rows[2]));
        if (rows[3][0])
            add(pg, format("%c%s - %c%s", 5, "Serial", 10, rows[3]));
        else
            add(pg, format("%c%cNo Info", 5, 10));
        add(pg, "Boot loader next . . .", HEIGHT_SMALL);
    } else if (n == 3) {
        add(pg, format("%cBoot Loader", 5));
        const char *bl = get_bl_firmware_version_text(port_no);
        if (bl[0])
            add(pg, format("%c%cFirmware V%s", 5, 10, bl));
        else
            add(pg, format("%c%cNot detected", 5, 11));
    }
}

void motherboard_page(page &pg) {
    pg.count = 1;
    pg.clear_flags = 4;
    DWORD limit[ZEB_CPU_READINGS] = {};
    get_cpu_info(nullptr, nullptr, limit, nullptr, nullptr, nullptr, 0);
    BOOL fc_error = FALSE;
    get_cpufc_info(FALSE, &fc_error);
    add(pg, format("%cOperating Limits", 5));
    add(pg, format("%cFan > %u RPM", 5, static_cast<unsigned>(limit[2])));
    add(pg, format("%cTemperature < %u \xB0"
                   "C",
                   5, static_cast<unsigned>(limit[0] / 100)));
    add(pg, fc_error ? format("%c%cFan control version error", 5, 11) : std::string(" "));
    add(pg, format("%cUnits \xB0%s", 5,
                   cpureading_mode == 0   ? "C/F"
                   : cpureading_mode == 1 ? "C"
                                          : "F"));
    add(pg, "NEXT to change units . . .", HEIGHT_SMALL);
}

void nodes_page(int n, page &pg) {
    struct node {
        DWORD ip;
        WORD flags, count;
    };
    std::vector<node> nodes;
    for (int kind = 0; kind < 2; kind++) {
        WORD index = 0xFFFF;
        for (int guard = 0; guard < 4096; guard++) {
            node d{};
            WORD next = uip_gblnet_node(kind == 0, index, &d.ip, &d.flags, &d.count);
            if (!(d.flags & 1))
                break;
            nodes.push_back(d);
            if (next == 0xFFFF)
                break;
            index = next;
        }
    }
    unsigned total = static_cast<unsigned>(nodes.size()), down = 0, empty = 0, items = 0;
    std::vector<BOOL> page_fault((nodes.size() + 5) / 6, FALSE);
    for (size_t i = 0; i < nodes.size(); i++) {
        if (!(nodes[i].flags & 2)) {
            down++;
            if (i / 6 < 100)
                page_fault[i / 6] = TRUE;
        } else if (nodes[i].count == 0) {
            empty++;
        } else {
            items += nodes[i].count;
        }
    }
    int list_pages = static_cast<int>(page_fault.size());
    pg.count = 1 + list_pages;
    if (n == 0) {
        if (down)
            add(pg, total == 1
                        ? format("%c%cNode not connected", 4, 11)
                        : format("%c%c%u node%s not connected", 4, 11, down, down == 1 ? "" : "s"));
        if (down)
            add(pg, format("%c%u node%s expected", 4, total, total == 1 ? "" : "s"));
        else if (total == 1)
            add(pg, format("%c%cNode connected", 4, 14));
        else
            add(pg, format("%c%c\x1A%u\x10 nodes connected", 4, 14, total));
        add(pg, format("%c%s", 5, "ZEB-8800 Nodes"));
        add(pg, format("%cPort - %u", 5, 10004u));
        if (empty)
            add(pg, format("%c%u node%s with no items", 4, empty, empty == 1 ? "" : "s"));
        else
            add(pg, format("%c%u data item%s total", 4, items, items == 1 ? "" : "s"));
        add(pg, "Connections next . . .", HEIGHT_SMALL);
        return;
    }
    for (size_t i = static_cast<size_t>(n - 1) * 6;
         i < nodes.size() && i < static_cast<size_t>(n) * 6; i++) {
        const node &d = nodes[i];
        std::string t = format("%c%c", 5, (d.flags & 2) ? 10 : 11) + ip_text(d.ip) +
                        format("%c %s", 2, (d.flags & 4) ? "SERVER" : "CLIENT");
        if (d.flags & 8)
            t += format(" %u", static_cast<unsigned>(d.count));
        add(pg, t);
    }
    if (nodes.size() > 6)
        add(pg, page_strip(n, list_pages, page_fault), HEIGHT_SMALL);
}

std::string model_line(WORD model, BOOL ip) {
    int cls = uip_device_class(model, ip);
    const char *d = uip_model_description(model);
    if (cls >= 0 && cls <= 3 && d)
        return format("%cModel - %s", 5, d);
    return format("%cModel not specified", 5);
}

BOOL serial_page(const char *name, int n, page &pg) {
    for (int lport = 0; lport < UIP_COMPORTS; lport++) {
        const auto &c = uip_comport_ctrl[lport];
        if (c.info.tcr || !c.status.name[0])
            continue;
        const char *port_text = get_comm_port_name(static_cast<LPORT>(lport));
        if (format("%s_%s", c.status.name, port_text) != name)
            continue;
        pg.count = 2;
        BOOL down = c.status.status == 2;
        if (n == 0) {
            if (down)
                add(pg, format("%c%cDevice not connected", 4, 11));
            add(pg, format("%cName - %s", 5, c.status.name));
            add(pg, model_line(c.status.model, FALSE));
            add(pg, format("%cPort - %s", 5, port_text));
            add(pg, format("%cFormat - %s", 5,
                           lport < COMM_ASYNC_FORMAT_SLOTS ? comm_async_format[lport] : ""));
            add(pg, "Connections next . . .", HEIGHT_SMALL);
            return TRUE;
        }
        std::vector<std::string> lines;
        unsigned count = 0, faults = 0;
        if (c.status.model == 32) {
            for (int port = 0; port < 8 && uip_rpp_device; port++)
                for (int slot = 0; slot < 64; slot++) {
                    UIP_RPP_DEVICE d;
                    if (!uip_rpp_device(port, slot, &d) || d.lport != lport)
                        continue;
                    count++;
                    if (!d.active)
                        faults++;
                    if (lines.size() < 5)
                        lines.push_back(format("%c%c%u (%u)", 5, d.active ? 10 : 11,
                                               static_cast<unsigned>(d.serial),
                                               static_cast<unsigned>(d.base)));
                }
        } else {
            count = 1;
            faults = down ? 1 : 0;
            WORD m = c.status.model;
            const char *d = m < UIP_MODEL_ROWS ? plain_model_descriptions[m] : nullptr;
            lines.push_back(d ? format("%c%c%s", 5, down ? 11 : 10, d)
                              : format("%c%cModel not specified", 5, down ? 11 : 10));
        }
        if (count == 0)
            add(pg, format("%cNo Connections", 5));
        else if (faults == 0)
            add(pg, format("%c%u Connection%s", 5, count, count == 1 ? "" : "s"));
        else if (count == 1)
            add(pg, format("%cNot Connected", 5));
        else
            add(pg, format("%c%c%u %cof %u Not Connected", 5, 11, faults, 10, count));
        for (auto &l : lines)
            add(pg, l);
        return TRUE;
    }
    return FALSE;
}

std::string area_of(const char *name) {
    size_t n = 0;
    while (name[n] &&
           (isalnum(static_cast<unsigned char>(name[n])) || name[n] == ' ' || name[n] == '_'))
        n++;
    return name[n] ? std::string(name, n) : std::string();
}

BOOL ip_page(const char *name, int n, page &pg) {
    enum { SINGLE, GROUP, AREA } kind = SINGLE;
    int found = -1;
    std::string area;
    for (WORD i = 0; i < uip_ipport_put && found < 0; i++) {
        const auto &s = uip_ipport_ctrl[i].status;
        const char *d = s.model < UIP_MODEL_ROWS ? plain_model_descriptions[s.model] : nullptr;
        if (s.model < UIP_MODEL_ROWS && comm_device_type_statdev(s.model) && d &&
            strcmp(d, name) == 0) {
            kind = GROUP;
            found = i;
        } else if (s.model == 34 && !area_of(s.name).empty() && area_of(s.name) == name) {
            kind = AREA;
            area = area_of(s.name);
            found = i;
        } else if (strcmp(s.name, name) == 0) {
            kind = SINGLE;
            found = i;
        }
    }
    if (found < 0)
        return FALSE;
    const auto &first = uip_ipport_ctrl[found];
    WORD model = first.status.model;
    struct listed {
        std::string text;
        BOOL fault;
    };
    std::vector<listed> list;
    unsigned count = 0, faults = 0;
    int cls = uip_device_class(model, TRUE);
    if (kind == GROUP) {
        for (WORD i = 0; i < uip_ipport_put; i++) {
            const auto &e = uip_ipport_ctrl[i];
            if (e.status.model != model)
                continue;
            for (int k = 0; k < e.status.socket_list_length; k++) {
                const auto &slot = e.status.socket[k];
                if (slot.ipaddress == UIP_NO_IPADDRESS)
                    continue;
                BOOL f = uip_slot_fault(e, slot) != 0;
                count++;
                faults += f;
                std::string t = format("%c%c", 5, f ? 11 : 10) + ip_text(slot.ipaddress);
                if (cls == DEVCLS_UMD)
                    t += format(" %s", e.status.name);
                list.push_back({t, f});
            }
        }
    } else if (kind == AREA) {
        for (WORD i = 0; i < uip_ipport_put; i++) {
            const auto &e = uip_ipport_ctrl[i];
            if (e.status.model != 34 || strncmp(e.status.name, area.c_str(), area.size()) != 0)
                continue;
            count++;
            BOOL up = FALSE;
            for (int k = 0; k < e.status.socket_list_length; k++)
                if (e.status.socket[k].socket < UIP_NO_SOCKET &&
                    uip_slot_fault(e, e.status.socket[k]) == 0)
                    up = TRUE;
            const char *rest = e.status.name + area.size();
            list.push_back({format("%c%s", 5, *rest ? rest + 1 : rest), !up});
            if (up)
                faults = faults; // the area is up when any member is
        }
        BOOL any_up = FALSE;
        for (auto &l : list)
            any_up |= !l.fault;
        faults = any_up ? 0 : 1;
    } else {
        count = 1;
        faults = first.status.status == 2 ? 1 : 0;
    }
    int list_pages = kind == SINGLE ? (count ? 1 : 0) : static_cast<int>((count + 5) / 6);
    pg.count = 1 + list_pages;
    if (n == 0) {
        if (faults) {
            if (kind != GROUP || (count == 1 && faults == 1))
                add(pg, format("%c%cDevice not connected", 4, 11));
            else
                add(pg,
                    format("%c%c%u device%s not connected", 4, 11, faults, faults == 1 ? "" : "s"));
        }
        if (kind != GROUP)
            add(pg, format("%cName - %s", 5, kind == AREA ? area.c_str() : first.status.name));
        else if (faults)
            add(pg, format("%c%u device%s expected", 4, count, count == 1 ? "" : "s"));
        else if (count == 1)
            add(pg, format("%c%cDevice connected", 4, 14));
        else
            add(pg, format("%c%c\x1A%u\x10 devices connected", 4, 14, count));
        add(pg, model_line(model, TRUE));
        std::string port = format("%cPort - %u", 5, static_cast<unsigned>(first.status.tcpip_port));
        WORD iptype = model < UIP_MODEL_ROWS ? comm_device_iptype(model) : 0;
        if (first.status.srvflag)
            port += " (server)";
        else if (iptype >= 1 && iptype <= 4)
            port += " (UDP)";
        add(pg, port);
        if (kind == AREA) {
            add(pg, format("%c\x1A%u\x10 area%s", 4, count, count == 1 ? "" : "s"));
            add(pg, "Areas next . . .", HEIGHT_SMALL);
        } else {
            add(pg, "Connections next . . .", HEIGHT_SMALL);
        }
        return TRUE;
    }
    if (kind == SINGLE) {
        add(pg, faults ? format("%cNot Connected", 5) : format("%c1 Connection", 5));
        const auto &slot = first.status.socket[0];
        add(pg, format("%c%c", 5, uip_slot_fault(first, slot) ? 11 : 10) + ip_text(slot.ipaddress));
        return TRUE;
    }
    std::vector<BOOL> page_fault(static_cast<size_t>(list_pages), FALSE);
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].fault && i / 6 < page_fault.size())
            page_fault[i / 6] = TRUE;
    for (size_t i = static_cast<size_t>(n - 1) * 6;
         i < list.size() && i < static_cast<size_t>(n) * 6; i++)
        add(pg, list[i].text);
    if (list.size() > 6)
        add(pg, page_strip(n, list_pages, page_fault), HEIGHT_SMALL);
    return TRUE;
}

void panels_page(int n, page &pg) {
    struct panel {
        BYTE s[QEM_DEVICE_STATUS_SIZE];
    };
    std::vector<std::vector<panel>> ports;
    int last_port = -1;
    int socket = -1;
    for (int guard = 0; guard < 1024; guard++) {
        socket = qem_next_device(socket, -1);
        if (socket < 0)
            break;
        panel d;
        if (qem_device_status(socket, d.s) != QEM_DEVICE_STATUS_SIZE)
            continue;
        if (d.s[7] != last_port) {
            last_port = d.s[7];
            ports.emplace_back();
        }
        ports.back().push_back(d);
    }
    pg.count = static_cast<int>(ports.size());
    if (n >= static_cast<int>(ports.size()))
        return;
    const auto &list = ports[static_cast<size_t>(n)];
    unsigned offline = 0, total = static_cast<unsigned>(list.size());
    for (const auto &d : list)
        offline += d.s[0] == 0;
    if (offline)
        add(pg,
            total == 1
                ? format("%c%cDevice not connected", 4, 11)
                : format("%c%c%u device%s not connected", 4, 11, offline, offline == 1 ? "" : "s"),
            HEIGHT_SMALL);
    if (offline)
        add(pg, format("%c%u device%s expected", 4, total, total == 1 ? "" : "s"), HEIGHT_SMALL);
    else if (total == 1)
        add(pg, format("%c%cDevice connected", 4, 14), HEIGHT_SMALL);
    else
        add(pg, format("%c%c\x1A%u\x10 devices connected", 4, 14, total), HEIGHT_SMALL);
    const BYTE *s = list[0].s;
    add(pg, format("%cModel - %s-%d", 5, "QEM", s[10]));
    add(pg, format("%cPort - %u", 5, static_cast<unsigned>(s[5] | s[6] << 8)));
    char name[32] = "";
    qem_get_name(name, sizeof name, s[7]);
    add(pg, format("%cName - %s", 5, name));
    for (size_t m = 0; m < list.size(); m++) {
        const BYTE *d = list[m].s;
        std::string t =
            format("%c%c%03u.%03u.%03u.%03u", 5, d[0] ? 10 : 11, d[4], d[3], d[2], d[1]);
        if (list.size() > 1)
            t += format(".%d", static_cast<int>(m + 1));
        add(pg, t);
    }
}

} // namespace

BOOL uip_device_detail_update(WORD port_no, const char *name, WORD *page_no, WORD *item_no,
                              WORD *location, WORD request) {
    if (*item_no == ITEM_DONE)
        return FALSE;
    enum { UNIT, MB, GN, OTHER } kind = OTHER;
    if (strcmp(name, ZEB_DEVICE_NAME) == 0)
        kind = UNIT;
    else if (strcmp(name, ZEBMB_DEVICE_NAME) == 0)
        kind = MB;
    else if (strcmp(name, ZEBGN_DEVICE_NAME) == 0)
        kind = GN;
    if (kind == MB && request == 2)
        cpureading_mode = cpureading_mode == 0 ? 1 : cpureading_mode == 1 ? 2 : 0;
    // Builds the page (first with the page as it stands, to learn the page count).
    auto build = [&](int n, page &pg) -> BOOL {
        uip_tables_lock();
        BOOL found = TRUE;
        switch (kind) {
        case UNIT:
            unit_page(port_no, n, pg);
            break;
        case MB:
            motherboard_page(pg);
            break;
        case GN:
            nodes_page(n, pg);
            break;
        default:
            if (!serial_page(name, n, pg) && !ip_page(name, n, pg)) {
                if (strcmp(name, "QEM") == 0)
                    panels_page(n, pg);
                else
                    found = FALSE;
            }
        }
        uip_tables_unlock();
        return found;
    };
    page pg;
    if (request == 1)
        *page_no = 0;
    else if (request == 3 && *page_no > 0)
        (*page_no)--;
    if (!build(*page_no, pg))
        return FALSE;
    if (request == 2 && kind != MB && *page_no + 1 < pg.count) {
        (*page_no)++;
        pg = page{};
        build(*page_no, pg);
    }
    uip_record r;
    r.field("<|C.a.%s", name);
    int height;
    if (*item_no < pg.items.size()) {
        const item &it = pg.items[*item_no];
        r.part(".e.%s", it.text.c_str());
        r.end_field();
        height = it.height;
        r.field(".d.%u", static_cast<unsigned>(*location + height));
        (*item_no)++;
    } else {
        r.part(".e. ");
        r.end_field();
        height = 0;
        r.field(".d.%u", static_cast<unsigned>(PAGE_END));
        *item_no = ITEM_DONE;
    }
    r.field(".c.%u", static_cast<unsigned>(*location));
    unsigned flags = (*page_no == 0 ? 2u : 0u) | (*page_no + 1 >= pg.count ? 4u : 0u);
    r.field(".b.%u", flags & ~pg.clear_flags);
    *location = static_cast<WORD>(*location + height);
    r.send(port_no, __LINE__);
    return TRUE;
}

BOOL uip_device_status_update(WORD, int, int) {
    return FALSE;
}
