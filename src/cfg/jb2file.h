// The console session files the unit contributes while its configuration lives in Redis: the
// blank session "_Empty.jb2" listing the units of the unit network, and the selection of that
// session in the session root file, which is how the configuration is cleared in Redis mode.
// Both are written through a temporary file renamed into place.
#pragma once

#include "port/wintypes.h"

constexpr WORD JB2_MAX_NODES = 56;

// One unit of the unit network: its unit ID and IPv4 address (first octet in the top byte).
struct JB2_NODE {
    BYTE id;
    DWORD ipa;
};

// The unit network's node list, this unit included, set by the network's bind: at most max
// entries into list, the count. The default has none.
struct jb2file_hook_table {
    WORD (*node_list)(JB2_NODE *list, WORD max);
};
extern jb2file_hook_table jb2file_hooks;

// Writes "_Empty.jb2" in the session folder for the current node list; nothing with an empty
// list. FALSE (reported) when the file could not be written; the old one then stays.
BOOL jb2file_blank_config_setup();
// Deletes the blank session's companion files and writes the session root file as ":reboot"
// and "_Empty.jb2", CR LF each. FALSE (reported) when the root file could not be written: the
// previous selection stays, and a clear that asked for this must not restart.
BOOL jb2file_blank_config_select();
