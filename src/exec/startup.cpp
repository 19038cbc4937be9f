// What start-up records for the executive before any task exists.
#include "exec/startup.h"

DWORD main_task_thread;
