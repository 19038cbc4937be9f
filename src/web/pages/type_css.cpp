// The main stylesheet (type_css): page layout and dialogs, status bar and paging controls,
// toolbar buttons, then menu bar, tables and tree view. The fixed text is joined with the
// generated icon declarations once, on first use, and appended whole after that.
#include "web/pages/type_css.h"

#include <array>

#include "web/pages/icons.h"

namespace {

// Page layout and dialogs.
constexpr char css_layout[] = R"(    <style type="text/css">
        div#divmain {
            position: absolute;
            background-color: white;
            width: 99.5%;
            height: 100%;
            left: -3px;
            font: inherit;
            overflow: auto;
        }
        div#toppanes {
            width: 100%;
            height: 86%;
            float: left;
        }
        div#divpane1 {
            position: relative;
            height: 100%;
            width: 15%;
            background-color: #808080;
            border: 2px ridge gray;
            overflow: hidden;
            white-space: nowrap;
            font: inherit;
            text-align: center;
        }
        div#divpane2 {
            position: absolute;
            width: -moz-available;
            width: -webkit-fill-available;
            height: inherit;
            background-color: #808080;
            border: 2px ridge gray;
            overflow: auto;
            font: inherit;
        }
        div#divpane3 {
            width: 99.9%;
            min-height: 80px;
            margin-top: 1px;
            background-color: #373746;
            border: 2px ridge gray;
            overflow: auto;
        }
        div#divctrl {
            background-color: #343443;
            padding-bottom: 10px;
            font: inherit;
        }
        div.disp-inline {
            display: inline-block;
        }
        div.disp-none {
            display: none;
        }
        div.disp-open {
            display: inline-block;
        }
        div.disp-close {
            display: none;
        }
        @-moz-keyframes mymoveopen {
            from {width: 20%;}
            to {width: 20%;}
        }
        @-moz-keyframes mymoveclose {
            from {width: 20%;}
            to {width: 0%;}
        }
        @-webkit-keyframes mymoveopen1 {
            from {width: 20%;}
            to {width: 20%;}
        }
        @-webkit-keyframes mymoveclose1 {
            from {width: 20%;}
            to {width: 0%;}
        }
        div.left {
            float: left;
        }
        div.right {
            float: right;
        }
        div.clear-both {
            clear: both;
        }
        #echo-log {
            position: relative;
            margin-top: 50%;
        }
        a.tooltip {outline: none;}
        a.tooltip strong {line-height: 30px;}
        a.tooltip:hover {text-decoration: none;}
        a.tooltip span {z-index: 10; display: none; padding: 14px 20px; margin-top: -10px; margin-left: -500px; width: 240px; line-height: 16px; font: bold 64% arial; text-shadow: 0px 0px 0px blue;}
        a.tooltip:hover span {display: inline; position: absolute; color: #111; border: 1px solid #DCA; background: #fffAF0;}
        .callout {z-index: 20; position: absolute; top: 30px; border: 0; left: -12px;}
        a.tooltip span {-moz-border-radius: 4px; -webkit-border-radius: 4px; border-radius: 4px; -moz-box-shadow: 5px 5px 8px #CCC; -webkit-box-shadow: 5px 5px 8px #CCC; box-shadow: 5px 5px 8px #CCC;}
        .modal
        {
            background-color: white;
            color: black;
            background: -moz-linear-gradient(top, #eaeaea,
                #505050 100%,
                #303030 100%,
                #404040);
            background: -webkit-gradient(linear, left top, left bottom, from(#eaeaea),
                color-stop(1, #505050),
                color-stop(1, #303030),
                to(#404040));
            padding: 20px;
            display: block;
            position: absolute;
            top: 33%;
            left: 33%;
            width: 33%;
            height: 33%;
            min-width: 340px;
            min-height: 200px;
            max-width: 340px;
            max-height: 200px;
            border: 2px solid blue;
            border-top-width: 10px;
            -moz-border-radius: 10px;
            -webkit-border-radius: 10px;
            border-radius: 10px;
            box-shadow: 10px 10px 5px #888888;
            overflow: hidden;
            font: bold 73% arial;
            z-index: 9999;
        }
        caption.dlgcaption
        {
            position: absolute;
            top: 0;
            left: 0;
            height: 30px;
            width: 100%;
            background: blue;
            text-align: center;
            font: bold 100% arial;
            color: white;
        }
        .background
        {
            opacity: 60%;
            filter: alpha(opacity=60);
            background-color: rgba(0,0,0,0.60);
            width: 100%;
            min-height: 100%;
            overflow: hidden;
            position: absolute;
            top: 0;
            left: 0;
            z-index: 9999;
        }
        #dlgbox {
            display: none;
            position: fixed;
            width: 480px;
            z-index: 9999;
            border-radius: 10px;
            background-color: #7c7d7e;
        }
        #dlg-header {
            background-color: #373746;
            color: white;
            font-size: 20px;
            padding: 10px;
            margin: 6px;
            margin-bottom: 0px;
            text-align: left;
        }
        #dlg-body {
            background-color: white;
            color: black;
            font-size: 14px;
            padding: 10px;
            margin: 6px;
            margin-top: 0px;
            margin-bottom: 0px;
            text-align: left;
        }
        #dlg-footer {
            background-color: #f2f2f2;
            text-align: right;
            padding: 10px;
            margin: 6px;
            margin-top: 0px;
        }
        #dlg-footer button {
            background-color: #373746;
            color: white;
            padding: 5px;
            border: 2px;
            border-color: blue;
        }
)";

// Status bar and paging controls: every rule on lines of its own, its brace alone on a line.
constexpr char css_logo_head[] = R"(        .qrlogoSmall
        {
            border: 0px solid black;
            width: 380px;
            height: 27px;
)";
constexpr char css_logo_tail[] = R"(            color: black;
            margin: 2px;
            padding: 0px 30px;
            text-indent: 0px;
            text-decoration: none;
            text-shadow: 0px 0px 0px maroon;
            font: bold 82% arial, sans-serif;
            font-weight: 800;
            white-space: nowrap;
        }
        .qrlogoConnected
        {
            width: 16px;
            height: 16px;
            padding: 0px 0px;
            display: block;
)";
constexpr char css_indicator_tail[] = R"(            font-size: 64%;
        }
)";
constexpr char css_backup_head[] = R"(        .qrlogobackupmode
        {
            width: 16px;
            height: 16px;
            padding: 0px 0px;
            display: block;
)";
constexpr char css_progress[] = R"(        .qrstatusbar
        {
            background: grey;
            width: 100%;
        }
        div#loginuser
        {
            font-size: 50%;
        }
        #qrprogress1
        {
            font-size: 64%;
            width: 200px;
            text-align: left;
            white-space: nowrap;
            color: red;
            float: left;
        }
        .qrprogressbar
        {
            background: -moz-linear-gradient(top, #eaeaea, #505050 100%, #303030 100%, #404040);
            background: -webkit-linear-gradient(top, #eaeaea 0%, #404040 100%);
            background: -o-linear-gradient(top, #eaeaea 0%, #404040 100%);
            background: -ms-linear-gradient(top, #eaeaea 0%, #404040 100%);
            background: linear-gradient(to bottom, #eaeaea 0%, #404040 100%);
            zoom: 1;
            width: 0%;
        }
        .qrsearchbutton
        {
)";
constexpr char css_search_tail[] = R"(            background-repeat: no-repeat;
            background-position: center center;
            background-size: contain;
            margin-left: 6px;
            margin-top: 4px;
        }
        .qrreloadbutton
        {
)";
constexpr char css_reload_tail[] = R"(            background-repeat: no-repeat;
            background-position: center center;
            background-size: contain;
            margin-top: 4px;
        }
        .qrviewchecked
        {
)";
constexpr char css_viewchecked_tail[] = R"(            background-repeat: no-repeat;
            background-position: left center;
            background-size: contain;
            padding: 2px;
            display: inline;
            border: 2px outset gray;
            margin-right: 10px;
        }
)";
constexpr char css_contain_tail[] = R"(            background-repeat: no-repeat;
            background-position: center center;
            background-size: contain;
        }
)";
// The enabled and disabled looks of one paging control, after its id rule.
constexpr char css_nextpage[] = R"(        .qrnextpage
        {
            opacity: 1;
            -webkit-filter: grayscale(100);
            display: inline;
        }
        .qrnextpage:disabled
        {
            opacity: 0.4;
            -webkit-filter: grayscale(0);
        }
)";
constexpr char css_previouspage[] = R"(        .qrpreviouspage
        {
            opacity: 1;
            -webkit-filter: grayscale(100);
            display: inline;
        }
        .qrpreviouspage:disabled
        {
            opacity: 0.4;
            -webkit-filter: grayscale(0);
        }
)";
constexpr char css_homepage[] = R"(        .qrhomepage
        {
            opacity: 1;
            -webkit-filter: grayscale(100);
            display: inline;
        }
        .qrhomepage:disabled
        {
            opacity: 0.4;
            -webkit-filter: grayscale(0);
        }
)";
constexpr char css_endpage[] = R"(        .qrendpage
        {
            opacity: 1;
            -webkit-filter: grayscale(100);
            display: inline;
        }
        .qrendpage:disabled
        {
            opacity: 0.4;
            -webkit-filter: grayscale(0);
        }
)";

// Toolbar buttons: the four lines every button rule carries after its icon.
constexpr char css_button_tail[] = R"(            background-repeat: no-repeat;
            background-position: center center;
            background-size: contain;
            margin-top:4px;
        }
)";
constexpr char css_live_tail[] = R"(            background-repeat: no-repeat;
            background-position: left center;
            background-size: contain;
            margin-top:4px;
            padding:2px;
            display:inline;
            border:2px outset gray;
        }
)";
constexpr char css_crossclear_tail[] = R"(            background-repeat: no-repeat;
            background-position: center center;
            background-size: contain;
            margin-top:4px;
            opacity : 1.0;
        }
)";

// Menu bar, debug section, tables and tree view.
constexpr char css_menubar[] = R"(        #menubar {
            margin: 0;
            padding: 0;
            vertical-align: middle;
            z-index: 30;
            clear: both;
        }
        #menubar li {
            margin: 0;
            padding: 0;
            list-style: none;
            float: left;
            font: 73% arial;
            white-space: nowrap;
            z-index: 30;
        }
        #menubar li a {
            display: block;
            margin: 0 1px 0 0;
            padding: 4px 10px;
            width: 120px;
            background: #373746;
            color: white;
            text-align: center;
            text-decoration: none;
            z-index: 30;
        }
        #menubar li a:hover {
            background: #B8BFD3;
        }
        #menubar div {
            position: absolute;
            visibility: hidden;
            margin: 0;
            padding: 0;
            background: #EAEBD8;
            border: 1px outset darkgray;
            z-index: 30;
        }
        #menubar div a {
            position: relative;
            display: block;
            margin: 0;
            padding: 5px 10px;
            padding-left: 18px;
            width: auto;
            white-space: nowrap;
            text-align: left;
            text-decoration: none;
            background: #F9F8F7;
            color: black;
            font: 90% arial;
            min-width: 120px;
        }
        #menubar div a:hover {
            background: #B8BFD3;
            color: black;
        }
        #menubar li a.menuselected {
)";
constexpr char css_menuselected_tail[] = R"(            background-repeat: no-repeat;
            background-position: left center;
            background-color: #EAEAEE;
        }
        #menubar li a.menudisabled {
            color: grey;
            font-style: italic;
        }
        #menubar li a.menuselecteddisabled {
)";
// The data-table cells get a solid border: "single" is no CSS line style and would be dropped.
constexpr char css_debug_tables[] = R"(            background-repeat: no-repeat;
            background-position: left center;
            color: grey;
            font-style: italic;
        }
        #debug-div {
            display: none;
            float: left;
            margin-top: -30%;
        }
        #consoleLog {
            border: solid 1px blue;
            border-top-color: black;
            border-left-color: black;
            padding: 5px;
            width: 200%;
            height: 172px;
            overflow-y: scroll;
        }
        #consoleLog p {
            font-size: 14px;
            line-height: 150%;
        }
        #webSocketSupp {
            display: none;
            border: 2px solid #060;
            background-color: #F0FFF0;
            margin: 20px;
            margin-top: 5px;
            padding: 10px;
            font-size: 16px;
            color: #0d8900;
        }
        #webSocketSupp:after {
            content: "This browser doesn't supports WebSocket!";
            font-size: 16px;
            color: #0d8900;
        }
        .updatelogbutton {
            position: relative;
            top: 20px;
        }
        .outter {
            float: left;
            font-size: 16px;
        }
        .inner {
            margin: 0 auto;
            width: 3000px;
        }
        .t1 {
            border: 1px solid black;
            border-collapse: collapse;
            float: left;
        }
        .tb1 {
            height: 6em; width: 20em;
            overflow-y: auto;
            overflow-x: auto;
        }
        .t2 {
            border: 1px solid black;
            border-collapse: collapse;
            float: left;
        }
        .tb2 {
            height: 6em; width: 50em;
            overflow-y: auto;
            overflow-x: auto;
        }
        .outter tbody {
            display: block;
        }
        .outter thead {
            display: block;
        }
        .zebt1 {
            width: 70%;
            background: gray;
            color: white;
            text-align: center;
            font: normal 73% arial;
            text-shadow: 3px 3px 3px black;
            border: 1px outset white;
            border-collapse: separate;
        }
        .zebb1 {
            background: #D4D0C8;
        }
        .zebc1 {
            background: #EAEAEE;
            color: darkblue;
            text-align: center;
            padding: 10px 2em;
            font: bold 73% arial;
            text-shadow: 0px 0px 0px white;
            border: 1px solid darkgray;
        }
        .zebc1l {
            background: #EAEAEE;
            color: darkblue;
            text-align: left;
            padding: 10px 2em;
            font: bold 73% arial;
            text-shadow: 0px 0px 0px white;
            border: 1px solid darkgray;
        }
        .zebc2 {
            background: white;
            color: black;
            text-align: center;
            padding: 4px 4em;
            font: bold 90% arial;
            text-shadow: 0px 0px 0px white;
            border: 1px solid darkgray;
        }
        .zebc2c {
            background: #D4D0C8;
            color: black;
            text-align: left;
            padding: 4px 4em;
            font: bold 73% arial;
            text-shadow: 0px 0px 0px white;
            border: 2px solid darkgray;
        }
        .zebt2 {
            background: #EAEAEE;
            color: white;
            padding: 4px 4em;
            font: bold 70% arial;
            text-shadow: 3px 3px 3px black;
            border: 2px outset darkgray;
        }
        .zebtr2 {
            width: 70%;
            color: black;
            text-align: left;
            padding: 10px 2em;
            font: bold 73% arial;
            text-shadow: 0px 0px 0px white;
        }
        #t1 {margin-top: 20px;}
        #t1 td {line-height: 10px;}
        #t1 td input:hover {cursor: default;}
        #t1 td input:focus {cursor: text;}
        tbody td[selected=true] {background: deepskyblue;}
        tbody td[selected=true] input:last-child {text-shadow: 0px 0px 0px royalblue;}
        tbody td[selected=true] select:first-child {text-shadow: 0px 0px 0px royalblue;}
        tbody tr:nth-child(even) td input:last-child {background: #f7f7f7;}
        tbody tr:nth-child(even) td[onlyread=true] input:last-child {background: #dedede;}
        tbody tr:nth-child(odd)  td[onlyread=true] input:last-child {background: #f3f3f3;}
        tbody tr:nth-child(even) td select:first-child {background: #f7f7f7;}
        tbody tr:nth-child(even) td[onlyread=true] select:first-child {background: #dedede;}
        tbody tr:nth-child(odd)  td[onlyread=true] select:first-child {background: #f3f3f3;}
        .css-treeview ul,
        .css-treeview li {
            padding: 0;
            margin: 0;
            list-style: none;
            position: relative;
        }
        .css-treeview input {
            position: absolute;
            opacity: 0;
        }
        .css-treeview {
            user-select: none;
            -o-user-select: none;
            -moz-user-select: none;
            -khtml-user-select: none;
            -webkit-user-select: none;
            -ms-user-select: none;
        }
        .css-treeview a {
            color: #00f;
            text-decoration: none;
        }
        .css-treeview a:hover {
            text-decoration: underline;
        }
        .css-treeview input + label + ul {
            margin: 0 0 0 22px;
            width: inherit;
            background: inherit;
            color: khaki;
        }
        .css-treeview input ~ ul {
            display: none;
        }
        .css-treeview label,
        .css-treeview label::before {
            cursor: pointer;
        }
        .css-treeview input:disabled + label {
            cursor: default;
            opacity: .6;
        }
        .css-treeview input:checked:not(:disabled) ~ ul {
            display: block;
        }
        .css-treeview label,
        .css-treeview label::before {
)";
constexpr char css_tree_tail[] = R"(            background-repeat: no-repeat;
        }
        .css-treeview label,
        .css-treeview a,
        .css-treeview label::before {
            display: inline-block;
            height: 9px;
            line-height: 10px;
            vertical-align: middle;
        }
        .css-treeview label {
            background-position: -18px 0;
        }
        .css-treeview label::before {
            content: "";
            width: 9px;
            margin: 0 8px 0 0;
            vertical-align: middle;
            background-position: 0 -16px;
        }
        .css-treeview input:checked + label::before {
            background-position: 0 0;
            background-color: pink;
        }
        .css-treeview-item div {
            user-select: all;
            -o-user-select: all;
            -moz-user-select: all;
            -khtml-user-select: all;
            -webkit-user-select: all;
            -ms-user-select: all;
            cursor: pointer;
        }
        .css-treeview-item div:before {
            content: "";
            margin: 0 0 0 22px;
        }
    </style>
)";

// A toolbar button rule: its selector lines, icon declaration and the lines after it.
struct ButtonRule {
    const char *head;
    const char *icon;
    const char *tail;
};

constexpr std::array<ButtonRule, 16> toolbar{{
    {"        .qruploadbutton\n        {\n", icon_css_upload, css_button_tail},
    {"        .qrzoominbutton\n        {\n", icon_css_zoomin, css_button_tail},
    {"        .qrzoomoutbutton\n        {\n", icon_css_zoomout, css_button_tail},
    {"        .qrupdatechangesbutton\n        {\n", icon_css_updatechanges, css_button_tail},
    {"        .qrupdateallbutton\n        {\n", icon_css_updateall, css_button_tail},
    {"        .qrreverseaxisbutton\n        {\n", icon_css_reverseaxis, css_button_tail},
    {"        .qrlivebutton\n        {\n", icon_css_live, css_live_tail},
    {"        .qrnonlivebutton\n        {\n", icon_css_nonlive, css_live_tail},
    {"        .qrdiagonalbutton\n        {\n", icon_css_diagonal, css_button_tail},
    {"        .qrcrossclearbutton\n        {\n", icon_css_crossclear, css_crossclear_tail},
    {"        .qrsavetallymapbutton\n        {\n", icon_css_savetallymap, css_button_tail},
    {"        .qrloadtallymapbutton\n        {\n", icon_css_loadtallymap, css_button_tail},
    {"        .qrnewtallymapbutton\n        {\n", icon_css_newtallymap, css_button_tail},
    {"        .qrtallymapbutton\n        {\n", icon_css_tallymap, css_button_tail},
    {"        .qrshowresourcetree\n        {\n", icon_css_showresourcetree, css_button_tail},
    {"        .qrreloadtallymapbutton\n        {\n", icon_css_reloadtallymap, css_button_tail},
}};

std::string build_type_css() {
    std::string s;
    s.reserve(64 * 1024);
    s += css_layout;
    s += css_logo_head;
    s += icon_css_logo;
    s += css_logo_tail;
    s += icon_css_connected;
    s += css_indicator_tail;
    s += css_backup_head;
    s += icon_css_backupmode;
    s += css_indicator_tail;
    s += css_progress;
    s += icon_css_search;
    s += css_search_tail;
    s += icon_css_reload;
    s += css_reload_tail;
    s += icon_css_viewchecked;
    s += css_viewchecked_tail;
    s += "        #qrpagenext\n        {\n";
    s += icon_css_pagenext;
    s += css_contain_tail;
    s += css_nextpage;
    s += "        #qrpageprevious\n        {\n";
    s += icon_css_pageprevious;
    s += css_contain_tail;
    s += css_previouspage;
    s += "        #qrpagehome\n        {\n";
    s += icon_css_pagehome;
    s += css_contain_tail;
    s += css_homepage;
    s += "        #qrpageend\n        {\n";
    s += icon_css_pageend;
    s += css_contain_tail;
    s += css_endpage;
    for (const ButtonRule &rule : toolbar) {
        s += rule.head;
        s += rule.icon;
        s += rule.tail;
    }
    s += css_menubar;
    s += icon_css_tick;
    s += css_menuselected_tail;
    s += icon_css_tickfaded;
    s += css_debug_tables;
    s += icon_css_treebox;
    s += css_tree_tail;
    return s;
}

} // namespace

std::string_view type_css_text() {
    // Built on first use (thread-safe local static), the same text for every page after that.
    static const std::string text = build_type_css();
    return text;
}

void type_css_append(std::string &out) {
    out += type_css_text();
}

void type_css(REQ_OUTPUTS *output) {
    std::string_view text = type_css_text();
    html_rawdata(output, text.data(), text.size());
}
