// Binds the tally engine into the slots of the lower layers that ask it (the router model, the
// variables, the memory table). Called once from main_registrations, before anything runs.
#pragma once

void tally_bind();
// The slots alone, without the record sizes (which the memory table takes only before its
// pools exist): for surroundings that make the pools themselves.
void tally_slots_bind();
