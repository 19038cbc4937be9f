// The invalid-session page (a form whose OK button sends the user back to the login page) and
// the not-found page, which serves the page files of the system folder and writes a small page
// of its own for any other path.
#pragma once

#include "port/wintypes.h"
#include "web/http.h"

// The invalid-session page's message selectors: param points to one of them, or is NULL for
// no message line.
constexpr WORD INVALID_PAGE_URL = 0xFFFF;
constexpr WORD INVALID_PAGE_SESSION = 0xFFFE;

// A page function of the page table. param: NULL, or the address of a WORD that selects a
// message line (the two values above; any other value adds none). FALSE when the page could
// not be started, else hpg_DonePage's result.
BOOL invalid_page_fun(REQ_INPUTS *pInp, REQ_OUTPUTS *pOutp, FORM_VARIABLE *list, void *flag);
// The page for a GET that no table row answers: the title line, then the page file the path
// names (web_incfile), or the main stylesheet and "Page Not Found!" with "404 Not Found".
BOOL custom_page_fun(REQ_INPUTS *pInp, REQ_OUTPUTS *pOutp, FORM_VARIABLE *list, void *param);
