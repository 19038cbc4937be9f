// Basic types of the Windows-like interface the whole program is written against:
// fixed-width integers, BOOL results, handles and the wait results.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int32_t RETVAL;
typedef uint64_t HANDLE; // index into the handle table; 0 is no object

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// A critical section is named by its handle, stored in the owner's variable.
typedef HANDLE CRITICAL_SECTION;
typedef HANDLE THREAD_HANDLE;
