// The keyboard command task: waits on the three keyboard events, reads every key that waits and
// echoes it under debug flag 0x6D. The commands the keys will run come later; no key acts yet.
#include "core/keyboard.h"

#include <cctype>

#include "exec/taskcheck.h"
#include "log/debugflags.h"
#include "log/keys.h"
#include "log/logger.h"
#include "port/win32.h"

constexpr int DEBUG_FLAG_KEY_ECHO = 0x6D;
constexpr DWORD KBD_WAIT_MS = 2000;

int pc_kbd_read_key() {
    int key = lr_getch();
    if (key == 0 || key == 224)
        key = 1000 + lr_getch();
    if (debug_flag[DEBUG_FLAG_KEY_ECHO]) {
        if (key < 128 && isprint(key))
            dbg_printf_ex(1, "\n0x%02x <%c> ", key, key);
        else
            dbg_printf_ex(1, "\n0x%02x ", key);
    }
    return key;
}

DWORD pc_kbd(USER_PTR) {
    kbd_thread_id = static_cast<int>(GetCurrentThreadId());
    exec_task_report_except(exec_thread_handle(pc_kbd_task_no));
    for (;;) {
        WaitForMultipleObjects(KB_EVENTS, KbEventList, FALSE, KBD_WAIT_MS);
        while (lr_kbhit())
            pc_kbd_read_key();
        if (exec_task_return(pc_kbd_task_no))
            break;
    }
    return 0;
}
