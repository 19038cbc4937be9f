// The login page and its stylesheet. Every line is one append in page order; the user name,
// password and page value go back into their fields as character references, so the browser
// sends back exactly what it sent.
#include "web/pages/login.h"

#include <cstring>
#include <string>

#include "util/snprintf.h"
#include "web/jsonp.h"
#include "web/pages/escape.h"
#include "web/pages/icons.h"
#include "web/wcredential.h"
#include "web/wsession.h"

char tmap_filename_default[TMAP_FILENAME_SIZE];
char web_options_default[WEB_OPTIONS_SIZE];

namespace {

constexpr size_t WORK_TEXT_SIZE = 256;
constexpr size_t LINE_SIZE = 1024;

std::string build_logintype_css() {
    std::string css = "<style type=\"text/css\">\n"
                      "    div#divmain {\n"
                      "        position: absolute;\n"
                      "        background-color: white;\n"
                      "        width: 100%;\n"
                      "        height: 100%;\n"
                      "        font: bold 100% arial,sans-serif;\n"
                      "        white-space: nowrap;\n"
                      "    }\n"
                      "    .qrlogoSmall\n"
                      "    {\n"
                      "        border: 0px solid black;\n"
                      "        background: Transparent url('data:image/png;base64,";
    css += icon_logo_base64;
    css += "') no-repeat left center;\n"
           "        color: black;\n"
           "        margin: 0px 4px;\n"
           "        padding: 4px 30px;\n"
           "        vertical-align: middle;\n"
           "        text-align: left;\n"
           "        text-indent: 0px;\n"
           "        text-decoration: none;\n"
           "        text-shadow: 0px 0px 0px maroon;\n"
           "        font: bold 130% arial,sans-serif;\n"
           "        font-weight: 500;\n"
           "        white-space: nowrap;\n"
           "    }\n"
           "</style>\n";
    return css;
}

// One input field of the form, its value as character references; no line end.
void input_field(REQ_OUTPUTS *pOutp, const char *type, const char *name, const char *value) {
    std::string escaped;
    html_attribute_append(escaped, value);
    char line[LINE_SIZE];
    MySnprintf(line, sizeof line,
               "<input type='%s' name='%s' value='%s' size='%d' maxlength='%d'/>", type, name,
               escaped.c_str(), 22, 20);
    html_rawtext(pOutp, line);
}

void wipe(char *text, size_t size) {
    volatile char *p = text;
    for (size_t i = 0; i < size; i++)
        p[i] = 0;
}

} // namespace

void page_address_text(const REQ_INPUTS *request, char *text, size_t size) {
    const BYTE *ip = reinterpret_cast<const BYTE *>(&request->LocalIpAddr);
    MySnprintf(text, size, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
}

std::string_view logintype_css_text() {
    // Built on first use (thread-safe local static), the same text for every page after that.
    static const std::string text = build_logintype_css();
    return text;
}

void logintype_css(REQ_OUTPUTS *pOutp) {
    std::string_view text = logintype_css_text();
    html_rawdata(pOutp, text.data(), text.size());
}

BOOL login_page_fun(REQ_INPUTS *pInp, REQ_OUTPUTS *pOutp, FORM_VARIABLE *list, void *param) {
    int idx = -1;
    WORD mark = param ? *static_cast<const WORD *>(param) : 0;
    char name[LOGIN_FIELD_SIZE] = {};
    char pw[LOGIN_FIELD_SIZE] = {};
    char pg[LOGIN_FIELD_SIZE] = {};
    const char *refusal = nullptr;

    char work[WORK_TEXT_SIZE];
    web_get_request_param_one(list, "exit", work, sizeof work);
    if (strcmp(work, "Logout") == 0) {
        web_get_request_param_one(list, w_session_id, work, sizeof work);
        if (work[0])
            web_session_logout(work);
    } else if (pInp->fPostMethod && pInp->pQuery && pInp->pQuery[0]) {
        // Credentials only from a posted body: in a query they would land in browser history
        // and in every log on the way.
        web_get_request_param_one(list, w_admin_user, name, sizeof name);
        web_get_request_param_one(list, w_admin_pass, pw, sizeof pw);
        web_get_request_param_one(list, w_admin_page, pg, sizeof pg);
        char tmap[TMAP_FILENAME_SIZE];
        char opt[WEB_OPTIONS_SIZE];
        web_get_request_param_one(list, "tmap", tmap, sizeof tmap);
        web_get_request_param_one(list, "opt", opt, sizeof opt);
        if (mark == 0)
            idx = wapi_loginuser_index_retrieve(name, pw, &refusal, pInp->RemoteIpAddr);
        // The main page has refused this login already (its session store may be full, or the
        // address must wait): a page that submitted itself again would loop.
        if (idx >= 0) {
            // Only a good login hands its values to the next main page.
            MySnprintf(tmap_filename_default, sizeof tmap_filename_default, "%s", tmap);
            MySnprintf(web_options_default, sizeof web_options_default, "%s", opt);
        } else {
            wipe(pw, sizeof pw);
        }
    } else if (!pInp->fPostMethod) {
        // The page a wall's link names ("wlogin.html?pg=live"): the form carries it to the
        // login. A name or password in the link is never read.
        web_get_request_param_one(list, w_admin_page, pg, sizeof pg);
    }

    if (!hpg_CreatePage(pOutp)) {
        wipe(pw, sizeof pw);
        return FALSE;
    }
    char IPAddress[PAGE_ADDRESS_TEXT_SIZE];
    page_address_text(pInp, IPAddress, sizeof IPAddress);
    char line[LINE_SIZE];
    MySnprintf(line, sizeof line, "\n<title>ZEB%s</title>\n", IPAddress);
    html_rawtext(pOutp, line);
    html_rawtext(pOutp,
                 "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n");
    html_rawtext(pOutp, "<meta http-equiv=\"Pragma\" content=\"no-cache\">\n");
    html_rawtext(pOutp, "<meta http-equiv=\"Expires\" content=\"-1\">\n");
    html_rawtext(pOutp, "<br/><br/><br/><br/>\n");
    logintype_css(pOutp);
    html_rawtext(pOutp, "</head>\n");
    html_rawtext(pOutp, idx >= 0 ? "<body onload=\"fnload()\">\n" : "<body>\n");
    html_rawtext(pOutp, "<div id=\"divmain\">\n");
    html_rawtext(pOutp, "<center>\n");
    html_rawtext(pOutp, "<br/><br/><br/><br/>\n");
    // A relative action: the browser posts back to the address and port it used.
    html_rawtext(pOutp, "<form id=\"loginfrm\" method=\"POST\" action=\"windex.html\">");
    MySnprintf(line, sizeof line,
               "<table style=\"background:#d0d0d0;border:outset 2px darkgray;height:10%%;"
               "padding:10px;visibility:%s;\" cellspacing=\"10px\">",
               idx >= 0 ? "hidden" : "visible");
    html_rawtext(pOutp, line);
    html_rawtext(pOutp, "<caption class=\"qrlogoSmall\">QUORVEL Web Console Login</caption>\n");
    html_rawtext(pOutp, "<tr>\n");
    html_rawtext(pOutp, "<td style=\"border:0px dotted gray;padding:10px\">\n");
    if (mark == 1 || mark == 4) {
        html_rawtext(pOutp, "<center><font color=red> Please input correct name & password");
        html_rawtext(pOutp, "<font color=black></center><br/>\n");
    }
    if (mark == 3)
        refusal = WEB_LOGIN_PAUSED;
    // A failed login after which the name waits at this address says so at once: a retyped
    // password would be refused for the wait, not for itself.
    if ((mark == 1 || refusal == WEB_LOGIN_WRONG_PASSWORD) && name[0] &&
        wcredential_login_wait_s(name, pInp->RemoteIpAddr) > 0)
        refusal = WEB_LOGIN_PAUSED;
    if (mark == 4)
        refusal = WEB_LOGIN_NO_ADMIN_PASSWORD;
    if (mark == 5) {
        // Every session of the name has a page open: one of them must be logged out of.
        std::string text = "<font color=red>";
        html_attribute_append(text, name);
        text += " has four pages open: log out of one</font><br/>\n";
        html_rawtext(pOutp, text.c_str());
    }
    // No administrator password at all, or logins from this address paused: say so, the form
    // alone cannot tell why a login is refused.
    if (refusal == WEB_LOGIN_NO_ADMIN_PASSWORD || refusal == WEB_LOGIN_PAUSED) {
        std::string text = "<font color=red>";
        html_attribute_append(text, refusal);
        if (refusal == WEB_LOGIN_PAUSED) {
            DWORD wait = wcredential_login_wait_s(name, pInp->RemoteIpAddr);
            text += ": wait " + std::to_string(wait ? wait : 1) + " s";
        }
        text += "</font><br/>\n";
        html_rawtext(pOutp, text.c_str());
    }
    html_rawtext(pOutp, "<b>User Name:</b> &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
                        "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;\n");
    input_field(pOutp, "text", w_admin_user, name);
    html_rawtext(pOutp, "</td>\n");
    html_rawtext(pOutp, "</tr>\n");
    html_rawtext(pOutp, "<tr>\n");
    html_rawtext(pOutp, "<td style=\"border:0px dotted gray;padding:10px\"><b>User Password:</b> "
                        "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;\n");
    input_field(pOutp, "password", w_admin_pass, pw);
    html_rawtext(pOutp, "</td>\n");
    html_rawtext(pOutp, "</tr>\n");
    html_rawtext(pOutp, "<tr style=\"display:none;\">\n");
    html_rawtext(pOutp, "<td style=\"border:0px dotted gray;padding:10px;\"><b>User Page:</b> "
                        "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;\n");
    input_field(pOutp, "text", w_admin_page, pg);
    html_rawtext(pOutp, "</td>\n");
    html_rawtext(pOutp, "</tr>\n");
    html_rawtext(pOutp, "<tr style=\"display:none;\">\n");
    html_rawtext(pOutp, "<td style=\"border:0px dotted gray;padding:10px;\"><b>etc:</b> "
                        "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;\n");
    input_field(pOutp, "text", "etc", "");
    html_rawtext(pOutp, "</td>\n");
    html_rawtext(pOutp, "</tr>\n");
    html_rawtext(pOutp, "<tr align=\"center\">\n");
    html_rawtext(pOutp, "<td style=\"border:0px dotted gray;padding:10px\"><input "
                        "style=\"font:100% arial,sans-serif;font-weight:600;\" type=\"submit\" "
                        "value=\"Submit\"/>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
                        "&nbsp;&nbsp;&nbsp;&nbsp;\n");
    html_rawtext(pOutp, "<input style=\"font:100% arial,sans-serif;font-weight:600;\" "
                        "type=\"reset\" value=\"Reset\"/></td>\n");
    html_rawtext(pOutp, "</tr>\n");
    html_rawtext(pOutp, "</table>\n");
    html_rawtext(pOutp, "</form>\n");
    html_rawtext(pOutp, "</center></div>\n");
    if (idx >= 0) {
        html_rawtext(pOutp, "<script type=\"text/javascript\">\n");
        html_rawtext(pOutp, "function fnload()\n");
        html_rawtext(pOutp, "{\n");
        html_rawtext(pOutp, "    fnsubmit();\n");
        html_rawtext(pOutp, "}\n");
        html_rawtext(pOutp, "function fnsubmit()\n");
        html_rawtext(pOutp, "{\n");
        html_rawtext(pOutp, "    document.getElementById(\"loginfrm\").submit();\n");
        html_rawtext(pOutp, "    return;\n");
        html_rawtext(pOutp, "}\n");
        html_rawtext(pOutp, "</script>\n");
    }
    wipe(pw, sizeof pw);
    return hpg_DonePage(pOutp);
}
