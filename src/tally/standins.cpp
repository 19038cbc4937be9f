// What is left of the tally engine's stand-ins: the observer tests set to see which trace runs
// the tally task reaches.
#include "tally/standins.h"

void (*tally_standin_observer)(const char *name) = nullptr;
