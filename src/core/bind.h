// The core subsystem's slots in the lower layers and in its own tier, set once at start-up.
#pragma once

// Sets the slots core fills: the version variables' writer, the clock LED that follows the
// time-code setting, the keyboard's command task, the buffer task's watchdog and serial-number
// steps, and the keyboard and system commands' variables and clearing steps.
void core_bind();
