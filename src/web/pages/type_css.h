// The main stylesheet: the one style element that the main page and the not-found page carry in
// their head. Its text is fixed (icons inline as data URIs), built once and appended whole.
#pragma once

#include <string>
#include <string_view>

#include "web/http.h"

// The whole style element, from "    <style type=\"text/css\">" to "    </style>", each line
// ending in a newline; the same text on every call.
std::string_view type_css_text();
void type_css_append(std::string &out);
// Appends the style element to the page; a failed growth is the output's own (html_rawdata).
void type_css(REQ_OUTPUTS *output);
