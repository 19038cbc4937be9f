// Web configuration folders 0 to 7 ("cfg_<n>" in the configuration folder): making a folder
// before the store writes its first file there, and giving a new file its empty header.
#pragma once

#include "port/wintypes.h"

// TRUE when folder dir ("cfg_<n>") exists in the configuration folder or could be made
// (mode 0755); FALSE after ERR_SYSTEM "Sub dir. create" and the folder name.
BOOL check_make_dir(const char *dir);
// Writes the empty header of type mtype into the new file file_name (a store file name).
void web_sub_empty_file(int user, WORD mtype, const char *file_name);
