// The tally engine's slots in the lower layers, set once at start-up.
#pragma once

// Registers the engine's record sizes, hooks and handlers; before the memory table is made.
void tally_bind();
