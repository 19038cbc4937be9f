// Configuration folders below the configuration root: the folder commands a configuration tool
// sends in field 21 of a set-up message (select, rename, copy, delete), and the configuration
// folder made at start when it is missing.
#pragma once

#include "port/wintypes.h"

// Runs the folder commands of a set-up data block. The set-up service calls it only for a message
// that does not address this unit, came to this unit alone (never a broadcast) and came from an
// allowed tool; `addressed` TRUE runs nothing. Sends no reply. A select writes the folder name
// alone into the root file (through a temporary file) and restarts the unit; while the arguments
// fix the configuration folder it does nothing and the items behind it run.
void SetupZEB_select_config_folder(DWORD ip_address, WORD port, const char *data, WORD data_length,
                                   BOOL addressed);

// The folder operations below the configuration root; each answers TRUE when it did its work,
// else FALSE with a warning that gives the reason. Names are single path components of at most
// 99 characters. Rename and delete take only real folders holding record files, never the
// configuration folder in use or the log folder; a copy takes the regular files whose name holds
// a dot and does not begin with one, and keeps files the destination already has.
BOOL SetupZEB_cfd_rename(const char *source, const char *destination);
BOOL SetupZEB_cfd_copy(const char *source, const char *destination);
BOOL SetupZEB_cfd_delete(const char *name);

// TRUE when `path` is an existing folder and, when `file_name` is given, that file exists in it.
BOOL SetupZEB_cfd_check(const char *path, const char *file_name);

// Makes the configuration folder path (with the folders above it) when it is missing.
void SetupZEB_cfd_newfolder(const char *path);
