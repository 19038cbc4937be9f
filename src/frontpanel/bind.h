// The front panel's slots in the lower layers, set once at start-up.
#pragma once

// Installs the front panel's data event in every holder of that slot, its watchdog, the
// keyboard's front-panel keys and the changeover's and global network's calls.
void frontpanel_bind();
