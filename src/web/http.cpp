// The HTTP front: starts CivetWeb on loopback behind the port's front (httpfront.cpp), with a
// pool of workers, and answers every request in its begin-request callback: files of the system
// folder by extension, text and data files wrapped for display or for a script, the information
// script, the page table, JSONP and the custom page. Who may read what is decided here; the reply's
// status follows the outcome.
#include "web/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <civetweb.h>

#include "cfg/cfgconvert.h"
#include "cfg/cfgstore.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "core/folders.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "util/snprintf.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_ft.h"
#include "web/api/wapi_rights.h"
#include "web/httpfront.h"
#include "web/jsonp.h"
#include "web/pages/pages.h"
#include "web/waccount.h"
#include "web/websocket.h"
#include "web/wsession.h"

CRITICAL_SECTION csHtml;
void *(*html_body_realloc)(void *block, size_t size) = realloc;
web_http_hook_table web_http_hooks = {.websocket_init = nullptr, .websocket_start = nullptr};

namespace {

mg_context *http_context = nullptr;
std::atomic<bool> websocket_started{false};
std::atomic<bool> websocket_start_refused{false};
TASKHDL web_task_no = NULL_TASK;

constexpr size_t HOST_MAX = 127;
constexpr size_t EXT_MAX = 15;
constexpr size_t READ_PATH_MAX = 100;  // the file layer's limit for a file the program reads
constexpr size_t SEND_PATH_MAX = 1024; // a file the HTTP server sends
constexpr size_t POST_BODY_MAX = 1024;
constexpr size_t DATA_NAME_MAX = 63;

const char FILE_EMPTY_TEXT[] = "ERROR: File is already Open/Empty!";
const char FILE_REFUSED_TEXT[] = "ERROR: File not permitted!";
const char STATUS_OK[] = "200 OK";
const char STATUS_BAD_REQUEST[] = "400 Bad Request";
const char STATUS_FORBIDDEN[] = "403 Forbidden";
const char STATUS_NOT_FOUND[] = "404 Not Found";
const char STATUS_FAILED[] = "500 Internal Server Error";

struct html_lock {
    html_lock() { EnterCriticalSection(&csHtml); }
    ~html_lock() { LeaveCriticalSection(&csHtml); }
    html_lock(const html_lock &) = delete;
    html_lock &operator=(const html_lock &) = delete;
};

// ---- Output record ----

bool reserve(REQ_OUTPUTS *o, size_t more) {
    size_t need = static_cast<size_t>(o->ContentLength) + more + 1;
    if (need > INT32_MAX)
        return false;
    if (need <= o->capacity && o->pEntityBody)
        return true;
    size_t grown = o->capacity < 256 ? 256 : o->capacity;
    while (grown < need)
        grown *= 2;
    char *p = static_cast<char *>(html_body_realloc(o->pEntityBody, grown));
    if (!p)
        return false;
    o->pEntityBody = p;
    o->capacity = grown;
    return true;
}

// ---- Paths ----

bool ieq(const char *a, const char *b) {
    return strcasecmp(a, b) == 0;
}

// The text after the last "/" (or ":").
const char *file_name_part(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == ':')
            name = p + 1;
    return name;
}

// True when path lies inside folder: equal to it, or folder followed by "/" and more.
bool inside(const char *path, const char *folder) {
    size_t n = strlen(folder);
    while (n > 1 && folder[n - 1] == '/')
        n--;
    if (n == 0 || strncmp(path, folder, n) != 0)
        return false;
    return path[n] == '/' || path[n] == 0;
}

// Files never served: identity files (".ID"), the private records "PI.CFG" and anything in a
// "WAPI" folder (permission and user files of the web API).
bool never_served(const char *path) {
    const char *name = file_name_part(path);
    size_t n = strlen(name);
    if (n >= 3 && ieq(name + n - 3, ".ID"))
        return true;
    if (ieq(name, "PI.CFG"))
        return true;
    return wapi_ft_in_wapi_folder(path);
}

// The arguments files hold the unit's settings (and the websocket service id).
bool arguments_file(const char *path) {
    const char *name = file_name_part(path);
    return ieq(name, "ZEBARG.TXT") || ieq(name, "ZEBAUTOCFG.TXT");
}

// The real path of a folder, into out; false when it does not resolve.
bool real_folder(const char *folder, std::string *out) {
    if (!folder[0])
        return false;
    char *r = realpath(folder, nullptr);
    if (!r)
        return false;
    *out = r;
    free(r);
    return true;
}

// True when the resolved path lies inside the system folder, or, with any_folder, also the log
// folder or the configuration folder in use, all compared by whole path components.
bool inside_served_folders(const char *resolved, bool any_folder) {
    const char *folders[] = {fileuser_system_path, fileuser_log_path, fileuser_cfg_path};
    int n = any_folder ? 3 : 1;
    for (int i = 0; i < n; i++) {
        std::string real;
        if (real_folder(folders[i], &real) && inside(resolved, real.c_str()))
            return true;
    }
    return false;
}

// The same on the path as built, before it is resolved.
bool lexically_inside(const char *built) {
    const char *folders[] = {fileuser_system_path, fileuser_log_path, fileuser_cfg_path};
    for (const char *f : folders)
        if (f[0] && inside(built, f))
            return true;
    return false;
}

// ---- Session checks for file reads ----

// A valid "_se" in the request's query: any session with an account (table type 0), or an
// administrator's (table type 1). A web administrator (a "UD" account) has no account of a
// level: its session counts as the top level's.
bool session_allows(const REQ_INPUTS *rq, WORD table_type) {
    if (!rq->pQuery)
        return false;
    std::string query = rq->pQuery;
    int error = FORM_NO_ERR;
    FORM_VARIABLE *list = GetFormVariableList(query.data(), &error);
    if (!list)
        return false;
    char id[WEB_SESSION_ID_SIZE + 8];
    WORD account = web_check_session_valid(table_type, list, id, sizeof id, nullptr);
    DeleteFormVariableList(list);
    if (account < WEB_MAX_USER)
        return true;
    WEB_SESSION_OBJECT_TAG s{};
    return account == WEB_SESSION_BAD_ID && web_session_find(id, &s) &&
           s.account_index >= WEB_MAX_USER && wapi_user_is_admin(s.name) && web_session_use(id);
}

enum class read_access { ok, missing, refused, not_served };

// Decides whether the file of a read type may be read and where it is: the resolved path into
// *resolved. A path with a folder names a file by its full path on the unit (an administrator's
// read); any other is a file of the system folder.
read_access resolve_read(const REQ_INPUTS *rq, std::string *resolved) {
    const char *path = rq->pPath;
    bool full = strchr(path + 1, '/') != nullptr;
    if (never_served(path))
        return read_access::not_served;
    char built[FOLDER_MAX];
    if (full) {
        if (!fileuser_root_path(built, sizeof built, path))
            return read_access::not_served;
        if (!lexically_inside(built))
            return read_access::not_served;
    } else if (!format_whole(built, sizeof built, "%s%s", fileuser_system_path, path)) {
        return read_access::not_served;
    }
    if (strlen(built) >= READ_PATH_MAX)
        return read_access::missing;
    bool admin = full || arguments_file(built);
    if (!session_allows(rq, admin ? 1 : 0))
        return read_access::refused;
    char *real = realpath(built, nullptr);
    if (!real)
        return read_access::missing;
    *resolved = real;
    free(real);
    if (!inside_served_folders(resolved->c_str(), full) || never_served(resolved->c_str()))
        return read_access::not_served;
    // A link in the system folder to an arguments file asks for what the file itself does.
    if (!admin && arguments_file(resolved->c_str()) && !session_allows(rq, 1))
        return read_access::refused;
    return read_access::ok;
}

// The whole file into *content; false when it cannot be opened or read.
bool read_whole(const char *path, std::string *content) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!ok)
        return false;
    // Room for a file that grows a little between the size and the copy: the copy stops at it.
    size_t size = static_cast<size_t>(st.st_size) + 80;
    char *buffer = static_cast<char *>(malloc(size));
    if (!buffer) {
        dbg_printf("\nWEBSERVER: Not enough RAM to Load js file");
        return false;
    }
    int32_t length = 0;
    int r = web_incfile_ex(path, buffer, size, &length, 0, FALSE, FALSE);
    content->assign(buffer, static_cast<size_t>(length));
    free(buffer);
    return r == 0 || length > 0;
}

// ---- The groups of file types ----

enum class file_group { none, sent, wrapped, data };

file_group group_of(const char *ext, bool *close_pre, const char **type) {
    static const char *const sent[] = {"js", "png", "ico", "jpg", "css", "gif"};
    *close_pre = false;
    *type = "text/html";
    if (ieq(ext, "txt") || ieq(ext, "log")) {
        *close_pre = true;
        return file_group::wrapped;
    }
    if (ieq(ext, "json"))
        return file_group::wrapped;
    for (const char *s : sent)
        if (ieq(ext, s)) {
            if (ieq(ext, "js"))
                *type = "text/javascript";
            return file_group::sent;
        }
    if (ieq(ext, "dev") || ieq(ext, "xml")) {
        *type = "text/javascript";
        return file_group::data;
    }
    return file_group::none;
}

// A file the HTTP server sends: always from the system folder, whatever folders the path names.
void serve_sent(const REQ_INPUTS *rq, REQ_OUTPUTS *out) {
    char built[SEND_PATH_MAX];
    if (never_served(rq->pPath) ||
        !format_whole(built, sizeof built, "%s%s", fileuser_system_path, rq->pPath) ||
        strlen(built) + 1 >= SEND_PATH_MAX) {
        hpg_SetStatus(out, STATUS_NOT_FOUND);
        return;
    }
    // Only a path resolved and checked goes to the HTTP server: one that does not resolve (a
    // missing file, a link to nothing yet) is answered here, never handed on as it was asked.
    char *real = realpath(built, nullptr);
    if (!real) {
        hpg_SetStatus(out, STATUS_NOT_FOUND);
        return;
    }
    std::string path = real;
    free(real);
    struct stat st = {};
    if (!inside_served_folders(path.c_str(), false) || never_served(path.c_str()) ||
        stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        hpg_SetStatus(out, STATUS_NOT_FOUND);
        return;
    }
    html_rawdata(out, path.c_str(), path.size() + 1);
    out->isfile = TRUE;
}

void serve_wrapped(const REQ_INPUTS *rq, REQ_OUTPUTS *out, bool close_pre) {
    std::string resolved;
    read_access access = resolve_read(rq, &resolved);
    std::string content;
    if (access == read_access::ok && !read_whole(resolved.c_str(), &content))
        access = read_access::missing;
    if (access != read_access::ok || content.empty()) {
        // An empty file is read, and says so; the others are refused or missing.
        if (access == read_access::refused)
            hpg_SetStatus(out, STATUS_FORBIDDEN);
        else if (access != read_access::ok)
            hpg_SetStatus(out, STATUS_NOT_FOUND);
        html_rawtext(out, access == read_access::refused ? FILE_REFUSED_TEXT : FILE_EMPTY_TEXT);
        return;
    }
    // Text goes out escaped: a log line or an upload must never run as a page's script.
    if (html_rawtext(out, "<pre>") && html_escaped_text(out, content.data(), content.size()) &&
        close_pre)
        html_rawtext(out, "</pre>");
}

// Appends text as the inside of a single-quoted script string.
bool script_escaped(REQ_OUTPUTS *out, const std::string &text) {
    std::string e;
    e.reserve(text.size() + text.size() / 8 + 16);
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        switch (c) {
        case '\\':
            e += "\\\\";
            break;
        case '\'':
            e += "\\'";
            break;
        case '\n':
            e += "\\n";
            break;
        case '\r':
            e += "\\r";
            break;
        case '/':
            // "</script>" must not end the element the statement sits in.
            e += i > 0 && text[i - 1] == '<' ? "\\/" : "/";
            break;
        default:
            e += c;
        }
    }
    return html_rawdata(out, e.data(), e.size());
}

void serve_data(const REQ_INPUTS *rq, REQ_OUTPUTS *out) {
    const char *path = rq->pPath;
    const char *name = file_name_part(path);
    const char *dot = strrchr(name, '.');
    // The variable's name is the file's base name, kept to the characters of a script name.
    char base[DATA_NAME_MAX + 2] = {};
    size_t n = 0;
    if (name[0] >= '0' && name[0] <= '9')
        base[n++] = '_';
    for (const char *p = name; p < dot && n < DATA_NAME_MAX; p++) {
        char c = *p;
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$';
        base[n++] = word ? c : '_';
    }
    char ext[EXT_MAX + 1] = {};
    MySnprintf(ext, sizeof ext, "%s", dot + 1);
    char head[DATA_NAME_MAX + EXT_MAX + 16];
    MySnprintf(head, sizeof head, "var %s_%s=%c", base, ext, 39);

    std::string resolved;
    read_access access = resolve_read(rq, &resolved);
    std::string content;
    if (access == read_access::ok && !read_whole(resolved.c_str(), &content))
        access = read_access::missing;
    if (access == read_access::refused)
        hpg_SetStatus(out, STATUS_FORBIDDEN);
    else if (access != read_access::ok)
        hpg_SetStatus(out, STATUS_NOT_FOUND);
    if (html_rawtext(out, head) && script_escaped(out, content))
        html_rawtext(out, "'");
}

void route_pages(REQ_INPUTS *rq, REQ_OUTPUTS *out) {
    const PAGE_ENT *entry = hpg_PtableLoc(web_page_table, rq, out);
    std::string query = rq->pQuery ? rq->pQuery : "";
    FORM_VARIABLE *list = nullptr;
    char error_text[WEB_ERROR_TEXT_SIZE];
    if (web_create_request_param_list(rq->pQuery ? query.data() : nullptr, &list, error_text,
                                      sizeof error_text) != 0) {
        web_parse_request_param_error(out, error_text);
        return;
    }
    const char *jsonp = strstr(rq->pPath, "/JSONP");
    if (entry) {
        entry->ptr(rq, out, list, nullptr);
    } else if (jsonp) {
        char name[64];
        MySnprintf(name, sizeof name, "%.63s", jsonp + 6);
        if (web_jsonp(rq, out, name, list) == 0)
            custom_page_fun(rq, out, list, nullptr);
    } else {
        custom_page_fun(rq, out, list, nullptr);
    }
    web_free_request_param_list(list);
}

int port_bind_error(WORD port);

// The websocket server is installed from the first GET; while it cannot be, each GET tries
// again, so a port 3000 that was busy at start is taken once it is free. A busy port is found
// before the install, which would take it for installed and only retry the bind: it is
// reported once, naming the port and why.
void websocket_start_try() {
    if (websocket_started.load() || !web_http_hooks.websocket_start)
        return;
    int error = port_bind_error(WEBSOCKET_TCPIP_PORT);
    if (!error && web_http_hooks.websocket_start()) {
        websocket_started = true;
        dbg_printf("\nStarting ZEB WEBSocketServer !");
    } else if (!websocket_start_refused.exchange(true)) {
        report_error(ERR_SYSTEM, "WebSocket: Can't Install!");
        if (error) {
            char text[160];
            MySnprintf(text, sizeof text,
                       "WebSocket: port %u cannot be bound (%s): the web console's link starts "
                       "once it can",
                       static_cast<unsigned>(WEBSOCKET_TCPIP_PORT), strerror(error));
            report_error(ERR_WARNING, text);
        }
    }
}

// ---- Replies ----

int status_number(const REQ_OUTPUTS *o) {
    int code = atoi(o->StatusCode);
    return code >= 100 && code <= 599 ? code : 200;
}

void write_reply(mg_connection *c, REQ_OUTPUTS *o, bool cors) {
    if (o->ContentLength > 0 && o->isfile) {
        mg_send_file(c, o->pEntityBody);
        return;
    }
    if (o->ContentLength <= 0) {
        int code = status_number(o);
        if (code == 200)
            mg_send_http_error(c, 500, "%s", "Empty page");
        else
            mg_send_http_error(c, code, "%s", o->StatusCode + 4);
        return;
    }
    // A redirect names its target; neither it (it answers one login) nor a page of one web
    // session is kept by a cache, so Back after a logout asks the unit again.
    std::string location;
    if (o->Location[0])
        location = std::string("Location: ") + o->Location + "\r\n";
    if (o->Location[0] || o->no_store)
        location += "Cache-Control: no-store\r\n";
    mg_printf(c, "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %ld\r\n%s%s\r\n",
              o->StatusCode, o->ContentType, static_cast<long>(o->ContentLength) + 2,
              cors ? "Access-Control-Allow-Origin: * \r\n" : "", location.c_str());
    mg_write(c, o->pEntityBody, static_cast<size_t>(o->ContentLength));
    mg_write(c, "\r\n", 2);
}

// Reads at most the first 1024 bytes of a POST body (a form is never longer) into body. The
// front has read the body whole before passing the request, so this takes it from loopback;
// the time-out stays a bound of its own all the same. FALSE when the declared body did not
// come in time.
bool post_body_read(mg_connection *c, const mg_request_info *info, char *body, size_t *have) {
    size_t want = POST_BODY_MAX;
    if (info->content_length >= 0 && static_cast<uint64_t>(info->content_length) < want)
        want = static_cast<size_t>(info->content_length);
    DWORD start = read_timer_tick();
    *have = 0;
    while (*have < want) {
        if (read_timer_tick() - start > WEB_HTTP_REQUEST_TIMEOUT_MS)
            return false;
        // Small reads: each returns as soon as its bytes came, so the limit above is looked at.
        size_t ask = want - *have < 64 ? want - *have : 64;
        int n = mg_read(c, body + *have, ask);
        if (n <= 0)
            return info->content_length < 0; // a body without a length ends with the connection
        *have += static_cast<size_t>(n);
    }
    return true;
}

DWORD host_address(mg_connection *c) {
    const char *host = mg_get_header(c, "Host");
    char text[HOST_MAX + 1];
    MySnprintf(text, sizeof text, "%.127s", host ? host : "");
    char *colon = strchr(text, ':');
    if (colon)
        *colon = 0;
    in_addr a = {};
    if (inet_pton(AF_INET, text, &a) == 1)
        return a.s_addr;
    // A host name (or no Host at all): the address of the network device the web server is
    // set up on, which is the connection's own address on a unit with one web interface.
    WORD device = comtcpip_network_device[COMTCPIP_EPORT_WEB];
    if (device < comtcpip_number_network_devices && device < MAX_NETWORK_DEVICES)
        return htonl(comtcpip_local_network_info_read(device, NETINFO_IPADDRESS));
    return 0;
}

// The server's threads are the program's: registered with the port layer, named by handle.
// Adopting them is expected, so it is not logged as a stray thread.
void *http_thread_start(const mg_context *, int) {
    DWORD handle = GetCurrentThreadId_raw();
    char name[16];
    snprintf(name, sizeof name, "httpsrv-%u", static_cast<unsigned>(handle));
    pthread_setname_np(pthread_self(), name);
    return nullptr;
}

void http_thread_exit(const mg_context *, int, void *) {}

// 0 when the port can be bound on every address, else why not (an errno: in use, or no right
// to a port below 1024). CivetWeb 1.15 faults inside its own report of a port it cannot bind,
// so a busy port is found here and never handed to it.
int port_bind_error(WORD port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    int error = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// Why the front's port could not be bound at the last try (an errno), 0 when it could.
std::atomic<int> http_port_error{0};

} // namespace

// ---- Output record operations ----

void hpg_SetDefOutput(REQ_INPUTS *, REQ_OUTPUTS *output) {
    free(output->pEntityBody);
    *output = REQ_OUTPUTS{};
    MySnprintf(output->ContentType, sizeof output->ContentType, "%s", "text/html");
    MySnprintf(output->StatusCode, sizeof output->StatusCode, "%s", STATUS_OK);
}

void hpg_FreeOutput(REQ_OUTPUTS *output) {
    free(output->pEntityBody);
    output->pEntityBody = nullptr;
    output->capacity = 0;
    output->ContentLength = 0;
}

void hpg_SetStatus(REQ_OUTPUTS *output, const char *status) {
    if (output->failed)
        return;
    MySnprintf(output->StatusCode, sizeof output->StatusCode, "%s", status);
}

void hpg_SetRedirect(REQ_OUTPUTS *output, const char *status, const char *location) {
    if (output->failed)
        return;
    // A target that does not fit, or that could end its header line, is no redirect.
    if (strlen(location) >= sizeof output->Location || strpbrk(location, "\r\n")) {
        report_error(ERR_WARNING, "Web: redirect target too long or not one line");
        MySnprintf(output->StatusCode, sizeof output->StatusCode, "%s", STATUS_FAILED);
        return;
    }
    MySnprintf(output->StatusCode, sizeof output->StatusCode, "%s", status);
    MySnprintf(output->Location, sizeof output->Location, "%s", location);
}

BOOL html_rawdata(REQ_OUTPUTS *output, const char *data, size_t length) {
    if (output->failed)
        return FALSE;
    if (!reserve(output, length)) {
        // A page cut short is no page: had the next append started it again from empty, the
        // browser would get the page's tail (half a script) as a whole page. The output stays
        // failed instead, empty, and the server answers it with a 500.
        report_error(ERR_WARNING, "Web: not enough memory for the page");
        free(output->pEntityBody);
        output->pEntityBody = nullptr;
        output->capacity = 0;
        output->ContentLength = 0;
        output->failed = TRUE;
        MySnprintf(output->StatusCode, sizeof output->StatusCode, "%s", STATUS_FAILED);
        return FALSE;
    }
    memcpy(output->pEntityBody + output->ContentLength, data, length);
    output->ContentLength += static_cast<int32_t>(length);
    output->pEntityBody[output->ContentLength] = 0;
    return TRUE;
}

BOOL html_rawtext(REQ_OUTPUTS *output, const char *text) {
    return html_rawdata(output, text, strlen(text));
}

BOOL hpg_CreatePage(REQ_OUTPUTS *output) {
    output->ContentLength = 0;
    return html_rawtext(output, "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n");
}

BOOL hpg_DonePage(REQ_OUTPUTS *output) {
    return html_rawtext(output, "</body>\r\n</html>\r\n");
}

BOOL hpg_MemHtmlFile(REQ_OUTPUTS *output, const char *start, const char *end) {
    if (!start || end <= start)
        return FALSE;
    return html_rawdata(output, start, static_cast<size_t>(end - start));
}

void html_text_ex(REQ_OUTPUTS *output, const char *format, ...) {
    char text[511];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    html_rawdata(output, text, strnlen(text, sizeof text - 1));
}

BOOL html_escaped_text(REQ_OUTPUTS *output, const char *text, size_t length) {
    std::string e;
    e.reserve(length + length / 8 + 16);
    for (size_t i = 0; i < length; i++) {
        switch (text[i]) {
        case '&':
            e += "&amp;";
            break;
        case '<':
            e += "&lt;";
            break;
        case '>':
            e += "&gt;";
            break;
        case '"':
            e += "&quot;";
            break;
        default:
            e += text[i];
        }
    }
    return html_rawdata(output, e.data(), e.size());
}

void html_tagwopt_ex(REQ_OUTPUTS *, const char *, ...) {}
void html_endtag_ex(REQ_OUTPUTS *, const char *, ...) {}

const PAGE_ENT *hpg_PtableLoc(const PAGE_ENT *table, const REQ_INPUTS *request,
                              const REQ_OUTPUTS *) {
    const char *path = request->pPath;
    if (!path || !path[0])
        return nullptr;
    if (path[1] == 0)
        return &table[0];
    for (const PAGE_ENT *e = table; e->fnamep; e++)
        if (e->fnamep[0] && strstr(path + 1, e->fnamep))
            return e;
    return nullptr;
}

// ---- Variable lists ----

namespace {

// Decodes a name or value in place ("+" a blank, "%XX" a byte); false when memory is short.
bool decode_in_place(char *text) {
    size_t n = strlen(text);
    if (n == 0)
        return true;
    if (!strchr(text, '%') && !strchr(text, '+'))
        return true;
    char *decoded = static_cast<char *>(malloc(n + 1));
    if (!decoded)
        return false;
    int m = mg_url_decode(text, static_cast<int>(n), decoded, static_cast<int>(n + 1), 1);
    if (m >= 0)
        memcpy(text, decoded, static_cast<size_t>(m) + 1);
    free(decoded);
    return true;
}

} // namespace

FORM_VARIABLE *GetFormVariableList(char *text, int *error) {
    *error = FORM_NO_ERR;
    if (!text)
        return nullptr;
    bool empty = text[0] == 0;
    auto *first = static_cast<FORM_VARIABLE *>(calloc(1, sizeof(FORM_VARIABLE)));
    if (!first) {
        *error = FORM_ALLOC_ERR;
        return nullptr;
    }
    FORM_VARIABLE *current = first;
    int with_value = 0;
    for (char *piece = text;;) {
        char *amp = strchr(piece, '&');
        if (amp) {
            *amp = 0;
        } else {
            char *cr = strchr(piece, '\r');
            if (cr)
                *cr = 0;
        }
        current->pVar = piece;
        char *eq = strchr(piece, '=');
        if (eq) {
            *eq = 0;
            current->pVal = eq + 1;
            with_value++;
        }
        if (!amp)
            break;
        piece = amp + 1;
        auto *next = static_cast<FORM_VARIABLE *>(calloc(1, sizeof(FORM_VARIABLE)));
        if (!next) {
            *error = FORM_ALLOC_ERR;
            break;
        }
        current->pNext = next;
        current = next;
    }
    if (*error == FORM_NO_ERR && with_value == 0 && !empty)
        *error = FORM_SYNTAX_ERR;
    for (FORM_VARIABLE *v = first; v && *error == FORM_NO_ERR; v = v->pNext)
        if (!decode_in_place(v->pVar) || (v->pVal && !decode_in_place(v->pVal)))
            *error = FORM_ALLOC_ERR;
    if (*error != FORM_NO_ERR) {
        DeleteFormVariableList(first);
        return nullptr;
    }
    return first;
}

void DeleteFormVariableList(FORM_VARIABLE *list) {
    while (list) {
        FORM_VARIABLE *next = list->pNext;
        free(list);
        list = next;
    }
}

// ---- Routing ----

namespace {

// What the user of a page's web session may do, as the web API's checks decide it: the script
// "zerights.js" with the page's "_se". Without a live web session it says none, so the page
// offers nothing, and why the session ended ("_zebended").
void serve_rights(REQ_INPUTS *request, REQ_OUTPUTS *output) {
    char id[WEB_SESSION_ID_SIZE + 8] = {};
    if (request->pQuery) {
        std::string query = request->pQuery;
        int error = FORM_NO_ERR;
        if (FORM_VARIABLE *list = GetFormVariableList(query.data(), &error)) {
            web_get_request_param_one(list, "_se", id, sizeof id);
            DeleteFormVariableList(list);
        }
    }
    char script[4096];
    WEB_SESSION_OBJECT_TAG s{};
    size_t n = 0;
    if (id[0] && web_session_find(id, &s) && s.name[0]) {
        s.name[sizeof s.name - 1] = 0;
        n = wapi_rights_script(s.name, wapi_user_is_admin(s.name), script, sizeof script);
        if (!n)
            report_error(ERR_WARNING, "Web: the rights script does not fit its buffer");
    }
    if (!n) {
        // No rights, and why the page's web session is gone, for its dialog to say.
        const char *reason = web_session_end_reason(id);
        n = static_cast<size_t>(
            MySnprintf(script, sizeof script, "var _zebrights = null;\nvar _zebended = \"%s\";\n",
                       reason ? reason
                              : "the unit does not know it: the unit started again since, or "
                                "the session was never made"));
    }
    html_rawdata(output, script, n);
}

} // namespace

void GetURI(REQ_INPUTS *request, REQ_OUTPUTS *output) {
    websocket_start_try();
    hpg_SetDefOutput(request, output);
    html_lock lock;
    const char *path = request->pPath;
    if (!path || path[0] != '/') {
        hpg_SetStatus(output, STATUS_NOT_FOUND);
        return;
    }
    const char *name = file_name_part(path);
    if (strcmp(name, "zerights.js") == 0) {
        MySnprintf(output->ContentType, sizeof output->ContentType, "%s", "text/javascript");
        serve_rights(request, output);
        return;
    }
    if (strstr(name, "zeredur.js")) {
        MySnprintf(output->ContentType, sizeof output->ContentType, "%s", "text/javascript");
        int32_t n = web_zeredur(request, output);
        dbg_printf("\nLoading Queryzeb Info. len=%d", static_cast<int>(n));
        return;
    }
    const char *dot = strrchr(path, '.');
    file_group group = file_group::none;
    bool close_pre = false;
    const char *type = "text/html";
    if (dot && strlen(dot + 1) <= EXT_MAX && !strchr(dot, '/'))
        group = group_of(dot + 1, &close_pre, &type);
    MySnprintf(output->ContentType, sizeof output->ContentType, "%s", type);
    switch (group) {
    case file_group::sent:
        serve_sent(request, output);
        return;
    case file_group::wrapped:
        serve_wrapped(request, output, close_pre);
        return;
    case file_group::data:
        serve_data(request, output);
        return;
    case file_group::none:
        route_pages(request, output);
        return;
    }
}

void PostURI(REQ_INPUTS *request, REQ_OUTPUTS *output) {
    hpg_SetDefOutput(request, output);
    const PAGE_ENT *entry = hpg_PtableLoc(web_page_table, request, output);
    if (!entry) {
        hpg_SetStatus(output, STATUS_NOT_FOUND);
        return;
    }
    html_lock lock;
    FORM_VARIABLE *list = nullptr;
    char error_text[WEB_ERROR_TEXT_SIZE];
    if (web_create_request_param_list(const_cast<char *>(request->pQuery), &list, error_text,
                                      sizeof error_text) != 0) {
        web_parse_request_param_error(output, error_text);
        return;
    }
    entry->ptr(request, output, list, nullptr);
    web_free_request_param_list(list);
}

int event_handler(mg_connection *connection) {
    const mg_request_info *info = mg_get_request_info(connection);
    if (!info || !info->local_uri)
        return 0;
    // Without a Host header the server gives its own not-found reply.
    if (!mg_get_header(connection, "Host"))
        return 0;
    REQ_INPUTS request = {};
    request.pURI = info->local_uri;
    request.pPath = info->local_uri;
    request.pQuery = info->query_string;
    request.ContentLength =
        info->content_length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(info->content_length);
    request.LocalIpAddr = host_address(connection);
    // Only the front speaks to the server; its header names the client.
    DWORD client = 0;
    if (!http_front_client(mg_get_header(connection, HTTP_FRONT_HEADER), &client)) {
        mg_send_http_error(connection, 403, "%s", "Not permitted");
        return 1;
    }
    request.RemoteIpAddr = client;
    REQ_OUTPUTS output = {};
    const char *method = info->request_method ? info->request_method : "";
    if (strcmp(method, "GET") == 0) {
        GetURI(&request, &output);
        write_reply(connection, &output, true);
    } else if (strcmp(method, "POST") == 0) {
        char body[POST_BODY_MAX + 1];
        size_t have = 0;
        if (!post_body_read(connection, info, body, &have)) {
            mg_send_http_error(connection, 408, "%s", "Request body not sent in time");
            return 1;
        }
        body[have] = 0;
        request.pQuery = body;
        request.fPostMethod = TRUE;
        PostURI(&request, &output);
        write_reply(connection, &output, false);
    } else {
        mg_printf(connection, "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, POST\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n");
    }
    hpg_FreeOutput(&output);
    return 1;
}

// ---- Server ----

BOOL StartWebServer(WORD) {
    if (http_context)
        return TRUE;
    // The server listens on loopback only, behind the front: it sees whole requests alone, so
    // a client that sends slowly or nothing never holds one of its workers.
    static const std::string workers = std::to_string(WEB_HTTP_WORKERS);
    static const std::string timeout = std::to_string(WEB_HTTP_REQUEST_TIMEOUT_MS);
    static const char *options[] = {"listening_ports",
                                    "127.0.0.1:0",
                                    "num_threads",
                                    workers.c_str(),
                                    "request_timeout_ms",
                                    timeout.c_str(),
                                    "access_control_allow_origin",
                                    "*",
                                    nullptr};
    mg_callbacks callbacks = {};
    callbacks.begin_request = event_handler;
    callbacks.init_thread = http_thread_start;
    callbacks.exit_thread = http_thread_exit;
    if (int error = port_bind_error(WEB_HTTP_PORT)) {
        http_port_error = error;
        return FALSE;
    }
    http_port_error = 0;
    mg_init_library(0);
    http_context = mg_start(&callbacks, nullptr, options);
    if (!http_context)
        return FALSE;
    mg_server_port inner = {};
    if (mg_get_server_ports(http_context, 1, &inner) != 1 || inner.port <= 0 ||
        http_front_start(WEB_HTTP_PORT, static_cast<WORD>(inner.port),
                         WEB_HTTP_REQUEST_TIMEOUT_MS) == 0) {
        mg_stop(http_context);
        http_context = nullptr;
        return FALSE;
    }
    return TRUE;
}

void StopWebServer() {
    http_front_stop();
    if (http_context) {
        mg_stop(http_context);
        http_context = nullptr;
    }
}

void WebServerError(BOOL fatal, const char *text) {
    dbg_printf("\nWeb: Web Server error :%s", text);
    if (fatal)
        report_error(ERR_FATAL, "Web: fatal server error");
    else
        report_error(ERR_WARNING, "Web: non-fatal server error");
}

void LogRequest() {}

DWORD web_task(USER_PTR) {
    TASKHDL self = web_task_no;
    cfg_setup_wait_ex(1);
    // A busy port stops the web, never the tally: it is reported once and tried again.
    bool reported = false;
    while (!StartWebServer(WEB_HTTP_PORT)) {
        if (!reported) {
            report_error(ERR_SYSTEM, "Web: Can't initialize HTTPSERV.LIB");
            // Once, naming the port and why: the console's address is of no use meanwhile.
            if (int error = http_port_error.load()) {
                char text[160];
                MySnprintf(text, sizeof text,
                           "Web: port %u cannot be bound (%s): the web console starts once it can",
                           static_cast<unsigned>(WEB_HTTP_PORT), strerror(error));
                report_error(ERR_WARNING, text);
            }
        }
        reported = true;
        exec_task_delay(0, WEB_START_RETRY_MS);
        exec_task_return(self);
    }
    dbg_printf("\nStarting ZEB HTTPServer !");
    exec_task_terminate(self);
}

void web_http_init() {
    static std::once_flag made;
    std::call_once(made, [] { InitializeCriticalSection(&csHtml, 0); });
    web_core_init();
}

void web_init() {
    web_http_init();
    if (web_http_hooks.websocket_init)
        web_http_hooks.websocket_init();
    if (!TCPIP_installed || !webserver_enable || !web_get_web_server_status())
        return;
    TASKHDL n = exec_task_assign();
    if (n == NULL_TASK)
        return;
    web_task_no = n;
    exec_task_create(n, web_task, 15000, 1, 0, 0);
    dbg_printf("\nWeb Server Task Created ");
}
