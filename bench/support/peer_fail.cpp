// The benches that play their devices with the tests' fakes (peers/fake_peer.h) run outside the
// test framework: a fake that cannot be told its next line ends the run with the reason, as a
// failed test would.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zeb_test {
void fail_running_test(const char *file, int line, const std::string &why) {
    fprintf(stderr, "%s:%d: %s\n", file, line, why.c_str());
    exit(1);
}
} // namespace zeb_test
