// Asking a writer port's task for a full evaluation of its displays: the port's
// evaluation_request flag, set under cs_evaluate where the task reads and clears it, and a
// post that wakes the task.
#pragma once

#include "port/win32.h"
#include "port/wintypes.h"
#include "writers/serwalk.h"

// Raises the port's evaluation request and wakes its task. The caller holds no cs_evaluate.
template <typename PORT> void evalreq_raise(PORT &p) {
    EnterCriticalSection(&p.cs_evaluate);
    p.evaluation_request = TRUE;
    LeaveCriticalSection(&p.cs_evaluate);
    serwalk_mailbox_post(&p.rdy);
}
