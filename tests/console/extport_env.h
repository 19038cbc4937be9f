// Test surroundings of the external interface port: the record store with its real key rules
// (files written before load() are loaded), the TCP layer, the link monitor and the port
// started on its fixed loopback ports; a recording handler in the "VC" row of the vocabulary,
// and loopback clients that write and read raw bytes and see whether the unit read theirs.
#pragma once

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "comm/devmodel.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "console/extport.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "support/fake_tick.h"

namespace zeb_test {

// One record the recording handler was given: body, source, whether a length word came.
struct RECORDED {
    std::string body;
    WORD source;
    bool length_word;
};
inline std::mutex recorded_lock;
inline std::vector<RECORDED> recorded;

inline BOOL recording_handler(char *body, WORD *length, WORD content_length, WORD source, WORD) {
    std::lock_guard<std::mutex> hold(recorded_lock);
    recorded.push_back({std::string(body, content_length), source, length != nullptr});
    return TRUE;
}

inline std::vector<RECORDED> records_seen() {
    std::lock_guard<std::mutex> hold(recorded_lock);
    return recorded;
}

// A loopback client of one of the port's fixed ports.
class Client {
public:
    explicit Client(uint16_t port) : fd_(connect_to(port)) {}
    ~Client() {
        if (fd_ >= 0)
            close(fd_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool ok() const { return fd_ >= 0; }
    void send(const std::string &bytes) const {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::string read(size_t n, int ms = 3000) const { return read_n(fd_, n, ms); }
    // Whether the unit has read every byte sent so far: its end of the connection (as
    // /proc/net/tcp shows it) holds none unread.
    bool all_read() const {
        sockaddr_in me = {};
        socklen_t len = sizeof me;
        if (getsockname(fd_, reinterpret_cast<sockaddr *>(&me), &len) != 0)
            return false;
        char remote[16];
        snprintf(remote, sizeof remote, ":%04X ", ntohs(me.sin_port));
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        while (std::getline(tcp, line)) {
            // sl, local address, remote address, state, tx_queue:rx_queue
            std::istringstream fields(line);
            std::string sl, local, peer, state, queues;
            fields >> sl >> local >> peer >> state >> queues;
            if ((peer + " ").find(remote) != std::string::npos && queues.size() == 17)
                return queues.substr(9) == "00000000";
        }
        return false;
    }
    // Whether the unit closed the connection within ms (data before the end is read away).
    bool closed(int ms = 3000) const {
        int64_t end = now_ms() + ms;
        while (now_ms() < end) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(end - now_ms())) <= 0)
                return false;
            char buf[256];
            ssize_t r = recv(fd_, buf, sizeof buf, 0);
            if (r <= 0)
                return true;
        }
        return false;
    }

private:
    int fd_;
};

inline const std::string ETX = "\x03";
// A "VC" record the recording handler takes.
inline const std::string VC_RECORD = std::string("VCNAME\0value\0", 13);

class ExtPortEnv : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        use_moving_clock(); // the load's pauses pass at once
        rws_module_init();
        start_cfg();
        for (const auto &entry : std::filesystem::directory_iterator(
                 std::filesystem::path(cfg_path("DR.CFG")).parent_path()))
            if (entry.is_regular_file())
                std::filesystem::remove(entry.path());
        start_store_modules();
        cfgbuf_init();
        cfg_setup_wait_end(1); // the configuration counts as loaded
        ASSERT_TRUE(comm_tcpip_setup());
        comm_devmodel_queries_register();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        ASSERT_TRUE(ZEBM_register(MSGTYPE_VC, recording_handler, nullptr));
        recorded.clear();
    }
    // Loads the record files written so far, then starts the port on the fixed clock.
    void start(bool load_files = false) {
        if (load_files) {
            capture();
            cfg_setup();
            captured();
        }
        set_tick(1000);
        use_fake_clock();
        ExtPortInit();
        ExtPortStart();
        ASSERT_TRUE(wait_until(all_listening, 10000));
    }
    // Every port of the table listens (as /proc/net/tcp shows it).
    static bool all_listening() {
        std::ifstream tcp("/proc/net/tcp");
        std::string text((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
        for (int port : {10002, 10003, 10006, 10007, 10008, 10009, 10010, 10011, 10012, 10014}) {
            char entry[32];
            snprintf(entry, sizeof entry, ":%04X 00000000:0000 0A", port);
            if (text.find(entry) == std::string::npos)
                return false;
        }
        return true;
    }
    // What a test asks of a slot, read under the slot table's lock; the task's own fields (its
    // running flag among them) are the task's and are not read here.
    struct SlotView {
        WORD socket;
        DWORD ClientID;
    };
    static SlotView slot(WORD s) {
        extport_lock();
        SlotView view = {ExtPortCtrl[s].socket, ExtPortCtrl[s].ClientID};
        extport_unlock();
        return view;
    }
    // Waits until the slot serves a connection.
    static bool slot_serving(WORD s) {
        return wait_until([s] { return slot(s).socket != 0xFFFF; });
    }
    // Registers a client on the console port as number id.
    static void register_as(const Client &c, const char *id) {
        c.send(std::string("ZZREG1") + id + ETX);
    }
};

} // namespace zeb_test
