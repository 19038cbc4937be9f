#!/usr/bin/env python3
"""A small driver of headless Debian chromium for the web page tests, over the DevTools protocol
on a pipe (--remote-debugging-pipe: the browser reads commands on its descriptor 3 and writes
replies and events on 4, each message JSON ended by a NUL). Standard library only.

    with Browser(1280, 800) as b:
        b.navigate("http://127.0.0.1/")
        b.evaluate("document.title")

Every wait has a deadline, and the whole run one more: ZEB_CHROMIUM_SECONDS (240 by default)
from the first browser's start, after which OutOfTime ends the script whatever step it is in.
A caller with a time limit of its own sets it below that limit, so that the run ends with its
facts so far and where it stopped instead of being cut off without a word. The browser runs in
a session (process group) of its own on a temporary profile that is also its home folder; at
the end it is always killed with that group and with any helper naming the profile, and the
profile is removed, also when the script fails or runs out of time.

As a command, it takes a screenshot of one page:

    chromium.py shot URL FILE.png [WIDTHxHEIGHT]
"""

import base64
import fcntl
import json
import os
import select
import shutil
import signal
import sys
import tempfile
import time

# The default deadline of one wait. A wait ends as soon as what it waits for is there, so the
# deadline only matters when something is wrong; a page of the unit on a loaded machine of two
# cores may take tens of seconds to load.
WAIT_SECONDS = 60


class BrowserError(Exception):
    pass


class OutOfTime(BaseException):
    """The run's time is over. Not a BrowserError: a step that notes a failed step and goes on
    must not take the end of the run for one more failed step."""


_run_seconds = None


def _over(signum, frame):
    raise OutOfTime("the browser script ran out of time (%s s)" % _run_seconds)


def _limit_run():
    """Starts the run's deadline once, with the first browser."""
    global _run_seconds
    if _run_seconds is None:
        _run_seconds = int(os.environ.get("ZEB_CHROMIUM_SECONDS", "240"))
        signal.signal(signal.SIGALRM, _over)
        signal.alarm(_run_seconds)


class Browser:
    def __init__(self, width=1280, height=800, binary=None):
        self.width, self.height = width, height
        self.next_id = 0
        self.events = []
        self.replies = {}
        self.pending = b""
        self.session = None
        self.pid = -1
        self.profile = tempfile.mkdtemp(prefix="zeb-chromium-")
        self.log = os.path.join(self.profile, "browser.log")
        _limit_run()
        try:
            self._start(binary or shutil.which("chromium") or "/usr/bin/chromium")
        except BaseException:
            self.close()
            raise

    # ---------------------------------------------------------------- start and stop

    def _start(self, binary):
        # Both pipes' ends kept above 4 in this process, so placing them at 3 and 4 in the
        # child cannot overwrite one with the other.
        cmd_r, cmd_w = os.pipe()
        out_r, out_w = os.pipe()
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (cmd_r, cmd_w, out_r, out_w)]
        for fd in (cmd_r, cmd_w, out_r, out_w):
            os.close(fd)
        cmd_r, self.cmd_w, self.out_r, out_w = high
        args = [binary, "--headless", "--remote-debugging-pipe",
                "--user-data-dir=" + self.profile,
                "--window-size=%d,%d" % (self.width, self.height),
                "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                "--disable-background-networking", "--disable-sync", "--disable-gpu",
                "--disable-features=Translate,MediaRouter,OptimizationHints",
                "--password-store=basic", "--hide-scrollbars", "--mute-audio",
                "--force-color-profile=srgb", "--disable-crash-reporter", "--disable-breakpad",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(2, "--no-sandbox")
        actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, self.log, os.O_WRONLY | os.O_CREAT, 0o644),
                   (os.POSIX_SPAWN_DUP2, 1, 2),
                   (os.POSIX_SPAWN_DUP2, cmd_r, 3),
                   (os.POSIX_SPAWN_DUP2, out_w, 4)]
        # Whatever the browser would keep in the home folder stays in the profile too.
        env = dict(os.environ, HOME=self.profile,
                   XDG_CONFIG_HOME=os.path.join(self.profile, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.profile, ".cache"))
        self.pid = os.posix_spawn(args[0], args, env, file_actions=actions, setsid=True)
        os.close(cmd_r)
        os.close(out_w)
        os.set_blocking(self.out_r, False)
        page = None
        deadline = time.monotonic() + WAIT_SECONDS
        while page is None:
            targets = self.send("Target.getTargets", session=False)["targetInfos"]
            page = next((t for t in targets if t["type"] == "page"), None)
            if page is None:
                if time.monotonic() > deadline:
                    raise BrowserError("no page target")
                time.sleep(0.05)
        self.session = self.send("Target.attachToTarget",
                                 {"targetId": page["targetId"], "flatten": True},
                                 session=False)["sessionId"]
        self.send("Page.enable")
        self.send("Runtime.enable")
        self.set_size(self.width, self.height)

    def close(self):
        """Closes the browser, kills its process group and removes the profile. The run's end
        waits until it is done, so that no browser outlives the script."""
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})
        try:
            self._close()
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGALRM})

    def _close(self):
        if self.pid > 0:
            try:
                self.send("Browser.close", session=False, seconds=3)
            except (BrowserError, OSError):
                pass
            end = time.monotonic() + 5
            while time.monotonic() < end and os.waitpid(self.pid, os.WNOHANG) == (0, 0):
                time.sleep(0.05)
            # Its helpers (zygote, renderers) stay in its group: none may outlive the test.
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                os.waitpid(self.pid, 0)
            except ChildProcessError:
                pass
            # A helper that left the group (a crash handler starts a session of its own) still
            # names the profile: end those too, each by its id.
            end = time.monotonic() + 5
            while (left := self.helpers()) and time.monotonic() < end:
                for pid in left:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.05)
            self.pid = -1
        for fd in ("cmd_w", "out_r"):
            if getattr(self, fd, -1) >= 0:
                os.close(getattr(self, fd))
                setattr(self, fd, -1)
        shutil.rmtree(self.profile, ignore_errors=True)

    def helpers(self):
        """The ids of processes in the browser's session or naming its profile."""
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % name) as f:
                    session = int(f.read().rsplit(")", 1)[1].split()[3])
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    cmdline = f.read()
            except (OSError, IndexError, ValueError):
                continue
            if session == self.pid or self.profile.encode() in cmdline:
                found.append(int(name))
        return found

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # ---------------------------------------------------------------- the protocol

    def _read(self, seconds):
        """Reads what the browser wrote within seconds; its whole messages, decoded."""
        ready, _, _ = select.select([self.out_r], [], [], max(0.0, seconds))
        if not ready:
            return []
        try:
            data = os.read(self.out_r, 1 << 20)
        except BlockingIOError:
            return []
        if not data:
            raise BrowserError("the browser closed its pipe")
        self.pending += data
        *whole, self.pending = self.pending.split(b"\0")
        return [json.loads(m) for m in whole]

    def command(self, method, params=None, session=True):
        """Sends one command without waiting; its id for reply()."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.cmd_w, json.dumps(message).encode() + b"\0")
        return self.next_id

    def reply(self, ident, method="", seconds=WAIT_SECONDS):
        """Waits for the reply to a command; its result. Events meanwhile are kept."""
        deadline = time.monotonic() + seconds
        while ident not in self.replies:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("no reply to %s within %s s" % (method, seconds))
            self._take(self._read(left))
        m = self.replies.pop(ident)
        if "error" in m:
            raise BrowserError("%s: %s" % (method, m["error"]))
        return m.get("result", {})

    def send(self, method, params=None, session=True, seconds=WAIT_SECONDS):
        """Sends one command and waits for its reply; its result."""
        return self.reply(self.command(method, params, session), method, seconds)

    def _take(self, messages):
        for m in messages:
            if "id" in m:
                self.replies[m["id"]] = m
            elif "method" in m:
                self.events.append(m)

    def wait_event(self, method, seconds=WAIT_SECONDS, where=lambda params: True):
        """The parameters of the first event of that method (kept or coming) that where takes;
        it and the events before it are dropped."""
        deadline = time.monotonic() + seconds
        while True:
            for i, m in enumerate(self.events):
                if m["method"] == method and where(m.get("params", {})):
                    del self.events[: i + 1]
                    return m.get("params", {})
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("no %s within %s s" % (method, seconds))
            self._take(self._read(left))

    # ---------------------------------------------------------------- pages

    def set_size(self, width, height):
        """The page's viewport, as a window of that size would give it."""
        self.width, self.height = width, height
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def navigate(self, url, seconds=WAIT_SECONDS):
        """Opens url and waits until it has loaded."""
        self.events.clear()
        result = self.send("Page.navigate", {"url": url}, seconds=seconds)
        if result.get("errorText"):
            raise BrowserError("%s: %s" % (url, result["errorText"]))
        self.wait_event("Page.loadEventFired", seconds)

    def post(self, url, body, seconds=WAIT_SECONDS):
        """Opens url as a form's POST with exactly this body (bytes or text, already encoded
        as the form's names and values), a real navigation whose page then runs."""
        if isinstance(body, str):
            body = body.encode()
        self.send("Fetch.enable", {"patterns": [{"urlPattern": url, "requestStage": "Request"}]})
        try:
            self.events.clear()
            # The navigation answers once the page commits: after the paused request goes on.
            navigation = self.command("Page.navigate", {"url": url})
            paused = self.wait_event("Fetch.requestPaused", seconds)
            headers = [{"name": k, "value": v} for k, v in paused["request"]["headers"].items()
                       if k.lower() not in ("content-type", "content-length")]
            headers.append({"name": "Content-Type",
                            "value": "application/x-www-form-urlencoded"})
            self.send("Fetch.continueRequest",
                      {"requestId": paused["requestId"], "method": "POST",
                       "postData": base64.b64encode(body).decode(), "headers": headers})
            result = self.reply(navigation, "Page.navigate", seconds)
            if result.get("errorText"):
                raise BrowserError("%s: %s" % (url, result["errorText"]))
        finally:
            self.send("Fetch.disable")
        self.wait_event("Page.loadEventFired", seconds)

    def evaluate(self, expression, seconds=WAIT_SECONDS):
        """The value of a script expression in the page (promises awaited)."""
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": True}, seconds=seconds)
        if "exceptionDetails" in r:
            d = r["exceptionDetails"]
            raise BrowserError("%s: %s" % (expression, d.get("exception", {}).get(
                "description", d.get("text"))))
        return r["result"].get("value")

    def wait_for(self, expression, seconds=WAIT_SECONDS):
        """Polls the expression until it gives a true value, which it returns."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                value = self.evaluate(expression)
                if value:
                    return value
            except BrowserError:
                pass  # a page between two documents has no context for a moment
            if time.monotonic() > deadline:
                raise BrowserError("%s still false after %s s" % (expression, seconds))
            time.sleep(0.05)

    def _centre(self, selector):
        box = self.evaluate("(() => { const e = document.querySelector(%s);"
                            " if (!e) return null; e.scrollIntoView({block: 'center'});"
                            " const r = e.getBoundingClientRect();"
                            " return [r.left + r.width / 2, r.top + r.height / 2]; })()"
                            % json.dumps(selector))
        if not box:
            raise BrowserError("no element " + selector)
        return box

    def type_into(self, selector, text):
        """Clicks into a field, empties it and types text as the keyboard would insert it."""
        self.click(selector)
        self.evaluate("document.querySelector(%s).select()" % json.dumps(selector))
        self.send("Input.dispatchKeyEvent", {"type": "rawKeyDown", "key": "Delete",
                                             "code": "Delete", "windowsVirtualKeyCode": 46})
        self.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "Delete",
                                             "code": "Delete", "windowsVirtualKeyCode": 46})
        self.send("Input.insertText", {"text": text})

    def click(self, selector):
        """A left mouse click in the middle of the element."""
        x, y = self._centre(selector)
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y,
                                                   "button": "left", "clickCount": 1})

    def click_and_load(self, selector, seconds=WAIT_SECONDS):
        """Clicks the element and waits until the page it leads to has loaded."""
        self.events.clear()
        self.click(selector)
        self.wait_event("Page.frameNavigated", seconds,
                        lambda p: "parentId" not in p.get("frame", {}))
        self.wait_event("Page.loadEventFired", seconds)

    def screenshot(self, path):
        """The viewport as a PNG file."""
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        return path


def main(argv):
    if len(argv) < 4 or argv[1] != "shot":
        print(__doc__, file=sys.stderr)
        return 2
    width, height = (int(n) for n in (argv[4] if len(argv) > 4 else "1280x800").split("x"))
    with Browser(width, height) as b:
        b.navigate(argv[2])
        b.screenshot(argv[3])
    print(argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
