// The least pages of the web server: enough for a browser or a tool to log in over a posted
// form, to get and use a session id and to log out. Every text taken from a request or an
// account goes out HTML-escaped.
#include "web/pages/pages.h"

#include <cstring>

#include "web/jsonp.h"
#include "web/pages/login.h"
#include "web/waccount.h"
#include "web/wsession.h"

const PAGE_ENT web_page_table[] = {
    {"", login_page_fun, nullptr},
    {"wlogin.html", login_page_fun, nullptr},
    {"winvalid_page.html", invalid_page_fun, nullptr},
    {"windex.html", index_page_fun, nullptr},
    {nullptr, nullptr, nullptr},
};

namespace {

constexpr size_t NAME_SIZE = 64;
constexpr size_t PASSWORD_SIZE = 128;
// The login page's parameter for a refused login: its error line.
WORD LOGIN_REFUSED = 1;

void escaped(REQ_OUTPUTS *output, const char *text) {
    html_escaped_text(output, text, strlen(text));
}

BOOL index_page(REQ_OUTPUTS *output, const char *id, const char *user) {
    if (!hpg_CreatePage(output))
        return FALSE;
    html_rawtext(output, "    <title>ZEB</title>\n</head>\n<body>\n<p id=\"user\">");
    escaped(output, user);
    html_rawtext(output, "</p>\n<form method=\"post\" action=\"/wlogin.html\">\n"
                         "<input type=\"hidden\" name=\"_se\" value=\"");
    escaped(output, id);
    html_rawtext(output, "\">\n<input type=\"submit\" name=\"exit\" value=\"Logout\">\n</form>\n");
    return hpg_DonePage(output);
}

} // namespace

BOOL invalid_page_fun(REQ_INPUTS *, REQ_OUTPUTS *output, FORM_VARIABLE *, void *) {
    if (!hpg_CreatePage(output))
        return FALSE;
    html_rawtext(output, "    <title>ZEB</title>\n</head>\n<body>\n<h4>Invalid session!</h4>\n"
                         "<a href=\"/wlogin.html\">Login</a>\n");
    return hpg_DonePage(output);
}

BOOL index_page_fun(REQ_INPUTS *request, REQ_OUTPUTS *output, FORM_VARIABLE *list, void *) {
    char id[WEB_SESSION_ID_SIZE + 8] = {};
    // A login only from a posted form: a password in a query would end up in logs and history.
    if (request->fPostMethod) {
        char name[NAME_SIZE];
        char password[PASSWORD_SIZE];
        web_get_request_param_one(list, "au", name, sizeof name);
        web_get_request_param_one(list, "ap", password, sizeof password);
        if (name[0]) {
            const char *refusal = nullptr;
            BOOL made = web_login_session_create(name, password, id, sizeof id, &refusal);
            memset(password, 0, sizeof password);
            if (made)
                return index_page(output, id, name);
            return login_page_fun(request, output, list, &LOGIN_REFUSED);
        }
    }
    WEB_ACCOUNT_OBJECT_TAG account = {};
    if (web_check_session_valid(0, list, id, sizeof id, &account) < WEB_MAX_USER)
        return index_page(output, id, account.name);
    return login_page_fun(request, output, list, &LOGIN_REFUSED);
}

BOOL custom_page_fun(REQ_INPUTS *request, REQ_OUTPUTS *output, FORM_VARIABLE *, void *) {
    if (!hpg_CreatePage(output))
        return FALSE;
    const BYTE *ip = reinterpret_cast<const BYTE *>(&request->LocalIpAddr);
    html_text_ex(output, "    <title>ZEB%u.%u.%u.%u</title>\n", ip[0], ip[1], ip[2], ip[3]);
    if (web_incfile(output, request->pPath) != 0) {
        hpg_SetStatus(output, "404 Not Found");
        html_rawtext(output, "</head>\n<body>\n<h4>Page Not Found!</h4>\n");
    }
    return hpg_DonePage(output);
}
