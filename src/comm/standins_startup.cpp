// Stand-ins for the serial driver: each logs "stand-in" and its name and answers "done".
#include "comm/standins_startup.h"

BYTE serial_fatal_error;
