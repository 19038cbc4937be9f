// The unit state file: the two statuses and the record last read or written, under one lock
// of level 0; the file itself is read and written by the configuration buffer task outside it.
#include "cfg/zebstate.h"

#include <cerrno>
#include <cstring>

#include "cfg/cfgfile.h"
#include "cfg/identity.h"
#include "core/fileuser.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/crc.h"
#include "util/snprintf.h"

const char zebstate_file[] = "ZEBSTATE.BIN";
const char zebstate_file_tag[] = "ZEBSTAT";
WORD cfgsave_cfg_file_status;
WORD cfgsave_ipid_file_status;

namespace {

constexpr int DEBUG_CONBKP = 0x3E; // "E - Debug ConBkp"
constexpr WORD ZEBSTATE_VERSION = 1;

ZEBSTATE zebstate;
CRITICAL_SECTION cs_cfgstate;
BOOL zebstate_write_failed; // the last write failed: the next failure is not reported again

const char *const cfgstate_str[] = {"UNKNOWN", "DELETED", "ERROR", "INITD", "WRITTEN"};

WORD zebstate_crc(ZEBSTATE record) {
    record.crc = 0;
    return calculate_array_CRC(reinterpret_cast<const BYTE *>(&record), sizeof record);
}

} // namespace

void zebstate_init() {
    InitializeCriticalSection(&cs_cfgstate, 0);
    zebstate.cfgstate = 0xFFFF;
    zebstate.ipidstate = 0xFFFF;
}

void _zebstate_update(WORD property, WORD value, int line) {
    if (property > 1) {
        report_error(ERR_FATAL, "");
        return;
    }
    EnterCriticalSection(&cs_cfgstate);
    if (property == 0) {
        cfgsave_cfg_file_status = value;
        if (debug_flag[DEBUG_CONBKP])
            dbg_printf("\nzebstate_update(%d) %s ", line, zebstate_name(value));
    } else {
        cfgsave_ipid_file_status = value;
    }
    LeaveCriticalSection(&cs_cfgstate);
}

void zebstate_save() {
    EnterCriticalSection(&cs_cfgstate);
    BOOL same = zebstate.cfgstate == cfgsave_cfg_file_status &&
                zebstate.ipidstate == cfgsave_ipid_file_status;
    ZEBSTATE record = {};
    if (!same) {
        memcpy(record.filetag, zebstate_file_tag, sizeof zebstate_file_tag);
        record.version = ZEBSTATE_VERSION;
        record.cfgstate = cfgsave_cfg_file_status;
        record.ipidstate = cfgsave_ipid_file_status;
        record.crc = zebstate_crc(record);
    }
    LeaveCriticalSection(&cs_cfgstate);
    if (same)
        return;
    // The record counts as saved only once it is in the file, so a failed write is tried
    // again at the next idle second.
    if (!cfg_file_replace(zebstate_file, &record, sizeof record, TRUE)) {
        if (!zebstate_write_failed) {
            char text[120];
            MySnprintf(text, sizeof text, "ZEB state file write error: %s", strerror(errno));
            report_error(ERR_WARNING, text);
        }
        zebstate_write_failed = TRUE;
        return;
    }
    zebstate_write_failed = FALSE;
    EnterCriticalSection(&cs_cfgstate);
    zebstate = record;
    LeaveCriticalSection(&cs_cfgstate);
}

void zebstate_retrieve() {
    BOOL trace = debug_flag[DEBUG_CONBKP];
    if (trace)
        dbg_printf("\nzebstate_retrieve ");
    FILE *fp = file_open(0, zebstate_file, "rb");
    if (!fp) {
        report_error(ERR_WARNING, "ZEB state file not found ");
        EnterCriticalSection(&cs_cfgstate);
        zebstate.cfgstate = 0;
        zebstate.ipidstate = 0;
        LeaveCriticalSection(&cs_cfgstate);
        return;
    }
    ZEBSTATE record = {};
    size_t got = fread(&record, 1, sizeof record, fp);
    WORD stored = record.crc;
    record.crc = 0;
    WORD computed = zebstate_crc(record);
    if (trace)
        dbg_printf("\nzebstate_retrieve: %u bytes crc %04x computed %04x ",
                   static_cast<unsigned>(got), stored, computed);
    // A short file cannot be trusted even where its missing tail would have matched.
    if (got != sizeof record || computed != stored) {
        report_error(ERR_WARNING, "ZEB state file error (2)");
    } else if (strncmp(record.filetag, zebstate_file_tag, sizeof record.filetag) != 0) {
        report_error(ERR_WARNING, "ZEB state file error (1)");
    } else {
        EnterCriticalSection(&cs_cfgstate);
        cfgsave_cfg_file_status = record.cfgstate;
        cfgsave_ipid_file_status = record.ipidstate;
        LeaveCriticalSection(&cs_cfgstate);
    }
    file_close(0, fp);
    EnterCriticalSection(&cs_cfgstate);
    zebstate = record;
    LeaveCriticalSection(&cs_cfgstate);
}

void zebstate_read(WORD *cfgstate, WORD *ipidstate) {
    EnterCriticalSection(&cs_cfgstate);
    if (cfgstate)
        *cfgstate = zebstate.cfgstate;
    if (ipidstate)
        *ipidstate = zebstate.ipidstate;
    LeaveCriticalSection(&cs_cfgstate);
}

const char *zebstate_name(WORD state) {
    return state < sizeof cfgstate_str / sizeof cfgstate_str[0] ? cfgstate_str[state] : "?";
}
