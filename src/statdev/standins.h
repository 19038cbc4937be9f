// Every status-device stand-in has been replaced; the questions the tally engine asks of status
// devices are the names part's (statdev/names.h). Kept for its includers until they include it.
#pragma once

#include "statdev/names.h"
