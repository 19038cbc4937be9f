// What start-up records for the executive before any task exists.
#pragma once

#include "port/wintypes.h"

// The main thread's id; task requests made from it are held until start-up runs them.
extern DWORD main_task_thread;
