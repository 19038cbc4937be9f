// The serial writers' shared report of a transmitter that moved no byte within its wait.
#include "writers/sertx.h"

#include "core/folders.h"
#include "exec/report.h"
#include "util/snprintf.h"

void _sertx_timeout_say(const char *writer, LPORT lport, std::atomic<BOOL> *said, const char *file,
                        int line) {
    if (said->exchange(TRUE))
        return;
    char path[FOLDER_MAX];
    if (!comasync_port_path(lport, path, sizeof path))
        path[0] = '\0';
    char text[200];
    MySnprintf(text, sizeof text, "%s: transmit timeout on COM%d%s%.120s", writer, lport + 1,
               path[0] ? " " : "", path);
    _report_error(ERR_WARNING, text, file, line, FALSE, FALSE);
}
