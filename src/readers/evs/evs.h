// Family folder readers/evs/: EVS equipment, the DYVI switcher (evsswrc) and S-Core (score).
#pragma once
