// Family folder readers/calrec/: Calrec consoles, in their own protocol (calrec_console) and
// over SW-P-08 (calrec_swp08), sharing calrec_common.
#pragma once
