// The front panel's names that other subsystems included from here while they stood in; they
// live in the front panel's own headers now.
#pragma once

#include "frontpanel/uipmsg.h"
#include "frontpanel/uiptask.h"
