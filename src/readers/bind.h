// The router readers' wiring: each reader fills its device-model row's slots.
#pragma once

// Before comm_hdlr_init.
void readers_bind();
