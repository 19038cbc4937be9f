// Request parameters, the JSONP API ("info" and the administrator's "restart"), the generated
// information script "zeredur.js", files copied into page output, the delayed restart and the
// string helpers of the web server. Owns the shared JSON buffer, used under csHtml only.
#pragma once

#include <cstddef>

#include "port/wintypes.h"
#include "web/http.h"

constexpr size_t WEB_PARAM_SIZE = 202; // a value slot: 201 characters and the NUL
constexpr int WEB_PARAM_MAX = 31;      // values in one list of slots
constexpr size_t JSONP_BUFFER_SIZE = 4096;
constexpr size_t JSONP_NAME_MAX = 127; // callback and query names
constexpr int32_t JSONP_RESTART_MS = 5000;
constexpr size_t WEB_ERROR_TEXT_SIZE = 100;

extern char jsonp_buffer[JSONP_BUFFER_SIZE];

// Parameter lists. 0 and a list (none when text is null); 1 with the error's text on a split error.
int web_create_request_param_list(char *text, FORM_VARIABLE **list, char *error_text,
                                  size_t error_size);
void web_free_request_param_list(FORM_VARIABLE *list);
// The parse error page: "Error parsing request string: %s\n" (status 400).
void web_parse_request_param_error(REQ_OUTPUTS *output, const char *error_text);
// The first value of name (any case) into value (size bytes); trimmed unless "ap" or "ap1";
// empty when there is none.
void web_get_request_param_one(FORM_VARIABLE *list, const char *name, char *value, size_t size);
// Every value of name, in order, into slots of WEB_PARAM_SIZE; at most WEB_PARAM_MAX; the count.
int web_get_request_param(FORM_VARIABLE *list, const char *name, char (*values)[WEB_PARAM_SIZE]);
// Rows ended by row_end; per row the last value of box, or the default. The number of rows
// (at most WEB_PARAM_MAX).
int web_get_request_param_check_box(FORM_VARIABLE *list, const char *row_end, const char *box,
                                    const char *default_value, char (*values)[WEB_PARAM_SIZE]);
void MyFormError(int error, char *text, size_t size);

// JSONP: the reply's length, 0 for none (the routing then gives the custom page). A bad callback
// name is answered 400 here.
int32_t web_jsonp(REQ_INPUTS *request, REQ_OUTPUTS *output, const char *query_name,
                  FORM_VARIABLE *list);
// Appends "var _zeredur =" and the information JSON; its length.
int32_t web_zeredur(REQ_INPUTS *request, REQ_OUTPUTS *output);
// Writes the information JSON at offset of buffer (size bytes); the new end offset.
size_t zeredur_json(DWORD ip_network_order, char *buffer, size_t size, size_t offset);
// True when name may be used as a JSONP callback: [A-Za-z_$][A-Za-z0-9_$.]*, at most 127.
bool jsonp_callback_valid(const char *name);
// Appends text as the inside of a JSON string (quotes, backslashes and control characters
// escaped) at offset; the new end offset, never past size - 1.
size_t json_escape(char *buffer, size_t size, size_t offset, const char *text);

// Appends a page file of the system folder to the page: a plain name (letters, digits, "_",
// "-", "."; a leading "/" is dropped) ending in ".html" or ".htm", any case, whose real path
// (links followed) lies in the folder, and a regular file. 0 when it was read whole; 1 when it
// is no such file or cannot be opened or read (what was read before a read error stays).
int web_incfile(REQ_OUTPUTS *output, const char *name);
// Copies the file at path into buffer from offset, at most size - offset bytes, adding what
// was copied to *length. 1 on a read error or when the file does not fit (reported), else 0
// (also when it cannot be opened).
int web_incfile_ex(const char *path, char *buffer, size_t size, int32_t *length, size_t offset,
                   BOOL line_mode, BOOL translate);
// Prints "\n<source>: Restart in <ms> mSec", waits ms in the calling task, restarts.
void web_sysrestart(int32_t ms, const char *source);
// Starts a task that restarts the program after ms; returns at once. FALSE when none could start.
BOOL web_sysrestart_later(int32_t ms, const char *source);

// String helpers.
void append_space(char *text, size_t length);
void web_cut_head_tail_space(char *text, size_t size);
// Percent-encodes "%", "&", "+" and "=" in place; text's buffer holds size bytes. FALSE (text
// unchanged) when the result would not fit.
BOOL web_convert_speical_char(char *text, size_t size);
BOOL seperate_string_field(const char *text, char *target, char separator, int n, int *start,
                           int *length);
int seperate_string_array(const char *text, char *fields, char separator, int count, int width);
