// The consoles' slots in the lower layers, set once at start-up.
#pragma once

// The tally engine's questions about configuration traffic and the serial console, the clock
// records' report requests, and the configuration buffer task's request steps. Call after
// every owner that installs the tally engine's table whole.
void console_bind();
