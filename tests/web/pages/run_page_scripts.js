// Runs the main page's fixed scripts in node's vm and prints what a browser application would
// read from them, one line per fact:
//   node run_page_scripts.js tables FILE   the device-type tables (FILE holds the statements)
//   node run_page_scripts.js debug FILE    the debug section's log functions (FILE holds the
//                                          section; its script element is run on a small DOM)
//   node run_page_scripts.js nodebug FILE  the same for the empty variant, the log switched on
"use strict";
const vm = require("vm");
const fs = require("fs");

const [mode, file] = process.argv.slice(2);
const text = fs.readFileSync(file, "utf8");

function tables() {
    const context = {};
    vm.runInNewContext(text, context);
    const dv = context.dvObj;
    for (const name of ["dvclass", "dvcomm", "dvseridx", "dvtlymdevtype"]) {
        const set = Object.keys(dv[name]).map((k) => Number(k).toString(16).toUpperCase());
        console.log(name, set.join(","));
    }
    console.log(dv.dvseridx[0], dv.dvseridx[1], dv.dvcomm[1], String(dv.dvclass[0xff]));
    console.log(dv.dvclass[5] + "|" + dv.dvcomm[4] + "|" + dv.dvseridx[0x0d]);
}

// Just enough of an element for the log functions.
function element(tag) {
    return {
        tag,
        style: {},
        children: [],
        textContent: "",
        scrollTop: 0,
        get scrollHeight() {
            return 16 * this.children.length;
        },
        get lastChild() {
            return this.children.length ? this.children[this.children.length - 1] : null;
        },
        appendChild(child) {
            this.children.push(child);
            return child;
        },
        hasChildNodes() {
            return this.children.length > 0;
        },
        removeChild(child) {
            this.children.splice(this.children.indexOf(child), 1);
            return child;
        },
    };
}

function debug(quiet) {
    const open = '<script type="text/javascript">\n';
    const start = text.indexOf(open);
    const script = text.slice(start + open.length, text.indexOf("</script>", start));
    const box = element("div");
    const logged = [];
    const context = {
        debugFlag: false,
        consoleFlag: true,
        console: { log: (m) => logged.push(m) },
        document: {
            getElementById: (id) => (id === "consoleLog" ? box : null),
            createElement: element,
        },
    };
    vm.runInNewContext(script, context);
    // The box, whether it shows its end, what reached the console.
    const show = (step) =>
        console.log(
            step,
            JSON.stringify(box.children.map((p) => [p.tag, p.textContent, p.style.wordWrap])),
            box.scrollTop === box.scrollHeight,
            JSON.stringify(logged)
        );
    if (quiet) {
        context.debugFlag = true;
        context.debug_print("on");
        show("on");
        return;
    }
    context.debug_print("off");
    show("off");
    context.debugFlag = true;
    context.consoleFlag = false;
    context.debug_print("a<b&");
    show("box");
    context.consoleFlag = true;
    context.debug_print("second");
    show("console");
    context.clearLog();
    context.clearLog();
    console.log("cleared", box.children.length);
    context.debug_print("after");
    show("after");
}

if (mode === "tables") tables();
else debug(mode === "nodebug");
