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
  read          reads on, first printing "waiting N", the bytes the connections' receive
                buffers hold; a datagram socket prints "backlog ADDRESS N", the datagrams its
                receive buffer held, hands them on and prints "read ADDRESS"
  silent [1|0]  takes everything and answers nothing
  junk [1|0]    answers each answer's length of 0x3F bytes instead
  late MS       holds each answer MS milliseconds (0: at once)
  answer        answers at once and well again (silent, junk and late off)
A change the test tells a fake while its device is down is kept by the fake, as any other: the
unit gets it when it asks for it once the device is back. Standard library only.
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
        self.next_connect = 0.0
        self.opened = self.closed = None  # callbacks of the fake: (conn)
        self.received = None  # the fake's (conn, bytes), while it serves
        self.input = b""  # standard input not yet a whole line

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
        if self.kind == "pty":
            say("pty " + self._link())
        elif self.kind == "tcp":
            self._listen()
            say("port %d" % self.port)
        elif self.kind == "udp":
            self._bind()
            say("port %d" % self.port)
        else:
            say("port %d" % self.port)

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
        elif words[0] == "read" and self.kind == "udp":
            self.stalled = False
            self._drain()
        elif words[0] == "read":
            waiting = 0
            for c in self.conns:
                got = fcntl.ioctl(c, termios.FIONREAD, b"\0\0\0\0")
                waiting += int.from_bytes(got, sys.byteorder)
            say("waiting %d" % waiting)
            self.stalled = False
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
        """Takes the datagrams a stalled socket's receive buffer held, counted first."""
        held = []
        for c in self.conns:
            c.setblocking(False)
            try:
                while True:
                    held.append((c, c.recv(65536)))
            except OSError:
                pass
            c.setblocking(True)
        say("backlog %s %d" % (self.where, len(held)))
        for c, data in held:
            if self.received:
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
            data = b"\x3f" * len(data)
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
        while True:
            if self.kind == "connect" and not self.away and not self.conns:
                self._connect()
            watched = [sys.stdin]
            if self.listener is not None:
                watched.append(self.listener)
            if not self.stalled:
                watched += self.conns
            wait = timeout
            if self.kind == "connect" and not self.conns:
                wait = min(wait, 0.1)
            if self.late:
                wait = max(0.0, min(wait, self.late[0][0] - time.monotonic()))
            ready, _, _ = select.select(watched, [], [], wait)
            self._send_due()
            if not ready and idle:
                idle()
            for r in ready:
                if r is sys.stdin:
                    # Read from the descriptor, not the buffered file: two lines that came
                    # together are both carried out now.
                    data = os.read(sys.stdin.fileno(), 4096)
                    if not data:
                        return 0
                    self.input += data
                    while b"\n" in self.input:
                        text, _, self.input = self.input.partition(b"\n")
                        text = text.decode("latin-1")
                        if not self.verb(text.split()) and command:
                            command(text)
                elif r is self.listener:
                    conn, _ = self.listener.accept()
                    self.conns.append(conn)
                    if self.opened:
                        self.opened(conn)
                elif r in self.conns:
                    self._read(r, received)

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
