// Conversion of configuration files written by older builds: the start-up format check that
// rewrites 12-byte record headers to the 20-byte headers with web information, and the set-up's
// version conversion to the current text lengths. Every rewrite goes through a temporary file
// renamed over the old one, so a stop at any point leaves either the old file or the new one.
#pragma once

#include "cfg/cfgfile.h"
#include "port/wintypes.h"

// The temporary file of the format check for each type that has one ("tmp_DR.CFG").
struct TMP_CONVERT_FILE_NAME_TAG {
    WORD msg_type;
    char name[20];
};
constexpr int TMP_CONVERT_FILE_COUNT = 37;
extern const TMP_CONVERT_FILE_NAME_TAG tmp_convert_file_name[TMP_CONVERT_FILE_COUNT];
// 1 for each type that the current format check converted.
extern WORD converted_cfg_file[NUM_MSGTYPE];
// 1 at start; 0 once a format check failed: the web server is not started for this run.
extern WORD web_server_status;
WORD web_get_web_server_status();

// The format check, once at start-up before the configuration is loaded.
void cfg_file_format_check();
// Writes the 20-byte-header temporary file of one type from its old file fd (positioned after
// old_header). 1 converted, 0 failed (the temporary file is then removed).
int cfg_convert_cfg_file(WORD mtype, CFG_FHDL fd, const CFG_FILE *old_header);
// flag 1: removes every temporary file of the table; flag 0: the temporaries of marked types.
void cfg_delete_http_cfg_file(int flag);
// Renames the temporary file of every marked type over the type's file.
BOOL cfg_rename_tmp_cfg_file();
// Brings one type's file to its current version, keeping only its sound used records; the old
// contents stay in the type's ".CTMP". 1 when the file is current afterwards (or has nothing to
// convert), 0 when it cannot be read or converted (the old file is left as it was). The type's
// files in the web folders (saved configurations) of an older version are converted alike,
// each beside its own ".CTMP"; one that cannot be is left as it was, with a warning naming it.
int cfg_file_convert(WORD mtype);

// Brings the web user file "NP.ID" to the current format at start: a file of another size or
// name is converted record by record into "tmp_NP.ID", which is renamed over it; where a sound
// header's counts disagree with the file's whole slots, every whole slot is converted and the
// new header counts them (a torn last slot is left out). One that cannot
// be converted is renamed to "NP.ID.bad" with a warning, never deleted. FALSE (reported) when
// the file cannot be examined; it is then left as it is.
BOOL np_file_check();
// Copies the open "NP.ID", positioned after old_header, into "tmp_NP.ID" in the current format;
// TRUE when every slot was sound and written.
BOOL convert_np_to_current(CFG_FHDL fd, const CFG_FILE *old_header);
