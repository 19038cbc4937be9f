// Binds the front panel into the slots of the lower layers, one slot at a time.
#include "frontpanel/bind.h"

void frontpanel_bind() {}
