// Stand-ins for the consoles, service ports and debug pages: each logs "stand-in" and its name and
// answers "done".
#include "console/standins.h"

#include "comm/devsetup.h"
#include "comm/tcpip.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "util/snprintf.h"
#include "util/strings.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BYTE debug_tally_status[DEBUG_TALLY_STATUS_SIZE];
