// Who may do what from a web page: one table, a row per record type the pages read or write
// and per administrator page. The dispatcher's record and user definition checks, the record
// series, the permission saves, the debug log and terminal and the web server's script of a
// page's rights all read it, so a page offers exactly what the unit takes from its user.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

// Who may read a row's series (or open its page) and who may run its records.
enum class wapi_right : BYTE {
    anyone,    // every user of the web console
    permitted, // an administrator, or a User with a record permission for the record
    own,       // an administrator, or the user the record is about (a user option)
    admin,     // administrators only
};

struct WAPI_RIGHTS_ROW {
    const char *code;   // the record code, or the page's name
    wapi_right read;    // its series; for a page, opening it
    wapi_right run;     // its records from a page
    const char *cover;  // the record code whose permission decides it; null: its own
    const char *grants; // what a permission of its own gives a User; null: nothing
};

// The row of a record type; a type the table has no row of is read and run by permission.
const WAPI_RIGHTS_ROW &wapi_rights_of_type(WORD mtype);
// The row of an administrator page ("users", "permissions", "files", "terminal", "debug");
// null for a page every user may open.
const WAPI_RIGHTS_ROW *wapi_rights_of_page(const char *page);

// Whether a user (an administrator or not) may open the page and run what it runs.
bool wapi_rights_may_open(const char *page, BOOL admin);

// The record type whose permissions decide a record of mtype for a User.
WORD wapi_rights_cover(WORD mtype);

// Whether user may read the series of mtype. A connection of the service id has no user and no
// permission.
bool wapi_rights_may_read(WORD mtype, const char *user, BOOL admin, BOOL service);

// Why user may not run the record body (n bytes, after its code) of type mtype from a page;
// null when it may. The reasons are the ones the record path logs.
const char *wapi_rights_run_refusal(WORD mtype, const char *user, BOOL admin, BOOL service,
                                    const char *body, WORD n);

// Whether a permission of mtype opens anything to a User (a series it reads or records it runs);
// a save of one that opens nothing is refused.
bool wapi_rights_grants(WORD mtype);

// The script of what user may do, for its page: "var _zebrights = {...};" with the user, whether
// it is an administrator, per record code who reads and runs it, what covers it and what its
// permission grants, and per administrator page whether the user may open it. Its length, 0
// when it does not fit.
size_t wapi_rights_script(const char *user, BOOL admin, char *buffer, size_t size);
