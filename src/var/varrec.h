// The "VS" record's fields as its handler reads them, for the callers that must judge such a
// record before it runs (a web page's user may be refused one for what is wrong with it).
#pragma once

#include <cstddef>

#include "port/wintypes.h"

// The fields of a "VS" record: variable name and value, unit and device type characters, the
// device's name and address, and the bytes they take.
struct VS_RECORD_FIELDS {
    const char *name;
    const char *value;
    char unit;
    char device_type;
    const char *device[2];
    size_t length;
};
// Reads a "VS" record's body (total bytes) into *fields; null when it can be taken, else why
// not (a field that does not end inside it, a bad unit character, no or a too long variable
// name, no device).
const char *vs_record_fields(const char *body, size_t total, VS_RECORD_FIELDS *fields);
// Why a "VS" record's body (length bytes) cannot be taken on any unit; null when it can.
const char *vs_record_fault(const char *body, WORD length);
