// Binds the Redis mirror into the slots of the lower layers, one slot at a time.
#include "redis/bind.h"

#include "cfg/cfgbuf.h"
#include "core/folders.h"
#include "log/logger.h"
#include "redis/live.h"
#include "redis/redis.h"
#include "tally/tally.h"

void redis_bind() {
    // Connections and live state.
}
