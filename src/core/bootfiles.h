// The boot command files that restarting commands leave for the machine's boot procedure, and
// the copy of "autoexec.bat" kept beside them. Nothing in the unit reads them back; each is
// written whole through a temporary file, so a restart never finds half of one.
#pragma once

#include "port/wintypes.h"

enum class boot_file_kind { boot, ll3, exit, ll3_direct };

// Copies "autoexec.bat", when it exists, to "autoexec.sav". FALSE (reported) when the copy
// could not be made; a missing "autoexec.bat" is no failure.
BOOL save_autoexec();
// Leaves the boot command file of that kind under name ("C:/AUTOEXEC.BAT" or
// "c:\\autoexec.bat"); every kind but ll3_direct saves "autoexec.bat" first. FALSE (reported)
// when the file could not be written: the command that asked goes on regardless.
BOOL boot_file_write(const char *name, boot_file_kind kind);
