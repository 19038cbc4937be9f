// Stand-ins for the status-device framework: each answers "done".
#include "statdev/standins.h"

void (*statdev_standin_observer)(char kind, SDVIDX statdev_index) = nullptr;

void statdev_single_update(SDVIDX statdev_index) {
    if (statdev_standin_observer)
        statdev_standin_observer('U', statdev_index);
}
