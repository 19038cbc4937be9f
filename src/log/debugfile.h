// The debug file "debug.txt" in the log folder: its handle, its small state machine, the two
// locks that every log writer takes, and the bracket that closes it for a while and reopens it
// where it was.
#pragma once

#include <cstdio>

#include "port/locklevel.h"
#include "port/wintypes.h"


enum debug_file_state_t : int32_t { DFS_IDLE = 0, DFS_OPEN = 1, DFS_SUSPEND = 2, DFS_CLOSED = 3 };
enum debug_file_mode_t : int32_t { DFM_IDLE = 0, DFM_READ = 1, DFM_WRITE = 2, DFM_CLOSED = 3 };

extern debug_file_state_t debug_file_state;
extern debug_file_mode_t debug_file_mode;
// Mode of the first automatic open of a run (fatal path, dumps, checks): "a+" appends, so that
// nothing they open erases what the file already holds; the arguments file may set "w" to
// start each run with an empty file. Only the operator's explicit "on" opens with "w" later.
extern const char *debug_file_open_mode;

// Creates cs_debug_file and cs_debug_file_logic once; a second call leaves them as they are.
void debug_file_lock_init();
void debug_file_lock();   // enter cs_debug_file
void debug_file_unlock(); // leave cs_debug_file
void debug_file_logic_lock();
void debug_file_logic_unlock();

// Opens the file in mode "r", "w", "a" or "a+" (any case); another mode is a fatal report.
// An earlier open handle is released first. Returns the file, or none when the open failed.
FILE *debug_file_open(const char *mode);
FILE *debug_file_open_raw(const char *mode); // without the locks, for the fatal path
// The automatic open: debug_file_open_mode until the file was first opened for writing in this
// run, then "a", so that an automatic open never erases lines of the same run.
FILE *debug_file_open_auto();
FILE *debug_file_open_auto_raw();            // without the locks, for the fatal path
void debug_file_close();                     // closing with no file open is reported
void debug_file_close_raw();
// The file when open for writing, else none; callers hold cs_debug_file.
FILE *debug_file_writeable();
// TRUE when the file is neither open nor suspended.
BOOL debug_file_idle();
// One line from the file while it is open for reading, else none (reported).
char *debug_file_fgets(char *buffer, int buffersize);
// Start of the exclusive bracket: closes an open file, keeping its position, and keeps
// cs_debug_file held until debug_file_unlockw, which reopens it as it was.
void debug_file_lockw();
void debug_file_unlockw();
