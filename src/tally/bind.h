// Binds the tally engine into the slots of the lower layers that ask it (the router model, the
// variables, the memory table). Called once from main_registrations, before anything runs.
#pragma once

void tally_bind();
