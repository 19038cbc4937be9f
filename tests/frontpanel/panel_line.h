// The panel's end of a front-panel link in tests: a pseudo-terminal linked at a logical port's
// device path, read item by item (a whole frame, or one byte outside frames).
#pragma once

#include <string>

#include "peers/fake_frontpanel.h"
#include "support/pty.h"

namespace zeb_test {

struct PanelLine {
    PtyPair pty;
    std::string pending;

    // The next frame or single byte within ms; is_frame false and single 0 when none came.
    fake_frontpanel::item next(int ms = 3000) {
        namespace fp = fake_frontpanel;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (!pending.empty()) {
                unsigned char b = static_cast<unsigned char>(pending[0]);
                if (b != fp::SOM) {
                    pending.erase(0, 1);
                    return {false, "", b, true, ""};
                }
                size_t eom = pending.find(static_cast<char>(fp::EOM));
                if (eom != std::string::npos) {
                    auto items = fp::parse(pending.substr(0, eom + 1));
                    pending.erase(0, eom + 1);
                    return items.empty() ? fp::item{false, "", 0, false, ""} : items[0];
                }
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                return {false, "", 0, false, ""};
            pending += pty.read(1, left);
        }
    }
    // The next frame, skipping single bytes; its message ("" when none came).
    std::string next_frame(int ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                return "";
            auto i = next(left);
            if (i.is_frame)
                return i.message;
            if (i.single == 0 && !i.good)
                return "";
        }
    }
    bool ack() { return pty.write(std::string(1, static_cast<char>(fake_frontpanel::ACK))); }
    bool send(const std::string &message) { return pty.write(fake_frontpanel::frame(message)); }
};

} // namespace zeb_test
