// What the changeover and the web console take from the GPI layer through this header: every
// GPI board is built now and declared in its own header, which this one brings along for the
// callers that include it.
#pragma once

#include "gpi/boards/dio5910.h"
#include "gpi/gpiport.h"

// The remote panel bus's share of going active: every bus port's link monitor is registered
// again (qrrpp.cpp; declared here too so the changeover need not take the bus's headers).
void qrrpp_restart();
