#!/usr/bin/env python3
"""The browser's side of the web page end-to-end test: each check drives headless chromium
(chromium.py) against the unit on http://127.0.0.1 and prints what it found, one fact a line as
"name<TAB>JSON value"; the C++ test compares them. Screenshots go to the folder given.

    web_pages_checks.py pages SHOTS_DIR OP_PASSWORD
    web_pages_checks.py admin ADMIN_PASSWORD
    web_pages_checks.py escaping OP_PASSWORD
    web_pages_checks.py icons PAGE.html SHOT.png
"""

import asyncio
import http.client
import json
import os
import sys
import time
import urllib.parse
import urllib.request
from html.parser import HTMLParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import Browser, BrowserError  # noqa: E402

BASE = "http://127.0.0.1"
SIZES = ((1280, 800), (800, 600))


def value_of(step):
    """What the step gives; a browser error's text instead, so that one missing element does
    not hide the facts after it."""
    try:
        return step()
    except BrowserError as e:
        return "error: %s" % e


def fact(name, value):
    """Prints a fact; a callable gives it (value_of)."""
    if callable(value):
        value = value_of(value)
    print("%s\t%s" % (name, json.dumps(value)), flush=True)


def form(**fields):
    return urllib.parse.urlencode(fields)


def style(selector, prop, pseudo=None):
    return "getComputedStyle(document.querySelector(%s)%s)[%s]" % (
        json.dumps(selector), ", " + json.dumps(pseudo) if pseudo else "", json.dumps(prop))


# The logo of the login caption, as the browser decodes its computed background image.
LOGO_SIZE = """(async () => {
    const bg = getComputedStyle(document.querySelector('caption.qrlogoSmall')).backgroundImage;
    const image = new Image();
    image.src = bg.slice(5, -2);
    await image.decode();
    return [image.naturalWidth, image.naturalHeight];
})()"""

FIELDS = "[...document.querySelectorAll('#loginfrm input[name]')].map(e => e.name + '=' + e.value)"


def act(step):
    """Takes a step whose failure the facts after it show."""
    try:
        step()
    except BrowserError as e:
        print("step failed: %s" % e, flush=True)


def login_form(b, name, password):
    # A wrong password or two before it make no login wait.
    b.navigate(BASE + "/")
    b.type_into("input[name=au]", name)
    b.type_into("input[name=ap]", password)
    b.click_and_load("input[type=submit]")


def check_pages(shots, op_password):
    """The login page, a login through its form to the main page, and a wrong password, at
    both window sizes."""
    for width, height in SIZES:
        size = "%dx%d" % (width, height)
        with Browser(width, height) as b:
            b.navigate(BASE + "/")
            fact(size + ".login.title", lambda: b.evaluate("document.title"))
            fact(size + ".login.caption", lambda: b.evaluate(
                "document.querySelector('caption.qrlogoSmall').textContent"))
            fact(size + ".login.logo", lambda: b.evaluate(LOGO_SIZE))
            fact(size + ".login.fields", lambda: b.evaluate(FIELDS))
            fact(size + ".shot", b.screenshot(os.path.join(shots, "login-%s.png" % size)))

            act(lambda: login_form(b, "op", op_password))
            fact(size + ".main.path", lambda: b.evaluate("location.pathname"))
            fact(size + ".main.args", lambda: b.evaluate(
                "[ctrl.args.length, ctrl.args[0], ctrl.args[2], ctrl.args[3],"
                " /^[0-9a-f]{16}$/.test(ctrl.args[5])]"))
            # The page's link to the unit opens with the session of the login.
            fact(size + ".main.link", lambda: b.wait_for(
                "document.getElementById('divctrl').getAttribute('data-link') === 'open'"
                " && document.getElementById('qrprogress1').textContent"))
            # The console's modal box, shown, and a page of a longer table: the first page's
            # controls disabled, the next page's enabled.
            fact(size + ".main.modal", lambda: b.evaluate(
                "(document.querySelector('.modal').style.display = 'block', [%s, %s])"
                % (style(".modal", "width"), style(".modal", "height"))))
            fact(size + ".main.paging", lambda: b.evaluate(
                "(document.querySelector('.qrnextpage').disabled = false,"
                " document.querySelector('.qrhomepage').disabled = true,"
                " [document.querySelector('.qrnextpage').disabled, %s, %s,"
                " document.querySelector('.qrhomepage').disabled, %s, %s])"
                % (style(".qrnextpage", "opacity"), style(".qrnextpage", "filter"),
                   style(".qrhomepage", "opacity"), style(".qrhomepage", "filter"))))
            fact(size + ".main.devices", lambda: b.evaluate(
                "[dvObj.dvseridx[0], dvObj.dvseridx[1], dvObj.dvclass[0xFF] === undefined]"))
            fact(size + ".main.rules",
                 lambda: b.evaluate("document.styleSheets[0].cssRules.length"))
            fact(size + ".main.debug", lambda: b.evaluate(
                "[%s, document.getElementById('checkLogFlag').checked,"
                " document.getElementById('checkLogFlag').value]" % style("#debug-div", "display")))
            fact(size + ".shot", b.screenshot(os.path.join(shots, "main-%s.png" % size)))

            branch = "label[for=tree-serial]"
            looks = "[%s, %s]" % (style(branch, "backgroundPosition", "::before"),
                                  style(branch, "backgroundColor", "::before"))
            closed = value_of(lambda: b.evaluate(looks))
            act(lambda: b.click(branch))
            fact(size + ".main.tree", lambda: [closed, [b.evaluate(
                "document.getElementById('tree-serial').checked")] + b.evaluate(looks)])

            # The debug log is an administrator's: a User is not offered it. Its section is shown
            # here as an administrator's page shows it (so that it has a height to scroll).
            fact(size + ".debug.offered", lambda: b.evaluate(
                "getComputedStyle(document.getElementById('menu-debug').closest('li')).display"
                " !== 'none'"))
            act(lambda: b.evaluate("ctrl.isAdmin = true; zebShowView('debug')"))
            fact(size + ".debug.print", lambda: b.evaluate("""(() => {
                const log = document.getElementById('consoleLog');
                const at = log.childNodes.length;
                debugFlag = true;
                debug_print('a<b&');
                const one = [log.childNodes.length - at, log.lastChild.tagName,
                             log.lastChild.textContent];
                for (let i = 0; i < 30; i++)
                    debug_print('line ' + i);
                const end = log.scrollTop > 0 &&
                            log.scrollTop + log.clientHeight >= log.scrollHeight - 1;
                debugFlag = false;
                const n = log.childNodes.length;
                debug_print('not shown');
                const quiet = log.childNodes.length - n;
                clearLog();
                return [one, end, quiet, log.childNodes.length];
            })()"""))

            act(lambda: login_form(b, "op", op_password + "x"))
            fact(size + ".wrong", lambda: b.evaluate(
                "[document.body.textContent.includes('Please input correct name & password'),"
                " %s, typeof ctrl]" % FIELDS))
            fact(size + ".shot", b.screenshot(os.path.join(shots, "wrong-%s.png" % size)))


async def websocket_status(session, user="Admin"):
    import websockets
    protocol = "qr.zeb.%s.%s" % (user, session)
    for _ in range(100):  # the server starts with the first page request: 10 s at most
        try:
            async with websockets.connect("ws://127.0.0.1:3000/", subprotocols=[protocol],
                                          open_timeout=10) as ws:
                return [101, ws.subprotocol]
        except websockets.exceptions.InvalidStatusCode as e:
            return [e.status_code, None]
        except websockets.exceptions.InvalidHandshake as e:
            return [0, type(e).__name__]
        except ConnectionRefusedError:
            await asyncio.sleep(0.1)
    return [0, "refused"]


def check_admin(password):
    """The built-in administrator's main page, and its session id opening the websocket."""
    with Browser() as b:
        act(lambda: b.post(BASE + "/windex.html", form(au="Admin", ap=password)))
        args = b.evaluate("typeof ctrl === 'undefined' ? [] : ctrl.args")
    if len(args) != 23:
        fact("admin.args", args)
        return
    fact("admin.args", [args[2], args[3], len(args[5])])
    status, protocol = asyncio.run(websocket_status(args[5]))
    fact("admin.websocket", [status, protocol == "qr.zeb.Admin." + args[5] or protocol])
    fact("admin.websocket.other", asyncio.run(websocket_status("0123456789abcdef"))[0])


# The values that must reach the page's script strings and attributes unchanged: each between
# two letters, so a value of blanks alone is not taken for an empty one.
VALUES = ['"', "'", "&", "<", ">", "\\", "\r", "\n", "\t", "</script>", "M\u00fcller"]


class FieldReader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.fields = {}

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "input" and "name" in a:
            self.fields.setdefault(a["name"], a.get("value"))


def post_page(path, body):
    with urllib.request.urlopen(BASE + path, body.encode(), timeout=10) as r:
        return r.read().decode("utf-8")


def post_page_from(source, path, body):
    # The same from another loopback address: a failed login makes only its own address wait.
    c = http.client.HTTPConnection("127.0.0.1", 80, timeout=10, source_address=(source, 0))
    try:
        c.request("POST", path, body.encode(),
                  {"Content-Type": "application/x-www-form-urlencoded"})
        return c.getresponse().read().decode("utf-8")
    finally:
        c.close()


# What the main page's script handed the browser application of the three values, whether a
# "</script" stands in the script element's text, and the number of arguments.
IN_SCRIPT = """(() => {
    if (typeof ctrl === 'undefined')
        return 'no ctrl';
    const script = [...document.scripts].find(s => s.text.includes('new pageControl'));
    return [ctrl.args[21], ctrl.args[22], start_page, !script || /<\\/script/i.test(script.text),
            ctrl.args.length];
})()"""


def check_escaping(op_password):
    """Each value through tmap and opt of a login-page POST, then pg of a good login, into the
    main page's script in chromium; and as a refused name back through the login page's value
    attribute, read by Python's HTML parser."""
    with Browser() as b:
        for value in VALUES:
            marked = "a" + value + "b"
            post_page("/wlogin.html", form(au="op", ap=op_password, pg="p", tmap=marked,
                                           opt=marked))
            act(lambda: b.post(BASE + "/windex.html", form(au="op", ap=op_password, pg=marked)))
            got = value_of(lambda: b.evaluate(IN_SCRIPT))
            fact("script " + json.dumps(value), got == [marked, marked, marked, False, 23] or got)

            reader = FieldReader()
            reader.feed(post_page_from("127.0.0.2", "/wlogin.html", form(au=marked, ap="wrong")))
            fact("attribute " + json.dumps(value), reader.fields.get("au") == marked or
                 reader.fields.get("au"))


def check_icons(page, shot):
    """A page of every icon: how many the browser decoded, and its screenshot."""
    with Browser(1280, 800) as b:
        b.navigate("file://" + os.path.abspath(page))
        b.wait_for("[...document.images].every(i => i.complete)")
        fact("icons", lambda: b.evaluate(
            "[document.images.length, [...document.images].filter(i => i.naturalWidth > 0)"
            ".length]"))
        fact("shot", lambda: b.screenshot(shot))


def main(argv):
    checks = {"pages": check_pages, "admin": check_admin, "escaping": check_escaping,
              "icons": check_icons}
    if len(argv) < 2 or argv[1] not in checks:
        print(__doc__, file=sys.stderr)
        return 2
    checks[argv[1]](*argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
