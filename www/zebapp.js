// The least browser application of the ZEB web console: it keeps the start-up values the main
// page hands it, shows them with the device classes of the page's tables, pages through those,
// opens and closes the tree's branches and keeps the debug log. It holds no connection to the
// unit (no websocket client); the update buttons say so in the debug log.
"use strict";

var QR_ROWS_PER_PAGE = 5;

// The 23 start-up values of the main page, kept whole in args and by name for the few this
// console shows.
function pageControl() {
    this.args = Array.prototype.slice.call(arguments);
    this.wsaddress = this.args[0];
    this.path = this.args[1];
    this.user = this.args[2];
    this.role = this.args[3];
    this.session = this.args[5];
    this.version = this.args[8];
    this.da_device = this.args[9];
    this.unit = this.args[15];
    this.tally_map = this.args[21];
    this.options = this.args[22];
    this.page = 0;
}

function addEvent(element, type, handler, capture) {
    element.addEventListener(type, handler, !!capture);
}

function qrElement(id) {
    return document.getElementById(id);
}

// A table row of text cells; text only, never markup.
function qrRow(cells, classes) {
    var tr = document.createElement("tr");
    for (var i = 0; i < cells.length; i++) {
        var td = document.createElement("td");
        td.className = classes[i];
        td.textContent = cells[i];
        tr.appendChild(td);
    }
    return tr;
}

// The device classes of the page's tables as [code, text], in code order.
function qrDeviceClasses() {
    var rows = [];
    if (typeof dvObj === "undefined" || !dvObj.dvclass)
        return rows;
    for (var code = 0; code < dvObj.dvclass.length; code++)
        if (dvObj.dvclass[code] !== undefined)
            rows.push(["0x" + (code < 16 ? "0" : "") + code.toString(16).toUpperCase(),
                       dvObj.dvclass[code]]);
    return rows;
}

function qrPageCount() {
    return Math.max(1, Math.ceil(qrDeviceClasses().length / QR_ROWS_PER_PAGE));
}

// Shows one page of the device classes and enables the paging buttons that lead somewhere.
function qrShowPage(page) {
    var rows = qrDeviceClasses();
    var last = qrPageCount() - 1;
    ctrl.page = Math.min(Math.max(page, 0), last);
    var body = qrElement("qrdatarows");
    while (body.firstChild)
        body.removeChild(body.firstChild);
    var first = ctrl.page * QR_ROWS_PER_PAGE;
    for (var i = first; i < rows.length && i < first + QR_ROWS_PER_PAGE; i++)
        body.appendChild(qrRow(rows[i], ["zebc2", "zebc2c"]));
    qrElement("qrpagehome").disabled = ctrl.page == 0;
    qrElement("qrpageprevious").disabled = ctrl.page == 0;
    qrElement("qrpagenext").disabled = ctrl.page == last;
    qrElement("qrpageend").disabled = ctrl.page == last;
    qrElement("qrpageno").textContent = (ctrl.page + 1) + " / " + (last + 1);
}

function qrShowStartValues() {
    var body = qrElement("qrsessionrows");
    var values = [
        ["Websocket address", ctrl.wsaddress],
        ["User", ctrl.user + " (" + ctrl.role + ")"],
        ["Session", ctrl.session.substring(0, 4) + "..."],
        ["Unit", ctrl.unit],
        ["DA device", ctrl.da_device],
        ["Start page", start_page],
        ["Tally map", ctrl.tally_map],
        ["Partner", partner_location || "none"],
        ["Configuration folder", cfg_path],
        ["Log folder", log_path]
    ];
    for (var i = 0; i < values.length; i++)
        body.appendChild(qrRow(values[i], ["zebc1l", "zebc2c"]));
}

function qrFillTree() {
    var items = qrElement("tree-devices-items");
    var rows = qrDeviceClasses();
    for (var i = 0; i < rows.length; i++) {
        var li = document.createElement("li");
        li.className = "css-treeview-item";
        var div = document.createElement("div");
        div.textContent = rows[i][1];
        li.appendChild(div);
        items.appendChild(li);
    }
    var ports = qrElement("tree-serial-items");
    for (var p = 0; p < 2; p++) {
        var port = document.createElement("li");
        port.className = "css-treeview-item";
        var name = document.createElement("div");
        name.textContent = dvObj.dvseridx[p];
        port.appendChild(name);
        ports.appendChild(port);
    }
}

function qrCloseModal() {
    qrElement("qrmodal").style.display = "none";
}

function qrToggleDebug() {
    var div = qrElement("debug-div");
    if (div)
        div.style.display = div.style.display == "block" ? "" : "block";
}

// The window's load handler: the page and its start-up values are all there.
function fnloadpage() {
    qrElement("loginuser").textContent = ctrl.user + " (" + ctrl.role + ")";
    qrElement("qrmodaltext").textContent = "Logged in as " + ctrl.user + " (" + ctrl.role +
        "). This console shows the unit's start-up values; it holds no live connection.";
    qrShowStartValues();
    qrFillTree();
    qrShowPage(0);
    addEvent(qrElement("qrpagehome"), "click", function () { qrShowPage(0); }, false);
    addEvent(qrElement("qrpageprevious"), "click", function () { qrShowPage(ctrl.page - 1); },
             false);
    addEvent(qrElement("qrpagenext"), "click", function () { qrShowPage(ctrl.page + 1); }, false);
    addEvent(qrElement("qrpageend"), "click", function () { qrShowPage(qrPageCount() - 1); },
             false);
    addEvent(qrElement("qrmodalok"), "click", qrCloseModal, false);
    addEvent(qrElement("menu-debug"), "click", function (e) {
        e.preventDefault();
        qrToggleDebug();
    }, false);
    var clear = qrElement("clearLogBut");
    if (clear)
        addEvent(clear, "click", function () { clearLog(); }, false);
}

// The debug section's activity checkbox: the log takes messages while it is checked.
function fnupdate_logflag(checkbox) {
    debugFlag = checkbox.checked;
    checkbox.value = checkbox.checked ? "true" : "false";
}

function fnshow_update_all(refresh) {
    debug_print("[F2] UPDATE ALL: no connection to the unit in this console");
}

function fnshow_update(code, refresh) {
    debug_print("UPDATE " + code + ": no connection to the unit in this console");
}
