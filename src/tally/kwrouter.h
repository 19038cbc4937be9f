// The router, trace and tally-area keywords: crosspoints, styled names, traced sources, display
// strings, on-air and tally-area tests, and the two that set crosspoints and connect signals.
#pragma once

// Fills their slots of the keyword table (before any evaluation).
void exp_router_keywords_register();
