// The web console's road of an operator's trust, in the system Chromium against the real unit the
// end-to-end test started (as console_road.js runs, with the same demo): a router made in the
// console gets its inputs and outputs there and a display shows one of them; on a phone's
// screen every dialog fits with its buttons in reach; outputs and inputs permitted to an
// operator are read back whole and renamed by it; a wall logs in from its link with the
// password typed once; markup in the unit's log and on its debug pages shows as text in the
// debug log and the terminal; and with the unit stopped no tile or "Now" cell keeps a tally
// colour, on a full-screen wall too, until the new link's reports come.
//
//   node console_checks.js
//
// Environment as console_road.js's. The test plays its own steps when asked (a file
// NAME.ready in the root, answered by NAME.done): "stop" (the unit stopped as a Ctrl-C does
// and started again). Each step prints "ok <what>"; a failure "FAIL <what>"; the last line is
// "checks done".
"use strict";

const assert = require("node:assert");
const path = require("node:path");
const {chromium} = require("playwright-core");
const road = require("./console_road.js");

const {BASE, SHOTS, ADMIN_PASSWORD, UNIT_MS, ok, login, mainPage, connected, menu, stored, until,
       messages, fillDialog, listen, tiles, signal, answered} = road;
const NUL = "\x00";
const OP_PASSWORD = "Op-wall-1";
const TALLY = ["red", "green", "amber"];
const START = Date.now();

// A step done, with the seconds since the road began.
function done(what) {
    ok(what + ` (at ${((Date.now() - START) / 1000).toFixed(1)} s)`);
}

// Whether every display's tile is live: six of them (the program display is off until the
// switcher it reads reports, which it does not here, and live all the same).
async function allLive(page) {
    const all = Object.values(await tiles(page));
    return all.length === 6 && all.every((t) => t.colour !== "stale") &&
           all.filter((t) => TALLY.includes(t.colour)).length === 5;
}

// Sends records as the page's user and waits until each is said stored.
async function storeRecords(page, records) {
    for (const [text, what] of records) {
        await page.evaluate(([t, w]) => zebSendRecord(t, w), [text, what]);
        await until(what + " stored", async () =>
            (await messages(page)).includes(what + ": stored by the unit"), UNIT_MS,
                    () => messages(page));
    }
}

// ---- A router made in the console, its inputs and outputs, and a display reading one ----

async function newRouter(page, udp) {
    await menu(page, "menu-routers");
    await until("the routers", () => page.evaluate(() =>
        !!document.querySelector('#qrrows tr[data-key="DEMO"]')));
    await page.click("#qrnewrecord");
    // The test's second router listens at 14844, its output 1 on its input 2.
    await fillDialog(page, {name: "RTEST", model: "81", address: "127.0.0.1", format: ":14844",
                            inputs: "4", outputs: "4"});
    await until("the router said stored", async () =>
        (await messages(page)).includes("router RTEST: stored by the unit"), UNIT_MS,
                () => messages(page));
    await until("the router in DR.CFG", () => stored("DR.CFG", "DR").includes("RTEST"));
    // One of each, then a numbered run of the other three.
    for (const [table, file, code, name] of [["inputs", "RI.CFG", "RI", "IN"],
                                             ["outputs", "RO.CFG", "RO", "OUT"]]) {
        await menu(page, "menu-" + table);
        for (const form of [{router: "RTEST", name: name + "1", secondary: "001[0]"},
                            {router: "RTEST", name, secondary: "002[0]", count: "3",
                             first: "2"}]) {
            await page.click("#qrnewrecord");
            await fillDialog(page, form);
        }
        const names = [1, 2, 3, 4].map((n) => name + n);
        await until(`the router's ${table} said stored`, async () => {
            const said = await messages(page);
            return names.every((n) => said.includes(`RTEST::${n}: stored by the unit`));
        }, UNIT_MS, () => messages(page));
        await until(`the router's ${table} in ${file}`, () => {
            const kept = stored(file, code);
            return names.every((n) => kept.includes(n));
        }, UNIT_MS, () => stored(file, code));
        assert.ok(stored(file, code).includes("004[0]"), stored(file, code));
        await until(`the router's ${table} in their table`, () => page.evaluate((ns) =>
            ns.every((n) => !!document.querySelector(`#qrrows tr[data-key="RTEST::${n}"]`)),
                                                                                 names),
                    UNIT_MS, () => page.evaluate(() => Array.from(
                        document.querySelectorAll("#qrrows tr")).map((r) => r.dataset.key)));
    }
    done("a 4 x 4 router made in Routers > New gets its inputs and outputs, one and a run, " +
       "through Inputs and Outputs > New");

    await menu(page, "menu-displays");
    await until("the displays' table", () => page.evaluate(() =>
        document.querySelectorAll("#qrrows tr").length === 5));
    await page.click("#qrnewrecord");
    await fillDialog(page, {name: "STUDIO::RTEST", address: "127.0.0.1:18900,71", type: "/33",
                            size: "16", expression: "AC(1)XPT(RTEST::OUT1)"});
    await until("the display reading the new router's output", () =>
        udp.heard.some((p) => p.index === 7 && p.text === "RTEST::IN2" && p.colour === "red"),
                UNIT_MS, () => udp.heard.filter((p) => p.index === 7).slice(-5));
    done("a display reading the new router's output shows the input on it");
}

// ---- Every dialog on a phone's screen ----

// The dialog open now lies within the viewport, and each of its buttons, brought into view
// within it, is where a tap reaches it.
async function dialogFits(page, what) {
    const seen = await page.evaluate(() => {
        const box = document.getElementById("dlgbox");
        const rect = (e) => {
            const r = e.getBoundingClientRect();
            return {left: r.left, right: r.right, top: r.top, bottom: r.bottom};
        };
        const buttons = Array.from(document.querySelectorAll("#dlg-footer button")).map((b) => {
            b.scrollIntoView({block: "nearest", inline: "nearest"});
            const r = rect(b);
            const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            return Object.assign({text: b.textContent, hit: b === hit || b.contains(hit)}, r);
        });
        return {shown: box.style.display, header: document.getElementById("dlg-header")
            .textContent, width: innerWidth, height: innerHeight, box: rect(box), buttons};
    });
    const inside = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= seen.width + 0.5 &&
                          r.bottom <= seen.height + 0.5;
    assert.ok(seen.shown === "block" && inside(seen.box) && seen.buttons.length >= 1 &&
              seen.buttons.every((b) => b.hit && inside(b)), what + ": " + JSON.stringify(seen));
    return seen;
}

// Opens a dialog by a click, checks that it fits and closes it by its last button (Cancel),
// which sends nothing.
async function openFits(page, selector, what) {
    await page.click(selector);
    const seen = await dialogFits(page, what);
    const pending = await page.evaluate(() => zeb.pending.length);
    await page.click("#dlg-footer button:last-child");
    assert.strictEqual(await page.evaluate(() => zeb.pending.length), pending, what);
    return seen;
}

async function narrowDialogs(browser, page) {
    // A record in every table, so that each has an Edit (and the router and display tables a
    // Delete) to open.
    await storeRecords(page, [
        [`DSSIGW${NUL}1001DEMO${NUL}MON1${NUL}RTEST${NUL}IN1${NUL}`, "signal SIGW"],
        [`OCRTEST${NUL}OUT4${NUL}sv(*RE,ROC_TAKE)XPT(DEMO::MON2)${NUL}`, "control RTEST OUT4"],
        [`VS_w${NUL}v1${NUL}1SSTUDIO::MON1${NUL}10127.0.0.1:18900,11${NUL}`, "variable _w"],
        [`DG10000810010${NUL}`, "GPI ports"], [`DT10000210003${NUL}`, "GPI port types"],
        [`GN10inw${NUL}Door w${NUL}`, "GPI input inw"], [`TA1300101DEMO::MON1${NUL}`, "area 30"]]);
    await page.setViewportSize({width: 320, height: 640});
    const tables = await page.evaluate(() => ZEB_TABLES.map((t) => ({id: t.id, codes: t.codes})));
    let count = 0;
    for (const table of tables) {
        await page.evaluate((id) => zebShowView(id), table.id);
        await page.click("#qrreload");
        await until(table.id + "' rows", () => page.evaluate((codes) =>
            codes.every((c) => zeb.loaded[c] && !zeb.incoming[c]) &&
            !!document.querySelector("#qrrows tr .qredit"), table.codes), UNIT_MS);
        const seen = await openFits(page, "#qrnewrecord", table.id + "' New");
        count++;
        // A table of several record types asks which first; its Next opens the record's form.
        if (/^New .* record$/.test(seen.header)) {
            await page.click("#qrnewrecord");
            await page.click("#dlg-footer button:first-child");
            await dialogFits(page, table.id + "' New form");
            await page.click("#dlg-footer button:last-child");
            count++;
        }
        await openFits(page, "#qrrows tr .qredit", table.id + "' Edit");
        count++;
        if (await page.$("#qrrows tr .qrdelete")) {
            await openFits(page, "#qrrows tr .qrdelete", table.id + "' Delete");
            count++;
        }
    }
    // The users' dialogs: New, the first web administrator's warning, the permissions and
    // the removal's confirmation.
    await menu(page, "menu-users");
    await until("the users", () => page.evaluate(() =>
        !!document.querySelector('#qrrows tr[data-key="op1"]')));
    await openFits(page, "#qrnewrecord", "New user");
    await page.click("#qrnewrecord");
    await fillDialog(page, {name: "boss", password: "Boss-pass-1", privilege: "Admin"});
    assert.strictEqual(await page.textContent("#dlg-header"),
                       "Make boss the first web administrator?");
    await dialogFits(page, "the first web administrator's warning");
    await page.click("#dlg-footer button:last-child");
    await openFits(page, '#qrrows tr[data-key="op1"] .qrpermissions', "op1's permissions");
    await openFits(page, '#qrrows tr[data-key="op1"] .qrdelete', "op1's removal");
    count += 4;
    await page.setViewportSize({width: 1280, height: 800});
    // The warning's Cancel made no one.
    assert.ok(!(await page.$('#qrrows tr[data-key="boss"]')) &&
              !(await messages(page)).includes("user boss"), await messages(page));

    // The login page: its fields and its button.
    const context = await browser.newContext({viewport: {width: 320, height: 640}});
    const login = await context.newPage();
    await login.goto(BASE + "/wlogin.html");
    const fields = await login.evaluate(() => Array.from(
        document.querySelectorAll("input[name=au], input[name=ap], input[type=submit]"))
        .map((e) => {
            e.scrollIntoView({block: "nearest", inline: "nearest"});
            const r = e.getBoundingClientRect();
            return {name: e.name || e.type, left: r.left, right: r.right, top: r.top,
                    bottom: r.bottom, hit: e === document.elementFromPoint(
                        (r.left + r.right) / 2, (r.top + r.bottom) / 2)};
        }));
    assert.ok(fields.length === 3 && fields.every((f) => f.hit && f.left >= 0 && f.right <= 320 &&
                                                         f.top >= 0 && f.bottom <= 640),
              JSON.stringify(fields));
    await context.close();
    done(`at 320 x 640 every dialog (${count}, each table's New and Edit forms, the ` +
       "confirmations) and the login lie within the screen, Save and Cancel in reach");
}

// ---- Outputs and inputs permitted to an operator ----

async function permit(page, table, title, count) {
    await page.click('#qrrows tr[data-key="op1"] .qrpermissions');
    await until("the permissions read", () => page.evaluate(() =>
        document.getElementById("dlg-body").textContent.indexOf("Reading") < 0));
    await page.check(`#dlg-body input[data-table="${table}"]`);
    await page.click("#dlg-footer button:first-child");
    const said = `permitted ${title} for op1: `;
    await until(title + " permitted", async () => (await messages(page)).includes(said),
                UNIT_MS, () => messages(page));
    // The message ends where a time of day begins: "1:10:09 AM" as well as "11:10:09 AM".
    const line = (await messages(page)).split(said)[1].split(/\d{1,2}:\d\d:\d\d/)[0];
    assert.strictEqual(line, `all ${count} read back from the unit`, said + line);
}

async function permitted(page) {
    await menu(page, "menu-users");
    await page.click("#qrnewrecord");
    await fillDialog(page, {name: "op1", password: OP_PASSWORD, privilege: "User"});
    await until("the operator's row", () => page.evaluate(() =>
        !!document.querySelector('#qrrows tr[data-key="op1"]')));
    const rows = (code) => page.evaluate((c) => zebRows(c).length, code);
    await until("the inputs and outputs read", () => page.evaluate(() =>
        zeb.loaded.SN && zeb.loaded.DN), UNIT_MS);
    // DEMO's four, VISION's program output and RTEST's four outputs; DEMO's and RTEST's inputs.
    assert.deepStrictEqual([await rows("DN"), await rows("SN")], [9, 8]);
    await permit(page, "outputs", "Outputs", 9);
    await permit(page, "inputs", "Inputs", 8);
    await permit(page, "displays", "Displays", 6);
    done("outputs, then inputs, permitted to op1 read back whole");
}

// Renames every row of a table as op1; each is stored under its new names.
async function renameAll(op, table, code, file, count) {
    await menu(op, "menu-" + table);
    await until("op1's " + table, () => op.evaluate(() =>
        document.querySelectorAll("#qrrows tr .qredit").length > 0));
    const keys = await op.evaluate(() => Array.from(document.querySelectorAll("#qrrows tr"))
        .filter((r) => r.querySelector(".qredit")).map((r) => r.dataset.key));
    // Every one permitted to op1: its whole table as the administrator saw it.
    assert.strictEqual(keys.length, count, "op1 may edit " + keys.join(" ") + " of " +
                       JSON.stringify(await op.evaluate((c) => zebRows(c).map((r) => r.key),
                                                        code)));
    // The first input's names are markup, which the unit's debug page of inputs shows.
    const marked = table === "inputs";
    const long = (i) => marked && i === 0 ? MARKUPS[0] : `op1 ${table} ${i + 1}`;
    const short = (i) => marked && i === 0 ? MARKUPS[1] : `R${i + 1}`;
    for (let i = 0; i < keys.length; i++) {
        await op.click(`#qrrows tr[data-key="${keys[i]}"] .qredit`);
        await fillDialog(op, {shortName: short(i), longName: long(i)});
        await until(keys[i] + " renamed", async () =>
            (await messages(op)).includes(keys[i] + ": stored by the unit"), UNIT_MS,
                    () => messages(op));
    }
    // The record file read once the unit has said all stored (each read starts a reader).
    await until("the renames in " + file, () => {
        const kept = stored(file, code);
        return keys.every((k, i) => kept.includes(long(i)));
    }, UNIT_MS, () => stored(file, code));
    return keys.length;
}

// ---- The wall's login ----

async function wallLogin(browser) {
    const context = await browser.newContext({viewport: {width: 1280, height: 800}});
    const op = await context.newPage();
    const urls = [];
    op.on("request", (r) => urls.push(r.url()));
    op.on("websocket", (ws) => urls.push(ws.url()));
    await op.goto(BASE + "/wlogin.html?pg=live");
    await op.fill("input[name=au]", "op1");
    await op.fill("input[name=ap]", OP_PASSWORD);
    await Promise.all([op.waitForURL(mainPage), op.click("input[type=submit]")]);
    await connected(op);
    await until("op1's live view", async () => await op.evaluate(() => zeb.view) === "live" &&
        await allLive(op), UNIT_MS, () => tiles(op));
    const secret = [OP_PASSWORD, encodeURIComponent(OP_PASSWORD)];
    assert.ok(urls.length > 3 && !urls.some((u) => secret.some((s) => u.includes(s))),
              JSON.stringify(urls));
    done(`wlogin.html?pg=live, op1's password typed once, gives the live view; none of its ` +
       `${urls.length} requests carries the password`);
    return {context, op};
}

// ---- Markup in the unit's log ----

const MARKUPS = ["<svg/onload=alert(1)>", "a\"'&<b>"];

async function logMarkup(page) {
    const alerts = [];
    page.on("dialog", (d) => {
        alerts.push(d.message());
        d.dismiss().catch(() => {});
    });
    // Routers the unit refuses, named by the markup: the refusal line names them.
    await menu(page, "menu-debug");
    for (const m of MARKUPS)
        await page.evaluate((t) => zebSend("CM", t),
                            `DR107f0000010000000051000000${m}${NUL}:14999${NUL}`);
    for (const [view, box] of [["debug", "qrdbgh"]]) {
        await page.evaluate((v) => zebShowView(v), view);
        await until("the markup as text in the " + view, () => page.evaluate(([b, ms]) => {
            const text = document.getElementById(b).textContent;
            return ms.every((m) => text.includes(m));
        }, [box, MARKUPS]), UNIT_MS, () => page.evaluate((b) =>
            document.getElementById(b).textContent.slice(-1500), box));
        assert.deepStrictEqual(await page.evaluate((b) => Array.from(
            document.getElementById(b).querySelectorAll("*")).map((e) => e.tagName), box), []);
    }
    // The terminal: the unit's debug pages, from its home page to the one of the status devices
    // ("t13" and Enter), drawn with the displays, then three pages on (Ctrl-J) to the router
    // inputs, whose first holds the markup as its names.
    await page.evaluate(() => zebShowView("terminal"));
    const term = () => page.evaluate(() => document.getElementById("qrterm").textContent);
    const shows = async () => (await term()).includes(`LON:<${MARKUPS[0]}> SHO:<${MARKUPS[1]}>`);
    await page.evaluate(() => zebTerminalKeys("t13\r"));
    await until("the debug page of status devices", async () => {
        const t = await term();
        return t.includes("Status devices") && t.includes("STUDIO::MON1");
    }, UNIT_MS, async () => (await term()).slice(-1500));
    await page.evaluate(() => zebTerminalKeys("\n\n\n"));
    await until("the markup as text in the terminal", shows, UNIT_MS,
                async () => (await term()).slice(-1500));
    assert.deepStrictEqual(await page.evaluate(() => Array.from(
        document.getElementById("qrterm").querySelectorAll("*")).map((e) => e.tagName)), []);
    assert.deepStrictEqual([alerts, await page.evaluate(() =>
        document.querySelectorAll("svg, b").length)], [[], 0]);
    done("log lines and names with markup show as typed in the debug log and the terminal, " +
         "no element made");
}

// ---- The unit stopped under the live views ----

// Watches a page from now on: each moment the status bar says anything but "Connected" while
// a tile or a "Now" cell holds a tally colour is noted.
function watchTruth(page) {
    return page.evaluate((tally) => {
        window.zebUntrue = [];
        const look = () => {
            if (document.getElementById("qrprogress1").textContent.startsWith("Connected"))
                return;
            for (const t of document.querySelectorAll(".qrtile"))
                if (tally.includes(t.getAttribute("data-colour")))
                    window.zebUntrue.push("tile " + t.dataset.key + " " +
                                          t.getAttribute("data-colour"));
            for (const c of document.querySelectorAll("#qrrows .qrnow"))
                if (tally.some((k) => c.textContent.includes("(" + k + ")")))
                    window.zebUntrue.push("now " + c.textContent);
        };
        window.zebTruthObserver = new MutationObserver(look);
        window.zebTruthObserver.observe(document.body, {subtree: true, childList: true,
                                                        characterData: true, attributes: true});
        window.zebTruthTimer = setInterval(look, 50);
    }, TALLY);
}

// Before the page's scripts: every websocket message and every tile's colour, in their order,
// so that a colour can be matched with the report it came from.
function noteReports(context) {
    return context.addInitScript(() => {
        window.zebHeard = [];
        const Socket = window.WebSocket;
        window.WebSocket = function (url, protocols) {
            const ws = new Socket(url, protocols);
            ws.addEventListener("message", (e) => window.zebHeard.push({t: performance.now(),
                                                                        data: String(e.data)}));
            return ws;
        };
        Object.assign(window.WebSocket, Socket);
        window.WebSocket.prototype = Socket.prototype;
        window.zebColours = [];
        new MutationObserver((changes) => {
            for (const c of changes)
                if (c.attributeName === "data-colour" || c.type === "childList")
                    for (const t of document.querySelectorAll(".qrtile"))
                        window.zebColours.push({t: performance.now(), key: t.dataset.key,
                                                colour: t.getAttribute("data-colour")});
        }).observe(document, {subtree: true, childList: true, attributes: true,
                              attributeFilter: ["data-colour"]});
    });
}

async function lostUnit(browser, page, op) {
    // The administrator's page on the displays' table ("Now"), a wall of its own in full
    // screen, and op1's live view as it is.
    await menu(page, "menu-displays");
    const wallContext = await browser.newContext({viewport: {width: 1280, height: 800}});
    await noteReports(wallContext);
    const wall = await wallContext.newPage();
    await login(wall, "Admin", ADMIN_PASSWORD);
    await connected(wall);
    await until("the wall's tiles", () => allLive(wall), UNIT_MS, () => tiles(wall));
    await wall.click("#qrfullscreen");
    await until("the wall in full screen", () => wall.evaluate(() =>
        !!document.fullscreenElement && document.fullscreenElement.contains(
            document.getElementById("qrwall"))), 10000);
    await until("the displays' Now", () => page.evaluate((tally) => {
        const now = Array.from(document.querySelectorAll("#qrrows .qrnow"));
        return now.length === 6 && now.every((c) => !/not live/.test(c.textContent)) &&
               now.filter((c) => tally.some((k) => c.textContent.includes("(" + k + ")")))
                   .length === 5;
    }, TALLY), UNIT_MS);
    // The administrator's keyboard rests on a row, which holds the table from being redrawn.
    await page.focus('#qrrows tr[data-key="10127.0.0.1:18900,11"] .qredit');
    const pages = {admin: page, wall, op};
    for (const p of Object.values(pages))
        await watchTruth(p);

    signal("stop"); // the test stops the unit as a Ctrl-C does, and starts it again
    for (const [name, p] of Object.entries(pages))
        await until(name + "'s loss", () => p.evaluate(() =>
            !document.getElementById("qrprogress1").textContent.startsWith("Connected")),
                    UNIT_MS);
    // The wall says it is not live, inside what full screen shows.
    for (const [name, p] of [["wall", wall], ["op1", op]])
        await until(name + " saying not live", () => p.evaluate(() => {
            const s = document.getElementById("qrwallstate");
            const shown = document.fullscreenElement || document.body;
            return !!s && /^Not live/.test(s.textContent) && shown.contains(s) &&
                   s.getBoundingClientRect().height > 0;
        }), 10000);
    assert.ok(await wall.evaluate(() => !!document.fullscreenElement));
    await until("the displays' Now not live", () => page.evaluate(() =>
        Array.from(document.querySelectorAll("#qrrows .qrnow")).every((c) =>
            /not live/.test(c.textContent))), 10000, () => page.evaluate(() => Array.from(
        document.querySelectorAll("#qrrows .qrnow")).map((c) => c.textContent)));
    await answered("stop", 2 * UNIT_MS);
    for (const [name, p] of Object.entries(pages))
        await until(name + "'s session ended", () => p.evaluate(() =>
            document.getElementById("dlgbox").style.display === "block" &&
            document.getElementById("dlg-header").textContent === "Session ended"), UNIT_MS);
    // The session's end on a phone's screen: its one button in reach.
    await op.setViewportSize({width: 320, height: 640});
    await dialogFits(op, "the session's end");
    for (const [name, p] of Object.entries(pages))
        assert.deepStrictEqual([name, await p.evaluate(() => window.zebUntrue.slice(0, 5))],
                               [name, []]);
    done("with the unit stopped no tile or Now cell keeps a tally colour, and the walls, one in " +
       "full screen, say not live");

    // A new login on the wall: a tile is coloured only once a report of its display came on
    // the new link.
    await wall.evaluate(() => document.exitFullscreen());
    await Promise.all([wall.waitForURL("**/wlogin.html"),
                       wall.click("#dlg-footer button:first-child")]);
    await wall.fill("input[name=au]", "Admin");
    await wall.fill("input[name=ap]", ADMIN_PASSWORD);
    await Promise.all([wall.waitForURL(mainPage), wall.click("input[type=submit]")]);
    await connected(wall);
    await until("the wall live again", () => allLive(wall), UNIT_MS, () => tiles(wall));
    const early = await wall.evaluate((tally) => window.zebColours.filter((c) =>
        tally.includes(c.colour) && !window.zebHeard.some((h) =>
            h.t <= c.t && h.data.includes("SR" + c.key + "\x00"))).slice(0, 5), TALLY);
    assert.deepStrictEqual(early, []);
    done("after the restart and a new login a tile is coloured only by a report of the new link");
    await wallContext.close();
}

// The checks run as two parts, each on a start of its own so that neither outgrows its time
// on a machine of two cores: "records" (the router's inputs and outputs permitted and renamed,
// and the markup of their names and the log) and "screens" (the narrow dialogs and the lost
// unit); both make the router, the operator and the wall first. "all" runs every check.
const PART = process.argv[2] || "all";

async function main() {
    const browser = await chromium.launch({executablePath: road.chromiumPath(),
                                           args: ["--no-sandbox", "--disable-gpu"]});
    const udp = await listen(18900);
    const context = await browser.newContext({viewport: {width: 1280, height: 800}});
    const page = await context.newPage();
    try {
        await login(page, "Admin", ADMIN_PASSWORD);
        await connected(page);
        await newRouter(page, udp);
        await permitted(page);
        const {context: opContext, op} = await wallLogin(browser);
        if (PART !== "screens") {
            const renamed = await renameAll(op, "outputs", "DN", "DN.CFG", 9) +
                            await renameAll(op, "inputs", "SN", "SN.CFG", 8);
            done(`op1 renames each of the ${renamed} outputs and inputs`);
            await logMarkup(page);
        }
        if (PART !== "records") {
            await op.evaluate(() => zebShowView("live"));
            await narrowDialogs(browser, page);
            await lostUnit(browser, page, op);
        }
        await opContext.close();
        console.log("checks done");
    } catch (e) {
        await page.screenshot({path: path.join(SHOTS, "checks-failed.png")}).catch(() => {});
        throw e;
    } finally {
        udp.socket.close();
        await browser.close();
    }
}

main().catch((e) => {
    console.log("FAIL " + (e && e.stack || e));
    process.exit(1);
});
