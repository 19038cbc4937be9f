// Stand-in for the configuration file conversion: logs "stand-in" and its name.
#include "cfg/standins_startup.h"

#include "log/logger.h"

void cfg_file_format_check() {
    dbg_printf("\nstand-in %s ", "cfg_file_format_check");
}
