// The GPI, alarm and host-status keywords and the reserved names that only evaluate their
// arguments.
#pragma once

// Fills their slots of the keyword table (before any evaluation).
void exp_gpi_keywords_register();
