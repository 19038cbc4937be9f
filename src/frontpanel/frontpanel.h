// The front panel's names other subsystems use, in one include: its messages and its task.
#pragma once

#include "frontpanel/uipmsg.h"
#include "frontpanel/uiptask.h"
