// The result text of a 5910 or 5911 output record read as a value and a mask.
#include "gpi/boards/dio59result.h"

void dio59_result_parse(const char *text, uint64_t *value, uint64_t *mask) {
    *value = 0;
    *mask = ~uint64_t{0};
    const char *c = text;
    auto number = [&c](uint64_t *out) {
        while (*c && (*c < '0' || *c > '9'))
            c++;
        if (!*c)
            return false;
        uint64_t v = 0;
        while (*c >= '0' && *c <= '9')
            v = v * 10 + static_cast<uint64_t>(*c++ - '0');
        *out = v;
        return true;
    };
    if (number(value))
        number(mask);
}
