// A client of the unit's console port (10014) on loopback, registered as client 7, so that the
// records it sends are applied and stored. Each record goes out ended by ETX.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zeb_test {

inline const std::string ETX = "\x03";

// What the unit writes once its external interface ports listen.
inline const std::string EXTPORT_STARTED = "Quorvel External Interface Port Started";

// The "DR" record of an SW-P-08 router (model 81) of this unit with 16 inputs and outputs,
// reached on 127.0.0.1 at port, no backup address.
inline std::string swp08_router_record(const std::string &name, int port) {
    return std::string("DR"
                       "1"        // this unit
                       "0"        // port
                       "7f000001" // 127.0.0.1
                       "00000000" // no backup
                       "51"       // model 81
                       "010"
                       "010") + // 16 inputs and outputs
           name + '\0' + ':' + std::to_string(port) + '\0';
}

// A router record of this unit (unit 1, port 0, no addresses, model 0, 16 inputs and outputs).
inline std::string local_router_record(const std::string &name) {
    return "DR10" + std::string(16, '0') + "00010010" + name + std::string(2, '\0');
}

// A connection to port on 127.0.0.1; -1 when it is refused.
inline int loopback_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends bytes in one write; a short or failed write fails the test.
inline void send_whole(int fd, const std::string &bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

class ConsoleClient {
public:
    // The port's listener is opened by a task of its own after the unit logs the port started,
    // so a refused connection is tried again for a few seconds before it counts.
    ConsoleClient() {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(10014);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int attempt = 0; attempt < 100 && fd_ < 0; attempt++) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0)
                return;
            if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                break;
            bool refused = errno == ECONNREFUSED;
            close(fd_);
            fd_ = -1;
            if (!refused)
                return;
            usleep(50 * 1000);
        }
        if (fd_ >= 0 && !send_bytes("ZZREG17" + ETX)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ConsoleClient() {
        if (fd_ >= 0) {
            usleep(200 * 1000); // the port reads what was sent before it sees the close
            close(fd_);
        }
    }
    ConsoleClient(const ConsoleClient &) = delete;
    ConsoleClient &operator=(const ConsoleClient &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Sends the records in one write.
    bool send(const std::vector<std::string> &records) const {
        std::string all;
        for (const std::string &r : records)
            all += r + ETX;
        return send_bytes(all);
    }
    bool send(const std::string &record) const { return send(std::vector<std::string>{record}); }

private:
    bool send_bytes(const std::string &bytes) const {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(bytes.size());
    }
    int fd_ = -1;
};

} // namespace zeb_test
