// The invalid-session and not-found pages. Every fixed text is one append, in page order; the
// not-found page includes only page files of the system folder (web_incfile decides which),
// and answers "404 Not Found" whenever it writes its own small page instead.
#include "web/pages/notfound.h"

#include "util/snprintf.h"
#include "web/jsonp.h"
#include "web/pages/type_css.h"

namespace {

constexpr size_t ADDRESS_TEXT_SIZE = 20;
constexpr size_t TITLE_TEXT_SIZE = 256;

} // namespace

BOOL invalid_page_fun(REQ_INPUTS *, REQ_OUTPUTS *pOutp, FORM_VARIABLE *, void *flag) {
    if (!hpg_CreatePage(pOutp))
        return FALSE;
    html_rawtext(pOutp, "<br><br><br><br>\n");
    html_rawtext(pOutp, "<FORM METHOD=\"POST\" ACTION=\"wlogin.html\" TARGET=_top>");
    html_text_ex(pOutp, "\n");
    html_rawtext(pOutp, "<center>\n<font color=red>\n");
    WORD mark = flag ? *static_cast<const WORD *>(flag) : 0;
    if (mark == INVALID_PAGE_URL)
        html_rawtext(pOutp, "<b>Invalid URL<b>\n");
    else if (mark == INVALID_PAGE_SESSION)
        html_rawtext(pOutp, "<b>Session Timed Out or Invalid URL<b>\n");
    html_rawtext(pOutp, "<font color=black><br><br>\n");
    html_rawtext(pOutp, "<INPUT TYPE=\"submit\" VALUE=\" OK \">");
    html_rawtext(pOutp, "\n</center>\n</form>\n");
    return hpg_DonePage(pOutp);
}

BOOL custom_page_fun(REQ_INPUTS *pInp, REQ_OUTPUTS *pOutp, FORM_VARIABLE *, void *) {
    if (!hpg_CreatePage(pOutp))
        return FALSE;
    const BYTE *ip = reinterpret_cast<const BYTE *>(&pInp->LocalIpAddr);
    char IPAddress[ADDRESS_TEXT_SIZE];
    MySnprintf(IPAddress, sizeof IPAddress, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    char text[TITLE_TEXT_SIZE];
    MySnprintf(text, sizeof text, "    <title>ZEB%s</title>\n", IPAddress);
    html_rawtext(pOutp, text);
    // A page file brings its own head end and body; anything else is not found, and says so
    // in its status too.
    if (web_incfile(pOutp, pInp->pPath) != 0) {
        hpg_SetStatus(pOutp, "404 Not Found");
        html_rawtext(pOutp, "    <meta http-equiv=\"Content-Type\" content=\"text/html; "
                            "charset=utf-8\"/>\n");
        type_css(pOutp);
        html_rawtext(pOutp, "</head>\n");
        html_rawtext(pOutp, "<body>\n");
        html_rawtext(pOutp, "<div class=\"qrlogoSmall\">QUORVEL</div>\n");
        html_rawtext(pOutp, "<h4>Page Not Found!</h4>\n");
    }
    return hpg_DonePage(pOutp);
}
