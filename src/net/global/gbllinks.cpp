// The global network's link tasks: the manager executes definitions and the periodic work, a
// client task per client node connects out and keeps its link alive only while there is
// something to obtain, a server task per server node serves an accepted link. Messages are
// text ended by 0x03; a message split over several reads or receive calls is joined.
#include "net/global/gbllinks.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/frontpanel.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/global/gblholdoff.h"
#include "net/global/gblnodes.h"
#include "net/global/gblres.h"
#include "port/win32.h"
#include "util/snprintf.h"

namespace {

constexpr int DEBUG_GBLNET = 0x22;
constexpr WORD RX_READ_SIZE = 1024;
constexpr WORD WRITE_TIMEOUT = 1000;
constexpr LONG MANAGER_WAIT = 5000;
CRITICAL_SECTION cs_debug;
bool cs_debug_made;

bool traced() {
    return debug_flag[DEBUG_GBLNET];
}

LONG now() {
    return static_cast<LONG>(read_timer_tick());
}

DWORD address_of(const WORD *words) {
    return (static_cast<DWORD>(words[0]) << 16) | words[1];
}

WORD socket_of(WORD node) {
    gblnet_node_lock(node);
    WORD s = gblnet_node[node].socket;
    gblnet_node_unlock(node);
    return s;
}

// Node tasks open no link before the hold-off is over and the unit has run for 75 s.
void node_task_start_wait(TASKHDL me) {
    gblnet_wait();
    while (read_timer_tick() < GBLNET_NODE_START_TIME) {
        Sleep(1000);
        exec_task_return(me);
    }
}

void startup_restart() {
    if (gblnet_startup > 0)
        gblnet_startup = 15000;
}

void manager_message(const WORD *m, WORD words) {
    if (words < 2)
        return;
    gblnet_debug_event_count(GBLNET_NO_NODE, m[1]);
    switch (m[1]) {
    case GBLEVT_CLNTDEF:
        if (words >= 4)
            gblnet_clnt_define_execute(GBLOCK_MGNR, address_of(m + 2), 0);
        startup_restart();
        break;
    case GBLEVT_CLNTDEF2:
        if (words >= 6) {
            gblnet_clnt_define_execute(GBLOCK_MGNR, address_of(m + 2), address_of(m + 4));
            gblnet_clnt_define_execute(GBLOCK_MGNR, address_of(m + 4), address_of(m + 2));
        }
        startup_restart();
        break;
    case GBLEVT_SRVRDEF:
        if (words >= 5)
            gblnet_srvr_define_execute(GBLOCK_MGNR, address_of(m + 2), m[4]);
        startup_restart();
        break;
    case GBLEVT_OUTPUT_STATUS:
        if (words >= 3)
            gblnet_output_status_forward(m[2]);
        break;
    case GBLEVT_PARTNER_DEF:
        if (words >= 6)
            gblnet_partner_define_execute(address_of(m + 2), address_of(m + 4));
        startup_restart();
        break;
    default:
        gblnet_manager_resource_event(m, words);
        break;
    }
}

} // namespace

DWORD gblnet_manager_task(USER_PTR) {
    TASKHDL me = gblnet_manager_task_no;
    if (!cs_debug_made) {
        InitializeCriticalSection(&cs_debug, 0);
        cs_debug_made = true;
    }
    cfg_setup_wait();
    gblnet_remote_resource_collect();
    gblnet_manager_ThreadID = GetCurrentThreadId_raw();
    gblnet_startup = 15000;
    while (gblnet_startup_event(GLBEV_POLL, 0, 0)) {
        Sleep(250);
        exec_task_return(me);
    }
    LONG last = now(), last_expire = now();
    for (;;) {
        exec_task_return(me);
        WORD type = 0;
        WORD m[GBLNET_MGR_MESSAGE / 2] = {};
        RET_CODE r = exec_message_pend(me, &type, m, sizeof m, MANAGER_WAIT, nullptr);
        if (r == EXEC_RET_MAILBOX_FULL) {
            WORD words = m[0] < GBLNET_MGR_MESSAGE / 2 ? m[0] : GBLNET_MGR_MESSAGE / 2;
            manager_message(m, words);
        } else if (r == EXEC_RET_TIMEOUT) {
            gblnet_resource_periodic();
        } else if (r != EXEC_RET_MAILBOX_FLAGGED) {
            report_error(ERR_SOFTWARE, "");
        }
        if (now() - last_expire >= MANAGER_WAIT) {
            last_expire = now();
            gblnet_server_node_expire();
        }
        LONG t = now();
        if (gblnet_startup > 0) {
            gblnet_startup -= t - last;
            if (gblnet_startup <= 0) {
                gblnet_startup = 0;
                if (traced())
                    dbg_printf("\n%s startup done ! ", "GBLNETMGR");
            }
        }
        last = t;
    }
    return 0;
}

DWORD gblnet_client_task(USER_PTR arg) {
    WORD node = static_cast<WORD>(arg);
    GBLNET_NODE &n = gblnet_node[node];
    gblnet_node_lock(node);
    TASKHDL me = n.task_no;
    n.ThreadID = GetCurrentThreadId_raw();
    n.flag_startup = 0xFFFF;
    gblnet_node_unlock(node);
    node_task_start_wait(me);
    LONG idle = now(), silence = now(), pending_sent = 0;
    BOOL reset = FALSE;
    for (;;) {
        exec_task_return(me);
        if (gblnet_receive(GBLOCK_NODE, node, 250, gblnet_client_receiver) == APCOM_OK) {
            idle = silence = now();
            if (reset) {
                if (traced())
                    dbg_printf("\nGBLNET(%02d):%s client reset ", node, n.ip_address_string);
                gblnet_resource_request_send(node);
                reset = FALSE;
            }
        } else {
            WORD type = 0;
            WORD m[GBLNET_CLT_MESSAGE / 2] = {};
            bool srq_list = false;
            while (exec_message_pend(me, &type, m, sizeof m, -1, nullptr) ==
                   EXEC_RET_MAILBOX_FULL) {
                WORD words = m[0] < GBLNET_CLT_MESSAGE / 2 ? m[0] : GBLNET_CLT_MESSAGE / 2;
                gblnet_debug_event_count(node, m[1]);
                if (m[1] == GBLEVT_CLIENT_RSCREQ) {
                    if (_gblnet_node_socket_setup(node, GBLNET_NO_SOCKET, TRUE))
                        gblnet_resource_request_send(node);
                } else if (m[1] == GBLEVT_CLIENT_RSCNUL) {
                    if (socket_of(node) != GBLNET_NO_SOCKET)
                        gblnet_node_socket_remove(node);
                } else if (m[1] == GBLEVT_SRQLIST) {
                    srq_list = true;
                    pending_sent = now() ? now() : 1; // these requests count as sent now
                    if (_gblnet_node_socket_setup(node, GBLNET_NO_SOCKET, TRUE))
                        gblnet_client_event(node, m, words);
                } else {
                    gblnet_client_event(node, m, words);
                }
            }
            gblnet_queue_lock(GBLOCK_NODE);
            bool waiting = queueBM_count(&n.clnt_srq_list) > 0;
            gblnet_queue_unlock(GBLOCK_NODE);
            if (!srq_list && waiting && _gblnet_node_socket_setup(node, GBLNET_NO_SOCKET, TRUE) &&
                gblnet_subscription_request_pending(node, &pending_sent))
                idle = now();
        }
        gblnet_send_txbuffer(node, WRITE_TIMEOUT);
        if (gblnet_resources_wanted(node)) {
            gblnet_outstanding_resource_dump(node);
            if (now() - idle > IDLE_MESSAGE_TIME - 1) {
                if (_gblnet_node_socket_setup(node, GBLNET_NO_SOCKET, TRUE))
                    gblnet_idle_message_send(node, WRITE_TIMEOUT);
                gblnet_resource_local_check(node);
                idle = now();
            }
        } else {
            // Nothing to obtain: the link is given up until the manager asks again.
            if (socket_of(node) != GBLNET_NO_SOCKET) {
                gblnet_close_message_send(node, WRITE_TIMEOUT);
                Sleep(250);
                gblnet_node_socket_remove(node);
                n.flag_reset = 0xFFFF;
                reset = TRUE;
            }
            idle = now();
        }
        LONG limit = gblnet_startup > 0 ? GBLNET_SETTLE_SILENCE : GBLNET_CLIENT_SILENCE;
        if (now() - silence >= limit) {
            if (socket_of(node) != GBLNET_NO_SOCKET) {
                if (traced())
                    dbg_printf("\nGBLNET(%02d):%s silent port - closing socket", node,
                               n.ip_address_string);
                gblnet_node_socket_remove(node);
            }
            n.flag_reset = 0xFFFF;
            if (n.comled_handle != 0xFFFF)
                comled_update(n.comled_handle, 1);
            silence = now();
            reset = TRUE;
        }
        if (socket_of(node) == GBLNET_NO_SOCKET)
            Sleep(250);
        gblnet_comled_check(node);
    }
    return 0;
}

DWORD gblnet_server_task(USER_PTR arg) {
    WORD node = static_cast<WORD>(arg);
    GBLNET_NODE &n = gblnet_node[node];
    gblnet_node_lock(node);
    TASKHDL me = n.task_no;
    if (n.comled_handle == 0xFFFF)
        n.comled_handle = comled_register3(RM_ZEBNODE, 0, 20000, n.ip_address, node, "ZEBNET2");
    gblnet_node_unlock(node);
    node_task_start_wait(me);
    LONG silence = now();
    BOOL reset = FALSE;
    for (;;) {
        exec_task_return(me);
        WORD type = 0;
        WORD m[GBLNET_SRV_MESSAGE / 2] = {};
        RET_CODE r = exec_message_pend(me, &type, m, sizeof m, 250, nullptr);
        if (r == EXEC_RET_MAILBOX_FULL) {
            gblnet_debug_event_count(node, m[1]);
            if (m[1] == GBLEVT_SRVRDEF && m[0] >= 3 && m[2] != GBLNET_NO_SOCKET) {
                _gblnet_node_socket_setup(node, m[2], TRUE);
                silence = now();
                reset = TRUE; // a fresh connection gets every subscribed status again
            } else if (m[1] == GBLEVT_OUTPUT_STATUS && m[0] >= 3 &&
                       socket_of(node) != GBLNET_NO_SOCKET) {
                if (gblnet_output_status_send(node, m[2]) &&
                    gblnet_send_txbuffer(node, WRITE_TIMEOUT) == COMERR_OK) {
                    silence = now();
                    if (n.comled_handle != 0xFFFF)
                        comled_update(n.comled_handle, 20000);
                } else {
                    gblnet_node_socket_remove(node);
                    n.flag_reset = 0xFFFF;
                    reset = TRUE;
                }
            }
            gblnet_send_txbuffer(node, WRITE_TIMEOUT);
            gblnet_comled_check(node);
            continue;
        }
        if (r != EXEC_RET_TIMEOUT && r != EXEC_RET_MAILBOX_FLAGGED)
            report_error(ERR_SOFTWARE, "");
        gblnet_send_txbuffer(node, WRITE_TIMEOUT);
        gblnet_comled_check(node);
        if (gblnet_receive(GBLOCK_NODE, node, 20, gblnet_server_receiver) == APCOM_OK) {
            silence = now();
            // The peer is back after a dropped link: every status it subscribed to goes again.
            if (reset && socket_of(node) != GBLNET_NO_SOCKET) {
                if (gblnet_output_status_resend(node)) {
                    reset = FALSE;
                } else {
                    gblnet_node_socket_remove(node);
                    n.flag_reset = 0xFFFF;
                }
            }
        }
        gblnet_send_txbuffer(node, WRITE_TIMEOUT);
        LONG limit = gblnet_startup > 0 ? GBLNET_SETTLE_SILENCE : GBLNET_SERVER_SILENCE;
        if (now() - silence > limit) {
            silence = now();
            if (socket_of(node) != GBLNET_NO_SOCKET) {
                if (traced())
                    dbg_printf("\nGBLNET(%02d):%s server rx timeout %ld ", node,
                               n.ip_address_string, static_cast<long>(limit));
                gblnet_node_socket_remove(node);
            }
            reset = TRUE;
            n.flag_reset = 0xFFFF;
            if (n.comled_handle != 0xFFFF)
                comled_update(n.comled_handle, 1);
        }
        gblnet_node_lock(node);
        if (n.socket != GBLNET_NO_SOCKET)
            n.idle_since = now();
        gblnet_node_unlock(node);
        gblnet_comled_check(node);
    }
    return 0;
}

APCOMERR gblnet_receive(WORD, WORD node, WORD timeout, GBLNET_RXFNC rxfnc) {
    if (socket_of(node) == GBLNET_NO_SOCKET)
        return APCOM_NOTREADY;
    bool any = false;
    for (;;) {
        Sleep(100);
        WORD socket = socket_of(node);
        if (socket == GBLNET_NO_SOCKET)
            break;
        BYTE buf[RX_READ_SIZE];
        WORD size = sizeof buf;
        COMERR r = TCPIPReceiveBuffer(socket, buf, &size, timeout);
        if (r != COMERR_OK) {
            // A peer that closed its side is gone: the link drops now rather than when it has
            // been silent long enough.
            if (r != COMERR_RCVTIMEOUT)
                gblnet_node_socket_remove(node);
            break;
        }
        if (size == 0)
            break;
        bool closed = false;
        if (gblnet_receive_bytes(node, buf, size, rxfnc, &closed))
            any = true;
        if (closed)
            break;
    }
    gblnet_send_txbuffer(node, WRITE_TIMEOUT);
    return any ? APCOM_OK : APCOM_TIMEOUT;
}

WORD gblnet_receive_bytes(WORD node, const BYTE *buf, WORD size, GBLNET_RXFNC rxfnc, bool *closed) {
    GBLNET_NODE &n = gblnet_node[node];
    WORD complete = 0;
    *closed = false;
    for (WORD i = 0; i < size && !*closed; i++) {
        if (buf[i] != GBLEOT) {
            if (n.rxmsg_put >= GBLNET_RXMSG_SIZE - 1) {
                // The rest of this read belongs to the message that did not fit.
                report_error(ERR_WARNING, "local tcpip buffer overrun");
                n.rxmsg_put = 0;
                break;
            }
            n.rxmsg[n.rxmsg_put++] = static_cast<char>(buf[i]);
            continue;
        }
        WORD length = n.rxmsg_put;
        n.rxmsg[length] = 0;
        n.rxmsg_put = 0;
        complete++;
        if (length) {
            dbg_print_message("RXB", node, n.rxmsg, length);
            if (length == 6 && memcmp(n.rxmsg, "ZCLOSE", 6) == 0) {
                gblnet_send_txbuffer(node, WRITE_TIMEOUT);
                gblnet_node_socket_remove(node);
                *closed = true;
            } else if (length == 7 && memcmp(n.rxmsg, "ZHELLO?", 7) == 0) {
                gblnet_send_txbuffer(node, WRITE_TIMEOUT);
                gblnet_idle_message_reply(node, WRITE_TIMEOUT);
            } else if (rxfnc) {
                rxfnc(node, n.rxmsg, length);
            }
        }
        if (n.comled_handle != 0xFFFF)
            comled_update(n.comled_handle, 20000);
    }
    return complete;
}

COMERR _gblnet_write_txbuffer(WORD node, const void *message, WORD length, WORD timeout,
                              BOOL *flushed) {
    GBLNET_NODE &n = gblnet_node[node];
    COMERR r = COMERR_OK;
    if (flushed)
        *flushed = FALSE;
    if (!message)
        return gblnet_send_txbuffer(node, timeout);
    if (n.txmsg_put + length > TXMSG_BUFFER_SIZE) {
        r = gblnet_send_txbuffer(node, timeout);
        if (flushed)
            *flushed = TRUE;
    }
    if (length > TXMSG_BUFFER_SIZE)
        return _gblnet_send_message(node, message, length, timeout);
    memcpy(n.txmsg_buffer + n.txmsg_put, message, length);
    n.txmsg_put = static_cast<WORD>(n.txmsg_put + length);
    return r;
}

COMERR gblnet_send_txbuffer(WORD node, WORD timeout) {
    GBLNET_NODE &n = gblnet_node[node];
    if (n.txmsg_put == 0)
        return COMERR_OK;
    WORD put = n.txmsg_put;
    n.txmsg_put = 0;
    if (socket_of(node) == GBLNET_NO_SOCKET)
        return COMERR_OK; // nothing can leave: the link is down and the bytes are stale
    _gblnet_send_message(node, n.txmsg_buffer, put, timeout);
    return COMERR_OK;
}

COMERR _gblnet_send_message(WORD node, const void *bytes, WORD length, WORD timeout) {
    if (!TCPIP_installed)
        return COMERR_OK;
    WORD socket = socket_of(node);
    if (socket == GBLNET_NO_SOCKET) {
        report_error(ERR_SOFTWARE, "tx with null socket");
        return COMERR_OK;
    }
    dbg_print_message("TX ", node, static_cast<const char *>(bytes), length);
    const BYTE *p = static_cast<const BYTE *>(bytes);
    WORD total = 0;
    COMERR r = COMERR_OK;
    while (r == COMERR_OK && total < length) {
        WORD sent = static_cast<WORD>(length - total);
        r = TCPIPSendBuffer(socket, p + total, &sent, timeout);
        if (r == COMERR_OK && sent == 0)
            break;
        total = static_cast<WORD>(total + sent);
    }
    return r;
}

BOOL gblnet_socket_setup(DWORD address, WORD *socket) {
    char text[32];
    MySnprintf(text, sizeof text, "%lu.%lu.%lu.%lu:%u", static_cast<unsigned long>(address >> 24),
               static_cast<unsigned long>((address >> 16) & 255),
               static_cast<unsigned long>((address >> 8) & 255),
               static_cast<unsigned long>(address & 255), static_cast<unsigned>(GBLNET_PORT));
    WORD handle = GBLNET_NO_SOCKET;
    *socket = GBLNET_NO_SOCKET;
    if (TCPIPInstall3(0, text, nullptr, 0, CLIENT_MODE, &handle, 250) != COMERR_OK)
        return FALSE;
    COMERR why = COMERR_OK;
    SOCKET_CTRL *record = TCPIPgetHandle(handle);
    if (!record || !_connected(record, &why, 1000, __FILE__, __LINE__)) {
        TCPIPUninstall(handle);
        return FALSE;
    }
    *socket = handle;
    return TRUE;
}

BOOL _gblnet_node_socket_setup(WORD node, WORD socket, BOOL setup) {
    GBLNET_NODE &n = gblnet_node[node];
    if (!setup)
        return socket_of(node) != GBLNET_NO_SOCKET;
    gblnet_node_lock(node);
    DWORD ip = n.ip_address;
    WORD old = n.socket;
    gblnet_node_unlock(node);
    if (socket == GBLNET_NO_SOCKET) {
        if (ip == GBLNET_NO_ADDRESS || ip == 0)
            return FALSE;
        if (old != GBLNET_NO_SOCKET)
            return TRUE;
        WORD s = GBLNET_NO_SOCKET;
        if (!gblnet_socket_setup(ip, &s))
            return FALSE;
        gblnet_node_lock(node);
        n.socket = s;
        n.rxmsg_put = 0;
        gblnet_node_unlock(node);
        return TRUE;
    }
    if (ip == GBLNET_NO_ADDRESS || ip == 0) {
        if (traced())
            dbg_printf("\nGBLNET(%02d):%s node_socket_setup with NULL IP address ", node,
                       n.ip_address_string);
        report_error(ERR_SOFTWARE, "");
        TCPIPUninstall(socket);
        return FALSE;
    }
    if (old != GBLNET_NO_SOCKET && old != socket)
        gblnet_node_socket_remove(node);
    gblnet_node_lock(node);
    n.socket = socket;
    n.rxmsg_put = 0;
    n.txmsg_put = 0;
    gblnet_node_unlock(node);
    return FALSE;
}

BOOL _gblnet_node_socket_remove(WORD node, const char *file, int line) {
    GBLNET_NODE &n = gblnet_node[node];
    gblnet_node_lock(node);
    WORD s = n.socket;
    n.socket = GBLNET_NO_SOCKET;
    n.rxmsg_put = 0;
    gblnet_node_unlock(node);
    if (s == GBLNET_NO_SOCKET) {
        if (traced())
            dbg_printf("(was already closed) ");
        return FALSE;
    }
    TCPIPUninstall(s);
    if (traced())
        dbg_printf("\nGLBNET:%s: %s-%d %s ", n.ip_address_string, file ? file : "", line,
                   "socket removed");
    uip_glbnet_update();
    return TRUE;
}

static COMERR send_text(WORD node, const char *text, WORD timeout) {
    char m[16];
    int len = MySnprintf(m, sizeof m, "%s%c", text, GBLEOT);
    return _gblnet_send_message(node, m, static_cast<WORD>(len), timeout);
}

COMERR gblnet_idle_message_send(WORD node, WORD timeout) {
    return send_text(node, "ZHELLO?", timeout);
}

COMERR gblnet_close_message_send(WORD node, WORD timeout) {
    return send_text(node, "ZCLOSE", timeout);
}

COMERR gblnet_idle_message_reply(WORD node, WORD timeout) {
    return send_text(node, "ZHELLO!", timeout);
}

void gblnet_comled_check(WORD node) {
    GBLNET_NODE &n = gblnet_node[node];
    gblnet_node_lock(node);
    if (n.socket != GBLNET_NO_SOCKET && n.comled_handle == 0xFFFF)
        n.comled_handle = comled_register3(RM_ZEBNODE, 0, 4000, n.ip_address, node, "ZEBNET2");
    else if (n.socket == GBLNET_NO_SOCKET && n.comled_handle != 0xFFFF && n.client_node) {
        comled_unregister(n.comled_handle);
        n.comled_handle = 0xFFFF;
    }
    gblnet_node_unlock(node);
}

void dbg_print_message(const char *prefix, WORD node, const char *text, WORD length) {
    if (!traced() || !cs_debug_made)
        return;
    EnterCriticalSection(&cs_debug);
    dbg_printf("\nGBLNET(%02d):%s: %s: ", node, gblnet_node[node].ip_address_string, prefix);
    for (WORD i = 0; i < length; i++) {
        if (text[i] == 0)
            dbg_printf("<0>");
        else
            dbg_printf("%c", text[i]);
    }
    LeaveCriticalSection(&cs_debug);
}
