// What the port layer's own files share and nobody else calls: the seams between the handle
// table, the threads and the multi-object waits.
#pragma once

#include "port/win32.h"

// A thread handle when the list still has one; 0 otherwise (the caller warns).
HANDLE thread_handle_try_make();
// Removes a thread handle from the thread table and gives it back.
void thread_handle_close(HANDLE handle, WIN32_HANDLE *rec);
// Wakes and forgets the multi-object waits that sleep on a closing object.
void wait_sleepers_release(WIN32_HANDLE *rec);
