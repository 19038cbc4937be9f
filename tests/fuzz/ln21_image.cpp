// A completed line-21 message stored at any address and length into a decoder's memory image,
// then read back as text in every format. Nothing is written outside the image, and a text
// never runs past its buffer.
#include <cstdlib>
#include <cstring>

#include "fuzz/env/targets.h"
#include "gpi/line21/ln21.h"

int fuzz_ln21_image(const uint8_t *data, size_t size) {
    if (size < 6)
        return 0;
    static LN21_DEVICE_CTRL image;
    memset(&image, 0, sizeof image);
    DWORD address = static_cast<DWORD>(data[0] | data[1] << 8);
    WORD length = data[2];
    BOOL nvm = data[3] & 1;
    BYTE message[256] = {};
    size_t n = size - 4 > sizeof message ? sizeof message : size - 4;
    memcpy(message, data + 4, n);
    if (length > n)
        length = static_cast<WORD>(n);
    ln21_store_message(&image, address, length, nvm, message);
    char text[40];
    for (WORD format = 0; format < 4; format++) {
        memset(text, 0x55, sizeof text);
        ln21rdr_get_request_data(&image, text, 33, address, length, format);
        if (memchr(text, 0, 33) == nullptr || text[33] != 0x55)
            abort();
    }
    return 0;
}
