// Stand-ins for the Redis mirror: each logs "stand-in" and its name and answers "done".
#include "redis/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void redis_init() {
    standin("redis_init");
}

void redisasync_init() {
    standin("redisasync_init");
}

void redis_live_init() {
    standin("redis_live_init");
}

void redis_servers_availability() {
    standin("redis_servers_availability");
}
