// Stand-ins for the front panel: none left; the front panel is built.
#include "frontpanel/standins.h"
