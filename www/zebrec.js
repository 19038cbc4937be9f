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

// The types of GPI devices among them.
var ZEB_GPI_DEVICE_TYPES = ["A", "R", "S", "/27", "/28"];

function zebDisplayTypeName(code) {
    for (var i = 0; i < ZEB_DISPLAY_TYPES.length; i++)
        if (ZEB_DISPLAY_TYPES[i].code.toUpperCase() === code.toUpperCase())
            return ZEB_DISPLAY_TYPES[i].name;
    return "type " + code;
}

// The take prefix a real router's output control expression begins with: the unit reads it
// as it stands for a local router, in any case and with the unit that takes for a router
// shared over the network.
var ZEB_TAKE_PREFIX = /^sv\(\*re,roc_take(;\d+)?\)/i;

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

// The bytes the unit keeps of a record after its code, by type: it refuses a longer record
// whole. The page's text is ASCII, a byte a character.
var ZEB_RECORD_BODY_BYTES = {DS: 320, SC: 320, OC: 320, VS: 320, TA: 320};

// The most characters a record's text field may take: its own limit, or what the record's
// other bytes (rest) leave of the type's room.
function zebRoom(code, max, rest) {
    return Math.max(0, Math.min(max, ZEB_RECORD_BODY_BYTES[code] - rest));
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
    var max = zebRoom("SC", 299, key.length + 10);
    zebCheck(expression.length <= max, "the expression is longer than " + max + " characters");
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

// ---- Signals, output control, variables, GPI and tally areas: each by its own layout ----

// A text field of a record: printable ASCII, at most max characters, maybe empty.
function zebText(value, what, max) {
    value = String(value === undefined || value === null ? "" : value);
    zebCheck(value.length <= max, what + " is longer than " + max + " characters");
    zebCheckPlain(value, what);
    return value;
}

// "ROUTER::NAME" lines into [router, name] pairs: router 1 to routerMax, name 1 to nameMax.
function zebPairs(text, what, routerMax, nameMax) {
    return String(text).split(/\r?\n/).map(function (l) { return l.trim(); })
        .filter(function (l) { return l !== ""; }).map(function (l) {
            var at = l.indexOf("::");
            zebCheck(at > 0, what + " \"" + l + "\" is not ROUTER::NAME");
            return [zebName(l.substring(0, at), "the router of " + what, routerMax),
                    zebName(l.substring(at + 2), "the name of " + what, nameMax)];
        });
}

// The 5-character entries of a GPI list typed as "P:HHHH" (port, then four hex digits).
function zebGpiEntries(text, what) {
    var entries = String(text).split(/[\s,]+/).filter(function (e) { return e !== ""; });
    zebCheck(entries.length > 0, what + " is empty: at least one port");
    zebCheck(entries.length <= 14, what + " holds more than 14 ports");
    return entries.map(function (e) {
        zebCheck(/^[0-9a-fA-F]:[0-9a-fA-F]{4}$/.test(e),
                 what + ": \"" + e + "\" is not a port digit, \":\" and four hex digits");
        return e.charAt(0) + e.substring(2);
    }).join("");
}

function zebGpiShown(list) {
    var out = [];
    for (var i = 0; i + 5 <= list.length; i += 5)
        out.push(list.charAt(i) + ":" + list.substring(i + 1, i + 5));
    return out.join(" ");
}

function zebUnitDigit(value) {
    value = String(value).trim();
    zebCheck(/^[0-9A-Za-z]$/.test(value), "the unit is one character, 0-9, A-Z or a-z");
    return value;
}

// Per record code: parse(body) -> values by field name (null when it is not of the layout);
// key(values), the record's key as the unit keeps it; fields: the form's fields (key: part
// of the record's key, fixed on an edit); record(values), its text, which never deletes: a
// value that would make the record a deletion is a form error.
var ZEB_LAYOUTS = {
    DS: {
        title: "Signal",
        parse: function (body) {
            var z = body.indexOf(WAPI_NUL);
            if (z < 0 || body.length < z + 5)
                return null;
            var count = parseInt(body.substring(z + 2, z + 5), 16);
            var f = body.substring(z + 5).split(WAPI_NUL);
            var dests = [];
            for (var i = 0; i < count && 3 + 2 * i < f.length; i++)
                dests.push(f[2 + 2 * i] + "::" + f[3 + 2 * i]);
            return {name: body.substring(0, z), type: body.charAt(z + 1), sourceRouter: f[0] || "",
                    sourceOutput: f[1] || "", destinations: dests.join("\n")};
        },
        key: function (v) { return v.name; },
        fields: [
            {name: "name", label: "Signal name", key: true},
            {name: "type", label: "Type", options: [{value: "0", text: "off air"},
                                                    {value: "1", text: "program"},
                                                    {value: "2", text: "preset"}]},
            {name: "sourceRouter", label: "Source router"},
            {name: "sourceOutput", label: "Source output"},
            {name: "destinations", label: "Destinations (ROUTER::INPUT, one a line)", long: true}],
        record: function (v) {
            var name = zebName(v.name, "the signal name", 40);
            zebCheck(/^[012]$/.test(String(v.type)), "the type is off air, program or preset");
            // An empty source is the signal's removal: only Delete makes one.
            var router = zebName(v.sourceRouter, "the source router", 19);
            var output = zebName(v.sourceOutput, "the source output", 79);
            var pairs = zebPairs(v.destinations, "a destination", 19, 79);
            zebCheck(pairs.length <= 0xfff, "more than 4095 destinations");
            return "DS" + name + WAPI_NUL + v.type + wapiHex(pairs.length, 3) + router + WAPI_NUL +
                   output + WAPI_NUL + pairs.map(function (p) {
                       return p[0] + WAPI_NUL + p[1] + WAPI_NUL;
                   }).join("");
        }
    },
    OC: {
        title: "Output control",
        parse: function (body) {
            var f = body.split(WAPI_NUL);
            return f.length < 3 ? null : {router: f[0], output: f[1], expression: f[2]};
        },
        key: function (v) { return v.router + WAPI_NUL + v.output; },
        fields: [
            {name: "router", label: "Router", key: true},
            {name: "output", label: "Output", key: true},
            {name: "expression", label: "Expression", long: true}],
        record: function (v, was) {
            var expression = zebText(v.expression, "the expression", 299);
            // A real router's output takes its expression only after its take prefix; the same
            // record without it takes the output's control away, which no Save does.
            var prefix = was && ZEB_TAKE_PREFIX.exec(String(was.expression || ""));
            zebCheck(!prefix || expression.indexOf(prefix[0]) === 0,
                     "the expression begins " + (prefix && prefix[0]) + " as it did: without " +
                     "it the unit takes the output's control away");
            var router = zebName(v.router, "the router", 20);
            var output = zebName(v.output, "the output", 80);
            var max = zebRoom("OC", 299, router.length + output.length + 3);
            zebCheck(expression.length <= max, "the expression is longer than " + max +
                     " characters");
            return "OC" + router + WAPI_NUL + output + WAPI_NUL + expression + WAPI_NUL;
        }
    },
    VS: {
        title: "Variable",
        parse: function (body) {
            var f = body.split(WAPI_NUL);
            if (f.length < 4 || f[2].length < 2)
                return null;
            return {name: f[0], value: f[1], unit: f[2].charAt(0), deviceType: f[2].charAt(1),
                    deviceName: f[2].substring(2), deviceAddress: f[3]};
        },
        key: function (v) {
            return v.name + WAPI_NUL + v.deviceType + v.unit + (v.deviceName || v.deviceAddress);
        },
        fields: [
            {name: "name", label: "Variable name", key: true},
            {name: "value", label: "Value", long: true},
            {name: "unit", label: "Unit", key: true},
            {name: "deviceType", label: "Device", key: true,
             options: [{value: "S", text: "status device"},
                       {value: "R", text: "router output under control"}]},
            {name: "deviceName", label: "Device name", key: true},
            {name: "deviceAddress", label: "Device address", key: true}],
        record: function (v) {
            var device = zebText(String(v.deviceName).trim(), "the device name", 100);
            var address = zebText(String(v.deviceAddress).trim(), "the device address", 100);
            zebCheck(device !== "" || address !== "", "the device has neither a name nor an address");
            zebCheck(v.deviceType === "S" || v.deviceType === "R", "the device is a status " +
                     "device or a router output");
            var name = zebName(v.name, "the variable name", 26);
            var unit = zebUnitDigit(v.unit);
            var rest = name.length + 1 + 1 + 2 + device.length + 1 + address.length + 1;
            var value = zebText(v.value, "the value", zebRoom("VS", 512, rest));
            return "VS" + name + WAPI_NUL + value + WAPI_NUL + unit + v.deviceType + device +
                   WAPI_NUL + address + WAPI_NUL;
        }
    },
    DG: {
        title: "GPI ports",
        parse: function (body) {
            return body.length < 1 ? null
                : {unit: body.charAt(0), list: zebGpiShown(body.substring(1).split(WAPI_NUL)[0])};
        },
        key: function (v) { return v.unit; },
        fields: [
            {name: "unit", label: "Unit", key: true},
            {name: "list", label: "Ports (port:base address, hex, space between)"}],
        record: function (v) {
            return "DG" + zebUnitDigit(v.unit) + zebGpiEntries(v.list, "the port list") + WAPI_NUL;
        }
    },
    DT: {
        title: "GPI port types",
        parse: function (body) {
            return body.length < 1 ? null
                : {unit: body.charAt(0), list: zebGpiShown(body.substring(1).split(WAPI_NUL)[0])};
        },
        key: function (v) { return v.unit; },
        fields: [
            {name: "unit", label: "Unit", key: true},
            {name: "list", label: "Port types (port:type 0000-0005, space between)"}],
        record: function (v) {
            var list = zebGpiEntries(v.list, "the port type list");
            for (var i = 0; i < list.length; i += 5)
                zebCheck(parseInt(list.substring(i + 1, i + 5), 16) <= 5,
                         "a port type is 0000 to 0005");
            return "DT" + zebUnitDigit(v.unit) + list + WAPI_NUL;
        }
    },
    GN: {
        title: "GPI input name",
        parse: function (body) {
            var f = body.split(WAPI_NUL);
            return f.length < 2 || f[0].length < 3 ? null
                : {unit: f[0].charAt(0), port: f[0].charAt(1), address: f[0].substring(2),
                   name: f[1]};
        },
        key: function (v) { return v.unit + v.port + v.address; },
        fields: [
            {name: "unit", label: "Unit", key: true},
            {name: "port", label: "Port digit", key: true},
            {name: "address", label: "Input address", key: true},
            {name: "name", label: "Name"}],
        record: function (v) {
            zebCheck(/^[0-9A-Fa-f]$/.test(String(v.port).trim()), "the port is one hex digit");
            // An empty name is the name's removal.
            return "GN" + zebUnitDigit(v.unit) + String(v.port).trim() +
                   zebName(v.address, "the input address", 40) + WAPI_NUL +
                   zebName(v.name, "the name", 27) + WAPI_NUL;
        }
    },
    TA: {
        title: "Tally area",
        // Its key is its first five characters (unit, area and type, in hex).
        keyChars: 5,
        parse: function (body) {
            if (body.length < 7)
                return null;
            var n = parseInt(body.substring(5, 7), 16);
            var f = body.substring(7).split(WAPI_NUL).slice(0, isNaN(n) ? 0 : n);
            return {unit: body.charAt(0), area: String(parseInt(body.substring(1, 3), 16)),
                    type: String(parseInt(body.substring(3, 5), 16)),
                    destinations: f.join("\n")};
        },
        key: function (v, body) { return body.substring(0, 5); },
        fields: [
            {name: "unit", label: "Unit", key: true},
            {name: "area", label: "Tally area (1 to 48)", key: true},
            {name: "type", label: "Tally type (1 to 8)", key: true},
            {name: "destinations", label: "Destinations (ROUTER::OUTPUT, one a line)",
             long: true}],
        record: function (v) {
            var area = zebNumber(v.area, 1, 48, "the tally area is 1 to 48");
            // Type 0 is the whole area's deletion.
            var type = zebNumber(v.type, 1, 8, "the tally type is 1 to 8");
            var dests = String(v.destinations).split(/\r?\n/).map(function (l) {
                return l.trim();
            }).filter(function (l) { return l !== ""; });
            zebCheck(dests.length > 0, "the tally area has no destination");
            zebCheck(dests.length <= 255, "more than 255 destinations");
            dests.forEach(function (d) {
                zebCheck(d.indexOf("::") > 0, "the destination \"" + d + "\" is not ROUTER::OUTPUT");
                zebText(d, "a destination", 99);
            });
            // Hex digits in upper case: the unit reads either, but tells keys apart by case.
            return "TA" + zebUnitDigit(v.unit) + (wapiHex(area, 2) + wapiHex(type, 2) +
                   wapiHex(dests.length, 2)).toUpperCase() + dests.map(function (d) {
                       return d + WAPI_NUL;
                   }).join("");
        }
    }
};

// A record of a code with a layout: its values, key and fields as zebGenericParse gives them.
function zebLayoutParse(code, body) {
    var layout = ZEB_LAYOUTS[code];
    var values = layout.parse(body);
    if (!values)
        return zebGenericParse(body);
    var f = wapiFields(body);
    return {key: layout.key(values, body), values: values, fields: f,
            editable: zebPlain(f.join(""))};
}

// ---- Any other record: its fields ----

// A record of another type: its fields, and whether the console can give it back unchanged
// (printable fields only: a field of raw bytes cannot be typed again).
function zebGenericParse(body) {
    var f = wapiFields(body);
    return {key: f[0] || body, fields: f, editable: zebPlain(f.join(""))};
}

// The console's tables, in the order of its menu. codes: the record types of its "CR" request,
// the first the table's own; who may see and change them the unit says ("zerights.js").
var ZEB_TABLES = [
    {id: "displays", title: "Displays", codes: ["SD", "SC"]},
    {id: "routers", title: "Routers", codes: ["DR"]},
    {id: "inputs", title: "Inputs", codes: ["SN"]},
    {id: "outputs", title: "Outputs", codes: ["DN"]},
    {id: "signals", title: "Signals", codes: ["DS"]},
    {id: "control", title: "Output control", codes: ["OC"]},
    {id: "variables", title: "Variables", codes: ["VS"]},
    {id: "gpi", title: "GPI", codes: ["DG", "DT", "GN"]},
    {id: "areas", title: "Tally areas", codes: ["TA"]}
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
