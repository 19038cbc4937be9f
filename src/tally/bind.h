// The tally engine's slots in the lower layers and the router model, set once at start-up.
#pragma once

// Registers the engine's record sizes (before the memory table is made), its record handlers
// and its slots of the router model's hook table, one slot at a time.
void tally_bind();
