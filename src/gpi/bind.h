// Binds the GPI port model and the 5910 boards into the lower layers' slots.
#pragma once

void gpi_bind();
