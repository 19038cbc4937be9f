// The page table: the names by which a request's path finds its page function.
#include "web/pages/pages.h"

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
