// Registration of the expression keywords that reach variables, the evaluated object and the
// clock (V SV FN NAME ID US SEC, TICK TIME DATE TMR).
#pragma once

// Puts their handlers in the keyword table; at start-up, before any evaluation.
void exp_var_keywords_register();
