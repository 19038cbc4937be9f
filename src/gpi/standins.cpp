// Stand-ins for the GPI boards not built yet: each logs "stand-in" and its name.
#include "gpi/standins.h"

#include "log/logger.h"
