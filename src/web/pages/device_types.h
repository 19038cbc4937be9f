// The device-type tables of the main page's bootstrap script: the script object dvObj whose four
// arrays (dvclass, dvcomm, dvseridx, dvtlymdevtype) turn the device class, connection, serial
// port and tally-map device codes of the web channel into the texts the browser shows.
#pragma once

#include <string_view>

#include "web/http.h"

// The tables' 44 script lines, each ending in a line feed; the same bytes on every call.
std::string_view device_types_text();

// Appends the tables' lines to the page (one append); for the main page, inside its script.
void device_types(REQ_OUTPUTS *pOutp);
