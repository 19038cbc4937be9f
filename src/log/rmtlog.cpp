// The remote logger's entry for the log writers. No remote client is served yet, so queued
// lines are dropped (a test hook may watch them).
#include "log/rmtlog.h"

WORD rmtlog_enable = 0;
void (*rmtlog_data_hook)(const void *data, WORD count);

void rmtlog_data(WORD, WORD, WORD size, WORD count, const void *data) {
    if (rmtlog_enable == 0 || rmtlog_data_hook == nullptr || size != 1)
        return;
    rmtlog_data_hook(data, count);
}
