// The login page of "/" and "wlogin.html" with its own stylesheet: the empty form, a logout,
// the filled form that submits itself after a good login, and the form with its error line
// that the main page answers a failed login with. Owns the tally-map and options defaults that
// a good login hands to the next main page.
#pragma once

#include <cstddef>
#include <string_view>

#include "web/http.h"

constexpr size_t LOGIN_FIELD_SIZE = 21;       // user name, password and page: 20 characters
constexpr size_t TMAP_FILENAME_SIZE = 64;     // 63 characters
constexpr size_t WEB_OPTIONS_SIZE = 512;      // 511 characters
constexpr size_t PAGE_ADDRESS_TEXT_SIZE = 20; // "255.255.255.255" and more

// The form variables the login page shares with the main page and the web server.
inline constexpr char w_admin_user[] = "au";
inline constexpr char w_admin_pass[] = "ap";
inline constexpr char w_admin_page[] = "pg";
inline constexpr char w_session_id[] = "_se";

// "tmap" and "opt" of the last good login through the login page, for the next main page,
// which reads and empties them. Empty at start; read and written under csHtml only.
extern char tmap_filename_default[TMAP_FILENAME_SIZE];
extern char web_options_default[WEB_OPTIONS_SIZE];

// The request's address (LocalIpAddr, network order) in dotted decimal into text.
void page_address_text(const REQ_INPUTS *request, char *text, size_t size);

// The login page, a page function. param: NULL through the page table, else the address of a
// WORD: 1 adds the error line (the main page refused the login), 3 the line that says logins
// from this address wait after failed ones, 4 the error line and the one that says no
// administrator password is set; the login is then not looked at again. "au", "ap",
// "pg", "tmap" and "opt" are read from a POST body only. Result: that of hpg_DonePage, FALSE when
// the page could not be started.
BOOL login_page_fun(REQ_INPUTS *pInp, REQ_OUTPUTS *pOutp, FORM_VARIABLE *list, void *param);

// The login stylesheet: one style element with the maker's logo inline; the same bytes on
// every call.
std::string_view logintype_css_text();
void logintype_css(REQ_OUTPUTS *pOutp);
