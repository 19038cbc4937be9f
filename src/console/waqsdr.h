// The TCP console link's status-device report queue under its first name: see console/waqumd.h.
#pragma once

#include "console/waqumd.h"
