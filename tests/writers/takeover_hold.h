// What the takeover hold's table (takeover_hold_test.cpp) takes from the files of the TSL TCP
// client's row (takeover_hold_tslc.cpp) and the loggers' rows (takeover_hold_loggers.cpp, which
// the standby start's table takes too), whose drivers' names clash with the other drivers'.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "statdev/types.h"

namespace zeb_test {

// The record name of a device at 127.0.0.1 and a TCP port.
inline std::string hold_at(uint16_t port, const std::string &name) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "7F000001:%04X", port);
    return prefix + name;
}

// An SD record of a display of the type at the address (unit, port and its own digits), base 0
// and size 16: a type of one character gives it alone, an extended one "/" and its two digits.
inline std::string hold_sd(const std::string &address, SDTYPE type, const std::string &name) {
    char code[8] = {};
    get_status_device_code(type, code, sizeof code);
    const std::string NUL(1, '\0');
    if (strlen(code) == 2)
        return address + NUL + "/0010" + name + NUL + code;
    return address + NUL + code + "0010" + name + NUL;
}

// Binds and initialises the TSL TCP client; TRUE when it initialised.
bool tslc_hold_init();
// The SD records of a TSL TCP client port of two displays (CAM1, CAM2 at addresses 0011 and
// 0021) whose far end listens on the TCP port.
std::vector<std::string> tslc_hold_records(uint16_t port);
// Runs the port's start-up down on the placed clock; TRUE once it is over.
bool tslc_hold_runs_down(const std::function<void(uint64_t)> &advance);

// Binds and initialises the tally logger over TCP and the log server; TRUE when both did.
bool loggers_hold_init();
// The SD records of a port of the tally logger over TCP (LOG::A at 0011 and, when two, LOG::B
// at 0021) whose logging host listens on the TCP port, and of a log server's port (LOGS::A,
// LOGS::B) that listens on it.
std::vector<std::string> logger_hold_records(uint16_t port, bool two = true);
std::vector<std::string> logsrv_hold_records(uint16_t port, bool two = true);
// Runs the port's start-up down on the placed clock; TRUE once it is over.
bool logger_hold_runs_down(const std::function<void(uint64_t)> &advance);
bool logsrv_hold_runs_down(const std::function<void(uint64_t)> &advance);
// The greetings of a logging host and of a log server's client, each with its NUL. Constants, not
// strings made at start-up: a table of another file that copies them at its own start-up would
// otherwise copy them still empty.
inline constexpr std::string_view logger_greeting{"Quorvel Tally Logger V1.0 online\r\n", 35};
inline constexpr std::string_view logsrv_greeting{"Quorvel Tally logger V1.0 online\r\n", 35};

} // namespace zeb_test
