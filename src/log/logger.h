// The logger: the writers that send diagnostic text to the debug file, the screen and the
// remote logger, with the line prefix of marks, time and thread; its output switches and the
// two information buffers that start-up code fills.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

#define ZEB_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Output switches, read on every call without a lock.
extern BOOL debug_output_enable;    // master switch of all screen output of the logger
extern BOOL debug_screen_enable;    // screen output of the prefixed writers
extern BOOL standard_output_enable; // gate of std_printf and std_printf_raw
extern BOOL dbg_printf_timestamp;   // a format that begins with a newline gets the prefix
extern BOOL dbg_printf_realtime;    // the prefix shows the time of day instead of the tick
extern BOOL dbg_printf_curthread;   // the prefix ends with the thread number
extern int32_t dbg_printf_enable;   // thread number whose dbg_printf calls are dropped, 0 none
extern BOOL debug_init_done;
extern WORD debug_output_verbosity; // extra detail callers test; the logger only carries it

// Marks of the changeover and Redis state at the head of a prefixed line. The unit-network
// and Redis code install theirs at start-up; until then every mark is "".
struct log_mark_hooks {
    const char *(*xover_zeb_a_or_b_text)(); // "A", "B" or ""
    const char *(*xover_zeb_active_text)(); // "1:", "0:", "N:" or ""
    const char *(*redis_state_text)();      // "R ", "r " or ""
};
extern log_mark_hooks log_marks;

// Information buffers: 2000 characters and a terminator each; they only grow.
constexpr WORD DEBUG_INFO_BUFFER_SIZE = 2000;
extern char debug_info_buffer[DEBUG_INFO_BUFFER_SIZE + 1];
extern WORD debug_info_buffer_length;
extern char memory_info_buffer[DEBUG_INFO_BUFFER_SIZE + 1];
extern WORD memory_info_buffer_length;

// Start-up of logging: creates the debug-file locks and marks logging ready.
void debug_init();

// Copies length bytes of text (up to a NUL) into out (size bytes, always ended) with every
// control character but tab (and the newline, when keep_newline) shown escaped: "\r", "\n",
// "\x1b"; the copy stops before an escape that would not fit. The length written.
size_t log_text_escape(char *out, size_t size, const char *text, size_t length, BOOL keep_newline);
// As log_text_escape without the newline, for a line another machine splits into fields: tab
// too is shown escaped ("\t"), and every byte from 0x80 up as "\xHH", so that the copy holds
// printable ASCII only.
size_t log_text_escape_ascii(char *out, size_t size, const char *text, size_t length);
// Bytes from outside (a peer's message, a console's or a page's text) for a "%s" of a log line:
// all length bytes, every control character shown escaped, the newline and NUL too ("\n",
// "\x00"), so that what a sender writes never starts a line of its own; the format's own
// newlines stay. The copy (out, size bytes, always ended) stops before an escape that would not
// fit. Returns out.
const char *log_outside_text(char *out, size_t size, const char *bytes, size_t length);

// The log line writer: debug file (while open for writing), screen and remote logger.
BOOL dbg_printf(const char *format, ...) ZEB_PRINTF(1, 2);
// As dbg_printf without the per-thread muting; ts 0 follows dbg_printf_timestamp, 2 always
// prefixes a format that begins with a newline, any other value never prefixes.
BOOL dbg_printf_ex(int ts, const char *format, ...) ZEB_PRINTF(2, 3);
// Normal operational messages: as dbg_printf, gated by standard_output_enable.
BOOL std_printf(const char *format, ...) ZEB_PRINTF(1, 2);
// Standard output only, tick prefix, no lock.
BOOL std_printf_raw(const char *format, ...) ZEB_PRINTF(1, 2);
// A plain string (no format) to the debug file and the screen, tick prefix.
BOOL dbg_puts(const char *str);
// Debug file only, while it is open for writing; dbf_printf with the tick prefix.
BOOL dbf_printf(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbf_printf2(const char *format, ...) ZEB_PRINTF(1, 2);
// Screen copy, then the debug file with the tick prefix; the dbfile_ writers open the file for
// appending when it is idle and close it again after the write.
BOOL dbfile_printf(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbfile_printf2(const char *format, ...) ZEB_PRINTF(1, 2); // no prefix
BOOL dbfile_printf3(const char *format, ...) ZEB_PRINTF(1, 2); // unit/mode marks, time, thread
BOOL dbfile_printf4(const char *format, ...) ZEB_PRINTF(1, 2); // as 3, and the same line on screen
// Debug file with the tick prefix, no lock: for the error reporter during a fatal stop.
BOOL dbfile_printf_raw(const char *format, ...) ZEB_PRINTF(1, 2);
// Screen without prefix or lock; returns the number of characters written.
int zeb_printf(const char *format, ...) ZEB_PRINTF(1, 2);
// Standard error, at most 199 characters.
void dberr_printf(const char *format, ...) ZEB_PRINTF(1, 2);
// Standard output without prefix or lock, only while the plain log page is shown.
BOOL dbg_printf_raw(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbg_printf_raw2(int x, int y, const char *format, ...) ZEB_PRINTF(3, 4);
// The system's plain print: standard output with a newline added, unlocked, 511 characters;
// only while the plain log page is shown and debug output is on. Returns 0.
int plain_printf(const char *format, ...) ZEB_PRINTF(1, 2);
// Append to an information buffer; a text that does not fit is cut at the buffer's end and
// reported once as a warning.
BOOL dbi_printf(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbm_printf(const char *format, ...) ZEB_PRINTF(1, 2);

void dump_debug_info_buffer();
// Logs a received message: caption, count, source place, then each byte (0x20-0x7F as itself,
// 0 as "<0>", others as "<hh>").
void print_console_message(const char *str, const char *cfile, int line, const void *buffer,
                           int bytecount);
// Hex dump of num_element elements of element_size bytes to the debug file.
void dump(const char *str, const void *ptr, int num_element, int element_size);
// Called after a screen line failed to format.
void printf_overflow();

// The local time as "HH:MM:SS.hh" into buffer (bounded by buflen); returns buffer.
char *debug_real_timestamp(char *buffer, size_t buflen);
// The calling thread's debug name into buffer; returns the part after its last separator.
char *get_current_thread_name(char *buffer, size_t size);
