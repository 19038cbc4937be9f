// The HTTP front: the embedded HTTP server on port 80 and the routing of its requests (files of
// the system folder by extension, wrapped text and data files, the information script, the page
// table, JSONP, the custom page); the page output record and its append operations; the split of
// query strings and form bodies into variable lists. Owns the page lock csHtml.
#pragma once

#include <cstdint>

#include "exec/task.h"
#include "port/win32.h"
#include "port/wintypes.h"

struct mg_connection;

// What a page function is given about one request.
struct REQ_INPUTS {
    const char *pURI;   // the decoded local URI
    const char *pPath;  // the same; the routing reads this one
    const char *pQuery; // GET: the query string (null when none); POST: the body as read
    int32_t ContentLength;
    DWORD LocalIpAddr;  // the Host header's IPv4 address, network order; 0 when none
    DWORD RemoteIpAddr; // the client's IPv4 address, network order; 0 when not IPv4
    BOOL fPostMethod;   // a POST: pQuery is its body (a login is taken only from one)
};

constexpr size_t REQ_TYPE_SIZE = 64;
constexpr size_t REQ_LOCATION_SIZE = 128;

// The reply one request produces; the body belongs to it and is freed after the reply.
struct REQ_OUTPUTS {
    int32_t ContentLength; // bytes in pEntityBody (the path's with its NUL when isfile)
    char *pEntityBody;
    size_t capacity; // bytes allocated for pEntityBody
    char ContentType[REQ_TYPE_SIZE];
    char StatusCode[REQ_TYPE_SIZE]; // "200 OK" unless the routing refuses
    BOOL isfile;                    // the body is a path for the HTTP server to send
    BOOL failed; // an append could not grow the body: it stays empty and the reply is a 500
    char Location[REQ_LOCATION_SIZE]; // a redirect's target; empty for none
    BOOL no_store;                    // no cache keeps the reply (a page of one web session)
};

// One variable of a query string or form body; names and values point into that text.
struct FORM_VARIABLE {
    char *pVar;
    char *pVal; // null when the variable has no "="
    FORM_VARIABLE *pNext;
};

constexpr int FORM_NO_ERR = 0;
constexpr int FORM_SYNTAX_ERR = -1;
constexpr int FORM_ALLOC_ERR = -2;
constexpr int FORM_MULT_FILE_ERR = -3;

// A page function: builds its whole page into the output; TRUE when it did.
typedef BOOL (*PAGE_FUNCTION)(REQ_INPUTS *request, REQ_OUTPUTS *output, FORM_VARIABLE *list,
                              void *param);

struct PAGE_ENT {
    const char *fnamep; // the name looked for in the path; null ends a table
    PAGE_FUNCTION ptr;
    const char *linknamep;
};

// The page lock: every page function and the JSONP buffer run under it.
extern CRITICAL_SECTION csHtml;

// What the HTTP front asks of the websocket server. Each slot may stay null (nothing is done).
struct web_http_hook_table {
    // Makes the websocket tables; called by web_init in every case.
    void (*websocket_init)();
    // Installs the websocket server; tried on each GET until it returns TRUE.
    BOOL (*websocket_start)();
};
extern web_http_hook_table web_http_hooks;

// The page lock and the web core; once, later calls do nothing.
void web_http_init();
// Start-up: the page lock, the web core and, when TCP/IP, the web server setting and the
// configuration format allow it, the web task that starts the HTTP server.
void web_init();
// The web task: waits for the configuration, starts the HTTP server (retried every 10 s while
// the port cannot be had, reported at ERR_SYSTEM) and ends.
DWORD web_task(USER_PTR user_ptr);
// Starts the HTTP server on the fixed port; FALSE (the server's reason printed) when it cannot.
BOOL StartWebServer(WORD port);
void StopWebServer();
// The begin-request callback; 1 when the request was answered here.
int event_handler(mg_connection *connection);
void WebServerError(BOOL fatal, const char *text);
void LogRequest();

// Routing of one request into the output record.
void GetURI(REQ_INPUTS *request, REQ_OUTPUTS *output);
void PostURI(REQ_INPUTS *request, REQ_OUTPUTS *output);

// The output record.
void hpg_SetDefOutput(REQ_INPUTS *request, REQ_OUTPUTS *output);
void hpg_FreeOutput(REQ_OUTPUTS *output);
// Sets the reply's status line text ("404 Not Found"); a failed output keeps its 500.
void hpg_SetStatus(REQ_OUTPUTS *output, const char *status);
// A redirect's status and target (a path of this server); the page built is its body.
void hpg_SetRedirect(REQ_OUTPUTS *output, const char *status, const char *location);
BOOL hpg_CreatePage(REQ_OUTPUTS *output);
BOOL hpg_DonePage(REQ_OUTPUTS *output);
// Appends the bytes from start up to end; FALSE (nothing appended) when empty or memory is short.
BOOL hpg_MemHtmlFile(REQ_OUTPUTS *output, const char *start, const char *end);
// Appends length bytes, growing the body geometrically. When it cannot grow, the output is
// marked failed: the body is dropped (length 0), the status becomes "500 Internal Server Error"
// and every later append does nothing, so no page tail ever goes out as a page. FALSE then,
// and on every append to a failed output.
BOOL html_rawdata(REQ_OUTPUTS *output, const char *data, size_t length);
BOOL html_rawtext(REQ_OUTPUTS *output, const char *text);
// How page bodies grow; realloc unless a test puts a failing one in its place.
extern void *(*html_body_realloc)(void *block, size_t size);
// Formats at most 510 characters and appends them.
void html_text_ex(REQ_OUTPUTS *output, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Appends text with &, < and > (and quotes) as HTML entities.
BOOL html_escaped_text(REQ_OUTPUTS *output, const char *text, size_t length);
void html_tagwopt_ex(REQ_OUTPUTS *output, const char *tag, ...);
void html_endtag_ex(REQ_OUTPUTS *output, const char *tag, ...);
// The page table entry for the request's path, or null.
const PAGE_ENT *hpg_PtableLoc(const PAGE_ENT *table, const REQ_INPUTS *request,
                              const REQ_OUTPUTS *output);

// Splits text in place into variables at "&" and the first "=" of each, then decodes each name
// and value as a form ("+" a blank, "%XX" a byte). Null with *error set when it cannot.
FORM_VARIABLE *GetFormVariableList(char *text, int *error);
void DeleteFormVariableList(FORM_VARIABLE *list);

// The HTTP server's fixed port and the websocket's.
constexpr WORD WEB_HTTP_PORT = 80;
// How long the web task waits before it tries a busy port again.
constexpr DWORD WEB_START_RETRY_MS = 10000;
// The HTTP server's workers. Each takes a whole request from the front and holds it until the
// reply has gone to the front, so pages are built side by side.
constexpr int WEB_HTTP_WORKERS = 64;
// How long a client may take to send its request headers, and its body, in all: one deadline
// from the connection, over every read.
constexpr DWORD WEB_HTTP_REQUEST_TIMEOUT_MS = 3000;
