// Web configuration folders 0 to 7 ("cfg_<n>" in the configuration folder): making a folder
// before the store writes its first file there, giving a new file its empty header, the queue
// of copies between a folder and the running configuration that the buffer task carries out,
// and the deletion of a folder's records.
#pragma once

#include "port/wintypes.h"

// TRUE when folder dir ("cfg_<n>") exists in the configuration folder or could be made
// (mode 0755); FALSE after ERR_SYSTEM "Sub dir. create" and the folder name.
BOOL check_make_dir(const char *dir);
// Writes the empty header of type mtype into the new file file_name (a store file name).
void web_sub_empty_file(int user, WORD mtype, const char *file_name);

// Largest web user index a queued copy may carry.
constexpr WORD WEB_SUB_DIR_MAX_USER = 15;
constexpr int WEB_SUB_DIR_QUEUE_SIZE = 32;

// Queues the copy of folder sub_index1 into folder sub_index2 for web user user_idx (the value
// user_idx << 16 | sub_index2 << 8 | sub_index1) and wakes the buffer task. One side must be the
// running configuration (8), the other a web folder (0-7); anything else is refused (FALSE),
// as is a request when the queue is full (with a warning).
BOOL web_sub_dir_write(BYTE sub_index1, BYTE sub_index2, WORD user_idx);
// Takes the oldest queued request into *request; FALSE when none waits. From any thread.
BOOL web_sub_dir_queue_take(DWORD *request);
// In the buffer task: carries out every queued copy (a request with a folder above 8 or a user
// above 15 is passed over), configuring the GPI ports after each.
void web_sub_dir_queue_run();
// In the buffer task: copies every type's records of folder sub_index1 into sub_index2 for the
// web user, running the records queued for execution as it goes.
void web_write_config_file(BYTE sub_index1, BYTE sub_index2, WORD user_idx);
// Queues the deletion of every record file of web folder sub_index (0-7) that exists; FALSE
// for any other index.
BOOL web_sub_dir_delete(BYTE sub_index);

// Longest name of a web folder.
constexpr size_t WEB_SUB_DIR_NAME_MAX = 20;
// The web application's table of folder names, set by its bind; the default keeps no names.
struct web_folder_hook_table {
    void (*sub_dir_name_set)(BYTE sub_index, const char *name);
};
extern web_folder_hook_table web_folder_hooks;
// Names web folder sub_index (0-7). A longer name is refused with a warning, never cut, so two
// names never become one; FALSE then, and for any other index.
BOOL web_sub_dir_rename(BYTE sub_index, const char *new_name);
