// The configuration records the web console shows and edits, read from the unit's "CM" replies
// and written back as "CM" requests: status devices ("SD" with their texts "SC"), routers
// ("DR"), router inputs and outputs ("SN", "DN"), and every other record type as its fields.
// Each table of the console is one entry of ZEB_TABLES.
"use strict";

// Status-device types the console offers: the record's type character, and for "/" the two
// extended-type characters after the name.
var ZEB_DISPLAY_TYPES = [
    {code: "/33", name: "TSL 5.0 display (UDP)"},
    {code: "L", name: "TSL display"},
    {code: "1", name: "KOQ8370 display unit"},
    {code: "7", name: "Kaleido multiviewer"},
    {code: "8", name: "Pro-Bel display"},
    {code: "E", name: "Kaleido-K2 (network)"},
    {code: "F", name: "Kaleido-K2 frame"},
    {code: "V", name: "ACOS names for Kayak"},
    {code: "/26", name: "TDC display"},
    {code: "/2B", name: "Thomson display"},
    {code: "A", name: "5910 GPI board"},
    {code: "R", name: "5911 GPI device"},
    {code: "S", name: "5911 GPI outputs"},
    {code: "/27", name: "Virtual GPI device"},
    {code: "/28", name: "Virtual GPI output"}
];

function zebDisplayTypeName(code) {
    for (var i = 0; i < ZEB_DISPLAY_TYPES.length; i++)
        if (ZEB_DISPLAY_TYPES[i].code.toUpperCase() === code.toUpperCase())
            return ZEB_DISPLAY_TYPES[i].name;
    return "type " + code;
}

// The tally colours of the "AC(n)" codes in a display's text.
var ZEB_TALLY_COLOURS = ["off", "red", "green", "amber"];

// A display's live text split into what it shows and its tally colour: {text, colour} with
// colour one of ZEB_TALLY_COLOURS; the last colour code in the text counts.
function zebLiveText(raw) {
    var colour = "off";
    var text = String(raw).replace(/AC\((\d)\)/g, function (all, n) {
        colour = ZEB_TALLY_COLOURS[Number(n) & 3];
        return "";
    });
    return {text: text.trim(), colour: colour};
}

// The IPv4 address of 8 hex digits, dotted; "" for none (0).
function zebHexAddress(hex) {
    if (!/^[0-9a-fA-F]{8}$/.test(hex) || /^0{8}$/.test(hex))
        return "";
    var parts = [];
    for (var i = 0; i < 8; i += 2)
        parts.push(parseInt(hex.substring(i, i + 2), 16));
    return parts.join(".");
}

// The 8 hex digits of a dotted IPv4 address; null when it is none.
function zebAddressHex(dotted) {
    if (dotted === "")
        return "00000000";
    var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(dotted);
    if (!m)
        return null;
    var hex = "";
    for (var i = 1; i <= 4; i++) {
        var n = Number(m[i]);
        if (n > 255)
            return null;
        hex += wapiHex(n, 2);
    }
    return hex;
}

function zebCheck(ok, text) {
    if (!ok)
        throw new Error(text);
}

// Whether text is what the unit's records carry: printable ASCII (the unit sends 7-bit text
// only, so any other character would come back as another record).
function zebPlain(text) {
    return /^[\x20-\x7e]*$/.test(String(text));
}

function zebCheckPlain(text, what) {
    zebCheck(zebPlain(text), what + " holds a character other than ASCII letters, digits and " +
             "signs");
}

// A name field of a record: printable ASCII, not empty, at most max characters.
function zebName(value, what, max) {
    value = String(value).trim();
    zebCheck(value.length > 0, what + " is empty");
    zebCheck(value.length <= max, what + " is longer than " + max + " characters");
    zebCheckPlain(value, what);
    return value;
}

// Text the unit escaped for a page (its log and terminal lines) as it reads: the character
// references turned back into their characters once, so that "&lt;" shows as "<" and a line
// the page sets as text is never escaped twice. Nothing else is undone.
function zebUnescape(text) {
    var named = {lt: "<", gt: ">", amp: "&", quot: "\"", apos: "'", nbsp: "\u00a0"};
    return String(text).replace(/&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-z]{2,4});/g,
                                function (all, ref) {
        if (ref.charAt(0) !== "#")
            return Object.prototype.hasOwnProperty.call(named, ref) ? named[ref] : all;
        var code = ref.charAt(1) === "x" || ref.charAt(1) === "X" ? parseInt(ref.substring(2), 16)
                                                                  : parseInt(ref.substring(1), 10);
        return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : all;
    });
}

// ---- Status devices ("SD" and "SC", one row per address) ----

// The address key of an "SD" or "SC" body: unit digit, port digit and address.
function zebSdParse(body) {
    var f = body.split(WAPI_NUL);
    if (f.length < 2 || f[0].length < 3)
        return null;
    var key = f[0];
    var rest = f[1];
    var type = rest.charAt(0);
    var size = parseInt(rest.substring(3, 5), 16);
    var name = rest.substring(5);
    if (type === "/")
        type = "/" + (f[2] || "").substring(0, 2);
    // A networked display's name comes with its address in hex in front: not part of the name.
    var hex = /^[^:]*?(\d+\.\d+\.\d+\.\d+)/.exec(key.substring(2));
    if (hex && zebAddressHex(hex[1]) &&
        name.substring(0, 8).toUpperCase() === zebAddressHex(hex[1]).toUpperCase())
        name = name.substring(8);
    return {key: key, unit: key.charAt(0), port: key.charAt(1), address: key.substring(2),
            type: type, size: isNaN(size) ? 0 : size, name: name};
}

function zebScParse(body) {
    var f = body.split(WAPI_NUL);
    if (f.length < 2 || f[0].length < 3)
        return null;
    return {key: f[0], expression: f[1]};
}

// A whole number typed in a form field, from min to max; an empty field is an error, never 0.
function zebNumber(value, min, max, text) {
    value = String(value === undefined || value === null ? "" : value).trim();
    zebCheck(/^\d+$/.test(value), text);
    var n = Number(value);
    zebCheck(n >= min && n <= max, text);
    return n;
}

// The "SD" record of a display from the form's values: {unit, port, address, type, size, name}.
// A size of 0 is the display's deletion, which only zebSdDeletion makes: a cleared field is a
// form error, so a save can never delete.
function zebSdRecord(d) {
    return zebSdText(d, zebNumber(d.size, 1, 255, "the size is 1 to 255"));
}

// The deletion record of a display (size 0).
function zebSdDeletion(d) {
    return zebSdText(d, 0);
}

function zebSdText(d, size) {
    var unit = String(d.unit), port = String(d.port);
    zebCheck(/^[0-9A-Za-z]$/.test(unit), "the unit is one character, 0-9, A-Z or a-z");
    zebCheck(/^[0-9A-Fa-f]$/.test(port), "the port is one hex digit");
    var address = zebName(d.address, "the address", 28);
    zebCheck(address.indexOf(WAPI_ETX) < 0, "the address holds a control character");
    var type = String(d.type);
    zebCheck(/^([0-9A-Za-z]|\/[0-9A-Fa-f]{2})$/.test(type),
             "the type is one character, or / and two hex digits");
    var name = size === 0 ? String(d.name || "") : zebName(d.name, "the name", 26);
    var text = "SD" + unit + port + address + WAPI_NUL + type.charAt(0) + "00" +
               wapiHex(size, 2).toUpperCase() + name + WAPI_NUL;
    if (type.charAt(0) === "/")
        text += type.substring(1, 3);
    return text;
}

// The "SC" record: the display's tally expression, with no anchor or cursor.
function zebScRecord(key, expression) {
    expression = String(expression);
    zebCheck(expression.length <= 299, "the expression is longer than 299 characters");
    zebCheckPlain(expression, "the expression");
    return "SC" + key + WAPI_NUL + expression + WAPI_NUL + "FFFFFFFF";
}

// ---- Routers ("DR") ----

function zebDrParse(body) {
    if (body.length < 27)
        return null;
    var f = body.substring(26).split(WAPI_NUL);
    return {key: f[0], unit: body.charAt(0), port: body.charAt(1),
            address: zebHexAddress(body.substring(2, 10)),
            backup: zebHexAddress(body.substring(10, 18)),
            model: parseInt(body.substring(18, 20), 16),
            inputs: parseInt(body.substring(20, 23), 16),
            outputs: parseInt(body.substring(23, 26), 16),
            name: f[0], format: f[1] || ""};
}

// The "DR" record of a router. 0 inputs and 0 outputs is the router's deletion, which only
// zebDrDeletion makes: a save takes 1 to 4095 of each, so a cleared field is a form error.
function zebDrRecord(r) {
    return zebDrText(r, zebNumber(r.inputs, 1, 4095, "inputs are 1 to 4095"),
                     zebNumber(r.outputs, 1, 4095, "outputs are 1 to 4095"));
}

// The deletion record of a router (0 inputs, 0 outputs), its inputs and outputs going with it.
function zebDrDeletion(r) {
    return zebDrText(r, 0, 0);
}

function zebDrText(r, inputs, outputs) {
    var unit = String(r.unit), port = String(r.port);
    zebCheck(/^[0-9A-Za-z]$/.test(unit), "the unit is one character, 0-9, A-Z or a-z");
    zebCheck(/^[0-9A-Fa-f]$/.test(port), "the port is one hex digit");
    var a = zebAddressHex(String(r.address).trim());
    var b = zebAddressHex(String(r.backup || "").trim());
    zebCheck(a !== null, "the address is a dotted IPv4 address, or empty");
    zebCheck(b !== null, "the backup address is a dotted IPv4 address, or empty");
    var model = zebNumber(r.model, 0, 255, "the model is 0 to 255");
    var format = String(r.format || "");
    zebCheckPlain(format, "the IP port");
    return "DR" + unit + port + a + b + wapiHex(model, 2) + wapiHex(inputs, 3) +
           wapiHex(outputs, 3) + zebName(r.name, "the name", 20) + WAPI_NUL + format + WAPI_NUL;
}

// ---- Router inputs and outputs ("SN", "DN": the same fields) ----

function zebIoParse(body) {
    var f = body.split(WAPI_NUL);
    if (f.length < 4)
        return null;
    return {key: f[0] + "::" + f[1], router: f[0], name: f[1],
            priority: f[2].substring(0, 2), styles: f[2].substring(2, 4),
            shortName: f[2].substring(4), longName: f[3], namePriority: f[4] || "0000"};
}

function zebIoRecord(code, io) {
    var shortName = String(io.shortName || ""), longName = String(io.longName || "");
    zebCheck(shortName.length <= 80, "the short name is longer than 80 characters");
    zebCheck(longName.length <= 80, "the long name is longer than 80 characters");
    zebCheckPlain(shortName + longName, "a name");
    return code + io.router + WAPI_NUL + io.name + WAPI_NUL + (io.priority || "00") +
           (io.styles || "00") + shortName + WAPI_NUL + longName + WAPI_NUL +
           (io.namePriority || "0000").substring(0, 4);
}

// ---- Router inputs and outputs defined ("RI", "RO") ----

// The "RI" (code "RI") or "RO" records of new inputs or outputs of a router: {router, name,
// secondary, count, first, outputType, controlType}. One record when count is 1, the names as
// typed; a numbered run of count records otherwise, the name followed by its number from first
// on, and the first run of digits in the secondary name (the device's own numbering, "005[0]")
// counted up with it in as many digits. An output carries its output and control type codes.
function zebIoDefinitions(code, d) {
    zebCheck(code === "RI" || code === "RO", "an input or an output");
    var router = zebName(d.router, "the router", 20);
    var name = zebName(d.name, "the name", 80);
    var secondary = String(d.secondary || "").trim();
    zebCheck(secondary.length <= 80, "the secondary name is longer than 80 characters");
    zebCheckPlain(secondary, "the secondary name");
    var count = zebNumber(d.count === undefined ? "1" : d.count, 1, 256, "the count is 1 to 256");
    var first = zebNumber(d.first === undefined ? "1" : d.first, 0, 9999,
                          "the first number is 0 to 9999");
    var tail = "";
    if (code === "RO") {
        var output = String(d.outputType === undefined ? "1" : d.outputType);
        var control = String(d.controlType === undefined ? "0" : d.controlType);
        zebCheck(/^[0-2]$/.test(output), "the output type is 0, 1 or 2");
        zebCheck(/^[0-3]$/.test(control), "the control type is 0 to 3");
        tail = output + control;
    }
    var digits = /\d+/.exec(secondary);
    zebCheck(count === 1 || secondary === "" || digits,
             "a numbered run's secondary name holds a number to count up");
    var records = [];
    for (var i = 0; i < count; i++) {
        var n = name, sec = secondary;
        if (count > 1) {
            n = name + (first + i);
            zebCheck(n.length <= 80, "the name is longer than 80 characters");
            if (digits) {
                var v = String(Number(digits[0]) + i);
                while (v.length < digits[0].length)
                    v = "0" + v;
                sec = secondary.substring(0, digits.index) + v +
                      secondary.substring(digits.index + digits[0].length);
            }
        }
        records.push(code + router + WAPI_NUL + n + WAPI_NUL + sec + WAPI_NUL + tail);
    }
    return records;
}

// ---- Any other record: its fields ----

// A record of another type: its fields, and whether the console can give it back unchanged
// (printable fields only: a field of raw bytes cannot be typed again).
function zebGenericParse(body) {
    var f = wapiFields(body);
    return {key: f[0] || body, fields: f, editable: zebPlain(f.join(""))};
}

// A record typed as its fields separated by "|": the code, then the fields with their NULs.
function zebGenericRecord(code, text) {
    text = String(text);
    zebCheck(text.length > 0, "the record is empty");
    zebCheckPlain(text, "the record");
    return code + text.split("|").join(WAPI_NUL) + WAPI_NUL;
}

// The console's tables, in the order of its menu. codes: the record types of its "CR" request;
// admin: shown to administrators only.
var ZEB_TABLES = [
    {id: "displays", title: "Displays", codes: ["SD", "SC"], permission: "SD"},
    {id: "routers", title: "Routers", codes: ["DR"], permission: "DR"},
    {id: "inputs", title: "Inputs", codes: ["SN"], permission: "SN"},
    {id: "outputs", title: "Outputs", codes: ["DN"], permission: "DN"},
    {id: "signals", title: "Signals", codes: ["DS"], permission: "DS"},
    {id: "control", title: "Output control", codes: ["OC"], permission: "OC"},
    {id: "variables", title: "Variables", codes: ["VS"], permission: "VS"},
    {id: "gpi", title: "GPI", codes: ["DG", "DT", "GN"], permission: "DG"},
    {id: "areas", title: "Tally areas", codes: ["TA"], permission: "TA"}
];

function zebTable(id) {
    for (var i = 0; i < ZEB_TABLES.length; i++)
        if (ZEB_TABLES[i].id === id)
            return ZEB_TABLES[i];
    return null;
}

// The table that shows records of a code.
function zebTableOfCode(code) {
    for (var i = 0; i < ZEB_TABLES.length; i++)
        if (ZEB_TABLES[i].codes.indexOf(code) >= 0)
            return ZEB_TABLES[i];
    return null;
}
