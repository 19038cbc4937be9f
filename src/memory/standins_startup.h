// Stand-ins for the object stores' and name atoms' start-up, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void names_init();
void object_init();
void hobject_init();
void sdvalloc_init();
