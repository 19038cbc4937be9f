// The web console's roads in the system Chromium (driven by playwright-core, no browser of its
// own), against the real unit that the end-to-end test started in its network namespace with
// the demo's router and routers' records. The test's side of the switcher is played here, and
// the displays' TSL 5.0 packets are heard here on UDP 127.0.0.1:18900, so a packet's time and
// the page's time of the same change are read on one clock.
//
//   node console_road.js operator|resilience|lag
//
// Environment: ZEB_ROOT (the unit's root), ZEB_SHOTS (folder of the screenshots),
// ZEB_ADMIN_PASSWORD, ZEB_FAKE_TSL_SWITCHER (the fake switcher's binary), ZEB_CFGTOOL and
// ZEB_PYTHON (the record-file reader), ZEB_CHROMIUM (the browser; chromium on PATH otherwise).
// Each step prints "ok <what>"; a failed step prints "FAIL <what>" with what it saw, and the
// script ends with status 1. The last line of a whole road is "road done".
"use strict";

const assert = require("node:assert");
const child = require("node:child_process");
const dgram = require("node:dgram");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {chromium} = require("playwright-core");

const BASE = "http://127.0.0.1";
const ROOT = process.env.ZEB_ROOT;
const SHOTS = process.env.ZEB_SHOTS || ROOT;
const ADMIN_PASSWORD = process.env.ZEB_ADMIN_PASSWORD;
const UNIT_MS = 60000; // a state the unit reaches by itself, on a loaded machine
// A display change later than this on the page is a stale page: tens of ms on a quiet machine,
// well within it on two loaded cores.
const LATE_MS = 5000;

function ok(what) {
    console.log("ok " + what);
}

function chromiumPath() {
    if (process.env.ZEB_CHROMIUM)
        return process.env.ZEB_CHROMIUM;
    for (const dir of (process.env.PATH || "").split(":")) {
        const p = path.join(dir, "chromium");
        if (fs.existsSync(p))
            return p;
    }
    return "/usr/bin/chromium";
}

// The display packets heard: {t, index, text, colour} with colour the text tally's name.
const COLOURS = ["off", "red", "green", "amber"];
function listen(port) {
    const heard = [];
    const socket = dgram.createSocket("udp4");
    socket.on("message", (b) => {
        const t = Date.now();
        if (b.length < 6)
            return;
        const flags = b[3];
        for (let at = 6; at + 6 <= b.length;) {
            const index = b.readUInt16LE(at), control = b.readUInt16LE(at + 2);
            const length = b.readUInt16LE(at + 4);
            const raw = b.subarray(at + 6, at + 6 + length);
            const text = (flags & 1) ? raw.toString("utf16le") : raw.toString("latin1");
            heard.push({t, index, text: text.trim(), colour: COLOURS[(control >> 2) & 3]});
            at += 6 + length;
        }
    });
    return new Promise((resolve, reject) => {
        socket.once("error", reject);
        socket.bind(port, "127.0.0.1", () => resolve({heard, socket}));
    });
}

// The switcher: cuts to the next of its four cameras at every call of cut().
function switcher() {
    const fake = child.spawn(process.env.ZEB_FAKE_TSL_SWITCHER, ["udp", "127.0.0.1:18931"],
                             {stdio: ["pipe", "ignore", "inherit"]});
    let on = 0;
    return {
        cut() {
            on = on % 4 + 1;
            for (let n = 1; n <= 4; n++)
                fake.stdin.write(`tsl5 ${n} ${n === on ? "0001" : "0000"} CAM ${n}\n`);
        },
        stop() { fake.stdin.end(); }
    };
}

async function login(page, user, password) {
    await page.goto(BASE + "/");
    await page.fill("input[name=au]", user);
    await page.fill("input[name=ap]", password);
    await Promise.all([page.waitForURL(mainPage), page.click("input[type=submit]")]);
    await page.waitForFunction(() => typeof ctrl !== "undefined" && typeof zeb !== "undefined");
}

// The main page's address, whatever web session it names.
function mainPage(url) {
    return url.pathname === "/windex.html";
}

async function connected(page) {
    await page.waitForFunction(() => document.getElementById("qrprogress1").textContent
        .startsWith("Connected") &&
        getComputedStyle(document.getElementById("qrconnected")).visibility === "visible",
                               null, {timeout: UNIT_MS});
}

// Opens a view through the console's menu (a drop-down entry through its menu).
async function menu(page, id) {
    const inRecords = await page.$(`#menubar div #${id}`);
    if (inRecords) {
        const top = await page.evaluateHandle((i) =>
            document.getElementById(i).closest("li").querySelector("a"), id);
        await top.hover();
    }
    await page.click("#" + id);
}

// The tiles of the live view: name -> {text, colour}.
function tiles(page) {
    return page.evaluate(() => {
        const all = {};
        for (const t of document.querySelectorAll(".qrtile"))
            all[t.querySelector(".qrtilename").textContent] = {
                text: t.querySelector(".qrtiletext").textContent.trim(),
                colour: t.getAttribute("data-colour")};
        return all;
    });
}

// Records every change of a tile from now on, with the page's time of it.
function watchTiles(page) {
    return page.evaluate(() => {
        window.zebTileLog = [];
        const note = (tile) => window.zebTileLog.push({
            // The wall clock, as the packets' times here: the page's high-resolution clock
            // drifts from it when the machine's clock is set while the road runs.
            t: Date.now(),
            name: tile.querySelector(".qrtilename").textContent,
            text: tile.querySelector(".qrtiletext").textContent.trim(),
            colour: tile.getAttribute("data-colour")});
        for (const tile of document.querySelectorAll(".qrtile"))
            note(tile);
        // Held by the window: an observer nothing refers to may be collected, and stops.
        window.zebTileObserver = new MutationObserver((changes) => {
            const seen = new Set();
            for (const c of changes) {
                const at = c.target.nodeType === 1 ? c.target : c.target.parentNode;
                const changed = [at && at.closest(".qrtile")];
                // A drawing of the whole view brings new tiles, with the states of now.
                for (const n of c.addedNodes)
                    if (n.nodeType === 1)
                        changed.push(...(n.matches(".qrtile") ? [n]
                                                              : n.querySelectorAll(".qrtile")));
                for (const tile of changed)
                    if (tile && !seen.has(tile)) {
                        seen.add(tile);
                        note(tile);
                    }
            }
        });
        window.zebTileObserver.observe(document.getElementById("qrview"),
                   {subtree: true, childList: true, characterData: true, attributes: true});
    });
}

// The stored records of a record file, as the record-file reader shows its used slots.
function stored(file, code) {
    const out = child.execFileSync(process.env.ZEB_PYTHON || "python3",
                                   [process.env.ZEB_CFGTOOL, "dump",
                                    path.join(ROOT, "home/ZEBROOT", file), code],
                                   {encoding: "latin1"});
    return out.split("\n").filter((l) => / used /.test(l)).join("\n");
}

// Waits for test() to hold; the failure names what it waited for and, with seen(), what
// there was instead.
async function until(what, test, ms, seen) {
    const end = Date.now() + (ms || UNIT_MS);
    for (;;) {
        const v = await test();
        if (v)
            return v;
        if (Date.now() > end)
            throw new Error("no " + what + " in " + (ms || UNIT_MS) + " ms" +
                            (seen ? ": " + JSON.stringify(await seen()) : ""));
        await new Promise((r) => setTimeout(r, 100));
    }
}

async function messages(page) {
    return page.evaluate(() => document.getElementById("qrmessages").textContent);
}

// Saves the dialog's form with the values given by field name.
async function fillDialog(page, values) {
    for (const [name, value] of Object.entries(values)) {
        const field = `#dlg-body [name="${name}"]`;
        const tag = await page.$eval(field, (e) => e.tagName);
        if (tag === "SELECT")
            await page.selectOption(field, value);
        else
            await page.fill(field, value);
    }
    await page.click("#dlg-footer button:first-child");
}

// ---- The operator's road ----

async function operator(browser) {
    const udp = await listen(18900);
    const vision = switcher();
    const context = await browser.newContext({viewport: {width: 1280, height: 800}});
    const page = await context.newPage();
    // The frames the page's websocket got and sent, with the times they were seen here.
    const frames = [];
    page.on("websocket", (ws) => {
        frames.push({t: Date.now(), open: ws.url()});
        ws.on("framereceived", (f) => frames.push({t: Date.now(), in: String(f.payload)}));
        ws.on("framesent", (f) => frames.push({t: Date.now(), out: String(f.payload)}));
        ws.on("close", () => frames.push({t: Date.now(), close: true}));
    });
    try {
        await login(page, "Admin", ADMIN_PASSWORD);
        await connected(page);
        ok("the administrator is logged in and the status bar shows the unit connected");

        await until("five displays in the live view",
                    async () => Object.keys(await tiles(page)).length === 5);
        // Every display shows a text and a tally colour once its first report came (the
        // program display once the switcher has cut to a camera).
        vision.cut();
        await until("every display's text", async () =>
            Object.values(await tiles(page)).every((t) => t.text !== "" && t.colour !== "off"));
        // The unit sends the live reports between the replies of the record series the page
        // asked for at its start: the changes are timed once those are all in.
        await until("the page's first record series", () => page.evaluate(() =>
            ["SD", "SC", "DR", "SN", "DN", "PI"].every((c) => zeb.loaded[c]) &&
            Object.keys(zeb.incoming).length === 0));
        await watchTiles(page);
        // What the page drew and received meanwhile, for a failure to show.
        await page.evaluate(() => {
            window.zebDrawn = [];
            const draw = zebRender;
            zebRender = function () {
                window.zebDrawn.push(Date.now());
                return draw.apply(this, arguments);
            };
        });
        const from = Date.now();
        const cuts = setInterval(() => vision.cut(), 1500);
        await new Promise((r) => setTimeout(r, 9000));
        clearInterval(cuts);
        await new Promise((r) => setTimeout(r, 1200));
        // Each change a display packet carried reaches the page, in the order of the packets,
        // within LATE_MS of its packet. A page held up past a display's next change draws only
        // that newer state, which is what an operator must see: so a state may be passed over
        // when a later one of the same display, heard within LATE_MS of it, is on the page in
        // its own time, and the last state of each display must show.
        // The packets checked are the ones heard by now: the router goes on moving its
        // monitors, and a packet heard later may not have reached the page yet when its log
        // is read. The page may be behind these too, so its log is read again until it holds
        // all of them.
        const names = {1: "STUDIO::MON1", 2: "STUDIO::MON2", 3: "STUDIO::MON3",
                       4: "STUDIO::MON4", 5: "STUDIO::PROGRAM"};
        const heard = udp.heard.filter((q) => q.t >= from && names[q.index]);
        const shows = (e, p) => e.colour === p.colour && e.text.startsWith(p.text);
        // The heard changes matched in order against a page log: {checked, program, passed,
        // latencies}, or {missing: the packet, mine: what its display showed since} at the
        // first change not (yet) on the page.
        const inOrder = (log) => {
            const last = {};
            const next = {}; // per display: where in its page log the next state is looked for
            // latencies: page time less packet time, ms (below 0: the page was first)
            const r = {checked: 0, program: 0, passed: 0, latencies: []};
            for (let i = 0; i < heard.length; i++) {
                const p = heard[i];
                const before = last[p.index];
                last[p.index] = p;
                if (!before || (before.text === p.text && before.colour === p.colour))
                    continue;
                // The display's text is cut to its 16 characters on the page.
                // Looked for from where the display's previous state was found, and not
                // before the display's previous change.
                const mine = log.filter((e) => e.name === names[p.index]);
                const at = next[p.index] || 0;
                const after = (e, k) => k >= at && e.t >= before.t - 200;
                const inTime = (e, q) => shows(e, q) && e.t <= q.t + LATE_MS;
                const found = mine.findIndex((e, k) => after(e, k) && inTime(e, p));
                const later = heard.slice(i + 1).filter((q) => q.index === p.index &&
                                                        q.t <= p.t + LATE_MS);
                if (found < 0 &&
                    later.some((q) => mine.some((e, k) => after(e, k) && inTime(e, q)))) {
                    r.passed++; // drawn over by a newer state of the display
                    continue;
                }
                if (found < 0)
                    return {missing: p, mine: mine.filter(after)};
                next[p.index] = found + 1;
                r.latencies.push(Math.round(mine[found].t - p.t));
                r.checked++;
                if (p.index === 5)
                    r.program++;
            }
            return r;
        };
        // Read again while a missing change may still come in its time.
        const settled = Math.min(Date.now() + UNIT_MS,
                                 Math.max(...heard.map((q) => q.t)) + LATE_MS + 1000);
        let result;
        for (;;) {
            result = inOrder(await page.evaluate(() => window.zebTileLog));
            if (!result.missing || Date.now() > settled)
                break;
            await new Promise((r) => setTimeout(r, 200));
        }
        if (result.missing) {
            const p = result.missing;
            const drawn = await page.evaluate(() => window.zebDrawn);
            const skew = await page.evaluate(() =>
                Math.round(Date.now() - performance.timeOrigin - performance.now()));
            const reports = await page.evaluate((k) => {
                const d = zeb.displays.get(k);
                return d && d.live;
            }, "10127.0.0.1:18900," + p.index + "1");
            assert.fail(`${names[p.index]} did not show ${JSON.stringify(p)} within ` +
                        `${LATE_MS} ms: ` +
                        JSON.stringify(result.mine) + "; drawn at " + JSON.stringify(drawn) +
                        "; wall less page clock " + skew + " ms" +
                        "; its report now " + JSON.stringify(reports) + "; packets " +
                        JSON.stringify(udp.heard.filter((q) => q.index === p.index &&
                                                        q.t >= from - 3000)) +
                        "; frames since " + JSON.stringify(frames.filter((f) =>
                            f.t >= p.t - 3000).map((f) => [f.t, JSON.stringify(f)
                                .slice(0, 120)])));
        }
        const {checked, program, passed, latencies} = result;
        assert.ok(checked >= 8 && program >= 3, `only ${checked} changes seen (${program} on ` +
                  "the switcher's program)");
        latencies.sort((a, b) => a - b);
        ok(`${checked} display changes in the live view in their order, each within ` +
           `${LATE_MS} ms` + (passed ? ` (${passed} drawn over by a newer one)` : "") +
           ` (page after packet: median ${latencies[latencies.length >> 1]} ms, p99 ` +
           `${latencies[Math.min(latencies.length - 1, Math.floor(latencies.length * 0.99))]} ` +
           `ms, most ${latencies[latencies.length - 1]} ms; load ` +
           `${os.loadavg()[0].toFixed(1)})`);
        await page.screenshot({path: path.join(SHOTS, "live-view.png")});
        // A tile opens its display's record; Escape closes it.
        await page.click('.qrtile[data-key="10127.0.0.1:18900,11"]');
        assert.strictEqual(await page.textContent("#dlg-header"), "Display STUDIO::MON1");
        await page.keyboard.press("Escape");
        assert.strictEqual(await page.evaluate(() =>
            document.getElementById("dlgbox").style.display), "none");

        await menu(page, "menu-displays");
        await until("the displays' table", () => page.evaluate(() =>
            document.querySelectorAll("#qrrows tr").length === 5));
        // What each display reads, as the unit's tally engine found it.
        await page.click("#qrsources");
        await until("the displays' sources", () => page.evaluate(() => {
            const cell = (k) => document.querySelector(`#qrrows tr[data-key="${k}"] .qrsources`)
                .textContent;
            return cell("10127.0.0.1:18900,11") === "ROP DEMO 001[0]" &&
                   cell("10127.0.0.1:18900,51") === "ROP VISION PGM01";
        }));
        await page.mouse.move(700, 600);
        await page.screenshot({path: path.join(SHOTS, "displays-table.png")});
        ok("the displays' table shows the five displays and what each reads");

        // A new TSL 5.0 display, index 6 of the viewer, amber with the camera on monitor 1.
        await page.click("#qrnewrecord");
        await fillDialog(page, {name: "STUDIO::TEST6", address: "127.0.0.1:18900,61",
                                type: "/33", size: "16",
                                expression: "AC(3)XPT(DEMO::MON1)"});
        await until("the display stored", async () =>
            (await messages(page)).includes("display STUDIO::TEST6: stored by the unit") &&
            stored("SD.CFG", "SD").includes("STUDIO::TEST6"));
        await until("the new display's packet", () =>
            udp.heard.some((p) => p.index === 6 && /^DEMO::CAM\d$/.test(p.text) &&
                                  p.colour === "amber"));
        await until("the new display's row", () => page.evaluate(() =>
            document.querySelectorAll("#qrrows tr").length === 6));
        ok("a TSL 5.0 display made through the table is stored and its packets are heard");

        // Its expression edited: red, a fixed text.
        await page.click('#qrrows tr[data-key="10127.0.0.1:18900,61"] .qredit');
        await fillDialog(page, {expression: "AC(1)STUDIO TEST"});
        await until("the edited expression's packet", () =>
            udp.heard.some((p) => p.index === 6 && p.text === "STUDIO TEST" &&
                                  p.colour === "red"));
        await until("the edited expression stored", () =>
            stored("SC.CFG", "SC").includes("STUDIO TEST"));
        ok("the display's edited expression is stored and shown by the display");

        // A unit slower to answer than the page waits (held stopped until the page has said it
        // has no answer yet): the edit is said stored once its echo comes, and never refused.
        // The page's messages so far are cleared, so that only this edit's are read.
        await page.evaluate(() => { document.getElementById("qrmessages").textContent = ""; });
        const unitPid = Number(fs.readFileSync(path.join(ROOT, "unit.pid"), "utf8"));
        process.kill(unitPid, "SIGSTOP");
        try {
            await page.click('#qrrows tr[data-key="10127.0.0.1:18900,61"] .qredit');
            await fillDialog(page, {expression: "AC(1)SLOW ANSWER"});
            await until("the page saying it has no answer yet", async () =>
                (await messages(page)).includes(
                    "expression of STUDIO::TEST6: no answer from the unit yet"),
                        20000, () => messages(page));
        } finally {
            process.kill(unitPid, "SIGCONT");
        }
        await until("the slow edit said stored", async () =>
            (await messages(page)).includes("expression of STUDIO::TEST6: stored by the unit"),
                    UNIT_MS, () => messages(page));
        assert.ok(!/refused/.test(await messages(page)), await messages(page));
        await until("the slow edit stored", () => stored("SC.CFG", "SC").includes("SLOW ANSWER"));
        ok("an edit the unit answers late is said stored when its echo comes, never refused");

        // A display at an address another display holds is refused: said on the page, and
        // neither display changes.
        await page.click("#qrnewrecord");
        await fillDialog(page, {name: "STUDIO::CLASH", address: "127.0.0.1:18900,11",
                                type: "/33", size: "16", expression: "AC(1)CLASH"});
        // The unit answers its refusal to this page with the reason its log gives, at once.
        await until("the refusal on the page", async () =>
            /display STUDIO::CLASH: refused: \S/.test(await messages(page)), 5000,
                    () => messages(page));
        assert.match(await messages(page),
                     /display STUDIO::CLASH: refused: address 10127.0.0.1:18900,11 in use/);
        assert.ok(!stored("SD.CFG", "SD").includes("STUDIO::CLASH"));
        // The refused display's expression was never sent: the display at that address keeps
        // its own. The page sends it only on the display's echo, so once the refusal has left
        // nothing waiting, nothing more goes.
        await until("nothing left waiting for the unit", () => page.evaluate(() =>
            zeb.pending.length === 0), 5000, () => page.evaluate(() => zeb.pending.length));
        assert.ok(!frames.some((f) => f.out && f.out.includes("AC(1)CLASH")),
                  JSON.stringify(frames.filter((f) => f.out && f.out.includes("CLASH"))));
        assert.ok(!stored("SC.CFG", "SC").includes("CLASH"));
        assert.ok(!(await messages(page)).includes("expression of STUDIO::CLASH"));
        assert.strictEqual(await page.evaluate(() =>
            document.querySelectorAll("#qrrows tr").length), 6);
        ok("a record the unit refuses is said so on the page and changes nothing");

        // A form the console cannot make a record of stays open with what is wrong, and
        // nothing goes to the unit.
        await page.click("#qrnewrecord");
        await fillDialog(page, {name: "STUDIO::BAD", address: "127.0.0.1:18900,71",
                                type: "/33", size: "300", expression: ""});
        assert.strictEqual(await page.textContent(".qrformerror"), "the size is 1 to 255");
        assert.strictEqual(await page.evaluate(() => zeb.pending.length), 0);
        await page.click("#dlg-footer button:last-child");
        assert.strictEqual(await page.evaluate(() =>
            document.getElementById("dlgbox").style.display), "none");
        // A cleared size on an edit is a form error, never the display's deletion.
        await page.click('#qrrows tr[data-key="10127.0.0.1:18900,61"] .qredit');
        await fillDialog(page, {size: ""});
        assert.strictEqual(await page.textContent(".qrformerror"), "the size is 1 to 255");
        assert.strictEqual(await page.evaluate(() => zeb.pending.length), 0);
        await page.click("#dlg-footer button:last-child");
        assert.ok(stored("SD.CFG", "SD").includes("STUDIO::TEST6"));
        // A record longer than one message to the unit: said in the form, nothing sent (the
        // unit would close the link on it).
        await menu(page, "menu-signals");
        await page.click("#qrnewrecord");
        const many = Array.from({length: 100}, (_, i) => "DEMO::INPUT" + (1000 + i)).join("\n");
        await fillDialog(page, {name: "SIG", sourceRouter: "DEMO", sourceOutput: "MON1",
                                destinations: many});
        assert.match(await page.textContent(".qrformerror"),
                     /^the record is too long for one message to the unit \(\d+ bytes, at most 1023\)$/);
        assert.strictEqual(await page.evaluate(() => zeb.pending.length), 0);
        await page.click("#dlg-footer button:last-child");
        await menu(page, "menu-displays");
        await until("the displays' rows", () => page.evaluate(() =>
            !!document.querySelector('#qrrows tr[data-key="10127.0.0.1:18900,61"]')));
        ok("a form the console cannot make a record of says why and sends nothing");

        // On a phone's width the record dialog stays on the screen, its buttons within reach.
        await page.setViewportSize({width: 320, height: 640});
        await page.click('#qrrows tr[data-key="10127.0.0.1:18900,61"] .qredit');
        const boxes = await page.evaluate(() => ["#dlgbox", "#dlg-footer button:first-child",
                                                 "#dlg-footer button:last-child"].map((q) => {
            const r = document.querySelector(q).getBoundingClientRect();
            return {q, left: r.left, right: r.right};
        }));
        for (const b of boxes)
            assert.ok(b.left >= 0 && b.right <= 320, JSON.stringify(b));
        await page.click("#dlg-footer button:last-child");
        await page.setViewportSize({width: 1280, height: 800});
        ok("the record dialog fits a 320-pixel screen");

        // The new display deleted.
        await page.click('#qrrows tr[data-key="10127.0.0.1:18900,61"] .qrdelete');
        await page.click("#dlg-footer button:first-child");
        await until("the deletion stored", async () =>
            (await messages(page)).includes("deletion of display STUDIO::TEST6: stored") &&
            !stored("SD.CFG", "SD").includes("STUDIO::TEST6"));
        await until("the row gone", () => page.evaluate(() =>
            document.querySelectorAll("#qrrows tr").length === 5));
        ok("the display deleted through the table is gone from the store and the table");

        // A router output's names edited through its table.
        await menu(page, "menu-outputs");
        await until("the outputs", () => page.evaluate(() =>
            !!document.querySelector('#qrrows tr[data-key="DEMO::MON1"]')));
        await page.click('#qrrows tr[data-key="DEMO::MON1"] .qredit');
        await fillDialog(page, {shortName: "MON 1", longName: "Studio monitor 1"});
        await until("the output's names stored", async () =>
            (await messages(page)).includes("DEMO::MON1: stored by the unit") &&
            stored("DN.CFG", "DN").includes("Studio monitor 1"));
        await until("the output's row", () => page.evaluate(() =>
            document.querySelector('#qrrows tr[data-key="DEMO::MON1"]').textContent
                .includes("Studio monitor 1")));
        ok("a router output's names edited through its table are stored");

        // An operator with the displays alone.
        await menu(page, "menu-users");
        await page.click("#qrnewrecord");
        await fillDialog(page, {name: "op1", password: "Op-pass-1", privilege: "User"});
        await until("the operator's row", () => page.evaluate(() =>
            !!document.querySelector('#qrrows tr[data-key="op1"]')));
        await page.click('#qrrows tr[data-key="op1"] .qrpermissions');
        await until("the permissions read", () => page.evaluate(() =>
            document.getElementById("dlg-body").textContent.indexOf("Reading") < 0));
        await page.check('#dlg-body input[name="SD"]');
        await page.click("#dlg-footer button:first-child");
        // The unit writes the permissions in its own time: read back until they are there.
        await until("the permission saved", async () => {
            await page.evaluate(() => zebAskUserPermission("op1", "SD"));
            await new Promise((r) => setTimeout(r, 300));
            return page.evaluate(() => {
                const s = zeb.adminPermissions["op1:SD"];
                return s && s.done && Array.from(s.names.values()).filter((a) => a === 1)
                    .length === 5;
            });
        });
        // The page says "permitted" of what it read back from the unit.
        await until("the permission read back on the page", async () =>
            (await messages(page)).includes("permitted Displays for op1: all 5 read back"),
                    UNIT_MS, () => messages(page));
        ok("an operator is made with permission for the displays alone");

        const opContext = await browser.newContext({viewport: {width: 1280, height: 800}});
        const op = await opContext.newPage();
        await login(op, "op1", "Op-pass-1");
        await connected(op);
        await until("the operator's permissions", () => op.evaluate(() =>
            Object.values(zeb.permissions).every((p) => p.done)));
        // The menu's entries the operator is offered, once the permissions are drawn.
        const offered = () => op.evaluate(() => Array.from(
            document.querySelectorAll("#menubar a[data-view]"))
            .filter((a) => getComputedStyle(a).display !== "none" &&
                           getComputedStyle(a.closest("li")).display !== "none")
            .map((a) => a.getAttribute("data-view")).join(" "));
        await until("the operator's menu", async () =>
            await offered() === "live ports displays info", 5000, offered);
        await menu(op, "menu-displays");
        await until("the operator's displays", () => op.evaluate(() =>
            document.querySelectorAll("#qrrows tr").length === 5));
        // The displays are an administrator's; their expressions are the operator's: no New,
        // no Delete, and a display's form holds its expression alone.
        assert.strictEqual(await op.evaluate(() => ({
            newShown: getComputedStyle(document.getElementById("qrnewrecord")).display !== "none",
            deletes: document.querySelectorAll("#qrrows .qrdelete").length,
            edits: document.querySelectorAll("#qrrows .qredit").length})).then(JSON.stringify),
                           JSON.stringify({newShown: false, deletes: 0, edits: 5}));
        const mon4 = '#qrrows tr[data-key="10127.0.0.1:18900,41"] .qredit';
        await op.click(mon4);
        assert.deepStrictEqual(await op.evaluate(() => Array.from(
            document.querySelectorAll("#dlg-body [name]")).map((e) => e.name)), ["expression"]);
        await fillDialog(op, {expression: "AC(2)OP1 EDIT"});
        await until("the operator's expression stored", async () =>
            (await messages(op)).includes("expression of STUDIO::MON4: stored by the unit") &&
            stored("SC.CFG", "SC").includes("OP1 EDIT"), UNIT_MS, () => messages(op));
        await until("the operator's expression on its display", () =>
            udp.heard.some((p) => p.index === 4 && p.text === "OP1 EDIT" && p.colour === "green"));
        // Its display record stays refused on its own websocket, the unit saying why.
        await op.evaluate(() => {
            window.refusedSeen = [];
            const said = zebOnRefused;
            zebOnRefused = function (body) {
                window.refusedSeen.push(body);
                return said.apply(this, arguments);
            };
            zebSend("CM", zebSdRecord({unit: "1", port: "0", address: "127.0.0.1:18900,41",
                                       type: "/33", size: 16, name: "STUDIO::MON4X"}));
        });
        await until("the display's refusal", () => op.evaluate(() => window.refusedSeen.some(
            (b) => b.startsWith("SD10127.0.0.1:18900,41") &&
                   b.includes("only an administrator may run it from a page"))), 10000,
                    () => op.evaluate(() => window.refusedSeen));
        assert.ok(!stored("SD.CFG", "SD").includes("MON4X"));
        ok("the operator changes a display's expression alone, and its display stays as it was");
        await op.evaluate(() => zebShowView("routers"));
        assert.ok(await op.evaluate(() => document.getElementById("qrview").textContent
            .includes("Not permitted")));
        // The page stops the record itself: no frame of it leaves for the unit, which so
        // cannot store it whenever it would have.
        const sneak = await op.evaluate(() => {
            const frames = [];
            zeb.link.send = function (frame) {
                frames.push(String(frame));
                return ZebLink.prototype.send.apply(this, arguments);
            };
            try {
                const sent = zebSendRecord(zebDrRecord({
                    unit: "1", port: "0", address: "127.0.0.1", backup: "", model: 81,
                    inputs: 4, outputs: 4, name: "SNEAK", format: ":1"}), "router SNEAK");
                return {sent, frames: frames.filter((f) => f.includes("SNEAK"))};
            } finally {
                delete zeb.link.send;
            }
        });
        assert.strictEqual(sneak.sent, false);
        assert.deepStrictEqual(sneak.frames, []);
        assert.ok((await messages(op)).includes("router SNEAK: not permitted for op1"));
        assert.ok(!stored("DR.CFG", "DR").includes("SNEAK"));
        await op.evaluate(() => zebShowView("live"));
        await until("the operator's live view", async () =>
            Object.keys(await tiles(op)).length === 5);
        ok("the operator sees and may send the displays alone");

        // Routers permitted to the operator are offered as what they grant, to see: its
        // reloaded page shows them with nothing to change.
        await page.click('#qrrows tr[data-key="op1"] .qrpermissions');
        await until("the permissions read again", () => page.evaluate(() =>
            document.getElementById("dlg-body").textContent.indexOf("Reading") < 0));
        assert.match(await page.textContent("#dlg-body"), /Routers: see(?!,| and)/);
        await page.check('#dlg-body input[name="DR"]');
        await page.click("#dlg-footer button:first-child");
        // The model's default router is the unit's own, never stored: the page says that the
        // unit kept no permission for it.
        await until("the routers' permission read back", async () =>
            (await messages(page)).includes("permitted Routers for op1: 2 of 3 read back; " +
                                            "the unit kept none for _PREDEF"),
                    UNIT_MS, () => messages(page));
        await op.reload();
        await connected(op);
        await until("the operator's routers", async () => {
            await op.evaluate(() => zebShowView("routers"));
            return op.evaluate(() => document.querySelectorAll("#qrrows tr").length === 2);
        });
        assert.strictEqual(await op.evaluate(() => JSON.stringify({
            newShown: getComputedStyle(document.getElementById("qrnewrecord")).display !== "none",
            buttons: document.querySelectorAll("#qrrows button").length})),
                           JSON.stringify({newShown: false, buttons: 0}));
        ok("routers permitted to the operator are shown to see, with nothing to change");
        await opContext.close();

        // The unit's debug log: its history holds the refusal of the clashing display, and a
        // second refusal arrives as a new line while the page shows it.
        await menu(page, "menu-debug");
        const refusal = "address 10127.0.0.1:18900,11 in use by another device";
        await until("the debug log's history", () => page.evaluate((r) =>
            document.getElementById("qrdbgh").textContent.includes(r), refusal));
        const before = await page.evaluate((r) =>
            document.getElementById("qrdbgh").textContent.split(r).length - 1, refusal);
        await page.evaluate(() => zebSendRecord(zebSdRecord({
            unit: "1", port: "0", address: "127.0.0.1:18900,11", type: "/33", size: 16,
            name: "STUDIO::CLASH2"}), "display STUDIO::CLASH2"));
        await until("the new line of the debug log", () => page.evaluate(([r, n]) =>
            document.getElementById("qrdbgh").textContent.split(r).length - 1 > n,
                                                                         [refusal, before]));
        // The page's own debug section: its update button fills the displays' tables.
        await page.click(".outter:has(#t_sd) > button.updatelogbutton");
        await until("the debug section's display records", () => page.evaluate(() =>
            document.querySelectorAll("#t_sd tbody tr").length === 5 &&
            document.querySelectorAll("#t_sd_idx tbody tr").length === 5));
        ok("the debug log shows the unit's log, new lines as they come, and the records");

        // The device ports with their links: the displays' port runs.
        await menu(page, "menu-ports");
        await until("the displays' port running", () => page.evaluate(() => {
            const row = document.querySelector('#qrrows tr[data-key="STUDIO:1"]');
            return row && row.querySelector(".qrlink").textContent === "runs";
        }));
        // Each port's definition: its model and the address it talks to.
        const cells = (key) => page.evaluate((k) => {
            const row = document.querySelector('#qrrows tr[data-key="' + k + '"]');
            return row ? Array.from(row.cells).map((c) => c.textContent) : null;
        }, key);
        for (const [key, model, address] of [
                ["STUDIO:1", "TSL5U", "127.0.0.1:18900"],
                ["DEMO:1", "pro-bel swp-08 general remote router (TCP/IP Client)",
                 "127.0.0.1:14843"],
                ["VISION:1", "TSL 5.0 protocol Switcher (UDP/IP)", "127.0.0.1:18931"]]) {
            await until(key + "'s definition", async () => {
                const c = await cells(key);
                return c && c[4] === model && c[5] === address;
            }, 5000, () => cells(key));
        }
        // The router's and the switcher's links run too: each watched under a link of its own.
        for (const key of ["DEMO:1", "VISION:1"]) {
            await until(key + "'s link running", async () => {
                const c = await cells(key);
                return c && c[6] === "runs";
            }, UNIT_MS, () => cells(key));
        }
        ok("the device ports show their definitions and links");

        // A user name that is not plain is refused by the form; the operator is removed.
        await menu(page, "menu-users");
        await page.click("#qrnewrecord");
        await fillDialog(page, {name: "op.2", password: "Op-pass-2", privilege: "User"});
        assert.match(await page.textContent(".qrformerror"), /letters, digits/);
        await page.keyboard.press("Escape");
        const removal = Date.now();
        await page.click('#qrrows tr[data-key="op1"] .qrdelete');
        await page.click("#dlg-footer button:first-child");
        // A failure shows the page's state and, from 15 s before the click, the link's closes
        // and openings, its status messages and the user records it sent and got.
        await until("the operator removed", async () =>
            (await messages(page)).includes("user op1 removed by the unit") &&
            !(await page.$('#qrrows tr[data-key="op1"]')), UNIT_MS, async () => ({
                page: await page.evaluate(() => ({
                    messages: document.getElementById("qrmessages").textContent.slice(0, 300),
                    dialog: document.getElementById("dlgbox").style.display + " " +
                            document.getElementById("dlg-header").textContent,
                    link: zeb.link && zeb.link.state,
                    row: !!document.querySelector('#qrrows tr[data-key="op1"]')})),
                link: frames.filter((f) => f.t >= removal - 15000 &&
                    (f.open || f.close || /^WS\0|~UDef/.test(f.in || f.out || ""))).map((f) =>
                    [f.t - removal, f.open ? "open" : f.close ? "close" : f.out ? "sent"
                                  : /^WS\0/.test(f.in) ? "status" : "got"])}));
        ok("a user name that is not plain is refused and a user is removed");

        // A reload shows the same web session again: no page answers a login's POST.
        const session = await page.evaluate(() => ctrl.session);
        assert.ok(page.url().includes("_se=" + session), page.url());
        await page.reload();
        await page.waitForFunction(() => typeof ctrl !== "undefined");
        assert.strictEqual(await page.evaluate(() => ctrl.session), session);
        await connected(page);
        ok("a reload of the console keeps its web session");

        // Logging out ends the session: its websocket no longer opens.
        await page.click("#menu-logout");
        await page.waitForSelector("input[name=au]");
        const reopened = await page.evaluate((s) => new Promise((resolve) => {
            const w = new WebSocket("ws://127.0.0.1:3000/", ["qr.zeb.Admin." + s]);
            w.onopen = () => resolve("open");
            w.onclose = () => resolve("closed");
        }), session);
        assert.strictEqual(reopened, "closed");
        ok("after the logout the session no longer opens the websocket");

        // Back, then Reload, after the logout: the login page, and no one logged in again.
        await page.goBack();
        await page.reload();
        await page.waitForSelector("input[name=au]");
        assert.strictEqual(await page.evaluate(() => typeof ctrl), "undefined");
        ok("Back and Reload after the logout give the login page");

        // The removed operator logs in no more.
        await page.fill("input[name=au]", "op1");
        await page.fill("input[name=ap]", "Op-pass-1");
        await Promise.all([page.waitForURL(mainPage), page.click("input[type=submit]")]);
        assert.ok((await page.textContent("body")).includes("Please input correct name"));
        assert.strictEqual(await page.evaluate(() => typeof ctrl), "undefined");
        ok("the removed operator's login is refused");

        // While no web administrator exists the built-in Admin is listed; making the first one
        // warns, before anything is sent, that it ends the built-in Admin; the new
        // administrator sees every user.
        await login(page, "Admin", ADMIN_PASSWORD);
        await connected(page);
        await menu(page, "menu-users");
        await until("the built-in Admin's row", () => page.evaluate(() =>
            !!document.querySelector('#qrrows tr[data-key="~builtin"]')));
        await page.click("#qrnewrecord");
        await fillDialog(page, {name: "op3", password: "Op-pass-3", privilege: "User"});
        await until("the user op3", () => page.evaluate(() =>
            !!document.querySelector('#qrrows tr[data-key="op3"]')));
        await page.click("#qrnewrecord");
        await fillDialog(page, {name: "boss", password: "Boss-pass-1", privilege: "Admin"});
        assert.strictEqual(await page.textContent("#dlg-header"),
                           "Make boss the first web administrator?");
        assert.match(await page.textContent("#dlg-body"), /built-in Admin and its ZEBARG\.TXT/);
        assert.ok(!(await page.$('#qrrows tr[data-key="boss"]')));
        await page.click("#dlg-footer button:first-child");
        await until("the administrator boss", async () =>
            (await messages(page)).includes("user boss defined by the unit"));
        const bossContext = await browser.newContext({viewport: {width: 1280, height: 800}});
        const boss = await bossContext.newPage();
        await login(boss, "boss", "Boss-pass-1");
        await connected(boss);
        await menu(boss, "menu-users");
        const listed = () => boss.evaluate(() => Array.from(
            document.querySelectorAll("#qrrows tr")).map((r) => r.getAttribute("data-key"))
            .sort().join(" "));
        await until("every user in boss's table", async () => await listed() === "boss op3",
                    10000, listed);
        await bossContext.close();
        ok("the first web administrator is made after a warning and sees every user");
    } catch (e) {
        await page.screenshot({path: path.join(SHOTS, "operator-failed.png")}).catch(() => {});
        throw e;
    } finally {
        vision.stop();
        udp.socket.close();
        await context.close();
    }
}

// ---- The road of a lost connection, a restarted unit and a large table ----

// Tells the test that a step of its own is due (a file NAME.ready in the root); answered()
// waits for its answer (NAME.done).
function signal(name) {
    fs.writeFileSync(path.join(ROOT, name + ".ready"), "");
}

function answered(name, ms) {
    return until(name + " answered", () => fs.existsSync(path.join(ROOT, name + ".done")), ms);
}

async function resilience(browser) {
    const context = await browser.newContext({viewport: {width: 1280, height: 800}});
    const page = await context.newPage();
    try {
        await login(page, "Admin", ADMIN_PASSWORD);
        await connected(page);
        await until("the displays", async () => Object.keys(await tiles(page)).length === 5);
        ok("connected with the five displays");

        // A text file of the system folder written, listed and read back through the page; a
        // name that would climb out of the folder reads as nothing.
        await page.evaluate(() => zebShowView("files"));
        const note = "line 1 of the note\nline 2, " + "x".repeat(600) + "\n";
        await page.fill("#qrfilename", "NOTE.TXT");
        await page.fill("#qrfiletext", note);
        await page.click("#qrfilesave");
        await until("the note saved", async () =>
            (await messages(page)).includes("file NOTE.TXT saved by the unit"));
        assert.strictEqual(fs.readFileSync(path.join(ROOT, "root/ZEBSYS/NOTE.TXT"), "latin1"),
                           note);
        await page.click("#qrfilelistbutton");
        await until("the note listed", () => page.evaluate(() =>
            zeb.files.list.includes("NOTE.TXT")));
        await page.fill("#qrfiletext", "");
        await page.click("#qrfileread");
        await until("the note read back", async () =>
            await page.inputValue("#qrfiletext") === note);
        await page.fill("#qrfilename", "..\\ZEBROOT\\SD.CFG");
        await page.click("#qrfileread");
        await until("the refusal", async () =>
            await page.inputValue("#qrfiletext") === "(refused by the unit)" &&
            (await messages(page)).includes("file ..\\ZEBROOT\\SD.CFG: the unit refused it"));
        ok("a text file is written, listed and read back; a name out of the folder is refused");

        // Two saves of one file a moment apart: the second waits for the first's answer, both
        // are saved, the file holds the second whole and no upload copy stays.
        const long = ("long " + "y".repeat(94) + "\n").repeat(100);
        const short = "a short note, the second of two saves of one file\n";
        await page.fill("#qrfilename", "TWICE.TXT");
        await page.evaluate(([a, b]) => {
            const text = document.getElementById("qrfiletext");
            text.value = a;
            document.getElementById("qrfilesave").click();
            text.value = b;
            document.getElementById("qrfilesave").click();
        }, [long, short]);
        assert.match(await messages(page), /file TWICE\.TXT: waits for the save of TWICE\.TXT/);
        await until("both saves answered", async () =>
            (await messages(page)).split("file TWICE.TXT saved by the unit").length === 3,
                    UNIT_MS, () => messages(page));
        assert.strictEqual(fs.readFileSync(path.join(ROOT, "root/ZEBSYS/TWICE.TXT"), "latin1"),
                           short);
        assert.deepStrictEqual(fs.readdirSync(path.join(ROOT, "root/ZEBSYS"))
            .filter((n) => n.startsWith("TWICE.TXT.")), []);
        ok("a second save of a file waits for the first, and the file holds the last one whole");

        // A router made through its table (no one listens at its address) and deleted.
        await page.evaluate(() => zebShowView("routers"));
        await until("the routers", () => page.evaluate(() =>
            !!document.querySelector('#qrrows tr[data-key="DEMO"]')));
        await page.click("#qrnewrecord");
        await fillDialog(page, {name: "RTEST", model: "81", address: "127.0.0.1",
                                format: ":14999", inputs: "4", outputs: "4"});
        await until("the router stored", async () =>
            (await messages(page)).includes("router RTEST: stored by the unit") &&
            stored("DR.CFG", "DR").includes("RTEST"));
        await until("the router's row", () => page.evaluate(() =>
            !!document.querySelector('#qrrows tr[data-key="RTEST"]')));
        // Its inputs, a numbered run, and one output made through the inputs' and outputs'
        // tables: "RI" and "RO" records the unit stores.
        await page.evaluate(() => zebShowView("inputs"));
        await page.click("#qrnewrecord");
        await fillDialog(page, {router: "RTEST", name: "IN", secondary: "001[0]", count: "3",
                                first: "1"});
        await until("the inputs stored", async () =>
            (await messages(page)).includes("RTEST::IN3: stored by the unit") &&
            ["IN1", "IN2", "IN3"].every((n) => stored("RI.CFG", "RI").includes(n)));
        assert.ok(stored("RI.CFG", "RI").includes("003[0]"));
        await page.evaluate(() => zebShowView("outputs"));
        await page.click("#qrnewrecord");
        await fillDialog(page, {router: "RTEST", name: "OUT1", secondary: "001[0]"});
        await until("the output stored", async () =>
            (await messages(page)).includes("RTEST::OUT1: stored by the unit") &&
            stored("RO.CFG", "RO").includes("OUT1"));
        ok("a router's inputs, a numbered run, and an output are made through their tables");
        await page.evaluate(() => zebShowView("routers"));
        await until("the router's row again", () => page.evaluate(() =>
            !!document.querySelector('#qrrows tr[data-key="RTEST"]')));
        await page.click('#qrrows tr[data-key="RTEST"] .qrdelete');
        await page.click("#dlg-footer button:first-child");
        await until("the router deleted", async () =>
            (await messages(page)).includes("deletion of router RTEST: stored by the unit") &&
            !stored("DR.CFG", "DR").includes("RTEST"));
        await until("the router's row gone", () => page.evaluate(() =>
            !document.querySelector('#qrrows tr[data-key="RTEST"]')));
        ok("a router made through its table is stored, and deleted");

        // A lost websocket while the unit runs: the page says so and opens it again.
        await page.evaluate(() => zeb.link.ws.close());
        await until("the loss on the status bar", () => page.evaluate(() =>
            document.getElementById("qrprogress1").textContent.startsWith("Not connected")),
                    5000);
        await connected(page);
        ok("a lost websocket is shown and opened again with the same session");

        // The unit stops and starts again: the page shows the loss, then that the new unit no
        // longer knows the session, and a new login works. What the tiles last showed is never
        // passed off as live: grey and hatched, the wall saying so, until a report comes again.
        await page.evaluate(() => zebShowView("live"));
        const tallied = async () => Object.values(await tiles(page)).some((t) =>
            ["red", "green", "amber"].includes(t.colour));
        await until("the tiles' colours", tallied);
        signal("restart"); // the test stops the unit and starts it again
        await until("the loss", () => page.evaluate(() =>
            document.getElementById("qrprogress1").textContent.startsWith("Not connected")),
                    UNIT_MS);
        await until("the tiles not live", async () =>
            Object.values(await tiles(page)).every((t) => t.colour === "stale") &&
            await page.evaluate(() => !!document.getElementById("qrwallstate")), 10000);
        assert.match(await page.textContent("#qrwallstate"), /^Not live: no link to the unit/);
        ok("the stopped unit is shown as not connected, and no tile keeps a tally colour");
        await answered("restart", 2 * UNIT_MS);
        await until("the session's end on the page", () => page.evaluate(() =>
            document.getElementById("dlgbox").style.display === "block" &&
            document.getElementById("dlg-header").textContent === "Session ended"), UNIT_MS);
        // The dialog gives the real reason: the restarted unit never knew the session.
        await until("the session's end's reason", async () =>
            (await page.textContent("#dlg-body")).includes(
                "The unit ended this page's session: the unit does not know it: the unit " +
                "started again since"), 10000, () => page.textContent("#dlg-body"));
        ok("the restarted unit's refusal of the old session is said on the page");
        await Promise.all([page.waitForURL("**/wlogin.html"),
                           page.click("#dlg-footer button:first-child")]);
        await page.fill("input[name=au]", "Admin");
        await page.fill("input[name=ap]", ADMIN_PASSWORD);
        await Promise.all([page.waitForURL(mainPage), page.click("input[type=submit]")]);
        await connected(page);
        await until("the displays again", async () =>
            Object.keys(await tiles(page)).length === 5);
        await until("the tiles live again", async () => await tallied() &&
            await page.evaluate(() => !document.getElementById("qrwallstate")));
        ok("a new login after the restart is connected with the stored displays, live again");

        // 2,000 more displays: the table pages through them, the search finds one.
        signal("many"); // the test sends 2,000 displays through the console port
        await answered("many", 2 * UNIT_MS);
        await page.evaluate(() => zebShowView("displays"));
        await page.click("#qrreload");
        await until("2005 displays", () => page.evaluate(() =>
            zeb.loaded.SD && zeb.loaded.SC &&
            document.getElementById("qrpageno").textContent === "1 / 41  (2005)"), UNIT_MS,
                    () => page.evaluate(() => [zeb.loaded.SD, zeb.loaded.SC,
                                               document.getElementById("qrpageno").textContent,
                                               zeb.incoming.SD && zeb.incoming.SD.size,
                                               zeb.incoming.SC && zeb.incoming.SC.size]));
        assert.strictEqual(await page.evaluate(() =>
            document.querySelectorAll("#qrrows tr").length), 50);
        await page.click("#qrpageend");
        assert.strictEqual(await page.textContent("#qrpageno"), "41 / 41  (2005)");
        assert.strictEqual(await page.evaluate(() =>
            document.querySelectorAll("#qrrows tr").length), 5);
        await page.fill("#qrsearch", "WALL3::D1999");
        await until("the one found", () => page.evaluate(() =>
            document.querySelectorAll("#qrrows tr").length === 1 &&
            document.querySelector("#qrrows tr").textContent.includes("WALL3::D1999")));
        await page.fill("#qrsearch", "");
        await page.evaluate(() => zebShowView("live"));
        await until("400 tiles on the live view's first page", () => page.evaluate(() =>
            document.querySelectorAll(".qrtile").length === 400 &&
            document.getElementById("qrpageno").textContent === "1 / 6  (2005)"));
        ok("2,000 displays page through the table and the live view");
    } finally {
        await context.close();
    }
}

// ---- The live view's lag, for the benchmark ----

// The switcher cuts ZEB_LAG_CHANGES times (50 by default), each once the page showed the last:
// per cut, the time from the program display's packet to its tile drawn with that packet's
// text and colour. Prints "lag [ms, ...]" and "lost N" (cuts the page never showed in LATE_MS).
async function lag(browser) {
    const udp = await listen(18900);
    const vision = switcher();
    const context = await browser.newContext({viewport: {width: 1280, height: 800}});
    const page = await context.newPage();
    try {
        await login(page, "Admin", ADMIN_PASSWORD);
        await connected(page);
        await until("the program display's tile", async () =>
            Object.keys(await tiles(page)).includes("STUDIO::PROGRAM"));
        await watchTiles(page);
        const shows = (e, p) => e.colour === p.colour && e.text.startsWith(p.text);
        const changes = Number(process.env.ZEB_LAG_CHANGES || 50);
        const ms = [];
        let lost = 0, last = null;
        for (let n = 0; n < changes; n++) {
            const from = Date.now();
            vision.cut();
            const p = await until("the program display's packet", () =>
                udp.heard.find((q) => q.index === 5 && q.t >= from &&
                                      (!last || q.text !== last.text || q.colour !== last.colour)));
            last = p;
            const shown = await until("the program tile", async () =>
                (await page.evaluate(() => window.zebTileLog)).find((e) =>
                    e.name === "STUDIO::PROGRAM" && e.t >= p.t - 200 && shows(e, p)),
                                      LATE_MS).catch(() => null);
            if (shown)
                ms.push(shown.t - p.t);
            else
                lost++;
        }
        console.log("lag " + JSON.stringify(ms));
        console.log("lost " + lost);
    } finally {
        vision.stop();
        udp.socket.close();
        await context.close();
    }
}

async function main() {
    const road = {operator, resilience, lag}[process.argv[2]];
    if (!road) {
        console.error("usage: console_road.js operator|resilience|lag");
        process.exit(2);
    }
    const browser = await chromium.launch({executablePath: chromiumPath(),
                                           args: ["--no-sandbox", "--disable-gpu"]});
    try {
        await road(browser);
        console.log("road done");
    } finally {
        await browser.close();
    }
}

// The matrix of rights (console_matrix.js) and the checks (console_checks.js) drive the same
// console with these.
module.exports = {BASE, ROOT, SHOTS, ADMIN_PASSWORD, UNIT_MS, ok, chromiumPath, login, mainPage,
                  connected, menu, stored, until, messages, fillDialog, listen, tiles, signal,
                  answered};

if (require.main === module)
    main().catch((e) => {
        console.log("FAIL " + (e && e.stack || e));
        process.exit(1);
    });
