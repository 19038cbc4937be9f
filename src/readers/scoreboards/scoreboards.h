// Family folder readers/scoreboards/: the Daktronics (dakinp) and OES (oesinp) scoreboards,
// sharing scoreboard.h.
#pragma once
