// The front of the HTTP port: one thread waits on every connection at once, reads requests as
// their bytes come, keeps their one deadline over all reads, gives places back in a fixed
// order, and passes whole requests to the HTTP server over loopback, one connection each.
#include "web/httpfront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "exec/tick.h"
#include "port/win32.h"
#include "util/snprintf.h"

namespace {

enum class stage {
    request, // its request is being read
    reply,   // passed on, or answered here: the reply is under way
    linger,  // the reply went; what the client still sends is read and dropped
};

struct front_conn {
    int client = -1;
    int upstream = -1;
    DWORD address = 0; // network order
    stage at = stage::request;
    bool closed = false;
    uint64_t order = 0; // arrival
    DWORD since = 0;    // tick of the arrival: the request's deadline runs from it
    DWORD moved = 0;    // tick the client last took reply bytes (or the linger began)
    std::string in;     // the request as read
    size_t head = 0;    // the head's length with its blank line, once whole
    size_t body = 0;    // the declared body's length
    bool continued = false;
    std::string up; // what goes to the server
    size_t up_at = 0;
    bool connecting = false;
    std::string out; // reply bytes the client has not taken yet
    size_t out_at = 0;
    bool upstream_done = false; // the server's reply has ended (or there is none)
};

constexpr uint64_t LISTENER_KEY = ~uint64_t{0};
constexpr uint64_t WAKE_KEY = ~uint64_t{0} - 1;
constexpr int WAIT_MS = 100; // deadlines are looked at this often at least
constexpr size_t READ_CHUNK = 4096;

struct front_state {
    int listener = -1;
    int epfd = -1;
    int wake = -1;
    WORD inner_port = 0;
    DWORD timeout = 0;
    std::vector<std::unique_ptr<front_conn>> conns; // by index; empty slots are null
    std::vector<size_t> free_slots;
    std::vector<size_t> gone;                     // closed in this batch, freed after it
    std::unordered_map<DWORD, size_t> reading_at; // connections in their request per address
    size_t reading = 0;
    size_t open = 0;
    bool listener_paused = false;
    DWORD paused_at = 0;
    uint64_t order = 0;
};

std::mutex front_lock; // start and stop
front_state *front = nullptr;
std::atomic<bool> front_stopping{false};
std::atomic<bool> front_running{false};
char front_token[33];
std::atomic<bool> token_made{false};

uint64_t key_of(size_t index, bool upstream) {
    return (static_cast<uint64_t>(index) << 1) | (upstream ? 1 : 0);
}

void watch(front_state &f, int fd, uint64_t key, uint32_t events, int op = EPOLL_CTL_MOD) {
    epoll_event e = {};
    e.events = events;
    e.data.u64 = key;
    epoll_ctl(f.epfd, op, fd, &e);
}

void leave_request(front_state &f, front_conn &c) {
    if (c.at != stage::request)
        return;
    f.reading--;
    auto at = f.reading_at.find(c.address);
    if (at != f.reading_at.end() && --at->second == 0)
        f.reading_at.erase(at);
}

void close_conn(front_state &f, size_t index) {
    front_conn &c = *f.conns[index];
    if (c.closed)
        return;
    leave_request(f, c);
    c.closed = true;
    if (c.client >= 0)
        close(c.client);
    if (c.upstream >= 0)
        close(c.upstream);
    c.client = c.upstream = -1;
    f.open--;
    f.gone.push_back(index);
}

// The reply goes out as the client takes it; the client's side is no longer read meanwhile.
void reply_begins(front_state &f, size_t index) {
    front_conn &c = *f.conns[index];
    leave_request(f, c);
    c.at = stage::reply;
    c.moved = read_timer_tick();
    watch(f, c.client, key_of(index, false), EPOLLOUT);
}

// A reply made here, in the form the HTTP server gives its own errors.
void answer(front_state &f, size_t index, int code, const char *reason, const char *text) {
    front_conn &c = *f.conns[index];
    char body[160];
    int n = MySnprintf(body, sizeof body, "Error %d: %s\n%s", code, reason, text);
    char reply[384];
    MySnprintf(reply, sizeof reply,
               "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
               code, reason, n, body);
    c.out = reply;
    c.out_at = 0;
    c.upstream_done = true;
    reply_begins(f, index);
}

bool name_is(const char *line, size_t length, const char *name) {
    size_t n = strlen(name);
    return length > n && strncasecmp(line, name, n) == 0 && line[n] == ':';
}

// The value of a header line, blanks around it dropped.
std::string value_of(const char *line, size_t length, size_t name_length) {
    size_t a = name_length + 1, b = length;
    while (a < b && (line[a] == ' ' || line[a] == '\t'))
        a++;
    while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t' || line[b - 1] == '\r'))
        b--;
    return std::string(line + a, b - a);
}

// Reads the whole head: the body's length, and the head as it goes to the server (the front's
// header in place of any the client sent, no "Expect", which the front has answered). An error
// code with its reason when the request cannot be passed.
int head_read(front_conn &c, std::string *head, bool *expects, const char **reason) {
    const char *text = c.in.data();
    size_t end = c.head;
    size_t at = 0;
    bool first = true;
    bool length_seen = false;
    *expects = false;
    while (at < end) {
        const char *nl = static_cast<const char *>(memchr(text + at, '\n', end - at));
        size_t line_end = nl ? static_cast<size_t>(nl - text) + 1 : end;
        const char *line = text + at;
        size_t length = line_end - at;
        size_t bare = length;
        while (bare > 0 && (line[bare - 1] == '\n' || line[bare - 1] == '\r'))
            bare--;
        at = line_end;
        if (first) {
            head->append(line, length);
            first = false;
            continue;
        }
        if (bare == 0)
            break; // the blank line
        if (name_is(line, bare, HTTP_FRONT_HEADER))
            continue;
        if (name_is(line, bare, "Expect")) {
            *expects = strcasecmp(value_of(line, bare, 6).c_str(), "100-continue") == 0;
            continue;
        }
        if (name_is(line, bare, "Transfer-Encoding")) {
            *reason = "Length Required";
            return 411;
        }
        if (name_is(line, bare, "Content-Length")) {
            std::string v = value_of(line, bare, 14);
            char *stop = nullptr;
            errno = 0;
            unsigned long long n = v.empty() || v[0] == '-' ? 0 : strtoull(v.c_str(), &stop, 10);
            if (v.empty() || !stop || *stop || errno || (length_seen && n != c.body)) {
                *reason = "Bad Request";
                return 400;
            }
            if (n > HTTP_FRONT_BODY_MAX) {
                *reason = "Payload Too Large";
                return 413;
            }
            length_seen = true;
            c.body = static_cast<size_t>(n);
        }
        head->append(line, length);
    }
    return 0;
}

void pass_on(front_state &f, size_t index);

// What a connection in its request has sent: a head too long, a head refused, a body awaited
// or the whole request passed on.
void request_look(front_state &f, size_t index) {
    front_conn &c = *f.conns[index];
    if (c.head == 0) {
        size_t found = c.in.find("\r\n\r\n");
        size_t sep = 4;
        size_t lf = c.in.find("\n\n");
        if (lf != std::string::npos && (found == std::string::npos || lf < found)) {
            found = lf;
            sep = 2;
        }
        if (found == std::string::npos) {
            if (c.in.size() > HTTP_FRONT_HEAD_MAX)
                answer(f, index, 400, "Bad Request", "Request headers too long");
            return;
        }
        c.head = found + sep;
        if (c.head > HTTP_FRONT_HEAD_MAX) {
            answer(f, index, 400, "Bad Request", "Request headers too long");
            return;
        }
        std::string head;
        bool expects = false;
        const char *reason = "";
        int code = head_read(c, &head, &expects, &reason);
        if (code) {
            answer(f, index, code, reason, "Request refused");
            return;
        }
        char address[INET_ADDRSTRLEN] = "";
        in_addr a = {c.address};
        inet_ntop(AF_INET, &a, address, sizeof address);
        head += HTTP_FRONT_HEADER;
        head += ": ";
        head += front_token;
        head += " ";
        head += address;
        head += "\r\n\r\n";
        c.up = std::move(head);
        if (expects && c.body > 0 && c.in.size() < c.head + c.body && !c.continued) {
            static const char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
            c.continued = send(c.client, go_on, sizeof go_on - 1, MSG_NOSIGNAL) > 0;
        }
    }
    if (c.in.size() >= c.head + c.body)
        pass_on(f, index);
}

// The whole request goes to the server on a connection of its own; bytes the client sent
// beyond it are dropped, as the server closes after each reply.
void pass_on(front_state &f, size_t index) {
    front_conn &c = *f.conns[index];
    c.up.append(c.in, c.head, c.body);
    c.in.clear();
    c.in.shrink_to_fit();
    leave_request(f, c);
    c.at = stage::reply;
    c.moved = read_timer_tick();
    watch(f, c.client, key_of(index, false), 0);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(f.inner_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 ||
        (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        if (fd >= 0)
            close(fd);
        answer(f, index, 503, "Service Unavailable", "Web server not reachable");
        return;
    }
    c.upstream = fd;
    c.connecting = true;
    watch(f, fd, key_of(index, true), EPOLLOUT, EPOLL_CTL_ADD);
}

void client_readable(front_state &f, size_t index) {
    front_conn &c = *f.conns[index];
    char buf[READ_CHUNK];
    for (;;) {
        ssize_t n = recv(c.client, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // A client may end its side once its request is sent: what came is looked at first.
            if (n == 0 && c.at == stage::request)
                request_look(f, index);
            if (c.at != stage::reply)
                close_conn(f, index);
            return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (c.at == stage::linger)
            continue;
        c.in.append(buf, static_cast<size_t>(n));
        if (c.in.size() > HTTP_FRONT_HEAD_MAX + HTTP_FRONT_BODY_MAX + READ_CHUNK)
            break;
    }
    if (c.at == stage::request)
        request_look(f, index);
}

void client_writable(front_state &f, size_t index) {
    front_conn &c = *f.conns[index];
    while (c.out_at < c.out.size()) {
        ssize_t n = send(c.client, c.out.data() + c.out_at, c.out.size() - c.out_at,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            close_conn(f, index);
            return;
        }
        c.out_at += static_cast<size_t>(n);
        c.moved = read_timer_tick();
    }
    c.out.clear();
    c.out_at = 0;
    if (c.upstream_done) {
        shutdown(c.client, SHUT_WR);
        c.at = stage::linger;
        c.moved = read_timer_tick();
        watch(f, c.client, key_of(index, false), EPOLLIN | EPOLLRDHUP);
        return;
    }
    // All taken: nothing to write until the server sends more.
    watch(f, c.client, key_of(index, false), 0);
    if (c.upstream >= 0 && !c.connecting)
        watch(f, c.upstream, key_of(index, true), EPOLLIN | EPOLLRDHUP);
}

void upstream_ready(front_state &f, size_t index, uint32_t events) {
    front_conn &c = *f.conns[index];
    if (c.connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.upstream, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            close(c.upstream);
            c.upstream = -1;
            c.connecting = false;
            answer(f, index, 503, "Service Unavailable", "Web server not reachable");
            return;
        }
        c.connecting = false;
    }
    while (c.up_at < c.up.size()) {
        ssize_t n = send(c.upstream, c.up.data() + c.up_at, c.up.size() - c.up_at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch(f, c.upstream, key_of(index, true), EPOLLOUT);
            return;
        }
        if (n <= 0) {
            close_conn(f, index);
            return;
        }
        c.up_at += static_cast<size_t>(n);
    }
    if (!c.up.empty()) {
        c.up.clear();
        c.up.shrink_to_fit();
        watch(f, c.upstream, key_of(index, true), EPOLLIN | EPOLLRDHUP);
        return;
    }
    if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        return;
    char buf[16384];
    while (c.out.size() - c.out_at < HTTP_FRONT_REPLY_HELD) {
        ssize_t n = recv(c.upstream, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            close(c.upstream);
            c.upstream = -1;
            c.upstream_done = true;
            break;
        }
        c.out.append(buf, static_cast<size_t>(n));
        c.moved = read_timer_tick();
    }
    // A reset server side loses what it had not sent; what came goes out.
    if (c.upstream >= 0 && (events & (EPOLLERR | EPOLLHUP)) &&
        c.out.size() - c.out_at >= HTTP_FRONT_REPLY_HELD) {
        close(c.upstream);
        c.upstream = -1;
        c.upstream_done = true;
    }
    if (c.upstream >= 0)
        watch(f, c.upstream, key_of(index, true),
              c.out.size() - c.out_at < HTTP_FRONT_REPLY_HELD ? EPOLLIN | EPOLLRDHUP : 0);
    if (c.out_at < c.out.size() || c.upstream_done)
        watch(f, c.client, key_of(index, false), EPOLLOUT);
}

// Makes room for a newcomer from address: from that address when it holds its cap, else from
// all; a connection that has sent nothing goes first, then the longest waiting of the address
// holding most. A whole request is never here: it was passed on when it became whole.
void push_out(front_state &f, DWORD address) {
    auto held = f.reading_at.find(address);
    bool own = held != f.reading_at.end() && held->second >= HTTP_FRONT_PLACES_PER_ADDRESS;
    DWORD most = address;
    if (!own) {
        size_t top = 0;
        for (const auto &[a, n] : f.reading_at)
            if (n > top) {
                top = n;
                most = a;
            }
    }
    size_t silent = SIZE_MAX, oldest = SIZE_MAX;
    for (size_t i = 0; i < f.conns.size(); i++) {
        const front_conn *c = f.conns[i].get();
        if (!c || c->closed || c->at != stage::request)
            continue;
        if (own && c->address != address)
            continue;
        if (c->in.empty() && (silent == SIZE_MAX || c->order < f.conns[silent]->order))
            silent = i;
        if (c->address == most && (oldest == SIZE_MAX || c->order < f.conns[oldest]->order))
            oldest = i;
    }
    size_t victim = silent != SIZE_MAX ? silent : oldest;
    if (victim != SIZE_MAX)
        close_conn(f, victim);
}

void accept_all(front_state &f) {
    for (;;) {
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        int fd = accept4(f.listener, reinterpret_cast<sockaddr *>(&from), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors: the connection waits in the backlog; the listener is looked
            // at again after a wait, not at once for ever.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                watch(f, f.listener, LISTENER_KEY, 0);
                f.listener_paused = true;
                f.paused_at = read_timer_tick();
            }
            return;
        }
        if (f.open >= HTTP_FRONT_CONNECTIONS) {
            close(fd);
            continue;
        }
        DWORD address = from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
        auto held = f.reading_at.find(address);
        if (f.reading >= HTTP_FRONT_PLACES ||
            (held != f.reading_at.end() && held->second >= HTTP_FRONT_PLACES_PER_ADDRESS))
            push_out(f, address);
        size_t index;
        if (!f.free_slots.empty()) {
            index = f.free_slots.back();
            f.free_slots.pop_back();
        } else {
            index = f.conns.size();
            f.conns.emplace_back();
        }
        f.conns[index] = std::make_unique<front_conn>();
        front_conn &c = *f.conns[index];
        c.client = fd;
        c.address = address;
        c.order = ++f.order;
        c.since = c.moved = read_timer_tick();
        f.open++;
        f.reading++;
        f.reading_at[address]++;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        watch(f, fd, key_of(index, false), EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
    }
}

// A request not whole in time is answered; a reply in which no byte moves, and a linger, end.
void deadlines(front_state &f) {
    DWORD now = read_timer_tick();
    for (size_t i = 0; i < f.conns.size(); i++) {
        front_conn *c = f.conns[i].get();
        if (!c || c->closed)
            continue;
        if (c->at == stage::request) {
            if (now - c->since < f.timeout)
                continue;
            if (c->in.empty())
                close_conn(f, i);
            else if (c->head == 0)
                answer(f, i, 400, "Bad Request", "Request headers not sent in time");
            else
                answer(f, i, 408, "Request Time-out", "Request body not sent in time");
        } else if (c->at == stage::reply) {
            if (now - c->moved >= HTTP_FRONT_SEND_IDLE_MS)
                close_conn(f, i);
        } else if (now - c->moved >= HTTP_FRONT_LINGER_MS) {
            close_conn(f, i);
        }
    }
}

unsigned front_task(void *arg) {
    front_state &f = *static_cast<front_state *>(arg);
    epoll_event events[64];
    while (!front_stopping.load()) {
        int n = epoll_wait(f.epfd, events, 64, WAIT_MS);
        for (int i = 0; i < n; i++) {
            uint64_t key = events[i].data.u64;
            if (key == LISTENER_KEY) {
                accept_all(f);
                continue;
            }
            if (key == WAKE_KEY)
                continue;
            size_t index = static_cast<size_t>(key >> 1);
            if (index >= f.conns.size() || !f.conns[index] || f.conns[index]->closed)
                continue;
            front_conn &c = *f.conns[index];
            uint32_t ev = events[i].events;
            if (key & 1) {
                if (c.upstream >= 0)
                    upstream_ready(f, index, ev);
            } else if (c.at == stage::reply) {
                if (ev & (EPOLLERR | EPOLLHUP))
                    close_conn(f, index);
                else if (ev & EPOLLOUT)
                    client_writable(f, index);
            } else {
                client_readable(f, index);
            }
        }
        deadlines(f);
        if (f.listener_paused && read_timer_tick() - f.paused_at >= WAIT_MS) {
            f.listener_paused = false;
            watch(f, f.listener, LISTENER_KEY, EPOLLIN);
        }
        for (size_t index : f.gone) {
            f.conns[index].reset();
            f.free_slots.push_back(index);
        }
        f.gone.clear();
    }
    for (size_t i = 0; i < f.conns.size(); i++)
        if (f.conns[i])
            close_conn(f, i);
    front_running = false;
    return 0;
}

void token_make() {
    if (token_made.exchange(true))
        return;
    unsigned char r[16] = {};
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        // No randomness: a token from the clock still tells the front's requests from others.
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        memcpy(r, &t, sizeof t < sizeof r ? sizeof t : sizeof r);
    }
    for (size_t i = 0; i < sizeof r; i++)
        MySnprintf(front_token + 2 * i, 3, "%02x", r[i]);
}

void state_free(front_state *f) {
    if (f->listener >= 0)
        close(f->listener);
    if (f->epfd >= 0)
        close(f->epfd);
    if (f->wake >= 0)
        close(f->wake);
    delete f;
}

} // namespace

WORD http_front_start(WORD port, WORD inner_port, DWORD request_timeout_ms) {
    std::lock_guard<std::mutex> hold(front_lock);
    if (front)
        return 0;
    token_make();
    auto *f = new front_state;
    f->inner_port = inner_port;
    f->timeout = request_timeout_ms;
    f->listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    f->epfd = epoll_create1(EPOLL_CLOEXEC);
    f->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int on = 1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (f->listener < 0 || f->epfd < 0 || f->wake < 0 ||
        setsockopt(f->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(f->listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(f->listener, SOMAXCONN) != 0 ||
        getsockname(f->listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        state_free(f);
        return 0;
    }
    watch(*f, f->listener, LISTENER_KEY, EPOLLIN, EPOLL_CTL_ADD);
    watch(*f, f->wake, WAKE_KEY, EPOLLIN, EPOLL_CTL_ADD);
    front_stopping = false;
    front_running = true;
    if (__beginthread(front_task, 65536, f, __FILE__, __LINE__) == 0) {
        front_running = false;
        state_free(f);
        return 0;
    }
    front = f;
    return ntohs(a.sin_port);
}

void http_front_stop() {
    std::lock_guard<std::mutex> hold(front_lock);
    if (!front)
        return;
    front_stopping = true;
    uint64_t one = 1;
    if (write(front->wake, &one, sizeof one) < 0) {
        // The thread sees the flag at its next wait's end all the same.
    }
    while (front_running.load())
        usleep(1000);
    state_free(front);
    front = nullptr;
}

BOOL http_front_client(const char *header, DWORD *address) {
    if (!header || !token_made.load())
        return FALSE;
    size_t n = strlen(front_token);
    if (strncmp(header, front_token, n) != 0 || header[n] != ' ')
        return FALSE;
    in_addr a = {};
    if (inet_pton(AF_INET, header + n + 1, &a) != 1)
        return FALSE;
    *address = a.s_addr;
    return TRUE;
}
