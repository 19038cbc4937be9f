// The router model's slots in the lower layers, set once at start-up.
#pragma once

// Registers the model's record handlers, its system-variable row, its configuration-buffer step
// and hook, and the slots of the comm, link-monitor and cfg tables that ask the model, one slot
// at a time. (The record sizes are registered on their own, before the memory table is made.)
void router_bind();
