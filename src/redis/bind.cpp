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
    cfgbuf_hooks.redis_allowed = redis_allowed;
    fileuser_services.redis_allowed = redis_allowed;
    log_marks.redis_state_text = redis_state_text;
    tally_hooks.redis_live_SR = [](SDVIDX statdev_index) { redis_live_SR(statdev_index); };
}
