// Family folder readers/gv/: Grass Valley switchers and routers, the Model 4000-3/3000, Horizon,
// Kalypso, Kahuna, Kayenne, K-Frame (kframe/), M-2100, Encore (encore/) and Indexed Native
// (sms7ndx/).
#pragma once
