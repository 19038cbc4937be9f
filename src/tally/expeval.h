// The state one evaluation shares between its frames, and the trace-log numbers: inside the
// interpreter and its entries only.
#pragma once

#include "tally/exp.h"

struct EXP_EVAL {
    BOOL paused; // a call was refused for depth: the pause is made once per evaluation
    BOOL warned; // a pool ran dry: one warning per evaluation
};

// A free trace-log number, MAX_TRACELOG_USER when none; and its return.
int exp_tracelog_take();
void exp_tracelog_give(int tluser);
