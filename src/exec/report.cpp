// Temporary minimal error report; replaced by the real one.
#include <cstdio>
#include <cstdlib>

#include "exec/report.h"

BOOL _report_error(WORD level, const char *comment, const char *file, int line, BOOL, BOOL) {
    if (level >= ERR_DEBUG)
        fprintf(stdout, "\n%d %s-%d %s", level, file, line, comment);
    if (level == ERR_FATAL)
        exec_program_exit(2);
    return FALSE;
}
void throw_a_fatal(const char *cfile, int line) {
    fprintf(stdout, "\n\nFATAL ERROR !!!!! STOPPING ZEB2200 PROGRAM \n%s-%d\n\n", cfile, line);
    exec_program_exit(1);
}
void exec_program_exit(int errcode) {
    exit(errcode);
}
