// The end of a serial reader's port task when its port is removed.
#pragma once

#include "comm/ports.h"
#include "exec/mailbox.h"

// Ends the task of a reader's port from the port's removal, which holds the logical port's
// write lock: clears the task's run flag, wakes the task through its mailbox when it waits on
// one (wake may be null), and lets the lock go until the task has given up its number (each of
// its passes takes the lock), then takes the lock again. Nothing happens without a task.
void serial_reader_task_stop(WORD model, LPORT logical_port, WORD *task_no, BOOL *run,
                             MAILBOX *wake);
