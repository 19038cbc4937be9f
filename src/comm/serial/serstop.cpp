// The end of a serial reader's port task when its port is removed.
#include "comm/serial/serstop.h"

#include "exec/task.h"
#include "port/win32.h"

void serial_reader_task_stop(WORD model, LPORT logical_port, WORD *task_no, BOOL *run,
                             MAILBOX *wake) {
    if (__atomic_load_n(task_no, __ATOMIC_ACQUIRE) == NULL_TASK)
        return;
    __atomic_store_n(run, FALSE, __ATOMIC_RELEASE);
    unlockw_logical_port(model, logical_port);
    if (wake) {
        MAILBOX_DATA datum = {};
        exec_mailbox_post(&datum, wake);
    }
    while (__atomic_load_n(task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
        Sleep(10);
    lockw_logical_port(model, logical_port);
}
