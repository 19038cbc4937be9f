// A private network for a test: a "unit" namespace whose interfaces the test names (eth0,
// eth1, ...) and a "peer" namespace holding the far end of every veth pair, where the test
// reads what the unit sends or runs a process of its own (a fake peer, a second unit). The
// test's main thread enters the unit namespace, so every socket, interface listing and route
// read of the code under test happens there; nothing touches the host's network. Needs root; a
// refusing machine makes the test skip.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace zeb_test {

// Where the ip program is, for starting a process inside a namespace ("ip netns exec").
inline std::string ip_program() {
    for (const char *p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0)
            return p;
    return "ip";
}

// Holds a lock shared by every test process on the machine while it lives.
class NetnsLock {
public:
    NetnsLock() : fd_(open("/tmp/zeb_test_netns.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~NetnsLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    NetnsLock(const NetnsLock &) = delete;
    NetnsLock &operator=(const NetnsLock &) = delete;

private:
    int fd_;
};

class TestNet {
public:
    TestNet() {
        std::string tag = std::to_string(getpid());
        unit_ = "zebu" + tag;
        peer_ = "zebp" + tag;
        home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        {
            // "ip netns add" makes /run/netns a shared mount the first time; two tests doing
            // that at once can each fail. One test at a time adds or deletes its namespaces.
            NetnsLock hold;
            ok_ = home_ >= 0 && add_own({unit_, peer_});
        }
        ok_ = ok_ && ip({"-n", unit_, "link", "set", "lo", "up"}) &&
              ip({"-n", peer_, "link", "set", "lo", "up"});
    }
    ~TestNet() {
        if (entered_)
            setns(home_, CLONE_NEWNET);
        {
            NetnsLock hold;
            ip({"netns", "del", unit_});
            ip({"netns", "del", peer_});
        }
        if (home_ >= 0)
            close(home_);
    }
    bool ok() const { return ok_; }

    // Adds namespaces named after this process, under the NetnsLock. A test process that
    // ended without its destructors (a crash, a time-out's kill) leaves its namespaces behind,
    // and once the process ids wrap a later test of the same id would find its names taken: a
    // name carrying a dead process's id is gone first, and so is one of this process's own.
    static bool add_own(const std::vector<std::string> &names) {
        sweep_stale();
        for (const std::string &name : names) {
            if (access(("/run/netns/" + name).c_str(), F_OK) == 0)
                ip({"netns", "del", name});
            bool added = false;
            for (int attempt = 0; attempt < 3 && !added; attempt++) {
                if (attempt > 0)
                    usleep(100000);
                added = ip({"netns", "add", name});
            }
            if (!added)
                return false;
        }
        return true;
    }
    // Deletes the namespaces of this class ("zebu" or "zebp" and a process id) whose process
    // no longer runs. Under the NetnsLock.
    static void sweep_stale() {
        DIR *dir = opendir("/run/netns");
        if (!dir)
            return;
        std::vector<std::string> stale;
        while (struct dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if ((name.rfind("zebu", 0) != 0 && name.rfind("zebp", 0) != 0) || name.size() == 4 ||
                name.find_first_not_of("0123456789", 4) != std::string::npos)
                continue;
            long pid = std::strtol(name.c_str() + 4, nullptr, 10);
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                stale.push_back(name);
        }
        closedir(dir);
        for (const std::string &name : stale)
            ip({"netns", "del", name});
    }

    // A veth pair: unit_if in the unit namespace with unit_cidr, peer_if in the peer
    // namespace with peer_cidr, both up.
    bool link(const std::string &unit_if, const std::string &unit_cidr, const std::string &peer_if,
              const std::string &peer_cidr) {
        return ok_ &&
               ip({"-n", unit_, "link", "add", unit_if, "type", "veth", "peer", "name", peer_if,
                   "netns", peer_}) &&
               ip({"-n", unit_, "addr", "add", unit_cidr, "dev", unit_if}) &&
               ip({"-n", peer_, "addr", "add", peer_cidr, "dev", peer_if}) &&
               ip({"-n", unit_, "link", "set", unit_if, "up"}) &&
               ip({"-n", peer_, "link", "set", peer_if, "up"}) && carrier(unit_, unit_if) &&
               carrier(peer_, peer_if);
    }
    // Waits (at most 3 s) until the link reports a carrier: a datagram sent before that, a
    // broadcast above all, is dropped without a trace.
    static bool carrier(const std::string &ns, const std::string &dev) {
        for (int i = 0; i < 150; i++) {
            if (ip_output({"-n", ns, "-o", "link", "show", "dev", dev}).find("LOWER_UP") !=
                std::string::npos)
                return true;
            usleep(20000);
        }
        return false;
    }
    // The two namespaces joined by one veth pair named eth0 at both ends.
    bool pair(const std::string &unit_cidr, const std::string &peer_cidr) {
        return link("eth0", unit_cidr, "eth0", peer_cidr);
    }
    // One more address on an interface of the peer namespace (a second peer host).
    bool peer_address(const std::string &dev, const std::string &cidr) {
        return ok_ && ip({"-n", peer_, "addr", "add", cidr, "dev", dev});
    }
    const std::string &unit_name() const { return unit_; }
    const std::string &peer_name() const { return peer_; }

    // A process started in namespace ns (unit_name() or peer_name()) with a fixed argument
    // list; its standard input and output are pipes (*to_child, *from_child, both close on
    // exec). The process id, or -1.
    static pid_t run(const std::string &ns, const std::vector<std::string> &args, int *to_child,
                     int *from_child) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return -1;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return -1;
        }
        std::vector<std::string> copy = {"ip", "netns", "exec", ns};
        copy.insert(copy.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t pid = -1;
        int rc = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            close(in[1]);
            close(out[0]);
            return -1;
        }
        *to_child = in[1];
        *from_child = out[0];
        return pid;
    }

    bool default_route(const std::string &gateway) {
        return ok_ && ip({"-n", unit_, "route", "add", "default", "via", gateway});
    }
    // Moves the calling (main) thread into the unit namespace.
    bool enter() {
        int fd = open(("/run/netns/" + unit_).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        return entered_;
    }
    // Runs fn on a thread of its own in the peer namespace and waits for it; false (fn not run)
    // when the namespace could not be entered.
    bool in_peer(const std::function<void()> &fn) const {
        bool entered = false;
        std::thread t([&] {
            int fd = open(("/run/netns/" + peer_).c_str(), O_RDONLY | O_CLOEXEC);
            entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0)
                close(fd);
            if (entered)
                fn();
        });
        t.join();
        return entered;
    }
    // A UDP socket in the peer namespace bound to port on every address, receiving only what
    // arrives through device (when given); -1 on failure.
    int peer_socket(unsigned short port, const std::string &device = "") {
        int s = -1;
        in_peer([&] {
            s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (!device.empty())
                setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                           static_cast<socklen_t>(device.size() + 1));
            struct sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            if (bind(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
                close(s);
                s = -1;
            }
        });
        return s;
    }

    // Runs ip with a fixed argument list and gives what it printed.
    static std::string ip_output(const std::vector<std::string> &args) {
        int fds[2];
        if (pipe(fds) != 0)
            return "";
        std::vector<char *> argv;
        std::string name = "ip";
        argv.push_back(name.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        int rc = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string out;
        char buf[512];
        ssize_t n;
        while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        if (rc == 0)
            waitpid(pid, nullptr, 0);
        return out;
    }

    // Runs ip with a fixed argument list; true when it exits 0.
    static bool ip(const std::vector<std::string> &args) {
        std::vector<char *> argv;
        std::string name = "ip";
        argv.push_back(name.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        int rc = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return false;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string unit_, peer_;
    int home_ = -1;
    bool ok_ = false;
    bool entered_ = false;
};

} // namespace zeb_test

// Makes the private network or skips the test on a machine that refuses it.
#define ZEB_NETNS_OR_SKIP(net)                                                                     \
    do {                                                                                           \
        if (!(net).ok())                                                                           \
            GTEST_SKIP() << "network namespaces are not available here";                           \
    } while (0)
