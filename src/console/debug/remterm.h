// The remote terminal: up to eight VT100 terminals on TCP 10001 that mirror the debug screen
// (the scrolling log as a stream, a data page as a full repaint after every read) and feed
// their keys into the keyboard task. Without a password setting it listens on loopback only;
// with one, a terminal sees and sends nothing until it has given the password, within 30 s,
// each wrong password answered after a pause that grows with its address's wrong passwords.
#pragma once

#include <cstddef>

#include "comm/comerr.h"
#include "log/screen.h"
#include "port/wintypes.h"

constexpr WORD REMTERM_TCP_PORT = 10001;
constexpr int MAX_REMTERMSOCKET = 8;
constexpr int REMTERM_SEND_BUFFER_LENGTH = 150; // characters of one stream chunk
constexpr int REMTERM_SEND_BUFFER_SIZE = 60;    // chunk ring of each terminal (59 wait)
constexpr int REMTERMBUFFERSIZE = 150;          // key ring places (149 values wait)
constexpr int REMTERM_DELAY_MIN = 15;           // read time-out of a terminal, ms
constexpr int REMTERM_DELAY_MAX = 250;
constexpr int REMTERM_LOGIN_TRIES = 3;
constexpr DWORD REMTERM_LOGIN_MS = 30000;       // a login not done by then is closed
constexpr DWORD REMTERM_WRONG_PAUSE_MS = 1000;  // the pause after a wrong password
constexpr DWORD REMTERM_BACKOFF_MAX_MS = 30000; // the longest pause of an address's back-off
// A repaint of the whole screen image in the worst case: every cell with its own colour change.
constexpr size_t REMTERM_IMAGE_SIZE = 3 + VIDEO_SIZE * (1 + 38) + VIDEO_ROWS * 2 + 38 + 1;

// Creates the send lock (and the unused receive lock); before this the lock calls do nothing.
void RemTermPortInit();
// Frees the eight terminals and opens the server: every address with a password set,
// 127.0.0.1 without one.
void RemTermPortStart();
// Asks every terminal to end, waits for them (at most 5000 ms) and closes the server.
void RemTermPortStop();
void RemTermPortCallback(WORD handle, WORD event);
// Sends every byte (in raw mode) or stops at the first error; handle 0xFFFF sends nothing.
COMERR RemTermPortSendMessage(WORD handle, const BYTE *text, size_t length, WORD timeout);

// The screen layer's side: characters of the log page, the erase, and the send lock.
void remterm_putc(int ch);
void remterm_puts_send_buffer(const char *text, int length);
void remterm_puts();
void remterm_dump_to_send_buffer();
void remterm_clear_send_buffer();
void remterm_clear_screen();
void remterm_reset_terminal(WORD handle);
void remterm_lock();
void remterm_unlock();

// The repaint of the screen image into buffer: ESC "[H", every row with its colour changes,
// the rows joined by CR LF and a final colour reset. Its length; 0 when it does not fit.
size_t remterm_screen_image(char *buffer, size_t size);

// Decodes the keys of one received block of terminal's (plain bytes, or ESC and four hex
// digits for a 16-bit code) into the key ring; delay is the terminal's read time-out, which
// ">" and "<" shorten and lengthen. 0 when a partial escape sequence is held for the next block.
int remterm_check_input_key(int terminal, const BYTE *bytes, int length, int *delay);
// Queues a key: a code up to 256 in one place, a larger one as its high and low byte. 1 queued,
// 0 dropped ("Remote key buffer overrun") when the ring has no room for all of it.
int remterm_putch(int code);
BOOL remterm_kbhit();
int remterm_getch(); // the next value; call only after remterm_kbhit
void remterm_init(); // the counting semaphore "RemtermBufCount", released for each key

// Checks a line against the "remterm_password=" hash; TRUE when it matches.
BOOL remterm_password_check(const char *line);

// The screen and keyboard slots of the remote terminal.
void remterm_bind();
