// Binds the status writers into the tables of the lower layers that call them: each driver's
// device-model row handlers, its status-device per-type entries, its renderer and option reader.
// Called once from main_registrations, before the start-up chain runs.
#pragma once

void writers_bind();
// The display drivers' notices of a new router device, in their fixed order (COMM_SETUP_HOOKS
// new_device_notice).
void writers_new_device_notice();
