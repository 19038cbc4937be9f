// Messages of the Redis subscription: the input describes one reply tree as the subscription
// connection would hand it over (element types, channel names, payloads) and it goes to the
// message handler. The first byte is the element count of the top array (its high bit makes the
// top a string instead); each element is a type byte, a length byte and that many bytes (a
// nested array takes its elements from the bytes that follow). Without a server a queued list
// pops nothing; a restart is refused by the fuzz surroundings.
#include <hiredis/hiredis.h>

#include <deque>
#include <string>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "redis/redis_pubsub.h"

namespace {

// The replies of one input, kept alive while the handler reads them.
struct ReplyTree {
    std::deque<redisReply> nodes;
    std::deque<std::string> texts;
    std::deque<std::vector<redisReply *>> arrays;

    redisReply *leaf(int type, std::string text) {
        redisReply &r = nodes.emplace_back();
        r = {};
        r.type = type;
        texts.push_back(std::move(text));
        if (type == REDIS_REPLY_STRING || type == REDIS_REPLY_STATUS || type == REDIS_REPLY_ERROR) {
            r.str = texts.back().data();
            r.len = texts.back().size();
        } else if (type == REDIS_REPLY_INTEGER) {
            unsigned long long value = 0;
            for (char c : texts.back())
                value = value * 31 + static_cast<unsigned char>(c);
            r.integer = static_cast<long long>(value);
        }
        return &r;
    }

    redisReply *array(zeb_fuzz::cursor &in, size_t count, int depth) {
        redisReply &r = nodes.emplace_back();
        r = {};
        r.type = REDIS_REPLY_ARRAY;
        std::vector<redisReply *> &items = arrays.emplace_back();
        for (size_t i = 0; i < count && in.size; i++)
            items.push_back(element(in, depth));
        r.elements = items.size();
        r.element = items.data();
        return &r;
    }

    redisReply *element(zeb_fuzz::cursor &in, int depth) {
        uint8_t kind = in.byte();
        size_t length = in.byte();
        if ((kind & 7) == 7 && depth < 2)
            return array(in, length & 7, depth + 1);
        std::string text;
        // Kind bits 3-4 choose a channel's name instead of the bytes, so that the handlers
        // are reached often.
        static const char *const names[] = {"message", "restart", "newconfig", "newcm"};
        if (kind & 0x18) {
            text = names[(kind >> 3) & 3];
        } else {
            for (size_t i = 0; i < length && in.size; i++)
                text.push_back(static_cast<char>(in.byte()));
        }
        static const int types[] = {REDIS_REPLY_STRING, REDIS_REPLY_STRING, REDIS_REPLY_INTEGER,
                                    REDIS_REPLY_NIL,    REDIS_REPLY_STATUS, REDIS_REPLY_ERROR,
                                    REDIS_REPLY_STRING};
        return leaf(types[kind % 7], std::move(text));
    }
};

} // namespace

int fuzz_redis_message(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    uint8_t top = in.byte();
    zeb_fuzz::input_begin();
    ReplyTree tree;
    redisReply *reply = top & 0x80 ? tree.element(in, 0) : tree.array(in, top & 0x0F, 0);
    redis_pubsub_onmessage(nullptr, reply, nullptr);
    zeb_fuzz::input_end();
    return 0;
}
