// Web record visibility: which configuration records of the editable types (DN, SN, DS, OC)
// each web account sees, from its access bytes and show-all flags and the per-record
// administrator and user bits the configuration store keeps; the default bits of a new
// record; and the changes of bits and access bytes the edit pages make.
#pragma once

#include "cfg/cfgfile.h"
#include "port/wintypes.h"

constexpr WORD CONFIG_SOURCE_EDIT = 0, CONFIG_DEST_EDIT = 1, CONFIG_RESOURCE_ITEM = 2,
               CONFIG_COMMON_SOURCE = 3, CONFIG_OUTPUT_CONTROL = 4, CONFIG_RESOURCE_INTERCON = 5;
constexpr WORD WEB_PAGE_TYPES = 6;
constexpr WORD FORM_ADMIN_EDIT = 1, FORM_SOURCE_EDIT = 2, FORM_DEST_EDIT = 3,
               FORM_RESOURCE_ITEM = 4, FORM_COMMON_SOURCE = 5, FORM_OUTPUT_CONTROL = 6,
               FORM_RESOURCE_INTERCON = 7, FORM_DELETE_RENAME = 8, FORM_PREF_SELECTION = 9,
               FORM_SUB_DIR = 10;

constexpr BYTE WRITE_NONE = 0, WRITE_TO_ALL = 1, WRITE_TO_NONE = 2;
struct WRITE_FLAG_TAG {
    BYTE admin[16];
    BYTE user[16];
};

WORD web_get_page_type(WORD table_type); // 0xFFFF outside the table
WORD web_get_table_type(WORD page_type); // 0xFFFF outside the table
// The page types of a record type, in order, then 0xFFFF to the sixth place.
void web_get_page_index(WORD mtype, WORD *list);
// Default permission bits of a new record (a RECORD_INFO_TAG) stored from outside the web.
void web_set_default_info(WORD mtype, void *info);
// Sets a whole row of an account's access bytes (type 0 administrator, 1 user, 2 both),
// noting in write_flags (six, one per page type) the bytes that became '0' or '1'.
void web_set_account_access(void *account, WORD index, WRITE_FLAG_TAG *write_flags, WORD type,
                            char admin_value, char user_value);
// 1 when the session's account sees the record, else 0; its display number into *display
// (255 for none, and for administrators).
BYTE web_record_display_check(const char *session_id, WORD table_type, WORD mtype,
                              const char *resource, const char *name, WORD *display);
BYTE web_get_admin_user_bit(const char *session_id, const RECORD_INFO_TAG *info);
// Sets one record's bits for the session; 1 changed, 0 not, 0xFFFF unknown session.
WORD web_set_admin_user_bit(WORD mtype, const char *session_id, BYTE add_mark, const char *resource,
                            const char *name, char check, const char *display_text);
void set_one_user_bit(WORD index, WORD type, RECORD_INFO_TAG *info, char value);
// Access bytes of the table type's page from an edit page; all and none are '1', '0' or 0
// (not given). WRITE_TO_ALL, WRITE_TO_NONE or WRITE_NONE.
BYTE web_update_account_access(const char *session_id, WORD table_type, char all, char none,
                               char show_all);
void set_one_access_byte(WORD page_type, WORD type, WORD index, char all_select, char show_all);
// 1 all, 0 none, 2 selection; 0 for an unknown session.
BYTE web_get_admin_user_byte(WORD table_type, const char *session_id);
void web_update_access_byte(WORD mtype, WORD account_index, WORD type, char check);
BOOL web_get_msg_info(WORD mtype, const char *resource, const char *name, RECORD_INFO_TAG *info);
void web_put_msg_info(WORD mtype, const char *resource, const char *name,
                      const RECORD_INFO_TAG *info);
