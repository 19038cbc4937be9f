// The least pages of the web server: enough for a browser or a tool to log in over a posted
// form, to get and use a session id and to log out. Every text taken from a request or an
// account goes out HTML-escaped.
#include "web/pages/pages.h"

#include <cstring>

#include "web/jsonp.h"
#include "web/pages/login.h"
#include "web/waccount.h"
#include "web/wsession.h"

const char login_page[] = "wlogin.html";
const char invalid_page[] = "winvalid_page.html";
const char index_page[] = "windex.html";

// Row 1 answers "/" only: a path of one character takes the first row, and an empty name is
// passed over in the search of every other path. Row 2 is tried before the others.
const PAGE_ENT web_page_table[] = {
    {"", login_page_fun, nullptr},
    {login_page, login_page_fun, nullptr},
    {invalid_page, invalid_page_fun, nullptr},
    {index_page, index_page_fun, nullptr},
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

BOOL session_page(REQ_OUTPUTS *output, const char *id, const char *user) {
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
                return session_page(output, id, name);
            return login_page_fun(request, output, list, &LOGIN_REFUSED);
        }
    }
    WEB_ACCOUNT_OBJECT_TAG account = {};
    if (web_check_session_valid(0, list, id, sizeof id, &account) < WEB_MAX_USER)
        return session_page(output, id, account.name);
    return login_page_fun(request, output, list, &LOGIN_REFUSED);
}
