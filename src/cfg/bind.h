// The configuration subsystem's slots in the lower layers, set once at start-up.
#pragma once

// Sets the slots the configuration files fill: the fatal stop writes the stores still queued
// and the headers of the files that fast save keeps open before the process ends; the buffer
// task's step that writes the blank console session after the load.
void cfg_bind();
