// The Kaleido KMX driver's records and their set-up and removal: screens grouped into service
// nodes by their name stem, one connection per screen, the UMD frames of a node, the evaluation
// request and the device-model rows 150 and 151 with the status-device types 56 and 57.
#include "writers/kaleido/xml/kldkmx.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "comm/ip/tcpip.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "port/locklevel.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/statdev.h"
#include "util/snprintf.h"
#include "writers/kaleido/xml/kldkmx_node.h"
#include "writers/rowhandlers.h"

KMXSERVICENODE kldkmx_servicenode[KMX_MAX_SERVICENODE];
KMXNODELOCK kldkmx_node_lock[KMX_MAX_SERVICENODE];
CRITICAL_SECTION kldkmx_lock;

namespace {

constexpr WORD NAME_READ = 64;
WORD kldkmxidxfreelist[KMX_MAX_SERVICENODE];
WORD kldkmxidxtop;
bool module_ready = false;

void node_reset(KMXSERVICENODE &n) {
    free(n.frame);
    free(n.order);
    memset(&n, 0, sizeof n);
    n.comled_handle = KMX_NO_COMLED;
    n.task_no = NULL_TASK;
    for (KLDKMX_SOCKET &s : n.sock) {
        s.socket = KMX_NO_SOCKET;
        s.device_index = NULL_SDVIDX;
    }
}

// Under kldkmx_lock.
WORD node_find(const char *name) {
    for (WORD i = 0; i < KMX_MAX_SERVICENODE; ++i) {
        KmxNodeHold hold(i);
        if (kldkmx_servicenode[i].name[0] != '\0' && strcmp(kldkmx_servicenode[i].name, name) == 0)
            return i;
    }
    return KMX_MAX_SERVICENODE;
}

WORD screens(const KMXSERVICENODE &n) {
    WORD count = 0;
    for (const KLDKMX_SOCKET &s : n.sock)
        count += s.name[0] != '\0';
    return count;
}

void change_post(SDVIDX statdev_index, WORD port_idx, const char *, int) {
    kldkmx_evaluation_request(EXP_STATDEV, port_idx, statdev_index);
}

} // namespace

BOOL kldkmx_simulate_network() {
    return debug_flag[47];
}

BOOL kldkmx_node_name(const char *screen_name, char *node_name, WORD size) {
    node_name[0] = '\0';
    size_t length = strlen(screen_name);
    size_t at = length;
    while (at > 0 && isdigit(static_cast<unsigned char>(screen_name[at - 1])))
        --at;
    if (at == 0) {
        char text[80];
        MySnprintf(text, sizeof text, "KLDKMX name %s invalid ! ", screen_name);
        report_error(ERR_SOFTWARE, text);
        return FALSE;
    }
    unsigned char c = static_cast<unsigned char>(screen_name[at - 1]);
    size_t keep = ispunct(c) ? at - 1 : length;
    // A stem that does not fit whole would name another node.
    if (keep == 0 || keep >= size)
        return FALSE;
    memcpy(node_name, screen_name, keep);
    node_name[keep] = '\0';
    return TRUE;
}

BOOL kldkmxnet_port_name_extract(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                                 char *port_name, WORD port_size, const char *) {
    char local[NAME_READ];
    if (socket_name == nullptr || socket_size == 0) {
        socket_name = local;
        socket_size = sizeof local;
    }
    if (statdev_get_name(socket_name, socket_size, statdev_index) == 0) {
        report_error(ERR_WARNING, "KLDKMX name not found !");
        return FALSE;
    }
    return kldkmx_node_name(socket_name, port_name, port_size);
}

BOOL kldkmxnet_init() {
    if (module_ready)
        return TRUE;
    InitializeCriticalSection(&kldkmx_lock, 0);
    for (WORD i = 0; i < KMX_MAX_SERVICENODE; ++i)
        kld_node_lock_init(kldkmx_node_lock[i], "KLDKMXNODE", i);
    CsHold hold(&kldkmx_lock);
    kld_nodes_clear(kldkmx_servicenode, kldkmx_node_lock, kldkmxidxfreelist, &kldkmxidxtop,
                    node_reset);
    module_ready = true;
    return TRUE;
}

BOOL kldkmxnet_setup(LPORT, DWORD device_address1, DWORD device_address2, WORD, WORD, const char *,
                     WORD, DEVIDX status_device_index, BOOL) {
    if (!TCPIP_installed)
        return TRUE;
    kldkmxnet_init();
    char screen[NAME_READ], node_name[KMX_NAME_SIZE];
    if (!kldkmxnet_port_name_extract(status_device_index, screen, sizeof screen, node_name,
                                     sizeof node_name, nullptr))
        return FALSE;
    if (strlen(screen) >= KMX_NAME_SIZE) {
        report_error(ERR_WARNING, "KLDKMX screen name too long - setup ignored");
        return FALSE;
    }
    if (device_address1 == 0) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    WORD srvnode;
    BOOL created = FALSE;
    TASKHDL task = NULL_TASK;
    {
        CsHold hold(&kldkmx_lock);
        srvnode = node_find(node_name);
        if (srvnode == KMX_MAX_SERVICENODE) {
            if (kldkmxidxtop == 0) {
                report_error(ERR_WARNING, "KLDKMX: all service nodes in use - setup ignored");
                return FALSE;
            }
            srvnode = kldkmxidxfreelist[--kldkmxidxtop];
            created = TRUE;
        }
        // The port index first: its list lock comes before the node lock.
        statdev_port_idx_register(status_device_index, srvnode);
        KmxNodeHold node(srvnode);
        CsHold task0(kldkmx_task_cs(srvnode, 0));
        CsHold task1(kldkmx_task_cs(srvnode, 1));
        if (created) {
            KMXSERVICENODE &n = kldkmx_servicenode[srvnode];
            node_reset(n);
            n.frame = static_cast<KLDKMXFRAME *>(calloc(KMX_MAX_FRAME, sizeof(KLDKMXFRAME)));
            n.order = static_cast<WORD *>(calloc(KMX_MAX_FRAME, sizeof(WORD)));
            if (n.frame == nullptr || n.order == nullptr) {
                node_reset(n);
                kldkmxidxfreelist[kldkmxidxtop++] = srvnode;
                report_error(ERR_WARNING, "KLDKMX: no memory - setup ignored");
                return FALSE;
            }
            for (WORD i = 0; i < KMX_MAX_FRAME; ++i)
                n.frame[i].device_index = NULL_SDVIDX;
            strcpy(n.name, node_name);
            CsHold term(&kldkmx_node_lock[srvnode].cs_msg_term);
            n.msg_term = kldxml_msg_term_read(node_name, nullptr);
        }
        KMXSERVICENODE &n = kldkmx_servicenode[srvnode];
        KLDKMX_SOCKET *slot = nullptr;
        for (KLDKMX_SOCKET &s : n.sock)
            if (s.name[0] != '\0' && strcmp(s.name, screen) == 0)
                slot = &s;
        if (slot == nullptr) {
            for (KLDKMX_SOCKET &s : n.sock) {
                if (s.name[0] == '\0') {
                    slot = &s;
                    strcpy(s.name, screen);
                    s.socket = KMX_NO_SOCKET;
                    s.id[0] = '\0';
                    s.id_valid = FALSE;
                    s.offline = TRUE;
                    break;
                }
            }
        }
        if (slot == nullptr) {
            report_error(ERR_WARNING, "KLDKMX: too many screens on the node - setup ignored");
            return FALSE;
        }
        slot->ip_address = device_address1;
        slot->device_index = status_device_index;
        statdev_info_set(status_device_index, KMXINFO_VALID, KMXINFO_MARK);
        statdev_info_set(status_device_index, KMXINFO_IP,
                         static_cast<WORD>(device_address1 & 0xFFFF));
        statdev_info_set(status_device_index, KMXINFO_IP2,
                         static_cast<WORD>(device_address1 >> 16));
        statdev_info_set(status_device_index, KMXINFO_SRVNODE, srvnode);
        if (n.task_no == NULL_TASK) {
            task = exec_task_assign();
            if (task != NULL_TASK) {
                exec_message_setup_ex(task, TRUE, TRUE);
                n.task_no = task;
            }
        } else if (!created) {
            // A new screen of a running node: the node starts over with all its screens.
            n.restart_requested = TRUE;
        }
    }
    if (created) {
        COMLEDH comled =
            comled_register2(RM_KLDKMXNET, 0, srvnode, 30000, device_address1, device_address2,
                             nullptr, status_device_index, FALSE, KMX_NO_SOCKET);
        KmxNodeHold hold(srvnode);
        kldkmx_servicenode[srvnode].comled_handle = comled;
    }
    if (task != NULL_TASK &&
        exec_task_create_ex(task, kldkmx_main_task, EXPRESSION_TASK_STACK + 4096, 1, 0, 0, srvnode,
                            0) != RET_OK) {
        CsHold hold(kldkmx_task_cs(srvnode));
        kldkmx_servicenode[srvnode].task_no = NULL_TASK;
        exec_message_setup(task, FALSE);
        exec_task_unassign(task);
    }
    return TRUE;
}

BOOL kldkmxfrm_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD,
                     DEVIDX status_device_index, BOOL) {
    char name[NAME_READ];
    // The public name: the stored one may carry its section after a ".", which would end the
    // UMD name in another number.
    if (statdev_get_name3(name, sizeof name, status_device_index) == 0) {
        report_error(ERR_WARNING, "KLDKMX frame name not found !");
        return FALSE;
    }
    const char *sep = strstr(name, "::");
    size_t node_length = sep != nullptr ? static_cast<size_t>(sep - name) : 0;
    if (sep == nullptr || node_length == 0 || node_length >= KMX_NAME_SIZE || sep[2] == '\0' ||
        strlen(sep + 2) >= sizeof(KLDKMXFRAME::name))
        return FALSE;
    char node_name[KMX_NAME_SIZE];
    memcpy(node_name, name, node_length);
    node_name[node_length] = '\0';
    if (!module_ready)
        return FALSE;
    CsHold hold(&kldkmx_lock);
    WORD srvnode = node_find(node_name);
    if (srvnode == KMX_MAX_SERVICENODE) {
        if (debug_flag[19] || debug_flag[67])
            dbg_printf("\nKLDKMX: node %s of %s not set up ", node_name, name);
        return FALSE;
    }
    KMXSERVICENODE &n = kldkmx_servicenode[srvnode];
    // The port index first: its list lock comes before the node lock.
    statdev_port_idx_register(status_device_index, srvnode);
    KmxNodeHold node(srvnode);
    WORD frame_no = KMX_MAX_FRAME;
    for (WORD i = 0; i < KMX_MAX_FRAME; ++i) {
        if (n.frame[i].device_index != NULL_SDVIDX && strcmp(n.frame[i].name, sep + 2) == 0) {
            report_error(ERR_WARNING, "");
            return FALSE;
        }
        if (frame_no == KMX_MAX_FRAME && n.frame[i].device_index == NULL_SDVIDX)
            frame_no = i;
    }
    if (frame_no == KMX_MAX_FRAME) {
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    KLDKMXFRAME &f = n.frame[frame_no];
    f.device_index = status_device_index;
    strcpy(f.name, sep + 2);
    statdev_info_set(status_device_index, KMXINFO_VALID, KMXINFO_MARK);
    statdev_info_set(status_device_index, KMXINFO_SRVNODE, srvnode);
    statdev_info_set(status_device_index, KMXINFO_FRAME, frame_no);
    BOOL first = n.frame_count == 0;
    n.order[n.frame_count++] = frame_no;
    CsHold task0(kldkmx_task_cs(srvnode));
    if (first && n.task_no != NULL_TASK) {
        DWORD body[2] = {0, 0};
        exec_message_send(n.task_no, KMXMSG_DEVICE_INIT, body, sizeof body);
    }
    return TRUE;
}

BOOL kldkmxfrm_remove(LPORT, DEVIDX status_device_index, BOOL) {
    if (!module_ready)
        return TRUE;
    // A UMD its node no longer holds has nothing to give back.
    if (statdev_info_get(status_device_index, KMXINFO_VALID, nullptr) != KMXINFO_MARK)
        return TRUE;
    WORD srvnode = statdev_info_get(status_device_index, KMXINFO_SRVNODE, nullptr);
    WORD frame_no = statdev_info_get(status_device_index, KMXINFO_FRAME, nullptr);
    if (srvnode >= KMX_MAX_SERVICENODE)
        return TRUE;
    KMXSERVICENODE &n = kldkmx_servicenode[srvnode];
    KmxNodeHold node(srvnode);
    if (n.frame == nullptr || frame_no >= KMX_MAX_FRAME ||
        n.frame[frame_no].device_index != status_device_index)
        return TRUE;
    for (WORD i = 0; i < n.frame_count; ++i) {
        if (n.order[i] != frame_no)
            continue;
        memmove(&n.order[i], &n.order[i + 1], (n.frame_count - i - 1u) * sizeof n.order[0]);
        --n.frame_count;
        break;
    }
    if (n.next_frame >= n.frame_count)
        n.next_frame = 0;
    n.frame[frame_no] = {};
    n.frame[frame_no].device_index = NULL_SDVIDX;
    statdev_info_set(status_device_index, KMXINFO_VALID, 0);
    return TRUE;
}

void kldkmx_node_release(WORD srvnode, WORD sockets[KMX_MAX_SOCKET], COMLEDH *comled) {
    KMXSERVICENODE &n = kldkmx_servicenode[srvnode];
    KmxNodeHold node(srvnode);
    CsHold task0(kldkmx_task_cs(srvnode, 0));
    CsHold task1(kldkmx_task_cs(srvnode, 1));
    CsHold term(&kldkmx_node_lock[srvnode].cs_msg_term);
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        sockets[i] = kldkmx_simulate_network() ? KMX_NO_SOCKET : n.sock[i].socket;
        if (n.sock[i].name[0] != '\0' && n.sock[i].device_index != NULL_SDVIDX)
            statdev_info_set(n.sock[i].device_index, KMXINFO_VALID, 0);
    }
    for (WORD i = 0; n.frame != nullptr && i < KMX_MAX_FRAME; ++i)
        if (n.frame[i].device_index != NULL_SDVIDX)
            statdev_info_set(n.frame[i].device_index, KMXINFO_VALID, 0);
    *comled = n.comled_handle;
    node_reset(n);
    if (kldkmxidxtop < KMX_MAX_SERVICENODE)
        kldkmxidxfreelist[kldkmxidxtop++] = srvnode;
}

void kldkmx_release_outside(const WORD sockets[KMX_MAX_SOCKET], COMLEDH comled) {
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i)
        if (sockets[i] != KMX_NO_SOCKET)
            TCPIPUninstall(sockets[i]);
    if (comled != KMX_NO_COMLED)
        comled_unregister(comled);
}

BOOL kldkmxnet_remove(LPORT, DEVIDX status_device_index, BOOL) {
    if (!module_ready)
        return TRUE;
    WORD sockets[KMX_MAX_SOCKET];
    COMLEDH comled = KMX_NO_COMLED;
    {
        CsHold hold(&kldkmx_lock);
        if (statdev_info_get(status_device_index, KMXINFO_VALID, nullptr) != KMXINFO_MARK)
            return TRUE;
        WORD srvnode = statdev_info_get(status_device_index, KMXINFO_SRVNODE, nullptr);
        if (srvnode >= KMX_MAX_SERVICENODE)
            return TRUE;
        KMXSERVICENODE &n = kldkmx_servicenode[srvnode];
        KmxNodeHold node(srvnode);
        CsHold task0(kldkmx_task_cs(srvnode));
        KLDKMX_SOCKET *slot = nullptr;
        for (KLDKMX_SOCKET &s : n.sock)
            if (s.name[0] != '\0' && s.device_index == status_device_index)
                slot = &s;
        if (slot == nullptr)
            return TRUE;
        statdev_info_set(status_device_index, KMXINFO_VALID, 0);
        if (screens(n) > 1) {
            // The node goes on with its other screens; the task closes this connection when it
            // starts over.
            if (n.task_no != NULL_TASK) {
                slot->device_index = NULL_SDVIDX;
                slot->name[0] = '\0';
                slot->ip_address = 0; // the task closes the socket and frees the slot
                n.restart_requested = TRUE;
            } else {
                *slot = {};
                slot->socket = KMX_NO_SOCKET;
                slot->device_index = NULL_SDVIDX;
            }
            return TRUE;
        }
        if (n.task_no != NULL_TASK) {
            n.name[0] = '\0';
            n.remove_requested = TRUE;
            // The node lets go of its devices now, not when its task ends: by then their
            // indexes may belong to new devices (a node made again under the same name).
            slot->device_index = NULL_SDVIDX;
            for (WORD i = 0; n.frame != nullptr && i < KMX_MAX_FRAME; ++i) {
                if (n.frame[i].device_index != NULL_SDVIDX)
                    statdev_info_set(n.frame[i].device_index, KMXINFO_VALID, 0);
                n.frame[i] = {};
                n.frame[i].device_index = NULL_SDVIDX;
            }
            n.frame_count = 0;
            n.next_frame = 0;
            DWORD body[2] = {0, 0};
            exec_message_send(n.task_no, KMXMSG_PORT_REMOVE, body, sizeof body);
            return TRUE;
        }
        kldkmx_node_release(srvnode, sockets, &comled);
    }
    kldkmx_release_outside(sockets, comled);
    return TRUE;
}

// Reaches only the node's task lock: the tally engine may hold status-device locks here.
BOOL kldkmx_evaluation_request(UNIT_TYPE, WORD port_idx, SDVIDX statdev_index) {
    if (!module_ready)
        return FALSE;
    // Stale words of a removed node's devices carry no mark: they reach nothing.
    if (statdev_info_get(statdev_index, KMXINFO_VALID, nullptr) != KMXINFO_MARK)
        return FALSE;
    WORD srvnode = statdev_info_get(statdev_index, KMXINFO_SRVNODE, nullptr);
    if (srvnode >= KMX_MAX_SERVICENODE || port_idx != srvnode)
        return FALSE;
    KMXSERVICENODE &n = kldkmx_servicenode[srvnode];
    CsHold hold(kldkmx_task_cs(srvnode));
    if (n.task_no == NULL_TASK || n.task_state != TSKS_RUNNING || n.remove_requested)
        return FALSE;
    DWORD body[2] = {static_cast<DWORD>(EXP_STATDEV), statdev_index};
    exec_message_send(n.task_no, KMXMSG_SINGLE_EVALUATION, body, sizeof body);
    return TRUE;
}

WORD kldkmx_node_number(const char *name) {
    if (!module_ready)
        return KMX_MAX_SERVICENODE;
    CsHold hold(&kldkmx_lock);
    return node_find(name);
}

int32_t kldkmx_task_state(WORD srvnode) {
    if (!module_ready || srvnode >= KMX_MAX_SERVICENODE)
        return -1;
    CsHold hold(kldkmx_task_cs(srvnode));
    return kldkmx_servicenode[srvnode].task_state;
}

BOOL kldkmx_node_has_task(WORD srvnode) {
    if (!module_ready || srvnode >= KMX_MAX_SERVICENODE)
        return FALSE;
    CsHold hold(kldkmx_task_cs(srvnode));
    return kldkmx_servicenode[srvnode].task_no != NULL_TASK;
}

WORD kldkmx_screens(WORD srvnode) {
    if (!module_ready || srvnode >= KMX_MAX_SERVICENODE)
        return 0;
    KmxNodeHold hold(srvnode);
    return screens(kldkmx_servicenode[srvnode]);
}

void kldkmx_bind() {
    COMM_HANDLERS net = net_row_handlers(kldkmxnet_init, kldkmxnet_setup, kldkmxnet_remove,
                                         kldkmxnet_port_name_extract);
    comm_model_driver_register(RM_KLDKMXNET, net);
    COMM_HANDLERS frm = net;
    frm.init = null_init;
    frm.setup = kldkmxfrm_setup;
    frm.remove = kldkmxfrm_remove;
    frm.portname = statdev_name_extract;
    comm_model_driver_register(RM_KLDKMXFRM, frm);
    STATDEV_TYPE_ENTRIES e = {};
    e.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE, PPORT, WORD port_idx,
                              SDVIDX statdev_index, const char *, int) -> BOOL {
        kldkmx_evaluation_request(unit_type, port_idx, statdev_index);
        return TRUE;
    };
    e.change_post = change_post;
    for (SDTYPE type : {SD_KOQ_KLDKMXNET, SD_KOQ_KLDKMXFRM})
        statdev_type_entries_register(type, &e);
}
