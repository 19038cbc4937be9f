// Registration of the expression keywords that compute with texts and numbers (VAL CHR LEN
// POS SS TR TL UC LC, ADD .. N2B, EQ IF ON DO, XPD OPT).
#pragma once

// Puts their handlers in the keyword table; at start-up, before any evaluation.
void exp_text_keywords_register();
