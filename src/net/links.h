// The unit network's links: per peer unit two TCP connections on port 10000, one carrying this
// unit's messages and one the peer's, each served by its own task.
#pragma once

#include "port/wintypes.h"

// Opens the links towards every listed unit that has none (after local node set-up).
void zebnet_connect();
