"""The line of a Python fake device of tests/peers/, and the far-end verbs every one of them takes
on its standard input, so that a test can take any fake's device away the same way.

A line is one of:
  pty LINK              a pseudo-terminal linked at LINK (its slave kept open and raw, so the
                        line stays up between the unit's opens); prints "pty NAME"
  tcp ADDRESS PORT      a listener (PORT 0: any free one) whose connections are served side by
                        side; prints "port N"
  connect ADDRESS PORT  a client of the unit that connects, and connects again whenever its
                        connection goes or is not there yet; prints "port PORT"
  udp ADDRESS PORT      a datagram socket bound there (PORT 0: any free one), each datagram it
                        takes handed on whole; prints "port N"

Verbs, one an input line:
  down          the device goes: the pty's master closed and its link taken away (the unit's
                line hangs up), the listener and its connections closed, the client's
                connection closed and not made again, or the datagram socket closed (what the
                unit sends it is refused)
  up            it comes back: a new pty linked at the same path, a listener on the same port,
                the client connecting again, or a socket bound at the same port
  hangup        the pty's master closed and a new pty linked at once; connections closed
  close         the connections closed (a listener or a client stays)
  stall [1|0]   reads nothing (the kernel's buffers fill) and answers nothing; "stall 0" reads
                on
  read          reads on: first prints "backlog WHERE N", the bytes the connections' receive
                buffers hold (a datagram socket's: the datagrams), hands them on, then prints
                "read WHERE" (WHERE: the line's address, or a pty's link)
  silent [1|0]  takes everything and answers nothing
  junk [1|0]    answers each answer's length of 0x3F bytes instead (ending as the answer
                ends when the fake gave the line an end, the end of its messages)
  late MS       holds each answer MS milliseconds (0: at once)
  answer        answers at once and well again (silent, junk and late off)
A change the test tells a fake while its device is down is kept by the fake, as any other: the
unit gets it when it asks for it once the device is back.

One fake may serve several lines in one process (serve_lines: a device of several addresses, each
its own listener); a verb whose second word is a line's WHERE is that line's (the words after it
are the verb's own: "stall 127.0.0.26", "late 127.0.0.26 800"), any other goes to every line.
Standard library only.
"""
import fcntl
import os
import select
import socket
import sys
import termios
import time
import tty

USAGE = "pty LINK | tcp ADDRESS PORT | connect ADDRESS PORT | udp ADDRESS PORT"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Line:
    """One fake's line; conns are its connections (a pty's master fd, or sockets)."""

    def __init__(self, kind, where, port=0, receive_buffer=0):
        self.kind, self.where, self.port = kind, where, port
        self.receive_buffer = receive_buffer
        self.listener = None
        self.slave = None
        self.conns = []
        self.away = False
        self.stalled = False
        self.silent = False
        self.junk = False
        self.late_ms = 0
        self.late = []  # (due, conn, bytes) in order
        self.end = b""  # what ends each of the fake's answers, kept by junk
        self.next_connect = 0.0
        self.opened = self.closed = None  # callbacks of the fake: (conn)
        self.received = None  # the fake's (conn, bytes), while it serves

    @staticmethod
    def from_args(args, receive_buffer=0):
        """The line args begin with, and the index of the first argument after it; None and -1
        when they name none."""
        if len(args) >= 2 and args[0] == "pty":
            return Line("pty", args[1]), 2
        if len(args) >= 3 and args[0] in ("tcp", "connect", "udp"):
            return Line(args[0], args[1], int(args[2]), receive_buffer), 3
        return None, -1

    def start(self):
        """Opens the line and prints where the test reaches it."""
        say(self.open())

    def open(self):
        """Opens the line; what start prints ("pty NAME" or "port N")."""
        if self.kind == "pty":
            return "pty " + self._link()
        if self.kind == "tcp":
            self._listen()
        elif self.kind == "udp":
            self._bind()
        return "port %d" % self.port

    # ---- opening and closing ----

    def _link(self):
        master, self.slave = os.openpty()
        tty.setraw(self.slave)
        name = os.ttyname(self.slave)
        os.makedirs(os.path.dirname(self.where) or ".", exist_ok=True)
        if os.path.lexists(self.where):
            os.unlink(self.where)
        os.symlink(name, self.where)
        self.conns = [master]
        return name

    def _listen(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.receive_buffer:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.receive_buffer)
        self.listener.bind((self.where, self.port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]

    def _bind(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.receive_buffer)
        s.bind((self.where, self.port))
        self.port = s.getsockname()[1]
        self.conns = [s]

    def _connect(self):
        if time.monotonic() < self.next_connect:
            return
        self.next_connect = time.monotonic() + 0.1
        try:
            conn = socket.create_connection((self.where, self.port), timeout=0.5)
        except OSError:
            return
        conn.setblocking(True)
        self.conns.append(conn)
        if self.opened:
            self.opened(conn)

    def drop(self, conn):
        """Closes one connection (a pty's master: the line hangs up)."""
        if conn not in self.conns:
            return
        self.conns.remove(conn)
        self.late = [x for x in self.late if x[1] is not conn]
        if self.kind == "pty":
            os.close(conn)
            if self.slave is not None:
                os.close(self.slave)
                self.slave = None
            return
        try:
            conn.close()
        except OSError:
            pass
        if self.closed and self.kind != "udp":  # a datagram socket is no connection
            self.closed(conn)

    def _close_all(self):
        for conn in list(self.conns):
            self.drop(conn)

    def _down(self):
        self._close_all()
        if self.kind == "pty":
            if os.path.islink(self.where):
                os.unlink(self.where)
        elif self.listener is not None:
            self.listener.close()
            self.listener = None
        self.away = True

    def _up(self):
        self.away = False
        if self.kind == "pty" and not self.conns:
            say("pty " + self._link())
        elif self.kind == "tcp" and self.listener is None:
            self._listen()
        elif self.kind == "udp" and not self.conns:
            self._bind()

    # ---- the verbs ----

    def verb(self, words):
        """Carries out a far-end verb; False when words are none (the fake's own command)."""
        if not words:
            return False
        on = len(words) < 2 or words[1] == "1"
        if words[0] == "down":
            self._down()
        elif words[0] == "up":
            self._up()
        elif words[0] == "hangup":
            self._down()
            self._up()
        elif words[0] == "close" and len(words) == 1:
            if self.kind != "udp":  # a datagram socket has no connections
                self._close_all()
        elif words[0] == "stall":
            self.stalled = on
        elif words[0] == "read" and len(words) == 1:
            self.stalled = False
            self._drain()
        elif words[0] == "silent" and len(words) <= 2:
            self.silent = on
        elif words[0] == "junk" and len(words) <= 2:
            self.junk = on
        elif words[0] == "late" and len(words) == 2 and words[1].isdigit():
            self.late_ms = int(words[1])
        elif words[0] == "answer" and len(words) == 1:
            self.silent = self.junk = False
            self.late_ms = 0
        else:
            return False
        return True

    def _drain(self):
        """Takes what a stalled line's receive buffers held, counted first, and hands it on: the
        datagrams of a socket, the bytes of a connection (only those it held: what comes after
        is read as it comes)."""
        held = []
        if self.kind == "udp":
            for c in self.conns:
                c.setblocking(False)
                try:
                    while True:
                        held.append((c, c.recv(65536)))
                except OSError:
                    pass
                c.setblocking(True)
            say("backlog %s %d" % (self.where, len(held)))
        else:
            total = 0
            for c in self.conns:
                try:
                    got = fcntl.ioctl(c, termios.FIONREAD, b"\0\0\0\0")
                except OSError:
                    continue
                want = int.from_bytes(got, sys.byteorder)
                data = b""
                while len(data) < want:
                    try:
                        part = os.read(c, want - len(data)) if self.kind == "pty" else \
                            c.recv(want - len(data))
                    except OSError:
                        break
                    if not part:
                        break
                    data += part
                total += len(data)
                if data:
                    held.append((c, data))
            say("backlog %s %d" % (self.where, total))
        for c, data in held:
            if self.received and c in self.conns:
                self.received(c, data)
        say("read %s" % self.where)

    # ---- sending ----

    def write(self, conn, data):
        """Sends data on conn as it is; False when the connection is gone."""
        try:
            if self.kind == "pty":
                os.write(conn, data)
            else:
                conn.sendall(data)
            return True
        except OSError:
            return False

    def answer(self, conn, data):
        """Sends an answer to what the unit sent, as the verbs have it: dropped while silent or
        stalled, junk in its place, or held back; False when the connection is gone."""
        if self.silent or self.stalled or not data:
            return True
        if self.junk:
            end = self.end if self.end and data.endswith(self.end) else b""
            data = b"\x3f" * (len(data) - len(end)) + end
        if self.late_ms or self.late:
            self.late.append((time.monotonic() + self.late_ms / 1000.0, conn, data))
            return True
        return self.write(conn, data)

    def _send_due(self):
        while self.late and self.late[0][0] <= time.monotonic():
            _, conn, data = self.late.pop(0)
            self.write(conn, data)

    # ---- serving ----

    def serve(self, received, command=None, timeout=0.05, idle=None):
        """Serves the line until the test closes standard input (then 0): what a connection
        brings goes to received(conn, data), an input line that is no verb to command(line),
        and a wait of timeout seconds with nothing to do calls idle()."""
        self.received = received
        return serve_lines([self], command, timeout, idle)

    def _read(self, conn, received):
        if self.kind == "udp":
            try:
                received(conn, conn.recv(65536))  # an empty datagram is one too
            except OSError:
                pass
            return
        try:
            data = os.read(conn, 65536) if self.kind == "pty" else conn.recv(65536)
        except OSError:
            data = b""
        if data:
            received(conn, data)
        elif self.kind == "pty":
            time.sleep(0.01)  # no process has the slave open: the line waits for one
        else:
            self.drop(conn)


def tell(lines, words):
    """Carries out a far-end verb on the line the words' second names (the words after it then
    the verb's own), or on every line when they name none; False when the words are no verb."""
    for line in lines:
        if len(words) >= 2 and words[1] == line.where:
            return line.verb(words[:1] + words[2:])
    done = False
    for line in lines:
        done = line.verb(words) or done
    return done


def serve_lines(lines, command=None, timeout=0.05, idle=None):
    """Serves several lines in one process until the test closes standard input (then 0): what
    a line's connection brings goes to that line's received(conn, data), an input line that is
    no verb of theirs to command(line), and a wait of timeout seconds with nothing to do calls
    idle()."""
    pending = b""  # standard input not yet a whole line
    while True:
        watched = [sys.stdin]
        wait = timeout
        for line in lines:
            if line.kind == "connect" and not line.away and not line.conns:
                line._connect()
            if line.listener is not None:
                watched.append(line.listener)
            if not line.stalled:
                watched += line.conns
            if line.kind == "connect" and not line.conns:
                wait = min(wait, 0.1)
            if line.late:
                wait = max(0.0, min(wait, line.late[0][0] - time.monotonic()))
        ready, _, _ = select.select(watched, [], [], wait)
        for line in lines:
            line._send_due()
        if not ready and idle:
            idle()
        for r in ready:
            if r is sys.stdin:
                # Read from the descriptor, not the buffered file: two lines that came
                # together are both carried out now.
                data = os.read(sys.stdin.fileno(), 4096)
                if not data:
                    return 0
                pending += data
                while b"\n" in pending:
                    text, _, pending = pending.partition(b"\n")
                    text = text.decode("latin-1")
                    if not tell(lines, text.split()) and command:
                        command(text)
                continue
            # A verb read before it may have closed it, or stalled its line.
            for line in lines:
                if r is line.listener:
                    conn, _ = line.listener.accept()
                    line.conns.append(conn)
                    if line.opened:
                        line.opened(conn)
                    break
                if r in line.conns:
                    if not line.stalled:
                        line._read(r, line.received)
                    break
