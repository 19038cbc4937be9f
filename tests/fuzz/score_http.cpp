// The S-Core reader's response reader over the bytes of one response as TCP may cut them: the
// input's first byte seeds where the reads end, the rest is what the server sent. Each read
// adds the bytes up to the next cut and runs the reader's step over all held so far, as the
// receive loop does, until it ends the response or the bytes run out: the status line, the
// header table, skipped and refused headers, Location, Content-Length and the body's end.
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "readers/evs/score.h"

int fuzz_score_http(const uint8_t *data, size_t size) {
    static bool made = [] {
        evs_score_http_header_init();
        return true;
    }();
    (void)made;
    zeb_fuzz::cursor in{data, size};
    DWORD random = in.byte() | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    // The bytes in a buffer of their own size, so that a read past the held ones shows.
    std::vector<BYTE> bytes(in.data, in.data + in.size);
    char location[64];
    EVS_HTTP_PARSE st;
    evs_score_http_parse_start(&st);
    zeb_fuzz::input_begin();
    DWORD held = 0;
    while (held < bytes.size()) {
        held += 1 + next() % 96;
        if (held > bytes.size())
            held = static_cast<DWORD>(bytes.size());
        if (evs_score_http_step(nullptr, &st, bytes.data(), held, location, sizeof location) !=
            EVS_HTTP_MORE)
            break;
    }
    zeb_fuzz::input_end();
    return 0;
}
