// The keyboard commands: the input as the bytes the local keyboard task reads from a terminal,
// in reads of 1 to 16 bytes (the first byte chooses, and whether keys are echoed), through the
// escape decoder into the key ring, and every key read back as the command task reads it
// after each read. The decoder and the ring start empty for each input.
#include <algorithm>

#include "core/keyboard.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "log/debugflags.h"
#include "log/keys.h"

namespace {

constexpr int KEY_ECHO_FLAG = 0x6D;

void keys_drain() {
    while (lr_kbhit())
        pc_kbd_read_key();
}

} // namespace

int fuzz_keyboard(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::cursor in{data, size};
    uint8_t choice = in.byte();
    size_t read = 1 + choice % 16;
    BOOL saved = debug_flag[KEY_ECHO_FLAG];
    debug_flag[KEY_ECHO_FLAG] = (choice & 0x80) != 0;
    char code[KBD_FIELDS][KBD_FIELD_SIZE];
    int count = 0;
    localkbd_parse(0, code, &count);
    zeb_fuzz::input_begin();
    keys_drain();
    while (in.size) {
        size_t n = std::min(in.size, read);
        localkbd_feed(reinterpret_cast<const char *>(in.data), n);
        keys_drain();
        in.data += n;
        in.size -= n;
    }
    zeb_fuzz::input_end();
    debug_flag[KEY_ECHO_FLAG] = saved;
    return 0;
}
