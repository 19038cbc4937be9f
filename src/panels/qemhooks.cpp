// The hook table through which the port task reaches the display, menu, login and routing
// handlers of this folder. Every slot starts as a safe default that does nothing.
#include "panels/qem.h"

qem_hook_table qem_hooks = {};
