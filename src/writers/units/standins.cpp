// Stand-ins for the display-unit drivers, until they are built.
#include "writers/units/standins.h"

