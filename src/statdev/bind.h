// Binds the status-device framework into the slots of the lower layers that ask it: its record
// handlers, the buffer task's intensity step, the store's record size and GPI question, and the
// web half of the tally engine's dependency hook. Called once from main_registrations.
#pragma once

void statdev_bind();
// The slots alone, without the record sizes (which the memory table takes only before its pools
// exist): for surroundings that make the pools themselves.
void statdev_slots_bind();
// The record sizes alone (before pgm_memory_init).
void statdev_record_size_register();
