// Layout control of Grass Valley TMV multiviewers over HTTP: the requests the driver sends,
// the judging of answers, the choice of a monitor and layout from a device's text, and the
// discovery of monitors and layouts from the multiviewer's linked XML documents, kept as one
// pugixml tree per port. The HTTP exchange and the publishing come in through TMV_FETCH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "comm/comerr.h"
#include "port/wintypes.h"

constexpr WORD TMV_MONITORS_MAX = 32;
constexpr WORD TIMESTAMP_SIZE = 19;
constexpr WORD UID_SIZE = 33;
constexpr WORD LAYOUTOBJ_NAME_SIZE = 64;
constexpr WORD TMV_VARIABLE_NAME_MAX = 26; // longer names would be cut by the variable service
constexpr WORD TMV_VARIABLE_VALUE_MAX = 119;
constexpr WORD TMV_POST_SIZE = 512;
constexpr LONG TMV_CONNECTION_TIMER = 30000;
constexpr LONG TMV_GET_TIMEOUT = 250;
constexpr size_t TMV_ANSWER_MAX = 1024 * 1024; // a longer answer is read, dropped and fails
constexpr WORD TMV_LINKS_MAX = 1024;           // expansions per discovery: ends a link cycle
constexpr const char *TMVROOT_URI = "multiviewer";

// ---- Requests and answers ----

// "GET <uri> HTTP/1.1" CRLF CRLF; 0 when the uri is unsafe or does not fit.
WORD tmv_get_request_format(const char *uri, char *dst, WORD size);
// The active-layout POST with its entity "ActiveLayout=<uid>"; COMERR_BUFFER when it would have
// TMV_POST_SIZE characters or more, COMERR_GENERAL for an unsafe uri or uid.
COMERR tmv_post_request_format(const char *uri, const char *uid, char *dst, WORD size,
                               WORD *length);
// TRUE when the text starts with "HTTP/"; then the status code.
BOOL tmvctrl_gethttprespond(const char *buffer, int *code);
// The length of the answer at the head of text when its Content-Length frames it; 0 while its
// head or body is still to come; TMV_ANSWER_UNFRAMED when it has no status line, no or a bad
// Content-Length, or a transfer coding: such an answer ends where the line falls silent.
constexpr size_t TMV_ANSWER_UNFRAMED = SIZE_MAX;
size_t tmv_answer_length(const char *text, size_t length);
// A document answer is usable when it is not empty and has no status line or status 200.
BOOL tmv_answer_ok(const char *answer, size_t length);
// A uri or uid can go into a request line: no CR, LF, space or control byte, not empty.
BOOL tmv_value_safe(const char *value);
// The time stamp between the first "<time_stamp>" and "</time_stamp>", at most 19 characters;
// its length (0 when absent) and start.
WORD tmvctrl_get_timestamp(const char *text, size_t *start);

// From a device's evaluated text "MONITOR<n>=<layout>" on a port: the URI variable's name
// ("<port>::MONITOR<n>-URI") and the layout entry's name ("<port>::MONITOR<n>:<layout>").
// FALSE when the text names nothing that could have been published.
BOOL tmvctrl_layout_names(const char *port_name, const char *text, char *variable,
                          WORD variable_size, char *entry, WORD entry_size);

// ---- Discovery ----

enum class TVM_STATE { START = 0, LOCATE = 1, IDLE = 2 };

struct TMV_FETCH {
    void *context;
    // GETs the document at uri; TRUE with its whole answer (status judged by the caller).
    BOOL (*get)(void *context, const char *uri, std::string *answer);
    // The connection check; 0 with its answer.
    COMERR (*check)(void *context, std::string *answer);
    // Publishes monitor n (path, URI) and layout k of monitor n (name, uid).
    void (*monitor)(void *context, WORD n, const char *path, const char *uri);
    void (*layout)(void *context, WORD n, WORD k, const char *name, const char *uid);
};

struct TMV_MONITORS {
    WORD ctrl_port;
    char port_name[28];
    char ip[16];
    TVM_STATE state;
    WORD n;
    WORD links;              // links expanded in this discovery
    pugi::xml_document *xml; // the tree being assembled, nullptr outside LOCATE
    LONG connect_timer;
    char time_stamp[TIMESTAMP_SIZE + 1];
};

// A record at START with no tree.
void tmvctrl_xmlinit(TMV_MONITORS *tmv);
// Frees the tree, if any.
void tmvctrl_clear_ez(TMV_MONITORS *tmv);
// One discovery step; elapsed is the milliseconds since the previous one (IDLE's countdown).
void tmvctrl_xmlupdate(TMV_MONITORS *tmv, const TMV_FETCH *fetch, LONG elapsed);
// The element search of discovery from `start`: depth first, names grouped as the multiviewer
// writes them, a stop element neither entered nor passed sideways.
pugi::xml_node tmvctrl_find(pugi::xml_node start, const char *tag, const char *endtag);
// Reads every layouts list of the tree, publishing through fetch; the number of monitors.
WORD tmvctrl_processmonitors(TMV_MONITORS *tmv, const TMV_FETCH *fetch);
