// Stand-ins for the unit network, global network, discovery and set-up, and the changeover, until
// they are built: each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void QueryZEB_init();
void SetupZEB_init();
// Makes the configuration folder path (with the folders above it) when it is missing.
void SetupZEB_cfd_newfolder(const char *path);
void gblnet_init();
BOOL zebnet_init();
void xover_init();
BOOL ndfhdl_execute();
void QueryZEB_setup();
void SetupZEB_setup();
void zebnet_partner_list_refresh();
void _xover_setup_check(int line);
void xover_simulate3(int mode);

// The least of the local-node set-up: this unit's number from its identity ("ID" and one base-56
// digit; "ID1" when the unit has none) into my_interface_no. Called at the end of comm_setup.
void zebnet_local_node_setup();
