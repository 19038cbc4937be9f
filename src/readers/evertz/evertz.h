// Family folder readers/evertz/: Evertz routers, the Symphony (evtzsym) and the Quartz ASCII
// routers on a serial line (quartz) and over TCP for the EQX and the Sony NS-Bus (quartze).
#pragma once
