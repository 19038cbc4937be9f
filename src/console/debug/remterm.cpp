// The remote terminal on TCP 10001: the server and its eight terminal threads, the log page's
// character stream (a chunk buffer and one chunk ring per terminal), the data page's repaint
// from the screen image, the login of a terminal when a password is set, and the key decoder
// with its key ring that the keyboard task reads.
#include "console/debug/remterm.h"

#include <crypt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "comm/ip/tcpip.h"
#include "console/conlink.h"
#include "console/debug/vt100.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/keys.h"
#include "log/logger.h"
#include "net/access.h"
#include "port/win32.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr BYTE ESC = 0x1B;
constexpr DWORD FULL_LINE_MS = 60000; // the "too many sockets" debug line, at most once a minute
constexpr int KEY_BLOCK = 1000;       // bytes read at once
constexpr int KEY_HELD_MAX = 4;       // bytes of a partial escape sequence
constexpr int KEY_DEPTH_MAX = 100;
constexpr WORD SEND_TIMEOUT = 500;
constexpr DWORD QUIET_MS = 99;
constexpr size_t LOGIN_LINE_MAX = 256;
// The sanitizers' checked frames need four times the stack.
#if defined(ZEB_SANITIZE) || defined(ZEB_TSAN)
constexpr unsigned TERMINAL_STACK = 4 * 40000;
#else
constexpr unsigned TERMINAL_STACK = 40000;
#endif

struct REMTERM_PORT {
    std::atomic<WORD> socket;              // 0xFFFF free
    std::atomic<THREAD_HANDLE> taskHandle; // 0 none
    std::atomic<BOOL> running;
    std::atomic<BOOL> logging_in; // taken, and its password not given yet
    std::atomic<DWORD> address;   // the peer's, host order
    int errors;
    // The chunk ring of the log page stream, under the send lock.
    BYTE chunk[REMTERM_SEND_BUFFER_SIZE][REMTERM_SEND_BUFFER_LENGTH + 1];
    int get;
    int put;
    // A partial escape sequence of this terminal's keys, under the send lock.
    BYTE held[KEY_HELD_MAX];
    int held_length;
};

REMTERM_PORT RemTermPortCtrl[MAX_REMTERMSOCKET];
std::atomic<WORD> RemTermPortServerSocket{NULL_SOCKET};
CRITICAL_SECTION cs_RemTermPortSendBuffer, cs_RemTermPortReceiveBuffer;
std::atomic<bool> made{false};

// The character buffer of the log page, under the send lock.
char send_temp_buf[REMTERM_SEND_BUFFER_LENGTH];
int send_temp_buf_ptr;
std::atomic<DWORD> put_message_gtick;

// The key ring: written by the terminal threads under the send lock, read by the key reader
// without it.
int chr_buffer[REMTERMBUFFERSIZE];
std::atomic<int> chr_get{0};
std::atomic<int> chr_put{0};
std::atomic<HANDLE> buffer_wait{0};

// Whether each of the calling thread's nested lock calls took the lock: a call made before the
// lock existed must not leave it.
thread_local uint64_t lock_taken_bits;
thread_local int lock_depth;
// A key overrun found under the send lock, reported once the lock is left: the report writes to
// the screen through locks of lower levels.
thread_local bool overrun_pending;

void overrun_report() {
    overrun_pending = false;
    report_error(ERR_WARNING, "Remote key buffer overrun");
}

// The repaint buffers, one per terminal thread.
char image[MAX_REMTERMSOCKET][REMTERM_IMAGE_SIZE];

void free_slot(REMTERM_PORT &t) {
    t.socket = NULL_SOCKET;
    t.taskHandle = 0;
    t.running = FALSE;
    t.logging_in = FALSE;
}

DWORD peer_address(WORD handle) {
    return TCPIPgetIPaddr(handle);
}

// The front panel shows for 4 s that a terminal opened or closed: 0x04, then the text with the
// terminal's address (its user message event).
constexpr WORD UIPDEVT_USER_MESSAGE = 21;
constexpr DWORD PANEL_NOTICE_MS = 4000;
void panel_notice(const char *what, DWORD a) {
    char text[48];
    MySnprintf(text, sizeof text, "\x04Remote %s: %lu.%lu.%lu.%lu", what,
               static_cast<unsigned long>((a >> 24) & 0xFF),
               static_cast<unsigned long>((a >> 16) & 0xFF),
               static_cast<unsigned long>((a >> 8) & 0xFF), static_cast<unsigned long>(a & 0xFF));
    DWORD timeout = PANEL_NOTICE_MS;
    comled_uip_data_event(0, UIPDEVT_USER_MESSAGE, __LINE__, text, nullptr, 1, &timeout);
}

void send_text(WORD handle, const char *text) {
    RemTermPortSendMessage(handle, reinterpret_cast<const BYTE *>(text), strlen(text),
                           SEND_TIMEOUT);
}

// ---- Login ----

// Wrong passwords per address: every wrong line pauses its terminal, the first few by
// REMTERM_WRONG_PAUSE_MS, each further one (from any connection of the address) twice as long
// as the one before, up to REMTERM_BACKOFF_MAX_MS. A good password, or ten minutes without a
// wrong one, forgets the address.
constexpr int BACKOFF_FREE = 3; // wrong lines of an address at the plain pause
constexpr DWORD BACKOFF_FORGET_MS = 600000;
constexpr int BACKOFF_ENTRIES = 32;
struct backoff_entry {
    DWORD ip;
    int wrong;
    DWORD last;
    bool used;
};
std::mutex backoff_lock;
backoff_entry backoff[BACKOFF_ENTRIES];

// Counts a wrong line of ip; the pause its terminal now waits.
DWORD backoff_wrong(DWORD ip) {
    std::lock_guard<std::mutex> hold(backoff_lock);
    DWORD now = read_timer_tick();
    backoff_entry *e = nullptr, *oldest = &backoff[0];
    for (backoff_entry &b : backoff) {
        if (b.used && b.ip == ip)
            e = &b;
        if (!b.used || (oldest->used && now - b.last > now - oldest->last))
            oldest = &b;
    }
    if (e && now - e->last > BACKOFF_FORGET_MS)
        e->wrong = 0;
    if (!e) {
        e = oldest;
        *e = {ip, 0, now, true};
    }
    e->wrong++;
    e->last = now;
    DWORD pause = REMTERM_WRONG_PAUSE_MS;
    for (int i = BACKOFF_FREE; i < e->wrong && pause < REMTERM_BACKOFF_MAX_MS; i++)
        pause *= 2;
    return pause < REMTERM_BACKOFF_MAX_MS ? pause : REMTERM_BACKOFF_MAX_MS;
}

void backoff_forget(DWORD ip) {
    std::lock_guard<std::mutex> hold(backoff_lock);
    for (backoff_entry &b : backoff)
        if (b.used && b.ip == ip)
            b = {};
}

// Waits ms on the tick, ending early when the terminal is asked to stop.
void pause_for(REMTERM_PORT &t, DWORD ms) {
    DWORD start = read_timer_tick();
    while (t.running && read_timer_tick() - start < ms)
        Sleep(20);
}

void address_text(char *text, size_t size, DWORD a) {
    MySnprintf(text, size, "%lu.%lu.%lu.%lu", static_cast<unsigned long>((a >> 24) & 0xFF),
               static_cast<unsigned long>((a >> 16) & 0xFF),
               static_cast<unsigned long>((a >> 8) & 0xFF), static_cast<unsigned long>(a & 0xFF));
}

// Constant-time comparison of two texts of equal length.
bool same_text(const char *a, const char *b) {
    size_t n = strlen(a);
    if (n != strlen(b))
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Asks for the password until a line matches (TRUE) or three lines did not, the login time
// ran out or the connection ends (FALSE). Every wrong line is answered only after its pause.
// Nothing else reaches the terminal and none of its bytes is taken as a key.
BOOL login(REMTERM_PORT &t, WORD handle) {
    char line[LOGIN_LINE_MAX + 1];
    size_t length = 0;
    bool too_long = false;
    int wrong = 0;
    DWORD a = peer_address(handle);
    char address[16];
    address_text(address, sizeof address, a);
    DWORD start = read_timer_tick();
    send_text(handle, "Password: ");
    while (t.running) {
        if (read_timer_tick() - start >= REMTERM_LOGIN_MS) {
            char text[96];
            MySnprintf(text, sizeof text,
                       "Remote terminal: no login from %s within %lu s, connection closed", address,
                       static_cast<unsigned long>(REMTERM_LOGIN_MS / 1000));
            report_error(ERR_WARNING, text);
            break;
        }
        BYTE block[KEY_BLOCK];
        WORD size = sizeof block;
        COMERR r = TCPIPReceiveBuffer_raw(handle, block, &size, 250);
        if (r == COMERR_CONNCLOSED)
            return FALSE;
        if (r != COMERR_OK)
            continue;
        for (WORD i = 0; i < size; i++) {
            BYTE c = block[i];
            if (c != '\r' && c != '\n') {
                if (length < LOGIN_LINE_MAX)
                    line[length++] = static_cast<char>(c);
                else
                    too_long = true;
                continue;
            }
            if (length == 0 && !too_long)
                continue; // the second half of CR LF
            line[length] = 0;
            BOOL good = !too_long && remterm_password_check(line);
            explicit_bzero(line, sizeof line);
            length = 0;
            too_long = false;
            if (good) {
                backoff_forget(a);
                return TRUE;
            }
            pause_for(t, backoff_wrong(a));
            if (++wrong >= REMTERM_LOGIN_TRIES) {
                char text[96];
                MySnprintf(text, sizeof text,
                           "Remote terminal: wrong password from %s, connection closed", address);
                // On the address's line a minute: a host may guess as often as the pause lets it.
                access_warning(ACCESS_ANY_PORT, a, text);
                return FALSE;
            }
            if (!t.running)
                break;
            send_text(handle, "\r\nPassword: ");
        }
    }
    explicit_bzero(line, sizeof line);
    return FALSE;
}

// ---- Output steps ----

// The log page: the next chunk of the terminal's ring, the character buffer moved into the
// rings first once the ring is empty and the screen has been quiet for 100 ms.
void log_page_step(int s, WORD handle) {
    REMTERM_PORT &t = RemTermPortCtrl[s];
    BYTE chunk[REMTERM_SEND_BUFFER_LENGTH + 1];
    int length = 0;
    remterm_lock();
    if (t.get == t.put && send_temp_buf_ptr > 0 &&
        read_timer_tick() - put_message_gtick.load() > QUIET_MS) {
        remterm_dump_to_send_buffer();
        put_message_gtick = read_timer_tick();
    }
    if (t.get != t.put) {
        length = t.chunk[t.get][0];
        memcpy(chunk, &t.chunk[t.get][1], static_cast<size_t>(length));
        t.get = (t.get + 1) % REMTERM_SEND_BUFFER_SIZE;
    }
    remterm_unlock();
    if (length)
        RemTermPortSendMessage(handle, chunk, static_cast<size_t>(length), SEND_TIMEOUT);
    Sleep(10);
}

// A data page: the whole screen image again.
void data_page_step(int s, WORD handle) {
    remterm_lock();
    size_t n = remterm_screen_image(image[s], sizeof image[s]);
    remterm_unlock();
    if (n == 0)
        RemTermPortCtrl[s].errors++;
    else
        RemTermPortSendMessage(handle, reinterpret_cast<const BYTE *>(image[s]), n, SEND_TIMEOUT);
}

// ---- Terminal thread ----

unsigned RemTermPortReceiveTask(void *arg) {
    int s = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
    REMTERM_PORT &t = RemTermPortCtrl[s];
    WORD handle = t.socket;
    THREAD_HANDLE self = GetCurrentThreadId_raw();
    t.taskHandle = self;
    exec_task_register(self, __FILE__, __LINE__, static_cast<WORD>(s));
    // A machine that refuses the priority warns once (inside) and the terminal runs as it is.
    SetThreadPriority(self, THREAD_PRIORITY_LOWEST);
    // A connection's own lines only when traced: anyone may connect as often as it likes.
    if (debug_flag[DEBUG_TCPIP])
        dbg_printf("\nReceive task started sockidx=%d sockhdl=%d ", s, handle);
    t.errors = 0;
    DWORD peer = peer_address(handle); // kept for the notice after the peer has gone
    bool admitted = remterm_password[0] == 0 || login(t, handle);
    t.logging_in = FALSE;
    if (admitted) {
        remterm_reset_terminal(handle);
        put_message_gtick = read_timer_tick();
        panel_notice("opened", peer);
    } else {
        t.running = FALSE;
    }
    int delay = REMTERM_DELAY_MIN;
    while (t.running) {
        BYTE block[KEY_BLOCK];
        WORD size = sizeof block;
        COMERR r = TCPIPReceiveBuffer_raw(handle, block, &size, static_cast<WORD>(delay));
        if (r == COMERR_OK && size > 0) {
            int before = chr_put.load();
            remterm_lock();
            remterm_check_input_key(s, block, size, &delay);
            remterm_unlock();
            if (chr_put.load() != before)
                kbd_hdlr2(nullptr, 0);
        }
        if (r == COMERR_OK || r == COMERR_RCVTIMEOUT) {
            // The page task changes the page type while terminals run.
            if (page_type.load(std::memory_order_relaxed) == STDOUT_PAGE)
                log_page_step(s, handle);
            else
                data_page_step(s, handle);
        } else if (r == COMERR_CONNCLOSED) {
            if (debug_flag[DEBUG_TCPIP])
                dbg_printf("\nREMTRM socket %d closing errors=%d ", handle, t.errors);
            t.running = FALSE;
        }
    }
    if (debug_flag[DEBUG_TCPIP])
        dbg_printf("\nReceive task exiting sockidx=%d sockhdl=%d ", s, handle);
    if (admitted)
        panel_notice("closed", peer);
    exec_task_unregister(self);
    // The slot is given back before the connection closes: a client that sees the close may
    // connect again at once, and finds its place free. The last write to the slot: a new
    // connection may take it at once; the connection ends on this thread's local handle.
    t.socket = NULL_SOCKET;
    t.taskHandle = 0;
    TCPIPUninstall(handle);
    _endthread();
}

// Starts the terminal thread of slot s; FALSE (warned once) when no thread could be started.
BOOL terminal_start(int s) {
    REMTERM_PORT &t = RemTermPortCtrl[s];
    // The slot reads as taken from now on; the thread puts its own handle there. A stop asked
    // for before the thread runs is not lost.
    t.taskHandle = 1;
    t.running = TRUE;
    THREAD_HANDLE h =
        _beginthreadex(nullptr, TERMINAL_STACK, RemTermPortReceiveTask,
                       reinterpret_cast<void *>(static_cast<uintptr_t>(s)), 0, nullptr);
    if (h == 0) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            report_error(ERR_WARNING, "Remote terminal: no thread for a terminal, connection "
                                      "closed");
        t.running = FALSE;
        t.taskHandle = 0;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// ---- Server ----

void RemTermPortInit() {
    if (made)
        return;
    InitializeCriticalSection(&cs_RemTermPortSendBuffer, RLL_CS_REMTERMPORTSENDBUFFER);
    InitializeCriticalSection(&cs_RemTermPortReceiveBuffer, RLL_CS_REMTERMPORTRECEIVEBUFFER);
    made = true;
}

void RemTermPortStart() {
    for (REMTERM_PORT &t : RemTermPortCtrl)
        free_slot(t);
    // Without a password the terminal's keys (network set-up, changeover, configuration delete)
    // are open to this machine only.
    const char *address = remterm_password[0] ? "0.0.0.0:10001" : "127.0.0.1:10001";
    WORD handle = NULL_SOCKET;
    COMERR r = TCPIPInstall(0, address, RemTermPortCallback, 1000, SERVER_MODE, &handle);
    if (r != COMERR_OK) {
        dbg_printf("Server setup error %d", static_cast<int>(r));
        return;
    }
    RemTermPortServerSocket = handle;
}

void RemTermPortStop() {
    for (int s = MAX_REMTERMSOCKET - 1; s >= 0; s--)
        RemTermPortCtrl[s].running = FALSE;
    DWORD start = read_timer_tick();
    for (const REMTERM_PORT &t : RemTermPortCtrl)
        while (t.taskHandle != 0 && read_timer_tick() - start < 5000)
            Sleep(10);
    WORD server = RemTermPortServerSocket.exchange(NULL_SOCKET);
    if (server != NULL_SOCKET)
        TCPIPUninstall2(server);
}

void RemTermPortCallback(WORD handle, WORD event) {
    if (event != SERVER_CONNECT_REQ)
        return;
    int s = 0;
    while (s < MAX_REMTERMSOCKET && RemTermPortCtrl[s].socket != NULL_SOCKET)
        s++;
    // A connection nobody will serve is closed at once, so the client sees it end; the debug
    // line is written once a minute, with how many were turned away, however many come.
    if (s == MAX_REMTERMSOCKET) {
        static const char full[] = "\nToo many sockets open ";
        static std::mutex full_lock;
        static DWORD full_written, full_turned;
        static bool full_said;
        {
            std::lock_guard<std::mutex> hold(full_lock);
            DWORD now = read_timer_tick();
            full_turned++;
            if (!full_said || now - full_written >= FULL_LINE_MS) {
                dbg_printf("%s(%lu turned away since the last line) ", full,
                           static_cast<unsigned long>(full_turned));
                full_said = true;
                full_written = now;
                full_turned = 0;
            }
        }
        send_text(handle, full);
        TCPIPUninstall(handle);
        return;
    }
    // The last free place is kept for loopback, and never goes to a host whose logins are in
    // progress: one host's (or two hosts') silent connections cannot lock the engineer out.
    DWORD a = TCPIPgetIPaddr(handle);
    if (remterm_password[0]) {
        int free = 0;
        bool waiting = false;
        for (const REMTERM_PORT &p : RemTermPortCtrl) {
            if (p.socket == NULL_SOCKET)
                free++;
            else if (p.logging_in && p.address == a)
                waiting = true;
        }
        if (free <= 1 && (waiting || !access_loopback(a))) {
            char text[120], address[16];
            address_text(address, sizeof address, a);
            MySnprintf(text, sizeof text,
                       waiting ? "Remote terminal: %s has logins waiting, the last place is kept "
                                 "for another host"
                               : "Remote terminal: %s refused, the last place is kept for loopback",
                       address);
            access_warning(ACCESS_ANY_PORT, a, text);
            send_text(handle, "\nToo many sockets open ");
            TCPIPUninstall(handle);
            return;
        }
    }
    REMTERM_PORT &t = RemTermPortCtrl[s];
    if (t.taskHandle != 0) {
        char text[80];
        MySnprintf(text, sizeof text,
                   "Remote terminal: terminal %d still ending, connection closed", s);
        report_error(ERR_WARNING, text);
        TCPIPUninstall(handle);
        return;
    }
    t.address = a;
    t.logging_in = remterm_password[0] != 0;
    t.socket = handle;
    if (!terminal_start(s)) {
        t.logging_in = FALSE;
        t.socket = NULL_SOCKET;
        TCPIPUninstall(handle);
    }
}

COMERR RemTermPortSendMessage(WORD handle, const BYTE *text, size_t length, WORD timeout) {
    if (handle == NULL_SOCKET)
        return COMERR_OK;
    COMERR r = COMERR_OK;
    while (length > 0 && r == COMERR_OK) {
        WORD part = static_cast<WORD>(length > 0x8000 ? 0x8000 : length);
        r = conlink_send_all(handle, text, part, timeout);
        text += part;
        length -= part;
    }
    return r;
}

// ---- Screen stream ----

void remterm_lock() {
    bool take = made.load();
    if (lock_depth < 64) {
        if (take)
            lock_taken_bits |= uint64_t{1} << lock_depth;
        else
            lock_taken_bits &= ~(uint64_t{1} << lock_depth);
    }
    lock_depth++;
    if (take)
        EnterCriticalSection(&cs_RemTermPortSendBuffer);
}

void remterm_unlock() {
    if (lock_depth == 0)
        return;
    lock_depth--;
    if (lock_depth < 64 && (lock_taken_bits & (uint64_t{1} << lock_depth)))
        LeaveCriticalSection(&cs_RemTermPortSendBuffer);
    if (lock_depth == 0 && overrun_pending)
        overrun_report();
}

void remterm_putc(int ch) {
    // Before the send lock exists nothing is kept: several threads may write then.
    if (!made)
        return;
    remterm_lock();
    if (page_type.load(std::memory_order_relaxed) == STDOUT_PAGE) {
        if (send_temp_buf_ptr >= REMTERM_SEND_BUFFER_LENGTH)
            remterm_dump_to_send_buffer();
        send_temp_buf[send_temp_buf_ptr++] = static_cast<char>(ch);
    }
    put_message_gtick = read_timer_tick();
    remterm_unlock();
}

void remterm_puts_send_buffer(const char *text, int length) {
    for (int i = 0; i < length; i++)
        remterm_putc(static_cast<unsigned char>(text[i]));
}

void remterm_puts() {}

void remterm_dump_to_send_buffer() {
    remterm_lock();
    for (REMTERM_PORT &t : RemTermPortCtrl) {
        int next = (t.put + 1) % REMTERM_SEND_BUFFER_SIZE;
        if (next == t.get)
            continue;
        t.chunk[t.put][0] = static_cast<BYTE>(send_temp_buf_ptr);
        memcpy(&t.chunk[t.put][1], send_temp_buf, static_cast<size_t>(send_temp_buf_ptr));
        t.put = next;
    }
    send_temp_buf_ptr = 0;
    remterm_unlock();
}

void remterm_clear_send_buffer() {
    remterm_lock();
    for (REMTERM_PORT &t : RemTermPortCtrl)
        t.get = t.put = 0;
    remterm_unlock();
}

void remterm_clear_screen() {
    char erase[16];
    remterm_lock();
    remterm_clear_send_buffer();
    send_temp_buf_ptr = 0;
    int n = vt100_erase_screen(erase, sizeof erase);
    remterm_unlock();
    remterm_puts_send_buffer(erase, n);
}

void remterm_reset_terminal(WORD handle) {
    char text[32];
    int n = vt100_reset(text, sizeof text);
    n += vt100_erase_screen(text + n, static_cast<int>(sizeof text) - n);
    n += vt100_scroll_enable(text + n, static_cast<int>(sizeof text) - n);
    n += vt100_wrap_enable(text + n, static_cast<int>(sizeof text) - n);
    RemTermPortSendMessage(handle, reinterpret_cast<const BYTE *>(text), static_cast<size_t>(n),
                           SEND_TIMEOUT);
}

size_t remterm_screen_image(char *buffer, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX))
        size = INT32_MAX;
    int room = static_cast<int>(size);
    int n = vt100_set_cursor(0, 0, buffer, room);
    if (n == 0)
        return 0;
    int rows = std::min(video_max_row(), VIDEO_ROWS);
    int cols = std::min(video_max_col(), VIDEO_COLS);
    char chars[VIDEO_COLS];
    DWORD attrs[VIDEO_COLS];
    DWORD last = 0;
    bool first = true;
    auto append = [&](const char *text, int length) {
        if (n + length >= room)
            return false;
        memcpy(buffer + n, text, static_cast<size_t>(length));
        n += length;
        buffer[n] = 0;
        return true;
    };
    auto colour = [&](DWORD attribute) {
        int k = vt100_set_color(attribute ? 0 : 0xFFFFFF, attribute, buffer + n, room - n);
        n += k;
        return k > 0;
    };
    for (int r = 0; r < rows; r++) {
        video_read(chars, attrs, r, 0, cols);
        int from = 0;
        for (int c = 0; c < cols; c++) {
            if (!first && attrs[c] == last)
                continue;
            first = false;
            if (!append(chars + from, c - from) || !colour(attrs[c]))
                return 0;
            last = attrs[c];
            from = c;
        }
        if (!append(chars + from, cols - from) || !append("\r\n", 2))
            return 0;
    }
    n -= 2;
    buffer[n] = 0;
    int k = vt100_set_color(0xFFFFFF, 0, buffer + n, room - n);
    if (k == 0)
        return 0;
    return static_cast<size_t>(n + k);
}

// ---- Keys ----

namespace {

void put_char_buffer(int key, int *delay) {
    if (key == '>')
        *delay = std::max(*delay - 20, REMTERM_DELAY_MIN);
    else if (key == '<')
        *delay = std::min(*delay + 20, REMTERM_DELAY_MAX);
    else if (key != 0)
        remterm_putch(key);
}

// Decodes bytes from the first; at most 101 keys are taken from one block.
int get_input_key(REMTERM_PORT &t, const BYTE *bytes, int length, int *delay) {
    int at = 0;
    for (int depth = 0; at < length; depth++) {
        if (depth > KEY_DEPTH_MAX)
            break;
        if (bytes[at] == ESC) {
            int left = length - at;
            if (left < 5) {
                memcpy(t.held, bytes + at, static_cast<size_t>(left));
                t.held_length = left;
                return 0;
            }
            int value = 0;
            for (int i = 1; i <= 4; i++) {
                int d = hex_value(static_cast<char>(bytes[at + i]));
                if (d < 0)
                    break;
                value = value * 16 + d;
            }
            put_char_buffer(value & 0xFFFF, delay);
            at += 5;
        } else {
            put_char_buffer(bytes[at], delay);
            at++;
        }
    }
    t.held_length = 0;
    return 1;
}

} // namespace

int remterm_check_input_key(int terminal, const BYTE *bytes, int length, int *delay) {
    if (terminal < 0 || terminal >= MAX_REMTERMSOCKET || length < 0)
        return 1;
    REMTERM_PORT &t = RemTermPortCtrl[terminal];
    if (length > 0 && bytes[0] != ESC && t.held_length > 0) {
        BYTE joined[KEY_HELD_MAX + KEY_BLOCK];
        int n = t.held_length;
        memcpy(joined, t.held, static_cast<size_t>(n));
        int take = std::min(length, KEY_BLOCK);
        memcpy(joined + n, bytes, static_cast<size_t>(take));
        return get_input_key(t, joined, n + take, delay);
    }
    return get_input_key(t, bytes, length, delay);
}

int remterm_putch(int code) {
    int need = code > 256 ? 2 : 1;
    int get = chr_get.load();
    int put = chr_put.load();
    int used = (put - get + REMTERMBUFFERSIZE) % REMTERMBUFFERSIZE;
    if (REMTERMBUFFERSIZE - 1 - used < need) {
        if (lock_depth > 0)
            overrun_pending = true;
        else
            overrun_report();
        return 0;
    }
    if (need == 2) {
        chr_buffer[put] = (code >> 8) & 0xFF;
        put = (put + 1) % REMTERMBUFFERSIZE;
        chr_buffer[put] = code & 0xFF;
    } else {
        chr_buffer[put] = code;
    }
    chr_put.store((put + 1) % REMTERMBUFFERSIZE);
    if (HANDLE h = buffer_wait.load(); h != 0)
        ReleaseSemaphore(h, 1, nullptr);
    return 1;
}

BOOL remterm_kbhit() {
    return chr_get.load() != chr_put.load();
}

int remterm_getch() {
    int get = chr_get.load();
    if (get == chr_put.load())
        report_error(ERR_FATAL, "Remote key buffer empty");
    int value = chr_buffer[get];
    chr_get.store((get + 1) % REMTERMBUFFERSIZE);
    return value;
}

void remterm_init() {
    if (!buffer_wait.load())
        buffer_wait = CreateSemaphore(nullptr, 0, REMTERMBUFFERSIZE, "RemtermBufCount");
}

BOOL remterm_password_check(const char *line) {
    if (remterm_password[0] == 0 || !line)
        return FALSE;
    auto data = std::make_unique<crypt_data>();
    const char *hashed = crypt_r(line, remterm_password, data.get());
    BOOL good = hashed && hashed[0] != '*' && same_text(hashed, remterm_password);
    explicit_bzero(data.get(), sizeof *data);
    return good;
}

void remterm_bind() {
    remterm.lock = remterm_lock;
    remterm.unlock = remterm_unlock;
    remterm.putc = remterm_putc;
    remterm.clear_screen = remterm_clear_screen;
    kbd_hooks.remterm_kbhit = remterm_kbhit;
    kbd_hooks.remterm_getch = remterm_getch;
}
