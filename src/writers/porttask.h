// The start of a port task the networked display and multiviewer drivers share: a task that
// takes messages, its handle kept in the port's record before it runs.
#pragma once

#include <atomic>

#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "port/wintypes.h"

// Starts body on arg with a message queue; FALSE, warning no_free or not_started, when no task
// is free or it would not start (task_no is NULL_TASK again then).
BOOL porttask_start(std::atomic<WORD> &task_no, TASK_FUNCTION body, USER_PTR arg,
                    const char *no_free, const char *not_started);
