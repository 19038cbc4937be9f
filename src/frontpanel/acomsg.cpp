// The changeover unit's messages: its status report to the changeover logic, its start-up,
// its firmware check and, on first contact, its manufacturing rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/folders.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/uipbtl.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uiptask.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/changeover.h"
#include "util/snprintf.h"

namespace {

constexpr int FLAG_UIP_DEBUG = 0x40;

std::atomic<BOOL> aco_version_override{FALSE};

struct aco_values {
    BOOL status_given = FALSE;
    long flags = 0, status_a = 0, status_b = 0;
    unsigned commands = 0;
    BOOL firmware_given = FALSE;
    unsigned long fw_version = 0, fw_crc = 0, fw_jumper = 0, fw_platform = 0xFFFF;
};

BOOL read_field(UIP_PORT &p, aco_values &m, char letter, char sub, const char *value) {
    if (letter == 'P') {
        if (sub != 'c')
            return FALSE;
        long sequence;
        char tail;
        if (sscanf(value, "%ld,%ld,%ld,%ld%c", &sequence, &m.flags, &m.status_a, &m.status_b,
                   &tail) != 4)
            return FALSE;
        m.status_given = TRUE;
        return TRUE;
    }
    if (letter == 'G') {
        if (sub != 'a')
            return FALSE;
        char *end = nullptr;
        long code = strtol(value, &end, 10);
        if (end == value)
            return FALSE;
        if (code >= 0 && code <= 5)
            m.commands |= 1u << code;
        if (code == 0) {
            dbf_printf("\nACO: %s", "Device has started");
            dbg_printf("\nACO: %s", "Device has started");
        }
        return TRUE;
    }
    if (letter == 'Z') {
        if (sub == 'a') {
            if (sscanf(value, "%lx %lx %lx", &m.fw_version, &m.fw_crc, &m.fw_jumper) != 3)
                return FALSE;
            m.firmware_given = TRUE;
            m.fw_platform = 0xFFFF;
        } else if (sub == 'b') {
            MySnprintf(p._firmware_version_text, sizeof p._firmware_version_text, "%.63s", value);
            if (debug_flag[FLAG_UIP_DEBUG])
                dbg_printf("\nACO reports version V%s", p._firmware_version_text);
        } else if (sub == 'c') {
            char *end = nullptr;
            long platform = strtol(value, &end, 10);
            if (end == value)
                return FALSE;
            m.fw_platform = static_cast<unsigned long>(platform);
        }
        return TRUE;
    }
    return FALSE;
}

void status_apply(const aco_values &m) {
    long f = m.flags;
    BOOL local_b = (f & 1) != 0;
    long active_side = (f >> 1) & 3;
    BOOL undetermined = (f & 4) != 0;
    BOOL active = active_side == (local_b ? 1 : 0);
    long mine = local_b ? m.status_b : m.status_a;
    long partner = local_b ? m.status_a : m.status_b;
    if (debug_flag[FLAG_UIP_DEBUG]) {
        dbg_printf("\nACO status: %s%s%s%s%s%s", local_b ? "B" : "A",
                   undetermined ? ", indeterminate/reserved"
                   : active     ? ", active"
                                : ", not active",
                   undetermined ? ", not detected" : "", (f & 8) ? ", manual" : ", auto",
                   (f & 16) ? ", override" : ", no override", (f & 32) ? ", fault" : ", no faults");
        dbg_printf("\nACO ZEB status A: %s %u, B: %s %u", (m.status_a & 6) ? "not ready" : "ready",
                   static_cast<unsigned>(m.status_a), (m.status_b & 6) ? "not ready" : "ready",
                   static_cast<unsigned>(m.status_b));
    }
    xover_update((f & 32) != 0 || active_side > 1, (f & 8) != 0, active, local_b, (mine & 3) == 0,
                 (partner & 3) == 0);
}

void firmware_check(const aco_values &m) {
    if (!uip_btl_firmware_differs(UIP_ACO_PORT, "ACO", m.fw_version, m.fw_crc, m.fw_platform,
                                  m.fw_jumper))
        return;
    if (m.fw_jumper != 0) {
        dbg_printf("\nACO firmware will not be loaded due to jumper position");
        return;
    }
    if (m.fw_version < uip_control[UIP_ACO_PORT]._firmware_version ||
        aco_version_override.exchange(FALSE))
        uip_set_request(UIP_ACO_PORT, TXQ_PNL_RST);
    else
        dbg_printf("\nACO firmware will not be loaded due to version age - use shift+F5 to "
                   "override");
}

} // namespace

void aco_main_rx_process(WORD port_no, UIPCOM_EVENT, BYTE *buffer, WORD length) {
    uip_print_message(port_no, "RX2", buffer, length, __LINE__);
    if (port_no != UIP_ACO_PORT || length <= 2 || buffer[0] != '>')
        return;
    UIP_PORT &p = uip_control[port_no];
    aco_values m;
    if (!uip_message_fields(buffer, length, [&](char letter, char sub, const char *value) {
            return read_field(p, m, letter, sub, value);
        }))
        return; // incomplete: nothing deferred runs
    if (!p._comm_status.exchange(TRUE)) {
        uip_set_request(port_no, TXQ_ZEB_STS | TXQ_REQ_VER);
        get_aco_mfr_info();
    }
    p._rx_timer = UIP_RX_TIMEOUT;
    p._rx_timer_gtick = read_timer_tick();
    uip_task_signal(port_no, UIPEV_RX_HBT);
    if (m.status_given)
        status_apply(m);
    if (m.commands & 1)
        p._panel_reset = TRUE;
    if (m.firmware_given)
        firmware_check(m);
}

void get_aco_mfr_info() {
    uip_mfr_info_load("ACOMFRINFO.TXT", FALSE, aco_mfr_info, "ACO", UIP_ACO_PORT, 0x7);
}

void aco_version_override_enable() {
    aco_version_override = TRUE;
    dbg_printf("\nACO version override requested ");
}
