// The console keyboards: the local key ring filled by the local keyboard task from standard
// input, the escape decoder and its PC scan-code tables, and the one pair of calls through which
// the keyboard command task reads the local, remote and web keyboards.
#include "log/keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exec/report.h"
#include "exec/taskcheck.h"
#include "log/logger.h"
#include "port/win32.h"

HANDLE KbEventList[KB_EVENTS];
int kbd_thread_id = -1;
int lclkbd_thread_id;
TASKHDL pc_kbd_task_no = NULL_TASK;
TASKHDL local_kbd_task_no = NULL_TASK;
KBD_HOOKS kbd_hooks;

constexpr DWORD KBD_TASK_STACK = 40000;
constexpr int KBD_TASK_PRIORITY = 1;
constexpr int ESC = 0x1B;

// ---- The local key ring ----

constexpr int LOCAL_RING = 255;
static int local_keyboard_buffer[LOCAL_RING];
static std::atomic<int> local_keyboard_put;
static std::atomic<int> local_keyboard_get;

BOOL localkbd_kbhit() {
    return local_keyboard_put.load() != local_keyboard_get.load();
}

int localkbd_getch() {
    int get = local_keyboard_get.load();
    if (get == local_keyboard_put.load()) {
        local_keyboard_put = 0;
        local_keyboard_get = 0;
        return 0;
    }
    int key = local_keyboard_buffer[get];
    local_keyboard_get = (get + 1) % LOCAL_RING;
    return key;
}

// Whether n more keys fit into the ring.
static bool localkbd_room(int n) {
    int used = (local_keyboard_put.load() - local_keyboard_get.load() + LOCAL_RING) % LOCAL_RING;
    return LOCAL_RING - 1 - used >= n;
}

BOOL localkbd_putch(int keycode) {
    int put = local_keyboard_put.load();
    int next = (put + 1) % LOCAL_RING;
    if (next == local_keyboard_get.load())
        return FALSE;
    local_keyboard_buffer[put] = keycode;
    local_keyboard_put = next;
    return TRUE;
}

// ---- Escape decoding ----

namespace {

constexpr int K_ROWS = 5, K_COLS = 25, O_COLS = 14, A_COLS = 80;

struct key_tables {
    std::array<std::array<WORD, K_COLS>, K_ROWS> K{};
    std::array<std::array<WORD, O_COLS>, K_ROWS> O{};
    std::array<WORD, A_COLS> A{};
};

// Each entry is 1000 plus the key's PC BIOS scan code; 0 is no key. Rows: no modifier, Shift,
// Alt, modifier 4 (empty), Ctrl.
constexpr key_tables make_tables() {
    key_tables t{};
    auto k = [&t](int row, int index, int scan) {
        t.K[row][index] = static_cast<WORD>(1000 + scan);
    };
    auto o = [&t](int row, char final, int scan) {
        t.O[row][final - 'F'] = static_cast<WORD>(1000 + scan);
    };
    // Cursor and editing keys: Insert, Delete, Page Up, Page Down, Up, Down, Right, Left.
    const int edit_index[8] = {2, 3, 5, 6, 10, 11, 12, 13};
    const int edit_scan[3][8] = {{82, 83, 73, 81, 72, 80, 77, 75},
                                 {162, 163, 153, 161, 152, 160, 157, 155},
                                 {146, 147, 132, 118, 141, 145, 116, 115}};
    const int edit_row[3] = {0, 2, 4};
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 8; i++)
            k(edit_row[r], edit_index[i], edit_scan[r][i]);
    // F5 to F12: indexes 15, 17-21, 23, 24; F1 of each row's run is its first scan code.
    const int fkey_index[8] = {15, 17, 18, 19, 20, 21, 23, 24};
    const int f1_scan[4] = {59, 84, 104, 94}; // rows 0, 1, 2, 4
    const int f11_scan[4] = {133, 135, 139, 137};
    const int f_row[4] = {0, 1, 2, 4};
    for (int r = 0; r < 4; r++) {
        int f5 = r == 0 ? 63 : f1_scan[r] + 4;
        for (int i = 0; i < 6; i++)
            k(f_row[r], fkey_index[i], f5 + i);
        k(f_row[r], 23, f11_scan[r]);
        k(f_row[r], 24, f11_scan[r] + 1);
        for (int i = 0; i < 4; i++)
            o(f_row[r], static_cast<char>('P' + i), f1_scan[r] + i);
    }
    // End and Home after "O".
    o(0, 'F', 79);
    o(0, 'H', 71);
    o(2, 'F', 159);
    o(2, 'H', 151);
    o(4, 'F', 117);
    o(4, 'H', 119);
    // Alt with a character from '+' to 'z'.
    auto a = [&t](char ch, int scan) { t.A[ch - '+'] = static_cast<WORD>(1000 + scan); };
    const char *rows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const int first[3] = {16, 30, 44};
    for (int r = 0; r < 3; r++)
        for (int i = 0; rows[r][i]; i++)
            a(rows[r][i], first[r] + i);
    for (int d = 1; d <= 9; d++)
        a(static_cast<char>('0' + d), 119 + d);
    a('0', 129);
    a('-', 130);
    a('=', 131);
    a('[', 26);
    a(']', 27);
    a(';', 39);
    a('`', 41);
    a('\\', 43);
    a(',', 51);
    a('.', 52);
    a('/', 53);
    a('+', 78);
    return t;
}

constexpr key_tables tables = make_tables();

int parse_state;
int parse_field;

} // namespace

int localkbd_parse(int ch, char code[KBD_FIELDS][KBD_FIELD_SIZE], int *ncount) {
    auto start = [&] {
        memset(code, 0, KBD_FIELDS * KBD_FIELD_SIZE);
        parse_field = 0;
    };
    if (ch == 0) {
        parse_state = 0;
        start();
        *ncount = 0;
        return 0;
    }
    if (parse_state != 0 && ch == ESC) {
        parse_state = 0; // an ESC in a sequence starts a new one
    } else if (parse_state != 0 && ch == '\n') {
        parse_state = 0; // a line feed abandons the sequence and counts as itself
    }
    switch (parse_state) {
    case 0:
        start();
        if (ch == ESC) {
            parse_state = 1;
            *ncount = 0;
            return 1;
        }
        code[0][0] = static_cast<char>(ch);
        *ncount = 1;
        return 0;
    case 1:
        code[0][0] = static_cast<char>(ch);
        if (ch == '[' || ch == 'O') {
            parse_field = 1;
            parse_state = 2;
            *ncount = 1;
            return 2;
        }
        parse_state = 0; // Alt and the character
        *ncount = 1;
        return -1;
    default: {
        char *field = code[parse_field];
        size_t used = strnlen(field, KBD_FIELD_SIZE);
        if (ch >= '0' && ch <= '9') {
            if (used < KBD_FIELD_SIZE - 1)
                field[used] = static_cast<char>(ch);
            *ncount = parse_field + 1;
            return 2;
        }
        if (ch == ';') {
            if (parse_field < KBD_FIELDS - 1)
                parse_field++;
            *ncount = parse_field + 1;
            return 2;
        }
        // The final character is a field of its own after any digits.
        if (used > 0 && parse_field < KBD_FIELDS - 1)
            parse_field++;
        code[parse_field][0] = static_cast<char>(ch);
        code[parse_field][1] = 0;
        *ncount = parse_field + 1;
        parse_state = 0;
        return -1;
    }
    }
}

static bool is_letter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

static int table_code(int value) {
    return value >= 1000 ? value - 1000 : 0;
}

int localkbd_translate(const char code[KBD_FIELDS][KBD_FIELD_SIZE], int count) {
    char kind = code[0][0];
    int after = count - 1;
    if (kind != '[' && kind != 'O') {
        if (count == 1 && kind >= '+' && kind <= 'z')
            return table_code(tables.A[kind - '+']);
        return 0;
    }
    int row = 0, index = -1;
    if (kind == 'O') {
        if (after == 1) {
            index = code[1][0] - 'F';
        } else if (after == 3) {
            row = code[2][0] - '1';
            index = code[3][0] - 'F';
        }
        if (row < 0 || row >= K_ROWS || index < 0 || index >= O_COLS)
            return 0;
        return table_code(tables.O[row][index]);
    }
    if (after == 1 || after == 2) {
        index = is_letter(code[1][0]) ? code[1][0] - 55 : atoi(code[1]);
    } else if (after == 3) {
        row = code[2][0] - '1';
        index = code[3][0] == '~' ? atoi(code[1]) : code[3][0] - 55;
    }
    if (row < 0 || row >= K_ROWS || index < 0 || index >= K_COLS)
        return 0;
    return table_code(tables.K[row][index]);
}

static char decode_code[KBD_FIELDS][KBD_FIELD_SIZE];

void localkbd_feed(const char *bytes, size_t length) {
    bool put = false;
    for (size_t i = 0; i < length; i++) {
        int ch = static_cast<unsigned char>(bytes[i]);
        int count = 0;
        int result = localkbd_parse(ch, decode_code, &count);
        if (result == 0 && ch == 224) {
            // Read back, a plain 224 would be the first of a key's two codes and take the next
            // key as its second (or wait for one).
            report_error(ERR_WARNING, "local keyboard: byte 0xE0 dropped");
        } else if (result == 0 && ch != 0) {
            localkbd_putch(ch == '\n' ? 13 : ch);
            put = true;
        } else if (result == -1 && localkbd_room(2)) {
            // Both codes or neither: a lone first one would pair with the next key.
            localkbd_putch(224);
            localkbd_putch(localkbd_translate(decode_code, count));
            put = true;
        }
    }
    if (put && KbEventList[0])
        SetEvent(KbEventList[0]);
}

// ---- The keyboards together ----

int lr_kbhit() {
    if (localkbd_kbhit())
        return -1;
    if (kbd_hooks.remterm_kbhit && kbd_hooks.remterm_kbhit())
        return -1;
    if (kbd_hooks.webterm_kbhit && kbd_hooks.webterm_kbhit())
        return -1;
    return 0;
}

int lr_getch() {
    for (;;) {
        if (localkbd_kbhit())
            return localkbd_getch();
        if (kbd_hooks.remterm_kbhit && kbd_hooks.remterm_kbhit())
            return kbd_hooks.remterm_getch();
        if (kbd_hooks.webterm_kbhit && kbd_hooks.webterm_kbhit())
            return kbd_hooks.webterm_getch();
        WaitForMultipleObjects(KB_EVENTS, KbEventList, FALSE, INFINITE);
    }
}

static int kbd_signal(int which) {
    if (KbEventList[which])
        SetEvent(KbEventList[which]);
    return 1;
}

int kbd_hdlr1(void *, int) {
    return kbd_signal(0);
}
int kbd_hdlr2(void *, int) {
    return kbd_signal(1);
}
int kbd_hdlr3(void *, int) {
    return kbd_signal(2);
}

// ---- The local keyboard task ----

// The terminal's modes as found, restored when the task ends and when the process exits.
static struct termios saved_modes;
static std::atomic<bool> modes_changed;

static void terminal_restore() {
    if (modes_changed.exchange(false))
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

// Characters without line editing and without echo, as "stty cbreak -echo" sets them.
static bool terminal_cbreak() {
    if (tcgetattr(STDIN_FILENO, &saved_modes) != 0)
        return false;
    struct termios raw = saved_modes;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    exec_exit_hook = terminal_restore; // the unit ends with _exit, past any atexit
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        return false;
    modes_changed = true;
    return true;
}

// Restores the terminal however the task ends (its loop check may end the thread at once).
struct terminal_guard {
    ~terminal_guard() { terminal_restore(); }
};

static DWORD local_kbd(USER_PTR) {
    lclkbd_thread_id = static_cast<int>(GetCurrentThreadId());
    exec_task_report_except(exec_thread_handle(local_kbd_task_no)); // it waits in poll
    terminal_guard restore;
    if (!terminal_cbreak())
        dbg_printf("\nlocal keyboard: terminal modes not set ");
    local_keyboard_put = 0;
    local_keyboard_get = 0;
    int count = 0;
    localkbd_parse(0, decode_code, &count);
    while (!exec_task_return(local_kbd_task_no)) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        int ready = poll(&in, 1, 1000);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char bytes[16];
        ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break; // the terminal is gone: no keys will come
        if (n > 0)
            localkbd_feed(bytes, static_cast<size_t>(n));
    }
    return 0;
}

// The task's number is stored before its thread can start, since the body reads it.
static void kbd_task_start(TASK_FUNCTION body, TASKHDL *task) {
    *task = exec_task_assign();
    if (*task == NULL_TASK)
        return;
    exec_task_create(*task, body, KBD_TASK_STACK, KBD_TASK_PRIORITY, 0, 0);
    exec_task_protect(*task);
}

void kbd_init() {
    static const char *names[KB_EVENTS] = {"LclKbEvent", "RmtKbEvent", "WebKbEvent"};
    for (int i = 0; i < KB_EVENTS; i++)
        if (!KbEventList[i])
            KbEventList[i] = CreateEvent(nullptr, FALSE, FALSE, names[i]);
    kbd_thread_id = -1;
    if (kbd_hooks.pc_kbd)
        kbd_task_start(kbd_hooks.pc_kbd, &pc_kbd_task_no);
    if (isatty(STDIN_FILENO))
        kbd_task_start(local_kbd, &local_kbd_task_no);
}
