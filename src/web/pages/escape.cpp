// The pages' two writers for outside values: HTML character references and script string
// content.
#include "web/pages/escape.h"

namespace {

const char HEX_DIGITS[] = "0123456789ABCDEF";

} // namespace

void html_attribute_append(std::string &out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\r':
            // A browser reads a bare CR as LF; a reference keeps it.
            out += "&#13;";
            break;
        case '\n':
            out += "&#10;";
            break;
        default:
            out += c;
        }
    }
}

void script_string_append(std::string &out, std::string_view text) {
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F || c == '<') {
            out += "\\u00";
            out += HEX_DIGITS[c >> 4];
            out += HEX_DIGITS[c & 0xF];
        } else {
            out += ch;
        }
    }
}

BOOL html_attribute_text(REQ_OUTPUTS *output, std::string_view text) {
    std::string e;
    e.reserve(text.size() + 16);
    html_attribute_append(e, text);
    return html_rawdata(output, e.data(), e.size());
}

BOOL script_string_text(REQ_OUTPUTS *output, std::string_view text) {
    std::string e;
    e.reserve(text.size() + 16);
    script_string_append(e, text);
    return html_rawdata(output, e.data(), e.size());
}
