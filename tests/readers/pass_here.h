// The tally engine's change list and the tally task's own post, bound for a reader test in
// place of the recorders, with a task that is made but never started: whether a reader's change
// woke the task (its message stays queued) or a pass run for it on the reader's task took the
// change from the list.
#pragma once

#include <atomic>

#include "exec/task.h"
#include "router/router.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "var/varhooks.h"

namespace zeb_test {

// The status-change posts made, each counted once the post returned.
inline std::atomic<int> pass_here_posts{0};

inline void pass_here_post(WORD kind, const char *file, int line) {
    _tally_calc_post(kind, file, line);
    if (kind == TEO_STATUS_CHANGE)
        pass_here_posts++;
}

// After the router model and its hooks are set up, and before the reader under test posts.
// TRUE.
inline bool pass_here_bind() {
    router_hooks.tally_calc_post = pass_here_post;
    router_hooks.tally_change_list_update = [](MEMIDX index, BYTE type, const char *file,
                                               int line) {
        _tally_queue_change_list_update(index, type, file, line);
    };
    router_hooks.tally_selection_change_list_update = [](MEMIDX output, const char *file,
                                                         int line) {
        _tally_queue_change_list_selection_update(output, file, line);
    };
    tally_task_calls.calc_post = pass_here_post;
    tally_queue_init();
    tally_queue_change_list_clear();
    if (!tally_task_init())
        return false;
    tally_task_running = TRUE; // posts count; the task itself is never started
    return true;
}

inline DWORD pass_here_messages() {
    return __atomic_load_n(&tcb[tally_task_no].message_count, __ATOMIC_ACQUIRE);
}

// The task was sent its message, or a pass for it took the changes from the list (each change
// is listed before it is posted).
inline bool pass_here_settled() {
    return pass_here_messages() > 0 ||
           (pass_here_posts > 0 && tally_queue_change_list_count_get() == 0);
}

} // namespace zeb_test
