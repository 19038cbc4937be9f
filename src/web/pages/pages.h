// The page table and the main page; the login page, which also logs out, is in login.h, the
// invalid-session page and the not-found page for any other path in notfound.h.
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
// The main page, a page function: a good login posted to it opens a web session and gets the
// browser application with its start-up values, or on the standby unit of a pair a form that
// takes the login to the active partner; anything else gets the login page with its error line
// (result TRUE). param is not read. Result: that of hpg_DonePage, FALSE when the page could not
// be started.
BOOL index_page_fun(REQ_INPUTS *pInp, REQ_OUTPUTS *pOutp, FORM_VARIABLE *list, void *param);
