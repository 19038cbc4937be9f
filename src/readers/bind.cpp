// The router readers' wiring into the device-model table.
#include "readers/bind.h"

#include "readers/quartz.h"
#include "readers/swp08e.h"
#include "readers/tsl5swr.h"
#include "readers/tslswr.h"

void readers_bind() {
    swp08e_register();
    tslswr_register();
    tsl5swr_register();
    quartz_register();
}
