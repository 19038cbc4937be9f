// Stand-ins for the Redis mirror, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void redis_init();
void redisasync_init();
void redis_live_init();
void redis_servers_availability();
