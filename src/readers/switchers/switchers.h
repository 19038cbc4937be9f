// Family folder readers/switchers/: switchers of a maker with one reader, the For-A (foraswrs),
// Broadcast Pix (bpixswr) and Snell & Wilcox HD1000 (snellwilcox).
#pragma once
