// The page table and the least index page (which logs in from a posted form and shows the
// session id) until the main page is built; the login page, which also logs out, is in
// login.h, the invalid-session page and the not-found page for any other path in notfound.h.
#pragma once

#include "web/http.h"
#include "web/pages/notfound.h"

// The page names of the table: "wlogin.html", "winvalid_page.html", "windex.html".
extern const char login_page[];
extern const char invalid_page[];
extern const char index_page[];

// The page table: "/" alone and login_page give the login page, invalid_page the invalid-session
// page, index_page the main page; a null name ends it (hpg_PtableLoc searches it).
extern const PAGE_ENT web_page_table[];

BOOL login_page_fun(REQ_INPUTS *request, REQ_OUTPUTS *output, FORM_VARIABLE *list, void *param);
BOOL index_page_fun(REQ_INPUTS *request, REQ_OUTPUTS *output, FORM_VARIABLE *list, void *param);
