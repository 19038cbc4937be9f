// Family folder writers/displays/: other makers' displays, TDC and Thomson (on the serial
// status-write engine, serial_status_write), Avitek (avitek), Ensemble Avenue (avenue) and the
// For-A output (fora_output).
#pragma once
