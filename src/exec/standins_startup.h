// The supervisor's periodic task check, now the task activity check's own.
#pragma once

#include "exec/taskcheck.h"
