// The main page "windex.html": checks the login a form posted, opens the user's web session and
// then either hands the browser application its start-up values (active unit) or sends the
// browser on to the active partner (standby unit). Every line is one append in page order; every
// value from the request, a setting or a stored default goes out escaped for where it stands.
#include <cctype>
#include <cstring>
#include <string>

#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/folders.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/net.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/sysvar.h"
#include "web/api/wapi.h"
#include "web/jsonp.h"
#include "web/pages/debug_htm.h"
#include "web/pages/device_types.h"
#include "web/pages/escape.h"
#include "web/pages/login.h"
#include "web/pages/pages.h"
#include "web/pages/type_css.h"
#include "web/wcredential.h"
#include "web/wsession.h"

namespace {

constexpr WORD WEBSOCKET_PORT = 3000;
constexpr size_t DA_DEVICE_SIZE = 21;
// The login page's parameter for a refused login: its error line.
WORD LOGIN_REFUSED = 1;
WORD LOGIN_PAUSED = 3;
WORD LOGIN_NO_ADMIN_PASSWORD = 4;
WORD LOGIN_PAGES_OPEN = 5;

void wipe(char *text, size_t size) {
    volatile char *p = text;
    for (size_t i = 0; i < size; i++)
        p[i] = 0;
}

// "<prefix>" + value as script string content + "<suffix>", one append.
void script_line(REQ_OUTPUTS *pOutp, const char *prefix, const char *value, const char *suffix) {
    std::string line = prefix;
    script_string_append(line, value);
    line += suffix;
    html_rawdata(pOutp, line.data(), line.size());
}

// A hidden field of the relocation form, its value as character references.
void hidden_field(REQ_OUTPUTS *pOutp, const char *name, const char *value) {
    std::string line = "<input type=\"hidden\" name=\"";
    line += name;
    line += "\" value=\"";
    html_attribute_append(line, value);
    line += "\"/>\n";
    html_rawdata(pOutp, line.data(), line.size());
}

// The partner of a redundant pair: the other unit of the unit network with this unit's unit
// number. Its address into IPAddress2 (empty without one) and whether this unit is active.
BOOL find_partner(char *IPAddress2, size_t size) {
    IPAddress2[0] = 0;
    UIP_IDIP netlist[ZEBNET_MAX_NODES];
    WORD n = zebnet_node_getlist(netlist, TRUE);
    if (n == 0)
        return TRUE;
    DWORD local = _zebnet_get_local_IPDW(comtcpip_network_device[COMTCPIP_EPORT_ZEBNET]);
    WORD my_id = zebnet_node_id_find(local);
    for (WORD i = 0; i < n && i < ZEBNET_MAX_NODES; i++) {
        if (netlist[i].id != my_id)
            continue;
        DWORD a = netlist[i].ipa;
        MySnprintf(IPAddress2, size, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
                   (a >> 8) & 0xFF, a & 0xFF);
        return xover_local_active(ZEBNET_MAX_NODES);
    }
    return TRUE;
}

void backup_page(REQ_OUTPUTS *pOutp, const char *IPAddress2, const char *name, const char *pw) {
    html_rawtext(pOutp, "</head>\n");
    html_rawtext(pOutp, "<body>\n");
    html_rawtext(pOutp,
                 "<center><h1 style=\"color:red\">This ZEB is in Backup Mode!</h1></center>\n");
    // A posted form, not a link: the password stays out of the address, history and logs, and
    // arrives at the partner exactly as it was typed.
    std::string form = "<form id=\"relocfrm\" method=\"POST\" action=\"http://";
    html_attribute_append(form, IPAddress2);
    form += "/wlogin.html\">\n";
    html_rawdata(pOutp, form.data(), form.size());
    hidden_field(pOutp, w_admin_user, name);
    hidden_field(pOutp, w_admin_pass, pw);
    html_rawtext(pOutp, "</form>\n");
    html_rawtext(pOutp, "<script type=\"text/javascript\">\n");
    if (IPAddress2[0]) {
        script_line(pOutp, "    alert(\"Relocating to Active ZEB partner [", IPAddress2, "]\");\n");
        html_rawtext(pOutp, "    document.getElementById(\"relocfrm\").submit();\n");
    }
    html_rawtext(pOutp, "</script>\n");
}

// The page control line: the browser application's start-up values.
void control_line(REQ_OUTPUTS *pOutp, const char *IPAddress1, const char *uri, const char *name,
                  BOOL isadmin, const char *session_id, const char *da_device) {
    char text[64];
    std::string line = "    var ctrl = new pageControl(\"";
    MySnprintf(text, sizeof text, "%s:%d", IPAddress1, WEBSOCKET_PORT);
    script_string_append(line, text);
    line += "\",\"";
    script_string_append(line, uri);
    line += "\",\"";
    script_string_append(line, name);
    line += "\", \"";
    line += isadmin ? "Admin" : "User";
    line += "\", \"00\", \"";
    script_string_append(line, session_id);
    line += "\",\"\",\"\", \"8.2\", \"";
    script_string_append(line, da_device);
    line += "\", 10000, 10000, false, 368, 200, \"";
    // A unit that has no unit number yet has no digit: "?" keeps the line whole.
    char unit = my_interface_no < 56 ? get_faux_hex_char(my_interface_no) : '?';
    line += unit ? unit : '?';
    line += "\", 30, 30000, true, 10, \".\", \"";
    script_string_append(line, tmap_filename_default);
    line += "\", \"";
    script_string_append(line, web_options_default);
    line += "\");\n";
    html_rawdata(pOutp, line.data(), line.size());
}

// The active page after the head: stylesheet, body file, bootstrap script and debug section.
void active_page(REQ_INPUTS *pInp, REQ_OUTPUTS *pOutp, const char *IPAddress1,
                 const char *IPAddress2, const char *name, const char *pg, BOOL isadmin,
                 const char *session_id) {
    type_css(pOutp);
    html_rawtext(pOutp, "</head>\n");
    html_rawtext(pOutp, "<body>\n");
    if (web_incfile(pOutp, pInp->pPath) != 0) {
        html_rawtext(pOutp, "<div class=\"qrlogoSmall\">QUORVEL</div>\n");
        html_rawtext(pOutp, "<h4>Page Not Found!</h4>\n");
        return;
    }
    html_rawtext(pOutp, "<script type=\"text/javascript\">\n");
    html_rawtext(pOutp, "    var iszeb8800 = true;\n");
    // Start-up chooses the configuration folder before the web server runs; a request must
    // never stop the unit if that ever went wrong.
    if (!fileuser_cfg_path[0])
        report_error(ERR_WARNING, "Web: main page without a configuration folder path");
    script_line(pOutp, "    var cfg_path = \"", fileuser_cfg_path, "\";\n");
    script_line(pOutp, "    var log_path = \"", fileuser_log_path, "\";\n");
    html_rawtext(pOutp, "    var debugFlag = false;\n");
    html_rawtext(pOutp, "    var consoleFlag = false;\n");
    html_rawtext(pOutp, "    var showDebug = false;\n");
    html_rawtext(pOutp, "    var deviceTypes1  = [\"0\", \"A\", \"R\", \"S\", \"27\", \"28\", "
                        "\"29\", \"2a\", \"34\", \"35\"];\n");
    html_rawtext(pOutp,
                 "    var IOdefine      = [\"A\", \"R\", \"27\", \"29\", \"2a\", \"34\"];\n");
    html_rawtext(pOutp,
                 "    var IOtypename    = [\"COM\",\"\",\"\",\"5911V\",\"5910V\",\"RCP\"];\n");
    html_rawtext(pOutp,
                 "    var IOtypename_dt = [\"5910\",\"5910V\",\"5911\",\"5911V\",\"RCP\"];\n");
    html_rawtext(pOutp, "    var umd_serpad    = {\"1\":5,\"7\":0,\"8\":0,\"E\":0,\"F\":0,\"L\":3,"
                        "\"V\":3,\"26\":3,\"2B\":3,\"33\":0};\n");
    debug_flags(pOutp);
    script_line(pOutp, "    var start_page = \"", pg, "\";\n");
    char da_device[DA_DEVICE_SIZE] = {};
    if (sysvar_retreive(SV_ZEB2200_DA_DEV, da_device, sizeof da_device) == 0)
        MySnprintf(da_device, sizeof da_device, "%s", "*_DA");
    device_types(pOutp);
    if (IPAddress2[0])
        script_line(pOutp, "    var partner_location = \"http://", IPAddress2, ":80\";\n");
    else
        html_rawtext(pOutp, "    var partner_location = \"\";\n");
    control_line(pOutp, IPAddress1, pInp->pURI, name, isadmin, session_id, da_device);
    html_rawtext(pOutp, "    addEvent(window, \"load\", fnloadpage, false);\n");
    html_rawtext(pOutp, "</script>\n");
    debug_htm(pOutp);
}

// A good login's answer on the active unit: "303 See Other" to the main page of its new web
// session, so that no console page answers a POST and a reload keeps the web session.
BOOL login_redirect(REQ_INPUTS *pInp, REQ_OUTPUTS *pOutp, const char *session_id, const char *pg) {
    // The main page at the path the form was posted to.
    std::string target = pInp->pPath ? pInp->pPath : "/windex.html";
    target += "?";
    target += w_session_id;
    target += "=";
    target += session_id;
    if (pg[0]) {
        target += "&";
        target += w_admin_page;
        target += "=";
        static const char hex[] = "0123456789ABCDEF";
        for (const char *p = pg; *p; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (isalnum(c) || c == '_' || c == '-' || c == '.') {
                target += static_cast<char>(c);
            } else {
                target += '%';
                target += hex[c >> 4];
                target += hex[c & 15];
            }
        }
    }
    if (!hpg_CreatePage(pOutp))
        return FALSE;
    hpg_SetRedirect(pOutp, "303 See Other", target.c_str());
    html_rawtext(pOutp, "<title>ZEB</title>\n</head>\n<body>\n");
    std::string link = "<p><a href=\"";
    html_attribute_append(link, target.c_str());
    link += "\">The web console</a></p>\n";
    html_rawdata(pOutp, link.data(), link.size());
    return hpg_DonePage(pOutp);
}

} // namespace

BOOL index_page_fun(REQ_INPUTS *pInp, REQ_OUTPUTS *pOutp, FORM_VARIABLE *list, void *) {
    char name[LOGIN_FIELD_SIZE] = {};
    char pw[LOGIN_FIELD_SIZE] = {};
    char pg[LOGIN_FIELD_SIZE] = {};
    int idx = -1;
    const char *refusal = nullptr;
    char session_id[WEB_SESSION_ID_SIZE] = {};
    bool posted = pInp->fPostMethod && pInp->pQuery && pInp->pQuery[0];
    // Credentials only from a posted body: in a query they would land in browser history and
    // in every log on the way.
    if (posted) {
        web_get_request_param_one(list, w_admin_user, name, sizeof name);
        web_get_request_param_one(list, w_admin_pass, pw, sizeof pw);
        web_get_request_param_one(list, w_admin_page, pg, sizeof pg);
        idx = wapi_loginuser_index_retrieve(name, pw, &refusal, pInp->RemoteIpAddr);
    } else if (!pInp->fPostMethod) {
        // A GET shows the web session its address names, and opens none: a reload keeps its
        // web session, and once that was logged out of it is the login page.
        char id[WEB_SESSION_ID_SIZE + 8] = {};
        web_get_request_param_one(list, w_session_id, id, sizeof id);
        web_get_request_param_one(list, w_admin_page, pg, sizeof pg);
        WEB_SESSION_OBJECT_TAG s{};
        if (id[0] && strlen(id) < WEB_SESSION_ID_SIZE && web_session_find(id, &s) && s.name[0] &&
            web_session_use(id)) {
            MySnprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof s.name), s.name);
            MySnprintf(session_id, sizeof session_id, "%s", id);
            idx = s.user_index;
        }
        if (idx < 0)
            return login_page_fun(pInp, pOutp, list, nullptr);
    }
    if (posted && idx >= 0 &&
        !web_login_session_open(name, idx, session_id, sizeof session_id, &refusal)) {
        // No session, so no id to hand on: the browser would come back with one that names none.
        if (refusal != WEB_LOGIN_PAGES_OPEN)
            report_error(ERR_WARNING, "Web: no session could be opened for a good login");
        idx = -1;
    }
    if (idx < 0) {
        wipe(pw, sizeof pw);
        login_page_fun(pInp, pOutp, list,
                       refusal == WEB_LOGIN_PAUSED              ? &LOGIN_PAUSED
                       : refusal == WEB_LOGIN_NO_ADMIN_PASSWORD ? &LOGIN_NO_ADMIN_PASSWORD
                       : refusal == WEB_LOGIN_PAGES_OPEN        ? &LOGIN_PAGES_OPEN
                                                                : &LOGIN_REFUSED);
        return TRUE;
    }
    // The role from the identity the login resolved: the built-in administrator (index 0) or a
    // user holding "Admin"; an account of any other index is a "User".
    BOOL isadmin = idx == 0 || wapi_user_privilege(name);
    // The id is the websocket's credential: the log shows only enough of it to tell sessions
    // apart.
    dbg_printf("\n[web]:Session object:(%.4s...) account(name=%.16s idx=%d)", session_id, name,
               idx);

    char IPAddress2[PAGE_ADDRESS_TEXT_SIZE];
    BOOL active_state = find_partner(IPAddress2, sizeof IPAddress2);
    // The standby unit's page carries the login on to the active partner, so it answers the
    // POST itself; the active unit sends the browser to the web session's main page.
    if (posted && active_state) {
        wipe(pw, sizeof pw);
        return login_redirect(pInp, pOutp, session_id, pg);
    }

    pOutp->no_store = TRUE;
    if (!hpg_CreatePage(pOutp)) {
        std_printf("\n[web] hpg_CreatePage() failed to create html page.");
        wipe(pw, sizeof pw);
        return FALSE;
    }
    char IPAddress1[PAGE_ADDRESS_TEXT_SIZE];
    page_address_text(pInp, IPAddress1, sizeof IPAddress1);
    char text[PAGE_ADDRESS_TEXT_SIZE + 32];
    MySnprintf(text, sizeof text, "    <title>ZEB%s</title>\n", IPAddress1);
    html_rawtext(pOutp, text);
    html_rawtext(pOutp,
                 "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n");
    html_rawtext(pOutp, "\t  <meta http-equiv=\"Pragma\" content=\"no-cache\">\n");
    html_rawtext(pOutp, "\t  <meta http-equiv=\"Expires\" content=\"-1\">\n");
    html_rawtext(pOutp, "<script type=\"text/javascript\" src=\"/zeredur.js\"></script>\n");

    if (!active_state)
        backup_page(pOutp, IPAddress2, name, pw);
    else
        active_page(pInp, pOutp, IPAddress1, IPAddress2, name, pg, isadmin, session_id);
    wipe(pw, sizeof pw);
    tmap_filename_default[0] = 0;
    web_options_default[0] = 0;
    return hpg_DonePage(pOutp);
}
