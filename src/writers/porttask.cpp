// The start of a networked driver's port task (porttask.h).
#include "writers/porttask.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "comm/ip/tcpip.h"
#include "exec/mailbox.h"
#include "util/snprintf.h"

DWORD porttask_unsent(WORD handle) {
    DWORD fd = TCPIPgetSocket(handle);
    int unsent = 0;
    if (fd == 0xFFFFFFFF || static_cast<int>(fd) <= 0 ||
        ioctl(static_cast<int>(fd), SIOCOUTQNSD, &unsent) != 0 || unsent < 0)
        return 0;
    return static_cast<DWORD>(unsent);
}

WORD porttask_connect(DWORD ip_address, WORD ip_port, WORD no_handle) {
    DWORD a = ip_address;
    char address[32];
    MySnprintf(address, sizeof address, "%u.%u.%u.%u:%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
               (a >> 8) & 0xFF, a & 0xFF, ip_port);
    WORD handle = no_handle;
    COMERR err = TCPIPInstall3(0, address, nullptr, 0, CLIENT_MODE, &handle, 250);
    return err == COMERR_OK ? handle : no_handle;
}

BOOL porttask_start(std::atomic<WORD> &task_no, TASK_FUNCTION body, USER_PTR arg,
                    const char *no_free, const char *not_started) {
    TASKHDL no = exec_task_assign();
    if (no == NULL_TASK) {
        report_error(ERR_WARNING, no_free);
        return FALSE;
    }
    exec_message_setup_ex(no, TRUE, FALSE);
    task_no = no;
    if (exec_task_create_ex(no, body, EXPRESSION_TASK_STACK, 1, 0, 0, arg, 0) != RET_OK) {
        task_no = NULL_TASK;
        exec_message_setup(no, FALSE);
        exec_task_unassign(no);
        report_error(ERR_WARNING, not_started);
        return FALSE;
    }
    return TRUE;
}
