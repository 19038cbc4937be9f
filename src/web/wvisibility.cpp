// Record visibility. The record's permission information lives in the configuration store's
// key index (0x7C), which ranks below the account (0x7D) and session (0x7E) locks: whatever
// reads or writes it copies the account and session first and holds neither web lock then.
#include "web/wvisibility.h"

#include <cstring>
#include <vector>

#include "cfg/rectype.h"
#include "exec/report.h"
#include "web/waccount.h"
#include "web/wsession.h"

namespace {

struct account_hold {
    account_hold() { rws_lockw(&rws_user_account); }
    ~account_hold() { rws_unlockw(&rws_user_account); }
    account_hold(const account_hold &) = delete;
    account_hold &operator=(const account_hold &) = delete;
};

bool bit_of(const BYTE *bits, WORD n) {
    return n < WEB_MAX_USER && (bits[n / 8] >> (n % 8)) & 1;
}
void set_bit(BYTE *bits, WORD n, bool on) {
    if (n >= WEB_MAX_USER)
        return;
    BYTE b = static_cast<BYTE>(1u << (n % 8));
    bits[n / 8] = static_cast<BYTE>(on ? bits[n / 8] | b : bits[n / 8] & ~b);
}

// The record's key text: "name" NUL for DS, "resource" NUL "name" NUL for the others. Its
// length; 0 when the names do not fit (so no record is named).
WORD record_key(WORD mtype, const char *resource, const char *name, char *key, size_t size) {
    memset(key, 0, size);
    size_t r = resource ? strlen(resource) : 0, n = name ? strlen(name) : 0;
    if (mtype == MSGTYPE_DS) {
        if (n + 1 > size)
            return 0;
        memcpy(key, name, n);
        return static_cast<WORD>(n + 1);
    }
    if (r + n + 2 > size)
        return 0;
    memcpy(key, resource, r);
    memcpy(key + r + 1, name, n);
    return static_cast<WORD>(r + n + 2);
}

// The session and its account, copied; FALSE for an unknown session or one without account.
bool session_account(const char *session_id, WEB_SESSION_OBJECT_TAG *s, WEB_ACCOUNT_OBJECT_TAG *a) {
    return web_session_find(session_id, s) && web_account_get(s->account_index, a);
}

// The row's byte of page for every page type of the record type: '0' (set case) or '1'
// (clear case) becomes '2'; TRUE when changed. The caller holds the account lock.
bool access_bytes_follow(WEB_ACCOUNT_OBJECT_TAG &a, WORD mtype, WORD type, char check) {
    WORD pages[WEB_PAGE_TYPES];
    web_get_page_index(mtype, pages);
    bool changed = false;
    for (WORD p : pages) {
        if (p >= WEB_PAGE_TYPES || type > 1)
            continue;
        char &byte = a.account_page_type[type][p];
        if ((check == '1' && byte == ACCESS_TYPE_NONE) ||
            (check == '0' && byte == ACCESS_TYPE_ALL)) {
            byte = ACCESS_TYPE_SELECT;
            changed = true;
        }
    }
    return changed;
}

} // namespace

WORD web_get_page_type(WORD table_type) {
    return table_type >= 2 && table_type < 2 + WEB_PAGE_TYPES ? static_cast<WORD>(table_type - 2)
                                                              : 0xFFFF;
}

WORD web_get_table_type(WORD page_type) {
    return page_type < WEB_PAGE_TYPES ? static_cast<WORD>(page_type + 2) : 0xFFFF;
}

void web_get_page_index(WORD mtype, WORD *list) {
    for (WORD i = 0; i < WEB_PAGE_TYPES; i++)
        list[i] = 0xFFFF;
    switch (mtype) {
    case MSGTYPE_DN:
        list[0] = CONFIG_DEST_EDIT;
        list[1] = CONFIG_RESOURCE_ITEM;
        break;
    case MSGTYPE_SN:
        list[0] = CONFIG_SOURCE_EDIT;
        list[1] = CONFIG_RESOURCE_ITEM;
        break;
    case MSGTYPE_DS:
        list[0] = CONFIG_RESOURCE_INTERCON;
        break;
    case MSGTYPE_OC:
        list[0] = CONFIG_OUTPUT_CONTROL;
        break;
    default:
        break;
    }
}

void web_set_default_info(WORD mtype, void *info_ptr) {
    auto *info = static_cast<RECORD_INFO_TAG *>(info_ptr);
    web_core_init();
    WORD pages[WEB_PAGE_TYPES];
    web_get_page_index(mtype, pages);
    std::vector<std::pair<WORD, WEB_ACCOUNT_OBJECT_TAG>> changed;
    account_hold hold;
    info->display = 0;
    for (WORD n = 0; n < WEB_MAX_USER; n++) {
        set_bit(info->admin_bit, n, false);
        set_bit(info->user_bit, n, false);
        WEB_ACCOUNT_OBJECT_TAG &a = web_account[n];
        if (!a.name[0])
            continue;
        bool account_changed = false;
        for (WORD p : pages) {
            if (p >= WEB_PAGE_TYPES)
                continue;
            if (a.account_page_type[0][p] == ACCESS_TYPE_ALL)
                set_bit(info->admin_bit, n, true);
            if (a.account_page_type[1][p] != ACCESS_TYPE_SELECT) {
                a.account_page_type[1][p] = ACCESS_TYPE_SELECT;
                account_changed = true;
            }
        }
        if (account_changed)
            changed.emplace_back(n, a);
    }
    for (const auto &[n, a] : changed)
        web_account_add_update(n, &a);
}

void web_set_account_access(void *account_ptr, WORD, WRITE_FLAG_TAG *write_flags, WORD type,
                            char admin_value, char user_value) {
    auto *a = static_cast<WEB_ACCOUNT_OBJECT_TAG *>(account_ptr);
    if (!a || type > 2)
        return;
    WORD index = web_check_user_name(a->name);
    for (WORD row = 0; row < 2; row++) {
        if (type != 2 && type != row)
            continue;
        char value = row == 0 ? admin_value : user_value;
        for (WORD p = 0; p < WEB_PAGE_TYPES; p++) {
            char &byte = a->account_page_type[row][p];
            if (byte != value && write_flags && index < WEB_MAX_USER) {
                BYTE *flags = row == 0 ? write_flags[p].admin : write_flags[p].user;
                if (value == ACCESS_TYPE_NONE)
                    flags[index] = WRITE_TO_NONE;
                else if (value == ACCESS_TYPE_ALL)
                    flags[index] = WRITE_TO_ALL;
            }
            byte = value;
        }
    }
}

BYTE web_record_display_check(const char *session_id, WORD table_type, WORD mtype,
                              const char *resource, const char *name, WORD *display) {
    if (display)
        *display = 255;
    WEB_SESSION_OBJECT_TAG s{};
    WEB_ACCOUNT_OBJECT_TAG a{};
    WORD page = web_get_page_type(table_type);
    if (!session_account(session_id, &s, &a) || page == 0xFFFF)
        return 0;
    RECORD_INFO_TAG info{};
    if (!web_get_msg_info(mtype, resource, name, &info))
        return 0;
    if (a.level == '0')
        return 1;
    if (display)
        *display = info.display ? info.display : 255;
    char A = a.account_page_type[0][page], U = a.account_page_type[1][page], S = a.show_all[page];
    bool ab = bit_of(info.admin_bit, s.account_index), ub = bit_of(info.user_bit, s.account_index);
    if (S == '1')
        return A == '1' ? 1 : (A == '2' && ab) ? 1 : 0;
    if (A == '1')
        return U == '1' ? 1 : (U == '2' && ub) ? 1 : 0;
    if (A == '2')
        return U == '1' ? ab : (U == '2' && ab && ub) ? 1 : 0;
    return 0;
}

BYTE web_get_admin_user_bit(const char *session_id, const RECORD_INFO_TAG *info) {
    WEB_SESSION_OBJECT_TAG s{};
    WEB_ACCOUNT_OBJECT_TAG a{};
    if (!info || !session_account(session_id, &s, &a))
        return 0;
    if (a.level != '0')
        return bit_of(info->user_bit, s.account_index) ? 1 : 0;
    bool any = false;
    for (WORD n = 0; n < WEB_MAX_USER; n++)
        if (bit_of(s.user, n)) {
            any = true;
            if (!bit_of(info->admin_bit, n))
                return 0;
        }
    return any ? 1 : 0;
}

void set_one_user_bit(WORD index, WORD type, RECORD_INFO_TAG *info, char value) {
    WEB_ACCOUNT_OBJECT_TAG a{};
    if (!info || !web_account_get(index, &a))
        return;
    set_bit(type == 0 ? info->admin_bit : info->user_bit, index, value == '1');
}

void web_update_access_byte(WORD mtype, WORD account_index, WORD type, char check) {
    if (account_index >= WEB_MAX_USER)
        return;
    web_core_init();
    WEB_ACCOUNT_OBJECT_TAG copy;
    {
        account_hold hold;
        if (!web_account[account_index].name[0] ||
            !access_bytes_follow(web_account[account_index], mtype, type, check))
            return;
        copy = web_account[account_index];
    }
    web_account_add_update(account_index, &copy);
}

WORD web_set_admin_user_bit(WORD mtype, const char *session_id, BYTE add_mark, const char *resource,
                            const char *name, char check, const char *display_text) {
    WEB_SESSION_OBJECT_TAG s{};
    WEB_ACCOUNT_OBJECT_TAG a{};
    if (!session_account(session_id, &s, &a))
        return 0xFFFF;
    RECORD_INFO_TAG info{};
    bool known = web_get_msg_info(mtype, resource, name, &info);
    if (!known)
        info.record_no = 0xFFFF;
    RECORD_INFO_TAG old = info;
    WORD display = 0;
    for (const char *p = display_text; p && *p >= '0' && *p <= '9' && display < 6554; p++)
        display = static_cast<WORD>(display * 10 + (*p - '0'));
    if (a.level != '0') {
        set_one_user_bit(s.account_index, 1, &info, check);
        web_update_access_byte(mtype, s.account_index, 1, check);
        info.display = display;
        if (add_mark == 1) {
            set_one_user_bit(s.account_index, 0, &info, '1');
            web_update_access_byte(mtype, s.account_index, 0, '1');
        }
    } else if (add_mark == 1) {
        web_set_default_info(mtype, &info);
        info.record_no = old.record_no;
    } else {
        for (WORD n = 0; n < WEB_MAX_USER; n++)
            if (bit_of(s.user, n)) {
                set_one_user_bit(n, 0, &info, check);
                web_update_access_byte(mtype, n, 0, check);
            }
    }
    // A record the store does not know gets no entry: a page cannot fill the key index.
    if (!known)
        return 0;
    web_put_msg_info(mtype, resource, name, &info);
    return memcmp(&info, &old, sizeof info) != 0 ? 1 : 0;
}

BYTE web_update_account_access(const char *session_id, WORD table_type, char all, char none,
                               char show_all) {
    char state;
    if (!all && !none)
        state = 0;
    else if (all && none)
        state = all == '1' ? '1' : none == '1' ? '0' : '2';
    else {
        // Both come from the page's form: one missing is a bad request, not a broken program.
        report_error(ERR_WARNING, "Web: access change needs both all and none");
        return WRITE_NONE;
    }
    WEB_SESSION_OBJECT_TAG s{};
    WEB_ACCOUNT_OBJECT_TAG a{};
    WORD page = web_get_page_type(table_type);
    if (!session_account(session_id, &s, &a) || page == 0xFFFF)
        return WRITE_NONE;
    auto rule = [state](char byte) {
        if (state == '1' && byte != '1')
            return WRITE_TO_ALL;
        if (state == '0' && byte != '0')
            return WRITE_TO_NONE;
        return WRITE_NONE;
    };
    BYTE result = WRITE_NONE;
    if (a.level != '0') {
        result = rule(a.account_page_type[1][page]);
        set_one_access_byte(page, 1, s.account_index, state, show_all);
    } else if (state != 0) {
        for (WORD n = 0; n < WEB_MAX_USER; n++) {
            WEB_ACCOUNT_OBJECT_TAG other{};
            if (!bit_of(s.user, n) || !web_account_get(n, &other))
                continue;
            if (BYTE r = rule(other.account_page_type[0][page]); r != WRITE_NONE)
                result = r;
            set_one_access_byte(page, 0, n, state, '1');
        }
    }
    return result;
}

void set_one_access_byte(WORD page_type, WORD type, WORD index, char all_select, char show_all) {
    if (page_type >= WEB_PAGE_TYPES || type > 1 || index >= WEB_MAX_USER)
        return;
    web_core_init();
    WEB_ACCOUNT_OBJECT_TAG copy;
    {
        account_hold hold;
        copy = web_account[index];
        if (!copy.name[0])
            return;
        if (all_select != 0) {
            copy.account_page_type[type][page_type] = all_select;
            // The resource page covers the source and destination pages.
            if (all_select != ACCESS_TYPE_SELECT && page_type == CONFIG_RESOURCE_ITEM) {
                copy.account_page_type[type][CONFIG_SOURCE_EDIT] = all_select;
                copy.account_page_type[type][CONFIG_DEST_EDIT] = all_select;
            }
        }
        if (type == 1)
            copy.show_all[page_type] = show_all;
        if (memcmp(&copy, &web_account[index], sizeof copy) == 0)
            return;
        web_account[index] = copy;
    }
    web_account_add_update(index, &copy);
}

BYTE web_get_admin_user_byte(WORD table_type, const char *session_id) {
    WEB_SESSION_OBJECT_TAG s{};
    WEB_ACCOUNT_OBJECT_TAG a{};
    WORD page = web_get_page_type(table_type);
    if (!session_account(session_id, &s, &a) || page == 0xFFFF)
        return 0;
    if (a.level != '0') {
        char u = a.account_page_type[1][page];
        return u == '1' ? 1 : u == '0' ? 0 : 2;
    }
    int selected = 0, all = 0, none = 0;
    for (WORD n = 0; n < WEB_MAX_USER; n++) {
        WEB_ACCOUNT_OBJECT_TAG other{};
        if (!bit_of(s.user, n) || !web_account_get(n, &other))
            continue;
        selected++;
        all += other.account_page_type[0][page] == '1';
        none += other.account_page_type[0][page] == '0';
    }
    if (selected > 0 && all == selected)
        return 1;
    if (selected > 0 && none == selected)
        return 0;
    return 2;
}

BOOL web_get_msg_info(WORD mtype, const char *resource, const char *name, RECORD_INFO_TAG *info) {
    char key[80];
    WORD length = record_key(mtype, resource, name, key, sizeof key);
    if (length == 0) {
        if (info)
            *info = RECORD_INFO_TAG{};
        return FALSE;
    }
    return cfg_get_header_info(mtype, key, length, info);
}

void web_put_msg_info(WORD mtype, const char *resource, const char *name,
                      const RECORD_INFO_TAG *info) {
    char key[80];
    WORD length = record_key(mtype, resource, name, key, sizeof key);
    if (length != 0)
        cfg_put_header_info(mtype, key, length, info);
}
