// Stand-ins for the unit network, global network, discovery and set-up, and the changeover: each
// logs "stand-in" and its name and answers "done".
#include "net/standins.h"

#include "cfg/cfgstore.h"
#include "cfg/identity.h"
#include "comm/devsetup.h"
#include "console/reports.h"
#include "core/folders.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/names.h"
#include "util/snprintf.h"
#include "util/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
