// Binds the web server's core into the slots of the lower layers.
#pragma once

// The "NP" record handlers, the configuration store's account calls and the private-record
// slot that carries password records; each slot set on its own.
void web_bind();
