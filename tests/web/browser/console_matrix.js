// The matrix of rights of the web console, in the system Chromium against the real unit the
// end-to-end test started (as console_road.js runs). Its rows come from the unit's own table of
// rights (the "zerights.js" the unit serves): every record type a console table reads or writes
// and every page of the menu, each driven by every role: the built-in Admin, a web
// administrator, a User permitted the row's table, a User not, and an "NP" account. A row checks
// the page against the unit both ways: what the page offers (read, New, Edit, Delete) the unit
// takes, and what the unit takes from that role on the role's own websocket the page offers;
// every offered edit is saved through the page's form, with each field emptied in turn (a form
// error, or stored and the record still there) and with a field over one message's length (a
// form error). Per role also: the link lost with Live open, Back and Reload after a logout, a
// second tab reloaded five times beside the first, and four open pages of its name with a fifth
// refused. The roles run side by side on one unit start: the built-in Admin with the Users and
// the NP account first, the web administrator once it is made (which ends the built-in one).
//
//   node console_matrix.js
//
// Environment as console_road.js's, and ZEB_NP_USER, ZEB_NP_PASSWORD (the NP account the test
// made). Each row prints "ok row ..." or "FAIL row ... : <the difference>"; the last line is
// "matrix done".
"use strict";

const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const {chromium} = require("playwright-core");
const road = require("./console_road.js");

const {ROOT, ADMIN_PASSWORD, UNIT_MS, ok, login, connected, stored, until, messages} = road;
const NUL = "\x00";
// The longest a probe waits for the unit's answer: a loaded machine under a sanitizer.
const ANSWER_MS = 30000;

// The roles: the tag that names their own records, how they log in and what they are.
const ROLES = {
    Admin: {tag: "a", password: ADMIN_PASSWORD, admin: true},
    boss: {tag: "b", password: "Boss-pass-1", admin: true, web: true},
    opA: {tag: "p", password: "OpA-pass-1", permitted: ["displays", "inputs", "signals",
                                                         "variables", "areas"]},
    opB: {tag: "q", password: "OpB-pass-1", permitted: ["routers", "outputs", "control", "gpi"]},
    [process.env.ZEB_NP_USER]: {tag: "n", password: process.env.ZEB_NP_PASSWORD, np: true}
};
const TAGS = ["a", "b", "p", "q", "n"];

const TAKE = "sv(*RE,ROC_TAKE)";
const hex = (n, digits) => n.toString(16).toUpperCase().padStart(digits, "0");

// Per record type: the console table that shows it, what the console does with it, the records
// a role's probes send (bytes as the unit keeps them, each role's own keys), and for an edit the
// field the page's form changes. t is the role's tag, i its number.
function display(i) { return `10127.0.0.1:18900,${20 + i}1`; }
const TYPES = {
    SD: {table: "displays", actions: ["read", "new", "edit", "delete"],
         fixture: (t, i) => `SD${display(i)}${NUL}/0010MATRIX::D${t}${NUL}33`,
         created: (t, i) => `SD10127.0.0.1:18900,${30 + i}1${NUL}/0010MATRIX::N${t}${NUL}33`,
         edited: (t, i) => `SD${display(i)}${NUL}/0012MATRIX::D${t}${NUL}33`,
         deleted: (t, i) => `SD${display(i)}${NUL}/0000MATRIX::D${t}${NUL}33`,
         row: (t, i) => display(i), file: "SD.CFG", mark: (t) => "MATRIX::D" + t,
         form: ["size", "18"]},
    SC: {table: "displays", actions: ["read", "edit"],
         fixture: (t, i) => `SC${display(i)}${NUL}AC(2)MX${t}${NUL}FFFFFFFF`,
         edited: (t, i) => `SC${display(i)}${NUL}AC(1)MX${t}E${NUL}FFFFFFFF`,
         row: (t, i) => display(i), file: "SC.CFG", mark: (t, i) => `127.0.0.1:18900,${20 + i}1`,
         form: ["expression", "AC(3)MX edited"]},
    DR: {table: "routers", actions: ["read", "new", "edit", "delete"],
         fixture: (t, i) => `DR107f0000010000000051004004RX${t}${NUL}:${14900 + i}${NUL}`,
         created: (t, i) => `DR107f0000010000000051002002RN${t}${NUL}:${14910 + i}${NUL}`,
         edited: (t, i) => `DR107f0000010000000051004004RX${t}${NUL}:${14920 + i}${NUL}`,
         deleted: (t, i) => `DR107f0000010000000051000000RX${t}${NUL}:${14900 + i}${NUL}`,
         row: (t) => "RX" + t, file: "DR.CFG", mark: (t) => "RX" + t, form: ["format", ":14930"]},
    RI: {table: "inputs", actions: ["new"],
         fixture: (t) => `RIRX${t}${NUL}IN1${NUL}001[0]${NUL}`,
         created: (t) => `RIRX${t}${NUL}IN2${NUL}002[0]${NUL}`},
    RO: {table: "outputs", actions: ["new"],
         fixture: (t) => `RORX${t}${NUL}OUT1${NUL}001[0]${NUL}10`,
         created: (t) => `RORX${t}${NUL}OUT2${NUL}002[0]${NUL}10`},
    SN: {table: "inputs", actions: ["read", "edit"],
         edited: (t) => `SNRX${t}${NUL}IN1${NUL}0000S${t}${NUL}Input ${t}${NUL}0000`,
         row: (t) => `RX${t}::IN1`, file: "SN.CFG", mark: (t) => "RX" + t,
         form: ["shortName", "IN edited"]},
    DN: {table: "outputs", actions: ["read", "edit"],
         edited: (t) => `DNRX${t}${NUL}OUT1${NUL}0000S${t}${NUL}Output ${t}${NUL}0000`,
         row: (t) => `RX${t}::OUT1`, file: "DN.CFG", mark: (t) => "RX" + t,
         form: ["shortName", "OUT edited"]},
    DS: {table: "signals", actions: ["read", "new", "edit"],
         fixture: (t) => `DSSIG${t}${NUL}1001DEMO${NUL}MON1${NUL}RX${t}${NUL}IN1${NUL}`,
         created: (t) => `DSSIGN${t}${NUL}1001DEMO${NUL}MON2${NUL}RX${t}${NUL}IN1${NUL}`,
         edited: (t) => `DSSIG${t}${NUL}2001DEMO${NUL}MON1${NUL}RX${t}${NUL}IN1${NUL}`,
         row: (t) => "SIG" + t, file: "DS.CFG", mark: (t) => "SIG" + t, form: ["type", "0"]},
    // The routers are real and local: their outputs take an expression after the take prefix.
    OC: {table: "control", actions: ["read", "new", "edit"],
         fixture: (t) => `OCRX${t}${NUL}OUT1${NUL}${TAKE}XPT(DEMO::MON2)${NUL}`,
         created: (t) => `OCRX${t}${NUL}OUT9${NUL}${TAKE}XPT(DEMO::MON2)${NUL}`,
         edited: (t) => `OCRX${t}${NUL}OUT1${NUL}${TAKE}XPT(DEMO::MON3)${NUL}`,
         row: (t) => `RX${t}${NUL}OUT1`, file: "OC.CFG", mark: (t) => "RX" + t,
         form: ["expression", TAKE + "XPT(DEMO::MON4)"]},
    // A variable of a demo display, each role's its own name.
    VS: {table: "variables", actions: ["read", "new", "edit"],
         fixture: (t) => `VS_mx${t}${NUL}v1${NUL}1SSTUDIO::MON1${NUL}10127.0.0.1:18900,11${NUL}`,
         created: (t) => `VS_mxn${t}${NUL}v1${NUL}1SSTUDIO::MON1${NUL}10127.0.0.1:18900,11${NUL}`,
         edited: (t) => `VS_mx${t}${NUL}v2${NUL}1SSTUDIO::MON1${NUL}10127.0.0.1:18900,11${NUL}`,
         row: (t) => `_mx${t}${NUL}S1STUDIO::MON1`, file: "VS.CFG", mark: (t) => "_mx" + t,
         form: ["value", "v3"]},
    // One record of GPI ports and one of their types per unit: every role edits the same one.
    DG: {table: "gpi", actions: ["read", "edit"], shared: true,
         fixture: () => `DG10000810010${NUL}`, edited: () => `DG10000810010${NUL}`,
         row: () => "1", file: "DG.CFG", mark: () => "10000810010", title: "GPI ports"},
    DT: {table: "gpi", actions: ["read", "edit"], shared: true,
         fixture: () => `DT10000210003${NUL}`, edited: () => `DT10000210003${NUL}`,
         row: () => "1", file: "DT.CFG", mark: () => "10000210003", title: "GPI port types"},
    GN: {table: "gpi", actions: ["read", "new", "edit"],
         fixture: (t) => `GN10in${t}${NUL}Door ${t}${NUL}`,
         created: (t) => `GN10inn${t}${NUL}Door ${t}${NUL}`,
         edited: (t) => `GN10in${t}${NUL}Gate ${t}${NUL}`,
         row: (t) => "10in" + t, file: "GN.CFG", mark: (t) => "in" + t, title: "GPI input name",
         form: ["name", "Hall"]},
    TA: {table: "areas", actions: ["read", "new", "edit"],
         fixture: (t, i) => `TA1${hex(10 + i, 2)}0101DEMO::MON1${NUL}`,
         created: (t, i) => `TA1${hex(20 + i, 2)}0101DEMO::MON1${NUL}`,
         edited: (t, i) => `TA1${hex(10 + i, 2)}0101DEMO::MON2${NUL}`,
         row: (t, i) => `1${hex(10 + i, 2)}01`, file: "TA.CFG",
         mark: (t, i) => `1${hex(10 + i, 2)}01`,
         form: ["destinations", "DEMO::MON3"]},
    // The users' own records: every page reads them; an administrator's Users page writes them.
    PI: {table: null, actions: ["read"]}
};
// Records of the unit's table of rights no console table reads or writes.
const NOT_CONSOLE = {
    WO: "a user's options: no table shows them",
    NP: "the unit's accounts: made on its console port, no table shows them",
    AI: "the unit's identity: no table", DI: "the unit's addresses: no table",
    IP: "the unit's network settings: no table", DP: "no table", CS: "no table",
    VC: "named variables' values: the Variables table shows their VS records"
};

// Differences the matrix found and the unit still has, each named with its row and the roles it
// shows for: printed as "known", and a failure once it no longer shows (so that it leaves here).
const KNOWN = [
];
const knownSeen = new Set();

// The pages of the menu: their menu entry, and the request the page sends when it opens one,
// with how the unit answers and how it refuses (a line of its log naming the user).
const PAGES = {
    live: {menu: "menu-live", probe: () => ["QR", `SR10127.0.0.1:18900,11${NUL}x${NUL}`],
           answer: "CM", answerBody: "SR"},
    ports: {menu: "menu-ports", probe: () => ["CQ", "D"], answer: "CD"},
    info: {menu: "menu-info", probe: () => ["HT", "ZEREDUR" + NUL], answer: "HT"},
    users: {menu: "menu-users", probe: (p) => ["UD", "PI~WEBCONSOLE" + NUL + "~UDef" + NUL +
                                                 "mx" + p.tag + NUL + "0000Mx-pass-1" + NUL +
                                                 "User" + NUL + "\x03"],
            answer: "UD", refusal: () => "Web: UD request refused: administrator only"},
    files: {menu: "menu-files", probe: () => ["FT", "02Q001200*.TXT" + NUL + NUL + "matrix"],
            answer: "FT", answerOk: (b) => (parseInt(b.substring(0, 2), 16) & 0x80) === 0,
            refusal: (u) => `Web: file transfer of ${u} refused: administrator only`},
    terminal: {menu: "menu-terminal", probe: () => ["HT", "ZEBDBGH" + NUL], answer: "HT",
               answerBody: "ZEBDBGH",
               refusal: (u) => `Web: debug log page from ${u} refused: administrator only`},
    debug: {menu: "menu-debug", probe: () => ["HT", "ZEBDBGH" + NUL], answer: "HT",
            answerBody: "ZEBDBGH",
            refusal: (u) => `Web: debug log page from ${u} refused: administrator only`},
    // Opened from a user's row of the Users page.
    permissions: {via: "users"}
};

// The unit's output so far.
function unitOutput() {
    try {
        return fs.readFileSync(path.join(ROOT, "stdout.txt"), "latin1");
    } catch (e) {
        return "";
    }
}
const count = (text, what) => text.split(what).length - 1;

// Keeps, in the page, the unit's answers to this page's own requests: echoes of its records
// (CM with its user), refusals (CN), series, and the other replies by command.
function keepAnswers(page) {
    return page.evaluate(() => {
        window.mxAnswers = [];
        // The link holds the page's first message handler; the handlers it calls by name are
        // wrapped.
        const wrap = (name, command, whole) => {
            const on = window[name];
            window[name] = function (m) {
                const one = whole ? {command, user: m.user, total: m.total, count: m.count,
                                     body: m.body}
                                  : {command, body: m};
                window.mxAnswers.push(one);
                return on.apply(this, arguments);
            };
        };
        wrap("zebOnRecord", "CM", true);
        wrap("zebOnRefused", "CN", false);
        wrap("zebOnUserDefined", "UD", true);
        wrap("zebOnPage", "HT", true);
        wrap("zebOnFile", "FT", true);
        wrap("zebOnPortDefinition", "CD", false);
        // The records the page sends, counted.
        window.mxSent = 0;
        const send = zebSend;
        zebSend = function (code) {
            if (code === "CM")
                window.mxSent++;
            return send.apply(this, arguments);
        };
    });
}

// Sends one request of the page's own websocket, as the page would, and waits for the unit's
// verdict: {taken: true} on its answer, {taken: false, why} on its refusal, or on no answer at
// all in ANSWER_MS of the unit's time to answer. The unit serves a series only once records
// have stopped coming for a while, and says when they come: its status message to a page that
// sent nothing for a second (flag 2, "configuration upload running"), and its output ("Full
// Upload Started!" until "Full Upload Done!"). While it says so an unanswered request is not
// yet answered, not refused, and its time does not count (up to BUSY_MS). A link opened again
// under the probe has lost what the unit owed the old one: the request is sent again on it.
const BUSY_MS = 150000;
// The slowest answer of the matrix, for its last line.
let slowest = {ms: 0, busy: 0, what: ""};

async function probe(page, user, command, body, answer) {
    const from = await page.evaluate(() => window.mxAnswers.length);
    const logged = unitOutput();
    const send = () => page.evaluate(([c, b]) => ({sent: zebSend(c, b), linkNo: zeb.linkNo}),
                                     [command, body]);
    let {sent, linkNo} = await send();
    assert.ok(sent, "the page's websocket is closed");
    let verdict = null;
    let counted = 0, busy = 0, sends = 1;
    const began = Date.now();
    for (let last = began; !verdict && counted < ANSWER_MS && busy < BUSY_MS;) {
        const got = await page.evaluate((n) => window.mxAnswers.slice(n), from);
        verdict = answer.judge(got);
        if (!verdict && answer.refusal) {
            const line = answer.refusal(user);
            if (count(unitOutput(), line) > count(logged, line))
                verdict = {taken: false, why: line};
        }
        if (verdict)
            break;
        const link = await page.evaluate(() => ({open: zeb.link.state === "open",
                                                 flags: zeb.link.flags, linkNo: zeb.linkNo}));
        const now = Date.now();
        if (link.open && link.linkNo !== linkNo) {
            ({sent, linkNo} = await send());
            sends++;
        }
        const out = unitOutput();
        if (link.open && (link.flags >= 0 && (link.flags & 2) ||
                          out.lastIndexOf("Full Upload Started!") > out.lastIndexOf(
                              "Full Upload Done!")))
            busy += now - last;
        else
            counted += now - last;
        last = now;
        await new Promise((r) => setTimeout(r, 100));
    }
    if (verdict && Date.now() - began > slowest.ms)
        slowest = {ms: Date.now() - began, busy, what: `${command} ${body.split(NUL).join(" ")
            .substring(0, 16).trim()} by ${user}`};
    if (!verdict) {
        const got = await page.evaluate((n) => window.mxAnswers.slice(n), from);
        verdict = {taken: false, why: `no answer in ${counted} ms while the unit said no records ` +
            `came and ${busy} ms while it said they came (sent ${sends} times; the unit sent ${
            JSON.stringify(got.filter((m) => m.command !== "CX").slice(0, 6))})`};
    }
    return verdict;
}

// The verdict on a record sent: its echo from this user, or the unit's refusal of it.
function recordAnswer(user, text) {
    return {judge: (got) => {
        for (const m of got) {
            // The echo is the record as taken, as the page itself matches it.
            if (m.command === "CM" && m.user === user && m.total === 0 && m.body.length > 2 &&
                text.startsWith(m.body))
                return {taken: true};
            if (m.command === "CN" && text.startsWith(m.body.split(NUL)[0]))
                return {taken: false, why: m.body.split(NUL)[1] || "no reason given"};
        }
        return null;
    }};
}

// The verdict on a series asked: its replies, or the unit's line refusing it.
function seriesAnswer(code) {
    return {judge: (got) => got.some((m) => m.command === "CM" && m.body.startsWith(code) &&
                                            (m.total > 0 || m.count === 0) && m.user === "")
                ? {taken: true} : null,
            refusal: (user) => `Web: ${code} series refused: no record permission, from ${user}`};
}

// The page's offers for a record type's table: {read, new, edit, delete, form} as its menu,
// toolbar and rows show them, the row of the role's own record opened for its form's fields.
async function offers(page, code, role) {
    const type = TYPES[code];
    const o = {read: false, new: false, edit: false, delete: false};
    if (!type.table) {
        // Read before the probe: the page takes in a series it did not ask for as one it did,
        // so the probe's own answer would make it look read. Whether the page reads the type
        // is whether it asked for it, once its own series of it has come.
        await until(code + " read by the page or not", () => page.evaluate((c) =>
            !!zeb.rights && !zeb.incoming[c], code));
        return Object.assign(o, {read: await page.evaluate((c) => !!zeb.loaded[c], code)});
    }
    await page.evaluate((id) => zebShowView(id), type.table);
    // The page's verdict is drawn once it holds the unit's rights (and a User's permissions)
    // and the table's series, and no redraw is still to come (the page draws a change a moment
    // later, so a table present with its series complete may still be the one drawn before).
    await until(code + "'s table drawn", () => page.evaluate((id) => {
        const t = zebTable(id);
        const note = document.querySelector("#qrview .qrnote");
        if (!zeb.rights || (!zeb.rights.admin &&
                            !Object.values(zeb.permissions).every((p) => p.done)) ||
            zebRenderTimer)
            return false;
        if (note && /^Not permitted/.test(note.textContent))
            return true;
        return t.codes.every((c) => zeb.loaded[c]) && !!document.getElementById("qrtable") &&
               !(note && /^Reading/.test(note.textContent));
    }, type.table));
    // The menu as drawn with those rights.
    const shown = await page.evaluate((id) => {
        const a = document.getElementById("menu-" + id);
        return getComputedStyle(a).display !== "none" &&
               getComputedStyle(a.closest("li")).display !== "none";
    }, type.table);
    o.read = shown && await page.evaluate(() => !!document.getElementById("qrtable"));
    if (!o.read)
        return o;
    o.new = await page.evaluate(() =>
        getComputedStyle(document.getElementById("qrnewrecord")).display !== "none");
    if (o.new && (code === "SN" || code === "DN"))
        o.new = false; // the table's New makes RI or RO records, their own rows
    if (o.new && zebTableOfMulti(code)) {
        // A table of several types: New offers the types it makes.
        await page.click("#qrnewrecord");
        const choice = await page.$$eval('#dlg-body select[name="code"] option',
                                         (os) => os.map((x) => x.value));
        await page.keyboard.press("Escape");
        o.new = choice.includes(code);
    }
    if (!type.row)
        return o;
    const key = type.row(role.tag, role.i);
    // The rows counted in the table drawn with the search empty and no redraw to come (filling
    // an empty box changes nothing, so it draws nothing): the table then shows what the page
    // holds.
    await page.fill("#qrsearch", "");
    const rowCount = await until("the table drawn with the search empty", () => page.evaluate(
        (k) => zeb.filter === "" && !zebRenderTimer &&
               {n: Array.from(document.querySelectorAll("#qrrows tr"))
                    .filter((r) => r.getAttribute("data-key") === k).length}, key))
        .then((v) => v.n);
    if (rowCount === 0)
        return Object.assign(o, {missing: key + " (the table's rows: " + JSON.stringify(
            await page.$$eval("#qrrows tr", (rs) => rs.map((r) => r.getAttribute("data-key")))) +
            ")"});
    // Each of the rows of that key (a GPI unit's ports and port types share one) opened.
    for (let n = 0; n < rowCount; n++) {
        const buttons = await page.evaluate(([k, at]) => {
            const r = Array.from(document.querySelectorAll("#qrrows tr"))
                .filter((x) => x.getAttribute("data-key") === k)[at];
            return {edit: !!r.querySelector(".qredit:not([disabled])"),
                    delete: !!r.querySelector(".qrdelete")};
        }, [key, n]);
        if (buttons.delete)
            o.delete = true;
        if (!buttons.edit)
            continue;
        await openEdit(page, key, n);
        const form = await page.evaluate(() => ({
            header: document.getElementById("dlg-header").textContent,
            fields: Array.from(document.querySelectorAll("#dlg-body [name]"))
                .filter((e) => !e.disabled).map((e) => e.name)}));
        await page.keyboard.press("Escape");
        const mine = code === "SD" ? form.fields.includes("size")
                   : code === "SC" ? form.fields.includes("expression")
                   : type.title ? form.header.startsWith(type.title + " ") : true;
        if (mine) {
            o.edit = true;
            o.form = {n, fields: form.fields};
        }
    }
    return o;
}

function zebTableOfMulti(code) {
    return ["DG", "DT", "GN"].includes(code);
}

async function openEdit(page, key, n) {
    await page.evaluate(([k, at]) => Array.from(document.querySelectorAll("#qrrows tr"))
        .filter((x) => x.getAttribute("data-key") === k)[at].querySelector(".qredit").click(),
                        [key, n]);
    await until("the record's dialog", () => page.evaluate(() =>
        document.getElementById("dlgbox").style.display === "block"), 5000);
}

// Saves the open dialog; the page's verdict: "error <text>", "nothing sent", or the message
// it gave on the unit's answer.
async function saveDialog(page, what) {
    // The page's messages come newest first: those above the newest one now are this save's.
    await page.evaluate(() => { window.mxMark = document.getElementById("qrmessages").firstChild; });
    const since = () => page.evaluate(() => {
        const lines = [];
        for (let n = document.getElementById("qrmessages").firstChild; n && n !== window.mxMark;
             n = n.nextSibling)
            lines.push(n.textContent);
        return lines.join("\n");
    });
    const sentBefore = await page.evaluate(() => window.mxSent);
    await page.click("#dlg-footer button:first-child");
    const error = await page.evaluate(() => {
        const e = document.querySelector("#dlgbox .qrformerror");
        return document.getElementById("dlgbox").style.display === "block" && e
            ? e.textContent : "";
    });
    if (error) {
        const sent = await page.evaluate(() => window.mxSent);
        await page.keyboard.press("Escape");
        return sent > sentBefore ? "sent despite the error " + error : "error " + error;
    }
    if (await page.evaluate(() => window.mxSent) === sentBefore)
        return "nothing sent";
    let answer = "";
    await until(what + " answered on the page", async () => {
        const m = await since();
        const stored = m.match(/: stored by the unit/);
        const refused = m.match(/: refused: [^\n]*/) || m.match(/: not permitted[^\n]*/);
        answer = stored ? "stored" : refused ? "refused" + refused[0] : "";
        return answer;
    }, ANSWER_MS, async () => ({said: await since(),
                                sent: await page.evaluate(() => zeb.pending.map((p) => p.text))}));
    return answer;
}

// One offered edit through the page's form: the form's field changed is stored; each field
// emptied in turn is a form error or is stored with the record still in its file; a field over
// one message to the unit is a form error, and one at the limit that error names is stored.
async function editThroughPage(page, code, role, o, fail) {
    const type = TYPES[code];
    const key = type.row(role.tag, role.i);
    const present = () => stored(type.file, code).includes(type.mark(role.tag, role.i));
    const limits = [];
    if (type.form) {
        await openEdit(page, key, o.form.n);
        const [name, value] = type.form;
        const tag = await page.$eval(`#dlg-body [name="${name}"]`, (e) => e.tagName);
        if (tag === "SELECT")
            await page.selectOption(`#dlg-body [name="${name}"]`, value);
        else
            await page.fill(`#dlg-body [name="${name}"]`, value);
        const verdict = await saveDialog(page, `${code} edit by ${role.tag}`);
        if (verdict !== "stored")
            fail(`the page's edit of ${name} was not stored: ${verdict}`);
    }
    for (const field of o.form.fields) {
        await openEdit(page, key, o.form.n);
        const tag = await page.$eval(`#dlg-body [name="${field}"]`, (e) => e.tagName);
        if (tag === "SELECT") {
            await page.keyboard.press("Escape");
            continue; // a choice cannot be emptied
        }
        await page.fill(`#dlg-body [name="${field}"]`, "");
        const verdict = await saveDialog(page, `${code} ${field} emptied by ${role.tag}`);
        if (verdict.startsWith("error") || verdict === "nothing sent")
            continue;
        if (verdict !== "stored")
            fail(`${field} emptied: ${verdict}`);
        else if (!present())
            fail(`${field} emptied deleted the record`);
    }
    for (const field of o.form.fields) {
        await openEdit(page, key, o.form.n);
        const tag = await page.$eval(`#dlg-body [name="${field}"]`, (e) => e.tagName);
        if (tag === "SELECT") {
            await page.keyboard.press("Escape");
            continue;
        }
        await page.fill(`#dlg-body [name="${field}"]`, "x".repeat(1100));
        const verdict = await saveDialog(page, `${code} ${field} over a message`);
        if (!verdict.startsWith("error"))
            fail(`${field} of 1,100 characters: ${verdict}, not a form error`);
        const limit = /longer than (\d+) characters/.exec(verdict);
        // A display's form is the same for its SD and SC rows: its limits are tried once.
        if (limit && !(code === "SC" && o.form.fields.includes("size")))
            limits.push([field, Number(limit[1])]);
    }
    // A value exactly at the limit the form named, its present value filled out with "x" (each
    // line of a field of lines): stored by the unit with the record still there, or a form
    // error about something other than its length.
    for (const [field, n] of limits) {
        await openEdit(page, key, o.form.n);
        const selector = `#dlg-body [name="${field}"]`;
        const was = await page.$eval(selector, (e) => e.value);
        const full = was.split("\n").map((l) => (l + "x".repeat(n)).substring(0, n)).join("\n");
        await page.fill(selector, full);
        const verdict = await saveDialog(page, `${code} ${field} at its limit`);
        if (verdict.startsWith("error") && /longer than/.test(verdict) ||
            !verdict.startsWith("error") && verdict !== "stored" && verdict !== "nothing sent")
            fail(`${field} at its limit of ${n} characters: ${verdict}`);
        else if (verdict === "stored" && !present())
            fail(`${field} at its limit deleted the record`);
    }
    if (!present())
        fail("the record is gone from " + type.file);
}

// A record sent on the page's websocket: whether the unit took it, and why not.
async function record(page, user, action, text, taken) {
    const v = await probe(page, user, "CM", text, recordAnswer(user, text));
    taken[action] = v.taken;
    if (!v.taken)
        taken[action + "Why"] = v.why;
}

// A record type's read on one of the role's pages: the unit's verdict on its series, and the
// page's offers of a type no table shows, read before it, as the probe's answer would feed them.
async function readRow(page, name, role, code) {
    const type = TYPES[code];
    const taken = {};
    const before = type.table ? null : await offers(page, code, role);
    if (type.actions.includes("read")) {
        const v = await probe(page, name, "CR", "T" + NUL + "001" + code + NUL, seriesAnswer(code));
        taken.read = v.taken;
        if (!v.taken)
            taken.readWhy = v.why;
    }
    return {before, taken};
}

// One role's rows: each record type and page, the page's offers against the unit's verdicts.
// One record type's row on one of the role's pages after its read, its deletion left for later.
async function recordRow(page, name, role, code, read) {
    const type = TYPES[code];
    const diffs = [];
    const fail = (what) => diffs.push(what);
    // The unit first: the page's offers are read once the answers to what it asked before (its
    // own permissions among them) have come.
    const {before, taken} = read;
    const o = before || await offers(page, code, role);
    if (o.missing)
        fail(`no row ${JSON.stringify(o.missing)} in the table`);
    if (o.edit && type.edited)
        await editThroughPage(page, code, role, o, fail);
    for (const action of ["new", "edit"])
        if (type.actions.includes(action))
            await record(page, name, action, type[{new: "created", edit: "edited"}[action]](
                role.tag, role.i), taken);
    return {code, type, o, taken, diffs};
}

// A meeting point of n roles: each one's call resolves once all n have called.
function together(n) {
    let left = n, open;
    const all = new Promise((r) => { open = r; });
    return () => {
        if (--left <= 0)
            open();
        return all;
    };
}

// The tables of displays and routers (a router's inputs and outputs with it), and the rest:
// an administrator's rows run on two pages side by side, each family on one.
const FAMILY = ["displays", "routers", "inputs", "outputs"];

// The roles beside it (readsTogether) read their rows' series before any of them saves a
// record: the unit serves a series only once records have stopped coming for a while, so a read
// beside the others' saves waits for all of them.
async function roleRows(browser, name, rows, readsTogether = together(1)) {
    const role = ROLES[name];
    const parts = role.admin ? 2 : 1;
    const contexts = [], pages = [];
    const failed = [];
    const started = Date.now();
    let read = false;
    const readsDone = () => {
        if (read)
            return null;
        read = true;
        return readsTogether();
    };
    try {
        for (let k = 0; k < parts; k++) {
            const context = await browser.newContext({viewport: {width: 1280, height: 800}});
            contexts.push(context);
            const page = await context.newPage();
            pages.push(page);
            await login(page, name, role.password);
            await connected(page);
            await keepAnswers(page);
        }
        const page = pages[0];
        const part = (code) => parts > 1 && !FAMILY.includes(TYPES[code].table) ? 1 : 0;
        const verdicts = [], reads = {};
        await Promise.all(pages.map(async (p, k) => {
            for (const code of rows.records.filter((c) => part(c) === k))
                reads[code] = await readRow(p, name, role, code);
        }));
        await readsDone();
        await Promise.all(pages.map(async (p, k) => {
            for (const code of rows.records.filter((c) => part(c) === k))
                verdicts.push(await recordRow(p, name, role, code, reads[code]));
        }));
        verdicts.sort((a, b) => rows.records.indexOf(a.code) - rows.records.indexOf(b.code));
        // Deletions last: a role's display and router go with them.
        for (const v of verdicts)
            if (v.type.actions.includes("delete"))
                await record(page, name, "delete", v.type.deleted(role.tag, role.i), v.taken);
        for (const {code, type, o, taken, diffs} of verdicts) {
            for (const action of type.actions) {
                if (o[action] && !taken[action])
                    diffs.push(`the page offers ${action}, the unit refuses it (${
                        taken[action + "Why"] || "no reason given"})`);
                if (!o[action] && taken[action])
                    diffs.push(`the unit takes ${action}, the page does not offer it`);
            }
            const what = `row ${code} for ${name}: ` +
                         type.actions.map((a) => `${a} ${taken[a] ? "yes" : "no"}`).join(", ");
            for (let k = 0; k < KNOWN.length; k++) {
                const known = KNOWN[k];
                const at = diffs.indexOf(known.diff);
                if (known.code === code && known.roles.includes(name) && at >= 0) {
                    diffs.splice(at, 1);
                    // Its row missing from the table is the same difference.
                    const row = diffs.findIndex((d) => d.startsWith("no row "));
                    if (row >= 0)
                        diffs.splice(row, 1);
                    knownSeen.add(`${k} ${name}`);
                    console.log(`known ${what}: ${known.diff}: ${known.why}`);
                }
            }
            if (diffs.length) {
                failed.push(`${code} for ${name}`);
                console.log(`FAIL ${what}: ${diffs.join("; ")}`);
            } else {
                ok(what);
            }
        }
        for (const pageName of rows.pages) {
            const p = PAGES[pageName];
            const shown = await page.evaluate((id) => {
                const a = document.getElementById(id);
                return getComputedStyle(a).display !== "none" &&
                       getComputedStyle(a.closest("li")).display !== "none";
            }, PAGES[p.via || pageName].menu);
            let offered = shown;
            if (p.via) {
                // The permissions of a user open from its row of the Users page.
                if (shown) {
                    await page.evaluate((v) => zebShowView(v), p.via);
                    await until("the users' rows", () => page.evaluate(() =>
                        !!document.querySelector('#qrrows tr[data-key="opA"] .qrpermissions')));
                }
                ok(`row page ${pageName} for ${name}: ${offered ? "offered" : "not offered"} ` +
                   "with the Users page");
                continue;
            }
            const [command, body] = p.probe(role);
            const answer = {
                judge: (got) => got.some((m) => m.command === p.answer &&
                                                (!p.answerBody || m.body.startsWith(p.answerBody)) &&
                                                (!p.answerOk || p.answerOk(m.body)))
                    ? {taken: true} : null,
                refusal: p.refusal};
            const v = await probe(page, name, command, body, answer);
            if (offered !== v.taken) {
                failed.push(`page ${pageName} for ${name}`);
                console.log(`FAIL row page ${pageName} for ${name}: the page ` +
                            `${offered ? "offers" : "does not offer"} it, the unit ` +
                            `${v.taken ? "takes" : "refuses"} it`);
            } else {
                ok(`row page ${pageName} for ${name}: ${offered ? "offered and taken"
                                                                : "neither offered nor taken"}`);
            }
        }
        if (role.np)
            failed.push(...await busyLink(page, name));
        for (const [what, check] of [["link lost", () => linkLost(contexts[0], page, name)],
                                     ["Back and Reload", () => logoutBackReload(page, name)]])
            failed.push(...await check().catch((e) => {
                console.log(`FAIL ${what} for ${name}: ${e.message}`);
                return [`${what} for ${name}`];
            }));
        ok(`${name}'s rows in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    } finally {
        readsDone(); // a role that failed before holds the others no longer
        for (const context of contexts)
            await context.close();
    }
    return failed;
}

// One login of the name on a page: "taken" with the console's page, else the login page's text.
async function loginAttempt(page, name, password) {
    await page.goto(road.BASE + "/");
    await page.fill("input[name=au]", name);
    await page.fill("input[name=ap]", password);
    await Promise.all([page.waitForURL(road.mainPage), page.click("input[type=submit]")]);
    return page.evaluate(() => typeof ctrl !== "undefined" ? "taken"
                                                           : document.body.textContent);
}

// A page's link: connected, which opening of it, and the dialog the page shows.
function linkState(page) {
    return page.evaluate(() => ({
        connected: document.getElementById("qrprogress1").textContent.startsWith("Connected"),
        linkNo: zeb.linkNo, dialog: document.getElementById("dlgbox").style.display === "block"
            ? document.getElementById("dlg-header").textContent : ""}));
}

// A second tab beside the first reloaded five times keeps its web session, and the first stays
// connected on the link it had.
async function reloadsBeside(page, tab, name) {
    const fail = (what) => {
        console.log(`FAIL five reloads beside a tab for ${name}: ${what}`);
        return [`five reloads beside a tab for ${name}`];
    };
    const started = Date.now();
    const before = await linkState(page);
    const held = (a) => a.connected && a.linkNo === before.linkNo && !a.dialog;
    if (!held(before))
        return fail("the first page is not connected: " + JSON.stringify(before));
    const session = await tab.evaluate(() => ctrl.session);
    for (let n = 1; n <= 5; n++) {
        await tab.reload();
        const now = await tab.evaluate(() => typeof ctrl !== "undefined" && ctrl.session);
        if (now !== session)
            return fail(`reload ${n} of the second tab shows ` +
                        (now ? "another web session" : "the login page"));
        await connected(tab);
    }
    const after = await linkState(page);
    if (!held(after))
        return fail("the first page beside five reloads: " + JSON.stringify(after));
    ok(`a second tab of ${name} reloaded five times keeps its web session, the first stays ` +
       `connected (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    return [];
}

// Four open pages of the name, one browser's tabs: the second reloaded five times beside the
// first; then a fifth login is refused with the unit's text and taken once one of the four is
// closed, the others staying connected on their links. The unit takes eight pages in all: four
// of one name take half. then, when given, is run on the fifth page.
async function fourPages(browser, name, then) {
    const role = ROLES[name];
    const fail = (what) => {
        console.log(`FAIL four pages of ${name}: ${what}`);
        return [`four pages of ${name}`];
    };
    const started = Date.now();
    const context = await browser.newContext({viewport: {width: 1280, height: 800}});
    try {
        const pages = await Promise.all([0, 1, 2, 3].map(async () => {
            const p = await context.newPage();
            await login(p, name, role.password);
            await connected(p);
            return p;
        }));
        const reloads = await reloadsBeside(pages[0], pages[1], name);
        if (reloads.length)
            return reloads;
        const before = await Promise.all(pages.map(linkState));
        const fifth = await context.newPage();
        const said = await loginAttempt(fifth, name, role.password);
        const refusal = `${name} has four pages open: log out of one`;
        if (!said.includes(refusal))
            return fail("a fifth page's login: " + (said === "taken" ? "taken" : said.trim()));
        // The unit hears the closed page's websocket go in its own time: the login is tried
        // until it is taken.
        const open = Date.now() - started;
        await pages.shift().close();
        before.shift();
        const closed = Date.now();
        const taken = await until(`a fifth page of ${name} once one closed`, async () =>
            await loginAttempt(fifth, name, role.password) === "taken", ANSWER_MS)
            .catch((e) => e);
        if (taken instanceof Error)
            return fail(taken.message);
        await connected(fifth);
        const after = await Promise.all(pages.map(linkState));
        const moved = after.findIndex((a, k) => !a.connected || a.linkNo !== before[k].linkNo ||
                                                a.dialog);
        if (moved >= 0)
            return fail("an open page beside the fifth: " + JSON.stringify(after[moved]));
        ok(`a fifth page of ${name} is refused ("${refusal}") and taken once one is closed ` +
           `(four open in ${(open / 1000).toFixed(1)} s, the fifth taken ` +
           `${((Date.now() - closed) / 1000).toFixed(1)} s after the close)`);
        if (then)
            await then(fifth);
        return [];
    } catch (e) {
        return fail(e.message);
    } finally {
        await context.close();
    }
}

// A page that keeps sending keeps its link: the unit sends its status only to a page that has
// sent nothing for a second, and answers a refused series with nothing. The page sends such a
// request three times a second for longer than its link waits for a status.
async function busyLink(page, name) {
    const start = await page.evaluate(() => {
        window.mxBusy = {sent: 0, linkNo: zeb.linkNo, lost: false, since: Date.now()};
        window.mxBusy.timer = setInterval(() => {
            if (zeb.link.state !== "open")
                window.mxBusy.lost = true;
            else if (zebSend("CR", "T" + WAPI_NUL + "001SD" + WAPI_NUL))
                window.mxBusy.sent++;
        }, 300);
        return ZebLink.STATUS_SILENCE_MS;
    });
    await until("the busy page's requests", () => page.evaluate((ms) =>
        window.mxBusy.lost || Date.now() - window.mxBusy.since > ms + 3000, start), start * 4);
    const busy = await page.evaluate(() => {
        clearInterval(window.mxBusy.timer);
        return {sent: window.mxBusy.sent, lost: window.mxBusy.lost ||
                zeb.link.state !== "open" || zeb.linkNo !== window.mxBusy.linkNo};
    });
    if (busy.lost) {
        console.log(`FAIL the link of ${name}'s page was lost while it sent (${busy.sent} ` +
                    "requests sent)");
        return [`busy link for ${name}`];
    }
    ok(`the link of ${name}'s page stays open while it sends (${busy.sent} requests)`);
    return [];
}

// The tiles of the live view and the state of the page's link, as the page draws them once no
// redraw is still to come.
const LIVE_STATE = () => zebRenderTimer ? null : {
    connected: document.getElementById("qrprogress1").textContent.startsWith("Connected"),
    tiles: document.querySelectorAll(".qrtile").length,
    coloured: Array.from(document.querySelectorAll(".qrtile")).filter((t) =>
        ["red", "green", "amber"].includes(t.getAttribute("data-colour"))).length,
    wall: (document.getElementById("qrwallstate") || {}).textContent || "",
    reading: Array.from(document.querySelectorAll("#qrview .qrnote")).some((n) =>
        /^(Reading|Waiting)/.test(n.textContent))};

function liveState(page) {
    return page.evaluate(LIVE_STATE);
}

// The page shows the link lost: not "Connected", no tile coloured, and the wall says it is not
// live when it has tiles.
function shownLost(s) {
    return !!s && !s.connected && s.coloured === 0 && (s.tiles === 0 || /^Not live/.test(s.wall));
}

// The link lost with Live open: once the status bar leaves "Connected" no tile keeps a tally
// colour and the wall says it is not live; back on the link, colour returns only with the
// unit's reports. The page's context goes offline, so that the page cannot open its link again.
async function linkLost(context, page, name) {
    const fail = (what) => {
        console.log(`FAIL the link lost with Live open for ${name}: ${what}`);
        return [`link lost for ${name}`];
    };
    await page.evaluate(() => zebShowView("live"));
    const before = await until(`${name}'s live view`, async () => {
        const s = await liveState(page);
        return s && s.connected && !s.reading && !s.wall && s;
    }, ANSWER_MS, () => liveState(page));
    await context.setOffline(true);
    try {
        // The page itself watches for the loss: the websocket may open again about a second
        // later (the browser's offline mode does not hold every websocket back), and a loaded
        // machine's round trips from here could miss that second.
        await page.evaluate(([state, lost]) => {
            const read = new Function("return (" + state + ")")();
            const shown = new Function("return (" + lost + ")")();
            window.mxLost = null;
            clearInterval(window.mxLostWatch);
            window.mxLostWatch = setInterval(() => {
                const s = read();
                if (shown(s)) {
                    window.mxLost = s;
                    clearInterval(window.mxLostWatch);
                }
            }, 10);
            if (zeb.link.ws)
                zeb.link.ws.close();
        }, [LIVE_STATE.toString(), shownLost.toString()]);
        const lost = await until(`the loss on ${name}'s page`,
                                 () => page.evaluate(() => window.mxLost), ANSWER_MS,
                                 () => liveState(page)).catch((e) => e);
        await page.evaluate(() => clearInterval(window.mxLostWatch));
        if (lost instanceof Error)
            return fail(lost.message);
        ok(`the link lost with Live open for ${name}: ${before.tiles} tiles, ` +
           `${before.coloured} of them coloured, none once the link was lost (${lost.wall})`);
    } finally {
        await context.setOffline(false);
    }
    await connected(page);
    const back = await until(`${name}'s live view again`, async () => {
        const s = await liveState(page);
        return s && s.connected && !s.reading && !s.wall &&
               (before.coloured === 0 || s.coloured > 0) && s;
    }, UNIT_MS, () => liveState(page)).catch((e) => e);
    if (back instanceof Error)
        return fail("not live again: " + back.message);
    ok(`${name}'s live view is live again on the new link (${back.coloured} tiles coloured)`);
    return [];
}

// Log out, Back, Reload: the login page, and the web session ended stays ended.
async function logoutBackReload(page, name) {
    const session = await page.evaluate(() => ctrl.session);
    await page.click("#menu-logout");
    await page.waitForSelector("input[name=au]");
    await page.goBack();
    await page.reload();
    await page.waitForSelector("input[name=au]");
    const main = await page.evaluate(() => typeof ctrl !== "undefined");
    const reopened = await page.evaluate(([u, s]) => new Promise((resolve) => {
        const w = new WebSocket("ws://127.0.0.1:3000/", ["qr.zeb." + u + "." + s]);
        w.onopen = () => { w.close(); resolve(true); };
        w.onclose = () => resolve(false);
    }), [name, session]);
    if (main || reopened) {
        console.log(`FAIL Back and Reload after ${name}'s logout: ` +
                    (main ? "the console's page again" : "the ended session opens its link"));
        return [`Back and Reload for ${name}`];
    }
    ok(`Back and Reload after ${name}'s logout give the login page`);
    return [];
}

// The Admin's page sends the roles' own records and waits for each echo.
async function sendFixtures(page) {
    await keepAnswers(page);
    const codes = ["DR", "RI", "RO", "SD", "SC", "DS", "OC", "VS", "DG", "DT", "GN", "TA"];
    for (const code of codes)
        for (let i = 0; i < TAGS.length; i++) {
            const type = TYPES[code];
            if (type.shared && i > 0)
                continue;
            const texts = [type.fixture(TAGS[i], i)];
            if (code === "RO")
                texts.push(`RORX${TAGS[i]}${NUL}OUT9${NUL}009[0]${NUL}10`);
            for (const text of texts) {
                const v = await probe(page, "Admin", "CM", text, recordAnswer("Admin", text));
                assert.ok(v.taken, `the record ${JSON.stringify(text)} was refused: ${v.why}`);
            }
        }
    // Without its take prefix, an expression for an output of a local router that controls
    // nothing yet is refused with the unit's reason, never echoed as taken.
    const bare = `OCRXa${NUL}OUT5${NUL}XPT(DEMO::MON2)${NUL}`;
    const v = await probe(page, "Admin", "CM", bare, recordAnswer("Admin", bare));
    assert.ok(!v.taken && /take disallowed/.test(v.why),
              `an output control record without its take prefix: ${JSON.stringify(v)}`);
    ok(`an output control record without its take prefix is refused: ${v.why}`);
}

async function makeUser(page, name, password, privilege) {
    await page.evaluate(() => zebShowView("users"));
    await page.click("#qrnewrecord");
    await road.fillDialog(page, {name, password, privilege});
    if (privilege === "Admin")
        await page.click("#dlg-footer button:first-child"); // its warning taken
    await until("the user " + name, async () =>
        (await messages(page)).includes(`user ${name} defined by the unit`));
}

async function permit(page, user, tables) {
    // The administrator's page holds the tables' records first (the roles' own among them),
    // asking for a table's series until it does (the page asks for a table's records only
    // once it shows the table).
    for (const t of tables) {
        const code = await page.evaluate((id) => zebTablePermission(zebTable(id)), t);
        const known = KNOWN.some((x) => x.stored === code);
        let asked = 0;
        await until(`the ${t} records on the administrator's page`, () => page.evaluate(
            ([c, n, again]) => {
                if (zebRows(c).length >= n)
                    return true;
                if (again && !zeb.incoming[c])
                    zebAsk([c]);
                return false;
            }, [code, known ? 0 : TYPES[code].shared ? 1 : TAGS.length,
                Date.now() - asked > 2000 && (asked = Date.now())]),
                    UNIT_MS, () => page.evaluate((c) => zebRows(c).length, code));
    }
    await page.evaluate(() => zebShowView("users"));
    await until(user + "'s row", () => page.evaluate((u) =>
        !!document.querySelector(`#qrrows tr[data-key="${u}"] .qrpermissions`), user));
    await page.click(`#qrrows tr[data-key="${user}"] .qrpermissions`);
    await until("the permissions read", () => page.evaluate(() =>
        document.getElementById("dlg-body").textContent.indexOf("Reading") < 0));
    const titles = [], codes = {};
    for (const t of tables) {
        const box = await page.$(`#dlg-body input[data-table="${t}"]`);
        assert.ok(box, "no permission offered for " + t);
        await box.check();
        const title = await page.evaluate((id) => zebTable(id).title, t);
        titles.push(title);
        codes[title] = await page.evaluate((id) => zebTablePermission(zebTable(id)), t);
    }
    await page.click("#dlg-footer button:first-child");
    // The page's own read-back says what it read; the unit also writes in its own time, so its
    // permissions are read again here too, until they hold the roles' records.
    const heldByUnit = (code) => page.evaluate(([u, c]) => {
        const slot = zeb.adminPermissions[u + ":" + c];
        if (slot && slot.done && Array.from(slot.names.values()).some((a) => a === 1))
            return true;
        if (!slot || slot.done)
            zebAskUserPermission(u, c);
        return false;
    }, [user, code]);
    // A table that cannot be permitted fails its rows for this user by name.
    const failed = [];
    for (const title of titles)
        if (!await until(`${title} permitted to ${user}`, async () => {
            const said = await messages(page);
            if (said.includes(`no records of ${title} to permit yet`))
                throw new Error(`the page has no records of ${title} to permit`);
            return new RegExp(`permitted ${title} for ${user}: (all \\d+|\\d+ of \\d+) ` +
                              "read back").test(said) || await heldByUnit(codes[title]);
        }, UNIT_MS, () => messages(page)).catch((e) => {
            const k = KNOWN.findIndex((x) => x.permit === title && x.roles.includes(user));
            if (k >= 0) {
                knownSeen.add(`${k} ${user}`);
                console.log(`known ${title} cannot be permitted to ${user}: ${KNOWN[k].why}`);
                return true;
            }
            console.log(`FAIL ${title} cannot be permitted to ${user}: ${e.message}`);

            return false;
        }))
            failed.push(`${title} permitted to ${user}`);
    return failed;
}

// Which part runs on this start: the rows of the Users and the NP account ("rows-users"), the
// built-in Admin's rows of the displays', routers', inputs' and outputs' tables with the menu's
// pages ("rows-admin-tables") or of the other records ("rows-admin-records"), boss's rows
// ("rows-boss"), every role's rows ("rows"), each name's four pages ("pages"), or all. Each part
// is a test of its own, so that none outgrows its time on a machine of two cores.
const PART = process.env.ZEB_MATRIX_PART || "all";
const RUN_ROWS = PART !== "pages", RUN_PAGES = !PART.startsWith("rows");
const ROW_NAMES = {"rows-admin-tables": ["Admin"], "rows-admin-records": ["Admin"],
                   "rows-boss": ["boss"],
                   "rows-users": ["opA", "opB", process.env.ZEB_NP_USER]}[PART];
const runsRows = (name) => RUN_ROWS && (!ROW_NAMES || ROW_NAMES.includes(name));
// The rows of this part: an Admin's half of its records, and the pages' rows with its tables.
const partRows = (rows) => {
    if (PART !== "rows-admin-tables" && PART !== "rows-admin-records")
        return rows;
    const tables = PART === "rows-admin-tables";
    return {records: rows.records.filter((c) => FAMILY.includes(TYPES[c].table) === tables),
            pages: tables ? rows.pages : []};
};

async function main() {
    const browser = await chromium.launch({executablePath: road.chromiumPath(),
                                           args: ["--no-sandbox", "--disable-gpu"]});
    const failed = [];
    const begun = Date.now();
    try {
        Object.values(ROLES).forEach((r) => { r.i = TAGS.indexOf(r.tag); });
        let context = await browser.newContext({viewport: {width: 1280, height: 800}});
        let page = await context.newPage();
        await login(page, "Admin", ADMIN_PASSWORD);
        await connected(page);
        // The rows: the unit's own table of rights, as it serves it to the administrator.
        await until("the administrator's rights", () => page.evaluate(() => !!zeb.rights));
        const served = await page.evaluate(() => zeb.rights);
        const rows = {records: [], pages: []};
        for (const code of Object.keys(served.records)) {
            if (code === "*")
                continue;
            if (TYPES[code])
                rows.records.push(code);
            else if (NOT_CONSOLE[code])
                console.log(`left out ${code}: ${NOT_CONSOLE[code]}`);
            else
                throw new Error(`the unit's rights name ${code}, which the matrix has no row ` +
                                "for: give it one or say why it is left out");
        }
        for (const code of Object.keys(TYPES))
            if (!served.records[code])
                throw new Error(`${code}: a console table reads or writes it, the unit's ` +
                                "rights have no row of it");
        const menu = await page.$$eval("#menubar a[data-view]",
                                       (as) => as.map((a) => a.getAttribute("data-view")));
        rows.pages = Array.from(new Set(Object.keys(served.pages).concat(
            menu.filter((v) => !TYPES[v] && !Object.values(TYPES).some((t) => t.table === v)))));
        for (const p of rows.pages)
            assert.ok(PAGES[p], "a page the matrix has no row for: " + p);
        ok(`rows: ${rows.records.join(" ")}; pages: ${rows.pages.join(" ")}`);

        await sendFixtures(page);
        // A series holds what the store has written: the permissions name the records in it.
        // A type the unit is known not to store is looked at once the others are written.
        const unstored = (code) => KNOWN.findIndex((k) => k.stored === code);
        for (const [code, type] of Object.entries(TYPES))
            if (type.fixture && type.file && unstored(code) < 0)
                await until(`the roles' ${code} records in ${type.file}`, () => {
                    const held = stored(type.file, code);
                    return TAGS.every((t, i) => type.shared && i > 0 ||
                                                held.includes(type.mark(t, i)));
                }, UNIT_MS, () => stored(type.file, code)).catch((e) => {
                    console.log(`FAIL ${e.message}`);
                    failed.push(code + " stored");
                });
        for (const [code, type] of Object.entries(TYPES)) {
            const k = unstored(code);
            if (k < 0)
                continue;
            if (!TAGS.some((t, i) => stored(type.file, code).includes(type.mark(t, i))))
                knownSeen.add(`${k} Admin`);
            console.log(`known ${code} records not in ${type.file}: ${KNOWN[k].why}`);
        }
        // The users are made and permitted from a page opened once the records are stored.
        await context.close();
        context = await browser.newContext({viewport: {width: 1280, height: 800}});
        page = await context.newPage();
        await login(page, "Admin", ADMIN_PASSWORD);
        await connected(page);
        for (const name of ["opA", "opB"])
            await makeUser(page, name, ROLES[name].password, "User");
        failed.push(...await permit(page, "opA", ROLES.opA.permitted));
        failed.push(...await permit(page, "opB", ROLES.opB.permitted));
        ok("the roles' records are stored and the Users are permitted their tables, in " +
           `${((Date.now() - begun) / 1000).toFixed(1)} s`);

        // The unit takes eight pages, four of one name half of them: each name's four run once
        // its rows are done, and the built-in Admin's own four hold no other page of it.
        await context.close();
        const first = ["Admin", "opA", "opB", process.env.ZEB_NP_USER];
        const readsTogether = together(first.filter(runsRows).length);
        const firstRows = first.map((n) => runsRows(n) ? roleRows(browser, n, partRows(rows),
                                                                  readsTogether)
                                                       : []);
        (await Promise.all(firstRows)).forEach((f) => failed.push(...f));
        // The first web administrator ends the built-in one: it is made on the built-in
        // Admin's fifth page, and its rows run last, beside the other names' four pages one
        // name at a time.
        let made = false;
        const makeBoss = async (p) => {
            await p.evaluate(() => zebShowView("users"));
            await until("the users' rows", () => p.evaluate(() =>
                !!document.querySelector('#qrrows tr[data-key="opA"]')));
            await makeUser(p, "boss", ROLES.boss.password, "Admin");
            made = true;
        };
        if (RUN_PAGES)
            failed.push(...await fourPages(browser, "Admin", makeBoss));
        if (!made) {
            // The four pages failed before the fifth: boss is made on a page of its own.
            context = await browser.newContext({viewport: {width: 1280, height: 800}});
            page = await context.newPage();
            await login(page, "Admin", ADMIN_PASSWORD);
            await connected(page);
            await makeBoss(page);
            await context.close();
        }
        const after = async (names, rowsOf) => {
            const f = rowsOf && runsRows(rowsOf) ? await roleRows(browser, rowsOf, partRows(rows))
                                                 : [];
            for (const n of names)
                if (RUN_PAGES)
                    f.push(...await fourPages(browser, n));
            return f;
        };
        (await Promise.all([after(["boss"], "boss"), after(first.slice(1))])).forEach((f) =>
            failed.push(...f));
    } finally {
        await browser.close();
    }
    KNOWN.forEach((known, k) => known.roles.forEach((name) => {
        if (runsRows(name) && !knownSeen.has(`${k} ${name}`))
            failed.push(`${known.code || known.permit} for ${name}: the known difference ` +
                        `"${known.diff || known.why}" is gone`);
    }));
    if (failed.length)
        throw new Error(failed.length + " rows differ: " + failed.join(", "));
    console.log(`matrix done in ${((Date.now() - begun) / 1000).toFixed(1)} s; the slowest ` +
                `answer ${(slowest.ms / 1000).toFixed(1)} s (${slowest.what}), ` +
                `${(slowest.busy / 1000).toFixed(1)} s of it while records came`);
}

main().catch((e) => {
    console.log("FAIL " + (e && e.stack || e));
    process.exit(1);
});
