// Binds the Redis mirror into the slots of the lower layers, one slot at a time.
#include "redis/bind.h"

#include "cfg/cfgbuf.h"
#include "core/folders.h"
#include "log/logger.h"
#include "redis/live.h"
#include "redis/redis.h"
#include "redis/redis_cfg.h"
#include "redis/redis_pubsub.h"
#include "tally/tally.h"

void redis_bind() {
    // Connections and live state.
    cfgbuf_hooks.redis_allowed = redis_allowed;
    fileuser_services.redis_allowed = redis_allowed;
    log_marks.redis_state_text = redis_state_text;
    tally_hooks.redis_live_SR = [](SDVIDX statdev_index) { redis_live_SR(statdev_index); };

    // Configuration mirror, publish and subscribe.
    cfgbuf_hooks.redis_store_record = redis_store_record;
    cfgbuf_hooks.redis_delete_record = redis_delete_record;
    cfgbuf_hooks.flash_to_redis = flash_to_redis;
    cfgbuf_hooks.redis_pubsub_loop = redis_cfg_pass;
    cfgbuf_step_register("redis_flash_setup", [] { redis_flash_setup(&redis_pubsub_slot); });
    cfgbuf_step_register("redis_cfg_execute", [] { redis_cfg_execute(); });
}
