// A private redis-server for a test: started on a free loopback port in a temporary folder,
// waited for with PING under a deadline, frozen and thawed with SIGSTOP/SIGCONT, stopped by pid
// and started again on the same port (with appendonly, keeping its data). Commands go through a
// connection of the test's own; a Monitor sees what the server executed, in order.
#pragma once

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zeb_test {

// A TCP port on 127.0.0.1 that nobody holds right now.
inline int free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

// One reply, copied out of hiredis.
struct RedisValue {
    int type = 0; // REDIS_REPLY_*; 0 when no reply came
    std::string str;
    long long integer = 0;
    std::vector<std::string> elements; // the elements of an array, as text
};

inline RedisValue redis_value_of(redisReply *r) {
    RedisValue v;
    if (!r)
        return v;
    v.type = r->type;
    if (r->str)
        v.str.assign(r->str, r->len);
    v.integer = r->integer;
    // Integers among the elements are given as their decimal text.
    for (size_t i = 0; i < r->elements; i++) {
        const redisReply *e = r->element[i];
        v.elements.push_back(e->str                           ? std::string(e->str, e->len)
                             : e->type == REDIS_REPLY_INTEGER ? std::to_string(e->integer)
                                                              : std::string());
    }
    return v;
}

class RedisServer {
public:
    // appendonly: the server keeps its data across restart(); otherwise nothing is saved.
    explicit RedisServer(bool appendonly = false) : appendonly_(appendonly) {
        char tmpl[] = "/tmp/zebredis.XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~RedisServer() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    RedisServer(const RedisServer &) = delete;
    RedisServer &operator=(const RedisServer &) = delete;

    // Starts on a free port (a new one unless keep_port); TRUE once it answers PING.
    bool start(bool keep_port = false) {
        for (int attempt = 0; attempt < 5; attempt++) {
            if (!keep_port || port_ == 0)
                port_ = free_tcp_port();
            if (spawn() && wait_ready())
                return true;
            stop();
            if (keep_port)
                return false;
        }
        return false;
    }

    // Stops the server (SIGTERM, which writes the append-only file; SIGKILL after 10 s).
    void stop() {
        drop_client();
        if (pid_ <= 0)
            return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        if (!reap(10000)) {
            kill(pid_, SIGKILL);
            reap(10000);
        }
        pid_ = -1;
    }

    // Stopped and started again on the same port.
    bool restart() {
        stop();
        return start(true);
    }

    void freeze() { kill(pid_, SIGSTOP); }
    void thaw() { kill(pid_, SIGCONT); }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string &dir() const { return dir_; }

    // A command with its arguments, on the test's own connection. A connection the server
    // closed is made again and the command sent on it; one that timed out is not: the command
    // may still run, and its reply would be lost with the connection.
    RedisValue cmd(const std::vector<std::string> &args) {
        for (int attempt = 0; attempt < 2; attempt++) {
            if (!client_)
                client_ = connect();
            if (!client_)
                return {};
            std::vector<const char *> argv;
            std::vector<size_t> lens;
            for (const std::string &a : args) {
                argv.push_back(a.data());
                lens.push_back(a.size());
            }
            auto *r = static_cast<redisReply *>(
                redisCommandArgv(client_, static_cast<int>(argv.size()), argv.data(), lens.data()));
            if (r) {
                RedisValue v = redis_value_of(r);
                freeReplyObject(r);
                return v;
            }
            bool timed_out = client_->err == REDIS_ERR_IO &&
                             std::string(client_->errstr) == std::strerror(EAGAIN);
            drop_client();
            if (timed_out)
                return {};
        }
        return {};
    }

    // Waits (at most ms) until pred() holds; pred usually asks the server.
    template <typename Pred> static bool wait_for(Pred pred, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // A connection of its own, or nullptr. Its replies are waited for as long as a unit's
    // state is: on a loaded machine the server may answer seconds late.
    redisContext *connect() const {
        timeval tv = {30, 0};
        redisContext *c = redisConnectWithTimeout("127.0.0.1", port_, tv);
        if (!c || c->err) {
            if (c)
                redisFree(c);
            return nullptr;
        }
        redisSetTimeout(c, tv);
        return c;
    }

private:
    bool spawn() {
        std::string port = std::to_string(port_);
        std::vector<std::string> args = {
            "redis-server", "--port", port, "--bind",    "127.0.0.1",        "--dir",
            dir_,           "--save", "",   "--logfile", dir_ + "/redis.log"};
        if (appendonly_) {
            args.insert(args.end(), {"--appendonly", "yes", "--appendfsync", "always"});
        }
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server ends with the test process, even one killed by a time-out.
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            execvp("redis-server", argv.data());
            _exit(127);
        }
        pid_ = pid;
        return true;
    }

    bool wait_ready() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1; // it ended: the port was taken
                return false;
            }
            if (redisContext *c = connect()) {
                auto *r = static_cast<redisReply *>(redisCommand(c, "PING"));
                bool pong = r && r->type == REDIS_REPLY_STATUS && std::string(r->str) == "PONG";
                if (r)
                    freeReplyObject(r);
                redisFree(c);
                if (pong)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool reap(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status;
            pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_ || got < 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void drop_client() {
        if (client_)
            redisFree(client_);
        client_ = nullptr;
    }

    bool appendonly_;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    redisContext *client_ = nullptr;
};

// What a server executed from the moment the monitor started: commands() returns every command
// line seen up to a marker command that it sends itself, so nothing executed before the call is
// missed and no waiting for silence is needed.
class Monitor {
public:
    explicit Monitor(RedisServer &server) : server_(server) {
        c_ = server.connect();
        if (!c_)
            return;
        auto *r = static_cast<redisReply *>(redisCommand(c_, "MONITOR"));
        ok_ = r && r->type == REDIS_REPLY_STATUS;
        if (r)
            freeReplyObject(r);
    }
    ~Monitor() {
        if (c_)
            redisFree(c_);
    }
    bool ok() const { return ok_; }

    // The command lines executed since the last call (the marker itself left out).
    std::vector<std::string> commands() {
        std::vector<std::string> seen;
        if (!ok_)
            return seen;
        std::string marker = "zeb-monitor-marker-" + std::to_string(++markers_);
        server_.cmd({"ECHO", marker});
        for (;;) {
            void *aux = nullptr;
            if (redisGetReply(c_, &aux) != REDIS_OK || !aux) {
                ok_ = false;
                break;
            }
            auto *r = static_cast<redisReply *>(aux);
            std::string line = r->str ? std::string(r->str, r->len) : std::string();
            freeReplyObject(r);
            if (line.find(marker) != std::string::npos)
                break;
            seen.push_back(line);
        }
        return seen;
    }

private:
    RedisServer &server_;
    redisContext *c_ = nullptr;
    bool ok_ = false;
    int markers_ = 0;
};

} // namespace zeb_test
