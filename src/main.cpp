// main: the start-up chain and nothing else.
#include <signal.h>

#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/win32.h"

int main(int, char **) {
    read_timer_tick_init();
    Win32Function_init();
    main_thread_init();
    signal(SIGPIPE, SIG_IGN);
    debug_init();
    for (;;)
        Sleep(1000);
}
