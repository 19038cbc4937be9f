// The TCP console link's status-device report queue under its first name: see
// console/links/waqumd.h.
#pragma once

#include "console/links/waqumd.h"
