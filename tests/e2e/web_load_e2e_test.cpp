// The web server under clients that hold connections open on the real binary: silent
// connections, a client that sends a header line now and then, and a POST that declares more
// body than it sends, all on port 80 at once, and on port 3000 eight handshakes begun and never
// finished, made again and again, while an administrator's page is asked for and its websocket
// opened. The page is served and the websocket opens every time while they are held, and each
// held HTTP connection is cut after the request time-out. Seventy bodies sent a byte every 2 s
// cost no worker, and each is cut at the deadline after its first byte.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// Holds the load, asks for the page, then watches the held connections end; prints one line
// per fact. The bounds are generous: the page comes at once from a free worker, and a held
// connection is cut after a few seconds; one worker, or a 30 s time-out, misses them by far.
const char *const CLIENT = R"PY(
import re, socket, threading, time, urllib.request, urllib.parse

PAGE_BOUND = 10.0
CUT_BOUND = 12.0

def open80():
    return socket.create_connection(("127.0.0.1", 80), timeout=CUT_BOUND + 5)

def ends_by(sock, bound):
    # Reads until the server closes the connection; True when it did within bound seconds.
    end = time.monotonic() + bound
    try:
        while time.monotonic() < end:
            sock.settimeout(max(0.05, end - time.monotonic()))
            if not sock.recv(4096):
                return True
    except socket.timeout:
        return False
    except OSError:
        return True
    return False

def trickle(sock, stop):
    # A header line a second, never the blank line that ends the headers.
    sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    n = 0
    while not stop.is_set():
        try:
            sock.sendall(b"X-Slow-%d: 1\r\n" % n)
        except OSError:
            return
        n += 1
        stop.wait(1.0)

def half_open(stop):
    # Eight handshakes begun and never finished, made again a little faster than the server's
    # one second for a handshake.
    held = []
    while not stop.is_set():
        fresh = []
        for _ in range(8):
            try:
                s = socket.create_connection(("127.0.0.1", 3000), timeout=5)
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n")
                fresh.append(s)
            except OSError:
                pass
        for s in held:
            s.close()
        held = fresh
        stop.wait(0.9)
    for s in held:
        s.close()

async def opens(user, session, n):
    ok = 0
    for _ in range(n):
        try:
            async with connect(user, session, open_timeout=PAGE_BOUND) as a:
                ok += a.subprotocol is not None
        except Exception as e:
            print("open failed", repr(e))
    return ok

def main():
    user, password = sys.argv[1], sys.argv[2]
    urllib.request.urlopen("http://127.0.0.1/", timeout=30).read()  # the server is up
    silent = [open80() for _ in range(50)]
    slow = open80()
    stop = threading.Event()
    threading.Thread(target=trickle, args=(slow, stop), daemon=True).start()
    halt = threading.Event()
    threading.Thread(target=half_open, args=(halt,), daemon=True).start()
    short = open80()
    short.sendall(b"POST /windex.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Content-Length: 1024\r\n\r\nau=admin")
    start = time.monotonic()
    form = urllib.parse.urlencode({"au": user, "ap": password}).encode()
    try:
        page = urllib.request.urlopen("http://127.0.0.1/windex.html", form,
                                      timeout=PAGE_BOUND).read().decode(errors="replace")
        took = time.monotonic() - start
        print("page", "pageControl" in page and took < PAGE_BOUND)
        session = re.search(r'"00", "([0-9a-f]{16})"', page).group(1)
        print("websocket opens", asyncio.run(opens(user, session, 10)), "of 10")
    except Exception as e:
        print("page failed", repr(e))
    halt.set()
    print("silent cut", all(ends_by(s, CUT_BOUND) for s in silent))
    print("slow cut", ends_by(slow, CUT_BOUND))
    stop.set()
    print("short cut", ends_by(short, CUT_BOUND))

main()
)PY";

} // namespace

TEST(WebLoad, APageAndItsWebsocketOpenWhileClientsHoldConnectionsAndTheHeldAreCut) {
    Unit unit;
    std::string script = unit.root + "/cwd/load_client.py";
    write_client(script, CLIENT);
    unit.start({admin_password_argument("pw1")});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_EQ(login("Admin", "pw1").size(), 16u) << unit.output();
    std::string out = run_client(script, "Admin pw1");
    EXPECT_NE(out.find("page True"), std::string::npos) << out;
    EXPECT_NE(out.find("websocket opens 10 of 10"), std::string::npos) << out;
    EXPECT_NE(out.find("silent cut True"), std::string::npos) << out;
    EXPECT_NE(out.find("slow cut True"), std::string::npos) << out;
    EXPECT_NE(out.find("short cut True"), std::string::npos) << out;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

namespace {

// Seventy clients, each from an address of its own, send a POST's head and then a byte of its
// body every 2 s; a page is asked for every second meanwhile, and a POST that declares more
// body than it sends stops. Prints the slowest page, when each trickle and the short POST were
// cut (seconds after their first byte) and the short POST's status line.
const char *const TRICKLE_CLIENT = R"PY(
import socket, threading, time, urllib.request

def trickle(n, cut):
    s = socket.socket()
    s.bind(("127.0.1.%d" % (10 + n), 0))
    s.connect(("127.0.0.1", 80))
    s.sendall(b"POST /windex.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 64\r\n\r\nx")
    start = time.monotonic()
    s.settimeout(2.0)
    while time.monotonic() - start < 20:
        try:
            if not s.recv(4096):
                break
        except socket.timeout:
            try:
                s.sendall(b"x")
            except OSError:
                break
        except OSError:
            break
    cut[n] = time.monotonic() - start
    s.close()

def main():
    urllib.request.urlopen("http://127.0.0.1/", timeout=30).read()  # the server is up
    cut = {}
    threads = [threading.Thread(target=trickle, args=(n, cut)) for n in range(70)]
    for t in threads:
        t.start()
    short = socket.create_connection(("127.0.0.1", 80))
    short.sendall(b"POST /windex.html HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1024\r\n\r\nau=admin")
    short_start = time.monotonic()
    told = []
    def short_reply():
        short.settimeout(20)
        status = short.recv(4096).split(b"\r\n")[0].decode(errors="replace")
        told.append("short %s %.2f" % (status, time.monotonic() - short_start))
    waiter = threading.Thread(target=short_reply)
    waiter.start()
    worst = 0.0
    for _ in range(8):
        began = time.monotonic()
        try:
            urllib.request.urlopen("http://127.0.0.1/windex.html", timeout=15).read()
            worst = max(worst, time.monotonic() - began)
        except Exception as e:
            print("page failed", repr(e))
            worst = 99.0
        time.sleep(max(0.0, 1.0 - (time.monotonic() - began)))
    waiter.join()
    print(*told)
    for t in threads:
        t.join()
    print("slowest page %.2f" % worst)
    print("trickles cut %.2f %.2f" % (min(cut.values()), max(cut.values())))

main()
)PY";

} // namespace

// A request's one deadline runs over every read, and a client in its request holds no worker:
// every page is answered at once beside seventy trickling bodies, each trickle is cut at the
// deadline after its first byte, and the short POST gets its 408 then too.
TEST(WebLoad, TricklingBodiesHoldNoWorkerAndAreCutAtTheDeadline) {
    Unit unit;
    std::string script = unit.root + "/cwd/trickle_client.py";
    write_client(script, TRICKLE_CLIENT);
    unit.start({admin_password_argument("pw1")});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string out = run_client(script, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(slowest page ([0-9.]+))"))) << out;
    // A worker free at once answers in milliseconds; one held until a trickle ends, not at all.
    EXPECT_LT(std::stod(m[1]), 3.0) << out;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(trickles cut ([0-9.]+) ([0-9.]+))")))
        << out;
    EXPECT_GT(std::stod(m[1]), 2.5) << out;
    EXPECT_LT(std::stod(m[2]), 6.0) << out;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(short HTTP/1.1 408 [^\n]* ([0-9.]+))")))
        << out;
    EXPECT_GT(std::stod(m[1]), 2.5) << out;
    EXPECT_LT(std::stod(m[1]), 6.0) << out;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
