// Registration of the tally engine into the lower layers' hook tables.
#pragma once

// Fills the tally slots of the lower layers' tables; called once at start-up.
void tally_bind();
