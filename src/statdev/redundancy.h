// Redundancy: when the unit goes to standby its status devices leave their ports so that only
// the active partner drives the displays; when it becomes active they are set up again. The
// records stay; devices go and come through the device-model table as a record would do it.
#pragma once

#include "statdev/statdev.h"

// Called by the changeover on going to standby (after the routers were removed).
void statdev_shutdown();
// Called by the changeover on becoming active (after routers and GPI boards were set up).
void statdev_restart();
// Removes this unit's devices on the physical port under the serial display models.
void statdev_port_shutdown(PPORT pport);
// Sets up again this unit's devices of the model on the first port where one of them stands
// that is not in ports[0..count).
void statdev_port_restart(WORD model, WORD count, const PPORT *ports);
// Debug print of the device's static variables.
void statdev_dump_static_variables(SDVIDX statdev_index);
