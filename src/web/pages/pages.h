// The least pages of the web server, until the real ones are built: the page table with the
// login page (which also logs out), the invalid-session page and the index page (which logs in
// from a posted form and shows the session id), and the custom page for any other path.
#pragma once

#include "web/http.h"

extern const PAGE_ENT web_page_table[];

BOOL login_page_fun(REQ_INPUTS *request, REQ_OUTPUTS *output, FORM_VARIABLE *list, void *param);
BOOL invalid_page_fun(REQ_INPUTS *request, REQ_OUTPUTS *output, FORM_VARIABLE *list, void *param);
BOOL index_page_fun(REQ_INPUTS *request, REQ_OUTPUTS *output, FORM_VARIABLE *list, void *param);
// The title line, then the plain-named file of the system folder the path names, or "Page Not
// Found!" (status 404).
BOOL custom_page_fun(REQ_INPUTS *request, REQ_OUTPUTS *output, FORM_VARIABLE *list, void *param);
