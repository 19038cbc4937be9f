// What is left of the tally engine's stand-ins: the test hook that tells which trace runs the
// tally task reaches.
#include "tally/standins.h"

void (*tally_trace_test_hook)(const char *name) = nullptr;
