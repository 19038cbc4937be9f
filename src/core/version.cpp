// The unit's serial number, version and model texts and operating-system description.
#include "core/version.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cfg/identity.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "exec/report.h"
#include "util/parse.h"
#include "util/snprintf.h"

std::atomic<DWORD> pswd_serial_no{0};
const char version_tags[] = " REDIS NSDV KFR2 RTKEVT QEM16TK SdvQry";
char ZEB_2200_version[VERSION_TEXT_SIZE] = "Q.R.ZEB " ZEB_SHORT_VERSION;
char ZEB_2200_model[VERSION_TEXT_SIZE] = "ZEB8800";
const char ZEB_2200_compile_date[] = __DATE__;
const char ZEB_2200_compile_time[] = __TIME__;
char zeb8800_operating_system[OS_TEXT_SIZE];
const char *os_release_path = "/etc/os-release";
version_variable_hooks version_variables;

namespace {
constexpr const char *SERIAL_NO_FILE = "serial_no.txt";
constexpr size_t OS_LINE_SIZE = 200; // a line is read 199 characters at a time
} // namespace

void pswd_set_serial_no(DWORD serial_no) {
    pswd_serial_no = serial_no;
    if (version_variables.glbvar_printf) {
        char text[40];
        MySnprintf(text, sizeof text, "ZEB serial#=%u ", static_cast<unsigned>(serial_no));
        version_variables.glbvar_printf("_READVAR_ZEB2200_SERNO", text);
    }
}

DWORD pswd_get_serial_no() {
    return pswd_serial_no;
}

int pswd_serialno(char *buffer, size_t size) {
    return MySnprintf(buffer, size, "%u", static_cast<unsigned>(pswd_get_serial_no()));
}

BOOL pswd_output_serial_number() {
    DWORD serial_no = pswd_get_serial_no();
    if (serial_no == 0)
        return TRUE;
    struct stat st;
    if (fileuser_stat(SERIAL_NO_FILE, &st) == 0)
        return TRUE; // the first number reported stays
    char text[16];
    int length = pswd_serialno(text, sizeof text);
    // Called every idle second: a run of failures is reported once.
    static BOOL failed;
    if (cfg_file_replace(SERIAL_NO_FILE, text, static_cast<size_t>(length), TRUE)) {
        failed = FALSE;
        return TRUE;
    }
    if (!failed) {
        char report[120];
        MySnprintf(report, sizeof report, "%s: %s", SERIAL_NO_FILE, strerror(errno));
        report_error(ERR_WARNING, report);
    }
    failed = TRUE;
    return FALSE;
}

void version_setup() {
    MySnprintf(ZEB_2200_version, sizeof ZEB_2200_version, "ZEB-8800 %s%s", ZEB_short_version,
               version_tags);
    MySnprintf(ZEB_2200_model, sizeof ZEB_2200_model, "ZEB-8800");
}

void device_os_version() {
    FILE *fp = fopen(os_release_path, "r");
    if (!fp)
        return;
    char name[OS_LINE_SIZE] = "";
    char version[OS_LINE_SIZE] = "";
    char line[OS_LINE_SIZE];
    while (fgets(line, sizeof line, fp)) {
        char value[OS_LINE_SIZE];
        if (my_sscanf(line, "NAME=\"%*s\"", static_cast<int>(sizeof value), value) == 1)
            MySnprintf(name, sizeof name, "%s", value);
        else if (my_sscanf(line, "VERSION_ID=\"%*s\"", static_cast<int>(sizeof value), value) == 1)
            MySnprintf(version, sizeof version, "%s", value);
    }
    fclose(fp);
    MySnprintf(zeb8800_operating_system, sizeof zeb8800_operating_system, "%s %s", name, version);
}
