// Family folder readers/gv/: Grass Valley switchers and routers, the Model 4000-3/3000, Horizon,
// Kalypso (kalypso/), Kahuna (kahuna/), Kayenne (kayenne/), K-Frame (kframe/), M-2100 (m2100/),
// Encore (encore/) and Indexed Native (sms7ndx/); the tally-table switchers share gvswitcher.
#pragma once
