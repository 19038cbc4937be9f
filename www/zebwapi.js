// The web console's side of the unit's web API: the text of requests and replies, and the one
// websocket link of a page, opened with the session the main page handed over. The link keeps
// itself up: it watches the unit's once-a-second status message, opens again after a loss,
// and tells the page when the unit no longer takes the session.
"use strict";

var WAPI_NUL = "\0";
var WAPI_ETX = "\x03";
var WAPI_RS = "\x04";
var WAPI_HEAD = "WE\0" + "00\0";

// One request: code, the user's name field, then the fields as given, and the end mark.
function wapiRequest(code, user, body) {
    return WAPI_HEAD + code + user + WAPI_NUL + (body || "") + WAPI_ETX;
}

// The hex text of value, digits long, lower case (as the unit writes them).
function wapiHex(value, digits) {
    var s = (value >>> 0).toString(16);
    while (s.length < digits)
        s = "0" + s;
    return s.slice(-digits);
}

// The string fields of text (each ended by a NUL); a last field without its NUL is kept too.
function wapiFields(text) {
    var fields = text.split(WAPI_NUL);
    if (fields.length && fields[fields.length - 1] === "")
        fields.pop();
    return fields;
}

// The reply commands whose code has three letters; every other has two.
var WAPI_LONG_COMMANDS = ["DBS"];

// One message of a frame: the status message {status: flags}, or a reply {command, user,
// body, count, total}; count and total are 0 for a reply that is no part of a series. null
// for text that is neither.
function wapiParseMessage(text) {
    if (text.substring(0, 3) === "WS\0") {
        var flags = parseInt(text.substring(3, 5), 16);
        return isNaN(flags) ? null : {status: flags};
    }
    if (text.substring(0, 3).toUpperCase() !== "WE\0")
        return null;
    var at = 3, count = 0, total = 0;
    // The header: action fields of two hex digits and a separator; 04 brings count and total.
    for (var guard = 0; guard < 8; guard++) {
        var action = text.substring(at, at + 2);
        if (!/^[0-9a-fA-F]{2}$/.test(action))
            return null;
        at += 2;
        if (action === "04") {
            var m = /^,([0-9a-fA-F]{4}),([0-9a-fA-F]{4})/.exec(text.substring(at, at + 10));
            if (!m)
                return null;
            count = parseInt(m[1], 16);
            total = parseInt(m[2], 16);
            at += 10;
        }
        at += 1; // the separator
        if (action === "00")
            break;
    }
    var three = text.substring(at, at + 3);
    var n = WAPI_LONG_COMMANDS.indexOf(three) >= 0 ? 3 : 2;
    var command = text.substring(at, at + n);
    at += n;
    var end = text.indexOf(WAPI_NUL, at);
    if (end < 0)
        return null;
    var body = text.substring(end + 1);
    // The end mark (doubled on some replies) is no part of the body.
    while (body.length && body.charAt(body.length - 1) === WAPI_ETX)
        body = body.substring(0, body.length - 1);
    return {command: command, user: text.substring(at, end), body: body, count: count,
            total: total};
}

// The messages of one frame: the unit may gather several replies into one.
function wapiParseFrame(text) {
    var parts = [];
    var start = 0;
    for (var at = text.indexOf(WAPI_ETX + "WE\0"); at >= 0;
         at = text.indexOf(WAPI_ETX + "WE\0", at + 1)) {
        parts.push(text.substring(start, at + 1));
        start = at + 1;
    }
    parts.push(text.substring(start));
    var messages = [];
    for (var i = 0; i < parts.length; i++) {
        var m = wapiParseMessage(parts[i]);
        if (m)
            messages.push(m);
    }
    return messages;
}

// The link of one page. handlers: message(m), state(state, detail), refused() once the unit
// has ended the session. States: "connecting", "open", "lost" (waiting to try again).
function ZebLink(url, protocol, handlers) {
    this.url = url;
    this.protocol = protocol;
    this.handlers = handlers;
    this.ws = null;
    this.state = "lost";
    this.retries = 0;         // attempts since the link was last open
    this.refusals = 0;        // failed attempts while the unit's web server answered
    this.everOpen = false;
    this.stopped = false;
    this.lastHeard = 0;       // when the unit last sent anything, or the page last asked
    this.timer = null;
    this.watch = null;
    this.flags = -1;
}

// How long the link waits for a message of the unit, from the last one or the page's last
// request, before it takes the link for lost. The unit sends its status message once a second
// only to a page that sent it nothing in that second, and a refused request gets no reply.
ZebLink.STATUS_SILENCE_MS = 12000;
// Failed attempts, while the web server answers, after which the session counts as ended.
ZebLink.REFUSALS_TO_END = 3;

ZebLink.prototype.setState = function (state, detail) {
    this.state = state;
    if (this.handlers.state)
        this.handlers.state(state, detail || "");
};

ZebLink.prototype.open = function () {
    var link = this;
    if (this.stopped)
        return;
    clearTimeout(this.timer);
    this.setState("connecting");
    var opened = false;
    var ws;
    try {
        ws = new WebSocket(this.url, [this.protocol]);
    } catch (e) {
        this.setState("lost", String(e.message || e));
        this.stopped = true;
        return;
    }
    this.ws = ws;
    ws.onopen = function () {
        if (link.ws !== ws)
            return;
        opened = true;
        link.everOpen = true;
        link.retries = 0;
        link.refusals = 0;
        link.lastHeard = Date.now();
        link.setState("open");
        clearInterval(link.watch);
        link.watch = setInterval(function () {
            if (link.ws === ws && Date.now() - link.lastHeard > ZebLink.STATUS_SILENCE_MS) {
                // The unit went quiet: the link is lost now, not once the closing handshake
                // ends, which a dead network holds back for up to a minute while the page would
                // go on showing its last report as live.
                ws.close();
                gone();
            }
        }, 1000);
    };
    ws.onmessage = function (event) {
        if (link.ws !== ws || typeof event.data !== "string")
            return;
        link.lastHeard = Date.now();
        var messages = wapiParseFrame(event.data);
        for (var i = 0; i < messages.length; i++) {
            if (messages[i].status !== undefined)
                link.flags = messages[i].status;
            if (link.handlers.message)
                link.handlers.message(messages[i]);
        }
    };
    var gone = function () {
        if (link.ws !== ws)
            return;
        link.ws = null;
        clearInterval(link.watch);
        if (link.stopped)
            return;
        link.retries++;
        if (opened) {
            link.again();
            return;
        }
        // Never open: the unit is away, or it answers and refuses this session. Its web server
        // tells the two apart.
        link.webServerAnswers(function (answers) {
            if (link.stopped)
                return;
            link.refusals = answers ? link.refusals + 1 : 0;
            if (answers && link.refusals >= ZebLink.REFUSALS_TO_END) {
                link.stopped = true;
                link.setState("refused");
                if (link.handlers.refused)
                    link.handlers.refused();
                return;
            }
            link.again();
        });
    };
    ws.onclose = gone;
};

// Tries again after a pause that grows with the failures, up to 5 s.
ZebLink.prototype.again = function () {
    var link = this;
    var delay = Math.min(5000, 500 * Math.pow(2, Math.min(this.retries, 4)));
    this.setState("lost", "retrying in " + Math.round(delay / 1000) + " s");
    clearTimeout(this.timer);
    this.timer = setTimeout(function () { link.open(); }, delay);
};

// Whether the unit's web server answers (which also starts its websocket server after a
// restart): callback(true) when a small file of the unit came back.
ZebLink.prototype.webServerAnswers = function (callback) {
    var done = false;
    var finish = function (answers) {
        if (!done) {
            done = true;
            callback(answers);
        }
    };
    setTimeout(function () { finish(false); }, 4000);
    try {
        fetch("/zeredur.js?" + Date.now(), {cache: "no-store"}).then(function (r) {
            finish(r.ok);
        }, function () { finish(false); });
    } catch (e) {
        finish(false);
    }
};

// Sends a request; false when the link is not open.
// The most a message to the unit may hold, in UTF-8 bytes: the unit closes the link on a frame
// whose payload does not fit its 1,024-byte buffer with a terminator.
ZebLink.MAX_MESSAGE_BYTES = 1023;

// The bytes a message takes on the link.
function wapiMessageBytes(text) {
    return new TextEncoder().encode(String(text)).length;
}

ZebLink.prototype.send = function (text) {
    if (!this.ws || this.state !== "open")
        return false;
    this.ws.send(text);
    // The unit sends its status only to a page that has sent nothing for a second, so a page
    // that keeps sending hears none: its wait starts again with each request.
    this.lastHeard = Date.now();
    return true;
};

// Closes the link for good.
ZebLink.prototype.stop = function () {
    this.stopped = true;
    clearTimeout(this.timer);
    clearInterval(this.watch);
    if (this.ws) {
        var ws = this.ws;
        this.ws = null;
        ws.close();
    }
};
