// Stored crosspoints: a non-volatile router keeps its outputs' selections in one object file,
// "<router name>.XPT" in the configuration folder, written by the configuration buffer task
// and applied at start-up before the tally engine starts.
#pragma once

#include "router/router.h"

void router_xpt_store_init();
char *router_xpt_filename(const char *router_name, char *filename, WORD size);
OBTHDL router_xpt_storage_handle(MEMIDX router, OBTHDL storage_hdl, BOOL set);
void router_xpt_store_setup(MEMIDX router);
void router_xpt_retrieve(MEMIDX router);
void router_xpt_refresh();
void router_xpt_store(MEMIDX output);
void router_xpt_store_execute(WORD output);
