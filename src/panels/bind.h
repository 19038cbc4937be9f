// The panels' slots in the lower layers and the hook slots within this folder, set once at
// start-up.
#pragma once

// Binds the panel task into the start-up chain and the tally, router-model, variable and front
// panel slots that ask the panels, one slot at a time; then the display and routing hooks of
// this folder (qem_hooks), each set by the file that owns it.
void panels_bind();
