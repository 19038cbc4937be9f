// The test's side of a line-based serial conversation on a pty: the next message the unit sends,
// cut from the bytes read so far, and a conversation that answers each message until a condition
// holds of those so far.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/pty.h"

namespace zeb_test {

// The next message the unit sends on pty, its end kept, "" when none is whole within ms. end_of
// gives the length of the first whole message in pending (std::string::npos while none is); the
// bytes after it stay in pending for the next call.
template <typename END_OF>
std::string serial_next_message(const PtyPair &pty, std::string &pending, int ms, END_OF end_of) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        size_t length = end_of(pending);
        if (length != std::string::npos) {
            std::string message = pending.substr(0, length);
            pending.erase(0, length);
            return message;
        }
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0)
            return "";
        pending += pty.read(1, std::min(left, 100));
    }
}

// The length of the first line in pending that ends with one of ends, its end included.
inline size_t serial_line_end(const std::string &pending, const char *ends) {
    size_t at = pending.find_first_of(ends);
    return at == std::string::npos ? at : at + 1;
}

// Reads messages with next(200), answering each with answer(message) through say ("" for no
// answer), until done is true of the messages so far or ms pass; the messages, in order.
template <typename NEXT, typename SAY>
std::vector<std::string>
serial_converse(NEXT next, SAY say, const std::function<std::string(const std::string &)> &answer,
                const std::function<bool(const std::vector<std::string> &)> &done, int ms) {
    std::vector<std::string> messages;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done(messages) && std::chrono::steady_clock::now() < until) {
        std::string message = next(200);
        if (message.empty())
            continue;
        messages.push_back(message);
        std::string reply = answer(message);
        if (!reply.empty())
            say(reply);
    }
    return messages;
}

} // namespace zeb_test
