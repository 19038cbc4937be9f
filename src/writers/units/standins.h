// Stand-ins for the display-unit drivers, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"
// The networked display units' NullRefresh switch, which other TCP display drivers read.
#include "writers/units/koq_net2.h"
