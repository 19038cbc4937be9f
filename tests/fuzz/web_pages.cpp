// Web pages: one request through the page table and the page functions, as the GET and POST
// handlers make it. The first byte chooses GET or POST (bit 0), the invalid-session page's
// parameter (bits 1-2: NULL or the address of 0xFFFF, 0xFFFE or 0) and whether the body's
// growth fails (bit 3, after the second byte's low four bits of growths); the rest is the path
// (up to its first line feed) and the form text (at most the 1024 bytes a POST is read as). The
// system folder holds page files, links out of it and to the private records, a folder and a
// pipe by page names. The target stops the run when a body is not whole (it starts with the
// three opening lines and ends with the two closing ones, or is empty with a 500) or shows the
// text of a file that no page may include, or when the two writers of request values leave a
// byte that could close what they write into. That text is marked with angle brackets, which
// neither writer ever leaves in a value: a page that echoes the request (the login form gives
// the typed name back) may show the letters of the mark, never the mark.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/folders.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/object.h"
#include "web/http.h"
#include "web/jsonp.h"
#include "web/pages/escape.h"
#include "web/pages/pages.h"
#include "web/wsession.h"

namespace {

namespace fs = std::filesystem;

const char SECRET[] = "<FUZZ-SECRET>";
const char SECRET_LETTERS[] = "FUZZ-SECRET"; // the mark as any escaping writer leaves it
const char SESSION_ID[] = "0123456789abcdef";

void put(const char *relative, const std::string &text) {
    std::string path = zeb_fuzz::root_path(relative);
    fs::create_directories(fs::path(path).parent_path());
    zeb_fuzz::write_file(path, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

void make_folder() {
    static bool made = [] {
        put("root/ZEBSYS/a.html", "</head>\n<body>\n<p>a</p>\n");
        put("root/ZEBSYS/empty.html", "");
        put("root/ZEBSYS/big.HTM", std::string(1300, 'b') + "\n");
        put("root/ZEBSYS/PI.CFG", std::string(SECRET) + " records");
        put("root/ZEBSYS/ROUTER.CFG", std::string(SECRET) + " configuration");
        put("outside/out.html", std::string(SECRET) + " outside");
        std::string sys = fileuser_system_path;
        std::error_code ec;
        fs::create_symlink(zeb_fuzz::root_path("outside/out.html"), sys + "/out.html", ec);
        fs::create_symlink(sys + "/PI.CFG", sys + "/pi.html", ec);
        fs::create_directories(sys + "/dir.html", ec);
        mkfifo((sys + "/pipe.html").c_str(), 0600);
        return true;
    }();
    (void)made;
}

// The one session a form may name or log out; made again before every input.
void fixed_session() {
    WEB_SESSION_OBJECT_TAG s{};
    memcpy(s.session_id, SESSION_ID, sizeof SESSION_ID);
    s.session_timeout = 0; // never expires
    object_create2(web_session_object_type, s.session_id, &s);
}

int growths_left = 0;
void *failing_realloc(void *block, size_t size) {
    if (growths_left-- <= 0)
        return nullptr;
    return realloc(block, size);
}

void stop(const char *what, const REQ_OUTPUTS &out) {
    fprintf(stderr, "web_pages: %s (%d bytes, %s)\n", what, static_cast<int>(out.ContentLength),
            out.StatusCode);
    abort();
}

// A page of a request: whole, and holding no file no page may include. The mark is looked for
// as it stands and, when the request itself does not hold its letters (a login page echoes a
// typed name), by its letters alone, so that a file included through an escaping writer counts.
void check(const REQ_OUTPUTS &out, const std::string &request) {
    static const char start[] = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n";
    static const char end[] = "</body>\r\n</html>\r\n";
    if (out.ContentLength <= 0) {
        if (out.failed && strcmp(out.StatusCode, "500 Internal Server Error") != 0)
            stop("a failed page without its 500", out);
        return;
    }
    std::string body(out.pEntityBody, static_cast<size_t>(out.ContentLength));
    if (out.failed)
        stop("a failed page with a body", out);
    if (body.rfind(start, 0) != 0)
        stop("a body without its opening lines", out);
    if (body.size() < sizeof start + sizeof end - 2 ||
        body.compare(body.size() - (sizeof end - 1), sizeof end - 1, end) != 0)
        stop("a body without its closing lines", out);
    if (body.find(SECRET) != std::string::npos ||
        (request.find(SECRET_LETTERS) == std::string::npos &&
         body.find(SECRET_LETTERS) != std::string::npos))
        stop("a body with a file no page may include", out);
}

} // namespace

namespace {

// The two writers of request values: nothing of the value may close the attribute, the tag,
// the string, the line or the script element it is written into.
void escape_stop(const char *what) {
    fprintf(stderr, "web_pages: %s\n", what);
    abort();
}

void escapers(const std::string &value) {
    std::string attribute;
    html_attribute_append(attribute, value);
    if (attribute.find_first_of("\"'<>\r\n") != std::string::npos)
        escape_stop("attribute writer left a quote, angle bracket or line end");
    std::string script;
    script_string_append(script, value);
    for (size_t k = 0; k < script.size(); k++) {
        unsigned char c = static_cast<unsigned char>(script[k]);
        if (c < 0x20 || c == 0x7F || c == '<')
            escape_stop("script string writer left a control byte or \"<\"");
        if (c == '\\')
            k++; // the escaped byte
        else if (c == '"')
            escape_stop("script string writer left a bare quote");
    }
}

} // namespace

int fuzz_web_pages(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    static bool made = [] {
        web_http_init();
        return true;
    }();
    (void)made;
    make_folder();
    zeb_fuzz::cursor in{data, size};
    uint8_t choice = in.byte();
    int growths = in.byte() & 15;
    std::string rest(reinterpret_cast<const char *>(in.data), in.size);
    rest.resize(strnlen(rest.c_str(), rest.size()));
    size_t nl = rest.find('\n');
    std::string path = rest.substr(0, std::min<size_t>(nl, 200));
    std::string form = nl == std::string::npos ? "" : rest.substr(nl + 1, 1024);
    // The handlers pass only paths that begin with "/".
    if (path.empty() || path[0] != '/')
        path = "/" + path;

    REQ_INPUTS rq = {};
    rq.pURI = path.c_str();
    rq.pPath = path.c_str();
    rq.fPostMethod = choice & 1;
    rq.pQuery = rq.fPostMethod || !form.empty() ? form.c_str() : nullptr;
    rq.LocalIpAddr = htonl(0x7F000001);
    static WORD flags[] = {0xFFFF, 0xFFFE, 0};
    int pick = (choice >> 1) & 3;
    void *param = pick == 0 ? nullptr : &flags[pick - 1];

    zeb_fuzz::input_begin();
    fixed_session();
    if (choice & 8) {
        growths_left = growths;
        html_body_realloc = failing_realloc;
    }
    EnterCriticalSection(&csHtml);
    const PAGE_ENT *row = hpg_PtableLoc(web_page_table, &rq, nullptr);
    std::string text = form;
    FORM_VARIABLE *list = nullptr;
    char error[WEB_ERROR_TEXT_SIZE];
    if (web_create_request_param_list(rq.pQuery ? text.data() : nullptr, &list, error,
                                      sizeof error) == 0) {
        REQ_OUTPUTS out = {};
        hpg_SetDefOutput(&rq, &out);
        if (row)
            row->ptr(&rq, &out, list, nullptr);
        else if (!rq.fPostMethod)
            custom_page_fun(&rq, &out, list, nullptr);
        check(out, rest);
        hpg_FreeOutput(&out);

        hpg_SetDefOutput(&rq, &out);
        invalid_page_fun(&rq, &out, list, param);
        check(out, rest);
        hpg_FreeOutput(&out);
        web_free_request_param_list(list);
    }
    LeaveCriticalSection(&csHtml);
    html_body_realloc = realloc;
    escapers(rest);
    zeb_fuzz::input_end();
    return 0;
}
