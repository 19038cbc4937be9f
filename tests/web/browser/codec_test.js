// The console's reading of the unit's frames and its making of records, without a browser:
// frames as the unit sends them (a series' numbered replies, a reply with its end mark doubled,
// debug lines gathered in one frame, a port status without an end mark), and the records the
// forms make, byte for byte, with the forms the unit would take for another record refused.
//
//   node --test codec_test.js
"use strict";

const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const test = require("node:test");
const vm = require("node:vm");

// The browser's scripts, as classic scripts into this context's globals.
for (const file of ["zebwapi.js", "zebrec.js"])
    vm.runInThisContext(fs.readFileSync(path.join(__dirname, "../../../www", file), "utf8"),
                        {filename: file});

test("frames of the unit read into messages", () => {
    const cases = [
        ["the status message", "WS\x0001\x03", [{status: 1}]],
        ["one reply of a series", "WE\x0004,0002,0005\x0000\x00CM\x00SD10127.0.0.1:18900,21\x00" +
         "/00407F000001STUDIO::MON2\x0033\x03",
         [{command: "CM", user: "", count: 2, total: 5,
           body: "SD10127.0.0.1:18900,21\x00/00407F000001STUDIO::MON2\x0033"}]],
        ["an empty series", "WE\x0004,0000,0000\x0000\x00CM\x00TA\x00\x03",
         [{command: "CM", user: "", count: 0, total: 0, body: "TA\x00"}]],
        ["a query's answer, its end mark doubled",
         "WE\x0000\x00CMAdmin\x00SR10127.0.0.1:18900,11\x00AC(2)DEMO::CAM2\x00\x03\x03",
         [{command: "CM", user: "Admin", count: 0, total: 0,
           body: "SR10127.0.0.1:18900,11\x00AC(2)DEMO::CAM2\x00"}]],
        ["a port status without an end mark", "WE\x0000\x00CX\x00DEMO\x000100010100ff0001\x00",
         [{command: "CX", user: "", count: 0, total: 0, body: "DEMO\x000100010100ff0001\x00"}]],
        ["debug lines gathered in one frame",
         "WE\x0000\x00HT\x00ZEBDBGH\x00Aline 1\x00\x03WE\x0000\x00HT\x00ZEBDBGH\x00Aline 2\x00" +
         "\x03\x00\x03",
         [{command: "HT", user: "", count: 0, total: 0, body: "ZEBDBGH\x00Aline 1\x00"},
          {command: "HT", user: "", count: 0, total: 0, body: "ZEBDBGH\x00Aline 2\x00\x03\x00"}]],
        ["a three-letter reply", "WE\x0000\x00DBS\x0005\x03",
         [{command: "DBS", user: "", count: 0, total: 0, body: "05"}]],
        ["text that is no message", "HTTP/1.1 400 Bad Request", []]
    ];
    for (const [what, frame, messages] of cases)
        assert.deepStrictEqual(wapiParseFrame(frame), messages, what);
});

// A dead network holds a websocket's closing handshake back: a link that went quiet is lost when
// the page gives it up, so that no tile shows its last report as live meanwhile.
test("a link gone quiet is lost at once, its close never ending", async () => {
    const made = [];
    const kept = globalThis.WebSocket;
    globalThis.WebSocket = function () { made.push(this); };
    globalThis.WebSocket.prototype.close = function () { this.closed = true; };
    const silence = ZebLink.STATUS_SILENCE_MS;
    ZebLink.STATUS_SILENCE_MS = 50;
    const states = [];
    const link = new ZebLink("ws://127.0.0.1:3000/", "qr.zeb.op.0123456789abcdef",
                             {state: (s) => states.push(s)});
    try {
        link.open();
        made[0].onopen();
        // The link looks for silence once a second.
        await new Promise((r) => setTimeout(r, 1300));
        assert.ok(made[0].closed, "the quiet websocket was not closed");
        assert.deepStrictEqual(states, ["connecting", "open", "lost"]);
        assert.strictEqual(link.ws, null);
    } finally {
        link.stopped = true;
        clearTimeout(link.timer);
        clearInterval(link.watch);
        ZebLink.STATUS_SILENCE_MS = silence;
        globalThis.WebSocket = kept;
    }
});

test("a display's live text gives its text and tally colour", () => {
    for (const [raw, text, colour] of [["AC(1)DEMO::CAM1", "DEMO::CAM1", "red"],
                                       ["AC(2)DEMO::CAM2 ", "DEMO::CAM2", "green"],
                                       ["AC(3)X", "X", "amber"], [" ", "", "off"],
                                       ["AC(0)AC(1)Y", "Y", "red"]])
        assert.deepStrictEqual(zebLiveText(raw), {text, colour}, raw);
});

test("a display's record from memory reads without its address prefix", () => {
    assert.deepStrictEqual(zebSdParse("10127.0.0.1:18900,11\x00/00407F000001STUDIO::MON1\x0033"),
                           {key: "10127.0.0.1:18900,11", unit: "1", port: "0",
                            address: "127.0.0.1:18900,11", type: "/33", size: 64,
                            name: "STUDIO::MON1"});
    assert.strictEqual(zebSdParse("110051\x00L0010CAM5\x00").name, "CAM5");
});

test("the forms make the records the unit takes, and refuse what it would not", () => {
    const display = {unit: "1", port: "0", address: "127.0.0.1:18900,61", type: "/33",
                     size: 16, name: "STUDIO::TEST6"};
    assert.strictEqual(zebSdRecord(display),
                       "SD10127.0.0.1:18900,61\x00/0010STUDIO::TEST6\x0033");
    assert.strictEqual(zebSdRecord(Object.assign({}, display, {type: "L"})),
                       "SD10127.0.0.1:18900,61\x00L0010STUDIO::TEST6\x00");
    assert.strictEqual(zebScRecord("10127.0.0.1:18900,61", "AC(1)TEST"),
                       "SC10127.0.0.1:18900,61\x00AC(1)TEST\x00FFFFFFFF");
    assert.strictEqual(zebDrRecord({unit: "1", port: "0", address: "127.0.0.1", backup: "",
                                    model: 81, inputs: 4, outputs: 4, name: "DEMO",
                                    format: ":14843"}),
                       "DR107f0000010000000051004004DEMO\x00:14843\x00");
    const refused = [
        ["a name with a NUL", () => zebSdRecord(Object.assign({}, display, {name: "A\x00B"}))],
        ["a name too long", () => zebSdRecord(Object.assign({}, display,
                                                             {name: "N".repeat(27)}))],
        ["a name not ASCII", () => zebSdRecord(Object.assign({}, display, {name: "M\u00fcller"}))],
        ["a size of 300", () => zebSdRecord(Object.assign({}, display, {size: 300}))],
        ["a port of two digits", () => zebSdRecord(Object.assign({}, display, {port: "10"}))],
        ["an expression with an end mark", () => zebScRecord("1011", "AC(1)\x03")],
        ["an address of five parts", () => zebDrRecord({unit: "1", port: "0",
                                                         address: "1.2.3.4.5", model: 81,
                                                         inputs: 4, outputs: 4, name: "R"})],
        ["4096 outputs", () => zebDrRecord({unit: "1", port: "0", address: "", model: 81,
                                             inputs: 4, outputs: 4096, name: "R"})],
        // A save never deletes: a cleared or zero number is a form error, not a deletion.
        ["a cleared size", () => zebSdRecord(Object.assign({}, display, {size: ""}))],
        ["a size of 0", () => zebSdRecord(Object.assign({}, display, {size: "0"}))],
        ["a size of spaces", () => zebSdRecord(Object.assign({}, display, {size: "  "}))],
        ["a size of 1.5", () => zebSdRecord(Object.assign({}, display, {size: "1.5"}))],
        ["cleared inputs", () => zebDrRecord({unit: "1", port: "0", address: "", model: 81,
                                               inputs: "", outputs: "4", name: "R"})],
        ["0 inputs and 0 outputs", () => zebDrRecord({unit: "1", port: "0", address: "",
                                                       model: 81, inputs: "0", outputs: "0",
                                                       name: "R"})],
        ["a cleared model", () => zebDrRecord({unit: "1", port: "0", address: "", model: "",
                                                inputs: 4, outputs: 4, name: "R"})]
    ];
    for (const [what, make] of refused)
        assert.throws(make, Error, what);
    // Only Delete makes the deletion records.
    assert.strictEqual(zebSdDeletion(display), "SD10127.0.0.1:18900,61\x00/0000STUDIO::TEST6\x0033");
    assert.strictEqual(zebDrDeletion({unit: "1", port: "0", address: "127.0.0.1", backup: "",
                                      model: 81, inputs: 4, outputs: 4, name: "DEMO",
                                      format: ":14843"}),
                       "DR107f0000010000000051000000DEMO\x00:14843\x00");
});

test("the log's and terminal's character references read as the characters they stand for, once", () => {
    const cases = [
        ["&lt;svg/onload=alert(1)&gt;", "<svg/onload=alert(1)>"],
        ["a &amp; b, &quot;c&quot; &#39;d&#39;", "a & b, \"c\" 'd'"],
        ["&amp;lt; stays one escape", "&lt; stays one escape"],
        ["&#x41;&#66;", "AB"],
        ["&bogus; &#0; &#x110000; & alone", "&bogus; &#0; &#x110000; & alone"],
        ["plain", "plain"]
    ];
    for (const [escaped, shown] of cases)
        assert.strictEqual(zebUnescape(escaped), shown, escaped);
});

test("new inputs and outputs make RI and RO records, one or a numbered run", () => {
    assert.deepStrictEqual(zebIoDefinitions("RI", {router: "DEMO", name: "CAM5", secondary: "005[0]"}),
                           ["RIDEMO\x00CAM5\x00005[0]\x00"]);
    assert.deepStrictEqual(zebIoDefinitions("RO", {router: "DEMO", name: "MON5", secondary: "",
                                                   outputType: "1", controlType: "0"}),
                           ["RODEMO\x00MON5\x00\x0010"]);
    assert.deepStrictEqual(
        zebIoDefinitions("RI", {router: "R", name: "IN", secondary: "009[1]", count: "3", first: "1"}),
        ["RIR\x00IN1\x00009[1]\x00", "RIR\x00IN2\x00010[1]\x00", "RIR\x00IN3\x00011[1]\x00"]);
    const refused = [
        ["no router", {router: "", name: "A"}],
        ["no name", {router: "R", name: " "}],
        ["a count of 0", {router: "R", name: "A", count: "0"}],
        ["a cleared count", {router: "R", name: "A", count: ""}],
        ["a run without a number to count", {router: "R", name: "A", secondary: "x", count: "2"}],
        ["a name not ASCII", {router: "R", name: "Kamera \u00fc"}]
    ];
    for (const [what, d] of refused)
        assert.throws(() => zebIoDefinitions("RI", d), Error, what);
    assert.throws(() => zebIoDefinitions("RO", {router: "R", name: "A", outputType: "7"}), Error);
});

// Each layout's records as the unit keeps them: read and written again byte for byte (hex
// digits in upper case), keyed as the unit keys them; with any one field emptied or made 10,000 characters long an edit gives a
// form error or the very record it had, never another record (a deletion of this one, or one
// of another key).
test("every layout gives its record back whole, and an emptied field never deletes", () => {
    const records = {
        DS: ["SIG1\x001002DEMO\x00MON1\x00VISION\x00IN1\x00VISION\x00IN2\x00", "SIG1"],
        OC: ["DEMO\x00MON1\x00sv(*RE,ROC_TAKE)XPT(DEMO::MON2)\x00", "DEMO\x00MON1"],
        VS: ["_x\x00value\x001SSTUDIO::MON1\x00127.0.0.1:18900,11\x00",
             "_x\x00S1STUDIO::MON1"],
        DG: ["10000810010\x00", "1"],
        DT: ["10000210003\x00", "1"],
        GN: ["10in1\x00Studio door\x00", "10in1"],
        TA: ["10A0102DEMO::MON1\x00VISION::PGM01\x00", "10A01"]
    };
    for (const [code, [body, key]] of Object.entries(records)) {
        const layout = ZEB_LAYOUTS[code];
        const parsed = zebLayoutParse(code, body);
        assert.strictEqual(parsed.key, key, code);
        assert.strictEqual(layout.record(parsed.values), code + body, code);
        for (const f of layout.fields) {
            if (f.key)
                continue; // fixed on an edit
            for (const value of ["", "x".repeat(10000)]) {
                const values = Object.assign({}, parsed.values, {[f.name]: value});
                let text = null;
                try {
                    text = layout.record(values, parsed.values); // as an edit of it
                } catch (e) {
                    continue; // a form error
                }
                const again = zebLayoutParse(code, text.substring(2));
                assert.strictEqual(again.key, key, code + " " + f.name + " " + value.length);
                // What a save of this field can never make: its type's deletion form.
                const deletes = {DS: (v) => v.sourceRouter === "" || v.sourceOutput === "",
                                 GN: (v) => v.name === "", TA: (v) => v.type === "0",
                                 OC: (v) => v.expression.indexOf("sv(*RE,ROC_TAKE)") !== 0,
                                 DG: (v) => v.list === "", DT: (v) => v.list === ""};
                assert.ok(!(deletes[code] && deletes[code](again.values)),
                          code + " " + f.name + " emptied made a deletion: " + JSON.stringify(text));
                assert.ok(value.length < 10000, code + " " + f.name + " took 10,000 characters");
            }
        }
    }
});

// The link's watch on an open websocket: the unit sends its status message only to a page that
// sent it nothing for a second, so a page asking every half second hears the unit in its replies
// alone, and must keep the link; a unit that sends nothing at all is given up.
test("an open link is kept while the unit answers, and closed once the unit is silent", (t) => {
    const sockets = [];
    class FakeSocket {
        constructor() { this.closed = false; sockets.push(this); }
        send() {}
        close() { this.closed = true; }
    }
    t.mock.timers.enable({apis: ["setInterval", "setTimeout", "Date"], now: 1000000});
    const saved = globalThis.WebSocket;
    globalThis.WebSocket = FakeSocket;
    t.after(() => { globalThis.WebSocket = saved; });
    const reply = "WE\x0004,0001,0002\x0000\x00PRAdmin\x00op1\x00DR\x00DR\x0001001DEMO\x00\x03";
    const cases = [
        ["replies every 500 ms, no status message", reply, 500, false],
        ["the status message every second", "WS\x0001\x03", 1000, false],
        ["nothing from the unit", null, 500, true]
    ];
    for (const [what, frame, every, closes] of cases) {
        const link = new ZebLink("ws://127.0.0.1:3000/", "qr.zeb.Admin.s", {});
        link.open();
        const ws = sockets[sockets.length - 1];
        ws.onopen();
        for (let ms = 0; ms < 3 * ZebLink.STATUS_SILENCE_MS; ms += every) {
            t.mock.timers.tick(every);
            if (frame)
                ws.onmessage({data: frame});
        }
        assert.strictEqual(ws.closed, closes, what);
        link.stop();
    }
});
