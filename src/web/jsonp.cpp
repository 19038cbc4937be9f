// Request parameters, the JSONP API and the information script, files copied into pages, the
// delayed restart and string helpers. Every value written into a script or JSON is escaped, and
// a JSONP callback must be a plain script name: the replies are loaded as scripts by pages of
// other origins.
#include "web/jsonp.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/folders.h"
#include "core/restart.h"
#include "core/version.h"
#include "exec/report.h"
#include "exec/task.h"
#include "frontpanel/frontpanel.h"
#include "log/logger.h"
#include "net/net.h"
#include "util/snprintf.h"
#include "web/waccount.h"
#include "web/wsession.h"

char jsonp_buffer[JSONP_BUFFER_SIZE];

namespace {

constexpr size_t INCFILE_CHUNK = 512;
constexpr size_t INCFILE_PATH_MAX = 100;

bool is_blank(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

bool trimmed_name(const char *name) {
    return strcasecmp(name, "ap") != 0 && strcasecmp(name, "ap1") != 0;
}

// The value of v as read: trimmed (in the list) unless it is a password field.
const char *value_of(FORM_VARIABLE *v) {
    if (!v->pVal)
        return "";
    if (trimmed_name(v->pVar))
        web_cut_head_tail_space(v->pVal, strlen(v->pVal) + 1);
    return v->pVal;
}

void copy_value(char *dst, size_t size, const char *src) {
    if (size == 0)
        return;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Appends raw text to the JSON at *at; cut (once reported) when it does not fit.
struct json_writer {
    char *buffer;
    size_t size;
    size_t at;
    bool cut = false;

    void raw(const char *text) {
        for (; *text; text++)
            put(*text);
        finish();
    }
    void string(const char *text) {
        at = json_escape(buffer, size, at, text);
        if (at + 1 >= size)
            cut = true;
    }
    void put(char c) {
        if (at + 1 < size)
            buffer[at++] = c;
        else
            cut = true;
    }
    void finish() {
        if (size)
            buffer[at < size ? at : size - 1] = 0;
    }
    // "key": "value" with the value escaped.
    void pair(const char *key, const char *value, bool comma = true, bool blank = true) {
        raw("\"");
        raw(key);
        raw(blank ? "\": \"" : "\":\"");
        string(value);
        raw(comma ? "\"," : "\"");
    }
};

void dotted(DWORD host_order, char *text, size_t size) {
    MySnprintf(text, size, "%u.%u.%u.%u", static_cast<unsigned>(host_order >> 24 & 0xFF),
               static_cast<unsigned>(host_order >> 16 & 0xFF),
               static_cast<unsigned>(host_order >> 8 & 0xFF),
               static_cast<unsigned>(host_order & 0xFF));
}

bool plain_name(const char *name) {
    if (!name[0] || name[0] == '.')
        return false;
    for (const char *p = name; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// A page file's name: it ends in ".html" or ".htm", in any case, with something before it.
bool page_name(const char *name) {
    size_t n = strlen(name);
    return (n > 5 && strcasecmp(name + n - 5, ".html") == 0) ||
           (n > 4 && strcasecmp(name + n - 4, ".htm") == 0);
}

// True when path is folder itself or lies below it (both resolved), by whole components.
bool path_inside(const char *path, const char *folder) {
    size_t n = strlen(folder);
    while (n > 1 && folder[n - 1] == '/')
        n--;
    if (n == 1 && folder[0] == '/')
        return path[0] == '/';
    return strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == 0);
}

// Names a page may never include: identity files, the private records, the arguments files.
bool withheld_name(const char *name) {
    size_t n = strlen(name);
    return (n >= 3 && strcasecmp(name + n - 3, ".ID") == 0) || strcasecmp(name, "PI.CFG") == 0 ||
           strcasecmp(name, "ZEBARG.TXT") == 0 || strcasecmp(name, "ZEBAUTOCFG.TXT") == 0;
}

std::atomic<int32_t> restart_ms{0};
const char *restart_source = "";

DWORD restart_task(USER_PTR user_ptr) {
    TASKHDL self = static_cast<TASKHDL>(user_ptr);
    web_sysrestart(restart_ms, restart_source);
    exec_task_terminate(self);
}

} // namespace

// ---- Parameter lists ----

int web_create_request_param_list(char *text, FORM_VARIABLE **list, char *error_text,
                                  size_t error_size) {
    *list = nullptr;
    if (error_size)
        error_text[0] = 0;
    if (!text)
        return 0;
    int error = FORM_NO_ERR;
    *list = GetFormVariableList(text, &error);
    if (*list)
        return 0;
    MyFormError(error, error_text, error_size);
    return 1;
}

void web_free_request_param_list(FORM_VARIABLE *list) {
    DeleteFormVariableList(list);
}

void web_parse_request_param_error(REQ_OUTPUTS *output, const char *error_text) {
    hpg_SetStatus(output, "400 Bad Request");
    if (!hpg_CreatePage(output))
        return;
    html_text_ex(output, "Error parsing request string: %s\n", error_text);
    hpg_DonePage(output);
}

void web_get_request_param_one(FORM_VARIABLE *list, const char *name, char *value, size_t size) {
    if (size)
        value[0] = 0;
    for (FORM_VARIABLE *v = list; v; v = v->pNext)
        if (v->pVar && strcasecmp(v->pVar, name) == 0) {
            copy_value(value, size, value_of(v));
            return;
        }
}

int web_get_request_param(FORM_VARIABLE *list, const char *name, char (*values)[WEB_PARAM_SIZE]) {
    int n = 0;
    for (FORM_VARIABLE *v = list; v && n < WEB_PARAM_MAX; v = v->pNext)
        if (v->pVar && strcasecmp(v->pVar, name) == 0)
            copy_value(values[n++], WEB_PARAM_SIZE, value_of(v));
    return n;
}

int web_get_request_param_check_box(FORM_VARIABLE *list, const char *row_end, const char *box,
                                    const char *default_value, char (*values)[WEB_PARAM_SIZE]) {
    int rows = 0;
    const char *kept = nullptr;
    for (FORM_VARIABLE *v = list; v && rows < WEB_PARAM_MAX; v = v->pNext) {
        if (!v->pVar)
            continue;
        if (strcasecmp(v->pVar, box) == 0)
            kept = value_of(v);
        if (strcasecmp(v->pVar, row_end) == 0) {
            copy_value(values[rows++], WEB_PARAM_SIZE, kept ? kept : default_value);
            kept = nullptr;
        }
    }
    return rows;
}

void MyFormError(int error, char *text, size_t size) {
    const char *t;
    switch (error) {
    case 0:
        t = "The form received was empty.";
        break;
    case FORM_SYNTAX_ERR:
        t = "Could not process form.";
        break;
    case FORM_ALLOC_ERR:
        t = "Server error: Allocating memory.";
        break;
    case FORM_MULT_FILE_ERR:
        t = "Forms with multiple files not supported.";
        break;
    default:
        t = "Unexpected error.";
    }
    copy_value(text, size, t);
}

// ---- JSONP and information ----

bool jsonp_callback_valid(const char *name) {
    size_t n = strlen(name);
    if (n == 0 || n > JSONP_NAME_MAX)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        bool digit = (c >= '0' && c <= '9') || c == '.';
        if (!letter && (i == 0 || !digit))
            return false;
    }
    return true;
}

size_t json_escape(char *buffer, size_t size, size_t offset, const char *text) {
    static const char hex[] = "0123456789abcdef";
    size_t at = offset;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        char e[7];
        size_t n = 0;
        if (*p == '"' || *p == '\\') {
            e[n++] = '\\';
            e[n++] = static_cast<char>(*p);
        } else if (*p < 0x20) {
            e[n++] = '\\';
            e[n++] = 'u';
            e[n++] = '0';
            e[n++] = '0';
            e[n++] = hex[*p >> 4];
            e[n++] = hex[*p & 15];
        } else {
            e[n++] = static_cast<char>(*p);
        }
        // Escapes are never split: a cut text stays valid inside its quotes.
        if (at + n + 1 > size)
            break;
        memcpy(buffer + at, e, n);
        at += n;
    }
    if (at < size)
        buffer[at] = 0;
    return at;
}

size_t zeredur_json(DWORD ip_network_order, char *buffer, size_t size, size_t offset) {
    if (offset >= size)
        return offset;
    json_writer w{buffer, size, offset};
    const BYTE *ip = reinterpret_cast<const BYTE *>(&ip_network_order);
    char address[20];
    MySnprintf(address, sizeof address, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);

    char partner[20] = "";
    BOOL active = TRUE;
    UIP_IDIP nodes[ZEBNET_MAX_NODES] = {};
    WORD count = zebnet_node_getlist(nodes, TRUE);
    if (count > 0) {
        WORD own = zebnet_node_id_find(_zebnet_get_local_IPDW(COMTCPIP_EPORT_ZEBNET));
        for (WORD i = 0; i < count && i < ZEBNET_MAX_NODES; i++)
            if (nodes[i].id == own) {
                dotted(nodes[i].ipa, partner, sizeof partner);
                active = xover_local_active(own);
                break;
            }
    }
    if (!fileuser_cfg_path[0])
        report_error(ERR_SOFTWARE, "Web: no configuration folder");
    char id[8];
    MySnprintf(id, sizeof id, "%d", static_cast<int>(my_interface_no));

    w.raw("{");
    w.pair("model", ZEB_2200_model);
    w.pair("ip", address);
    w.pair("name", "");
    w.pair("id", id);
    w.pair("firmware", ZEB_short_version);
    w.pair("path", fileuser_cfg_path, true, false);
    w.pair("uip", get_firmware_version_text(0));
    w.pair("tags", version_tags);
    w.pair("partner", partner);
    w.pair("active", active ? "true" : "false");
    w.pair("webserver", "8.2", true, false);
    w.raw("\"network\":[");
    bool first = true;
    for (int i = 0; i < MAX_NETWORK_DEVICES; i++) {
        DWORD row[5];
        comtcpip_local_network_info_row(static_cast<WORD>(i), row);
        if (row[NETINFO_IPADDRESS] == 0)
            continue;
        char a[20], m[20], g[20];
        dotted(row[NETINFO_IPADDRESS], a, sizeof a);
        dotted(row[NETINFO_SUBNETMASK], m, sizeof m);
        dotted(row[NETINFO_GATEWAY], g, sizeof g);
        w.raw(first ? "{" : ",{");
        first = false;
        w.pair("ip", a);
        w.pair("subnet", m);
        w.pair("gateway", g, false);
        w.raw("}");
    }
    w.raw("],");
    w.pair("time", ZEB_2200_compile_time);
    w.pair("date", ZEB_2200_compile_date, false);
    w.raw("}");
    if (w.cut)
        report_error(ERR_WARNING, "Web: information text cut");
    return w.at;
}

int32_t web_zeredur(REQ_INPUTS *request, REQ_OUTPUTS *output) {
    MySnprintf(jsonp_buffer, sizeof jsonp_buffer, "%s", "var _zeredur =");
    size_t end =
        zeredur_json(request->LocalIpAddr, jsonp_buffer, sizeof jsonp_buffer, strlen(jsonp_buffer));
    html_rawdata(output, jsonp_buffer, end);
    return static_cast<int32_t>(end);
}

int32_t web_jsonp(REQ_INPUTS *request, REQ_OUTPUTS *output, const char *query_name,
                  FORM_VARIABLE *list) {
    jsonp_buffer[0] = 0;
    if (!request->pQuery || !request->pQuery[0]) {
        dbg_printf("\nIncomplete jsonp query! %s", query_name);
        return 0;
    }
    // Read wider than allowed, so that a longer name is refused rather than cut to another.
    char callback[JSONP_NAME_MAX + 2];
    char query[JSONP_NAME_MAX + 2];
    web_get_request_param_one(list, "callback", callback, sizeof callback);
    web_get_request_param_one(list, "query", query, sizeof query);
    bool restart = strcasecmp(query, "restart") == 0;
    bool info = strcasecmp(query, "info") == 0;
    if (!restart && !info)
        return 0;
    if (callback[0] && !jsonp_callback_valid(callback)) {
        hpg_SetStatus(output, "400 Bad Request");
        html_rawtext(output, "JSONP: bad callback name");
        return output->ContentLength;
    }
    if (restart) {
        char id[WEB_SESSION_ID_SIZE + 8];
        if (web_check_session_valid(1, list, id, sizeof id, nullptr) >= WEB_MAX_USER)
            return 0;
    }
    MySnprintf(output->ContentType, sizeof output->ContentType, "%s", "application/json");
    size_t at = 0;
    if (callback[0])
        at = static_cast<size_t>(MySnprintf(jsonp_buffer, sizeof jsonp_buffer, "%s(", callback));
    if (restart)
        at += static_cast<size_t>(
            MySnprintf(jsonp_buffer + at, sizeof jsonp_buffer - at, "%s", "{response: \"OK\"}"));
    else
        at = zeredur_json(request->LocalIpAddr, jsonp_buffer, sizeof jsonp_buffer, at);
    if (callback[0])
        at += static_cast<size_t>(
            MySnprintf(jsonp_buffer + at, sizeof jsonp_buffer - at, "%s", ");\n"));
    html_rawdata(output, jsonp_buffer, at);
    // The restart waits on a task of its own, so that this reply goes out first.
    if (restart)
        web_sysrestart_later(JSONP_RESTART_MS, "JSONP");
    return static_cast<int32_t>(at);
}

// ---- Files and restart ----

int web_incfile(REQ_OUTPUTS *output, const char *name) {
    if (name[0] == '/' && name[1])
        name++;
    // Only a page file of the system folder: a plain name ending in ".html" or ".htm". The
    // folder also holds the unit's private records and identity; none of those is a page.
    if (!plain_name(name) || !page_name(name) || withheld_name(name))
        return 1;
    char path[FOLDER_MAX];
    if (!format_whole(path, sizeof path, "%s/%s", fileuser_system_path, name) ||
        strlen(path) >= INCFILE_PATH_MAX)
        return 1;
    // A link in the folder may lead anywhere: the file read is the one the links end at, and
    // it must still lie in the system folder and be a page file itself (a link "x.html" to the
    // private records is no page).
    char *real = realpath(path, nullptr);
    if (!real)
        return 1;
    char *folder = realpath(fileuser_system_path, nullptr);
    const char *real_name = strrchr(real, '/') ? strrchr(real, '/') + 1 : real;
    bool inside =
        folder && path_inside(real, folder) && page_name(real_name) && !withheld_name(real_name);
    free(folder);
    // Not following a link at the end, and not waiting on a pipe: what was checked is read.
    int fd = inside ? open(real, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    free(real);
    if (fd < 0)
        return 1;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 1;
    }
    char chunk[INCFILE_CHUNK];
    int result = 0;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            result = 1;
            break;
        }
        html_rawdata(output, chunk, strnlen(chunk, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) < sizeof chunk)
            break;
    }
    close(fd);
    return result;
}

int web_incfile_ex(const char *path, char *buffer, size_t size, int32_t *length, size_t offset,
                   BOOL, BOOL translate) {
    char translated[FOLDER_MAX];
    if (translate) {
        if (fileuser_path_translate_full(translated, sizeof translated, path) == 0)
            return 0;
        path = translated;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t copied = 0;
    int result = 0;
    for (;;) {
        size_t room = offset + copied < size ? size - offset - copied : 0;
        if (room == 0) {
            // The file grew past what the caller sized for: what fits is kept.
            char probe;
            if (read(fd, &probe, 1) > 0) {
                report_error(ERR_WARNING, "Web: file larger than its buffer");
                result = 1;
            }
            break;
        }
        ssize_t n = read(fd, buffer + offset + copied, room < INCFILE_CHUNK ? room : INCFILE_CHUNK);
        if (n < 0) {
            result = 1;
            break;
        }
        if (n == 0)
            break;
        copied += static_cast<size_t>(n);
    }
    close(fd);
    *length += static_cast<int32_t>(copied);
    return result;
}

void web_sysrestart(int32_t ms, const char *source) {
    dbg_printf("\n%s: Restart in %d mSec", source, static_cast<int>(ms));
    restart_delay(ms);
    watchdog_reboot();
}

BOOL web_sysrestart_later(int32_t ms, const char *source) {
    TASKHDL n = exec_task_assign();
    if (n == NULL_TASK)
        return FALSE;
    restart_ms = ms;
    restart_source = source;
    return exec_task_create_ex(n, restart_task, 16000, 0, 0, 0, n, 0xFFFF) == RET_OK;
}

// ---- String helpers ----

void append_space(char *text, size_t length) {
    size_t n = strnlen(text, length);
    memset(text + n, ' ', length - n);
    text[length] = 0;
}

void web_cut_head_tail_space(char *text, size_t size) {
    size_t n = strnlen(text, size);
    while (n > 0 && is_blank(text[n - 1]))
        text[--n] = 0;
    size_t lead = 0;
    while (lead < n && is_blank(text[lead]))
        lead++;
    if (lead)
        memmove(text, text + lead, n - lead + 1);
}

BOOL web_convert_speical_char(char *text, size_t size) {
    size_t n = strnlen(text, size);
    size_t grown = n;
    for (size_t i = 0; i < n; i++)
        if (text[i] == '%' || text[i] == '&' || text[i] == '+' || text[i] == '=')
            grown += 2;
    if (grown + 1 > size)
        return FALSE;
    // From the end backwards, so that nothing is read after it was overwritten.
    static const char hex[] = "0123456789ABCDEF";
    text[grown] = 0;
    size_t w = grown;
    for (size_t r = n; r-- > 0;) {
        char c = text[r];
        if (c == '%' || c == '&' || c == '+' || c == '=') {
            text[--w] = hex[c & 15];
            text[--w] = hex[(c >> 4) & 15];
            text[--w] = '%';
        } else {
            text[--w] = c;
        }
    }
    return TRUE;
}

int seperate_string_array(const char *text, char *fields, char separator, int count, int width) {
    if (!text[0] || count <= 0 || width <= 0)
        return 0;
    int n = 0;
    const char *start = text;
    for (const char *p = text;; p++) {
        if (*p == separator || *p == 0) {
            if (*p == 0 && p == start && n > 0 && p[-1] == separator)
                break; // the text ended with the separator
            size_t len = static_cast<size_t>(p - start);
            if (len > static_cast<size_t>(width - 1))
                len = static_cast<size_t>(width - 1);
            char *f = fields + static_cast<size_t>(n) * static_cast<size_t>(width);
            memcpy(f, start, len);
            f[len] = 0;
            n++;
            if (*p == 0 || n >= count)
                break;
            start = p + 1;
        }
    }
    return n;
}
