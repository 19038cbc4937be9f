// The live state on the live-state server: for each status device and GPI input its latest
// report ("live::SR", "live::GR") and the last 512 changes in order ("liveq"). Callers hand a
// report to the live writer task and return at once; the writer sends the pipelines in change
// order, and sends everything again when a broken connection is made again.
#pragma once

#include "port/wintypes.h"

constexpr WORD LIVE_TYPE_SR = 0;
constexpr WORD LIVE_TYPE_GR = 1;
constexpr const char *QUEUE_LIVE = "liveq";
constexpr const char *QUEUE_TERM = "termq";
constexpr int LIVE_QUEUE_LENGTH = 512;
// Reports are built in a buffer of this size.
constexpr int LIVE_REPORT_SIZE = 1024;
// A report's text up to its first NUL is at most this long.
constexpr int LIVE_REPORT_TEXT_MAX = 322;

// The live connection's slot (8: none).
extern WORD redis_live_port;

// Once at start-up after the availability check: assigns the live slot, deletes "live::SR",
// "live::GR", "liveq" and "termq", disconnects, and starts the live writer.
void redis_live_init();
// A status device's output changed: -1 when Redis use is off, debug flag 91 is set or there
// is no slot or report; 0 when the report was handed to the live writer.
int redis_live_SR(DWORD statdev_index);
// A GPI input changed: the same results.
int redis_live_GR(WORD gpi_port, WORD gpi_address, BOOL state);
// The pipelined write of one report on a slot, waiting for the replies: HSET of the kind's
// hash, RPUSH of the list and its trim to 512. The replies left unread (0 normally), or -1.
int redis_live_multi(WORD port, WORD kind, const BYTE *report, int length, const char *list);
// A synchronous slot whose server port is the live-state server's, or 8.
WORD redis_live_assign_port();
// Disconnects the live slot; 0 when there is no connected live slot.
int redis_live_disconnect();
// "DEL %s" and "HSET %s %s %b" on the live connection: -1 no slot or no connection, -3 release
// failure, -2 command failure, else the integer reply.
int redis_live_del(const char *key);
int redis_live_hset(const char *key, const char *field, const BYTE *value, int length);
