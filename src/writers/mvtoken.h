// The parameter part of a "KEY(n)" token in a multiviewer's label text (colour, justification,
// font and the like), read one character at a time after the keyword. The label scanners of the
// multiviewer drivers share it; each keeps its own keywords and what a finished token does.
#pragma once

#include "port/wintypes.h"

namespace mvtoken {

// Where the reading stands: before "(", before the first digit, within the digits, before ")".
enum class Step { findlp, findparam1, getparam1, findrp };

// What one character did: nothing more to do, stays in the label as text, ended the token,
// or showed the token is not one (it then stays in the label as written).
enum class Event { more, copy, complete, malformed };

// Reads the character c of a token's parameter part: "(", the value's digits (only one when
// single_digit), ")", with spaces around them. The value builds up in *value, each digit's step
// masked with mask; step moves on in place.
inline Event param_step(Step &step, char c, bool single_digit, DWORD mask, DWORD *value) {
    bool digit = c >= '0' && c <= '9';
    switch (step) {
    case Step::findlp:
        if (c == '(') {
            step = Step::findparam1;
            return Event::more;
        }
        return c == ' ' ? Event::more : Event::malformed;
    case Step::findparam1:
        if (digit) {
            *value = static_cast<DWORD>(c - '0');
            step = single_digit ? Step::findrp : Step::getparam1;
            return Event::more;
        }
        return c == ' ' ? Event::copy : Event::malformed;
    case Step::getparam1:
        if (digit) {
            *value = (*value * 10 + static_cast<DWORD>(c - '0')) & mask;
            return Event::more;
        }
        if (c == ')')
            return Event::complete;
        if (c == ' ') {
            step = Step::findrp;
            return Event::more;
        }
        return Event::copy;
    case Step::findrp:
        if (c == ')')
            return Event::complete;
        return c == ' ' ? Event::copy : Event::malformed;
    }
    return Event::more;
}

} // namespace mvtoken
