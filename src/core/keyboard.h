// The keyboard command task in its least form: it reads the keys of the three keyboards as the
// debug commands will, echoes them with debug flag 0x6D, and acts on none yet.
#pragma once

#include "exec/task.h"

// The command task's body (installed as kbd_hooks.pc_kbd).
DWORD pc_kbd(USER_PTR user_ptr);
// One read of step 3: the next key, a 0 or 224 prefix taken with its key as 1000 plus the key.
int pc_kbd_read_key();
