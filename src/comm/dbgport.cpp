// The debug-port device and the serial debug port. The device's one task samples every serial
// port's error counters in turn; the serial debug port only keeps its line open.
#include "comm/dbgport.h"

#include <atomic>
#include <cstring>

#include "comm/serial/async.h"
#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "log/logger.h"

BYTE serial_debug_kernel_error[32][16];

namespace {

MAILBOX debug_mailbox;
TASKHDL debug_task_no = NULL_TASK;
CRITICAL_SECTION cs_srdbg;
std::atomic<BOOL> txready{FALSE};

DWORD debug_task(USER_PTR) {
    for (;;) {
        for (LPORT port = 0; port < MAX_ASYNC_PORT; port++) {
            if (exec_task_return(debug_task_no))
                return 0;
            exec_task_delay(0, 250);
            COMASYNC_COUNTER c = {};
            if (Async_error_counter(port, &c) == -1)
                continue;
            BYTE *row = serial_debug_kernel_error[port];
            row[6] = static_cast<BYTE>(c.overrun);
            row[7] = static_cast<BYTE>(c.parity);
            row[8] = static_cast<BYTE>(c.frame);
            row[9] = static_cast<BYTE>(c.brk);
        }
        exec_mailbox_pend(nullptr, &debug_mailbox, 250);
    }
}

void srdbg_intpt_hdlr(WORD port, WORD event, void *) {
    if (event != 1)
        return;
    txready = TRUE;
    AsyncEnableInterrupt(port, 3, 3);
}

} // namespace

BOOL debug_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL first_device) {
    if (!first_device)
        return FALSE;
    exec_mailbox_setup(&debug_mailbox);
    BOOL ok = FALSE;
    TASKHDL n = exec_task_assign();
    if (n != NULL_TASK) {
        debug_task_no = n;
        if (current_os_version > 0)
            exec_task_create(n, debug_task, 500, 2, 0, 0);
        ok = TRUE;
    }
    dbm_printf("\ndebug_log %lx &dbl_put %lx", reinterpret_cast<unsigned long>(debug_log),
               reinterpret_cast<unsigned long>(&dbl_put));
    return ok;
}

BOOL debug_remove(LPORT, DEVIDX, BOOL last_device) {
    if (last_device && debug_task_no != NULL_TASK) {
        MAILBOX_DATA wake = {};
        exec_mailbox_post(&wake, &debug_mailbox);
        exec_task_delete(debug_task_no);
        debug_task_no = NULL_TASK;
    }
    return TRUE;
}

void debug_register(PPORT, WORD, BOOL, COMM_INIT_FNC) {}

void dbgport_register() {
    COMM_HANDLERS h;
    h.setup = debug_setup;
    h.remove = debug_remove;
    h.register_port = debug_register;
    comm_model_driver_register(RM_DEBUGPORT, h);
}

void srdbg_init() {
    if (!debug_flag[0x04])
        return;
    InitializeCriticalSection(&cs_srdbg, 0);
    if (AsyncInstallUIP(0, PS_STD, "38400/7/e/1", srdbg_intpt_hdlr, nullptr))
        AsyncEnableInterrupt(0, 3, 3);
}
