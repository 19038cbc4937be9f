#include "cfg/cfgxfer.h"

BOOL cfg_file_transfer(char *, WORD *buffer_length, WORD *, WORD *, CFGTFR_HOOK *) {
    *buffer_length = 0;
    return 0;
}
