// The keyboard command task: the service console's keys from the local keyboard, the remote
// terminal and the web terminal, offered to the debug pages first and then run as the direct
// commands and the timed test sequence. Keys of the web terminal are any web user's: they reach
// dumps and pages but never a command that restarts, exits, clears or injects a fault.
#pragma once

#include <atomic>
#include <cstddef>

#include "exec/task.h"

// Where a key came from.
enum KBD_SOURCE : int { KBD_LOCAL = 0, KBD_REMOTE = 1, KBD_WEB = 2 };

constexpr int KBD_SEQUENCE_QUIET_MS = 2000; // quiet after which a test sequence acts
constexpr size_t KBD_MEMORY_TEST_STEP = 5242880;

extern WORD debug_test_state;
// Ctrl+P: debug pages are copied into the debug file as they are shown (the debug pages read it).
extern std::atomic<BOOL> debug_page_print_active;

// The command task's body (installed as kbd_hooks.pc_kbd).
DWORD pc_kbd(USER_PTR user_ptr);
// One read of step 3: the next key, a 0 or 224 prefix taken with its key (from the same
// keyboard) as 1000 plus the key; echoed under debug flag 0x6D. Waits when no key waits.
int pc_kbd_read_key();
// The keyboard the last key read came from.
KBD_SOURCE pc_kbd_key_source();
// Acts on one key from source: debug pages first, then the test sequence or a direct command.
void pc_kbd_key(int key, KBD_SOURCE source);
// Runs the action of the test sequence when its quiet time has passed; TRUE when it ran one.
BOOL pc_kbd_sequence_check();
// Ends any open test sequence without an action, forgets the memory test block (tests).
void pc_kbd_reset();

// The memory test's allocator (realloc); tests put one in that fails.
extern void *(*kbd_memory_test_realloc)(void *block, size_t size);
