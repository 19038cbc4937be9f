// The two writers every page uses for a value taken from a request, a setting or a stored
// default: HTML character references for an attribute value, and escape sequences for the
// inside of a double-quoted script string. What they write reads back as the original text.
#pragma once

#include <string>
#include <string_view>

#include "web/http.h"

// Appends text for an attribute value in single or double quotes: "&", "<", ">", '"', "'", CR
// and LF become character references; every other byte stays as it is.
void html_attribute_append(std::string &out, std::string_view text);

// Appends text as the inside of a double-quoted script string: a backslash and a double quote
// get a backslash, CR and LF become "\r" and "\n", every other control character, DEL and "<"
// become "\u00XX"; so nothing in it can end the string, the line or the script element.
void script_string_append(std::string &out, std::string_view text);

// The same two appended to a page (one append each); FALSE when the page could not grow.
BOOL html_attribute_text(REQ_OUTPUTS *output, std::string_view text);
BOOL script_string_text(REQ_OUTPUTS *output, std::string_view text);
