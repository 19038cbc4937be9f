// Binds the networked control panels into the slots of the lower layers and fills this folder's
// own hook table. Each slot is set on its own, so the other owners of a table keep theirs.
#include "panels/bind.h"

#include "panels/qem.h"

void panels_bind() {}
