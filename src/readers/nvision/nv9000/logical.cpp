// The NV9000 Logical I/O reader (row 76 "NV9000L"): the NV9000 reader's connection, task and
// device slots with the device command set. Outputs and inputs are named by device number
// alone ("%03d"); notifications are confirmed by a status query unless ProcessNY is on; names
// come as extended or 8-character names as the router's "nameReqType_" variable asks.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/handlers.h"
#include "readers/nvision/nv9000/nv9000.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace {

const NV9000_KIND nv9000l_kind = {
    "NV9000L", "nv9000l", RM_NV9000L, TRUE, _nv9000l_send_client_message, nv9000l_dispatch};

BOOL debug(WORD bit) {
    return nv9000_debug_on() && (debug_output_verbosity & bit);
}

DWORD data_words(const RX_MSG_INFO *info) {
    return info->rx_count >= 16 ? (info->rx_count - 16) / 4 : 0;
}
DWORD host_word(const RX_MSG_INFO *info, DWORD i) {
    return get_dword(info->data_ptr + 4 * i);
}
DWORD net_word(const RX_MSG_INFO *info, DWORD i) {
    return get_network_dword(info->data_ptr + 4 * i);
}
void drop(const RX_MSG_INFO *info) {
    char text[96];
    MySnprintf(text, sizeof text, "NV9000L: %s runs past its end: dropped",
               nv9000_cmd_name(info->cmd));
    report_error(ERR_WARNING, text);
}
BOOL fits(const RX_MSG_INFO *info, DWORD head, DWORD count, DWORD entry_words) {
    if (count > MAX_MSG_LEN / 4 || head + count * entry_words > data_words(info)) {
        drop(info);
        return FALSE;
    }
    return TRUE;
}

void error_line(DWORD status, const char *what) {
    if (debug(2))
        dbg_printf("\nnv9000L: rx'd  error_code=%s reply_cmd=%s", nv9000_error_name(status), what);
}

void status_words(const RX_MSG_INFO *info, const char *what) {
    if (data_words(info) < 2)
        return;
    DWORD count = host_word(info, 1);
    if (!fits(info, 2, count, 1))
        return;
    for (DWORD i = 0; i < count; i++)
        if (DWORD status = host_word(info, 2 + i))
            error_line(status, what);
}

// A name of a names reply: trailing spaces gone; "" and "********" change nothing.
void apply_name(WORD device_no, DWORD number, char *name) {
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == ' ')
        name[--n] = 0;
    if (n == 0 || strcmp(name, "********") == 0 || number > 999999)
        return;
    if (nv9000l_io_short_long_name(device_no, number, name))
        tally_calc_post();
}

} // namespace

NV9000_READER nv9000l_reader = {&nv9000l_kind, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};

COMERR _nv9000l_send_client_message(WORD device_no, WORD flag, const char *destname, WORD,
                                    const char *inname, BOOL flush, int line) {
    if (device_no >= MAX_NV9000)
        return COMERR_SOFTWARE;
    static const char *const lines[] = {"TxSubReq",      "TxDstReq",     "TxXDstNameReq",
                                        "TxXSrcNameReq", "TxDstNameReq", "TxSrcNameReq",
                                        "TxTake"};
    if (flag <= 6 && debug(1))
        dbg_printf("\nnv9000L: %s (%d)", lines[flag], line);
    WORD socket =
        __atomic_load_n(&nv9000l_reader.device_handle[device_no].current, __ATOMIC_ACQUIRE);
    DWORD dest = destname ? static_cast<DWORD>(strtoul(destname, nullptr, 10)) : 0;
    DWORD src = inname ? static_cast<DWORD>(strtoul(inname, nullptr, 10)) : 0;
    DWORD data[5];
    switch (flag) {
    case 0:
        data[0] = 1, data[1] = 0, data[2] = dest;
        return nv9000_compose_and_send(device_no, socket, DCMD_SB, data, 3, flush);
    case 1:
        data[0] = 1, data[1] = dest, data[2] = 1;
        return nv9000_compose_and_send(device_no, socket, DCMD_QD, data, 3, flush);
    case 2:
    case 3:
        data[0] = flag == 2 ? 3 : 2, data[1] = 1, data[2] = flag == 2 ? dest : src;
        return nv9000_compose_and_send(device_no, socket, DCMD_EM, data, 3, flush);
    case 4:
    case 5:
        data[0] = flag == 4 ? 3 : 2, data[1] = 0, data[2] = 1, data[3] = flag == 4 ? dest : src;
        return nv9000_compose_and_send(device_no, socket, DCMD_GM, data, 4, flush);
    case 6:
        data[0] = __atomic_load_n(&nv9000l_reader.options.requestor_user_id, __ATOMIC_ACQUIRE);
        data[1] = 0, data[2] = 1, data[3] = src, data[4] = dest;
        return nv9000_compose_and_send(device_no, socket, DCMD_TA, data, 5, flush);
    default:
        return COMERR_SOFTWARE;
    }
}

void nv9000l_router_update(WORD device_no, const char *output_name, const char *input_name,
                           BOOL force_zebnet_report) {
    if (device_no >= MAX_NV9000)
        return;
    MEMIDX router = nv9000l_reader.port_ctrl[device_no].router_index;
    if (router == NULL_MEMIDX)
        return;
    if (get_router_output_index(router, output_name, NT_SECONDARY) == NULL_MEMIDX) {
        if (debug(0x40))
            dbg_printf("Output not found ");
        return;
    }
    if (get_router_input_index(router, input_name, NT_SECONDARY) == NULL_MEMIDX)
        create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    WORD lport = nv9000l_reader.logical_port[device_no];
    nv9000_status_update(&nv9000l_reader, lport, router, output_name, input_name,
                         force_zebnet_report);
    nv9000_status_update(&nv9000l_reader, lport, router, output_name, input_name,
                         force_zebnet_report);
}

BOOL nv9000l_io_short_long_name(WORD device_no, DWORD number, const char *name) {
    if (device_no >= MAX_NV9000)
        return FALSE;
    MEMIDX router = nv9000l_reader.port_ctrl[device_no].router_index;
    if (router == NULL_MEMIDX)
        return FALSE;
    char io[16];
    MySnprintf(io, sizeof io, "%03d", static_cast<int>(number));
    WORD n = static_cast<WORD>(strlen(name));
    BOOL changed = FALSE;
    if (debug(0x10))
        dbg_printf("\nnv9000lNames: io=%d,%s name=%s,%s ", static_cast<int>(number), io, name,
                   name);
    const ROUTER_KEPT output = reader_output_kept(router, io, NT_SECONDARY);
    if (output.index != NULL_MEMIDX &&
        reader_output_label(router, output, name, n, name, n, reader_tell::changed))
        changed = TRUE;
    const ROUTER_KEPT input = reader_input_found(router, io, TRUE, FALSE);
    if (input.index != NULL_MEMIDX &&
        reader_input_label(router, input, name, n, name, n, reader_tell::changed))
        changed = TRUE;
    return changed;
}

void nv9000l_changed_bus_request(WORD device_no, const char *output_name) {
    if (device_no >= MAX_NV9000)
        return;
    MEMIDX router = nv9000l_reader.port_ctrl[device_no].router_index;
    MEMIDX output = router == NULL_MEMIDX
                        ? NULL_MEMIDX
                        : get_router_output_index(router, output_name, NT_SECONDARY);
    if (output == NULL_MEMIDX) {
        if (debug(2))
            dbg_printf("\n%s dest %s not found ", "nv9000l_changed_bus_request", output_name);
        return;
    }
    nv9000_queue_put(&nv9000l_reader.changed_bus_queue[device_no],
                     static_cast<DWORD>(router) << 16 | output);
}

BOOL nv9000l_dispatch(WORD device_no, const RX_MSG_INFO *info) {
    NV9000_READER *r = &nv9000l_reader;
    char dn[16], sn[16];
    switch (info->cmd) {
    case DCMD_QD_RES: {
        if (data_words(info) < 2)
            return FALSE;
        DWORD count = host_word(info, 1);
        if (!fits(info, 2, count, 5))
            return FALSE;
        for (DWORD e = 0; e < count; e++) {
            DWORD at = 2 + 5 * e;
            DWORD status = host_word(info, at + 4);
            if (nv9000_error(status)) {
                error_line(status, "query bus status");
                continue;
            }
            MySnprintf(dn, sizeof dn, "%03ld", static_cast<long>(host_word(info, at)));
            MySnprintf(sn, sizeof sn, "%03ld", static_cast<long>(host_word(info, at + 2)));
            nv9000l_router_update(device_no, dn, sn, FALSE);
        }
        return FALSE;
    }
    case DCMD_NY: {
        if (data_words(info) < 1)
            return FALSE;
        DWORD count = host_word(info, 0);
        if (!fits(info, 1, count, 7))
            return FALSE;
        for (DWORD e = 0; e < count; e++) {
            DWORD at = 1 + 7 * e;
            if (host_word(info, at) != 0)
                continue;
            MySnprintf(dn, sizeof dn, "%03ld", static_cast<long>(host_word(info, at + 1)));
            MySnprintf(sn, sizeof sn, "%03ld", static_cast<long>(host_word(info, at + 3)));
            DWORD status = host_word(info, at + 6);
            if (debug(0x40))
                dbg_printf("\nnv9000L: rx phy output change (out=%s in=%s)", dn, sn);
            if (status != 0 && nv9000_error(status)) {
                error_line(status, "query bus status");
                continue;
            }
            if (__atomic_load_n(&r->options.process_NY, __ATOMIC_ACQUIRE))
                nv9000l_router_update(
                    device_no, dn, sn,
                    __atomic_load_n(&r->options.force_zebnet_report, __ATOMIC_ACQUIRE));
            else
                nv9000l_changed_bus_request(device_no, dn);
        }
        return FALSE;
    }
    case DCMD_SB_RES:
        status_words(info, "port registration");
        return FALSE;
    case DCMD_TA_RES:
        status_words(info, "take");
        return FALSE;
    case DCMD_EM_RES: {
        // Network order: request, type, count, then number, length and the characters.
        if (data_words(info) < 3)
            return FALSE;
        DWORD count = net_word(info, 2);
        DWORD end = info->rx_count - 16;
        // The whole list is checked before any name is applied: a bad one drops the message.
        for (int pass = 0; pass < 2; pass++) {
            DWORD at = 12;
            for (DWORD e = 0; e < count; e++) {
                if (at + 8 > end) {
                    drop(info);
                    return FALSE;
                }
                DWORD number = get_network_dword(info->data_ptr + at);
                DWORD length = get_network_dword(info->data_ptr + at + 4);
                at += 8;
                if (length > NV9000_MAX_NAME || at + length > end) {
                    drop(info);
                    return FALSE;
                }
                if (pass == 1) {
                    char name[NV9000_MAX_NAME + 1];
                    memcpy(name, info->data_ptr + at, length);
                    name[length] = 0;
                    apply_name(device_no, number, name);
                }
                at += length;
            }
        }
        return FALSE;
    }
    case DCMD_GM_RES: {
        if (data_words(info) < 2)
            return FALSE;
        DWORD count = net_word(info, 1);
        if (!fits(info, 2, count, 4))
            return FALSE;
        for (DWORD e = 0; e < count; e++) {
            DWORD at = 2 + 4 * e;
            char name[9];
            memcpy(name, info->data_ptr + 4 * (at + 2), 8);
            name[8] = 0;
            apply_name(device_no, net_word(info, at + 1), name);
        }
        return FALSE;
    }
    case CMD_ERR_RES: {
        if (data_words(info) < 2)
            return FALSE;
        DWORD code = host_word(info, 1);
        if (code && debug(2))
            dbg_printf("\nnv9000L: rx'd  error_code=%s ", nv9000_error_name(code));
        if (code == 20 && __atomic_load_n(&r->options.use_offline_report, __ATOMIC_ACQUIRE)) {
            if (debug(2))
                dbg_printf("\nnv9000L: offline controller notification received - ZEB will now "
                           "reset interface ");
            return TRUE;
        }
        return FALSE;
    }
    default:
        if (debug(2))
            dbg_printf("\nnv9000L: unknown cmd=0x%x ", static_cast<unsigned>(info->cmd));
        return FALSE;
    }
}

void nv9000l_take_event(WORD, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                        const MEMIDX *input_list, const char *, int) {
    WORD d = nv9000_device_of(&nv9000l_reader, router_index);
    if (d >= MAX_NV9000 ||
        __atomic_load_n(&nv9000l_reader.task_no[d], __ATOMIC_ACQUIRE) == NULL_TASK)
        return;
    WORD destination = 0xFFFF, source = 0xFFFF;
    if (!get_router_numeric_output_and_levelname(router_index, output_index, NT_SECONDARY,
                                                 &destination, nullptr, 0) ||
        destination == 0xFFFF) {
        if (debug(2))
            dbg_printf("\nNV9000L(fail3): take check output");
        return;
    }
    if (num_input == 0 || !input_list ||
        !get_router_numeric_input_and_levelname(router_index, input_list[0], NT_SECONDARY, &source,
                                                nullptr, 0) ||
        source == 0xFFFF) {
        if (debug(2))
            dbg_printf("\nNV9000L(fail1): take check input");
        return;
    }
    char dn[8], sn[8];
    MySnprintf(dn, sizeof dn, "%03d", destination);
    MySnprintf(sn, sizeof sn, "%03d", source);
    _nv9000l_send_client_message(d, 6, dn, 0, sn, TRUE, __LINE__);
}

void nv9000l_option_check(WORD device_no) {
    if (device_no >= MAX_NV9000)
        return;
    NV9000_PORT_CTRL &p = nv9000l_reader.port_ctrl[device_no];
    if (p.poll_timer > 0) {
        p.poll_timer -= exec_elapsed_time(&p.poll_timer_gtick);
        if (p.poll_timer > 0)
            return;
    }
    p.poll_timer = 1000;
    exec_elapsed_time(&p.poll_timer_gtick);
    char variable[26], value[64] = "";
    MySnprintf(variable, sizeof variable, "nameReqType_%s", p.router_name);
    if (get_variable(0, VARTYPE_PUBLIC, variable, value, sizeof value) & 0xFFFF) {
        if (strcasecmp(value, "Extended") == 0) {
            __atomic_store_n(&p.nameReqType, NRT_EXTENDED, __ATOMIC_RELEASE);
        } else if (strcasecmp(value, "Normal") == 0) {
            __atomic_store_n(&p.nameReqType, NRT_NORMAL, __ATOMIC_RELEASE);
        } else {
            dbg_printf("\ninvalid KOQ-TSL option %s value <%s> (ignored) ", variable, value);
        }
        char readback[26];
        MySnprintf(readback, sizeof readback, "%s_nameReqType", p.router_name);
        glbvar_printf(readback, "%s",
                      __atomic_load_n(&p.nameReqType, __ATOMIC_ACQUIRE) == NRT_EXTENDED ? "Extended"
                                                                                        : "Normal");
    }
}

void nv9000l_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_NV9000L_PARM || !text || !text[0])
        return;
    nv9000_common_variable(&nv9000l_reader, text);
}

BOOL nv9000l_init() {
    NV9000_READER *r = &nv9000l_reader;
    static BOOL made = FALSE;
    nv9000_reader_locks_make(r, &made);
    for (WORD d = 0; d < MAX_NV9000; d++) {
        NV9000_PORT_CTRL &p = r->port_ctrl[d];
        memset(&p, 0, sizeof p);
        p.router_index = NULL_MEMIDX;
        p.oplist_handle = p.oplist_handle1 = p.iplist_handle = NV9000_NULL_USER;
        p.level_merge_idx = NULL_OBJIDX;
        p.ip_port[0] = p.ip_port[1] = NV9000_TCPIP_PORT;
        p.nameReqType = NRT_EXTENDED;
        r->logical_port[d] = 0xFFFF;
        r->device_handle[d].main = r->device_handle[d].backup = r->device_handle[d].current =
            NULL_SOCKET;
        r->new_ip[d][0] = r->new_ip[d][1] = 0;
        __atomic_store_n(&r->task_no[d], NULL_TASK, __ATOMIC_RELEASE);
        nv9000_queue_clear(&r->new_bus_queue[d]);
        nv9000_queue_clear(&r->new_input_queue[d]);
        nv9000_queue_clear(&r->changed_bus_queue[d]);
    }
    memset(r->query_input_name_flag, 0, sizeof r->query_input_name_flag);
    r->options = {200, 400, 1000, 10000, FALSE, FALSE, TRUE, FALSE, 0};
    nv9000_level_merge_init();
    return nv9000_transport_init();
}

BOOL nv9000l_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD, WORD,
                   const char *format, WORD, DEVIDX device_index, BOOL) {
    if (nv9000_debug_on())
        dbg_printf("\nNVISION-L dual port router setup ");
    return nv9000_common_setup(&nv9000l_reader, logical_port, device_address1, device_address2,
                               format, device_index);
}

BOOL nv9000l_remove(LPORT, DEVIDX device_index, BOOL) {
    nv9000_common_remove(&nv9000l_reader, device_index);
    return TRUE;
}

BOOL nv9000l_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    return nv9000_common_init_fnc(&nv9000l_reader, router_index, io_index, io_event);
}

BOOL nv9000l_register() {
    COMM_HANDLERS h =
        reader_handlers(nv9000l_init, nv9000l_setup, nv9000l_remove, nv9000l_init_fnc);
    return comm_model_driver_register(RM_NV9000L, h);
}

BOOL nv9000l_get_next_router_input_all(WORD device_no, char *name, WORD size, MEMIDX *index) {
    NV9000_PORT_CTRL &p = nv9000l_reader.port_ctrl[device_no];
    if (p.iplist_handle >= NV9000_NULL_USER)
        return FALSE;
    for (MEMIDX i = router_input_list_scan(p.iplist_handle, p.router_index, *index == NULL_MEMIDX);
         i != NULL_MEMIDX; i = router_input_list_scan(p.iplist_handle, p.router_index, FALSE)) {
        WORD number = 0xFFFF;
        if (get_router_numeric_input_and_levelname(p.router_index, i, NT_SECONDARY, &number,
                                                   nullptr, 0) &&
            number != 0xFFFF) {
            MySnprintf(name, size, "%03d", number);
            *index = i;
            return TRUE;
        }
    }
    return FALSE;
}
