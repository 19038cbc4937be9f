// Stand-ins for the status-device framework and its clocks: each logs "stand-in" and its name and
// answers "done".
#include "statdev/standins.h"

#include "log/logger.h"

void (*statdev_standin_observer)(char kind, SDVIDX statdev_index) = nullptr;

namespace {

void statdev_seen(char kind, SDVIDX index) {
    if (statdev_standin_observer)
        statdev_standin_observer(kind, index);
}

} // namespace

void statdev_single_update(SDVIDX statdev_index) {
    statdev_seen('U', statdev_index);
}

