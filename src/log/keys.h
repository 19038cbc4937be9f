// The console keyboards: the local keyboard (standard input, when it is a terminal, decoded from
// terminal escape sequences into PC key codes), the remote terminal and the web terminal, read
// by the keyboard command task through lr_kbhit/lr_getch and woken by three events.
#pragma once

#include "exec/task.h"
#include "port/wintypes.h"

// Auto-reset events: local keyboard, remote terminal, web terminal.
constexpr int KB_EVENTS = 3;
extern HANDLE KbEventList[KB_EVENTS];
extern int kbd_thread_id;    // the command task's thread, -1 until it runs
extern int lclkbd_thread_id; // the local keyboard task's thread
extern TASKHDL pc_kbd_task_no;
extern TASKHDL local_kbd_task_no;

// What the keyboards need of later subsystems: the command task (core's pc_kbd) and the key
// rings of the remote and web terminals. Null: no command task, no keys there.
struct KBD_HOOKS {
    TASK_FUNCTION pc_kbd;
    BOOL (*remterm_kbhit)();
    int (*remterm_getch)();
    BOOL (*webterm_kbhit)();
    int (*webterm_getch)();
};
extern KBD_HOOKS kbd_hooks;

// Creates the events and the command task; the local keyboard task only when standard input is
// a terminal (a headless unit reads no keys and never touches the terminal's modes).
void kbd_init();
// -1 when a key waits at any of the three keyboards, else 0.
int lr_kbhit();
// The next key (local first, then remote, then web); waits without limit when none waits.
int lr_getch();
// Signal the local, remote and web keyboard events; return 1.
int kbd_hdlr1(void *record, int dummy);
int kbd_hdlr2(void *record, int dummy);
int kbd_hdlr3(void *record, int dummy);

// The local key ring (254 keys): one writer, the local keyboard task; one reader.
BOOL localkbd_kbhit();
int localkbd_getch();             // 0, and the ring reset, when empty
BOOL localkbd_putch(int keycode); // FALSE when full (the key is dropped)

// The escape decoder: four fields of up to three characters each.
constexpr int KBD_FIELDS = 4;
constexpr int KBD_FIELD_SIZE = 4;
// Feeds one byte: 0 a plain character completed, -1 an escape sequence completed (code and
// *ncount hold its fields), 1 or 2 while a sequence is open. A byte 0 resets the decoder.
int localkbd_parse(int ch, char code[KBD_FIELDS][KBD_FIELD_SIZE], int *ncount);
// The PC scan code of a completed sequence, 0 when it names no key.
int localkbd_translate(const char code[KBD_FIELDS][KBD_FIELD_SIZE], int count);
// What the local keyboard task does with bytes read: decoded keys into the ring (a line feed
// as 13, a sequence as 224 and its scan code, put only when both fit; a plain byte 224 is
// dropped with a warning) and the local event signalled.
void localkbd_feed(const char *bytes, size_t length);
