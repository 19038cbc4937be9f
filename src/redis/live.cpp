// The live state on the live-state server (least form: nothing is written yet).
#include "redis/live.h"

#include "redis/redis.h"

WORD redis_live_port = REDIS_NULLPORT;

void redis_live_init() {}
int redis_live_SR(WORD) {
    return -1;
}
int redis_live_GR(WORD, WORD, BOOL) {
    return -1;
}
int redis_live_multi(WORD, WORD, const BYTE *, int, const char *) {
    return -1;
}
WORD redis_live_assign_port() {
    return REDIS_NULLPORT;
}
int redis_live_disconnect() {
    return 0;
}
int redis_live_del(const char *) {
    return -1;
}
int redis_live_hset(const char *, const char *, const BYTE *, int) {
    return -1;
}
