// What the 5910 and 5911 boards' output records make of an evaluated result text.
#pragma once

#include <cstdint>

// Parses an evaluated text: the first number the value, the next the mask (all ones without);
// no digit at all: 0 and all ones.
void dio59_result_parse(const char *text, uint64_t *value, uint64_t *mask);
