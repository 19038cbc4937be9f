// The debug section: fixed text, built at compile time from its head, one block per record type
// and its tail, and appended whole. The container stays hidden by the main stylesheet; nothing
// here depends on the request, the user or the unit. Also the bootstrap script's flag list.
#include "web/pages/debug_htm.h"

#include <array>
#include <cstring>

#include "console/console.h"
#include "web/pages/escape.h"

static_assert(std::size(debug_record_codes) == 27);

namespace {

constexpr std::string_view SECTION_HEAD =
    "<!-- DEBUG SECTION-->\n"
    "<div id=\"debug-div\">\n"
    "    <div><br /><br /><br /><br /></div>\n"
    "    <div id=\"echo-log\" style=\"float: none; margin-left: 20px; padding-left: 1px; "
    "border: solid 0px black;width:20%;\">\n"
    "        <strong>Debug Log:</strong>\n"
    "        <div id=\"consoleLog\"></div>\n"
    "        <button id=\"clearLogBut\" style=\"position: relative; top: 3px;\">Clear "
    "log</button>\n"
    "        <input id=\"checkLogFlag\" type=\"checkbox\" name=\"\" value=\"false\" "
    "onclick=\"fnupdate_logflag(this)\"/><small><small>Active</small></small>\n"
    "        <div><br /><br /><br /></div>\n"
    "        <br />\n"
    "        <button type=\"button\" onclick=\"fnshow_update_all(true)\">[F2] UPDATE "
    "ALL</button>\n";

// The log's two functions read the page's globals debugFlag and consoleFlag; a message goes in
// as text, so markup in it shows as written.
constexpr std::string_view SECTION_TAIL =
    "        <div><br />***<br />***End of Debug Page</div>\n"
    "    </div>\n"
    "<script type=\"text/javascript\">\n"
    "    function debug_print(message) {\n"
    "        if (!debugFlag) {\n"
    "            return;\n"
    "        }\n"
    "        if (consoleFlag) {\n"
    "            console.log(message);\n"
    "        }\n"
    "        var log = document.getElementById(\"consoleLog\");\n"
    "        var p = document.createElement(\"p\");\n"
    "        p.style.wordWrap = \"break-word\";\n"
    "        p.textContent = message;\n"
    "        log.appendChild(p);\n"
    "        log.scrollTop = log.scrollHeight;\n"
    "    }\n"
    "    function clearLog() {\n"
    "        var log = document.getElementById(\"consoleLog\");\n"
    "        while (log.hasChildNodes()) {\n"
    "            log.removeChild(log.lastChild);\n"
    "        }\n"
    "    }\n"
    "</script>\n"
    "</div>\n";

constexpr char NODEBUG_TEXT[] = "<!-- DEBUG SECTION-->\n"
                                "<div id=\"debug-div\">\n"
                                "<script type=\"text/javascript\">\n"
                                "    function debug_print(message) {\n"
                                "    }\n"
                                "</script>\n"
                                "</div>\n";

// One walk over the section's pieces serves twice: to count its size and to fill it.
struct text_counter {
    size_t size = 0;
    constexpr void put(std::string_view text) { size += text.size(); }
    constexpr void put_lower(std::string_view text) { size += text.size(); }
};

template <size_t N> struct text_filler {
    std::array<char, N> text{};
    size_t at = 0;
    constexpr void put(std::string_view piece) {
        for (char c : piece)
            text[at++] = c;
    }
    constexpr void put_lower(std::string_view piece) {
        for (char c : piece)
            text[at++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
};

template <typename Sink> constexpr void write_section(Sink &out) {
    out.put(SECTION_HEAD);
    for (std::string_view code : debug_record_codes) {
        out.put("        <div class=\"outter\">\n"
                "            <div class=\"inner\">\n"
                "                <table id=\"t_");
        out.put_lower(code);
        out.put("_idx\" class=\"t1\">\n"
                "                <caption>");
        out.put(code);
        out.put("_KEY</caption>\n"
                "                <tbody class=\"tb1\"></tbody>\n"
                "                </table>\n"
                "                <table id=\"t_");
        out.put_lower(code);
        out.put("\" class=\"t2\">\n"
                "                <caption>");
        out.put(code);
        out.put("</caption>\n"
                "                <tbody class=\"tb2\"></tbody>\n"
                "                </table>\n"
                "            </div>\n"
                "            <button class=\"updatelogbutton\" onclick=\"fnshow_update('");
        out.put(code);
        out.put("',true)\">UPDATE</button>\n"
                "        </div>\n");
    }
    out.put(SECTION_TAIL);
}

constexpr size_t SECTION_SIZE = [] {
    text_counter counter;
    write_section(counter);
    return counter.size;
}();

constexpr std::array<char, SECTION_SIZE> SECTION = [] {
    text_filler<SECTION_SIZE> filler;
    write_section(filler);
    return filler.text;
}();

} // namespace

std::string_view debug_htm_text() {
    return {SECTION.data(), SECTION.size()};
}

void debug_htm(REQ_OUTPUTS *pOutp) {
    html_rawdata(pOutp, SECTION.data(), SECTION.size());
}

std::string_view nodebug_htm_text() {
    return {NODEBUG_TEXT, sizeof NODEBUG_TEXT - 1};
}

void nodebug_htm(REQ_OUTPUTS *pOutp) {
    html_rawdata(pOutp, NODEBUG_TEXT, sizeof NODEBUG_TEXT - 1);
}

void debug_flags_append(std::string &out, debug_flag_name_function name_of) {
    out += "    var debug_flags = [";
    for (int number = 0; number < DEBUG_FLAGS_MAX; number++) {
        // The name may fill what it is given without a terminator: one byte more stays zero.
        char flagname[80] = {};
        if (!name_of(number, flagname, sizeof flagname - 1))
            break;
        const char *dash = strchr(flagname, '-');
        out += '"';
        script_string_append(out, dash ? dash + 1 : flagname);
        out += " \",";
    }
    out += "];\n";
}

void debug_flags(REQ_OUTPUTS *pOutp) {
    std::string line;
    debug_flags_append(line, debug_flag_name);
    html_rawdata(pOutp, line.data(), line.size());
}
