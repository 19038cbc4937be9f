// The settings of "_SYSVAR_KOQNET_PARAMETER" that the networked display units' variable handler
// sets (writers/units/koq_net2.cpp) and other drivers read too: the multiviewers' null message
// and background refresh, and the NullRefresh switch of the multiviewers, the For-A output and
// the TSL TCP clients.
#pragma once

#include <atomic>

#include "port/wintypes.h"

// The multiviewers' null message of a sectioned port.
extern char koq_null_msg_format[33];
// ms between refresh steps of a port: 500 per running port; the port tasks read it unlocked.
extern std::atomic<WORD> vipnet_background_refresh;
// NullRefresh: the background refresh of the networked units, the multiviewers, the For-A
// output and the TSL TCP clients sends null messages only.
extern BOOL koq3590e_null_refresh;
