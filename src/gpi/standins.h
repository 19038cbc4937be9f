// Stand-ins for the GPI boards not built yet; the built ones are declared in their own headers,
// which this one brings along for the callers that include it.
#pragma once

#include "gpi/dio5910.h"
#include "gpi/gpiport.h"

// The port LEDs of the remote panel bus, which the changeover registers again on going active;
// logged until the bus is built.
void qrrpp_restart();
