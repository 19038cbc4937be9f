// The ZEB web console in the browser: the main page hands it the session (pageControl) and it
// opens the unit's websocket with it (zebwapi.js), reads the configuration as record series,
// shows the live state of every display, and edits records through "CM" requests whose echo
// from the unit tells that they were taken. Administrators also manage the web users and their
// record permissions, follow the unit's debug log and web terminal and read its text files.
// Everything from the unit is shown as text; the unit's own page fragments are kept to a few
// plain elements first.
"use strict";

var ZEB_PAGE_ROWS = 50;      // rows of a record table on one page
var ZEB_ECHO_MS = 5000;      // how long a sent record waits for the unit's echo
var ZEB_LIVE_PAGE = 400;     // displays of the live view on one page

// The 23 start-up values of the main page, kept whole in args and by name.
function pageControl() {
    this.args = Array.prototype.slice.call(arguments);
    this.wsaddress = String(this.args[0] || "");
    this.path = this.args[1];
    this.user = String(this.args[2] || "");
    this.role = String(this.args[3] || "");
    this.session = String(this.args[5] || "");
    this.version = this.args[8];
    this.da_device = this.args[9];
    this.unit = String(this.args[15] || "");
    this.tally_map = this.args[21];
    this.options = this.args[22];
    this.isAdmin = this.role === "Admin";
    this.page = 0;
}

function addEvent(element, type, handler, capture) {
    element.addEventListener(type, handler, !!capture);
}

function qrElement(id) {
    return document.getElementById(id);
}

// An element with text (never markup), attributes and children.
function zebEl(tag, attrs, children) {
    var e = document.createElement(tag);
    if (attrs)
        for (var k in attrs) {
            if (k === "text")
                e.textContent = attrs[k];
            else if (k === "className")
                e.className = attrs[k];
            else if (k.substring(0, 2) === "on")
                e.addEventListener(k.substring(2), attrs[k]);
            else
                e.setAttribute(k, attrs[k]);
        }
    if (children)
        for (var i = 0; i < children.length; i++)
            if (children[i])
                e.appendChild(typeof children[i] === "string" ? document.createTextNode(children[i])
                                                              : children[i]);
    return e;
}

function zebClear(e) {
    while (e && e.firstChild)
        e.removeChild(e.firstChild);
}

// Text of the unit shown readably: NULs and control characters as "|" and "·".
function zebShow(text) {
    return String(text).replace(/\x00/g, "|").replace(/[\x01-\x1f]/g, "\u00b7");
}

// ---- State ----

var zeb = {
    link: null,
    connected: false,
    records: {},       // code -> Map(key -> {body, parsed})
    incoming: {},      // code -> Map being filled by a series
    loaded: {},        // code -> true once a whole series came
    displays: new Map(), // address key -> {sd, sc, live: {text, colour, at}}
    view: "",
    page: 0,
    filter: "",
    pending: [],       // records sent, waiting for the unit's echo
    rights: null,      // what this user may do, as the unit's "zerights.js" says
    permissions: {},   // code -> {any, permitted: Set, denied: Set, done}
    users: new Map(),  // name -> {name, index, privilege}
    adminPermissions: {}, // "user:code" -> {names: Map(name -> action), done}
    liveAsked: false,
    readAgain: {},     // code -> the timer of its series read again
    linkNo: 0,         // counts the link's openings: a live state holds for the one it came on
    files: {list: [], reading: null, saving: null, queue: [], timer: null},
    ports: new Map(),  // "name:instance" -> a device port's definition and link state
    terminal: "",
    dbgh: []
};

// The records of a code as rows: [{key, parsed, body}].
function zebRows(code) {
    var m = zeb.records[code];
    var rows = [];
    if (m)
        m.forEach(function (v, k) { rows.push({key: k, parsed: v.parsed, body: v.body}); });
    return rows;
}

// ---- Messages on the page ----

// A line in the message pane: kind "ok", "refused" or "info".
function zebSay(kind, text) {
    var pane = qrElement("qrmessages");
    if (!pane)
        return;
    var line = zebEl("div", {className: "qrmsg qrmsg-" + kind,
                             text: new Date().toLocaleTimeString() + "  " + text});
    pane.insertBefore(line, pane.firstChild);
    while (pane.childNodes.length > 50)
        pane.removeChild(pane.lastChild);
    if (typeof debug_print === "function")
        debug_print(kind + ": " + text);
}

// The dialog box: header, body elements, and footer buttons [{text, action}].
function zebDialog(title, body, buttons) {
    var box = qrElement("dlgbox");
    qrElement("dlg-header").textContent = title;
    var b = qrElement("dlg-body");
    zebClear(b);
    for (var i = 0; i < body.length; i++)
        b.appendChild(typeof body[i] === "string" ? zebEl("p", {text: body[i]}) : body[i]);
    var f = qrElement("dlg-footer");
    zebClear(f);
    (buttons || [{text: "OK"}]).forEach(function (button) {
        f.appendChild(zebEl("button", {type: "button", text: button.text, onclick: function () {
            if (button.action && button.action() === false)
                return;
            zebDialogClose();
        }}));
    });
    box.style.display = "block";
    box.style.top = "15%";
    // Centred, and on a screen narrower than the box at its left edge with the box no wider.
    box.style.left = "max(0px, calc(50% - 240px))";
    var first = b.querySelector("input:not([disabled]), select, textarea");
    if (first)
        first.focus();
}

// Enter in a dialog's field is its first button; Escape closes it.
function zebDialogKeys(e) {
    var box = qrElement("dlgbox");
    if (box.style.display !== "block")
        return;
    if (e.key === "Escape") {
        zebDialogClose();
    } else if (e.key === "Enter" && e.target.tagName === "INPUT" &&
               qrElement("dlg-body").contains(e.target)) {
        e.preventDefault();
        var button = qrElement("dlg-footer").querySelector("button");
        if (button)
            button.click();
    }
}

function zebDialogClose() {
    qrElement("dlgbox").style.display = "none";
}

// The modal box of the stylesheet with one message; hidden again by its button.
function zebModal(text) {
    qrElement("qrmodaltext").textContent = text;
    qrElement("qrmodal").style.display = "block";
}

function qrCloseModal() {
    qrElement("qrmodal").style.display = "none";
}

// ---- Status bar ----

function zebStatus(state, detail) {
    var text = qrElement("qrprogress1");
    var on = qrElement("qrconnected");
    zeb.connected = state === "open";
    if (!zeb.connected)
        zeb.liveAsked = false;
    zebLiveRefresh();
    on.style.visibility = zeb.connected ? "visible" : "hidden";
    zebRenderSoon();
    qrElement("divctrl").setAttribute("data-link", state);
    if (state === "open")
        text.textContent = "Connected";
    else if (state === "connecting")
        text.textContent = "Connecting to the unit";
    else if (state === "refused")
        text.textContent = "Session ended";
    else
        text.textContent = "Not connected" + (detail ? ": " + detail : "");
}

function zebUnitFlags(flags) {
    qrElement("qrbackupmode").style.visibility = flags & 1 ? "hidden" : "visible";
    // A unit that became the standby unit of its pair: the operator is told where the active
    // one is, once a change.
    var standby = !(flags & 1);
    if (standby !== !!zeb.standby) {
        zeb.standby = standby;
        zebLiveRefresh();
        zebRenderSoon();
        if (standby)
            zebSay("refused", "this unit is now the standby unit" +
                   (typeof partner_location === "string" && partner_location
                        ? "; the active unit is " + partner_location : ""));
        else if (zeb.wasStandby)
            zebSay("ok", "this unit is the active unit again");
        zeb.wasStandby = zeb.wasStandby || standby;
    }
    var bar = qrElement("qrprogressbar");
    bar.style.width = flags & 2 ? "100%" : "0%";
    if (zeb.connected)
        qrElement("qrprogress1").textContent =
            flags & 2 ? "Connected, configuration upload running"
                      : flags & 1 ? "Connected" : "Connected to the standby unit";
}

// ---- The link ----

function zebUrl() {
    var at = ctrl.wsaddress.lastIndexOf(":");
    var host = at > 0 ? ctrl.wsaddress.substring(0, at) : "";
    var port = at > 0 ? ctrl.wsaddress.substring(at + 1) : "3000";
    if (!host || host === "0.0.0.0")
        host = location.hostname;
    return "ws://" + host + ":" + port + "/";
}

// Sends one request; false when the link is not open (what the views ask for is asked again
// when it opens).
function zebSend(code, body) {
    return !!zeb.link && zeb.link.send(wapiRequest(code, ctrl.user, body));
}

// Asks for every record of the codes (one "CR" request).
function zebAsk(codes) {
    if (codes.length === 0)
        return false;
    var body = "T" + WAPI_NUL + wapiHex(codes.length, 3);
    for (var i = 0; i < codes.length; i++)
        body += codes[i] + WAPI_NUL;
    if (!zebSend("CR", body))
        return false;
    for (var j = 0; j < codes.length; j++)
        zeb.incoming[codes[j]] = new Map();
    return true;
}

function zebStart() {
    if (!window.WebSocket) {
        qrElement("webSocketSupp").style.display = "block";
        return;
    }
    if (ctrl.user.indexOf(".") >= 0 || !ctrl.session) {
        zebModal(ctrl.session ? "The user name " + ctrl.user + " holds a '.', which the unit's " +
                                "websocket cannot take: log in as another user."
                              : "The unit handed this page no session: log in again.");
        return;
    }
    zeb.link = new ZebLink(zebUrl(), "qr.zeb." + ctrl.user + "." + ctrl.session, {
        state: function (state, detail) {
            zebStatus(state, detail);
            if (state === "open")
                zebOnOpen();
        },
        message: zebOnMessage,
        refused: zebSessionEnded
    });
    zeb.link.open();
}

function zebOnOpen() {
    zeb.liveAsked = false;
    zeb.linkNo++;
    var codes = ["SD", "SC", "DR", "SN", "DN"];
    zebAsk(codes);
    if (ctrl.isAdmin)
        zebAsk(["PI"]);
    zebAskRights();
    zebViewRequests(zeb.view);
    zebRender();
}

function zebSessionEnded() {
    var say = function (why) {
        zebDialog("Session ended", [why, "Nothing more is sent or shown until you log in again."],
                  [{text: "Log in again", action: function () { location.href = "/wlogin.html"; }}]);
    };
    say("The unit does not take this page's session; asking it why...");
    // The unit says why the session ended, or that it is still live and only the websocket
    // was refused.
    fetch("/zerights.js?_se=" + encodeURIComponent(ctrl.session) + "&t=" + Date.now(),
          {cache: "no-store"}).then(function (r) {
        return r.ok ? r.text() : "";
    }).then(function (text) {
        var ended = /var _zebended = "([^"]*)";/.exec(text);
        if (ended)
            say("The unit ended this page's session: " + ended[1] + ".");
        else if (/^var _zebrights = \{/.test(text))
            say("The session is live, but the unit takes no more web pages now (it serves as " +
                "many as it can already), or " + ctrl.user + " is no user of the web console.");
        else
            say("The unit does not take this page's session, and did not say why.");
    }, function () {
        say("The unit does not take this page's session, and does not answer now.");
    });
}

// ---- Replies ----

// The code a record text begins with, among the codes the console knows (three letters first).
function zebCodeOf(text) {
    var three = text.substring(0, 3), two = text.substring(0, 2);
    if (["LSN", "LDN"].indexOf(three) >= 0)
        return three;
    return /^[A-Z]{2}$/.test(two) ? two : "";
}

function zebParse(code, body) {
    switch (code) {
    case "SD": return zebSdParse(body);
    case "SC": return zebScParse(body);
    case "DR": return zebDrParse(body);
    case "SN": case "DN": return zebIoParse(body);
    case "PI": return zebPiParse(body);
    default: return ZEB_LAYOUTS[code] ? zebLayoutParse(code, body) : zebGenericParse(body);
    }
}

// A record of the unit into the console's store; deletes go out of it.
function zebKeep(code, body, into) {
    var parsed = zebParse(code, body);
    if (!parsed)
        return null;
    var m = into || zeb.records[code] || (zeb.records[code] = new Map());
    var gone = (code === "SD" && parsed.size === 0) ||
               (code === "DR" && (parsed.inputs === 0 || parsed.outputs === 0));
    if (gone)
        m.delete(parsed.key);
    else
        m.set(parsed.key, {body: body, parsed: parsed});
    if (code === "SD" || code === "SC") {
        var d = zeb.displays.get(parsed.key) || {sd: null, sc: null, live: null};
        if (code === "SD")
            d.sd = gone ? null : parsed;
        else
            d.sc = parsed;
        if (gone && code === "SD")
            zeb.displays.delete(parsed.key);
        else
            zeb.displays.set(parsed.key, d);
    }
    if (code === "PI")
        zebUserFromPi(parsed.fields, gone);
    return parsed;
}

function zebOnMessage(m) {
    if (m.status !== undefined) {
        zebUnitFlags(m.status);
        return;
    }
    switch (m.command) {
    case "CM": zebOnRecord(m); break;
    case "CN": zebOnRefused(m.body); break;
    case "PR": zebOnPermission(m); break;
    case "UD": zebOnUserDefined(m); break;
    case "HT": zebOnPage(m); break;
    case "FT": zebOnFile(m); break;
    case "CD": zebOnPortDefinition(m.body); break;
    case "IR": zebOnSources(m.body); break;
    case "CX": zebOnPortStatus(m.body); break;
    default: break;
    }
}

function zebOnRecord(m) {
    var body = m.body;
    if (body.substring(0, 2) === "SR") {
        zebOnLive(body.substring(2));
        return;
    }
    if (body.substring(0, 2) === "GR")
        return; // a GPI input's state: the console shows no GPI inputs live
    var code = zebCodeOf(body);
    if (!code)
        return;
    var rest = body.substring(code.length);
    if (m.total === 0 && m.count === 0 && (rest === "" || rest === WAPI_NUL) && m.user === "") {
        // A type with no records: the series is this one empty reply.
        zeb.records[code] = new Map();
        zebSeriesDone(code);
        return;
    }
    if (m.total > 0) {
        var into = zeb.incoming[code] || (zeb.incoming[code] = new Map());
        zebKeep(code, rest, into);
        if (m.count >= m.total) {
            zeb.records[code] = into;
            if (code === "SD" || code === "SC")
                zebDisplaysRebuild();
            if (code === "PI")
                zebUsersRebuild();
            zebSeriesDone(code);
        }
        return;
    }
    // An echo: a record the unit took, from this page or another.
    var parsed = zebKeep(code, rest, null);
    if (zeb.incoming[code])
        zebKeep(code, rest, zeb.incoming[code]);
    // A new or changed display is asked for its state (which also keeps the live reports on).
    if (parsed && (code === "SD" || code === "SC") && zeb.displays.has(parsed.key) &&
        zeb.liveAsked)
        zebSend("QR", "SR" + parsed.key + WAPI_NUL + "x" + WAPI_NUL);
    zebEchoed(body);
    if (parsed && m.user !== ctrl.user)
        zebSay("info", m.user + " changed " + code + " " + zebShow(parsed.key));
    if (ZEB_READ_AGAIN[code])
        zebReadAgainSoon(ZEB_READ_AGAIN[code]);
    zebRenderSoon();
}

// The unit answers a router's inputs and outputs from its router model, which an "RI" or "RO"
// record (or a router's) changes without an echo of their own: their series are read again.
var ZEB_READ_AGAIN = {RI: ["SN"], RO: ["DN"], DR: ["SN", "DN"]};

// Reads the series of the codes again once the echoes of a run have come (a series asked while
// one is coming would mix the two), those the page has read at all.
function zebReadAgainSoon(codes) {
    codes.forEach(function (c) {
        if (!zeb.loaded[c] && !zeb.incoming[c])
            return;
        clearTimeout(zeb.readAgain[c]);
        zeb.readAgain[c] = setTimeout(function again() {
            if (zeb.incoming[c]) {
                zeb.readAgain[c] = setTimeout(again, 300);
                return;
            }
            delete zeb.readAgain[c];
            zebAsk([c]);
        }, 300);
    });
}

function zebDisplaysRebuild() {
    var old = zeb.displays;
    zeb.displays = new Map();
    (zeb.records.SD || new Map()).forEach(function (v, k) {
        var was = old.get(k);
        zeb.displays.set(k, {sd: v.parsed, sc: null, live: was ? was.live : null});
    });
    (zeb.records.SC || new Map()).forEach(function (v, k) {
        var d = zeb.displays.get(k);
        if (d)
            d.sc = v.parsed;
    });
}

function zebSeriesDone(code) {
    zeb.loaded[code] = true;
    delete zeb.incoming[code];
    if ((code === "SD" || code === "SC") && zeb.loaded.SD && zeb.loaded.SC && !zeb.liveAsked)
        zebAskLive();
    zebRenderSoon();
}

// ---- Live view ----

// One query for any display turns the live reports on; every display is asked once so that
// each shows its text now, not only at its next change.
function zebAskLive() {
    zeb.liveAsked = true;
    var bodies = [];
    zeb.displays.forEach(function (d, k) {
        if (d.sd)
            bodies.push("SR" + k + WAPI_NUL + "x" + WAPI_NUL);
    });
    zebSendMany("QR", bodies);
}

// Sends requests of one code, as many in one message as fit the unit's frame.
function zebSendMany(code, bodies) {
    var head = WAPI_HEAD, text = head;
    for (var i = 0; i < bodies.length; i++) {
        var one = code + ctrl.user + WAPI_NUL + bodies[i];
        if (text.length > head.length && text.length + one.length + 1 > 900) {
            if (!zeb.link || !zeb.link.send(text + WAPI_ETX))
                return false;
            text = head;
        }
        text += one;
    }
    return text.length === head.length || (!!zeb.link && zeb.link.send(text + WAPI_ETX));
}

function zebOnLive(rest) {
    var f = rest.split(WAPI_NUL);
    var key = f[0];
    var d = zeb.displays.get(key);
    if (!d) {
        d = {sd: null, sc: null, live: null};
        zeb.displays.set(key, d);
    }
    d.live = zebLiveText(f[1] || "");
    d.live.raw = f[1] || "";
    d.live.at = Date.now();
    d.live.link = zeb.linkNo;
    zebLiveTile(key, d);
    var now = document.querySelector('#qrrows tr[data-key="' + CSS.escape(key) + '"] .qrnow');
    if (now)
        now.textContent = zebNowText(d.live);
}

// Whether the page hears live reports now: the link open, the reports asked for on it, and the
// unit the active one (only it answers them).
function zebHearsLive() {
    return zeb.connected && zeb.liveAsked && !zeb.standby;
}

// Whether a display's state is live: it came on the open link while the page hears reports.
// Anything else is what the page last heard, which a tally must never pass for.
function zebIsLive(live) {
    return !!live && zebHearsLive() && live.link === zeb.linkNo;
}

function zebClock(at) {
    var t = new Date(at);
    function two(n) { return (n < 10 ? "0" : "") + n; }
    return two(t.getHours()) + ":" + two(t.getMinutes()) + ":" + two(t.getSeconds());
}

// A display's state as the tables show it: its text and colour when live, else its last
// text, "not live" and the time of its last report.
function zebNowText(live) {
    if (!live)
        return zebHearsLive() ? "" : "not live";
    if (zebIsLive(live))
        return live.text + " (" + live.colour + ")";
    return live.text + " (not live, last report " + zebClock(live.at) + ")";
}

// A tile's colour and text: grey and hatched ("stale") unless its state is live.
function zebTileState(tile, d) {
    var live = d.live || {text: "", colour: "off"};
    var now = zebIsLive(d.live);
    tile.setAttribute("data-colour", now ? live.colour : "stale");
    tile.setAttribute("data-live", now ? "yes" : "no");
    tile.title = (now ? "" : d.live ? "not live, last report " + zebClock(d.live.at) + "\n"
                                    : "not live\n") + (d.sc ? d.sc.expression : "");
    tile.querySelector(".qrtiletext").textContent = live.text || "\u00a0";
}

function zebDisplayName(key, d) {
    return d.sd && d.sd.name ? d.sd.name : key;
}

// A tile's click: the display's record, for whoever may change it.
function zebTileEdit(key) {
    return function () {
        var table = zebTable("displays");
        var d = zeb.displays.get(key);
        if (!d || !d.sd || !zebRecordAllowed(table, zebDisplayPermissionName(key, d)))
            return;
        zebEditRecord(table, {key: key, sd: d.sd, sc: d.sc, live: d.live});
    };
}

// Redraws in place the state of every tile and "Now" cell on the page, at once: a tally colour
// never outlives the link that brought it, not for the moment a redraw waits nor while a
// focused table is not redrawn.
function zebLiveRefresh() {
    document.querySelectorAll(".qrtile").forEach(function (tile) {
        var d = zeb.displays.get(tile.getAttribute("data-key"));
        if (d)
            zebTileState(tile, d);
    });
    document.querySelectorAll("#qrrows tr[data-key] .qrnow").forEach(function (cell) {
        var d = zeb.displays.get(cell.closest("tr").getAttribute("data-key"));
        cell.textContent = zebNowText(d ? d.live : null);
    });
}

// Updates one tile of the live view in place, when it is on the page.
function zebLiveTile(key, d) {
    var tile = document.querySelector('.qrtile[data-key="' + CSS.escape(key) + '"]');
    if (!tile) {
        if (zeb.view === "live" && !document.querySelector('.qrtile'))
            zebRenderSoon();
        return;
    }
    zebTileState(tile, d);
    tile.querySelector(".qrtilename").textContent = zebDisplayName(key, d);
}

var zebRenderTimer = null;
function zebRenderSoon() {
    if (zebRenderTimer)
        return;
    zebRenderTimer = setTimeout(function () {
        zebRenderTimer = null;
        zebRender();
    }, 50);
}

// ---- What each display reads ----

// Asks the unit which tally sources each display's expression reads: one "IR" reply per
// display, then an empty one.
function zebAskSources() {
    zeb.sourcesAsked = true;
    if (zeb.link)
        zeb.link.send(WAPI_HEAD + "IR" + "SRC-UMD" + WAPI_NUL + "0" + WAPI_NUL + "000" +
                      WAPI_ETX);
}

// An "IR" reply: name, address, the count of sources and three strings per source (its kind
// and its name's parts); an empty name and address end the answer.
function zebOnSources(b) {
    var f = b.split(WAPI_NUL);
    if (f.length < 3)
        return;
    if (f[0] === "" && f[1] === "") {
        zeb.sourcesAsked = false;
        zebSay("info", "the displays' sources are read");
        zebRenderSoon();
        return;
    }
    var count = parseInt(f[2].substring(0, 2), 16) || 0;
    var strings = [f[2].substring(2)].concat(f.slice(3));
    var list = [];
    for (var i = 0; i < count && 3 * i + 2 < strings.length; i++)
        list.push([strings[3 * i].replace(/^TLI:/, ""), strings[3 * i + 1],
                   strings[3 * i + 2]].filter(function (t) { return t !== ""; }).join(" "));
    zeb.sources = zeb.sources || new Map();
    zeb.sources.set(f[1], list.join(", "));
    var cell = document.querySelector('#qrrows tr[data-key="' + CSS.escape(f[1]) +
                                      '"] .qrsources');
    if (cell)
        cell.textContent = list.join(", ");
}

// ---- Device ports ----

// A port definition: unit, port name, instance, device class, connection class, flags, model,
// the model's names, link state, and the addresses (IP and port, or serial port, format and
// name).
function zebOnPortDefinition(b) {
    var z = b.indexOf(WAPI_NUL, 2);
    if (z < 0)
        return;
    var name = b.substring(2, z);
    var at = z + 1;
    var hex = function (n) {
        var v = parseInt(b.substring(at, at + n), 16);
        at += n;
        return isNaN(v) ? -1 : v;
    };
    var text = function () {
        var e = b.indexOf(WAPI_NUL, at);
        if (e < 0)
            e = b.length;
        var t = b.substring(at, e);
        at = e + 1;
        return t;
    };
    var p = {name: name, instance: hex(2), cls: hex(2), comm: hex(2), flags: hex(2),
             model: hex(2)};
    p.shortName = text();
    p.longName = text();
    p.state = hex(4);
    var count = hex(2);
    var serial = p.comm === 0 || p.comm === 1 || p.comm === 2;
    p.addresses = [];
    for (var i = 0; i < count && at < b.length; i++) {
        if (serial) {
            var port = hex(2);
            var format = text();
            p.addresses.push((text() || ("port " + port)) + (format ? " " + format : ""));
        } else {
            var ip = text();
            var ipport = text();
            p.addresses.push(ip + (ipport && ipport !== "0" ? ":" + ipport : ""));
        }
    }
    var key = name + ":" + p.instance;
    var was = zeb.ports.get(key);
    if (was && was.state !== undefined && p.state < 0)
        p.state = was.state;
    zeb.ports.set(key, p);
    zebRenderSoon();
}

// A port's link state as it changes: port name, instance, flags, count, then per entry the
// link state and status flags (4 hex digits each) and a text.
function zebOnPortStatus(b) {
    var z = b.indexOf(WAPI_NUL);
    if (z < 0)
        return;
    var name = b.substring(0, z);
    var rest = b.substring(z + 1);
    var instance = parseInt(rest.substring(0, 2), 16);
    var state = parseInt(rest.substring(8, 12), 16);
    var key = name + ":" + instance;
    var p = zeb.ports.get(key) || {name: name, instance: instance, addresses: []};
    if (!isNaN(state))
        p.state = state;
    zeb.ports.set(key, p);
    var cell = document.querySelector('#qrrows tr[data-key="' + CSS.escape(key) + '"] .qrlink');
    if (cell) {
        cell.textContent = zebLinkText(p.state);
        cell.setAttribute("data-state", String(p.state));
    } else if (zeb.view === "ports") {
        zebRenderSoon();
    }
}

function zebLinkText(state) {
    return state === 1 ? "runs" : state === 0 ? "down" : state === 255 ? "not watched" : "";
}

function zebRenderPorts(pane) {
    var ports = Array.from(zeb.ports.values()).filter(function (p) {
        return zebMatches(p.name + " " + (p.longName || "") + " " + p.addresses.join(" "));
    });
    ports.sort(function (a, b) {
        return a.name.localeCompare(b.name) || a.instance - b.instance;
    });
    var first = zebPaging(ports.length, ZEB_PAGE_ROWS);
    var table = function (list, code) {
        return typeof dvObj !== "undefined" && dvObj[list] && dvObj[list][code] !== undefined
            ? dvObj[list][code] : (code === 255 ? "other" : code >= 0 ? "code " + code : "");
    };
    var body = zebEl("tbody", {id: "qrrows"});
    ports.slice(first, first + ZEB_PAGE_ROWS).forEach(function (p) {
        var key = p.name + ":" + p.instance;
        body.appendChild(zebEl("tr", {"data-key": key}, [
            zebEl("td", {className: "zebc2c", text: p.name}),
            zebEl("td", {className: "zebc2c", text: String(p.instance)}),
            zebEl("td", {className: "zebc2c", text: table("dvclass", p.cls)}),
            zebEl("td", {className: "zebc2c", text: table("dvcomm", p.comm)}),
            zebEl("td", {className: "zebc2c", text: p.longName || p.shortName || ""}),
            zebEl("td", {className: "zebc2c", text: p.addresses.join(", ")}),
            zebEl("td", {className: "zebc2c qrlink", "data-state": String(p.state),
                         text: zebLinkText(p.state)})]));
    });
    pane.appendChild(zebEl("table", {className: "zebt1 qrrecords", id: "qrtable"}, [
        zebEl("thead", null, [zebEl("tr", null, ["Port", "No.", "Device class", "Connection",
                                                 "Model", "Address", "Link"].map(function (t) {
            return zebEl("th", {className: "zebc1", text: t});
        }))]), body]));
    if (ports.length === 0)
        pane.appendChild(zebEl("p", {className: "qrnote", text: "No device ports."}));
}

// ---- Permissions of a user who is no administrator ----

function zebAskOwnPermissions() {
    zeb.permissions = {};
    for (var i = 0; i < ZEB_TABLES.length; i++) {
        var code = zebTablePermission(ZEB_TABLES[i]);
        if (zeb.permissions[code])
            continue;
        zeb.permissions[code] = {any: false, permitted: new Set(), denied: new Set(), done: false};
        zebSend("PR", ctrl.user + WAPI_NUL + code + WAPI_NUL + code + WAPI_NUL + "00" + "000");
    }
}

// ---- What this user may do, as the unit decides it ----

// The unit's rights of this page's user ("zerights.js", from the function its own checks
// call), asked whenever the link opens; until they are in, no table, page or button is offered.
function zebAskRights() {
    var linkNo = zeb.linkNo;
    fetch("/zerights.js?_se=" + encodeURIComponent(ctrl.session) + "&t=" + Date.now(),
          {cache: "no-store"}).then(function (r) {
        return r.ok ? r.text() : "";
    }).then(function (text) {
        var m = /^var _zebrights = (.*);\s*$/.exec(text);
        var rights = m ? JSON.parse(m[1]) : null;
        if (!rights || rights.user !== ctrl.user || linkNo !== zeb.linkNo)
            return;
        zeb.rights = rights;
        if (!rights.admin)
            zebAskOwnPermissions();
        zebRender();
    }, function () {});
}

// The unit's row of rights of a record code: {read, run, cover, grants}.
function zebRight(code) {
    var r = zeb.rights && zeb.rights.records;
    return r ? r[code] || r["*"] : null;
}

// The code whose permission opens a table to a User.
function zebTablePermission(table) {
    var right = zebRight(table.codes[0]);
    return right ? right.cover : table.codes[0];
}

// Whether this user may read ("read") or run ("run") records of the code: an administrator
// every one; a User those anyone may, its own, and those an administrator's permission of the
// covering code gave it.
function zebMay(code, what) {
    if (!zeb.rights)
        return false;
    if (zeb.rights.admin)
        return true;
    var right = zebRight(code);
    var who = right ? right[what] : "admin";
    if (who === "anyone" || who === "own")
        return true;
    if (who !== "permitted")
        return false;
    var p = zeb.permissions[right.cover];
    return !!(p && p.any);
}

// Whether this user may make a new record of the code: a User's permissions name the records an
// administrator gave it, which a new one is not, so a User makes only records anyone may run and
// those another record's permission covers (a GPI input's name, by its unit's GPI ports).
function zebMayMake(code) {
    if (!zebMay(code, "run"))
        return false;
    var right = zebRight(code);
    return zeb.rights.admin || !!right && (right.run === "anyone" || right.cover !== code);
}

// The name by which a row's record is permitted: a record covered by another type's permission
// goes by that record's, a GPI input's name or a port type list by its unit's GPI port list
// (keyed by the unit alone).
function zebCoverName(r) {
    var right = r.code ? zebRight(r.code) : null;
    if (right && right.cover === "DG" && r.code !== "DG")
        return String(r.parsed.key).charAt(0);
    return r.name;
}

// Whether this user may open a page of the menu: the unit names its administrator pages.
function zebPageAllowed(view) {
    var pages = zeb.rights ? zeb.rights.pages : null;
    if (!pages)
        return ["users", "permissions", "files", "terminal", "debug"].indexOf(view) < 0;
    return pages[view] !== false;
}

// A permission reply: {user, code, action, name}; action 0 for the empty reply.
function zebPermissionParse(body) {
    var f = body.split(WAPI_NUL);
    if (f.length < 4)
        return null;
    var rest = body.substring(f[0].length + f[1].length + f[2].length + 3);
    var action = parseInt(rest.substring(0, 2), 16);
    var name = rest.substring(5);
    var rs = name.indexOf(WAPI_RS);
    if (rs >= 0)
        name = name.substring(0, rs);
    return {user: f[0], typeName: f[1], code: f[2], action: isNaN(action) ? 0 : action,
            name: name.replace(/\x00+$/, "")};
}

function zebOnPermission(m) {
    var p = zebPermissionParse(m.body);
    if (!p)
        return;
    var done = m.total === 0 || m.count >= m.total;
    if (m.user === ctrl.user && p.user === ctrl.user && !ctrl.isAdmin) {
        var own = zeb.permissions[p.code];
        if (!own)
            return;
        // Only an administrator's permission opens a table; the user's own choices (3, 4)
        // can only narrow what the administrator offered.
        if (p.action === 1) {
            own.any = true;
            own.permitted.add(p.name);
        } else if (p.action === 2 || p.action === 4) {
            own.denied.add(p.name);
        }
        own.done = own.done || done;
        zebRenderSoon();
        return;
    }
    var slot = zeb.adminPermissions[p.user + ":" + p.code];
    if (!slot)
        return;
    if (p.action >= 1 && p.action <= 4)
        slot.names.set(p.name, p.action);
    slot.done = slot.done || done;
    if (slot.done && slot.waits.length) {
        var waits = slot.waits;
        slot.waits = [];
        waits.forEach(function (then) { then(slot); });
    }
    zebRenderSoon();
}

// Whether this user may see a table at all, and a record of it.
function zebTableAllowed(table) {
    return zebMay(table.codes[0], "read");
}

function zebRecordAllowed(table, name) {
    if (!zebTableAllowed(table))
        return false;
    if (zeb.rights.admin)
        return true;
    // A User sees the records an administrator permitted it, less those it set aside itself.
    var p = zeb.permissions[zebTablePermission(table)];
    return !!(p && p.permitted.has(name) && !p.denied.has(name));
}

// The codes a table's New may make: a display with its text, a router's inputs and outputs as
// their own records, any of a table's several types.
function zebTableNewCodes(table) {
    if (table.id === "displays")
        return ["SD"];
    if (table.id === "inputs" || table.id === "outputs")
        return [zebTableNewCode(table)];
    return table.codes;
}

// The code a table's New makes: a router's inputs and outputs are made as its own records.
function zebTableNewCode(table) {
    if (table.id === "inputs")
        return "RI";
    if (table.id === "outputs")
        return "RO";
    return table.codes[0];
}

// ---- Sending records ----

// Sends a record for the unit to execute and waits for its answer: the echo of the record says
// it is stored, the unit's refusal says why not. then() runs once the unit has stored it. No
// answer in time is no verdict: the page reads the type's records back and goes on waiting, so a
// slow link never turns a stored record into a refused one.
function zebSendRecord(text, what, then) {
    var code = zebCodeOf(text);
    if (!zebMay(code, "run")) {
        zebSay("refused", what + ": not permitted for " + ctrl.user);
        return false;
    }
    // Said in the form, which stays open: the unit would close the link on it and store nothing.
    var bytes = wapiMessageBytes(wapiRequest("CM", ctrl.user, text));
    zebCheck(bytes <= ZebLink.MAX_MESSAGE_BYTES,
             "the record is too long for one message to the unit (" + bytes + " bytes, at most " +
             ZebLink.MAX_MESSAGE_BYTES + ")");
    // Said in the form too: the unit would refuse it whole.
    var room = ZEB_RECORD_BODY_BYTES[code];
    zebCheck(room === undefined || text.length - code.length <= room,
             "the record is longer than the " + room + " bytes the unit keeps of it");
    if (!zebSend("CM", text)) {
        zebSay("refused", what + ": not sent, no connection to the unit");
        return false;
    }
    var p = {text: text, what: what, timer: null, then: then || null};
    p.timer = setTimeout(function () {
        p.timer = null;
        if (zeb.pending.indexOf(p) < 0)
            return;
        zebSay("info", what + ": no answer from the unit yet; its records are read back");
        if (code && zebMay(code, "read"))
            zebAsk([code]);
        zebRender();
    }, ZEB_ECHO_MS);
    zeb.pending.push(p);
    zebRender();
    return true;
}

function zebEchoed(text) {
    for (var i = 0; i < zeb.pending.length; i++) {
        var p = zeb.pending[i];
        if (p.text === text || p.text.substring(0, text.length) === text) {
            clearTimeout(p.timer);
            zeb.pending.splice(i, 1);
            zebSay("ok", p.what + ": stored by the unit");
            if (p.then)
                p.then();
            return;
        }
    }
}

// The unit's answer to a record of this page it refused: the record's code and key, and the
// reason its log gives. The record waiting for it is said refused, with that reason.
function zebOnRefused(body) {
    var f = body.split(WAPI_NUL);
    var head = f[0] || "", reason = f[1] || "";
    for (var i = 0; i < zeb.pending.length; i++) {
        var p = zeb.pending[i];
        if (head && p.text.substring(0, head.length) === head) {
            clearTimeout(p.timer);
            zeb.pending.splice(i, 1);
            zebSay("refused", p.what + ": refused: " + (reason || "the unit gave no reason"));
            zebRender();
            return;
        }
    }
}

function zebWaiting() {
    return zeb.pending.length > 0;
}

// ---- Users (administrator) ----

// A private record goes by its three names (a user's definition by its user), as the unit
// keys it: by its first field alone, every user's definition would be one row.
function zebPiParse(body) {
    var parsed = zebGenericParse(body);
    parsed.key = parsed.fields.slice(0, 3).join(WAPI_NUL);
    return parsed;
}

function zebUserFromPi(fields, gone) {
    if (fields.length < 5 || fields[0] !== "~WEBCONSOLE" || fields[1] !== "~UDef")
        return;
    zeb.users.set(fields[2], {name: fields[2], index: parseInt(fields[3].substring(0, 4), 16),
                              privilege: fields[4]});
}

function zebUsersRebuild() {
    zeb.users = new Map();
    (zeb.records.PI || new Map()).forEach(function (v) { zebUserFromPi(v.parsed.fields, false); });
}

function zebOnUserDefined(m) {
    var f = m.body.split(WAPI_NUL);
    // "PI", then the user's private record; an empty privilege: the user was removed.
    if (f.length >= 4 && f[0].substring(0, 2) === "PI") {
        f[0] = f[0].substring(2);
        if (!f[4]) {
            zeb.users.delete(f[2]);
            zebSay("ok", "user " + f[2] + " removed by the unit");
        } else {
            zebUserFromPi(f, false);
            zebSay("ok", "user " + f[2] + " defined by the unit");
        }
    }
    zebRenderSoon();
}

// Removes a user: its definition with an empty privilege.
function zebRemoveUser(name) {
    return zebSend("UD", "PI~WEBCONSOLE" + WAPI_NUL + "~UDef" + WAPI_NUL + name + WAPI_NUL +
                   "0000" + WAPI_NUL + WAPI_NUL + WAPI_ETX);
}

function zebDefineUser(name, password, privilege) {
    return zebSend("UD", zebDefineUserCheck(name, password, privilege) + WAPI_ETX);
}

// A user's definition record, checked as the unit takes it.
function zebDefineUserCheck(name, password, privilege) {
    name = zebName(name, "the user name", 20);
    zebCheck(/^[A-Za-z0-9_-]+$/.test(name),
             "the user name is of letters, digits, \"_\" and \"-\" only");
    // The login page takes 20 bytes of a password: a letter outside ASCII takes 2 to 4.
    zebCheck(new TextEncoder().encode(String(password)).length <= 20,
             "the password is longer than 20 bytes (a letter outside ASCII takes 2 to 4)");
    zebCheck(!/[\x00-\x1f]/.test(password), "the password holds a control character");
    zebCheck(privilege === "Admin" || privilege === "User", "the privilege is Admin or User");
    var known = zeb.users.get(name);
    var index = known ? known.index : 0;
    return "PI~WEBCONSOLE" + WAPI_NUL + "~UDef" + WAPI_NUL + name + WAPI_NUL +
           wapiHex(index, 4) + password + WAPI_NUL + privilege + WAPI_NUL;
}

// The administrator's permission of a user for a table: asks the unit.
// then(slot) runs once the answer is whole; an answer asked again meanwhile serves it too.
function zebAskUserPermission(user, code, then) {
    var old = zeb.adminPermissions[user + ":" + code];
    var waits = old && !old.done ? old.waits : [];
    if (then)
        waits.push(then);
    zeb.adminPermissions[user + ":" + code] = {names: new Map(), done: false, waits: waits};
    zebSend("PR", user + WAPI_NUL + code + WAPI_NUL + code + WAPI_NUL + "00" + "000");
}

// Saves one administrator permission for every record of the table (its names as the
// configuration store keys them).
function zebSaveUserPermission(user, table, permitted) {
    var names = zebPermissionNames(table);
    if (names.length === 0) {
        zebSay("refused", "no records of " + table.title + " to permit yet");
        return;
    }
    var code = zebTablePermission(table);
    zebSendPermissions(user, code, names, permitted);
    // The table's records that go with its own (a display's text) are permitted with them.
    table.codes.forEach(function (c) {
        var right = zebRight(c);
        if (c !== code && right && right.cover === code && right.run === "permitted")
            zebSendPermissions(user, c, zebRows(c).map(function (r) {
                return zebPermissionName(c, r);
            }), permitted);
    });
    zebSay("info", (permitted ? "permitting " : "withdrawing ") + table.title + " for " + user +
                   "...");
    zebPermissionReadBack(user, table, code, names, permitted ? 1 : 2, Date.now());
}

// One administrator permission of a user for records of a code, by their names as the unit
// keys them, one request per piece, each within the unit's frame.
function zebSendPermissions(user, code, names, permitted) {
    var head = user + WAPI_NUL + code + WAPI_NUL + code + WAPI_NUL + (permitted ? "01" : "02");
    var piece = [];
    var flush = function () {
        if (piece.length)
            zebSend("PR", head + wapiHex(piece.length, 3) + piece.join(""));
        piece = [];
    };
    var size = 0;
    for (var i = 0; i < names.length; i++) {
        var n = names[i] + WAPI_RS;
        if (size + n.length > 700) {
            flush();
            size = 0;
        }
        piece.push(n);
        size += n.length;
    }
    flush();
}

// What the unit kept of a permission save, read back until every name holds the action asked
// or a while has passed: only what was read back is said permitted.
function zebPermissionReadBack(user, table, code, names, action, from) {
    setTimeout(function () {
        zebAskUserPermission(user, code, function (slot) {
            var kept = names.filter(function (n) { return slot.names.get(n) === action; });
            if (kept.length < names.length && Date.now() - from < 10000) {
                zebPermissionReadBack(user, table, code, names, action, from);
                return;
            }
            var what = (action === 1 ? "permitted " : "withdrew ") + table.title + " for " + user;
            if (kept.length === names.length) {
                zebSay("ok", what + ": all " + kept.length + " read back from the unit");
                return;
            }
            var missing = names.filter(function (n) { return kept.indexOf(n) < 0; });
            zebSay("refused", what + ": " + kept.length + " of " + names.length +
                   " read back; the unit kept none for " +
                   missing.map(zebShow).slice(0, 5).join(", ") +
                   (missing.length > 5 ? " and " + (missing.length - 5) + " more" : ""));
        });
    }, 500);
}

// The permission names of a table's records: the fields the unit keys each stored record by.
function zebPermissionNames(table) {
    var names = [];
    var code = zebTablePermission(table);
    zebRows(code).forEach(function (r) {
        names.push(zebPermissionName(code, r));
    });
    return names;
}

function zebPermissionName(code, row) {
    // A display goes by its name and its section (the address's last character).
    if (code === "SD")
        return row.parsed.name + "." + row.parsed.key.charAt(row.parsed.key.length - 1);
    if (code === "DR")
        return row.parsed.name;
    if (code === "SN" || code === "DN")
        return row.parsed.router + WAPI_NUL + row.parsed.name;
    return row.parsed.key;
}

// ---- Debug log, information and terminal pages ----

// The unit's page fragments keep only plain table and text elements, their class and id, and
// links to http pages; everything else becomes its text.
var ZEB_KEPT_TAGS = ["TABLE", "TBODY", "THEAD", "TR", "TD", "TH", "CAPTION", "BR", "CENTER",
                     "B", "H3", "PRE", "A", "SPAN", "DIV", "P"];

function zebSanitize(html) {
    var doc = new DOMParser().parseFromString("<div>" + html + "</div>", "text/html");
    var out = document.createElement("div");
    var copy = function (from, to) {
        for (var n = from.firstChild; n; n = n.nextSibling) {
            if (n.nodeType === 3) {
                to.appendChild(document.createTextNode(n.nodeValue));
            } else if (n.nodeType === 1) {
                if (ZEB_KEPT_TAGS.indexOf(n.tagName) < 0) {
                    to.appendChild(document.createTextNode(n.textContent));
                    continue;
                }
                var e = document.createElement(n.tagName);
                ["class", "id", "colspan"].forEach(function (a) {
                    if (n.hasAttribute(a))
                        e.setAttribute(a === "id" ? "data-id" : a, n.getAttribute(a));
                });
                if (n.tagName === "A" && /^https?:\/\//i.test(n.getAttribute("href") || "")) {
                    e.setAttribute("href", n.getAttribute("href"));
                    e.setAttribute("target", "_blank");
                    e.setAttribute("rel", "noopener");
                }
                copy(n, e);
                to.appendChild(e);
            }
        }
    };
    copy(doc.body.firstChild || doc.body, out);
    return out;
}

// An "HT" reply: page name, then one letter and the content.
function zebOnPage(m) {
    var at = m.body.indexOf(WAPI_NUL);
    var page = at >= 0 ? m.body.substring(0, at) : "";
    var rest = at >= 0 ? m.body.substring(at + 1) : "";
    rest = rest.replace(/\x00+$/, "");
    var letter = rest.charAt(0);
    var content = rest.substring(1);
    if (page === "ZEBDBGH") {
        if (letter === "A")
            zebDebugLines(content.split(/\x00\x03?(?:WE\x00[^]*?HT\x00ZEBDBGH\x00A)?/));
        else if (letter === "S" || letter === "C")
            zebDebugLines(content.replace(/^<center[^]*?<\/center>/i, "").split(/\r?\n/));
        else if (letter === "i" || letter === "I")
            zebTerminalText(letter, content);
        return;
    }
    if (page === "ZEREDUR" || page === "ZEBFRM") {
        var box = qrElement("qrinfo");
        if (!box)
            return;
        if (letter === "T" || letter === "S")
            box.textContent = "";
        if (letter !== "T")
            zeb.infoHtml = (letter === "S" ? "" : zeb.infoHtml || "") + content;
        zebClear(box);
        box.appendChild(zebSanitize(zeb.infoHtml || ""));
    }
}

function zebDebugLines(lines) {
    for (var i = 0; i < lines.length; i++) {
        var line = zebUnescape(lines[i]).replace(/[\x00-\x08\x0b-\x1f]/g, "");
        if (line === "")
            continue;
        zeb.dbgh.push(line);
    }
    if (zeb.dbgh.length > 2000)
        zeb.dbgh.splice(0, zeb.dbgh.length - 2000);
    var box = qrElement("qrdbgh");
    if (!box)
        return;
    box.textContent = zeb.dbgh.join("\n");
    box.scrollTop = box.scrollHeight;
}

// The terminal page: its text, the screen clears and cursor moves left out.
function zebTerminalText(letter, content) {
    var text = zebUnescape(content).replace(/\x1b\[2J/g, "\f")
                   .replace(/\x1b\[[0-9;]*[A-Za-z]/g, "");
    var clear = text.lastIndexOf("\f");
    if (clear >= 0) {
        zeb.terminal = "";
        text = text.substring(clear + 1);
    }
    zeb.terminal = (zeb.terminal + text).slice(-16000);
    var box = qrElement("qrterm");
    if (box) {
        box.textContent = zeb.terminal;
        box.scrollTop = box.scrollHeight;
    }
}

// Keys typed into the web terminal: up to 15 a request, as two hex digits each.
function zebTerminalKeys(text) {
    for (var i = 0; i < text.length; i += 15) {
        var part = text.substring(i, i + 15);
        var codes = "";
        for (var j = 0; j < part.length; j++)
            codes += wapiHex(part.charCodeAt(j) & 0x7f, 2);
        zebSend("DBC", "04" + part.length.toString(16) + codes);
    }
}

// ---- Text files (administrator) ----

var ZEB_FT_BLOCK = 512;

function zebFtRequest(flag, code, block, size, name, payload, id) {
    return zebSend("FT", wapiHex(flag, 2) + code + wapiHex(block, 3) + wapiHex(size, 3) + name +
                   WAPI_NUL + (payload || "") + WAPI_NUL + (id || "web"));
}

function zebOnFile(m) {
    var b = m.body;
    var flag = parseInt(b.substring(0, 2), 16);
    var failed = (flag & 0x80) !== 0; // the unit refused the file, or could not serve it
    flag &= 0x7f;
    var code = b.charAt(2);
    var block = parseInt(b.substring(3, 6), 16);
    var length = parseInt(b.substring(6, 9), 16);
    var rest = b.substring(9);
    var z = rest.indexOf(WAPI_NUL);
    var name = rest.substring(0, z);
    var data = rest.substring(z + 1, z + 1 + length);
    var r = zeb.files.reading;
    if (code === "Q" && (flag & 2)) {
        try {
            zeb.files.list = length ? JSON.parse(data).list || [] : [];
        } catch (e) {
            zeb.files.list = [];
        }
        zebRenderSoon();
        return;
    }
    if (!r || r.name !== name)
        return;
    if (failed) {
        // A refusal the page could not foresee says why; any other failure is in the log.
        var why = length ? "the unit refused it: " + data
                         : "the unit refused it (its log says why)";
        r.writing = null;
        if (r.saving) {
            zebFileSaveDone(false, why);
            return;
        }
        zebSay("refused", "file " + name + ": " + why);
        zebFileShown(r, "(refused by the unit)");
        return;
    }
    if (code === "Q" && flag === 0) {
        r.blocks = block;
        r.text = "";
        if (block === 0)
            zebFileShown(r, "(empty or missing)");
        else
            zebFtRequest(0, "R", 1, ZEB_FT_BLOCK, name);
    } else if (code === "R") {
        if (block === 0) {
            zebFileShown(r, r.text);
            return;
        }
        r.text += data;
        if (block >= r.blocks || length < ZEB_FT_BLOCK)
            zebFileShown(r, r.text);
        else
            zebFtRequest(0, "R", block + 1, ZEB_FT_BLOCK, name);
    } else if (code === "Q" && (flag & 1)) {
        zebFtNextWrite(r);
    } else if (code === "W") {
        zebFtNextWrite(r);
    } else if (code === "Q" && (flag & 4) && r.saving) {
        zebFileSaveDone(true);
    }
}

function zebFileShown(r, text) {
    r.done = true;
    var box = qrElement("qrfiletext");
    if (box) {
        box.value = text;
        box.disabled = false;
    }
}

// Writes a file: empties it, appends the blocks to the user's copy, then puts the copy in place.
function zebFileWrite(name, text) {
    // ASCII lines only: a block must stay within one frame, and the unit sends 7-bit text.
    zebCheck(/^[\x09\x0a\x0d\x20-\x7e]*$/.test(text),
             "the text holds a character other than ASCII letters, digits, signs and line ends");
    zebCheckPlain(name, "the file name");
    // Its longest request, a whole block, must fit one message to the unit.
    var bytes = wapiMessageBytes(wapiRequest("FT", ctrl.user, "00W000000" + name + WAPI_NUL +
                                             "x".repeat(400) + WAPI_NUL + "web"));
    zebCheck(bytes <= ZebLink.MAX_MESSAGE_BYTES, "the file name is too long for a message to " +
             "the unit (" + bytes + " bytes with a block, at most " + ZebLink.MAX_MESSAGE_BYTES +
             ")");
    var blocks = [];
    for (var i = 0; i < text.length; i += 400)
        blocks.push(text.substring(i, i + 400));
    var save = {name: name, blocks: blocks};
    // One save at a time: a second one waits for the first's answer, so neither is lost.
    if (zeb.files.saving) {
        zeb.files.queue.push(save);
        zebSay("info", "file " + name + ": waits for the save of " + zeb.files.saving.name);
        return;
    }
    zebFileSaveStart(save);
}

function zebFileSaveStart(save) {
    zeb.files.saving = save;
    zeb.files.reading = {name: save.name, writing: save.blocks, next: 0, saving: true};
    zebFileSaveWait();
    zebFtRequest(1, "Q", 1, ZEB_FT_BLOCK, save.name);
}

// Each step of a save waits for its answer; without one the save is said not saved.
function zebFileSaveWait() {
    clearTimeout(zeb.files.timer);
    zeb.files.timer = setTimeout(function () {
        zebFileSaveDone(false, "no answer from the unit");
    }, 2 * ZEB_ECHO_MS);
}

// The end of a save, said as it ended; the next waiting save starts.
function zebFileSaveDone(saved, why) {
    clearTimeout(zeb.files.timer);
    var save = zeb.files.saving;
    zeb.files.saving = null;
    if (zeb.files.reading && zeb.files.reading.saving)
        zeb.files.reading = null;
    if (save)
        zebSay(saved ? "ok" : "refused", "file " + save.name +
               (saved ? " saved by the unit" : " not saved: " + why));
    var next = zeb.files.queue.shift();
    if (next)
        zebFileSaveStart(next);
}

function zebFtNextWrite(r) {
    if (!r.writing)
        return;
    if (r.saving)
        zebFileSaveWait();
    if (r.next < r.writing.length) {
        r.next++;
        zebFtRequest(0, "W", r.next, ZEB_FT_BLOCK, r.name, r.writing[r.next - 1]);
    } else {
        r.writing = null;
        zebFtRequest(4, "Q", 1, ZEB_FT_BLOCK, r.name);
    }
}

// ---- Rendering ----

function zebMenuSelect() {
    var any = ZEB_TABLES.some(zebTableAllowed);
    qrElement("menu-records").parentNode.style.display = any ? "" : "none";
    var items = document.querySelectorAll("#tree-tables-items div[data-view]");
    for (var t = 0; t < items.length; t++)
        items[t].parentNode.style.display =
            zebTableAllowed(zebTable(items[t].getAttribute("data-view"))) ? "" : "none";
    var links = document.querySelectorAll("#menubar a[data-view]");
    for (var i = 0; i < links.length; i++) {
        var v = links[i].getAttribute("data-view");
        var table = zebTable(v);
        var allowed = table ? zebTableAllowed(table) : zebPageAllowed(v);
        // A drop-down's entry goes alone; a top entry with its item.
        (links[i].parentNode.tagName === "LI" ? links[i].parentNode : links[i]).style.display =
            allowed ? "" : "none";
        links[i].className = v === zeb.view ? "menuselected" : "";
    }
}

function zebShowView(view) {
    if (view !== zeb.view) {
        if (zeb.view === "debug")
            zebDebugSection(false);
        if (zeb.view === "terminal" || zeb.view === "debug")
            zebSend("DBC", "05" + "0");
        zeb.view = view;
        zeb.page = 0;
        zeb.filter = "";
        qrElement("qrsearch").value = "";
        if (view === "debug")
            zeb.dbgh = [];
        if (view === "info")
            zeb.infoHtml = "";
        zebViewRequests(view);
    }
    zebRender();
}

// What a view asks of the unit when it is shown, and again when the link opens.
function zebViewRequests(view) {
    // The debug log and the terminal are an administrator's: a User's page asks for neither.
    if ((view === "debug" || view === "terminal") && zebPageAllowed(view))
        zebSend("HT", "ZEBDBGH" + WAPI_NUL);
    if (view === "terminal" && zebPageAllowed(view))
        zebSend("DBC", "05" + "1");
    if (view === "info")
        zebSend("HT", "ZEREDUR" + WAPI_NUL);
    if (view === "ports")
        zebSend("CQ", "D");
    if (view === "files" && zebPageAllowed(view))
        zebFtRequest(2, "Q", 1, ZEB_FT_BLOCK, "*.TXT");
    var table = zebTable(view);
    if (table)
        zebAsk(table.codes.filter(function (c) { return !zeb.loaded[c] && !zeb.incoming[c]; }));
}

function zebPaging(count, perPage) {
    var last = Math.max(0, Math.ceil(count / perPage) - 1);
    zeb.page = Math.min(Math.max(zeb.page, 0), last);
    qrElement("qrpagehome").disabled = zeb.page === 0;
    qrElement("qrpageprevious").disabled = zeb.page === 0;
    qrElement("qrpagenext").disabled = zeb.page >= last;
    qrElement("qrpageend").disabled = zeb.page >= last;
    qrElement("qrpageno").textContent = (zeb.page + 1) + " / " + (last + 1) + "  (" + count + ")";
    zeb.lastPage = last;
    return zeb.page * perPage;
}

function zebMatches(text) {
    return !zeb.filter || String(text).toLowerCase().indexOf(zeb.filter.toLowerCase()) >= 0;
}

function zebRender() {
    zebMenuSelect();
    var pane = qrElement("qrview");
    if (!pane)
        return;
    // The operator typing in a view (files, terminal) keeps it as it is until they leave it.
    var focused = document.activeElement && pane.contains(document.activeElement);
    if (focused && zeb.view !== "live" && zeb.view === zeb.drawnView)
        return;
    zeb.drawnView = zeb.view;
    // The main page's debug section lives on across the drawings of the debug view.
    var section = qrElement("debug-div");
    if (section && pane.contains(section)) {
        section.style.display = "";
        document.body.appendChild(section);
    }
    zebClear(pane);
    var viewTable = zebTable(zeb.view);
    qrElement("qrnewrecord").style.display =
        (viewTable && zebTableNewCodes(viewTable).some(zebMayMake)) ||
        (zeb.view === "users" && zebPageAllowed("users")) ? "" : "none";
    qrElement("qrfullscreen").style.display = zeb.view === "live" ? "" : "none";
    // The live indicator: live once the displays were asked on this connection.
    var flag = qrElement("qrliveflag");
    var live = zebHearsLive();
    flag.className = live ? "qrlivebutton" : "qrnonlivebutton";
    flag.textContent = live ? "Live" : "Off line";
    flag.style.display = zeb.view === "live" || zeb.view === "displays" ? "" : "none";
    qrElement("qrsources").style.display = zeb.view === "displays" ? "" : "none";
    var title = qrElement("qrviewtitle");
    var table = zebTable(zeb.view);
    if (table) {
        title.textContent = table.title;
        if (!zeb.rights) {
            pane.appendChild(zebEl("p", {className: "qrnote", text: zeb.connected ?
                "Asking the unit what " + ctrl.user + " may do..." : "Waiting for the unit."}));
            return;
        }
        if (!zebTableAllowed(table)) {
            pane.appendChild(zebEl("p", {className: "qrnote",
                                         text: "Not permitted for " + ctrl.user + "."}));
            return;
        }
        zebRenderTable(pane, table);
        return;
    }
    switch (zeb.view) {
    case "live": title.textContent = "Live"; zebRenderLive(pane); break;
    case "users": title.textContent = "Users"; zebRenderUsers(pane); break;
    case "files": title.textContent = "Text files"; zebRenderFiles(pane); break;
    case "debug": title.textContent = "Debug log"; zebRenderDebug(pane); break;
    case "terminal": title.textContent = "Terminal"; zebRenderTerminal(pane); break;
    case "info": title.textContent = "Information"; zebRenderInfo(pane); break;
    case "ports": title.textContent = "Device ports"; zebRenderPorts(pane); break;
    default: break;
    }
}

function zebRenderLive(pane) {
    var keys = Array.from(zeb.displays.keys()).filter(function (k) {
        var d = zeb.displays.get(k);
        return zebRecordAllowed(zebTable("displays"), zebDisplayPermissionName(k, d)) &&
               zebMatches(zebDisplayName(k, d) + " " + (d.live ? d.live.text : ""));
    });
    keys.sort(function (a, b) {
        return zebDisplayName(a, zeb.displays.get(a)).localeCompare(
            zebDisplayName(b, zeb.displays.get(b)), undefined, {numeric: true});
    });
    var first = zebPaging(keys.length, ZEB_LIVE_PAGE);
    var permission = zeb.permissions[zebTablePermission(zebTable("displays"))];
    var rightsRead = !!zeb.rights && (zeb.rights.admin || !!(permission && permission.done));
    // A user not permitted the displays is told so: the unit answers its request for them with
    // nothing, so they would be read for ever.
    if (rightsRead && !zebTableAllowed(zebTable("displays"))) {
        pane.appendChild(zebEl("p", {className: "qrnote",
                                     text: "No displays permitted for " + ctrl.user + "."}));
    } else if (!rightsRead || !zeb.loaded.SD) {
        pane.appendChild(zebEl("p", {className: "qrnote", text: zeb.connected ?
            "Reading the displays from the unit..." : "Waiting for the unit."}));
    } else if (keys.length === 0) {
        pane.appendChild(zebEl("p", {className: "qrnote", text: "No displays."}));
    }
    var wall = zebEl("div", {className: "qrwall", id: "qrwall"});
    // The wall says itself when it is not live, so a full-screen wall without the status bar
    // still does.
    if (!zebHearsLive() && keys.length)
        wall.appendChild(zebEl("div", {className: "qrwallstate", id: "qrwallstate",
            text: zeb.standby && zeb.connected
                ? "Not live: this unit is the standby unit, the active unit answers live reports"
                : zeb.connected ? "Not live yet: asking the unit for the displays' states"
                                : "Not live: no link to the unit; what the tiles show is their " +
                                  "last report"}));
    var group = null;
    for (var i = first; i < keys.length && i < first + ZEB_LIVE_PAGE; i++) {
        var d = zeb.displays.get(keys[i]);
        // The displays of one port (the first part of their names) stand together.
        var name = zebDisplayName(keys[i], d);
        var port = name.indexOf("::") > 0 ? name.substring(0, name.indexOf("::")) : "";
        if (port !== group) {
            group = port;
            wall.appendChild(zebEl("div", {className: "qrgroup", text: port || "\u00a0"}));
        }
        var tile = zebEl("div", {className: "qrtile", "data-key": keys[i],
                                 onclick: zebTileEdit(keys[i])}, [
            zebEl("div", {className: "qrtilename", text: zebDisplayName(keys[i], d)}),
            zebEl("div", {className: "qrtiletext"})
        ]);
        zebTileState(tile, d);
        wall.appendChild(tile);
    }
    pane.appendChild(wall);
}

// A record table's columns: [{title, value(row)}]; rows of the generic kind show their fields.
function zebColumns(table, rows) {
    switch (table.id) {
    case "displays": return [
        {title: "Name", value: function (r) { return r.sd ? r.sd.name : ""; }},
        {title: "Unit", value: function (r) { return r.sd ? r.sd.unit + "/" + r.sd.port : ""; }},
        {title: "Address", value: function (r) { return r.key.substring(2); }},
        {title: "Type", value: function (r) { return r.sd ? zebDisplayTypeName(r.sd.type) : ""; }},
        {title: "Expression", value: function (r) { return r.sc ? r.sc.expression : ""; }},
        {title: "Now", className: "qrnow", value: function (r) { return zebNowText(r.live); }},
        {title: "Reads", className: "qrsources", value: function (r) {
            return zeb.sources && zeb.sources.has(r.key) ? zeb.sources.get(r.key) : "";
        }}];
    case "routers": return [
        {title: "Name", value: function (r) { return r.parsed.name; }},
        {title: "Unit", value: function (r) { return r.parsed.unit + "/" + r.parsed.port; }},
        {title: "Model", value: function (r) { return r.parsed.model; }},
        {title: "Address", value: function (r) { return r.parsed.address + r.parsed.format; }},
        {title: "Backup", value: function (r) { return r.parsed.backup; }}];
    case "inputs":
    case "outputs": return [
        {title: "Router", value: function (r) { return r.parsed.router; }},
        {title: "Name", value: function (r) { return r.parsed.name; }},
        {title: "Short name", value: function (r) { return r.parsed.shortName; }},
        {title: "Long name", value: function (r) { return r.parsed.longName; }}];
    default:
        var n = 1;
        rows.forEach(function (r) { n = Math.max(n, r.parsed.fields.length); });
        var cols = [{title: "Code", value: function (r) { return r.code; }}];
        for (var i = 0; i < Math.min(n, 8); i++)
            (function (i) {
                cols.push({title: "Field " + (i + 1), value: function (r) {
                    return zebShow(r.parsed.fields[i] || "");
                }});
            })(i);
        return cols;
    }
}

function zebDisplayPermissionName(key, d) {
    return (d.sd ? d.sd.name : key) + "." + key.charAt(key.length - 1);
}

function zebTableRows(table) {
    var rows = [];
    if (table.id === "displays") {
        zeb.displays.forEach(function (d, k) {
            if (d.sd || d.sc)
                rows.push({key: k, sd: d.sd, sc: d.sc, live: d.live,
                           name: zebDisplayPermissionName(k, d)});
        });
    } else {
        table.codes.forEach(function (code) {
            zebRows(code).forEach(function (r) {
                rows.push({key: r.key, code: code, parsed: r.parsed, body: r.body,
                           name: zebPermissionName(code, r)});
            });
        });
    }
    rows = rows.filter(function (r) {
        return zebRecordAllowed(table, zebCoverName(r));
    });
    rows.sort(function (a, b) {
        return String(a.name).localeCompare(String(b.name), undefined, {numeric: true});
    });
    return rows;
}

function zebRenderTable(pane, table) {
    var all = zebTableRows(table);
    var cols = zebColumns(table, all);
    var rows = all.filter(function (r) {
        return zebMatches(cols.map(function (c) { return c.value(r); }).join(" "));
    });
    var first = zebPaging(rows.length, ZEB_PAGE_ROWS);
    var loading = table.codes.some(function (c) { return !zeb.loaded[c]; });
    if (loading)
        pane.appendChild(zebEl("p", {className: "qrnote", text: zeb.connected ?
            "Reading the records from the unit..." : "Waiting for the unit."}));
    var head = zebEl("tr", null, cols.map(function (c) {
        return zebEl("th", {className: "zebc1", text: c.title});
    }).concat([zebEl("th", {className: "zebc1", text: ""})]));
    var body = zebEl("tbody", {id: "qrrows"});
    for (var i = first; i < rows.length && i < first + ZEB_PAGE_ROWS; i++) {
        var r = rows[i];
        var tr = zebEl("tr", {"data-key": r.key});
        cols.forEach(function (c) {
            var cell = "zebc2c" + (c.className ? " " + c.className : "");
            tr.appendChild(zebEl("td", {className: cell, text: String(c.value(r))}));
        });
        tr.appendChild(zebEl("td", {className: "zebc2c"}, zebRowActions(table, r)));
        body.appendChild(tr);
    }
    pane.appendChild(zebEl("table", {className: "zebt1 qrrecords", id: "qrtable"}, [
        zebEl("thead", null, [head]), body]));
    if (!loading && rows.length === 0)
        pane.appendChild(zebEl("p", {className: "qrnote", text: "No records."}));
}

function zebRowActions(table, r) {
    var edit = zebEl("button", {type: "button", className: "qredit", text: "Edit",
                                onclick: function () { zebEditRecord(table, r); }});
    if (r.parsed && r.parsed.editable === false) {
        edit.disabled = true;
        edit.title = "This record holds bytes the console cannot type again";
    }
    var code = table.id === "displays" ? "SD" : table.codes[0];
    var changes = table.id === "displays" ? zebMay("SD", "run") || zebMay("SC", "run")
                                          : zebMay(r.code || code, "run");
    if (!changes)
        edit = null;
    var del = null;
    if ((table.id === "displays" || table.id === "routers") && zebMay(code, "run"))
        del = zebEl("button", {type: "button", className: "qrdelete", text: "Delete",
                               onclick: function () { zebDeleteRecord(table, r); }});
    return [edit, del];
}

// A form of labelled fields: specs [{name, label, value, options}] -> {element, values()}.
function zebForm(specs) {
    var inputs = {};
    var rows = specs.map(function (s) {
        var input;
        if (s.options) {
            input = zebEl("select", {name: s.name}, s.options.map(function (o) {
                var opt = zebEl("option", {value: o.value, text: o.text});
                if (o.value === s.value)
                    opt.selected = true;
                return opt;
            }));
        } else if (s.long) {
            input = zebEl("textarea", {name: s.name, rows: "3", cols: "48"});
            input.value = s.value === undefined ? "" : s.value;
        } else {
            input = zebEl("input", {name: s.name, type: s.password ? "password" : "text",
                                    size: "40"});
            input.value = s.value === undefined ? "" : s.value;
        }
        if (s.readonly)
            input.disabled = true;
        inputs[s.name] = input;
        return zebEl("tr", null, [zebEl("td", {text: s.label}), zebEl("td", null, [input])]);
    });
    var error = zebEl("p", {className: "qrformerror"});
    return {
        element: zebEl("div", null, [zebEl("table", {className: "qrform"}, rows), error]),
        values: function () {
            var v = {};
            for (var k in inputs)
                v[k] = inputs[k].value;
            return v;
        },
        error: function (text) { error.textContent = text; }
    };
}

// Runs make() for the form; its error stays in the dialog and keeps it open.
function zebSubmit(form, make) {
    try {
        make(form.values());
        return true;
    } catch (e) {
        form.error(e.message);
        return false;
    }
}

// The expression of a display, the one part of it a User may change.
function zebEditExpression(r, sd) {
    var form = zebForm([
        {name: "expression", label: "Expression", value: r.sc ? r.sc.expression : "",
         long: true}]);
    zebDialog("Display " + sd.name, [form.element], [
        {text: "Save", action: function () {
            return zebSubmit(form, function (v) {
                if (!r.sc || r.sc.expression !== v.expression)
                    zebSendRecord(zebScRecord(r.key, v.expression), "expression of " + sd.name);
            });
        }},
        {text: "Cancel"}]);
}

function zebEditRecord(table, r) {
    var isNew = !r;
    var form;
    if (table.id === "displays") {
        var sd = r && r.sd ? r.sd : {unit: ctrl.unit || "1", port: "0", address: "",
                                     type: "/33", size: 16, name: ""};
        if (!isNew && !zebMay("SD", "run")) {
            // A User changes a display's expression alone: the display is an administrator's.
            zebEditExpression(r, sd);
            return;
        }
        // The unit keeps a display's name with its address: a new name there is another
        // device's, which it refuses (a GPI device alone may be renamed).
        form = zebForm([
            {name: "name", label: "Name", value: sd.name,
             readonly: !isNew && ZEB_GPI_DEVICE_TYPES.indexOf(String(sd.type).toUpperCase()) < 0},
            {name: "unit", label: "Unit", value: sd.unit, readonly: !isNew},
            {name: "port", label: "Port", value: sd.port, readonly: !isNew},
            {name: "address", label: "Address", value: sd.address, readonly: !isNew},
            {name: "type", label: "Type", value: sd.type, options: ZEB_DISPLAY_TYPES.map(
                function (t) { return {value: t.code, text: t.name}; })},
            {name: "size", label: "Size", value: String(sd.size)},
            {name: "expression", label: "Expression", value: r && r.sc ? r.sc.expression : "",
             long: true}]);
        zebDialog(isNew ? "New display" : "Display " + sd.name, [form.element], [
            {text: "Save", action: function () {
                return zebSubmit(form, function (v) {
                    var sdText = zebSdRecord(v);
                    var key = v.unit + v.port + String(v.address).trim();
                    var scText = zebScRecord(key, v.expression);
                    var changedSd = isNew || !r.sd || sdText !== zebSdText(sd, sd.size);
                    var sendSc = function () {
                        zebSendRecord(scText, "expression of " + v.name);
                    };
                    var changedSc = isNew || !r.sc || r.sc.expression !== v.expression;
                    // A new display's expression goes once the unit has taken the display: at
                    // an address another display holds it would change that one's.
                    if (changedSd)
                        zebSendRecord(sdText, "display " + v.name,
                                      changedSc && isNew ? sendSc : null);
                    if (changedSc && !(changedSd && isNew))
                        sendSc();
                });
            }},
            {text: "Cancel"}]);
        return;
    }
    if (table.id === "routers") {
        var p = r ? r.parsed : {unit: ctrl.unit || "1", port: "0", address: "", backup: "",
                                model: 81, inputs: 16, outputs: 16, name: "", format: ""};
        form = zebForm([
            {name: "name", label: "Name", value: p.name, readonly: !isNew},
            {name: "unit", label: "Unit", value: p.unit},
            {name: "port", label: "Port digit", value: p.port},
            {name: "model", label: "Model", value: String(p.model)},
            {name: "address", label: "Address", value: p.address},
            {name: "format", label: "IP port (:n)", value: p.format},
            {name: "backup", label: "Backup address", value: p.backup},
            {name: "inputs", label: "Inputs", value: String(p.inputs)},
            {name: "outputs", label: "Outputs", value: String(p.outputs)}]);
        zebDialog(isNew ? "New router" : "Router " + p.name, [form.element], [
            {text: "Save", action: function () {
                return zebSubmit(form, function (v) {
                    zebSendRecord(zebDrRecord(v), "router " + v.name);
                });
            }},
            {text: "Cancel"}]);
        return;
    }
    if (table.id === "inputs" || table.id === "outputs") {
        var code = table.codes[0];
        if (isNew) {
            // New inputs or outputs of a router: one, or a numbered run ("CAM" 1 to 4 from
            // the device's "001[0]" on), as "RI" or "RO" records; their display names are
            // edited here once they exist.
            var define = code === "SN" ? "RI" : "RO";
            var routers = zebRows("DR").map(function (rr) { return rr.parsed.name; }).sort();
            var specs = [
                {name: "router", label: "Router", value: routers[0] || "",
                 options: routers.map(function (n) { return {value: n, text: n}; })},
                {name: "name", label: "Name (of a run: its start)", value: ""},
                {name: "secondary", label: "Device's name (\"005[0]\"; counted up in a run)",
                 value: ""},
                {name: "count", label: "How many", value: "1"},
                {name: "first", label: "A run's first number", value: "1"}];
            if (define === "RO")
                specs.push({name: "outputType", label: "Output type", value: "1", options: [
                                {value: "0", text: "signal processor"},
                                {value: "1", text: "switch"}, {value: "2", text: "mixer"}]},
                           {name: "controlType", label: "Control type", value: "0", options: [
                                {value: "0", text: "predefined"}, {value: "1", text: "discrete"},
                                {value: "2", text: "encoded"}, {value: "3", text: "follow"}]});
            form = zebForm(specs);
            zebDialog("New " + table.title, [form.element], [
                {text: "Save", action: function () {
                    return zebSubmit(form, function (v) {
                        zebIoDefinitions(define, v).forEach(function (text) {
                            var f = text.substring(2).split(WAPI_NUL);
                            zebSendRecord(text, f[0] + "::" + f[1]);
                        });
                    });
                }},
                {text: "Cancel"}]);
            return;
        }
        var io = r.parsed;
        form = zebForm([
            {name: "router", label: "Router", value: io.router, readonly: true},
            {name: "name", label: "Name", value: io.name, readonly: true},
            {name: "shortName", label: "Short name", value: io.shortName},
            {name: "longName", label: "Long name", value: io.longName}]);
        zebDialog(table.title + " " + io.router + "::" + io.name, [form.element], [
            {text: "Save", action: function () {
                return zebSubmit(form, function (v) {
                    var changed = Object.assign({}, io, {shortName: v.shortName,
                                                         longName: v.longName});
                    zebSendRecord(zebIoRecord(code, changed), io.router + "::" + io.name);
                });
            }},
            {text: "Cancel"}]);
        return;
    }
    // A table of several record types: New asks which one first.
    if (isNew && table.codes.length > 1) {
        var choice = zebForm([{name: "code", label: "Record type", value: table.codes[0],
                               options: table.codes.filter(function (c) {
                                   return zebMayMake(c) && ZEB_LAYOUTS[c];
                               }).map(function (c) {
                                   return {value: c, text: ZEB_LAYOUTS[c].title};
                               })}]);
        zebDialog("New " + table.title + " record", [choice.element], [
            {text: "Next", action: function () {
                zebEditLayout(table, choice.values().code, null);
                return false;
            }},
            {text: "Cancel"}]);
        return;
    }
    zebEditLayout(table, r ? r.code : table.codes[0], r);
}

// The form of a record by its layout: on an edit the fields of its key stay as they are, so a
// save changes this record and no other; Save sends only a changed record, never a deletion.
function zebEditLayout(table, code, r) {
    var layout = ZEB_LAYOUTS[code];
    if (!layout)
        return;
    var isNew = !r;
    var values = r && r.parsed.values ? r.parsed.values : {};
    var form = zebForm(layout.fields.map(function (f) {
        return {name: f.name, label: f.label, long: f.long, options: f.options,
                value: values[f.name] !== undefined ? values[f.name]
                     : f.options ? f.options[0].value : f.name === "unit" ? ctrl.unit || "1" : "",
                readonly: !isNew && f.key};
    }));
    zebDialog(isNew ? "New " + layout.title.toLowerCase() : layout.title + " " +
              zebShow(r.parsed.key), [form.element], [
        {text: "Save", action: function () {
            return zebSubmit(form, function (v) {
                if (!isNew)
                    layout.fields.forEach(function (f) {
                        if (f.key)
                            v[f.name] = values[f.name];
                    });
                var text = layout.record(v, isNew ? null : values);
                // The key as the unit holds it (a tally area's hex digits in their own case),
                // so that a save changes the record of that key and makes no second one: the
                // unit tells keys apart by case.
                var n = layout.keyChars;
                var held = !n ? null : !isNew ? r : zebRows(code).filter(function (row) {
                    return row.body !== undefined && row.body.substring(0, n).toUpperCase() ===
                                                     text.substring(2, 2 + n).toUpperCase();
                })[0];
                if (held && held.body !== undefined)
                    text = code + held.body.substring(0, n) + text.substring(2 + n);
                if (!isNew && r.body !== undefined && code + r.body === text)
                    return;
                zebSendRecord(text, layout.title.toLowerCase() + " " +
                              zebShow(layout.key(v, text.substring(2))));
            });
        }},
        {text: "Cancel"}]);
}

function zebDeleteRecord(table, r) {
    if (table.id === "displays" && r.sd) {
        var sd = r.sd;
        zebDialog("Delete display", ["Delete the display " + sd.name + " at " + sd.address +
                                     "? Its expression goes with it."], [
            {text: "Delete", action: function () {
                zebSendRecord(zebSdDeletion({unit: sd.unit, port: sd.port, address: sd.address,
                                             type: sd.type, name: sd.name}),
                              "deletion of display " + sd.name);
            }},
            {text: "Cancel"}]);
    } else if (table.id === "routers") {
        var p = r.parsed;
        zebDialog("Delete router", ["Delete the router " + p.name + " with its inputs and " +
                                    "outputs?"], [
            {text: "Delete", action: function () {
                zebSendRecord(zebDrDeletion(p),
                              "deletion of router " + p.name);
            }},
            {text: "Cancel"}]);
    }
}

function zebRenderUsers(pane) {
    if (!ctrl.isAdmin)
        return;
    var users = Array.from(zeb.users.values()).filter(function (u) {
        return zebMatches(u.name + " " + u.privilege);
    });
    users.sort(function (a, b) { return a.name.localeCompare(b.name); });
    var first = zebPaging(users.length, ZEB_PAGE_ROWS);
    var body = zebEl("tbody", {id: "qrrows"});
    // The built-in Admin logs in while no web administrator exists, with the password of the
    // unit's arguments file; it has no row of its own in the unit's users.
    if (zeb.loaded.PI && !zebWebAdminExists() && zebMatches("Admin built-in"))
        body.appendChild(zebEl("tr", {"data-key": "~builtin"}, [
            zebEl("td", {className: "zebc2c", text: "Admin"}),
            zebEl("td", {className: "zebc2c", text: "Admin (built-in)"}),
            zebEl("td", {className: "zebc2c", text: ""}),
            zebEl("td", {className: "zebc2c",
                         text: "its password is in ZEBARG.TXT; it ends when a web " +
                               "administrator is made"})]));
    users.slice(first, first + ZEB_PAGE_ROWS).forEach(function (u) {
        body.appendChild(zebEl("tr", {"data-key": u.name}, [
            zebEl("td", {className: "zebc2c", text: u.name}),
            zebEl("td", {className: "zebc2c", text: u.privilege}),
            zebEl("td", {className: "zebc2c", text: String(u.index)}),
            zebEl("td", {className: "zebc2c"}, [
                zebEl("button", {type: "button", className: "qredit", text: "Edit",
                                 onclick: function () { zebEditUser(u); }}),
                zebEl("button", {type: "button", className: "qrpermissions",
                                 text: "Permissions",
                                 onclick: function () { zebEditPermissions(u); }}),
                zebEl("button", {type: "button", className: "qrdelete", text: "Delete",
                                 onclick: function () {
                    zebDialog("Delete user", ["Delete the user " + u.name + "? Its password, " +
                                              "sessions and record permissions go with it."], [
                        {text: "Delete", action: function () {
                            // Not sent is said, and the dialog stays to be sent again.
                            if (zebRemoveUser(u.name))
                                return true;
                            zebSay("refused", "removal of user " + u.name +
                                              ": not sent, no connection to the unit");
                            return false;
                        }},
                        {text: "Cancel"}]);
                }})])]));
    });
    pane.appendChild(zebEl("table", {className: "zebt1 qrrecords", id: "qrtable"}, [
        zebEl("thead", null, [zebEl("tr", null, ["User", "Privilege", "Index", ""].map(
            function (t) { return zebEl("th", {className: "zebc1", text: t}); }))]), body]));
    if (zeb.loaded.PI && users.length === 0)
        pane.appendChild(zebEl("p", {className: "qrnote", text: "No web users defined."}));
}

// Whether a user of privilege Admin is defined: then the built-in Admin no longer logs in.
function zebWebAdminExists() {
    return Array.from(zeb.users.values()).some(function (u) {
        return String(u.privilege).toLowerCase() === "admin";
    });
}

function zebEditUser(u) {
    var form = zebForm([
        {name: "name", label: "User name", value: u ? u.name : "", readonly: !!u},
        {name: "password", label: u ? "New password (empty keeps it)" : "Password",
         value: "", password: true},
        {name: "privilege", label: "Privilege", value: u ? u.privilege : "User",
         options: [{value: "User", text: "User"}, {value: "Admin", text: "Admin"}]}]);
    zebDialog(u ? "User " + u.name : "New user", [form.element], [
        {text: "Save", action: function () {
            var warn = false;
            var v = form.values();
            var done = zebSubmit(form, function (v) {
                zebCheck(u || v.password.length > 0, "a new user needs a password");
                if (v.privilege === "Admin" && !zebWebAdminExists()) {
                    zebDefineUserCheck(v.name, v.password, v.privilege);
                    warn = true;
                    return;
                }
                zebCheck(zebDefineUser(v.name, v.password, v.privilege),
                         "not sent, no connection to the unit");
            });
            if (!warn)
                return done;
            // The first web administrator ends the built-in Admin: said before it is made.
            zebDialog("Make " + v.name + " the first web administrator?", [
                "The built-in Admin and its ZEBARG.TXT password stop working once " + v.name +
                " is made: from then on only web administrators log in as administrators, " +
                "after a restart too.", "Log in as " + v.name + " afterwards."], [
                {text: "Make " + v.name, action: function () {
                    if (zebDefineUser(v.name, v.password, v.privilege))
                        return true;
                    zebSay("refused", "user " + v.name + ": not sent, no connection to the unit");
                    return false;
                }},
                {text: "Cancel"}]);
            return false;
        }},
        {text: "Cancel"}]);
}

// The record tables a user may see: one box per table, ticked when the administrator permitted
// it; saving permits (or withdraws) every record the table holds now.
function zebEditPermissions(u) {
    // Only the tables whose permission gives a User something, each saying what.
    var tables = ZEB_TABLES.filter(function (t) {
        var right = zebRight(zebTablePermission(t));
        return right && right.grants;
    });
    tables.forEach(function (t) { zebAskUserPermission(u.name, zebTablePermission(t)); });
    // A permission names the table's records: read now those of a table not opened yet.
    zebAsk(tables.map(zebTablePermission).filter(function (c, i, all) {
        return all.indexOf(c) === i && !zeb.loaded[c] && !zeb.incoming[c];
    }));
    var boxes = tables.map(function (t) {
        var code = zebTablePermission(t);
        var box = zebEl("input", {type: "checkbox", name: code, "data-table": t.id});
        return {table: t, box: box, row: zebEl("tr", null, [
            zebEl("td", null, [box]),
            zebEl("td", {text: t.title + ": " + zebRight(code).grants})])};
    });
    var note = zebEl("p", {className: "qrnote", text: "Reading the permissions..."});
    var refresh = function () {
        var done = true;
        boxes.forEach(function (b) {
            var code = zebTablePermission(b.table);
            var slot = zeb.adminPermissions[u.name + ":" + code];
            if (!slot || !slot.done || !zeb.loaded[code]) {
                done = false;
                return;
            }
            var any = false;
            slot.names.forEach(function (a) { any = any || a === 1; });
            if (!b.touched)
                b.box.checked = any;
        });
        note.textContent = done ? "" : "Reading the permissions...";
        if (!done && qrElement("dlgbox").style.display === "block")
            setTimeout(refresh, 200);
    };
    boxes.forEach(function (b) {
        b.box.addEventListener("change", function () { b.touched = true; });
    });
    setTimeout(refresh, 200);
    zebDialog("Record permissions of " + u.name, [
        zebEl("table", {className: "qrform"}, boxes.map(function (b) { return b.row; })),
        note], [
        {text: "Save", action: function () {
            boxes.forEach(function (b) {
                if (b.touched)
                    zebSaveUserPermission(u.name, b.table, b.box.checked);
            });
        }},
        {text: "Cancel"}]);
}

function zebRenderFiles(pane) {
    var list = zebEl("select", {id: "qrfilelist", size: "12"},
                     zeb.files.list.filter(zebMatches).map(function (n) {
                         return zebEl("option", {value: n, text: n});
                     }));
    var name = zebEl("input", {id: "qrfilename", type: "text", size: "40"});
    var text = zebEl("textarea", {id: "qrfiletext", rows: "24", cols: "100"});
    if (zeb.files.reading && zeb.files.reading.done !== undefined) {
        name.value = zeb.files.reading.name;
    }
    list.addEventListener("change", function () { name.value = list.value; });
    var read = zebEl("button", {type: "button", id: "qrfileread", text: "Read",
                                onclick: function () {
        var n = name.value.trim();
        if (!n)
            return;
        if (zeb.files.saving) {
            zebSay("info", "file " + n + ": read once the save of " + zeb.files.saving.name +
                           " is answered");
            return;
        }
        var reading = zeb.files.reading = {name: n, text: "", done: false};
        text.value = "";
        text.disabled = true;
        zebFtRequest(0, "Q", 1, ZEB_FT_BLOCK, n);
        setTimeout(function () {
            if (!reading.done && zeb.files.reading === reading)
                zebFileShown(reading, "(no answer from the unit)");
        }, 10000);
    }});
    var save = zebEl("button", {type: "button", id: "qrfilesave", text: "Save",
                                onclick: function () {
        var n = name.value.trim();
        try {
            zebCheck(n.length > 0, "no file name");
            zebFileWrite(n, text.value);
        } catch (e) {
            zebSay("refused", e.message);
        }
    }});
    var pattern = zebEl("input", {type: "text", size: "12", value: "*.TXT", id: "qrfilepattern"});
    var listButton = zebEl("button", {type: "button", id: "qrfilelistbutton", text: "List",
                                      onclick: function () {
        zebFtRequest(2, "Q", 1, ZEB_FT_BLOCK, pattern.value.trim() || "*.TXT");
    }});
    pane.appendChild(zebEl("div", {className: "qrfiles"}, [
        zebEl("div", {className: "left qrfilecol"}, [pattern, listButton, zebEl("br"), list]),
        zebEl("div", {className: "left"}, [name, read, save, zebEl("br"), text]),
        zebEl("div", {className: "clear-both"})]));
}

// The debug section of the main page, shown inside the view (or put back and hidden).
function zebDebugSection(show) {
    var section = qrElement("debug-div");
    if (!section)
        return;
    if (show) {
        var slot = qrElement("qrdebugslot");
        if (slot && section.parentNode !== slot)
            slot.appendChild(section);
        section.style.display = "block";
    } else {
        section.style.display = "";
        document.body.appendChild(section);
    }
}

function zebRenderDebug(pane) {
    if (!ctrl.isAdmin) {
        pane.appendChild(zebEl("p", {className: "qrnote",
                                     text: "The debug log is for administrators only."}));
        return;
    }
    var box = zebEl("pre", {id: "qrdbgh", className: "qrlog"});
    box.textContent = zeb.dbgh.join("\n");
    pane.appendChild(zebEl("h4", {className: "qrsub", text: "The unit's debug log"}));
    pane.appendChild(box);
    pane.appendChild(zebEl("h4", {className: "qrsub", text: "The console's own log and records"}));
    pane.appendChild(zebEl("div", {id: "qrdebugslot"}));
    zebDebugSection(true);
    box.scrollTop = box.scrollHeight;
}

function zebRenderTerminal(pane) {
    var box = zebEl("pre", {id: "qrterm", className: "qrlog"});
    box.textContent = zeb.terminal;
    var keys = zebEl("input", {id: "qrtermkeys", type: "text", size: "40"});
    var send = zebEl("button", {type: "button", text: "Send keys", onclick: function () {
        zebTerminalKeys(keys.value);
        keys.value = "";
    }});
    // Enter sends what was typed and the Enter key itself.
    keys.addEventListener("keydown", function (e) {
        if (e.key === "Enter") {
            e.preventDefault();
            zebTerminalKeys(keys.value + "\r");
            keys.value = "";
        }
    });
    pane.appendChild(box);
    pane.appendChild(zebEl("div", null, ["Keys for the unit's keyboard: ", keys, send]));
}

function zebRenderInfo(pane) {
    var box = zebEl("div", {id: "qrinfo"});
    box.appendChild(zebSanitize(zeb.infoHtml || ""));
    pane.appendChild(box);
}

// ---- The debug section's handlers ----

// The activity checkbox: the log takes messages while it is checked.
function fnupdate_logflag(checkbox) {
    debugFlag = checkbox.checked;
    checkbox.value = checkbox.checked ? "true" : "false";
}

// Fills the debug section's tables of one record type: keys and records as the console holds
// them, asked of the unit again when refresh is set.
function fnshow_update(code, refresh) {
    var known = ZEB_TABLES.some(function (t) { return t.codes.indexOf(code) >= 0; }) ||
                code === "PI";
    if (refresh && known && zeb.link && zeb.connected)
        zebAsk([code]);
    var keys = document.querySelector("#t_" + code.toLowerCase() + "_idx tbody");
    var records = document.querySelector("#t_" + code.toLowerCase() + " tbody");
    if (!keys || !records)
        return;
    zebClear(keys);
    zebClear(records);
    var rows = zebRows(code);
    rows.forEach(function (r) {
        keys.appendChild(zebEl("tr", null, [zebEl("td", {text: zebShow(r.key)})]));
        records.appendChild(zebEl("tr", null, [zebEl("td", {text: zebShow(code + r.body)})]));
    });
    debug_print("UPDATE " + code + ": " + rows.length + " records" +
                (known ? "" : " (the unit sends none of this type to the console)"));
}

function fnshow_update_all(refresh) {
    var codes = [];
    ZEB_TABLES.forEach(function (t) { codes = codes.concat(t.codes); });
    if (refresh && zeb.link && zeb.connected)
        zebAsk(codes);
    codes.forEach(function (c) { fnshow_update(c, false); });
}

// ---- Logout ----

function zebLogout() {
    if (zeb.link)
        zeb.link.stop();
    var form = zebEl("form", {method: "POST", action: "/wlogin.html"}, [
        zebEl("input", {type: "hidden", name: "exit", value: "Logout"}),
        zebEl("input", {type: "hidden", name: "_se", value: ctrl.session})]);
    document.body.appendChild(form);
    form.submit();
}

// ---- Start ----

function zebFillTree() {
    var tables = qrElement("tree-tables-items");
    ZEB_TABLES.forEach(function (t) {
        tables.appendChild(zebEl("li", {className: "css-treeview-item"}, [
            zebEl("div", {text: t.title, "data-view": t.id,
                          onclick: function () { zebShowView(t.id); }})]));
    });
    var ports = qrElement("tree-serial-items");
    if (typeof dvObj !== "undefined" && dvObj.dvseridx)
        for (var p = 0; p < dvObj.dvseridx.length; p++)
            if (dvObj.dvseridx[p] !== undefined)
                ports.appendChild(zebEl("li", {className: "css-treeview-item"}, [
                    zebEl("div", {text: dvObj.dvseridx[p]})]));
}

function zebMenus() {
    var menus = document.querySelectorAll("#menubar li");
    for (var i = 0; i < menus.length; i++)
        (function (li) {
            var drop = li.querySelector("div");
            if (!drop)
                return;
            li.addEventListener("mouseenter", function () { drop.style.visibility = "visible"; });
            li.addEventListener("mouseleave", function () { drop.style.visibility = "hidden"; });
            // A touch screen has no hover: a tap on the menu's title opens it (and closes the
            // others), a tap anywhere outside the menus closes it.
            var title = li.querySelector(":scope > a");
            if (title && !title.getAttribute("data-view"))
                title.addEventListener("click", function () {
                    document.querySelectorAll("#menubar li div").forEach(function (d) {
                        d.style.visibility = d === drop ? "visible" : "hidden";
                    });
                });
        })(menus[i]);
    document.addEventListener("click", function (e) {
        if (!qrElement("menubar").contains(e.target))
            document.querySelectorAll("#menubar li div").forEach(function (d) {
                d.style.visibility = "hidden";
            });
    });
    var links = document.querySelectorAll("#menubar a");
    for (var j = 0; j < links.length; j++)
        links[j].addEventListener("click", function (e) {
            e.preventDefault();
            var view = this.getAttribute("data-view");
            var drop = this.parentNode.tagName === "DIV" ? this.parentNode : null;
            if (drop)
                drop.style.visibility = "hidden"; // a drop-down's entry closes its menu
            if (this.id === "menu-logout")
                zebLogout();
            else if (view)
                zebShowView(view);
        });
}

// The window's load handler: the page and its start-up values are all there.
function fnloadpage() {
    qrElement("loginuser").textContent = ctrl.user + " (" + ctrl.role + ")";
    document.body.classList.add(ctrl.isAdmin ? "qradmin" : "qruser");
    zebFillTree();
    zebMenus();
    addEvent(qrElement("qrpagehome"), "click", function () { zeb.page = 0; zebRender(); });
    addEvent(qrElement("qrpageprevious"), "click", function () { zeb.page--; zebRender(); });
    addEvent(qrElement("qrpagenext"), "click", function () { zeb.page++; zebRender(); });
    addEvent(qrElement("qrpageend"), "click", function () {
        zeb.page = zeb.lastPage || 0;
        zebRender();
    });
    addEvent(qrElement("qrreload"), "click", function () {
        var t = zebTable(zeb.view);
        if (t)
            zebAsk(t.codes);
        else if (zeb.view === "live")
            zebAsk(["SD", "SC"]);
        else if (zeb.view === "users")
            zebAsk(["PI"]);
    });
    addEvent(qrElement("qrnewrecord"), "click", function () {
        var t = zebTable(zeb.view);
        if (t)
            zebEditRecord(t, null);
        else if (zeb.view === "users")
            zebEditUser(null);
    });
    addEvent(qrElement("qrsearch"), "input", function () {
        zeb.filter = this.value;
        zeb.page = 0;
        zebRender();
    });
    addEvent(qrElement("qrsources"), "click", zebAskSources);
    addEvent(qrElement("qrfullscreen"), "click", function () {
        var wall = qrElement("divpane2");
        if (wall.requestFullscreen)
            wall.requestFullscreen();
    });
    addEvent(qrElement("qrmodalok"), "click", qrCloseModal);
    addEvent(document, "keydown", zebDialogKeys);
    var clear = qrElement("clearLogBut");
    if (clear)
        addEvent(clear, "click", function () { clearLog(); });
    var view = typeof start_page === "string" ? start_page.toLowerCase() : "";
    var known = zebTable(view) || ["live", "ports", "users", "files", "debug", "terminal",
                                   "info"].indexOf(view) >= 0;
    zebShowView(known ? view : "live");
    zebStart();
}
