// Family folder readers/zeb/: the maker's own devices, the M60 and K7R routers on the coax bus,
// the resource panel, the label-protocol switchers and the alarm-controller bus (qralma/).
#pragma once
