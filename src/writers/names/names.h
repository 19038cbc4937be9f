// Family folder writers/names/: the name transmitters, the Telex ADAM intercom (adam2), the
// ACOS link to a GV Kayak (koq_acos) and the GV switcher name server (gv_name_server).
#pragma once
