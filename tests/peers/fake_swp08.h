// The fake SW-P-08 router (fake_swp08.cpp) run as a child of a test, through the harness every
// fake shares (fake_peer.h): on a free loopback port, with its source map.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace zeb_test {

class FakeSwp08 : public FakePeer {
public:
    // Starts binary on a free loopback port with the arguments after the port (a source map),
    // its output to the file log.
    FakeSwp08(const std::string &binary, std::vector<std::string> args, const std::string &log)
        : FakePeer(binary, with_port(std::move(args)), log) {}

private:
    static std::vector<std::string> with_port(std::vector<std::string> args) {
        args.insert(args.begin(), "0");
        return args;
    }
};

} // namespace zeb_test
