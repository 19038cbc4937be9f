// Stand-ins for the unit network, global network, discovery and set-up, and the changeover: each
// logs "stand-in" and its name and answers "done".
#include "net/standins.h"

#include "core/folders.h"
#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

// For calls made every few seconds: the first call only.
static void standin_once(BOOL *said, const char *name) {
    if (!*said)
        standin(name);
    *said = TRUE;
}

void QueryZEB_init() {
    standin("QueryZEB_init");
}

void SetupZEB_init() {
    standin("SetupZEB_init");
}

// The set-up service's least part: the configuration folder it is asked for exists afterwards.
void SetupZEB_cfd_newfolder(const char *path) {
    if (path && path[0])
        fileuser_folder_make(path);
}

void gblnet_init() {
    standin("gblnet_init");
}

BOOL zebnet_init() {
    standin("zebnet_init");
    return TRUE;
}

void xover_init() {
    standin("xover_init");
}

BOOL ndfhdl_execute() {
    standin("ndfhdl_execute");
    return TRUE;
}

void QueryZEB_setup() {
    standin("QueryZEB_setup");
}

void SetupZEB_setup() {
    standin("SetupZEB_setup");
}

void zebnet_partner_list_refresh() {
    static BOOL said;
    standin_once(&said, "zebnet_partner_list_refresh");
}

void _xover_setup_check(int) {
    static BOOL said;
    standin_once(&said, "_xover_setup_check");
}

void xover_simulate3(int) {
    standin("xover_simulate3");
}
